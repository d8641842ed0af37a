// The host device's render-target binding with the stage views that alias
// it, and the copies taken when a draw samples its own target (feedback) or
// needs the current target for programmable blending.
#include <cstdio>

#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_resources.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/native_textures.h"
#include "pilots/native-title/render_planes.h"
#include "pilots/native-title/renderer_handle.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/strip_batch.h"
#include "pilots/native-title/target_copies.h"
#include "pilots/native-title/d3d11_backend.h"

namespace {

// Rebinds the four stage views when the colour or depth target changes, and lends draws a private
// copy of the colour target when they must read what they also write. Stage feedback and blending
// each own one copy, and both go through copy_target, which reuses the texture while width, height
// and format match and refreshes its contents on each call. The views handed out belong to these
// copies and end with a recreation or d3d8_release_target_copies. Around a feedback draw the order
// is d3d8_feedback_copy, the draw, then d3d8_unbind_stages with the returned mask.
struct target_copy {
  rhi_owned<rhi_texture> texture;
  rhi_owned<rhi_view> view;
  rhi_texture_description source;  // what the copy was made for
  uint64_t copies, creations;
  pilot_native_copy_plane plane;  // the copy's render plane, following the target's
};

[[clang::no_destroy]] target_copy g_feedback{};
[[clang::no_destroy]] target_copy g_blend{};
uint32_t g_vrr_request = 0;
bool g_feedback_said = false;

// Drops the view before the texture it looks at. The two counters are left alone, so the
// statistics keep running across recreations.
void release_copy(target_copy& c) {
  pilot_native_copy_plane_release(&c.plane);
  c.view.reset();
  c.texture.reset();
  c.source = {};
}

// Makes sure the copy fits the source and copies the source into it: 1 or 0.
int copy_target(target_copy& c, rhi_texture* source) {
  rhi_texture_description d{};
  rhi_texture_desc(source, &d);
  // Refused before anything is released, so an earlier copy survives the refusal.
  if (d.sample_count > 1 || d.type == RHI_TEXTURE_3D || d.cube) return 0;
  // The copy has one level, layer and sample whatever the source has, so only these three values
  // decide reuse. Going from 640x480 to 1280x960 recreates it; another target of equal size and
  // format shares it.
  if (!c.texture || c.source.width != d.width || c.source.height != d.height || c.source.format != d.format) {
    release_copy(c);
    rhi_texture_description copy = d;
    copy.depth_or_array = 1;
    copy.mip_levels = 1;
    copy.sample_count = 1;
    copy.sample_quality = 0;
    copy.usage = 0;
    copy.bind_flags = D3D11_BIND_SHADER_RESOURCE;
    copy.cpu_access = 0;
    c.texture.reset(rhi_create_texture(&copy, nullptr));
    const rhi_view_description v{0, RHI_DIM_2D, 0, 1, 0, 1};
    c.view.reset(c.texture ? rhi_create_view(c.texture, RHI_VIEW_SHADER_RESOURCE, &v) : nullptr);
    if (!c.view) {
      release_copy(c);
      return 0;
    }
    // Recorded only once texture and view both exist; after a failure the copy is empty and the
    // next call tries again.
    c.source = d;
    ++c.creations;
  }
  if (rhi_copy_region(c.texture, source) != 0) return 0;
  pilot_native_copy_plane_follow(&c.plane, static_cast<ID3D11Texture2D*>(d3d11_texture_resource(c.texture)),
                                 static_cast<ID3D11Texture2D*>(d3d11_texture_resource(source)));
  ++c.copies;
  return 1;
}

}  // namespace

extern "C" {

void d3d8_set_render_targets(rhi_texture* colour, rhi_texture* depth, int force) {
  rhi_texture* bound_colour = nullptr;
  rhi_texture* bound_depth = nullptr;
  d3d8_bound_targets(&bound_colour, &bound_depth);
  if (!force && colour == bound_colour && depth == bound_depth) return;
  d3d8_store_bound_targets(colour, depth);
  for (uint32_t s = 0; s < 4; ++s) {
    const d3d8_texture* t = d3d8_stage_texture(s);
    rhi_view* view = nullptr;
    if (!t) {
      view = d3d8_default_stage_view();
    } else {
      rhi_texture* backend = d3d8_texture_backend(t);
      const bool aliases =
          backend && ((colour && rhi_same_resource(backend, colour)) || (depth && rhi_same_resource(backend, depth)));
      // An aliasing stage keeps the null view, because Direct3D 11 does not let one resource be
      // output and shader input at once.
      if (!aliases) view = d3d8_texture_srv(t);
    }
    rhi_set_shader_resources(s, 1, &view);
  }
  pilot_gfx_mark_stages_changed(0xF);
}

void d3d8_unbind_stages(uint32_t mask) {
  rhi_view* none = nullptr;
  // Bit s stands for stage s: mask 5 clears stages 0 and 2.
  for (uint32_t s = 0; s < 4; ++s)
    if (mask >> s & 1) rhi_set_shader_resources(s, 1, &none);
  pilot_gfx_mark_stages_changed(mask);
}

uint32_t d3d8_feedback_copy() {
  rhi_texture* target = nullptr;
  rhi_texture* depth = nullptr;
  d3d8_bound_targets(&target, &depth);
  if (const d3d8_surface* o = d3d8_target_override()) {
    if (o->subresource != 0) pilot_gfx_stop("feedback mip is unqualified");
    // The override supplies the target only when no colour target is bound.
    if (!target) target = o->texture;
  }
  if (!target) return 0;
  uint32_t mask = 0;
  for (uint32_t s = 0; s < 4; ++s) {
    const d3d8_texture* t = d3d8_stage_texture(s);
    rhi_texture* backend = t ? d3d8_texture_backend(t) : nullptr;
    if (!backend || !rhi_same_resource(backend, target)) continue;
    // The first matching stage flushes the strip batches, so their draws reach the target before
    // it is copied. Later matches reuse that copy within the same call.
    if (!mask) {
      pilot_native_strip_batch_flush_all();
      if (!copy_target(g_feedback, target)) pilot_gfx_stop("native feedback scratch allocation/copy failed");
      if (!g_feedback_said) {
        g_feedback_said = true;
        std::fprintf(stderr,
                     "D3D8: a draw samples its own render target (stage %lu); it reads a copy taken just before the "
                     "draw\n",
                     static_cast<unsigned long>(s));
      }
    }
    rhi_set_shader_resources(s, 1, g_feedback.view.array());
    mask |= 1u << s;
  }
  return mask;
}

rhi_view* d3d8_blend_destination() {
  rhi_texture* target = nullptr;
  rhi_texture* depth = nullptr;
  d3d8_bound_targets(&target, &depth);
  rhi_texture* scene = d3d8_scene_target();
  // The copy is tried last, and only when the bound target is the scene target; failing any of
  // these conditions stops.
  if (!target || !scene || !rhi_same_resource(target, scene) || !copy_target(g_blend, target))
    pilot_gfx_stop("explicit blend destination allocation/copy failed");
  return g_blend.view;
}

void d3d8_blend_destination_stats(uint64_t* copies, uint64_t* creations) {
  *copies = g_blend.copies;
  *creations = g_blend.creations;
}

void d3d8_feedback_copy_stats(uint64_t* copies, uint64_t* creations) {
  *copies = g_feedback.copies;
  *creations = g_feedback.creations;
}

void d3d8_release_target_copies() {
  release_copy(g_feedback);
  release_copy(g_blend);
}

uint32_t d3d8_set_vrr_request(uint32_t on) {
  // Any nonzero request is stored as 1, and the old value comes back in the same atomic step.
  return __atomic_exchange_n(&g_vrr_request, on ? 1u : 0u, __ATOMIC_SEQ_CST);
}

uint32_t d3d8_vrr_request() { return __atomic_load_n(&g_vrr_request, __ATOMIC_SEQ_CST); }

}  // extern "C"
