// The mod commit job: a host's commit run on a worker thread, its optional
// preparation step, and the loop's steps that arm, start and harvest it.
// The worker writes only success, the error text and done (last, release);
// the UI thread reads them after seeing done (acquire) and joining.
#include <cstdio>
#include <cstring>
#include <exception>

#include "file_utils.h"
#include "screens.h"

namespace launcher {

LauncherModCommitJob* g_mod_commit_job = nullptr;

namespace {

constexpr const char* kModFailed = "The mod operation failed.";

// Keeps a failure from showing as a blank status when the host gives no text.
const char* or_failed(const char* text) { return text && *text ? text : kModFailed; }

void copy_1023(char* out, const char* text) { std::snprintf(out, 1024, "%s", text); }

bool online_view(int view) { return view == 3 || view == 7 || view == 8 || view == 9; }

// Shows the outcome: the preparation's text first, else the commit's.
void report_failure(LauncherModel* model, LauncherModCommitJob* job) {
  const char* text = job->preparation_error[0] ? job->preparation_error : job->error_text;
  copy_text_bounded(model->mod_status, sizeof model->mod_status, or_failed(text));
  launcher_set_view(model, 4);
}

// Calls the host's context slot; an exception becomes the preparation error.
bool take_context(LauncherModCommitJob* job, const VorranLauncherCModHost* host, void** out) {
  // The slot must not be null; both callers test it first.
  try {
    *out = mod_host_context_slot(host)(host->user);
    return true;
  } catch (const std::exception& e) {
    job->set_prepare_error(e.what());
  } catch (...) {
    job->set_prepare_error("The mod preparation callback raised an exception.");
  }
  // Lets mod_commit_early_prepare tell that this content has already failed.
  job->preparation_failed = 1;
  return false;
}

// The host's commit on the UI thread; an exception is a failure whose text
// is the exception's, so that PLAY never takes the window down.
bool commit_now(const VorranLauncherCModHost* host, const char* path, std::string* error) {
  try {
    // Non-zero from the host means success, in contrast to the prepare slot, where 0 means that a
    // commit is still needed.
    if (host->commit(host->user, path) != 0) return true;
    const char* text = host->last_error ? host->last_error(host->user) : nullptr;
    *error = or_failed(text);
  } catch (const std::exception& e) {
    *error = or_failed(e.what());
  } catch (...) {
    *error = "The mod operation raised an exception.";
  }
  return false;
}

}  // namespace

bool mod_host_preparation_offered(const VorranLauncherCModHost* host) { return host && host->prepare_values[1] != 0; }

// The table's last two slots: prepare (launch path in, 0 commit needed, 1
// nothing to commit) and the preparation context.
ModPrepareSlot mod_host_prepare_slot(const VorranLauncherCModHost* host) {
  return host ? reinterpret_cast<ModPrepareSlot>(host->unused31_32[0]) : nullptr;
}
ModContextSlot mod_host_context_slot(const VorranLauncherCModHost* host) {
  return host ? reinterpret_cast<ModContextSlot>(host->unused31_32[1]) : nullptr;
}

void record_mod_operation_error(LauncherModel* model, const VorranLauncherCModHost* host) {
  if (!model) return;
  const char* text = host && host->last_error ? host->last_error(host->user) : nullptr;
  copy_text_bounded(model->mod_status, sizeof model->mod_status, or_failed(text));
}

// Destroying a std::thread that is still joinable ends the program, so the destructor waits for
// the worker.
LauncherModCommitJob::~LauncherModCommitJob() { join(); }

void LauncherModCommitJob::join() {
  if (thread.joinable()) thread.join();
}

// Only records the work; mod_commit_start_pending starts the thread later. It refuses while a job
// is running, because the worker may be reading these same fields.
bool LauncherModCommitJob::arm(Operation op, ErrorText error_fn, void* user_data, const char* arg) {
  if (running || !op) return false;
  try {
    // The job keeps its own copy, since the worker reads it after the caller's string may be gone.
    argument = arg ? arg : "";
  } catch (const std::exception& e) {
    set_error(e.what());
    return false;
  }
  operation = op;
  error_text_fn = error_fn;
  user = user_data;
  error_text[0] = 0;
  success = 0;
  // Relaxed is enough here: no worker is running, and starting the thread later orders this store
  // before its work.
  done.store(0, std::memory_order_relaxed);
  running = 1;
  start_pending = 1;
  return true;
}

void LauncherModCommitJob::set_error(const char* text) { copy_1023(error_text, or_failed(text)); }

void LauncherModCommitJob::set_prepare_error(const char* text) { copy_1023(preparation_error, or_failed(text)); }

// Remembers which host, path and context were prepared, which mod_commit_early_prepare compares to
// avoid repeating the work. It also clears preparation_failed, so a caller that wants the failure
// kept must set it afterwards.
bool LauncherModCommitJob::begin_prepare(const VorranLauncherCModHost* host, const char* id, void* context) {
  try {
    preparation_id = id ? id : "";
  } catch (const std::exception& e) {
    set_prepare_error(e.what());
    return false;
  }
  preparation_host = host;
  preparation_context = context;
  prepared = 1;
  preparation_failed = 0;
  return true;
}

// Returns 1 when there is nothing to commit, 2 when a commit has been armed and 3 on failure. The
// host's prepare slot runs on the calling thread; only the commit that follows goes to the worker.
// The slot must not be null.
int LauncherModCommitJob::run_prepare(const VorranLauncherCModHost* host, const char* id, bool launch) {
  preparation_error[0] = 0;
  int answer;
  try {
    answer = mod_host_prepare_slot(host)(host->user, id ? id : "");
  } catch (const std::exception& e) {
    set_prepare_error(e.what());
    preparation_failed = 1;
    return 3;
  } catch (...) {
    set_prepare_error("The mod preparation callback raised an exception.");
    preparation_failed = 1;
    return 3;
  }
  if (answer == 1) return 1;
  if (answer != 0) {
    set_prepare_error(host->last_error ? host->last_error(host->user) : nullptr);
    return 3;
  }
  // Read by mod_commit_harvest to decide whether a successful commit also launches.
  launch_after_commit = launch ? 1 : 0;
  // No preparation text is set on this path, so report_failure falls back to error_text or the
  // general message.
  if (!host->commit || running) return 3;
  return arm(host->commit, host->last_error, host->user, id) ? 2 : 3;
}

void LauncherModCommitJob::start() {
  // Assigning to a std::thread that is still joinable would end the program, so an earlier worker
  // is joined first.
  join();
  try {
    thread = std::thread([this] {
      // An exception that left the thread function would end the program, so each one is turned
      // into a failed result.
      try {
        if (operation(user, argument.c_str()) != 0) {
          success = 1;
        } else {
          success = 0;
          set_error(error_text_fn ? error_text_fn(user) : nullptr);
        }
      } catch (const std::exception& e) {
        success = 0;
        set_error(e.what());
      } catch (...) {
        success = 0;
        set_error("The mod operation raised an exception.");
      }
      done.store(1, std::memory_order_release);
    });
  } catch (const std::exception& e) {
    // If the thread cannot be created, the job is marked as finished and failed, so the harvest
    // reports it like any other failure and clears running.
    success = 0;
    set_error(e.what());
    done.store(1, std::memory_order_release);
  }
}

// Returns true when the launch can go ahead now. False means either a failure, shown in
// mod_status, or a commit left to the worker; in that case mod_commit_harvest asks for the launch
// once it succeeds.
bool mod_commit_at_play(LauncherModel* model, LauncherModCommitJob* job, bool resuming) {
  VorranLauncherCModHost* host = model->mod_host;
  const char* path = launcher_launch_path(model);
  std::string error;
  if (!job) {
    if (!host || !host->commit || commit_now(host, path, &error)) return true;
    copy_text_bounded(model->mod_status, sizeof model->mod_status, error.c_str());
    return false;
  }
  // Pressing PLAY again during a commit does nothing, so the job is not armed twice.
  if (job->running) return false;
  job->preparation_failed = 0;
  job->preparation_error[0] = 0;
  if (!host || !host->commit) {
    model->mod_status[0] = 0;
    return true;
  }
  // Without a preparation step, or when resuming, the commit runs right here and blocks until it
  // is done.
  if (resuming || !mod_host_preparation_offered(host)) {
    if (commit_now(host, path, &error)) {
      model->mod_status[0] = 0;
      return true;
    }
    job->set_prepare_error(error.c_str());
    report_failure(model, job);
    return false;
  }
  if (mod_host_prepare_slot(host) && mod_host_context_slot(host)) {
    void* context = nullptr;
    if (!take_context(job, host, &context)) {
      report_failure(model, job);
      return false;
    }
    // If an early preparation has already committed this content, the host can answer 1 here and
    // the launch goes ahead at once. An answer of 2 leaves the commit to the worker.
    const int r = job->begin_prepare(host, path, context) ? job->run_prepare(host, path, true) : 3;
    if (r == 1) {
      model->mod_status[0] = 0;
      return true;
    }
    if (r == 3) report_failure(model, job);
    return false;
  }
  // Preparation is offered but a slot is missing, so the whole commit goes to the worker
  // unprepared.
  job->launch_after_commit = 1;
  if (!job->arm(host->commit, host->last_error, host->user, path)) report_failure(model, job);
  return false;
}

// Arming and starting are separate steps, so the loop chooses when the worker begins. The flag is
// cleared first, so one arm starts one thread.
void mod_commit_start_pending(LauncherModCommitJob* job, bool close_asked) {
  if (!job || !job->start_pending) return;
  job->start_pending = 0;
  if (close_asked) job->close_requested = 1;
  job->start();
}

// Returns 0 while there is nothing to collect, 1 to launch, 2 for a commit without a launch, 3 for
// a failure and 4 to close. Call it from the loop, as it is what clears running and allows the
// next arm.
int mod_commit_harvest(LauncherModel* model, LauncherModCommitJob* job, bool close_asked) {
  if (!job || !job->running || !job->finished()) return 0;
  job->join();
  job->running = 0;
  // A close request outranks the result: neither a launch nor an error message follows.
  if (job->close_requested || close_asked) {
    job->close_requested = 0;
    return 4;
  }
  if (job->success) {
    model->mod_status[0] = 0;
    if (job->launch_after_commit) {
      model->exit_request = 1;
      return 1;
    }
    return 2;
  }
  copy_text_bounded(model->mod_status, sizeof model->mod_status, or_failed(job->error_text));
  launcher_set_view(model, 4);
  return 3;
}

// Prepares the selected game's mods before PLAY is pressed, so that PLAY may find nothing left to
// do. It passes launch = false, so a commit armed here ends in harvest result 2 and does not start
// the game.
void mod_commit_early_prepare(LauncherModel* model, LauncherModCommitJob* job, bool ui_busy, bool resuming) {
  if (!model || !job || job->running || model->exit_request) return;
  VorranLauncherCModHost* host = model->mod_host;
  if (!model->game_selected || model->job_running || online_view(model->current_view) || ui_busy || resuming) return;
  if (!mod_host_preparation_offered(host) || !host->commit || !mod_host_prepare_slot(host) ||
      !mod_host_context_slot(host))
    return;
  const char* path = launcher_launch_path(model);
  if (!path || !*path) return;
  const bool same = job->prepared && job->preparation_host == host && job->preparation_id == path;
  // A failed preparation is not tried again until the host or the launch path changes; otherwise
  // the error view would be forced open on each call.
  if (same && job->preparation_failed) return;
  void* context = nullptr;
  if (!take_context(job, host, &context)) {
    // Recorded with no context, so the same content is not prepared again.
    job->begin_prepare(host, path, nullptr);
    // Set after begin_prepare, which has just cleared it.
    job->preparation_failed = 1;
    report_failure(model, job);
    return;
  }
  // The same path with an unchanged context has already been handled; a new context for that path
  // means it is prepared again.
  if (same && job->preparation_context == context) return;
  if (!job->begin_prepare(host, path, context)) {
    report_failure(model, job);
    return;
  }
  const int r = job->run_prepare(host, path, false);
  if (r == 1) model->mod_status[0] = 0;
  if (r == 3) report_failure(model, job);
}

}  // namespace launcher
