// Fatal stops: the one way the runtime ends on behaviour it does not support.
//
// Every stop prints "[PILOT STOP] %s at %08x; entries=%llu esp=%08x" and the
// recent guest functions of the calling thread, optionally writes the "ZSTP"
// stop capture, closes a recorded or replayed session and exits with status 2.
// A stop never returns, also when it is raised while the stop itself is being
// reported or while the scheduler lock is held.
#pragma once

#include <csignal>
#include <cstdint>

extern "C" {

// Process exit status of every fatal stop.
inline constexpr int PILOT_STOP_EXIT_STATUS = 2;

[[noreturn]] void pilot_stop(const char* message, uint32_t value);

// Stop context report (also the session journal's stop-context reporter):
// prints the context lines and, with a session, orders the final turn and
// finishes the journal. Returns to the caller (pilot_stop then exits).
void pilot_stop_context(const char* reason, uint32_t code);

// Named stop entries called by generated code.
[[noreturn]] void pilot_stop_generated(const char* message, uint32_t value);
[[noreturn]] void pilot_stop_unresolved_target(uint32_t target);
[[noreturn]] void pilot_stop_non_code_target(uint32_t target, uint32_t esp);
[[noreturn]] void pilot_stop_breakpoint(uint32_t address);
[[noreturn]] void pilot_stop_cxx_unwind(uint32_t word0, uint32_t word1);
[[noreturn]] void pilot_stop_debug_service(uint32_t word0, uint32_t word1);
[[noreturn]] void pilot_stop_popfd();
[[noreturn]] void pilot_stop_pushfd();
[[noreturn]] void pilot_stop_cli();
[[noreturn]] void pilot_stop_sti();
[[noreturn]] void pilot_stop_sti_completion();
[[noreturn]] void pilot_stop_port_read(uint32_t port);
[[noreturn]] void pilot_stop_port_write(uint32_t port, uint32_t value);
[[noreturn]] void pilot_stop_call_abi(uint32_t value);
[[noreturn]] void pilot_stop_call_cleanup(uint32_t value);
[[noreturn]] void pilot_stop_unbound_setjmp();

// Host fault signal handler (SIGSEGV, SIGBUS, SIGILL, SIGFPE): writes
// "[PILOT STOP] native Linux signal=NN address=0x<16 hex>\n" with one raw
// write and ends the process with status 2. Async-signal-safe.
void pilot_fault_signal_handler(int signal_number, siginfo_t* info, void* machine_context);

// Installs the handler for the four fault signals on an alternate signal
// stack (so a host stack overflow is reported too); stops "cannot install
// native Linux fault diagnostic" with the signal number on failure.
void pilot_install_fault_handlers();
// Gives the calling thread its own alternate signal stack (once per thread);
// every host thread that runs guest code calls it (the scheduler's acquire
// and the guest rig do). Returns false when the host refused.
bool pilot_fault_thread_altstack();

// Guest memory reader of the debug server: 1 when all bytes were read.
int pilot_debug_read_guest(uint32_t guest_address, void* buffer, uint32_t length);

// Event-trace switch: on only when PLOV_PILOT_EVENT_TRACE is exactly "1"
// (read once on first use).
int pilot_event_trace_enabled();

}  // extern "C"
