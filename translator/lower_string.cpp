// Lowering of the string instructions, with and without REP, and of CLD and STD,
// whose direction flag only they read.
#include "emitter.h"

namespace plov::translate {

void Emitter::lower_string(const Insn& i) {
  switch (i.m()) {
    case ZYDIS_MNEMONIC_CLD:
      line("PLOV_CTX32(direction_flag) = 0;");
      df_known_ = 0;
      return;
    case ZYDIS_MNEMONIC_STD:
      line("PLOV_CTX32(direction_flag) = 1;");
      df_known_ = 1;
      return;
    case ZYDIS_MNEMONIC_MOVSB:
    case ZYDIS_MNEMONIC_MOVSW:
    case ZYDIS_MNEMONIC_MOVSD:
    case ZYDIS_MNEMONIC_STOSB:
    case ZYDIS_MNEMONIC_STOSW:
    case ZYDIS_MNEMONIC_STOSD:
    case ZYDIS_MNEMONIC_LODSB:
    case ZYDIS_MNEMONIC_LODSW:
    case ZYDIS_MNEMONIC_LODSD:
    case ZYDIS_MNEMONIC_SCASB:
    case ZYDIS_MNEMONIC_SCASW:
    case ZYDIS_MNEMONIC_SCASD:
    case ZYDIS_MNEMONIC_CMPSB:
    case ZYDIS_MNEMONIC_CMPSW:
    case ZYDIS_MNEMONIC_CMPSD:
      string_op(i);
      return;
    default:
      throw Unsupported();
  }
}

void Emitter::string_op(const Insn& i) {
  ZydisMnemonic m = i.m();
  int size = 0;
  std::string kind;
  switch (m) {
    case ZYDIS_MNEMONIC_MOVSB:
      size = 1;
      kind = "movs";
      break;
    case ZYDIS_MNEMONIC_MOVSW:
      size = 2;
      kind = "movs";
      break;
    case ZYDIS_MNEMONIC_MOVSD:
      size = 4;
      kind = "movs";
      break;
    case ZYDIS_MNEMONIC_STOSB:
      size = 1;
      kind = "stos";
      break;
    case ZYDIS_MNEMONIC_STOSW:
      size = 2;
      kind = "stos";
      break;
    case ZYDIS_MNEMONIC_STOSD:
      size = 4;
      kind = "stos";
      break;
    case ZYDIS_MNEMONIC_LODSB:
      size = 1;
      kind = "lods";
      break;
    case ZYDIS_MNEMONIC_LODSW:
      size = 2;
      kind = "lods";
      break;
    case ZYDIS_MNEMONIC_LODSD:
      size = 4;
      kind = "lods";
      break;
    case ZYDIS_MNEMONIC_SCASB:
      size = 1;
      kind = "scas";
      break;
    case ZYDIS_MNEMONIC_SCASW:
      size = 2;
      kind = "scas";
      break;
    case ZYDIS_MNEMONIC_SCASD:
      size = 4;
      kind = "scas";
      break;
    case ZYDIS_MNEMONIC_CMPSB:
      size = 1;
      kind = "cmps";
      break;
    case ZYDIS_MNEMONIC_CMPSW:
      size = 2;
      kind = "cmps";
      break;
    default:
      size = 4;
      kind = "cmps";
      break;
  }
  if (i.in.address_width != 32) throw Unsupported();  // SI, DI and CX forms
  // The SSE forms share the mnemonics MOVSD and CMPSD.
  for (int k = 0; k < i.in.operand_count; ++k)
    if (i.op[k].type == ZYDIS_OPERAND_TYPE_REGISTER && i.op[k].reg.value >= ZYDIS_REGISTER_XMM0 &&
        i.op[k].reg.value <= ZYDIS_REGISTER_XMM31)
      throw Unsupported();
  // A segment override on the source is not supported (the title uses none).
  for (int k = 0; k < i.in.operand_count; ++k)
    if (i.op[k].type == ZYDIS_OPERAND_TYPE_MEMORY && i.op[k].mem.segment != ZYDIS_REGISTER_DS &&
        i.op[k].mem.segment != ZYDIS_REGISTER_ES)
      throw Unsupported();
  bool rep = i.in.attributes & ZYDIS_ATTRIB_HAS_REP;
  bool repe = i.in.attributes & ZYDIS_ATTRIB_HAS_REPE;
  bool repne = i.in.attributes & ZYDIS_ATTRIB_HAS_REPNE;
  std::string S = "<" + std::to_string(size) + ">";
  std::string acc = size == 4 ? "eax" : size == 2 ? "(eax & 0xFFFFu)" : "(eax & 0xFFu)";
  std::string wbits = std::to_string(size * 8);
  std::string df = df_expr();
  out_ << "  { // " << hex8(i.address) << ": " << i.text << "\n";
  line("const bool down = " + df + ";");
  line("const uint32_t step = down ? (uint32_t)-" + std::to_string(size) + " : " + std::to_string(size) + "u;");
  line("(void)step;");
  if (rep || repe || repne) {
    if (kind == "movs")
      line("plov_rep_movs" + S + "(gm, esi, edi, ecx, down);");
    else if (kind == "stos")
      line("plov_rep_stos" + S + "(gm, edi, ecx, " + acc + ", down);");
    else if (kind == "lods") {
      line("plov_rep_lods" + S + "(gm, esi, ecx, eax, down);");
      if (size < 4) line("eax = " + part("eax") + ";");  // merged with a loaded part
    } else if (kind == "scas")
      line("plov_rep_scas" + S + "(fl, gm, edi, ecx, " + acc + ", down, " + (repne ? "false" : "true") + ");");
    else
      line("plov_rep_cmps" + S + "(fl, gm, esi, edi, ecx, down, " + (repne ? "false" : "true") + ");");
  } else {
    if (kind == "movs")
      line("plov_st" + wbits + "(gm, edi, plov_ld" + wbits + "(gm, esi)); esi += step; edi += step;");
    else if (kind == "stos")
      line("plov_st" + wbits + "(gm, edi, " + acc + "); edi += step;");
    else if (kind == "lods") {
      std::string v = "plov_ld" + wbits + "(gm, esi)";
      line(size == 4 ? "eax = " + v + ";"
                     : "eax = " + part((size == 2 ? "plov_set_lo16(eax, " : "plov_set_lo8(eax, ") + v + ")") + ";");
      line("esi += step;");
    } else if (kind == "scas")
      line("plov_sub<" + wbits + ">(fl, " + acc + ", plov_ld" + wbits + "(gm, edi)); edi += step;");
    else {
      line("const uint32_t a = plov_ld" + wbits + "(gm, esi);");
      line("const uint32_t b = plov_ld" + wbits + "(gm, edi);");
      line("plov_sub<" + wbits + ">(fl, a, b); esi += step; edi += step;");
    }
  }
  close();
}

}  // namespace plov::translate
