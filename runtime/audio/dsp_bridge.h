// The DSP effects bridge: the title's scrambled effects image, laid out as
// the memory of an audio DSP core that runs the effects graph once per
// 32-frame block of the mix bus.
//
// Storage layout of an instance (bytes): P words at 0 (4096 words), X words
// at 0x4000 (4096), Y words at 0x8000 (2048), the scratch area at 0xA000,
// and after the scratch area the guest effect descriptor with its copy of
// the state words. The core sees the mix bins in X 0x1400..0x17FF and
// leaves the 6 output channels in X 0x0C00..0x0CBF.
#pragma once

#include <cstdint>

extern "C" {

// The keyed byte transform of the build's effects images. Each build
// profile brings its own values; a profile without them has none, and its
// images are refused.
struct pilot_dsp_unscramble {
  uint64_t seed;  // stepped `steps` times before the first key
  uint32_t steps;
  uint64_t multiplier;  // the running mixer: m = m * multiplier + increment
  uint64_t increment;
};

struct pilot_dsp_image;
struct pilot_dsp_instance;

// Validates and unscrambles an image (guest bytes). Returns null with a
// message naming the failure, or with a null message when the build has no
// unscramble values.
pilot_dsp_image* pilot_dsp_load_image(const uint8_t* bytes, uint32_t size, const pilot_dsp_unscramble* keys,
                                      const char** message);
uint32_t pilot_dsp_image_size(const pilot_dsp_image* image);        // storage bytes an instance needs
uint32_t pilot_dsp_image_state_base(const pilot_dsp_image* image);  // storage offset of the guest descriptor
uint32_t pilot_dsp_image_effect_count(const pilot_dsp_image* image);
void pilot_dsp_free_image(pilot_dsp_image* image);

// The inverse transform over an image whose keys and code are plain: what
// the build's image tooling and the tests use to make images.
void pilot_dsp_scramble_image(uint8_t* bytes, uint32_t size, const pilot_dsp_unscramble* keys);

// An instance over `storage` (host view of the guest storage at
// `storage_address`, pilot_dsp_image_size bytes). Direct: the core works on
// the storage itself.
pilot_dsp_instance* pilot_dsp_instance_direct(const pilot_dsp_image* image, uint8_t* storage, uint32_t storage_address);
// Isolated (a session is active): the core works on a private copy and the
// guest storage follows it only at publications, so that guest threads and
// the mixer meet at recorded points. Each mixer pass brackets its blocks
// with begin (guest changes into the core) and publish (core changes out).
pilot_dsp_instance* pilot_dsp_instance_isolated(const pilot_dsp_image* image, uint8_t* storage,
                                                uint32_t storage_address);
void pilot_dsp_isolated_begin(pilot_dsp_instance* instance);
void pilot_dsp_isolated_publish(pilot_dsp_instance* instance);
// Whether the instance works on a private copy.
int pilot_dsp_isolated(const pilot_dsp_instance* instance);
void pilot_dsp_destroy_instance(pilot_dsp_instance* instance);

// One block: 1024 input words (bin-major) to 192 output words
// (channel-major). Faults stop the run.
void pilot_dsp_run_block(pilot_dsp_instance* instance, const uint32_t* in, uint32_t* out);
uint64_t pilot_dsp_state_digest(pilot_dsp_instance* instance);
uint64_t pilot_dsp_blocks_run(const pilot_dsp_instance* instance);

struct pilot_dsp_effect_write {
  uint32_t offset, bytes;
  const void* source;
};
int pilot_dsp_read_effect_data(pilot_dsp_instance* instance, uint32_t effect, uint32_t offset, void* out,
                               uint32_t bytes);
int pilot_dsp_write_effect_data(pilot_dsp_instance* instance, uint32_t effect, uint32_t count,
                                const pilot_dsp_effect_write* writes);

// Prints "[PILOT DSP STOP] %s: %08x", reports the stop to the session and
// exits with status 2.
[[noreturn]] void pilot_dsp_stop(const char* text, uint32_t value);

}  // extern "C"
