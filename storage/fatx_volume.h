// One mounted FATX partition of a disk image: layout, admission and file operations.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "disk_image.h"

namespace zent::storage {

namespace fatx {
inline constexpr uint64_t no_location = ~uint64_t(0);
inline constexpr uint8_t attr_read_only = 0x01;
inline constexpr uint8_t attr_directory = 0x10;
inline constexpr uint8_t attr_keep = 0x27;
inline constexpr uint32_t max_name = 42;
inline constexpr uint32_t end_of_chain = 0xFFFFFFFF;

// The partition's first 4096 bytes: the superblock; the allocation table
// follows, padded to a multiple of 4096 bytes, then the clusters.
inline constexpr uint32_t superblock_bytes = 4096;
inline constexpr uint32_t super_magic = 0;  // "FATX"
inline constexpr uint32_t super_magic_bytes = 4;
inline constexpr uint32_t super_sectors_per_cluster = 8;
inline constexpr uint32_t super_root_cluster = 12;
inline constexpr uint32_t table_alignment = 4096;
inline constexpr uint32_t sector_bytes = 512;

// A directory entry: the name's length (or a marker), the attributes, the
// name, the first cluster, the size and six time words (time, date of the
// creation, last write and last access).
inline constexpr uint32_t entry_name_length = 0;
inline constexpr uint32_t entry_attributes = 1;
inline constexpr uint32_t entry_name = 2;
inline constexpr uint32_t entry_cluster = 44;
inline constexpr uint32_t entry_size = 48;
inline constexpr uint32_t entry_times = 52;
inline constexpr uint32_t entry_bytes = 64;
// Name-length markers: a deleted entry, and the end of the directory.
inline constexpr uint8_t entry_deleted = 0xE5;
inline constexpr uint8_t entry_end = 0x00;
inline constexpr uint8_t entry_end_unused = 0xFF;
}  // namespace fatx

// A directory entry as found on disk: where its 64-byte slot lies and a copy of it.
struct FatxEntry {
  uint64_t location = fatx::no_location;
  std::array<uint8_t, fatx::entry_bytes> raw{};

  std::string name() const;
  uint32_t cluster() const;
  uint32_t size() const;
  uint8_t attributes() const { return raw[fatx::entry_attributes]; }
  bool is_directory() const { return (raw[fatx::entry_attributes] & fatx::attr_directory) != 0; }
  bool is_root() const { return location == fatx::no_location; }
  void set_cluster(uint32_t cluster);
  void set_size(uint32_t size);
  void set_name(const std::string& name);
  uint16_t time_word(int index) const;  // 0..5, creation time first
  void set_time_word(int index, uint16_t value);
};

// Validated components of a partition path.
std::vector<std::string> split_path(const std::string& path);
// Validates a path and splits it into its parent path and leaf name.
std::pair<std::string, std::string> check_name(const std::string& path);
// ASCII-only case-insensitive equality of names and paths.
bool same_name(const std::string& a, const std::string& b);

class FatxVolume {
 public:
  FatxVolume(DiskImage& image, uint64_t offset, uint64_t size);

  // Layout primitives.
  uint32_t fat(uint32_t cluster) const;
  void fat(uint32_t cluster, uint32_t value);
  uint64_t cluster_offset(uint32_t cluster) const;
  std::vector<uint32_t> chain(uint32_t first) const;
  // The same chain, valid until the next change of the allocation table.
  const std::vector<uint32_t>& chain_view(uint32_t first) const;
  std::vector<FatxEntry> list(const FatxEntry& directory) const;
  FatxEntry root() const;
  void store(const FatxEntry& entry);
  void refresh(FatxEntry& entry) const;
  uint32_t free_clusters() const;
  void admit();

  // Operations.
  FatxEntry lookup(const std::string& path) const;
  FatxEntry create(const std::string& path, bool directory, uint8_t attributes);
  uint64_t read(const FatxEntry& entry, uint64_t offset, void* out, uint64_t length) const;
  uint64_t write(FatxEntry& entry, uint64_t offset, const void* data, uint64_t length);
  void resize(FatxEntry& entry, uint32_t size);
  void reserve(FatxEntry& entry, uint32_t bytes);
  void remove(FatxEntry& entry);
  void rename(FatxEntry& entry, const std::string& new_path, bool replace);
  void metadata(FatxEntry& entry, uint8_t attributes, const uint16_t* times);
  uint32_t allocate(bool directory);
  // The clusters the next n allocations would take, in order, without taking them.
  std::vector<uint32_t> pick_free(uint64_t n) const;
  uint64_t empty_slot(const FatxEntry& directory);

  uint32_t cluster_size() const { return cluster_size_; }
  uint32_t cluster_count() const { return cluster_count_; }
  uint32_t fat_width() const { return fat_width_; }
  DiskImage& image() const { return image_; }

 private:
  DiskImage& image_;
  uint64_t offset_;
  uint64_t size_;
  uint64_t data_offset_ = 0;
  uint32_t cluster_size_ = 0;
  uint32_t cluster_count_ = 0;
  uint32_t fat_width_ = 0;
  uint32_t root_cluster_ = 0;
  uint32_t cursor_ = 1;
  // No cluster below this one is free (first-fit allocation starts here).
  uint32_t free_hint_ = 1;
  std::vector<uint8_t> fat_;
  // Makes room for `size` bytes ahead of the entry's size: links new zero-filled clusters
  // after `clusters` (the first becomes the entry's first cluster, in memory only, when
  // the chain was empty) and zeroes the old bytes of the chain from the old end of file
  // up to `zero_end`.
  void grow(FatxEntry& entry, std::vector<uint32_t>& clusters, uint32_t size, uint64_t zero_end);
  void write_along(const std::vector<uint32_t>& chain, uint64_t offset, const uint8_t* data, uint64_t length,
                   bool zeros);
  // The last chain walked, reused until the FAT changes: repeated reads of one file
  // do not walk its whole chain again.
  mutable uint32_t cached_first_ = 0;
  mutable std::vector<uint32_t> cached_chain_;
  uint64_t fat_generation_ = 0;
  mutable uint64_t cached_generation_ = ~uint64_t(0);
};

}  // namespace zent::storage
