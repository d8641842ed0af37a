// Single instructions over edge operands and random straight-line sequences,
// translated and run in the guest rig, against the Unicorn emulator; and the
// programs whose result is fixed by the generated-code contract instead of by x86.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cmath>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "oracle_cases.h"
#include "oracle_rig.h"
#include "runtime/core/fatal_stop.h"
#include "runtime/core/guest_context.h"
#include "runtime/core/runtime_locks.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/stop_report.h"
#include "runtime/generated/function_table.h"
#include "tests/support/guest_rig.h"

namespace {

constexpr size_t case_count = sizeof oracle_cases / sizeof oracle_cases[0];

class Translated : public oracle_image_suite<Translated, oracle_cases> {
 public:
  static constexpr const char* image_path = PLOV_ORACLE_XBE;

 protected:
  // Runs a special program natively only.
  static pilot_guest_context& run_native(const std::string& name, uint32_t ebp = 0) {
    oracle_reset_memory();
    pilot_guest_context& c = pilot_guest_ctx;
    c.esp = 0x7000FF00u;
    pilot_guest_write_u32(c.esp, 0x1000);
    c.ebp = ebp ? ebp : data_;
    c.ebp_frame = 0x5A5A5A5Au;
    title_function_lookup(address_of(name))();
    return c;
  }
};

// Every compared program: same registers (EFLAGS aside) and same guest memory as the
// emulator or, where the emulator is known to be wrong, as the real CPU.
TEST_F(Translated, ProgramsMatchTheirOracle) {
  ASSERT_TRUE(oracle_use_real_cpu(PLOV_ORACLE_NATIVE32));
  size_t compared = 0, failed = 0;
  for (size_t i = 0; i < case_count && failed < 20; ++i) {
    const int kind = oracle_cases[i].kind;
    if (kind != 0 && kind != 2) continue;
    oracle_reset_memory();
    oracle_outcome o = oracle_run(pilot_guest_read_u32(table_ + 4 + 4 * (uint32_t)i), start(), {}, kind == 2);
    const std::string difference = oracle_difference(o, kind == 2);
    EXPECT_EQ(difference, "") << oracle_cases[i].name;
    failed += !difference.empty();
    ++compared;
  }
  EXPECT_GT(compared, 0u);
}

// The string instructions, with and without REP, against both the emulator and the
// real CPU: registers, memory and the flags after the scans and compares.
TEST_F(Translated, StringProgramsMatchTheEmulatorAndTheRealCpu) {
  ASSERT_TRUE(oracle_use_real_cpu(PLOV_ORACLE_NATIVE32));
  size_t compared = 0;
  for (size_t i = 0; i < case_count; ++i) {
    if (oracle_cases[i].kind != 0 || std::strncmp(oracle_cases[i].name, "string_", 7) != 0) continue;
    oracle_reset_memory();
    oracle_outcome o = oracle_run(pilot_guest_read_u32(table_ + 4 + 4 * (uint32_t)i), start(), {}, true);
    EXPECT_EQ(oracle_difference(o), "") << oracle_cases[i].name;
    EXPECT_EQ(oracle_difference(o, true), "") << oracle_cases[i].name;
    ++compared;
  }
  EXPECT_GT(compared, 0u);
}

// The real-CPU rig itself: on programs the emulator gets right (the single-instruction
// tables first), the real CPU gives the same registers and memory as the translation.
TEST_F(Translated, RealCpuAgreesWithTheEmulator) {
  ASSERT_TRUE(oracle_use_real_cpu(PLOV_ORACLE_NATIVE32));
  size_t compared = 0;
  for (size_t i = 0; i < case_count && compared < 200; ++i) {
    if (oracle_cases[i].kind != 0) continue;
    oracle_reset_memory();
    oracle_outcome o = oracle_run(pilot_guest_read_u32(table_ + 4 + 4 * (uint32_t)i), start(), {}, true);
    EXPECT_EQ(oracle_difference(o, true), "") << oracle_cases[i].name;
    ++compared;
  }
}

// The SSE and MMX programs against the real CPU, bit for bit in the XMM and MMX
// registers, the general registers and memory, under each rounding mode.
TEST_F(Translated, VectorProgramsMatchTheRealCpu) {
  ASSERT_TRUE(oracle_use_real_cpu(PLOV_ORACLE_NATIVE32));
  size_t compared = 0, failed = 0;
  for (size_t i = 0; i < case_count && failed < 20; ++i) {
    if (oracle_cases[i].kind != 3) continue;
    for (uint32_t rounding = 0; rounding < 4; ++rounding) {
      oracle_reset_memory();
      const oracle_vectors in = oracle_edge_vectors(0x5EED0000u + (uint32_t)i, rounding);
      oracle_outcome o = oracle_run(pilot_guest_read_u32(table_ + 4 + 4 * (uint32_t)i), start(), {}, true, &in);
      const std::string difference = oracle_difference(o, true);
      EXPECT_EQ(difference, "") << oracle_cases[i].name << " rounding " << rounding;
      failed += !difference.empty();
      ++compared;
    }
  }
  EXPECT_GT(compared, 0u);
}

// The reciprocal approximations are exact quotients, where the real CPU approximates.
TEST_F(Translated, ReciprocalsAreExact) {
  pilot_guest_context& c = run_native("special_sse_reciprocals");
  auto lane = [&](int reg, int k) {
    float f;
    std::memcpy(&f, pilot_ctx_xmm(c, reg) + 4 * k, 4);
    return f;
  };
  EXPECT_EQ(lane(1, 0), 0.5f);  // 1 / sqrt(4)
  EXPECT_EQ(lane(6, 0), 0.5f);
  EXPECT_EQ(lane(2, 0), 0.25f);
  volatile float three = 3.0f;
  const float third = 1.0f / three, root_third = 1.0f / std::sqrt(three);
  EXPECT_EQ(lane(7, 0), third);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(lane(4, k), k == 0 ? third : 1.0f / 0.0f) << k;  // lanes 1-3 of XMM3 are zero
    EXPECT_EQ(lane(5, k), k == 0 ? root_third : 1.0f / 0.0f) << k;
  }
}

TEST_F(Translated, StmxcsrReadsTheHostRegister) {
  const uint32_t host = _mm_getcsr();
  run_native("special_stmxcsr");
  EXPECT_EQ(pilot_guest_read_u32(data_ + 8), _mm_getcsr());
  EXPECT_EQ(pilot_guest_read_u32(data_ + 8) & 0x6000u, 0u);  // round to nearest by default
  _mm_setcsr((host & ~0x6000u) | 0x4000u);
  run_native("special_stmxcsr");
  _mm_setcsr(host);
  EXPECT_EQ(pilot_guest_read_u32(data_ + 8) & 0x6000u, 0x4000u);
}

TEST_F(Translated, VectorInstructionStops) {
  plov_rig_use_threadsafe_death_tests();
  char ldmxcsr[80];  // the LDMXCSR follows a 7-byte store of the word
  std::snprintf(ldmxcsr, sizeof ldmxcsr, "LDMXCSR at %08x loads a control word other than the default",
                address_of("special_ldmxcsr_reserved") + 7);
  PLOV_EXPECT_STOP(run_native("special_ldmxcsr_reserved"), ldmxcsr, 0x11F80u);
  PLOV_EXPECT_STOP(run_native("special_sse2_paddd"), "paddd xmm0, xmm1", address_of("special_sse2_paddd"));
  PLOV_EXPECT_STOP_ANY_VALUE(run_native("special_sse2_cvtsd2si"), "cvtsd2si eax, xmm2");
}

// MOVSS from memory clears lanes 1-3; ADDSS then writes lane 0 only.
TEST_F(Translated, ScalarMovesAndArithmeticKeepTheirLanes) {
  const uint32_t full[4] = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};
  std::memcpy(pilot_ctx_xmm(pilot_guest_ctx, 0), full, 16);
  oracle_reset_memory();
  const float one_and_half = 1.5f;
  std::memcpy(pilot_guest_ptr(data_ + 8), &one_and_half, 4);
  pilot_guest_context& c = pilot_guest_ctx;
  c.esp = 0x7000FF00u;
  pilot_guest_write_u32(c.esp, 0x1000);
  c.ebp = data_;
  title_function_lookup(address_of("special_movss_lanes"))();
  uint32_t lanes[4];
  std::memcpy(lanes, pilot_ctx_xmm(c, 0), 16);
  EXPECT_EQ(lanes[0], 0x40400000u);  // 3.0
  EXPECT_EQ(lanes[1], 0u);
  EXPECT_EQ(lanes[2], 0u);
  EXPECT_EQ(lanes[3], 0u);
}

// MMX moves leave the x87 registers and TOP alone, EMMS too.
TEST_F(Translated, MmxMovesLeaveTheX87StackAlone) {
  pilot_guest_context& c = pilot_guest_ctx;
  c.x87_top = 5;
  for (int k = 0; k < 8; ++k) c.x87_regs[k] = 1.25 * k;
  pilot_guest_context& after = run_native("special_mmx_copy");
  EXPECT_EQ(after.x87_top, 5u);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(after.x87_regs[k], 1.25 * k);
  EXPECT_EQ(pilot_ctx_mmx(after, 7), pilot_ctx_mmx(after, 0));
  uint64_t stored = 0, source = 0;
  std::memcpy(&stored, pilot_guest_ptr(data_ + 32), 8);
  std::memcpy(&source, pilot_guest_ptr(data_ + 16), 8);
  EXPECT_EQ(stored, source);
  EXPECT_EQ(pilot_ctx_mmx(after, 0), source);
  c.x87_top = 0;
}

// Indirect transfers that resolve to nothing, and direct ones to undiscovered code.
TEST_F(Translated, UnresolvedTransfersStop) {
  plov_rig_use_threadsafe_death_tests();
  // The return address is pushed first: the report's esp is 4 below the caller's.
  EXPECT_EXIT(run_native("special_call_misaligned_thunk"), ::testing::ExitedWithCode(2),
              "unresolved indirect target at fe000002; entries=[0-9]+ esp=7000fefc");
  uint32_t data = image_->sections.back().virtual_address;
  PLOV_EXPECT_STOP(run_native("special_call_non_code"), "non-code indirect target", data + 16);
  PLOV_EXPECT_STOP_ANY_VALUE(run_native("special_call_mid_function"), "unresolved indirect target");
  EXPECT_EXIT(run_native("special_jump_unresolved"), ::testing::ExitedWithCode(2),
              "unresolved indirect target at ff000000; entries=[0-9]+ esp=7000ff00");
  PLOV_EXPECT_STOP(run_native("special_jump_undiscovered"), "undiscovered direct target", 0x00500000u);
}

// A constant that points into the middle of an instruction is no entry: the bytes from
// there (C3, a return, among them) are not translated as a function.
TEST_F(Translated, ConstantInsideAnInstructionIsNoEntry) {
  const uint32_t program = address_of("special_constant_mid_instruction");
  ASSERT_NE(title_function_lookup(program), nullptr);
  for (uint32_t a = program + 1; a < program + 10; ++a) EXPECT_EQ(title_function_lookup(a), nullptr) << std::hex << a;
}

TEST_F(Translated, InstructionStops) {
  plov_rig_use_threadsafe_death_tests();
  PLOV_EXPECT_STOP_ANY_VALUE(run_native("special_breakpoint"), "guest breakpoint");
  PLOV_EXPECT_STOP_ANY_VALUE(run_native("special_hlt"), "hlt");
  PLOV_EXPECT_STOP_ANY_VALUE(run_native("special_unsupported"), "aaa");
  PLOV_EXPECT_FAULT_STOP((pilot_install_fault_handlers(), run_native("special_divide_by_zero")), 08);
}

TEST_F(Translated, SpecialInstructionStops) {
  plov_rig_use_threadsafe_death_tests();
  PLOV_EXPECT_STOP_ANY_VALUE(run_native("special_cli"), "CLI requires the interrupt LLE build");
  PLOV_EXPECT_STOP_ANY_VALUE(run_native("special_sti"), "STI requires the interrupt LLE build");
  PLOV_EXPECT_STOP_ANY_VALUE(run_native("special_pushfd"), "PUSHFD arithmetic flags not exported by donor lowering");
  PLOV_EXPECT_STOP_ANY_VALUE(run_native("special_popfd"), "POPFD arithmetic flags not imported by donor lowering");
  PLOV_EXPECT_STOP(run_native("special_port_read"), "port read requires the machine bus", 0x80C0u);
  PLOV_EXPECT_STOP(run_native("special_port_write"), "port write requires the machine bus", 0x80C0u);
  PLOV_EXPECT_STOP(run_native("special_debug_service"), "debug service unsupported", 1u);
  uint32_t bound = address_of("special_bound");
  PLOV_EXPECT_STOP(run_native("special_bound"), "bound esp, qword ptr [edx + 0x52]", bound);
  PLOV_EXPECT_STOP_ANY_VALUE(run_native("special_arpl"), "arpl word ptr [ebp + 0x5c], sp");
  PLOV_EXPECT_STOP_ANY_VALUE(run_native("special_sse_movsd"), "movsd xmm0, qword ptr [ebp + 0x08]");
}

TEST_F(Translated, CpuidAnswersTheConsoleProcessor) {
  pilot_guest_context& c = run_native("special_cpuid");
  EXPECT_EQ(pilot_guest_read_u32(data_ + 8), 0x756E6547u);
  EXPECT_EQ(pilot_guest_read_u32(data_ + 12), 0x49656E69u);
  EXPECT_EQ(pilot_guest_read_u32(data_ + 16), 0x6C65746Eu);
  EXPECT_EQ(c.eax, 0x68Au);
  EXPECT_EQ(c.edx, 0x0383F9FFu);
}

// A switch compares the table word read at run time with the targets the table held
// when it was translated; other words take the indirect jump.
TEST_F(Translated, SwitchTablesReadTheirWordsAtRunTime) {
  uint32_t table = pilot_guest_read_u32(table_ + 4 + 4 * (uint32_t)case_count + 4);
  for (uint32_t index = 0; index < 6; ++index) {
    oracle_reset_memory();
    pilot_guest_write_u32(data_, index);
    oracle_outcome o = oracle_run(address_of("special_switch"), start());
    EXPECT_EQ(o.emulator_error, "");
    EXPECT_EQ(o.native.edx, o.emulated.edx);
    EXPECT_EQ(o.native.edx, index < 4 ? 11u * (index + 1) : 99u);
  }
  // A word changed to another target of the same table reaches that target.
  oracle_reset_memory();
  pilot_guest_write_u32(data_, 0);
  pilot_guest_write_u32(table, pilot_guest_read_u32(table + 12));
  pilot_guest_ctx.esp = 0x7000FF00u;
  pilot_guest_write_u32(0x7000FF00u, 0x1000);
  pilot_guest_ctx.ebp = data_;
  pilot_guest_ctx.edx = 0;
  title_function_lookup(address_of("special_switch"))();
  EXPECT_EQ(pilot_guest_ctx.edx, 44u);
  // A word changed to another discovered entry reaches it as a tail transfer.
  oracle_reset_memory();
  pilot_guest_write_u32(data_, 2);
  pilot_guest_write_u32(table + 8, pilot_guest_read_u32(table_ + 4 + 4 * (uint32_t)case_count));
  pilot_guest_context c{};
  {
    pilot_guest_ctx.esp = 0x7000FF00u;
    pilot_guest_write_u32(0x7000FF00u, 0x1000);
    pilot_guest_ctx.ebp = data_;
    pilot_guest_ctx.edx = 0;
    title_function_lookup(address_of("special_switch"))();
    c.eax = pilot_guest_ctx.eax;
    c.edx = pilot_guest_ctx.edx;
    c.esp = pilot_guest_ctx.esp;
  }
  EXPECT_EQ(c.eax, data_);  // the tail target returns EBP in EAX
  EXPECT_EQ(c.edx, 0u);
  EXPECT_EQ(c.esp, 0x7000FF04u);
}

TEST_F(Translated, JumpToAnEntryThatDispatchesIsATailTransfer) {
  oracle_reset_memory();
  pilot_guest_write_u32(data_, 1);
  pilot_guest_ctx.esp = 0x7000FF00u;
  pilot_guest_write_u32(0x7000FF00u, 0x1000);
  pilot_guest_ctx.ebp = data_;
  const uint64_t entries = pilot_guest_ctx.entry_count;
  title_function_lookup(address_of("special_jump_to_switch"))();
  EXPECT_EQ(pilot_guest_ctx.edx, 22u);
  EXPECT_EQ(pilot_guest_ctx.entry_count - entries, 2u);  // the jumping function and the switch's
  EXPECT_EQ(pilot_guest_ctx.esp, 0x7000FF04u);
}

TEST_F(Translated, SwitchWordThatStartsNoFunctionStops) {
  plov_rig_use_threadsafe_death_tests();
  uint32_t table = pilot_guest_read_u32(table_ + 4 + 4 * (uint32_t)case_count + 4);
  uint32_t inside = pilot_guest_read_u32(table) + 1;  // inside the first case's code
  auto body = [&]() {
    pilot_guest_write_u32(data_, 0);
    pilot_guest_write_u32(table, inside);
    pilot_guest_ctx.esp = 0x7000FF00u;
    pilot_guest_write_u32(0x7000FF00u, 0x1000);
    pilot_guest_ctx.ebp = data_;
    title_function_lookup(address_of("special_switch"))();
  };
  char expected[96];
  std::snprintf(expected, sizeof expected, "unresolved indirect target at %08x; entries=[0-9]+ esp=7000ff00", inside);
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(2), expected);
}

TEST_F(Translated, IndirectCallRing) {
  pilot_guest_context& c = pilot_guest_ctx;
  uint64_t count = c.indirect_count;
  uint32_t index = c.indirect_ring_index;
  run_native("special_seventeen_calls");
  EXPECT_EQ(c.indirect_count - count, 17u);
  EXPECT_EQ(c.indirect_ring_index - index, 17u);
  uint32_t target = pilot_guest_read_u32(table_ + 4 + 4 * (uint32_t)case_count);
  EXPECT_EQ(c.indirect_ring[(index + 16) % 16], target);
}

// The entry ring and count as the in-line common path of the trace leaves them, once
// the thread is past the entries whose trace prints: one entry per function entered,
// the newest at the slot before the count, oldest first.
TEST_F(Translated, EntryRingOnTheCommonPath) {
  pilot_guest_context& c = pilot_guest_ctx;
  const uint32_t caller = address_of("special_seventeen_calls");
  const uint32_t target = pilot_guest_read_u32(table_ + 4 + 4 * (uint32_t)case_count);
  while (c.entry_count < 24) run_native("special_seventeen_calls");
  for (uint32_t& slot : c.entry_ring) slot = 0;
  const uint64_t entries = c.entry_count;
  run_native("special_seventeen_calls");
  ASSERT_EQ(c.entry_count - entries, 18u);  // the caller and seventeen callees
  EXPECT_EQ(c.entry_ring[entries % PILOT_ENTRY_RING], caller);
  for (uint64_t i = 1; i < 18; ++i) EXPECT_EQ(c.entry_ring[(entries + i) % PILOT_ENTRY_RING], target) << i;
  for (uint64_t i = 18; i < PILOT_ENTRY_RING; ++i) EXPECT_EQ(c.entry_ring[(entries + i) % PILOT_ENTRY_RING], 0u) << i;
}

// Where the contract departs from x86 on purpose.
TEST_F(Translated, ReturnsDoNotReadTheReturnAddress) {
  pilot_guest_context& c = run_native("special_ret_overwritten");
  EXPECT_EQ(c.eax, 7u);
  EXPECT_EQ(c.esp, 0x7000FF04u);
  EXPECT_EQ(pilot_guest_read_u32(0x7000FF00u), 0xDEADu);
  EXPECT_EQ(run_native("special_ret_4").esp, 0x7000FF08u);
}

// A consumer reads the flags of the last producer before it in the same function:
// the callee's flags do not come back with its return.
TEST_F(Translated, FlagsDoNotSurviveACall) {
  uint64_t entries = pilot_guest_ctx.entry_count;
  EXPECT_EQ(run_native("special_flags_across_call").edx & 0xFF, 1u);
  // The caller and its (inlinable) callee each trace their entry once.
  EXPECT_EQ(pilot_guest_ctx.entry_count - entries, 2u);
  oracle_outcome o = oracle_run(address_of("special_flags_across_call"), start());
  EXPECT_EQ(o.emulated.edx & 0xFF, 0u);  // on x86 the callee's OR left ZF clear
}

TEST_F(Translated, DivisionKeepsTheLowBitsOfAWideQuotient) {
  pilot_guest_context& c = run_native("special_divide_overflow");
  EXPECT_EQ(c.eax, 0u);  // 2^33 / 1 truncated
  EXPECT_EQ(c.edx, 0u);
  pilot_guest_context& d = run_native("special_divide_edge");
  EXPECT_EQ(d.eax, 0x80000000u);
  EXPECT_EQ(d.edx, 0u);
}

TEST_F(Translated, EbpSlots) {
  // A frame-publishing function leaves its frame pointer in both slots and pushed
  // the published frame pointer, not the working one.
  pilot_guest_context& c = run_native("special_frame_publishing", 0x1234);
  EXPECT_EQ(c.ebp, 0x7000FF00u - 4);
  EXPECT_EQ(c.ebp_frame, 0x7000FF00u - 4);
  EXPECT_EQ(pilot_guest_read_u32(0x7000FF00u - 4), 0x5A5A5A5Au);
  // An ordinary function's EBP reaches the context only before a tail transfer.
  EXPECT_EQ(run_native("special_ebp_ordinary_return", 0x1234).ebp, 0x1234u);
  pilot_guest_context& t = run_native("special_ebp_ordinary_tail", 0x1234);
  EXPECT_EQ(t.ebp, 4u);
  EXPECT_EQ(t.eax, 4u);
}

TEST_F(Translated, LoopSafepointsCountWithASession) {
  uint64_t before = pilot_guest_ctx.backedge_count;
  pilot_session_active = 1;
  run_native("special_loop_ten");
  pilot_session_active = 0;
  EXPECT_EQ(pilot_guest_ctx.backedge_count - before, 11u);  // ten loop headers and one entry
  EXPECT_EQ(pilot_guest_ctx.ecx, 0u);
}

// With the scheduler off a loop safepoint waits while the thread's suspend word is
// non-zero, also when the runtime pointed the thread at that word during a call the
// function made before the loop.
TEST_F(Translated, LoopSafepointWaitsOutASuspensionNamedDuringACall) {
  static pilot_runtime_lock lock = PTHREAD_MUTEX_INITIALIZER;
  static pilot_condition condition = PTHREAD_COND_INITIALIZER;
  static uint32_t suspend_count;
  suspend_count = 1;
  const int was_enabled = pilot_sched_enabled();
  pilot_sched_set_enabled(0);
  pilot_sched_set_suspension_wait(&lock, &condition);
  oracle_kernel_1000 = [] { pilot_guest_ctx.suspend_flag = &suspend_count; };
  const uint32_t entry = address_of("special_call_then_loop");
  std::atomic<bool> finished{false};
  std::atomic<uint32_t> ecx{0xFFFFFFFFu};
  std::thread t([&] {
    plov_rig_thread_context({9, 0x10000});
    pilot_guest_ctx.thread_index = 9;
    pilot_guest_ctx.suspend_flag = nullptr;
    plov_rig_push(0);
    title_function_lookup(entry)();
    ecx = pilot_guest_ctx.ecx;
    finished = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(finished.load());
  pthread_mutex_lock(&lock);
  suspend_count = 0;
  pthread_cond_broadcast(&condition);
  pthread_mutex_unlock(&lock);
  t.join();
  oracle_kernel_1000 = nullptr;
  pilot_sched_set_suspension_wait(nullptr, nullptr);
  pilot_sched_set_enabled(was_enabled);
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(ecx.load(), 0u);
}

TEST_F(Translated, SignedOrderOfTheOperands) {
  // JL after CMP 0x80000000, 1 is taken; JB is not.
  EXPECT_EQ(run_native("special_jl_jb").edx, 1u);
}

TEST_F(Translated, AddressesWrapInThirtyTwoBits) {
  // [esi + 0xFFFFFFFC] addresses four bytes below esi.
  pilot_guest_context& c = run_native("special_wrap_address");
  EXPECT_EQ(c.eax, pilot_guest_read_u32(data_ + 4));
}

// setjmp and longjmp through the native jump slots: two nested arms, a jump back to
// the inner one inside its own frame, then a jump from a third translated frame to the
// outer one. Registers and memory match the emulator, each arm's second return gives
// the value passed, and no slot stays armed once the program has returned.
TEST_F(Translated, LongjmpAcrossTranslatedFramesReturnsToItsArm) {
  oracle_reset_memory();
  ::testing::internal::CaptureStderr();
  oracle_outcome o = oracle_run(address_of("frames_nested_jumps"), start());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(oracle_difference(o), "");
  EXPECT_EQ(o.native.eax, 5u);
  const uint32_t returns[] = {0, 0x100, 0x103, 5};
  ASSERT_EQ(pilot_guest_read_u32(data_ + 2204), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(pilot_guest_read_u32(data_ + 2208 + 4 * i), returns[i]) << i;
  char inner[64], outer[64];
  std::snprintf(inner, sizeof inner, "[NONLOCAL JUMP] buffer=%08x return=", data_ + 2112);
  std::snprintf(outer, sizeof outer, "[NONLOCAL JUMP] buffer=%08x return=", data_ + 2048);
  const size_t at = log.find(inner);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.find("value=00000003", at), std::string::npos) << log;
  EXPECT_NE(log.find(outer, at), std::string::npos) << log;
  EXPECT_NE(log.find("value=00000005", at), std::string::npos) << log;
  for (const pilot_jump_slot& slot : pilot_guest_ctx.jump_slots) EXPECT_EQ(slot.arm_sequence, 0u);
  EXPECT_EQ(pilot_guest_ctx.jump_unwinding, nullptr);
}

// A longjmp that no armed slot matches stops with the buffer: a buffer whose frame has
// returned, one never armed, one whose return address changed, one whose longjmp left
// a newer exception record linked; a setjmp reached
// through a pointer stops at the routine, and a throw with the thrown object, also where
// other code branches into the throw routine.
TEST_F(Translated, JumpsThatNoSlotServesStop) {
  plov_rig_use_threadsafe_death_tests();
  const struct {
    const char* program;
    const char* message;
    uint32_t value;
  } rows[] = {
      {"frames_stale_buffer", "native jump buffer is not armed on this thread", data_ + 2048},
      {"frames_foreign_buffer", "native jump buffer is not armed on this thread", data_ + 2300},
      {"frames_changed_buffer", "guest jump buffer no longer matches native frame", data_ + 2048},
      {"frames_head_not_restored", "guest CRT did not restore the jump contract", data_ + 2048},
      {"frames_unbound_setjmp", "unbound guest setjmp", 0x11000u},
      {"frames_throw", "C++ exception unwinding unsupported", data_ + 64},
      {"frames_branch_to_throw", "C++ exception unwinding unsupported", data_ + 64},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.program);
    PLOV_EXPECT_STOP(run_native(row.program), row.message, row.value);
  }
}

// RDTSC writes both halves of the guest counter (above 2^32 once the host has been up
// for six seconds).
TEST_F(Translated, RdtscWritesBothHalves) {
  const uint64_t before = pilot_rdtsc();
  run_native("frames_rdtsc");
  const uint64_t after = pilot_rdtsc();
  const uint64_t read = pilot_guest_read_u32(data_ + 8) | uint64_t(pilot_guest_read_u32(data_ + 12)) << 32;
  EXPECT_LE(before, read);
  EXPECT_LE(read, after);
}

// Stops report the state at their own instruction: CPUID's leaf, the INT3 after a call
// at its own address (the call's return address), POPFD with ESP already past the
// popped word and the address of the function that holds it.
TEST_F(Translated, SpecialInstructionStopsAtTheirPlace) {
  plov_rig_use_threadsafe_death_tests();
  PLOV_EXPECT_STOP(run_native("frames_cpuid_leaf_2"), "CPUID leaf unsupported", 2u);
  PLOV_EXPECT_STOP(run_native("frames_int3_after_call"), "guest breakpoint", address_of("frames_int3_after_call") + 5);
  char popfd[160];
  std::snprintf(popfd, sizeof popfd, "%s%08x; entries=[0-9]+ esp=7000ff00",
                plov_stop_regex("POPFD arithmetic flags not imported by donor lowering").c_str(),
                address_of("special_popfd"));
  EXPECT_EXIT(run_native("special_popfd"), ::testing::ExitedWithCode(2), popfd);
}

// Jump slots are per thread: a buffer armed by a frame that is still live on one
// thread is not armed on another, whose longjmp to it stops.
void jump_from_another_thread(uint32_t arm, uint32_t jump) {
  static uint32_t jump_program;
  jump_program = jump;
  oracle_kernel_1000 = [] {
    std::thread t([] {
      plov_rig_thread_context({13, 0x10000});
      plov_rig_push(0);
      title_function_lookup(jump_program)();
    });
    t.join();
  };
  pilot_guest_ctx.esp = 0x7000FF00u;
  pilot_guest_write_u32(0x7000FF00u, 0x1000);
  title_function_lookup(arm)();
}

TEST_F(Translated, JumpSlotsBelongToTheirThread) {
  plov_rig_use_threadsafe_death_tests();
  PLOV_EXPECT_STOP(
      jump_from_another_thread(address_of("frames_arm_then_kernel"), address_of("frames_jump_to_buffer_1")),
      "native jump buffer is not armed on this thread", data_ + 2048);
}

// The exception-list head is per thread: a fresh thread reads 0xFFFFFFFF at FS:0, reads
// back the record it linked, and another thread does not see that record.
TEST_F(Translated, ExceptionListHeadBelongsToItsThread) {
  const uint32_t program = address_of("frames_link_record");
  auto run_on_thread = [&](uint32_t region) {
    oracle_registers r;
    std::thread t([&] {
      plov_rig_thread_context({region, 0x10000});
      plov_rig_push(0);
      const uint32_t esp = pilot_guest_ctx.esp;
      title_function_lookup(program)();
      r.eax = pilot_guest_ctx.eax, r.ecx = pilot_guest_ctx.ecx, r.esp = esp;
      r.edx = pilot_guest_read_u32(pilot_guest_ctx.fs_base);
    });
    t.join();
    return r;
  };
  for (uint32_t region : {11u, 12u}) {
    const oracle_registers r = run_on_thread(region);
    EXPECT_EQ(r.ecx, 0xFFFFFFFFu) << region;
    EXPECT_EQ(r.eax, r.esp - 8) << region;  // the record pushed below the return address
    EXPECT_EQ(r.edx, r.eax) << region;
  }
}

}  // namespace
