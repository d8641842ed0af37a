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
// The title's own 3D routines (guest addresses), run natively in this
// order whenever a 3D voice's parameters are computed. "On X" is the object
// the routine gets in ECX (thiscall; it pops its own arguments), "with Y"
// its argument words; offsets are in the voice's workspace page (WS):
//   lookup_initializer           once per process; ECX 0, no arguments
//   mixer[0]                     on WS
//   mixer[1]                     on WS, with 255
//   mixer[2]                     on WS+256 (O1), with WS+128 (the parameters)
//   source[0..6]                 on O1 (skipped for mode 2)
//   listener_geometry[0]         on WS+384 (O2), with WS+1056 (the I3DL2 listener)
//   listener_geometry[1]         on O2, with the source distance (float bits)
//   volume                       on WS+512 (O3), with WS+896 (the packed volumes)
//   frequency                    ECX 0, with frequency / 48000 (float bits);
//                                its EAX is stored at WS+664
//   pitch                        on O3, with WS+960 (the pitch word)
// The runtime fills the workspace before the first routine: 0 committed
// listener (16 dwords), 128 committed 3D parameters (28 dwords; 188 is the
// mode), 1024 the address of 1056, 1056 the I3DL2 listener (committed, or
// the defaults); between mixer[0] and mixer[1] the surround byte at 80
// (from the console's audio flags); before the volume routine 612 byte 1,
// 624/628/632 the addresses of O1/O2/O4, 648 the value 16, 668 volume -
// headroom (i32), 676 bin count, 680 the bin numbers (bytes), 688 the 32
// per-bin volumes (i32), 820 the address of 128.
// The routines leave: 280 the source distance (double), 288 the side of
// the source (float, >= 0 for the left), 324/328 the guest addresses of the
// left and right filter tables (32 signed bytes: 31 taps / 128 and a delay
// byte), 388/396 the attenuations of the two sends (hundredths of a dB),
// 896/908/920 eight packed 12-bit attenuations of the assigned bins (gain
// 10^(-a/1280), 4095 silent), 960 the pitch word (high 16 bits: 4096ths of
// an octave).
struct pilot_audio_spatial_routines {
  uint32_t lookup_initializer;
  uint32_t mixer[3];
  uint32_t source[7];
  uint32_t listener_geometry[2];
  uint32_t volume, frequency, pitch;
};
inline constexpr uint32_t PILOT_AUDIO_SPATIAL_ROUTINES = 16;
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
  // The 3D routines, and a guest word that holds an expected value once the
  // lookup initializer has run: a title image whose 3D tables differ from
  // the build's is refused. A build without all of them (and the word)
  // stops at the first 3D computation.
  pilot_audio_spatial_routines spatial = {};
  uint32_t spatial_check_address = 0, spatial_check_value = 0;
  // The title's two I3DL2 routines, run in order on the I3DL2 workspace
  // page (ECX; no arguments): 0 the address of 548, 4 the reverb effect's
  // first 280 state bytes, 548 the I3DL2 listener; they leave the effect's
  // control word at 20 and 264 coefficient bytes at 284.
  uint32_t i3dl2[2] = {};
};
// Fills the profile's guest addresses (method tables, effects keys, 3D and
// I3DL2 routines, the initializer word and its value) from the build
// profile's named values; `lookup` gives 0 for a name the build lacks.
void pilot_audio_profile_read(pilot_audio_profile* profile, uint32_t (*lookup)(const char* name));
// Installs the profile (copied) before the first entry; start-up then
// installs `pilot_audio_dispatch` into the audio seam of the glue.
void pilot_audio_install(const pilot_audio_profile* profile);
// The profile as installed now (all zero before an install).
const pilot_audio_profile* pilot_audio_installed_profile();
// The audio entry dispatcher: the stdcall arguments from the guest stack,
// the result in guest EAX, return address and arguments popped.
void pilot_audio_dispatch(uint32_t entry);

}  // extern "C"
