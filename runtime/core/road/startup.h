// Runtime start-up and lifetime: the road `main` walks from the command line
// to the title's entry point, and the wait until no title thread is left.
//
// The services of the kernel that the road calls are handed in as one
// record by `main`, filled from the kernel libraries this program links. A
// service the program does not have is a fatal stop naming it when the road
// reaches it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/host/host_platform.h"
#include "runtime/core/runtime_locks.h"
#include "runtime/core/scheduler.h"  // the guest CPU pin
#include "runtime/generated/generated_abi.h"

extern "C" {

inline constexpr char PILOT_USAGE_LINE[] =
    "usage: plov_native_title <matching.xbe> [eeprom] [installed-content-directory] [local-storage-directory]";
inline constexpr char PILOT_TITLE_NAME[] = "Kestrune";
inline constexpr char PILOT_OPTIMIZATION_LABEL[] = "OPTIMIZED";

// Console settings the road reads and the kernel's settings services own for
// the rest of the run, guarded by `lock`.
struct pilot_console_settings {
  pilot_runtime_lock lock;
  uint8_t eeprom[256];
  uint32_t eeprom_present;
  uint8_t startup_identity[32];  // SHA-256 of the EEPROM
  volatile int32_t boot_identity_state;  // 0 unset, 1 being set, 2 from an EEPROM, 3 no EEPROM
  uint8_t user_settings[96];
  uint32_t user_settings_loaded;
};
extern pilot_console_settings pilot_eeprom_image;

// The kernel services the road calls (null members: not in this program).
struct pilot_road_services {
  void (*kernel_install)();
  void (*bind_import_table)(const pilot_kernel_import_row* rows, size_t count);
  void (*set_image_info)(uint32_t default_stack_size, uint32_t tls_directory);
  void (*install_owner)(uint32_t owner, void (*service)(uint32_t ordinal));
  int (*shutdown_owner_active)();
  void (*shutdown_list_check)();
  void (*shutdown_list_set_head)(uint32_t head);
  uint64_t (*file_cache_bytes)();
  void (*set_content_path)(const char* path);
  // The EEPROM image (null when none was given) and its SHA-256.
  void (*set_eeprom_startup)(const uint8_t* image, const uint8_t* identity);
  // The accepted 96-byte private user settings block.
  void (*apply_user_settings)(const uint8_t* section);
  // Resident media preload (prints its own lines; failure keeps file I/O).
  int (*resident_media_start)();
  int (*file_cache_init)();
  uint32_t (*media_verify_content)();
  uint32_t (*namespace_link)(const char* link, const char* target);
  void (*set_partition_roots)(host_handle root, const host_wchar* root_path, const host_handle partitions[5]);
  void (*bind_storage_partition)(uint32_t partition, host_handle placeholder, uint64_t storage_handle, void* disk);
  void (*files_use_storage)();
  // Thread records ever used, and the lifetime wait (1 when no title
  // thread is left, 0 on a failed wait).
  uint32_t (*thread_records_used)();
  int (*wait_no_title_thread)();
  // Resident media budget and readiness, offered to the title mods.
  int (*resident_media_configure)(uint32_t budget_mib, const char* const* extensions, uint32_t count);
  int (*resident_media_ready)();
};

// Kernel owner numbers the road installs (the kernel's owner table).
inline constexpr uint32_t PILOT_ROAD_OWNER_MEMORY = 5;
inline constexpr uint32_t PILOT_ROAD_OWNER_SECTIONS = 6;

// The whole road; returns main's result (0 after the last title thread, 1
// after the usage line). Every failure is a fatal stop.
int pilot_native_main(int argc, char** argv, const pilot_road_services* services);

// Road steps exposed for their own tests.
// Reads the EEPROM file into the console settings (stop "invalid EEPROM input").
void pilot_road_read_eeprom(const char* path);
// Sets the boot identity from the console settings.
void pilot_road_set_boot_identity();
// Reads and verifies the XBE against `expected_sha256` (64 lowercase hex
// digits); returns the heap buffer (kept for the run) and its length.
uint8_t* pilot_road_read_xbe(const char* path, const char* expected_sha256, uint64_t* length);
// Mounts the local storage directory (partitions, optional hard-disk image,
// private user settings).
void pilot_road_mount_storage(const char* storage_dir, const char* content_dir, const pilot_road_services* services);

// Lowercase hexadecimal text of a digest (out: 2 * length + 1 bytes).
void pilot_hex_digest(const uint8_t* digest, size_t length, char* out);

}  // extern "C"
