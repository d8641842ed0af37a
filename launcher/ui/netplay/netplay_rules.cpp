// The netplay screens' rules without drawing: the state record, outside text
// cleaning, error-code sentences, chat trimming and the automatic input delay.
#include <cstdio>
#include <cstring>

#include "netplay.h"

namespace launcher {

namespace {
NetplayState g_state;

// Assigning a fresh NetplayState clears every field, so it has to come first; the lines after it
// set only the defaults that differ from that fresh value.
void init_state(NetplayState& s) {
  s = NetplayState{};
  s.mode = 1;
  // -1 stands for no selection, because lobby indexes start at 0.
  s.selected_lobby = -1;
  std::snprintf(s.detected_address, sizeof s.detected_address, "Detecting...");
  std::snprintf(s.host_port, sizeof s.host_port, "7777");
  std::snprintf(s.join_host, sizeof s.join_host, "127.0.0.1");
  std::snprintf(s.join_port, sizeof s.join_port, "7777");
  s.input_delay = 6;
  s.input_prediction = 10;
  s.rollback = 1;
  s.host_max_players = 2;
}

// The constructor fills g_state during static initialisation, before main. It must stay below
// g_state: objects in one source file are constructed in the order they are written.
struct StateInit {
  StateInit() { init_state(g_state); }
} g_state_init;

}  // namespace

// Hands out the one shared record by reference. A reset assigns into the same object, so
// references taken earlier stay valid and see the defaults.
NetplayState& netplay_state() { return g_state; }
void netplay_state_reset() { init_state(g_state); }

// Null clears the status. Passing the text through "%s" keeps percent signs in outside text
// literal, and a long text is cut to the field.
void netplay_set_status(const char* text) {
  std::snprintf(g_state.status, sizeof g_state.status, "%s", text ? text : "");
}

// Gives an empty NetplayCalls when the model is null, netplay is not offered or the table is
// absent. Callers test the result once with !p before using it.
NetplayCalls netplay_provider(const LauncherModel* model) {
  if (!model || !model->netplay_offered || !model->netplay_provider) return NetplayCalls();
  return NetplayCalls(model->netplay_provider);
}

// Copies text without its ASCII control characters and ends it with a zero byte whenever there is
// room for one. Null text gives an empty string. Malformed bytes are copied singly, not replaced.
void clean_outside_text(const char* text, char* out, size_t capacity) {
  if (!out || capacity == 0) return;
  size_t n = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  while (*p) {
    const unsigned char c = *p;
    if (c < 0x20 || c == 0x7f) {
      ++p;
      continue;
    }
    // The length of this UTF-8 sequence; a broken lead byte counts alone.
    size_t len = 1;
    // For example, 0xe2 gives 3 and 0xf0 gives 4. Lead bytes from 0xf8 up fall into the next
    // branch and count as 1, as does a stray continuation byte.
    if (c >= 0xf0 && c < 0xf8)
      len = 4;
    else if (c >= 0xe0)
      len = c < 0xf0 ? 3 : 1;
    else if (c >= 0xc0)
      len = 2;
    // The terminating zero is not a continuation byte, so a sequence cut off by the end of the
    // text shrinks to 1 and the loop stops before reading past it.
    for (size_t i = 1; i < len; ++i)
      if ((p[i] & 0xc0) != 0x80) len = 1;
    // One byte stays reserved for the terminator, and a character that does not fit whole ends the
    // copy. With capacity 5, "abc" and a three-byte dash need 6 bytes against 4, so only "abc" is
    // kept.
    if (n + len > capacity - 1) break;
    std::memcpy(out + n, p, len);
    n += len;
    p += len;
  }
  out[n] = 0;
}

// Null means the code is not a relay refusal, which lets netplay_error_text go on to its table.
// The flag only changes the sentence for relay_unavailable.
const char* netplay_relay_refusal_text(const char* code, bool guest_unreachable) {
  if (!code || !code[0]) return nullptr;
  if (!std::strcmp(code, "ice_not_connected"))
    return "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show "
           "connected, remove anyone stuck, and press Play again. Spectators can't join a match carried by the "
           "host.";
  if (!std::strcmp(code, "host_relay_unproven"))
    return "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to show "
           "connected, then press Play again.";
  if (!std::strcmp(code, "host_relay_spectators"))
    return "A match carried by the host can't include spectators. Remove them and press Play again.";
  if (!std::strcmp(code, "relay_unavailable"))
    return guest_unreachable ? "Couldn't start through the host. A guest has no connection to you yet. Wait for "
                               "each seat to show connected and remove any spectators."
                             : "Couldn't start through the host. A guest can't reach your port, or no public "
                               "endpoint was found. Check port forwarding/UPnP and remove any spectators.";
  return nullptr;
}

namespace {

// Both pointers refer to string literals, so nothing here is owned or freed.
struct CodeText {
  const char* code;
  const char* text;
};

// Codes whose effect is a status sentence.
const CodeText kStatusCodes[] = {
    {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
    {"need_players", "Need two players before starting."},
    {"missing_endpoints", "Peer connection info missing \xe2\x80\x94 have guests rejoin, then retry Play."},
    {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
    {"not_host", "Only the host can start the match."},
    {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy vorran-net-server main."},
    {"connect_timeout_ice",
     "Online connection timed out. Allow the game through your firewall, then rejoin and "
     "retry."},
    {"connect_timeout_lan",
     "LAN connection timed out. Check the address, firewall, and that both players are still "
     "in the lobby."},
    {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
    {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
    {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
    {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
    {"version_mismatch", "Game version does not match the lobby."},
    {"game_mismatch", "This lobby is for a different game."},
    {"peer_needs_mods",
     "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn "
     "the mod off."},
    {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
    {"local_not_ready", "Cannot start yet: select your copy of the game first."},
    {"peer_needs_files",
     "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of "
     "another game)."},
    {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
    {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
};

// These two stay out of the table because netplay_apply_lobby_error also writes them beside the
// form field concerned.
constexpr const char* kNameRejected = "That name can't be used. Please pick another one.";
constexpr const char* kLobbyNameRejected = "That lobby name can't be used. Please rename the lobby.";

}  // namespace

// False for an empty code and for the five listed ones. Any other code, even an unknown one, gives
// true and makes netplay_apply_lobby_error ask the provider about its guests first.
bool netplay_code_asks_guest(const char* code) {
  if (!code || !code[0]) return false;
  for (const char* first :
       {"name_rejected", "lobby_name_rejected", "password_invalid", "need_players", "missing_endpoints"})
    if (!std::strcmp(code, first)) return false;
  return true;
}

// The first match wins: name refusals, relay refusals, the table, then cooldown. An unknown code
// such as "foo" becomes "Lobby error: foo", so callers should pass text that is already cleaned.
std::string netplay_error_text(const char* code, bool guest_unreachable, const char* last_error) {
  if (!code || !code[0]) return {};
  if (!std::strcmp(code, "name_rejected")) return kNameRejected;
  if (!std::strcmp(code, "lobby_name_rejected")) return kLobbyNameRejected;
  if (const char* relay = netplay_relay_refusal_text(code, guest_unreachable)) return relay;
  for (const CodeText& c : kStatusCodes)
    if (!std::strcmp(code, c.code)) return c.text;
  if (!std::strcmp(code, "cooldown"))
    return std::string("Matchmaking: ") + (last_error && last_error[0] ? last_error : "Cooldown For Declining");
  return std::string("Lobby error: ") + code;
}

// Takes one pending error and routes it: a refused player name to the name form, a refused lobby
// name to the host form, anything else to the status line.
void netplay_apply_lobby_error(LauncherModel* model) {
  NetplayCalls p = netplay_provider(model);
  if (!p) return;
  const auto taken = p->take_error_code();
  if (!taken || taken->empty()) return;
  // From here on only this cleaned copy is used, at most 63 bytes long, both for the comparisons
  // and for the fallback sentence that shows the code.
  char code[64];
  clean_outside_text(taken->c_str(), code, sizeof code);
  NetplayState& s = g_state;
  if (!std::strcmp(code, "name_rejected")) {
    // Both the stored name and the text being edited are emptied, so the refused name survives in
    // neither.
    model->user_name[0] = 0;
    s.name_edit[0] = 0;
    std::snprintf(s.name_error, sizeof s.name_error, "%s", kNameRejected);
    s.name_open = 1;
    s.name_auto_opened = 1;
  } else if (!std::strcmp(code, "lobby_name_rejected")) {
    std::snprintf(s.host_error, sizeof s.host_error, "%s", kLobbyNameRejected);
    s.host_open = 1;
  } else {
    bool unreachable = false;
    // A provider without this operation counts as having no unconnected guest.
    if (netplay_code_asks_guest(code)) unreachable = p->guest_not_connected().value_or(0) != 0;
    // Stays empty for every code but cooldown; netplay_error_text then uses its own wording if the
    // provider has no text either.
    char last[160] = "";
    if (!std::strcmp(code, "cooldown"))
      clean_outside_text(p->last_error_text().value_or("").c_str(), last, sizeof last);
    netplay_set_status(netplay_error_text(code, unreachable, last).c_str());
  }
  // Cleared last, after the provider has answered the questions that go with this error, and on
  // all three routes.
  p->clear_error_code();
}

// Moves a pending launch into the settings and asks the launcher to exit, or refuses it with a
// status when no playable game is selected.
void netplay_take_launch(LauncherModel* model) {
  NetplayCalls p = netplay_provider(model);
  if (!p) return;
  // Zeroed first, so a record the provider left untouched reads as no launch in the test of
  // record.first.
  LaunchRecord record{};
  const auto taken = p->take_launch(&record);
  if (!taken || !*taken || record.first == 0) return;
  const char* noun = model->media_noun[0] ? model->media_noun : "ROM";
  if (!launcher_can_play(model)) {
    std::fprintf(stderr, "netplay: launch refused: no verified %s selected\n", noun);
    char text[160];
    std::snprintf(text, sizeof text, "Cannot start: select your %s first.", noun);
    netplay_set_status(text);
    // A refused launch is dropped as well, so it does not stay pending after the player has been
    // told.
    p->clear_pending_launch();
    return;
  }
  // The settings hold the record as raw bytes; a size change on either side must stop the build,
  // not cut or overrun the copy.
  static_assert(sizeof model->settings.netplay_launch == sizeof record);
  std::memcpy(model->settings.netplay_launch, &record, sizeof record);
  p->clear_pending_launch();
  model->exit_request = 1;
}

// Removes spaces only, not tabs or line ends. Null or a text of spaces alone gives an empty
// string, which the n > 0 test keeps from reading before the start.
std::string chat_trim(const char* text) {
  if (!text) return {};
  while (*text == ' ') ++text;
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') --n;
  return std::string(text, n);
}

// With rollback the delay follows fixed steps: 79 gives 5 and 80 gives 7. Without it the delay
// grows by one for each started 33 of latency. A negative, unmeasured latency counts as 0.
int auto_input_delay(int latency, bool rollback) {
  if (latency < 0) latency = 0;
  if (rollback) {
    if (latency < 50) return 4;
    if (latency < 80) return 5;
    if (latency < 120) return 7;
    if (latency < 160) return 8;
    if (latency < 200) return 9;
    return 10;
  }
  // The formula below would give 3 here, so this line keeps 4 as the smallest delay.
  if (latency == 0) return 4;
  // Division rounded up: 33 gives 1 and a delay of 4, 34 gives 2 and a delay of 5, 100 gives 4 and
  // a delay of 7. The cap is 20.
  const int t = (latency + 32) / 33;
  return t < 18 ? t + 3 : 20;
}

// The delay plus 4, held between 6 and 16: a delay of 6 gives 10, the same pair init_state sets,
// and 12 or more gives 16.
int auto_input_prediction(int delay) {
  const int p = (delay < 2 ? 2 : delay) + 4;
  return p > 16 ? 16 : p;
}

}  // namespace launcher
