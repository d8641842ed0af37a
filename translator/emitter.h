// The emitter core: writes one discovered guest function as a C++ host function in
// the generated function form, and holds what the lowering of every instruction
// family shares (registers, operands, memory addresses, flag state, transfers). Each
// family's lowering is defined in its own file, lower_<family>.cpp.
#pragma once

#include <Zydis/Zydis.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "decode.h"
#include "discovery.h"

namespace plov::translate {

// Thrown by a lowering that has no translation for an instruction or one of its
// operands; the instruction becomes a stop that names it.
class Unsupported : public std::exception {};

// A guest register as generated code holds it: the local of its 32-bit register and
// the part of it the register names.
struct RegRef {
  const char* base = nullptr;  // local holding the 32-bit register
  int kind = 0;                // 32, 16, 8 (low), 9 (high byte)
};

// The general registers and their 16- and 8-bit parts; an empty record for others.
RegRef reg_ref(ZydisRegister r);

// Title routines of the exception and non-local jump machinery, by guest address.
// A throw routine stops at its entry with the thrown object. A direct call of a
// setjmp routine arms a native jump slot right after the routine returns and takes
// the host setjmp in the calling function's own host frame; that function frees its
// slots when it leaves. A longjmp routine starts the jump at its entry and completes
// it, through the slot, at the indirect jump to the saved return address.
struct FrameRoutines {
  std::set<uint32_t> throws, setjmps, longjmps;
};

// The mnemonics that lower_sse.cpp lowers (SSE single precision and MMX).
std::span<const ZydisMnemonic> sse_mnemonics();

// SETcc and CMOVcc: a register written by one condition of EFLAGS (Emitter::cond).
bool is_setcc(ZydisMnemonic m);
bool is_cmovcc(ZydisMnemonic m);

// What one instruction of an x87 region does with the values of its float copy
// (lower_x87.cpp).
struct X87FloatFlow;

class Emitter {
 public:
  // `standins`: guest addresses whose function-table row is a glue thunk or a
  // hook wrapper, by the host function's name; every direct transfer to such an
  // address reaches the stand-in, never the translated body.
  Emitter(const Discovery& d, Decoder& dec, uint32_t entry_point,
          const std::map<uint32_t, std::string>* standins = nullptr, const FrameRoutines* frames = nullptr)
      : d_(d), dec_(dec), entry_point_(entry_point), standins_(standins), frames_(frames) {}

  size_t instructions = 0, unsupported = 0;
  std::set<uint32_t> used_stubs;  // every stub the emitted code reaches

  static std::string fn_name(uint32_t a) { return "sub_" + hex8(a); }
  static std::string stub_name(uint32_t a) { return "plov_stub_" + hex8(a); }
  // The register entry of a function (generated_abi.h), which direct calls from
  // translated code reach.
  static std::string reg_name(uint32_t a) { return "sub_" + hex8(a) + "_regs"; }
  // The function-table row of a setjmp routine: a setjmp reached other than by a
  // direct call (an indirect call, a jump) has no host frame to arm a slot in.
  static std::string unbound_setjmp_name(uint32_t a) { return "plov_unbound_setjmp_" + hex8(a); }
  static std::string unbound_setjmp(uint32_t a);

  // True when every target of the switch is a label of the function.
  static bool internal_switch(const Function& f, const SwitchTable& sw);
  // The switch's targets, each once, in table order.
  static std::vector<uint32_t> distinct_targets(const SwitchTable& sw);

  // The host function of one guest entry, and its register entry when it has one.
  std::string function(const Function& f);
  // The entries that have a register entry (the rows of the register-entry table).
  const std::set<uint32_t>& register_entries() {
    has_reg_entry(0);
    return reg_entries_;
  }

 private:
  const Discovery& d_;
  Decoder& dec_;
  uint32_t entry_point_;
  const std::map<uint32_t, std::string>* standins_;
  const FrameRoutines* frames_;
  const Function* f_ = nullptr;
  bool arms_ = false;            // this function calls a setjmp routine: it owns jump slots
  bool completes_jump_ = false;  // this function is a longjmp routine
  std::ostringstream out_;
  bool falls_ = true;
  int df_known_ = -1;
  bool after_cdq_ = false;  // the previous instruction of this straight run was CDQ
  // Width of the CMP or SUB whose flags the next consumer sees when it is known in
  // this straight run (0 otherwise); its operands are then in the locals fa and fb,
  // and order and equality conditions compare them directly.
  int compare_width_ = 0;
  bool copying_ = false;  // emitting a copy of a dispatch run
  // Emitting the code of a register entry (the function's table entry then only
  // calls it).
  bool reg_body_ = false;
  // The entries that have a register entry: every function-table entry other than
  // stand-ins and the frame routines and setjmp callers, whose host frames matter.
  std::set<uint32_t> reg_entries_;
  bool reg_entries_known_ = false;
  bool has_reg_entry(uint32_t t);
  // One byte per address from the first entry to the last: bit 0 an entry, bit 1 one
  // with a register entry.
  uint32_t entry_flags_low_ = 0;
  std::vector<uint8_t> entry_flags_;
  void index_entries();
  bool is_entry(uint32_t a);
  // The code of a function after its entry's header, through its closing brace.
  std::string body(const Function& f);

  // One instruction: counts it, lowers it through its family, and turns an
  // instruction without a lowering into a stop.
  void lower(const Insn& i);
  // The frame-publishing prologue, then the instruction's family.
  void lower_valid(const Insn& i, bool after_cdq);

  void line(const std::string& s) { out_ << "  " << s << "\n"; }
  // Opens the instruction block and computes the memory operand's address once.
  void open(const Insn& i);
  void close() { out_ << "  }\n"; }

  // Registers, operands and memory addresses. Memory operands use the local `ea`
  // computed by open().
  std::string ea(const ZydisDecodedOperand& o);
  std::string ea_no_segment(const ZydisDecodedOperand& o);
  static std::string mask_expr(const std::string& v, int w);
  std::string read_reg(ZydisRegister reg);
  std::string write_reg(ZydisRegister reg, const std::string& v);
  // A register with an 8- or 16-bit part replaced, as a value the host compiler must
  // take as a new 32-bit value. clang 19 selects such a merge of a loaded byte as a
  // byte move into the low part of the host register and still takes the upper half
  // of that register as zero where the register held a 64-bit result before (the
  // quotient of a 64-bit division, for one); a later zero extension then kept the
  // stale upper half. Runtime helpers that merge a loaded part into a register (REP
  // LODSB/LODSW, CMPXCHG of a byte or word) get the same treatment after the call.
  // (Generated code is built with clang 19's byte/word fixup pass off: it took the
  // empty asm's read of the merged register for no read of its upper bytes.)
  static std::string part(const std::string& merged);
  std::string rd(const ZydisDecodedOperand& o, int w = 0);
  std::string wr(const ZydisDecodedOperand& o, const std::string& v);
  bool is_mem(const ZydisDecodedOperand& o) const { return o.type == ZYDIS_OPERAND_TYPE_MEMORY; }
  bool is_reg(const ZydisDecodedOperand& o, ZydisRegister r) const;
  std::string W(int w) { return "<" + std::to_string(w) + ">"; }

  // Flag state.
  // Instructions that leave every arithmetic flag as it was.
  static bool keeps_flags(ZydisMnemonic m);
  // The condition of a Jcc, SETcc or CMOVcc.
  std::string cond(ZydisMnemonic m);
  std::string df_expr();

  // Transfers.
  // Control transfer to a direct target from inside this function.
  // `entry` is the guest entry the callee translates, when it is one; a register
  // body reaches it through its register entry.
  std::string tail(const std::string& callee, uint32_t entry = 0);
  // Frees this function's jump slots before it leaves (nothing when it owns none).
  std::string disarm() const { return arms_ ? "pilot_setjmp_disarm(jump_owner); " : ""; }
  bool is_frame_routine(const std::set<uint32_t> FrameRoutines::* set, uint32_t a) const {
    return frames_ && (frames_->*set).count(a);
  }
  // A direct call of a setjmp routine: the call, then the slot armed and the host
  // setjmp taken here; a second return continues after the call with the registers
  // the title's longjmp restored.
  void bound_setjmp_call(uint32_t target, uint32_t next);
  std::string stub(uint32_t t);
  // The stand-in at a guest address, or null.
  const std::string* standin(uint32_t t) const;
  // The host function a direct call or transfer to an entry reaches.
  std::string callee(uint32_t t) const;
  // A jump to another entry is a tail transfer unless flags it leaves are read there;
  // branches and fall-throughs go to this function's own copy of the code.
  std::string transfer(uint32_t t, bool jump = false);
  void call_host(const std::string& callee);

  // lower_integer.cpp: moves, stack, arithmetic and logic, shifts and rotates,
  // multiplies and divides, sign extensions, bit tests and scans, conditional sets
  // and moves, carry and flag-byte instructions.
  void lower_integer(const Insn& i, bool after_cdq);
  void arith(const Insn& i, int w, bool lock);
  void unary(const Insn& i, int w, bool lock);
  void multiply(const Insn& i, int w);
  void divide(const Insn& i, int w, bool after_cdq);
  void bit_test(const Insn& i, int w);

  // lower_string.cpp: string instructions with and without REP, and the direction flag.
  void lower_string(const Insn& i);
  void string_op(const Insn& i);

  // lower_atomic.cpp: XCHG, XADD, CMPXCHG, CMPXCHG8B, fences, and the LOCK forms of
  // the read-modify-write arithmetic.
  void lower_atomic(const Insn& i);
  // A LOCK binary or unary operation on memory: the update on a scratch flag record,
  // then the flags from the old value. `fn` is the operation on a and b.
  void locked_binary(const Insn& i, int w, const std::string& fn);
  void locked_unary(int w, const std::string& fn);

  // lower_flow.cpp: jumps, switch jumps, conditional branches, loops, calls, returns.
  void lower_flow(const Insn& i);
  // A jump to a short straight run of this function that ends in a switch jump (the
  // dispatch of an interpreter loop) gets its own copy of that run in place of the
  // jump, so that every such jump ends in a host jump table of its own, which the host
  // CPU predicts from the place it is reached from. The copy is the same guest code
  // with the same safepoint at its start when the run begins at a loop header.
  std::string dispatch_copy(uint32_t t);

  // lower_sse.cpp: SSE single precision (moves, arithmetic, the exact reciprocals,
  // conversions, compares to their flag consumers, shuffles and unpacks, logic, the
  // control and status register) and MMX moves and arithmetic. The XMM and MMX
  // registers a function uses live in host locals (xmm_used_, mmx_used_).
  void lower_sse(const Insn& i);
  void lower_mmx(const Insn& i);
  std::string xmm(ZydisRegister r);
  std::string mmx(ZydisRegister r);
  // An XMM operand as a 128-bit value: a register, or guest memory read at `bits`
  // (32, 64 or 128) into the low lanes.
  std::string xmm_src(const ZydisDecodedOperand& o, int bits);
  std::string mmx_src(const ZydisDecodedOperand& o);
  unsigned xmm_used_ = 0, mmx_used_ = 0;

  // lower_x87.cpp: the x87 register stack as host doubles, its compares, integer
  // conversions, control word and the transcendental operations.
  void lower_x87(const Insn& i);
  // How an arithmetic result is rounded: by testing the control word at the operation,
  // in double precision, or in single precision (a run whose test was made once ahead).
  enum class X87Precision { tested, double_run, single_run };
  void lower_x87_one(const Insn& i, X87Precision p);
  // The instructions after `i` that take part in its straight run of x87 operations.
  std::vector<const Insn*> x87_run(const Insn& i);
  // The float form of a single-precision run, leaving for the run's single_run forms
  // (labelled by x87_single_label) where float is not exact.
  void x87_float_run(const std::vector<const Insn*>& run, uint32_t end);
  // The integer instructions after a run that starts at a loop header, through the
  // conditional branch back to it, when the float form can hold the loop itself;
  // empty otherwise.
  std::vector<const Insn*> x87_loop_tail(const std::vector<const Insn*>& run);
  // One float form of the run; with `tail`, the loop around it. Throws Unsupported
  // when the run has none.
  void x87_float_form(const std::vector<const Insn*>& run, uint32_t end, const std::vector<const Insn*>* tail);
  // The double-precision form of a straight run: TOP read once, the registers the run
  // reads and writes in host locals, written back with TOP at the run's end.
  void x87_double_form(const std::vector<const Insn*>& run, uint32_t end);
  static std::string x87_single_label(uint32_t a);
  // An integer instruction inside a run, lowered where a form of the run reaches it;
  // throws Unsupported when it has no lowering (it would stop there, where the context
  // must be up to date).
  void x87_run_integer(const Insn& i);
  // An integer instruction inside a run whose double form was emitted at its start,
  // which holds it: the emitter's walk passes it by.
  bool x87_run_holds(const Insn& i) const;
  // The double-precision half of a run whose control-word test was emitted at its first
  // instruction: its later instructions, in [start, end) of that function.
  const Function* x87_run_function_ = nullptr;
  uint32_t x87_run_start_ = 0, x87_run_end_ = 0;
  bool x87_run_in_locals_ = false;  // the run's double form was emitted at its start
  // A region of x87 code in host locals across branches and joins (x87_region): the
  // walk calls it at every instruction before its own lowering; it emits the region
  // that starts there, when one does, ahead of that lowering.
  void x87_region(const Insn& i);
  bool x87_region_seed(uint32_t a);
  // One x87 instruction of a region at relative TOP t, on the locals the region reads
  // (used; strict: the reads that need the value in the copy's own type) and writes
  // (written): the eight registers, then the last compare's outcome and the condition
  // codes; returns TOP after it. `flow` receives what it does with the float copy's
  // values (lower_x87.cpp).
  int x87_region_insn(const Insn& i, int t, bool used[], bool written[], bool strict[], X87FloatFlow* flow);
  const Function* x87_seeds_function_ = nullptr;
  std::set<uint32_t> x87_seeds_;
  bool in_x87_region_ = false;     // emitting a region: its integer instructions lower in place
  bool x87_region_fails_ = false;  // x87_region_insn: the float copy may leave at the instruction

  // lower_special.cpp: no-ops and hints, breakpoints, halts, the flag-register and
  // interrupt-flag instructions, port I/O, the debug service, CPUID, RDTSC; and the
  // stops of undecodable and unsupported instructions.
  void lower_special(const Insn& i);
  void stop_undecodable(const Insn& i);
  void stop_text(const Insn& i);
};

}  // namespace plov::translate
