// Inline forms of bit manipulation, moves and address computation: BSET,
// BCLR, BCHG and BTST on X/Y memory (ea and absolute short) and on
// registers, MOVE with a displacement, MOVEC with LA and VBA, LUA, LRA, VSL,
// and the conditional data-ALU operation of IFcc and IFcc.U.
//
// Registers they reach here are the data and address registers, the
// accumulators and their parts, LA and VBA. LC is left to the routines: a
// hardware loop whose body is all inline code keeps its count outside the
// register file, so a body must not read or write LC inline. The peripheral
// forms (pp, qq), the stack and mode registers, SR and the modifiers are
// the routines' as well.
#include "inline_families.h"

namespace dsp {
namespace {

constexpr int32_t M24 = 0xFFFFFF;
constexpr int64_t M56 = 0x00FFFFFFFFFFFFFFll;

// Registers the inline forms of this file read and write.
bool plain_register(unsigned code) { return (code >= R_X0 && code <= 31) || code == R_VBA || code == R_LA; }

bool accumulator_part(unsigned code) { return code >= R_A0 && code <= R_B1; }

unsigned address_register_bit(unsigned code) { return code >= R_R0 && code < R_R0 + 8 ? 1u << (code - R_R0) : 0u; }

// Bit operation codes of the routines: BCLR, BSET, BCHG, BTST.
enum : unsigned { OP_CLR = 0, OP_SET = 1, OP_CHG = 2, OP_TST = 3 };

bool is_bit_kind(unsigned k) { return k >= K_BCHG && k < K_BRCLR; }
unsigned bit_op_of(unsigned k) {
  static const uint8_t ops[4] = {OP_CHG, OP_CLR, OP_SET, OP_TST};
  return ops[(k - K_BCHG) / 5];
}

bool is_if_cc(const dsp_instruction& i) {
  return i.kind == K_PARALLEL && (i.move_class == 2 || i.move_class == 3) &&
         ((i.word >> 12) == 0x202 || (i.word >> 12) == 0x203);
}

// The ea field of a form, when the instruction has one (mode 6 is an
// absolute address or immediate data and updates nothing).
bool ea_field(const dsp_instruction& i, unsigned* field) {
  unsigned k = i.kind;
  if ((is_bit_kind(k) && i.form == 0) || k == K_MOVEC_EA || k == K_VSL) {
    *field = i.field;
    return true;
  }
  if (k == K_LUA_EA) {
    *field = i.field & 0x1F;
    return true;
  }
  return false;
}

// The register an instruction writes (none: 0xFF).
unsigned written_register(const dsp_instruction& i) {
  unsigned k = i.kind;
  if (is_bit_kind(k)) return i.form == 4 && bit_op_of(k) != OP_TST ? i.reg : 0xFF;
  switch (k) {
    case K_MOVE_DISP_LONG:
    case K_MOVE_DISP_SHORT:
    case K_MOVEC_EA:
    case K_MOVEC_AA:
      return i.w ? i.reg : 0xFF;
    case K_MOVEC_REG:
      return i.w ? i.reg2 : i.reg;
    case K_MOVEC_IMM:
    case K_LUA_EA:
    case K_LUA_DISP:
    case K_LRA_REG:
    case K_LRA_ABS:
      return i.reg;
    default:
      return 0xFF;
  }
}

}  // namespace

struct inline_bit_family::impl {
  inline_emitter& e;
  using value = jit::value;
  using op = jit::function::op;
  using cond = jit::cond;

  jit::function& f() { return e.f_; }

  // The address of an ea field; mode 6 is the absolute address in the
  // second word.
  value address(unsigned field, uint32_t ext) {
    if (((field >> 3) & 7) == 6) return e.k32(static_cast<int32_t>(ext & M24));
    return e.ea(field);
  }

  // Part A0/B0 (bits 0-23), A1/B1 (24-47) or A2/B2 (48-55) of an accumulator.
  static unsigned part_shift(unsigned code) { return code >= R_A1 ? 24 : code >= R_A2 ? 48 : 0; }
  static int64_t part_mask(unsigned code) { return code == R_A2 || code == R_B2 ? 0xFF : M24; }

  value read_part(unsigned code) {
    value t = e.cp(e.acc(code & 1));
    if (unsigned s = part_shift(code)) f().apply_const(op::shr, t, s);
    f().apply_const(op::and_, t, part_mask(code));
    value r = e.t32();
    f().assign(r, t);
    return r;
  }
  void write_part(unsigned code, value v) {
    unsigned s = part_shift(code);
    int64_t m = part_mask(code);
    value t = e.t64();
    f().assign(t, v);
    f().apply_const(op::and_, t, m);
    if (s) f().apply_const(op::shl, t, s);
    value keep = e.k64(~(m << s) & M56);
    value a = e.modify_acc(code & 1);
    f().apply(op::and_, a, keep);
    f().apply(op::or_, a, t);
  }

  // The register as the instruction set reads a register operand: A and B
  // through the data shifter/limiter, A2/B2 as stored (8 bits).
  value read_register(unsigned code) {
    if (code == R_A || code == R_B) return e.move_source(code);
    if (accumulator_part(code)) return read_part(code);
    return e.cp(e.reg(code));
  }
  // The register as a move source: as above, with A2/B2 sign-extended to 24 bits.
  value move_source(unsigned code) {
    value v = read_register(code);
    if (code == R_A2 || code == R_B2) {
      f().apply_const(op::xor_, v, 0x80);
      f().apply_const(op::sub, v, 0x80);
      f().apply_const(op::and_, v, M24);
    }
    return v;
  }
  // The register as a move destination (its write width; A and B take the
  // word sign-extended, with the low part cleared).
  void move_destination(unsigned code, value v) {
    if (code == R_A || code == R_B) {
      e.move_destination(code, v);
      return;
    }
    if (accumulator_part(code)) {
      write_part(code, v);
      return;
    }
    if (code == R_VBA) {
      value t = e.cp(v);
      f().apply_const(op::and_, t, 0xFFFF00);
      e.set_reg(code, t);
      return;
    }
    e.set_reg(code, v);
  }

  // C := bit n of the operand (0 above its width); other SR bits stay, and
  // whatever is pending stays pending.
  void set_carry(value v, unsigned n) {
    e.overflow_vars();
    f().assign(e.ovc_, e.bit(v, n));
    e.c_pending_ = true;
  }

  value apply_bit(unsigned bop, value v, unsigned n) {
    value r = e.cp(v);
    int32_t mask = static_cast<int32_t>(1u << n);
    if (bop == OP_CLR)
      f().apply_const(op::and_, r, ~mask);
    else if (bop == OP_SET)
      f().apply_const(op::or_, r, mask);
    else
      f().apply_const(op::xor_, r, mask);
    return r;
  }

  void bit_operation(const dsp_instruction& i, uint32_t ext) {
    unsigned bop = bit_op_of(i.kind), n = i.n & 31;
    if (i.form == 0 || i.form == 1) {
      value a = i.form == 0 ? address(i.field, ext) : e.k32(i.field);
      value v = e.load(i.space, a);
      set_carry(v, n);
      if (bop != OP_TST) e.store(i.space, a, apply_bit(bop, v, n));
      return;
    }
    value v = read_register(i.reg);
    if (bop != OP_TST) move_destination(i.reg, apply_bit(bop, v, n));
    set_carry(v, n);
  }

  void move_displacement(const dsp_instruction& i, uint32_t ext) {
    uint32_t disp = i.kind == K_MOVE_DISP_LONG ? ext & M24 : static_cast<uint32_t>(i.imm);
    value a = e.cp(e.reg(R_R0 + i.rn));
    f().apply_const(op::add, a, static_cast<int32_t>(disp));
    f().apply_const(op::and_, a, M24);
    if (i.w) {
      move_destination(i.reg, e.load(i.space, a));
    } else {
      value v = move_source(i.reg);
      e.store(i.space, a, v);
    }
  }

  void movec_memory(const dsp_instruction& i, uint32_t ext) {
    bool ea_form = i.kind == K_MOVEC_EA;
    bool mode6 = ea_form && ((i.field >> 3) & 7) == 6;
    bool immediate = mode6 && (i.field & 7) != 0;
    value a = ea_form ? address(i.field, ext) : e.k32(i.field);
    if (i.w) {
      value v = immediate ? e.k32(static_cast<int32_t>(ext & M24)) : e.load(i.space, a);
      move_destination(i.reg, v);
    } else {
      value v = move_source(i.reg);
      e.store(i.space, a, v);
    }
  }

  void lua_ea(const dsp_instruction& i) {
    unsigned n = i.field & 7;
    value old = e.cp(e.reg(R_R0 + n));
    e.ea(i.field & 0x1F);
    value updated = e.cp(e.reg(R_R0 + n));
    e.set_reg(R_R0 + n, old);
    move_destination(i.reg, updated);
  }

  void vsl(const dsp_instruction& i, uint32_t ext) {
    value a = address(i.field, ext);
    value s = e.acc(i.acc2 & 1);
    value hi = e.cp(s);
    f().apply_const(op::shr, hi, 24);
    value x = e.t32();
    f().assign(x, hi);
    f().apply_const(op::and_, x, M24);
    value y = e.t32();
    f().assign(y, s);
    f().apply_const(op::shl, y, 1);
    if (i.n & 1) f().apply_const(op::or_, y, 1);
    f().apply_const(op::and_, y, M24);
    e.store(0, a, x);
    e.store(1, a, y);
  }

  // IFcc, IFcc.U: the operation runs unconditionally; when the condition
  // (of SR before it) is false, A, B and SR come back; IFcc keeps SR in
  // any case.
  void if_cc(const dsp_instruction& i, unsigned len) {
    bool update = (i.word >> 12) == 0x203;
    value c = e.condition((i.word >> 8) & 15, len);  // settles SR first
    value old_sr = e.cp(e.reg(R_SR));
    value a = e.cp(e.acc(0)), b = e.cp(e.acc(1));
    e.alu(i.alu);
    if (update) {
      e.materialise();
      value sr = e.cp(e.reg(R_SR));
      f().select_into(sr, c, cond::eq, 0, old_sr);
      e.set_reg(R_SR, sr);
    } else {
      // The operation's condition codes are dropped: nothing it left
      // pending reaches SR.
      e.nzeu_pending_ = false;
      e.v_pending_ = e.l_pending_ = e.c_pending_ = false;
      e.set_reg(R_SR, old_sr);
    }
    value na = e.modify_acc(0);
    f().select_into(na, c, cond::eq, 0, a);
    value nb = e.modify_acc(1);
    f().select_into(nb, c, cond::eq, 0, b);
  }
};

bool inline_bit_family::supported(const dsp_instruction& i) {
  unsigned k = i.kind;
  if (is_bit_kind(k)) {
    if (i.form == 0 || i.form == 1) return true;
    return i.form == 4 && plain_register(i.reg);
  }
  switch (k) {
    case K_MOVE_DISP_LONG:
    case K_MOVE_DISP_SHORT:
    case K_MOVEC_EA:
    case K_MOVEC_AA:
    case K_MOVEC_IMM:
    case K_LUA_EA:
    case K_LUA_DISP:
    case K_LRA_REG:
    case K_LRA_ABS:
      return plain_register(i.reg);
    case K_MOVEC_REG:
      return plain_register(i.reg) && plain_register(i.reg2);
    case K_VSL:
      return true;
    default:
      break;
  }
  return is_if_cc(i) && i.alu.kind <= 39;
}

void inline_bit_family::emit(inline_emitter& e, const dsp_instruction& i, uint32_t pc, uint32_t ext, unsigned len) {
  impl m{e};
  unsigned k = i.kind;
  if (is_bit_kind(k)) {
    m.bit_operation(i, ext);
    return;
  }
  switch (k) {
    case K_MOVE_DISP_LONG:
    case K_MOVE_DISP_SHORT:
      m.move_displacement(i, ext);
      return;
    case K_MOVEC_EA:
    case K_MOVEC_AA:
      m.movec_memory(i, ext);
      return;
    case K_MOVEC_REG: {
      unsigned from = i.w ? i.reg : i.reg2, to = i.w ? i.reg2 : i.reg;
      m.move_destination(to, m.move_source(from));
      return;
    }
    case K_MOVEC_IMM:
      m.move_destination(i.reg, e.k32(static_cast<int32_t>(i.imm & 0xFF)));
      return;
    case K_LUA_EA:
      m.lua_ea(i);
      return;
    case K_LUA_DISP: {
      jit::value v = e.cp(e.reg(R_R0 + i.rn));
      e.f_.apply_const(jit::function::op::add, v, i.imm);
      e.f_.apply_const(jit::function::op::and_, v, M24);
      e.set_reg(i.reg, v);
      return;
    }
    case K_LRA_REG: {
      jit::value v = e.cp(e.reg(R_R0 + i.rn));
      e.f_.apply_const(jit::function::op::add, v, static_cast<int32_t>(pc & M24));
      e.f_.apply_const(jit::function::op::and_, v, M24);
      m.move_destination(i.reg, v);
      return;
    }
    case K_LRA_ABS:
      m.move_destination(i.reg, e.k32(static_cast<int32_t>((pc + ext) & M24)));
      return;
    case K_VSL:
      m.vsl(i, ext);
      return;
    default:
      break;
  }
  if (is_if_cc(i)) m.if_cc(i, len);
}

unsigned inline_bit_family::updated_registers(const dsp_instruction& i) {
  unsigned field;
  if (!ea_field(i, &field)) return 0;
  unsigned mode = (field >> 3) & 7;
  return mode != 4 && mode != 6 ? 1u << (field & 7) : 0;
}

unsigned inline_bit_family::updated_by_offset(const dsp_instruction& i) {
  unsigned field;
  if (!ea_field(i, &field)) return 0;
  unsigned mode = (field >> 3) & 7;
  return mode == 0 || mode == 1 || mode == 5 ? 1u << (field & 7) : 0;
}

unsigned inline_bit_family::moved_address_registers(const dsp_instruction& i) {
  unsigned code = written_register(i);
  return code == 0xFF ? 0 : address_register_bit(code);
}

}  // namespace dsp
