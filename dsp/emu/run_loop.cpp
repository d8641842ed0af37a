// The run loop of a DSP core: block table, block map with word-compared
// variants, single-instruction cache, code invalidation on P writes, hardware
// loop ends, REP repetition and interrupt sequencing between blocks.
#include "run_loop.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "compiler.h"
#include "runtime.h"

namespace dsp {
namespace {

// Spends a cycle budget by running translated code for a DSP core. core_run looks up a block by pc
// in the table, then among the block map's variants whose stored words match P memory, and
// compiles one if neither serves. core_step takes single instructions during interrupt sequences
// and REP repetition and for a pc outside the table. Both settle the hardware loop and interrupts
// before going on. Dirty bits and the stamp dirty_marks tell when P memory under a table entry
// must be checked again.
constexpr uint32_t M24 = 0xFFFFFF;

uint64_t now_ns() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// The loop key is part of the key because the same words are compiled apart for different loop
// ends: pc 0x100 with k 0x120 gives 0x0000010000000120.
uint64_t map_key(uint32_t pc, uint32_t k) { return (static_cast<uint64_t>(pc) << 32) | k; }

bool any_dirty(const core& c, uint32_t from, uint32_t to) {
  uint64_t lim = std::min<uint64_t>(to, c.st.dirty_bit_count);
  for (uint64_t a = from; a < lim; ++a)
    if ((c.st.dirty_bits[a >> 6] >> (a & 63)) & 1) return true;
  return false;
}

void clear_dirty(core& c, uint32_t from, uint32_t to) {
  uint64_t lim = std::min<uint64_t>(to, c.st.dirty_bit_count);
  for (uint64_t a = from; a < lim; ++a) c.st.dirty_bits[a >> 6] &= ~(1ull << (a & 63));
}

void perf_line(core& c, const void* code, size_t size, const char* name) {
  if (c.perf_fd < 0) return;
  char line[128];
  int n = std::snprintf(line, sizeof line, "%llx %zx %s\n",
                        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(code)), size, name);
  if (n > 0) {
    ssize_t w = ::write(c.perf_fd, line, static_cast<size_t>(n));
    (void)w;
  }
}

inline void mode_check(dsp_state& s) {
  if (!((s.regs[R_SR] & 0x26000) | (s.regs[R_OMR] & 0x80))) return;
  uint32_t bits = (s.regs[R_SR] & 0x26000) | (s.regs[R_OMR] & 0x80);
  if (bits && bits != s.reported_mode) {
    s.reported_mode = bits;
    char msg[96];
    std::snprintf(msg, sizeof msg, "Unqualified Xbox DSP mode: SR=%06x, OMR=%06x", s.regs[R_SR] & M24,
                  s.regs[R_OMR] & M24);
    dsp_hard_stop(msg);
  }
}

// Runs after pc has been advanced: with LA = 0x11F the loop end is reached at pc 0x120. A
// pc_advance of 0 marks an instruction held by REP, which must not count as a pass of the loop. If
// LC was not 1, or FV is set, pc returns to the address in SSH; a count of 0 wraps to 0xFFFFFF and
// goes on looping.
void loop_end(dsp_state& s) {
  if (!(s.regs[R_SR] & SR_LF) || s.pc_advance == 0 || s.pc != ((s.regs[R_LA] + 1) & M24)) return;
  uint32_t lc = s.regs[R_LC] & M24;
  bool fv = s.regs[R_SR] & SR_FV;
  if (lc == 1 && !fv) dsp_stack_ext_check(s, 0, 2);
  s.regs[R_LC] = (s.regs[R_LC] - 1) & M24;
  if (lc != 1 || fv) {
    s.pc = s.regs[R_SSH] & M24;
    return;
  }
  uint32_t h, l;
  dsp_stack_ext_check(s, 0, 1);
  // The last pass undoes two stack entries: the first gives back LF and FV from its low half, the
  // second LA and LC. The order must stay, as the SR copy lies on top.
  dsp_stack_pop(s, &h, &l);
  s.regs[R_SR] = (s.regs[R_SR] & ~(SR_LF | SR_FV)) | (l & (SR_LF | SR_FV));
  dsp_stack_ext_check(s, 0, 1);
  dsp_stack_pop(s, &h, &l);
  s.regs[R_LA] = h & M24;
  s.regs[R_LC] = l & M24;
}

bool waiting_can_wake(const dsp_state& s) {
  int mask = (s.regs[R_SR] >> 8) & 3;
  // Priorities are read as signed, so a stored 0xFF is -1 and stays below even a mask of 0.
  for (unsigned n = 0; n < 128; ++n)
    if (dsp_pending(s, n) && static_cast<int8_t>(s.irq_priority[n]) >= mask) return true;
  return false;
}

// The state keeps raw pointers into vectors that the core owns, so resizing those vectors would
// leave it dangling. The bitmap rounds up: 65 P words need 2 entries.
void setup_state_memory(core& c) {
  for (unsigned i = 0; i < 3; ++i) {
    c.st.regions[i] = c.region_store[i].data();
    c.st.region_counts[i] = c.region_store[i].size();
  }
  c.bitmap.assign((static_cast<size_t>(c.p_size) + 63) / 64, 0);
  c.st.dirty_bits = c.bitmap.data();
  c.st.dirty_words = c.bitmap.size();
  c.st.dirty_bit_count = c.p_size;
  c.st.dirty_marks = 0;
}

}  // namespace

static_assert(std::is_trivially_copyable_v<table_entry> && std::is_trivially_destructible_v<table_entry>,
              "the block table's entries live in raw zeroed memory");

block_table::~block_table() {
  if (entries_) ::munmap(entries_, bytes_);
}

// Drops the old table first, so a failed mapping leaves a table of size 0. The size is rounded up
// to whole pages: 5000 bytes become 8192 with 4096-byte pages.
bool block_table::reset(size_t count) {
  if (entries_) ::munmap(entries_, bytes_);
  entries_ = nullptr;
  count_ = bytes_ = 0;
  if (count == 0) return true;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t bytes = (count * sizeof(table_entry) + page - 1) / page * page;
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  entries_ = static_cast<table_entry*>(p);
  count_ = count;
  bytes_ = bytes;
  return true;
}

void block_table::clear() {
  // Private anonymous pages read as zero again once given back.
  if (entries_ && ::madvise(entries_, bytes_, MADV_DONTNEED) != 0) std::memset(entries_, 0, bytes_);
}

std::unique_ptr<core> core_create(std::vector<region> regions[3], uint32_t table_size) {
  auto c = std::make_unique<core>();
  for (unsigned i = 0; i < 3; ++i) c->region_store[i] = std::move(regions[i]);
  c->st.regions[2] = c->region_store[2].data();
  c->st.region_counts[2] = c->region_store[2].size();
  c->p_size = dsp_space_top(c->st, 2);
  setup_state_memory(*c);
  if (!c->table.reset(table_size)) return nullptr;
  dsp_state_reset_registers(c->st);
  c->code = std::make_unique<code_module>();
  return c;
}

void core_destroy(core* c) {
  if (!c) return;
  if (c->perf_fd >= 0) ::close(c->perf_fd);
  delete c;
}

// Table, single cache and block map all hold pointers into the module's code, so they are emptied
// together; one left filled could run code overwritten by later compiles.
void core_flush(core& c) {
  c.table.clear();
  c.single_cache.clear();
  c.block_map.clear();
  c.block_count = 0;
  c.stats.map_blocks = 0;
  // The records go; the code memory stays mapped for the next compiles.
  c.code->records.clear();
  c.code->mod.reset();
}

void core_reset(core& c) {
  c.bitmap.assign(c.bitmap.size(), 0);
  // Marks may restart at 0 only because the flush below also drops the table entries, whose stored
  // marks could otherwise match by chance.
  c.st.dirty_marks = 0;
  dsp_state_reset_registers(c.st);
  core_flush(c);
}

void core_set_instruction_limit(core& c, unsigned n) { c.instruction_limit = n == 0 ? 1 : n; }

size_t core_filled_entries(const core& c) {
  size_t n = 0;
  for (const table_entry& e : c.table) n += e.code != nullptr;
  return n;
}

void make_flat_map(std::vector<region> out[3], uint32_t* x, uint32_t* y, uint32_t* p, uint32_t words) {
  uint32_t* arrays[3] = {x, y, p};
  for (unsigned i = 0; i < 3; ++i) {
    region r;
    r.write_or_array = arrays[i];
    r.start = 0;
    r.end = words;
    out[i].assign(1, r);
  }
}

std::vector<table_span> core_filled_spans(const core& c) {
  std::vector<table_span> out;
  for (uint32_t a = 0; a < c.table.size(); ++a)
    if (c.table[a].code) out.push_back({a, c.table[a].end, c.table[a].end - a});
  return out;
}

// Unlike core_flush, this keeps the block map, so a block whose words are unchanged can be found
// again without a compile.
void core_empty_table(core& c) { c.table.clear(); }

void core_enter_vector(core& c, unsigned source) { dsp_enter_fast_vector(c.st, source); }

// Drops table entries and single instructions by their start address, with end itself excluded.
// The block map can stay, since its variants are compared with P memory before use.
void core_invalidate_range(core& c, uint32_t start, uint32_t end) {
  for (uint64_t i = start; i < end && i < c.table.size(); ++i) c.table[i] = table_entry{};
  for (auto it = c.single_cache.begin(); it != c.single_cache.end();) {
    if (it->first.pc >= start && it->first.pc < end)
      it = c.single_cache.erase(it);
    else
      ++it;
  }
}

void core_write(core& c, unsigned space, uint32_t address, uint32_t value) {
  if (space == 2)
    dsp_mem_write_p(c.st, address, value);
  else
    dsp_mem_store(c.st, space, address, value);
}

uint32_t core_step(core& c) {
  dsp_state& s = c.st;
  dsp_stack_ext_check(s, 0, 0);
  uint32_t pc = s.pc & M24;
  uint32_t word = dsp_mem_read(s, 2, pc), ext = dsp_mem_read(s, 2, (pc + 1) & M24);
  dsp_instruction inst = dsp_decode(word);
  unsigned len = dsp_instruction_words(inst);
  // Instructions that do not depend on their position share pc 0, and the following word enters
  // the key only if it belongs to the instruction; otherwise equal one-word instructions would be
  // compiled again for each different neighbour.
  core::single_key key{dsp_position_dependent(inst) ? pc : 0u, word, len >= 2 ? ext : 0u};
  auto it = c.single_cache.find(key);
  compiled_fn code;
  if (it != c.single_cache.end()) {
    code = it->second.code;
  } else {
    exec_rec r;
    r.inst = inst;
    r.pc = pc;
    r.ext = ext;
    r.len = static_cast<uint8_t>(len);
    size_t size = 0;
    code = compile_single(c, r, &size);
    c.stats.code_bytes += size;
    char name[32];
    std::snprintf(name, sizeof name, "dsp_inst_%04x", pc);
    perf_line(c, reinterpret_cast<const void*>(code), size, name);
    c.single_cache.emplace(key, single_entry{code, static_cast<uint8_t>(len)});
  }
  // irq_countdown is the number of words that may still run before the vector. With 1 left, a
  // one-word instruction runs and leaves 0, while a two-word one or a REP gives way: its pc is
  // saved and the step returns 2 cycles without running it.
  if (s.irq_state == IRQ_ARMED && !s.rep_active) {
    bool rep = inst.kind >= K_REP_EA && inst.kind <= K_REP_REG;
    uint32_t cost = rep ? 2 : len;
    if (len == 0 || s.irq_countdown < cost) {
      s.irq_return_pc = s.pc;
      s.pc = s.irq_vector;
      s.irq_state = IRQ_FAST;
      s.irq_countdown = 0xFFFFFFFF;
      dsp_classify_long(s, s.pc);
      s.irq_step = 3;
      s.cycle_count += 2;
      return 2;
    }
    s.irq_countdown -= cost;
  }
  s.pc_advance = len;
  uint32_t cycles = static_cast<uint32_t>(run_compiled(code, &s));
  dsp_stack_ext_check(s, 0, 0);
  mode_check(s);
  // rep_armed is set on the step that ran the REP itself; later steps count LC down. With LC = 3
  // the instruction runs at 3 and 2 with pc held, then at 1, where LC gets its saved value back
  // and pc moves on.
  if (s.rep_active) {
    bool ended = false;
    if (s.rep_armed) {
      if ((s.regs[R_LC] & M24) == 0) {
        // A zero count skips the repeated instruction as a whole (one or two words).
        s.rep_active = 0;
        s.regs[R_LC] = s.regs[R_REP_SAVE] & M24;
        s.pc_advance += dsp_instruction_words(dsp_decode(dsp_mem_read(s, 2, (pc + 1) & M24)));
        ended = true;
      }
      s.rep_armed = 0;
    } else {
      uint32_t old = s.regs[R_LC] & M24;
      s.regs[R_LC] = (old - 1) & M24;
      if (old == 1) {
        s.rep_active = 0;
        s.regs[R_LC] = s.regs[R_REP_SAVE] & M24;
        ended = true;
      } else {
        s.pc_advance = 0;
      }
    }
    // After a repetition ends, at most one more word runs before the vector.
    if (ended && s.irq_state == IRQ_ARMED) s.irq_countdown = s.irq_countdown != 0 ? 1 : 0;
  }
  s.pc = (s.pc + s.pc_advance) & M24;
  loop_end(s);
  dsp_interrupt_update(s);
  s.cycle_count += cycles;
  return cycles;
}

namespace {

// Compile statistics for a compile that started at t0.
void count_compile(core& c, uint64_t t0) {
  uint64_t dt = now_ns() - t0;
  c.stats.compiles++;
  c.stats.compile_ns += dt;
  c.stats.compile_ns_max = std::max(c.stats.compile_ns_max, dt);
}

// The block's line in the perf map.
void name_block(core& c, uint32_t pc, const block_result& b) {
  char name[48];
  std::snprintf(name, sizeof name, "dsp_block_%04x_%04x", pc, b.end);
  perf_line(c, reinterpret_cast<const void*>(b.code), b.size, name);
}

}  // namespace

void core_run(core& c, int32_t cycles) {
  dsp_state& s = c.st;
  // Overshoot carries over: a budget left at -5 plus 100 new cycles gives 95. The sum is taken
  // unsigned because signed overflow is undefined.
  s.budget = static_cast<int32_t>(static_cast<uint32_t>(s.budget) + static_cast<uint32_t>(cycles));
  if (s.budget <= 0 || s.stop_request) return;
  c.recompiles_left = c.recompiles_per_run;
  while (true) {
    dsp_stack_ext_check(s, 0, 0);
    uint64_t t_start = c.profiling ? __rdtsc() : 0;
    if (s.run_state == RUN_WAITING) {
      if (!waiting_can_wake(s)) {
        s.budget = 0;
        return;
      }
      s.run_state = RUN_RUNNING;
    } else if (s.run_state == RUN_STOPPED) {
      s.budget = 0;
      return;
    }
    if (s.irq_state != IRQ_NONE || s.rep_active || s.pc >= c.table.size()) {
      uint32_t used = core_step(c);
      s.budget = static_cast<int32_t>(static_cast<uint32_t>(s.budget) - used);
      if (c.profiling) {
        c.prof_steps++;
        c.prof_step_ticks += __rdtsc() - t_start;
      }
    } else {
      uint32_t pc = s.pc;
      uint32_t key = dsp_loop_key(s);
      table_entry& te = c.table[pc];
      // A loop key strictly inside the block means the active loop ends partway through it, so the
      // block would run past the loop end. For a block from 0x100 to 0x110, key 0x108 rules it out
      // and key 0x110 does not.
      bool usable = te.code != nullptr && !(key > pc && key < te.end);
      // The bits are scanned only if marks changed since the entry was last checked; an untouched
      // range just takes the new stamp.
      if (usable && te.marks != s.dirty_marks) {
        if (any_dirty(c, pc, te.end))
          usable = false;
        else
          te.marks = s.dirty_marks;
      }
      compiled_fn code;
      uint32_t end;
      uint8_t ends_open;
      uint64_t compile_ticks = 0;
      if (usable) {
        code = te.code;
        end = te.end;
        ends_open = te.ends_open;
      } else {
        te = table_entry{};
        uint32_t marks = s.dirty_marks;
        std::vector<block_variant>& list = c.block_map[map_key(pc, key)];
        const block_variant* hit = nullptr;
        for (const block_variant& v : list) {
          bool same = true;
          for (size_t i = 0; i < v.words.size() && same; ++i) same = v.words[i] == dsp_mem_read(s, 2, pc + i);
          if (same) {
            hit = &v;
            break;
          }
        }
        if (hit) {
          c.stats.reuse_hits++;
          code = hit->code;
          end = pc + static_cast<uint32_t>(hit->words.size());
          ends_open = hit->ends_open;
        } else {
          uint64_t t0 = now_ns(), k0 = c.profiling ? __rdtsc() : 0;
          block_result b = compile_block(c, pc, c.instruction_limit, key);
          c.stats.code_bytes += b.size;
          name_block(c, pc, b);
          count_compile(c, t0);
          if (c.profiling) {
            compile_ticks = __rdtsc() - k0;
            c.prof_compiles++;
            c.prof_compile_ticks += compile_ticks;
          }
          code = b.code;
          end = b.end;
          ends_open = b.ends_open;
          // Clearing the map also destroys `list`, which is why the insertion below looks the key
          // up again. The code is not freed, so table entries that point to it still work.
          if (c.block_count >= 0x4000) {
            c.block_map.clear();
            c.block_count = 0;
          }
          block_variant v;
          for (uint32_t a = pc; a < end; ++a) v.words.push_back(dsp_mem_read(s, 2, a));
          v.code = code;
          v.ends_open = ends_open;
          c.block_map[map_key(pc, key)].push_back(std::move(v));
          c.block_count++;
          c.stats.map_blocks = c.block_count;
        }
        if (any_dirty(c, pc, end)) {
          c.stats.dirty_invalidations++;
          // This block was just matched or compiled against current memory, but others that
          // overlap it may be outdated. They are dropped before the bits are cleared, as the table
          // would otherwise lose track of the change. max_span limits the search: with 16, a block
          // reaching into 0x100 starts at 0xF1 or later.
          uint32_t span1 = c.max_span > 0 ? c.max_span - 1 : 0;
          uint64_t lo = pc > span1 ? pc - span1 : 0;
          uint64_t hi = std::min<uint64_t>(c.table.size() - 1, end > 0 ? end - 1 : 0);
          for (uint64_t i = lo; i <= hi && i < c.table.size(); ++i)
            if (c.table[i].code && c.table[i].end > pc) c.table[i] = table_entry{};
          clear_dirty(c, pc, end);
        }
        c.max_span = std::max<uint32_t>(c.max_span, end > pc ? end - pc : 0);
        c.table[pc] = table_entry{code, end, marks, ends_open};
      }
      if (c.inline_code && c.table[pc].tier == 0 && c.table[pc].hits < 0xFFFF) ++c.table[pc].hits;
      if (c.inline_code && c.table[pc].tier == 0 && c.table[pc].hits >= c.hot_dispatches && c.recompiles_left > 0) {
        // A hot block: compile it again with inline code and use that from now on.
        --c.recompiles_left;
        table_entry& hot = c.table[pc];
        // Set before the compile, so a block that cannot be inlined is not tried again at every
        // dispatch.
        hot.tier = 1;
        uint64_t t0 = now_ns();
        block_result b = compile_block(c, pc, c.instruction_limit, key, true, end, code);
        count_compile(c, t0);
        c.stats.code_bytes += b.size;
        // The new code replaces the old only if it covers the same words, since end and the stored
        // variant words describe that range. The map variant is switched too, so a later reuse
        // gets the inline code.
        if (b.inlined && b.end == end) {
          name_block(c, pc, b);
          for (block_variant& v : c.block_map[map_key(pc, key)])
            if (v.code == code) v.code = b.code;
          hot.code = b.code;
          code = b.code;
        }
      }
      c.stats.dispatches++;
      if (end == key)
        c.ends_do_count++;
      else if (ends_open)
        c.ends_open_count++;
      uint64_t t_call = c.profiling ? __rdtsc() : 0;
      int32_t used = run_compiled(code, &s);
      uint64_t t_back = c.profiling ? __rdtsc() : 0;
      s.stop_raised = 0;
      s.cycle_count += static_cast<uint32_t>(used);
      s.budget = static_cast<int32_t>(static_cast<uint32_t>(s.budget) - static_cast<uint32_t>(used));
      if (c.profiling && pc < c.profile.size()) {
        profile_record& pr = c.profile[pc];
        pr.dispatches++;
        pr.cycles += static_cast<uint32_t>(used);
        pr.words += end - pc;
        pr.ticks += t_back - t_call;
        c.prof_dispatches++;
        // Compile time has its own total, so the ticks measured for it are taken out of the time
        // before the call.
        uint64_t pre = t_call - t_start;
        c.prof_pre_ticks += pre > compile_ticks ? pre - compile_ticks : 0;
      }
      dsp_stack_ext_check(s, 0, 0);
      mode_check(s);
      loop_end(s);
      // Without interrupt activity, the update only checks the stack extension.
      if (s.irq_state != IRQ_NONE || s.irq_pending[0] || s.irq_pending[1] || s.rep_active || (s.regs[R_OMR] & OMR_SEN))
        dsp_interrupt_update(s);
      if (c.profiling) c.prof_post_ticks += __rdtsc() - t_back;
    }
    if (s.budget <= 0 || s.stop_request) return;
  }
}

// Opened without O_TRUNC so that the file is emptied only after the checks: it must be a regular
// file owned by the effective user. O_NOFOLLOW refuses a symbolic link as the last path component,
// and mode 0600 applies only to a newly created file.
int open_private_output(const char* path) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat sb;
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_uid != ::geteuid() || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// perf looks for symbols of generated code under this name. Code compiled before the map is opened
// gets no line, and on failure perf_fd stays negative, which turns perf_line off.
void core_open_perf_map(core& c) {
  if (c.perf_fd >= 0) return;
  std::string path = "/tmp/perf-" + std::to_string(::getpid()) + ".map";
  c.perf_fd = open_private_output(path.c_str());
}

}  // namespace dsp
