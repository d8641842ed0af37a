// Opening the session journal at start-up (see startup.h).
#include "runtime/startup/startup.h"

#include "runtime/control/session_journal.h"
#include "runtime/core/fatal_stop.h"
#include "runtime/core/guest_context.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/session_hooks.h"
#include "runtime/core/stop_report.h"

// Opens the journal for recording or replay, then connects its operations and the scheduler's
// admission and blocking callbacks to the session hooks. The hooks are installed even when the
// returned mode is 0.
int pilot_road_open_session(const char* record_dir, const char* replay_dir, const uint8_t* identity) {
  pilot_session_set_stop_context_hook(pilot_stop_context);
  const int mode = pilot_session_open(record_dir, replay_dir, identity);
  pilot_session_ops ops = pilot_session_journal_ops();
  pilot_session_install_ops(&ops);
  // Any nonzero mode counts as active; at 0, pilot_native_main skips the session's starting turn
  // and refuse_setting clears the stop report hook.
  pilot_session_active = mode != 0;
  pilot_session_set_actor(0);
  pilot_session_set_async_owner_hooks(pilot_sched_async_admit, pilot_sched_async_release);
  pilot_session_set_presentation_hook(pilot_sched_try_admit_presentation);
  pilot_session_set_blocking_hooks(pilot_sched_before_block, pilot_sched_after_block);
  return mode;
}
