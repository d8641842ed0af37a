// Copy planes: a texture that holds a copy of a render target (the feedback
// copy a draw samples, the destination copy of programmable blending) gets a
// render plane of its own at the source plane's size, refreshed from the
// source plane with each native copy. A replica that samples the copy then
// reads the enhanced image instead of the native copy.
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/render_epochs.h"
#include "pilots/native-title/render_planes.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/d3d11_backend.h"

namespace {

// Device close frees every link first; a link already gone is only forgotten.
void drop(pilot_native_copy_plane* c) {
  for (pilot_native_plane_link* l = pilot_native_plane_links(); l; l = l->next)
    if (l == c->link) {
      pilot_native_plane_link_release(l);  // may free l: the walk ends here
      break;
    }
  c->link = nullptr;
}

bool usable(const pilot_native_plane* p) {
  return p && p->enhanced_target && p->enhanced_texture && p->native_width && p->native_height && p->enhanced_width &&
         p->enhanced_height;
}

}  // namespace

extern "C" {

void pilot_native_copy_plane_follow(pilot_native_copy_plane* c, ID3D11Texture2D* copy, ID3D11Texture2D* source) {
  if (!c) return;
  pilot_native_epoch_flush_if_pending();  // the source plane is complete, and no replica still reads the copy
  if (!pilot_native_planes_on() || !pilot_native_plan_enhanced()) {
    drop(c);
    return;
  }
  ID3D11DeviceContext* context = d3d8_GetD3D11ImmediateContext();
  pilot_native_plane* from = source ? pilot_native_plane_of(source) : nullptr;
  if (!context || !copy || !usable(from)) {
    drop(c);
    pilot_native_enhanced_degraded = 1;
    return;
  }
  pilot_native_plane* to = c->link ? c->link->plane : nullptr;
  const ID3D11Resource* resource = copy;
  const bool same = to && c->link->resource == resource && to->enhanced_width == from->enhanced_width &&
                    to->enhanced_height == from->enhanced_height && to != from;
  if (!same) {
    drop(c);
    to = pilot_native_plane_create(copy, from->enhanced_width, from->enhanced_height);
    if (to) {
      c->link = pilot_native_plane_link_acquire(copy, to);
      pilot_native_plane_release(to);
    }
    if (!c->link) {
      pilot_native_enhanced_degraded = 1;
      return;
    }
    to = c->link->plane;
  }
  D3D11_TEXTURE2D_DESC a{}, b{};
  to->enhanced_texture->GetDesc(&a);
  from->enhanced_texture->GetDesc(&b);
  if (a.Format != b.Format || a.Width != b.Width || a.Height != b.Height) {
    drop(c);
    pilot_native_enhanced_degraded = 1;
    return;
  }
  context->CopyResource(to->enhanced_texture, from->enhanced_texture);
  to->valid_mask = from->valid_mask & 1;
  to->coherent = from->coherent;
}

void pilot_native_copy_plane_release(pilot_native_copy_plane* c) {
  if (!c || !c->link) return;
  pilot_native_epoch_flush_if_pending();
  drop(c);
}

}  // extern "C"

extern "C" {

int pilot_native_radial_plane_begin(rhi_texture* scene, rhi_texture* copy, pilot_native_copy_plane* binding,
                                    pilot_native_radial_plane* out) {
  *out = pilot_native_radial_plane{};
  if (!pilot_native_planes_on() || !pilot_native_plan_enhanced()) {
    pilot_native_copy_plane_release(binding);
    return 0;
  }
  auto* native = static_cast<ID3D11Texture2D*>(d3d11_texture_resource(scene));
  pilot_native_plane* p = native ? pilot_native_plane_of(native) : nullptr;
  rhi_texture_description d{};
  rhi_texture_desc(copy, &d);
  if (!p || !(p->valid_mask & 1) || p->native_width != d.width || p->native_height != d.height) {
    pilot_native_copy_plane_release(binding);
    pilot_native_enhanced_degraded = 1;
    return 0;
  }
  pilot_native_copy_plane_follow(binding, static_cast<ID3D11Texture2D*>(d3d11_texture_resource(copy)), native);
  pilot_native_plane* c = binding->link ? binding->link->plane : nullptr;
  if (!c) return 0;  // the follow has marked the frame degraded
  if (!p->backend_texture) p->backend_texture = d3d11_wrap_texture(p->enhanced_texture);
  if (!c->backend_texture) c->backend_texture = d3d11_wrap_texture(c->enhanced_texture);
  if (c->backend_texture && !c->backend_view)
    c->backend_view = rhi_create_view(c->backend_texture, RHI_VIEW_SHADER_RESOURCE, nullptr);
  out->target = p->backend_texture ? rhi_create_view(p->backend_texture, RHI_VIEW_RENDER_TARGET, nullptr) : nullptr;
  if (!out->target || !c->backend_view) {
    if (out->target) rhi_release_view(out->target);
    *out = pilot_native_radial_plane{};
    pilot_native_enhanced_degraded = 1;
    return 0;
  }
  out->plane = p;
  out->image = c->backend_view;
  out->width = p->enhanced_width;
  out->height = p->enhanced_height;
  p->valid_mask &= ~1u;  // until the blur has been drawn on it too
  return 1;
}

void pilot_native_radial_plane_end(pilot_native_radial_plane* r) {
  if (!r->plane) return;
  r->plane->valid_mask |= 1;
  rhi_release_view(r->target);
  *r = pilot_native_radial_plane{};
}

}  // extern "C"
