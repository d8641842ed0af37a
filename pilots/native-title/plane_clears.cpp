// The render planes' side of clears and presentation: a title clear repeated
// in the planes of the bound targets (a whole clear also makes the aspect
// valid), and the plane that stands in for the presented scene.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pilots/native-title/clears.h"
#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/internal_passes.h"
#include "pilots/native-title/render_planes.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/d3d11_backend.h"

namespace {

// Finds the plane behind a view through its resource and keeps the plane's valid_mask and coherent
// flag in step with what a clear wrote. Clear flags and valid_mask share their bits: 1 for colour,
// 2 for depth, 4 for stencil. A whole clear goes straight to the enhanced view, while a partial
// one is scaled and drawn with the clear pass. Presentation later reads coherent to decide whether
// the enhanced texture may replace the source. The resource reference taken for the lookup is
// dropped at once.
pilot_native_plane* plane_of_view(ID3D11View* view) {
  if (!view) return nullptr;
  ID3D11Resource* r = nullptr;
  view->GetResource(&r);
  pilot_native_plane* p = pilot_native_plane_of(r);
  if (r) r->Release();
  return p;
}

// A rectangle of the native grid on the plane's grid (outwards).
bool scale_rect(const pilot_native_plane* p, const rhi_rect* r, rhi_rect* out) {
  // Left and top round down, right and bottom round up, also below zero. From 640 to 1000 wide,
  // left 3 becomes 4 (4.69) and right 5 becomes 8 (7.81), while left -3 becomes -5.
  const auto scale = [](int64_t v, int64_t e, int64_t n, bool up) {
    const int64_t a = v * e;
    return up ? (a >= 0 ? (a + n - 1) / n : -((-a) / n)) : (a >= 0 ? a / n : -((-a + n - 1) / n));
  };
  const int64_t v[4] = {scale(r->left, p->enhanced_width, p->native_width, false),
                        scale(r->top, p->enhanced_height, p->native_height, false),
                        scale(r->right, p->enhanced_width, p->native_width, true),
                        scale(r->bottom, p->enhanced_height, p->native_height, true)};
  for (int64_t x : v)
    if (x < INT32_MIN || x > INT32_MAX) return false;
  *out = {int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3])};
  return true;
}

// Needs an exact match: a rectangle larger than the plane is handled as a partial one.
bool whole(const pilot_native_plane* p, const rhi_rect* r) {
  return r->left == 0 && r->top == 0 && uint32_t(r->right) == p->native_width &&
         uint32_t(r->bottom) == p->native_height;
}

// The clear pass drawn into one enhanced view; the title's targets come back
// with the rest of the internal passes' saved state.
void pass_into(ID3D11RenderTargetView* target, ID3D11DepthStencilView* depth, uint32_t flags, uint32_t colour,
               uint32_t stencil, const rhi_rect* rect, float z) {
  ID3D11DeviceContext* c = d3d8_GetD3D11ImmediateContext();
  pilot_native_pass_state saved;
  // The clear is a drawn pass that needs its own targets and state, so save and restore have to
  // bracket both the binding and the pass.
  pilot_native_pass_state_save(&saved);
  pilot_native_ctx_OMSetRenderTargets(c, target ? 1 : 0, target ? &target : nullptr, depth);
  pilot_gfx_clear_pass(flags, colour, stencil, rect, z);
  pilot_native_pass_state_restore(&saved);
}

struct present_state {
  bool said_coherent = false, said_other = false;
};
present_state ps;

bool diagnostics_on() {
  static const bool on = [] {
    const char* v = std::getenv("PLOV_PILOT_NATIVE_RENDER_DIAGNOSTICS");
    return v && std::strcmp(v, "1") == 0;
  }();
  return on;
}

}  // namespace

extern "C" {

void pilot_gfx_clear_plane(ID3D11RenderTargetView* colour_view, ID3D11DepthStencilView* depth_view, uint32_t flags,
                           uint32_t colour, uint32_t stencil, const rhi_rect* rect, float z) {
  ID3D11DeviceContext* c = d3d8_GetD3D11ImmediateContext();
  if (!c || !rect) return;
  if ((flags & 1) && colour_view) {
    pilot_native_plane* p = plane_of_view(colour_view);
    if (p && p->enhanced_target) {
      if (whole(p, rect)) {
        // colour is packed with alpha on top: 0x80FF0000 gives red 1, green and blue 0, alpha
        // 0.502.
        const float rgba[4] = {float((colour >> 16) & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                               float(colour & 0xFF) / 255.0f, float(colour >> 24) / 255.0f};
        c->ClearRenderTargetView(p->enhanced_target, rgba);
        p->valid_mask |= 1;
        p->coherent = 1;
      } else if (p->valid_mask & 1) {
        // A partial clear is repeated only over valid colour, as it could not make the rest of the
        // plane valid.
        rhi_rect scaled{};
        if (scale_rect(p, rect, &scaled)) pass_into(p->enhanced_target, nullptr, 1, colour, stencil, &scaled, z);
      }
    }
  }
  if ((flags & 6) && depth_view) {
    pilot_native_plane* p = plane_of_view(depth_view);
    if (p && p->enhanced_depth) {
      const uint32_t aspects = flags & 6;
      if (whole(p, rect)) {
        const UINT native = ((flags & 2) ? D3D11_CLEAR_DEPTH : 0) | ((flags & 4) ? D3D11_CLEAR_STENCIL : 0);
        c->ClearDepthStencilView(p->enhanced_depth, native, z, uint8_t(stencil & 0xFF));
        p->valid_mask |= aspects;
        D3D11_DEPTH_STENCIL_VIEW_DESC v{};
        p->enhanced_depth->GetDesc(&v);
        // Without stencil in the format, depth alone makes the plane coherent. With stencil, a
        // depth-only clear of a fresh plane leaves the mask at 2 and coherent at 0 until stencil
        // is valid too.
        const bool depth_only = v.Format == DXGI_FORMAT_D16_UNORM || v.Format == DXGI_FORMAT_D32_FLOAT;
        p->coherent = depth_only ? (p->valid_mask & 2) != 0 : (p->valid_mask & 6) == 6;
      } else if ((p->valid_mask & aspects) == aspects) {
        rhi_rect scaled{};
        if (scale_rect(p, rect, &scaled)) pass_into(nullptr, p->enhanced_depth, aspects, colour, stencil, &scaled, z);
      }
    }
  }
}

// Written by each presentation that gets past the first test in pilot_native_present_source; an
// early return keeps the old value.
uint32_t pilot_native_frame_degraded = 0;

int pilot_native_present_source(rhi_view** source, uint32_t* width, uint32_t* height) {
  if (!pilot_native_planes_on() || !pilot_native_plan_enhanced() || !source || !*source) return 0;
  // What was raised since the last presentation belongs to this frame; the
  // next frame starts clean.
  const bool raised = pilot_native_enhanced_degraded != 0;
  pilot_native_enhanced_degraded = 0;
  ID3D11View* view = d3d11_view_native(*source);
  pilot_native_plane* p = plane_of_view(view);
  bool usable = false;
  // A plane that is out of step, or made for another native size, must not replace the source.
  if (p && p->coherent && p->enhanced_texture && p->native_width == *width && p->native_height == *height) {
    D3D11_TEXTURE2D_DESC d{};
    p->enhanced_texture->GetDesc(&d);
    usable = d.MipLevels == 1 && d.ArraySize == 1 && d.SampleDesc.Count == 1 && (d.Format == 28 || d.Format == 87);
  }
  if (usable && !p->backend_view) {
    // Texture and view are made on first use and kept in the plane for later frames. If either
    // cannot be made, the plane is not used for this frame.
    if (!p->backend_texture) p->backend_texture = d3d11_wrap_texture(p->enhanced_texture);
    if (p->backend_texture) p->backend_view = rhi_create_view(p->backend_texture, RHI_VIEW_SHADER_RESOURCE, nullptr);
    usable = p->backend_view != nullptr;
  }
  // A frame can count as degraded and still show the plane: a raised flag sets this, yet the
  // function returns 1 while the plane is usable.
  pilot_native_frame_degraded = raised || !usable;
  if (pilot_native_frame_degraded) {
    // Two flags, so that a message about a coherent plane does not silence the first one about the
    // other case.
    bool& said = p && p->coherent ? ps.said_coherent : ps.said_other;
    if (diagnostics_on() && !said) {
      said = true;
      std::fprintf(stderr,
                   "[NATIVE PRESENT DEGRADATION] frame_valid=0 source=%ux%u enhanced=%ux%u coherent=%u aspects=%u\n",
                   *width, *height, p ? p->enhanced_width : 0, p ? p->enhanced_height : 0, p ? p->coherent : 0,
                   p ? p->valid_mask : 0);
    }
  }
  // On 0 the caller's source, width and height keep their values.
  if (!usable) return 0;
  *source = p->backend_view;
  *width = p->enhanced_width;
  *height = p->enhanced_height;
  return 1;
}

}  // extern "C"
