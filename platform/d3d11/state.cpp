/*
 * Turns Direct3D 11 state descriptions into the forms the layer works with. The normalize
 * overloads only rewrite a copy of a description, so that different spellings of one setting end
 * up as the same bytes. Samplers go further: create() translates the filter, address, comparison
 * and border settings with the help of the two local functions, makes the VkSampler and stores it
 * in the new object. That object's destructor hands the sampler to the device's deferred work
 * instead of destroying it directly.
 */
#include "state.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace plov::d3d11 {

D3D11_BLEND_DESC normalize(const D3D11_BLEND_DESC& d) {
  D3D11_BLEND_DESC n = d;
  // Any non-zero BOOL means true, so without this 1 and 2 would compare as different states.
  n.AlphaToCoverageEnable = d.AlphaToCoverageEnable != 0;
  n.IndependentBlendEnable = d.IndependentBlendEnable != 0;
  for (auto& rt : n.RenderTarget) {
    rt.BlendEnable = rt.BlendEnable != 0;
    // Descriptions are compared bytewise by the pipeline cache: clear the padding.
    std::memset(reinterpret_cast<uint8_t*>(&rt.RenderTargetWriteMask) + 1, 0,
                sizeof rt - offsetof(D3D11_RENDER_TARGET_BLEND_DESC, RenderTargetWriteMask) - 1);
  }
  // Without independent blending every target follows target 0.
  if (!n.IndependentBlendEnable)
    for (int i = 1; i < 8; ++i) n.RenderTarget[i] = n.RenderTarget[0];
  return n;
}

D3D11_DEPTH_STENCIL_DESC normalize(const D3D11_DEPTH_STENCIL_DESC& d) {
  D3D11_DEPTH_STENCIL_DESC n = d;
  n.DepthEnable = d.DepthEnable != 0;
  n.StencilEnable = d.StencilEnable != 0;
  n.DepthWriteMask = d.DepthWriteMask ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO;
  // StencilWriteMask is one byte at offset 17 and FrontFace starts at 20, so this clears the 2
  // padding bytes at 18 and 19.
  std::memset(reinterpret_cast<uint8_t*>(&n.StencilWriteMask) + 1, 0,
              offsetof(D3D11_DEPTH_STENCIL_DESC, FrontFace) - offsetof(D3D11_DEPTH_STENCIL_DESC, StencilWriteMask) - 1);
  return n;
}

D3D11_RASTERIZER_DESC normalize(const D3D11_RASTERIZER_DESC& d) {
  D3D11_RASTERIZER_DESC n = d;
  n.FrontCounterClockwise = d.FrontCounterClockwise != 0;
  n.DepthClipEnable = d.DepthClipEnable != 0;
  n.ScissorEnable = d.ScissorEnable != 0;
  n.MultisampleEnable = d.MultisampleEnable != 0;
  n.AntialiasedLineEnable = d.AntialiasedLineEnable != 0;
  return n;
}

namespace {

VkSamplerAddressMode address(D3D11_TEXTURE_ADDRESS_MODE m, bool mirror_once) {
  switch (m) {
    case D3D11_TEXTURE_ADDRESS_MIRROR:
      return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case D3D11_TEXTURE_ADDRESS_CLAMP:
      return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case D3D11_TEXTURE_ADDRESS_BORDER:
      return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    case D3D11_TEXTURE_ADDRESS_MIRROR_ONCE:
      // Without the feature the nearest mode that exists: coordinates in -1..1 read alike.
      return mirror_once ? VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE : VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    // WRAP, and any value outside the enumeration, becomes repeat.
    default:
      return VK_SAMPLER_ADDRESS_MODE_REPEAT;
  }
}

// One of the three fixed border colours, or custom when the colour is none of them.
VkBorderColor border(const FLOAT c[4], bool custom) {
  const bool black = c[0] == 0 && c[1] == 0 && c[2] == 0;
  if (black && c[3] == 0) return VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  if (black && c[3] == 1) return VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
  if (c[0] == 1 && c[1] == 1 && c[2] == 1 && c[3] == 1) return VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
  if (custom) return VK_BORDER_COLOR_FLOAT_CUSTOM_EXT;
  // Without custom colours the result is approximate: (0, 0, 0, 0.5) becomes opaque black and (1,
  // 0, 0, 1) opaque white.
  return black ? VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK : VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
}

}  // namespace

HRESULT SamplerState::create(Device* d, const D3D11_SAMPLER_DESC& desc, SamplerState** out) {
  VkSamplerCreateInfo ci{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  const UINT f = desc.Filter;
  const bool anisotropic = (f & 0x40) != 0;
  // Linear filtering is chosen by separate bits: a filter of 0x15 sets 0x10, 0x4 and 0x1 and so is
  // linear for all three. The anisotropic bit forces all three by itself.
  ci.magFilter = (f & 0x4) || anisotropic ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  ci.minFilter = (f & 0x10) || anisotropic ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  ci.mipmapMode = (f & 0x1) || anisotropic ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  ci.addressModeU = address(desc.AddressU, d->mirror_once());
  ci.addressModeV = address(desc.AddressV, d->mirror_once());
  ci.addressModeW = address(desc.AddressW, d->mirror_once());
  ci.mipLodBias = desc.MipLODBias;
  ci.anisotropyEnable = anisotropic;
  ci.maxAnisotropy = float(std::clamp<UINT>(desc.MaxAnisotropy, 1, 16));
  ci.compareEnable = (f & 0x80) != 0;
  // Direct3D counts comparisons from 1 and Vulkan from 0 in the same order, so LESS goes from 2 to
  // 1. A value outside 1 to 8 becomes NEVER.
  ci.compareOp = VkCompareOp(desc.ComparisonFunc >= 1 && desc.ComparisonFunc <= 8 ? desc.ComparisonFunc - 1 : 0);
  ci.minLod = desc.MinLOD;
  ci.maxLod = desc.MaxLOD;
  ci.borderColor = border(desc.BorderColor, d->custom_border_colours());
  VkSamplerCustomBorderColorCreateInfoEXT custom{VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_CREATE_INFO_EXT};
  if (ci.borderColor == VK_BORDER_COLOR_FLOAT_CUSTOM_EXT) {
    std::memcpy(custom.customBorderColor.float32, desc.BorderColor, sizeof(float) * 4);
    custom.format = VK_FORMAT_UNDEFINED;
    // ci only points at custom, which therefore has to outlive the vkCreateSampler call below.
    ci.pNext = &custom;
  }
  auto* s = new (std::nothrow) SamplerState(d);
  if (!s) return E_OUTOFMEMORY;
  // Kept as passed in: the clamped anisotropy and substituted modes go to Vulkan only.
  s->desc_ = desc;
  if (vkCreateSampler(d->vk(), &ci, nullptr, &s->sampler_) != VK_SUCCESS) {
    s->Release();
    return E_INVALIDARG;
  }
  *out = s;
  return S_OK;
}

SamplerState::~SamplerState() {
  if (!sampler_) return;
  VkDevice vk = device_->vk();
  VkSampler s = sampler_;
  // The handles are captured by value because the deferred work must not touch this object, whose
  // members are gone once the destructor ends.
  device_->defer([vk, s] { vkDestroySampler(vk, s, nullptr); });
}

}  // namespace plov::d3d11
