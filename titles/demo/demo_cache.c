/* The utility drive: the title mounts its scratch partition as Z: through its
 * library's mount routine, writes a file there and reads it back; mounted
 * again without a clean the file is still there, mounted with a clean it is
 * gone. Between the mounts the title takes Z: down itself, as only one link
 * of that name can stand. One line of the demo's printed results tells what
 * each step saw. */
#include "demo_kernel.h"

u32 demo_cache_call(u32 clean);         /* console.S: the library's mount routine */
extern volatile u32 demo_last_nt_error; /* console.S: what the mount's last-error routine got */

typedef u32(__attribute__((stdcall)) * IoDeleteSymbolicLink_fn)(struct ansi_string* name);

#define STATUS_OBJECT_NAME_NOT_FOUND 0xC0000034u
#define CACHE_BYTES 64u

static const char drive_name[] = "\\??\\Z:";
static const char cache_file[] = "\\??\\Z:\\demo_cache.bin";

static u32 unlink_drive(void) {
  struct ansi_string text = {sizeof drive_name - 1, sizeof drive_name, drive_name};
  return ((IoDeleteSymbolicLink_fn)xbe_kernel_thunks[THUNK_DELETE_LINK])(&text);
}

static u32 transfer(u32 slot, u32 handle, void* buffer, u32 length) {
  struct io_status io = {0, 0};
  u64 offset = 0;
  const u32 status = ((NtTransfer_fn)xbe_kernel_thunks[slot])(handle, 0, 0, 0, &io, buffer, length, &offset);
  return status ? 0 : io.information;
}

/* Bytes written to Z:, or 0. */
static u32 write_cache_file(const u8* bytes) {
  u32 handle = 0;
  if (file_open(cache_file, sizeof cache_file - 1, GENERIC_WRITE, 0, FILE_OVERWRITE_IF, &handle)) return 0;
  const u32 written = transfer(THUNK_WRITE_FILE, handle, (void*)bytes, CACHE_BYTES);
  ((NtClose_fn)xbe_kernel_thunks[THUNK_CLOSE])(handle);
  return written;
}

/* 1 when the file on Z: holds exactly these bytes, 0 when it differs, or the
 * open's status when it cannot be opened. */
static u32 check_cache_file(const u8* bytes) {
  u32 handle = 0;
  const u32 status = file_open(cache_file, sizeof cache_file - 1, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, &handle);
  if (status) return status;
  u8 back[CACHE_BYTES + 1];
  const u32 read = transfer(THUNK_READ_FILE, handle, back, sizeof back);
  ((NtClose_fn)xbe_kernel_thunks[THUNK_CLOSE])(handle);
  if (read != CACHE_BYTES) return 0;
  for (u32 i = 0; i < CACHE_BYTES; ++i)
    if (back[i] != bytes[i]) return 0;
  return 1;
}

static char* put(char* p, char* end, const char* s) {
  while (*s && p < end) *p++ = *s++;
  return p;
}
static char* put_hex(char* p, char* end, u32 v) {
  for (int shift = 28; shift >= 0 && p < end; shift -= 4) *p++ = "0123456789abcdef"[(v >> shift) & 15];
  return p;
}

/* "[DEMO CACHE] mounts=... written=... read_back=... refused=... kept=...
 * cleaned=...": the results of the three mounts that should work (a hex digit
 * each), the bytes written, the read-back check, the status a mount got
 * through the title's last-error routine while Z: stood, and the file after
 * the mount that keeps it (1: as written) and after the one that cleans (the
 * open's not-found status). */
void demo_cache_play(void) {
  u8 bytes[CACHE_BYTES];
  for (u32 i = 0; i < CACHE_BYTES; ++i) bytes[i] = (u8)(i * 13 + 5);
  u32 mounts = demo_cache_call(1);
  const u32 written = mounts ? write_cache_file(bytes) : 0;
  const u32 read_back = mounts ? check_cache_file(bytes) : 0;
  demo_last_nt_error = 0;
  const u32 second = demo_cache_call(0); /* Z: stands: refused */
  const u32 refused = second ? 0 : demo_last_nt_error;
  u32 kept = 0, cleaned = 0;
  if (mounts && unlink_drive() == 0) {
    const u32 again = demo_cache_call(0);
    mounts = mounts << 4 | again;
    kept = again ? check_cache_file(bytes) : 0;
    if (again && unlink_drive() == 0) {
      const u32 clean = demo_cache_call(1);
      mounts = mounts << 4 | clean;
      cleaned = clean ? check_cache_file(bytes) : 0;
    }
  }
  char text[160], *p = text, *end = text + sizeof text;
  p = put(p, end, "[DEMO CACHE] mounts=");
  p = put_hex(p, end, mounts);
  p = put(p, end, " written=");
  p = put_hex(p, end, written);
  p = put(p, end, " read_back=");
  p = put_hex(p, end, read_back);
  p = put(p, end, " refused=");
  p = put_hex(p, end, refused);
  p = put(p, end, " kept=");
  p = put_hex(p, end, kept);
  p = put(p, end, " cleaned=");
  p = put_hex(p, end, cleaned);
  p = put(p, end, "\n");
  demo_print(text, (u32)(p - text));
}
