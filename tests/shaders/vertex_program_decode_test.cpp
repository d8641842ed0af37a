// The vertex program decoder: field placement, operand slots per opcode, the
// destinations of each unit, and the whole-program checks.
#include <gtest/gtest.h>

#include <vector>

#include "shaders.h"
#include "vp_encode.h"

namespace {

nv2a_vp_instruction decode(const vp::Fields& f, int* result = nullptr) {
  nv2a_vp_instruction d{};
  const auto w = vp::encode(f);
  const int r = nv2a_vp_decode_instruction(&d, w.data());
  if (result)
    *result = r;
  else
    EXPECT_EQ(r, 0);
  return d;
}

// Hand-assembled words (not through the test encoder): MAD R5.xz, -R2.wzyx, v7, R13.x
// with the final bit; operand C's temporary index 13 is split across W2 and W3.
TEST(VertexProgramDecode, HandAssembledInstruction) {
  const uint32_t w[4] = {0, 0x0080'0E00u | 0x100 | 0xE4 /* A: negate, swizzle wzyx */,
                         0x2400'0000u | 0x0036'0000u | 0x1000 | 0x0003u /* A R2, B xyzw input, C hi bits 3 */,
                         0x4000'0000u | 0x1000'0000u | 0x0A50'0000u | 0x1u};
  // W1: MAC 4 (bits 21-24), input index 7 (bits 9-12); W2: A temp 2 kind 1; B kind 2 swizzle xyzw;
  // C swizzle xxxx (all zero), C temp high bits 3. W3: C temp low bits 1, C kind 1, MAC mask 0xA, dest R5, final.
  nv2a_vp_instruction d{};
  ASSERT_EQ(nv2a_vp_decode_instruction(&d, w), 0);
  EXPECT_EQ(d.mac.opcode, NV2A_VP_MAD);
  EXPECT_EQ(d.ilu.opcode, NV2A_VP_NOP);
  EXPECT_EQ(d.final, 1);
  EXPECT_EQ(d.mac.destinations[0].kind, NV2A_VP_TEMPORARY);
  EXPECT_EQ(d.mac.destinations[0].index, 5u);
  EXPECT_EQ(d.mac.destinations[0].mask, 0xAu);
  EXPECT_EQ(d.mac.destinations[1].kind, NV2A_VP_NONE);
  const nv2a_vp_operand& a = d.mac.operands[0];
  EXPECT_EQ(a.kind, NV2A_VP_TEMPORARY);
  EXPECT_EQ(a.index, 2u);
  EXPECT_EQ(a.negate, 1);
  EXPECT_EQ(std::vector<int>(a.swizzle, a.swizzle + 4), (std::vector<int>{3, 2, 1, 0}));
  EXPECT_EQ(d.mac.operands[1].kind, NV2A_VP_INPUT);
  EXPECT_EQ(d.mac.operands[1].index, 7u);
  EXPECT_EQ(std::vector<int>(d.mac.operands[1].swizzle, d.mac.operands[1].swizzle + 4), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(d.mac.operands[2].kind, NV2A_VP_TEMPORARY);
  EXPECT_EQ(d.mac.operands[2].index, 13u);
}

// Which operand fills which slot of each unit.
TEST(VertexProgramDecode, OperandSlotsPerOpcode) {
  struct Row {
    uint32_t mac, ilu, decoded_mac, decoded_ilu;
    std::vector<char> mac_slots;  // operand letters in slot order
    bool ilu_reads_c;
  };
  const Row rows[] = {
      {1, 0, NV2A_VP_MOV, NV2A_VP_NOP, {'a'}, false},       {2, 0, NV2A_VP_MUL, NV2A_VP_NOP, {'a', 'b'}, false},
      {3, 0, NV2A_VP_ADD, NV2A_VP_NOP, {'a', 'c'}, false},  {4, 0, NV2A_VP_MAD, NV2A_VP_NOP, {'a', 'b', 'c'}, false},
      {5, 0, NV2A_VP_DP3, NV2A_VP_NOP, {'a', 'b'}, false},  {6, 0, NV2A_VP_DPH, NV2A_VP_NOP, {'a', 'b'}, false},
      {7, 0, NV2A_VP_DP4, NV2A_VP_NOP, {'a', 'b'}, false},  {8, 0, NV2A_VP_DST, NV2A_VP_NOP, {'a', 'b'}, false},
      {9, 0, NV2A_VP_MIN, NV2A_VP_NOP, {'a', 'b'}, false},  {10, 0, NV2A_VP_MAX, NV2A_VP_NOP, {'a', 'b'}, false},
      {11, 0, NV2A_VP_SLT, NV2A_VP_NOP, {'a', 'b'}, false}, {12, 0, NV2A_VP_SGE, NV2A_VP_NOP, {'a', 'b'}, false},
      {13, 0, NV2A_VP_ARL, NV2A_VP_NOP, {'a'}, false},      {14, 1, NV2A_VP_NOP, NV2A_VP_MOV, {}, true},
      {15, 2, NV2A_VP_NOP, NV2A_VP_RCP, {}, true},          {0, 3, NV2A_VP_NOP, NV2A_VP_RCC, {}, true},
      {0, 4, NV2A_VP_NOP, NV2A_VP_RSQ, {}, true},           {0, 5, NV2A_VP_NOP, NV2A_VP_EXP, {}, true},
      {0, 6, NV2A_VP_NOP, NV2A_VP_LOG, {}, true},           {0, 7, NV2A_VP_NOP, NV2A_VP_LIT, {}, true},
  };
  for (const Row& row : rows) {
    vp::Fields f;
    f.mac = row.mac;
    f.ilu = row.ilu;
    f.a = vp::r(1);
    f.b = vp::r(2);
    f.c = vp::r(3, vp::swz(2, 0, 1, 3));
    f.mac_mask = row.mac == 13 ? 0 : 0xF;  // ARL writes only the address register
    f.ilu_mask = row.ilu ? 0xF : 0;
    const auto d = decode(f);
    SCOPED_TRACE(testing::Message() << "mac " << row.mac << " ilu " << row.ilu);
    EXPECT_EQ(d.mac.opcode, row.decoded_mac);
    EXPECT_EQ(d.ilu.opcode, row.decoded_ilu);
    for (size_t s = 0; s < 3; ++s) {
      if (s < row.mac_slots.size())
        EXPECT_EQ(d.mac.operands[s].index, uint32_t(row.mac_slots[s] - 'a' + 1));
      else
        EXPECT_EQ(d.mac.operands[s].kind, NV2A_VP_NONE) << s;
    }
    if (row.ilu_reads_c) {
      EXPECT_EQ(d.ilu.operands[0].index, 3u);
      const bool scalar = row.decoded_ilu != NV2A_VP_MOV && row.decoded_ilu != NV2A_VP_LIT;
      const std::vector<int> expected = scalar ? std::vector<int>{2, 2, 2, 2} : std::vector<int>{2, 0, 1, 3};
      EXPECT_EQ(std::vector<int>(d.ilu.operands[0].swizzle, d.ilu.operands[0].swizzle + 4), expected);
    }
    EXPECT_EQ(d.ilu.operands[1].kind, NV2A_VP_NONE);
  }
}

TEST(VertexProgramDecode, BothNopsLeaveTheRestAlone) {
  vp::Fields f;
  f.mac = 15;  // decodes as NOP
  f.a = vp::r(4);
  f.mac_mask = 0xF;
  f.out_mask = 0xF;
  f.final = true;
  nv2a_vp_instruction d{};
  d.mac.destinations[0].kind = 77;  // what the caller left is kept
  const auto w = vp::encode(f);
  EXPECT_EQ(nv2a_vp_decode_instruction(&d, w.data()), 0);
  EXPECT_EQ(d.mac.destinations[0].kind, 77u);
  EXPECT_EQ(d.mac.operands[0].kind, NV2A_VP_NONE);
  EXPECT_EQ(d.final, 1);
}

TEST(VertexProgramDecode, DestinationsOfEachUnit) {
  // MAD + RSQ with both temporary masks: the scalar unit writes R1 whatever W3 names.
  vp::Fields f;
  f.mac = 4;
  f.ilu = 4;
  f.a = f.b = f.c = vp::r(0);
  f.mac_mask = 0x8;
  f.ilu_mask = 0x4;
  f.temp_dest = 9;
  f.out_mask = 0x3;
  f.out_address = 10;
  f.out_from_ilu = true;
  auto d = decode(f);
  EXPECT_EQ(d.mac.destinations[0].index, 9u);
  EXPECT_EQ(d.ilu.destinations[0].kind, NV2A_VP_TEMPORARY);
  EXPECT_EQ(d.ilu.destinations[0].index, 1u);
  EXPECT_EQ(d.ilu.destinations[1].kind, NV2A_VP_OUTPUT);
  EXPECT_EQ(d.ilu.destinations[1].index, 10u);
  EXPECT_EQ(d.ilu.destinations[1].mask, 0x3u);
  EXPECT_EQ(d.mac.destinations[1].kind, NV2A_VP_NONE);

  // Scalar unit alone: its temporary write goes where W3 says; a constant write lands in destination 0.
  f.mac = 0;
  f.out_is_output = false;
  f.out_from_ilu = false;
  f.ilu_mask = 0;
  f.ilu = 2;
  f.mac_mask = 0;
  d = decode(f);
  EXPECT_EQ(d.mac.destinations[0].kind, NV2A_VP_CONSTANT);  // the unit W3 bit 2 names, running or not
  EXPECT_EQ(d.ilu.destinations[0].kind, NV2A_VP_NONE);
  f.out_from_ilu = true;
  d = decode(f);
  EXPECT_EQ(d.ilu.destinations[0].kind, NV2A_VP_CONSTANT);
  EXPECT_EQ(d.ilu.destinations[0].index, 10u);
  f.ilu_mask = 0x1;
  d = decode(f);
  EXPECT_EQ(d.ilu.destinations[0].index, 9u);
}

TEST(VertexProgramDecode, AddressRegisterLoad) {
  vp::Fields f;
  f.mac = 13;
  f.a = vp::c();
  f.const_index = 191;
  f.out_mask = 0xF;
  int r = -1;
  decode(f, &r);
  EXPECT_EQ(r, nv2a_vp_arl_with_destination);  // ARL with the MAC unit's output write
  f.out_from_ilu = true;
  f.ilu = 1;
  const auto d = decode(f);
  EXPECT_EQ(d.mac.destinations[0].kind, NV2A_VP_ADDRESS);
  EXPECT_EQ(d.mac.operands[0].kind, NV2A_VP_CONSTANT);
  EXPECT_EQ(d.mac.operands[0].index, 191u);
  EXPECT_EQ(d.ilu.destinations[0].kind, NV2A_VP_OUTPUT);
}

TEST(VertexProgramDecode, RelativeAppliesToConstantsOnly) {
  vp::Fields f;
  f.mac = 4;
  f.a = vp::v();
  f.b = vp::r(3);
  f.c = vp::c();
  f.input_index = 15;
  f.const_index = 0x96;
  f.relative = true;
  f.mac_mask = 0xF;
  const auto d = decode(f);
  EXPECT_EQ(d.mac.operands[0].relative, 0);
  EXPECT_EQ(d.mac.operands[0].index, 15u);
  EXPECT_EQ(d.mac.operands[1].relative, 0);
  EXPECT_EQ(d.mac.operands[2].relative, 1);
  EXPECT_EQ(d.mac.operands[2].index, 0x96u);
}

TEST(VertexProgramDecode, WholePrograms) {
  std::vector<uint32_t> words;
  for (uint32_t i = 0; i < 136; ++i) {
    vp::Fields f;
    f.mac = 1;
    f.a = vp::r(i % 12);
    f.mac_mask = 0xF;
    f.temp_dest = i % 12;
    f.final = i == 135;
    const auto w = vp::encode(f);
    words.insert(words.end(), w.begin(), w.end());
  }
  nv2a_vp_instruction* program = reinterpret_cast<nv2a_vp_instruction*>(8);
  EXPECT_EQ(nv2a_vp_decode_program(nullptr, words.data(), 1), nv2a_vp_null_out);
  EXPECT_EQ(nv2a_vp_decode_program(&program, words.data(), 0), nv2a_vp_bad_count);
  EXPECT_EQ(program, nullptr);
  EXPECT_EQ(nv2a_vp_decode_program(&program, words.data(), 137), nv2a_vp_bad_count);
  EXPECT_EQ(nv2a_vp_decode_program(&program, nullptr, 0), nv2a_vp_bad_count);  // count is checked first
  EXPECT_EQ(nv2a_vp_decode_program(&program, nullptr, 1), nv2a_vp_null_program);
  ASSERT_EQ(nv2a_vp_decode_program(&program, words.data(), 136), 0);
  EXPECT_EQ(program[135].final, 1);
  EXPECT_EQ(program[134].final, 0);
  EXPECT_EQ(program[13].mac.operands[0].index, 1u);
  nv2a_vp_free_program(&program);
  EXPECT_EQ(program, nullptr);
  nv2a_vp_free_program(&program);
  nv2a_vp_free_program(nullptr);

  // A failing instruction frees the array and reports its result.
  vp::Fields arl;
  arl.mac = 13;
  arl.mac_mask = 0xF;
  const auto w = vp::encode(arl);
  std::copy(w.begin(), w.end(), words.begin() + 4 * 7);
  EXPECT_EQ(nv2a_vp_decode_program(&program, words.data(), 136), nv2a_vp_arl_with_destination);
  EXPECT_EQ(program, nullptr);
}

}  // namespace
