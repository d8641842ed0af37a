// A netplay provider for the tests, serving lobbies, room members, chat and
// sign-in from a script of lines:
//   lobby ID|NAME|PLAYERS|MAX|LOCKED|LATENCY|REGION
//   member SLOT|NAME|KEY|READY|HOST|LATENCY|LOCAL|SPECTATOR[|BRINGS CARD|HAS CARD|OFFERS CARD]
//   chat SENDER|KEY|TEXT|OWN|SYSTEM      (room chat; "server-chat" for the server's)
//   online NAME|KEY|IN_LOBBY|HOSTING|YOU
//   signin STATE|ACCOUNT NAME
//   address ADDRESS|LABEL
//   host | connected | spectators FIRST|COUNT | seats N | chat-send-fails
//   reports                              (offers message reports)
// Fields are copied into the records as given, control characters included,
// so the screens' cleaning is what stands between them and the user.
#pragma once

#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "netplay.h"

namespace launcher_test {

// Stands in for the netplay service by filling one table of function pointers whose user pointer
// is this object. The callbacks hold no state of their own: each that needs any gets back to the
// object through self() and reads or records in the public fields at the moment of the call, so a
// test can change a field between frames and the next call sees it. Whether an optional operation
// exists at all is decided only in table(), which must run again after a test changes that.
class FakeNetplay {
 public:
  // The optional operations stay null after construction, whatever the script says; they appear
  // with the first table() call.
  explicit FakeNetplay(const std::string& script = "") {
    load(script);
    fill();
  }
  // The table holds this object's address, so a copy's callbacks would still read and write the
  // original.
  FakeNetplay(const FakeNetplay&) = delete;
  FakeNetplay& operator=(const FakeNetplay&) = delete;

  // Adds to what is already there: records are appended and flags are only switched on. A test
  // that loads a second script for a new case has to clear the lists and flags it reuses first.
  // Lines with an unknown word, blank ones included, are skipped.
  void load(const std::string& script) {
    std::istringstream in(script);
    std::string line;
    while (std::getline(in, line)) {
      // Only the first space separates the word from its fields, so names and chat text may
      // contain spaces. A line without one, such as "host", is all word, because substr with npos
      // takes the rest.
      const size_t space = line.find(' ');
      const std::string word = line.substr(0, space);
      const std::vector<std::string> f = split(space == std::string::npos ? "" : line.substr(space + 1));
      // Fields left off the end read as empty text or 0. "member 0|Me|k0|1|1|0|1|0" has eight
      // fields, so its three card flags come out 0.
      auto at = [&](size_t i) { return i < f.size() ? f[i] : std::string(); };
      auto num = [&](size_t i) { return i < f.size() ? std::atoi(f[i].c_str()) : 0; };
      if (word == "lobby") {
        // Zeroed first because put() writes no terminator; the zeros after a shorter text end it.
        // The other records rely on the same thing.
        launcher::LobbyRecord l{};
        put(l.id, at(0));
        put(l.name, at(1));
        l.players = num(2), l.max_players = num(3), l.locked = num(4), l.latency_ms = num(5);
        put(l.region, at(6));
        lobbies.push_back(l);
      } else if (word == "member") {
        launcher::LobbyMember m{};
        m.slot = num(0);
        put(m.name, at(1));
        put(m.account_key, at(2));
        m.ready = num(3), m.is_host = num(4), m.latency_ms = num(5), m.is_local = num(6), m.is_spectator = num(7);
        m.can_bring_card = num(8), m.has_card = num(9), m.card_offered = num(10);
        members.push_back(m);
      } else if (word == "chat" || word == "server-chat") {
        launcher::ChatLine c{};
        put(c.sender, at(0));
        put(c.account_key, at(1));
        put(c.text, at(2));
        c.own = num(3), c.system = num(4);
        auto& log = word == "chat" ? lobby_chat : server_chat;
        // Counted before the line is added and separately for each log, so the first room line and
        // the first server line are both serial 1 with the id "m1".
        c.serial = static_cast<int>(log.size()) + 1;
        std::snprintf(c.message_id, sizeof c.message_id, "m%d", c.serial);
        log.push_back(c);
      } else if (word == "online") {
        launcher::OnlinePlayer o{};
        put(o.name, at(0));
        put(o.account_key, at(1));
        o.in_lobby = num(2), o.hosting = num(3), o.is_you = num(4);
        online.push_back(o);
      } else if (word == "signin") {
        sign_in = num(0);
        account = at(1);
      } else if (word == "address") {
        launcher::LocalAddress a{};
        put(a.address, at(0));
        put(a.label, at(1));
        addresses.push_back(a);
      } else if (word == "host") {
        hosting = true;
      } else if (word == "connected") {
        connected = true;
      } else if (word == "spectators") {
        spectator_first = num(0), spectator_count = num(1);
      } else if (word == "seats") {
        seats = num(0);
      } else if (word == "chat-send-fails") {
        chat_fails = true;
      } else if (word == "reports") {
        reports = true;
      }
    }
  }

  // The table to hand to the launcher; the operations offered only when the
  // script or the test asks for them are set or cleared by their fields.
  const launcher::NetplayProvider* table() {
    // The callback reads the optional without checking it. After clearing such a field, call
    // table() again before anything uses the table, so that the slot becomes null.
    t_.lobby_type = type ? [](void* u) -> int32_t { return *self(u)->type; } : nullptr;
    // Stores the value where lobby_type reads it, so the launcher gets back what it set.
    t_.set_lobby_type = type ? [](void* u, int32_t v) { self(u)->type = v; } : nullptr;
    t_.linked_lobby_offered = linked_offered ? [](void* u) -> int32_t { return *self(u)->linked_offered; } : nullptr;
    t_.memory_card_flag = card_flag ? [](void* u) -> int32_t { return *self(u)->card_flag; } : nullptr;
    // Records the request without changing card_flag: the room keeps reading the test's value
    // after a click, and the test checks what was sent.
    t_.set_memory_card_flag = card_flag ? [](void* u, uint8_t on) { self(u)->card_flags_set.push_back(on); } : nullptr;
    t_.set_memory_card_seat =
        card_seat_offered ? [](void* u, int32_t seat, uint8_t flag) { self(u)->card_seats.push_back({seat, flag}); }
                          : nullptr;
    // Rows past the end of the list report -1. With {40}, row 0 gives 40 and row 1 gives -1.
    t_.mod_download_progress = row_progress ? [](void* u, uint32_t i) -> int32_t {
      const std::vector<int>& rows = *self(u)->row_progress;
      return i < rows.size() ? rows[i] : -1;
    }
    : nullptr;
    // Keeps the first message id and the reason, as "m1|reason", or "|reason" when no ids come;
    // the last argument is dropped.
    t_.report_message =
        reports ? [](void* u, const char* const* ids, int32_t count, const char* reason, const char*) -> int32_t {
      self(u)->reported.push_back(std::string(count > 0 ? ids[0] : "") + "|" + reason);
      return 0;
    }
    : nullptr;
    // The address is the same on every call, so a test may ignore the result and call this just to
    // refresh the table the launcher already holds. It is valid while this object lives.
    return &t_;
  }
  // The table as it stands, for tests that add or clear operations.
  launcher::NetplayProvider& slots() { return t_; }

  using Int = std::optional<int>;
  std::vector<launcher::LobbyRecord> lobbies;
  std::vector<launcher::LobbyMember> members;
  std::vector<launcher::ChatLine> lobby_chat, server_chat;
  std::vector<launcher::OnlinePlayer> online;
  std::vector<launcher::LocalAddress> addresses;
  // What the launcher sent, in call order. Nothing here empties these lists, so a test that counts
  // entries per case clears them itself.
  std::vector<std::string> blocked, joins, hosted, sent_chat;
  std::vector<std::pair<int, int>> moves;
  std::vector<int> kicks;
  std::vector<launcher::LobbyMod> plan;
  Int type, linked_offered;  // unset: the operation is missing
  // The "zov" memory-card operations: the room's guest-card flag (unset:
  // both flag operations missing), the seat operation's presence, and what
  // the launcher sent.
  Int card_flag;
  bool card_seat_offered = false;
  std::vector<std::pair<int, int>> card_seats;
  std::vector<int> card_flags_set;
  // Each plan row's download percent (unset: the operation is missing).
  std::optional<std::vector<int>> row_progress;
  int room_option_reads = 0;
  std::vector<std::string> reported;
  bool reports = false;
  int automatch = 0, waiting = 0, queued_seconds = 0, queue_leaves = 0;
  std::vector<std::string> queue_joins;
  // Negative means sign-in is not offered; 0 and above are offered and returned as the state.
  int sign_in = -1;
  std::string account;
  bool hosting = false, connected = false, chat_fails = false;
  int spectator_first = 0, spectator_count = 0, seats = 0;
  int polls = 0, connects = 0, lan_mode = 0, starts = 0;
  // -1 until the launcher sets a value; the matching getters return these same fields.
  int delay_sent = -1, prediction_sent = -1;
  bool rollback_sent = false;

 private:
  // Valid only for the pointer fill() stored in user_data, which the launcher has to hand back as
  // the first argument.
  static FakeNetplay* self(void* u) { return static_cast<FakeNetplay*>(u); }
  // Shared by the indexed getters. Past the end, which includes index 0 of an empty list, it
  // returns 0 and leaves the output untouched; otherwise it copies a whole record and returns 1.
  // The getters ignore their last argument.
  template <typename R, typename V>
  static int32_t record(const V& list, uint32_t i, R* out) {
    if (i >= list.size()) return 0;
    *out = list[i];
    return 1;
  }
  // Sets the operations that are present in every test. Lambdas without captures convert to plain
  // function pointers, which is why the object has to travel through user_data.
  void fill() {
    launcher::NetplayProvider& t = t_;
    t.user_data = this;
    t.get_lobby_url = [](void*) -> const char* { return "lobby.example.test:9000"; };
    t.poll = [](void* u) { ++self(u)->polls; };
    t.connect = [](void* u) { ++self(u)->connects; };
    t.set_lan_mode = [](void* u, int32_t mode) { self(u)->lan_mode = mode; };
    t.is_connected = [](void* u) -> int32_t { return self(u)->connected ? 1 : 0; };
    t.is_connecting = [](void*) -> int32_t { return 0; };
    t.set_blocked_accounts = [](void* u, const char* text) { self(u)->blocked.push_back(text); };
    t.lobby_count = [](void* u) -> int32_t { return int32_t(self(u)->lobbies.size()); };
    t.get_lobby = [](void* u, uint32_t i, launcher::LobbyRecord* out, int32_t) {
      return record(self(u)->lobbies, i, out);
    };
    t.get_local_address_entry = [](void* u, uint32_t i, launcher::LocalAddress* out, int32_t) {
      return record(self(u)->addresses, i, out);
    };
    t.online_player_count = [](void* u) -> int32_t { return int32_t(self(u)->online.size()); };
    t.get_online_player = [](void* u, uint32_t i, launcher::OnlinePlayer* out, int32_t) {
      return record(self(u)->online, i, out);
    };
    t.join_lobby = [](void* u, const char* target, const char* password, const char* bind) -> int32_t {
      // Kept as "target|password|bind". All three must be non-null, since they are joined as C
      // strings.
      self(u)->joins.push_back(std::string(target) + "|" + password + "|" + bind);
      return 0;
    };
    t.host_lobby = [](void* u, const launcher::HostLobbyParams* p) -> int32_t {
      self(u)->hosted.push_back(std::string(p->name) + "|" + p->address);
      return 0;
    };
    // Constant, so the room can be drawn without a join or host call before it.
    t.in_lobby = [](void*) -> int32_t { return 1; };
    t.is_host = [](void* u, const launcher::NetplayProvider*) -> int32_t { return self(u)->hosting ? 1 : 0; };
    t.member_count = [](void* u) -> int32_t { return int32_t(self(u)->members.size()); };
    t.get_member = [](void* u, uint32_t i, launcher::LobbyMember* out, int32_t) {
      return record(self(u)->members, i, out);
    };
    t.lobby_player_count = [](void* u) -> int32_t { return self(u)->seats; };
    t.spectators_offered = [](void* u) -> int32_t { return self(u)->spectator_count > 0 ? 1 : 0; };
    t.spectator_slot_count = [](void* u) -> int32_t { return self(u)->spectator_count; };
    t.first_spectator_slot = [](void* u, int32_t) -> int32_t { return self(u)->spectator_first; };
    t.move_member = [](void* u, int32_t from, int32_t to) -> int32_t {
      // Only the request is kept; the members stay in their slots, so later frames still draw the
      // old seating.
      self(u)->moves.push_back({from, to});
      return 0;
    };
    t.kick_member = [](void* u, int32_t slot) { self(u)->kicks.push_back(slot); };
    t.input_delay = [](void* u) -> int32_t { return self(u)->delay_sent; };
    t.set_input_delay = [](void* u, uint32_t d) { self(u)->delay_sent = int(d); };
    t.input_prediction = [](void* u) -> int32_t { return self(u)->prediction_sent; };
    t.set_input_prediction = [](void* u, uint32_t p) { self(u)->prediction_sent = int(p); };
    t.set_rollback_enabled = [](void* u, uint8_t on) { self(u)->rollback_sent = on != 0; };
    // The comma counts the start and then returns 0. Nothing is launched, and launch_pending stays
    // 0.
    t.start_match = [](void* u, const launcher::LauncherSettings*) -> int32_t { return ++self(u)->starts, 0; };
    t.launch_pending = [](void*) -> int32_t { return 0; };
    t.send_lobby_chat = [](void* u, const char* text) -> int32_t {
      // Recorded before the result is chosen, so a send that fails through chat_fails is listed
      // too. The text is not added to lobby_chat.
      self(u)->sent_chat.push_back(text);
      return self(u)->chat_fails ? 1 : 0;
    };
    t.lobby_chat_count = [](void* u) -> int32_t { return int32_t(self(u)->lobby_chat.size()); };
    t.get_lobby_chat_line = [](void* u, uint32_t i, launcher::ChatLine* out, int32_t) {
      return record(self(u)->lobby_chat, i, out);
    };
    t.send_server_chat = [](void* u, const char* text) -> int32_t { return self(u)->sent_chat.push_back(text), 0; };
    t.server_chat_count = [](void* u) -> int32_t { return int32_t(self(u)->server_chat.size()); };
    t.get_server_chat_line = [](void* u, uint32_t i, launcher::ChatLine* out, int32_t) {
      return record(self(u)->server_chat, i, out);
    };
    t.sign_in_offered = [](void* u) -> int32_t { return self(u)->sign_in >= 0 ? 1 : 0; };
    t.sign_in_state = [](void* u) -> int32_t { return self(u)->sign_in >= 0 ? self(u)->sign_in : 0; };
    t.begin_sign_in = [](void*) -> int32_t { return 0; };
    // The pointer is into the account string and lasts only until that string changes.
    t.account_name = [](void* u) -> const char* { return self(u)->account.c_str(); };
    t.automatch_offered = [](void*) -> int32_t { return 1; };
    t.automatch_state = [](void* u) -> int32_t { return self(u)->automatch; };
    t.automatch_waiting = [](void* u) -> int32_t { return self(u)->waiting; };
    t.automatch_seconds = [](void* u) -> int32_t { return self(u)->queued_seconds; };
    t.lobby_mod_count = [](void* u) -> int32_t { return int32_t(self(u)->plan.size()); };
    t.get_lobby_mod = [](void* u, uint32_t i, launcher::LobbyMod* out, int32_t) {
      return record(self(u)->plan, i, out);
    };
    // The returned value is itself the read count: the first read gives 1 and three reads give 3,
    // so a test can check both the number of reads and the value the launcher kept.
    t.room_option_e = [](void* u) -> int32_t { return ++self(u)->room_option_reads; };
    t.automatch_queue_count = [](void*) -> int32_t { return 1; };
    t.join_automatch = [](void* u, const char* queue) -> int32_t { return self(u)->queue_joins.push_back(queue), 0; };
    t.leave_automatch = [](void* u) { ++self(u)->queue_leaves; };
  }
  // Value-initialised, so an operation that neither fill() nor table() sets is null, which is how
  // a missing one looks.
  launcher::NetplayProvider t_{};

  // Keeps empty fields so that positions hold: "0||k0" gives "0", "" and "k0". Empty text gives
  // one empty field, and a bar at the end adds an empty last one.
  static std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (true) {
      const size_t bar = text.find('|', at);
      out.push_back(text.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
      if (bar == std::string::npos) break;
      at = bar + 1;
    }
    return out;
  }
  // Copies a field whole, without a terminator when it fills the field.
  template <size_t N>
  static void put(char (&field)[N], const std::string& text) {
    // With a field of 4, "ABCDE" is cut to "ABCD" with no terminator, while "AB" writes two bytes
    // and leaves the rest as it was.
    std::memcpy(field, text.data(), std::min(N, text.size()));
  }
};

}  // namespace launcher_test
