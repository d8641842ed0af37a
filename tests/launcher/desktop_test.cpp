// The window layer against real desktop programs and devices under a private
// Xvfb server: the real zenity answering keystrokes sent by xdotool, and SDL's
// virtual joysticks standing in for game controllers.
#include <SDL2/SDL.h>

#include <cstring>
#include <thread>

#include "gamepads.h"
#include "pickers.h"
#include "window_support.h"

namespace {

using namespace launcher_test;
using namespace launcher;

class Desktop : public ScratchTest {
 protected:
  static void SetUpTestSuite() { XServer::start("1280x1024x24"); }
  static void TearDownTestSuite() { XServer::stop(); }
};

// ---- zenity ----

TEST_F(Desktop, RealZenityReturnsTheFileTypedIntoItsLocationField) {
  ASSERT_TRUE(picker_find_program("zenity")) << "zenity is part of the launcher's packages";
  ASSERT_TRUE(picker_find_program("xdotool")) << "xdotool is part of the launcher's packages";
  unsetenv("XDG_SESSION_DESKTOP");
  unsetenv("XDG_CURRENT_DESKTOP");
  // GTK reaches for the session and accessibility buses; neither exists here.
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GDK_BACKEND", "x11", 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const fs::path game = path("Game Folder") / "default.xbe";
  fs::create_directories(game.parent_path());
  write_text(game, "XBEH");
  const std::string title = "Pick zenity " + std::to_string(getpid());
  // The driver waits for the dialog, opens its location field, types the
  // path over whatever the field holds and presses Return. Each key step is
  // its own xdotool run: with the steps chained in one run the path never
  // reached the location field, the dialog stayed open and the pick, which
  // has no time limit, waited for it forever. A dialog that is mapped is not
  // always taking keys yet either, so the driver tries again each second
  // while the dialog is still up, and closes it after twenty tries so that the
  // pick returns.
  write_text(path("drive.sh"),
             "T=\"$1\"; P=\"$2\"\n"
             "xdotool search --sync --onlyvisible --name \"$T\" >/dev/null || exit 2\n"
             "for try in $(seq 1 20); do\n"
             "  sleep 1\n"
             "  xdotool search --name \"$T\" >/dev/null || exit 0\n"
             "  xdotool search --name \"$T\" windowfocus --sync\n"
             "  xdotool key ctrl+l; sleep 0.3\n"
             "  xdotool key ctrl+a; sleep 0.1\n"
             "  xdotool type --delay 15 \"$P\"; sleep 0.3\n"
             "  xdotool key Return\n"
             "done\n"
             "xdotool search --name \"$T\" windowkill\n"
             "exit 1\n");
  // Keystrokes sent to a real GTK dialog on a loaded machine are now and
  // then taken before the location field has opened: the whole pick is tried
  // up to three times, and each failed try is reported.
  const char* patterns[] = {"*.xbe"};
  char out[512] = {};
  int result = 0;
  std::string tries;
  for (int attempt = 1; attempt <= 3 && result != 1; ++attempt) {
    ProcessResult driven;
    std::thread driver([&] {
      driven = run_command("timeout 90 sh drive.sh " + shell_quote(title) + " " + shell_quote(game.string()), dir_);
    });
    testing::internal::CaptureStderr();
    result = picker_pick_open(title.c_str(), patterns, 1, "Xbox executable", out, sizeof out);
    const std::string err = testing::internal::GetCapturedStderr();
    driver.join();
    if (result != 1 || std::string(out) != game.string())
      tries += "try " + std::to_string(attempt) + ": result " + std::to_string(result) + " driver " +
               std::to_string(driven.status) + " " + driven.err + " picker: " + err + " out: " + out + "\n";
  }
  EXPECT_EQ(result, 1) << tries;
  EXPECT_EQ(std::string(out), game.string()) << tries;
}

// ---- gamepads ----

// SDL's virtual joysticks with the standard controller mapping.
class VirtualPads : public Desktop {
 protected:
  void SetUp() override {
    Desktop::SetUp();
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    // The counts below assume that only the virtual devices are listed.
    ASSERT_EQ(SDL_NumJoysticks(), 0) << "a controller of the machine itself is connected";
  }
  void TearDown() override {
    gamepad_close_all();
    while (SDL_NumJoysticks() > 0 && SDL_JoystickDetachVirtual(0) == 0) {
    }
    SDL_Quit();
    Desktop::TearDown();
  }
  int attach() {
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                SDL_CONTROLLER_BUTTON_MAX, 0);
    EXPECT_GE(index, 0) << SDL_GetError();
    return index;
  }
  // The virtual device behind an opened instance.
  SDL_Joystick* device(int32_t instance) { return SDL_JoystickFromInstanceID(instance); }
  void settle() { SDL_GameControllerUpdate(); }
  static size_t opened_lines(const std::string& log) {
    size_t n = 0;
    for (size_t at = 0; (at = log.find("[launcher] gamepad opened: id=", at)) != std::string::npos; ++at) ++n;
    return n;
  }
};

TEST_F(VirtualPads, NinthControllerIsListedButNotOpened) {
  for (int i = 0; i < 9; ++i) attach();
  GamepadInfo pads[10];
  testing::internal::CaptureStderr();
  ASSERT_EQ(gamepad_enumerate(pads, 10, true), 8);  // the list holds at most eight
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(opened_lines(log), 8u) << log;
  EXPECT_NE(log.find("name=\"Virtual Controller\" guid=" + std::string(pads[0].guid) + " mapping=\""),
            std::string::npos)
      << log;
  EXPECT_EQ(std::strlen(pads[0].guid), 32u);
  const int32_t first = pads[0].instance_id;
  // The first controller goes away while its slot still holds it: the ninth
  // now comes into the list, but all eight slots are taken.
  SDL_JoystickDetachVirtual(0);
  settle();
  testing::internal::CaptureStderr();
  ASSERT_EQ(gamepad_enumerate(pads, 10, true), 8);
  log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(opened_lines(log), 0u) << log;
  const int32_t ninth = pads[7].instance_id;
  EXPECT_NE(ninth, first);
  for (int i = 0; i < 8; ++i) EXPECT_NE(pads[i].instance_id, first);
  // Held buttons of the unopened controller are not the launcher's.
  SDL_Joystick* own = SDL_JoystickOpen(7);
  ASSERT_NE(own, nullptr) << SDL_GetError();
  ASSERT_EQ(SDL_JoystickInstanceID(own), ninth);
  SDL_JoystickSetVirtualButton(own, SDL_CONTROLLER_BUTTON_A, 1);
  settle();
  EXPECT_EQ(gamepad_button_mask(ninth), 0u);
  EXPECT_EQ(gamepad_all_released(ninth), 1);
  SDL_JoystickClose(own);
  // With room for two, two are listed, and a listing without opening opens
  // nothing.
  testing::internal::CaptureStderr();
  EXPECT_EQ(gamepad_enumerate(pads, 2, false), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(VirtualPads, HeldButtonsAndAxesAreReportedPerController) {
  attach();
  attach();
  GamepadInfo pads[2];
  testing::internal::CaptureStderr();
  ASSERT_EQ(gamepad_enumerate(pads, 2, true), 2);
  testing::internal::GetCapturedStderr();
  const int32_t a = pads[0].instance_id, b = pads[1].instance_id;
  EXPECT_EQ(gamepad_button_mask(a), 0u);
  EXPECT_EQ(gamepad_all_released(a), 1);
  SDL_JoystickSetVirtualButton(device(a), SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualButton(device(a), SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1);
  settle();
  EXPECT_EQ(gamepad_button_mask(a), 1u << SDL_CONTROLLER_BUTTON_A | 1u << SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
  EXPECT_EQ(gamepad_all_released(a), 0);
  EXPECT_EQ(gamepad_button_mask(b), 0u);  // the other controller holds nothing
  SDL_JoystickSetVirtualButton(device(a), SDL_CONTROLLER_BUTTON_A, 0);
  SDL_JoystickSetVirtualButton(device(a), SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0);
  // An axis at 7999 counts as released, at 8000 (or -8000) as held.
  struct Case {
    int16_t value;
    int released;
  } cases[] = {{7999, 1}, {8000, 0}, {-7999, 1}, {-8000, 0}, {0, 1}};
  for (const Case& c : cases) {
    SDL_JoystickSetVirtualAxis(device(b), SDL_CONTROLLER_AXIS_RIGHTY, c.value);
    settle();
    EXPECT_EQ(gamepad_all_released(b), c.released) << c.value;
  }
  // An id no slot holds: nothing held, everything released.
  EXPECT_EQ(gamepad_button_mask(9999), 0u);
  EXPECT_EQ(gamepad_all_released(9999), 1);
  // Closed slots no longer answer for their controllers.
  SDL_JoystickSetVirtualButton(device(a), SDL_CONTROLLER_BUTTON_B, 1);
  settle();
  gamepad_close_all();
  EXPECT_EQ(gamepad_button_mask(a), 0u);
}

}  // namespace
