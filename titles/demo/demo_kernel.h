/* The demo title's kernel imports and file records, shared by its C files:
 * the slots of the import table (demo.c), the console's file structures and
 * the file helpers of demo.c. */
#ifndef PLOV_DEMO_KERNEL_H
#define PLOV_DEMO_KERNEL_H

#include "kernels.h"

typedef unsigned long long u64;

/* Slots of xbe_kernel_thunks, in its order. */
enum {
  THUNK_SYSTEM_TIME,
  THUNK_STATUS_TO_ERROR,
  THUNK_CREATE_THREAD,
  THUNK_CLOSE,
  THUNK_CREATE_FILE,
  THUNK_READ_FILE,
  THUNK_WRITE_FILE,
  THUNK_WAIT_SINGLE,
  THUNK_MEMORY_STATISTICS,
  THUNK_ALLOCATE_CONTIGUOUS,
  THUNK_FREE_CONTIGUOUS,
  THUNK_DELETE_LINK
};
extern u32 xbe_kernel_thunks[];

struct ansi_string {
  unsigned short length, maximum;
  const char* buffer;
};
struct object_attributes {
  u32 root;
  struct ansi_string* name;
  u32 attributes;
};
struct io_status {
  u32 status, information;
};
typedef u32(__attribute__((stdcall)) * NtClose_fn)(u32 handle);
typedef u32(__attribute__((stdcall)) * NtCreateFile_fn)(u32* handle, u32 access, struct object_attributes* attributes,
                                                        struct io_status* io, u64* allocation, u32 file_attributes,
                                                        u32 share, u32 disposition, u32 options);
typedef u32(__attribute__((stdcall)) * NtTransfer_fn)(u32 handle, u32 event, u32 apc, u32 apc_context,
                                                      struct io_status* io, void* buffer, u32 length, u64* offset);

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define SYNCHRONIZE 0x00100000u
#define OBJ_CASE_INSENSITIVE 0x40u
#define FILE_SHARE_READ 1u
#define FILE_OPEN 1u
#define FILE_OVERWRITE_IF 5u
#define FILE_SYNCHRONOUS_NON_DIRECTORY 0x60u /* synchronous I/O, not a directory */

/* Opens or creates a file by its object path for synchronous I/O (demo.c). */
u32 file_open(const char* name, u32 name_length, u32 access, u32 share, u32 disposition, u32* handle);
/* Appends a line of text to the demo's printed results (demo.c). */
void demo_print(const char* text, u32 length);

#endif
