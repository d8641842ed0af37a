// The FAudio engine: start-up and shut-down, voice creation, the output
// matrix of 2D voices, the DSP swap, the feeder thread and the capture tap.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "runtime/audio/audio_internal.h"
#include "runtime/audio/spatial_effect.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/session_hooks.h"

namespace pilot_audio {
namespace {

struct engine_state {
  FAudio* engine = nullptr;
  FAudioEngineCallback callbacks{};
  bool callbacks_registered = false;
  FAudioMasteringVoice* mastering = nullptr;
  FAudioSubmixVoice* mix_bins = nullptr;
  // Bins 0..5 of the bus, as a submix of their own: a 2D voice whose bins
  // all lie there mixes into 6 channels instead of 32, and the 6 reach the
  // bus through one identity matrix in the same pass.
  FAudioSubmixVoice* front = nullptr;
  Effects* effects = nullptr;
  std::thread feeder;
  std::mutex feeder_mutex;
  std::condition_variable feeder_cv;
  std::atomic<bool> feeder_signalled{false};
  std::atomic<bool> feeder_stop{false};
  // The pass gate: every mix pass runs between the engine's pass-start and
  // pass-end callbacks, and a pass starts only while the gate is open.
  std::mutex pass_mutex;
  std::condition_variable pass_cv;
  bool pass_running = false;
  bool gate_closed = false;
  Buffer* slots[VOICE_SLOTS] = {};
  uint32_t operation_set = 1;
};
// Never destroyed: a title's run ends with the process while the feeder and
// FAudio's threads may still run, and they keep using it until then.
engine_state& g = *new engine_state();
std::atomic<uint64_t> g_serial{0};

void FAUDIOCALL on_critical_error(FAudioEngineCallback*, uint32_t error) {
  pilot_audio_stop("native audio device failed", error);
}
void FAUDIOCALL on_pass_start(FAudioEngineCallback*) {
  std::unique_lock<std::mutex> hold(g.pass_mutex);
  g.pass_cv.wait(hold, [] { return !g.gate_closed; });
  g.pass_running = true;
}
void FAUDIOCALL on_pass_end(FAudioEngineCallback*) {
  {
    std::lock_guard<std::mutex> hold(g.pass_mutex);
    g.pass_running = false;
  }
  g.pass_cv.notify_all();
}

// Holds the mixer between passes while it lives: construction waits for the
// pass in flight, and the next one waits for the destructor. For changes of
// the voice graph that no pass may see half made (stopping the engine does
// not wait for a running pass).
struct passes_held {
  passes_held() {
    std::unique_lock<std::mutex> hold(g.pass_mutex);
    g.gate_closed = true;
    g.pass_cv.wait(hold, [] { return !g.pass_running; });
  }
  ~passes_held() {
    {
      std::lock_guard<std::mutex> hold(g.pass_mutex);
      g.gate_closed = false;
    }
    g.pass_cv.notify_all();
  }
  passes_held(const passes_held&) = delete;
  passes_held& operator=(const passes_held&) = delete;
};

// The feeder's pause between rounds: until a voice asks for data, at most
// this long.
constexpr uint32_t FEEDER_PERIOD_MS = 20;
// How long a replayed feeder that was told to stop still waits for a turn:
// the recording's feeder may have been waiting for the guest CPU when the
// stop came, and then took one more round once the stopping thread let the
// CPU go.
constexpr uint32_t FEEDER_STOP_GRACE_MS = 1000;

void feeder_thread() {
  pilot_core_session_set_actor(PILOT_ACTOR_AUDIO_FEEDER);
  const bool replay = pilot_core_session_mode() == PILOT_SESSION_MODE_REPLAY;
  for (;;) {
    uint32_t token = 0;
    if (replay) {
      // A replay has the recorded rounds: the feeder waits for its next
      // turn instead of for a voice's signal, which may come at another
      // moment than it did (or not at all), leaving every other actor to wait
      // for the feeder's pause to run out.
      const bool stopping = g.feeder_stop.load();
      token =
          pilot_sched_async_admit_bounded(PILOT_ACTOR_AUDIO_FEEDER, stopping ? FEEDER_STOP_GRACE_MS : FEEDER_PERIOD_MS);
      if (!token && stopping) return;
      if (!token) continue;
    } else {
      {
        std::unique_lock<std::mutex> hold(g.feeder_mutex);
        g.feeder_cv.wait_for(hold, std::chrono::milliseconds(FEEDER_PERIOD_MS),
                             [] { return g.feeder_signalled || g.feeder_stop.load(); });
        g.feeder_signalled = false;
      }
      if (g.feeder_stop.load()) return;
      token = pilot_sched_async_admit(PILOT_ACTOR_AUDIO_FEEDER);
    }
    {
      lock_guard hold;
      for (Buffer* b : g.slots) {
        if (!b || !b->playing()) continue;
        const int32_t r = b->feed();
        if (r < 0) pilot_audio_stop("audio source queue", uint32_t(r));
      }
    }
    pilot_sched_async_release(token);
  }
}

void shut_down() {
  stop_capture();
  if (g.feeder.joinable()) {
    g.feeder_stop = true;
    signal_feeder();
    blocking_region region;
    g.feeder.join();
  }
  for (Buffer* b : g.slots)
    if (b) pilot_audio_stop("closing device with owned voices", PILOT_AUDIO_FAIL);
  if (g.engine) {
    blocking_region region;
    FAudio_StopEngine(g.engine);
    if (g.front) FAudioVoice_DestroyVoice(g.front);
    if (g.mix_bins) FAudioVoice_DestroyVoice(g.mix_bins);
    if (g.mastering) FAudioVoice_DestroyVoice(g.mastering);
  }
  g.front = nullptr;
  g.mix_bins = nullptr;
  g.mastering = nullptr;
  delete g.effects;
  g.effects = nullptr;
  if (g.engine) {
    if (g.callbacks_registered) FAudio_UnregisterForCallbacks(g.engine, &g.callbacks);
    FAudio_Release(g.engine);
  }
  g.callbacks_registered = false;
  g.engine = nullptr;
}

}  // namespace

void signal_feeder() {
  // Voices end their chunks in bursts, one per voice each mixer pass; the
  // first signal of a burst wakes the feeder, the rest find it signalled.
  if (g.feeder_signalled.exchange(true)) return;
  {
    std::lock_guard<std::mutex> hold(g.feeder_mutex);
  }
  g.feeder_cv.notify_one();
}

Effects* mix_effects() { return g.effects; }

void mix_bus_downmix(float out[12]) { FAudioVoice_GetOutputMatrix(g.mix_bins, g.mastering, OUTPUTS, 2, out); }

uint32_t voice_count() {
  lock_guard hold;
  uint32_t n = 0;
  for (Buffer* b : g.slots) n += b != nullptr;
  return n;
}

void for_each_voice(void (*fn)(Buffer*)) {
  for (Buffer* b : g.slots)
    if (b) fn(b);
}

Buffer* voice_at(uint32_t slot) {
  lock_guard hold;
  return slot < VOICE_SLOTS ? g.slots[slot] : nullptr;
}

uint32_t create_voice(uint32_t bytes, uint32_t channels, uint32_t rate, uint32_t bits, Buffer** out, bool spatial) {
  if (!g.engine || !out || bytes == 0 || channels < 1 || channels > 2 || (bits != 8 && bits != 16) || rate < 100 ||
      rate > 200000 || bytes % (channels * bits / 8) != 0 || (spatial && channels != 1))
    return PILOT_AUDIO_INVALID_PARAMETER;
  Buffer* b = new (std::nothrow) Buffer(bytes, channels, rate, bits, spatial);
  if (!b) return PILOT_AUDIO_OUT_OF_MEMORY;
  b->serial = ++g_serial;

  FAudioWaveFormatEx format{};
  format.wFormatTag = FAUDIO_FORMAT_PCM;
  format.nChannels = uint16_t(channels);
  format.nSamplesPerSec = RATE;
  format.wBitsPerSample = uint16_t(bits);
  format.nBlockAlign = uint16_t(channels * bits / 8);
  format.nAvgBytesPerSec = format.nBlockAlign * RATE;
  uint32_t r;
  if (spatial) {
    // A 3D voice plays into its own mono submix, whose spatial effect turns
    // it into the 32 bins; the submix sends them to the mix bus unchanged.
    FAPO* effect = make_spatial_bridge();
    if (!effect) {
      delete b;
      return PILOT_AUDIO_OUT_OF_MEMORY;
    }
    FAudioEffectDescriptor descriptor{effect, 1, BINS};
    FAudioEffectChain chain{1, &descriptor};
    FAudioSendDescriptor to_bus{0, g.mix_bins};
    FAudioVoiceSends bus_sends{1, &to_bus};
    {
      blocking_region region;
      r = FAudio_CreateSubmixVoice(g.engine, &b->spatial_submix, 1, RATE, 0, 0, &bus_sends, &chain);
    }
    effect->Release(effect);
    if (r == 0) {
      std::vector<float> identity(size_t(BINS) * BINS, 0.0f);
      for (uint32_t i = 0; i < BINS; ++i) identity[i * BINS + i] = 1.0f;
      r = FAudioVoice_SetOutputMatrix(b->spatial_submix, g.mix_bins, BINS, BINS, identity.data(), FAUDIO_COMMIT_NOW);
    }
    if (r != 0) {
      if (b->spatial_submix) {
        blocking_region region;
        FAudioVoice_DestroyVoice(b->spatial_submix);
      }
      delete b;
      return r;
    }
  }
  FAudioSendDescriptor send{0, spatial ? b->spatial_submix : g.front};
  FAudioVoiceSends sends{1, &send};
  {
    blocking_region region;
    r = FAudio_CreateSourceVoice(g.engine, &b->voice, &format, 0, MAX_RATIO, &b->bridge.table, &sends, nullptr);
  }
  if (r != 0) {
    if (b->spatial_submix) {
      blocking_region region;
      FAudioVoice_DestroyVoice(b->spatial_submix);
    }
    delete b;
    return r;
  }
  r = FAudioSourceVoice_SetFrequencyRatio(b->voice, float(rate) / RATE, FAUDIO_COMMIT_NOW);
  if (r == 0 && spatial) {
    const float one = 1.0f;
    r = FAudioVoice_SetOutputMatrix(b->voice, b->spatial_submix, 1, 1, &one, FAUDIO_COMMIT_NOW);
  } else if (r == 0) {
    float matrix[2 * OUTPUTS] = {};
    if (channels == 1) {
      matrix[0 * 1] = 1.0f;
      matrix[1 * 1] = 1.0f;
    } else {
      matrix[0 * 2 + 0] = 1.0f;
      matrix[1 * 2 + 1] = 1.0f;
    }
    r = FAudioVoice_SetOutputMatrix(b->voice, g.front, channels, OUTPUTS, matrix, FAUDIO_COMMIT_NOW);
  }
  if (r == 0) {
    lock_guard hold;
    r = PILOT_AUDIO_OUT_OF_MEMORY;
    for (Buffer*& slot : g.slots)
      if (!slot) {
        slot = b;
        r = 0;
        ingress(INGRESS_VOICE, b, 0, nullptr, 0);
        break;
      }
  }
  if (r != 0) {
    blocking_region region;
    FAudioVoice_DestroyVoice(b->voice);
    if (b->spatial_submix) FAudioVoice_DestroyVoice(b->spatial_submix);
    delete b;
    return r;
  }
  *out = b;
  return 0;
}

uint32_t commit_spatial(Buffer* b, const spatial_block& block) {
  if (!b || !b->spatial || !b->spatial_submix || !spatial_block_valid(block)) return PILOT_AUDIO_INVALID_PARAMETER;
  lock_guard hold;
  const uint32_t set = g.operation_set++;
  uint32_t r = FAudioSourceVoice_SetFrequencyRatio(b->voice, block.v[65], set);
  if (r == 0) r = FAudioVoice_SetEffectParameters(b->spatial_submix, 0, &block, sizeof block, set);
  if (r == 0) r = FAudio_CommitOperationSet(g.engine, set);
  if (r == 0) b->current_rate = uint32_t(std::lround(RATE * double(block.v[65])));
  return r;
}

void destroy_voice(Buffer* b) {
  if (!b) return;
  {
    lock_guard hold;
    stream_profile(b, "destroy", 0, 0);
    ingress(INGRESS_DESTROYED, b, 0, nullptr, 0);
    for (Buffer*& slot : g.slots)
      if (slot == b) slot = nullptr;
  }
  {
    blocking_region region;
    if (b->voice) FAudioVoice_DestroyVoice(b->voice);
    if (b->spatial_submix) FAudioVoice_DestroyVoice(b->spatial_submix);
  }
  delete b;
}

uint32_t set_output_matrix(Buffer* b, uint32_t count, const uint32_t* bins, const int32_t* volumes) {
  if (!b || b->spatial || count > 8) return PILOT_AUDIO_INVALID_PARAMETER;
  float matrix[2 * BINS] = {};
  bool front = true;
  for (uint32_t i = 0; i < count; ++i) {
    if (bins[i] >= BINS || volumes[i] < -10000 || volumes[i] > 0) return PILOT_AUDIO_INVALID_PARAMETER;
    matrix[bins[i] * b->channels + i % b->channels] += gain_of(volumes[i]);
    front = front && bins[i] < OUTPUTS;
  }
  lock_guard hold;
  if (front != b->sends_front) {
    // The voice moves between the front submix and the whole bus.
    FAudioSendDescriptor send{0, front ? g.front : g.mix_bins};
    FAudioVoiceSends sends{1, &send};
    blocking_region region;
    const uint32_t r = FAudioVoice_SetOutputVoices(b->voice, &sends);
    if (r != 0) return r;
    b->sends_front = front;
  }
  return FAudioVoice_SetOutputMatrix(b->voice, front ? g.front : g.mix_bins, b->channels, front ? OUTPUTS : BINS,
                                     matrix, FAUDIO_COMMIT_NOW);
}

uint32_t install_dsp(const dsp_runner* runner) {
  if (!g.engine || !g.effects || !runner) return PILOT_AUDIO_INVALID_PARAMETER;
  lock_guard hold;
  blocking_region region;
  FAudio_StopEngine(g.engine);
  const dsp_runner previous = g.effects->dsp;
  {
    // A pass already running when the engine stopped may be in the effect.
    passes_held held;
    g.effects->dsp = *runner;
    g.effects->reset_block();
  }
  const uint32_t r = FAudio_StartEngine(g.engine);
  if (r != 0) g.effects->dsp = previous;
  return r;
}

uint32_t set_effect_data(void* instance, bool (*write)(void* context), void* context) {
  if (!g.engine || !g.effects || !instance || g.effects->dsp.instance != instance) return PILOT_AUDIO_INVALID_PARAMETER;
  lock_guard hold;
  blocking_region region;
  FAudio_StopEngine(g.engine);
  bool written;
  {
    passes_held held;
    written = write(context);
  }
  const uint32_t r = FAudio_StartEngine(g.engine);
  if (r != 0) return r;
  return written ? 0 : PILOT_AUDIO_INVALID_PARAMETER;
}

uint32_t arm_capture(float* destination, uint32_t frames, uint64_t* clock, uint32_t clock_entries) {
  if (!g.engine || !g.effects) return PILOT_AUDIO_INVALID_PARAMETER;
  lock_guard hold;
  blocking_region region;
  FAudio_StopEngine(g.engine);
  {
    // A pass already running when the engine stopped may be writing the tap.
    passes_held held;
    Effects& e = *g.effects;
    e.tap_filled = 0;
    e.clock_due = 0;
    e.clock_count = 0;
    e.tap_slot = {destination, destination ? frames : 0, clock, clock ? clock_entries : 0};
    e.tap = destination ? &e.tap_slot : nullptr;
  }
  return FAudio_StartEngine(g.engine);
}

uint32_t capture_filled() { return g.effects ? g.effects->tap_filled.load() : 0; }
uint32_t capture_clock_count() { return g.effects ? g.effects->clock_count.load() : 0; }

}  // namespace pilot_audio

using namespace pilot_audio;

extern "C" int pilot_audio_device_open() { return g.engine != nullptr; }

extern "C" uint32_t pilot_audio_open_device() {
  if (g.engine) return PILOT_AUDIO_UNEXPECTED;
  uint32_t r = FAudioCreate(&g.engine, 0, FAUDIO_DEFAULT_PROCESSOR);
  if (r != 0) {
    std::fprintf(stderr, "[AUDIO INIT] XAudio2Create=%08x\n", r);
    g.engine = nullptr;
    return r;
  }
  // A new engine's gate starts open and idle: the old engine's last pass
  // may have ended after its callbacks were unregistered.
  g.pass_running = false;
  g.gate_closed = false;
  g.callbacks = {on_critical_error, on_pass_end, on_pass_start};
  r = FAudio_RegisterForCallbacks(g.engine, &g.callbacks);
  if (r != 0) {
    shut_down();
    return r;
  }
  g.callbacks_registered = true;
  {
    blocking_region region;
    r = FAudio_CreateMasteringVoice(g.engine, &g.mastering, 2, RATE, 0, 0, nullptr);
  }
  if (r != 0) {
    std::fprintf(stderr, "[AUDIO INIT] mastering=%08x\n", r);
    g.mastering = nullptr;
    shut_down();
    return r;
  }
  const char* mute = std::getenv("PLOV_PILOT_AUDIO_OUTPUT_MUTE");
  if (mute && std::strcmp(mute, "1") == 0) {
    FAudioVoice_SetVolume(g.mastering, 0.0f, 0);
    std::fprintf(stderr, "[AUDIO OUTPUT] mastering voice muted; source/mixer/DSP remain active\n");
  }
  g.effects = new (std::nothrow) Effects();
  if (!g.effects) {
    shut_down();
    return PILOT_AUDIO_OUT_OF_MEMORY;
  }
  effect_bridge* bridge = make_effects_bridge(g.effects);
  FAudioEffectDescriptor descriptor{&bridge->table, 1, OUTPUTS};
  FAudioEffectChain chain{1, &descriptor};
  {
    blocking_region region;
    r = FAudio_CreateSubmixVoice(g.engine, &g.mix_bins, BINS, RATE, 0, 1, nullptr, &chain);
  }
  bridge->table.Release(bridge);
  if (r != 0) {
    std::fprintf(stderr, "[AUDIO INIT] mix/effects=%08x\n", r);
    g.mix_bins = nullptr;
    shut_down();
    return r;
  }
  {
    // FAudio has no default matrix from 6 channels to 32: the one it gives
    // the new send holds non-finite gains until the identity replaces it, so
    // no pass may mix in between (a zero input times them is NaN on the bus).
    FAudioSendDescriptor to_bus{0, g.mix_bins};
    FAudioVoiceSends bus_sends{1, &to_bus};
    blocking_region region;
    passes_held held;
    r = FAudio_CreateSubmixVoice(g.engine, &g.front, OUTPUTS, RATE, 0, 0, &bus_sends, nullptr);
    if (r == 0) {
      float identity[BINS * OUTPUTS] = {};
      for (uint32_t i = 0; i < OUTPUTS; ++i) identity[i * OUTPUTS + i] = 1.0f;
      r = FAudioVoice_SetOutputMatrix(g.front, g.mix_bins, OUTPUTS, BINS, identity, FAUDIO_COMMIT_NOW);
    }
  }
  if (r != 0) {
    std::fprintf(stderr, "[AUDIO INIT] mix/effects=%08x\n", r);
    shut_down();
    return r;
  }
  g.feeder_stop = false;
  g.feeder_signalled = false;
  try {
    g.feeder = std::thread(feeder_thread);
  } catch (...) {
    shut_down();
    return 0x80070000u;
  }
  start_capture();
  return 0;
}

extern "C" void pilot_audio_close_device() { shut_down(); }
