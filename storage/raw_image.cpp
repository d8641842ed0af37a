// Raw store: the host file holds the disk sector by sector.
#include "disk_image.h"
#include "errors.h"

namespace zent::storage {

struct RawStore {
  static bool probe(const uint8_t*) { return true; }

  static void open(DiskImage& image) {
    if (image.host_length_ % 512 != 0) fail("Raw HDD image length must be a multiple of 512 bytes");
  }

  static void read(DiskImage& image, uint64_t offset, uint8_t* out, uint64_t length) {
    image.host_read(offset, out, length);
  }

  static void write(DiskImage& image, uint64_t offset, const uint8_t* data, uint64_t length) {
    image.host_write(offset, data, length);
  }

  // A raw file has no mark of its own for an unfinished write.
  static void mark_dirty(DiskImage&) {}

  static void sync(DiskImage& image) { image.sync(); }

  static void flush(DiskImage& image) { image.sync(); }

  static bool statistics(const DiskImage&, StoreStatistics&) { return false; }
};

const ImageStore raw_store{
    .qcow2 = false,
    .next_fit_allocation = false,
    .probe = RawStore::probe,
    .open = RawStore::open,
    .read = RawStore::read,
    .write = RawStore::write,
    .mark_dirty = RawStore::mark_dirty,
    .sync = RawStore::sync,
    .flush = RawStore::flush,
    .statistics = RawStore::statistics,
};

}  // namespace zent::storage
