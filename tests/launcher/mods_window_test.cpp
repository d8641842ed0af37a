// The Mods view in plov_launcher's window under a private Xvfb, driven by its
// scripted UI driver: PLAY with choices the renderer can hold starts the
// game, a refused visual-enhancement check lands in the Mods view with its
// status line, and the installed packages show behind their toggle.
#include "window_support.h"

namespace {

using namespace launcher_test;

// "pemvale.enhancement.visuals", "supersampling" and "axis", hex-encoded.
const std::string kVisuals = "70656d76616c652e656e68616e63656d656e742e76697375616c73";
const std::string kSupersampling = "737570657273616d706c696e67";
const std::string kAxis = "61786973";

// Screen places in the 1100x880 window: PLAY, the Mods view's status line
// under its toolbar, and its "Installed packages" toggle.
constexpr int kPlayX = 987, kPlayY = 847;
constexpr int kToggleX = 240, kToggleY = 89;

class ModsWindow : public ScratchTest {
 protected:
  static void SetUpTestSuite() { XServer::start(); }
  static void TearDownTestSuite() { XServer::stop(); }

  void SetUp() override {
    ScratchTest::SetUp();
    py("write('game.xbe', xbe(title_id=0x4D530004, total=9000, fill=1))");
    digest_ = run_command("sha256sum game.xbe", dir_).out.substr(0, 64);
  }
  // One visual-enhancement feature whose supersampling axis is `value`
  // (hex), offered as its only choice; its package is "Visuals" 2.1.
  void catalog(const std::string& value) {
    write_text(path("launch.cat"), "plov-launcher 1\ntitle 4b65737472756e65 -\nidentity " + digest_ + "\npackage " +
                                       kVisuals + " 56697375616c73 322e31 -\nfeature " + kVisuals + " " +
                                       kSupersampling + " - - 1\noption " + kVisuals + " " + kSupersampling + " " +
                                       kAxis + " - " + value + " -\nchoice " + kVisuals + " " + kSupersampling + " " +
                                       kAxis + " " + value + " -\nend\n");
  }
  ProcessResult launcher(const std::string& commands) {
    return run_command("KWQ_SCRIPT=" + shell_quote(commands) + " " + shell_quote(launcher_program()) +
                           " launch.cat result.txt game.xbe",
                       dir_);
  }
  // The result's lines with the feature and option names and values decoded.
  std::string decoded_result() {
    return py(R"(for t in read_result('result.txt'):
    if t[0] in ('feature', 'option'):
        n = 3 if t[0] == 'feature' else 5
        t = [t[0]] + [bytes.fromhex(v).decode() for v in t[1:n]] + t[n:]
    print(' '.join(t)))");
  }
  // Pixels of the status line's warning colour in a band of a shot.
  int warning_pixels(const char* shot, int y) {
    int n = 0;
    for (const Rgb& p : read_region(path(shot), 8, y, 840, 16, dir_))
      n += std::abs(p.r - 0xF5) < 24 && std::abs(p.g - 0xB2) < 24 && std::abs(p.b - 0x3C) < 24;
    return n;
  }
  std::string digest_;
};

TEST_F(ModsWindow, PlayWithChoicesTheRendererHoldsStartsTheGame) {
  catalog("32");  // supersampling 2
  ProcessResult r = launcher("wait:3;click:" + std::to_string(kPlayX) + "," + std::to_string(kPlayY) + ";wait:5;quit");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string result = decoded_result();
  EXPECT_NE(result.find("\nresult 0\n"), std::string::npos) << result;
  EXPECT_NE(result.find("feature pemvale.enhancement.visuals supersampling 1\n"), std::string::npos) << result;
  EXPECT_NE(result.find("option pemvale.enhancement.visuals supersampling axis 2\n"), std::string::npos) << result;
}

TEST_F(ModsWindow, ARefusedVisualCheckShowsItsReasonInTheModsView) {
  catalog("3634");  // supersampling 64: beyond the renderer
  ProcessResult r = launcher("wait:3;shot:dash.png;click:" + std::to_string(kPlayX) + "," + std::to_string(kPlayY) +
                             ";wait:4;shot:mods.png;click:" + std::to_string(kToggleX) + "," +
                             std::to_string(kToggleY) + ";wait:3;shot:packages.png;quit");
  ASSERT_EQ(r.status, 0) << r.err;
  // Nothing started: the window was closed with no request.
  const std::string result = decoded_result();
  EXPECT_NE(result.find("\nresult 1\n"), std::string::npos) << result;
  // The status line sits under the features toolbar, and beside the search
  // box of the packages page; the dashboard has no such line.
  EXPECT_EQ(warning_pixels("dash.png", 146), 0);
  EXPECT_GT(warning_pixels("mods.png", 146), 200);
  EXPECT_GT(warning_pixels("packages.png", 116), 200);
  // The packages list holds the one package's row: its name and version in
  // the text colour inside the list.
  int text = 0;
  for (const Rgb& p : read_region(path("packages.png"), 12, 148, 290, 60, dir_))
    text += p.r > 200 && p.g > 200 && p.b > 200;
  EXPECT_GT(text, 40);
}

}  // namespace
