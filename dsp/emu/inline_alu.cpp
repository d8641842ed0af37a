// Inline forms of the data-ALU instructions outside parallel moves: unsigned
// compare, logical immediates on D1, ANDI/ORI on CCR, multi-bit arithmetic and
// logical shifts, conditional transfers, the division step, the multiplies
// outside parallel moves, normalisation, leading-bit count and the bit-field
// instructions. Each computes exactly what its instruction routine does
// (exec.cpp), under what the run guard admits: no scaling, the saturation
// mode found at compile time, any rounding mode.
#include "inline_families.h"

namespace dsp {
namespace {

constexpr int64_t M56 = 0x00FFFFFFFFFFFFFFll;
constexpr int32_t M24 = 0xFFFFFF;
constexpr int64_t M48 = 0x0000FFFFFFFFFFFFll;
constexpr uint32_t SR_WRITABLE = 0xFBEFFF;  // the bits a write of SR keeps
using op = jit::function::op;
using jit::cond;

bool is_word_source(unsigned code) {
  return (code >= R_X0 && code <= R_Y1) || code == R_A0 || code == R_B0 || code == R_A1 || code == R_B1;
}
bool is_xy(unsigned code) { return code >= R_X0 && code <= R_Y1; }

}  // namespace

struct inline_alu_family::impl {
  inline_emitter& e;
  jit::function& f;
  using value = jit::value;

  explicit impl(inline_emitter& em) : e(em), f(em.f_) {}

  value mask56() { return e.k64(M56); }
  void and56(value v) { f.apply(op::and_, v, mask56()); }

  // A 24-bit register as a clean word in a 32-bit temporary; A0/B0 and
  // A1/B1 come from the cached accumulators.
  value word(unsigned code) {
    if (is_xy(code)) return e.cp(e.reg(code));
    unsigned w = (code == R_A0 || code == R_A1) ? 0 : 1;
    value t = e.cp(e.acc(w));
    if (code == R_A1 || code == R_B1) f.apply_const(op::shr, t, 24);
    value r = e.t32();
    f.assign(r, t);
    f.apply_const(op::and_, r, M24);
    return r;
  }
  value wide(value v32) {
    value t = e.t64();
    f.assign(t, v32);
    return t;
  }
  value signed56(value v) {  // the signed view of a 56-bit value
    value t = e.cp(v);
    f.apply_const(op::shl, t, 8);
    f.apply_const(op::sar, t, 8);
    return t;
  }
  value signed24(value v32) {  // a clean 24-bit word sign-extended into 64 bits
    value t = wide(v32);
    f.apply_const(op::xor_, t, 0x800000);
    f.apply_const(op::sub, t, 0x800000);
    return t;
  }

  // D1 := nv (a clean 24-bit word); D2 and D0 unchanged.
  void set_d1(unsigned d, value nv) {
    value a = e.cp(e.acc(d));
    value keep = e.k64(static_cast<int64_t>(0xFF000000FFFFFFull));
    f.apply(op::and_, a, keep);
    value sh = wide(nv);
    f.apply_const(op::shl, sh, 24);
    f.apply(op::or_, a, sh);
    e.set_acc(d, a);
  }

  // C of this instruction (a 0/1 value or a constant), pending until SR is needed.
  void carry(value c01) {
    e.overflow_vars();
    f.assign(e.ovc_, c01);
    e.c_pending_ = true;
  }
  void carry_const(int c) {
    e.overflow_vars();
    f.set_const(e.ovc_, c);
    e.c_pending_ = true;
  }
  // V := v01 (0 or 1) and L |= v01, pending.
  void overflow01(value v01) {
    value t = e.t64();
    f.assign(t, v01);
    f.apply_const(op::shl, t, 55);
    e.pend_overflow(t);
  }
  // N and Z of a 24-bit result, V cleared; C, E, U and L unchanged.
  void logical_result(value v24) {
    e.pend_logical(v24);
    e.pend_v_clear();
  }

  // Rounding without scaling: to the nearest at bit 24, an exact half to
  // even unless RM (two's-complement rounding) is set; bits 0-23 cleared.
  void round(value v) {
    f.apply_const(op::add, v, 0x800000);
    and56(v);
    value low = e.cp(v);
    f.apply_const(op::and_, low, M24);
    value tie = e.t64();
    f.set_if(tie, low, cond::eq, 0);
    value rm = e.t64();
    f.assign(rm, e.reg_raw(R_SR));  // RM is never pending
    f.apply_const(op::shr, rm, 21);
    f.apply_const(op::and_, rm, 1);
    f.apply_const(op::xor_, rm, 1);
    f.apply(op::and_, tie, rm);
    f.apply_const(op::shl, tie, 24);
    f.apply_const(op::or_, tie, M24);
    f.apply_const(op::xor_, tie, -1);
    f.apply(op::and_, v, tie);
  }

  // D := sat(p), sat_r(round(p)), sat(D + p) or sat_r(round(D + p)) for a
  // masked product p; V cleared, or the overflow of the addition against
  // the stored value; saturation sets V and L.
  void finish_product(unsigned d, value p, bool rounding, bool accumulate) {
    value old = e.acc(d);  // not written before set_result
    value v = e.cp(p);
    if (accumulate) {
      f.apply(op::add, v, old);
      and56(v);
    }
    if (rounding) round(v);
    value sat;
    bool saturating = e.saturate(v, rounding, &sat);
    if (accumulate) {
      value t = e.cp(p);
      f.apply(op::xor_, t, v);
      value u = e.cp(old);
      f.apply(op::xor_, u, v);
      f.apply(op::and_, t, u);
      e.pend_overflow(t);
    } else {
      e.pend_v_clear();
    }
    if (saturating) e.pend_saturation(sat);
    e.set_result(d, v);
  }

  // (Bits 55..55-n of v not all equal) for 0 <= n <= 55 (0 for n = 0): the
  // value does not survive a left shift by n. n is a 64-bit variable.
  value top_field_unequal(value v, value n) {
    value u = e.cp(v);
    f.apply_const(op::shl, u, 8);
    value t = e.cp(u);
    f.apply(op::shl, t, n);
    f.apply(op::sar, t, n);
    value r = e.t64();
    f.set_if_var(r, t, cond::ne, u);
    return r;
  }
  // The same for a count known at compile time.
  value top_field_unequal_const(value v, unsigned n) {
    value u = e.cp(v);
    f.apply_const(op::shl, u, 8);
    value t = e.cp(u);
    f.apply_const(op::shl, t, n);
    f.apply_const(op::sar, t, n);
    value r = e.t64();
    f.set_if_var(r, t, cond::ne, u);
    return r;
  }

  void cmpu(const dsp_instruction& i) {
    unsigned d = i.acc;
    value s2 = e.cp(e.acc(d));
    f.apply(op::and_, s2, e.k64(M48));
    value s1;
    if (i.reg == R_A || i.reg == R_B) {
      s1 = e.cp(e.acc(i.reg - R_A));
      f.apply(op::and_, s1, e.k64(M48));
    } else {
      s1 = wide(e.reg(i.reg));
      f.apply_const(op::shl, s1, 24);
    }
    f.apply(op::sub, s2, s1);
    // Both operands lie below 2^48: N is the borrow (bit 48), and a zero
    // difference has none. N and Z go pending as those of the 24-bit word
    // (borrow << 23) | (difference != 0); E, U and L stay; V is cleared.
    value c = e.bit(s2, 48);
    value low = e.cp(s2);
    f.apply(op::and_, low, e.k64(M48));
    value nz = e.t32();
    f.set_if(nz, low, cond::ne, 0);
    value w = e.t32();
    f.assign(w, c);
    f.apply_const(op::shl, w, 23);
    f.apply(op::or_, w, nz);
    logical_result(w);
    carry(c);
  }

  void logic_imm(const dsp_instruction& i, uint32_t ext) {
    bool long_form = i.kind == K_AND_LONG || i.kind == K_OR_LONG || i.kind == K_EOR_LONG;
    uint32_t imm = long_form ? (ext & M24) : (static_cast<uint32_t>(i.imm) & 0x3F);
    int kind = (i.kind == K_AND_IMM || i.kind == K_AND_LONG) ? 34
               : (i.kind == K_OR_IMM || i.kind == K_OR_LONG) ? 30
                                                             : 31;
    e.logic(i.acc, kind, e.k32(static_cast<int32_t>(imm)));
  }

  void andi_ori_ccr(const dsp_instruction& i) {
    uint32_t xx = static_cast<uint32_t>(i.imm) & 0xFF;
    e.materialise();
    value sr = e.reg(R_SR);
    if (i.kind == K_ANDI)
      f.apply_const(op::and_, sr, static_cast<int32_t>((xx | 0xFFFF00) & SR_WRITABLE));
    else {
      f.apply_const(op::or_, sr, static_cast<int32_t>(xx));
      f.apply_const(op::and_, sr, static_cast<int32_t>(SR_WRITABLE));
    }
    e.set_reg(R_SR, sr);
  }

  void arithmetic_shift(const dsp_instruction& i) {
    bool left = i.kind == K_ASL_IMM || i.kind == K_ASL_REG;
    bool immediate = i.kind == K_ASL_IMM || i.kind == K_ASR_IMM;
    value v = e.cp(e.acc(i.acc2));
    value r;
    if (immediate) {
      unsigned n = i.n & 63;
      if (left) {
        r = e.cp(v);
        if (n >= 56)
          f.set_const(r, 0);
        else {
          f.apply_const(op::shl, r, n);
          and56(r);
        }
        if (n >= 1 && n <= 56)
          carry(e.bit(v, 56 - n));
        else
          carry_const(0);
        if (n >= 1 && n <= 55) {
          overflow01(top_field_unequal_const(v, n));
        } else if (n >= 56 && n <= 62) {
          value nz = e.t64();
          f.set_if(nz, v, cond::ne, 0);
          overflow01(nz);
        } else {
          e.pend_v_clear();
        }
      } else {
        r = signed56(v);
        f.apply_const(op::sar, r, n);
        and56(r);
        if (n >= 1 && n <= 56)
          carry(e.bit(v, n - 1));
        else
          carry_const(0);
        e.pend_v_clear();
      }
    } else {
      value n = wide(word(i.reg));
      f.apply_const(op::and_, n, 63);
      if (left) {
        r = e.cp(v);
        f.apply(op::shl, r, n);
        value c = e.cp(r);  // bit 56 of v << n is bit 56 - n of v, 0 outside 1..56
        and56(r);
        f.apply_const(op::shr, c, 56);
        f.apply_const(op::and_, c, 1);
        carry(c);
        value ov = top_field_unequal(v, n);
        value small = e.t64();
        f.set_if(small, n, cond::ult, 56);  // no overflow for register counts above 55
        f.apply(op::and_, ov, small);
        overflow01(ov);
      } else {
        r = signed56(v);
        f.apply(op::sar, r, n);
        and56(r);
        value c = e.cp(v);  // bit n of v << 1 is bit n - 1 of v, 0 outside 1..56
        f.apply_const(op::shl, c, 1);
        f.apply(op::shr, c, n);
        f.apply_const(op::and_, c, 1);
        carry(c);
        e.pend_v_clear();
      }
    }
    e.saturate_result(r, false);
    e.set_result(i.acc, r);
  }

  void logical_shift(const dsp_instruction& i) {
    bool left = i.kind == K_LSL_IMM || i.kind == K_LSL_REG;
    unsigned d = i.acc;
    value d1 = word(d == 0 ? R_A1 : R_B1);
    value nv = e.cp(d1), c;
    bool carry_zero = false;  // C known to be 0
    if (i.kind == K_LSL_IMM || i.kind == K_LSR_IMM) {
      unsigned ii = i.n & 31;
      if (ii == 0) {
        carry_zero = true;
      } else if (left) {
        c = e.bit(d1, ii <= 24 ? 24 - ii : 0);
        f.apply_const(op::shl, nv, ii);
        f.apply_const(op::and_, nv, M24);
      } else {
        carry_zero = ii - 1 >= 24;
        if (!carry_zero) c = e.bit(d1, ii - 1);
        f.apply_const(op::shr, nv, ii);
      }
    } else {
      // 32-bit shifts whose counts the host takes modulo 32.
      value n = word(i.reg);
      f.apply_const(op::and_, n, 63);
      value cs = e.t32();
      c = e.cp(d1);
      if (left) {
        f.set_const(cs, 24);
        f.apply(op::sub, cs, n);
        f.apply(op::shl, nv, n);
        f.apply_const(op::and_, nv, M24);
      } else {
        f.assign(cs, n);
        f.apply_const(op::sub, cs, 1);
        f.apply(op::shr, nv, n);
      }
      f.apply(op::shr, c, cs);
      f.apply_const(op::and_, c, 1);
    }
    set_d1(d, nv);
    logical_result(nv);
    if (carry_zero)
      carry_const(0);
    else
      carry(c);
  }

  void transfer(const dsp_instruction& i, unsigned len) {
    value taken = e.condition(i.cc, len);  // settles the condition codes
    if (i.form & 1) {
      value src = (i.reg == R_A || i.reg == R_B) ? e.cp(e.acc(i.reg - R_A)) : e.acc_form(e.reg(i.reg));
      value dst = e.modify_acc(i.acc);
      f.select_into(dst, taken, cond::ne, 0, src);
    }
    if (i.form & 2) {
      value src = e.cp(e.reg(R_R0 + i.rn));
      value dst = e.cp(e.reg(R_R0 + i.rn2));
      f.select_into(dst, taken, cond::ne, 0, src);
      e.set_reg(R_R0 + i.rn2, dst);
    }
  }

  void divide(const dsp_instruction& i) {
    unsigned d = i.acc;
    value dv = e.cp(e.acc(d));
    value sv = e.cp(e.reg(i.reg));
    value c_in = e.t64();
    if (e.c_pending_) {
      f.assign(c_in, e.ovc_);
    } else {
      f.assign(c_in, e.reg_raw(R_SR));  // C is not pending, so SR holds it
      f.apply_const(op::and_, c_in, 1);
    }
    value q = e.bit(dv, 55);
    value s23 = wide(e.bit(sv, 23));
    f.apply(op::xor_, q, s23);
    value t = e.cp(dv);
    f.apply_const(op::shl, t, 1);
    and56(t);
    value s = e.acc_form(sv);
    value ns = e.k64(0);
    f.apply(op::sub, ns, s);
    f.select_into(s, q, cond::eq, 0, ns);  // t + S when the signs differ, else t - S
    value u = e.cp(t);
    f.apply(op::add, u, s);
    and56(u);
    f.apply(op::or_, u, c_in);
    value nc = e.bit(u, 55);
    f.apply_const(op::xor_, nc, 1);
    value v = e.cp(dv);
    f.apply(op::xor_, v, t);  // bit 55: the sign changed in the left shift
    e.set_acc(d, u);
    carry(nc);
    e.pend_overflow(v);
  }

  void normalise(const dsp_instruction& i) {
    e.materialise();  // E, U and Z as they stand before the instruction
    value sr = e.reg(R_SR);
    value ebit = wide(e.bit(sr, 5)), ubit = wide(e.bit(sr, 4)), zbit = wide(e.bit(sr, 2));
    value left = e.cp(ebit);
    f.apply(op::or_, left, zbit);
    f.apply_const(op::xor_, left, 1);
    f.apply(op::and_, left, ubit);  // !E & U & !Z
    unsigned d = i.acc;
    value dv = e.cp(e.acc(d));
    value r = e.cp(dv);
    value l = e.cp(dv);
    f.apply_const(op::shl, l, 1);
    and56(l);
    value rr = signed56(dv);
    f.apply_const(op::sar, rr, 1);
    and56(rr);
    f.select_into(r, left, cond::ne, 0, l);
    f.select_into(r, ebit, cond::ne, 0, rr);
    value rn = e.cp(e.reg(R_R0 + i.rn));
    value up = e.cp(rn), down = e.cp(rn);
    f.apply_const(op::add, up, 1);
    f.apply_const(op::sub, down, 1);
    f.select_into(rn, left, cond::ne, 0, down);
    f.select_into(rn, ebit, cond::ne, 0, up);
    e.set_reg(R_R0 + i.rn, rn);
    value ov = e.bit(dv, 55);
    f.apply(op::xor_, ov, e.bit(dv, 54));
    f.apply(op::and_, ov, left);
    overflow01(ov);
    e.saturate_result(r, false);
    e.set_result(d, r);
  }

  void normalise_fast(const dsp_instruction& i) {
    value sv = word(i.reg);
    value neg = wide(e.bit(sv, 23));
    value n = wide(sv);
    value nn = e.k64(0);
    f.apply(op::sub, nn, n);
    f.select_into(n, neg, cond::ne, 0, nn);
    f.apply_const(op::and_, n, 63);  // the magnitude's low six bits
    unsigned d = i.acc;
    value dv = e.cp(e.acc(d));
    value r = signed56(dv);
    f.apply(op::sar, r, n);
    value l = e.cp(dv);
    f.apply(op::shl, l, n);
    f.select_into(r, neg, cond::ne, 0, l);
    and56(r);
    // Left shifts: the top-field test up to 55, any non-zero value from 56 to 62.
    value ov = top_field_unequal(dv, n);
    value nz = e.t64();
    f.set_if(nz, dv, cond::ne, 0);
    value below63 = e.t64();
    f.set_if(below63, n, cond::ult, 63);
    f.apply(op::and_, nz, below63);
    value big = e.t64();
    f.set_if(big, n, cond::uge, 56);
    f.select_into(ov, big, cond::ne, 0, nz);
    f.apply(op::and_, ov, neg);
    overflow01(ov);
    e.saturate_result(r, false);
    e.set_result(d, r);
  }

  void count_leading_bits(const dsp_instruction& i) {
    value sv = e.cp(e.acc(i.acc2));
    value v = e.cp(sv);
    value inv = e.cp(sv);
    f.apply(op::xor_, inv, mask56());
    value s = e.bit(sv, 55);
    f.select_into(v, s, cond::ne, 0, inv);
    f.apply_const(op::shl, v, 8);
    value n = f.clz64(v);  // 64 for zero, limited to 56 below
    value lim = e.k64(56);
    f.select_into(n, n, cond::uge, 57, lim);
    value r = e.k32(9);
    f.apply(op::sub, r, n);
    f.apply_const(op::and_, r, M24);
    value zero = e.k32(0);
    f.select_into(r, sv, cond::eq, 0, zero);
    e.set_acc(i.acc, e.acc_form(r));
    logical_result(r);
  }

  void merge(const dsp_instruction& i) {
    value s = word(i.reg);
    f.apply_const(op::and_, s, 0xFFF);
    f.apply_const(op::shl, s, 12);
    value d1 = word(i.acc == 0 ? R_A1 : R_B1);
    f.apply_const(op::and_, d1, 0xFFF);
    f.apply(op::or_, s, d1);
    set_d1(i.acc, s);
    logical_result(s);
  }

  // Width and offset of a bit-field control word read at run time (64-bit).
  void field_controls(value ctrl32, value* width, value* offset, value* mask) {
    *width = wide(ctrl32);
    f.apply_const(op::shr, *width, 12);
    f.apply_const(op::and_, *width, 63);
    *offset = wide(ctrl32);
    f.apply_const(op::and_, *offset, 63);
    *mask = e.k64(1);
    f.apply(op::shl, *mask, *width);
    f.apply_const(op::sub, *mask, 1);
  }

  void extract(const dsp_instruction& i, uint32_t ext) {
    bool from_reg = i.kind == K_EXTRACT_REG || i.kind == K_EXTRACTU_REG;
    bool sign = i.kind == K_EXTRACT_REG || i.kind == K_EXTRACT_IMM;
    value fv = e.cp(e.acc(i.acc2));
    if (from_reg) {
      value w, o, mask;
      field_controls(word(i.reg), &w, &o, &mask);
      f.apply(op::shr, fv, o);
      f.apply(op::and_, fv, mask);
      if (sign) {
        value top = e.cp(w);
        f.apply_const(op::sub, top, 1);  // a width of 0 tests bit 63, which is 0
        value sb = e.cp(fv);
        f.apply(op::shr, sb, top);
        f.apply_const(op::and_, sb, 1);
        value filled = e.cp(mask);
        f.apply(op::xor_, filled, mask56());
        f.apply(op::or_, filled, fv);
        f.select_into(fv, sb, cond::ne, 0, filled);
      }
    } else {
      unsigned w = (ext >> 12) & 63, o = ext & 63;
      uint64_t mask = (1ull << w) - 1;
      f.apply_const(op::shr, fv, o);
      f.apply(op::and_, fv, e.k64(static_cast<int64_t>(mask)));
      if (sign) {
        value sb = e.bit(fv, (w - 1) & 63);
        value filled = e.cp(fv);
        f.apply(op::or_, filled, e.k64(static_cast<int64_t>(~mask & static_cast<uint64_t>(M56))));
        f.select_into(fv, sb, cond::ne, 0, filled);
      }
    }
    and56(fv);
    carry_const(0);
    e.pend_v_clear();
    e.set_result(i.acc, fv);
  }

  void insert(const dsp_instruction& i, uint32_t ext) {
    value s2 = wide(word(i.reg2));
    value dv = e.cp(e.acc(i.acc));
    if (i.kind == K_INSERT_REG) {
      value w, o, mask;
      field_controls(word(i.reg), &w, &o, &mask);
      f.apply(op::and_, s2, mask);
      f.apply(op::shl, s2, o);
      f.apply(op::shl, mask, o);
      f.apply_const(op::xor_, mask, -1);
      f.apply(op::and_, dv, mask);
    } else {
      unsigned w = (ext >> 12) & 63, o = ext & 63;
      uint64_t mask = (1ull << w) - 1;
      f.apply(op::and_, s2, e.k64(static_cast<int64_t>(mask)));
      f.apply_const(op::shl, s2, o);
      f.apply(op::and_, dv, e.k64(static_cast<int64_t>(~(mask << o))));
    }
    f.apply(op::or_, dv, s2);
    and56(dv);
    carry_const(0);
    e.pend_v_clear();
    e.set_result(i.acc, dv);
  }

  void multiply(const dsp_instruction& i, uint32_t ext) {
    unsigned d = i.acc;
    switch (i.kind) {
      case K_MPY_SHIFT: {
        // S * 2^-n: the signed S shifted left by 24 - n, 0 outside 1..23.
        value p = e.k64(0);
        if (i.n >= 1 && i.n <= 23) {
          p = signed24(e.reg(i.reg));
          f.apply_const(op::shl, p, 24 - i.n);
          if (i.neg) {
            value z = e.k64(0);
            f.apply(op::sub, z, p);
            p = z;
          }
          and56(p);
        }
        finish_product(d, p, i.variant & 1, i.variant >= 2);
        return;
      }
      case K_MPYI:
      case K_MPYRI:
      case K_MACI:
      case K_MACRI: {
        // The immediate and the sign bit fold into one factor: +/-2 * #xxxx.
        int64_t k = 2 * static_cast<int64_t>(static_cast<int32_t>((ext & M24) << 8) >> 8);
        if (i.neg) k = -k;
        value p = signed24(e.reg(i.reg));
        f.apply_const(op::mul, p, k);
        and56(p);
        finish_product(d, p, i.kind == K_MPYRI || i.kind == K_MACRI, i.kind == K_MACI || i.kind == K_MACRI);
        return;
      }
      default:
        break;
    }
    // Bit 0 of the mode: S1 unsigned; bit 1: S2 unsigned.
    unsigned mode = i.kind == K_DMAC ? i.variant : (i.variant ? 3 : 2);
    value a = (mode & 1) ? wide(e.reg(i.reg)) : signed24(e.reg(i.reg));
    value b = (mode & 2) ? wide(e.reg(i.reg2)) : signed24(e.reg(i.reg2));
    f.apply(op::mul, a, b);
    f.apply(op::add, a, a);
    if (i.neg) {
      value z = e.k64(0);
      f.apply(op::sub, z, a);
      a = z;
    }
    and56(a);
    if (i.kind == K_MPY_SU) {
      e.pend_v_clear();
      e.set_result(d, a);
      return;
    }
    value old = e.acc(d);  // not written before set_result
    value v = e.cp(a);
    if (i.kind == K_MAC_SU) {
      f.apply(op::add, v, old);
      and56(v);
      value t = e.cp(a);
      f.apply(op::xor_, t, v);
      value u = e.cp(old);
      f.apply(op::xor_, u, v);
      f.apply(op::and_, t, u);
      e.pend_overflow(t);
      e.set_result(d, v);
      return;
    }
    // DMAC: the old D shifted right by 24 with its sign, plus the product;
    // saturated only in the signed form.
    value sh = e.cp(old);
    f.apply_const(op::shl, sh, 8);
    f.apply_const(op::sar, sh, 32);
    f.apply(op::add, v, sh);
    and56(v);
    e.pend_v_clear();
    if (mode == 0) e.saturate_result(v, false);
    e.set_result(d, v);
  }
};

bool inline_alu_family::supported(const dsp_instruction& i) {
  switch (i.kind) {
    case K_CMPU:
      return i.reg == R_A || i.reg == R_B || is_xy(i.reg);
    case K_AND_IMM:
    case K_AND_LONG:
    case K_OR_IMM:
    case K_OR_LONG:
    case K_EOR_IMM:
    case K_EOR_LONG:
    case K_ASL_IMM:
    case K_ASR_IMM:
    case K_LSL_IMM:
    case K_LSR_IMM:
    case K_NORM:
    case K_CLB:
    case K_EXTRACT_IMM:
    case K_EXTRACTU_IMM:
    case K_MPY_SHIFT:
    case K_MPYI:
    case K_MPYRI:
    case K_MACI:
    case K_MACRI:
    case K_MAC_SU:
    case K_MPY_SU:
      return true;
    case K_DIV:
      return is_xy(i.reg);
    case K_ANDI:
    case K_ORI:
      return i.n == 1;  // CCR only: MR changes modes, COM and EOM end the block
    case K_DMAC:
      return i.variant != 1;
    case K_ASL_REG:
    case K_ASR_REG:
    case K_LSL_REG:
    case K_LSR_REG:
    case K_NORMF:
    case K_MERGE:
    case K_EXTRACT_REG:
    case K_EXTRACTU_REG:
      return is_word_source(i.reg);
    case K_INSERT_REG:
      return is_word_source(i.reg) && is_word_source(i.reg2);
    case K_INSERT_IMM:
      return is_word_source(i.reg2);
    case K_TCC:
      if (i.form == 0) return false;
      return !(i.form & 1) || i.reg == R_A || i.reg == R_B || is_xy(i.reg);
    default:
      return false;
  }
}

void inline_alu_family::emit(inline_emitter& e, const dsp_instruction& i, uint32_t pc, uint32_t ext, unsigned len) {
  (void)pc;
  impl m(e);
  switch (i.kind) {
    case K_CMPU:
      m.cmpu(i);
      return;
    case K_AND_IMM:
    case K_AND_LONG:
    case K_OR_IMM:
    case K_OR_LONG:
    case K_EOR_IMM:
    case K_EOR_LONG:
      m.logic_imm(i, ext);
      return;
    case K_ANDI:
    case K_ORI:
      m.andi_ori_ccr(i);
      return;
    case K_ASL_IMM:
    case K_ASL_REG:
    case K_ASR_IMM:
    case K_ASR_REG:
      m.arithmetic_shift(i);
      return;
    case K_LSL_IMM:
    case K_LSL_REG:
    case K_LSR_IMM:
    case K_LSR_REG:
      m.logical_shift(i);
      return;
    case K_TCC:
      m.transfer(i, len);
      return;
    case K_DIV:
      m.divide(i);
      return;
    case K_NORM:
      m.normalise(i);
      return;
    case K_NORMF:
      m.normalise_fast(i);
      return;
    case K_CLB:
      m.count_leading_bits(i);
      return;
    case K_MERGE:
      m.merge(i);
      return;
    case K_EXTRACT_REG:
    case K_EXTRACT_IMM:
    case K_EXTRACTU_REG:
    case K_EXTRACTU_IMM:
      m.extract(i, ext);
      return;
    case K_INSERT_REG:
    case K_INSERT_IMM:
      m.insert(i, ext);
      return;
    default:
      m.multiply(i, ext);
      return;
  }
}

unsigned inline_alu_family::updated_registers(const dsp_instruction&) { return 0; }
unsigned inline_alu_family::updated_by_offset(const dsp_instruction&) { return 0; }

// NORM steps Rn; Tcc with an address pair writes its destination register.
unsigned inline_alu_family::moved_address_registers(const dsp_instruction& i) {
  if (i.kind == K_NORM) return 1u << (i.rn & 7);
  if (i.kind == K_TCC && (i.form & 2)) return 1u << (i.rn2 & 7);
  return 0;
}

}  // namespace dsp
