// The combiner render states decoded into the key: field decoding, the
// default final combiner, both forms of the texture modes word, what the hash
// covers and the reference program.
#include <gtest/gtest.h>

#include <cstring>

#include "combiner_states.h"
#include "combiners.h"

namespace {

using combiner_test::reference_states;
using combiner_test::States;

// Puts chosen values into render-state words, builds a key from them and compares its decoded
// fields with values worked out by hand. The key has two parts: a leading run of
// nv2a_combiner_key_bytes that the hash covers, and the constants, which are stored but stay
// outside it. Later tests use that split to show that changed constants alter neither the hash nor
// the match with the reference program, while a changed register or stage count does.
nv2a_combiner_key build(uint32_t program, const States& s) {
  nv2a_combiner_key k;
  nv2a_combiners_build_key(program, s.w, &k);
  return k;
}

TEST(CombinerKey, DecodesInputAndOutputFields) {
  States s;
  s.w[210 + 1] = 0xF43CA906;  // A: v0 alpha mapping 7, B: r0 alpha mapping 1, C: t1 mapping 5, D: register 6
  s.w[218 + 1] = 0x000F7ABC;  // CD 12, AB 11, sum 10, both dots, mux, operation 6, both blue-to-alpha
  // The destinations are CD 1, AB 2 and sum 3. Bits 15-17 give operation 7, and bit 14, the
  // multiplexer, is clear.
  s.w[226 + 1] = 0x0003'8321;
  s.w[208] = 0x01020304;
  // E is 0x0C, F is 0x1D (register 13, alpha) and G is 0x8E (register 14, mapping 4). Only the top
  // three bits of the last byte are kept, so 0xFF decodes to settings 0xE0.
  s.w[209] = 0x0C1D8EFF;
  const nv2a_combiner_key k = build(0x82, s);
  EXPECT_EQ(k.stage_count, 2u);
  const nv2a_combiner_stage& st = k.stages[1];
  // The columns are register, alpha flag and mapping. Input A is 0xF4: register 4, alpha bit set,
  // mapping 7.
  const uint32_t rgb[4][3] = {{4, 1, 7}, {12, 1, 1}, {9, 0, 5}, {6, 0, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(st.rgb[i].reg, rgb[i][0]) << i;
    EXPECT_EQ(st.rgb[i].alpha, rgb[i][1]) << i;
    EXPECT_EQ(st.rgb[i].mapping, rgb[i][2]) << i;
  }
  const nv2a_combiner_output& o = st.rgb_out;
  EXPECT_EQ(o.cd_destination, 0xCu);
  EXPECT_EQ(o.ab_destination, 0xBu);
  EXPECT_EQ(o.sum_destination, 0xAu);
  EXPECT_EQ(o.cd_dot, 1u);
  EXPECT_EQ(o.ab_dot, 1u);
  EXPECT_EQ(o.mux, 1u);
  EXPECT_EQ(o.operation, 6u);
  EXPECT_EQ(o.ab_blue_to_alpha, 1u);
  EXPECT_EQ(o.cd_blue_to_alpha, 1u);
  EXPECT_EQ(st.alpha_out.operation, 7u);
  EXPECT_EQ(st.alpha_out.sum_destination, 3u);
  EXPECT_EQ(st.alpha_out.mux, 0u);
  EXPECT_EQ(k.final_inputs[0].reg, 1u);
  EXPECT_EQ(k.final_inputs[3].reg, 4u);
  EXPECT_EQ(k.final_inputs[4].reg, 12u);  // E from bits 24-31 of 209
  EXPECT_EQ(k.final_inputs[5].reg, 13u);
  EXPECT_EQ(k.final_inputs[5].alpha, 1u);
  EXPECT_EQ(k.final_inputs[6].reg, 14u);
  EXPECT_EQ(k.final_inputs[6].mapping, 4u);
  EXPECT_EQ(k.final_settings, 0xE0u);
}

TEST(CombinerKey, StageCountComesFromTheProgram) {
  States s;
  s.w[234] = 3;
  // Word 234 says 3, but the count is the low four bits of the program: 0xC is 12 and is capped at
  // 8.
  EXPECT_EQ(build(0x8C, s).stage_count, 8u);
  EXPECT_EQ(build(0x80, s).stage_count, 0u);
  EXPECT_EQ(build(0x83, s).stage_count, 3u);
  EXPECT_EQ(build(0x05000083, s).variant, 5u);
  // Kinds in the program value replace whatever the state says.
  s.w[251] = 0x80000000;
  const nv2a_combiner_key k = build(0x00003280, s);
  EXPECT_EQ(k.kind[0], 2u);
  EXPECT_EQ(k.kind[1], 3u);
  EXPECT_EQ(k.kind[2], 0u);
  // 0xFF marks a stage whose kind was given directly and not through a texture mode. The state
  // word alone would have given kind 3 and mode 0.
  EXPECT_EQ(k.mode[0], 0xFF);
}

TEST(CombinerKey, WithoutAFinalCombinerR0PassesThrough) {
  const nv2a_combiner_key k = build(0x81, States{});
  for (int i = 0; i < 7; ++i) {
    // Input 3 is D and input 6 is G. With A, B and C at zero, the final colour is D, the colour of
    // r0, and G supplies its alpha.
    const uint32_t reg = i == 3 || i == 6 ? 12u : 0u;
    EXPECT_EQ(k.final_inputs[i].reg, reg) << i;
    EXPECT_EQ(k.final_inputs[i].alpha, i == 6 ? 1u : 0u) << i;
    EXPECT_EQ(k.final_inputs[i].mapping, 0u) << i;
  }
}

TEST(CombinerKey, TextureModesWord) {
  // Without the top bit, the modes word holds one kind per nibble, and the dot and input words are
  // ignored. With it, dot nibbles are kept as they are, even 15. An input must name an earlier
  // stage or becomes 0: 0x320000 asks for 2 on stage 2 and 3 on stage 3, and both turn into 0,
  // while 0x210000 stays 1 and 2.
  struct Case {
    uint32_t modes, dots, inputs;
    uint32_t kind[4];
    uint8_t mode[4];
    uint8_t dot[3];
    uint8_t input[2];
  } cases[] = {
      {0x80000000, 0, 0, {3, 3, 3, 3}, {0, 0, 0, 0}, {0, 0, 0}, {0, 0}},
      {0x00000000, 0, 0, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0}, {0, 0}},
      {0x00003210, 0x321, 0x110000, {0, 1, 2, 3}, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0}, {0, 0}},
      // modes 19, 3, 12, 31: above 18 is none and mode 0
      {0x80000000u | 19u | (3u << 5) | (12u << 10) | (31u << 15),
       0x321,
       0x210000,
       {3, 2, 2, 3},
       {0, 3, 12, 0},
       {1, 2, 3},
       {1, 2}},
      {0x80000000u | (9u << 10) | (13u << 15), 0x5F0, 0x320000, {3, 3, 0, 1}, {0, 0, 9, 13}, {0, 15, 5}, {0, 0}},
      {0x80000000u | (6u << 5) | (15u << 10) | (17u << 15),
       0,
       0x020000,
       {3, 0, 0, 3},
       {0, 6, 15, 17},
       {0, 0, 0},
       {0, 0}},
  };
  for (const Case& c : cases) {
    States s;
    s.w[251] = c.modes;
    s.w[252] = c.dots;
    s.w[253] = c.inputs;
    const nv2a_combiner_key k = build(0x81, s);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(k.kind[i], c.kind[i]) << std::hex << c.modes << " stage " << i;
      EXPECT_EQ(k.mode[i], c.mode[i]) << std::hex << c.modes << " stage " << i;
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(k.dot_mapping[i], c.dot[i]) << std::hex << c.modes;
    EXPECT_EQ(k.input_texture[0], c.input[0]) << std::hex << c.modes;
    EXPECT_EQ(k.input_texture[1], c.input[1]) << std::hex << c.modes;
  }
}

TEST(CombinerKey, CombinerFlags) {
  // A nonzero word sets flag bit 31, and bits 8, 12 and 16 become flag bits 0, 4 and 8. So 0x11001
  // gives 0x80000110.
  const uint32_t words[][2] = {{0, 0}, {1, 0x80000000u}, {0x101, 0x80000001u}, {0x11001, 0x80000110u}};
  for (const auto& w : words) {
    States s;
    s.w[234] = w[0];
    EXPECT_EQ(build(0x81, s).flags, w[1]) << std::hex << w[0];
  }
}

TEST(CombinerKey, TheHashCoversTheKeyButNotTheConstants) {
  States s = reference_states();
  s.w[209] = 0x1C00;  // final combiner G = r0 alpha, the rest zero
  const nv2a_combiner_key a = build(0x84, s);
  s.w[240] = 0x12345678;  // a stage constant
  s.w[198] = 0xFF00FF00;  // a final constant
  s.w[209] = 0x1C1F;      // ignored bits of the final settings
  const nv2a_combiner_key b = build(0x84, s);
  // build starts from an uninitialised key, so this holds only if each of these bytes is written,
  // padding included. The next check shows that the constants lie beyond them.
  EXPECT_EQ(std::memcmp(&a, &b, nv2a_combiner_key_bytes), 0);
  EXPECT_NE(std::memcmp(&a, &b, sizeof a), 0);
  EXPECT_EQ(b.c0[5], 0x12345678u);
  EXPECT_EQ(b.fc0, 0xFF00FF00u);
  EXPECT_EQ(nv2a_combiners_key_hash(&a), nv2a_combiners_key_hash(&b));
  // Flips the lowest bit of the register number in the top byte, which is enough to need another
  // hash.
  s.w[211] ^= 0x01000000;  // stage 1's RGB input A register
  const nv2a_combiner_key c = build(0x84, s);
  EXPECT_NE(nv2a_combiners_key_hash(&a), nv2a_combiners_key_hash(&c));
  // FNV-1a over the 1476 bytes, as an independent loop computes it.
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < nv2a_combiner_key_bytes; ++i) h = (h ^ reinterpret_cast<const uint8_t*>(&a)[i]) * 16777619u;
  EXPECT_EQ(nv2a_combiners_key_hash(&a), h);
}

bool is_reference(const nv2a_combiner_key& k) { return nv2a_combiners_is_reference_program(&k); }

TEST(CombinerKey, ReferenceProgram) {
  States s = reference_states();
  EXPECT_TRUE(is_reference(build(0x84, s)));
  s.w[243] = 0xFFFFFFFF;  // constants do not matter
  EXPECT_TRUE(is_reference(build(0x84, s)));
  EXPECT_FALSE(is_reference(build(0x83, s)));
  EXPECT_FALSE(is_reference(build(0x01000084, s)));
  // Word 221 is stage 3's RGB output. The change stays in s, so the shadow case below builds from
  // new reference states, leaving the shadow flag as its only difference.
  s.w[221] = 0xD00;
  EXPECT_FALSE(is_reference(build(0x84, s)));
  nv2a_combiner_key shadowed = build(0x84, reference_states());
  shadowed.shadow[1] = 1;
  EXPECT_FALSE(nv2a_combiners_is_reference_program(&shadowed));
}

}  // namespace
