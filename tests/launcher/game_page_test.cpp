// The game page drawn headless: the picture's share of the window height,
// and a window too short for a picture.
#include <cstdlib>

#include "file_browser.h"
#include "screens.h"
#include "screens_support.h"

namespace launcher_test {
namespace {

class GamePage : public Headless {
 protected:
  // The panel's content height after two frames with a window of `height`.
  float panel_height(float height) {
    ImGui::GetIO().DisplaySize = ImVec2(1100, height);
    launcher::dashboard_window_height = height;
    for (int i = 0; i < 2; ++i) frame([&] { launcher::draw_game_panel(model_.get(), theme_, false); });
    return child("game")->Size.y;
  }
};

TEST_F(GamePage, ThePictureTakesWhatTheRestLeavesUpTo368Pixels) {
  const float pad = ImGui::GetStyle().WindowPadding.y;
  struct Case {
    float window, budget, picture;
  } cases[] = {{880, 198, 368}, {500, 198, 500 - 2 * pad - 198}, {300, 254, 300 - 2 * pad - 254}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(launcher::game_picture_height(c.window, c.budget), c.picture);
}

TEST_F(GamePage, AWindowTooShortForAPictureKeepsTheRest) {
  const float tall = panel_height(880);
  const float short_window = panel_height(290);  // 290 - 16 - 198 < 96: no picture
  EXPECT_GT(tall - short_window, 300);
  EXPECT_GT(short_window, 80);  // the verdict, facts and Browse remain
  model_->game_selected = 1;
  std::snprintf(model_->game_path, sizeof model_->game_path, "/games/missing.xbe");
  std::snprintf(model_->status_line, sizeof model_->status_line,
                "A long notice that wraps across the panel width "
                "and takes more room below the picture.");
  EXPECT_LT(panel_height(880), tall + 60);  // the notice's room comes out of the picture
}

TEST_F(GamePage, TheGameFilePickerUsesTheNounAndTheProfilesFilters) {
  setenv("VORRAN_UI_BUILTIN_FILE_PICKER", "1", 1);
  launcher::g_file_browser = {};
  struct Case {
    const char* noun;
    const char* title;
  } cases[] = {{"XBE", "Select XBE"}, {"", "Select ROM"}};
  for (const Case& c : cases) {
    std::snprintf(model_->media_noun, sizeof model_->media_noun, "%s", c.noun);
    launcher::request_game_file_picker(model_.get());
    ASSERT_TRUE(launcher::g_file_browser.open);
    EXPECT_STREQ(launcher::g_file_browser.title, c.title);
    EXPECT_EQ(launcher::g_file_browser.patterns, (std::vector<std::string>{"*.xbe", "*.iso", "*.xiso"}));
    auto done = std::move(launcher::g_file_browser.callback);
    launcher::g_file_browser = {};
    done(nullptr);  // a cancel selects nothing
    EXPECT_FALSE(model_->game_selected);
  }
}

}  // namespace
}  // namespace launcher_test
