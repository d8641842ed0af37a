// The draw path against the recording fakes: a guest vertex buffer through
// DrawVertices, the primitive and count table, strip batches, indexed spans,
// the target preparation and immediate mode.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/core/memory/guest_memory.h"
#include "runtime/core/mods/title_mods.h"
#include "runtime/d3d8/layer.h"
#include "tests/d3d8/d3d8_fakes.h"
#include "tests/d3d8/draw_fakes.h"
#include "tests/d3d8/texture_fakes.h"
#include "tests/support/guest_rig.h"

namespace {

// Drives the layer's draw entries with vertices, indices and device words placed in guest memory,
// and checks what reaches the recording backends. The fixture creates the device, installs the
// draw fakes and selects a pre-transformed format; a test then binds a buffer or opens an
// immediate batch, draws, and reads the log. Draw services record in g_draw_fake, while strip
// flushes appear in g_fake and pixel definitions in g_tex_fake. Refused calls go through
// PLOV_EXPECT_STOP with the expected message and value, and the tests carry on afterwards with the
// state they had before.
constexpr pilot_d3d8_title_layout L = PILOT_D3D8_LAYOUT_VESK_USA;
constexpr uint32_t DEV_SHADER = L.device + 0x384, DEV_BASE_VERTEX = L.device + 0x1C;
// Entry numbers as d3d8_call takes them. A call refused inside an immediate batch reports its
// entry number as the stop value.
constexpr uint32_t E_SET_RENDER_STATE = 44, E_SET_STREAM = 79, E_DRAW_UP = 111, E_DRAW = 113, E_DRAW_INDEXED = 114,
                   E_DATA_2F = 115, E_DATA_4F = 116, E_BEGIN = 117, E_END = 118, E_CREATE_VB = 120, E_RELEASE = 98;
constexpr uint32_t FVF_XYZRHW_DIFFUSE = 0x44;  // 20-byte vertices
// The areas are spaced so that they do not overlap: USER has 0x400 bytes before INDICES begins,
// room for 51 vertices of 20 bytes.
constexpr uint32_t OUT = D3D8_SCRATCH + 0xF00, INDICES = D3D8_SCRATCH + 0x800, USER = D3D8_SCRATCH + 0x400;

class D3d8Draw : public D3d8DeviceTest {
 protected:
  void SetUp() override {
    D3d8DeviceTest::SetUp();
    // A fatal failure in the base set-up returns from that function alone, so without this check
    // the fakes would be installed and device words written with no working device.
    if (HasFatalFailure()) return;
    draw_fake_install();
    st(DEV_SHADER, FVF_XYZRHW_DIFFUSE);
  }
  void TearDown() override {
    // Buffers the layer created may not outlive the device.
    d3d8_call(E_SET_STREAM, {0, 0, 0});
    // Stream 0 was unbound just above, so none of these is still bound there. The list also holds
    // buffers that a later bind in the same test replaced.
    for (uint32_t h : buffers_) d3d8_call(E_RELEASE, {h});
    d3d8_close_device();
  }

  // A created vertex buffer bound at stream 0; returns its native handle.
  uint32_t bind_buffer(uint32_t bytes, uint32_t stride) {
    // EXPECT, not ASSERT, because a gtest ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_EQ(d3d8_call(E_CREATE_VB, {bytes, 0, 0, 0, OUT}), 0u);
    const uint32_t header = ld(OUT);
    buffers_.push_back(header);
    d3d8_call(E_SET_STREAM, {0, header, stride});
    // Sync calls name the backend's handle, not the guest header, so the handle is looked up in
    // the record kept for that header.
    return pilot_d3d_vertex_record_at(uint32_t(pilot_d3d_vertex_record_find(header)))->native;
  }

  void draw(uint32_t primitive, uint32_t first, uint32_t count) { d3d8_call(E_DRAW, {primitive, first, count}); }

  void draw_indexed(uint32_t primitive, std::initializer_list<uint16_t> indices) {
    uint32_t at = INDICES;
    // Indices are packed 16-bit values, two bytes apart, so three of them end at INDICES + 6.
    for (uint16_t i : indices) std::memcpy(pilot_guest_ptr(at), &i, 2), at += 2;
    d3d8_call(E_DRAW_INDEXED, {primitive, uint32_t(indices.size()), INDICES});
  }

  std::vector<uint32_t> buffers_;

  // Names of the fake's calls from position `from` on.
  std::vector<std::string> names_from(size_t from) {
    std::vector<std::string> out;
    for (size_t i = from; i < g_draw_fake.calls.size(); ++i) out.push_back(g_draw_fake.calls[i].name);
    return out;
  }
};

TEST_F(D3d8Draw, GuestVertexBufferThroughDrawVertices) {
  const uint32_t native = bind_buffer(200, 20);
  // Cleared after the bind, so the list compared below starts with the draw itself.
  g_draw_fake.calls.clear();
  draw(5, 2, 6);
  // The whole sequence is compared, so an added call or a changed order fails as well as a missing
  // one.
  const std::vector<std::string> expected = {"strip_mode", "sync", "stage_supported", "screen_space", "draw"};
  EXPECT_EQ(names_from(0), expected);
  const draw_fake_call* sync = g_draw_fake.last("sync");
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->a, native);
  EXPECT_EQ(sync->b, 40u);            // stride x first
  // First vertex 2 starts at byte 40 and six vertices take 120 bytes, so the range ends at 160 of
  // the buffer's 200.
  EXPECT_EQ(sync->c, 20u + 20u * 5);  // element + stride x (count - 1)
  const draw_fake_call* screen = g_draw_fake.last("screen_space");
  ASSERT_TRUE(screen);
  // Scale 1 and offset 0 are the values without a placement hook; the placement test below sees
  // its own numbers in the same two places.
  EXPECT_EQ(screen->floats, (std::vector<float>{0.53125f, 0.53125f, 1.0f, 0.0f}));
  EXPECT_EQ(screen->a, FVF_XYZRHW_DIFFUSE);  // the backend binds the stage of this format
  const draw_fake_call* d = g_draw_fake.last("draw");
  EXPECT_EQ(d->a, 5u);
  EXPECT_EQ(d->b, 2u);
  EXPECT_EQ(d->c, 6u);
  EXPECT_EQ(g_draw_fake.last("stage_supported")->a, 0u);  // pre-transformed
}

// A draw binds the pixel program as the render-state cache holds it: the
// constants SetPixelShaderConstant wrote there since SetPixelShader reach
// the backend, with the definition's own constant mappings.
TEST_F(D3d8Draw, APixelDrawBindsTheConstantsTheTitleSet) {
  constexpr uint32_t E_CREATE_PS = 127, E_SET_PS = 129, E_PS_CONSTANT = 130, DEFINITION = D3D8_SCRATCH + 0xA00,
                     CONSTANT = D3D8_SCRATCH + 0xE00;
  for (uint32_t i = 0; i < 60; ++i) st(DEFINITION + 4 * i, 0);
  st(DEFINITION + 4 * 10, 0xFFFFFFFFu);  // stage 0's constant 0 in the definition: white
  st(DEFINITION + 4 * 53, 1);            // one combiner stage
  st(DEFINITION + 4 * 58, 0x11111111u);  // every stage's constant 1 from register 1
  ASSERT_EQ(d3d8_call(E_CREATE_PS, {DEFINITION, OUT}), 0u);
  const uint32_t shader = ld(OUT);
  d3d8_call(E_SET_PS, {shader});
  const float quarter_green[4] = {0.25f, 1.0f, 0.0f, 1.0f};
  std::memcpy(pilot_guest_ptr(CONSTANT), quarter_green, sizeof quarter_green);
  d3d8_call(E_PS_CONSTANT, {0, CONSTANT, 1});
  // Cleared so that values left by an earlier bind cannot satisfy the checks.
  std::memset(g_tex_fake.pixel_definition, 0, sizeof g_tex_fake.pixel_definition);
  d3d8_call(E_DRAW_UP, {8, 4, USER, 20});
  // Packed as alpha, red, green, blue: 0.25 x 255 = 63.75 rounds to 0x40, and the ones become
  // 0xFF. The white of the definition has been replaced.
  EXPECT_EQ(g_tex_fake.pixel_definition[10], 0xFF40FF00u);
  EXPECT_EQ(g_tex_fake.pixel_definition[53], 1u);
  // Setting register 0 leaves the mapping word as the definition gave it.
  EXPECT_EQ(g_tex_fake.pixel_definition[58], 0x11111111u);
  // SetPixelShader takes the definition's constants again.
  d3d8_call(E_SET_PS, {shader});
  d3d8_call(E_DRAW_UP, {8, 4, USER, 20});
  EXPECT_EQ(g_tex_fake.pixel_definition[10], 0xFFFFFFFFu);
  d3d8_call(E_SET_PS, {0});
}

TEST_F(D3d8Draw, PrimitiveAndCountTable) {
  bind_buffer(0x1000, 20);
  // The rows show that 5 takes whole threes, 6 and 7 need at least three vertices, and 8 takes
  // whole fours. Primitive 1 is drawn from a buffer but refused from user memory, and 2, 4 and 9
  // are refused at the counts tried.
  struct row {
    uint32_t primitive, count;
    bool user, accepted;
  } rows[] = {
      {1, 1, false, true},  {1, 3, true, false},  {5, 3, false, true},  {5, 4, false, false}, {5, 6, true, true},
      {6, 3, false, true},  {6, 2, false, false}, {7, 3, true, true},   {7, 2, false, false}, {8, 8, false, true},
      {8, 6, false, false}, {8, 4, true, true},   {2, 4, false, false}, {4, 6, false, false}, {9, 4, false, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "primitive " << r.primitive << " count " << r.count << " user " << r.user);
    // A lambda, so the same call can run plainly or inside the stop check.
    auto run = [&] {
      if (r.user)
        d3d8_call(E_DRAW_UP, {r.primitive, r.count, USER, 20});
      else
        draw(r.primitive, 0, r.count);
    };
    if (r.accepted) {
      // Both counters are summed because the row decides which of the two paths records the draw;
      // exactly one record may be added.
      const size_t before = g_draw_fake.count("draw") + g_draw_fake.count("draw_up");
      run();
      EXPECT_EQ(g_draw_fake.count("draw") + g_draw_fake.count("draw_up"), before + 1);
    } else {
      // The stop reports the primitive, not the count.
      PLOV_EXPECT_STOP(run(), "unqualified primitive/count", r.primitive);
    }
  }
  // The range check comes before the primitive table: a count of zero would fail there too, but
  // with another message.
  PLOV_EXPECT_STOP(draw(5, 0, 0), "invalid draw range", 0);
  // 0xFFFFFFFE + 3 wraps to 1 in 32 bits, so the end has to be checked for overflow. Here the stop
  // value is the count.
  PLOV_EXPECT_STOP(draw(5, 0xFFFFFFFE, 3), "invalid draw range", 3);
}

TEST_F(D3d8Draw, StripBatchesKeptBetweenProgramStripsAndFlushedByAFan) {
  // Any handle resolves to this one view, so no real vertex program is needed behind the handle
  // stored below.
  d3d8::g_draw_links.vertex_shader = [](uint32_t, d3d8::vertex_shader_view* out) {
    *out = d3d8::vertex_shader_view{5, 0, 0, nullptr, 0};
  };
  // The plan has to agree with the buffer: bit 0 means that stream 0 is read, at the 16-byte
  // stride it is bound with.
  g_draw_fake.stream_mask = 1;
  g_draw_fake.stream_strides[0] = 16;
  bind_buffer(0x1000, 16);
  st(DEV_SHADER, 0x00A00001);  // a program handle
  // Taken as a baseline, since set-up may already have flushed.
  const size_t flushes = g_fake.count("strip_flush");
  draw(6, 0, 4);
  draw(6, 4, 4);
  // Two separate strips of a program stay in one batch; the fan below forces the flush, and the
  // mode goes from 1 to 0.
  EXPECT_EQ(g_fake.count("strip_flush"), flushes);
  EXPECT_EQ(g_draw_fake.last("strip_mode")->a, 1u);
  draw(7, 0, 3);
  EXPECT_EQ(g_fake.count("strip_flush"), flushes + 1);
  EXPECT_EQ(g_draw_fake.last("strip_mode")->a, 0u);
  // Raster constants of the 640 x 480 viewport, depth 0..1, no placement.
  const std::vector<float> raster = {2.0f / 640, -2.0f / 480, 1.0f / 16777215.0f, 1, -1, 1, 0, 0};
  // The first four floats are scales and the last four biases: x = 640 gives 640 x 2 / 640 - 1 =
  // 1, y = 480 gives -1, and depth 16777215 gives 1.
  EXPECT_EQ(g_draw_fake.last("raster")->floats, raster);
  // A pre-transformed strip from a vertex buffer keeps the batch closed.
  st(DEV_SHADER, FVF_XYZRHW_DIFFUSE);
  draw(6, 0, 4);
  EXPECT_EQ(g_draw_fake.last("strip_mode")->a, 0u);
  // Still one flush in all, since the fan had already closed the batch.
  EXPECT_EQ(g_fake.count("strip_flush"), flushes + 1);
}

TEST_F(D3d8Draw, IndexedDrawsCheckAndSyncTheSpanTheyRead) {
  const uint32_t native = bind_buffer(200, 20);  // vertices 0..9
  g_draw_fake.calls.clear();
  draw_indexed(5, {7, 9, 8});
  const draw_fake_call* sync = g_draw_fake.last("sync");
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->a, native);
  // The span runs from the smallest index to the largest, not from the first to the last: 7 to 9
  // starts at 7 x 20 = 140 and covers three vertices, ending exactly at byte 200.
  EXPECT_EQ(sync->b, 140u);
  EXPECT_EQ(sync->c, 60u);
  const draw_fake_call* d = g_draw_fake.last("draw_indexed");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->b, 3u);
  EXPECT_EQ(d->c, 7u);  // the first index as handed over
  // The base vertex index moves the span.
  st(DEV_BASE_VERTEX, 2);
  draw_indexed(5, {5, 6, 7});
  // Indices 5 to 7 plus base 2 read vertices 7 to 9 again, hence the same offset.
  EXPECT_EQ(g_draw_fake.last("sync")->b, 140u);
  // Index 8 plus base 2 is vertex 10, one past the last, although 8 alone would fit.
  PLOV_EXPECT_STOP(draw_indexed(5, {8, 6, 7}), "draw reads beyond vertex resource", 0);
  st(DEV_BASE_VERTEX, uint32_t(-5));
  // Index 3 plus base -5 is below zero, which has its own message; the stop value is the base.
  PLOV_EXPECT_STOP(draw_indexed(5, {3, 4, 5}), "indexed base/vertex range overflow", uint32_t(-5));
}

TEST_F(D3d8Draw, VertexBufferBoundsIn64BitArithmetic) {
  bind_buffer(199, 20);
  // Ten vertices need 200 bytes and the buffer has 199; nine need 180.
  PLOV_EXPECT_STOP(draw(6, 0, 10), "draw reads beyond vertex resource", 0);  // one byte past
  draw(6, 0, 9);
  EXPECT_EQ(g_draw_fake.count("draw"), 1u);
  // 2048 x 2^21 wraps to 0 in 32 bits.
  bind_buffer(0x1000, 2048);
  PLOV_EXPECT_STOP(draw(5, 0x200000, 3), "draw reads beyond vertex resource", 0);
}

TEST_F(D3d8Draw, TargetsArePreparedUnlessUnboundOrPresentationSurfaces) {
  // Static, because the lambda that becomes the link captures nothing and could not reach an
  // ordinary local. It is cleared in case the test runs more than once in a process.
  static std::vector<uint32_t> prepared;
  prepared.clear();
  d3d8::g_draw_links.prepare_target = [](uint32_t header) { prepared.push_back(header); };
  bind_buffer(0x1000, 20);
  draw(5, 0, 3);  // surfaces 0 and 2
  d3d8::g_bound_depth = 0;
  draw(5, 0, 3);
  EXPECT_TRUE(prepared.empty());
  // These addresses hold no real surfaces. The replaced link only records them, which is enough to
  // show that other headers are prepared.
  d3d8::g_bound_target = USER;
  d3d8::g_bound_depth = USER + 0x40;
  draw(5, 0, 3);
  // One entry each, target before depth, and nothing from the two earlier draws.
  EXPECT_EQ(prepared, (std::vector<uint32_t>{USER, USER + 0x40}));
  // The bindings are globals, so the presentation surfaces are put back before the fixture closes
  // the device.
  d3d8::g_bound_target = pilot_d3d_surface_header(0);
  d3d8::g_bound_depth = pilot_d3d_surface_header(2);
}

TEST_F(D3d8Draw, ImmediateBatchRecordsTheCurrentAttributesOfEachVertex) {
  d3d8_call(E_BEGIN, {6});
  // Attribute 3 is stored without emitting a vertex; the next vertices copy it until it is set
  // again.
  d3d8_call(E_DATA_4F, {3, fbits(0.25f), fbits(0.5f), fbits(0.75f), fbits(1.0f)});
  d3d8_call(E_DATA_2F, {0, fbits(10), fbits(20)});
  // Register 0xFFFFFFFF emits a vertex just as register 0 does, here with all four components
  // given.
  d3d8_call(E_DATA_4F, {0xFFFFFFFF, fbits(30), fbits(40), fbits(0.5f), fbits(2)});
  d3d8_call(E_DATA_2F, {3, fbits(9), fbits(8)});  // only the vertex after it
  d3d8_call(E_DATA_2F, {0, fbits(50), fbits(60)});
  g_draw_fake.calls.clear();
  d3d8_call(E_END, {});
  const draw_fake_call* d = g_draw_fake.last("draw_up");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->a, 6u);
  EXPECT_EQ(d->b, 3u);
  // Each recorded vertex is all 16 attributes of four floats, 256 bytes, however few were set.
  EXPECT_EQ(d->c, 256u);
  // A vertex is 64 floats, so attribute 3 of vertex 1 starts at float 64 + 12 = 76. The record
  // lives in the log, so these reads come before the next End.
  auto attr = [&](uint32_t vertex, uint32_t reg) {
    return std::vector<float>(d->floats.begin() + 64 * vertex + 4 * reg, d->floats.begin() + 64 * vertex + 4 * reg + 4);
  };
  // The two-float form fills in z = 0 and w = 1.
  EXPECT_EQ(attr(0, 0), (std::vector<float>{10, 20, 0, 1}));
  EXPECT_EQ(attr(1, 0), (std::vector<float>{30, 40, 0.5f, 2}));
  EXPECT_EQ(attr(2, 0), (std::vector<float>{50, 60, 0, 1}));
  EXPECT_EQ(attr(1, 3), (std::vector<float>{0.25f, 0.5f, 0.75f, 1}));
  EXPECT_EQ(attr(2, 3), (std::vector<float>{9, 8, 0, 1}));
  EXPECT_EQ(g_draw_fake.count("bind_pretransformed"), 1u);
  // Bit 11 of the device flags has to be clear again once End has run.
  EXPECT_EQ(ld(L.device + 0x8) & (1u << 11), 0u);
  // Two vertices draw nothing and close the batch.
  d3d8_call(E_BEGIN, {6});
  d3d8_call(E_DATA_2F, {0, 0, 0});
  d3d8_call(E_DATA_2F, {0, 0, 0});
  d3d8_call(E_END, {});
  EXPECT_EQ(g_draw_fake.count("draw_up"), 1u);
  EXPECT_EQ(pilot_d3d_immediate_active(), 0);
  // Seventeen vertices outgrow the first array.
  d3d8_call(E_BEGIN, {7});
  for (uint32_t i = 0; i < 17; ++i) d3d8_call(E_DATA_2F, {0, fbits(float(i)), 0});
  d3d8_call(E_END, {});
  EXPECT_EQ(g_draw_fake.last("draw_up")->b, 17u);
  // Float 1024 is the x of vertex 16, the one that no longer fitted, so it must have been stored
  // after the array grew.
  EXPECT_EQ(g_draw_fake.last("draw_up")->floats[64 * 16], 16.0f);
}

TEST_F(D3d8Draw, ImmediateModeRefusals) {
  PLOV_EXPECT_STOP(d3d8_call(E_BEGIN, {2}), "unqualified immediate Begin state/primitive", 2);
  // The same Begin with primitive 5 succeeds below under the pre-transformed format, so it is the
  // program handle that is refused here.
  st(DEV_SHADER, 0x00A00001);
  PLOV_EXPECT_STOP(d3d8_call(E_BEGIN, {5}), "unqualified immediate Begin state/primitive", 5);
  st(DEV_SHADER, FVF_XYZRHW_DIFFUSE);
  PLOV_EXPECT_STOP(d3d8_call(E_END, {}), "immediate End outside Begin", 0);
  // Outside a batch a write to register 0 has no vertex list to add to.
  PLOV_EXPECT_STOP(d3d8_call(E_DATA_2F, {0, 0, 0}), "unqualified immediate attribute register/emission", 0);
  d3d8_call(E_BEGIN, {5});
  PLOV_EXPECT_STOP(d3d8_call(E_SET_RENDER_STATE, {7, 1}), "unqualified graphics call inside immediate batch",
                   E_SET_RENDER_STATE);
  // Registers run from 0 to 15; 16 is the first one outside.
  PLOV_EXPECT_STOP(d3d8_call(E_DATA_2F, {16, 0, 0}), "unqualified immediate attribute register/emission", 16);
  for (int i = 0; i < 4; ++i) d3d8_call(E_DATA_2F, {0, 0, 0});
  // Primitive 5 needs whole threes, so four vertices are refused and the stop reports the count.
  // The batch here stays open, and two more vertices complete it at six.
  PLOV_EXPECT_STOP(d3d8_call(E_END, {}), "incomplete immediate list/quad", 4);
  d3d8_call(E_DATA_2F, {0, 0, 0});
  d3d8_call(E_DATA_2F, {0, 0, 0});
  d3d8_call(E_END, {});
  EXPECT_EQ(g_draw_fake.last("draw_up")->b, 6u);
}

constexpr uint32_t LIGHTS = 0x0019F000;  // three 144-byte light records
constexpr uint32_t FVF_XYZ_NORMAL = 0x12;

// Light record r: bytes filled with r + 1, enabled, linked to `next`.
void write_light(uint32_t r, uint32_t next, bool enabled = true) {
  const uint32_t at = LIGHTS + 144 * r;
  // The fill is r + 1, so a copied record shows which one it was and cannot be mistaken for an
  // empty slot. The enable byte and the link are written over or after it.
  std::memset(pilot_guest_ptr(at), int(r + 1), 140);
  *pilot_guest_ptr(at + 104) = enabled ? 1 : 0;
  st(at + 140, next);
}

TEST_F(D3d8Draw, FixedFunctionLightingSnapshotFollowsTheActiveList) {
  bind_buffer(0x1000, 24);
  st(DEV_SHADER, FVF_XYZ_NORMAL);
  st(L.render_state_cache + 4 * 92, 1);  // lighting on
  st(L.render_state_cache + 4 * 95, 1);  // the second of the nine states
  // The list goes from record 0 to record 2. Record 1 is enabled and inside the table but not
  // linked, so it must not appear in the snapshot.
  write_light(0, LIGHTS + 288);
  write_light(1, 0);
  write_light(2, 0);
  st(L.device + 0x390, LIGHTS);
  st(L.device + 0x394, 3);
  st(L.device + 0x398, LIGHTS);
  draw(5, 0, 3);
  const std::vector<uint8_t>& s = g_draw_fake.lighting;
  // The layout adds up to 68 bytes of device data, nine state words, the light count at 104, eight
  // slots of 104 bytes from 108, and 64 bytes of device data from 940: 1004 in all.
  ASSERT_EQ(s.size(), 1004u);
  EXPECT_EQ(std::memcmp(s.data(), pilot_guest_ptr(L.device + 0x9F0), 68), 0);
  uint32_t word;
  std::memcpy(&word, &s[68 + 4], 4);
  // State 95 was set to 1 and is the second word of its group, at byte 72.
  EXPECT_EQ(word, 1u);
  std::memcpy(&word, &s[104], 4);
  EXPECT_EQ(word, 2u);
  EXPECT_EQ(s[108], 1u);            // record 0 in slot 0
  EXPECT_EQ(s[108 + 104], 3u);      // record 2 in slot 1
  EXPECT_EQ(s[108 + 2 * 104], 0u);  // unused slots stay zero
  EXPECT_EQ(std::memcmp(&s[940], pilot_guest_ptr(L.device + 0x750), 64), 0);
  // Fixed-function draws ask with kind 2, where the pre-transformed draw above asked with 0.
  EXPECT_EQ(g_draw_fake.last("stage_supported")->a, 2u);
  EXPECT_EQ(g_draw_fake.last("bind_fvf_lit")->a, FVF_XYZ_NORMAL);

  // The stop value tells the reason: -1 for a bad table, -2 for a link outside it or off a
  // 144-byte boundary, -3 for a repeated record and -4 for a disabled one. LIGHTS + 432 is 3 x
  // 144, the first address past the table.
  struct bad_table {
    uint32_t base, count, first, next0;
    bool enabled;
    uint32_t value;
  } bad[] = {
      {0, 1, 0, 0, true, uint32_t(-1)},                       // no table but a count
      {LIGHTS + 2, 3, LIGHTS + 2, 0, true, uint32_t(-1)},     // misaligned
      {LIGHTS, 0, LIGHTS, 0, true, uint32_t(-1)},             // empty with an active light
      {LIGHTS, 3, LIGHTS + 4, 0, true, uint32_t(-2)},         // off a record boundary
      {LIGHTS, 3, LIGHTS, LIGHTS + 432, true, uint32_t(-2)},  // past the table
      {LIGHTS, 3, LIGHTS, LIGHTS, true, uint32_t(-3)},        // repeated
      {LIGHTS, 3, LIGHTS, 0, false, uint32_t(-4)},            // not enabled
  };
  for (const bad_table& b : bad) {
    SCOPED_TRACE(testing::Message() << "value " << int32_t(b.value));
    // Record 0 and all three device words are written afresh for each row, so one row's bad value
    // does not carry over into the next.
    write_light(0, b.next0, b.enabled);
    st(L.device + 0x390, b.base);
    st(L.device + 0x394, b.count);
    st(L.device + 0x398, b.first);
    PLOV_EXPECT_STOP(draw(5, 0, 3), "invalid original fixed-function light cache", b.value);
  }
  st(L.render_state_cache + 4 * 122, 1);
  // The light list is still the bad one of the last row, so this message also shows that the
  // two-sided check comes before the walk of the list.
  PLOV_EXPECT_STOP(draw(5, 0, 3), "unqualified two-sided fixed-function lighting", FVF_XYZ_NORMAL);
}

// A title mod's draw hook that asks for a horizontal placement.
float g_scale = 1.0f, g_anchor = 0.0f;
title_mod_draw g_seen_draw;
void placement_hook(title_mod_draw* d) {
  // Copied before the placement is written, so the test sees what the layer passed in.
  g_seen_draw = *d;
  d->horizontal_scale = g_scale;
  d->horizontal_anchor = g_anchor;
}
const title_mod_hooks PLACEMENT_HOOKS = {3, nullptr, placement_hook, nullptr, nullptr};

TEST_F(D3d8Draw, TheDrawHooksPlacementReachesTheRasterConstants) {
  pilot_title_mods_publish(&PLACEMENT_HOOKS);
  d3d8::g_draw_links.vertex_shader = [](uint32_t, d3d8::vertex_shader_view* out) {
    *out = d3d8::vertex_shader_view{5, 0, 0, nullptr, 0};
  };
  g_draw_fake.stream_mask = 1;
  g_draw_fake.stream_strides[0] = 16;
  bind_buffer(0x1000, 16);
  st(DEV_SHADER, 0x00A00001);
  g_scale = 0.75f, g_anchor = 10.0f;
  draw(5, 3, 3);
  EXPECT_EQ(g_seen_draw.vertex_shader, 0x00A00001u);
  EXPECT_EQ(g_seen_draw.vertex_count, 3u);
  EXPECT_EQ(g_seen_draw.target, 1u);
  EXPECT_EQ(g_seen_draw.stride, 16u);
  EXPECT_EQ(g_seen_draw.caller, 0x00112233u);
  const std::vector<float> raster = g_draw_fake.last("raster")->floats;
  // The scale multiplies the pixel step: 2 x 0.75 / 640.
  EXPECT_FLOAT_EQ(raster[0], 2 * 0.75f / 640);
  // The anchor column stays in place: x becomes 0.75x + 2.5, so 10 maps to 10. In the constant
  // this is 5 / 640 - 1 = -0.9921875.
  EXPECT_FLOAT_EQ(raster[4], (1 - 0.75f) * 10 * 2 / 640 - 1);
  // Pre-transformed draws get it in their screen-space transform.
  st(DEV_SHADER, FVF_XYZRHW_DIFFUSE);
  draw(5, 0, 3);
  // Here scale and anchor are passed on as given, not folded into a bias.
  EXPECT_EQ(g_draw_fake.last("screen_space")->floats, (std::vector<float>{0.53125f, 0.53125f, 0.75f, 10.0f}));
  st(DEV_SHADER, FVF_XYZ_NORMAL);
  PLOV_EXPECT_STOP(draw(5, 0, 3), "unqualified fixed-function mod placement", 0);
  g_scale = 0.0f;
  // The format is still the fixed-function one refused above, so the different message shows that
  // the scale is checked first.
  PLOV_EXPECT_STOP(draw(5, 0, 3), "invalid title mod raster placement", 0);
  // The hooks are global and would alter the draws of later tests.
  pilot_title_mods_publish(nullptr);
}

}  // namespace
