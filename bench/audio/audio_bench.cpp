// Audio costs as shares of real time: the DSP effects graph on one 32-frame
// block, and the whole mixer (64 playing voices, the mix bus and the effects
// graph) under SDL's disk driver. Targets: the block alone under 5 % of real
// time, the mixer under 10 % of one core.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "runtime/audio/audio_internal.h"
#include "runtime/audio/dsp_bridge.h"
#include "tests/audio/dsp_image.h"

using namespace pilot_audio;

namespace {

constexpr double BLOCK_SECONDS = 32.0 / 48000.0;

struct effects_graph {
  effects_graph() {
    const char* message = nullptr;
    const std::vector<uint8_t> bytes = dsp_image::build(dsp_image::copy_with_gain(0x400000));
    image = pilot_dsp_load_image(bytes.data(), uint32_t(bytes.size()), &dsp_image::KEYS, &message);
    storage.resize(pilot_dsp_image_size(image));
    instance = pilot_dsp_instance_direct(image, storage.data(), 0x00800000);
  }
  ~effects_graph() {
    pilot_dsp_destroy_instance(instance);
    pilot_dsp_free_image(image);
  }
  pilot_dsp_image* image;
  std::vector<uint8_t> storage;
  pilot_dsp_instance* instance;
};

void BM_DspEffectsBlock(benchmark::State& state) {
  effects_graph g;
  std::vector<uint32_t> in(1024), out(192);
  for (size_t i = 0; i < in.size(); ++i) in[i] = uint32_t(i * 7919) & 0xFFFFFF;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    pilot_dsp_run_block(g.instance, in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["real_time_share"] = seconds / (double(state.iterations()) * BLOCK_SECONDS);
}
BENCHMARK(BM_DspEffectsBlock);

double process_cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Everything the process spends while 64 voices play for each 100 ms of
// real time: FAudio's mixer, the mix bus with the graph, the feeder and
// SDL's disk writer. The counter is CPU seconds per real second.
void BM_MixerWith64VoicesAndEffects(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  if (pilot_audio_open_device() != 0) {
    state.SkipWithError("no audio engine");
    return;
  }
  effects_graph g;
  const dsp_runner runner{g.instance, [](void* d, const uint32_t* in, uint32_t* out) {
                            pilot_dsp_run_block(static_cast<pilot_dsp_instance*>(d), in, out);
                          }};
  install_dsp(&runner);
  std::vector<Buffer*> voices(size_t(state.range(0)), nullptr);
  std::vector<int16_t> pcm(9600);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(8000 * std::sin(2 * M_PI * 440 * i / 48000.0));
  for (uint32_t v = 0; v < voices.size(); ++v) {
    create_voice(uint32_t(pcm.size() * 2), 1, 44100 + 100 * v, 16, &voices[v], false);
    const uint32_t bin = v % 6;
    const int32_t volume = -1200;
    set_output_matrix(voices[v], 1, &bin, &volume);
    voices[v]->write(0, pcm.data(), uint32_t(pcm.size() * 2));
    voices[v]->play(true);
  }
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double c0 = process_cpu_seconds();
    const auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cpu += process_cpu_seconds() - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  }
  state.counters["cpu_share_of_real_time"] = cpu / wall;
  for (Buffer* b : voices) destroy_voice(b);
  pilot_audio_close_device();
}
BENCHMARK(BM_MixerWith64VoicesAndEffects)->Arg(0)->Arg(64)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
