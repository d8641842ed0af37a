// The launcher's main window drawn headless, a frame at a time: the first
// run's prompt for the console files and what each answer records, the
// lobby's caption of the room's mods, the player-name button of the netplay
// views and the "Restore default settings?" confirmation. Items are found by
// the rectangles Dear ImGui registers for them (the linker's --wrap over its
// item registration) and clicked through the IO record; the texts drawn are
// read through the same over Dear ImGui's text drawing.
#include <cstring>
#include <string>
#include <vector>

#include "catalog.h"
#include "console_setup.h"
#include "console_tools.h"
#include "drawn_items.h"
#include "file_browser.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "launcher_window.h"
#include "model_fixture.h"
#include "netplay.h"
#include "result_file.h"

namespace launcher_test {
namespace {

using namespace launcher;

constexpr const char* kWelcome = "Welcome - optional Xbox files";

class MainWindow : public Model {
 protected:
  void SetUp() override {
    Model::SetUp();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    unsigned char* pixels;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.DisplaySize = ImVec2(1280, 800);
    io.DeltaTime = 1.0f / 60;
    launcher_fill_theme(&theme_, "xbox");
    netplay_state_reset();
    g_console_setup_message.clear();
  }
  void TearDown() override {
    g_console_tools = nullptr;
    ImGui::DestroyContext();
    Model::TearDown();
  }

  // A model from a catalog with `records` (a console record's choice file
  // goes to `choice`), its console tools published as `main` publishes them.
  void start(const std::string& records) {
    init(head() + records + "end\n", "");
    model_->mod_host = &host_;
    if (catalog_->console_seen) {
      wire_console_tools(*catalog_);
      g_console_tools = catalog_->tools.get();
    }
  }
  std::string console_record(int acknowledged, const std::string& choice) const {
    return "setup 0 -\nconsole " + std::to_string(acknowledged) + " 0 - - " + encode_launcher_field(choice) + "\n";
  }

  // One frame of the whole window; its texts are kept in `log_`.
  void frame() {
    drawn_clear();
    ImGui::NewFrame();
    draw_launcher_window(model_.get(), theme_, ImGui::GetIO().DisplaySize.y);
    ImGui::Render();
    log_ = drawn_lines();
  }
  bool shows(const std::string& text) const { return log_.find(text) != std::string::npos; }
  // How many texts drawn were exactly `text`.
  int lines(const std::string& text) const {
    int n = 0;
    for (size_t at = 0; (at = ("\n" + log_).find("\n" + text + "\n", at)) != std::string::npos; ++at) ++n;
    return n;
  }
  static bool window_shown(const char* name) {
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    return w && w->Active;
  }
  // The rectangle of the item `label` of window `window` in the last frame.
  static const DrawnItem* item(const char* window, const char* label) {
    ImGuiWindow* w = ImGui::FindWindowByName(window);
    if (!w || !w->Active) return nullptr;
    const ImGuiID id = ImHashStr(label, 0, w->ID);
    for (const DrawnItem& i : g_drawn_items)
      if (i.id == id) return &i;
    return nullptr;
  }
  // Clicks the item: a frame with the button down over it, one with it up.
  // A window that sizes itself settles in its second frame, so its items
  // are looked up after two.
  bool click(const char* window, const char* label) {
    frame();
    frame();
    const DrawnItem* i = item(window, label);
    if (!i) return false;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = i->bb.GetCenter();
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    io.MousePos = ImVec2(-1, -1);
    return true;
  }

  // Escape pressed for one frame and released in the next.
  void press_escape() {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Escape] = 41;
    io.KeysDown[41] = true;
    frame();
    io.KeysDown[41] = false;
    frame();
  }

  LauncherTheme theme_{};
  std::string log_;
};

TEST_F(MainWindow, TheConsoleFilesPromptComesWithUnacknowledgedConsoleTools) {
  struct Case {
    const char* name;
    std::string records;
    bool prompt;
  } cases[] = {
      {"no console record", "setup 0 -\n", false},
      {"acknowledged console record", console_record(1, path("choice").string()), false},
      {"console record not acknowledged", console_record(0, path("choice").string()), true},
  };
  for (const Case& c : cases) {
    g_console_tools = nullptr;
    start(c.records);
    frame();
    frame();
    EXPECT_EQ(window_shown(kWelcome), c.prompt) << c.name;
    EXPECT_EQ(shows("Have backups from your Xbox?"), c.prompt) << c.name;
    EXPECT_EQ(item(kWelcome, "Choose console files") != nullptr, c.prompt) << c.name;
    EXPECT_EQ(item(kWelcome, "Skip") != nullptr, c.prompt) << c.name;
    EXPECT_EQ(model_->current_view, 0) << c.name;
  }
}

// Another prompt comes first: opened together, each would close the other.
TEST_F(MainWindow, TheConsoleFilesPromptWaitsForAnotherPrompt) {
  start(console_record(0, path("choice").string()));
  launcher_toggle_skip_launcher(model_.get());
  for (int i = 0; i < 4; ++i) {
    frame();
    EXPECT_TRUE(window_shown("Skip the launcher on boot?")) << i;
    EXPECT_FALSE(window_shown(kWelcome)) << i;
  }
  ASSERT_TRUE(click("Skip the launcher on boot?", "Cancel"));
  frame();
  frame();
  EXPECT_FALSE(window_shown("Skip the launcher on boot?"));
  EXPECT_TRUE(window_shown(kWelcome));
}

TEST_F(MainWindow, ChoosingOpensTheSettingsViewAndRecordsNothingYet) {
  start(console_record(0, path("choice").string()));
  frame();
  ASSERT_TRUE(click(kWelcome, "Choose console files"));
  EXPECT_EQ(model_->current_view, 1);
  frame();
  EXPECT_FALSE(window_shown(kWelcome));
  // The choice is the console setup's to save.
  EXPECT_EQ(g_console_tools->acknowledged, 0u);
  EXPECT_FALSE(fs::exists(path("choice")));
  // Back on the dashboard the prompt stays answered for the run.
  launcher_set_view(model_.get(), 0);
  frame();
  frame();
  EXPECT_FALSE(window_shown(kWelcome));
}

TEST_F(MainWindow, SkippingSavesTheChoiceAcknowledgedAndTheResultSaysSo) {
  start(console_record(0, path("choice").string()));
  frame();
  ASSERT_TRUE(click(kWelcome, "Skip"));
  EXPECT_EQ(model_->current_view, 0);
  EXPECT_EQ(g_console_tools->acknowledged, 1u);
  EXPECT_NE(read_text(path("choice")).find("quorvin-console-choice 2\nacknowledged 1\n"), std::string::npos);
  EXPECT_NE(render_launcher_result(*catalog_, 1, "").find("\nconsole 1 "), std::string::npos);
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_FALSE(window_shown(kWelcome));
}

TEST_F(MainWindow, ASkipWhoseSaveIsRefusedKeepsThePromptAndSaysWhy) {
  start(console_record(0, path("missing/choice").string()));
  frame();
  ASSERT_TRUE(click(kWelcome, "Skip"));
  frame();
  EXPECT_TRUE(window_shown(kWelcome));
  EXPECT_TRUE(shows("Could not save console setup choices"));
  EXPECT_EQ(g_console_tools->acknowledged, 0u);
  EXPECT_NE(render_launcher_result(*catalog_, 1, "").find("\nconsole 0 "), std::string::npos);
}

TEST_F(MainWindow, TheLobbyCaptionNamesTheRoomsEnabledPackages) {
  const std::string kPackages = "package " + encode_launcher_field("p.one") + " " + encode_launcher_field("First") +
                                " - -\npackage " + encode_launcher_field("p.two") + " " +
                                encode_launcher_field("Second") + " - -\npackage " + encode_launcher_field("p.three") +
                                " - - -\n";
  auto feature = [](const char* package, bool on) {
    return "feature " + encode_launcher_field(package) + " " + encode_launcher_field("f") + " - - " + (on ? "1" : "0") +
           "\n";
  };
  struct Case {
    const char* name;
    std::string features;
    bool mod_host;
    const char* caption;
  } cases[] = {
      {"no package on", feature("p.one", false) + feature("p.two", false), true, "Mods: vanilla match"},
      {"one package on", feature("p.one", false) + feature("p.two", true), true, "Mods: Second"},
      {"two packages on", feature("p.one", true) + feature("p.two", true), true, "Mods: First +1 more"},
      {"a nameless package is named by its id", feature("p.three", true), true, "Mods: p.three"},
      {"three packages on", feature("p.one", true) + feature("p.two", true) + feature("p.three", true), true,
       "Mods: First +2 more"},
      {"no mod host", feature("p.one", true), false, "LOBBY"},
  };
  for (const Case& c : cases) {
    start(kPackages + c.features);
    if (!c.mod_host) model_->mod_host = nullptr;
    launcher_set_view(model_.get(), 7);
    frame();
    // The body's own heading without a netplay service reads "LOBBY" too.
    EXPECT_EQ(lines(c.caption), c.mod_host ? 1 : 2) << c.name << "\n" << log_;
    for (const char* other : {"Mods: vanilla match", "Mods: First", "+1 more"})
      if (!std::strstr(c.caption, other)) EXPECT_FALSE(shows(other)) << c.name << " " << other;
    EXPECT_EQ(lines("LOBBY"), c.mod_host ? 1 : 2) << c.name;
  }
}

TEST_F(MainWindow, TheNetplayViewsCarryThePlayerNameButton) {
  struct Case {
    int view;
    bool offered;
    const char* name;
    const char* label;  // null: no button
  } cases[] = {
      {3, true, "Ana", "Ana##header_player_name"},
      {8, true, "Ana", "Ana##header_player_name"},
      {8, true, "", "Set player name##header_player_name"},
      {3, false, "Ana", nullptr},
      {8, false, "Ana", nullptr},
      {9, true, "Ana", nullptr},
      {4, true, "Ana", nullptr},
  };
  for (const Case& c : cases) {
    start("");
    model_->netplay_offered = c.offered;
    std::snprintf(model_->user_name, sizeof model_->user_name, "%s", c.name);
    netplay_state_reset();
    launcher_set_view(model_.get(), c.view);
    frame();
    for (const char* label : {"Ana##header_player_name", "Set player name##header_player_name"}) {
      const DrawnItem* button = item("##launcher", label);
      const bool expected = c.label && std::strcmp(c.label, label) == 0;
      ASSERT_EQ(button != nullptr, expected) << c.view << " " << label;
      if (!button) continue;
      EXPECT_NEAR(button->bb.GetWidth(), 170, 0.5f) << c.view;
      EXPECT_NEAR(button->bb.GetHeight(), 34, 0.5f) << c.view;
      // "< Back" stands beside it.
      ASSERT_NE(item("##launcher", "< Back"), nullptr) << c.view;
      EXPECT_NEAR(item("##launcher", "< Back")->bb.Max.x + 6, button->bb.Min.x, 0.5f) << c.view;
      ASSERT_TRUE(click("##launcher", label)) << c.view;
      frame();
      EXPECT_TRUE(window_shown("Player Name")) << c.view;
    }
  }
}

TEST_F(MainWindow, RestoreDefaultsAsksFirstAndCopiesTheDefaultSettings) {
  struct Case {
    const char* answer;
    int volume_after;
  } cases[] = {{"Restore Defaults", 77}, {"Cancel", 10}};
  for (const Case& c : cases) {
    start("");
    model_->has_default_settings = 1;
    model_->default_settings = model_->settings;
    model_->default_settings.volume = 77;
    model_->settings.volume = 10;
    launcher_set_view(model_.get(), 1);
    frame();
    EXPECT_FALSE(window_shown("Restore default settings?"));
    ASSERT_TRUE(click("##launcher", "Restore Defaults")) << c.answer;
    EXPECT_EQ(model_->settings.volume, 10) << "asked, not yet restored";
    EXPECT_TRUE(window_shown("Restore default settings?")) << c.answer;
    ASSERT_TRUE(click("Restore default settings?", c.answer)) << c.answer;
    EXPECT_EQ(model_->settings.volume, c.volume_after) << c.answer;
    frame();
    EXPECT_FALSE(window_shown("Restore default settings?")) << c.answer;
    EXPECT_EQ(model_->restore_defaults_open, 0) << c.answer;
  }
  // Without a default copy there is nothing to restore and no button.
  start("");
  launcher_set_view(model_.get(), 1);
  frame();
  EXPECT_EQ(item("##launcher", "Restore Defaults"), nullptr);
}

// Escape backs out one level: a view to the one its "< Back" leads to, an
// open confirmation as its Cancel; never the launcher itself, and nothing
// while a capture has the key.
TEST_F(MainWindow, EscapeGoesBackOneLevelAndNeverQuits) {
  struct Case {
    int view;
    int after;
  } views[] = {{0, 0}, {1, 0}, {2, 0}, {4, 0}, {5, 0}, {6, 0}, {3, 8}, {9, 8}, {8, 0}, {7, 7}};
  for (const Case& c : views) {
    start("");
    launcher_set_view(model_.get(), c.view);
    frame();
    press_escape();
    EXPECT_EQ(model_->current_view, c.after) << c.view;
    EXPECT_EQ(model_->exit_request, 0) << c.view;
  }
  // A confirmation closes as its Cancel does, and the view stays.
  start("");
  launcher_set_view(model_.get(), 1);
  model_->has_default_settings = 1;
  model_->default_settings = model_->settings;
  model_->default_settings.volume = 77;
  model_->settings.volume = 10;
  launcher_ask_restore_defaults(model_.get());
  frame();
  frame();
  ASSERT_TRUE(window_shown("Restore default settings?"));
  press_escape();
  frame();
  EXPECT_FALSE(window_shown("Restore default settings?"));
  EXPECT_EQ(model_->settings.volume, 10);
  EXPECT_EQ(model_->current_view, 1);
  start("");
  launcher_toggle_skip_launcher(model_.get());
  frame();
  frame();
  ASSERT_TRUE(window_shown("Skip the launcher on boot?"));
  press_escape();
  frame();
  EXPECT_FALSE(window_shown("Skip the launcher on boot?"));
  EXPECT_EQ(model_->settings.skip_launcher, 0);
  EXPECT_EQ(model_->exit_request, 0);
  // The first-run prompt wants an answer; a capture takes the key itself.
  start(console_record(0, path("choice").string()));
  frame();
  press_escape();
  frame();
  EXPECT_TRUE(window_shown(kWelcome));
  EXPECT_EQ(g_console_tools->acknowledged, 0u);
  g_console_tools = nullptr;
  start("");
  launcher_set_view(model_.get(), 1);
  launcher_begin_hotkey_capture(model_.get(), 0);
  ASSERT_TRUE(launcher_capture_active(model_.get()));
  frame();
  press_escape();
  EXPECT_EQ(model_->current_view, 1);
}

// In the built-in file browser Escape cancels the pick, as in a desktop
// picker, also while its file field has the keyboard.
TEST_F(MainWindow, EscapeCancelsTheBuiltInFileBrowser) {
  start("");
  int calls = 0;
  bool cancelled = false;
  FilePickerRequest request;
  request.title = "Select something";
  request.start_path = dir_.string();
  request.callback = [&](const char* path) {
    ++calls;
    cancelled = path == nullptr;
  };
  file_browser_open(model_.get(), request);
  frame();
  frame();
  ASSERT_TRUE(window_shown("##builtin_picker_modal"));
  press_escape();
  frame();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(g_file_browser.open);
  EXPECT_FALSE(window_shown("##builtin_picker_modal"));
  EXPECT_EQ(model_->current_view, 0);
  EXPECT_EQ(model_->exit_request, 0);
}

}  // namespace
}  // namespace launcher_test
