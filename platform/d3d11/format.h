// DXGI formats and their Vulkan counterparts.
#pragma once

#include <vulkan/vulkan.h>

#include "d3d11.h"

namespace plov::d3d11 {

enum class Aspect : uint8_t { kColor, kDepth, kStencil, kDepthStencil };

// How the shader-visible components of a view are taken from the image.
enum class Swizzle : uint8_t { kIdentity, kAlphaOnly, kOpaque, kStencilG, kBgra4 };

struct FormatInfo {
  DXGI_FORMAT format;
  VkFormat vk;          // the image format (depth formats: the depth-stencil image format)
  uint8_t block_bytes;  // bytes per texel, or per 4x4 block when compressed
  uint8_t block;        // 1, or 4 for block-compressed formats
  Aspect aspect;        // what an image of this format holds
  Swizzle swizzle;      // component mapping of shader-resource views
  bool typeless;
  // Depth families: the image format used when the texture is bound as depth
  // (typeless and view formats of one family share it).
  VkFormat depth_vk;
  Aspect view_aspect;  // the aspect a shader-resource view of this format reads
};

// Null for formats this layer does not carry.
const FormatInfo* format_info(DXGI_FORMAT format);

// The image format of a texture created with this format and bind flags.
VkFormat image_format(const FormatInfo& f, UINT bind_flags);

// Sizes of one subresource level in bytes of its tightly packed rows.
inline UINT row_bytes(const FormatInfo& f, UINT width) { return (width + f.block - 1) / f.block * f.block_bytes; }
inline UINT row_count(const FormatInfo& f, UINT height) { return (height + f.block - 1) / f.block; }

bool is_depth_format(VkFormat f);
bool has_stencil(VkFormat f);

}  // namespace plov::d3d11
