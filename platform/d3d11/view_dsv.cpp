// Depth-stencil views.
#include "view.h"

namespace plov::d3d11 {

namespace {
// Creates a depth-stencil view of one mip by checking the texture, taking or building a desc,
// turning it into a range with output_range and passing that to make_view.
const OutputDimensions<D3D11_DSV_DIMENSION> k_dimensions{
    D3D11_DSV_DIMENSION_TEXTURE2D, D3D11_DSV_DIMENSION_TEXTURE2DARRAY, D3D11_DSV_DIMENSION_TEXTURE2DMS};
}

HRESULT create_dsv(Device* d, ID3D11Resource* r, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc, DepthStencilView** out) {
  TextureCore* t = texture_core(r);
  if (!t || !(t->bind & D3D11_BIND_DEPTH_STENCIL) || !is_depth_format(t->vk_format)) return E_INVALIDARG;
  D3D11_DEPTH_STENCIL_VIEW_DESC dd{};
  if (desc) {
    dd = *desc;
  } else {
    // A typeless format does not say how its bits are read, so such a texture needs an explicit
    // desc.
    if (t->format->typeless) return E_INVALIDARG;
    default_output_desc(*t, k_dimensions, &dd);
  }
  const FormatInfo* f = format_info(dd.Format);
  // The image view below uses the texture's own format, so the desc's format has to map to that
  // same depth format.
  if (!f || f->depth_vk != t->vk_format) return E_INVALIDARG;
  VkImageSubresourceRange range{t->aspects(), 0, 1, 0, 1};
  VkImageViewType type;
  if (!output_range(*t, dd, k_dimensions, &range, &type)) return E_INVALIDARG;
  auto* v = new (std::nothrow) DepthStencilView(d);
  if (!v) return E_OUTOFMEMORY;
  v->desc = dd;
  HRESULT hr = make_view(d, v->core, r, type, t->vk_format, range, Swizzle::kIdentity);
  if (FAILED(hr)) {
    v->Release();
    return hr;
  }
  *out = v;
  return S_OK;
}

}  // namespace plov::d3d11
