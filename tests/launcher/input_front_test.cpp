// The input configuration front and the pad profiles over a model of each
// console family, in a scratch working folder; and a virtual SDL game
// controller seen by the launcher's pad list, the pad profiles and the
// controller page.
#include <SDL2/SDL.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "input_support.h"
#include "screens.h"

namespace launcher_test {
namespace {

using namespace launcher;

// The tests put small ini files in the working folder, load them into a zeroed LauncherModel, run
// one or more launcher operations, and compare the labels in the model, the stored values and the
// file text. use() or the Xbox profile picks the console family, and the labels belong to that
// family only after the next load(). The binding stores outlive a load, so a test that plays a
// second program start calls launcher_input_forget() first. VirtualController adds an SDL pad, so
// that enumeration, the assignment of pads and the page's status run on a real device entry.
class InputFront : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    model_ = std::make_unique<LauncherModel>();
    std::memset(model_.get(), 0, sizeof *model_);
    // With eight players a test can name a player that a family doesn't support and see the
    // family's own limit refuse it, not the model's.
    model_->player_count = 8;
  }
  // The whole profile is replaced, so no field of an earlier family survives. The model keeps a
  // pointer to profile_, so a second call changes what the model already points at, but the labels
  // stay as they were until load() runs.
  void use(const char* id) {
    profile_ = SystemProfile{};
    profile_.system_id = id;
    model_->system_profile = &profile_;
  }
  // The index counts from 0, while many launcher calls count players from 1: pad_player(0, ...)
  // goes with launcher_assign_pad_binding(..., 1, ...). Input source 2 makes the player a gamepad
  // player. The instance id isn't set, so the pad is known by GUID and name only.
  void pad_player(int index, const char* guid, const char* name = "Pad") {
    model_->settings.input_source[index] = 2;
    std::snprintf(model_->settings.gamepad_guid[index], 40, "%s", guid);
    std::snprintf(model_->gamepad_name[index], 64, "%s", name);
  }
  // Loads quietly; the front's console lines are checked where they matter.
  void load(const char* settings = nullptr, const char* input = nullptr) {
    testing::internal::CaptureStdout();
    launcher_load_input_bindings(model_.get(), settings, input);
    testing::internal::GetCapturedStdout();
  }
  const InputBindingLabels& labels() const { return model_->input_labels; }
  InputBindingLabels& labels_mut() { return model_->input_labels; }
  // Copying the labels into strings makes the comparison with a list go by text, not by address.
  std::vector<std::string> primaries(int player, int count) const {
    std::vector<std::string> out;
    for (int a = 0; a < count; ++a) out.push_back(labels().primary[player][a]);
    return out;
  }

  std::unique_ptr<LauncherModel> model_;
  SystemProfile profile_{};
};

// The position is the action number, so the order matters: entry 0 must match primary[player][0],
// and so on for all twelve.
const std::vector<std::string> kGenericLabels = {"Up", "Down", "Left", "Right", "X",      "Z",
                                                 "S",  "A",    "C",    "V",     "Return", "Right Shift"};

TEST_F(InputFront, AnXboxStartCreatesTheGenericKeybindsAndTheNextStartLoadsThem) {
  model_->system_profile = &xbox_system_profile();
  // The Turbo line under [Video] is a decoy, since only the key map section counts. The lower-case
  // section and key names, the trailing "# mine" and the upper-case (UNBOUND) must all be
  // accepted, which gives "(unbound)" for hotkeys 4 and 1 and plain "F11" for hotkey 0.
  put("config.ini", "[Video]\nTurbo = Q\n[keymap]\nturbo=None\nfullscreen=F11 # mine\nReset = (UNBOUND)\n");
  testing::internal::CaptureStdout();
  // The input path passed here doesn't decide where the new file goes: keybinds.ini appears in the
  // working folder, and the folder "elsewhere" must not be created.
  launcher_load_input_bindings(model_.get(), nullptr, "elsewhere/keys.ini");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote keybinds.ini\n");
  EXPECT_EQ(primaries(0, 12), kGenericLabels);
  EXPECT_EQ(primaries(1, 12), kGenericLabels);
  // Players 3 to 8 have empty labels, which is not the same as "(unbound)".
  for (int p = 2; p < 8; ++p) EXPECT_STREQ(labels().primary[p][0], "") << p;
  EXPECT_STREQ(labels().hotkey[4], "(unbound)");
  EXPECT_STREQ(labels().hotkey[0], "F11");
  EXPECT_STREQ(labels().hotkey[1], "(unbound)");
  // Hotkeys 2 and 7 aren't named in config.ini, so they show their defaults.
  EXPECT_STREQ(labels().hotkey[2], "Shift+P");
  EXPECT_STREQ(labels().hotkey[7], "Keypad +");
  EXPECT_FALSE(fs::exists(path("elsewhere")));

  const std::string created = file("keybinds.ini");
  // Dropping the loaded state makes the next load behave like a new start, which reports "Loaded"
  // and must leave the file byte for byte as it was.
  launcher_input_forget();
  testing::internal::CaptureStdout();
  launcher_load_input_bindings(model_.get(), nullptr, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded keybinds.ini\n");
  EXPECT_EQ(file("keybinds.ini"), created);
  // No pad binding is ever stored for the Xbox.
  pad_player(0, "00112233445566778899aabbccddeeff");
  launcher_assign_pad_binding(model_.get(), 1, 0, 1, 0, 0);
  EXPECT_FALSE(fs::exists(path("input.ini")));
  EXPECT_EQ(file("keybinds.ini"), created);
}

TEST_F(InputFront, KeyAndPadLabels) {
  struct Case {
    int code;
    // Codes below 512 are SDL scancodes, such as 4 for A, and mouse buttons follow from 512: 514 -
    // 512 = 2 gives "Mouse2". Code 500 is in the scancode range but has no name, so it reads as
    // unbound, just like 0 and a negative code.
    const char* label;
  } keys[] = {{0, "(unbound)"}, {514, "Mouse2"}, {517, "Mouse5"}, {4, "A"}, {500, "(unbound)"}, {-3, "(unbound)"}};
  for (const Case& c : keys) {
    char text[32];
    key_code_label(c.code, text);
    EXPECT_STREQ(text, c.label) << c.code;
  }
  char text[32];
  // The first argument is the kind: 2 is an axis, whose direction becomes the trailing sign, 1 is
  // a button and 0 is no binding.
  pad_input_label(2, SDL_CONTROLLER_AXIS_LEFTY, -1, text);
  EXPECT_STREQ(text, "lefty-");
  // An unknown axis still gets a label, with direction 0 shown as plus, whereas the unknown button
  // below counts as unbound.
  pad_input_label(2, 99, 0, text);
  EXPECT_STREQ(text, "axis+");
  pad_input_label(1, SDL_CONTROLLER_BUTTON_START, 0, text);
  EXPECT_STREQ(text, "start");
  pad_input_label(1, 99, 0, text);
  EXPECT_STREQ(text, "(unbound)");
  pad_input_label(0, 0, 0, text);
  EXPECT_STREQ(text, "(unbound)");
}

TEST_F(InputFront, OperationsOutsideAFamilysRangeChangeNothing) {
  use("gba");
  load();
  // Code 44 is the scancode of Space. Actions 10 and 11 lie past the last gba action and player 3
  // past its last player, so none of the three calls may put 44 into player 1's keys.
  launcher_assign_key_binding(model_.get(), 1, 10, 44);
  launcher_assign_key_binding(model_.get(), 1, 11, 44);
  launcher_assign_key_binding(model_.get(), 3, 0, 44);
  for (int a = 0; a < 16; ++a) EXPECT_NE(controller_keybinds_get_key(1, a), 44) << a;
  testing::internal::CaptureStdout();
  launcher_assign_key_binding(model_.get(), 1, 6, 44);  // gba action 6 is the generic "l"
  testing::internal::GetCapturedStdout();
  // The store uses the generic action number 4, while the label keeps the family's own number 6.
  // Mixing up the two numberings would change the wrong key.
  EXPECT_EQ(controller_keybinds_get_key(1, 4), 44);
  EXPECT_STREQ(labels().primary[0][6], "Space");
  EXPECT_NE(file("keybinds.ini").find("l       = Space\n"), std::string::npos);

  use("gb");
  load();
  // Player 2 is outside what "gb" supports, so the call must not even create the preferences file.
  launcher_set_key_binding(model_.get(), 2, 0, 0, 44);
  EXPECT_FALSE(fs::exists(path("runtime_prefs.ini")));
  // Slot 1 is the alternate key. The file holds the slot as the suffix ".1" and the key as its
  // number, not its name.
  launcher_set_key_binding(model_.get(), 1, 0, 1, 44);
  EXPECT_STREQ(labels().alternate[0][0], "Space");
  EXPECT_NE(file("runtime_prefs.ini").find("keyboard.up.1=key:44\n"), std::string::npos);

  use("zov");
  load();
  const std::string before = file("keybinds.ini");
  // Actions run from 0 to 23 here, so 24 is the first one out of range.
  launcher_set_key_binding(model_.get(), 1, 24, 0, 44);
  launcher_assign_pad_binding(model_.get(), 1, 0, 1, 0, 0);  // a keyboard player: no GUID
  EXPECT_EQ(file("keybinds.ini"), before);
  launcher_set_key_binding(model_.get(), 6, 0, 0, 44);  // the file holds five players
  EXPECT_STREQ(labels().primary[5][0], "(unbound)");
}

TEST_F(InputFront, GenesisPadLabelsAndSnesResetsTheSecondPlayerOnly) {
  use("genesis");
  load();
  // Kind 2 with direction -1 stores the negative half of the axis. After the forget and reload
  // below, the label can only come from the file, and player 1 still has its default.
  launcher_assign_pad_binding(model_.get(), 2, 3, 2, SDL_CONTROLLER_AXIS_LEFTX, -1);
  EXPECT_STREQ(labels().pad[1][3], "leftx-");
  launcher_input_forget();
  load();
  EXPECT_STREQ(labels().pad[1][3], "leftx-");
  EXPECT_STREQ(labels().pad[0][3], "dpright");

  launcher_input_forget();
  use("snes");
  // Player 1's list has five entries, too few for twelve actions, and player 2's has fourteen. In
  // the long list entry 12 is Start and the two Lb entries after it must be ignored.
  put("config.ini",
      "[GamepadMap]\nControls = A, B, X, Y, Back\nControlsP2 = " + std::string("Start, Start, Start, Start, ") +
          "Start, Start, Start, Start, Start, Start, Start, Start, Lb, Lb\n");
  load();
  char map[12][48];
  config_read_pad_map(0, map);
  EXPECT_STREQ(map[4], "Back");
  EXPECT_STREQ(map[5], "Start");  // entries past the list keep their defaults
  EXPECT_STREQ(map[11], "Rb");
  config_read_pad_map(1, map);
  EXPECT_STREQ(map[11], "Start");  // only the first twelve count
  EXPECT_STREQ(labels().pad[1][0], "Start");
  testing::internal::CaptureStdout();
  launcher_assign_key_binding(model_.get(), 2, 0, 44);
  launcher_reset_binding_file(model_.get(), 2);
  testing::internal::GetCapturedStdout();
  // Action 0 of the family is number 8 in the key store, and the reset brings it back from 44 to
  // 82, the scancode of the Up arrow.
  EXPECT_EQ(controller_keybinds_get_key(2, 8), 82);
  const std::string config = file("config.ini");
  // Player 1's short list must survive as it was written, without being filled up to twelve
  // entries, while player 2's is replaced by the full default list.
  EXPECT_NE(config.find("Controls = A, B, X, Y, Back\n"), std::string::npos) << config;
  EXPECT_NE(config.find("ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"),
            std::string::npos)
      << config;
  EXPECT_STREQ(labels().pad[1][0], "D-Pad Up");
  // The action order differs from the order in the file: action 9 is the twelfth entry, so the
  // token Rb shows up here as "R1".
  EXPECT_STREQ(labels().pad[1][9], "R1");
}

TEST_F(InputFront, SnesPadBindingsAndProfiles) {
  use("snes");
  load();
  pad_player(0, "abcdef", "Pad One");
  // This call counts the player from 0, while the profile calls further down take 1 for the same
  // player.
  launcher_snes_set_pad_binding(model_.get(), 0, 9, 2, SDL_CONTROLLER_AXIS_RIGHTX, 1);
  EXPECT_FALSE(fs::exists(path("config.ini")));  // the right stick is no pad map token
  launcher_snes_set_pad_binding(model_.get(), 0, 9, 2, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1);
  EXPECT_STREQ(labels().pad[0][9], "R2");
  // Kind 0 clears the binding. Action 10 is the sixth entry in the file, which stays as an empty
  // place between commas so that the entries after it keep their positions.
  launcher_snes_set_pad_binding(model_.get(), 0, 10, 0, 0, 0);
  EXPECT_STREQ(labels().pad[0][10], "(unbound)");
  EXPECT_EQ(file("config.ini"),
            "[GamepadMap]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, , B, A, Y, X, Lb, R2\n");

  // A deadzone above the range is limited when it is saved, so 140 is written as 100.
  model_->settings.deadzone[0] = 140;
  launcher_snes_save_pad_profile(model_.get(), 1);
  launcher_snes_rename_pad(model_.get(), 1, "Mine");
  EXPECT_TRUE(launcher_snes_has_pad_profile(model_.get(), 1));
  EXPECT_NE(file("config.ini")
                .find("[Controller.abcdef]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, , B, "
                      "A, Y, X, Lb, R2\nDeadzone = 100\nName = Mine\nNameCustom = 1\n"),
            std::string::npos)
      << file("config.ini");
  // An empty value makes the load fall back to a deadzone of 10. Setting 50 in the model first
  // shows that the 10 comes from the load.
  ini_write_value("config.ini", "Controller.abcdef", "Deadzone", "");
  model_->settings.deadzone[0] = 50;
  launcher_snes_load_pad_profile(model_.get(), 1);
  EXPECT_EQ(model_->settings.deadzone[0], 10);
  EXPECT_STREQ(model_->gamepad_name[0], "Mine");
  launcher_snes_forget_pad_profile(model_.get(), 1);
  // Forgetting blanks the values but leaves the section and its keys in place, so a profile counts
  // as present by its contents, not by its section.
  EXPECT_NE(file("config.ini").find("Controls = \nDeadzone = \nName = \nNameCustom = 0\n"), std::string::npos);
  EXPECT_FALSE(launcher_snes_has_pad_profile(model_.get(), 1));
}

TEST_F(InputFront, HotkeysAreWrittenToKeyMap) {
  model_->system_profile = &xbox_system_profile();
  put("config.ini", "[KeyMap]\nTurbo = Tab\n[Video]\nscale = 2\n");
  load();
  launcher_set_hotkey(model_.get(), 4, 0, 0);
  // Left and right modifiers are written alike and the GUI key is dropped, which leaves
  // Ctrl+Shift+X.
  launcher_set_hotkey(model_.get(), 1, SDLK_x, KMOD_RCTRL | KMOD_LSHIFT | KMOD_GUI);
  // Hotkey 18 is out of range. The exact comparison of the file below would show any line it
  // added.
  launcher_set_hotkey(model_.get(), 18, SDLK_x, 0);
  EXPECT_STREQ(labels().hotkey[4], "(unbound)");
  EXPECT_STREQ(labels().hotkey[1], "Ctrl+Shift+X");
  // Turbo is changed in place, and the new Reset line goes at the end of its own section, before
  // [Video].
  EXPECT_EQ(file("config.ini"), "[KeyMap]\nTurbo = None\nReset = Ctrl+Shift+X\n[Video]\nscale = 2\n");
}

// A capture ends in config.ini: a lone modifier keeps waiting, a key is saved
// with the modifiers held, Backspace unbinds; without a capture nothing.
TEST_F(InputFront, HotkeyCapturesAreSavedWithTheirModifiers) {
  model_->system_profile = &xbox_system_profile();
  load();
  // Without a capture the key is not consumed, so the call returns false and writes nothing.
  EXPECT_FALSE(launcher_capture_hotkey_key(model_.get(), SDLK_r, SDL_SCANCODE_R, 0));
  EXPECT_FALSE(fs::exists(path("config.ini")));
  launcher_begin_hotkey_capture(model_.get(), 1);
  for (SDL_Scancode lone : {SDL_SCANCODE_LCTRL, SDL_SCANCODE_RSHIFT, SDL_SCANCODE_LALT, SDL_SCANCODE_RGUI}) {
    EXPECT_TRUE(launcher_capture_hotkey_key(model_.get(), SDL_SCANCODE_TO_KEYCODE(lone), lone, KMOD_LCTRL));
    EXPECT_TRUE(model_->hotkey_capture) << lone;
  }
  EXPECT_FALSE(fs::exists(path("config.ini")));
  // Num Lock is also in the modifier state, and it must not become part of the saved hotkey.
  EXPECT_TRUE(launcher_capture_hotkey_key(model_.get(), SDLK_r, SDL_SCANCODE_R, KMOD_LCTRL | KMOD_RSHIFT | KMOD_NUM));
  EXPECT_FALSE(model_->hotkey_capture);
  EXPECT_EQ(model_->hotkeys[1], int(SDLK_r));
  EXPECT_STREQ(labels().hotkey[1], "Ctrl+Shift+R");
  EXPECT_EQ(file("config.ini"), "[KeyMap]\nReset = Ctrl+Shift+R\n");
  launcher_begin_hotkey_capture(model_.get(), 0);
  launcher_capture_hotkey_key(model_.get(), SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_RALT);
  launcher_begin_hotkey_capture(model_.get(), 1);
  // Key 0 stands for the unbinding. Reset keeps its place in the file and gets the value None, and
  // the capture still counts the key as handled.
  EXPECT_TRUE(launcher_capture_hotkey_key(model_.get(), 0, 0, 0));
  EXPECT_STREQ(labels().hotkey[1], "(unbound)");
  EXPECT_EQ(file("config.ini"), "[KeyMap]\nReset = None\nFullscreen = Alt+Return\n");
}

TEST_F(InputFront, ZovPadsFollowTheirPlayers) {
  use("zov");
  load();
  model_->settings.input_source[0] = model_->settings.input_source[1] = 2;
  GamepadInfo pad{};
  // The id must not be 0, because the checks below use 0 for a player without a connected pad.
  pad.instance_id = 7;
  std::snprintf(pad.name, sizeof pad.name, "Stick");
  std::snprintf(pad.guid, sizeof pad.guid, "%s", std::string(32, 'a').c_str());
  launcher_zov_assign_pads(model_.get(), &pad, 1);
  for (int p = 0; p < 2; ++p) {
    EXPECT_STREQ(model_->settings.gamepad_guid[p], pad.guid) << p;  // the second one because none is free
    EXPECT_EQ(model_->gamepad_instance[p], 7) << p;
  }
  // A remembered pad for a player whose pad is not connected.
  zov_pad_remember_pad("input.ini", pad.guid, "Stick", -1);  // held by players 1 and 2
  zov_pad_remember_pad("input.ini", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "Remembered", 30);
  model_->settings.input_source[2] = 2;
  launcher_zov_assign_pads(model_.get(), nullptr, 0);
  EXPECT_STREQ(model_->settings.gamepad_guid[2], "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
  EXPECT_STREQ(model_->gamepad_name[2], "Remembered");
  EXPECT_EQ(model_->gamepad_instance[2], 0);
  EXPECT_EQ(model_->gamepad_instance[0], 0);  // unplugged: the GUID stays, the id goes
  EXPECT_STREQ(model_->settings.gamepad_guid[0], pad.guid);

  // A pad binding of a gamepad player goes to its entry in the store.
  launcher_assign_pad_binding(model_.get(), 3, 4, 1, SDL_CONTROLLER_BUTTON_A, 0);
  EXPECT_STREQ(labels().pad[2][4], "a");
  // For a gamepad player the reset works on the pad's entry in the store, so "a" goes back to "y".
  launcher_reset_binding_file(model_.get(), 3);
  EXPECT_STREQ(labels().pad[2][4], "y");
  EXPECT_STREQ(labels().primary[2][4], "A");  // the keyboard bindings stay

  // Forgetting player 1's pad moves every player holding it to the keyboard.
  model_->settings.input_source[1] = 0;
  pad_player(2, pad.guid, "Stick");
  launcher_zov_forget_pad_profile(model_.get(), 1);
  EXPECT_EQ(model_->settings.input_source[0], 1);
  EXPECT_EQ(model_->settings.input_source[2], 1);
  EXPECT_STREQ(model_->settings.gamepad_guid[2], "");
  // Two pads were remembered and player 1's is gone, so only the "Remembered" one is left.
  EXPECT_EQ(zov_pad_count("input.ini"), 1);

  // Saving a pad named "Gamepad" stores the fallback name.
  const std::string guid = "0123456789abcdef0123456789abcdef";
  pad_player(4, guid.c_str(), "Gamepad");
  launcher_zov_save_pad_profile(model_.get(), 5);
  char name[64];
  zov_pad_name("input.ini", guid.c_str(), name, sizeof name);
  // The name ends in the last eight digits of the GUID after a UTF-8 ellipsis. The literal is
  // split because a hex escape takes in every hex digit that follows, so "\xa6" and "89abcdef" in
  // one literal would be read as a single escape.
  EXPECT_STREQ(name,
               "Controller \xe2\x80\xa6"
               "89abcdef");
  EXPECT_STREQ(model_->gamepad_name[4], name);
}

TEST_F(InputFront, ProfileOperationsThatMustNotTouchFiles) {
  use("zov");
  // Asking about an empty GUID must answer false without creating the store file.
  EXPECT_FALSE(launcher_zov_pad_has_custom_name(""));
  EXPECT_FALSE(fs::exists(path("input.ini")));

  use("n64");
  load();
  pad_player(0, "cafe");
  launcher_n64_set_binding(model_.get(), 1, 0, 0, 1, 44);  // a key always goes to the keyboard
  int kind = 0, value = 0;
  n64_input_get("input.cfg", 0, 0, 0, &kind, &value);
  EXPECT_EQ((std::vector<int>{kind, value}), (std::vector<int>{1, 44}));
  // Device 0 is the keyboard and device 1 the first player's pad. The pad's binding must keep its
  // old value even though the player uses a pad.
  n64_input_get("input.cfg", 1, 0, 0, &kind, &value);
  EXPECT_EQ((std::vector<int>{kind, value}), (std::vector<int>{2, 0}));
  EXPECT_STREQ(labels().primary[5][0], "Space");  // one keyboard for every player

  use("nes");
  model_->host_input = 1;
  // The text "kept" is a marker: any refresh of the camera labels would overwrite it, so it shows
  // that both calls do nothing while host_input is set.
  std::snprintf(labels_mut().camera[0], 32, "%s", "kept");
  launcher_nes_set_key_binding(model_.get(), 0, 44);
  launcher_nes_reset_key_bindings(model_.get());
  EXPECT_STREQ(labels().camera[0], "kept");
  EXPECT_FALSE(fs::exists(path("keybinds.ini")));
  model_->host_input = 0;
  load();
  EXPECT_STREQ(labels().camera[0], "Keypad 8");
  launcher_nes_set_key_binding(model_.get(), 0, 44);
  EXPECT_STREQ(labels().camera[0], "Space");
}

// ---- A virtual controller -----------------------------------------------------------------------

class VirtualController : public InputFront {
 protected:
  void SetUp() override {
    InputFront::SetUp();
    // A fatal failure here skips the test body, so no test runs without the controller subsystem.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  }
  void TearDown() override {
    // The pads are closed while the subsystem is still running, because SDL handles must not be
    // used after it has quit.
    gamepad_close_all();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    InputFront::TearDown();
  }
  // Returns the SDL device index, which is also needed to detach the pad, or a negative value on
  // failure, which the caller must check.
  int attach(const char* name) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = name;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    SDL_PumpEvents();
    return index;
  }
  std::vector<GamepadInfo> connected() {
    // Pumping lets SDL take in a pad that was just attached or detached before the list is read.
    SDL_PumpEvents();
    GamepadInfo pads[kGamepadSlots] = {};
    const int n = gamepad_enumerate(pads, kGamepadSlots, true);
    return std::vector<GamepadInfo>(pads, pads + n);
  }
};

TEST_F(VirtualController, APadNamedGamepadIsLabelledByItsGuidAndShownDisconnectedWhenDetached) {
  const int index = attach("Gamepad");
  ASSERT_GE(index, 0) << SDL_GetError();
  std::vector<GamepadInfo> pads = connected();
  // The test needs the virtual pad to be the only one listed, as the checks below rely on exact
  // counts.
  ASSERT_EQ(pads.size(), 1u);
  ASSERT_STREQ(pads[0].name, "Gamepad");
  const std::string guid = pads[0].guid;
  // With 32 digits, substr(24) below gives the last eight, the part used in the fallback name.
  ASSERT_EQ(guid.size(), 32u);

  // "zov": the player takes the pad; at the start request the pad is saved
  // under the fallback name built from its GUID.
  use("zov");
  load();
  model_->settings.input_source[0] = 2;
  launcher_zov_assign_pads(model_.get(), pads.data(), int(pads.size()));
  EXPECT_STREQ(model_->settings.gamepad_guid[0], guid.c_str());
  launcher_zov_save_pad_profile(model_.get(), 1);
  char stored_guid[40], name[64];
  ASSERT_EQ(launcher_zov_stored_pad(0, stored_guid, sizeof stored_guid, name, sizeof name), 1);
  EXPECT_EQ(std::string(name), "Controller \xe2\x80\xa6" + guid.substr(24));
  EXPECT_EQ(std::string(model_->gamepad_name[0]), "Controller \xe2\x80\xa6" + guid.substr(24));

  // The Xbox controller page lists it connected, by the window's label.
  model_->system_profile = &xbox_system_profile();
  launcher_set_player_input(model_.get(), 0, 2, pads[0].instance_id, pads[0].name, pads[0].guid);
  EXPECT_STREQ(controller_status(model_.get(), 0, pads), "connected");
  std::vector<GamepadChoice> choices = gamepad_choices(model_.get(), 0, pads);
  ASSERT_EQ(choices.size(), 1u);
  EXPECT_TRUE(choices[0].connected);

  ASSERT_EQ(SDL_JoystickDetachVirtual(index), 0) << SDL_GetError();
  pads = connected();
  EXPECT_TRUE(pads.empty());
  EXPECT_STREQ(controller_status(model_.get(), 0, pads), "disconnected");
  // The player's chosen pad stays in the list after it is unplugged, marked as disconnected and
  // still identified by its GUID.
  choices = gamepad_choices(model_.get(), 0, pads);
  ASSERT_EQ(choices.size(), 1u);
  EXPECT_FALSE(choices[0].connected);
  EXPECT_STREQ(choices[0].guid, guid.c_str());

  // "zov" keeps the GUID and the stored name, without an instance id.
  use("zov");
  launcher_zov_assign_pads(model_.get(), pads.data(), int(pads.size()));
  EXPECT_EQ(model_->gamepad_instance[0], 0);
  EXPECT_STREQ(model_->settings.gamepad_guid[0], guid.c_str());
  EXPECT_EQ(std::string(model_->gamepad_name[0]), "Controller \xe2\x80\xa6" + guid.substr(24));
}

}  // namespace
}  // namespace launcher_test
