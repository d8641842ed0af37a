// Runs short programs four ways: with inline code from the first dispatch,
// the same in blocks of at most three instructions, compiled without inline
// code, and single-stepped. The stepped run is the one the others must agree
// with in every register, both memories, pc and cycle count.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "dsp_asm.h"
#include "dsp_core.h"
#include "dsp_core_internal.h"
#include "dsp_isa.h"
#include "dsp_rig.h"
#include "run_loop.h"

namespace inline_rig {

// inline_short: inline code in blocks of at most three instructions whose
// loops leave through their cycle-limit exit after a few cycles and come
// back, so that runs start and end at other points.
enum class how { inline_code, compiled, stepped, inline_short };
inline const char* how_name(how h) {
  switch (h) {
    case how::inline_code:
      return "inline";
    case how::compiled:
      return "compiled";
    case how::stepped:
      return "stepped";
    case how::inline_short:
      return "inline, short";
  }
  return "?";
}

// Where X and Y live. one_array: X, Y and P are arrays of 0x100 words from
// 0. split_x_callback_y: X is two arrays (0-0x7F, 0x80-0xFF) and Y a
// callback region. split_x_marker: X is two arrays 0-0xFF and 0x100-0x1FF
// (the second holding 0x100 + address), and the words behind the first
// array hold a marker, so code that takes an address register to stay inside
// the first array reads the marker.
enum class layout { one_array, split_x_callback_y, split_x_marker };

constexpr uint32_t words = 0x100;
constexpr uint32_t start_sr = 0xC00300;

struct machine {
  uint32_t regs[64] = {};
  std::vector<uint32_t> x = std::vector<uint32_t>(words), y = std::vector<uint32_t>(words);
  machine() {
    for (int i = 0; i < 8; ++i) regs[dsp::R_M0 + i] = 0xFFFFFF;
    regs[dsp::R_SR] = start_sr;
    regs[dsp::R_OMR] = 0x300;
  }
  void set_acc(unsigned w, uint64_t v) {
    regs[dsp::R_A0 + w] = v & 0xFFFFFF;
    regs[dsp::R_A1 + w] = (v >> 24) & 0xFFFFFF;
    regs[dsp::R_A2 + w] = (v >> 48) & 0xFF;
  }
};

struct outcome {
  dsp_core_registers st{};
  std::vector<uint32_t> x, y;
  uint64_t acc(unsigned w) const {
    return (uint64_t(st.regs[dsp::R_A2 + w] & 0xFF) << 48) | (uint64_t(st.regs[dsp::R_A1 + w]) << 24) |
           st.regs[dsp::R_A0 + w];
  }
};

// Y memory behind callbacks; reads carry junk above bit 23, which the core
// must drop.
struct callback_memory {
  std::vector<uint32_t> cells = std::vector<uint32_t>(words);
  static uint32_t read(void* c, uint32_t a) { return static_cast<callback_memory*>(c)->cells[a % words] | 0x5A000000; }
  static void write(void* c, uint32_t a, uint32_t v) { static_cast<callback_memory*>(c)->cells[a % words] = v; }
};

// Runs `program` followed by STOP from `m`.
inline outcome run(const std::vector<uint32_t>& program, const machine& m, how mode, layout map = layout::one_array) {
  constexpr uint32_t marker = 0xBADBAD;
  std::vector<uint32_t> x = m.x, y = m.y, high, p(words);
  callback_memory ycb;
  ycb.cells = m.y;
  std::copy(program.begin(), program.end(), p.begin());
  p[program.size()] = dsp_asm::stop;
  dsp_core_region xr[2] = {{0, words, 0, x.data(), 0, nullptr}, {0, 0, 0, nullptr, 0, nullptr}};
  dsp_core_region yr{0, words, 0, y.data(), 0, nullptr};
  dsp_core_region pr{0, words, 0, p.data(), 0, nullptr};
  uint64_t xcount = 1;
  if (map == layout::split_x_callback_y) {
    xr[0].end = 0x80;
    xr[1] = {0x80, words, 0, x.data() + 0x80, 0, nullptr};
    xcount = 2;
    yr = {0,
          words,
          DSP_CORE_REGION_CALLBACK,
          &ycb,
          reinterpret_cast<uintptr_t>(&callback_memory::read),
          &callback_memory::write};
  } else if (map == layout::split_x_marker) {
    x.resize(2 * words, marker);
    for (uint32_t i = 0; i < words; ++i) high.push_back(words + i);
    xr[0] = {0, words, 0, x.data(), 0, nullptr};
    xr[1] = {words, 2 * words, 0, high.data(), 0, nullptr};
    xcount = 2;
  }
  dsp_core_config cfg{xr, xcount, &yr, 1, &pr, 1};
  dsp_core* core = dsp_core_create(&cfg);
  dsp::core* c = dsp_core_internal(core);
  const bool inline_code = mode == how::inline_code || mode == how::inline_short;
  c->inline_code = inline_code;
  if (inline_code) {
    c->hot_dispatches = 1;
    c->recompiles_per_run = ~0u;
  }
  if (mode == how::inline_short) {
    dsp::core_set_instruction_limit(*c, 3);
    c->cycle_limit = 3;
  }
  dsp_core_registers s{};
  dsp_core_get_state(core, &s);
  std::copy(std::begin(m.regs), std::end(m.regs), s.regs);
  dsp_core_set_state(core, &s);
  if (mode == how::stepped) {
    for (int i = 0; i < 20000 && s.run_state != 2; ++i) {
      dsp_core_step(core);
      dsp_core_get_state(core, &s);
    }
  } else {
    dsp_core_run(core, 1000000);
  }
  outcome o;
  dsp_core_get_state(core, &o.st);
  dsp_core_destroy(core);
  o.x = x;
  if (map == layout::split_x_marker) {
    o.x.resize(words);
    o.x.insert(o.x.end(), high.begin(), high.end());
  }
  o.y = map == layout::split_x_callback_y ? ycb.cells : y;
  return o;
}

// Every run agrees with the stepped one; returns the inline run. A mismatch
// is reported once per run (the first register that differs).
inline outcome expect_agreement(const std::vector<uint32_t>& program, const machine& m, const std::string& what,
                                layout map = layout::one_array) {
  outcome want = run(program, m, how::stepped, map);
  EXPECT_EQ(want.st.run_state, 2) << what << ": the program did not reach its STOP";
  outcome inl;
  for (how mode : {how::inline_code, how::compiled, how::inline_short}) {
    outcome got = run(program, m, mode, map);
    std::string at = what + " (" + how_name(mode) + ")";
    for (int r = 0; r < 64; ++r) {
      if (got.st.regs[r] != want.st.regs[r]) {
        ADD_FAILURE() << at << " register " << r << ": " << std::hex << got.st.regs[r] << ", stepped "
                      << want.st.regs[r];
        break;
      }
    }
    EXPECT_EQ(got.x, want.x) << at;
    EXPECT_EQ(got.y, want.y) << at;
    EXPECT_EQ(got.st.pc, want.st.pc) << at;
    EXPECT_EQ(got.st.cycle_count, want.st.cycle_count) << at;
    if (mode == how::inline_code) inl = got;
  }
  return inl;
}

}  // namespace inline_rig
