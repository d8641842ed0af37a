// Lowering of control flow: direct and indirect jumps, switch jumps, conditional
// branches, JCXZ/JECXZ and the LOOP forms, calls and returns.
#include "emitter.h"

namespace plov::translate {

void Emitter::lower_flow(const Insn& i) {
  const auto* op = i.op;
  const ZydisMnemonic m = i.m();
  const uint32_t next = i.next();
  uint32_t t = 0;

  switch (m) {
    case ZYDIS_MNEMONIC_CALL: {
      if (relative_target(i, &t) && is_entry(t) && is_frame_routine(&FrameRoutines::setjmps, t)) {
        bound_setjmp_call(t, next);
        return;
      }
      if (relative_target(i, &t) && has_reg_entry(t)) {
        line("esp -= 4; plov_st32(gm, esp, " + chex(next) + ");");
        if (f_->frame_publishing) line("PLOV_PUBLISH_FRAME();");
        line("PLOV_REG_CALL(" + reg_name(t) + ");");
        df_known_ = -1;
        return;
      }
      if (relative_target(i, &t)) {
        line("esp -= 4; plov_st32(gm, esp, " + chex(next) + ");");
        call_host((is_entry(t) ? callee(t) : stub(t)) + "();");
        return;
      }
      // The target is read before the return address is pushed. A translated target
      // with a register entry takes the registers in host registers, as a direct
      // call does; any other goes through the table path's register entry, which
      // passes them through the context.
      open(i);
      line("const uint32_t target = " + rd(op[0]) + ";");
      line("esp -= 4; plov_st32(gm, esp, " + chex(next) + ");");
      if (f_->frame_publishing) line("PLOV_PUBLISH_FRAME();");
      line("PLOV_REG_CALL(plov_indirect_reg_entry(target));");
      df_known_ = -1;
      close();
      return;
    }
    case ZYDIS_MNEMONIC_RET: {
      uint32_t n = i.visible() >= 1 ? (uint32_t)op[0].imm.value.u : 0;
      if (reg_body_)
        line("esp += " + std::to_string(4 + n) + "u; PLOV_REG_RETURN();");
      else
        line("esp += " + std::to_string(4 + n) + "u; PLOV_SPILL(); " + disarm() + "return;");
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
      if (reg_body_) {
        // A register body stays a tail call where the target has a register entry.
        line("PLOV_REG_JUMP(target);");
        close();
        return;
      }
      line("PLOV_SPILL(); PLOV_STORE_EBP();");
      // The jump of a longjmp routine to the saved return address: the host jump
      // into the frame that armed the slot, once the title's code restored the rest.
      if (completes_jump_) line("pilot_longjmp(jump_buffer, eax);");
      line(disarm() + "[[clang::musttail]] return plov_indirect_jump_target(target)();");
      close();
      return;
    default:
      break;
  }
  if (is_jcc(m) && i.in.address_width == 16 && m != ZYDIS_MNEMONIC_JCXZ) throw Unsupported();  // counts in CX
  if (is_jcc(m) && relative_target(i, &t)) {
    std::string c;
    if (m == ZYDIS_MNEMONIC_JECXZ)
      c = "ecx == 0";
    else if (m == ZYDIS_MNEMONIC_JCXZ)
      c = "(ecx & 0xFFFFu) == 0";
    else if (m == ZYDIS_MNEMONIC_LOOP) {
      line("ecx -= 1;");
      c = "ecx != 0";
    } else if (m == ZYDIS_MNEMONIC_LOOPE) {
      line("ecx -= 1;");
      c = "ecx != 0 && fl.zf";
    } else if (m == ZYDIS_MNEMONIC_LOOPNE) {
      line("ecx -= 1;");
      c = "ecx != 0 && !fl.zf";
    } else
      c = cond(m);
    line("if (" + c + ") " + transfer(t));
    return;
  }
  throw Unsupported();
}

std::string Emitter::dispatch_copy(uint32_t t) {
  // A jump to another entry stays a tail transfer.
  if (copying_ || !f_->insns.count(t) || (t != f_->entry && is_entry(t))) return "";
  std::vector<const Insn*> run;
  for (uint32_t a = t;;) {
    if (!f_->insns.count(a) || run.size() >= 10) return "";
    const Insn* i = dec_.at(a);
    if (!i->valid) return "";
    ZydisMnemonic m = i->m();
    run.push_back(i);
    if (m == ZYDIS_MNEMONIC_JMP) {
      if (!f_->switches.count(a)) return "";
      break;
    }
    if (m == ZYDIS_MNEMONIC_CALL || m == ZYDIS_MNEMONIC_RET || m == ZYDIS_MNEMONIC_LOOP || m == ZYDIS_MNEMONIC_LOOPE ||
        m == ZYDIS_MNEMONIC_LOOPNE)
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
    if (f_->loop_headers.count(i->address)) copy += (reg_body_ ? "  PLOV_REG_SAFEPOINT();\n" : "  PLOV_SAFEPOINT();\n");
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

}  // namespace plov::translate
