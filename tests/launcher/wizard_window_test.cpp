// The first-run setup wizard in plov_launcher's window under a private Xvfb,
// driven by its scripted UI driver, followed through to the console setup:
// the files picked in the wizard, the paths typed on the settings view, the
// console-choice file its Save writes and the result the launcher leaves.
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

TEST_F(WizardWindow, FilesPickedInTheWizardAndTypedInTheConsoleSetupAreSavedAndReturned) {
  py("write('game.xbe', xbe(title_id=0x4D530004, total=9000, fill=1))");
  write_text(path("kernel.bin"), std::string(4096, 'k'));
  const std::string digest = run_command("sha256sum game.xbe", dir_).out.substr(0, 64);
  write_text(path("launch.cat"), "plov-launcher 1\ntitle 4b65737472756e65 -\nidentity " + digest +
                                     "\nsetup 1 -\nconsole 1 0 " + hex(at("eeprom.bin")) + " " + hex(at("saves")) +
                                     " " + hex(at("console.choice")) + " " + hex(at("hdd.img")) + "\nend\n");
  // The wizard: Browse kernel, pick kernel.bin, use it; Browse Xbox
  // executable, pick game.xbe, use it; Continue to launcher. Then on the
  // settings view: type the kernel dump, clear the HDD image, clear and
  // type the save folder, Save.
  const std::string commands =
      "wait:3;click:529,450;wait:2;click:254,383;wait:1;click:287,713;wait:2;"
      "click:466,580;wait:2;click:254,383;wait:1;click:287,713;wait:2;click:341,622;wait:2;"
      "shot:launcher.png;view:settings;wait:3;click:590,175;wait:1;text:" +
      at("kernel.bin") +
      ";wait:1;click:1060,335;wait:2;click:1060,457;wait:1;click:590,457;wait:1;text:" + at("mysaves") +
      ";wait:1;click:43,579;wait:2;quit";
  ProcessResult r = run_command("VORRAN_UI_BUILTIN_FILE_PICKER=1 KWQ_SCRIPT=" + shell_quote(commands) + " " +
                                    shell_quote(launcher_program()) + " launch.cat result.txt game.xbe",
                                dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  // The wizard is gone once continued: the launcher's body shows its panel
  // colour where the wizard's window sat.
  const auto middle = read_region(path("launcher.png"), 550, 470, 1, 1, dir_);
  ASSERT_EQ(middle.size(), 1u);
  EXPECT_LT(middle[0].r + middle[0].g + middle[0].b, 120);

  EXPECT_EQ(decoded("console.choice", "{'kernel': 'f', 'eeprom': 'f', 'storage': 'f', 'hdd': 'f'}"),
            "quorvin-console-choice 2\nacknowledged 1\nkernel " + at("kernel.bin") + "\neeprom " + at("eeprom.bin") +
                "\nstorage " + at("mysaves") + "\nhdd \nend\n");
  // Quit starts nothing; the kernel and the console choice travel back.
  EXPECT_EQ(decoded("result.txt", "{'image': 'f', 'kernel': 'f', 'console': 'nfff'}"),
            "plov-launcher-result 1\nresult 1\nimage \nvolume 100\nskip 0\nplayer auto -\nkernel " + at("kernel.bin") +
                "\nconsole 1 " + at("eeprom.bin") + " " + at("mysaves") + " \nend\n");
}

}  // namespace
