// Linked into a copy of plov_launcher with the linker's --wrap over
// ImGui::NewFrame: the CPU time of the launcher's own thread from one frame
// start to the next (events, interface, rendering calls and the swap; not
// the software renderer's worker threads) is kept per frame, and at exit
//   [FRAME CPU] frames=N mean_ms=M
// gives the mean over the frames after the first five (the fonts are built
// and the pictures uploaded in those).
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" void __real__ZN5ImGui8NewFrameEv();

namespace {

std::vector<double> g_frames;
double g_last = -1;

double thread_cpu_ms() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

void report() {
  double sum = 0;
  int n = 0;
  for (size_t i = 5; i < g_frames.size(); ++i, ++n) sum += g_frames[i];
  std::fprintf(stderr, "[FRAME CPU] frames=%d mean_ms=%.3f\n", n, n ? sum / n : 0.0);
}

}  // namespace

extern "C" void __wrap__ZN5ImGui8NewFrameEv() {
  const double now = thread_cpu_ms();
  if (g_last < 0)
    std::atexit(report);
  else
    g_frames.push_back(now - g_last);
  g_last = now;
  __real__ZN5ImGui8NewFrameEv();
}
