// Another console's pages in a real launcher window under a private Xvfb,
// clicked and typed into by the scripted driver: the video page's rows for
// two systems, the solar page's light source and the identity page's name,
// the controller configuration view with every section offered, and the
// setup wizard's disc step of a PlayStation-family console.
#include <cstdlib>
#include <map>
#include <sstream>

#include "window_support.h"

namespace {

using namespace launcher_test;

class PagesWindow : public ScratchTest {
 protected:
  static void SetUpTestSuite() { XServer::start(); }
  static void TearDownTestSuite() { XServer::stop(); }

  // The program's "name value" lines, after a run of `system`'s pages.
  std::map<std::string, std::string> run(const std::string& system, const std::string& commands) {
    const std::string program = std::string(PLOV_BINARY_DIR) + "/tests/launcher/launcher_pages_window";
    last_ = run_command("KWQ_SCRIPT=" + shell_quote(commands) + " " + shell_quote(program) + " " + system, dir_);
    std::map<std::string, std::string> values;
    std::stringstream s(last_.out);
    for (std::string line; std::getline(s, line);) {
      const size_t blank = line.find(' ');
      values[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
    }
    return values;
  }
  ProcessResult last_;
};

// 1280 x 800: the video page on the left, audio, solar and hotkeys on the
// right. Linear filtering, the "Fixed" light source, then the window scale
// combo's "4x"; on the dashboard the player name.
TEST_F(PagesWindow, CompactVideoRowsSolarAndIdentityTakeClicksAndTyping) {
  auto v = run("snes",
               "wait:3;view:settings;wait:3;click:607,199;wait:2;click:1200,380;wait:2;shot:settings.png;"
               "click:550,131;wait:2;click:495,239;wait:2;view:dashboard;wait:2;click:840,471;wait:2;text:Ada;"
               "wait:2;shot:dashboard.png;quit");
  ASSERT_EQ(last_.status, 0) << last_.err;
  EXPECT_EQ(v["result"], "2");  // the window closed by the script: nothing to start
  EXPECT_EQ(v["linear_filter"], "1");
  EXPECT_EQ(v["solar_mode"], "1");
  EXPECT_EQ(v["window_scale"], "4");
  EXPECT_EQ(v["player_name"], "Ada");
  EXPECT_EQ(image_size(path("settings.png"), dir_), "1280x800");
}

// "zov" has the full rows: its first row is the window size button, and
// antialiasing is a button of its own further down.
TEST_F(PagesWindow, FullVideoRowsOfTheZovSystem) {
  auto v =
      run("zov", "wait:3;view:settings;wait:3;click:545,133;wait:2;click:545,315;wait:2;click:545,315;wait:2;quit");
  ASSERT_EQ(last_.status, 0) << last_.err;
  EXPECT_EQ(v["window_width"], "1280");  // unset -> 1280
  EXPECT_EQ(v["antialiasing"], "4");     // 0 -> 2 -> 4
  // The same clicks on "snes" hit the window scale combo and nothing else.
  v = run("snes", "wait:3;view:settings;wait:3;click:545,315;wait:2;quit");
  EXPECT_EQ(v["antialiasing"], "0");
  EXPECT_EQ(v["window_width"], "0");
}

// 1280 x 1400, bottom up so that the pak body, which appears last, moves
// nothing clicked before it: a shortcut's key button with the key "r"
// pressed, the Zapper's mouse option, B's binding with the key "b", "Auto
// Map All" with "a" for A and Escape while it waits for B, "Invert X",
// "Start" for the left click, then "Transfer Pak" in the pak combo.
TEST_F(PagesWindow, TheControllerConfigurationSectionsTakeClicksAndKeys) {
  auto v = run("gba config",
               "size:1280x1400;wait:3;view:controller;wait:6;click:658,1032;wait:2;key:r;wait:2;click:28,868;wait:2;"
               "click:480,718;wait:2;key:b;wait:2;click:82,755;wait:2;key:a;wait:2;key:escape;wait:2;key:c;wait:2;"
               "click:28,351;wait:2;click:219,384;wait:3;click:152,493;wait:2;"
               "click:610,240;wait:3;click:80,297;wait:4;shot:config.png;quit");
  ASSERT_EQ(last_.status, 0) << last_.err;
  EXPECT_EQ(v["rewind_key"], "21");   // SDL's scancode of "R"
  EXPECT_EQ(v["shortcut_row"], "0");  // the capture ended
  EXPECT_EQ(v["zapper_mouse"], "1");  // the host's copy: on
  EXPECT_EQ(v["key_b"], "5");         // SDL's scancode of "B"
  EXPECT_EQ(v["key_a"], "4");
  EXPECT_EQ(v["key_start"], "0");  // Escape ended "Auto Map": "c" bound nothing
  EXPECT_EQ(v["invert_x"], "1");
  EXPECT_EQ(v["left_click"], "2");  // "Start" in the button table
  EXPECT_EQ(v["pak"], "1");
  EXPECT_EQ(image_size(path("config.png"), dir_), "1280x1400");
}

// "zov" keeps its bindings in its keybinds file: Up's primary takes the
// key "w", Down's alternate the left mouse button clicked anywhere.
TEST_F(PagesWindow, ZovKeyBindingsTakeKeysAndMouseButtonsIntoTheKeybindsFile) {
  auto v = run("zov config",
               "size:1280x1400;wait:3;view:controller;wait:6;click:98,718;wait:2;key:w;wait:2;click:238,748;wait:2;"
               "click:640,1250;wait:3;quit");
  ASSERT_EQ(last_.status, 0) << last_.err;
  EXPECT_EQ(v["up_primary"], "W");
  EXPECT_EQ(v["down_alternate"], "Mouse1");
  const std::string file = read_text(path("keybinds.ini"));
  EXPECT_NE(file.find("Mouse1"), std::string::npos) << file;
}

// Pixels of a region within 30 of one colour in each channel.
int near(const std::vector<Rgb>& pixels, int r, int g, int b) {
  int n = 0;
  for (const Rgb& p : pixels) n += std::abs(p.r - r) < 30 && std::abs(p.g - g) < 30 && std::abs(p.b - b) < 30;
  return n;
}

// The wizard of a disc console: its disc step takes a track image through
// the built-in browser and warns about it under the disc's verdict block;
// the .cue of the same disc, picked next, clears the warning, and Continue
// confirms it. The browser opens in HOME, the scratch folder.
TEST_F(PagesWindow, TheWizardsDiscStepWarnsAboutATrackImageUntilTheCueIsPicked) {
  write_text(path("game.cue"), "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  write_text(path("game.bin"), std::string(2352 * 4, '\0'));
  const std::string program = std::string(PLOV_BINARY_DIR) + "/tests/launcher/launcher_pages_window";
  // Browse disc, game.bin from the list, use it; Browse disc (after the
  // chosen path, fitted into 360 px, and the popup grown by the verdict
  // block), game.cue, use it; Continue to launcher.
  const std::string commands =
      "wait:3;shot:asked.png;click:609,585;wait:2;click:335,317;wait:1;click:377,673;wait:2;shot:track.png;"
      "click:822,502;wait:2;click:335,343;wait:1;click:377,673;wait:2;shot:cue.png;click:432,688;wait:2;quit";
  last_ = run_command("HOME=" + shell_quote(dir_.string()) + " VORRAN_UI_BUILTIN_FILE_PICKER=1 KWQ_SCRIPT=" +
                          shell_quote(commands) + " " + shell_quote(program) + " zov wizard",
                      dir_);
  ASSERT_EQ(last_.status, 0) << last_.err;
  EXPECT_NE(last_.out.find("game_path " + path("game.cue").string() + "\n"), std::string::npos) << last_.out;
  EXPECT_NE(last_.out.find("setup_open 0\n"), std::string::npos) << last_.out;
  // The track-image warning's two lines, in the warning colour, only while
  // the .bin is chosen; the verdict line above it says the disc is not
  // recognised (this host has no verdict for it).
  struct Region {
    const char* shot;
    int x, y, w, h;
    bool warned;
  } regions[] = {{"track.png", 328, 648, 620, 32, true},
                 {"cue.png", 328, 648, 620, 32, false},
                 {"track.png", 540, 525, 205, 16, true},
                 {"cue.png", 540, 547, 205, 16, true},
                 {"asked.png", 328, 540, 620, 130, false}};
  for (const Region& g : regions) {
    const int warning = near(read_region(path(g.shot), g.x, g.y, g.w, g.h, dir_), 0xF2, 0xB3, 0x40);
    EXPECT_EQ(warning > 100, g.warned) << g.shot << " " << g.y << ": " << warning;
  }
}

}  // namespace
