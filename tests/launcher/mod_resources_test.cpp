// Files a mod feature needs: the picker each resource opens, what the host's
// answer puts on the status line, and the chain that asks for every missing
// required resource after a feature is switched on.
#include <cstring>
#include <string>
#include <vector>

#include "file_browser.h"
#include "mod_resources.h"
#include "screens_support.h"

namespace launcher_test {
namespace {

using launcher::VorranLauncherCModResource;

// A fake host stands behind the launcher model: its table functions read and change one Host
// record through a global pointer. A test fills that record, calls the launcher, and then plays
// the user with answer(), which hands a path or null to the callback held by the file browser. The
// callback leads to set_path, whose log and verdict are compared with the status line. Resources
// must be in place before the launcher call, and a request must be open before answer() runs.
struct Host {
  std::vector<VorranLauncherCModResource> resources;
  std::string refuse_path;  // a path the host does not accept
  std::string error;
  std::vector<std::string> calls;
};
// Points at the running test's Host without owning it. The table functions ignore their context
// argument, so this is their one way to the data; SetUp sets it again for each test.
Host* g_host;

VorranLauncherCModResource resource(const char* key, const char* label, bool required, const char* path = "",
                                    const char* kind = "file", const char* patterns = "") {
  // Value-initialised, so fields that have no parameter here, such as status and satisfied, start
  // at zero.
  VorranLauncherCModResource r{};
  std::snprintf(r.key, sizeof r.key, "%s", key);
  std::snprintf(r.label, sizeof r.label, "%s", label);
  std::snprintf(r.path, sizeof r.path, "%s", path);
  std::snprintf(r.kind, sizeof r.kind, "%s", kind);
  std::snprintf(r.patterns, sizeof r.patterns, "%s", patterns);
  r.required = required;
  return r;
}

int count(void*, const char*, const char*) { return int(g_host->resources.size()); }
int info(void*, const char*, const char*, int i, VorranLauncherCModResource* out) {
  // An index outside 0 to size - 1 answers 0 and leaves the output untouched.
  if (i < 0 || i >= int(g_host->resources.size())) return 0;
  *out = g_host->resources[size_t(i)];
  return 1;
}
int set_path(void*, const char* package, const char* feature, const char* key, const char* path) {
  // Logged before the verdict, so a refused path appears in the calls too.
  g_host->calls.push_back(std::string(package) + "/" + feature + "/" + key + "=" + path);
  if (path == g_host->refuse_path) return 0;
  // An accepted path is stored, so later info calls report it. A refused one returns above and
  // leaves the earlier path in place.
  for (auto& r : g_host->resources)
    if (!std::strcmp(r.key, key)) std::snprintf(r.path, sizeof r.path, "%s", path);
  return 1;
}
const char* last_error(void*) { return g_host->error.c_str(); }

class ModResources : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    g_host = &host_;
    table_.resource_count = count;
    table_.resource_info = info;
    // This slot is an untyped pointer, so the compiler can't check the signature: set_path must
    // match the type the launcher casts the slot back to.
    table_.unused27_29[0] = reinterpret_cast<void*>(set_path);
    table_.last_error = last_error;
    model_->mod_host = &table_;
    // Sends picks to the built-in browser, whose request the tests can inspect and answer. The
    // variable stays set for the rest of the process.
    setenv("VORRAN_UI_BUILTIN_FILE_PICKER", "1", 1);
    // The browser is global; clearing it keeps a request left by another test out of this one.
    launcher::g_file_browser = {};
  }
  void TearDown() override {
    launcher::g_file_browser = {};
    Headless::TearDown();
  }
  // The built-in browser's request, answered with `path` (null: cancelled).
  std::string answer(const char* path) {
    // An ASSERT can't be used in a function that returns a value, so a closed browser is recorded
    // as a failure and the code goes on.
    EXPECT_TRUE(launcher::g_file_browser.open);
    const std::string title = launcher::g_file_browser.title;
    // The callback is moved out and the browser cleared before the call, because the callback may
    // open the next request of a chain. Clearing afterwards would wipe that new request.
    auto callback = std::move(launcher::g_file_browser.callback);
    launcher::g_file_browser = {};
    if (callback) callback(path);
    return title;
  }

  Host host_;
  launcher::VorranLauncherCModHost table_{};
};

TEST_F(ModResources, PatternsLoseEmptyPiecesAndFoldersUseTheFolderPicker) {
  struct Case {
    const char* patterns;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", {}},
      {",,*.iso,,*.bin,", {"*.iso", "*.bin"}},
      {"*.dat", {"*.dat"}},
  };
  // The second case splits into six pieces at its five commas; the four empty ones go, and the two
  // patterns keep their order.
  for (const Case& c : cases) EXPECT_EQ(launcher::split_mod_resource_patterns(c.patterns), c.pieces) << c.patterns;

  struct Kind {
    const char* kind;
    int picker;
  } kinds[] = {{"directory", launcher::kPickFolder},
               {"folder", launcher::kPickFolder},
               {"Folder", launcher::kPickOpen},
               {"file", launcher::kPickOpen},
               {"", launcher::kPickOpen}};
  // The kind is compared with case: "folder" opens the folder picker, while "Folder" falls back to
  // the file picker, as an empty kind does.
  for (const Kind& k : kinds) {
    const auto r = resource("disc", "Disc image", true, "", k.kind, ",*.iso,");
    launcher::pick_mod_feature_resource(model_.get(), "p", "f", r, nullptr);
    ASSERT_TRUE(launcher::g_file_browser.open) << k.kind;
    EXPECT_EQ(launcher::g_file_browser.kind, k.picker) << k.kind;
    if (k.picker == launcher::kPickOpen)
      EXPECT_EQ(launcher::g_file_browser.patterns, std::vector<std::string>{"*.iso"}) << k.kind;
    // Cancelling also closes the request, so the next kind starts with a closed browser. The
    // completion is null here, which the cancel path must accept.
    EXPECT_EQ(answer(nullptr), "Disc image");
  }
}

TEST_F(ModResources, TheHostsVerdictReachesTheStatusLineAndTheCompletion) {
  host_.resources = {resource("disc", "Disc image", true)};
  host_.refuse_path = "/bad.iso";
  host_.error = "That disc is not the expected game.";
  struct Case {
    const char* path;
    bool accepted;
    const char* status;
  } cases[] = {
      {"/good.iso", true, "Disc image verified. Changes apply on PLAY."},
      {"/bad.iso", false, "That disc is not the expected game."},
      {nullptr, false, "unchanged"},
  };
  for (const Case& c : cases) {
    std::snprintf(model_->mod_status, sizeof model_->mod_status, "unchanged");
    // Neither start value fits the cancelled case, so a completion that never runs is noticed.
    std::string got_path = "-";
    bool got_accepted = true;
    launcher::pick_mod_feature_resource(model_.get(), "p", "f", host_.resources[0],
                                        [&](const char* path, bool accepted) {
                                          // A std::string can't be built from null, so a cancel is
                                          // turned into text first.
                                          got_path = path ? path : "(null)";
                                          got_accepted = accepted;
                                        });
    answer(c.path);
    EXPECT_EQ(got_path, c.path ? c.path : "(null)");
    EXPECT_EQ(got_accepted, c.accepted) << got_path;
    EXPECT_STREQ(model_->mod_status, c.status) << got_path;
  }
  // Three answers give two calls: a cancel doesn't reach the host, a refusal does.
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"p/f/disc=/good.iso", "p/f/disc=/bad.iso"}));

  // Without the set-path slot nothing opens.
  table_.unused27_29[0] = nullptr;
  launcher::pick_mod_feature_resource(model_.get(), "p", "f", host_.resources[0], nullptr);
  EXPECT_FALSE(launcher::g_file_browser.open);
}

TEST_F(ModResources, TheChainAsksForEachMissingRequiredResourceInTurn) {
  // Present required, missing optional, missing required, missing required.
  host_.resources = {resource("a", "Save data", true, "/chosen"), resource("b", "Music", false),
                     resource("c", "Disc image", true), resource("d", "Voice pack", true)};
  launcher::prompt_missing_mod_resources(model_.get(), "p", "f", 0);
  EXPECT_EQ(answer("/disc.iso"), "Disc image");
  // No second prompt call is needed: answering the first request opens this one from inside its
  // callback.
  EXPECT_EQ(answer("/voice.dat"), "Voice pack");
  EXPECT_FALSE(launcher::g_file_browser.open);
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"p/f/c=/disc.iso", "p/f/d=/voice.dat"}));
  EXPECT_STREQ(model_->mod_status, "Voice pack verified. Changes apply on PLAY.");

  // Cancelling the first of two stops the chain with its own line.
  host_.resources[2].path[0] = host_.resources[3].path[0] = 0;
  launcher::prompt_missing_mod_resources(model_.get(), "p", "f", 0);
  EXPECT_EQ(answer(nullptr), "Disc image");
  EXPECT_FALSE(launcher::g_file_browser.open);
  EXPECT_STREQ(model_->mod_status, "Disc image not selected. Select it under Files before PLAY.");

  // A refusal stops it too and keeps the host's reason.
  host_.refuse_path = "/wrong.iso";
  host_.error = "Wrong disc.";
  // The cancel stored no path, so the disc image is still missing and is asked for again.
  launcher::prompt_missing_mod_resources(model_.get(), "p", "f", 0);
  EXPECT_EQ(answer("/wrong.iso"), "Disc image");
  EXPECT_FALSE(launcher::g_file_browser.open);
  EXPECT_STREQ(model_->mod_status, "Wrong disc.");

  // A resource with a path counts as present, accepted or not.
  host_.resources[2].satisfied = 0;
  std::snprintf(host_.resources[2].path, sizeof host_.resources[2].path, "/refused-before.iso");
  launcher::prompt_missing_mod_resources(model_.get(), "p", "f", 0);
  // Both stopped chains ended before the voice pack, so it still has no path and is now the first
  // one missing.
  EXPECT_EQ(answer(nullptr), "Voice pack");
}

TEST_F(ModResources, TheFilesSectionNamesEachResourceAndItsChoice) {
  host_.resources = {resource("disc", "Disc image", true, "/games/copy/disc.iso"),
                     resource("music", "Music", false, "", "folder"),
                     resource("voice", "Voices", false, "/data/voices", "directory")};
  std::snprintf(host_.resources[0].status, sizeof host_.resources[0].status, "Verified copy");
  std::string text;
  frame([&] {
    ImGui::LogToBuffer();
    launcher::draw_mod_feature_files(model_.get(), theme_, "p", "f");
    // Copied before LogFinish, which empties the log buffer.
    text = ImGui::GetCurrentContext()->LogBuffer.c_str();
    ImGui::LogFinish();
  });
  for (const char* piece :
       {"Files", "Disc image", "Verified copy", "disc.iso", "Change file", "Music (optional)", "Not selected",
        "Select folder", "voices", "Change folder", "Clear selection", "Open folder"})
    EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
  EXPECT_EQ(text.find("/games/copy"), std::string::npos) << text;  // only the last component shows

  host_.resources.clear();  // no resources: no section
  frame([&] {
    ImGui::LogToBuffer();
    launcher::draw_mod_feature_files(model_.get(), theme_, "p", "f");
    text = ImGui::GetCurrentContext()->LogBuffer.c_str();
    ImGui::LogFinish();
  });
  // The text was assigned again from the second frame, so an empty result means that not even the
  // heading was drawn.
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace launcher_test
