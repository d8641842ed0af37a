// The DSP effects bridge: image validation and unscrambling, the layout of
// an instance, one block through a program of our own run by the DSP
// emulator, its DMA engine and its faults.
#include "runtime/audio/dsp_bridge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/audio/dsp_image.h"

using namespace dsp_image;

namespace {

uint32_t le32(const std::vector<uint8_t>& b, uint32_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void set32(std::vector<uint8_t>& b, uint32_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

struct loaded {
  pilot_dsp_image* image = nullptr;
  const char* message = nullptr;
};
loaded load(const std::vector<uint8_t>& b, const pilot_dsp_unscramble* keys = &KEYS) {
  loaded l;
  l.image = pilot_dsp_load_image(b.data(), uint32_t(b.size()), keys, &l.message);
  return l;
}

// An instance over host storage standing in for the guest's.
struct rig {
  explicit rig(const layout& l) {
    loaded x = load(build(l));
    EXPECT_EQ(x.message, nullptr);
    image = x.image;
    storage.assign(pilot_dsp_image_size(image), 0xEE);
    instance = pilot_dsp_instance_direct(image, storage.data(), 0x00800000);
  }
  ~rig() {
    pilot_dsp_destroy_instance(instance);
    pilot_dsp_free_image(image);
  }
  std::vector<uint32_t> run(uint32_t bin0) {
    std::vector<uint32_t> in(1024, 0), out(192, 0xDEAD);
    for (uint32_t f = 0; f < 32; ++f) in[f] = bin0, in[5 * 32 + f] = 0x7FFFFF, in[6 * 32 + f] = 0x123456;
    pilot_dsp_run_block(instance, in.data(), out.data());
    return out;
  }
  pilot_dsp_image* image;
  std::vector<uint8_t> storage;
  pilot_dsp_instance* instance;
};

TEST(DspImage, ShapeFaultsNameTheirRule) {
  const std::vector<uint8_t> good = build(copy_with_gain(0x400000));
  struct fault {
    const char* what;
    void (*edit)(std::vector<uint8_t>&);
    const char* message;
  } faults[] = {
      {"2080 bytes", [](std::vector<uint8_t>& b) { b.resize(2080); }, "invalid DSP image extent"},
      {"not whole words", [](std::vector<uint8_t>& b) { b.push_back(0); }, "invalid DSP image extent"},
      {"trailing word", [](std::vector<uint8_t>& b) { put(b, 0); }, "invalid DSP image extent"},
      {"header marker", [](std::vector<uint8_t>& b) { set32(b, 2048 + 16, 4); }, "unqualified DSP image header"},
      {"state offset", [](std::vector<uint8_t>& b) { set32(b, 2048 + 8, le32(b, 2056) + 4); },
       "unqualified DSP image header"},
      {"no closing return", [](std::vector<uint8_t>& b) { set32(b, le32(b, 2056) - 4, 0); },
       "unqualified DSP image header"},
      {"65 effects", [](std::vector<uint8_t>& b) { set32(b, le32(b, 2056) + 4 * le32(b, 2060), 65); },
       "invalid DSP image descriptor"},
      {"scratch below 0xC000",
       [](std::vector<uint8_t>& b) { set32(b, le32(b, 2056) + 4 * le32(b, 2060) + 8 + 24, 0xBFFC); },
       "invalid DSP image descriptor"},
      {"code not reaching the return",
       [](std::vector<uint8_t>& b) { set32(b, le32(b, 2056) + 4 * le32(b, 2060) + 8 + 4, 4); },
       "invalid DSP image descriptor"},
  };
  for (const fault& f : faults) {
    std::vector<uint8_t> b = good;
    f.edit(b);
    loaded l = load(b);
    EXPECT_EQ(l.image, nullptr) << f.what;
    EXPECT_STREQ(l.message ? l.message : "(none)", f.message) << f.what;
  }
}

TEST(DspImage, UnscramblesOnlyWithTheBuildsKeys) {
  const std::vector<uint8_t> b = build(copy_with_gain(0x400000));
  // The code is scrambled in the image: its first word is not the state load.
  EXPECT_NE(le32(b, 2072), 0x65F400u);
  loaded right = load(b);
  ASSERT_NE(right.image, nullptr);
  EXPECT_EQ(pilot_dsp_image_effect_count(right.image), 1u);
  pilot_dsp_free_image(right.image);

  // A build without keys refuses the image without a message of its own.
  loaded none = load(b, nullptr);
  EXPECT_EQ(none.image, nullptr);
  EXPECT_EQ(none.message, nullptr);

  pilot_dsp_unscramble other = KEYS;
  other.steps += 1;
  loaded wrong = load(b, &other);
  EXPECT_EQ(wrong.image, nullptr);
  EXPECT_STREQ(wrong.message, "unqualified decoded DSP program/state mapping");

  // Unscrambled code fed in as if scrambled decodes to nonsense as well.
  loaded plain = load(build(copy_with_gain(0x400000), false));
  EXPECT_STREQ(plain.message, "unqualified decoded DSP program/state mapping");
}

TEST(DspInstance, StorageHoldsProgramStubStateAndGuestDescriptor) {
  rig r(copy_with_gain(0x400000));
  ASSERT_NE(r.instance, nullptr);
  const uint32_t descriptor = pilot_dsp_image_state_base(r.image);
  // 4 state words, 1 effect, scratch 0x100: 16 + 32 + 0xC100 + 0xA008.
  EXPECT_EQ(pilot_dsp_image_size(r.image), 16u + 32 + 0xC100 + 0xA008);
  EXPECT_EQ(descriptor, 0xC100u + 0xA000);
  EXPECT_EQ(le32(r.storage, 0), 0x0D0400u);                        // JSR to the program at P 0x400
  EXPECT_EQ(le32(r.storage, 4), 0x000087u);                        // STOP
  EXPECT_EQ(le32(r.storage, 4 * 0x400), 0x65F400u);                // unscrambled program
  EXPECT_EQ(le32(r.storage, 4 * 0x400 + 40), 12u);                 // its return
  EXPECT_EQ(le32(r.storage, 0x4000 + 4 * STATE_BASE), 0x400000u);  // state words in X
  EXPECT_EQ(le32(r.storage, descriptor), 1u);
  EXPECT_EQ(le32(r.storage, descriptor + 4), 0x100u);
  const uint32_t expect[8] = {0x00800000 + 0x1000, 40, 0x00800000 + descriptor + 40, 16,
                              0x00800000 + 0x8000, 0,  0x00800000 + 0xA000 + 0xC000, 0};
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(le32(r.storage, descriptor + 8 + 4 * i), expect[i]) << i;
  EXPECT_EQ(le32(r.storage, descriptor + 40), 0x400000u);  // the descriptor's copy of the state
}

TEST(DspInstance, CopyWithGainScalesTheSixOutputsAndFollowsEffectData) {
  rig r(copy_with_gain(0x400000));  // 0.5
  std::vector<uint32_t> out = r.run(0x200000);
  for (uint32_t f = 0; f < 32; ++f) {
    EXPECT_EQ(out[f], 0x100000u) << f;
    EXPECT_EQ(out[5 * 32 + f], 0x3FFFFFu) << f;  // 0x7FFFFF * 0.5, truncated
    EXPECT_EQ(out[32 + f], 0u);
  }
  const uint64_t digest = pilot_dsp_state_digest(r.instance);
  EXPECT_EQ(pilot_dsp_blocks_run(r.instance), 1u);

  // A quarter written through the effect data, read back, and heard.
  const uint32_t quarter = 0x200000;
  const pilot_dsp_effect_write w{0, 4, &quarter};
  ASSERT_EQ(pilot_dsp_write_effect_data(r.instance, 0, 1, &w), 1);
  uint32_t back = 0;
  ASSERT_EQ(pilot_dsp_read_effect_data(r.instance, 0, 0, &back, 4), 1);
  EXPECT_EQ(back, quarter);
  EXPECT_EQ(le32(r.storage, pilot_dsp_image_state_base(r.image) + 40), quarter);
  out = r.run(0x200000);
  EXPECT_EQ(out[0], 0x080000u);
  EXPECT_NE(pilot_dsp_state_digest(r.instance), digest);

  // Reads and writes outside the effect's state are refused.
  EXPECT_EQ(pilot_dsp_read_effect_data(r.instance, 0, 16, &back, 4), 0);
  EXPECT_EQ(pilot_dsp_read_effect_data(r.instance, 1, 0, &back, 4), 0);
  EXPECT_EQ(pilot_dsp_read_effect_data(r.instance, 0, 2, &back, 4), 0);
  const pilot_dsp_effect_write past{12, 8, &quarter};
  EXPECT_EQ(pilot_dsp_write_effect_data(r.instance, 0, 1, &past), 0);
  EXPECT_EQ(pilot_dsp_write_effect_data(r.instance, 0, 17, &w), 0);
}

TEST(DspInstance, IdenticalRunsGiveIdenticalDigests) {
  rig a(copy_with_gain(0x400000)), b(copy_with_gain(0x400000));
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(a.run(0x1000 * i), b.run(0x1000 * i));
  EXPECT_EQ(pilot_dsp_state_digest(a.instance), pilot_dsp_state_digest(b.instance));
}

// Isolated mode: the guest storage follows the core only at publications,
// and guest edits (state and program words) reach the core at the begin.
TEST(DspInstance, IsolatedCoreMeetsTheGuestOnlyAtBeginAndPublish) {
  loaded x = load(build(copy_with_gain(0x400000)));
  ASSERT_NE(x.image, nullptr);
  std::vector<uint8_t> guest(pilot_dsp_image_size(x.image), 0xEE);
  pilot_dsp_instance* d = pilot_dsp_instance_isolated(x.image, guest.data(), 0x00800000);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(pilot_dsp_isolated(d), 1);
  EXPECT_EQ(le32(guest, 4 * 0x400), 0x65F400u);  // the guest sees the initial memory
  uint32_t* gx = reinterpret_cast<uint32_t*>(guest.data() + 0x4000);
  std::vector<uint32_t> in(1024, 0), out(192);
  for (uint32_t i = 0; i < 192; ++i) in[i] = 0x200000;

  gx[STATE_BASE] = 0x200000;  // the guest halves the gain again
  pilot_dsp_isolated_begin(d);
  pilot_dsp_run_block(d, in.data(), out.data());
  EXPECT_EQ(out[0], 0x080000u);
  EXPECT_EQ(gx[0xC00], 0u);    // not yet published
  gx[0xC00 + 191] = 0x777777;  // a guest write into the output area meanwhile loses to the core
  gx[0x300] = 0x123456;        // one elsewhere stays and reaches the core
  pilot_dsp_isolated_publish(d);
  EXPECT_EQ(gx[0xC00], 0x080000u);
  EXPECT_EQ(gx[0xC00 + 191], 0x080000u);
  EXPECT_EQ(gx[0x300], 0x123456u);

  // The loop now covers one word: compiled code for the old count is gone.
  reinterpret_cast<uint32_t*>(guest.data())[0x400 + 5] = dsp_asm::do_imm(1);
  pilot_dsp_isolated_begin(d);
  pilot_dsp_run_block(d, in.data(), out.data());
  pilot_dsp_isolated_publish(d);
  EXPECT_EQ(out[0], 0x080000u);
  EXPECT_EQ(out[1], 0x200000u);
  EXPECT_EQ(pilot_dsp_blocks_run(d), 2u);
  pilot_dsp_destroy_instance(d);
  pilot_dsp_free_image(x.image);
}

// A program that stores x0 = value at a peripheral register.
void store(std::vector<uint32_t>& p, uint32_t value, uint32_t address) {
  using namespace dsp_asm;
  p.push_back(mem_move(0, true, 4, ea_imm));
  p.push_back(value);
  p.push_back(mem_move(0, false, 4, ea_abs));
  p.push_back(address);
}

TEST(DspInstance, DmaMovesWordsAsContainersIntoTheCircularScratch) {
  // Block at X 0x200: X 0x0C00 (bin 0) two words to scratch base 0, end 7,
  // starting at position 4, writing the final position back.
  layout l{{0x65F400, STATE_BASE}, {0, 0, 0, 0}};
  store(l.program, 0x200, 0xFFFFD4);
  store(l.program, 1, 0xFFFFD6);
  rig r(l);
  uint32_t* x = reinterpret_cast<uint32_t*>(r.storage.data() + 0x4000);
  const uint32_t block[7] = {0x4000, 0x4000 | 0x800 | 0x1C0 | 0x10 | 0x2, 2, 0x0C00, 4, 0, 7};
  std::memcpy(x + 0x200, block, sizeof block);
  r.run(0xABCDEF);
  const uint8_t* scratch = r.storage.data() + 0xA000;
  // The second container wraps to the start of the ring.
  const uint8_t expect[8] = {0, 0xEF, 0xCD, 0xAB, 0, 0xEF, 0xCD, 0xAB};
  EXPECT_EQ(std::memcmp(scratch, expect, 8), 0);
  EXPECT_EQ(x[0x200 + 4], 4u);  // position after 8 bytes in a ring of 8
}

TEST(DspInstanceDeath, FaultsStopTheRun) {
  using namespace dsp_asm;
  layout spin{{0x65F400, STATE_BASE, jmp(0x402)}, {0, 0, 0, 0}};
  EXPECT_EXIT(rig(spin).run(0), ::testing::ExitedWithCode(2),
              "\\[PILOT DSP STOP\\] DSP graph failed to return within budget: 00000402");
  layout frozen{{0x65F400, STATE_BASE}, {0, 0, 0, 0}};
  store(frozen.program, 3, 0xFFFFD6);
  store(frozen.program, 1, 0xFFFFD6);
  EXPECT_EXIT(rig(frozen).run(0), ::testing::ExitedWithCode(2), "starting frozen DMA engine: 00000008");
  layout odd{{0x65F400, STATE_BASE}, {0, 0, 0, 0}};
  store(odd.program, 0, 0xFFFFC0);
  EXPECT_EXIT(rig(odd).run(0), ::testing::ExitedWithCode(2), "unqualified X write: 00ffffc0");
  layout unmapped{{0x65F400, STATE_BASE, mem_move(1, true, 4, ea_abs), 0x0900}, {0, 0, 0, 0}};
  EXPECT_EXIT(rig(unmapped).run(0), ::testing::ExitedWithCode(2), "unmapped DSP memory read: 00000900");
  EXPECT_EXIT(pilot_dsp_isolated_publish(rig(spin).instance), ::testing::ExitedWithCode(2),
              "invalid isolated DSP publication");
}

}  // namespace
