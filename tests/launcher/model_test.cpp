// Host configuration, launcher model start-up, game selection and
// identification, remembered selections, and the result text.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <thread>

#include "catalog.h"
#include "file_utils.h"
#include "host_config.h"
#include "launcher_model.h"
#include "model_fixture.h"
#include "result_file.h"

namespace {

using namespace launcher_test;
using launcher::LauncherModel;

// Catalog text is parsed into a host configuration, which initialises a model whose fields the
// tests read back. The fixture's init() replaces the catalog and configuration on each call, and
// the scratch folder is the working directory, so relative paths resolve there. Game selection
// runs on files generated in that folder, whose digests decide whether a game counts as verified.
// The remaining tests call the file helpers directly, with regular, missing and special files, or
// change parsed settings and compare the rendered result.
TEST_F(Model, HostConfigFollowsTheCatalogRecords) {
  init(head() + "end\n", "");
  EXPECT_STREQ(config_.media_noun, "XBE");
  EXPECT_EQ(config_.bios_check, nullptr);
  EXPECT_EQ(config_.boxart_path, nullptr);
  EXPECT_EQ(config_.player_count, 1u);
  EXPECT_EQ(config_.host_keeps_selections, 1u);
  ASSERT_EQ(config_.accepted_digest_count, 1u);
  // Two hex digits make one byte, so the 64 letters from head() become 32 bytes of 0xAA. Index 31
  // is the last, which shows that the digest was decoded to its end.
  EXPECT_EQ(config_.accepted_digests[0][31], 0xAA);

  init(head() + "setup 1 -\nend\n", "");
  EXPECT_STREQ(config_.media_noun, "Xbox executable");
  EXPECT_EQ(config_.bios_check, &launcher::check_kernel_dump_selection);
  EXPECT_EQ(config_.bios_required, 1u);
  EXPECT_EQ(config_.bios_offered, 1u);
  EXPECT_STREQ(config_.bios_patterns[0], "*.bin");
  EXPECT_STREQ(config_.bios_picker_title, "Kernel dump (preview save setup)");
  // The check refuses a missing kernel dump, which the model then shows.
  EXPECT_STREQ(model_->bios_status, "Choose your kernel dump for this preview's save-signing setup.");
  EXPECT_FALSE(model_->bios_usable);

  // The box art path depends on the file being there, so it must exist before init(); the first
  // init() above found none and left the path null.
  fs::create_directories("assets/img");
  write_text("assets/img/boxart.png", "png");
  // The setup record is the same as before, but the console record overrides it: no kernel dump is
  // checked, offered or required.
  init(head() + "setup 1 -\nconsole 0 0 - - -\nend\n", "");
  EXPECT_STREQ(config_.media_noun, "game files");
  EXPECT_EQ(config_.bios_check, nullptr);
  // The OR is zero only if all three flags are.
  EXPECT_EQ(config_.bios_offered | config_.bios_required | config_.bios_setup_flag, 0u);
  EXPECT_STREQ(config_.boxart_path, "assets/img/boxart.png");
  // Case is ignored, but the whole name must match.
  EXPECT_TRUE(launcher::is_launcher_system("XBox"));
  EXPECT_FALSE(launcher::is_launcher_system("xbox1"));
}

TEST_F(Model, InitWithoutHostUsesDefaultsAndClampsStoredChoices) {
  launcher::launcher_model_init(model_.get(), nullptr, nullptr, nullptr);
  EXPECT_STREQ(model_->title, "Unknown Game");
  EXPECT_STREQ(model_->media_noun, "ROM");
  EXPECT_EQ(model_->player_count, 2);
  EXPECT_EQ(launcher::launcher_disc_count(model_.get()), 0);
  // With no discs there is no valid index, so the current one is -1.
  EXPECT_EQ(launcher::launcher_current_disc(model_.get()), -1);
  EXPECT_STREQ(model_->display_name, "(none)");
  EXPECT_STREQ(model_->size_text, "--");

  auto settings = std::make_unique<launcher::LauncherSettings>();
  // Both values lie above their upper limits, so the model holds 15 and 50 instead of 30 and 120;
  // the nine players below likewise become four.
  settings->rewind_interval = 30;
  settings->rewind_buffer = 120;
  launcher::LauncherHostConfig config{};
  config.system_name = "xbox";
  config.player_count = 9;
  // Counting stops at the first slot without a default path, so these two slots give 0 although
  // the second has one.
  launcher::DiscSlot discs[2] = {{0, nullptr, ""}, {0, nullptr, "/d2.iso"}};
  config.disc_slots = discs;
  config.disc_slot_count = 2;
  launcher::launcher_model_init(model_.get(), settings.get(), &config, nullptr);
  EXPECT_EQ(model_->settings.rewind_interval, 15);
  EXPECT_EQ(model_->settings.rewind_buffer, 50);
  EXPECT_EQ(model_->player_count, 4);
  EXPECT_EQ(model_->disc_count, 0);
  EXPECT_STREQ(model_->key_names[0], "Up");
  EXPECT_STREQ(model_->key_names[11], "RShift");
  EXPECT_STREQ(model_->key_names[12], "(unbound)");
  EXPECT_STREQ(model_->lobby_name, "");

  // Disc slots count while their default paths are set; labels fall back to "Disc n".
  launcher::DiscSlot set[3] = {{0, nullptr, "/a.iso"}, {7, "Extra", "/b.iso"}, {0, nullptr, "/c/d.iso"}};
  config.disc_slots = set;
  config.disc_slot_count = 3;
  settings->disc_number = 9;
  launcher::launcher_model_init(model_.get(), settings.get(), &config, nullptr);
  EXPECT_EQ(launcher::launcher_disc_count(model_.get()), 3);
  // Indexes start at 0 and fallback labels at 1, so index 2 reads "Disc 3".
  EXPECT_STREQ(launcher::launcher_disc_label(model_.get(), 2), "Disc 3");
  EXPECT_STREQ(launcher::launcher_disc_label(model_.get(), 1), "Extra");
  EXPECT_EQ(launcher::launcher_disc_number(model_.get(), 1), 7);
  // An index past the end gives an empty string, not null.
  EXPECT_STREQ(launcher::launcher_disc_label(model_.get(), 3), "");
  EXPECT_STREQ(launcher::launcher_disc_default_name(model_.get(), 2), "d.iso");
  // Slots count by their configured paths alone; finding the files on disk is a separate question.
  EXPECT_EQ(launcher::launcher_disc_files_found(model_.get()), 0);
}

TEST_F(Model, SelectingAGameIdentifiesItsExecutable) {
  py(R"(x = xbe(total=1572864, fill=3)
write('default.xbe', x)
write('second.xbe', xbe(title_id=2)))");
  const std::string digest = digest_of("default.xbe");
  // The digest from head() belongs to neither file, so a match has to come from the second
  // identity record.
  init(head(std::string(64, 'b')) + "identity " + digest + "\nend\n", path("default.xbe").string());
  EXPECT_TRUE(model_->game_selected);
  EXPECT_STREQ(model_->display_name, "default.xbe");
  // 1572864 bytes divided by 1048576 is 1.5.
  EXPECT_STREQ(model_->size_text, "1.50 MB");
  EXPECT_TRUE(model_->digest_match);
  EXPECT_TRUE(launcher::launcher_game_verified(model_.get()));
  EXPECT_STREQ(launcher::launcher_launch_path(model_.get()), path("default.xbe").c_str());

  launcher::launcher_select_game(model_.get(), path("second.xbe").c_str());
  EXPECT_FALSE(model_->digest_match);
  EXPECT_FALSE(launcher::launcher_game_verified(model_.get()));

  // An SBI file is recognised whatever its case and is not taken as a game: the earlier selection
  // stays and the status line explains why.
  launcher::launcher_select_game(model_.get(), "/x/TRACK.SBI");
  EXPECT_STREQ(model_->display_name, "second.xbe");
  EXPECT_STREQ(model_->status_line, "Select a supported disc first, then select its matching SBI file.");

  // A path that can't be read is still selected, but it has no size and is not verified.
  launcher::launcher_select_game(model_.get(), path("missing.xbe").c_str());
  EXPECT_TRUE(model_->game_selected);
  EXPECT_STREQ(model_->size_text, "--");
  EXPECT_FALSE(launcher::launcher_game_verified(model_.get()));

  // The 512-byte game path takes a path whole or refuses it: a cut path
  // would name another file.
  for (size_t length : {510u, 511u, 512u, 600u}) {
    // Each round starts from a known selection, so a refusal can be seen to leave it in place.
    launcher::launcher_select_game(model_.get(), path("second.xbe").c_str());
    // The slash plus length - 1 letters makes a path of exactly the wanted length.
    const std::string picked = "/" + std::string(length - 1, 'p');
    launcher::launcher_select_game(model_.get(), picked.c_str());
    // 511 characters and the terminator fill the 512 bytes; 512 characters would need 513.
    const bool kept = length < 512;
    EXPECT_EQ(model_->game_path, kept ? picked : path("second.xbe").string()) << length;
    EXPECT_STREQ(model_->status_line, kept ? "" : "That file's path is too long to keep.") << length;
  }

  launcher::launcher_select_game(model_.get(), "");
  EXPECT_FALSE(model_->game_selected);
  EXPECT_STREQ(model_->display_name, "(none)");
  EXPECT_STREQ(model_->size_text, "--");
  EXPECT_FALSE(launcher::launcher_game_verified(model_.get()));
}

TEST(FileUtils, JoinWriteAndStems) {
  char buffer[16];
  EXPECT_TRUE(launcher::join_path("/a", "b", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "/a/b");
  EXPECT_TRUE(launcher::join_path("/a", "c/d", buffer, sizeof buffer));
  // A name that already contains a slash is taken as it stands, without the folder.
  EXPECT_STREQ(buffer, "c/d");
  EXPECT_FALSE(launcher::join_path("/a", "", buffer, sizeof buffer));
  // The joined path has 21 characters and needs 22 bytes with its terminator, more than the 16
  // here. The buffer is emptied, so no cut path is left behind.
  EXPECT_FALSE(launcher::join_path("/folder", "long-name.cfg", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "");
  char stem[128];
  // The return value is the stem's length: "disc one" has 8 characters.
  EXPECT_EQ(launcher::lowercase_stem("/x/Disc One.CUE", stem), 8u);
  EXPECT_STREQ(stem, "disc one");
  launcher::lowercase_stem("/x/.hidden", stem);
  // A leading dot does not start an extension, so the whole name is the stem.
  EXPECT_STREQ(stem, ".hidden");
  // Both slash and backslash end the folder part.
  EXPECT_TRUE(launcher::same_file_name_ignore_case("/a/ROM.cfg", "b\\rom.CFG"));
  EXPECT_FALSE(launcher::same_file_name_ignore_case("", "rom.cfg"));
  EXPECT_FALSE(launcher::equal_ignore_case(nullptr, ""));
}

TEST_F(Model, OneLineFilesAreWrittenAndRemoved) {
  launcher::write_one_line_file(dir_.c_str(), "one.cfg", "/game");
  EXPECT_EQ(read_text(path("one.cfg")), "/game\n");
  // Empty text removes the file. The folder's trailing slash makes no difference to which file is
  // meant.
  launcher::write_one_line_file((dir_.string() + "/").c_str(), "one.cfg", "");
  EXPECT_FALSE(fs::exists(path("one.cfg")));
}

TEST_F(Model, SmallFileHelpersTakeRegularFilesOnlyAndKeepFifos) {
  // A FIFO without a writer, a folder and a missing name are no files: each
  // answer comes at once instead of waiting for a writer.
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  fs::create_directories(path("folder"));
  for (const char* name : {"pipe", "folder", "missing"}) {
    // Filled beforehand, as the size is below, so an empty line afterwards proves that the failed
    // read cleared it.
    char line[1024] = "x";
    EXPECT_FALSE(launcher::read_first_line(path(name).c_str(), line)) << name;
    EXPECT_STREQ(line, "") << name;
    uint8_t* data = nullptr;
    size_t size = 9;
    EXPECT_FALSE(launcher::read_whole_file(path(name).c_str(), &data, &size)) << name;
    EXPECT_EQ(data, nullptr) << name;
    EXPECT_FALSE(launcher::file_opens(path(name).c_str())) << name;
    launcher::copy_file(path(name).c_str(), path("copy").c_str());
    // A source that is no regular file must not leave an empty target behind.
    EXPECT_FALSE(fs::exists(path("copy"))) << name;
  }
  // A long first line is read up to 1023 bytes; the rest of the file is not
  // needed, however long it is.
  write_text(path("long.cfg"), std::string(1500, 'p') + "\r\nsecond\n");
  char line[1024];
  ASSERT_TRUE(launcher::read_first_line(path("long.cfg").c_str(), line));
  EXPECT_EQ(std::string(line), std::string(1023, 'p'));
  write_text(path("crlf.cfg"), "/game.xbe\r\n");
  ASSERT_TRUE(launcher::read_first_line(path("crlf.cfg").c_str(), line));
  // Both the carriage return and the newline are stripped.
  EXPECT_STREQ(line, "/game.xbe");
  // A whole-file read past the limit is refused; one at the limit is taken.
  fs::resize_file((write_text(path("big"), ""), path("big")), launcher::kSmallFileLimit + 1);
  uint8_t* data = nullptr;
  size_t size = 0;
  EXPECT_FALSE(launcher::read_whole_file(path("big").c_str(), &data, &size));
  fs::resize_file(path("big"), launcher::kSmallFileLimit);
  ASSERT_TRUE(launcher::read_whole_file(path("big").c_str(), &data, &size));
  EXPECT_EQ(size, launcher::kSmallFileLimit);
  // The caller owns the buffer and releases it with free.
  std::free(data);
  // Kept files: a FIFO named as the target is written through, not
  // replaced; a regular one is replaced whole, with no temporary file left.
  std::string through;
  // Opening a FIFO for reading waits for a writer, so the reader needs its own thread while this
  // one writes. The join must come before the text is compared, as both threads use it.
  std::thread reader([&] {
    std::ifstream in(path("pipe"), std::ios::binary);
    through.assign(std::istreambuf_iterator<char>(in), {});
  });
  launcher::write_one_line_file(dir_.c_str(), "pipe", "/game");
  reader.join();
  EXPECT_EQ(through, "/game\n");
  EXPECT_TRUE(fs::is_fifo(path("pipe")));
  launcher::copy_file(path("crlf.cfg").c_str(), path("copy").c_str());
  EXPECT_EQ(read_text(path("copy")), "/game.xbe\r\n");
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) files += e.path().filename().string()[0] != '.';
  EXPECT_EQ(files, 6u);  // pipe, folder, long.cfg, crlf.cfg, big, copy
}

TEST(LauncherResult, RendersTheCatalogChoices) {
  auto c = launcher::parse_launcher_catalog(head() + "package 70 - - -\nfeature 70 66 - - 1\nend\n");
  EXPECT_EQ(launcher::render_launcher_result(*c, 3, ""),
            "plov-launcher-result 1\nresult 3\nimage -\nvolume 100\nskip 0\nplayer auto -\nfeature 70 66 1\nend\n");
  // Disabled audio is written as volume 0, in place of the 100 above.
  c->settings.audio_enabled = 0;
  c->settings.input_source[0] = 1;
  EXPECT_NE(launcher::render_launcher_result(*c, 0, "").find("volume 0\nskip 0\nplayer keyboard -\n"),
            std::string::npos);
  // From here on source 0 means no player: the same value that gave "player auto" at first now
  // gives "player none".
  launcher::clear_player1_auto_source(*c);
  c->settings.input_source[0] = 0;
  EXPECT_NE(launcher::render_launcher_result(*c, 0, "").find("player none -\n"), std::string::npos);

  auto console = launcher::parse_launcher_catalog(head() + "setup 0 2f6b\nconsole 0 0 - - -\nend\n");
  // The kernel line must repeat the setup record's value, so a path changed in the settings
  // afterwards does not show in the result.
  std::strcpy(console->settings.bios_path, "/changed");
  EXPECT_NE(launcher::render_launcher_result(*console, 0, "").find("kernel 2f6b\nconsole 0 - - -\n"),
            std::string::npos);
}

}  // namespace
