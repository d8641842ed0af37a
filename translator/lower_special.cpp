// Lowering of the special instructions: no-ops and hints, breakpoints and halts, the
// flag-register, interrupt-flag and port instructions and the debug service (each a
// stop of its own), CPUID and RDTSC; and the stops of undecodable instructions and
// of every instruction without a lowering yet.
#include "emitter.h"

namespace plov::translate {
namespace {

std::string c_string(const std::string& s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\';
    if ((unsigned char)c < 0x20) continue;
    o += c;
  }
  return o + "\"";
}

}  // namespace

void Emitter::lower_special(const Insn& i) {
  const auto* op = i.op;

  switch (i.m()) {
    case ZYDIS_MNEMONIC_NOP:
    case ZYDIS_MNEMONIC_PAUSE:
      return;
    case ZYDIS_MNEMONIC_INT3:
      line("PLOV_SPILL(); PLOV_STORE_EBP(); pilot_stop_breakpoint(" + chex(i.address) + ");");
      return;
    case ZYDIS_MNEMONIC_HLT:
      line("PLOV_SPILL(); PLOV_STORE_EBP(); pilot_stop_generated(\"hlt\", " + chex(i.address) + ");");
      return;
    case ZYDIS_MNEMONIC_PUSHFD:
      line("PLOV_SPILL(); PLOV_STORE_EBP(); pilot_stop_pushfd();");
      return;
    case ZYDIS_MNEMONIC_POPFD:
      line(
          "{ const uint32_t image = plov_ld32(gm, esp); esp += 4; PLOV_SPILL(); PLOV_STORE_EBP(); "
          "pilot_stop_popfd(image); }");
      return;
    case ZYDIS_MNEMONIC_CLI:
      line("PLOV_SPILL(); PLOV_STORE_EBP(); pilot_stop_cli();");
      return;
    case ZYDIS_MNEMONIC_STI:
      line("PLOV_SPILL(); PLOV_STORE_EBP(); pilot_stop_sti();");
      return;
    case ZYDIS_MNEMONIC_IN:
      if (op[0].size != 8) throw Unsupported();
      line("PLOV_SPILL(); PLOV_STORE_EBP(); pilot_stop_port_read(" +
           (op[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE ? chex((uint32_t)op[1].imm.value.u & 0xFF)
                                                       : std::string("edx & 0xFFFFu")) +
           ");");
      return;
    case ZYDIS_MNEMONIC_OUT:
      if (op[1].size != 8) throw Unsupported();
      line("PLOV_SPILL(); PLOV_STORE_EBP(); pilot_stop_port_write(" +
           (op[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE ? chex((uint32_t)op[0].imm.value.u & 0xFF)
                                                       : std::string("edx & 0xFFFFu")) +
           ", eax & 0xFFu);");
      return;
    case ZYDIS_MNEMONIC_INT:
      if ((op[0].imm.value.u & 0xFF) != 0x2D) throw Unsupported();
      line("PLOV_SPILL(); PLOV_STORE_EBP(); pilot_stop_debug_service(eax, ecx);");
      return;
    case ZYDIS_MNEMONIC_CPUID:
      line(
          "{ uint32_t out[4]; PLOV_SPILL(); pilot_cpuid(eax, ecx, out); eax = out[0]; ebx = out[1]; ecx = out[2]; edx "
          "= out[3]; sw = plov_suspend_word(); }");
      return;
    case ZYDIS_MNEMONIC_RDTSC:
      line(
          "{ PLOV_SPILL(); const uint64_t t = pilot_rdtsc(); eax = (uint32_t)t; edx = (uint32_t)(t >> 32); sw = "
          "plov_suspend_word(); }");
      return;
    default:
      throw Unsupported();
  }
}

// Bytes that do not decode stop where they are reached.
void Emitter::stop_undecodable(const Insn& i) {
  ++unsupported;
  line("PLOV_SPILL(); PLOV_STORE_EBP();");
  line("pilot_stop_generated(\"undecodable instruction\", " + chex(i.address) + ");");
}

// An instruction without a lowering (the SSE, MMX and x87 ones among them, for now)
// stops with its text; what was emitted for it so far is dropped.
void Emitter::stop_text(const Insn& i) {
  ++unsupported;
  out_.str("");
  out_ << "  { // " << hex8(i.address) << ": " << i.text << "\n";
  line("PLOV_SPILL(); PLOV_STORE_EBP();");
  line("pilot_stop_generated(" + c_string(i.text) + ", " + chex(i.address) + ");");
  close();
}

}  // namespace plov::translate
