// The fatal stop: the stop line, the recent guest functions, the installed
// report and the exit. It reads only the guest context and ends through the
// host layer, so every part of the runtime may call it.
#include "runtime/core/fatal_stop.h"

#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdio>

#include "runtime/core/guest_context.h"
#include "runtime/core/host/host_platform.h"

namespace {

std::atomic<pilot_stop_report_hook> g_report{nullptr};
// Nesting depth of stops on this thread: a stop raised while the stop itself
// is being reported must not re-enter the report (or its locks).
thread_local uint32_t t_stop_depth = 0;

[[noreturn]] void exit_now() { host_exit_process(PILOT_STOP_EXIT_STATUS); }

thread_local void* t_altstack = nullptr;
struct altstack_release {
  ~altstack_release() {
    if (t_altstack == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(t_altstack, 64 * 1024);
  }
};
thread_local altstack_release t_altstack_release;

}  // namespace

void pilot_stop_set_report_hook(pilot_stop_report_hook report) { g_report.store(report); }
pilot_stop_report_hook pilot_stop_installed_report_hook() { return g_report.load(); }

void pilot_stop_print_recent(const char* head) {
  const pilot_guest_context& c = pilot_guest_ctx;
  const uint32_t n = c.entry_ring_index() < PILOT_ENTRY_RING ? c.entry_ring_index() : PILOT_ENTRY_RING;
  std::fprintf(stderr, "%s", head);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t at = (c.entry_ring_index() - n + i) % PILOT_ENTRY_RING;
    std::fprintf(stderr, " %08x", c.entry_ring[at]);
  }
  std::fprintf(stderr, "\n");
}

void pilot_stop(const char* message, uint32_t value) {
  const uint32_t depth = ++t_stop_depth;
  const pilot_guest_context& c = pilot_guest_ctx;
  std::fprintf(stderr, "[PILOT STOP] %s at %08x; entries=%llu esp=%08x\n", message, value,
               static_cast<unsigned long long>(c.entry_count), c.esp);
  pilot_stop_print_recent("[RECENT] oldest to newest:");
  // The report runs once for the first stop of a thread; a stop raised
  // inside it gets only the report's close-out, a deeper one nothing.
  if (depth <= 2)
    if (pilot_stop_report_hook report = g_report.load()) report(message, value, depth > 1);
  exit_now();
}

namespace {
uint32_t newest_entry() {
  const pilot_guest_context& c = pilot_guest_ctx;
  return c.entry_ring_index() ? c.entry_ring[(c.entry_ring_index() - 1) % PILOT_ENTRY_RING] : 0;
}
}  // namespace

void pilot_stop_generated(const char* message, uint32_t value) { pilot_stop(message, value); }
void pilot_stop_unresolved_target(uint32_t target) { pilot_stop("unresolved indirect target", target); }
void pilot_stop_non_code_target(uint32_t target, uint32_t) { pilot_stop("non-code indirect target", target); }
void pilot_stop_breakpoint(uint32_t address) { pilot_stop("guest breakpoint", address); }
void pilot_stop_cxx_unwind(uint32_t word0, uint32_t) { pilot_stop("C++ exception unwinding unsupported", word0); }
void pilot_stop_debug_service(uint32_t word0, uint32_t) { pilot_stop("debug service unsupported", word0); }
void pilot_stop_popfd(uint32_t) { pilot_stop("POPFD arithmetic flags not imported by donor lowering", newest_entry()); }
void pilot_stop_pushfd() { pilot_stop("PUSHFD arithmetic flags not exported by donor lowering", newest_entry()); }
void pilot_stop_cli() { pilot_stop("CLI requires the interrupt LLE build", newest_entry()); }
void pilot_stop_sti() { pilot_stop("STI requires the interrupt LLE build", newest_entry()); }
void pilot_stop_sti_completion() { pilot_stop("STI completion requires the interrupt LLE build", 0); }
void pilot_stop_port_read(uint32_t port) { pilot_stop("port read requires the machine bus", port & 0xFFFF); }
void pilot_stop_port_write(uint32_t port, uint32_t) {
  pilot_stop("port write requires the machine bus", port & 0xFFFF);
}
void pilot_stop_call_abi(uint32_t value) { pilot_stop("native call violated original register/stack ABI", value); }
void pilot_stop_call_cleanup(uint32_t value) { pilot_stop("native call violated original exact cleanup ABI", value); }
void pilot_stop_unbound_setjmp(uint32_t address) { pilot_stop("unbound guest setjmp", address); }

bool pilot_fault_thread_altstack() {
  if (t_altstack != nullptr) return true;
  constexpr size_t kBytes = 64 * 1024;
  void* stack = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) return false;
  stack_t ss{};
  ss.ss_sp = stack;
  ss.ss_size = kBytes;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(stack, kBytes);
    return false;
  }
  t_altstack = stack;
  (void)&t_altstack_release;  // odr-use so the per-thread release runs at thread exit
  return true;
}
