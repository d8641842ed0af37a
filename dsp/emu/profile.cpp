// The cycle-counter profiler of a DSP core and its report file.
#include <unistd.h>
#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdarg>
#include <cstdlib>
#include <string>
#include <vector>

#include "run_loop.h"

namespace dsp {
namespace {

// Times translated blocks with the x86 time-stamp counter and writes a text report.
// enable_profiler finds the tick-to-nanosecond scale and the cost of a timing pair, then empties
// the counters that the run loop fills while `profiling` is set. core_write_profile calls it
// first, so a core that was not being profiled gets a report without block rows. The report ranks
// blocks, subtracts the timing cost and dumps P memory. A path that is not valid UTF-8 is replaced
// by dsp_profile.txt in the temporary directory.
bool valid_utf8(const char* s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    unsigned n = *p < 0x80 ? 0 : (*p >> 5) == 6 ? 1 : (*p >> 4) == 14 ? 2 : (*p >> 3) == 30 ? 3 : 99;
    if (n == 99) return false;
    uint32_t cp = n == 0 ? *p : n == 1 ? (*p & 0x1F) : n == 2 ? (*p & 0x0F) : (*p & 0x07);
    ++p;
    for (unsigned i = 0; i < n; ++i, ++p) {
      // The terminating zero is not a continuation byte either, so a sequence cut short by the end
      // of the string stops here and nothing past the terminator is read.
      if ((*p >> 6) != 2) return false;
      cp = (cp << 6) | (*p & 0x3F);
    }
    // Rejects values written with more bytes than they need, surrogates and values above 0x10FFFF.
    // For example C0 80 gives cp = 0 with n = 1, which is below 0x80.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
  }
  return true;
}

// Busy-waits for at least a millisecond to calibrate. While profiling is on, further calls return
// at once and keep the counts. The profile takes its size from c.table, so the block table has to
// exist beforehand.
void enable_profiler(core& c) {
  if (c.profiling) return;
  c.profiling = true;
  c.ns_per_tick = 0;
  auto now = [] { return std::chrono::steady_clock::now(); };
  uint64_t k0 = __rdtsc();
  auto t0 = now();
  while (std::chrono::duration_cast<std::chrono::nanoseconds>(now() - t0).count() < 1000000) _mm_pause();
  uint64_t k1 = __rdtsc();
  double ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now() - t0).count());
  // If the counter did not move, ns_per_tick stays 0, which the report takes as having no usable
  // counter. Otherwise 1,000,000 ns over 3,000,000 ticks gives about 0.333 ns per tick.
  if (k1 != k0) c.ns_per_tick = ns / static_cast<double>(k1 - k0);
  // The smallest of 1000 back-to-back readings is kept, as interruptions can only lengthen a
  // reading; it stands for the ticks that timing itself adds to a measured interval.
  uint64_t best = UINT64_MAX;
  for (int i = 0; i < 1000; ++i) {
    uint64_t a = __rdtsc(), b = __rdtsc();
    best = std::min(best, b - a);
  }
  c.probe_ticks = best == UINT64_MAX ? 0 : best;
  c.profile.assign(c.table.size(), profile_record{});
  c.prof_dispatches = c.prof_pre_ticks = c.prof_post_ticks = c.prof_compiles = c.prof_compile_ticks = 0;
  c.prof_steps = c.prof_step_ticks = 0;
}

struct writer {
  int fd;
  void line(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n > 0) {
      // vsnprintf returns the length the full text would have had, so a line over 511 characters
      // is cut to what the buffer holds.
      ssize_t w = ::write(fd, buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
      (void)w;
    }
  }
};

}  // namespace

void core_write_profile(core& c, const char* path) {
  enable_profiler(c);
  std::string target = path;
  if (!valid_utf8(path)) {
    const char* tmp = std::getenv("TMPDIR");
    target = std::string(tmp && *tmp ? tmp : "/tmp") + "/dsp_profile.txt";
  }
  int fd = open_private_output(target.c_str());
  if (fd < 0) return;
  writer w{fd};
  bool tsc = c.ns_per_tick > 0;
  // Ticks less the timing cost, held at 0 so that the unsigned subtraction cannot wrap. With
  // probe_ticks = 30, 10 dispatches and 1000 ticks give 700, while 250 ticks give 0.
  auto adj = [&](const profile_record& r) {
    uint64_t probe = r.dispatches * c.probe_ticks;
    return r.ticks > probe ? r.ticks - probe : 0;
  };
  std::vector<uint32_t> order;
  for (uint32_t a = 0; a < c.profile.size(); ++a)
    if (c.profile[a].dispatches) order.push_back(a);
  // Heaviest first; equal weights keep address order.
  std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
    // Weights are raw ticks, or emulated cycles when there is no tick scale; the percentage column
    // uses adjusted ticks, so it need not fall strictly from row to row.
    const uint64_t wx = tsc ? c.profile[x].ticks : c.profile[x].cycles;
    const uint64_t wy = tsc ? c.profile[y].ticks : c.profile[y].cycles;
    return wx != wy ? wx > wy : x < y;
  });
  uint64_t total_cycles = 0, total_adj = 0, total_raw = 0, total_disp = 0;
  for (uint32_t a : order) {
    total_cycles += c.profile[a].cycles;
    total_adj += adj(c.profile[a]);
    total_raw += c.profile[a].ticks;
    total_disp += c.profile[a].dispatches;
  }
  w.line("%-24s %10s %14s %8s %6s %12s %8s %8s\n", "block", "hits", "cycles", "avg", "pct", "ns", "ns/disp", "ns/cyc");
  w.line("%s\n", std::string(100, '-').c_str());
  bool pct_ticks = tsc && total_adj != 0;
  for (uint32_t a : order) {
    const profile_record& r = c.profile[a];
    double words = static_cast<double>(r.words) / static_cast<double>(r.dispatches ? r.dispatches : 1);
    double ns = static_cast<double>(adj(r)) * c.ns_per_tick;
    double pct = pct_ticks
                     ? 100.0 * static_cast<double>(adj(r)) / static_cast<double>(total_adj)
                     : 100.0 * static_cast<double>(r.cycles) / static_cast<double>(total_cycles ? total_cycles : 1);
    char first[64];
    // Builds the first column at its heading's width of 24: four hex digits, a plus, six for the
    // average words, the w and twelve blanks.
    std::snprintf(first, sizeof first, "%04x+%-6.2fw            ", a, words);
    w.line("%s %10llu %14llu %8llu %5.1f%% %12.0f %8.1f %8.2f\n", first, static_cast<unsigned long long>(r.dispatches),
           static_cast<unsigned long long>(r.cycles),
           static_cast<unsigned long long>(r.cycles / (r.dispatches ? r.dispatches : 1)), pct, ns,
           ns / static_cast<double>(r.dispatches ? r.dispatches : 1),
           ns / static_cast<double>(r.cycles ? r.cycles : 1));
  }
  w.line("\ntotal_cycles: %llu\n", static_cast<unsigned long long>(total_cycles));
  auto sub_probe = [&](uint64_t ticks, uint64_t count) {
    uint64_t p = count * c.probe_ticks;
    return static_cast<double>(ticks > p ? ticks - p : 0) * c.ns_per_tick;
  };
  if (tsc) {
    double total_ns = static_cast<double>(total_adj) * c.ns_per_tick;
    double raw_ns = static_cast<double>(total_raw) * c.ns_per_tick;
    double probe_ns = static_cast<double>(total_raw - total_adj) * c.ns_per_tick;
    w.line(
        "total_ns: %.0f\nns_per_cycle: %.3f\nprofiler_probe_ns: %.0f (%.1f%% of %.0f raw, %.2f ns x %llu dispatches)\n",
        total_ns, total_ns / static_cast<double>(total_cycles ? total_cycles : 1), probe_ns,
        100.0 * probe_ns / (raw_ns != 0 ? raw_ns : 1), raw_ns, static_cast<double>(c.probe_ticks) * c.ns_per_tick,
        static_cast<unsigned long long>(total_disp));
    // These intervals were timed once per dispatch, compile or step, so one probe is taken off per
    // count.
    double pre = sub_probe(c.prof_pre_ticks, c.prof_dispatches), post = sub_probe(c.prof_post_ticks, c.prof_dispatches);
    double comp = sub_probe(c.prof_compile_ticks, c.prof_compiles), step = sub_probe(c.prof_step_ticks, c.prof_steps);
    uint64_t dd = c.prof_dispatches ? c.prof_dispatches : 1;
    w.line(
        "dispatch_pre_ns: %.0f (%llu dispatches, %.2f ns/disp)\ndispatch_post_ns: %.0f (%.2f ns/disp)\n"
        "dispatch_compile_ns: %.0f (%llu compiles, %.0f ns/compile)\ndispatch_step_ns: %.0f (%llu steps)\n",
        pre, static_cast<unsigned long long>(c.prof_dispatches), pre / static_cast<double>(dd), post,
        post / static_cast<double>(dd), comp, static_cast<unsigned long long>(c.prof_compiles),
        comp / static_cast<double>(c.prof_compiles ? c.prof_compiles : 1), step,
        static_cast<unsigned long long>(c.prof_steps));
  } else {
    w.line("total_ns: unavailable (no cycle counter on this target)\n");
  }
  w.line("block_entries: %llu\nblock_ends_open: %llu\nblock_ends_do_boundary: %llu\n",
         static_cast<unsigned long long>(c.stats.dispatches), static_cast<unsigned long long>(c.ends_open_count),
         static_cast<unsigned long long>(c.ends_do_count));
  std::string eq(80, '=');
  uint32_t limit = std::min<uint32_t>(c.p_size, static_cast<uint32_t>(c.table.size()));
  w.line("\n\n%s\nP-SPACE DUMP OF TOP 20 BLOCKS\n%s\n", eq.c_str(), eq.c_str());
  for (size_t n = 0; n < order.size() && n < 20; ++n) {
    uint32_t a = order[n];
    const profile_record& r = c.profile[a];
    double words = static_cast<double>(r.words) / static_cast<double>(r.dispatches);
    uint32_t span = std::max<uint32_t>(1, static_cast<uint32_t>(std::ceil(words)));
    // The dump covers the larger of the average length rounded up and the current table entry,
    // whose end is 0 once the entry has been emptied. At 0x40 with 3.5 words on average and an end
    // of 0x46, it runs to 0x46; with an empty entry, to 0x44.
    uint32_t to = std::max<uint32_t>(a + span, c.table[a].end);
    to = std::min(to, limit);
    double pct = 100.0 * static_cast<double>(r.cycles) / static_cast<double>(total_cycles ? total_cycles : 1);
    w.line("\n=== Block %04x..%04x (%.2f words/dispatch, %.1f%% of cycles, %llu cycles, %.0f ns) ===\n", a, to, words,
           pct, static_cast<unsigned long long>(r.cycles), static_cast<double>(adj(r)) * c.ns_per_tick);
    for (uint32_t p = a; p < to; ++p) w.line("P %04x %06x\n", p, dsp_mem_read(c.st, 2, p));
  }
  w.line("\n\n%s\nFULL P-SPACE DUMP (%u words)\n%s\n", eq.c_str(), limit, eq.c_str());
  for (uint32_t p = 0; p < limit; ++p) w.line("P %04x %06x\n", p, dsp_mem_read(c.st, 2, p));
  ::close(fd);
}

}  // namespace dsp
