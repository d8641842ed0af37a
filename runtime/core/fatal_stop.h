// Fatal stops: the one way the runtime ends on behaviour it does not support.
//
// Every stop prints "[PILOT STOP] %s at %08x; entries=%llu esp=%08x" and the
// recent guest functions of the calling thread, runs the installed report
// (the core's stop report: context lines, "ZSTP" stop capture, the session's
// close-out; see stop_report.h) and exits with status 2. A stop never
// returns, also when it is raised while the stop itself is being reported.
//
// This is the bottom of the runtime: it reads the guest context and nothing
// else, so every layer may stop; what a stop reports beyond its line is the
// report hook's business.
#pragma once

#include <cstdint>

extern "C" {

// Process exit status of every fatal stop.
inline constexpr int PILOT_STOP_EXIT_STATUS = 2;

[[noreturn]] void pilot_stop(const char* message, uint32_t value);

// The report a stop runs after its line: once for the first stop of a
// thread (nested 0); a stop raised inside that report runs it again with
// nested 1 (close-out only, the report must not re-enter itself or its
// locks), and a stop deeper than that ends without it. The report returns;
// the stop then exits. Installed by start-up (and test rigs) before
// anything may stop; null: the line only.
using pilot_stop_report_hook = void (*)(const char* message, uint32_t value, int nested);
void pilot_stop_set_report_hook(pilot_stop_report_hook report);
// The report as installed now (null before an install).
pilot_stop_report_hook pilot_stop_installed_report_hook();

// Prints `head` and the calling thread's recent guest function addresses,
// oldest first, as one line.
void pilot_stop_print_recent(const char* head);

// Named stop entries called by generated code.
[[noreturn]] void pilot_stop_generated(const char* message, uint32_t value);
[[noreturn]] void pilot_stop_unresolved_target(uint32_t target);
[[noreturn]] void pilot_stop_non_code_target(uint32_t target, uint32_t esp);
[[noreturn]] void pilot_stop_breakpoint(uint32_t address);
[[noreturn]] void pilot_stop_cxx_unwind(uint32_t word0, uint32_t word1);
[[noreturn]] void pilot_stop_debug_service(uint32_t word0, uint32_t word1);
// POPFD passes the popped flag image; the stop reports the function that holds it.
[[noreturn]] void pilot_stop_popfd(uint32_t flag_image);
[[noreturn]] void pilot_stop_pushfd();
[[noreturn]] void pilot_stop_cli();
[[noreturn]] void pilot_stop_sti();
[[noreturn]] void pilot_stop_sti_completion();
[[noreturn]] void pilot_stop_port_read(uint32_t port);
[[noreturn]] void pilot_stop_port_write(uint32_t port, uint32_t value);
[[noreturn]] void pilot_stop_call_abi(uint32_t value);
[[noreturn]] void pilot_stop_call_cleanup(uint32_t value);
// A guest setjmp routine reached where no native jump slot can serve it (an
// indirect call or a jump to it); the value is the routine's guest address.
[[noreturn]] void pilot_stop_unbound_setjmp(uint32_t address);

// Gives the calling thread its own alternate signal stack for the host fault
// handler (once per thread); every host thread that runs guest code calls it
// (the scheduler's acquire and the guest rig do). Returns false when the
// host refused.
bool pilot_fault_thread_altstack();

}  // extern "C"
