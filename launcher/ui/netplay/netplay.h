// The launcher's netplay screens: the mode page, the lobby list, the lobby
// room with its seats and chat, the netplay footer rows and the modals for
// hosting, joining, automatch, the player name and reports; the moderation
// list and the network settings files; the UDP port probes.
//
// The networking itself belongs to a host-supplied NetplayProvider. Every
// operation of the interface has a default that answers "not offered"
// (nullopt or false), and the screens fall back on that answer. This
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

namespace launcher {

// ---- records the provider fills (zeroed by the caller first) ----

struct LobbyMember {
  int32_t slot;
  char name[64];
  char account_key[40];
  int32_t ready;
  int32_t is_host;
  int32_t latency_ms;  // negative: not measured
  int32_t is_local;
  int32_t is_spectator;
  int32_t mod_facts;
  int32_t missing_mods;
  int32_t files_to_select;
  char file_ids[256];
  char region[4];
};

struct LobbyRecord {
  char id[40];  // "lan:" + address for a LAN / Direct IP lobby
  char name[160];
  int32_t players;
  int32_t max_players;
  int32_t locked;
  int32_t latency_ms;
  int32_t kind;  // 1 linked-console lobby
  char region[4];
  int32_t spectators_allowed;
  int32_t max_spectators;
  int32_t spectators;
  int32_t latency_estimated;
};

// One mod of the room's plan, as the host announced it.
struct LobbyMod {
  char package_id[96];
  char name[128];
  char version[32];
  char features[256];  // comma-separated feature keys the plan turns on
  int32_t in_use;
  int32_t installed;  // this machine has it
  int32_t built_in;
  int32_t progress;  // download percent 0..100; -1 none, -2 failed
  char message[128];
  char host_text[256];  // what the host runs, one line each
};

struct LocalAddress {
  char address[64];
  char label[64];
};

struct OnlinePlayer {
  char name[64];
  char account_key[64];
  char region[4];
  char status[64];
  int32_t in_lobby;
  int32_t hosting;
  int32_t is_you;
};

struct ChatLine {
  char sender[64];
  char message_id[40];
  char account_key[40];
  char text[256];
  int32_t own;
  int32_t system;
  int32_t serial;
};

struct AutomatchQueue {
  char id[48];
  char label[64];
  char description[128];
  char release[48];
};

struct MatchOffer {
  char name[64];
  char handle[64];
  char region[4];
  char queue[64];
  int32_t latency_ms;  // negative: unknown
  int32_t seconds_left;
};

struct LaunchRecord {
  int32_t first;  // non-zero: a real launch
  uint8_t rest[244];
};
static_assert(sizeof(LaunchRecord) == 248);

struct HostLobbyParams {
  const char* name;
  const char* address;
  const char* password;
  const LauncherSettings* settings;
  bool lan;
  int max_players;
};

// ---- the provider ----

class NetplayProvider {
 public:
  virtual ~NetplayProvider() = default;
  using Int = std::optional<int>;
  using Text = std::optional<std::string>;

  // Operations whose presence the screens must know before calling them
  // (a button is drawn or hidden by it). A provider that implements one
  // answers true for it here.
  enum class Operation { kick_member, report_message };
  virtual bool offers(Operation) { return false; }

  // Connection to the lobby server or to LAN play.
  virtual Text get_lobby_url() { return {}; }
  virtual bool set_lobby_url(const char*) { return false; }
  virtual bool prepare_connect() { return false; }
  virtual Int is_connected() { return {}; }
  virtual Int is_connecting() { return {}; }
  virtual bool poll() { return false; }
  virtual bool set_player_name(const char*) { return false; }
  virtual bool connect() { return false; }
  virtual bool set_lan_mode(int) { return false; }
  virtual bool set_blocked_accounts(const char*) { return false; }
  // Lists; the record functions answer true when the record was filled.
  virtual Int lobby_count() { return {}; }
  virtual std::optional<bool> get_lobby(uint32_t, LobbyRecord*) { return {}; }
  virtual std::optional<bool> get_local_address_entry(uint32_t, LocalAddress*) { return {}; }
  virtual std::optional<bool> get_local_address(char*, size_t) { return {}; }
  virtual std::optional<bool> get_public_address(char*, size_t) { return {}; }
  virtual Int online_player_count() { return {}; }
  virtual std::optional<bool> get_online_player(uint32_t, OnlinePlayer*) { return {}; }
  // Rooms.
  virtual Int host_lobby(const HostLobbyParams&) { return {}; }
  virtual Int join_lobby(const char*, const char*, const char*) { return {}; }
  virtual bool leave_lobby() { return false; }
  virtual Int in_lobby() { return {}; }
  virtual Int is_host() { return {}; }
  virtual Int member_count() { return {}; }
  virtual std::optional<bool> get_member(uint32_t, LobbyMember*) { return {}; }
  virtual Int lobby_player_count() { return {}; }
  virtual Int spectators_offered() { return {}; }
  virtual Int spectator_slot_count() { return {}; }
  virtual Int first_spectator_slot() { return {}; }
  virtual Int move_member(int, int) { return {}; }
  virtual Int request_seat(int) { return {}; }
  virtual Int request_seat_swap(int) { return {}; }
  virtual Int host_can_spectate() { return {}; }
  virtual bool kick_member(int) { return false; }
  virtual Int pending_swap_request(char*, size_t, int*) { return {}; }
  virtual bool answer_swap_request(bool) { return false; }
  virtual Int swap_request_state() { return {}; }
  virtual bool clear_swap_request_state() { return false; }
  virtual Int linked_lobby_offered() { return {}; }
  virtual Int lobby_type() { return {}; }
  virtual bool set_lobby_type(int) { return false; }
  virtual Int spectators_allowed() { return {}; }
  virtual bool set_spectators_allowed(bool) { return false; }
  virtual Int rollback_default(int) { return {}; }
  // Match settings and start.
  virtual bool set_local_ready(bool) { return false; }
  virtual Int input_delay() { return {}; }
  virtual bool set_input_delay(uint32_t) { return false; }
  virtual Int input_prediction() { return {}; }
  virtual bool set_input_prediction(uint32_t) { return false; }
  virtual Int rollback_enabled() { return {}; }
  virtual bool set_rollback_enabled(bool) { return false; }
  virtual bool set_mods_ready(bool) { return false; }
  virtual Int missing_mod_count() { return {}; }
  virtual Int start_match(const LauncherSettings*) { return {}; }
  virtual Int launch_pending() { return {}; }
  virtual bool clear_pending_launch() { return false; }
  virtual std::optional<bool> take_launch(LaunchRecord*) { return {}; }
  virtual Text take_error_code() { return {}; }
  virtual bool clear_error_code() { return false; }
  virtual Int guest_not_connected() { return {}; }
  virtual Text last_error_text() { return {}; }
  virtual std::optional<bool> get_match_relay(char*, size_t) { return {}; }
  // Connection types of the match: labels by index, each with its id.
  virtual Int connection_type_count() { return {}; }
  virtual Text get_connection_type(uint32_t, int*) { return {}; }
  virtual Int connection_type() { return {}; }
  virtual bool set_connection_type(uint32_t) { return false; }
  // The room's mod plan: the host's mods and what this machine lacks.
  virtual Int lobby_mod_count() { return {}; }
  virtual std::optional<bool> get_lobby_mod(uint32_t, LobbyMod*) { return {}; }
  // The host changed the plan (a feature was switched).
  virtual bool lobby_mods_changed() { return false; }
  // Non-zero: mods can be fetched from the host.
  virtual Int mod_download_flag() { return {}; }
  // 0 started, -2 already downloading, other: failed.
  virtual Int download_mod(uint32_t) { return {}; }
  // Non-zero: the download could not start.
  virtual Int download_missing_mods() { return {}; }
  virtual bool cancel_mod_downloads() { return false; }
  // Percent of the whole plan's downloads; -1 when unknown.
  virtual Int mod_plan_state() { return {}; }
  // Non-zero with a text: the last transfer failure.
  virtual Int mod_transfer_error(char*, size_t) { return {}; }
  // Chat: the room's and the server-wide one.
  virtual Int send_lobby_chat(const char*) { return {}; }
  virtual Int lobby_chat_count() { return {}; }
  virtual std::optional<bool> get_lobby_chat_line(uint32_t, ChatLine*) { return {}; }
  virtual Int send_server_chat(const char*) { return {}; }
  virtual Int server_chat_count() { return {}; }
  virtual std::optional<bool> get_server_chat_line(uint32_t, ChatLine*) { return {}; }
  // Names, sign-in and reports.
  virtual Int name_rejected(const char*) { return {}; }
  virtual Int sign_in_offered() { return {}; }
  virtual Int begin_sign_in() { return {}; }
  virtual Int sign_in_state() { return {}; }  // 0 none, 1 checking, 2 signed in, 3 failed
  virtual Text account_name() { return {}; }
  virtual Text account_handle() { return {}; }
  virtual Text sign_in_error() { return {}; }
  virtual bool sign_out() { return false; }
  virtual Int set_account_display_name(const char*) { return {}; }
  virtual Int report_message(const char* const*, int, const char*, const char*) { return {}; }
  // Automatch.
  virtual Int automatch_offered() { return {}; }
  virtual Int automatch_queue_count() { return {}; }
  virtual std::optional<bool> get_automatch_queue(uint32_t, AutomatchQueue*) { return {}; }
  virtual Int join_automatch(const char*) { return {}; }
  virtual bool leave_automatch() { return false; }
  virtual Int automatch_state() { return {}; }  // 1 queued, 2/3 offer, else idle
  virtual Int automatch_seconds() { return {}; }
  virtual Int automatch_waiting() { return {}; }
  virtual std::optional<bool> get_match_offer(MatchOffer*) { return {}; }
  virtual bool answer_match_offer(bool) { return false; }
};

// The model's provider: null unless netplay is offered.
NetplayProvider* netplay_provider(const LauncherModel* model);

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
std::vector<MissingModResource> collect_missing_mod_resources(LauncherModel* model, NetplayProvider* provider);
// Raises "Mod files needed" when that list appears or grows; every frame.
void prompt_mod_files_needed(LauncherModel* model, const LauncherTheme& theme, NetplayProvider* provider, bool hosting);

// The context menu of a player name, on the item drawn just before it.
void draw_player_menu(LauncherModel* model, const char* account_key, const char* name, const char* message_id);

// The source of one chat panel.
struct ChatSource {
  NetplayProvider* provider;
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
