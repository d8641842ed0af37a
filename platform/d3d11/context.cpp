// The immediate context as an object: its lifetime (the pipeline cache and the
// stand-ins for unbound slots it owns) and its interface identity. Bindings are
// in context_bindings.cpp, command recording in context_commands.cpp.
#include "context.h"

#include <cstring>

namespace plov::d3d11 {

Context::Context(Device* device) : device_(device), pipelines_(std::make_unique<PipelineCache>(device)) {
  std::memset(&key_, 0, sizeof key_);
}

Context::~Context() {
  play_held();
  clear_state();
  pipelines_.reset();
  VkDevice vk = device_->vk();
  for (VkImageView v : {dummy_2d_, dummy_array_, dummy_cube_, dummy_3d_})
    if (v) vkDestroyImageView(vk, v, nullptr);
  if (dummy_image_) vkDestroyImage(vk, dummy_image_, nullptr);
  if (dummy_image3d_) vkDestroyImage(vk, dummy_image3d_, nullptr);
  if (dummy_buffer_) vkDestroyBuffer(vk, dummy_buffer_, nullptr);
  if (dummy_sampler_) vkDestroySampler(vk, dummy_sampler_, nullptr);
  device_->free(dummy_memory_);
  device_->free(dummy_memory3d_);
  device_->free(dummy_buffer_memory_);
}

HRESULT Context::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (riid == IID_IUnknown || riid == IID_ID3D11DeviceChild || riid == IID_ID3D11DeviceContext) {
    *out = static_cast<ID3D11DeviceContext*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

void Context::GetDevice(ID3D11Device** device) {
  if (!device) return;
  device_->AddRef();
  *device = device_;
}

}  // namespace plov::d3d11
