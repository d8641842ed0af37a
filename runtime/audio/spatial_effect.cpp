// The spatial effect. Per frame: the mono sample feeds two one-pole
// low-passes (A for the ears, B for a send); filter A's output enters a
// 128-sample history from which each ear reads its 31 taps at its share of
// the interaural delay, interpolating between samples; the six signals
// (left, right, left, right, B, A) reach the 32 bins through the gains.
// Every smoothed value moves 1 % of the way toward the newest block each
// frame, and the gains applied are the smoothed ones, so that a new block
// glides in instead of stepping.
#include "runtime/audio/spatial_effect.h"

#include <cmath>
#include <cstring>

#include "runtime/audio/audio_internal.h"

namespace pilot_audio {
namespace {

constexpr uint32_t DELAY = 62, COEFF_A = 63, COEFF_B = 64, RATIO = 65, GAINS = 66;
constexpr uint32_t READY = 4;

float history_at(const float* h, uint32_t newest, uint32_t back) {
  return h[(newest + SPATIAL_HISTORY - back % SPATIAL_HISTORY) % SPATIAL_HISTORY];
}

float ear(const float* taps, float delay, const float* h, uint32_t newest) {
  if (delay < 0) delay = 0;
  const uint32_t t = uint32_t(std::floor(delay));
  const float f = delay - float(t);
  float sum = 0;
  for (uint32_t k = 0; k < SPATIAL_TAPS; ++k) {
    const float a = history_at(h, newest, t + k), b = history_at(h, newest, t + k + 1);
    sum += taps[k] * (a + f * (b - a));
  }
  return sum;
}

}  // namespace

spatial_block spatial_identity() {
  spatial_block b{};
  b.v[0] = b.v[SPATIAL_TAPS] = 1.0f;
  b.v[RATIO] = 1.0f;
  return b;
}

bool spatial_block_valid(const spatial_block& b) {
  for (float x : b.v)
    if (!std::isfinite(x)) return false;
  if (std::fabs(b.v[DELAY]) > 42.0f) return false;
  for (uint32_t c : {COEFF_A, COEFF_B})
    if (b.v[c] < 0.0f || b.v[c] >= 1.0f) return false;
  if (b.v[RATIO] < std::ldexp(1.0f, -10) || b.v[RATIO] > MAX_RATIO) return false;
  for (uint32_t i = 0; i < 2 * SPATIAL_TAPS; ++i)
    if (std::fabs(b.v[i]) > 1.0f) return false;
  for (uint32_t i = GAINS; i < SPATIAL_FLOATS; ++i)
    if (std::fabs(b.v[i]) > 16.0f) return false;
  return true;
}

SpatialEffect::SpatialEffect() {
  for (auto& s : slots_) s = spatial_identity();
}

void SpatialEffect::set_parameters(const void* data, uint32_t bytes) {
  if (!data || bytes != sizeof(spatial_block)) pilot_audio_stop("spatial effect parameter shape", PILOT_AUDIO_FAIL);
  spatial_block b;
  std::memcpy(&b, data, sizeof b);
  if (!spatial_block_valid(b)) pilot_audio_stop("spatial effect parameter values", PILOT_AUDIO_FAIL);
  std::lock_guard<std::mutex> hold(parameter_mutex_);
  // The mixer reads either the block it took last or the newest one, which
  // it may take at any moment: the third slot is free.
  const uint32_t taken = current_.load();
  uint32_t slot = 0;
  while (slot == taken || slot == newest_) ++slot;
  slots_[slot] = b;
  newest_ = slot;
  selector_.store(READY | slot);
}

void SpatialEffect::get_parameters(void* data, uint32_t bytes) {
  if (!data || bytes != sizeof(spatial_block)) pilot_audio_stop("spatial effect parameter read shape", PILOT_AUDIO_FAIL);
  std::lock_guard<std::mutex> hold(parameter_mutex_);
  std::memcpy(data, &slots_[newest_], sizeof(spatial_block));
}

void SpatialEffect::reset() {
  std::memset(history_, 0, sizeof history_);
  write_ = 0;
  state_a_ = state_b_ = 0;
  started_ = false;
}

bool SpatialEffect::process(const float* in, float* out, uint32_t frames) {
  const uint32_t s = selector_.load();
  if (s & READY) current_.store(selector_.exchange(s & 3) & 3);
  const spatial_block& target = slots_[current_.load(std::memory_order_relaxed)];
  bool any = false;
  for (uint32_t f = 0; f < frames; ++f) {
    const float sample = in[f];
    if (!std::isfinite(sample)) pilot_audio_stop("nonfinite spatial sample", PILOT_AUDIO_FAIL);
    if (!started_) {
      smooth_ = target;
      started_ = true;
    } else {
      for (uint32_t i = 0; i < SPATIAL_FLOATS; ++i)
        if (i != RATIO) smooth_.v[i] += 0.01f * (target.v[i] - smooth_.v[i]);
    }
    const float a = smooth_.v[COEFF_A], b = smooth_.v[COEFF_B];
    state_a_ = (1 - a) * sample + a * state_a_;
    state_b_ = (1 - b) * sample + b * state_b_;
    history_[write_] = state_a_;
    const float left = ear(smooth_.v, smooth_.v[DELAY], history_, write_);
    const float right = ear(smooth_.v + SPATIAL_TAPS, -smooth_.v[DELAY], history_, write_);
    const float signal[OUTPUTS] = {left, right, left, right, state_b_, state_a_};
    float* o = out + size_t(f) * BINS;
    for (uint32_t bin = 0; bin < BINS; ++bin) {
      float v = 0;
      for (uint32_t k = 0; k < OUTPUTS; ++k) v += smooth_.v[GAINS + bin * OUTPUTS + k] * signal[k];
      o[bin] = v;
      any |= v != 0.0f;
    }
    write_ = (write_ + 1) % SPATIAL_HISTORY;
  }
  return any;
}

}  // namespace pilot_audio
