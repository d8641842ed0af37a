// plov_launcher as a process under a private Xvfb: its input configuration
// creates the generic keybinds file in a folder that has none and loads it,
// unchanged, on the next start.
#include "window_support.h"

namespace launcher_test {
namespace {

class LauncherInput : public ScratchTest {
 protected:
  static void SetUpTestSuite() { XServer::start(); }
  static void TearDownTestSuite() { XServer::stop(); }
  void SetUp() override {
    ScratchTest::SetUp();
    py("write('game.xbe', xbe(title_id=0x4D530004, total=9000, fill=1))");
    const std::string digest = run_command("sha256sum game.xbe", dir_).out.substr(0, 64);
    write_text(path("launch.cat"), "plov-launcher 1\ntitle 4b65737472756e65 -\nidentity " + digest + "\nend\n");
  }
  ProcessResult start() {
    return run_command("KWQ_SMOKE_FRAMES=2 " + shell_quote(launcher_program()) + " launch.cat result.txt game.xbe",
                       dir_);
  }
};

TEST_F(LauncherInput, TheFirstStartWritesTheKeybindsAndTheSecondLoadsThem) {
  ProcessResult first = start();
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("[Keybinds] Wrote keybinds.ini\n"), std::string::npos) << first.out;
  const std::string created = read_text(path("keybinds.ini"));
  EXPECT_EQ(created, read_text(fixtures_dir() + "/input_golden/keybinds_default.ini"));
  EXPECT_FALSE(fs::exists(path("config.ini")));  // hotkeys are only read

  ProcessResult second = start();
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("[Keybinds] Loaded keybinds.ini\n"), std::string::npos) << second.out;
  EXPECT_EQ(second.out.find("[Keybinds] Wrote"), std::string::npos) << second.out;
  EXPECT_EQ(read_text(path("keybinds.ini")), created);
}

}  // namespace
}  // namespace launcher_test
