// Buffers. Dynamic, staging and constant buffers live in host-visible
// memory in one or more versions: a discard (or a whole update of a constant
// buffer) moves to a version the GPU no longer reads, so the CPU never waits.
#pragma once

#include <vector>

#include "device.h"

namespace plov::d3d11 {

class Buffer final : public Child<ID3D11Buffer> {
 public:
  static HRESULT create(Device* device, const D3D11_BUFFER_DESC& desc, const D3D11_SUBRESOURCE_DATA* data,
                        Buffer** out);
  void GetType(D3D11_RESOURCE_DIMENSION* dimension) override {
    if (dimension) *dimension = D3D11_RESOURCE_DIMENSION_BUFFER;
  }
  void GetDesc(D3D11_BUFFER_DESC* desc) override {
    if (desc) *desc = desc_;
  }

  const D3D11_BUFFER_DESC& desc() const { return desc_; }
  bool host() const { return host_; }
  VkBuffer vk() const { return versions_[current_].buffer; }
  uint8_t* data() const { return static_cast<uint8_t*>(versions_[current_].memory.mapped); }
  // Records that the current version is used by the commands being recorded.
  void use() { versions_[current_].last_use = device_->recording_serial(); }
  uint64_t last_use() const { return versions_[current_].last_use; }
  // Moves to a version the GPU does not use any more; false when out of memory.
  bool rename();
  // Number of versions made so far (for tests of the renaming rule).
  size_t version_count() const { return versions_.size(); }

 protected:
  bool supports(REFIID riid) override { return riid == IID_ID3D11Resource || riid == IID_ID3D11Buffer; }

 private:
  using Child::Child;
  ~Buffer() override;
  struct Version {
    VkBuffer buffer = VK_NULL_HANDLE;
    Allocation memory;
    uint64_t last_use = 0;
  };
  bool make_version(Version* v);

  D3D11_BUFFER_DESC desc_{};
  bool host_ = false;
  VkBufferUsageFlags usage_ = 0;
  std::vector<Version> versions_;
  size_t current_ = 0;
};

inline Buffer* as_buffer(ID3D11Buffer* b) { return static_cast<Buffer*>(b); }

}  // namespace plov::d3d11
