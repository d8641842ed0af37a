// Unordered-access views.
#include "view.h"

namespace plov::d3d11 {

namespace {
// Unordered-access views have no multisampled form.
const OutputDimensions<D3D11_UAV_DIMENSION> k_dimensions{
    D3D11_UAV_DIMENSION_TEXTURE2D, D3D11_UAV_DIMENSION_TEXTURE2DARRAY, D3D11_UAV_DIMENSION_UNKNOWN};
}  // namespace

// Buffers and null give no texture core and are refused, as are 3D textures. The rest of the path
// matches the other output views: desc, format, range, then make_view.
HRESULT create_uav(Device* d, ID3D11Resource* r, const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                   UnorderedAccessView** out) {
  TextureCore* t = texture_core(r);
  if (!t || !(t->bind & D3D11_BIND_UNORDERED_ACCESS) || t->dimension != D3D11_RESOURCE_DIMENSION_TEXTURE2D)
    return E_INVALIDARG;
  D3D11_UNORDERED_ACCESS_VIEW_DESC dd{};
  if (desc) {
    dd = *desc;
  } else {
    if (t->format->typeless) return E_INVALIDARG;
    default_output_desc(*t, k_dimensions, &dd);
  }
  VkFormat format;
  VkImageAspectFlags aspect;
  Swizzle swizzle;
  // Depth textures resolve to depth or stencil aspects and so fail the color test.
  if (!view_format(*t, dd.Format, true, &format, &aspect, &swizzle) || aspect != VK_IMAGE_ASPECT_COLOR_BIT)
    return E_INVALIDARG;
  VkImageSubresourceRange range{aspect, 0, 1, 0, 1};
  VkImageViewType type;
  if (!output_range(*t, dd, k_dimensions, &range, &type)) return E_INVALIDARG;
  auto* v = new (std::nothrow) UnorderedAccessView(d);
  if (!v) return E_OUTOFMEMORY;
  v->desc = dd;
  // Vulkan requires an identity component mapping for storage images, so the swizzle found by
  // view_format is left unused.
  HRESULT hr = make_view(d, v->core, r, type, format, range, Swizzle::kIdentity);
  if (FAILED(hr)) {
    v->Release();
    return hr;
  }
  *out = v;
  return S_OK;
}

}  // namespace plov::d3d11
