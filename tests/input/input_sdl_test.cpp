// XInput entries through guest frames, answered by an SDL virtual joystick
// in this process: the 22-byte state against SDL's own reads, rumble,
// removal and re-attachment.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "runtime/control/input/input.h"
#include "runtime/core/guest_context.h"
#include "tests/input/entry_rig.h"
#include "tests/support/guest_rig.h"

namespace {

// Drives the guest entries with a joystick simulated by SDL and compares the record they write
// with what SDL reports for the same controller. SDL, the virtual pad and the variable with its
// GUID come first, then guest memory and the descriptors, then entry<0>. After the hold-off, the
// handle from entry<3> serves the state and rumble calls, and then has to stay stale once the pad
// is detached and attached again. The scaling of triggers is also checked directly.
constexpr uint32_t kGamepad = 0x200000, kClass1 = 0x20000C, kClass2 = 0x200018, kAbsent = 0x200024;
// Lies within the 0x4000 bytes committed from kGamepad. The state goes here and the feedback
// record 0x100 further on, clear of the 22 state bytes.
constexpr uint32_t kBuffers = 0x201000;

uint32_t call(plov_guest_entry e, std::initializer_list<uint32_t> args) { return plov_rig_call_stdcall(e, args).eax; }

void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(40)); }

TEST(InputSdl, VirtualJoystickThroughGuestFrames) {
  // Lets SDL start on a machine without a display.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  // The last argument 0 keeps a value that is set already.
  setenv("PLOV_PILOT_INPUT", "sdl", 0);
  ASSERT_EQ(SDL_Init(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                              SDL_CONTROLLER_BUTTON_MAX, 0);
  ASSERT_GE(index, 0) << SDL_GetError();
  SDL_Joystick* joystick = SDL_JoystickOpen(index);
  ASSERT_NE(joystick, nullptr);
  // 32 hex digits and the terminating zero.
  char guid[33];
  SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joystick), guid, sizeof guid);
  setenv("PLOV_PILOT_INPUT_GUID", guid, 1);

  plov_rig_reserve();
  plov_rig_commit(kGamepad, 0x4000);
  plov_rig_thread_context();
  pilot_input_descriptors d{kGamepad, kClass1, kClass2, kAbsent};
  pilot_input_set_descriptors(&d);

  EXPECT_EQ(call(entry<0>, {0, 0}), 0u);
  // The pad is attached already, yet opening it must fail until the hold-off that follows entry<0>
  // is over.
  EXPECT_EQ(call(entry<3>, {kGamepad, 0, 0, 0}), 0u) << "no pad inside the hold-off";
  EXPECT_EQ(g_last_error, PILOT_INPUT_NOT_CONNECTED);
  std::this_thread::sleep_for(std::chrono::milliseconds(550));

  // SDL applies values set on a virtual joystick at its next update, not at once; settle() leaves
  // time before the entries read them.
  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_DPAD_UP, 1);
  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_START, 1);
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, 12345);
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, -32768);
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 129);
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
  settle();

  const uint32_t handle = call(entry<3>, {kGamepad, 0, 0, 0});
  ASSERT_NE(handle, 0u) << "error " << g_last_error;
  EXPECT_EQ(call(entry<1>, {kGamepad}), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(call(entry<6>, {handle, kBuffers}), 0u);

  // The expected record from SDL's own reads of the same controller.
  SDL_GameController* oracle = SDL_GameControllerOpen(index);
  ASSERT_NE(oracle, nullptr);
  // Refreshes SDL's values before the expected record is built from them.
  SDL_GameControllerUpdate();
  uint8_t expected[22] = {};
  const uint8_t* got = pilot_guest_ptr(kBuffers);
  uint32_t packet;
  std::memcpy(&packet, got, 4);
  EXPECT_GE(packet, 1u);
  // The packet number depends on how many polls have run, so it is copied from the answer; memcmp
  // then judges the other 18 bytes.
  std::memcpy(expected, got, 4);
  expected[4] = (SDL_GameControllerGetButton(oracle, SDL_CONTROLLER_BUTTON_DPAD_UP) ? 1 : 0) |
                (SDL_GameControllerGetButton(oracle, SDL_CONTROLLER_BUTTON_START) ? 0x10 : 0);
  expected[6] = SDL_GameControllerGetButton(oracle, SDL_CONTROLLER_BUTTON_A) ? 255 : 0;
  // Read back through the controller layer, because its mapping can rescale the raw axis value set
  // above.
  const int16_t lt = SDL_GameControllerGetAxis(oracle, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
  const int16_t rt = SDL_GameControllerGetAxis(oracle, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
  // Adding 16383, half the divisor, rounds to the nearest step: 64 gives 32703 / 32767 = 0, 65
  // gives 32958 / 32767 = 1, and 32767 gives 255.
  expected[12] = uint8_t(lt <= 0 ? 0 : (lt * 255 + 16383) / 32767);
  const int rt_byte = rt <= 0 ? 0 : (rt * 255 + 16383) / 32767;
  expected[13] = uint8_t(rt_byte < 32 ? 0 : rt_byte);  // the console drops analog noise below 32
  const int16_t lx = SDL_GameControllerGetAxis(oracle, SDL_CONTROLLER_AXIS_LEFTX);
  const int16_t ly = SDL_GameControllerGetAxis(oracle, SDL_CONTROLLER_AXIS_LEFTY);
  // SDL's Y axis grows downwards and the guest's upwards. Negating -32768 would give 32768, which
  // an int16_t can't hold, so it becomes 32767.
  const int16_t up = ly == -32768 ? 32767 : int16_t(-ly);
  std::memcpy(expected + 14, &lx, 2);
  std::memcpy(expected + 16, &up, 2);
  EXPECT_EQ(0, std::memcmp(expected, got, 22));
  // Makes sure the trigger was really pulled, since the comparison would also succeed if both
  // sides had read 0.
  EXPECT_EQ(expected[12], 255);
  SDL_GameControllerClose(oracle);

  // Rumble reaches SDL (the virtual joystick has no rumble: 50 for speeds, 0 for none).
  uint8_t* feedback = pilot_guest_ptr(kBuffers + 0x100);
  std::memset(feedback, 0, 70);
  feedback[66] = 0x34;
  EXPECT_EQ(call(entry<7>, {handle, kBuffers + 0x100}), PILOT_INPUT_NOT_SUPPORTED);
  feedback[66] = 0;
  EXPECT_EQ(call(entry<7>, {handle, kBuffers + 0x100}), 0u);
  EXPECT_EQ(feedback[65], 6);

  // Detach: the handle answers 1167; re-attach: a new generation, the old handle stays stale.
  SDL_JoystickClose(joystick);
  ASSERT_EQ(SDL_JoystickDetachVirtual(index), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(call(entry<6>, {handle, kBuffers}), PILOT_INPUT_NOT_CONNECTED);
  const int again = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                              SDL_CONTROLLER_BUTTON_MAX, 0);
  ASSERT_GE(again, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const uint32_t second = call(entry<3>, {kGamepad, 0, 0, 0});
  EXPECT_NE(second, 0u) << "error " << g_last_error;
  // A pad is on port 0 again, but the old handle belongs to the connection that ended.
  EXPECT_EQ(call(entry<6>, {handle, kBuffers}), PILOT_INPUT_NOT_CONNECTED);
  EXPECT_EQ(call(entry<8>, {second}), 0u);
}

TEST(InputSdl, TriggerScaling) {
  EXPECT_EQ(pilot_sdl_trigger_byte(32767), 255);
  EXPECT_EQ(pilot_sdl_trigger_byte(1), 0);
  // With the rounding used for the expected record: 129 * 255 + 16383 = 49278, and 49278 / 32767 =
  // 1.
  EXPECT_EQ(pilot_sdl_trigger_byte(129), 1);
  EXPECT_EQ(pilot_sdl_trigger_byte(-5), 0);
}

}  // namespace
