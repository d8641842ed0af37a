// The launcher model: one fixed-size record holding the whole state of the
// launcher's user interface, and the operations on it. Every operation takes
// the model first, runs on the UI thread and tolerates a null model.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_config.h"
#include "launcher_settings.h"

namespace launcher {

struct SystemButton {
  const char* name;
  int32_t index;
};

struct SystemProfile {
  const char* system_id;
  const char* display_name;
  const char* input_file_key;
  const char* media_noun;
  const SystemButton* buttons;
  int32_t button_count;
  const char* pad_picture;
  const void* unused[3];
  int32_t max_players;
  bool host_verdicts;  // the host identifies games itself (not so for Xbox)
  uint8_t verdict_shown;
  uint8_t accessory;
  const char* const* game_pages;
  int32_t game_page_count;
  const char* const* system_pages;
  int32_t system_page_count;
  const char* const* controller_pages;
  int32_t controller_page_count;
  const char* const* picker_patterns;
  int32_t picker_pattern_count;
  const char* picker_description;
  uint32_t zero;
  uint8_t flag;
  const char* empty_text;
};

const SystemProfile& xbox_system_profile();

constexpr int kMaxDiscs = 8;

// A background job of the setup wizard's host (toolchain install, disc
// preparation, game build). It runs on a worker thread and tells its
// progress through the handle it gets; it returns non-zero on success.
struct SetupJobProgress;
using SetupJobFunction = int (*)(void* user, const char* path, SetupJobProgress* progress);
// From the job's thread: overall and step progress (0..1; a step below 0
// means none) and the status line; a null status keeps the last one.
void setup_job_report(SetupJobProgress* progress, float overall, float step, const char* status);
// From the job's thread: the reason shown under the wizard when it fails.
void setup_job_detail(SetupJobProgress* progress, const char* detail);

// Texts and options of the input configuration, rebuilt from the binding
// files of the console being configured; each text holds at most 31
// characters. "(unbound)" or an empty text marks an empty binding.
struct InputBindingLabels {
  char primary[kMaxPlayers][kBindableButtons][32];
  char alternate[kMaxPlayers][kBindableButtons][32];
  char pad[kMaxPlayers][kBindableButtons][32];
  char camera[12][32];
  char hotkey[18][32];
  uint8_t zapper_mouse;
  uint8_t zapper_crosshair;
  // With host-managed input the host's copies of the two Zapper options
  // (negative = off).
  int32_t zapper_mouse_setting;
  int32_t zapper_crosshair_setting;
};

struct LauncherModel {
  // Host texts.
  char title[128];
  char title_detail[128];
  char system_display_name[32];
  char system_id[16];
  char selection_file_name[64];
  char media_noun[64];
  char boxart_path[512];
  const Digest* accepted_digests;
  uint64_t accepted_digest_count;

  // Offered options and the host callbacks that go with them.
  uint8_t has_mod_host;
  uint8_t bios_offered;
  uint8_t bios_needed;
  uint8_t setup_wizard_applies;
  uint8_t host_keeps_selections;
  uint8_t host_input;
  uint8_t netplay_offered;
  uint8_t expected_crc_configured;
  uint32_t expected_crc;
  VorranLauncherCModHost* mod_host;
  int (*bios_check)(const char* path, BiosInfo* out);
  void (*selection_save_hook)(void* user, const char* game_path, const char* kernel_path);
  void* selection_save_user;
  int (*host_identity_check)(void* user, const char* path);
  void* host_identity_user;

  // Players.
  int32_t player_count;
  int32_t netplay_player_count;
  int32_t accessory_port_count;
  int32_t fast_forward_low;
  int32_t fast_forward_high;
  char key_names[kBindableButtons][32];

  // Disc set (borrowed from the host).
  const DiscSlot* disc_slots;
  int32_t disc_count;

  const SystemProfile* system_profile;

  // Selected game and its identification.
  uint8_t game_selected;
  uint8_t crc_match;
  uint8_t digest_match;
  uint8_t host_verdict;
  uint8_t netplay_ready;
  char game_path[512];
  char prepared_path[512];
  char display_name[128];
  char size_text[48];
  char status_line[256];
  int32_t current_disc_slot;
  char disc_paths[kMaxDiscs][512];
  char disc_labels[kMaxDiscs][32];
  // What the host's identification found the chosen file to be (1: a disc
  // image), and its verdict on mounting that disc: 0 not accepted, 3
  // refused, other values accepted. This program's host sets neither.
  int32_t game_kind;
  int32_t disc_mount_verdict;

  LauncherSettings settings;
  LauncherSettings default_settings;
  uint8_t has_default_settings;

  // Netplay texts.
  char user_name[64];
  char lobby_name[96];
  char host_port[8];
  char local_address[16];
  char netplay_status[64];
  char join_port[8];
  int32_t netplay_counters[2];

  // Screen state.
  int32_t current_view;
  int32_t selected_player;
  uint8_t bios_verified;
  uint8_t bios_usable;
  uint8_t bios_positive;
  uint8_t bios_needs_prepare;
  uint8_t bios_refused;
  char bios_status[256];

  // Views and online play (never offered by this program).
  int32_t configured_player;
  uint8_t online_active;
  uint8_t start_into_online;
  void (*online_hook)(int active, int view);
  // The host's netplay provider (a launcher::NetplayProvider), kept only
  // when netplay is offered.
  const NetplayProvider* netplay_provider;
  // The host's display-size list (at most 16) and the one chosen.
  const char* const* display_sizes;
  int32_t display_size_count;
  int32_t display_size_choice;

  // 0 none, 1 play, 2 quit, 3 second start mode.
  int32_t exit_request;
  char mod_status[1024];
  const char* credits_text;
  uint8_t assist_tools_offered;
  uint8_t restore_defaults_open;

  // Players' gamepads as the launcher sees them now.
  int32_t gamepad_instance[kMaxPlayers];
  char gamepad_name[kMaxPlayers][64];
  char player1_label[64];
  uint8_t skip_confirm_open;

  // Binding capture.
  uint8_t capture_active;
  int32_t capture_button;
  uint8_t capture_alternate;
  uint8_t capture_pad;
  uint8_t capture_wait_release;
  uint8_t shortcut_capture;
  uint8_t key_capture;
  int32_t key_capture_index;
  uint8_t hotkey_capture;
  int32_t hotkey_capture_index;
  uint8_t sequence_active;
  int32_t alternate_key_bindings[kMaxPlayers][kBindableButtons];
  int32_t hotkeys[18];
  // Bit i: the host keeps shortcut i's pad input as a chord, so that one
  // captured button is stored as a chord of that button alone.
  uint32_t chord_shortcuts;
  int32_t keyboard_keys[12];
  InputBindingLabels input_labels;

  // Kernel-dump choice and the setup steps.
  uint8_t bios_switch_pending;
  char bios_pending_path[512];
  uint8_t bios_previous_kept;
  char bios_previous_path[512];
  uint8_t bios_switch_prompt_open;
  uint8_t bios_reopen_wizard;
  uint8_t setup_wizard_open;
  int32_t wizard_step;
  uint8_t toolchain_satisfied;
  uint8_t job_running;
  char job_activity[256];

  // Setup steps of consoles whose game code is built, or whose discs are
  // prepared, on the user's machine; the Xbox host offers none of them.
  uint8_t toolchain_step;  // the wizard starts on the toolchain page
  uint8_t toolchain_present;
  uint8_t toolchain_newer;
  uint8_t toolchain_update_skipped;
  uint8_t toolchain_auto_download;
  char toolchain_installed[32];
  char toolchain_latest[32];
  char toolchain_zip[512];
  uint8_t build_ready;  // the game code is already built
  const char* build_step_heading;
  const char* build_step_text;
  const char* build_step_button;
  uint8_t prepare_chosen_game;  // the build step prepares the chosen game file
  uint8_t rebuild_flags[2];     // both set: the build step rebuilds on demand
  uint8_t auto_confirm;         // the selection is confirmed as soon as it may be
  SetupJobFunction toolchain_job;
  SetupJobFunction disc_prepare_job;
  SetupJobFunction build_job;
  void* job_user;
  // The running job as last polled.
  float job_progress;
  float job_step_progress;
  char job_title[96];
  char job_detail[256];
};

constexpr int kViewCount = 10;
constexpr int kHotkeyCount = 18;

void launcher_model_init(LauncherModel* model, const LauncherSettings* settings, const LauncherHostConfig* config,
                         const char* game_path);

// Game selection and identification.
void launcher_select_game(LauncherModel* model, const char* path);

// Remembered selections and the end of a run.
void launcher_save_selections(LauncherModel* model);
void launcher_remember_game(LauncherModel* model);
void launcher_model_finish(LauncherModel* model, LauncherSettings* out);
const char* launcher_game_path(const LauncherModel* model);
const char* launcher_launch_path(const LauncherModel* model);
bool launcher_game_verified(const LauncherModel* model);

// Disc-set accessors.
int launcher_disc_count(const LauncherModel* model);
int launcher_current_disc(const LauncherModel* model);
int launcher_disc_number(const LauncherModel* model, int i);
const char* launcher_disc_label(LauncherModel* model, int i);
const char* launcher_disc_path(const LauncherModel* model, int i);
const char* launcher_disc_default_name(const LauncherModel* model, int i);
bool launcher_disc_file_exists(const LauncherModel* model, int i);
int launcher_disc_files_found(const LauncherModel* model);
int launcher_disc_files_located(const LauncherModel* model);

// Kernel-dump state refreshed when the model starts.
int launcher_check_bios_file(LauncherModel* model, const char* path, BiosInfo* answer);
void launcher_recheck_bios(LauncherModel* model);

// Kernel-dump selection, setup steps and play readiness.
void launcher_refresh_bios_status(LauncherModel* model);
void launcher_set_bios_path(LauncherModel* model, const char* path);
void launcher_adopt_bios_path(LauncherModel* model, const char* path);
void launcher_use_builtin_bios(LauncherModel* model);
void launcher_open_bios_switch_prompt(LauncherModel* model);
void launcher_close_bios_switch_prompt(LauncherModel* model);
bool launcher_bios_missing(const LauncherModel* model);
bool launcher_bios_needs_attention(const LauncherModel* model);
bool launcher_can_confirm_selection(const LauncherModel* model);
bool launcher_can_play(const LauncherModel* model);
bool launcher_can_netplay(const LauncherModel* model);
bool launcher_bios_switch_suggested(const LauncherModel* model);
bool launcher_build_ready(const LauncherModel* model);
bool launcher_bios_needs_prepare(const LauncherModel* model);
bool launcher_bios_prepare_available(const LauncherModel* model);
bool launcher_can_generate(const LauncherModel* model);
const char* launcher_generate_blocker(const LauncherModel* model);
void launcher_confirm_selection(LauncherModel* model);
bool launcher_toolchain_ready(const LauncherModel* model);
void launcher_start_toolchain_job(LauncherModel* model);
void launcher_prepare_bios_for_play(LauncherModel* model);
void launcher_poll_job(LauncherModel* model);
// "Keep current": passes the toolchain page with the installed toolchain.
void launcher_skip_toolchain_step(LauncherModel* model);
// Starts the host's disc preparation on `path`, or its build of the chosen
// game; nothing without the host's job or while a job runs.
void launcher_start_disc_prepare_job(LauncherModel* model, const char* path);
void launcher_run_setup_build_step(LauncherModel* model);
// Looks for the missing discs of the set next to the discs already found,
// by their expected file names; the number found.
int launcher_find_sibling_discs(LauncherModel* model);
void launcher_set_disc_path(LauncherModel* model, int slot, const char* path);

// View switching and display options.
void launcher_set_view(LauncherModel* model, int view);
void launcher_open_controller_config(LauncherModel* model, int player);
bool launcher_renderer_choosable(const LauncherModel* model);

// Players, input sources and binding capture.
void launcher_set_player_input(LauncherModel* model, int player, int source, int instance_id, const char* name,
                               const char* guid);
const char* launcher_player_input_name(const LauncherModel* model, int player);
int launcher_player_count(const LauncherModel* model);
int launcher_netplay_player_count(const LauncherModel* model, int mode);
void launcher_set_deadzone(LauncherModel* model, int player, int percent);
void launcher_toggle_skip_launcher(LauncherModel* model);
void launcher_confirm_skip_launcher(LauncherModel* model);
void launcher_cancel_skip_launcher(LauncherModel* model);
// The "Restore default settings?" confirmation: raised only when the host
// supplied a default copy of the settings; restoring copies it over the
// current settings.
void launcher_ask_restore_defaults(LauncherModel* model);
void launcher_restore_defaults(LauncherModel* model);
void launcher_cancel_restore_defaults(LauncherModel* model);
const char* launcher_sample_rate_text(const LauncherModel* model);
const char* launcher_hotkey_name(int index);
int launcher_button_count(const LauncherModel* model, int player);
void launcher_begin_button_capture(LauncherModel* model, int button);
void launcher_begin_binding_capture(LauncherModel* model, int button, int column);
void launcher_arm_binding_capture(LauncherModel* model, int button);
void launcher_store_captured_key(LauncherModel* model, int code);
void launcher_store_captured_button(LauncherModel* model, int code);
// The pad code of one captured button for shortcut `shortcut` (negative:
// a player binding): the chord form 1000 + (1 << button) for the host's
// chord shortcuts, else button + 1; 0 for a button outside 0..30 in chord
// form or 0..31 otherwise.
int launcher_encode_pad_button(const LauncherModel* model, int shortcut, int button);
void launcher_cancel_binding_capture(LauncherModel* model);
void launcher_begin_hotkey_capture(LauncherModel* model, int index);
void launcher_cancel_hotkey_capture(LauncherModel* model);
void launcher_store_hotkey(LauncherModel* model, int code);
void launcher_begin_key_capture(LauncherModel* model, int index);
void launcher_cancel_key_capture(LauncherModel* model);
void launcher_reset_shortcuts(LauncherModel* model);
void launcher_begin_shortcut_capture(LauncherModel* model, int index, int column);
bool launcher_capture_active(const LauncherModel* model);

}  // namespace launcher
