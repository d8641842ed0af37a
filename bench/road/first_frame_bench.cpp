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
// code, so that every pipeline is compiled in each run, 35-60 ms of one
// thread each; the demo's first frame needs 14, two of them variants made for
// steering values), 15 hardware threads shared with other work; best / median
// of runs of the two programs taken in turns (11 each at a load of 20-23, 9
// at 36-53):
// - before (the record's pipelines compiled on 8 workers once the title made
//   its device, variants made on the title's thread): cold 790 / 825 ms and
//   warm 304 / 399 ms at 20-23; cold 1017 / 1154, warm 546 / 680 at 36-53.
// - now (the device made on a thread of its own from the start, the record's
//   pipelines and variants on one worker each, the swap chain made for the
//   runtime's present mode): cold 785 / 807 ms and warm 288 / 335 ms at
//   20-23; cold 864 / 1113, warm 460 / 563 at 36-53. At a load of 8-11 this
//   bench gave cold 778 (mean 824) and warm 270 (mean 292), and 5 warm runs a
//   script timed the same way 237-251 ms. to_device_ms grew by about 30 ms:
//   SDL's video subsystem now opens before the title starts.
// Where a warm run's 240 ms go (load 11): 11 ms to start-up's first line, 30
// ms SDL's video subsystem (the Vulkan instance waits for it, see
// early_device.h; the loader reads its drivers meanwhile), 6 ms instance and
// devices, 38 ms the device and the record's shaders and workers, the slowest
// of the parallel compiles until about 150 ms, and 90 ms the first present
// (vkQueuePresentKHR: lavapipe executing the first frame and making its
// shader variants, in every run alike). The compile of one pipeline and the
// first present are the driver's, about 150 ms: warm comes below 200 ms only
// if the rest (about 90 ms here: the process, SDL's video, the device and the
// record) shrinks to about 50.
// Cold runs make every pipeline on the title's thread when its draw needs it
// (its state is known only then), 14 of them one after another: 500-600 ms
// of the driver's alone, so cold cannot reach 400 ms on this driver; what is
// left is shader translation (about 80 ms of HLSL compiles) and the same
// start as a warm run.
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
