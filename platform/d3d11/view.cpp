#include "view.h"

namespace plov::d3d11 {
namespace {

VkComponentMapping mapping(Swizzle s) {
  using C = VkComponentSwizzle;
  switch (s) {
    case Swizzle::kAlphaOnly:
      return {VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_R};
    case Swizzle::kOpaque:
      return {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
              VK_COMPONENT_SWIZZLE_ONE};
    case Swizzle::kStencilG:
      return {VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ONE};
    default:
      return {C(0), C(0), C(0), C(0)};
  }
}

// Resolves the view's format against the texture: the Vulkan view format and aspect.
bool view_format(const TextureCore& t, DXGI_FORMAT requested, bool attachment, VkFormat* vk,
                 VkImageAspectFlags* aspect, Swizzle* swizzle) {
  const FormatInfo* f = format_info(requested == DXGI_FORMAT_UNKNOWN ? t.format->format : requested);
  if (!f) return false;
  *swizzle = f->swizzle;
  if (is_depth_format(t.vk_format)) {
    if (f->depth_vk != t.vk_format) return false;
    *vk = t.vk_format;
    if (attachment)
      *aspect = t.aspects();
    else
      *aspect = f->view_aspect == Aspect::kStencil ? VK_IMAGE_ASPECT_STENCIL_BIT : VK_IMAGE_ASPECT_DEPTH_BIT;
    return true;
  }
  if (f->vk == VK_FORMAT_UNDEFINED) return false;
  if (f->block_bytes != t.format->block_bytes || f->block != t.format->block) return false;
  *vk = f->vk;
  *aspect = VK_IMAGE_ASPECT_COLOR_BIT;
  return true;
}

HRESULT make_view(Device* d, ViewCore& v, ID3D11Resource* r, VkImageViewType type, VkFormat format,
                  VkImageSubresourceRange range, Swizzle swizzle) {
  TextureCore* t = texture_core(r);
  v.resource.set(r);
  v.texture = t;
  v.format = format;
  v.range = range;
  v.type = type;
  v.width = t->level_width(range.baseMipLevel);
  v.height = t->level_height(range.baseMipLevel);
  VkImageViewCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  ci.image = t->image;
  ci.viewType = type;
  ci.format = format;
  ci.components = mapping(swizzle);
  ci.subresourceRange = range;
  if (vkCreateImageView(d->vk(), &ci, nullptr, &v.view) != VK_SUCCESS) return E_INVALIDARG;
  return S_OK;
}

UINT clamp_count(UINT first, UINT count, UINT total) {
  if (first >= total) return 0;
  return count == UINT(-1) || count > total - first ? total - first : count;
}

}  // namespace

void ViewCore::destroy(Device* d) {
  if (!view) return;
  VkDevice vk = d->vk();
  VkImageView v = view;
  d->defer([vk, v] { vkDestroyImageView(vk, v, nullptr); });
  view = VK_NULL_HANDLE;
}

HRESULT create_srv(Device* d, ID3D11Resource* r, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                   ShaderResourceView** out) {
  TextureCore* t = texture_core(r);
  if (!t || t->usage == D3D11_USAGE_STAGING || !(t->bind & D3D11_BIND_SHADER_RESOURCE)) return E_INVALIDARG;
  D3D11_SHADER_RESOURCE_VIEW_DESC dd{};
  if (desc) {
    dd = *desc;
  } else {
    if (t->format->typeless && t->format->depth_vk == VK_FORMAT_UNDEFINED) return E_INVALIDARG;
    dd.Format = t->format->format;
    if (t->dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D) {
      dd.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
      dd.Texture3D = {0, t->mips};
    } else if (t->samples > 1) {
      dd.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DMS;
    } else if ((t->misc & D3D11_RESOURCE_MISC_TEXTURECUBE) && t->layers == 6) {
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
  if (range.levelCount == 0 || range.layerCount == 0) return E_INVALIDARG;
  if ((t->dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D) != (type == VK_IMAGE_VIEW_TYPE_3D)) return E_INVALIDARG;
  auto* v = new (std::nothrow) ShaderResourceView(d);
  if (!v) return E_OUTOFMEMORY;
  v->desc = dd;
  if (dd.Format == DXGI_FORMAT_UNKNOWN) v->desc.Format = t->format->format;
  HRESULT hr = make_view(d, v->core, r, type, format, range, swizzle);
  if (FAILED(hr)) {
    v->Release();
    return hr;
  }
  *out = v;
  return S_OK;
}

HRESULT create_rtv(Device* d, ID3D11Resource* r, const D3D11_RENDER_TARGET_VIEW_DESC* desc, RenderTargetView** out) {
  TextureCore* t = texture_core(r);
  if (!t || !(t->bind & D3D11_BIND_RENDER_TARGET) || t->dimension != D3D11_RESOURCE_DIMENSION_TEXTURE2D)
    return E_INVALIDARG;
  D3D11_RENDER_TARGET_VIEW_DESC dd{};
  if (desc) {
    dd = *desc;
  } else {
    if (t->format->typeless) return E_INVALIDARG;
    dd.Format = t->format->format;
    if (t->samples > 1) {
      dd.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DMS;
    } else if (t->layers > 1) {
      dd.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
      dd.Texture2DArray = {0, 0, t->layers};
    } else {
      dd.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    }
  }
  VkFormat format;
  VkImageAspectFlags aspect;
  Swizzle swizzle;
  if (!view_format(*t, dd.Format, true, &format, &aspect, &swizzle) || aspect != VK_IMAGE_ASPECT_COLOR_BIT)
    return E_INVALIDARG;
  VkImageSubresourceRange range{aspect, 0, 1, 0, 1};
  VkImageViewType type = VK_IMAGE_VIEW_TYPE_2D;
  switch (dd.ViewDimension) {
    case D3D11_RTV_DIMENSION_TEXTURE2D:
      range.baseMipLevel = dd.Texture2D.MipSlice;
      break;
    case D3D11_RTV_DIMENSION_TEXTURE2DARRAY:
      type = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
      range.baseMipLevel = dd.Texture2DArray.MipSlice;
      range.baseArrayLayer = dd.Texture2DArray.FirstArraySlice;
      range.layerCount = clamp_count(range.baseArrayLayer, dd.Texture2DArray.ArraySize, t->layers);
      break;
    case D3D11_RTV_DIMENSION_TEXTURE2DMS:
      break;
    default:
      return E_INVALIDARG;
  }
  if (range.baseMipLevel >= t->mips || range.layerCount == 0) return E_INVALIDARG;
  auto* v = new (std::nothrow) RenderTargetView(d);
  if (!v) return E_OUTOFMEMORY;
  v->desc = dd;
  if (dd.Format == DXGI_FORMAT_UNKNOWN) v->desc.Format = t->format->format;
  HRESULT hr = make_view(d, v->core, r, type, format, range, Swizzle::kIdentity);
  if (FAILED(hr)) {
    v->Release();
    return hr;
  }
  *out = v;
  return S_OK;
}

HRESULT create_dsv(Device* d, ID3D11Resource* r, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc, DepthStencilView** out) {
  TextureCore* t = texture_core(r);
  if (!t || !(t->bind & D3D11_BIND_DEPTH_STENCIL) || !is_depth_format(t->vk_format)) return E_INVALIDARG;
  D3D11_DEPTH_STENCIL_VIEW_DESC dd{};
  if (desc) {
    dd = *desc;
  } else {
    if (t->format->typeless) return E_INVALIDARG;
    dd.Format = t->format->format;
    if (t->samples > 1) {
      dd.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2DMS;
    } else if (t->layers > 1) {
      dd.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2DARRAY;
      dd.Texture2DArray = {0, 0, t->layers};
    } else {
      dd.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
    }
  }
  const FormatInfo* f = format_info(dd.Format);
  if (!f || f->depth_vk != t->vk_format) return E_INVALIDARG;
  VkImageSubresourceRange range{t->aspects(), 0, 1, 0, 1};
  VkImageViewType type = VK_IMAGE_VIEW_TYPE_2D;
  switch (dd.ViewDimension) {
    case D3D11_DSV_DIMENSION_TEXTURE2D:
      range.baseMipLevel = dd.Texture2D.MipSlice;
      break;
    case D3D11_DSV_DIMENSION_TEXTURE2DARRAY:
      type = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
      range.baseMipLevel = dd.Texture2DArray.MipSlice;
      range.baseArrayLayer = dd.Texture2DArray.FirstArraySlice;
      range.layerCount = clamp_count(range.baseArrayLayer, dd.Texture2DArray.ArraySize, t->layers);
      break;
    case D3D11_DSV_DIMENSION_TEXTURE2DMS:
      break;
    default:
      return E_INVALIDARG;
  }
  if (range.baseMipLevel >= t->mips || range.layerCount == 0) return E_INVALIDARG;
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
    dd.Format = t->format->format;
    dd.ViewDimension = t->layers > 1 ? D3D11_UAV_DIMENSION_TEXTURE2DARRAY : D3D11_UAV_DIMENSION_TEXTURE2D;
    if (t->layers > 1) dd.Texture2DArray = {0, 0, t->layers};
  }
  VkFormat format;
  VkImageAspectFlags aspect;
  Swizzle swizzle;
  if (!view_format(*t, dd.Format, true, &format, &aspect, &swizzle) || aspect != VK_IMAGE_ASPECT_COLOR_BIT)
    return E_INVALIDARG;
  VkImageSubresourceRange range{aspect, 0, 1, 0, 1};
  VkImageViewType type = VK_IMAGE_VIEW_TYPE_2D;
  if (dd.ViewDimension == D3D11_UAV_DIMENSION_TEXTURE2D) {
    range.baseMipLevel = dd.Texture2D.MipSlice;
  } else if (dd.ViewDimension == D3D11_UAV_DIMENSION_TEXTURE2DARRAY) {
    type = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    range.baseMipLevel = dd.Texture2DArray.MipSlice;
    range.baseArrayLayer = dd.Texture2DArray.FirstArraySlice;
    range.layerCount = clamp_count(range.baseArrayLayer, dd.Texture2DArray.ArraySize, t->layers);
  } else {
    return E_INVALIDARG;
  }
  if (range.baseMipLevel >= t->mips || range.layerCount == 0) return E_INVALIDARG;
  auto* v = new (std::nothrow) UnorderedAccessView(d);
  if (!v) return E_OUTOFMEMORY;
  v->desc = dd;
  HRESULT hr = make_view(d, v->core, r, type, format, range, Swizzle::kIdentity);
  if (FAILED(hr)) {
    v->Release();
    return hr;
  }
  *out = v;
  return S_OK;
}

}  // namespace plov::d3d11
