// The XBE executable layout: byte offsets inside the image header, the
// certificate, a section header, a library version and the TLS directory
// (little-endian u32 fields unless noted), the sizes of those records, and
// the keys that hide the entry point and the kernel thunk table address.
// The translator's reader and packer, the launcher's reader and the
// runtime's image loader all read the executable through these names.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- image header, at file offset 0 and mapped at the base address ----------

inline constexpr char XBE_MAGIC[] = "XBEH";  // the first four bytes
inline constexpr size_t XBE_MAGIC_BYTES = 4;

// The smallest and largest executable file the loaders take (the header alone,
// and 256 MiB); every reader of an XBE file bounds it by these before reading.
inline constexpr uint32_t XBE_FILE_MIN_BYTES = 376;
inline constexpr uint32_t XBE_FILE_MAX_BYTES = 0x10000000u;

inline constexpr uint32_t XBE_HEADER_MAGIC = 0x000;
inline constexpr uint32_t XBE_HEADER_SIGNATURE = 0x004;  // 256 bytes
inline constexpr uint32_t XBE_HEADER_BASE_ADDRESS = 0x104;
inline constexpr uint32_t XBE_HEADER_SIZE_OF_HEADERS = 0x108;
inline constexpr uint32_t XBE_HEADER_SIZE_OF_IMAGE = 0x10C;
inline constexpr uint32_t XBE_HEADER_SIZE_OF_IMAGE_HEADER = 0x110;
inline constexpr uint32_t XBE_HEADER_TIME_DATE = 0x114;
inline constexpr uint32_t XBE_HEADER_CERTIFICATE_ADDRESS = 0x118;
inline constexpr uint32_t XBE_HEADER_SECTION_COUNT = 0x11C;
inline constexpr uint32_t XBE_HEADER_SECTION_HEADERS_ADDRESS = 0x120;
inline constexpr uint32_t XBE_HEADER_INITIALIZATION_FLAGS = 0x124;
inline constexpr uint32_t XBE_HEADER_ENTRY_POINT = 0x128;  // keyed, see below
inline constexpr uint32_t XBE_HEADER_TLS_ADDRESS = 0x12C;
inline constexpr uint32_t XBE_HEADER_STACK_COMMIT = 0x130;  // the default stack size of threads
inline constexpr uint32_t XBE_HEADER_HEAP_RESERVE = 0x134;
inline constexpr uint32_t XBE_HEADER_HEAP_COMMIT = 0x138;
inline constexpr uint32_t XBE_HEADER_PE_BASE_ADDRESS = 0x13C;
inline constexpr uint32_t XBE_HEADER_PE_SIZE_OF_IMAGE = 0x140;
inline constexpr uint32_t XBE_HEADER_PE_CHECKSUM = 0x144;
inline constexpr uint32_t XBE_HEADER_PE_TIME_DATE = 0x148;
inline constexpr uint32_t XBE_HEADER_DEBUG_PATH_ADDRESS = 0x14C;
inline constexpr uint32_t XBE_HEADER_DEBUG_FILE_NAME_ADDRESS = 0x150;
inline constexpr uint32_t XBE_HEADER_DEBUG_WIDE_FILE_NAME_ADDRESS = 0x154;
inline constexpr uint32_t XBE_HEADER_KERNEL_THUNK_ADDRESS = 0x158;  // keyed, see below
inline constexpr uint32_t XBE_HEADER_IMPORT_DIRECTORY_ADDRESS = 0x15C;
inline constexpr uint32_t XBE_HEADER_LIBRARY_VERSION_COUNT = 0x160;
inline constexpr uint32_t XBE_HEADER_LIBRARY_VERSIONS_ADDRESS = 0x164;
inline constexpr uint32_t XBE_HEADER_KERNEL_LIBRARY_VERSION_ADDRESS = 0x168;
inline constexpr uint32_t XBE_HEADER_XAPI_LIBRARY_VERSION_ADDRESS = 0x16C;
inline constexpr uint32_t XBE_HEADER_LOGO_BITMAP_ADDRESS = 0x170;
inline constexpr uint32_t XBE_HEADER_LOGO_BITMAP_SIZE = 0x174;
inline constexpr uint32_t XBE_IMAGE_HEADER_BYTES = 0x178;

// The entry point and the kernel thunk table address are stored XORed with
// a key; retail and debug images use different keys.
inline constexpr uint32_t XBE_ENTRY_KEY_RETAIL = 0xA8FC57ABu;
inline constexpr uint32_t XBE_ENTRY_KEY_DEBUG = 0x94859D4Bu;
inline constexpr uint32_t XBE_THUNK_KEY_RETAIL = 0x5B6D40B6u;
inline constexpr uint32_t XBE_THUNK_KEY_DEBUG = 0xEFB1F152u;

// Words of the kernel import list (at the kernel thunk address, up to a zero
// word): the top bit marks an import by ordinal.
inline constexpr uint32_t XBE_IMPORT_BY_ORDINAL = 0x80000000u;
inline constexpr uint32_t XBE_IMPORT_ORDINAL_MASK = 0x7FFFFFFFu;

// ---- certificate, at the certificate address -------------------------------

inline constexpr uint32_t XBE_CERTIFICATE_SIZE = 0x000;
inline constexpr uint32_t XBE_CERTIFICATE_TIME_DATE = 0x004;
inline constexpr uint32_t XBE_CERTIFICATE_TITLE_ID = 0x008;
inline constexpr uint32_t XBE_CERTIFICATE_TITLE_NAME = 0x00C;           // UTF-16LE, XBE_TITLE_NAME_UNITS units
inline constexpr uint32_t XBE_CERTIFICATE_ALTERNATE_TITLE_IDS = 0x05C;  // 16 u32
inline constexpr uint32_t XBE_CERTIFICATE_ALLOWED_MEDIA = 0x09C;
inline constexpr uint32_t XBE_CERTIFICATE_GAME_REGION = 0x0A0;
inline constexpr uint32_t XBE_CERTIFICATE_GAME_RATINGS = 0x0A4;
inline constexpr uint32_t XBE_CERTIFICATE_DISK_NUMBER = 0x0A8;
inline constexpr uint32_t XBE_CERTIFICATE_VERSION = 0x0AC;
inline constexpr uint32_t XBE_CERTIFICATE_LAN_KEY = 0x0B0;                   // 16 bytes
inline constexpr uint32_t XBE_CERTIFICATE_SIGNATURE_KEY = 0x0C0;             // 16 bytes
inline constexpr uint32_t XBE_CERTIFICATE_ALTERNATE_SIGNATURE_KEYS = 0x0D0;  // 16 keys of 16 bytes
inline constexpr uint32_t XBE_CERTIFICATE_BYTES = 0x1D0;

inline constexpr uint32_t XBE_TITLE_NAME_UNITS = 40;
// The identity (size, time, title id and title name) ends where the
// alternate title ids begin.
inline constexpr uint32_t XBE_CERTIFICATE_IDENTITY_BYTES = XBE_CERTIFICATE_TITLE_NAME + 2 * XBE_TITLE_NAME_UNITS;
static_assert(XBE_CERTIFICATE_IDENTITY_BYTES == XBE_CERTIFICATE_ALTERNATE_TITLE_IDS);

// Allowed media and game region bits.
inline constexpr uint32_t XBE_MEDIA_HARD_DISK = 0x00000001u;
inline constexpr uint32_t XBE_MEDIA_DVD_X2 = 0x00000002u;
inline constexpr uint32_t XBE_REGION_NORTH_AMERICA = 0x00000001u;
inline constexpr uint32_t XBE_REGION_JAPAN = 0x00000002u;
inline constexpr uint32_t XBE_REGION_REST_OF_WORLD = 0x00000004u;

// ---- section header, one per section from the section headers address ------

inline constexpr uint32_t XBE_SECTION_FLAGS = 0x00;
inline constexpr uint32_t XBE_SECTION_VIRTUAL_ADDRESS = 0x04;
inline constexpr uint32_t XBE_SECTION_VIRTUAL_SIZE = 0x08;
inline constexpr uint32_t XBE_SECTION_RAW_ADDRESS = 0x0C;  // file offset of the section's bytes
inline constexpr uint32_t XBE_SECTION_RAW_SIZE = 0x10;
inline constexpr uint32_t XBE_SECTION_NAME_ADDRESS = 0x14;
inline constexpr uint32_t XBE_SECTION_REFERENCE_COUNT = 0x18;
inline constexpr uint32_t XBE_SECTION_HEAD_SHARED_PAGE_COUNT_ADDRESS = 0x1C;  // address of a u16
inline constexpr uint32_t XBE_SECTION_TAIL_SHARED_PAGE_COUNT_ADDRESS = 0x20;  // address of a u16
inline constexpr uint32_t XBE_SECTION_DIGEST = 0x24;                          // 20 bytes
inline constexpr uint32_t XBE_SECTION_HEADER_BYTES = 0x38;

// Section flags.
inline constexpr uint32_t XBE_SECTION_WRITABLE = 0x1;
inline constexpr uint32_t XBE_SECTION_PRELOAD = 0x2;
inline constexpr uint32_t XBE_SECTION_EXECUTABLE = 0x4;

// ---- library version, a console library the image was linked with ---------

inline constexpr uint32_t XBE_LIBRARY_NAME = 0x0;  // 8 characters, not terminated when full
inline constexpr uint32_t XBE_LIBRARY_NAME_BYTES = 8;
inline constexpr uint32_t XBE_LIBRARY_MAJOR = 0x8;  // u16
inline constexpr uint32_t XBE_LIBRARY_MINOR = 0xA;  // u16
inline constexpr uint32_t XBE_LIBRARY_BUILD = 0xC;  // u16
inline constexpr uint32_t XBE_LIBRARY_FLAGS = 0xE;  // u16
inline constexpr uint32_t XBE_LIBRARY_VERSION_BYTES = 0x10;

// ---- TLS directory, at the TLS address -------------------------------------

inline constexpr uint32_t XBE_TLS_RAW_DATA_START = 0x00;  // guest addresses of the template
inline constexpr uint32_t XBE_TLS_RAW_DATA_END = 0x04;
inline constexpr uint32_t XBE_TLS_INDEX_ADDRESS = 0x08;
inline constexpr uint32_t XBE_TLS_CALLBACK_ADDRESS = 0x0C;
inline constexpr uint32_t XBE_TLS_ZERO_FILL_SIZE = 0x10;
inline constexpr uint32_t XBE_TLS_CHARACTERISTICS = 0x14;
inline constexpr uint32_t XBE_TLS_DIRECTORY_BYTES = 0x18;
