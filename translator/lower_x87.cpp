// Lowering of the x87 instructions: loads, stores and integer conversions, the
// constants, the four arithmetic operations in every operand form, sign and exchange
// operations, rounding, the transcendental operations through the host math library,
// the compares with their status-word and EFLAGS consumers, the conditional moves,
// and the control word.
// The register stack is eight host doubles in the thread's context (generated_x87.h);
// 80-bit memory operands convert to and from them. Forms that model does not cover
// (BCD operands, the environment and state instructions, FISTTP, FXTRACT and the
// others) stop with their text.
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <set>
#include <sstream>

#include "emitter.h"

namespace plov::translate {
namespace {

// The arithmetic forms: the host operator, whether the guest operands are reversed
// (FSUBR, FDIVR: source op destination), and whether the form pops.
struct ArithForm {
  ZydisMnemonic mnemonic;
  char op;
  bool reversed;
  bool pops;
};
constexpr ArithForm arith_forms[] = {
    {ZYDIS_MNEMONIC_FADD, '+', false, false}, {ZYDIS_MNEMONIC_FADDP, '+', false, true},
    {ZYDIS_MNEMONIC_FSUB, '-', false, false}, {ZYDIS_MNEMONIC_FSUBP, '-', false, true},
    {ZYDIS_MNEMONIC_FSUBR, '-', true, false}, {ZYDIS_MNEMONIC_FSUBRP, '-', true, true},
    {ZYDIS_MNEMONIC_FMUL, '*', false, false}, {ZYDIS_MNEMONIC_FMULP, '*', false, true},
    {ZYDIS_MNEMONIC_FDIV, '/', false, false}, {ZYDIS_MNEMONIC_FDIVP, '/', false, true},
    {ZYDIS_MNEMONIC_FDIVR, '/', true, false}, {ZYDIS_MNEMONIC_FDIVRP, '/', true, true},
};

// The arithmetic with a 16- or 32-bit integer operand, widened to double: ST(0) :=
// ST(0) op integer (reversed: integer op ST(0)), then precision control.
constexpr ArithForm integer_arith_forms[] = {
    {ZYDIS_MNEMONIC_FIADD, '+', false, false}, {ZYDIS_MNEMONIC_FISUB, '-', false, false},
    {ZYDIS_MNEMONIC_FISUBR, '-', true, false}, {ZYDIS_MNEMONIC_FIMUL, '*', false, false},
    {ZYDIS_MNEMONIC_FIDIV, '/', false, false}, {ZYDIS_MNEMONIC_FIDIVR, '/', true, false},
};

// The constants, as the raw doubles they push.
struct ConstantForm {
  ZydisMnemonic mnemonic;
  uint64_t bits;
};
constexpr ConstantForm constant_forms[] = {
    {ZYDIS_MNEMONIC_FLD1, 0x3FF0000000000000ull},   {ZYDIS_MNEMONIC_FLDZ, 0x0000000000000000ull},
    {ZYDIS_MNEMONIC_FLDPI, 0x400921FB54442D18ull},  {ZYDIS_MNEMONIC_FLDL2E, 0x3FF71547652B82FEull},
    {ZYDIS_MNEMONIC_FLDLN2, 0x3FE62E42FEFA39EFull},
};

// Compares whose outcome goes to the condition codes, and how often each pops.
struct CompareForm {
  ZydisMnemonic mnemonic;
  int pops;
  bool to_eflags;  // FCOMI family: ZF, PF, CF instead of the condition codes
};
constexpr CompareForm compare_forms[] = {
    {ZYDIS_MNEMONIC_FCOM, 0, false},   {ZYDIS_MNEMONIC_FCOMP, 1, false},  {ZYDIS_MNEMONIC_FCOMPP, 2, false},
    {ZYDIS_MNEMONIC_FUCOM, 0, false},  {ZYDIS_MNEMONIC_FUCOMP, 1, false}, {ZYDIS_MNEMONIC_FUCOMPP, 2, false},
    {ZYDIS_MNEMONIC_FCOMI, 0, true},   {ZYDIS_MNEMONIC_FCOMIP, 1, true},  {ZYDIS_MNEMONIC_FUCOMI, 0, true},
    {ZYDIS_MNEMONIC_FUCOMIP, 1, true},
};

// Operations on ST(0) alone that leave the stack depth as it is.
struct UnaryForm {
  ZydisMnemonic mnemonic;
  const char* statement;  // on `d`, the reference to ST(0)
};
constexpr UnaryForm unary_forms[] = {
    {ZYDIS_MNEMONIC_FCHS, "plov_fchs(d);"},
    {ZYDIS_MNEMONIC_FABS, "plov_fabs(d);"},
    {ZYDIS_MNEMONIC_FRNDINT, "d = plov_fround(d);"},
    {ZYDIS_MNEMONIC_FSCALE, "d = plov_fscale(d, plov_fr(1));"},
    {ZYDIS_MNEMONIC_F2XM1, "d = plov_x87_exp2(d) - 1.0;"},
    {ZYDIS_MNEMONIC_FCOS, "d = plov_x87_cos(d);"},
    {ZYDIS_MNEMONIC_FSIN, "d = plov_x87_sin(d);"},
    {ZYDIS_MNEMONIC_FXAM, "plov_fxam(d);"},
    {ZYDIS_MNEMONIC_FPREM, "d = plov_fprem(d, plov_fr(1), false);"},
    {ZYDIS_MNEMONIC_FPREM1, "d = plov_fprem(d, plov_fr(1), true);"},
};

// FCMOVcc: the integer condition whose flags it reads.
struct MoveForm {
  ZydisMnemonic mnemonic;
  ZydisMnemonic condition;
};
constexpr MoveForm move_forms[] = {
    {ZYDIS_MNEMONIC_FCMOVB, ZYDIS_MNEMONIC_JB},   {ZYDIS_MNEMONIC_FCMOVNB, ZYDIS_MNEMONIC_JNB},
    {ZYDIS_MNEMONIC_FCMOVE, ZYDIS_MNEMONIC_JZ},   {ZYDIS_MNEMONIC_FCMOVNE, ZYDIS_MNEMONIC_JNZ},
    {ZYDIS_MNEMONIC_FCMOVBE, ZYDIS_MNEMONIC_JBE}, {ZYDIS_MNEMONIC_FCMOVNBE, ZYDIS_MNEMONIC_JNBE},
    {ZYDIS_MNEMONIC_FCMOVU, ZYDIS_MNEMONIC_JP},   {ZYDIS_MNEMONIC_FCMOVNU, ZYDIS_MNEMONIC_JNP},
};

template <typename T, size_t N>
const T* find_form(const T (&forms)[N], ZydisMnemonic m) {
  for (const T& f : forms)
    if (f.mnemonic == m) return &f;
  return nullptr;
}

bool is_st(const ZydisDecodedOperand& o) {
  return o.type == ZYDIS_OPERAND_TYPE_REGISTER && o.reg.value >= ZYDIS_REGISTER_ST0 &&
         o.reg.value <= ZYDIS_REGISTER_ST7;
}
int st_index(const ZydisDecodedOperand& o) { return (int)(o.reg.value - ZYDIS_REGISTER_ST0); }
std::string st(int k) { return "plov_fr(" + std::to_string(k) + "u)"; }

// The memory operand of an instruction, when it has one.
const ZydisDecodedOperand* memory_operand(const Insn& i) {
  const ZydisDecodedOperand* mem = nullptr;
  for (int j = 0; j < i.visible(); ++j)
    if (i.op[j].type == ZYDIS_OPERAND_TYPE_MEMORY) mem = &i.op[j];
  return mem;
}

// A float or double memory operand at `address` as a double; other widths have no
// lowering.
std::string float_load(const ZydisDecodedOperand& mem, const std::string& address) {
  if (mem.size == 32) return "plov_ffloat(plov_ld32(gm, " + address + "))";
  if (mem.size == 64) return "plov_fdouble(plov_ld64(gm, " + address + "))";
  throw Unsupported();
}

// A 16- or 32-bit integer memory operand at `address` as a double, and with `wide` a
// 64-bit one too (FILD), which rounds to the nearest double.
std::string integer_load(const ZydisDecodedOperand& mem, const std::string& address, bool wide) {
  if (mem.size == 16) return "(double)(int16_t)plov_ld16(gm, " + address + ")";
  if (mem.size == 32) return "(double)(int32_t)plov_ld32(gm, " + address + ")";
  if (mem.size == 64 && wide) return "(double)(int64_t)plov_ld64(gm, " + address + ")";
  throw Unsupported();
}

// The store of the double `v` to a float, double or (by a popping store only) 80-bit
// memory operand at `address`.
std::string store_statement(const ZydisDecodedOperand& mem, bool pops, const std::string& address,
                            const std::string& v) {
  if (mem.size == 32) return "plov_st32(gm, " + address + ", plov_ffloat_bits(" + v + "));";
  if (mem.size == 64) return "plov_st64(gm, " + address + ", plov_fbits(" + v + "));";
  if (mem.size == 80 && pops) return "plov_fstore80(gm, " + address + ", " + v + ");";
  throw Unsupported();
}

// FIST(P): the store of `v` converted to a 16-, 32- or 64-bit integer at `address`.
std::string integer_store(const ZydisDecodedOperand& mem, const std::string& address, const std::string& v) {
  if (mem.size == 16) return "plov_st16(gm, " + address + ", (uint16_t)plov_fist<16>(" + v + "));";
  if (mem.size == 32) return "plov_st32(gm, " + address + ", (uint32_t)plov_fist<32>(" + v + "));";
  if (mem.size == 64) return "plov_st64(gm, " + address + ", plov_fist<64>(" + v + "));";
  throw Unsupported();
}

// The result of an arithmetic form on destination `d` and source `s`.
std::string arith_result(const ArithForm& a, const std::string& d, const std::string& s) {
  return (a.reversed ? s : d) + " " + a.op + " " + (a.reversed ? d : s);
}

// The stack register FXCH exchanges with ST(0): the one it names, or ST(1).
int exchange_index(const Insn& i) { return i.visible() >= 1 && is_st(i.op[0]) ? st_index(i.op[0]) : 1; }

// The destination stack index and the source value of an arithmetic form: a memory
// operand goes into ST0, two stack operands name both. `memory` and `read` give
// the value of the memory operand and of a stack register.
template <class Memory, class Read>
std::pair<int, std::string> arith_operands(const ZydisDecodedOperand* op, int visible, bool mem, Memory memory,
                                           Read read) {
  if (mem) return {0, memory()};
  if (visible == 2 && is_st(op[0]) && is_st(op[1])) return {st_index(op[0]), read(st_index(op[1]))};
  throw Unsupported();
}

// The compares: FCOM, FUCOM, FTST and their popping forms, whose outcome goes to the
// status word, and FCOMI and FUCOMI with theirs, whose outcome goes to EFLAGS. Inside
// a run they write just that word or those flags, as the instruction on its own does.
bool is_run_compare(const Insn& i) { return i.m() == ZYDIS_MNEMONIC_FTST || find_form(compare_forms, i.m()); }
bool writes_eflags(const Insn& i) {
  const CompareForm* c = find_form(compare_forms, i.m());
  return c && c->to_eflags;
}
// How often a compare pops the stack.
int compare_pops(const Insn& i) {
  const CompareForm* c = find_form(compare_forms, i.m());
  return c ? c->pops : 0;
}

// The second operand of a compare (ST(0) is the first): `zero` for FTST, the memory
// operand, or the stack register the compare names, ST(1) where it names none.
// `memory` and `read` give the value of the memory operand and of a stack register.
template <class Memory, class Read>
std::string compare_source(const Insn& i, const ZydisDecodedOperand* mem, const char* zero, Memory memory, Read read) {
  if (!find_form(compare_forms, i.m())) return zero;
  if (mem) return memory();
  if (i.visible() == 2 && is_st(i.op[1])) return read(st_index(i.op[1]));
  if (i.visible() == 1 && is_st(i.op[0])) return read(st_index(i.op[0]));
  return read(1);
}

// The compare of the doubles `a` and `b`, to EFLAGS or to the condition codes.
std::string compare_statement(bool to_eflags, const std::string& a, const std::string& b) {
  return to_eflags ? "plov_fcomi(fl, " + a + ", " + b + ");" : "plov_fcom(" + a + ", " + b + ");";
}

// The value FLD pushes: an 80-bit, float or double memory operand, or a stack
// register. `address` gives the memory operand's address, `name` the value of an
// expression loaded from memory (a run keeps it in a local), `read` that of a stack
// register.
template <class Address, class Name, class Read>
std::string load_source(const Insn& i, const ZydisDecodedOperand* mem, Address address, Name name, Read read) {
  if (mem && mem->size == 80) return name("plov_fload80(gm, " + address() + ")");
  if (mem) return name(float_load(*mem, address()));
  if (i.visible() == 1 && is_st(i.op[0])) return read(st_index(i.op[0]));
  throw Unsupported();
}

// x87 instructions a straight run of x87 operations may hold: those that read neither
// the control word nor the status word nor EFLAGS, write no control word, and call
// nothing.
bool in_x87_run(const Insn& i) {
  if (is_run_compare(i)) return true;
  switch (i.m()) {
    case ZYDIS_MNEMONIC_FLD:
    case ZYDIS_MNEMONIC_FILD:
    case ZYDIS_MNEMONIC_FST:
    case ZYDIS_MNEMONIC_FSTP:
    case ZYDIS_MNEMONIC_FXCH:
    case ZYDIS_MNEMONIC_FCHS:
    case ZYDIS_MNEMONIC_FABS:
    case ZYDIS_MNEMONIC_FSQRT:
      return true;
    default:
      return find_form(arith_forms, i.m()) || find_form(constant_forms, i.m());
  }
}
bool is_rounded(const Insn& i) { return i.m() == ZYDIS_MNEMONIC_FSQRT || find_form(arith_forms, i.m()); }

// Integer instructions a run may hold between its x87 operations: moves, address
// arithmetic and ALU operations on registers and guest memory, which touch no x87
// state, call nothing and cannot stop (no division).
bool integer_in_run(const Insn& i) {
  switch (i.m()) {
    case ZYDIS_MNEMONIC_MOV:
    case ZYDIS_MNEMONIC_LEA:
    case ZYDIS_MNEMONIC_MOVZX:
    case ZYDIS_MNEMONIC_MOVSX:
    case ZYDIS_MNEMONIC_ADD:
    case ZYDIS_MNEMONIC_SUB:
    case ZYDIS_MNEMONIC_INC:
    case ZYDIS_MNEMONIC_DEC:
    case ZYDIS_MNEMONIC_NEG:
    case ZYDIS_MNEMONIC_NOT:
    case ZYDIS_MNEMONIC_AND:
    case ZYDIS_MNEMONIC_OR:
    case ZYDIS_MNEMONIC_XOR:
    case ZYDIS_MNEMONIC_CMP:
    case ZYDIS_MNEMONIC_TEST:
    case ZYDIS_MNEMONIC_SHL:
    case ZYDIS_MNEMONIC_SHR:
    case ZYDIS_MNEMONIC_SAR:
    case ZYDIS_MNEMONIC_IMUL:
      return i.in.address_width == 32;
    default:
      return false;
  }
}

// x87 instructions a region (Emitter::x87_region) holds: those of a run and the others
// that read no register the region keeps elsewhere, write no control word and call
// no guest code (the host math library sees no context). FIST(P) and FRNDINT read the
// rounding field, which cannot change inside a region.
bool region_x87(const Insn& i) {
  if (in_x87_run(i)) return true;
  switch (i.m()) {
    case ZYDIS_MNEMONIC_FIST:
    case ZYDIS_MNEMONIC_FISTP:
    case ZYDIS_MNEMONIC_FRNDINT:
    case ZYDIS_MNEMONIC_FWAIT:
    case ZYDIS_MNEMONIC_FICOM:
    case ZYDIS_MNEMONIC_FICOMP:
    case ZYDIS_MNEMONIC_FCOS:
    case ZYDIS_MNEMONIC_FSIN:
    case ZYDIS_MNEMONIC_F2XM1:
    case ZYDIS_MNEMONIC_FSCALE:
    case ZYDIS_MNEMONIC_FXAM:
    case ZYDIS_MNEMONIC_FYL2X:
    case ZYDIS_MNEMONIC_FPATAN:
    case ZYDIS_MNEMONIC_FPTAN:
    case ZYDIS_MNEMONIC_FSINCOS:
      return true;
    default:
      return find_form(integer_arith_forms, i.m()) || find_form(move_forms, i.m());
  }
}
// The operations precision control rounds.
bool region_rounded(const Insn& i) { return is_rounded(i) || find_form(integer_arith_forms, i.m()); }

// Integer instructions a region holds: those of a run, and the stack, carry and
// conditional forms, none of which calls, stops or touches x87 state.
bool region_integer(const Insn& i) {
  if (integer_in_run(i)) return true;
  if (i.in.address_width != 32) return false;
  const ZydisMnemonic m = i.m();
  switch (m) {
    case ZYDIS_MNEMONIC_PUSH:
    case ZYDIS_MNEMONIC_POP:
    case ZYDIS_MNEMONIC_CDQ:
    case ZYDIS_MNEMONIC_ADC:
    case ZYDIS_MNEMONIC_SBB:
      return true;
    default:
      // The SETcc and CMOVcc forms on any condition but overflow.
      return (is_setcc(m) || is_cmovcc(m)) && m != ZYDIS_MNEMONIC_SETO && m != ZYDIS_MNEMONIC_SETNO &&
             m != ZYDIS_MNEMONIC_CMOVO && m != ZYDIS_MNEMONIC_CMOVNO;
  }
}

// The conditional branches on EFLAGS alone: not JCXZ, JECXZ and the LOOP forms, which
// read a count register.
bool is_flag_branch(ZydisMnemonic m) {
  return is_jcc(m) && m != ZYDIS_MNEMONIC_JCXZ && m != ZYDIS_MNEMONIC_JECXZ && m != ZYDIS_MNEMONIC_LOOP &&
         m != ZYDIS_MNEMONIC_LOOPE && m != ZYDIS_MNEMONIC_LOOPNE;
}

// The transfers a region follows: conditional branches on EFLAGS and direct jumps.
enum class RegionFlow { none, branch, jump };
RegionFlow region_flow(const Insn& i, uint32_t* target) {
  const ZydisMnemonic m = i.m();
  if (i.in.address_width != 32 || !relative_target(i, target)) return RegionFlow::none;
  if (m == ZYDIS_MNEMONIC_JMP) return RegionFlow::jump;
  return is_flag_branch(m) ? RegionFlow::branch : RegionFlow::none;
}
// The state a region keeps in locals: the eight registers, then the outcome of the last
// compare (x87_last_compare) and the condition codes (x87_status).
constexpr int region_compare_bit = 8, region_status_bit = 9, region_state = 10;
// In a region's text: the name of the copy a label is in, and the rounding of a rounded
// operation's result (round_mark then the parenthesised result), both made when the
// region is complete (x87_region).
constexpr char copy_mark = '\x03', round_mark = '\x04';
// An instruction's text in the float copy where it differs: float_begin, the text of the
// other copies, float_mid, the float text, float_end; in the float text, float_fail and
// the instruction's address (8 hex digits) go over to the double locals there.
constexpr char float_begin = '\x05', float_mid = '\x06', float_end = '\x07', float_fail = '\x0E';
// A read of a register that takes its double as it is (a store to memory, a compare):
// entry_mark, the register's digit and the instruction's address (8 hex digits). The
// float copy reads there the double the register entered with while no path has
// written it yet (x87_region).
constexpr char entry_mark = '\x0F';
// In the float text of a sum: test_begin, the instruction's address, its test, test_mid,
// the keeping of its operands, test_end; the region keeps one of the two (x87_region).
// In an exit's write-back: held_mark, the register's digit and the exit's number (8 hex
// digits), where the float copy may write back a sum it did not test.
constexpr char test_begin = '\x10', test_mid = '\x11', test_end = '\x12', held_mark = '\x13';

// The eight hexadecimal digits of a mark's address at `at` in a region's text.
uint32_t hex_at(const std::string& text, size_t at) {
  uint32_t v = 0;
  for (size_t k = at; k < at + 8; ++k) v = v << 4 | (uint32_t)(text[k] <= '9' ? text[k] - '0' : text[k] - 'A' + 10);
  return v;
}

bool region_holds(const Insn& i) {
  uint32_t t = 0;
  return i.valid && (region_x87(i) || region_integer(i) || region_flow(i, &t) != RegionFlow::none);
}

}  // namespace

// What one instruction of a region does with the float copy's values, by the region's
// register index ((TOP at the start + k) & 7). For an instruction that can stand in a
// stretch (`straight`: a register operation or a load, which writes no compare state):
// the registers it reads only as an operand of a product or a quotient, whose own test
// does not let an infinity or a NaN coming in through (tested_reads), those it reads
// otherwise, the moves among them (destination, source), and the register whose value it
// computes; for a sum or difference, its operator and whether its operands are reversed.
// `pays` weighs the instruction for the float copy: +1 for an operation it does in float,
// -1 for one it does through a double or leaves at, 0 otherwise, and double_data for a
// double operand in guest memory: code that reads doubles seldom holds floats, and the
// float copy it would never keep for long costs its double-precision copy in the host
// compiler's register assignment and code layout.
constexpr int double_data = -16;
struct X87FloatFlow {
  uint8_t tested_reads = 0, plain_reads = 0;
  std::vector<std::pair<int, int>> moves;
  int computed = -1;
  char sum = 0;
  bool reversed = false, straight = false;
  bool finite = false;  // the value it computes is finite whenever the float copy goes on
  bool keeps = false;   // the value it computes is finite when its operand is (FCHS, FABS)
  int pays = 0;
};

std::vector<const Insn*> Emitter::x87_run(const Insn& i) {
  constexpr size_t longest = 64;  // each run is emitted twice
  std::vector<const Insn*> run;
  for (const Insn* j = &i;;) {
    run.push_back(j);
    const uint32_t next = j->next();
    // The run ends before an instruction that is not in it, before a place another
    // path enters (a branch target, a loop header, another entry), and at the longest.
    if (!f_->insns.count(next)) return {};
    j = dec_.at(next);
    // The instructions of a frame-publishing prologue keep their own lowering.
    const bool prologue = f_->frame_publishing && (next == f_->entry || next == dec_.at(f_->entry)->next());
    if (!j->valid || !(in_x87_run(*j) || (integer_in_run(*j) && !prologue)) || f_->labels.count(next) ||
        f_->loop_headers.count(next) || d_.entries.count(next) || standin(next) || run.size() >= longest)
      break;
  }
  // It ends with its last x87 instruction: integer instructions after it stay outside
  // (a loop's tail among them, x87_loop_tail).
  while (integer_in_run(*run.back())) run.pop_back();
  // A run of two instructions or more keeps its registers in locals, even with a
  // single rounded operation (whose own test the run's test replaces); one without
  // rounded operations needs no control-word test.
  if (run.size() < 2) return {};
  return run;
}

// An x87 instruction. The first instruction of a straight run with two or more rounded
// operations tests the control word once: under single precision the whole run follows
// in its single-precision forms (first in float, x87_float_run) and continues after
// the run; otherwise this instruction and the rest of the run (lowered as the emitter
// reaches them) are the double forms. The control word cannot change inside a run,
// which holds no FLDCW and no call.
//
// The double path of a run is its double form (x87_double_form) when every instruction
// of the run has one: the whole run is emitted at its first instruction and the others
// emit nothing. Otherwise each instruction is lowered in its double form on the
// context as the emitter reaches it.
void Emitter::lower_x87(const Insn& i) {
  if (copying_) return lower_x87_one(i, X87Precision::tested);
  if (x87_run_function_ == f_ && i.address > x87_run_start_ && i.address < x87_run_end_) {
    if (x87_run_in_locals_) return;
    return lower_x87_one(i, X87Precision::double_run);
  }
  if (!in_x87_run(i)) return lower_x87_one(i, X87Precision::tested);
  const std::vector<const Insn*> run = x87_run(i);
  if (run.empty()) return lower_x87_one(i, X87Precision::tested);
  const uint32_t end = run.back()->next();
  const bool rounds = std::any_of(run.begin(), run.end(), [](const Insn* j) { return is_rounded(*j); });
  const std::string saved = out_.str();
  // The run's integer instructions are lowered in each of its forms; every form
  // starts from the emitter's state at the run's start, and the last one emitted
  // leaves the state after the run.
  const bool saved_cdq = after_cdq_;
  const int saved_compare = compare_width_;
  const size_t saved_count = instructions;
  auto restore_state = [&] { after_cdq_ = saved_cdq, compare_width_ = saved_compare, instructions = saved_count; };
  bool in_locals = false;
  try {
    if (rounds) {
      line("if (__builtin_expect(plov_fsingle_mode(), 0)) { // single precision up to " + hex8(end));
      x87_float_run(run, end);
      restore_state();
      for (const Insn* j : run) {
        line(x87_single_label(j->address) + ":;");
        if (integer_in_run(*j)) {
          x87_run_integer(*j);
          continue;
        }
        lower_x87_one(*j, X87Precision::single_run);
        if (writes_eflags(*j)) compare_width_ = 0;
      }
      restore_state();
      line("goto L_" + hex8(end) + ";");
      line("}");
    }
    const std::string before = out_.str();
    try {
      x87_double_form(run, end);
      in_locals = true;
    } catch (const Unsupported&) {
      restore_state();
      out_.str(before);
      out_.seekp(0, std::ios_base::end);
      if (!rounds) throw;
      lower_x87_one(i, X87Precision::double_run);
    }
  } catch (const Unsupported&) {
    restore_state();
    out_.str(saved);
    out_.seekp(0, std::ios_base::end);
    return lower_x87_one(i, X87Precision::tested);
  }
  x87_run_function_ = f_;
  x87_run_start_ = i.address;
  x87_run_end_ = end;
  x87_run_in_locals_ = in_locals;
}

void Emitter::x87_run_integer(const Insn& i) {
  const size_t stops = unsupported;
  lower(i);
  if (unsupported != stops) throw Unsupported();
}

bool Emitter::x87_run_holds(const Insn& i) const {
  return !copying_ && !in_x87_region_ && x87_run_in_locals_ && x87_run_function_ == f_ && i.address > x87_run_start_ &&
         i.address < x87_run_end_;
}

// The double form of a run. Nothing in a run can look at the context's registers (it
// holds no call, no safepoint, no control word access, no status word read and no
// place another path enters; its integer instructions touch no x87 state), so its
// registers live in host locals from their first read to the end of the run, TOP is
// known relative to its value at the start, and the context receives the registers
// the run wrote and TOP once, at the end: exactly what the instructions one by one
// would have left there. A compare writes the status word where it stands, as on its
// own. The results are the per-instruction double forms' (the same double
// operations, raw moves of the bits); the integer instructions are lowered in place.
void Emitter::x87_double_form(const std::vector<const Insn*>& run, uint32_t end) {
  std::string names[8];  // the local holding each register, by (TOP at the start + k) & 7
  bool dirty[8] = {};
  int t = 0, count = 0;
  auto slot = [&](int k) { return "plov_fslot(plov_t0, " + std::to_string(k) + "u)"; };
  auto fresh = [&] { return "plov_y" + std::to_string(count++); };
  auto value = [&](const std::string& v) {
    const std::string n = fresh();
    line("const double " + n + " = " + v + ";");
    return n;
  };
  auto read = [&](int k) {
    std::string& n = names[(t + k) & 7];
    if (n.empty()) n = value(slot((t + k) & 7));
    return n;
  };
  auto write = [&](int k, const std::string& n) {
    names[(t + k) & 7] = n;
    dirty[(t + k) & 7] = true;
  };
  auto push = [&](const std::string& n) {
    t = (t + 7) & 7;
    write(0, n);
  };
  auto pop = [&] { t = (t + 1) & 7; };
  line("{ // the run up to " + hex8(end) + " in locals");
  line("const uint32_t plov_t0 = pilot_guest_ctx.x87_top;");
  for (const Insn* ip : run) {
    const Insn& i = *ip;
    const auto* op = i.op;
    const int visible = i.visible();
    const ZydisDecodedOperand* mem = memory_operand(i);
    const ZydisMnemonic m = i.m();
    if (integer_in_run(i)) {
      x87_run_integer(i);
      continue;
    }
    // The emitter's walk passes the run's later instructions by (x87_run_holds): they
    // count here.
    if (ip != run.front()) ++instructions;
    out_ << "  // " << hex8(i.address) << ": " << i.text << "\n";
    auto address = [&] { return ea(*mem); };
    auto mem_value = [&] { return value(float_load(*mem, address())); };
    if (is_run_compare(i)) {
      const std::string src = compare_source(i, mem, "0.0", mem_value, read);
      line(compare_statement(writes_eflags(i), read(0), src));
      if (writes_eflags(i)) compare_width_ = 0;
      for (int k = 0; k < compare_pops(i); ++k) pop();
      continue;
    }
    if (const ArithForm* a = find_form(arith_forms, m)) {
      const auto [dest, src] = arith_operands(op, visible, mem != nullptr, mem_value, read);
      const std::string d = read(dest);
      write(dest, value(arith_result(*a, d, src)));
      if (a->pops) pop();
      continue;
    }
    if (const ConstantForm* c = find_form(constant_forms, m)) {
      push(value("plov_fdouble(" + std::to_string(c->bits) + "ull)"));
      continue;
    }
    switch (m) {
      case ZYDIS_MNEMONIC_FLD:
        push(load_source(i, mem, address, value, read));
        break;
      case ZYDIS_MNEMONIC_FILD:
        if (!mem) throw Unsupported();
        push(value(integer_load(*mem, address(), true)));
        break;
      case ZYDIS_MNEMONIC_FST:
      case ZYDIS_MNEMONIC_FSTP:
        if (!mem) {
          if (visible != 1 || !is_st(op[0])) throw Unsupported();
          write(st_index(op[0]), read(0));
        } else {
          line(store_statement(*mem, m == ZYDIS_MNEMONIC_FSTP, address(), read(0)));
        }
        if (m == ZYDIS_MNEMONIC_FSTP) pop();
        break;
      case ZYDIS_MNEMONIC_FXCH: {
        const int j = exchange_index(i);
        const std::string a = read(0), b = read(j);
        write(0, b);
        write(j, a);
        break;
      }
      case ZYDIS_MNEMONIC_FCHS:
        write(0, value("plov_fdouble(plov_fbits(" + read(0) + ") ^ 0x8000000000000000ull)"));
        break;
      case ZYDIS_MNEMONIC_FABS:
        write(0, value("plov_fdouble(plov_fbits(" + read(0) + ") & 0x7FFFFFFFFFFFFFFFull)"));
        break;
      case ZYDIS_MNEMONIC_FSQRT:
        write(0, value("plov_fsqrt(" + read(0) + ")"));
        break;
      default:
        throw Unsupported();
    }
  }
  for (int k = 0; k < 8; ++k)
    if (dirty[k]) line(slot(k) + " = " + names[k] + ";");
  if (t != 0) line("pilot_guest_ctx.x87_top = (plov_t0 + " + std::to_string(t) + "u) & 7u;");
  line("}");
  line("goto L_" + hex8(end) + ";");
}

std::string Emitter::x87_single_label(uint32_t a) { return "plov_x87_single_" + hex8(a); }

void Emitter::x87_float_run(const std::vector<const Insn*>& run, uint32_t end) {
  const std::string saved = out_.str();
  auto restore = [&] {
    out_.str(saved);
    out_.seekp(0, std::ios_base::end);
  };
  const std::vector<const Insn*> tail = x87_loop_tail(run);
  if (!tail.empty()) try {
      return x87_float_form(run, end, &tail);
    } catch (const Unsupported&) {
      restore();
    }
  try {
    x87_float_form(run, end, nullptr);
  } catch (const Unsupported&) {
    restore();
    line("goto " + x87_single_label(run.front()->address) + ";");
  }
}

// A run at a loop header whose loop is the run and a few integer instructions on
// registers ending in the branch back: the loop itself can run in float, its stack
// registers carried from one pass to the next in float locals instead of the
// context (the loop-carried values then cost no conversions and no memory round
// trip). That tail has no memory access, no call and no x87 instruction, so nothing
// in it can observe the context's registers or change the control word.
std::vector<const Insn*> Emitter::x87_loop_tail(const std::vector<const Insn*>& run) {
  constexpr size_t longest = 8;
  const uint32_t header = run.front()->address;
  if (!f_->loop_headers.count(header)) return {};
  std::vector<const Insn*> tail;
  for (uint32_t a = run.back()->next(); tail.size() < longest;) {
    if (!f_->insns.count(a) || d_.entries.count(a) || standin(a)) return {};
    const Insn* i = dec_.at(a);
    if (!i->valid) return {};
    tail.push_back(i);
    const ZydisMnemonic m = i->m();
    uint32_t target = 0;
    if (is_jcc(m)) {
      if (!is_flag_branch(m) || i->in.address_width == 16 || !relative_target(*i, &target) || target != header ||
          !f_->insns.count(i->next()))
        return {};
      return tail;
    }
    switch (m) {
      case ZYDIS_MNEMONIC_INC:
      case ZYDIS_MNEMONIC_DEC:
      case ZYDIS_MNEMONIC_ADD:
      case ZYDIS_MNEMONIC_SUB:
      case ZYDIS_MNEMONIC_CMP:
      case ZYDIS_MNEMONIC_TEST:
      case ZYDIS_MNEMONIC_MOV:
      case ZYDIS_MNEMONIC_LEA:
      case ZYDIS_MNEMONIC_AND:
      case ZYDIS_MNEMONIC_OR:
      case ZYDIS_MNEMONIC_XOR:
        break;
      default:
        return {};
    }
    for (int k = 0; k < i->visible(); ++k)
      if (is_mem(i->op[k]) && m != ZYDIS_MNEMONIC_LEA) return {};
    a = i->next();
  }
  return {};
}

// The float form of a single-precision run. The stack registers the run reads are host
// float locals, one per value (the stack is tracked here, relative to TOP at the run's
// start), so that the run is float operations on registers. A value enters in float
// only when it is exactly a float, and a result stays there only while it is a normal
// float above the smallest one: then it is the double result rounded again to 24 bits
// (the double has more than 2 x 24 + 2 bits, so that second rounding never meets a
// false tie). Any other case leaves for the run's rounded double forms at the start of
// the current stretch, which the context still holds: the registers and TOP are written
// back only after a store to guest memory (which must not happen twice) and at the end
// of the run.
//
// A sum or difference whose only uses are operands of products, quotients and square
// roots is not tested itself. Below the normal floats it is exact (both operands are
// multiples of the smallest denormal), so the value is right unless it overflowed, was
// flushed to zero or a NaN: then every such use gives an infinity, a NaN or a zero,
// which that use's own test sends to the double forms. (A denormal value the host reads
// as zero does the same.)
//
// In the loop form (a tail, x87_loop_tail) the registers the loop reads enter once,
// before the first pass, and the registers it writes stay float locals from pass to
// pass; the pass must leave TOP where it found it and hold no store to guest memory.
// The context then still holds the registers as they were before the loop: a pass that
// leaves float first writes back the values it started from (after the first pass),
// so that the double forms repeat just that pass. The loop leaves float at its exit,
// and at the branch back when a safepoint is due, which then runs at the header as
// on the double path.
void Emitter::x87_float_form(const std::vector<const Insn*>& run, uint32_t end, const std::vector<const Insn*>* tail) {
  const std::string saved = out_.str();
  std::string names[8];  // the local holding each register, by (TOP at the start + k) & 7
  bool dirty[8] = {};
  int t = 0, top_written = 0, count = 0;
  const uint32_t header = run.front()->address;
  const std::string first = x87_single_label(header), fail = "plov_x87_loop_fail_" + hex8(header);
  std::string restart = tail ? fail : first;
  bool live_in[8] = {};  // loop form: read before the pass writes it
  // The values with a use other than as an operand of a product, a quotient or a square
  // root: the sums among them keep their tests.
  std::set<std::string> exposed;
  auto slot = [&](int k) { return "plov_fslot(plov_t0, " + std::to_string(k) + "u)"; };
  auto fresh = [&] { return "x" + std::to_string(count++); };
  // A double entering the run as a float, or the run leaving.
  auto single_value = [&](const std::string& v) {
    const std::string n = fresh();
    line("float " + n + "; if (!plov_fsingle_value(" + n + ", " + v + ")) goto " + restart + ";");
    return n;
  };
  // ST(k) as a float, loaded at its first read.
  auto read = [&](int k) {
    std::string& n = names[(t + k) & 7];
    if (n.empty() && tail) {
      n = "c" + std::to_string((t + k) & 7);
      live_in[(t + k) & 7] = true;
    }
    if (n.empty()) n = single_value(slot((t + k) & 7));
    return n;
  };
  auto write = [&](int k, const std::string& n) {
    names[(t + k) & 7] = n;
    dirty[(t + k) & 7] = true;
  };
  auto push = [&](const std::string& n) {
    t = (t + 7) & 7;
    write(0, n);
  };
  auto pop = [&] { t = (t + 1) & 7; };
  const std::string marker = "/*sum*/";
  auto result = [&](const std::string& r, const std::string& v, bool sum) {
    line("const float " + r + " = " + v + ";");
    line((sum ? marker + r + " " : "") + "if (!plov_fsingle_normal(" + r + ")) goto " + restart + ";");
  };
  auto write_back = [&] {
    for (int k = 0; k < 8; ++k)
      if (dirty[k]) {
        line(slot(k) + " = (double)" + names[k] + ";");
        exposed.insert(names[k]);
      }
    std::fill(std::begin(dirty), std::end(dirty), false);
    if (t != top_written) line("pilot_guest_ctx.x87_top = (plov_t0 + " + std::to_string(t) + "u) & 7u;");
    top_written = t;
  };
  line("{");
  line("const uint32_t plov_t0 = pilot_guest_ctx.x87_top;");
  const size_t pass_at = out_.str().size();  // loop form: where the pass begins
  if (tail) line("{");
  for (size_t k = 0; k < run.size(); ++k) {
    const Insn& i = *run[k];
    const auto* op = i.op;
    const int visible = i.visible();
    const ZydisDecodedOperand* mem = memory_operand(i);
    const ZydisMnemonic m = i.m();
    auto next_restart = [&] { return k + 1 < run.size() ? x87_single_label(run[k + 1]->address) : "L_" + hex8(end); };
    if (integer_in_run(i)) {
      // Like a store: it must not run twice, and a later exit starts after it.
      if (tail) throw Unsupported();
      write_back();
      x87_run_integer(i);
      restart = next_restart();
      continue;
    }
    out_ << "  // " << hex8(i.address) << ": " << i.text << "\n";
    // A float or double memory operand as a float.
    auto mem_value = [&]() -> std::string {
      if (mem->size == 32) {
        const std::string n = fresh();
        line("const float " + n + " = plov_f32(plov_ld32(gm, " + ea(*mem) + "));");
        return n;
      }
      if (mem->size == 64) return single_value("plov_fdouble(plov_ld64(gm, " + ea(*mem) + "))");
      throw Unsupported();
    };
    if (is_run_compare(i)) {
      // The operands as doubles are the double form's exactly, and so is the outcome;
      // written again when the double forms repeat the stretch, it is the same.
      if (tail) throw Unsupported();
      const std::string src = compare_source(i, mem, "0.0f", mem_value, read);
      const std::string a = read(0);
      exposed.insert(a);
      exposed.insert(src);
      line(compare_statement(writes_eflags(i), "(double)" + a, "(double)" + src));
      if (writes_eflags(i)) compare_width_ = 0;
      for (int j = 0; j < compare_pops(i); ++j) pop();
      continue;
    }
    if (const ArithForm* a = find_form(arith_forms, m)) {
      const auto [dest, src] = arith_operands(op, visible, mem != nullptr, mem_value, read);
      const std::string d = read(dest), r = fresh();
      const bool sum = a->op == '+' || a->op == '-';
      if (sum) exposed.insert({src, d});
      result(r, arith_result(*a, d, src), sum);
      write(dest, r);
      if (a->pops) pop();
      continue;
    }
    if (const ConstantForm* c = find_form(constant_forms, m)) {
      if (c->bits == 0) {
        push("0.0f");
      } else if (c->bits == 0x3FF0000000000000ull) {
        push("1.0f");
      } else {
        throw Unsupported();  // no float: the run has no float form
      }
      continue;
    }
    switch (m) {
      case ZYDIS_MNEMONIC_FLD:
        if (mem && mem->size == 80) throw Unsupported();
        if (mem) {
          const std::string n = mem_value();
          // A NaN loaded and stored again would keep a signalling NaN the double form
          // makes quiet.
          if (mem->size == 32) line("if (" + n + " != " + n + ") goto " + restart + ";");
          push(n);
        } else if (visible == 1 && is_st(op[0])) {
          push(read(st_index(op[0])));
        } else {
          throw Unsupported();
        }
        break;
      case ZYDIS_MNEMONIC_FILD:
        if (!mem || (mem->size != 32 && mem->size != 64)) throw Unsupported();
        push(single_value(integer_load(*mem, ea(*mem), true)));
        break;
      case ZYDIS_MNEMONIC_FST:
      case ZYDIS_MNEMONIC_FSTP: {
        if (!mem) {
          if (visible != 1 || !is_st(op[0])) throw Unsupported();
          write(st_index(op[0]), read(0));
          if (m == ZYDIS_MNEMONIC_FSTP) pop();
          break;
        }
        if (tail) throw Unsupported();
        const std::string v = read(0);
        exposed.insert(v);
        if (mem->size == 32)
          line("plov_st32(gm, " + ea(*mem) + ", plov_f32_bits(" + v + "));");
        else if (mem->size == 64)
          line("plov_st64(gm, " + ea(*mem) + ", plov_fbits((double)" + v + "));");
        else if (mem->size == 80 && m == ZYDIS_MNEMONIC_FSTP)
          line("plov_fstore80(gm, " + ea(*mem) + ", (double)" + v + ");");
        else
          throw Unsupported();
        if (m == ZYDIS_MNEMONIC_FSTP) pop();
        // The store is done: a later exit starts after it.
        write_back();
        restart = next_restart();
        break;
      }
      case ZYDIS_MNEMONIC_FXCH: {
        const int j = exchange_index(i);
        const std::string a = read(0), b = read(j);
        write(0, b);
        write(j, a);
        break;
      }
      case ZYDIS_MNEMONIC_FCHS:
      case ZYDIS_MNEMONIC_FABS: {
        const std::string a = read(0), r = fresh();
        exposed.insert(a);
        line("const float " + r + " = " + (m == ZYDIS_MNEMONIC_FCHS ? "-" + a : "std::fabs(" + a + ")") + ";");
        write(0, r);
        break;
      }
      case ZYDIS_MNEMONIC_FSQRT: {
        const std::string a = read(0), r = fresh();
        result(r, "plov_fsqrtf(" + a + ")", false);
        write(0, r);
        break;
      }
      default:
        throw Unsupported();
    }
  }
  if (tail) {
    if (t != 0) throw Unsupported();  // each pass must find TOP where the first did
    // The tail, lowered as on the double path, where the flag state after the run is
    // that of the loop header; then the branch.
    const bool saved_falls = falls_, saved_cdq = after_cdq_;
    const int saved_compare = compare_width_;
    const size_t saved_count = instructions, saved_unsupported = unsupported;
    compare_width_ = 0, after_cdq_ = false;
    for (size_t k = 0; k + 1 < tail->size(); ++k) lower(*(*tail)[k]);
    const Insn& branch = *tail->back();
    const std::string back = cond(branch.m());
    const bool lowered = unsupported == saved_unsupported;
    falls_ = saved_falls, after_cdq_ = saved_cdq, compare_width_ = saved_compare;
    instructions = saved_count, unsupported = saved_unsupported;
    if (!lowered) throw Unsupported();
    // The registers the pass wrote carry to the next one (all at once: an exchange
    // swaps two of them).
    bool carried[8] = {};
    std::string next_values, carry;
    for (int k = 0; k < 8; ++k)
      if (dirty[k]) {
        const std::string c = "c" + std::to_string(k);
        carried[k] = true;
        exposed.insert(names[k]);
        next_values +=
            (next_values.empty() ? "const float " : ", ") + ("plov_n" + std::to_string(k)) + " = " + names[k];
        carry += c + " = plov_n" + std::to_string(k) + "; ";
      }
    if (!next_values.empty()) next_values += "; ";
    line("const bool plov_back = " + back + ";");
    line("if (__builtin_expect(plov_back, 1) && __builtin_expect(__atomic_load_n(sw, __ATOMIC_RELAXED) == 0, 1)) { " +
         next_values + carry + "plov_looped = true; goto plov_x87_loop_" + hex8(header) + "; }");
    write_back();
    line("if (plov_back) goto L_" + hex8(header) + ";");
    line("goto L_" + hex8(branch.next()) + ";");
    line("}");
    line(fail + ":;");
    std::string started;
    for (int k = 0; k < 8; ++k)
      if (carried[k]) started += slot(k) + " = (double)c" + std::to_string(k) + "; ";
    line("if (plov_looped) { " + started + "}");
    line("goto " + first + ";");
    // Before the first pass: the registers it reads enter as floats.
    std::ostringstream entry;
    for (int k = 0; k < 8; ++k) {
      const std::string c = "c" + std::to_string(k);
      if (live_in[k])
        entry << "  float " << c << "; if (!plov_fsingle_value(" << c << ", " << slot(k) << ")) goto " << first
              << ";\n";
      else if (carried[k])
        entry << "  float " << c << " = 0.0f;\n";
    }
    entry << "  bool plov_looped = false;\n";
    entry << " plov_x87_loop_" << hex8(header) << ":;\n";
    std::string text = out_.str();
    text.insert(pass_at, entry.str());
    out_.str(text);
    out_.seekp(0, std::ios_base::end);
  } else {
    write_back();
    line("goto L_" + hex8(end) + ";");
  }
  line("}");
  // The tests of the sums that need none go.
  std::istringstream text(out_.str().substr(saved.size()));
  std::string kept;
  for (std::string l; std::getline(text, l);) {
    const size_t at = l.find(marker);
    if (at != std::string::npos) {
      const size_t name_end = l.find(' ', at);
      if (!exposed.count(l.substr(at + marker.size(), name_end - at - marker.size()))) continue;
      l.erase(at, name_end + 1 - at);
    }
    kept += l + "\n";
  }
  out_.str(saved + kept);
  out_.seekp(0, std::ios_base::end);
}

void Emitter::lower_x87_one(const Insn& i, X87Precision precision) {
  const auto* op = i.op;
  // The rounding of an arithmetic result r.
  auto rounded = [precision](const std::string& r) {
    switch (precision) {
      case X87Precision::tested:
        return "plov_fpc(" + r + ")";
      case X87Precision::double_run:
        return r;
      case X87Precision::single_run:
        break;
    }
    return "plov_fsingle(" + r + ")";
  };
  const ZydisMnemonic m = i.m();
  const int visible = i.visible();
  const ZydisDecodedOperand* mem = memory_operand(i);
  // The memory operand as a double, at the address open() computes.
  auto mem_value = [&] { return float_load(*mem, "ea"); };

  if (m == ZYDIS_MNEMONIC_FWAIT) return;  // no exception is ever pending

  if (const ArithForm* a = find_form(arith_forms, m)) {
    const auto [dest, src] = arith_operands(op, visible, mem != nullptr, mem_value, st);
    open(i);
    line("const double s = " + src + ";");
    line("double& d = " + st(dest) + ";");
    line("d = " + rounded(arith_result(*a, "d", "s")) + ";");
    if (a->pops) line("plov_fpop();");
    close();
    return;
  }

  // A 16- or 32-bit integer memory operand as a double.
  auto integer_value = [&]() -> std::string {
    if (!mem) throw Unsupported();
    return integer_load(*mem, "ea", false);
  };
  if (const ArithForm* a = find_form(integer_arith_forms, m)) {
    const std::string src = integer_value();
    open(i);
    line("const double s = " + src + ";");
    line("double& d = " + st(0) + ";");
    line("d = " + rounded(arith_result(*a, "d", "s")) + ";");
    close();
    return;
  }
  if (m == ZYDIS_MNEMONIC_FICOM || m == ZYDIS_MNEMONIC_FICOMP) {
    const std::string src = integer_value();
    open(i);
    line(compare_statement(false, st(0), src));
    if (m == ZYDIS_MNEMONIC_FICOMP) line("plov_fpop();");
    close();
    return;
  }

  if (const CompareForm* c = find_form(compare_forms, m)) {
    const std::string src = compare_source(i, mem, "0.0", mem_value, st);
    open(i);
    line("const double s = " + src + ";");
    line(compare_statement(c->to_eflags, st(0), "s"));
    for (int k = 0; k < c->pops; ++k) line("plov_fpop();");
    close();
    return;
  }

  if (const UnaryForm* u = find_form(unary_forms, m)) {
    open(i);
    line("double& d = " + st(0) + ";");
    line(u->statement);
    close();
    return;
  }

  if (const MoveForm* mv = find_form(move_forms, m)) {
    if (visible != 2 || !is_st(op[1])) throw Unsupported();
    open(i);
    line("if (" + cond(mv->condition) + ") " + st(0) + " = " + st(st_index(op[1])) + ";");
    close();
    return;
  }

  if (const ConstantForm* k = find_form(constant_forms, m)) {
    line("plov_fpush(plov_fdouble(" + std::to_string(k->bits) + "ull)); // " + i.text);
    return;
  }

  switch (m) {
    case ZYDIS_MNEMONIC_FLD:
      open(i);
      if (mem && mem->size == 80)
        line("plov_fpush(plov_fload80(gm, ea));");
      else if (mem)
        line("plov_fpush(" + mem_value() + ");");
      else if (visible == 1 && is_st(op[0]))
        line("const double v = " + st(st_index(op[0])) + "; plov_fpush(v);");
      else
        throw Unsupported();
      close();
      return;
    case ZYDIS_MNEMONIC_FILD: {
      if (!mem) throw Unsupported();
      const std::string v = integer_load(*mem, "ea", true);
      open(i);
      line("plov_fpush(" + v + ");");
      close();
      return;
    }
    case ZYDIS_MNEMONIC_FST:
    case ZYDIS_MNEMONIC_FSTP:
      open(i);
      if (mem)
        line(store_statement(*mem, m == ZYDIS_MNEMONIC_FSTP, "ea", st(0)));
      else if (visible == 1 && is_st(op[0]))
        line(st(st_index(op[0])) + " = " + st(0) + ";");
      else
        throw Unsupported();
      if (m == ZYDIS_MNEMONIC_FSTP) line("plov_fpop();");
      close();
      return;
    case ZYDIS_MNEMONIC_FIST:
    case ZYDIS_MNEMONIC_FISTP: {
      if (!mem) throw Unsupported();
      const std::string store = integer_store(*mem, "ea", st(0));
      open(i);
      line(store);
      if (m == ZYDIS_MNEMONIC_FISTP) line("plov_fpop();");
      close();
      return;
    }
    case ZYDIS_MNEMONIC_FSQRT:
      open(i);
      line("double& d = " + st(0) + ";");
      line("d = " + rounded("plov_fsqrt(d)") + ";");
      close();
      return;
    case ZYDIS_MNEMONIC_FXCH: {
      const int k = exchange_index(i);
      open(i);
      line("double& a = " + st(0) + "; double& b = " + st(k) + ";");
      line("const double t = a; a = b; b = t;");
      close();
      return;
    }
    case ZYDIS_MNEMONIC_FTST:
      line("plov_fcom(" + st(0) + ", 0.0); // " + i.text);
      return;
    case ZYDIS_MNEMONIC_FYL2X:
    case ZYDIS_MNEMONIC_FPATAN:
      open(i);
      line("const double x = " + st(0) + "; double& y = " + st(1) + ";");
      line(m == ZYDIS_MNEMONIC_FYL2X ? "y = y * plov_x87_log2(x);" : "y = plov_x87_atan2(y, x);");
      line("plov_fpop();");
      close();
      return;
    case ZYDIS_MNEMONIC_FPTAN:
      open(i);
      line(st(0) + " = plov_x87_tan(" + st(0) + "); plov_fpush(1.0);");
      close();
      return;
    case ZYDIS_MNEMONIC_FNINIT:
      line("plov_finit(); // " + i.text);
      return;
    case ZYDIS_MNEMONIC_FSINCOS:
      open(i);
      line("double s = 0, c = 0; plov_x87_sincos(" + st(0) + ", &s, &c);");
      line(st(0) + " = s; plov_fpush(c);");
      close();
      return;
    case ZYDIS_MNEMONIC_FNSTSW:
      if (visible != 1 || !(mem || is_reg(op[0], ZYDIS_REGISTER_AX))) throw Unsupported();
      open(i);
      line(wr(op[0], "plov_fstatus()"));
      close();
      return;
    case ZYDIS_MNEMONIC_FNCLEX:
      line("PLOV_CTX32(x87_status) &= 0x4700u; // " + i.text);
      return;
    case ZYDIS_MNEMONIC_FLDCW:
      if (!mem) throw Unsupported();
      open(i);
      line("PLOV_CTX32(x87_control) = (uint16_t)plov_ld16(gm, ea);");
      close();
      return;
    case ZYDIS_MNEMONIC_FNSTCW:
      if (!mem) throw Unsupported();
      open(i);
      line("plov_st16(gm, ea, PLOV_CTX32(x87_control));");
      close();
      return;
    default:
      throw Unsupported();
  }
}

// The places where a region starts: instructions it can hold that code outside any
// region reaches (the function's entry, the return point of a call, the instruction
// after one a region cannot hold, a target of a switch), in a function that has
// x87 instructions. Another path into a held instruction comes from a region that
// holds its predecessor, and that region carries it on.
bool Emitter::x87_region_seed(uint32_t a) {
  if (x87_seeds_function_ != f_) {
    x87_seeds_function_ = f_;
    x87_seeds_.clear();
    bool any = false;
    for (uint32_t b : f_->insns) {
      const Insn* j = dec_.at(b);
      if (j->valid && region_x87(*j)) {
        any = true;
        break;
      }
    }
    if (any) {
      std::set<uint32_t> inner, outer;  // reached from a held instruction, from any other
      outer.insert(f_->entry);
      // The frame-publishing prologue and the code of other entries keep their own
      // lowering: a region never holds them.
      const uint32_t after_prologue = f_->frame_publishing ? dec_.at(f_->entry)->next() : 0;
      auto holds = [&](uint32_t b, const Insn& j) {
        if (f_->frame_publishing && (b == f_->entry || b == after_prologue)) return false;
        if (b != f_->entry && (is_entry(b) || standin(b))) return false;
        return region_holds(j);
      };
      for (uint32_t b : f_->insns) {
        const Insn* j = dec_.at(b);
        std::set<uint32_t>& into = holds(b, *j) ? inner : outer;
        uint32_t t = 0;
        const RegionFlow flow = j->valid ? region_flow(*j, &t) : RegionFlow::none;
        if (flow != RegionFlow::none) into.insert(t);
        if (!j->valid) continue;
        if (const auto sw = f_->switches.find(b); sw != f_->switches.end())
          for (uint32_t target : sw->second.targets) outer.insert(target);
        if (flow != RegionFlow::jump && j->m() != ZYDIS_MNEMONIC_JMP && j->m() != ZYDIS_MNEMONIC_RET)
          into.insert(j->next());
      }
      for (uint32_t b : f_->insns)
        if ((outer.count(b) || !inner.count(b)) && holds(b, *dec_.at(b))) x87_seeds_.insert(b);
    }
  }
  return x87_seeds_.count(a) != 0;
}

// A region: the code that control reaches from its start through instructions it can
// hold (x87 operations, integer instructions that touch no x87 state, conditional
// branches and direct jumps inside the function), with the x87 registers in host locals
// and TOP known at every instruction relative to its value at the start. Nothing in a
// region can look at the context's registers, TOP or control word: it ends before a
// call, a return, a stop, FLDCW, FNSTCW, FNSTSW, any instruction it cannot hold,
// another function's entry, and at a place a path of the region reaches with another
// TOP than the first; at each such exit it writes back the registers it wrote and TOP,
// so that the context holds there what the instructions one by one would have left.
// A loop header inside the region exits when its safepoint is due, and the safepoint
// then runs there as on the plain path. The control word cannot change inside a region,
// so a region with rounded operations tests it once at its start and runs one of two
// copies of its code: one with the double operations, one with each result rounded to
// single precision as the per-instruction form does it. The compares keep their
// outcome and condition codes in locals too, stored at the exits. The region is a
// copy: the plain lowering of every instruction stays in place for the paths from
// outside it.
void Emitter::x87_region(const Insn& seed) {
  if (copying_ || in_x87_region_ || !x87_region_seed(seed.address)) return;
  constexpr size_t longest = 160;  // instructions in one region
  auto enterable = [&](uint32_t a) -> const Insn* {
    if (!f_->insns.count(a) || (a != f_->entry && (is_entry(a) || standin(a)))) return nullptr;
    if (f_->frame_publishing && (a == f_->entry || a == dec_.at(f_->entry)->next())) return nullptr;
    const Insn* j = dec_.at(a);
    return j->valid ? j : nullptr;
  };
  if (!enterable(seed.address)) return;
  // A region pays off only with two x87 instructions or more on its paths.
  {
    std::set<uint32_t> seen;
    std::vector<uint32_t> todo{seed.address};
    int x87 = 0;
    while (!todo.empty() && x87 < 2 && seen.size() < longest) {
      const uint32_t a = todo.back();
      todo.pop_back();
      if (!seen.insert(a).second) continue;
      const Insn* j = enterable(a);
      if (!j || !region_holds(*j)) continue;
      if (region_x87(*j)) ++x87;
      uint32_t t = 0;
      const RegionFlow flow = region_flow(*j, &t);
      if (flow != RegionFlow::none) todo.push_back(t);
      if (flow != RegionFlow::jump) todo.push_back(j->next());
    }
    if (x87 < 2) return;
  }

  const bool saved_falls = falls_, saved_cdq = after_cdq_;
  const int saved_df = df_known_, saved_compare = compare_width_;
  const size_t saved_count = instructions, saved_unsupported = unsupported;
  in_x87_region_ = true;
  const std::string tag = hex8(seed.address);
  // Labels hold copy_mark, which names the copy (double or single precision) they are in.
  auto label = [&](uint32_t a) { return "plov_x" + std::string(1, copy_mark) + "_" + tag + "_" + hex8(a); };
  const char marker = '\x01';      // a write-back, with TOP relative to the start
  const char label_mark = '\x02';  // the label of a held instruction, kept when a goto names it
  std::set<uint32_t> targets;      // the held instructions a goto names
  auto go = [&](uint32_t a) {
    targets.insert(a);
    return "goto " + label(a) + ";";
  };
  // The state each held instruction reads and writes (bit k < 8: register (TOP at the
  // start + k) & 7; region_compare_bit and region_status_bit: the outcome of the last
  // compare and the condition codes, which the region keeps in locals too) and the
  // instructions control reaches it from inside the region.
  struct Node {
    uint16_t reads = 0, writes = 0, strict = 0;  // strict: reads that need the value as the copy keeps it
    std::vector<uint32_t> from;
    bool x87 = false, fails = false;  // fails: the float copy may leave at the instruction
    X87FloatFlow flow;
  };
  std::map<uint32_t, Node> nodes;
  // Each exit's place: before the instruction at the address, or after it.
  std::vector<std::pair<uint32_t, bool>> exits;
  auto exit_to = [&](uint32_t a, int t, bool jump, uint32_t place, bool after) {
    exits.push_back({place, after});
    return "{ " + std::string(1, marker) + std::to_string(t) + "," + std::to_string(exits.size() - 1) + marker + " " +
           transfer(a, jump) + " }";
  };
  std::map<uint32_t, int> top_at;  // TOP at each held instruction, relative to the start
  std::vector<uint32_t> work;
  size_t held = 0;
  bool used[region_state] = {}, written[region_state] = {}, rounds = false;
  // The weight of the region's instructions for the float copy (X87FloatFlow::pays): it
  // gets one when more of its operations run in float than through doubles.
  int float_pays = 0;
  auto edge = [&](uint32_t a, int t, bool jump, uint32_t from) -> std::string {
    if (const auto it = top_at.find(a); it != top_at.end()) {
      if (it->second != t) return exit_to(a, t, jump, from, true);
      nodes[a].from.push_back(from);
      return go(a);
    }
    if (held >= longest || !enterable(a)) return exit_to(a, t, jump, from, true);
    top_at[a] = t;
    nodes[a].from.push_back(from);
    work.push_back(a);
    return go(a);
  };

  line("{ // x87 region from " + tag + ": the registers in locals, TOP relative to its start");
  const size_t head_at = out_.str().size();
  top_at[seed.address] = 0;
  work.push_back(seed.address);
  if (f_->loop_headers.count(seed.address)) line("goto " + label(seed.address) + "_in;");
  while (!work.empty()) {
    uint32_t a = work.back();
    work.pop_back();
    int t = top_at[a];
    for (const Insn* before = nullptr;;) {
      if (before) {
        if (const auto it = top_at.find(a); it != top_at.end()) {
          if (it->second == t) nodes[a].from.push_back(before->address);
          line(it->second == t ? go(a) : exit_to(a, t, false, before->address, true));
          break;
        }
        // A long region ends where the plain lowering can be entered: not inside a
        // straight run, whose later instructions its first one emits (a run ends
        // before a label and before an instruction it cannot hold).
        const bool long_enough =
            held >= longest && (f_->labels.count(a) || !(in_x87_run(*before) || integer_in_run(*before)));
        if (long_enough || !enterable(a)) {
          line(exit_to(a, t, false, before->address, true));
          break;
        }
        top_at[a] = t;
        nodes[a].from.push_back(before->address);
      }
      const Insn& i = *dec_.at(a);
      const bool first = !before;
      before = &i;
      out_ << label_mark << hex8(a) << "\n";
      nodes[a];
      if (first || f_->labels.count(a)) df_known_ = -1, after_cdq_ = false, compare_width_ = 0;
      if (f_->loop_headers.count(a)) {
        line("if (__builtin_expect(__atomic_load_n(sw, __ATOMIC_RELAXED) != 0, 0)) " + exit_to(a, t, false, a, false));
        out_ << " " << label(a) << "_in:;\n";
      }
      ++held;
      const std::streampos at = out_.tellp();
      auto leave_here = [&] {
        std::string text = out_.str();
        text.resize((size_t)at);
        out_.str(text);
        out_.seekp(0, std::ios_base::end);
        df_known_ = -1, after_cdq_ = false, compare_width_ = 0;
        line(exit_to(a, t, false, a, false));
      };
      uint32_t target = 0;
      const RegionFlow flow = region_flow(i, &target);
      if (flow == RegionFlow::branch) {
        line("if (" + cond(i.m()) + ") " + edge(target, t, false, a));
        a = i.next();
        continue;
      }
      if (flow == RegionFlow::jump) {
        line(edge(target, t, true, a));
        break;
      }
      if (region_integer(i)) {
        // Lowered on a stream of its own: an instruction that stops replaces what
        // the stream holds with its stop.
        std::ostringstream text;
        text.swap(out_);
        try {
          x87_run_integer(i);
        } catch (const Unsupported&) {
          out_.swap(text);
          leave_here();
          break;
        }
        text << out_.view();
        out_.swap(text);
        a = i.next();
        continue;
      }
      if (!region_x87(i)) {
        line(exit_to(a, t, false, a, false));
        break;
      }
      try {
        bool reads[region_state] = {}, writes[region_state] = {}, strict[region_state] = {};
        x87_region_fails_ = false;
        X87FloatFlow flow;
        t = x87_region_insn(i, t, reads, writes, strict, &flow);
        if (x87_region_fails_) targets.insert(a);  // the double locals' copy of it
        Node& node = nodes[a];
        float_pays += flow.pays;
        node.x87 = true;
        node.fails = x87_region_fails_;
        node.flow = std::move(flow);
        for (int k = 0; k < region_state; ++k) {
          if (reads[k]) node.reads |= (uint16_t)(1u << k), used[k] = true;
          if (strict[k]) node.strict |= (uint16_t)(1u << k);
          if (writes[k]) node.writes |= (uint16_t)(1u << k), written[k] = true;
        }
        if (region_rounded(i)) rounds = true;
        if (writes_eflags(i)) compare_width_ = 0;
        after_cdq_ = false;
      } catch (const Unsupported&) {
        leave_here();
        break;
      }
      a = i.next();
    }
  }
  const size_t body_end = out_.str().size();
  in_x87_region_ = false;
  falls_ = saved_falls, after_cdq_ = saved_cdq, df_known_ = saved_df, compare_width_ = saved_compare;
  instructions = saved_count, unsupported = saved_unsupported;

  // Which registers a path may have written before each instruction, and which every
  // path has: an exit writes back the first; a register enters from the context when
  // an instruction may read it before any write, or an exit may write it back without
  // one (the local then holds its value on the paths that leave it).
  constexpr uint16_t all_state = (1u << region_state) - 1;
  std::map<uint32_t, uint16_t> may, must;
  for (const auto& [a, node] : nodes) may[a] = 0, must[a] = a == seed.address ? 0 : all_state;
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& [a, node] : nodes) {
      uint16_t m = 0, all = all_state;
      for (uint32_t p : node.from) {
        const uint16_t w = nodes[p].writes;
        m |= may[p] | w;
        all &= must[p] | w;
      }
      if (a == seed.address || node.from.empty()) all = 0;
      if (m != may[a] || all != must[a]) may[a] = m, must[a] = all, changed = true;
    }
  }
  auto state = [&](const std::pair<uint32_t, bool>& e) {
    const uint16_t w = e.second ? nodes[e.first].writes : 0;
    return std::pair<uint16_t, uint16_t>{(uint16_t)(may[e.first] | w), (uint16_t)(must[e.first] | w)};
  };
  uint16_t loads = 0;
  for (const auto& [a, node] : nodes) loads |= node.reads & (uint16_t)~must[a];
  for (const auto& e : exits) {
    const auto [m, all] = state(e);
    loads |= m & (uint16_t)~all;
  }
  // The registers the float copy need not load: each enters from the context, and every
  // read of it before a write on its paths takes the double (a store, a compare), and
  // at each instruction and exit it is written on every path or on none. The float copy
  // reads there the double it entered with, which costs no conversion and no test.
  uint16_t unconverted = 0;
  for (int k = 0; k < 8; ++k) {
    const uint16_t bit = (uint16_t)(1u << k);
    bool ok = (loads & bit) != 0;
    for (const auto& [a, node] : nodes) {
      if ((may[a] & bit) && !(must[a] & bit)) ok = false;
      if ((node.strict & bit) && !(must[a] & bit)) ok = false;
    }
    for (const auto& e : exits) {
      const auto [m, all] = state(e);
      if ((m & bit) && !(all & bit)) ok = false;
    }
    if (ok) unconverted |= bit;
  }
  // The sums and differences of the float copy that need no test of their own. Such a sum
  // is right unless it overflowed (below the normal floats it is exact: both operands
  // are multiples of the smallest denormal). Where its value (followed through the moves)
  // is read only as an operand of a product or a quotient, each such use gives an
  // infinity or a NaN from an overflowed one, or a zero from a nonzero dividend, which
  // that use's test does not let through. The float copy keeps the sum's operands instead
  // of testing it, and wherever it hands its registers on (an exit's write-back, the way
  // over to the double locals) a register that may hold such a sum and is no longer
  // finite takes it computed again from them, rounded as the per-instruction form rounds
  // it. So there the register must hold that sum from its last computation or a value
  // known to be finite (a register entering the float copy is finite, as is every result
  // it tests). A sum that breaks these rules is tested; they are checked again until
  // none does.
  std::vector<uint32_t> sums;  // the candidates, by number
  for (const auto& [a, node] : nodes)
    if (node.x87 && node.flow.sum && sums.size() < 62) sums.push_back(a);
  constexpr uint64_t finite = 1ull << 62, unbounded = 1ull << 63;  // other values: finite, or maybe not
  using Held = std::array<uint64_t, 8>;                            // per register: the values it may hold
  std::map<uint32_t, Held> held_in, held_out;
  // (Only a region with a float copy has such sums.)
  uint64_t untested_sums = sums.empty() || !rounds || float_pays <= 0 ? 0 : (~0ull >> (64 - sums.size()));
  auto number = [&](uint32_t a) { return (int)(std::find(sums.begin(), sums.end(), a) - sums.begin()); };
  for (bool again = untested_sums != 0; again;) {
    again = false;
    held_in.clear(), held_out.clear();
    for (bool changed = true; changed;) {
      changed = false;
      for (const auto& [a, node] : nodes) {
        Held in{};
        if (a == seed.address) in.fill(finite);
        for (uint32_t p : node.from)
          if (const auto it = held_out.find(p); it != held_out.end())
            for (int k = 0; k < 8; ++k) in[k] |= it->second[k];
        Held out = in;
        if (node.x87 && node.flow.straight) {
          for (const auto& [to, from] : node.flow.moves) out[to] = in[from];
          if (const int c = node.flow.computed; c >= 0) {
            const int n = node.flow.sum ? number(a) : 64;
            out[c] = n < 64 && ((untested_sums >> n) & 1) ? 1ull << n
                     : node.flow.finite                   ? finite
                     : node.flow.keeps && in[c] == finite ? finite
                                                          : unbounded;
          }
        } else {
          for (int k = 0; k < 8; ++k)
            if ((node.writes >> k) & 1) out[k] = unbounded;
        }
        if (held_in[a] != in || held_out[a] != out) held_in[a] = in, held_out[a] = out, changed = true;
      }
    }
    uint64_t broken = 0;
    for (const auto& [a, node] : nodes) {
      const Held& h = held_in[a];
      // A read other than as a tested operand.
      const unsigned plain = node.x87 && node.flow.straight ? node.flow.plain_reads : node.reads & 0xFFu;
      for (int k = 0; k < 8; ++k)
        if ((plain >> k) & 1) broken |= h[k] & untested_sums;
      // A sum computed again while another register holds its last value.
      if (node.x87 && node.flow.sum)
        for (int k = 0; k < 8; ++k)
          if (k != node.flow.computed) broken |= h[k] & (1ull << number(a)) & untested_sums;
    }
    // A place that hands the register on where it may hold something else too.
    auto handed_on = [&](const Held& h, unsigned registers) {
      for (int k = 0; k < 8; ++k) {
        const uint64_t u = h[k] & untested_sums;
        if (((registers >> k) & 1) && u && (__builtin_popcountll(u) > 1 || (h[k] & unbounded))) broken |= u;
      }
    };
    for (const auto& [a, node] : nodes)
      if (node.fails) handed_on(held_in[a], 0xFFu);
    for (const auto& e : exits) handed_on(e.second ? held_out[e.first] : held_in[e.first], state(e).first & 0xFFu);
    if (broken) untested_sums &= ~broken, again = true;
  }
  std::map<uint32_t, std::string> untested;  // the sums without a test: their double form
  for (size_t n = 0; n < sums.size(); ++n) {
    if (!((untested_sums >> n) & 1)) continue;
    const X87FloatFlow& flow = nodes.at(sums[n]).flow;
    const std::string x = "(double)plov_u" + hex8(sums[n]) + "a", y = "(double)plov_u" + hex8(sums[n]) + "b";
    untested[sums[n]] = (flow.reversed ? y : x) + " " + flow.sum + " " + (flow.reversed ? x : y);
  }
  // What the float copy hands on for register k, in float local f, where it may hold h:
  // an untested sum computed again where f is no longer finite; nothing (f as it is)
  // when the register holds no such sum.
  auto handed = [&](const Held& h, int k, const std::string& f) -> std::string {
    if (!(h[k] & untested_sums)) return "";
    return "(plov_fsum_exact(" + f + ") ? (double)" + f + " : plov_fsingle(" +
           untested.at(sums[__builtin_ctzll(h[k] & untested_sums)]) + "))";
  };
  const std::string text = out_.str().substr(0, body_end);
  // The register locals are plov_<copy><k>: r in the double-precision copy, s and f in
  // the single-precision ones (below).
  auto reg = [](char name, int k) { return "plov_" + std::string(1, name) + std::to_string(k); };
  auto slot = [](int k) { return "plov_fslot(plov_t0, " + std::to_string(k) + "u)"; };
  auto kept = [&](int k) { return used[k] || written[k]; };
  std::string compare_state;
  // The outcome is never loaded: an exit that a path without a compare reaches stores it
  // only when the path it came by made one (plov_cs).
  if (used[region_compare_bit] || written[region_compare_bit])
    compare_state += "  double plov_ca = 0.0, plov_cb = 0.0;\n  bool plov_cs = false;\n";
  if (used[region_status_bit] || written[region_status_bit])
    compare_state += std::string("  uint32_t plov_sw = ") +
                     ((loads >> region_status_bit) & 1 ? "pilot_guest_ctx.x87_status" : "0") + ";\n";
  std::string result;
  result.reserve(text.size() - head_at + 1024);
  const char marks[] = {marker, label_mark, 0};
  for (size_t p = head_at; p < text.size();) {
    const size_t m = text.find_first_of(marks, p);
    if (m == std::string::npos) {
      result.append(text, p, std::string::npos);
      break;
    }
    result.append(text, p, m - p);
    if (text[m] == label_mark) {
      const uint32_t a = hex_at(text, m + 1);
      if (targets.count(a)) result += " " + label(a) + ":;\n";
      p = m + 10;
      continue;
    }
    const size_t comma = text.find(',', m + 1), close = text.find(marker, m + 1);
    const int t = std::stoi(text.substr(m + 1, comma - m - 1));
    const auto [stores, surely] = state(exits[std::stoul(text.substr(comma + 1, close - comma - 1))]);
    const uint32_t exit_number = (uint32_t)std::stoul(text.substr(comma + 1, close - comma - 1));
    for (int k = 0; k < 8; ++k)
      if ((stores >> k) & 1) result += slot(k) + " = " + held_mark + std::to_string(k) + hex8(exit_number) + "; ";
    if ((stores >> region_compare_bit) & 1)
      result += std::string((surely >> region_compare_bit) & 1 ? "" : "if (plov_cs) ") +
                "pilot_guest_ctx.x87_last_compare = plov_foutcome(plov_ca, plov_cb); ";
    if ((stores >> region_status_bit) & 1) result += "pilot_guest_ctx.x87_status = (uint16_t)plov_sw; ";
    if (t != 0) result += "pilot_guest_ctx.x87_top = (plov_t0 + " + std::to_string(t) + "u) & 7u;";
    p = close + 1;
  }
  // The copies. r, under double precision: the double operations. Under single
  // precision, f: the registers in float locals, each operation on floats where that
  // gives what the per-instruction form gives (x87_region_insn says when), and
  // otherwise, before the instruction changes anything, over to s at the same
  // instruction with the same state in double locals: s rounds each result through
  // plov_fsingle, the rounding the per-instruction form applies under that precision,
  // so that every copy gives bit for bit what the instructions one by one give. In f an
  // unconverted register (above) is the double d it entered with until its first write,
  // and the way over to s takes d where no path has written it yet. A region with no
  // rounded operation has one copy for all precisions.
  const std::string to_doubles_head = "plov_xs_" + tag + "_head";
  auto copy = [&](char name, const char* rounding) {
    // The text of the copy's instructions, then its marks.
    std::string chosen;
    chosen.reserve(result.size());
    for (size_t p = 0; p < result.size(); ++p) {
      if (result[p] != float_begin) {
        chosen += result[p];
        continue;
      }
      const size_t mid = result.find(float_mid, p), end = result.find(float_end, mid);
      chosen += name == 'f' ? result.substr(mid + 1, end - mid - 1) : result.substr(p + 1, mid - p - 1);
      p = end;
    }
    std::string c;
    c.reserve(chosen.size() + 256);
    for (size_t p = 0; p < chosen.size(); ++p) {
      const char ch = chosen[p];
      if (ch == copy_mark) {
        c += name;
      } else if (ch == entry_mark) {
        const int k = chosen[p + 1] - '0';
        const uint32_t a = hex_at(chosen, p + 2);
        const bool entered = name == 'f' && ((unconverted >> k) & 1) && !((may[a] >> k) & 1);
        c += reg(entered ? 'd' : name, k);
        p += 9;
      } else if (ch == round_mark) {
        c += rounding;
      } else if (ch == float_fail) {
        c += "{ ";
        const uint32_t a = hex_at(chosen, p + 1);
        // A register that holds an untested sum takes it computed again from its operands.
        for (int k = 0; k < 8; ++k) {
          if (!kept(k)) continue;
          const std::string sum = handed(held_in[a], k, reg('f', k));
          c += reg('s', k) + " = " +
               (!sum.empty() ? sum : reg((unconverted >> k) & 1 && !((may[a] >> k) & 1) ? 'd' : 'f', k)) + "; ";
        }
        c += "goto plov_xs_" + tag + "_" + chosen.substr(p + 1, 8) + "; }";
        p += 8;
      } else if (ch == held_mark) {
        const int k = chosen[p + 1] - '0';
        const auto& e = exits[hex_at(chosen, p + 2)];
        const std::string sum =
            name == 'f' ? handed(e.second ? held_out[e.first] : held_in[e.first], k, reg('f', k)) : "";
        c += !sum.empty() ? sum : reg(name, k);
        p += 9;
      } else if (ch == test_begin) {
        // The test, or for an untested sum the keeping of its operands.
        const uint32_t a = hex_at(chosen, p + 1);
        p = untested.count(a) ? chosen.find(test_mid, p) : p + 8;
      } else if (ch == test_mid) {
        p = chosen.find(test_end, p);
      } else if (ch == test_end) {
      } else {
        c += ch;
      }
    }
    return c;
  };
  std::string region = text.substr(0, head_at);
  std::string r_head = "  const uint32_t plov_t0 = pilot_guest_ctx.x87_top;\n";
  for (int k = 0; k < 8; ++k)
    if (kept(k)) r_head += "  double " + reg('r', k) + " = " + ((loads >> k) & 1 ? slot(k) : "0.0") + ";\n";
  r_head += compare_state;
  if (!rounds) {
    region += r_head + copy('r', "") + "  }\n";
  } else {
    std::string single_head = "  const uint32_t plov_t0 = pilot_guest_ctx.x87_top;\n", f_head, s_head;
    for (int k = 0; k < 8; ++k) {
      if (!kept(k)) continue;
      single_head += "  double " + reg('s', k) + ";\n";
      if ((unconverted >> k) & 1)
        f_head += "  const double " + reg('d', k) + " = " + slot(k) + ";\n  float " + reg('f', k) + " = 0.0f;\n";
      else if ((loads >> k) & 1)
        f_head += "  float " + reg('f', k) + "; if (!plov_fsingle_finite(" + reg('f', k) + ", " + slot(k) + ")) goto " +
                  to_doubles_head + ";\n";
      else
        f_head += "  float " + reg('f', k) + " = 0.0f;\n";
      s_head += "  " + reg('s', k) + " = " + ((loads >> k) & 1 ? slot(k) : "0.0") + ";\n";
    }
    single_head += compare_state;
    for (const auto& [a, sum] : untested)
      f_head += "  float plov_u" + hex8(a) + "a = 0.0f, plov_u" + hex8(a) + "b = 0.0f;\n";
    // Code that does more of its operations through doubles than in float has no float
    // copy: under single precision its s copy runs from the start.
    const std::string f_copy = float_pays > 0 ? "  {\n" + f_head + copy('f', "") + "  }\n" : "";
    region += "  if (__builtin_expect(plov_fsingle_mode(), 0)) goto plov_xf_" + tag + ";\n  {\n" + r_head +
              copy('r', "") + "  }\n plov_xf_" + tag + ":;\n  {\n" + single_head + f_copy + " " + to_doubles_head +
              ":;\n" + s_head + copy('s', "plov_fsingle") + "  }\n  }\n";
  }
  out_.str(region);
  out_.seekp(0, std::ios_base::end);
}

// One x87 instruction of a region with TOP at `t` (relative to the region's start):
// ST(k) is the local of register (t + k) & 7. Returns TOP after it. The operations are
// the per-instruction forms', on the locals, with the rounding of a rounded result left
// to the region's copies.
int Emitter::x87_region_insn(const Insn& i, int t, bool used[], bool written[], bool strict[], X87FloatFlow* flow) {
  *flow = X87FloatFlow{};
  const auto* op = i.op;
  const int visible = i.visible();
  const ZydisDecodedOperand* mem = memory_operand(i);
  const ZydisMnemonic m = i.m();
  auto name = [&](int k) { return "plov_" + std::string(1, copy_mark) + std::to_string((t + k) & 7); };
  auto read = [&](int k) {
    used[(t + k) & 7] = true;
    strict[(t + k) & 7] = true;
    return name(k);
  };
  // A read that takes the register's double as the per-instruction form does: a store to
  // memory, an integer store, a compare.
  auto read_double = [&](int k) {
    used[(t + k) & 7] = true;
    return std::string(1, entry_mark) + std::to_string((t + k) & 7) + hex8(i.address);
  };
  auto target = [&](int k) {
    written[(t + k) & 7] = true;
    return name(k);
  };
  auto push = [&](const std::string& v) {
    t = (t + 7) & 7;
    line(target(0) + " = " + v + ";");
  };
  auto pop = [&] { t = (t + 1) & 7; };
  // A rounded operation's result, rounded as its copy of the region says (x87_region).
  auto rounded = [](const std::string& r) { return std::string(1, round_mark) + "(" + r + ")"; };
  auto address = [&] { return ea(*mem); };
  auto mem_value = [&] { return float_load(*mem, address()); };
  auto integer_value = [&] {
    if (!mem) throw Unsupported();
    return integer_load(*mem, address(), false);
  };
  // The float copy (x87_region): where its text differs, and its way over to the
  // double locals before the instruction changes anything.
  const std::string fail = std::string(1, float_fail) + hex8(i.address);
  auto alt = [&](const std::string& other, const std::string& in_float) {
    line(std::string(1, float_begin) + other + float_mid + in_float + float_end);
  };
  auto uses_fail = [&] { x87_region_fails_ = true; };
  auto bit = [&](int k) { return (uint8_t)(1u << ((t + k) & 7)); };
  auto index = [&](int k) { return (t + k) & 7; };
  // A double result that the float copy keeps when it is a float.
  auto as_float = [&](const std::string& target, const std::string& v) {
    uses_fail();
    return "{ float plov_v; if (!plov_fsingle_value(plov_v, " + v + ")) " + fail + " " + target + " = plov_v; }";
  };
  if (m == ZYDIS_MNEMONIC_FWAIT) {
    flow->straight = true;
    return t;
  }
  switch (m) {
    case ZYDIS_MNEMONIC_F2XM1:
    case ZYDIS_MNEMONIC_FCOS:
    case ZYDIS_MNEMONIC_FSIN:
    case ZYDIS_MNEMONIC_FSCALE:
    case ZYDIS_MNEMONIC_FYL2X:
    case ZYDIS_MNEMONIC_FPATAN:
    case ZYDIS_MNEMONIC_FPTAN:
    case ZYDIS_MNEMONIC_FSINCOS:
      // Their results are seldom floats: the float copy leaves for the double locals.
      uses_fail();
      alt("", fail);
      flow->pays = -1;
      break;
    default:
      break;
  }
  // A compare keeps its operands in the region's locals, from which an exit computes the
  // outcome it stores (so that a compare whose outcome the next one replaces costs
  // nothing more), and (but for FCOMI) the condition codes in theirs.
  auto compare = [&](bool to_eflags, const std::string& a, const std::string& b) {
    written[region_compare_bit] = true;
    const std::string keep = "plov_ca = " + a + "; plov_cb = " + b + "; plov_cs = true;";
    if (to_eflags) return line("plov_fcomi_flags(fl, " + a + ", " + b + "); " + keep);
    written[region_status_bit] = true;
    line(keep + " plov_sw = plov_x87_compare_codes[plov_foutcome(plov_ca, plov_cb) + 1];");
  };
  if (is_run_compare(i)) {
    const std::string src = compare_source(i, mem, "0.0", mem_value, read_double);
    compare(writes_eflags(i), read_double(0), src);
    for (int k = 0; k < compare_pops(i); ++k) pop();
    return t;
  }
  if (m == ZYDIS_MNEMONIC_FICOM || m == ZYDIS_MNEMONIC_FICOMP) {
    compare(false, read_double(0), integer_value());
    if (m == ZYDIS_MNEMONIC_FICOMP) pop();
    return t;
  }
  if (const ArithForm* a = find_form(arith_forms, m)) {
    const auto [dest, src] = arith_operands(op, visible, mem != nullptr, mem_value, read);
    const std::string d = read(dest), r = target(dest);
    const std::string other = r + " = " + rounded(arith_result(*a, d, src)) + ";";
    flow->straight = true;
    flow->computed = index(dest);
    const uint8_t operands = (uint8_t)(bit(dest) | (mem ? 0 : bit(st_index(op[1]))));
    if (mem && mem->size == 64) {
      // A double operand: the double operation rounded as the per-instruction form does,
      // kept when the result is a float.
      alt(other, as_float(r, "plov_fsingle(" + arith_result(*a, "(double)" + d, src) + ")"));
      flow->plain_reads = operands;
      flow->pays = double_data;
    } else {
      // Floats: the float operation, kept where it gives what the double form gives
      // (plov_fsum_exact and its kin say when).
      std::string in_float = "{ ";
      std::string s = src;
      if (mem) {
        in_float += "const float plov_m = plov_f32(plov_ld32(gm, " + address() + ")); ";
        s = "plov_m";
      }
      const std::string left = a->reversed ? s : d, right = a->reversed ? d : s;
      const std::string check = a->op == '+' || a->op == '-' ? "plov_fsum_exact(plov_v)"
                                : a->op == '*' ? "plov_fproduct_exact(plov_v, " + left + ", " + right + ")"
                                               : "plov_fquotient_exact(plov_v, " + left + ")";
      uses_fail();
      const bool sum = a->op == '+' || a->op == '-';
      const std::string test = "if (!" + check + ") " + fail;
      const std::string keep =
          "plov_u" + hex8(i.address) + "a = " + d + "; plov_u" + hex8(i.address) + "b = " + s + ";";
      in_float += "const float plov_v = " + arith_result(*a, d, s) + "; " +
                  (sum ? test_begin + hex8(i.address) + test + test_mid + keep + test_end : test) + " " + r +
                  " = plov_v; }";
      alt(other, in_float);
      flow->sum = sum ? a->op : 0;
      flow->reversed = a->reversed;
      flow->finite = true;
      (sum ? flow->plain_reads : flow->tested_reads) = operands;
      flow->pays = 1;
    }
    if (a->pops) pop();
    return t;
  }
  if (const ArithForm* a = find_form(integer_arith_forms, m)) {
    const std::string src = integer_value(), d = read(0), r = target(0);
    flow->straight = true, flow->computed = index(0), flow->plain_reads = bit(0), flow->pays = -1;
    alt(r + " = " + rounded(arith_result(*a, d, src)) + ";",
        as_float(r, "plov_fsingle(" + arith_result(*a, "(double)" + d, src) + ")"));
    return t;
  }
  if (const ConstantForm* c = find_form(constant_forms, m)) {
    flow->straight = true, flow->computed = index(-1), flow->finite = true;
    if (c->bits != 0 && c->bits != 0x3FF0000000000000ull) {
      uses_fail();
      alt("", fail);  // no float
      flow->pays = -1;
    }
    push("plov_fdouble(" + std::to_string(c->bits) + "ull)");
    return t;
  }
  if (const MoveForm* mv = find_form(move_forms, m)) {
    if (visible != 2 || !is_st(op[1])) throw Unsupported();
    const std::string src = read(st_index(op[1])), c = cond(mv->condition);
    read(0);
    if (st_index(op[1]) != 0) line("if (" + c + ") " + target(0) + " = " + src + ";");
    return t;
  }
  switch (m) {
    case ZYDIS_MNEMONIC_FLD: {
      const std::string v = load_source(i, mem, address, [](const std::string& x) { return x; }, read);
      flow->straight = true;
      if (!mem) flow->moves.push_back({index(-1), index(st_index(op[0]))});
      if (mem) flow->computed = index(-1);
      if (mem && mem->size != 32) flow->pays = double_data;
      t = (t + 7) & 7;
      const std::string r = target(0), other = r + " = " + v + ";";
      if (!mem) {
        line(other);
      } else if (mem->size == 32) {
        // A NaN stays out of the float copy: loaded and stored again it would keep a
        // signalling NaN the double form makes quiet.
        uses_fail();
        alt(other, "{ const float plov_v = plov_f32(plov_ld32(gm, " + address() + ")); if (plov_v != plov_v) " + fail +
                       " " + r + " = plov_v; }");
      } else {
        alt(other, as_float(r, v));
      }
      return t;
    }
    case ZYDIS_MNEMONIC_FILD: {
      if (!mem) throw Unsupported();
      const std::string v = integer_load(*mem, address(), true);
      flow->straight = true, flow->computed = index(-1), flow->pays = -1, flow->finite = true;
      t = (t + 7) & 7;
      const std::string r = target(0);
      alt(r + " = " + v + ";", as_float(r, v));
      return t;
    }
    case ZYDIS_MNEMONIC_FST:
    case ZYDIS_MNEMONIC_FSTP:
      if (!mem) {
        if (visible != 1 || !is_st(op[0])) throw Unsupported();
        const std::string v = read(0);
        flow->straight = true;
        if (st_index(op[0]) != 0) flow->moves.push_back({index(st_index(op[0])), index(0)});
        if (st_index(op[0]) != 0) line(target(st_index(op[0])) + " = " + v + ";");  // ST(0) to itself: nothing
      } else {
        line(store_statement(*mem, m == ZYDIS_MNEMONIC_FSTP, address(), read_double(0)));
      }
      if (m == ZYDIS_MNEMONIC_FSTP) pop();
      return t;
    case ZYDIS_MNEMONIC_FIST:
    case ZYDIS_MNEMONIC_FISTP:
      if (!mem) throw Unsupported();
      line(integer_store(*mem, address(), read_double(0)));
      if (m == ZYDIS_MNEMONIC_FISTP) pop();
      return t;
    case ZYDIS_MNEMONIC_FXCH: {
      const int j = exchange_index(i);
      const std::string a = read(0), b = read(j);
      flow->straight = true;
      if (j != 0) flow->moves = {{index(0), index(j)}, {index(j), index(0)}};
      if (j != 0)
        line("{ const double plov_x = " + a + "; " + target(0) + " = " + b + "; " + target(j) + " = plov_x; }");
      return t;
    }
    case ZYDIS_MNEMONIC_FCHS:
    case ZYDIS_MNEMONIC_FABS: {
      const std::string v = read(0), r = target(0);
      flow->straight = true, flow->computed = index(0), flow->plain_reads = bit(0), flow->keeps = true;
      alt(std::string(m == ZYDIS_MNEMONIC_FCHS ? "plov_fchs(" : "plov_fabs(") + r + ");",
          r + " = " + (m == ZYDIS_MNEMONIC_FCHS ? "-" + v : "__builtin_fabsf(" + v + ")") + ";");
      return t;
    }
    case ZYDIS_MNEMONIC_FXAM:
      written[region_status_bit] = true;
      line("plov_sw = plov_fxam_codes(" + read(0) + ");");
      return t;
    case ZYDIS_MNEMONIC_FSQRT:
    case ZYDIS_MNEMONIC_FRNDINT:
    case ZYDIS_MNEMONIC_F2XM1:
    case ZYDIS_MNEMONIC_FCOS:
    case ZYDIS_MNEMONIC_FSIN:
    case ZYDIS_MNEMONIC_FSCALE: {
      const std::string v = read(0);
      if (m == ZYDIS_MNEMONIC_FSQRT) {
        // The float square root of a float is right but for a negative operand.
        const std::string r = target(0);
        flow->straight = true, flow->computed = index(0), flow->plain_reads = bit(0), flow->pays = 1;
        uses_fail();
        alt(r + " = " + rounded("plov_fsqrt(" + v + ")") + ";",
            "{ const float plov_v = plov_fsqrtf(" + v + "); if (plov_v != plov_v) " + fail + " " + r + " = plov_v; }");
        return t;
      }
      const std::string r = m == ZYDIS_MNEMONIC_FSQRT     ? rounded("plov_fsqrt(" + v + ")")
                            : m == ZYDIS_MNEMONIC_FRNDINT ? "plov_fround(" + v + ")"
                            : m == ZYDIS_MNEMONIC_F2XM1   ? "plov_x87_exp2(" + v + ") - 1.0"
                            : m == ZYDIS_MNEMONIC_FCOS    ? "plov_x87_cos(" + v + ")"
                            : m == ZYDIS_MNEMONIC_FSIN    ? "plov_x87_sin(" + v + ")"
                                                          : "plov_fscale(" + v + ", " + read(1) + ")";
      line(target(0) + " = " + r + ";");
      return t;
    }
    case ZYDIS_MNEMONIC_FYL2X:
    case ZYDIS_MNEMONIC_FPATAN: {
      const std::string x = read(0), y = read(1);
      line(target(1) + " = " +
           (m == ZYDIS_MNEMONIC_FYL2X ? y + " * plov_x87_log2(" + x + ")" : "plov_x87_atan2(" + y + ", " + x + ")") +
           ";");
      pop();
      return t;
    }
    case ZYDIS_MNEMONIC_FPTAN: {
      const std::string v = read(0);
      line(target(0) + " = plov_x87_tan(" + v + ");");
      push("1.0");
      return t;
    }
    case ZYDIS_MNEMONIC_FSINCOS: {
      const std::string v = read(0);
      line("{ double plov_s = 0, plov_c = 0; plov_x87_sincos(" + v + ", &plov_s, &plov_c); " + target(0) +
           " = plov_s;");
      push("plov_c");
      line("}");
      return t;
    }
    default:
      throw Unsupported();
  }
}

}  // namespace plov::translate
