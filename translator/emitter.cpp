#include "emitter.h"

#include <algorithm>
#include <array>
#include <span>

namespace plov::translate {
namespace {

// The family each instruction belongs to, and so the file that lowers it
// (lower_<family>.cpp). An instruction of no family (system instructions without
// a lowering, SSE2) becomes a stop that names it.
enum class Family : uint8_t { none, integer, string, atomic, flow, special, sse, x87 };

constexpr ZydisMnemonic integer_mnemonics[] = {
    ZYDIS_MNEMONIC_MOV,     ZYDIS_MNEMONIC_MOVZX,  ZYDIS_MNEMONIC_MOVSX,  ZYDIS_MNEMONIC_LEA,     ZYDIS_MNEMONIC_XLAT,
    ZYDIS_MNEMONIC_PUSH,    ZYDIS_MNEMONIC_POP,    ZYDIS_MNEMONIC_PUSHAD, ZYDIS_MNEMONIC_POPAD,   ZYDIS_MNEMONIC_LEAVE,
    ZYDIS_MNEMONIC_ADD,     ZYDIS_MNEMONIC_ADC,    ZYDIS_MNEMONIC_SUB,    ZYDIS_MNEMONIC_SBB,     ZYDIS_MNEMONIC_AND,
    ZYDIS_MNEMONIC_OR,      ZYDIS_MNEMONIC_XOR,    ZYDIS_MNEMONIC_CMP,    ZYDIS_MNEMONIC_TEST,    ZYDIS_MNEMONIC_INC,
    ZYDIS_MNEMONIC_DEC,     ZYDIS_MNEMONIC_NEG,    ZYDIS_MNEMONIC_NOT,    ZYDIS_MNEMONIC_SHL,     ZYDIS_MNEMONIC_SHR,
    ZYDIS_MNEMONIC_SAR,     ZYDIS_MNEMONIC_ROL,    ZYDIS_MNEMONIC_ROR,    ZYDIS_MNEMONIC_RCL,     ZYDIS_MNEMONIC_RCR,
    ZYDIS_MNEMONIC_SHLD,    ZYDIS_MNEMONIC_SHRD,   ZYDIS_MNEMONIC_MUL,    ZYDIS_MNEMONIC_IMUL,    ZYDIS_MNEMONIC_DIV,
    ZYDIS_MNEMONIC_IDIV,    ZYDIS_MNEMONIC_CDQ,    ZYDIS_MNEMONIC_CWD,    ZYDIS_MNEMONIC_CWDE,    ZYDIS_MNEMONIC_CBW,
    ZYDIS_MNEMONIC_BSWAP,   ZYDIS_MNEMONIC_BSF,    ZYDIS_MNEMONIC_BSR,    ZYDIS_MNEMONIC_BT,      ZYDIS_MNEMONIC_BTS,
    ZYDIS_MNEMONIC_BTR,     ZYDIS_MNEMONIC_BTC,    ZYDIS_MNEMONIC_SETB,   ZYDIS_MNEMONIC_SETBE,   ZYDIS_MNEMONIC_SETL,
    ZYDIS_MNEMONIC_SETLE,   ZYDIS_MNEMONIC_SETNB,  ZYDIS_MNEMONIC_SETNBE, ZYDIS_MNEMONIC_SETNL,   ZYDIS_MNEMONIC_SETNLE,
    ZYDIS_MNEMONIC_SETNO,   ZYDIS_MNEMONIC_SETNP,  ZYDIS_MNEMONIC_SETNS,  ZYDIS_MNEMONIC_SETNZ,   ZYDIS_MNEMONIC_SETO,
    ZYDIS_MNEMONIC_SETP,    ZYDIS_MNEMONIC_SETS,   ZYDIS_MNEMONIC_SETZ,   ZYDIS_MNEMONIC_CMOVB,   ZYDIS_MNEMONIC_CMOVBE,
    ZYDIS_MNEMONIC_CMOVL,   ZYDIS_MNEMONIC_CMOVLE, ZYDIS_MNEMONIC_CMOVNB, ZYDIS_MNEMONIC_CMOVNBE, ZYDIS_MNEMONIC_CMOVNL,
    ZYDIS_MNEMONIC_CMOVNLE, ZYDIS_MNEMONIC_CMOVNO, ZYDIS_MNEMONIC_CMOVNP, ZYDIS_MNEMONIC_CMOVNS,  ZYDIS_MNEMONIC_CMOVNZ,
    ZYDIS_MNEMONIC_CMOVO,   ZYDIS_MNEMONIC_CMOVP,  ZYDIS_MNEMONIC_CMOVS,  ZYDIS_MNEMONIC_CMOVZ,   ZYDIS_MNEMONIC_CLC,
    ZYDIS_MNEMONIC_STC,     ZYDIS_MNEMONIC_CMC,    ZYDIS_MNEMONIC_LAHF,   ZYDIS_MNEMONIC_SAHF,
};
// Zydis uses one mnemonic for the string MOVSD and the SSE2 scalar move, and likewise for CMPSD,
// so the mnemonic alone does not tell the two apart: both go to the same family.
constexpr ZydisMnemonic string_mnemonics[] = {
    ZYDIS_MNEMONIC_MOVSB, ZYDIS_MNEMONIC_MOVSW, ZYDIS_MNEMONIC_MOVSD, ZYDIS_MNEMONIC_STOSB, ZYDIS_MNEMONIC_STOSW,
    ZYDIS_MNEMONIC_STOSD, ZYDIS_MNEMONIC_LODSB, ZYDIS_MNEMONIC_LODSW, ZYDIS_MNEMONIC_LODSD, ZYDIS_MNEMONIC_SCASB,
    ZYDIS_MNEMONIC_SCASW, ZYDIS_MNEMONIC_SCASD, ZYDIS_MNEMONIC_CMPSB, ZYDIS_MNEMONIC_CMPSW, ZYDIS_MNEMONIC_CMPSD,
    ZYDIS_MNEMONIC_CLD,   ZYDIS_MNEMONIC_STD,
};
// A LOCK prefix does not change the mnemonic, so a locked ADD or INC still belongs to the integer
// family.
constexpr ZydisMnemonic atomic_mnemonics[] = {
    ZYDIS_MNEMONIC_XCHG,   ZYDIS_MNEMONIC_XADD,   ZYDIS_MNEMONIC_CMPXCHG, ZYDIS_MNEMONIC_CMPXCHG8B,
    ZYDIS_MNEMONIC_MFENCE, ZYDIS_MNEMONIC_LFENCE, ZYDIS_MNEMONIC_SFENCE,
};
// And every conditional branch and LOOP form (is_jcc).
constexpr ZydisMnemonic flow_mnemonics[] = {
    ZYDIS_MNEMONIC_JMP,
    ZYDIS_MNEMONIC_CALL,
    ZYDIS_MNEMONIC_RET,
};
constexpr ZydisMnemonic special_mnemonics[] = {
    ZYDIS_MNEMONIC_NOP,   ZYDIS_MNEMONIC_PAUSE, ZYDIS_MNEMONIC_INT3,  ZYDIS_MNEMONIC_HLT, ZYDIS_MNEMONIC_PUSHFD,
    ZYDIS_MNEMONIC_POPFD, ZYDIS_MNEMONIC_CLI,   ZYDIS_MNEMONIC_STI,   ZYDIS_MNEMONIC_IN,  ZYDIS_MNEMONIC_OUT,
    ZYDIS_MNEMONIC_INT,   ZYDIS_MNEMONIC_CPUID, ZYDIS_MNEMONIC_RDTSC,
};
// x87 instructions; lower_x87 stops on the operand forms it has no lowering for.
constexpr ZydisMnemonic x87_mnemonics[] = {
    ZYDIS_MNEMONIC_FLD,    ZYDIS_MNEMONIC_FILD,    ZYDIS_MNEMONIC_FLD1,    ZYDIS_MNEMONIC_FLDZ,
    ZYDIS_MNEMONIC_FLDPI,  ZYDIS_MNEMONIC_FLDL2E,  ZYDIS_MNEMONIC_FLDLN2,  ZYDIS_MNEMONIC_FST,
    ZYDIS_MNEMONIC_FSTP,   ZYDIS_MNEMONIC_FIST,    ZYDIS_MNEMONIC_FISTP,   ZYDIS_MNEMONIC_FADD,
    ZYDIS_MNEMONIC_FADDP,  ZYDIS_MNEMONIC_FSUB,    ZYDIS_MNEMONIC_FSUBP,   ZYDIS_MNEMONIC_FSUBR,
    ZYDIS_MNEMONIC_FSUBRP, ZYDIS_MNEMONIC_FMUL,    ZYDIS_MNEMONIC_FMULP,   ZYDIS_MNEMONIC_FDIV,
    ZYDIS_MNEMONIC_FDIVP,  ZYDIS_MNEMONIC_FDIVR,   ZYDIS_MNEMONIC_FDIVRP,  ZYDIS_MNEMONIC_FCHS,
    ZYDIS_MNEMONIC_FABS,   ZYDIS_MNEMONIC_FXCH,    ZYDIS_MNEMONIC_FSQRT,   ZYDIS_MNEMONIC_FRNDINT,
    ZYDIS_MNEMONIC_FSCALE, ZYDIS_MNEMONIC_F2XM1,   ZYDIS_MNEMONIC_FYL2X,   ZYDIS_MNEMONIC_FPATAN,
    ZYDIS_MNEMONIC_FCOS,   ZYDIS_MNEMONIC_FSINCOS, ZYDIS_MNEMONIC_FCOM,    ZYDIS_MNEMONIC_FCOMP,
    ZYDIS_MNEMONIC_FCOMPP, ZYDIS_MNEMONIC_FUCOM,   ZYDIS_MNEMONIC_FUCOMP,  ZYDIS_MNEMONIC_FUCOMPP,
    ZYDIS_MNEMONIC_FCOMI,  ZYDIS_MNEMONIC_FCOMIP,  ZYDIS_MNEMONIC_FUCOMI,  ZYDIS_MNEMONIC_FUCOMIP,
    ZYDIS_MNEMONIC_FTST,   ZYDIS_MNEMONIC_FNSTSW,  ZYDIS_MNEMONIC_FNCLEX,  ZYDIS_MNEMONIC_FLDCW,
    ZYDIS_MNEMONIC_FNSTCW, ZYDIS_MNEMONIC_FWAIT,   ZYDIS_MNEMONIC_FCMOVB,  ZYDIS_MNEMONIC_FCMOVNB,
    ZYDIS_MNEMONIC_FCMOVE, ZYDIS_MNEMONIC_FCMOVNE, ZYDIS_MNEMONIC_FCMOVBE, ZYDIS_MNEMONIC_FCMOVNBE,
    ZYDIS_MNEMONIC_FCMOVU, ZYDIS_MNEMONIC_FCMOVNU, ZYDIS_MNEMONIC_FIADD,   ZYDIS_MNEMONIC_FISUB,
    ZYDIS_MNEMONIC_FISUBR, ZYDIS_MNEMONIC_FIMUL,   ZYDIS_MNEMONIC_FIDIV,   ZYDIS_MNEMONIC_FIDIVR,
    ZYDIS_MNEMONIC_FICOM,  ZYDIS_MNEMONIC_FICOMP,  ZYDIS_MNEMONIC_FXAM,    ZYDIS_MNEMONIC_FNINIT,
    ZYDIS_MNEMONIC_FSIN,   ZYDIS_MNEMONIC_FPTAN,   ZYDIS_MNEMONIC_FPREM,   ZYDIS_MNEMONIC_FPREM1,
};

// Looks the family up in a flat table that is built once, on the first call, and indexed by
// mnemonic.
Family family_of(ZydisMnemonic m) {
  using Table = std::array<Family, ZYDIS_MNEMONIC_MAX_VALUE + 1>;
  static const Table table = [] {
    // Value-initialised, so a mnemonic that no list names stays Family::none, the enumerator with
    // value 0.
    Table t{};
    auto put = [&](Family f, std::span<const ZydisMnemonic> ms) {
      for (ZydisMnemonic x : ms) t[x] = f;
    };
    // A later put overwrites an earlier one, so the order decides the family of a mnemonic that
    // two lists share.
    put(Family::integer, integer_mnemonics);
    put(Family::string, string_mnemonics);
    put(Family::atomic, atomic_mnemonics);
    put(Family::flow, flow_mnemonics);
    put(Family::special, special_mnemonics);
    put(Family::sse, sse_mnemonics());
    put(Family::x87, x87_mnemonics);
    // Runs last, so whatever is_jcc accepts ends as flow even if a list above named it.
    for (int x = 0; x <= ZYDIS_MNEMONIC_MAX_VALUE; ++x)
      if (is_jcc((ZydisMnemonic)x)) t[x] = Family::flow;
    return t;
  }();
  // The unsigned cast turns a negative value into a large one, so a single comparison covers both
  // ends of the range.
  return (unsigned)m < table.size() ? table[m] : Family::none;
}

}  // namespace

// Maps a guest register to the 32-bit host variable that holds it and the part of it that is
// meant. Kinds 32, 16 and 8 are widths from bit 0; kind 9 is no width but marks the second byte,
// bits 8 to 15. AH, for example, is {"eax", 9}, so it shares its variable with EAX, AX and AL.
RegRef reg_ref(ZydisRegister r) {
  switch (r) {
    case ZYDIS_REGISTER_EAX:
      return {"eax", 32};
    case ZYDIS_REGISTER_ECX:
      return {"ecx", 32};
    case ZYDIS_REGISTER_EDX:
      return {"edx", 32};
    case ZYDIS_REGISTER_EBX:
      return {"ebx", 32};
    case ZYDIS_REGISTER_ESP:
      return {"esp", 32};
    case ZYDIS_REGISTER_EBP:
      return {"ebp", 32};
    case ZYDIS_REGISTER_ESI:
      return {"esi", 32};
    case ZYDIS_REGISTER_EDI:
      return {"edi", 32};
    case ZYDIS_REGISTER_AX:
      return {"eax", 16};
    case ZYDIS_REGISTER_CX:
      return {"ecx", 16};
    case ZYDIS_REGISTER_DX:
      return {"edx", 16};
    case ZYDIS_REGISTER_BX:
      return {"ebx", 16};
    case ZYDIS_REGISTER_SP:
      return {"esp", 16};
    case ZYDIS_REGISTER_BP:
      return {"ebp", 16};
    case ZYDIS_REGISTER_SI:
      return {"esi", 16};
    case ZYDIS_REGISTER_DI:
      return {"edi", 16};
    case ZYDIS_REGISTER_AL:
      return {"eax", 8};
    case ZYDIS_REGISTER_CL:
      return {"ecx", 8};
    case ZYDIS_REGISTER_DL:
      return {"edx", 8};
    case ZYDIS_REGISTER_BL:
      return {"ebx", 8};
    case ZYDIS_REGISTER_AH:
      return {"eax", 9};
    case ZYDIS_REGISTER_CH:
      return {"ecx", 9};
    case ZYDIS_REGISTER_DH:
      return {"edx", 9};
    case ZYDIS_REGISTER_BH:
      return {"ebx", 9};
    default:
      // Registers outside the general-purpose set get an empty result; callers test the base for
      // null or the kind for 32 before they use it.
      return {};
  }
}

// True when each target is an instruction of this function, which is enough for a goto because
// body() writes a label before each instruction, not just before those in f.labels. A table
// without targets also counts as internal.
bool Emitter::internal_switch(const Function& f, const SwitchTable& sw) {
  for (uint32_t t : sw.targets)
    if (!f.insns.count(t)) return false;
  return true;
}

// Keeps the order of first appearance: targets A, B, A, C give A, B, C. The linear search makes
// the cost quadratic in the number of distinct targets at worst.
std::vector<uint32_t> Emitter::distinct_targets(const SwitchTable& sw) {
  std::vector<uint32_t> known;
  for (uint32_t t : sw.targets)
    if (std::find(known.begin(), known.end(), t) == known.end()) known.push_back(t);
  return known;
}

// Builds the table once and keeps it, so discovery must have finished before the first query:
// entries added later are not seen. Without entries the table stays empty, and lookups answer
// false.
void Emitter::index_entries() {
  if (!entry_flags_.empty() || d_.entries.empty()) return;
  // Lowering asks for every transfer target whether it is an entry: a flat table over
  // the entries' range answers in one load where the set of a large image takes a
  // chain of cache misses.
  entry_flags_low_ = *d_.entries.begin();
  // One byte per address, both ends included: entries 0x1000 and 0x1010 need 17 bytes. Bit 0 marks
  // an entry; has_reg_entry() later adds bit 1 for those with a register form.
  entry_flags_.assign(*d_.entries.rbegin() - entry_flags_low_ + 1, 0);
  for (uint32_t e : d_.entries) entry_flags_[e - entry_flags_low_] = 1;
}

bool Emitter::is_entry(uint32_t a) {
  index_entries();
  // An address below the lowest entry wraps to a large offset and fails the size test, so no
  // separate lower bound is needed.
  const uint32_t o = a - entry_flags_low_;
  return o < entry_flags_.size() && (entry_flags_[o] & 1);
}

// Tells whether the function at t also gets a register-passing form. The first call settles this
// for all functions at once, so the answer for a callee does not depend on whether its text has
// been written yet.
bool Emitter::has_reg_entry(uint32_t t) {
  if (!reg_entries_known_) {
    reg_entries_known_ = true;
    index_entries();
    // Every function-table entry: direct calls reach it by name, indirect calls
    // through the table of register entries.
    for (const auto& [c, fn] : d_.functions) {
      // Passing is_entry() also guarantees that the write to entry_flags_ below is within the
      // table.
      if (!is_entry(c) || standin(c)) continue;
      if (is_frame_routine(&FrameRoutines::setjmps, c) || is_frame_routine(&FrameRoutines::throws, c) ||
          is_frame_routine(&FrameRoutines::longjmps, c))
        continue;
      bool arms = false;
      for (uint32_t a : fn.calls)
        if (is_frame_routine(&FrameRoutines::setjmps, a)) arms = true;
      // A function that directly calls a setjmp routine keeps just its table form. body() applies
      // the same test to set arms_, so a register body never arms a jump slot.
      if (!arms) {
        reg_entries_.insert(c);
        entry_flags_[c - entry_flags_low_] |= 2;
      }
    }
  }
  const uint32_t o = t - entry_flags_low_;
  return o < entry_flags_.size() && (entry_flags_[o] & 2);
}

// Writes the complete host text of one guest function. With a register form this is two functions:
// a small table entry, and the register entry that holds the code.
std::string Emitter::function(const Function& f) {
  const std::string trace = f.entry == entry_point_ ? "xbe_entry_point" : fn_name(f.entry);
  // Must be settled before body() runs: the safepoints, tail transfers and final return are
  // written differently for a register body.
  reg_body_ = has_reg_entry(f.entry);
  std::string head;
  if (reg_body_) {
    // The code is the register entry's; the table entry calls it with the registers
    // of the context and stores what it returns there.
    head = "void " + fn_name(f.entry) + "() {\n  PLOV_TABLE_ENTRY(" + reg_name(f.entry) + ");\n}\n\n";
    head += "PLOV_REG_ENTRY plov_regs " + reg_name(f.entry) + "(PLOV_REG_PARAMS) {\n";
    head += "  PLOV_REG_TRACE(\"" + trace + "\", " + chex(f.entry) + ");\n  PLOV_REG_LOCALS();\n";
  } else {
    head = "void " + fn_name(f.entry) + "() {\n  plov_trace_enter(\"" + trace + "\", " + chex(f.entry) +
           ");\n  PLOV_LOCALS();\n";
  }
  // The head ends inside the open function; body() writes the closing brace.
  return head + body(f);
}

// Writes the prologue, the switch tables and then the instructions. A first set of facts about the
// function (arms_, completes_jump_, reg_body_) steers what is written for each instruction.
std::string Emitter::body(const Function& f) {
  // transfer(), lower_valid() and call_host() read the current function through this pointer, so
  // it has to be set before anything is lowered.
  f_ = &f;
  std::ostringstream o;
  arms_ = false;
  for (uint32_t a : f.calls)
    if (is_frame_routine(&FrameRoutines::setjmps, a)) arms_ = true;
  completes_jump_ = is_frame_routine(&FrameRoutines::longjmps, f.entry);
  // The guest ESP at entry tags the slots this function arms: no two live frames that
  // arm share it.
  if (arms_) o << "  const uint32_t jump_owner = esp;\n";
  // A throw ends here, with the thrown object and the throw information; the
  // routine's body below is never reached.
  if (is_frame_routine(&FrameRoutines::throws, f.entry))
    o << "  pilot_stop_cxx_unwind(plov_ld32(gm, esp + 4u), plov_ld32(gm, esp + 8u));\n";
  // A longjmp starts before the title's unwinding code runs; the buffer is kept
  // for the completion, after the title's code has moved ESP.
  if (completes_jump_)
    o << "  const uint32_t jump_buffer = plov_ld32(gm, esp + 4u);\n  pilot_longjmp_begin(jump_buffer);\n";
  // The XMM and MMX locals go here once the body has shown which registers it uses.
  const size_t vector_locals_at = o.view().size();
  // Collected as bit masks while instructions are lowered, and complete just after the loop. The
  // offset saved above remains right because the stream is only appended to in between.
  xmm_used_ = mmx_used_ = 0;
  // Switch jumps whose targets are all labels of this function dispatch through
  // tables of label addresses, shared by every copy of the jump: by index the label
  // and the word the table held; the distinct targets and their labels for a word
  // that is not the one its index held.
  for (const auto& [at, sw] : f.switches) {
    // A target outside this function has no label here whose address could be taken, so such a
    // switch gets no label tables.
    if (!internal_switch(f, sw)) continue;
    std::string labels, words, known, known_labels;
    // Needs sw.targets to hold at least sw.count words, since it is indexed by count. Repeated
    // targets are kept, so position n matches the guest index n.
    for (uint32_t n = 0; n < sw.count; ++n) {
      labels += (n ? ", " : "") + std::string("&&L_") + hex8(sw.targets[n]);
      words += (n ? ", " : "") + chex(sw.targets[n]);
    }
    // Both lists grow together, so one position pairs a word with its label. Words A, B, A give
    // three entries in the tables above and two here.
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
  // Instructions are written in address order, but a backward jump can pull in code below the
  // entry. With entry 0x2000 and code from 0x1FF0, the host function would otherwise start running
  // at 0x1FF0.
  if (order.empty() || order.front() != f.entry) o << "  goto L_" << hex8(f.entry) << ";\n";
  for (size_t n = 0; n < order.size(); ++n) {
    uint32_t a = order[n];
    const Insn& i = *dec_.at(a);
    o << " L_" << hex8(a) << ":;\n";
    // Control may arrive at a label from elsewhere, so what the preceding instruction established
    // no longer holds: the direction flag becomes unknown (-1), and the CDQ and compare facts are
    // dropped.
    if (f.labels.count(a)) df_known_ = -1, after_cdq_ = false, compare_width_ = 0;
    // Code of another function's entry that this one reaches by falling or
    // branching into it: when a stand-in holds that entry, control leaves for
    // the stand-in there.
    if (a != f.entry && standin(a)) {
      // The label has already been written, so a goto to this address still resolves and reaches
      // the tail transfer; just the instruction's own lowering is skipped.
      o << "  " << tail(*standin(a)) << "\n";
      continue;
    }
    // Likewise a throw or longjmp routine is entered only through its own function,
    // which stops or starts the jump at its entry.
    if (a != f.entry &&
        (is_frame_routine(&FrameRoutines::throws, a) || is_frame_routine(&FrameRoutines::longjmps, a))) {
      o << "  " << tail(fn_name(a)) << "\n";
      continue;
    }
    // Stands after the label, so each pass of the loop that jumps back to the header goes through
    // it.
    if (f.loop_headers.count(a)) o << (reg_body_ ? "  PLOV_REG_SAFEPOINT();\n" : "  PLOV_SAFEPOINT();\n");
    // out_ holds the text of one instruction at a time; it is emptied here and copied to the
    // function's text after lowering.
    out_.str("");
    // Assumes that control runs on to the next address; a lowering that ends control clears it.
    falls_ = true;
    x87_region(i);
    lower(i);
    o << out_.view();
    // Host code falls through to whatever is written next, which is right just when that is the
    // following guest instruction. A two-byte instruction at 0x1000 continues at 0x1002: if the
    // next one written is at 0x1010, or at 0x1001 because decodings overlap, an explicit transfer
    // to 0x1002 is added.
    if (falls_) {
      uint32_t next = i.next();
      bool adjacent = n + 1 < order.size() && order[n + 1] == next;
      if (!adjacent) o << "  " << transfer(next) << "\n";
    }
  }
  // Past the last instruction (after a stop) the context holds the registers, as
  // for the table entry.
  if (reg_body_) o << "  return PLOV_REG_CONTEXT_RESULT();\n";
  o << "}\n\n";
  std::string text = std::move(o).str();
  // Inserted ahead of the opening goto and the first label, because C++ does not allow a jump past
  // an initialised variable in the same scope. Functions that use no vector registers get no such
  // line.
  if (xmm_used_ || mmx_used_)
    text.insert(vector_locals_at, "  PLOV_VECTOR_LOCALS(" + chex(xmm_used_) + ", " + chex(mmx_used_) + ");\n");
  return text;
}

// Lowers one instruction and keeps the facts that the next one may rely on. Failures end here as
// emitted stops, so one unsupported instruction does not abandon the function.
void Emitter::lower(const Insn& i) {
  // An instruction held by an x87 run writes nothing here and is not counted; falls_ and the
  // tracked facts stay as they were.
  if (x87_run_holds(i)) return;
  ++instructions;
  if (!i.valid) {
    stop_undecodable(i);
    // Without a decoding there is no next address to continue at.
    falls_ = false;
    return;
  }
  // Read before it is cleared, so the fact reaches exactly one instruction: after a CDQ, the next
  // lowering gets true and the one after it gets false.
  bool cdq_before = after_cdq_;
  after_cdq_ = false;
  // Done before the lowering, so that a compare can record its own width without having it wiped
  // afterwards.
  if (!keeps_flags(i.m())) compare_width_ = 0;
  try {
    lower_valid(i, cdq_before);
    // Reached only when the lowering did not throw, so a CDQ that became a stop does not count.
    after_cdq_ = i.m() == ZYDIS_MNEMONIC_CDQ;
  } catch (const Unsupported&) {
    // The lowering may have thrown partway, so no compare recorded so far is relied on after the
    // stop.
    compare_width_ = 0;
    stop_text(i);
    // Discovery does not follow a jump or return it could not read.
    falls_ = i.m() != ZYDIS_MNEMONIC_JMP && i.m() != ZYDIS_MNEMONIC_RET;
  }
}

void Emitter::lower_valid(const Insn& i, bool after_cdq) {
  const auto* op = i.op;
  const ZydisMnemonic m = i.m();

  // Prologue of a frame-publishing function.
  if (f_->frame_publishing && i.address == f_->entry) {
    // Replaces the entry instruction without looking at it: the emitted push stores the context's
    // ebp_frame. Marking a function as frame-publishing therefore requires that it begins with
    // PUSH EBP.
    open(i);
    line("esp -= 4; plov_st32(gm, esp, PLOV_CTX32(ebp_frame));");
    close();
    return;
  }
  if (f_->frame_publishing && m == ZYDIS_MNEMONIC_MOV && is_reg(op[0], ZYDIS_REGISTER_EBP) &&
      is_reg(op[1], ZYDIS_REGISTER_ESP) && i.address == dec_.at(f_->entry)->next()) {
    // Applies just to the MOV EBP, ESP directly after the entry instruction; the same instruction
    // further down is lowered as an ordinary MOV.
    open(i);
    line("ebp = esp; PLOV_PUBLISH_FRAME();");
    close();
    return;
  }

  switch (family_of(m)) {
    case Family::integer:
      lower_integer(i, after_cdq);
      return;
    case Family::string:
      lower_string(i);
      return;
    case Family::atomic:
      lower_atomic(i);
      return;
    case Family::flow:
      lower_flow(i);
      return;
    case Family::special:
      lower_special(i);
      return;
    case Family::sse:
      lower_sse(i);
      return;
    case Family::x87:
      lower_x87(i);
      return;
    case Family::none:
      break;
  }
  // Caught in lower(), which writes the stop.
  throw Unsupported();
}

// Starts the block of one instruction, with its guest address and text as a comment. The braces
// let each instruction declare its own ea and keep gotos between labels from crossing those
// declarations.
void Emitter::open(const Insn& i) {
  out_ << "  { // " << hex8(i.address) << ": " << i.text << "\n";
  for (int k = 0; k < i.visible(); ++k)
    if (is_mem(i.op[k]) && i.m() != ZYDIS_MNEMONIC_LEA) {
      // Only the first memory operand gets an address, and the text from rd() and wr() refers to
      // it by this name, so open() has to come before them. LEA is left out because it computes an
      // address without accessing memory.
      line("const uint32_t ea = " + ea(i.op[k]) + ";");
      break;
    }
}

// Builds the guest address as a C++ expression in 32-bit arithmetic, which wraps as the guest's
// does: a displacement of -4 is added as 0xFFFFFFFC. The operand [ebx+esi*4+8] becomes the sum of
// ebx, esi * 4u and 8 inside a uint32_t cast.
std::string Emitter::ea(const ZydisDecodedOperand& o) {
  const auto& m = o.mem;
  std::string e = "(uint32_t)(";
  bool any = false;
  if (m.base != ZYDIS_REGISTER_NONE) {
    RegRef r = reg_ref(m.base);
    // A 16-bit base or index, as in [BX+SI], would need the sum cut to 16 bits, so it is refused
    // rather than computed wrongly.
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
  // With neither base nor index the displacement is written even when it is zero, so the
  // expression is never empty.
  if (m.disp.has_displacement || !any) {
    e += any ? " + " : "";
    e += chex((uint32_t)m.disp.value);
  }
  // FS adds its base from the context and GS is refused; the other segments count as flat, with
  // base 0.
  if (m.segment == ZYDIS_REGISTER_FS)
    e += " + PLOV_CTX32(fs_base)";
  else if (m.segment == ZYDIS_REGISTER_GS)
    throw Unsupported();
  return e + ")";
}

// Gives the bare offset for uses where the segment base must not be added; a GS override does not
// throw here either.
std::string Emitter::ea_no_segment(const ZydisDecodedOperand& o) {
  ZydisDecodedOperand copy = o;
  copy.mem.segment = ZYDIS_REGISTER_DS;
  return ea(copy);
}

// Cuts a value to w bits; a width other than 32 or 16 is treated as 8.
std::string Emitter::mask_expr(const std::string& v, int w) {
  if (w == 32) return v;
  return "((" + v + ") & " + (w == 16 ? std::string("0xFFFFu") : std::string("0xFFu")) + ")";
}

// The result is zero-extended. With EAX = 0x1234, AL reads as 0x34 and AH as 0x12.
std::string Emitter::read_reg(ZydisRegister reg) {
  RegRef r = reg_ref(reg);
  if (!r.base) throw Unsupported();
  std::string b = r.base;
  switch (r.kind) {
    case 32:
      return b;
    case 16:
      return "(" + b + " & 0xFFFFu)";
    case 8:
      return "(" + b + " & 0xFFu)";
    default:
      return "((" + b + " >> 8) & 0xFFu)";
  }
}

// A write to a 16-bit or 8-bit register leaves the other bits of the full register alone, so these
// cases pass the old value along with the new one and assign the merged result.
std::string Emitter::write_reg(ZydisRegister reg, const std::string& v) {
  RegRef r = reg_ref(reg);
  if (!r.base) throw Unsupported();
  std::string b = r.base;
  switch (r.kind) {
    case 32:
      return b + " = " + v + ";";
    case 16:
      return b + " = " + part("plov_set_lo16(" + b + ", " + v + ")") + ";";
    case 8:
      return b + " = " + part("plov_set_lo8(" + b + ", " + v + ")") + ";";
    default:
      return b + " = " + part("plov_set_hi8(" + b + ", " + v + ")") + ";";
  }
}

std::string Emitter::part(const std::string& merged) { return "plov_opaque(" + merged + ")"; }

// Gives the expression that reads an operand. A width of 0 means the operand's own size; w affects
// immediates alone, since registers and memory are read at their own size.
std::string Emitter::rd(const ZydisDecodedOperand& o, int w) {
  if (!w) w = o.size;
  switch (o.type) {
    case ZYDIS_OPERAND_TYPE_REGISTER:
      return read_reg(o.reg.value);
    case ZYDIS_OPERAND_TYPE_MEMORY:
      if (o.size != 8 && o.size != 16 && o.size != 32) throw Unsupported();
      return "plov_ld" + std::to_string(o.size) + "(gm, ea)";
    case ZYDIS_OPERAND_TYPE_IMMEDIATE: {
      uint32_t v = (uint32_t)o.imm.value.u;
      // Drops the upper bits of a sign-extended immediate: -1 at width 8 becomes 0xFF. The test
      // also avoids a shift by 32, which is undefined.
      if (w < 32) v &= (1u << w) - 1;
      return chex(v);
    }
    default:
      throw Unsupported();
  }
}

// Gives the statement that stores to an operand. An immediate is no destination and ends as
// Unsupported.
std::string Emitter::wr(const ZydisDecodedOperand& o, const std::string& v) {
  switch (o.type) {
    case ZYDIS_OPERAND_TYPE_REGISTER:
      return write_reg(o.reg.value, v);
    case ZYDIS_OPERAND_TYPE_MEMORY:
      if (o.size != 8 && o.size != 16 && o.size != 32) throw Unsupported();
      return "plov_st" + std::to_string(o.size) + "(gm, ea, " + v + ");";
    default:
      throw Unsupported();
  }
}

// Matches the exact register: AX is not EAX here, although both live in the same host variable.
bool Emitter::is_reg(const ZydisDecodedOperand& o, ZydisRegister r) const {
  return o.type == ZYDIS_OPERAND_TYPE_REGISTER && o.reg.value == r;
}

// Tells whether the operands of the last compare still describe the flags after m. Whatever is not
// known to leave the flags alone answers false, which makes cond() use the fl fields instead.
bool Emitter::keeps_flags(ZydisMnemonic m) {
  if (is_setcc(m) || is_cmovcc(m)) return true;
  switch (m) {
    case ZYDIS_MNEMONIC_MOV:
    case ZYDIS_MNEMONIC_MOVZX:
    case ZYDIS_MNEMONIC_MOVSX:
    case ZYDIS_MNEMONIC_LEA:
    case ZYDIS_MNEMONIC_PUSH:
    case ZYDIS_MNEMONIC_POP:
    case ZYDIS_MNEMONIC_NOP:
    case ZYDIS_MNEMONIC_NOT:
    case ZYDIS_MNEMONIC_CDQ:
    case ZYDIS_MNEMONIC_CWD:
    case ZYDIS_MNEMONIC_CWDE:
    case ZYDIS_MNEMONIC_CBW:
    case ZYDIS_MNEMONIC_BSWAP:
    case ZYDIS_MNEMONIC_LEAVE:
    case ZYDIS_MNEMONIC_CLD:
    case ZYDIS_MNEMONIC_STD:
      return true;
    // SSE, MMX and x87 instructions leave EFLAGS alone, apart from the compares that
    // write ZF, PF and CF.
    case ZYDIS_MNEMONIC_COMISS:
    case ZYDIS_MNEMONIC_UCOMISS:
    case ZYDIS_MNEMONIC_FCOMI:
    case ZYDIS_MNEMONIC_FCOMIP:
    case ZYDIS_MNEMONIC_FUCOMI:
    case ZYDIS_MNEMONIC_FUCOMIP:
      // These need their own cases because the family test below would answer true for them.
      return false;
    default:
      if (family_of(m) == Family::sse || family_of(m) == Family::x87) return true;
      // Conditional branches just read the flags, so after CMP, JB a following JZ can still use
      // the same operands. The LOOP forms are left to the fallback answer.
      return is_jcc(m) && m != ZYDIS_MNEMONIC_LOOP && m != ZYDIS_MNEMONIC_LOOPE && m != ZYDIS_MNEMONIC_LOOPNE;
  }
}

// Lists the sixteen x86 conditions. Aliases share a mnemonic in Zydis, so SETE arrives as SETZ and
// SETC as SETB.
bool is_setcc(ZydisMnemonic m) {
  switch (m) {
    case ZYDIS_MNEMONIC_SETB:
    case ZYDIS_MNEMONIC_SETBE:
    case ZYDIS_MNEMONIC_SETL:
    case ZYDIS_MNEMONIC_SETLE:
    case ZYDIS_MNEMONIC_SETNB:
    case ZYDIS_MNEMONIC_SETNBE:
    case ZYDIS_MNEMONIC_SETNL:
    case ZYDIS_MNEMONIC_SETNLE:
    case ZYDIS_MNEMONIC_SETNO:
    case ZYDIS_MNEMONIC_SETNP:
    case ZYDIS_MNEMONIC_SETNS:
    case ZYDIS_MNEMONIC_SETNZ:
    case ZYDIS_MNEMONIC_SETO:
    case ZYDIS_MNEMONIC_SETP:
    case ZYDIS_MNEMONIC_SETS:
    case ZYDIS_MNEMONIC_SETZ:
      return true;
    default:
      return false;
  }
}

bool is_cmovcc(ZydisMnemonic m) {
  switch (m) {
    case ZYDIS_MNEMONIC_CMOVB:
    case ZYDIS_MNEMONIC_CMOVBE:
    case ZYDIS_MNEMONIC_CMOVL:
    case ZYDIS_MNEMONIC_CMOVLE:
    case ZYDIS_MNEMONIC_CMOVNB:
    case ZYDIS_MNEMONIC_CMOVNBE:
    case ZYDIS_MNEMONIC_CMOVNL:
    case ZYDIS_MNEMONIC_CMOVNLE:
    case ZYDIS_MNEMONIC_CMOVNO:
    case ZYDIS_MNEMONIC_CMOVNP:
    case ZYDIS_MNEMONIC_CMOVNS:
    case ZYDIS_MNEMONIC_CMOVNZ:
    case ZYDIS_MNEMONIC_CMOVO:
    case ZYDIS_MNEMONIC_CMOVP:
    case ZYDIS_MNEMONIC_CMOVS:
    case ZYDIS_MNEMONIC_CMOVZ:
      return true;
    default:
      return false;
  }
}

// Gives the C++ condition for a Jcc, SETcc or CMOVcc. After a compare that is still valid it
// compares the saved operands fa and fb directly; otherwise it tests the fl fields. Some results
// carry no outer parentheses, so a caller that negates or combines one has to add them.
std::string Emitter::cond(ZydisMnemonic m) {
  if (compare_width_) {
    const int w = compare_width_;
    // Unsigned conditions compare masked values, signed ones compare casts that cut to the width
    // themselves. At width 8 with fa = 0x80 and fb = 0x01, JB gives 128 < 1, false, while JL gives
    // -128 < 1, true.
    const std::string ua = mask_expr("fa", w), ub = mask_expr("fb", w);
    const std::string st = w == 32 ? "(int32_t)" : w == 16 ? "(int16_t)" : "(int8_t)";
    const std::string sa = st + "fa", sb = st + "fb";
    switch (m) {
      case ZYDIS_MNEMONIC_JZ:
      case ZYDIS_MNEMONIC_SETZ:
      case ZYDIS_MNEMONIC_CMOVZ:
        return ua + " == " + ub;
      case ZYDIS_MNEMONIC_JNZ:
      case ZYDIS_MNEMONIC_SETNZ:
      case ZYDIS_MNEMONIC_CMOVNZ:
        return ua + " != " + ub;
      case ZYDIS_MNEMONIC_JB:
      case ZYDIS_MNEMONIC_SETB:
      case ZYDIS_MNEMONIC_CMOVB:
        return ua + " < " + ub;
      case ZYDIS_MNEMONIC_JNB:
      case ZYDIS_MNEMONIC_SETNB:
      case ZYDIS_MNEMONIC_CMOVNB:
        return ua + " >= " + ub;
      case ZYDIS_MNEMONIC_JBE:
      case ZYDIS_MNEMONIC_SETBE:
      case ZYDIS_MNEMONIC_CMOVBE:
        return ua + " <= " + ub;
      case ZYDIS_MNEMONIC_JNBE:
      case ZYDIS_MNEMONIC_SETNBE:
      case ZYDIS_MNEMONIC_CMOVNBE:
        return ua + " > " + ub;
      case ZYDIS_MNEMONIC_JL:
      case ZYDIS_MNEMONIC_SETL:
      case ZYDIS_MNEMONIC_CMOVL:
        return sa + " < " + sb;
      case ZYDIS_MNEMONIC_JNL:
      case ZYDIS_MNEMONIC_SETNL:
      case ZYDIS_MNEMONIC_CMOVNL:
        return sa + " >= " + sb;
      case ZYDIS_MNEMONIC_JLE:
      case ZYDIS_MNEMONIC_SETLE:
      case ZYDIS_MNEMONIC_CMOVLE:
        return sa + " <= " + sb;
      case ZYDIS_MNEMONIC_JNLE:
      case ZYDIS_MNEMONIC_SETNLE:
      case ZYDIS_MNEMONIC_CMOVNLE:
        return sa + " > " + sb;
      default:
        // The overflow, sign and parity conditions have no operand form and go on to the flag
        // tests, so fl has to be valid after a compare too.
        break;
    }
  }
  switch (m) {
    case ZYDIS_MNEMONIC_JO:
    case ZYDIS_MNEMONIC_SETO:
    case ZYDIS_MNEMONIC_CMOVO:
      return "fl.of";
    case ZYDIS_MNEMONIC_JNO:
    case ZYDIS_MNEMONIC_SETNO:
    case ZYDIS_MNEMONIC_CMOVNO:
      return "!fl.of";
    case ZYDIS_MNEMONIC_JB:
    case ZYDIS_MNEMONIC_SETB:
    case ZYDIS_MNEMONIC_CMOVB:
      return "fl.cf";
    case ZYDIS_MNEMONIC_JNB:
    case ZYDIS_MNEMONIC_SETNB:
    case ZYDIS_MNEMONIC_CMOVNB:
      return "!fl.cf";
    case ZYDIS_MNEMONIC_JZ:
    case ZYDIS_MNEMONIC_SETZ:
    case ZYDIS_MNEMONIC_CMOVZ:
      return "fl.zf";
    case ZYDIS_MNEMONIC_JNZ:
    case ZYDIS_MNEMONIC_SETNZ:
    case ZYDIS_MNEMONIC_CMOVNZ:
      return "!fl.zf";
    case ZYDIS_MNEMONIC_JBE:
    case ZYDIS_MNEMONIC_SETBE:
    case ZYDIS_MNEMONIC_CMOVBE:
      return "(fl.cf || fl.zf)";
    case ZYDIS_MNEMONIC_JNBE:
    case ZYDIS_MNEMONIC_SETNBE:
    case ZYDIS_MNEMONIC_CMOVNBE:
      return "!(fl.cf || fl.zf)";
    case ZYDIS_MNEMONIC_JS:
    case ZYDIS_MNEMONIC_SETS:
    case ZYDIS_MNEMONIC_CMOVS:
      return "fl.sf";
    case ZYDIS_MNEMONIC_JNS:
    case ZYDIS_MNEMONIC_SETNS:
    case ZYDIS_MNEMONIC_CMOVNS:
      return "!fl.sf";
    case ZYDIS_MNEMONIC_JP:
    case ZYDIS_MNEMONIC_SETP:
    case ZYDIS_MNEMONIC_CMOVP:
      return "fl.pf";
    case ZYDIS_MNEMONIC_JNP:
    case ZYDIS_MNEMONIC_SETNP:
    case ZYDIS_MNEMONIC_CMOVNP:
      return "!fl.pf";
    case ZYDIS_MNEMONIC_JL:
    case ZYDIS_MNEMONIC_SETL:
    case ZYDIS_MNEMONIC_CMOVL:
      // Signed less-than is SF != OF, since overflow inverts the sign of the difference. For 8-bit
      // 0x80 - 0x01 = 0x7F, SF is 0 and OF is 1, so -128 < 1 holds.
      return "fl.sf != fl.of";
    case ZYDIS_MNEMONIC_JNL:
    case ZYDIS_MNEMONIC_SETNL:
    case ZYDIS_MNEMONIC_CMOVNL:
      return "fl.sf == fl.of";
    case ZYDIS_MNEMONIC_JLE:
    case ZYDIS_MNEMONIC_SETLE:
    case ZYDIS_MNEMONIC_CMOVLE:
      return "(fl.zf || fl.sf != fl.of)";
    case ZYDIS_MNEMONIC_JNLE:
    case ZYDIS_MNEMONIC_SETNLE:
    case ZYDIS_MNEMONIC_CMOVNLE:
      return "(!fl.zf && fl.sf == fl.of)";
    default:
      // Reached by branches that depend on ECX, such as JECXZ and LOOP, which no flag test alone
      // can express.
      throw Unsupported();
  }
}

// Becomes a constant while the flag is known to be 0 or 1, and otherwise reads it from the context
// at run time.
std::string Emitter::df_expr() {
  if (df_known_ == 0) return "false";
  if (df_known_ == 1) return "true";
  return "(PLOV_CTX32(direction_flag) != 0)";
}

std::string Emitter::tail(const std::string& callee, uint32_t entry) {
  if (!reg_body_)
    return "{ PLOV_SPILL(); PLOV_STORE_EBP(); " + disarm() + "[[clang::musttail]] return " + callee + "(); }";
  // A register body stays a bounded tail call into another register entry; any other
  // callee is called through the context, and its result returned.
  if (entry && has_reg_entry(entry)) return "PLOV_REG_TAIL(" + reg_name(entry) + ")";
  return "PLOV_REG_TAIL_CONTEXT(" + callee + ")";
}

// Writes a host function for a setjmp routine that records its entry and stops with the routine's
// address; none of the guest routine's code goes into it.
std::string Emitter::unbound_setjmp(uint32_t a) {
  return "void " + unbound_setjmp_name(a) + "() {\n  pilot_trace_enter(\"" + fn_name(a) + "\", " + chex(a) +
         ");\n  pilot_stop_unbound_setjmp(" + chex(a) + ");\n}\n\n";
}

// Lowers a direct call to a setjmp routine. The guest routine fills its own buffer first, then a
// host setjmp is taken in the calling function itself, because a host jump can only return to a
// frame that is still live. The emitted text uses jump_owner, which body() declares just for
// functions with arms_ set.
void Emitter::bound_setjmp_call(uint32_t target, uint32_t next) {
  line("esp -= 4; plov_st32(gm, esp, " + chex(next) + ");");
  // The routine stores EBP into the guest buffer, so it sees the working EBP.
  line("PLOV_STORE_EBP();");
  call_host(fn_name(target) + "();");
  // ESP is back above the return address; the buffer is the first argument.
  line("PLOV_STORE_EBP();");
  line("if (setjmp(pilot_setjmp_arm(plov_ld32(gm, esp), " + chex(next) + ", jump_owner)) != 0) {");
  // On the second return, locals changed since setjmp are indeterminate in C, so the registers are
  // taken from the context again.
  line("  PLOV_RELOAD(); ebp = PLOV_CTX32(ebp);");
  // A setjmp that returns through a jump must not yield 0, or the guest would take it for the
  // first return; C likewise turns a longjmp value of 0 into 1.
  line("  if (eax == 0) eax = 1;  // the value the host jump carried");
  line("}");
}

// Recording the target is part of the job: used_stubs collects the stubs that the emitted text
// refers to.
std::string Emitter::stub(uint32_t t) {
  used_stubs.insert(t);
  return stub_name(t);
}

const std::string* Emitter::standin(uint32_t t) const {
  if (!standins_) return nullptr;
  auto it = standins_->find(t);
  return it == standins_->end() ? nullptr : &it->second;
}

std::string Emitter::callee(uint32_t t) const {
  if (const std::string* s = standin(t)) return *s;
  return fn_name(t);
}

std::string Emitter::transfer(uint32_t t, bool jump) {
  if (t != f_->entry && standin(t)) return tail(*standin(t));
  if (jump && t != f_->entry && is_entry(t) && !f_->flag_jumps.count(t)) return tail(fn_name(t), t);
  if (f_->insns.count(t)) return "goto L_" + hex8(t) + ";";
  if (is_entry(t)) return tail(fn_name(t), t);
  return tail(stub(t));
}

// Emits a full statement that runs host code on the guest state: registers are written to the
// context before it and read back after it, since the callee may change them.
void Emitter::call_host(const std::string& callee) {
  line("PLOV_SPILL();");
  if (f_->frame_publishing) line("PLOV_PUBLISH_FRAME();");
  line(callee);
  line("PLOV_RELOAD();");
  // The callee may have changed the direction flag, so it has to be read from the context from
  // here on.
  df_known_ = -1;
}

}  // namespace plov::translate
