// The data moves of a parallel instruction, written once for both the
// instruction routines (values are words) and the inline code generator
// (values are generator variables). The order is the instruction's own:
// effective addresses, then move sources, then the data-ALU operation, then
// move destinations.
//
// M provides: `value`; `value constant(uint32_t)`; `value ea(unsigned field)`
// (modes other than 6, with the address register update); `value load(space,
// address)`; `void store(space, address, value)`; `value move_source(code)`;
// `value read_register(code)`; `void write_register(code, value)`;
// `void move_destination(code, value, bool word)` (word: the value is known to
// be 24 bits); `void alu(const dsp_alu_op&)`; `void read_long(lll, value&,
// value&)`; `void write_long(lll, value, value)`; `snapshot acc_snapshot(d)`;
// `void move_unless_changed(d, before, after, value)` (D := the moved word
// unless the data-ALU operation changed D); `void if_cc(bool update_ccr)`.
#pragma once

#include <cstdint>

#include "dsp/core/dsp_isa.h"

namespace dsp {

template <class M>
void dsp_parallel_moves(M& m, const dsp_instruction& i, uint32_t ext) {
  using value = typename M::value;
  static const uint8_t xregs[4] = {R_X0, R_X1, R_A, R_B};
  static const uint8_t yregs[4] = {R_Y0, R_Y1, R_A, R_B};
  const uint32_t w = i.word;
  ext &= 0xFFFFFF;
  auto address = [&](unsigned field) { return (field >> 3) == 6 ? m.constant(ext) : m.ea(field); };
  switch (i.move_class) {
    case 0: {  // A/B <-> memory, with X0/Y0 into A/B
      unsigned d = (w >> 16) & 1;
      bool yform = (w >> 15) & 1;
      value addr = address((w >> 8) & 0x3F);
      value sv = m.move_source(R_A + d);
      value rv = m.read_register(yform ? R_Y0 : R_X0);
      auto before = m.acc_snapshot(d);
      m.alu(i.alu);
      auto after = m.acc_snapshot(d);
      m.store(yform ? 1 : 0, addr, sv);
      m.move_unless_changed(d, before, after, rv);
      return;
    }
    case 1: {  // one memory move and an accumulator into X or Y
      bool ry = (w >> 14) & 1, wr = (w >> 15) & 1;
      unsigned field = (w >> 8) & 0x3F;
      bool imm = (field >> 3) == 6 && (field & 7) != 0;
      value addr = address(field);
      unsigned memreg = ry ? yregs[(w >> 16) & 3] : xregs[(w >> 18) & 3];
      unsigned sacc = ry ? ((w >> 19) & 1) : ((w >> 17) & 1);
      unsigned dreg = ry ? (((w >> 18) & 1) ? R_X1 : R_X0) : (((w >> 16) & 1) ? R_Y1 : R_Y0);
      unsigned space = ry ? 1 : 0;
      value mv = wr ? (imm ? m.constant(ext) : m.load(space, addr)) : m.move_source(memreg);
      value sv = m.move_source(R_A + sacc);
      m.alu(i.alu);
      if (wr)
        m.move_destination(memreg, mv, true);
      else
        m.store(space, addr, mv);
      m.write_register(dreg, sv);
      return;
    }
    case 2:
    case 3: {
      if ((w >> 8) == 0x2000) {
        m.alu(i.alu);
        return;
      }
      if ((w & 0xFFE000) == 0x204000) {  // address register update only
        m.ea((w >> 8) & 0x1F);
        m.alu(i.alu);
        return;
      }
      if ((w >> 12) == 0x203) {
        m.if_cc(true);
        return;
      }
      if ((w >> 12) == 0x202) {
        m.if_cc(false);
        return;
      }
      if ((w >> 18) == 8) {  // register to register
        value v = m.move_source((w >> 13) & 0x1F);
        m.alu(i.alu);
        m.move_destination((w >> 8) & 0x1F, v, false);
        return;
      }
      // short immediate: left-aligned into data registers and accumulators
      unsigned dst = (w >> 16) & 0x1F;
      uint32_t k = (w >> 8) & 0xFF;
      bool shifted = (dst >= R_X0 && dst <= R_Y1) || dst == R_A || dst == R_B;
      value v = m.constant(shifted ? k << 16 : k);
      m.alu(i.alu);
      m.move_destination(dst, v, true);
      return;
    }
    case 4:
    case 5: {  // X: or Y: move, absolute short or ea; L: moves
      bool wr = (w >> 15) & 1, eaform = (w >> 14) & 1;
      unsigned field = (w >> 8) & 0x3F;
      bool imm = eaform && (field >> 3) == 6 && (field & 7) != 0;
      value addr = eaform ? address(field) : m.constant(field);
      if (i.move_class == 4 && !((w >> 18) & 1)) {
        unsigned lll = (((w >> 19) & 1) << 2) | ((w >> 16) & 3);
        if (wr) {
          value xw = m.load(0, addr), yw = m.load(1, addr);
          m.alu(i.alu);
          m.write_long(lll, xw, yw);
        } else {
          value xw, yw;
          m.read_long(lll, xw, yw);
          m.alu(i.alu);
          m.store(0, addr, xw);
          m.store(1, addr, yw);
        }
        return;
      }
      unsigned code = (((w >> 20) & 3) << 3) | ((w >> 16) & 7);
      unsigned space = (w >> 19) & 1;
      if (wr) {
        value v = imm ? m.constant(ext) : m.load(space, addr);
        m.alu(i.alu);
        m.move_destination(code, v, true);
      } else {
        value v = m.move_source(code);
        m.alu(i.alu);
        m.store(space, addr, v);
      }
      return;
    }
    default: {  // X: and Y: moves at once
      static const uint8_t mode_map[4] = {4, 1, 2, 3};
      unsigned xrn = (w >> 8) & 7;
      unsigned yrn = ((((w >> 10) & 1) ^ 1) << 2) | ((w >> 13) & 3);
      value xa = m.ea((mode_map[(w >> 11) & 3] << 3) | xrn);
      value ya = m.ea((mode_map[(w >> 20) & 3] << 3) | yrn);
      bool xw = (w >> 15) & 1, yw = (w >> 22) & 1;
      unsigned xr = xregs[(w >> 18) & 3], yr = yregs[(w >> 16) & 3];
      value xv = xw ? m.load(0, xa) : m.move_source(xr);
      value yv = yw ? m.load(1, ya) : m.move_source(yr);
      m.alu(i.alu);
      if (xw)
        m.move_destination(xr, xv, true);
      else
        m.store(0, xa, xv);
      if (yw)
        m.move_destination(yr, yv, true);
      else
        m.store(1, ya, yv);
      return;
    }
  }
}

}  // namespace dsp
