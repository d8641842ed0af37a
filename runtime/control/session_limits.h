// Budgets and time-outs of one session. Private to the journal library: the
// runtime always runs with the defaults; the journal's own tests lower them
// to reach each refusal without writing gigabytes or waiting half a minute.
#pragma once

#include <cstdint>

#include "session_journal_format.h"

struct pilot_session_limits {
  // Record bytes waiting for the writer ("journal queue full").
  uint64_t queue_bytes = pilot_queue_bytes_max;
  // Record bytes appended over the whole session ("session storage budget reached").
  uint64_t expanded_bytes = pilot_expanded_bytes_max;
  // Compressed bytes of all journal files ("compressed journal storage budget reached").
  uint64_t compressed_bytes = pilot_compressed_bytes_max;
  // The writer takes the queue at least this often while below its wake threshold.
  int64_t writer_period_ns = 50'000'000;
  // How long the final drain waits for the writer ("final journal drain timed out").
  int64_t drain_timeout_ns = 2'000'000'000;
  // How long a replay wait may go without a turn before it diverges.
  int64_t progress_window_ns = 30'000'000'000;
  // How long the terminal verification waits for unconsumed records.
  int64_t terminal_window_ns = 30'000'000'000;
};

// Replaces the limits; only before the session is opened.
void pilot_session_set_limits(const pilot_session_limits& limits);
