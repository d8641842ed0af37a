// Encodings of the NT file services, as the title passes them to the kernel
// and the kernel passes them on to the host layer's NT-style services:
// file access rights, share modes, create dispositions and options, file
// attributes, and the file and file system information classes.
#pragma once

#include <cstdint>

#include "xbox/nt_objects.h"

// File access rights (the directory meaning of the same bit in comments).
inline constexpr uint32_t XBOX_FILE_READ_DATA = 0x0001u;  // list directory
inline constexpr uint32_t XBOX_FILE_LIST_DIRECTORY = 0x0001u;
inline constexpr uint32_t XBOX_FILE_WRITE_DATA = 0x0002u;   // add file
inline constexpr uint32_t XBOX_FILE_APPEND_DATA = 0x0004u;  // add subdirectory
inline constexpr uint32_t XBOX_FILE_READ_EA = 0x0008u;
inline constexpr uint32_t XBOX_FILE_WRITE_EA = 0x0010u;
inline constexpr uint32_t XBOX_FILE_EXECUTE = 0x0020u;  // traverse
inline constexpr uint32_t XBOX_FILE_TRAVERSE = 0x0020u;
inline constexpr uint32_t XBOX_FILE_DELETE_CHILD = 0x0040u;
inline constexpr uint32_t XBOX_FILE_READ_ATTRIBUTES = 0x0080u;
inline constexpr uint32_t XBOX_FILE_WRITE_ATTRIBUTES = 0x0100u;
inline constexpr uint32_t XBOX_FILE_ALL_ACCESS = XBOX_STANDARD_RIGHTS_REQUIRED | XBOX_SYNCHRONIZE | 0x1FFu;

// What the generic rights stand for on a file.
inline constexpr uint32_t XBOX_FILE_GENERIC_READ =
    XBOX_READ_CONTROL | XBOX_SYNCHRONIZE | XBOX_FILE_READ_DATA | XBOX_FILE_READ_ATTRIBUTES | XBOX_FILE_READ_EA;
inline constexpr uint32_t XBOX_FILE_GENERIC_WRITE = XBOX_READ_CONTROL | XBOX_SYNCHRONIZE | XBOX_FILE_WRITE_DATA |
                                                    XBOX_FILE_WRITE_ATTRIBUTES | XBOX_FILE_WRITE_EA |
                                                    XBOX_FILE_APPEND_DATA;
inline constexpr uint32_t XBOX_FILE_GENERIC_EXECUTE =
    XBOX_READ_CONTROL | XBOX_SYNCHRONIZE | XBOX_FILE_READ_ATTRIBUTES | XBOX_FILE_EXECUTE;

// Share modes.
inline constexpr uint32_t XBOX_FILE_SHARE_READ = 0x1u;
inline constexpr uint32_t XBOX_FILE_SHARE_WRITE = 0x2u;
inline constexpr uint32_t XBOX_FILE_SHARE_DELETE = 0x4u;
inline constexpr uint32_t XBOX_FILE_SHARE_ALL = XBOX_FILE_SHARE_READ | XBOX_FILE_SHARE_WRITE | XBOX_FILE_SHARE_DELETE;

// Create dispositions.
inline constexpr uint32_t XBOX_FILE_SUPERSEDE = 0;
inline constexpr uint32_t XBOX_FILE_OPEN = 1;
inline constexpr uint32_t XBOX_FILE_CREATE = 2;
inline constexpr uint32_t XBOX_FILE_OPEN_IF = 3;
inline constexpr uint32_t XBOX_FILE_OVERWRITE = 4;
inline constexpr uint32_t XBOX_FILE_OVERWRITE_IF = 5;
inline constexpr uint32_t XBOX_FILE_MAXIMUM_DISPOSITION = XBOX_FILE_OVERWRITE_IF;

// IO status information of a create or open: what the disposition did.
inline constexpr uint32_t XBOX_FILE_SUPERSEDED = 0;
inline constexpr uint32_t XBOX_FILE_OPENED = 1;
inline constexpr uint32_t XBOX_FILE_CREATED = 2;
inline constexpr uint32_t XBOX_FILE_OVERWRITTEN = 3;

// Create and open options.
inline constexpr uint32_t XBOX_FILE_DIRECTORY_FILE = 0x00000001u;
inline constexpr uint32_t XBOX_FILE_WRITE_THROUGH = 0x00000002u;
inline constexpr uint32_t XBOX_FILE_SEQUENTIAL_ONLY = 0x00000004u;
inline constexpr uint32_t XBOX_FILE_NO_INTERMEDIATE_BUFFERING = 0x00000008u;
inline constexpr uint32_t XBOX_FILE_SYNCHRONOUS_IO_ALERT = 0x00000010u;
inline constexpr uint32_t XBOX_FILE_SYNCHRONOUS_IO_NONALERT = 0x00000020u;
inline constexpr uint32_t XBOX_FILE_NON_DIRECTORY_FILE = 0x00000040u;
inline constexpr uint32_t XBOX_FILE_RANDOM_ACCESS = 0x00000800u;
inline constexpr uint32_t XBOX_FILE_DELETE_ON_CLOSE = 0x00001000u;
inline constexpr uint32_t XBOX_FILE_OPEN_FOR_BACKUP_INTENT = 0x00004000u;
inline constexpr uint32_t XBOX_FILE_OPEN_FOR_FREE_SPACE_QUERY = 0x00800000u;

// File attributes.
inline constexpr uint32_t XBOX_FILE_ATTRIBUTE_READONLY = 0x0001u;
inline constexpr uint32_t XBOX_FILE_ATTRIBUTE_HIDDEN = 0x0002u;
inline constexpr uint32_t XBOX_FILE_ATTRIBUTE_SYSTEM = 0x0004u;
inline constexpr uint32_t XBOX_FILE_ATTRIBUTE_DIRECTORY = 0x0010u;
inline constexpr uint32_t XBOX_FILE_ATTRIBUTE_ARCHIVE = 0x0020u;
inline constexpr uint32_t XBOX_FILE_ATTRIBUTE_DEVICE = 0x0040u;
inline constexpr uint32_t XBOX_FILE_ATTRIBUTE_NORMAL = 0x0080u;
inline constexpr uint32_t XBOX_FILE_ATTRIBUTE_REPARSE_POINT = 0x0400u;

// File information classes (NtQueryInformationFile, NtSetInformationFile,
// NtQueryDirectoryFile).
enum xbox_file_information_class : uint32_t {
  XBOX_FILE_DIRECTORY_INFORMATION = 1,
  XBOX_FILE_BASIC_INFORMATION = 4,
  XBOX_FILE_STANDARD_INFORMATION = 5,
  XBOX_FILE_ACCESS_INFORMATION = 8,
  XBOX_FILE_RENAME_INFORMATION = 10,
  XBOX_FILE_DISPOSITION_INFORMATION = 13,
  XBOX_FILE_POSITION_INFORMATION = 14,
  XBOX_FILE_ALLOCATION_INFORMATION = 19,
  XBOX_FILE_END_OF_FILE_INFORMATION = 20,
  XBOX_FILE_NETWORK_OPEN_INFORMATION = 34,
  XBOX_FILE_MAXIMUM_INFORMATION = 37,         // one past the last class the console knows
  XBOX_FILE_CASE_SENSITIVE_INFORMATION = 71,  // a host class, answered for callers that ask
};

// Layouts of the information records, by byte offset. Times are u64 in
// 100 ns units; sizes u64 bytes.
// The four times, in this order, in the basic, network-open and directory
// records.
inline constexpr uint32_t XBOX_FILE_TIMES_CREATION = 0;
inline constexpr uint32_t XBOX_FILE_TIMES_LAST_ACCESS = 8;
inline constexpr uint32_t XBOX_FILE_TIMES_LAST_WRITE = 16;
inline constexpr uint32_t XBOX_FILE_TIMES_CHANGE = 24;
inline constexpr uint32_t XBOX_FILE_TIMES_BYTES = 32;
// FileBasicInformation.
inline constexpr uint32_t XBOX_FILE_BASIC_TIMES = 0;
inline constexpr uint32_t XBOX_FILE_BASIC_ATTRIBUTES = 32;
inline constexpr uint32_t XBOX_FILE_BASIC_BYTES = 40;
// FileStandardInformation.
inline constexpr uint32_t XBOX_FILE_STANDARD_ALLOCATION_SIZE = 0;
inline constexpr uint32_t XBOX_FILE_STANDARD_END_OF_FILE = 8;
inline constexpr uint32_t XBOX_FILE_STANDARD_LINKS = 16;           // u32
inline constexpr uint32_t XBOX_FILE_STANDARD_DELETE_PENDING = 20;  // u8
inline constexpr uint32_t XBOX_FILE_STANDARD_DIRECTORY = 21;       // u8
inline constexpr uint32_t XBOX_FILE_STANDARD_BYTES = 24;
// FileAccessInformation, FilePositionInformation, FileDispositionInformation,
// FileAllocationInformation and FileEndOfFileInformation: one value.
inline constexpr uint32_t XBOX_FILE_ACCESS_BYTES = 4;
inline constexpr uint32_t XBOX_FILE_POSITION_BYTES = 8;
inline constexpr uint32_t XBOX_FILE_DISPOSITION_BYTES = 1;  // u8, delete on close
inline constexpr uint32_t XBOX_FILE_SIZE_VALUE_BYTES = 8;   // allocation or end of file
// FileNetworkOpenInformation.
inline constexpr uint32_t XBOX_FILE_NETWORK_OPEN_TIMES = 0;
inline constexpr uint32_t XBOX_FILE_NETWORK_OPEN_ALLOCATION_SIZE = 32;
inline constexpr uint32_t XBOX_FILE_NETWORK_OPEN_END_OF_FILE = 40;
inline constexpr uint32_t XBOX_FILE_NETWORK_OPEN_ATTRIBUTES = 48;
inline constexpr uint32_t XBOX_FILE_NETWORK_OPEN_PADDING = 52;  // u32, zero
inline constexpr uint32_t XBOX_FILE_NETWORK_OPEN_BYTES = 56;
// FileDirectoryInformation: a fixed part, then the name's UTF-16 units.
inline constexpr uint32_t XBOX_FILE_DIRECTORY_NEXT_ENTRY = 0;
inline constexpr uint32_t XBOX_FILE_DIRECTORY_FILE_INDEX = 4;
inline constexpr uint32_t XBOX_FILE_DIRECTORY_TIMES = 8;
inline constexpr uint32_t XBOX_FILE_DIRECTORY_END_OF_FILE = 40;
inline constexpr uint32_t XBOX_FILE_DIRECTORY_ALLOCATION_SIZE = 48;
inline constexpr uint32_t XBOX_FILE_DIRECTORY_ATTRIBUTES = 56;
inline constexpr uint32_t XBOX_FILE_DIRECTORY_NAME_BYTES = 60;  // u32, the name's length in bytes
inline constexpr uint32_t XBOX_FILE_DIRECTORY_NAME = 64;
// File system information classes (NtQueryVolumeInformationFile).
enum xbox_fs_information_class : uint32_t {
  XBOX_FILE_FS_VOLUME_INFORMATION = 1,
  XBOX_FILE_FS_SIZE_INFORMATION = 3,
};
// FileFsSizeInformation.
inline constexpr uint32_t XBOX_FILE_FS_SIZE_TOTAL_UNITS = 0;      // u64 allocation units
inline constexpr uint32_t XBOX_FILE_FS_SIZE_AVAILABLE_UNITS = 8;  // u64
inline constexpr uint32_t XBOX_FILE_FS_SIZE_SECTORS_PER_UNIT = 16;
inline constexpr uint32_t XBOX_FILE_FS_SIZE_BYTES_PER_SECTOR = 20;
inline constexpr uint32_t XBOX_FILE_FS_SIZE_BYTES = 24;
