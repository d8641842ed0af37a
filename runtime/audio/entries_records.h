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
inline constexpr uint32_t I3DL2_HF_REFERENCE = 44;  // f32, the last field of the I3DL2 listener

// The guest objects the entries allocate for the title: the device and the
// sound buffers. Both start with the method table and the reference count;
// the title holds the address of the interface inside the object.
inline constexpr uint32_t OBJECT_METHOD_TABLE = 0;
inline constexpr uint32_t OBJECT_REFERENCES = 4;
inline constexpr uint32_t DEVICE_INTERFACE = 8;
inline constexpr uint32_t DEVICE_OBJECT_BYTES = 44;
inline constexpr uint32_t BUFFER_INTERFACE = 28;
inline constexpr uint32_t BUFFER_OBJECT_BYTES = 36;

// The title's sound buffer description.
inline constexpr uint32_t DESC_SIZE = 0;  // the record's own size, DESC_BYTES
inline constexpr uint32_t DESC_FLAGS = 4;
inline constexpr uint32_t DESC_BUFFER_BYTES = 8;
inline constexpr uint32_t DESC_FORMAT = 12;   // address of a wave format
inline constexpr uint32_t DESC_MIXBINS = 16;  // address of a mix bin list, 0 for the default bins
inline constexpr uint32_t DESC_INPUT = 20;
inline constexpr uint32_t DESC_BYTES = 24;
// Buffer flags: the ones served, a 3D voice, and mute at maximum distance
// (only with a 3D voice).
inline constexpr uint32_t BUFFER_FLAGS_SERVED = 0x601B0u;
inline constexpr uint32_t BUFFER_FLAG_3D = 0x10u;
inline constexpr uint32_t BUFFER_FLAG_MUTE_AT_DISTANCE = 0x20000u;

// The wave format (u16 fields but the two rates).
inline constexpr uint32_t FORMAT_TAG = 0;
inline constexpr uint32_t FORMAT_CHANNELS = 2;
inline constexpr uint32_t FORMAT_RATE = 4;     // u32
inline constexpr uint32_t FORMAT_AVERAGE = 8;  // u32, bytes per second
inline constexpr uint32_t FORMAT_ALIGN = 12;   // bytes per block
inline constexpr uint32_t FORMAT_BITS = 14;
inline constexpr uint32_t FORMAT_EXTRA = 16;  // bytes after the base record
inline constexpr uint32_t FORMAT_BYTES = 18;
inline constexpr uint32_t FORMAT_SAMPLES_PER_BLOCK = 18;  // ADPCM's extra field
inline constexpr uint32_t FORMAT_ADPCM_BYTES = 20;

// A mix bin list {count, address of {bin, volume} pairs}.
inline constexpr uint32_t MIXBINS_COUNT = 0;
inline constexpr uint32_t MIXBINS_PAIRS = 4;
inline constexpr uint32_t MIXBINS_BYTES = 8;
inline constexpr uint32_t MIXBIN_BIN = 0;
inline constexpr uint32_t MIXBIN_VOLUME = 4;  // i32, hundredths of a dB
inline constexpr uint32_t MIXBIN_BYTES = 8;

// The effects image's location record {reverb index, crosstalk index}.
inline constexpr uint32_t EFFECTS_LOCATION_REVERB = 0;
inline constexpr uint32_t EFFECTS_LOCATION_CROSSTALK = 4;
inline constexpr uint32_t EFFECTS_LOCATION_BYTES = 8;
// The effects image keys the build keeps in the title image.
inline constexpr uint32_t EFFECTS_KEYS_SEED = 0;  // u64
inline constexpr uint32_t EFFECTS_KEYS_STEPS = 8;
inline constexpr uint32_t EFFECTS_KEYS_MULTIPLIER = 16;  // u64
inline constexpr uint32_t EFFECTS_KEYS_INCREMENT = 24;   // u64
inline constexpr uint32_t EFFECTS_KEYS_BYTES = 32;

// The capabilities record.
inline constexpr uint32_t CAPS_FREE_BUFFERS = 0;
inline constexpr uint32_t CAPS_FREE_BUFFERS_3D = 4;
inline constexpr uint32_t CAPS_FREE_PAGES = 8;
inline constexpr uint32_t CAPS_MEMORY = 12;  // bytes the entries' objects and owned data take
inline constexpr uint32_t CAPS_BYTES = 16;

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
