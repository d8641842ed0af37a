// The window's parts on their own: picture probes, desktop pickers (fakes on
// PATH), emoji sequences and their
// substitute code points, the controller names file, the first window size
// and the model's kernel-dump, player and view operations.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <thread>

#include "controller_names.h"
#include "emoji.h"
#include "file_browser.h"
#include "images.h"
#include "launcher_window.h"
#include "model_fixture.h"
#include "pickers.h"
#include "platform_window.h"
#include "screens.h"
#include "screens_support.h"
#include "window_support.h"
#include "../support/temp_folder.h"

namespace {

using namespace launcher_test;
using namespace launcher;

// ---- pictures ----

class Pictures : public ScratchTest {};

// The refused files fail for different reasons: too large, a foreign format, truncated data,
// empty, not a regular file, or missing. Each must give a null pointer and a size of 0 x 0, while
// the three good files are decoded to their real size.
TEST_F(Pictures, ProbeRefusesOversizedMalformedAndForeignFilesBeforeDecoding) {
  // Fixtures made by ImageMagick; the 25-megapixel JPEG and the 9000-wide PNG
  // are refused by their headers.
  ASSERT_EQ(run_command("convert -size 9000x10 xc:red wide.png && convert -size 5000x5000 xc:blue -quality 10 big.jpg"
                        " && convert -size 4x3 xc:lime small.gif && convert -size 4x3 xc:'#102030' ok.png"
                        " && convert -size 5x2 xc:'#405060' ok.jpg && convert -size 3x2 xc:'#708090' ok.tga",
                        dir_)
                .status,
            0);
  // A PNG whose header claims 100 x 100 and whose data is cut off, and one
  // that claims 20000 x 20000 in 40 bytes.
  const std::string ok = read_text(path("ok.png"));
  // A PNG starts with an 8-byte signature and a 25-byte header chunk, 33 bytes in all; the 40 kept
  // here end 7 bytes into the next chunk.
  write_text(path("cut.png"), ok.substr(0, 40));
  std::string huge = ok.substr(0, 33);
  // Bytes 16 to 19 hold the width and 20 to 23 the height, high byte first. 00 00 4E 20 is 20000.
  huge[16] = huge[20] = 0, huge[17] = huge[21] = 0, huge[18] = huge[22] = 0x4E, huge[19] = huge[23] = 0x20;
  write_text(path("huge.png"), huge + std::string(7, '\0'));
  write_text(path("empty.png"), "");
  // Opening a FIFO for reading normally waits for a writer, and none comes here, so a loader that
  // opened it that way would hang the test.
  ASSERT_EQ(mkfifo(path("fifo.png").c_str(), 0600), 0);
  struct Case {
    const char* file;
    int w, h;  // 0: refused
  } cases[] = {{"wide.png", 0, 0}, {"big.jpg", 0, 0},   {"small.gif", 0, 0}, {"cut.png", 0, 0},
               {"huge.png", 0, 0}, {"empty.png", 0, 0}, {"fifo.png", 0, 0},  {"missing.png", 0, 0},
               {"ok.png", 4, 3},   {"ok.jpg", 5, 2},    {"ok.tga", 3, 2}};
  for (const Case& c : cases) {
    // Started at -1, so that the 0 expected for a refused file must have been written by the call.
    int w = -1, h = -1;
    uint8_t* px = image_load_rgba_checked(path(c.file).c_str(), &w, &h);
    EXPECT_EQ(px != nullptr, c.w != 0) << c.file;
    EXPECT_EQ(w, c.w) << c.file;
    EXPECT_EQ(h, c.h) << c.file;
    // Only the PNG's colour is compared, since JPEG may change it slightly; the bytes come in the
    // order red, green, blue.
    if (px && std::string(c.file) == "ok.png") EXPECT_EQ(px[0] << 16 | px[1] << 8 | px[2], 0x102030);
    texture_free_rgba(px);
  }
}

// TGA has no signature at its start, so the header fields must agree with each other. Types 1 and
// 9 need a colour map with a valid entry size; 2, 3 and 10 go without one. Type 1 without a map,
// map type 2, 12 bits per pixel, 7-bit map entries and type 4 are each refused.
TEST_F(Pictures, TgaHeadersFollowTheirTypeRules) {
  struct Case {
    int map_type, type, map_bits, bpp;
    bool accepted;
  } cases[] = {{0, 2, 0, 24, true}, {0, 3, 0, 8, true},   {0, 10, 0, 32, true}, {1, 1, 24, 8, true},
               {1, 9, 15, 8, true}, {0, 1, 24, 8, false}, {2, 2, 0, 24, false}, {0, 2, 0, 12, false},
               {1, 1, 7, 8, false}, {0, 4, 0, 24, false}};
  for (const Case& c : cases) {
    uint8_t h[18] = {};
    h[1] = uint8_t(c.map_type), h[2] = uint8_t(c.type), h[7] = uint8_t(c.map_bits), h[16] = uint8_t(c.bpp);
    // The low bytes of width and height, 7 x 5; the size is the same in all cases, so only the
    // type fields decide the result.
    h[12] = 7, h[14] = 5;
    int w, hh;
    EXPECT_EQ(image_probe(h, sizeof h, &w, &hh) == ImageFormat::kTga, c.accepted)
        << c.map_type << " " << c.type << " " << c.map_bits << " " << c.bpp;
  }
}

TEST(ColourKey, KeysOnlyPixelsWithinTheToleranceOfTheFirst) {
  // Four pixels that differ only in red: 10, 10, 11 and 40. Tolerance -1 keys nothing, 0 clears
  // the first two, and 1 clears the 11 as well.
  const uint8_t base[] = {10, 20, 30, 255, 10, 20, 30, 255, 11, 20, 30, 255, 40, 20, 30, 255};
  for (const auto& [tolerance, alphas] :
       {std::pair{-1, "\xff\xff\xff\xff"}, {0, "\x00\x00\xff\xff"}, {1, "\x00\x00\x00\xff"}}) {
    // The key is applied in place, so each tolerance starts from a fresh copy.
    uint8_t px[16];
    std::memcpy(px, base, 16);
    image_colour_key(px, 4, 1, tolerance);
    // The expected alphas contain zero bytes, so they are read by index; as C strings they would
    // end early.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(px[i * 4 + 3], uint8_t(alphas[i])) << tolerance << " " << i;
  }
}

// ---- desktop pickers ----

class Pickers : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    old_path_ = std::getenv("PATH");
    fs::create_directories(path("bin"));
    setenv("PATH", path("bin").c_str(), 1);  // the fakes only, never the real dialogs
    // These variables decide which picker is tried first. Without clearing them the order would
    // depend on the desktop the tests run on.
    unsetenv("XDG_SESSION_DESKTOP");
    unsetenv("XDG_CURRENT_DESKTOP");
    // The hook is a lambda without captures, which is why warnings_ is static; it is set to 0 for
    // each test because it outlives the fixture.
    picker_set_warning_hook([](const char*, const char*) { ++warnings_; });
    warnings_ = 0;
  }
  void TearDown() override {
    // PATH belongs to the whole process, and tests that run programs such as convert need the real
    // one back.
    setenv("PATH", old_path_.c_str(), 1);
    picker_set_warning_hook(nullptr);
    ScratchTest::TearDown();
  }
  // A fake picker program: its arguments go to <name>.args, one a line.
  void fake(const std::string& name, const std::string& body) {
    const fs::path p = path("bin") / name;
    // PATH holds only the fakes, so the script gets by with what the shell has built in; a body
    // that needs another program must give its full path.
    write_text(p, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + shell_quote(path(name).string()) +
                      ".args\n" + body + "\n");
    // Without the execute bit the fake would not count as a program that can be started.
    chmod(p.c_str(), 0755);
  }
  int open_pick(const char* const* patterns, int count, std::string* out, std::string* err = nullptr) {
    // 64 bytes leave 63 for the path, which is the limit named in the expected message.
    char buffer[64];
    testing::internal::CaptureStderr();
    // The title is shell syntax on purpose: if a shell ever read the command line, it would create
    // a file called "pwned".
    const int r = picker_pick_open("Pick $(touch pwned) 'x'", patterns, count, nullptr, buffer, sizeof buffer);
    const std::string e = testing::internal::GetCapturedStderr();
    if (err) *err = e;
    *out = buffer;
    return r;
  }
  std::string old_path_;
  static inline int warnings_ = 0;
};

TEST_F(Pickers, ExitsAndOutputsGiveTheResultTable) {
  // 1 + 100 + 4 = 105 characters, well over the 63 that fit.
  const std::string long_path = "/" + std::string(100, 'p') + ".xbe";
  struct Case {
    std::string body;
    int result;
    std::string path;
    const char* message;
  } cases[] = {
      {"echo /games/a.xbe; echo /second.xbe; exit 0", 1, "/games/a.xbe", nullptr},
      {"echo /games/a.xbe; exit 1", 0, "", nullptr},
      {"echo oops >&2; exit 3", -1, "",
       "[launcher] file picker: zenity exited 3; falling back to the built-in "
       "browser \xE2\x80\x94 oops\n"},
      {"kill -9 $$", -1, "",
       "[launcher] file picker: zenity was killed by signal 9; falling back to the built-in "
       "browser\n"},
      {"exit 0", -1, "",
       "[launcher] file picker: zenity exited 0 without printing a path; falling back to the "
       "built-in browser\n"},
      {"echo " + long_path, -1, "",
       "[launcher] file picker: zenity printed a path longer than 63 bytes; falling back to the built-in browser\n"},
  };
  // Exit 0 with a path gives 1 and the first line only. Exit 1 is a cancel, 0, even when a path
  // was printed. Everything else gives -1, an empty path and one message on stderr, which takes in
  // what the picker itself wrote there.
  for (const Case& c : cases) {
    fake("zenity", c.body);
    std::string out, err;
    EXPECT_EQ(open_pick(nullptr, 0, &out, &err), c.result) << c.body;
    EXPECT_EQ(out, c.path) << c.body;
    if (c.message)
      EXPECT_EQ(err, c.message) << c.body;
    else
      EXPECT_EQ(err, "") << c.body;
  }
  // No shell runs the command line: the title reached the program verbatim.
  EXPECT_FALSE(fs::exists(path("pwned")));
  // The file holds the arguments of the last round, since each run of the fake overwrites it.
  EXPECT_EQ(read_text(path("zenity.args")),
            "--file-selection\n--title=Pick $(touch pwned) 'x'\n--file-filter=*\n"
            "--file-filter=All files | *\n");
}

// A path is taken whole or refused: at the buffer's size less the terminator
// it is picked, one byte more is refused with the picker's error (a cut path
// would name another file), and so is one cut while it was read.
TEST_F(Pickers, APathLongerThanTheBufferIsRefusedNeverCut) {
  // The longest path taken is the smaller of the buffer size less one and 4095. So 63 fits in 64
  // and 64 does not, and a path of 5000 is refused even with a buffer of 8192.
  struct Case {
    size_t buffer, length;
    bool picked;
  } cases[] = {
      {64, 62, true},    {64, 63, true},     {64, 64, false},    {512, 510, true},    {512, 511, true},
      {512, 512, false}, {4096, 4094, true}, {4096, 4095, true}, {4096, 4096, false}, {8192, 5000, false},
  };
  for (const Case& c : cases) {
    const std::string picked = "/" + std::string(c.length - 1, 'p');
    write_text(path("answer"), picked + "\n");
    // The full path is needed because PATH leads only to the fakes.
    fake("zenity", "/bin/cat " + shell_quote(path("answer").string()));
    // Filled with 'x' instead of zeros, so the terminator that ends the compared string has to
    // come from the picker.
    std::vector<char> buffer(c.buffer, 'x');
    testing::internal::CaptureStderr();
    const int r = picker_pick_open("Pick", nullptr, 0, nullptr, buffer.data(), buffer.size());
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string at = std::to_string(c.buffer) + "/" + std::to_string(c.length);
    EXPECT_EQ(r, c.picked ? 1 : -1) << at;
    if (c.picked) {
      EXPECT_EQ(std::string(buffer.data()), picked) << at;
      EXPECT_EQ(err, "") << at;
    } else {
      EXPECT_EQ(err, "[launcher] file picker: zenity printed a path longer than " +
                         std::to_string(std::min<size_t>(c.buffer - 1, 4095)) +
                         " bytes; falling back to the built-in browser\n")
          << at;
    }
  }
  // The completion of a console file's 4096-byte field: a path that does not
  // fit leaves the field and its pair as they were.
  for (const Case& c : cases) {
    // Only the three cases with a 4096-byte buffer match the field: lengths 4094 and 4095 fit and
    // 4096 does not.
    if (c.buffer != 4096) continue;
    std::vector<char> field(4096, 0), paired(8, 0);
    std::snprintf(field.data(), field.size(), "/old.bin");
    // A mark in the paired field: a path that is accepted must clear it, and one that is refused
    // must leave it.
    paired[0] = 'k';
    const std::string picked = "/" + std::string(c.length - 1, 'c');
    testing::internal::CaptureStderr();
    on_console_file_picked(field.data(), paired.data(), picked.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(field.data()), c.picked ? picked : "/old.bin") << c.length;
    EXPECT_EQ(paired[0], c.picked ? 0 : 'k') << c.length;
    EXPECT_EQ(err.empty(), c.picked) << c.length;
  }
}

// A picker that answers or is cancelled ends the search; only one that fails hands over to the
// next. The .args file of each fake shows whether it was started at all.
TEST_F(Pickers, OrderFollowsTheDesktopAndOnlyAFailureTriesTheNext) {
  fake("zenity", "echo /z.xbe");
  fake("kdialog", "exit 1");
  std::string out;
  EXPECT_EQ(open_pick(nullptr, 0, &out), 1);  // not KDE: zenity first
  EXPECT_EQ(out, "/z.xbe");
  EXPECT_FALSE(fs::exists(path("kdialog.args")));
  // The variable is a list separated by colons, and KDE is recognised although it is not the first
  // entry.
  setenv("XDG_CURRENT_DESKTOP", "ubuntu:KDE", 1);
  // Left over from the first call; it must go, or the check below could not tell that zenity was
  // not started again.
  fs::remove(path("zenity.args"));
  EXPECT_EQ(open_pick(nullptr, 0, &out), 0);  // KDE: kdialog's cancel ends it
  EXPECT_FALSE(fs::exists(path("zenity.args")));
  fake("kdialog", "exit 7");
  std::string err;
  EXPECT_EQ(open_pick(nullptr, 0, &out, &err), 1);  // kdialog failed: zenity answers
  EXPECT_EQ(out, "/z.xbe");
  // kdialog gets its own form of the arguments: the start folder "." and the pattern come before
  // the title.
  EXPECT_EQ(read_text(path("kdialog.args")), "--getopenfilename\n.\n*\n--title\nPick $(touch pwned) 'x'\n");
  unsetenv("XDG_CURRENT_DESKTOP");
  fs::remove(path("bin") / "zenity");
  EXPECT_EQ(open_pick(nullptr, 0, &out, &err), -1);  // only kdialog, failing
  fs::remove(path("bin") / "kdialog");
  EXPECT_FALSE(picker_native_available());
  // Having no picker installed is not a failure worth a message: the result is -1 as after a
  // failure, but stderr stays empty.
  EXPECT_EQ(open_pick(nullptr, 0, &out, &err), -1);  // none at all
  EXPECT_EQ(err, "");
}

TEST_F(Pickers, AMissingOrFailingPickerFallsBackToTheBuiltInBrowser) {
  // The empty body stands for no picker installed and must come first, while the bin folder still
  // holds no fake.
  for (const char* body : {"", "exit 4"}) {
    if (*body) fake("zenity", body);
    // The flag outlives a request, so it is cleared to show what this round sets. A missing picker
    // leaves it false; one that ran and failed sets it.
    g_picker_desktop_failed = false;
    FilePickerRequest r;
    r.title = "Pick";
    int calls = 0;
    r.callback = [&](const char*) { ++calls; };
    testing::internal::CaptureStderr();
    picker_submit(nullptr, r);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(g_file_browser.open) << body;
    EXPECT_EQ(g_picker_desktop_failed, *body != '\0');
    // The request is still waiting in the browser, so the callback must not have been called yet.
    EXPECT_EQ(calls, 0);
    file_browser_finish(nullptr);  // the browser answers once
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(g_file_browser.open);
  }
  fake("zenity", "exit 1");  // a desktop cancel answers without the browser
  FilePickerRequest r;
  int calls = 0;
  // Counts only null answers, so a total of 1 means that the cancel was passed on exactly once and
  // without a path.
  r.callback = [&](const char* p) { calls += p == nullptr; };
  picker_submit(nullptr, r);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(g_file_browser.open);
}

// Case is ignored and only the part after the last dot of the file name counts. So "/g.xbe/noext"
// has no extension, and a pattern with two dots such as "*.tar.gz" matches nothing, not even
// "/a.tar.gz".
TEST_F(Pickers, FilterCheckComparesTheLastExtension) {
  const char* xbe[] = {"*.xbe", "*.ISO"};
  const char* two_dots[] = {"*.tar.gz"};
  const char* any[] = {"*.*"};
  struct Case {
    const char* const* patterns;
    int count;
    const char* path;
    bool accepted;
  } cases[] = {{xbe, 2, "/g/GAME.XBE", true},     {xbe, 2, "/g/a.iso", true},
               {xbe, 2, "/g/a.xbe.bak", false},   {xbe, 2, "/g.xbe/noext", false},
               {two_dots, 1, "/a.tar.gz", false}, {any, 1, "/noext", true},
               {nullptr, 0, "/x.y", true},        {xbe, 2, "", false}};
  for (const Case& c : cases) {
    // A writable copy, because a refusal empties the path in place as well as raising one warning.
    char p[64];
    copy_text_bounded(p, sizeof p, c.path);
    warnings_ = 0;
    EXPECT_EQ(picker_check_filter("t", c.patterns, c.count, p), c.accepted) << c.path;
    EXPECT_EQ(warnings_, c.accepted ? 0 : 1) << c.path;
    if (!c.accepted) EXPECT_STREQ(p, "");
  }
}

// Unlike picker_check_filter, this compares everything after the star with the end of the name, so
// "*.tar.gz" does match. A pattern without a star must equal the whole name, and an empty list
// accepts any file.
TEST(BrowserFilter, LeadingStarMatchesTheNameEnd) {
  EXPECT_TRUE(file_browser_accepts({"*.tar.gz"}, "/x/A.TAR.GZ"));
  EXPECT_FALSE(file_browser_accepts({"*.xbe"}, "a.xbe.bak"));
  EXPECT_TRUE(file_browser_accepts({"default.xbe"}, "/g/DEFAULT.XBE"));
  EXPECT_TRUE(file_browser_accepts({}, "anything"));
  // Bytes such as the blank and the colon are percent-encoded while slashes stay; a path with two
  // leading slashes gives its first part as the URI's host.
  EXPECT_EQ(path_to_file_uri("/a b/c:d"), "file:///a%20b/c%3Ad");
  EXPECT_EQ(path_to_file_uri("//server/share"), "file://server/share");
}

// ---- mod resource names ----

// A host with resources per "package/feature": label, required, and whether
// the info call succeeds.
struct ResourceHost {
  struct Entry {
    const char* label;
    uint32_t required;
    bool fetches;
  };
  std::map<std::string, std::vector<Entry>> features;
  // Every count call is logged as "package|feature", which shows how the key was split and which
  // keys were never asked for.
  std::vector<std::string> asked;
  VorranLauncherCModHost table() {
    VorranLauncherCModHost h{};
    // The table points back at this object, so the host must outlive it and stay where it is.
    h.user = this;
    h.resource_count = [](void* u, const char* p, const char* f) {
      auto* self = static_cast<ResourceHost*>(u);
      self->asked.push_back(std::string(p) + "|" + f);
      auto it = self->features.find(std::string(p) + "/" + f);
      return it == self->features.end() ? 0 : int(it->second.size());
    };
    h.resource_info = [](void* u, const char* p, const char* f, int i, VorranLauncherCModResource* out) {
      const Entry& e = static_cast<ResourceHost*>(u)->features.at(std::string(p) + "/" + f).at(size_t(i));
      // One byte that is not zero makes the call fail, and the missing label then shows up in the
      // test's list.
      for (size_t b = 0; b < sizeof *out; ++b)
        if (reinterpret_cast<const uint8_t*>(out)[b]) return 0;  // the record comes zeroed
      if (!e.fetches) return 0;
      // A label of 128 bytes fills the field and leaves no terminator, so the reader has to stop
      // at the field's size.
      std::memcpy(out->label, e.label, std::min(std::strlen(e.label), sizeof out->label));
      out->required = e.required;
      return 1;
    };
    return h;
  }
};

// Only required resources whose info call succeeds give a name, and a name already in the list is
// not added again, whether it came from the same feature, another one or the caller.
TEST(ModResourceNames, RequiredLabelsOfOneItemAreAddedOnce) {
  ResourceHost host;
  const std::string full(128, 'L');  // fills the label field to its end
  host.features["pkg/feat"] = {{"Disc image", 1, true},
                               {"Optional pack", 0, true},
                               {"Broken", 1, false},
                               {"Disc image", 1, true},
                               {full.c_str(), 1, true}};
  host.features["pkg/sub/key"] = {{"Music folder", 1, true}};
  host.features["other/feat"] = {{"Disc image", 1, true}, {"BIOS", 1, true}};
  VorranLauncherCModHost table = host.table();
  std::vector<std::string> names = {"BIOS"};
  mod_feature_resource_names(&table, names, "pkg/feat");
  mod_feature_resource_names(&table, names, "other/feat");
  mod_feature_resource_names(&table, names, "pkg/sub/key");  // split at the first "/"
  // Without a "/" there is no package to ask about, so this key does not appear in the log;
  // "pkg/none" does, and has no resources.
  mod_feature_resource_names(&table, names, "noslash");
  mod_feature_resource_names(&table, names, "pkg/none");
  EXPECT_EQ(names, (std::vector<std::string>{"BIOS", "Disc image", full, "Music folder"}));
  EXPECT_EQ(host.asked, (std::vector<std::string>{"pkg|feat", "other|feat", "pkg|sub/key", "pkg|none"}));
  // Without either slot nothing is asked.
  host.asked.clear();
  // With one slot missing the other must not be called either, so the log stays empty.
  table.resource_info = nullptr;
  mod_feature_resource_names(&table, names, "pkg/feat");
  mod_feature_resource_names(nullptr, names, "pkg/feat");
  EXPECT_TRUE(host.asked.empty());
  EXPECT_EQ(names.size(), 4u);
}

// ---- emoji ----

std::string u8(std::initializer_list<uint32_t> cps) {
  std::string s;
  // Encodes each code point as UTF-8 in one to four bytes: 0xA9 becomes C2 A9, while 0x20E3 takes
  // three bytes and 0x1F44D four.
  for (uint32_t c : cps) {
    if (c < 0x80)
      s += char(c);
    else if (c < 0x800)
      s += {char(0xC0 | c >> 6), char(0x80 | (c & 63))};
    else if (c < 0x10000)
      s += {char(0xE0 | c >> 12), char(0x80 | (c >> 6 & 63)), char(0x80 | (c & 63))};
    else
      s += {char(0xF0 | c >> 18), char(0x80 | (c >> 12 & 63)), char(0x80 | (c >> 6 & 63)), char(0x80 | (c & 63))};
  }
  return s;
}

TEST(EmojiSequences, StartsAndLengthsFollowTheEmojiRules) {
  struct Case {
    std::string text;
    size_t length;
  } cases[] = {{u8({'7'}), 0},
               {u8({'7', 0xFE0F, 0x20E3}), 7},
               {u8({'#', 0x20E3}), 4},
               {u8({0xA9}), 0},
               {u8({0xA9, 0xFE0F}), 5},
               {u8({0x1F1EF, 0x1F1F5}), 8},
               {u8({0x1F1EF}), 4},
               {u8({0x1F44D, 0x1F3FD}), 8},
               {u8({0x1F3F4, 0xE0067, 0xE0062, 0xE007F}), 16},
               {u8({0x1F3F4, 0xE0067, 0xE0062}), 4},
               {u8({0x231A}), 3},
               {u8({'a'}), 0}};
  // Lengths are in bytes. '7', 0xFE0F, 0x20E3 is 1 + 3 + 3 = 7, and a bare '7' or 0xA9 is plain
  // text, 0. Two regional letters make one flag of 8. The tagged flag counts 16 only with its
  // closing 0xE007F; without it, just the 4 bytes of the flag itself.
  for (const Case& c : cases)
    EXPECT_EQ(emoji_sequence_length(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()), c.length)
        << c.text;
}

TEST(EmojiSequences, RunsJoinAcrossZeroWidthJoinersAndSplitFlags) {
  const std::string family = u8({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467});
  const std::string text = "a" + family + u8({0x200D}) + "b" + u8({0x1F1EF, 0x1F1F5, 0x1F1EB});
  const char* start;
  size_t length;
  const char* end = text.data() + text.size();
  ASSERT_TRUE(emoji_next_run(text.data(), end, text.data(), &start, &length));
  EXPECT_EQ(std::string(start, length), family);  // the trailing joiner stays outside
  // The search goes on from the end of the last run and passes over the stray joiner and the "b".
  // Three regional letters then split into a pair and a single one.
  ASSERT_TRUE(emoji_next_run(text.data(), end, start + length, &start, &length));
  EXPECT_EQ(std::string(start, length), u8({0x1F1EF, 0x1F1F5}));
  ASSERT_TRUE(emoji_next_run(text.data(), end, start + length, &start, &length));
  EXPECT_EQ(std::string(start, length), u8({0x1F1EB}));
  EXPECT_FALSE(emoji_next_run(text.data(), end, start + length, &start, &length));
}

TEST(EmojiGlyphs, SubstituteCodePointsRoundTripAndColourGlyphsRender) {
  ASSERT_TRUE(emoji_backend_available()) << "NotoColorEmoji is part of the launcher's packages";
  EmojiBitmap bm{};
  ASSERT_TRUE(emoji_rasterize(u8({0x1F34E}).c_str(), 4, 32, &bm));  // a red apple
  EXPECT_EQ(bm.height, 32);
  int red = 0;
  // Four bytes a pixel, red first. Counting strong reds with little green shows that the glyph
  // came out in colour and not as a grey mask.
  for (int i = 0; i < bm.width * bm.height; ++i) red += bm.pixels[i * 4] > 180 && bm.pixels[i * 4 + 1] < 90;
  EXPECT_GT(red, 50);
  emoji_bitmap_free(&bm);
  emoji_set_pixel_size(16);
  const std::string text = "go " + u8({0x1F3AE}) + " now " + u8({0x1F3AE}) + u8({0x1F1EF, 0x1F1F5});
  char out[128];
  emoji_prepare_text(text.c_str(), out, sizeof out);
  // Each sequence became one private-use code point (3 bytes), the same one
  // each time it appears, and maps back to its sequence.
  const std::string prepared = out;
  // "go " is 3 bytes, " now " is 5, and each of the three sequences takes 3, which makes 17.
  ASSERT_EQ(prepared.size(), 3 + 3 + 5 + 3 + 3u) << prepared;
  uint32_t a, b, c;
  const auto* p = reinterpret_cast<const uint8_t*>(prepared.data());
  // The substitutes start at 3, at 3 + 3 + 5 = 11 and, directly behind the second, at 14.
  ASSERT_EQ(utf8_decode(p + 3, 3, &a), 3);
  ASSERT_EQ(utf8_decode(p + 11, 3, &b), 3);
  ASSERT_EQ(utf8_decode(p + 14, 3, &c), 3);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_GE(a, 0xE000u);
  // The substitutes come from a block of 1024 private-use code points starting at 0xE000.
  EXPECT_LT(c, 0xE000u + 1024);
  size_t n;
  EXPECT_EQ(std::string(emoji_sequence_of(a, &n)), u8({0x1F3AE}));
  EXPECT_EQ(std::string(emoji_sequence_of(c, &n)), u8({0x1F1EF, 0x1F1F5}));
  char small[6];
  emoji_prepare_text(text.c_str(), small, sizeof small);
  EXPECT_EQ(std::strlen(small), 5u);  // never beyond the capacity
}

TEST(FlagSheet, SidesMustBeMultiplesOf26) {
  const plov_support::temp_folder folder("plov-flags");
  const fs::path dir = folder.path();
  // The sheet is a grid of 26 by 26 cells: 520 x 390 gives cells of 20 x 15, while a height of 500
  // does not divide by 26.
  ASSERT_EQ(run_command("convert -size 520x390 xc:none -fill red -draw 'rectangle 180,135 199,149' ok.png && "
                        "convert -size 520x500 xc:red bad.png",
                        dir)
                .status,
            0);
  EXPECT_FALSE(emoji_load_flag_sheet((dir / "bad.png").c_str()));
  ASSERT_TRUE(emoji_load_flag_sheet((dir / "ok.png").c_str()));
  EXPECT_TRUE(emoji_flag_available('J', 'j'));  // row 9, column 9: 180..199 x 135..149
  // The cell for A and A is fully transparent, which counts as no flag.
  EXPECT_FALSE(emoji_flag_available('A', 'A'));
  EmojiBitmap bm{};
  ASSERT_TRUE(emoji_flag_from_sheet('J', 'J', 30, &bm));
  // The 20 x 15 cell is scaled to the height asked for, 30, so its width becomes 40.
  EXPECT_EQ(bm.width, 40);
  EXPECT_EQ(bm.pixels[0], 255);
  emoji_bitmap_free(&bm);
}

// ---- controller names ----

class ControllerNames : public ScratchTest {
 protected:
  std::string id(int n) {
    // 32 hex digits and the terminator.
    char b[33];
    std::snprintf(b, sizeof b, "%032x", n);
    return b;
  }
  void load(const std::string& text, bool automatic = false) {
    write_text(path("controller-names.txt"), text);
    // The loader is given the path of another file and finds controller-names.txt in the same
    // folder; launch.cat itself need not exist.
    load_controller_names(path("launch.cat").c_str(), automatic);
  }
};

TEST_F(ControllerNames, FileLinesAreCheckedOneByOne) {
  // An id in capitals and a line without a name are skipped, and the lines after them still count.
  // One blank ends the id, so a second one belongs to the name, and a repeated id takes the later
  // name.
  std::string text = "quorvin-controller-names 1\n" + id(1) + " Pad One\n" + std::string(32, 'A') + " Capital\n" +
                     id(2) + "  Two spaces\n" + id(3) + "\n" + id(1) + " Pad One again\n";
  load(text);
  const std::map<std::string, std::string> expect = {{id(1), "Pad One again"}, {id(2), " Two spaces"}};
  EXPECT_EQ(controller_names(), expect);
  // An unknown version in the first line rejects the whole file and also drops the names loaded
  // before.
  load("quorvin-controller-names 2\n" + id(1) + " Pad\n");
  EXPECT_TRUE(controller_names().empty());
  std::string many = "quorvin-controller-names 1\n";
  for (int i = 0; i < 70; ++i) many += id(i) + " P" + std::to_string(i) + "\n";
  load(many);
  ASSERT_EQ(controller_names().size(), 64u);
  // The first 64 lines are kept. Ids have a fixed width, so the map's text order is also their
  // numeric order and the last key is id 63.
  EXPECT_EQ(controller_names().rbegin()->first, id(63));
}

TEST_F(ControllerNames, ALeftoverTemporaryFileDoesNotBlockTheSave) {
  load("quorvin-controller-names 1\n" + id(1) + " Old\n");
  write_text(path("controller-names.tmp"), "leftover");
  // A link that leads nowhere. Like the leftover file, it occupies a name the save might want, and
  // it must be neither followed nor removed.
  fs::create_symlink("/nonexistent", path("controller-names.tmp2"));
  GamepadInfo pad{};
  pad.instance_id = 5;
  copy_text_bounded(pad.name, sizeof pad.name, "New Pad");
  copy_text_bounded(pad.guid, sizeof pad.guid, id(2).c_str());
  // Names from the file are kept and the connected pad is added, so one that is not plugged in at
  // the moment does not lose its name.
  save_controller_names(nullptr, &pad, 1);
  EXPECT_EQ(read_text(path("controller-names.txt")),
            "quorvin-controller-names 1\n" + id(1) + " Old\n" + id(2) + " New Pad\n");
  EXPECT_EQ(read_text(path("controller-names.tmp")), "leftover");
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) files += e.path().filename().string()[0] != '.';
  // The names file, the leftover and the link; names that start with a dot are not counted.
  EXPECT_EQ(files, 3u);  // no temporary file of the save is left behind
}

TEST_F(ControllerNames, AutoBindsTheFirstGamepadOnceItConnectsAndLabelsIt) {
  load("quorvin-controller-names 1\n" + id(0x1a2b) + " Gamepad\n", true);
  auto model = std::make_unique<LauncherModel>();
  launcher_model_init(model.get(), nullptr, nullptr, nullptr);
  // With no gamepad connected the source stays 0, but the automatic choice remains open for the
  // next call.
  list_named_gamepads(model.get(), nullptr, 0);
  EXPECT_EQ(model->settings.input_source[0], 0);
  EXPECT_TRUE(player1_source_is_auto());
  GamepadInfo pad{};
  pad.instance_id = 7;
  copy_text_bounded(pad.name, sizeof pad.name, "Gamepad");
  copy_text_bounded(pad.guid, sizeof pad.guid, id(0x1a2b).c_str());
  list_named_gamepads(model.get(), &pad, 1);
  EXPECT_EQ(model->settings.input_source[0], 2);
  // Instance 7 is stored as 8, as the field holds the instance plus one.
  EXPECT_EQ(model->settings.gamepad_instance_plus_one[0], 8);
  // The bare name "Gamepad" is shown as "Controller" with the last four characters of the id,
  // which tells two such pads apart.
  EXPECT_STREQ(model->player1_label, "Controller (..1a2b)");
  EXPECT_STREQ(controller_display_name("xyz", "A very long controller name that goes past forty-eight bytes"),
               "A very long controller name that goes past forty (..\?\?\?\?)");
}

// ---- presented frames ----

class Frames : public Headless {
 protected:
  const ImDrawData* draw(const char* text) {
    frame([&] {
      ImGui::TextUnformatted(text);
      ImGui::Button("Play", ImVec2(110, 34));
      // Recorded inside the frame, while the button is still the last item, so that the test can
      // put the pointer on it.
      button_ = ImGui::GetItemRectMin();
    });
    return ImGui::GetDrawData();
  }
  ImVec2 button_;
};

// same_as_last both compares and remembers: a changed frame answers false once, and the same frame
// drawn again answers true.
TEST_F(Frames, OnlyAFrameThatPaintsSomethingElseIsPresentedAgain) {
  PresentedFrame presented;
  ImGuiIO& io = ImGui::GetIO();
  // Far outside the window, so that no hover colour gets into the first comparisons.
  io.MousePos = ImVec2(-1000, -1000);
  EXPECT_FALSE(presented.same_as_last(draw("ready"), 7));  // nothing presented yet
  EXPECT_TRUE(presented.same_as_last(draw("ready"), 7));
  EXPECT_TRUE(presented.same_as_last(draw("ready"), 7));
  EXPECT_FALSE(presented.same_as_last(draw("readY"), 7));  // one glyph differs
  EXPECT_TRUE(presented.same_as_last(draw("readY"), 7));
  EXPECT_FALSE(presented.same_as_last(draw("readY"), 8));  // a texture was replaced
  EXPECT_TRUE(presented.same_as_last(draw("readY"), 8));
  // The pointer over the button changes its colour, and leaving it changes
  // it back.
  io.MousePos = ImVec2(button_.x + 5, button_.y + 5);
  EXPECT_FALSE(presented.same_as_last(draw("readY"), 8));
  io.MousePos = ImVec2(-1000, -1000);
  EXPECT_FALSE(presented.same_as_last(draw("readY"), 8));
  EXPECT_TRUE(presented.same_as_last(draw("readY"), 8));
  // The display size counts on its own, even when text, button and texture number stay the same.
  io.DisplaySize = ImVec2(1000, 800);
  EXPECT_FALSE(presented.same_as_last(draw("readY"), 8));
  // After forget() even an identical frame counts as new, so it will be presented.
  presented.forget();
  EXPECT_FALSE(presented.same_as_last(draw("readY"), 8));
  EXPECT_TRUE(presented.same_as_last(draw("readY"), 8));
}

// ---- window size ----

class WindowDimensions : public ScratchTest {
 protected:
  std::pair<int, int> read(const std::string& text) {
    write_text(path("launcher-window.ini"), text);
    return read_file();
  }
  std::pair<int, int> read_file() {
    // Both start at 0, which is not among the expected sizes, so the function must fill them in
    // for a missing file too.
    int w = 0, h = 0;
    read_window_dimensions(path("launcher-window.ini"), &w, &h);
    return {w, h};
  }
};

TEST_F(WindowDimensions, LinesAreParsedOrTheDefaultSizeIsUsed) {
  const std::pair<int, int> fallback{1100, 880};
  struct Case {
    std::string text;
    std::pair<int, int> size;
  } cases[] = {
      {"logical_width=1280\nlogical_height=720\n", {1280, 720}},
      {"# c\nlogical_width=1280 \r\nother=1\nlogical_height=\t720\n", {1280, 720}},
      {"logical_width=199\nlogical_height=720\n", fallback},
      {"logical_width=1280px\nlogical_height=720\n", fallback},
      {"logical_width=16385\nlogical_height=720\n", fallback},
      {"logical_width=1280\n", fallback},
      {"logical_height=720\nlogical_width=99999999999999999999\n", fallback},
      // A line past the 255 bytes of the line buffer goes on as a new line.
      {std::string(255, '#') + "logical_width=1300\nlogical_height=700\n", {1300, 700}},
      {"logical_width=1280\nlogical_height=720\n" + std::string(kWindowDimensionsMaxBytes, '#'), fallback},
  };
  // Width and height are taken together or not at all: one that is missing, out of range (199,
  // 16385), followed by other text or too large for a number brings the default for both.
  // Comments, unknown keys, blanks and a carriage return do no harm. A file over the size limit is
  // refused even though its good lines come first.
  for (const Case& c : cases) EXPECT_EQ(read(c.text), c.size) << c.text.substr(0, 60);
  fs::remove(path("launcher-window.ini"));
  EXPECT_EQ(read_file(), fallback);
  // A FIFO is no dimensions file: the answer comes without waiting for a
  // writer.
  ASSERT_EQ(mkfifo(path("launcher-window.ini").c_str(), 0600), 0);
  EXPECT_EQ(read_file(), fallback);
}

TEST_F(WindowDimensions, OnlySizesInRangeAreKeptAndAFifoIsWrittenThrough) {
  EXPECT_EQ(window_dimensions_path((dir_.string() + "/launcher.cfg").c_str()), path("launcher-window.ini").string());
  EXPECT_EQ(window_dimensions_path("launcher.cfg"), "launcher-window.ini");
  // 1004 + 1 + 19 = 1024 characters is too long, and the empty result means that there is no path.
  EXPECT_EQ(window_dimensions_path((std::string(1004, 'f') + "/x.cfg").c_str()), "");
  EXPECT_EQ(window_dimensions_path(nullptr), "");
  const std::string file = path("launcher-window.ini");
  write_text(file, "old");
  // The size is checked before the file is touched.
  EXPECT_FALSE(write_window_dimensions(file, 150, 700));  // too narrow: the old file stays
  EXPECT_EQ(read_text(file), "old");
  ASSERT_TRUE(write_window_dimensions(file, 1280, 720));
  EXPECT_EQ(read_text(file), "# Launcher dimensions in logical UI units.\nlogical_width=1280\nlogical_height=720\n");
  EXPECT_EQ(read_file(), std::make_pair(1280, 720));
  fs::remove(file);
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  std::string through;
  // Writing to a FIFO waits for a reader, so the reader runs in a thread of its own; otherwise the
  // write below could never finish.
  std::thread reader([&] { through = read_text(file); });
  ASSERT_TRUE(write_window_dimensions(file, 1300, 700));
  // Joined first, because the thread fills the string that is compared next.
  reader.join();
  EXPECT_EQ(through, "# Launcher dimensions in logical UI units.\nlogical_width=1300\nlogical_height=700\n");
  // Putting a finished temporary file in its place would have turned the FIFO into a regular file.
  EXPECT_TRUE(fs::is_fifo(file));
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) files += e.path().filename().string()[0] != '.';
  EXPECT_EQ(files, 1u);
}

TEST(FirstWindowSize, FitsTheUsableBounds) {
  struct Case {
    int bw, bh, w, h;
  } cases[] = {
      {1280, 800, 920, 736}, {1000, 700, 820, 636}, {1920, 1080, 1100, 880}, {0, 0, 1100, 880}, {60, 60, 1100, 880}};
  for (const Case& c : cases) {
    int w, h;
    // The height leaves 64 px of the bounds free: 800 - 64 = 736, and the width follows the 1100 :
    // 880 shape, 736 * 1.25 = 920. Bounds of 0 or too small to be of use, such as 60 x 60, leave
    // the wanted size unchanged.
    platform_first_size(1100, 880, c.bw, c.bh, &w, &h);
    EXPECT_EQ(w, c.w) << c.bw << "x" << c.bh;
    EXPECT_EQ(h, c.h) << c.bw << "x" << c.bh;
  }
}

// ---- model operations ----

class KernelDump : public Model {};

TEST_F(KernelDump, ChoicesAreCheckedAdoptedOrRefused) {
  write_text(path("game.xbe"), "x");
  write_text(path("good.bin"), std::string(262144, 'k'));
  write_text(path("empty.bin"), "");
  // One byte over 1 MiB, which is refused like the empty file.
  write_text(path("big.bin"), std::string((1 << 20) + 1, 'k'));
  // The setup record is what makes the launcher ask for a dump; the next test shows the same calls
  // without it.
  init(head() + "setup 1 -\nend\n", "game.xbe");
  EXPECT_TRUE(launcher_bios_missing(model_.get()));
  EXPECT_TRUE(launcher_bios_needs_attention(model_.get()));
  EXPECT_FALSE(launcher_can_play(model_.get()));
  // A relative name is stored as the full canonical path, so it does not depend on the working
  // folder later on.
  launcher_set_bios_path(model_.get(), "good.bin");
  EXPECT_TRUE(model_->bios_usable);
  EXPECT_TRUE(model_->bios_positive);
  EXPECT_EQ(std::string(model_->settings.bios_path), fs::canonical(path("good.bin")).string());
  EXPECT_TRUE(launcher_bios_missing(model_.get()));  // never verified
  // A usable choice is enough to end the warning, although the dump still counts as missing.
  EXPECT_FALSE(launcher_bios_needs_attention(model_.get()));
  for (const char* refused : {"empty.bin", "big.bin"}) {
    launcher_set_bios_path(model_.get(), refused);
    EXPECT_TRUE(model_->bios_refused) << refused;
    // A refusal is only flagged; the last good path stays in use.
    EXPECT_EQ(std::string(model_->settings.bios_path), fs::canonical(path("good.bin")).string());
  }
  // An over-long path is refused, never cut to another name.
  launcher_set_bios_path(model_.get(), ("/" + std::string(600, 'p')).c_str());
  EXPECT_TRUE(model_->bios_refused);
  EXPECT_EQ(std::string(model_->settings.bios_path), fs::canonical(path("good.bin")).string());
  launcher_use_builtin_bios(model_.get());
  EXPECT_STREQ(model_->settings.bios_path, "");
  EXPECT_FALSE(model_->bios_usable);
  // With no usable dump left, preparing to play opens the setup wizard at step 1.
  launcher_prepare_bios_for_play(model_.get());
  EXPECT_TRUE(model_->setup_wizard_open);
  EXPECT_EQ(model_->wizard_step, 1);
}

TEST_F(KernelDump, WithoutASetupRecordAnyPathIsStoredUnchecked) {
  write_text(path("game.xbe"), "x");
  init(head() + "end\n", "game.xbe");
  launcher_set_bios_path(model_.get(), "missing.bin");
  // Stored as given, neither made canonical nor checked for existence, and it still counts as
  // usable.
  EXPECT_STREQ(model_->settings.bios_path, "missing.bin");
  EXPECT_TRUE(model_->bios_usable);
  EXPECT_FALSE(launcher_bios_missing(model_.get()));
}

TEST(PlayersAndViews, InputsCapturesAndViewsStayInRange) {
  auto model = std::make_unique<LauncherModel>();
  LauncherHostConfig config{};
  config.system_name = "XBOX";
  launcher_model_init(model.get(), nullptr, &config, nullptr);
  LauncherModel* m = model.get();
  // Values out of range are clamped: player 9 becomes the last one, 7, and source 5 becomes 2. The
  // name of 70 characters is cut to 63 and a terminator.
  launcher_set_player_input(m, 9, 5, 3, std::string(70, 'n').c_str(), "guid");
  EXPECT_EQ(m->settings.input_source[7], 2);
  EXPECT_EQ(std::strlen(m->gamepad_name[7]), 63u);
  launcher_set_player_input(m, 0, 2, 1, "Gamepad", "030000005e040000");
  // "Gamepad" says nothing about the device, so the id is given in its place.
  EXPECT_STREQ(launcher_player_input_name(m, 0), "030000005e040000");
  // Buttons run from 0 to 15. An index past the end is refused here, not clamped, since clamping
  // would rebind another button.
  launcher_begin_button_capture(m, 16);
  EXPECT_FALSE(m->capture_active);
  launcher_begin_button_capture(m, 15);
  EXPECT_TRUE(m->capture_active);
  // Only one capture runs at a time, so starting this one ends the button capture.
  launcher_begin_hotkey_capture(m, 3);
  EXPECT_FALSE(m->capture_active);
  EXPECT_TRUE(m->hotkey_capture);
  EXPECT_STREQ(launcher_hotkey_name(18), "?");
  EXPECT_STREQ(launcher_hotkey_name(17), "Fast-forward toggle");
  // An unknown view is ignored and the current one stays, so neither value may move the model away
  // from view 4.
  for (int v : {10, -1}) {
    launcher_set_view(m, 4);
    launcher_set_view(m, v);
    EXPECT_EQ(m->current_view, 4);
  }
  // Here the player is clamped instead: 9 opens the page of player 7 and -3 that of player 0.
  launcher_open_controller_config(m, 9);
  EXPECT_EQ(m->configured_player, 7);
  launcher_open_controller_config(m, -3);
  EXPECT_EQ(m->configured_player, 0);
}

}  // namespace
