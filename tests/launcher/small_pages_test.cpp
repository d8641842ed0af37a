// The identity and solar pages, the hotkeys and input pages, the assist
// tools view, and the text forms of pad binding codes.
#include <algorithm>
#include <string>
#include <vector>

#include "console_options.h"
#include "hotkeys_page.h"
#include "identity_page.h"
#include "page_draws.h"
#include "screens.h"
#include "options_page_support.h"
#include "screens_support.h"

namespace launcher_test {
namespace {

// The tests set up two pieces of state, the fixture's model_ and the options behind opts(), and
// then read back a launcher function's answer or the height a page took when drawn.
class SmallPages : public OptionsPage {
 protected:
  static launcher::ConsoleOptions& opts() { return launcher::console_options(); }
  // The content height the auto-height child `id` measured, after two frames.
  float page_height(const char* id, void (*draw)(launcher::LauncherModel*, const launcher::LauncherTheme&)) {
    // An auto-height child takes its size from the content measured in the frame before, so the
    // first frame only measures and the second has the final height.
    frame([&] { draw(model_.get(), theme_); });
    frame([&] { draw(model_.get(), theme_); });
    ImGuiWindow* w = child(id);
    // -1 marks a child that was not drawn, which no real height can equal.
    return w ? w->Size.y : -1;
  }
};

// Codes up to 0 are unbound and buttons count from 1. From 100 each axis has two codes, minus then
// plus: 111 is 100 + 2 * 5 + 1, the plus side of axis 5. From 1000 the rest is a bit mask of
// buttons: 1003 holds bits 0 and 1, "a + b", and an empty mask is unbound. An axis without a name
// reads as "axis".
TEST_F(SmallPages, PadBindingCodesReadAsButtonsAxesAndChords) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {{0, "(unbound)"}, {-3, "(unbound)"},
               {1, "a"},         {5, "select"},
               {8, "l3"},        {10, "l1"},
               {11, "r1"},       {100, "leftx-"},
               {101, "leftx+"},  {111, "righttrigger+"},
               {121, "axis+"},   {1000, "(unbound)"},
               {1003, "a + b"},  {1000 + (1 << 4) + (1 << 9), "select + l1"}};
  for (const Case& c : cases) {
    char text[112];
    launcher::pad_binding_text(c.code, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.code;
  }
  EXPECT_STREQ(launcher::pad_button_token(40), "button");
  // Four bytes leave room for three characters and the terminator, so "a + b" ends after the plus
  // sign.
  char small[4];
  launcher::pad_binding_text(1003, small, sizeof small);
  EXPECT_STREQ(small, "a +");  // cut to the capacity
}

TEST_F(SmallPages, OnlyZovPrefixesSingleShortcutsWithSelect) {
  // A copy, because system_id changes with each case and xbox_system_profile() returns a shared
  // object.
  launcher::SystemProfile profile = launcher::xbox_system_profile();
  model_->system_profile = &profile;
  struct Case {
    const char* system;
    int code;
    const char* text;
  } cases[] = {{"zov", 1, "select + a"},
               {"zov", 101, "select + leftx+"},
               {"zov", 1003, "a + b"},
               {"zov", 0, "(unbound)"},
               {"snes", 1, "a"}};
  // Only a bound single code on "zov" gets the prefix: the chord 1003 and the unbound 0 read the
  // same as elsewhere.
  for (const Case& c : cases) {
    profile.system_id = c.system;
    char text[112];
    launcher::shortcut_pad_text(model_.get(), c.code, text);
    EXPECT_STREQ(text, c.text) << c.system << " " << c.code;
  }
}

TEST_F(SmallPages, ShownHotkeysFollowTheMaskAndTheHostsFlags) {
  // A profile whose mask is 0 shows none; without a profile hotkeys 0..10.
  EXPECT_TRUE(launcher::shown_hotkeys(model_.get()).empty());
  model_->system_profile = nullptr;
  std::vector<int> defaults(11);
  for (int i = 0; i < 11; ++i) defaults[i] = i;
  EXPECT_EQ(launcher::shown_hotkeys(model_.get()), defaults);
  model_->system_profile = &launcher::xbox_system_profile();
  opts().solar.offered = 1;
  opts().input.open_launcher_hotkey = 1;
  opts().input.hotkey_mask = 0x3;
  // Mask 0x3 gives hotkeys 0 and 1; the two host flags add 11, 12, 13 and 16, which the mask has
  // no bits for here.
  EXPECT_EQ(launcher::shown_hotkeys(model_.get()), (std::vector<int>{0, 1, 11, 12, 13, 16}));
  // The results fit one column for each full 280 px, held between 1 and 3: 279 still gives 1, 560
  // gives 2, and 2000 stays at 3.
  for (auto [width, columns] : {std::pair{100.0f, 1}, {279.0f, 1}, {560.0f, 2}, {840.0f, 3}, {2000.0f, 3}})
    EXPECT_EQ(launcher::hotkey_columns(width), columns) << width;
  // A key shows the chord config.ini holds; a pad chord its buttons.
  std::snprintf(model_->input_labels.hotkey[0], 32, "(unbound)");
  // The label text carries the modifiers; the key stored next is a bare 'p', from which
  // "Ctrl+Shift+" could not be rebuilt.
  std::snprintf(model_->input_labels.hotkey[2], 32, "Ctrl+Shift+P");
  model_->hotkeys[2] = 'p';
  model_->hotkeys[3] = 1000 + 3;
  EXPECT_EQ(launcher::hotkey_label(model_.get(), 0), "");
  EXPECT_EQ(launcher::hotkey_label(model_.get(), 2), "Ctrl+Shift+P");
  EXPECT_EQ(launcher::hotkey_label(model_.get(), 3), "a + b");
  // Index 18 is past the last hotkey and gives an empty label instead of reading beyond the
  // arrays.
  EXPECT_EQ(launcher::hotkey_label(model_.get(), 18), "");
  frame([&] { launcher::draw_hotkeys_page(model_.get(), theme_); });
}

TEST_F(SmallPages, TheSolarSettersApplyOnlyWhileTheSensorIsOffered) {
  // Nothing is offered yet, so both calls must leave the stored values at 0 and "".
  launcher::set_solar_level(model_.get(), 5);
  launcher::set_solar_postal_code(model_.get(), "10115");
  EXPECT_EQ(opts().solar.level, 0);
  EXPECT_STREQ(opts().solar.postal_code, "");
  EXPECT_FALSE(launcher::solar_page_visible(model_.get()));
  opts().solar.offered = 1;
  EXPECT_TRUE(launcher::solar_page_visible(model_.get()));
  // Levels are clamped to 0..8, not refused: 12 is stored as 8 and -1 as 0.
  for (auto [level, stored] : {std::pair{5, 5}, {12, 8}, {-1, 0}}) {
    launcher::set_solar_level(model_.get(), level);
    EXPECT_EQ(opts().solar.level, stored);
  }
  // Full sun is clamped to 300..1200 in the same way.
  for (auto [watts, stored] : {std::pair{100, 300}, {2000, 1200}, {750, 750}}) {
    launcher::set_solar_full_sun(model_.get(), watts);
    EXPECT_EQ(opts().solar.full_sun, stored);
  }
  // Blanks are trimmed at both ends, but the one inside the code stays.
  launcher::set_solar_postal_code(model_.get(), "  SW1A 1AA  ");
  EXPECT_STREQ(opts().solar.postal_code, "SW1A 1AA");
  // Eighteen digits are cut to the fifteen characters the setter keeps.
  launcher::set_solar_postal_code(model_.get(), "123456789012345678");
  EXPECT_STREQ(opts().solar.postal_code, "123456789012345");
  launcher::set_solar_country(model_.get(), " gb ");
  EXPECT_STREQ(opts().solar.country, "gb");
  // A country of blanks alone trims to an empty string, which replaces the "gb" stored before.
  launcher::set_solar_country(model_.get(), "   ");
  EXPECT_STREQ(opts().solar.country, "");
  launcher::set_solar_live(model_.get(), 1);
  EXPECT_EQ(opts().solar.mode, 1);

  // A zeroed struct has full_sun 0, which counts as not set and is shown as the default 900.
  launcher::SolarOptions s{};
  EXPECT_EQ(launcher::solar_full_sun_shown(s), 900);  // nothing stored
  s.full_sun = 450;
  EXPECT_EQ(launcher::solar_full_sun_shown(s), 450);
}

// Fixed mode hides the postal code, country and full-sun rows.
TEST_F(SmallPages, FixedModeHidesTheLiveRows) {
  opts().solar.offered = 1;
  opts().solar.mode = 0;
  const float live = page_height("solar", launcher::draw_solar_page);
  opts().solar.mode = 1;
  const float fixed = page_height("solar", launcher::draw_solar_page);
  // page_height gives -1 for a missing child; without this check that would pass for a very low
  // page in the comparison below.
  ASSERT_GT(fixed, 0);
  // Live: three rows under the light source; fixed: the level row only.
  EXPECT_GT(live - fixed, 1.5f * (ImGui::GetFrameHeight() + 4));
}

TEST_F(SmallPages, AnEmptyPlayerNameStaysEmptyAndTheNoteShowsWhenGiven) {
  EXPECT_FALSE(launcher::identity_page_visible(model_.get()));
  opts().identity.offered = 1;
  EXPECT_TRUE(launcher::identity_page_visible(model_.get()));
  // Drawing must not write a default into the empty name, which the next line checks after two
  // frames.
  const float plain = page_height("identity", launcher::draw_identity_page);
  EXPECT_STREQ(opts().identity.player_name, "");
  opts().identity.note = "Shown to everyone in the lobby.";
  EXPECT_GT(page_height("identity", launcher::draw_identity_page), plain);
}

TEST_F(SmallPages, TheInputPageShowsWhenAnyOfItsOptionsIsAvailable) {
  EXPECT_FALSE(launcher::input_page_visible(model_.get()));
  const float none = page_height("input", launcher::draw_input_page);
  for (uint8_t launcher::InputOptions::* flag :
       {&launcher::InputOptions::multitap_available, &launcher::InputOptions::multitap_analog_available,
        &launcher::InputOptions::stylus_available}) {
    // Clearing the options leaves one flag set per round; otherwise the first flag would keep the
    // page visible for the others.
    launcher::reset_console_options();
    opts().input.*flag = 1;
    EXPECT_TRUE(launcher::input_page_visible(model_.get()));
    EXPECT_GT(page_height("input", launcher::draw_input_page), none);
  }
}

// The speed slider needs a range; the shortcut table needs host-managed
// input and named shortcuts, and its controller column a gamepad on "zov".
TEST_F(SmallPages, TheAssistViewShowsItsSectionsWhenTheHostGivesThem) {
  // With both ends at 2 there is no range to slide over, so this height is the page without the
  // slider.
  model_->fast_forward_low = model_->fast_forward_high = 2;
  const float bare = page_height("assist_tools_page", launcher::draw_assist_tools_page);
  model_->fast_forward_high = 8;
  model_->settings.fast_forward_speed = 40;
  const float with_speed = page_height("assist_tools_page", launcher::draw_assist_tools_page);
  EXPECT_GT(with_speed, bare);
  EXPECT_EQ(model_->settings.fast_forward_speed, 40);  // shown clamped, stored only on a change

  // A reference into the shared options: later changes through it are what the page draws, and
  // what the capture and reset calls write shows up in it.
  launcher::AssistOptions& a = opts().assist;
  a.shortcut_count = 2;
  a.shortcut_names[0] = "Infinite health";
  a.shortcut_names[1] = "Skip cutscene";
  a.shortcut_pad[0] = 1;
  EXPECT_FLOAT_EQ(page_height("assist_tools_page", launcher::draw_assist_tools_page), with_speed);  // not host input
  model_->host_input = 1;
  launcher::SystemProfile profile = launcher::xbox_system_profile();
  profile.system_id = "zov";
  model_->system_profile = &profile;
  model_->settings.input_source[0] = 1;
  EXPECT_FALSE(launcher::controller_shortcuts_available(model_.get()));
  EXPECT_GT(page_height("assist_tools_page", launcher::draw_assist_tools_page), with_speed);
  auto columns = [&] {
    ImGuiWindow* w = child("assist_tools_page");
    ImGuiTable* table = w ? ImGui::GetCurrentContext()->Tables.GetByKey(w->GetID("assist_binds")) : nullptr;
    // ImGui keeps a table in its pool after it stops being drawn, so the column count is valid
    // only if the table was active in the current frame; 0 stands for not drawn.
    return table && table->LastFrameActive == ImGui::GetFrameCount() ? table->ColumnsCount : 0;
  };
  EXPECT_EQ(columns(), 2);  // keyboard only: player 1 is on the keyboard
  // Source 2 together with a connected instance makes player 1 a gamepad player, which adds the
  // controller column as the third.
  model_->settings.input_source[0] = 2;
  model_->gamepad_instance[0] = 3;
  page_height("assist_tools_page", launcher::draw_assist_tools_page);
  EXPECT_EQ(columns(), 3);

  a.start_key[0] = 4;
  a.shortcut_key[0] = 9;
  a.shortcut_pad[0] = 7;
  // Only rows 0 and 1 exist, so row 5 is ignored and capture_row stays 0.
  launcher::begin_shortcut_capture(model_.get(), 5, 0);  // beyond the count
  EXPECT_EQ(a.capture_row, 0);
  // capture_row is stored one higher than the row, row 1 as 2, so that 0 can mean no capture.
  launcher::begin_shortcut_capture(model_.get(), 1, 1);
  EXPECT_EQ(a.capture_row, 2);
  EXPECT_EQ(a.capture_column, 1);
  // A reset restores the key from start_key (9 goes back to 4) but clears the pad binding to 0.
  launcher::reset_shortcuts(model_.get());
  EXPECT_EQ(a.shortcut_key[0], 4);
  EXPECT_EQ(a.shortcut_pad[0], 0);
}

}  // namespace
}  // namespace launcher_test
