// Inline code for the common parallel instructions and for immediate add,
// subtract, compare, increment and decrement: a register cache over
// generator variables, condition codes computed when SR is needed (N/Z/E/U
// from the last result, V from the last instruction, L from all of them),
// and inline address generation, memory access, data shifter/limiter and
// data-ALU operations. Instructions outside this set run through the
// instruction routines.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "core.h"
#include "jit.h"

namespace dsp {

class inline_emitter {
 public:
  inline_emitter(core& c, jit::function& f, jit::value st);
  // True when the instruction has an inline form.
  static bool supported(const dsp_instruction& i);
  // Address registers whose update the instruction performs (bit n for Rn);
  // inline code assumes no scaling, the saturation mode it was compiled for
  // and a modifier it handles for them, which the caller tests once per run
  // of inline code.
  static unsigned updated_registers(const dsp_instruction& i);
  // Those of them updated by an offset register (which needs linear addressing).
  static unsigned updated_by_offset(const dsp_instruction& i);
  // Emits the instruction (its cycles are the caller's); records its advance.
  void emit(const dsp_instruction& i, uint32_t pc, uint32_t ext, unsigned len);
  // Brings the state record up to date and forgets the cache; called before
  // every instruction routine, branch, join and exit.
  void sync();
  // Records the advance of an instruction run by a routine (already stored).
  void advance_stored() { pending_advance_ = -1; }
  // Loop bodies made of one run of inline code: first loads (and the modulo
  // parameters) go to the loop prologue at `position`; after the loop the
  // cache is forgotten.
  void begin_hoist(uint32_t position) {
    hoisting_ = true;
    hoist_pos_ = position;
  }
  void end_hoist() { hoisting_ = false; }
  // Code guarded once on entry: until the cache is first forgotten, first
  // loads of registers whose state word nothing has stored go to the
  // function's entry at `position`, so that a read inside a skipped arm
  // serves the code after the join as well.
  void begin_body(uint32_t position) {
    body_ = true;
    body_pos_ = position;
    body_gen_ = generation_;
  }
  void forget();
  // N/Z/E/U of a pass may stay pending across the back-edge when the pass
  // sets them before anything needs them; V and L always do. Registers
  // stay in host variables from pass to pass and reach the state record
  // on the loop's exit paths.
  void begin_pass();
  // Settles pending condition codes into SR, keeping the register cache: a
  // loop of inline code starts from nothing pending.
  void settle_flags() { materialise(); }
  // Writes back (unless already written) and forgets the given registers
  // only, keeping the rest of the cache: code that follows changes them in
  // the state record.
  void release(std::initializer_list<unsigned> codes, bool write_back = true);
  // After exit_write_back on a path that goes on: the condition codes are
  // in the state record's SR, nothing is pending.
  void flags_written() { nzeu_pending_ = v_pending_ = l_pending_ = c_pending_ = false; }
  void set_advance(unsigned len) { pending_advance_ = static_cast<int>(len); }
  bool pass_can_defer() const { return nzeu_pending_ && pass_pend_seen_ && !pass_mat_attempt_; }
  void end_pass(bool defer_flags);
  void exit_write_back(bool defer_flags);
  // Code that runs on one of two paths meeting again (the instructions a
  // forward branch skips): on entry, condition codes are settled and dirty
  // registers written back, keeping what is loaded; at the end of the arm,
  // what the arm wrote is written back and read again after the join, and
  // the rest of the cache is as it was before the arm.
  struct arm_snapshot {
    uint64_t loaded;  // bit n for register code n
    bool acc_loaded[2];
    bool mod_ready[8];
    unsigned generation;
  };
  void begin_arm(arm_snapshot& snap);
  void join_arm(const arm_snapshot& snap);
  // The taken predicate (0 or 1) of a conditional branch on `cc`, computed
  // from SR; its advance is recorded as for an emitted instruction.
  jit::value condition(unsigned cc, unsigned len);
  // Modifiers known for this code (the guard in front of it tested them):
  // their updates use the value as a constant.
  void clear_fixed_modifiers() { fixed_ = in_range_ = 0; }
  // Address register n stays inside the arrays for this code (tested on entry).
  void fix_in_range(unsigned n) { in_range_ |= 1u << n; }
  // Address registers the instruction's moves write (bit n for Rn).
  static unsigned moved_address_registers(const dsp_instruction& i);
  // Saturation mode (SM) as the guard in front of the code found it.
  void set_saturation(bool on) { sm_ = on; }
  void fix_modifier(unsigned n, uint32_t m) {
    fixed_ |= 1u << n;
    fixed_m_[n] = m;
  }

 private:
  friend struct inline_moves;
  friend struct inline_alu_family;
  friend struct inline_bit_family;
  using value = jit::value;
  core& c_;
  jit::function& f_;
  value st_;
  value var_[64];
  bool has_[64] = {};
  // Registers whose variable holds the value (loaded_) and those written
  // since the state record last received them (dirty_), bit n for code n.
  uint64_t loaded_ = 0, dirty_ = 0;
  static uint64_t bit64(unsigned code) { return uint64_t{1} << code; }
  bool is_loaded(unsigned code) const { return loaded_ >> code & 1; }
  bool is_dirty(unsigned code) const { return dirty_ >> code & 1; }
  void mark_written(unsigned code) {
    loaded_ |= bit64(code);
    dirty_ |= bit64(code);
  }
  void store_dirty_regs() {  // each dirty register to the state record, in code order
    for (uint64_t d = dirty_; d; d &= d - 1) store_reg_to_state(static_cast<unsigned>(__builtin_ctzll(d)));
  }
  value acc_[2];
  bool acc_has_[2] = {}, acc_loaded_[2] = {}, acc_dirty_[2] = {};
  bool nzeu_pending_ = false;
  value nzeu_val_;
  bool nzeu_has_ = false;
  int nzeu_acc_ = -1;  // the pending value is this accumulator's variable
  int pending_advance_ = -1;
  bool hoisting_ = false;
  bool pass_pend_seen_ = false, pass_mat_attempt_ = false;
  uint32_t hoist_pos_ = 0;
  bool body_ = false;
  uint32_t body_pos_ = 0;
  unsigned body_gen_ = 0;
  bool stored_[64] = {}, acc_stored_[2] = {};  // state word written in this function
  bool begin_load(bool stored);                // moves the insertion point for a first load
  void end_load(bool moved);
  value mod_m_[8], mod_notmask_[8], mod_size_[8], mod_linear_[8];
  bool mod_has_[8] = {}, mod_ready_[8] = {};
  unsigned generation_ = 0;  // counts the forgettings of the cache
  void store_advance();
  unsigned fixed_ = 0, in_range_ = 0;
  uint32_t safe_ids_[4] = {};  // addresses of this instruction known inside the arrays
  unsigned n_safe_ = 0;
  value ea_value(unsigned field);
  bool in_range(value address) const;
  uint32_t fixed_m_[8] = {};
  // V of the last instruction (bit 55 of ovv_) and the OR of every V since
  // SR last received them (bit 55 of ovl_, for the sticky L), not yet in SR.
  // C of the last instruction that produced a carry (0 or 1), not yet in SR.
  value ovv_, ovl_, ovc_;
  bool ov_has_ = false, v_pending_ = false, l_pending_ = false, c_pending_ = false;
  void flush_carry();
  void pend_overflow(value v55);  // a null value id: V cleared
  void pend_v_clear();
  void flush_overflow();
  void overflow_from_sr(value sr);

  value& var(unsigned code);
  value& acc_var(unsigned w);
  void overflow_vars();
  value reg(unsigned code);
  value reg_raw(unsigned code);          // SR without bringing pending V and L into it
  void set_reg(unsigned code, value v);  // masks to 24 bits
  value acc(unsigned w);
  void set_acc(unsigned w, value v);  // v holds a 56-bit value
  value modify_acc(unsigned w);       // the variable, for a change in place
  void keep_nzeu_source(unsigned w);
  void store_acc_to_state(unsigned w);
  void store_reg_to_state(unsigned code);
  void materialise();
  void pend_nzeu(value v);
  void hold_nzeu(value v, bool logical);
  bool nzeu_logical_ = false;  // the pending value is a 24-bit logical result
  void pend_logical(value v24);
  void pend_nzeu_acc(unsigned w);
  void set_result(unsigned d, value r);  // N/Z/E/U of accumulator w as it is now
  value k64(int64_t k);
  value k32(int32_t k);
  // Temporaries are reused from instruction to instruction, which keeps the
  // generator's register allocation small.
  std::vector<value> pool32_, pool64_;
  size_t used32_ = 0, used64_ = 0;
  value t32();
  value t64();
  value cp(value v);
  value bit(value v, unsigned n);
  void set_v_l(value v01);
  bool sm_ = false;
  // Under SM: r saturated in place (bits 0-23 cleared as well when
  // clear_low); *flag is 1 when it saturated. False without SM.
  bool saturate(value& r, bool clear_low, value* flag);
  void pend_saturation(value s01);  // V and L also set by a saturation
  void saturate_result(value& r, bool clear_low);
  value acc_form(value w24);
  value limited(unsigned w);
  value limited_flag(unsigned w, value* unfit);
  void read_long(unsigned lll, value* xw, value* yw);
  void write_long(unsigned lll, value xw, value yw);
  value move_source(unsigned code);
  void move_destination(unsigned code, value v, bool word = false);
  void update(unsigned n, value delta, int unit);  // unit: +1 or -1 steps, 0 for Nn
  value ea(unsigned field);
  value load(unsigned space, value address);
  void store(unsigned space, value address, value v);
  void alu(const dsp_alu_op& op);
  void add_sub(value src, unsigned d, bool sub, bool write_back);
  void arith(value src, value dv, unsigned d, bool sub, bool write_back, bool carry_in);
  value absolute(value v);
  void logic(unsigned d, int kind, value src);
};

}  // namespace dsp
