// Encodings of NT objects that the title sees through the kernel: access
// rights, object attribute flags, the pseudo and special handles, and the
// kinds of handle the kernel hands out (told apart by their top nibble).
#pragma once

#include <cstdint>

// Standard and generic access rights.
inline constexpr uint32_t XBOX_DELETE = 0x00010000u;
inline constexpr uint32_t XBOX_READ_CONTROL = 0x00020000u;
inline constexpr uint32_t XBOX_WRITE_DAC = 0x00040000u;
inline constexpr uint32_t XBOX_WRITE_OWNER = 0x00080000u;
inline constexpr uint32_t XBOX_SYNCHRONIZE = 0x00100000u;
inline constexpr uint32_t XBOX_STANDARD_RIGHTS_REQUIRED = 0x000F0000u;
inline constexpr uint32_t XBOX_MAXIMUM_ALLOWED = 0x02000000u;
inline constexpr uint32_t XBOX_GENERIC_ALL = 0x10000000u;
inline constexpr uint32_t XBOX_GENERIC_EXECUTE = 0x20000000u;
inline constexpr uint32_t XBOX_GENERIC_WRITE = 0x40000000u;
inline constexpr uint32_t XBOX_GENERIC_READ = 0x80000000u;

// Object-specific rights.
inline constexpr uint32_t XBOX_EVENT_ALL_ACCESS = XBOX_STANDARD_RIGHTS_REQUIRED | XBOX_SYNCHRONIZE | 0x3u;
inline constexpr uint32_t XBOX_MUTANT_ALL_ACCESS = XBOX_STANDARD_RIGHTS_REQUIRED | XBOX_SYNCHRONIZE | 0x1u;
inline constexpr uint32_t XBOX_TIMER_ALL_ACCESS = XBOX_STANDARD_RIGHTS_REQUIRED | XBOX_SYNCHRONIZE | 0x3u;
inline constexpr uint32_t XBOX_THREAD_SET_CONTEXT = 0x0010u;

// Object attribute flags.
inline constexpr uint32_t XBOX_OBJ_CASE_INSENSITIVE = 0x00000040u;
inline constexpr uint32_t XBOX_OBJ_DONT_REPARSE = 0x00001000u;

// Records the title passes to the kernel, by byte offset.
// A doubly linked list link (also a list head): {Flink, Blink}.
inline constexpr uint32_t XBOX_LIST_FLINK = 0;
inline constexpr uint32_t XBOX_LIST_BLINK = 4;
inline constexpr uint32_t XBOX_LIST_BYTES = 8;
// A counted string {u16 Length; u16 MaximumLength; u32 Buffer}, lengths in
// bytes.
inline constexpr uint32_t XBOX_STRING_LENGTH = 0;
inline constexpr uint32_t XBOX_STRING_MAXIMUM_LENGTH = 2;
inline constexpr uint32_t XBOX_STRING_BUFFER = 4;
inline constexpr uint32_t XBOX_STRING_BYTES = 8;
// Object attributes {root directory, name, attribute flags}.
inline constexpr uint32_t XBOX_OBJECT_ATTRIBUTES_ROOT = 0;
inline constexpr uint32_t XBOX_OBJECT_ATTRIBUTES_NAME = 4;  // address of a counted string
inline constexpr uint32_t XBOX_OBJECT_ATTRIBUTES_FLAGS = 8;
inline constexpr uint32_t XBOX_OBJECT_ATTRIBUTES_BYTES = 12;
// An I/O status block {status, information}.
inline constexpr uint32_t XBOX_IO_STATUS = 0;
inline constexpr uint32_t XBOX_IO_INFORMATION = 4;
inline constexpr uint32_t XBOX_IO_STATUS_BLOCK_BYTES = 8;

// The current-thread pseudo handle and the special root directory of object
// paths.
inline constexpr uint32_t XBOX_CURRENT_THREAD_HANDLE = 0xFFFFFFFEu;
inline constexpr uint32_t XBOX_DOS_DEVICES_DIRECTORY = 0xFFFFFFFDu;  // names relative to \??\ (drive letters)

// Kinds of guest handle the kernel hands out, by the handle's top nibble.
// Waitable, file and link handles count upward from the first handle of
// their range; no handle is ever reused.
enum xbox_handle_kind : uint32_t {
  XBOX_HANDLE_KIND_WAITABLE = 3,  // events and mutants
  XBOX_HANDLE_KIND_THREAD = 4,    // created threads: slot | serial << 6 | kind
  XBOX_HANDLE_KIND_FILE = 5,
  XBOX_HANDLE_KIND_LINK = 6,  // open namespace links
};
constexpr uint32_t xbox_handle_kind_of(uint32_t handle) { return handle >> 28; }
constexpr uint32_t xbox_handle_range_base(xbox_handle_kind kind) { return uint32_t(kind) << 28; }
constexpr uint32_t xbox_handle_range_end(xbox_handle_kind kind) { return (uint32_t(kind) + 1) << 28; }
