// What the four view kinds share: format resolution against the texture and view creation.
#include "view.h"

namespace plov::d3d11 {

// Turns a request to view a texture into a Vulkan image view. view_format settles format, aspect
// and swizzle or refuses the request, clamp_count trims runs of mips or layers to what the texture
// has, and make_view fills the ViewCore from those results. Callers check the resource first,
// because make_view uses the texture without a null test. ViewCore::destroy later hands the image
// view to the device for deferred destruction.
static VkComponentMapping mapping(Swizzle s) {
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
bool view_format(const TextureCore& t, DXGI_FORMAT requested, bool attachment, VkFormat* vk, VkImageAspectFlags* aspect,
                 Swizzle* swizzle) {
  const FormatInfo* f = format_info(requested == DXGI_FORMAT_UNKNOWN ? t.format->format : requested);
  if (!f) return false;
  *swizzle = f->swizzle;
  // A depth image is viewed in its own format, so the requested format must map to that same depth
  // format. An attachment takes the texture's full aspects; a sampled view has to pick either
  // depth or stencil.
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
  // Comparing with total - first avoids overflow in first + count. With total 5 and first 2, a
  // count of -1 or 9 gives 3.
  return count == UINT(-1) || count > total - first ? total - first : count;
}

void ViewCore::destroy(Device* d) {
  if (!view) return;
  VkDevice vk = d->vk();
  VkImageView v = view;
  // The handles are captured by value, since the ViewCore may be gone when this runs.
  d->defer([vk, v] { vkDestroyImageView(vk, v, nullptr); });
  view = VK_NULL_HANDLE;
}

}  // namespace plov::d3d11
