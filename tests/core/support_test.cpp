// Support services of generated code and native calls of title code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "runtime/core/fatal_stop.h"
#include "runtime/core/guest_context.h"
#include "runtime/core/runtime_locks.h"
#include "runtime/core/session_hooks.h"
#include "runtime/core/support_services.h"
#include "runtime/generated/function_table.h"
#include "tests/support/guest_rig.h"

namespace {

// Restarting the search one character past each hit also counts overlapping matches, so the
// patterns passed here have to be specific enough not to overlap themselves.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Fresh threads start with an unused line budget, and joining the first before starting the second
// keeps their output apart. Two threads with 24 lines each give 48. Entry numbers start at 0, so
// the last printed address is 0x11000 + 23 = 0x11017, seen once per thread.
TEST(TraceEnter, EachThreadPrintsItsFirst24Entries) {
  auto run_thread = [] {
    plov_rig_thread_context();
    for (uint32_t i = 0; i < 30; ++i) pilot_trace_enter("sub", 0x11000 + i);
  };
  ::testing::internal::CaptureStderr();
  std::thread a(run_thread);
  a.join();
  std::thread b(run_thread);
  b.join();
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(out, "[ENTER] "), 48u);
  EXPECT_EQ(count_of(out, "[ENTER] 00011017\n"), 2u);
  EXPECT_EQ(count_of(out, "[ENTER] 00011018\n"), 0u) << "the 25th entry prints nothing";
}

TEST(TraceEnter, KeepsTheRingAndCountsAndHashesOnlyInASession) {
  plov_rig_thread_context();
  for (uint32_t i = 0; i < 40; ++i) pilot_trace_enter("sub", 0x20000 + i);
  EXPECT_EQ(pilot_guest_ctx.entry_count, 40u);
  EXPECT_EQ(pilot_guest_ctx.entry_ring_index(), 40u);
  // The ring has 32 slots while the index keeps counting: entry 39 lands in slot 39 % 32 = 7 and
  // holds 0x20000 + 39 = 0x20027.
  EXPECT_EQ(pilot_guest_ctx.entry_ring[39 % 32], 0x20027u);
  EXPECT_EQ(pilot_guest_ctx.backedge_count, 0u);
  EXPECT_EQ(pilot_guest_ctx.session_hash, PILOT_FNV_BASIS);
  // The session flag is up for a single entry and cleared before the checks, so exactly one count
  // and one hash step are expected. The 40 entries before it must have left both at their start
  // values.
  pilot_session_active = 1;
  pilot_trace_enter("sub", 0x11223344);
  pilot_session_active = 0;
  EXPECT_EQ(pilot_guest_ctx.backedge_count, 1u);
  // The hash takes the address as four bytes, low byte first, so the expected value does not
  // depend on how the test spells the number.
  const uint8_t le[4] = {0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(pilot_guest_ctx.session_hash, pilot_fnv1a64(PILOT_FNV_BASIS, le, 4));
}

// Runs in the child process. It lays out a recognisable stack and EAX value first, because the
// dump line is compared with them: 0x600ffff0 - 0x40 gives the expected esp=600fffb0, and the
// eight words there are 0x100 to 0x107.
void trace_ten_times(void* trigger_path) {
  const std::string trigger = static_cast<const char*>(trigger_path);
  plov_rig_thread_context();
  pilot_guest_ctx.esp -= 0x40;
  pilot_guest_ctx.eax = 0xE0E0E0E0;
  for (uint32_t i = 0; i < 8; ++i) pilot_guest_write_u32(pilot_guest_ctx.esp + 4 * i, 0x100 + i);
  pilot_trace_set_function(0x30000, trigger.c_str());
  for (int i = 0; i < 30; ++i) pilot_trace_enter("sub", 0x11000);          // past the [ENTER] lines
  // These three entries must neither dump nor use up the budget. If they did use it, fewer than
  // eight dumps would remain for the loop below.
  for (int i = 0; i < 3; ++i) pilot_trace_enter("sub_00030000", 0x30000);  // no trigger yet
  {
    // The unnamed stream is destroyed at the end of the statement, which closes the file, so the
    // trigger exists before the next entry is traced.
    std::ofstream(trigger) << "on";
  }
  // Ten entries against a budget of eight, so the last two show that the limit holds.
  for (int i = 0; i < 10; ++i) pilot_trace_enter("sub_00030000", 0x30000);
}

TEST(TraceEnter, TracedFunctionDumpsAtMostEightTimesWhileTheTriggerExists) {
  // The dump budget is per process: run it in a child of its own.
  std::string trigger = std::string(::testing::TempDir()) + "/plov_trigger_" + std::to_string(getpid());
  // A trigger file left over from an earlier run would make the first three entries dump too
  // early.
  unlink(trigger.c_str());
  const plov_rig_child_result r = plov_rig_run_in_child(trace_ten_times, trigger.data());
  unlink(trigger.c_str());
  const std::string& out = r.stderr_text;
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(count_of(out, "[FUNCTION TRACE] va=00030000 thread=0 eax=e0e0e0e0"), 8u);
  EXPECT_NE(out.find("esp=600fffb0 stack= 00000100 00000101 00000102 00000103 00000104 00000105 00000106 "
                     "00000107 recent="),
            std::string::npos)
      << out;
}

// A thunk target stands for ordinal (target - 0xFE000000) / 4, so 0xFE000FFC gives 0xFFC / 4 =
// 1023, the last one. The refused cases are a target off a word boundary, the first address past
// the range, the last word before it, and an ordinary code address.
TEST(KernelThunk, SelectsOrdinalsOnlyOnWordsOfTheRange) {
  static int calls = 0;
  pilot_set_kernel_entry([] { ++calls; });
  const struct {
    uint32_t target;
    bool resolves;
    uint32_t ordinal;
  } cases[] = {{0xFE000000, true, 0},  {0xFE000FFC, true, 1023}, {0xFE000002, false, 0},
               {0xFE001000, false, 0}, {0xFDFFFFFC, false, 0},   {0x00011000, false, 0}};
  for (auto& c : cases) {
    // The marker value is reset for each case, so an ordinal left by the previous case cannot
    // satisfy the check.
    pilot_guest_ctx.kernel_ordinal = 0xFFFF;
    const pilot_host_function f = pilot_kernel_thunk_target(c.target);
    EXPECT_EQ(f != nullptr, c.resolves) << std::hex << c.target;
    if (c.resolves) EXPECT_EQ(pilot_guest_ctx.kernel_ordinal, c.ordinal);
  }
  EXPECT_EQ(pilot_indirect_override(0x11000), nullptr);
  EXPECT_EQ(calls, 0) << "resolving a thunk target must not enter the kernel";
  pilot_set_kernel_entry(nullptr);
}

TEST(GuestClock, TimeStampCounterRunsAt733MHzThroughTheJournal) {
  static uint64_t seen_tag = 0, seen_argument = 0;
  pilot_session_ops ops{};
  // The hook hands the value back unchanged, so the two readings still differ by real elapsed
  // time. Whatever it returned would be what the caller sees.
  ops.observe_u64 = [](uint32_t tag, uint64_t argument, uint64_t value) {
    seen_tag = tag, seen_argument = argument;
    return value;
  };
  pilot_session_install_ops(&ops);
  const uint64_t a = pilot_rdtsc();
  usleep(20000);
  const uint64_t b = pilot_rdtsc();
  // The hooks are removed before ops goes out of scope and before later tests read the clock.
  pilot_session_install_ops(nullptr);
  EXPECT_EQ(seen_tag, 1u);
  EXPECT_EQ(seen_argument, 1u);
  // At least 20 ms of 733,333,333 Hz ticks passed.
  EXPECT_GE(b - a, 733333333ull / 50);
}

TEST(NativeEnvironment, RestoreUndoesEveryRegisterChange) {
  plov_rig_thread_context();
  pilot_guest_context& c = pilot_guest_ctx;
  // The changes cover the integer, x87, SSE and MMX parts of the context as well as the kernel
  // ordinal, because a restore that forgot one group would otherwise pass.
  c.eax = 1, c.ebp = 2, c.ebp_frame = 3, c.x87_top = 5, c.x87_control = 0x37F, c.kernel_ordinal = 9;
  pilot_ctx_xmm(c, 3)[0] = 0x33;
  pilot_ctx_mmx(c, 2) = 0x22;
  c.x87_regs[4] = 2.5;
  pilot_native_env env;
  pilot_native_env_capture(&env);
  const pilot_guest_context before = c;
  c.eax = 0, c.ebp = 0, c.ebp_frame = 0, c.x87_top = 0, c.x87_control = 0, c.kernel_ordinal = 0;
  pilot_ctx_xmm(c, 3)[0] = 0, pilot_ctx_mmx(c, 2) = 0, c.x87_regs[4] = 0;
  pilot_native_env_restore(&env);
  // Comparing the whole structure also catches a restore that disturbs a field this test never
  // changed.
  EXPECT_EQ(std::memcmp(&before, &c, sizeof c), 0);
}

// Hand-written stdcall title routines in the generated form.
void gen_add_two() {  // stdcall (a, b) -> a + b + ecx, uses the x87 stack
  pilot_trace_enter("sub_00040000", 0x40000);
  // Leaves the x87 stack top moved on purpose, so that the caller has something to put back.
  pilot_guest_ctx.x87_top = 7;
  pilot_guest_ctx.eax = plov_rig_argument(0) + plov_rig_argument(1) + pilot_guest_ctx.ecx;
  plov_rig_ret(8);
}
void gen_bad_cleanup() {  // removes one word too few
  pilot_trace_enter("sub_00040100", 0x40100);
  pilot_guest_ctx.eax = 1;
  plov_rig_ret(4);
}
// EBX belongs to the caller under stdcall. The stack cleanup here is correct, so the changed
// register is the sole breach.
void gen_clobbers_ebx() {
  pilot_trace_enter("sub_00040200", 0x40200);
  pilot_guest_ctx.ebx = 0xBAD;
  plov_rig_ret(8);
}

const title_function_row kRows[] = {{0x40000, gen_add_two}, {0x40100, gen_bad_cleanup}, {0x40200, gen_clobbers_ebx}};

void bind_rows() { title_function_table_bind(kRows, 3); }

TEST(ArithmeticService, RunsARoutineAndLeavesNoTraceInTheContext) {
  bind_rows();
  plov_rig_thread_context();
  pilot_guest_ctx.ecx = 0x1000;
  pilot_guest_ctx.eax = 0xDEAD;
  uint32_t suspend_word = 0;
  pilot_guest_ctx.suspend_flag = &suspend_word;
  const pilot_guest_context before = pilot_guest_ctx;
  // The expected 142 is 40 + 2 + 100. The 100 reaches the routine as ECX for the length of the
  // call, in place of the caller's 0x1000, which must be back afterwards.
  const uint32_t args[2] = {40, 2};
  EXPECT_EQ(pilot_call_title_arithmetic(0x40000, 100, 2, args), 142u);
  EXPECT_EQ(pilot_guest_ctx.eax, 0xDEADu);
  EXPECT_EQ(pilot_guest_ctx.ecx, 0x1000u);
  EXPECT_EQ(pilot_guest_ctx.x87_top, before.x87_top);
  EXPECT_EQ(pilot_guest_ctx.esp, before.esp);
  EXPECT_EQ(pilot_guest_ctx.suspend_flag, &suspend_word);
}

void arithmetic_call(uint32_t function, uint32_t esp) {
  bind_rows();
  plov_rig_thread_context();
  // An esp of 0 keeps the stack pointer that the rig set up.
  if (esp) pilot_guest_ctx.esp = esp;
  const uint32_t args[2] = {1, 2};
  pilot_call_title_arithmetic(function, 0, 2, args);
}

// The first two routines run and are caught afterwards, one by its stack pointer and one by EBX.
// The others are refused on their frame: 0x40004 has no row in the table, 0x600F0100 leaves just
// 0x100 bytes above the base of the rig's stack, and 511 is far below that stack. The reported
// value is the function address in every case.
TEST(ArithmeticServiceDeath, RefusesFramesItCannotBound) {
  PLOV_EXPECT_STOP(arithmetic_call(0x40100, 0), "native arithmetic service changed its bounded ABI", 0x40100);
  PLOV_EXPECT_STOP(arithmetic_call(0x40200, 0), "native arithmetic service changed its bounded ABI", 0x40200);
  PLOV_EXPECT_STOP(arithmetic_call(0x40004, 0), "unqualified native arithmetic service frame", 0x40004);
  PLOV_EXPECT_STOP(arithmetic_call(0x40000, 0x600F0100), "unqualified native arithmetic service frame", 0x40000);
  PLOV_EXPECT_STOP(arithmetic_call(0x40000, 511), "unqualified native arithmetic service frame", 0x40000);
  auto raised_level = [] {
    bind_rows();
    plov_rig_thread_context();
    pilot_guest_ctx.kernel_irql = 2;  // dispatch level
    const uint32_t args[2] = {1, 2};
    pilot_call_title_arithmetic(0x40000, 0, 2, args);
  };
  PLOV_EXPECT_STOP(raised_level(), "unqualified native arithmetic service frame", 0x40000);
  auto no_words = [] {
    bind_rows();
    plov_rig_thread_context();
    // The frame is acceptable here, but two words are announced with a null pointer, which has its
    // own message.
    pilot_call_title_arithmetic(0x40000, 0, 2, nullptr);
  };
  PLOV_EXPECT_STOP(no_words(), "unqualified native arithmetic service arguments", 0x40000);
}

TEST(NestedCall, CallsTheHookedBodyBelowTheStackAndRestoresTheGuestBytes) {
  plov_rig_thread_context();
  static pilot_host_function body = gen_add_two;
  // The resolver reports the argument size in bytes, 8 for two words, and returns null for any
  // hook other than 3.
  pilot_set_hook_original_resolver([](uint32_t hook_id, uint32_t* bytes) -> pilot_host_function {
    *bytes = 8;
    return hook_id == 3 ? body : nullptr;
  });
  // Three words are what a stdcall frame with two arguments needs: the return address and both
  // arguments. Marking them beforehand shows that the call puts the old guest bytes back.
  const uint32_t frame = pilot_guest_ctx.esp - 256;
  for (uint32_t i = 0; i < 3; ++i) pilot_guest_write_u32(frame + 4 * i, 0xC0DE0000 + i);
  const uint32_t esp = pilot_guest_ctx.esp;
  const uint32_t args[2] = {5, 6};
  uint32_t result = 0;
  EXPECT_EQ(pilot_call_title_nested(3, 1, args, 2, &result), 1);
  // 5 + 6 from the arguments plus 1 passed in as ECX.
  EXPECT_EQ(result, 12u);
  EXPECT_EQ(pilot_guest_ctx.esp, esp);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(pilot_guest_read_u32(frame + 4 * i), 0xC0DE0000 + i);
  // Refusals that a title mod may legitimately cause.
  EXPECT_EQ(pilot_call_title_nested(4, 1, args, 2, &result), 0) << "unknown hook";
  EXPECT_EQ(pilot_call_title_nested(3, 1, args, 1, &result), 0) << "fewer words than the function takes";
  // The array holds two words, so this has to be refused on the count alone, before any argument
  // is read.
  EXPECT_EQ(pilot_call_title_nested(3, 1, args, 17, &result), 0) << "more than 16 words";
  EXPECT_EQ(pilot_call_title_nested(3, 1, args, 2, nullptr), 0) << "no out result";
  pilot_set_hook_original_resolver(nullptr);
}

TEST(GuestStackCopy, RefusesBadLengthsAndPagesThatAreNotWritable) {
  plov_rig_commit(0x00500000, 0x2000);
  plov_rig_protect_read_only(0x00501000, 0x1000);
  uint8_t buf[69];
  std::memset(buf, 0x77, sizeof buf);
  // Cleared first, so that a single 0x77 byte from the buffer would give away a refused copy that
  // wrote anyway.
  std::memset(pilot_guest_ptr(0x00500000), 0, 0x100);
  EXPECT_EQ(pilot_guest_stack_copy(0x00500000, buf, 69, 1), 0);
  EXPECT_EQ(pilot_guest_stack_copy(0x00500000, buf, 0, 1), 0);
  EXPECT_EQ(*pilot_guest_ptr(0x00500000), 0) << "a refused copy copies nothing";
  // Four bytes lie on each side of the page boundary. The page must be writable even with the
  // direction flag at 0, while the successful copy below uses 1 to write the buffer into guest
  // memory.
  EXPECT_EQ(pilot_guest_stack_copy(0x00501000 - 4, buf, 8, 0), 0) << "the range touches a read-only page";
  // 0xFFFFFFF0 + 32 comes to 0x10 in 32 bits, which a plain end-address comparison would accept.
  EXPECT_EQ(pilot_guest_stack_copy(0xFFFFFFF0u, buf, 32, 0), 0) << "address + length wraps";
  EXPECT_EQ(pilot_guest_stack_copy(0x00600000, buf, 8, 0), 0) << "uncommitted";
  EXPECT_EQ(pilot_guest_stack_copy(0x00500000, buf, 68, 1), 1);
  EXPECT_EQ(*pilot_guest_ptr(0x00500000 + 67), 0x77);
  plov_rig_protect_read_only(0x00501000, 0x1000, false);
}

TEST(ContractServices, CpuidAndReturnOne) {
  uint32_t out[4];
  pilot_cpuid(0, 0, out);
  EXPECT_EQ(out[0], 2u);
  // The output order is EAX, EBX, ECX, EDX, but the vendor string is spread over EBX, EDX, ECX,
  // hence the indices 1, 3, 2.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&out[1]), 4) + std::string(reinterpret_cast<char*>(&out[3]), 4) +
                std::string(reinterpret_cast<char*>(&out[2]), 4),
            "GenuineIntel");
  pilot_cpuid(1, 0, out);
  EXPECT_EQ(out[0], 0x68Au);
  EXPECT_EQ(out[3], 0x0383F9FFu);
  PLOV_EXPECT_STOP(pilot_cpuid(2, 0, out), "CPUID leaf unsupported", 2);
  plov_rig_thread_context();
  const uint32_t esp = pilot_guest_ctx.esp;
  pilot_return_one_stub();
  // The stub pops just its return address, so it suits callers that pass no stack arguments for it
  // to remove.
  EXPECT_EQ(pilot_guest_ctx.esp, esp + 4);
  EXPECT_EQ(pilot_guest_ctx.eax, 1u);
  EXPECT_EQ(pilot_guest_ctx.edx, 1u);
}

}  // namespace

namespace {

// Guest setjmp/longjmp over a native jump slot, as the title's CRT does it:
// the guest jump buffer holds EBP, EBX, EDI, ESI, ESP - 4, the return
// address and the exception-list head.
TEST(NativeJump, LongjmpReturnsThroughTheArmedSlot) {
  plov_rig_thread_context();
  pilot_guest_context& c = pilot_guest_ctx;
  const uint32_t buffer = c.esp - 0x200;
  c.ebp = 0x600FF000;
  c.ebx = 0xB0, c.edi = 0xD0, c.esi = 0x50;
  pilot_guest_write_u32(c.fs_base, 0xFFFFFFFF);
  const uint32_t words[7] = {c.ebp, c.ebx, c.edi, c.esi, c.esp - 4, 0x00012345, 0xFFFFFFFF};
  for (uint32_t i = 0; i < 7; ++i) pilot_guest_write_u32(buffer + 4 * i, words[i]);
  const uint32_t esp_at_arm = c.esp;
  // Arming hands back a host jump buffer and leaves setjmp to the caller, because a longjmp is
  // valid only while the function that called setjmp is still running.
  __jmp_buf_tag* host = pilot_setjmp_arm(buffer, 0x00012345, 7);
  volatile int value = setjmp(host);
  // Taken on the direct return from setjmp. The jump comes back with 1 and skips it; a value of 0
  // passed through unchanged would enter the branch again.
  if (value == 0) {
    // The title's unwinding code runs, then restores the registers.
    pilot_longjmp_begin(buffer);
    c.esp = esp_at_arm - 0x80;
    c.ebx = 0;
    c.ebp = 0;
    c.ebx = 0xB0, c.esp = esp_at_arm, c.ebp = 0x600FF000;  // restored by the title's unwinding
    ::testing::internal::CaptureStderr();
    pilot_longjmp(buffer, 0);
  }
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(value, 1) << "value 0 becomes 1";
  EXPECT_EQ(out, "[NONLOCAL JUMP] buffer=600ffdf0 return=00012345 value=00000000\n");
  // The frame pointer published for reports must follow the restored EBP, and the unwinding mark
  // set by pilot_longjmp_begin must be gone.
  EXPECT_EQ(c.ebp_frame, c.ebp);
  EXPECT_EQ(c.jump_unwinding, nullptr);
  // The 7 is the same number the slot was armed with. Once it is disarmed, the buffer contents
  // alone no longer permit a jump.
  pilot_setjmp_disarm(7);
  PLOV_EXPECT_STOP(pilot_longjmp_begin(buffer), "native jump buffer is not armed on this thread", buffer);
}

void arm_too_many() {
  plov_rig_thread_context();
  // The bound is inclusive, so this arms 33 different buffers. The first 32 fill the slots and the
  // one with i = 32, at 0x1000 + 64 * 32 = 0x1800, is the address the stop reports.
  for (uint32_t i = 0; i <= 32; ++i) pilot_setjmp_arm(0x1000 + 64 * i, 0, 1);
}

TEST(NativeJumpDeath, SlotsRunOutAfterThirtyTwo) {
  PLOV_EXPECT_STOP(arm_too_many(), "native jump slots exhausted", 0x1000 + 64 * 32);
}

}  // namespace
