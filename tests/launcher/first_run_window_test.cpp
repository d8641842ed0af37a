// plov_launcher's window under a private Xvfb, driven by its scripted UI
// driver: a console record not yet acknowledged opens the first-run prompt
// for the console files, whose "Skip" saves the choice acknowledged (the
// choice file and the result say so) and whose "Choose console files"
// leaves both for the console setup; Escape on the settings view leads back
// to the dashboard, whose header the screenshots compare.
#include "window_support.h"

namespace {

using namespace launcher_test;

class FirstRunWindow : public ScratchTest {
 protected:
  static void SetUpTestSuite() { XServer::start(); }
  static void TearDownTestSuite() { XServer::stop(); }

  std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += std::string{d[c >> 4], d[c & 15]};
    return out;
  }
  // Runs the launcher over a catalog whose console record has the given
  // acknowledged flag and whose choice file is "choice" in the scratch folder.
  ProcessResult run(int acknowledged, const std::string& commands) {
    py("write('game.xbe', xbe(title_id=0x4D530004, total=9000, fill=1))");
    const std::string digest = run_command("sha256sum game.xbe", dir_).out.substr(0, 64);
    write_text(path("launch.cat"), "plov-launcher 1\ntitle 4b65737472756e65 -\nidentity " + digest +
                                       "\nsetup 0 -\nconsole " + std::to_string(acknowledged) + " 0 2f65 2f73 " +
                                       hex(path("choice").string()) + "\nend\n");
    return run_command("KWQ_SCRIPT=" + shell_quote(commands) + " " + shell_quote(launcher_program()) +
                           " launch.cat result.txt game.xbe",
                       dir_);
  }
  std::string console_line() {
    const std::string result = read_text(path("result.txt"));
    const size_t at = result.find("\nconsole ");
    return at == std::string::npos ? "" : result.substr(at + 1, result.find('\n', at + 1) - at - 1);
  }
  // Whether two screenshots hold the same pixels in a region.
  bool same(const char* a, const char* b, int x, int y, int w, int h) {
    const auto pa = read_region(path(a), x, y, w, h, dir_), pb = read_region(path(b), x, y, w, h, dir_);
    if (pa.size() != pb.size() || pa.empty()) return false;
    for (size_t i = 0; i < pa.size(); ++i)
      if (pa[i].r != pb[i].r || pa[i].g != pb[i].g || pa[i].b != pb[i].b) return false;
    return true;
  }
};

// Where the prompt's buttons stand in a 1280 x 800 window.
const char* const kSkip = "580,486";
const char* const kChoose = "432,486";

TEST_F(FirstRunWindow, SkipSavesTheChoiceAcknowledged) {
  ProcessResult r = run(0, std::string("size:1280x800;wait:4;click:") + kSkip + ";wait:3;quit");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(console_line(), "console 1 2f65 2f73 -");
  EXPECT_NE(read_text(path("choice")).find("quorvin-console-choice 2\nacknowledged 1\n"), std::string::npos);
}

TEST_F(FirstRunWindow, ChoosingLeavesTheChoiceToTheConsoleSetup) {
  ProcessResult r = run(0, std::string("size:1280x800;wait:4;click:") + kChoose + ";wait:3;quit");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(console_line(), "console 0 2f65 2f73 -");
  EXPECT_FALSE(fs::exists(path("choice")));
}

TEST_F(FirstRunWindow, EscapeOnTheSettingsViewLeadsBackToTheDashboard) {
  const std::string p = dir_.string() + "/";
  ProcessResult r = run(1, "size:1280x800;wait:4;shot:" + p + "dashboard.png;view:settings;wait:3;shot:" + p +
                               "settings.png;key:escape;wait:3;shot:" + p + "back.png;key:escape;wait:3;shot:" + p +
                               "again.png;quit");
  ASSERT_EQ(r.status, 0) << r.err;
  // The header's buttons: "Mods" and "Settings" on the dashboard, "< Back"
  // on the settings view.
  EXPECT_FALSE(same("dashboard.png", "settings.png", 1000, 0, 280, 52));
  EXPECT_TRUE(same("dashboard.png", "back.png", 1000, 0, 280, 52));
  // On the dashboard Escape does nothing: the launcher stays open.
  EXPECT_TRUE(same("dashboard.png", "again.png", 1000, 0, 280, 52));
  EXPECT_NE(read_text(path("result.txt")).find("\nresult 1\n"), std::string::npos);
}

}  // namespace
