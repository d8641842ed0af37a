// The title's controller entries (XInitDevices .. XInputPoll) and the host
// input sources behind them: SDL2 game controllers, the keyboard, the debug
// server's leased pads, the read-only control channel, the replay script,
// and the diagnostic input recording that can stand in for all of them.
//
// Every entry runs on a guest thread under the input lock; the pad state is
// the console's 18-byte gamepad layout (u16 digital, u8 analog[8], i16
// sticks[4], little-endian).
#pragma once

#include <cstdint>

#include "runtime/generated/function_table.h"

extern "C" {

inline constexpr uint32_t PILOT_INPUT_PORTS = 4;
inline constexpr uint32_t PILOT_PAD_STATE_BYTES = 18;
inline constexpr uint32_t PILOT_INPUT_OK = 0;
inline constexpr uint32_t PILOT_INPUT_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t PILOT_INPUT_INVALID_DATA = 13;
inline constexpr uint32_t PILOT_INPUT_OUT_OF_MEMORY = 14;
inline constexpr uint32_t PILOT_INPUT_SHARING_VIOLATION = 32;
inline constexpr uint32_t PILOT_INPUT_NOT_SUPPORTED = 50;
inline constexpr uint32_t PILOT_INPUT_INVALID_PARAMETER = 87;
inline constexpr uint32_t PILOT_INPUT_ALREADY_EXISTS = 183;
inline constexpr uint32_t PILOT_INPUT_NOT_CONNECTED = 1167;
inline constexpr uint32_t PILOT_INPUT_ALREADY_INITIALISED = 1247;
inline constexpr uint32_t PILOT_INPUT_TIMED_OUT = 1460;

// Guest addresses of the title build's four device-type descriptors
// (gamepad, the two other classes, the absent class). Start-up sets them
// from the build profile before the title runs.
struct pilot_input_descriptors {
  uint32_t gamepad;
  uint32_t class1;
  uint32_t class2;
  uint32_t absent;
};
void pilot_input_set_descriptors(const pilot_input_descriptors* descriptors);
const pilot_input_descriptors* pilot_input_installed_descriptors();

// The service start-up installs into the glue's input seam: reads the
// entry's stdcall arguments from the guest stack, answers in EAX and pops
// them; errors of XInputOpen go through the title's SetLastError routine.
void pilot_input_serve_entry(uint32_t entry, title_host_function last_error);

// Runs at the start of every controller entry, before the input lock, on
// the title's thread: start-up installs the graphics backend's between-frames
// event pump, so that window and keyboard events stay current while a title
// reads its pad without presenting. Null: none.
using pilot_input_event_pump = void (*)();
void pilot_input_set_event_pump(pilot_input_event_pump pump);
pilot_input_event_pump pilot_input_installed_event_pump();

// Device class 0..3 of a descriptor address (stops on any other address).
uint32_t pilot_input_device_class(uint32_t descriptor);
void pilot_input_mark_removed(uint32_t port);
void pilot_input_poll_port(uint32_t port, uint64_t now);
void pilot_input_poll_due(uint64_t now);

// The three questions of a port, routed through the session journal or the
// diagnostic input file.
uint32_t pilot_input_read_state(uint32_t port, uint8_t state[18]);
uint32_t pilot_input_read_capabilities(uint32_t port, uint8_t gamepad[18], uint32_t* motors);
uint32_t pilot_input_set_state(uint32_t port, uint16_t left, uint16_t right);

// Null while the debug server's leased input reaches the title; else the
// source whose answers stand in for it (a session replay, a diagnostic input
// replay, no pad at all), for the server's refusal. Start-up installs it into
// the debug server.
const char* pilot_input_lease_refusal();

// Diagnostic input recorder: drains the writer (the fatal stop's drain hook).
void pilot_diag_input_stop();

// SDL game controllers on their own thread (Player 1 only).
uint32_t pilot_sdl_input_start(const char* selection);
uint32_t pilot_sdl_input_state(uint32_t port, uint8_t state[18]);
uint32_t pilot_sdl_input_capabilities(uint32_t port, uint8_t gamepad[18], uint32_t* motors);
uint32_t pilot_sdl_input_rumble(uint32_t port, uint16_t left, uint16_t right);
void pilot_sdl_input_stop();
// The rumble callback SDL's virtual joysticks reach goes through SDL; the
// trigger scaling is exposed for its test.
uint8_t pilot_sdl_trigger_byte(int16_t axis);

}  // extern "C"
