// FATX file operations: paths, lookup, allocation, create, read/write, resize, remove,
// rename and metadata. Every changing operation ends with an image flush.
#include <cstring>

#include "errors.h"
#include "fatx_volume.h"

namespace zent::storage {

namespace {

// The tests work on raw bytes as unsigned values, so a byte such as 0xE9 is refused as above 0x7F
// instead of passing as a negative number. The NUL byte falls to the 0x20 test first, because
// strchr would otherwise match it with the end of its own list.
void check_component(const std::string& c) {
  if (c.empty() || c.size() > fatx::max_name || c == "." || c == ".." || c.back() == '.' || c.back() == ' ')
    fail_status(XBOX_STATUS_OBJECT_NAME_INVALID, "Invalid FATX path component");
  for (unsigned char b : c)
    if (b < 0x20 || b > 0x7F || std::strchr("/\\:*?\"<>|", b) != nullptr)
      fail_status(XBOX_STATUS_OBJECT_NAME_INVALID, "Unsupported FATX filename");
}

}  // namespace

// An empty path gives no components and stands for the root. "a\b\" gives the same two components
// as "a\b", but a leading or doubled backslash yields an empty component, which check_component
// refuses.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < path.size()) {
    const size_t next = path.find('\\', pos);
    const std::string component = path.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    check_component(component);
    out.push_back(component);
    if (next == std::string::npos) break;
    pos = next + 1;  // a backslash at the very end ends the path
  }
  return out;
}

// Splits off the last component: "a\b\c" gives {"a\b", "c"} and "c" gives {"", "c"}. An empty
// parent leads lookup to the root; an empty leaf means that the path was the root itself, which
// callers must refuse.
std::pair<std::string, std::string> check_name(const std::string& path) {
  const auto parts = split_path(path);
  if (parts.empty()) return {"", ""};
  std::string parent;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (i) parent += '\\';
    parent += parts[i];
  }
  return {parent, parts.back()};
}

FatxEntry FatxVolume::lookup(const std::string& path) const {
  const auto parts = split_path(path);
  FatxEntry current = root();
  for (size_t i = 0; i < parts.size(); ++i) {
    bool found = false;
    for (auto& e : list(current)) {
      if (same_name(e.name(), parts[i])) {
        current = e;
        found = true;
        break;
      }
    }
    // A missing last component reports the name as not found, a missing earlier one the path. For
    // "a\b\c", callers can thus tell an absent "c" from an absent "a" or "b".
    if (!found)
      fail_status(i + 1 == parts.size() ? XBOX_STATUS_OBJECT_NAME_NOT_FOUND : XBOX_STATUS_OBJECT_PATH_NOT_FOUND,
                  "FATX file/path not found");
  }
  return current;
}

// Only finds clusters and claims none, so the caller must mark them in the FAT before picking
// again or it gets the same ones. The result is all or nothing: too few free clusters raises
// before anything has changed.
std::vector<uint32_t> FatxVolume::pick_free(uint64_t n) const {
  std::vector<uint32_t> out;
  if (n == 0) return out;
  if (image_.next_fit_allocation()) {
    // Next fit: from the cursor, wrapping from the last cluster to the first.
    uint32_t c = cursor_;
    // Counting i up to cluster_count_ visits each cluster once at most. With 10 clusters and the
    // cursor at 9, the order is 9, 10, 1, 2 and so on up to 8.
    for (uint32_t i = 0; i < cluster_count_ && out.size() < n; ++i, ++c) {
      if (c < 1 || c > cluster_count_) c = 1;
      if (fat(c) == 0) out.push_back(c);
    }
  } else {
    // First fit: no cluster below the hint is free.
    for (uint32_t c = std::max<uint32_t>(free_hint_, 1); c <= cluster_count_ && out.size() < n; ++c)
      if (fat(c) == 0) out.push_back(c);
  }
  if (out.size() < n) fail_status(XBOX_STATUS_DISK_FULL, "HDD partition is full");
  return out;
}

uint32_t FatxVolume::allocate(bool directory) {
  const uint32_t found = pick_free(1)[0];
  std::vector<uint8_t> fill(cluster_size_, directory ? 0xFF : 0x00);
  // The content goes in before the cluster is claimed and before a caller links it. A directory is
  // filled with 0xFF so that each of its slots reads as unused and no stale bytes appear as
  // entries.
  image_.write(cluster_offset(found), fill.data(), cluster_size_);
  fat(found, fatx::end_of_chain);
  // Both positions are kept up to date, although pick_free reads only the one that suits the
  // image's store.
  free_hint_ = found + 1;
  cursor_ = found == cluster_count_ ? 1 : found + 1;
  return found;
}

// Returns the image byte offset of a slot for a new entry, leaving it to the caller to store the
// entry there. It takes the first deleted or end slot, and adds a cluster to the directory only
// when the chain has neither.
uint64_t FatxVolume::empty_slot(const FatxEntry& directory) {
  const auto clusters = chain(directory.cluster());
  if (clusters.empty()) fail_status(XBOX_STATUS_DISK_CORRUPT_ERROR, "Empty FATX directory chain");
  const uint32_t slots = cluster_size_ / fatx::entry_bytes;
  std::vector<uint8_t> buffer(cluster_size_);
  const uint8_t end_marker = fatx::entry_end_unused;
  for (size_t k = 0; k < clusters.size(); ++k) {
    const uint64_t base = cluster_offset(clusters[k]);
    image_.read(base, buffer.data(), cluster_size_);
    for (uint32_t slot = 0; slot < slots; ++slot) {
      const uint8_t first = buffer[fatx::entry_bytes * slot + fatx::entry_name_length];
      if (first == fatx::entry_end || first == fatx::entry_end_unused) {
        // Move the end of the directory one slot on, into the next cluster when
        // this is the last slot of one: whatever lies beyond the end marker was
        // never checked and must not become part of the directory.
        if (slot + 1 < slots)
          image_.write(base + fatx::entry_bytes * (slot + 1) + fatx::entry_name_length, &end_marker, 1);
        else if (k + 1 < clusters.size())
          image_.write(cluster_offset(clusters[k + 1]), &end_marker, 1);
        // With 256 slots per cluster, an end found in slot 255 puts the new marker in slot 0 of
        // the next cluster. If there is no next cluster, none is written: the end of the chain
        // ends the directory, and the following call adds a cluster.
        return base + fatx::entry_bytes * slot;
      }
      // A deleted slot lies before the end of the directory, so the end marker stays where it is.
      if (first == fatx::entry_deleted) return base + fatx::entry_bytes * slot;
    }
  }
  const uint32_t added = allocate(true);
  fat(clusters.back(), added);
  return cluster_offset(added);
}

FatxEntry FatxVolume::create(const std::string& path, bool directory, uint8_t attributes) {
  const auto [parent_path, leaf] = check_name(path);
  if (leaf.empty()) fail_status(XBOX_STATUS_OBJECT_NAME_INVALID, "Cannot create FATX root");
  const FatxEntry parent = lookup(parent_path);
  for (auto& e : list(parent))
    if (same_name(e.name(), leaf)) fail_status(XBOX_STATUS_OBJECT_NAME_COLLISION, "FATX name already exists");
  // The entry starts as all zeros, so a new file has size 0 and no cluster; grow gives it the
  // first one when data arrives.
  FatxEntry entry;
  entry.raw.fill(0);
  entry.set_name(leaf);
  entry.raw[fatx::entry_attributes] = uint8_t((attributes & fatx::attr_keep) | (directory ? fatx::attr_directory : 0));
  entry.location = empty_slot(parent);
  // A directory needs a prepared cluster from the start, and claims it before the stored entry
  // refers to it.
  if (directory) entry.set_cluster(allocate(true));
  store(entry);
  image_.flush();
  return entry;
}

// Returns the number of bytes read, which is cut at the end of the file and is 0 at or past it.
uint64_t FatxVolume::read(const FatxEntry& entry, uint64_t offset, void* out, uint64_t length) const {
  if (entry.is_directory()) fail_status(XBOX_STATUS_FILE_IS_A_DIRECTORY, "FATX entry is a directory");
  const uint64_t size = entry.size();
  if (offset >= size || length == 0) return 0;
  const uint64_t total = std::min(length, size - offset);
  const auto& clusters = chain_view(entry.cluster());
  auto* p = static_cast<uint8_t*>(out);
  uint64_t pos = offset, left = total;
  while (left > 0) {
    const uint64_t index = pos / cluster_size_;
    if (index >= clusters.size())
      fail_status(XBOX_STATUS_DISK_CORRUPT_ERROR, "FATX entry length exceeds its allocation");
    // Clusters that follow each other on disk are read with one image read.
    uint64_t run_end = index + 1;
    while (run_end < clusters.size() && clusters[run_end] == clusters[run_end - 1] + 1 &&
           run_end * cluster_size_ < pos + left)
      ++run_end;
    const uint64_t within = pos % cluster_size_;
    const uint64_t piece = std::min(left, (run_end - index) * cluster_size_ - within);
    // With 16 KiB clusters and the chain 5, 6, 9, reading 40000 bytes from offset 0 takes two
    // image reads: 32768 bytes across clusters 5 and 6, then 7232 bytes from cluster 9.
    image_.read(cluster_offset(clusters[index]) + within, p, piece);
    p += piece;
    pos += piece;
    left -= piece;
  }
  return total;
}

// Writes inside clusters that are already in the list; it neither allocates nor changes the entry.
// With zeros set, data is not used and may be null, and the shared buffer limits each piece to 4
// MiB, so a 10 MiB run takes three writes.
void FatxVolume::write_along(const std::vector<uint32_t>& clusters, uint64_t offset, const uint8_t* data,
                             uint64_t length, bool zeros) {
  std::vector<uint8_t> zero_buffer;
  if (zeros) zero_buffer.assign(std::min<uint64_t>(length, 4 << 20), 0);
  while (length > 0) {
    const uint64_t index = offset / cluster_size_;
    if (index >= clusters.size())
      fail_status(XBOX_STATUS_DISK_CORRUPT_ERROR, "FATX entry length exceeds its allocation");
    uint64_t run_end = index + 1;
    while (run_end < clusters.size() && clusters[run_end] == clusters[run_end - 1] + 1 &&
           run_end * cluster_size_ < offset + length)
      ++run_end;
    const uint64_t within = offset % cluster_size_;
    uint64_t piece = std::min(length, (run_end - index) * cluster_size_ - within);
    if (zeros) piece = std::min<uint64_t>(piece, zero_buffer.size());
    image_.write(cluster_offset(clusters[index]) + within, zeros ? zero_buffer.data() : data, piece);
    if (!zeros) data += piece;
    offset += piece;
    length -= piece;
  }
}

uint64_t FatxVolume::write(FatxEntry& entry, uint64_t offset, const void* data, uint64_t length) {
  if (entry.attributes() & fatx::attr_read_only) fail_status(XBOX_STATUS_ACCESS_DENIED, "FATX file is read-only");
  // Sizes are 32-bit, so the end may be at most 0xFFFFFFFF. The subtraction form keeps a huge
  // length from wrapping past the check.
  if (offset > 0xFFFFFFFFull || length > 0xFFFFFFFFull - offset)
    fail_status(XBOX_STATUS_DISK_FULL, "FATX file is too large");
  if (length == 0) return 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  const uint64_t end = offset + length;
  const uint64_t old_size = entry.size();
  // An overwrite within the current size leaves the chain and the stored entry alone, so only the
  // data is written.
  if (end <= old_size) {
    write_along(chain_view(entry.cluster()), offset, bytes, length, false);
    image_.flush();
    return length;
  }
  // A growing write puts the clusters, the zeros before the data and the data itself on
  // the disk and makes them durable before the entry takes the new size, so that a
  // stop at any point never leaves a size covering bytes that were not written.
  auto clusters = chain(entry.cluster());
  // Only the gap before the data needs zeros. For a 100-byte file, writing 50 bytes at offset 300
  // passes 300, so bytes 100 to 299 are cleared; writing at offset 50 passes 100 and clears
  // nothing.
  grow(entry, clusters, uint32_t(end), std::max(offset, old_size));
  write_along(clusters, offset, bytes, length, false);
  image_.barrier();
  entry.set_size(uint32_t(end));
  store(entry);
  image_.flush();
  return length;
}

// Extends the chain for the new size and clears old bytes up to zero_end, but leaves the entry's
// size alone and does not store it. The caller must pass the entry's full current chain, then
// issue the barrier and store the entry, in that order.
void FatxVolume::grow(FatxEntry& entry, std::vector<uint32_t>& clusters, uint32_t size, uint64_t zero_end) {
  // Rounds up to whole clusters: with 16 KiB clusters, 16384 bytes need one and 16385 need two.
  // The 64-bit cast keeps sizes near 4 GiB from wrapping.
  const uint64_t needed = (uint64_t(size) + cluster_size_ - 1) / cluster_size_;
  const uint64_t old_size = entry.size();
  const uint64_t old_allocated = uint64_t(clusters.size()) * cluster_size_;
  if (needed > clusters.size()) {
    const uint64_t missing = needed - clusters.size();
    if (free_clusters() < missing) fail_status(XBOX_STATUS_DISK_FULL, "HDD partition is full");
    // The new clusters are zero-filled first, one write per run of neighbours (large
    // writes also keep the host's page cache in large pieces), then taken one at a
    // time, each linked after the previous end.
    const auto fresh = pick_free(missing);
    write_along(fresh, 0, nullptr, uint64_t(fresh.size()) * cluster_size_, true);
    for (uint32_t c : fresh) {
      // Marked as the end before anything points to it, so the chain is terminated at each step.
      fat(c, fatx::end_of_chain);
      if (clusters.empty())
        entry.set_cluster(c);
      else
        fat(clusters.back(), c);
      clusters.push_back(c);
      free_hint_ = c + 1;
      cursor_ = c == cluster_count_ ? 1 : c + 1;
    }
  }
  // Bytes past the old end of file that already belonged to the chain may hold old
  // data; newly allocated clusters are zero already.
  const uint64_t end = std::min(zero_end, old_allocated);
  // With 16 KiB clusters, growing a 100-byte file to 20000 bytes with zero_end 18000 clears bytes
  // 100 to 16383 here; the rest lies in the fresh second cluster.
  if (end > old_size) write_along(clusters, old_size, nullptr, end - old_size, true);
}

void FatxVolume::resize(FatxEntry& entry, uint32_t size) {
  if (entry.is_directory()) fail_status(XBOX_STATUS_FILE_IS_A_DIRECTORY, "Cannot resize a directory");
  const uint64_t needed = (uint64_t(size) + cluster_size_ - 1) / cluster_size_;
  auto clusters = chain(entry.cluster());
  if (size > entry.size()) {
    grow(entry, clusters, size, size);
    image_.barrier();  // the zeros the new size covers are on the disk before it
  }
  entry.set_size(size);
  if (size == 0) entry.set_cluster(0);
  store(entry);
  image_.flush();
  // Clusters are freed only after the shorter entry is durable, so a stop in between leaves
  // clusters unused rather than an entry that covers freed ones. With 16 KiB clusters, going from
  // 40000 to 10000 bytes keeps the first cluster and frees two. Resizing to the present size also
  // gives back what reserve added.
  if (needed < clusters.size()) {
    if (needed > 0) fat(clusters[needed - 1], fatx::end_of_chain);
    for (uint64_t i = needed; i < clusters.size(); ++i) fat(clusters[i], 0);
    image_.flush();
  }
}

// Allocates by growing the file and then putting the old size back, which leaves the extra
// clusters in the chain for later writes. A value below the current size stays in force and
// shortens the file.
void FatxVolume::reserve(FatxEntry& entry, uint32_t bytes) {
  const uint32_t old_size = entry.size();
  resize(entry, bytes);
  if (old_size < bytes) {
    entry.set_size(old_size);
    store(entry);
    image_.flush();
  }
}

void FatxVolume::remove(FatxEntry& entry) {
  if (entry.is_root() || (entry.attributes() & fatx::attr_read_only))
    fail_status(XBOX_STATUS_ACCESS_DENIED, "Cannot delete protected FATX entry");
  if (entry.is_directory() && !list(entry).empty())
    fail_status(XBOX_STATUS_DIRECTORY_NOT_EMPTY, "FATX directory is not empty");
  // The chain is collected before the entry changes. The deletion is flushed before any cluster is
  // freed, so a stop in between cannot leave a live entry pointing at clusters that others may
  // take.
  const auto clusters = chain(entry.cluster());
  entry.raw[fatx::entry_name_length] = fatx::entry_deleted;
  store(entry);
  image_.flush();
  for (uint32_t c : clusters) fat(c, 0);
  image_.flush();
}

void FatxVolume::rename(FatxEntry& entry, const std::string& new_path, bool replace) {
  const auto [parent_path, leaf] = check_name(new_path);
  if (leaf.empty() || entry.is_root()) fail_status(XBOX_STATUS_OBJECT_NAME_INVALID, "Invalid FATX rename");
  const FatxEntry parent = lookup(parent_path);
  const auto entries = list(parent);
  bool inside = false;
  // The slot's location identifies an entry, so this finds out whether the target's parent is the
  // directory that holds it.
  for (auto& e : entries) inside = inside || e.location == entry.location;
  if (!inside) fail_status(XBOX_STATUS_NOT_SUPPORTED, "Cross-directory FATX rename is unsupported");
  for (auto e : entries) {
    // Skipping the entry's own slot lets a rename change just the case of a name without colliding
    // with itself.
    if (e.location == entry.location || !same_name(e.name(), leaf)) continue;
    if (!replace) fail_status(XBOX_STATUS_OBJECT_NAME_COLLISION, "FATX destination exists");
    if (e.is_directory() != entry.is_directory())
      fail_status(XBOX_STATUS_ACCESS_DENIED, "Cannot replace a different FATX entry type");
    // The destination goes through remove with its checks, so a read-only entry or a non-empty
    // directory still refuses. It is gone from the disk before the new name is stored, so the two
    // never share a name there.
    remove(e);
  }
  entry.set_name(leaf);
  store(entry);
  image_.flush();
}

// The directory bit comes from the entry itself, so a caller cannot turn a file into a directory
// or back. A null times pointer keeps all the time words, and a zero word keeps that one.
void FatxVolume::metadata(FatxEntry& entry, uint8_t attributes, const uint16_t* times) {
  entry.raw[fatx::entry_attributes] =
      uint8_t((attributes & fatx::attr_keep) | (entry.attributes() & fatx::attr_directory));
  for (int i = 0; i < 6; ++i)
    if (times && times[i] != 0) entry.set_time_word(i, times[i]);
  store(entry);
  image_.flush();
}

}  // namespace zent::storage
