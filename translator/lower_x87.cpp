// Lowering of the x87 instructions: loads, stores and integer conversions, the
// constants, the four arithmetic operations in every operand form, sign and exchange
// operations, rounding, the transcendental operations through the host math library,
// the compares with their status-word and EFLAGS consumers, the conditional moves,
// and the control word.
// The register stack is eight host doubles in the thread's context (generated_x87.h);
// 80-bit memory operands convert to and from them. Forms that model does not cover
// (16-bit integer and BCD operands, the integer-operand arithmetic, the environment
// instructions, FXAM, FPREM and the others) stop with their text.
#include <cstring>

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
    {ZYDIS_MNEMONIC_F2XM1, "d = std::exp2(d) - 1.0;"},
    {ZYDIS_MNEMONIC_FCOS, "d = std::cos(d);"},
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

// Instructions a straight run of x87 operations may hold: those that neither read
// nor write the control word, the status word or EFLAGS, and call nothing.
bool in_x87_run(const Insn& i) {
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

}  // namespace

std::vector<const Insn*> Emitter::x87_run(const Insn& i) {
  constexpr size_t longest = 64;  // each run is emitted twice
  std::vector<const Insn*> run;
  int rounding = 0;
  for (const Insn* j = &i;;) {
    run.push_back(j);
    rounding += is_rounded(*j);
    const uint32_t next = j->next();
    // The run ends before an instruction that is not in it, before a place another
    // path enters (a branch target, a loop header, another entry), and at the longest.
    if (!f_->insns.count(next)) return {};
    j = dec_.at(next);
    if (!j->valid || !in_x87_run(*j) || f_->labels.count(next) || f_->loop_headers.count(next) ||
        d_.entries.count(next) || standin(next) || run.size() >= longest)
      break;
  }
  if (rounding < 2) return {};
  return run;
}

// An x87 instruction. The first instruction of a straight run with two or more rounded
// operations tests the control word once: under single precision the whole run follows
// in its single-precision form and continues after the run; otherwise this instruction
// and the rest of the run (lowered as the emitter reaches them) are the double forms.
// The control word cannot change inside a run, which holds no FLDCW and no call.
void Emitter::lower_x87(const Insn& i) {
  if (copying_) return lower_x87_one(i, X87Precision::tested);
  if (x87_run_function_ == f_ && i.address > x87_run_start_ && i.address < x87_run_end_)
    return lower_x87_one(i, X87Precision::double_run);
  if (!in_x87_run(i)) return lower_x87_one(i, X87Precision::tested);
  const std::vector<const Insn*> run = x87_run(i);
  if (run.empty()) return lower_x87_one(i, X87Precision::tested);
  const uint32_t end = run.back()->next();
  const std::string saved = out_.str();
  try {
    // The label of the single_run form of each instruction after the first.
    auto fallback = [&](size_t k) {
      return k + 1 < run.size() ? "plov_x87_single_" + hex8(run[k + 1]->address) : "L_" + hex8(end);
    };
    line("if (__builtin_expect(plov_fsingle_mode(), 0)) { // single precision up to " + hex8(end));
    for (size_t k = 0; k < run.size(); ++k) {
      x87_fallback_ = fallback(k);
      lower_x87_one(*run[k], X87Precision::single_float);
    }
    line("goto L_" + hex8(end) + ";");
    for (size_t k = 1; k < run.size(); ++k) {
      line(fallback(k - 1) + ":;");
      lower_x87_one(*run[k], X87Precision::single_run);
    }
    line("goto L_" + hex8(end) + ";");
    line("}");
    lower_x87_one(i, X87Precision::double_run);
  } catch (const Unsupported&) {
    out_.str(saved);
    out_.seekp(0, std::ios_base::end);
    return lower_x87_one(i, X87Precision::tested);
  }
  x87_run_function_ = f_;
  x87_run_start_ = i.address;
  x87_run_end_ = end;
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
      case X87Precision::single_float:
        break;
    }
    return "plov_fsingle(" + r + ")";
  };
  const ZydisMnemonic m = i.m();
  const int visible = i.visible();
  const ZydisDecodedOperand* mem = nullptr;
  for (int k = 0; k < visible; ++k)
    if (is_mem(op[k])) mem = &op[k];
  // A float or double memory operand as a double; other widths have no lowering.
  auto mem_value = [&]() -> std::string {
    if (mem->size == 32) return "plov_ffloat(plov_ld32(gm, ea))";
    if (mem->size == 64) return "plov_fdouble(plov_ld64(gm, ea))";
    throw Unsupported();
  };

  if (m == ZYDIS_MNEMONIC_FWAIT) return;  // no exception is ever pending

  if (const ArithForm* a = find_form(arith_forms, m)) {
    int dest = 0;
    std::string src;
    if (mem) {
      src = mem_value();
    } else if (visible == 2 && is_st(op[0]) && is_st(op[1])) {
      dest = st_index(op[0]);
      src = st(st_index(op[1]));
    } else {
      throw Unsupported();
    }
    open(i);
    line("const double s = " + src + ";");
    line("double& d = " + st(dest) + ";");
    const std::string pop = a->pops ? " plov_fpop();" : "";
    const std::string result = std::string(a->reversed ? "s " : "d ") + a->op + (a->reversed ? " d" : " s");
    if (precision == X87Precision::single_float)
      line(std::string("if (!plov_fsingle_try<'") + a->op + "'>(d, " + (a->reversed ? "s, d" : "d, s") +
           ")) { d = plov_fsingle(" + result + ");" + pop + " goto " + x87_fallback_ + "; }");
    else
      line("d = " + rounded(result) + ";");
    if (a->pops) line("plov_fpop();");
    close();
    return;
  }

  if (const CompareForm* c = find_form(compare_forms, m)) {
    std::string src;
    if (mem)
      src = mem_value();
    else if (visible == 2 && is_st(op[1]))
      src = st(st_index(op[1]));
    else if (visible == 1 && is_st(op[0]))
      src = st(st_index(op[0]));
    else
      src = st(1);
    open(i);
    line("const double s = " + src + ";");
    line(c->to_eflags ? "plov_fcomi(fl, " + st(0) + ", s);" : "plov_fcom(" + st(0) + ", s);");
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
    case ZYDIS_MNEMONIC_FILD:
      if (!mem || (mem->size != 32 && mem->size != 64)) throw Unsupported();
      open(i);
      // A 64-bit integer rounds to the nearest double.
      line(mem->size == 32 ? "plov_fpush((double)(int32_t)plov_ld32(gm, ea));"
                           : "plov_fpush((double)(int64_t)plov_ld64(gm, ea));");
      close();
      return;
    case ZYDIS_MNEMONIC_FST:
    case ZYDIS_MNEMONIC_FSTP:
      open(i);
      if (mem && mem->size == 32)
        line("plov_st32(gm, ea, plov_ffloat_bits(" + st(0) + "));");
      else if (mem && mem->size == 64)
        line("plov_st64(gm, ea, plov_fbits(" + st(0) + "));");
      else if (mem && mem->size == 80 && m == ZYDIS_MNEMONIC_FSTP)
        line("plov_fstore80(gm, ea, " + st(0) + ");");
      else if (!mem && visible == 1 && is_st(op[0]))
        line(st(st_index(op[0])) + " = " + st(0) + ";");
      else
        throw Unsupported();
      if (m == ZYDIS_MNEMONIC_FSTP) line("plov_fpop();");
      close();
      return;
    case ZYDIS_MNEMONIC_FIST:
    case ZYDIS_MNEMONIC_FISTP:
      if (!mem || (mem->size != 32 && mem->size != 64)) throw Unsupported();
      open(i);
      line(mem->size == 32 ? "plov_st32(gm, ea, (uint32_t)plov_fist<32>(" + st(0) + "));"
                           : "plov_st64(gm, ea, plov_fist<64>(" + st(0) + "));");
      if (m == ZYDIS_MNEMONIC_FISTP) line("plov_fpop();");
      close();
      return;
    case ZYDIS_MNEMONIC_FSQRT:
      open(i);
      line("double& d = " + st(0) + ";");
      if (precision == X87Precision::single_float)
        line("if (!plov_fsingle_try<'q'>(d, d, d)) { d = plov_fsingle(std::sqrt(d)); goto " + x87_fallback_ + "; }");
      else
        line("d = " + rounded("std::sqrt(d)") + ";");
      close();
      return;
    case ZYDIS_MNEMONIC_FXCH: {
      const int k = visible >= 1 && is_st(op[0]) ? st_index(op[0]) : 1;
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
      line(m == ZYDIS_MNEMONIC_FYL2X ? "y = y * std::log2(x);" : "y = std::atan2(y, x);");
      line("plov_fpop();");
      close();
      return;
    case ZYDIS_MNEMONIC_FSINCOS:
      open(i);
      line("double s = 0, c = 0; ::sincos(" + st(0) + ", &s, &c);");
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

}  // namespace plov::translate
