// Executable image loading: the XBE's headers and preload sections mapped
// into guest memory, the kernel import slots bound to the kernel thunk range
// or to kernel data pages (the save-signing keys among them), and the
// section residency tables that the image-section services maintain.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/generated/generated_abi.h"

extern "C" {

inline constexpr uint32_t PILOT_XBE_MIN_BYTES = 376;
inline constexpr uint32_t PILOT_XBE_MAX_BYTES = 0x10000000u;
inline constexpr uint32_t PILOT_KEY_FILE_BYTES = 360;

// Kernel data pages.
inline constexpr uint32_t PILOT_PAGE_HARDWARE_INFO = 0xE7000000u;
inline constexpr uint32_t PILOT_PAGE_LAUNCH_DATA = 0xE7003000u;
inline constexpr uint32_t PILOT_PAGE_VIDEO_MODE = 0xE7004000u;
inline constexpr uint32_t PILOT_THREAD_OBJECT_TYPE = 0xE7005000u;
inline constexpr uint32_t PILOT_PAGE_KEYS = 0xE7006000u;
inline constexpr uint32_t PILOT_PAGE_SHUTDOWN_LIST = 0xE7008000u;

// Keeps the XBE file (the caller's buffer lives for the whole run).
void pilot_xbe_set_image(const uint8_t* bytes, uint64_t length);
const uint8_t* pilot_xbe_bytes();
uint64_t pilot_xbe_length();
uint32_t pilot_xbe_read_u32(uint64_t offset);

// The EEPROM image the key file is checked against (null: none given).
void pilot_image_set_eeprom(const uint8_t* eeprom_256);

// The kernel's shutdown-notification list, consulted when ordinal 47 is
// bound: whether a shutdown owner is active, the check that the guest list
// still matches the runtime's copy, and the recording of the head. Null
// members are skipped.
struct pilot_shutdown_hooks {
  int (*owner_active)();
  void (*check)();
  void (*set_head)(uint32_t head);
};
void pilot_image_set_shutdown_hooks(const pilot_shutdown_hooks* hooks);

// The loading steps in their order: headers and preload sections, the
// import pass over `imports`, the residency tables. Stops on every failed
// check. Returns the number of preloaded sections.
uint32_t pilot_image_map_sections();
void pilot_image_bind_imports(const pilot_kernel_import_row* imports, size_t count);
void pilot_image_build_residency();
// All three, with the "[LOAD]" line between the import pass and the tables.
void pilot_image_load(const pilot_kernel_import_row* imports, size_t count);

// Overwrites memory with zeros in a way the compiler keeps.
void pilot_secure_wipe(void* data, size_t length);

}  // extern "C"
