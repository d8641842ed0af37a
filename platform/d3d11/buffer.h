// Buffers. Dynamic, staging and constant buffers live in host-visible
// memory in one or more versions: a discard (or a whole update of a constant
// buffer) moves to a version the GPU no longer reads, so the CPU never waits.
#pragma once

#include <deque>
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
  VkDeviceSize offset() const { return versions_[current_].offset; }  // of the current version in vk()
  uint8_t* data() const { return versions_[current_].data; }
  // Records that the current version is used by the commands being recorded.
  void use() { versions_[current_].last_use = device_->recording_serial(); }
  uint64_t last_use() const { return versions_[current_].last_use; }
  // A copy recorded into the current version: data() shows its contents only
  // once the GPU has run it. A write by the CPU makes data() right again.
  void gpu_writes() { gpu_write_ = device_->recording_serial(); }
  void cpu_writes() { gpu_write_ = 0; }
  bool cpu_contents() { return gpu_write_ == 0 || !device_->busy(gpu_write_); }
  // Moves to a version the GPU does not use any more; false when out of memory.
  bool rename();
  // Number of versions made so far (for tests of the renaming rule).
  size_t version_count() const { return versions_.size(); }

 protected:
  bool supports(REFIID riid) override { return riid == IID_ID3D11Resource || riid == IID_ID3D11Buffer; }

 private:
  using Child::Child;
  ~Buffer() override;
  // A version is one slot of a slab; host buffers grow by slabs of doubling size.
  struct Version {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    uint8_t* data = nullptr;
    uint64_t last_use = 0;
  };
  struct Slab {
    VkBuffer buffer = VK_NULL_HANDLE;
    Allocation memory;
  };
  bool add_slab(size_t slots);

  D3D11_BUFFER_DESC desc_{};
  bool host_ = false;
  VkBufferUsageFlags usage_ = 0;
  std::vector<Slab> slabs_;
  VkDeviceSize slot_size_ = 0;
  std::vector<Version> versions_;
  std::deque<size_t> retired_;  // versions left by renames, oldest first
  size_t current_ = 0;
  uint64_t gpu_write_ = 0;  // serial of the last copy into the buffer that data() may not show yet
};

inline Buffer* as_buffer(ID3D11Buffer* b) { return static_cast<Buffer*>(b); }

}  // namespace plov::d3d11
