// Checks around the bound targets before a draw: stages sampling a bound
// target are refused unless the backend can draw them from a copy, the
// colour and depth targets must share one raster grid when the scene is
// enhanced, and the title's four-stage depth copy pass is recognised so
// that it is drawn on its own (never batched).
#include <cstdio>
#include <cstring>

#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_resources.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/native_textures.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/state_forwarding.h"
#include "pilots/native-title/strip_batch.h"
#include "pilots/native-title/target_feedback.h"
#include "pilots/native-title/visual_passes.h"

namespace {

constexpr uint32_t kDefaultDepth = 0xFFFFFFFFu;
constexpr uint32_t kLinearArgb8 = 18;
constexpr uint32_t kDepthCode = 46;

// Render state 159 as the title last set it; the console starts with it on.
uint32_t g_depth_copy_state = 1;

struct raster {
  uint64_t guest_width, guest_height;
  uint32_t native_width, native_height;
};

void texture_size(rhi_texture* t, uint32_t* width, uint32_t* height) {
  rhi_texture_description d{};
  if (t) rhi_texture_desc(t, &d);
  *width = d.width;
  *height = d.height;
}

// The guest and native sizes of a colour binding (0 the scene).
raster colour_raster(int32_t binding) {
  raster r{};
  if (binding == 0) {
    uint32_t logical[2] = {};
    pilot_gfx_logical_scene_size(logical);
    r.guest_width = logical[0] ? logical[0] : d3d8_logical_width();
    r.guest_height = logical[1] ? logical[1] : d3d8_logical_height();
    r.native_width = d3d8_scene_width();
    r.native_height = d3d8_scene_height();
    return r;
  }
  const pilot_gfx_native_texture* t = pilot_gfx_native_texture_live(uint32_t(binding));
  r.guest_width = t->object->width;
  r.guest_height = t->object->height;
  texture_size(d3d8_texture_backend(t->object), &r.native_width, &r.native_height);
  return r;
}

// The guest and native sizes of a depth binding (-1 the default depth).
raster depth_raster(int32_t binding) {
  raster r{};
  if (binding == -1) {
    uint32_t logical[2] = {};
    pilot_gfx_logical_scene_size(logical);
    r.guest_width = logical[0] ? logical[0] : d3d8_logical_width();
    r.guest_height = logical[1] ? logical[1] : d3d8_logical_height();
    texture_size(pilot_gfx_surface_texture(2), &r.native_width, &r.native_height);
    return r;
  }
  const pilot_gfx_native_texture* t = pilot_gfx_native_texture_live(uint32_t(binding));
  r.guest_width = t->object->width;
  r.guest_height = t->object->height;
  texture_size(d3d8_texture_backend(t->object), &r.native_width, &r.native_height);
  return r;
}

// |gz x nc - gc x nz| <= max(gc, gz): both targets scale guest pixels to
// native pixels alike, within one guest pixel.
bool same_scale(uint64_t gc, uint64_t nc, uint64_t gz, uint64_t nz) {
  const uint64_t a = gz * nc, b = gc * nz;
  return (a > b ? a - b : b - a) <= (gc > gz ? gc : gz);
}

bool enhanced() {
  const pilot_visual_mod_plan* plan = pilot_gfx_render_plan();
  return plan && (plan->resolution != 0 || plan->supersampling != 1);
}

// One level, one sample, no CPU access, of the given DXGI format(s).
bool single_plain(rhi_texture* t, uint32_t a, uint32_t b) {
  rhi_texture_description d{};
  rhi_texture_desc(t, &d);
  return d.mip_levels == 1 && d.sample_count <= 1 && d.cpu_access == 0 && (d.format == a || d.format == b);
}

float as_float(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

extern "C" {

void pilot_gfx_keep_depth_copy_state(uint32_t value) {
  if (value != g_depth_copy_state) pilot_native_strip_batch_flush_all();
  g_depth_copy_state = value;
}

uint32_t pilot_gfx_depth_copy_state() { return g_depth_copy_state; }

uint32_t pilot_gfx_check_target_feedback() {
  int32_t colour = 0, depth = 0;
  pilot_gfx_target_bindings(&colour, &depth);
  const uint32_t* rs = d3d8_render_states();
  if (enhanced() && depth != 0 && (rs[7] || rs[52])) {
    const raster c = colour_raster(colour), z = depth_raster(depth);
    if (!same_scale(c.guest_width, c.native_width, z.guest_width, z.native_width) ||
        !same_scale(c.guest_height, c.native_height, z.guest_height, z.native_height)) {
      std::fprintf(stderr,
                   "[D3D RASTER GRIDS] color=%08x guest=%llux%llu host=%ux%u depth=%08x guest=%llux%llu host=%ux%u "
                   "z=%u stencil=%u\n",
                   uint32_t(colour), static_cast<unsigned long long>(c.guest_width),
                   static_cast<unsigned long long>(c.guest_height), c.native_width, c.native_height, uint32_t(depth),
                   static_cast<unsigned long long>(z.guest_width), static_cast<unsigned long long>(z.guest_height),
                   z.native_width, z.native_height, rs[7], rs[52]);
      pilot_gfx_stop("enhanced target and depth use incompatible raster grids");
    }
  }
  const uint32_t mask = pilot_gfx_feedback_targets();
  if (mask & 0xF00) pilot_gfx_stop("depth-output feedback is unqualified");
  for (uint32_t s = 0; s < 4; ++s) {
    if (!(mask >> s & 1)) continue;
    const d3d8_texture* t = d3d8_stage_texture(s);
    if (d3d8_texture_format(t) != kLinearArgb8 || t->levels != 1)
      pilot_gfx_stop("feedback requires a single-level linear ARGB8 texture");
  }
  return mask;
}

int pilot_gfx_depth_resolve_pattern() {
  if (!pilot_gfx_device_live() || !pilot_gfx_plain_scene()) return 0;
  int32_t colour = 0, depth = 0;
  pilot_gfx_target_bindings(&colour, &depth);
  if (colour != 0 || pilot_gfx_blend_override_active() || g_depth_copy_state != 0) return 0;
  if (pilot_gfx_feedback_targets() != 0) return 0;

  // A depth the pass can read back: a sampleable D24S8 texture of at least
  // 640 x 480, or the plain default depth.
  if (uint32_t(depth) == kDefaultDepth) {
    if (!pilot_gfx_plain_depth()) return 0;
  } else if (depth > 0) {
    const pilot_gfx_native_texture* z = pilot_gfx_native_texture_live(uint32_t(depth));
    rhi_texture* t = d3d8_texture_backend(z->object);
    uint32_t w = 0, h = 0;
    texture_size(t, &w, &h);
    if (!single_plain(t, DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_R24G8_TYPELESS) || w < 640 || h < 480) return 0;
  } else {
    return 0;
  }

  struct state_value {
    uint32_t state, value;
  };
  static constexpr state_value kStates[] = {{27, 1}, {15, 0}, {19, 5}, {20, 6}, {171, 1}, {168, 15},
                                            {9, 2},  {8, 3},  {22, 1}, {28, 0}, {40, 0},  {7, 0},
                                            {14, 0}, {52, 1}, {56, 8}, {53, 1}, {54, 1},  {55, 3}};
  const uint32_t* rs = d3d8_render_states();
  for (const state_value& s : kStates)
    if (rs[s.state] != s.value) return 0;
  if ((rs[57] & 0xFF) != 0 || (rs[58] & 0xFF) != 0xF0 || (rs[59] & 0xFF) != 0xF0) return 0;

  // Every stage samples the same single-level image as ARGB8, with point
  // filtering, clamped, and the two first stages with a -1.2 LOD bias.
  rhi_texture* shared = nullptr;
  for (uint32_t s = 0; s < 4; ++s) {
    const uint32_t handle = pilot_gfx_stage_texture(s);
    if (!handle || pilot_gfx_stage_texture_format(s, 0) != kLinearArgb8) return 0;
    const pilot_gfx_native_texture* t = pilot_gfx_native_texture_live(handle);
    rhi_texture* backend = d3d8_texture_backend(t->object);
    if (!backend || (shared && backend != shared)) return 0;
    shared = backend;
    const bool argb_depth =
        t->object->code == kDepthCode && single_plain(backend, DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_R24G8_TYPELESS);
    const bool argb8 = t->object->code == kLinearArgb8 &&
                       single_plain(backend, DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM);
    if (!argb_depth && !argb8) return 0;
    const uint32_t* ts = d3d8_texture_stage_states(s);
    const bool front = s < 2;
    if (ts[13] != 3 || ts[14] != 3 || ts[31] > 1 || ts[16] != 2 || ts[17] != 2 || ts[18] != (front ? 2u : 0u)) return 0;
    if (as_float(ts[19]) != (front ? -1.2f : 0.0f) || ts[20] != 0 || ts[21] != 1) return 0;
  }
  return 1;
}

}  // extern "C"
