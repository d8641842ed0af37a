/*
 * Builds the starting state of the launcher's user interface from the host's configuration, the
 * stored settings and an optional game path. The host's texts, limits and callbacks go in first,
 * because the settings are then corrected against those limits. Player counts and netplay texts
 * follow, then a game is chosen and identified, the kernel dump is rechecked, and the answers
 * decide whether the setup wizard opens. A constant Xbox profile is attached when the host's
 * system name matches it, and it then limits the players and sets the number of button labels.
 */
#include "launcher_model.h"

#include <cstdio>
#include <cstring>

#include "file_utils.h"
#include "netplay_provider.h"

namespace launcher {
namespace {

// Each index equals the entry's position in the table.
const SystemButton kXboxButtons[] = {{"Up", 0},
                                     {"Down", 1},
                                     {"Left", 2},
                                     {"Right", 3},
                                     {"Start", 4},
                                     {"Back", 5},
                                     {"Left Stick", 6},
                                     {"Right Stick", 7},
                                     {"A", 8},
                                     {"B", 9},
                                     {"X", 10},
                                     {"Y", 11},
                                     {"Black", 12},
                                     {"White", 13},
                                     {"Left Trigger", 14},
                                     {"Right Trigger", 15}};
const char* const kGamePages[] = {"game", "controller"};
const char* const kSystemPages[] = {"system"};
const char* const kControllerPages[] = {"controller_config"};
const char* const kPickerPatterns[] = {"*.xbe", "*.iso", "*.xiso"};
const char* const kDefaultKeyNames[] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "D", "C", "Enter", "RShift"};

// The values are positional and must follow the field order of SystemProfile. The counts are
// written by hand beside their tables (16 buttons, 2 game pages, 1 system page, 1 controller page,
// 3 patterns), so a table and its count have to change together.
const SystemProfile kXboxProfile = {"xbox",
                                    "XBOX",
                                    "xbox",
                                    "XBE",
                                    kXboxButtons,
                                    16,
                                    "pad_xbox.jpg",
                                    {nullptr, nullptr, nullptr},
                                    4,
                                    false,
                                    1,
                                    1,
                                    kGamePages,
                                    2,
                                    kSystemPages,
                                    1,
                                    kControllerPages,
                                    1,
                                    kPickerPatterns,
                                    3,
                                    "Xbox game (.xbe, .iso, .xiso)",
                                    0,
                                    1,
                                    ""};

// Expects lo <= hi. With an empty range such as 0..-1 the result would be an invalid index, so
// callers check for empty sets first.
int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The fallback replaces a null text only; an empty text is copied as empty.
void copy_or(char* buffer, size_t size, const char* text, const char* fallback) {
  copy_text_bounded(buffer, size, text ? text : fallback);
}

}  // namespace

const SystemProfile& xbox_system_profile() { return kXboxProfile; }

// Resets the model and fills it in one pass. A null settings leaves the settings zeroed, and a
// null config gives a model without host options, with two players and the default texts. The
// record is cleared before the arguments are read, so none of them may point into the model
// itself.
void launcher_model_init(LauncherModel* model, const LauncherSettings* settings, const LauncherHostConfig* config,
                         const char* game_path) {
  if (!model) return;
  std::memset(model, 0, sizeof *model);
  LauncherModel* m = model;
  const char* selection_name = "rom.cfg";
  int host_players = 2;
  int server_count = 0;
  if (config) {
    copy_or(m->title, sizeof m->title, config->title, "Unknown Game");
    copy_or(m->title_detail, sizeof m->title_detail, config->title_detail, "");
    copy_or(m->system_display_name, sizeof m->system_display_name, config->system_name, "");
    copy_or(m->system_id, sizeof m->system_id, config->system_id, "");
    copy_or(m->media_noun, sizeof m->media_noun, config->media_noun, "ROM");
    copy_or(m->boxart_path, sizeof m->boxart_path, config->boxart_path, "");
    if (config->selection_file_name && *config->selection_file_name) selection_name = config->selection_file_name;
    // The digest, display-size and disc-slot lists are kept as pointers, not copied, so the host
    // must keep them alive as long as the model is used. A null list forces its count to 0.
    m->accepted_digests = config->accepted_digests;
    m->accepted_digest_count = config->accepted_digests ? config->accepted_digest_count : 0;
    m->mod_host = config->mod_host;
    m->has_mod_host = config->mod_host != nullptr;
    m->bios_check = config->bios_check;
    m->bios_offered = config->bios_offered != 0;
    m->bios_needed = config->bios_required != 0;
    m->setup_wizard_applies = config->bios_offered != 0;
    m->host_keeps_selections = config->host_keeps_selections != 0;
    m->host_input = config->host_input_flag != 0;
    m->selection_save_hook = config->selection_save_hook;
    m->selection_save_user = config->selection_save_user;
    m->expected_crc_configured = config->expected_crc_configured != 0;
    m->expected_crc = config->expected_crc;
    m->host_identity_check = config->host_identity_check;
    m->host_identity_user = config->host_identity_user;
    host_players = config->player_count == 0 ? 2 : clamp(static_cast<int>(config->player_count), 1, kMaxPlayers);
    m->accessory_port_count = clamp(static_cast<int>(config->accessory_port_count), 0, 4);
    // Needs both the host's switch and a provider. The provider pointer stays null otherwise, so
    // later code can test the pointer alone.
    m->netplay_offered = config->netplay_enabled && config->netplay_provider;
    m->netplay_provider = m->netplay_offered ? config->netplay_provider : nullptr;
    if (m->netplay_offered) server_count = clamp(static_cast<int>(config->netplay_server_count), 0, 16);
    m->display_sizes = config->display_sizes;
    m->display_size_count = config->display_sizes ? clamp(static_cast<int>(config->display_size_count), 0, 16) : 0;
    m->disc_slots = config->disc_slots;
    int discs = 0;
    // Counts the leading slots that have a default path and stops at the first gap: with three
    // slots and an empty path in the second, the set has one disc. The kMaxDiscs limit matches the
    // model's per-disc arrays.
    while (config->disc_slots && discs < kMaxDiscs && discs < static_cast<int>(config->disc_slot_count) &&
           config->disc_slots[discs].default_path && config->disc_slots[discs].default_path[0])
      ++discs;
    m->disc_count = discs;
    // Keeps 1 <= low <= high, which the speed clamp below relies on. For example, low 0 and high 1
    // become 2 and 2, while low 0 and high 8 become 2 and 8.
    m->fast_forward_low = config->fast_forward_low < 1 ? 2 : config->fast_forward_low;
    m->fast_forward_high =
        config->fast_forward_high > m->fast_forward_low ? config->fast_forward_high : m->fast_forward_low;
  } else {
    copy_text_bounded(m->title, sizeof m->title, "Unknown Game");
    copy_text_bounded(m->media_noun, sizeof m->media_noun, "ROM");
    m->fast_forward_low = m->fast_forward_high = 2;
  }
  copy_text_bounded(m->selection_file_name, sizeof m->selection_file_name, selection_name);

  if (settings) {
    // Works on a copy, so the corrections below do not reach the caller's record.
    std::memcpy(&m->settings, settings, sizeof m->settings);
    LauncherSettings& s = m->settings;
    // Without netplay server_count is 0, so any stored choice falls back to 0.
    if (s.netplay_server < 0 || s.netplay_server >= server_count) s.netplay_server = 0;
    // Values outside the fixed choices get a default rather than the nearest choice: a buffer of
    // 190 becomes 50, and an interval of 2 becomes 15.
    int rb = s.rewind_buffer;
    if (rb != 50 && rb != 100 && rb != 150 && rb != 200) s.rewind_buffer = 50;
    int ri = s.rewind_interval;
    if (ri != 1 && ri != 4 && ri != 8 && ri != 12 && ri != 15) s.rewind_interval = 15;
    s.fast_forward_speed = clamp(s.fast_forward_speed, m->fast_forward_low, m->fast_forward_high);
    // The stored disc number counts from 1 and the slot from 0. With three discs, number 2 gives
    // slot 1, number 5 gives slot 2 and number 0 gives slot 0; -1 means there is no disc set.
    m->current_disc_slot = m->disc_count ? clamp(s.disc_number - 1, 0, m->disc_count - 1) : -1;
  } else {
    m->current_disc_slot = m->disc_count ? 0 : -1;
  }
  if (config && config->default_settings) {
    std::memcpy(&m->default_settings, config->default_settings, sizeof m->default_settings);
    m->has_default_settings = 1;
  }

  m->player_count = host_players;
  // Without a match system_profile stays null, and the button labels below fall back to 12.
  if (config && equal_ignore_case(config->system_name, kXboxProfile.display_name)) {
    m->system_profile = &kXboxProfile;
    if (m->player_count > kXboxProfile.max_players) m->player_count = kXboxProfile.max_players;
  }
  // A netplay session counts at least two players, even for a single-player game.
  m->netplay_player_count = m->player_count == 1 ? 2 : m->player_count;

  // The provider's default player name (outside text: control characters
  // dropped, at most 63 bytes); this program supplies no provider, so the
  // name stays empty, and so does the lobby name formed from it.
  if (m->netplay_provider && m->netplay_provider->default_player_name) {
    const char* name = m->netplay_provider->default_player_name(m->netplay_provider->user_data);
    size_t n = 0;
    // Reading the bytes as unsigned keeps those from 0x80 up, so UTF-8 names survive; as signed
    // chars they would fail the 0x20 test. The limit of 63 leaves room for the terminator in the
    // 64-byte field. "A", tab, "B" becomes "AB".
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name ? name : ""); *c && n < 63; ++c)
      if (*c >= 0x20 && *c != 0x7f) m->user_name[n++] = static_cast<char>(*c);
    m->user_name[n] = '\0';
  }
  copy_text_bounded(m->host_port, sizeof m->host_port, "7777");
  copy_text_bounded(m->netplay_status, sizeof m->netplay_status, "Detecting...");
  copy_text_bounded(m->local_address, sizeof m->local_address, "127.0.0.1");
  copy_text_bounded(m->join_port, sizeof m->join_port, "7777");
  m->netplay_counters[0] = 6;
  m->netplay_counters[1] = 10;

  // First identification: the given game, else the remembered selections.
  // A host that keeps the selections names the game itself: no remembered
  // file may stand in for a game argument that does not open.
  char remembered[1024] = "";
  const char* chosen = game_path;
  // Tries the host's own selection file, then rom.cfg, then disc.cfg, and stops at the first that
  // can be read. The name comparisons avoid reading the same file twice. If none can be read,
  // chosen is still the original argument, which may be null or a path that does not open.
  if (!m->host_keeps_selections && !(game_path && *game_path && file_opens(game_path))) {
    if (read_selection_file(m->selection_file_name, remembered) ||
        (!same_file_name_ignore_case(m->selection_file_name, "rom.cfg") &&
         read_selection_file("rom.cfg", remembered)) ||
        (!same_file_name_ignore_case(m->selection_file_name, "disc.cfg") &&
         read_selection_file("disc.cfg", remembered)))
      chosen = remembered;
  }
  launcher_select_game(m, chosen);

  // Has to come before the wizard test below, which depends on the state of both the game and the
  // kernel dump.
  launcher_recheck_bios(m);
  // The setup wizard opens when the host asks for setup and the kernel dump
  // or the game is still missing.
  if (m->setup_wizard_applies && !launcher_can_confirm_selection(m)) m->setup_wizard_open = 1;

  // The cap keeps the loop inside key_names, which has kBindableButtons rows.
  const int buttons =
      m->system_profile
          ? (m->system_profile->button_count > kBindableButtons ? kBindableButtons : m->system_profile->button_count)
          : 12;
  // The default names cover 12 buttons, so later ones, such as the Xbox profile's Black, White and
  // two triggers, start as "(unbound)".
  for (int i = 0; i < buttons; ++i)
    copy_text_bounded(m->key_names[i], sizeof m->key_names[i], i < 12 ? kDefaultKeyNames[i] : "(unbound)");
}

}  // namespace launcher
