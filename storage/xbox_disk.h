// The disk object behind the flat interface: an image, its FATX partitions and open files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "disk_image.h"
#include "fatx_volume.h"
#include "xbox/disk_layout.h"

namespace zent::storage {

struct OpenFile {
  uint64_t handle = 0;
  FatxEntry entry;
  std::string path;
  std::string pattern;
  uint64_t position = 0;
  uint64_t enum_index = 0;
  // Image generation at which the entry copy was last read from disk.
  uint64_t seen_generation = ~uint64_t(0);
  uint32_t granted = 0;
  uint32_t share = 0;
  uint32_t options = 0;
  uint32_t partition = 0;
  bool delete_pending = false;
  bool enum_started = false;
};

struct FileInfo {
  uint64_t end_of_file;
  uint64_t position;
  uint32_t attributes;
  uint32_t granted;
  uint16_t times[6];
  uint32_t directory;
  uint32_t delete_pending;
  uint32_t zero;
};
static_assert(sizeof(FileInfo) == 48);

struct DirEntryInfo {
  FileInfo info;
  char name[48];
};
static_assert(sizeof(DirEntryInfo) == 96);

class XboxDisk {
 public:
  static constexpr size_t max_open = 1024;

  XboxDisk(const std::string& path, bool writable);
  XboxDisk(uint32_t partition, uint64_t bytes);

  DiskImage& image() { return *image_; }
  FatxVolume* volume(uint32_t partition) { return partition <= 5 ? volumes_[partition].get() : nullptr; }
  std::recursive_mutex& mutex() { return mutex_; }

  // Opens or creates; stores the new handle and returns the information code.
  uint32_t open(uint32_t partition, uint64_t root, const char* path, uint32_t access, uint32_t share, uint32_t options,
                uint32_t disposition, uint32_t attributes, uint64_t allocation, uint64_t* handle);
  void close(uint64_t handle);
  // Finds a handle's record and re-reads its entry from disk.
  OpenFile& record(uint64_t handle);
  FileInfo info(const OpenFile& file) const;
  uint32_t read(uint64_t handle, uint64_t offset, void* out, uint32_t length);
  uint32_t write(uint64_t handle, uint64_t offset, const void* data, uint32_t length);
  void resize(uint64_t handle, uint64_t size, bool reserve_only);
  void set_position(uint64_t handle, uint64_t position);
  void metadata(uint64_t handle, uint32_t attributes, const uint16_t* times);
  void set_delete(uint64_t handle, bool pending);
  void rename(uint64_t handle, uint64_t root, const char* path, bool replace);
  uint32_t directory(uint64_t handle, const char* pattern, bool restart, DirEntryInfo* out);
  void clear_cache(uint32_t partition);
  std::string join_path(uint32_t partition, uint64_t root, const char* path);

 private:
  bool same_entry(const OpenFile& a, uint32_t partition, const FatxEntry& entry) const;
  void remove_tree(FatxVolume& volume, FatxEntry directory);

  std::unique_ptr<DiskImage> image_;
  std::unique_ptr<FatxVolume> volumes_[6];
  std::recursive_mutex mutex_;
  std::map<uint64_t, OpenFile> files_;
  uint64_t next_handle_ = 1;
};

// Wildcard match of a directory entry name: '?' one byte, '*' any run, ASCII case ignored.
bool match_pattern(const std::string& pattern, const std::string& name);

}  // namespace zent::storage
