// Flexible vertex formats to attribute layouts: sizes, slot formats and
// offsets for the shapes titles use, refusals that stop the runtime, and the
// point-sprite parameter checks.
#include <cstring>
#include <vector>

#include "pilots/native-title/vertex_formats.h"
#include "rig.h"

namespace {

struct Slot {
  int slot;
  uint32_t format, offset;
};

TEST(VertexFormats, LayoutsGiveSizesSlotsAndOffsets) {
  struct Case {
    uint32_t fvf;
    int blending;
    uint32_t size;
    std::vector<Slot> filled;
  } cases[] = {
      {0x142, 0, 24, {{0, 0x32, 0}, {3, 0x40, 12}, {9, 0x22, 16}}},
      {0x1C4, 0, 32, {{0, 0x42, 0}, {3, 0x40, 16}, {4, 0x40, 20}, {9, 0x22, 24}}},
      {0x006, 1, 16, {{0, 0x32, 0}, {1, 0x12, 12}}},
      {0x116, 1, 36, {{0, 0x32, 0}, {1, 0x12, 12}, {2, 0x32, 16}, {9, 0x22, 28}}},
      {0x10142, 0, 28, {{0, 0x32, 0}, {3, 0x40, 12}, {9, 0x32, 16}}},
      // Four sets of 2, 3, 4 and 1 floats (size fields 0, 1, 2, 3).
      {0xE4 << 16 | 0x452,
       0,
       12 + 12 + 4 + 8 + 12 + 16 + 4,
       {{0, 0x32, 0}, {2, 0x32, 12}, {3, 0x40, 24}, {9, 0x22, 28}, {10, 0x32, 36}, {11, 0x42, 48}, {12, 0x12, 64}}},
      // Twelve: XYZ with four weights; bit 12 admitted with blending and ignored.
      {0x100C, 1, 28, {{0, 0x32, 0}, {1, 0x42, 12}}},
      {0x002, 0, 12, {{0, 0x32, 0}}},
  };
  for (const auto& c : cases) {
    pilot_gfx_vertex_layout got;
    std::memset(&got, 0xAB, sizeof got);
    const uint32_t size = c.blending ? pilot_gfx_fvf_layout_checked(c.fvf, &got) : pilot_gfx_fvf_layout(c.fvf, &got);
    EXPECT_EQ(size, c.size) << std::hex << c.fvf;
    pilot_gfx_vertex_layout want{};
    for (const auto& s : c.filled) want.slots[s.slot] = {s.format, 0, s.offset};
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(got.slots[i].format, want.slots[i].format) << std::hex << c.fvf << " slot " << std::dec << i;
      EXPECT_EQ(got.slots[i].stream, 0u) << std::hex << c.fvf << " slot " << std::dec << i;
      EXPECT_EQ(got.slots[i].offset, want.slots[i].offset) << std::hex << c.fvf << " slot " << std::dec << i;
    }
    if (!c.blending) EXPECT_EQ(pilot_gfx_fvf_check(c.fvf), c.size);
    EXPECT_EQ(pilot_gfx_fvf_validate(c.fvf, nullptr, c.blending), c.size);
  }
}

TEST(VertexFormatsDeathTest, RefusedFormatsStop) {
  struct Case {
    uint32_t fvf;
    int blending;
    const char* expect;
  } cases[] = {
      {0x006, 0, "rejected format=00000006"},   // weights without admission
      {0x007, 1, "rejected format=00000007"},   // odd blend type
      {0x00E, 1, "rejected format=0000000e"},   // past four weights
      {0x022, 0, "rejected format=00000022"},   // per-vertex point size
      {0x014, 0, "rejected format=00000014"},   // normal on XYZRHW
      {0x502, 0, "rejected format=00000502"},   // five coordinate sets
      {0x1002, 0, "rejected format=00001002"},  // bit 12 without blending
      {0x003, 0, "rejected format=00000003"},
      {0x40142, 0, "FVF coordinate size without coordinate"},
      {0x40102, 0, "FVF coordinate size without coordinate"},
      {0x10002, 0, "FVF coordinate size without coordinate"},
  };
  for (const auto& c : cases)
    EXPECT_EXIT(pilot_gfx_fvf_validate(c.fvf, nullptr, c.blending), testing::ExitedWithCode(2), c.expect)
        << std::hex << c.fvf;
  EXPECT_EXIT(pilot_gfx_fvf_check(0x022), testing::ExitedWithCode(2),
              "unqualified FVF: expected XYZ or XYZRHW with admitted normal/colors/coordinates");
}

uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

TEST(VertexFormats, PointParametersCheckAndLatch) {
  // size, minimum, sprites, scaling, A, B, C, maximum
  auto record = [](float size, float minimum, uint32_t sprites, uint32_t scaling, float a, float b, float c,
                   float maximum) {
    return std::vector<uint32_t>{bits(size), bits(minimum), sprites, scaling, bits(a), bits(b), bits(c), bits(maximum)};
  };
  struct Refused {
    std::vector<uint32_t> states;
    uint32_t pretransformed;
  } refused[] = {
      {record(1, 2, 0, 0, 0, 0, 0, 1), 0},                 // minimum above maximum
      {record(-1, 0, 0, 0, 0, 0, 0, 1), 0},                // negative size
      {record(1, 0, 2, 0, 0, 0, 0, 1), 0},                 // sprite enable not a boolean
      {record(1, 0, 0, 1, 0, 0, 0, 1), 0},                 // scaling with no scale factors
      {record(1, 0, 0, 0, 0, 0, 0, 1), 2},                 // mode not 0 or 1
      {{bits(1), 0x7FC00000, 0, 0, 0, 0, 0, bits(1)}, 0},  // NaN minimum
  };
  for (const auto& r : refused) EXPECT_EQ(pilot_gfx_set_point_params(r.states.data(), r.pretransformed), E_INVALIDARG);
  EXPECT_EQ(pilot_gfx_set_point_params(nullptr, 0), E_INVALIDARG);

  auto plain = record(1, 0, 0, 0, 0, 0, 0, 100);
  ASSERT_EQ(pilot_gfx_set_point_params(plain.data(), 0), S_OK);
  EXPECT_EQ(pilot_gfx_point_params_current()->maximum, 63.875f);
  EXPECT_EQ(pilot_gfx_point_params_current()->point_path, 0u);
  // Scaling without factors is fine for pre-transformed vertices, and does not take the point path.
  auto scaled = record(1, 0, 0, 1, 0, 0, 0, 1);
  ASSERT_EQ(pilot_gfx_set_point_params(scaled.data(), 1), S_OK);
  EXPECT_EQ(pilot_gfx_point_params_current()->point_path, 0u);
  struct Path {
    std::vector<uint32_t> states;
  } paths[] = {{record(2, 0, 0, 0, 0, 0, 0, 4)},
               {record(1, 1.5f, 0, 0, 0, 0, 0, 4)},
               {record(0.5f, 0, 0, 0, 0, 0, 0, 0.5f)},
               {record(1, 0, 1, 0, 0, 0, 0, 4)},
               {record(1, 0, 0, 1, 1, 0, 0, 4)}};
  for (const auto& p : paths) {
    ASSERT_EQ(pilot_gfx_set_point_params(p.states.data(), 0), S_OK);
    EXPECT_EQ(pilot_gfx_point_params_current()->point_path, 1u);
  }
}

}  // namespace
