// A netplay provider for the tests, serving lobbies, room members, chat and
// sign-in from a script of lines:
//   lobby ID|NAME|PLAYERS|MAX|LOCKED|LATENCY|REGION
//   member SLOT|NAME|KEY|READY|HOST|LATENCY|LOCAL|SPECTATOR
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
#include <sstream>
#include <string>
#include <vector>

#include "netplay.h"

namespace launcher_test {

class FakeNetplay : public launcher::NetplayProvider {
 public:
  explicit FakeNetplay(const std::string& script = "") { load(script); }

  void load(const std::string& script) {
    std::istringstream in(script);
    std::string line;
    while (std::getline(in, line)) {
      const size_t space = line.find(' ');
      const std::string word = line.substr(0, space);
      const std::vector<std::string> f = split(space == std::string::npos ? "" : line.substr(space + 1));
      auto at = [&](size_t i) { return i < f.size() ? f[i] : std::string(); };
      auto num = [&](size_t i) { return i < f.size() ? std::atoi(f[i].c_str()) : 0; };
      if (word == "lobby") {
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
        members.push_back(m);
      } else if (word == "chat" || word == "server-chat") {
        launcher::ChatLine c{};
        put(c.sender, at(0));
        put(c.account_key, at(1));
        put(c.text, at(2));
        c.own = num(3), c.system = num(4);
        auto& log = word == "chat" ? lobby_chat : server_chat;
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

  Text get_lobby_url() override { return std::string("lobby.example.test:9000"); }
  bool poll() override { return ++polls, true; }
  bool connect() override { return ++connects, true; }
  bool set_lan_mode(int mode) override { return lan_mode = mode, true; }
  Int is_connected() override { return connected ? 1 : 0; }
  Int is_connecting() override { return 0; }
  bool set_blocked_accounts(const char* text) override { return blocked.push_back(text), true; }
  Int lobby_count() override { return static_cast<int>(lobbies.size()); }
  std::optional<bool> get_lobby(uint32_t i, launcher::LobbyRecord* out) override {
    if (i >= lobbies.size()) return false;
    *out = lobbies[i];
    return true;
  }
  std::optional<bool> get_local_address_entry(uint32_t i, launcher::LocalAddress* out) override {
    if (i >= addresses.size()) return false;
    *out = addresses[i];
    return true;
  }
  Int online_player_count() override { return static_cast<int>(online.size()); }
  std::optional<bool> get_online_player(uint32_t i, launcher::OnlinePlayer* out) override {
    if (i >= online.size()) return false;
    *out = online[i];
    return true;
  }
  Int join_lobby(const char* target, const char* password, const char* bind) override {
    joins.push_back(std::string(target) + "|" + password + "|" + bind);
    return 0;
  }
  Int host_lobby(const launcher::HostLobbyParams& p) override {
    hosted.push_back(std::string(p.name) + "|" + p.address);
    return 0;
  }
  Int in_lobby() override { return 1; }
  Int is_host() override { return hosting ? 1 : 0; }
  Int member_count() override { return static_cast<int>(members.size()); }
  std::optional<bool> get_member(uint32_t i, launcher::LobbyMember* out) override {
    if (i >= members.size()) return false;
    *out = members[i];
    return true;
  }
  Int lobby_player_count() override { return seats; }
  Int spectators_offered() override { return spectator_count > 0 ? 1 : 0; }
  Int spectator_slot_count() override { return spectator_count; }
  Int first_spectator_slot() override { return spectator_first; }
  Int move_member(int from, int to) override { return moves.push_back({from, to}), 0; }
  bool kick_member(int slot) override { return kicks.push_back(slot), true; }
  bool offers(Operation op) override {
    return op == Operation::kick_member || (op == Operation::report_message && reports);
  }
  Int report_message(const char* const* ids, int count, const char* reason, const char*) override {
    if (!reports) return {};
    reported.push_back(std::string(count > 0 ? ids[0] : "") + "|" + reason);
    return 0;
  }
  Int input_delay() override { return delay_sent; }
  bool set_input_delay(uint32_t d) override { return delay_sent = static_cast<int>(d), true; }
  Int input_prediction() override { return prediction_sent; }
  bool set_input_prediction(uint32_t p) override { return prediction_sent = static_cast<int>(p), true; }
  bool set_rollback_enabled(bool on) override { return rollback_sent = on, true; }
  Int start_match(const launcher::LauncherSettings*) override { return ++starts, 0; }
  Int launch_pending() override { return 0; }
  Int send_lobby_chat(const char* text) override {
    sent_chat.push_back(text);
    return chat_fails ? 1 : 0;
  }
  Int lobby_chat_count() override { return static_cast<int>(lobby_chat.size()); }
  std::optional<bool> get_lobby_chat_line(uint32_t i, launcher::ChatLine* out) override {
    if (i >= lobby_chat.size()) return false;
    *out = lobby_chat[i];
    return true;
  }
  Int send_server_chat(const char* text) override { return sent_chat.push_back(text), 0; }
  Int server_chat_count() override { return static_cast<int>(server_chat.size()); }
  std::optional<bool> get_server_chat_line(uint32_t i, launcher::ChatLine* out) override {
    if (i >= server_chat.size()) return false;
    *out = server_chat[i];
    return true;
  }
  Int sign_in_offered() override { return sign_in >= 0 ? 1 : 0; }
  Int sign_in_state() override { return sign_in >= 0 ? sign_in : 0; }
  Int begin_sign_in() override { return 0; }
  Text account_name() override { return account; }
  Int automatch_offered() override { return 1; }
  Int automatch_state() override { return automatch; }
  Int automatch_waiting() override { return waiting; }
  Int automatch_seconds() override { return queued_seconds; }
  Int lobby_mod_count() override { return static_cast<int>(plan.size()); }
  std::optional<bool> get_lobby_mod(uint32_t i, launcher::LobbyMod* out) override {
    if (i >= plan.size()) return false;
    *out = plan[i];
    return true;
  }
  Int lobby_type() override { return type; }
  bool set_lobby_type(int t) override { return type = t, true; }
  Int linked_lobby_offered() override { return linked_offered; }
  Int automatch_queue_count() override { return 1; }
  Int join_automatch(const char* queue) override { return queue_joins.push_back(queue), 0; }
  bool leave_automatch() override { return ++queue_leaves, true; }

  std::vector<launcher::LobbyRecord> lobbies;
  std::vector<launcher::LobbyMember> members;
  std::vector<launcher::ChatLine> lobby_chat, server_chat;
  std::vector<launcher::OnlinePlayer> online;
  std::vector<launcher::LocalAddress> addresses;
  std::vector<std::string> blocked, joins, hosted, sent_chat;
  std::vector<std::pair<int, int>> moves;
  std::vector<int> kicks;
  std::vector<launcher::LobbyMod> plan;
  Int type, linked_offered;  // unset: the operation is missing
  std::vector<std::string> reported;
  bool reports = false;
  int automatch = 0, waiting = 0, queued_seconds = 0, queue_leaves = 0;
  std::vector<std::string> queue_joins;
  int sign_in = -1;
  std::string account;
  bool hosting = false, connected = false, chat_fails = false;
  int spectator_first = 0, spectator_count = 0, seats = 0;
  int polls = 0, connects = 0, lan_mode = 0, starts = 0;
  int delay_sent = -1, prediction_sent = -1;
  bool rollback_sent = false;

 private:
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
    std::memcpy(field, text.data(), std::min(N, text.size()));
  }
};

}  // namespace launcher_test
