// DSP cycles per second of compiled code on a multiply-accumulate filter loop
// and on a control-heavy program, against the reference interpreter, and the
// time to compile a 32-instruction block. Targets: 400 million DSP cycles per
// second on one host core; under 100 us per block compile, worst case.
//
// Compile time. The block is 30 multiply-accumulates with two parallel moves
// each: 73 generator operations without inline code, 1,207 with. Host: a
// 15-core virtual machine; means and maxima over 7,000-45,000 compiles, in
// turns with the former build at a load average of 9-15:
//                                          before    after
//   through the run loop (wall clock)      12.8 us    8.3 us
//   first compile after a flush (CPU)      13.4 us    9.1-9.5 us
//   inline compile (wall clock)            73.5 us   43.2-43.8 us (50-51 us as
//                                                    kept, see below)
//   inline compile, worst (CPU)                 -    57-74 us (99.9% under 56-60 us)
// Where the inline compile's time went (time-stamp counter ticks per
// operation, about 150 in all): recording 34, finding blocks 13, live ranges
// 30, register assignment 9, emission 53 (asmjit's general encoder 31 of
// them). What was cut:
// - asmjit's general encoder took about 30 ticks per instruction, a fifth of
//   the compile: the moves, ALU operations, shifts, multiplies, conditional
//   moves and constants between registers (all but the memory forms, labels,
//   jumps and calls) are now encoded here (x86_direct.h, checked byte for
//   byte against asmjit for every register) and handed to the assembler as
//   bytes through its public embed(); writing them straight into its buffer
//   through the assembler's internal fields was 6-7 us faster per inline
//   compile (44 against 50-51 us at a load of 13-16), not worth depending on
//   how asmjit keeps its buffer. The functions
//   of the DSP test suites came out byte for byte as before, apart from the
//   addresses they embed. The emitter writes the register forms from its
//   variables' registers, without building operands, and the operands it
//   still builds come from tables: one built where it was used was written
//   in two halves and then copied whole, a store-forwarding stall on each.
// - The inline emitter's sync, before every routine call, tested 64 register
//   flags one by one (half of the plain compile's front end): bit masks,
//   walking only the written registers.
// - Liveness: a function without loops (every edge forward) gets each block's
//   live-in set from the live-range walk itself, in reverse block order; the
//   pass for the blocks' local sets and the data flow run only with loops.
// - Spill weights and the constants a spill can rematerialise are found only
//   when some variable must go to the stack (this block spills nothing).
// - A record is written in place (the recording vector's size is its
//   capacity), without a growth check and call per record.
//
// The worst compile. First, with a fresh code module after every flush, each
// compile wrote a fresh code page and took one minor fault (maximum 121-937
// us): the module keeps its populated code chunks across flushes since. The
// inline compile still took 0.23 faults per compile: the instruction records
// lived in a deque, a flush gave its blocks back to the allocator, the
// allocator gave the heap's top back to the system, and the next compiles
// faulted on the records' pages. The records now live in chunks a flush keeps
// (record_store): no fault once the first module cycle has taken its memory.
// What remains is the host's: every compile bench also runs, after each
// compile, a chain of dependent multiplies calibrated to the median warm-up
// compile ("noise"); it touches no memory and takes no fault, yet at the same
// loads its maximum reached 54-160 us in runs of 9-37 us, and on an idle host
// a 2 us chain reached 115 us once in 200,000 runs (a virtual machine: the
// hypervisor's preemptions count as the thread's CPU time). At a load average
// of 14-15 the compiles' worst CPU times (23-48 us after a flush, 57-74 us
// inline) stayed under 100 us while the noise chains' reached 131-160 us; the
// run loop's wall-clock maximum (up to 195 us once in five runs) also counts
// preemption. At 23-25 the inline compile's mean was 47-50 us and 0.1-0.35%
// of them took over 100 us of CPU time (worst 113-129 us) while the noise
// chains reached 89-217 us; compiles after a flush stayed at 34-38 us.
#include <sys/resource.h>
#include <time.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "compiler.h"
#include "dsp_core_internal.h"
#include "dsp_asm.h"
#include "dsp_isa.h"
#include "dsp_rig.h"
#include "reference.h"

using namespace dsp_asm;

namespace {

// FIR step: r0 walks X samples, r4 walks Y coefficients (both modulo 64),
// 31 taps of "mac x0,y0,a x:(r0)+,x0 y:(r4)+,y0", then jump back.
std::vector<uint32_t> mac_filter() {
  std::vector<uint32_t> p;
  p.push_back(alu_only(0x13));  // clr a
  uint32_t xy =
      0x800000 | (1u << 22) | (3u << 20) | (0u << 18) | (0u << 16) | (1u << 15) | (0u << 13) | (3u << 11) | (0u << 8);
  for (int i = 0; i < 30; ++i) p.push_back(xy | 0xD2);  // mac x0,y0,a with both loads
  p.push_back(jmp(0));
  return p;
}

// The filter as effects code writes it: a hardware loop over the taps.
// What held it near 300 M was register pressure: the accumulator went to the
// stack, so every pass waited on a store of its sum; the generator now
// spills the least-used variable, loops counted, and loads constants written
// once (the X and Y array bases) as immediates instead of spilling them.
// What held it at 380-397 M next was two values carried from pass to pass
// through the stack: the count (a decrement in memory) and the sticky
// overflow (an OR into memory), each a store-to-load chain of about six
// host cycles, longer than the rest of the pass. A pass of inline code takes
// the same cycles every time, so the loop now runs a pass count fixed on
// entry (the count, or the passes until the cycle limit) and brings the
// cycles and LC up to date after it: the pass lost its cycle add and its
// compare against the limit, and the cycles' variable, no longer used in the
// loop, leaves its register to the count and the overflow. A pass is 39 host
// instructions (from 44) with nothing on the stack: 407-420 M on a host with
// a load average of 20-30 on 15 cores.
std::vector<uint32_t> mac_filter_loop() {
  uint32_t xy = 0x800000 | (1u << 22) | (3u << 20) | (1u << 15) | (3u << 11);
  return {alu_only(0x13), do_imm(32), 3, xy | 0xD2, alu_only(0x11), jmp(0)};
}

// Control-heavy: counted loop of compares and short forward branches.
std::vector<uint32_t> control_program() {
  return {add_imm(1, 0), 0x014085 | (0x10 << 8),     bcc_short(2, 2), alu_only(0x13), bcc_short(0, 2),
          inc(1),        0x014085 | (0x20 << 8) | 8, jmp(0)};
}

bool g_linear = false;

void setup(dsp_rig& r, const std::vector<uint32_t>& prog) {
  for (size_t i = 0; i < prog.size(); ++i) r.p[i] = prog[i];
  for (uint32_t i = 0; i < 64; ++i) {
    r.x[i] = (i * 0x12345) & 0xFFFFFF;
    r.y[i] = (i * 0x0F0F0F) & 0xFFFFFF;
  }
  r.set_reg(dsp::R_M0, g_linear ? 0xFFFFFF : 63);
  r.set_reg(dsp::R_M0 + 4, g_linear ? 0xFFFFFF : 63);
  r.set_reg(dsp::R_R0 + 4, 0);
}

void run_compiled(benchmark::State& state, const std::vector<uint32_t>& prog) {
  dsp_rig r(0x1000);
  setup(r, prog);
  r.run(100000);  // compile once
  uint64_t before = r.state().cycle_count;
  uint64_t total = 0;
  for (auto _ : state) {
    r.run(1000000);
    uint64_t now = r.state().cycle_count;
    total += static_cast<uint32_t>(now - before);
    before = now;
  }
  state.counters["dsp_cycles_per_s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}

void run_reference(benchmark::State& state, const std::vector<uint32_t>& prog) {
  ref_dsp ref(0x1000);
  for (size_t i = 0; i < prog.size(); ++i) ref.p[i] = prog[i];
  for (int i = 0; i < 8; ++i) ref.regs[32 + i] = 0xFFFFFF;
  ref.regs[32] = ref.regs[36] = 63;
  for (uint32_t i = 0; i < 64; ++i) {
    ref.x[i] = (i * 0x12345) & 0xFFFFFF;
    ref.y[i] = (i * 0x0F0F0F) & 0xFFFFFF;
  }
  uint64_t total = 0;
  for (auto _ : state) {
    uint32_t start = ref.cycles;
    while (ref.cycles - start < 1000000) {
      uint32_t w = ref.p[ref.pc];
      if ((w & 0xFFF000) == 0x0C0000) {  // the reference has no JMP: emulate the back edge
        ref.pc = w & 0xFFF;
        ref.cycles += 3;
        continue;
      }
      if (!ref.step()) state.SkipWithError("reference stopped");
    }
    total += ref.cycles - start;
  }
  state.counters["dsp_cycles_per_s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}

void BM_MacFilterCompiled(benchmark::State& s) {
  g_linear = false;
  run_compiled(s, mac_filter());
}
// The same filter over linear buffers (the jump back resets nothing, so the
// pointers walk through memory and wrap at the end of the 24-bit space).
void BM_MacFilterLinearCompiled(benchmark::State& s) {
  g_linear = true;
  run_compiled(s, mac_filter());
  g_linear = false;
}
void BM_MacFilterReference(benchmark::State& s) { run_reference(s, mac_filter()); }
void BM_MacLoopCompiled(benchmark::State& s) { run_compiled(s, mac_filter_loop()); }
void BM_ControlCompiled(benchmark::State& s) { run_compiled(s, control_program()); }
void BM_ControlReference(benchmark::State& s) { run_reference(s, control_program()); }

void BM_Compile32InstructionBlock(benchmark::State& state) {
  dsp_rig r(0x1000);
  std::vector<uint32_t> prog = mac_filter();
  for (size_t i = 0; i < prog.size(); ++i) r.p[i] = prog[i];
  dsp_core_run(r.core, 10);
  dsp_core_stats st{};
  for (auto _ : state) {
    dsp_core_flush_code(r.core);
    dsp_core_registers s = r.state();
    s.pc = 0;
    s.budget = 0;
    r.set(s);
    dsp_core_run(r.core, 1);
  }
  dsp_core_get_stats(r.core, &st);
  state.counters["compile_us"] = static_cast<double>(st.compile_ns) / 1000.0 / static_cast<double>(st.compiles);
  state.counters["compile_us_max"] = static_cast<double>(st.compile_ns_max) / 1000.0;
}

uint64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

uint64_t wall_ns() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Per-compile times: the mean, the worst, the 99.9th percentile and the
// number over 100 us.
struct durations {
  std::vector<uint64_t> ns;
  durations() { ns.reserve(1 << 16); }
  void add(uint64_t t) { ns.push_back(t); }
  void report(benchmark::State& state, const std::string& name) {
    if (ns.empty()) return;
    std::sort(ns.begin(), ns.end());
    uint64_t total = 0, over = 0;
    for (uint64_t t : ns) {
      total += t;
      over += t > 100000;
    }
    const double n = static_cast<double>(ns.size());
    state.counters[name + "_us"] = static_cast<double>(total) / 1000.0 / n;
    state.counters[name + "_us_p999"] = static_cast<double>(ns[ns.size() * 999 / 1000]) / 1000.0;
    state.counters[name + "_us_max"] = static_cast<double>(ns.back()) / 1000.0;
    state.counters[name + "_over_100us"] = static_cast<double>(over);
  }
};

uint64_t median(std::vector<uint64_t> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// A fixed chain of dependent multiplies, calibrated to last as long as a
// compile and timed the same way after each one: it touches no memory,
// allocates nothing and takes no fault, so its worst case is what the host
// (interrupts, and on a virtual machine the hypervisor) takes from any
// stretch of work that long. A compile's worst case above that would be the
// compiler's own.
struct host_noise {
  uint64_t iterations = 1;
  static uint64_t chain(uint64_t n) {
    uint64_t x = n;
    for (uint64_t i = 0; i < n; ++i) {
      x = x * 6364136223846793005u + 1442695040888963407u;
      benchmark::DoNotOptimize(x);
    }
    return x;
  }
  void calibrate(uint64_t target_ns) {  // the median compile's length
    std::vector<uint64_t> t;
    for (int i = 0; i < 101; ++i) {
      uint64_t t0 = thread_cpu_ns();
      chain(4096);
      t.push_back(thread_cpu_ns() - t0);
    }
    iterations = std::max<uint64_t>(1, 4096 * target_ns / std::max<uint64_t>(median(t), 1));
  }
  uint64_t timed() {
    uint64_t t0 = thread_cpu_ns();
    chain(iterations);
    return thread_cpu_ns() - t0;
  }
};

// A block's first compile right after a flush, timed on the thread's CPU
// clock (time on other threads while preempted is not counted), with the
// minor page faults taken during the compiles and the host's noise floor.
void BM_CompileAfterFlushCpuTime(benchmark::State& state) {
  dsp_rig r(0x1000);
  std::vector<uint32_t> prog = mac_filter();
  for (size_t i = 0; i < prog.size(); ++i) r.p[i] = prog[i];
  dsp::core* c = dsp_core_internal(r.core);
  durations cpu, noise;
  host_noise spin;
  {
    std::vector<uint64_t> warm;
    for (int i = 0; i < 101; ++i) {
      dsp_core_flush_code(r.core);
      uint64_t t0 = thread_cpu_ns();
      dsp::compile_block(*c, 0, 32, 0xFFFFFFFF);
      warm.push_back(thread_cpu_ns() - t0);
    }
    spin.calibrate(median(warm));
  }
  long faults = 0;
  for (auto _ : state) {
    dsp_core_flush_code(r.core);
    rusage u0{}, u1{};
    getrusage(RUSAGE_THREAD, &u0);
    uint64_t t0 = thread_cpu_ns();
    dsp::block_result b = dsp::compile_block(*c, 0, 32, 0xFFFFFFFF);
    uint64_t dt = thread_cpu_ns() - t0;
    getrusage(RUSAGE_THREAD, &u1);
    benchmark::DoNotOptimize(b.code);
    faults += u1.ru_minflt - u0.ru_minflt;
    cpu.add(dt);
    noise.add(spin.timed());
  }
  cpu.report(state, "cpu");
  noise.report(state, "noise");
  state.counters["faults_per_compile"] =
      static_cast<double>(faults) / static_cast<double>(cpu.ns.empty() ? 1 : cpu.ns.size());
}

// The second compile of a hot block, with inline code, timed on the wall
// clock and on the thread's CPU clock, with the host's noise floor.
void BM_CompileInline32InstructionBlock(benchmark::State& state) {
  dsp_rig r(0x1000);
  std::vector<uint32_t> prog = mac_filter();
  for (size_t i = 0; i < prog.size(); ++i) r.p[i] = prog[i];
  dsp::core* c = dsp_core_internal(r.core);
  durations wall, cpu, noise;
  host_noise spin;
  {
    // One whole cycle of the code module first: the records' and the code's
    // memory is taken once, and the measured compiles reuse it.
    std::vector<uint64_t> warm;
    dsp_core_flush_code(r.core);
    for (int i = 0; i < 256; ++i) {
      dsp::block_result first = dsp::compile_block(*c, 0, 32, 0xFFFFFFFF);
      uint64_t t0 = thread_cpu_ns();
      dsp::compile_block(*c, 0, 32, 0xFFFFFFFF, true, first.end, first.code);
      warm.push_back(thread_cpu_ns() - t0);
    }
    spin.calibrate(median(warm));
  }
  long faults = 0;
  uint64_t n = 0;
  for (auto _ : state) {
    if (n++ % 256 == 0) dsp_core_flush_code(r.core);  // bound the code module
    dsp::block_result first = dsp::compile_block(*c, 0, 32, 0xFFFFFFFF);
    rusage u0{}, u1{};
    getrusage(RUSAGE_THREAD, &u0);
    uint64_t w0 = wall_ns(), t0 = thread_cpu_ns();
    dsp::block_result b = dsp::compile_block(*c, 0, 32, 0xFFFFFFFF, true, first.end, first.code);
    uint64_t dt = thread_cpu_ns() - t0, dw = wall_ns() - w0;
    getrusage(RUSAGE_THREAD, &u1);
    benchmark::DoNotOptimize(b.code);
    faults += u1.ru_minflt - u0.ru_minflt;
    wall.add(dw);
    cpu.add(dt);
    noise.add(spin.timed());
  }
  wall.report(state, "compile");
  cpu.report(state, "cpu");
  noise.report(state, "noise");
  state.counters["faults_per_compile"] =
      static_cast<double>(faults) / static_cast<double>(cpu.ns.empty() ? 1 : cpu.ns.size());
}

}  // namespace

BENCHMARK(BM_CompileInline32InstructionBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MacFilterCompiled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MacFilterLinearCompiled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MacFilterReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MacLoopCompiled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ControlCompiled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ControlReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compile32InstructionBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompileAfterFlushCpuTime)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
