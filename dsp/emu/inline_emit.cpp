/*
 * Emits host code for DSP instructions through a jit::function, keeping DSP registers and both
 * accumulators in jit variables instead of the state record. Registers are loaded on first use,
 * marked dirty when written, and stored by sync(), the arm functions or exit_write_back().
 * Condition flags are deferred: carry, overflow and the source value of N/Z/E/U stay pending until
 * SR is needed, when flush_overflow() and materialise() fold them in. A caller asks supported()
 * first, then calls emit() per instruction, which drives alu(), load(), store() and the move
 * functions. The three static functions at the end report which address registers an instruction
 * changes.
 */
#include "inline_emit.h"

#include "inline_families.h"

#include <cstddef>

#include "parallel_moves.h"
#include "runtime.h"

namespace dsp {
namespace {

// An accumulator is held in a 64-bit variable with bits 56-63 zero. The carry test on bit 56, the
// N test on bit 55 and the comparisons of whole values rely on that, so results are masked with
// this before they become an accumulator.
constexpr int64_t M56 = 0x00FFFFFFFFFFFFFFll;
constexpr int32_t M24 = 0xFFFFFF;
using op = jit::function::op;
using jit::cond;

// The first region of a space when it is a word array from address 0: inline
// code indexes it directly.
const region* direct_region(const dsp_state& s, unsigned space) {
  // Regions are examined while code is generated, so the choice of path, the array address and the
  // end become constants in the emitted code.
  if (s.region_counts[space] >= 1 && s.regions[space][0].is_array() && s.regions[space][0].start == 0)
    return &s.regions[space][0];
  return nullptr;
}

// Register words are 4 bytes each and indexed by the register code itself.
int32_t reg_offset(unsigned code) { return static_cast<int32_t>(offsetof(dsp_state, regs) + 4 * code); }

// Codes that a plain move may name as source or destination. supported() turns down a move with
// any other code.
bool plain_move_reg(unsigned code) {
  return (code >= R_X0 && code <= R_Y1) || code == R_A || code == R_B || (code >= 16 && code <= 31);
}

// Kinds 0 to 39 each have a case in inline_emitter::alu(). A kind accepted here without a case
// there would emit nothing and report no error, so the two must be extended together.
bool alu_supported(const dsp_alu_op& a) {
  switch (a.kind) {
    case 40:
      return false;
    default:
      return a.kind <= 39;
  }
}

}  // namespace

inline_emitter::inline_emitter(core& c, jit::function& f, jit::value st) : c_(c), f_(f), st_(st) {}

// Tells whether emit() can handle the instruction. emit() does not check again, so an instruction
// refused here must not be passed to it. For a parallel instruction both halves have to pass: the
// ALU kind and the form of the data move.
bool inline_emitter::supported(const dsp_instruction& i) {
  if (inline_alu_family::supported(i) || inline_bit_family::supported(i)) return true;
  switch (i.kind) {
    case K_NOP:
      return true;
    case K_ADD_IMM:
    case K_ADD_LONG:
    case K_SUB_IMM:
    case K_SUB_LONG:
    case K_CMP_IMM:
    case K_CMP_LONG:
    case K_INC:
    case K_DEC:
      return true;
    default:
      break;
  }
  if (i.kind != K_PARALLEL || !alu_supported(i.alu)) return false;
  uint32_t w = i.word;
  switch (i.move_class) {
    case 2:
    case 3: {
      // No data move at all; the next test accepts the form that just steps an address register.
      if ((w >> 8) == 0x2000) return true;
      if ((w & 0xFFE000) == 0x204000) return true;
      // These two forms go through inline_moves::if_cc, which has no inline version and stops
      // hard.
      if ((w >> 12) == 0x202 || (w >> 12) == 0x203) return false;
      // Register to register: source code in bits 17-13, destination in bits 12-8. What falls
      // through below is an immediate with its destination in bits 20-16.
      if ((w >> 18) == 8) return plain_move_reg((w >> 13) & 0x1F) && plain_move_reg((w >> 8) & 0x1F);
      return plain_move_reg((w >> 16) & 0x1F);
    }
    case 4:
    case 5: {
      if (i.move_class == 4 && !((w >> 18) & 1)) return true;  // L: moves
      // The five-bit register code is split in the word: bits 21-20 give its upper two bits, bits
      // 18-16 its lower three.
      unsigned code = (((w >> 20) & 3) << 3) | ((w >> 16) & 7);
      return plain_move_reg(code);
    }
    case 0:
    case 1:
    case 8:
      return true;
    default:
      return false;
  }
}

// Scratch variables come from a pool that emit() and condition() rewind, so the same variables
// serve again in the next instruction. A value from t32() or t64() must not be kept beyond the
// current one; what has to last, such as the pending flags, gets its own fresh variable.
jit::value inline_emitter::t32() {
  if (used32_ == pool32_.size()) pool32_.push_back(f_.fresh32());
  return pool32_[used32_++];
}
jit::value inline_emitter::t64() {
  if (used64_ == pool64_.size()) pool64_.push_back(f_.fresh64());
  return pool64_[used64_++];
}
// A jit::value is a handle, and apply() and apply_const() change the variable it names. Copy a
// register, accumulator or operand with this before computing on it, or the original changes too.
// The copy keeps the width.
jit::value inline_emitter::cp(value v) {
  value t = v.wide ? t64() : t32();
  f_.assign(t, v);
  return t;
}
jit::value inline_emitter::k64(int64_t k) {
  value t = t64();
  f_.set_const(t, k);
  return t;
}
jit::value inline_emitter::k32(int32_t k) {
  value t = t32();
  f_.set_const(t, k);
  return t;
}

// Generator variables are made on first use.
jit::value& inline_emitter::var(unsigned code) {
  // Creates the variable but loads nothing into it. A caller that is about to overwrite the whole
  // register uses this and saves the load.
  if (!has_[code]) {
    var_[code] = f_.fresh32();
    has_[code] = true;
  }
  return var_[code];
}
jit::value& inline_emitter::acc_var(unsigned w) {
  if (!acc_has_[w]) {
    acc_[w] = f_.fresh64();
    acc_has_[w] = true;
  }
  return acc_[w];
}
// ovv_ and ovl_ carry V and the gathered L in bit 55, with the other bits meaningless; ovc_
// carries C as 0 or 1. Keeping V in bit 55 lets the sign expressions be stored as they come,
// without shifting at each instruction.
void inline_emitter::overflow_vars() {
  if (!ov_has_) {
    ovv_ = f_.fresh64();
    ovl_ = f_.fresh64();
    ovc_ = f_.fresh32();
    ov_has_ = true;
  }
}

// Reading SR through here settles pending C, V and L first. Pending N, Z, E and U are not settled,
// so code that tests those bits calls materialise() before it.
jit::value inline_emitter::reg(unsigned code) {
  if (code == R_SR && (v_pending_ || c_pending_)) flush_overflow();
  return reg_raw(code);
}

// First loads go to the loop prologue while a loop body is emitted, else to
// the function's entry while the state word still holds its entry value.
bool inline_emitter::begin_load(bool stored) {
  // Returns true when the emit position was moved, and end_load() must then move it back. While
  // hoisting, the load runs once before the loop rather than in each pass.
  if (hoisting_) {
    f_.emit_at(hoist_pos_);
    return true;
  }
  // Moving the load to the entry is correct just while the state word is unchanged since then. A
  // store by this code (`stored`) or a changed generation, meaning a sync() or forget() in
  // between, forces the load to stay at the current position.
  if (body_ && !stored && generation_ == body_gen_) {
    f_.emit_at(body_pos_);
    return true;
  }
  return false;
}
void inline_emitter::end_load(bool moved) {
  if (moved) f_.restore_position();
}

// reg() without the flag settling. The flush functions use it because calling reg(R_SR) from them
// would lead back into the flush.
jit::value inline_emitter::reg_raw(unsigned code) {
  var(code);
  if (!is_loaded(code)) {
    bool moved = begin_load(stored_[code]);
    f_.load32_into(var_[code], st_, reg_offset(code));
    // Data and address registers are held as clean 24-bit words.
    if ((code >= R_X0 && code <= R_Y1) || (code >= R_R0 && code < R_M0 + 8)) f_.apply_const(op::and_, var_[code], M24);
    end_load(moved);
    loaded_ |= bit64(code);
  }
  return var_[code];
}

// Writes a whole register and cuts it to 24 bits. It does not load the old value first. `v` may be
// the register's own variable, as in the SR updates, where the call serves to mask the word and
// mark it as written.
void inline_emitter::set_reg(unsigned code, value v) {
  var(code);
  f_.assign(var_[code], v);
  f_.apply_const(op::and_, var_[code], M24);
  mark_written(code);
}

// Joins the three state words into one 56-bit value: A2 in bits 55-48, A1 in bits 47-24, A0 in
// bits 23-0. For example A2=0x01, A1=0x234567, A0=0x89ABCD give 0x0123456789ABCD. The returned
// handle is the accumulator's own variable, so copy it before changing it.
jit::value inline_emitter::acc(unsigned w) {
  acc_var(w);
  if (!acc_loaded_[w]) {
    bool moved = begin_load(acc_stored_[w]);
    value a0 = t64(), a1 = t64(), a2 = t64();
    f_.load32_into(a0, st_, reg_offset(R_A0 + w));
    f_.load32_into(a1, st_, reg_offset(R_A1 + w));
    f_.load32_into(a2, st_, reg_offset(R_A2 + w));
    f_.apply_const(op::and_, a0, M24);
    f_.apply_const(op::and_, a1, M24);
    f_.apply_const(op::and_, a2, 0xFF);
    f_.apply_const(op::shl, a1, 24);
    f_.apply_const(op::shl, a2, 48);
    f_.apply(op::or_, a0, a1);
    f_.apply(op::or_, a0, a2);
    f_.assign(acc_[w], a0);
    end_load(moved);
    acc_loaded_[w] = true;
  }
  return acc_[w];
}

// Before accumulator w changes: pending N/Z/E/U that refer to its variable
// get a copy of the value the change replaces.
void inline_emitter::keep_nzeu_source(unsigned w) {
  // pend_nzeu_acc() records which accumulator the flags come from and copies nothing. The copy is
  // made here, when that accumulator is overwritten while the flags are still wanted; a run of
  // results that replace each other thus needs no copies.
  if (nzeu_pending_ && nzeu_acc_ == static_cast<int>(w)) {
    if (!nzeu_has_) {
      nzeu_val_ = f_.fresh64();
      nzeu_has_ = true;
    }
    f_.assign(nzeu_val_, acc_[w]);
    nzeu_acc_ = -1;
  }
}

// The accumulator's variable, to be changed in place: as set_acc.
jit::value inline_emitter::modify_acc(unsigned w) {
  // The old value is loaded and, if pending flags need it, saved before the caller gets the
  // handle. Doing this after the in-place change would derive the flags from the new value.
  value a = acc(w);
  keep_nzeu_source(w);
  acc_loaded_[w] = acc_dirty_[w] = true;
  return a;
}

// Replaces the accumulator without loading it. `v` must already be masked to 56 bits. Pending
// flags keep describing the earlier result, which is what a move into an accumulator needs.
void inline_emitter::set_acc(unsigned w, value v) {
  acc_var(w);
  keep_nzeu_source(w);
  f_.assign(acc_[w], v);
  acc_loaded_[w] = acc_dirty_[w] = true;
}

// Splits the variable back into the three state words, the reverse of acc(). It works on a copy,
// so the variable stays valid, and it leaves the dirty mark for the caller to clear. acc_stored_
// stops a later reload from being placed at the function's entry, where the state held an older
// value.
void inline_emitter::store_acc_to_state(unsigned w) {
  acc_stored_[w] = true;
  value t = cp(acc_[w]);
  value p = t32();
  f_.assign(p, t);
  f_.apply_const(op::and_, p, M24);
  f_.store32(st_, reg_offset(R_A0 + w), p);
  f_.apply_const(op::shr, t, 24);
  f_.assign(p, t);
  f_.apply_const(op::and_, p, M24);
  f_.store32(st_, reg_offset(R_A1 + w), p);
  f_.apply_const(op::shr, t, 24);
  f_.assign(p, t);
  f_.apply_const(op::and_, p, 0xFF);
  f_.store32(st_, reg_offset(R_A2 + w), p);
}

// Leaves the dirty bit as it is. Setting stored_ keeps later loads of this word from moving to the
// function's entry.
void inline_emitter::store_reg_to_state(unsigned code) {
  stored_[code] = true;
  f_.store32(st_, reg_offset(code), var_[code]);
}

// Yields 1 when condition `cc` holds, else 0. The low three bits pick a flag expression and bit 3
// picks its sense: cc=10 is true when Z is set, cc=2 when Z is clear. Scratch variables are
// rewound here, so no temporary of an earlier instruction may still be in use.
jit::value inline_emitter::condition(unsigned cc, unsigned len) {
  used32_ = used64_ = 0;
  // The tests below read N, Z, E and U from SR, where they are stale as long as a record is
  // pending.
  materialise();
  value sr = reg(R_SR);
  auto at = [&](unsigned n) { return bit(sr, n); };
  value t;
  switch (cc & 7) {
    case 0:
      t = at(0);
      break;  // C
    case 1:
      t = at(3);
      f_.apply(op::xor_, t, at(1));
      break;  // N ^ V
    case 2:
      t = at(2);
      break;  // Z
    case 3:
      t = at(3);
      break;   // N
    case 4: {  // Z | (!U & !E)
      t = cp(sr);
      // 0x30 covers E (bit 5) and U (bit 4); the masked word is zero exactly when both are clear.
      f_.apply_const(op::and_, t, 0x30);
      value none = t32();
      f_.set_if(none, t, cond::eq, 0);
      t = at(2);
      f_.apply(op::or_, t, none);
      break;
    }
    case 5:
      t = at(5);
      break;  // E
    case 6:
      t = at(6);
      break;  // L
    default:
      t = at(3);
      f_.apply(op::xor_, t, at(1));
      f_.apply(op::or_, t, at(2));
      break;  // Z | (N ^ V)
  }
  if (!(cc & 8)) f_.apply_const(op::xor_, t, 1);
  pending_advance_ = static_cast<int>(len);
  return t;
}

// Records V from bit 55 of `v55`. V is replaced while L gathers: after one add that overflows and
// a second that does not, ovv_ gives V=0 and ovl_ still gives L=1.
void inline_emitter::pend_overflow(value v55) {
  overflow_vars();
  f_.assign(ovv_, v55);
  if (l_pending_) {
    f_.apply(op::or_, ovl_, v55);
  } else {
    f_.assign(ovl_, v55);
    l_pending_ = true;
  }
  v_pending_ = true;
}

// Replaces the pending V with 0 and leaves ovl_ alone, so an overflow of an earlier instruction
// still reaches L.
void inline_emitter::pend_v_clear() {
  overflow_vars();
  f_.set_const(ovv_, 0);
  v_pending_ = true;
}

// SR := SR with C from the last carry.
void inline_emitter::flush_carry() {
  if (!c_pending_) return;
  // SR gets the carry as bit 0 directly, since ovc_ is already 0 or 1.
  c_pending_ = false;
  value sr = reg_raw(R_SR);
  f_.apply_const(op::and_, sr, ~1);
  f_.apply(op::or_, sr, ovc_);
  set_reg(R_SR, sr);
}

// SR := SR with C and V from the last instructions that set them and L
// raised by any of them.
void inline_emitter::flush_overflow() {
  flush_carry();
  // Testing V alone is enough: where L is made pending, V is pending too.
  if (!v_pending_) return;
  v_pending_ = false;
  value sr = reg_raw(R_SR);
  f_.apply_const(op::and_, sr, ~2);
  value t = cp(ovv_);
  // Brings bit 55 down to bit 0 to drop the meaningless bits, then up to V's place, bit 1. L below
  // goes to bit 6 the same way but is just ORed in, never cleared, because it is sticky.
  f_.apply_const(op::shr, t, 55);
  f_.apply_const(op::and_, t, 1);
  f_.apply_const(op::shl, t, 1);
  value t32v = t32();
  f_.assign(t32v, t);
  f_.apply(op::or_, sr, t32v);
  if (l_pending_) {
    value l = cp(ovl_);
    f_.apply_const(op::shr, l, 55);
    f_.apply_const(op::and_, l, 1);
    f_.apply_const(op::shl, l, 6);
    f_.assign(t32v, l);
    f_.apply(op::or_, sr, t32v);
    l_pending_ = false;
  }
  set_reg(R_SR, sr);
}

// Brings all deferred flags into SR. Overflow and carry go first, then N, Z, E and U are computed
// from the recorded value. After it SR is complete and nothing is pending.
void inline_emitter::materialise() {
  flush_overflow();
  // Notes that flags were asked for before this loop pass had recorded a full result of its own,
  // so they would come from before the pass. Logical records do not count, as they take E and U
  // from an earlier result.
  if (!pass_pend_seen_) pass_mat_attempt_ = true;
  if (!nzeu_pending_) return;
  nzeu_pending_ = false;
  // The source is the live accumulator variable if it was not changed since, else the copy kept
  // for it.
  value v = nzeu_acc_ >= 0 ? acc_[nzeu_acc_] : nzeu_val_;
  value sr = reg(R_SR);
  if (nzeu_logical_) {  // N = bit 23, Z of a 24-bit result; E and U as they are
    f_.apply_const(op::and_, sr, ~0xC);
    value t = t32();
    f_.assign(t, v);
    // Bit 23 moves to bit 3, the place of N: 0x800000 >> 20 is 8.
    f_.apply_const(op::shr, t, 20);
    f_.apply_const(op::and_, t, 8);
    f_.apply(op::or_, sr, t);
    f_.set_if(t, v, cond::eq, 0);
    f_.apply_const(op::shl, t, 2);
    f_.apply(op::or_, sr, t);
    set_reg(R_SR, sr);
    return;
  }
  // Inline code runs without scaling (its entry test), so E and U are those
  // of the unscaled mode: E when bits 55..47 are not all equal, U when bits
  // 47 and 46 are equal.
  f_.apply_const(op::and_, sr, ~0x3C);
  value t = cp(v);
  f_.apply_const(op::shr, t, 55);  // N (bits 56-63 are zero)
  f_.apply_const(op::shl, t, 3);
  value t32v = t32();
  f_.assign(t32v, t);
  f_.apply(op::or_, sr, t32v);
  f_.set_if(t32v, v, cond::eq, 0);  // Z
  f_.apply_const(op::shl, t32v, 2);
  f_.apply(op::or_, sr, t32v);
  f_.assign(t, v);
  f_.apply_const(op::shr, t, 47);  // bits 55..47
  // Nine equal bits become 0 or 1 after adding one within nine bits: 0x000 gives 1, 0x1FF wraps to
  // 0. Anything else gives 2 or more. With the value 0x00800000000000, bits 55-47 are 0x001, the
  // sum is 2 and E is set.
  f_.apply_const(op::add, t, 1);
  f_.apply_const(op::and_, t, 0x1FF);
  f_.set_if(t32v, t, cond::uge, 2);  // E
  f_.apply_const(op::shl, t32v, 5);
  f_.apply(op::or_, sr, t32v);
  f_.assign(t, v);
  value u = cp(v);
  // Bit 0 of t is now bit 46 and bit 0 of u is bit 47. Their XOR is 0 when they are equal, hence
  // the inversion before the shift to U's place, bit 4.
  f_.apply_const(op::shr, t, 46);
  f_.apply_const(op::shr, u, 47);
  f_.apply(op::xor_, t, u);
  f_.apply_const(op::and_, t, 1);
  f_.apply_const(op::xor_, t, 1);  // U
  f_.apply_const(op::shl, t, 4);
  f_.assign(t32v, t);
  f_.apply(op::or_, sr, t32v);
  set_reg(R_SR, sr);
}

// D := r, whose N/Z/E/U replace the pending ones.
void inline_emitter::set_result(unsigned d, value r) {
  // Dropping the old record before set_acc() avoids a copy of a value whose flags are about to be
  // replaced. The new record is made after the write, because it refers to the accumulator's
  // variable.
  nzeu_pending_ = false;
  set_acc(d, r);
  pend_nzeu_acc(d);
}

// Records the accumulator as the flag source without emitting code. It must already hold the
// result.
void inline_emitter::pend_nzeu_acc(unsigned w) {
  nzeu_logical_ = false;
  nzeu_acc_ = static_cast<int>(w);
  nzeu_pending_ = true;
  pass_pend_seen_ = true;
}

// Keeps a copy of the result N and Z (and E and U unless `logical`) come from.
void inline_emitter::hold_nzeu(value v, bool logical) {
  // The value is copied to a variable of its own, since `v` is often a temporary that the next
  // instruction reuses.
  nzeu_acc_ = -1;
  if (!nzeu_has_) {
    nzeu_val_ = f_.fresh64();
    nzeu_has_ = true;
  }
  f_.assign(nzeu_val_, v);
  nzeu_logical_ = logical;
  nzeu_pending_ = true;
}

void inline_emitter::pend_nzeu(value v) {
  hold_nzeu(v, false);
  pass_pend_seen_ = true;
}

// N and Z of a 24-bit result (logical operations and one-bit shifts on D1):
// they leave E and U alone, so the record they replace is settled first.
void inline_emitter::pend_logical(value v24) {
  // A logical record supplies just N and Z. If an earlier full record were overwritten here, its E
  // and U would be lost, so it is written to SR first.
  materialise();
  hold_nzeu(v24, true);
}

// The length of the latest instruction is kept at generation time and written when the state must
// be current; -1 means nothing to write. In straight code an instruction replaces the length of
// the one before it without a store.
void inline_emitter::store_advance() {
  if (pending_advance_ >= 0) {
    f_.store32_const(st_, offsetof(dsp_state, pc_advance), static_cast<uint32_t>(pending_advance_));
    pending_advance_ = -1;
  }
}

// Prepares for code that may be skipped at run time. Pending flags, the advance and dirty values
// are written before the branch, so the state is current on the path that skips the arm. Variables
// stay loaded and usable inside it; the snapshot remembers which ones both paths have.
void inline_emitter::begin_arm(arm_snapshot& snap) {
  materialise();
  store_advance();
  store_dirty_regs();
  dirty_ = 0;
  snap.loaded = loaded_;
  for (unsigned w = 0; w < 2; ++w) {
    if (acc_dirty_[w]) store_acc_to_state(w);
    acc_dirty_[w] = false;
    snap.acc_loaded[w] = acc_loaded_[w];
  }
  for (unsigned n = 0; n < 8; ++n) snap.mod_ready[n] = mod_ready_[n];
  snap.generation = generation_;
}

// Ends the arm and reduces the cache to what holds on both paths. With R0 and R1 loaded before, an
// arm that loads R2 and writes R1 leaves just R0 cached: R2 was not loaded on the skipping path,
// and R1 is read again from the state, which is current on both.
void inline_emitter::join_arm(const arm_snapshot& snap) {
  materialise();
  store_advance();
  // A changed generation means sync() or forget() ran inside the arm, so no cached value can be
  // relied on afterwards.
  bool kept = snap.generation == generation_;  // no routine ran in the arm
  // Taken after materialise(), which may itself have written SR.
  const uint64_t written = dirty_;
  store_dirty_regs();
  dirty_ = 0;
  loaded_ = kept ? snap.loaded & ~written : 0;
  for (unsigned w = 0; w < 2; ++w) {
    bool written = acc_dirty_[w];
    if (written) store_acc_to_state(w);
    acc_dirty_[w] = false;
    acc_loaded_[w] = kept && snap.acc_loaded[w] && !written;
  }
  // A modulo setup emitted inside the arm did not run on the path that skips it, so it counts just
  // if it was ready before.
  for (unsigned n = 0; n < 8; ++n) mod_ready_[n] = kept && snap.mod_ready[n];
}

// Writes everything back and empties the cache, so that other code may read and change the state
// record. Flags are settled first because that dirties SR, which then goes out with the other
// registers. The new generation stops later loads from moving to the entry.
void inline_emitter::sync() {
  materialise();
  ++generation_;
  for (bool& r : mod_ready_) r = false;
  store_advance();
  store_dirty_regs();
  dirty_ = loaded_ = 0;
  for (unsigned w = 0; w < 2; ++w) {
    if (acc_dirty_[w]) store_acc_to_state(w);
    acc_dirty_[w] = acc_loaded_[w] = false;
  }
}

// Starts a loop body with V and L pending. The code for the body is generated once but runs for
// the first pass and the repeated ones, so the pending marks at its top must match those
// end_pass() leaves at its bottom.
void inline_emitter::begin_pass() {
  pass_pend_seen_ = false;
  pass_mat_attempt_ = false;
  // V and L stay pending from pass to pass: before the loop, the last V is
  // SR's and no overflow has been gathered yet.
  overflow_vars();
  value sr = reg(R_SR);
  // The start values are set ahead of the loop. Placed in the body they would run in each pass and
  // wipe what the previous pass gathered.
  f_.emit_at(hoist_pos_);
  overflow_from_sr(sr);
  f_.restore_position();
  v_pending_ = l_pending_ = true;
}

// V moves from bit 1 to bit 55 by the shift of 54, the form pend_overflow() uses. The gathered L
// starts at 0: SR holds the L raised so far, and the flush ORs into it.
void inline_emitter::overflow_from_sr(value sr) {
  f_.assign(ovv_, sr);
  f_.apply_const(op::and_, ovv_, 2);
  f_.apply_const(op::shl, ovv_, 54);
  f_.set_const(ovl_, 0);
}

// Brings the cache to the form begin_pass() set up. With `defer_flags` a pending N/Z/E/U record is
// left pending for exit_write_back() to settle; otherwise it goes into SR in each pass.
void inline_emitter::end_pass(bool defer_flags) {
  // A pass starts with C in SR, so the back edge brings it there too.
  flush_carry();
  if (!defer_flags) materialise();
  if (!v_pending_) {
    // V was flushed during the pass, so SR has the current V and L and the pending variables are
    // rebuilt from it.
    overflow_from_sr(reg(R_SR));
  } else if (!l_pending_) {
    // This arises when the flags were flushed and a later instruction just cleared V: ovl_ still
    // holds overflows already put into SR. It is zeroed before being marked pending again.
    f_.set_const(ovl_, 0);
  }
  v_pending_ = l_pending_ = true;
}

// Writes the whole state for one way out of the loop, then restores the generator's records, so
// that the next exit, or the loop itself, is generated from the same starting point.
void inline_emitter::exit_write_back(bool defer_flags) {
  // Emitted on each exit path; the cache state is the same on all of them.
  bool v = v_pending_, l = l_pending_, c = c_pending_, nzeu = nzeu_pending_, sr_dirty = is_dirty(R_SR);
  flush_overflow();
  if (defer_flags) materialise();
  // store_advance() would reset the pending length, and the next exit path would then miss its
  // store.
  if (pending_advance_ >= 0)
    f_.store32_const(st_, offsetof(dsp_state, pc_advance), static_cast<uint32_t>(pending_advance_));
  store_dirty_regs();
  for (unsigned w = 0; w < 2; ++w)
    if (acc_dirty_[w]) store_acc_to_state(w);
  v_pending_ = v;
  l_pending_ = l;
  c_pending_ = c;
  nzeu_pending_ = nzeu;
  // Flushing may have marked SR as written. The mark is set back to what it was, because the flush
  // ran on this exit path and not on the others.
  if (sr_dirty)
    dirty_ |= bit64(R_SR);
  else
    dirty_ &= ~bit64(R_SR);
}

// Gives up the cached copies of registers whose state words are about to change by other means.
// With `write_back` a dirty value is stored first; without it the cached value is dropped.
void inline_emitter::release(std::initializer_list<unsigned> codes, bool write_back) {
  for (unsigned c : codes) {
    if (write_back && is_dirty(c)) store_reg_to_state(c);
    stored_[c] = true;  // the state word changes: no first load at the function's entry
    dirty_ &= ~bit64(c);
    loaded_ &= ~bit64(c);
  }
}

// Empties the cache like sync() but emits no stores: dirty values and pending flags are discarded.
// Use it where the state record is already current or the cached values no longer matter.
void inline_emitter::forget() {
  ++generation_;
  nzeu_pending_ = false;
  v_pending_ = l_pending_ = c_pending_ = false;
  pending_advance_ = -1;
  hoisting_ = false;
  for (bool& r : mod_ready_) r = false;
  dirty_ = loaded_ = 0;
  for (unsigned w = 0; w < 2; ++w) acc_dirty_[w] = acc_loaded_[w] = false;
}

// Yields bit n as 0 or 1 in a new temporary of the same width as `v`; `v` is unchanged.
jit::value inline_emitter::bit(value v, unsigned n) {
  value t = cp(v);
  if (n) f_.apply_const(op::shr, t, n);
  f_.apply_const(op::and_, t, 1);
  return t;
}

// SR |= v << 1 | v << 6 (V and the sticky L) for a 0/1 value.
void inline_emitter::set_v_l(value v01) {
  // This just raises V, so a caller that needs V=0 otherwise clears it beforehand. reg(R_SR)
  // flushes a pending V first; the bit ORed in afterwards therefore adds to that V instead of
  // being overwritten by it.
  value t = t32();
  f_.assign(t, v01);
  value u = cp(t);
  f_.apply_const(op::shl, t, 1);
  f_.apply_const(op::shl, u, 6);
  f_.apply(op::or_, t, u);
  value sr = reg(R_SR);
  f_.apply(op::or_, sr, t);
  set_reg(R_SR, sr);
}

// Emits nothing and returns false unless sm_ is set. Otherwise `r` is replaced in place by the
// nearest 48-bit limit when it does not fit, and `flag` gets 1 or 0. The value 0x00800000000000
// becomes 0x007FFFFFFFFFFF, or 0x007FFFFF000000 with `clear_low`, which rounding uses to keep the
// low word zero.
bool inline_emitter::saturate(value& r, bool clear_low, value* flag) {
  if (!sm_) return false;
  // Bits 55, 48 and 47 not all equal: the value does not fit in 48 bits.
  value sign = bit(r, 55);
  // Bits 48 and 47 as a two-bit number must be 0 for a positive and 3 for a negative value, which
  // is the sign times 3.
  value low = cp(r);
  f_.apply_const(op::shr, low, 47);
  f_.apply_const(op::and_, low, 3);
  value both = cp(sign);
  f_.apply_const(op::mul, both, 3);
  value s = t64();
  f_.set_if_var(s, low, cond::ne, both);
  value limit = k64(clear_low ? 0x7FFFFF000000ll : 0x7FFFFFFFFFFFll);
  value negative = k64(static_cast<int64_t>(0xFF800000000000ll));
  // The limit takes the sign of the value it replaces, so bit 55 is the same before and after.
  // Overflow tests on signs can thus use the saturated result.
  f_.select_into(limit, sign, cond::ne, 0, negative);
  f_.select_into(r, s, cond::ne, 0, limit);
  *flag = s;
  return true;
}

// Adds a saturation to V and L. While V is pending, the flag is ORed into bit 55 of the pending
// words, which avoids settling SR. Call it after the instruction's own V was recorded, since
// recording replaces V.
void inline_emitter::pend_saturation(value s01) {
  if (!v_pending_) {
    set_v_l(s01);
    return;
  }
  value t = cp(s01);
  f_.apply_const(op::shl, t, 55);
  f_.apply(op::or_, ovv_, t);
  if (l_pending_) {
    f_.apply(op::or_, ovl_, t);
  } else {
    f_.assign(ovl_, t);
    l_pending_ = true;
  }
}

// Saturation of a result whose V is already pending or in SR.
void inline_emitter::saturate_result(value& r, bool clear_low) {
  value s;
  if (saturate(r, clear_low, &s)) pend_saturation(s);
}

// Places a 24-bit word in bits 47-24, sign-extends it into bits 55-48 and leaves bits 23-0 zero.
// For example 0x400000 becomes 0x00400000000000 and 0x800000 becomes 0xFF800000000000. Bits above
// 23 of the input are shifted out.
jit::value inline_emitter::acc_form(value w24) {
  value t = t64();
  f_.assign(t, w24);
  f_.apply_const(op::shl, t, 40);
  f_.apply_const(op::sar, t, 16);
  value m = k64(M56);
  f_.apply(op::and_, t, m);
  return t;
}

jit::value inline_emitter::limited(unsigned w) { return limited_flag(w, nullptr); }

// Reads an accumulator as a 24-bit move source with limiting. It also changes SR: L is raised when
// the value was limited, and bit 7 when bits 46 and 45 differ. `unfit_out`, if given, receives 1
// when limiting took place.
jit::value inline_emitter::limited_flag(unsigned w, value* unfit_out) {
  // The run guard ensures no scaling: the word is A1, limited when bits 55..47 differ.
  value a = acc(w);
  value sr = reg(R_SR);
  value word = t32();
  value t = cp(a);
  f_.apply_const(op::shr, t, 24);
  f_.assign(word, t);
  f_.apply_const(op::and_, word, M24);
  value se = cp(a);
  // Sign-extends from bit 47 and compares with the original; a difference means the value does not
  // fit in 48 bits. 0x00800000000000 turns into 0xFF800000000000, so it is limited.
  f_.apply_const(op::shl, se, 16);
  f_.apply_const(op::sar, se, 16);
  value m = k64(M56);
  f_.apply(op::and_, se, m);
  value unfit = t32();
  f_.set_if_var(unfit, se, cond::ne, a);
  value lim = k32(0x7FFFFF);
  value sign = t32();
  f_.assign(sign, bit(a, 55));
  // The sign bit turns the positive limit 0x7FFFFF into the negative one, 0x800000.
  f_.apply(op::add, lim, sign);
  f_.select_into(word, unfit, cond::ne, 0, lim);
  // Copied now because the next line shifts `unfit` in place.
  if (unfit_out) *unfit_out = cp(unfit);
  f_.apply_const(op::shl, unfit, 6);
  f_.apply(op::or_, sr, unfit);
  value s1 = bit(a, 46), s2 = bit(a, 45);
  f_.apply(op::xor_, s1, s2);
  value s8 = t32();
  f_.assign(s8, s1);
  f_.apply_const(op::shl, s8, 7);
  f_.apply(op::or_, sr, s8);
  // SR was changed through its own variable without set_reg(), so it is marked dirty by hand. The
  // bits ORed in are within the low 24, so no mask is needed.
  dirty_ |= bit64(R_SR);
  return word;
}

// Returns a copy, so a later change of the register in the same instruction does not alter the
// value being moved.
jit::value inline_emitter::move_source(unsigned code) {
  if (code == R_A || code == R_B) return limited(code - R_A);
  return cp(reg(code));
}

// A move to a whole accumulator fills all 56 bits through acc_form() and leaves pending flags
// alone. `word` promises that `v` has no bits above 23; passing true for another value would break
// the clean-word rule that multiplies and addresses depend on.
void inline_emitter::move_destination(unsigned code, value v, bool word) {
  if (code == R_A || code == R_B) {
    set_acc(code - R_A, acc_form(v));
    return;
  }
  if (word) {  // already a 24-bit value
    var(code);
    f_.assign(var_[code], v);
    mark_written(code);
    return;
  }
  set_reg(code, v);
}

// Steps Rn in place. With unit 0 it adds `delta` modulo 2^24, so 2 plus -3 gives 0xFFFFFF. With
// unit 1 or -1 it obeys the modifier Mn and ignores `delta`. Take a copy of Rn first if the old
// address is needed.
void inline_emitter::update(unsigned n, value delta, int unit) {
  // The run guard ensures Mn is linear, or (for steps of one) a modulo of 2 to 0x8000.
  value rn = reg(R_R0 + n);
  if (unit == 0) {
    f_.apply(op::add, rn, delta);
    f_.apply_const(op::and_, rn, M24);
    dirty_ |= bit64(R_R0 + n);
    return;
  }
  // The modifier's value is known while generating, so just the code for its case is emitted.
  if (fixed_ & (1u << n)) {
    const uint32_t m = fixed_m_[n];
    if (m == static_cast<uint32_t>(M24)) {
      f_.apply_const(op::add, rn, unit);
      f_.apply_const(op::and_, rn, M24);
    } else {
      // The smallest mask of ones that covers m; a buffer starts at a multiple of mask + 1 and
      // holds m + 1 words. For m=4 the mask is 7 and the buffer has 5 words.
      uint32_t mask = 1;
      while (mask < m) mask = (mask << 1) | 1;
      value base = cp(rn);
      f_.apply_const(op::and_, base, static_cast<int32_t>(~mask & static_cast<uint32_t>(M24)));
      if (mask == m) {
        // a power-of-two buffer: the step wraps inside the mask
        f_.apply_const(op::add, rn, unit);
        f_.apply_const(op::and_, rn, static_cast<int32_t>(mask));
        f_.apply(op::or_, rn, base);
      } else {
        // With m=4 and a base of 0x100, stepping up from 0x104 gives 0x105, past the last word,
        // and subtracting 5 returns to 0x100. Stepping down from 0x100 gives 0xFF, below the base,
        // and adding 5 leads to 0x104.
        value nv = cp(rn);
        f_.apply_const(op::add, nv, unit);
        value wrapped = cp(nv);
        if (unit > 0) {
          f_.apply_const(op::add, base, static_cast<int32_t>(m));
          f_.apply_const(op::sub, wrapped, static_cast<int32_t>(m + 1));
          value outside = t32();
          f_.set_if_var(outside, nv, cond::sgt, base);
          f_.select_into(nv, outside, cond::ne, 0, wrapped);
        } else {
          f_.apply_const(op::add, wrapped, static_cast<int32_t>(m + 1));
          value outside = t32();
          // The comparison is signed so that a buffer at base 0 works: stepping down gives -1,
          // which is less than 0.
          f_.set_if_var(outside, nv, cond::slt, base);
          f_.select_into(nv, outside, cond::ne, 0, wrapped);
        }
        f_.apply_const(op::and_, nv, M24);
        f_.assign(rn, nv);
      }
    }
    dirty_ |= bit64(R_R0 + n);
    return;
  }
  if (!mod_ready_[n]) {
    // Per run: the modifier, the buffer mask and the modulus (Mn is not
    // written inside a run of inline code).
    value mreg = reg(R_M0 + n);
    // reg() has already placed a needed load of Mn at the hoist position, so the setup that
    // follows there finds it loaded. In a loop this computation runs once, before the first pass.
    if (hoisting_) f_.emit_at(hoist_pos_);
    if (!mod_has_[n]) {
      mod_m_[n] = f_.fresh32();
      mod_notmask_[n] = f_.fresh32();
      mod_size_[n] = f_.fresh32();
      mod_linear_[n] = f_.fresh32();
      mod_has_[n] = true;
    }
    f_.assign(mod_m_[n], mreg);
    f_.apply_const(op::and_, mod_m_[n], M24);
    value m64 = t64();
    f_.assign(m64, mod_m_[n]);
    // Builds the buffer mask from the bit length of Mn: for 4 there are 61 leading zeros, the
    // length is 3 and the mask is 7.
    value lz = f_.clz64(m64);
    value bl = k64(64);
    f_.apply(op::sub, bl, lz);
    value mask = k64(1);
    f_.apply(op::shl, mask, bl);
    f_.apply_const(op::sub, mask, 1);
    f_.assign(mod_notmask_[n], mask);
    f_.apply_const(op::xor_, mod_notmask_[n], -1);
    f_.assign(mod_size_[n], mod_m_[n]);
    f_.apply_const(op::add, mod_size_[n], 1);
    f_.set_if(mod_linear_[n], mod_m_[n], cond::eq, M24);
    if (hoisting_) f_.restore_position();
    mod_ready_[n] = true;
  }
  // The kind of modifier is not known here, so both the linear and the wrapped step are computed
  // and one is selected at run time, without a branch. The wrap follows the same rule as for a
  // known modifier.
  value lin = cp(rn);
  f_.apply_const(op::add, lin, unit);
  f_.apply_const(op::and_, lin, M24);
  value base = cp(rn);
  f_.apply(op::and_, base, mod_notmask_[n]);
  value nv = cp(rn);
  f_.apply_const(op::add, nv, unit);
  value wrapped = cp(nv);
  value outside = t32();
  if (unit > 0) {
    value upper = cp(base);
    f_.apply(op::add, upper, mod_m_[n]);
    f_.apply(op::sub, wrapped, mod_size_[n]);
    f_.set_if_var(outside, nv, cond::sgt, upper);
  } else {
    f_.apply(op::add, wrapped, mod_size_[n]);
    f_.set_if_var(outside, nv, cond::slt, base);
  }
  f_.select_into(nv, outside, cond::ne, 0, wrapped);
  f_.apply_const(op::and_, nv, M24);
  // Has to come last: for a linear modifier it overrides whatever the wrap test chose.
  f_.select_into(nv, mod_linear_[n], cond::ne, 0, lin);
  f_.assign(rn, nv);
  dirty_ |= bit64(R_R0 + n);
}

// Computes the address and performs the register step of an addressing mode. An address that the
// entry test covers is remembered by its variable id, which lets load() and store() leave out the
// bounds check. Modes that add Nn are excluded, because such a step can leave the arrays. When the
// list is full the address takes the checked path.
jit::value inline_emitter::ea(unsigned field) {
  value a = ea_value(field);
  unsigned n = field & 7, mode = (field >> 3) & 7;
  // (Rn), (Rn)+, (Rn)- and -(Rn) of a register the entry test found inside
  // the arrays stay inside them (its steps wrap within its buffer).
  if ((in_range_ & (1u << n)) && mode >= 2 && mode != 5 && mode != 6 && n_safe_ < 4) safe_ids_[n_safe_++] = a.id;
  return a;
}

// Matches the variable, not its value: a copy of a listed address is treated as unchecked.
bool inline_emitter::in_range(value address) const {
  for (unsigned k = 0; k < n_safe_; ++k)
    if (safe_ids_[k] == address.id) return true;
  return false;
}

jit::value inline_emitter::ea_value(unsigned field) {
  unsigned n = field & 7, mode = (field >> 3) & 7;
  auto signed_n = [&] {
    value t = cp(reg(R_N0 + n));
    f_.apply_const(op::shl, t, 8);
    f_.apply_const(op::sar, t, 8);
    return t;
  };
  // Copied before update() changes Rn in place; the post-step modes return this old address.
  value addr = cp(reg(R_R0 + n));
  switch (mode) {
    case 0: {
      value d = k32(0);
      f_.apply(op::sub, d, signed_n());
      update(n, d, 0);
      return addr;
    }
    case 1:
      update(n, signed_n(), 0);
      return addr;
    case 2:
      update(n, value{}, -1);
      return addr;
    case 3:
      update(n, value{}, 1);
      return addr;
    case 4:
      return addr;
    // Indexed by Nn: Rn is stepped to form the sum, the sum is copied, and Rn gets its old value
    // back.
    case 5: {
      update(n, signed_n(), 0);
      value a = cp(reg(R_R0 + n));
      set_reg(R_R0 + n, addr);
      return a;
    }
    default:
      update(n, value{}, -1);
      return cp(reg(R_R0 + n));
  }
}

// Reads one 24-bit word. A space whose first region is a direct array gets an inline indexed load;
// another space calls dsp_rt_read. Either way the result is masked to 24 bits.
jit::value inline_emitter::load(unsigned space, value address) {
  const dsp_state& s = c_.st;
  value out = t32();
  if (const region* first = direct_region(s, space)) {
    const region& r = *first;
    uint32_t end = r.end;
    // The index stays inside the array on every path (masked or zeroed);
    // an address at or past the end reads 0 or goes to the region lists.
    if (in_range(address)) {
      // The address (a 32-bit variable, so zero above bit 31) is the index.
      value base =
          k64(static_cast<int64_t>(reinterpret_cast<uintptr_t>(r.array() + static_cast<uint32_t>(r.ctx_or_offset))));
      f_.load32_indexed_into(out, base, address, 0);
      f_.apply_const(op::and_, out, M24);
      return out;
    }
    value idx = t64();
    f_.assign(idx, address);
    // For a power-of-two size the index is masked, else an index past the end is replaced by 0.
    // With an end of 0x4000, address 0x4005 loads element 5, and that result is then discarded by
    // the test on the full address below.
    if (end != 0 && ((end - 1) & end) == 0) {
      f_.apply_const(op::and_, idx, end - 1);
    } else {
      value zero = k64(0);
      f_.select_into(idx, address, cond::uge, static_cast<int64_t>(end), zero);
    }
    value base =
        k64(static_cast<int64_t>(reinterpret_cast<uintptr_t>(r.array() + static_cast<uint32_t>(r.ctx_or_offset))));
    f_.load32_indexed_into(out, base, idx, 0);
    // With a single region nothing lies past its end, so the result is set to 0 without a branch.
    // With more regions, the cold block asks the runtime and overwrites the value loaded inline.
    if (s.region_counts[space] == 1) {
      value zero = k32(0);
      f_.select_into(out, address, cond::uge, static_cast<int64_t>(end), zero);
    } else {
      jit::block cold = f_.new_block(), done = f_.new_block();
      f_.branch(address, cond::uge, static_cast<int64_t>(end), cold);
      f_.jump(done);
      f_.bind(cold);
      f_.assign(out,
                f_.call(reinterpret_cast<const void*>(&dsp_rt_read), {st_, k32(static_cast<int32_t>(space)), address}));
      f_.jump(done);
      f_.bind(done);
    }
  } else {
    f_.assign(out,
              f_.call(reinterpret_cast<const void*>(&dsp_rt_read), {st_, k32(static_cast<int32_t>(space)), address}));
  }
  f_.apply_const(op::and_, out, M24);
  return out;
}

// Writes the low 24 bits of `v`. The mask is applied to a copy, so the caller's value is
// unchanged.
void inline_emitter::store(unsigned space, value address, value v) {
  const dsp_state& s = c_.st;
  value val = cp(v);
  f_.apply_const(op::and_, val, M24);
  if (const region* first = direct_region(s, space)) {
    const region& r = *first;
    uint32_t end = r.end;
    value base =
        k64(static_cast<int64_t>(reinterpret_cast<uintptr_t>(r.array() + static_cast<uint32_t>(r.ctx_or_offset))));
    value target = t64(), sink = t64();
    if (in_range(address)) {
      f_.lea_indexed_into(target, base, address, 0);
      f_.store32_at(target, val);
      return;
    }
    value idx = t64();
    f_.assign(idx, address);
    f_.lea_indexed_into(target, base, idx, 0);
    f_.lea_indexed_into(sink, st_, k64(0), static_cast<int32_t>(offsetof(dsp_state, store_sink)));
    // For an address at or past the end, the store goes to store_sink in the state record instead
    // of the array. The store instruction therefore runs on both outcomes without a branch, and
    // the out-of-range pointer computed above is not used.
    f_.select_into(target, address, cond::uge, static_cast<int64_t>(end), sink);
    f_.store32_at(target, val);
    // Other regions exist, so an address past the first one is also passed to the runtime; the
    // inline store went to the sink in that case.
    if (s.region_counts[space] > 1) {
      jit::block done = f_.new_block();
      f_.branch(address, cond::ult, static_cast<int64_t>(end), done);
      f_.call(reinterpret_cast<const void*>(&dsp_rt_write), {st_, k32(static_cast<int32_t>(space)), address, val});
      f_.bind(done);
    }
  } else {
    f_.call(reinterpret_cast<const void*>(&dsp_rt_write), {st_, k32(static_cast<int32_t>(space)), address, val});
  }
}

// The plain case of arith(): the destination operand is the accumulator itself and no carry goes
// in.
void inline_emitter::add_sub(value src, unsigned d, bool sub, bool write_back) {
  arith(src, cp(acc(d)), d, sub, write_back, false);
}

// D := D' +/- S (+/- C) where D' is the destination operand as given.
void inline_emitter::arith(value src, value dv, unsigned d, bool sub, bool write_back, bool carry_in) {
  value raw = cp(dv);
  f_.apply(sub ? op::sub : op::add, raw, src);
  if (carry_in) {
    value c0 = t64();
    // reg(R_SR) settles a carry still pending from the previous instruction, so bit 0 is the
    // current C.
    f_.assign(c0, reg(R_SR));
    f_.apply_const(op::and_, c0, 1);
    f_.apply(sub ? op::sub : op::add, raw, c0);
  }
  value r = cp(raw);
  value m = k64(M56);
  f_.apply(op::and_, r, m);
  // C = bit 56 of raw; V from the signs.
  value c = bit(raw, 56);
  value v = cp(sub ? src : src);
  if (sub) {
    // (S ^ D) & (r ^ D)
    f_.apply(op::xor_, v, dv);
    value t = cp(r);
    f_.apply(op::xor_, t, dv);
    f_.apply(op::and_, v, t);
  } else {
    // (S ^ r) & (D ^ r)
    f_.apply(op::xor_, v, r);
    value t = cp(dv);
    f_.apply(op::xor_, t, r);
    f_.apply(op::and_, v, t);
  }
  // C, V (and L) wait until SR is needed; a later carry replaces this one.
  overflow_vars();
  f_.assign(ovc_, c);
  c_pending_ = true;
  pend_overflow(v);
  if (write_back) {
    // Comes after pend_overflow(), which would otherwise replace the V that saturation raises.
    saturate_result(r, false);
    set_result(d, r);
  } else {
    pend_nzeu(r);
  }
}

// Reads the two words of a long move. Fields 0 and 1 take A1 and A0 as they are, without limiting;
// 4 and 5 limit the 48-bit value as a whole; 6 and 7 read both accumulators, each limited to one
// word. Limiting marks L in SR.
void inline_emitter::read_long(unsigned lll, value* xw, value* yw) {
  auto part = [&](unsigned code) { return cp(reg(code)); };
  auto acc_part = [&](unsigned w, unsigned shift) {
    value t = cp(acc(w));
    f_.apply_const(op::shr, t, shift);
    value r = t32();
    f_.assign(r, t);
    f_.apply_const(op::and_, r, M24);
    return r;
  };
  switch (lll) {
    case 0:
    case 1:
      *xw = acc_part(lll, 24);
      *yw = acc_part(lll, 0);
      return;
    case 2:
      *xw = part(R_X1);
      *yw = part(R_X0);
      return;
    case 3:
      *xw = part(R_Y1);
      *yw = part(R_Y0);
      return;
    case 4:
    case 5: {
      value unfit;
      *xw = limited_flag(lll - 4, &unfit);
      value low = acc_part(lll - 4, 0);
      // limited: 0 below a negative limit, all ones below a positive one
      value sub = k32(M24);
      // The high word is already limited, so its bit 23 tells which limit applies: 0x7FFFFF pairs
      // with 0xFFFFFF, 0x800000 with 0.
      value neg = bit(*xw, 23);
      value zero = k32(0);
      f_.select_into(sub, neg, cond::ne, 0, zero);
      f_.select_into(low, unfit, cond::ne, 0, sub);
      *yw = low;
      return;
    }
    case 6:
      *xw = limited(0);
      *yw = limited(1);
      return;
    default:
      *xw = limited(1);
      *yw = limited(0);
      return;
  }
}

// The counterpart of read_long(). `xw` and `yw` must be clean 24-bit words, because combine() ORs
// them together without masking.
void inline_emitter::write_long(unsigned lll, value xw, value yw) {
  auto combine = [&](value hi2, value x, value y) {
    value r = t64(), t = t64();
    f_.assign(r, hi2);
    f_.apply_const(op::shl, r, 48);
    f_.assign(t, x);
    f_.apply_const(op::shl, t, 24);
    f_.apply(op::or_, r, t);
    f_.assign(t, y);
    f_.apply(op::or_, r, t);
    return r;
  };
  switch (lll) {
    case 0:
    case 1: {
      // These forms write the lower 48 bits and keep the extension byte of the accumulator.
      value a2 = cp(acc(lll));
      f_.apply_const(op::shr, a2, 48);
      set_acc(lll, combine(a2, xw, yw));
      return;
    }
    case 2:
      set_reg(R_X1, xw);
      set_reg(R_X0, yw);
      return;
    case 3:
      set_reg(R_Y1, xw);
      set_reg(R_Y0, yw);
      return;
    case 4:
    case 5: {
      value sign = bit(xw, 23);
      value hi = t64();
      f_.assign(hi, sign);
      // Fills the extension byte with the sign of the high word: 1 * 0xFF, or 0.
      f_.apply_const(op::mul, hi, 0xFF);
      set_acc(lll - 4, combine(hi, xw, yw));
      return;
    }
    case 6:
      set_acc(0, acc_form(xw));
      set_acc(1, acc_form(yw));
      return;
    default:
      set_acc(1, acc_form(xw));
      set_acc(0, acc_form(yw));
      return;
  }
}

// |v| of a 56-bit value (the most negative value stays as it is).
jit::value inline_emitter::absolute(value v) {
  // The negated value is masked to 56 bits and chosen when bit 55 is set. 0xFFFFFFFFFFFFFF gives
  // 1; 0x80000000000000 negates to itself.
  value n = k64(0);
  f_.apply(op::sub, n, v);
  value m = k64(M56);
  f_.apply(op::and_, n, m);
  value s = bit(v, 55);
  value r = cp(v);
  f_.select_into(r, s, cond::ne, 0, n);
  return r;
}

// Logical operations on D1 (kind 15 not, 30 or, 31 eor, 34 and).
void inline_emitter::logic(unsigned d, int kind, value src) {
  value a = cp(acc(d));
  value d1 = cp(a);
  f_.apply_const(op::shr, d1, 24);
  f_.apply_const(op::and_, d1, M24);
  if (kind == 15) {
    f_.apply_const(op::xor_, d1, M24);
  } else {
    value s64 = t64();
    f_.assign(s64, src);
    f_.apply_const(op::and_, s64, M24);
    f_.apply(kind == 30 ? op::or_ : kind == 31 ? op::xor_ : op::and_, d1, s64);
  }
  // Clears bits 47-24 and keeps the extension byte and the low word, which these operations do not
  // touch.
  value keep = k64(static_cast<int64_t>(0xFF000000FFFFFFull));
  f_.apply(op::and_, a, keep);
  value sh = cp(d1);
  f_.apply_const(op::shl, sh, 24);
  f_.apply(op::or_, a, sh);
  set_acc(d, a);
  // N = bit 23, Z = (D1 == 0), V = 0; E and U from the previous record.
  pend_logical(d1);
  // Comes after pend_logical(), which settles what was pending; in this order V=0 itself stays
  // deferred.
  pend_v_clear();
}

// Emits the arithmetic half of an instruction. Operands are copied before the destination is
// written, and results go through set_result() or set_acc(), which look after pending flags.
// `o.dst` selects the accumulator by its low bit, and the other one is the source where a kind
// needs it.
void inline_emitter::alu(const dsp_alu_op& o) {
  unsigned d = o.dst & 1, other = d ^ 1;
  // Joins two registers into a 56-bit operand: `hi` sign-extended in bits 55-24, `lo` in bits
  // 23-0.
  auto pair = [&](unsigned hi, unsigned lo) {
    value h = t64(), l = t64();
    f_.assign(h, reg(hi));
    f_.assign(l, reg(lo));
    f_.apply_const(op::shl, h, 40);
    f_.apply_const(op::sar, h, 16);
    f_.apply(op::or_, h, l);
    value m = k64(M56);
    f_.apply(op::and_, h, m);
    return h;
  };
  switch (o.kind) {
    case 0:
      return;
    case 1:
      // A transfer changes no flags; set_acc() keeps a copy if pending flags refer to the
      // overwritten value.
      set_acc(d, cp(acc(other)));
      return;
    case 29:
      set_acc(d, acc_form(reg(o.src)));
      return;
    case 7:
      add_sub(cp(acc(other)), d, false, true);
      return;
    case 11:
      add_sub(cp(acc(other)), d, true, true);
      return;
    case 4:
      add_sub(cp(acc(other)), d, true, false);
      return;
    case 16:
      add_sub(pair(o.src, o.src2), d, false, true);
      return;
    case 18:
      add_sub(pair(o.src, o.src2), d, true, true);
      return;
    case 28:
      add_sub(acc_form(reg(o.src)), d, false, true);
      return;
    case 32:
      add_sub(acc_form(reg(o.src)), d, true, true);
      return;
    case 33:
      add_sub(acc_form(reg(o.src)), d, true, false);
      return;
    case 3: {
      // A test: N, Z, E and U come from D, V is cleared and C stays. reg(R_SR) flushes an earlier
      // overflow before V is cleared, so that overflow still reaches L.
      pend_nzeu(cp(acc(d)));
      value sr = reg(R_SR);
      f_.apply_const(op::and_, sr, ~2);
      set_reg(R_SR, sr);
      return;
    }
    case 10: {
      set_acc(d, k64(0));
      // The flags of zero are known, so they are written straight to SR: bits 5-1 are cleared,
      // then Z (bit 2) and U (bit 4) set. An older record must be dropped, or a later
      // materialise() would overwrite them.
      nzeu_pending_ = false;
      value sr = reg(R_SR);
      f_.apply_const(op::and_, sr, ~0x3E);
      f_.apply_const(op::or_, sr, 0x14);
      set_reg(R_SR, sr);
      return;
    }
    case 15:
    case 30:
    case 31:
    case 34:
      logic(d, o.kind, o.kind == 15 ? k32(0) : reg(o.src));
      return;
    case 2:
    case 5: {  // addr, subr: D halved first
      value dh = cp(acc(d));
      // Moves the sign bit to bit 63 and shifts back one place further, an arithmetic halving:
      // 0x80000000000000 becomes 0xC0000000000000 once masked.
      f_.apply_const(op::shl, dh, 8);
      f_.apply_const(op::sar, dh, 9);
      value m = k64(M56);
      f_.apply(op::and_, dh, m);
      arith(cp(acc(other)), dh, d, o.kind == 5, true, false);
      return;
    }
    case 9:
    case 14: {  // addl, subl: D doubled first
      value dv = cp(acc(d));
      value t = cp(dv);
      f_.apply_const(op::shl, t, 1);
      value m = k64(M56);
      f_.apply(op::and_, t, m);
      // The doubling overflows when bit 55 changes. This is added with set_v_l() after arith(),
      // because arith() records a V that replaces the earlier one.
      value ex = bit(dv, 55);
      value t55 = bit(t, 55);
      f_.apply(op::xor_, ex, t55);
      arith(cp(acc(other)), t, d, o.kind == 14, true, false);
      set_v_l(ex);
      return;
    }
    case 17:
      arith(pair(o.src, o.src2), cp(acc(d)), d, false, true, true);
      return;
    case 19:
      arith(pair(o.src, o.src2), cp(acc(d)), d, true, true, true);
      return;
    case 6:
    case 35: {  // cmpm: |D| - |S|, not stored
      value sv = o.kind == 6 ? cp(acc(other)) : acc_form(reg(o.src));
      // The magnitudes serve as operands of a comparison; neither accumulator is changed.
      arith(absolute(sv), absolute(cp(acc(d))), d, true, false, false);
      return;
    }
    case 20:
    case 24: {  // asr, asl by one
      value dv = cp(acc(d));
      // C and V are written to SR directly here. reg() has flushed the older pending ones, so they
      // cannot overwrite these bits later.
      value sr = reg(R_SR);
      f_.apply_const(op::and_, sr, ~3);
      value c = t32();
      value r = cp(dv);
      if (o.kind == 20) {
        f_.assign(c, bit(dv, 0));
        f_.apply_const(op::shl, r, 8);
        f_.apply_const(op::sar, r, 9);
      } else {
        f_.assign(c, bit(dv, 55));
        f_.apply_const(op::shl, r, 1);
      }
      value m = k64(M56);
      f_.apply(op::and_, r, m);
      f_.apply(op::or_, sr, c);
      set_reg(R_SR, sr);
      if (o.kind == 24) {
        value v = bit(dv, 55);
        // Shifting left overflows when the two top bits differ: 0x40000000000000 becomes
        // 0x80000000000000 and raises V and L.
        f_.apply(op::xor_, v, bit(dv, 54));
        set_v_l(v);
      }
      saturate_result(r, false);
      set_result(d, r);
      return;
    }
    case 21:
    case 23:
    case 25:
    case 27: {  // lsr, ror, lsl, rol on D1
      value a = cp(acc(d));
      value d1 = cp(a);
      f_.apply_const(op::shr, d1, 24);
      f_.apply_const(op::and_, d1, M24);
      value c_in = t64();
      // The old C is read before ovc_ is reassigned below. A rotate puts it into the vacated bit:
      // rotating 0x000001 right with C=1 gives 0x800000 and a new C of 1.
      f_.assign(c_in, reg(R_SR));
      f_.apply_const(op::and_, c_in, 1);
      value nv = cp(d1), c_out = t64();
      bool left = o.kind == 25 || o.kind == 27;
      if (left) {
        f_.assign(c_out, bit(d1, 23));
        f_.apply_const(op::shl, nv, 1);
        if (o.kind == 27) f_.apply(op::or_, nv, c_in);
        f_.apply_const(op::and_, nv, M24);
      } else {
        f_.assign(c_out, bit(d1, 0));
        f_.apply_const(op::shr, nv, 1);
        if (o.kind == 23) {
          value hi = cp(c_in);
          f_.apply_const(op::shl, hi, 23);
          f_.apply(op::or_, nv, hi);
        }
      }
      value keep = k64(static_cast<int64_t>(0xFF000000FFFFFFull));
      f_.apply(op::and_, a, keep);
      value sh = cp(nv);
      f_.apply_const(op::shl, sh, 24);
      f_.apply(op::or_, a, sh);
      set_acc(d, a);
      // N (bit 23 of the result, 0 for LSR) and Z pending; E and U stay as
      // the previous result left them; C pending; V cleared.
      pend_logical(nv);
      overflow_vars();
      f_.assign(ovc_, c_out);
      c_pending_ = true;
      pend_v_clear();
      return;
    }
    case 22:
    case 26: {  // abs, neg
      value dv = cp(acc(d));
      value r;
      if (o.kind == 22) {
        r = absolute(cp(dv));
      } else {
        r = k64(0);
        f_.apply(op::sub, r, dv);
        value m = k64(M56);
        f_.apply(op::and_, r, m);
      }
      value sr = reg(R_SR);
      f_.apply_const(op::and_, sr, ~2);
      set_reg(R_SR, sr);
      value v = t32();
      // Only the most negative value overflows, as its negation does not fit in 56 bits. The test
      // uses the original operand, and C is left as it was.
      f_.set_if(v, dv, cond::eq, static_cast<int64_t>(0x80000000000000ll));
      set_v_l(v);
      saturate_result(r, false);
      set_result(d, r);
      return;
    }
    case 8: {  // rnd without scaling (the run guard): ties to even unless RM
      value dv = cp(acc(d));
      value r = cp(dv);
      // Adds half of the lowest bit of A1. If the low word is then zero, the value was exactly
      // halfway, and bit 24 is cleared to make A1 even. With A1=2 and A0=0x800000 the sum has
      // A1=3, and clearing the bit gives 2. Bit 21 of SR set turns the tie rule off.
      f_.apply_const(op::add, r, 0x800000);
      value m = k64(M56);
      f_.apply(op::and_, r, m);
      value low = cp(r);
      f_.apply_const(op::and_, low, M24);
      value tie = t64();
      f_.set_if(tie, low, cond::eq, 0);
      value rm = t64();
      f_.assign(rm, reg(R_SR));
      f_.apply_const(op::shr, rm, 21);
      f_.apply_const(op::and_, rm, 1);
      f_.apply_const(op::xor_, rm, 1);
      f_.apply(op::and_, tie, rm);
      f_.apply_const(op::shl, tie, 24);
      f_.apply_const(op::xor_, tie, -1);
      f_.apply(op::and_, r, tie);
      value clear = k64(static_cast<int64_t>(~0xFFFFFFull));
      f_.apply(op::and_, r, clear);
      value sat;
      bool saturating = saturate(r, true, &sat);
      value sr = reg(R_SR);
      f_.apply_const(op::and_, sr, ~2);
      set_reg(R_SR, sr);
      // Rounding adds a positive amount, so overflow shows as a value that was not negative and
      // now is.
      value v = bit(r, 55);
      value old = bit(dv, 55);
      f_.apply_const(op::xor_, old, 1);
      f_.apply(op::and_, v, old);
      set_v_l(v);
      if (saturating) pend_saturation(sat);
      set_result(d, r);
      return;
    }
    case 12:
    case 13: {  // max, maxm a,b
      value a = cp(acc(0)), b = cp(acc(1));
      value diff = o.kind == 12 ? cp(b) : absolute(cp(b));
      // B - A, or the same with magnitudes. A negative or zero difference moves A into B and
      // clears C; otherwise B stays and C is set. Pending N/Z/E/U are not replaced.
      f_.apply(op::sub, diff, o.kind == 12 ? a : absolute(cp(a)));
      value m = k64(M56);
      f_.apply(op::and_, diff, m);
      value move = bit(diff, 55);
      value z = t64();
      f_.set_if(z, diff, cond::eq, 0);
      f_.apply(op::or_, move, z);
      f_.select_into(b, move, cond::ne, 0, a);
      set_acc(1, b);
      value sr = reg(R_SR);
      f_.apply_const(op::and_, sr, ~1);
      value c = t32();
      f_.assign(c, move);
      f_.apply_const(op::xor_, c, 1);
      f_.apply(op::or_, sr, c);
      value l = cp(sr);
      // A V standing in SR also raises L: bit 1 shifted by 5 is bit 6.
      f_.apply_const(op::and_, l, 2);
      f_.apply_const(op::shl, l, 5);
      f_.apply(op::or_, sr, l);
      set_reg(R_SR, sr);
      return;
    }
    case 36:
    case 37:
    case 38:
    case 39: {
      // Sign extension as (v ^ 0x800000) - 0x800000 and the doubling as an
      // addition: the shifts they replace compete for fewer host ports.
      value a = t64(), b = t64();
      f_.assign(a, reg(o.src));
      f_.assign(b, reg(o.src2));
      // `x` is a copy of the handle, but it names the same variable, so a and b are changed.
      // 0xFFFFFF becomes 0x7FFFFF - 0x800000 = -1.
      for (value x : {a, b}) {  // clean 24-bit words (see reg_raw)
        f_.apply_const(op::xor_, x, 0x800000);
        f_.apply_const(op::sub, x, 0x800000);
      }
      f_.apply(op::mul, a, b);
      f_.apply(op::add, a, a);
      if (o.neg) {
        value z = k64(0);
        f_.apply(op::sub, z, a);
        a = z;
      }
      bool accumulate = o.kind >= 38, round = o.kind == 37 || o.kind == 39;
      if (accumulate && !round && !sm_) {
        // D += product in D's own variable; V from the signs of the old D,
        // the product and the sum, computed into the pending V itself.
        value dv = acc(d);
        overflow_vars();
        // Overwriting ovv_ loses no earlier overflow, because ovl_ gathers L separately. The old D
        // has to be taken before modify_acc() lets the sum replace it.
        f_.assign(ovv_, dv);
        nzeu_pending_ = false;  // replaced by this instruction's
        value sum = modify_acc(d);
        f_.apply(op::add, sum, a);
        f_.apply_const(op::and_, sum, M56);  // through the scratch register, no variable
        // With the sum in place, bit 55 of (product ^ sum) & (old D ^ sum) is V: both operands had
        // one sign and the sum has the other. SR is not read on this path.
        f_.apply(op::xor_, a, sum);
        f_.apply(op::xor_, ovv_, sum);
        f_.apply(op::and_, ovv_, a);
        if (l_pending_) {
          f_.apply(op::or_, ovl_, ovv_);
        } else {
          f_.assign(ovl_, ovv_);
          l_pending_ = true;
        }
        v_pending_ = true;
        pend_nzeu_acc(d);
        return;
      }
      // The product fits in 49 bits: it is masked to 56 bits only when it is
      // the result; a sum is masked once (bit 55 of the product is its sign).
      if (!accumulate) f_.apply_const(op::and_, a, M56);
      value old = acc(d);  // not written before set_acc below
      value v = cp(a);
      if (accumulate) {
        f_.apply(op::add, v, old);
        f_.apply_const(op::and_, v, M56);
      }
      if (round) {
        reg(R_SR);  // the helper reads the scaling mode from the state record
        store_reg_to_state(R_SR);
        v = f_.call64(reinterpret_cast<const void*>(&dsp_rt_round), {st_, v});
      }
      value st = v;
      value sat;
      bool saturating = saturate(st, round, &sat);
      // V is taken while `old` still names the unchanged accumulator, hence before set_result(). A
      // plain product does not overflow here, so V is recorded as 0, and saturation may still
      // raise it.
      if (accumulate) {
        f_.apply(op::xor_, a, st);
        value t = cp(old);
        f_.apply(op::xor_, t, st);
        f_.apply(op::and_, a, t);
        pend_overflow(a);
      } else {
        pend_v_clear();
      }
      if (saturating) pend_saturation(sat);
      set_result(d, st);
      return;
    }
    default:
      return;
  }
}

// The inline code's side of the parallel data moves.
struct inline_moves {
  inline_emitter& e;
  using value = jit::value;
  value constant(uint32_t k) { return e.k32(static_cast<int32_t>(k)); }
  value ea(unsigned field) { return e.ea(field); }
  value load(unsigned space, value a) { return e.load(space, a); }
  void store(unsigned space, value a, value v) { e.store(space, a, v); }
  value move_source(unsigned code) { return e.move_source(code); }
  value read_register(unsigned code) { return e.cp(e.reg(code)); }
  void write_register(unsigned code, value v) { e.set_reg(code, v); }
  void move_destination(unsigned code, value v, bool word) { e.move_destination(code, v, word); }
  void alu(const dsp_alu_op& op) { e.alu(op); }
  void read_long(unsigned lll, value& xw, value& yw) { e.read_long(lll, &xw, &yw); }
  void write_long(unsigned lll, value xw, value yw) { e.write_long(lll, xw, yw); }
  value acc_snapshot(unsigned d) { return e.cp(e.acc(d)); }
  // Settles a move and an ALU operation that share a destination accumulator. The ALU result stays
  // if it differs from the value before; otherwise the moved word is stored. The comparison is
  // made on values at run time, so a result equal to the old value lets the move through.
  void move_unless_changed(unsigned d, value before, value after, value v) {
    value moved = e.acc_form(v);
    value changed = e.t64();
    e.f_.set_if_var(changed, after, cond::ne, before);
    e.f_.select_into(moved, changed, cond::ne, 0, after);
    e.set_acc(d, moved);
  }
  // supported() refuses the conditional forms, so reaching this means an instruction was passed to
  // emit() without that check.
  void if_cc(bool) { dsp_hard_stop("DSP inline code has no IFcc form"); }
};

// Emits one instruction that supported() accepted. Its effects may remain in variables and pending
// flags afterwards, so the state record is current again just after sync() or one of the other
// write-back functions.
void inline_emitter::emit(const dsp_instruction& i, uint32_t pc, uint32_t ext, unsigned len) {
  used32_ = used64_ = 0;
  // Must be reset together with the scratch pools: the ids are those of recycled variables, and an
  // old entry would exempt an unrelated address from its bounds check.
  n_safe_ = 0;
  pending_advance_ = static_cast<int>(len);
  if (i.kind == K_NOP) return;
  if (inline_alu_family::supported(i)) {
    inline_alu_family::emit(*this, i, pc, ext, len);
    return;
  }
  if (inline_bit_family::supported(i)) {
    inline_bit_family::emit(*this, i, pc, ext, len);
    return;
  }
  if (i.kind != K_PARALLEL) {
    // Add, subtract and compare with an immediate, increment and decrement:
    // the accumulator form of the operand is a compile-time constant.
    bool long_form = i.kind == K_ADD_LONG || i.kind == K_SUB_LONG || i.kind == K_CMP_LONG;
    // Increment and decrement work on the lowest bit of the whole accumulator, not on A1, so their
    // operand is 1 without a shift.
    uint64_t operand = 1;
    if (i.kind != K_INC && i.kind != K_DEC) {
      uint32_t v = (long_form ? ext : static_cast<uint32_t>(i.imm)) & M24;
      // Sign-extends the 24-bit immediate and places it in A1's position: 0xFFFFFF becomes
      // 0xFFFFFFFF000000, the accumulator form of -1.
      operand = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v << 8) >> 8) << 24) &
                static_cast<uint64_t>(M56);
    }
    bool sub =
        i.kind == K_SUB_IMM || i.kind == K_SUB_LONG || i.kind == K_CMP_IMM || i.kind == K_CMP_LONG || i.kind == K_DEC;
    // A comparison is a subtraction whose result is not written back.
    bool store = i.kind != K_CMP_IMM && i.kind != K_CMP_LONG;
    add_sub(k64(static_cast<int64_t>(operand)), i.acc, sub, store);
    return;
  }
  inline_moves m{*this};
  dsp_parallel_moves(m, i, ext);
  (void)pc;
}

}  // namespace dsp

namespace dsp {

// Returns a mask with bit n set when the instruction combines Rn with the offset Nn. Mode 5 counts
// although Rn gets its old value back, because the address used is still offset. The field
// positions must agree with those the moves are decoded from.
unsigned inline_emitter::updated_by_offset(const dsp_instruction& i) {
  if (inline_alu_family::supported(i)) return inline_alu_family::updated_by_offset(i);
  if (inline_bit_family::supported(i)) return inline_bit_family::updated_by_offset(i);
  if (i.kind != K_PARALLEL) return 0;
  uint32_t w = i.word;
  auto by_n = [](unsigned mode) { return mode == 0 || mode == 1 || mode == 5; };
  switch (i.move_class) {
    case 2:
    case 3:
      if ((w & 0xFFE000) == 0x204000 && by_n((w >> 11) & 3)) return 1u << ((w >> 8) & 7);
      return 0;
    case 0:
    case 1:
      if (by_n((w >> 11) & 7)) return 1u << ((w >> 8) & 7);
      return 0;
    case 4:
    case 5:
      if (((w >> 14) & 1) && by_n((w >> 11) & 7)) return 1u << ((w >> 8) & 7);
      return 0;
    case 8: {
      unsigned m = 0;
      if (((w >> 11) & 3) == 1) m |= 1u << ((w >> 8) & 7);
      // The second address register of a double move comes from the other half of the file: bit
      // 10, the top bit of the first register's number, is inverted. With R5 as the first, the
      // second is one of R0 to R3.
      if (((w >> 20) & 3) == 1) m |= 1u << (((((w >> 10) & 1) ^ 1) << 2) | ((w >> 13) & 3));
      return m;
    }
    default:
      return 0;
  }
}

// Returns a mask of the address registers that receive a moved value, as opposed to being stepped
// by an addressing mode. After such a move, what was known about Rn from before no longer holds.
unsigned inline_emitter::moved_address_registers(const dsp_instruction& i) {
  if (inline_alu_family::supported(i)) return inline_alu_family::moved_address_registers(i);
  if (inline_bit_family::supported(i)) return inline_bit_family::moved_address_registers(i);
  if (i.kind != K_PARALLEL) return 0;
  uint32_t w = i.word;
  // Maps a register code to its mask bit; codes that are not address registers give 0.
  auto r = [](unsigned code) { return code >= R_R0 && code < R_R0 + 8 ? 1u << (code - R_R0) : 0u; };
  switch (i.move_class) {
    case 2:
    case 3:
      if ((w >> 8) == 0x2000 || (w & 0xFFE000) == 0x204000 || (w >> 12) == 0x202 || (w >> 12) == 0x203) return 0;
      if ((w >> 18) == 8) return r((w >> 8) & 0x1F);
      return r((w >> 16) & 0x1F);
    case 4:
    case 5:
      if (i.move_class == 4 && !((w >> 18) & 1)) return 0;
      // With bit 15 clear the register is the source of the move and keeps its value.
      if (!((w >> 15) & 1)) return 0;
      return r((((w >> 20) & 3) << 3) | ((w >> 16) & 7));
    default:
      return 0;
  }
}

// Returns a mask of the address registers an addressing mode steps in any way, by one or by Nn.
// For the parallel moves decoded here it includes the registers updated_by_offset() reports.
unsigned inline_emitter::updated_registers(const dsp_instruction& i) {
  if (inline_alu_family::supported(i)) return inline_alu_family::updated_registers(i);
  if (inline_bit_family::supported(i)) return inline_bit_family::updated_registers(i);
  if (i.kind != K_PARALLEL) return 0;
  uint32_t w = i.word;
  // Mode 4 uses Rn as it stands and mode 6 does not step a register. Mode 5 is counted, since Rn
  // is written on the way even though it ends with its old value.
  auto mode_updates = [](unsigned mode) { return mode != 4 && mode != 6; };
  switch (i.move_class) {
    case 2:
    case 3:
      if ((w & 0xFFE000) == 0x204000) return 1u << ((w >> 8) & 7);
      return 0;
    case 0:
    case 1:
      if (mode_updates((w >> 11) & 7)) return 1u << ((w >> 8) & 7);
      return 0;
    case 4:
    case 5:
      // Bit 14 has to be set for the word to name an address register; otherwise the bits read
      // here mean something else.
      if (((w >> 14) & 1) && mode_updates((w >> 11) & 7)) return 1u << ((w >> 8) & 7);
      return 0;
    case 8: {
      unsigned m = 0;
      if (((w >> 11) & 3) != 0) m |= 1u << ((w >> 8) & 7);
      if (((w >> 20) & 3) != 0) m |= 1u << (((((w >> 10) & 1) ^ 1) << 2) | ((w >> 13) & 3));
      return m;
    }
    default:
      return 0;
  }
}

}  // namespace dsp
