// Runtime start-up and lifetime, the runtime's composition root: the road
// `main` walks from the command line to the title's entry point, and the
// wait until no title thread is left.
//
// This is the one place that knows every subsystem: the road calls each
// one's install functions and setters in order, and installs the later
// subsystems' functions into the hooks of the earlier ones (the stop
// report, the thread-exit hooks, the kernel's memory and section owners,
// the session journal's scheduler hooks).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/host/host_platform.h"
#include "runtime/core/runtime_locks.h"
#include "runtime/core/scheduler.h"  // the guest CPU pin
#include "runtime/generated/generated_abi.h"

extern "C" {

struct title_mod_services;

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
  uint8_t startup_identity[32];          // SHA-256 of the EEPROM
  volatile int32_t boot_identity_state;  // 0 unset, 1 being set, 2 from an EEPROM, 3 no EEPROM
  uint8_t user_settings[96];
  uint32_t user_settings_loaded;
};
extern pilot_console_settings pilot_eeprom_image;

// The whole road; returns main's result (0 after the last title thread, 1
// after the usage line). Every failure is a fatal stop.
int pilot_native_main(int argc, char** argv);

// The road's first steps: the fatal stop's report, the Vulkan window
// transport, the session journal's stop-context reporter and, when
// PLOV_PILOT_SESSION_RECORD or PLOV_PILOT_SESSION_REPLAY names a folder, the
// session identified by the running executable's digest, with the
// scheduler's hooks (pilot_road_open_session); then the debug port's answer
// to whether its leases reach the title, before the port can listen.
void pilot_road_prepare();

// Road steps exposed for their own tests.
// Reads the EEPROM file into the console settings (stop "invalid EEPROM input"
// after an "[EEPROM STOP] file=... reason=..." line).
void pilot_road_read_eeprom(const char* path);
// Sets the boot identity from the console settings.
void pilot_road_set_boot_identity();
// Reads and verifies the XBE against `expected_sha256` (64 lowercase hex
// digits); returns the heap buffer (kept for the run) and its length. Each
// refusal's stop follows an "[XBE STOP] file=... reason=..." line.
uint8_t* pilot_road_read_xbe(const char* path, const char* expected_sha256, uint64_t* length);
// Mounts the local storage directory (partitions, optional hard-disk image,
// private user settings).
void pilot_road_mount_storage(const char* storage_dir, const char* content_dir);

// Every hook and service member the subsystems offer, filled with the later
// subsystems' functions: the kernel's owners and readers, the glue's seams,
// audio, input, the Direct3D 8 layer with the graphics backend and the shader
// translation, guest memory's surface retirement, the debug port's memory
// reader and the backend's session hooks. The road runs it once, after the
// guest reservation and before the image is mapped.
void pilot_road_install_services();
// The services table the title mods are given (one table, filled each call).
const title_mod_services* pilot_road_mod_services();

// Lowercase hexadecimal text of a digest (out: 2 * length + 1 bytes).
void pilot_hex_digest(const uint8_t* digest, size_t length, char* out);

}  // extern "C"

// Opening the session journal at start-up and connecting it to the guest CPU
// scheduler, in the order the journal needs: its stop-context reporter first,
// its operations before any actor is set, then the scheduler's hooks.
// Opens a recording (record_dir) or a replay (replay_dir), or neither when
// both are null, for the executable of this identity (32-byte digest);
// returns the session mode (0 = no session).
int pilot_road_open_session(const char* record_dir, const char* replay_dir, const uint8_t* identity);
