// LCD ghosting and the flash limiter on small frames whose averages are
// known by construction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "frame_filters.h"

namespace {

// A frame of one grey level (alpha 0xFF) with `pad` spare bytes per row.
struct Frame {
  int width, height, pitch;
  std::vector<uint8_t> bytes;
  Frame(int w, int h, int pad = 0) : width(w), height(h), pitch(w * 4 + pad), bytes(size_t(pitch) * h) {}
  uint32_t* data() { return reinterpret_cast<uint32_t*>(bytes.data()); }
  uint32_t at(int x, int y) const {
    uint32_t p;
    std::memcpy(&p, bytes.data() + size_t(y) * pitch + size_t(x) * 4, 4);
    return p;
  }
  void set(int x, int y, uint32_t p) { std::memcpy(bytes.data() + size_t(y) * pitch + size_t(x) * 4, &p, 4); }
  Frame& fill(uint32_t p) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) set(x, y, p);
    return *this;
  }
};

uint32_t grey(int level) { return 0xFF000000u | uint32_t(level) * 0x010101u; }

TEST(Ghosting, MixesEachFrameWithTheRawFrameBefore) {
  RuntimeGhosting* g = runtime_ghosting_create();
  Frame white(7, 3, 4), black(7, 3, 4);
  white.fill(0xFFFFFFFFu);
  black.fill(0x00000000u);
  EXPECT_EQ(runtime_ghosting_apply(g, white.data(), 7, 3, white.pitch), 0);
  EXPECT_EQ(white.at(6, 2), 0xFFFFFFFFu);  // the first frame only goes into the store
  EXPECT_EQ(runtime_ghosting_apply(g, black.data(), 7, 3, black.pitch), 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) ASSERT_EQ(black.at(x, y), 0x7F7F7F7Fu) << x << "," << y;
  // The store kept the raw black frame, so the ghost lasts one frame.
  Frame again(7, 3, 4);
  again.fill(0x00000000u);
  EXPECT_EQ(runtime_ghosting_apply(g, again.data(), 7, 3, again.pitch), 1);
  EXPECT_EQ(again.at(3, 1), 0u);

  // Per byte and rounded down, never carrying into the next byte.
  Frame a(1, 1), b(1, 1);
  a.set(0, 0, 0x01FF0380u);
  b.set(0, 0, 0x02010181u);
  runtime_ghosting_reset(g);
  runtime_ghosting_apply(g, a.data(), 1, 1, 4);
  runtime_ghosting_apply(g, b.data(), 1, 1, 4);
  EXPECT_EQ(b.at(0, 0), 0x01800280u);
  runtime_ghosting_destroy(g);
}

TEST(Ghosting, ReapplyBlendsWithoutStoringAndSizeChangesStartOver) {
  RuntimeGhosting* g = runtime_ghosting_create();
  Frame f(4, 2);
  f.fill(grey(200));
  runtime_ghosting_apply(g, f.data(), 4, 2, 16);
  Frame redraw(4, 2);
  redraw.fill(grey(100));
  EXPECT_EQ(runtime_ghosting_reapply(g, redraw.data(), 4, 2, 16), 1);
  EXPECT_EQ(redraw.at(0, 0), grey(150));
  redraw.fill(grey(0));
  EXPECT_EQ(runtime_ghosting_reapply(g, redraw.data(), 4, 2, 16), 1);
  EXPECT_EQ(redraw.at(3, 1), grey(100));  // still mixed with 200: the store did not change

  Frame bigger(5, 2);
  bigger.fill(grey(10));
  EXPECT_EQ(runtime_ghosting_reapply(g, bigger.data(), 5, 2, 20), 0);
  EXPECT_EQ(bigger.at(0, 0), grey(10));
  EXPECT_EQ(runtime_ghosting_apply(g, bigger.data(), 5, 2, 20), 0);  // first frame of the new size

  // Unusable frames are refused untouched.
  EXPECT_EQ(runtime_ghosting_apply(g, nullptr, 5, 2, 20), 0);
  EXPECT_EQ(runtime_ghosting_apply(g, bigger.data(), 5, 2, 19), 0);
  EXPECT_EQ(runtime_ghosting_apply(g, bigger.data(), 0, 2, 20), 0);
  EXPECT_EQ(runtime_ghosting_apply(nullptr, bigger.data(), 5, 2, 20), 0);
  runtime_ghosting_destroy(g);
}

RuntimeFlashStats stats(const RuntimeFlashLimiter* l) {
  RuntimeFlashStats s;
  runtime_flash_limiter_stats(l, &s);
  return s;
}

TEST(FlashLimiter, SingleCutIsEasedInOverTwoFrames) {
  RuntimeFlashLimiter* l = runtime_flash_limiter_create();
  EXPECT_EQ(runtime_flash_limiter_threshold(l), 12);
  Frame f(8, 4);
  EXPECT_EQ(runtime_flash_limiter_process(l, f.fill(grey(20)).data(), 8, 4, 32), 0);
  // 20 -> 220 eases by w = 12 * 256 / 200 = 15: 20 + (200 * 15 >> 8) = 31,
  // then by w = 12 * 256 / 189 = 16 from there: 31 + (189 * 16 >> 8) = 42.
  const struct {
    int result;
    int level;
  } expected[] = {{1, 31}, {1, 42}, {0, 220}, {0, 220}};
  for (const auto& e : expected) {
    EXPECT_EQ(runtime_flash_limiter_process(l, f.fill(grey(220)).data(), 8, 4, 32), e.result);
    EXPECT_EQ(f.at(5, 3), grey(e.level));
  }
  const RuntimeFlashStats s = stats(l);
  EXPECT_EQ(s.frames_processed, 5u);
  EXPECT_EQ(s.frames_limited, 2u);
  EXPECT_EQ(s.flashes_detected, 0u);
  EXPECT_EQ(s.largest_change, 200u);
  runtime_flash_limiter_destroy(l);
}

TEST(FlashLimiter, AlternatingFramesCountOneFlashAndStayLimited) {
  RuntimeFlashLimiter* l = runtime_flash_limiter_create();
  Frame f(9, 5);  // 9 is not a multiple of 4: samples at 0, 4 and 8
  runtime_flash_limiter_process(l, f.fill(grey(20)).data(), 9, 5, 36);
  int shown_bright_max = 0;
  for (int i = 0; i < 60; ++i) {
    const bool bright = i % 2 == 0;
    const int result = runtime_flash_limiter_process(l, f.fill(grey(bright ? 220 : 20)).data(), 9, 5, 36);
    const int shown = int(f.at(8, 4) & 0xFF);
    if (bright) {
      EXPECT_EQ(result, 1) << i;
      shown_bright_max = std::max(shown_bright_max, shown);
    } else {
      EXPECT_EQ(result, 0) << i;  // the dark frame is within the threshold of the shown one
      EXPECT_EQ(shown, 20) << i;
    }
  }
  EXPECT_LE(shown_bright_max, 20 + 12);
  RuntimeFlashStats s = stats(l);
  EXPECT_EQ(s.flashes_detected, 1u);
  EXPECT_EQ(s.frames_limited, 30u);
  EXPECT_EQ(s.holding, 1u);

  // The hold runs out 44 frames after the last reversal.
  for (int i = 0; i < 43; ++i) runtime_flash_limiter_process(l, f.fill(grey(20)).data(), 9, 5, 36);
  EXPECT_EQ(stats(l).holding, 1u);
  runtime_flash_limiter_process(l, f.fill(grey(20)).data(), 9, 5, 36);
  EXPECT_EQ(stats(l).holding, 0u);
  runtime_flash_limiter_destroy(l);
}

// The average reads pixels 0, 4, 8 ... of rows 0, 2, 4 ... only: a frame lit
// exactly there measures as bright as a wholly lit one, and one lit
// everywhere else as dark as a black one.
TEST(FlashLimiter, SamplesEveryFourthPixelOfEveryOtherRow) {
  auto sampled = [](int x, int y) { return x % 4 == 0 && y % 2 == 0; };
  for (const bool lit_on_samples : {true, false}) {
    SCOPED_TRACE(lit_on_samples);
    RuntimeFlashLimiter* l = runtime_flash_limiter_create();
    Frame f(9, 5, 8);
    runtime_flash_limiter_process(l, f.fill(grey(lit_on_samples ? 220 : 0)).data(), 9, 5, f.pitch);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 9; ++x) f.set(x, y, grey(sampled(x, y) == lit_on_samples ? 220 : 0));
    const Frame before = f;
    EXPECT_EQ(runtime_flash_limiter_process(l, f.data(), 9, 5, f.pitch), 0);
    EXPECT_EQ(f.bytes, before.bytes);
    runtime_flash_limiter_destroy(l);
  }
}

TEST(FlashLimiter, ThresholdZeroSwitchesItOff) {
  RuntimeFlashLimiter* l = runtime_flash_limiter_create();
  runtime_flash_limiter_set_threshold(l, 999);
  EXPECT_EQ(runtime_flash_limiter_threshold(l), 255);
  runtime_flash_limiter_set_threshold(l, -5);
  EXPECT_EQ(runtime_flash_limiter_threshold(l), 0);
  Frame f(4, 4);
  EXPECT_EQ(runtime_flash_limiter_process(l, f.fill(grey(0)).data(), 4, 4, 16), 0);
  EXPECT_EQ(runtime_flash_limiter_process(l, f.fill(grey(255)).data(), 4, 4, 16), 0);
  EXPECT_EQ(f.at(0, 0), grey(255));
  EXPECT_EQ(stats(l).frames_processed, 0u);
  runtime_flash_limiter_destroy(l);
  RuntimeFlashStats s;
  std::memset(&s, 0xAB, sizeof s);
  runtime_flash_limiter_stats(nullptr, &s);
  EXPECT_EQ(s.frames_processed, 0u);
  EXPECT_EQ(runtime_flash_limiter_threshold(nullptr), 0);
}

TEST(FlashLimiter, KeepsAlphaAndEasesEachChannel) {
  RuntimeFlashLimiter* l = runtime_flash_limiter_create();
  Frame f(4, 2);
  runtime_flash_limiter_process(l, f.fill(0x80102030u).data(), 4, 2, 16);
  // Blue drops by 0x30 and red rises by 0xC0: D = 192, w = 12 * 256 / 192 = 16.
  EXPECT_EQ(runtime_flash_limiter_process(l, f.fill(0x11D02000u).data(), 4, 2, 16), 1);
  // Blue: 0x30 + (-48 * 16 >> 8) = 48 - 3 = 0x2D; red: 0x10 + (192 * 16 >> 8) = 0x1C.
  EXPECT_EQ(f.at(1, 1), 0x111C202Du);
  runtime_flash_limiter_destroy(l);
}

}  // namespace
