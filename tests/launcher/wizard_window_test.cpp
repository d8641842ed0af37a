// The first-run setup wizard and the console setup in plov_launcher's
// window under a private Xvfb, driven by its scripted UI driver: a catalog
// whose setup record asks for the kernel dump opens the wizard, whose built-in
// browser takes a typed kernel path and a listed executable before PLAY; a
// catalog with a console record takes the paths typed on the settings view
// into the console-choice file its Save writes, and the result the launcher
// leaves.
#include <cstdlib>

#include "window_support.h"

namespace {

using namespace launcher_test;

class WizardWindow : public ScratchTest {
 protected:
  static void SetUpTestSuite() { XServer::start(); }
  static void TearDownTestSuite() { XServer::stop(); }

  std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += std::string{d[c >> 4], d[c & 15]};
    return out;
  }
  std::string at(const char* name) { return (dir_ / name).string(); }
  // Each line of a file with its text fields decoded; `kinds` gives, per
  // record, 'f' for a hex text and 'n' for a plain field, in field order.
  std::string decoded(const char* file, const std::string& kinds) {
    return py("kinds = " + kinds + "\nfor t in read_result('" + file + R"('):
    k = kinds.get(t[0], '')
    print(' '.join([t[0]] + [bytes.fromhex('' if v == '-' else v).decode() if kind == 'f' else v
                             for kind, v in zip(k.ljust(len(t) - 1, 'n'), t[1:])])))");
  }
};

// Pixels of a region near one colour.
int near(const std::vector<Rgb>& pixels, int r, int g, int b) {
  int n = 0;
  for (const Rgb& p : pixels) n += std::abs(p.r - r) < 30 && std::abs(p.g - g) < 30 && std::abs(p.b - b) < 30;
  return n;
}

TEST_F(WizardWindow, FilesPickedInTheWizardAreCheckedAndPlayed) {
  py("write('game.xbe', xbe(title_id=0x4D530004, total=9000, fill=1))");
  write_text(path("kernel.bin"), std::string(4096, 'k'));
  const std::string digest = run_command("sha256sum game.xbe", dir_).out.substr(0, 64);
  // The setup record asks for the kernel dump; the game named on the
  // command line does not exist, so neither file is there yet.
  write_text(path("launch.cat"),
             "plov-launcher 1\ntitle 4b65737472756e65 -\nidentity " + digest + "\nsetup 1 -\nend\n");
  // Browse kernel, type its path into the browser's file field, use it;
  // Browse Xbox executable, pick game.xbe from the folder's list, use it;
  // Continue to launcher; PLAY. The browser opens in HOME, the scratch
  // folder here.
  const std::string commands =
      "wait:3;shot:asked.png;click:462,441;wait:2;text:" + at("kernel.bin") +
      ";wait:1;click:287,713;wait:2;click:457,553;wait:2;click:240,357;wait:1;click:287,713;wait:2;"
      "shot:picked.png;click:315,595;wait:2;shot:continued.png;click:986,843;wait:3;quit";
  ProcessResult r = run_command("HOME=" + shell_quote(dir_.string()) +
                                    " VORRAN_UI_BUILTIN_FILE_PICKER=1 KWQ_SCRIPT=" + shell_quote(commands) + " " +
                                    shell_quote(launcher_program()) + " launch.cat result.txt none.xbe",
                                dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  // The kernel and executable rows start with "Needed" in the warning
  // colour, and with "OK" in the success colour once both files are taken.
  struct Row {
    const char* shot;
    int y;
    bool ok;
  } rows[] = {
      {"asked.png", 433, false}, {"asked.png", 545, false}, {"picked.png", 433, true}, {"picked.png", 545, true}};
  for (const Row& row : rows) {
    const auto pixels = read_region(path(row.shot), 238, row.y, 24, 16, dir_);
    const int success = near(pixels, 0x42, 0xD3, 0x90), warning = near(pixels, 0xF5, 0xB2, 0x3C);
    EXPECT_EQ(success > 5, row.ok) << row.shot << " " << row.y;
    EXPECT_EQ(warning > 5, !row.ok) << row.shot << " " << row.y;
  }
  // The wizard's title bar, and the launcher's body in its place once
  // continued.
  for (const char* shot : {"asked.png", "picked.png", "continued.png"}) {
    const auto title = read_region(path(shot), 550, 275, 1, 1, dir_);
    ASSERT_EQ(title.size(), 1u);
    EXPECT_EQ(near(title, 0x29, 0x4A, 0x7A), std::string(shot) == "continued.png" ? 0 : 1) << shot;
  }
  // PLAY starts the picked executable with the picked kernel dump.
  EXPECT_EQ(decoded("result.txt", "{'image': 'f', 'kernel': 'f'}"),
            "plov-launcher-result 1\nresult 0\nimage " + at("game.xbe") +
                "\nvolume 100\nskip 0\nplayer auto -\nkernel " + at("kernel.bin") + "\nend\n");
}

TEST_F(WizardWindow, PathsTypedInTheConsoleSetupAreSavedAndReturned) {
  py("write('game.xbe', xbe(title_id=0x4D530004, total=9000, fill=1))");
  write_text(path("kernel.bin"), std::string(4096, 'k'));
  const std::string digest = run_command("sha256sum game.xbe", dir_).out.substr(0, 64);
  write_text(path("launch.cat"), "plov-launcher 1\ntitle 4b65737472756e65 -\nidentity " + digest +
                                     "\nsetup 1 -\nconsole 1 0 " + hex(at("eeprom.bin")) + " " + hex(at("saves")) +
                                     " " + hex(at("console.choice")) + " " + hex(at("hdd.img")) + "\nend\n");
  // With a console record the setup wizard is not offered: the kernel dump
  // is one of the console files. On the settings view: type the kernel
  // dump, clear the HDD image, clear and type the save folder, Save.
  const std::string commands =
      "wait:3;view:settings;wait:3;click:590,157;wait:1;text:" + at("kernel.bin") +
      ";wait:1;click:1058,317;wait:2;click:1058,403;wait:1;click:590,403;wait:1;text:" + at("mysaves") +
      ";wait:1;click:42,506;wait:2;quit";
  ProcessResult r = run_command("VORRAN_UI_BUILTIN_FILE_PICKER=1 KWQ_SCRIPT=" + shell_quote(commands) + " " +
                                    shell_quote(launcher_program()) + " launch.cat result.txt game.xbe",
                                dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(decoded("console.choice", "{'kernel': 'f', 'eeprom': 'f', 'storage': 'f', 'hdd': 'f'}"),
            "quorvin-console-choice 2\nacknowledged 1\nkernel " + at("kernel.bin") + "\neeprom " + at("eeprom.bin") +
                "\nstorage " + at("mysaves") + "\nhdd \nend\n");
  // Quit starts nothing; the kernel and the console choice travel back.
  EXPECT_EQ(decoded("result.txt", "{'image': 'f', 'kernel': 'f', 'console': 'nfff'}"),
            "plov-launcher-result 1\nresult 1\nimage \nvolume 100\nskip 0\nplayer auto -\nkernel " + at("kernel.bin") +
                "\nconsole 1 " + at("eeprom.bin") + " " + at("mysaves") + " \nend\n");
}

}  // namespace
