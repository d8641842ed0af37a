#include "translate.h"

#include <Zydis/Zydis.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "decode.h"
#include "discovery.h"
#include "kernel_names.h"

namespace plov::translate {
namespace {

// ---------------------------------------------------------------------------------
// Lowering

struct RegRef {
  const char* base = nullptr;  // local holding the 32-bit register
  int kind = 0;                // 32, 16, 8 (low), 9 (high byte)
};

RegRef reg_ref(ZydisRegister r) {
  switch (r) {
    case ZYDIS_REGISTER_EAX: return {"eax", 32};
    case ZYDIS_REGISTER_ECX: return {"ecx", 32};
    case ZYDIS_REGISTER_EDX: return {"edx", 32};
    case ZYDIS_REGISTER_EBX: return {"ebx", 32};
    case ZYDIS_REGISTER_ESP: return {"esp", 32};
    case ZYDIS_REGISTER_EBP: return {"ebp", 32};
    case ZYDIS_REGISTER_ESI: return {"esi", 32};
    case ZYDIS_REGISTER_EDI: return {"edi", 32};
    case ZYDIS_REGISTER_AX: return {"eax", 16};
    case ZYDIS_REGISTER_CX: return {"ecx", 16};
    case ZYDIS_REGISTER_DX: return {"edx", 16};
    case ZYDIS_REGISTER_BX: return {"ebx", 16};
    case ZYDIS_REGISTER_SP: return {"esp", 16};
    case ZYDIS_REGISTER_BP: return {"ebp", 16};
    case ZYDIS_REGISTER_SI: return {"esi", 16};
    case ZYDIS_REGISTER_DI: return {"edi", 16};
    case ZYDIS_REGISTER_AL: return {"eax", 8};
    case ZYDIS_REGISTER_CL: return {"ecx", 8};
    case ZYDIS_REGISTER_DL: return {"edx", 8};
    case ZYDIS_REGISTER_BL: return {"ebx", 8};
    case ZYDIS_REGISTER_AH: return {"eax", 9};
    case ZYDIS_REGISTER_CH: return {"ecx", 9};
    case ZYDIS_REGISTER_DH: return {"edx", 9};
    case ZYDIS_REGISTER_BH: return {"ebx", 9};
    default: return {};
  }
}

std::string c_string(const std::string& s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\';
    if ((unsigned char)c < 0x20) continue;
    o += c;
  }
  return o + "\"";
}

class Unsupported : public std::exception {};

class Emitter {
 public:
  Emitter(const Discovery& d, Decoder& dec, uint32_t entry_point)
      : d_(d), dec_(dec), entry_point_(entry_point) {}

  size_t instructions = 0, unsupported = 0;
  std::set<uint32_t> used_stubs;  // every stub the emitted code reaches

  static std::string fn_name(uint32_t a) { return "sub_" + hex8(a); }

  static bool internal_switch(const Function& f, const SwitchTable& sw) {
    for (uint32_t t : sw.targets)
      if (!f.insns.count(t)) return false;
    return true;
  }
  static std::vector<uint32_t> distinct_targets(const SwitchTable& sw) {
    std::vector<uint32_t> known;
    for (uint32_t t : sw.targets)
      if (std::find(known.begin(), known.end(), t) == known.end()) known.push_back(t);
    return known;
  }
  static std::string stub_name(uint32_t a) { return "plov_stub_" + hex8(a); }

  std::string function(const Function& f) {
    f_ = &f;
    std::ostringstream o;
    std::string trace = f.entry == entry_point_ ? "xbe_entry_point" : fn_name(f.entry);
    o << "void " << fn_name(f.entry) << "() {\n";
    o << "  pilot_trace_enter(\"" << trace << "\", " << chex(f.entry) << ");\n";
    o << "  PLOV_LOCALS();\n";
    // Switch jumps whose targets are all labels of this function dispatch through
    // tables of label addresses, shared by every copy of the jump: by index the label
    // and the word the table held; the distinct targets and their labels for a word
    // that is not the one its index held.
    for (const auto& [at, sw] : f.switches) {
      if (!internal_switch(f, sw)) continue;
      std::string labels, words, known, known_labels;
      for (uint32_t n = 0; n < sw.count; ++n) {
        labels += (n ? ", " : "") + std::string("&&L_") + hex8(sw.targets[n]);
        words += (n ? ", " : "") + chex(sw.targets[n]);
      }
      for (uint32_t t : distinct_targets(sw)) {
        known += (known.empty() ? "" : ", ") + chex(t);
        known_labels += (known_labels.empty() ? "" : ", ") + std::string("&&L_") + hex8(t);
      }
      const std::string x = hex8(at);
      o << "  static void* const switch_labels_" << x << "[] = {" << labels << "};\n";
      o << "  static constexpr uint32_t switch_words_" << x << "[] = {" << words << "};\n";
      o << "  static constexpr uint32_t switch_known_" << x << "[] = {" << known << "};\n";
      o << "  static void* const switch_known_labels_" << x << "[] = {" << known_labels << "};\n";
    }
    std::vector<uint32_t> order(f.insns.begin(), f.insns.end());
    if (order.empty() || order.front() != f.entry) o << "  goto L_" << hex8(f.entry) << ";\n";
    for (size_t n = 0; n < order.size(); ++n) {
      uint32_t a = order[n];
      const Insn& i = *dec_.at(a);
      o << " L_" << hex8(a) << ":;\n";
      if (f.labels.count(a)) df_known_ = -1, after_cdq_ = false, compare_width_ = 0;
      if (f.loop_headers.count(a)) o << "  PLOV_SAFEPOINT();\n";
      out_.str("");
      falls_ = true;
      lower(i);
      o << out_.str();
      if (falls_) {
        uint32_t next = i.next();
        bool adjacent = n + 1 < order.size() && order[n + 1] == next;
        if (!adjacent) o << "  " << transfer(next) << "\n";
      }
    }
    o << "}\n\n";
    return o.str();
  }

 private:
  const Discovery& d_;
  Decoder& dec_;
  uint32_t entry_point_;
  const Function* f_ = nullptr;
  std::ostringstream out_;
  bool falls_ = true;
  int df_known_ = -1;
  bool after_cdq_ = false;  // the previous instruction of this straight run was CDQ
  // Width of the CMP or SUB whose flags the next consumer sees when it is known in
  // this straight run (0 otherwise); its operands are then in the locals fa and fb,
  // and order and equality conditions compare them directly.
  int compare_width_ = 0;
  bool copying_ = false;  // emitting a copy of a dispatch run

  // Instructions that leave every arithmetic flag as it was.
  static bool keeps_flags(ZydisMnemonic m) {
    switch (m) {
      case ZYDIS_MNEMONIC_MOV: case ZYDIS_MNEMONIC_MOVZX: case ZYDIS_MNEMONIC_MOVSX: case ZYDIS_MNEMONIC_LEA:
      case ZYDIS_MNEMONIC_PUSH: case ZYDIS_MNEMONIC_POP: case ZYDIS_MNEMONIC_NOP: case ZYDIS_MNEMONIC_NOT:
      case ZYDIS_MNEMONIC_CDQ: case ZYDIS_MNEMONIC_CWD: case ZYDIS_MNEMONIC_CWDE: case ZYDIS_MNEMONIC_CBW:
      case ZYDIS_MNEMONIC_BSWAP: case ZYDIS_MNEMONIC_LEAVE: case ZYDIS_MNEMONIC_CLD: case ZYDIS_MNEMONIC_STD:
        return true;
      case ZYDIS_MNEMONIC_SETB: case ZYDIS_MNEMONIC_SETBE: case ZYDIS_MNEMONIC_SETL: case ZYDIS_MNEMONIC_SETLE:
      case ZYDIS_MNEMONIC_SETNB: case ZYDIS_MNEMONIC_SETNBE: case ZYDIS_MNEMONIC_SETNL: case ZYDIS_MNEMONIC_SETNLE:
      case ZYDIS_MNEMONIC_SETNO: case ZYDIS_MNEMONIC_SETNP: case ZYDIS_MNEMONIC_SETNS: case ZYDIS_MNEMONIC_SETNZ:
      case ZYDIS_MNEMONIC_SETO: case ZYDIS_MNEMONIC_SETP: case ZYDIS_MNEMONIC_SETS: case ZYDIS_MNEMONIC_SETZ:
      case ZYDIS_MNEMONIC_CMOVB: case ZYDIS_MNEMONIC_CMOVBE: case ZYDIS_MNEMONIC_CMOVL: case ZYDIS_MNEMONIC_CMOVLE:
      case ZYDIS_MNEMONIC_CMOVNB: case ZYDIS_MNEMONIC_CMOVNBE: case ZYDIS_MNEMONIC_CMOVNL: case ZYDIS_MNEMONIC_CMOVNLE:
      case ZYDIS_MNEMONIC_CMOVNO: case ZYDIS_MNEMONIC_CMOVNP: case ZYDIS_MNEMONIC_CMOVNS: case ZYDIS_MNEMONIC_CMOVNZ:
      case ZYDIS_MNEMONIC_CMOVO: case ZYDIS_MNEMONIC_CMOVP: case ZYDIS_MNEMONIC_CMOVS: case ZYDIS_MNEMONIC_CMOVZ:
        return true;
      default:
        return is_jcc(m) && m != ZYDIS_MNEMONIC_LOOP && m != ZYDIS_MNEMONIC_LOOPE && m != ZYDIS_MNEMONIC_LOOPNE;
    }
  }

  void line(const std::string& s) { out_ << "  " << s << "\n"; }

  // Control transfer to a direct target from inside this function.
  static std::string tail(const std::string& callee) {
    return "{ PLOV_SPILL(); PLOV_STORE_EBP(); [[clang::musttail]] return " + callee + "(); }";
  }
  std::string stub(uint32_t t) {
    used_stubs.insert(t);
    return stub_name(t);
  }
  // A jump to another entry is a tail transfer; branches and fall-throughs go to this
  // function's own copy of the code.
  // A jump to a short straight run of this function that ends in a switch jump (the
  // dispatch of an interpreter loop) gets its own copy of that run in place of the
  // jump, so that every such jump ends in a host jump table of its own, which the host
  // CPU predicts from the place it is reached from. The copy is the same guest code
  // with the same safepoint at its start when the run begins at a loop header.
  std::string dispatch_copy(uint32_t t) {
    // A jump to another entry stays a tail transfer.
    if (copying_ || !f_->insns.count(t) || (t != f_->entry && d_.entries.count(t))) return "";
    std::vector<const Insn*> run;
    for (uint32_t a = t;; ) {
      if (!f_->insns.count(a) || run.size() >= 10) return "";
      const Insn* i = dec_.at(a);
      if (!i->valid) return "";
      ZydisMnemonic m = i->m();
      run.push_back(i);
      if (m == ZYDIS_MNEMONIC_JMP) {
        if (!f_->switches.count(a)) return "";
        break;
      }
      if (m == ZYDIS_MNEMONIC_CALL || m == ZYDIS_MNEMONIC_RET || m == ZYDIS_MNEMONIC_LOOP ||
          m == ZYDIS_MNEMONIC_LOOPE || m == ZYDIS_MNEMONIC_LOOPNE)
        return "";
      a = i->next();
    }
    const std::string saved = out_.str();
    const bool saved_falls = falls_;
    const int saved_df = df_known_, saved_compare = compare_width_;
    const bool saved_cdq = after_cdq_;
    const size_t saved_count = instructions, saved_unsupported = unsupported;
    copying_ = true;
    df_known_ = -1, after_cdq_ = false, compare_width_ = 0;
    std::string copy = "{ // copy of the dispatch at " + hex8(t) + "\n";
    for (const Insn* i : run) {
      if (i->address != t && f_->labels.count(i->address)) df_known_ = -1, after_cdq_ = false, compare_width_ = 0;
      if (f_->loop_headers.count(i->address)) copy += "  PLOV_SAFEPOINT();\n";
      out_.str("");
      falls_ = true;
      lower(*i);
      copy += out_.str();
    }
    copy += "  }";
    copying_ = false;
    out_.str(saved);
    out_.seekp(0, std::ios_base::end);
    falls_ = saved_falls;
    df_known_ = saved_df, compare_width_ = saved_compare, after_cdq_ = saved_cdq;
    instructions = saved_count, unsupported = saved_unsupported;
    return copy;
  }

  std::string transfer(uint32_t t, bool jump = false) {
    if (jump && t != f_->entry && d_.entries.count(t)) return tail(fn_name(t));
    if (f_->insns.count(t)) return "goto L_" + hex8(t) + ";";
    if (d_.entries.count(t)) return tail(fn_name(t));
    return tail(stub(t));
  }

  std::string ea(const ZydisDecodedOperand& o) {
    const auto& m = o.mem;
    std::string e = "(uint32_t)(";
    bool any = false;
    if (m.base != ZYDIS_REGISTER_NONE) {
      RegRef r = reg_ref(m.base);
      if (r.kind != 32) throw Unsupported();
      e += r.base;
      any = true;
    }
    if (m.index != ZYDIS_REGISTER_NONE) {
      RegRef r = reg_ref(m.index);
      if (r.kind != 32) throw Unsupported();
      e += any ? " + " : "";
      e += std::string(r.base) + (m.scale > 1 ? " * " + std::to_string(m.scale) + "u" : "");
      any = true;
    }
    if (m.disp.has_displacement || !any) {
      e += any ? " + " : "";
      e += chex((uint32_t)m.disp.value);
    }
    if (m.segment == ZYDIS_REGISTER_FS) e += " + PLOV_CTX32(fs_base)";
    else if (m.segment == ZYDIS_REGISTER_GS) throw Unsupported();
    return e + ")";
  }

  static std::string mask_expr(const std::string& v, int w) {
    if (w == 32) return v;
    return "((" + v + ") & " + (w == 16 ? std::string("0xFFFFu") : std::string("0xFFu")) + ")";
  }

  std::string read_reg(ZydisRegister reg) {
    RegRef r = reg_ref(reg);
    if (!r.base) throw Unsupported();
    std::string b = r.base;
    switch (r.kind) {
      case 32: return b;
      case 16: return "(" + b + " & 0xFFFFu)";
      case 8: return "(" + b + " & 0xFFu)";
      default: return "((" + b + " >> 8) & 0xFFu)";
    }
  }

  std::string write_reg(ZydisRegister reg, const std::string& v) {
    RegRef r = reg_ref(reg);
    if (!r.base) throw Unsupported();
    std::string b = r.base;
    switch (r.kind) {
      case 32: return b + " = " + v + ";";
      case 16: return b + " = plov_set_lo16(" + b + ", " + v + ");";
      case 8: return b + " = plov_set_lo8(" + b + ", " + v + ");";
      default: return b + " = plov_set_hi8(" + b + ", " + v + ");";
    }
  }

  // Operand access. Memory operands use the local `ea` computed by prepare().
  std::string rd(const ZydisDecodedOperand& o, int w = 0) {
    if (!w) w = o.size;
    switch (o.type) {
      case ZYDIS_OPERAND_TYPE_REGISTER: return read_reg(o.reg.value);
      case ZYDIS_OPERAND_TYPE_MEMORY:
        if (o.size != 8 && o.size != 16 && o.size != 32) throw Unsupported();
        return "plov_ld" + std::to_string(o.size) + "(gm, ea)";
      case ZYDIS_OPERAND_TYPE_IMMEDIATE: {
        uint32_t v = (uint32_t)o.imm.value.u;
        if (w < 32) v &= (1u << w) - 1;
        return chex(v);
      }
      default: throw Unsupported();
    }
  }

  std::string wr(const ZydisDecodedOperand& o, const std::string& v) {
    switch (o.type) {
      case ZYDIS_OPERAND_TYPE_REGISTER: return write_reg(o.reg.value, v);
      case ZYDIS_OPERAND_TYPE_MEMORY:
        if (o.size != 8 && o.size != 16 && o.size != 32) throw Unsupported();
        return "plov_st" + std::to_string(o.size) + "(gm, ea, " + v + ");";
      default: throw Unsupported();
    }
  }

  bool is_mem(const ZydisDecodedOperand& o) const { return o.type == ZYDIS_OPERAND_TYPE_MEMORY; }
  bool is_reg(const ZydisDecodedOperand& o, ZydisRegister r) const {
    return o.type == ZYDIS_OPERAND_TYPE_REGISTER && o.reg.value == r;
  }

  // Opens the instruction block and computes the memory operand's address once.
  void open(const Insn& i) {
    out_ << "  { // " << hex8(i.address) << ": " << i.text << "\n";
    for (int k = 0; k < i.visible(); ++k)
      if (is_mem(i.op[k]) && i.m() != ZYDIS_MNEMONIC_LEA) {
        line("const uint32_t ea = " + ea(i.op[k]) + ";");
        break;
      }
  }
  void close() { out_ << "  }\n"; }

  std::string cond(ZydisMnemonic m) {
    if (compare_width_) {
      const int w = compare_width_;
      const std::string ua = mask_expr("fa", w), ub = mask_expr("fb", w);
      const std::string st = w == 32 ? "(int32_t)" : w == 16 ? "(int16_t)" : "(int8_t)";
      const std::string sa = st + "fa", sb = st + "fb";
      switch (m) {
        case ZYDIS_MNEMONIC_JZ: case ZYDIS_MNEMONIC_SETZ: case ZYDIS_MNEMONIC_CMOVZ: return ua + " == " + ub;
        case ZYDIS_MNEMONIC_JNZ: case ZYDIS_MNEMONIC_SETNZ: case ZYDIS_MNEMONIC_CMOVNZ: return ua + " != " + ub;
        case ZYDIS_MNEMONIC_JB: case ZYDIS_MNEMONIC_SETB: case ZYDIS_MNEMONIC_CMOVB: return ua + " < " + ub;
        case ZYDIS_MNEMONIC_JNB: case ZYDIS_MNEMONIC_SETNB: case ZYDIS_MNEMONIC_CMOVNB: return ua + " >= " + ub;
        case ZYDIS_MNEMONIC_JBE: case ZYDIS_MNEMONIC_SETBE: case ZYDIS_MNEMONIC_CMOVBE: return ua + " <= " + ub;
        case ZYDIS_MNEMONIC_JNBE: case ZYDIS_MNEMONIC_SETNBE: case ZYDIS_MNEMONIC_CMOVNBE: return ua + " > " + ub;
        case ZYDIS_MNEMONIC_JL: case ZYDIS_MNEMONIC_SETL: case ZYDIS_MNEMONIC_CMOVL: return sa + " < " + sb;
        case ZYDIS_MNEMONIC_JNL: case ZYDIS_MNEMONIC_SETNL: case ZYDIS_MNEMONIC_CMOVNL: return sa + " >= " + sb;
        case ZYDIS_MNEMONIC_JLE: case ZYDIS_MNEMONIC_SETLE: case ZYDIS_MNEMONIC_CMOVLE: return sa + " <= " + sb;
        case ZYDIS_MNEMONIC_JNLE: case ZYDIS_MNEMONIC_SETNLE: case ZYDIS_MNEMONIC_CMOVNLE: return sa + " > " + sb;
        default: break;
      }
    }
    switch (m) {
      case ZYDIS_MNEMONIC_JO: case ZYDIS_MNEMONIC_SETO: case ZYDIS_MNEMONIC_CMOVO: return "fl.of";
      case ZYDIS_MNEMONIC_JNO: case ZYDIS_MNEMONIC_SETNO: case ZYDIS_MNEMONIC_CMOVNO: return "!fl.of";
      case ZYDIS_MNEMONIC_JB: case ZYDIS_MNEMONIC_SETB: case ZYDIS_MNEMONIC_CMOVB: return "fl.cf";
      case ZYDIS_MNEMONIC_JNB: case ZYDIS_MNEMONIC_SETNB: case ZYDIS_MNEMONIC_CMOVNB: return "!fl.cf";
      case ZYDIS_MNEMONIC_JZ: case ZYDIS_MNEMONIC_SETZ: case ZYDIS_MNEMONIC_CMOVZ: return "fl.zf";
      case ZYDIS_MNEMONIC_JNZ: case ZYDIS_MNEMONIC_SETNZ: case ZYDIS_MNEMONIC_CMOVNZ: return "!fl.zf";
      case ZYDIS_MNEMONIC_JBE: case ZYDIS_MNEMONIC_SETBE: case ZYDIS_MNEMONIC_CMOVBE: return "(fl.cf || fl.zf)";
      case ZYDIS_MNEMONIC_JNBE: case ZYDIS_MNEMONIC_SETNBE: case ZYDIS_MNEMONIC_CMOVNBE: return "!(fl.cf || fl.zf)";
      case ZYDIS_MNEMONIC_JS: case ZYDIS_MNEMONIC_SETS: case ZYDIS_MNEMONIC_CMOVS: return "fl.sf";
      case ZYDIS_MNEMONIC_JNS: case ZYDIS_MNEMONIC_SETNS: case ZYDIS_MNEMONIC_CMOVNS: return "!fl.sf";
      case ZYDIS_MNEMONIC_JP: case ZYDIS_MNEMONIC_SETP: case ZYDIS_MNEMONIC_CMOVP: return "fl.pf";
      case ZYDIS_MNEMONIC_JNP: case ZYDIS_MNEMONIC_SETNP: case ZYDIS_MNEMONIC_CMOVNP: return "!fl.pf";
      case ZYDIS_MNEMONIC_JL: case ZYDIS_MNEMONIC_SETL: case ZYDIS_MNEMONIC_CMOVL: return "fl.sf != fl.of";
      case ZYDIS_MNEMONIC_JNL: case ZYDIS_MNEMONIC_SETNL: case ZYDIS_MNEMONIC_CMOVNL: return "fl.sf == fl.of";
      case ZYDIS_MNEMONIC_JLE: case ZYDIS_MNEMONIC_SETLE: case ZYDIS_MNEMONIC_CMOVLE: return "(fl.zf || fl.sf != fl.of)";
      case ZYDIS_MNEMONIC_JNLE: case ZYDIS_MNEMONIC_SETNLE: case ZYDIS_MNEMONIC_CMOVNLE: return "(!fl.zf && fl.sf == fl.of)";
      default: throw Unsupported();
    }
  }

  std::string W(int w) { return "<" + std::to_string(w) + ">"; }

  void stop_text(const Insn& i) {
    ++unsupported;
    out_.str("");
    out_ << "  { // " << hex8(i.address) << ": " << i.text << "\n";
    line("PLOV_SPILL(); PLOV_STORE_EBP();");
    line("pilot_stop_generated(" + c_string(i.text) + ", " + chex(i.address) + ");");
    close();
  }

  void call_host(const std::string& callee) {
    line("PLOV_SPILL();");
    if (f_->frame_publishing) line("PLOV_PUBLISH_FRAME();");
    line(callee);
    line("PLOV_RELOAD();");
    df_known_ = -1;
  }

  std::string df_expr() {
    if (df_known_ == 0) return "false";
    if (df_known_ == 1) return "true";
    return "(PLOV_CTX32(direction_flag) != 0)";
  }

  void lower(const Insn& i) {
    ++instructions;
    if (!i.valid) {
      ++unsupported;
      line("PLOV_SPILL(); PLOV_STORE_EBP();");
      line("pilot_stop_generated(\"undecodable instruction\", " + chex(i.address) + ");");
      falls_ = false;
      return;
    }
    bool cdq_before = after_cdq_;
    after_cdq_ = false;
    if (!keeps_flags(i.m())) compare_width_ = 0;
    try {
      lower_valid(i, cdq_before);
      after_cdq_ = i.m() == ZYDIS_MNEMONIC_CDQ;
    } catch (const Unsupported&) {
      compare_width_ = 0;
      stop_text(i);
      // Discovery does not follow a jump or return it could not read.
      falls_ = i.m() != ZYDIS_MNEMONIC_JMP && i.m() != ZYDIS_MNEMONIC_RET;
    }
  }

  void lower_valid(const Insn& i, bool after_cdq) {
    const auto* op = i.op;
    const ZydisMnemonic m = i.m();
    const bool lock = (i.in.attributes & ZYDIS_ATTRIB_HAS_LOCK) != 0;
    const uint32_t next = i.next();
    int w = i.visible() > 0 ? op[0].size : 32;
    uint32_t t = 0;

    // Prologue of a frame-publishing function.
    if (f_->frame_publishing && i.address == f_->entry) {
      open(i);
      line("esp -= 4; plov_st32(gm, esp, PLOV_CTX32(ebp_frame));");
      close();
      return;
    }
    if (f_->frame_publishing && m == ZYDIS_MNEMONIC_MOV && is_reg(op[0], ZYDIS_REGISTER_EBP) &&
        is_reg(op[1], ZYDIS_REGISTER_ESP) && i.address == dec_.at(f_->entry)->next()) {
      open(i);
      line("ebp = esp; PLOV_PUBLISH_FRAME();");
      close();
      return;
    }

    switch (m) {
      case ZYDIS_MNEMONIC_NOP: case ZYDIS_MNEMONIC_PAUSE:
        return;
      case ZYDIS_MNEMONIC_MOV:
        if (op[0].type == ZYDIS_OPERAND_TYPE_REGISTER && reg_ref(op[0].reg.value).base == nullptr) throw Unsupported();
        if (op[1].type == ZYDIS_OPERAND_TYPE_REGISTER && reg_ref(op[1].reg.value).base == nullptr) throw Unsupported();
        open(i); line(wr(op[0], rd(op[1], w))); close(); return;
      case ZYDIS_MNEMONIC_MOVZX:
        open(i); line(wr(op[0], rd(op[1]))); close(); return;
      case ZYDIS_MNEMONIC_MOVSX: {
        open(i);
        std::string v = op[1].size == 8 ? "plov_sx8(" + rd(op[1]) + ")" : "plov_sx16(" + rd(op[1]) + ")";
        line(wr(op[0], mask_expr(v, w)));
        close();
        return;
      }
      case ZYDIS_MNEMONIC_LEA:
        open(i); line(wr(op[0], mask_expr(ea_no_segment(op[1]), w))); close(); return;
      case ZYDIS_MNEMONIC_ADD: case ZYDIS_MNEMONIC_ADC: case ZYDIS_MNEMONIC_SUB: case ZYDIS_MNEMONIC_SBB:
      case ZYDIS_MNEMONIC_AND: case ZYDIS_MNEMONIC_OR: case ZYDIS_MNEMONIC_XOR:
      case ZYDIS_MNEMONIC_CMP: case ZYDIS_MNEMONIC_TEST:
        arith(i, w, lock);
        return;
      case ZYDIS_MNEMONIC_INC: case ZYDIS_MNEMONIC_DEC: case ZYDIS_MNEMONIC_NEG: case ZYDIS_MNEMONIC_NOT:
        unary(i, w, lock);
        return;
      case ZYDIS_MNEMONIC_SHL: case ZYDIS_MNEMONIC_SHR: case ZYDIS_MNEMONIC_SAR: case ZYDIS_MNEMONIC_ROL:
      case ZYDIS_MNEMONIC_ROR: case ZYDIS_MNEMONIC_RCL: case ZYDIS_MNEMONIC_RCR: {
        const char* fn = m == ZYDIS_MNEMONIC_SHL ? "plov_shl" : m == ZYDIS_MNEMONIC_SHR ? "plov_shr"
                       : m == ZYDIS_MNEMONIC_SAR ? "plov_sar" : m == ZYDIS_MNEMONIC_ROL ? "plov_rol"
                       : m == ZYDIS_MNEMONIC_ROR ? "plov_ror" : m == ZYDIS_MNEMONIC_RCL ? "plov_rcl" : "plov_rcr";
        open(i);
        std::string count = i.visible() >= 2 ? "(" + rd(op[1], 32) + " & 31u)" : "1u";
        line("const uint32_t a = " + rd(op[0]) + ";");
        line(wr(op[0], std::string(fn) + W(w) + "(fl, a, " + count + ")"));
        close();
        return;
      }
      case ZYDIS_MNEMONIC_SHLD: case ZYDIS_MNEMONIC_SHRD: {
        open(i);
        line("const uint32_t a = " + rd(op[0]) + ";");
        line("const uint32_t b = " + rd(op[1]) + ";");
        line(wr(op[0], std::string(m == ZYDIS_MNEMONIC_SHLD ? "plov_shld" : "plov_shrd") + W(w) +
                           "(fl, a, b, " + rd(op[2], 32) + " & 31u)"));
        close();
        return;
      }
      case ZYDIS_MNEMONIC_MUL: case ZYDIS_MNEMONIC_IMUL:
        multiply(i, w);
        return;
      case ZYDIS_MNEMONIC_DIV: case ZYDIS_MNEMONIC_IDIV:
        divide(i, w, after_cdq);
        return;
      case ZYDIS_MNEMONIC_CDQ: line("edx = (eax & 0x80000000u) ? 0xFFFFFFFFu : 0u;"); return;
      case ZYDIS_MNEMONIC_CWD: line("edx = plov_set_lo16(edx, (eax & 0x8000u) ? 0xFFFFu : 0u);"); return;
      case ZYDIS_MNEMONIC_CWDE: line("eax = plov_sx16(eax);"); return;
      case ZYDIS_MNEMONIC_CBW: line("eax = plov_set_lo16(eax, plov_sx8(eax));"); return;
      case ZYDIS_MNEMONIC_PUSH: {
        open(i);
        int pw = op[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE ? i.in.operand_width : op[0].size;
        if (pw != 32 && pw != 16) throw Unsupported();
        line("const uint32_t v = " + rd(op[0], pw) + ";");
        line("esp -= " + std::to_string(pw / 8) + "; plov_st" + std::to_string(pw) + "(gm, esp, v);");
        close();
        return;
      }
      case ZYDIS_MNEMONIC_POP: {
        out_ << "  { // " << hex8(i.address) << ": " << i.text << "\n";
        line("const uint32_t v = plov_ld" + std::to_string(w) + "(gm, esp); esp += " + std::to_string(w / 8) + ";");
        if (is_mem(op[0])) line("const uint32_t ea = " + ea(op[0]) + ";");
        line(wr(op[0], "v"));
        close();
        return;
      }
      case ZYDIS_MNEMONIC_PUSHAD:
        open(i);
        line("const uint32_t s = esp;");
        line("esp -= 32; plov_st32(gm, esp + 28, eax); plov_st32(gm, esp + 24, ecx); plov_st32(gm, esp + 20, edx);");
        line("plov_st32(gm, esp + 16, ebx); plov_st32(gm, esp + 12, s); plov_st32(gm, esp + 8, ebp);");
        line("plov_st32(gm, esp + 4, esi); plov_st32(gm, esp, edi);");
        close();
        return;
      case ZYDIS_MNEMONIC_POPAD:
        open(i);
        line("edi = plov_ld32(gm, esp); esi = plov_ld32(gm, esp + 4); ebp = plov_ld32(gm, esp + 8);");
        line("(void)plov_ld32(gm, esp + 12); ebx = plov_ld32(gm, esp + 16); edx = plov_ld32(gm, esp + 20);");
        line("ecx = plov_ld32(gm, esp + 24); eax = plov_ld32(gm, esp + 28); esp += 32;");
        close();
        return;
      case ZYDIS_MNEMONIC_LEAVE:
        line("esp = ebp; ebp = plov_ld32(gm, esp); esp += 4;");
        return;
      case ZYDIS_MNEMONIC_XCHG: {
        open(i);
        if (is_mem(op[0]) || is_mem(op[1])) {
          const ZydisDecodedOperand& r = is_mem(op[0]) ? op[1] : op[0];
          line(wr(r, "plov_atomic_xchg" + W(w) + "(gm, ea, " + rd(r) + ")"));
        } else {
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
          line("plov_add" + W(w) + "(fl, old, b);");
          line(wr(op[1], "old"));
        } else {
          line("const uint32_t a = " + rd(op[0]) + ", b = " + rd(op[1]) + ";");
          line("const uint32_t r = plov_add" + W(w) + "(fl, a, b);");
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
        } else {
          std::string acc = w == 32 ? "eax" : w == 16 ? "(eax & 0xFFFFu)" : "(eax & 0xFFu)";
          line("const uint32_t d = " + rd(op[0]) + ", s = " + rd(op[1]) + ";");
          line("plov_sub" + W(w) + "(fl, " + acc + ", d);");
          line("if (fl.zf) { " + wr(op[0], "s") + " } else { " +
               (w == 32 ? std::string("eax = d;") : w == 16 ? "eax = plov_set_lo16(eax, d);" : "eax = plov_set_lo8(eax, d);") + " }");
        }
        close();
        return;
      }
      case ZYDIS_MNEMONIC_CMPXCHG8B:
        open(i); line("plov_cmpxchg8b(fl, gm, ea, eax, edx, ebx, ecx);"); close(); return;
      case ZYDIS_MNEMONIC_BSWAP:
        open(i); line(wr(op[0], "__builtin_bswap32(" + rd(op[0]) + ")")); close(); return;
      case ZYDIS_MNEMONIC_BSF: case ZYDIS_MNEMONIC_BSR:
        if (w != 32) throw Unsupported();
        open(i);
        line(wr(op[0], std::string(m == ZYDIS_MNEMONIC_BSF ? "plov_bsf" : "plov_bsr") + "(fl, " + rd(op[0]) + ", " + rd(op[1]) + ")"));
        close();
        return;
      case ZYDIS_MNEMONIC_BT: case ZYDIS_MNEMONIC_BTS: case ZYDIS_MNEMONIC_BTR: case ZYDIS_MNEMONIC_BTC:
        bit_test(i, w);
        return;
      case ZYDIS_MNEMONIC_SETB: case ZYDIS_MNEMONIC_SETBE: case ZYDIS_MNEMONIC_SETL: case ZYDIS_MNEMONIC_SETLE:
      case ZYDIS_MNEMONIC_SETNB: case ZYDIS_MNEMONIC_SETNBE: case ZYDIS_MNEMONIC_SETNL: case ZYDIS_MNEMONIC_SETNLE:
      case ZYDIS_MNEMONIC_SETNO: case ZYDIS_MNEMONIC_SETNP: case ZYDIS_MNEMONIC_SETNS: case ZYDIS_MNEMONIC_SETNZ:
      case ZYDIS_MNEMONIC_SETO: case ZYDIS_MNEMONIC_SETP: case ZYDIS_MNEMONIC_SETS: case ZYDIS_MNEMONIC_SETZ:
        open(i); line(wr(op[0], "(" + cond(m) + " ? 1u : 0u)")); close(); return;
      case ZYDIS_MNEMONIC_CMOVB: case ZYDIS_MNEMONIC_CMOVBE: case ZYDIS_MNEMONIC_CMOVL: case ZYDIS_MNEMONIC_CMOVLE:
      case ZYDIS_MNEMONIC_CMOVNB: case ZYDIS_MNEMONIC_CMOVNBE: case ZYDIS_MNEMONIC_CMOVNL: case ZYDIS_MNEMONIC_CMOVNLE:
      case ZYDIS_MNEMONIC_CMOVNO: case ZYDIS_MNEMONIC_CMOVNP: case ZYDIS_MNEMONIC_CMOVNS: case ZYDIS_MNEMONIC_CMOVNZ:
      case ZYDIS_MNEMONIC_CMOVO: case ZYDIS_MNEMONIC_CMOVP: case ZYDIS_MNEMONIC_CMOVS: case ZYDIS_MNEMONIC_CMOVZ:
        open(i);
        line("const uint32_t v = " + rd(op[1]) + ";");
        line("if (" + cond(m) + ") { " + wr(op[0], "v") + " }");
        close();
        return;
      case ZYDIS_MNEMONIC_CLD: line("PLOV_CTX32(direction_flag) = 0;"); df_known_ = 0; return;
      case ZYDIS_MNEMONIC_STD: line("PLOV_CTX32(direction_flag) = 1;"); df_known_ = 1; return;
      case ZYDIS_MNEMONIC_CLC: line("fl.cf = false;"); return;
      case ZYDIS_MNEMONIC_STC: line("fl.cf = true;"); return;
      case ZYDIS_MNEMONIC_CMC: line("fl.cf = !fl.cf;"); return;
      case ZYDIS_MNEMONIC_LAHF: line("eax = plov_set_hi8(eax, plov_flags_byte(fl));"); return;
      case ZYDIS_MNEMONIC_SAHF: line("plov_sahf(fl, (eax >> 8) & 0xFFu);"); return;
      case ZYDIS_MNEMONIC_MOVSB: case ZYDIS_MNEMONIC_MOVSW: case ZYDIS_MNEMONIC_MOVSD:
      case ZYDIS_MNEMONIC_STOSB: case ZYDIS_MNEMONIC_STOSW: case ZYDIS_MNEMONIC_STOSD:
      case ZYDIS_MNEMONIC_LODSB: case ZYDIS_MNEMONIC_LODSW: case ZYDIS_MNEMONIC_LODSD:
      case ZYDIS_MNEMONIC_SCASB: case ZYDIS_MNEMONIC_SCASW: case ZYDIS_MNEMONIC_SCASD:
      case ZYDIS_MNEMONIC_CMPSB: case ZYDIS_MNEMONIC_CMPSW: case ZYDIS_MNEMONIC_CMPSD:
        string_op(i);
        return;
      case ZYDIS_MNEMONIC_MFENCE: case ZYDIS_MNEMONIC_LFENCE: case ZYDIS_MNEMONIC_SFENCE:
        line("pilot_memory_fence();");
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
        line("(void)plov_ld32(gm, esp); esp += 4; PLOV_SPILL(); PLOV_STORE_EBP(); pilot_stop_popfd();");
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
             (op[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE ? chex((uint32_t)op[1].imm.value.u & 0xFF) : std::string("edx & 0xFFFFu")) + ");");
        return;
      case ZYDIS_MNEMONIC_OUT:
        if (op[1].size != 8) throw Unsupported();
        line("PLOV_SPILL(); PLOV_STORE_EBP(); pilot_stop_port_write(" +
             (op[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE ? chex((uint32_t)op[0].imm.value.u & 0xFF) : std::string("edx & 0xFFFFu")) +
             ", eax & 0xFFu);");
        return;
      case ZYDIS_MNEMONIC_INT:
        if ((op[0].imm.value.u & 0xFF) != 0x2D) throw Unsupported();
        line("PLOV_SPILL(); PLOV_STORE_EBP(); pilot_stop_debug_service(eax, ecx);");
        return;
      case ZYDIS_MNEMONIC_CPUID:
        line("{ uint32_t out[4]; PLOV_SPILL(); pilot_cpuid(eax, ecx, out); eax = out[0]; ebx = out[1]; ecx = out[2]; edx = out[3]; sw = plov_suspend_word(); }");
        return;
      case ZYDIS_MNEMONIC_XLAT:
        line("eax = plov_set_lo8(eax, plov_ld8(gm, ebx + (eax & 0xFFu)));");
        return;
      case ZYDIS_MNEMONIC_RDTSC:
        line("{ PLOV_SPILL(); const uint64_t t = pilot_rdtsc(); eax = (uint32_t)t; edx = (uint32_t)(t >> 32); sw = plov_suspend_word(); }");
        return;
      case ZYDIS_MNEMONIC_CALL: {
        if (relative_target(i, &t)) {
          line("esp -= 4; plov_st32(gm, esp, " + chex(next) + ");");
          call_host((d_.entries.count(t) ? fn_name(t) : stub(t)) + "();");
          return;
        }
        // The target is read before the return address is pushed.
        open(i);
        line("const uint32_t target = " + rd(op[0]) + ";");
        line("esp -= 4; plov_st32(gm, esp, " + chex(next) + ");");
        call_host("plov_indirect_call_target(target)();");
        close();
        return;
      }
      case ZYDIS_MNEMONIC_RET: {
        uint32_t n = i.visible() >= 1 ? (uint32_t)op[0].imm.value.u : 0;
        line("esp += " + std::to_string(4 + n) + "u; PLOV_SPILL(); return;");
        falls_ = false;
        return;
      }
      case ZYDIS_MNEMONIC_JMP:
        falls_ = false;
        if (relative_target(i, &t)) {
          std::string copy = dispatch_copy(t);
          line(copy.empty() ? transfer(t, true) : copy);
          return;
        }
        open(i);
        line("const uint32_t target = " + rd(op[0]) + ";");
        if (auto it = f_->switches.find(i.address); it != f_->switches.end()) {
          // The word the index selects is compared first, through a host jump table
          // on the index; any other word is compared with every known target.
          const SwitchTable& sw = it->second;
          if (internal_switch(*f_, sw)) {
            // One bound test, one compare with the word the index held and one host
            // indirect jump; any other word is looked up among the known targets.
            const std::string x = hex8(i.address);
            line("const uint32_t index = " + read_reg(sw.index) + ";");
            line("if (__builtin_expect(index < " + std::to_string(sw.count) + "u && target == switch_words_" + x +
                 "[index], 1)) goto *switch_labels_" + x + "[index];");
            line("const int known = plov_switch_find(target, switch_known_" + x + ", " +
                 std::to_string(distinct_targets(sw).size()) + "u);");
            line("if (known >= 0) goto *switch_known_labels_" + x + "[known];");
          } else {
            line("switch (" + read_reg(sw.index) + ") {");
            for (uint32_t n = 0; n < sw.count; ++n)
              line("  case " + std::to_string(n) + "u: if (__builtin_expect(target == " + chex(sw.targets[n]) + ", 1)) " +
                   transfer(sw.targets[n]) + " break;");
            line("  default: break;");
            line("}");
            // Cold path: the word is another known target (a table changed in guest
            // memory) or none of them.
            const std::vector<uint32_t> known = distinct_targets(sw);
            std::string list;
            for (uint32_t target : known) list += (list.empty() ? "" : ", ") + chex(target);
            line("static constexpr uint32_t known[] = {" + list + "};");
            line("switch (plov_switch_find(target, known, " + std::to_string(known.size()) + "u)) {");
            for (size_t n = 0; n < known.size(); ++n) line("  case " + std::to_string(n) + ": " + transfer(known[n]));
            line("  default: break;");
            line("}");
          }
        }
        line("PLOV_SPILL(); PLOV_STORE_EBP();");
        line("[[clang::musttail]] return plov_indirect_jump_target(target)();");
        close();
        return;
      default:
        break;
    }
    if (is_jcc(m) && i.in.address_width == 16 && m != ZYDIS_MNEMONIC_JCXZ) throw Unsupported();  // counts in CX
    if (is_jcc(m) && relative_target(i, &t)) {
      std::string c;
      if (m == ZYDIS_MNEMONIC_JECXZ) c = "ecx == 0";
      else if (m == ZYDIS_MNEMONIC_JCXZ) c = "(ecx & 0xFFFFu) == 0";
      else if (m == ZYDIS_MNEMONIC_LOOP) { line("ecx -= 1;"); c = "ecx != 0"; }
      else if (m == ZYDIS_MNEMONIC_LOOPE) { line("ecx -= 1;"); c = "ecx != 0 && fl.zf"; }
      else if (m == ZYDIS_MNEMONIC_LOOPNE) { line("ecx -= 1;"); c = "ecx != 0 && !fl.zf"; }
      else c = cond(m);
      line("if (" + c + ") " + transfer(t));
      return;
    }
    throw Unsupported();
  }

  std::string ea_no_segment(const ZydisDecodedOperand& o) {
    ZydisDecodedOperand copy = o;
    copy.mem.segment = ZYDIS_REGISTER_DS;
    return ea(copy);
  }

  void arith(const Insn& i, int w, bool lock) {
    const auto* op = i.op;
    ZydisMnemonic m = i.m();
    std::string fn;
    std::string extra;
    bool store = m != ZYDIS_MNEMONIC_CMP && m != ZYDIS_MNEMONIC_TEST;
    switch (m) {
      case ZYDIS_MNEMONIC_ADD: fn = "plov_add" + W(w) + "(fl, a, b)"; break;
      case ZYDIS_MNEMONIC_ADC: fn = "plov_add" + W(w) + "(fl, a, b, c)"; break;
      case ZYDIS_MNEMONIC_SUB: case ZYDIS_MNEMONIC_CMP: fn = "plov_sub" + W(w) + "(fl, a, b)"; break;
      case ZYDIS_MNEMONIC_SBB: fn = "plov_sub" + W(w) + "(fl, a, b, c)"; break;
      case ZYDIS_MNEMONIC_AND: case ZYDIS_MNEMONIC_TEST: fn = "plov_logic" + W(w) + "(fl, a & b)"; break;
      case ZYDIS_MNEMONIC_OR: fn = "plov_logic" + W(w) + "(fl, a | b)"; break;
      default: fn = "plov_logic" + W(w) + "(fl, a ^ b)"; break;
    }
    open(i);
    bool uses_carry = m == ZYDIS_MNEMONIC_ADC || m == ZYDIS_MNEMONIC_SBB;
    if (uses_carry) line("const uint32_t c = fl.cf ? 1u : 0u;");
    if (lock && is_mem(op[0]) && store) {
      line("const uint32_t b = " + rd(op[1], w) + ";");
      std::string body = fn;
      // The atomic update computes on a scratch flag record; the flags come from the old value.
      std::string scratch = body;
      scratch.replace(scratch.find("(fl,"), 4, "(t,");
      line("const uint32_t a = plov_atomic_rmw" + W(w) + "(gm, ea, [&](uint32_t a) { plov_flags t{}; return " + scratch + "; });");
      line("(void)" + fn + ";");
      close();
      return;
    }
    bool self_xor = (m == ZYDIS_MNEMONIC_XOR || m == ZYDIS_MNEMONIC_SUB) &&
                    op[0].type == ZYDIS_OPERAND_TYPE_REGISTER && op[1].type == ZYDIS_OPERAND_TYPE_REGISTER &&
                    op[0].reg.value == op[1].reg.value;
    if (self_xor) {
      line("const uint32_t a = 0, b = 0;");
    } else {
      line("const uint32_t a = " + rd(op[0]) + ";");
      line("const uint32_t b = " + rd(op[1], w) + ";");
    }
    if (store) line(wr(op[0], fn));
    else line("(void)" + fn + ";");
    if (m == ZYDIS_MNEMONIC_CMP || m == ZYDIS_MNEMONIC_SUB) {
      line("fa = a; fb = b;");
      compare_width_ = w;
    }
    close();
  }

  void unary(const Insn& i, int w, bool lock) {
    const auto* op = i.op;
    ZydisMnemonic m = i.m();
    std::string fn = m == ZYDIS_MNEMONIC_INC ? "plov_inc" + W(w) + "(fl, a)"
                   : m == ZYDIS_MNEMONIC_DEC ? "plov_dec" + W(w) + "(fl, a)"
                   : m == ZYDIS_MNEMONIC_NEG ? "plov_neg" + W(w) + "(fl, a)"
                   : "(~a & " + chex(w == 32 ? 0xFFFFFFFFu : (1u << w) - 1) + ")";
    open(i);
    if (lock && is_mem(op[0])) {
      std::string scratch = fn;
      if (scratch.find("(fl,") != std::string::npos) scratch.replace(scratch.find("(fl,"), 4, "(t,");
      line("const uint32_t a = plov_atomic_rmw" + W(w) + "(gm, ea, [&](uint32_t a) { plov_flags t{}; (void)t; return " + scratch + "; });");
      line("(void)" + fn + ";");
    } else {
      line("const uint32_t a = " + rd(op[0]) + ";");
      line(wr(op[0], fn));
    }
    close();
  }

  void multiply(const Insn& i, int w) {
    const auto* op = i.op;
    bool sign = i.m() == ZYDIS_MNEMONIC_IMUL;
    open(i);
    if (i.visible() == 1) {
      std::string s = rd(op[0]);
      if (w == 32) {
        if (sign) {
          line("const int64_t p = (int64_t)(int32_t)eax * (int64_t)(int32_t)" + s + ";");
          line("eax = (uint32_t)p; edx = (uint32_t)((uint64_t)p >> 32);");
          line("fl.cf = fl.of = p != (int64_t)(int32_t)eax;");
        } else {
          line("const uint64_t p = (uint64_t)eax * (uint64_t)" + s + ";");
          line("eax = (uint32_t)p; edx = (uint32_t)(p >> 32);");
          line("fl.cf = fl.of = edx != 0;");
        }
        line("plov_szp<32>(fl, eax);");
      } else if (w == 16) {
        if (sign) line("const int32_t p = (int32_t)(int16_t)eax * (int32_t)(int16_t)" + s + ";");
        else line("const uint32_t p = (eax & 0xFFFFu) * " + s + ";");
        line("eax = plov_set_lo16(eax, (uint32_t)p); edx = plov_set_lo16(edx, (uint32_t)p >> 16);");
        line(sign ? "fl.cf = fl.of = p != (int32_t)(int16_t)p;" : "fl.cf = fl.of = ((uint32_t)p >> 16) != 0;");
        line("plov_szp<16>(fl, eax);");
      } else {
        if (sign) line("const int32_t p = (int32_t)(int8_t)eax * (int32_t)(int8_t)" + s + ";");
        else line("const uint32_t p = (eax & 0xFFu) * " + s + ";");
        line("eax = plov_set_lo16(eax, (uint32_t)p);");
        line(sign ? "fl.cf = fl.of = p != (int32_t)(int8_t)p;" : "fl.cf = fl.of = ((uint32_t)p >> 8) != 0;");
        line("plov_szp<8>(fl, eax);");
      }
    } else {
      const ZydisDecodedOperand& a = i.visible() == 3 ? op[1] : op[0];
      const ZydisDecodedOperand& b = i.visible() == 3 ? op[2] : op[1];
      std::string sx = w == 32 ? "(int64_t)(int32_t)" : "(int64_t)(int16_t)";
      line("const int64_t p = " + sx + rd(a) + " * " + sx + "(" + rd(b, w) + ");");
      line("const uint32_t r = (uint32_t)p & " + chex(w == 32 ? 0xFFFFFFFFu : 0xFFFFu) + ";");
      line("fl.cf = fl.of = p != " + sx + "r;");
      line("plov_szp" + W(w) + "(fl, r);");
      line(wr(op[0], "r"));
    }
    close();
  }

  void divide(const Insn& i, int w, bool after_cdq) {
    bool sign = i.m() == ZYDIS_MNEMONIC_IDIV;
    open(i);
    std::string s = rd(i.op[0]);
    // The host division raises the arithmetic fault for a zero divisor; a quotient
    // wider than the destination keeps its low bits.
    if (w == 32) {
      if (sign && after_cdq) {
        // EDX is the sign extension of EAX: the dividend is EAX alone.
        line("const int64_t n = (int64_t)(int32_t)eax;");
        line("const int64_t d = plov_opaque((int64_t)(int32_t)" + s + ");");
        line("const int64_t q = n / d, r = n % d;");
      } else if (sign) {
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
        line("const int32_t n = (int32_t)(((edx & 0xFFFFu) << 16) | (eax & 0xFFFFu));");
        line("const int32_t d = plov_opaque((int32_t)(int16_t)" + s + ");");
      } else {
        line("const uint32_t n = ((edx & 0xFFFFu) << 16) | (eax & 0xFFFFu);");
        line("const uint32_t d = plov_opaque((uint32_t)" + s + ");");
      }
      line("const auto q = n / d, r = n % d;");
      line("eax = plov_set_lo16(eax, (uint32_t)q); edx = plov_set_lo16(edx, (uint32_t)r);");
    } else {
      if (sign) {
        line("const int32_t n = (int32_t)(int16_t)eax;");
        line("const int32_t d = plov_opaque((int32_t)(int8_t)" + s + ");");
      } else {
        line("const uint32_t n = eax & 0xFFFFu;");
        line("const uint32_t d = plov_opaque((uint32_t)" + s + ");");
      }
      line("const auto q = n / d, r = n % d;");
      line("eax = plov_set_lo16(eax, ((uint32_t)q & 0xFFu) | (((uint32_t)r & 0xFFu) << 8));");
    }
    close();
  }

  void bit_test(const Insn& i, int w) {
    const auto* op = i.op;
    ZydisMnemonic m = i.m();
    out_ << "  { // " << hex8(i.address) << ": " << i.text << "\n";
    std::string bitexpr;
    if (op[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
      bitexpr = std::to_string((uint32_t)op[1].imm.value.u & (w - 1)) + "u";
      if (is_mem(op[0])) line("const uint32_t ea = " + ea(op[0]) + ";");
    } else {
      line("const uint32_t off = " + rd(op[1]) + ";");
      if (is_mem(op[0])) {
        // A register bit offset reaches beyond the addressed word.
        std::string sx = w == 32 ? "(int32_t)off" : "(int32_t)(int16_t)off";
        line("const uint32_t ea = " + ea(op[0]) + " + (uint32_t)((" + sx + " >> " + (w == 32 ? "5" : "4") +
             ") * " + std::to_string(w / 8) + ");");
      }
      bitexpr = "(off & " + std::to_string(w - 1) + "u)";
    }
    line("const uint32_t a = " + rd(op[0]) + ";");
    line("const uint32_t bit = " + bitexpr + ";");
    line("fl.cf = ((a >> bit) & 1u) != 0;");
    if (m == ZYDIS_MNEMONIC_BTS) line(wr(op[0], "a | (1u << bit)"));
    if (m == ZYDIS_MNEMONIC_BTR) line(wr(op[0], "a & ~(1u << bit)"));
    if (m == ZYDIS_MNEMONIC_BTC) line(wr(op[0], "a ^ (1u << bit)"));
    close();
  }

  void string_op(const Insn& i) {
    ZydisMnemonic m = i.m();
    int size = 0;
    std::string kind;
    switch (m) {
      case ZYDIS_MNEMONIC_MOVSB: size = 1; kind = "movs"; break;
      case ZYDIS_MNEMONIC_MOVSW: size = 2; kind = "movs"; break;
      case ZYDIS_MNEMONIC_MOVSD: size = 4; kind = "movs"; break;
      case ZYDIS_MNEMONIC_STOSB: size = 1; kind = "stos"; break;
      case ZYDIS_MNEMONIC_STOSW: size = 2; kind = "stos"; break;
      case ZYDIS_MNEMONIC_STOSD: size = 4; kind = "stos"; break;
      case ZYDIS_MNEMONIC_LODSB: size = 1; kind = "lods"; break;
      case ZYDIS_MNEMONIC_LODSW: size = 2; kind = "lods"; break;
      case ZYDIS_MNEMONIC_LODSD: size = 4; kind = "lods"; break;
      case ZYDIS_MNEMONIC_SCASB: size = 1; kind = "scas"; break;
      case ZYDIS_MNEMONIC_SCASW: size = 2; kind = "scas"; break;
      case ZYDIS_MNEMONIC_SCASD: size = 4; kind = "scas"; break;
      case ZYDIS_MNEMONIC_CMPSB: size = 1; kind = "cmps"; break;
      case ZYDIS_MNEMONIC_CMPSW: size = 2; kind = "cmps"; break;
      default: size = 4; kind = "cmps"; break;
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
      if (kind == "movs") line("plov_rep_movs" + S + "(gm, esi, edi, ecx, down);");
      else if (kind == "stos") line("plov_rep_stos" + S + "(gm, edi, ecx, " + acc + ", down);");
      else if (kind == "lods") line("plov_rep_lods" + S + "(gm, esi, ecx, eax, down);");
      else if (kind == "scas") line("plov_rep_scas" + S + "(fl, gm, edi, ecx, " + acc + ", down, " + (repne ? "false" : "true") + ");");
      else line("plov_rep_cmps" + S + "(fl, gm, esi, edi, ecx, down, " + (repne ? "false" : "true") + ");");
    } else {
      if (kind == "movs") line("plov_st" + wbits + "(gm, edi, plov_ld" + wbits + "(gm, esi)); esi += step; edi += step;");
      else if (kind == "stos") line("plov_st" + wbits + "(gm, edi, " + acc + "); edi += step;");
      else if (kind == "lods") {
        std::string v = "plov_ld" + wbits + "(gm, esi)";
        line(size == 4 ? "eax = " + v + ";" : size == 2 ? "eax = plov_set_lo16(eax, " + v + ");" : "eax = plov_set_lo8(eax, " + v + ");");
        line("esi += step;");
      } else if (kind == "scas") line("plov_sub<" + wbits + ">(fl, " + acc + ", plov_ld" + wbits + "(gm, edi)); edi += step;");
      else {
        line("const uint32_t a = plov_ld" + wbits + "(gm, esi);");
        line("const uint32_t b = plov_ld" + wbits + "(gm, edi);");
        line("plov_sub<" + wbits + ">(fl, a, b); esi += step; edi += step;");
      }
    }
    close();
  }
};

void write_unit_header(std::ostringstream& o) {
  o << "// Generated title code. Produced by plov_translator; do not edit.\n";
  o << "#include \"generated_decls.h\"\n\n";
  o << "#pragma clang diagnostic ignored \"-Wunused-label\"\n";
  o << "#pragma clang diagnostic ignored \"-Wunused-variable\"\n";
  o << "#pragma clang diagnostic ignored \"-Wunreachable-code\"\n\n";
}

}  // namespace

std::string sha256_hex(const uint8_t* data, size_t size) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(data, size, md, &len, EVP_sha256(), nullptr);
  std::string s;
  char b[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(b, sizeof b, "%02x", md[i]);
    s += b;
  }
  return s;
}

bool read_profile(const std::string& path, Profile* out, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot open profile " + path;
    return false;
  }
  Profile p;
  std::string ln;
  int n = 0;
  auto num = [&](const std::string& s, uint32_t* v) {
    try {
      size_t used = 0;
      unsigned long x = std::stoul(s, &used, 0);
      if (used != s.size() || x > 0xFFFFFFFFul) return false;
      *v = (uint32_t)x;
      return true;
    } catch (...) {
      return false;
    }
  };
  while (std::getline(in, ln)) {
    ++n;
    if (auto h = ln.find('#'); h != std::string::npos) ln.resize(h);
    std::istringstream s(ln);
    std::string key;
    if (!(s >> key)) continue;
    std::string a, b;
    s >> a >> b;
    uint32_t v = 0;
    auto bad = [&]() {
      *error = path + ":" + std::to_string(n) + ": bad line for key " + key;
      return false;
    };
    if (key == "name") p.name = a;
    else if (key == "xbe_sha256") p.xbe_sha256 = a;
    else if (key == "entry") { if (!num(a, &v)) return bad(); p.entry = v; }
    else if (key == "known_entry") { if (!num(a, &v)) return bad(); p.known_entries.push_back(v); }
    else if (key == "hooked") { if (!num(a, &v)) return bad(); p.hooked.push_back(v); }
    else if (key == "replaced") { if (a.empty() || !num(b, &v)) return bad(); p.replaced.push_back({a, v}); }
    else return bad();
  }
  if (p.name.empty()) {
    *error = path + ": profile has no name";
    return false;
  }
  *out = std::move(p);
  return true;
}

std::vector<std::string> output_names(int units) {
  std::vector<std::string> names{"generated_decls.h", "generated_tables.cpp", "generated_stubs.cpp"};
  for (int u = 0; u < units; ++u) names.push_back("generated_unit_" + std::to_string(u) + ".cpp");
  return names;
}

bool translate(const xbe::Image& image, const Profile& profile, const Options& options, Result* result,
               std::string* error) {
  if (options.units < 1 || options.units > 64) {
    *error = "unit count outside 1..64";
    return false;
  }
  Decoder dec(image);
  Discovery disc(image, dec);
  uint32_t entry = profile.entry ? profile.entry : image.entry_point;
  if (!dec.code_at(entry)) {
    *error = "entry point " + hex8(entry) + " holds no decodable code";
    return false;
  }
  std::vector<uint32_t> roots{entry};
  roots.insert(roots.end(), profile.known_entries.begin(), profile.known_entries.end());
  roots.insert(roots.end(), profile.hooked.begin(), profile.hooked.end());
  for (const auto& r : profile.replaced) roots.push_back(r.address);
  for (uint32_t r : roots)
    if (!dec.code_at(r)) {
      *error = "profile entry " + hex8(r) + " holds no decodable code in an executable section";
      return false;
    }
  disc.run(roots);

  Emitter em(disc, dec, entry);
  std::vector<std::ostringstream> units(options.units);
  for (auto& u : units) write_unit_header(u);
  size_t n = 0;
  for (auto& [addr, f] : disc.functions) {
    units[n % units.size()] << em.function(f);
    ++n;
  }
  for (int u = 0; u < options.units; ++u)
    result->files["generated_unit_" + std::to_string(u) + ".cpp"] = units[u].str();
  disc.stubs.insert(em.used_stubs.begin(), em.used_stubs.end());

  std::ostringstream decls;
  decls << "// Generated title code declarations. Produced by plov_translator; do not edit.\n"
        << "#pragma once\n#include \"runtime/generated/generated_abi.h\"\n\n";
  for (auto& [addr, f] : disc.functions) decls << "void " << Emitter::fn_name(addr) << "();\n";
  for (uint32_t s : disc.stubs) decls << "void " << Emitter::stub_name(s) << "();\n";
  result->files["generated_decls.h"] = decls.str();

  std::ostringstream stubs;
  stubs << "// Undiscovered-target stubs. Produced by plov_translator; do not edit.\n"
        << "#include \"generated_decls.h\"\n\n";
  for (uint32_t s : disc.stubs)
    stubs << "void " << Emitter::stub_name(s) << "() { pilot_stop_generated(\"undiscovered direct target\", "
          << chex(s) << "); }\n";
  result->files["generated_stubs.cpp"] = stubs.str();

  // Function table rows, kernel import table and build-profile constants.
  std::ostringstream t;
  t << "// Generated tables of one title build. Produced by plov_translator; do not edit.\n"
    << "#include \"generated_decls.h\"\n\n\n";
  t << "const title_function_row title_function_rows[] = {\n";
  for (auto& [addr, f] : disc.functions) t << "  {" << chex(addr) << ", " << Emitter::fn_name(addr) << "},\n";
  t << "};\nconst std::size_t title_function_row_count = " << disc.functions.size() << ";\n\n";
  t << "const pilot_kernel_import_row pilot_kernel_import_rows[] = {\n";
  for (const auto& k : image.kernel_imports)
    t << "  {" << chex(k.slot_address) << ", " << k.ordinal << "u, \"" << kernel_export_name(k.ordinal) << "\"},\n";
  if (image.kernel_imports.empty()) t << "  {0u, 0u, \"\"},\n";
  t << "};\nconst std::size_t pilot_kernel_import_count = " << image.kernel_imports.size() << ";\n\n";
  t << "const pilot_stub_row pilot_undiscovered_stubs[] = {\n";
  for (uint32_t s : disc.stubs) t << "  {" << chex(s) << ", " << Emitter::stub_name(s) << "},\n";
  if (disc.stubs.empty()) t << "  {0u, nullptr},\n";
  t << "};\nconst std::size_t pilot_undiscovered_stub_count = " << disc.stubs.size() << ";\n\n";
  t << "const pilot_replaced_function_row pilot_replaced_functions[] = {\n";
  for (const auto& r : profile.replaced) {
    // Code length: bytes from the entry up to the end of its last instruction.
    uint32_t length = 0;
    auto it = disc.functions.find(r.address);
    if (it != disc.functions.end() && !it->second.insns.empty()) {
      uint32_t last = *it->second.insns.rbegin();
      length = dec.at(last)->next() - r.address;
    }
    uint32_t avail = 0;
    const uint8_t* bytes = image.bytes_at(r.address, &avail);
    std::string digest = bytes && avail >= length ? sha256_hex(bytes, length) : std::string(64, '0');
    t << "  {\"" << r.name << "\", " << chex(r.address) << ", " << length << "u, \"" << digest << "\"},\n";
  }
  if (profile.replaced.empty()) t << "  {\"\", 0u, 0u, \"\"},\n";
  t << "};\nconst std::size_t pilot_replaced_function_count = " << profile.replaced.size() << ";\n\n";
  t << "const char pilot_profile_name[] = \"" << profile.name << "\";\n";
  t << "const char pilot_profile_xbe_sha256[] = \"" << sha256_hex(image.file.data(), image.file.size()) << "\";\n";
  t << "const uint32_t pilot_profile_entry_address = " << chex(entry) << ";\n";
  t << "const uint32_t pilot_profile_code_low = " << chex(image.code_low()) << ";\n";
  t << "const uint32_t pilot_profile_code_high = " << chex(image.code_high()) << ";\n";
  result->files["generated_tables.cpp"] = t.str();

  result->functions = disc.functions.size();
  result->stubs = disc.stubs.size();
  result->instructions = em.instructions;
  result->unsupported = em.unsupported;
  for (auto& [a, f] : disc.functions) result->switch_tables += f.switches.size();
  return true;
}

}  // namespace plov::translate
