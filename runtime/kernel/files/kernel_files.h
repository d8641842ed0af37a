// Kernel file services: the title's files, media, settings and storage.
//
// The title reaches its DVD content and its hard-disk partitions only through
// the NT file exports of the kernel. This library serves them over host
// folders (through nine bound host NT file services) or, in hard-disk-image
// mode and for a RAM utility drive, over the storage library. It also keeps
// the namespace links, the file system cache, asynchronous completion,
// resident media, the title media identity, the EEPROM and user settings and
// the utility drive.
//
// Guest file handles run from 0x50000001 upward, namespace-link handles from
// 0x60000001 upward; neither is ever reused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/host/host_platform.h"

extern "C" {

// ---------------------------------------------------------------------------
// Installation and the roots start-up provides
// ---------------------------------------------------------------------------

// Installs the file, file-cache, settings and link owners into the kernel
// dispatcher and the file-handle hooks for NtClose and waits. Idempotent.
void pilot_files_install();

// The local storage directory (the folder holding Partition1..Partition5 and
// the runtime's private files): host directory handle and its wide path.
// Null handle = none (no persistence, no utility drive).
void pilot_files_set_storage_directory(host_handle directory, const host_wchar* path);
host_handle pilot_files_storage_directory();
// Partition root table, entries 1..5 (host directory handles or storage
// placeholders). Null clears.
void pilot_files_set_partition_root(uint32_t partition, host_handle root);
host_handle pilot_files_partition_root(uint32_t partition);
// The title media root (set by the content verification; tests may set it).
void pilot_files_set_title_media_root(host_handle root);
host_handle pilot_files_title_media_root();

// The file table lock (also guards the namespace links).
void pilot_files_lock();
void pilot_files_unlock();

// ---------------------------------------------------------------------------
// Bound host NT file services
// ---------------------------------------------------------------------------

using pilot_nt_create_file = uint32_t (*)(host_handle* out, uint32_t access, const host_object_attributes* attributes,
                                          host_io_status_block* io, const int64_t* allocation, uint32_t file_attributes,
                                          uint32_t share, uint32_t disposition, uint32_t options, void* ea_buffer,
                                          uint32_t ea_length);
using pilot_nt_open_file = uint32_t (*)(host_handle* out, uint32_t access, const host_object_attributes* attributes,
                                        host_io_status_block* io, uint32_t share, uint32_t options);
using pilot_nt_read_file = uint32_t (*)(host_handle file, host_handle event, host_io_apc_routine apc, void* apc_context,
                                        host_io_status_block* io, void* buffer, uint32_t length, const int64_t* offset,
                                        const uint32_t* key);
using pilot_nt_write_file = uint32_t (*)(host_handle file, host_handle event, host_io_apc_routine apc,
                                         void* apc_context, host_io_status_block* io, const void* buffer,
                                         uint32_t length, const int64_t* offset, const uint32_t* key);
using pilot_nt_flush_file = uint32_t (*)(host_handle file, host_io_status_block* io);
using pilot_nt_query_information = uint32_t (*)(host_handle file, host_io_status_block* io, void* buffer,
                                                uint32_t length, uint32_t info_class);
using pilot_nt_set_information = uint32_t (*)(host_handle file, host_io_status_block* io, const void* buffer,
                                              uint32_t length, uint32_t info_class);
using pilot_nt_query_directory = uint32_t (*)(host_handle file, host_handle event, host_io_apc_routine apc,
                                              void* apc_context, host_io_status_block* io, void* buffer,
                                              uint32_t length, uint32_t info_class, uint8_t single_entry,
                                              const host_unicode_string* pattern, uint8_t restart);

// The nine slots, in binding order.
struct pilot_bound_file_services {
  pilot_nt_open_file open;
  pilot_nt_read_file read;
  pilot_nt_query_information query_information;
  pilot_nt_set_information set_information;
  pilot_nt_query_information query_volume;
  pilot_nt_write_file write;
  pilot_nt_create_file create;
  pilot_nt_flush_file flush;
  pilot_nt_query_directory query_directory;
};
// Once-binding from the "ntdll.dll" resolver; returns 1 (stops "native file
// services unavailable" when a name does not resolve).
int pilot_file_bind_host_services();
// The slots (bound on first use).
pilot_bound_file_services* pilot_file_services();

uint32_t pilot_host_open_file(host_handle root, const host_wchar* name, uint32_t access, uint32_t share,
                              uint32_t options, host_handle* out, host_io_status_block* io);
uint32_t pilot_host_create_file(host_handle root, const host_wchar* name, uint32_t access, uint32_t share,
                                uint32_t options, uint32_t disposition, uint32_t file_attributes,
                                const int64_t* allocation, host_handle* out, host_io_status_block* io);
// Closes a host file handle; a storage-bound one is closed in the library
// first. 1 on success, 0 with a last error (29 for a failed library close).
int pilot_close_handle(host_handle handle);
// Removes everything below a host directory; an NT status.
uint32_t pilot_file_delete_tree(host_handle directory, uint32_t depth);

// ---------------------------------------------------------------------------
// Guest file services
// ---------------------------------------------------------------------------

// Dispatcher entry for ordinals 190, 198, 202, 207, 210, 211, 218, 219, 226,
// 236: reads the arguments from the guest stack, sets EAX and pops them.
void pilot_file_service(uint32_t ordinal);
// NtClose of a file handle (0x5xxxxxxx): 0 or 0xC0000008.
uint32_t pilot_file_close(uint32_t guest_handle);
// The host object a wait on a file handle waits for (its completion event);
// null with 0xC0000008 or 0xC0000024 in *status.
void* pilot_file_wait_object(uint32_t guest_handle, uint32_t* status);
// Number of file records in use (diagnostics and tests).
uint32_t pilot_files_open_count();

// ---------------------------------------------------------------------------
// File system cache and asynchronous completion
// ---------------------------------------------------------------------------

void pilot_file_cache_init();
uint32_t pilot_file_cache_allocate(uint32_t pages);
void pilot_file_cache_drop(uint32_t guest_handle);
// Ordinals 35 (query size), 36 (drop idle blocks), 37 (set size).
void pilot_file_cache_service(uint32_t ordinal);
struct pilot_file_cache_stats {
  uint32_t pages;
  uint64_t hit_bytes;
  uint64_t misses;
};
pilot_file_cache_stats pilot_file_cache_statistics();
// Guest bytes already committed besides the cache, for the 64 MiB budget
// (start-up installs guest memory's count; null counts none). A resize calls
// it with the VM lock held.
void pilot_file_cache_set_committed_reader(uint64_t (*committed_guest_bytes)());
using pilot_file_cache_committed_reader = uint64_t (*)();
pilot_file_cache_committed_reader pilot_file_cache_installed_committed_reader();

// ---------------------------------------------------------------------------
// Path translation and namespace links
// ---------------------------------------------------------------------------

uint32_t pilot_kernel_ascii_name(uint32_t counted_string, char* buffer, uint32_t size);
uint32_t pilot_namespace_link(const char* name, const char* target);
uint32_t pilot_file_translate_path(uint32_t object_attributes, host_wchar* out, host_handle* root, uint32_t* writable);
// Dispatcher entry for IoCreateSymbolicLink (67), IoDeleteSymbolicLink (69),
// NtOpenSymbolicLinkObject (203) and NtQuerySymbolicLinkObject (215).
void pilot_namespace_service(uint32_t ordinal);
uint32_t pilot_namespace_close(uint32_t link_handle);

// ---------------------------------------------------------------------------
// Title media identity, content metadata and resident media
// ---------------------------------------------------------------------------

// The content directory (UTF-8) and the build's expected digest of its
// "default.xbe" (64 lowercase hexadecimal characters).
void pilot_media_set_content(const char* utf8_path, const char* expected_digest_hex);
uint32_t pilot_media_verify_content();
uint32_t pilot_file_content_metadata(host_handle directory, uint32_t depth, uint64_t* sectors);

int pilot_resident_media_configure(uint32_t budget_mib, const char* const* extensions, uint32_t count);
int pilot_resident_media_ready(uint32_t* ready);
int pilot_resident_preload(const host_wchar* directory, uint32_t depth);
// The start-up step: preload the content directory when a budget is set;
// prints the ready or unavailable line. 1 when resident media are ready.
int pilot_resident_media_start();
void pilot_resident_teardown();
struct pilot_resident_stats {
  uint32_t items;
  uint64_t loaded_bytes;
  uint64_t served_reads;
  uint64_t served_bytes;
};
pilot_resident_stats pilot_resident_statistics();

// ---------------------------------------------------------------------------
// EEPROM and user settings
// ---------------------------------------------------------------------------

// The start-up image (256 bytes, or null when no EEPROM was given) and its
// SHA-256 identity.
void pilot_eeprom_set_startup(const uint8_t* image, const uint8_t* identity);
// Places the user section of a valid private user settings file (EEPROM
// 0x60..0xBF) into the start-up image (start-up, before the title runs).
void pilot_eeprom_apply_user_settings(const uint8_t* section);
// ExQueryNonVolatileSetting (24) and the save service (29).
void pilot_settings_service(uint32_t ordinal);
uint32_t ExQueryNonVolatileSetting(uint32_t index, uint32_t type, uint32_t value, uint32_t value_length,
                                   uint32_t result_length);
uint32_t pilot_settings_save(uint32_t index, uint32_t type, uint32_t value, uint32_t value_length);
// AvSendTVEncoderOption (2): the AV capability query from the working image.
void pilot_av_service(uint32_t ordinal);
// The EEPROM image: the factory section (12 words, checksum first) and the
// user section (24 words, checksum first), each summing to all ones.
inline constexpr uint32_t PILOT_EEPROM_BYTES = 256;
inline constexpr uint32_t PILOT_EEPROM_FACTORY = 0x30;
inline constexpr uint32_t PILOT_EEPROM_FACTORY_WORDS = 12;
inline constexpr uint32_t PILOT_EEPROM_USER = 0x60;
inline constexpr uint32_t PILOT_EEPROM_USER_WORDS = 24;
inline constexpr uint32_t PILOT_EEPROM_USER_BYTES = 4 * PILOT_EEPROM_USER_WORDS;

// The record files the settings and cache services keep. Each starts with
// an 8-byte tag; the identity is the console's 32-byte boot identity and
// the digests are SHA-256 over the bytes before them.
inline constexpr uint32_t PILOT_RECORD_TAG_BYTES = 8;
// The private user settings: tag "ZENTUSR1", identity, the user section.
inline constexpr uint32_t PILOT_USER_SETTINGS_IDENTITY = 8;
inline constexpr uint32_t PILOT_USER_SETTINGS_SECTION = 40;
inline constexpr uint32_t PILOT_USER_SETTINGS_DIGEST = PILOT_USER_SETTINGS_SECTION + PILOT_EEPROM_USER_BYTES;
inline constexpr uint32_t PILOT_USER_SETTINGS_BYTES = PILOT_USER_SETTINGS_DIGEST + 32;
// The console settings: tag "PLOVSET1", identity, the game region.
inline constexpr uint32_t PILOT_CONSOLE_SETTINGS_IDENTITY = 8;
inline constexpr uint32_t PILOT_CONSOLE_SETTINGS_REGION = 40;
inline constexpr uint32_t PILOT_CONSOLE_SETTINGS_BYTES = 44;
// The cache table: tag "PLOVCCH1", the u64 use counter, three slots, digest.
inline constexpr uint32_t PILOT_CACHE_TABLE_COUNTER = 8;
inline constexpr uint32_t PILOT_CACHE_TABLE_SLOTS = 16;
inline constexpr uint32_t PILOT_CACHE_TABLE_SLOT_COUNT = 3;
inline constexpr uint32_t PILOT_CACHE_SLOT_TITLE = 0;
inline constexpr uint32_t PILOT_CACHE_SLOT_IN_USE = 4;
inline constexpr uint32_t PILOT_CACHE_SLOT_SEQUENCE = 8;  // u64, the counter when the slot was taken
inline constexpr uint32_t PILOT_CACHE_SLOT_CLUSTER = 16;  // the partition's cluster bytes
inline constexpr uint32_t PILOT_CACHE_SLOT_ZERO = 20;
inline constexpr uint32_t PILOT_CACHE_SLOT_BYTES = 24;
inline constexpr uint32_t PILOT_CACHE_TABLE_DIGEST =
    PILOT_CACHE_TABLE_SLOTS + PILOT_CACHE_TABLE_SLOT_COUNT * PILOT_CACHE_SLOT_BYTES;
inline constexpr uint32_t PILOT_CACHE_TABLE_BYTES = PILOT_CACHE_TABLE_DIGEST + 32;

// Ones'-complement (end-around carry) sum of `count` little-endian dwords.
uint32_t pilot_eeprom_section_sum(const uint8_t* data, uint32_t count);
// The working image as the services see it (tests, the AV query).
int pilot_eeprom_working_image(uint8_t out[256]);
// The user settings' audio flags (EEPROM 0x98) of the image the services
// answer from: the working image once prepared, else the start-up image
// (all ones without an EEPROM). Read under the settings lock.
uint32_t pilot_eeprom_audio_flags();

// Checks of the record files: the cache table (0 or 0xC0000102, or the
// hashing status), the private user settings and the console settings
// (1 when valid; the region is stored for a valid console file).
uint32_t pilot_cache_table_validate(const uint8_t* data, uint64_t size);
int pilot_user_settings_validate(const uint8_t* data, uint64_t size, const uint8_t* identity);
int pilot_console_settings_validate(const uint8_t* data, uint64_t size, const uint8_t* identity, uint32_t* region);

// ---------------------------------------------------------------------------
// Storage-backed file services
// ---------------------------------------------------------------------------

struct zent_storage_disk;
// Image mode: start-up sets the disk and binds each partition root.
void pilot_storage_set_image_disk(zent_storage_disk* disk);
// Binds entry `partition` (1..5) to a root storage handle; 1 on success.
int pilot_storage_bind_root(uint32_t partition, host_handle placeholder, uint64_t root_handle, zent_storage_disk* disk);
void pilot_files_use_storage();
int pilot_storage_file_size(host_handle handle, uint64_t* size);
uint32_t pilot_storage_ansi_name(const host_unicode_string* name, char* out);
uint64_t pilot_fatx_time_to_host(const uint16_t* time_and_date);
uint32_t pilot_host_time_to_fatx(uint64_t time, uint16_t* time_and_date);
void pilot_storage_teardown();
// True when the host handle stands for a storage file.
int pilot_storage_is_bound(host_handle handle);

// ---------------------------------------------------------------------------
// Utility drive and RAM cache
// ---------------------------------------------------------------------------

// The executable's header words (the loaded XBE image): start-up installs it.
void pilot_files_set_xbe_reader(uint32_t (*read_u32)(uint32_t offset));
using pilot_files_xbe_reader = uint32_t (*)(uint32_t offset);
pilot_files_xbe_reader pilot_files_installed_xbe_reader();
using pilot_title_last_error_routine = void (*)();
void pilot_mount_utility_drive(pilot_title_last_error_routine last_error);
int pilot_ram_cache_selected();
uint32_t pilot_ram_cache_identity(uint8_t* table);
uint32_t pilot_utility_clear_partition(uint32_t partition);

}  // extern "C"
