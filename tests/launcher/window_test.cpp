// plov_launcher's window under a private Xvfb with Mesa's software OpenGL,
// driven by its scripted UI driver; screenshots are decoded by ImageMagick
// and compared with what the script expects on screen.
#include <fcntl.h>

#include <chrono>
#include <thread>

#include "window_support.h"

namespace {

using namespace launcher_test;

class LauncherWindow : public ScratchTest {
 protected:
  static void SetUpTestSuite() { XServer::start(); }
  static void TearDownTestSuite() { XServer::stop(); }

  void SetUp() override {
    ScratchTest::SetUp();
    py(R"(write('game.xbe', xbe(title_id=0x4D530004, total=9000, fill=1))
import os
os.makedirs('sub', exist_ok=True)
write('sub/other.xbe', xbe(title_id=0x4D530004, total=9000, fill=3)))");
    digest_ = sha("game.xbe");
  }
  std::string sha(const std::string& file) { return run_command("sha256sum " + file, dir_).out.substr(0, 64); }
  // The title "Kestrune" followed by a game controller and the flag of Japan.
  void catalog(const std::string& extra = "") {
    write_text(path("launch.cat"), "plov-launcher 1\ntitle 4b65737472756e6520f09f8eaef09f87aff09f87b5 -\nidentity " +
                                       digest_ + "\n" + extra + "end\n");
  }
  ProcessResult launcher(const std::string& env) {
    return run_command(env + " " + shell_quote(launcher_program()) + " launch.cat result.txt game.xbe", dir_);
  }
  std::string result_line(int n) {
    std::stringstream s(read_text(path("result.txt")));
    std::string line;
    for (int i = 0; i <= n && std::getline(s, line);) ++i;
    return line;
  }
  static std::string script(const std::string& commands) { return "KWQ_SCRIPT=" + shell_quote(commands); }
  std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += std::string{d[c >> 4], d[c & 15]};
    return out;
  }
  std::string digest_;
};

// Theme colours as 8-bit values: the body's panel and the accent.
bool near(const Rgb& p, int r, int g, int b, int tolerance = 3) {
  return std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance && std::abs(p.b - b) <= tolerance;
}

int count_if_near(const std::vector<Rgb>& px, int r, int g, int b) {
  int n = 0;
  for (const Rgb& p : px) n += near(p, r, g, b, 24);
  return n;
}

TEST_F(LauncherWindow, SmokeFramesCloseTheWindowWithNothingToStart) {
  catalog();
  ProcessResult r = launcher("KWQ_SMOKE_FRAMES=3");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(result_line(1), "result 1");
  EXPECT_EQ(result_line(2), "image -");
  EXPECT_EQ(result_line(5), "player auto -");
  EXPECT_NE(r.err.find("[launcher] SDL runtime 2."), std::string::npos) << r.err;
}

TEST_F(LauncherWindow, ScriptSwitchesViewsClicksAndResizes) {
  catalog();
  ProcessResult r =
      launcher(script("wait:2;shot:dash.png;view:settings;wait:2;shot:settings.png;view:dashboard;click:1037,25;wait:2;"
                      "shot:clicked.png;size:900x700;wait:2;shot:small.png;quit"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[dbg] script: 13 commands"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[dbg] shot -> dash.png (1100x880)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[dbg] shot -> small.png (900x700)"), std::string::npos) << r.err;
  EXPECT_EQ(image_size(path("small.png"), dir_), "900x700");
  // The body's panel is the theme's third colour.
  const auto panel = read_region(path("dash.png"), 550, 500, 1, 1, dir_);
  ASSERT_EQ(panel.size(), 1u);
  EXPECT_TRUE(near(panel[0], 17, 21, 16)) << panel[0].r << "," << panel[0].g << "," << panel[0].b;
  // The game page's Browse button, under the box art and the facts, is a
  // button-coloured block; the settings
  // view shows none there, whether reached by "view:" or by the click.
  const int button = count_if_near(read_region(path("dash.png"), 60, 598, 60, 8, dir_), 37, 48, 29);
  EXPECT_GT(button, 400);
  EXPECT_LT(count_if_near(read_region(path("settings.png"), 60, 598, 60, 8, dir_), 37, 48, 29), 50);
  EXPECT_LT(count_if_near(read_region(path("clicked.png"), 60, 598, 60, 8, dir_), 37, 48, 29), 50);
  // The header's title is drawn in the theme's text colour.
  EXPECT_GT(count_if_near(read_region(path("dash.png"), 8, 10, 120, 24, dir_), 238, 242, 234), 30);
}

TEST_F(LauncherWindow, BuiltInBrowserPicksAFileTypedAndClickedThroughTheScript) {
  catalog("identity " + sha("sub/other.xbe") + "\n");
  // Browse, type "/sub" at the end (End key) of the folder field and press Return, pick
  // the listed file, use it, and press PLAY (right-aligned in the footer).
  ProcessResult r =
      launcher("VORRAN_UI_BUILTIN_FILE_PICKER=1 " +
               script("wait:2;click:200,603;wait:2;click:740,281;wait:1;key:End;wait:1;text:/sub;wait:1;key:Return;"
                      "wait:2;shot:browser.png;click:250,357;wait:2;click:287,713;wait:2;click:987,847;"
                      "wait:5;quit"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(result_line(1), "result 0");
  EXPECT_EQ(result_line(2), "image " + hex((dir_ / "sub/other.xbe").string()));
}

// The host names the game: a played game is remembered nowhere, and a later
// run in another folder given a game that does not open plays nothing, even
// with a remembered-game file there naming a good game.
TEST_F(LauncherWindow, OnlyTheGameTheHostNamesIsPlayedAndNoneIsRemembered) {
  catalog();
  const fs::path beside = fs::path(launcher_program()).parent_path() / "rom.cfg";
  ASSERT_FALSE(fs::exists(beside));
  const std::string play = script("wait:3;click:987,847;wait:5;quit");
  ProcessResult first = launcher(play);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(result_line(1), "result 0");
  EXPECT_EQ(result_line(2), "image " + hex("game.xbe"));
  EXPECT_FALSE(fs::exists(path("rom.cfg")));
  EXPECT_FALSE(fs::exists(beside));
  fs::remove(beside);

  const fs::path other = dir_ / "other";
  fs::create_directories(other);
  fs::copy_file(path("launch.cat"), other / "launch.cat");
  write_text(other / "rom.cfg", path("game.xbe").string() + "\n");
  ProcessResult second =
      run_command(play + " " + shell_quote(launcher_program()) + " launch.cat result.txt missing.xbe", other);
  ASSERT_EQ(second.status, 0) << second.err;
  const std::string result = read_text(other / "result.txt");
  EXPECT_EQ(result.find("\nresult 0\n"), std::string::npos) << result;
  EXPECT_EQ(result.find(hex(path("game.xbe").string())), std::string::npos) << result;
}

// A hotkey captured in the window is saved to config.ini in the working
// folder, and Backspace saves it unbound.
TEST_F(LauncherWindow, CapturedHotkeysAreSavedToConfigIni) {
  catalog();
  ProcessResult r = launcher(script("wait:2;caphk:1;wait:1;key:r;wait:2;caphk:4;wait:1;key:Backspace;wait:2;quit"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(path("config.ini")), "[KeyMap]\nReset = R\nTurbo = None\n") << r.err;
}

TEST_F(LauncherWindow, EscapeAndUnknownKeysAndCommandsAreHandled) {
  catalog();
  ProcessResult r = launcher(script("key:escape;key:nosuchkey;bogus:1;quit"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[dbg] unknown key: nosuchkey\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[dbg] unknown command: bogus:1\n"), std::string::npos) << r.err;
  EXPECT_EQ(result_line(1), "result 1");
}

TEST_F(LauncherWindow, ColourEmojiInTheTitleDrawInMoreThanOneHue) {
  catalog();
  ProcessResult r = launcher(script("wait:3;shot:emoji.png;quit"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[vyq] color emoji backend: freetype+harfbuzz; flags: provider"), std::string::npos) << r.err;
  // Right of "Kestrune": the controller and the flag (red disc on white),
  // with room for the title's width to vary with the font's hinting.
  const auto px = read_region(path("emoji.png"), 135, 6, 165, 30, dir_);
  int red = 0, white = 0, other = 0;
  for (const Rgb& p : px) {
    if (p.r > 150 && p.g < 80 && p.b < 80)
      ++red;
    else if (p.r > 200 && p.g > 200 && p.b > 200)
      ++white;
    else if (std::abs(p.r - p.g) > 20 || std::abs(p.g - p.b) > 20)
      ++other;
  }
  EXPECT_GT(red, 10);
  EXPECT_GT(white, 10);
  EXPECT_GT(other, 10) << "the controller draws in no hue of its own";
}

TEST_F(LauncherWindow, ADesktopDpiOf144GivesScaleOneAndAHalf) {
  catalog();
  ASSERT_EQ(run_command("echo 'Xft.dpi: 144' | xrdb -nocpp -merge", dir_).status, 0);
  ProcessResult r = launcher(script("wait:2;shot:hidpi.png;quit"));
  run_command("xrdb -remove", dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[launcher] desktop scale 1.50 (Xft.dpi)"), std::string::npos) << r.err;
  // The logical 1100 x 880 laid out at 1.5 pixels per unit.
  EXPECT_EQ(image_size(path("hidpi.png"), dir_), "1650x1320");
  EXPECT_GT(count_if_near(read_region(path("hidpi.png"), 90, 897, 90, 12, dir_), 37, 48, 29), 600);
}

TEST_F(LauncherWindow, ForcedScalesOutsideTheRangeAreIgnored) {
  catalog();
  for (const auto& [value, size] : {std::pair{"5", "1100x880"}, {"1", "1100x880"}, {"2", "2200x1760"}}) {
    ProcessResult r = launcher(std::string("KWQ_FORCE_USABLE_BOUNDS=4000x3000 KWQ_FORCE_SCALE=") + value + " " +
                               script("wait:1;shot:forced.png;quit"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(image_size(path("forced.png"), dir_), size) << value;
  }
}

// The driver's screenshot and a second read of the screen by ImageMagick's
// import show the same window.
TEST_F(LauncherWindow, TheDriversShotMatchesWhatTheScreenShows) {
  catalog();
  const std::string command = "cd " + shell_quote(dir_.string()) + " && " + script("wait:3;shot:own.png;wait:2000") +
                              " exec " + shell_quote(launcher_program()) +
                              " launch.cat result.txt game.xbe 2>launcher.err";
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
    _exit(127);
  }
  for (int i = 0; i < 300 && read_text(path("launcher.err")).find("[dbg] shot -> own.png") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ProcessResult where = run_command("xdotool search --name Kestrune getwindowgeometry --shell", dir_);
  ProcessResult shot = run_command("import -window root screen.png", dir_);
  kill(pid, SIGTERM);  // SDL turns it into a quit event
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << read_text(path("launcher.err"));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(result_line(1), "result 1");
  ASSERT_EQ(shot.status, 0) << shot.err;
  int x = -1, y = -1;
  std::stringstream s(where.out);
  for (std::string line; std::getline(s, line);) {
    if (line.rfind("X=", 0) == 0) x = std::stoi(line.substr(2));
    if (line.rfind("Y=", 0) == 0) y = std::stoi(line.substr(2));
  }
  ASSERT_GE(x, 0) << where.out << where.err;
  // The header (title, emoji, buttons) and the Browse button, pixel for pixel.
  for (const auto& [rx, ry, rw, rh] : {std::tuple{0, 0, 1100, 60}, {16, 188, 220, 34}}) {
    const auto own = read_region(path("own.png"), rx, ry, rw, rh, dir_);
    const auto screen = read_region(path("screen.png"), x + rx, y + ry, rw, rh, dir_);
    ASSERT_EQ(own.size(), screen.size());
    int differ = 0;
    for (size_t i = 0; i < own.size(); ++i) differ += !near(own[i], screen[i].r, screen[i].g, screen[i].b, 2);
    EXPECT_LT(differ, int(own.size() / 100)) << rx << "," << ry;
  }
}

}  // namespace

// A catalog whose setup record asks for the kernel dump opens the setup
// wizard over the launcher; the driver chooses the kernel dump and the game
// in the built-in browser drawn inside the wizard, continues and presses
// PLAY, and the result carries both.
TEST_F(LauncherWindow, TheSetupWizardTakesAKernelDumpAndAGameThroughTheBuiltInBrowser) {
  write_text(path("kernel.bin"), std::string(4096, 'k'));
  catalog("setup 1 -\n");
  // Browse kernel, pick kernel.bin, use it; Browse Xbox executable, pick
  // game.xbe, use it; Continue to launcher; PLAY.
  ProcessResult r = launcher("VORRAN_UI_BUILTIN_FILE_PICKER=1 " +
                             script("wait:3;click:462,441;wait:2;click:254,383;wait:1;click:287,713;wait:2;"
                                    "click:457,553;wait:2;click:254,383;wait:1;click:287,713;wait:2;"
                                    "click:315,595;wait:2;click:987,847;wait:5;quit"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(result_line(1), "result 0");
  EXPECT_EQ(result_line(2), "image " + hex((dir_ / "game.xbe").string()));
  EXPECT_EQ(result_line(6), "kernel " + hex((dir_ / "kernel.bin").string()));
}
