// The code generator's direct encodings against asmjit's assembler: for every
// register (and a table of immediates and condition codes), the bytes are the
// ones the assembler gives for the same instruction.
#include <asmjit/x86.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "x86_direct.h"

namespace {

using namespace asmjit;
namespace direct = dsp::jit::direct;

// Runs each direct encoder and the asmjit assembler on the same operands and compares the
// resulting byte vectors. assemble() emits one instruction into a fresh CodeHolder and copies the
// bytes out, since the buffer goes away with the holder. encoded() does the same for a direct
// encoder, writing into a guarded local buffer. The two tests loop over registers, widths and
// operand values, with scoped traces naming the failing combination.
std::vector<uint8_t> assemble(const std::function<void(x86::Assembler&)>& emit) {
  CodeHolder code;
  code.init(Environment::host());
  x86::Assembler a(&code);
  emit(a);
  const CodeBuffer& b = code.textSection()->buffer();
  return std::vector<uint8_t>(b.data(), b.data() + b.size());
}

std::vector<uint8_t> encoded(const std::function<size_t(uint8_t*)>& encode) {
  // The extra six bytes act as a guard: filled with 0xCC, they and the unused part of the buffer
  // must still hold that value after encoding.
  uint8_t buf[direct::max_bytes + 6];
  std::memset(buf, 0xCC, sizeof buf);
  size_t n = encode(buf);
  EXPECT_LE(n, direct::max_bytes);
  for (size_t i = n; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 0xCC) << "a byte written past the count";
  return std::vector<uint8_t>(buf, buf + n);
}

// Both branches are converted to x86::Gp so that they share one type; callers pick the width at
// run time.
x86::Gp gp(unsigned r, bool w64) { return w64 ? x86::Gp(x86::gpq(r)) : x86::Gp(x86::gpd(r)); }

struct alu_case {
  direct::alu o;
  InstId id;
};
// Pairs each direct operation with the asmjit id of the same instruction; both tests below walk
// this table, so a new entry is covered by the register and the immediate forms.
const alu_case alu_cases[] = {
    {direct::alu::add, x86::Inst::kIdAdd},  {direct::alu::or_, x86::Inst::kIdOr},
    {direct::alu::and_, x86::Inst::kIdAnd}, {direct::alu::sub, x86::Inst::kIdSub},
    {direct::alu::xor_, x86::Inst::kIdXor}, {direct::alu::cmp, x86::Inst::kIdCmp},
};

TEST(X86Direct, RegisterFormsMatchTheAssembler) {
  // All 16 registers appear on both sides because numbers 8 to 15 need extra prefix bits,
  // separately for source and destination.
  for (bool w : {false, true})
    for (unsigned d = 0; d < 16; ++d)
      for (unsigned s = 0; s < 16; ++s) {
        SCOPED_TRACE("d=" + std::to_string(d) + " s=" + std::to_string(s) + " w64=" + std::to_string(w));
        for (const alu_case& c : alu_cases)
          EXPECT_EQ(encoded([&](uint8_t* p) { return direct::alu_rr(p, c.o, d, s, w); }),
                    assemble([&](x86::Assembler& a) { a.emit(c.id, gp(d, w), gp(s, w)); }));
        EXPECT_EQ(encoded([&](uint8_t* p) { return direct::mov_rr(p, d, s, w); }),
                  assemble([&](x86::Assembler& a) { a.mov(gp(d, w), gp(s, w)); }));
        EXPECT_EQ(encoded([&](uint8_t* p) { return direct::imul_rr(p, d, s, w); }),
                  assemble([&](x86::Assembler& a) { a.imul(gp(d, w), gp(s, w)); }));
        // The loop value is passed as the raw condition number to the direct encoder and cast to
        // CondCode for asmjit, so the two numberings must agree.
        for (unsigned cc = 0; cc < 16; ++cc)
          EXPECT_EQ(encoded([&](uint8_t* p) { return direct::cmov_rr(p, cc, d, s, w); }),
                    assemble([&](x86::Assembler& a) {
                      a.emit(x86::Inst::cmovccFromCond(static_cast<x86::CondCode>(cc)), gp(d, w), gp(s, w));
                    }));
      }
}

TEST(X86Direct, ImmediateFormsMatchTheAssembler) {
  // The values sit around the limits of the short form: 127 and -128 fit a sign-extended byte,
  // while 128 and -129 need a 32-bit immediate.
  const int32_t imms[] = {0,   1,      -1,       2,        63,        127,       128,       -128, -129,
                          255, 0x7FFF, 0xFFFFFF, 0x800000, -0x800000, INT32_MAX, INT32_MIN, -0x3D};
  for (bool w : {false, true})
    for (unsigned d = 1; d < 16; ++d) {  // not rax: the assembler has a shorter form there
      SCOPED_TRACE("d=" + std::to_string(d) + " w64=" + std::to_string(w));
      for (const alu_case& c : alu_cases)
        for (int32_t k : imms)
          EXPECT_EQ(encoded([&](uint8_t* p) { return direct::alu_ri(p, c.o, d, k, w); }),
                    assemble([&](x86::Assembler& a) { a.emit(c.id, gp(d, w), Imm(k)); }))
              << "imm " << k;
      const std::pair<direct::shift, InstId> shifts[] = {{direct::shift::shl, x86::Inst::kIdShl},
                                                         {direct::shift::shr, x86::Inst::kIdShr},
                                                         {direct::shift::sar, x86::Inst::kIdSar}};
      // Counts start at 1 and stop below the operand width, 31 or 63, the largest the processor
      // does not reduce.
      for (const auto& [o, id] : shifts)
        for (unsigned n = 1; n < (w ? 64u : 32u); ++n)
          EXPECT_EQ(encoded([&](uint8_t* p) { return direct::shift_ri(p, o, d, n, w); }),
                    assemble([&](x86::Assembler& a) { a.emit(id, gp(d, w), Imm(n)); }))
              << "count " << n;
    }
  // The plain moves include register 0, which the loop above leaves out.
  for (unsigned d = 0; d < 16; ++d) {
    SCOPED_TRACE("d=" + std::to_string(d));
    for (uint32_t k : {0u, 1u, 0xFFFFFFu, 0x80000000u, 0xFFFFFFFFu})
      EXPECT_EQ(encoded([&](uint8_t* p) { return direct::mov_ri32(p, d, k); }),
                assemble([&](x86::Assembler& a) { a.mov(x86::gpd(d), k); }));
    // Values outside both the unsigned and the signed 32-bit range (the
    // assembler writes those in fewer bytes).
    for (uint64_t k : {uint64_t{0x100000000}, uint64_t{0xFFFFFFFFFFFFFF}, uint64_t{0x8000000000000000},
                       uint64_t{0x7FFFF0001234ABCD}, uint64_t{0xFFFFFFFF7FFFFFFF}})
      EXPECT_EQ(encoded([&](uint8_t* p) { return direct::mov_ri64(p, d, k); }),
                assemble([&](x86::Assembler& a) { a.mov(x86::gpq(d), k); }));
  }
}

}  // namespace
