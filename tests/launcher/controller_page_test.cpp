// The controller page's gamepad choices and connection status for the Xbox
// profile, from lists of connected pads given directly.
#include <cstring>
#include <string>
#include <vector>

#include <algorithm>

#include "console_options.h"
#include "page_draws.h"
#include "saves_page.h"
#include "screens.h"
#include "screens_support.h"

namespace launcher_test {
namespace {

// The struct is value-initialised, so fields not filled in here are zero. snprintf cuts an
// overlong name or GUID to its field and still ends it with a null.
launcher::GamepadInfo pad(int id, const char* name, const char* guid) {
  launcher::GamepadInfo p{};
  p.instance_id = id;
  std::snprintf(p.name, sizeof p.name, "%s", name);
  std::snprintf(p.guid, sizeof p.guid, "%s", guid);
  return p;
}

// The model belongs to the fixture, but the console options and controller hooks are global to the
// process, so tests that change them put them back at the end.
class ControllerPage : public Headless {
 protected:
  // Writes the settings directly instead of calling set_player_source, so the player's controller
  // type stays as it was. Source 2 is a gamepad, 1 the keyboard and 0 none.
  void use_pad(int player, const char* guid, const char* name) {
    model_->settings.input_source[player] = 2;
    std::snprintf(model_->settings.gamepad_guid[player], 40, "%s", guid);
    std::snprintf(model_->gamepad_name[player], 64, "%s", name);
  }
  // Flattens player 0's choices into text, so one comparison checks order, names and connection
  // state together.
  std::vector<std::string> labels(const std::vector<launcher::GamepadInfo>& pads) {
    std::vector<std::string> out;
    for (const auto& c : launcher::gamepad_choices(model_.get(), 0, pads))
      out.push_back(std::string(c.name) + (c.connected ? "" : " (off)"));
    return out;
  }
  const std::string a_ = std::string(32, 'a'), b_ = std::string(32, 'b');
};

TEST_F(ControllerPage, ChoicesListThePlayersAbsentPadFirstAndEachGuidOnce) {
  // Four pads give two choices: "Duke" repeats the GUID of "Gamepad" and is dropped, and the pad
  // with an empty GUID is skipped.
  const std::vector<launcher::GamepadInfo> pads = {pad(3, "Gamepad", b_.c_str()), pad(4, "Duke", b_.c_str()),
                                                   pad(5, "", ""), pad(6, "Stick", a_.c_str())};
  EXPECT_EQ(labels(pads), (std::vector<std::string>{"Controller", "Stick"}));  // SDL names without the window's hook
  // No pad in the list has this GUID, so the label can only come from the name stored with the
  // player.
  use_pad(0, "cccccccccccccccccccccccccccccccc", "Old pad");
  EXPECT_EQ(labels(pads), (std::vector<std::string>{"Old pad (off)", "Controller", "Stick"}));
  EXPECT_STREQ(launcher::controller_status(model_.get(), 0, pads), "disconnected");
  // The assigned pad is now present, so it gets no extra entry and keeps its place in the list's
  // order.
  use_pad(0, a_.c_str(), "Stick");
  EXPECT_EQ(labels(pads), (std::vector<std::string>{"Controller", "Stick"}));
  EXPECT_STREQ(launcher::controller_status(model_.get(), 0, pads), "connected");
  // The GUID stays stored from here on, so these checks show that the source decides first: a
  // keyboard counts as connected, and source 0 as not assigned.
  model_->settings.input_source[0] = 1;
  EXPECT_STREQ(launcher::controller_status(model_.get(), 0, pads), "connected");
  model_->settings.input_source[0] = 0;
  EXPECT_STREQ(launcher::controller_status(model_.get(), 0, pads), "not assigned");
}

TEST_F(ControllerPage, KeyboardMouseAndControllerTypesFollowTheHostsOffers) {
  launcher::reset_console_options();
  launcher::InputOptions& in = launcher::console_options().input;
  using Labels = std::vector<std::string>;
  EXPECT_EQ(launcher::keyboard_source_labels(0), Labels{"Keyboard"});
  EXPECT_TRUE(launcher::controller_type_buttons(model_.get(), 0).empty());
  in.mouse_offered = 1;
  EXPECT_EQ(launcher::keyboard_source_labels(0), (Labels{"Keyboard + Mouse", "Keyboard"}));
  EXPECT_EQ(launcher::keyboard_source_labels(1), Labels{"Keyboard"});  // player 1 only
  launcher::use_keyboard_for_player1(model_.get(), true);
  EXPECT_EQ(model_->settings.input_source[0], 1);
  EXPECT_EQ(in.keyboard_mouse, 1);
  launcher::use_keyboard_for_player1(model_.get(), false);
  EXPECT_EQ(in.keyboard_mouse, 0);

  // Without a type list: a keyboard makes the port digital and has no
  // analog button; a gamepad makes it analog.
  in.type_choice_offered = 1;
  struct Case {
    int source, type;
    bool analog_enabled;
  } cases[] = {{1, 2, false}, {2, 1, true}};
  for (const Case& c : cases) {
    // The keyboard case runs first, so the gamepad case also shows the type going back from 2 to
    // 1.
    launcher::set_player_source(model_.get(), 0, c.source, 0, "Pad", a_.c_str());
    EXPECT_EQ(in.controller_type[0], c.type) << c.source;
    const auto buttons = launcher::controller_type_buttons(model_.get(), 0);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].name, "Analog");
    EXPECT_EQ(buttons[0].enabled, c.analog_enabled) << c.source;
    // Types count from 1 and buttons from 0: type 2 is buttons[1]. The size assertion above keeps
    // this index in range.
    EXPECT_EQ(buttons[c.type - 1].current, true) << c.source;
  }
  // A profile's list is drawn as given (at most 8) and the source leaves
  // the chosen type alone.
  static const launcher::ControllerTypeEntry types[9] = {{5, "Six", 6}, {7, "Three", 3}, {}, {}, {}, {}, {}, {}, {}};
  // The options refer to this table rather than own it, which is why it is static. Its nine
  // entries are one more than the eight drawn.
  in.types = types;
  in.type_count = 9;
  launcher::set_controller_type(model_.get(), 0, 7);
  // Without a list the keyboard source would have set type 2; here 7 must survive.
  launcher::set_player_source(model_.get(), 0, 1, 0, nullptr, nullptr);
  EXPECT_EQ(in.controller_type[0], 7);
  const auto listed = launcher::controller_type_buttons(model_.get(), 0);
  ASSERT_EQ(listed.size(), 8u);
  EXPECT_EQ(listed[1].name, "Three");
  // Type 7 belongs to the second entry, so that one is current. The first stays enabled although
  // the source is a keyboard, unlike the built-in Analog button.
  EXPECT_TRUE(listed[1].current && listed[0].enabled);
  frame([&] { launcher::draw_player_controller_panel(model_.get(), theme_, 0, 0); });
  launcher::reset_console_options();
}

TEST_F(ControllerPage, APakPortShowsItsPakPanelOnlyWithAPakPluggedIn) {
  launcher::reset_console_options();
  // Returns whether the panel's presence matches the argument, so drawn(false) is true when "pk0"
  // is absent. Each call draws a new frame and so sees the latest state.
  auto drawn = [&](bool has) {
    frame([&] { launcher::draw_controller_page(model_.get(), theme_); });
    const std::vector<std::string> names = children_drawn();
    return (std::find(names.begin(), names.end(), "pk0") != names.end()) == has;
  };
  EXPECT_TRUE(drawn(false));  // no pak ports on this host
  model_->accessory_port_count = 1;
  EXPECT_TRUE(drawn(false));  // a port with no pak
  launcher::console_options().saves.pak_state[0] = 1;
  EXPECT_TRUE(drawn(true));
  EXPECT_EQ(launcher::pak_kind_of_port(model_.get(), 0), 1);
  launcher::reset_console_options();
}

TEST_F(ControllerPage, TheWindowsNameHookLabelsXboxPads) {
  launcher::g_controller_hooks.display_name = [](const char*, const char* name) -> const char* {
    // Static because the returned pointer must outlive the call. The next call overwrites the
    // text.
    static std::string text;
    text = std::string(name) + " (..tail)";
    return text.c_str();
  };
  EXPECT_EQ(labels({pad(1, "Duke", a_.c_str())}), std::vector<std::string>{"Duke (..tail)"});
  launcher::g_controller_hooks = {};
  frame([&] { launcher::draw_player_controller_panel(model_.get(), theme_, 0, 0); });
  EXPECT_EQ(children_drawn(), std::vector<std::string>{"player0"});
}

// The pads the window's hook lists in the source choices below.
std::vector<launcher::GamepadInfo> g_pads;
// Copies the smaller of capacity and the list's size: with room for one and two pads listed, it
// writes the first and returns 1.
int enumerate(launcher::GamepadInfo* out, int capacity) {
  int n = 0;
  for (; n < capacity && n < int(g_pads.size()); ++n) out[n] = g_pads[size_t(n)];
  return n;
}

TEST_F(ControllerPage, NesListsOnlyLivePadsUnderTheirSdlNames) {
  // The model keeps a pointer to this local copy, so changing system_id below takes effect at the
  // next draw.
  launcher::SystemProfile profile = launcher::xbox_system_profile();
  model_->system_profile = &profile;
  launcher::g_controller_hooks.enumerate = enumerate;
  auto choices = [&] {
    std::string text;
    frame([&] {
      // Dear ImGui's logging collects the text of the widgets drawn. It must be read before
      // LogFinish, which clears the buffer.
      ImGui::LogToBuffer();
      launcher::draw_input_source_choices(model_.get(), 0);
      text = ImGui::GetCurrentContext()->LogBuffer.c_str();
      ImGui::LogFinish();
    });
    return text;
  };
  use_pad(0, "cccccccccccccccccccccccccccccccc", "Old pad");
  g_pads = {pad(3, "Gamepad", b_.c_str()), pad(4, "Duke", a_.c_str())};
  struct Case {
    const char* system;
    std::vector<std::string> shown, absent;
  } cases[] = {
      {"nes", {"None", "Keyboard", "Gamepad", "Duke"}, {"Old pad", "Controller", "(disconnected)"}},
      {"xbox", {"Old pad (disconnected)", "Controller", "Duke"}, {}},
  };
  for (const Case& c : cases) {
    profile.system_id = c.system;
    const std::string text = choices();
    // These are substring searches over all the drawn text, so neither order nor repeats are
    // checked.
    for (const std::string& piece : c.shown) EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
    for (const std::string& piece : c.absent) EXPECT_EQ(text.find(piece), std::string::npos) << piece << "\n" << text;
  }
  // The absent "Old pad" is still assigned, yet the NES profile shows the placeholder, since only
  // live pads count there.
  g_pads.clear();
  profile.system_id = "nes";
  EXPECT_NE(choices().find("(no gamepad connected)"), std::string::npos);
  launcher::g_controller_hooks = {};
}

}  // namespace
}  // namespace launcher_test

namespace launcher_test {
namespace {

// The configuration view's source section, with the dead zone only off the
// Xbox profile.
TEST_F(ControllerPage, TheConfigurationViewHasNoDeadZoneForTheXbox) {
  // A player number past the end is clamped to the last player.
  model_->configured_player = 12;
  EXPECT_EQ(launcher::controller_config_player(model_.get()), launcher::kMaxPlayers - 1);
  model_->configured_player = 0;
  float xbox_height = 0, other_height = 0;
  // Dear ImGui fits a window to content measured in the frame before, so the height is read after
  // a second frame.
  for (int i = 0; i < 2; ++i) frame([&] { launcher::draw_controller_config(model_.get(), theme_); });
  // The height is copied now because the later frames resize the same child.
  xbox_height = child("cfg_src")->Size.y;
  launcher::SystemProfile profile = launcher::xbox_system_profile();
  // Only system_id differs from the Xbox profile, so the extra height comes from that alone.
  profile.system_id = "snes";
  model_->system_profile = &profile;
  for (int i = 0; i < 2; ++i) frame([&] { launcher::draw_controller_config(model_.get(), theme_); });
  other_height = child("cfg_src")->Size.y;
  EXPECT_GT(other_height, xbox_height);  // one row more: the dead zone
}

}  // namespace
}  // namespace launcher_test
