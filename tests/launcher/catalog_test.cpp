// The launcher field codec and the strict catalog reader.
#include <sys/stat.h>

#include <stdexcept>

#include "catalog.h"
#include "launcher_test_support.h"

namespace {

using launcher::decode_launcher_field;
using launcher::encode_launcher_field;
using launcher::parse_launcher_catalog;

// Feeds catalog text to parse_launcher_catalog and hex tokens to the field codec, then compares
// the model that comes out or the message of the exception thrown. Most texts start from kHead,
// add the records under test and close with an end record. error_of and field_error turn a throw
// into its message and a success into an empty string, which lets tables hold accepted and refused
// input alike. The last test goes through real files, where read_launcher_catalog makes its own
// checks on file kind and size.
const std::string kId = std::string(64, 'a');
// Uses kId, so it has to stay below it: objects in one file are initialised in the order they are
// defined. It leaves out the end record so that cases can append to it, and parses once that is
// added.
const std::string kHead = "plov-launcher 1\ntitle 4b -\nidentity " + kId + "\n";

// Gives the refusal message, or an empty string when the text parses. The message is copied into
// the returned string before the exception goes away, and the parsed catalog is dropped.
std::string error_of(const std::string& text) {
  try {
    parse_launcher_catalog(text);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

std::string field_error(const std::string& token) {
  try {
    decode_launcher_field(token);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A field is lower-case hex with two digits a byte, and a lone dash stands for the empty string,
// so an empty field still takes up a token in its record.
TEST(LauncherField, DecodesEncodesAndRefusesBadTokens) {
  EXPECT_EQ(decode_launcher_field("41"), "A");
  EXPECT_EQ(decode_launcher_field("-"), "");
  EXPECT_EQ(decode_launcher_field("e282ac"), "\xe2\x82\xac");
  EXPECT_EQ(encode_launcher_field(""), "-");
  EXPECT_EQ(encode_launcher_field("abc"), "616263");
  // Bytes 1 to 255, to show that the codec changes none of them. Zero is left out because decoding
  // refuses it, as the 0041 token below shows.
  const std::string all = [] {
    std::string s;
    for (int i = 1; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
  }();
  EXPECT_EQ(decode_launcher_field(encode_launcher_field(all)), all);
  // The largest field accepted: 8192 digits make 4096 bytes. Two digits more are refused below.
  EXPECT_EQ(decode_launcher_field(std::string(8192, 'a')).size(), 4096u);
  // The size message covers an empty token, an odd digit count and too many digits. A token with
  // an acceptable length but bad content, such as an upper-case digit, a zero byte or two dashes,
  // gets the other message.
  struct {
    std::string token, message;
  } refused[] = {{"4G", "Invalid launcher field"},    {"4A", "Invalid launcher field"},
                 {"0041", "Invalid launcher field"},  {"414", "Invalid launcher field size"},
                 {"", "Invalid launcher field size"}, {std::string(8194, 'a'), "Invalid launcher field size"},
                 {"--", "Invalid launcher field"}};
  for (const auto& r : refused) EXPECT_EQ(field_error(r.token), r.message) << r.token.substr(0, 8);
}

TEST(LauncherCatalog, ReadsEveryRecordIntoTheModel) {
  // The title record is indented, split by a tab and followed by spaces, to show that blanks
  // around tokens do not matter. Short ids are written as hex directly: 70 is the package, 66 its
  // feature, 6f the option, and 61 and 62 the option's choices.
  const std::string text =
      "plov-launcher 1\n"
      "  title\t4b657374 6e6174697665  \n"
      "identity " +
      kId + "\nidentity " + std::string(64, 'b') +
      "\n"
      "skip 1\nvolume 7\n"
      "player gamepad " +
      encode_launcher_field(std::string(32, 'c')) +
      "\n"
      "game-id 4d530004\n"
      "setup 1 " +
      encode_launcher_field("/k/kernel.bin") +
      "\n"
      "console 1 0 " +
      encode_launcher_field("/e/eeprom.bin") + " " + encode_launcher_field("/s") + " " +
      encode_launcher_field("/c/console.choice") + " " + encode_launcher_field("/h/hdd.img") +
      "\n"
      "boot 1 " +
      encode_launcher_field("/b/k.bin") + " " + encode_launcher_field("ready") + " " +
      encode_launcher_field("/b/boot.choice") +
      "\n"
      "image-import " +
      encode_launcher_field("/x") +
      "\n"
      "package 70 " +
      encode_launcher_field("Pack") +
      " 31 -\n"
      "feature 70 66 " +
      encode_launcher_field("Feat") + " - 1 " + encode_launcher_field("Gameplay") +
      "\n"
      "option 70 66 6f " +
      encode_launcher_field("Opt") + " 62 " + encode_launcher_field("more") +
      "\n"
      "choice 70 66 6f 61 -\nchoice 70 66 6f 62 " +
      encode_launcher_field("B") +
      "\n"
      "end\n";
  auto c = parse_launcher_catalog(text);
  EXPECT_EQ(c->title, "Kest");
  EXPECT_EQ(c->title_detail, "native");
  EXPECT_EQ(c->identities.size(), 2u);
  EXPECT_EQ(c->settings.skip_launcher, 1);
  EXPECT_EQ(c->settings.volume, 7);
  // Neither the window scale nor the sample rate is named in the text, so these two values are the
  // settings' defaults.
  EXPECT_EQ(c->settings.window_scale, 2);
  EXPECT_EQ(c->settings.sample_rate, 48000);
  // The player record sets three things together: the source, the controller id and, below,
  // player1_auto to false.
  EXPECT_EQ(c->settings.input_source[0], 2);
  EXPECT_EQ(std::string(c->settings.gamepad_guid[0]), std::string(32, 'c'));
  EXPECT_FALSE(c->player1_auto);
  EXPECT_EQ(c->game_id, 0x4d530004u);
  // The one path of the setup record has to reach both the settings and the tools record.
  EXPECT_STREQ(c->settings.bios_path, "/k/kernel.bin");
  EXPECT_STREQ(c->tools->kernel_path, "/k/kernel.bin");
  EXPECT_STREQ(c->tools->eeprom_path, "/e/eeprom.bin");
  // Comes from the last token of the console record, which is optional: other console records in
  // these tests stop after three paths.
  EXPECT_STREQ(c->tools->hdd_path, "/h/hdd.img");
  EXPECT_EQ(c->tools->acknowledged, 1u);
  EXPECT_EQ(c->console_choice_path, "/c/console.choice");
  EXPECT_EQ(c->tools->boot_offered, 1);
  EXPECT_STREQ(c->tools->boot_status, "ready");
  EXPECT_EQ(c->boot_choice_path, "/b/boot.choice");
  EXPECT_EQ(c->tools->import_enabled, 1);
  EXPECT_EQ(c->image_import_folder, "/x");
  // An ASSERT, since the lines below index the first feature and would read past an empty list.
  ASSERT_EQ(c->features.size(), 1u);
  EXPECT_EQ(c->features[0].category, "Gameplay");
  // The option's stored value, token 62, which has to be one of the choices listed after it.
  EXPECT_EQ(c->features[0].options[0].value, "b");
  EXPECT_EQ(c->features[0].options[0].detail, "more");
  EXPECT_EQ(c->features[0].options[0].choices.size(), 2u);
}

TEST(LauncherCatalog, VolumeRecordsGiveTheirValueAndTheLastOneHolds) {
  // Leading zeros are fine within three digits, so 099 is 99. The pairs of records show that a
  // later 000 replaces a 7, so zero counts as a value and not as unset.
  struct {
    const char* records;
    int volume;
  } cases[] = {
      {"volume 000\n", 0},
      {"volume 0\n", 0},
      {"volume 100\n", 100},
      {"volume 099\n", 99},
      {"volume 7\nvolume 000\n", 0},
      {"volume 000\nvolume 7\n", 7},
      {"", 100},  // the settings default
  };
  for (const auto& c : cases) {
    auto catalog = parse_launcher_catalog(kHead + c.records + "end\n");
    EXPECT_EQ(catalog->settings.volume, c.volume) << c.records;
  }
}

TEST(LauncherCatalog, RefusesEachBrokenRecordWithItsMessage) {
  // These pieces build on one another: a feature needs its package before it, and an option needs
  // its feature.
  const std::string pkg = "package 70 - - -\n", feat = "feature 70 66 - - 1\n", opt = "option 70 66 6f - 61 -\n";
  // Matches the value 61 stored in opt. Choices come after their option, so whether the stored
  // value is valid can be settled only once the choices have been read; without this line opt is
  // refused as unsupported.
  const std::string ch = "choice 70 66 6f 61 -\n";
  // Cases are meant to break one rule each. Setup, console, boot and import records appear at most
  // once, with setup before console and console before the other two; breaking that gives the same
  // message as an unknown record, so there the name tells the cases apart.
  struct {
    const char* name;
    // The two long paths are valid fields and fail on their destination instead: 8192 digits
    // decode to 4096 bytes, which the codec accepts but the console path does not, and 1024 digits
    // decode to 512 bytes, too many for the kernel path in the settings.
    std::string text;
    const char* message;
  } cases[] = {
      {"header and end only", "plov-launcher 1\nend\n", "Incomplete launcher catalog"},
      {"no identity", "plov-launcher 1\ntitle 4b -\nend\n", "Incomplete launcher catalog"},
      {"empty title", "plov-launcher 1\ntitle - -\nidentity " + kId + "\nend\n", "Incomplete launcher catalog"},
      {"no end", kHead, "Incomplete launcher catalog"},
      {"schema", "plov-launcher 2\nend\n", "Launcher schema mismatch"},
      {"schema extra token", "plov-launcher 1 x\nend\n", "Launcher schema mismatch"},
      {"empty file", "", "Launcher schema mismatch"},
      {"blank line", kHead + "\nend\n", "Empty launcher record"},
      {"blank first line", "\n" + kHead + "end\n", "Empty launcher record"},
      {"record after end", kHead + "end\nskip 1\n", "Invalid launcher catalog bounds"},
      {"long line", kHead + "title 4b " + std::string(16384, 'a') + "\nend\n", "Invalid launcher catalog bounds"},
      {"unknown", kHead + "colour 1\nend\n", "Unknown launcher record"},
      {"wrong token count", kHead + "volume 1 2\nend\n", "Unknown launcher record"},
      {"bad flag", kHead + "skip 2\nend\n", "Unknown launcher record"},
      {"second game-id", kHead + "game-id 00000001\ngame-id 00000002\nend\n", "Unknown launcher record"},
      {"second setup", kHead + "setup 0 -\nsetup 0 -\nend\n", "Unknown launcher record"},
      {"console before setup", kHead + "console 0 0 - - - \nend\n", "Unknown launcher record"},
      {"boot before console", kHead + "setup 0 -\nboot 0 - - -\nend\n", "Unknown launcher record"},
      {"import before console", kHead + "image-import -\nend\n", "Unknown launcher record"},
      {"second console", kHead + "setup 0 -\nconsole 0 0 - - -\nconsole 0 0 - - -\nend\n", "Unknown launcher record"},
      {"second boot", kHead + "setup 0 -\nconsole 0 0 - - -\nboot 0 - - -\nboot 0 - - -\nend\n",
       "Unknown launcher record"},
      {"second import", kHead + "setup 0 -\nconsole 0 0 - - -\nimage-import -\nimage-import -\nend\n",
       "Unknown launcher record"},
      {"volume 101", kHead + "volume 101\nend\n", "Invalid audio volume"},
      {"volume 0100", kHead + "volume 0100\nend\n", "Invalid audio volume"},
      {"volume sign", kHead + "volume +1\nend\n", "Invalid audio volume"},
      {"player source", kHead + "player pad -\nend\n", "Invalid Player 1 source"},
      {"gamepad without id", kHead + "player gamepad -\nend\n", "Invalid Player 1 controller identity"},
      {"gamepad short id", kHead + "player gamepad " + encode_launcher_field(std::string(31, 'c')) + "\nend\n",
       "Invalid Player 1 controller identity"},
      {"keyboard with id", kHead + "player keyboard 41\nend\n", "Invalid Player 1 controller identity"},
      {"title id upper", kHead + "game-id 4D530004\nend\n", "Invalid launcher title ID"},
      {"title id short", kHead + "game-id 4d53000\nend\n", "Invalid launcher title ID"},
      {"duplicate identity", kHead + "identity " + kId + "\nend\n", "Invalid XBE identity"},
      {"upper identity", kHead + "identity " + std::string(64, 'A') + "\nend\n", "Invalid XBE identity"},
      {"duplicate package", kHead + pkg + pkg + "end\n", "Duplicate package"},
      {"feature state", kHead + pkg + "feature 70 66 - - 2\nend\n", "Invalid feature state"},
      {"feature category", kHead + pkg + "feature 70 66 - - 1 " + encode_launcher_field("Misc") + "\nend\n",
       "Invalid feature category"},
      {"feature without package", kHead + feat + "end\n", "Invalid feature package"},
      {"duplicate feature", kHead + pkg + feat + feat + "end\n", "Invalid feature package"},
      {"option without feature", kHead + pkg + opt + "end\n", "Invalid feature option"},
      {"duplicate option", kHead + pkg + feat + opt + opt + ch + "end\n", "Invalid feature option"},
      {"choice without option", kHead + pkg + feat + ch + "end\n", "Invalid option choice"},
      {"duplicate choice", kHead + pkg + feat + opt + ch + ch + "end\n", "Duplicate option choice"},
      {"option without choices", kHead + pkg + feat + opt + "end\n", "Unsupported persisted option"},
      {"value not a choice", kHead + pkg + feat + "option 70 66 6f - 62 -\n" + ch + "end\n",
       "Unsupported persisted option"},
      {"disabled feature checked too", kHead + pkg + "feature 70 66 - - 0\noption 70 66 6f - 62 -\n" + ch + "end\n",
       "Unsupported persisted option"},
      {"field digit", kHead + "title 4G -\nend\n", "Invalid launcher field"},
      {"field size", kHead + "title 414 -\nend\n", "Invalid launcher field size"},
      {"path beyond the console buffer", kHead + "setup 0 -\nconsole 0 0 " + std::string(8192, '6') + " - -\nend\n",
       "Launcher catalog path is too long"},
      {"kernel path beyond the settings buffer", kHead + "setup 0 " + std::string(1024, '6') + "\nend\n",
       "Launcher catalog path is too long"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.name;
}

// Tries each limit twice, at the largest count accepted and at one more: 32 packages, features,
// choices and identities, and 16 options. The message for one too many depends on the kind of
// record.
TEST(LauncherCatalog, EnforcesItsCountLimits) {
  // Joins line(0) to line(n - 1), where line is one of the record builders below.
  auto repeated = [](int n, auto line) {
    std::string s;
    for (int i = 0; i < n; ++i) s += line(i);
    return s;
  };
  // Counts from 01, because a 00 id would decode to a zero byte and be refused as a field before
  // the count limit is reached. Three chars hold two digits and the terminator.
  auto hex2 = [](int i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", i + 1);
    return std::string(b);
  };
  auto package = [&](int i) { return "package " + hex2(i) + " - - -\n"; };
  auto feature = [&](int i) { return "feature 70 " + hex2(i) + " - - 0\n"; };
  // Brings the matching choice along with each option, since an option whose value is not among
  // its choices is refused for that reason.
  auto option = [&](int i) { return "option 70 66 " + hex2(i) + " - 61 -\nchoice 70 66 " + hex2(i) + " 61 -\n"; };
  auto choice = [&](int i) { return "choice 70 66 6f " + hex2(i) + " -\n"; };
  // Pads the number to the 64 digits an identity needs and gives a different one for each i, as
  // duplicates are refused with the same message as one too many.
  auto identity = [](int i) {
    char b[65];
    std::snprintf(b, sizeof b, "%064x", i + 1);
    return "identity " + std::string(b) + "\n";
  };
  const std::string pkg = "package 70 - - -\n", feat = "feature 70 66 - - 1\n";
  // Stores the value 01, which is the first id that the choice builder makes.
  const std::string opt = "option 70 66 6f - 01 -\n";
  EXPECT_EQ(error_of(kHead + repeated(32, package) + "end\n"), "");
  EXPECT_EQ(error_of(kHead + repeated(33, package) + "end\n"), "Unknown launcher record");
  EXPECT_EQ(error_of(kHead + pkg + repeated(32, feature) + "end\n"), "");
  EXPECT_EQ(error_of(kHead + pkg + repeated(33, feature) + "end\n"), "Unknown launcher record");
  EXPECT_EQ(error_of(kHead + pkg + feat + repeated(16, option) + "end\n"), "");
  EXPECT_EQ(error_of(kHead + pkg + feat + repeated(17, option) + "end\n"), "Invalid feature option");
  EXPECT_EQ(error_of(kHead + pkg + feat + opt + repeated(32, choice) + "end\n"), "");
  EXPECT_EQ(error_of(kHead + pkg + feat + opt + repeated(33, choice) + "end\n"), "Invalid option choice");
  // Has no identity of its own. kHead already carries one, which would shift the count by one.
  const std::string base = "plov-launcher 1\ntitle 4b -\n";
  EXPECT_EQ(error_of(base + repeated(32, identity) + "end\n"), "");
  EXPECT_EQ(error_of(base + repeated(33, identity) + "end\n"), "Invalid XBE identity");
  // The whole file is bounded, also when every line is short.
  EXPECT_EQ(error_of(kHead + repeated(20000, [](int) { return std::string("skip 0 \t   \t   \n"); }) + "end\n"),
            "Invalid launcher catalog size");
}

class CatalogFile : public launcher_test::ScratchTest {};

TEST_F(CatalogFile, MissingAndOversizedFilesAreRefused) {
  // Does for a file what error_of does for text: the message on refusal, otherwise an empty
  // string.
  auto error = [](const std::string& path) {
    try {
      launcher::read_launcher_catalog(path);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(error(path("none.cat").string()), "Missing launcher catalog");
  // A folder exists but is not a regular file, and gets the same message as a path with nothing
  // there.
  EXPECT_EQ(error(dir_.string()), "Missing launcher catalog");
  // A FIFO with no writer is refused at once, not waited on.
  ASSERT_EQ(mkfifo(path("pipe.cat").c_str(), 0600), 0);
  EXPECT_EQ(error(path("pipe.cat").string()), "Missing launcher catalog");
  // The blanks form one line that is also far over the line limit, so the expected message shows
  // that the file's size is judged before its lines.
  launcher_test::write_text(path("big.cat"), kHead + std::string(262144, ' ') + "\nend\n");
  EXPECT_EQ(error(path("big.cat").string()), "Invalid launcher catalog size");
  // The last record needs no newline after it.
  launcher_test::write_text(path("ok.cat"), kHead + "end");
  EXPECT_EQ(error(path("ok.cat").string()), "");
}

}  // namespace
