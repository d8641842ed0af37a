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
using RenderTargetView =
    ViewObject<ID3D11RenderTargetView, D3D11_RENDER_TARGET_VIEW_DESC, &IID_ID3D11RenderTargetView>;
using DepthStencilView =
    ViewObject<ID3D11DepthStencilView, D3D11_DEPTH_STENCIL_VIEW_DESC, &IID_ID3D11DepthStencilView>;
using UnorderedAccessView =
    ViewObject<ID3D11UnorderedAccessView, D3D11_UNORDERED_ACCESS_VIEW_DESC, &IID_ID3D11UnorderedAccessView>;

inline ShaderResourceView* as_srv(ID3D11ShaderResourceView* v) { return static_cast<ShaderResourceView*>(v); }
inline RenderTargetView* as_rtv(ID3D11RenderTargetView* v) { return static_cast<RenderTargetView*>(v); }
inline DepthStencilView* as_dsv(ID3D11DepthStencilView* v) { return static_cast<DepthStencilView*>(v); }
inline UnorderedAccessView* as_uav(ID3D11UnorderedAccessView* v) { return static_cast<UnorderedAccessView*>(v); }

// Shared by the four view kinds.
bool view_format(const TextureCore& t, DXGI_FORMAT requested, bool attachment, VkFormat* vk,
                 VkImageAspectFlags* aspect, Swizzle* swizzle);
HRESULT make_view(Device* d, ViewCore& v, ID3D11Resource* r, VkImageViewType type, VkFormat format,
                  VkImageSubresourceRange range, Swizzle swizzle);
UINT clamp_count(UINT first, UINT count, UINT total);

HRESULT create_srv(Device* d, ID3D11Resource* r, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                   ShaderResourceView** out);
HRESULT create_rtv(Device* d, ID3D11Resource* r, const D3D11_RENDER_TARGET_VIEW_DESC* desc, RenderTargetView** out);
HRESULT create_dsv(Device* d, ID3D11Resource* r, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc, DepthStencilView** out);
HRESULT create_uav(Device* d, ID3D11Resource* r, const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                   UnorderedAccessView** out);

}  // namespace plov::d3d11
