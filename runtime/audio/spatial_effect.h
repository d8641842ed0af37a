// The spatial effect of a mono 3D voice: two ear filters with an
// interaural delay, two one-pole sends, and the routing of those six
// signals into the 32 mix bins with gains that glide toward each new
// parameter block. Private to runtime/audio and its tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include <FAPO.h>

namespace pilot_audio {

inline constexpr uint32_t SPATIAL_TAPS = 31;
inline constexpr uint32_t SPATIAL_FLOATS = 258;  // 1032 bytes
inline constexpr uint32_t SPATIAL_HISTORY = 128;

// The parameter block: [0..30] left taps, [31..61] right taps, [62] delay in
// samples (positive delays the left ear), [63] coefficient A, [64]
// coefficient B, [65] frequency ratio, [66 + bin x 6 + output] gains.
struct spatial_block {
  float v[SPATIAL_FLOATS];
};
// Left taps [0] and right taps [31] at 1, ratio 1, everything else 0.
spatial_block spatial_identity();
// Finite, |delay| <= 42, coefficients in [0, 1), ratio in [2^-10, 200000/48000],
// |taps| <= 1, |gains| <= 16.
bool spatial_block_valid(const spatial_block& b);

class SpatialEffect {
 public:
  SpatialEffect();
  // Copies a checked block into a free slot and publishes it (guest threads).
  void set_parameters(const void* data, uint32_t bytes);
  void get_parameters(void* data, uint32_t bytes);
  void reset();
  // One mono input frame per frame; 32 bin outputs per frame (FAudio's
  // mixer thread). Returns whether any output was non-zero.
  bool process(const float* in, float* out, uint32_t frames);

 private:
  std::mutex parameter_mutex_;
  spatial_block slots_[3];
  std::atomic<uint32_t> selector_{0};  // bit 2: a new block is ready; bits 0..1 its slot
  std::atomic<uint32_t> current_{0};   // the slot the mixer took last
  uint32_t newest_ = 0;                // the slot published last
  // The smoothed copy of taps, delay, coefficients and gains.
  spatial_block smooth_{};
  bool started_ = false;
  float history_[SPATIAL_HISTORY] = {};
  uint32_t write_ = 0;
  float state_a_ = 0, state_b_ = 0;
};

// A new spatial effect as FAudio's effect object (reference count 1), or
// null when out of memory.
FAPO* make_spatial_bridge();

}  // namespace pilot_audio
