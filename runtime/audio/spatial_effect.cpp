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
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "runtime/audio/audio_internal.h"

namespace pilot_audio {
namespace {

// The gains run from 66 to 257, so 32 bins of 6 outputs fill the block to its last float.
constexpr uint32_t DELAY = 62, COEFF_A = 63, COEFF_B = 64, RATIO = 65, GAINS = 66;
// Sits above the two slot bits, so one atomic word carries both: slot 2, freshly published, is 4 |
// 2 = 6.
constexpr uint32_t READY = 4;

// Steps backwards round the ring. The length is added before subtracting because the indices are
// unsigned: newest 3 and back 10 give (3 + 128 - 10) % 128 = 121.
float history_at(const float* h, uint32_t newest, uint32_t back) {
  return h[(newest + SPATIAL_HISTORY - back % SPATIAL_HISTORY) % SPATIAL_HISTORY];
}

float ear(const float* taps, float delay, const float* h, uint32_t newest) {
  // The two ears are called with opposite signs, so the clamp leaves one of them undelayed. A
  // delay of -5 means left 0, right 5.
  if (delay < 0) delay = 0;
  const uint32_t t = uint32_t(std::floor(delay));
  const float f = delay - float(t);
  float sum = 0;
  for (uint32_t k = 0; k < SPATIAL_TAPS; ++k) {
    // The furthest read is 42 + 30 + 1 = 73 samples back for the largest accepted delay; a longer
    // delay or more taps must still fit in the 128-sample ring.
    const float a = history_at(h, newest, t + k), b = history_at(h, newest, t + k + 1);
    // A delay of 2.25 gives t = 2 and f = 0.25, so tap 0 sees three quarters of the sample 2 back
    // and one quarter of the one 3 back.
    sum += taps[k] * (a + f * (b - a));
  }
  return sum;
}

}  // namespace

// The filters and ears pass sound unchanged here, but the gains are zero, so a voice is silent
// until it receives a block.
spatial_block spatial_identity() {
  spatial_block b{};
  b.v[0] = b.v[SPATIAL_TAPS] = 1.0f;
  b.v[RATIO] = 1.0f;
  return b;
}

bool spatial_block_valid(const spatial_block& b) {
  // This comes first because a NaN compares false and would slip through the range tests below.
  for (float x : b.v)
    if (!std::isfinite(x)) return false;
  if (std::fabs(b.v[DELAY]) > 42.0f) return false;
  // The upper bound is excluded because a coefficient of 1 would give the new sample no weight and
  // freeze the filter at its old state.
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
  // The mixer may read a slot before any block has been set, so all of them start out valid.
  for (auto& s : slots_) s = spatial_identity();
}

void SpatialEffect::set_parameters(const void* data, uint32_t bytes) {
  if (!data || bytes != sizeof(spatial_block)) pilot_audio_stop("spatial effect parameter shape", PILOT_AUDIO_FAIL);
  // Checks and publishes a private copy, so a caller changing its memory meanwhile cannot alter
  // the values that were checked.
  spatial_block b;
  std::memcpy(&b, data, sizeof b);
  if (!spatial_block_valid(b)) pilot_audio_stop("spatial effect parameter values", PILOT_AUDIO_FAIL);
  std::lock_guard<std::mutex> hold(parameter_mutex_);
  // The mixer reads either the block it took last or the newest one, which
  // it may take at any moment: the third slot is free.
  const uint32_t taken = current_.load();
  // At most two of the three slots are excluded, so the search ends by slot 2; with both at 0 it
  // picks slot 1.
  uint32_t slot = 0;
  while (slot == taken || slot == newest_) ++slot;
  slots_[slot] = b;
  newest_ = slot;
  // Comes after the slot is filled, because the mixer may read the block as soon as it sees READY.
  selector_.store(READY | slot);
}

// Returns the block set last, not the smoothed values in use, or the identity if none was set.
void SpatialEffect::get_parameters(void* data, uint32_t bytes) {
  if (!data || bytes != sizeof(spatial_block))
    pilot_audio_stop("spatial effect parameter read shape", PILOT_AUDIO_FAIL);
  std::lock_guard<std::mutex> hold(parameter_mutex_);
  std::memcpy(data, &slots_[newest_], sizeof(spatial_block));
}

// Keeps the parameters, but the next frame jumps straight to them. It takes no lock, so it must
// not overlap process().
void SpatialEffect::reset() {
  std::memset(history_, 0, sizeof history_);
  write_ = 0;
  state_a_ = state_b_ = 0;
  started_ = false;
}

bool SpatialEffect::process(const float* in, float* out, uint32_t frames) {
  const uint32_t s = selector_.load();
  // Clears READY and takes the slot in one step. A block published since the load is the one the
  // exchange returns. The mixer does not wait on the parameter mutex.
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
      // A gain going from 0 to 1 is at 0.01 after one frame and about 0.63 after 100, roughly 2
      // ms. The ratio is left out; nothing in this method uses it.
      for (uint32_t i = 0; i < SPATIAL_FLOATS; ++i)
        if (i != RATIO) smooth_.v[i] += 0.01f * (target.v[i] - smooth_.v[i]);
    }
    const float a = smooth_.v[COEFF_A], b = smooth_.v[COEFF_B];
    // The two weights add up to 1, so a constant input settles at its own level; a coefficient of
    // 0 passes the sample through.
    state_a_ = (1 - a) * sample + a * state_a_;
    state_b_ = (1 - b) * sample + b * state_b_;
    // Stored before the ears read, so that a delay of 0 includes the current frame.
    history_[write_] = state_a_;
    const float left = ear(smooth_.v, smooth_.v[DELAY], history_, write_);
    const float right = ear(smooth_.v + SPATIAL_TAPS, -smooth_.v[DELAY], history_, write_);
    // The order must match the gain layout. Listing the ears twice gives a bin two separate gains
    // for them.
    const float signal[OUTPUTS] = {left, right, left, right, state_b_, state_a_};
    float* o = out + size_t(f) * BINS;
    for (uint32_t bin = 0; bin < BINS; ++bin) {
      float v = 0;
      // Bin 2's gain for filter A, output 5, is at 66 + 2 * 6 + 5 = 83.
      for (uint32_t k = 0; k < OUTPUTS; ++k) v += smooth_.v[GAINS + bin * OUTPUTS + k] * signal[k];
      o[bin] = v;
      any |= v != 0.0f;
    }
    write_ = (write_ + 1) % SPATIAL_HISTORY;
  }
  return any;
}

}  // namespace pilot_audio

// FAudio's view of the spatial effect: one mono float input at 48000 Hz,
// one 32-channel output (the mix bins), parameters of exactly 1032 bytes.
namespace pilot_audio {
namespace {

constexpr uint32_t XAPO_UNSUPPORTED_FORMAT = 0x88970001u;
constexpr FAudioGUID SPATIAL_CLASS = {0xBDC57524, 0x24E2, 0x4597, {0xA3, 0x35, 0xD4, 0x62, 0x20, 0x48, 0x29, 0x41}};

// The table must stay the first member: FAudio holds its address, and self() turns that same
// address back into the bridge.
struct spatial_bridge {
  FAPO table;
  std::atomic<int32_t> references;
  SpatialEffect effect;
  uint32_t max_frames = 0;
  bool locked = false;
};
spatial_bridge* self(void* fapo) { return static_cast<spatial_bridge*>(fapo); }

bool float_format(const FAudioWaveFormatEx* f, uint32_t channels) {
  if (!f || f->nSamplesPerSec != RATE || f->nChannels != channels || f->wBitsPerSample != 32) return false;
  if (f->nBlockAlign != channels * 4 || f->nAvgBytesPerSec != channels * 4 * RATE) return false;
  if (f->wFormatTag == FAUDIO_FORMAT_IEEE_FLOAT) return true;
  // The extensible fields lie past the basic header, so cbSize must promise their 22 bytes before
  // they are read.
  if (f->wFormatTag != FAUDIO_FORMAT_EXTENSIBLE || f->cbSize < 22) return false;
  const auto* e = reinterpret_cast<const FAudioWaveFormatExtensible*>(f);
  return e->Samples.wValidBitsPerSample == 32 && e->SubFormat.Data1 == 3;
}

int32_t FAPOCALL sp_add_ref(void* fapo) { return ++self(fapo)->references; }
int32_t FAPOCALL sp_release(void* fapo) {
  // The count is kept in a local because the bridge may be gone by the return.
  const int32_t n = --self(fapo)->references;
  if (n == 0) delete self(fapo);
  return n;
}
uint32_t FAPOCALL sp_registration(void*, FAPORegistrationProperties** out) {
  return fapo_registration(SPATIAL_CLASS, "Xbox spatial voice", "plov 3D voice", out);
}
uint32_t FAPOCALL sp_input_supported(void*, const FAudioWaveFormatEx*, const FAudioWaveFormatEx* requested,
                                     FAudioWaveFormatEx**) {
  return float_format(requested, 1) ? 0 : XAPO_UNSUPPORTED_FORMAT;
}
uint32_t FAPOCALL sp_output_supported(void*, const FAudioWaveFormatEx*, const FAudioWaveFormatEx* requested,
                                      FAudioWaveFormatEx**) {
  return float_format(requested, BINS) ? 0 : XAPO_UNSUPPORTED_FORMAT;
}
uint32_t FAPOCALL sp_initialize(void*, const void*, uint32_t size) {
  return size == 0 ? 0 : PILOT_AUDIO_INVALID_PARAMETER;
}
void FAPOCALL sp_reset(void* fapo) { self(fapo)->effect.reset(); }
uint32_t FAPOCALL sp_lock(void* fapo, uint32_t in_count, const FAPOLockForProcessBufferParameters* in,
                          uint32_t out_count, const FAPOLockForProcessBufferParameters* out) {
  // Both sides must agree on the frame limit, since processing writes one output frame per input
  // frame. A refusal changes nothing.
  if (in_count != 1 || out_count != 1 || !in || !out || !float_format(in->pFormat, 1) ||
      !float_format(out->pFormat, BINS) || in->MaxFrameCount == 0 || in->MaxFrameCount != out->MaxFrameCount)
    return PILOT_AUDIO_INVALID_PARAMETER;
  self(fapo)->max_frames = in->MaxFrameCount;
  self(fapo)->effect.reset();
  self(fapo)->locked = true;
  return 0;
}
void FAPOCALL sp_unlock(void* fapo) { self(fapo)->locked = false; }
void FAPOCALL sp_process(void* fapo, uint32_t in_count, const FAPOProcessBufferParameters* in, uint32_t out_count,
                         FAPOProcessBufferParameters* out, int32_t) {
  spatial_bridge* b = self(fapo);
  if (!b->locked || in_count != 1 || out_count != 1 || !in || !out || in->ValidFrameCount > b->max_frames)
    pilot_audio_stop("spatial processing shape", PILOT_AUDIO_FAIL);
  std::vector<float> silence;
  const float* samples = static_cast<const float*>(in->pBuffer);
  if (in->BufferFlags == FAPO_BUFFER_SILENT) {
    // A silent buffer's contents are not read. Zeros still go through the effect so that the
    // filters and the delayed history can ring out.
    silence.assign(in->ValidFrameCount, 0.0f);
    samples = silence.data();
  }
  const bool any = b->effect.process(samples, static_cast<float*>(out->pBuffer), in->ValidFrameCount);
  out->ValidFrameCount = in->ValidFrameCount;
  out->BufferFlags = any ? FAPO_BUFFER_VALID : FAPO_BUFFER_SILENT;
}
// Serves both frame-count entries of the table, as input and output lengths are equal.
uint32_t FAPOCALL sp_frames(void*, uint32_t count) { return count; }
void FAPOCALL sp_set_parameters(void* fapo, const void* data, uint32_t bytes) {
  self(fapo)->effect.set_parameters(data, bytes);
}
void FAPOCALL sp_get_parameters(void* fapo, void* data, uint32_t bytes) {
  self(fapo)->effect.get_parameters(data, bytes);
}

}  // namespace

FAPO* make_spatial_bridge() {
  auto* b = new (std::nothrow) spatial_bridge();
  if (!b) return nullptr;
  // Filled by position, so the order must follow FAPO's own members.
  b->table = {sp_add_ref,    sp_release, sp_registration,   sp_input_supported, sp_output_supported,
              sp_initialize, sp_reset,   sp_lock,           sp_unlock,          sp_process,
              sp_frames,     sp_frames,  sp_set_parameters, sp_get_parameters};
  b->references = 1;
  return &b->table;
}

}  // namespace pilot_audio
