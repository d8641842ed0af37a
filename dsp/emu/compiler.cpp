// Block compiler: forms blocks of DSP instructions, turns forward branches
// inside a block into skips, and emits one host function per block (or per
// single instruction) through the code generator facade.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "compiler.h"
#include "inline_emit.h"
#include "inline_families.h"
#include "runtime.h"

namespace dsp {
namespace {

constexpr uint32_t M24 = 0xFFFFFF;

bool is_do_dor_enddo_rep(unsigned k) { return k >= K_DO_EA && k <= K_REP_REG; }

bool is_barrier(const dsp_instruction& i) {
  unsigned k = i.kind;
  if (k >= 24 && k <= 44) return true;
  if (k >= 65 && k <= 115) return true;
  switch (k) {
    case K_ILLEGAL:
    case K_RTI:
    case K_RTS:
    case K_STOP:
    case K_WAIT:
    case K_TRAP:
    case K_TRAPCC:
      return true;
    case K_ANDI:
    case K_ORI:
      return i.n >= 2;
    case K_BCHG + 4:
    case K_BCLR + 4:
    case K_BSET + 4:
    case K_BTST + 4:
      return dsp_register_stack_mode(i.reg);
    case K_MOVEC_EA:
    case K_MOVEC_AA:
    case K_MOVEM_EA:
    case K_MOVEM_AA:
    case K_MOVEC_IMM:
      return dsp_register_stack_mode(i.reg);
    case K_MOVEC_REG:
      return dsp_register_stack_mode(i.reg) || dsp_register_stack_mode(i.reg2);
    default:
      return false;
  }
}

// Instructions that read or write the stack and mode registers, or the stack.
bool touches_stack_regs(const dsp_instruction& i) {
  unsigned k = i.kind;
  switch (k) {
    case K_ENDDO:
    case K_ILLEGAL:
    case K_RTI:
    case K_RTS:
    case K_TRAP:
    case K_TRAPCC:
      return true;
    case K_MOVEC_REG:
      return dsp_register_stack_mode(i.reg) || dsp_register_stack_mode(i.reg2);
    case K_MOVEC_EA:
    case K_MOVEC_AA:
    case K_MOVEC_IMM:
    case K_MOVEM_EA:
    case K_MOVEM_AA:
    case K_MOVEP_PP_REG:
    case K_MOVEP_QQ_REG:
      return dsp_register_stack_mode(i.reg);
    default:
      break;
  }
  if (k >= K_BCHG && k <= K_JSSET + 4 && (k - K_BCHG) % 5 == 4) return dsp_register_stack_mode(i.reg);
  return false;
}

bool writes_program(const dsp_instruction& i) {
  unsigned k = i.kind;
  return (k == K_MOVEM_EA || k == K_MOVEM_AA || k == K_MOVEP_PP_PEA || k == K_MOVEP_QQ_PEA) && i.w == 0;
}

bool peripheral_write_candidate(unsigned k) {
  return k == 47 || k == 48 || k == 52 || k == 53 || k == 57 || k == 58 || (k >= 128 && k <= 133);
}

// Instructions outside the barriers that may store an exception delay.
bool may_request_exception(const dsp_instruction& i) {
  unsigned k = i.kind;
  return (k == K_MOVE_DISP_LONG || k == K_MOVEP_PP_REG || k == K_MOVEP_QQ_REG) && (i.reg == R_SSH || i.reg == R_SP);
}

bool skip_capable(const dsp_instruction& i, uint32_t pc, uint32_t ext, uint32_t* target) {
  unsigned k = i.kind;
  if (k == K_BCC_SHORT) {
    *target = (pc + i.imm) & M24;
    return true;
  }
  if (k == K_BCC_LONG) {
    *target = (pc + ext) & M24;
    return true;
  }
  bool rel = k >= K_BRCLR && k < K_BSCLR;
  bool abs = k >= K_JCLR && k < K_JSCLR;
  if (!rel && !abs) return false;
  if (i.form == 4 && i.reg == R_SSH) return false;
  *target = rel ? ((pc + ext) & M24) : (ext & M24);
  return true;
}

void refuse_if_unsupported(unsigned k) {
  switch (k) {
    case K_RESET:
      dsp_hard_stop("Unqualified Xbox DSP RESET");
    case K_WAIT:
      dsp_hard_stop("Unqualified Xbox DSP WAIT/peripheral scheduling");
    case K_DEBUG:
      dsp_hard_stop("Unqualified Xbox DSP DEBUG");
    case K_DEBUGCC:
      dsp_hard_stop("Unqualified Xbox DSP DEBUGcc");
    default:
      break;
  }
}

struct emitter {
  core& c;
  jit::function f;
  jit::value st;
  jit::value cycles;
  unsigned pending = 0;
  inline_emitter ie;
  bool use_inline;
  bool entry_guarded = false;  // the assumptions of inline code were tested on entry

  explicit emitter(core& cc, bool inline_code)
      : c(cc), f(cc.code->mod), st(f.param()), cycles(f.var32(0)), ie(cc, f, st), use_inline(inline_code) {}
  const exec_rec* record(const dsp_instruction& i, uint32_t pc, uint32_t ext) {
    exec_rec r;
    r.inst = i;
    r.pc = pc & M24;
    r.ext = ext & M24;
    r.len = static_cast<uint8_t>(dsp_instruction_words(i));
    return c.code->records.add(r);
  }
  void flush() {
    if (pending) {
      f.add_const(cycles, pending);
      pending = 0;
    }
  }
  void emit_instruction(const exec_rec* r) {
    refuse_if_unsupported(r->inst.kind);
    pending += dsp_instruction_cycles(r->inst);
    ie.sync();
    f.call(reinterpret_cast<const void*>(&dsp_exec_instruction), {st, f.imm_ptr(r)});
    ie.advance_stored();
  }
  // Leaves the function with pc := next when the loaded field differs from k.
  void exit_unless(int32_t offset, bool byte, int64_t k, uint32_t next) {
    ie.sync();
    flush();
    jit::value v = byte ? f.load8(st, offset) : f.load32(st, offset);
    jit::block cont = f.new_block();
    f.branch(v, jit::cond::eq, k, cont);
    f.store32_const(st, offsetof(dsp_state, pc), next & M24);
    f.ret(cycles);
    f.bind(cont);
  }
  void barrier_end(uint32_t next) {
    ie.sync();
    flush();
    jit::value adv = f.load32(st, offsetof(dsp_state, pc_advance));
    jit::block done = f.new_block();
    f.branch(adv, jit::cond::eq, 0, done);
    f.store32_const(st, offsetof(dsp_state, pc), next & M24);
    f.bind(done);
    f.ret(cycles);
  }
  void normal_end(uint32_t pc, bool any) {
    ie.sync();
    flush();
    f.store32_const(st, offsetof(dsp_state, pc), pc & M24);
    if (!any) f.store32_const(st, offsetof(dsp_state, pc_advance), 0);
    f.ret(cycles);
  }
};

uint32_t fetch(const core& c, uint32_t a) { return dsp_mem_read(c.st, 2, a & M24); }

// The forward skips open while a region is scanned: each must land after
// itself and no later than the skip that encloses it (or the region's limit).
struct skip_nest {
  std::vector<uint32_t> targets;
  void reach(uint32_t a) {
    while (!targets.empty() && targets.back() == a) targets.pop_back();
  }
  bool open(uint32_t a, unsigned len, uint32_t t, uint32_t limit) {
    uint32_t bound = targets.empty() ? limit : targets.back();
    if (t < a + len || t > bound) return false;
    targets.push_back(t);
    return true;
  }
};

// Scans a forward skip region [from, target): every instruction must be one
// that a skip may jump over. Returns the number of instructions, or -1.
int scan_skip(const core& c, uint32_t from, uint32_t target) {
  skip_nest nest;
  uint32_t a = from;
  int count = 0;
  while (a < target) {
    nest.reach(a);
    dsp_instruction i = dsp_decode(fetch(c, a));
    uint32_t ext = fetch(c, a + 1);
    unsigned len = dsp_instruction_words(i);
    uint32_t t;
    if (skip_capable(i, a, ext, &t)) {
      if (!nest.open(a, len, t, target)) return -1;
    } else if (is_do_dor_enddo_rep(i.kind) || is_barrier(i) || writes_program(i)) {
      return -1;
    }
    a += len;
    ++count;
  }
  if (a != target) return -1;
  for (uint32_t t : nest.targets)
    if (t != target) return -1;
  return count;
}

struct skip_entry {
  uint32_t target;
  jit::block join;
  inline_emitter::arm_snapshot arm;
};

// A forward branch compiled as a skip: the instructions up to its target
// run only when it is not taken. Inline code tests the condition itself.
void open_skip(emitter& e, const exec_rec* rec, uint32_t target, std::vector<skip_entry>& skips) {
  jit::value taken;
  skip_entry entry{target, e.f.new_block(), {}};
  if (e.use_inline && (rec->inst.kind == K_BCC_SHORT || rec->inst.kind == K_BCC_LONG)) {
    taken = e.ie.condition(rec->inst.cc, rec->len);
  } else {
    e.ie.sync();
    taken = e.f.call(reinterpret_cast<const void*>(&dsp_exec_skip_predicate), {e.st, e.f.imm_ptr(rec)});
    e.ie.advance_stored();
  }
  e.ie.begin_arm(entry.arm);
  e.pending += dsp_instruction_cycles(rec->inst);
  e.flush();
  e.f.branch(taken, jit::cond::ne, 0, entry.join);
  skips.push_back(entry);
}

// Joins the skips whose target is `pc` (every open skip when `all`).
void close_skips(emitter& e, std::vector<skip_entry>& skips, uint32_t pc, bool all = false) {
  while (!skips.empty() && (all || skips.back().target == pc)) {
    e.ie.join_arm(skips.back().arm);
    e.flush();
    e.f.jump(skips.back().join);
    e.f.bind(skips.back().join);
    skips.pop_back();
  }
}

// The smallest end of the X and Y arrays that inline code indexes directly
// (0 when either space has none).
uint32_t array_limit(const dsp_state& s) {
  uint32_t limit = 0xFFFFFFFF;
  for (unsigned space = 0; space < 2; ++space) {
    if (s.region_counts[space] < 1 || !s.regions[space][0].is_array() || s.regions[space][0].start != 0) return 0;
    limit = std::min(limit, s.regions[space][0].end);
  }
  return limit;
}

// Tests the assumptions of inline code: no scaling, the saturation mode as
// it is now (the code saturates its results when it is set), and
// each listed address register's modifier as it was when the code was
// compiled (linear, or a modulo of 2 to 0x8000 words when not updated by Nn),
// so that the inline updates use it as a constant. A modifier outside those
// is tested for the same range at run time and used as a variable. Branches
// to `slow` when an assumption does not hold.
void emit_guard(emitter& e, unsigned regs_used, unsigned regs_by_n, jit::block slow, unsigned range_candidates = 0) {
  jit::value sr = e.f.load32(e.st, static_cast<int32_t>(offsetof(dsp_state, regs) + 4 * R_SR));
  e.f.apply_const(jit::function::op::and_, sr, 0x100C00);
  const bool sm = e.c.st.regs[R_SR] & SR_SM;
  e.f.branch(sr, jit::cond::ne, sm ? SR_SM : 0, slow);
  e.ie.set_saturation(sm);
  e.ie.clear_fixed_modifiers();
  for (unsigned n = 0; n < 8; ++n) {
    if (!(regs_used & (1u << n))) continue;
    jit::value m = e.f.load32(e.st, static_cast<int32_t>(offsetof(dsp_state, regs) + 4 * (R_M0 + n)));
    e.f.apply_const(jit::function::op::and_, m, 0xFFFFFF);
    uint32_t now = e.c.st.regs[R_M0 + n] & M24;
    bool by_n = regs_by_n & (1u << n);
    if (now == M24 || (!by_n && now - 1 < 0x7FFF)) {
      e.ie.fix_modifier(n, now);
      e.f.branch(m, jit::cond::ne, now, slow);
      uint32_t mask = 1;
      while (mask < now) mask = (mask << 1) | 1;
      uint32_t limit = array_limit(e.c.st);
      if ((range_candidates & (1u << n)) && now != M24 && mask == now && limit > 0) {
        // A power-of-two buffer wholly inside the arrays: every address the
        // register gives in this block is, so its accesses need no bounds test.
        jit::value r = e.f.load32(e.st, static_cast<int32_t>(offsetof(dsp_state, regs) + 4 * (R_R0 + n)));
        e.f.apply_const(jit::function::op::and_, r, 0xFFFFFF);
        e.f.apply_const(jit::function::op::or_, r, static_cast<int32_t>(mask));
        e.f.branch(r, jit::cond::uge, static_cast<int64_t>(limit), slow);
        e.ie.fix_in_range(n);
      }
      continue;
    }
    if (by_n) {
      e.f.branch(m, jit::cond::ne, 0xFFFFFF, slow);
      continue;
    }
    jit::block ok = e.f.new_block();
    e.f.branch(m, jit::cond::eq, 0xFFFFFF, ok);
    e.f.apply_const(jit::function::op::sub, m, 1);
    e.f.branch(m, jit::cond::uge, 0x7FFF, slow);
    e.f.bind(ok);
  }
}

// A run of inline instructions, guarded once for its assumptions (no scaling,
// the saturation mode, addressing the inline code handles), with the
// instruction routines as the path when they do not hold.
void emit_inline_run(emitter& e, const std::vector<const exec_rec*>& run) {
  if (e.entry_guarded) {  // the cache carries on from and into the code around
    for (const exec_rec* r : run) {
      e.ie.emit(r->inst, r->pc, r->ext, r->len);
      e.pending += dsp_instruction_cycles(r->inst);
    }
    return;
  }
  unsigned regs_used = 0, regs_by_n = 0;
  for (const exec_rec* r : run) {
    regs_used |= inline_emitter::updated_registers(r->inst);
    regs_by_n |= inline_emitter::updated_by_offset(r->inst);
  }
  e.ie.sync();
  jit::block slow = e.f.new_block(), done = e.f.new_block();
  emit_guard(e, regs_used, regs_by_n, slow);
  for (const exec_rec* r : run) e.ie.emit(r->inst, r->pc, r->ext, r->len);
  e.ie.sync();
  e.f.jump(done);
  e.f.bind(slow);
  for (const exec_rec* r : run) e.f.call(reinterpret_cast<const void*>(&dsp_exec_instruction), {e.st, e.f.imm_ptr(r)});
  e.f.bind(done);
  for (const exec_rec* r : run) e.pending += dsp_instruction_cycles(r->inst);
}

// Instruction routines that may change what inline code assumes: the scaling
// and saturation modes of SR, or the modifier registers.
bool may_write_modes(const dsp_instruction& i) {
  auto mode_reg = [](unsigned code) { return code == R_SR || (code >= R_M0 && code < R_M0 + 8); };
  unsigned k = i.kind;
  switch (k) {
    case K_ANDI:
    case K_ORI:
      return i.n == 0;
    case K_MOVEC_EA:
    case K_MOVEC_AA:
    case K_MOVEC_IMM:
    case K_MOVEM_EA:
    case K_MOVEM_AA:
    case K_MOVEP_PP_REG:
    case K_MOVEP_QQ_REG:
    case K_MOVE_DISP_LONG:
      return mode_reg(i.reg);
    case K_MOVEC_REG:
      return mode_reg(i.reg) || mode_reg(i.reg2);
    default:
      break;
  }
  if (k >= K_BCHG && k < K_BRCLR && (k - K_BCHG) % 5 == 4) return mode_reg(i.reg);
  return false;
}

// An instruction compiled as inline code: one with an inline form that
// neither ends the block, nor changes what inline code assumes, nor needs
// the exits that follow stack, exception and peripheral accesses.
bool inline_form(const dsp_instruction& i) {
  if (!inline_emitter::supported(i)) return false;
  uint32_t target;
  return !is_barrier(i) && !touches_stack_regs(i) && !may_write_modes(i) && !may_request_exception(i) &&
         !peripheral_write_candidate(i.kind) && !writes_program(i) && !is_do_dor_enddo_rep(i.kind) &&
         !skip_capable(i, 0, 0, &target);
}

bool is_counted_do(unsigned k) { return (k >= K_DO_EA && k <= K_DO_REG) || (k >= K_DOR_EA && k <= K_DOR_REG); }
bool is_rep(unsigned k) { return k >= K_REP_EA && k <= K_REP_REG; }
uint32_t loop_address(const dsp_instruction& i, uint32_t pc, uint32_t ext) {
  return (i.kind >= K_DOR_EA ? pc + ext : ext) & M24;
}

// Instructions a loop body (or a REP) may hold when it is compiled inline.
bool body_refuses(const dsp_instruction& i) {
  unsigned k = i.kind;
  if (is_barrier(i) || touches_stack_regs(i) || peripheral_write_candidate(k)) return true;  // BTST pp/qq is allowed
  if ((k == K_MOVEM_EA || k == K_MOVEM_AA) && i.w == 0) return true;
  return false;
}

// The compile-time scan of a loop body [start, la]; returns the instruction
// count, or -1 when the loop is not compiled inline.
int scan_loop_body(const core& c, uint32_t start, uint32_t la, uint32_t limit, unsigned depth) {
  const uint32_t top = dsp_space_top(c.st, 2);
  if (depth > 8 || c.st.region_counts[2] == 0 || la >= top) return -1;
  if (!(la + 1 < limit) || la < start) return -1;
  skip_nest nest;
  std::vector<uint32_t>& pending = nest.targets;
  uint32_t a = start;
  int count = 0;
  while (a <= la) {
    nest.reach(a);
    dsp_instruction i = dsp_decode(fetch(c, a));
    uint32_t ext = fetch(c, a + 1);
    unsigned len = dsp_instruction_words(i);
    uint32_t t;
    if (skip_capable(i, a, ext, &t)) {
      if (!nest.open(a, len, t, la)) return -1;
      count += 1;
      a += len;
      continue;
    }
    if (is_counted_do(i.kind)) {
      if (!pending.empty()) return -1;
      uint32_t inner = loop_address(i, a, ext);
      if (inner >= la) return -1;
      int n = scan_loop_body(c, a + 2, inner, la + 1, depth + 1);
      if (n < 0) return -1;
      count += 1 + n;
      a = inner + 1;
      continue;
    }
    if (i.kind == K_DO_FOREVER || i.kind == K_DOR_FOREVER) return -1;
    if (is_rep(i.kind)) {
      if (!pending.empty() || a + 1 >= top) return -1;
      dsp_instruction ri = dsp_decode(fetch(c, a + 1));
      if (body_refuses(ri) || is_do_dor_enddo_rep(ri.kind)) return -1;
      uint32_t end = a + 1 + dsp_instruction_words(ri);
      if (end > la + 1) return -1;
      count += 2;
      a = end;
      continue;
    }
    if (body_refuses(i)) return -1;
    a += len;
    count += 1;
  }
  if (a != la + 1 || !pending.empty() || count > 64) return -1;
  return count;
}

void emit_rep_inline(emitter& e, const exec_rec* rep, const exec_rec* rrec);
void emit_body(emitter& e, uint32_t from, uint32_t la);

// Instructions that name LA or LC: a loop body of inline code keeps LC in
// a variable of its own, so they are not part of one.
bool names_loop_register(const dsp_instruction& i) {
  return i.kind != K_PARALLEL && (i.reg == R_LA || i.reg == R_LC || i.reg2 == R_LA || i.reg2 == R_LC);
}

int32_t reg_word(unsigned code) { return static_cast<int32_t>(offsetof(dsp_state, regs) + 4 * code); }

// The state word of the system stack at index `q` (0-15).
jit::value stack_slot(emitter& e, bool high, jit::value q) {
  jit::value at = e.f.fresh64();
  int32_t base = static_cast<int32_t>(high ? offsetof(dsp_state, ssh_stack) : offsetof(dsp_state, ssl_stack));
  e.f.lea_indexed_into(at, e.st, q, base);
  return at;
}

// Branches to `slow` unless the system stack can take (pushes > 0) or give
// (pushes < 0) two entries without an error and stack extension is off;
// returns SP's index bits.
jit::value stack_room(emitter& e, bool push, jit::block slow) {
  jit::value omr = e.f.load32(e.st, reg_word(R_OMR));
  e.f.apply_const(jit::function::op::and_, omr, OMR_SEN);
  e.f.branch(omr, jit::cond::ne, 0, slow);
  jit::value t = e.f.load32(e.st, reg_word(R_SP));
  e.f.apply_const(jit::function::op::and_, t, 0xF);
  if (push)
    e.f.branch(t, jit::cond::uge, 14, slow);
  else
    e.f.branch(t, jit::cond::ult, 2, slow);
  return t;
}

// SP := its high bits with index `index`; SC += delta.
void set_stack_pointer(emitter& e, jit::value index, int delta) {
  using op = jit::function::op;
  jit::value sp = e.f.load32(e.st, reg_word(R_SP));
  e.f.apply_const(op::and_, sp, 0x30);
  e.f.apply(op::or_, sp, index);
  e.f.store32(e.st, reg_word(R_SP), sp);
  jit::value sc = e.f.load32(e.st, reg_word(R_SC));
  e.f.apply_const(op::add, sc, delta);
  e.f.apply_const(op::and_, sc, 0x1F);
  e.f.store32(e.st, reg_word(R_SC), sc);
}

// DO #count (count above 0) as inline code when the stack has room: the two
// pushes of (LA, LC) and (loop start, SR), then LA, LF and LC, all in the
// state record; otherwise the instruction's routine.
void emit_do_entry(emitter& e, const exec_rec* rec, uint32_t la, uint32_t start, uint32_t count) {
  using op = jit::function::op;
  e.ie.settle_flags();
  e.ie.release({R_SR, R_LA, R_LC, R_SP, R_SSH, R_SSL, R_SC, R_OMR});
  e.ie.set_advance(rec->len);
  jit::block slow = e.f.new_block(), done = e.f.new_block();
  jit::value t = stack_room(e, true, slow);
  jit::value q = e.f.fresh32();
  e.f.assign(q, t);
  e.f.apply_const(op::add, q, 1);
  jit::value la_old = e.f.load32(e.st, reg_word(R_LA)), lc_old = e.f.load32(e.st, reg_word(R_LC));
  e.f.store32_at(stack_slot(e, true, q), la_old);
  e.f.store32_at(stack_slot(e, false, q), lc_old);
  e.f.apply_const(op::add, q, 1);
  jit::value sr = e.f.load32(e.st, reg_word(R_SR));
  jit::value k = e.f.var32(static_cast<int32_t>(start));
  e.f.store32_at(stack_slot(e, true, q), k);
  e.f.store32_at(stack_slot(e, false, q), sr);
  set_stack_pointer(e, q, 2);
  e.f.store32_const(e.st, reg_word(R_SSH), start);
  e.f.store32(e.st, reg_word(R_SSL), sr);
  e.f.store32_const(e.st, reg_word(R_LA), la & M24);
  e.f.apply_const(op::or_, sr, 0x8000);
  e.f.apply_const(op::and_, sr, 0xFBEFFF & ~0x10000);
  e.f.store32(e.st, reg_word(R_SR), sr);
  e.f.store32_const(e.st, reg_word(R_LC), count);
  e.f.jump(done);
  e.f.bind(slow);
  e.f.call(reinterpret_cast<const void*>(&dsp_exec_instruction), {e.st, e.f.imm_ptr(rec)});
  e.f.bind(done);
}

// The end of a loop whose DO was compiled by emit_do_entry: the two pops,
// restoring LF (and FV) from the saved SR and LA and LC from the stack.
void emit_do_exit(emitter& e) {
  using op = jit::function::op;
  jit::block slow = e.f.new_block(), done = e.f.new_block();
  jit::value t = stack_room(e, false, slow);
  jit::value saved = e.f.fresh32();
  e.f.load32_indexed_into(saved, e.st, t, static_cast<int32_t>(offsetof(dsp_state, ssl_stack)));
  e.f.apply_const(op::and_, saved, 0x18000);
  jit::value sr = e.f.load32(e.st, reg_word(R_SR));
  e.f.apply_const(op::and_, sr, static_cast<int64_t>(0xFFFE7FFFu & 0xFBEFFFu));
  e.f.apply(op::or_, sr, saved);
  e.f.store32(e.st, reg_word(R_SR), sr);
  e.f.apply_const(op::sub, t, 1);
  jit::value h = e.f.fresh32(), l = e.f.fresh32();
  e.f.load32_indexed_into(h, e.st, t, static_cast<int32_t>(offsetof(dsp_state, ssh_stack)));
  e.f.load32_indexed_into(l, e.st, t, static_cast<int32_t>(offsetof(dsp_state, ssl_stack)));
  e.f.store32(e.st, reg_word(R_LA), h);
  e.f.store32(e.st, reg_word(R_LC), l);
  e.f.apply_const(op::sub, t, 1);
  e.f.load32_indexed_into(h, e.st, t, static_cast<int32_t>(offsetof(dsp_state, ssh_stack)));
  e.f.load32_indexed_into(l, e.st, t, static_cast<int32_t>(offsetof(dsp_state, ssl_stack)));
  e.f.store32(e.st, reg_word(R_SSH), h);
  e.f.store32(e.st, reg_word(R_SSL), l);
  set_stack_pointer(e, t, -2);
  e.f.jump(done);
  e.f.bind(slow);
  e.f.call(reinterpret_cast<const void*>(&dsp_exec_loop_exit), {e.st});
  e.f.bind(done);
}

// A counted DO or DOR whose body is compiled as a loop inside the block.
void emit_do_loop_inline(emitter& e, const exec_rec* rec, uint32_t la) {
  uint32_t start = (rec->pc + 2) & M24;
  // A body that is one run of inline code keeps its registers in host
  // variables from pass to pass: loaded once before the loop, written back
  // at the end of each pass.
  std::vector<const exec_rec*> single;
  bool one_run = e.use_inline && e.entry_guarded;
  for (uint32_t a = start; one_run && a <= la;) {
    dsp_instruction bi = dsp_decode(fetch(e.c, a));
    if (!inline_form(bi) || names_loop_register(bi)) {
      one_run = false;
      break;
    }
    single.push_back(e.record(bi, a, fetch(e.c, a + 1)));
    a += dsp_instruction_words(bi);
  }
  // DO #count around such a body keeps the register cache across the loop.
  const uint32_t fixed_count = static_cast<uint32_t>(rec->inst.imm) & M24;
  const bool inline_do = one_run && rec->inst.kind == K_DO_IMM && fixed_count != 0;
  e.pending += dsp_instruction_cycles(rec->inst);
  jit::block after = e.f.new_block(), head = e.f.new_block(), run = e.f.new_block();
  if (inline_do) {
    emit_do_entry(e, rec, la, start, fixed_count);
    e.flush();
  } else {
    e.ie.sync();
    jit::value zero_count = e.f.call(reinterpret_cast<const void*>(&dsp_exec_instruction), {e.st, e.f.imm_ptr(rec)});
    e.ie.advance_stored();
    e.flush();
    e.f.branch(zero_count, jit::cond::ne, 0, after);
  }
  // An armed interrupt: leave with the loop set up; the run loop takes over.
  jit::value cd = e.f.load32(e.st, static_cast<int32_t>(offsetof(dsp_state, irq_countdown)));
  e.f.branch(cd, jit::cond::eq, -1, run);
  if (inline_do) e.ie.exit_write_back(false);
  e.f.store32_const(e.st, offsetof(dsp_state, pc), start);
  e.f.ret(e.cycles);
  e.f.bind(run);
  const int32_t lc_off = reg_word(R_LC);
  // A body of inline code never reads LC: the count stays in a variable
  // and reaches the state record on the exit paths.
  jit::value lc_var = one_run ? e.f.load32(e.st, lc_off) : jit::value{};
  // ... and the cycles in a variable of the loop's own, which the generator
  // keeps in a host register more readily than the function's.
  // A pass of inline code always takes the same cycles. Then the number of
  // passes this entry runs is known before the first: the count, or the
  // passes until the cycle limit is reached (at least one), whichever is
  // less. The loop then counts those passes alone, and the cycles and LC are
  // brought up to date once after it: the pass has no compare of its own
  // cycles, and the cycles' variable leaves the loop's registers free.
  uint32_t pass_cycles = 0;
  for (const exec_rec* r : single) pass_cycles += dsp_instruction_cycles(r->inst);
  const bool counted_passes = one_run && pass_cycles > 0 && pass_cycles < (1u << 10) && e.c.cycle_limit < (1u << 20);
  const jit::value outer_cycles = e.cycles;
  if (one_run && !counted_passes) {
    e.cycles = e.f.fresh32();
    e.f.assign(e.cycles, outer_cycles);
  }
  jit::value passes, planned;
  if (counted_passes) {
    using op = jit::function::op;
    // ceil((limit - cycles) / P), or 1 when the limit is reached already;
    // the division is a multiply by ceil(2^40 / P) and a shift, exact for
    // dividends below 2^40 / P.
    constexpr int shift = 40;
    const uint64_t magic = ((uint64_t{1} << shift) + pass_cycles - 1) / pass_cycles;
    jit::value left = e.f.var32(static_cast<int32_t>(e.c.cycle_limit));
    e.f.apply(op::sub, left, e.cycles);
    jit::value rounded = e.f.fresh32();
    e.f.assign(rounded, left);
    e.f.apply_const(op::add, rounded, pass_cycles - 1);
    e.f.select_into(rounded, left, jit::cond::slt, 1, e.f.var32(static_cast<int32_t>(pass_cycles)));
    jit::value wide = e.f.fresh64();
    e.f.assign(wide, rounded);
    e.f.apply(op::mul, wide, e.f.var64(static_cast<int64_t>(magic)));
    e.f.apply_const(op::shr, wide, shift);
    passes = e.f.fresh32();
    e.f.assign(passes, wide);
    jit::value fewer = e.f.fresh32();
    e.f.set_if_var(fewer, lc_var, jit::cond::ult, passes);
    e.f.select_into(passes, fewer, jit::cond::ne, 0, lc_var);
    planned = e.f.fresh32();
    e.f.assign(planned, passes);
  }
  uint32_t prologue = one_run ? e.f.save_position() : 0;
  e.f.bind(head);
  bool defer = false;
  if (one_run) {
    e.ie.begin_hoist(prologue);
    e.ie.begin_pass();
    for (const exec_rec* r : single) {
      e.ie.emit(r->inst, r->pc, r->ext, r->len);
      e.pending += dsp_instruction_cycles(r->inst);
    }
    defer = e.ie.pass_can_defer();
    e.ie.end_pass(defer);
    e.ie.end_hoist();
  } else {
    emit_body(e, start, la);
    e.ie.sync();
  }
  jit::value lc = one_run ? lc_var : jit::value{};
  jit::block exit_loop = e.f.new_block();
  if (counted_passes) {
    using op = jit::function::op;
    e.pending = 0;  // the passes' cycles are added below
    e.f.decrement_branch_nonzero(passes, head);
    jit::value spent = e.f.fresh32();
    e.f.assign(spent, planned);
    e.f.apply_const(op::mul, spent, pass_cycles);
    e.f.apply(op::add, e.cycles, spent);
    e.f.apply(op::sub, lc, planned);
    e.f.branch(lc, jit::cond::eq, 0, exit_loop);
  } else {
    e.flush();
    if (one_run) {
      e.f.decrement_branch_zero(lc, exit_loop);  // LC >= 1 here: no wrap below zero
    } else {
      lc = e.f.load32(e.st, lc_off);
      e.f.apply_const(jit::function::op::sub, lc, 1);
      e.f.apply_const(jit::function::op::and_, lc, 0xFFFFFF);
      e.f.store32(e.st, lc_off, lc);
      e.f.branch(lc, jit::cond::eq, 0, exit_loop);
    }
    e.f.branch(e.cycles, jit::cond::slt, static_cast<int64_t>(e.c.cycle_limit), head);
  }
  if (one_run) {
    e.ie.exit_write_back(defer);
    e.f.store32(e.st, lc_off, lc);
  }
  e.f.store32_const(e.st, offsetof(dsp_state, pc), start);
  e.f.ret(e.cycles);
  e.f.bind(exit_loop);
  if (one_run) {
    e.ie.exit_write_back(defer);
    e.f.store32(e.st, lc_off, lc);
    if (!counted_passes) e.f.assign(outer_cycles, e.cycles);
  }
  if (inline_do) {
    emit_do_exit(e);
    e.f.bind(after);
    e.cycles = outer_cycles;
    e.ie.flags_written();
    e.ie.release({R_SR, R_LA, R_LC, R_SP, R_SSH, R_SSL, R_SC}, false);  // written back before the exit
    return;
  }
  e.f.call(reinterpret_cast<const void*>(&dsp_exec_loop_exit), {e.st});
  e.f.bind(after);
  e.cycles = outer_cycles;
  e.ie.forget();
}

// REP #n of an instruction with an inline form, in code whose assumptions
// were tested on entry: the repetition is a loop of inline code that keeps
// its registers in host variables. LC ends as it was (REP restores it), so
// the count lives in a variable of its own; instructions that may read LC
// are not repeated this way.
bool emit_rep_of_inline(emitter& e, const exec_rec* rec, const exec_rec* rrec) {
  const dsp_instruction& ri = rrec->inst;
  uint32_t count = static_cast<uint32_t>(rec->inst.imm) & M24;
  if (!e.use_inline || !e.entry_guarded || rec->inst.kind != K_REP_IMM || count == 0 || !inline_form(ri) ||
      inline_bit_family::supported(ri))
    return false;
  e.ie.settle_flags();
  e.pending += dsp_instruction_cycles(rec->inst);
  e.flush();
  // REP keeps LC where the stepped core keeps it while it repeats (no inline
  // form writes LC, so the state record holds its value).
  jit::value saved = e.f.load32(e.st, reg_word(R_LC));
  e.f.apply_const(jit::function::op::and_, saved, 0xFFFFFF);
  e.f.store32(e.st, reg_word(R_REP_SAVE), saved);
  jit::value n = e.f.var32(static_cast<int32_t>(count));
  uint32_t prologue = e.f.save_position();
  jit::block head = e.f.new_block(), done = e.f.new_block();
  e.f.bind(head);
  e.ie.begin_hoist(prologue);
  e.ie.begin_pass();
  e.ie.emit(ri, rrec->pc, rrec->ext, rrec->len);
  e.pending += dsp_instruction_cycles(ri);
  e.ie.end_pass(e.ie.pass_can_defer());
  e.ie.end_hoist();
  e.flush();
  e.f.decrement_branch_zero(n, done);
  e.f.jump(head);
  e.f.bind(done);
  return true;
}

void emit_rep_inline(emitter& e, const exec_rec* rec, const exec_rec* rrec) {
  refuse_if_unsupported(rrec->inst.kind);
  if (emit_rep_of_inline(e, rec, rrec)) return;
  e.ie.sync();
  e.pending += dsp_instruction_cycles(rec->inst);
  jit::value n = e.f.call(reinterpret_cast<const void*>(&dsp_exec_rep_setup), {e.st, e.f.imm_ptr(rec)});
  e.flush();
  jit::block head = e.f.new_block(), after = e.f.new_block();
  e.f.branch(n, jit::cond::eq, 0, after);
  e.f.bind(head);
  const int32_t lc_off = static_cast<int32_t>(offsetof(dsp_state, regs) + 4 * R_LC);
  jit::value before = e.f.load32(e.st, lc_off);
  e.f.call(reinterpret_cast<const void*>(&dsp_exec_instruction), {e.st, e.f.imm_ptr(rrec)});
  e.f.add_const(e.cycles, dsp_instruction_cycles(rrec->inst));
  e.f.apply_const(jit::function::op::sub, before, 1);
  e.f.apply_const(jit::function::op::and_, before, 0xFFFFFF);
  e.f.store32(e.st, lc_off, before);
  e.f.branch(before, jit::cond::ne, 0, head);
  e.f.bind(after);
  e.f.call(reinterpret_cast<const void*>(&dsp_exec_rep_finish), {e.st, e.f.var32(static_cast<int32_t>(rrec->len))});
  e.ie.advance_stored();
}

// The instructions of an inlined loop body, from `from` to `la` inclusive
// (already accepted by scan_loop_body).
void emit_body(emitter& e, uint32_t from, uint32_t la) {
  core& c = e.c;
  std::vector<skip_entry> skips;
  uint32_t pc = from;
  while (pc <= la) {
    close_skips(e, skips, pc);
    uint32_t ext = fetch(c, pc + 1);
    dsp_instruction inst = dsp_decode(fetch(c, pc));
    unsigned len = dsp_instruction_words(inst);
    const exec_rec* rec = e.record(inst, pc, ext);
    uint32_t target;
    if (skip_capable(inst, pc, ext, &target)) {
      open_skip(e, rec, target, skips);
      pc += len;
      continue;
    }
    if (is_counted_do(inst.kind)) {
      uint32_t inner = loop_address(inst, pc, ext);
      emit_do_loop_inline(e, rec, inner);
      pc = inner + 1;
      continue;
    }
    if (is_rep(inst.kind)) {
      uint32_t at = pc + 1;
      dsp_instruction ri = dsp_decode(fetch(c, at));
      const exec_rec* rrec = e.record(ri, at, fetch(c, at + 1));
      emit_rep_inline(e, rec, rrec);
      pc = at + rrec->len;
      continue;
    }
    if (e.use_inline && inline_form(inst)) {
      std::vector<const exec_rec*> run{rec};
      uint32_t a = pc + len;
      while (a <= la && (skips.empty() || skips.back().target != a)) {
        dsp_instruction ni = dsp_decode(fetch(c, a));
        if (!inline_form(ni)) break;
        run.push_back(e.record(ni, a, fetch(c, a + 1)));
        a += dsp_instruction_words(ni);
      }
      emit_inline_run(e, run);
      pc = a;
      continue;
    }
    e.emit_instruction(rec);
    pc += len;
  }
  close_skips(e, skips, la + 1, true);  // targets at la + 1
}

}  // namespace

block_result compile_block(core& c, uint32_t start, unsigned limit, uint32_t block_limit, bool inline_code,
                           uint32_t known_end, compiled_fn fallback) {
  emitter e(c, inline_code);
  if (inline_code && fallback && known_end > start) {
    // One test on entry for the whole block when no routine inside it can
    // change the assumptions; when they do not hold, the block runs as it
    // was first compiled.
    unsigned regs_used = 0, regs_by_n = 0, moved = 0;
    bool safe = true, all_inline = true;
    for (uint32_t a = start; a < known_end && safe;) {
      dsp_instruction i = dsp_decode(fetch(c, a));
      if (inline_form(i)) {
        regs_used |= inline_emitter::updated_registers(i);
        regs_by_n |= inline_emitter::updated_by_offset(i);
        moved |= inline_emitter::moved_address_registers(i);
      } else if (may_write_modes(i)) {
        safe = false;
      } else if (i.kind != K_JMP_ABS && i.kind != K_BCC_SHORT && i.kind != K_BCC_LONG && i.kind != K_DO_IMM &&
                 i.kind != K_DOR_IMM) {
        all_inline = false;  // a routine might write an address register
      }
      a += dsp_instruction_words(i);
    }
    if (safe) {
      jit::block slow = e.f.new_block(), go = e.f.new_block();
      emit_guard(e, regs_used, regs_by_n, slow, all_inline ? ~moved & 0xFF : 0);
      e.f.jump(go);
      e.f.bind(slow);
      e.f.ret(e.f.call(reinterpret_cast<const void*>(fallback), {e.st}));
      e.f.bind(go);
      e.entry_guarded = true;
      e.ie.begin_body(e.f.save_position());
    }
  }
  const uint32_t top = dsp_space_top(c.st, 2);
  std::vector<skip_entry> skips;
  uint32_t pc = start;
  unsigned count = 0;
  bool any = false;
  block_result out{nullptr, 0, 0, 0, false};
  // The block ends before the instruction at `at`, which runs next.
  auto end_open = [&](uint32_t at, bool any_instruction) {
    e.normal_end(at, any_instruction);
    out.end = at;
    out.ends_open = 1;
  };
  while (true) {
    close_skips(e, skips, pc);
    if (count >= limit || pc >= top) {
      end_open(pc, any);
      break;
    }
    uint32_t word = fetch(c, pc), ext = fetch(c, pc + 1);
    dsp_instruction inst = dsp_decode(word);
    unsigned len = dsp_instruction_words(inst);
    const exec_rec* rec = e.record(inst, pc, ext);
    any = true;
    uint32_t target;
    if (skip_capable(inst, pc, ext, &target)) {
      bool open = !skips.empty();
      if (!open && pc + len <= target && target < block_limit && target <= top) {
        int scanned = scan_skip(c, pc + len, target);
        open = scanned >= 0 && count + static_cast<unsigned>(scanned) + 1 <= limit;
      }
      if (open) {
        open_skip(e, rec, target, skips);
        ++count;
        pc += len;
        continue;
      }
    }
    uint32_t next = pc + len;
    if (is_counted_do(inst.kind)) {
      uint32_t la = loop_address(inst, pc, ext);
      int body = scan_loop_body(c, pc + 2, la, block_limit, 0);
      if (body >= 0) {
        emit_do_loop_inline(e, rec, la);
        count += static_cast<unsigned>(body) + 1;
        pc = la + 1;
        out.inlined = true;
        if (pc >= block_limit) {
          end_open(pc, true);
          break;
        }
        continue;
      }
    }
    if (e.use_inline && inline_form(inst) && next < block_limit) {
      std::vector<const exec_rec*> run{rec};
      uint32_t a = next;
      while (count + run.size() < limit && a < top && (skips.empty() || skips.back().target != a)) {
        dsp_instruction ni = dsp_decode(fetch(c, a));
        unsigned nl = dsp_instruction_words(ni);
        if (!inline_form(ni) || a + nl >= block_limit) break;
        run.push_back(e.record(ni, a, fetch(c, a + 1)));
        a += nl;
      }
      emit_inline_run(e, run);
      count += static_cast<unsigned>(run.size());
      out.inlined = true;
      pc = a;
      continue;
    }
    if (inst.kind >= K_REP_EA && inst.kind <= K_REP_REG) {
      uint32_t at = (pc + 1) & M24;
      dsp_instruction ri = dsp_decode(fetch(c, at));
      if (!touches_stack_regs(ri) && !is_do_dor_enddo_rep(ri.kind) && !is_barrier(ri)) {
        // The repetition as a loop inside the block: LC counts down from
        // the value read before each pass, and is restored afterwards.
        unsigned rlen = dsp_instruction_words(ri);
        const exec_rec* rrec = e.record(ri, at, fetch(c, at + 1));
        emit_rep_inline(e, rec, rrec);
        count += 2;
        pc = next + rlen;
        if (pc >= block_limit) {
          end_open(pc, true);
          break;
        }
        continue;
      }
      e.emit_instruction(rec);
      e.ie.sync();
      e.flush();
      e.f.call(reinterpret_cast<const void*>(&dsp_exec_rep_tail), {e.st, e.f.imm_ptr(rec)});
      e.barrier_end(next);
      out.end = next;
      break;
    }
    if (e.use_inline && inst.kind == K_JMP_ABS) {
      // The jump as the block's exit.
      refuse_if_unsupported(inst.kind);
      e.pending += dsp_instruction_cycles(inst);
      e.ie.sync();
      e.flush();
      e.f.store32_const(e.st, offsetof(dsp_state, pc), static_cast<uint32_t>(inst.imm) & M24);
      e.f.store32_const(e.st, offsetof(dsp_state, pc_advance), 0);
      e.f.ret(e.cycles);
      out.end = next;
      break;
    }
    e.emit_instruction(rec);
    if (is_barrier(inst) || (inst.kind >= K_DO_EA && inst.kind <= K_DOR_FOREVER)) {
      e.barrier_end(next);
      out.end = next;
      break;
    }
    if (may_request_exception(inst)) e.exit_unless(offsetof(dsp_state, irq_countdown), false, -1, next);
    if (peripheral_write_candidate(inst.kind)) e.exit_unless(offsetof(dsp_state, stop_raised), true, 0, next);
    if (next >= block_limit || writes_program(inst)) {
      e.barrier_end(next);
      out.end = next;
      break;
    }
    ++count;
    pc = next;
  }
  out.code = reinterpret_cast<compiled_fn>(e.f.finish(&out.size));
  return out;
}

compiled_fn compile_single(core& c, const exec_rec& r, size_t* size) {
  emitter e(c, false);
  const exec_rec* rec = c.code->records.add(r);
  e.emit_instruction(rec);
  e.flush();
  e.f.ret(e.cycles);
  return reinterpret_cast<compiled_fn>(e.f.finish(size));
}

}  // namespace dsp
