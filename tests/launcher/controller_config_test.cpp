// The controller configuration view: which sections the host's offers
// bring, the 3D camera section for player 1 while a switched-on mod feature
// adds camera controls, the mouse, motion and Zapper settings, and the
// binding table's layout and "Auto Map" sequence.
#include <SDL.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "console_options.h"
#include "hotkeys_page.h"
#include "input_config.h"
#include "launcher_test_support.h"
#include "saves_page.h"
#include "screens.h"
#include "screens_support.h"
#include "../support/temp_folder.h"

namespace launcher_test {
namespace {

using launcher::VorranLauncherCModFeature;

// The two callbacks below ignore their context argument and reach the list through this pointer,
// so SetUp has to set it before the view asks the mod host anything.
std::vector<VorranLauncherCModFeature>* g_features;

int count(void*) { return int(g_features->size()); }
// An index outside the list returns 0 and leaves *out untouched; 1 means *out now holds a copy of
// the feature.
int info(void*, int i, VorranLauncherCModFeature* out) {
  if (i < 0 || i >= int(g_features->size())) return 0;
  *out = (*g_features)[size_t(i)];
  return 1;
}

// The struct starts zeroed, so with camera false the flag word stays 0 and the feature differs
// from a camera feature in nothing else. The flag is copied in as a 32-bit value at a fixed byte
// offset, so a change to the struct's layout has to be followed here.
VorranLauncherCModFeature feature(bool enabled, bool camera) {
  VorranLauncherCModFeature f{};
  std::snprintf(f.key, sizeof f.key, "voxel");
  f.enabled = enabled;
  const uint32_t flag = camera;
  std::memcpy(reinterpret_cast<char*>(&f) + 4400, &flag, sizeof flag);
  return f;
}

// Fixture that gives the headless model a mod host with a feature list the test can edit. The list
// starts empty, and because the callbacks read features_ live, assigning to it is enough to change
// what the next frame sees.
class ControllerConfig : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    g_features = &features_;
    table_.feature_count = count;
    table_.feature_info = info;
    // The model holds a plain pointer, so the table is a member of the fixture and not a local of
    // SetUp.
    model_->mod_host = &table_;
  }
  // Draws one frame of the view with ImGui's text logging switched on and returns what was logged.
  // The buffer has to be copied before LogFinish, which clears it. Each call draws afresh, so a
  // test can change the model and call it again.
  std::string drawn_text() {
    std::string text;
    frame([&] {
      ImGui::LogToBuffer();
      launcher::draw_controller_config(model_.get(), theme_);
      text = ImGui::GetCurrentContext()->LogBuffer.c_str();
      ImGui::LogFinish();
    });
    return text;
  }

  std::vector<VorranLauncherCModFeature> features_;
  launcher::VorranLauncherCModHost table_{};
};

// Players count from 0, so the last case is player 2 with a feature that would do for player 1.
// The fourth case puts the camera feature second in the list: one match anywhere is enough, and a
// feature without the flag ahead of it must not end the search.
TEST_F(ControllerConfig, TheCameraSectionNeedsPlayerOneAndASwitchedOnCameraFeature) {
  struct Case {
    std::vector<VorranLauncherCModFeature> features;
    int player;
    bool shown;
  } cases[] = {
      {{}, 0, false},
      {{feature(false, true)}, 0, false},
      {{feature(true, false)}, 0, false},
      {{feature(true, false), feature(true, true)}, 0, true},
      {{feature(true, true)}, 1, false},
  };
  model_->player_count = 2;
  for (const Case& c : cases) {
    features_ = c.features;
    model_->configured_player = c.player;
    const std::string text = drawn_text();
    // This text is expected in every case. It shows that the view really was drawn, so a missing
    // "3D CAMERA" cannot come from an empty page.
    EXPECT_NE(text.find("Input source"), std::string::npos) << text;
    EXPECT_EQ(text.find("3D CAMERA") != std::string::npos, c.shown) << c.features.size() << " " << c.player;
    EXPECT_EQ(text.find("Toggle Voxel 3D") != std::string::npos, c.shown) << text;
    // The Xbox view has no dead zone.
    EXPECT_EQ(text.find("Deadzone"), std::string::npos) << text;
  }
  model_->mod_host = nullptr;
  EXPECT_EQ(drawn_text().find("3D CAMERA"), std::string::npos);
}

TEST_F(ControllerConfig, ACapturedCameraKeyAsksForAKeyAndSaysHowToLeave) {
  features_ = {feature(true, true)};
  model_->configured_player = 0;
  // Only the first camera slot gets a label; the slots left empty are what draws "(unbound)"
  // below.
  std::snprintf(model_->input_labels.camera[0], sizeof model_->input_labels.camera[0], "Keypad 8");
  std::string text = drawn_text();
  EXPECT_NE(text.find("Keypad 8"), std::string::npos) << text;
  EXPECT_NE(text.find("(unbound)"), std::string::npos) << text;
  EXPECT_EQ(text.find("Listening"), std::string::npos) << text;
  // Slot 0 is the one labelled "Keypad 8". While it listens, the prompt takes the label's place,
  // so the old key name must vanish from the text.
  launcher::launcher_begin_key_capture(model_.get(), 0);
  text = drawn_text();
  EXPECT_NE(text.find("[ press a key... ]"), std::string::npos) << text;
  EXPECT_EQ(text.find("Keypad 8"), std::string::npos) << text;
  EXPECT_NE(text.find("Listening... (Esc cancels, Backspace unbinds)"), std::string::npos) << text;
}

TEST_F(ControllerConfig, PadProfileButtonsFollowTheFamily) {
  // The model keeps a pointer to this local, so changing profile.system_id in the loop is enough
  // to switch systems for the next draw.
  launcher::SystemProfile profile = launcher::xbox_system_profile();
  model_->system_profile = &profile;
  model_->configured_player = 0;
  struct Case {
    const char* system;
    // The pieces are matched as substrings. "Rename" is also found inside "Rename Gamepad", so the
    // snes case needs "Rename Gamepad" in its absent list to prove the short label, while a bare
    // "Rename" or "Delete" in an absent list rules out every longer form as well.
    std::vector<std::string> shown, absent;
  } cases[] = {
      {"snes", {"Save Profile", "Rename", "Delete Profile", "Deadzone"}, {"Rename Gamepad", "Delete Gamepad"}},
      {"n64", {"Save Profile", "Rename Gamepad", "Delete Gamepad", "Deadzone"}, {"Delete Profile"}},
      {"zov", {"Rename Gamepad", "Delete Gamepad", "Deadzone"}, {"Save Profile", "Delete Profile"}},
      {"xbox", {"Input source"}, {"Save Profile", "Rename", "Delete", "Deadzone"}},
      {"gba", {"Deadzone"}, {"Save Profile", "Rename", "Delete"}},
  };
  for (const Case& c : cases) {
    profile.system_id = c.system;
    const std::string text = drawn_text();
    for (const std::string& piece : c.shown) EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
    for (const std::string& piece : c.absent) EXPECT_EQ(text.find(piece), std::string::npos) << piece << "\n" << text;
  }
}

using launcher::ConfigSection;

// The options live outside the model and outlast a single test, so whatever is written through
// this reference stays until reset_console_options runs.
launcher::InputOptions& input() { return launcher::console_options().input; }

// Fixture with a four-button profile and two players. Button indices 0 to 3 are valid, which makes
// 4 the first index that setters and stores have to refuse.
class ConfigSections : public ControllerConfig {
 protected:
  void SetUp() override {
    ControllerConfig::SetUp();
    // Offers left over from another test would bring extra sections, so the options are cleared
    // before the model is set up as well as in TearDown.
    launcher::reset_console_options();
    profile_ = launcher::xbox_system_profile();
    profile_.system_id = "gba";
    profile_.buttons = kButtons;
    profile_.button_count = 4;
    model_->system_profile = &profile_;
    model_->player_count = 2;
  }
  void TearDown() override {
    launcher::reset_console_options();
    ControllerConfig::TearDown();
  }
  // The position in this table is the index that mouse and key bindings store, so 3 reads back as
  // "R". Being static, the table stays valid for the pointer kept in the profile.
  static constexpr launcher::SystemButton kButtons[4] = {{"A", 0}, {"B", 1}, {"L", 2}, {"R", 3}};
  launcher::SystemProfile profile_{};
};

// Each offer brings its section; the hidden binding editors end the view
// before the bindings, Zapper and shortcuts whatever else is offered.
TEST_F(ConfigSections, OffersBringTheirSectionsInOrder) {
  using S = ConfigSection;
  struct Case {
    const char* what;
    // Runs after the loop has put the options and the model back to their base state, so a case
    // states only what it adds. In input_source, 1 is the keyboard and 2 a gamepad.
    std::function<void()> set;
    std::vector<S> sections;
    std::vector<std::string> children;
  } cases[] = {
      {"nothing", [] {}, {S::kSource}, {"cfg_src"}},
      {"mouse, keyboard player",
       [&] { input().mouse_offered = 1, model_->settings.input_source[0] = 1; },
       {S::kSource, S::kMouse},
       {"cfg_src", "cfg_mouse"}},
      {"mouse, gamepad player",
       [&] { input().mouse_offered = 1, model_->settings.input_source[0] = 2; },
       {S::kSource},
       {"cfg_src"}},
      {"gyro, player 1", [] { input().gyro_offered = 1; }, {S::kSource, S::kMotion}, {"cfg_src", "cfg_motion"}},
      {"gyro, player 2", [&] { input().gyro_offered = 1, model_->configured_player = 1; }, {S::kSource}, {"cfg_src"}},
      {"pak port", [&] { model_->accessory_port_count = 1; }, {S::kSource, S::kPak}, {"cfg_src", "cfg_pak"}},
      {"pak port, player 2",
       [&] { model_->accessory_port_count = 1, model_->configured_player = 1; },
       {S::kSource},
       {"cfg_src"}},
      {"editors hidden, zapper and shortcuts",
       [] {
         input().zapper_offered = 1;
         launcher::console_options().assist.shortcut_count = 1;
         launcher::console_options().assist.shortcut_names[0] = "Rewind";
       },
       {S::kSource},
       {"cfg_src"}},
      {"editors, zapper and shortcuts",
       [] {
         input().binding_editors_offered = input().zapper_offered = 1;
         launcher::console_options().assist.shortcut_count = 1;
         launcher::console_options().assist.shortcut_names[0] = "Rewind";
       },
       {S::kSource, S::kBindings, S::kZapper, S::kShortcuts},
       {"cfg_src", "cfg_binds", "cfg_zapper", "cfg_assist_binds"}},
      {"shortcuts without names",
       [] {
         input().binding_editors_offered = 1;
         // A count of 2 alone does not bring the section; the case before it differs in also
         // giving a name.
         launcher::console_options().assist.shortcut_count = 2;
       },
       {S::kSource, S::kBindings},
       {"cfg_src", "cfg_binds"}},
  };
  for (const Case& c : cases) {
    // The console options and the model are separate state, and both carry over from the previous
    // case. All of this has to be undone before c.set(), or an earlier offer would still add its
    // section.
    launcher::reset_console_options();
    model_->settings.input_source[0] = 0;
    model_->configured_player = 0;
    model_->accessory_port_count = 0;
    c.set();
    // The computed list and the child windows really drawn are checked separately, so a section
    // that is listed but not drawn, or drawn in another place, is caught.
    EXPECT_EQ(launcher::controller_config_sections(model_.get()), c.sections) << c.what;
    drawn_text();
    std::vector<std::string> drawn;
    // The frame may hold other child windows too; only names that begin with "cfg_" count, and
    // their drawing order is kept.
    for (const std::string& name : children_drawn())
      if (name.rfind("cfg_", 0) == 0) drawn.push_back(name);
    EXPECT_EQ(drawn, c.children) << c.what;
  }
}

TEST_F(ConfigSections, MouseSettingsAreClampedAndBoundToTheButtonTable) {
  // The accepted range is 0.01 to 0.5: 0 is raised to 0.01, 3 is lowered to 0.5, and 0.2 passes
  // unchanged.
  for (auto [value, stored] : {std::pair{0.0f, 0.01f}, {0.2f, 0.2f}, {3.0f, 0.5f}}) {
    launcher::set_mouse_sensitivity(model_.get(), value);
    EXPECT_FLOAT_EQ(model_->settings.mouse_sensitivity, stored) << value;
  }
  // -1 stands for an unbound click. It reads as "None", and the setter accepts it as a way to
  // unbind.
  model_->settings.mouse_buttons[1] = -1;
  EXPECT_STREQ(launcher::mouse_button_binding_name(model_.get(), 1), "None");
  launcher::set_mouse_button_binding(model_.get(), 1, 3);
  EXPECT_STREQ(launcher::mouse_button_binding_name(model_.get(), 1), "R");
  launcher::set_mouse_button_binding(model_.get(), 1, 4);  // past the table: refused
  launcher::set_mouse_button_binding(model_.get(), 3, 0);  // no fourth click
  // Both refused calls leave the earlier binding alone: a bad button index does not clear the
  // click, and a bad click index does not spill into another slot.
  EXPECT_EQ(model_->settings.mouse_buttons[1], 3);
  // Written straight into the settings, past the setter's check, as a stored value from a profile
  // with more buttons would be. The name lookup therefore needs a bounds check of its own.
  model_->settings.mouse_buttons[2] = 9;  // a stored index the profile lacks
  EXPECT_STREQ(launcher::mouse_button_binding_name(model_.get(), 2), "None");
  launcher::set_mouse_button_binding(model_.get(), 1, -1);
  EXPECT_EQ(model_->settings.mouse_buttons[1], -1);
}

TEST_F(ConfigSections, TheMotionMeterReadsPlayerOnesPad) {
  auto pad = [](int id, const char* guid, bool gyro, float rate) {
    launcher::GamepadInfo p{};
    p.instance_id = id;
    std::snprintf(p.name, sizeof p.name, "Pad %d", id);
    std::snprintf(p.guid, sizeof p.guid, "%s", guid);
    p.gyro_valid = gyro;
    p.gyro_value = rate;
    return p;
  };
  // Pad 4 has no gyro, pad 7 turns at 2 rad/s and pad 9 at -30 rad/s, fast enough to reach the
  // limit.
  const std::vector<launcher::GamepadInfo> pads = {pad(4, "aaaa", false, 0), pad(7, "bbbb", true, 2.0f),
                                                   pad(9, "cccc", true, -30.0f)};
  struct Case {
    int source;
    // The instance id plus one, so that 0 can mean no instance: 8 selects pad 7. In the third case
    // 3 means instance 2, which no pad has, and the GUID decides. In the fourth, 5 is pad 4, which
    // is connected but has no sensor and so gets a message of its own.
    int instance_plus_one;
    const char* guid;
    const char* status;
    // Rate times -128 times the sensitivity, here 2. Pad 9 would give -30 x -128 x 2 = 7680, which
    // is cut to 1536. Without a usable gyro the meter shows 0, and a keyboard player gets 0 even
    // when both the instance and the GUID match.
    float output;
  } cases[] = {
      {2, 8, "", "Pad 7", -512},  // by instance: 2 rad/s x -128 x 2
      {2, 0, "bbbb", "Pad 7", -512},
      {2, 3, "cccc", "Pad 9", 1536},  // the GUID matches; the output is clamped
      {2, 5, "zzzz", "Selected controller has no gyro sensor", 0},
      {2, 0, "", "No gyro controller detected", 0},
      {1, 8, "bbbb", "No gyro controller detected", 0},
  };
  // The offer has to come first: the setter does nothing while the gyro is not offered, as the end
  // of this test shows, and the expected outputs depend on the 2 set next.
  input().gyro_offered = 1;
  launcher::set_gyro_sensitivity(model_.get(), 2);
  for (const Case& c : cases) {
    model_->settings.input_source[0] = c.source;
    model_->settings.gamepad_instance_plus_one[0] = c.instance_plus_one;
    std::snprintf(model_->settings.gamepad_guid[0], sizeof model_->settings.gamepad_guid[0], "%s", c.guid);
    EXPECT_EQ(launcher::gyro_status_text(model_.get(), pads), c.status) << c.guid << " " << c.instance_plus_one;
    EXPECT_FLOAT_EQ(launcher::gyro_meter_output(model_.get(), pads), c.output) << c.guid;
  }
  // The range is 0.25 to 4. The second pair leaves 4 stored, which is the value the refused call
  // below must not change.
  for (auto [value, stored] : {std::pair{0.1f, 0.25f}, {9.0f, 4.0f}}) {
    launcher::set_gyro_sensitivity(model_.get(), value);
    EXPECT_FLOAT_EQ(model_->settings.gyro_sensitivity, stored);
  }
  input().gyro_offered = 0;
  launcher::set_gyro_sensitivity(model_.get(), 1);
  EXPECT_FLOAT_EQ(model_->settings.gyro_sensitivity, 4.0f);  // not offered: unchanged
}

// With host-managed input the Zapper options go to the host's copies.
TEST_F(ConfigSections, ZapperOptionsReachTheHostsCopies) {
  model_->host_input = 1;
  launcher::toggle_zapper_mouse(model_.get());
  // The setting fields hold 1 for on and -1 for off. One toggle of the mouse leaves the crosshair
  // at -1, so the two options do not move together.
  EXPECT_EQ(model_->input_labels.zapper_mouse, 1);
  EXPECT_EQ(model_->input_labels.zapper_mouse_setting, 1);
  EXPECT_EQ(model_->input_labels.zapper_crosshair_setting, -1);
  launcher::toggle_zapper_crosshair(model_.get());
  launcher::toggle_zapper_mouse(model_.get());
  EXPECT_EQ(model_->input_labels.zapper_mouse_setting, -1);
  EXPECT_EQ(model_->input_labels.zapper_crosshair_setting, 1);
}

// A layout that holds every action is drawn row by row as the profile
// gives it; any other table fills as many columns as fit, at most four.
TEST_F(ConfigSections, TheBindingGridFollowsTheLayoutOrTheWidth) {
  // The options keep only a pointer to the layout, hence the static storage.
  static const int32_t layout[6] = {0, 3, 1, 5, 2, 4};
  input().layout_index = layout;
  input().layout_rows = 3;
  input().layout_columns = 2;
  // Three rows of two columns hold exactly the six actions, so the layout decides. A width of 100
  // has room for just one column of 300, yet the result is two.
  launcher::BindingGrid g = launcher::binding_grid(6, 100, 300);
  EXPECT_EQ(g.columns, 2);
  EXPECT_EQ(g.actions, (std::vector<int>{0, 3, 1, 5, 2, 4}));
  // Auto Map follows the grid, not the action numbers: step 1 is the second cell, which holds
  // action 3.
  EXPECT_EQ(launcher::auto_map_action(6, 1), 3);
  struct Case {
    int count;
    float width;
    int columns;
  } cases[] = {{5, 100, 1}, {5, 650, 2}, {5, 5000, 4}, {7, 650, 2}};
  // The six-cell layout is still set but does not match 5 or 7 actions, so the width decides: 650
  // / 300 gives 2 columns, 100 still gives 1, and 5000 would fit 16 but stops at 4. The actions
  // then run in index order, and step 1 is action 1.
  for (const Case& c : cases) {
    g = launcher::binding_grid(c.count, c.width, 300);
    EXPECT_EQ(g.columns, c.columns) << c.count << " " << c.width;
    ASSERT_EQ(int(g.actions.size()), c.count);
    for (int a = 0; a < c.count; ++a) EXPECT_EQ(g.actions[size_t(a)], a);
    EXPECT_EQ(launcher::auto_map_action(c.count, 1), 1);
  }
}

TEST_F(ConfigSections, TheBindingHeadingFollowsTheInputKind) {
  struct Case {
    bool host_input, direct_codes;
    // The offered column count is only a request. Host-managed input and direct codes bring 2 or 0
    // down or up to a single column; the plain keyboard table keeps its 2.
    int columns, source;
    launcher::BindingTableMode mode;
  } cases[] = {
      {true, false, 2, 2, {true, 1, true, "INPUT BINDINGS - PLAYER 2"}},
      {true, false, 2, 1, {true, 1, false, "INPUT BINDINGS - PLAYER 2"}},
      {false, false, 2, 2, {false, 2, false, "KEYBOARD BINDINGS - PLAYER 2"}},
      {false, true, 0, 2, {false, 1, true, "INPUT BINDINGS - PLAYER 2"}},
      {false, true, 1, 1, {false, 1, false, "INPUT BINDINGS - PLAYER 2"}},
  };
  for (const Case& c : cases) {
    model_->host_input = c.host_input;
    input().direct_binding_codes = c.direct_codes;
    input().binding_columns = c.columns;
    // The source is read for the player passed in, index 1, whose heading says "PLAYER 2". A
    // gamepad source gives pad mode only with host input or direct codes; in the third case it is
    // 2 and the table is still the keyboard one.
    model_->settings.input_source[1] = c.source;
    const launcher::BindingTableMode m = launcher::binding_table_mode(model_.get(), 1);
    EXPECT_EQ(m.direct, c.mode.direct) << c.mode.heading;
    EXPECT_EQ(m.columns, c.mode.columns) << c.mode.heading;
    EXPECT_EQ(m.pad_mode, c.mode.pad_mode) << c.mode.heading;
    EXPECT_EQ(m.heading, c.mode.heading);
  }
}

// "Auto Map" captures one action at a time: the next only after the last
// capture ended and, in pad mode, once the pad is at rest.
TEST_F(ConfigSections, AutoMapCapturesEachActionInTurn) {
  model_->host_input = 1;
  model_->settings.gamepad_instance_plus_one[0] = 3;
  // The run belongs to one player, so asking about player 1 right after starting it for player 0
  // gives false.
  launcher::start_auto_map(0);
  EXPECT_FALSE(launcher::auto_map_running(1));
  // The last three arguments are pad mode, Escape and whether the pad is at rest. A held pad keeps
  // the run alive without starting a capture, as the held button would otherwise be taken at once.
  ASSERT_TRUE(launcher::auto_map_frame(model_.get(), 0, true, false, false));
  EXPECT_FALSE(launcher::launcher_capture_active(model_.get()));  // the pad is held
  for (int action = 0; action < 4; ++action) {
    ASSERT_TRUE(launcher::auto_map_frame(model_.get(), 0, true, false, true));
    EXPECT_TRUE(model_->capture_active && model_->capture_pad) << action;
    EXPECT_EQ(model_->capture_button, action);
    EXPECT_EQ(launcher::auto_map_step(), action + 1);
    // A second frame with the capture still open must not skip ahead. The step number already
    // points to the next action, so it reads action + 1 during the capture.
    ASSERT_TRUE(launcher::auto_map_frame(model_.get(), 0, true, false, true));
    EXPECT_EQ(launcher::auto_map_step(), action + 1);  // waits for the capture
    // Cancelling ends the capture like a press would, and the run moves on to the next action on
    // the following frame.
    launcher::launcher_cancel_binding_capture(model_.get());
  }
  EXPECT_FALSE(launcher::auto_map_frame(model_.get(), 0, true, false, true));  // all four done
  EXPECT_FALSE(launcher::auto_map_running(0));
  // Keyboard mode does not wait for the pad; Escape stops at once.
  launcher::start_auto_map(0);
  ASSERT_TRUE(launcher::auto_map_frame(model_.get(), 0, false, false, false));
  EXPECT_TRUE(model_->capture_active && !model_->capture_pad);
  launcher::launcher_cancel_binding_capture(model_.get());
  EXPECT_FALSE(launcher::auto_map_frame(model_.get(), 0, false, true, true));
  EXPECT_FALSE(launcher::auto_map_running(0));
  EXPECT_FALSE(launcher::launcher_capture_active(model_.get()));
}

// Both host_input and has_default_settings have to be set before a reset changes anything. Then
// keys and pad buttons are restored together: the key goes from 44 to 7 and the pad binding from 0
// to 3.
TEST_F(ConfigSections, ResetRestoresTheHostsDefaultsOnly) {
  model_->settings.key_bindings[1][2] = 44;
  model_->default_settings.key_bindings[1][2] = 7;
  model_->default_settings.pad_bindings[1][2] = 3;
  launcher::reset_player_bindings(model_.get(), 1);
  EXPECT_EQ(model_->settings.key_bindings[1][2], 44);  // no host-managed input
  model_->host_input = 1;
  launcher::reset_player_bindings(model_.get(), 1);
  EXPECT_EQ(model_->settings.key_bindings[1][2], 44);  // no defaults
  model_->has_default_settings = 1;
  launcher::reset_player_bindings(model_.get(), 1);
  EXPECT_EQ(model_->settings.key_bindings[1][2], 7);
  EXPECT_EQ(model_->settings.pad_bindings[1][2], 3);
}

// The binding table shows the labels the configured player's binding file
// gives, read again as the page draws: Game Boy keys in two columns for
// player 1, NES keys for player 2 (and not player 1's).
TEST_F(ConfigSections, TheTableShowsTheLabelsOfThePlayersBindingFile) {
  const fs::path old = fs::current_path();
  const plov_support::temp_folder dir("plov-binding-labels");
  // The binding files are named relative to the current directory, so the test moves into a
  // temporary folder to keep its writes away from real ones.
  fs::current_path(dir.path());
  input().binding_editors_offered = 1;
  struct Case {
    const char* system;
    int player, columns;
    std::vector<std::string> labels, absent;
  } cases[] = {
      {"gb", 0, 2, {"Return", "Tab"}, {}},
      {"nes", 1, 1, {"Backspace"}, {"Home"}},
  };
  launcher::gb_prefs_set_key("runtime_prefs.ini", 0, 0, SDL_SCANCODE_RETURN);
  launcher::gb_prefs_set_key("runtime_prefs.ini", 0, 1, SDL_SCANCODE_TAB);
  launcher::nes_keybinds_set("keybinds.ini", 0, 0, SDL_SCANCODE_HOME);
  launcher::nes_keybinds_set("keybinds.ini", 1, 0, SDL_SCANCODE_BACKSPACE);
  for (const Case& c : cases) {
    profile_.system_id = c.system;
    input().binding_columns = c.columns;
    model_->configured_player = c.player;
    // Clears the labels left by the previous case, so the text that is found must have been read
    // from the file during this draw.
    std::memset(&model_->input_labels.primary, 0, sizeof model_->input_labels.primary);
    std::memset(&model_->input_labels.alternate, 0, sizeof model_->input_labels.alternate);
    const std::string text = drawn_text();
    for (const std::string& label : c.labels) EXPECT_NE(text.find(label), std::string::npos) << c.system << " " << text;
    for (const std::string& label : c.absent) EXPECT_EQ(text.find(label), std::string::npos) << c.system;
  }
  // Goes back before dir leaves scope, so later tests resolve relative paths as before.
  fs::current_path(old);
}

// "zov": its 24 buttons, named by their index.
class ZovBindings : public ConfigSections {
 protected:
  void SetUp() override {
    ConfigSections::SetUp();
    // A button holds only a pointer into its name, so the strings are members too. Assigning a new
    // name can move its text, so a test that renames a button has to set the pointer again.
    for (int i = 0; i < 24; ++i) {
      names_[i] = "b" + std::to_string(i);
      buttons_[i] = {names_[i].c_str(), i};
    }
    profile_.system_id = "zov";
    profile_.buttons = buttons_;
    profile_.button_count = 24;
  }
  // Writes a label of player 0: column 0 is the primary, any other value the alternate. Text
  // longer than 31 characters is cut.
  void label(int action, int column, const char* text) {
    char* l = column ? model_->input_labels.alternate[0][action] : model_->input_labels.primary[0][action];
    std::snprintf(l, 32, "%s", text);
  }
  std::string names_[24];
  launcher::SystemButton buttons_[24];
};

// A keyboard player gets the key table with its primary and alternate
// columns; a player with a gamepad the pad table; a capture says what to do.
TEST_F(ZovBindings, TheTableFollowsTheInputSource) {
  // Without this offer the view ends before the binding table, and none of the headings below
  // would appear.
  input().binding_editors_offered = 1;
  label(0, 0, "W");
  model_->settings.input_source[0] = 1;
  std::string text = drawn_text();
  EXPECT_NE(text.find("KEYBOARD BINDINGS - PLAYER 1"), std::string::npos) << text;
  EXPECT_NE(text.find("W"), std::string::npos);
  EXPECT_NE(text.find(" - "), std::string::npos);  // an unbound alternate
  EXPECT_EQ(text.find("GAMEPAD"), std::string::npos);
  // Action 5, column 1. The prompt takes its wording from the column and the button's name from
  // the profile.
  launcher::launcher_begin_binding_capture(model_.get(), 5, 1);
  text = drawn_text();
  EXPECT_NE(text.find("[ press... ]"), std::string::npos) << text;
  EXPECT_NE(text.find("Map an alternate key / mouse button to b5"), std::string::npos) << text;
  launcher::launcher_cancel_binding_capture(model_.get());
  model_->settings.input_source[0] = 2;
  std::snprintf(model_->settings.gamepad_guid[0], 40, "%s", "0123456789abcdef0123456789abcdef");
  std::snprintf(model_->gamepad_name[0], 64, "%s", "Pad");
  launcher::launcher_arm_binding_capture(model_.get(), 9);
  // Stands in for the pad being let go after arming, so that the prompt asks for a button.
  model_->capture_wait_release = 0;
  text = drawn_text();
  EXPECT_NE(text.find("GAMEPAD BINDINGS - PLAYER 1"), std::string::npos) << text;
  EXPECT_NE(text.find("[ press a button... ]"), std::string::npos) << text;
  EXPECT_NE(text.find("Map an input to b9"), std::string::npos) << text;
  launcher::launcher_cancel_binding_capture(model_.get());
}

// "Map All" walks the layout column by column, one stored capture a step,
// and a pad capture that waits for the pad's release takes nothing.
TEST_F(ZovBindings, MapAllWalksTheLayoutColumnByColumn) {
  // The layout is stored by rows of three and walked by columns of eight. Its first four entries
  // 0, 6, 8, 1 therefore turn up here at positions 0, 8, 16 and 1.
  const int order[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};
  const int* layout = launcher::zov_binding_layout();
  EXPECT_EQ((std::vector<int>{layout[0], layout[1], layout[2], layout[3]}), (std::vector<int>{0, 6, 8, 1}));
  model_->host_input = 1;  // the stores go to the settings block
  for (bool pad : {false, true}) {
    model_->settings.input_source[0] = pad ? 2 : 1;
    std::snprintf(model_->settings.gamepad_guid[0], 40, "%s", pad ? "0123456789abcdef0123456789abcdef" : "");
    launcher::map_all_bindings(model_.get());
    // Nothing in the loop advances the run: each finished capture arms the next one itself. Every
    // step stores a different value, so a store into the wrong action shows up.
    for (int step = 0; step < 24; ++step) {
      ASSERT_TRUE(model_->capture_active) << step;
      EXPECT_EQ(model_->capture_button, order[step]) << step;
      EXPECT_EQ(model_->capture_pad != 0, pad);
      if (pad) {
        ASSERT_TRUE(model_->capture_wait_release);
        // While capture_wait_release is set, code 7 is dropped and the step stays put; otherwise
        // the button held from the previous step would fill the next one too.
        launcher::finish_pad_capture(model_.get(), 1, 0, 0, 7);  // still held: ignored
        EXPECT_EQ(launcher::map_all_step(), step);
        model_->capture_wait_release = 0;  // released
        launcher::finish_pad_capture(model_.get(), 1, 0, 0, 50 + step);
        EXPECT_EQ(model_->settings.pad_bindings[0][order[step]], 50 + step);
      } else {
        launcher::finish_key_capture(model_.get(), 4 + step);
        EXPECT_EQ(model_->settings.key_bindings[0][order[step]], 4 + step);
      }
    }
    EXPECT_FALSE(model_->capture_active);
    // -1 means no run is active, so the pad pass can start afresh after the keyboard pass.
    EXPECT_EQ(launcher::map_all_step(), -1);
  }
  // Other systems have no "Map All".
  profile_.system_id = "snes";
  launcher::map_all_bindings(model_.get());
  EXPECT_FALSE(model_->capture_active);
}

// A key bound as Up's primary and Down's alternate: both count twice, and
// each one's tooltip names the other.
TEST_F(ZovBindings, KeysBoundTwiceAreFoundAndNamed) {
  label(0, 0, "W");
  label(1, 1, "W");
  label(2, 0, "E");
  label(2, 1, "E");
  // Two cells share this placeholder, which is not a key: a plain text count would give 2 where 0
  // is expected.
  label(3, 0, "(unbound)");
  label(4, 0, "(unbound)");
  EXPECT_EQ(launcher::binding_label_uses(model_.get(), 0, "W"), 2);
  EXPECT_EQ(launcher::binding_label_uses(model_.get(), 0, "E"), 2);
  EXPECT_EQ(launcher::binding_label_uses(model_.get(), 0, "(unbound)"), 0);
  EXPECT_EQ(launcher::binding_label_uses(model_.get(), 0, ""), 0);
  EXPECT_EQ(launcher::also_bound_to(model_.get(), 0, 0, 0), "b1");
  EXPECT_EQ(launcher::also_bound_to(model_.get(), 0, 1, 1), "b0");
  EXPECT_EQ(launcher::also_bound_to(model_.get(), 0, 2, 0), "b2");  // its own other column counts
  EXPECT_EQ(launcher::also_bound_to(model_.get(), 0, 3, 0), "");
  // Twenty-four actions on one key: the list stops before 160 characters.
  for (int a = 0; a < 24; ++a) {
    names_[a] = "action number " + std::to_string(a);
    buttons_[a].name = names_[a].c_str();
    label(a, 0, "Q");
  }
  const std::string all = launcher::also_bound_to(model_.get(), 0, 0, 0);
  // The 23 other names are 15 or 16 characters long, about 400 with separators, so the limit
  // really takes effect. The list starts at action 1 because the asking cell leaves itself out.
  EXPECT_LT(all.size(), 160u);
  EXPECT_EQ(all.rfind("action number 1, ", 0), 0u) << all;
}

// Without host-managed input a stored key goes to the console's keybinds
// file, whose label the table then shows.
TEST_F(ZovBindings, StoredKeysReachTheKeybindsFile) {
  const plov_support::temp_folder folder("plov-zovbind");
  const fs::path dir = folder.path(), old = fs::current_path();
  fs::current_path(dir);
  launcher::launcher_input_forget();
  launcher::launcher_begin_binding_capture(model_.get(), 6, 1);
  // With host_input unset, this one call closes the capture, writes the file in the current
  // directory and refreshes the label of action 6's alternate column.
  launcher::finish_key_capture(model_.get(), 5);  // SDL's scancode of "B"
  EXPECT_FALSE(model_->capture_active);
  EXPECT_STREQ(model_->input_labels.alternate[0][6], "B");
  EXPECT_NE(read_text(dir / "keybinds.ini").find("B"), std::string::npos);
  launcher::launcher_input_forget();
  // Leaves the folder before it is removed, or the process would be left in a deleted directory.
  fs::current_path(old);
  fs::remove_all(dir);
}

// A captured pad button becomes the chord form for the host's chord
// shortcuts, the button's own code otherwise; two held buttons are always a
// chord, and Select alone is not taken.
TEST_F(ConfigSections, ShortcutPadCapturesTakeChordsAndSkipALoneSelect) {
  struct Encode {
    // One bit for each shortcut: 1 marks shortcut 0, 2 marks shortcut 1. A shortcut of -1 matches
    // no bit, so even with all bits set it gets the plain code.
    uint32_t chords;
    // A plain code is the button plus 1, a chord code 1000 plus the button's bit: button 3 gives 4
    // or 1000 + 8 = 1008. Button 30 is the last with a chord form, since bit 31 does not fit a
    // positive int. 0 means the button cannot be encoded.
    int shortcut, button, code;
  } encodes[] = {
      {0, 0, 3, 4},  {1, 0, 3, 1008}, {1, 1, 3, 4},  {2, 1, 0, 1001}, {~0u, -1, 3, 4}, {1, 0, 30, 1000 + (1 << 30)},
      {1, 0, 31, 0}, {0, 0, 31, 32},  {0, 0, 32, 0}, {0, 0, -1, 0}};
  for (const Encode& e : encodes) {
    model_->chord_shortcuts = e.chords;
    EXPECT_EQ(launcher::launcher_encode_pad_button(model_.get(), e.shortcut, e.button), e.code)
        << e.chords << " " << e.shortcut << " " << e.button;
  }
  launcher::AssistOptions& a = launcher::console_options().assist;
  a.shortcut_count = 2;
  a.shortcut_names[0] = "Fast forward";
  a.shortcut_names[1] = "Rewind";
  const int kA = SDL_CONTROLLER_BUTTON_A, kB = SDL_CONTROLLER_BUTTON_B, kSelect = SDL_CONTROLLER_BUTTON_BACK;
  struct Capture {
    uint32_t chords;
    int row;
    // Bit mask of the pad buttons that are down, joined with the pressed one. With A (0) held and
    // B (1) pressed the code is 1000 + 3 = 1003, even for a shortcut not marked for chords.
    uint32_t held;
    // A code of -1 means the press is not taken, which leaves Select free to be the held half of a
    // chord: Select (4) with A gives 1000 + 17 = 1017.
    int button, code;
  } captures[] = {
      {0, 0, 0, kA, kA + 1},           {0, 0, 1u << kA, kB, 1000 + (1 << kA | 1 << kB)},
      {0, 0, 0, kSelect, -1},          {0, 0, 1u << kSelect, kA, 1000 + (1 << kSelect | 1 << kA)},
      {0, 0, 1u << kA, kA, kA + 1},  // the pressed button is in the held mask too
      {2, 1, 0, kB, 1000 + (1 << kB)}, {2, 0, 0, kB, kB + 1},
  };
  for (const Capture& c : captures) {
    model_->chord_shortcuts = c.chords;
    // The code function takes no row; it uses the row of the capture begun here to look up the
    // chord bit. With chords at 2, row 1 turns B into 1002 while row 0 gives 2.
    launcher::begin_shortcut_capture(model_.get(), c.row, 1);
    EXPECT_EQ(launcher::shortcut_pad_capture_code(model_.get(), c.held, c.button), c.code)
        << c.row << " " << c.held << " " << c.button;
  }
  // The shortcut capture is kept outside the model, so it has to be ended here or it would still
  // be active for the next test.
  launcher::cancel_shortcut_capture();
}

// A capture stores into the configured player's bindings whichever player
// tab is selected, and never past the port's buttons.
TEST_F(ConfigSections, CapturesStoreIntoTheConfiguredPlayer) {
  model_->selected_player = 0;
  model_->configured_player = 1;
  launcher::launcher_begin_button_capture(model_.get(), 2);
  launcher::launcher_store_captured_key(model_.get(), 44);
  EXPECT_EQ(model_->settings.key_bindings[1][2], 44);
  EXPECT_EQ(model_->settings.key_bindings[0][2], 0);
  launcher::launcher_arm_binding_capture(model_.get(), 3);
  launcher::launcher_store_captured_button(model_.get(), 1005);
  EXPECT_EQ(model_->settings.pad_bindings[1][3], 1005);
  EXPECT_EQ(model_->settings.pad_bindings[0][3], 0);
  // Set directly, as if a capture had been armed for a larger profile. The bindings array does
  // have a slot 4, so a store without the range check would show up there as 7.
  model_->capture_button = 4;  // beyond the four buttons of the profile
  launcher::launcher_store_captured_button(model_.get(), 7);
  EXPECT_EQ(model_->settings.pad_bindings[1][4], 0);
}

// The pad-profile buttons are 130 px wide, wider when a label needs it.
TEST_F(ControllerConfig, PadProfileButtonsFitTheirLabels) {
  // Text can only be measured inside a frame, where ImGui has a current font.
  frame([&] {
    const float padding = 2 * ImGui::GetStyle().FramePadding.x;
    for (const char* label : {"Rename Gamepad", "Delete Gamepad", "Delete Profile", "Save Profile", "Rename"}) {
      const float width = launcher::profile_button_width(label);
      EXPECT_GE(width, 130.0f) << label;
      EXPECT_GE(width, ImGui::CalcTextSize(label).x + padding) << label;
    }
    // A short label gets exactly the minimum, so the padding is not added on top of the 130.
    EXPECT_EQ(launcher::profile_button_width("Rename"), 130.0f);
  });
}

}  // namespace
}  // namespace launcher_test
