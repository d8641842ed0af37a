// A small multi-threaded program that uses the journal the way the runtime
// does: guest threads pass one CPU token with turns, read a journaled clock,
// device threads contend for an owner lock and file completions share the
// folded journal. It prints what it computed as "[TOY] ..." lines.
#pragma once

#include <cstdint>

// Opens the session (record or replay directory), runs the program with live
// values drawn from `live_seed`, ends with the terminal stop order and exits
// the process: 0 when the journal finished complete, 1 otherwise.
[[noreturn]] void toy_session_main(const char* record_dir, const char* replay_dir, const uint8_t* identity,
                                   uint64_t live_seed);
