// One disk as a byte range of fixed capacity over a raw file, a QCOW2 file or RAM pages.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zent::storage {

class DiskImage;

// Counters a store may keep about its own use (the RAM store does).
struct StoreStatistics {
  uint64_t resident_bytes = 0;
  uint64_t bytes_read = 0;
  uint64_t bytes_written = 0;
};

// The operations and properties of one kind of store, filled by the one file that
// implements it (raw_image.cpp, qcow2.cpp, ram_image.cpp). DiskImage reaches its store
// only through this table and never asks which kind it holds.
struct ImageStore {
  // The image is a QCOW2 file (what zent_storage_is_qcow2 reports).
  bool qcow2;
  // FATX volumes on this store take clusters next fit (continuing after the last one
  // taken) rather than first fit.
  bool next_fit_allocation;
  // A host file whose first four bytes are these is of this kind.
  bool (*probe)(const uint8_t header[4]);
  // Admits the opened host file (or sets up the RAM pages); raises on refusal.
  void (*open)(DiskImage& image);
  void (*read)(DiskImage& image, uint64_t offset, uint8_t* out, uint64_t length);
  void (*write)(DiskImage& image, uint64_t offset, const uint8_t* data, uint64_t length);
  // Records on the medium that it is being changed; runs before the first write after
  // open or after a flush.
  void (*mark_dirty)(DiskImage& image);
  // Makes everything written so far durable, leaving the medium marked dirty.
  void (*sync)(DiskImage& image);
  // Makes everything written so far durable and marks the medium clean again.
  void (*flush)(DiskImage& image);
  // Fills the store's counters; false when it keeps none.
  bool (*statistics)(const DiskImage& image, StoreStatistics& out);
};

extern const ImageStore raw_store;
extern const ImageStore qcow2_store;
extern const ImageStore ram_store;

class DiskImage {
 public:
  static constexpr uint64_t ram_page = 0x4000;

  // Opens and admits a host image (raw or QCOW2); holds an open-file-description lock
  // (exclusive when writable, shared otherwise) until destruction.
  DiskImage(const std::string& path, bool writable);
  // A zero-filled RAM disk of the given size.
  explicit DiskImage(uint64_t bytes);
  ~DiskImage();
  DiskImage(const DiskImage&) = delete;
  DiskImage& operator=(const DiskImage&) = delete;

  void read(uint64_t offset, void* out, uint64_t length);
  void write(uint64_t offset, const void* data, uint64_t length);
  // Makes written data durable and marks the image clean (the QCOW2 version-3 dirty
  // bit is cleared).
  void flush();
  // Makes everything written so far durable while the image stays marked dirty: what is
  // written afterwards reaches stable storage only after it.
  void barrier();

  uint64_t capacity() const { return capacity_; }
  bool is_qcow2() const { return store_->qcow2; }
  bool next_fit_allocation() const { return store_->next_fit_allocation; }
  bool statistics(StoreStatistics& out) const { return store_->statistics(*this, out); }
  bool writable() const { return writable_; }
  bool failed() const { return failed_; }
  uint64_t ram_bytes_read() const { return ram_read_; }
  uint64_t ram_bytes_written() const { return ram_written_; }
  uint64_t ram_pages() const { return ram_pages_; }
  // Changes with every write through this image (and on request): while it stays the
  // same, bytes read earlier are still what the image holds, since the image's lock
  // keeps every other writer out.
  uint64_t generation() const { return generation_; }
  void bump_generation() { generation_ += 1; }
  // Number of durability flushes (fsync) issued so far.
  uint64_t sync_count() const { return syncs_; }

  // Internal steps, public for the stores: host file access and the QCOW2 metadata.
  void host_read(uint64_t offset, void* out, uint64_t length);
  void host_write(uint64_t offset, const void* data, uint64_t length);
  void sync();
  void mark_dirty();
  void set_refcount(uint64_t host_offset, uint16_t count);
  uint64_t allocate();
  uint64_t mapping(uint64_t offset, bool write);
  void admit_qcow();

 private:
  friend struct RawStore;
  friend struct Qcow2Store;
  friend struct RamStore;

  void check_growth_coverage();
  void close_file() noexcept;

  std::string path_;  // as opened, for messages
  int fd_ = -1;
  const ImageStore* store_ = nullptr;
  uint64_t ram_read_ = 0;
  uint64_t ram_written_ = 0;
  uint64_t ram_pages_ = 0;
  std::vector<std::unique_ptr<uint8_t[]>> pages_;
  bool writable_ = false;
  bool dirty_ = false;
  bool failed_ = false;
  uint32_t version_ = 0;
  uint64_t host_length_ = 0;
  uint64_t capacity_ = 0;
  uint64_t cluster_size_ = 0;
  uint64_t l1_offset_ = 0;
  uint64_t refcount_table_offset_ = 0;
  uint64_t refcount_table_clusters_ = 0;
  std::vector<uint64_t> l1_;
  std::vector<uint64_t> refcount_table_;
  std::map<uint64_t, std::vector<uint64_t>> l2_;
  std::map<uint64_t, std::vector<uint8_t>> refcount_blocks_;
  uint64_t syncs_ = 0;
  uint64_t generation_ = 0;
  std::recursive_mutex mutex_;
};

}  // namespace zent::storage
