// The IMA-ADPCM block decoder against sox, which decodes the same blocks from
// an IMA-ADPCM WAVE file (65 samples per block); ours must equal sox's first
// 64 samples of every block.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/adpcm/adpcm.h"
#include "tests/support/temp_folder.h"

namespace {

void put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  put16(v, x);
  put16(v, x >> 16);
}

// Decodes `blocks` with sox (IMA ADPCM WAVE in, raw 16-bit out).
std::vector<int16_t> sox_decode(const std::vector<uint8_t>& blocks, uint32_t channels) {
  const uint32_t align = 36 * channels;
  std::vector<uint8_t> wav;
  for (char c : std::string("RIFF")) wav.push_back(uint8_t(c));
  put32(wav, uint32_t(blocks.size()) + 40);
  for (char c : std::string("WAVEfmt ")) wav.push_back(uint8_t(c));
  put32(wav, 20);
  put16(wav, 0x11);
  put16(wav, channels);
  put32(wav, 48000);
  put32(wav, align * 48000 / 65);
  put16(wav, align);
  put16(wav, 4);
  put16(wav, 2);
  put16(wav, 65);
  for (char c : std::string("data")) wav.push_back(uint8_t(c));
  put32(wav, uint32_t(blocks.size()));
  wav.insert(wav.end(), blocks.begin(), blocks.end());

  const plov_support::temp_folder dir("plov-adpcm");
  const std::string in = dir / "in.wav", out = dir / "out.raw";
  FILE* f = std::fopen(in.c_str(), "wb");
  std::fwrite(wav.data(), 1, wav.size(), f);
  std::fclose(f);
  const std::string cmd = "sox -V1 " + in + " -t raw -e signed-integer -b 16 -L " + out;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<int16_t> pcm;
  if (FILE* r = std::fopen(out.c_str(), "rb")) {
    int16_t s;
    while (std::fread(&s, 2, 1, r) == 1) pcm.push_back(s);
    std::fclose(r);
  }
  return pcm;
}

// Random blocks with valid headers (step index 0..88); block 0 starts quiet
// so that clamping at both ends of the range is reached by the loud codes.
std::vector<uint8_t> random_blocks(uint32_t count, uint32_t channels, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> blocks(size_t(count) * 36 * channels);
  for (auto& b : blocks) b = uint8_t(rng());
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t c = 0; c < channels; ++c) {
      uint8_t* h = &blocks[size_t(i) * 36 * channels + 4 * c];
      h[2] = uint8_t(rng() % 89);
      h[3] = 0;
    }
  return blocks;
}

std::vector<int16_t> ours(const std::vector<uint8_t>& blocks, uint32_t channels) {
  const uint32_t align = 36 * channels, count = uint32_t(blocks.size() / align);
  std::vector<int16_t> pcm(size_t(count) * 64 * channels);
  for (uint32_t i = 0; i < count; ++i)
    EXPECT_EQ(decode_xbox_adpcm_block(&blocks[size_t(i) * align], align, channels, &pcm[size_t(i) * 64 * channels],
                                      64 * channels),
              1);
  return pcm;
}

// sox's output keeps all 65 samples of a block; ours keeps the first 64.
void expect_first_64_of_65(const std::vector<int16_t>& mine, const std::vector<int16_t>& sox, uint32_t channels,
                           uint32_t count) {
  ASSERT_EQ(sox.size(), size_t(count) * 65 * channels);
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t n = 0; n < 64 * channels; ++n)
      ASSERT_EQ(mine[size_t(i) * 64 * channels + n], sox[size_t(i) * 65 * channels + n])
          << "block " << i << " sample " << n;
}

TEST(XboxAdpcm, BlocksEqualSoxFirst64Of65) {
  for (uint32_t channels : {1u, 2u}) {
    SCOPED_TRACE(channels);
    const uint32_t count = 40;
    const auto blocks = random_blocks(count, channels, 7 + channels);
    expect_first_64_of_65(ours(blocks, channels), sox_decode(blocks, channels), channels, count);
  }
}

TEST(XboxAdpcm, OutOfRangeStepIndexIsClamped) {
  // Bit 7 set reads as index 0, above 88 as 88: decode like those indices.
  struct Case {
    uint8_t stored, meant;
  } cases[] = {{0x80, 0}, {0xFF, 0}, {89, 88}, {0x7F, 88}};
  for (const Case& k : cases) {
    SCOPED_TRACE(int(k.stored));
    auto blocks = random_blocks(1, 1, k.stored);
    blocks[2] = k.meant;
    const auto sox = sox_decode(blocks, 1);
    blocks[2] = k.stored;
    expect_first_64_of_65(ours(blocks, 1), sox, 1, 1);
  }
}

TEST(XboxAdpcm, RefusesWrongShapes) {
  uint8_t block[72] = {};
  int16_t out[128];
  struct Case {
    const uint8_t* block;
    uint32_t bytes, channels;
    int16_t* out;
    uint32_t room;
  } cases[] = {
      {nullptr, 36, 1, out, 64}, {block, 36, 1, nullptr, 64}, {block, 36, 0, out, 64}, {block, 108, 3, out, 128},
      {block, 72, 1, out, 64},   {block, 36, 2, out, 128},    {block, 36, 1, out, 63}, {block, 72, 2, out, 127},
  };
  for (const Case& k : cases) EXPECT_EQ(decode_xbox_adpcm_block(k.block, k.bytes, k.channels, k.out, k.room), 0);
  EXPECT_EQ(decode_xbox_adpcm_block(block, 72, 2, out, 128), 1);
}

}  // namespace
