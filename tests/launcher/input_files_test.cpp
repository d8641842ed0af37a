// The binding files of each console family, read and written in a scratch
// working folder: golden files, round trips and the edge cases of each
// format, the pad binding store and the line-preserving INI editor.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "input_io.h"
#include "input_support.h"

namespace launcher_test {
namespace {

using namespace launcher;

// Tests the binding files from both ends: a test puts a file in the scratch folder or leaves it
// missing, calls the module of one console family, then checks the values reported and often the
// exact text left on disk. The modules keep what they have loaded in memory, so the forget and
// release_all calls between steps make the next read come from the file and prove that a change
// was really written. Keys are SDL scancodes, with 0 for none. The suites share one fixture under
// different aliases, which give them their names.
std::string golden(const std::string& name) { return read_text(fixtures_dir() + "/input_golden/" + name); }

// ---- Generic controller keybinds ----------------------------------------------

using ControllerKeybinds = InputTest;

// The captured output tells the two paths apart: the first load finds no file and writes one, the
// second finds that file and must not change a byte.
TEST_F(ControllerKeybinds, AMissingFileIsCreatedByteExactAndThenLoadedUnchanged) {
  testing::internal::CaptureStdout();
  controller_keybinds_load(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote keybinds.ini\n");
  EXPECT_EQ(file("keybinds.ini"), golden("keybinds_default.ini"));

  controller_keybinds_forget();
  testing::internal::CaptureStdout();
  controller_keybinds_load(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded keybinds.ini\n");
  EXPECT_EQ(file("keybinds.ini"), golden("keybinds_default.ini"));
  // Players count from 1 in this family, while the ZOV, NES and Genesis calls further down count
  // from 0.
  EXPECT_EQ(controller_keybinds_get_key(1, 6), 40);  // start = Return
}

// "Escape" and "Space" are SDL's own names; "esc", "LSHIFT" and "rctrl" are not and need the alias
// table. The default of "a" is X (27), so the 0 for "None", an empty value or a misspelt name
// shows that such a line clears the key and does not fall back to the default.
TEST_F(ControllerKeybinds, ValuesResolveThroughSdlNamesThenAliases) {
  struct Case {
    const char* value;
    int scancode;
  } cases[] = {{"esc", 41},     {"Escape", 41}, {"LSHIFT", 225},  {"None", 0},       {"", 0},
               {"Misspelt", 0}, {"rctrl", 228}, {"Keypad +", 87}, {"backslash", 49}, {"Space", 44}};
  for (const Case& c : cases) {
    // Drops the previous case's tables, so the result comes from this case's file and the defaults
    // alone.
    controller_keybinds_forget();
    put("keybinds.ini", std::string("[player1]\na = ") + c.value + "\n");
    testing::internal::CaptureStdout();
    controller_keybinds_load(nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(controller_keybinds_get_key(1, 0), c.scancode) << c.value;
  }
}

TEST_F(ControllerKeybinds, OnlyExactSectionNamesSelectATable) {
  // Tab is scancode 43, so it would show up in the first check if "[Player1]" were accepted.
  // Section names are matched by exact case, yet the key START is found in capitals.
  put("keybinds.ini", "[Player1]\na = Tab\n[player2]\nSTART=Space\nb = Q\nb = W\nbogus = E\n[other]\nx = Tab\n");
  testing::internal::CaptureStdout();
  controller_keybinds_load(nullptr);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(controller_keybinds_get_key(1, 0), 27);  // "[Player1]" ignored: the default X stays
  EXPECT_EQ(controller_keybinds_get_key(2, 6), 44);  // no blanks, capital key
  EXPECT_EQ(controller_keybinds_get_key(2, 1), 26);  // the later line wins
  EXPECT_EQ(controller_keybinds_get_key(2, 2), 22);  // unnamed actions keep their value
}

TEST_F(ControllerKeybinds, SavingReplacesUserCommentsWithTheHeader) {
  put("keybinds.ini", "# my notes\n[player1]\nl3 = Tab\n");
  testing::internal::CaptureStdout();
  controller_keybinds_load(nullptr);
  // Action 14 is l3. Clearing it undoes the one difference from the defaults, so the saved file
  // can be compared with the default golden, and the lost "# my notes" line shows that saving
  // writes the file anew.
  controller_keybinds_set_key(1, 14, 0);
  controller_keybinds_save();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded keybinds.ini\n[Keybinds] Wrote keybinds.ini\n");
  EXPECT_EQ(file("keybinds.ini"), golden("keybinds_default.ini"));
}

// The state array is indexed by scancode. Both players have X on "a" and Return on "start" by
// default, so the same array serves both calls: X alone gives 8, X with Return gives 8 | 256 =
// 264, and Q adds nothing. A null array counts as no key held.
TEST_F(ControllerKeybinds, TheButtonMaskFollowsThePlayersKeys) {
  uint8_t state[512] = {};
  state[27] = 1;  // X, the default "a"
  EXPECT_EQ(controller_keybinds_button_mask(state, 1), 8u);
  state[40] = 1;  // Return, "start"
  state[20] = 1;  // Q, "l2" takes no part
  EXPECT_EQ(controller_keybinds_button_mask(state, 2), 8u | 256u);
  EXPECT_EQ(controller_keybinds_button_mask(nullptr, 1), 0u);
}

// ---- ini_write_value ------------------------------------------------------------

using IniEditor = InputTest;

// The cases fix the order of choices: a live line of the key is replaced first, then a commented
// one is brought to life, then a new line goes after the section's last line with content, and a
// missing section is added at the end. Section and key match in any letter case; the key is
// written in the caller's spelling, while an existing header keeps its own.
TEST_F(IniEditor, WritesTheValueAndKeepsEveryOtherLine) {
  struct Case {
    const char* name;
    const char* input;  // null: no file
    const char* section;
    const char* key;
    const char* value;
    const char* expected;
  } cases[] = {
      {"missing file", nullptr, "KeyMap", "Turbo", "Tab", "[KeyMap]\nTurbo = Tab\n"},
      {"empty file", "", "KeyMap", "Turbo", "Tab", "[KeyMap]\nTurbo = Tab\n"},
      {"other letter case replaced whole", "a = 1\n[keymap]\nturbo=F1 # old\nx = 2\n", "KeyMap", "Turbo", "Tab",
       "a = 1\n[keymap]\nTurbo = Tab\nx = 2\n"},
      {"commented line becomes live", "[S]\n#  Key = old\nz = 1\n", "S", "key", "v", "[S]\nkey = v\nz = 1\n"},
      {"live line wins over the comment", "[S]\n# key = old\nkey = 1\n", "S", "key", "v",
       "[S]\n# key = old\nkey = v\n"},
      {"Controls never touches ControlsP2", "[GamepadMap]\nControlsP2 = A\n", "GamepadMap", "Controls", "B",
       "[GamepadMap]\nControlsP2 = A\nControls = B\n"},
      {"inserted before trailing empty lines", "[A]\nx = 1\n\n\n[B]\ny = 2\n", "A", "k", "v",
       "[A]\nx = 1\nk = v\n\n\n[B]\ny = 2\n"},
      {"comments count as content", "[A]\nx = 1\n# note\n\n[B]\n", "A", "k", "v", "[A]\nx = 1\n# note\nk = v\n\n[B]\n"},
      {"empty section gets the line after its header", "[A]\n  \n[B]\n", "A", "k", "v", "[A]\nk = v\n  \n[B]\n"},
      {"missing section after a value line", "x = 1\n", "New", "k", "v", "x = 1\n\n[New]\nk = v\n"},
      {"missing section after an empty line", "x = 1\n\n", "New", "k", "v", "x = 1\n\n[New]\nk = v\n"},
      {"CR LF endings become LF", "[A]\r\nx = 1\r\ny = 2\r\n", "A", "x", "3", "[A]\nx = 3\ny = 2\n"},
      {"no value writes an empty one", "[A]\nk = 1\n", "A", "k", nullptr, "[A]\nk = \n"},
      {"header without a closing bracket", "[A\nk = 1\n", "A", "k", "2", "[A\nk = 2\n"},
      {"indented header and key", "  [A]\n\tk\t= 1\n", "a", "K", "2", "  [A]\nK = 2\n"},
      {"key prefix is not the key", "[A]\nkeys = 1\n", "A", "key", "2", "[A]\nkeys = 1\nkey = 2\n"},
      {"last line without a feed", "[A]\nk = 1", "A", "j", "2", "[A]\nk = 1\nj = 2\n"},
  };
  for (const Case& c : cases) {
    // Clears the file of the previous case, since a null input has to mean that no file exists.
    // The empty string is a separate case, in which an empty file does exist.
    std::remove("config.ini");
    if (c.input) put("config.ini", c.input);
    ini_write_value("config.ini", c.section, c.key, c.value);
    EXPECT_EQ(file("config.ini"), c.expected) << c.name;
  }
}

TEST_F(IniEditor, AFileThatCannotBeReadIsNeverRewritten) {
  // A blocking open for reading would wait forever on a pipe nobody writes to, so the test can end
  // only if the editor refuses without waiting.
  ASSERT_EQ(mkfifo(path("pipe.ini").c_str(), 0600), 0);
  testing::internal::CaptureStderr();
  ini_write_value("pipe.ini", "A", "k", "v");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[INPUT] refused path=pipe.ini reason=not a regular file"),
            std::string::npos);
  struct stat st{};
  ASSERT_EQ(stat(path("pipe.ini").c_str(), &st), 0);
  // Still a pipe: the editor has not put a regular file in its place.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // Larger than any binding file may be: refused, left as it is.
  const std::string big(launcher::input::kMaxInputFileBytes + 1, 'x');
  // One byte over the limit, the smallest size that must be refused.
  put("big.ini", big);
  testing::internal::CaptureStderr();
  ini_write_value("big.ini", "A", "k", "v");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("reason=too large"), std::string::npos);
  // If the refused file were taken for an empty one, the editor would leave the 10 bytes of
  // "[A]\nk = v\n" here.
  EXPECT_EQ(file("big.ini").size(), big.size());
}

// ---- Pad binding store --------------------------------------------------------------

using PadStore = InputTest;

// Opening is enough to create the file; no save call is needed.
TEST_F(PadStore, ANewZovStoreHoldsTheHeaderAndTheDefaultMapping) {
  ASSERT_NE(pad_store_open(&kZovPadSpec, "input.ini"), nullptr);
  EXPECT_EQ(file("input.ini"), golden("zov_input_default.ini"));
}

// Opening rewrites a file only for a reason: the old layout or a clash between two directions. In
// the clash both up and down read dpdown, so up goes back to dpup and down keeps its source. The
// last case names a single action and still stays byte for byte as it was, so missing actions
// alone are no reason to rewrite.
TEST_F(PadStore, RepairAndRewriteOnOpen) {
  struct Case {
    const char* name;
    const char* input;
    const char* expected;  // null: the file stays as it is
    bool at_start;
  } cases[] = {
      {"old format: comments and [controller] kept, blank lines dropped",
       "; mine\n\n[controller]\nenabled = true\n\n[mapping]\nup = dpup\n\n[gamepads]\n00ff = Old\n",
       "; mine\n[controller]\nenabled = true\n[gamepads]\n00ff = Old\n\n[mapping]\n", true},
      {"two directions on one source: the first returns to its default",
       "[mapping]\nup = dpdown\ndown = dpdown\nls_up = lefty-\n", "[mapping]\nup        = dpup\ndown      = dpdown\n",
       false},
      {"current format without repairs", "[mapping]\nls_up = lefty-\n", nullptr, false},
  };
  for (const Case& c : cases) {
    // Frees the store of the previous case; otherwise the open below could return it without
    // reading the new text.
    pad_store_release_all();
    put("input.ini", c.input);
    pad_store_open(&kZovPadSpec, "input.ini");
    const std::string out = file("input.ini");
    if (!c.expected) {
      EXPECT_EQ(out, c.input) << c.name;
      continue;
    }
    // With at_start the expected text must open the file, so kept lines come before the new
    // mapping. In the other case it may stand anywhere, and the header must come first instead:
    // rfind with position 0 can match only at the very start.
    const size_t at = out.find(c.expected);
    ASSERT_NE(at, std::string::npos) << c.name << "\n" << out;
    // Nothing kept: the new file starts with the standard header.
    EXPECT_EQ(c.at_start ? at : out.rfind("; Lumenrig input mapping.", 0), 0u) << c.name << "\n" << out;
  }
}

TEST_F(PadStore, ValuesKeepTheFirstSourceAndNamesComeFromGamepadsFirst) {
  // The file mixes forms the store has to normalise: a second source on cross, the word
  // "disabled", a GUID in capitals, a deadzone of 250 and a flag of 7. They come back as "a",
  // "none", the GUID in small letters, 100 and 1.
  put("input.ini",
      "[gamepads]\n0300aa = Pad From List\n[mapping]\ncross = A, B\nsquare = disabled\nls_up = lefty-\n"
      "[mapping.0300AA]\nname = Ignored Name\ndeadzone = 250\nname_custom = 7\ncircle = none\n");
  char text[48];
  // No section exists for "nope", so the shared [mapping] answers. Action 6 is cross, and of "A,
  // B" only the first source is kept.
  pad_store_binding_text(&kZovPadSpec, "input.ini", "nope", 6, text, sizeof text);
  EXPECT_STREQ(text, "a");
  pad_store_binding_text(&kZovPadSpec, "input.ini", "0300aa", 5, text, sizeof text);
  EXPECT_STREQ(text, "b");  // unbound in the pad: the default mapping shows
  pad_store_pad_name(&kZovPadSpec, "input.ini", "0300aa", text, sizeof text);
  EXPECT_STREQ(text, "Pad From List");
  EXPECT_EQ(pad_store_pad_deadzone(&kZovPadSpec, "input.ini", "0300aa"), 100);
  EXPECT_TRUE(pad_store_has_custom_name(&kZovPadSpec, "input.ini", "0300aa"));
  // The file is checked after this call. The live name does not replace the custom one, and the
  // deadzone of -1 leaves the stored 100 in place.
  pad_store_remember_pad(&kZovPadSpec, "input.ini", "0300aa", "Live", -1);  // custom names stay
  const std::string out = file("input.ini");
  EXPECT_NE(out.find("cross     = a\n"), std::string::npos) << out;
  EXPECT_NE(out.find("square    = none\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[gamepads]\n0300aa = Pad From List\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[mapping.0300aa]\ndeadzone  = 100\nname_custom = 1\n"), std::string::npos) << out;
}

TEST_F(PadStore, SixteenPadsAreRememberedAndTheSeventeenthIsNot) {
  for (int i = 0; i < 17; ++i) {
    char guid[40];
    // The GUIDs are the numbers 1 to 17 in hexadecimal, padded to 32 digits: the sixteenth pad
    // ends in 10 and the seventeenth in 11.
    std::snprintf(guid, sizeof guid, "%032x", i + 1);
    // The fourth pad reports only the generic name "Gamepad". The store then makes up a name from
    // the last eight characters of the GUID, here 00000004, so that such pads can be told apart.
    pad_store_remember_pad(&kN64PadSpec, "input.ini", guid, i == 3 ? "Gamepad" : "Pad", 20);
  }
  EXPECT_EQ(pad_store_pad_count(&kN64PadSpec, "input.ini"), 16);
  char guid[40], name[64];
  ASSERT_EQ(pad_store_pad_at(&kN64PadSpec, "input.ini", 3, guid, sizeof guid, name, sizeof name), 1);
  EXPECT_STREQ(name,
               "Controller \xe2\x80\xa6"
               "00000004");
  EXPECT_EQ(pad_store_pad_at(&kN64PadSpec, "input.ini", 16, guid, sizeof guid, name, sizeof name), 0);
  // The file holds the sixteen and reads back the same after a fresh start.
  pad_store_release_all();
  EXPECT_EQ(pad_store_pad_count(&kN64PadSpec, "input.ini"), 16);
  // This is the seventeenth pad, which got no slot, so the answer is the default of 15 for this
  // spec and not the 20 it was remembered with.
  EXPECT_EQ(pad_store_pad_deadzone(&kN64PadSpec, "input.ini", "00000000000000000000000000000011"), 15);
  EXPECT_EQ(pad_store_pad_deadzone(&kN64PadSpec, "input.ini", "00000000000000000000000000000010"), 20);

  pad_store_forget_pad(&kN64PadSpec, "input.ini", "00000000000000000000000000000001");
  // Renaming an unknown pad creates its entry, which takes slot 0, just freed by the call above.
  pad_store_rename_pad(&kN64PadSpec, "input.ini", "abc", "Mine");
  ASSERT_EQ(pad_store_pad_at(&kN64PadSpec, "input.ini", 0, guid, sizeof guid, name, sizeof name), 1);
  EXPECT_STREQ(guid, "abc");  // the freed slot
  EXPECT_STREQ(name, "Mine");
  // With "abc" in the freed slot all sixteen are taken again, so "de" finds no room yet. It gets
  // slot 0 only when save_pad runs after "abc" is forgotten.
  pad_store_remember_pad(&kN64PadSpec, "input.ini", "de", "Gamepad", 5);
  pad_store_forget_pad(&kN64PadSpec, "input.ini", "abc");
  pad_store_save_pad(&kN64PadSpec, "input.ini", "de", "", 0, -1);
  ASSERT_EQ(pad_store_pad_at(&kN64PadSpec, "input.ini", 0, guid, sizeof guid, name, sizeof name), 1);
  EXPECT_STREQ(name, "Controller");  // a GUID shorter than eight characters
}

TEST_F(PadStore, BindingsAreSetFromSdlNamesAndReset) {
  // The last three arguments are kind, index and direction: kind 2 is an axis, so 2, 1, -1 is
  // "lefty-"; kind 1 is a button, so 1, 0 is "a"; kind 0 unbinds.
  pad_store_set_binding(&kZovPadSpec, "input.ini", "g1", 0, 2, 1, -1);
  pad_store_set_binding(&kZovPadSpec, "input.ini", "g1", 1, 1, 0, 0);
  pad_store_set_binding(&kZovPadSpec, "input.ini", "g1", 2, 0, 0, 0);
  // Action 24 is not taken by the store: although button 0 is set here, its text below is
  // "(unbound)".
  pad_store_set_binding(&kZovPadSpec, "input.ini", "g1", 24, 1, 0, 0);
  pad_store_release_all();  // read back from the file
  char text[48];
  const char* expected[] = {"lefty-", "a", "dpleft"};  // unbound shows the default mapping
  for (int a = 0; a < 3; ++a) {
    pad_store_binding_text(&kZovPadSpec, "input.ini", "g1", a, text, sizeof text);
    EXPECT_STREQ(text, expected[a]);
  }
  // The shown "dpleft" is only a fallback. The pad's own section records the unbinding as none,
  // while the shared mapping keeps its default.
  EXPECT_NE(file("input.ini").find("left      = none\n"), std::string::npos);
  pad_store_binding_text(&kZovPadSpec, "input.ini", "g1", 24, text, sizeof text);
  EXPECT_STREQ(text, "(unbound)");
  pad_store_reset_pad(&kZovPadSpec, "input.ini", "g1");
  pad_store_binding_text(&kZovPadSpec, "input.ini", "g1", 0, text, sizeof text);
  EXPECT_STREQ(text, "dpup");
}

TEST_F(PadStore, AFifthSpecGetsNoStore) {
  // Two copies with equal content but different addresses. A store belongs to the address of its
  // spec, so extra[0] takes a fourth store beside the one of kSnesPadSpec.
  const PadBindingSpec extra[2] = {kSnesPadSpec, kSnesPadSpec};
  EXPECT_NE(pad_store_open(&kZovPadSpec, "a.ini"), nullptr);
  EXPECT_NE(pad_store_open(&kN64PadSpec, "b.ini"), nullptr);
  EXPECT_NE(pad_store_open(&kSnesPadSpec, "c.ini"), nullptr);
  // This takes the last store. All four must be free when the test starts, so one left open by an
  // earlier test would make this line fail.
  EXPECT_NE(pad_store_open(&extra[0], "d.ini"), nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(pad_store_reload(&extra[1], "e.ini"), nullptr);
  char expected[128];
  // The address is printed with the same %p conversion, as its form differs between C libraries.
  std::snprintf(expected, sizeof expected,
                "[pad_binds] no free store for spec %p \xe2\x80\x94 raise VYQ_PAD_MAX_STORES\n",
                static_cast<const void*>(&extra[1]));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
  // Calls for a spec without a store still answer, with no pads and a deadzone of 10, and create
  // no file.
  EXPECT_EQ(pad_store_pad_count(&extra[1], "e.ini"), 0);
  EXPECT_EQ(pad_store_pad_deadzone(&extra[1], "e.ini", "x"), 10);
  EXPECT_FALSE(fs::exists(path("e.ini")));
}

TEST_F(PadStore, AStoreThatCannotBeReadIsLeftAlone) {
  // A folder under the file's name can be neither read nor replaced by a file. Like the pipe above
  // it must be refused and left in place.
  fs::create_directory(path("input.ini"));
  testing::internal::CaptureStderr();
  pad_store_remember_pad(&kZovPadSpec, "input.ini", "g", "Pad", 3);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[INPUT] refused path=input.ini"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(path("input.ini")));
}

TEST_F(PadStore, PathBesideKeepsTheFolder) {
  char out[32];
  path_beside("/a/b/keybinds.ini", "input.ini", out, sizeof out);
  EXPECT_STREQ(out, "/a/b/input.ini");
  path_beside("input.cfg", "input.ini", out, sizeof out);
  EXPECT_STREQ(out, "input.ini");
  // Without a path there is no folder to keep. The size of 6 leaves room for five characters and
  // the terminator, so the name is cut to "input".
  path_beside(nullptr, "input.ini", out, 6);
  EXPECT_STREQ(out, "input");
  // An empty name gives an empty result, not the bare folder "/a/".
  path_beside("/a/", "", out, sizeof out);
  EXPECT_STREQ(out, "");
}

// ---- ZOV keybinds ------------------------------------------------------------------

using ZovKeybinds = InputTest;

TEST_F(ZovKeybinds, AFileWithoutItsOwnActionsIsReplacedByTheDefaults) {
  // "up" alone does not mark the file as belonging to this family, so its W (26) is dropped with
  // the rest and slot 0 reads the default, the Up arrow (82).
  put("keybinds.ini", "[player1]\nup = W\n");
  zov_keybinds_load("keybinds.ini");
  EXPECT_EQ(zov_keybinds_get_slot("keybinds.ini", 0, 0, 0), 82);
  EXPECT_EQ(file("keybinds.ini"), golden("zov_keybinds_default.ini"));
}

TEST_F(ZovKeybinds, SlotsParseMouseButtonsAndIgnoreOtherSections) {
  put("keybinds.ini",
      "[player1]\ncross = Mouse2, space\nsquare = rmb\nl1 = lalt\n[player6]\ncircle = Q\n[keys]\ncircle = Q\n"
      "[player2]\ntriangle = None\nup = None\n");
  // Mouse buttons are stored above the 512 scancodes as 512 plus the button number: Mouse2 is 514,
  // and rmb is button 3, so 515.
  EXPECT_EQ(zov_keybinds_get_slot("keybinds.ini", 0, 6, 0), 514);
  EXPECT_EQ(zov_keybinds_get_slot("keybinds.ini", 0, 6, 1), 44);
  EXPECT_EQ(zov_keybinds_get_slot("keybinds.ini", 0, 7, 0), 515);
  EXPECT_EQ(zov_keybinds_get_slot("keybinds.ini", 0, 8, 0), 226);
  EXPECT_EQ(zov_keybinds_get_slot("keybinds.ini", 0, 5, 0), 22);  // player 6 and [keys] ignored
  EXPECT_EQ(zov_keybinds_get_slot("keybinds.ini", 1, 4, 0), 0);   // player 2 keeps its other keys
  // Player indices run from 0 to 4; index 5 gives no key, even though the file has a [player6]
  // section.
  EXPECT_EQ(zov_keybinds_get_slot("keybinds.ini", 5, 0, 0), 0);
}

TEST_F(ZovKeybinds, ASecondaryEqualToThePrimaryMovesAndTheFileReadsBack) {
  // X is already the primary key of cross. The new choice wins and the primary becomes empty, so
  // one key never fills both slots.
  zov_keybinds_set_slot("keybinds.ini", 2, 6, 1, 27);  // cross: X as secondary
  EXPECT_EQ(zov_keybinds_get_slot("keybinds.ini", 2, 6, 0), 0);
  zov_keybinds_set_slot("keybinds.ini", 2, 4, 1, 515);
  zov_keybinds_forget();
  // The empty primary has to survive the file as well: X must come back as the secondary and not
  // slide into the first slot.
  EXPECT_EQ(zov_keybinds_get_slot("keybinds.ini", 2, 6, 0), 0);
  EXPECT_EQ(zov_keybinds_get_slot("keybinds.ini", 2, 6, 1), 27);
  EXPECT_EQ(zov_keybinds_get_slot("keybinds.ini", 2, 4, 1), 515);
  EXPECT_NE(file("keybinds.ini").find("triangle  = A, Mouse3\n"), std::string::npos);
  zov_keybinds_reset_player("keybinds.ini", 2);
  zov_keybinds_forget();
  EXPECT_EQ(zov_keybinds_get_slot("keybinds.ini", 2, 6, 0), 27);
  EXPECT_EQ(file("keybinds.ini"), golden("zov_keybinds_default.ini"));
}

// ---- N64 input.cfg ---------------------------------------------------------------------

using N64Input = InputTest;

// Returns the kind and hands out the value only on request. Device 0 is the keyboard (kb), device
// 1 the pad.
int n64_get(int device, int input, int slot, int* value = nullptr) {
  int kind = 0, v = 0;
  n64_input_get("input.cfg", device, input, slot, &kind, &v);
  if (value) *value = v;
  return kind;
}

TEST_F(N64Input, LinesAreReadExactly) {
  // The inputs checked below are numbered A 0, B 1, Z 2, L 8, R 9 and C_UP 10. The two pad.Z lines
  // stand in reverse on purpose: a slot 0 line starts the input afresh, so a writer has to put
  // slot 0 before slot 1.
  put("input.cfg",
      "# c\npad.Z.1=axis+:5\npad.Z.0=axis+:4\nkb.a.0=key:4\nkb.A.0 = key:27\nkb.B.0=key:4\nkb.L.1=joyaxis-:2\n"
      "kb.R.0=wheel:3\nkb.START.2=key:4\nmouse.A.0=key:4\nkb.C_UP.0=none\n");
  int value = 0;
  EXPECT_EQ(n64_get(1, 2, 1), 0);  // the slot-0 line cleared slot 1
  EXPECT_EQ(n64_get(1, 2, 0, &value), 3);
  EXPECT_EQ(value, 4);
  EXPECT_EQ(n64_get(0, 0, 0, &value), 1);
  EXPECT_EQ(value, 27);  // both "A" lines ignored
  EXPECT_EQ(n64_get(0, 1, 0, &value), 1);
  EXPECT_EQ(value, 4);
  EXPECT_EQ(n64_get(0, 8, 1, &value), 7);
  EXPECT_EQ(n64_get(0, 9, 0, &value), 1);
  EXPECT_EQ(value, 8);  // unknown kind word: default E
  EXPECT_EQ(n64_get(0, 10, 0, &value), 0);
  EXPECT_EQ(value, -1);
  // There is no device 2. n64_get starts its value at 0, so the -1 shows that the call writes its
  // outputs for a bad device too.
  EXPECT_EQ(n64_get(2, 0, 0, &value), 0);
  EXPECT_EQ(value, -1);
}

TEST_F(N64Input, ResettingThePadWritesTheDefaultLayout) {
  // Only the pad is reset, but the file is written as a whole, with the keyboard's lines included.
  n64_input_reset_device("input.cfg", 1);
  const std::string out = file("input.cfg");
  EXPECT_EQ(out, golden("n64_input_default.cfg"));
  size_t slot1 = 0;
  // ".1=" occurs just in lines for slot 1, so this counts the second bindings; empty second slots
  // must not be written.
  for (size_t at = out.find(".1="); at != std::string::npos; at = out.find(".1=", at + 1)) ++slot1;
  EXPECT_EQ(slot1, 3u);  // kb Z and START, pad Z
  EXPECT_NE(out.find("pad.Z.1=axis+:5\n"), std::string::npos);
}

TEST_F(N64Input, AnUnboundDefaultStaysUnboundAfterAFreshStart) {
  // Kind 0 unbinds keyboard A, which has a default key. The file must say so explicitly, because a
  // line merely left out would bring the default back on the next load.
  n64_input_set("input.cfg", 0, 0, 0, 0, -1);
  n64_input_set("input.cfg", 1, 3, 1, 2, 7);
  n64_input_forget();
  EXPECT_EQ(n64_get(0, 0, 0), 0);
  int value = 0;
  EXPECT_EQ(n64_get(1, 3, 1, &value), 2);
  EXPECT_EQ(value, 7);
}

// Numbers without a name still get a text: scancode 0 becomes "Key 0", button 15, one past D-Pad
// Right, becomes "Button", and axis 6 becomes "Axis-". Kinds 5 to 7 show the raw joystick number,
// and unbound is a dash.
TEST_F(N64Input, BindingTexts) {
  struct Case {
    int kind, value;
    const char* text;
  } cases[] = {
      {1, 4, "A"},     {1, 0, "Key 0"}, {2, 14, "D-Pad Right"}, {2, 15, "Button"}, {3, 1, "L-Stick Down"}, {4, 5, "RT"},
      {4, 6, "Axis-"}, {5, 3, "Btn 3"}, {6, 2, "Axis 2+"},      {7, 2, "Axis 2-"}, {0, -1, "\xe2\x80\x94"}};
  for (const Case& c : cases) {
    char text[32];
    n64_binding_text(c.kind, c.value, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.kind << " " << c.value;
  }
}

// ---- NES keybinds -------------------------------------------------------------------------

using NesKeybinds = InputTest;

TEST_F(NesKeybinds, ANewFileIsCreatedWithTwoPlayersAndTheRuntimesSections) {
  nes_keybinds_load("keybinds.ini");
  EXPECT_EQ(file("keybinds.ini"), golden("nes_keybinds_default.ini"));
}

TEST_F(NesKeybinds, AnOlderFileGetsTheCameraKeysAndOptionsAreRead) {
  // "b = Zed" names no key and "crosshair = on" is not a word that switches an option on, whereas
  // "Yes" is. The [camera] section has one key and lacks the others.
  put("keybinds.ini",
      "[player1]\na = Q\nb = Zed\n[player3]\nup = I\n[zapper]\nmouse = Yes\ncrosshair = on\n[camera]\nreset = F1\n");
  nes_keybinds_load("keybinds.ini");
  EXPECT_EQ(nes_keybinds_get("keybinds.ini", 0, 4), 20);
  EXPECT_EQ(nes_keybinds_get("keybinds.ini", 0, 5), 0);   // a misspelt name gives none
  EXPECT_EQ(nes_keybinds_get("keybinds.ini", 2, 0), 12);  // player 3 is read
  // Both start at the opposite of the expected result, so the call has to write each of them.
  bool mouse = false, crosshair = true;
  nes_zapper_options("keybinds.ini", &mouse, &crosshair);
  EXPECT_TRUE(mouse);
  EXPECT_FALSE(crosshair);
  const std::string out = file("keybinds.ini");
  // Loading alone completes the file: the missing camera keys are added after the user's line, and
  // reset keeps F1 without a second line for its default.
  EXPECT_NE(out.find("[camera]\nreset = F1\nlook_up = Keypad 8\nlook_down = Keypad 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("toggle = Keypad 0\n"), std::string::npos);
  EXPECT_EQ(out.find("reset = Keypad 5"), std::string::npos);
}

TEST_F(NesKeybinds, ChangesRoundTripThroughTheFile) {
  nes_keybinds_set("keybinds.ini", 3, 6, 44);
  // Camera key 11 is the toggle on Keypad 0 (98). Setting it to 0 must be stored as none, or the
  // load after the forget would restore 98.
  nes_set_camera_key("keybinds.ini", 11, 0);
  nes_set_zapper_options("keybinds.ini", false, true);
  nes_keybinds_forget();
  EXPECT_EQ(nes_keybinds_get("keybinds.ini", 3, 6), 44);
  EXPECT_EQ(nes_camera_key("keybinds.ini", 11), 0);
  bool mouse = true;
  // Either output may be null when the caller wants just one option.
  nes_zapper_options("keybinds.ini", &mouse, nullptr);
  EXPECT_FALSE(mouse);
  nes_keybinds_reset_player("keybinds.ini", 3);
  nes_reset_camera_keys("keybinds.ini");
  nes_keybinds_forget();
  EXPECT_EQ(nes_keybinds_get("keybinds.ini", 3, 6), 0);
  EXPECT_EQ(nes_camera_key("keybinds.ini", 11), 98);
  // The section of player 4 stays in the file after the reset, with its keys as None, because that
  // player has no default keys.
  EXPECT_NE(file("keybinds.ini").find("[player4]\nstart = None\nup = None\n"), std::string::npos);
}

// ---- Genesis settings.ini -----------------------------------------------------------------

using GenesisSettings = InputTest;

TEST_F(GenesisSettings, APlayerSectionIsAppendedOrEditedInPlace) {
  // The text has CR LF endings and no final feed, and sections of others on both sides that must
  // survive. Key names are case-sensitive: "key.up = 4" comes later than "key.Up = 26" and still
  // does not replace it. An axis without a sign counts as positive.
  put("settings.ini",
      "[video]\r\nscale = 3\r\n[input.p1]\r\n# mine\r\nkey.Up = 26\r\npad.A = axis:2:-\r\n"
      "pad.B = axis:2\r\npad.C = axis:2:+\r\nkey.up = 4\r\n\r\n[audio]\r\nrate = 48000");
  genesis_settings_load("settings.ini");
  int kind, index, direction;
  genesis_pad_binding("settings.ini", 0, 4, &kind, &index, &direction);
  EXPECT_EQ((std::vector<int>{kind, index, direction}), (std::vector<int>{2, 2, -1}));
  genesis_pad_binding("settings.ini", 0, 5, &kind, &index, &direction);
  EXPECT_EQ(direction, 1);
  genesis_pad_binding("settings.ini", 0, 6, &kind, &index, &direction);
  EXPECT_EQ(direction, 1);
  EXPECT_EQ(genesis_key_binding("settings.ini", 0, 0), 26);  // "key.up" is ignored

  // Player 2 has no section yet, so one is appended; the next call edits the section of player 1
  // where it stands. Both write the file at once, with no save call.
  genesis_set_key_binding("settings.ini", 1, 7, 44);
  // Only the sign of the direction counts: -3 is stored and read back as -1.
  genesis_set_pad_binding("settings.ini", 0, 11, 2, 5, -3);
  EXPECT_EQ(file("settings.ini"), golden("genesis_settings_edited.ini"));
  genesis_settings_forget();
  EXPECT_EQ(genesis_key_binding("settings.ini", 1, 7), 44);
  genesis_pad_binding("settings.ini", 0, 11, &kind, &index, &direction);
  EXPECT_EQ((std::vector<int>{kind, index, direction}), (std::vector<int>{2, 5, -1}));
}

// ---- Game Boy runtime preferences --------------------------------------------------------------

using GameBoyPrefs = InputTest;

TEST_F(GameBoyPrefs, AKeyLivesInOneSlotOnly) {
  // W (26) is by default the second key of up. The file moves it to the first slot, so the second
  // must end up empty instead of holding it twice.
  put("runtime_prefs.ini", "keyboard.up.0=key:26\n");
  gb_prefs_load("runtime_prefs.ini");
  EXPECT_EQ(gb_prefs_key("runtime_prefs.ini", 0, 0), 26);
  EXPECT_EQ(gb_prefs_key("runtime_prefs.ini", 0, 1), 0);  // W left its default slot
  gb_prefs_set_key("runtime_prefs.ini", 5, 0, 29);        // Z to b
  // Z was the first key of action 4. Taking it leaves that slot empty, and the second key, 13,
  // stays where it is and does not move up.
  EXPECT_EQ(gb_prefs_key("runtime_prefs.ini", 4, 0), 0);
  EXPECT_EQ(gb_prefs_key("runtime_prefs.ini", 4, 1), 13);
  // 512 is the first number past the scancodes, so the slot keeps its default of 14.
  gb_prefs_set_key("runtime_prefs.ini", 5, 1, 512);  // out of range: ignored
  EXPECT_EQ(gb_prefs_key("runtime_prefs.ini", 5, 1), 14);
}

TEST_F(GameBoyPrefs, TheRuntimesLinesAreKept) {
  // Unlike the N64 reader, this one accepts an indented line with blanks around the equals sign.
  // Slot 2 does not exist and "A" is not "a"; were case ignored, the last line would give 5
  // instead of 4.
  put("runtime_prefs.ini", "audio.volume=80\r\n  keyboard.a.0 = key:4\nkeyboard.a.2=key:4\nkeyboard.A.0=key:5\n");
  gb_prefs_load("runtime_prefs.ini");
  EXPECT_EQ(gb_prefs_key("runtime_prefs.ini", 4, 0), 4);
  // Any change writes the file, which is what lets the golden show that the runtime's own lines,
  // such as audio.volume, are kept.
  gb_prefs_set_key("runtime_prefs.ini", 6, 1, 0);
  EXPECT_EQ(file("runtime_prefs.ini"), golden("gb_prefs_edited.ini"));
  gb_prefs_forget();
  EXPECT_EQ(gb_prefs_key("runtime_prefs.ini", 4, 0), 4);
  gb_prefs_reset("runtime_prefs.ini");
  // Without this the 29 could come from memory; now it shows that the reset reached the file.
  gb_prefs_forget();
  EXPECT_EQ(gb_prefs_key("runtime_prefs.ini", 4, 0), 29);
}

}  // namespace
}  // namespace launcher_test
