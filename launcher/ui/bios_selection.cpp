// The kernel-dump choice, its check, the setup steps and the predicates the
// screens ask before offering PLAY or confirming the setup.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "file_utils.h"
#include "launcher_model.h"

namespace launcher {
namespace {

// Sets the kernel-dump state from a check answer (stored path or not).
void apply_answer(LauncherModel* m, int result, const BiosInfo& answer, bool have_path) {
  // A result of 1 means the check accepted the path, 0 that it ran and rejected it, and -1 that no
  // check is installed. The last two cases set few fields, so the callers clear the flags first;
  // otherwise those of the previous dump would survive.
  if (result == 1) {
    m->bios_verified = answer.verified != 0;
    m->bios_usable = answer.usable || answer.verified;
    m->bios_positive = answer.positive != 0;
    m->bios_needs_prepare = have_path ? answer.needs_prepare != 0 : 0;
    // The check's own text wins. Without it, a usable answer for an empty path is reported as
    // OpenBIOS unless bios_offered is set, and a stored path leaves the status as the caller
    // cleared it.
    if (answer.status[0])
      copy_text_bounded(m->bios_status, sizeof m->bios_status, answer.status);
    else if (!have_path && m->bios_usable && !m->bios_offered)
      copy_text_bounded(m->bios_status, sizeof m->bios_status, "Using OpenBIOS.");
  } else if (result == 0) {
    copy_text_bounded(m->bios_status, sizeof m->bios_status, "BIOS verification failed.");
  } else if (have_path) {
    // With no check installed, being able to open the file is all that is asked. bios_verified
    // stays 0, so launcher_bios_missing still answers true for a game that needs a dump.
    m->bios_usable = file_opens(m->settings.bios_path);
    if (!m->bios_usable) copy_text_bounded(m->bios_status, sizeof m->bios_status, "BIOS file not found.");
  } else {
    m->bios_usable = 1;
    copy_text_bounded(m->bios_status, sizeof m->bios_status, "Using OpenBIOS.");
  }
}

// A size text of "--" counts as a game that could not be read. PLAY asks for this, while
// launcher_can_confirm_selection does not.
bool game_readable(const LauncherModel* m) { return m->game_selected && std::strcmp(m->size_text, "--") != 0; }

bool bios_ready(const LauncherModel* m) { return m->bios_usable || !m->bios_needed; }

// The real path of a chosen file, or the text itself when it has none; false
// when the result would not fit the settings block (never cut to another name).
bool candidate_path(const char* path, char out[512]) {
  out[0] = '\0';
  if (!path || !*path) return true;
  char real[PATH_MAX];
  const char* chosen = realpath(path, real) ? real : path;
  // The limit includes the terminator: 511 characters fit, 512 do not.
  if (std::strlen(chosen) >= 512) return false;
  copy_text_bounded(out, 512, chosen);
  return true;
}

void clear_answer_state(LauncherModel* m) {
  m->bios_verified = m->bios_refused = m->bios_usable = 0;
  m->bios_positive = m->bios_needs_prepare = 0;
  m->bios_status[0] = '\0';
}

}  // namespace

int launcher_check_bios_file(LauncherModel* model, const char* path, BiosInfo* answer) {
  if (!model || !answer) return -1;
  // Zeroed before the hook runs, so callers can read the fields when no check is installed or the
  // check fills in nothing.
  std::memset(answer, 0, sizeof *answer);
  if (!model->bios_check) return -1;
  return model->bios_check(path ? path : "", answer) ? 1 : 0;
}

void launcher_recheck_bios(LauncherModel* model) {
  if (!model) return;
  model->bios_verified = model->bios_refused = model->bios_usable = 0;
  model->bios_positive = model->bios_needs_prepare = 0;
  model->bios_status[0] = '\0';
  if (!model->bios_needed) {
    model->bios_usable = 1;
    return;
  }
  BiosInfo answer;
  int result = launcher_check_bios_file(model, model->settings.bios_path, &answer);
  apply_answer(model, result, answer, model->settings.bios_path[0] != '\0');
}

void launcher_refresh_bios_status(LauncherModel* model) {
  if (!model) return;
  model->bios_switch_pending = 0;
  model->bios_pending_path[0] = '\0';
  if (model->bios_reopen_wizard) {
    model->bios_reopen_wizard = 0;
    model->setup_wizard_open = 1;
  }
  launcher_recheck_bios(model);
}

// Stores the path whatever the check says about it: the answer only sets the flags and the status.
// launcher_set_bios_path is the one that turns a file away beforehand. A path too long to store
// leaves the model as it was.
void launcher_adopt_bios_path(LauncherModel* model, const char* path) {
  if (!model) return;
  char candidate[512];
  if (!candidate_path(path, candidate)) return;
  copy_text_bounded(model->settings.bios_path, sizeof model->settings.bios_path, candidate);
  model->bios_pending_path[0] = '\0';
  // Dropping the kept path stops launcher_prepare_bios_for_play from putting the older choice back
  // over this one.
  model->bios_previous_kept = 0;
  model->bios_previous_path[0] = '\0';
  clear_answer_state(model);
  if (model->bios_needed) {
    BiosInfo answer;
    const int result = launcher_check_bios_file(model, model->settings.bios_path, &answer);
    apply_answer(model, result, answer, model->settings.bios_path[0] != '\0');
  } else {
    model->bios_usable = 1;
  }
  launcher_save_selections(model);
}

void launcher_set_bios_path(LauncherModel* model, const char* path) {
  if (!model) return;
  char candidate[512];
  if (!candidate_path(path, candidate)) {
    copy_text_bounded(model->bios_status, sizeof model->bios_status, "That file's path is too long to keep.");
    model->bios_refused = 1;
    return;
  }
  const char* stored = model->settings.bios_path;
  // The comparison uses the resolved path, so a link to the stored file counts as the same choice
  // and nothing is checked or saved again.
  if (candidate[0] ? std::strcmp(candidate, stored) == 0 : stored[0] == '\0') return;
  if (!model->bios_check) {
    launcher_adopt_bios_path(model, candidate);
    return;
  }
  BiosInfo answer;
  const int result = launcher_check_bios_file(model, candidate, &answer);
  // An empty candidate goes on to adoption even when the check rejects it, so a stored file can
  // still be dropped.
  if (result == 0 && candidate[0]) {
    // The preparation road for such files is not part of this program.
    copy_text_bounded(model->bios_status, sizeof model->bios_status, "BIOS verification failed.");
    model->bios_refused = 1;
    return;
  }
  // A file is adopted when it can be used as it is; one that still needs preparing is refused
  // below. Adoption runs the check again to set the model's flags, so a file accepted here is
  // checked twice.
  if (!candidate[0] || ((answer.usable || answer.verified) && !answer.needs_prepare)) {
    launcher_adopt_bios_path(model, candidate);
    return;
  }
  copy_text_bounded(model->bios_status, sizeof model->bios_status,
                    answer.status[0] ? answer.status : "That file is not a usable BIOS.");
  model->bios_refused = 1;
}

void launcher_use_builtin_bios(LauncherModel* model) {
  if (!model) return;
  model->bios_switch_prompt_open = 0;
  launcher_set_bios_path(model, "");
}

void launcher_open_bios_switch_prompt(LauncherModel* model) {
  if (model) model->bios_switch_prompt_open = 1;
}
void launcher_close_bios_switch_prompt(LauncherModel* model) {
  if (model) model->bios_switch_prompt_open = 0;
}

bool launcher_bios_missing(const LauncherModel* m) { return m && m->bios_needed && !m->bios_verified; }

// Narrower than launcher_bios_missing: a usable but unverified dump is missing there and needs no
// attention here.
bool launcher_bios_needs_attention(const LauncherModel* m) {
  return m && m->bios_needed && !m->bios_verified && !m->bios_usable;
}

bool launcher_can_confirm_selection(const LauncherModel* m) {
  if (!m || m->job_running || !m->game_selected || !m->game_path[0] || !bios_ready(m)) return false;
  // Online play needs the disc's track layout accepted.
  if (m->netplay_offered && m->game_kind == 1 && m->disc_mount_verdict == 0) return false;
  // With one disc or none listed this test is skipped; with more, a single absent file blocks the
  // setup.
  if (m->disc_count > 1)
    for (int i = 0; i < m->disc_count; ++i)
      if (!launcher_disc_file_exists(m, i)) return false;
  return true;
}

bool launcher_can_play(const LauncherModel* m) {
  if (!m || !game_readable(m) || m->job_running || !bios_ready(m)) return false;
  // The checksum, digest and host verdict block PLAY only where they are configured. With none set
  // up, a readable game, a ready BIOS and no running job are enough.
  if (m->expected_crc_configured && !m->crc_match) return false;
  if (m->accepted_digest_count > 0 && !m->digest_match) return false;
  if (m->host_identity_check && !m->host_verdict) return false;
  return true;
}

bool launcher_can_netplay(const LauncherModel* m) { return m && m->netplay_offered && m->netplay_ready; }

// The preparation road does not exist in this program, so neither does a
// suggestion to switch; a host's build step is told by the model's fields.
bool launcher_bios_switch_suggested(const LauncherModel*) { return false; }
bool launcher_build_ready(const LauncherModel* m) { return m && m->build_ready; }
bool launcher_bios_needs_prepare(const LauncherModel* m) { return m && m->bios_needs_prepare; }
bool launcher_bios_prepare_available(const LauncherModel*) { return false; }
bool launcher_can_generate(const LauncherModel*) { return false; }

void launcher_confirm_selection(LauncherModel* model) {
  if (!launcher_can_confirm_selection(model)) return;
  launcher_save_selections(model);
  model->setup_wizard_open = 0;
  model->job_activity[0] = '\0';
  model->status_line[0] = '\0';
}

void launcher_prepare_bios_for_play(LauncherModel* model) {
  if (!model || model->job_running) return;
  model->bios_switch_prompt_open = 0;
  // The earlier path goes back into the settings before the wizard test, so it is restored even
  // when no wizard applies. It is neither checked nor saved here.
  if (model->bios_previous_kept) {
    copy_text_bounded(model->settings.bios_path, sizeof model->settings.bios_path, model->bios_previous_path);
    model->bios_previous_kept = 0;
  }
  if (!model->setup_wizard_applies) return;
  model->bios_switch_pending = 0;
  model->setup_wizard_open = 1;
  model->wizard_step = 1;
}

}  // namespace launcher
