// The in-game library's per-frame work: LCD ghosting and the flash limiter
// on 640x480 and 1920x1080 frames, and the pixel-buffer menu drawn over a
// 640x480 frame. Each runs on every shown frame of a game and must stay a
// small share of a 16.7 ms frame. Targets: under 1 ms per 640x480 frame and
// under 4 ms per 1920x1080 frame; refilling the frames is not timed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "frame_filters.h"
#include "runtime_menu.h"

namespace {

std::vector<uint32_t> frame(int width, int height, uint32_t seed) {
  std::vector<uint32_t> px(size_t(width) * height);
  for (size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | ((uint32_t(i) * 2654435761u + seed) & 0xFFFFFFu);
  return px;
}

void BM_Ghosting(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  // The same work whatever the pixels: the frame is blended in place again and again.
  std::vector<uint32_t> work = frame(w, h, 1);
  RuntimeGhosting* g = runtime_ghosting_create();
  for (auto _ : state) benchmark::DoNotOptimize(runtime_ghosting_apply(g, work.data(), w, h, w * 4));
  runtime_ghosting_destroy(g);
  state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 4);
}
BENCHMARK(BM_Ghosting)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

// Alternating bright and dark frames keep the limiter blending every other frame.
void BM_FlashLimiter(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  std::vector<uint32_t> bright(size_t(w) * h, 0xFFDCDCDCu), dark(size_t(w) * h, 0xFF141414u), work;
  RuntimeFlashLimiter* l = runtime_flash_limiter_create();
  bool odd = false;
  for (auto _ : state) {
    state.PauseTiming();
    work = odd ? bright : dark;
    odd = !odd;
    state.ResumeTiming();
    benchmark::DoNotOptimize(runtime_flash_limiter_process(l, work.data(), w, h, w * 4));
  }
  runtime_flash_limiter_destroy(l);
  state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 4);
}
BENCHMARK(BM_FlashLimiter)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

int get_value(void*, const RuntimeMenuItem*, int32_t* out) {
  *out = 50;
  return 1;
}

void BM_MenuRender(benchmark::State& state) {
  RuntimeMenuStandardConfig config{};
  config.host.get_value = get_value;
  config.item_mask = (1ull << 22) - 1;
  RuntimeMenu* menu = runtime_menu_create_standard(&config);
  runtime_menu_open(menu);
  runtime_menu_select_section(menu, 0);
  std::vector<uint32_t> game = frame(640, 480, 3), work;
  for (auto _ : state) {
    state.PauseTiming();
    work = game;
    state.ResumeTiming();
    runtime_menu_render(menu, work.data(), 640, 480, 640 * 4);
    benchmark::ClobberMemory();
  }
  runtime_menu_destroy(menu);
}
BENCHMARK(BM_MenuRender)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
