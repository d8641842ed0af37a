// The demo title's hook wrappers: every caller of hook 1 and the watched
// caller of hook 10 pass the hook dispatch, other callers of hook 10 go
// straight to its body, and title_hook_original runs a body once without its
// wrapper, as the title mods' nested calls need.
#include "glue_fixture.h"
#include "runtime/core/guest_context.h"
#include "runtime/core/mods/title_mods.h"
#include "runtime/core/support_services.h"
#include "runtime/generated/glue.h"
#include "tests/support/guest_rig.h"

void title_function_hook_1();
void title_function_hook_10();

namespace {

struct seen_call {
  uint32_t hook_id, caller, phase;
  bool operator==(const seen_call&) const = default;
};
std::vector<seen_call> g_seen;
uint32_t g_replace_eax = 0;  // non-zero: the intercept sets eax after hook 10's call

int intercept(title_hook_call* call) {
  g_seen.push_back({call->hook_id, call->caller, call->phase});
  if (call->phase == 1 && call->hook_id == 10 && g_replace_eax) call->registers[TITLE_REG_EAX] = g_replace_eax;
  return 0;
}
const title_mod_hooks k_hooks = {3, nullptr, nullptr, nullptr, intercept};

class DemoHooks : public DemoGlue {
 protected:
  void SetUp() override {
    DemoGlue::SetUp();
    g_seen.clear();
    g_replace_eax = 0;
    pilot_title_mods_publish(&k_hooks);
  }
  static uint32_t hook_runs() { return pilot_guest_read_u32(exported(ex_hook_runs)); }
};

// The wrappers stand in the function table at the hooked addresses; run with
// an intercept that changes nothing, the title's calls agree with the
// emulator running the bodies, and the intercept sees each direct and
// pointer call of hook 1 and only the watched call of hook 10.
TEST_F(DemoHooks, DispatchSeesEveryHookedCallButHook10sOtherCallers) {
  ASSERT_EQ(at(demo_hooked_scale), title_function_hook_1);
  ASSERT_EQ(at(demo_hooked_select), title_function_hook_10);
  const oracle_outcome o =
      oracle_run(exported(ex_hook_calls), {0, 0, 0, 0xB0B0, 0, 0x7000FFF0, 0x5E5E, 0xD1D1}, {0x40});
  EXPECT_EQ(o.emulator_error, "");
  EXPECT_EQ(o.memory_difference, "");
  EXPECT_EQ(o.native.eax, o.emulated.eax);
  EXPECT_EQ(o.native.esp, o.emulated.esp);
  EXPECT_EQ(o.native.ebx, o.emulated.ebx);
  EXPECT_EQ(hook_runs(), 4u);  // each body ran once per call
  const std::vector<seen_call> expected = {{1, 0x1154B, 0},
                                           {1, 0x1154B, 1},  // direct call
                                           {1, 0x11558, 0},
                                           {1, 0x11558, 1},  // through the function pointer
                                           {10, demo_watched_return, 0},
                                           {10, demo_watched_return, 1}};
  EXPECT_EQ(g_seen, expected);
}

// Hook 10 from another caller runs the body on the guest state exactly as the
// caller left it (its ecx included); from the watched caller the intercept's
// result is the one the caller gets.
TEST_F(DemoHooks, Hook10GoesThroughTheDispatchOnlyForItsWatchedCaller) {
  g_replace_eax = 0x99;
  pilot_guest_ctx.ecx = 5;
  EXPECT_EQ(plov_rig_call(title_function_hook_10, {3}, 0x1234).eax, 2 * 3 + 5u);
  EXPECT_TRUE(g_seen.empty());
  pilot_guest_ctx.ecx = 5;
  EXPECT_EQ(plov_rig_call(title_function_hook_10, {3}, demo_watched_return).eax, 0x99u);
  EXPECT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(hook_runs(), 2u);
}

// title_hook_original gives the translated body, not the wrapper, with 0
// argument bytes; a nested call through it runs the body once and the
// intercept never sees it.
TEST_F(DemoHooks, TitleHookOriginalRunsTheTranslatedBodyOnce) {
  for (uint32_t id : {1u, 10u}) {
    uint32_t bytes = 0xAAAA;
    const title_host_function body = title_hook_original(id, &bytes);
    ASSERT_NE(body, nullptr);
    EXPECT_NE(body, at(id == 1 ? demo_hooked_scale : demo_hooked_select));
    EXPECT_EQ(bytes, 0u);
  }
  pilot_set_hook_original_resolver(title_hook_original);
  const uint32_t one = 0x20, three = 3;
  uint32_t result = 0;
  ASSERT_EQ(pilot_call_title_nested(1, 0, &one, 1, &result), 1);
  EXPECT_EQ(result, 0x120u);
  ASSERT_EQ(pilot_call_title_nested(10, 7, &three, 1, &result), 1);
  EXPECT_EQ(result, 13u);
  EXPECT_EQ(hook_runs(), 2u);
  EXPECT_TRUE(g_seen.empty());
  pilot_set_hook_original_resolver(nullptr);
}

// Ids that name no hook of the build return null and leave the out word alone.
TEST_F(DemoHooks, TitleHookOriginalRefusesIdsWithoutAHook) {
  for (uint32_t id : {0u, 2u, 3u, 4u, 13u, 34u, 44u, 45u, 100u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(id);
    uint32_t bytes = 0xAAAA;
    EXPECT_EQ(title_hook_original(id, &bytes), nullptr);
    EXPECT_EQ(bytes, 0xAAAAu);
  }
}

}  // namespace
