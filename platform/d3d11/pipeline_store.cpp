// The device's Vulkan pipeline cache kept between runs (see pipeline_store.h).
#include "pipeline_store.h"

#include <time.h>

#include <cstdio>
#include <cstring>

#include "disk_cache.h"

namespace plov::d3d11 {
namespace {

constexpr char kMagic[8] = {'P', 'L', 'O', 'V', 'P', 'P', 'C', '1'};
constexpr size_t kLimit = 256u << 20;
constexpr uint64_t kSaveGapNs = 1000000000ull;

void digest_of(const std::vector<uint8_t>& data, uint8_t out[32]) {
  disk_cache::Digest d;
  d.add(data.data(), data.size());
  d.finish(out);
}

uint64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
}

}  // namespace

bool PipelineStore::header_matches(const std::vector<uint8_t>& data, const VkPhysicalDeviceProperties& p) {
  VkPipelineCacheHeaderVersionOne h{};
  if (data.size() < sizeof h) return false;
  std::memcpy(&h, data.data(), sizeof h);
  return h.headerSize >= sizeof h && h.headerSize <= data.size() &&
         h.headerVersion == VK_PIPELINE_CACHE_HEADER_VERSION_ONE && h.vendorID == p.vendorID &&
         h.deviceID == p.deviceID && std::memcmp(h.pipelineCacheUUID, p.pipelineCacheUUID, VK_UUID_SIZE) == 0;
}

void PipelineStore::open(VkDevice device, const VkPhysicalDeviceProperties& p) {
  device_ = device;
  const std::string folder = disk_cache::folder("pipelines");
  std::vector<uint8_t> data;
  if (!folder.empty()) {
    disk_cache::Digest d;
    d.add("plov-d3d11 pipelines 1");
    d.add_u64(uint64_t(p.vendorID) << 32 | p.deviceID);
    d.add_u64(p.driverVersion);
    d.add(p.pipelineCacheUUID, VK_UUID_SIZE);
    d.finish(key_);
    char name[64];
    std::snprintf(name, sizeof name, "/vulkan-%04x-%04x-", p.vendorID, p.deviceID);
    path_ = folder + name + disk_cache::hex(p.pipelineCacheUUID, VK_UUID_SIZE) + ".bin";
    if (disk_cache::read(path_, kMagic, key_, kLimit, &data)) {
      loaded_ = header_matches(data, p) ? 1 : -1;
    } else {
      loaded_ = 0;
    }
    if (loaded_ != 1) data.clear();
  }

  VkPipelineCacheCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
  ci.initialDataSize = data.size();
  ci.pInitialData = data.empty() ? nullptr : data.data();
  if (vkCreatePipelineCache(device_, &ci, nullptr, &cache_) != VK_SUCCESS) {
    // Data the driver refuses all the same: start empty.
    ci.initialDataSize = 0;
    ci.pInitialData = nullptr;
    if (loaded_ == 1) loaded_ = -1;
    if (vkCreatePipelineCache(device_, &ci, nullptr, &cache_) != VK_SUCCESS) cache_ = VK_NULL_HANDLE;
  }
  if (loaded_ == 1) {
    digest_of(data, kept_);
    kept_valid_ = true;
  }
}

void PipelineStore::save() {
  std::lock_guard<std::mutex> hold(mutex_);
  save_locked();
}

void PipelineStore::save_locked() {
  const uint64_t created = created_.load(std::memory_order_relaxed);
  if (!cache_ || path_.empty() || created == saved_) return;
  size_t size = 0;
  if (vkGetPipelineCacheData(device_, cache_, &size, nullptr) != VK_SUCCESS || size == 0 || size > kLimit) return;
  std::vector<uint8_t> data(size);
  if (vkGetPipelineCacheData(device_, cache_, &size, data.data()) != VK_SUCCESS) return;
  data.resize(size);
  // A driver whose cache keeps nothing of the pipelines made since (lavapipe
  // keeps its header only) gives the bytes the file holds: not written again.
  uint8_t digest[32];
  digest_of(data, digest);
  if (!kept_valid_ || std::memcmp(digest, kept_, sizeof digest) != 0) {
    if (disk_cache::write(path_, kMagic, key_, data.data(), data.size())) {
      std::memcpy(kept_, digest, sizeof digest);
      kept_valid_ = true;
    }
  }
  saved_ = created;
  last_save_ns_ = now_ns();
}

void PipelineStore::save_if_due() {
  // A present never waits for another thread's save.
  std::unique_lock<std::mutex> hold(mutex_, std::try_to_lock);
  if (!hold.owns_lock() || created_.load(std::memory_order_relaxed) == saved_) return;
  if (last_save_ns_ && now_ns() - last_save_ns_ < kSaveGapNs) return;
  save_locked();
}

void PipelineStore::close() {
  save();
  if (cache_) vkDestroyPipelineCache(device_, cache_, nullptr);
  cache_ = VK_NULL_HANDLE;
}

}  // namespace plov::d3d11
