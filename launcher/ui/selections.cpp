// Remembered selections, the end of a run and the disc-set accessors.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_utils.h"
#include "launcher_model.h"

namespace launcher {
namespace {

// Tells callers which game file to launch and whether it passed its checks, passes on or stores
// the user's choice, and describes the slots of a disc set. At the end of a run
// launcher_model_finish copies the settings out first, then launcher_remember_game stores the
// game's path if the configured checks allow it. The disc functions take slots counted from 0 and
// build on one another, from path to file test to count. All state is in the LauncherModel passed
// in.
bool host_verdict_positive(const LauncherModel* m) { return m->host_verdict != 0; }

}  // namespace

// The model must not be null here; launcher_launch_path tests it before calling. Text left in
// game_path counts for nothing while game_selected is unset.
const char* launcher_game_path(const LauncherModel* model) { return model->game_selected ? model->game_path : ""; }

const char* launcher_launch_path(const LauncherModel* model) {
  if (!model) return "";
  // A prepared file wins over the picked game, even when no game is selected.
  return model->prepared_path[0] ? model->prepared_path : launcher_game_path(model);
}

// Each configured check must pass, and with none configured the answer is false. A matching CRC
// with two accepted digests and no digest match therefore gives false.
bool launcher_game_verified(const LauncherModel* model) {
  if (!model || !model->game_selected) return false;
  const bool crc = model->expected_crc_configured;
  const bool digests = model->accepted_digest_count > 0;
  const bool host = model->host_identity_check != nullptr;
  if (!crc && !digests && !host) return false;
  if (crc && !model->crc_match) return false;
  if (digests && !model->digest_match) return false;
  return host ? host_verdict_positive(model) : true;
}

void launcher_save_selections(LauncherModel* model) {
  if (!model) return;
  const char* game = model->game_selected ? model->game_path : "";
  const char* kernel = model->bios_needed ? model->settings.bios_path : "";
  // The hook gets empty strings, not null, for an unselected game or an unneeded BIOS.
  if (model->disc_count <= 1 && model->host_keeps_selections) {
    if (model->selection_save_hook) model->selection_save_hook(model->selection_save_user, game, kernel);
    return;
  }
  // The host keeps the selections in this program; nothing else is written.
}

void launcher_remember_game(LauncherModel* model) {
  if (!model) return;
  LauncherModel* m = model;
  // The host keeps the selections: no remembered-game file is written.
  if (m->host_keeps_selections) return;
  if (m->setup_wizard_applies || m->disc_count > 1) return;
  if (m->system_profile && m->system_profile->host_verdicts) return;
  // game_selected is not required yet, because a game without any configured check is remembered
  // by its path alone.
  if (!m->game_path[0] || !file_opens(m->game_path)) return;
  const bool digests = m->accepted_digest_count > 0;
  const bool host = m->host_identity_check != nullptr;
  // The first configured check picks the branch, and that branch also tests the configured ones
  // after it. Unlike in launcher_game_verified, having no check at all lets the path through.
  if (m->expected_crc_configured) {
    if (!m->game_selected || !m->crc_match || (digests && !m->digest_match) || (host && !host_verdict_positive(m)))
      return;
  } else if (digests) {
    if (!m->game_selected || !m->digest_match || (host && !host_verdict_positive(m))) return;
  } else if (host) {
    if (!m->game_selected || !host_verdict_positive(m)) return;
  }
  char resolved[PATH_MAX];
  // The resolved path is absolute, so it does not depend on the working directory. One of 1024
  // bytes or more is dropped, not cut short.
  if (!::realpath(m->game_path, resolved) || std::strlen(resolved) >= 1024) return;
  const char* name = m->selection_file_name[0] ? m->selection_file_name : "rom.cfg";
  write_one_line_file(nullptr, name, resolved);
  char folder[1024];
  if (executable_folder(folder)) write_one_line_file(folder, name, resolved);
}

void launcher_model_finish(LauncherModel* model, LauncherSettings* out) {
  if (!model) return;
  // A byte copy works only while LauncherSettings stays trivially copyable; a std::string member
  // would break it.
  if (out) std::memcpy(out, &model->settings, sizeof *out);
  launcher_remember_game(model);
}

int launcher_disc_count(const LauncherModel* model) { return model ? model->disc_count : 0; }

int launcher_current_disc(const LauncherModel* model) {
  if (!model || model->disc_count <= 0) return -1;
  int slot = model->current_disc_slot;
  // Clamps to the set: with 3 discs, slot 5 gives 2 and slot -2 gives 0.
  return slot < 0 ? 0 : slot >= model->disc_count ? model->disc_count - 1 : slot;
}

int launcher_disc_number(const LauncherModel* model, int i) {
  if (!model || i < 0 || i >= model->disc_count) return 0;
  int number = model->disc_slots[i].number;
  // Without a positive number of its own, slot 0 counts as disc 1. The result 0 is left for an
  // invalid slot.
  return number > 0 ? number : i + 1;
}

const char* launcher_disc_label(LauncherModel* model, int i) {
  if (!model || i < 0 || i >= model->disc_count) return "";
  const char* label = model->disc_slots[i].label;
  if (label && *label) return label;
  // The made-up label is stored in the model, so the returned pointer outlives this call; this is
  // why the model is not const.
  std::snprintf(model->disc_labels[i], sizeof model->disc_labels[i], "Disc %d", launcher_disc_number(model, i));
  return model->disc_labels[i];
}

const char* launcher_disc_path(const LauncherModel* model, int i) {
  if (!model || i < 0 || i >= model->disc_count) return "";
  if (model->disc_paths[i][0]) return model->disc_paths[i];
  return model->disc_slots[i].default_path ? model->disc_slots[i].default_path : "";
}

// Uses the default path even when the disc was located elsewhere, since
// launcher_find_sibling_discs looks for this name in other folders.
const char* launcher_disc_default_name(const LauncherModel* model, int i) {
  if (!model || i < 0 || i >= model->disc_count) return "";
  return file_name_part(model->disc_slots[i].default_path);
}

bool launcher_disc_file_exists(const LauncherModel* model, int i) {
  if (!model || i < 0 || i >= model->disc_count) return false;
  return file_opens(launcher_disc_path(model, i));
}

int launcher_disc_files_found(const LauncherModel* model) {
  int found = 0;
  // A null model counts as 0 discs, so the loop does not run.
  for (int i = 0; i < launcher_disc_count(model); ++i) found += launcher_disc_file_exists(model, i);
  return found;
}

int launcher_disc_files_located(const LauncherModel* model) { return launcher_disc_files_found(model); }

}  // namespace launcher
