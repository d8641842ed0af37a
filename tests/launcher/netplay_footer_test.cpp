// The netplay screens drawn headless over the fake provider: the lobby-list
// footer's narrow and wide rows and the automatch button's states, the
// kick control, the player menu's report entry, emoji glyphs in the chat
// field turned back into emoji when the text is sent, the "zov" memory-card
// controls of the room and the plan rows' download progress.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "console_options.h"
#include "drawn_items.h"
#include "emoji.h"
#include "file_browser.h"
#include "netplay.h"
#include "netplay_fake.h"
#include "screens_support.h"

namespace launcher_test {
namespace {

using namespace launcher;

class NetplayHeadless : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    netplay_state_reset();
    model_->netplay_offered = 1;
    model_->netplay_provider = provider_.table();
    model_->current_view = 3;
  }
  // Draws the lobby-list footer row at the window's top left; with `click`
  // the left button goes down at `at` on one frame and up on the next.
  void footer(float width, bool click = false, ImVec2 at = ImVec2(-1, -1)) {
    ImGuiIO& io = ImGui::GetIO();
    auto body = [&] {
      origin_ = ImGui::GetCursorScreenPos();
      draw_netplay_footer_row(model_.get(), theme_, ImGui::GetCursorPosX(), ImGui::GetCursorPosY(), width);
    };
    if (at.x >= 0) io.MousePos = ImVec2(origin_.x + at.x, origin_.y + at.y);
    frame(body);
    if (click) click_frames(body);
  }
  // Draws the lobby room with its footer row below it, as in the launcher
  // window (the room's panels fill 600 pixels, the footer 1000 wide at
  // y = 700); with `click` the left button goes down and up on PLAY.
  void room_and_footer(bool click) {
    constexpr float kWidth = 1000;
    ImGuiIO& io = ImGui::GetIO();
    auto body = [&] {
      ImGui::BeginChild("room", ImVec2(0, 600));
      draw_lobby_room_page(model_.get(), theme_);
      ImGui::EndChild();
      ImGui::SetCursorPos(ImVec2(8, 700));
      origin_ = ImGui::GetCursorScreenPos();
      draw_lobby_footer(model_.get(), theme_, 8, 700, kWidth);
    };
    io.MousePos = ImVec2(origin_.x + kWidth - 105, origin_.y + 23);
    frame(body);
    if (!click) return;
    io.MouseDown[0] = true;
    frame(body);
    io.MouseDown[0] = false;
    frame(body);
  }
  static bool popup_open() { return !ImGui::GetCurrentContext()->OpenPopupStack.empty(); }
  // Selects a game file that exists on this machine, so that no "Game ROM
  // needed" prompt holds the pointer or replaces the plan's window; the file
  // goes with the test.
  void select_present_game() {
    char name[] = "/tmp/plov_netplay_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    game_file_ = name;
    ASSERT_EQ(write(fd, "XBEH", 4), 4);
    close(fd);
    model_->game_selected = 1;
    std::snprintf(model_->game_path, sizeof model_->game_path, "%s", name);
  }
  void TearDown() override {
    if (!game_file_.empty()) unlink(game_file_.c_str());
    Headless::TearDown();
  }

  FakeNetplay provider_;
  ImVec2 origin_{8, 8};
  std::string game_file_;
};

TEST_F(NetplayHeadless, FooterCollapsesIntoActionsBelow708Pixels) {
  // The row's first 160 pixels hold "Actions" when narrow and "Host Lobby"
  // when wide; a click there tells which one was drawn.
  struct Case {
    float width;
    bool actions;
  };
  for (const Case c : {Case{707, true}, Case{708, false}, Case{420, true}, Case{1200, false}}) {
    SCOPED_TRACE(c.width);
    netplay_state_reset();
    footer(c.width);
    footer(c.width, true, ImVec2(80, 23));
    EXPECT_EQ(popup_open(), c.actions);
    // "Host Lobby" without an identified game says so instead of hosting.
    EXPECT_EQ(std::string(netplay_state().status) == "Mount the supported .cue dump before hosting.", !c.actions);
    ImGui::ClosePopupsOverWindow(nullptr, false);
  }
}

TEST_F(NetplayHeadless, AutomatchButtonFollowsTheQueueState) {
  // The automatch button sits at the right edge of the wide row.
  const float width = 900;
  const ImVec2 button(width - 95, 23);
  struct Case {
    int state;
    int joins, leaves;  // what one click does
  };
  const Case cases[] = {
      {0, 1, 0},             // idle: joins the only queue
      {1, 0, 1},             // queued: leaves
      {2, 0, 0},             // an offer waits for an answer: disabled
      {3, 0, 0}, {4, 1, 0},  // unknown states are idle
  };
  netplay_state().mode = 2;  // the online lobby server
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    provider_.automatch = c.state;
    provider_.queue_joins.clear();
    provider_.queue_leaves = 0;
    footer(width);
    footer(width, true, button);
    EXPECT_EQ(static_cast<int>(provider_.queue_joins.size()), c.joins);
    EXPECT_EQ(provider_.queue_leaves, c.leaves);
    if (!provider_.queue_joins.empty()) EXPECT_EQ(provider_.queue_joins[0], "");
  }
  // LAN mode puts Join Direct in its place.
  netplay_state().mode = 1;
  provider_.automatch = 0;
  provider_.queue_joins.clear();
  footer(width);
  footer(width, true, button);
  EXPECT_TRUE(provider_.queue_joins.empty());
  EXPECT_TRUE(netplay_state().join_open);
}

// The room drawn with this machine hosting: PLAY waits for a member who
// still has to select the files of the lobby's mods, and starts once they
// have.
TEST_F(NetplayHeadless, PlayWaitsForMembersThatMustSelectModFiles) {
  ASSERT_NO_FATAL_FAILURE(select_present_game());
  ASSERT_TRUE(launcher_can_play(model_.get()));
  model_->current_view = 7;
  provider_.load("host\nseats 2\nmember 0|Me|k0|1|1|0|1|0\nmember 1|Ann|k1|1|0|40|0|0");
  LobbyMember& ann = provider_.members[1];
  ann.mod_facts = 1;
  ann.files_to_select = 1;
  std::snprintf(ann.file_ids, sizeof ann.file_ids, "pack/music;;other");
  auto draw = [&](bool click) { room_and_footer(click); };
  draw(false);
  draw(true);
  EXPECT_EQ(provider_.starts, 0);
  EXPECT_EQ(launcher_mod_list_text(model_.get(), ann.file_ids), "pack/music, other");

  ann.files_to_select = 0;
  draw(false);
  draw(true);
  EXPECT_EQ(provider_.starts, 1);
  // A member that lacks the mods themselves is not ready, files or not.
  ann.missing_mods = 1;
  ann.files_to_select = 1;
  draw(false);
  draw(true);
  EXPECT_EQ(provider_.starts, 1);
}

// Whether the room's seats panel drew the table `id` in the last frame.
bool table_drawn(const char* id) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ImGuiWindow* seats = nullptr;
  for (ImGuiWindow* w : g.Windows)
    if ((w->Flags & ImGuiWindowFlags_ChildWindow) && std::strstr(w->Name, "/lobby_seats_")) seats = w;
  if (!seats) return false;
  const ImGuiTable* table = g.Tables.GetByKey(ImHashStr(id, 0, seats->ID));
  return table && table->LastFrameActive == g.FrameCount;
}

TEST_F(NetplayHeadless, LinkedConsoleRoomsSplitTheSeatsInTwoTables) {
  struct Case {
    int seats;
    std::optional<int> type, offered;
    bool linked;
  };
  const Case cases[] = {
      {4, 1, 0, true},     // a linked room by its type
      {4, 0, 1, false},    // the type wins over the offer
      {4, {}, 1, true},    // without the type operation, the offer
      {4, {}, {}, false},  // neither: a standard room
      {3, 1, 1, false},    // two consoles need more than three seats
      {8, 1, {}, true},
  };
  model_->current_view = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seats << " seats, type " << c.type.value_or(-1));
    netplay_state_reset();
    provider_.members.clear();
    provider_.load("host\nmember 0|Me|k0|1|1|0|1|0\nmember 2|Cy|k2|1|0|9|0|0");
    provider_.seats = c.seats;
    provider_.type = c.type;
    provider_.linked_offered = c.offered;
    provider_.table();
    frame([&] { draw_lobby_room_page(model_.get(), theme_); });
    EXPECT_EQ(table_drawn("lobby_players_a"), c.linked);
    EXPECT_EQ(table_drawn("lobby_players_b"), c.linked);
    EXPECT_EQ(table_drawn("lobby_players"), !c.linked);
  }
}

// A mod host with only the resource slots: resources by "package/feature".
struct ResourceHost {
  static int count(void* user, const char* package, const char* feature) {
    const auto* self = static_cast<ResourceHost*>(user);
    int n = 0;
    for (const auto& [key, res] : self->resources) n += key == std::string(package) + "/" + feature;
    return n;
  }
  static int info(void* user, const char* package, const char* feature, int index, VorranLauncherCModResource* out) {
    const auto* self = static_cast<ResourceHost*>(user);
    for (const auto& [key, res] : self->resources)
      if (key == std::string(package) + "/" + feature && index-- == 0) return *out = res, 1;
    return 0;
  }
  static VorranLauncherCModResource resource(const char* key, const char* label, bool required, bool satisfied) {
    VorranLauncherCModResource r{};
    std::snprintf(r.key, sizeof r.key, "%s", key);
    std::snprintf(r.label, sizeof r.label, "%s", label);
    r.required = required;
    r.satisfied = satisfied;
    return r;
  }
  std::vector<std::pair<std::string, VorranLauncherCModResource>> resources;
};

LobbyMod plan_mod(const char* package, const char* name, const char* features, bool in_use) {
  LobbyMod mod{};
  std::snprintf(mod.package_id, sizeof mod.package_id, "%s", package);
  std::snprintf(mod.name, sizeof mod.name, "%s", name);
  std::snprintf(mod.features, sizeof mod.features, "%s", features);
  mod.in_use = in_use;
  mod.installed = 1;
  return mod;
}

TEST_F(NetplayHeadless, PlanFilesAreRequiredUnsatisfiedAndListedOncePerLabel) {
  ResourceHost resources;
  resources.resources = {
      {"hd/tex", ResourceHost::resource("pack", "Texture pack", true, false)},
      {"hd/tex", ResourceHost::resource("extra", "Extras", false, false)},  // optional
      {"hd/tex", ResourceHost::resource("base", "Base disc", true, true)},  // accepted
      {"music/ost", ResourceHost::resource("disc", "Soundtrack", true, false)},
      {"dup/x", ResourceHost::resource("again", "Texture pack", true, false)},  // same label
      {"off/y", ResourceHost::resource("unused", "Unused", true, false)},
  };
  VorranLauncherCModHost host{};
  host.user = &resources;
  host.resource_count = ResourceHost::count;
  host.resource_info = ResourceHost::info;
  model_->mod_host = &host;
  provider_.plan = {plan_mod("hd", "HD Pack", ",tex,,", true), plan_mod("music", "Music\x07", "ost", true),
                    plan_mod("dup", "Dup", "x", true), plan_mod("off", "Off", "y", false)};
  const auto list = collect_missing_mod_resources(model_.get(), NetplayCalls(provider_.table()));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].package_id + "/" + list[0].feature_key + "/" + list[0].resource.key, "hd/tex/pack");
  EXPECT_EQ(list[1].package_id + "/" + list[1].feature_key + "/" + list[1].resource.key, "music/ost/disc");
  EXPECT_EQ(list[1].mod_name, "Music");  // outside text: the control character is gone

  // Without the provider's plan or the host's slots there is nothing.
  host.resource_info = nullptr;
  EXPECT_TRUE(collect_missing_mod_resources(model_.get(), NetplayCalls(provider_.table())).empty());
  host.resource_info = ResourceHost::info;
  const NetplayProvider no_plan{};
  EXPECT_TRUE(collect_missing_mod_resources(model_.get(), NetplayCalls(&no_plan)).empty());
}

// PLAY waits for the files the plan's mods need on this machine too.
TEST_F(NetplayHeadless, PlayWaitsForThisMachinesModFiles) {
  ASSERT_NO_FATAL_FAILURE(select_present_game());
  ResourceHost resources;
  resources.resources = {{"hd/tex", ResourceHost::resource("pack", "Texture pack", true, false)}};
  VorranLauncherCModHost host{};
  host.user = &resources;
  host.resource_count = ResourceHost::count;
  host.resource_info = ResourceHost::info;
  model_->mod_host = &host;
  model_->current_view = 7;
  provider_.load("host\nseats 2\nmember 0|Me|k0|1|1|0|1|0\nmember 1|Ann|k1|1|0|40|0|0");
  provider_.plan = {plan_mod("hd", "HD Pack", "tex", true)};
  // The file browser stands open, so the room raises no prompt over PLAY.
  g_file_browser.open = true;
  auto draw = [&](bool click) { room_and_footer(click); };
  draw(false);
  draw(true);
  EXPECT_EQ(provider_.starts, 0);
  resources.resources[0].second.satisfied = 1;
  draw(false);
  draw(true);
  EXPECT_EQ(provider_.starts, 1);
  g_file_browser.open = false;
}

// "zov" rooms: every frame hands the provider this machine's card seat and
// offer; seat 1's card icon toggles this machine's own offer, or, on the
// host's machine, the room's guest-card permission; the room says when P2
// brings a card. Other systems touch none of it.
TEST_F(NetplayHeadless, ZovMemoryCardControlsReachTheProvider) {
  struct Case {
    const char* name;
    const char* system;
    const char* script;
    int flag;
    const char* tooltip;   // what the icon says when hovered; null: no icon
    int seat_after_click;  // the offer sent after a click, -1: none
    int flag_after_click;  // the permission sent after a click, -1: none
    bool brings_line;
  } cases[] = {
      {"own card not offered", "zov", "seats 2\nmember 0|Host|k0|1|1|9|0|0\nmember 1|Me|k1|1|0|0|1|0|1|1|0", 1,
       "Bring your memory card", 1, -1, false},
      {"own card offered", "zov", "seats 2\nmember 0|Host|k0|1|1|9|0|0\nmember 1|Me|k1|1|0|0|1|0|1|1|1", 1,
       "P2's memory card is in: Me brings", 1, -1, true},
      {"host allows a guest card", "zov", "host\nseats 2\nmember 0|Me|k0|1|1|0|1|0\nmember 1|Bo|k1|1|0|9|0|0|1|1|1", 0,
       "Guest memory cards are turned off by the host", -1, 1, false},
      {"host stops a guest card", "zov", "host\nseats 2\nmember 0|Me|k0|1|1|0|1|0\nmember 1|Bo|k1|1|0|9|0|0|1|1|1", 1,
       "P2's memory card is in: Bo brings", -1, 0, true},
      {"guest sees another's card", "zov", "seats 2\nmember 0|Bo|k0|1|1|9|0|0\nmember 1|Cy|k1|1|0|9|0|0|1|0|0", 1,
       "Cy has no slot-1 memory card to bring.", -1, -1, false},
      {"an older launcher", "zov", "seats 2\nmember 0|Me|k0|1|1|0|1|0\nmember 1|Cy|k1|1|0|9|0|0|0|0|0", 1,
       "Cy's launcher cannot bring a memory card (older build).", -1, -1, false},
      {"another console", "xbox", "seats 2\nmember 0|Host|k0|1|1|9|0|0\nmember 1|Me|k1|1|0|0|1|0|1|1|1", 1, nullptr, -1,
       -1, false},
  };
  model_->current_view = 7;
  ASSERT_NO_FATAL_FAILURE(select_present_game());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    netplay_state_reset();
    reset_console_options();
    console_options().saves.card_offered = std::strstr(c.name, "own card offered") != nullptr;
    provider_.members.clear();
    provider_.hosting = false;
    provider_.load(c.script);
    provider_.card_flag = c.flag;
    provider_.card_seat_offered = true;
    provider_.card_seats.clear();
    provider_.card_flags_set.clear();
    provider_.table();
    std::snprintf(model_->system_id, sizeof model_->system_id, "%s", c.system);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(-1, -1);
    auto draw = [&] {
      drawn_clear();
      frame([&] { draw_lobby_room_page(model_.get(), theme_); });
    };
    draw();
    draw();
    const bool zov = std::strcmp(c.system, "zov") == 0;
    // The seat choice and the offer, every frame.
    ASSERT_EQ(provider_.card_seats.empty(), !zov);
    if (zov) EXPECT_EQ(provider_.card_seats.back(), std::make_pair(0, int(console_options().saves.card_offered)));
    const std::string text = drawn_lines();
    EXPECT_EQ(text.find("brings their memory card") != std::string::npos, c.brings_line) << text;
    // The icon, the one 26 x 18 item, stands after seat 1's name.
    const DrawnItem* icon = nullptr;
    for (const DrawnItem& i : g_drawn_items)
      if (i.bb.GetWidth() == 26 && i.bb.GetHeight() == 18) icon = &i;
    ASSERT_EQ(icon != nullptr, c.tooltip != nullptr);
    if (!c.tooltip) continue;
    const std::string seat1 = provider_.members[1].name;
    const DrawnText* name = drawn_text(seat1);
    ASSERT_NE(name, nullptr) << text;
    EXPECT_GT(icon->bb.Min.x, name->pos.x);
    EXPECT_NEAR(icon->bb.GetCenter().y, name->pos.y + ImGui::GetTextLineHeight() / 2, 2);
    io.MousePos = icon->bb.GetCenter();
    draw();
    draw();
    const std::string hovered = drawn_lines();
    EXPECT_NE(hovered.find(c.tooltip), std::string::npos) << hovered;
    const size_t seats_before = provider_.card_seats.size();
    io.MouseDown[0] = true;
    draw();
    io.MouseDown[0] = false;
    draw();
    if (c.seat_after_click >= 0) {
      EXPECT_EQ(console_options().saves.card_offered, c.name == std::string("own card not offered") ? 1 : 0);
      ASSERT_GT(provider_.card_seats.size(), seats_before);
      EXPECT_EQ(provider_.card_seats.back().second, int(console_options().saves.card_offered));
    }
    if (c.flag_after_click >= 0)
      EXPECT_EQ(provider_.card_flags_set, std::vector<int>{c.flag_after_click});
    else
      EXPECT_TRUE(provider_.card_flags_set.empty());
  }
  std::snprintf(model_->system_id, sizeof model_->system_id, "xbox");
}

// The room is where the provider's held room value is read, every frame.
TEST_F(NetplayHeadless, TheRoomReadsItsHeldRoomValueEachFrame) {
  model_->current_view = 7;
  provider_.load("seats 2\nmember 0|Me|k0|1|1|0|1|0");
  provider_.table();
  for (int i = 0; i < 3; ++i) frame([&] { draw_lobby_room_page(model_.get(), theme_); });
  EXPECT_EQ(provider_.room_option_reads, 3);
  EXPECT_EQ(netplay_state().room_option_e, 3);
}

// A guest's plan row shows a download's progress as the provider counts it
// where it keeps a count, and the record's own state otherwise.
TEST_F(NetplayHeadless, PlanRowsShowTheProvidersDownloadProgress) {
  VorranLauncherCModHost host{};
  model_->mod_host = &host;
  model_->current_view = 7;
  ASSERT_NO_FATAL_FAILURE(select_present_game());
  struct Case {
    const char* name;
    int record;
    std::optional<int> counted;  // unset: the operation is missing
    bool bar;
  } cases[] = {
      {"no download, no count", -1, {}, false},   {"counted by the provider", -1, 40, true},
      {"the provider counts none", 30, -1, true}, {"finished by the count", 30, 100, false},
      {"failed download", -2, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    netplay_state_reset();
    provider_.members.clear();
    provider_.hosting = false;
    provider_.load("seats 2\nmember 0|Bo|k0|1|1|9|0|0\nmember 1|Me|k1|1|0|0|1|0");
    LobbyMod mod = plan_mod("hd", "HD Pack", "tex", true);
    mod.installed = 0;
    mod.progress = c.record;
    provider_.plan = {mod};
    provider_.row_progress.reset();
    if (c.counted) provider_.row_progress = std::vector<int>{*c.counted};
    provider_.table();
    netplay_state().mods_open = 1;
    for (int i = 0; i < 3; ++i) frame([&] { draw_lobby_room_page(model_.get(), theme_); });
    // The bar's fill is the one thing drawn in the histogram colour.
    const ImU32 fill = ImGui::GetColorU32(ImGuiCol_PlotHistogram);
    int filled = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l)
      for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) filled += v.col == fill;
    EXPECT_EQ(filled > 0, c.bar) << filled;
  }
}

// The glyph code point the emoji layer handed out for `sequence`, as UTF-8
// (the layer hands one out once it has a pixel size, drawable or not).
std::string glyph_of(const char* sequence) {
  emoji_set_pixel_size(16);
  char prepared[64];
  emoji_prepare_text(sequence, prepared, sizeof prepared);
  for (uint32_t cp = kEmojiFirstCodePoint; cp < kEmojiFirstCodePoint + kEmojiMaxEntries; ++cp) {
    size_t length = 0;
    const char* known = emoji_sequence_of(cp, &length);
    if (!known) break;
    if (std::string(known, length) != sequence) continue;
    const char utf8[] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                         static_cast<char>(0x80 | (cp & 0x3F)), 0};
    return utf8;
  }
  return {};
}

const char* const kSmile = "\xF0\x9F\x98\x80";  // U+1F600

TEST(NetplayEmoji, GlyphsTurnBackIntoTheirEmoji) {
  const std::string glyph = glyph_of(kSmile);
  ASSERT_EQ(glyph.size(), 3u);
  char restored[kEmojiRestoreSize];
  emoji_restore_text(("hi " + glyph + "!").c_str(), restored);
  EXPECT_EQ(std::string(restored), std::string("hi ") + kSmile + "!");
  // A lead byte without its continuation bytes is copied as it is.
  emoji_restore_text(("a" + glyph.substr(0, 2)).c_str(), restored);
  EXPECT_EQ(std::string(restored), "a" + glyph.substr(0, 2));
  // A private-use code point the table does not know stays.
  emoji_restore_text("\xEF\xA3\xBF", restored);  // U+F8FF
  EXPECT_STREQ(restored, "\xEF\xA3\xBF");
  // The copy ends before a piece that does not fit in 1023 bytes.
  const std::string text(1021, 'x');
  emoji_restore_text((text + glyph + "y").c_str(), restored);
  EXPECT_EQ(std::string(restored), text);
  emoji_restore_text((std::string(1019, 'x') + glyph + "y").c_str(), restored);
  EXPECT_EQ(std::string(restored), std::string(1019, 'x') + kSmile);
}

TEST_F(NetplayHeadless, SentChatCarriesTheEmojiNotTheGlyph) {
  const std::string glyph = glyph_of(kSmile);
  ASSERT_FALSE(glyph.empty());
  char edit[256];
  std::snprintf(edit, sizeof edit, "  gg %s\x01  ", glyph.c_str());
  ASSERT_TRUE(chat_send(ChatSource{NetplayCalls(provider_.table()), false}, edit, sizeof edit,
                        "Chat is not available in this room."));
  ASSERT_EQ(provider_.sent_chat.size(), 1u);
  EXPECT_EQ(provider_.sent_chat[0], std::string("gg ") + kSmile);
  EXPECT_STREQ(edit, "");
}

TEST(NetplayEmoji, FieldConversionKeepsTheCursorAfterTheSameText) {
  const std::string glyph = glyph_of(kSmile);
  ASSERT_FALSE(glyph.empty());
  char prepared[64];
  emoji_prepare_text(kSmile, prepared, sizeof prepared);
  const std::string want = std::string("a") + prepared + "b";
  // Typed emoji and glyphs pasted from elsewhere both end as what the
  // layer shows for the emoji, with the cursor after it.
  for (const std::string& typed : {std::string(kSmile), glyph}) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "a%sb", typed.c_str());
    int cursor = static_cast<int>(1 + typed.size());
    const bool changed = chat_convert_buffer(buffer, sizeof buffer, &cursor);
    EXPECT_EQ(changed, typed != prepared);
    EXPECT_EQ(std::string(buffer), want);
    EXPECT_EQ(cursor, static_cast<int>(1 + std::strlen(prepared)));
    // A cursor past the end is taken as the end.
    std::snprintf(buffer, sizeof buffer, "a%sb", typed.c_str());
    cursor = 500;
    if (chat_convert_buffer(buffer, sizeof buffer, &cursor)) EXPECT_EQ(cursor, static_cast<int>(want.size()));
  }
  // A result that would not fit leaves the buffer alone: "ab" and the
  // glyph fill all 6 bytes, and the emoji is one byte longer.
  char tiny[6];
  std::snprintf(tiny, sizeof tiny, "ab%s", glyph.c_str());
  int at = 5;
  EXPECT_FALSE(chat_convert_buffer(tiny, sizeof tiny, &at));
  EXPECT_EQ(std::string(tiny), "ab" + glyph);
  EXPECT_EQ(at, 5);
}

}  // namespace
}  // namespace launcher_test
