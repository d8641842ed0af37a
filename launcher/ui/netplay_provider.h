// The netplay provider: the host's table of operations that the netplay
// screens drive, with the records its operations fill. The host configuration
// hands it to the launcher; the launcher calls nothing else of the host's
// networking.
//
// The table is 125 pointer-sized entries in a fixed order: the provider's
// context first, then the operations, each of which receives the context as
// its first argument. Any operation may be null; the launcher tests each one
// before the call and falls back to "not offered". Entries the launcher never
// calls keep their places as empty slots. Texts a provider returns are
// borrowed and outside input; records are zero-filled before the call, and a
// "0" argument is passed as written. Integer results are 32-bit, and a record
// operation answers nonzero when it filled the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher_settings.h"

namespace launcher {

// ---- records the provider fills (zeroed by the caller first) ----

struct LobbyMember {
  int32_t slot;  // seat index for players, spectator slot number for spectators
  char name[64];
  char account_key[40];
  int32_t ready;
  int32_t is_host;
  int32_t latency_ms;  // negative: not measured
  int32_t is_local;
  int32_t bios_facts;     // the next two are known ("zov")
  int32_t has_bios_dump;  // ("zov")
  int32_t open_bios;      // ("zov")
  int32_t is_spectator;
  int32_t can_bring_card;  // ("zov")
  int32_t has_card;        // ("zov")
  int32_t card_offered;    // ("zov")
  char region[4];
  int32_t mod_facts;
  int32_t missing_mods;
  int32_t files_to_select;
  char file_ids[256];  // ";"-separated, to the end of the record
};
static_assert(sizeof(LobbyMember) == 424 && offsetof(LobbyMember, is_spectator) == 136 &&
              offsetof(LobbyMember, region) == 152 && offsetof(LobbyMember, file_ids) == 168);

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
static_assert(sizeof(LobbyRecord) == 240 && offsetof(LobbyRecord, name) == 40 &&
              offsetof(LobbyRecord, players) == 200 && offsetof(LobbyRecord, kind) == 216 &&
              offsetof(LobbyRecord, region) == 220 && offsetof(LobbyRecord, latency_estimated) == 236);

// One mod of the room's plan, as the host announced it.
struct LobbyMod {
  char package_id[96];
  char name[96];
  char version[32];
  char features[192];  // comma-separated feature keys the plan turns on
  int32_t in_use;
  int32_t installed;  // this machine has it
  int32_t built_in;
  int32_t progress;  // download percent 0..100; -1 none, -2 failed
  char message[96];
  char host_text[152];  // what the host runs, one line each
};
static_assert(sizeof(LobbyMod) == 680);

struct LocalAddress {
  char address[64];
  char label[64];
};
static_assert(sizeof(LocalAddress) == 128 && offsetof(LocalAddress, label) == 64);

struct OnlinePlayer {
  char name[64];
  char account_key[40];
  char region[4];
  char status[64];
  int32_t in_lobby;
  int32_t hosting;
  int32_t is_you;
};
static_assert(sizeof(OnlinePlayer) == 184 && offsetof(OnlinePlayer, region) == 104 &&
              offsetof(OnlinePlayer, in_lobby) == 172);

struct ChatLine {
  char sender[64];
  char message_id[40];
  char account_key[40];
  char text[256];
  int32_t own;
  int32_t system;
  int32_t serial;
};
static_assert(sizeof(ChatLine) == 412 && offsetof(ChatLine, message_id) == 64 &&
              offsetof(ChatLine, account_key) == 104 && offsetof(ChatLine, text) == 144 &&
              offsetof(ChatLine, own) == 400 && offsetof(ChatLine, serial) == 408);

struct AutomatchQueue {
  char id[48];
  char label[64];
  char description[128];
  char release[48];
  int32_t value;  // the provider's own; the record goes back whole when a queue is joined
};
static_assert(sizeof(AutomatchQueue) == 292 && offsetof(AutomatchQueue, label) == 48 &&
              offsetof(AutomatchQueue, description) == 112 && offsetof(AutomatchQueue, release) == 240 &&
              offsetof(AutomatchQueue, value) == 288);

struct MatchOffer {
  char name[64];
  char handle[64];
  char region[4];
  char queue[64];
  int32_t latency_ms;  // negative: unknown
  int32_t seconds_left;
};
static_assert(sizeof(MatchOffer) == 204 && offsetof(MatchOffer, region) == 128 && offsetof(MatchOffer, queue) == 132 &&
              offsetof(MatchOffer, latency_ms) == 196 && offsetof(MatchOffer, seconds_left) == 200);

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

// ---- the table ----

struct NetplayProvider {
  void* user_data;
  // Connection to the lobby server or to LAN play.
  const char* (*get_lobby_url)(void* user);
  void (*set_lobby_url)(void* user, const char* url);
  int32_t (*prepare_connect)(void* user);  // result ignored
  int32_t (*is_connected)(void* user);
  void (*poll)(void* user);
  void (*set_player_name)(void* user, const char* name);
  const char* (*default_player_name)(void* user);
  void (*connect)(void* user);
  int32_t (*lobby_count)(void* user);
  int32_t (*get_lobby)(void* user, uint32_t index, LobbyRecord* out, int32_t zero);
  int32_t (*get_local_address)(void* user, char* out, uint32_t size, int32_t zero);
  int32_t (*get_public_address)(void* user, char* out, uint32_t size);
  // Rooms.
  int32_t (*host_lobby)(void* user, const HostLobbyParams* params);
  int32_t (*join_lobby)(void* user, const char* target, const char* password, const char* bind_address);
  void (*leave_lobby)(void* user);
  int32_t (*in_lobby)(void* user);
  int32_t (*is_host)(void* user, const NetplayProvider* provider);
  int32_t (*member_count)(void* user);
  int32_t (*get_member)(void* user, uint32_t index, LobbyMember* out, int32_t zero);
  int32_t (*move_member)(void* user, int32_t from, int32_t to);  // 0 moved
  void* unused_21;
  void* unused_22;
  // Match start.
  void (*set_mods_ready)(void* user, uint8_t ready);
  int32_t (*start_match)(void* user, const LauncherSettings* settings);  // 0 accepted
  int32_t (*launch_pending)(void* user);
  void (*clear_pending_launch)(void* user);
  int32_t (*take_launch)(void* user, LaunchRecord* out);
  int32_t (*get_local_address_entry)(void* user, uint32_t index, LocalAddress* out, int32_t zero);
  void (*kick_member)(void* user, int32_t index);
  const char* (*take_error_code)(void* user, const NetplayProvider* provider);
  void (*clear_error_code)(void* user);
  // Match settings.
  int32_t (*input_delay)(void* user);
  void (*set_input_delay)(void* user, uint32_t frames);
  int32_t (*room_value_a)(void* user);
  void* unused_35;
  int32_t (*lobby_player_count)(void* user);
  int32_t (*room_value_b)(void* user);
  void* unused_38;
  int32_t (*rollback_enabled)(void* user);
  void (*set_rollback_enabled)(void* user, uint8_t on);
  int32_t (*input_prediction)(void* user);
  void (*set_input_prediction)(void* user, uint32_t frames);
  int32_t (*multitap_analog)(void* user);
  void (*set_multitap_analog)(void* user, uint8_t on);
  int32_t (*is_connecting)(void* user);
  void* unused_46;
  void* unused_47;
  void* unused_48;
  void* unused_49;
  // The room's mod plan and its downloads.
  void (*cancel_mod_downloads)(void* user);
  int32_t (*mod_plan_state)(void* user);  // -1 unknown
  int32_t (*mod_transfer_error)(void* user, char* out, uint32_t size);
  int32_t (*linked_lobby_offered)(void* user);
  int32_t (*lobby_type)(void* user);  // 0 standard, 1 linked consoles
  void (*set_lobby_type)(void* user, int32_t type);
  int32_t (*room_option_e)(void* user);
  int32_t (*lobby_mod_count)(void* user);
  int32_t (*get_lobby_mod)(void* user, uint32_t index, LobbyMod* out, int32_t zero);
  int32_t (*missing_mod_count)(void* user);
  int32_t (*download_missing_mods)(void* user);  // nonzero: could not start
  int32_t (*mod_download_flag)(void* user);
  int32_t (*download_mod)(void* user, uint32_t index);           // 0 started, -2 already, other failed
  int32_t (*mod_download_progress)(void* user, uint32_t index);  // percent, -1 none
  // Seats and spectators.
  int32_t (*request_seat)(void* user, int32_t slot);
  int32_t (*request_seat_swap)(void* user, int32_t slot);
  int32_t (*pending_swap_request)(void* user, char* name, uint32_t size, int32_t* slot);
  void (*answer_swap_request)(void* user, uint8_t accept);
  int32_t (*swap_request_state)(void* user);  // 1 waiting, -1 refused, 2 finished
  void (*clear_swap_request_state)(void* user);
  int32_t (*spectators_allowed)(void* user);
  void (*set_spectators_allowed)(void* user, uint8_t on);
  int32_t (*spectators_offered)(void* user);
  int32_t (*spectator_slot_count)(void* user);
  void* unused_74;
  void* unused_75;
  int32_t (*first_spectator_slot)(void* user, int32_t zero);
  void (*set_memory_card_seat)(void* user, int32_t seat, uint8_t flag);
  int32_t (*memory_card_flag)(void* user);
  void (*set_memory_card_flag)(void* user, uint8_t on);
  // Chat and players online.
  int32_t (*send_lobby_chat)(void* user, const char* text);
  int32_t (*lobby_chat_count)(void* user);
  int32_t (*get_lobby_chat_line)(void* user, uint32_t index, ChatLine* out, int32_t zero);
  int32_t (*host_can_spectate)(void* user);
  int32_t (*online_player_count)(void* user);
  int32_t (*get_online_player)(void* user, uint32_t index, OnlinePlayer* out, int32_t zero);
  int32_t (*send_server_chat)(void* user, const char* text);
  int32_t (*server_chat_count)(void* user);
  int32_t (*get_server_chat_line)(void* user, uint32_t index, ChatLine* out, int32_t zero);
  // Names, sign-in, reports and the block list.
  int32_t (*name_rejected)(void* user, const char* name);
  int32_t (*sign_in_offered)(void* user);
  int32_t (*begin_sign_in)(void* user);  // 0 started
  int32_t (*sign_in_state)(void* user);  // 0 none, 1 checking, 2 signed in, 3 failed
  const char* (*account_name)(void* user);
  const char* (*account_handle)(void* user);
  const char* (*sign_in_error)(void* user);
  void (*sign_out)(void* user);
  int32_t (*set_account_display_name)(void* user, const char* name);  // nonzero: refused
  int32_t (*report_message)(void* user, const char* const* message_ids, int32_t count, const char* reason,
                            const char* note);  // 0 sent
  void (*set_blocked_accounts)(void* user, const char* keys);
  void (*set_lan_mode)(void* user, int32_t mode);  // 1 LAN / Direct IP, 2 lobby server
  // Automatch.
  int32_t (*automatch_offered)(void* user);
  int32_t (*automatch_queue_count)(void* user);
  int32_t (*get_automatch_queue)(void* user, uint32_t index, AutomatchQueue* out);
  int32_t (*join_automatch)(void* user, const char* queue);  // nonzero: could not join
  void (*leave_automatch)(void* user);
  int32_t (*automatch_state)(void* user);  // 1 queued, 2 and 3 an offer, else idle
  int32_t (*automatch_seconds)(void* user);
  int32_t (*automatch_waiting)(void* user);
  int32_t (*get_match_offer)(void* user, MatchOffer* out);
  void (*answer_match_offer)(void* user, uint8_t accept);
  const char* (*last_error_text)(void* user);
  // Connection types of the match: labels by index, each with its id.
  int32_t (*connection_type_count)(void* user);
  const char* (*get_connection_type)(void* user, uint32_t index, int32_t* id);
  int32_t (*connection_type)(void* user);
  void (*set_connection_type)(void* user, uint32_t id);
  // Players for a mode, the rollback default and the launch record.
  int32_t (*mode_player_count)(void* user, uint8_t lan);
  int32_t (*rollback_default)(void* user, uint32_t max_players);  // below 0: keep
  const char* (*accept_launch_record)(void* user, const char* record);
  void* unused_119;
  void (*lobby_list_option_a)(void* user, int32_t value);
  int32_t (*get_match_relay)(void* user, char* out, uint32_t size);
  void (*set_local_ready)(void* user, uint8_t ready);
  int32_t (*guest_not_connected)(void* user, int32_t zero);
  void (*lobby_list_option_b)(void* user, int32_t value);
};
static_assert(sizeof(NetplayProvider) == 125 * sizeof(void*), "the host's table has 125 entries");

}  // namespace launcher
