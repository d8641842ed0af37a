// The output capture: the mix bus's 6 output channels as float32 frames at
// 48000 Hz, with a clock file of mixer times, in one window from the start
// or in up to three scheduled windows ("PLOV_PILOT_AUDIO_CAPTURE",
// "..._SECONDS", "..._WINDOWS"). It never changes what is heard.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/audio/audio_internal.h"

namespace pilot_audio {
namespace {

// The capture runs on one worker thread that start_capture creates and stop_capture joins. For
// each window the worker waits for its start, refuses targets that already exist as ordinary
// files, lends its own sample and clock arrays to the mixer through arm_capture, and waits until
// the window is full, over or stopped. It then takes the arrays back before writing them to files.
// The thread reaches its state through g_capture, which must be set before the thread starts and
// stay valid until the join. Errors end the process through pilot_audio_stop, since no caller is
// waiting for a result.
struct capture_state {
  std::string path;
  std::vector<capture_window> windows;
  uint64_t epoch = 0;
  std::thread worker;
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;
};
capture_state* g_capture = nullptr;

uint64_t now_100ns() {
  return uint64_t(
             std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                 .count()) /
         100;
}

// Whole decimal numbers only; `end` receives the first byte after it.
bool decimal(const char* text, uint32_t* out, const char** end) {
  // The value is at most 0xFFFFFFFF before each step, so the 64-bit product cannot wrap:
  // "4294967296" is refused at its last digit. Signs, spaces and an empty string fail, and on
  // failure neither output is written.
  uint64_t v = 0;
  const char* p = text;
  if (*p < '0' || *p > '9') return false;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + uint32_t(*p++ - '0');
    if (v > 0xFFFFFFFFu) return false;
  }
  *out = uint32_t(v);
  *end = p;
  return true;
}

// Waits until the deadline or until `done` holds: true when the stop event
// came first.
bool wait_until(uint64_t deadline, const std::function<bool()>& done) {
  // The stop flag is tested first, so a stop wins over a full window or a passed deadline. `done`
  // runs with the capture mutex held and must not take it again.
  std::unique_lock<std::mutex> hold(g_capture->mutex);
  for (;;) {
    if (g_capture->stop) return true;
    if (done && done()) return false;
    const uint64_t t = now_100ns();
    if (t >= deadline) return false;
    // Only stop_capture notifies the condition variable, so progress in the mixer has to be
    // polled. Times are in 100 ns units: the cap of 100000 divided by 10 gives 10000 microseconds.
    const uint64_t wait = done ? std::min<uint64_t>(deadline - t, 100000) : deadline - t;  // 10 ms polls for `done`
    g_capture->cv.wait_for(hold, std::chrono::microseconds(wait / 10));
  }
}

// lstat looks at a symbolic link itself, so even a dangling link counts as an existing,
// non-special file and is refused. `special` is written only when the result is true.
bool exists(const std::string& path, bool* special) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  *special = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode);
  return true;
}

bool write_all(int fd, const void* data, size_t bytes) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (bytes) {
    const ssize_t n = ::write(fd, p, bytes);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure too, otherwise the loop could repeat without progress.
    if (n <= 0) return false;
    p += n;
    bytes -= size_t(n);
  }
  return true;
}

// A kept file goes to a fresh temporary name and is then renamed into a
// place that must still be free; a FIFO or device is written through.
bool write_new(const std::string& path, const void* data, size_t bytes) {
  bool special = false;
  if (exists(path, &special)) {
    if (!special) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write_all(fd, data, bytes);
    ::close(fd);
    return ok;
  }
  const std::string temporary = path + ".partial." + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The data is flushed before the rename, so the final name never appears on a file whose write,
  // flush or close reported an error.
  bool ok = write_all(fd, data, bytes) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  // RENAME_NOREPLACE makes the test for a free name and the rename one step. A file created since
  // the exists call above makes this fail instead of being overwritten.
  if (ok) ok = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

// The path of an ingress or timeline file for window `index`: empty when
// its variable is not set.
std::string diagnostic_path(const char* variable, bool windowed, uint32_t index) {
  const char* base = std::getenv(variable);
  if (!base || !*base) return {};
  // The limit applies to the base name, before the window suffix is added.
  if (std::strlen(base) >= 2048) pilot_audio_stop("audio capture path", PILOT_AUDIO_FAIL);
  return windowed ? std::string(base) + ".window" + std::to_string(index) : std::string(base);
}

// A window's ingress records and timeline, each kept in its file.
void write_diagnostics(const std::string& ingress_path, const std::string& timeline_path, uint32_t index) {
  std::vector<uint8_t> area;
  std::vector<timeline_record> timeline;
  uint32_t ingress_overflow = 0, timeline_overflow = 0;
  // Disarming moves the records out under the audio lock, so the slow file writes below run
  // without holding it.
  diagnostics_disarm(&area, &ingress_overflow, &timeline, &timeline_overflow);
  if (!ingress_path.empty()) {
    if (!write_new(ingress_path, area.data(), area.size()))
      pilot_audio_stop("audio source capture write", PILOT_AUDIO_FAIL);
    std::fprintf(stderr, "[AUDIO INGRESS] bytes=%u overflow=%u window=%u\n", uint32_t(area.size()), ingress_overflow,
                 index);
  }
  if (!timeline_path.empty()) {
    std::string text =
        "time,buffer,operation,offset,bytes,play,write,samples,baseline,queued,playing,capacity,rate,thread,cpu\n";
    char line[512];
    for (const timeline_record& r : timeline) {
      // The thread column keeps only the low 32 bits of the thread id, while the "[AUDIO STREAM]"
      // line prints it whole; compare the low halves when matching the two.
      std::snprintf(line, sizeof line, "%llu,%llu,%s,%u,%u,%u,%u,%llu,%llu,%u,%u,%u,%u,%u,%llu\n",
                    (unsigned long long)r.time, (unsigned long long)r.buffer, r.operation, r.offset, r.bytes, r.play,
                    r.write, (unsigned long long)r.samples, (unsigned long long)r.baseline, r.queued, r.playing,
                    r.capacity, r.rate, uint32_t(r.thread), (unsigned long long)r.cpu);
      text += line;
    }
    if (!write_new(timeline_path, text.data(), text.size())) pilot_audio_stop("audio timeline write", PILOT_AUDIO_FAIL);
    std::fprintf(stderr, "[AUDIO TIMELINE] records=%u overflow=%u window=%u\n", uint32_t(timeline.size()),
                 timeline_overflow, index);
  }
}

// Window times count from the epoch taken in start_capture, not from the end of the previous
// window. With "5:10,15:20" the second window begins 15 s after the epoch, just as the first one
// ends, so saving the first must fit into the one second of lateness allowed here.
void worker() {
  capture_state& c = *g_capture;
  for (uint32_t index = 0; index < c.windows.size(); ++index) {
    const capture_window w = c.windows[index];
    const uint64_t begin = c.epoch + uint64_t(w.start) * 10000000ull;
    const uint64_t end = begin + uint64_t(w.length) * 10000000ull;
    if (now_100ns() > begin + 10000000ull) pilot_audio_stop("audio capture missed next window", index);
    // A stop before the window begins leaves no file for it.
    if (wait_until(begin, nullptr)) return;
    char name[2100];
    const char* scheduled = std::getenv("PLOV_PILOT_AUDIO_CAPTURE_WINDOWS");
    if (scheduled && *scheduled)
      std::snprintf(name, sizeof name, "%s.window%u", c.path.c_str(), index);
    else
      std::snprintf(name, sizeof name, "%s", c.path.c_str());
    const std::string path = name, clock_path = path + ".clock.csv";
    const bool windowed = scheduled && *scheduled;
    const std::string ingress_path = diagnostic_path("PLOV_PILOT_AUDIO_INGRESS", windowed, index);
    const std::string timeline_path = diagnostic_path("PLOV_PILOT_AUDIO_TIMELINE", windowed, index);
    bool special = false;
    // These checks find a taken name before the recording is made rather than after it; write_new
    // checks again when it saves.
    if (exists(path, &special) && !special) pilot_audio_stop("audio capture create", PILOT_AUDIO_FAIL);
    if (!ingress_path.empty() && exists(ingress_path, &special) && !special)
      pilot_audio_stop("audio source capture create", PILOT_AUDIO_FAIL);
    if (!timeline_path.empty() && exists(timeline_path, &special) && !special)
      pilot_audio_stop("audio timeline create", PILOT_AUDIO_FAIL);
    // The clock name is 10 characters longer than the capture name, so a path that passed the
    // check in start_capture can still be refused here.
    if (clock_path.size() >= 2048) pilot_audio_stop("audio capture clock path", PILOT_AUDIO_FAIL);
    if (exists(clock_path, &special) && !special) pilot_audio_stop("audio capture clock create", PILOT_AUDIO_FAIL);
    const uint32_t frames = w.length * RATE;
    std::vector<float> samples;
    std::vector<uint64_t> clock;
    try {
      // A 30 s window takes 1440000 frames, or 8640000 floats (34560000 bytes). The clock gets ten
      // entries per second plus two, here 302 pairs of frame and time.
      samples.assign(size_t(frames) * OUTPUTS, 0.0f);
      clock.assign(size_t(w.length * 10 + 2) * 2, 0);
    } catch (...) {
      pilot_audio_stop("audio capture allocation", PILOT_AUDIO_OUT_OF_MEMORY);
    }
    // Diagnostics are armed before the output tap and disarmed after it, so their records span the
    // whole captured stretch.
    diagnostics_arm(!ingress_path.empty(), !timeline_path.empty());
    if (arm_capture(samples.data(), frames, clock.data(), uint32_t(clock.size() / 2)) != 0)
      pilot_audio_stop("audio capture restart", PILOT_AUDIO_FAIL);
    std::fprintf(stderr,
                 "[AUDIO CAPTURE] armed seconds=%u real GP output tap; clock is mixer processing time, not speaker "
                 "latency window=%u time=%llu\n",
                 w.length, index, (unsigned long long)now_100ns());
    // The wait normally ends when the last frame is in. If the mixer falls short by the end time,
    // the window is still saved, shorter and with complete=0.
    const bool stopped = wait_until(end, [&] { return capture_filled() >= frames; });
    // Both counts must be read before the next call, because arm_capture sets them back to zero.
    const uint32_t filled = capture_filled(), ticks = capture_clock_count();
    // Detaching waits for a mix pass in flight. Only after that may the arrays be read for saving
    // or freed at the end of the loop body, as the mixer held raw pointers to them.
    if (arm_capture(nullptr, 0, nullptr, 0) != 0) pilot_audio_stop("audio capture restart", PILOT_AUDIO_FAIL);
    write_diagnostics(ingress_path, timeline_path, index);
    if (!write_new(path, samples.data(), size_t(filled) * OUTPUTS * sizeof(float)))
      pilot_audio_stop("audio capture write", PILOT_AUDIO_FAIL);
    std::string lines = "frame,time_100ns\n";
    for (uint32_t i = 0; i < ticks; ++i)
      lines += std::to_string(clock[2 * i]) + "," + std::to_string(clock[2 * i + 1]) + "\n";
    if (!write_new(clock_path, lines.data(), lines.size()))
      pilot_audio_stop("audio capture clock header", PILOT_AUDIO_FAIL);
    std::fprintf(stderr,
                 "[AUDIO CAPTURE] complete frames=%u rate=48000 channels=6 format=float32 bytes=%lu window=%u\n",
                 filled, (unsigned long)(size_t(filled) * OUTPUTS * sizeof(float)), index);
    std::fprintf(stderr, "[AUDIO WINDOW] index=%u scheduled_begin=%llu scheduled_end=%llu complete=%u time=%llu\n",
                 index, (unsigned long long)begin, (unsigned long long)end, filled >= frames ? 1u : 0u,
                 (unsigned long long)now_100ns());
    // A stop during the window takes effect only here, after the frames captured so far have been
    // saved.
    if (stopped) return;
  }
}

}  // namespace

// Without a window list the result is one window from 0, 30 s long by default. A list has the form
// start:length in seconds; "0:30,30:10" passes because a window may start exactly where the last
// one ended, while "0:30,29:10" fails. A trailing comma or a fourth window fails as well. After a
// failure `out` may hold the windows read so far.
bool parse_capture_windows(const char* seconds, const char* windows, std::vector<capture_window>* out) {
  out->clear();
  uint32_t length = 30;
  if (seconds && *seconds) {
    const char* end = nullptr;
    if (!decimal(seconds, &length, &end) || *end || length < 1 || length > 300) return false;
  }
  if (!windows || !*windows) {
    out->push_back({0, length});
    return true;
  }
  const char* p = windows;
  uint64_t previous_end = 0;
  while (true) {
    capture_window w{};
    const char* end = nullptr;
    if (!decimal(p, &w.start, &end) || *end != ':') return false;
    if (!decimal(end + 1, &w.length, &end)) return false;
    if (w.length < 1 || w.length > 300 || uint64_t(w.start) + w.length > 1200) return false;
    if (!out->empty() && w.start < previous_end) return false;
    if (out->size() == 3) return false;
    out->push_back(w);
    previous_end = uint64_t(w.start) + w.length;
    if (*end == 0) return true;
    if (*end != ',') return false;
    p = end + 1;
  }
}

void start_capture() {
  const char* path = std::getenv("PLOV_PILOT_AUDIO_CAPTURE");
  if (!path || !*path || g_capture) return;
  if (std::strlen(path) >= 2048) pilot_audio_stop("audio capture path", PILOT_AUDIO_FAIL);
  auto* c = new capture_state();
  c->path = path;
  // This first parse checks the duration variable even when a window list follows; the second
  // parse then clears the default window and fills in the list.
  if (!parse_capture_windows(std::getenv("PLOV_PILOT_AUDIO_CAPTURE_SECONDS"), nullptr, &c->windows))
    pilot_audio_stop("audio capture duration outside 1..300 seconds", PILOT_AUDIO_FAIL);
  const char* windows = std::getenv("PLOV_PILOT_AUDIO_CAPTURE_WINDOWS");
  if (windows && *windows &&
      !parse_capture_windows(std::getenv("PLOV_PILOT_AUDIO_CAPTURE_SECONDS"), windows, &c->windows))
    pilot_audio_stop("audio capture windows outside bounded ordered contract", PILOT_AUDIO_FAIL);
  c->epoch = now_100ns();
  // The worker dereferences g_capture at once, so it is set before the thread is created.
  g_capture = c;
  try {
    c->worker = std::thread(worker);
  } catch (...) {
    pilot_audio_stop("audio capture worker", PILOT_AUDIO_FAIL);
  }
}

// shut_down calls this while the engine still exists: the worker's last arm_capture fails without
// one and would end the process.
void stop_capture() {
  capture_state* c = g_capture;
  if (!c) return;
  {
    std::lock_guard<std::mutex> hold(c->mutex);
    // The flag is set under the mutex so that the worker cannot miss the notification between
    // testing the flag and going to sleep.
    c->stop = true;
  }
  c->cv.notify_all();
  {
    blocking_region region;
    c->worker.join();
  }
  // The worker uses this state until it returns, so it is deleted only after the join. Clearing
  // the pointer lets a later start_capture run again.
  delete c;
  g_capture = nullptr;
}

}  // namespace pilot_audio
