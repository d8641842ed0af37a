/*
 * Creates textures as Vulkan images or, for staging usage, as mapped buffers, fills them with data
 * and translates between Direct3D's packed depth-stencil texels and Vulkan's separate planes. The
 * create functions copy the description into a TextureCore, and init_core validates it, picks the
 * kind of storage and sends initial data through upload_texture. Images are moved to the GENERAL
 * layout at creation and stay there, so later copies name that layout without tracking it.
 * Destruction is handed to the device to run later, because submitted commands may still use the
 * image, buffer or memory.
 */
#include "texture.h"

#include <algorithm>

#include "context.h"

namespace plov::d3d11 {

// Size of one depth texel in a Vulkan buffer copy: 2 bytes for D16, and 4 for both the 24-bit and
// the float depth, where 24-bit depth fills the low bits of a 32-bit word.
UINT depth_plane_bytes(VkFormat f) { return f == VK_FORMAT_D16_UNORM ? 2 : 4; }

// Turns Direct3D rows into a depth plane and a stencil plane of one byte a texel. All row
// distances are in bytes, and stencil is touched only for the two combined formats.
void split_depth_stencil(VkFormat f, const uint8_t* src, UINT src_row, UINT width, UINT rows, uint8_t* depth,
                         UINT depth_row, uint8_t* stencil, UINT stencil_row) {
  for (UINT y = 0; y < rows; ++y) {
    const uint8_t* s = src + size_t(y) * src_row;
    uint8_t* d = depth + size_t(y) * depth_row;
    if (f == VK_FORMAT_D24_UNORM_S8_UINT) {
      uint8_t* st = stencil + size_t(y) * stencil_row;
      for (UINT x = 0; x < width; ++x) {
        uint32_t v;
        // Copied with memcpy because the caller's pointer and pitch need not be aligned to 4
        // bytes.
        std::memcpy(&v, s + 4 * x, 4);
        // Depth is the low 24 bits and stencil the top 8: 0x80ffffff splits into depth 0x00ffffff
        // and stencil 0x80.
        uint32_t dv = v & 0xffffff;
        std::memcpy(d + 4 * x, &dv, 4);
        st[x] = uint8_t(v >> 24);
      }
    } else if (f == VK_FORMAT_D32_SFLOAT_S8_UINT) {
      // Direct3D keeps 8 bytes a texel: the float depth, the stencil, 24 unused bits.
      uint8_t* st = stencil + size_t(y) * stencil_row;
      for (UINT x = 0; x < width; ++x) {
        std::memcpy(d + 4 * x, s + 8 * x, 4);
        // Texel 2 starts at byte 16, so its stencil is byte 20.
        st[x] = s[8 * x + 4];
      }
    } else {
      // Only the texels are copied, not the padding that a larger row distance leaves after them.
      std::memcpy(d, s, size_t(width) * depth_plane_bytes(f));
    }
  }
}

// The reverse of split_depth_stencil, building Direct3D's texels from the two planes.
void join_depth_stencil(VkFormat f, const uint8_t* depth, UINT depth_row, const uint8_t* stencil, UINT stencil_row,
                        UINT width, UINT rows, uint8_t* dst, UINT dst_row) {
  for (UINT y = 0; y < rows; ++y) {
    const uint8_t* d = depth + size_t(y) * depth_row;
    uint8_t* o = dst + size_t(y) * dst_row;
    if (f == VK_FORMAT_D24_UNORM_S8_UINT) {
      const uint8_t* st = stencil + size_t(y) * stencil_row;
      for (UINT x = 0; x < width; ++x) {
        uint32_t v;
        std::memcpy(&v, d + 4 * x, 4);
        // The mask matters because Vulkan leaves the top 8 bits undefined when it copies 24-bit
        // depth to a buffer. Depth 0x00ffffff and stencil 0x80 give 0x80ffffff.
        v = (v & 0xffffff) | uint32_t(st[x]) << 24;
        std::memcpy(o + 4 * x, &v, 4);
      }
    } else if (f == VK_FORMAT_D32_SFLOAT_S8_UINT) {
      const uint8_t* st = stencil + size_t(y) * stencil_row;
      for (UINT x = 0; x < width; ++x) {
        std::memcpy(o + 8 * x, d + 4 * x, 4);
        o[8 * x + 4] = st[x];
        // The unused bytes are cleared so that the result does not depend on what the destination
        // held before.
        std::memset(o + 8 * x + 5, 0, 3);
      }
    } else {
      std::memcpy(o, d, size_t(width) * depth_plane_bytes(f));
    }
  }
}

VkImageAspectFlags TextureCore::aspects() const {
  if (!is_depth_format(vk_format)) return VK_IMAGE_ASPECT_COLOR_BIT;
  // A layout change of a combined format has to name both aspects, and create_image takes its
  // barrier range from here.
  return VK_IMAGE_ASPECT_DEPTH_BIT | (has_stencil(vk_format) ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
}

// Describes a copy between a buffer and one subresource. The caller's array needs room for two
// regions, since Vulkan takes one aspect per region and a combined format therefore needs one for
// depth and one for stencil.
UINT image_copy_regions(const TextureCore& t, UINT sub, const VkOffset3D& offset, const VkExtent3D& extent,
                        const LinearPlacement& place, VkBufferImageCopy* regions) {
  const bool is3d = t.dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D;
  VkBufferImageCopy r{};
  r.bufferOffset = place.depth_or_color;
  // Counted in texels and not bytes, so the same value serves depth and stencil although their
  // texel sizes differ. Zero here and in the height means tightly packed rows.
  r.bufferRowLength = place.row_texels;
  r.bufferImageHeight = place.rows;
  r.imageSubresource.mipLevel = t.mip_of(sub);
  // A 3D image has a single layer in Vulkan; its slices are addressed by the z of the offset.
  r.imageSubresource.baseArrayLayer = is3d ? 0 : t.layer_of(sub);
  r.imageSubresource.layerCount = 1;
  r.imageOffset = offset;
  r.imageExtent = extent;
  if (!is_depth_format(t.vk_format)) {
    r.imageSubresource.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    regions[0] = r;
    return 1;
  }
  r.imageSubresource.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
  regions[0] = r;
  if (!has_stencil(t.vk_format)) return 1;
  r.bufferOffset = place.stencil;
  r.imageSubresource.aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
  regions[1] = r;
  return 2;
}

namespace {

bool create_image(Device* d, TextureCore& t) {
  VkImageCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ci.imageType = t.dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
  ci.format = t.vk_format;
  ci.extent = {t.width, t.height, t.depth};
  ci.mipLevels = t.mips;
  ci.arrayLayers = t.layers;
  ci.samples = VkSampleCountFlagBits(t.samples);
  ci.tiling = VK_IMAGE_TILING_OPTIMAL;
  ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  const bool depth = is_depth_format(t.vk_format);
  VkFormatProperties fp;
  vkGetPhysicalDeviceFormatProperties(d->physical(), t.vk_format, &fp);
  const auto feat = fp.optimalTilingFeatures;
  // Transfers both ways are always enabled: uploads write the image, and copies such as the blit
  // at Present read it, whatever the bind flags say.
  VkImageUsageFlags u = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  // Asked of the format first, because an image may not be created with a usage its format lacks.
  if (feat & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) u |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (t.bind & D3D11_BIND_RENDER_TARGET) u |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if ((t.bind & D3D11_BIND_DEPTH_STENCIL) || depth) u |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  if (t.bind & D3D11_BIND_UNORDERED_ACCESS) u |= VK_IMAGE_USAGE_STORAGE_BIT;
  ci.usage = u;
  // Lets a view read the image in another compatible format. Depth formats are left out, as they
  // are compatible only with themselves.
  if (!depth) ci.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  // Vulkan accepts this flag only for square images with at least 6 layers.
  if ((t.misc & D3D11_RESOURCE_MISC_TEXTURECUBE) && t.layers >= 6 && t.width == t.height)
    ci.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  if (vkCreateImage(d->vk(), &ci, nullptr, &t.image) != VK_SUCCESS) return false;
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(d->vk(), t.image, &req);
  // The handle is cleared after destroying the image, because the texture's destructor later runs
  // destroy_core, which would otherwise destroy it a second time.
  if (!d->allocate(req, false, &t.memory)) {
    vkDestroyImage(d->vk(), t.image, nullptr);
    t.image = VK_NULL_HANDLE;
    return false;
  }
  vkBindImageMemory(d->vk(), t.image, t.memory.memory, 0);
  // Every image lives in the GENERAL layout from here on.
  d->context()->end_rendering();
  VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  // The first use is not known yet, so all later reads and writes are made to wait for the layout
  // change.
  b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = t.image;
  b.subresourceRange = {t.aspects(), 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
  d->context()->record([b](VkCommandBuffer cmd) {
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &b);
  });
  d->mark_used();
  return true;
}

// Places all subresources in one mapped buffer and notes the position of each in layouts. For a
// 5x3 D24S8 level, depth rows take 20 bytes and the plane 60, stencil starts at 64 and takes 15,
// and the next level starts at 80.
bool create_staging(Device* d, TextureCore& t) {
  VkDeviceSize total = 0, shadow_total = 0;
  const bool ds = is_depth_format(t.vk_format);
  t.layouts.resize(t.subresources());
  t.shadow_offsets.resize(t.subresources());
  for (UINT s = 0; s < t.subresources(); ++s) {
    const UINT mip = t.mip_of(s);
    const UINT w = t.level_width(mip), h = t.level_height(mip), dd = t.level_depth(mip);
    TextureCore::Layout& l = t.layouts[s];
    l.row = ds ? w * depth_plane_bytes(t.vk_format) : row_bytes(*t.format, w);
    l.rows = ds ? h : row_count(*t.format, h);
    l.slice = l.row * l.rows;
    // Rounds up to a multiple of 16: 60 becomes 64 and 64 stays. This covers the multiple of 4
    // that Vulkan asks of depth and stencil copy offsets.
    total = (total + 15) / 16 * 16;
    l.offset = total;
    total += VkDeviceSize(l.slice) * dd;
    if (ds && has_stencil(t.vk_format)) {
      total = (total + 15) / 16 * 16;
      l.stencil = total;
      total += VkDeviceSize(w) * h * dd;
    }
    t.shadow_offsets[s] = shadow_total;
    // Only depth formats get shadow space, since their separate planes are not the packed layout
    // Direct3D works with.
    if (ds) shadow_total += VkDeviceSize(t.d3d_slice(mip)) * dd;
  }
  VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bci.size = total;
  bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if (vkCreateBuffer(d->vk(), &bci, nullptr, &t.staging) != VK_SUCCESS) return false;
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(d->vk(), t.staging, &req);
  if (!d->allocate(req, true, &t.memory)) {
    vkDestroyBuffer(d->vk(), t.staging, nullptr);
    t.staging = VK_NULL_HANDLE;
    return false;
  }
  vkBindBufferMemory(d->vk(), t.staging, t.memory.memory, 0);
  // Fresh mapped memory has undefined contents, so a staging texture that nobody has written reads
  // as zeros.
  std::memset(t.memory.mapped, 0, total);
  t.shadow.assign(shadow_total, 0);
  return true;
}

// Validates first and allocates afterwards, so a bad description costs no Vulkan objects. A
// failure may leave the core partly built; the caller then releases the texture, whose destructor
// frees what exists.
HRESULT init_core(Device* d, TextureCore& t, const D3D11_SUBRESOURCE_DATA* data) {
  t.format = format_info(t.format ? t.format->format : DXGI_FORMAT_UNKNOWN);
  // The create functions store whatever format_info returned, which is null for a format it does
  // not know.
  if (!t.format) return E_INVALIDARG;
  if (t.width == 0 || t.height == 0 || t.depth == 0 || t.layers == 0) return E_INVALIDARG;
  if (t.width > 16384 || t.height > 16384 || t.depth > 2048 || t.layers > 2048) return E_INVALIDARG;
  UINT full = 1;
  // Counts the levels down to 1x1x1: for 256x64 the largest side is halved 8 times, so full is 9.
  // A mip count of 0 asks for all of them and a higher one is refused.
  for (UINT m = std::max({t.width, t.height, t.depth}); m > 1; m >>= 1) ++full;
  if (t.mips == 0) t.mips = full;
  if (t.mips > full) return E_INVALIDARG;
  if (t.samples != 1 && t.samples != 2 && t.samples != 4 && t.samples != 8) return E_INVALIDARG;
  if (t.samples > 1 && (t.mips != 1 || t.usage == D3D11_USAGE_STAGING)) return E_INVALIDARG;
  // An immutable texture cannot be written later, so its contents must come with the creation.
  if (t.usage == D3D11_USAGE_IMMUTABLE && (!data || !data->pSysMem)) return E_INVALIDARG;
  if (t.usage == D3D11_USAGE_STAGING && t.bind) return E_INVALIDARG;
  // Block-compressed formats cannot be drawn to.
  if (t.format->block > 1 && (t.bind & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_DEPTH_STENCIL))) return E_INVALIDARG;
  t.vk_format = image_format(*t.format, t.bind);
  if (t.vk_format == VK_FORMAT_UNDEFINED) return E_INVALIDARG;
  if (t.usage == D3D11_USAGE_STAGING) {
    if (!create_staging(d, t)) return E_OUTOFMEMORY;
  } else if (!create_image(d, t)) {
    return E_OUTOFMEMORY;
  }
  t.pending.resize(t.subresources());
  t.map_write.resize(t.subresources());
  if (data) {
    // data must point to one entry per subresource, not just one. Entries with a null pointer are
    // skipped and leave their subresource without initial data.
    for (UINT s = 0; s < t.subresources(); ++s) {
      if (!data[s].pSysMem) continue;
      if (!upload_texture(d, t, s, nullptr, data[s].pSysMem, data[s].SysMemPitch, data[s].SysMemSlicePitch))
        return E_OUTOFMEMORY;
    }
  }
  return S_OK;
}

}  // namespace

// Writes a box, or the whole subresource when box is null. Staging textures are written in place
// by the CPU; images go through upload space and a recorded copy, so the caller's data is no
// longer needed once this returns.
bool upload_texture(Device* d, TextureCore& t, UINT sub, const D3D11_BOX* box, const void* data, UINT row_pitch,
                    UINT depth_pitch) {
  if (sub >= t.subresources() || !data) return false;
  const UINT mip = t.mip_of(sub);
  UINT x0 = 0, y0 = 0, z0 = 0, x1 = t.level_width(mip), y1 = t.level_height(mip), z1 = t.level_depth(mip);
  if (box) {
    // An empty box counts as success with nothing to do, and it is tested before the bounds, so it
    // succeeds even when it lies outside the level.
    if (box->left >= box->right || box->top >= box->bottom || box->front >= box->back) return true;
    if (box->right > x1 || box->bottom > y1 || box->back > z1) return false;
    x0 = box->left, y0 = box->top, z0 = box->front, x1 = box->right, y1 = box->bottom, z1 = box->back;
  }
  const FormatInfo& f = *t.format;
  const UINT w = x1 - x0, h = y1 - y0, depth = z1 - z0;
  const bool ds = is_depth_format(t.vk_format);
  const UINT rows = ds ? h : row_count(f, h);
  const UINT src_row_bytes = row_bytes(f, w);
  // A zero pitch means packed data. The row pitch has to be settled first because the depth pitch
  // is derived from it.
  if (row_pitch == 0) row_pitch = src_row_bytes;
  if (depth_pitch == 0) depth_pitch = row_pitch * rows;
  const auto* src = static_cast<const uint8_t*>(data);

  if (t.usage == D3D11_USAGE_STAGING) {
    // The CPU is about to write memory the GPU may still be reading or filling, so the last use
    // must be over.
    d->wait(t.last_use);
    const TextureCore::Layout& l = t.layouts[sub];
    auto* base = static_cast<uint8_t*>(t.memory.mapped);
    for (UINT z = 0; z < depth; ++z) {
      const uint8_t* s = src + size_t(z) * depth_pitch;
      if (ds) {
        const UINT dbytes = depth_plane_bytes(t.vk_format);
        // The stencil plane has one byte a texel and no padding, so its row distance is the width
        // of the level and not of the box.
        split_depth_stencil(t.vk_format, s, row_pitch, w, h,
                            base + l.offset + size_t(z0 + z) * l.slice + size_t(y0) * l.row + size_t(x0) * dbytes,
                            l.row,
                            base + l.stencil + size_t(z0 + z) * t.level_width(mip) * t.level_height(mip) +
                                size_t(y0) * t.level_width(mip) + x0,
                            t.level_width(mip));
      } else {
        // Positions in compressed data count blocks: with 4x4 blocks, x0 = 8 skips 2 blocks and y0
        // = 8 skips 2 rows of blocks.
        const UINT by = y0 / f.block, bx = x0 / f.block;
        for (UINT r = 0; r < rows; ++r)
          std::memcpy(base + l.offset + size_t(z0 + z) * l.slice + size_t(by + r) * l.row + size_t(bx) * f.block_bytes,
                      s + size_t(r) * row_pitch, src_row_bytes);
      }
    }
    return true;
  }

  // Images: pack into upload space in the layout Vulkan copies, then copy.
  const UINT plane_row = ds ? w * depth_plane_bytes(t.vk_format) : src_row_bytes;
  const VkDeviceSize plane = VkDeviceSize(plane_row) * rows * depth;
  const VkDeviceSize stencil = ds && has_stencil(t.vk_format) ? VkDeviceSize(w) * h * depth : 0;
  UploadSpace up;
  // The extra 16 bytes pay for rounding the stencil start up: a 60-byte depth plane puts the
  // stencil at 64, 4 bytes later than the plain sum allows for.
  if (!d->upload(plane + stencil + 16, f.block_bytes, &up)) return false;
  const VkDeviceSize stencil_at = (plane + 15) / 16 * 16;
  for (UINT z = 0; z < depth; ++z) {
    const uint8_t* s = src + size_t(z) * depth_pitch;
    uint8_t* o = up.data + size_t(z) * plane_row * rows;
    if (ds)
      split_depth_stencil(t.vk_format, s, row_pitch, w, h, o, plane_row, up.data + stencil_at + size_t(z) * w * h, w);
    else
      for (UINT r = 0; r < rows; ++r) std::memcpy(o + size_t(r) * plane_row, s + size_t(r) * row_pitch, plane_row);
  }
  Context* c = d->context();
  // Copies may not run inside a rendering pass. The barrier after this orders the copy behind
  // earlier work on the image, and the one at the end lets later commands see the new texels.
  c->end_rendering();
  c->barrier();
  VkBufferImageCopy regions[2];
  // The offsets count from the start of the buffer, so the position of the upload space is added
  // to both. The zeros declare the planes tightly packed, as the loop above wrote them.
  LinearPlacement place{up.offset, up.offset + stencil_at, 0, 0};
  UINT n = image_copy_regions(t, sub, {int32_t(x0), int32_t(y0), int32_t(z0)}, {w, h, depth}, place, regions);
  const VkImage image = t.image;
  // Everything is captured by value, the regions included, so the command does not depend on this
  // function's locals.
  c->record([up, image, n, regions](VkCommandBuffer cmd) {
    vkCmdCopyBufferToImage(cmd, up.buffer, image, VK_IMAGE_LAYOUT_GENERAL, n, regions);
  });
  d->mark_used();
  t.touch(d, true);
  c->barrier();
  return true;
}

template <>
void Texture2D::GetDesc(D3D11_TEXTURE2D_DESC* desc) {
  // This is the stored description, in which a requested mip count of 0 has been replaced by the
  // real one.
  if (desc) *desc = core.desc2d;
}
template <>
void Texture3D::GetDesc(D3D11_TEXTURE3D_DESC* desc) {
  if (desc) *desc = core.desc3d;
}
template <>
bool Texture2D::supports(REFIID riid) {
  return riid == IID_ID3D11Resource || riid == IID_ID3D11Texture2D;
}
template <>
bool Texture3D::supports(REFIID riid) {
  return riid == IID_ID3D11Resource || riid == IID_ID3D11Texture3D;
}

// The handles are copied out because the texture object is gone by the time the deferred function
// runs. A core has an image or a staging buffer, or neither after a failed creation, which the
// null tests allow for. The memory is freed after the object bound to it.
static void destroy_core(Device* d, const TextureCore& t) {
  VkDevice vk = d->vk();
  VkImage image = t.image;
  VkBuffer staging = t.staging;
  Allocation mem = t.memory;
  d->defer([vk, image, staging, mem, d] {
    if (image) vkDestroyImage(vk, image, nullptr);
    if (staging) vkDestroyBuffer(vk, staging, nullptr);
    d->free(mem);
  });
}

template <>
Texture2D::~TextureObject() {
  destroy_core(device_, core);
}
template <>
Texture3D::~TextureObject() {
  destroy_core(device_, core);
}

HRESULT create_texture2d(Device* d, const D3D11_TEXTURE2D_DESC& desc, const D3D11_SUBRESOURCE_DATA* data,
                         Texture2D** out) {
  auto* t = new (std::nothrow) Texture2D(d);
  if (!t) return E_OUTOFMEMORY;
  TextureCore& c = t->core;
  c.dimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
  c.width = desc.Width;
  c.height = desc.Height;
  c.mips = desc.MipLevels;
  c.layers = desc.ArraySize;
  c.samples = desc.SampleDesc.Count;
  c.usage = desc.Usage;
  c.bind = desc.BindFlags;
  c.misc = desc.MiscFlags;
  c.format = format_info(desc.Format);
  HRESULT hr = init_core(d, c, data);
  if (FAILED(hr)) {
    // Drops the only reference, so the destructor cleans up whatever init_core had made; out is
    // left unwritten.
    t->Release();
    return hr;
  }
  c.desc2d = desc;
  // Set after init_core, which turns a mip count of 0 into the real one: a 256x256 texture then
  // reports 9.
  c.desc2d.MipLevels = c.mips;
  *out = t;
  return S_OK;
}

// Works like create_texture2d, but sets a depth and leaves layers and samples at the defaults of
// TextureCore, since the 3D description has neither.
HRESULT create_texture3d(Device* d, const D3D11_TEXTURE3D_DESC& desc, const D3D11_SUBRESOURCE_DATA* data,
                         Texture3D** out) {
  auto* t = new (std::nothrow) Texture3D(d);
  if (!t) return E_OUTOFMEMORY;
  TextureCore& c = t->core;
  c.dimension = D3D11_RESOURCE_DIMENSION_TEXTURE3D;
  c.width = desc.Width;
  c.height = desc.Height;
  c.depth = desc.Depth;
  c.mips = desc.MipLevels;
  c.usage = desc.Usage;
  c.bind = desc.BindFlags;
  c.misc = desc.MiscFlags;
  c.format = format_info(desc.Format);
  HRESULT hr = init_core(d, c, data);
  if (FAILED(hr)) {
    t->Release();
    return hr;
  }
  c.desc3d = desc;
  c.desc3d.MipLevels = c.mips;
  *out = t;
  return S_OK;
}

// Gives the core shared by both texture kinds, or null for a null resource or any other kind, so
// callers must test the result. The pointer goes into the object and adds no reference; it is
// valid only while the resource lives.
TextureCore* texture_core(ID3D11Resource* resource) {
  if (!resource) return nullptr;
  D3D11_RESOURCE_DIMENSION dim;
  resource->GetType(&dim);
  // The dimension is asked first because a static_cast checks nothing. The cast goes down to the
  // interface and then to the class, which relies on the resource having been made by this layer.
  if (dim == D3D11_RESOURCE_DIMENSION_TEXTURE2D)
    return &static_cast<Texture2D*>(static_cast<ID3D11Texture2D*>(resource))->core;
  if (dim == D3D11_RESOURCE_DIMENSION_TEXTURE3D)
    return &static_cast<Texture3D*>(static_cast<ID3D11Texture3D*>(resource))->core;
  return nullptr;
}

}  // namespace plov::d3d11
