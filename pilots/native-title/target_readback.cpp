// Target readbacks: presentation surfaces and the bound render or depth
// target read into caller buffers for the layer's captures, the 56-byte
// description of the bound raster state, the presented back buffer in a
// stated byte order, and the hand-off of the presented image to a pending
// screenshot request of the presentation listener.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "pilots/native-title/d3d11_backend.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/presentation.h"
#include "pilots/native-title/presentation_listener.h"
#include "pilots/native-title/render_planes.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/target_readback.h"

namespace gfx {
namespace {

// Copies GPU images into caller memory as packed rows of four bytes per pixel, and packs the bound
// raster state into a small record. Surface and bound-target reads check format and capacity, then
// share read_level0, which goes through a mapped staging texture. Both flush queued draws first,
// so the image includes them. The back buffer takes another path through the rhi layer, with red
// and blue swapped if the asked order differs. A screenshot uses that path twice, once for the
// size and once for the pixels, before answering the listener.
constexpr HRESULT kInvalid = E_INVALIDARG;

// Copies a 2D texture's level 0 through a staging copy into rows of
// width x 4 bytes at out (capacity checked by the caller).
HRESULT read_level0(ID3D11Texture2D* texture, uint8_t* out, uint32_t out_width, uint32_t out_height) {
  ID3D11Device* device = d3d8_GetD3D11Device();
  ID3D11DeviceContext* context = d3d8_GetD3D11ImmediateContext();
  D3D11_TEXTURE2D_DESC d;
  texture->GetDesc(&d);
  // Size and format stay as in the source so that the copy is valid. Bind and misc flags are
  // cleared because a staging texture cannot be bound to the pipeline.
  D3D11_TEXTURE2D_DESC s = d;
  s.MipLevels = 1;
  s.ArraySize = 1;
  s.Usage = D3D11_USAGE_STAGING;
  s.BindFlags = 0;
  s.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  s.MiscFlags = 0;
  ID3D11Texture2D* staging = nullptr;
  if (HRESULT hr = device->CreateTexture2D(&s, nullptr, &staging); FAILED(hr)) return hr;
  context->CopySubresourceRegion(staging, 0, 0, 0, 0, texture, 0, nullptr);
  D3D11_MAPPED_SUBRESOURCE m{};
  // Mapping for read without flags waits until the GPU has finished the copy, so this call can
  // block.
  const HRESULT hr = context->Map(staging, 0, D3D11_MAP_READ, 0, &m);
  if (FAILED(hr)) {
    staging->Release();
    return hr;
  }
  const auto* rows = static_cast<const uint8_t*>(m.pData);
  if (d.Width == out_width && d.Height == out_height) {
    // Rows are copied one at a time because RowPitch may be larger than width x 4.
    for (uint32_t y = 0; y < out_height; ++y)
      std::memcpy(out + size_t(y) * out_width * 4, rows + size_t(y) * m.RowPitch, out_width * 4);
  } else {
    // Centre sampling: output (x, y) takes the surface texel under its centre.
    for (uint32_t y = 0; y < out_height; ++y) {
      // With 4 source rows and 2 output rows, y = 0 gives 1 x 4 / 4 = 1 and y = 1 gives 3 x 4 / 4
      // = 3. As 2y + 1 stays below 2 x out_height, the result never reaches d.Height, and the
      // 64-bit product cannot overflow at texture sizes.
      const uint32_t sy = uint32_t((2ull * y + 1) * d.Height / (2ull * out_height));
      for (uint32_t x = 0; x < out_width; ++x) {
        const uint32_t sx = uint32_t((2ull * x + 1) * d.Width / (2ull * out_width));
        std::memcpy(out + (size_t(y) * out_width + x) * 4, rows + size_t(sy) * m.RowPitch + size_t(sx) * 4, 4);
      }
    }
  }
  context->Unmap(staging, 0);
  staging->Release();
  return S_OK;
}

// The result carries its own reference, which the caller releases. A null texture or a resource
// that is not 2D gives null.
ID3D11Texture2D* texture_2d(rhi_texture* t) {
  ID3D11Resource* r = t ? d3d11_texture_resource(t) : nullptr;
  ID3D11Texture2D* out = nullptr;
  if (r && FAILED(r->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&out)))) return nullptr;
  return out;
}

// Works in place and is its own inverse, so one routine serves both directions; bytes 1 and 3 of
// each pixel stay.
void swap_red_blue(uint8_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i) std::swap(pixels[4 * i], pixels[4 * i + 2]);
}

// Returns 0 without a swap chain or description. That matches neither byte order in the ordered
// read, which then leaves the pixels as they came.
uint32_t back_buffer_format() {
  IDXGISwapChain* chain = d3d11_swap_chain();
  DXGI_SWAP_CHAIN_DESC d{};
  if (!chain || FAILED(chain->GetDesc(&d))) return 0;
  return uint32_t(d.BufferDesc.Format);
}

}  // namespace
}  // namespace gfx

extern "C" {

HRESULT pilot_gfx_surface_readback(uint32_t index, void* out, uint64_t capacity) {
  pilot_gfx_flush_draws();
  if (!pilot_gfx_device_live() || !out || index == 2 || index > 3 || !pilot_gfx_surface_texture(index))
    return gfx::kInvalid;
  uint32_t record[7];
  pilot_gfx_presentation_record(record);
  // Surface 3 can be read only while word 6 of the record is 2.
  if (index == 3 && record[6] != 2) return gfx::kInvalid;
  uint32_t width = record[0], height = record[1];
  // Surface 0 is read at twice the recorded size in this mode: a 640x480 record becomes 1280x960
  // and needs 4,915,200 bytes. A texture of another size is resampled to it by read_level0.
  if (index == 0 && record[2] == 0x2222) width *= 2, height *= 2;
  ID3D11Texture2D* texture = gfx::texture_2d(pilot_gfx_surface_texture(index));
  if (!texture) return gfx::kInvalid;
  D3D11_TEXTURE2D_DESC d;
  texture->GetDesc(&d);
  HRESULT hr = gfx::kInvalid;
  // Another format or a short buffer leaves hr at kInvalid and out untouched. The size is computed
  // in 64 bits so it cannot wrap for large surfaces.
  if (d.Format == DXGI_FORMAT_R8G8B8A8_UNORM && capacity >= uint64_t(width) * height * 4)
    hr = gfx::read_level0(texture, static_cast<uint8_t*>(out), width, height);
  texture->Release();
  return hr;
}

HRESULT pilot_gfx_capture_raster(void* out, uint64_t capacity) {
  pilot_gfx_flush_draws();
  uint32_t record[7];
  pilot_gfx_presentation_record(record);
  // In the 0x2222 mode this picks surface 1, which is read at the recorded size and not the
  // doubled one.
  return pilot_gfx_surface_readback(record[2] == 0x2222 ? 1 : 0, out, capacity);
}

HRESULT pilot_gfx_read_back_buffer_ordered(void* out, uint64_t capacity, uint32_t order, uint32_t* width,
                                           uint32_t* height) {
  uint32_t w = 0, h = 0;
  if (rhi_read_back_buffer(nullptr, 0, &w, &h) != 0 || !w || !h) return E_FAIL;
  // The size is reported before the capacity check, so a caller whose buffer is too small still
  // learns what it needs.
  if (width) *width = w;
  if (height) *height = h;
  if (!out) return S_OK;
  if (capacity < uint64_t(w) * h * 4) return gfx::kInvalid;
  if (rhi_read_back_buffer(out, w * 4, &w, &h) != 0) return E_FAIL;
  const uint32_t format = gfx::back_buffer_format();
  const bool rgba = format == DXGI_FORMAT_R8G8B8A8_UNORM || format == DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;
  const bool bgra = format == DXGI_FORMAT_B8G8R8A8_UNORM || format == DXGI_FORMAT_B8G8R8A8_UNORM_SRGB;
  // Swaps only when the held order is known and is the opposite of the asked one.
  if ((order == PILOT_GFX_ORDER_BGRA && rgba) || (order == PILOT_GFX_ORDER_RGBA && bgra))
    gfx::swap_red_blue(static_cast<uint8_t*>(out), size_t(w) * h);
  return S_OK;
}

// Layout of the 56 bytes: flags at 0, scissor enable at 4, texture size at 8, six viewport floats
// at 16, four scissor integers at 40. Flag bits 1, 2, 4 and 8 mark viewport, scissor, rasterizer
// state and texture size as filled; a part whose bit is clear stays zero.
HRESULT pilot_gfx_describe_targets(uint8_t* out) {
  if (!out) return gfx::kInvalid;
  std::memset(out, 0, 56);
  ID3D11DeviceContext* context = d3d8_GetD3D11ImmediateContext();
  if (!context) return E_FAIL;
  uint32_t flags = 0;
  UINT count = 1;
  D3D11_VIEWPORT viewport{};
  context->RSGetViewports(&count, &viewport);
  if (count >= 1) {
    flags |= 1;
    const float v[6] = {viewport.TopLeftX, viewport.TopLeftY, viewport.Width,
                        viewport.Height,   viewport.MinDepth, viewport.MaxDepth};
    std::memcpy(out + 16, v, sizeof v);
  }
  // The viewport query overwrote count with the number it found, so it is set again before the
  // scissor query.
  count = 1;
  D3D11_RECT scissor{};
  context->RSGetScissorRects(&count, &scissor);
  if (count >= 1) {
    flags |= 2;
    const int32_t s[4] = {int32_t(scissor.left), int32_t(scissor.top), int32_t(scissor.right), int32_t(scissor.bottom)};
    std::memcpy(out + 40, s, sizeof s);
  }
  ID3D11RasterizerState* raster = nullptr;
  context->RSGetState(&raster);
  // A null state means the Direct3D default is bound; bit 4 then stays clear.
  if (raster) {
    D3D11_RASTERIZER_DESC d;
    raster->GetDesc(&d);
    const uint32_t enable = d.ScissorEnable ? 1 : 0;
    std::memcpy(out + 4, &enable, 4);
    flags |= 4;
    raster->Release();
  }
  ID3D11ShaderResourceView* view = nullptr;
  context->PSGetShaderResources(0, 1, &view);
  HRESULT result = S_OK;
  if (view) {
    ID3D11Resource* resource = nullptr;
    view->GetResource(&resource);
    ID3D11Texture2D* texture = nullptr;
    // A resource that is not a 2D texture gives E_NOINTERFACE, which only leaves bit 8 clear.
    // Another failure becomes the result, yet the flags and the parts already gathered are still
    // written.
    const HRESULT hr =
        resource ? resource->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&texture)) : E_NOINTERFACE;
    if (SUCCEEDED(hr) && texture) {
      D3D11_TEXTURE2D_DESC d;
      texture->GetDesc(&d);
      const uint32_t size[2] = {d.Width, d.Height};
      std::memcpy(out + 8, size, sizeof size);
      flags |= 8;
      texture->Release();
    } else if (hr != E_NOINTERFACE) {
      result = hr;
    }
    if (resource) resource->Release();
    view->Release();
  }
  std::memcpy(out, &flags, 4);
  return result;
}

int32_t pilot_gfx_reference_target_readback(uint32_t target, uint8_t* data, uint64_t capacity, uint32_t shape[3]) {
  pilot_gfx_flush_draws();
  ID3D11DeviceContext* context = d3d8_GetD3D11ImmediateContext();
  if (!pilot_gfx_device_live() || !context || target > 1 || !shape) return gfx::kInvalid;
  // Cleared early, so the later returns that read nothing leave zeros here.
  shape[0] = shape[1] = shape[2] = 0;
  ID3D11RenderTargetView* rtv = nullptr;
  ID3D11DepthStencilView* dsv = nullptr;
  context->OMGetRenderTargets(1, &rtv, &dsv);
  ID3D11View* view = target == 0 ? static_cast<ID3D11View*>(rtv) : static_cast<ID3D11View*>(dsv);
  ID3D11Resource* resource = nullptr;
  if (view) view->GetResource(&resource);
  // The resource holds its own reference, so both views can go before it is used.
  if (rtv) rtv->Release();
  if (dsv) dsv->Release();
  if (!resource) return 1;
  ID3D11Texture2D* texture = nullptr;
  resource->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&texture));
  resource->Release();
  if (!texture) return gfx::kInvalid;
  // A coherent render plane is read in place of the canonical image.
  if (pilot_native_planes_on() && pilot_native_plan_enhanced())
    if (pilot_native_plane* p = pilot_native_plane_of(texture); p && p->coherent && p->enhanced_texture) {
      // The reference on the plane's texture is taken before the canonical one is dropped, so the
      // single Release at the end balances either case.
      p->enhanced_texture->AddRef();
      texture->Release();
      texture = p->enhanced_texture;
    }
  D3D11_TEXTURE2D_DESC d;
  texture->GetDesc(&d);
  int32_t result = gfx::kInvalid;
  // One level, one layer, one sample and a four-byte format are what the row copy in read_level0
  // relies on.
  const bool readable = d.MipLevels == 1 && d.ArraySize == 1 && d.SampleDesc.Count == 1 &&
                        (d.Format == 28 || d.Format == 44 || d.Format == 45 || d.Format == 87);
  if (readable) {
    shape[0] = d.Width;
    shape[1] = d.Height;
    shape[2] = d.Format;
    // Null data with zero capacity is a size query. With a short buffer the call returns kInvalid,
    // but shape is already filled.
    if (!data && capacity == 0)
      result = S_OK;
    else if (data && capacity >= uint64_t(d.Width) * d.Height * 4)
      result = gfx::read_level0(texture, data, d.Width, d.Height);
  }
  texture->Release();
  return result;
}

void pilot_gfx_screenshot_handoff() {
  if (pilot_gfx_in_swap()) pilot_gfx_screenshot_from_back_buffer();
}

void pilot_gfx_screenshot_from_back_buffer() {
  const pilot_gfx_presentation_listener* listener = pilot_gfx_installed_presentation_listener();
  const uint64_t token = listener->pending_screenshot ? listener->pending_screenshot() : 0;
  // Both callbacks may be null, and token 0 means no request is pending.
  if (!token || !listener->deliver_screenshot) return;
  uint32_t width = 0, height = 0;
  const HRESULT size = pilot_gfx_read_back_buffer_ordered(nullptr, 0, PILOT_GFX_ORDER_RGBA, &width, &height);
  const uint64_t bytes = uint64_t(width) * height * 4;
  // The limit is inclusive: 4096 x 4096 x 4 is exactly 0x4000000 and passes. From here on each
  // failure is still delivered with null pixels and an error code, so the request gets an answer.
  if (size != S_OK || !width || !height || bytes > 0x4000000) {
    listener->deliver_screenshot(token, nullptr, width, height, uint32_t(E_INVALIDARG));
    return;
  }
  uint8_t* pixels = static_cast<uint8_t*>(std::malloc(size_t(bytes)));
  if (!pixels) {
    listener->deliver_screenshot(token, nullptr, width, height, uint32_t(E_OUTOFMEMORY));
    return;
  }
  // The listener takes R8G8B8A8 rows, whatever the back buffer holds.
  const HRESULT hr = pilot_gfx_read_back_buffer_ordered(pixels, bytes, PILOT_GFX_ORDER_RGBA, &width, &height);
  // The pixels are only lent for this call, since they are freed right after it; a listener that
  // keeps them must copy them.
  listener->deliver_screenshot(token, hr == S_OK ? pixels : nullptr, width, height, uint32_t(hr));
  std::free(pixels);
}

}  // extern "C"
