/*
 * Builds the text of SSE and MMX test programs in Intel syntax, without assembling or running
 * anything itself. The fixed programs come first and do not depend on the seed; after them each
 * random program gets its own generator. A generator loads the general registers, then appends one
 * randomly drawn step after another to a single string, which becomes the body. Many results that
 * land in a general register or in the flags are also stored in a log area, because a later step
 * may overwrite the register before the program ends.
 */
#include "oracle_vector.h"

#include <cstdio>
#include <random>

namespace {

std::string num(long v) { return std::to_string(v); }
std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

// EBP and ESP are missing on purpose: the memory operands are addressed from EBP, so a step that
// wrote it would move the slots and log entries of all later steps.
const char* gpr[6] = {"eax", "ecx", "edx", "ebx", "esi", "edi"};
// Condition suffixes, appended to both "set" and "j". They test CF, ZF and PF, the flags in which
// COMISS and UCOMISS give their result; PF tells the unordered case.
const char* compare_consumers[8] = {"a", "ae", "b", "be", "e", "ne", "p", "np"};

// Integer values a conversion meets at its edges.
const uint32_t edge_ints[] = {0,           1,           0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 16777217,
                              0xFEFFFFFFu, 0x01000001u, 3,           0xFFFFFFFDu, 0x7FFFFFC0u, 0x4B000001u};

// Makes one program per object. The text, the log position and the label counter run on from step
// to step and are not reset, so a second run() would append to the first body.
class VectorGenerator {
 public:
  VectorGenerator(uint32_t seed, int index) : index_(index) {
    // Seeding with the index as well as the seed gives each program its own stream, so raising the
    // number of programs leaves the earlier ones unchanged.
    std::seed_seq s{seed, (uint32_t)index, 0x73736531u};
    rng_.seed(s);
  }

  RandomProgram run(int length) {
    RandomProgram p;
    p.name = "vector_random_" + num(index_);
    p.kind = 3;
    for (int k = 0; k < 6; ++k) emit("mov " + std::string(gpr[k]) + ", " + hex(int_value()));
    for (int k = 0; k < length; ++k) step();
    p.body = out_;
    return p;
  }

 private:
  std::mt19937 rng_;
  int index_;
  std::string out_;
  int log_ = 0, labels_ = 0;

  // Returns 0 to n - 1. n must be positive, since zero would divide by zero.
  int pick(int n) { return (int)(rng_() % (uint32_t)n); }
  void emit(const std::string& s) { out_ += "  " + s + "\n"; }
  // One draw in three is a raw random word; the other two take a value from the edge table.
  uint32_t int_value() { return pick(3) == 0 ? rng_() : edge_ints[pick(sizeof edge_ints / sizeof edge_ints[0])]; }
  std::string x() { return "xmm" + num(pick(8)); }
  std::string mm() { return "mm" + num(pick(8)); }
  std::string r32() { return gpr[pick(6)]; }
  // Offsets run from 0 to 2032 in steps of 16, so even a 16-byte store at the last slot ends at
  // 2047, just below the log.
  std::string slot(const char* size) { return std::string(size) + " ptr [ebp + " + num(16 * pick(128)) + "]"; }
  // A slot of the log, four bytes each.
  std::string log(const char* size) {
    // The log is a ring of 256 entries: entry 0 is at 2048, entry 255 at 3068, and entry 256
    // overwrites entry 0. Each call takes a new entry, so code that needs the same entry twice
    // must keep the returned string.
    const int at = 2048 + 4 * (log_++ % 256);
    return std::string(size) + " ptr [ebp + " + num(at) + "]";
  }
  // One operand in four is memory. The size matters only then and must be the width the
  // instruction reads.
  std::string xsrc(const char* size) { return pick(4) == 0 ? slot(size) : x(); }
  std::string msrc() { return pick(4) == 0 ? slot("qword") : mm(); }

  void step() {
    static const char* packed[] = {"addps", "subps",  "mulps", "divps", "minps",    "maxps",
                                   "andps", "andnps", "orps",  "xorps", "unpcklps", "unpckhps"};
    static const char* scalar[] = {"addss", "subss", "mulss", "divss", "minss", "maxss", "sqrtss"};
    static const char* mmx_ops[] = {
        "paddb",     "paddw",     "paddd",    "paddsb",   "paddsw",    "paddusb",   "paddusw",   "psubb",
        "psubw",     "psubd",     "psubsb",   "psubsw",   "psubusb",   "psubusw",   "pmullw",    "pmulhw",
        "pmulhuw",   "pmaddwd",   "pand",     "pandn",    "por",       "pxor",      "pcmpeqb",   "pcmpeqw",
        "pcmpeqd",   "pcmpgtb",   "pcmpgtw",  "pcmpgtd",  "punpcklbw", "punpcklwd", "punpckldq", "punpckhbw",
        "punpckhwd", "punpckhdq", "packsswb", "packssdw", "packuswb",  "pavgb",     "pavgw",     "pminub",
        "pmaxub",    "pminsw",    "pmaxsw",   "psadbw"};
    static const char* shifts[] = {"psllw", "pslld", "psllq", "psrlw", "psrld", "psrlq", "psraw", "psrad"};
    // The number of case labels sets how often a group is drawn, for example 3 in 26 for the
    // packed operations. The last value, 25, falls to the default, so a new case needs a larger
    // range here.
    switch (pick(26)) {
      case 0:
      case 1:
      case 2:
        emit(std::string(packed[pick(12)]) + " " + x() + ", " + xsrc("xmmword"));
        return;
      case 3:
      case 4:
      case 5:
        emit(std::string(scalar[pick(7)]) + " " + x() + ", " + xsrc("dword"));
        return;
      case 6:
        emit("sqrtps " + x() + ", " + xsrc("xmmword"));
        return;
      case 7:
        emit("shufps " + x() + ", " + xsrc("xmmword") + ", " + num(pick(256)));
        return;
      case 8: {
        const bool packed_form = pick(2);
        emit(std::string(packed_form ? "cmpps " : "cmpss ") + x() + ", " + xsrc(packed_form ? "xmmword" : "dword") +
             ", " + num(pick(8)));
        return;
      }
      case 9: {  // a compare and its flag consumers, as SETcc and as a branch
        emit(std::string(pick(2) ? "comiss " : "ucomiss ") + x() + ", " + xsrc("dword"));
        // SETcc leaves the flags alone, as does the MOV further down, so the stores and the branch
        // all see the result of the one compare.
        for (int k = 0; k < 8; ++k)
          if (pick(2)) emit("set" + std::string(compare_consumers[k]) + " " + log("byte"));
        // Program index and counter together keep labels distinct across programs: the first label
        // of program 3 is .Lv3_0.
        const std::string skip = ".Lv" + num(index_) + "_" + num(labels_++);
        const std::string r = r32();
        emit("mov " + r + ", " + num(pick(100)));
        emit("j" + std::string(compare_consumers[pick(8)]) + " " + skip);
        // Makes the branch visible in the log: the stored value is 0 to 99 if the jump was taken
        // and 1000 to 1099 if it was not.
        emit("add " + r + ", 1000");
        out_ += skip + ":\n";
        emit("mov " + log("dword") + ", " + r);
        return;
      }
      case 10: {
        const std::string r = r32();
        // Half the time the register keeps what earlier steps left in it, so their results feed
        // the conversion too.
        if (pick(2)) emit("mov " + r + ", " + hex(int_value()));
        emit("cvtsi2ss " + x() + ", " + (pick(3) ? r : slot("dword")));
        return;
      }
      case 11:
      case 12: {
        const std::string r = r32();
        emit(std::string(pick(2) ? "cvtss2si " : "cvttss2si ") + r + ", " + xsrc("dword"));
        emit("mov " + log("dword") + ", " + r);
        return;
      }
      case 13: {
        const std::string r = r32();
        emit("movmskps " + r + ", " + x());
        emit("mov " + log("dword") + ", " + r);
        return;
      }
      // The forms of MOVSS differ: between registers it keeps the upper three lanes of the
      // destination, while a load clears them.
      case 14:
        switch (pick(6)) {
          case 0:
            emit("movss " + x() + ", " + x());
            return;
          case 1:
            emit("movss " + x() + ", " + slot("dword"));
            return;
          case 2:
            emit("movss " + slot("dword") + ", " + x());
            return;
          case 3:
            emit("movaps " + x() + ", " + xsrc("xmmword"));
            return;
          case 4:
            emit("movups " + slot("xmmword") + ", " + x());
            return;
          default:
            emit("movaps " + slot("xmmword") + ", " + x());
            return;
        }
      case 15:
        switch (pick(6)) {
          case 0:
            emit("movlps " + x() + ", " + slot("qword"));
            return;
          case 1:
            emit("movhps " + x() + ", " + slot("qword"));
            return;
          case 2:
            emit("movlps " + slot("qword") + ", " + x());
            return;
          case 3:
            emit("movhps " + slot("qword") + ", " + x());
            return;
          case 4:
            emit("movhlps " + x() + ", " + x());
            return;
          default:
            emit("movlhps " + x() + ", " + x());
            return;
        }
      case 16:
        switch (pick(3)) {
          case 0:
            emit("cvtpi2ps " + x() + ", " + msrc());
            return;
          case 1:
            emit("cvtps2pi " + mm() + ", " + xsrc("qword"));
            return;
          default:
            emit("cvttps2pi " + mm() + ", " + xsrc("qword"));
            return;
        }
      case 17:
      case 18: {  // the control bits as the guest reads them (the status bits a host gathers differ)
        // Kept in a variable because the store and the mask must name the same log entry.
        const std::string at = log("dword");
        emit("stmxcsr " + at);
        // Clears bits 0 to 5, the exception status, and keeps the exception masks, the rounding
        // mode and the denormal controls.
        emit("and " + at + ", 0xFFC0");
        return;
      }
      case 19:
      case 20:
      case 21: {
        // The low unpacks read 32 bits of a memory source.
        const std::string name = mmx_ops[pick(sizeof mmx_ops / sizeof mmx_ops[0])];
        const bool low_unpack = name.rfind("punpckl", 0) == 0;
        emit(name + " " + mm() + ", " + (pick(4) == 0 ? slot(low_unpack ? "dword" : "qword") : mm()));
        return;
      }
      case 22:
        // Immediate counts go from 0 to 69, past the widths of 16, 32 and 64 bits, where logical
        // shifts give zero and arithmetic ones fill with the sign.
        emit(std::string(shifts[pick(8)]) + " " + mm() + ", " + (pick(2) ? num(pick(70)) : msrc()));
        return;
      case 23:
        switch (pick(6)) {
          case 0:
            emit("movq " + mm() + ", " + msrc());
            return;
          case 1:
            emit("movq " + slot("qword") + ", " + mm());
            return;
          case 2:
            emit("movd " + mm() + ", " + (pick(2) ? r32() : slot("dword")));
            return;
          case 3:
            emit("movd " + (pick(2) ? r32() : slot("dword")) + ", " + mm());
            return;
          case 4:
            emit("pshufw " + mm() + ", " + msrc() + ", " + num(pick(256)));
            return;
          default:
            emit("emms");
            return;
        }
      case 24: {
        const std::string r = r32();
        // An MMX register has four words, hence the index 0 to 3.
        emit(pick(2) ? "pmovmskb " + r + ", " + mm() : "pextrw " + r + ", " + mm() + ", " + num(pick(4)));
        emit("mov " + log("dword") + ", " + r);
        return;
      }
      default:
        emit("pinsrw " + mm() + ", " + (pick(2) ? r32() : slot("word")) + ", " + num(pick(4)));
        return;
    }
  }
};

// Fixed programs: the conversions and compares over every register the test fills
// with edge values, so that each edge meets each of them at least once.
std::vector<RandomProgram> fixed_programs() {
  std::vector<RandomProgram> out;
  auto add = [&](const std::string& name, const std::string& body) { out.push_back({name, body, "", 3}); };
  std::string conversions, compares, minmax;
  for (int a = 0; a < 8; ++a) {
    // Each register takes eight bytes of results, rounded at 2048 + 8a and truncated at 2052 + 8a,
    // so xmm7 ends at 2111, below the integer results at 2200.
    conversions += "  cvtss2si eax, xmm" + num(a) + "\n  mov [ebp + " + num(2048 + 8 * a) + "], eax\n";
    conversions += "  cvttss2si eax, xmm" + num(a) + "\n  mov [ebp + " + num(2052 + 8 * a) + "], eax\n";
    for (int b = 0; b < 8; ++b) {
      // All 64 ordered pairs are compared, a register with itself included. Each pair fills eight
      // bytes, one per condition: a = 1, b = 2, k = 4 is stored at 2048 + 64 + 16 + 4 = 2132.
      compares += "  comiss xmm" + num(a) + ", xmm" + num(b) + "\n";
      for (int k = 0; k < 8; ++k)
        compares +=
            "  set" + std::string(compare_consumers[k]) + " byte ptr [ebp + " + num(2048 + 64 * a + 8 * b + k) + "]\n";
    }
  }
  // Must follow the loop above, because it overwrites xmm0, whose starting value the first
  // conversions read. The twelve results occupy 2200 to 2247.
  for (size_t k = 0; k < sizeof edge_ints / sizeof edge_ints[0]; ++k)
    conversions += "  mov eax, " + hex(edge_ints[k]) + "\n  cvtsi2ss xmm0, eax\n  movss [ebp + " +
                   num(2200 + 4 * (int)k) + "], xmm0\n";
  // Operand order matters, as MINPS and MAXSS return the second operand for a NaN or for two
  // zeros. Results stay in the registers: a = 0 copies xmm0 to xmm4, then takes the minimum of
  // xmm0 with xmm7 and the maximum of xmm4 with xmm3. The passes for a = 2 and 3 read registers
  // that earlier passes changed.
  for (int a = 0; a < 4; ++a)
    minmax += "  movaps xmm" + num(a + 4) + ", xmm" + num(a) + "\n  minps xmm" + num(a) + ", xmm" + num(7 - a) +
              "\n  maxss xmm" + num(a + 4) + ", xmm" + num(3 - a) + "\n";
  add("vector_conversions", conversions);
  add("vector_compares", compares);
  add("vector_min_max", minmax);
  return out;
}

}  // namespace

// With a count of zero or less, only the fixed programs are returned.
std::vector<RandomProgram> vector_programs(uint32_t seed, int count, int length) {
  std::vector<RandomProgram> out = fixed_programs();
  for (int i = 0; i < count; ++i) out.push_back(VectorGenerator(seed, i).run(length));
  return out;
}
