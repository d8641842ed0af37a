// Files from outside against every launcher writer and the picture and font
// readers: a link to a file outside, a FIFO without a reader, a folder, a
// link to /dev/zero and a 1 GiB sparse file stand at the name. Each writer
// refuses the links and the folder with a line naming them, never following
// or replacing them, and waits for a FIFO's reader a bounded time. The
// readers refuse all of them at once.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "atomic_file.h"
#include "catalog.h"
#include "emoji.h"
#include "file_utils.h"
#include "font_check.h"
#include "images.h"
#include "input_config.h"
#include "launcher_test_support.h"
#include "media_tools.h"
#include "netplay.h"
#include "result_file.h"
#include "saves_page.h"

namespace {

using namespace launcher_test;
using Clock = std::chrono::steady_clock;

enum class Node { kLinkOutside, kFifo, kFolder, kLinkToDevice, kSparse };
const char* node_name(Node n) {
  switch (n) {
    case Node::kLinkOutside:
      return "link to a file outside";
    case Node::kFifo:
      return "FIFO without a reader";
    case Node::kFolder:
      return "folder";
    case Node::kLinkToDevice:
      return "link to /dev/zero";
    case Node::kSparse:
      return "1 GiB sparse file";
  }
  return "";
}
constexpr Node kNodes[] = {Node::kLinkOutside, Node::kFifo, Node::kFolder, Node::kLinkToDevice, Node::kSparse};

// Whether one line of `said` is a refusal that names `path`: the writer's own
// (a binding file refused as it is read) or the kept file's.
bool refusal_named(const std::string& said, const std::string& path) {
  size_t at = 0;
  while (at < said.size()) {
    size_t end = said.find('\n', at);
    if (end == std::string::npos) end = said.size();
    const std::string line = said.substr(at, end - at);
    if (line.find("refused") != std::string::npos && line.find(path) != std::string::npos) return true;
    at = end + 1;
  }
  return false;
}

mode_t kind(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

class OutsideFiles : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    outside_ = dir_ / "outside";
    fs::create_directories(outside_);
    write_text(outside_ / "secret.txt", kSecret);
    fs::create_directories(dir_ / "w");
  }
  void TearDown() override {
    launcher::set_fifo_reader_wait(std::chrono::milliseconds(launcher::kFifoReaderWaitMs));
    ScratchTest::TearDown();
  }
  // Puts `node` at `at`, whose folder exists.
  void place(Node node, const fs::path& at) {
    switch (node) {
      case Node::kLinkOutside:
        fs::create_symlink(outside_ / "secret.txt", at);
        break;
      case Node::kFifo:
        ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
        break;
      case Node::kFolder:
        fs::create_directory(at);
        break;
      case Node::kLinkToDevice:
        fs::create_symlink("/dev/zero", at);
        break;
      case Node::kSparse:
        write_text(at, "");
        ASSERT_EQ(::truncate(at.c_str(), 1ll << 30), 0);
        break;
    }
  }
  // The outside folder holds its one file as it was.
  void expect_outside_untouched(const std::string& what) {
    EXPECT_EQ(read_text(outside_ / "secret.txt"), kSecret) << what;
    EXPECT_EQ(std::distance(fs::directory_iterator(outside_), fs::directory_iterator()), 1) << what;
  }
  static constexpr const char* kSecret = "root:x:0:0:root:/root:/bin/sh\n";
  fs::path outside_;
};

struct Writer {
  const char* name;
  std::string file;  // the kept file, under the writer's folder
  std::function<void(const fs::path& folder, const std::string& path)> write;
};

std::vector<Writer> writers() {
  using namespace launcher;
  const char* guid = "030000005e0400008e02000010010000";
  return {
      {"controller keybinds", "keybinds.ini",
       [](const fs::path&, const std::string& p) {
         controller_keybinds_forget();
         controller_keybinds_load(p.c_str());
         controller_keybinds_set_key(0, 0, 30);
         controller_keybinds_save();
       }},
      {"ZOV keybinds", "keybinds.ini",
       [](const fs::path&, const std::string& p) {
         zov_keybinds_forget();
         zov_keybinds_set(p.c_str(), 0, 0, 30);
         zov_keybinds_save(p.c_str());
       }},
      {"ZOV pads", "zov.ini",
       [guid](const fs::path&, const std::string& p) {
         pad_store_release_all();
         zov_pad_save_pad(p.c_str(), guid, "Pad", 1, 10);
       }},
      {"N64 input.cfg", "input.cfg",
       [](const fs::path&, const std::string& p) {
         n64_input_forget();
         n64_input_set(p.c_str(), 1, 3, 1, 2, 7);
       }},
      {"NES keybinds", "keybinds.ini",
       [](const fs::path&, const std::string& p) {
         nes_keybinds_forget();
         nes_keybinds_set(p.c_str(), 3, 6, 44);
       }},
      {"Genesis settings", "settings.ini",
       [](const fs::path&, const std::string& p) {
         genesis_settings_forget();
         genesis_set_key_binding(p.c_str(), 1, 7, 44);
       }},
      {"Game Boy preferences", "runtime_prefs.ini",
       [](const fs::path&, const std::string& p) {
         gb_prefs_forget();
         gb_prefs_set_key(p.c_str(), 5, 0, 29);
       }},
      {"config.ini", "config.ini",
       [](const fs::path&, const std::string& p) { ini_write_value(p.c_str(), "hotkeys", "k", "v"); }},
      {"SNES pads", "snes.ini",
       [guid](const fs::path&, const std::string& p) {
         pad_store_release_all();
         snes_pad_save_pad(p.c_str(), guid, "Pad", 1, 10);
       }},
      {"N64 pads", "input.ini",
       [guid](const fs::path&, const std::string& p) {
         pad_store_release_all();
         n64_pad_save_pad(p.c_str(), guid, "Pad", 1, 10);
       }},
      {"launcher result", "result.txt",
       [](const fs::path&, const std::string& p) {
         auto catalog = parse_launcher_catalog("plov-launcher 1\ntitle 4b -\nidentity " + std::string(64, 'a') +
                                               "\nvolume 42\nend\n");
         try {
           write_launcher_result(*catalog, p, 0, "game.xbe");
         } catch (const std::runtime_error&) {
         }
       }},
      {"moderation list", "moderation.ini",
       [](const fs::path& folder, const std::string&) {
         load_moderation_list(folder.c_str());
         set_moderation_state("k", "K", 2);
       }},
      {"network settings", "saves/netplay/network settings",
       [](const fs::path& folder, const std::string&) { save_network_settings(folder.c_str()); }},
      {"save backup", "game.sav.bak",
       [](const fs::path& folder, const std::string&) {
         // Refused, the backup stops the clear: the save stays (checked below).
         write_text(folder / "game.sav", "the save");
         clear_save_file((folder / "game.sav").c_str());
       }},
      {"blank memory card", "card.mcd",
       [](const fs::path&, const std::string& p) { write_blank_memory_card(p.c_str()); }},
      {"one-line file", "line.txt",
       [](const fs::path& folder, const std::string&) { write_one_line_file(folder.c_str(), "line.txt", "text"); }},
      {"copied file", "copy.bin",
       [](const fs::path& folder, const std::string& p) {
         write_text(folder / "source.bin", "bytes");
         copy_file((folder / "source.bin").c_str(), p.c_str());
       }},
  };
}

TEST_F(OutsideFiles, EveryWriterRefusesLinksAndFoldersAndWaitsBoundedForAFifo) {
  launcher::set_fifo_reader_wait(std::chrono::milliseconds(100));
  for (const Writer& w : writers()) {
    for (Node node : kNodes) {
      const std::string what = std::string(w.name) + ", " + node_name(node);
      const fs::path folder = dir_ / "w";
      fs::remove_all(folder);
      fs::create_directories(folder);
      const fs::path at = folder / w.file;
      fs::create_directories(at.parent_path());
      place(node, at);
      ::testing::internal::CaptureStderr();
      const auto start = Clock::now();
      w.write(folder, at.string());
      const auto took = Clock::now() - start;
      const std::string said = ::testing::internal::GetCapturedStderr();
      EXPECT_LT(took, std::chrono::seconds(1)) << what;
      expect_outside_untouched(what);
      switch (node) {
        case Node::kLinkOutside:
          EXPECT_NE(said.find("[LAUNCHER FILE] refused=symbolic-link path=" + at.string() + "\n"), std::string::npos)
              << what << ": " << said;
          EXPECT_EQ(kind(at), S_IFLNK) << what;
          if (kind(at) == S_IFLNK) EXPECT_EQ(fs::read_symlink(at), outside_ / "secret.txt") << what;
          break;
        case Node::kFifo:
          EXPECT_TRUE(refusal_named(said, at.string())) << what << ": " << said;
          EXPECT_EQ(kind(at), S_IFIFO) << what;
          break;
        case Node::kFolder:
          EXPECT_TRUE(refusal_named(said, at.string())) << what << ": " << said;
          EXPECT_EQ(kind(at), S_IFDIR) << what;
          EXPECT_TRUE(fs::is_empty(at)) << what;
          break;
        case Node::kLinkToDevice:
          // A link is written through only to a pipe or a terminal: one to
          // another device is refused with a line naming it, and stays.
          EXPECT_TRUE(refusal_named(said, at.string())) << what << ": " << said;
          EXPECT_EQ(kind(at), S_IFLNK) << what;
          if (kind(at) == S_IFLNK) EXPECT_EQ(fs::read_symlink(at), "/dev/zero") << what;
          break;
        case Node::kSparse:
          EXPECT_EQ(kind(at), S_IFREG) << what;
          break;
      }
      if (std::string(w.name) == "save backup" && node != Node::kSparse)
        EXPECT_EQ(read_text(folder / "game.sav"), "the save") << what;
      // No temporary file is left behind.
      for (const auto& e : fs::recursive_directory_iterator(folder))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << what << ": " << e.path();
    }
  }
}

// The production wait: a reader that comes within it gets the text, and
// without one the write fails after it, not before and not much after.
TEST_F(OutsideFiles, AFifoWaitsItsFewSecondsForAReaderAndThenFails) {
  const fs::path fifo = dir_ / "w" / "keybinds.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    received = read_text(fifo);
  });
  EXPECT_EQ(launcher::write_kept_file(fifo.string(), "late reader\n"), launcher::AtomicWriteStatus::kOk);
  reader.join();
  EXPECT_EQ(received, "late reader\n");

  ::testing::internal::CaptureStderr();
  const auto start = Clock::now();
  EXPECT_EQ(launcher::write_kept_file(fifo.string(), "nobody\n"), launcher::AtomicWriteStatus::kCannotCreate);
  const auto took = Clock::now() - start;
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[LAUNCHER FILE] refused=fifo-without-reader path=" + fifo.string() + "\n");
  EXPECT_GE(took, std::chrono::milliseconds(launcher::kFifoReaderWaitMs));
  EXPECT_LT(took, std::chrono::milliseconds(launcher::kFifoReaderWaitMs + 1000));
  EXPECT_EQ(kind(fifo), S_IFIFO);
}

// A link that ends at the host's pipe (as /dev/stdout does) is written
// through; one that ends at a regular file or at nothing is refused.
TEST_F(OutsideFiles, OnlyALinkToAPipeOrATerminalIsWrittenThrough) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const fs::path to_pipe = dir_ / "w" / "to-pipe";
  fs::create_symlink("/proc/self/fd/" + std::to_string(pipe_ends[1]), to_pipe);
  EXPECT_EQ(launcher::write_kept_file(to_pipe.string(), "through\n"), launcher::AtomicWriteStatus::kOk);
  ::close(pipe_ends[1]);
  char got[16] = {};
  EXPECT_EQ(::read(pipe_ends[0], got, sizeof got), 8);
  EXPECT_STREQ(got, "through\n");
  ::close(pipe_ends[0]);
  const fs::path dangling = dir_ / "w" / "dangling";
  fs::create_symlink(outside_ / "not-made-yet", dangling);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(launcher::write_kept_file(dangling.string(), "x"), launcher::AtomicWriteStatus::kCannotCreate);
  ::testing::internal::GetCapturedStderr();
  expect_outside_untouched("dangling link");
}

// The readers of pictures and fonts take regular files only, bounded before
// they are read; each refusal is one line naming the file.
TEST_F(OutsideFiles, PictureAndFontReadersRefuseEverySpecialFileAtOnce) {
  for (Node node : kNodes) {
    const std::string what = node_name(node);
    const std::string number = std::to_string(int(node));
    // A font path is read once per process, so each case has its own.
    const fs::path picture = dir_ / "w" / "boxart.png", font = dir_ / "w" / ("font-" + number + ".ttf");
    fs::remove_all(dir_ / "w");
    fs::create_directories(dir_ / "w");
    place(node, picture);
    place(node, font);
    const auto start = Clock::now();
    ::testing::internal::CaptureStderr();
    int w = -1, h = -1;
    EXPECT_EQ(launcher::image_load_rgba_checked(picture.c_str(), &w, &h), nullptr) << what;
    EXPECT_EQ(w, 0) << what;
    EXPECT_EQ(launcher::font_for_atlas(font.c_str()), nullptr) << what;
    EXPECT_EQ(launcher::font_for_atlas(font.c_str()), nullptr) << what;  // named once only
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << what;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << what << ": " << said;
    EXPECT_NE(said.find("[launcher] picture not drawn: " + picture.string() + " ("), std::string::npos)
        << what << ": " << said;
    EXPECT_NE(said.find("[launcher] font not used: " + font.string() + " ("), std::string::npos)
        << what << ": " << said;
    expect_outside_untouched(what);
  }
}

// The colour emoji font the host may name is read by us, bounded and without
// blocking: a FIFO named there is passed over at once for the system font.
TEST_F(OutsideFiles, AFifoNamedAsTheEmojiFontHoldsNothingUp) {
  const fs::path fifo = dir_ / "w" / "emoji.ttf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::setenv("VORRAN_UI_EMOJI_FONT", fifo.c_str(), 1);
  const auto start = Clock::now();
  launcher::emoji_backend_available();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  ::unsetenv("VORRAN_UI_EMOJI_FONT");
}

}  // namespace
