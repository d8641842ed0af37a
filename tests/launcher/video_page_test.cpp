// The video page: its rows for every system's offers, the compact and full
// row sets, the fixed child it draws in, and the rows' write-backs, disabled
// states and previews.
#include <algorithm>
#include <string>
#include <vector>

#include "console_options.h"
#include "page_draws.h"
#include "screens.h"
#include "options_page_support.h"
#include "screens_support.h"
#include "video_page.h"

namespace launcher_test {
namespace {

using Rows = std::vector<std::string>;

// Each test gets its own profile copy with a two-page list. use_system chooses the system and its
// offers, draw_page runs one frame, and the tests then read the row list, the previews or the
// values the page wrote back into model_ and opts().
class VideoPage : public OptionsPage {
 protected:
  void SetUp() override {
    OptionsPage::SetUp();
    profile_ = launcher::xbox_system_profile();
    profile_.system_pages = kPages;
    profile_.system_page_count = 2;
    model_->system_profile = &profile_;
    model_->settings.window_scale = 2;
    model_->settings.rewind_buffer = 50;
    model_->settings.rewind_interval = 15;
  }
  void use_system(const char* id) {
    profile_.system_id = id;
    // This replaces all the offers, so a test that adds one has to do it after this call.
    opts().video_offers = launcher::video_offers_for_system(id);
  }
  static launcher::ConsoleOptions& opts() { return launcher::console_options(); }
  void draw_page() {
    frame([&] { launcher::draw_video_page(model_.get(), theme_); });
  }
  // The first screen point, row by row, where the pointer rests on a
  // disabled item of child `window`; (-1, -1) when there is none.
  ImVec2 find_disabled(const char* window) {
    // The child is known only once it has been drawn, so a test draws the page before it searches.
    ImGuiWindow* w = child(window);
    if (!w) return ImVec2(-1, -1);
    ImGuiIO& io = ImGui::GetIO();
    const ImVec2 pos = w->Pos, size = w->Size;
    // The grid is 5 px by 10 px, finer than a button, so no button falls between two points.
    for (float y = pos.y + 2; y < pos.y + size.y; y += 5)
      for (float x = pos.x + 2; x < pos.x + size.x; x += 10) {
        // ImGui works out what is hovered while a frame runs, so every point needs a frame of its
        // own.
        io.MousePos = ImVec2(x, y);
        draw_page();
        if (ImGui::GetCurrentContext()->HoveredIdDisabled) return io.MousePos;
      }
    return ImVec2(-1, -1);
  }
  // A button reacts when the mouse is released over the item it was pressed on. That takes three
  // frames: one to hover, one with the button down and one with it up. The pointer stays at the
  // point afterwards.
  void click(ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    draw_page();
    io.MouseDown[0] = true;
    draw_page();
    io.MouseDown[0] = false;
    draw_page();
  }

  static constexpr const char* kPages[] = {"video", "audio"};
  launcher::SystemProfile profile_{};
};

TEST_F(VideoPage, RowsFollowEachSystemsOffers) {
  struct Case {
    const char* system;
    Rows rows;
  } cases[] = {
      {"zov",
       {"Window size", "Renderer", "Supersampling", "Fullscreen", "Texture filtering", "Antialiasing", "FMV filtering",
        "Screen model", "Scanlines", "VSync", "Rewind", "Rewind buffer", "Rewind interval"}},
      {"n64", {"Window scale", "Renderer", "Supersampling", "Fullscreen", "Linear filtering", "Antialiasing"}},
      {"NES", {"Window scale", "Integer scaling", "Renderer", "Fullscreen", "Linear filtering", "HD textures"}},
      {"nds", {"Window scale", "Supersampling", "Fullscreen", "Linear filtering", "Antialiasing"}},
      {"gb", {"Window scale", "Fullscreen", "Linear filtering", "Screen model"}},
      {"gbc", {"Window scale", "Fullscreen", "Linear filtering", "Screen model"}},
      {"gba", {"Window scale", "Fullscreen", "Linear filtering", "Screen model"}},
      {"snes", {"Window scale", "Fullscreen", "Linear filtering"}},
      {"genesis", {"Window scale", "Fullscreen", "Linear filtering"}},
      {"smsgg", {"Window scale", "Fullscreen", "Linear filtering"}},
      {"vb", {"Window scale", "Fullscreen", "Linear filtering"}},
  };
  // The lists are compared in order, and each system's page is also drawn, so that a row that is
  // listed but cannot be drawn shows up here.
  for (const Case& c : cases) {
    use_system(c.system);
    EXPECT_EQ(launcher::video_page_rows(model_.get()), c.rows) << c.system;
    draw_page();
  }
  // Screen models come from the profile's list, else the built-in four.
  use_system("gba");
  // 9 is outside the model list, so the name falls back to an entry that exists.
  opts().video.screen_model = 9;
  EXPECT_STREQ(launcher::screen_model_name(opts().video_offers, opts().video), "Classic");
  use_system("zov");
  EXPECT_STREQ(launcher::screen_model_name(opts().video_offers, opts().video), "Trinitron");
  // Scanline strength joins once scanlines are on.
  opts().video.scanlines = 1;
  const Rows zov = launcher::video_page_rows(model_.get());
  EXPECT_EQ(std::count(zov.begin(), zov.end(), "Scanline strength"), 1);
}

TEST_F(VideoPage, TheXboxSettingsViewHasNoVideoPage) {
  model_->system_profile = &launcher::xbox_system_profile();
  opts().video_offers = launcher::video_offers_for_system("xbox");
  EXPECT_FALSE(launcher::video_full_mode(opts().video_offers));
  EXPECT_FALSE(launcher::video_page_extended(model_.get()));
  frame([&] { launcher::draw_settings_page(model_.get(), theme_); });
  EXPECT_EQ(child("disp"), nullptr);
}

// Nothing offered: the three compact rows in a fixed child that fills its
// 240 px column; any offer makes the page follow its content.
TEST_F(VideoPage, AHostOfferingNothingGetsTheCompactRowsInAFixedChild) {
  use_system("snes");
  EXPECT_EQ(launcher::video_page_rows(model_.get()), (Rows{"Window scale", "Fullscreen", "Linear filtering"}));
  // Drawn twice, because child sizes follow the content measured in the frame before.
  frame([&] { launcher::draw_settings_page(model_.get(), theme_); });
  frame([&] { launcher::draw_settings_page(model_.get(), theme_); });
  // The height comparison below makes sense only while the page and its column stand in the
  // two-column layout.
  ASSERT_TRUE(launcher::settings_two_columns);
  ASSERT_NE(child("disp"), nullptr);
  EXPECT_FLOAT_EQ(child("disp")->Size.y, child("set_l")->Size.y);
  EXPECT_FLOAT_EQ(child("set_l")->Size.y, 240);
  EXPECT_TRUE(child("disp")->Flags & ImGuiWindowFlags_NoScrollWithMouse);

  opts().video_offers.frame_blend = 1;  // a compact-mode row, yet the page grows
  EXPECT_TRUE(launcher::video_page_extended(model_.get()));
  EXPECT_EQ(launcher::video_page_rows(model_.get()),
            (Rows{"Window scale", "Fullscreen", "Linear filtering", "Frame blending"}));
  frame([&] { launcher::draw_settings_page(model_.get(), theme_); });
  frame([&] { launcher::draw_settings_page(model_.get(), theme_); });
  EXPECT_LT(child("set_l")->Size.y, 240);  // follows its content
}

// Offering only texture filtering switches to the full rows: "Texture
// filtering" replaces "Linear filtering" and the render-thread rows, a
// compact-mode feature, are gone even when offered.
TEST_F(VideoPage, TextureFilteringAloneSwitchesToTheFullRows) {
  use_system("snes");
  opts().video_offers.render_thread = 1;
  opts().video.renderer_choice = 1;
  EXPECT_EQ(launcher::video_page_rows(model_.get()), (Rows{"Window scale", "Render thread", "Present thread",
                                                           "Smooth motion", "Fullscreen", "Linear filtering"}));
  opts().video_offers.texture_filter = 1;
  EXPECT_EQ(launcher::video_page_rows(model_.get()), (Rows{"Window scale", "Fullscreen", "Texture filtering"}));
}

TEST_F(VideoPage, WindowScaleAndFullscreenAreWrittenBackWithinTheirRanges) {
  use_system("snes");
  struct Case {
    int stored;
    const char* preview;
    int after;
  } cases[] = {{0, "1x", 1}, {-4, "1x", 1}, {1, "1x", 1}, {4, "4x", 4}, {6, "6x", 6}, {9, "", 6}};
  // Drawing the page is what repairs a stored value: 0 and -4 become 1 and 9 becomes 6. The
  // preview alone does not clamp at the top, so 9 previews as an empty text.
  for (const Case& c : cases) {
    EXPECT_STREQ(launcher::window_scale_preview(c.stored), c.preview) << c.stored;
    model_->settings.window_scale = c.stored;
    draw_page();
    EXPECT_EQ(model_->settings.window_scale, c.after) << c.stored;
  }
  // Modes outside 0..2 have no preview and are moved to the nearer end: -1 to 0 and 3 to 2.
  for (int mode : {-1, 3}) {
    EXPECT_STREQ(launcher::fullscreen_preview(mode), "");
    model_->settings.fullscreen_mode = mode;
    draw_page();
    EXPECT_EQ(model_->settings.fullscreen_mode, mode < 0 ? 0 : 2);
  }
}

TEST_F(VideoPage, PreviewsAndStepsOfTheButtons) {
  struct Lowest {
    int value;
    const char* shown;
  } lowest[] = {{1, "Native"}, {720, "720p"}, {900, "720p"}, {1080, "1080p"}, {1440, "1440p"}, {0, "720p"}};
  // A height that is not in the list, such as 900 or 0, is shown as the lowest step, 720p; 1 is
  // the value for Native.
  for (const Lowest& l : lowest) EXPECT_STREQ(launcher::lowest_resolution_preview(l.value), l.shown) << l.value;

  launcher::VideoValues v{};
  struct Width {
    int from, to;
    const char* text_after;
  } widths[] = {{960, 1280, "1280 × 960"}, {1920, 960, "960 × 720"}, {1000, 1280, "1280 × 960"}};
  // The widths go round, so 1920 is followed by 960, and an unlisted width such as 1000 steps on
  // as if it were 960. With aspect 0 the height is three quarters of the width: 1280 * 3 / 4 =
  // 960.
  for (const Width& w : widths) {
    v.window_width = w.from;
    launcher::video_cycle_window_width(v);
    EXPECT_EQ(v.window_width, w.to);
    EXPECT_EQ(launcher::window_size_text(v), w.text_after);
  }
  // Width 0 counts as 960. Aspect 2 gives 960 * 9 / 21 = 411.4, shown as 411, and aspect 1 gives
  // 960 * 9 / 16 = 540.
  v.window_width = 0;
  v.aspect = 2;
  EXPECT_EQ(launcher::window_size_text(v), "960 × 411");
  v.aspect = 1;
  EXPECT_EQ(launcher::window_size_text(v), "960 × 540");

  // A level without a name of its own, such as 3, still reads as "On", not as "Off".
  for (auto [value, name] : {std::pair{0, "Off"}, {2, "2x"}, {8, "8x"}, {3, "On"}})
    EXPECT_STREQ(launcher::antialiasing_name(value), name);

  launcher::VideoOffers o{};
  v.vsync_mode = 2;
  launcher::video_toggle_vsync(o, v);  // not offered: unchanged
  EXPECT_EQ(v.vsync_mode, 2);
  o.vsync = 1;
  // The toggle switches between 1 and 2; any other stored mode, here 3 and 0, goes to 2.
  for (auto [from, to] : {std::pair{2, 1}, {1, 2}, {3, 2}, {0, 2}}) {
    v.vsync_mode = from;
    launcher::video_toggle_vsync(o, v);
    EXPECT_EQ(v.vsync_mode, to) << from;
  }
}

// Turning linear filtering on ends sharp fractional scaling.
TEST_F(VideoPage, LinearFilteringClearsSharpScalingWhenOffered) {
  opts().video_offers.sharp_scaling = 1;
  opts().video.sharp_scaling = 1;
  // Sharp scaling hides the linear setting in the name while both are stored, so the toggle below
  // has to clear it for "Linear" to show.
  EXPECT_STREQ(launcher::scaling_filter_name(model_.get()), "Sharp fractional");
  model_->settings.linear_filter = 0;
  launcher::video_toggle_linear_filter(model_.get());
  EXPECT_EQ(model_->settings.linear_filter, 1);
  EXPECT_EQ(opts().video.sharp_scaling, 0);
  EXPECT_STREQ(launcher::scaling_filter_name(model_.get()), "Linear");
}

// With antialiasing off the FMV filter is a disabled "Nearest"; with rewind
// off its buttons are drawn but do not react.
TEST_F(VideoPage, DisabledRowsAreDrawnButDoNotReact) {
  use_system("zov");
  opts().video.rewind_enabled = 1;
  opts().video.antialiasing = 2;
  opts().video.fmv_filter = 2;
  draw_page();
  draw_page();
  // With antialiasing and rewind both on, the search must find nothing; otherwise the points found
  // below could belong to some other disabled row.
  EXPECT_LT(find_disabled("disp").x, 0) << "nothing is disabled";

  opts().video.antialiasing = 0;
  // Rewind is still on, so the only disabled item is the FMV button.
  const ImVec2 nearest = find_disabled("disp");
  ASSERT_GE(nearest.x, 0) << "the FMV button is drawn disabled";
  click(nearest);
  // The button shows "Nearest" only while it is disabled; the stored filter 2 survives and returns
  // with antialiasing.
  EXPECT_EQ(opts().video.fmv_filter, 2);

  // Antialiasing goes back on so that the FMV button, which comes first on the page, no longer
  // ends the search before the rewind buttons.
  opts().video.antialiasing = 2;
  opts().video.rewind_enabled = 0;
  const ImVec2 buffer = find_disabled("disp");  // the first of the two rewind buttons
  ASSERT_GE(buffer.x, 0);
  click(buffer);
  EXPECT_EQ(model_->settings.rewind_buffer, 50);
  opts().video.rewind_enabled = 1;
  // The same click on the same point works once rewind is on, which shows that the refusal above
  // came from the disabled state and not from a missed button.
  click(buffer);
  EXPECT_EQ(model_->settings.rewind_buffer, 100);
}

TEST_F(VideoPage, AStoredPresetTurnsCustomOnceATrackedSettingChanges) {
  // Static, because apply_preset takes a lambda without captures, and such a lambda can still
  // reach a static local.
  static int applied = 0;
  opts().video_offers.preset_mask = 0xF;
  opts().video_offers.apply_preset = [](int p) { applied = p; };
  opts().video.quality_preset = 3;
  launcher::video_track_custom_preset(opts().video_offers, opts().video);  // takes the baseline
  opts().video.window_width = 1920;                                        // not tracked
  launcher::video_track_custom_preset(opts().video_offers, opts().video);
  EXPECT_EQ(opts().video.quality_preset, 3);
  // Antialiasing is tracked, so the difference from the baseline turns preset 3 into 5, the custom
  // one, and custom_base remembers the 3 it started from.
  opts().video.antialiasing = 4;
  launcher::video_track_custom_preset(opts().video_offers, opts().video);
  EXPECT_EQ(opts().video.quality_preset, 5);
  EXPECT_EQ(opts().video.custom_base, 3);
  EXPECT_EQ(launcher::video_page_rows(model_.get()).front(), "Graphics preset");
  draw_page();
  // Neither the tracking nor the drawing may apply a preset; that would overwrite the settings
  // just changed by hand.
  EXPECT_EQ(applied, 0);
}

}  // namespace
}  // namespace launcher_test
