// The netplay views in the real launcher window under Xvfb, driven by the
// scripted UI driver, with the fake provider and without any provider;
// the screenshots are decoded by ImageMagick.
#include <cstdlib>
#include <fstream>

#include "launcher_window.h"
#include "model_fixture.h"
#include "netplay.h"
#include "netplay_fake.h"
#include "window_support.h"

namespace launcher_test {
namespace {

using namespace launcher;

constexpr const char* kScript =
    "signin 2|Ana\x1b[31m\n"
    "connected\n"
    "host\n"
    "address 192.0.2.7|eth0\n"
    "lobby r1|Friday Night\x07 Race|1|2|0|35|JP\n"
    "lobby r2|Locked Room|2|4|1|-1|\n"
    "lobby lan:192.0.2.9:7777|LAN Party|1|2|0|3|\n"
    "online Ana|acct-ana|1|1|1\n"
    "online Bo|acct-bo|0|0|0\n"
    "online Cy|acct-cy|1|0|0\n"
    "server-chat Bo|acct-bo|anyone up for a race?|0|0\n"
    "server-chat |x|Bo joined the server|0|1\n"
    "member 0|Ana|acct-ana|1|1|-1|1|0\n"
    "member 1|Bo\x1b[7m|acct-bo|0|0|48|0|0\n"
    "chat Ana|acct-ana|hello|1|0\n"
    "chat Bo|acct-bo|hi!\x1b[2J|0|0\n";

// Where the "Your display" combo sits at the top of a netplay page.
const std::string kCombo = "100,89";

class NetplayWindow : public Model {
 protected:
  static void SetUpTestSuite() { XServer::start(); }
  static void TearDownTestSuite() { XServer::stop(); }

  // Runs the window with `script` as the driver's commands; the model's
  // netplay comes from `provider` (none when null).
  int run(FakeNetplay* provider, const std::string& script) {
    init(head() + "end\n", "");
    config_.netplay_enabled = provider ? 1 : 0;
    config_.netplay_provider = provider ? provider->table() : nullptr;
    config_.display_sizes = display_sizes_;
    config_.display_size_count = display_size_count_;
    setenv("KWQ_SCRIPT", script.c_str(), 1);
    netplay_state_reset();
    netplay_state().mode = 2;
    LauncherSettings settings = catalog_->settings;
    char out[4096] = {};
    const int code = run_launcher_window("Netplay", &settings, &config_, "assets", "", out, sizeof out, 0);
    unsetenv("KWQ_SCRIPT");
    return code;
  }
  const char* const* display_sizes_ = nullptr;
  uint32_t display_size_count_ = 0;
  // Bright pixels in a region: text and frames on the dark page.
  size_t bright(const std::string& shot, int x, int y, int w, int h) {
    size_t n = 0;
    for (const Rgb& c : read_region(path(shot), x, y, w, h, dir_)) n += c.r + c.g + c.b > 300;
    return n;
  }
};

TEST_F(NetplayWindow, ModeLobbyListAndRoomDrawFromTheProvider) {
  FakeNetplay fake(kScript);
  const std::string p = dir_.string() + "/";
  run(&fake, "size:1280x800;wait:3;view:netplay_mode;wait:4;shot:" + p + "mode.png;view:netplay;wait:6;shot:" + p +
                 "lobbies.png;view:lobby;wait:6;shot:" + p + "room.png;quit");
  for (const char* shot : {"mode.png", "lobbies.png", "room.png"}) {
    ASSERT_TRUE(fs::exists(path(shot))) << shot;
    EXPECT_EQ(image_size(path(shot), dir_), "1280x800") << shot;
  }
  // The pages asked the provider: the lobby list connected in online mode
  // and forwarded its lists; the room drew both chats' lines.
  EXPECT_GT(fake.polls, 10);
  EXPECT_GE(fake.connects, 1);
  EXPECT_EQ(fake.lan_mode, 2);
  // The lobby list has its players panel at the right and the server chat
  // under it; the room has its chat panel at the right.
  EXPECT_GT(bright("lobbies.png", 1280 - 300, 120, 280, 150), 200u);
  EXPECT_GT(bright("lobbies.png", 20, 800 - 330, 600, 120), 200u);
  EXPECT_GT(bright("room.png", 1280 - 380, 120, 360, 200), 40u);
  // The lobby table lists the three lobbies.
  EXPECT_GT(bright("lobbies.png", 8, 140, 600, 100), 300u);
  const fs::path keep = std::getenv("NETPLAY_SHOTS") ? std::getenv("NETPLAY_SHOTS") : "";
  if (!keep.empty())
    for (const char* shot : {"mode.png", "lobbies.png", "room.png"})
      fs::copy_file(path(shot), keep / shot, fs::copy_options::overwrite_existing);
}

// The host's display sizes fill the "Your display" combo of the netplay
// pages: opened, it lists every size under it.
TEST_F(NetplayWindow, TheDisplayComboListsTheHostsSizes) {
  FakeNetplay fake(kScript);
  static const char* const kSizes[] = {"1280 x 720", "1920 x 1080", "2560 x 1440"};
  display_sizes_ = kSizes;
  display_size_count_ = 3;
  const std::string p = dir_.string() + "/";
  run(&fake, "size:1280x800;wait:3;view:netplay_mode;wait:4;shot:" + p + "closed.png;click:" + kCombo +
                 ";wait:3;shot:" + p + "open.png;quit");
  ASSERT_TRUE(fs::exists(path("open.png")));
  // Closed, the combo shows the first size; open, the three sizes stand in
  // rows under it, where the closed page has nothing.
  EXPECT_GT(bright("closed.png", 12, 80, 170, 18), 30u);
  for (int row = 0; row < 3; ++row) EXPECT_GT(bright("open.png", 12, 110 + 26 * row, 170, 18), 30u) << row;
  EXPECT_EQ(bright("closed.png", 12, 163, 190, 18), 0u);
  const fs::path keep = std::getenv("NETPLAY_SHOTS") ? std::getenv("NETPLAY_SHOTS") : "";
  if (!keep.empty())
    for (const char* shot : {"closed.png", "open.png"})
      fs::copy_file(path(shot), keep / shot, fs::copy_options::overwrite_existing);
}

// The netplay launch record goes to a provider that takes records, and its
// answer is the status file; without the take-launch entry the record is
// refused as without a provider. No window opens either way.
TEST_F(NetplayWindow, ALaunchRecordIsHandedToAProviderThatTakesRecords) {
  static std::string received;
  FakeNetplay fake;
  fake.slots().accept_launch_record = [](void*, const char* record) -> const char* {
    received = record;
    return "{\"ok\":true}\n";
  };
  write_text(path("match.rec"), "match 42\n");
  for (bool takes : {true, false}) {
    received.clear();
    fs::remove(path("match.rec.status"));
    fake.slots().take_launch = takes ? [](void*, LaunchRecord*) -> int32_t { return 1; } : nullptr;
    setenv("VORRAN_NETPLAY_LAUNCH", path("match.rec").c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(&fake, "quit"), 1) << takes;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::getenv("VORRAN_NETPLAY_LAUNCH"), nullptr) << takes;
    const std::string status = read_text(path("match.rec.status"));
    if (takes) {
      EXPECT_EQ(received, "match 42\n");
      EXPECT_EQ(status, "{\"ok\":true}\n");
    } else {
      EXPECT_EQ(received, "");
      EXPECT_EQ(status.rfind("{\"ok\":false,", 0), 0u) << status;
    }
  }
}

TEST_F(NetplayWindow, WithoutAProviderTheViewsSaySo) {
  const std::string p = dir_.string() + "/";
  run(nullptr, "size:1280x800;wait:3;view:netplay;wait:4;shot:" + p + "none.png;view:netplay_mode;wait:4;shot:" + p +
                   "mode-none.png;quit");
  ASSERT_TRUE(fs::exists(path("none.png")));
  ASSERT_TRUE(fs::exists(path("mode-none.png")));
  // Only the heading and one line: no table, no panels under them.
  EXPECT_GT(bright("none.png", 8, 110, 700, 20), 100u);
  EXPECT_EQ(bright("none.png", 8, 140, 1260, 540), 0u);
  const fs::path keep = std::getenv("NETPLAY_SHOTS") ? std::getenv("NETPLAY_SHOTS") : "";
  if (!keep.empty()) {
    fs::copy_file(path("none.png"), keep / "none.png", fs::copy_options::overwrite_existing);
    fs::copy_file(path("mode-none.png"), keep / "mode-none.png", fs::copy_options::overwrite_existing);
  }
}

}  // namespace
}  // namespace launcher_test
