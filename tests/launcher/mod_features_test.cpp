// The mod features page against a scripted mod host: which features show
// and lock under the host's restriction, their order and search, the
// integer and choice option rules, and "Disable all" rolling back a refusal.
#include <cstring>
#include <string>
#include <vector>

#include "mod_features.h"
#include "screens.h"
#include "screens_support.h"

namespace launcher_test {
namespace {

using launcher::VorranLauncherCModFeature;
using launcher::VorranLauncherCModOption;

// Writes a field the record type keeps in padding, at its place.
template <typename T>
void put(void* record, size_t at, T value) {
  // The width written is the size of T, not of the field, so callers name the type: put<uint32_t>
  // with a bool widens it to four bytes, while a deduced bool would write just one.
  std::memcpy(static_cast<char*>(record) + at, &value, sizeof value);
}

// The scripted host's whole state. The table functions below read the features and choices from
// it, and set_state both changes it and logs to calls, so a test can check the order of requests
// as well as the end result.
struct Host {
  std::vector<VorranLauncherCModFeature> features;
  std::vector<std::string> choices = {"low", "high"};
  int refuse_at = -1;  // feature index whose switching off is refused
  std::string error;
  std::vector<std::string> calls;
};
// The table functions ignore their user argument and reach the state through this pointer. SetUp
// points it at the current fixture's host_, so they must not run before that.
Host* g_host;

// The record starts zeroed, so what is not set here, such as the option count and the tag field,
// stays 0. Text longer than its field is cut by snprintf and still terminated.
VorranLauncherCModFeature feature(const char* package, const char* key, const char* title, const char* category,
                                  bool enabled, bool restricted = false) {
  VorranLauncherCModFeature f{};
  std::snprintf(f.package_id, sizeof f.package_id, "%s", package);
  std::snprintf(f.key, sizeof f.key, "%s", key);
  std::snprintf(f.title, sizeof f.title, "%s", title);
  std::snprintf(f.category, sizeof f.category, "%s", category);
  f.enabled = enabled;
  // The restricted flag is a 32-bit field at byte 4404, reached by offset because the type has no
  // member for it.
  put<uint32_t>(&f, 4404, restricted);
  return f;
}

int count(void*) { return int(g_host->features.size()); }
int info(void*, int i, VorranLauncherCModFeature* out) {
  // A negative index or one past the end answers 0 and leaves the record untouched.
  if (i < 0 || i >= int(g_host->features.size())) return 0;
  *out = g_host->features[size_t(i)];
  return 1;
}
int option_info(void*, const char*, const char*, int, VorranLauncherCModOption*) { return 0; }
// Every option gets the same choices, as the package, feature and option arguments are ignored.
// The label differs from the key on purpose: index 1 gives key "high" and label "high quality", so
// a test can tell which of them was shown.
int choice_info(void*, const char*, const char*, const char*, int i, launcher::VorranLauncherCModChoice* out) {
  if (i < 0 || i >= int(g_host->choices.size())) return 0;
  std::snprintf(out->key, sizeof out->key, "%s", g_host->choices[size_t(i)].c_str());
  std::snprintf(out->label, sizeof out->label, "%s quality", g_host->choices[size_t(i)].c_str());
  return 1;
}
// Finds the feature by package and key, logs the request as the key with "+" or "-", then applies
// it. An unknown pair returns 0 and leaves no trace in calls.
int set_state(void*, const char* package, const char* key, int on) {
  for (size_t i = 0; i < g_host->features.size(); ++i) {
    VorranLauncherCModFeature& f = g_host->features[i];
    if (std::strcmp(f.package_id, package) || std::strcmp(f.key, key)) continue;
    g_host->calls.push_back(std::string(key) + (on ? "+" : "-"));
    // The request is logged before this refusal, so a refused switch still appears in calls.
    // Switching on is never refused here, which lets a rollback succeed. With refuse_at at -1 no
    // index matches.
    if (!on && int(i) == g_host->refuse_at) return 0;
    f.enabled = on;
    return 1;
  }
  return 0;
}
int set_option(void*, const char*, const char*, const char*, const char*) { return 1; }
const char* last_error(void*) { return g_host->error.c_str(); }

// Fixture that fills a host table with the functions above and hands it to the model. Tests change
// host_ or table_ and then call the launcher functions directly.
class ModFeatures : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    g_host = &host_;
    table_.feature_count = count;
    table_.feature_info = info;
    table_.option_info = option_info;
    table_.choice_info = choice_info;
    table_.set_feature_state = set_state;
    table_.set_option_choice = set_option;
    table_.last_error = last_error;
    model_->mod_host = &table_;
    // The search text and the selection are launcher globals that outlive a test, so text left by
    // one test would filter the list of the next.
    launcher::g_mod_search[0] = 0;
    launcher::g_mod_selected = 0;
  }
  // Returns the keys in display order. Building the list also repairs g_mod_selected, which is why
  // some tests call this and drop the result.
  std::vector<std::string> listed() {
    int visible;
    std::vector<std::string> keys;
    for (const auto& e : launcher::build_mod_feature_list(model_.get(), &visible)) keys.push_back(e.feature.key);
    return keys;
  }

  Host host_;
  // Zeroed, so slots that SetUp does not fill are null and prepare_values[0] is 0, meaning that
  // the host does not restrict.
  launcher::VorranLauncherCModHost table_{};
};

// An unrestricted feature always shows and never locks. A restricted one locks and hides while the
// host restricts, whether on or off; without the restriction it shows only if it is already on,
// and is not locked.
TEST_F(ModFeatures, RestrictedFeaturesHideAndLockOnlyWhileTheHostRestricts) {
  struct Case {
    bool host_restricts, restricted, enabled, visible, locked;
  } cases[] = {
      {false, false, false, true, false}, {true, false, true, true, false}, {true, true, true, false, true},
      {true, true, false, false, true},   {false, true, true, true, false}, {false, true, false, false, false},
  };
  for (const Case& c : cases) {
    table_.prepare_values[0] = c.host_restricts;
    const VorranLauncherCModFeature f = feature("p", "k", "T", "", c.enabled, c.restricted);
    EXPECT_EQ(launcher::mod_feature_visible(&table_, &f), c.visible) << c.host_restricts << c.restricted << c.enabled;
    EXPECT_EQ(launcher::mod_feature_locked(&table_, &f), c.locked) << c.host_restricts << c.restricted << c.enabled;
  }
  EXPECT_FALSE(launcher::mod_feature_visible(&table_, nullptr));

  table_.prepare_values[0] = 1;
  // With the restriction on, "a" and "d" are the two that show. "closed" has nothing left and
  // hides, "mixed" stays through "d", and a package with no features at all counts as visible.
  host_.features = {feature("open", "a", "A", "", true), feature("closed", "b", "B", "", true, true),
                    feature("mixed", "c", "C", "", true, true), feature("mixed", "d", "D", "", false)};
  EXPECT_EQ(launcher::count_visible_mod_features(&table_), 2);
  EXPECT_TRUE(launcher::mod_package_visible(&table_, "open"));
  EXPECT_FALSE(launcher::mod_package_visible(&table_, "closed"));
  EXPECT_TRUE(launcher::mod_package_visible(&table_, "mixed"));
  EXPECT_TRUE(launcher::mod_package_visible(&table_, "featureless"));
  EXPECT_EQ(listed(), (std::vector<std::string>{"a", "d"}));
}

// The sort keys apply in the order of the test's name. The empty category puts "v" first, then
// Audio gives "u"; within Visual, "Alpha" beats "Same", and the three equal titles fall to package
// p1 before p2, then key "x" before "y".
TEST_F(ModFeatures, FeaturesSortByCategoryTitlePackageAndKeyAndSearchIgnoresCase) {
  host_.features = {feature("p2", "z", "Same", "Visual", false), feature("p1", "y", "Same", "Visual", false),
                    feature("p1", "x", "Same", "Visual", false), feature("p9", "w", "Alpha", "Visual", false),
                    feature("p0", "v", "Zeta", "", false),       feature("p0", "u", "Hud", "Audio", false)};
  EXPECT_EQ(listed(), (std::vector<std::string>{"v", "u", "w", "x", "y", "z"}));
  // The word occurs only in the category field, so this checks that categories are searched as
  // well as that case is ignored.
  std::strcpy(launcher::g_mod_search, "vISuaL");
  EXPECT_EQ(listed(), (std::vector<std::string>{"w", "x", "y", "z"}));
  // A tag's name is searchable too.
  put<uint32_t>(&host_.features[4], 4408, 1);
  std::strcpy(launcher::g_mod_search, "experimental");
  EXPECT_EQ(listed(), std::vector<std::string>{"v"});
  std::strcpy(launcher::g_mod_search, "nothing like it");
  EXPECT_TRUE(listed().empty());
}

TEST_F(ModFeatures, TheSelectionIsRepairedToAVisibleFeature) {
  // The selection is an index into the host's own order, not a row of the sorted list. Index 0 is
  // hidden even without a host restriction, because it is restricted and off.
  host_.features = {feature("p", "hidden", "H", "", false, true), feature("p", "b", "B", "", false),
                    feature("p", "a", "A", "", false)};
  launcher::g_mod_selected = 0;  // a feature that does not show
  listed();
  EXPECT_EQ(launcher::g_mod_selected, 2);  // the first after sorting: "A"
  launcher::g_mod_selected = 7;            // past the end
  listed();
  EXPECT_EQ(launcher::g_mod_selected, 2);
  std::strcpy(launcher::g_mod_search, "no match");
  launcher::g_mod_selected = 0;
  listed();
  // Here the host's order counts, not the sorted one: index 0 is hidden, so "b" at 1 is taken
  // although "A" at 2 sorts before it.
  EXPECT_EQ(launcher::g_mod_selected, 1);  // no entry: the first visible index
  host_.features.clear();
  launcher::g_mod_selected = 5;
  listed();
  EXPECT_EQ(launcher::g_mod_selected, 0);
}

// The grid starts at the minimum and snapping goes down. Typed 11 in 0..10 with step 4 clamps to
// 10, then drops to 8; typed 0 in -10..10 with step 3 is 10 above the minimum, so three steps give
// -1. Step 0 leaves 7 alone, and a maximum below the minimum yields the minimum, 5.
TEST_F(ModFeatures, IntegerOptionsClampThenSnapToTheStepGrid) {
  struct Case {
    int64_t minimum, maximum, step, typed, expected;
  } cases[] = {
      {0, 10, 4, 11, 8}, {0, 10, 4, 3, 0},       {0, 10, 0, 7, 7},
      {5, 3, 1, 4, 5},   {-10, 10, 3, -20, -10}, {-10, 10, 3, 0, -1},
  };
  for (const Case& c : cases) {
    VorranLauncherCModOption o{};
    // Minimum, maximum and step are consecutive 64-bit fields, again written by offset.
    put<int64_t>(&o, 1096, c.minimum);
    put<int64_t>(&o, 1104, c.maximum);
    put<int64_t>(&o, 1112, c.step);
    EXPECT_EQ(launcher::mod_integer_option_value(o, c.typed), c.expected) << c.typed;
  }
  VorranLauncherCModOption o{};
  put<int64_t>(&o, 1096, 3);
  // Text that is not wholly a number falls back to the minimum, 3: "12x" is not read as 12.
  for (const char* stored : {"abc", "12x", ""}) {
    std::strcpy(o.value, stored);
    EXPECT_EQ(launcher::mod_integer_option_stored(o), 3) << stored;
  }
  // A stored number comes back as it is: -42 lies below the minimum of 3 and is not clamped,
  // unlike a typed value.
  std::strcpy(o.value, "-42");
  EXPECT_EQ(launcher::mod_integer_option_stored(o), -42);
}

TEST_F(ModFeatures, AChoiceOptionShowsItsLabelOrTheValueItselfWhenNoChoiceMatches) {
  const VorranLauncherCModFeature f = feature("p", "k", "T", "", true);
  VorranLauncherCModOption o{};
  // Kind 1 is the choice kind, and the count of 2 matches the two choices the host offers.
  o.kind = 1;
  o.choice_count = 2;
  launcher::VorranLauncherCModChoice scratch;
  std::strcpy(o.value, "high");
  EXPECT_STREQ(launcher::mod_choice_closed_text(&table_, f, o, &scratch), "high quality");
  std::strcpy(o.value, "ultra");
  EXPECT_STREQ(launcher::mod_choice_closed_text(&table_, f, o, &scratch), "ultra");
}

// The features go off in order until f2 refuses; f3 and f4 are never asked. Those already off come
// back on in reverse, f1 then f0, and the host's own error text becomes the status.
TEST_F(ModFeatures, DisableAllRollsBackWhenAFeatureRefuses) {
  host_.features = {feature("p", "f0", "A", "", true), feature("p", "f1", "B", "", true),
                    feature("p", "f2", "C", "", true), feature("p", "f3", "D", "", true),
                    feature("p", "f4", "E", "", true)};
  host_.refuse_at = 2;
  host_.error = "f2 is needed by the title";
  launcher::disable_all_mod_features(model_.get());
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"f0-", "f1-", "f2-", "f1+", "f0+"}));
  for (const auto& f : host_.features) EXPECT_TRUE(f.enabled) << f.key;
  EXPECT_STREQ(model_->mod_status, "f2 is needed by the title");

  // Without a text the generic one is shown.
  host_.error.clear();
  // The log has to restart for each run, while refuse_at is still 2 and the rollback has left
  // every feature on, so this run meets the same refusal.
  host_.calls.clear();
  launcher::disable_all_mod_features(model_.get());
  EXPECT_STREQ(model_->mod_status, "The mod operation failed.");

  // Locked features stay as they are; everything else goes off.
  host_.refuse_at = -1;
  host_.calls.clear();
  table_.prepare_values[0] = 1;
  // Locking needs both the host's restriction set above and this flag. f3 is therefore skipped
  // without a call, and its absence from the log does not count as a refusal.
  put<uint32_t>(&host_.features[3], 4404, 1);
  launcher::disable_all_mod_features(model_.get());
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"f0-", "f1-", "f2-", "f4-"}));
  EXPECT_TRUE(host_.features[3].enabled);
  EXPECT_STREQ(model_->mod_status, "All mod features disabled. Changes apply on PLAY.");
}

TEST_F(ModFeatures, ThePageDrawsWithAndWithoutFeatures) {
  for (bool with : {false, true}) {
    // Each pass sets its own features, so the empty page is drawn first and the filled one second.
    host_.features.clear();
    if (with) host_.features = {feature("p", "a", "A", "Visual", true), feature("p", "b", "B", "", false)};
    frame([&] { launcher::draw_mod_features(model_.get(), theme_); });
    EXPECT_EQ(children_drawn().size(), 2u);  // the list and the detail panel
  }
  table_.set_option_choice = nullptr;  // a required slot missing: nothing at all
  frame([&] { launcher::draw_mod_features(model_.get(), theme_); });
  EXPECT_TRUE(children_drawn().empty());
}

}  // namespace
}  // namespace launcher_test
