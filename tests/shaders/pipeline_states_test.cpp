// Render and texture-stage states as Direct3D 11 state objects: the value
// mappings as tables, the descriptions, change detection, the bound objects,
// and the caches' eviction at 64 objects per kind and 32 samplers.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>

#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/renderer_table.h"
#include "pipeline_states.h"
#include "rig.h"
#include "stage_device.h"

namespace {

// Checks the path from Direct3D 8 state numbers to bound Direct3D 11 objects in three steps. The
// mapping and description tests call pure functions on local arrays and need no device. The
// fixture tests write straight into the live state arrays, apply them, then compare the context's
// bound objects or the pipeline's counters. Entry counts tell what a cache holds now, while
// created counts keep growing, so a hit and a remake can be told apart. Eviction tests depend on
// the exact order of their apply calls.
struct Mapping {
  const char* name;
  uint32_t (*map)(uint32_t);
  std::vector<std::pair<uint32_t, uint32_t>> pairs;  // Direct3D 8 value, Direct3D 11 value
};

// The pairs hold ordinary values and values past both ends of a range, since a state word can
// contain anything and the result must still be a valid enumerator. Blend 12 and 0xFFFFFFFF, for
// example, both fall back to 2 (one). The alpha table turns colour factors into their alpha forms,
// 3 to 5 and 9 to 7, because Direct3D 11 rejects colour factors in the alpha slots.
TEST(PipelineMappings, Tables) {
  const Mapping tables[] = {
      {"blend", d3d8_pipeline_map_blend, {{0, 2}, {1, 1}, {5, 5}, {11, 11}, {12, 2}, {0xFFFFFFFF, 2}}},
      {"alpha blend", d3d8_pipeline_map_alpha_blend, {{3, 5}, {4, 6}, {9, 7}, {10, 8}, {2, 2}, {5, 5}, {11, 11}}},
      {"blend op", d3d8_pipeline_map_blend_op, {{0, 1}, {1, 1}, {3, 3}, {5, 5}, {6, 1}}},
      {"compare", d3d8_pipeline_map_compare, {{0, 4}, {1, 1}, {2, 2}, {8, 8}, {9, 4}}},
      {"stencil op", d3d8_pipeline_map_stencil_op, {{0, 1}, {1, 1}, {2, 2}, {8, 8}, {9, 1}}},
      {"fill", d3d8_pipeline_map_fill, {{1, 2}, {2, 2}, {3, 3}, {0, 3}}},
      {"cull", d3d8_pipeline_map_cull, {{1, 1}, {2, 2}, {3, 3}, {0, 3}}},
      {"address", d3d8_pipeline_map_address, {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 1}}},
  };
  for (const Mapping& t : tables)
    for (const auto& [from, to] : t.pairs) EXPECT_EQ(t.map(from), to) << t.name << " " << from;

  // The expected filter is a sum of bits: 0x10 for linear minification, 0x04 for linear
  // magnification, 0x01 for linear mip, so 2, 2, 2 gives 0x15. A 3 in magnification or
  // minification gives 0x55 whatever the other values are. A mip value of 3 has no such meaning
  // and counts as point.
  struct Filter {
    uint32_t mag, min, mip, filter;
  } filters[] = {{1, 1, 1, 0x00}, {2, 1, 1, 0x04}, {1, 2, 1, 0x10}, {2, 2, 2, 0x15},
                 {1, 1, 2, 0x01}, {3, 1, 1, 0x55}, {1, 3, 2, 0x55}, {0, 0, 3, 0x00}};
  for (const Filter& f : filters)
    EXPECT_EQ(d3d8_pipeline_map_filter(f.mag, f.min, f.mip), f.filter) << f.mag << f.min << f.mip;
}

TEST(PipelineMappings, Descriptions) {
  // One array feeds the blend, depth and rasterizer descriptions in turn, so values set for an
  // earlier part are still there for the later ones.
  uint32_t rs[256] = {};
  rs[19] = 12;  // source blend outside the range: one
  rs[20] = 3;   // destination: source colour, whose alpha form is source alpha
  rs[27] = 1;
  rs[171] = 2;
  // One bit too many: the expected write mask keeps the low four bits, 0xF.
  rs[168] = 0x1F;
  const rhi_blend_description b = d3d8_pipeline_blend_description(rs);
  EXPECT_EQ(b.enable, 1u);
  EXPECT_EQ(b.source, 2u);
  EXPECT_EQ(b.destination, 3u);
  EXPECT_EQ(b.source_alpha, 2u);
  EXPECT_EQ(b.destination_alpha, 5u);
  EXPECT_EQ(b.operation, 2u);
  EXPECT_EQ(b.operation_alpha, 2u);
  EXPECT_EQ(b.write_mask, 0xFu);

  rs[7] = 1;
  rs[14] = 0;
  rs[23] = 0;  // depth function 0: less-equal
  rs[52] = 1;
  // The Direct3D 11 masks are eight bits wide, so 0x1F0 has to arrive as 0xF0.
  rs[58] = 0x1F0;
  rs[59] = 0x0F;
  rs[53] = 3;
  // Stencil operation 9 is past the last valid one, 8, and falls back to keep.
  rs[54] = 9;
  rs[55] = 7;
  rs[56] = 8;
  const D3D11_DEPTH_STENCIL_DESC d = d3d8_pipeline_depth_description(rs);
  EXPECT_EQ(d.DepthEnable, TRUE);
  EXPECT_EQ(d.DepthWriteMask, D3D11_DEPTH_WRITE_MASK_ZERO);
  EXPECT_EQ(d.DepthFunc, D3D11_COMPARISON_LESS_EQUAL);
  EXPECT_EQ(d.StencilReadMask, 0xF0);
  EXPECT_EQ(d.StencilWriteMask, 0x0F);
  EXPECT_EQ(d.FrontFace.StencilFailOp, 3);
  EXPECT_EQ(d.FrontFace.StencilDepthFailOp, D3D11_STENCIL_OP_KEEP);
  EXPECT_EQ(d.FrontFace.StencilPassOp, 7);
  EXPECT_EQ(d.FrontFace.StencilFunc, D3D11_COMPARISON_ALWAYS);
  // Direct3D 8 has a single set of stencil operations, so both faces must match. A byte comparison
  // works because the face description is four enumerators of equal size with no padding.
  EXPECT_EQ(std::memcmp(&d.FrontFace, &d.BackFace, sizeof d.FrontFace), 0);

  rs[8] = 1;   // point fill draws as wireframe
  rs[22] = 2;  // cull mode 2: front faces, with clockwise fronts
  const D3D11_RASTERIZER_DESC r = d3d8_pipeline_rasterizer_description(rs, 1);
  EXPECT_EQ(r.FillMode, D3D11_FILL_WIREFRAME);
  EXPECT_EQ(r.CullMode, D3D11_CULL_FRONT);
  EXPECT_EQ(r.FrontCounterClockwise, FALSE);
  EXPECT_EQ(r.DepthClipEnable, TRUE);
  EXPECT_EQ(r.ScissorEnable, TRUE);

  uint32_t ts[32] = {};
  ts[13] = 3;
  ts[14] = 0;
  ts[31] = 4;
  ts[15] = 0x80FF4000;  // ARGB border
  ts[16] = ts[17] = 2;  // linear magnification and minification
  const float bias = -0.5f;
  // The state word carries the float's bit pattern. A plain assignment would convert the value
  // instead and store 0 for -0.5.
  std::memcpy(&ts[19], &bias, 4);
  ts[20] = 2;
  const D3D11_SAMPLER_DESC plain = d3d8_pipeline_sampler_description(ts, 1);
  // Linear minification 0x10 plus linear magnification 0x04; the mip filter, state 18, is still 0
  // and adds nothing.
  EXPECT_EQ(plain.Filter, 0x14);
  EXPECT_EQ(plain.AddressU, D3D11_TEXTURE_ADDRESS_CLAMP);
  EXPECT_EQ(plain.AddressV, D3D11_TEXTURE_ADDRESS_WRAP);
  EXPECT_EQ(plain.AddressW, D3D11_TEXTURE_ADDRESS_BORDER);
  EXPECT_EQ(plain.MipLODBias, -0.5f);
  EXPECT_EQ(plain.MaxAnisotropy, 1u);
  EXPECT_EQ(plain.ComparisonFunc, D3D11_COMPARISON_NEVER);
  // The border 0x80FF4000 is split into R 0xFF, G 0x40, B 0x00, A 0x80 and reordered from ARGB to
  // the RGBA floats Direct3D 11 takes.
  EXPECT_FLOAT_EQ(plain.BorderColor[0], 1.0f);
  EXPECT_FLOAT_EQ(plain.BorderColor[1], 64 / 255.0f);
  EXPECT_FLOAT_EQ(plain.BorderColor[2], 0.0f);
  EXPECT_FLOAT_EQ(plain.BorderColor[3], 128 / 255.0f);
  EXPECT_EQ(plain.MinLOD, 2.0f);
  EXPECT_EQ(plain.MaxLOD, FLT_MAX);
  // A display anisotropy of 8 turns linear filtering anisotropic at 8.
  const D3D11_SAMPLER_DESC aniso = d3d8_pipeline_sampler_description(ts, 8);
  EXPECT_EQ(aniso.Filter, 0x55);
  EXPECT_EQ(aniso.MaxAnisotropy, 8u);
  // Magnification is still linear here, so linear magnification alone does not bring in
  // anisotropic filtering.
  ts[17] = 1;  // point minification stays as it is
  EXPECT_EQ(d3d8_pipeline_sampler_description(ts, 8).Filter, 0x04);
}

// Gives each test a new device and a freshly initialised pipeline. The rs pointer aims at the
// device's own state array, so writes through it bypass the setters and the apply call has to
// notice changes by itself.
class PipelineStates : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(stage_rig::open_device(&device), S_OK);
    ASSERT_EQ(d3d8_pipeline_init(), S_OK);
    rs = d3d8_render_states();
    rs[168] = 0xF;
    rs[23] = 4;
  }
  void TearDown() override {
    // The state objects go before the device that made them. Caching is a process-wide switch that
    // one test turns off, so it is turned on again here for the next test.
    d3d8_pipeline_shutdown();
    d3d8_pipeline_set_caching_for_test(1);
    dev_Release(device);
  }
  d3d8_device_object* device = nullptr;
  uint32_t* rs = nullptr;
};

TEST_F(PipelineStates, BindsWhatTheStatesSayAndReusesUnchangedObjects) {
  rs[27] = 1;
  rs[19] = 5;
  rs[20] = 6;
  rs[57] = 0x42;
  d3d8_apply_pipeline_state();
  const d3d8_pipeline_stats first = d3d8_pipeline_state_stats();
  ASSERT_NE(first.blend, nullptr);
  ASSERT_NE(first.depth, nullptr);
  ASSERT_NE(first.rasterizer, nullptr);
  ASSERT_NE(first.samplers[0], nullptr);
  ID3D11BlendState* blend = nullptr;
  float factor[4];
  UINT mask = 0;
  // The getter adds a reference to the returned object, which is why it is released once its
  // description has been copied out.
  rig::ctx()->OMGetBlendState(&blend, factor, &mask);
  ASSERT_NE(blend, nullptr);
  D3D11_BLEND_DESC bd;
  blend->GetDesc(&bd);
  blend->Release();
  EXPECT_TRUE(bd.RenderTarget[0].BlendEnable);
  EXPECT_EQ(bd.RenderTarget[0].SrcBlend, D3D11_BLEND_SRC_ALPHA);
  EXPECT_EQ(bd.RenderTarget[0].DestBlend, D3D11_BLEND_INV_SRC_ALPHA);
  EXPECT_EQ(mask, 0xFFFFFFFFu);
  EXPECT_EQ(factor[0], 1.0f);
  ID3D11DepthStencilState* depth = nullptr;
  UINT ref = 0;
  rig::ctx()->OMGetDepthStencilState(&depth, &ref);
  if (depth) depth->Release();
  // The stencil reference is not part of the state object. It is passed along at bind time and has
  // to be read back separately.
  EXPECT_EQ(ref, 0x42u);

  // Nothing changed: the same objects, nothing new in the caches.
  d3d8_apply_pipeline_state();
  const d3d8_pipeline_stats again = d3d8_pipeline_state_stats();
  EXPECT_EQ(again.blend, first.blend);
  EXPECT_EQ(again.depth, first.depth);
  EXPECT_EQ(again.rasterizer, first.rasterizer);
  EXPECT_EQ(again.blend_entries, 1u);
  // A change and back finds the first object in the cache.
  rs[20] = 2;
  d3d8_apply_pipeline_state();
  EXPECT_NE(d3d8_pipeline_state_stats().blend, first.blend);
  rs[20] = 6;
  d3d8_apply_pipeline_state();
  EXPECT_EQ(d3d8_pipeline_state_stats().blend, first.blend);
  // Three blend applies with a change made two descriptions, so the return to factor 6 was a hit
  // and not a third entry.
  EXPECT_EQ(d3d8_pipeline_state_stats().blend_entries, 2u);
}

// The bound depth-stencil state and samplers follow a change of any one state
// their descriptions read, made straight to the device state between draws.
TEST_F(PipelineStates, EachStateADescriptionReadsRebindsIt) {
  // Reads the description back from the context and not from the pipeline's own records. With
  // nothing bound it stays zeroed.
  auto bound_depth = [] {
    ID3D11DepthStencilState* state = nullptr;
    UINT ref = 0;
    rig::ctx()->OMGetDepthStencilState(&state, &ref);
    D3D11_DEPTH_STENCIL_DESC d{};
    if (state) state->GetDesc(&d), state->Release();
    return d;
  };
  auto bound_sampler = [](UINT stage) {
    ID3D11SamplerState* state = nullptr;
    rig::ctx()->PSGetSamplers(stage, 1, &state);
    D3D11_SAMPLER_DESC d{};
    if (state) state->GetDesc(&d), state->Release();
    return d;
  };
  // Compared field by field because the two one-byte stencil masks are followed by padding, whose
  // content a byte comparison would include.
  auto same_depth = [](const D3D11_DEPTH_STENCIL_DESC& a, const D3D11_DEPTH_STENCIL_DESC& b) {
    auto same_face = [](const D3D11_DEPTH_STENCILOP_DESC& x, const D3D11_DEPTH_STENCILOP_DESC& y) {
      return x.StencilFailOp == y.StencilFailOp && x.StencilDepthFailOp == y.StencilDepthFailOp &&
             x.StencilPassOp == y.StencilPassOp && x.StencilFunc == y.StencilFunc;
    };
    return a.DepthEnable == b.DepthEnable && a.DepthWriteMask == b.DepthWriteMask && a.DepthFunc == b.DepthFunc &&
           a.StencilEnable == b.StencilEnable && a.StencilReadMask == b.StencilReadMask &&
           a.StencilWriteMask == b.StencilWriteMask && same_face(a.FrontFace, b.FrontFace) &&
           same_face(a.BackFace, b.BackFace);
  };
  // A nonzero xor always alters the state, whatever it held before: depth function 4 with change 7
  // becomes 3. Changes are not undone, so later cases run on top of earlier ones.
  struct Case {
    int stage;               // -1: a render state of the depth-stencil description
    uint32_t state, change;  // xor-ed into the state
  } cases[] = {
      {-1, 7, 1},  {-1, 14, 1},         {-1, 23, 7}, {-1, 52, 1}, {-1, 58, 0x0F}, {-1, 59, 0xF0},
      {-1, 53, 3}, {-1, 54, 4},         {-1, 55, 5}, {-1, 56, 6}, {1, 13, 3},     {1, 14, 4},
      {1, 31, 2},  {1, 15, 0xFF102030}, {1, 16, 2},  {1, 17, 2},  {1, 18, 2},     {1, 19, stage_rig::bits(0.5f)},
      {1, 20, 3},  {1, 21, 4},
  };
  for (const Case& c : cases) {
    // The first apply settles what the previous case left, so the second one sees a single changed
    // state and cannot rebind because of another.
    d3d8_apply_pipeline_state();
    uint32_t* states = c.stage < 0 ? rs : d3d8_texture_stage_states(uint32_t(c.stage));
    states[c.state] ^= c.change;
    d3d8_apply_pipeline_state();
    if (c.stage < 0) {
      EXPECT_TRUE(same_depth(bound_depth(), d3d8_pipeline_depth_description(rs))) << "render state " << c.state;
    } else {
      // Sampler descriptions consist of four-byte fields without padding, so unlike the depth ones
      // they can be compared as bytes.
      const D3D11_SAMPLER_DESC expected = d3d8_pipeline_sampler_description(states, 1);
      const D3D11_SAMPLER_DESC got = bound_sampler(uint32_t(c.stage));
      EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << "stage state " << c.state;
    }
  }
}

TEST_F(PipelineStates, CachesHoldSixtyFourObjectsPerKind) {
  // 65 distinct blend descriptions (source x destination x operation) and 65 depth-stencil ones.
  for (uint32_t i = 0; i < 65; ++i) {
    // Counts in base 11 to keep the combinations distinct: i = 64 gives source 10, destination 6,
    // operation 1. The operation would first move at 121.
    rs[19] = 1 + i % 11;
    rs[20] = 1 + (i / 11) % 11;
    rs[171] = 1 + i / 121;
    rs[27] = 1;
    rs[59] = i;  // stencil write mask
    d3d8_apply_pipeline_state();
    const d3d8_pipeline_stats s = d3d8_pipeline_state_stats();
    ASSERT_NE(s.blend, nullptr) << i;
    ASSERT_NE(s.depth, nullptr) << i;
    EXPECT_EQ(s.blend_entries, i < 64 ? i + 1 : 64u);
    EXPECT_EQ(s.depth_entries, i < 64 ? i + 1 : 64u);
  }
  // The 65th replaced the first entry. The second is still cached; the first
  // is made anew into the ring's next entry, which drops the second.
  const uint32_t made = d3d8_pipeline_state_stats().blend_created;
  EXPECT_EQ(made, 65u);
  // Applies blend description i again and returns the number of objects made so far; an unchanged
  // number means a cache hit.
  auto blend = [&](uint32_t i) {
    rs[19] = 1 + i % 11;
    rs[20] = 1 + (i / 11) % 11;
    rs[171] = 1 + i / 121;
    d3d8_apply_pipeline_state();
    return d3d8_pipeline_state_stats().blend_created;
  };
  // These hits do not protect an entry. Making description 0 drops description 1 although it was
  // used a moment ago, which shows replacement in ring order and not by last use. Description 1 is
  // then made as object 67 and takes the place of description 2.
  EXPECT_EQ(blend(1), made);
  EXPECT_EQ(blend(2), made);
  EXPECT_EQ(blend(0), made + 1);
  EXPECT_EQ(blend(2), made + 1);
  EXPECT_EQ(blend(1), made + 2);
  EXPECT_EQ(d3d8_pipeline_state_stats().blend_entries, 64u);
}

TEST_F(PipelineStates, AThirtyThirdSamplerEvictsTheFirstAndUnbindsIt) {
  uint32_t* stage0 = d3d8_texture_stage_states(0);
  // Stage 1 keeps the description that every stage starts with, so it takes the first entry.
  d3d8_pipeline_apply_sampler(1);
  rhi_sampler_state* first = d3d8_pipeline_state_stats().samplers[1];
  ASSERT_NE(first, nullptr);
  // Eighths are exact in binary, so the biases 0.125 to 4.0 give 32 distinct descriptions.
  // Together with stage 1's that makes 33, one more than the cache holds.
  for (uint32_t i = 1; i <= 32; ++i) {
    const float bias = float(i) / 8;
    std::memcpy(&stage0[19], &bias, 4);
    d3d8_pipeline_apply_sampler(0);
    const d3d8_pipeline_stats s = d3d8_pipeline_state_stats();
    ASSERT_NE(s.samplers[0], nullptr) << i;
    EXPECT_EQ(s.sampler_entries, i < 32 ? i + 1 : 32u);
    EXPECT_EQ(s.samplers[1] == first, i < 32) << i;
  }
  // The stage that lost its sampler gets its description made anew.
  const uint32_t made = d3d8_pipeline_state_stats().sampler_created;
  EXPECT_EQ(made, 33u);
  // Nothing in stage 1's states has changed since its first apply, so a new object here shows that
  // eviction also reset the stage's change detection.
  d3d8_pipeline_apply_sampler(1);
  EXPECT_NE(d3d8_pipeline_state_stats().samplers[1], nullptr);
  EXPECT_EQ(d3d8_pipeline_state_stats().sampler_created, made + 1);
  EXPECT_EQ(d3d8_pipeline_state_stats().sampler_entries, 32u);
  // Stages outside 0..3 are ignored.
  d3d8_pipeline_apply_sampler(4);
}

TEST_F(PipelineStates, WithCachingOffEachChangeMakesAFreshObject) {
  // Shutting down first empties the caches before the switch. Applying works afterwards without
  // another init call.
  d3d8_pipeline_shutdown();
  d3d8_pipeline_set_caching_for_test(0);
  for (uint32_t i = 0; i < 3; ++i) {
    rs[20] = 1 + i;
    d3d8_apply_pipeline_state();
    const d3d8_pipeline_stats s = d3d8_pipeline_state_stats();
    EXPECT_NE(s.blend, nullptr);
    EXPECT_EQ(s.blend_created, i + 1);
    EXPECT_EQ(s.blend_entries, 0u);
    EXPECT_EQ(s.depth_entries, 0u);
    EXPECT_EQ(s.rasterizer_entries, 0u);
  }
}

}  // namespace
