// FATX layout: mounting, the allocation table, chains, directory listing and admission.
#include "fatx_volume.h"

#include <cstring>
#include <unordered_set>

#include "errors.h"

namespace zent::storage {

namespace {

// Limits for admit(): nesting may reach depth 128 with the root at depth 0. The entry limit
// applies to the tree as a whole and, in list(), to one directory.
constexpr uint32_t max_depth = 128;
constexpr uint64_t max_entries = 1000000;

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Folds only A to Z, so the result does not depend on the locale, and bytes from 0x80 up compare
// exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string folded(const std::string& s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

}  // namespace

std::string FatxEntry::name() const {
  // The length byte may hold a marker such as 0xE5 (229). Capping it at 42 keeps the read inside
  // the name field, which ends at byte 44 where the cluster number starts.
  const uint32_t n = std::min<uint32_t>(raw[fatx::entry_name_length], fatx::max_name);
  return std::string(reinterpret_cast<const char*>(raw.data() + fatx::entry_name), n);
}
uint32_t FatxEntry::cluster() const { return le32(raw.data() + fatx::entry_cluster); }
uint32_t FatxEntry::size() const { return le32(raw.data() + fatx::entry_size); }
void FatxEntry::set_cluster(uint32_t cluster) { put_le32(raw.data() + fatx::entry_cluster, cluster); }
void FatxEntry::set_size(uint32_t size) { put_le32(raw.data() + fatx::entry_size, size); }
// Expects at most 42 bytes. The whole field is first filled with 0xFF, so nothing of a longer
// earlier name remains. Only raw changes; store() puts it on disk.
void FatxEntry::set_name(const std::string& name) {
  std::memset(raw.data() + fatx::entry_name, 0xFF, fatx::max_name);
  raw[fatx::entry_name_length] = uint8_t(name.size());
  std::memcpy(raw.data() + fatx::entry_name, name.data(), name.size());
}
uint16_t FatxEntry::time_word(int index) const {
  const uint8_t* p = raw.data() + fatx::entry_times + 2 * index;
  return uint16_t(p[0] | p[1] << 8);
}
void FatxEntry::set_time_word(int index, uint16_t value) {
  uint8_t* p = raw.data() + fatx::entry_times + 2 * index;
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
}

bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

FatxVolume::FatxVolume(DiskImage& image, uint64_t offset, uint64_t size) : image_(image), offset_(offset), size_(size) {
  // Comparing size with capacity minus offset, once offset is known to fit, avoids a sum that
  // could wrap in 64 bits.
  if (offset > image.capacity() || size > image.capacity() - offset || size < 8192)
    fail_status(XBOX_STATUS_DISK_CORRUPT_ERROR, "FATX partition outside disk");
  uint8_t super[fatx::superblock_bytes];
  image.read(offset, super, sizeof super);
  if (std::memcmp(super + fatx::super_magic, "FATX", fatx::super_magic_bytes) != 0)
    fail_status(XBOX_STATUS_DISK_CORRUPT_ERROR, "Missing original Xbox FATX partition");
  const uint32_t sectors = le32(super + fatx::super_sectors_per_cluster);
  // A nonzero power of two has a single bit set, so ANDing it with itself minus one gives 0.
  // Clusters therefore range from 512 to 65536 bytes.
  if (sectors < 1 || sectors > 128 || (sectors & (sectors - 1)) != 0)
    fail_status(XBOX_STATUS_DISK_CORRUPT_ERROR, "Invalid FATX cluster size");
  cluster_size_ = sectors * fatx::sector_bytes;
  const uint64_t raw_clusters = size / cluster_size_;
  // The width follows from the raw count, taken before the superblock and table are subtracted.
  // With 16 KiB clusters, 1 GiB gives 65536 raw clusters and so 4-byte entries. The table's 262148
  // bytes round up to 266240, leaving 65519 data clusters. That would have fitted 2-byte entries,
  // but the width stays 4.
  fat_width_ = raw_clusters + 1 <= 65519 ? 2 : 4;
  uint64_t fat_bytes = fat_width_ * (raw_clusters + 1);
  fat_bytes = (fat_bytes + fatx::table_alignment - 1) / fatx::table_alignment * fatx::table_alignment;
  if ((fat_width_ == 4 && fat_bytes > 0x4000000) || fat_bytes + fatx::superblock_bytes >= size)
    fail_status(XBOX_STATUS_DISK_CORRUPT_ERROR, "Oversized FATX allocation table");
  const uint64_t count = (size - fat_bytes - fatx::superblock_bytes) / cluster_size_;
  cluster_count_ = uint32_t(count);
  root_cluster_ = le32(super + fatx::super_root_cluster);
  // Clusters are numbered from 1 and table entry 0 belongs to none, so the table must hold count +
  // 1 entries.
  if (root_cluster_ == 0 || root_cluster_ > count || fat_bytes < fat_width_ * (count + 1))
    fail_status(XBOX_STATUS_DISK_CORRUPT_ERROR, "Invalid FATX root or allocation capacity");
  data_offset_ = offset + fatx::superblock_bytes + fat_bytes;
  fat_.resize(fat_bytes);
  image.read(offset + fatx::superblock_bytes, fat_.data(), fat_bytes);
  cursor_ = 1;
  // Has to come last: the walk needs the loaded table, the data offset and the root cluster.
  admit();
}

// Reads the copy in memory, not the disk. Index 0 is accepted here, unlike in the setter.
uint32_t FatxVolume::fat(uint32_t cluster) const {
  if (cluster > cluster_count_) fail_status(XBOX_STATUS_DISK_CORRUPT_ERROR, "FATX cluster index outside partition");
  if (fat_width_ == 4) return le32(fat_.data() + 4 * uint64_t(cluster));
  const uint32_t v = uint32_t(fat_[2 * cluster] | fat_[2 * cluster + 1] << 8);
  // Widens 16-bit special values so that callers test one set of constants: 0xFFF8 becomes
  // 0xFFFFFFF8, while 0xFFEF stays an ordinary number.
  return v > 0xFFEF ? (v | 0xFFFF0000u) : v;
}

void FatxVolume::fat(uint32_t cluster, uint32_t value) {
  if (cluster == 0 || cluster > cluster_count_)
    fail_status(XBOX_STATUS_DISK_CORRUPT_ERROR, "Invalid FATX allocation update");
  uint8_t bytes[4];
  put_le32(bytes, value);
  const uint64_t at = uint64_t(cluster) * fat_width_;
  // Copies just the low bytes for a 2-byte table, so 0xFFFFFFFF is stored as 0xFFFF and the getter
  // widens it again.
  std::memcpy(fat_.data() + at, bytes, fat_width_);
  // Makes the chain held by chain_view() stale, so every table change has to go through this
  // setter.
  fat_generation_ += 1;
  // Keeps the promise that no cluster below the hint is free.
  if (value == 0 && cluster < free_hint_) free_hint_ = cluster;
  image_.write(offset_ + fatx::superblock_bytes + at, bytes, fat_width_);
}

uint64_t FatxVolume::cluster_offset(uint32_t cluster) const {
  if (cluster == 0 || cluster > cluster_count_)
    fail_status(XBOX_STATUS_DISK_CORRUPT_ERROR, "Invalid FATX data cluster");
  // Cluster 1 lies at the start of the data area. With 16384-byte clusters, cluster 3 starts 32768
  // bytes in.
  return data_offset_ + uint64_t(cluster - 1) * cluster_size_;
}

// Returns a copy, which stays usable while the table changes or other chains are walked.
std::vector<uint32_t> FatxVolume::chain(uint32_t first) const { return chain_view(first); }

// There is a single cache slot, so walking from another first cluster replaces the contents behind
// a reference returned earlier.
const std::vector<uint32_t>& FatxVolume::chain_view(uint32_t first) const {
  static const std::vector<uint32_t> empty;
  if (first == 0) return empty;
  if (cached_generation_ == fat_generation_ && cached_first_ == first) return cached_chain_;
  std::vector<uint32_t> out;
  uint32_t cluster = first;
  for (;;) {
    // A chain longer than the cluster count must visit some cluster twice.
    if (cluster == 0 || cluster > cluster_count_ || out.size() >= cluster_count_)
      fail_status(XBOX_STATUS_DISK_CORRUPT_ERROR, "Invalid/cyclic FATX chain");
    out.push_back(cluster);
    const uint32_t next = fat(cluster);
    if (next >= 0xFFFFFFF8u) break;
    // A link of 0 means the next cluster is marked free, so the chain breaks off without an end
    // mark.
    if (next == 0 || next >= 0xFFFFFFF0u) fail_status(XBOX_STATUS_DISK_CORRUPT_ERROR, "Incomplete FATX cluster chain");
    cluster = next;
  }
  cached_first_ = first;
  cached_chain_ = std::move(out);
  // Set from the current generation only after a complete walk. The initial all-ones value differs
  // from generation 0, so the first call cannot hit the cache.
  cached_generation_ = fat_generation_;
  return cached_chain_;
}

std::vector<FatxEntry> FatxVolume::list(const FatxEntry& directory) const {
  if (!directory.is_directory()) fail_status(XBOX_STATUS_NOT_A_DIRECTORY, "FATX handle is not a directory");
  std::vector<FatxEntry> out;
  std::unordered_set<std::string> names;
  std::vector<uint8_t> buffer(cluster_size_);
  for (uint32_t cluster : chain(directory.cluster())) {
    const uint64_t base = cluster_offset(cluster);
    image_.read(base, buffer.data(), cluster_size_);
    for (uint32_t slot = 0; slot < cluster_size_ / fatx::entry_bytes; ++slot) {
      const uint8_t* p = buffer.data() + fatx::entry_bytes * slot;
      const uint8_t length = p[fatx::entry_name_length];
      // An end marker finishes the whole listing, including any clusters left in the chain.
      if (length == fatx::entry_end || length == fatx::entry_end_unused) return out;
      // Must precede the length check, since 0xE5 is above 42 and would be reported as corruption.
      if (length == fatx::entry_deleted) continue;
      if (length > fatx::max_name) fail_status(XBOX_STATUS_DISK_CORRUPT_ERROR, "Invalid FATX directory name length");
      FatxEntry entry;
      entry.location = base + fatx::entry_bytes * slot;
      std::memcpy(entry.raw.data(), p, fatx::entry_bytes);
      const std::string name = entry.name();
      // Names are inserted in folded form, so "Save" and "SAVE" in one directory count as
      // duplicates.
      if (name.find('\0') != std::string::npos || name.find('\\') != std::string::npos ||
          name.find('/') != std::string::npos || name == "." || name == ".." || !names.insert(folded(name)).second)
        fail_status(XBOX_STATUS_DISK_CORRUPT_ERROR, "Invalid or duplicate FATX directory entry");
      if (out.size() >= max_entries)
        fail_status(XBOX_STATUS_DISK_CORRUPT_ERROR, "FATX directory exceeds admission limit");
      out.push_back(entry);
    }
  }
  return out;
}

// The root has no slot on disk, so its entry is built here. The no_location mark is what makes
// store() refuse it and refresh() leave it alone.
FatxEntry FatxVolume::root() const {
  FatxEntry entry;
  entry.location = fatx::no_location;
  entry.raw[fatx::entry_attributes] = fatx::attr_directory;
  entry.set_cluster(root_cluster_);
  return entry;
}

void FatxVolume::store(const FatxEntry& entry) {
  if (entry.is_root()) fail_status(XBOX_STATUS_ACCESS_DENIED, "Cannot change a FATX root entry");
  image_.write(entry.location, entry.raw.data(), fatx::entry_bytes);
}

void FatxVolume::refresh(FatxEntry& entry) const {
  if (entry.is_root()) return;
  image_.read(entry.location, entry.raw.data(), fatx::entry_bytes);
  // The deleted marker 0xE5 is caught by the length comparison.
  if (entry.raw[fatx::entry_name_length] == fatx::entry_end || entry.raw[fatx::entry_name_length] > fatx::max_name)
    fail_status(XBOX_STATUS_DELETE_PENDING, "FATX file was deleted");
}

uint32_t FatxVolume::free_clusters() const {
  uint32_t n = 0;
  for (uint32_t c = 1; c <= cluster_count_; ++c) n += fat(c) == 0;
  return n;
}

void FatxVolume::admit() {
  std::vector<bool> taken(uint64_t(cluster_count_) + 1);
  std::vector<std::pair<FatxEntry, uint32_t>> stack;
  stack.emplace_back(root(), 0);
  uint64_t visited = 0;
  bool first = true;
  while (!stack.empty()) {
    // Takes a copy, because pop_back() destroys the stacked element.
    auto [entry, depth] = stack.back();
    stack.pop_back();
    // The root is not counted.
    if (!first && ++visited >= max_entries)
      fail_status(XBOX_STATUS_DISK_CORRUPT_ERROR, "FATX tree exceeds admission limit");
    first = false;
    if (depth > max_depth) fail_status(XBOX_STATUS_DISK_CORRUPT_ERROR, "FATX tree exceeds admission limit");
    const auto clusters = chain(entry.cluster());
    // A file may have no clusters if its size is 0, but a directory needs at least one. Three
    // 16384-byte clusters allow a size up to 49152.
    if ((entry.is_directory() && clusters.empty()) || entry.size() > uint64_t(clusters.size()) * cluster_size_)
      fail_status(XBOX_STATUS_DISK_CORRUPT_ERROR, "FATX entry length exceeds its allocation");
    for (uint32_t c : clusters) {
      // Each cluster may have one owner. This also stops a directory that leads back to an
      // ancestor, so the walk ends.
      if (taken[c]) fail_status(XBOX_STATUS_DISK_CORRUPT_ERROR, "Cross-linked FATX files/directories");
      taken[c] = true;
    }
    if (entry.is_directory())
      for (auto& child : list(entry)) stack.emplace_back(child, depth + 1);
  }
}

}  // namespace zent::storage
