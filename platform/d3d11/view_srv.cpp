// Shader-resource views.
#include "view.h"

namespace plov::d3d11 {

// Creates the views through which shaders sample or load textures. A missing desc is first
// replaced by one covering the whole texture, so that defaults and explicit descs go through the
// same checks. view_format then settles how texels are read, the switch turns the desc into a
// Vulkan view type and subresource range, and make_view creates the image view. The object is
// allocated after validation, so the early refusals have nothing to release.
HRESULT create_srv(Device* d, ID3D11Resource* r, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                   ShaderResourceView** out) {
  TextureCore* t = texture_core(r);
  if (!t || t->usage == D3D11_USAGE_STAGING || !(t->bind & D3D11_BIND_SHADER_RESOURCE)) return E_INVALIDARG;
  D3D11_SHADER_RESOURCE_VIEW_DESC dd{};
  if (desc) {
    dd = *desc;
  } else {
    // Typeless depth formats pass, because view_format can still resolve them through their depth
    // format; a typeless color format leaves the texel type open.
    if (t->format->typeless && t->format->depth_vk == VK_FORMAT_UNDEFINED) return E_INVALIDARG;
    dd.Format = t->format->format;
    if (t->dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D) {
      dd.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
      dd.Texture3D = {0, t->mips};
    } else if (t->samples > 1) {
      dd.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DMS;
    } else if ((t->misc & D3D11_RESOURCE_MISC_TEXTURECUBE) && t->layers == 6) {
      // Exactly six layers make a default cube. A cube texture with 12 layers falls through to the
      // 2D array case, which covers them all.
      dd.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBE;
      dd.TextureCube = {0, t->mips};
    } else if (t->layers > 1) {
      dd.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
      dd.Texture2DArray = {0, t->mips, 0, t->layers};
    } else {
      dd.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
      dd.Texture2D = {0, t->mips};
    }
  }
  VkFormat format;
  VkImageAspectFlags aspect;
  Swizzle swizzle;
  if (!view_format(*t, dd.Format, false, &format, &aspect, &swizzle)) return E_INVALIDARG;
  // Starts as one mip and one layer; the cases below widen what their dimension can select, and
  // the multisampled case keeps it as is.
  VkImageSubresourceRange range{aspect, 0, 1, 0, 1};
  VkImageViewType type;
  switch (dd.ViewDimension) {
    case D3D11_SRV_DIMENSION_TEXTURE2D:
      type = VK_IMAGE_VIEW_TYPE_2D;
      range.baseMipLevel = dd.Texture2D.MostDetailedMip;
      range.levelCount = clamp_count(range.baseMipLevel, dd.Texture2D.MipLevels, t->mips);
      break;
    case D3D11_SRV_DIMENSION_TEXTURE2DARRAY:
      type = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
      range.baseMipLevel = dd.Texture2DArray.MostDetailedMip;
      range.levelCount = clamp_count(range.baseMipLevel, dd.Texture2DArray.MipLevels, t->mips);
      range.baseArrayLayer = dd.Texture2DArray.FirstArraySlice;
      range.layerCount = clamp_count(range.baseArrayLayer, dd.Texture2DArray.ArraySize, t->layers);
      break;
    case D3D11_SRV_DIMENSION_TEXTURE2DMS:
      type = VK_IMAGE_VIEW_TYPE_2D;
      break;
    case D3D11_SRV_DIMENSION_TEXTURECUBE:
      type = VK_IMAGE_VIEW_TYPE_CUBE;
      range.baseMipLevel = dd.TextureCube.MostDetailedMip;
      range.levelCount = clamp_count(range.baseMipLevel, dd.TextureCube.MipLevels, t->mips);
      range.layerCount = 6;
      if (t->layers < 6) return E_INVALIDARG;
      break;
    case D3D11_SRV_DIMENSION_TEXTURE3D:
      type = VK_IMAGE_VIEW_TYPE_3D;
      range.baseMipLevel = dd.Texture3D.MostDetailedMip;
      range.levelCount = clamp_count(range.baseMipLevel, dd.Texture3D.MipLevels, t->mips);
      if (t->dimension != D3D11_RESOURCE_DIMENSION_TEXTURE3D) return E_INVALIDARG;
      break;
    default:
      return E_INVALIDARG;
  }
  // clamp_count returns 0 when the first mip or layer lies past the end, so such a desc is refused
  // here.
  if (range.levelCount == 0 || range.layerCount == 0) return E_INVALIDARG;
  // Also catches the opposite mismatch: a 3D texture named with a 2D or cube dimension.
  if ((t->dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D) != (type == VK_IMAGE_VIEW_TYPE_3D)) return E_INVALIDARG;
  auto* v = new (std::nothrow) ShaderResourceView(d);
  if (!v) return E_OUTOFMEMORY;
  v->desc = dd;
  // GetDesc then reports the format the view really uses.
  if (dd.Format == DXGI_FORMAT_UNKNOWN) v->desc.Format = t->format->format;
  HRESULT hr = make_view(d, v->core, r, type, format, range, swizzle);
  if (FAILED(hr)) {
    v->Release();
    return hr;
  }
  *out = v;
  return S_OK;
}

}  // namespace plov::d3d11
