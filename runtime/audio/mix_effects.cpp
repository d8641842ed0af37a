// The mix-bus effects processor: FAudio runs it on the 32-channel mix-bin
// submix. It turns the bins into 24-bit words, collects them in blocks of 32
// frames, hands each complete block to the DSP effects graph and returns the
// graph's 6 output channels; without a graph bins 0..5 pass straight to the
// outputs. Each output frame comes from the block completed before, so the
// bus has exactly one block (32 frames) of latency.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "runtime/audio/audio_internal.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/session_hooks.h"

namespace pilot_audio {
namespace {

constexpr uint32_t XAPO_UNSUPPORTED_FORMAT = 0x88970001u;
constexpr FAudioGUID EFFECTS_CLASS = {0x9B9C03BE, 0x8AF8, 0x49F4, {0x94, 0xC1, 0x54, 0xBC, 0x75, 0xDE, 0xC8, 0x42}};
constexpr FAudioGUID IEEE_FLOAT = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

bool float_format(const FAudioWaveFormatEx* f, uint32_t channels) {
  if (!f || f->nSamplesPerSec != RATE || f->nChannels != channels || f->wBitsPerSample != 32) return false;
  if (f->nBlockAlign != channels * 4 || f->nAvgBytesPerSec != channels * 4 * RATE) return false;
  if (f->wFormatTag == FAUDIO_FORMAT_IEEE_FLOAT) return true;
  if (f->wFormatTag != FAUDIO_FORMAT_EXTENSIBLE || f->cbSize < 22) return false;
  const auto* e = reinterpret_cast<const FAudioWaveFormatExtensible*>(f);
  return e->Samples.wValidBitsPerSample == 32 && std::memcmp(&e->SubFormat, &IEEE_FLOAT, sizeof IEEE_FLOAT) == 0;
}

effect_bridge* self(void* fapo) { return static_cast<effect_bridge*>(fapo); }

int32_t FAPOCALL fx_add_ref(void* fapo) { return ++self(fapo)->references; }
int32_t FAPOCALL fx_release(void* fapo) {
  const int32_t n = --self(fapo)->references;
  if (n == 0) delete self(fapo);
  return n;
}
uint32_t FAPOCALL fx_registration(void*, FAPORegistrationProperties** out) {
  return fapo_registration(EFFECTS_CLASS, "Xbox GP effects", "plov mix bus", out);
}
uint32_t FAPOCALL fx_input_supported(void*, const FAudioWaveFormatEx* output, const FAudioWaveFormatEx* requested,
                                     FAudioWaveFormatEx**) {
  return float_format(requested, BINS) ? 0 : XAPO_UNSUPPORTED_FORMAT;
}
uint32_t FAPOCALL fx_output_supported(void*, const FAudioWaveFormatEx* input, const FAudioWaveFormatEx* requested,
                                      FAudioWaveFormatEx**) {
  return float_format(requested, OUTPUTS) ? 0 : XAPO_UNSUPPORTED_FORMAT;
}
uint32_t FAPOCALL fx_initialize(void*, const void*, uint32_t size) {
  return size == 0 ? 0 : PILOT_AUDIO_INVALID_PARAMETER;
}
void FAPOCALL fx_reset(void* fapo) { self(fapo)->effects->reset_block(); }
uint32_t FAPOCALL fx_lock(void* fapo, uint32_t in_count, const FAPOLockForProcessBufferParameters* in,
                          uint32_t out_count, const FAPOLockForProcessBufferParameters* out) {
  if (in_count != 1 || out_count != 1 || !in || !out || !float_format(in->pFormat, BINS) ||
      !float_format(out->pFormat, OUTPUTS) || in->MaxFrameCount == 0 || in->MaxFrameCount != out->MaxFrameCount)
    return PILOT_AUDIO_INVALID_PARAMETER;
  self(fapo)->max_frames = in->MaxFrameCount;
  self(fapo)->effects->reset_block();
  self(fapo)->locked = true;
  return 0;
}
void FAPOCALL fx_unlock(void* fapo) { self(fapo)->locked = false; }
void FAPOCALL fx_process(void* fapo, uint32_t in_count, const FAPOProcessBufferParameters* in, uint32_t out_count,
                         FAPOProcessBufferParameters* out, int32_t) {
  effect_bridge* b = self(fapo);
  if (!b->locked || in_count != 1 || out_count != 1 || !in || !out || in->ValidFrameCount > b->max_frames)
    pilot_audio_stop("XAPO processing shape", PILOT_AUDIO_FAIL);
  bool valid = false;
  b->effects->process(static_cast<const float*>(in->pBuffer), in->BufferFlags == FAPO_BUFFER_SILENT,
                      static_cast<float*>(out->pBuffer), in->ValidFrameCount, &valid);
  out->ValidFrameCount = in->ValidFrameCount;
  out->BufferFlags = valid ? FAPO_BUFFER_VALID : FAPO_BUFFER_SILENT;
}
uint32_t FAPOCALL fx_frames(void*, uint32_t count) { return count; }
void FAPOCALL fx_no_parameters_set(void*, const void*, uint32_t) { std::abort(); }
void FAPOCALL fx_no_parameters_get(void*, void*, uint32_t) { std::abort(); }

// A mixed sample in single precision to a 24-bit word: saturated at the
// ends, truncated toward zero inside.
uint32_t to_word(float sample) {
  if (!std::isfinite(sample)) pilot_audio_stop("nonfinite mixed sample", PILOT_AUDIO_FAIL);
  const double v = double(sample) * 8388608.0;
  if (v > 8388607.0) return 0x7FFFFF;
  if (v < -8388608.0) return 0x800000;
  return uint32_t(int32_t(v)) & 0xFFFFFF;
}

float from_word(uint32_t word) {
  const int32_t v = int32_t(word << 8) >> 8;
  return float(v) * (1.0f / 8388608.0f);
}

constexpr uint32_t TAG_MIXER_INPUT = 16, TAG_MIXER_OUTPUT = 17;
constexpr uint64_t PASS_BIT = 1ull << 63;

// How long a replayed pass waits for its recorded turn while the guest CPU
// lies free and no actor makes a turn. A pass the recording had gets its
// turn once the turns before it are made, however long one actor keeps the
// CPU for them (the recorded pass waited as long: at start-up the dispatcher
// and the title hold it for tens of milliseconds at a time, hundreds on a
// loaded machine), and no actor holds the CPU across a wait for the mixer;
// so the pass waits while the replay makes turns or an actor owns the CPU.
// It gives up silent only when the replay stands still with the CPU free
// this long: the pass is one the recording never had (the device may run
// ahead of a replay at its end), or a thread that gave the CPU up waits for
// this pass to end before it makes the next turn (the engine's stop inside a
// graph swap).
constexpr uint32_t REPLAY_PASS_WAIT_MS = 250;

uint32_t enter_mixer(uint32_t mode) {
  if (mode != PILOT_SESSION_MODE_REPLAY) return pilot_sched_async_admit(PILOT_ACTOR_AUDIO_MIXER);
  uint64_t turns = pilot_core_session_turn_count();
  for (;;) {
    const uint32_t token = pilot_sched_async_admit_bounded(PILOT_ACTOR_AUDIO_MIXER, REPLAY_PASS_WAIT_MS);
    if (token) return token;
    const uint64_t now = pilot_core_session_turn_count();
    if (now == turns && pilot_sched_owner() == PILOT_SCHED_OWNER_FREE) return 0;
    turns = now;
  }
}
void leave_mixer(uint32_t token) { pilot_sched_async_release(token); }

uint64_t fnv1a(const void* data, size_t bytes) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint64_t h = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

}  // namespace

uint32_t fapo_registration(const FAudioGUID& clsid, const char* name, const char* note,
                           FAPORegistrationProperties** out) {
  if (!out) return PILOT_AUDIO_INVALID_POINTER;
  auto* p = static_cast<FAPORegistrationProperties*>(std::calloc(1, sizeof(FAPORegistrationProperties)));
  if (!p) return PILOT_AUDIO_OUT_OF_MEMORY;
  p->clsid = clsid;
  for (uint32_t i = 0; name[i]; ++i) p->FriendlyName[i] = int16_t(name[i]);
  for (uint32_t i = 0; note[i]; ++i) p->CopyrightInfo[i] = int16_t(note[i]);
  p->MajorVersion = 1;
  p->Flags = 0x0E;
  p->MinInputBufferCount = p->MaxInputBufferCount = 1;
  p->MinOutputBufferCount = p->MaxOutputBufferCount = 1;
  *out = p;
  return 0;
}

mixer_ownership g_mixer_ownership{enter_mixer, leave_mixer};

// One complete block through the graph. In a session the bins that carry
// sound are journaled (a replay takes them from the journal instead of the
// mix) and the graph's output is verified by its hash, so that a replay
// hears the recorded DSP outputs or diverges.
void Effects::run_dsp(bool session, uint32_t mode) {
  if (!session) {
    if (dsp.run_block)
      dsp.run_block(dsp.instance, input_, output_);
    else
      std::memcpy(output_, input_, sizeof output_);  // bins 0..5 are the first 192 words
    return;
  }
  uint64_t mask = 0;
  for (uint32_t j = 0; j < BINS; ++j)
    for (uint32_t f = 0; f < BLOCK_FRAMES && !(mask >> j & 1); ++f)
      if (input_[j * BLOCK_FRAMES + f]) mask |= 1ull << j;
  mask = pilot_core_session_observe_u64(TAG_MIXER_INPUT, blocks_, mask);
  if (mask > 0xFFFFFFFFull) pilot_core_session_divergence("invalid DSP mixer bin mask", blocks_);
  if (mode == PILOT_SESSION_MODE_REPLAY) std::memset(input_, 0, sizeof input_);
  for (uint32_t j = 0; j < BINS; ++j) {
    if (!(mask >> j & 1)) continue;
    // The bin's 32 words as 3-byte values, journaled 8 bytes at a time.
    uint8_t bytes[96];
    uint32_t* words = input_ + j * BLOCK_FRAMES;
    for (uint32_t f = 0; f < BLOCK_FRAMES; ++f)
      for (uint32_t b = 0; b < 3; ++b) bytes[3 * f + b] = uint8_t(words[f] >> (8 * b));
    for (uint32_t at = 0; at < 96; at += 8) {
      uint64_t v;
      std::memcpy(&v, bytes + at, 8);
      v = pilot_core_session_observe_u64(TAG_MIXER_INPUT, j + blocks_ * 64, v);
      std::memcpy(bytes + at, &v, 8);
    }
    for (uint32_t f = 0; f < BLOCK_FRAMES; ++f)
      words[f] = uint32_t(bytes[3 * f]) | uint32_t(bytes[3 * f + 1]) << 8 | uint32_t(bytes[3 * f + 2]) << 16;
  }
  dsp.run_block(dsp.instance, input_, output_);
  const uint64_t hash = fnv1a(output_, sizeof output_);
  pilot_core_session_verify(TAG_MIXER_OUTPUT, blocks_, &hash, sizeof hash);
  ++blocks_;
}

effect_bridge* make_effects_bridge(Effects* effects) {
  auto* b = new effect_bridge{};
  b->table = {fx_add_ref,
              fx_release,
              fx_registration,
              fx_input_supported,
              fx_output_supported,
              fx_initialize,
              fx_reset,
              fx_lock,
              fx_unlock,
              fx_process,
              fx_frames,
              fx_frames,
              fx_no_parameters_set,
              fx_no_parameters_get};
  b->references = 1;
  b->effects = effects;
  return b;
}

void Effects::reset_block() {
  position_ = 0;
  std::memset(input_, 0, sizeof input_);
  std::memset(output_, 0, sizeof output_);
}

void Effects::process(const float* in, bool silent, float* out, uint32_t frames, bool* out_valid) {
  const capture_tap* capture = tap;
  bool any = false;
  const uint32_t mode = pilot_core_session_mode();
  const bool session = mode != PILOT_SESSION_MODE_OFF && dsp.run_block && dsp.begin;
  uint32_t actor = PILOT_ACTOR_NONE;
  if (session) {
    actor = pilot_core_session_current_actor();
    pilot_core_session_set_actor(PILOT_ACTOR_AUDIO_MIXER);
    const uint32_t token = g_mixer_ownership.enter(mode);
    if (!token) {
      std::memset(out, 0, size_t(frames) * OUTPUTS * sizeof(float));
      *out_valid = false;
      pilot_core_session_set_actor(actor);
      return;
    }
    const uint32_t shape[2] = {frames, position_};
    pilot_core_session_verify(TAG_MIXER_INPUT, passes_ | PASS_BIT, shape, sizeof shape);
    ++passes_;
    dsp.begin(dsp.instance);
    g_mixer_ownership.leave(token);
  }
  if (capture && capture->clock && tap_filled.load(std::memory_order_relaxed) < capture->frames &&
      tap_filled.load(std::memory_order_relaxed) >= clock_due) {
    const uint32_t n = clock_count.load(std::memory_order_relaxed);
    if (n >= capture->clock_capacity) pilot_audio_stop("audio capture clock capacity", PILOT_AUDIO_FAIL);
    const auto t = std::chrono::steady_clock::now().time_since_epoch();
    capture->clock[2 * n] = tap_filled.load(std::memory_order_relaxed);
    capture->clock[2 * n + 1] = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(t).count()) / 100;
    clock_count.store(n + 1, std::memory_order_release);
    clock_due += 4800;
  }
  for (uint32_t f = 0; f < frames; ++f) {
    float* o = out + size_t(f) * OUTPUTS;
    for (uint32_t k = 0; k < OUTPUTS; ++k) {
      o[k] = from_word(output_[k * BLOCK_FRAMES + position_]);
      any |= o[k] != 0.0f;
    }
    const uint32_t filled = tap_filled.load(std::memory_order_relaxed);
    if (capture && filled < capture->frames) {
      std::memcpy(capture->samples + size_t(filled) * OUTPUTS, o, OUTPUTS * sizeof(float));
      tap_filled.store(filled + 1, std::memory_order_release);
    }
    const float* frame = in + size_t(f) * BINS;
    for (uint32_t j = 0; j < BINS; ++j) input_[j * BLOCK_FRAMES + position_] = silent ? 0 : to_word(frame[j]);
    if (++position_ == BLOCK_FRAMES) {
      position_ = 0;
      run_dsp(session, mode);
    }
  }
  *out_valid = any;
  if (session) {
    const uint64_t digest = dsp.digest(dsp.instance);
    pilot_core_session_verify(TAG_MIXER_OUTPUT, blocks_ | PASS_BIT, &digest, sizeof digest);
    // The publication must happen where the recording had it: a replay
    // waits for the mixer's recorded turn.
    uint32_t token = g_mixer_ownership.enter(mode);
    while (!token && mode == PILOT_SESSION_MODE_REPLAY) {
      std::this_thread::yield();
      token = g_mixer_ownership.enter(mode);
    }
    dsp.publish(dsp.instance);
    g_mixer_ownership.leave(token);
    pilot_core_session_set_actor(actor);
  }
}

}  // namespace pilot_audio
