// The XInput entries through guest frames, fed by a replay script so that
// every state and every removal is known: device changes, sharing, the
// analog cut-off, packet counting, stale handles, set-state on a stale
// handle, and the observation log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "runtime/control/input/input.h"
#include "runtime/core/guest_context.h"
#include "tests/input/child_checks.h"
#include "tests/input/entry_rig.h"
#include "tests/support/guest_rig.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr uint32_t kGamepad = 0x200000, kClass1 = 0x20000C, kClass2 = 0x200018, kAbsent = 0x200024;
constexpr uint32_t kTable = 0x200100, kParams = 0x200200, kInserted = 0x200300, kRemoved = 0x200304;
constexpr uint32_t kState = 0x201000, kCaps = 0x201100, kFeedback = 0x201200;

uint32_t call(plov_guest_entry e, std::initializer_list<uint32_t> args) {
  return plov_rig_call_stdcall(e, args, 0x00401234).eax;
}

uint32_t word(uint32_t address) {
  uint32_t v;
  std::memcpy(&v, pilot_guest_ptr(address), 4);
  return v;
}

// The script: neutral, then A at 31 and B at 32 with the left trigger full,
// unplugged, plugged in again.
const char kScript[] =
    "0 000000000000000000000000000000000000\n"
    "200 01001f2000000000ff000100000000000000\n"
    "400 disconnected\n"
    "600 000000000000000000000000000000000000\n";

void session(const std::string& dir) {
  const std::string script = dir + "/script.txt";
  FILE* f = std::fopen(script.c_str(), "w");
  std::fputs(kScript, f);
  std::fclose(f);
  setenv("PLOV_PILOT_INPUT", "replay", 1);
  setenv("PLOV_PILOT_INPUT_REPLAY", script.c_str(), 1);
  setenv("PLOV_PILOT_INPUT_OBSERVE", "1", 1);

  plov_rig_reserve();
  plov_rig_commit(kGamepad, 0x4000);
  plov_rig_thread_context();
  pilot_input_descriptors d{kGamepad, kClass1, kClass2, kAbsent};
  pilot_input_set_descriptors(&d);
  const uint32_t table[] = {kGamepad, 3, kClass1, 8};
  std::memcpy(pilot_guest_ptr(kTable), table, sizeof table);
  std::memset(pilot_guest_ptr(kGamepad), 0xAB, 12);  // XInitDevices clears the records

  CHILD_EXPECT_EQ(call(entry<0>, {2, kTable}), 0);
  CHILD_EXPECT_EQ(word(kGamepad), 0);
  CHILD_EXPECT_EQ(call(entry<1>, {kGamepad}), 0);  // inside the hold-off
  std::this_thread::sleep_for(std::chrono::milliseconds(520));

  // The first poll starts the script's clock.
  const auto start = std::chrono::steady_clock::now();
  auto at = [&](int ms) { std::this_thread::sleep_until(start + std::chrono::milliseconds(ms)); };
  CHILD_EXPECT_EQ(call(entry<2>, {kGamepad, kInserted, kRemoved}), 1);
  CHILD_EXPECT_EQ(word(kInserted), 1);
  CHILD_EXPECT_EQ(word(kRemoved), 0);
  CHILD_EXPECT_EQ(call(entry<2>, {kGamepad, kInserted, kRemoved}), 0);
  CHILD_EXPECT_EQ(call(entry<2>, {kAbsent, kInserted, kRemoved}), 0);

  const uint8_t params[4] = {1, 20, 0, 0};
  std::memcpy(pilot_guest_ptr(kParams), params, 4);
  const uint32_t handle = call(entry<3>, {kGamepad, 0, 0, kParams});
  CHILD_EXPECT_EQ(handle, 0xC5000001);
  const struct {
    uint32_t descriptor, port, slot, error;
  } refused[] = {
      {kGamepad, 0, 0, 32},  // the port is open already
      {kGamepad, 1, 0, 1167}, {kGamepad, 4, 0, 1167}, {kGamepad, 0, 1, 1167},
      {kClass1, 0, 0, 87},    {kClass2, 0, 0, 1167},
  };
  for (const auto& r : refused) {
    g_last_error = 0;
    CHILD_EXPECT_EQ(call(entry<3>, {r.descriptor, r.port, r.slot, 0}), 0);
    CHILD_EXPECT_EQ(g_last_error, r.error);
  }

  std::memset(pilot_guest_ptr(kCaps), 0xCC, 25);
  CHILD_EXPECT_EQ(call(entry<5>, {handle, kCaps}), 0);
  const uint8_t* caps = pilot_guest_ptr(kCaps);
  CHILD_EXPECT_EQ(caps[0], 2);
  CHILD_EXPECT_EQ(caps[1] | caps[2], 0);
  CHILD_EXPECT_EQ(caps[3], 0xFF);  // digital, with thumbs: a replay reports all eight
  CHILD_EXPECT_EQ(caps[4], 0);
  CHILD_EXPECT_EQ(word(kCaps + 21), 0);  // no motors

  at(300);
  g_last_error = 0;
  CHILD_EXPECT_EQ(call(entry<6>, {handle, kState}), 0);
  const uint8_t* state = pilot_guest_ptr(kState);
  const uint32_t packet = word(kState);
  CHILD_EXPECT_EQ(packet > 1, true);
  CHILD_EXPECT_EQ(state[4], 0x01);  // D-pad up
  CHILD_EXPECT_EQ(state[6], 0);     // A at 31 is analog noise
  CHILD_EXPECT_EQ(state[7], 32);    // B at 32 passes
  CHILD_EXPECT_EQ(state[12], 0xFF);
  CHILD_EXPECT_EQ(state[14], 0x01);  // a left stick X of 1 is not cut: only analog buttons are
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  CHILD_EXPECT_EQ(call(entry<8>, {handle}), 0);
  CHILD_EXPECT_EQ(call(entry<6>, {handle, kState}), 0);
  CHILD_EXPECT_EQ(word(kState) > packet, true);  // every poll counts, changed or not

  at(500);
  CHILD_EXPECT_EQ(call(entry<6>, {handle, kState}), 1167);
  CHILD_EXPECT_EQ(state[7], 32);  // the last state the handle received stays

  at(800);  // plugged in again: a new connection, the old handle is stale
  CHILD_EXPECT_EQ(call(entry<8>, {handle}), 1167);
  // Removed and inserted again since the last query: reported both ways.
  CHILD_EXPECT_EQ(call(entry<2>, {kGamepad, kInserted, kRemoved}), 1);
  CHILD_EXPECT_EQ(word(kInserted), 1);
  CHILD_EXPECT_EQ(word(kRemoved), 1);
  const uint32_t second = call(entry<3>, {kGamepad, 0, 0, 0});
  CHILD_EXPECT_EQ(second, 0xC5000002);
  CHILD_EXPECT_EQ(call(entry<4>, {second}), 0);

  // Set-state on the stale handle completes at once with 1167 and removes the port.
  uint8_t* feedback = pilot_guest_ptr(kFeedback);
  std::memset(feedback, 0, 70);
  feedback[66] = 0x10;
  CHILD_EXPECT_EQ(call(entry<7>, {handle, kFeedback}), 1167);
  CHILD_EXPECT_EQ(word(kFeedback), 1167);
  CHILD_EXPECT_EQ(feedback[64], 0);
  CHILD_EXPECT_EQ(feedback[65], 6);
  CHILD_EXPECT_EQ(call(entry<2>, {kGamepad, kInserted, kRemoved}), 1);
  CHILD_EXPECT_EQ(word(kRemoved), 1);
  CHILD_EXPECT_EQ(call(entry<4>, {handle}), 0);
}

TEST(InputEntries, ReplayedPadThroughGuestFrames) {
  plov_rig_use_threadsafe_death_tests();
  // The child, started again, finds its parent's folder.
  const auto dir = plov_support::temp_folder::shared("PLOV_ENTRIES_TEST_FOLDER", "plov-entries-test");
  EXPECT_EXIT(
      {
        session(dir);
        child_done();
      },
      testing::ExitedWithCode(0),
      "\\[INPUT INIT\\] native-host enumeration=pending capacity=3 MU=0 IR=0.*"
      "\\[INPUT DEVICES\\] type=00200000 mask=0.*"
      "\\[INPUT OPEN\\] port=0 handle=c5000001 interval=20.*"
      "\\[INPUT OBSERVE\\] call=6 caller=00401234 arg0=c5000001 arg1=00201000 result=00000000 error=0 "
      "data=[0-9a-f]{8}0100002000000000ff000100000000000000\n");
}

}  // namespace
