// Lowering of the SSE single-precision and MMX instructions. XMM and MMX registers are
// host locals of the function (plov_vs, generated_vector.h); the operations are the
// helpers there, so that each guest instruction is one host instruction where the host
// has it. Forms on other register classes (SSE2 integer and double forms) have no
// lowering and stop with their text.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <span>

#include "emitter.h"

namespace plov::translate {
namespace {

// Instructions of the form `dst = helper(dst, src)` (or `helper(src)` when unary).
struct VectorOp {
  // The mnemonic is the whole lookup key, so forms on other register classes match the same row;
  // the lowering code has to reject those itself.
  ZydisMnemonic m;
  // Text pasted in front of the argument list in the generated code. It may carry template
  // arguments, as in plov_padd<8>, or be a whole lambda, which lower_mmx tells apart by its
  // leading bracket.
  const char* helper;
  // For the XMM table this picks the load in xmm_src. For the MMX table only the value 32 is
  // looked at; otherwise mmx_src goes by the operand's own size.
  int bits;    // width of a memory source operand
  bool unary;  // the result depends on the source alone
};

// The scalar square root and reciprocal rows are not unary although they compute from the source
// alone: lanes 1 to 3 of the result come from the destination, so the helper needs it as an
// argument. The packed ones replace all four lanes and take only the source. ANDNPS depends on the
// argument order, since it inverts the destination and not the source.
constexpr VectorOp xmm_ops[] = {
    {ZYDIS_MNEMONIC_ADDSS, "plov_addss", 32, false},     {ZYDIS_MNEMONIC_SUBSS, "plov_subss", 32, false},
    {ZYDIS_MNEMONIC_MULSS, "plov_mulss", 32, false},     {ZYDIS_MNEMONIC_DIVSS, "plov_divss", 32, false},
    {ZYDIS_MNEMONIC_SQRTSS, "plov_sqrtss", 32, false},   {ZYDIS_MNEMONIC_MINSS, "plov_minss", 32, false},
    {ZYDIS_MNEMONIC_MAXSS, "plov_maxss", 32, false},     {ZYDIS_MNEMONIC_RCPSS, "plov_rcpss", 32, false},
    {ZYDIS_MNEMONIC_RSQRTSS, "plov_rsqrtss", 32, false}, {ZYDIS_MNEMONIC_ADDPS, "plov_addps", 128, false},
    {ZYDIS_MNEMONIC_SUBPS, "plov_subps", 128, false},    {ZYDIS_MNEMONIC_MULPS, "plov_mulps", 128, false},
    {ZYDIS_MNEMONIC_DIVPS, "plov_divps", 128, false},    {ZYDIS_MNEMONIC_MINPS, "plov_minps", 128, false},
    {ZYDIS_MNEMONIC_MAXPS, "plov_maxps", 128, false},    {ZYDIS_MNEMONIC_SQRTPS, "plov_sqrtps", 128, true},
    {ZYDIS_MNEMONIC_RCPPS, "plov_rcpps", 128, true},     {ZYDIS_MNEMONIC_RSQRTPS, "plov_rsqrtps", 128, true},
    {ZYDIS_MNEMONIC_ANDPS, "plov_andps", 128, false},    {ZYDIS_MNEMONIC_ANDNPS, "plov_andnps", 128, false},
    {ZYDIS_MNEMONIC_ORPS, "plov_orps", 128, false},      {ZYDIS_MNEMONIC_XORPS, "plov_xorps", 128, false},
};

// Lane width, signedness and the high or low half are template arguments, so one helper serves a
// family of mnemonics. The low unpacks are marked 32 because they use only the low half of their
// source, and a 64-bit load would touch four guest bytes the instruction does not read. PANDN
// inverts its first argument, the destination.
constexpr VectorOp mmx_ops[] = {
    {ZYDIS_MNEMONIC_PADDB, "plov_padd<8>", 64, false},
    {ZYDIS_MNEMONIC_PADDW, "plov_padd<16>", 64, false},
    {ZYDIS_MNEMONIC_PADDD, "plov_padd<32>", 64, false},
    {ZYDIS_MNEMONIC_PADDSB, "plov_padds<8>", 64, false},
    {ZYDIS_MNEMONIC_PADDSW, "plov_padds<16>", 64, false},
    {ZYDIS_MNEMONIC_PADDUSB, "plov_paddus<8>", 64, false},
    {ZYDIS_MNEMONIC_PADDUSW, "plov_paddus<16>", 64, false},
    {ZYDIS_MNEMONIC_PSUBB, "plov_psub<8>", 64, false},
    {ZYDIS_MNEMONIC_PSUBW, "plov_psub<16>", 64, false},
    {ZYDIS_MNEMONIC_PSUBD, "plov_psub<32>", 64, false},
    {ZYDIS_MNEMONIC_PSUBSB, "plov_psubs<8>", 64, false},
    {ZYDIS_MNEMONIC_PSUBSW, "plov_psubs<16>", 64, false},
    {ZYDIS_MNEMONIC_PSUBUSB, "plov_psubus<8>", 64, false},
    {ZYDIS_MNEMONIC_PSUBUSW, "plov_psubus<16>", 64, false},
    {ZYDIS_MNEMONIC_PMULLW, "plov_pmullw", 64, false},
    {ZYDIS_MNEMONIC_PMULHW, "plov_pmulhw", 64, false},
    {ZYDIS_MNEMONIC_PMULHUW, "plov_pmulhuw", 64, false},
    {ZYDIS_MNEMONIC_PMADDWD, "plov_pmaddwd", 64, false},
    {ZYDIS_MNEMONIC_PCMPEQB, "plov_pcmpeq<8>", 64, false},
    {ZYDIS_MNEMONIC_PCMPEQW, "plov_pcmpeq<16>", 64, false},
    {ZYDIS_MNEMONIC_PCMPEQD, "plov_pcmpeq<32>", 64, false},
    {ZYDIS_MNEMONIC_PCMPGTB, "plov_pcmpgt<8>", 64, false},
    {ZYDIS_MNEMONIC_PCMPGTW, "plov_pcmpgt<16>", 64, false},
    {ZYDIS_MNEMONIC_PCMPGTD, "plov_pcmpgt<32>", 64, false},
    {ZYDIS_MNEMONIC_PSLLW, "plov_psll<16>", 64, false},
    {ZYDIS_MNEMONIC_PSLLD, "plov_psll<32>", 64, false},
    {ZYDIS_MNEMONIC_PSLLQ, "plov_psll<64>", 64, false},
    {ZYDIS_MNEMONIC_PSRLW, "plov_psrl<16>", 64, false},
    {ZYDIS_MNEMONIC_PSRLD, "plov_psrl<32>", 64, false},
    {ZYDIS_MNEMONIC_PSRLQ, "plov_psrl<64>", 64, false},
    {ZYDIS_MNEMONIC_PSRAW, "plov_psra<16>", 64, false},
    {ZYDIS_MNEMONIC_PSRAD, "plov_psra<32>", 64, false},
    {ZYDIS_MNEMONIC_PUNPCKLBW, "plov_punpck<8, false>", 32, false},
    {ZYDIS_MNEMONIC_PUNPCKLWD, "plov_punpck<16, false>", 32, false},
    {ZYDIS_MNEMONIC_PUNPCKLDQ, "plov_punpck<32, false>", 32, false},
    {ZYDIS_MNEMONIC_PUNPCKHBW, "plov_punpck<8, true>", 64, false},
    {ZYDIS_MNEMONIC_PUNPCKHWD, "plov_punpck<16, true>", 64, false},
    {ZYDIS_MNEMONIC_PUNPCKHDQ, "plov_punpck<32, true>", 64, false},
    {ZYDIS_MNEMONIC_PACKSSWB, "plov_pack<16, false>", 64, false},
    {ZYDIS_MNEMONIC_PACKSSDW, "plov_pack<32, false>", 64, false},
    {ZYDIS_MNEMONIC_PACKUSWB, "plov_pack<16, true>", 64, false},
    {ZYDIS_MNEMONIC_PAVGB, "plov_pavg<8>", 64, false},
    {ZYDIS_MNEMONIC_PAVGW, "plov_pavg<16>", 64, false},
    {ZYDIS_MNEMONIC_PMINUB, "plov_pminmax<8, false, false>", 64, false},
    {ZYDIS_MNEMONIC_PMAXUB, "plov_pminmax<8, false, true>", 64, false},
    {ZYDIS_MNEMONIC_PMINSW, "plov_pminmax<16, true, false>", 64, false},
    {ZYDIS_MNEMONIC_PMAXSW, "plov_pminmax<16, true, true>", 64, false},
    {ZYDIS_MNEMONIC_PSADBW, "plov_psadbw", 64, false},
    {ZYDIS_MNEMONIC_PAND, "[](uint64_t a, uint64_t b) { return a & b; }", 64, false},
    {ZYDIS_MNEMONIC_PANDN, "[](uint64_t a, uint64_t b) { return ~a & b; }", 64, false},
    {ZYDIS_MNEMONIC_POR, "[](uint64_t a, uint64_t b) { return a | b; }", 64, false},
    {ZYDIS_MNEMONIC_PXOR, "[](uint64_t a, uint64_t b) { return a ^ b; }", 64, false},
};

// The family: SSE single precision and MMX; forms of these mnemonics on other register
// classes (the SSE2 integer and double ones) stop.
constexpr ZydisMnemonic sse_family[] = {
    ZYDIS_MNEMONIC_MOVSS,      ZYDIS_MNEMONIC_MOVAPS,     ZYDIS_MNEMONIC_MOVUPS,      ZYDIS_MNEMONIC_MOVLPS,
    ZYDIS_MNEMONIC_MOVHPS,     ZYDIS_MNEMONIC_MOVHLPS,    ZYDIS_MNEMONIC_MOVLHPS,     ZYDIS_MNEMONIC_MOVNTPS,
    ZYDIS_MNEMONIC_ADDSS,      ZYDIS_MNEMONIC_SUBSS,      ZYDIS_MNEMONIC_MULSS,       ZYDIS_MNEMONIC_DIVSS,
    ZYDIS_MNEMONIC_SQRTSS,     ZYDIS_MNEMONIC_MINSS,      ZYDIS_MNEMONIC_MAXSS,       ZYDIS_MNEMONIC_RCPSS,
    ZYDIS_MNEMONIC_RSQRTSS,    ZYDIS_MNEMONIC_ADDPS,      ZYDIS_MNEMONIC_SUBPS,       ZYDIS_MNEMONIC_MULPS,
    ZYDIS_MNEMONIC_DIVPS,      ZYDIS_MNEMONIC_SQRTPS,     ZYDIS_MNEMONIC_MINPS,       ZYDIS_MNEMONIC_MAXPS,
    ZYDIS_MNEMONIC_RCPPS,      ZYDIS_MNEMONIC_RSQRTPS,    ZYDIS_MNEMONIC_CMPSS,       ZYDIS_MNEMONIC_CMPPS,
    ZYDIS_MNEMONIC_COMISS,     ZYDIS_MNEMONIC_UCOMISS,    ZYDIS_MNEMONIC_CVTSI2SS,    ZYDIS_MNEMONIC_CVTSS2SI,
    ZYDIS_MNEMONIC_CVTTSS2SI,  ZYDIS_MNEMONIC_CVTPI2PS,   ZYDIS_MNEMONIC_CVTPS2PI,    ZYDIS_MNEMONIC_CVTTPS2PI,
    ZYDIS_MNEMONIC_SHUFPS,     ZYDIS_MNEMONIC_UNPCKLPS,   ZYDIS_MNEMONIC_UNPCKHPS,    ZYDIS_MNEMONIC_ANDPS,
    ZYDIS_MNEMONIC_ANDNPS,     ZYDIS_MNEMONIC_ORPS,       ZYDIS_MNEMONIC_XORPS,       ZYDIS_MNEMONIC_MOVMSKPS,
    ZYDIS_MNEMONIC_LDMXCSR,    ZYDIS_MNEMONIC_STMXCSR,    ZYDIS_MNEMONIC_PREFETCHNTA, ZYDIS_MNEMONIC_PREFETCHT0,
    ZYDIS_MNEMONIC_PREFETCHT1, ZYDIS_MNEMONIC_PREFETCHT2, ZYDIS_MNEMONIC_MOVD,        ZYDIS_MNEMONIC_MOVQ,
    ZYDIS_MNEMONIC_MOVNTQ,     ZYDIS_MNEMONIC_EMMS,       ZYDIS_MNEMONIC_PADDB,       ZYDIS_MNEMONIC_PADDW,
    ZYDIS_MNEMONIC_PADDD,      ZYDIS_MNEMONIC_PADDSB,     ZYDIS_MNEMONIC_PADDSW,      ZYDIS_MNEMONIC_PADDUSB,
    ZYDIS_MNEMONIC_PADDUSW,    ZYDIS_MNEMONIC_PSUBB,      ZYDIS_MNEMONIC_PSUBW,       ZYDIS_MNEMONIC_PSUBD,
    ZYDIS_MNEMONIC_PSUBSB,     ZYDIS_MNEMONIC_PSUBSW,     ZYDIS_MNEMONIC_PSUBUSB,     ZYDIS_MNEMONIC_PSUBUSW,
    ZYDIS_MNEMONIC_PMULLW,     ZYDIS_MNEMONIC_PMULHW,     ZYDIS_MNEMONIC_PMULHUW,     ZYDIS_MNEMONIC_PMADDWD,
    ZYDIS_MNEMONIC_PAND,       ZYDIS_MNEMONIC_PANDN,      ZYDIS_MNEMONIC_POR,         ZYDIS_MNEMONIC_PXOR,
    ZYDIS_MNEMONIC_PCMPEQB,    ZYDIS_MNEMONIC_PCMPEQW,    ZYDIS_MNEMONIC_PCMPEQD,     ZYDIS_MNEMONIC_PCMPGTB,
    ZYDIS_MNEMONIC_PCMPGTW,    ZYDIS_MNEMONIC_PCMPGTD,    ZYDIS_MNEMONIC_PSLLW,       ZYDIS_MNEMONIC_PSLLD,
    ZYDIS_MNEMONIC_PSLLQ,      ZYDIS_MNEMONIC_PSRLW,      ZYDIS_MNEMONIC_PSRLD,       ZYDIS_MNEMONIC_PSRLQ,
    ZYDIS_MNEMONIC_PSRAW,      ZYDIS_MNEMONIC_PSRAD,      ZYDIS_MNEMONIC_PUNPCKLBW,   ZYDIS_MNEMONIC_PUNPCKLWD,
    ZYDIS_MNEMONIC_PUNPCKLDQ,  ZYDIS_MNEMONIC_PUNPCKHBW,  ZYDIS_MNEMONIC_PUNPCKHWD,   ZYDIS_MNEMONIC_PUNPCKHDQ,
    ZYDIS_MNEMONIC_PACKSSWB,   ZYDIS_MNEMONIC_PACKSSDW,   ZYDIS_MNEMONIC_PACKUSWB,    ZYDIS_MNEMONIC_PAVGB,
    ZYDIS_MNEMONIC_PAVGW,      ZYDIS_MNEMONIC_PMINUB,     ZYDIS_MNEMONIC_PMAXUB,      ZYDIS_MNEMONIC_PMINSW,
    ZYDIS_MNEMONIC_PMAXSW,     ZYDIS_MNEMONIC_PSADBW,     ZYDIS_MNEMONIC_PSHUFW,      ZYDIS_MNEMONIC_PMOVMSKB,
    ZYDIS_MNEMONIC_PEXTRW,     ZYDIS_MNEMONIC_PINSRW,
};

// Finds the row for a mnemonic by a linear search. The pointer refers to the constant table
// itself, so it stays valid; a null result tells the caller to go on to its switch, where the
// instructions with a shape of their own are handled.
template <size_t N>
const VectorOp* find_op(const VectorOp (&table)[N], ZydisMnemonic m) {
  auto it = std::find_if(std::begin(table), std::end(table), [m](const VectorOp& o) { return o.m == m; });
  return it == std::end(table) ? nullptr : it;
}

// True for XMM0 to XMM7 only, the registers 32-bit code can name. The range test relies on Zydis
// numbering the registers of a class consecutively.
bool is_xmm(const ZydisDecodedOperand& o) {
  return o.type == ZYDIS_OPERAND_TYPE_REGISTER && o.reg.value >= ZYDIS_REGISTER_XMM0 &&
         o.reg.value <= ZYDIS_REGISTER_XMM7;
}
// The MMX counterpart of is_xmm. lower_mmx uses it to separate the MMX forms from the SSE2 ones,
// which share mnemonics such as PADDB and MOVD.
bool is_mm(const ZydisDecodedOperand& o) {
  return o.type == ZYDIS_OPERAND_TYPE_REGISTER && o.reg.value >= ZYDIS_REGISTER_MM0 &&
         o.reg.value <= ZYDIS_REGISTER_MM7;
}

// Reads an immediate as an unsigned byte. The mask drops any sign extension, so an encoded 0xFF is
// printed as 255 in the generated text and not as a huge number. An operand that is not an
// immediate stops the lowering before its value is read.
uint32_t imm8(const ZydisDecodedOperand& o) {
  if (o.type != ZYDIS_OPERAND_TYPE_IMMEDIATE) throw Unsupported();
  return (uint32_t)o.imm.value.u & 0xFFu;
}

}  // namespace

// Returns a view of the constant list, valid for the whole run. The list is kept by hand beside
// the two tables and the switches: a row added to a table does not add its mnemonic here.
std::span<const ZydisMnemonic> sse_mnemonics() { return sse_family; }

// Gives the generated expression for an XMM register and records its use. For XMM3 it returns
// plov_vs.x[3] and sets bit 3 of xmm_used_. Registers should be named through this method, since
// text written by hand would leave the mask without that bit. Anything outside XMM0 to XMM7
// throws, which is also how wider register forms are refused.
std::string Emitter::xmm(ZydisRegister r) {
  if (r < ZYDIS_REGISTER_XMM0 || r > ZYDIS_REGISTER_XMM7) throw Unsupported();
  const int n = r - ZYDIS_REGISTER_XMM0;
  xmm_used_ |= 1u << n;
  return "plov_vs.x[" + std::to_string(n) + "]";
}

// Works as xmm() does, with its own array and its own mask: MM2 gives plov_vs.m[2] and sets bit 2
// of mmx_used_.
std::string Emitter::mmx(ZydisRegister r) {
  if (r < ZYDIS_REGISTER_MM0 || r > ZYDIS_REGISTER_MM7) throw Unsupported();
  const int n = r - ZYDIS_REGISTER_MM0;
  mmx_used_ |= 1u << n;
  return "plov_vs.m[" + std::to_string(n) + "]";
}

// The source operand as a 128-bit value expression. A register is passed whole whatever the width,
// and the helper picks the lanes it needs. The memory forms refer to ea, so their text must be
// emitted after open(i), which computes that address.
std::string Emitter::xmm_src(const ZydisDecodedOperand& o, int bits) {
  if (o.type == ZYDIS_OPERAND_TYPE_REGISTER) return xmm(o.reg.value);
  if (!is_mem(o)) throw Unsupported();
  // The width keeps the guest read to the bytes the instruction really touches: 4 for a scalar, 8
  // for the pair of floats CVTPS2PI converts, and 16 otherwise. With 64, the upper half is filled
  // with zeros.
  switch (bits) {
    case 32:
      return "plov_scalar(plov_ld32(gm, ea))";
    case 64:
      return "plov_low64(_mm_setzero_ps(), plov_ld64(gm, ea))";
    default:
      return "plov_ld128(gm, ea)";
  }
}

// The source operand as a 64-bit value expression, reading memory at the ea of open(i). A 32-bit
// memory operand is zero-extended; other sizes are read as 64 bits.
std::string Emitter::mmx_src(const ZydisDecodedOperand& o) {
  if (o.type == ZYDIS_OPERAND_TYPE_REGISTER) return mmx(o.reg.value);
  if (!is_mem(o)) throw Unsupported();
  return o.size == 32 ? "(uint64_t)plov_ld32(gm, ea)" : "plov_ld64(gm, ea)";
}

// Lowers one instruction by trying the XMM table first, then the switch for irregular shapes, and
// finally lower_mmx for everything else. Each path either emits a complete block or throws
// Unsupported.
void Emitter::lower_sse(const Insn& i) {
  const auto* op = i.op;
  const ZydisMnemonic m = i.m();
  // A table hit covers both shapes: ADDPS XMM1, XMM2 becomes plov_vs.x[1] =
  // plov_addps(plov_vs.x[1], plov_vs.x[2]), while the unary SQRTPS passes only the source.
  if (const VectorOp* v = find_op(xmm_ops, m)) {
    open(i);
    const std::string d = xmm(op[0].reg.value), s = xmm_src(op[1], v->bits);
    line(d + " = " + v->helper + (v->unary ? "(" + s + ");" : "(" + d + ", " + s + ");"));
    close();
    return;
  }
  switch (m) {
    case ZYDIS_MNEMONIC_MOVSS:
      open(i);
      // The three forms treat the upper lanes differently. A store writes lane 0 alone, a load
      // builds the whole register anew without reading its old value, and a register move replaces
      // lane 0 and keeps the destination's lanes 1 to 3.
      if (is_mem(op[0]))
        line("plov_st32(gm, ea, plov_lane(" + xmm(op[1].reg.value) + ", 0));");
      else if (is_mem(op[1]))
        line(xmm(op[0].reg.value) + " = plov_scalar(plov_ld32(gm, ea));");
      else
        line(xmm(op[0].reg.value) + " = plov_set_lane(" + xmm(op[0].reg.value) + ", 0, plov_lane(" +
             xmm(op[1].reg.value) + ", 0));");
      close();
      return;
    case ZYDIS_MNEMONIC_MOVAPS:
    case ZYDIS_MNEMONIC_MOVUPS:
    case ZYDIS_MNEMONIC_MOVNTPS:
      // No alignment check: guest memory is reached with unaligned host moves.
      open(i);
      if (is_mem(op[0]))
        line("plov_st128(gm, ea, " + xmm(op[1].reg.value) + ");");
      else
        line(xmm(op[0].reg.value) + " = " + xmm_src(op[1], 128) + ";");
      close();
      return;
    case ZYDIS_MNEMONIC_MOVLPS:
    case ZYDIS_MNEMONIC_MOVHPS: {
      // The half index passed to plov_lanes64 counts 32-bit lanes, so the upper half starts at 2
      // and not at 1. A load replaces one half and keeps the other, which is why the destination
      // is also an argument.
      const bool high = m == ZYDIS_MNEMONIC_MOVHPS;
      // The throw below can come after the block has been opened. stop_text clears the stream
      // before it writes the stop, so no half-written block remains in its output.
      open(i);
      if (is_mem(op[0]))
        line("plov_st64(gm, ea, plov_lanes64(" + xmm(op[1].reg.value) + (high ? ", 2));" : ", 0));"));
      else if (is_mem(op[1]))
        line(xmm(op[0].reg.value) + " = " + (high ? "plov_high64(" : "plov_low64(") + xmm(op[0].reg.value) +
             ", plov_ld64(gm, ea));");
      else
        throw Unsupported();
      close();
      return;
    }
    case ZYDIS_MNEMONIC_MOVHLPS:
      open(i);
      // The upper half of the source goes to the lower half of the destination, whose own upper
      // half stays.
      line(xmm(op[0].reg.value) + " = plov_low64(" + xmm(op[0].reg.value) + ", plov_lanes64(" + xmm(op[1].reg.value) +
           ", 2));");
      close();
      return;
    case ZYDIS_MNEMONIC_MOVLHPS:
      open(i);
      // The mirror case: the lower half of the source goes to the upper half of the destination,
      // whose own lower half stays.
      line(xmm(op[0].reg.value) + " = plov_high64(" + xmm(op[0].reg.value) + ", plov_lanes64(" + xmm(op[1].reg.value) +
           ", 0));");
      close();
      return;
    case ZYDIS_MNEMONIC_CMPSS:
    case ZYDIS_MNEMONIC_CMPPS: {
      const bool scalar = m == ZYDIS_MNEMONIC_CMPSS;
      open(i);
      const std::string d = xmm(op[0].reg.value);
      // The predicate becomes a template argument, so it must be a constant in the generated text.
      // Only its low three bits count, which gives the eight SSE predicates: an immediate of 2
      // emits plov_cmpps<2>. The scalar form limits a memory source to 32 bits.
      line(d + " = " + (scalar ? "plov_cmpss<" : "plov_cmpps<") + std::to_string(imm8(op[2]) & 7) + ">(" + d + ", " +
           xmm_src(op[1], scalar ? 32 : 128) + ");");
      close();
      return;
    }
    case ZYDIS_MNEMONIC_COMISS:
    case ZYDIS_MNEMONIC_UCOMISS:
      open(i);
      // Both mnemonics set the same flags for the same operands, so one helper writing to fl
      // covers them.
      line("plov_comiss(fl, " + xmm(op[0].reg.value) + ", " + xmm_src(op[1], 32) + ");");
      close();
      return;
    case ZYDIS_MNEMONIC_CVTSI2SS:
      if (op[1].size != 32) throw Unsupported();
      open(i);
      // The old destination is an argument because the conversion replaces lane 0 only; the other
      // three lanes survive.
      line(xmm(op[0].reg.value) + " = plov_cvtsi2ss(" + xmm(op[0].reg.value) + ", " + rd(op[1]) + ");");
      close();
      return;
    case ZYDIS_MNEMONIC_CVTSS2SI:
    case ZYDIS_MNEMONIC_CVTTSS2SI:
      if (op[0].size != 32) throw Unsupported();
      open(i);
      // The two mnemonics differ in rounding: CVTSS2SI follows the current rounding mode and
      // CVTTSS2SI truncates, so 2.75 gives 3 under round to nearest and 2 with truncation.
      line(wr(op[0], std::string(m == ZYDIS_MNEMONIC_CVTSS2SI ? "plov_cvtss2si(" : "plov_cvttss2si(") +
                         xmm_src(op[1], 32) + ")"));
      close();
      return;
    case ZYDIS_MNEMONIC_CVTPI2PS:
      open(i);
      // Two 32-bit integers become the two low lanes; the destination is passed in for its upper
      // two, which stay.
      line(xmm(op[0].reg.value) + " = plov_cvtpi2ps(" + xmm(op[0].reg.value) + ", " + mmx_src(op[1]) + ");");
      close();
      return;
    case ZYDIS_MNEMONIC_CVTPS2PI:
    case ZYDIS_MNEMONIC_CVTTPS2PI:
      open(i);
      // One helper serves both forms, with the final argument true for truncation. Only two floats
      // are converted, so a memory source is read as 64 bits.
      line(mmx(op[0].reg.value) + " = plov_cvtps2pi(" + xmm_src(op[1], 64) + ", " +
           (m == ZYDIS_MNEMONIC_CVTTPS2PI ? "true" : "false") + ");");
      close();
      return;
    case ZYDIS_MNEMONIC_SHUFPS: {
      // Explicit lane selection: lanes 0-1 from the destination, 2-3 from the source.
      const uint32_t k = imm8(op[2]);
      open(i);
      const std::string d = xmm(op[0].reg.value);
      // Both operands are copied first, so the selection below works on the old values even when
      // source and destination are the same register.
      line("const __m128 a = " + d + ", b = " + xmm_src(op[1], 128) + ";");
      // The builtin numbers the lanes of a as 0 to 3 and those of b as 4 to 7, hence the 4 added
      // to the last two selectors. An immediate of 0x1B has the fields 3, 2, 1, 0 from the low
      // bits up and emits the indices 3, 2, 5, 4.
      line(d + " = __builtin_shufflevector(a, b, " + std::to_string(k & 3) + ", " + std::to_string((k >> 2) & 3) +
           ", " + std::to_string(4 + ((k >> 4) & 3)) + ", " + std::to_string(4 + ((k >> 6) & 3)) + ");");
      close();
      return;
    }
    case ZYDIS_MNEMONIC_UNPCKLPS:
    case ZYDIS_MNEMONIC_UNPCKHPS: {
      open(i);
      const std::string d = xmm(op[0].reg.value);
      line("const __m128 a = " + d + ", b = " + xmm_src(op[1], 128) + ";");
      // Interleaves one half of each operand, destination lane first: the low form yields a0, b0,
      // a1, b1 and the high form a2, b2, a3, b3.
      line(d + (m == ZYDIS_MNEMONIC_UNPCKLPS ? " = __builtin_shufflevector(a, b, 0, 4, 1, 5);"
                                             : " = __builtin_shufflevector(a, b, 2, 6, 3, 7);"));
      close();
      return;
    }
    case ZYDIS_MNEMONIC_MOVMSKPS:
      open(i);
      line(wr(op[0], "plov_movmskps(" + xmm(op[1].reg.value) + ")"));
      close();
      return;
    case ZYDIS_MNEMONIC_STMXCSR:
      // The host thread's own register is the guest's: the service reads and checks it.
      open(i);
      line("PLOV_SPILL();");
      line("plov_st32(gm, ea, pilot_sse_rounding_check());");
      close();
      return;
    case ZYDIS_MNEMONIC_LDMXCSR:
      // The title's SSE code runs under the host thread's default control word (round
      // to nearest, every exception masked), which x87 arithmetic on host doubles and
      // the runtime's own code share: the generated code never writes the register.
      // Loading the default word (with any status flags) changes nothing; any other
      // word stops, naming the instruction, with the word as the value.
      {
        char at[16];
        std::snprintf(at, sizeof at, "%08x", i.address);  // as stop reports write addresses
        open(i);
        line("const uint32_t v = plov_ld32(gm, ea);");
        // The mask removes the six status flags before the comparison. 0x1FA0 reduces to 0x1F80
        // and passes; 0x9FC0 keeps its bits 15 and 6, differs from the default and stops.
        line("if ((v & ~0x3Fu) != 0x1F80u) {");
        line("  PLOV_SPILL(); PLOV_STORE_EBP();");
        line("  pilot_stop_generated(\"LDMXCSR at " + std::string(at) +
             " loads a control word other than the default\", v);");
        line("}");
        close();
      }
      return;
    case ZYDIS_MNEMONIC_PREFETCHNTA:
    case ZYDIS_MNEMONIC_PREFETCHT0:
    case ZYDIS_MNEMONIC_PREFETCHT1:
    case ZYDIS_MNEMONIC_PREFETCHT2:
      // A hint: no guest memory access.
      out_ << "  // " << hex8(i.address) << ": " << i.text << "\n";
      return;
    default:
      // Everything not handled above goes on to the MMX lowering, which throws for a mnemonic it
      // does not know either.
      lower_mmx(i);
      return;
  }
}

// Lowers the MMX instructions with the same plan as lower_sse: the table first, then a switch for
// the irregular ones. Because SSE2 reuses many of these mnemonics on XMM registers, the operand
// classes are checked along the way and a mismatch throws Unsupported.
void Emitter::lower_mmx(const Insn& i) {
  const auto* op = i.op;
  const ZydisMnemonic m = i.m();
  if (const VectorOp* v = find_op(mmx_ops, m)) {
    // PADDB on XMM registers finds the same row as the MMX form, so both operands are checked
    // before anything is emitted. A memory or immediate source passes.
    if (!is_mm(op[0]) || (op[1].type == ZYDIS_OPERAND_TYPE_REGISTER && !is_mm(op[1]))) throw Unsupported();
    open(i);
    const std::string d = mmx(op[0].reg.value);
    // Shift counts may be an immediate; punpckl* read 32 bits of a memory source.
    std::string s;
    // An immediate count is widened to the 64-bit argument the helpers take from a register: PSLLW
    // MM0, 3 passes (uint64_t)3u.
    if (op[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE)
      s = "(uint64_t)" + std::to_string(imm8(op[1])) + "u";
    else if (is_mem(op[1]) && v->bits == 32)
      s = "(uint64_t)plov_ld32(gm, ea)";
    else
      s = mmx_src(op[1]);
    // The four bitwise rows hold the text of a lambda instead of a helper name. Their operands go
    // into a and b in a block of its own, and the lambda is called on the spot.
    if (v->helper[0] == '[')
      line("{ const uint64_t a = " + d + ", b = " + s + "; " + d + " = " + std::string(v->helper) + "(a, b); }");
    else
      line(d + " = " + v->helper + "(" + d + ", " + s + ");");
    close();
    return;
  }
  switch (m) {
    case ZYDIS_MNEMONIC_MOVD:
      open(i);
      // A move into an MMX register zero-extends, so the upper 32 bits are cleared; a move out
      // takes the low 32 bits. The forms with an XMM register match neither branch and throw.
      if (is_mm(op[0]) && !is_xmm(op[1]))
        line(mmx(op[0].reg.value) + " = (uint64_t)" + rd(op[1], 32) + ";");
      else if (is_mm(op[1]) && !is_xmm(op[0]))
        line(wr(op[0], "(uint32_t)" + mmx(op[1].reg.value)));
      else
        throw Unsupported();
      close();
      return;
    case ZYDIS_MNEMONIC_MOVQ:
    case ZYDIS_MNEMONIC_MOVNTQ:
      open(i);
      // The store branch serves both mnemonics, with MOVNTQ emitted as an ordinary 64-bit store.
      // The load and register branch is for MOVQ alone, and XMM operands fall through to the
      // throw.
      if (is_mem(op[0]) && is_mm(op[1]))
        line("plov_st64(gm, ea, " + mmx(op[1].reg.value) + ");");
      else if (is_mm(op[0]) && (is_mem(op[1]) || is_mm(op[1])) && m == ZYDIS_MNEMONIC_MOVQ)
        line(mmx(op[0].reg.value) + " = " + mmx_src(op[1]) + ";");
      else
        throw Unsupported();
      close();
      return;
    case ZYDIS_MNEMONIC_EMMS:
      // The MMX registers do not alias the x87 ones: nothing to leave.
      out_ << "  // " << hex8(i.address) << ": " << i.text << "\n";
      return;
    case ZYDIS_MNEMONIC_PSHUFW:
      if (!is_mm(op[0])) throw Unsupported();
      open(i);
      // The selector byte is passed on whole, and plov_pshufw receives it as a constant.
      line(mmx(op[0].reg.value) + " = plov_pshufw(" + mmx_src(op[1]) + ", " + std::to_string(imm8(op[2])) + "u);");
      close();
      return;
    case ZYDIS_MNEMONIC_PMOVMSKB:
      // The MMX register is the source here, so the class check is on the second operand; the
      // result goes to a general register.
      if (!is_mm(op[1])) throw Unsupported();
      open(i);
      line(wr(op[0], "plov_pmovmskb(" + mmx(op[1].reg.value) + ")"));
      close();
      return;
    case ZYDIS_MNEMONIC_PEXTRW:
      if (!is_mm(op[1])) throw Unsupported();
      open(i);
      // Only two bits of the immediate select the word, so 6 means word 2 and a shift of 32. The
      // result is masked to 16 bits and thus reaches the destination zero-extended.
      line(wr(op[0],
              "(uint32_t)(" + mmx(op[1].reg.value) + " >> " + std::to_string(16 * (imm8(op[2]) & 3)) + ") & 0xFFFFu"));
      close();
      return;
    case ZYDIS_MNEMONIC_PINSRW: {
      if (!is_mm(op[0])) throw Unsupported();
      // The word index wraps at four as for PEXTRW: an immediate of 5 selects word 1 and a shift
      // of 16.
      const int shift = 16 * (int)(imm8(op[2]) & 3);
      open(i);
      const std::string d = mmx(op[0].reg.value);
      // The source is read at its own width, which lets a register or a memory word serve; the
      // mask then drops whatever lies above the word, as it would otherwise spill into the
      // neighbouring words.
      line("const uint64_t w = (uint64_t)(" + rd(op[1], op[1].size) + " & 0xFFFFu);");
      // Clears the chosen word and puts the new one in its place. With a shift of 16, bits 16 to
      // 31 are replaced and the other 48 bits stay.
      line(d + " = (" + d + " & ~(0xFFFFull << " + std::to_string(shift) + ")) | (w << " + std::to_string(shift) +
           ");");
      close();
      return;
    }
    default:
      throw Unsupported();
  }
}

}  // namespace plov::translate
