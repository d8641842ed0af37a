// Mod plan files against the parser, the record's validation and the two
// size computations.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/core/mods/mod_plan.h"
#include "tests/mods/mod_plan_cases.h"

namespace {

using plov_mod_plan_cases::k_head;
using plov_mod_plan_cases::k_identity;

// Hands texts to the parser through in-memory streams and compares the parsed plan, then checks
// the validator and the two size computations on records built in memory. parse() fills the output
// with the byte 0x5A before the call and untouched() looks for that byte afterwards, so the two
// have to keep the same pattern. Records built by hand start from pilot_mod_plan_init, so that a
// case differs from the defaults only where it says so.
struct parse_result {
  int ok;
  pilot_parsed_mod_plan plan;
};

parse_result parse(const std::string& text) {
  parse_result r{};
  std::memset(&r.plan, 0x5A, sizeof r.plan);
  // fmemopen takes a writable buffer and does not copy it, so the text goes into a local string
  // that lives until fclose.
  std::string copy = text;
  FILE* f = fmemopen(copy.data(), copy.size(), "r");
  if (!f) f = std::tmpfile();  // fmemopen refuses size 0
  r.ok = pilot_mod_plan_parse(f, &r.plan);
  std::fclose(f);
  return r;
}

bool untouched(const pilot_parsed_mod_plan& p) {
  const auto* b = reinterpret_cast<const uint8_t*>(&p);
  // Compares the whole object, padding included, so a refusal that wrote even one byte of another
  // value is noticed.
  for (size_t i = 0; i < sizeof p; ++i)
    if (b[i] != 0x5A) return false;
  return true;
}

TEST(ModPlan, MinimalPlanGivesTheDefaults) {
  for (const std::string& text : plov_mod_plan_cases::minimal_files()) {
    const parse_result r = parse(text);
    ASSERT_EQ(r.ok, 1) << text;
    EXPECT_EQ(std::string(r.plan.identity), k_identity);
    EXPECT_EQ(r.plan.operations, 0u);
    EXPECT_STREQ(r.plan.plugin_name, "");
    const pilot_visual_mod_plan& p = r.plan.plan;
    const uint32_t fields[9] = {p.version,         p.resolution, p.supersampling,    p.antialiasing,      p.filtering,
                                p.frame_rate_mode, p.frame_rate, p.aspect_numerator, p.aspect_denominator};
    // In the order of the fields above. Supersampling and filtering start at 1, the aspect at 4:3,
    // and resolution, antialiasing, frame-rate mode and rate at 0.
    const uint32_t expected[9] = {1, 0, 1, 0, 1, 0, 0, 4, 3};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(fields[i], expected[i]) << "field " << i;
  }
}

TEST(ModPlan, EveryOperationSetsItsFieldAndBit) {
  const parse_result r = parse(plov_mod_plan_cases::k_every_operation);
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.plan.operations, 63u);
  EXPECT_STREQ(r.plan.plugin_name, "vesk.widescreen");
  EXPECT_EQ(r.plan.adaptive, 1u);
  const pilot_visual_mod_plan& p = r.plan.plan;
  EXPECT_EQ(p.aspect_numerator, 16u);
  EXPECT_EQ(p.aspect_denominator, 9u);
  EXPECT_EQ(p.resolution, 1440u);
  EXPECT_EQ(p.antialiasing, 1u);
  EXPECT_EQ(p.supersampling, 4u);
  EXPECT_EQ(p.filtering, 16u);
  EXPECT_EQ(p.frame_rate_mode, 2u);
  EXPECT_EQ(p.frame_rate, 60u);
}

TEST(ModPlan, LineLengthLimit) {
  // A line with its line feed fits in 255 bytes.
  std::string line = "operation resolution 1 1080";
  // The operation text has 27 characters; 227 blanks bring it to 254 and the line feed to 255. The
  // other line is one byte longer, 256 with its line feed.
  const std::string fits = line + std::string(254 - line.size(), ' ') + "\n";
  const std::string too_long = line + std::string(255 - line.size(), ' ') + "\n";
  EXPECT_EQ(parse(k_head + fits + "end\n").ok, 1);
  EXPECT_EQ(parse(k_head + too_long + "end\n").ok, 0);
}

TEST(ModPlan, InvalidFilesAreRefusedWithTheOutputUntouched) {
  for (const auto& c : plov_mod_plan_cases::refused_files()) {
    const parse_result r = parse(c.text);
    EXPECT_EQ(r.ok, 0) << c.what;
    EXPECT_TRUE(untouched(r.plan)) << c.what;
  }
  // The six operations alone are a valid plan.
  EXPECT_EQ(parse(k_head + plov_mod_plan_cases::k_six_operations + "end\n").ok, 1);
}

TEST(ModPlan, Validation) {
  pilot_visual_mod_plan p;
  pilot_mod_plan_init(&p);
  EXPECT_EQ(pilot_mod_plan_validate(&p), 1);
  EXPECT_EQ(pilot_mod_plan_validate(nullptr), 0);
  // Each case changes a single field of an initialized record through a member pointer. That is
  // why frame_rate 60 is refused here: the mode stays as initialized, and a rate has to go with a
  // mode that uses it.
  const struct {
    uint32_t pilot_visual_mod_plan::* field;
    uint32_t value;
    int valid;
  } cases[] = {
      {&pilot_visual_mod_plan::version, 2, 0},          {&pilot_visual_mod_plan::resolution, 2160, 1},
      {&pilot_visual_mod_plan::resolution, 1000, 0},    {&pilot_visual_mod_plan::supersampling, 0, 0},
      {&pilot_visual_mod_plan::supersampling, 64, 1},   {&pilot_visual_mod_plan::antialiasing, 2, 0},
      {&pilot_visual_mod_plan::filtering, 0, 0},        {&pilot_visual_mod_plan::filtering, 8, 1},
      {&pilot_visual_mod_plan::frame_rate_mode, 3, 0},  {&pilot_visual_mod_plan::frame_rate, 60, 0},
      {&pilot_visual_mod_plan::aspect_numerator, 0, 0}, {&pilot_visual_mod_plan::aspect_denominator, 0, 0},
  };
  for (const auto& c : cases) {
    pilot_visual_mod_plan q;
    pilot_mod_plan_init(&q);
    q.*c.field = c.value;
    EXPECT_EQ(pilot_mod_plan_validate(&q), c.valid) << c.value;
  }
  // The aspect bounds are inclusive; numerators beyond 65536 are refused
  // even when the ratio is in range.
  const uint32_t aspects[][3] = {{4, 3, 1},         {32, 9, 1}, {16, 9, 1},  {65536, 49152, 1},
                                 {65537, 49152, 0}, {3, 3, 0},  {321, 90, 0}};
  // 65536:49152 is exactly 4:3 with the largest numerator allowed; 65537 is refused although the
  // ratio barely moves. 3:3 lies below 4:3, and 321:90 is 3.567, just above 32:9 at 3.556.
  for (const auto& a : aspects) {
    pilot_visual_mod_plan q;
    pilot_mod_plan_init(&q);
    q.aspect_numerator = a[0];
    q.aspect_denominator = a[1];
    EXPECT_EQ(pilot_mod_plan_validate(&q), int(a[2])) << a[0] << ":" << a[1];
  }
  pilot_visual_mod_plan q;
  pilot_mod_plan_init(&q);
  q.frame_rate_mode = 1;
  q.frame_rate = 120;
  EXPECT_EQ(pilot_mod_plan_validate(&q), 1);
  q.frame_rate = 0;
  EXPECT_EQ(pilot_mod_plan_validate(&q), 0);
}

// Does not validate what it builds, so a case can pass on an out-of-range value such as a
// supersampling of 65 and see the size computation refuse it.
pilot_visual_mod_plan plan(uint32_t resolution, uint32_t supersampling, uint32_t numerator, uint32_t denominator) {
  pilot_visual_mod_plan p;
  pilot_mod_plan_init(&p);
  p.resolution = resolution;
  p.supersampling = supersampling;
  p.aspect_numerator = numerator;
  p.aspect_denominator = denominator;
  return p;
}

// A target gets the share of the plan's size that it has of the base. For 1080 lines at 16:9 with
// factor 2 the plan's size is 1920 x 1080 doubled, 3840 x 2160, which a maximum of 3839 refuses.
// With factor 1 a 320 x 240 target is half the base and gets 960 x 540. A resolution of 0 starts
// from the base size instead: 1280 x 960 for factor 2.
TEST(ModPlan, RenderSize) {
  const struct {
    pilot_visual_mod_plan plan;
    uint32_t base_w, base_h, w, h, max;
    int ok;
    uint32_t out_w, out_h;
  } cases[] = {
      {plan(1080, 2, 16, 9), 640, 480, 640, 480, 3840, 1, 3840, 2160},
      {plan(1080, 2, 16, 9), 640, 480, 640, 480, 3839, 0, 0, 0},
      {plan(0, 2, 4, 3), 640, 480, 640, 480, 4096, 1, 1280, 960},
      {plan(0, 2, 4, 3), 640, 480, 320, 240, 4096, 1, 640, 480},
      {plan(1080, 1, 16, 9), 640, 480, 320, 240, 4096, 1, 960, 540},
      // Rounded up: 7 x 1440 / 640 = 15.75, 7 x 1080 / 480 = 15.75.
      {plan(1080, 1, 4, 3), 640, 480, 7, 7, 4096, 1, 16, 16},
      // The plan width rounds up: 1080 x 17 / 11 = 1669.09.
      {plan(1080, 1, 17, 11), 640, 480, 640, 480, 4096, 1, 1670, 1080},
      {plan(0, 1, 4, 3), 0, 480, 640, 480, 4096, 0, 0, 0},
      {plan(0, 1, 4, 3), 640, 480, 640, 0, 4096, 0, 0, 0},
      {plan(0, 1, 4, 3), 640, 480, 1024, 768, 1000, 0, 0, 0},
      {plan(0, 1, 4, 3), 640, 480, 640, 480, 600, 0, 0, 0},
      // A target larger than the base grows past the maximum.
      {plan(0, 4, 4, 3), 640, 480, 1280, 960, 4096, 0, 0, 0},
      {plan(0, 65, 4, 3), 640, 480, 640, 480, 0xFFFFFFFFu, 0, 0, 0},
      {plan(0, 64, 4, 3), 1, 1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0},
  };
  for (const auto& c : cases) {
    uint32_t out[2] = {123, 456};
    EXPECT_EQ(pilot_mod_plan_render_size(&c.plan, c.base_w, c.base_h, c.w, c.h, c.max, out), c.ok)
        << c.w << "x" << c.h << " max " << c.max;
    if (c.ok) {
      EXPECT_EQ(out[0], c.out_w);
      EXPECT_EQ(out[1], c.out_h);
    }
  }
}

TEST(ModPlan, LogicalSizeScalesOnlyTheBaseAspect) {
  const pilot_visual_mod_plan p = plan(1080, 1, 16, 9);
  uint32_t out[2] = {};
  // 320 x 240 has the base's 4:3 and becomes half of 1920 x 1080. 640 x 448 is 10:7, so it comes
  // back unchanged.
  ASSERT_EQ(pilot_mod_plan_logical_size(&p, 640, 480, 320, 240, 4096, out), 1);
  EXPECT_EQ(out[0], 960u);
  EXPECT_EQ(out[1], 540u);
  ASSERT_EQ(pilot_mod_plan_logical_size(&p, 640, 480, 640, 448, 4096, out), 1);
  EXPECT_EQ(out[0], 640u);
  EXPECT_EQ(out[1], 448u);
  // The limits also hold for a size that would not be scaled: 640 is above 500, and a width of 0
  // is refused.
  EXPECT_EQ(pilot_mod_plan_logical_size(&p, 640, 480, 640, 448, 500, out), 0);
  EXPECT_EQ(pilot_mod_plan_logical_size(&p, 640, 480, 0, 448, 4096, out), 0);
  // Same aspect, but the scaled size does not fit.
  EXPECT_EQ(pilot_mod_plan_logical_size(&p, 640, 480, 640, 480, 1000, out), 0);
  pilot_visual_mod_plan bad = p;
  bad.version = 0;
  EXPECT_EQ(pilot_mod_plan_logical_size(&bad, 640, 480, 640, 448, 4096, out), 0);
}

}  // namespace
