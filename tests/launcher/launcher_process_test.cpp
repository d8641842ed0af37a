// plov_launcher as a process: its modes, exit statuses, messages and result
// files, decoded by Python.
#include <sys/stat.h>

#include "launcher_test_support.h"

namespace {

using namespace launcher_test;

// Runs the launcher binary through the shell in a fresh scratch folder and checks what a host
// program could see of it. SetUp builds the games and takes the digest of game.xbe, which
// catalog() then puts into the catalogs the launcher reads, so a test writes its catalog before it
// starts the launcher. Accepted runs are judged by the result file, mostly through
// decoded_result(), and refused ones by status 2, the message and, in most cases, a result file
// that must not appear. The tests share no state, since each has its own folder.
class LauncherProcess : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    // game.xbe and its digest by sha256sum, an accepted disc image of it, and
    // a second game with another title id.
    py(R"(write('game.xbe', xbe(title_id=0x4D530004, total=9000, fill=1))
write('game.iso', simple_iso(open('game.xbe','rb').read()))
write('other.xbe', xbe(title_id=0x41420001))
write('older.xbe', xbe(title_id=0x4D530004, fill=2)))");
    ProcessResult sum = run_command("sha256sum game.xbe", dir_);
    ASSERT_EQ(sum.status, 0);
    // sha256sum prints the digest as 64 hex digits followed by the file name, so the first 64
    // characters are the digest alone.
    digest_ = sum.out.substr(0, 64);
  }
  // The arguments go to the shell unquoted, so one string can hold several of them, or even a
  // pipe. A name with spaces or shell characters would have to be quoted by the caller.
  ProcessResult launcher(const std::string& args) {
    return run_command(shell_quote(launcher_program()) + " " + args, dir_);
  }
  // Each record in `extra` must bring its own newline, because "end" follows it directly. A second
  // call with the same name replaces the first catalog.
  void catalog(const std::string& extra, const std::string& name = "launch.cat") {
    write_text(path(name), "plov-launcher 1\ntitle 4b657374 -\nidentity " + digest_ + "\n" + extra + "end\n");
  }
  // The result file as Python sees it, one line per record, fields decoded.
  std::string decoded_result() {
    // The letters in `kinds` stand for a record's fields in order: n and w are printed as they
    // are, f is hex turned into text, with "-" for empty. So "player auto -" prints as "player
    // auto " with a space at its end. A known record with a field too many or too few trips the
    // assert, and py() then fails the test.
    return py(R"(kinds = {'result': 'n', 'image': 'f', 'volume': 'n', 'skip': 'n', 'player': 'wf', 'kernel': 'f',
         'console': 'nfff', 'boot': 'nf', 'feature': 'ffn', 'option': 'ffff'}
def value(kind, v):
    return v if kind in 'nw' else bytes.fromhex('' if v == '-' else v).decode()
for t in read_result('result.txt'):
    k = kinds.get(t[0], '')
    assert len(t) == 1 + len(k) or t[0] == 'plov-launcher-result', t
    print(' '.join([t[0]] + [value(kind, v) for kind, v in zip(k, t[1:])] + t[1 + len(k):])))");
  }
  std::string digest_;
};

TEST_F(LauncherProcess, WrongArgumentCountsPrintTheUsage) {
  catalog("");
  // One, two and five arguments, on either side of the three or four that the usage line allows.
  for (const char* args : {"launch.cat", "launch.cat result.txt", "launch.cat result.txt game.xbe --validate extra"}) {
    ProcessResult r = launcher(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.err, "[XBOX LAUNCHER] Usage: plov_launcher catalog result owned.xbe [--validate|--validate-xbe]\n");
    EXPECT_FALSE(fs::exists(path("result.txt")));
  }
}

TEST_F(LauncherProcess, ValidateXbeAcceptsTheOwnedExecutablePlainOrOnDisc) {
  // The 64 digits are 32 bytes of hex 66, the letter f, which is why the decoded result below
  // shows 32 of them.
  catalog("game-id 4d530004\nvolume 55\nplayer gamepad " + std::string(64, '6') + "\n");
  // Something to overwrite: the first pass must replace this text, and the second pass the result
  // of the first.
  write_text(path("result.txt"), "old result\n");
  for (const char* game : {"game.xbe", "game.iso"}) {
    ProcessResult r = launcher(std::string("launch.cat result.txt ") + game + " --validate-xbe");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(decoded_result(), "plov-launcher-result 1\nresult 0\nimage " + std::string(game) +
                                    "\nvolume 55\nskip 0\nplayer gamepad " + std::string(32, 'f') + "\nend\n");
  }
  // The result was replaced whole; no temporary file stays behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
  // A directory iterator gives names in no set order. The helpers have removed their own dot files
  // by now, so a new fixture in SetUp must also be added to the list below.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"game.iso", "game.xbe", "launch.cat", "older.xbe", "other.xbe", "result.txt"}));
}

TEST_F(LauncherProcess, ValidateXbeNamesWhyAnExecutableIsRefused) {
  catalog("game-id 4d530004\n");
  // Without a game-id there is no title to compare, so other.xbe, the "Wrong game" of the first
  // catalog, is refused here for its digest instead. older.xbe has the right title id but other
  // contents, and so gets that same message under launch.cat.
  catalog("", "no_id.cat");
  write_text(path("notes.txt"), "not an executable");
  struct {
    std::string args, message;
  } cases[] = {
      {"launch.cat result.txt other.xbe --validate-xbe", "Wrong game selected"},
      {"launch.cat result.txt older.xbe --validate-xbe", "Unsupported XBE revision"},
      {"no_id.cat result.txt other.xbe --validate-xbe", "Unsupported XBE revision"},
      {"launch.cat result.txt notes.txt --validate-xbe", "Not an XBE image"},
      {"launch.cat result.txt missing.xbe --validate-xbe", "Cannot read selected game file"},
      {"launch.cat result.txt " + std::string(600, 'x') + " --validate-xbe", "Selected game path is too long"},
      {"launch.cat result.txt game.xbe --check", "Unknown launcher check"},
      {"missing.cat result.txt game.xbe --validate-xbe", "Missing launcher catalog"},
  };
  for (const auto& c : cases) {
    ProcessResult r = launcher(c.args);
    // The label is cut to 40 characters to keep the 600-character path out of failure messages.
    EXPECT_EQ(r.status, 2) << c.args.substr(0, 40);
    EXPECT_EQ(r.err, "[XBOX LAUNCHER] " + c.message + "\n") << c.args.substr(0, 40);
    EXPECT_FALSE(fs::exists(path("result.txt")));
  }
  // A remembered selection must not stand in for a missing owned executable.
  write_text(path("rom.cfg"), path("game.xbe").string() + "\n");
  EXPECT_EQ(launcher("launch.cat result.txt missing.xbe --validate-xbe").status, 2);
  EXPECT_FALSE(fs::exists(path("result.txt")));
}

// A window that cannot open still writes the result, with code 2, and the
// program ends with status 2.
TEST_F(LauncherProcess, AWindowThatCannotOpenEndsWithCodeTwo) {
  catalog("");
  // Started without a validate switch, so that the launcher goes on to open its window. The
  // variable has to stand before the program name, which launcher() has no room for.
  ProcessResult r = run_command(
      "SDL_VIDEODRIVER=no-such-driver " + shell_quote(launcher_program()) + " launch.cat result.txt game.xbe", dir_);
  EXPECT_EQ(r.status, 2);
  // SDL's own reason follows this prefix and can differ between systems, so only the prefix is
  // looked for.
  EXPECT_NE(r.err.find("[launcher] SDL_Init failed: "), std::string::npos) << r.err;
  EXPECT_NE(read_text(path("result.txt")).find("\nresult 2\nimage -\n"), std::string::npos);
}

TEST_F(LauncherProcess, ValidateXbeRefusesAFifoWithoutWaitingForAWriter) {
  catalog("game-id 4d530004\n");
  ASSERT_EQ(::mkfifo(path("pipe.xbe").c_str(), 0600), 0);
  // Bounded by timeout(1): a launcher that waited would otherwise outlive the test.
  const std::string args = " launch.cat result.txt pipe.xbe --validate-xbe";
  // Opening a FIFO to read normally blocks until a writer comes. On expiry timeout exits with 124,
  // which the check for status 2 tells apart from a refusal.
  ProcessResult r = run_command("timeout 60 " + shell_quote(launcher_program()) + args, dir_);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "[XBOX LAUNCHER] Cannot read selected game file\n");
  EXPECT_FALSE(fs::exists(path("result.txt")));
}

TEST_F(LauncherProcess, ValidateListsFeaturesAndWritesChoices) {
  const std::string P = "7065", vis = "70656d76616c652e656e68616e63656d656e742e76697375616c73";
  catalog("setup 1 " + std::string("2f6b2e62696e") + "\nconsole 1 0 2f65 2f73 " + "2f632e63686f696365" +
          " 2f682e696d67\nboot 0 2f626b - 2f622e63686f696365\nimage-import 2f78\n"
          "package " +
          vis + " - - -\npackage " + P +
          " - - -\n"
          "feature " +
          vis + " 726573 - - 1 " + "56697375616c20656e68616e63656d656e7473" +
          "\n"
          "option " +
          vis + " 726573 686569676874 - 31303830 -\nchoice " + vis +
          " 726573 686569676874 31303830 -\n"
          "feature " +
          P + " 6e6f6f7074 - - 0\n");
  ProcessResult r = launcher("launch.cat result.txt game.xbe --validate");
  ASSERT_EQ(r.status, 0) << r.err;
  // The first line belongs to a feature the catalog does not list, and the result below has no
  // record of it. The last column is the group: the first catalog feature names one in its final
  // field, while the second has no such field and falls under "Other".
  EXPECT_EQ(r.out,
            "[LAUNCHER MOD] quorvin.tools.graffiti\tmanage\tGameplay\n"
            "[LAUNCHER MOD] pemvale.enhancement.visuals\tres\tVisual enhancements\n"
            "[LAUNCHER MOD] pe\tnoopt\tOther\n");
  // Volume 100 and player auto are what the launcher writes when the catalog has no such records.
  // Package, choice and image-import records are not passed on, and console and boot come back
  // with fewer fields than they had.
  EXPECT_EQ(decoded_result(),
            "plov-launcher-result 1\nresult 0\nimage game.xbe\nvolume 100\nskip 0\nplayer auto \n"
            "kernel /k.bin\nconsole 1 /e /s /h.img\nboot 0 /bk\n"
            "feature pemvale.enhancement.visuals res 1\noption pemvale.enhancement.visuals res height 1080\n"
            "feature pe noopt 0\nend\n");
}

TEST_F(LauncherProcess, ValidateRefusesChoicesBeyondTheRendererLimit) {
  const std::string vis = "70656d76616c652e656e68616e63656d656e742e76697375616c73";
  // The option's current value is also listed as its choice, so it is a value the catalog permits
  // and only the renderer limit can refuse it.
  catalog("package " + vis + " - - -\nfeature " + vis +
          " 737570657273616d706c696e67 - - 1\n"
          "option " +
          vis +
          " 737570657273616d706c696e67 61786973 - 3634 -\n"
          "choice " +
          vis + " 737570657273616d706c696e67 61786973 3634 -\n");
  ProcessResult r = launcher("launch.cat result.txt game.xbe --validate");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "[XBOX LAUNCHER] Resolution, aspect and supersampling exceed the renderer limit. Choose a lower "
            "setting.\n");
  EXPECT_FALSE(fs::exists(path("result.txt")));
}

TEST_F(LauncherProcess, ResultToStandardOutputReachesTheHostsPipe) {
  catalog("volume 7\n");
  // The descriptor's own link, where /dev/stdout leads: a fault that replaced
  // the node could not make a file there.
  ProcessResult r = launcher("launch.cat /proc/self/fd/1 game.xbe --validate | cat");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // This text comes straight from the pipe, not through decoded_result(), so the image name is
  // still hex and the empty player field still "-". The exact comparison also means that nothing
  // but the records may reach standard output.
  EXPECT_EQ(r.out, "plov-launcher-result 1\nresult 0\nimage 67616d652e786265\nvolume 7\nskip 0\nplayer auto -\nend\n");
}

TEST_F(LauncherProcess, ResultThatCannotBeWrittenIsReported) {
  catalog("");
  fs::create_directories(path("folder"));
  // Two ways to fail: a parent folder that does not exist, and a target that is itself a folder.
  // Only the second puts a line naming the node before the general message.
  const struct {
    const char* result;
    const char* said;  // the line that names the refused node, if any
  } cases[] = {{"missing/result.txt", ""}, {"folder", "[LAUNCHER FILE] refused=folder path=folder\n"}};
  for (const auto& c : cases) {
    ProcessResult r = launcher(std::string("launch.cat ") + c.result + " game.xbe --validate");
    EXPECT_EQ(r.status, 2) << c.result;
    EXPECT_EQ(r.err, std::string(c.said) + "[XBOX LAUNCHER] Cannot save launcher result\n") << c.result;
  }
  // The folder must still be there and have nothing in it, neither a result nor a leftover
  // temporary file. If it were gone, is_empty would throw and fail the test too.
  EXPECT_TRUE(fs::is_empty(path("folder")));
}

}  // namespace
