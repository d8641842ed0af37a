// The stop report: the context lines, the stop capture, the session's final
// turn and close-out, and the host fault handler (see stop_report.h).
#include "runtime/core/stop_report.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/core_memory.h"
#include "runtime/core/fatal_stop.h"
#include "runtime/core/guest_context.h"
#include "runtime/core/host/host_kept_file.h"
#include "runtime/core/runtime_locks.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/session_hooks.h"

void pilot_core_stop_drain();

namespace {

std::atomic<uint32_t> g_capture_once{0};
// Set when the journal's finish has been started by any stop path, so that
// no second path runs it again.
std::atomic<uint32_t> g_finish_started{0};
// Set while this thread runs the stop context report (which the journal also
// calls for the stops of other layers): a stop raised inside it ends the
// process without running the report's session steps again.
thread_local bool t_in_stop_context = false;

void finish_session_once() {
  uint32_t expected = 0;
  if (g_finish_started.compare_exchange_strong(expected, 1)) pilot_core_session_finish();
}

// Writes every readable page of guest [start, end) as a page record, region
// by region as the host reports them.
bool capture_run(int fd, uint64_t start, uint64_t end) {
  const uint64_t base = reinterpret_cast<uint64_t>(pilot_guest_base_runtime);
  uint8_t header[8];
  for (uint64_t page = start; page < end;) {
    pilot_host_region r;
    if (!pilot_host_query_region(base + page, &r) || r.size == 0) {
      page += PILOT_GUEST_PAGE;
      continue;
    }
    const uint64_t region_end = r.base + r.size - base;
    const uint64_t stop = region_end < end ? region_end : end;
    if (pilot_host_region_readable(r)) {
      for (; page < stop; page += PILOT_GUEST_PAGE) {
        const uint32_t address = static_cast<uint32_t>(page), length = PILOT_GUEST_PAGE;
        std::memcpy(header, &address, 4);
        std::memcpy(header + 4, &length, 4);
        if (!host_write_all(fd, header, 8) || !host_write_all(fd, pilot_guest_base_runtime + page, PILOT_GUEST_PAGE))
          return false;
      }
    }
    page = stop > page ? stop : page + PILOT_GUEST_PAGE;
  }
  return true;
}

void write_stop_capture() {
  const char* path = std::getenv("PLOV_PILOT_STOP_CAPTURE");
  if (path == nullptr || *path == 0 || !pilot_guest_reserved()) return;
  uint32_t expected = 0;
  if (!g_capture_once.compare_exchange_strong(expected, 1)) return;
  // Exclusive create, owner-only: the file holds guest memory.
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "[STOP CAPTURE] exclusive create failed\n");
    return;
  }
  const pilot_guest_context& c = pilot_guest_ctx;
  uint8_t header[44];
  const uint32_t words[11] = {0, 1, c.eax, c.ecx, c.edx, c.esp, c.ebx, c.esi, c.edi, c.ebp_frame, c.fs_base};
  std::memcpy(header, words, sizeof words);
  std::memcpy(header, "ZSTP", 4);
  bool ok = host_write_all(fd, header, sizeof header);
  if (ok) {
    ok = capture_run(fd, 0, 0x4000000);
    const uint64_t esp = c.esp;
    const uint64_t s = esp <= 0x10000 ? 0 : ((esp - 0x10000) & ~uint64_t(0xFFF));
    const uint64_t e = esp > 0xFFFF0000u ? PILOT_GUEST_SPACE_BYTES : ((esp + 0x10FFF) & ~uint64_t(0xFFF));
    if (ok) ok = capture_run(fd, s, e);
  }
  if (close(fd) != 0) ok = false;
  std::fprintf(stderr, "[STOP CAPTURE] private readable guest pages; status=%s path=%s\n",
               ok ? "complete" : "incomplete", path);
}

// Fault path coordination: the signal handler cannot finish a journal, so a
// watcher thread (started only with a session) does it, while the faulting
// thread waits a bounded time and then exits on its own.
int g_fault_pipe[2] = {-1, -1};
std::atomic<uint32_t> g_fault_handlers_installed{0};

void* fault_watcher(void*) {
  char byte;
  for (;;) {
    const ssize_t n = read(g_fault_pipe[0], &byte, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return nullptr;
  }
  finish_session_once();
  host_exit_process(PILOT_STOP_EXIT_STATUS);
}

// The fatal stop's report (installed by pilot_stop_report_install).
void report_stop(const char* message, uint32_t, int nested) {
  if (nested || t_in_stop_context) {
    // A stop inside the stop report: no second report, no second capture.
    // Still close the journal if no path started that yet.
    if (pilot_session_active) finish_session_once();
    return;
  }
  write_stop_capture();
  std::fflush(stderr);
  pilot_stop_context(message, 2);
  pilot_core_stop_drain();
}

}  // namespace

void pilot_stop_report_install() { pilot_stop_set_report_hook(report_stop); }

void pilot_stop_context(const char* reason, uint32_t code) {
  pilot_guest_context& c = pilot_guest_ctx;
  std::fprintf(stderr,
               "[NATIVE STOP CONTEXT] reason=%s code=%u host_thread=%u entries=%llu eax=%08x ecx=%08x edx=%08x "
               "ebx=%08x esi=%08x edi=%08x ebp=%08x esp=%08x fs=%08x kernel=%u\n",
               reason, code, static_cast<unsigned>(syscall(SYS_gettid)), static_cast<unsigned long long>(c.entry_count),
               c.eax, c.ecx, c.edx, c.ebx, c.esi, c.edi, c.ebp_frame, c.esp, c.fs_base, c.kernel_ordinal);
  pilot_stop_print_recent("[NATIVE STOP RECENT]");
  std::fflush(stderr);
  pilot_core_stop_drain();
  if (!pilot_session_active || t_in_stop_context) return;
  if (g_finish_started.load()) return;
  t_in_stop_context = true;
  pilot_core_session_verify(15, code, reason, std::strlen(reason));

  // Order the final turn like any other: take the guest CPU unless this
  // thread already owns it. The scheduler lock may already be held by this
  // very thread (a stop raised inside the scheduler); never take it twice,
  // and never wait for it forever.
  bool held_before = pilot_sched_lock_held_by_me();
  bool have_lock = held_before || pilot_sched_lock_enter_timed(5000);
  const bool owns_cpu = c.sched_in_guest && pilot_sched_owner() == c.sched_slot + 1;
  const bool guest_unblocked = c.sched_in_guest && !pilot_sched_slot(c.sched_slot).blocked;
  if (have_lock && !held_before) pilot_sched_lock_leave();
  if (!owns_cpu && !held_before && have_lock && !c.sched_async_owner && !guest_unblocked) {
    if (pilot_runtime_lock* held = static_cast<pilot_runtime_lock*>(c.held_owner_lock)) pilot_unlock(held);
    pilot_sched_async_admit_bounded(pilot_core_session_current_actor(), 10000);
  }
  pilot_core_session_mark_stopping();
  have_lock = held_before || pilot_sched_lock_enter_timed(5000);
  pilot_turn_record turn{pilot_core_session_current_actor(), PILOT_TURN_STOP, 0, 0};
  if (c.sched_in_guest) {
    turn.count = c.backedge_count;
    turn.digest = pilot_cpu_state_hash();
  }
  pilot_core_session_turn(&turn);
  if (have_lock && !held_before) pilot_sched_lock_leave();
  const pilot_ownership_timing t = pilot_ownership_timing_snapshot();
  const uint64_t now = pilot_perf_counter_ns();
  const double wall = t.first_admission_ns ? double(now - t.first_admission_ns) / 1e6 : 0.0;
  std::fprintf(stderr, "[SESSION OWNERSHIP TIMING] wall_ms=%.1f guest_ms=%.1f dsp_ms=%.1f device_ms=%.1f\n", wall,
               double(t.guest_ns) / 1e6, double(t.dsp_ns) / 1e6, double(t.device_ns) / 1e6);
  finish_session_once();
  t_in_stop_context = false;
}

void pilot_fault_signal_handler(int signal_number, siginfo_t* info, void*) {
  static const char prefix[] = "[PILOT STOP] native Linux signal=";
  static const char middle[] = " address=0x";
  static const char hex[] = "0123456789abcdef";
  char line[64];
  size_t n = 0;
  for (size_t i = 0; i + 1 < sizeof prefix; ++i) line[n++] = prefix[i];
  const unsigned s = static_cast<unsigned>(signal_number) % 100;
  line[n++] = char('0' + s / 10);
  line[n++] = char('0' + s % 10);
  for (size_t i = 0; i + 1 < sizeof middle; ++i) line[n++] = middle[i];
  const uint64_t address = info ? reinterpret_cast<uint64_t>(info->si_addr) : 0;
  for (int i = 15; i >= 0; --i) line[n++] = hex[(address >> (4 * i)) & 0xF];
  line[n++] = '\n';
  ssize_t ignored = write(STDERR_FILENO, line, n);
  (void)ignored;
  // With a session, hand the journal close-out to the watcher thread and give
  // it a bounded time; the exit status is 2 either way.
  if (g_fault_pipe[1] >= 0) {
    const char byte = 1;
    ignored = write(g_fault_pipe[1], &byte, 1);
    timespec pause{35, 0};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
  }
  _exit(PILOT_STOP_EXIT_STATUS);
}

void pilot_install_fault_handlers() {
  if (pilot_session_active && g_fault_pipe[0] < 0 && pipe2(g_fault_pipe, O_CLOEXEC) == 0) {
    pthread_t watcher;
    if (pthread_create(&watcher, nullptr, fault_watcher, nullptr) == 0) {
      pthread_detach(watcher);
    } else {
      close(g_fault_pipe[0]);
      close(g_fault_pipe[1]);
      g_fault_pipe[0] = g_fault_pipe[1] = -1;
    }
  }
  pilot_fault_thread_altstack();
  const int signals[4] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
  for (int sig : signals) {
    struct sigaction sa{};
    sa.sa_sigaction = pilot_fault_signal_handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sig, &sa, nullptr) != 0) pilot_stop("cannot install native Linux fault diagnostic", uint32_t(sig));
  }
  g_fault_handlers_installed.store(1);
}
