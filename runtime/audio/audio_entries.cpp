// The title's DirectSound entries: the guest DirectSound objects, the sound
// device and buffer records, and the buffer methods with their own logic
// (data attachment with ADPCM decoding, mix bins, volume, lock and unlock,
// play, loop regions and position conversion).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/adpcm/adpcm.h"
#include "runtime/audio/audio_internal.h"
#include "runtime/audio/dsp_bridge.h"
#include "runtime/audio/entries_records.h"
#include "runtime/core/guest_context.h"
#include "runtime/core/memory/guest_memory.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/session_hooks.h"

namespace pilot_audio {

// Filled by pilot_audio_install with a plain struct copy, so the entries table it points to must
// stay alive as long as entries are dispatched. pilot_audio_dispatch refuses each call while that
// table pointer is null.
pilot_audio_profile g_profile{};
sound_device_record g_device;
// A slot is free exactly when its object field is zero. create_sound_buffer fills a slot only as
// its last step and release_record zeroes it, so a scan of the table never meets a half-built
// buffer.
sound_buffer_record g_records[RECORDS];

// A null pointer or a range that does not fit guest memory ends the run here instead of returning
// a status. Callers can therefore read or write the range right after this call without checking
// anything.
void guest_range(uint32_t pointer, uint64_t bytes) {
  if (pointer == 0 || !pilot_guest_range_fits(pointer, bytes)) pilot_audio_stop("invalid audio guest range", pointer);
}

namespace {

constexpr uint32_t POOL_TAG = 0x626F5344u;  // "DSob"
constexpr uint32_t TAG_LOCK = 8;
constexpr uint64_t DISPATCH_LOCK_ARGUMENT = 0x4C4F434B00000003ull;
constexpr uint32_t TAG_PCM = 1, TAG_ADPCM = 0x69;

// The values are positions in g_profile.entries, so they must match the order of the installed
// table. The numbering has gaps: an index without a name here is still accepted below ENTRY_COUNT,
// and dispatch then routes it by the entry's name string.
enum entry_index : uint32_t {
  DS_ADD_REF = 0,
  DS_RELEASE = 1,
  BUF_UNLOCK = 2,
  BUF_ADD_REF = 3,
  BUF_RELEASE = 4,
  DS_GET_CAPS = 5,
  DS_GET_SPEAKER_CONFIG = 6,
  DS_DOWNLOAD_EFFECTS = 7,
  DS_GET_EFFECT_DATA = 8,
  DS_SET_EFFECT_DATA = 9,
  BUF_SET_VOLUME = 10,
  BUF_SET_HEADROOM = 14,
  BUF_SET_MIX_BINS = 15,
  BUF_PLAY = 16,
  BUF_STOP = 17,
  BUF_SET_LOOP_REGION = 18,
  BUF_GET_STATUS = 19,
  BUF_GET_POSITION = 20,
  BUF_SET_POSITION = 21,
  BUF_LOCK = 22,
  DS_COMMIT_DEFERRED = 23,
  BUF_SET_FREQUENCY = 24,
  BUF_SET_BUFFER_DATA = 46,
  DS_CREATE_BUFFER = 47,
  DIRECT_SOUND_CREATE = 48,
  OBJECT_ADD_REF = 49,
  ENTRY_COUNT = 50,
};

// Holds either the keys copied at install time or those read from the title image on an effects
// download. Code tests g_profile.effects_keys, not this value, to tell whether installed keys
// exist.
pilot_dsp_unscramble g_effects_keys{};

[[noreturn]] void stop(const char* text, uint32_t value) { pilot_audio_stop(text, value); }

uint32_t rd(uint32_t a) { return pilot_guest_read_u32(a); }
void wr(uint32_t a, uint32_t v) { pilot_guest_write_u32(a, v); }
void range(uint32_t pointer, uint64_t bytes) { guest_range(pointer, bytes); }

// ADPCM offsets of the guest form to the 16-bit PCM form and back.
uint32_t adpcm_to_pcm(const sound_buffer_record& r, uint32_t offset) { return (offset / r.align) * r.channels * 128; }
// One ADPCM block of align bytes stands for 64 samples per channel, which is 128 PCM bytes per
// channel. Both directions round down to a block start. In mono with align 36, guest offset 80
// becomes PCM 256, and PCM 300 becomes guest offset 72.
uint32_t pcm_to_adpcm(const sound_buffer_record& r, uint32_t offset) { return (offset / (r.channels * 128)) * r.align; }
uint32_t pcm_bytes(const sound_buffer_record& r, uint32_t bytes) {
  return r.tag == TAG_ADPCM ? adpcm_to_pcm(r, bytes) : bytes;
}

// Serializes the audio entries. With a session active, whether the lock was free at once is an
// observed event: record mode supplies the real trylock outcome, while other modes pass zero and
// follow the value the session hands back. Both outcomes announce the acquisition with admit
// before the lock is held and publish after it.
void take_dispatch_lock() {
  const uint32_t mode = pilot_core_session_mode();
  if (mode == PILOT_SESSION_MODE_OFF) {
    pthread_mutex_lock(&g_device.dispatch_lock);
    return;
  }
  uint64_t taken = 0;
  if (mode == PILOT_SESSION_MODE_RECORD) taken = pthread_mutex_trylock(&g_device.dispatch_lock) == 0 ? 1 : 0;
  taken = pilot_core_session_observe_u64(TAG_LOCK, DISPATCH_LOCK_ARGUMENT, taken);
  if (taken > 1) pilot_core_session_divergence("invalid audio dispatch acquisition", 0);
  if (taken == 1) {
    pilot_core_session_owner_lock_admit(PILOT_OWNER_LOCK_AUDIO_DISPATCH);
    // In record mode the trylock above already holds the mutex, and locking it again from the same
    // thread would deadlock. The other modes have not touched it yet and must take it here.
    if (mode != PILOT_SESSION_MODE_RECORD) pthread_mutex_lock(&g_device.dispatch_lock);
    pilot_core_session_owner_lock_publish(PILOT_OWNER_LOCK_AUDIO_DISPATCH);
    return;
  }
  // The scheduler is given up before a wait that may be long, so that a lock holder that needs to
  // be scheduled can finish. It is taken back only if this call really released it, and only once
  // the mutex is held.
  const int released = pilot_sched_release_for_block();
  pilot_core_session_owner_lock_admit(PILOT_OWNER_LOCK_AUDIO_DISPATCH);
  pthread_mutex_lock(&g_device.dispatch_lock);
  pilot_core_session_owner_lock_publish(PILOT_OWNER_LOCK_AUDIO_DISPATCH);
  if (released) pilot_sched_reacquire();
}

// Uploads guest bytes [offset, offset + bytes) of the record's data into
// the voice: PCM as is, ADPCM decoded block by block at its PCM offset.
uint32_t decode_upload(sound_buffer_record& r, Buffer* voice, const uint8_t* host, uint32_t offset, uint32_t bytes) {
  // An empty range must leave here, because the last-block calculation below subtracts one from
  // offset + bytes. unlock_buffer relies on this when a lock had no second part.
  if (bytes == 0) return 0;
  if (r.tag == TAG_PCM) return voice->write(offset, host + offset, bytes);
  // A range that starts or ends inside a block is widened to whole blocks, since a block can only
  // be decoded as a unit. With align 36, offset 40 and 10 bytes, first and last are both 1, so all
  // of block 1 is decoded and written at PCM offset 128 for mono.
  const uint32_t first = offset / r.align, last = (offset + bytes - 1) / r.align;
  std::vector<int16_t> pcm;
  try {
    // The size is in 16-bit samples, 64 per channel and block, and the final write doubles it to
    // bytes. A failed allocation becomes a status code so that no C++ exception leaves the entry.
    pcm.resize(size_t(last - first + 1) * 64 * r.channels);
  } catch (...) {
    return PILOT_AUDIO_OUT_OF_MEMORY;
  }
  for (uint32_t b = first; b <= last; ++b)
    if (!decode_xbox_adpcm_block(host + size_t(b) * r.align, r.align, r.channels,
                                 &pcm[size_t(b - first) * 64 * r.channels], 64 * r.channels))
      return PILOT_AUDIO_INVALID_CALL;
  return voice->write(first * r.channels * 128, pcm.data(), uint32_t(pcm.size() * 2));
}

// A 3D voice's bins are part of its spatial parameters; a 2D voice's set
// its output matrix.
uint32_t apply_mixbins(sound_buffer_record& r, Buffer* voice) {
  if (r.spatial) return spatial_compute(r, voice);
  // Without a voice the bins are only kept in the record. set_buffer_data applies them when it
  // creates one.
  if (!voice) return 0;
  uint32_t bins[8];
  int32_t volumes[8];
  for (uint32_t i = 0; i < r.bin_count; ++i) {
    bins[i] = r.bins[i];
    // Volumes are stored per bin number, not per list position, so a bin listed twice is sent
    // twice with the volume given last.
    volumes[i] = r.bin_volume[r.bins[i]];
  }
  return set_output_matrix(voice, r.bin_count, bins, volumes);
}

// Pushes volume and headroom to the voice as one attenuation: volume 0 with headroom 600 gives
// -600, and sums below -10000 are held at -10000. A 2D record without a voice succeeds and keeps
// its fields for later.
uint32_t apply_gain(sound_buffer_record& r) {
  if (r.spatial) return spatial_compute(r, r.voice);
  if (!r.voice) return 0;
  int32_t v = r.volume - int32_t(r.headroom);
  if (v < -10000) v = -10000;
  return r.voice->set_volume(v);
}

// 2D voices feed bins 0 and 1; 3D voices the five spatial bins.
void default_mixbins(sound_buffer_record& r) {
  std::memset(r.bin_volume, 0, sizeof r.bin_volume);
  if (r.spatial) {
    static constexpr uint32_t spatial_bins[5] = {6, 8, 7, 9, 10};
    r.bin_count = 5;
    std::memcpy(r.bins, spatial_bins, sizeof spatial_bins);
    return;
  }
  r.bin_count = 2;
  r.bins[0] = 0;
  r.bins[1] = 1;
}

// All edits go to a copy, so a bad bin in the middle of the list or a refusal from the voice
// leaves the record's routing as it was. A null pointer restores the default bins, and a count of
// zero leaves the buffer with no bins.
uint32_t set_mixbins(sound_buffer_record& r, uint32_t pointer) {
  sound_buffer_record copy = r;
  if (pointer == 0) {
    default_mixbins(copy);
  } else {
    range(pointer, MIXBINS_BYTES);
    const uint32_t count = rd(pointer + MIXBINS_COUNT), pairs = rd(pointer + MIXBINS_PAIRS);
    if (count > 8) return PILOT_AUDIO_INVALID_CALL;
    copy.bin_count = 0;
    // The pair list is checked only when it has entries, so a null pairs pointer is accepted with
    // a count of zero.
    if (count) range(pairs, uint64_t(count) * MIXBIN_BYTES);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t bin = rd(pairs + MIXBIN_BYTES * i + MIXBIN_BIN);
      const int32_t volume = int32_t(rd(pairs + MIXBIN_BYTES * i + MIXBIN_VOLUME));
      if (bin > 31 || volume < -10000 || volume > 0) return PILOT_AUDIO_INVALID_CALL;
      copy.bins[copy.bin_count++] = bin;
      copy.bin_volume[bin] = volume;
    }
  }
  const uint32_t result = apply_mixbins(copy, copy.voice);
  // The copy is committed only once the voice has accepted it. The workspace is carried over
  // separately, even on failure, because spatial_compute may have created it through the copy and
  // the record would otherwise lose track of it.
  if (result == 0) r = copy;
  r.workspace = copy.workspace;  // the 3D workspace page, once made, stays the record's
  return result;
}

void decommit(uint32_t address, const char* failure) {
  uint32_t base = address, size = 0;
  if (pilot_vm_decommit(&base, &size, 0x8000) != 0) stop(failure, address);
}

// Attaches guest memory, allocates storage of its own when the address is null, or detaches when
// both arguments are zero. The replacement voice is built, filled and configured completely before
// the old voice and storage go, so a failure leaves the record playing from its previous data.
uint32_t set_buffer_data(sound_buffer_record& r, uint32_t address, uint32_t bytes) {
  if (r.lock_outstanding) stop("replacing locked audio data", r.object);
  if (address == 0 && bytes == 0) {
    destroy_voice(r.voice);
    r.voice = nullptr;
    if (r.owned && r.data) decommit(r.data, "audio detach release failed");
    r.data = r.bytes = r.owned = 0;
    return 0;
  }
  // Attaching the same range again does nothing: the voice is not rebuilt and the data is not
  // uploaded again. BUF_PLAY uploads the whole buffer itself.
  if (address == r.data && bytes == r.bytes) return 0;
  // An extent must be a whole number of blocks or frames and at most 0x4000000 bytes. For stereo
  // ADPCM with align 72, 7200 bytes pass and 7201 stop the run.
  if (bytes < 1 || bytes > 0x4000000 || bytes % r.align) stop("unqualified audio buffer extent", bytes);
  uint32_t data = address;
  if (address == 0) {
    uint32_t base = 0, size = bytes;
    if (pilot_vm_commit_budgeted(&base, 0, &size, 0x3000, 4) != 0) return PILOT_AUDIO_OUT_OF_MEMORY;
    data = base;
    // Unsigned 8-bit PCM has its midpoint at 0x80, so zeroed memory would be a full negative level
    // and not silence.
    if (r.bits == 8) std::memset(pilot_guest_ptr(data), 0x80, bytes);
  } else {
    range(address, bytes);
  }
  Buffer* voice = nullptr;
  // The voice always receives decoded samples for ADPCM, so it is created as 16-bit although the
  // record keeps the guest's 4 bits. Its length is the PCM length: 3600 mono ADPCM bytes are 100
  // blocks, or 12800 bytes.
  const uint32_t bits = r.tag == TAG_ADPCM ? 16 : r.bits;
  uint32_t result = create_voice(pcm_bytes(r, bytes), r.channels, r.rate, bits, &voice, r.spatial != 0);
  sound_buffer_record next = r;
  next.data = data;
  next.bytes = bytes;
  if (result == 0) result = decode_upload(next, voice, pilot_guest_ptr(data), 0, bytes);
  next.voice = voice;
  // A new voice knows nothing of settings made earlier, possibly before there was any storage, so
  // volume, headroom and frequency are replayed onto it. For a 3D source these go through
  // spatial_compute, which apply_mixbins calls below.
  if (result == 0 && !r.spatial) {
    int32_t v = r.volume - int32_t(r.headroom);
    result = voice->set_volume(v < -10000 ? -10000 : v);
    if (result == 0) result = voice->set_frequency(r.frequency);
  }
  if (result == 0) result = apply_mixbins(next, voice);
  if (result != 0) {
    // The workspace may have been created while configuring the new voice, so the record takes it
    // over even though everything else is rolled back. Only storage allocated by this call is
    // released; memory passed in by the guest is left alone.
    r.workspace = next.workspace;
    destroy_voice(voice);
    if (address == 0) decommit(data, "audio allocation cleanup failed");
    return result;
  }
  destroy_voice(r.voice);
  if (r.owned && r.data) decommit(r.data, "audio replacement release failed");
  r.voice = voice;
  r.workspace = next.workspace;
  r.data = data;
  r.bytes = bytes;
  // Marks storage allocated here. Only owned data is decommitted on detach, replacement or
  // release.
  r.owned = address == 0;
  return 0;
}

// Guest calls carry the interface address, which lies BUFFER_INTERFACE bytes into the object, so
// the lookup adds that offset. An unknown address gives null: buffer_entry stops on it, while the
// capture code simply records nothing.
sound_buffer_record* record_of(uint32_t iface) {
  for (auto& r : g_records)
    if (r.object && r.object + BUFFER_INTERFACE == iface) return &r;
  return nullptr;
}

void device_check(uint32_t iface) {
  if (!g_device.object || iface != g_device.object + DEVICE_INTERFACE) stop("unowned audio device", iface);
}

void release_record(sound_buffer_record& r);

// The instance works over the guest storage, so it is destroyed before that storage is
// decommitted. Calling this with no effects loaded does nothing, which the first download relies
// on.
void release_effects() {
  if (!g_device.effects_storage) return;
  pilot_dsp_destroy_instance(g_device.effects);
  uint32_t base = g_device.effects_storage, size = 0;
  if (pilot_vm_decommit(&base, &size, 0x8000) != 0) stop("effects storage release failed", g_device.effects_storage);
  g_device.effects = nullptr;
  g_device.effects_storage = 0;
  g_device.reverb = g_device.crosstalk = 0xFFFFFFFFu;
}

void run_effects_block(void* instance, const uint32_t* in, uint32_t* out) {
  pilot_dsp_run_block(static_cast<pilot_dsp_instance*>(instance), in, out);
}

// DownloadEffectsImage: the image is unscrambled into a runtime copy, laid
// out over fresh guest storage and installed into the mix bus; the previous
// instance goes once the new one runs.
uint32_t download_effects(uint32_t image, uint32_t bytes, uint32_t location, uint32_t out) {
  // A download is accepted only while no I3DL2 parameters have been changed or committed, since
  // nothing here carries them over to a new instance.
  if (g_device.i3dl2_changed || g_device.i3dl2_was_committed)
    stop("effects replacement with I3DL2 parameters requires original lifecycle qualification", bytes);
  if (out) range(out, 4);
  range(image, bytes);
  const char* message = nullptr;
  // Keys installed with the profile take precedence. Otherwise they are read from the title image
  // when the profile gives an address, and with neither the loader receives a null key pointer.
  const pilot_dsp_unscramble* keys = g_profile.effects_keys ? &g_effects_keys : nullptr;
  if (!keys && g_profile.effects_keys_address) {
    // The build keeps its keys in the title image.
    const uint32_t k = g_profile.effects_keys_address;
    range(k, EFFECTS_KEYS_BYTES);
    auto u64 = [](uint32_t at) { return uint64_t(rd(at)) | uint64_t(rd(at + 4)) << 32; };
    g_effects_keys = {u64(k + EFFECTS_KEYS_SEED), rd(k + EFFECTS_KEYS_STEPS), u64(k + EFFECTS_KEYS_MULTIPLIER),
                      u64(k + EFFECTS_KEYS_INCREMENT)};
    keys = &g_effects_keys;
  }
  pilot_dsp_image* loaded = pilot_dsp_load_image(pilot_guest_ptr(image), bytes, keys, &message);
  if (!loaded) stop(message ? message : "DSP image decode failed", bytes);
  uint32_t reverb = 0xFFFFFFFFu, crosstalk = 0xFFFFFFFFu;
  if (location) {
    range(location, EFFECTS_LOCATION_BYTES);
    reverb = rd(location + EFFECTS_LOCATION_REVERB);
    crosstalk = rd(location + EFFECTS_LOCATION_CROSSTALK);
  }
  std::fprintf(stderr, "[AUDIO EFFECTS LOCATION] reverb=%08x crosstalk=%08x\n", reverb, crosstalk);
  uint32_t storage = 0, size = pilot_dsp_image_size(loaded);
  // The commit call receives size by pointer and may change it, so the image's own size is kept
  // for the log line.
  const uint32_t storage_bytes = size;
  if (pilot_vm_commit_budgeted(&storage, 0, &size, 0x3000, 4) != 0) {
    pilot_dsp_free_image(loaded);
    stop("effects allocation failure continuation is unqualified", PILOT_AUDIO_OUT_OF_MEMORY);
  }
  // With a session the core works on a private copy that meets the guest
  // storage only at the mixer's recorded points.
  pilot_dsp_instance* instance = pilot_core_session_mode() != 0
                                     ? pilot_dsp_instance_isolated(loaded, pilot_guest_ptr(storage), storage)
                                     : pilot_dsp_instance_direct(loaded, pilot_guest_ptr(storage), storage);
  // The descriptor address is derived from the loaded image, so it must be computed before the
  // image is freed. This is the guest address returned through out.
  const uint32_t descriptor = storage + pilot_dsp_image_state_base(loaded);
  pilot_dsp_free_image(loaded);
  uint32_t result = PILOT_AUDIO_OUT_OF_MEMORY;
  if (instance) {
    dsp_runner runner{instance, run_effects_block};
    // The direct form only needs the block callback. An isolated instance also gets begin, publish
    // and digest, through which the mixer moves state between the private copy and guest storage.
    if (pilot_dsp_isolated(instance)) {
      runner.begin = [](void* d) { pilot_dsp_isolated_begin(static_cast<pilot_dsp_instance*>(d)); };
      runner.publish = [](void* d) { pilot_dsp_isolated_publish(static_cast<pilot_dsp_instance*>(d)); };
      runner.digest = [](void* d) { return pilot_dsp_state_digest(static_cast<pilot_dsp_instance*>(d)); };
    }
    result = install_dsp(&runner);
  }
  // The previous instance is still in place here, so only the new instance and its storage are
  // undone before the run stops.
  if (result != 0) {
    pilot_dsp_destroy_instance(instance);
    uint32_t base = storage, none = 0;
    if (pilot_vm_decommit(&base, &none, 0x8000) != 0) stop("effects install rollback failed", storage);
    stop("effects install failure continuation is unqualified", result);
  }
  // This must follow a successful install_dsp: until then the mix bus may still be running the old
  // instance, whose memory is released here.
  release_effects();
  g_device.effects = instance;
  g_device.effects_storage = storage;
  g_device.reverb = reverb;
  g_device.crosstalk = crosstalk;
  if (out) wr(out, descriptor);
  std::fprintf(stderr, "[AUDIO EFFECTS] installed real GP graph: effects=%u storage=%u descriptor=%08x\n",
               rd(descriptor), storage_bytes, descriptor);
  return 0;
}

// Takes the object address, not the interface address, and accepts either the device or a live
// buffer. It returns the new count; reaching zero tears the object down at once, and the object's
// guest memory must not be touched after that.
uint32_t reference(uint32_t object, bool add) {
  sound_buffer_record* rec = nullptr;
  if (object != g_device.object || object == 0) {
    for (auto& r : g_records)
      if (r.object && r.object == object) rec = &r;
    if (!rec) stop("unowned audio buffer", object + BUFFER_INTERFACE);
  }
  const uint32_t count = rd(object + OBJECT_REFERENCES);
  if (count == 0 || (add && count == 0xFFFFFFFFu)) stop("invalid audio reference lifetime", object);
  const uint32_t next = add ? count + 1 : count - 1;
  wr(object + OBJECT_REFERENCES, next);
  if (next) return next;
  if (rec) {
    release_record(*rec);
  } else {
    // The device is closed before the effects instance is destroyed, so output has ended by the
    // time the storage the effects work in is released.
    pilot_audio_close_device();
    release_effects();
    ExFreePool(g_device.object);
    // The next device starts from a fresh listener and no I3DL2 listener.
    const sound_device_record cleared{};
    // Only the bytes ahead of the effects member are reset. The dispatch lock is held during this
    // call and unlocked later by pilot_audio_dispatch, so it must stay outside the cleared part of
    // the record.
    std::memcpy(&g_device, &cleared, offsetof(sound_device_record, effects));
  }
  return 0;
}

void release_record(sound_buffer_record& r) {
  if (r.lock_outstanding) stop("releasing locked audio buffer", r.object);
  destroy_voice(r.voice);
  release_spatial_workspace(r, "spatial workspace release failed");
  if (r.owned && r.data) decommit(r.data, "audio data release failed");
  ExFreePool(r.object);
  r = sound_buffer_record{};
  // Gives back the device reference that create_sound_buffer took. The device therefore outlives
  // its buffers, and if the title released it earlier, the last buffer's release closes it here.
  // The slot is cleared first so that it is already free by then.
  reference(g_device.object, false);
}

uint32_t direct_sound_create(uint32_t guid, uint32_t out, uint32_t outer) {
  range(out, 4);
  if (guid) stop("unqualified DirectSound device selection/aggregation", guid);
  if (outer) stop("unqualified DirectSound device selection/aggregation", outer);
  // There is a single device. A second create call returns the same interface with one more
  // reference, so each successful call needs its own release.
  if (g_device.object) {
    wr(g_device.object + OBJECT_REFERENCES, rd(g_device.object + OBJECT_REFERENCES) + 1);
  } else {
    const uint32_t object = ExAllocatePoolWithTag(DEVICE_OBJECT_BYTES, POOL_TAG);
    if (!object) return PILOT_AUDIO_OUT_OF_MEMORY;
    // The output is opened before the object is filled in or published, so a failure has only the
    // pool block to free.
    const uint32_t r = pilot_audio_open_device();
    if (r != 0) {
      ExFreePool(object);
      return r;
    }
    std::memset(pilot_guest_ptr(object), 0, DEVICE_OBJECT_BYTES);
    wr(object + OBJECT_METHOD_TABLE, g_profile.device_method_table);
    wr(object + OBJECT_REFERENCES, 1);
    g_device.object = object;
    g_device.reverb = g_device.crosstalk = 0xFFFFFFFFu;
  }
  wr(out, g_device.object + DEVICE_INTERFACE);
  std::fprintf(stderr, "[AUDIO DEVICE] real native output; 48000 Hz stereo PCM\n");
  return 0;
}

// Checks descriptor and format, then builds the record in a local copy. The table slot, the device
// reference and the guest's out pointer are written only after storage has been allocated, so a
// failed call leaves the table unchanged. A descriptor of zero bytes is valid and gives a buffer
// without a voice until data is attached.
uint32_t create_sound_buffer(uint32_t iface, uint32_t desc, uint32_t out, uint32_t outer, uint32_t return_address) {
  device_check(iface);
  if (outer) stop("audio buffer aggregation is unqualified", outer);
  range(desc, DESC_BYTES);
  range(out, 4);
  const uint32_t size = rd(desc + DESC_SIZE), flags = rd(desc + DESC_FLAGS), bytes = rd(desc + DESC_BUFFER_BYTES),
                 fmt = rd(desc + DESC_FORMAT), mix = rd(desc + DESC_MIXBINS), input = rd(desc + DESC_INPUT);
  if (size != DESC_BYTES || (flags & ~BUFFER_FLAGS_SERVED) || input != 0) {
    std::fprintf(stderr,
                 "[AUDIO DESCRIPTOR] size=%u flags=%08x allowed=%08x bytes=%u format=%08x mix=%08x input=%08x\n", size,
                 flags, BUFFER_FLAGS_SERVED, bytes, fmt, mix, input);
    stop("unqualified sound buffer flags/mix bins", flags);
  }
  range(fmt, FORMAT_BYTES);
  const uint8_t* f = pilot_guest_ptr(fmt);
  auto u16 = [&](uint32_t at) { return uint32_t(f[at] | (f[at + 1] << 8)); };
  const uint32_t tag = u16(FORMAT_TAG), channels = u16(FORMAT_CHANNELS), rate = rd(fmt + FORMAT_RATE),
                 average = rd(fmt + FORMAT_AVERAGE), align = u16(FORMAT_ALIGN), bits = u16(FORMAT_BITS),
                 extra = u16(FORMAT_EXTRA);
  if (tag == TAG_ADPCM) range(fmt, FORMAT_ADPCM_BYTES);
  // The derived fields must agree with each other exactly. 16-bit stereo PCM at 44100 needs align
  // 4 and average 176400; stereo ADPCM at 48000 needs align 72 and average 72 * 48000 / 64 =
  // 54000.
  const bool pcm_ok = tag == TAG_PCM && (bits == 8 || bits == 16) && align == channels * bits / 8 &&
                      average == align * rate && extra == 0;
  const bool adpcm_ok =
      tag == TAG_ADPCM && bits == 4 && align == 36 * channels && average == align * rate / 64 && extra == 2;
  if (!(pcm_ok || adpcm_ok) || channels < 1 || channels > 2 || rate < 100 || rate > 200000) {
    std::fprintf(stderr,
                 "[AUDIO FORMAT] return=%08x flags=%08x bytes=%u tag=%x channels=%u rate=%u average=%u align=%u "
                 "bits=%u extra=%u samples=%u\n",
                 return_address, flags, bytes, tag, channels, rate, average, align, bits, extra,
                 extra == 2 ? u16(FORMAT_SAMPLES_PER_BLOCK) : 0);
    stop("unqualified sound buffer format", tag);
  }
  sound_buffer_record* slot = nullptr;
  for (auto& r : g_records)
    if (!r.object) {
      slot = &r;
      break;
    }
  if (!slot) return PILOT_AUDIO_OUT_OF_MEMORY;
  sound_buffer_record r{};
  r.channels = channels;
  r.rate = rate;
  r.bits = bits;
  r.frequency = rate;
  r.tag = tag;
  r.align = align;
  // Keeps the flag bits themselves, so any nonzero value means a 3D source and the
  // mute-at-distance bit stays readable. That bit without the 3D bit is rejected on the next line.
  r.spatial = flags & (BUFFER_FLAG_3D | BUFFER_FLAG_MUTE_AT_DISTANCE);
  if (r.spatial == BUFFER_FLAG_MUTE_AT_DISTANCE) stop("mute-at-distance requires a spatial source", flags);
  if (r.spatial && channels != 1) stop("spatial source requires qualified mono storage", 2);
  if (r.spatial) spatial_defaults(r);
  // The defaults depend on r.spatial, so this must follow its assignment. It also gives
  // set_mixbins a complete bin list to start from.
  default_mixbins(r);
  r.headroom = r.spatial ? 0 : 600;
  if (mix) {
    const uint32_t result = set_mixbins(r, mix);
    if (result) return result;
  }
  const uint32_t object = ExAllocatePoolWithTag(BUFFER_OBJECT_BYTES, POOL_TAG);
  if (!object) return PILOT_AUDIO_OUT_OF_MEMORY;
  std::memset(pilot_guest_ptr(object), 0, BUFFER_OBJECT_BYTES);
  wr(object + OBJECT_METHOD_TABLE, g_profile.buffer_method_table);
  wr(object + OBJECT_REFERENCES, 1);
  r.object = object;
  if (bytes) {
    const uint32_t result = set_buffer_data(r, 0, bytes);
    if (result) {
      release_spatial_workspace(r, "spatial workspace release failed");
      ExFreePool(object);
      return result;
    }
  }
  *slot = r;
  wr(g_device.object + OBJECT_REFERENCES, rd(g_device.object + OBJECT_REFERENCES) + 1);
  wr(out, object + BUFFER_INTERFACE);
  std::fprintf(stderr, "[AUDIO BUFFER] iface=%08x bytes=%u format=%s%u channels=%u rate=%u\n",
               object + BUFFER_INTERFACE, bytes, tag == TAG_PCM ? "PCM" : "XBOX_ADPCM", bits, channels, rate);
  return 0;
}

uint32_t get_caps(uint32_t out) {
  range(out, CAPS_BYTES);
  uint32_t used = 0;
  uint64_t pages = 0, memory = DEVICE_OBJECT_BYTES;
  for (const auto& r : g_records) {
    if (!r.object) continue;
    ++used;
    memory += BUFFER_OBJECT_BYTES;
    // Counts the 4096-byte pages the data touches, including a partly used first page. 4096 bytes
    // that start 2048 into a page give (4096 + 2048 + 4095) / 4096 = 2. Guest-supplied memory
    // counts toward pages too, but only owned data counts as memory.
    if (r.data) pages += (uint64_t(r.bytes) + (r.data % 4096) + 4095) / 4096;
    if (r.owned) memory += r.bytes;
  }
  wr(out + CAPS_FREE_BUFFERS, RECORDS - used);
  wr(out + CAPS_FREE_BUFFERS_3D, 0);
  wr(out + CAPS_FREE_PAGES, pages >= 0x4000 ? 0 : uint32_t(0x4000 - pages));
  wr(out + CAPS_MEMORY, uint32_t(memory));
  return 0;
}

// Hands out direct pointers into the guest data and remembers the region, which unlock_buffer
// later uploads. The region may wrap: with 1000 bytes, offset 900 and length 300, the first part
// is 100 bytes at data + 900 and the second 200 bytes at data. Only one lock can be outstanding
// per buffer.
uint32_t lock_buffer(sound_buffer_record& r, const uint32_t* a) {
  uint32_t offset = a[1], bytes = a[2];
  const uint32_t p1 = a[3], b1 = a[4], p2 = a[5], b2 = a[6], flags = a[7];
  if (r.lock_outstanding || flags >= 4) stop("unqualified nested audio lock/flags", flags);
  range(p1, 4);
  range(b1, 4);
  if ((p2 == 0) != (b2 == 0)) stop("incomplete second audio lock output", p2 ? p2 : b2);
  // Flag 1 replaces the given offset with the voice's write position, converted back to guest
  // bytes for ADPCM. Flag 2 replaces the length with the whole buffer, so both together normally
  // produce a wrapped region.
  if (flags & 1) {
    uint32_t write = 0;
    r.voice->position(nullptr, &write);
    offset = r.tag == TAG_ADPCM ? pcm_to_adpcm(r, write) : write;
  }
  if (flags & 2) bytes = r.bytes;
  // One comparison checks that the offset lies inside the buffer and that the length does not
  // exceed it. For a zero length, bytes - 1 wraps to the largest value, and the call is refused
  // just below.
  const uint32_t high = offset > bytes - 1 ? offset : bytes - 1;
  if (bytes == 0 || high >= r.bytes) return PILOT_AUDIO_INVALID_CALL;
  const uint32_t first = bytes < r.bytes - offset ? bytes : r.bytes - offset;
  if (first < bytes && !p2) stop("wrapping audio lock without second output", offset);
  r.lock_offset = offset;
  r.lock_first = first;
  r.lock_second = bytes - first;
  r.lock_outstanding = 1;
  wr(p1, r.data + offset);
  wr(b1, first);
  if (p2) {
    range(p2, 4);
    range(b2, 4);
    wr(p2, r.lock_second ? r.data : 0);
    wr(b2, r.lock_second);
  }
  return 0;
}

// The guest must return exactly the pointers and sizes it was given, with a null second pointer
// when nothing wrapped. Both parts are then uploaded to the voice. If an upload fails the lock
// stays outstanding, so the same unlock can be repeated.
uint32_t unlock_buffer(sound_buffer_record& r, const uint32_t* a) {
  if (!r.lock_outstanding || a[1] != r.data + r.lock_offset || a[2] != r.lock_first ||
      a[3] != (r.lock_second ? r.data : 0) || a[4] != r.lock_second)
    stop("audio unlock differs from owned lock", a[0]);
  const uint8_t* host = pilot_guest_ptr(r.data);
  uint32_t result = decode_upload(r, r.voice, host, r.lock_offset, r.lock_first);
  if (result == 0) result = decode_upload(r, r.voice, host, 0, r.lock_second);
  if (result == 0) r.lock_outstanding = 0;
  return result;
}

uint32_t buffer_entry(uint32_t index, const uint32_t* a) {
  sound_buffer_record* rp = record_of(a[0]);
  if (!rp) stop("unowned audio buffer", a[0]);
  sound_buffer_record& r = *rp;
  if (index == BUF_RELEASE) return reference(r.object, false);
  if (index == BUF_ADD_REF) return reference(r.object, true);
  if (index == BUF_SET_BUFFER_DATA) return set_buffer_data(r, a[1], a[2]);
  if (index == BUF_SET_MIX_BINS) return set_mixbins(r, a[1]);
  // Release, references, data attachment and mix bins are handled above because they work without
  // storage. Volume, headroom and frequency are also allowed, since the record keeps them until a
  // voice exists; everything below that uses r.voice depends on this check.
  if (!r.voice && index != BUF_SET_VOLUME && index != BUF_SET_HEADROOM && index != BUF_SET_FREQUENCY)
    stop("audio operation requires buffer storage", a[0]);
  switch (index) {
    case BUF_UNLOCK:
      return unlock_buffer(r, a);
    case BUF_SET_VOLUME:
    case BUF_SET_HEADROOM: {
      const int32_t value = int32_t(a[1]);
      if (index == BUF_SET_VOLUME && (value < -10000 || value > 0)) return PILOT_AUDIO_INVALID_CALL;
      if (index == BUF_SET_HEADROOM && a[1] > 10000) return PILOT_AUDIO_INVALID_CALL;
      // apply_gain reads the record, so the new value has to be stored first. The saved copy puts
      // it back if the voice refuses.
      const sound_buffer_record old = r;
      if (index == BUF_SET_VOLUME)
        r.volume = value;
      else
        r.headroom = a[1];
      const uint32_t result = apply_gain(r);
      if (result) {
        r.volume = old.volume;
        r.headroom = old.headroom;
      }
      return result;
    }
    case BUF_PLAY: {
      if (a[1] || a[2] || a[3] >= 4 || r.lock_outstanding) stop("unqualified sound play arguments", a[3]);
      // The entire buffer is uploaded on each play, so data the guest wrote straight to memory
      // without a lock is heard. Flag 2 then rewinds to the start, and flag 1 is passed on as the
      // voice's play argument.
      uint32_t result = decode_upload(r, r.voice, pilot_guest_ptr(r.data), 0, r.bytes);
      if (result == 0 && (a[3] & 2)) result = r.voice->set_position(0);
      if (result == 0) result = r.voice->play(a[3] & 1);
      return result;
    }
    case BUF_STOP:
      return r.voice->stop();
    case BUF_SET_LOOP_REGION: {
      const uint32_t start = a[1], length = a[2];
      // The length is compared with the space left after start, because start + length could wrap
      // around 32 bits. A length of zero means up to the end of the buffer.
      if (start >= r.bytes || length > r.bytes - start) return PILOT_AUDIO_INVALID_CALL;
      uint32_t s = start, e = length ? start + length : r.bytes;
      if (r.tag == TAG_ADPCM) {
        s = adpcm_to_pcm(r, s);
        e = adpcm_to_pcm(r, e);
        // Both ends round down to blocks, so a short region can vanish. In mono, start 40 and
        // length 20 give block 1 for both ends, 128 and 128, and the region is refused.
        if (s >= e) return PILOT_AUDIO_INVALID_CALL;
      }
      return r.voice->set_loop_region(s, e - s);
    }
    case BUF_GET_STATUS:
      range(a[1], 4);
      {
        uint32_t status = 0;
        const uint32_t result = r.voice->status(&status);
        wr(a[1], status);
        return result;
      }
    case BUF_GET_POSITION: {
      uint32_t play = 0, write = 0;
      const uint32_t result = r.voice->position(&play, &write);
      if (r.tag == TAG_ADPCM) {
        play = pcm_to_adpcm(r, play);
        write = pcm_to_adpcm(r, write);
      }
      if (a[1]) {
        range(a[1], 4);
        wr(a[1], play);
      }
      if (a[2]) {
        range(a[2], 4);
        wr(a[2], write);
      }
      return result;
    }
    case BUF_SET_POSITION:
      if (a[1] >= r.bytes) return PILOT_AUDIO_INVALID_CALL;
      return r.voice->set_position(r.tag == TAG_ADPCM ? adpcm_to_pcm(r, a[1]) : a[1]);
    case BUF_LOCK:
      return lock_buffer(r, a);
    case BUF_SET_FREQUENCY: {
      // Zero restores the rate the buffer was created with. The request is validated before
      // anything changes, and the stored frequency only moves once the voice has accepted it.
      const uint32_t hz = a[1] ? a[1] : r.rate;
      if (hz < 100 || hz > 200000) return PILOT_AUDIO_INVALID_CALL;
      if (r.spatial) {
        // A 3D voice's pitch is part of its spatial parameters.
        const uint32_t old = r.frequency;
        r.frequency = hz;
        const uint32_t result = spatial_compute(r, r.voice);
        if (result) r.frequency = old;
        return result;
      }
      if (r.voice) {
        const uint32_t result = r.voice->set_frequency(hz);
        if (result) return result;
      }
      r.frequency = hz;
      return 0;
    }
    default:
      stop("unqualified native audio service", index);
  }
}

// The configuration capture: one JSON line per accepted setting, with the
// buffer's generation (a count of CreateSoundBuffer calls) so that a record
// reused by a later buffer reads as a new object.
struct configuration_capture {
  int fd = -1;
  std::string path;
  uint32_t lines = 0;
  uint64_t generation = 0;
  // The generation currently in each slot. Zero means that no creation has been captured for the
  // slot, which is why the counter is incremented before it is assigned.
  uint64_t generations[RECORDS] = {};
  // Creation flags as read from the descriptor by pilot_audio_dispatch; the buffer record itself
  // keeps only the spatial bits.
  uint32_t flags[RECORDS] = {};
} g_configuration;

constexpr uint32_t CONFIGURATION_LIMIT = 32768;

bool configuration_captured(uint32_t index) {
  switch (index) {
    case DS_CREATE_BUFFER:
    case BUF_RELEASE:
    case BUF_SET_VOLUME:
    case BUF_SET_HEADROOM:
    case BUF_SET_MIX_BINS:
    case BUF_PLAY:
    case BUF_STOP:
    case BUF_SET_LOOP_REGION:
    case BUF_SET_POSITION:
    case BUF_SET_FREQUENCY:
    case BUF_SET_BUFFER_DATA:
      return true;
  }
  return false;
}

void open_configuration(const char* path) {
  struct stat st;
  // An existing pipe or character device is opened as it is. Any other path must not exist yet,
  // because O_EXCL makes the open fail instead of overwriting an earlier capture.
  if (::lstat(path, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)))
    g_configuration.fd = ::open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  else
    g_configuration.fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (g_configuration.fd < 0) stop("audio configuration capture create failed", 0x80070000u + (errno & 0xFFFF));
  std::fprintf(stderr,
               "[AUDIO CONFIGURATION CAPTURE] accepted settings, stable object generations; maximum32768records\n");
}

void capture_configuration(const char* path, uint32_t index, const sound_buffer_record& r, uint32_t slot,
                           uint32_t result, const uint32_t* a, uint32_t argument_bytes) {
  if (slot >= RECORDS || int32_t(result) < 0) stop("invalid audio configuration observation", slot);
  // A changed path starts a new capture with its own line count and generations. Buffers created
  // before the change have no generation in it, so a later setting on one of them stops the run
  // below.
  if (g_configuration.fd >= 0 && g_configuration.path != path) {
    ::close(g_configuration.fd);
    g_configuration = configuration_capture{};
  }
  if (g_configuration.fd < 0) {
    open_configuration(path);
    g_configuration.path = path;
  }
  if (g_configuration.lines >= CONFIGURATION_LIMIT)
    stop("audio configuration capture record limit", g_configuration.lines);
  if (index == DS_CREATE_BUFFER) g_configuration.generations[slot] = ++g_configuration.generation;
  // Capture must be switched on before a buffer is created: a setting on a buffer whose creation
  // was not recorded has no generation to be filed under.
  if (g_configuration.generations[slot] == 0) stop("audio configuration missing object creation", slot);
  char line[4096];
  int n = std::snprintf(
      line, sizeof line,
      "{\"version\":1,\"record\":%u,\"generation\":%llu,\"time_domain\":\"%s\",\"time\":%llu,\"entry\":\"%s\","
      "\"result\":%u,\"base\":%u,\"data\":%u,\"bytes\":%u,\"flags\":%u,\"format\":%u,\"bits\":%u,"
      "\"channels\":%u,\"created_rate\":%u,\"frequency\":%u,\"volume\":%d,\"user_headroom\":%u,\"mix\":[",
      slot, (unsigned long long)g_configuration.generations[slot], "interrupt",
      (unsigned long long)pilot_interrupt_time(), g_profile.entries[index].name, result, r.object, r.data, r.bytes,
      g_configuration.flags[slot], r.tag, r.bits, r.channels, r.rate, r.frequency, r.volume, r.headroom);
  for (uint32_t i = 0; i < r.bin_count; ++i)
    n += std::snprintf(line + n, sizeof line - n, "%s[%u,%d]", i ? "," : "", r.bins[i], r.bin_volume[r.bins[i]]);
  n += std::snprintf(line + n, sizeof line - n, "],\"arguments\":[");
  for (uint32_t i = 0; i < argument_bytes / 4; ++i)
    n += std::snprintf(line + n, sizeof line - n, "%s%u", i ? "," : "", a[i]);
  n += std::snprintf(line + n, sizeof line - n, "]}\n");
  // A write may accept only part of the line or be interrupted by a signal, so the loop goes on
  // from the first unwritten byte until the whole line is out.
  for (int at = 0; at < n;) {
    const ssize_t w = ::write(g_configuration.fd, line + at, size_t(n - at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) stop("audio configuration capture write failed", 0x80070000u + (errno & 0xFFFF));
    at += int(w);
  }
  // Each line is synced so that it survives if the run stops soon after. EINVAL and EROFS are
  // accepted because pipes and character devices do not support syncing.
  if (::fsync(g_configuration.fd) != 0 && errno != EINVAL && errno != EROFS)
    stop("audio configuration capture write failed", 0x80070000u + (errno & 0xFFFF));
  ++g_configuration.lines;
}

uint32_t dispatch(uint32_t index, const uint32_t* a, uint32_t return_address) {
  if (index == DIRECT_SOUND_CREATE) return direct_sound_create(a[0], a[1], a[2]);
  if (index == DS_RELEASE) {
    device_check(a[0]);
    return reference(g_device.object, false);
  }
  const char* name = g_profile.entries[index].name;
  if (std::strcmp(name, "IDirectSound_AddRef") == 0) {
    device_check(a[0]);
    return reference(g_device.object, true);
  }
  if (std::strcmp(name, "IDirectSound_GetCaps") == 0) {
    device_check(a[0]);
    return get_caps(a[1]);
  }
  // This entry receives the object address itself, whereas the interface entries pass an address
  // further into the object, so no interface check or offset applies.
  if (index == OBJECT_ADD_REF) return reference(a[0], true);
  if (index == DS_DOWNLOAD_EFFECTS) {
    device_check(a[0]);
    return download_effects(a[1], a[2], a[3], a[4]);
  }
  uint32_t result = 0;
  // Spatial entries are offered first. Some share the buffer name prefix tested below, and
  // buffer_entry would stop on an index it does not handle.
  if (spatial_entry(name, a, &result)) return result;
  if (index == DS_CREATE_BUFFER) return create_sound_buffer(a[0], a[1], a[2], a[3], return_address);
  if (std::strncmp(name, "IDirectSoundBuffer_", 19) == 0) return buffer_entry(index, a);
  stop(name, g_profile.entries[index].guest_address);
}

}  // namespace
}  // namespace pilot_audio

using namespace pilot_audio;

// Must run before the first dispatched entry. The keys are copied into g_effects_keys, so the
// caller's key structure is not read again after this.
extern "C" void pilot_audio_install(const pilot_audio_profile* profile) {
  g_profile = *profile;
  if (profile->effects_keys) g_effects_keys = *profile->effects_keys;
}

extern "C" const pilot_audio_profile* pilot_audio_installed_profile() { return &g_profile; }

// Entry point for guest calls: reads the arguments from the guest stack, runs the entry under the
// dispatch lock, and returns as the guest callee would. The return address is at esp with the
// arguments above it.
extern "C" void pilot_audio_dispatch(uint32_t index) {
  if (index >= ENTRY_COUNT || !g_profile.entries || index >= g_profile.entry_count) stop("unknown audio entry", index);
  pilot_guest_context& c = pilot_guest_ctx;
  const uint32_t bytes = g_profile.entries[index].argument_bytes;
  // With esp at 0xFFFFFFFC, esp + 4 would wrap to zero and the range check would look at the wrong
  // end of memory, so that value is refused separately.
  if (c.esp == 0xFFFFFFFCu || !pilot_guest_range_fits(c.esp + 4, bytes)) stop("invalid audio guest range", c.esp);
  uint32_t a[8] = {};
  for (uint32_t i = 0; i < bytes / 4 && i < 8; ++i) a[i] = rd(c.esp + 4 + 4 * i);
  const uint32_t return_address = rd(c.esp);
  pilot_session_observe_device(0x200000000ull + index, a, bytes);
  take_dispatch_lock();
  const char* trace = std::getenv("PLOV_PILOT_TRACE");
  // Tracing is on by default; only the exact value "0" turns it off.
  if (!(trace && std::strcmp(trace, "0") == 0)) {
    std::fprintf(stderr, "[AUDIO] %s return=%08x", g_profile.entries[index].name, return_address);
    for (uint32_t i = 0; i < bytes / 4; ++i) std::fprintf(stderr, " %08x", a[i]);
    std::fprintf(stderr, "\n");
  }
  const char* configuration = std::getenv("PLOV_PILOT_AUDIO_CONFIGURATION_CAPTURE");
  const bool capture = configuration && *configuration && configuration_captured(index);
  // A release captures the record as it was before it went.
  sound_buffer_record before{};
  // RECORDS is one past the last slot and stands for no record found.
  uint32_t slot = RECORDS;
  if (capture && index != DS_CREATE_BUFFER)
    if (sound_buffer_record* r = record_of(a[0])) before = *r, slot = uint32_t(r - g_records);
  const uint32_t result = dispatch(index, a, return_address);
  // Statuses with the top bit set are failures and are not captured, so the file holds only
  // settings that took effect.
  if (capture && int32_t(result) >= 0) {
    if (index == DS_CREATE_BUFFER) {
      // The new buffer is found through the interface address that create_sound_buffer just wrote
      // to the guest's out pointer.
      if (sound_buffer_record* r = record_of(rd(a[2]))) {
        slot = uint32_t(r - g_records);
        g_configuration.flags[slot] = rd(a[1] + DESC_FLAGS);
        before = *r;
      }
    } else if (index != BUF_RELEASE && slot < RECORDS) {
      // Other settings are captured as they stand after the call. A release keeps the earlier
      // copy, because its slot may already have been cleared.
      before = g_records[slot];
    }
    capture_configuration(configuration, index, before, slot, result, a, bytes);
  }
  // The lock is held through the capture as well, so another audio entry can neither change the
  // record nor interleave its line.
  pthread_mutex_unlock(&g_device.dispatch_lock);
  c.eax = result;
  // The callee removes the return address and its arguments: an entry with 12 argument bytes
  // raises esp by 16.
  c.esp += 4 + bytes;
}
