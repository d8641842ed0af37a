// The four immutable state objects.
#pragma once

#include "device.h"

namespace plov::d3d11 {

template <class Iface, class Desc>
class StateObject final : public Child<Iface> {
 public:
  // Stores the description exactly as given; a caller that wants the canonical form has to call
  // normalize() first.
  StateObject(Device* d, const Desc& desc) : Child<Iface>(d), desc(desc) {}
  void GetDesc(Desc* out) override {
    if (out) *out = desc;
  }
  const Desc desc;

 private:
  ~StateObject() override = default;
};

using BlendState = StateObject<ID3D11BlendState, D3D11_BLEND_DESC>;
using DepthStencilState = StateObject<ID3D11DepthStencilState, D3D11_DEPTH_STENCIL_DESC>;
using RasterizerState = StateObject<ID3D11RasterizerState, D3D11_RASTERIZER_DESC>;

// Unlike StateObject this class owns a Vulkan handle, so objects are made through create(), which
// can fail, and the destructor has work to do.
class SamplerState final : public Child<ID3D11SamplerState> {
 public:
  static HRESULT create(Device* d, const D3D11_SAMPLER_DESC& desc, SamplerState** out);
  void GetDesc(D3D11_SAMPLER_DESC* out) override {
    if (out) *out = desc_;
  }
  VkSampler vk() const { return sampler_; }

 private:
  using Child::Child;
  ~SamplerState() override;
  // The caller's description, which GetDesc returns; it does not show what was adjusted for
  // Vulkan.
  D3D11_SAMPLER_DESC desc_{};
  VkSampler sampler_ = VK_NULL_HANDLE;
};

// Normalisations Direct3D applies to descriptions (booleans to 0/1).
D3D11_BLEND_DESC normalize(const D3D11_BLEND_DESC& d);
D3D11_DEPTH_STENCIL_DESC normalize(const D3D11_DEPTH_STENCIL_DESC& d);
D3D11_RASTERIZER_DESC normalize(const D3D11_RASTERIZER_DESC& d);

}  // namespace plov::d3d11
