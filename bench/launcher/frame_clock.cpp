// Linked into a copy of plov_launcher with the linker's --wrap over
// ImGui::NewFrame: from one frame start to the next (events, interface,
// rendering calls and the swap) the CPU time of the launcher's own thread
// and that of the whole process (the software renderer's worker threads as
// well) are kept per frame, and at exit
//   [FRAME CPU] frames=N mean_ms=M process_mean_ms=P
// gives the means over the frames after the first five (the fonts are built
// and the pictures uploaded in those). Time spent waiting for events is no
// CPU time and is not counted.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" void __real__ZN5ImGui8NewFrameEv();

namespace {

struct Frame {
  double thread_ms, process_ms;
};
std::vector<Frame> g_frames;
Frame g_last = {-1, -1};

double cpu_ms(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

void report() {
  double thread = 0, process = 0;
  int n = 0;
  for (size_t i = 5; i < g_frames.size(); ++i, ++n) {
    thread += g_frames[i].thread_ms;
    process += g_frames[i].process_ms;
  }
  std::fprintf(stderr, "[FRAME CPU] frames=%d mean_ms=%.3f process_mean_ms=%.3f\n", n, n ? thread / n : 0.0,
               n ? process / n : 0.0);
}

}  // namespace

extern "C" void __wrap__ZN5ImGui8NewFrameEv() {
  const Frame now = {cpu_ms(CLOCK_THREAD_CPUTIME_ID), cpu_ms(CLOCK_PROCESS_CPUTIME_ID)};
  if (g_last.thread_ms < 0)
    std::atexit(report);
  else
    g_frames.push_back({now.thread_ms - g_last.thread_ms, now.process_ms - g_last.process_ms});
  g_last = now;
  __real__ZN5ImGui8NewFrameEv();
}
