// Shader-resource, render-target, depth-stencil and unordered-access views.
// A view holds a reference to its resource and one Vulkan image view.
#pragma once

#include "device.h"
#include "texture.h"

namespace plov::d3d11 {

struct ViewCore {
  Ref<ID3D11Resource> resource;
  TextureCore* texture = nullptr;
  VkImageView view = VK_NULL_HANDLE;
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkImageSubresourceRange range{};
  VkImageViewType type = VK_IMAGE_VIEW_TYPE_2D;
  UINT width = 1, height = 1;  // size of the viewed level
  // An A8 target kept in a one-channel image: its alpha lives in the red channel.
  bool alpha_only = false;
  void destroy(Device* d);
};

template <class Iface, class Desc, const GUID* Iid>
class ViewObject final : public Child<Iface> {
 public:
  using Child<Iface>::Child;
  void GetResource(ID3D11Resource** resource) override {
    if (resource) *resource = ref(core.resource.get());
  }
  void GetDesc(Desc* desc) override {
    if (desc) *desc = this->desc;
  }
  ViewCore core;
  Desc desc{};

 protected:
  bool supports(REFIID riid) override { return riid == IID_ID3D11View || riid == *Iid; }

 private:
  ~ViewObject() override { core.destroy(this->device_); }
};

using ShaderResourceView =
    ViewObject<ID3D11ShaderResourceView, D3D11_SHADER_RESOURCE_VIEW_DESC, &IID_ID3D11ShaderResourceView>;
using RenderTargetView = ViewObject<ID3D11RenderTargetView, D3D11_RENDER_TARGET_VIEW_DESC, &IID_ID3D11RenderTargetView>;
using DepthStencilView = ViewObject<ID3D11DepthStencilView, D3D11_DEPTH_STENCIL_VIEW_DESC, &IID_ID3D11DepthStencilView>;
using UnorderedAccessView =
    ViewObject<ID3D11UnorderedAccessView, D3D11_UNORDERED_ACCESS_VIEW_DESC, &IID_ID3D11UnorderedAccessView>;

inline ShaderResourceView* as_srv(ID3D11ShaderResourceView* v) { return static_cast<ShaderResourceView*>(v); }
inline RenderTargetView* as_rtv(ID3D11RenderTargetView* v) { return static_cast<RenderTargetView*>(v); }
inline DepthStencilView* as_dsv(ID3D11DepthStencilView* v) { return static_cast<DepthStencilView*>(v); }
inline UnorderedAccessView* as_uav(ID3D11UnorderedAccessView* v) { return static_cast<UnorderedAccessView*>(v); }

// Shared by the four view kinds.
bool view_format(const TextureCore& t, DXGI_FORMAT requested, bool attachment, VkFormat* vk, VkImageAspectFlags* aspect,
                 Swizzle* swizzle);
HRESULT make_view(Device* d, ViewCore& v, ID3D11Resource* r, VkImageViewType type, VkFormat format,
                  VkImageSubresourceRange range, Swizzle swizzle);
UINT clamp_count(UINT first, UINT count, UINT total);

// Output views (render target, depth-stencil, unordered access) name one mip
// of a 2D texture, of a 2D texture array or of a multisampled image. Their
// desc records share that shape; each kind has its own dimension codes
// (`ms` is the kind's unknown code, 0, when it has no multisampled form).
template <class Dimension>
struct OutputDimensions {
  Dimension tex2d, array, ms;
};

// The desc a view made without one gets: the whole texture, in its format.
template <class Desc>
void default_output_desc(const TextureCore& t, OutputDimensions<decltype(Desc::ViewDimension)> dims, Desc* dd) {
  dd->Format = t.format->format;
  if (dims.ms && t.samples > 1) {
    dd->ViewDimension = dims.ms;
  } else if (t.layers > 1) {
    dd->ViewDimension = dims.array;
    dd->Texture2DArray = {0, 0, t.layers};
  } else {
    dd->ViewDimension = dims.tex2d;
  }
}

// The view type and the mip and layers of the texture the desc names; false
// when it names a dimension of another kind or a mip or layer the texture lacks.
template <class Desc>
bool output_range(const TextureCore& t, const Desc& dd, OutputDimensions<decltype(Desc::ViewDimension)> dims,
                  VkImageSubresourceRange* range, VkImageViewType* type) {
  *type = VK_IMAGE_VIEW_TYPE_2D;
  if (dd.ViewDimension == dims.tex2d) {
    range->baseMipLevel = dd.Texture2D.MipSlice;
  } else if (dd.ViewDimension == dims.array) {
    *type = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    range->baseMipLevel = dd.Texture2DArray.MipSlice;
    range->baseArrayLayer = dd.Texture2DArray.FirstArraySlice;
    range->layerCount = clamp_count(range->baseArrayLayer, dd.Texture2DArray.ArraySize, t.layers);
  } else if (!dims.ms || dd.ViewDimension != dims.ms) {
    return false;
  }
  return range->baseMipLevel < t.mips && range->layerCount != 0;
}

HRESULT create_srv(Device* d, ID3D11Resource* r, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc, ShaderResourceView** out);
HRESULT create_rtv(Device* d, ID3D11Resource* r, const D3D11_RENDER_TARGET_VIEW_DESC* desc, RenderTargetView** out);
HRESULT create_dsv(Device* d, ID3D11Resource* r, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc, DepthStencilView** out);
HRESULT create_uav(Device* d, ID3D11Resource* r, const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                   UnorderedAccessView** out);

}  // namespace plov::d3d11
