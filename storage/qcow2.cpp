// QCOW2 store: strict admission, in-memory metadata, in-place writes and allocation at the
// end of the file.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include "disk_image.h"
#include "errors.h"

namespace zent::storage {

namespace {

constexpr uint64_t offset_mask = 0x00FFFFFFFFFFFE00ull;
constexpr uint64_t copied_flag = 1ull << 63;
constexpr uint64_t zero_flag = 1ull;
// Bit 0 of the version-3 incompatible features: the image is being written.
constexpr uint64_t dirty_bit = 1ull;
// Bits 0..8 and 56..62 of an L1 entry; bits 1..8 and 56..62 of an L2 entry.
constexpr uint64_t l1_reserved = 0x7F000000000001FFull;
constexpr uint64_t l2_reserved = 0x7F000000000001FEull;

// The image header (big-endian; u32 fields but where marked). Version 3
// adds the fields from the incompatible features on.
constexpr uint32_t hdr_magic = 0;  // "QFI\xFB"
constexpr uint32_t hdr_version = 4;
constexpr uint32_t hdr_backing_file_offset = 8;  // u64
constexpr uint32_t hdr_backing_file_size = 16;
constexpr uint32_t hdr_cluster_bits = 20;
constexpr uint32_t hdr_size = 24;  // u64, the disk's capacity
constexpr uint32_t hdr_crypt_method = 32;
constexpr uint32_t hdr_l1_size = 36;
constexpr uint32_t hdr_l1_table_offset = 40;        // u64
constexpr uint32_t hdr_refcount_table_offset = 48;  // u64
constexpr uint32_t hdr_refcount_table_clusters = 56;
constexpr uint32_t hdr_snapshot_count = 60;
constexpr uint32_t hdr_snapshots_offset = 64;       // u64
constexpr uint32_t hdr_incompatible_features = 72;  // u64
constexpr uint32_t hdr_autoclear_features = 88;     // u64
constexpr uint32_t hdr_refcount_order = 96;
constexpr uint32_t hdr_header_length = 100;
constexpr uint32_t hdr_v3_bytes = 104;
constexpr uint8_t hdr_magic_bytes[4] = {0x51, 0x46, 0x49, 0xFB};

uint64_t be64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void put_be64(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    p[i] = uint8_t(v);
    v >>= 8;
  }
}

bool inside(uint64_t offset, uint64_t length, uint64_t limit) { return offset <= limit && length <= limit - offset; }

uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

// A word for sh, so that a command naming the image can be pasted as it is.
std::string shell_quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

void DiskImage::admit_qcow() {
  uint8_t h[hdr_v3_bytes];
  host_read(0, h, sizeof h);
  version_ = be32(h + hdr_version);
  if (version_ != 2 && version_ != 3) fail("Only QCOW2 versions 2 and 3 are supported");
  if (be64(h + hdr_backing_file_offset) != 0 || be32(h + hdr_backing_file_size) != 0 ||
      be32(h + hdr_crypt_method) != 0 || be32(h + hdr_snapshot_count) != 0 || be64(h + hdr_snapshots_offset) != 0)
    fail("QCOW2 backing files, encryption and snapshots are not supported");
  const uint32_t cluster_bits = be32(h + hdr_cluster_bits);
  if (cluster_bits < 9 || cluster_bits > 21) fail("Invalid QCOW2 cluster size");
  const uint64_t cs = uint64_t(1) << cluster_bits;
  cluster_size_ = cs;
  const uint64_t size = be64(h + hdr_size);
  if (size == 0 || size > (uint64_t(1) << 41) || size % 512 != 0) fail("Unsupported QCOW2 disk capacity");
  capacity_ = size;
  if (version_ == 3) {
    const uint32_t header_length = be32(h + hdr_header_length);
    const uint64_t incompatible = be64(h + hdr_incompatible_features);
    if (incompatible != 0 || be64(h + hdr_autoclear_features) != 0 || be32(h + hdr_refcount_order) != 4 ||
        header_length < hdr_v3_bytes || header_length > cs || header_length % 8 != 0) {
      std::string message = "QCOW2 is dirty, damaged, or uses unsupported features";
      // A writer that stopped before its flush leaves the dirty bit; qemu-img rebuilds
      // what it may have left half-done.
      if (incompatible & dirty_bit)
        message += ": a write to it did not finish; repair it with: qemu-img check -r all " + shell_quoted(path_);
      fail(message.c_str());
    }
  }
  const uint64_t l1_size = be32(h + hdr_l1_size);
  const uint64_t rt_clusters = be32(h + hdr_refcount_table_clusters);
  const uint64_t l2_entries = cs / 8;
  const uint64_t l2_span = l2_entries * cs;  // at most 2^39
  if (l1_size == 0 || l1_size > 0x80000 || rt_clusters == 0 || rt_clusters > (uint64_t(8) << 20) / cs ||
      l1_size < ceil_div(size, l2_span))
    fail("Invalid or oversized QCOW2 mapping tables");
  l1_offset_ = be64(h + hdr_l1_table_offset);
  refcount_table_offset_ = be64(h + hdr_refcount_table_offset);
  refcount_table_clusters_ = rt_clusters;
  const uint64_t rt_bytes = rt_clusters * cs;
  if (l1_offset_ == 0 || l1_offset_ % cs != 0 || !inside(l1_offset_, l1_size * 8, host_length_) ||
      refcount_table_offset_ == 0 || refcount_table_offset_ % cs != 0 ||
      !inside(refcount_table_offset_, rt_bytes, host_length_))
    fail("QCOW2 metadata points outside its image");

  std::unordered_set<uint64_t> used;
  auto add = [&](uint64_t cluster) {
    if (!used.insert(cluster).second) fail("Overlapping QCOW2 metadata/data clusters");
  };
  auto check_cluster = [&](uint64_t offset) {
    if (offset % cs != 0 || !inside(offset, cs, host_length_)) fail("QCOW2 metadata points outside its image");
  };
  add(0);
  for (uint64_t c = l1_offset_ / cs; c < ceil_div(l1_offset_ + l1_size * 8, cs); ++c) add(c);
  for (uint64_t c = 0; c < rt_clusters; ++c) add(refcount_table_offset_ / cs + c);

  std::vector<uint8_t> buf(rt_bytes);
  host_read(refcount_table_offset_, buf.data(), rt_bytes);
  refcount_table_.assign(rt_bytes / 8, 0);
  for (uint64_t i = 0; i < refcount_table_.size(); ++i) {
    const uint64_t entry = be64(buf.data() + 8 * i);
    refcount_table_[i] = entry;
    if (entry == 0) continue;
    check_cluster(entry);
    add(entry / cs);
    std::vector<uint8_t> block(cs);
    host_read(entry, block.data(), cs);
    refcount_blocks_.emplace(entry, std::move(block));
  }

  buf.assign(l1_size * 8, 0);
  host_read(l1_offset_, buf.data(), l1_size * 8);
  l1_.assign(l1_size, 0);
  std::vector<uint8_t> table(cs);
  // An entry whose cluster is used once must carry COPIED; one without it is only read.
  bool uncopied = false;
  for (uint64_t i = 0; i < l1_size; ++i) {
    const uint64_t entry = be64(buf.data() + 8 * i);
    l1_[i] = entry;
    if (entry & l1_reserved) fail("Invalid QCOW2 L1 flags");
    const uint64_t l2_offset = entry & offset_mask;
    if (l2_offset == 0) {
      if (entry != 0) fail("Invalid empty QCOW2 L1 entry");
      continue;
    }
    check_cluster(l2_offset);
    add(l2_offset / cs);
    uncopied = uncopied || !(entry & copied_flag);
    host_read(l2_offset, table.data(), cs);
    std::vector<uint64_t> l2(l2_entries);
    for (uint64_t j = 0; j < l2_entries; ++j) {
      const uint64_t e = be64(table.data() + 8 * j);
      l2[j] = e;
      if ((e & l2_reserved) || (version_ == 2 && (e & zero_flag)))
        fail("Compressed or invalid QCOW2 L2 entries are unsupported");
      const uint64_t data = e & offset_mask;
      if (data != 0) {
        check_cluster(data);
        add(data / cs);
        uncopied = uncopied || !(e & copied_flag);
      } else if (e & copied_flag) {
        fail("Invalid copied QCOW2 zero/unallocated entry");
      }
    }
    l2_.emplace(l2_offset, std::move(l2));
  }

  const uint64_t per_block = cs / 2;
  for (uint64_t i = 0; i < refcount_table_.size(); ++i) {
    if (refcount_table_[i] == 0) continue;
    const auto& block = refcount_blocks_.at(refcount_table_[i]);
    for (uint64_t j = 0; j < per_block; ++j) {
      const uint16_t count = uint16_t(block[2 * j] << 8 | block[2 * j + 1]);
      const bool is_used = used.count(i * per_block + j) != 0;
      if (count != (is_used ? 1 : 0)) fail("QCOW2 reference counts need repair by the image's own tools");
    }
  }
  for (uint64_t cluster : used) {
    const uint64_t i = cluster / per_block;
    if (i >= refcount_table_.size() || refcount_table_[i] == 0)
      fail("QCOW2 mapping lacks an exclusive reference count");
    const auto& block = refcount_blocks_.at(refcount_table_[i]);
    const uint64_t j = cluster % per_block;
    if ((block[2 * j] << 8 | block[2 * j + 1]) != 1) fail("QCOW2 mapping lacks an exclusive reference count");
  }
  // Every used cluster now has a count of exactly 1, which is what COPIED states; qemu
  // calls an entry without it an error, and writing in place through it would keep it.
  if (writable_ && uncopied) {
    const std::string message =
        "QCOW2 mapping entries without their COPIED flag cannot be written in place; open the image "
        "read-only, or repair it with: qemu-img check -r all " +
        shell_quoted(path_);
    fail(message.c_str());
  }
  if (writable_) check_growth_coverage();
}

// The refcount table is never grown, so a writable image must have a table large enough
// for the whole disk to be allocated; otherwise a write could run out of table half-way
// through and leave the image failed and dirty. Refused before anything is written.
void DiskImage::check_growth_coverage() {
  const uint64_t cs = cluster_size_;
  const uint64_t per_block = cs / 2;
  const uint64_t l2_span = cs / 8 * cs;
  uint64_t missing = 0;
  const uint64_t l1_needed = ceil_div(capacity_, l2_span);
  uint64_t mapped = 0;
  for (uint64_t i = 0; i < l1_needed; ++i) {
    const uint64_t l2_offset = l1_[i] & offset_mask;
    if (l2_offset == 0) {
      missing += 1;
      continue;
    }
    for (uint64_t e : l2_.at(l2_offset)) mapped += (e & offset_mask) != 0;
  }
  const uint64_t data_clusters = ceil_div(capacity_, cs);
  missing += data_clusters > mapped ? data_clusters - mapped : 0;
  const uint64_t base = ceil_div(host_length_, cs) + missing;
  uint64_t existing = 0;
  for (uint64_t e : refcount_table_) existing += e != 0;
  // New refcount blocks are clusters of their own; iterate to the fixed point.
  uint64_t total = base;
  for (int round = 0; round < 64; ++round) {
    const uint64_t blocks = ceil_div(total, per_block);
    const uint64_t next = base + (blocks > existing ? blocks - existing : 0);
    if (next == total) break;
    total = next;
  }
  if (ceil_div(total, per_block) > refcount_table_.size())
    fail("QCOW2 reference table too small for writing this image; open it read-only or convert it");
}

void DiskImage::set_refcount(uint64_t host_offset, uint16_t count) {
  const uint64_t cluster = host_offset / cluster_size_;
  const uint64_t per_block = cluster_size_ / 2;
  const uint64_t i = cluster / per_block;
  if (i >= refcount_table_.size() || refcount_table_[i] == 0) fail("QCOW2 reference table cannot grow this image");
  auto& block = refcount_blocks_.at(refcount_table_[i]);
  const uint64_t pos = 2 * (cluster % per_block);
  block[pos] = uint8_t(count >> 8);
  block[pos + 1] = uint8_t(count);
  host_write(refcount_table_[i] + pos, &block[pos], 2);
}

uint64_t DiskImage::allocate() {
  const uint64_t cs = cluster_size_;
  const uint64_t offset = ceil_div(host_length_, cs) * cs;
  const uint64_t i = (offset / cs) / (cs / 2);
  if (i >= refcount_table_.size()) fail("QCOW2 reference table capacity exhausted");
  std::vector<uint8_t> zeros(cs);
  host_write(offset, zeros.data(), cs);
  if (refcount_table_[i] != 0) {
    set_refcount(offset, 1);
    return offset;
  }
  // The new cluster becomes the refcount block that covers itself.
  refcount_table_[i] = offset;
  uint8_t entry[8];
  put_be64(entry, offset);
  host_write(refcount_table_offset_ + 8 * i, entry, 8);
  refcount_blocks_.emplace(offset, std::vector<uint8_t>(cs));
  set_refcount(offset, 1);
  sync();
  return allocate();
}

uint64_t DiskImage::mapping(uint64_t offset, bool write) {
  const uint64_t cs = cluster_size_;
  const uint64_t l2_entries = cs / 8;
  const uint64_t index1 = offset / (l2_entries * cs);
  if (index1 >= l1_.size()) fail("HDD image read outside capacity");
  uint64_t l2_offset = l1_[index1] & offset_mask;
  if (l2_offset == 0) {
    if (!write) return 0;
    l2_offset = allocate();
    l2_.emplace(l2_offset, std::vector<uint64_t>(l2_entries));
    l1_[index1] = l2_offset | copied_flag;
    uint8_t entry[8];
    put_be64(entry, l1_[index1]);
    host_write(l1_offset_ + 8 * index1, entry, 8);
  }
  auto& l2 = l2_.at(l2_offset);
  const uint64_t index2 = (offset / cs) % l2_entries;
  const uint64_t e = l2[index2];
  uint64_t data = e & offset_mask;
  if (!write) return (e & zero_flag) ? 0 : data;
  if (data != 0 && !(e & zero_flag)) return data;
  if (data != 0) {
    std::vector<uint8_t> zeros(cs);
    host_write(data, zeros.data(), cs);
  } else {
    data = allocate();
  }
  l2[index2] = data | copied_flag;
  uint8_t entry[8];
  put_be64(entry, l2[index2]);
  host_write(l2_offset + 8 * index2, entry, 8);
  return data;
}

struct Qcow2Store {
  static bool probe(const uint8_t* header) {
    return std::memcmp(header + hdr_magic, hdr_magic_bytes, sizeof hdr_magic_bytes) == 0;
  }

  static void open(DiskImage& image) { image.admit_qcow(); }

  static void read(DiskImage& image, uint64_t offset, uint8_t* out, uint64_t length) {
    const uint64_t cs = image.cluster_size_;
    // Runs of clusters that lie back to back in the host file are read with one call.
    uint64_t run_host = 0, run_length = 0;
    uint8_t* run_out = nullptr;
    auto finish = [&] {
      if (run_length) image.host_read(run_host, run_out, run_length);
      run_length = 0;
    };
    while (length > 0) {
      const uint64_t within = offset % cs;
      const uint64_t piece = std::min(length, cs - within);
      const uint64_t data = image.mapping(offset, false);
      if (data == 0) {
        finish();
        std::memset(out, 0, piece);
      } else if (run_length && run_host + run_length == data + within) {
        run_length += piece;
      } else {
        finish();
        run_host = data + within;
        run_out = out;
        run_length = piece;
      }
      out += piece;
      offset += piece;
      length -= piece;
    }
    finish();
  }

  // Any failure part-way leaves metadata in memory and on disk possibly apart, so the
  // image fails for good.
  static void write(DiskImage& image, uint64_t offset, const uint8_t* data, uint64_t length) {
    const uint64_t cs = image.cluster_size_;
    try {
      while (length > 0) {
        const uint64_t within = offset % cs;
        const uint64_t piece = std::min(length, cs - within);
        const uint64_t host = image.mapping(offset, true);
        image.host_write(host + within, data, piece);
        data += piece;
        offset += piece;
        length -= piece;
      }
    } catch (...) {
      image.failed_ = true;
      throw;
    }
  }

  // Version 3 sets the dirty bit (incompatible feature bit 0) until the next flush, so
  // that an image left behind mid-write is refused until it is repaired.
  static void mark_dirty(DiskImage& image) {
    if (image.version_ == 3) {
      uint8_t dirty[8];
      put_be64(dirty, dirty_bit);
      image.host_write(hdr_incompatible_features, dirty, sizeof dirty);
      image.sync();
    }
  }

  static void sync(DiskImage& image) { image.sync(); }

  static void flush(DiskImage& image) {
    image.sync();
    if (image.version_ == 3) {
      const uint8_t clean[8] = {};
      image.host_write(hdr_incompatible_features, clean, sizeof clean);
      image.sync();
    }
  }

  static bool statistics(const DiskImage&, StoreStatistics&) { return false; }
};

const ImageStore qcow2_store{
    .qcow2 = true,
    .next_fit_allocation = false,
    .probe = Qcow2Store::probe,
    .open = Qcow2Store::open,
    .read = Qcow2Store::read,
    .write = Qcow2Store::write,
    .mark_dirty = Qcow2Store::mark_dirty,
    .sync = Qcow2Store::sync,
    .flush = Qcow2Store::flush,
    .statistics = Qcow2Store::statistics,
};

}  // namespace zent::storage
