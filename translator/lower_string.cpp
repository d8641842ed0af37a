// Lowering of the string instructions, with and without REP, and of CLD and STD,
// whose direction flag only they read.
#include "emitter.h"

namespace plov::translate {

// CLD and STD are handled here, while the string instructions themselves go to string_op. The
// direction flag has two records: the generated store into the context, and df_known_, what the
// translator knows of it at this point in the code.
void Emitter::lower_string(const Insn& i) {
  switch (i.m()) {
    case ZYDIS_MNEMONIC_CLD:
      line("PLOV_CTX32(direction_flag) = 0;");
      // Holds 0 or 1 while the flag's value is known, and -1 where it is not, as x87_region sets
      // it at places other paths may enter. It must change together with the emitted store.
      df_known_ = 0;
      return;
    case ZYDIS_MNEMONIC_STD:
      line("PLOV_CTX32(direction_flag) = 1;");
      df_known_ = 1;
      return;
    case ZYDIS_MNEMONIC_MOVSB:
    case ZYDIS_MNEMONIC_MOVSW:
    // This mnemonic, like CMPSD below, also names an SSE2 instruction; string_op tells them apart
    // by their operands.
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

namespace {

enum class StringKind { movs, stos, lods, scas, cmps };

// Each string instruction's kind and element size.
struct StringForm {
  ZydisMnemonic mnemonic;
  StringKind kind;
  // In bytes. The pointer step uses it directly, while the load, store and subtract helpers are
  // named by bits, eight times as much.
  int size;
};
constexpr StringForm string_forms[] = {
    {ZYDIS_MNEMONIC_MOVSB, StringKind::movs, 1}, {ZYDIS_MNEMONIC_MOVSW, StringKind::movs, 2},
    {ZYDIS_MNEMONIC_MOVSD, StringKind::movs, 4}, {ZYDIS_MNEMONIC_STOSB, StringKind::stos, 1},
    {ZYDIS_MNEMONIC_STOSW, StringKind::stos, 2}, {ZYDIS_MNEMONIC_STOSD, StringKind::stos, 4},
    {ZYDIS_MNEMONIC_LODSB, StringKind::lods, 1}, {ZYDIS_MNEMONIC_LODSW, StringKind::lods, 2},
    {ZYDIS_MNEMONIC_LODSD, StringKind::lods, 4}, {ZYDIS_MNEMONIC_SCASB, StringKind::scas, 1},
    {ZYDIS_MNEMONIC_SCASW, StringKind::scas, 2}, {ZYDIS_MNEMONIC_SCASD, StringKind::scas, 4},
    {ZYDIS_MNEMONIC_CMPSB, StringKind::cmps, 1}, {ZYDIS_MNEMONIC_CMPSW, StringKind::cmps, 2},
    {ZYDIS_MNEMONIC_CMPSD, StringKind::cmps, 4},
};

}  // namespace

// Emits one block for a string instruction: a single helper call when it has a repeat prefix,
// otherwise one element's work followed by the pointer steps. The checks that throw all come
// before the first output.
void Emitter::string_op(const Insn& i) {
  const StringForm* form = nullptr;
  for (const StringForm& f : string_forms)
    if (f.mnemonic == i.m()) form = &f;
  // Every mnemonic lower_string passes has a row, so this only guards a case added there without
  // one.
  if (!form) throw Unsupported();
  const int size = form->size;
  const StringKind kind = form->kind;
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
  // Zydis reports the prefix as one of three attributes. Any of them selects the loop form; for
  // SCAS and CMPS, REPNE passes false as the last argument and the other prefixes pass true.
  const bool rep = i.in.attributes & ZYDIS_ATTRIB_HAS_REP;
  const bool repe = i.in.attributes & ZYDIS_ATTRIB_HAS_REPE;
  const bool repne = i.in.attributes & ZYDIS_ATTRIB_HAS_REPNE;
  const std::string S = "<" + std::to_string(size) + ">";
  // The part of EAX that STOS writes and SCAS compares: AL, AX or the whole register. For size 2
  // the helper argument is <2>, this is (eax & 0xFFFFu) and wbits is 16.
  const std::string acc = size == 4 ? "eax" : size == 2 ? "(eax & 0xFFFFu)" : "(eax & 0xFFu)";
  const std::string wbits = std::to_string(size * 8);
  const std::string df = df_expr();
  // The block is opened by hand because the addresses come straight from ESI and EDI and no ea is
  // used; close() still ends it.
  out_ << "  { // " << hex8(i.address) << ": " << i.text << "\n";
  line("const bool down = " + df + ";");
  if (rep || repe || repne) {
    // The loop works on copies of the function's register locals and writes ECX, ESI,
    // EDI (and EAX for LODS) back once, at its end (generated_abi.h).
    if (kind == StringKind::movs)
      line("plov_rep_movs" + S + "(gm, esi, edi, ecx, down);");
    else if (kind == StringKind::stos)
      line("plov_rep_stos" + S + "(gm, edi, ecx, " + acc + ", down);");
    else if (kind == StringKind::lods) {
      line("plov_rep_lods" + S + "(gm, esi, ecx, eax, down);");
      if (size < 4) line("eax = " + part("eax") + ";");  // merged with a loaded part
    } else if (kind == StringKind::scas)
      line("plov_rep_scas" + S + "(fl, gm, edi, ecx, " + acc + ", down, " + (repne ? "false" : "true") + ");");
    else
      line("plov_rep_cmps" + S + "(fl, gm, esi, edi, ecx, down, " + (repne ? "false" : "true") + ");");
  } else {
    // Going down, the step is the size negated in 32-bit arithmetic: for size 4 it is 0xFFFFFFFC,
    // and adding it wraps around to subtract 4.
    line("const uint32_t step = down ? (uint32_t)-" + std::to_string(size) + " : " + std::to_string(size) + "u;");
    if (kind == StringKind::movs)
      line("plov_st" + wbits + "(gm, edi, plov_ld" + wbits + "(gm, esi)); esi += step; edi += step;");
    else if (kind == StringKind::stos)
      line("plov_st" + wbits + "(gm, edi, " + acc + "); edi += step;");
    else if (kind == StringKind::lods) {
      std::string v = "plov_ld" + wbits + "(gm, esi)";
      // A byte or word load replaces only the low part of EAX and keeps the rest, so the old value
      // is an argument of the merge.
      line(size == 4 ? "eax = " + v + ";"
                     : "eax = " + part((size == 2 ? "plov_set_lo16(eax, " : "plov_set_lo8(eax, ") + v + ")") + ";");
      line("esi += step;");
    } else if (kind == StringKind::scas)
      line("plov_sub<" + wbits + ">(fl, " + acc + ", plov_ld" + wbits + "(gm, edi)); edi += step;");
    else {
      // Both elements are loaded before either pointer moves.
      line("const uint32_t a = plov_ld" + wbits + "(gm, esi);");
      line("const uint32_t b = plov_ld" + wbits + "(gm, edi);");
      // The flags are those of the source element minus the destination element, and the
      // difference itself is dropped. SCAS likewise subtracts the element at EDI from the
      // accumulator. The pointer steps are plain host additions, so fl keeps the outcome of the
      // compare.
      line("plov_sub<" + wbits + ">(fl, a, b); esi += step; edi += step;");
    }
  }
  close();
}

}  // namespace plov::translate
