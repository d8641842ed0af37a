// Direct3D 8 render and texture-stage states to Direct3D 11 state objects:
// change detection by packed keys and descriptions, caches of 64 objects per
// kind and 32 samplers replaced in ring order, and the binding before a draw.
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pipeline_states.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/display_settings.h"
#include "pilots/native-title/placement_2d.h"
#include "pilots/native-title/renderer_table.h"

namespace {

// Direct3D 8 render-state and texture-stage-state numbers.
enum : uint32_t {
  kZEnable = 7,
  kFillMode = 8,
  kZWriteEnable = 14,
  kSrcBlend = 19,
  kDestBlend = 20,
  kCullMode = 22,
  kZFunc = 23,
  kAlphaBlendEnable = 27,
  kStencilEnable = 52,
  kStencilFail = 53,
  kStencilZFail = 54,
  kStencilPass = 55,
  kStencilFunc = 56,
  kStencilRef = 57,
  kStencilMask = 58,
  kStencilWriteMask = 59,
  kColorWriteEnable = 168,
  kBlendOp = 171,
};
// These numbers index a stage's own state array and overlap the render states: 19 is kMipBias here
// and kSrcBlend above. Each set must be used with its matching array.
enum : uint32_t {
  kAddressU = 13,
  kAddressV = 14,
  kBorderColor = 15,
  kMagFilter = 16,
  kMinFilter = 17,
  kMipFilter = 18,
  kMipBias = 19,
  kMaxMipLevel = 20,
  kMaxAnisotropy = 21,
  kAddressW = 31,
};

constexpr uint32_t kCacheEntries = 64;
constexpr uint32_t kSamplerEntries = 32;

// The raw bytes of a description are the lookup key, with the object made from them. The copy in
// insert has no length check, so a description must fit in 52 bytes; D3D11_DEPTH_STENCIL_DESC
// fills them exactly.
struct Entry {
  uint8_t description[52];
  uint32_t size;
  void* object;
};

// Entries fill from the front until count reaches 64; after that ring names the next one to
// replace. The created counter goes on rising through replacements.
struct Cache {
  Entry entries[kCacheEntries];
  uint32_t count;
  uint32_t ring;
  uint32_t created;
};

struct SamplerEntry {
  D3D11_SAMPLER_DESC description;
  rhi_sampler_state* object;
};

// Holds the current objects, what they were made from, and the caches. With caching on, the caches
// own the blend, depth and rasterizer objects and the pointers here only borrow them; with caching
// off, these pointers are the owners. Samplers belong to sampler_cache either way.
struct Pipeline {
  rhi_blend_state* blend;
  rhi_depth_stencil_state* depth;
  rhi_rasterizer_state* rasterizer;
  rhi_sampler_state* samplers[4];
  uint32_t blend_key;
  bool blend_key_valid;
  uint32_t rasterizer_key;
  bool rasterizer_key_valid;
  D3D11_DEPTH_STENCIL_DESC last_depth;
  bool last_depth_valid;
  uint32_t depth_states[10];  // what last_depth was made from
  D3D11_SAMPLER_DESC last_sampler[4];
  uint32_t sampler_states[4][11];  // what last_sampler was made from: the stage states, then the anisotropy
  rhi_rect scissor;
  bool scissor_on;
  Cache blends, depths, rasterizers;
  SamplerEntry sampler_cache[kSamplerEntries];
  uint32_t sampler_count;
  uint32_t sampler_ring;
  uint32_t samplers_created;
};

Pipeline g{};

// -1 leaves the choice to the environment; 0 or 1 overrides it.
int g_caching_override = -1;

bool caching() {
  if (g_caching_override >= 0) return g_caching_override != 0;
  static const bool on = [] {
    const char* v = std::getenv("PLOV_PILOT_NATIVE_PIPELINE_CACHE");
    // Only the exact value "0" turns caching off. Unset, empty or "00" leaves it on.
    return !(v && v[0] == '0' && v[1] == '\0');
  }();
  return on;
}

void release_blend(void* o) { rhi_release_blend_state(static_cast<rhi_blend_state*>(o)); }
void release_depth(void* o) { rhi_release_depth_stencil_state(static_cast<rhi_depth_stencil_state*>(o)); }
void release_rasterizer(void* o) { rhi_release_rasterizer_state(static_cast<rhi_rasterizer_state*>(o)); }

// Compares size as well as bytes in a linear scan of at most 64 entries.
void* find(const Cache& c, const void* description, uint32_t size, bool* found) {
  for (uint32_t i = 0; i < c.count; ++i)
    if (c.entries[i].size == size && std::memcmp(c.entries[i].description, description, size) == 0) {
      *found = true;
      return c.entries[i].object;
    }
  *found = false;
  return nullptr;
}

void insert(Cache& c, const void* description, uint32_t size, void* object, void (*release)(void*)) {
  Entry* e;
  if (c.count < kCacheEntries) {
    e = &c.entries[c.count++];
  } else {
    // With the cache full, the 65th distinct description releases entry 0 and takes its place, and
    // ring moves to 1. The count stays at 64.
    e = &c.entries[c.ring];
    release(e->object);
    c.ring = (c.ring + 1) % kCacheEntries;
  }
  std::memset(e->description, 0, sizeof e->description);
  std::memcpy(e->description, description, size);
  e->size = size;
  e->object = object;
}

// One state object through its cache (or fresh with caching off); the
// failure line is printed when creation fails.
template <class T, class D>
T* obtain(Cache& cache, const D& description, T* (*create)(const D*), void (*release)(void*), const char* failure) {
  // The caller's ownership depends on the mode: with caching on, the returned object belongs to
  // the cache, otherwise the caller must release it. A failed creation is not cached, so a later
  // call tries again.
  bool found = false;
  if (caching()) {
    if (void* hit = find(cache, &description, sizeof description, &found); found) return static_cast<T*>(hit);
  }
  T* made = create(&description);
  if (made) ++cache.created;
  if (!made) {
    std::fputs(failure, stderr);
    return nullptr;
  }
  if (caching()) insert(cache, &description, sizeof description, made, release);
  return made;
}

void apply_blend(const uint32_t* rs) {
  // Packs the five states into one number, one hex digit each while the lower four stay below 16.
  // Destination 6, source 5, blending on, operation 1 and write mask 0xF give 0xF1651.
  const uint32_t key = (rs[kDestBlend] << 8) ^ (rs[kSrcBlend] << 4) ^ rs[kAlphaBlendEnable] ^ (rs[kBlendOp] << 12) ^
                       (rs[kColorWriteEnable] << 16);
  // The object is tested too, so a failed creation is tried again on the next call even though the
  // key has not changed.
  if (g.blend_key_valid && key == g.blend_key && g.blend) return;
  // With caching off nothing else holds the old object, so it is released here before being
  // replaced.
  if (!caching() && g.blend) rhi_release_blend_state(g.blend);
  g.blend = nullptr;
  g.blend_key = key;
  g.blend_key_valid = true;
  const rhi_blend_description d = d3d8_pipeline_blend_description(rs);
  g.blend = obtain(g.blends, d, rhi_create_blend_state, release_blend, "D3D8: CreateBlendState failed\n");
}

// The render states a depth-stencil description is made from.
constexpr uint32_t kDepthStates[10] = {kZEnable,          kZWriteEnable, kZFunc,        kStencilEnable, kStencilMask,
                                       kStencilWriteMask, kStencilFail,  kStencilZFail, kStencilPass,   kStencilFunc};
// The stage states a sampler description is made from.
constexpr uint32_t kSamplerStates[10] = {kAddressU,  kAddressV,  kAddressW, kBorderColor, kMagFilter,
                                         kMinFilter, kMipFilter, kMipBias,  kMaxMipLevel, kMaxAnisotropy};

// Both arrays share N, so a state list and its snapshot of different lengths do not compile.
template <size_t N>
void gather(uint32_t (&out)[N], const uint32_t* states, const uint32_t (&which)[N]) {
  for (size_t i = 0; i < N; ++i) out[i] = states[which[i]];
}

void apply_depth(const uint32_t* rs) {
  // The states the bound object was made from, unchanged, make the same description.
  uint32_t states[10];
  gather(states, rs, kDepthStates);
  if (g.last_depth_valid && g.depth && std::memcmp(states, g.depth_states, sizeof states) == 0) return;
  const D3D11_DEPTH_STENCIL_DESC d = d3d8_pipeline_depth_description(rs);
  // Different states can map to the same description, for example a depth enable of 1 and one of
  // 2. The object is kept and the snapshot updated, so the cheaper test above succeeds next time.
  if (g.last_depth_valid && std::memcmp(&d, &g.last_depth, sizeof d) == 0 && g.depth) {
    std::memcpy(g.depth_states, states, sizeof states);
    return;
  }
  if (!caching() && g.depth) rhi_release_depth_stencil_state(g.depth);
  g.depth =
      obtain(g.depths, d, rhi_create_depth_stencil_state, release_depth, "D3D8: CreateDepthStencilState failed\n");
  // The snapshot is updated only on success, so last_depth describes an object that was really
  // made.
  if (g.depth) {
    g.last_depth = d;
    g.last_depth_valid = true;
    std::memcpy(g.depth_states, states, sizeof states);
  }
}

void apply_rasterizer(const uint32_t* rs, bool scissor) {
  // Built from mapped values, so modes that map alike share a key. Solid fill (3), cull 3 and
  // scissor on give 0x30 ^ 3 ^ 0x100 = 0x133; the three parts never overlap.
  const uint32_t key =
      (d3d8_pipeline_map_fill(rs[kFillMode]) << 4) ^ d3d8_pipeline_map_cull(rs[kCullMode]) ^ (scissor ? 256u : 0u);
  if (g.rasterizer_key_valid && key == g.rasterizer_key && g.rasterizer) return;
  if (!caching() && g.rasterizer) rhi_release_rasterizer_state(g.rasterizer);
  g.rasterizer_key = key;
  g.rasterizer_key_valid = true;
  const D3D11_RASTERIZER_DESC d = d3d8_pipeline_rasterizer_description(rs, scissor);
  g.rasterizer =
      obtain(g.rasterizers, d, rhi_create_rasterizer_state, release_rasterizer, "D3D8: CreateRasterizerState failed\n");
}

void release_cache(Cache& c, void (*release)(void*)) {
  for (uint32_t i = 0; i < c.count; ++i) release(c.entries[i].object);
  c = {};  // the creation count restarts with the caches
}

}  // namespace

// Factors 1 to 11 have the same numbers in Direct3D 8 and 11. Anything else becomes 2, which is
// one.
uint32_t d3d8_pipeline_map_blend(uint32_t f) { return f >= 1 && f <= 11 ? f : 2; }

// Direct3D 11 does not accept colour factors in the alpha half of a blend, so each colour factor
// becomes its alpha counterpart: source colour 3 to source alpha 5, inverse destination colour 10
// to inverse destination alpha 8.
uint32_t d3d8_pipeline_map_alpha_blend(uint32_t f) {
  switch (f) {
    case 3:
      return 5;
    case 4:
      return 6;
    case 9:
      return 7;
    case 10:
      return 8;
    default:
      return f;
  }
}

uint32_t d3d8_pipeline_map_blend_op(uint32_t op) { return op >= 1 && op <= 5 ? op : 1; }
// Out-of-range values fall back to 4, less-or-equal.
uint32_t d3d8_pipeline_map_compare(uint32_t f) { return f >= 1 && f <= 8 ? f : 4; }
uint32_t d3d8_pipeline_map_stencil_op(uint32_t op) { return op >= 2 && op <= 8 ? op : 1; }
// Direct3D 11 has no point fill, so mode 1 is drawn as wireframe (2). Every other value is solid
// (3).
uint32_t d3d8_pipeline_map_fill(uint32_t mode) { return mode == 1 || mode == 2 ? 2 : 3; }
// Direct3D 8 names the winding to cull and Direct3D 11 the face. With clockwise triangles as
// front, clockwise (2) becomes front (2), and counter-clockwise (3) or an unknown value becomes
// back (3).
uint32_t d3d8_pipeline_map_cull(uint32_t mode) { return mode == 1 ? 1 : mode == 2 ? 2 : 3; }
uint32_t d3d8_pipeline_map_address(uint32_t mode) { return mode >= 2 && mode <= 5 ? mode : 1; }

// Adds up the D3D11_FILTER bits for linear magnification, minification and mip filtering. Linear
// for all three gives 0x04 + 0x10 + 0x01 = 0x15. Anisotropic in either mag or min makes the whole
// filter 0x55, whatever the mip filter is.
uint32_t d3d8_pipeline_map_filter(uint32_t mag, uint32_t min, uint32_t mip) {
  if (mag == 3 || min == 3) return 0x55;
  uint32_t f = 0;
  if (mag == 2 || mag == 3) f += 0x04;
  if (min == 2 || min == 3) f += 0x10;
  if (mip == 2) f += 0x01;
  return f;
}

rhi_blend_description d3d8_pipeline_blend_description(const uint32_t* rs) {
  rhi_blend_description d{};
  d.enable = rs[kAlphaBlendEnable] != 0;
  d.source = d3d8_pipeline_map_blend(rs[kSrcBlend]);
  d.destination = d3d8_pipeline_map_blend(rs[kDestBlend]);
  d.operation = d3d8_pipeline_map_blend_op(rs[kBlendOp]);
  // Works on the mapped colour factor, so an out-of-range source is already 2 here and passes
  // through unchanged.
  d.source_alpha = d3d8_pipeline_map_alpha_blend(d.source);
  d.destination_alpha = d3d8_pipeline_map_alpha_blend(d.destination);
  d.operation_alpha = d.operation;
  d.write_mask = rs[kColorWriteEnable] & 0xF;
  d.alpha_to_coverage = 0;
  return d;
}

D3D11_DEPTH_STENCIL_DESC d3d8_pipeline_depth_description(const uint32_t* rs) {
  D3D11_DEPTH_STENCIL_DESC d;
  std::memset(&d, 0, sizeof d);  // padding included: descriptions are compared as bytes
  d.DepthEnable = rs[kZEnable] != 0;
  d.DepthWriteMask = D3D11_DEPTH_WRITE_MASK(rs[kZWriteEnable] != 0);
  d.DepthFunc = D3D11_COMPARISON_FUNC(d3d8_pipeline_map_compare(rs[kZFunc]));
  d.StencilEnable = rs[kStencilEnable] != 0;
  d.StencilReadMask = uint8_t(rs[kStencilMask]);
  d.StencilWriteMask = uint8_t(rs[kStencilWriteMask]);
  d.FrontFace.StencilFailOp = D3D11_STENCIL_OP(d3d8_pipeline_map_stencil_op(rs[kStencilFail]));
  d.FrontFace.StencilDepthFailOp = D3D11_STENCIL_OP(d3d8_pipeline_map_stencil_op(rs[kStencilZFail]));
  d.FrontFace.StencilPassOp = D3D11_STENCIL_OP(d3d8_pipeline_map_stencil_op(rs[kStencilPass]));
  d.FrontFace.StencilFunc = D3D11_COMPARISON_FUNC(d3d8_pipeline_map_compare(rs[kStencilFunc]));
  // One set of stencil states serves both faces, so back faces behave exactly like front faces.
  d.BackFace = d.FrontFace;
  return d;
}

D3D11_RASTERIZER_DESC d3d8_pipeline_rasterizer_description(const uint32_t* rs, int scissor) {
  D3D11_RASTERIZER_DESC d;
  std::memset(&d, 0, sizeof d);
  d.FillMode = D3D11_FILL_MODE(d3d8_pipeline_map_fill(rs[kFillMode]));
  d.CullMode = D3D11_CULL_MODE(d3d8_pipeline_map_cull(rs[kCullMode]));
  // Clockwise triangles count as front, which the cull mapping depends on.
  d.FrontCounterClockwise = FALSE;
  d.DepthClipEnable = TRUE;
  d.ScissorEnable = scissor ? TRUE : FALSE;
  return d;
}

D3D11_SAMPLER_DESC d3d8_pipeline_sampler_description(const uint32_t* ts, uint32_t anisotropy) {
  D3D11_SAMPLER_DESC d;
  std::memset(&d, 0, sizeof d);
  d.Filter = D3D11_FILTER(d3d8_pipeline_map_filter(ts[kMagFilter], ts[kMinFilter], ts[kMipFilter]));
  d.AddressU = D3D11_TEXTURE_ADDRESS_MODE(d3d8_pipeline_map_address(ts[kAddressU]));
  d.AddressV = D3D11_TEXTURE_ADDRESS_MODE(d3d8_pipeline_map_address(ts[kAddressV]));
  d.AddressW = D3D11_TEXTURE_ADDRESS_MODE(d3d8_pipeline_map_address(ts[kAddressW]));
  // The state slot holds the bits of a float, so they are copied, not converted as an integer.
  std::memcpy(&d.MipLODBias, &ts[kMipBias], 4);
  d.MaxAnisotropy = ts[kMaxAnisotropy] ? ts[kMaxAnisotropy] : 1;
  d.ComparisonFunc = D3D11_COMPARISON_NEVER;
  const uint32_t border = ts[kBorderColor];
  // The border colour is packed as 0xAARRGGBB and the description wants red first. 0x80FF0000
  // gives red 1, green 0, blue 0 and alpha 128/255, about 0.5.
  d.BorderColor[0] = float((border >> 16) & 0xFF) / 255.0f;
  d.BorderColor[1] = float((border >> 8) & 0xFF) / 255.0f;
  d.BorderColor[2] = float(border & 0xFF) / 255.0f;
  d.BorderColor[3] = float(border >> 24) / 255.0f;
  // The state names the largest mip level that may be used, with 0 as the full size, so it becomes
  // the lower LOD limit.
  d.MinLOD = float(ts[kMaxMipLevel]);
  d.MaxLOD = FLT_MAX;
  // The setting upgrades only filters with linear minification and leaves the rest as they are.
  // Filter 0x15 with a maximum of 1 and a setting of 8 becomes 0x55 with 8; a stage already asking
  // for 16 keeps 16. Settings 0 and 1 change nothing.
  if (anisotropy > 1 && (d.Filter == 0x10 || d.Filter == 0x14 || d.Filter == 0x15 || d.Filter == 0x55)) {
    d.Filter = D3D11_FILTER(0x55);
    if (d.MaxAnisotropy < anisotropy) d.MaxAnisotropy = anisotropy;
  }
  return d;
}

HRESULT d3d8_pipeline_init() { return S_OK; }

namespace {

// Tries three steps, cheapest first: unchanged states, then an unchanged description, then a
// search of the sampler cache. A sampler is bound only when the last step is reached. The stage
// must be 0 to 3, since it indexes arrays of four without a check.
void apply_sampler(uint32_t stage, uint32_t anisotropy) {
  const uint32_t* ts = d3d8_texture_stage_states(stage);
  if (!ts) return;
  // The states the bound sampler was made from, unchanged, make the same description.
  uint32_t states[11];
  for (uint32_t i = 0; i < 10; ++i) states[i] = ts[kSamplerStates[i]];
  // The setting affects the description without being a stage state, so a change to it must also
  // defeat the comparison.
  states[10] = anisotropy;
  uint32_t(&made_from)[11] = g.sampler_states[stage];
  if (g.samplers[stage] && std::memcmp(states, made_from, sizeof states) == 0) return;
  const D3D11_SAMPLER_DESC d = d3d8_pipeline_sampler_description(ts, anisotropy);
  if (g.samplers[stage] && std::memcmp(&d, &g.last_sampler[stage], sizeof d) == 0) {
    std::memcpy(made_from, states, sizeof states);
    return;
  }
  rhi_sampler_state* sampler = nullptr;
  bool found = false;
  for (uint32_t i = 0; i < g.sampler_count && !found; ++i)
    if (std::memcmp(&g.sampler_cache[i].description, &d, sizeof d) == 0) {
      sampler = g.sampler_cache[i].object;
      found = true;
    }
  if (!found) {
    SamplerEntry* e;
    if (g.sampler_count < kSamplerEntries) {
      e = &g.sampler_cache[g.sampler_count++];
    } else {
      e = &g.sampler_cache[g.sampler_ring];
      g.sampler_ring = (g.sampler_ring + 1) % kSamplerEntries;
      if (e->object) {
        // Several stages can share one sampler, so each stage holding the replaced object is
        // cleared before the release. Otherwise its shortcut tests would go on matching a released
        // object; with null it searches again the next time it is applied.
        for (rhi_sampler_state*& current : g.samplers)
          if (current == e->object) current = nullptr;
        rhi_release_sampler_state(e->object);
      }
    }
    e->description = d;
    e->object = rhi_create_sampler_state(&d);
    if (e->object) ++g.samplers_created;
    if (!e->object) std::fputs("D3D8: CreateSamplerState failed\n", stderr);
    sampler = e->object;
  }
  if (!sampler) return;
  // Recorded together with the binding below, so the shortcut tests describe what the stage really
  // has bound.
  g.samplers[stage] = sampler;
  g.last_sampler[stage] = d;
  std::memcpy(made_from, states, sizeof states);
  rhi_set_samplers(stage, 1, &sampler);
}

uint32_t anisotropy_setting() {
  const d3d8_display_settings_record* settings = d3d8_display_settings();
  return settings ? settings->anisotropy : 0;
}

}  // namespace

void d3d8_pipeline_apply_sampler(uint32_t stage) {
  if (stage <= 3) apply_sampler(stage, anisotropy_setting());
}

void d3d8_apply_pipeline_state() {
  const uint32_t* rs = d3d8_render_states();
  // Without render states or a ready renderer nothing is touched, not even the remembered scissor.
  if (!rs || !rhi_ready()) return;
  rhi_rect scissor{};
  // Read before the rasterizer step because turning the scissor on or off selects a different
  // rasterizer object.
  const bool scissor_on = d3d8_scissor_rect(&scissor) != 0;
  apply_blend(rs);
  apply_depth(rs);
  apply_rasterizer(rs, scissor_on);
  const float factor[4] = {1, 1, 1, 1};
  // An object that could not be made is skipped, which leaves the earlier binding in place.
  if (g.blend) rhi_set_blend_state(g.blend, factor, 0xFFFFFFFFu);
  // The stencil reference is passed at binding time and is not part of the description, so
  // changing it needs no new object.
  if (g.depth) rhi_set_depth_stencil_state(g.depth, rs[kStencilRef]);
  if (g.rasterizer) rhi_set_rasterizer_state(g.rasterizer);
  // The rectangle is sent when scissoring has just come on or the rectangle has changed. While it
  // is off the stored one is left alone, and turning it on again sends the rectangle even if it is
  // the same.
  if (scissor_on && (!g.scissor_on || std::memcmp(&scissor, &g.scissor, sizeof scissor) != 0)) {
    rhi_set_scissor(&scissor);
    g.scissor = scissor;
  }
  g.scissor_on = scissor_on;
  const uint32_t anisotropy = anisotropy_setting();
  for (uint32_t stage = 0; stage < 4; ++stage) apply_sampler(stage, anisotropy);
}

void d3d8_pipeline_shutdown() {
  // With caching on these objects belong to the caches and are released with them below, so
  // releasing them here as well would do it twice.
  if (!caching()) {
    rhi_release_blend_state(g.blend);
    rhi_release_depth_stencil_state(g.depth);
    rhi_release_rasterizer_state(g.rasterizer);
  }
  g.blend = nullptr;
  g.depth = nullptr;
  g.rasterizer = nullptr;
  // Cleared without a release, because the sampler cache owns the objects and a sampler shared by
  // several stages must be released once. Null also disables the snapshot tests, so each stage
  // looks its sampler up afresh afterwards.
  for (rhi_sampler_state*& s : g.samplers) s = nullptr;
  for (uint32_t i = 0; i < g.sampler_count; ++i) rhi_release_sampler_state(g.sampler_cache[i].object);
  std::memset(g.sampler_cache, 0, sizeof g.sampler_cache);
  g.sampler_count = 0;
  g.sampler_ring = 0;
  g.samplers_created = 0;
  std::memset(g.last_sampler, 0, sizeof g.last_sampler);
  release_cache(g.blends, release_blend);
  release_cache(g.depths, release_depth);
  release_cache(g.rasterizers, release_rasterizer);
  // Makes the next apply build its objects again even if the states have not changed.
  g.blend_key_valid = g.rasterizer_key_valid = false;
  g.last_depth_valid = false;
}

// The object pointers are borrowed, with no reference added. The counts give entries held now,
// while the created numbers count objects made since the last shutdown and can be higher.
d3d8_pipeline_stats d3d8_pipeline_state_stats() {
  return {g.blends.count,
          g.depths.count,
          g.rasterizers.count,
          g.sampler_count,
          g.blends.created,
          g.depths.created,
          g.rasterizers.created,
          g.samplers_created,
          g.blend,
          g.depth,
          g.rasterizer,
          {g.samplers[0], g.samplers[1], g.samplers[2], g.samplers[3]}};
}

// Sets 0 or 1 and never goes back to -1, so the environment is no longer consulted after the first
// call.
void d3d8_pipeline_set_caching_for_test(int on) { g_caching_override = on ? 1 : 0; }
