// The mod packages page against a scripted mod host: which packages are
// listed under the host's restriction and the search text, the selection
// after a removal, install and option results on the status line, the
// authors line's links, and what the page shows with and without the
// host's single features.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "file_browser.h"
#include "mod_features.h"
#include "mod_packages.h"
#include "screens.h"
#include "screens_support.h"
#include "../support/temp_folder.h"

namespace launcher_test {
namespace {

using launcher::VorranLauncherCModFeature;
using launcher::VorranLauncherCModOption;
using launcher::VorranLauncherCModPackage;

template <typename T>
void put(void* record, size_t at, T value) {
  // Copies exactly the size of T, so callers name the type to match the field: a bool passed as
  // uint32_t fills all four bytes.
  std::memcpy(static_cast<char*>(record) + at, &value, sizeof value);
}
// Copies the terminator too, so the field ends where the text does. It serves text fields that
// have no member of their own.
void put_text(void* record, size_t at, const char* text) { std::strcpy(static_cast<char*>(record) + at, text); }

// What the table functions answer from. The refuse flag makes install, remove and the option
// setter fail together, error is the text last_error then gives, and calls logs those three
// requests.
struct Host {
  std::vector<VorranLauncherCModPackage> packages;
  std::vector<VorranLauncherCModFeature> features;
  std::vector<VorranLauncherCModOption> options;
  std::vector<std::string> versions = {"1.0", "1.1"};
  bool refuse = false;
  std::string error;
  std::vector<std::string> calls;
};
// The table functions ignore their user argument and use this pointer, which SetUp aims at the
// current fixture's host_.
Host* g_host;

// Zeroed first, so a package has no options, authors or links unless a test writes them. It is
// enabled unless the caller says otherwise.
VorranLauncherCModPackage package(const char* id, const char* name, const char* version, bool enabled = true) {
  VorranLauncherCModPackage p{};
  std::snprintf(p.id, sizeof p.id, "%s", id);
  std::snprintf(p.name, sizeof p.name, "%s", name);
  std::snprintf(p.version, sizeof p.version, "%s", version);
  p.enabled = enabled;
  put<uint32_t>(&p, 4140, 1);  // removable
  return p;
}
// The enabled state stays 0, so a restricted feature made here is also one that is off. That
// matters for visibility, since a restricted feature that is on can still show when the host does
// not restrict.
VorranLauncherCModFeature feature(const char* package, const char* key, bool restricted) {
  VorranLauncherCModFeature f{};
  std::snprintf(f.package_id, sizeof f.package_id, "%s", package);
  std::snprintf(f.key, sizeof f.key, "%s", key);
  put<uint32_t>(&f, 4404, restricted);
  return f;
}
// Description and group have no named member and are written at their offsets. The kind stays 0,
// and the value is the text "true".
VorranLauncherCModOption option(const char* key, const char* label, const char* group, const char* description) {
  VorranLauncherCModOption o{};
  std::snprintf(o.key, sizeof o.key, "%s", key);
  std::snprintf(o.label, sizeof o.label, "%s", label);
  put_text(&o, 224, description);
  put_text(&o, 736, group);
  std::snprintf(o.value, sizeof o.value, "true");
  return o;
}

int package_count(void*) { return int(g_host->packages.size()); }
int package_info(void*, int i, VorranLauncherCModPackage* out) {
  if (i < 0 || i >= int(g_host->packages.size())) return 0;
  *out = g_host->packages[size_t(i)];
  return 1;
}
int feature_count(void*) { return int(g_host->features.size()); }
int feature_info(void*, int i, VorranLauncherCModFeature* out) {
  if (i < 0 || i >= int(g_host->features.size())) return 0;
  *out = g_host->features[size_t(i)];
  return 1;
}
// The package id is ignored, so every package would offer the same options. How many are asked for
// depends on the count in the package record, which a test sets at byte 4136.
int package_option(void*, const char*, int i, VorranLauncherCModOption* out) {
  if (i < 0 || i >= int(g_host->options.size())) return 0;
  *out = g_host->options[size_t(i)];
  return 1;
}
int version_count(void*, const char*) { return int(g_host->versions.size()); }
int version_info(void*, const char*, int i, launcher::VorranLauncherCModPackageVersion* out) {
  if (i < 0 || i >= int(g_host->versions.size())) return 0;
  std::snprintf(out->version, sizeof out->version, "%s", g_host->versions[size_t(i)].c_str());
  // Index 0 is the version in use, so "1.0" is current and "1.1" is merely installed.
  out->current = i == 0;
  return 1;
}
// Logs before it answers, so a refused install also appears in calls. The host's package list does
// not change either way.
int install(void*, const char* path) {
  g_host->calls.push_back(std::string("install ") + path);
  return !g_host->refuse;
}
// Logs the id and version but keeps the package in the list. A selection that moves after a
// removal has thus been moved by the launcher, not by a shorter list.
int remove(void*, const char* id, const char* version) {
  g_host->calls.push_back(std::string("remove ") + id + " " + version);
  return !g_host->refuse;
}
int select_version(void*, const char*, const char*) { return 1; }
int set_package_option(void*, const char* id, const char* key, const char* value) {
  g_host->calls.push_back(std::string("option ") + id + " " + key + "=" + value);
  return !g_host->refuse;
}
int set_enabled(void*, const char*, int) { return 1; }
// This and the next two functions only have to exist: once their slots are filled, the page treats
// the host as one that offers single features.
int any_option(void*, const char*, const char*, int, VorranLauncherCModOption*) { return 0; }
int any_state(void*, const char*, const char*, int) { return 1; }
int any_value(void*, const char*, const char*, const char*, const char*) { return 1; }
const char* last_error(void*) { return g_host->error.c_str(); }

// A host that loads its packages from a mods folder: every ".lumenmod" file
// must be a zip archive; the others are the packages it could not load.
struct FolderHost {
  std::vector<launcher::VorranLauncherCModIssue> failures;
  int refused_index = -1;  // an info fetch that fails
  int claimed = -1;        // a count the host claims instead of the real one
};
// Points to a host that the test itself owns, so it must be set before load_mods_folder or the
// failure functions run.
FolderHost* g_folder;

// Plays the host's loader: it looks at files with the right extension and records one failure for
// each that does not begin like a zip archive.
void load_mods_folder(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().extension() == ".lumenmod") files.push_back(e.path());
  // A directory is walked in no particular order, so the files are sorted to give the failures a
  // fixed sequence.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    // Zeroed, so a file shorter than four bytes leaves zeros at the end and cannot match the
    // signature.
    char magic[4] = {};
    in.read(magic, 4);
    // These four bytes open a zip archive that has at least one entry, as the sound package in the
    // test does.
    if (std::memcmp(magic, "PK\x03\x04", 4) == 0) continue;
    launcher::VorranLauncherCModIssue issue{};
    // Only the file name and the message are filled. The package id stays empty, because a file
    // that cannot be read has not told which package it is.
    std::snprintf(issue.resource, sizeof issue.resource, "%s", f.filename().c_str());
    std::snprintf(issue.message, sizeof issue.message, "not a zip archive");
    g_folder->failures.push_back(issue);
  }
}
// A claimed value of 0 or more replaces the real count, so a test can make the host promise more
// records than it holds.
int failure_count(void*) { return g_folder->claimed >= 0 ? g_folder->claimed : int(g_folder->failures.size()); }
// The refused index is checked first, so it fails even where a record exists. Beyond the real
// records it still succeeds but names just a package, such as "pkg2", with no file or message from
// the host.
int failure_info(void*, int i, launcher::VorranLauncherCModIssue* out) {
  if (i == g_folder->refused_index) return 0;
  if (i < 0 || i >= int(g_folder->failures.size())) {
    std::snprintf(out->package_id, sizeof out->package_id, "pkg%d", i);
    return 1;
  }
  *out = g_folder->failures[size_t(i)];
  return 1;
}

// Fixture with a host table for the packages page. By default the slots for single features stay
// empty, so the page works on whole packages until offer_features is called.
class ModPackages : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    g_host = &host_;
    table_.package_count = package_count;
    table_.package_info = package_info;
    // These slots are plain void pointers, so the compiler checks neither the index nor the
    // signature: a function put in the wrong place still builds and is then called with the wrong
    // arguments.
    table_.unused3_8[0] = reinterpret_cast<void*>(package_option);
    table_.unused3_8[2] = reinterpret_cast<void*>(version_count);
    table_.unused3_8[3] = reinterpret_cast<void*>(version_info);
    table_.unused3_8[4] = reinterpret_cast<void*>(install);
    table_.unused3_8[5] = reinterpret_cast<void*>(remove);
    table_.unused10_11[0] = reinterpret_cast<void*>(select_version);
    table_.unused10_11[1] = reinterpret_cast<void*>(set_package_option);
    table_.set_package_enabled = set_enabled;
    table_.feature_count = feature_count;
    table_.feature_info = feature_info;
    table_.last_error = last_error;
    model_->mod_host = &table_;
    // Both globals outlive a test, so they are reset here to keep an earlier search or selection
    // out of the next one.
    launcher::g_mod_search[0] = 0;
    launcher::g_mod_package_selected = 0;
    // Makes the picker use the built-in browser, which a test can finish by a call, instead of a
    // desktop dialog.
    setenv("VORRAN_UI_BUILTIN_FILE_PICKER", "1", 1);
  }
  // Filling these three slots changes what the page shows: the package switches and the package
  // options disappear.
  void offer_features() {
    table_.option_info = any_option;
    table_.set_feature_state = any_state;
    table_.set_option_choice = any_value;
  }
  // Returns the ids in list order. As a side effect the build repairs g_mod_package_selected, so
  // that has to be checked after this call.
  std::vector<std::string> listed() {
    std::vector<std::string> ids;
    for (const auto& e : launcher::build_mod_package_list(model_.get())) ids.push_back(e.package.id);
    return ids;
  }
  // The text the page drew in one frame, as Dear ImGui's log captures it.
  std::string drawn_text() {
    std::string text;
    frame([&] {
      // Logging captures only what is drawn while it is on, so it starts inside the frame and
      // before the page.
      ImGui::LogToBuffer();
      launcher::draw_mod_packages(model_.get(), theme_);
      // The text is copied before LogFinish, which clears the buffer.
      text = ImGui::GetCurrentContext()->LogBuffer.c_str();
      ImGui::LogFinish();
    });
    return text;
  }
  static bool has(const std::string& text, const char* piece) { return text.find(piece) != std::string::npos; }

  Host host_;
  launcher::VorranLauncherCModHost table_{};
};

// The fields act as one text joined by single spaces, in the order name, id, authors, description.
// "hud org" matches across the end of "Clean HUD" and the start of "org.hud", and "tanaka hides"
// across authors and description; with two spaces "hud  org" finds nothing.
TEST_F(ModPackages, SearchLooksAtNameIdAuthorsAndDescriptionIgnoringAsciiCase) {
  VorranLauncherCModPackage p = package("org.hud", "Clean HUD", "1.0");
  // The authors are text at byte 256 of the package record.
  put_text(&p, 256, "Mira Tanaka");
  std::snprintf(p.description, sizeof p.description, "Hides the radar");
  struct Case {
    const char* query;
    bool match;
  } cases[] = {
      {"", true},        {"clean hud", true},    {"ORG.HUD", true},   {"tanaka", true},    {"RADAR", true},
      {"hud org", true}, {"tanaka hides", true}, {"hud  org", false}, {"speedrun", false},
  };
  for (const Case& c : cases) EXPECT_EQ(launcher::package_matches_search(c.query, p), c.match) << c.query;
}

// A package hides only while the host restricts and all the features it has are restricted. "b" is
// kept by its free feature and "c" by having none. In the first row "a" is listed although its one
// feature is restricted and off, because the host does not restrict.
TEST_F(ModPackages, RestrictedPackagesAndSearchDecideTheListAndTheSelection) {
  host_.packages = {package("a", "Alpha", "1"), package("b", "Beta", "1"), package("c", "Gamma", "1")};
  // "a" has only restricted features, "b" a restricted and a free one, "c" none.
  host_.features = {feature("a", "x", true), feature("b", "y", true), feature("b", "z", false)};
  struct Case {
    bool restrict;
    const char* search;
    // Both selections are indexes into the host's packages, not rows: with "a" hidden, "b" is the
    // first row but still index 1. The repair looks at visibility alone, so a search that finds
    // nothing does not by itself move the selection.
    int selected;
    std::vector<std::string> ids;
    int selected_after;
  } cases[] = {
      {false, "", 0, {"a", "b", "c"}, 0},
      {true, "", 0, {"b", "c"}, 1},  // the hidden selection moves to the first visible package
      {true, "gamma", 2, {"c"}, 2},
      {true, "gamma", 1, {"c"}, 1},  // a visible but unmatched selection stays
      {true, "nothing", 0, {}, 1},
      {false, "nothing", 7, {}, 0},  // an index past the end is not a visible package
  };
  for (const Case& c : cases) {
    table_.prepare_values[0] = c.restrict;
    std::snprintf(launcher::g_mod_search, sizeof launcher::g_mod_search, "%s", c.search);
    launcher::g_mod_package_selected = c.selected;
    EXPECT_EQ(listed(), c.ids) << c.restrict << " " << c.search;
    EXPECT_EQ(launcher::g_mod_package_selected, c.selected_after) << c.restrict << " " << c.search;
  }
}

// A successful removal moves the selection one up, from 3 to 2, but never below 0. After a refusal
// it stays, and the status gets the host's text, or a generic one when that is empty.
TEST_F(ModPackages, RemovingMovesTheSelectionUpAndRefusalsReachTheStatusLine) {
  host_.packages = {package("a", "A", "1"), package("b", "B", "2"), package("c", "C", "3"), package("d", "D", "4")};
  struct Case {
    int selected;
    bool refuse;
    const char* error;
    int after;
    const char* status;
  } cases[] = {
      {3, false, "", 2, ""},
      {0, false, "", 0, ""},
      {2, true, "package is in use", 2, "package is in use"},
      {1, true, "", 1, "The mod operation failed."},
  };
  for (const Case& c : cases) {
    host_.refuse = c.refuse;
    host_.error = c.error;
    // Cleared for each row, so the empty status expected after a success shows that a removal
    // writes no message.
    model_->mod_status[0] = 0;
    launcher::g_mod_package_selected = c.selected;
    // The host keeps all four packages, so each row's index stays valid whatever the rows before
    // it removed.
    launcher::remove_mod_package(model_.get(), host_.packages[size_t(c.selected)]);
    EXPECT_EQ(launcher::g_mod_package_selected, c.after) << c.selected;
    EXPECT_STREQ(model_->mod_status, c.status) << c.selected;
  }
  EXPECT_EQ(host_.calls[0], "remove d 4");
  table_.unused3_8[5] = nullptr;  // no remove slot: refused like a failure
  host_.error = "";
  launcher::remove_mod_package(model_.get(), host_.packages[0]);
  EXPECT_STREQ(model_->mod_status, "The mod operation failed.");
}

TEST_F(ModPackages, InstallGoesThroughThePickerWithTheHostsExtension) {
  host_.packages = {package("a", "A", "1")};
  static const char extension[] = ".kitpack";
  // The slot holds a plain pointer to text, so the const has to be cast away. The description has
  // a source of its own: it still names .lumenmod while the extension is already .kitpack.
  table_.unused20_24[2] = const_cast<char*>(extension);
  EXPECT_STREQ(launcher::mod_host_package_extension(&table_), ".kitpack");
  EXPECT_STREQ(launcher::mod_host_package_description(&table_), "Lumenrig mod package (.lumenmod)");
  // With the slot null, the launcher falls back to its default extension.
  table_.unused20_24[2] = nullptr;
  EXPECT_STREQ(launcher::mod_host_package_extension(&table_), ".lumenmod");

  // Without a desktop picker the built-in browser delivers the path.
  launcher::g_file_browser = {};
  launcher::picker_open_file(model_.get(), "Install Mod Package", {"*.lumenmod"}, nullptr,
                             [this](const char* path) { launcher::install_mod_package(model_.get(), path); });
  // The request only opens the browser. Nothing is installed until the browser finishes and hands
  // its path to the callback.
  ASSERT_TRUE(launcher::g_file_browser.open);
  // Runs the callback given above, which passes the path to the host's install slot and sets the
  // status.
  launcher::file_browser_finish("/tmp/x.lumenmod");
  EXPECT_STREQ(model_->mod_status, "Package installed. Changes apply when you press PLAY.");
  host_.refuse = true;
  host_.error = "not a package";
  launcher::install_mod_package(model_.get(), "/tmp/y.lumenmod");
  EXPECT_STREQ(model_->mod_status, "not a package");
  // A null path returns before the host is asked, so the earlier error text remains and the log
  // below holds just two installs.
  launcher::install_mod_package(model_.get(), nullptr);  // cancelled: nothing changes
  EXPECT_STREQ(model_->mod_status, "not a package");
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"install /tmp/x.lumenmod", "install /tmp/y.lumenmod"}));
}

// At each place the text is split where a linked name begins, and the rest stays plain. When two
// links share a name, the lower index wins: "Ann" becomes link 1, not 3.
TEST_F(ModPackages, AuthorsSplitAtTheFirstLinkNameFromEachPlace) {
  launcher::VorranLauncherCModLink links[8]{};
  auto link = [&](int i, const char* name, const char* url) {
    std::snprintf(links[i].name, sizeof links[i].name, "%s", name);
    std::snprintf(links[i].url, sizeof links[i].url, "%s", url);
  };
  link(0, "Bo", "https://bo.example");
  link(1, "Ann", "https://ann.example");
  link(2, "Cy", "");  // no URL: never a link
  link(3, "Ann", "https://other.example");
  // Writes the parts as one string, plain ones in round brackets and linked ones in square
  // brackets with their index, so a single comparison covers text, order and links.
  auto joined = [&](const char* text, int count) {
    std::string out;
    for (const auto& p : launcher::split_mod_authors(text, links, count))
      out += p.link < 0 ? "(" + p.text + ")" : "[" + p.text + "#" + std::to_string(p.link) + "]";
    return out;
  };
  EXPECT_EQ(joined("Ann, Bo and Cy", 4), "[Ann#1](, )[Bo#0]( and Cy)");
  // Only the first count links are looked at, so with 0 the whole text stays one plain part,
  // although the array is filled.
  EXPECT_EQ(joined("Ann, Bo and Cy", 0), "(Ann, Bo and Cy)");
  // A link is not used up by its first match, so the same name can be linked again.
  EXPECT_EQ(joined("Bo Bo", 1), "[Bo#0]( )[Bo#0]");
  EXPECT_EQ(joined("", 4), "");
}

TEST_F(ModPackages, FeaturesDecideTheSwitchesAndOptionsShown) {
  host_.packages = {package("a", "Alpha", "1.0", true), package("b", "Beta", "2.0", false)};
  // The page asks for as many options as this field says, so it has to agree with the two records
  // set below.
  put<uint32_t>(&host_.packages[0], 4136, 2);  // two options
  host_.options = {option("fast", "Fast loading", "Speed", "Skips the intro"),
                   option("hud", "Show HUD", "", "Keeps the radar")};
  std::string text = drawn_text();
  EXPECT_TRUE(has(text, "[enabled]")) << text;
  EXPECT_TRUE(has(text, "[disabled]")) << text;
  // The search is case-sensitive, so this looks for the switch's label and is not satisfied by the
  // "[enabled]" mark in the row.
  EXPECT_TRUE(has(text, "Enabled")) << text;
  EXPECT_TRUE(has(text, "Fast loading")) << text;
  EXPECT_TRUE(has(text, "Speed")) << text;
  // "General" is the heading for options without a group, here "Show HUD".
  EXPECT_TRUE(has(text, "General")) << text;
  EXPECT_TRUE(has(text, "Install .lumenmod")) << text;

  // A search on an option's group hides the row but keeps the matching option.
  std::snprintf(launcher::g_mod_search, sizeof launcher::g_mod_search, "speed");
  // No package matches "speed", so the list is empty, but index 0 is still a visible package and
  // stays selected. Its details go on showing, narrowed to the option whose group matches.
  text = drawn_text();
  EXPECT_TRUE(has(text, "No matching packages.")) << text;
  EXPECT_TRUE(has(text, "Fast loading")) << text;
  EXPECT_FALSE(has(text, "Show HUD")) << text;
  launcher::g_mod_search[0] = 0;

  offer_features();
  text = drawn_text();
  EXPECT_FALSE(has(text, "[enabled]")) << text;
  EXPECT_FALSE(has(text, "Enabled")) << text;
  EXPECT_FALSE(has(text, "Fast loading")) << text;

  // The version shows in the row and the heading, and as the closed text of
  // the version choice only while more than one version is installed.
  auto times = [](const std::string& text, const std::string& piece) {
    int n = 0;
    // Moves on by one character after each hit, so overlapping matches would be counted too.
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(times(drawn_text(), "1.0"), 3);
  // With a single version the choice disappears, and the count drops from 3 to 2: the row and the
  // heading remain.
  host_.versions = {"1.0"};
  EXPECT_EQ(times(drawn_text(), "1.0"), 2);
  table_.package_info = nullptr;  // a required slot missing: nothing at all
  frame([&] { launcher::draw_mod_packages(model_.get(), theme_); });
  EXPECT_TRUE(children_drawn().empty());
}

TEST_F(ModPackages, PackagesThatFailedToLoadAreListedFromTheHostsLoadFailures) {
  const plov_support::temp_folder mods_folder("plov-mods");
  const std::filesystem::path mods = mods_folder.path();
  // A sound package made by Python's zipfile and a broken one beside it.
  ASSERT_EQ(std::system(("python3 -c \"import zipfile; z = zipfile.ZipFile('" + (mods / "good.lumenmod").string() +
                         "', 'w'); z.writestr('mod.json', '{}'); z.close()\"")
                            .c_str()),
            0);
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the folder is loaded.
  std::ofstream(mods / "broken.lumenmod") << "this is not a package";
  FolderHost folder;
  // The host is local to this test, so the failure slots must not be used after it ends.
  g_folder = &folder;
  load_mods_folder(mods);

  // Goes through the model's table each time, so slots and host values changed below take effect
  // at the next call.
  auto texts = [this] {
    std::vector<std::string> out;
    for (const auto& issue : launcher::mod_load_failures(model_->mod_host))
      out.push_back(launcher::mod_load_failure_text(issue));
    return out;
  };
  // Without the slots the host reports nothing.
  EXPECT_TRUE(texts().empty());
  // The count alone is not enough: as long as no record can be fetched, the list stays empty.
  table_.unused27_29[1] = reinterpret_cast<void*>(failure_count);
  EXPECT_TRUE(texts().empty());  // the info slot is needed too
  table_.unused27_29[2] = reinterpret_cast<void*>(failure_info);
  EXPECT_EQ(texts(), (std::vector<std::string>{"broken.lumenmod: not a zip archive"}));

  // A record naming only its package, a fetch that fails, and a count far
  // beyond what is listed.
  folder.claimed = 3;
  folder.refused_index = 1;
  EXPECT_EQ(texts(), (std::vector<std::string>{"broken.lumenmod: not a zip archive", "pkg2: could not be loaded"}));
  // Over a billion records are claimed, and each fetch would succeed, so only the launcher's own
  // cap ends the list.
  folder.claimed = 1 << 30;
  folder.refused_index = -1;
  EXPECT_EQ(int(texts().size()), launcher::kMaxModLoadFailures);

  // Drawn above the page: it takes room only while something failed.
  auto drawn_height = [this] {
    // Measured as the distance the layout cursor moves, inside the frame, since the cursor belongs
    // to the window being drawn.
    float used = 0;
    frame([&] {
      const float top = ImGui::GetCursorPosY();
      launcher::draw_mod_load_failures(model_.get(), theme_);
      used = ImGui::GetCursorPosY() - top;
    });
    return used;
  };
  // Back to the real count, the one broken file, which must take more than two lines of text.
  folder.claimed = -1;
  EXPECT_GT(drawn_height(), 2 * ImGui::GetTextLineHeight());
  folder.failures.clear();
  // Exactly 0: with no failures not even spacing may be added, or the page below would shift.
  EXPECT_EQ(drawn_height(), 0);
}

}  // namespace
}  // namespace launcher_test
