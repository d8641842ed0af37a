// The launcher window under a private Xvfb with Mesa's software OpenGL, with
// the fonts and pictures the build puts beside it: the time from start to
// the first presented frame (target under 150 ms), read from the launcher's
// boot-timing trace; the CPU time of a frame of the main window idle and
// while scrolling (target under 4 ms), the whole process's (the
// software renderer's threads as well), and the CPU of a drawn frame in the
// launcher's own thread alone, both read per frame by a copy of the program
// that clocks each frame (frame_clock.cpp).
//
// Start to first frame, load average 40 to 90 on 15 cores (so well above
// an idle machine's figure): 356-880 ms when the font check loaded every
// glyph of every font and the atlas measure loaded each of its glyphs
// hinted, 192-544 ms with the glyphs bounded from their unhinted outlines
// and the Japanese font unhinted; the fonts' share is launcher_font_atlas_bench.
// Once the merged fonts were drawn as large as the main font (an atlas of
// 1024 x 2048), the fonts took about 75 ms of the start on the launcher's
// thread (read and check 7, measure 12, build 48, RGBA 5) and the colour
// emoji font's first try 20 more, all after the window had opened (about 85
// ms), and the atlas was uploaded twice (its first frame's renderer made
// the texture again with its shaders). With the atlas built and the emoji
// font tried on two threads while the window opens, and one upload, the
// start took 144-173 ms against 191-277 ms for the tree before, alternated,
// at load average 1 to 2 (others' processes starting and stopping), and
// 210-236 ms against 327-375 ms at load average 16; the CPU time of five
// starts stayed the same (1.6-1.7 s against 1.55-1.76 s).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "../../tests/support/private_xvfb.h"

namespace {

const std::string kDir = "/tmp/plov-launcher-window-bench";

void start_xvfb() {
  static bool started = false;
  if (started) return;
  started = true;
  static plov_support::private_xvfb server = plov_support::start_private_xvfb("1920x1440x24", /*noreset=*/true);
  if (server.display.empty()) std::abort();
  std::atexit([] { plov_support::stop_private_xvfb(server); });
  setenv("DISPLAY", server.display.c_str(), 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  std::system(("mkdir -p " + kDir + " && cd " + kDir +
               " && head -c 9000 /dev/zero > game.xbe && printf 'plov-launcher 1\\ntitle 4b -\\nidentity %s\\nend\\n' "
               "$(sha256sum game.xbe | cut -c1-64) > launch.cat")
                  .c_str());
}

struct Run {
  double first_swap_ms = 0;
  double thread_frame_ms = 0;  // the frame clock's means
  double process_frame_ms = 0;
};

Run run_launcher(const std::string& env, const char* program = "plov_launcher") {
  const std::string cmd = "cd " + kDir + " && " + env + " KWQ_BOOT_TIMING=1 " + PLOV_BINARY_DIR + "/launcher/" +
                          program + " launch.cat result.txt game.xbe 2>err.txt";
  if (std::system(cmd.c_str()) != 0) std::abort();
  Run r;
  std::ifstream in(kDir + "/err.txt");
  std::string line;
  const std::regex first(R"(total\s+([0-9.]+) ms\s+vyq:first_swap)");
  const std::regex frame(R"(\[FRAME CPU\] frames=[0-9]+ mean_ms=([0-9.]+) process_mean_ms=([0-9.]+))");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, first)) r.first_swap_ms = std::stod(m[1]);
    if (std::regex_search(line, m, frame)) {
      r.thread_frame_ms = std::stod(m[1]);
      r.process_frame_ms = std::stod(m[2]);
    }
  }
  return r;
}

void BM_StartToFirstFrame(benchmark::State& state) {
  start_xvfb();
  for (auto _ : state) {
    const Run r = run_launcher("KWQ_SMOKE_FRAMES=1");
    state.SetIterationTime(r.first_swap_ms / 1000.0);
  }
}
BENCHMARK(BM_StartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The process's CPU per frame over the frames of one run after its first
// five, clocked at each frame's start inside the program. (Taking a short
// run's whole CPU from a long one's, as this did before, left the frames'
// few milliseconds under the runs' start and exit, which vary by more from
// one run to the next on a loaded machine: idle frames came out below zero.)
void frame_cost(benchmark::State& state, const std::string& extra) {
  start_xvfb();
  constexpr int kFrames = 60;  // the scripts end at their 64th command
  for (auto _ : state) {
    const Run r = run_launcher("KWQ_SMOKE_FRAMES=" + std::to_string(kFrames) + extra, "plov_launcher_frame_clock");
    if (r.process_frame_ms <= 0) std::abort();  // no frames clocked
    state.SetIterationTime(r.process_frame_ms / 1000.0);
  }
}

// Idle: nothing changes, so after the first frames the launcher runs its
// interface every frame but renders and presents nothing new.
void BM_FrameIdle(benchmark::State& state) { frame_cost(state, ""); }
BENCHMARK(BM_FrameIdle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Idle with every frame rendered and presented: a running UI script (here
// one long wait) presents each frame, since its steps read the back buffer.
void BM_FrameIdleRedrawn(benchmark::State& state) { frame_cost(state, " KWQ_SCRIPT='wait:1000'"); }
BENCHMARK(BM_FrameIdleRedrawn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Scrolling: the script switches between views every frame, so each frame
// lays out and draws a changed body.
void BM_FrameScrolling(benchmark::State& state) {
  std::string script = " KWQ_SCRIPT='";
  for (int i = 0; i < 64; ++i) script += i % 2 ? "view:dashboard;" : "view:settings;";
  frame_cost(state, script + "'");
}
BENCHMARK(BM_FrameScrolling)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A drawn frame in the launcher's own thread: the script switches views
// every frame, so each frame lays out, renders and presents a changed body;
// the software renderer's threads are not counted.
void BM_DrawnFrameLauncherThread(benchmark::State& state) {
  start_xvfb();
  std::string script = "KWQ_SMOKE_FRAMES=60 KWQ_SCRIPT='";
  for (int i = 0; i < 64; ++i) script += i % 2 ? "view:dashboard;" : "view:settings;";
  for (auto _ : state) {
    const Run r = run_launcher(script + "'", "plov_launcher_frame_clock");
    state.SetIterationTime(r.thread_frame_ms / 1000.0);
  }
}
BENCHMARK(BM_DrawnFrameLauncherThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
