// The spatial effect on its own: ear delays with interpolation, the two
// one-pole sends, and routing into the bins with gains that glide 1 % per
// frame toward a new block.
#include "runtime/audio/spatial_effect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "runtime/audio/audio_internal.h"

using namespace pilot_audio;

namespace {

// Positions in the block's float array. Each bin has six gains in a row from 66 on, so bin 8,
// output 1 is at 66 + 48 + 1 = 115.
constexpr uint32_t DELAY = 62, A = 63, B = 64, GAINS = 66;
float& gain(spatial_block& b, uint32_t bin, uint32_t output) { return b.v[GAINS + bin * 6 + output]; }

// Takes one mono sample per frame and returns BINS interleaved values per frame. The -1 fill
// exposes a bin that process leaves unwritten or adds to.
std::vector<float> run(SpatialEffect& e, const std::vector<float>& in) {
  std::vector<float> out(in.size() * BINS, -1.0f);
  e.process(in.data(), out.data(), uint32_t(in.size()));
  return out;
}
// Needs at least one frame, since the first element is written unconditionally.
std::vector<float> impulse(uint32_t frames) {
  std::vector<float> v(frames, 0.0f);
  v[0] = 1.0f;
  return v;
}

// A positive delay holds back the left ear and a negative one the right, while the other ear stays
// undelayed. At 2.5 the impulse is split evenly between frames 2 and 3.
TEST(SpatialEffect, EarsReadTheHistoryAtTheirShareOfTheDelay) {
  struct Case {
    float delay;
    std::vector<float> left, right;  // first 5 frames of bins 6 and 8
  } cases[] = {
      {0.0f, {1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}},
      {3.0f, {0, 0, 0, 1, 0}, {1, 0, 0, 0, 0}},
      {-2.0f, {1, 0, 0, 0, 0}, {0, 0, 1, 0, 0}},
      {2.5f, {0, 0, 0.5f, 0.5f, 0}, {1, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // A new effect for each case keeps the previous impulse out of the history and lets the gains
    // apply at once instead of gliding.
    SpatialEffect e;
    spatial_block b = spatial_identity();
    b.v[DELAY] = c.delay;
    gain(b, 6, 0) = 1;  // left ear to bin 6
    gain(b, 8, 1) = 1;  // right ear to bin 8
    e.set_parameters(&b, sizeof b);
    const std::vector<float> out = run(e, impulse(5));
    for (uint32_t f = 0; f < 5; ++f) {
      EXPECT_FLOAT_EQ(out[f * BINS + 6], c.left[f]) << c.delay << " frame " << f;
      EXPECT_FLOAT_EQ(out[f * BINS + 8], c.right[f]) << c.delay << " frame " << f;
      EXPECT_EQ(out[f * BINS + 7], 0.0f);
    }
  }
}

TEST(SpatialEffect, SendsAreOnePoleLowPasses) {
  SpatialEffect e;
  spatial_block b = spatial_identity();
  b.v[A] = 0.5f;
  b.v[B] = 0.75f;
  gain(b, 9, 4) = 1;   // filter B
  gain(b, 10, 5) = 2;  // filter A, doubled
  e.set_parameters(&b, sizeof b);
  const std::vector<float> out = run(e, impulse(3));
  // Each send follows y = (1 - c) * x + c * y. With c = 0.75 the impulse gives 0.25, then 0.25 *
  // 0.75 = 0.1875, then 0.140625.
  const float a[3] = {0.5f, 0.25f, 0.125f}, bb[3] = {0.25f, 0.1875f, 0.140625f};
  for (uint32_t f = 0; f < 3; ++f) {
    EXPECT_FLOAT_EQ(out[f * BINS + 10], 2 * a[f]);
    EXPECT_FLOAT_EQ(out[f * BINS + 9], bb[f]);
    EXPECT_FLOAT_EQ(out[f * BINS + 6], 0.0f);
  }
}

TEST(SpatialEffect, TheBinsFollowTheSmoothedGainsOfANewBlock) {
  SpatialEffect e;
  spatial_block loud = spatial_identity();
  gain(loud, 0, 5) = 1;
  e.set_parameters(&loud, sizeof loud);
  EXPECT_FLOAT_EQ(run(e, {1.0f})[0], 1.0f);  // the first frame takes the block as it is
  spatial_block quiet = spatial_identity();
  e.set_parameters(&quiet, sizeof quiet);
  const std::vector<float> out = run(e, std::vector<float>(100, 1.0f));
  // Each frame keeps 99 % of the remaining distance to the target 0, starting with the first,
  // hence the exponent f + 1. At frame 68 the gain is 0.99^69, about one half.
  for (uint32_t f : {0u, 1u, 68u, 99u}) EXPECT_NEAR(out[f * BINS], std::pow(0.99, f + 1), 1e-4) << f;
  spatial_block back;
  e.get_parameters(&back, sizeof back);
  // The getter returns the target block, not the gliding gain, which is still near 0.37 after 100
  // frames.
  EXPECT_EQ(gain(back, 0, 5), 0.0f);
}

TEST(SpatialEffect, OnlyCheckedBlocksAreTaken) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each case spoils a single value of an otherwise valid block, so a rejection can only come from
  // that index. Index 100 is the gain of bin 5, output 4.
  struct Case {
    uint32_t index;
    float value;
  } bad[] = {{DELAY, 42.5f}, {A, 1.0f},  {B, -0.1f},          {65, 0.0f},
             {65, 4.5f},     {3, 1.01f}, {GAINS + 7, -16.5f}, {100, nan}};
  for (const Case& c : bad) {
    spatial_block b = spatial_identity();
    b.v[c.index] = c.value;
    EXPECT_FALSE(spatial_block_valid(b)) << c.index;
  }
  // Values at or close to the limits, all in one block: 200000 / 48000 is about 4.17, below the
  // 4.5 refused above.
  spatial_block edge = spatial_identity();
  edge.v[DELAY] = -42;
  edge.v[A] = 0.999f;
  edge.v[65] = 200000.0f / 48000.0f;
  edge.v[GAINS] = 16;
  EXPECT_TRUE(spatial_block_valid(edge));
}

TEST(SpatialEffectDeath, MisshapenOrNonFiniteInputStops) {
  spatial_block b = spatial_identity();
  EXPECT_EXIT(SpatialEffect().set_parameters(&b, 1028), ::testing::ExitedWithCode(2), "spatial effect parameter shape");
  // The size is right this time, so the call gets past the shape check and stops on the delay,
  // which is beyond 42.
  b.v[DELAY] = 50;
  EXPECT_EXIT(SpatialEffect().set_parameters(&b, sizeof b), ::testing::ExitedWithCode(2),
              "spatial effect parameter values");
  EXPECT_EXIT(
      {
        SpatialEffect e;
        run(e, {0.0f, std::numeric_limits<float>::infinity()});
      },
      ::testing::ExitedWithCode(2), "nonfinite spatial sample");
}

}  // namespace
