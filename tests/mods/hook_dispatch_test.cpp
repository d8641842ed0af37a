// Hooked title functions through the dispatcher: what the intercept sees at
// each phase, what reaches the guest registers, and the stack contract.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/core/guest_context.h"
#include "runtime/core/mods/title_mods.h"
#include "tests/support/guest_rig.h"

namespace {

// Calls the dispatcher on a small guest stack frame with a fake title function and a scripted
// intercept. The fixture pushes the frame, sets known registers and publishes the hooks; a test
// then picks the intercept's action for each phase and how much the function pops. Phase 0 runs
// before the function and may complete the call in its place, and phase 1 runs after it. Both
// callbacks record what they saw in globals, which the tests compare with the guest registers.
// Broken contracts end the process, so those cases run as death tests.
constexpr uint32_t k_return_address = 0x00123456;
const uint32_t k_left[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0, 0xA5, 0xA6, 0xA7};  // ESP filled in at run time

// What the intercept does at each phase.
enum class act { nothing, set_eax_9, complete_popping, complete_without_pop, repeat, move_esp };
// The same return value means different things in each phase: 1 completes the call in phase 0, and
// is refused as a repeat in phase 1.
struct intercept_plan {
  act phase0 = act::nothing;
  act phase1 = act::nothing;
};
// The intercept and the hooked function are plain function pointers with no user data, so the plan
// and the records have to be globals. SetUp resets them for each test.
intercept_plan g_plan;
std::vector<title_hook_call> g_calls;  // copies of the record at each call
std::vector<std::vector<uint32_t>> g_entry_seen;
int g_function_runs = 0;
// 4 pops just the return address, like a plain RET; 12 also drops two argument dwords, like RET 8.
uint32_t g_function_pops = 4;

int intercept(title_hook_call* call) {
  // The copy is taken before anything is changed, so it shows the record as the dispatcher handed
  // it over: mod_scratch is still 0 in phase 0, and in phase 1 holds what phase 0 stored.
  g_calls.push_back(*call);
  g_entry_seen.emplace_back(call->entry_registers, call->entry_registers + 8);
  const act a = call->phase == 0 ? g_plan.phase0 : g_plan.phase1;
  if (call->phase == 0) call->mod_scratch = 0x1122334455667788ull;
  switch (a) {
    case act::nothing:
      return 0;
    case act::set_eax_9:
      call->registers[TITLE_REG_EAX] = 9;
      return 0;
    case act::complete_popping:
      // Completing the call means returning on the function's behalf: 4 bytes of return address
      // plus the 8 bytes of arguments that the test declares.
      call->registers[TITLE_REG_ESP] += 4 + 8;
      call->registers[TITLE_REG_EAX] = 0x77;
      return 1;
    case act::complete_without_pop:
      return 1;
    case act::repeat:
      return 1;
    case act::move_esp:
      // Returning 0 says that the call goes on as normal, so a moved ESP at this point breaks the
      // stack contract.
      call->registers[TITLE_REG_ESP] += 4;
      return 0;
  }
  return 0;
}

// A hooked title function in the generated form: leaves known registers and
// pops its return address (and, when told, more).
void hooked_function() {
  ++g_function_runs;
  pilot_guest_context& c = pilot_guest_ctx;
  c.eax = k_left[0];
  c.ecx = k_left[1];
  c.edx = k_left[2];
  c.ebx = k_left[3];
  // The guest's EBP lives in ebp_frame. The separate ebp field is left alone here, so the fixture
  // can check that the dispatcher does not touch it either.
  c.ebp_frame = k_left[5];
  c.esi = k_left[6];
  c.edi = k_left[7];
  c.esp += g_function_pops;
}

const title_mod_hooks k_hooks = {3, nullptr, nullptr, nullptr, intercept};
// Hooks can be published without an intercept; the dispatcher must then act as if there were none.
const title_mod_hooks k_hooks_without_intercept = {3, nullptr, nullptr, nullptr, nullptr};

class HookDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    plov_rig_use_threadsafe_death_tests();
    plov_rig_thread_context();
    g_plan = {};
    g_calls.clear();
    g_entry_seen.clear();
    g_function_runs = 0;
    g_function_pops = 4;
    pilot_title_mods_publish(&k_hooks);
    // A caller's frame: two argument dwords and the return address.
    plov_rig_push(0xBEEF0002);
    // Arguments are pushed last to first, so going up from ESP the guest stack holds the return
    // address, 0xBEEF0001 and 0xBEEF0002.
    plov_rig_push(0xBEEF0001);
    plov_rig_push(k_return_address);
    pilot_guest_context& c = pilot_guest_ctx;
    c.eax = 1, c.ecx = 2, c.edx = 3, c.ebx = 4, c.ebp_frame = 6, c.esi = 7, c.edi = 8;
    c.ebp = 0xEEEE;
    // Taken after the pushes, so it points at the return address; the expected ESP values are
    // counted from here.
    entry_esp_ = c.esp;
  }
  // The published hooks outlive the fixture, so they are withdrawn before another test can run
  // with them.
  void TearDown() override { pilot_title_mods_publish(nullptr); }
  void dispatch(uint32_t argument_bytes = 8) { pilot_title_hook_dispatch(17, hooked_function, argument_bytes); }
  // The ESP slot of k_left is not used: the expected value is the entry ESP plus what was popped.
  void expect_left_registers(uint32_t eax, uint32_t popped = 4) {
    const pilot_guest_context& c = pilot_guest_ctx;
    EXPECT_EQ(c.eax, eax);
    EXPECT_EQ(c.ecx, k_left[1]);
    EXPECT_EQ(c.edx, k_left[2]);
    EXPECT_EQ(c.ebx, k_left[3]);
    EXPECT_EQ(c.esp, entry_esp_ + popped);
    EXPECT_EQ(c.ebp_frame, k_left[5]);
    EXPECT_EQ(c.esi, k_left[6]);
    EXPECT_EQ(c.edi, k_left[7]);
    EXPECT_EQ(c.ebp, 0xEEEEu);  // the working frame register is not the dispatcher's
  }
  uint32_t entry_esp_ = 0;
};

TEST_F(HookDispatch, WithoutAnInterceptTheCallIsPlain) {
  for (const title_mod_hooks* hooks : {static_cast<const title_mod_hooks*>(nullptr), &k_hooks_without_intercept}) {
    pilot_title_mods_publish(hooks);
    // The return address is not read: an esp in uncommitted memory is fine.
    pilot_guest_ctx.esp = 0x7F000000;
    // 68 argument bytes are over the 64-byte limit and would stop the call if an intercept were
    // present; without one they are not checked.
    pilot_title_hook_dispatch(17, hooked_function, 68);
    EXPECT_EQ(pilot_guest_ctx.esp, 0x7F000004u);
    EXPECT_EQ(pilot_guest_ctx.eax, k_left[0]);
  }
  EXPECT_EQ(g_function_runs, 2);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(HookDispatch, InterceptSeesBothPhasesAndChangesNothing) {
  g_function_pops = 12;  // returns as RET 8
  dispatch(8);
  EXPECT_EQ(g_function_runs, 1);
  expect_left_registers(k_left[0], 12);
  ASSERT_EQ(g_calls.size(), 2u);
  const uint32_t entry[8] = {1, 2, 3, 4, entry_esp_, 6, 7, 8};
  for (int phase = 0; phase < 2; ++phase) {
    const title_hook_call& call = g_calls[size_t(phase)];
    EXPECT_EQ(call.hook_id, 17u);
    EXPECT_EQ(call.phase, uint32_t(phase));
    EXPECT_EQ(call.caller, k_return_address);
    EXPECT_EQ(call.arguments[0], 0xBEEF0001u);
    EXPECT_EQ(call.arguments[1], 0xBEEF0002u);
    // The record has room for 16 dwords, or 64 bytes. Only the 8 declared bytes are read from the
    // stack and the rest must be zero.
    for (int i = 2; i < 16; ++i) EXPECT_EQ(call.arguments[i], 0u);
    EXPECT_EQ(g_entry_seen[size_t(phase)], std::vector<uint32_t>(entry, entry + 8));
  }
  EXPECT_EQ(std::memcmp(g_calls[0].registers, entry, sizeof entry), 0);
  // In phase 1 the registers are those the function left, while the entry registers checked in the
  // loop still hold the values from before the call.
  EXPECT_EQ(g_calls[1].registers[TITLE_REG_EAX], k_left[0]);
  EXPECT_EQ(g_calls[1].registers[TITLE_REG_ESP], entry_esp_ + 12);
  EXPECT_EQ(g_calls[0].mod_scratch, 0u);
  EXPECT_EQ(g_calls[1].mod_scratch, 0x1122334455667788ull);
}

TEST_F(HookDispatch, InterceptReplacesTheResultAfterTheCall) {
  g_plan.phase1 = act::set_eax_9;
  dispatch(0);
  expect_left_registers(9);
}

TEST_F(HookDispatch, InterceptCompletesTheCall) {
  g_plan.phase0 = act::complete_popping;
  dispatch(8);
  EXPECT_EQ(g_function_runs, 0);
  EXPECT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(pilot_guest_ctx.eax, 0x77u);
  EXPECT_EQ(pilot_guest_ctx.esp, entry_esp_ + 12);
  // The function did not run and the intercept set only EAX and ESP, so ECX keeps its entry value.
  EXPECT_EQ(pilot_guest_ctx.ecx, 2u);
}

TEST_F(HookDispatch, BrokenContractsStop) {
  // With no argument bytes a function may pop only its return address, so popping 8 is refused.
  // The first case returns 1 without moving ESP at all, and the last declares 68 bytes, one dword
  // over the limit.
  const struct {
    intercept_plan plan;
    uint32_t function_pops;
    uint32_t argument_bytes;
    const char* message;
  } cases[] = {
      {{act::complete_without_pop, act::nothing}, 4, 0, "title completed call stack contract"},
      {{act::nothing, act::nothing}, 8, 0, "title original stack contract"},
      {{act::nothing, act::repeat}, 4, 0, "unsupported title function repeat"},
      {{act::nothing, act::move_esp}, 4, 0, "title callback stack contract"},
      {{act::repeat, act::nothing}, 4, 68, "invalid title function arguments"},
  };
  for (const auto& c : cases) {
    // The dispatch itself runs in the death test's child process, so the guest registers here stay
    // as SetUp left them and each case starts from the same frame.
    g_plan = c.plan;
    g_function_pops = c.function_pops;
    // Arguments beyond 64 bytes stop before the intercept would complete it.
    PLOV_EXPECT_STOP(dispatch(c.argument_bytes), c.message, 17);
  }
}

TEST_F(HookDispatch, UnreadableCallerOrArgumentsStop) {
  // Unlike the plain call, a call with an intercept needs the return address for the record, so an
  // ESP in uncommitted memory stops it.
  pilot_guest_ctx.esp = 0x7F000000;
  PLOV_EXPECT_STOP(dispatch(0), "invalid title function caller", 17);
  // The return address is the last committed dword of the stack.
  pilot_guest_ctx.esp = 0x600FFFFC;
  // The return address at 0x600FFFFC can be read, but the arguments would start at 0x60100000,
  // past the committed stack, so the stop names the arguments and not the caller.
  PLOV_EXPECT_STOP(dispatch(8), "invalid title function arguments", 17);
}

}  // namespace
