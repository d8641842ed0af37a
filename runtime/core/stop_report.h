// The core's stop report and the host fault handler: the parts of a fatal
// stop that know the scheduler and the session journal.
//
// The report prints the context lines ("[NATIVE STOP CONTEXT]", "[NATIVE
// STOP RECENT]"), optionally writes the "ZSTP" stop capture, and with a
// session orders the final turn (never taking the scheduler lock twice or
// waiting for it forever) and finishes the journal once.
#pragma once

#include <csignal>
#include <cstdint>

extern "C" {

// Installs the report into the fatal stop's report hook. Start-up calls it
// first thing; test rigs that expect the full report call it too.
void pilot_stop_report_install();

// Stop context report (also the session journal's stop-context reporter):
// prints the context lines and, with a session, orders the final turn and
// finishes the journal. Returns to the caller (pilot_stop then exits).
void pilot_stop_context(const char* reason, uint32_t code);

// Host fault signal handler (SIGSEGV, SIGBUS, SIGILL, SIGFPE): writes
// "[PILOT STOP] native Linux signal=NN address=0x<16 hex>\n" with one raw
// write and ends the process with status 2. Async-signal-safe. With a
// session, a watcher thread finishes the journal first (bounded wait).
void pilot_fault_signal_handler(int signal_number, siginfo_t* info, void* machine_context);

// Installs the handler for the four fault signals on an alternate signal
// stack (so a host stack overflow is reported too); stops "cannot install
// native Linux fault diagnostic" with the signal number on failure.
void pilot_install_fault_handlers();

}  // extern "C"
