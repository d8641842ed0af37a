// The dashboard's layout in plov_launcher's window under a private Xvfb:
// from 820 pixels of width the game and controller pages stand side by
// side, below it they stack, found by where the controller page's accent
// heading is drawn.
#include "window_support.h"

namespace {

using namespace launcher_test;

class DashboardWindow : public ScratchTest {
 protected:
  static void SetUpTestSuite() { XServer::start(); }
  static void TearDownTestSuite() { XServer::stop(); }

  // Pixels of the theme's accent (the "PLAYER 1" heading) in a region.
  int accent(const char* shot, int x, int y, int w, int h) {
    int n = 0;
    for (const Rgb& p : read_region(path(shot), x, y, w, h, dir_))
      n += std::abs(p.r - 0x9B) < 20 && std::abs(p.g - 0xF0) < 20 && std::abs(p.b - 0x0B) < 20;
    return n;
  }
};

TEST_F(DashboardWindow, PagesStandInColumnsFrom820PixelsAndStackBelow) {
  py("write('game.xbe', xbe(title_id=0x4D530004, total=9000, fill=1))");
  const std::string digest = run_command("sha256sum game.xbe", dir_).out.substr(0, 64);
  // A setup record without the kernel dump (no wizard) and a console record
  // (eeprom, save folder, choice file, hard-disk image).
  write_text(path("launch.cat"), "plov-launcher 1\ntitle 4b65737472756e65 -\nidentity " + digest +
                                     "\nsetup 0 -\nconsole 1 0 2f65 2f73 2f632e63686f696365 2f682e696d67\nend\n");
  const std::string commands =
      "wait:2;size:1280x800;wait:3;shot:wide.png;size:820x700;wait:3;shot:edge.png;size:819x700;wait:3;"
      "shot:narrow.png;quit";
  ProcessResult r = run_command(
      "KWQ_SCRIPT=" + shell_quote(commands) + " " + shell_quote(launcher_program()) + " launch.cat result.txt game.xbe",
      dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(image_size(path("wide.png"), dir_), "1280x800");
  ASSERT_EQ(image_size(path("narrow.png"), dir_), "819x700");
  struct Case {
    const char* shot;
    int width;
    bool columns;
  } cases[] = {{"wide.png", 1280, true}, {"edge.png", 820, true}, {"narrow.png", 819, false}};
  for (const Case& c : cases) {
    // The heading row of the body: the right column's heading when the
    // pages stand side by side, nothing there when they stack.
    const int top_right = accent(c.shot, c.width / 3, 84, c.width * 2 / 3 - 8, 18);
    // Below the game page's panel in the left column.
    const int below_left = accent(c.shot, 12, 520, 200, 60);
    if (c.columns) {
      EXPECT_GT(top_right, 30) << c.shot;
      EXPECT_EQ(below_left, 0) << c.shot;
    } else {
      EXPECT_EQ(top_right, 0) << c.shot;
      EXPECT_GT(below_left, 30) << c.shot;
    }
  }
}

}  // namespace
