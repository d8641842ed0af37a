// RAM store: 16 KiB pages, each allocated zero-filled when first written.
#include <cstring>

#include "disk_image.h"
#include "errors.h"

namespace zent::storage {

namespace {

// Backs a DiskImage with heap pages and offers that through the ImageStore table at the end. open
// has to run first, since it sizes the page table that read and write index, and both of those cut
// a request at page boundaries. The counters they keep in the image feed statistics.
constexpr uint64_t ram_min = 0x10000;
constexpr uint64_t ram_max = 0x2EE00000;

}  // namespace

struct RamStore {
  // Never a host file.
  static bool probe(const uint8_t*) { return false; }

  static void open(DiskImage& image) {
    const uint64_t bytes = image.capacity_;
    // The accepted sizes give 4 to 48000 pages with no partial last page, so an offset below the
    // capacity has a table slot.
    if (bytes < ram_min || bytes > ram_max || bytes % DiskImage::ram_page != 0)
      fail("RAM utility volume must be 64 KiB to 750 MiB in 16 KiB units");
    image.pages_.resize(bytes / DiskImage::ram_page);
  }

  static void read(DiskImage& image, uint64_t offset, uint8_t* out, uint64_t length) {
    image.ram_read_ += length;
    while (length > 0) {
      const uint64_t page = offset / DiskImage::ram_page;
      const uint64_t within = offset % DiskImage::ram_page;
      // A request for 0x20 bytes at 0x3FF0 becomes 16 bytes at the end of page 0, then 16 at the
      // start of page 1.
      const uint64_t piece = std::min(length, DiskImage::ram_page - within);
      const auto& p = image.pages_[page];
      if (p)
        std::memcpy(out, p.get() + within, piece);
      else
        std::memset(out, 0, piece);
      out += piece;
      offset += piece;
      length -= piece;
    }
  }

  static void write(DiskImage& image, uint64_t offset, const uint8_t* data, uint64_t length) {
    while (length > 0) {
      const uint64_t page = offset / DiskImage::ram_page;
      const uint64_t within = offset % DiskImage::ram_page;
      const uint64_t piece = std::min(length, DiskImage::ram_page - within);
      auto& p = image.pages_[page];
      if (!p) {
        // The trailing () zeroes the page, so the bytes around this piece still read as zero.
        p.reset(new uint8_t[DiskImage::ram_page]());
        image.ram_pages_ += 1;
      }
      std::memcpy(p.get() + within, data, piece);
      image.ram_written_ += piece;
      data += piece;
      offset += piece;
      length -= piece;
    }
  }

  // Memory does not outlive the process: nothing to mark and nothing to make durable.
  static void mark_dirty(DiskImage&) {}
  static void sync(DiskImage&) {}
  static void flush(DiskImage&) {}

  static bool statistics(const DiskImage& image, StoreStatistics& out) {
    // Whole pages are counted: one byte written to a new page adds 16384.
    out.resident_bytes = image.ram_pages_ * DiskImage::ram_page;
    out.bytes_read = image.ram_read_;
    out.bytes_written = image.ram_written_;
    return true;
  }
};

const ImageStore ram_store{
    .qcow2 = false,
    .next_fit_allocation = true,
    .probe = RamStore::probe,
    .open = RamStore::open,
    .read = RamStore::read,
    .write = RamStore::write,
    .mark_dirty = RamStore::mark_dirty,
    .sync = RamStore::sync,
    .flush = RamStore::flush,
    .statistics = RamStore::statistics,
};

}  // namespace zent::storage
