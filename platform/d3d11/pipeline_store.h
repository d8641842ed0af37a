// The Vulkan pipeline cache the device's pipelines are made with, kept in the
// user's cache folder between runs: read at device creation when its header
// names this very device (vendor, device, cache identity) and its digest
// holds, written back as a kept file after new pipelines were made.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace plov::d3d11 {

class PipelineStore {
 public:
  // Opens the store of this device; with no cache folder, or a file that is
  // damaged or another device's, it starts empty.
  void open(VkDevice device, const VkPhysicalDeviceProperties& properties);
  // Writes the store back (the device's end, and the next present after new
  // pipelines, at most once per second); nothing when none were made or the
  // driver's data is what the file holds already.
  void save();
  void save_if_due();
  void close();
  VkPipelineCache cache() const { return cache_; }
  // A pipeline was made with the cache.
  void note_created() { created_.fetch_add(1, std::memory_order_relaxed); }
  // What the open found: 1 the file was taken, 0 none, -1 refused.
  int loaded() const { return loaded_; }
  const std::string& path() const { return path_; }

  // The header a pipeline cache's data must start with to belong to this device.
  static bool header_matches(const std::vector<uint8_t>& data, const VkPhysicalDeviceProperties& properties);

 private:
  void save_locked();
  VkDevice device_ = VK_NULL_HANDLE;
  VkPipelineCache cache_ = VK_NULL_HANDLE;
  std::string path_;
  uint8_t key_[32] = {};
  uint8_t kept_[32] = {};  // the digest of the data the file holds, when kept_valid_
  bool kept_valid_ = false;
  std::atomic<uint64_t> created_{0};
  uint64_t saved_ = 0;
  uint64_t last_save_ns_ = 0;
  int loaded_ = 0;
  std::mutex mutex_;
};

}  // namespace plov::d3d11
