// The host keeps the selections: the launcher neither reads nor writes a
// remembered-game file, in the working folder or beside the executable. This
// case has a program (and folder) of its own, so a fault that writes beside
// the executable cannot reach other tests.
#include "model_fixture.h"

namespace {

using namespace launcher_test;

TEST_F(Model, TheHostKeepsTheSelectionsSoNoRememberedGameIsReadOrWritten) {
  py("write('game.xbe', xbe())");
  const std::string digest = digest_of("game.xbe");
  const std::string catalog = head(digest) + "end\n";
  char folder[1024];
  ASSERT_TRUE(launcher::executable_folder(folder));
  const fs::path beside = fs::path(folder) / "rom.cfg";

  // A game argument that does not open stays the selection: remembered
  // files naming a good game, in the working folder or beside the program,
  // do not stand in for it.
  struct {
    const char* name;
    fs::path file;
  } remembered[] = {{"rom.cfg here", "rom.cfg"}, {"disc.cfg here", "disc.cfg"}, {"rom.cfg beside", beside}};
  for (const auto& c : remembered) {
    write_text(c.file, path("game.xbe").string() + "\n");
    model_ = std::make_unique<launcher::LauncherModel>();
    init(catalog, path("missing.xbe").string());
    EXPECT_TRUE(model_->host_keeps_selections) << c.name;
    EXPECT_STREQ(model_->game_path, path("missing.xbe").c_str()) << c.name;
    EXPECT_STRNE(launcher::launcher_launch_path(model_.get()), path("game.xbe").c_str()) << c.name;
    fs::remove(c.file);
  }

  // A verified game played to the end of the run is remembered nowhere.
  model_ = std::make_unique<launcher::LauncherModel>();
  init(catalog, "game.xbe");
  ASSERT_TRUE(launcher::launcher_game_verified(model_.get()));
  launcher::launcher_save_selections(model_.get());
  auto out = std::make_unique<launcher::LauncherSettings>();
  model_->settings.volume = 42;
  launcher::launcher_model_finish(model_.get(), out.get());
  EXPECT_EQ(out->volume, 42);
  EXPECT_FALSE(fs::exists("rom.cfg"));
  EXPECT_FALSE(fs::exists(beside));
  fs::remove(beside);
}

}  // namespace
