// Exec to first frame: the demo title started as a process, timed from the
// spawn until its first frame is presented (the first entry trace line after
// its first D3DDevice_Swap, which returns once the frame went out), on
// lavapipe under a private Xvfb server unless a display is given.
//
// Cold: every run gets an empty cache folder (XDG_CACHE_HOME), so every
// shader is compiled and every pipeline made. Warm: the runs share a folder
// one untimed run filled. Targets: cold < 400 ms, warm < 200 ms.
// Mesa keeps a shader cache of its own, which would follow XDG_CACHE_HOME;
// it is given one folder for all runs (MESA_SHADER_CACHE_DIR), filled by an
// untimed run first, so that cold and warm differ by our caches only (with
// Mesa's cache empty too, lavapipe's first present alone takes about 1.4 s
// more).
//
// Counters: to_device_ms is the spawn to the title's Direct3D_CreateDevice,
// device_ms the device's creation, draws_ms from there to the first Swap,
// present_ms that Swap, best_ms the fastest run and median_ms the median one.
//
// Measured on lavapipe (Mesa 22.3, whose pipeline cache keeps no compiled
// code, so that every pipeline is compiled in each run), 15 hardware threads
// shared with other work. A pipeline of the fixed-function shaders (a 27.5 KB
// vertex and a 23.5 KB pixel module) takes 45 ms of one thread alone; with
// the pixel shader's steering integers specialised 25 ms; a small one under
// 1 ms: the compile follows the code's size. The demo's first frame needs 13
// (plus one of the present's own).
// How the layer gets there (platform/d3d11):
// - A draw whose pipeline is not made yet no longer compiles it on the
//   title's thread: the compile goes to the cache's workers and the draw's
//   commands, and all that follow, are held (Context::held_) until something
//   needs the command buffer as it is (a submission, a copy or readback the
//   held list cannot carry); then they are recorded in order, waiting for the
//   compiles. Buffer copies, clears and new textures are held too, so the
//   demo's first frame waits twice: at the push-buffer kickoff's flush and at
//   Present, for compiles that ran side by side.
// - A steered state's first pipeline is the variant for its first draw's
//   values (the cheaper compile; before, it was the unspecialised pipeline,
//   and the variants followed in the second frame), and a warm run takes a
//   recorded variant at once; the record's compiles start with them.
// Best / median of 7 runs per program run, the old and new programs taken in
// turns, 3 turns each:
// - before (every new pipeline compiled on the title's thread at its draw):
//   at a load of 9-10 cold 729-766 / 752-775 ms and warm 206-210 / 219-222;
//   at 5.5-6.4 cold 735-757 (means 758-798), warm 204-221 (means 222-230).
// - with the held draws: at a load of 9-10 cold 331-349 / 340-360 ms and
//   warm 180-220 / 184-229; at 5.4-6.4 cold 329-349 (means 350-374), warm 178-191 (means
//   194-204); at 10-13, four more turns: cold 329-358 / 334-392, warm
//   174-269 / 191-307.
// Cold: to_device 50, device 85 (the HLSL compiles of the fixed-function
// shaders, 55 ms more than warm), draws 110-120 (the first of the two waits
// and the pixel shaders' HLSL compiles at their first draws), present 100
// (the second wait and lavapipe's first execution).
// Where a warm run's 185 ms went then (one run traced at a load of 6): 18 ms
// to the title's entry (mostly before main: the program's loading), SDL's
// video subsystem until 42 (the Vulkan instance waits for it, see
// early_device.h), instance 46, device 61, the record read and queued 65;
// the first frame's recorded pipelines (variants now) compile side by side
// from 65 to 110 ms (25 ms each alone, 30-53 ms with 14 at once on this
// machine); the title's draws are held from its first draw until the
// kickoff at 110; its Swap waits 7 ms more for the last compile, and the
// first present takes 70 ms (lavapipe executing the frame and compiling the
// shader variants it makes at draw time; later frames present in 10-17 ms).
// - Then the fixed-function vertex shader's steering integers (flags,
//   texture coordinate sets and generation, texture transforms, the number
//   of lights) became specialization constants too: a variant carries the
//   vertex shader's values and the pixel shader's (the record's second
//   layout; a record of the first is ignored). Alone it gained nothing:
//   draws 27-32 ms instead of 38-40 (a variant with both stages specialised
//   compiles in 17-41 ms with 14 at once, 31-53 without), present 83-93
//   instead of 78-80 (load 7-9, 4 turns: warm 176-184 / 186-204 against
//   171-189 / 183-198). The vertex values split states the pixel values did
//   not (the demo draws a state with native-raster flags 0x23 and 0x33 in
//   its first frame), and a state's second value set took the unspecialised
//   pipeline of both stages (45-64 ms, the costliest compile of all), which
//   the record then compiled ahead in every warm run, beside the frame's
//   variants and into its first present.
// - So a state's first four value sets each get a variant while it has no
//   pipeline of its own (PipelineCache::kFirstVariants): the first frame is
//   13 variants and no unspecialised pipeline.
// Best / median, the programs taken in turns, 3 turns each:
// - at a load of 5-6: cold 325-331 / 328-340 ms before, 305-330 / 312-346
//   now; warm 165-177 / 179-184 before, 158-168 / 169-184 now.
// - at a load of 4 (with the held-back pipelines dropped below, which this
//   bench's records do not hold): cold 321-324 / 325-334 before, 302-306 /
//   306-317 then; warm 167-170 / 172-186 before, 156-170 / 171-176 then.
// - at 13-14 (the same): cold 328-338 / 347-358 before, 318-368 / 325-371
//   then; warm 177-216 / 186-256 before, 170-230 / 177-251 then.
// Tried and dropped: opening SDL's video after the devices are enumerated
// (the other order that keeps the two window-system openings apart), so
// that the device is made while SDL opens: the instance and enumeration are
// then no longer hidden behind SDL's opening, and the title reaches its
// device at 117-138 ms instead of 50 (warm 208-218 / 219-225 against
// 186-227 / 210-318, load 11). SDL's video opening is 14-40 ms by itself,
// mostly libX11 parsing the locale's compose table and the loading of its
// libraries. Also dropped: queueing a state's own recorded pipeline only at
// the first present (or when a draw takes it), so that it cannot take the
// threads the first frame's compiles need: with the first variants, a
// record of whole runs holds few such pipelines, and first frames from it
// came out the same (best / median of 8 in turns at a load of 10: 170 / 179
// ms held back, 165 / 178 not).
// What is left is the floor: about 50 ms of process start, SDL and Vulkan
// before the title reaches its device and 15 more for the device; 25-40 ms
// of compiles (13 variants side by side, each a thread's work); and the
// driver's first execution of the frame, 60-75 ms of vkQueuePresentKHR (the
// held draws are recorded in under 1 ms). 155-175 ms on a quiet machine;
// at a load of 13 and more the other work on the machine stretches the
// compiles and the driver's execution, and the median passes 200.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/lavapipe.h"

namespace fs = std::filesystem;

namespace {

const std::string k_runtime = std::string(PLOV_BINARY_DIR) + "/runtime/startup/plov_native_title";
const std::string k_demo_xbe = std::string(PLOV_BINARY_DIR) + "/titles/demo/demo.xbe";

// The work folder (the demo's EEPROM, content and storage, a HOME and the
// cache folders), and the X server when the bench starts one; both go at exit.
struct setting {
  std::string dir, eeprom, content, storage, display;
  pid_t xvfb = -1;
  setting() {
    char templ[] = "/tmp/plov-first-frame-XXXXXX";
    if (!mkdtemp(templ)) return;
    dir = templ;
    content = dir + "/content";
    storage = dir + "/storage";
    eeprom = dir + "/eeprom.bin";
    fs::create_directories(content);
    for (int p = 1; p <= 5; ++p) fs::create_directories(storage + "/Partition" + std::to_string(p));
    fs::copy_file(k_demo_xbe, content + "/default.xbe");
    std::ofstream e(eeprom, std::ios::binary);
    for (int i = 0; i < 256; ++i) e.put(char((i * 7 + 3) & 0xFF));
    plov_support::use_lavapipe();
    if (const char* d = std::getenv("DISPLAY"); d && *d) {
      display = d;
      return;
    }
    int fds[2];
    if (pipe(fds) != 0) return;
    xvfb = fork();
    if (xvfb == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x960x24", "-nolisten", "tcp", nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (!number.empty()) display = ":" + number;
  }
  ~setting() {
    if (xvfb > 0) {
      kill(xvfb, SIGTERM);
      waitpid(xvfb, nullptr, 0);
    }
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }
};

const setting& work() {
  static setting s;
  return s;
}

struct marks {
  double create = 0, created = 0, swap = 0, frame = 0;
};

// One run of the demo with this cache folder, until its first frame.
bool first_frame(const std::string& cache, marks* m, std::string* log) {
  const setting& s = work();
  if (s.dir.empty() || s.display.empty()) {
    *log = "no work folder or no display";
    return false;
  }
  std::vector<std::string> args = {k_runtime, k_demo_xbe, s.eeprom, s.content, s.storage};
  std::vector<std::string> env = {"HOME=" + s.dir,
                                  "PATH=/usr/bin:/bin",
                                  "XDG_CACHE_HOME=" + cache,
                                  "DISPLAY=" + s.display,
                                  "SDL_VIDEODRIVER=x11",
                                  "SDL_AUDIODRIVER=dummy",
                                  "MESA_SHADER_CACHE_DIR=" + s.dir + "/driver-cache"};
  if (const char* icd = std::getenv("VK_ICD_FILENAMES")) env.push_back(std::string("VK_ICD_FILENAMES=") + icd);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  for (auto& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  const auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, k_runtime.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return false;
  }
  std::string pending;
  bool swapped = false;
  char buffer[4096];
  ssize_t n;
  while (!m->frame && (n = read(fds[0], buffer, sizeof buffer)) > 0) {
    pending.append(buffer, size_t(n));
    for (size_t eol; !m->frame && (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1)) {
      const std::string line = pending.substr(0, eol);
      log->append(line).push_back('\n');
      if (!m->create && line.find("Direct3D_CreateDevice") != std::string::npos) m->create = seconds();
      if (!m->created && line.find("D3D8: Device created") != std::string::npos) m->created = seconds();
      if (!swapped && line.rfind("[D3D] D3DDevice_Swap", 0) == 0) {
        swapped = true;
        m->swap = seconds();
      } else if (swapped && line.rfind("[D3D] ", 0) == 0) {
        m->frame = seconds();
      }
    }
  }
  kill(pid, SIGKILL);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return m->frame > 0;
}

void report(benchmark::State& state, const std::vector<marks>& runs) {
  double to_device = 0, device = 0, draws = 0, present = 0, best = 0;
  for (const marks& m : runs) {
    to_device += m.create;
    device += m.created - m.create;
    draws += m.swap - m.created;
    present += m.frame - m.swap;
    if (!best || m.frame < best) best = m.frame;
  }
  std::vector<double> frames;
  for (const marks& m : runs) frames.push_back(m.frame);
  std::sort(frames.begin(), frames.end());
  const double k = runs.empty() ? 0 : 1000.0 / double(runs.size());
  state.counters["to_device_ms"] = to_device * k;
  state.counters["device_ms"] = device * k;
  state.counters["draws_ms"] = draws * k;
  state.counters["present_ms"] = present * k;
  state.counters["best_ms"] = best * 1000.0;
  state.counters["median_ms"] = frames.empty() ? 0 : frames[frames.size() / 2] * 1000.0;
}

// One untimed run with no cache folder of ours fills the driver's cache.
bool warm_up_server(std::string* log) {
  static bool done = false, ok = false;
  if (!done) {
    done = true;
    marks m;
    ok = first_frame("/dev/null/no-cache", &m, log);
  }
  return ok;
}

void BM_ExecToFirstFrameColdCache(benchmark::State& state) {
  std::string log;
  if (!warm_up_server(&log)) return state.SkipWithError(("the demo showed no frame:\n" + log).c_str());
  std::vector<marks> runs;
  uint32_t run = 0;
  for (auto _ : state) {
    const std::string cache = work().dir + "/cold-" + std::to_string(run++);
    fs::create_directories(cache);
    marks m;
    log.clear();
    if (!first_frame(cache, &m, &log)) return state.SkipWithError(("the demo showed no frame:\n" + log).c_str());
    state.SetIterationTime(m.frame);
    runs.push_back(m);
    std::error_code ignored;
    fs::remove_all(cache, ignored);
  }
  report(state, runs);
}

void BM_ExecToFirstFrameWarmCache(benchmark::State& state) {
  std::string log;
  if (!warm_up_server(&log)) return state.SkipWithError(("the demo showed no frame:\n" + log).c_str());
  const std::string cache = work().dir + "/warm";
  fs::create_directories(cache);
  marks fill;
  if (!first_frame(cache, &fill, &log)) return state.SkipWithError(("the demo showed no frame:\n" + log).c_str());
  std::vector<marks> runs;
  for (auto _ : state) {
    marks m;
    log.clear();
    if (!first_frame(cache, &m, &log)) return state.SkipWithError(("the demo showed no frame:\n" + log).c_str());
    state.SetIterationTime(m.frame);
    runs.push_back(m);
  }
  report(state, runs);
}

BENCHMARK(BM_ExecToFirstFrameColdCache)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_ExecToFirstFrameWarmCache)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace

BENCHMARK_MAIN();
