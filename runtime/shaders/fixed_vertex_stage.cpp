// The fixed-function vertex stage: vs_ffp with its input layouts and its two
// constant blocks filled from the host device's state, the draw-time choice
// between a vertex program and the fixed function, and the matrix operations.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "fixed_function.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/placement_2d.h"
#include "pilots/native-title/renderer_table.h"

namespace {

// Direct3D 8 render states and stage states the stage reads.
enum : uint32_t {
  kFogEnable = 28,
  kFogTableMode = 35,
  kFogStart = 36,
  kFogEnd = 37,
  kFogDensity = 38,
  kLighting = 137,
  kAmbient = 139,
  kFogVertexMode = 140
};
enum : uint32_t { kTexCoordIndex = 11, kTextureTransformFlags = 24 };

constexpr uint32_t kLayoutCache = 32;

struct CachedLayout {
  uint32_t fvf;
  rhi_input_layout* layout;  // none for a format whose layout failed
};

// What a transform block was filled from: the device state the fill reads,
// in the order it reads it. The world, view and projection matrices count
// only for formats the shader transforms, the fog values only with fog on.
struct TransformInputs {
  // The whole format is compared, so two formats that share every matrix still get separate
  // blocks; the block's flags depend on the format bits.
  uint32_t fvf;
  uint32_t width, height;
  uint32_t rows;  // 1: the position rows below were given
  float scale[4], offset[4];
  uint32_t render_states;  // 1: the render states below were read
  uint32_t lighting, fog_enable, fog_start, fog_end, fog_density, fog_table_mode, fog_vertex_mode;
  // Presence is kept apart from the values because an absent stage is recorded with index 0, while
  // the fill then uses the stage's own number as the coordinate index.
  uint32_t stage_states[4][3];  // present, transform flags, coordinate index
  float texture[4][16];
  float world[16], view[16], projection[16];
};

// What the lighting block was filled from.
struct LightingInputs {
  uint32_t render_states;
  uint32_t ambient;
  uint32_t material;  // 1: the material below was read
  // Four colours of four floats and then the power, in the order d3d8_ffp_fill_lighting reads
  // them.
  float material_values[17];
  uint32_t lights;  // the lights examined (the device's count, at most 8)
  // 1 only when the light is enabled and also has a record; the fill skips a light under the same
  // two conditions.
  uint32_t enabled[8];
  // One light is 104 bytes: the type and 25 floats.
  uint8_t records[8][104];
};

// A constant buffer of the stage and what its block was filled from. A block
// whose buffer already holds what the device state would fill it with is
// neither filled nor written again: the record is checked against the state
// itself before each draw, so a change made through any path shows, and the
// buffers are the stage's own, written nowhere else.
template <class Inputs>
struct Block {
  rhi_buffer* buffer;
  Inputs inputs;
  bool valid;  // the buffer holds the block filled from `inputs`
  // The value of Stage::transform_uses at the last draw that took this block; the smallest one
  // marks the block to refill. The single lighting block has no use for it.
  uint64_t last_use;
};

// Transform blocks kept side by side: draws that alternate between a few
// formats (a textured and an untextured one) each find theirs still written.
constexpr uint32_t kTransformBlocks = 4;

// Everything the stage owns between d3d8_ffp_init and d3d8_ffp_shutdown. A draw enters through
// d3d8_ffp_bind_for_draw or d3d8_ffp_bind_vertex_stage, and both reach
// d3d8_ffp_apply_vertex_stage, which takes the layout, the transform block and the lighting block
// from here.
struct Stage {
  rhi_shader* shader;
  Block<TransformInputs> transforms[kTransformBlocks];
  uint32_t transform;  // the block bound last
  uint64_t transform_uses;
  Block<LightingInputs> lighting;
  // Only created, handed out and released here; d3d8_ffp_pixel_constants gives the pixel stage
  // access to them.
  rhi_buffer* pixel[d3d8_ffp_pixel_blocks];
  CachedLayout layouts[kLayoutCache];
  uint32_t layout_count;
  // The one layout held outside the table once the table is full.
  rhi_input_layout* uncached;
  float scale[4], offset[4];
  // True only while d3d8_ffp_bind_vertex_stage runs, so the scale and offset rows never reach an
  // ordinary draw.
  bool rows_pending;
};
Stage g{};
// Kept outside Stage, so the reset at shutdown leaves the chosen fog source as it was.
uint32_t g_fog_source = 0;

// Being noreturn lets the lambdas below promise an int or HRESULT without a return statement.
[[noreturn]] void missing_pixel() { pilot_gfx_stop("missing fixed-function pixel stage"); }
[[noreturn]] void missing_vsh() { pilot_gfx_stop("missing vertex program translator"); }
// The table is never empty: until d3d8_ffp_install_neighbours replaces it, calling any member
// stops with a message instead of jumping through a null pointer.
d3d8_ffp_neighbours g_neighbours{
    []() -> HRESULT { missing_pixel(); },   [] { missing_pixel(); },        [] { missing_pixel(); },
    [](uint32_t) -> int { missing_vsh(); }, []() -> int { missing_vsh(); }, []() -> int { missing_vsh(); },
};

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Writes directly into out while still reading m, so the two must be different arrays.
void transpose_into(float out[16], const float m[16]) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[4 * j + i] = m[4 * i + j];
}

// Matrices go to the shader transposed: its column-major packing then makes
// mul(row vector, matrix) the Direct3D 8 product.
void store(float out[16], const float m[16]) { transpose_into(out, m); }

// Splits a packed A, R, G, B colour into red-first floats from 0 to 1: 0xFF804020 gives about
// 0.502, 0.251, 0.125 and 1.
void argb(uint32_t colour, float out[4]) {
  out[0] = float((colour >> 16) & 0xFF) / 255.0f;
  out[1] = float((colour >> 8) & 0xFF) / 255.0f;
  out[2] = float(colour & 0xFF) / 255.0f;
  out[3] = float(colour >> 24) / 255.0f;
}

// Reinterprets the bits and does not convert the number: 0x3F800000 becomes 1.0. Fog start, end
// and density sit in the integer state array in this form.
float as_float(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// A transform without a matrix counts as identity. The walk and the fill must agree on this, or a
// record could match a block built from something else.
const float* transform_or_identity(uint32_t index) {
  const float* m = d3d8_transform(index);
  return m ? m : kIdentity;
}

// Bytes taken by the position and any blend weights, which is where the next vertex field starts.
// Types 6, 8, 10, 12 and 14 add one to five four-byte values to the 12 bytes of x, y, z: type 6
// gives 2 * 6 + 4 = 16 and type 14 gives 32. An unknown type gives 0.
uint32_t position_size(uint32_t type) {
  if (type == 4) return 16;
  if (type >= 6 && type <= 14 && type % 2 == 0) return 2 * type + 4;
  if (type == 2) return 12;
  return 0;
}

// One value of a walk over the state a fill reads: storing, the record takes
// it; matching, it is compared with the record.
template <class T>
bool same(T& recorded, const T& now, bool store) {
  // After storing, the comparison below holds, so a storing walk never stops early and records
  // every field it reaches.
  if (store) recorded = now;
  return recorded == now;
}

// Floats are compared as bits. A NaN therefore matches itself and does not force a refill on every
// draw, while 0 and -0 count as different, which costs no more than one extra write.
bool same_bytes(void* recorded, const void* now, size_t bytes, bool store) {
  if (store) std::memcpy(recorded, now, bytes);
  return store || std::memcmp(recorded, now, bytes) == 0;
}

// Walks the state the transform fill reads: storing, into the record;
// matching, against it, stopping at the first difference. A condition is
// tested on a value already found equal, so both walks read the same fields.
bool transform_walk(TransformInputs& r, uint32_t fvf, const float* scale, const float* offset, bool store) {
  if (!same(r.fvf, fvf, store) || !same(r.width, d3d8_logical_width(), store) ||
      !same(r.height, d3d8_logical_height(), store) || !same(r.rows, scale && offset ? 1u : 0u, store))
    return false;
  // The rows are compared only when both sides have them; with r.rows at 0, scale or offset may be
  // null and must not be read.
  if (r.rows &&
      (!same_bytes(r.scale, scale, sizeof r.scale, store) || !same_bytes(r.offset, offset, sizeof r.offset, store)))
    return false;
  // The presence of the state array is recorded first, so that losing or gaining it counts as a
  // change before any state is read through the pointer.
  const uint32_t* rs = d3d8_render_states();
  if (!same(r.render_states, rs ? 1u : 0u, store)) return false;
  if (rs) {
    if (!same(r.lighting, rs[kLighting], store) || !same(r.fog_enable, rs[kFogEnable], store)) return false;
    // With fog off the fill leaves the fog parameters at zero, so changes to these five states
    // need no new block.
    if (r.fog_enable &&
        (!same(r.fog_start, rs[kFogStart], store) || !same(r.fog_end, rs[kFogEnd], store) ||
         !same(r.fog_density, rs[kFogDensity], store) || !same(r.fog_table_mode, rs[kFogTableMode], store) ||
         !same(r.fog_vertex_mode, rs[kFogVertexMode], store)))
      return false;
  }
  for (uint32_t stage = 0; stage < 4; ++stage) {
    const uint32_t* ts = d3d8_texture_stage_states(stage);
    const uint32_t states[3] = {ts ? 1u : 0u, ts ? ts[kTextureTransformFlags] : 0, ts ? ts[kTexCoordIndex] : 0};
    if (!same_bytes(r.stage_states[stage], states, sizeof states, store) ||
        !same_bytes(r.texture[stage], transform_or_identity(16 + stage), sizeof r.texture[stage], store))
      return false;
  }
  // Position type 4 is already in screen space and the fill gives it identity matrices, so a
  // moving camera does not make its block stale.
  if ((fvf & 0xF) != 4 && (!same_bytes(r.world, transform_or_identity(256), sizeof r.world, store) ||
                           !same_bytes(r.view, transform_or_identity(2), sizeof r.view, store) ||
                           !same_bytes(r.projection, transform_or_identity(3), sizeof r.projection, store)))
    return false;
  return true;
}

// Reads the same state as d3d8_ffp_fill_lighting, under the same conditions. An input added to the
// fill has to be added here too, or a changed value would leave the old block in use.
bool lighting_walk(LightingInputs& r, bool store) {
  const uint32_t* rs = d3d8_render_states();
  if (!same(r.render_states, rs ? 1u : 0u, store) || (rs && !same(r.ambient, rs[kAmbient], store))) return false;
  const float* m = d3d8_material();
  if (!same(r.material, m ? 1u : 0u, store) ||
      (m && !same_bytes(r.material_values, m, sizeof r.material_values, store)))
    return false;
  const uint32_t max = d3d8_max_lights();
  // Capped at the eight entries the record and the shader hold; the loop below then runs on the
  // recorded count.
  if (!same(r.lights, max < 8 ? max : 8, store)) return false;
  for (uint32_t i = 0; i < r.lights; ++i) {
    // A disabled light is treated like one without a record, so edits to its data do not cause an
    // upload until it is switched on.
    const uint8_t* record = d3d8_light_enabled(i) ? d3d8_light(i) : nullptr;
    if (!same(r.enabled[i], record ? 1u : 0u, store) ||
        (record && !same_bytes(r.records[i], record, sizeof r.records[i], store)))
      return false;
  }
  return true;
}

void* map_block(rhi_buffer* buffer) {
  // Discarding hands out fresh memory, so draws already queued keep the contents they were issued
  // with. The new memory has undefined contents, which is why both fills clear the whole block
  // first.
  void* memory = rhi_map_buffer(buffer, D3D11_MAP_WRITE_DISCARD);
  if (!memory) pilot_gfx_stop("shader constant upload failed");
  return memory;
}

// The transform block of this draw: the one bound last when it still matches,
// else another that matches, else the least recently used one refilled.
rhi_buffer* transform_block(uint32_t fvf, const float* scale, const float* offset) {
  const uint64_t use = ++g.transform_uses;
  Block<TransformInputs>* current = &g.transforms[g.transform];
  // The usual case of consecutive draws with unchanged state ends here, after a single walk.
  if (current->valid && transform_walk(current->inputs, fvf, scale, offset, false)) {
    current->last_use = use;
    return current->buffer;
  }
  uint32_t oldest = g.transform;
  for (uint32_t i = 0; i < kTransformBlocks; ++i) {
    Block<TransformInputs>& b = g.transforms[i];
    if (i != g.transform && b.valid && transform_walk(b.inputs, fvf, scale, offset, false)) {
      g.transform = i;
      b.last_use = use;
      return b.buffer;
    }
    // An unfilled block is preferred to any filled one, and among filled blocks the one with the
    // smallest last_use is taken. After start-up all four are unfilled and the last one found
    // wins, so the first distinct states go to blocks 3, 2, 1 and 0, and only a fifth evicts one.
    if (!b.valid || (g.transforms[oldest].valid && b.last_use < g.transforms[oldest].last_use)) oldest = i;
  }
  Block<TransformInputs>& b = g.transforms[oldest];
  b.valid = false;  // until the buffer holds the new block
  // Records the state immediately before the fill reads it, so record and buffer describe the same
  // moment.
  transform_walk(b.inputs, fvf, scale, offset, true);
  d3d8_ffp_fill_transform(fvf, scale, offset, static_cast<d3d8_ffp_transform_block*>(map_block(b.buffer)));
  rhi_unmap_buffer(b.buffer);
  b.valid = true;
  b.last_use = use;
  // Makes this the first block tried by the next draw and the one d3d8_ffp_transform_constants
  // returns.
  g.transform = oldest;
  return b.buffer;
}

// One block is enough because nothing in it depends on the vertex format, so draws that alternate
// between formats still share it.
rhi_buffer* lighting_block() {
  Block<LightingInputs>& b = g.lighting;
  if (b.valid && lighting_walk(b.inputs, false)) return b.buffer;
  b.valid = false;
  lighting_walk(b.inputs, true);
  d3d8_ffp_fill_lighting(static_cast<d3d8_ffp_lighting_block*>(map_block(b.buffer)));
  rhi_unmap_buffer(b.buffer);
  b.valid = true;
  return b.buffer;
}

// Finds the layout by a linear search, or creates it. A failed layout is cached as null as well,
// so a cached format is tried and reported once only.
rhi_input_layout* layout_for(uint32_t fvf) {
  for (uint32_t i = 0; i < g.layout_count; ++i)
    if (g.layouts[i].fvf == fvf) return g.layouts[i].layout;
  rhi_input_element elements[8];
  d3d8_ffp_input_elements(fvf, elements);
  // The layout is made against the shader's input signature, so g.shader must already exist.
  rhi_input_layout* layout = rhi_create_input_layout(elements, 8, g.shader);
  if (!layout) std::fprintf(stderr, "D3D8: CreateInputLayout failed for FVF 0x%lX\n", static_cast<unsigned long>(fvf));
  if (g.layout_count < kLayoutCache) {
    g.layouts[g.layout_count++] = {fvf, layout};
  } else {
    // Past the cache a format's layout lives until the next uncached one
    // replaces it (the context keeps its own reference while bound).
    rhi_release_input_layout(g.uncached);
    g.uncached = layout;
  }
  return layout;
}

}  // namespace

void d3d8_ffp_install_neighbours(const d3d8_ffp_neighbours* neighbours) {
  // The whole table is copied, so the caller's struct need not outlive the call, but every member
  // must be set because none is checked before use. A null table changes nothing.
  if (neighbours) g_neighbours = *neighbours;
}
const d3d8_ffp_neighbours* d3d8_ffp_installed_neighbours() { return &g_neighbours; }

// Walks the format in its fixed memory order: position, normal, diffuse, specular, texture
// coordinates. All eight elements are always described, since the shader declares all eight
// inputs; one the format lacks points at offset 0. For 0x112 the normal starts at 12 and the first
// coordinate pair at 24, and the vertex ends at 32.
void d3d8_ffp_input_elements(uint32_t fvf, rhi_input_element out[8]) {
  const uint32_t type = fvf & 0xF;
  uint32_t offset = position_size(type);
  out[0] = {"POSITION", 0, uint32_t(type == 4 ? DXGI_FORMAT_R32G32B32A32_FLOAT : DXGI_FORMAT_R32G32B32_FLOAT), 0, 0};
  out[1] = {"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0};
  // Each field present moves the offset on by its size, so these tests must stay in memory order
  // or all later fields would be read from the wrong place.
  if (fvf & 0x10) {
    out[1].offset = offset;
    offset += 12;
  }
  out[2] = {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 0};
  if (fvf & 0x40) {
    out[2].offset = offset;
    offset += 4;
  }
  out[3] = {"COLOR", 1, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 0};
  if (fvf & 0x80) {
    out[3].offset = offset;
    offset += 4;
  }
  const uint32_t count = (fvf >> 8) & 0xF;
  // The two-bit size code of each coordinate set does not count upwards: 0 means two values, 1
  // three, 2 four and 3 one. The result then indexes kFormats.
  static constexpr uint32_t kValues[4] = {2, 3, 4, 1};
  static constexpr uint32_t kFormats[5] = {0, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32G32_FLOAT,
                                           DXGI_FORMAT_R32G32B32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT};
  for (uint32_t i = 0; i < 4; ++i) {
    out[4 + i] = {"TEXCOORD", i, DXGI_FORMAT_R32G32_FLOAT, 0, 0};
    // The format can announce up to 15 sets, but only the first four have an element here.
    if (i < count) {
      const uint32_t values = kValues[(fvf >> (16 + 2 * i)) & 3];
      out[4 + i].format = kFormats[values];
      out[4 + i].offset = offset;
      offset += 4 * values;
    }
  }
}

// Needs the neighbours installed first, because the pixel stage is started through them. The
// vertex shader comes before everything else, since input layouts are later made against it. A
// failure returns at once and leaves what was already created in g.
HRESULT d3d8_ffp_init() {
  const char* source = d3d8_ffp_vertex_source();
  const rhi_shader_source s{source, std::strlen(source), "vs_ffp", nullptr, "main", "vs_5_0", 0};
  char errors[4096] = {};
  g.shader = rhi_create_shader(0, &s, errors, sizeof errors);
  if (!g.shader) {
    std::fprintf(stderr, "D3D8: VS compile failed: %s\n", errors[0] ? errors : "unknown");
    return E_FAIL;
  }
  if (FAILED(g_neighbours.pixel_init())) return E_FAIL;
  // The buffers made here hold no block yet.
  for (Block<TransformInputs>& b : g.transforms) b.valid = false;
  // Records left over from an earlier device could match the current state and cause a new, still
  // empty buffer to be bound.
  g.lighting.valid = false;
  struct {
    rhi_buffer** buffer;
    uint32_t bytes;
  } made[kTransformBlocks + 1 + d3d8_ffp_pixel_blocks] = {{&g.lighting.buffer, 992}};
  for (uint32_t i = 0; i < kTransformBlocks; ++i) made[1 + i] = {&g.transforms[i].buffer, 688};
  for (uint32_t i = 0; i < d3d8_ffp_pixel_blocks; ++i) made[1 + kTransformBlocks + i] = {&g.pixel[i], 480};
  for (const auto& m : made) {
    const rhi_buffer_description d{m.bytes, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE};
    *m.buffer = rhi_create_buffer(&d, nullptr);
    if (!*m.buffer) return E_FAIL;
  }
  std::fputs("D3D8: Fixed-function shaders compiled OK (multi-texture + lighting + fog)\n", stderr);
  return S_OK;
}

void d3d8_ffp_shutdown() {
  for (uint32_t i = 0; i < g.layout_count; ++i) rhi_release_input_layout(g.layouts[i].layout);
  rhi_release_input_layout(g.uncached);
  g_neighbours.pixel_shutdown();
  for (Block<TransformInputs>& b : g.transforms) rhi_release_buffer(b.buffer);
  rhi_release_buffer(g.lighting.buffer);
  for (rhi_buffer* b : g.pixel) rhi_release_buffer(b);
  rhi_release_shader(g.shader);
  // Clears the pointers just released together with the layout count and the valid marks, so a
  // later d3d8_ffp_init starts from nothing. The installed neighbours are kept.
  g = {};
}

rhi_shader* d3d8_ffp_vertex_shader() { return g.shader; }
// The answer can change with each draw that picks another block, so ask after applying the stage
// and do not keep the pointer.
rhi_buffer* d3d8_ffp_transform_constants() { return g.transforms[g.transform].buffer; }
rhi_buffer* d3d8_ffp_lighting_constants() { return g.lighting.buffer; }
rhi_buffer* d3d8_ffp_pixel_constants(uint32_t index) {
  return index < d3d8_ffp_pixel_blocks ? g.pixel[index] : nullptr;
}

// Builds the block from current state alone, without looking at what the buffer held. Every state
// read here must also be read by transform_walk under the same condition, or a change to it would
// go unnoticed and an old block would be bound.
void d3d8_ffp_fill_transform(uint32_t fvf, const float* scale, const float* offset, d3d8_ffp_transform_block* t) {
  std::memset(t, 0, sizeof *t);
  t->screen_size[0] = float(d3d8_logical_width());
  t->screen_size[1] = float(d3d8_logical_height());
  if ((fvf & 0xF) == 4) {
    // Identity is its own transpose, so it can be copied without going through store.
    for (float* m : {t->world_view_proj, t->world, t->world_inv_transpose, t->world_view, t->world_view_inv_transpose})
      std::memcpy(m, kIdentity, sizeof kIdentity);
    t->flags = 1;
  } else {
    const float* w = transform_or_identity(256);
    const float* v = transform_or_identity(2);
    const float* p = transform_or_identity(3);
    float wv[16], wvp[16], inverse[16];
    // Vectors are rows, so the transform applied first stands on the left: world, then view, then
    // projection.
    d3d8_ffp_matrix_multiply(wv, w, v);
    d3d8_ffp_matrix_multiply(wvp, wv, p);
    store(t->world_view_proj, wvp);
    store(t->world, w);
    // The inverse stored as it is: the transposing packing makes it the inverse transpose.
    d3d8_ffp_matrix_inverse(inverse, w);
    std::memcpy(t->world_inv_transpose, inverse, sizeof inverse);
    store(t->world_view, wv);
    d3d8_ffp_matrix_inverse(inverse, wv);
    std::memcpy(t->world_view_inv_transpose, inverse, sizeof inverse);
    d3d8_ffp_matrix_inverse(inverse, v);
    // The last row of the inverse view is the camera's place in the world. A view that only moves
    // z by 10 has -10 at index 14 of its inverse, so the eye stands at z = -10.
    t->eye_pos[0] = inverse[12];
    t->eye_pos[1] = inverse[13];
    t->eye_pos[2] = inverse[14];
    t->eye_pos[3] = 1;
  }
  if (scale && offset) {
    std::memcpy(t->native_position_scale, scale, 16);
    std::memcpy(t->native_position_offset, offset, 16);
    // Besides the native raster flag, the format's texture count is kept in bits 8 to 11, where
    // the shader's native_tex looks for it. Format 0x244 with rows gives 0x01 | 0x20 | 0x200, and
    // the diffuse bit below makes it 0x223, before any lighting flag.
    t->flags |= 0x20 | (fvf & 0xF00);
  }
  if (fvf & 0x40) t->flags |= 0x02;
  if (fvf & 0x80) t->flags |= 0x04;
  if (fvf & 0x10) t->flags |= 0x08;
  const uint32_t* rs = d3d8_render_states();
  // Set from the render state alone; the shader lights a vertex only if the normal flag is set as
  // well.
  if (rs && rs[kLighting]) t->flags |= 0x10;
  if (rs && rs[kFogEnable]) {
    t->fog_params[0] = as_float(rs[kFogStart]);
    t->fog_params[1] = as_float(rs[kFogEnd]);
    t->fog_params[2] = as_float(rs[kFogDensity]);
    // Vertex fog is used only when the table mode is 0. Otherwise the mode sent is 0 and the
    // shader leaves its fog output at 1. In linear mode 3, start 100, end 300 and distance 150
    // give (300 - 150) / 200 = 0.75.
    t->fog_params[3] = rs[kFogTableMode] == 0 ? float(rs[kFogVertexMode]) : 0.0f;
  }
  for (uint32_t stage = 0; stage < 4; ++stage) {
    const float* m = d3d8_transform(16 + stage);
    store(t->tex_mat[stage], m ? m : kIdentity);
    const uint32_t* ts = d3d8_texture_stage_states(stage);
    t->texture_transform_flags[stage] = ts ? ts[kTextureTransformFlags] : 0;
    // Without stage states, each stage reads the coordinate set with its own number.
    t->tex_coord_index[stage] = ts ? ts[kTexCoordIndex] : stage;
  }
}

void d3d8_ffp_fill_lighting(d3d8_ffp_lighting_block* l) {
  std::memset(l, 0, sizeof *l);
  const uint32_t* rs = d3d8_render_states();
  if (rs) argb(rs[kAmbient], l->global_ambient);
  if (const float* m = d3d8_material()) {
    std::memcpy(l->mat_diffuse, m, 16);
    std::memcpy(l->mat_ambient, m + 4, 16);
    std::memcpy(l->mat_specular, m + 8, 16);
    std::memcpy(l->mat_emissive, m + 12, 16);
    l->mat_power = m[16];
  } else {
    // Without a material, diffuse and ambient are white, alpha included; the power stays 0, which
    // turns the specular term off in the shader.
    for (int i = 0; i < 4; ++i) l->mat_diffuse[i] = l->mat_ambient[i] = 1.0f;
  }
  // Lights that are on are packed to the front, because the shader loops over the first num_lights
  // entries. With only lights 0 and 3 on, they fill entries 0 and 1 and the count is 2.
  uint32_t n = 0;
  for (uint32_t i = 0; i < d3d8_max_lights() && i < 8; ++i) {
    if (!d3d8_light_enabled(i)) continue;
    const uint8_t* record = d3d8_light(i);
    if (!record) continue;
    uint32_t type;
    float f[26];
    std::memcpy(&type, record, 4);
    // Copying keeps the read independent of the record's alignment.
    std::memcpy(f, record, sizeof f);  // f[0] is the type's bits
    d3d8_ffp_light_block& b = l->lights[n++];
    const float* diffuse = f + 1;
    // The record holds specular before ambient, while the shader's block has ambient first, so the
    // colours cannot be copied in one piece.
    const float* specular = f + 5;
    const float* ambient = f + 9;
    const float* position = f + 13;
    const float* direction = f + 16;
    const float range = f[19], falloff = f[20], a0 = f[21], a1 = f[22], a2 = f[23], theta = f[24], phi = f[25];
    b.pos_type[0] = position[0];
    b.pos_type[1] = position[1];
    b.pos_type[2] = position[2];
    // Sent as a float and cast back in the shader, where 3 is directional, 2 is a spot and
    // anything else is handled as a point light.
    b.pos_type[3] = float(type);
    b.dir_range[0] = direction[0];
    b.dir_range[1] = direction[1];
    b.dir_range[2] = direction[2];
    b.dir_range[3] = range;
    std::memcpy(b.diffuse, diffuse, 16);
    std::memcpy(b.ambient, ambient, 16);
    std::memcpy(b.specular, specular, 16);
    b.atten[0] = a0;
    b.atten[1] = a1;
    b.atten[2] = a2;
    b.atten[3] = falloff;
    // Theta and phi are full cone angles, and the shader compares cosines measured from the axis,
    // hence the halves. For 60 and 90 degrees the limits are about 0.866 and 0.707; a point 40
    // degrees off the axis, cosine 0.766, gets about 0.37 before the falloff power.
    b.spot[0] = std::cos(theta / 2);
    b.spot[1] = std::cos(phi / 2);
  }
  l->num_lights = n;
}

void d3d8_ffp_apply_vertex_stage(uint32_t fvf) {
  rhi_set_shader(0, g.shader);
  if (rhi_input_layout* layout = layout_for(fvf)) rhi_set_input_layout(layout);
  // Null rows tell both the walk and the fill that this draw has no position transform.
  const float* scale = g.rows_pending ? g.scale : nullptr;
  const float* offset = g.rows_pending ? g.offset : nullptr;
  // The order sets the slots: the transform block goes to b0 and the lighting block to b1, as the
  // shader registers them.
  rhi_buffer* const buffers[2] = {transform_block(fvf, scale, offset), lighting_block()};
  rhi_set_constant_buffers(0, 0, 2, buffers);
}

// Parks the rows in g for the length of one apply and then withdraws them. Both pointers must give
// four floats. S_OK is also returned when the device or shader is not ready, in which case nothing
// is bound.
HRESULT d3d8_ffp_bind_vertex_stage(uint32_t fvf, const float scale[4], const float offset[4]) {
  std::memcpy(g.scale, scale, 16);
  std::memcpy(g.offset, offset, 16);
  g.rows_pending = true;
  if (rhi_ready() && g.shader) d3d8_ffp_apply_vertex_stage(fvf);
  g.rows_pending = false;
  return S_OK;
}

void d3d8_ffp_bind_for_draw(uint32_t value) {
  // The translator is asked first; only when it does not recognise the value is the value taken as
  // a vertex format.
  if (g_neighbours.vsh_bind(value)) {
    // A program's draw is marked 2D when it does not read the register or when its projection is
    // affine; in the remaining case the mark is left as it stands.
    if (!g_neighbours.vsh_reads_hor_plus_register() || g_neighbours.vsh_projection_is_affine()) d3d8_set_draw_is_2d(1);
  } else if (rhi_ready() && g.shader) {
    d3d8_ffp_apply_vertex_stage(value);
    // Here the mark is written both ways: position type 4 is 2D, any other type is not.
    d3d8_set_draw_is_2d((value & 0xF) == 4);
  }
  if (!rhi_ready()) pilot_gfx_stop("missing native device");
  // Comes after the vertex side in both cases, so the pixel stage is bound with that choice
  // already made.
  g_neighbours.bind_pixel_stage();
}

void d3d8_ffp_set_fog_source(uint32_t source) { g_fog_source = source; }
uint32_t d3d8_ffp_fog_source() { return g_fog_source; }

void d3d8_ffp_matrix_multiply(float out[16], const float a[16], const float b[16]) {
  // The product is gathered in a local array because out may be a or b, whose elements are still
  // needed until the last sum.
  float r[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a[4 * i + k] * b[4 * k + j];
      r[4 * i + j] = sum;
    }
  std::memcpy(out, r, sizeof r);
}

void d3d8_ffp_projection_viewport(float out[16], const float a[16], const float b[16]) {
  d3d8_ffp_matrix_multiply(out, a, b);
}

void d3d8_ffp_matrix_inverse(float out[16], const float m[16]) {
  // Holds the cofactors already in transposed order, so dividing by the determinant is all that
  // remains. For a scale of 2 on x, y and z, inv[0] is 2 * 2 * 1 = 4, the determinant 2 * 4 = 8,
  // and the result 0.5.
  float inv[16];
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] + m[13] * m[2] * m[7] -
           m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] - m[9] * m[2] * m[7] +
           m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] + m[8] * m[2] * m[7] -
           m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] - m[8] * m[1] * m[7] +
            m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] -
            m[8] * m[2] * m[5];
  // The first row of m times the first column of inv, which reuses four cofactors instead of
  // expanding the determinant again.
  const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  // A matrix that flattens an axis to zero has determinant 0, and dividing by it would fill the
  // constants with infinities or NaNs.
  if (std::fabs(det) < 1e-12f) {
    // Goes through a local copy because out may be m, and transposing in place this way would
    // overwrite elements not yet read.
    float t[16];
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) t[4 * i + j] = m[4 * j + i];
    std::memcpy(out, t, sizeof t);
    return;
  }
  for (float& v : inv) v /= det;
  std::memcpy(out, inv, sizeof inv);
}
