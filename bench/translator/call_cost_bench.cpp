// The cost of one guest call in generated code, piece by piece. Callees and callers
// here are written in the generated form (the register entry, PLOV_REG_CALL, the
// entry trace macros of generated_abi.h), so each variant adds one piece to the one
// before it:
//   direct/bare        the call and return alone: the guest return address stored,
//                      the seven registers and the suspend word through host registers
//   direct/test        + the entry test of the suspend word (the trace's common-path test)
//   direct/trace       + the ring note and the entry count (the whole common path)
//   direct/trace_shared  the same with the count loaded once for both the ring slot
//                      and the increment (the earlier form of the note)
//   direct/publish     direct/trace from a frame-publishing caller: both EBP slots
//                      stored before every call
//   indirect/lookup    a call through the register-entry table: the lookup of the
//                      target and a host call through the pointer it selects
//   indirect/note      + the note in the indirect ring and the indirect count
//   method/note        + the two guest loads of a method-table call (object to table,
//                      table to method) ahead of the lookup
// Then the demo's call-heavy kernels per call (recursion: 1219 calls a round; method
// table dispatch: 48 indirect calls a round), translated and native on the same CPU.
//
// What the figures said when the cuts were made (EPYC at 2.45 GHz, one CPU, best of
// nine on a machine shared with other builds; ns a call):
// - direct/bare 1.97, direct/test 1.94: a loop of calls to an empty callee is bound by
//   the call and return themselves; the entry test (one load of the suspend word and a
//   branch not taken) is within the noise of that.
// - direct/trace 1.56 against direct/trace_shared 1.87: with the count loaded once for
//   both the ring slot and the increment, the increment waits on the load and the store
//   of the count closes a chain from call to call; raising the count in place (one
//   incq) and loading it again for the slot is cheaper, and generated code now does
//   that (plov_entry_note). In the dispatch kernel the same change took 9.95 ms to
//   8.7-8.9 ms in one build but 9.75 ms in the next, whose functions sit at other
//   addresses; the ring, the count and their order are unchanged.
// - indirect/lookup 2.39, indirect/note 3.05: the table lookup (three words of the
//   table, a range test, the row) and the selected host call cost ~0.4 ns over a
//   direct call; the note in the indirect ring ~0.65 ns more. The note's three fields
//   (ring slot, ring index, count) are separate words of the context that other code
//   may set on its own, so none is derived from another and the note stays as it is.
// - method/note 2.81: the two guest loads of a method-table call add nothing measurable
//   ahead of the lookup.
// - The 32-bit wrap of guest addresses is one 32-bit LEA per access with a
//   displacement (the sum wraps before the base is added); the contract defines that
//   wrap, so it stays.
// - The kernels: recursion 1.95 against 1.14 native (0.59x), dispatch 5.67 against
//   2.38 (0.42x). The dispatch figure moves by about 10% with the placement of the
//   generated functions alone (the same code at other addresses), so compare variants
//   of one build.
//
// The second round of measurements (same machine and method, best of six to ten runs
// per variant; each variant of the generated code also at three placements, with 0, 16
// and 32 bytes of padding ahead of the functions of the unit that holds the kernels,
// and with translator_bench's kernels beside it to see what a change costs elsewhere):
// - The figures of the form kept: recursion 1.74-1.81 against 1.09 native (0.60-0.63x),
//   dispatch 4.47-4.52 against 2.23 (0.49-0.50x); translator_bench: recurse 4.22-4.36 ms,
//   dispatch 8.55-8.64 ms, search 21.2-22.2 ms, sort 12.1-12.4 ms.
// - Sizing the pieces (forms the contract does not allow, measured only to weigh them):
//   without the entry note (ring slot and count) recursion 4% and dispatch 5% faster,
//   and without the indirect note dispatch 17% faster (3.62 against 4.37), both on the
//   variant below with the count and the base in registers; without the register-entry
//   lookup's range test and null test dispatch 8% faster (4.11-4.14). Dropping the
//   whole entry trace made recursion slower (2.07: the placement moved).
// - The entry count in the register convention (passed in and handed back like the
//   suspend word, so an entry stores the ring slot and the new count and loads
//   neither; the context still holds the count after every entry, and every path that
//   leaves through the context reloads it): recursion 1.67-1.90, dispatch 4.63-4.74,
//   the other kernels unchanged. The count's load and store are not what the kernels
//   wait on; dropped.
// - The count and the guest memory base both in the register convention: dispatch
//   4.23-4.27 (5% faster), recursion 1.69-1.80 (3%), but the string search 23.9-25.6 ms
//   (14% slower). The base came in as the ninth argument, in R13, and stayed there, and
//   R13 as the base of an address needs a displacement byte in every guest access of
//   the search loop; the same with the loop functions reading the base from the global
//   (clang kept it in R13 all the same) left search as slow. With the two arguments
//   swapped (the base in R14) search was back at 20.8-21.8 ms, but dispatch ran at
//   5.4-7.5 (7.3-7.4 with 0 to 512 bytes between the kernel and its callees); the base
//   alone in R13 ran it at 11.2-11.9 at every placement. The kernel's code in those
//   variants differs from the fast ones only in the registers that carry the two values,
//   and this machine gives no hardware counters to say where the time goes; the form
//   kept runs dispatch at 4.46-4.88 with 0 to 1024 bytes between the kernel and its
//   callees. With a spare ninth argument, so that the count and the base come in R14
//   and R15: dispatch 4.51-4.96, recursion 1.68-1.79, search 20.9-21.9 ms, the rest as
//   the form kept: no gain. All dropped.
// - A leaf body without a host frame (the full trace as a tail call that re-enters the
//   body with the entry marked as traced, so that the alignment push and pop leave the
//   common path): dispatch 4.20-4.40 against 4.24-4.38 without it; within the noise,
//   dropped.
// - A fallback entry in the empty rows of the register-entry index in place of the
//   null test: 4.59-4.61, no gain; dropped.
// - direct/publish 1.56 against direct/trace 1.56: the two stores of frame publishing
//   before a call are within the noise; neither kernel's functions publish a frame.
// - Not taken: calls without the entry trace (every entry is traced, inlined or not);
//   a last-target cache per call site (generated functions keep no host-side state,
//   and each call site of the dispatch kernel cycles through three targets, never the
//   same twice in a row, so it would not hit); a cheaper suspend test (it is one load
//   and a branch not taken, on a word other threads set); inlining of small callees
//   (the host compiler may already inline a direct callee of the same unit, with its
//   trace; the recursion's callee is the function itself, which is never inlined into
//   itself, and the dispatch callees are reached through the table).
// - Why 0.8x is out of reach within the contract: per call the recursion does the
//   guest's own memory traffic (three pushes, two arguments, the return address, three
//   pops) as volatile accesses through the base, plus a host call and return, the note
//   and the suspend test; everything the trace does is worth < 5% of it. The dispatch
//   kernel runs ~68 host instructions a call against ~22 native (the indirect note 7,
//   the lookup and its select 12, each guest memory access an address computation and
//   the access); of what the contract lets go, no variant above gained more than the
//   placement noise without costing another kernel as much.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_cpu.h"
#include "bench/translator/bench_image.h"
#include "runtime/core/guest_context.h"
#include "runtime/generated/function_table.h"
#include "runtime/generated/generated_abi.h"
#include "translate.h"
#include "xbe.h"

namespace {

constexpr uint32_t stack_top = 0x7000FF00u;
constexpr uint32_t leaf_address = 0x00001000u;  // the address the bench's callees note
uint32_t recurse_address = 0, dispatch_address = 0;

bool load_demo() {
  const plov::bench::loaded_image loaded = plov::bench::load_translated_image(PLOV_BINARY_DIR "/titles/demo/demo.xbe");
  if (!loaded.image) return false;
  const uint32_t exports = loaded.rdata;
  // The call-heavy kernels (recursion, method-table dispatch) from word 14 of the exports.
  recurse_address = pilot_guest_read_u32(exports + 56);
  dispatch_address = pilot_guest_read_u32(exports + 60);
  return title_reg_entry_lookup(recurse_address) != nullptr;
}

uint32_t run_kernel(uint32_t address, uint32_t rounds) {
  pilot_guest_context& c = pilot_guest_ctx;
  c.esp = stack_top;
  pilot_guest_write_u32(c.esp, 0);
  pilot_guest_write_u32(c.esp + 4, rounds);
  title_function_lookup(address)();
  return c.eax;
}

// Callees: a guest RET (the return address popped) and the registers handed back.
PLOV_REG_ENTRY __attribute__((noinline)) plov_regs leaf_bare(PLOV_REG_PARAMS) {
  esp += 4;
  return PLOV_REG_RESULT();
}
PLOV_REG_ENTRY __attribute__((noinline)) plov_regs leaf_test(PLOV_REG_PARAMS) {
  if (__builtin_expect(__atomic_load_n(sw, __ATOMIC_RELAXED) != 0, 0))
    PLOV_REG_APPLY((plov_reg_trace_full<"leaf_test", leaf_address>(PLOV_REG_ARGS)));
  esp += 4;
  return PLOV_REG_RESULT();
}
PLOV_REG_ENTRY __attribute__((noinline)) plov_regs leaf_trace(PLOV_REG_PARAMS) {
  PLOV_REG_TRACE("leaf_trace", leaf_address);
  esp += 4;
  return PLOV_REG_RESULT();
}
PLOV_REG_ENTRY __attribute__((noinline)) plov_regs leaf_trace_shared(PLOV_REG_PARAMS) {
  if (__builtin_expect(__atomic_load_n(sw, __ATOMIC_RELAXED) != 0, 0)) {
    PLOV_REG_APPLY((plov_reg_trace_full<"leaf_trace_shared", leaf_address>(PLOV_REG_ARGS)));
  } else {
    pilot_guest_context& c = pilot_guest_ctx;
    const uint64_t n = c.entry_count;
    c.entry_ring[uint32_t(n) % PILOT_ENTRY_RING] = leaf_address;
    c.entry_count = n + 1;
  }
  esp += 4;
  return PLOV_REG_RESULT();
}

// Callers, in the form of a translated loop of calls (safepoint at the loop header).
enum class Via { direct, publish, lookup, note, method };
constexpr uint32_t object_address = stack_top + 0x40, methods_address = stack_top + 0x48;

template <Via via, plov_reg_fn callee>
uint32_t calls(uint32_t n, uint32_t target) {
  unsigned char* const gm = pilot_guest_memory_base;
  uint32_t eax = 0, ecx = 0, edx = 0, ebx = 0, esp = stack_top, esi = 0, edi = 0, ebp = stack_top - 8;
  const uint32_t* sw = plov_suspend_word();
  for (uint32_t i = 0; i < n; ++i) {
    PLOV_REG_SAFEPOINT();
    uint32_t t = target;
    if constexpr (via == Via::method) t = plov_ld32(gm, plov_ld32(gm, object_address) + 4);
    esp -= 4;
    plov_st32(gm, esp, 0x00001234u);
    if constexpr (via == Via::direct || via == Via::publish) {
      // A frame-publishing caller stores its frame pointer to both EBP slots before
      // every call.
      if constexpr (via == Via::publish) PLOV_PUBLISH_FRAME();
      PLOV_REG_CALL(callee);
    } else {
      // The table's answer selects the host function called, as at a generated call
      // site; the bench's callee stands in for the target's register entry.
      const bool found = title_reg_entry_lookup(t) != nullptr;
      if constexpr (via != Via::lookup) plov_indirect_note(t);
      const plov_reg_fn f = found ? callee : plov_reg_indirect_table;
      PLOV_REG_CALL(f);
    }
    eax += i;
  }
  return eax + esp;
}

template <Via via, plov_reg_fn callee>
void BM_Call(benchmark::State& state) {
  constexpr uint32_t n = 100000;
  for (auto _ : state) benchmark::DoNotOptimize(calls<via, callee>(n, recurse_address));
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
  state.counters["ns_per_call"] =
      benchmark::Counter(double(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Call<Via::direct, leaf_bare>)->Name("direct/bare");
BENCHMARK(BM_Call<Via::direct, leaf_test>)->Name("direct/test");
BENCHMARK(BM_Call<Via::direct, leaf_trace>)->Name("direct/trace");
BENCHMARK(BM_Call<Via::direct, leaf_trace_shared>)->Name("direct/trace_shared");
BENCHMARK(BM_Call<Via::publish, leaf_trace>)->Name("direct/publish");
BENCHMARK(BM_Call<Via::lookup, leaf_trace>)->Name("indirect/lookup");
BENCHMARK(BM_Call<Via::note, leaf_trace>)->Name("indirect/note");
BENCHMARK(BM_Call<Via::method, leaf_trace>)->Name("method/note");

// The demo kernels per call, translated and native, best of several turns each.
void print_kernels_per_call() {
  constexpr uint32_t recurse_rounds = 2000, dispatch_rounds = 40000;
  constexpr double recurse_calls = 1219.0 * recurse_rounds, dispatch_calls = 48.0 * dispatch_rounds;
  double best[2] = {0, 0}, native[2] = {0, 0};
  const uint32_t address[2] = {recurse_address, dispatch_address};
  const uint32_t rounds[2] = {recurse_rounds, dispatch_rounds};
  for (int turn = 0; turn < 5; ++turn) {
    for (int k = 0; k < 2; ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(run_kernel(address[k], rounds[k]));
      const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
      if (best[k] == 0 || ns < best[k]) best[k] = ns;
    }
    // The native program takes the rounds of all its kernels; the others run one round.
    const std::string cmd = std::string(PLOV_NATIVE_KERNELS) + " 3 1 1 1 1 1 1 " + std::to_string(recurse_rounds) +
                            " " + std::to_string(dispatch_rounds);
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char name[32];
      unsigned result = 0;
      long long ns = 0;
      while (std::fscanf(p, "%31s %u %lld", name, &result, &ns) == 3) {
        const int k = std::strcmp(name, "recurse") == 0 ? 0 : std::strcmp(name, "dispatch") == 0 ? 1 : -1;
        if (k >= 0 && (native[k] == 0 || ns < native[k])) native[k] = (double)ns;
      }
      pclose(p);
    }
  }
  const char* names[2] = {"recurse", "dispatch"};
  const double count[2] = {recurse_calls, dispatch_calls};
  for (int k = 0; k < 2; ++k)
    std::printf(
        "[BENCH] kernel=%s translated_ns_per_call=%.3f native_ns_per_call=%.3f translated_vs_native=%.2fx "
        "target_vs_native=0.80x\n",
        names[k], best[k] / count[k], native[k] / count[k], best[k] > 0 ? native[k] / best[k] : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  plov::bench::pin_to_one_cpu();
  if (!load_demo()) return 1;
  // Past the thread's first entries, whose trace prints, so that the callees take
  // the common path the figures are about.
  run_kernel(recurse_address, 1);
  // The object of the method-table variant: its table's second word names the callee.
  pilot_guest_write_u32(object_address, methods_address);
  pilot_guest_write_u32(methods_address + 4, recurse_address);
  print_kernels_per_call();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
