// The host device's decoding of vertex program words and the CPU interpreter
// of decoded programs, against hand-computed values.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "host_vertex_programs.h"
#include "vp_encode.h"

namespace {

using vp::Fields;
using vp::mov_const_to_temp;

// c0 = (1,2,3,4), c1 = (-2,0.5,4,-1), c2 = (0.25,-3,2,8), c3 = (2000,..),
// c4 = (0,-0,6,0), c5 = (10,20,30,40).
float kConstants[192][4] = {{1, 2, 3, 4},    {-2, 0.5f, 4, -1}, {0.25f, -3, 2, 8},
                            {2000, 0, 0, 0}, {0, -0.0f, 6, 0},  {10, 20, 30, 40}};
// v0 = (7,8,9,10), v1 is zero and v2 = (-1,-2,-3,-4); inputs not listed are zero too. The table
// below reads only v2.
const float kInputs[16][4] = {{7, 8, 9, 10}, {}, {-1, -2, -3, -4}};

// Assembles the program, decodes it and runs it on kInputs and all 192 constants. Without
// `decoded` the decoded form goes to a static that each such call overwrites; pass a pointer to
// inspect what the decoder made of the words.
d3d8_vsh_interp_result interpret(const std::vector<Fields>& program, d3d8_vsh_decoded* decoded = nullptr) {
  static d3d8_vsh_decoded local;
  d3d8_vsh_decoded* p = decoded ? decoded : &local;
  const auto words = vp::assemble(program);
  d3d8_vsh_decode(words.data(), uint32_t(program.size()), p);
  d3d8_vsh_interp_result r;
  d3d8_vsh_interpret(p, kInputs, kConstants, 192, &r);
  return r;
}

// Mask bits run from x at the top to w at the bottom: 8 is x, 4 is y, 2 is z, 1 is w, so 0xA keeps
// x and z.
Fields to_out(Fields f, uint32_t address = 9, uint32_t mask = 0xF) {
  f.out_mask = mask;
  f.out_address = address;
  return f;
}

// A MAC operation of c0 with R1 (= c1) and R2 (= c2) into texture coordinate 0.
Fields mac(uint32_t op) {
  // The operands hold their named values only once R1 and R2 have been loaded, as the table test
  // does before each body.
  Fields f;
  f.mac = op;
  f.a = vp::c();
  f.b = vp::r(1);
  f.c = vp::r(2);
  return to_out(f);
}

// The scalar unit takes its operand from field C, the same one the MAC unit uses. out_from_ilu
// makes the output register receive the scalar result instead of the MAC result.
Fields ilu(uint32_t op, vp::Operand c) {
  Fields f;
  f.ilu = op;
  f.c = c;
  f.out_from_ilu = true;
  return to_out(f);
}

// Picks an edge-case operand straight from the constants: k = 4 with swizzle yyyy feeds -0 from
// c4. A swizzle of 0 selects x.
Fields ilu_const(uint32_t op, uint32_t k, uint32_t swizzle) {
  Fields f = ilu(op, vp::c(swizzle));
  f.const_index = k;
  return f;
}

// Loads the address register from one component of constant k, repeated in all four places. arl(0,
// 1) takes c0.y, so a0 becomes 2.
Fields arl(uint32_t k, uint32_t component) {
  Fields f;
  f.mac = 13;
  f.a = vp::c(vp::swz(component, component, component, component));
  f.const_index = k;
  return f;
}

// Moves c[a0 + n] to the output. After arl(0, 1), n = 3 reads c5; after arl(0, 3), a0 is 4 and n =
// 190 gives 194, beyond the last constant, 191.
Fields relative_read(uint32_t n) {
  Fields f;
  f.mac = 1;
  f.a = vp::c();
  f.const_index = n;
  f.relative = true;
  return to_out(f);
}

// Temporaries are not in the checked outputs, so a case that writes one ends with this move to
// make it visible.
Fields mov_temp_out(uint32_t t, uint32_t address = 9) {
  Fields f;
  f.mac = 1;
  f.a = vp::r(t);
  return to_out(f, address);
}

// One table row; the body starts with R1 = c1 and R2 = c2 already loaded.
struct Case {
  const char* name;
  std::vector<Fields> body;
  int output;  // output register read
  std::vector<float> expected;
};

TEST(HostVertexInterpreter, OpcodesMasksAndAddressingAsHandComputed) {
  // x is 2^0.25, the EXP of R2.x; big is 2^64, the size RCC gives for a zero operand.
  const float x = std::exp2(0.25f), big = 18446744073709551616.0f;
  Fields negated = mac(2);
  negated.b = vp::r(1, vp::swz(3, 2, 1, 0), true);  // -R1.wzyx = (1,-4,-0.5,2)
  // MAC MOV R2 = c0 while the scalar unit takes RCP of the old R2.x into R1.
  Fields both = mov_const_to_temp(0, 2);
  // Paired with a MAC operation, the scalar unit writes R1, whatever temporary the MAC names.
  both.ilu = 2;
  both.c = vp::r(2);
  both.ilu_mask = 0xF;
  // Adds both results: R2 = (1,2,3,4) and R1 = 1/0.25 = 4 give (5,6,7,8). Had RCP seen the new
  // R2.x of 1, the sum would be (2,3,4,5).
  Fields add;
  add.mac = 3;
  add.a = vp::r(2);
  add.c = vp::r(1);
  // MAC MUL aimed at r1 paired with RCP into r1.x: only the scalar unit writes r1.
  Fields owns_r1;
  // The product c0 * R2 = (0.25,-6,6,32) must not show up. Mask 8 lets RCP change x alone to 4,
  // and y, z and w keep c1's 0.5, 4 and -1.
  owns_r1.mac = 2;
  owns_r1.a = vp::c();
  owns_r1.b = vp::r(2);
  owns_r1.mac_mask = 0xF;
  owns_r1.temp_dest = 1;
  owns_r1.ilu = 2;
  owns_r1.c = vp::r(2);
  owns_r1.ilu_mask = 0x8;
  Fields from_input = mac(1);
  from_input.a = vp::v(vp::swz(3, 2, 1, 0), true);
  from_input.input_index = 2;
  // An operand left at its defaults reads R0, so the case first loads R0 with c5 to have something
  // recognisable to find.
  Fields no_source = mac(1);
  no_source.a = {};
  // A direct index beyond 191 falls back to c0, unlike a relative one out of range, which reads
  // zeros.
  Fields index200 = mac(1);
  index200.const_index = 200;
  Fields to_r12 = mov_const_to_temp(5, 12);
  // With c0 = (1,2,3,4) and R1 = (-2,0.5,4,-1), DP3 is -2 + 1 + 12 = 11, DPH adds R1.w for 10, and
  // DP4 adds 4 * -1 for 7. LIT on (2,8,-3,2) gives 2 for the diffuse part and 8^2 = 64 for the
  // specular. Components masked out of an output stay 0.
  const Case cases[] = {
      {"MOV", {mac(1)}, 9, {1, 2, 3, 4}},
      {"MUL", {mac(2)}, 9, {-2, 1, 12, -4}},
      {"MUL -R1.wzyx", {negated}, 9, {1, -8, -1.5f, 8}},
      {"ADD adds A and C", {mac(3)}, 9, {1.25f, -1, 5, 12}},
      {"MAD", {mac(4)}, 9, {-1.75f, -2, 14, 4}},
      {"DP3", {mac(5)}, 9, {11, 11, 11, 11}},
      {"DPH", {mac(6)}, 9, {10, 10, 10, 10}},
      {"DP4", {mac(7)}, 9, {7, 7, 7, 7}},
      {"DST", {mac(8)}, 9, {1, 1, 3, -1}},
      {"MIN", {mac(9)}, 9, {-2, 0.5f, 3, -1}},
      {"MAX", {mac(10)}, 9, {1, 2, 4, 4}},
      {"SLT", {mac(11)}, 9, {0, 0, 1, 0}},
      {"SGE", {mac(12)}, 9, {1, 1, 0, 1}},
      {"ARL then c[a0+3]", {arl(0, 1), relative_read(3)}, 9, {10, 20, 30, 40}},
      {"a0 of 2000 reads 0", {arl(3, 0), relative_read(3)}, 9, {0, 0, 0, 0}},
      {"c[a0+190] past the end reads 0", {arl(0, 3), relative_read(190)}, 9, {0, 0, 0, 0}},
      {"RCP", {ilu(2, vp::r(2))}, 9, {4, 4, 4, 4}},
      {"RCP of w", {ilu(2, vp::r(2, vp::swz(3, 0, 0, 0)))}, 9, {0.125f, 0.125f, 0.125f, 0.125f}},
      {"RCP of 0", {ilu_const(2, 4, vp::swz(0, 0, 0, 0))}, 9, {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX}},
      {"RCP of -0", {ilu_const(2, 4, vp::swz(1, 1, 1, 1))}, 9, {-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX}},
      {"RCC", {ilu(3, vp::r(2))}, 9, {4, 4, 4, 4}},
      {"RCC of 0", {ilu_const(3, 4, vp::swz(0, 0, 0, 0))}, 9, {big, big, big, big}},
      {"RCC of -0", {ilu_const(3, 4, vp::swz(1, 1, 1, 1))}, 9, {-big, -big, -big, -big}},
      {"RCC of 2000 clamps nothing", {ilu_const(3, 3, 0)}, 9, {5e-4f, 5e-4f, 5e-4f, 5e-4f}},
      {"RSQ", {ilu(4, vp::r(2))}, 9, {2, 2, 2, 2}},
      {"RSQ of a negative",
       {ilu(4, vp::r(2, vp::swz(2, 0, 0, 0), true))},
       9,
       {
           1 / std::sqrt(2.0f),
           1 / std::sqrt(2.0f),
           1 / std::sqrt(2.0f),
           1 / std::sqrt(2.0f),
       }},
      {"RSQ of 0", {ilu_const(4, 4, 0)}, 9, {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX}},
      {"EXP", {ilu(5, vp::r(2))}, 9, {x, x, x, x}},
      {"LOG", {ilu(6, vp::r(2))}, 9, {-2, -2, -2, -2}},
      {"LOG of 0", {ilu_const(6, 4, 0)}, 9, {-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX}},
      {"LIT", {ilu(7, vp::r(2, vp::swz(2, 3, 1, 2)))}, 9, {1, 2, 64, 1}},
      {"LIT with y below 0", {ilu(7, vp::r(2))}, 9, {1, 0.25f, 0, 1}},
      {"LIT with x below 0", {ilu(7, vp::r(2, vp::swz(2, 3, 1, 2), true))}, 9, {1, 0, 0, 1}},
      {"MOV on the scalar unit keeps the swizzle", {ilu(1, vp::r(2, vp::swz(3, 2, 1, 0)))}, 9, {8, 2, -3, 0.25f}},
      {"MAC and scalar read before writing", {both, to_out(add)}, 9, {5, 6, 7, 8}},
      {"a paired MAC leaves r1 to the scalar unit", {owns_r1, mov_temp_out(1)}, 9, {4, 0.5f, 4, -1}},
      {"-v2.wzyx", {from_input}, 9, {4, 3, 2, 1}},
      {"no source reads R0", {mov_const_to_temp(5, 0), no_source}, 9, {10, 20, 30, 40}},
      {"constant index 200 reads c0", {index200}, 9, {1, 2, 3, 4}},
      {"output mask xz", {to_out(mac(1), 9, 0xA)}, 9, {1, 0, 3, 0}},
      {"output mask yw to oD1", {to_out(mac(1), 4, 0x5)}, 4, {0, 2, 0, 4}},
      {"oFog mask y writes x", {to_out(mac(1), 5, 0x4)}, 5, {1, 0, 0, 0}},
      {"oFog mask yw writes xy", {to_out(mac(1), 5, 0x5)}, 5, {1, 2, 0, 0}},
      {"a write to R12 is oPos", {to_r12}, 0, {10, 20, 30, 40}},
      {"oPos reads back as R12", {to_out(mac(1), 0), mov_temp_out(12)}, 9, {1, 2, 3, 4}},
      {"oPos unwritten", {mac(1)}, 0, {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    std::vector<Fields> program = {mov_const_to_temp(1, 1), mov_const_to_temp(2, 2)};
    program.insert(program.end(), c.body.begin(), c.body.end());
    const d3d8_vsh_interp_result r = interpret(program);
    // The tolerance scales with the expected value; the small constant term leaves some room where
    // that value is 0.
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(r.outputs[c.output][i], c.expected[i], 1e-6f * std::fabs(c.expected[i]) + 1e-7f)
          << c.name << " component " << i;
    // Bit n of `written` stands for output n. The excepted case writes only output 9 and reads
    // oPos for its default of (0,0,0,1).
    if (std::string(c.name) != "oPos unwritten") EXPECT_TRUE(r.written >> c.output & 1) << c.name;
  }
}

TEST(HostVertexInterpreter, WritesThatReachNothing) {
  // Output addresses 1 and 2 and a constant-bank output write nothing; the
  // constant write's address is recorded.
  for (uint32_t address : {1u, 2u, 13u}) {
    const d3d8_vsh_interp_result r = interpret({to_out(mac(1), address)});
    EXPECT_EQ(r.written, 0) << address;
  }
  Fields state = to_out(mac(1), 130);
  // Turns address 130 into a constant's index instead of an output register.
  state.out_is_output = false;
  d3d8_vsh_decoded decoded;
  const d3d8_vsh_interp_result r = interpret({state}, &decoded);
  EXPECT_EQ(r.written, 0);
  EXPECT_EQ(decoded.instructions[0].const_write, 130);
  // 255 marks a MAC write that has no output register.
  EXPECT_EQ(decoded.instructions[0].mac_write.output, 255);
  // A write carried out would have left c0.x = 1 here.
  EXPECT_EQ(kConstants[130][0], 0.0f);
}

TEST(HostVertexDecode, CountsEndsAndInputs) {
  // 200 instructions without an end flag decode as 136.
  std::vector<Fields> many(200, mac(1));
  std::vector<uint32_t> words;
  for (const Fields& f : many) {
    const auto w = vp::encode(f);
    words.insert(words.end(), w.begin(), w.end());
  }
  static d3d8_vsh_decoded d;
  d3d8_vsh_decode(words.data(), 200, &d);
  EXPECT_EQ(d.count, 136u);
  // Each instruction is four words and the flag is the lowest bit of the last one. The flagged
  // instruction itself still counts, hence 4.
  words[4 * 3 + 3] |= 1;  // end flag on instruction 3
  d3d8_vsh_decode(words.data(), 200, &d);
  EXPECT_EQ(d.count, 4u);

  // Inputs count only where the opcode reads the operand: ADD reads A and C,
  // MOV only A, and the scalar unit its operand.
  Fields add = mac(3);
  add.a = vp::v();
  add.b = vp::v();
  add.c = vp::r(1);
  add.input_index = 4;
  Fields mov = mac(1);
  // MOV ignores operand B, so bit 7 must stay out of the mask although the instruction names v7.
  mov.b = vp::v();
  mov.input_index = 7;
  Fields scalar = ilu(2, vp::v());
  scalar.input_index = 11;
  const auto w = vp::assemble({add, mov, scalar});
  d3d8_vsh_decode(w.data(), 3, &d);
  EXPECT_EQ(d.input_mask, (1u << 4) | (1u << 11));
  // Operand C's temporary index 13 comes from both of its fields; ILU-only
  // instructions write the named temporary, relative reads are marked.
  Fields c13 = ilu(2, vp::r(13));
  // With no MAC operation beside it, the scalar result goes to temp_dest, here 6, rather than to
  // R1.
  c13.ilu_mask = 0xF;
  c13.temp_dest = 6;
  Fields rel = mac(3);
  rel.c = vp::c();
  // One flag covers the whole instruction but marks only operands that are constants: A and C
  // here, not B, which is R1.
  rel.relative = true;
  const auto w2 = vp::assemble({c13, rel});
  d3d8_vsh_decode(w2.data(), 2, &d);
  EXPECT_EQ(d.instructions[0].ilu_operand.index, 13);
  EXPECT_EQ(d.instructions[0].ilu_write.temp, 6);
  EXPECT_EQ(d.instructions[1].c.relative, 1);
  EXPECT_EQ(d.instructions[1].a.relative, 1);
  EXPECT_EQ(d.instructions[1].b.relative, 0);  // a temporary
}

}  // namespace
