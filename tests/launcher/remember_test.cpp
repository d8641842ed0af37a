// Remembering the game at the end of a run writes beside the running
// executable, so this case has a program (and folder) of its own.
#include "model_fixture.h"

namespace {

using namespace launcher_test;

TEST_F(Model, RemembersTheVerifiedGameAndFallsBackToIt) {
  py("write('game.xbe', xbe())");
  const std::string digest = digest_of("game.xbe");
  const std::string catalog = head(digest) + "end\n";
  // A missing game argument falls back to rom.cfg when the file it names exists.
  write_text("rom.cfg", path("missing.xbe").string() + "\r\n");
  write_text("disc.cfg", path("game.xbe").string() + "\r\n");
  init(catalog, path("missing.xbe").string());
  EXPECT_STREQ(model_->game_path, path("game.xbe").c_str());
  fs::remove("rom.cfg");
  fs::remove("disc.cfg");

  init(catalog, "game.xbe");
  EXPECT_TRUE(launcher::launcher_game_verified(model_.get()));
  launcher::launcher_save_selections(model_.get());
  EXPECT_FALSE(fs::exists("rom.cfg"));
  auto out = std::make_unique<launcher::LauncherSettings>();
  model_->settings.volume = 42;
  launcher::launcher_model_finish(model_.get(), out.get());
  EXPECT_EQ(out->volume, 42);
  EXPECT_EQ(read_text("rom.cfg"), fs::canonical("game.xbe").string() + "\n");
  char folder[1024];
  ASSERT_TRUE(launcher::executable_folder(folder));
  EXPECT_EQ(read_text(fs::path(folder) / "rom.cfg"), fs::canonical("game.xbe").string() + "\n");
  fs::remove(fs::path(folder) / "rom.cfg");
  fs::remove("rom.cfg");

  // Nothing is remembered for an unverified game, nor for a verified one with
  // the setup record on: neither in the working folder nor beside the executable.
  struct {
    const char* name;
    std::string catalog;
    bool verified;
  } unremembered[] = {
      {"unverified game", head() + "end\n", false},
      {"setup record on", head(digest) + "setup 0 -\nend\n", true},
  };
  for (const auto& c : unremembered) {
    model_ = std::make_unique<launcher::LauncherModel>();
    init(c.catalog, "game.xbe");
    EXPECT_EQ(launcher::launcher_game_verified(model_.get()), c.verified) << c.name;
    launcher::launcher_model_finish(model_.get(), nullptr);
    EXPECT_FALSE(fs::exists("rom.cfg")) << c.name;
    EXPECT_FALSE(fs::exists(fs::path(folder) / "rom.cfg")) << c.name;
  }
}

}  // namespace
