/*
 * Creates D3D11 buffers on Vulkan and moves them to other storage while the GPU still reads the
 * old. A new buffer starts with one slab holding one version, filled directly when host-visible
 * and by a recorded copy otherwise. Renaming switches current_ to another version, judging by
 * last_use serials whether it is idle, and adds a slab when the oldest retired one is still busy.
 * Versions are only ever appended, so their indices stay valid.
 */
#include "buffer.h"

#include <algorithm>

#include "context.h"

namespace plov::d3d11 {

HRESULT Buffer::create(Device* device, const D3D11_BUFFER_DESC& desc, const D3D11_SUBRESOURCE_DATA* data,
                       Buffer** out) {
  if (desc.ByteWidth == 0 || desc.Usage > D3D11_USAGE_STAGING) return E_INVALIDARG;
  if (desc.Usage == D3D11_USAGE_IMMUTABLE && (!data || !data->pSysMem)) return E_INVALIDARG;
  if (desc.Usage == D3D11_USAGE_DYNAMIC && !(desc.CPUAccessFlags & D3D11_CPU_ACCESS_WRITE)) return E_INVALIDARG;
  if (desc.Usage == D3D11_USAGE_STAGING && (desc.BindFlags || !desc.CPUAccessFlags)) return E_INVALIDARG;
  if ((desc.BindFlags & D3D11_BIND_CONSTANT_BUFFER) && (desc.ByteWidth % 16 || desc.ByteWidth > 65536))
    return E_INVALIDARG;
  auto* b = new (std::nothrow) Buffer(device);
  if (!b) return E_OUTOFMEMORY;
  b->desc_ = desc;
  // A constant buffer is host-visible even with default usage, so the CPU can write it directly.
  b->host_ = desc.Usage == D3D11_USAGE_DYNAMIC || desc.Usage == D3D11_USAGE_STAGING ||
             (desc.BindFlags & D3D11_BIND_CONSTANT_BUFFER);
  VkBufferUsageFlags u = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if (desc.BindFlags & D3D11_BIND_VERTEX_BUFFER) u |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if (desc.BindFlags & D3D11_BIND_INDEX_BUFFER) u |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  if (desc.BindFlags & D3D11_BIND_CONSTANT_BUFFER) u |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  if ((desc.BindFlags & D3D11_BIND_STREAM_OUTPUT) && device->xfb().begin)
    u |= VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_BUFFER_BIT_EXT;
  if (desc.BindFlags & (D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS))
    u |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
  b->usage_ = u;
  const VkDeviceSize align = 256;  // covers every offset alignment Vulkan asks of uniform and vertex data
  // Rounded up so that each slot of a slab starts on a multiple of 256: 300 bytes take 512.
  b->slot_size_ = (VkDeviceSize(desc.ByteWidth) + align - 1) / align * align;
  if (!b->add_slab(1)) {
    b->Release();
    return E_OUTOFMEMORY;
  }
  if (data && data->pSysMem) {
    if (b->host_) {
      std::memcpy(b->data(), data->pSysMem, desc.ByteWidth);
    } else {
      UploadSpace up;
      if (!device->upload(desc.ByteWidth, 16, &up)) {
        b->Release();
        return E_OUTOFMEMORY;
      }
      std::memcpy(up.data, data->pSysMem, desc.ByteWidth);
      // Vulkan forbids vkCmdCopyBuffer while rendering is active, so that has to end before the
      // copy is recorded.
      device->context()->end_rendering();
      device->context()->barrier();
      VkBufferCopy region{up.offset, 0, desc.ByteWidth};
      const VkBuffer target = b->vk();
      device->context()->record(
          [up, target, region](VkCommandBuffer cmd) { vkCmdCopyBuffer(cmd, up.buffer, target, 1, &region); });
      device->mark_used();
      b->use();
    }
  } else if (b->host_) {
    std::memset(b->data(), 0, desc.ByteWidth);
  }
  *out = b;
  return S_OK;
}

// On failure slabs_ and versions_ stay as they were, so the current version remains usable.
bool Buffer::add_slab(size_t slots) {
  Slab slab;
  VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bci.size = slot_size_ * slots;
  bci.usage = usage_;
  if (vkCreateBuffer(device_->vk(), &bci, nullptr, &slab.buffer) != VK_SUCCESS) return false;
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(device_->vk(), slab.buffer, &req);
  if (!device_->allocate(req, host_, &slab.memory)) {
    vkDestroyBuffer(device_->vk(), slab.buffer, nullptr);
    return false;
  }
  vkBindBufferMemory(device_->vk(), slab.buffer, slab.memory.memory, 0);
  slabs_.push_back(slab);
  for (size_t i = 0; i < slots; ++i) {
    Version v;
    v.buffer = slab.buffer;
    v.offset = slot_size_ * i;
    v.data = slab.memory.mapped ? static_cast<uint8_t*>(slab.memory.mapped) + v.offset : nullptr;
    versions_.push_back(v);
  }
  return true;
}

bool Buffer::rename() {
  if (versions_[current_].last_use <= device_->completed_cached()) return true;  // idle: reuse in place
  // Pushed before the front is read, so the list is never empty there. With no other version
  // retired, the front is the current one itself, which is taken again if the GPU has finished
  // with it by now.
  retired_.push_back(current_);
  // The oldest retired version is the first the GPU lets go of.
  const size_t oldest = retired_.front();
  if (versions_[oldest].last_use <= device_->completed_cached() ||
      versions_[oldest].last_use <= device_->completed_serial()) {
    retired_.pop_front();
    current_ = oldest;
  } else {
    const size_t first_new = versions_.size();
    // As many slots as there are versions, at least 4 and at most 1024: 1 version gains 4, then 5
    // gain 5.
    const size_t slots = std::min<size_t>(std::max<size_t>(versions_.size(), 4), 1024);
    if (!add_slab(slots)) {
      // Undoes the push above, since current_ stays in use and must not be listed as retired.
      retired_.pop_back();
      return false;
    }
    current_ = first_new;
    for (size_t i = first_new + 1; i < versions_.size(); ++i) retired_.push_front(i);  // idle, reusable first
  }
  device_->context()->buffer_renamed(this);
  return true;
}

Buffer::~Buffer() {
  VkDevice vk = device_->vk();
  Device* d = device_;
  // Handles are captured by value, not through this, so the deferred work can run after the object
  // is gone.
  for (const Slab& slab : slabs_) {
    device_->defer([vk, slab, d] {
      vkDestroyBuffer(vk, slab.buffer, nullptr);
      d->free(slab.memory);
    });
  }
}

}  // namespace plov::d3d11
