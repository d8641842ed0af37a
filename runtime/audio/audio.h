// Audio: the title's DirectSound entries, its sound buffers as FAudio source
// voices, the 32-bin mix bus with its effects processor, and the audio lock.
//
// One FAudio engine plays every sound buffer: each buffer is a source voice
// that sends into one 32-channel submix whose channels are the console's mix
// bins; that submix carries the mix-bus effects processor, which turns the
// 32 bins into 6 output channels for a 2-channel 48000 Hz mastering voice. A
// feeder thread keeps every playing voice about 40 ms ahead.
#pragma once

#include <cstdint>

extern "C" {

// Result codes of the audio entries and the engine.
inline constexpr uint32_t PILOT_AUDIO_OK = 0;
inline constexpr uint32_t PILOT_AUDIO_INVALID_CALL = 0x88780032u;
inline constexpr uint32_t PILOT_AUDIO_INVALID_PARAMETER = 0x80070057u;
inline constexpr uint32_t PILOT_AUDIO_OUT_OF_MEMORY = 0x8007000Eu;
inline constexpr uint32_t PILOT_AUDIO_INVALID_POINTER = 0x80004003u;
inline constexpr uint32_t PILOT_AUDIO_FAIL = 0x80004005u;
inline constexpr uint32_t PILOT_AUDIO_UNEXPECTED = 0x8000FFFFu;

// Engine start-up and shut-down (DirectSoundCreate and the device's last
// release). Start-up failures print their "[AUDIO INIT]" line and return
// the result with nothing left open.
uint32_t pilot_audio_open_device();
void pilot_audio_close_device();
int pilot_audio_device_open();

// Prints "[PILOT AUDIO STOP] %s: %08x", reports the stop to the session and
// exits with status 2.
[[noreturn]] void pilot_audio_stop(const char* text, uint32_t value);

}  // extern "C"

#include "runtime/generated/glue.h"

extern "C" {

// The build's values the entries need: its entry table and the guest
// addresses of the title's DirectSound method tables, written into the
// guest objects.
struct pilot_dsp_unscramble;
struct pilot_audio_profile {
  const pilot_glue_entry* entries;
  uint32_t entry_count;  // 50
  uint32_t device_method_table;
  uint32_t buffer_method_table;
  // The transform of the title's effects images; a build without one
  // refuses DownloadEffectsImage ("DSP image decode failed").
  const pilot_dsp_unscramble* effects_keys;
  // Or the guest address where the title image keeps it (0: none), read at
  // the first DownloadEffectsImage: u64 seed, u32 steps, u32 0, u64
  // multiplier, u64 increment.
  uint32_t effects_keys_address = 0;
  // The title's own 3D routine (guest address, stdcall, one argument: the
  // voice's spatial workspace page), run natively whenever a 3D voice's
  // parameters are computed. The runtime fills the workspace first:
  //   0 committed listener (16 dwords), 80 surround byte, 128 committed 3D
  //   parameters (28 dwords; 188 is the mode), 612 byte 1, 624/628/632 the
  //   addresses of the routine's objects at 256/384/640, 648 the value 16,
  //   664 frequency / 48000 (float), 668 volume - headroom (i32), 676 bin
  //   count, 680 the bin numbers (bytes), 688 the 32 per-bin volumes (i32),
  //   820 the address of 128, 1024 the address of 1056, 1056 the I3DL2
  //   listener (committed, or the defaults).
  // The routine leaves: 280 the source distance (double), 288 the side of
  // the source (float, >= 0 for the left), 324/328 the guest addresses of
  // the left and right filter tables (32 signed bytes: 31 taps / 128 and a
  // delay byte), 388/396 the attenuations of the two sends (hundredths of
  // a dB), 896/908/920 eight packed 12-bit attenuations of the assigned
  // bins (gain 10^(-a/1280), 4095 silent), 960 the pitch word (high 16 bits:
  // 4096ths of an octave).
  // A build without one stops at the first 3D computation.
  uint32_t spatial_routine = 0;
  // The title's one-time lookup initializer (stdcall, no arguments; 0:
  // none), run before the first 3D computation of the process, and a guest
  // word that must then hold an expected value (address 0: no check): a
  // title image whose 3D tables differ from the build's is refused.
  uint32_t spatial_initializer = 0;
  uint32_t spatial_check_address = 0, spatial_check_value = 0;
  // The title's I3DL2 routine (stdcall, one argument: the I3DL2 workspace
  // page: 0 the address of 548, 4 the reverb effect's first 280 state
  // bytes, 548 the I3DL2 listener); it leaves the effect's control word at
  // 20 and 264 coefficient bytes at 284.
  uint32_t i3dl2_routine = 0;
};
// Installs the profile (copied) before the first entry; start-up then
// installs `pilot_audio_dispatch` into the audio seam of the glue.
void pilot_audio_install(const pilot_audio_profile* profile);
// The audio entry dispatcher: the stdcall arguments from the guest stack,
// the result in guest EAX, return address and arguments popped.
void pilot_audio_dispatch(uint32_t entry);

}  // extern "C"
