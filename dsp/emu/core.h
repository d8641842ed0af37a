// The record of one DSP core: state record, block table and caches, code
// module, statistics and profiler counters. The run loop (run_loop.h) and the
// block compiler (compiler.h) work on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dsp_state.h"
#include "exec.h"
#include "jit.h"

namespace dsp {

using compiled_fn = int32_t (*)(dsp_state*);

// Runs a block's code. The code is written by the block compiler, so nothing
// in front of it carries the function-type mark that the undefined-behaviour
// sanitizer's indirect-call check reads there (the bytes before a block can be
// an unmapped page).
__attribute__((no_sanitize("function"))) inline int32_t run_compiled(compiled_fn code, dsp_state* s) { return code(s); }

struct core_stats {
  uint64_t compiles = 0, compile_ns = 0, compile_ns_max = 0, dirty_invalidations = 0, reuse_hits = 0, map_blocks = 0,
           dispatches = 0, code_bytes = 0;
};

struct table_entry {
  compiled_fn code = nullptr;
  uint32_t end = 0;
  uint32_t marks = 0;
  uint8_t ends_open = 0;
  uint8_t tier = 0;   // 0: routines only; 1: hot block compiled again with inline code
  uint16_t hits = 0;  // dispatches while at tier 0
};

// The block table: one entry per P address. A core's P space may span the
// whole 24-bit address range, so the table is anonymous memory that the
// system hands out zeroed and commits only where an entry is written (an
// empty entry is all zero bytes); emptying it gives the pages back.
class block_table {
 public:
  block_table() = default;
  block_table(const block_table&) = delete;
  block_table& operator=(const block_table&) = delete;
  ~block_table();
  // Empties the table and sizes it to `count` entries; false when the memory
  // cannot be reserved.
  bool reset(size_t count);
  // Every entry back to empty.
  void clear();
  size_t size() const { return count_; }
  table_entry& operator[](size_t i) { return entries_[i]; }
  const table_entry& operator[](size_t i) const { return entries_[i]; }
  table_entry* begin() { return entries_; }
  table_entry* end() { return entries_ + count_; }
  const table_entry* begin() const { return entries_; }
  const table_entry* end() const { return entries_ + count_; }

 private:
  table_entry* entries_ = nullptr;
  size_t count_ = 0, bytes_ = 0;
};

struct block_variant {
  std::vector<uint32_t> words;
  compiled_fn code;
  uint8_t ends_open;
};

struct single_entry {
  compiled_fn code;
  uint8_t length;
};

struct profile_record {
  uint64_t dispatches = 0, cycles = 0, words = 0, ticks = 0;
};

// The instruction records compiled code points at, in chunks that keep their
// addresses. A flush keeps the chunks for the next compiles: a store that
// gave its memory back on every flush (a deque) had the allocator return
// the heap's top to the system, and the next compiles took a page fault per
// 4 KiB of records they wrote (about one in four inline compiles, each fault
// tens of microseconds on a loaded host).
class record_store {
 public:
  const exec_rec* add(const exec_rec& r) {
    if (used_ == chunk_records) {
      ++current_;
      used_ = 0;
    }
    if (current_ == chunks_.size()) chunks_.push_back(std::make_unique<exec_rec[]>(chunk_records));
    exec_rec* p = &chunks_[current_][used_++];
    *p = r;
    return p;
  }
  // Forgets every record; the memory is used again by the next ones.
  void clear() {
    current_ = 0;
    used_ = 0;
  }

 private:
  static constexpr size_t chunk_records = 1024;
  std::vector<std::unique_ptr<exec_rec[]>> chunks_;
  size_t current_ = 0, used_ = 0;  // the chunk being filled, and the records in it
};

// Compiled code and the instruction records it refers to live together.
struct code_module {
  jit::module mod;
  record_store records;
};

struct core {
  dsp_state st;
  std::vector<region> region_store[3];
  std::vector<uint64_t> bitmap;
  uint32_t p_size = 0;  // largest P end
  block_table table;
  uint32_t max_span = 0;
  std::unordered_map<uint64_t, std::vector<block_variant>> block_map;
  uint64_t block_count = 0;
  struct single_key {
    uint32_t pc, word, ext;
    bool operator==(const single_key&) const = default;
  };
  struct single_hash {
    size_t operator()(const single_key& k) const {
      return std::hash<uint64_t>()((static_cast<uint64_t>(k.pc) << 40) ^ (static_cast<uint64_t>(k.word) << 20) ^ k.ext);
    }
  };
  std::unordered_map<single_key, single_entry, single_hash> single_cache;
  unsigned instruction_limit = 32;
  unsigned cycle_limit = 4096;
  bool inline_code = true;       // hot blocks get inline code for the common parallel instructions
  unsigned hot_dispatches = 64;  // dispatches after which a block is compiled again
  // Second compiles per dsp_core_run call: spreads their cost over audio blocks.
  unsigned recompiles_per_run = 1;
  unsigned recompiles_left = 0;
  core_stats stats;
  uint64_t ends_open_count = 0, ends_do_count = 0;
  std::unique_ptr<code_module> code;
  int perf_fd = -1;
  // profiler
  bool profiling = false;
  double ns_per_tick = 0;
  uint64_t probe_ticks = 0;
  std::vector<profile_record> profile;
  uint64_t prof_dispatches = 0, prof_pre_ticks = 0, prof_post_ticks = 0, prof_compiles = 0, prof_compile_ticks = 0,
           prof_steps = 0, prof_step_ticks = 0;
};

}  // namespace dsp
