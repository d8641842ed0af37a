// The page table and its views drawn headless: which pages a profile's key
// lists reach, where the dashboard and settings views put them, and the
// shared page widgets.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console_tools.h"
#include "screens.h"
#include "screens_support.h"

namespace launcher_test {
namespace {

using launcher::LauncherPage;

const char* key_of(const LauncherPage* p) { return p ? p->key : "(none)"; }

struct LookUpCase {
  std::vector<const char*> keys;
  const char* key;
  const char* expected;
};

class Pages : public Headless {};

TEST_F(Pages, LookUpWalksTheProfileListThenTheTableAndItsTest) {
  const LookUpCase cases[] = {
      {{"game", "controller"}, "game", "game"},
      {{"game", "controller"}, "solar", "(none)"},           // in the table, not in the list
      {{"video", "bogus"}, "bogus", "(none)"},               // in the list, not in the table
      {{"save", "game"}, "save", "(none)"},                  // hidden by its test
      {{"game", "game"}, "game", "game"},                    // duplicate entry: the first counts
      {{"game", "", "controller"}, "controller", "(none)"},  // an empty entry ends the list
      {{}, "game", "(none)"},
  };
  for (const LookUpCase& c : cases) {
    std::vector<const char*> keys = c.keys;
    const LauncherPage* p =
        launcher::find_launcher_page(keys.empty() ? nullptr : keys.data(), int(keys.size()), c.key, model_.get());
    EXPECT_STREQ(key_of(p), c.expected) << c.key;
  }
  const char* list[] = {"game"};
  EXPECT_EQ(launcher::find_launcher_page(list, 1, nullptr, model_.get()), nullptr);
}

TEST_F(Pages, TheTableHasTwelveRowsInOrderAndAnEmptyEnd) {
  const char* order[] = {"game",  "controller", "identity", "save",  "tpak",    "video",
                         "audio", "input",      "system",   "solar", "hotkeys", "controller_config"};
  const LauncherPage* t = launcher::launcher_page_table();
  for (int i = 0; i < 12; ++i) EXPECT_STREQ(t[i].key, order[i]);
  EXPECT_EQ(t[12].key, nullptr);
  EXPECT_EQ(t[12].draw, nullptr);
  EXPECT_EQ(launcher::launcher_page_by_key(nullptr), nullptr);
  EXPECT_EQ(launcher::launcher_page_by_key("nope"), nullptr);
  EXPECT_FALSE(launcher::launcher_page_visible(nullptr, model_.get()));
  EXPECT_TRUE(launcher::launcher_page_visible(launcher::launcher_page_by_key("game"), model_.get()));
  EXPECT_STREQ(launcher::launcher_ui_toolkit_name(), "Dear ImGui");
}

TEST_F(Pages, TheSystemPageShowsWithAConsoleRecordOrWhileTheKernelDumpIsMissing) {
  struct Case {
    bool console_record, needed, verified, visible;
  } cases[] = {
      {true, false, false, true}, {true, true, true, true},     {false, true, false, true},
      {false, true, true, false}, {false, false, false, false},
  };
  auto tools = std::make_unique<launcher::QuorvinConsoleTools>();
  for (const Case& c : cases) {
    launcher::g_console_tools = c.console_record ? tools.get() : nullptr;
    model_->bios_needed = c.needed;
    model_->bios_verified = c.verified;
    EXPECT_EQ(launcher::system_page_visible(model_.get()), c.visible) << c.console_record << c.needed << c.verified;
  }
  launcher::g_console_tools = nullptr;
}

// The Xbox dashboard lists game and controller: two columns from 820 px.
TEST_F(Pages, TheDashboardUsesColumnsFrom820PixelsAndStacksBelow) {
  struct Case {
    int width;
    std::vector<std::string> children;
    bool fixed;
    // The game page and player 1's controller panel are bordered children of their own.
  } cases[] = {{1280, {"dash_l", "dash_r", "game", "player0"}, true},
               {820, {"dash_l", "dash_r", "game", "player0"}, true},
               {819, {"game", "player0"}, false}};
  for (const Case& c : cases) {
    ImGui::GetIO().DisplaySize = ImVec2(float(c.width), 700);
    frame([&] { launcher::draw_dashboard_page(model_.get(), theme_, c.width); });
    frame([&] { launcher::draw_dashboard_page(model_.get(), theme_, c.width); });
    std::vector<std::string> drawn = children_drawn();
    std::sort(drawn.begin(), drawn.end());
    EXPECT_EQ(drawn, c.children) << c.width;
    EXPECT_EQ(launcher::game_panel_fixed_height, c.fixed) << c.width;
    EXPECT_FLOAT_EQ(launcher::dashboard_window_height, 700) << c.width;
  }
  // Side by side: the game column is 400 px wide and the controller column
  // starts one gap to its right.
  ImGui::GetIO().DisplaySize = ImVec2(1280, 800);
  frame([&] { launcher::draw_dashboard_page(model_.get(), theme_, 1280); });
  ImGuiWindow* left = child("dash_l");
  ImGuiWindow* right = child("dash_r");
  ASSERT_TRUE(left && right);
  EXPECT_FLOAT_EQ(left->Size.x, 400);
  EXPECT_FLOAT_EQ(right->Pos.x, left->Pos.x + 400 + launcher::theme_roles(theme_).gap);
  EXPECT_FLOAT_EQ(right->Pos.y, left->Pos.y);
}

TEST_F(Pages, AWideDashboardWithoutTheControllerPageDrawsOnlyTheGameColumn) {
  launcher::SystemProfile profile = launcher::xbox_system_profile();
  const char* dashboard[] = {"game"};
  profile.game_pages = dashboard;
  profile.game_page_count = 1;
  model_->system_profile = &profile;
  frame([&] { launcher::draw_dashboard_page(model_.get(), theme_, 1280); });
  std::vector<std::string> drawn = children_drawn();
  std::sort(drawn.begin(), drawn.end());
  EXPECT_EQ(drawn, (std::vector<std::string>{"dash_l", "game"}));
}

// With a console record the settings view holds the console setup alone;
// without one it holds the system page only while no kernel dump is
// verified, and then nothing at all.
TEST_F(Pages, TheXboxSettingsViewHoldsOnlyTheSystemPage) {
  auto tools = std::make_unique<launcher::QuorvinConsoleTools>();
  launcher::g_console_tools = tools.get();
  launcher::settings_two_columns = true;
  frame([&] { launcher::draw_settings_page(model_.get(), theme_); });
  // The view's child holds the page's own bordered child of the same name.
  EXPECT_EQ(children_drawn(), (std::vector<std::string>{"system", "system"}));
  EXPECT_FALSE(launcher::settings_two_columns);
  launcher::g_console_tools = nullptr;

  model_->bios_needed = 1;
  model_->bios_verified = 0;
  float after_missing = 0, after_verified = 0;
  frame([&] {
    launcher::draw_settings_page(model_.get(), theme_);
    after_missing = ImGui::GetCursorPosY();
  });
  model_->bios_verified = 1;
  float start = 0;
  frame([&] {
    start = ImGui::GetCursorPosY();
    launcher::draw_settings_page(model_.get(), theme_);
    after_verified = ImGui::GetCursorPosY();
  });
  EXPECT_GT(after_missing, start);         // the system page was drawn in the view
  EXPECT_FLOAT_EQ(after_verified, start);  // nothing was drawn
  EXPECT_TRUE(children_drawn().empty());
}

// A profile with video, audio and further right-column pages: a page of
// slot 2 other than "hotkeys" is never drawn from the loop, and "hotkeys"
// comes last, after the columns.
TEST_F(Pages, TheGenericSettingsViewPlacesVideoAndAudioSideBySideWhenWide) {
  launcher::SystemProfile profile = launcher::xbox_system_profile();
  const char* settings[] = {"video", "audio", "controller_config", "hotkeys"};
  profile.system_pages = settings;
  profile.system_page_count = 4;
  profile.system_id = "snes";
  model_->system_profile = &profile;
  frame([&] { launcher::draw_settings_page(model_.get(), theme_); });
  frame([&] { launcher::draw_settings_page(model_.get(), theme_); });
  EXPECT_TRUE(launcher::settings_two_columns);
  std::vector<std::string> drawn = children_drawn();
  std::sort(drawn.begin(), drawn.end());
  // Each page draws its own child inside its column; "hotkeys" draws in the view.
  EXPECT_EQ(drawn, (std::vector<std::string>{"audio", "disp", "hotkeys", "set_l", "set_r"}));
  EXPECT_FLOAT_EQ(child("set_l")->Pos.y, child("set_r")->Pos.y);
  EXPECT_FLOAT_EQ(child("set_l")->Size.y, 240);

  ImGui::GetIO().DisplaySize = ImVec2(500, 800);
  frame([&] { launcher::draw_settings_page(model_.get(), theme_); });
  frame([&] { launcher::draw_settings_page(model_.get(), theme_); });
  EXPECT_FALSE(launcher::settings_two_columns);
  EXPECT_GT(child("set_r")->Pos.y, child("set_l")->Pos.y + child("set_l")->Size.y);
}

// The built-in font is 7 px per character, "…" included (its fallback).
TEST_F(Pages, LeftEllipsisKeepsTheEndOfAPathVisible) {
  struct Case {
    const char* text;
    float width;
    const char* expected;
  } cases[] = {
      {"/games/halo.xbe", 15 * 7, "/games/halo.xbe"},  // exactly as wide: unchanged
      {"/games/halo.xbe", 9 * 7, "\xE2\x80\xA6halo.xbe"},
      {"/games/halo.xbe", 7 + 6, "\xE2\x80\xA6"},  // not even "…" and one byte
      {"x", 1, "\xE2\x80\xA6"},
      {"", 0, ""},
  };
  frame([&] {
    for (const Case& c : cases) {
      char out[64];
      launcher::ellipsize_text_left(c.text, out, sizeof out, c.width);
      EXPECT_STREQ(out, c.expected) << c.text << " in " << c.width;
    }
    char small[4];
    launcher::ellipsize_text_left("/long/path/name", small, sizeof small, 1);
    EXPECT_STREQ(small, "\xE2\x80\xA6");
  });
}

TEST_F(Pages, SettingLabelsPutTheControlAtTheRightEdgeButNeverCloserThanTheGap) {
  const float gap = launcher::theme_roles(theme_).gap;
  frame([&] {
    ImGui::SetNextItemWidth(100);
    const float avail = ImGui::GetContentRegionAvail().x;
    const float left = ImGui::GetCursorPosX();
    launcher::draw_setting_label("Label", theme_, 100);
    const float label_end = left + ImGui::CalcTextSize("Label").x;
    EXPECT_FLOAT_EQ(ImGui::GetCursorPosX(), label_end + (avail - ImGui::CalcTextSize("Label").x - 100));
    ImGui::NewLine();
    launcher::draw_setting_label("Label", theme_, 5000);
    EXPECT_FLOAT_EQ(ImGui::GetCursorPosX(), label_end + gap);
  });
}

TEST_F(Pages, AChosenConsoleFileFillsItsBufferAndEmptiesThePairedOne) {
  auto buffer = std::make_unique<char[]>(4096);
  auto paired = std::make_unique<char[]>(4096);
  std::strcpy(buffer.get(), "old");
  std::strcpy(paired.get(), "hdd.img");
  launcher::on_console_file_picked(buffer.get(), paired.get(), nullptr);
  launcher::on_console_file_picked(buffer.get(), paired.get(), "");
  EXPECT_STREQ(buffer.get(), "old");
  EXPECT_STREQ(paired.get(), "hdd.img");
  // A path the buffer cannot hold whole is refused, never cut.
  const std::string long_path = "/" + std::string(5000, 'a');
  testing::internal::CaptureStderr();
  launcher::on_console_file_picked(buffer.get(), paired.get(), long_path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[launcher] file picker: the chosen path is 5001 bytes, longer than the 4095 its field keeps; not taken\n");
  EXPECT_STREQ(buffer.get(), "old");
  EXPECT_STREQ(paired.get(), "hdd.img");
  launcher::on_console_file_picked(buffer.get(), paired.get(), "/x/kernel.bin");
  EXPECT_STREQ(buffer.get(), "/x/kernel.bin");
  EXPECT_STREQ(paired.get(), "");
}

}  // namespace
}  // namespace launcher_test
