// Per-title settings file: location and defaults file, line parsing,
// environment overrides and the typed record.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "runtime/core/settings/title_settings.h"
#include "tests/support/road_test_support.h"
#include "tests/support/temp_folder.h"

namespace {

// Checks how the settings module finds, creates, parses and saves its file, using real files in a
// temporary folder. The module loads once, at the first lookup, so a test prepares files and
// environment variables first and then asks for values; SetUp drops the previous load. Lookups
// give the caller's fallback for what was not found, and tests choose fallbacks that differ from
// the file's value to tell the two apart. The record functions take a path of their own and are
// checked by writing, reading back and looking at the folder.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A folder that cannot be opened gives an empty set. The tests compare the whole set, so a
// temporary file left behind shows up as an extra name.
std::set<std::string> folder_names(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// Uses lstat, so a symbolic link to a FIFO does not count as one.
bool is_fifo(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Runs `body` in a child process that is ended after five seconds; its exit
// status, or -1 when it did not end by itself (it waited in an open).
int in_child_within_five_seconds(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    // The alarm's default action kills the child. That is no normal exit, so the parent returns -1
    // instead of hanging with a blocked open.
    alarm(5);
    // Leaves without the exit handlers and stream flushing the child inherited from the test
    // process.
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TitleSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // Values set by the user or by an earlier test would win over the file, so they are removed
    // before the reset. HOME stays, and tests that reach the default location point it into the
    // temporary folder.
    for (const char* v : {"VORRAN_DISPLAY_CONFIG", "VORRAN_VRR", "VORRAN_RES_SCALE", "XDG_CONFIG_HOME"}) unsetenv(v);
    dir_ = folder_.path();
    settings_reset_for_tests();
  }
  // Has to run before the first lookup, since the variable is read by the load. The unnamed stream
  // closes at the end of its statement, so the file is complete by then.
  std::string config(const std::string& text) {
    std::string path = dir_ + "/given.conf";
    std::ofstream(path) << text;
    setenv("VORRAN_DISPLAY_CONFIG", path.c_str(), 1);
    return path;
  }
  plov_support::temp_folder folder_{"plov-settings"};
  std::string dir_;
};

TEST_F(TitleSettings, CreatesTheDefaultsFileUnderHome) {
  // An empty XDG_CONFIG_HOME counts as unset, which sends the search to .config under HOME.
  setenv("XDG_CONFIG_HOME", "", 1);
  setenv("HOME", dir_.c_str(), 1);
  ::testing::internal::CaptureStderr();
  // The fallback is 0, so the 1 can only come from the file this very lookup created.
  EXPECT_EQ(settings_get_bool("VORRAN_VRR", "vrr", 0), 1);  // from the written defaults
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string path = dir_ + "/.config/hollowpine/titles/default.conf";
  EXPECT_NE(log.find("[CONFIG] settings from " + path + " (title 00000000)"), std::string::npos) << log;
  const std::string text = slurp(path);
  // Searching backwards from position 0 can match at the start alone, so this tests that the text
  // begins with the line.
  EXPECT_EQ(text.rfind("# Settings for this title, written by the launcher and read when the\n", 0), 0u);
  for (const char* line :
       {"\nresolution_scale = 1\n", "\nhor_plus = 0\n", "\nhor_plus_register = 60\n", "\nwidescreen_2d = auto\n",
        "\nframe_cap = adaptive\n", "\nvrr = 1\n", "\nframe_interp = 1\n", "[VORRAN_GAME_DIR]\n# game_dir =\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  title_settings record;
  ASSERT_EQ(settings_load_record(path.c_str(), &record), 1);
  EXPECT_EQ(record.resolution_scale, 1);
  EXPECT_EQ(record.vrr, 1);
  EXPECT_STREQ(record.frame_cap, "adaptive");
}

TEST_F(TitleSettings, LinesValuesAndOverrides) {
  std::string text =
      "  vrr \t=  off  \nfullscreen=\n# frame_cap = 30\n; anisotropy = 4\nno equals sign\n"
      "hor_plus_register = 60x\nresolution_scale = 2\nresolution_scale = 3\n";
  for (int i = 0; i < 70; ++i) text += "extra" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  config(text);
  // Blanks and tabs around key and value are dropped, and "off" reads as false against a fallback
  // of 1.
  EXPECT_EQ(settings_get_bool(nullptr, "vrr", 1), 0);
  EXPECT_EQ(settings_get_bool(nullptr, "fullscreen", 1), 1);  // empty value: the default
  EXPECT_EQ(settings_get_string(nullptr, "fullscreen"), nullptr);
  EXPECT_EQ(settings_get_string(nullptr, "frame_cap"), nullptr);
  EXPECT_EQ(settings_get_string(nullptr, "anisotropy"), nullptr);
  // A number must fill the whole value: "60x" gives the fallback 7, while the string lookup still
  // returns the text.
  EXPECT_EQ(settings_get_int(nullptr, "hor_plus_register", 7), 7);
  EXPECT_STREQ(settings_get_string(nullptr, "hor_plus_register"), "60x");
  EXPECT_EQ(settings_get_int(nullptr, "resolution_scale", 1), 3);  // the last occurrence wins
  // 64 distinct keys: the four above and extra0 .. extra59; the rest are dropped.
  EXPECT_STREQ(settings_get_string(nullptr, "extra59"), "59");
  EXPECT_EQ(settings_get_string(nullptr, "extra60"), nullptr);
  // Variables decide; an empty one only for booleans (as true).
  setenv("VORRAN_VRR", "", 1);
  EXPECT_EQ(settings_get_bool("VORRAN_VRR", "vrr", 0), 1);
  setenv("VORRAN_VRR", "FALSE", 1);
  // The word is matched without regard to case, and the variable beats both the file and the
  // fallback.
  EXPECT_EQ(settings_get_bool("VORRAN_VRR", "vrr", 1), 0);
  setenv("VORRAN_RES_SCALE", "", 1);
  // For a number an empty variable is ignored, so the 3 from the file stands.
  EXPECT_EQ(settings_get_int("VORRAN_RES_SCALE", "resolution_scale", 1), 3);
  setenv("VORRAN_RES_SCALE", "5", 1);
  EXPECT_EQ(settings_get_int("VORRAN_RES_SCALE", "resolution_scale", 1), 5);
  EXPECT_DOUBLE_EQ(settings_get_double(nullptr, "extra3", 0.5), 3.0);
}

TEST_F(TitleSettings, UnreadableGivenFileMeansDefaultsAndNoFileWritten) {
  const std::string missing = dir_ + "/missing.conf";
  setenv("VORRAN_DISPLAY_CONFIG", missing.c_str(), 1);
  // Had the load fallen back to the usual place, its defaults file would appear in this folder,
  // where the last check looks for it.
  setenv("HOME", dir_.c_str(), 1);
  ::testing::internal::CaptureStderr();
  // 4 is the caller's fallback and not the 1 a defaults file would hold, so no file was used.
  EXPECT_EQ(settings_get_int(nullptr, "resolution_scale", 4), 4);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[CONFIG] VORRAN_DISPLAY_CONFIG=" + missing +
                     " cannot be read; using the defaults\n"
                     "[CONFIG] no settings file (title 00000000); using the defaults\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(settings_loaded_path(), nullptr);
  EXPECT_TRUE(slurp(dir_ + "/.config/hollowpine/titles/default.conf").empty());
}

TEST_F(TitleSettings, RecordBoundsAndRoundTrip) {
  struct row {
    const char* line;
    // A member pointer lets one loop check a different field of the record in each row.
    int title_settings::* field;
    int expected;
  };
  const row rows[] = {
      {"resolution_scale = 0", &title_settings::resolution_scale, 1},
      {"resolution_scale = 9", &title_settings::resolution_scale, 8},
      {"anisotropy = 17", &title_settings::anisotropy, 16},
      {"hor_plus_register = -1", &title_settings::hor_plus_register, 0},
      {"hor_plus_register = 192", &title_settings::hor_plus_register, 191},
      {"frame_interp = 5", &title_settings::frame_interp, 4},
      {"frame_interp = -2", &title_settings::frame_interp, 1},
      {"widescreen = no", &title_settings::widescreen, 0},
      {"widescreen = yes", &title_settings::widescreen, 1},
  };
  const std::string path = dir_ + "/record.conf";
  for (const row& r : rows) {
    // Opening the stream truncates the file, so a row is read without the lines of the row before.
    std::ofstream(path) << r.line << "\n";
    title_settings record;
    ASSERT_EQ(settings_load_record(path.c_str(), &record), 1);
    // Out-of-range numbers move to the nearest limit instead of being rejected: 9 becomes 8 for
    // the scale, and -2 becomes 1 for frame_interp.
    EXPECT_EQ(record.*(r.field), r.expected) << r.line;
  }
  // A written record reads back the same.
  title_settings out;
  // Fills every field first, so the write below does not depend on members this test leaves alone.
  settings_defaults(&out);
  out.resolution_scale = 4;
  out.hor_plus = 0.75;
  std::snprintf(out.frame_cap, sizeof out.frame_cap, "30");
  std::snprintf(out.game_dir, sizeof out.game_dir, "/games/here");
  // Neither sub nor sub/dir exists yet, so the write must create the folders on the way.
  const std::string written = dir_ + "/sub/dir/written.conf";
  ASSERT_EQ(settings_write_file(written.c_str(), &out), 1);
  title_settings back;
  ASSERT_EQ(settings_load_record(written.c_str(), &back), 1);
  EXPECT_EQ(back.resolution_scale, 4);
  EXPECT_DOUBLE_EQ(back.hor_plus, 0.75);
  EXPECT_STREQ(back.frame_cap, "30");
  EXPECT_STREQ(back.game_dir, "/games/here");
  EXPECT_EQ(settings_load_record(nullptr, &back), 0);
  EXPECT_EQ(settings_load_record((dir_ + "/none.conf").c_str(), &back), 0);
}

}  // namespace

namespace {

// A save replaces the file through a temporary name in its folder: the file
// is whole afterwards, keeps its mode, and no temporary name is left.
TEST_F(TitleSettings, SaveReplacesTheFileWhole) {
  const std::string folder = dir_ + "/titles", path = folder + "/default.conf";
  title_settings out;
  settings_defaults(&out);
  out.anisotropy = 8;
  std::snprintf(out.game_dir, sizeof out.game_dir, "/games/there");
  ASSERT_EQ(settings_write_file(path.c_str(), &out), 1);
  // A mode set by hand shows whether the second save carries it over to the file that takes the
  // place of this one.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  // The extra line must vanish with the second save. An update in place or an append could leave
  // it behind.
  std::ofstream(path, std::ios::app) << "stale = 1\n";
  out.anisotropy = 2;
  ASSERT_EQ(settings_write_file(path.c_str(), &out), 1);
  const std::string text = slurp(path);
  EXPECT_EQ(text.rfind("# Settings for this title", 0), 0u);
  const std::string tail = "game_dir = /games/there\n";
  // Compares the end of the text, so the file is known to be complete down to its last setting.
  EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0) << text;
  EXPECT_EQ(text.find("stale"), std::string::npos);
  title_settings back;
  ASSERT_EQ(settings_load_record(path.c_str(), &back), 1);
  EXPECT_EQ(back.anisotropy, 2);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(folder_names(folder), std::set<std::string>{"default.conf"});
}

// A link planted at the settings file's name is refused, never followed out
// of the folder: neither the file it names nor a missing one it points to is
// written, and the link stays. The load, finding no file, writes nothing
// through it either.
TEST_F(TitleSettings, PlantedLinksAreNeverWrittenThrough) {
  const std::string folder = dir_ + "/.config/hollowpine/titles", path = folder + "/default.conf";
  const std::string outside = dir_ + "/outside.conf", missing = dir_ + "/elsewhere/made.conf";
  ASSERT_EQ(std::system(("mkdir -p '" + folder + "' '" + dir_ + "/elsewhere'").c_str()), 0);
  std::ofstream(outside) << "resolution_scale = 5\n";
  ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
  // A null record stands for the defaults. The result is 0 because the name is a link, although
  // its target exists and could be written.
  EXPECT_EQ(settings_write_file(path.c_str(), nullptr), 0);
  EXPECT_EQ(slurp(outside), "resolution_scale = 5\n");

  ASSERT_EQ(unlink(path.c_str()), 0);
  // Now the link points to a missing file in an existing folder, so an open that followed it could
  // create that file.
  ASSERT_EQ(symlink(missing.c_str(), path.c_str()), 0);
  EXPECT_EQ(settings_write_file(path.c_str(), nullptr), 0);
  setenv("XDG_CONFIG_HOME", "", 1);
  setenv("HOME", dir_.c_str(), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(settings_get_int(nullptr, "resolution_scale", 7), 7);
  ::testing::internal::GetCapturedStderr();
  // access follows links and would find a file made through the planted name, whereas the lstat
  // below looks at the link itself.
  EXPECT_NE(access(missing.c_str(), F_OK), 0) << "written through the link";
  struct stat st;
  EXPECT_TRUE(lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
  EXPECT_EQ(folder_names(folder), std::set<std::string>{"default.conf"});
}

// A FIFO at a settings name is no settings file: reading it does not wait
// (the load falls back to the defaults and writes nothing), and a save is
// written through it to its reader, never replacing it, or refused at once
// when it has no reader.
TEST_F(TitleSettings, FifosAreReadNeverAndWrittenThrough) {
  const std::string folder = dir_ + "/.config/hollowpine/titles", path = folder + "/default.conf";
  ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const std::string given = dir_ + "/given.fifo";
  ASSERT_EQ(mkfifo(given.c_str(), 0600), 0);
  setenv("XDG_CONFIG_HOME", "", 1);
  setenv("HOME", dir_.c_str(), 1);
  // The found file, a given file, the record: each read as unreadable.
  EXPECT_EQ(in_child_within_five_seconds([] { return settings_get_int(nullptr, "resolution_scale", 7) == 7 ? 0 : 1; }),
            0);
  // The variable is set in the child, so the parent keeps its environment. The parent has loaded
  // nothing so far, and each child therefore performs a load of its own.
  EXPECT_EQ(in_child_within_five_seconds([&] {
              setenv("VORRAN_DISPLAY_CONFIG", given.c_str(), 1);
              return settings_get_int(nullptr, "resolution_scale", 7) == 7 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(in_child_within_five_seconds([&] {
              title_settings record;
              return settings_load_record(path.c_str(), &record) == 0 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(in_child_within_five_seconds([&] { return settings_write_file(path.c_str(), nullptr) == 0 ? 0 : 1; }), 0)
      << "a FIFO without a reader is not waited for";
  // Without O_NONBLOCK this open would wait for a writer, and the writer is this same thread, one
  // step later.
  const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // Nothing is read until this call returns, so the settings text has to fit into the pipe's
  // buffer.
  ASSERT_EQ(settings_write_file(path.c_str(), nullptr), 1);
  std::string text;
  char buffer[4096];
  // The loop ends when read returns 0, the end of the data after the writer closed, or a negative
  // value on an error.
  for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  close(reader);
  EXPECT_EQ(text.rfind("# Settings for this title", 0), 0u);
  // The defaults have no game folder, so the last line is the commented-out key.
  const std::string tail = "# game_dir =\n";
  EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0) << text;
  // A save by renaming would have put a regular file here and left the reader without data.
  EXPECT_TRUE(is_fifo(path));
  EXPECT_EQ(folder_names(folder), std::set<std::string>{"default.conf"});
}

}  // namespace
