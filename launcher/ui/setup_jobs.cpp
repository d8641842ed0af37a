// The setup wizard's background jobs and the toolchain step. One job runs
// at a time on a detached worker thread; it reports its progress under a
// mutex into a record it shares with the UI thread, which copies it into
// the model every frame and collects the outcome once the job has ended.
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "file_browser.h"
#include "file_utils.h"
#include "launcher_model.h"

namespace launcher {

// Runs toolchain installs, disc preparation and builds off the UI thread, and looks for missing
// discs of a set beside those already located. The start functions check their preconditions and
// go through start_job, which shares one progress record between the worker and g_job. The job
// fills the record through setup_job_report and setup_job_detail. launcher_poll_job has to be
// called repeatedly, as it copies the record into the model, clears job_running at the end and
// applies the outcome.
struct SetupJobProgress {
  std::mutex lock;
  float overall = 0;
  // Either -1 for no step progress, or 0 to 1.
  float step = -1;
  std::string status;
  std::string detail;
  // Set under the same lock as result, so a reader that sees it true also sees the final result.
  bool finished = false;
  // Zero means failure, nonzero success.
  int result = 0;
};

namespace {

// Decides which model fields launcher_poll_job updates after a success; a disc preparation sets no
// flags there.
enum class JobKind { kToolchain, kDiscPrepare, kBuild };

// The job in flight, owned together with its worker; UI thread only.
std::shared_ptr<SetupJobProgress> g_job;
JobKind g_job_kind = JobKind::kToolchain;

// Callers must have checked job_running, because a second start would replace g_job and lose track
// of the job in flight.
void start_job(LauncherModel* m, JobKind kind, SetupJobFunction job, const char* path, const char* title) {
  auto shared = std::make_shared<SetupJobProgress>();
  m->job_progress = 0;
  m->job_step_progress = -1;
  m->job_activity[0] = m->job_detail[0] = '\0';
  copy_text_bounded(m->job_title, sizeof m->job_title, title);
  // Only this pointer is handed over, not the model. The thread is detached, so whatever it points
  // to must outlive the job.
  void* user = m->job_user;
  // The worker needs its own copy, as the caller's buffer may change or go away while the job
  // runs.
  const std::string argument = path ? path : "";
  try {
    std::thread([shared, job, user, argument] {
      // The job runs without the lock held; setup_job_report takes the same non-recursive mutex
      // and would deadlock otherwise.
      const int result = job(user, argument.c_str(), shared.get());
      std::lock_guard<std::mutex> hold(shared->lock);
      shared->result = result;
      shared->finished = true;
    }).detach();
  } catch (const std::system_error&) {
    // std::thread throws when no thread can be started. job_running and g_job are not set in that
    // case, so this text is the only sign of the failure.
    copy_text_bounded(m->job_detail, sizeof m->job_detail, "Failed to start prepare thread.");
    return;
  }
  g_job = shared;
  g_job_kind = kind;
  m->job_running = 1;
}

bool game_chosen(const LauncherModel* m) { return m->game_selected && m->game_path[0]; }

}  // namespace

void setup_job_report(SetupJobProgress* p, float overall, float step, const char* status) {
  if (!p) return;
  std::lock_guard<std::mutex> hold(p->lock);
  p->overall = std::clamp(overall, 0.0f, 1.0f);
  // Any negative step becomes -1 and anything above 1 becomes 1, so -0.5 is stored as -1.
  p->step = step < 0 ? -1 : std::min(step, 1.0f);
  // A null status keeps the earlier text, whereas a null detail in setup_job_detail clears it.
  if (status) p->status = status;
}

void setup_job_detail(SetupJobProgress* p, const char* detail) {
  if (!p) return;
  std::lock_guard<std::mutex> hold(p->lock);
  p->detail = detail ? detail : "";
}

void launcher_poll_job(LauncherModel* m) {
  if (!m || !m->job_running || !g_job) return;
  bool finished;
  int result;
  {
    // The outcome is copied to locals so that the lock is released before g_job.reset(), which may
    // destroy the record and its mutex.
    std::lock_guard<std::mutex> hold(g_job->lock);
    m->job_progress = g_job->overall;
    m->job_step_progress = g_job->step;
    copy_text_bounded(m->job_activity, sizeof m->job_activity, g_job->status.c_str());
    copy_text_bounded(m->job_detail, sizeof m->job_detail, g_job->detail.c_str());
    finished = g_job->finished;
    result = g_job->result;
  }
  if (!finished) return;
  g_job.reset();
  m->job_running = 0;
  if (!result) {
    // A detail text left by the job itself takes precedence over this general one.
    if (!m->job_detail[0]) copy_text_bounded(m->job_detail, sizeof m->job_detail, "The setup step failed.");
    return;
  }
  m->job_detail[0] = '\0';
  if (g_job_kind == JobKind::kToolchain) {
    m->toolchain_present = 1;
    m->toolchain_newer = 0;
    m->toolchain_satisfied = 1;
    m->wizard_step = 1;
  } else if (g_job_kind == JobKind::kBuild) {
    m->build_ready = 1;
    m->bios_needs_prepare = 0;
  }
}

bool launcher_toolchain_ready(const LauncherModel* m) {
  if (!m || !m->toolchain_step) return true;
  if (m->job_running) return false;
  // An installed toolchain is enough unless a newer one is offered and has not been skipped.
  // Otherwise a download or a chosen zip is needed.
  if (m->toolchain_present && (!m->toolchain_newer || m->toolchain_update_skipped)) return true;
  return m->toolchain_auto_download || m->toolchain_zip[0];
}

void launcher_start_toolchain_job(LauncherModel* m) {
  if (!m || m->job_running) return;
  // With nothing to install, the wizard moves on without starting a job.
  if (!m->toolchain_step || !m->toolchain_job ||
      (m->toolchain_present && (!m->toolchain_newer || m->toolchain_update_skipped))) {
    m->toolchain_satisfied = 1;
    m->wizard_step = 1;
    return;
  }
  if (!launcher_toolchain_ready(m)) return;
  // An empty path asks for the download, else the chosen zip is installed.
  start_job(m, JobKind::kToolchain, m->toolchain_job, m->toolchain_auto_download ? "" : m->toolchain_zip,
            "Installing build tools");
}

void launcher_skip_toolchain_step(LauncherModel* m) {
  if (!m || m->job_running) return;
  // Makes launcher_toolchain_ready accept an installed toolchain although a newer one exists.
  m->toolchain_update_skipped = 1;
  m->toolchain_satisfied = 1;
  m->wizard_step = 1;
  copy_text_bounded(m->job_activity, sizeof m->job_activity,
                    "Keeping current toolchain \xE2\x80\x94 continue with BIOS and disc.");
}

void launcher_start_disc_prepare_job(LauncherModel* m, const char* path) {
  if (!m || m->job_running || !m->disc_prepare_job || !path || !*path) return;
  start_job(m, JobKind::kDiscPrepare, m->disc_prepare_job, path,
            m->build_step_button && *m->build_step_button ? m->build_step_button : "Preparing disc");
}

void launcher_run_setup_build_step(LauncherModel* m) {
  // A null blocker also proves that build_job is set and a game is chosen, which start_job relies
  // on.
  if (!m || m->job_running || launcher_generate_blocker(m)) return;
  start_job(m, JobKind::kBuild, m->build_job, m->game_path, "Generate & rebuild");
}

// Returns the first reason against a build, or null when it can start.
const char* launcher_generate_blocker(const LauncherModel* m) {
  if (!m || !m->build_job) return "This build cannot generate the game.";
  if (m->job_running) return "Wait for the current job to finish";
  if (!game_chosen(m)) return "Select a disc image first";
  return nullptr;
}

void launcher_set_disc_path(LauncherModel* m, int slot, const char* path) {
  if (!m || slot < 0 || slot >= m->disc_count) return;
  picked_path_into(m->disc_paths[slot], sizeof m->disc_paths[slot], path ? path : "");
}

// Returns how many discs were newly located. A disc found for one slot can serve as the neighbour
// for later slots in the same call.
int launcher_find_sibling_discs(LauncherModel* m) {
  if (!m) return 0;
  int found = 0;
  for (int i = 0; i < m->disc_count; ++i) {
    if (launcher_disc_file_exists(m, i)) continue;
    const char* name = launcher_disc_default_name(m, i);
    if (!name || !*name) continue;
    // The folders of the discs already located, in slot order.
    for (int j = 0; j < m->disc_count; ++j) {
      if (j == i || !launcher_disc_file_exists(m, j)) continue;
      const std::string other = launcher_disc_path(m, j);
      const size_t slash = other.rfind('/');
      // The folder keeps its slash: "/g/one.bin" and the name "two.bin" give "/g/two.bin". Without
      // a slash the bare name is tried in the working directory.
      const std::string candidate = (slash == std::string::npos ? std::string() : other.substr(0, slash + 1)) + name;
      struct stat st;
      // The file type is tested first, so directories and FIFOs are turned down before an open is
      // tried.
      if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !file_opens(candidate.c_str())) continue;
      launcher_set_disc_path(m, i, candidate.c_str());
      ++found;
      break;
    }
  }
  return found;
}

}  // namespace launcher
