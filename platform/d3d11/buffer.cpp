#include "buffer.h"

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
  b->host_ = desc.Usage == D3D11_USAGE_DYNAMIC || desc.Usage == D3D11_USAGE_STAGING ||
             (desc.BindFlags & D3D11_BIND_CONSTANT_BUFFER);
  VkBufferUsageFlags u = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if (desc.BindFlags & D3D11_BIND_VERTEX_BUFFER) u |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if (desc.BindFlags & D3D11_BIND_INDEX_BUFFER) u |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  if (desc.BindFlags & D3D11_BIND_CONSTANT_BUFFER) u |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  if (desc.BindFlags & (D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS))
    u |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
  b->usage_ = u;
  b->versions_.emplace_back();
  if (!b->make_version(&b->versions_[0])) {
    b->versions_.clear();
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
      device->context()->end_rendering();
      device->context()->barrier();
      VkBufferCopy region{up.offset, 0, desc.ByteWidth};
      vkCmdCopyBuffer(device->cmd(), up.buffer, b->vk(), 1, &region);
      device->mark_used();
      b->use();
    }
  } else if (b->host_) {
    std::memset(b->data(), 0, desc.ByteWidth);
  }
  *out = b;
  return S_OK;
}

bool Buffer::make_version(Version* v) {
  VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bci.size = desc_.ByteWidth;
  bci.usage = usage_;
  if (vkCreateBuffer(device_->vk(), &bci, nullptr, &v->buffer) != VK_SUCCESS) return false;
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(device_->vk(), v->buffer, &req);
  if (!device_->allocate(req, host_, &v->memory)) {
    vkDestroyBuffer(device_->vk(), v->buffer, nullptr);
    v->buffer = VK_NULL_HANDLE;
    return false;
  }
  vkBindBufferMemory(device_->vk(), v->buffer, v->memory.memory, 0);
  return true;
}

bool Buffer::rename() {
  const uint64_t done = device_->completed_serial();
  if (versions_[current_].last_use <= done) return true;  // the GPU is done with it: reuse in place
  for (size_t i = 0; i < versions_.size(); ++i) {
    if (versions_[i].last_use <= done) {
      current_ = i;
      device_->context()->buffer_renamed();
      return true;
    }
  }
  Version v;
  if (!make_version(&v)) return false;
  versions_.push_back(v);
  current_ = versions_.size() - 1;
  device_->context()->buffer_renamed();
  return true;
}

Buffer::~Buffer() {
  VkDevice vk = device_->vk();
  for (const Version& v : versions_) {
    Device* d = device_;
    device_->defer([vk, v, d] {
      vkDestroyBuffer(vk, v.buffer, nullptr);
      d->free(v.memory);
    });
  }
}

}  // namespace plov::d3d11
