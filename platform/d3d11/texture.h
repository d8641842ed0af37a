// 2D and 3D textures. Default, immutable and dynamic textures are Vulkan
// images kept in the GENERAL layout; staging textures are linear host
// buffers laid out as Vulkan copies them (depth and stencil as separate planes),
// with a CPU copy in Direct3D's layout for depth-stencil formats.
#pragma once

#include <vector>

#include "device.h"
#include "format.h"

namespace plov::d3d11 {

struct TextureCore {
  D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
  D3D11_TEXTURE2D_DESC desc2d{};
  D3D11_TEXTURE3D_DESC desc3d{};
  UINT width = 1, height = 1, depth = 1, mips = 1, layers = 1, samples = 1;
  D3D11_USAGE usage = D3D11_USAGE_DEFAULT;
  UINT bind = 0, misc = 0;
  const FormatInfo* format = nullptr;
  VkFormat vk_format = VK_FORMAT_UNDEFINED;
  VkImage image = VK_NULL_HANDLE;
  Allocation memory;
  // Staging storage.
  VkBuffer staging = VK_NULL_HANDLE;
  struct Layout {
    VkDeviceSize offset = 0;   // first plane
    VkDeviceSize stencil = 0;  // stencil plane (depth-stencil formats)
    UINT row = 0, rows = 0;    // linear row bytes and row count of the first plane
    UINT slice = 0;            // bytes per depth slice of the first plane
  };
  std::vector<Layout> layouts;  // per subresource
  std::vector<uint8_t> shadow;  // Direct3D-layout copy for depth-stencil staging maps
  std::vector<VkDeviceSize> shadow_offsets;
  // Dynamic maps in progress, per subresource.
  std::vector<UploadSpace> pending;
  std::vector<uint8_t> map_write;  // per subresource: mapped for writing (staging depth-stencil)
  uint64_t last_use = 0;           // newest serial whose commands touch the texture
  uint64_t last_write = 0;         // newest serial whose commands write it

  UINT subresources() const { return mips * (dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D ? 1 : layers); }
  UINT mip_of(UINT sub) const { return sub % mips; }
  UINT layer_of(UINT sub) const { return sub / mips; }
  UINT level_width(UINT mip) const { return width >> mip ? width >> mip : 1; }
  UINT level_height(UINT mip) const { return height >> mip ? height >> mip : 1; }
  UINT level_depth(UINT mip) const { return depth >> mip ? depth >> mip : 1; }
  VkImageAspectFlags aspects() const;
  // Bytes of a subresource in Direct3D's layout: row pitch, depth pitch.
  UINT d3d_row(UINT mip) const { return row_bytes(*format, level_width(mip)); }
  UINT d3d_slice(UINT mip) const { return d3d_row(mip) * row_count(*format, level_height(mip)); }
  void touch(Device* d, bool write) {
    last_use = d->recording_serial();
    if (write) last_write = last_use;
  }
};

template <class Iface, class Desc>
class TextureObject final : public Child<Iface> {
 public:
  using Child<Iface>::Child;
  void GetType(D3D11_RESOURCE_DIMENSION* dimension) override {
    if (dimension) *dimension = core.dimension;
  }
  void GetDesc(Desc* desc) override;
  TextureCore core;

 protected:
  bool supports(REFIID riid) override;

 private:
  ~TextureObject() override;
};

using Texture2D = TextureObject<ID3D11Texture2D, D3D11_TEXTURE2D_DESC>;
using Texture3D = TextureObject<ID3D11Texture3D, D3D11_TEXTURE3D_DESC>;

HRESULT create_texture2d(Device* device, const D3D11_TEXTURE2D_DESC& desc, const D3D11_SUBRESOURCE_DATA* data,
                         Texture2D** out);
HRESULT create_texture3d(Device* device, const D3D11_TEXTURE3D_DESC& desc, const D3D11_SUBRESOURCE_DATA* data,
                         Texture3D** out);

// The core of a texture resource, or null for buffers and null.
TextureCore* texture_core(ID3D11Resource* resource);

// Copy helpers used by the context (commands go to the device's command buffer).
// Upload Direct3D-layout bytes into a box of a subresource.
bool upload_texture(Device* device, TextureCore& t, UINT sub, const D3D11_BOX* box, const void* data, UINT row_pitch,
                    UINT depth_pitch);

}  // namespace plov::d3d11

namespace plov::d3d11 {

// Bytes per texel of the depth plane as Vulkan copies it (D24S8 and D32: 4, D16: 2).
UINT depth_plane_bytes(VkFormat f);
// Converts one subresource between Direct3D's interleaved depth-stencil
// layout and the two planes Vulkan copies.
void split_depth_stencil(VkFormat f, const uint8_t* src, UINT src_row, UINT width, UINT rows, uint8_t* depth,
                         UINT depth_row, uint8_t* stencil, UINT stencil_row);
void join_depth_stencil(VkFormat f, const uint8_t* depth, UINT depth_row, const uint8_t* stencil, UINT stencil_row,
                        UINT width, UINT rows, uint8_t* dst, UINT dst_row);
// Image copy regions of a box of a subresource, one per aspect, reading
// from (or writing to) a buffer laid out as `layout` describes.
struct LinearPlacement {
  VkDeviceSize depth_or_color = 0;  // offset of the first plane
  VkDeviceSize stencil = 0;         // offset of the stencil plane
  UINT row_texels = 0;              // texels per row of the buffer (0 = tight)
  UINT rows = 0;                    // rows per slice (0 = tight)
};
UINT image_copy_regions(const TextureCore& t, UINT sub, const VkOffset3D& offset, const VkExtent3D& extent,
                        const LinearPlacement& place, VkBufferImageCopy* regions);

}  // namespace plov::d3d11
