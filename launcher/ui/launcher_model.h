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
};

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

}  // namespace launcher
