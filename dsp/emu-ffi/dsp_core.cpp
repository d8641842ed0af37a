// The flat interface over one DSP core.
#include "dsp_core.h"
#include "dsp_core_internal.h"

#include <cstring>
#include <memory>
#include <vector>

#include "dsp/emu/run_loop.h"
#include "dsp/emu/runtime.h"

// Owns the core. A handle returned by build has a non-null c, so the functions below test the
// handle alone before using it.
struct dsp_core {
  std::unique_ptr<dsp::core> c;
};

namespace {

constexpr uint64_t kMaxProgramWords = 0x1000000;

// Appends the caller's regions to out in their given order. A null list counts as empty whatever
// the count says.
void convert(const dsp_core_region* list, uint64_t count, std::vector<dsp::region>& out) {
  uint32_t n = static_cast<uint32_t>(count);
  if (!list) n = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const dsp_core_region& d = list[i];
    dsp::region r;
    r.start = d.start;
    r.end = d.end;
    if (d.kind == DSP_CORE_REGION_CALLBACK) {
      // Both functions are checked before the casts, so a missing one stops here rather than at
      // the first access to the region.
      if (d.read_or_offset == 0) dsp::dsp_hard_stop("callback read must not be null");
      if (!d.write) dsp::dsp_hard_stop("callback write must not be null");
      r.read = reinterpret_cast<dsp::read_fn>(d.read_or_offset);
      r.write_or_array = reinterpret_cast<void*>(d.write);
      r.ctx_or_offset = reinterpret_cast<uintptr_t>(d.target);
    } else {
      // The same two fields carry other things for an array region: the array pointer in place of
      // the write function, and a 32-bit offset in place of the context pointer.
      r.write_or_array = d.target;
      r.ctx_or_offset = static_cast<uint32_t>(d.read_or_offset);
    }
    out.push_back(r);
  }
}

// Without an explicit size, P memory extends to the highest region end, so regions ending at
// 0x1000 and 0x8000 give 0x8000 words. A null config leaves all three lists empty, which makes any
// sized request fail.
dsp_core* build(const dsp_core_config* config, bool sized, uint32_t p_words) {
  std::vector<dsp::region> regions[3];
  if (config) {
    convert(config->x_regions, config->x_count, regions[0]);
    convert(config->y_regions, config->y_count, regions[1]);
    convert(config->p_regions, config->p_count, regions[2]);
  }
  uint64_t top = 0;
  for (const dsp::region& r : regions[2]) top = r.end > top ? r.end : top;
  // Program addresses are 24 bits: a larger P size would only size tables
  // that no address can reach.
  if (top > kMaxProgramWords) return nullptr;
  // An explicit size may be smaller than the mapped P range but not larger, and zero is refused.
  if (sized && (p_words == 0 || p_words > kMaxProgramWords || p_words > top)) return nullptr;
  auto* h = new dsp_core;
  h->c = dsp::core_create(regions, sized ? p_words : static_cast<uint32_t>(top));
  // The handle is freed when core_create fails, so the caller gets null and has nothing to
  // destroy.
  if (!h->c) {
    delete h;
    return nullptr;
  }
  return h;
}

}  // namespace

extern "C" {

dsp_core* dsp_core_create(const dsp_core_config* config) { return build(config, false, 0); }
dsp_core* dsp_core_create_sized(const dsp_core_config* config, uint32_t p_words) {
  return build(config, true, p_words);
}

void dsp_core_destroy(dsp_core* core) {
  if (!core) return;
  // release gives up ownership first, so that deleting the handle does not destroy the core a
  // second time.
  dsp::core_destroy(core->c.release());
  delete core;
}

// Copies the registers, stacks and interrupt state out as a snapshot; later execution does not
// alter it. With a null argument the output is left untouched.
void dsp_core_get_state(dsp_core* core, dsp_core_registers* o) {
  if (!core || !o) return;
  const dsp::dsp_state& s = core->c->st;
  o->pc = s.pc;
  o->pc_advance = s.pc_advance;
  o->rep_armed = s.rep_armed;
  o->cycle_count = s.cycle_count;
  o->budget = s.budget;
  o->irq_pending[0] = s.irq_pending[0];
  o->irq_pending[1] = s.irq_pending[1];
  o->irq_step = s.irq_step;
  o->irq_vector = s.irq_vector;
  o->irq_return_pc = s.irq_return_pc;
  o->irq_state = s.irq_state;
  std::memcpy(o->irq_priority, s.irq_priority, 128);
  o->irq_entry_mask = s.irq_entry_mask;
  o->rep_active = s.rep_active;
  o->stop_request = s.stop_request;
  o->run_state = s.run_state;
  std::memcpy(o->regs, s.regs, sizeof o->regs);
  std::memcpy(o->ssh_stack, s.ssh_stack, sizeof o->ssh_stack);
  std::memcpy(o->ssl_stack, s.ssl_stack, sizeof o->ssl_stack);
}

void dsp_core_set_state(dsp_core* core, const dsp_core_registers* i) {
  if (!core || !i) return;
  dsp::dsp_state& s = core->c->st;
  s.pc = i->pc;
  s.pc_advance = i->pc_advance;
  s.rep_armed = i->rep_armed;
  s.cycle_count = i->cycle_count;
  s.budget = i->budget;
  s.irq_pending[0] = i->irq_pending[0];
  s.irq_pending[1] = i->irq_pending[1];
  s.irq_step = i->irq_step;
  s.irq_vector = i->irq_vector;
  s.irq_return_pc = i->irq_return_pc;
  // Values outside 0..4 become 0, so a state from the caller can't put the core into an unknown
  // interrupt state.
  s.irq_state = i->irq_state >= 5 ? 0 : i->irq_state;
  std::memcpy(s.irq_priority, i->irq_priority, 128);
  s.irq_entry_mask = i->irq_entry_mask;
  s.rep_active = i->rep_active;
  s.stop_request = i->stop_request;
  // Accepts 1 and 2 and turns the rest into 0; a run_state of 7, for instance, is stored as 0.
  s.run_state = (i->run_state == 1 || i->run_state == 2) ? i->run_state : 0;
  std::memcpy(s.regs, i->regs, sizeof s.regs);
  std::memcpy(s.ssh_stack, i->ssh_stack, sizeof s.ssh_stack);
  std::memcpy(s.ssl_stack, i->ssl_stack, sizeof s.ssl_stack);
}

void dsp_core_run(dsp_core* core, int32_t cycles) {
  if (core) dsp::core_run(*core->c, cycles);
}
// A null handle gives 0.
uint32_t dsp_core_step(dsp_core* core) { return core ? dsp::core_step(*core->c) : 0; }

uint32_t dsp_core_read(dsp_core* core, uint32_t space, uint32_t address) {
  return core ? dsp::dsp_mem_read(core->c->st, space, address) : 0;
}
void dsp_core_read_block(dsp_core* core, uint32_t space, uint32_t address, uint32_t* out, uint32_t count) {
  if (!core || !out) return;
  // Reads word by word in rising address order through the same path as dsp_core_read. The 32-bit
  // address wraps if the sum overflows.
  for (uint32_t i = 0; i < count; ++i) out[i] = dsp::dsp_mem_read(core->c->st, space, address + i);
}
void dsp_core_write(dsp_core* core, uint32_t space, uint32_t address, uint32_t value) {
  if (core) dsp::core_write(*core->c, space, address, value);
}
void dsp_core_write_block(dsp_core* core, uint32_t space, uint32_t address, const uint32_t* in, uint32_t count) {
  if (!core || !in) return;
  // Each word goes through core_write, as in dsp_core_write, so a block has the same effects as
  // single writes in rising order.
  for (uint32_t i = 0; i < count; ++i) dsp::core_write(*core->c, space, address + i, in[i]);
}
void dsp_core_reset(dsp_core* core) {
  if (core) dsp::core_reset(*core->c);
}
void dsp_core_flush_code(dsp_core* core) {
  if (core) dsp::core_flush(*core->c);
}
// The value is the cycle counter, which dsp_core_set_u32 overwrites.
uint32_t dsp_core_get_u32(dsp_core* core) { return core ? core->c->st.cycle_count : 0; }
void dsp_core_set_u32(dsp_core* core, uint32_t v) {
  if (core) core->c->st.cycle_count = v;
}
uint8_t dsp_core_get_u8(dsp_core* core) { return core ? core->c->st.stop_request : 0; }
void dsp_core_set_u8(dsp_core* core, uint8_t v) {
  if (!core) return;
  core->c->st.stop_request = v;
  // A nonzero request is also recorded in stop_raised. Writing 0 withdraws the request but leaves
  // stop_raised as it was.
  if (v) core->c->st.stop_raised = 1;
}
void dsp_core_write_profile(dsp_core* core, const char* path) {
  if (core && path) dsp::core_write_profile(*core->c, path);
}
void dsp_core_open_perf_map(dsp_core* core) {
  if (core) dsp::core_open_perf_map(*core->c);
}
// Copies the counters without resetting them, so a caller that wants figures for an interval must
// subtract two snapshots.
void dsp_core_get_stats(dsp_core* core, dsp_core_stats* o) {
  if (!core || !o) return;
  const dsp::core_stats& s = core->c->stats;
  o->compiles = s.compiles;
  o->compile_ns = s.compile_ns;
  o->compile_ns_max = s.compile_ns_max;
  o->dirty_invalidations = s.dirty_invalidations;
  o->reuse_hits = s.reuse_hits;
  o->map_blocks = s.map_blocks;
  o->dispatches = s.dispatches;
  o->code_bytes = s.code_bytes;
}

}  // extern "C"

// Lends the core without passing ownership; the pointer is dead once dsp_core_destroy has run on
// the handle.
dsp::core* dsp_core_internal(dsp_core* handle) { return handle ? handle->c.get() : nullptr; }
