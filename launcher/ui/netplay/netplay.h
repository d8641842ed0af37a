// The launcher's netplay screens: the mode page, the lobby list, the lobby
// room with its seats and chat, the netplay footer rows and the modals for
// hosting, joining, automatch, the player name and reports; the moderation
// list and the network settings files; the UDP port probes.
//
// The networking itself belongs to a host-supplied NetplayProvider, the table
// of operations in netplay_provider.h. A missing operation answers "not
// offered" (nullopt or false), and the screens fall back on that answer. This
// program supplies no provider; the pages then say so and draw little.
// Everything a provider returns is outside input: texts are bounded and
// stripped of control characters before they are shown or kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "launcher_model.h"
#include "launcher_theme.h"
#include "netplay_provider.h"

namespace launcher {

// ---- the launcher's side of the provider's table ----

// The provider's table as the screens call it: each operation answers
// "not offered" (nullopt, or false for one without a result) when its entry
// is null, and otherwise calls it with the provider's context. A value that
// converts to false holds no table; it is used like a pointer ("p->poll()").
class NetplayCalls {
 public:
  using Int = std::optional<int>;
  using Text = std::optional<std::string>;
  using Ok = std::optional<bool>;

  NetplayCalls() = default;
  explicit NetplayCalls(const NetplayProvider* table) : t_(table) {}
  explicit operator bool() const { return t_ != nullptr; }
  // Calls change nothing of this value, so a const one calls as well.
  NetplayCalls* operator->() const { return const_cast<NetplayCalls*>(this); }
  const NetplayProvider* table() const { return t_; }
  // Whether the table has the entry at `member`.
  template <typename F>
  bool has(F NetplayProvider::* member) const {
    return t_ && t_->*member;
  }

  // Connection to the lobby server or to LAN play.
  Text get_lobby_url() { return text(&NetplayProvider::get_lobby_url); }
  bool set_lobby_url(const char* url) { return run(&NetplayProvider::set_lobby_url, url); }
  bool prepare_connect() { return t_ && t_->prepare_connect && (t_->prepare_connect(t_->user_data), true); }
  Int is_connected() { return num(&NetplayProvider::is_connected); }
  Int is_connecting() { return num(&NetplayProvider::is_connecting); }
  bool poll() { return run(&NetplayProvider::poll); }
  bool set_player_name(const char* name) { return run(&NetplayProvider::set_player_name, name); }
  Text default_player_name() { return text(&NetplayProvider::default_player_name); }
  bool connect() { return run(&NetplayProvider::connect); }
  bool set_lan_mode(int mode) { return run(&NetplayProvider::set_lan_mode, int32_t(mode)); }
  bool set_blocked_accounts(const char* keys) { return run(&NetplayProvider::set_blocked_accounts, keys); }
  // Lists; the record operations answer true when the record was filled.
  Int lobby_count() { return num(&NetplayProvider::lobby_count); }
  Ok get_lobby(uint32_t i, LobbyRecord* out) { return ok(&NetplayProvider::get_lobby, i, out, int32_t(0)); }
  Ok get_local_address_entry(uint32_t i, LocalAddress* out) {
    return ok(&NetplayProvider::get_local_address_entry, i, out, int32_t(0));
  }
  Ok get_local_address(char* out, size_t size) {
    return ok(&NetplayProvider::get_local_address, out, uint32_t(size), int32_t(0));
  }
  Ok get_public_address(char* out, size_t size) {
    return ok(&NetplayProvider::get_public_address, out, uint32_t(size));
  }
  Int online_player_count() { return num(&NetplayProvider::online_player_count); }
  Ok get_online_player(uint32_t i, OnlinePlayer* out) {
    return ok(&NetplayProvider::get_online_player, i, out, int32_t(0));
  }
  // Rooms.
  Int host_lobby(const HostLobbyParams& params) { return num(&NetplayProvider::host_lobby, &params); }
  Int join_lobby(const char* target, const char* password, const char* bind) {
    return num(&NetplayProvider::join_lobby, target, password, bind);
  }
  bool leave_lobby() { return run(&NetplayProvider::leave_lobby); }
  Int in_lobby() { return num(&NetplayProvider::in_lobby); }
  Int is_host() { return num(&NetplayProvider::is_host, t_); }
  Int member_count() { return num(&NetplayProvider::member_count); }
  Ok get_member(uint32_t i, LobbyMember* out) { return ok(&NetplayProvider::get_member, i, out, int32_t(0)); }
  Int lobby_player_count() { return num(&NetplayProvider::lobby_player_count); }
  Int spectators_offered() { return num(&NetplayProvider::spectators_offered); }
  Int spectator_slot_count() { return num(&NetplayProvider::spectator_slot_count); }
  Int first_spectator_slot() { return num(&NetplayProvider::first_spectator_slot, int32_t(0)); }
  Int move_member(int from, int to) { return num(&NetplayProvider::move_member, int32_t(from), int32_t(to)); }
  Int request_seat(int slot) { return num(&NetplayProvider::request_seat, int32_t(slot)); }
  Int request_seat_swap(int slot) { return num(&NetplayProvider::request_seat_swap, int32_t(slot)); }
  Int host_can_spectate() { return num(&NetplayProvider::host_can_spectate); }
  bool kick_member(int index) { return run(&NetplayProvider::kick_member, int32_t(index)); }
  Int pending_swap_request(char* name, size_t size, int* slot) {
    int32_t s = slot ? *slot : -1;
    Int r = num(&NetplayProvider::pending_swap_request, name, uint32_t(size), &s);
    if (slot) *slot = s;
    return r;
  }
  bool answer_swap_request(bool accept) { return run(&NetplayProvider::answer_swap_request, uint8_t(accept)); }
  Int swap_request_state() { return num(&NetplayProvider::swap_request_state); }
  bool clear_swap_request_state() { return run(&NetplayProvider::clear_swap_request_state); }
  Int linked_lobby_offered() { return num(&NetplayProvider::linked_lobby_offered); }
  Int lobby_type() { return num(&NetplayProvider::lobby_type); }
  bool set_lobby_type(int type) { return run(&NetplayProvider::set_lobby_type, int32_t(type)); }
  Int spectators_allowed() { return num(&NetplayProvider::spectators_allowed); }
  bool set_spectators_allowed(bool on) { return run(&NetplayProvider::set_spectators_allowed, uint8_t(on)); }
  Int rollback_default(int max_players) { return num(&NetplayProvider::rollback_default, uint32_t(max_players)); }
  Int mode_player_count(bool lan) { return num(&NetplayProvider::mode_player_count, uint8_t(lan)); }
  Int room_value_a() { return num(&NetplayProvider::room_value_a); }
  Int room_value_b() { return num(&NetplayProvider::room_value_b); }
  Int room_option_e() { return num(&NetplayProvider::room_option_e); }
  bool set_memory_card_seat(int seat, bool flag) {
    return run(&NetplayProvider::set_memory_card_seat, int32_t(seat), uint8_t(flag));
  }
  Int memory_card_flag() { return num(&NetplayProvider::memory_card_flag); }
  bool set_memory_card_flag(bool on) { return run(&NetplayProvider::set_memory_card_flag, uint8_t(on)); }
  // Match settings and start.
  bool set_local_ready(bool ready) { return run(&NetplayProvider::set_local_ready, uint8_t(ready)); }
  Int input_delay() { return num(&NetplayProvider::input_delay); }
  bool set_input_delay(uint32_t frames) { return run(&NetplayProvider::set_input_delay, frames); }
  Int input_prediction() { return num(&NetplayProvider::input_prediction); }
  bool set_input_prediction(uint32_t frames) { return run(&NetplayProvider::set_input_prediction, frames); }
  Int rollback_enabled() { return num(&NetplayProvider::rollback_enabled); }
  bool set_rollback_enabled(bool on) { return run(&NetplayProvider::set_rollback_enabled, uint8_t(on)); }
  Int multitap_analog() { return num(&NetplayProvider::multitap_analog); }
  bool set_multitap_analog(bool on) { return run(&NetplayProvider::set_multitap_analog, uint8_t(on)); }
  bool set_mods_ready(bool ready) { return run(&NetplayProvider::set_mods_ready, uint8_t(ready)); }
  Int missing_mod_count() { return num(&NetplayProvider::missing_mod_count); }
  Int start_match(const LauncherSettings* settings) { return num(&NetplayProvider::start_match, settings); }
  Int launch_pending() { return num(&NetplayProvider::launch_pending); }
  bool clear_pending_launch() { return run(&NetplayProvider::clear_pending_launch); }
  Ok take_launch(LaunchRecord* out) { return ok(&NetplayProvider::take_launch, out); }
  Text take_error_code() { return text(&NetplayProvider::take_error_code, t_); }
  bool clear_error_code() { return run(&NetplayProvider::clear_error_code); }
  Int guest_not_connected() { return num(&NetplayProvider::guest_not_connected, int32_t(0)); }
  Text last_error_text() { return text(&NetplayProvider::last_error_text); }
  Ok get_match_relay(char* out, size_t size) { return ok(&NetplayProvider::get_match_relay, out, uint32_t(size)); }
  Text accept_launch_record(const char* record) { return text(&NetplayProvider::accept_launch_record, record); }
  bool lobby_list_option_a(int value) { return run(&NetplayProvider::lobby_list_option_a, int32_t(value)); }
  bool lobby_list_option_b(int value) { return run(&NetplayProvider::lobby_list_option_b, int32_t(value)); }
  // Connection types of the match: labels by index, each with its id.
  Int connection_type_count() { return num(&NetplayProvider::connection_type_count); }
  Text get_connection_type(uint32_t i, int* id) {
    int32_t v = id ? *id : 0;
    Text r = text(&NetplayProvider::get_connection_type, i, &v);
    if (id) *id = v;
    return r;
  }
  Int connection_type() { return num(&NetplayProvider::connection_type); }
  bool set_connection_type(uint32_t id) { return run(&NetplayProvider::set_connection_type, id); }
  // The room's mod plan: the host's mods and what this machine lacks.
  Int lobby_mod_count() { return num(&NetplayProvider::lobby_mod_count); }
  Ok get_lobby_mod(uint32_t i, LobbyMod* out) { return ok(&NetplayProvider::get_lobby_mod, i, out, int32_t(0)); }
  Int mod_download_flag() { return num(&NetplayProvider::mod_download_flag); }
  Int download_mod(uint32_t i) { return num(&NetplayProvider::download_mod, i); }
  Int mod_download_progress(uint32_t i) { return num(&NetplayProvider::mod_download_progress, i); }
  Int download_missing_mods() { return num(&NetplayProvider::download_missing_mods); }
  bool cancel_mod_downloads() { return run(&NetplayProvider::cancel_mod_downloads); }
  Int mod_plan_state() { return num(&NetplayProvider::mod_plan_state); }
  Int mod_transfer_error(char* out, size_t size) {
    return num(&NetplayProvider::mod_transfer_error, out, uint32_t(size));
  }
  // Chat: the room's and the server-wide one.
  Int send_lobby_chat(const char* text) { return num(&NetplayProvider::send_lobby_chat, text); }
  Int lobby_chat_count() { return num(&NetplayProvider::lobby_chat_count); }
  Ok get_lobby_chat_line(uint32_t i, ChatLine* out) {
    return ok(&NetplayProvider::get_lobby_chat_line, i, out, int32_t(0));
  }
  Int send_server_chat(const char* text) { return num(&NetplayProvider::send_server_chat, text); }
  Int server_chat_count() { return num(&NetplayProvider::server_chat_count); }
  Ok get_server_chat_line(uint32_t i, ChatLine* out) {
    return ok(&NetplayProvider::get_server_chat_line, i, out, int32_t(0));
  }
  // Names, sign-in and reports.
  Int name_rejected(const char* name) { return num(&NetplayProvider::name_rejected, name); }
  Int sign_in_offered() { return num(&NetplayProvider::sign_in_offered); }
  Int begin_sign_in() { return num(&NetplayProvider::begin_sign_in); }
  Int sign_in_state() { return num(&NetplayProvider::sign_in_state); }
  Text account_name() { return text(&NetplayProvider::account_name); }
  Text account_handle() { return text(&NetplayProvider::account_handle); }
  Text sign_in_error() { return text(&NetplayProvider::sign_in_error); }
  bool sign_out() { return run(&NetplayProvider::sign_out); }
  Int set_account_display_name(const char* name) { return num(&NetplayProvider::set_account_display_name, name); }
  Int report_message(const char* const* ids, int count, const char* reason, const char* note) {
    return num(&NetplayProvider::report_message, ids, int32_t(count), reason, note);
  }
  // Automatch.
  Int automatch_offered() { return num(&NetplayProvider::automatch_offered); }
  Int automatch_queue_count() { return num(&NetplayProvider::automatch_queue_count); }
  Ok get_automatch_queue(uint32_t i, AutomatchQueue* out) { return ok(&NetplayProvider::get_automatch_queue, i, out); }
  Int join_automatch(const char* queue) { return num(&NetplayProvider::join_automatch, queue); }
  bool leave_automatch() { return run(&NetplayProvider::leave_automatch); }
  Int automatch_state() { return num(&NetplayProvider::automatch_state); }
  Int automatch_seconds() { return num(&NetplayProvider::automatch_seconds); }
  Int automatch_waiting() { return num(&NetplayProvider::automatch_waiting); }
  Ok get_match_offer(MatchOffer* out) { return ok(&NetplayProvider::get_match_offer, out); }
  bool answer_match_offer(bool accept) { return run(&NetplayProvider::answer_match_offer, uint8_t(accept)); }

 private:
  template <typename... P, typename... A>
  Int num(int32_t (*NetplayProvider::*member)(void*, P...), A... a) {
    if (!t_ || !(t_->*member)) return {};
    return int((t_->*member)(t_->user_data, a...));
  }
  template <typename... P, typename... A>
  Ok ok(int32_t (*NetplayProvider::*member)(void*, P...), A... a) {
    if (!t_ || !(t_->*member)) return {};
    return (t_->*member)(t_->user_data, a...) != 0;
  }
  // A borrowed text, copied; a null answer reads as empty.
  template <typename... P, typename... A>
  Text text(const char* (*NetplayProvider::*member)(void*, P...), A... a) {
    if (!t_ || !(t_->*member)) return {};
    const char* answer = (t_->*member)(t_->user_data, a...);
    return std::string(answer ? answer : "");
  }
  template <typename... P, typename... A>
  bool run(void (*NetplayProvider::*member)(void*, P...), A... a) {
    if (!t_ || !(t_->*member)) return false;
    (t_->*member)(t_->user_data, a...);
    return true;
  }
  const NetplayProvider* t_ = nullptr;
};

// The model's provider: empty unless netplay is offered.
NetplayCalls netplay_provider(const LauncherModel* model);

// ---- netplay state of the screens (UI thread, process-wide) ----

struct NetplayState {
  char status[160];
  int32_t mode;  // 1 LAN / Direct IP, 2 online lobby server
  int32_t selected_lobby;
  uint8_t connecting;
  uint8_t lobby_refresh;
  char lobby_url[256];
  char detected_address[64];
  char preferred_address[64];
  char host_port[16];
  LocalAddress addresses[8];
  int32_t address_count;
  // Room.
  uint8_t room_is_lan;
  char room_address[96];
  int32_t player_count;
  int32_t input_delay;
  uint8_t manual_delay;
  int32_t input_prediction;
  uint8_t manual_prediction;
  uint8_t rollback;
  uint8_t settings_open;
  int32_t room_value_a;  // read from the provider while the settings are open
  int32_t room_value_b;
  int32_t room_option_e;  // read from the provider every frame in the room
  uint8_t settings_loaded;
  uint8_t mods_open;
  char lobby_chat[256];
  int32_t lobby_chat_serial;
  uint8_t lobby_chat_refocus;
  char server_chat[256];
  int32_t server_chat_serial;
  uint8_t server_chat_refocus;
  // Modals.
  uint8_t host_open;
  uint8_t host_lan;
  int32_t host_max_players;
  char host_password[64];
  char host_error[160];
  uint8_t join_open;
  char join_host[64];
  char join_port[16];
  char join_password[64];
  uint8_t password_prompt_open;
  char password[64];
  uint8_t name_open;
  uint8_t name_auto_opened;
  char name_edit[64];
  char name_error[128];
  uint8_t automatch_open;
  uint8_t offer_shown;
  uint8_t report_open;
  char report_message_id[40];
  char report_sender[64];
  int32_t report_reason;
  char report_note[512];
  char report_error[128];
  uint8_t moderation_open;
  uint8_t network_settings_open;
  uint8_t settings_file_read;
  double sign_in_check_start;
  double decline_until;
};

NetplayState& netplay_state();
// Back to the state of a new process (tests and a new window run).
void netplay_state_reset();
// Copies a status text (cut to the field).
void netplay_set_status(const char* text);

// ---- texts and rules ----

// Copies an outside text for display or keeping: at most `capacity` - 1
// bytes, control characters (below 0x20 and 0x7f) dropped, never ending
// inside a UTF-8 sequence; always terminated.
void clean_outside_text(const char* text, char* out, size_t capacity);
// The same in place for a fixed field a provider filled.
template <size_t N>
void clean_field(char (&field)[N]) {
  field[N - 1] = 0;
  char copy[N];
  clean_outside_text(field, copy, N);
  std::char_traits<char>::copy(field, copy, N);
}

// The sentence for a lobby error code: `guest_unreachable` chooses between
// the two "relay_unavailable" texts and `last_error` fills "cooldown".
// Codes the table does not know give "Lobby error: CODE". The effect codes
// "name_rejected" and "lobby_name_rejected" give their modal error texts.
std::string netplay_error_text(const char* code, bool guest_unreachable, const char* last_error);
// Null for a code that is not one of the four relay refusals.
const char* netplay_relay_refusal_text(const char* code, bool guest_unreachable);
// Whether a code needs the provider's guest-connection answer.
bool netplay_code_asks_guest(const char* code);
void netplay_apply_lobby_error(LauncherModel* model);
void netplay_take_launch(LauncherModel* model);

// The chat text to send: leading and trailing spaces removed; empty when
// nothing remains.
std::string chat_trim(const char* text);

// Copies a display text into `out` (1024 bytes) with every emoji glyph code
// point the emoji layer handed out turned back into its original sequence.
// A lead byte counts as one only when its whole sequence is present; a piece
// that would not fit in 1023 bytes ends the copy. Always terminated.
constexpr size_t kEmojiRestoreSize = 1024;
void emoji_restore_text(const char* text, char* out);
// Rewrites an edit buffer so that emoji typed or pasted show as glyphs:
// restore, then prepare again. The cursor follows the converted text before
// it. Nothing changes when the result equals the buffer or does not fit.
// Returns whether the buffer was rewritten; `cursor` is updated then.
bool chat_convert_buffer(char* buffer, size_t size, int* cursor);

// The automatic input delay for the highest peer latency, and the
// prediction that goes with a delay.
int auto_input_delay(int max_latency_ms, bool rollback);
int auto_input_prediction(int delay);

// ---- UDP ports and addresses ----

int udp_port_is_free(int port);
int find_free_udp_port(int start, int count);
int find_free_netplay_port(char* buffer, size_t size);
int address_port(const char* text);
int replace_address_port(char* text, size_t size, int port);
// Decimal digits only, 1..65535.
bool port_text_valid(const char* text);

// ---- moderation list and network settings ----

struct ModerationEntry {
  char key[40];
  char label[64];
  int32_t state;  // 1 ignored, 2 blocked
};
constexpr int kModerationMax = 512;

void load_moderation_list(const char* settings_folder);
int save_moderation_list();
void set_moderation_state(const char* key, const char* label, int state);
int moderation_entry_count();
int moderation_entry(int index, char* key, size_t key_size, char* label, size_t label_size, int* state);
size_t blocked_accounts_text(char* buffer, size_t size);
int moderation_state(const char* key);
bool moderation_is_listed(const char* key);
bool moderation_is_blocked(const char* key);

// "saves/netplay/network settings" under `root` ("." when empty).
std::string network_settings_path(const char* root);
void save_network_settings(const char* root);
void load_network_settings(const char* root);

// ---- pages and modals ----

std::string netplay_display_name(const LauncherModel* model);
// The room seat of this machine's player, 1-based: the seat of the member
// the provider marks as this machine's, else of the first member named as
// the local player (the model's player name, else the account name; its
// place in the list when it has no seat), else 1.
int netplay_local_seat(const LauncherModel* model);
bool draw_option_card(const LauncherTheme& theme, const char* id, const char* title, const char* description,
                      bool highlighted, float width);
void draw_netplay_mode_page(LauncherModel* model, const LauncherTheme& theme);
// "Your display": the host's display sizes, when it offers more than one.
void draw_display_size_combo(LauncherModel* model);
void draw_netplay_lobbies_page(LauncherModel* model, const LauncherTheme& theme);
void draw_lobby_room_page(LauncherModel* model, const LauncherTheme& theme);
void draw_sign_in_page(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_footer_row(LauncherModel* model, const LauncherTheme& theme, float x, float y, float width);
void draw_lobby_footer(LauncherModel* model, const LauncherTheme& theme, float x, float y, float width);
void draw_netplay_modals(LauncherModel* model, const LauncherTheme& theme);
void start_lobby_connection(LauncherModel* model);
void join_selected_lobby(LauncherModel* model);
void refresh_local_addresses(LauncherModel* model);
void send_block_list(LauncherModel* model);
void open_player_name_editor(LauncherModel* model);
void netplay_press_lobby_play(LauncherModel* model);
// Host Lobby's "Create Lobby" and Join Direct's "Join Direct": 0 when the
// room was created or joined, else -1 with the error in the host modal's
// error text or the status text.
int netplay_create_lobby(LauncherModel* model);
int netplay_join_direct(LauncherModel* model);

// A ";"-separated id list as display names joined with ", ": a
// "package/feature" id the mod host knows gives the feature's title, any
// other id stays as it is; empty pieces are skipped.
std::string launcher_mod_list_text(const LauncherModel* model, const char* ids);

// The room's mod plan. Lobby Mods: the host picks the features, a guest
// sees the plan and fetches what it lacks (drawn while its flag is set).
void draw_lobby_mods_modal(LauncherModel* model, const LauncherTheme& theme, bool hosting);
// A file one of the plan's mods needs and this machine has not given.
struct MissingModResource {
  std::string package_id;
  std::string feature_key;
  std::string mod_name;
  VorranLauncherCModResource resource;
};
// In plan order, then feature order, then resource order; each label once.
// Empty without a mod host with resource slots or a provider with a plan.
std::vector<MissingModResource> collect_missing_mod_resources(LauncherModel* model, NetplayCalls provider);
// Raises "Mod files needed" when that list appears or grows; every frame.
void prompt_mod_files_needed(LauncherModel* model, const LauncherTheme& theme, NetplayCalls provider, bool hosting);

// The context menu of a player name, on the item drawn just before it.
void draw_player_menu(LauncherModel* model, const char* account_key, const char* name, const char* message_id);

// The source of one chat panel.
struct ChatSource {
  NetplayCalls provider;
  bool server;  // the server-wide chat, else the room's
};
void draw_chat_panel(LauncherModel* model, const LauncherTheme& theme, const ChatSource& source, const char* id,
                     const char* title, const char* empty_text, const char* hint, const char* failure_text, char* edit,
                     size_t edit_size, int32_t* last_serial, uint8_t* refocus);
// Sends what the edit field holds; true when it was sent (the field is
// then emptied), false when there was nothing to send or the send failed
// (`failure_text` is then the status).
bool chat_send(const ChatSource& source, char* edit, size_t edit_size, const char* failure_text);

}  // namespace launcher
