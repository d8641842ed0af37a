// The mod host table over a catalog, and the visual-enhancement commit check.
#include <algorithm>
#include <array>
#include <cstring>

#include "catalog.h"
#include "launcher_test_support.h"
#include "mod_host.h"

namespace {

using launcher::encode_launcher_field;

// One text covers several refusals: too large an image, but also an unsupported height, aspect,
// frame rate or anisotropy, so a test expecting it cannot tell which check fired.
const char* kLimit = "Resolution, aspect and supersampling exceed the renderer limit. Choose a lower setting.";

// One option per line: feature key, option key, value; each feature of the
// visuals or frame-rate package gets the value as its only choice.
std::string catalog_with(const std::vector<std::array<std::string, 4>>& options, bool import = false) {
  // The catalog is line-based text: header, title and identity first, then packages, features,
  // options and choices, closed by an "end" line. Names and values go through
  // encode_launcher_field before they are joined with spaces.
  std::string text = "plov-launcher 1\ntitle 4b -\nidentity " + std::string(64, 'a') + "\n";
  if (import) text += "setup 0 -\nconsole 0 0 - - -\nimage-import " + encode_launcher_field("/x") + "\n";
  text += "package " + encode_launcher_field("pemvale.enhancement.visuals") + " " + encode_launcher_field("Visuals") +
          " 31 -\n";
  text += "package " + encode_launcher_field("pemvale.enhancement.frame-rate") + " - - -\n";
  // Remembers which features already have their line. The frame-rate feature gets both a mode and
  // a rate, and must be declared once, before its first option.
  std::vector<std::string> seen;
  for (const auto& [package, feature, option, value] : options) {
    const std::string p = encode_launcher_field(package), f = encode_launcher_field(feature);
    if (std::find(seen.begin(), seen.end(), package + "/" + feature) == seen.end()) {
      // An empty value declares the feature as disabled. Only the first option listed for a
      // feature decides this, since later ones find it in seen.
      text += "feature " + p + " " + f + " - - " + (value.empty() ? "0" : "1") + "\n";
      seen.push_back(package + "/" + feature);
    }
    // A disabled feature still needs some option text, so 9999 stands in. The case that uses it
    // expects the commit to pass, which shows that the stored value of a disabled feature is not
    // checked.
    const std::string v = encode_launcher_field(value.empty() ? "9999" : value);
    text += "option " + p + " " + f + " " + encode_launcher_field(option) + " - " + v + " -\n";
    text += "choice " + p + " " + f + " " + encode_launcher_field(option) + " " + v + " -\n";
  }
  return text + "end\n";
}

// Runs a whole commit and returns the error text, or an empty string on success. The table works
// on the catalog it was made from, so the catalog stays alive here until the error has been copied
// into the returned string.
std::string commit(const std::vector<std::array<std::string, 4>>& options) {
  auto catalog = launcher::parse_launcher_catalog(catalog_with(options));
  launcher::VorranLauncherCModHost host = launcher::make_mod_host(*catalog);
  if (host.commit(host.user, "")) return "";
  return host.last_error(host.user);
}

// At 2160 lines, 16:9 is 3840 wide and 32:9 is 7680. Supersampling multiplies that: 3840 x 4 and
// 7680 x 2 both reach 15360 and pass, while 3840 x 5 = 19200 and 7680 x 3 = 23040 are refused.
// "adaptive" is counted as 16:9, so x5 fails there too.
TEST(VisualEnhancements, CommitCheckRefusesWhatTheRendererCannotHold) {
  const std::string V = "pemvale.enhancement.visuals", F = "pemvale.enhancement.frame-rate";
  // These helpers fix the package, feature and option key, so a case row shows just the value
  // under test. Options a row leaves out are not in its catalog at all.
  auto res = [&](const std::string& h) { return std::array<std::string, 4>{V, "resolution", "height", h}; };
  auto ss = [&](const std::string& s) { return std::array<std::string, 4>{V, "supersampling", "axis", s}; };
  auto aspect = [&](const std::string& a) { return std::array<std::string, 4>{V, "display", "aspect", a}; };
  auto mode = [&](const std::string& m) { return std::array<std::string, 4>{F, "frame-rate", "mode", m}; };
  auto rate = [&](const std::string& r) { return std::array<std::string, 4>{F, "frame-rate", "rate", r}; };
  // An empty error means the commit must succeed. The oversized height 4294968376 is 2^32 + 1080,
  // so cutting it to 32 bits would turn it into an accepted height.
  struct {
    const char* name;
    std::vector<std::array<std::string, 4>> options;
    std::string error;
  } cases[] = {
      {"defaults", {}, ""},
      {"2160 16:9 x4", {res("2160"), ss("4"), aspect("16:9")}, ""},
      {"2160 16:9 x5", {res("2160"), ss("5"), aspect("16:9")}, kLimit},
      {"2160 32:9 x2", {res("2160"), ss("2"), aspect("32:9")}, ""},
      {"2160 32:9 x3", {res("2160"), ss("3"), aspect("32:9")}, kLimit},
      {"adaptive is 16:9", {res("2160"), ss("5"), aspect("adaptive")}, kLimit},
      {"21:9", {aspect("21:9")}, ""},
      {"1:1", {aspect("1:1")}, kLimit},
      {"4:2:1", {aspect("4:2:1")}, "Invalid aspect"},
      {"unsupported height", {res("1000")}, kLimit},
      {"height beyond 32 bits is refused, not wrapped to 1080", {res("4294968376")}, "stoul"},
      {"not a number", {ss("many")}, "stoul"},
      {"a disabled feature counts as its fallbacks", {res("")}, ""},
      {"interpolated 90", {mode("interpolated"), rate("90")}, kLimit},
      {"actual 120", {mode("actual"), rate("120")}, ""},
      {"anisotropy 3", {{V, "filtering", "anisotropy", "3"}}, kLimit},
  };
  for (const auto& c : cases) EXPECT_EQ(commit(c.options), c.error) << c.name;
}

// Separates two kinds of refusal: text that is no number gives "stoul", and a number that is out
// of range gives kLimit. std::stoul alone would take a leading space or sign and ignore trailing
// text, so the rule tested here is stricter. Leading zeros are allowed: "01080" counts as 1080.
TEST(VisualEnhancements, OptionNumbersAreDecimalDigitsWithin32Bits) {
  const std::string V = "pemvale.enhancement.visuals", F = "pemvale.enhancement.frame-rate";
  // Each text as the resolution height, then as the supersampling axis and as
  // the frame rate of the actual mode, where 1080 itself is out of range.
  struct {
    // as_height and as_other differ only where the text reads as 1080, a valid height but no valid
    // axis or rate. 4294967295 is the largest value that still parses, so it reaches the range
    // check and fails there.
    std::string text, as_height, as_other;
  } cases[] = {
      {"1080", "", kLimit},
      {"01080", "", kLimit},
      {"1080abc", "stoul", "stoul"},
      {" 1080", "stoul", "stoul"},
      {"1080 ", "stoul", "stoul"},
      {"+1080", "stoul", "stoul"},
      {"-1", "stoul", "stoul"},
      {"-0", "stoul", "stoul"},
      {"0x438", "stoul", "stoul"},
      {"1e3", "stoul", "stoul"},
      {"4294967295", kLimit, kLimit},
      {"4294967296", "stoul", "stoul"},
      {"18446744073709552696", "stoul", "stoul"},  // 2^64 + 1080
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commit({{V, "resolution", "height", c.text}}), c.as_height) << "height '" << c.text << "'";
    EXPECT_EQ(commit({{V, "supersampling", "axis", c.text}}), c.as_other) << "supersampling '" << c.text << "'";
    // The mode goes along with the rate so that the number is checked under "actual". Both options
    // belong to one feature, which the catalog text declares once.
    EXPECT_EQ(commit({{F, "frame-rate", "mode", "actual"}, {F, "frame-rate", "rate", c.text}}), c.as_other)
        << "rate '" << c.text << "'";
  }
}

// Walks through the table's slots in one sequence over a single catalog, so the order matters:
// later checks rely on the option and feature changes made before them.
TEST(ModHostTable, SlotsReadAndChangeTheCatalog) {
  // The import flag adds the set-up, console and image-import lines. The extra choice has to go in
  // before the closing "end" line, which is why the text is searched from its end.
  std::string text = catalog_with({{"pemvale.enhancement.visuals", "resolution", "height", "1080"}}, true);
  // A second choice for the option, and a feature of its own package.
  text.insert(text.rfind("end\n"), "choice " + encode_launcher_field("pemvale.enhancement.visuals") + " " +
                                       encode_launcher_field("resolution") + " " + encode_launcher_field("height") +
                                       " " + encode_launcher_field("1440") + " " + encode_launcher_field("QHD") + "\n");
  // The table does not work on a copy: changes made through its slots are read back from this
  // catalog below, so it must outlive the table.
  auto catalog = launcher::parse_launcher_catalog(text);
  launcher::VorranLauncherCModHost host = launcher::make_mod_host(*catalog);
  void* u = host.user;
  EXPECT_EQ(host.package_count(u), 2);
  // The table lists one feature more than the catalog text declares: the graffiti feature comes
  // first. The table's index 1 is therefore the catalog's features[0], while the package count
  // stays at the two declared packages.
  ASSERT_EQ(host.feature_count(u), 2);
  auto feature = std::make_unique<launcher::VorranLauncherCModFeature>();
  ASSERT_EQ(host.feature_info(u, 0, feature.get()), 1);
  EXPECT_STREQ(feature->package_id, "quorvin.tools.graffiti");
  EXPECT_STREQ(feature->key, "manage");
  EXPECT_STREQ(feature->category, "Gameplay");
  EXPECT_EQ(feature->enabled, 1u);
  ASSERT_EQ(host.feature_info(u, 1, feature.get()), 1);
  EXPECT_STREQ(feature->key, "resolution");
  EXPECT_STREQ(feature->package_name, "Visuals");
  EXPECT_STREQ(feature->package_version, "1");
  // The feature's line has only dashes between its key and its state, so no category is given and
  // "Other" is reported.
  EXPECT_STREQ(feature->category, "Other");
  EXPECT_EQ(feature->option_count, 1u);
  // An index past the end, a negative one and a null record each answer 0.
  EXPECT_EQ(host.feature_info(u, 2, feature.get()), 0);
  EXPECT_EQ(host.feature_info(u, -1, feature.get()), 0);
  EXPECT_EQ(host.feature_info(u, 0, nullptr), 0);

  const char* P = "pemvale.enhancement.visuals";
  launcher::VorranLauncherCModOption option;
  ASSERT_EQ(host.option_info(u, P, "resolution", 0, &option), 1);
  EXPECT_STREQ(option.value, "1080");
  EXPECT_EQ(option.kind, 1u);
  // One choice is the option's own value from catalog_with, the other is the inserted 1440, which
  // has index 1.
  EXPECT_EQ(option.choice_count, 2u);
  launcher::VorranLauncherCModChoice choice;
  ASSERT_EQ(host.choice_info(u, P, "resolution", "height", 1, &choice), 1);
  EXPECT_STREQ(choice.label, "QHD");
  EXPECT_EQ(host.choice_info(u, P, "resolution", "height", 2, &choice), 0);
  EXPECT_EQ(host.choice_info(u, P, "resolution", "width", 0, &choice), 0);

  // Only a listed choice is accepted. 2160 is not among 1080 and 1440, so the call answers 0 and
  // the stored value stays 1080; an empty value is refused as well.
  EXPECT_EQ(host.set_option_choice(u, P, "resolution", "height", "2160"), 0);
  EXPECT_EQ(catalog->features[0].options[0].value, "1080");
  EXPECT_EQ(host.set_option_choice(u, P, "resolution", "height", ""), 0);
  EXPECT_EQ(host.set_option_choice(u, P, "resolution", "height", "1440"), 1);
  EXPECT_EQ(catalog->features[0].options[0].value, "1440");

  launcher::VorranLauncherCModPackage package;
  ASSERT_EQ(host.package_info(u, 0, &package), 1);
  EXPECT_STREQ(package.source, "Bundled");
  EXPECT_EQ(package.enabled, 1u);
  EXPECT_EQ(host.set_feature_state(u, "quorvin.tools.graffiti", "manage", 0), 1);
  EXPECT_EQ(host.set_feature_state(u, P, "none", 0), 0);
  EXPECT_EQ(host.set_feature_state(u, P, "resolution", 0), 1);
  // The record is a snapshot, so it is fetched again to see the change. With its one feature
  // switched off, the package now reports itself as disabled.
  ASSERT_EQ(host.package_info(u, 0, &package), 1);
  EXPECT_EQ(package.enabled, 0u);
  // Switching a package switches its features, and any non-zero state is stored as 1: the 5 passed
  // here reads back as 1.
  EXPECT_EQ(host.set_package_enabled(u, P, 5), 1);
  EXPECT_EQ(catalog->features[0].enabled, 1u);
  EXPECT_EQ(host.set_package_enabled(u, "nobody", 1), 0);
  // This table sets neither value, so by the rule of the mod features page it does not restrict
  // features.
  EXPECT_EQ(host.prepare_values[0] | host.prepare_values[1], 0u);
}

}  // namespace
