// The netplay provider as the host hands it over: the table's entries in
// their fixed order, the answer of a missing operation, and a provider
// written as a plain table of functions plugged in through the host
// configuration, whose operations the model and the pages reach.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host_config.h"
#include "launcher_model.h"
#include "console_options.h"
#include "netplay.h"
#include "screens_support.h"

namespace launcher_test {
namespace {

using namespace launcher;

// Every entry by its fixed place: the context, the operations, and the
// places the launcher never calls.
TEST(NetplayProviderTable, EntriesStandInThePublishedOrder) {
  // The slot is typed by hand and the offset comes from the compiler, so the two can disagree. The
  // name is carried along for the failure message.
  struct Entry {
    size_t slot;
    const char* name;
    size_t offset;
  };
// Turns one field name into a whole row: #field gives the text to print and offsetof its byte
// position in NetplayProvider. A renamed or removed member stops the build here instead of passing
// unnoticed.
#define ENTRY(n, field) \
  Entry { n, #field, offsetof(NetplayProvider, field) }
  // The rows must stand in slot order, because the loop below compares each slot with its own
  // index. A row put in the wrong place fails even when its offset is right.
  const Entry expected[] = {
      ENTRY(0, user_data),
      ENTRY(1, get_lobby_url),
      ENTRY(2, set_lobby_url),
      ENTRY(3, prepare_connect),
      ENTRY(4, is_connected),
      ENTRY(5, poll),
      ENTRY(6, set_player_name),
      ENTRY(7, default_player_name),
      ENTRY(8, connect),
      ENTRY(9, lobby_count),
      ENTRY(10, get_lobby),
      ENTRY(11, get_local_address),
      ENTRY(12, get_public_address),
      ENTRY(13, host_lobby),
      ENTRY(14, join_lobby),
      ENTRY(15, leave_lobby),
      ENTRY(16, in_lobby),
      ENTRY(17, is_host),
      ENTRY(18, member_count),
      ENTRY(19, get_member),
      ENTRY(20, move_member),
      ENTRY(21, unused_21),
      ENTRY(22, unused_22),
      ENTRY(23, set_mods_ready),
      ENTRY(24, start_match),
      ENTRY(25, launch_pending),
      ENTRY(26, clear_pending_launch),
      ENTRY(27, take_launch),
      ENTRY(28, get_local_address_entry),
      ENTRY(29, kick_member),
      ENTRY(30, take_error_code),
      ENTRY(31, clear_error_code),
      ENTRY(32, input_delay),
      ENTRY(33, set_input_delay),
      ENTRY(34, room_value_a),
      ENTRY(35, unused_35),
      ENTRY(36, lobby_player_count),
      ENTRY(37, room_value_b),
      ENTRY(38, unused_38),
      ENTRY(39, rollback_enabled),
      ENTRY(40, set_rollback_enabled),
      ENTRY(41, input_prediction),
      ENTRY(42, set_input_prediction),
      ENTRY(43, multitap_analog),
      ENTRY(44, set_multitap_analog),
      ENTRY(45, is_connecting),
      ENTRY(46, unused_46),
      ENTRY(47, unused_47),
      ENTRY(48, unused_48),
      ENTRY(49, unused_49),
      ENTRY(50, cancel_mod_downloads),
      ENTRY(51, mod_plan_state),
      ENTRY(52, mod_transfer_error),
      ENTRY(53, linked_lobby_offered),
      ENTRY(54, lobby_type),
      ENTRY(55, set_lobby_type),
      ENTRY(56, room_option_e),
      ENTRY(57, lobby_mod_count),
      ENTRY(58, get_lobby_mod),
      ENTRY(59, missing_mod_count),
      ENTRY(60, download_missing_mods),
      ENTRY(61, mod_download_flag),
      ENTRY(62, download_mod),
      ENTRY(63, mod_download_progress),
      ENTRY(64, request_seat),
      ENTRY(65, request_seat_swap),
      ENTRY(66, pending_swap_request),
      ENTRY(67, answer_swap_request),
      ENTRY(68, swap_request_state),
      ENTRY(69, clear_swap_request_state),
      ENTRY(70, spectators_allowed),
      ENTRY(71, set_spectators_allowed),
      ENTRY(72, spectators_offered),
      ENTRY(73, spectator_slot_count),
      ENTRY(74, unused_74),
      ENTRY(75, unused_75),
      ENTRY(76, first_spectator_slot),
      ENTRY(77, set_memory_card_seat),
      ENTRY(78, memory_card_flag),
      ENTRY(79, set_memory_card_flag),
      ENTRY(80, send_lobby_chat),
      ENTRY(81, lobby_chat_count),
      ENTRY(82, get_lobby_chat_line),
      ENTRY(83, host_can_spectate),
      ENTRY(84, online_player_count),
      ENTRY(85, get_online_player),
      ENTRY(86, send_server_chat),
      ENTRY(87, server_chat_count),
      ENTRY(88, get_server_chat_line),
      ENTRY(89, name_rejected),
      ENTRY(90, sign_in_offered),
      ENTRY(91, begin_sign_in),
      ENTRY(92, sign_in_state),
      ENTRY(93, account_name),
      ENTRY(94, account_handle),
      ENTRY(95, sign_in_error),
      ENTRY(96, sign_out),
      ENTRY(97, set_account_display_name),
      ENTRY(98, report_message),
      ENTRY(99, set_blocked_accounts),
      ENTRY(100, set_lan_mode),
      ENTRY(101, automatch_offered),
      ENTRY(102, automatch_queue_count),
      ENTRY(103, get_automatch_queue),
      ENTRY(104, join_automatch),
      ENTRY(105, leave_automatch),
      ENTRY(106, automatch_state),
      ENTRY(107, automatch_seconds),
      ENTRY(108, automatch_waiting),
      ENTRY(109, get_match_offer),
      ENTRY(110, answer_match_offer),
      ENTRY(111, last_error_text),
      ENTRY(112, connection_type_count),
      ENTRY(113, get_connection_type),
      ENTRY(114, connection_type),
      ENTRY(115, set_connection_type),
      ENTRY(116, mode_player_count),
      ENTRY(117, rollback_default),
      ENTRY(118, accept_launch_record),
      ENTRY(119, unused_119),
      ENTRY(120, lobby_list_option_a),
      ENTRY(121, get_match_relay),
      ENTRY(122, set_local_ready),
      ENTRY(123, guest_not_connected),
      ENTRY(124, lobby_list_option_b),
  };
#undef ENTRY
  // Together with the offsets below, this leaves no room for a member without a row: 125 places of
  // 8 bytes make 1000 bytes where pointers are 64 bits wide. An entry appended to the struct stops
  // the build until the table here and the number are brought along.
  static_assert(sizeof(NetplayProvider) == 125 * sizeof(void*));
  // The number of rows is checked apart from the size of the struct, since a forgotten last row
  // would otherwise just shorten the loop and go unseen.
  ASSERT_EQ(std::size(expected), 125u);
  for (size_t i = 0; i < std::size(expected); ++i) {
    // Catches a number that was skipped or typed twice in the table itself, before it is used to
    // work out an offset.
    EXPECT_EQ(expected[i].slot, i) << expected[i].name;
    // A place is its slot times the pointer size: is_connecting in slot 45 must lie at byte 360
    // with 8-byte pointers. Two operations swapped in the struct both fail here, although the size
    // stays the same and the compiler may accept it.
    EXPECT_EQ(expected[i].offset, expected[i].slot * sizeof(void*)) << expected[i].name;
  }
}

// Every record a provider fills, by its published size and the places of
// the fields the launcher reads: a record shorter than the provider's is
// written past its end, since the launcher keeps it on the stack.
TEST(NetplayProviderRecords, SizesAndFieldPlacesAreThePublishedOnes) {
  // A row with an empty field list, such as LobbyMod or LaunchRecord, has its size checked and
  // nothing else.
  struct Record {
    const char* name;
    size_t size, expected_size;
    std::vector<std::pair<size_t, size_t>> fields;  // offset, expected offset
  };
// Pairs the compiler's offset with the number expected for it. The macro is undefined again after
// the table, so its short name does not reach the rest of the file.
#define AT(type, field, where) std::pair<size_t, size_t>(offsetof(type, field), where)
  // All numbers are bytes from the start of the record. They also bound the field in front:
  // account_key at 68 leaves name, at 4, no more than 64 bytes, and serial at 408 leaves 4 bytes
  // up to ChatLine's size of 412. Widening one field moves those behind it and shows up as several
  // failures.
  const Record records[] = {
      {"LobbyMember",
       sizeof(LobbyMember),
       424,
       {AT(LobbyMember, name, 4), AT(LobbyMember, account_key, 68), AT(LobbyMember, ready, 108),
        AT(LobbyMember, latency_ms, 116), AT(LobbyMember, bios_facts, 124), AT(LobbyMember, is_spectator, 136),
        AT(LobbyMember, card_offered, 148), AT(LobbyMember, region, 152), AT(LobbyMember, mod_facts, 156),
        AT(LobbyMember, files_to_select, 164), AT(LobbyMember, file_ids, 168)}},
      {"LobbyRecord",
       sizeof(LobbyRecord),
       240,
       {AT(LobbyRecord, name, 40), AT(LobbyRecord, players, 200), AT(LobbyRecord, locked, 208),
        AT(LobbyRecord, kind, 216), AT(LobbyRecord, region, 220), AT(LobbyRecord, spectators, 232),
        AT(LobbyRecord, latency_estimated, 236)}},
      {"LobbyMod", sizeof(LobbyMod), 680, {}},
      {"LocalAddress", sizeof(LocalAddress), 128, {AT(LocalAddress, label, 64)}},
      {"OnlinePlayer",
       sizeof(OnlinePlayer),
       184,
       {AT(OnlinePlayer, account_key, 64), AT(OnlinePlayer, region, 104), AT(OnlinePlayer, status, 108),
        AT(OnlinePlayer, in_lobby, 172), AT(OnlinePlayer, hosting, 176), AT(OnlinePlayer, is_you, 180)}},
      {"ChatLine",
       sizeof(ChatLine),
       412,
       {AT(ChatLine, message_id, 64), AT(ChatLine, account_key, 104), AT(ChatLine, text, 144), AT(ChatLine, own, 400),
        AT(ChatLine, system, 404), AT(ChatLine, serial, 408)}},
      {"AutomatchQueue",
       sizeof(AutomatchQueue),
       292,
       {AT(AutomatchQueue, label, 48), AT(AutomatchQueue, description, 112), AT(AutomatchQueue, release, 240),
        AT(AutomatchQueue, value, 288)}},
      {"MatchOffer",
       sizeof(MatchOffer),
       204,
       {AT(MatchOffer, handle, 64), AT(MatchOffer, region, 128), AT(MatchOffer, queue, 132),
        AT(MatchOffer, latency_ms, 196), AT(MatchOffer, seconds_left, 200)}},
      {"LaunchRecord", sizeof(LaunchRecord), 248, {}},
  };
#undef AT
  for (const Record& r : records) {
    // An expectation and not an assertion, so that one wrong record does not hide the results for
    // the others.
    EXPECT_EQ(r.size, r.expected_size) << r.name;
    // The message gives the position in the row's list and not the field's name: "LobbyMember
    // field 2" is the third AT of that row, ready.
    for (size_t i = 0; i < r.fields.size(); ++i)
      EXPECT_EQ(r.fields[i].first, r.fields[i].second) << r.name << " field " << i;
  }
}

// A value of any argument type, for calls whose answer is all that matters.
struct Any {
  // The compiler picks T from the parameter that Any is passed to, so one spelling serves integers
  // and pointers alike. T{} is zero for a number and null for a pointer, which is why these
  // arguments suit calls that never reach a provider.
  template <typename T>
  operator T() const {
    return T{};
  }
};

// A table with nothing but its context: every operation answers "not
// offered", and nothing is called.
TEST(NetplayProviderTable, AMissingOperationAnswersNotOffered) {
  // The braces matter: they set every function pointer to null. Without them the entries would
  // hold leftover values, and a check for null could not tell a missing operation from a real one.
  NetplayProvider empty{};
  int context = 0;
  empty.user_data = &context;
  NetplayCalls calls(&empty);
  // A table without a single operation still counts as a provider. Whether one is present and what
  // it offers are separate questions, and the rows below ask the second.
  ASSERT_TRUE(calls);
  // The wrappers return different types, and the exclamation mark brings them down to one bool
  // that is true for zero, false and null alike. The lambdas capture nothing, so they convert to
  // the plain function pointer in the struct. A new operation is covered here once it gets a row
  // of its own.
  const struct {
    const char* name;
    bool (*absent)(NetplayCalls&);
  } operations[] = {
      {"get_lobby_url", [](NetplayCalls& c) { return !c.get_lobby_url(); }},
      {"set_lobby_url", [](NetplayCalls& c) { return !c.set_lobby_url(Any{}); }},
      {"prepare_connect", [](NetplayCalls& c) { return !c.prepare_connect(); }},
      {"is_connected", [](NetplayCalls& c) { return !c.is_connected(); }},
      {"is_connecting", [](NetplayCalls& c) { return !c.is_connecting(); }},
      {"poll", [](NetplayCalls& c) { return !c.poll(); }},
      {"set_player_name", [](NetplayCalls& c) { return !c.set_player_name(Any{}); }},
      {"default_player_name", [](NetplayCalls& c) { return !c.default_player_name(); }},
      {"connect", [](NetplayCalls& c) { return !c.connect(); }},
      {"set_lan_mode", [](NetplayCalls& c) { return !c.set_lan_mode(Any{}); }},
      {"set_blocked_accounts", [](NetplayCalls& c) { return !c.set_blocked_accounts(Any{}); }},
      {"lobby_count", [](NetplayCalls& c) { return !c.lobby_count(); }},
      {"get_lobby", [](NetplayCalls& c) { return !c.get_lobby(Any{}, Any{}); }},
      {"get_local_address_entry", [](NetplayCalls& c) { return !c.get_local_address_entry(Any{}, Any{}); }},
      {"get_local_address", [](NetplayCalls& c) { return !c.get_local_address(Any{}, Any{}); }},
      {"get_public_address", [](NetplayCalls& c) { return !c.get_public_address(Any{}, Any{}); }},
      {"online_player_count", [](NetplayCalls& c) { return !c.online_player_count(); }},
      {"get_online_player", [](NetplayCalls& c) { return !c.get_online_player(Any{}, Any{}); }},
      {"host_lobby", [](NetplayCalls& c) { return !c.host_lobby(Any{}); }},
      {"join_lobby", [](NetplayCalls& c) { return !c.join_lobby(Any{}, Any{}, Any{}); }},
      {"leave_lobby", [](NetplayCalls& c) { return !c.leave_lobby(); }},
      {"in_lobby", [](NetplayCalls& c) { return !c.in_lobby(); }},
      {"is_host", [](NetplayCalls& c) { return !c.is_host(); }},
      {"member_count", [](NetplayCalls& c) { return !c.member_count(); }},
      {"get_member", [](NetplayCalls& c) { return !c.get_member(Any{}, Any{}); }},
      {"lobby_player_count", [](NetplayCalls& c) { return !c.lobby_player_count(); }},
      {"spectators_offered", [](NetplayCalls& c) { return !c.spectators_offered(); }},
      {"spectator_slot_count", [](NetplayCalls& c) { return !c.spectator_slot_count(); }},
      {"first_spectator_slot", [](NetplayCalls& c) { return !c.first_spectator_slot(); }},
      {"move_member", [](NetplayCalls& c) { return !c.move_member(Any{}, Any{}); }},
      {"request_seat", [](NetplayCalls& c) { return !c.request_seat(Any{}); }},
      {"request_seat_swap", [](NetplayCalls& c) { return !c.request_seat_swap(Any{}); }},
      {"host_can_spectate", [](NetplayCalls& c) { return !c.host_can_spectate(); }},
      {"kick_member", [](NetplayCalls& c) { return !c.kick_member(Any{}); }},
      {"pending_swap_request", [](NetplayCalls& c) { return !c.pending_swap_request(Any{}, Any{}, Any{}); }},
      {"answer_swap_request", [](NetplayCalls& c) { return !c.answer_swap_request(Any{}); }},
      {"swap_request_state", [](NetplayCalls& c) { return !c.swap_request_state(); }},
      {"clear_swap_request_state", [](NetplayCalls& c) { return !c.clear_swap_request_state(); }},
      {"linked_lobby_offered", [](NetplayCalls& c) { return !c.linked_lobby_offered(); }},
      {"lobby_type", [](NetplayCalls& c) { return !c.lobby_type(); }},
      {"set_lobby_type", [](NetplayCalls& c) { return !c.set_lobby_type(Any{}); }},
      {"spectators_allowed", [](NetplayCalls& c) { return !c.spectators_allowed(); }},
      {"set_spectators_allowed", [](NetplayCalls& c) { return !c.set_spectators_allowed(Any{}); }},
      {"rollback_default", [](NetplayCalls& c) { return !c.rollback_default(Any{}); }},
      {"mode_player_count", [](NetplayCalls& c) { return !c.mode_player_count(Any{}); }},
      {"room_value_a", [](NetplayCalls& c) { return !c.room_value_a(); }},
      {"room_value_b", [](NetplayCalls& c) { return !c.room_value_b(); }},
      {"room_option_e", [](NetplayCalls& c) { return !c.room_option_e(); }},
      {"set_memory_card_seat", [](NetplayCalls& c) { return !c.set_memory_card_seat(Any{}, Any{}); }},
      {"memory_card_flag", [](NetplayCalls& c) { return !c.memory_card_flag(); }},
      {"set_memory_card_flag", [](NetplayCalls& c) { return !c.set_memory_card_flag(Any{}); }},
      {"set_local_ready", [](NetplayCalls& c) { return !c.set_local_ready(Any{}); }},
      {"input_delay", [](NetplayCalls& c) { return !c.input_delay(); }},
      {"set_input_delay", [](NetplayCalls& c) { return !c.set_input_delay(Any{}); }},
      {"input_prediction", [](NetplayCalls& c) { return !c.input_prediction(); }},
      {"set_input_prediction", [](NetplayCalls& c) { return !c.set_input_prediction(Any{}); }},
      {"rollback_enabled", [](NetplayCalls& c) { return !c.rollback_enabled(); }},
      {"set_rollback_enabled", [](NetplayCalls& c) { return !c.set_rollback_enabled(Any{}); }},
      {"multitap_analog", [](NetplayCalls& c) { return !c.multitap_analog(); }},
      {"set_multitap_analog", [](NetplayCalls& c) { return !c.set_multitap_analog(Any{}); }},
      {"set_mods_ready", [](NetplayCalls& c) { return !c.set_mods_ready(Any{}); }},
      {"missing_mod_count", [](NetplayCalls& c) { return !c.missing_mod_count(); }},
      {"start_match", [](NetplayCalls& c) { return !c.start_match(Any{}); }},
      {"launch_pending", [](NetplayCalls& c) { return !c.launch_pending(); }},
      {"clear_pending_launch", [](NetplayCalls& c) { return !c.clear_pending_launch(); }},
      {"take_launch", [](NetplayCalls& c) { return !c.take_launch(Any{}); }},
      {"take_error_code", [](NetplayCalls& c) { return !c.take_error_code(); }},
      {"clear_error_code", [](NetplayCalls& c) { return !c.clear_error_code(); }},
      {"guest_not_connected", [](NetplayCalls& c) { return !c.guest_not_connected(); }},
      {"last_error_text", [](NetplayCalls& c) { return !c.last_error_text(); }},
      {"get_match_relay", [](NetplayCalls& c) { return !c.get_match_relay(Any{}, Any{}); }},
      {"accept_launch_record", [](NetplayCalls& c) { return !c.accept_launch_record(Any{}); }},
      {"lobby_list_option_a", [](NetplayCalls& c) { return !c.lobby_list_option_a(Any{}); }},
      {"lobby_list_option_b", [](NetplayCalls& c) { return !c.lobby_list_option_b(Any{}); }},
      {"connection_type_count", [](NetplayCalls& c) { return !c.connection_type_count(); }},
      {"get_connection_type", [](NetplayCalls& c) { return !c.get_connection_type(Any{}, Any{}); }},
      {"connection_type", [](NetplayCalls& c) { return !c.connection_type(); }},
      {"set_connection_type", [](NetplayCalls& c) { return !c.set_connection_type(Any{}); }},
      {"lobby_mod_count", [](NetplayCalls& c) { return !c.lobby_mod_count(); }},
      {"get_lobby_mod", [](NetplayCalls& c) { return !c.get_lobby_mod(Any{}, Any{}); }},
      {"mod_download_flag", [](NetplayCalls& c) { return !c.mod_download_flag(); }},
      {"download_mod", [](NetplayCalls& c) { return !c.download_mod(Any{}); }},
      {"mod_download_progress", [](NetplayCalls& c) { return !c.mod_download_progress(Any{}); }},
      {"download_missing_mods", [](NetplayCalls& c) { return !c.download_missing_mods(); }},
      {"cancel_mod_downloads", [](NetplayCalls& c) { return !c.cancel_mod_downloads(); }},
      {"mod_plan_state", [](NetplayCalls& c) { return !c.mod_plan_state(); }},
      {"mod_transfer_error", [](NetplayCalls& c) { return !c.mod_transfer_error(Any{}, Any{}); }},
      {"send_lobby_chat", [](NetplayCalls& c) { return !c.send_lobby_chat(Any{}); }},
      {"lobby_chat_count", [](NetplayCalls& c) { return !c.lobby_chat_count(); }},
      {"get_lobby_chat_line", [](NetplayCalls& c) { return !c.get_lobby_chat_line(Any{}, Any{}); }},
      {"send_server_chat", [](NetplayCalls& c) { return !c.send_server_chat(Any{}); }},
      {"server_chat_count", [](NetplayCalls& c) { return !c.server_chat_count(); }},
      {"get_server_chat_line", [](NetplayCalls& c) { return !c.get_server_chat_line(Any{}, Any{}); }},
      {"name_rejected", [](NetplayCalls& c) { return !c.name_rejected(Any{}); }},
      {"sign_in_offered", [](NetplayCalls& c) { return !c.sign_in_offered(); }},
      {"begin_sign_in", [](NetplayCalls& c) { return !c.begin_sign_in(); }},
      {"sign_in_state", [](NetplayCalls& c) { return !c.sign_in_state(); }},
      {"account_name", [](NetplayCalls& c) { return !c.account_name(); }},
      {"account_handle", [](NetplayCalls& c) { return !c.account_handle(); }},
      {"sign_in_error", [](NetplayCalls& c) { return !c.sign_in_error(); }},
      {"sign_out", [](NetplayCalls& c) { return !c.sign_out(); }},
      {"set_account_display_name", [](NetplayCalls& c) { return !c.set_account_display_name(Any{}); }},
      {"report_message", [](NetplayCalls& c) { return !c.report_message(Any{}, Any{}, Any{}, Any{}); }},
      {"automatch_offered", [](NetplayCalls& c) { return !c.automatch_offered(); }},
      {"automatch_queue_count", [](NetplayCalls& c) { return !c.automatch_queue_count(); }},
      {"get_automatch_queue", [](NetplayCalls& c) { return !c.get_automatch_queue(Any{}, Any{}); }},
      {"join_automatch", [](NetplayCalls& c) { return !c.join_automatch(Any{}); }},
      {"leave_automatch", [](NetplayCalls& c) { return !c.leave_automatch(); }},
      {"automatch_state", [](NetplayCalls& c) { return !c.automatch_state(); }},
      {"automatch_seconds", [](NetplayCalls& c) { return !c.automatch_seconds(); }},
      {"automatch_waiting", [](NetplayCalls& c) { return !c.automatch_waiting(); }},
      {"get_match_offer", [](NetplayCalls& c) { return !c.get_match_offer(Any{}); }},
      {"answer_match_offer", [](NetplayCalls& c) { return !c.answer_match_offer(Any{}); }},
  };
  // All rows share one NetplayCalls. A wrapper that forgot its null check would call through a
  // null pointer and end the test program, so the last name printed may not be the one at fault.
  for (const auto& op : operations) EXPECT_TRUE(op.absent(calls)) << op.name;
  // The counterpart of the assertion above: built without a table, the wrapper is false.
  EXPECT_FALSE(NetplayCalls());
}

// A provider as a host writes it from the table: plain functions over its
// own context; every entry it does not fill stays null.
struct TableProvider {
  // A log in call order, written by the operations whose calls a test wants to see. The others
  // answer without leaving a trace, so a missing line says nothing about them.
  std::vector<std::string> calls;
  // Plain members and not constants, since the test changes them between calls and expects the
  // next answer to follow.
  int lan_players = 4, online_players = 6;
  // Member initialisers run before the constructor body, so the table is all null when the body
  // starts filling in entries.
  NetplayProvider table{};
  // The lambdas below must be plain function pointers and cannot capture this, so the object
  // travels through the table's user_data and is recovered here. The pointer handed in has to be
  // the one the constructor stored.
  static TableProvider* of(void* u) { return static_cast<TableProvider*>(u); }
  TableProvider() {
    // Ties the table to this very object. A copy of TableProvider would carry a table whose
    // context still points at the original, so the fixture holds one instance and hands out the
    // address of its table.
    table.user_data = this;
    // Holds a control character in the middle, to show that the launcher cleans what a provider
    // returns. The hexadecimal escape ends at the space, which is no hexadecimal digit, so "of"
    // stays ordinary text.
    table.default_player_name = [](void*) -> const char* { return "Ann\x07 of Cleves"; };
    // A nonzero second argument asks for the LAN count, zero for the online count.
    table.mode_player_count = [](void* u, uint8_t lan) -> int32_t {
      return lan ? of(u)->lan_players : of(u)->online_players;
    };
    // Logged like the others, but the number of polls depends on how many frames are drawn, so
    // options() leaves these lines out.
    table.poll = [](void* u) { of(u)->calls.push_back("poll"); };
    // The value is written into the log line, so a comparison of the log checks the argument as
    // well as the order of the calls.
    table.lobby_list_option_a = [](void* u, int32_t v) { of(u)->calls.push_back("option a " + std::to_string(v)); };
    table.lobby_list_option_b = [](void* u, int32_t v) { of(u)->calls.push_back("option b " + std::to_string(v)); };
    // Answers 1 from the first call on, so the launcher is told it is in a lobby without a host or
    // join call having been made.
    table.in_lobby = [](void*) -> int32_t { return 1; };
    // The answers 7 and 9 differ on purpose for the check: if the two values were read from each
    // other's slots, the expectations on the room page would both fail.
    table.room_value_a = [](void*) -> int32_t { return 7; };
    table.room_value_b = [](void*) -> int32_t { return 9; };
    // Ends in a carriage return and a line feed, neither of which may reach the stored address.
    table.get_lobby_url = [](void*) -> const char* { return "lobby.example.test:7000\r\n"; };
    // Both logs and answers: the test looks for the log line to know that the question was put at
    // all.
    table.multitap_analog = [](void* u) -> int32_t {
      of(u)->calls.push_back("multitap analog");
      return 1;
    };
  }
  // Searching backwards from position 0 can match at the very start and nowhere else, so this is a
  // prefix test. It keeps "option a 1" and "option b 1" in their order and drops "poll" and
  // "multitap analog".
  std::vector<std::string> options() const {
    std::vector<std::string> out;
    for (const std::string& c : calls)
      if (c.rfind("option", 0) == 0) out.push_back(c);
    return out;
  }
};

// Sets up the launcher as a host would, through LauncherHostConfig alone, on top of the drawing
// support of Headless. The provider and the configuration are members, so the addresses given to
// the model stay valid for the whole test body.
class PluggedProvider : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    // The netplay state is reached without a model and outlives a test, so what an earlier test
    // left in it has to go before the model is set up.
    netplay_state_reset();
    config_.netplay_enabled = 1;
    // Both configuration fields are filled before launcher_model_init, which receives the
    // configuration and from which the model learns of the provider. Filled in afterwards, they
    // would come too late for the first checks of the test.
    config_.netplay_provider = &provider_.table;
    launcher_model_init(model_.get(), settings_.get(), &config_, "");
  }
  TableProvider provider_;
  LauncherHostConfig config_{};
  std::unique_ptr<LauncherSettings> settings_ = std::make_unique<LauncherSettings>();
};

TEST_F(PluggedProvider, ItsOperationsAreReachedFromTheModelAndThePages) {
  // Nothing below means anything if the configuration was not taken over, so these two checks end
  // the test at once.
  ASSERT_TRUE(model_->netplay_offered);
  // Compares addresses, not contents: the launcher works on the host's own table and not on a copy
  // of it.
  ASSERT_EQ(netplay_provider(model_.get()).table(), &provider_.table);
  // The model takes the default player name, cleaned of control characters.
  EXPECT_STREQ(model_->user_name, "Ann of Cleves");
  EXPECT_EQ(netplay_display_name(model_.get()), "Ann of Cleves");
  // The players of a mode come from the provider when it names more than
  // one, at most 8.
  struct {
    // The first pair is what the provider answers, the second what the launcher must make of it.
    // In the second row 12 is cut to 8 and 3 passes unchanged. In the third row 1 and 0 are not
    // more than one, so both modes fall back to 2.
    int lan, online, lan_count, online_count;
  } counts[] = {{4, 6, 4, 6}, {12, 3, 8, 3}, {1, 0, 2, 2}};
  for (const auto& c : counts) {
    provider_.lan_players = c.lan, provider_.online_players = c.online;
    // Mode 1 reaches the provider with the LAN flag set and mode 2 with it clear, as the two
    // expected columns show.
    EXPECT_EQ(launcher_netplay_player_count(model_.get(), 1), c.lan_count) << c.lan;
    EXPECT_EQ(launcher_netplay_player_count(model_.get(), 2), c.online_count) << c.online;
  }
  // The lobby list's first frame sends option b, then option a, each with 1;
  // later frames send neither.
  for (int i = 0; i < 3; ++i) frame([&] { draw_netplay_lobbies_page(model_.get(), theme_); });
  // Compares the whole list after three frames. Two lines are allowed in all, so a value sent
  // again in the second or third frame fails as surely as a wrong order.
  EXPECT_EQ(provider_.options(), (std::vector<std::string>{"option b 1", "option a 1"}));
  // The address from the provider has arrived without its line ending.
  EXPECT_STREQ(netplay_state().lobby_url, "lobby.example.test:7000");
  // The room reads its two values while its settings are open.
  // With multitap analog on the console, its settings ask the provider's
  // value for the match.
  netplay_state().settings_open = 1;
  // This flag belongs to the console options shared by the whole program, which is why they are
  // reset at the end of the test.
  console_options().input.multitap_analog_available = 1;
  // One frame is enough, but the open settings and the multitap flag must both be in place before
  // it is drawn.
  frame([&] { draw_lobby_room_page(model_.get(), theme_); });
  EXPECT_EQ(netplay_state().room_value_a, 7);
  EXPECT_EQ(netplay_state().room_value_b, 9);
  // Searches the whole log, because polls and other calls may stand before the line, and how many
  // is not part of the rule.
  EXPECT_NE(std::find(provider_.calls.begin(), provider_.calls.end(), "multitap analog"), provider_.calls.end());
  // Puts the shared console options back, so that a later test does not find multitap analog still
  // available.
  reset_console_options();
}

}  // namespace
}  // namespace launcher_test
