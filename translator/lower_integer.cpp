// Lowering of the integer instructions: moves, stack, arithmetic and logic, shifts
// and rotates, multiplies and divides, sign extensions, bit tests and scans,
// conditional sets and moves, carry and flag-byte instructions.
#include "emitter.h"

namespace plov::translate {

// Writes the host statements for one integer instruction. The condition families are tested by
// predicate first, the rest by mnemonic, and an instruction with no case throws Unsupported.
// after_cdq matters to the divides alone, where it allows a shorter dividend.
void Emitter::lower_integer(const Insn& i, bool after_cdq) {
  const auto* op = i.op;
  const ZydisMnemonic m = i.m();
  const bool lock = (i.in.attributes & ZYDIS_ATTRIB_HAS_LOCK) != 0;
  int w = i.visible() > 0 ? op[0].size : 32;

  if (is_setcc(m)) {
    open(i);
    line(wr(op[0], "(" + cond(m) + " ? 1u : 0u)"));
    close();
    return;
  }
  if (is_cmovcc(m)) {
    open(i);
    // The source is read before the condition is tested, as x86 does, so a memory operand is
    // loaded even when the move is not taken.
    line("const uint32_t v = " + rd(op[1]) + ";");
    line("if (" + cond(m) + ") { " + wr(op[0], "v") + " }");
    close();
    return;
  }
  switch (m) {
    case ZYDIS_MNEMONIC_MOV:
      // A register that reg_ref has no base for cannot be expressed as a host variable; it is
      // refused here, before open has written anything.
      if (op[0].type == ZYDIS_OPERAND_TYPE_REGISTER && reg_ref(op[0].reg.value).base == nullptr) throw Unsupported();
      if (op[1].type == ZYDIS_OPERAND_TYPE_REGISTER && reg_ref(op[1].reg.value).base == nullptr) throw Unsupported();
      open(i);
      // MOV of a register to itself changes nothing.
      if (!(op[0].type == ZYDIS_OPERAND_TYPE_REGISTER && op[1].type == ZYDIS_OPERAND_TYPE_REGISTER &&
            op[0].reg.value == op[1].reg.value))
        line(wr(op[0], rd(op[1], w)));
      close();
      return;
    case ZYDIS_MNEMONIC_MOVZX:
      open(i);
      // No extension is written out: rd delivers a narrow operand with zero upper bits, which the
      // unsigned multiplies below rely on too.
      line(wr(op[0], rd(op[1])));
      close();
      return;
    case ZYDIS_MNEMONIC_MOVSX: {
      open(i);
      // The helper extends to 32 bits and mask_expr cuts the result to the destination: the byte
      // 0x80 becomes 0xFFFFFF80, and 0xFF80 for a 16-bit register.
      std::string v = op[1].size == 8 ? "plov_sx8(" + rd(op[1]) + ")" : "plov_sx16(" + rd(op[1]) + ")";
      line(wr(op[0], mask_expr(v, w)));
      close();
      return;
    }
    case ZYDIS_MNEMONIC_LEA:
      open(i);
      // LEA yields the bare offset, so a segment base must stay out of it; nothing is loaded from
      // the address.
      line(wr(op[0], mask_expr(ea_no_segment(op[1]), w)));
      close();
      return;
    case ZYDIS_MNEMONIC_ADD:
    case ZYDIS_MNEMONIC_ADC:
    case ZYDIS_MNEMONIC_SUB:
    case ZYDIS_MNEMONIC_SBB:
    case ZYDIS_MNEMONIC_AND:
    case ZYDIS_MNEMONIC_OR:
    case ZYDIS_MNEMONIC_XOR:
    case ZYDIS_MNEMONIC_CMP:
    case ZYDIS_MNEMONIC_TEST:
      arith(i, w, lock);
      return;
    case ZYDIS_MNEMONIC_INC:
    case ZYDIS_MNEMONIC_DEC:
    case ZYDIS_MNEMONIC_NEG:
    case ZYDIS_MNEMONIC_NOT:
      unary(i, w, lock);
      return;
    case ZYDIS_MNEMONIC_SHL:
    case ZYDIS_MNEMONIC_SHR:
    case ZYDIS_MNEMONIC_SAR:
    case ZYDIS_MNEMONIC_ROL:
    case ZYDIS_MNEMONIC_ROR:
    case ZYDIS_MNEMONIC_RCL:
    case ZYDIS_MNEMONIC_RCR: {
      const char* fn = m == ZYDIS_MNEMONIC_SHL   ? "plov_shl"
                       : m == ZYDIS_MNEMONIC_SHR ? "plov_shr"
                       : m == ZYDIS_MNEMONIC_SAR ? "plov_sar"
                       : m == ZYDIS_MNEMONIC_ROL ? "plov_rol"
                       : m == ZYDIS_MNEMONIC_ROR ? "plov_ror"
                       : m == ZYDIS_MNEMONIC_RCL ? "plov_rcl"
                                                 : "plov_rcr";
      open(i);
      // x86 masks the count to five bits at every operand width, so a count of 33 shifts by 1. A
      // form without a visible count operand shifts by one.
      std::string count = i.visible() >= 2 ? "(" + rd(op[1], 32) + " & 31u)" : "1u";
      line("const uint32_t a = " + rd(op[0]) + ";");
      line(wr(op[0], std::string(fn) + W(w) + "(fl, a, " + count + ")"));
      close();
      return;
    }
    case ZYDIS_MNEMONIC_SHLD:
    case ZYDIS_MNEMONIC_SHRD: {
      open(i);
      // a is the destination and b supplies the bits shifted in; both are read before the
      // destination is written.
      line("const uint32_t a = " + rd(op[0]) + ";");
      line("const uint32_t b = " + rd(op[1]) + ";");
      line(wr(op[0], std::string(m == ZYDIS_MNEMONIC_SHLD ? "plov_shld" : "plov_shrd") + W(w) + "(fl, a, b, " +
                         rd(op[2], 32) + " & 31u)"));
      close();
      return;
    }
    case ZYDIS_MNEMONIC_MUL:
    case ZYDIS_MNEMONIC_IMUL:
      multiply(i, w);
      return;
    case ZYDIS_MNEMONIC_DIV:
    case ZYDIS_MNEMONIC_IDIV:
      divide(i, w, after_cdq);
      return;
    case ZYDIS_MNEMONIC_CDQ:
      // Fills EDX with copies of the sign bit of EAX, which makes EDX:EAX the dividend a following
      // IDIV expects.
      line("edx = (eax & 0x80000000u) ? 0xFFFFFFFFu : 0u;");
      return;
    case ZYDIS_MNEMONIC_CWD:
      // Only DX is replaced; the upper half of EDX keeps its value, as 16-bit writes do on x86.
      line("edx = " + part("plov_set_lo16(edx, (eax & 0x8000u) ? 0xFFFFu : 0u)") + ";");
      return;
    case ZYDIS_MNEMONIC_CWDE:
      line("eax = plov_sx16(eax);");
      return;
    case ZYDIS_MNEMONIC_CBW:
      line("eax = " + part("plov_set_lo16(eax, plov_sx8(eax))") + ";");
      return;
    case ZYDIS_MNEMONIC_PUSH: {
      open(i);
      // An immediate may be encoded in one byte yet is pushed at the operand width of the
      // instruction, so its own size cannot be used.
      int pw = op[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE ? i.in.operand_width : op[0].size;
      if (pw != 32 && pw != 16) throw Unsupported();
      // The value is taken before ESP moves, so PUSH ESP stores the old stack pointer.
      line("const uint32_t v = " + rd(op[0], pw) + ";");
      line("esp -= " + std::to_string(pw / 8) + "; plov_st" + std::to_string(pw) + "(gm, esp, v);");
      close();
      return;
    }
    case ZYDIS_MNEMONIC_POP: {
      // The block is opened by hand because the address of a memory destination must be computed
      // after ESP has moved. With ESP at 0x1000, POP [ESP+4] loads from 0x1000 and stores to
      // 0x1008.
      out_ << "  { // " << hex8(i.address) << ": " << i.text << "\n";
      line("const uint32_t v = plov_ld" + std::to_string(w) + "(gm, esp); esp += " + std::to_string(w / 8) + ";");
      if (is_mem(op[0])) line("const uint32_t ea = " + ea(op[0]) + ";");
      // Writing the destination last lets POP ESP end with the loaded value rather than the
      // incremented pointer.
      line(wr(op[0], "v"));
      close();
      return;
    }
    case ZYDIS_MNEMONIC_PUSHAD:
      open(i);
      // The slot for ESP must hold its value from before the push, so it is saved before the 32
      // bytes are reserved.
      line("const uint32_t s = esp;");
      line("esp -= 32; plov_st32(gm, esp + 28, eax); plov_st32(gm, esp + 24, ecx); plov_st32(gm, esp + 20, edx);");
      line("plov_st32(gm, esp + 16, ebx); plov_st32(gm, esp + 12, s); plov_st32(gm, esp + 8, ebp);");
      line("plov_st32(gm, esp + 4, esi); plov_st32(gm, esp, edi);");
      close();
      return;
    case ZYDIS_MNEMONIC_POPAD:
      open(i);
      line("edi = plov_ld32(gm, esp); esi = plov_ld32(gm, esp + 4); ebp = plov_ld32(gm, esp + 8);");
      // The saved ESP is loaded but dropped: POPAD restores the stack pointer by adding 32, not
      // from its slot.
      line("(void)plov_ld32(gm, esp + 12); ebx = plov_ld32(gm, esp + 16); edx = plov_ld32(gm, esp + 20);");
      line("ecx = plov_ld32(gm, esp + 24); eax = plov_ld32(gm, esp + 28); esp += 32;");
      close();
      return;
    case ZYDIS_MNEMONIC_LEAVE:
      // ESP must take EBP first, since the saved EBP is then loaded from the new top of the stack.
      line("esp = ebp; ebp = plov_ld32(gm, esp); esp += 4;");
      return;
    case ZYDIS_MNEMONIC_BSWAP:
      open(i);
      line(wr(op[0], "__builtin_bswap32(" + rd(op[0]) + ")"));
      close();
      return;
    case ZYDIS_MNEMONIC_BSF:
    case ZYDIS_MNEMONIC_BSR:
      // 16-bit forms read and write the low halves; the index is below 16 either way.
      open(i);
      line(wr(op[0], std::string(m == ZYDIS_MNEMONIC_BSF ? "plov_bsf" : "plov_bsr") + "(fl, " + rd(op[0]) + ", " +
                         rd(op[1]) + ")"));
      close();
      return;
    case ZYDIS_MNEMONIC_BT:
    case ZYDIS_MNEMONIC_BTS:
    case ZYDIS_MNEMONIC_BTR:
    case ZYDIS_MNEMONIC_BTC:
      bit_test(i, w);
      return;
    case ZYDIS_MNEMONIC_CLC:
      line("fl.cf = false;");
      return;
    case ZYDIS_MNEMONIC_STC:
      line("fl.cf = true;");
      return;
    case ZYDIS_MNEMONIC_CMC:
      line("fl.cf = !fl.cf;");
      return;
    case ZYDIS_MNEMONIC_LAHF:
      line("eax = " + part("plov_set_hi8(eax, plov_flags_byte(fl))") + ";");
      return;
    case ZYDIS_MNEMONIC_SAHF:
      // SAHF takes its byte from AH, bits 8 to 15 of EAX.
      line("plov_sahf(fl, (eax >> 8) & 0xFFu);");
      return;
    case ZYDIS_MNEMONIC_XLAT:
      // AL is widened without sign before it is added to EBX, so the table index runs from 0 to
      // 255.
      line("eax = " + part("plov_set_lo8(eax, plov_ld8(gm, ebx + (eax & 0xFFu)))") + ";");
      return;
    default:
      throw Unsupported();
  }
}

// Builds the operation as text over the names a, b and, for the carry forms, c, then writes a
// block that declares those names and evaluates the text. The same text serves the plain and the
// locked path, so a new case must use these names and pass fl first.
void Emitter::arith(const Insn& i, int w, bool lock) {
  const auto* op = i.op;
  ZydisMnemonic m = i.m();
  std::string fn;
  std::string extra;
  // CMP and TEST share the text of SUB and AND; they are evaluated for the flags and their result
  // is dropped.
  bool store = m != ZYDIS_MNEMONIC_CMP && m != ZYDIS_MNEMONIC_TEST;
  switch (m) {
#ifdef PLOV_PLANTED_ADD_FAULT
    // A fault planted for the test that shows the random programs catch a wrong value
    // that a later instruction overwrites: ADD r32, imm adds one too many. Only a
    // test-only build of the translator library defines this.
    case ZYDIS_MNEMONIC_ADD:
      fn =
          "plov_add" + W(w) + "(fl, a, b" +
          (w == 32 && op[0].type == ZYDIS_OPERAND_TYPE_REGISTER && op[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE ? " + 1u)"
                                                                                                              : ")");
      break;
#else
    case ZYDIS_MNEMONIC_ADD:
      fn = "plov_add" + W(w) + "(fl, a, b)";
      break;
#endif
    case ZYDIS_MNEMONIC_ADC:
      fn = "plov_add" + W(w) + "(fl, a, b, c)";
      break;
    case ZYDIS_MNEMONIC_SUB:
    case ZYDIS_MNEMONIC_CMP:
      fn = "plov_sub" + W(w) + "(fl, a, b)";
      break;
    case ZYDIS_MNEMONIC_SBB:
      fn = "plov_sub" + W(w) + "(fl, a, b, c)";
      break;
    case ZYDIS_MNEMONIC_AND:
    case ZYDIS_MNEMONIC_TEST:
      // The host operator computes the result and the helper derives the flags from it, so it
      // needs no operands.
      fn = "plov_logic" + W(w) + "(fl, a & b)";
      break;
    case ZYDIS_MNEMONIC_OR:
      fn = "plov_logic" + W(w) + "(fl, a | b)";
      break;
    default:
      // XOR is what remains of the nine mnemonics that lower_integer sends here.
      fn = "plov_logic" + W(w) + "(fl, a ^ b)";
      break;
  }
  open(i);
  bool uses_carry = m == ZYDIS_MNEMONIC_ADC || m == ZYDIS_MNEMONIC_SBB;
  // The incoming carry is copied before the helper overwrites fl. The locked form depends on it as
  // well: it evaluates the text twice, once with an empty flag record, and both runs must see the
  // same carry.
  if (uses_carry) line("const uint32_t c = fl.cf ? 1u : 0u;");
  if (lock && is_mem(op[0]) && store) {
    locked_binary(i, w, fn);
    close();
    return;
  }
  // XOR or SUB of a register with itself gives zero whatever it held, so the register need not be
  // read; zero operands give the same result and flags. SBB is left out because its result still
  // depends on the carry.
  bool self_xor = (m == ZYDIS_MNEMONIC_XOR || m == ZYDIS_MNEMONIC_SUB) && op[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
                  op[1].type == ZYDIS_OPERAND_TYPE_REGISTER && op[0].reg.value == op[1].reg.value;
  if (self_xor) {
    line("const uint32_t a = 0, b = 0;");
  } else {
    line("const uint32_t a = " + rd(op[0]) + ";");
    // Passing w reads an immediate at the width of the operation instead of the width it was
    // encoded in.
    line("const uint32_t b = " + rd(op[1], w) + ";");
  }
  if (store)
    line(wr(op[0], fn));
  else
    line("(void)" + fn + ";");
  // a and b end with this block, so the operands are kept in fa and fb for later code.
  // compare_width_ records during translation how wide they are; dispatch_copy sets it to 0 where
  // control may arrive from elsewhere.
  if (m == ZYDIS_MNEMONIC_CMP || m == ZYDIS_MNEMONIC_SUB) {
    line("fa = a; fb = b;");
    compare_width_ = w;
  }
  close();
}

// Works like arith with the single operand a. INC and DEC have helpers of their own because x86
// leaves the carry alone there, unlike ADD or SUB of 1. NOT changes no flags, so it is a plain
// expression masked to the width; 32 bits is a separate case since shifting 1u by 32 is undefined.
void Emitter::unary(const Insn& i, int w, bool lock) {
  const auto* op = i.op;
  ZydisMnemonic m = i.m();
  std::string fn = m == ZYDIS_MNEMONIC_INC   ? "plov_inc" + W(w) + "(fl, a)"
                   : m == ZYDIS_MNEMONIC_DEC ? "plov_dec" + W(w) + "(fl, a)"
                   : m == ZYDIS_MNEMONIC_NEG ? "plov_neg" + W(w) + "(fl, a)"
                                             : "(~a & " + chex(w == 32 ? 0xFFFFFFFFu : (1u << w) - 1) + ")";
  open(i);
  if (lock && is_mem(op[0])) {
    locked_unary(w, fn);
  } else {
    line("const uint32_t a = " + rd(op[0]) + ";");
    line(wr(op[0], fn));
  }
  close();
}

// One visible operand means the accumulator form, whose product is twice as wide as the operands.
// The other forms occur for IMUL alone and keep only the low half. In both, CF and OF report that
// the low half does not hold the full product.
void Emitter::multiply(const Insn& i, int w) {
  const auto* op = i.op;
  bool sign = i.m() == ZYDIS_MNEMONIC_IMUL;
  open(i);
  if (i.visible() == 1) {
    std::string s = rd(op[0]);
    if (w == 32) {
      if (sign) {
        // The whole product is formed before EAX and EDX change, so either may also be the
        // operand.
        line("const int64_t p = (int64_t)(int32_t)eax * (int64_t)(int32_t)" + s + ";");
        line("eax = (uint32_t)p; edx = (uint32_t)((uint64_t)p >> 32);");
        // This relies on EAX already holding the low half. For 0x40000000 times 2 the product is
        // 2147483648, but EAX reads as -2147483648, so both flags are set.
        line("fl.cf = fl.of = p != (int64_t)(int32_t)eax;");
      } else {
        line("const uint64_t p = (uint64_t)eax * (uint64_t)" + s + ";");
        line("eax = (uint32_t)p; edx = (uint32_t)(p >> 32);");
        line("fl.cf = fl.of = edx != 0;");
      }
      // x86 leaves the sign, zero and parity flags undefined after a multiply; here they follow
      // the low half, so the result is repeatable.
      line("plov_szp<32>(fl, eax);");
    } else if (w == 16) {
      if (sign)
        line("const int32_t p = (int32_t)(int16_t)eax * (int32_t)(int16_t)" + s + ";");
      else
        line("const uint32_t p = (eax & 0xFFFFu) * " + s + ";");
      // The product is split over AX and DX, and the upper halves of both registers survive.
      line("eax = " + part("plov_set_lo16(eax, (uint32_t)p)") +
           "; edx = " + part("plov_set_lo16(edx, (uint32_t)p >> 16)") + ";");
      line(sign ? "fl.cf = fl.of = p != (int32_t)(int16_t)p;" : "fl.cf = fl.of = ((uint32_t)p >> 16) != 0;");
      line("plov_szp<16>(fl, eax);");
    } else {
      if (sign)
        line("const int32_t p = (int32_t)(int8_t)eax * (int32_t)(int8_t)" + s + ";");
      else
        line("const uint32_t p = (eax & 0xFFu) * " + s + ";");
      // The byte form puts the whole product in AX and leaves EDX alone: 0x20 times 0x10 gives AX
      // 0x0200, and the nonzero high byte sets CF and OF.
      line("eax = " + part("plov_set_lo16(eax, (uint32_t)p)") + ";");
      line(sign ? "fl.cf = fl.of = p != (int32_t)(int8_t)p;" : "fl.cf = fl.of = ((uint32_t)p >> 8) != 0;");
      line("plov_szp<8>(fl, eax);");
    }
  } else {
    // With three operands the first is only a destination; with two it is also a factor.
    const ZydisDecodedOperand& a = i.visible() == 3 ? op[1] : op[0];
    const ZydisDecodedOperand& b = i.visible() == 3 ? op[2] : op[1];
    std::string sx = w == 32 ? "(int64_t)(int32_t)" : "(int64_t)(int16_t)";
    line("const int64_t p = " + sx + rd(a) + " * " + sx + "(" + rd(b, w) + ");");
    line("const uint32_t r = (uint32_t)p & " + chex(w == 32 ? 0xFFFFFFFFu : 0xFFFFu) + ";");
    // The product overflows when extending the kept part again does not give it back. In 16 bits,
    // 300 times 200 is 60000, kept as 0xEA60, which reads as -5536, so both flags are set.
    line("fl.cf = fl.of = p != " + sx + "r;");
    line("plov_szp" + W(w) + "(fl, r);");
    line(wr(op[0], "r"));
  }
  close();
}

// Each width reads its dividend from fixed registers into n and the divisor into d, and writes the
// results only after both q and r exist, so a divisor held in EAX or EDX is still read intact. C++
// truncates toward zero as x86 does.
void Emitter::divide(const Insn& i, int w, bool after_cdq) {
  bool sign = i.m() == ZYDIS_MNEMONIC_IDIV;
  open(i);
  std::string s = rd(i.op[0]);
  // The host division raises the arithmetic fault for a zero divisor; a quotient
  // wider than the destination keeps its low bits.
  if (w == 32) {
    // With EAX at 0xFFFFFFF9, which is -7, and a divisor of 2, the quotient is -3 and the
    // remainder -1, so EDX ends as 0xFFFFFFFF.
    if (sign && after_cdq) {
      // EDX is the sign extension of EAX: the dividend is EAX alone.
      line("const int64_t n = (int64_t)(int32_t)eax;");
      line("const int64_t d = plov_opaque((int64_t)(int32_t)" + s + ");");
      line("const int64_t q = n / d, r = n % d;");
    } else if (sign) {
      // Without a known preceding CDQ, EDX may hold anything, so the full 64-bit pair is joined as
      // unsigned and then read as signed.
      line("const int64_t n = (int64_t)(((uint64_t)edx << 32) | eax);");
      line("const int64_t d = plov_opaque((int64_t)(int32_t)" + s + ");");
      line("const int64_t q = n / d, r = n % d;");
    } else {
      line("const uint64_t n = ((uint64_t)edx << 32) | eax;");
      line("const uint64_t d = plov_opaque((uint64_t)" + s + ");");
      line("const uint64_t q = n / d, r = n % d;");
    }
    line("eax = (uint32_t)q; edx = (uint32_t)r;");
  } else if (w == 16) {
    if (sign) {
      // The dividend is DX:AX; the masks keep the upper halves of both registers out of it.
      line("const int32_t n = (int32_t)(((edx & 0xFFFFu) << 16) | (eax & 0xFFFFu));");
      line("const int32_t d = plov_opaque((int32_t)(int16_t)" + s + ");");
    } else {
      line("const uint32_t n = ((edx & 0xFFFFu) << 16) | (eax & 0xFFFFu);");
      line("const uint32_t d = plov_opaque((uint32_t)" + s + ");");
    }
    // auto gives q and r the signedness of n and d, so one line serves both forms.
    line("const auto q = n / d, r = n % d;");
    line("eax = " + part("plov_set_lo16(eax, (uint32_t)q)") + "; edx = " + part("plov_set_lo16(edx, (uint32_t)r)") +
         ";");
  } else {
    if (sign) {
      line("const int32_t n = (int32_t)(int16_t)eax;");
      line("const int32_t d = plov_opaque((int32_t)(int8_t)" + s + ");");
    } else {
      line("const uint32_t n = eax & 0xFFFFu;");
      line("const uint32_t d = plov_opaque((uint32_t)" + s + ");");
    }
    line("const auto q = n / d, r = n % d;");
    // The byte form packs both results into AX, quotient low and remainder high: 100 divided by 7
    // gives 0x020E.
    line("eax = " + part("plov_set_lo16(eax, ((uint32_t)q & 0xFFu) | (((uint32_t)r & 0xFFu) << 8))") + ";");
  }
  close();
}

// Copies the selected bit to the carry and, except for BT, writes the word back with that bit set,
// cleared or flipped. The block is opened by hand because a register offset takes part in the
// address.
void Emitter::bit_test(const Insn& i, int w) {
  const auto* op = i.op;
  ZydisMnemonic m = i.m();
  out_ << "  { // " << hex8(i.address) << ": " << i.text << "\n";
  std::string bitexpr;
  if (op[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
    // An immediate offset is reduced during translation and never moves the address: 35 on a
    // 32-bit operand selects bit 3.
    bitexpr = std::to_string((uint32_t)op[1].imm.value.u & (w - 1)) + "u";
    if (is_mem(op[0])) line("const uint32_t ea = " + ea(op[0]) + ";");
  } else {
    line("const uint32_t off = " + rd(op[1]) + ";");
    if (is_mem(op[0])) {
      // A register bit offset reaches beyond the addressed word.
      std::string sx = w == 32 ? "(int32_t)off" : "(int32_t)(int16_t)off";
      // The signed shift turns the offset into a count of whole words, so negative offsets reach
      // below the operand. In 32 bits, offset 100 adds 12 bytes and selects bit 4, while -1
      // subtracts 4 bytes and selects bit 31.
      line("const uint32_t ea = " + ea(op[0]) + " + (uint32_t)((" + sx + " >> " + (w == 32 ? "5" : "4") + ") * " +
           std::to_string(w / 8) + ");");
    }
    bitexpr = "(off & " + std::to_string(w - 1) + "u)";
  }
  line("const uint32_t a = " + rd(op[0]) + ";");
  line("const uint32_t bit = " + bitexpr + ";");
  // The carry takes the bit from a, the word as it was before any change below.
  line("fl.cf = ((a >> bit) & 1u) != 0;");
  if (m == ZYDIS_MNEMONIC_BTS) line(wr(op[0], "a | (1u << bit)"));
  if (m == ZYDIS_MNEMONIC_BTR) line(wr(op[0], "a & ~(1u << bit)"));
  if (m == ZYDIS_MNEMONIC_BTC) line(wr(op[0], "a ^ (1u << bit)"));
  close();
}

}  // namespace plov::translate
