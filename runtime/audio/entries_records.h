// The DirectSound entries' own records: the sound device, the 256 sound
// buffer records and the build's profile, shared by the entries and the 3D
// voice model. Private to runtime/audio.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "runtime/audio/audio_internal.h"
#include "runtime/audio/dsp_bridge.h"

namespace pilot_audio {

inline constexpr uint32_t RECORDS = 256;
inline constexpr uint32_t SPATIAL_PARAMS = 28;   // DS3DBUFFER dwords and the I3DL2 source
inline constexpr uint32_t LISTENER_PARAMS = 16;  // DS3DLISTENER dwords
inline constexpr uint32_t I3DL2_BYTES = 48;

struct sound_buffer_record {
  uint32_t object, data, bytes, owned;
  uint32_t channels, rate, bits, headroom, frequency, tag, align;
  int32_t volume;
  Buffer* voice;
  uint32_t lock_offset, lock_first, lock_second;
  uint32_t bin_count, bins[8];
  int32_t bin_volume[32];
  uint32_t lock_outstanding, spatial;
  // 3D voices: the working parameters the setters change and the committed
  // copy the voice sounds with; one set-mask bit per dword.
  uint32_t params[SPATIAL_PARAMS], committed[SPATIAL_PARAMS];
  uint32_t set_mask, committed_mask, dirty;
  uint32_t workspace;  // the guest page the title's 3D routines work in
};

struct sound_device_record {
  uint32_t object;
  // The listener: working and committed parameters, dirty word and masks.
  uint32_t listener[LISTENER_PARAMS], listener_committed[LISTENER_PARAMS];
  uint32_t listener_dirty;
  uint16_t listener_set, listener_committed_mask;
  // The I3DL2 listener (reverb), working and committed.
  uint8_t i3dl2[I3DL2_BYTES], i3dl2_committed[I3DL2_BYTES];
  bool i3dl2_changed, i3dl2_was_committed;
  // The installed DSP effects instance and its guest storage; the reverb
  // and crosstalk effect indices from the image location (-1 when none).
  pilot_dsp_instance* effects;
  uint32_t effects_storage;
  uint32_t reverb, crosstalk;
  pthread_mutex_t dispatch_lock = PTHREAD_MUTEX_INITIALIZER;
};

extern pilot_audio_profile g_profile;
extern sound_device_record g_device;
extern sound_buffer_record g_records[RECORDS];

// Stops "invalid audio guest range" unless [pointer, pointer + bytes) is a
// non-null guest range.
void guest_range(uint32_t pointer, uint64_t bytes);

// The 3D model (spatial_3d.cpp). New 3D records take the defaults, and the
// listener's unset dwords theirs.
void spatial_defaults(sound_buffer_record& r);
// Runs the title's 3D routines over the voice's workspace and publishes the
// result to its spatial effect; 0 without a voice.
uint32_t spatial_compute(sound_buffer_record& r, Buffer* voice);
// The working parameters become the committed ones and sound (stops when
// that fails).
void spatial_publish(sound_buffer_record& r);
// CommitDeferredSettings: the I3DL2 listener when it changed, the listener,
// then every 3D record in table order.
void i3dl2_commit();
// The 3D, listener and I3DL2 setters by entry name; false when `name` is
// none of them.
bool spatial_entry(const char* name, const uint32_t* a, uint32_t* result);
// Gives the voice's workspace page back (`failure` is the stop text).
void release_spatial_workspace(sound_buffer_record& r, const char* failure);
// The one-pole coefficient of an attenuation (hundredths of a dB) at a
// frequency, in [0, 0.999999].
float filter_coefficient(int32_t hundredths, double hz);

}  // namespace pilot_audio
