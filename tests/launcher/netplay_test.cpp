// The netplay screens' rules: error-code sentences, outside text cleaning,
// chat trimming and sending, the automatic input delay, address and port
// texts, real UDP port searches, the moderation list file and the block
// list text, and the provider-facing list operations, over the fake provider.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "launcher_test_support.h"
#include "netplay.h"
#include "netplay_fake.h"
#include "screens.h"

namespace launcher_test {
namespace {

using namespace launcher;

TEST(NetplayErrors, CodesBecomeTheirSentences) {
  struct Case {
    const char* code;
    // Whether a guest is known to have no connection. It chooses between the two relay_unavailable
    // sentences in the rows below.
    bool guest_unreachable;
    // The provider's own text, used for the cooldown code: null and empty both fall back to the
    // code spelled out in capitalised words, and "2 minutes left" takes its place.
    const char* last_error;
    const char* text;  // null: no text
  } cases[] = {
      {"need_players", false, nullptr, "Need two players before starting."},
      {"not_host", false, nullptr, "Only the host can start the match."},
      {"game_mismatch", false, nullptr, "This lobby is for a different game."},
      {"local_not_ready", false, nullptr, "Cannot start yet: select your copy of the game first."},
      {"relay_unavailable", true, nullptr,
       "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat to show connected "
       "and remove any spectators."},
      {"relay_unavailable", false, nullptr,
       "Couldn't start through the host. A guest can't reach your port, or no public endpoint was found. Check port "
       "forwarding/UPnP and remove any spectators."},
      {"host_relay_spectators", true, nullptr,
       "A match carried by the host can't include spectators. Remove them and press Play again."},
      {"cooldown", false, nullptr, "Matchmaking: Cooldown For Declining"},
      {"cooldown", false, "", "Matchmaking: Cooldown For Declining"},
      {"cooldown", false, "2 minutes left", "Matchmaking: 2 minutes left"},
      {"name_rejected", false, nullptr, "That name can't be used. Please pick another one."},
      {"lobby_name_rejected", false, nullptr, "That lobby name can't be used. Please rename the lobby."},
      {"Need_Players", false, nullptr, "Lobby error: Need_Players"},  // exact comparison
      {"brand_new_code", false, nullptr, "Lobby error: brand_new_code"},
      {"", false, nullptr, nullptr},
      {nullptr, false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // The answer is a string, never null, so a missing or empty code gives an empty text. An
    // unknown code is shown as it came, behind "Lobby error: ".
    const std::string text = netplay_error_text(c.code, c.guest_unreachable, c.last_error);
    EXPECT_EQ(text, c.text ? c.text : "") << (c.code ? c.code : "(null)");
  }
  // Unlike netplay_error_text, this one answers null for a code that is no relay refusal, so a
  // caller has to check before using the result.
  EXPECT_EQ(netplay_relay_refusal_text("need_players", true), nullptr);
  // Only codes past the first five rows ask whether a guest is connected.
  EXPECT_FALSE(netplay_code_asks_guest("missing_endpoints"));
  // The fixture test below counts how often the provider is really asked: once for
  // relay_unavailable and not at all for name_rejected.
  EXPECT_TRUE(netplay_code_asks_guest("host_slot_fixed"));
}

// A provider with one pending error code, counting the questions it gets.
class ErrorProvider : public FakeNetplay {
 public:
  ErrorProvider() {
    // Hands out a pointer into the code member and removes nothing. The pointer is good until the
    // code changes, so the launcher must be done with the text before it calls clear_error_code.
    // An empty string stands for no pending error.
    slots().take_error_code = [](void* u, const NetplayProvider*) -> const char* { return self(u)->code.c_str(); };
    slots().clear_error_code = [](void* u) { ++self(u)->clears, self(u)->code.clear(); };
    // The comma counts the question first and then gives 1 as the answer, so a guest is always
    // reported as not connected.
    slots().guest_not_connected = [](void* u, int32_t) -> int32_t { return ++self(u)->guest_asks, 1; };
  }
  // The context is a FakeNetplay pointer turned into void, so it has to be turned back into that
  // same type before going down to the derived class. A direct cast would skip any adjustment
  // between the base and the derived address.
  static ErrorProvider* self(void* u) { return static_cast<ErrorProvider*>(static_cast<FakeNetplay*>(u)); }
  std::string code;
  int clears = 0, guest_asks = 0;
};

class NetplayModel : public ScratchTest {
 protected:
  // The base class has to run first, because dir_ is used right after it. Making it the current
  // directory sends relative paths such as saves/netplay into the scratch directory and keeps the
  // test out of the real one.
  void SetUp() override {
    ScratchTest::SetUp();
    old_ = fs::current_path();
    fs::current_path(dir_);
    netplay_state_reset();
    model_ = std::make_unique<LauncherModel>();
    // Without this flag the provider counts as absent even when a table is set, as
    // NoProviderMeansNothingHappens shows.
    model_->netplay_offered = 1;
  }
  void TearDown() override {
    // The current directory belongs to the whole process, so it is put back before the base class
    // tears down its scratch directory.
    fs::current_path(old_);
    ScratchTest::TearDown();
  }
  // Stores a bare pointer to the fake's table and takes no ownership. The fake must outlive the
  // calls made through the model, and a second use() simply replaces the first.
  void use(FakeNetplay* p) { model_->netplay_provider = p->table(); }
  fs::path old_;
  std::unique_ptr<LauncherModel> model_;
};

TEST_F(NetplayModel, AppliedErrorsReachTheirPlaceAndAreCleared) {
  ErrorProvider p;
  use(&p);
  p.code = "relay_unavailable";
  netplay_apply_lobby_error(model_.get());
  // The expected sentence is asked for with true, since this provider reports an unconnected
  // guest.
  EXPECT_STREQ(netplay_state().status, netplay_relay_refusal_text("relay_unavailable", true));
  EXPECT_EQ(p.guest_asks, 1);
  EXPECT_EQ(p.clears, 1);
  // An unknown code, with a control character: shown cleaned, still cleared.
  p.code = "odd\x1b[2Jcode";
  netplay_apply_lobby_error(model_.get());
  // Just the escape character is removed. The printable "[2J" behind it stays, now as harmless
  // letters without the byte that gave them a meaning.
  EXPECT_STREQ(netplay_state().status, "Lobby error: odd[2Jcode");
  EXPECT_EQ(p.clears, 2);
  // The name refusal opens the editor and forgets the name.
  std::snprintf(model_->user_name, sizeof model_->user_name, "Ana");
  p.code = "name_rejected";
  // Remembers the count so that the check below proves this code puts no question to the provider,
  // whatever was asked before.
  const int asks = p.guest_asks;
  netplay_apply_lobby_error(model_.get());
  EXPECT_EQ(model_->user_name[0], 0);
  EXPECT_TRUE(netplay_state().name_open);
  EXPECT_STREQ(netplay_state().name_error, "That name can't be used. Please pick another one.");
  EXPECT_EQ(p.guest_asks, asks);
  // Nothing pending: nothing cleared.
  netplay_apply_lobby_error(model_.get());
  // The three codes gave one clear each, and the fourth call found an empty code and added none.
  EXPECT_EQ(p.clears, 3);
}

TEST(NetplayText, OutsideTextLosesControlsAndStaysWithinItsField) {
  struct Case {
    // One input is written as two literals because e is a hexadecimal digit: "\x7fe" in one piece
    // would be read as a single escape.
    const char* in;
    // Counts the terminator too: capacity 5 leaves room for "abcd". With 4, three bytes can be
    // used, and as each é takes two, one whole é fits and the second is dropped.
    size_t capacity;
    const char* out;
  } cases[] = {
      {"plain", 16, "plain"},
      {"a\nb\tc\rd\x7f"
       "e\x1b",
       16, "abcde"},
      {"abcdefgh", 5, "abcd"},
      {"\xc3\xa9\xc3\xa9", 4, "\xc3\xa9"},  // never half an é
      {"ab\xe2\x9a\xa1", 5, "ab"},          // nor a cut 3-byte sequence
      {"\xf0\x9f\x8e\xae!", 6, "\xf0\x9f\x8e\xae!"},
      {"", 4, ""},
  };
  for (const Case& c : cases) {
    char out[64];
    // Fills the buffer with a visible letter, so a forgotten terminator shows as a tail of x and
    // not by luck as a correct string.
    std::memset(out, 'x', sizeof out);
    clean_outside_text(c.in, out, c.capacity);
    EXPECT_STREQ(out, c.out) << c.in;
    EXPECT_LT(std::strlen(out), c.capacity);
  }
  // A provider field filled to its end without a terminator.
  char field[8];
  // Copies exactly eight letters and so no terminator, which a string copy would have written past
  // the end of the field. Cleaning gives the last byte to the terminator, and the h is lost.
  std::memcpy(field, "abcdefgh", 8);
  clean_field(field);
  EXPECT_STREQ(field, "abcdefg");
}

TEST(NetplayChat, TrimmingKeepsInnerSpacesAndDropsBlankMessages) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"  hello  ", "hello"}, {"a  b", "a  b"}, {"    ", ""}, {"", ""}, {nullptr, ""}, {"\tx ", "\tx"}};
  // Trimming takes spaces and nothing else: the tab in front of x survives. Null is treated like
  // an empty message.
  for (const Case& c : cases) EXPECT_EQ(chat_trim(c.in), c.out) << (c.in ? c.in : "(null)");
}

TEST_F(NetplayModel, ChatSendsTrimmedTextAndKeepsItWhenRefused) {
  FakeNetplay p;
  use(&p);
  const ChatSource room{NetplayCalls(p.table()), false};
  char edit[256] = "   ";
  // A message of nothing but spaces is refused before it reaches the provider, and the edit field
  // keeps its three spaces.
  EXPECT_FALSE(chat_send(room, edit, sizeof edit, "Chat is not available in this room."));
  EXPECT_STREQ(edit, "   ");
  EXPECT_TRUE(p.sent_chat.empty());
  std::snprintf(edit, sizeof edit, "  gg\x07 wp  ");
  EXPECT_TRUE(chat_send(room, edit, sizeof edit, "Chat is not available in this room."));
  ASSERT_EQ(p.sent_chat.size(), 1u);
  // The control character is taken out and the outer spaces are trimmed, while the space between
  // the words is kept: "  gg\x07 wp  " goes out as "gg wp".
  EXPECT_EQ(p.sent_chat[0], "gg wp");
  EXPECT_STREQ(edit, "");
  p.chat_fails = true;
  std::snprintf(edit, sizeof edit, "hello");
  EXPECT_FALSE(chat_send(room, edit, sizeof edit, "Chat is not available in this room."));
  // The field is emptied on success and left alone on refusal, so the player can send the same
  // text again. The sentence passed as the last argument becomes the status.
  EXPECT_STREQ(edit, "hello");
  EXPECT_STREQ(netplay_state().status, "Chat is not available in this room.");
}

TEST(NetplayDelay, HighestLatencySetsDelayAndPrediction) {
  struct Case {
    int latency;
    bool rollback;
    // With rollback on, the delay steps up at 50, 80, 120, 160 and 200 ms and then stays at 10 in
    // the 900 ms row. With it off, it goes from 4 to 5 between 33 and 34 ms and reaches 20 at 560.
    int delay, prediction;  // prediction -1: not set with rollback off
  } cases[] = {{0, true, 4, 8},     {49, true, 4, 8},    {50, true, 5, 9},     {79, true, 5, 9},
               {80, true, 7, 11},   {120, true, 8, 12},  {160, true, 9, 13},   {199, true, 9, 13},
               {200, true, 10, 14}, {900, true, 10, 14}, {0, false, 4, -1},    {1, false, 4, -1},
               {33, false, 4, -1},  {34, false, 5, -1},  {560, false, 20, -1}, {561, false, 20, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(auto_input_delay(c.latency, c.rollback), c.delay) << c.latency << " " << c.rollback;
    // Computed from the delay and not from the latency. In these rows it is the delay plus 4, so 7
    // gives 11.
    if (c.prediction >= 0) EXPECT_EQ(auto_input_prediction(c.delay), c.prediction) << c.latency;
  }
  // At the ends the plain sum no longer holds: 14 gives 16 and not 18, and 0 gives 6 and not 4.
  EXPECT_EQ(auto_input_prediction(14), 16);
  EXPECT_EQ(auto_input_prediction(0), 6);
}

TEST_F(NetplayModel, PlaySendsTheDelayOfTheSlowestOtherMember) {
  // The sixth field of a member line is the latency and the seventh marks this machine's own
  // member. The others stand at 49 and 200 ms, so 200 decides: delay 10, and prediction 10 + 4 =
  // 14.
  FakeNetplay p(
      "member 0|Host|h|1|1|5|1|0\n"
      "member 1|Ana|a|1|0|49|0|0\n"
      "member 2|Bo|b|1|0|200|0|0\n");
  use(&p);
  netplay_press_lobby_play(model_.get());
  EXPECT_EQ(p.delay_sent, 10);
  EXPECT_EQ(p.prediction_sent, 14);
  EXPECT_EQ(p.starts, 1);
  EXPECT_STREQ(netplay_state().status, "Starting match…");
  // Manual delay: none is sent; the prediction follows the stored delay.
  netplay_state().manual_delay = 1;
  netplay_state().input_delay = 3;
  // Puts back a value no delay can have. Without it the 10 from the first press would still stand
  // there and look like a second sending.
  p.delay_sent = -1;
  netplay_press_lobby_play(model_.get());
  EXPECT_EQ(p.delay_sent, -1);
  // The prediction is sent even though the manual delay is not: 3 + 4 = 7.
  EXPECT_EQ(p.prediction_sent, 7);
}

TEST(NetplayAddresses, PortsComeFromTheLastColon) {
  struct Case {
    const char* text;
    // The value 7777 is the answer when the text has no usable port: none given, 0, more than
    // 65535, or digits mixed with letters. Taking the last colon is what lets "[::1]:9000" give
    // 9000 in spite of the colons in the address.
    int port;
  } cases[] = {{"10.0.0.2:9000", 9000}, {"10.0.0.2", 7777},   {"10.0.0.2:", 7777}, {"[::1]:9000", 9000},
               {"host:0", 7777},        {"host:65536", 7777}, {"host:77a7", 7777}, {"", 7777},
               {nullptr, 7777},         {"a:b:65535", 65535}};
  for (const Case& c : cases) EXPECT_EQ(address_port(c.text), c.port) << (c.text ? c.text : "(null)");
  struct Replace {
    const char* text;
    // The capacity told to the function, which may be smaller than the real 64-byte array below,
    // so refusals for lack of room can be tried without harm.
    size_t size;
    int port;
    int rc;
    const char* out;
  } replaces[] = {{":1234", 32, 8000, 0, "0.0.0.0:8000"},
                  {"10.0.0.2:7777", 32, 7780, 0, "10.0.0.2:7780"},
                  {"10.0.0.2", 32, 7780, 0, "10.0.0.2:7780"},
                  {"10.0.0.2:7777", 10, 7780, -1, nullptr},
                  {"x:1", 32, 0, -1, nullptr},
                  {"x:1", 3, 80, -1, nullptr}};
  for (const Replace& r : replaces) {
    char text[64];
    std::snprintf(text, sizeof text, "%s", r.text);
    EXPECT_EQ(replace_address_port(text, r.size, r.port), r.rc) << r.text;
    if (r.out) EXPECT_STREQ(text, r.out);
  }
  // Stricter than address_port, which falls back to a default: here an unusable text is simply
  // invalid.
  for (const char* bad : {"0", "65536", "77a7", "", "-1", "123456"}) EXPECT_FALSE(port_text_valid(bad)) << bad;
  for (const char* good : {"1", "7777", "65535"}) EXPECT_TRUE(port_text_valid(good)) << good;
}

// Binds UDP 0.0.0.0 ports as another program would, for the test's length.
class HeldPorts {
 public:
  // Both ends of the range are included. Binding to all local addresses makes the port taken
  // whichever address the launcher tries.
  HeldPorts(int first, int last) {
    for (int port = first; port <= last; ++port) {
      const int fd = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      a.sin_port = htons(static_cast<uint16_t>(port));
      // Either way the port is in use afterwards: by the socket kept here, or by whoever had it
      // already. That makes the test independent of other programs holding ports in the range.
      if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        fds_.push_back(fd);
      else if (fd >= 0)
        close(fd);  // taken already: held all the same
    }
  }
  // Closing the sockets frees the ports, so the block a HeldPorts stands in decides how long they
  // are taken.
  ~HeldPorts() {
    for (int fd : fds_) close(fd);
  }

 private:
  // Owns the descriptors. Two copies of this object would close the same numbers twice, so it is
  // created in place and never copied.
  std::vector<int> fds_;
};

TEST_F(NetplayModel, HostingOnlineMovesToTheNextFreeUdpPort) {
  FakeNetplay p("connected\n");
  use(&p);
  model_->netplay_ready = 1;
  NetplayState& s = netplay_state();
  s.host_lan = 0;
  std::snprintf(s.detected_address, sizeof s.detected_address, "192.0.2.7");
  std::snprintf(s.host_port, sizeof s.host_port, "7777");
  {
    // The three ports from the wanted one on are held, so the search has to pass 7777, 7778 and
    // 7779 and stop at 7780.
    HeldPorts held(7777, 7779);
    ASSERT_EQ(udp_port_is_free(7778), 0);
    ASSERT_EQ(netplay_create_lobby(model_.get()), 0) << s.host_error;
  }
  ASSERT_EQ(p.hosted.size(), 1u);
  // The moved port must show up everywhere: in what the provider is told, in the port field, in
  // the room's address and in the saved settings. If one kept 7777, guests or the next start would
  // use a port that was not opened.
  EXPECT_NE(p.hosted[0].find("|192.0.2.7:7780"), std::string::npos) << p.hosted[0];
  EXPECT_STREQ(s.host_port, "7780");
  EXPECT_STREQ(s.room_address, "192.0.2.7:7780");
  // The network settings file keeps the port that was used.
  EXPECT_NE(read_text(dir_ / "saves/netplay/network settings").find("preferred_port=7780\n"), std::string::npos);
  // A LAN room does not move: a taken port is an error.
  s.host_lan = 1;
  std::snprintf(s.host_port, sizeof s.host_port, "7781");
  // Declared after the first block has ended, so this is the one HeldPorts alive here, and it
  // holds a single port.
  HeldPorts held(7781, 7781);
  EXPECT_EQ(netplay_create_lobby(model_.get()), -1);
  // The message names the port that was asked for and goes to host_error, not to the general
  // status line.
  EXPECT_STREQ(s.host_error, "Port 7781 is already in use. Choose a different port for this LAN lobby.");
}

TEST_F(NetplayModel, JoiningFailsWhenNoLocalPortNear7778IsFree) {
  FakeNetplay p;
  use(&p);
  {
    // Covers exactly the 32 ports of the search below: 7778 + 32 - 1 = 7809. One port fewer would
    // let the search succeed.
    HeldPorts held(7778, 7809);
    EXPECT_EQ(find_free_udp_port(7778, 32), -1);
    char bind_address[64];
    // The buffer is large enough, so the failure can come from the ports alone. The last check of
    // this test turns that round.
    EXPECT_EQ(find_free_netplay_port(bind_address, sizeof bind_address), -1);
    EXPECT_EQ(netplay_join_direct(model_.get()), -1);
    EXPECT_STREQ(netplay_state().status, "No free UDP port near 7778. Try again.");
    EXPECT_TRUE(p.joins.empty());
  }
  {
    // With just the first port taken, the search goes one further, and 7779 appears as the local
    // address at the end of the join text below.
    HeldPorts held(7778, 7778);
    ASSERT_EQ(netplay_join_direct(model_.get()), 0);
  }
  ASSERT_EQ(p.joins.size(), 1u);
  EXPECT_EQ(p.joins[0], "lan:127.0.0.1:7777||0.0.0.0:7779");
  EXPECT_STREQ(netplay_state().room_address, "127.0.0.1:7777");
  char small[15];
  EXPECT_EQ(find_free_netplay_port(small, sizeof small), -1);
}

// ---- moderation list ----

constexpr const char* kHeader =
    "# Players you have chosen not to hear from, or not to meet.\n#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n# entry by taking a name.\n#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n#              pair you\n#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

// Adds nothing to ScratchTest but a name. The list itself is kept outside the fixture, so each
// test starts by loading from its own directory, which replaces what an earlier test left.
class Moderation : public ScratchTest {};

TEST_F(Moderation, FileReadsKeysSectionsAndLabelsAndWritesThemBack) {
  // Guards the expected header itself, since the comparisons of whole files below are built on it.
  ASSERT_EQ(std::strlen(kHeader), 561u);
  // An entry holds 39 characters and a terminator, so the first key just fits and the second is
  // one too long.
  const std::string k39(39, 'k'), k40(40, 'z');
  write_text(path("moderation.ini"),
             "stray = before any section\n"
             "[ignored]\n"
             "  " +
                 k39 +
                 " =  Long Key  \r\n"
                 "" +
                 k40 +
                 " = Too Long\n"
                 "; comment\n"
                 "nolabel\n"
                 "[Blocked]\n"
                 "hidden = in an unknown section\n"
                 "[blocked]\n"
                 "b1 = Bee = One\n");
  load_moderation_list(dir_.c_str());
  // Three of the entries survive: the 39-character key, nolabel and b1. Dropped are the line
  // before any section, the overlong key and the entry under "[Blocked]", whose capital makes it
  // an unknown section.
  ASSERT_EQ(moderation_entry_count(), 3);
  char key[40], label[64];
  // In the list, 1 stands for ignored and 2 for blocked. moderation_state answers 0 for a key that
  // is not listed.
  int state = 0;
  ASSERT_EQ(moderation_entry(0, key, sizeof key, label, sizeof label, &state), 1);
  EXPECT_EQ(key, k39);
  EXPECT_STREQ(label, "Long Key");
  EXPECT_EQ(state, 1);
  ASSERT_EQ(moderation_entry(1, key, sizeof key, label, sizeof label, &state), 1);
  EXPECT_STREQ(key, "nolabel");
  EXPECT_STREQ(label, "");
  ASSERT_EQ(moderation_entry(2, key, sizeof key, label, sizeof label, &state), 1);
  EXPECT_STREQ(key, "b1");
  // The first equals sign separates key and label, and later ones belong to the label.
  EXPECT_STREQ(label, "Bee = One");
  EXPECT_EQ(state, 2);
  EXPECT_EQ(moderation_state("hidden"), 0);
  // An index equal to the count answers 0, so a caller can walk the list until then. Null with
  // size 0 is accepted for a part that is not wanted.
  EXPECT_EQ(moderation_entry(3, key, sizeof key, nullptr, 0, &state), 0);

  // A key longer than an entry holds is refused with a status line, not cut
  // into a key that another account could match.
  netplay_state().status[0] = 0;
  set_moderation_state((k40 + "x").c_str(), "Cut", 2);
  EXPECT_EQ(moderation_entry_count(), 3);
  // Cutting the refused key to 39 characters would have listed exactly this one.
  EXPECT_EQ(moderation_state(std::string(39, 'z').c_str()), 0);
  EXPECT_NE(std::string(netplay_state().status).find("too long"), std::string::npos);
  // A change saves under a new name renamed over the old file.
  struct stat before{};
  ASSERT_EQ(stat(path("moderation.ini").c_str(), &before), 0);
  set_moderation_state(std::string(39, 'z').c_str(), "Cut\nLabel", 2);
  struct stat after{};
  ASSERT_EQ(stat(path("moderation.ini").c_str(), &after), 0);
  // Writing into the old file would have kept its inode number. A different one proves that a new
  // file took its place, so a reader finds the old list or the new one, not half of either.
  EXPECT_NE(before.st_ino, after.st_ino);
  // One file in the directory means that the temporary one did not stay behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  // Saving writes the list afresh and not the old text: the header comes first, then the ignored
  // entries, then the blocked. The stray lines and the comment are gone, and the line break in the
  // new label has been removed.
  EXPECT_EQ(read_text(path("moderation.ini")), std::string(kHeader) + "\n[ignored]\n" + k39 + " = Long Key\n" +
                                                   "nolabel = \n\n[blocked]\nb1 = Bee = One\n" + std::string(39, 'z') +
                                                   " = CutLabel\n");
  // Read back, the file gives the same list.
  load_moderation_list(dir_.c_str());
  EXPECT_EQ(moderation_entry_count(), 4);
  EXPECT_EQ(moderation_state(std::string(39, 'z').c_str()), 2);
}

// Every key the lobby can give is blocked as given and read back as given:
// keys that the plain "key = label" form cannot hold are written escaped on a
// line that starts with '=', which older files never hold, so they read as
// before (the plain lines above).
TEST_F(Moderation, KeysTheFileCannotHoldPlainlyRoundTripEscaped) {
  const struct {
    // The last key is 39 equals signs. Escaped, each takes three characters, so the line holds 117
    // for the key alone, and reading must cope with far more than an entry's own length.
    std::string key;
    // Null where the written form is not compared. The leading '=' alone protects "#hash" and
    // "[blocked]", which need no escapes behind it. "plain%41" has no leading '=', so its percent
    // sign is an ordinary character and is not decoded to A.
    const char* line;  // as written in the file
  } cases[] = {
      {"a=b", "=a%3Db = A"},
      {"#hash", "=#hash = A"},
      {";semi", "=;semi = A"},
      {"[blocked]", "=[blocked] = A"},
      {"   ", "=%20%20%20 = A"},
      {" pad\t", "=%20pad%09 = A"},
      {"line\nbreak", "=line%0Abreak = A"},
      {"100%=x\x7f", "=100%25%3Dx%7F = A"},
      {"=lead", "=%3Dlead = A"},
      {"plain%41", "plain%41 = A"},
      {std::string(39, '='), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Both steps are needed: removing the file clears the disk, and loading afterwards clears the
    // list in memory. Otherwise the entries of the previous case would still count.
    fs::remove(path("moderation.ini"));
    load_moderation_list(dir_.c_str());
    set_moderation_state(c.key.c_str(), "A", 2);
    EXPECT_TRUE(moderation_is_blocked(c.key.c_str()));
    if (c.line) EXPECT_EQ(read_text(path("moderation.ini")), std::string(kHeader) + "\n[blocked]\n" + c.line + "\n");
    // Throws away the list in memory, so the checks that follow can be met from the file alone.
    load_moderation_list(dir_.c_str());
    ASSERT_EQ(moderation_entry_count(), 1);
    EXPECT_TRUE(moderation_is_blocked(c.key.c_str()));
    char key[40];
    ASSERT_EQ(moderation_entry(0, key, sizeof key, nullptr, 0, nullptr), 1);
    EXPECT_EQ(key, c.key);
  }
  // Broken escapes and a zero byte are unreadable lines, skipped.
  write_text(path("moderation.ini"), "[blocked]\n=bad%4 = A\n=bad%zz = B\n=nul%00 = C\n=ok%41 = D\n");
  load_moderation_list(dir_.c_str());
  // Of the four lines just "=ok%41" is readable, and it becomes okA. Accepting %00 would have
  // ended the key early and blocked an account called "nul".
  ASSERT_EQ(moderation_entry_count(), 1);
  EXPECT_TRUE(moderation_is_blocked("okA"));
}

TEST_F(Moderation, RemovingMovesTheLastEntryIntoThePlace) {
  load_moderation_list(dir_.c_str());
  EXPECT_EQ(moderation_entry_count(), 0);
  set_moderation_state("a", "A", 1);
  set_moderation_state("b", "B", 2);
  set_moderation_state("c", "C", 1);
  // State 0 removes the entry. The list was a, b, c; c moves into place 0 and b keeps place 1, so
  // an index taken before a removal may name another entry after it.
  set_moderation_state("a", "", 0);
  char key[40];
  ASSERT_EQ(moderation_entry(0, key, sizeof key, nullptr, 0, nullptr), 1);
  EXPECT_STREQ(key, "c");
  set_moderation_state("b", "", 1);  // an empty label keeps the old one
  char label[64];
  int state = 0;
  moderation_entry(1, key, sizeof key, label, sizeof label, &state);
  EXPECT_STREQ(label, "B");
  EXPECT_EQ(state, 1);
  // Within a section the file follows the order of the list, so c comes before b. Nothing is
  // blocked any more, and the empty section is left out altogether.
  EXPECT_EQ(read_text(path("moderation.ini")), std::string(kHeader) + "\n[ignored]\nc = C\nb = B\n");
}

TEST_F(Moderation, BlockedAccountsTextKeepsWholeKeysInAShortBuffer) {
  load_moderation_list(dir_.c_str());
  // Null with size 0 asks for the length alone, which is zero for an empty list.
  EXPECT_EQ(blocked_accounts_text(nullptr, 0), 0u);
  set_moderation_state("abc", "A", 2);
  set_moderation_state("ign", "I", 1);
  set_moderation_state("def", "D", 2);
  // Five bytes could hold "abc;" and a terminator, but a separator without a key behind it is not
  // written either, so the text stops at "abc".
  char small[5];
  std::memset(small, 'x', sizeof small);
  // The answer is the full length whatever fits: 3 + 1 + 3 = 7 for "abc;def". The ignored key is
  // not counted. A caller sees from an answer not smaller than its buffer that the text was
  // shortened.
  EXPECT_EQ(blocked_accounts_text(small, sizeof small), 7u);
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(blocked_accounts_text(nullptr, 0), 7u);
  char whole[16];
  EXPECT_EQ(blocked_accounts_text(whole, sizeof whole), 7u);
  EXPECT_STREQ(whole, "abc;def");
  // Three bytes cannot take "abc" and its terminator, and part of a key could match another
  // account, so the text is empty.
  char tiny[3];
  EXPECT_EQ(blocked_accounts_text(tiny, sizeof tiny), 7u);
  EXPECT_STREQ(tiny, "");
}

TEST_F(NetplayModel, NetworkSettingsReadOnlyTheirKeys) {
  fs::create_directories(dir_ / "saves/netplay");
  // Each line tries one rule: a key that merely begins like a known one, a known key without a
  // value, a line without an equals sign, and a value with a carriage return at its end.
  write_text(dir_ / "saves/netplay/network settings",
             "lobby_urlx=wrong\nlobby_url=\nno equals\npreferred_ip=10.1.2.3\r\npreferred_port=7790\n");
  std::snprintf(netplay_state().lobby_url, sizeof netplay_state().lobby_url, "kept.example");
  load_network_settings(".");
  // The empty value in the file does not wipe out the address already set.
  EXPECT_STREQ(netplay_state().lobby_url, "kept.example");
  EXPECT_STREQ(netplay_state().detected_address, "10.1.2.3");
  EXPECT_STREQ(netplay_state().preferred_address, "10.1.2.3");
  EXPECT_STREQ(netplay_state().host_port, "7790");
  save_network_settings(".");
  // Saving writes the three known keys anew, so the unknown ones do not come back.
  EXPECT_EQ(read_text(dir_ / "saves/netplay/network settings"),
            "lobby_url=kept.example\npreferred_ip=10.1.2.3\npreferred_port=7790\n");
  // A value with a line break or a control character cannot add a line.
  std::snprintf(netplay_state().lobby_url, sizeof netplay_state().lobby_url, "evil\nlobby_url=x\r\x01.example");
  std::snprintf(netplay_state().host_port, sizeof netplay_state().host_port, "77\n90");
  save_network_settings(".");
  // With the line break kept, the first value would have become two lines, and the second would
  // have replaced the lobby address at the next load. Joined into one line it is merely a wrong
  // address.
  EXPECT_EQ(read_text(dir_ / "saves/netplay/network settings"),
            "lobby_url=evillobby_url=x.example\npreferred_ip=10.1.2.3\npreferred_port=7790\n");
}

TEST_F(NetplayModel, LocalAddressesAreDeduplicatedAndThePreferredOneKept) {
  std::string script;
  // Eight times the same address, as with one network card reported again and again.
  for (int i = 0; i < 8; ++i) script += "address 10.0.0.5|eth0\n";
  FakeNetplay same(script);
  use(&same);
  refresh_local_addresses(model_.get());
  EXPECT_EQ(netplay_state().address_count, 1);
  EXPECT_STREQ(netplay_state().detected_address, "10.0.0.5");
  FakeNetplay two("address 10.0.0.5|eth0\naddress 10.0.0.9|wlan0\n");
  use(&two);
  // The preferred address is the second one offered, so simply taking the first would fail here.
  std::snprintf(netplay_state().preferred_address, 64, "10.0.0.9");
  refresh_local_addresses(model_.get());
  EXPECT_STREQ(netplay_state().detected_address, "10.0.0.9");
  std::snprintf(netplay_state().preferred_address, 64, "10.9.9.9");
  refresh_local_addresses(model_.get());
  // A preferred address that is no longer offered gives way to the first one in the list.
  EXPECT_STREQ(netplay_state().preferred_address, "10.0.0.5");
  FakeNetplay none;
  use(&none);
  refresh_local_addresses(model_.get());
  // With no address at all the field holds a word and not an address.
  EXPECT_STREQ(netplay_state().detected_address, "Unavailable");
}

TEST_F(NetplayModel, BlockListIsSentOncePerConnectionAndOnChange) {
  load_moderation_list(dir_.c_str());
  set_moderation_state("k1", "K", 2);
  FakeNetplay p("connected\n");
  use(&p);
  send_block_list(model_.get());
  // The second call finds the same list and the same connection, so nothing is sent.
  send_block_list(model_.get());
  ASSERT_EQ(p.blocked.size(), 1u);
  EXPECT_EQ(p.blocked[0], "k1");
  set_moderation_state("k2", "K", 2);
  send_block_list(model_.get());
  ASSERT_EQ(p.blocked.size(), 2u);
  // A change sends the whole list again, not just the new key.
  EXPECT_EQ(p.blocked[1], "k1;k2");
  p.connected = false;
  // This call sends nothing, but it has to happen while disconnected: it is how the launcher
  // notices the break, so that the next call counts as a new connection and sends the unchanged
  // list again.
  send_block_list(model_.get());
  p.connected = true;
  send_block_list(model_.get());
  EXPECT_EQ(p.blocked.size(), 3u);
}

// A provider with a launch to hand over.
class LaunchProvider : public FakeNetplay {
 public:
  LaunchProvider() {
    slots().take_launch = [](void* u, launcher::LaunchRecord* out) -> int32_t {
      // The launch counts as present when first is not zero. The return value is 1 either way, so
      // it cannot be used to tell an empty record.
      out->first = self(u)->first;
      out->rest[0] = 0x5a;
      return 1;
    };
    slots().clear_pending_launch = [](void* u) { ++self(u)->clears; };
  }
  static LaunchProvider* self(void* u) { return static_cast<LaunchProvider*>(static_cast<FakeNetplay*>(u)); }
  int first = 1, clears = 0;
};

TEST_F(NetplayModel, LaunchIsRefusedWithoutAVerifiedGameAndIgnoredWhenEmpty) {
  LaunchProvider p;
  use(&p);
  std::snprintf(model_->media_noun, sizeof model_->media_noun, "XBE");
  netplay_take_launch(model_.get());
  EXPECT_STREQ(netplay_state().status, "Cannot start: select your XBE first.");
  // The refused launch is cleared as well. Left pending, it would be offered and refused again.
  EXPECT_EQ(p.clears, 1);
  EXPECT_EQ(model_->exit_request, 0);
  // The provider set the byte behind the 4-byte first, so a zero here shows that the refused
  // record was not copied into the settings.
  EXPECT_EQ(model_->settings.netplay_launch[4], 0);
  p.first = 0;
  netplay_state().status[0] = 0;
  netplay_take_launch(model_.get());
  EXPECT_STREQ(netplay_state().status, "");
  // An empty record leaves everything as it was: no status, and the count of clears is still the 1
  // from before.
  EXPECT_EQ(p.clears, 1);
}

TEST_F(NetplayModel, NoProviderMeansNothingHappens) {
  // Takes back what the fixture set. The table is still plugged in below, so the flag alone must
  // keep the launcher from using it.
  model_->netplay_offered = 0;
  FakeNetplay p("lobby a|A|1|2|0|10|\n");
  use(&p);
  EXPECT_FALSE(netplay_provider(model_.get()));
  join_selected_lobby(model_.get());
  netplay_press_lobby_play(model_.get());
  EXPECT_EQ(netplay_join_direct(model_.get()), -1);
  EXPECT_TRUE(p.joins.empty());
  EXPECT_EQ(p.starts, 0);
}

}  // namespace
}  // namespace launcher_test

namespace launcher_test {
namespace {

using namespace launcher;

// Player 1's heading names this machine's seat: the member the provider
// marks as this machine's, else the first one named as the local player.
TEST_F(NetplayModel, PlayerOnesHeadingNamesTheLocalSeat) {
  struct Case {
    // The number after "member" is the seat counted from 0, so seat 2 gives PLAYER 3. In the third
    // row Ada's seat is -1, and her place in the list, the second, is used instead.
    const char* script;
    // When this is empty and the script has a signed-in account, the account's name takes its
    // place: Cy is found in seat 1. A name that no member has, like Eve, leaves PLAYER 1.
    const char* user_name;
    const char* heading;
  } cases[] = {
      {"member 0|Bob|k1|1|1|10|0|0\nmember 2|Ada|k2|1|0|10|1|0", "", "PLAYER 3 / NETPLAY"},
      {"member 0|Bob|k1|1|1|10|0|0\nmember 3|Ada|k2|1|0|10|0|0", "Ada", "PLAYER 4 / NETPLAY"},
      {"member 0|Bob|k1|1|1|10|0|0\nmember -1|Ada|k2|1|0|10|0|0", "Ada", "PLAYER 2 / NETPLAY"},
      {"signin 2|Cy\nmember 0|Bob|k1|1|1|10|0|0\nmember 1|Cy|k2|1|0|10|0|0", "", "PLAYER 2 / NETPLAY"},
      {"member 0|Bob|k1|1|1|10|0|0\nmember 1|Ada|k2|1|0|10|0|0", "Eve", "PLAYER 1 / NETPLAY"},
      // A seat no room has, and a spectator's slot, are no seat.
      {"member 40|Ada|k2|1|0|10|1|0", "", "PLAYER 1 / NETPLAY"},
      {"member 5|Ada|k2|1|0|10|1|1", "", "PLAYER 1 / NETPLAY"},
      {"", "Ada", "PLAYER 1 / NETPLAY"},
  };
  // The heading reaches the netplay code through this global function pointer. It is set back to
  // null at the end so that later tests start without it.
  g_netplay_local_seat = netplay_local_seat;
  for (const Case& c : cases) {
    // Lives for one turn of the loop, and the model merely points to its table, so use() has to
    // come anew in each turn.
    FakeNetplay fake(c.script);
    use(&fake);
    std::snprintf(model_->user_name, sizeof model_->user_name, "%s", c.user_name);
    EXPECT_EQ(player_panel_heading(model_.get(), 0), c.heading) << c.script;
    // The second panel keeps its plain heading in every case, whichever seat is the local one.
    EXPECT_EQ(player_panel_heading(model_.get(), 1), "PLAYER 2");
  }
  // Has to come before the next heading is asked for: the last fake ended with the loop, and with
  // the flag cleared its table is no longer consulted.
  model_->netplay_offered = 0;
  EXPECT_EQ(player_panel_heading(model_.get(), 0), "PLAYER 1");
  g_netplay_local_seat = nullptr;
}

}  // namespace
}  // namespace launcher_test
