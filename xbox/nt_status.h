// NT status codes, by their NT names: what the console kernel's services
// return to the title, what the host layer's NT-style services return to the
// kernel, and what the storage library reports. The top two bits are the
// severity: 0 success, 1 informational, 2 warning, 3 error.
#pragma once

#include <cstdint>

// Success and informational.
inline constexpr uint32_t XBOX_STATUS_SUCCESS = 0x00000000u;
inline constexpr uint32_t XBOX_STATUS_USER_APC = 0x000000C0u;  // an alertable wait delivered a user APC
inline constexpr uint32_t XBOX_STATUS_TIMEOUT = 0x00000102u;
inline constexpr uint32_t XBOX_STATUS_PENDING = 0x00000103u;
inline constexpr uint32_t XBOX_STATUS_NO_YIELD_PERFORMED = 0x40000024u;

// Warnings.
inline constexpr uint32_t XBOX_STATUS_BUFFER_OVERFLOW = 0x80000005u;
inline constexpr uint32_t XBOX_STATUS_NO_MORE_FILES = 0x80000006u;

// Errors.
inline constexpr uint32_t XBOX_STATUS_UNSUCCESSFUL = 0xC0000001u;
inline constexpr uint32_t XBOX_STATUS_INVALID_INFO_CLASS = 0xC0000003u;
inline constexpr uint32_t XBOX_STATUS_INFO_LENGTH_MISMATCH = 0xC0000004u;
inline constexpr uint32_t XBOX_STATUS_ACCESS_VIOLATION = 0xC0000005u;
inline constexpr uint32_t XBOX_STATUS_INVALID_HANDLE = 0xC0000008u;
inline constexpr uint32_t XBOX_STATUS_INVALID_PARAMETER = 0xC000000Du;
inline constexpr uint32_t XBOX_STATUS_NO_SUCH_FILE = 0xC000000Fu;
inline constexpr uint32_t XBOX_STATUS_END_OF_FILE = 0xC0000011u;
inline constexpr uint32_t XBOX_STATUS_WRONG_VOLUME = 0xC0000012u;
inline constexpr uint32_t XBOX_STATUS_NO_MEDIA_IN_DEVICE = 0xC0000013u;
inline constexpr uint32_t XBOX_STATUS_NO_MEMORY = 0xC0000017u;
inline constexpr uint32_t XBOX_STATUS_CONFLICTING_ADDRESSES = 0xC0000018u;
inline constexpr uint32_t XBOX_STATUS_UNABLE_TO_FREE_VM = 0xC000001Au;
inline constexpr uint32_t XBOX_STATUS_ACCESS_DENIED = 0xC0000022u;
inline constexpr uint32_t XBOX_STATUS_BUFFER_TOO_SMALL = 0xC0000023u;
inline constexpr uint32_t XBOX_STATUS_OBJECT_TYPE_MISMATCH = 0xC0000024u;
inline constexpr uint32_t XBOX_STATUS_DISK_CORRUPT_ERROR = 0xC0000032u;
inline constexpr uint32_t XBOX_STATUS_OBJECT_NAME_INVALID = 0xC0000033u;
inline constexpr uint32_t XBOX_STATUS_OBJECT_NAME_NOT_FOUND = 0xC0000034u;
inline constexpr uint32_t XBOX_STATUS_OBJECT_NAME_COLLISION = 0xC0000035u;
inline constexpr uint32_t XBOX_STATUS_OBJECT_PATH_INVALID = 0xC0000039u;  // also: a link loop
inline constexpr uint32_t XBOX_STATUS_OBJECT_PATH_NOT_FOUND = 0xC000003Au;
inline constexpr uint32_t XBOX_STATUS_SHARING_VIOLATION = 0xC0000043u;
inline constexpr uint32_t XBOX_STATUS_INVALID_PAGE_PROTECTION = 0xC0000045u;
inline constexpr uint32_t XBOX_STATUS_MUTANT_NOT_OWNED = 0xC0000046u;
inline constexpr uint32_t XBOX_STATUS_SUSPEND_COUNT_EXCEEDED = 0xC000004Au;
inline constexpr uint32_t XBOX_STATUS_THREAD_IS_TERMINATING = 0xC000004Bu;
inline constexpr uint32_t XBOX_STATUS_DELETE_PENDING = 0xC0000056u;
inline constexpr uint32_t XBOX_STATUS_DISK_FULL = 0xC000007Fu;
inline constexpr uint32_t XBOX_STATUS_INTEGER_OVERFLOW = 0xC0000095u;
inline constexpr uint32_t XBOX_STATUS_INSUFFICIENT_RESOURCES = 0xC000009Au;
inline constexpr uint32_t XBOX_STATUS_DEVICE_DATA_ERROR = 0xC000009Cu;
inline constexpr uint32_t XBOX_STATUS_FREE_VM_NOT_AT_BASE = 0xC000009Fu;
inline constexpr uint32_t XBOX_STATUS_MEMORY_NOT_ALLOCATED = 0xC00000A0u;
inline constexpr uint32_t XBOX_STATUS_MEDIA_WRITE_PROTECTED = 0xC00000A2u;
inline constexpr uint32_t XBOX_STATUS_FILE_IS_A_DIRECTORY = 0xC00000BAu;
inline constexpr uint32_t XBOX_STATUS_NOT_SUPPORTED = 0xC00000BBu;
inline constexpr uint32_t XBOX_STATUS_DIRECTORY_NOT_EMPTY = 0xC0000101u;
inline constexpr uint32_t XBOX_STATUS_FILE_CORRUPT_ERROR = 0xC0000102u;
inline constexpr uint32_t XBOX_STATUS_NOT_A_DIRECTORY = 0xC0000103u;
inline constexpr uint32_t XBOX_STATUS_NAME_TOO_LONG = 0xC0000106u;  // also: a name that cannot be returned
inline constexpr uint32_t XBOX_STATUS_INVALID_DEVICE_STATE = 0xC0000184u;
inline constexpr uint32_t XBOX_STATUS_IO_DEVICE_ERROR = 0xC0000185u;
inline constexpr uint32_t XBOX_STATUS_REPARSE_POINT_ENCOUNTERED = 0xC000050Bu;

// Severity tests: success and informational codes are non-negative as
// signed values; errors have both top bits set.
inline constexpr uint32_t XBOX_STATUS_SEVERITY_ERROR = 0xC0000000u;
constexpr bool xbox_nt_success(uint32_t status) { return static_cast<int32_t>(status) >= 0; }
constexpr bool xbox_nt_error(uint32_t status) {
  return (status & XBOX_STATUS_SEVERITY_ERROR) == XBOX_STATUS_SEVERITY_ERROR;
}
