// A test rig: one DSP core over three word arrays starting at address 0.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "dsp_core.h"
#include "dsp_core_internal.h"
#include "dsp_isa.h"

// The core works directly on these vectors' storage, so they must not be resized while it exists.
// The destructor body runs before the members are destroyed, so the core goes first.
struct dsp_rig {
  std::vector<uint32_t> x, y, p;
  dsp_core* core = nullptr;

  explicit dsp_rig(uint32_t words = 0x1000) : x(words), y(words), p(words) {
    dsp_core_region rx{0, words, 0, x.data(), 0, nullptr};
    dsp_core_region ry{0, words, 0, y.data(), 0, nullptr};
    dsp_core_region rp{0, words, 0, p.data(), 0, nullptr};
    dsp_core_config cfg{&rx, 1, &ry, 1, &rp, 1};
    core = dsp_core_create(&cfg);
  }
  ~dsp_rig() { dsp_core_destroy(core); }
  // A copy would hold the same core pointer and destroy it a second time.
  dsp_rig(const dsp_rig&) = delete;

  void load(uint32_t at, std::initializer_list<uint32_t> words) {
    // Nothing checks the range: at plus the number of words must not exceed the size of p.
    for (uint32_t w : words) p[at++] = w;
  }
  dsp_core_registers state() const {
    dsp_core_registers r{};
    dsp_core_get_state(core, &r);
    return r;
  }
  void set(const dsp_core_registers& r) { dsp_core_set_state(core, &r); }
  uint32_t reg(unsigned code) const { return state().regs[code]; }
  void set_reg(unsigned code, uint32_t v) {
    dsp_core_registers r = state();
    r.regs[code] = v;
    set(r);
  }
  uint64_t acc(unsigned which) const {
    dsp_core_registers r = state();
    // The 56-bit value is joined from 8, 24 and 24 bits. For accumulator 0 holding
    // 0x00123456789ABC, regs[10] is 0, regs[12] is 0x123456 and regs[8] is 0x789ABC.
    return (uint64_t(r.regs[10 + which] & 0xFF) << 48) | (uint64_t(r.regs[12 + which]) << 24) | r.regs[8 + which];
  }
  void set_acc(unsigned which, uint64_t v) {
    dsp_core_registers r = state();
    r.regs[8 + which] = v & 0xFFFFFF;
    r.regs[12 + which] = (v >> 24) & 0xFFFFFF;
    // The top part is kept as eight plain bits without sign extension, and bits of v above 55 are
    // dropped.
    r.regs[10 + which] = (v >> 48) & 0xFF;
    set(r);
  }
  // Every block gets its inline code from the first dispatch on.
  void inline_from_start() {
    dsp_core_internal(core)->hot_dispatches = 1;
    dsp_core_internal(core)->recompiles_per_run = ~0u;
  }
  void step(unsigned n = 1) {
    for (unsigned i = 0; i < n; ++i) dsp_core_step(core);
  }
  // The budget is checked between dispatches, so run(1) still executes a whole block, which for an
  // inlined loop can be thousands of cycles.
  void run(int32_t cycles) { dsp_core_run(core, cycles); }
};

// Every word of a program decodes (random programs can hit undefined words).
inline bool program_defined(const std::vector<uint32_t>& p) {
  for (size_t i = 0; i < p.size();) {
    dsp::dsp_instruction d = dsp::dsp_decode(p[i]);
    if (d.kind == dsp::K_UNDEFINED) return false;
    // Stepping by instruction length keeps extension words from being judged as instructions: in
    // {do_imm(3), 2, inc(0)} entries 0 and 2 are decoded and the 2 is passed over.
    i += dsp::dsp_instruction_words(d);
  }
  return true;
}
