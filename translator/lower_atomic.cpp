// Lowering of the atomic instructions: XCHG, XADD, CMPXCHG and CMPXCHG8B, the
// fences, and the LOCK forms of the read-modify-write arithmetic. Guest memory is
// shared with the other guest threads, so these update it with host atomics.
#include "emitter.h"

namespace plov::translate {

void Emitter::lower_atomic(const Insn& i) {
  const auto* op = i.op;
  // Only XADD consults this: XCHG with a memory operand is locked on x86 even without the prefix,
  // and CMPXCHG uses one helper for both cases.
  const bool lock = (i.in.attributes & ZYDIS_ATTRIB_HAS_LOCK) != 0;
  int w = i.visible() > 0 ? op[0].size : 32;

  switch (i.m()) {
    case ZYDIS_MNEMONIC_XCHG: {
      open(i);
      if (is_mem(op[0]) || is_mem(op[1])) {
        const ZydisDecodedOperand& r = is_mem(op[0]) ? op[1] : op[0];
        line(wr(r, "plov_atomic_xchg" + W(w) + "(gm, ea, " + rd(r) + ")"));
      } else {
        // Both values are read before either register is written, or the second write would copy a
        // new value back.
        line("const uint32_t a = " + rd(op[0]) + ", b = " + rd(op[1]) + ";");
        line(wr(op[0], "b"));
        line(wr(op[1], "a"));
      }
      close();
      return;
    }
    case ZYDIS_MNEMONIC_XADD: {
      open(i);
      if (is_mem(op[0]) && lock) {
        line("const uint32_t b = " + rd(op[1]) + ";");
        line("const uint32_t old = plov_atomic_xadd" + W(w) + "(gm, ea, b);");
        // The atomic returns the old value, so the sum is redone here for the flags.
        line("plov_add" + W(w) + "(fl, old, b);");
        line(wr(op[1], "old"));
      } else {
        line("const uint32_t a = " + rd(op[0]) + ", b = " + rd(op[1]) + ";");
        line("const uint32_t r = plov_add" + W(w) + "(fl, a, b);");
        // The sum is written last so that it wins when both operands name one register: XADD EAX,
        // EAX with 3 writes 3, then 6.
        line(wr(op[1], "a"));
        line(wr(op[0], "r"));
      }
      close();
      return;
    }
    case ZYDIS_MNEMONIC_CMPXCHG: {
      open(i);
      if (is_mem(op[0])) {
        line("plov_cmpxchg" + W(w) + "(fl, gm, ea, eax, " + rd(op[1]) + ");");
        if (w < 32) line("eax = " + part("eax") + ";");  // merged with a loaded part
      } else {
        std::string acc = w == 32 ? "eax" : w == 16 ? "(eax & 0xFFFFu)" : "(eax & 0xFFu)";
        line("const uint32_t d = " + rd(op[0]) + ", s = " + rd(op[1]) + ";");
        line("plov_sub" + W(w) + "(fl, " + acc + ", d);");
        // On a mismatch the accumulator takes the old destination; the narrow forms replace just
        // its low part.
        line("if (fl.zf) { " + wr(op[0], "s") + " } else { " +
             (w == 32 ? std::string("eax = d;")
                      : "eax = " + part(w == 16 ? "plov_set_lo16(eax, d)" : "plov_set_lo8(eax, d)") + ";") +
             " }");
      }
      close();
      return;
    }
    case ZYDIS_MNEMONIC_CMPXCHG8B:
      open(i);
      line("plov_cmpxchg8b(fl, gm, ea, eax, edx, ebx, ecx);");
      close();
      return;
    case ZYDIS_MNEMONIC_MFENCE:
    case ZYDIS_MNEMONIC_LFENCE:
    case ZYDIS_MNEMONIC_SFENCE:
      line("pilot_memory_fence();");
      return;
    default:
      throw Unsupported();
  }
}

// Needs a block already opened by the caller, which supplies ea, and an fn that contains "(fl,":
// without that text find returns npos and replace throws.
void Emitter::locked_binary(const Insn& i, int w, const std::string& fn) {
  line("const uint32_t b = " + rd(i.op[1], w) + ";");
  // The atomic update computes on a scratch flag record; the flags come from the old value.
  std::string scratch = fn;
  scratch.replace(scratch.find("(fl,"), 4, "(t,");
  // The inner a is the value being updated, the outer a the old value. LOCK ADD of 5 to 3 stores
  // 8, then fn runs again with 3 and 5 on the real flags.
  line("const uint32_t a = plov_atomic_rmw" + W(w) + "(gm, ea, [&](uint32_t a) { plov_flags t{}; return " + scratch +
       "; });");
  line("(void)" + fn + ";");
}

void Emitter::locked_unary(int w, const std::string& fn) {
  std::string scratch = fn;
  // The expression for NOT takes no flag record, so the search may fail here; its second
  // evaluation then changes nothing.
  if (scratch.find("(fl,") != std::string::npos) scratch.replace(scratch.find("(fl,"), 4, "(t,");
  line("const uint32_t a = plov_atomic_rmw" + W(w) + "(gm, ea, [&](uint32_t a) { plov_flags t{}; (void)t; return " +
       scratch + "; });");
  line("(void)" + fn + ";");
}

}  // namespace plov::translate
