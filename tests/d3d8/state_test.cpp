// Texture-stage state entries, the packed-YUV check before a draw and the
// deferred re-read without its generation cache, through the call frame.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/d3d8/d3d8_fakes.h"
#include "tests/support/guest_rig.h"

namespace {

constexpr pilot_d3d8_title_layout L = PILOT_D3D8_LAYOUT_VESK_USA;
constexpr uint32_t STAGE_TEXTURES = L.device + 0xA78;
constexpr uint32_t TEXTURE = D3D8_SCRATCH + 0x400;
uint32_t stage_slot(uint32_t stage, uint32_t state) { return L.texture_stage_cache + 128 * stage + 4 * state; }

class D3d8State : public D3d8DeviceTest {};

TEST_F(D3d8State, TextureStageEntriesForwardAndMirror) {
  struct row {
    uint32_t entry;
    std::initializer_list<uint32_t> args;
    uint32_t stage, state, value;
  };
  const row rows[] = {
      {61, {2, 1}, 2, 28, 1},                        // TexCoordIndex
      {62, {1, 22, 0x3F000000}, 1, 22, 0x3F000000},  // BumpEnv, first state
      {62, {3, 27, 5}, 3, 27, 5},                    // BumpEnv, last state
      {63, {0, 0xFF00FF00}, 0, 29, 0xFF00FF00},      // BorderColor
      {64, {3, 0x00123456}, 3, 30, 0x00123456},      // ColorKeyColor
      {65, {1, 4, 2}, 1, 4, 2},                      // NotInline
  };
  for (const row& r : rows) {
    g_fake.calls.clear();
    d3d8_call(r.entry, r.args);
    ASSERT_EQ(g_fake.count("texture_state"), 1u) << r.entry;
    EXPECT_EQ(g_fake.calls.back().a, r.stage) << r.entry;
    EXPECT_EQ(g_fake.calls.back().b, r.state) << r.entry;
    EXPECT_EQ(g_fake.calls.back().c, r.value) << r.entry;
    EXPECT_EQ(ld(stage_slot(r.stage, r.state)), r.value) << r.entry;
  }
  PLOV_EXPECT_STOP(d3d8_call(62, {0, 21, 0}), "invalid bump state index", 21);
  PLOV_EXPECT_STOP(d3d8_call(62, {0, 28, 0}), "invalid bump state index", 28);
  PLOV_EXPECT_STOP(d3d8_call(65, {4, 0, 0}), "unqualified texture-state value", 0);
  g_fake.refuse_texture_state = 7;
  PLOV_EXPECT_STOP(d3d8_call(65, {0, 7, 1}), "unqualified texture-state value", 7);
}

TEST_F(D3d8State, PackedYuvTexturesNeedYuvEnableAtTheDraw) {
  struct format_case {
    uint32_t code;
    bool stops;
  } cases[] = {{36, true}, {37, true}, {18, false}, {6, false}};
  for (const format_case& c : cases) {
    st(TEXTURE, 0x1040001);
    st(TEXTURE + 12, 1u << 16 | c.code << 8 | 0x29);
    st(STAGE_TEXTURES + 4 * 2, TEXTURE);
    if (c.stops)
      PLOV_EXPECT_STOP(pilot_d3d_apply_deferred_states(), "packed YUV sampling requires qualified conversion state",
                       TEXTURE);
    else
      pilot_d3d_apply_deferred_states();
  }
  st(TEXTURE + 12, 1u << 16 | 36u << 8 | 0x29);
  d3d8_call(70, {1});  // YuvEnable: cache only
  EXPECT_EQ(pilot_d3d_render_state_value(160), 1u);
  pilot_d3d_apply_deferred_states();
  st(STAGE_TEXTURES + 4 * 2, 0);
}

TEST_F(D3d8State, WithoutTheGenerationCacheEveryDrawForwardsAgain) {
  EXPECT_EXIT(
      {
        setenv("PLOV_PILOT_DEFERRED_STATE_CACHE", "0", 1);
        pilot_d3d_apply_deferred_states();
        g_fake.calls.clear();
        pilot_d3d_apply_deferred_states();
        const size_t again = g_fake.count("render_state") + g_fake.count("texture_state");
        uint64_t generation = 0;
        std::exit(again > 0 && !pilot_d3d_deferred_cache_valid(&generation) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  pilot_d3d_apply_deferred_states();
  g_fake.calls.clear();
  pilot_d3d_apply_deferred_states();
  EXPECT_TRUE(g_fake.calls.empty());
  uint64_t generation = 0;
  EXPECT_TRUE(pilot_d3d_deferred_cache_valid(&generation));
  EXPECT_EQ(generation, g_fake.generation);
  // All five counters key the cache: a change of the last stage's alone
  // forwards the states again, and the snapshot survives the copy-out.
  const uint32_t lighting = pilot_d3d_render_state_value(102);
  ++g_fake.last_stage_offset;
  pilot_d3d_apply_deferred_states();
  EXPECT_GT(g_fake.count("texture_state"), 0u);
  g_fake.calls.clear();
  pilot_d3d_apply_deferred_states();
  EXPECT_TRUE(g_fake.calls.empty());
  EXPECT_EQ(pilot_d3d_render_state_value(102), lighting);
  g_fake.last_stage_offset = 0;
}

// The record of what was last forwarded takes the layer's own forwards while
// nothing else moved the backend's counter of that group: the next draw then
// forwards nothing, or only a state the title changed in its cache since. A
// counter moved by another path before the forward makes the next draw
// forward every state of the group again.
TEST_F(D3d8State, DeferredRecordTakesOnlyTheLayersOwnForwards) {
  struct forward_case {
    const char* name;
    uint32_t entry;
    std::initializer_list<uint32_t> args;
    const char* kind;
    uint32_t stage, state, slot;  // the state forwarded and its cache word
  };
  const forward_case cases[] = {
      {"render state",
       44,
       {uint32_t(pilot_d3d_title_slot(93)), 1},
       "render_state",
       0,
       93,
       L.render_state_cache + 4 * uint32_t(pilot_d3d_title_slot(93))},
      {"stage state", 65, {1, 12, 4}, "texture_state", 1, 12, stage_slot(1, 12)},
  };
  // Whether the calls since the last clear forward a state of the case's
  // group; the group's first state goes only when the whole group goes again.
  const auto is_state = [](const forward_case& c, const d3d8_fake_call& k, uint32_t state) {
    return k.name == c.kind && (c.kind[0] == 'r' ? k.a == state : k.a == c.stage && k.b == state);
  };
  const auto forwards = [&](const forward_case& c, uint32_t state) {
    for (const d3d8_fake_call& k : g_fake.calls)
      if (is_state(c, k, state)) return true;
    return false;
  };
  for (const forward_case& c : cases) {
    const uint32_t first = c.kind[0] == 'r' ? 92 : 0;
    for (const bool foreign : {false, true}) {
      pilot_d3d_apply_deferred_states();
      if (foreign) ++g_fake.generation;
      d3d8_call(c.entry, c.args);
      g_fake.calls.clear();
      pilot_d3d_apply_deferred_states();
      EXPECT_EQ(forwards(c, first), foreign) << c.name;
      EXPECT_EQ(forwards(c, c.state), foreign) << c.name;
    }
    // The title's own write to the cache after the entry is forwarded alone.
    d3d8_call(c.entry, c.args);
    st(c.slot, 2);
    g_fake.calls.clear();
    pilot_d3d_apply_deferred_states();
    EXPECT_FALSE(forwards(c, first)) << c.name;
    ASSERT_EQ(g_fake.count(c.kind), 1u) << c.name;
    EXPECT_EQ(c.kind[0] == 'r' ? g_fake.calls.back().b : g_fake.calls.back().c, 2u) << c.name;
  }
}

}  // namespace
