// Creation of native texture records: the console format and shape are
// checked, the host texture object is made with the view a target needs,
// and the record is filled. Under an enhanced render plan a target also
// gets its render plane.
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_resources.h"
#include "pilots/native-title/native_textures.h"
#include "pilots/native-title/render_planes.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/d3d11_backend.h"

namespace {

// Callers pass these numbers as plain integers. kDepthTarget is the highest, so one comparison
// with it rejects an unknown kind.
constexpr uint32_t kTexture = 0, kColourTarget = 1, kDepthTarget = 2;
// Format 40 is checked and recorded under its own number, while its host object is created with
// code 6.
constexpr uint32_t kDepthCode = 46, kSwizzledAlias = 40, kSwizzledArgb = 6;

// Zero is refused by the first test. 64 & 63 is 0 and passes; 96 & 95 is 64 and fails.
bool power_of_two(uint32_t v) { return v && !(v & (v - 1)); }

// 0 accepted, else the refusal.
HRESULT check_shape(uint32_t width, uint32_t height, uint32_t levels, uint32_t format, uint32_t kind) {
  switch (format) {
    case 36:
    case 37:  // packed YUV: textures of even width
      if (kind != kTexture || (width & 1)) return E_INVALIDARG;
      [[fallthrough]];
    case 17:
    case 18:
    case 30:
    case kDepthCode:
      // These formats need no power-of-two sides, so 640x480 with one level passes here, though
      // the group below would refuse it.
      if (width < 1 || width > 4096 || height < 1 || height > 4096 || levels != 1) return E_NOTIMPL;
      // The two tests must agree: format 46 goes only with a depth target, and a depth target
      // takes only format 46.
      if ((format == kDepthCode) != (kind == kDepthTarget)) return E_NOTIMPL;
      return S_OK;
    case 0:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 12:
    case 14:
    case 15:
    case kSwizzledAlias:
      // A side of 4096 halves down to 1 in 13 levels, which gives the upper limit.
      if (!power_of_two(width) || !power_of_two(height) || width > 4096 || height > 4096 || levels < 1 || levels > 13 ||
          kind != kTexture)
        return E_NOTIMPL;
      return S_OK;
    default:
      return E_NOTIMPL;
  }
}

}  // namespace

extern "C" {

HRESULT pilot_gfx_create_native_texture(uint32_t width, uint32_t height, uint32_t levels, uint32_t format,
                                        uint32_t kind, const uint32_t* raster_grid, uint32_t* handle) {
  if (!d3d8_device_exists() || !handle || kind > kDepthTarget) return E_INVALIDARG;
  if (const HRESULT hr = check_shape(width, height, levels, format, kind); hr != S_OK) return hr;
  d3d8_texture* object = nullptr;
  const uint32_t code = format == kSwizzledAlias ? kSwizzledArgb : format;
  const uint32_t usage = kind == kDepthTarget ? 2 : kind == kColourTarget ? 1 : 0;
  if (const HRESULT hr = d3d8_create_texture(width, height, levels, usage, code, &object); hr < 0) return hr;
  rhi_view* render_view = nullptr;
  rhi_view* depth_view = nullptr;
  if (kind == kColourTarget) {
    render_view = rhi_create_view(d3d8_texture_backend(object), RHI_VIEW_RENDER_TARGET, nullptr);
    if (!render_view) {
      d3d8_tex_Release(object);
      return E_FAIL;
    }
  } else if (kind == kDepthTarget) {
    // The depth view names its format and range, where the colour view above passes no
    // description.
    const rhi_view_description d{DXGI_FORMAT_D24_UNORM_S8_UINT, RHI_DIM_2D, 0, 1, 0, 1};
    depth_view = rhi_create_view(d3d8_texture_backend(object), RHI_VIEW_DEPTH_STENCIL, &d);
    if (!depth_view) {
      d3d8_tex_Release(object);
      return E_FAIL;
    }
  }
  // The slot counts as free until object is set below, so a failure up to here leaves no table
  // entry to undo.
  pilot_gfx_native_texture* r = pilot_gfx_native_texture_new(handle);
  if (!r) {
    if (render_view) rhi_release_view(render_view);
    if (depth_view) rhi_release_view(depth_view);
    d3d8_tex_Release(object);
    return E_OUTOFMEMORY;
  }
  r->object = object;
  r->render_view = render_view;
  r->depth_view = depth_view;
  r->content_levels = 0;
  // The requested format is kept, not the host code: uploads recognise format 40 by it and widen
  // its two-byte texels.
  r->format = format;
  // Only the presence of the grid is recorded; its numbers are not read here.
  r->raster_grid = raster_grid ? 1 : 0;
  if (kind != kTexture)
    pilot_native_plane_select(
        r->image, static_cast<ID3D11Texture2D*>(d3d11_texture_resource(d3d8_texture_backend(object))), width, height);
  return S_OK;
}

}  // extern "C"
