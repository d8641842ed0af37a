// The flat interface and the run loop: reset values, memory map, changed-word
// marking and code invalidation, REP and DO loops, interrupts, stops, and the
// profile report and perf map files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "dsp_asm.h"
#include "dsp_isa.h"
#include "dsp_rig.h"
#include "../support/temp_folder.h"

using namespace dsp;
using namespace dsp_asm;

namespace {

dsp_core_stats stats(dsp_core* c) {
  dsp_core_stats s{};
  dsp_core_get_stats(c, &s);
  return s;
}

TEST(DspCore, ResetValues) {
  dsp_rig r;
  dsp_core_registers s = r.state();
  const uint8_t head[5] = {3, 3, 3, 0xFF, 3};
  EXPECT_EQ(std::memcmp(s.irq_priority, head, 5), 0);
  for (int i = 5; i < 128; ++i) EXPECT_EQ(s.irq_priority[i], 0xFF);
  EXPECT_EQ(s.irq_vector, 0xFFFFu);
  EXPECT_EQ(s.irq_return_pc, 0xFFFFu);
  EXPECT_EQ(s.regs[R_SR], 0xC00300u);
  EXPECT_EQ(s.regs[R_OMR], 0x300u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(s.regs[R_M0 + i], 0xFFFFFFu);
}

TEST(DspCore, CreateChecksSizes) {
  std::vector<uint32_t> mem(64);
  dsp_core_region p{0, 64, 0, mem.data(), 0, nullptr};
  dsp_core_config cfg{nullptr, 0, nullptr, 0, &p, 1};
  dsp_core* a = dsp_core_create_sized(&cfg, 64);
  EXPECT_NE(a, nullptr);
  dsp_core_destroy(a);
  EXPECT_EQ(dsp_core_create_sized(&cfg, 65), nullptr);
  EXPECT_EQ(dsp_core_create_sized(&cfg, 0), nullptr);
  // A program region beyond the 24-bit space cannot size the tables.
  dsp_core_region huge{0, 0xFFFFFFFF, 0, mem.data(), 0, nullptr};
  dsp_core_config big{nullptr, 0, nullptr, 0, &huge, 1};
  EXPECT_EQ(dsp_core_create(&big), nullptr);
  dsp_core_destroy(nullptr);
  EXPECT_EQ(dsp_core_read(nullptr, 0, 0), 0u);
}

TEST(DspCore, RegionsResolveInListOrder) {
  std::vector<uint32_t> first(16, 0x111111), second(32, 0x222222);
  dsp_core_region xs[2] = {{8, 16, 0, first.data(), 2, nullptr}, {0, 32, 0, second.data(), 0, nullptr}};
  dsp_core_config cfg{xs, 2, nullptr, 0, nullptr, 0};
  dsp_core* c = dsp_core_create(&cfg);
  first[2] = 0xFFABCDEF;  // element (a - start + offset) for a = 8
  EXPECT_EQ(dsp_core_read(c, 0, 8), 0xABCDEFu);
  EXPECT_EQ(dsp_core_read(c, 0, 7), 0x222222u);
  EXPECT_EQ(dsp_core_read(c, 0, 40), 0u);
  dsp_core_write(c, 0, 9, 0xFF123456);
  EXPECT_EQ(first[3], 0x123456u);
  dsp_core_write(c, 0, 100, 5);           // unmapped: dropped
  EXPECT_EQ(dsp_core_read(c, 1, 3), 0u);  // no Y regions
  uint32_t out[3];
  dsp_core_read_block(c, 0, 7, out, 3);
  EXPECT_EQ(out[0], 0x222222u);
  EXPECT_EQ(out[1], 0xABCDEFu);
  dsp_core_destroy(c);
}

struct callback_log {
  std::vector<std::pair<uint32_t, uint32_t>> writes;
  uint32_t value = 0xFF000042;
  static uint32_t rd(void* ctx, uint32_t a) { return static_cast<callback_log*>(ctx)->value + a * 0; }
  static void wr(void* ctx, uint32_t a, uint32_t v) { static_cast<callback_log*>(ctx)->writes.push_back({a, v}); }
};

TEST(DspCore, CallbackRegions) {
  callback_log log;
  dsp_core_region y{0xFFFF80, 0x1000000, 1, &log, reinterpret_cast<uintptr_t>(&callback_log::rd), &callback_log::wr};
  dsp_core_config cfg{nullptr, 0, &y, 1, nullptr, 0};
  dsp_core* c = dsp_core_create(&cfg);
  EXPECT_EQ(dsp_core_read(c, 1, 0xFFFFC2), 0x42u);
  dsp_core_write(c, 1, 0xFFFFC5, 0xABCDEF12);
  ASSERT_EQ(log.writes.size(), 1u);
  EXPECT_EQ(log.writes[0].first, 0xFFFFC5u);
  EXPECT_EQ(log.writes[0].second, 0xCDEF12u);
  dsp_core_destroy(c);
  dsp_core_region bad{0, 4, 1, &log, 0, &callback_log::wr};
  dsp_core_config badcfg{&bad, 1, nullptr, 0, nullptr, 0};
  EXPECT_DEATH(dsp_core_create(&badcfg), "callback read must not be null");
  dsp_core_region bad2{0, 4, 1, &log, reinterpret_cast<uintptr_t>(&callback_log::rd), nullptr};
  dsp_core_config badcfg2{&bad2, 1, nullptr, 0, nullptr, 0};
  EXPECT_DEATH(dsp_core_create(&badcfg2), "callback write must not be null");
}

TEST(DspCore, SetStateClampsStatesOnly) {
  dsp_rig r;
  dsp_core_registers s = r.state();
  s.irq_state = 7;
  s.run_state = 3;
  s.regs[R_X0] = 0xFFFFFFFF;  // taken as given
  r.set(s);
  dsp_core_registers t = r.state();
  EXPECT_EQ(t.irq_state, 0);
  EXPECT_EQ(t.run_state, 0);
  EXPECT_EQ(t.regs[R_X0], 0xFFFFFFFFu);
  dsp_core_set_u8(r.core, 1);
  EXPECT_EQ(dsp_core_get_u8(r.core), 1);
  dsp_core_set_u8(r.core, 0);
  EXPECT_EQ(dsp_core_get_u8(r.core), 0);
  dsp_core_set_u32(r.core, 77);
  EXPECT_EQ(dsp_core_get_u32(r.core), 77u);
}

TEST(DspCore, StepIgnoresStoppedState) {
  dsp_rig r;
  r.load(0, {imm_move(0x12, R_X0)});
  dsp_core_registers s = r.state();
  s.run_state = 2;
  r.set(s);
  EXPECT_EQ(dsp_core_step(r.core), 1u);
  EXPECT_EQ(r.reg(R_X0), 0x120000u);
  EXPECT_EQ(r.state().pc, 1u);
  r.run(1000);  // a stopped core does not run
  EXPECT_EQ(r.state().pc, 1u);
  EXPECT_EQ(r.state().budget, 0);
}

TEST(DspCore, BudgetIsKeptAcrossRuns) {
  dsp_rig r;
  r.load(0, {jmp(0)});
  r.run(0);
  EXPECT_EQ(r.state().cycle_count, 0u);
  r.run(1);  // one jump costs 3: the balance goes negative and is carried
  EXPECT_EQ(r.state().cycle_count, 3u);
  EXPECT_EQ(r.state().budget, -2);
  r.run(2);
  EXPECT_EQ(r.state().cycle_count, 3u);
}

TEST(DspCore, WaitingCoreWithoutQualifyingSources) {
  dsp_rig r;
  dsp_core_registers s = r.state();
  s.run_state = 1;
  s.irq_pending[0] = 1ull << 9;  // priority 0xFF
  r.set(s);
  r.run(100);
  EXPECT_EQ(r.state().budget, 0);
  EXPECT_EQ(r.state().run_state, 1);
}

TEST(DspCore, StopEndsTheBlock) {
  dsp_rig r;
  r.load(0, {imm_move(1, R_X0), stop, imm_move(2, R_X0)});
  r.run(1000);
  dsp_core_registers s = r.state();
  EXPECT_EQ(s.run_state, 2);
  EXPECT_EQ(s.pc, 2u);
  EXPECT_EQ(s.regs[R_X0], 0x010000u);
  EXPECT_EQ(s.cycle_count, 11u);
}

TEST(DspCore, BlocksStopAtTheInstructionLimit) {
  dsp_rig r;
  for (uint32_t i = 0; i < 40; ++i) r.p[i] = inc(0);
  r.p[40] = stop;
  r.run(1000);
  EXPECT_EQ(r.acc(0), 40u);
  dsp_core_stats st = stats(r.core);
  EXPECT_EQ(st.compiles, 2u);
  EXPECT_EQ(st.dispatches, 2u);
  EXPECT_GT(st.code_bytes, 0u);
}

TEST(DspCore, WithoutProgramRegionsEverythingSingleSteps) {
  std::vector<uint32_t> xm(16);
  dsp_core_region x{0, 16, 0, xm.data(), 0, nullptr};
  dsp_core_config cfg{&x, 1, nullptr, 0, nullptr, 0};
  dsp_core* c = dsp_core_create(&cfg);
  dsp_core_run(c, 10);  // unmapped P reads as nop
  dsp_core_registers s{};
  dsp_core_get_state(c, &s);
  EXPECT_EQ(s.pc, 10u);
  EXPECT_EQ(stats(c).compiles, 0u);
  dsp_core_destroy(c);
}

TEST(DspCore, WritesInvalidateCompiledBlocksAndVariantsAreReused) {
  dsp_rig r;
  r.load(0, {imm_move(1, R_X0), imm_move(2, R_X1), imm_move(3, R_Y0), stop});
  r.run(100);
  EXPECT_EQ(r.reg(R_X1), 0x020000u);
  EXPECT_EQ(stats(r.core).compiles, 1u);

  auto rerun = [&] {
    dsp_core_registers s = r.state();
    s.pc = 0;
    s.run_state = 0;
    r.set(s);
    r.run(100);
  };
  dsp_core_write(r.core, 2, 1, imm_move(9, R_X1));
  rerun();
  EXPECT_EQ(r.reg(R_X1), 0x090000u);
  EXPECT_EQ(stats(r.core).compiles, 2u);
  EXPECT_EQ(stats(r.core).dirty_invalidations, 1u);

  // Writing the same value again marks nothing; restoring the old word reuses the first variant.
  dsp_core_write(r.core, 2, 1, imm_move(9, R_X1));
  dsp_core_write(r.core, 2, 1, 0xFF000000 | imm_move(9, R_X1));  // differs only above bit 23
  rerun();
  EXPECT_EQ(stats(r.core).compiles, 2u);
  EXPECT_EQ(stats(r.core).dirty_invalidations, 1u);
  dsp_core_write(r.core, 2, 1, imm_move(2, R_X1));
  rerun();
  EXPECT_EQ(r.reg(R_X1), 0x020000u);
  EXPECT_EQ(stats(r.core).compiles, 2u);
  EXPECT_EQ(stats(r.core).reuse_hits, 1u);
}

TEST(DspCore, SelfModifyingProgramRunsItsNewCode) {
  dsp_rig r;
  // r0 = 6; x0 = the word "move #$55,x1"; write it over P:6 from inside the block, then run P:6.
  uint32_t patched = imm_move(0x55, R_X1);
  r.load(0, {imm_move(6, R_R0), mem_move(0, true, R_X0, ea_abs), 0x20, movem_to_p(R_X0, 0), nop, nop,
             imm_move(0x11, R_X1), stop});
  r.x[0x20] = patched;
  r.run(1000);
  EXPECT_EQ(r.p[6], patched);
  EXPECT_EQ(r.reg(R_X1), 0x550000u);
  // Second time round the block at P:6 was compiled from the new word.
  dsp_core_write(r.core, 2, 6, imm_move(0x66, R_X1));
  dsp_core_registers s = r.state();
  s.pc = 6;
  s.run_state = 0;
  r.set(s);
  r.run(1000);
  EXPECT_EQ(r.reg(R_X1), 0x660000u);
}

TEST(DspCore, RepeatsAndSkipsWithRep) {
  for (int how : {0, 1, 2}) {  // compiled, stepped, inline code from the start
    bool stepping = how == 1;
    dsp_rig r;
    if (how == 2) r.inline_from_start();
    r.set_reg(R_LC, 0x77);
    r.load(0, {rep_imm(3), inc(0), rep_imm(0), inc(1), inc(1), stop});
    if (stepping) {
      for (int i = 0; i < 20 && r.state().run_state != 2; ++i) r.step();
    } else {
      r.run(1000);
    }
    EXPECT_EQ(r.acc(0), 3u) << stepping;
    EXPECT_EQ(r.acc(1), 1u) << stepping;  // REP #0 skipped the first inc b
    EXPECT_EQ(r.reg(R_LC), 0x77u) << stepping;
    EXPECT_EQ(r.state().rep_active, 0);
  }
}

TEST(DspCore, RepOfZeroSkipsATwoWordInstructionWhole) {
  for (int how : {0, 1, 2}) {
    dsp_rig r;
    if (how == 2) r.inline_from_start();
    // rep #0 ; move #$123456,x0 (two words) ; inc a ; stop
    r.load(0, {rep_imm(0), mem_move(0, true, R_X0, ea_imm), 0x123456, inc(0), stop});
    if (how == 1) {
      for (int i = 0; i < 20 && r.state().run_state != 2; ++i) r.step();
    } else {
      r.run(1000);
    }
    EXPECT_EQ(r.reg(R_X0), 0u) << how;
    EXPECT_EQ(r.acc(0), 1u) << how;
    EXPECT_EQ(r.state().cycle_count, 5u + 1 + 10) << how;
  }
}

TEST(DspCore, DoLoopsNestAndTerminate) {
  for (int how : {0, 1, 2}) {  // compiled, stepped, inline code from the start
    bool stepping = how == 1;
    dsp_rig r;
    if (how == 2) r.inline_from_start();
    // do #3 { do #4 { inc a } ; inc b }  then stop
    r.load(0, {do_imm(3), 5, do_imm(4), 4, inc(0), inc(1), stop});
    if (stepping) {
      for (int i = 0; i < 200 && r.state().run_state != 2; ++i) r.step();
    } else {
      r.run(10000);
    }
    dsp_core_registers s = r.state();
    EXPECT_EQ(r.acc(0), 12u) << stepping;
    EXPECT_EQ(r.acc(1), 3u) << stepping;
    EXPECT_EQ(s.regs[R_SP], 0u);
    EXPECT_EQ(s.regs[R_SR] & 0x8000, 0u);
    EXPECT_EQ(s.pc, 7u);  // after the STOP
  }
}

TEST(DspCore, DoZeroCountAndForeverWithBreak) {
  dsp_rig r;
  r.set_reg(R_LA, 0x123);
  r.set_reg(R_LC, 0x45);
  // do #0 skips its body; do forever { inc a ; cmp #5,a ; breq } ; stop
  r.load(0, {do_imm(0), 2, inc(1), stop, do_forever(), 8, add_imm(1, 0), 0x014085 | (5 << 8), brkcc(10), nop, stop});
  r.p[3] = nop;
  r.run(10000);
  dsp_core_registers s = r.state();
  EXPECT_EQ(r.acc(1), 0u);
  EXPECT_EQ(r.acc(0), 0x5000000u);
  EXPECT_EQ(s.regs[R_LA], 0x123u);
  EXPECT_EQ(s.regs[R_LC], 0x45u);
  EXPECT_EQ(s.regs[R_SP], 0u);
  EXPECT_EQ(s.pc, 11u);  // after the STOP
}

TEST(DspCore, TrapEntersItsVector) {
  dsp_rig r;
  r.load(0, {trap, nop, nop});
  r.load(8, {imm_move(0x33, R_Y1), nop});  // vector of source 4
  r.run(60);
  dsp_core_registers s = r.state();
  EXPECT_EQ(s.regs[R_Y1], 0x330000u);
  EXPECT_EQ(s.irq_pending[0] & 0x10, 0u);
}

TEST(DspCore, RefusedInstructionsStopAtCompileTime) {
  dsp_rig r;
  r.load(0, {bcc_short(0, 2), reset, nop});  // a branch that would skip the RESET at run time
  EXPECT_DEATH(r.run(100), "Unqualified Xbox DSP RESET");
  dsp_rig w;
  w.load(0, {0x000086});
  EXPECT_DEATH(w.step(), "Unqualified Xbox DSP WAIT/peripheral scheduling");
}

TEST(DspCore, UnsupportedModeStops) {
  dsp_rig r;
  r.load(0, {movec_imm(0x20, R_SR), nop});
  // SR bit 13 (SC) cannot be reached by movec #xx (8 bits); set it through ORI MR instead.
  r.load(0, {0x0000F8 | (0x20 << 8), nop});
  EXPECT_DEATH(r.run(100), "Unqualified Xbox DSP mode: SR=c02300, OMR=000300");
}

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(DspCore, ProfileReportIsPrivateAndRefusesLinks) {
  dsp_rig r;
  r.load(0, {inc(0), stop});
  r.run(100);
  const plov_support::temp_folder dir("dsp_profile");
  std::string path = dir / "report.txt";
  dsp_core_write_profile(r.core, path.c_str());
  std::string text = slurp(path);
  EXPECT_EQ(text.rfind("block ", 0), 0u);
  EXPECT_NE(text.find("total_cycles: 0\n"), std::string::npos);
  EXPECT_NE(text.find("FULL P-SPACE DUMP (4096 words)"), std::string::npos);
  struct stat sb;
  ASSERT_EQ(stat(path.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  // After the profiler is on, dispatches are counted per block.
  dsp_core_registers s = r.state();
  s.pc = 0;
  s.run_state = 0;
  r.set(s);
  r.run(100);
  dsp_core_write_profile(r.core, path.c_str());
  EXPECT_NE(slurp(path).find("\n0000+2.00  w"), std::string::npos);
  // A path that is not UTF-8 sends the report to the temporary directory.
  setenv("TMPDIR", dir.c_str(), 1);
  dsp_core_write_profile(r.core, "\xff\xfe.txt");
  unsetenv("TMPDIR");
  std::string fallback = dir / "dsp_profile.txt";
  EXPECT_NE(slurp(fallback).find("total_cycles:"), std::string::npos);
  unlink(fallback.c_str());
  // A symbolic link in place of the report is not followed.
  std::string target = dir / "victim";
  std::string link = dir / "link.txt";
  {
    std::ofstream(target) << "keep";
  }
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  dsp_core_write_profile(r.core, link.c_str());
  EXPECT_EQ(slurp(target), "keep");
}

TEST(DspCore, PerfMapNamesCompiledCode) {
  dsp_rig r;
  std::string path = "/tmp/perf-" + std::to_string(getpid()) + ".map";
  unlink(path.c_str());
  dsp_core_open_perf_map(r.core);
  r.load(0x12, {inc(0), inc(0), inc(0), inc(0), inc(0), inc(0), inc(0), inc(0), stop});
  dsp_core_registers s = r.state();
  s.pc = 0x12;
  r.set(s);
  r.run(100);
  std::string text = slurp(path);
  EXPECT_NE(text.find(" dsp_block_0012_001b\n"), std::string::npos) << text;
  struct stat sb;
  ASSERT_EQ(stat(path.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  unlink(path.c_str());
}

}  // namespace

namespace {

struct stopper {
  dsp_core* core = nullptr;
  static uint32_t rd(void*, uint32_t) { return 0; }
  static void wr(void* c, uint32_t, uint32_t) { dsp_core_set_u8(static_cast<stopper*>(c)->core, 1); }
};

// A peripheral write that asks the host to stop leaves the block at once.
TEST(DspCore, StopRequestFromAPeripheralLeavesTheBlock) {
  std::vector<uint32_t> xm(0x100), pm(0x100);
  stopper st;
  dsp_core_region xr[2] = {{0, 0x100, 0, xm.data(), 0, nullptr},
                           {0xFFFFC0, 0x1000000, 1, &st, reinterpret_cast<uintptr_t>(&stopper::rd), &stopper::wr}};
  dsp_core_region pr{0, 0x100, 0, pm.data(), 0, nullptr};
  dsp_core_config cfg{xr, 2, nullptr, 0, &pr, 1};
  dsp_core* c = dsp_core_create(&cfg);
  st.core = c;
  // inc a ; movep x:(r0)-n0,x:$ffffc5 (the peripheral written) ; inc a ; inc a ; stop
  uint32_t movep = 0x084080 | 0x8000 | 5;
  std::vector<uint32_t> prog = {inc(0), movep, inc(0), inc(0), stop};
  for (size_t i = 0; i < prog.size(); ++i) pm[i] = prog[i];
  dsp_core_run(c, 1000);
  dsp_core_registers s{};
  dsp_core_get_state(c, &s);
  EXPECT_EQ(s.pc, 2u);
  EXPECT_EQ(s.regs[R_A0], 1u);
  EXPECT_EQ(s.stop_request, 1);
  dsp_core_destroy(c);
}

}  // namespace

namespace {

// A block that keeps running is compiled a second time, with inline code,
// and computes the same as before.
TEST(DspCore, HotBlocksAreCompiledAgainWithInlineCode) {
  dsp_rig r;
  // loop: x:(r0)+,x0 with add x0,a ; jmp loop  (r0 walks a modulo-16 buffer)
  for (uint32_t i = 0; i < 16; ++i) r.x[i] = i + 1;
  r.set_reg(R_M0, 15);
  r.load(0, {mem_move(0, true, R_X0, ea_post_inc(0), 0x40), jmp(0)});
  r.run(4 * 100);  // one hundred passes
  dsp_core_stats st{};
  dsp_core_get_stats(r.core, &st);
  EXPECT_EQ(st.compiles, 2u);
  // passes 1..100 add the previous x0: x0 lags the load by one pass
  uint64_t want = 0;
  uint32_t x0 = 0;
  for (int pass = 0; pass < 100; ++pass) {
    want += uint64_t(x0) << 24;
    x0 = (pass % 16) + 1;
  }
  EXPECT_EQ(r.acc(0), want & 0xFFFFFFFFFFFFFFull);
  EXPECT_EQ(r.reg(R_R0), 100u % 16);
}

// Inline code takes the modifier it was compiled with as a constant; a
// modifier changed between runs must send the block down its other path.
TEST(DspCore, InlineCodeFollowsAModifierChangedBetweenRuns) {
  dsp_rig r;
  for (uint32_t i = 0; i < 16; ++i) r.x[i] = i + 1;
  r.set_reg(R_M0, 15);
  r.load(0, {mem_move(0, true, R_X0, ea_post_inc(0), 0x40), jmp(0)});
  r.run(4 * 100);
  uint64_t want = r.acc(0);
  uint32_t x0 = r.reg(R_X0), r0 = r.reg(R_R0);
  ASSERT_EQ(r0, 100u % 16);
  for (uint32_t m : {5u, 0xFFFFFFu, 15u}) {  // a modulo of 6, linear, and back
    r.set_reg(R_M0, m);
    r.run(4 * 40);
    for (int pass = 0; pass < 40; ++pass) {
      want += uint64_t(x0) << 24;
      x0 = r0 < 16 ? r0 + 1 : 0;
      if (m == 0xFFFFFF)
        r0 = (r0 + 1) & 0xFFFFFF;
      else
        r0 = (r0 & ~15u) + m == r0 ? r0 & ~15u : r0 + 1;  // base 0 for both modulos here
    }
    EXPECT_EQ(r.reg(R_R0), r0) << m;
    EXPECT_EQ(r.acc(0), want & 0xFFFFFFFFFFFFFFull) << m;
  }
}

}  // namespace
