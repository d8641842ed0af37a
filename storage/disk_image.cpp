// The store-independent half of a disk image: host file access and locking, range
// checks, the dirty state, and dispatch to the image's store.
#include "disk_image.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "errors.h"

namespace zent::storage {

namespace {

// off_t is a signed 64-bit type here, so the last usable position is 2^63 - 1; host_write keeps
// the end of a write at or below it.
constexpr uint64_t offset_limit = uint64_t(1) << 63;

// True when [offset, offset + length) lies within limit, computed without wrapping.
bool range_within(uint64_t offset, uint64_t length, uint64_t limit) {
  // The sum is never formed: offset 10 with length 2^64 - 1 would wrap to 9 and pass, while here
  // the length is compared with limit - 10. The first test keeps that subtraction from going below
  // zero.
  return offset <= limit && length <= limit - offset;
}

// Host stores in the order they are probed; raw takes any file the others do not claim.
const ImageStore* const host_stores[] = {&qcow2_store, &raw_store};

}  // namespace

DiskImage::DiskImage(const std::string& path, bool writable) : path_(path), writable_(writable) {
  fd_ = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd_ < 0) fail("Cannot open HDD image");
  try {
    struct stat st{};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 512) fail("HDD image must be an ordinary file");
    // An open-file-description lock: it conflicts with a second open of the same
    // image even inside this process, and with qemu's own locks on the file.
    struct flock lock{};
    lock.l_type = writable ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // Length 0 covers the file to its end however far it grows. F_OFD_SETLK returns at once
    // instead of waiting, and needs l_pid to be 0, which the empty braces provide.
    lock.l_len = 0;
    if (::fcntl(fd_, F_OFD_SETLK, &lock) != 0) fail("HDD image is busy");
    // Must be set before the header is read, since host_read checks its range against it.
    host_length_ = uint64_t(st.st_size);
    capacity_ = host_length_;
    uint8_t header[4];
    host_read(0, header, sizeof header);
    for (const ImageStore* store : host_stores) {
      if (store->probe(header)) {
        store_ = store;
        break;
      }
    }
    store_->open(*this);
  } catch (...) {
    // No destructor runs for a constructor that throws, so the descriptor and its lock are
    // released here.
    close_file();
    throw;
  }
}

// There is no host file: fd_ stays -1, which makes host_write refuse, and host_length_ stays 0,
// which makes host_read refuse any non-empty range.
DiskImage::DiskImage(uint64_t bytes) : store_(&ram_store), writable_(true), capacity_(bytes) { store_->open(*this); }

DiskImage::~DiskImage() { close_file(); }

void DiskImage::close_file() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);  // releases the lock
    fd_ = -1;
  }
}

void DiskImage::host_read(uint64_t offset, void* out, uint64_t length) {
  if (!range_within(offset, length, host_length_)) fail("Truncated HDD image metadata/data");
  auto* p = static_cast<uint8_t*>(out);
  while (length > 0) {
    size_t chunk = size_t(std::min<uint64_t>(length, 1u << 30));
    ssize_t n = ::pread(fd_, p, chunk, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 means the file ended before its recorded length; retrying it would loop
    // forever.
    if (n <= 0) fail("HDD image read failed");
    p += n;
    offset += uint64_t(n);
    length -= uint64_t(n);
  }
}

void DiskImage::host_write(uint64_t offset, const void* data, uint64_t length) {
  if (!writable_ || failed_ || fd_ < 0) fail("HDD image is not writable");
  if (offset >= offset_limit || length > offset_limit - 1 - offset) fail("HDD image offset overflow");
  const uint64_t end = offset + length;
  auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    size_t chunk = size_t(std::min<uint64_t>(length, 1u << 30));
    ssize_t n = ::pwrite(fd_, p, chunk, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Nothing in these functions resets this: later writes, barriers and flushes are refused,
      // while read does not test it.
      failed_ = true;
      fail("HDD image write failed");
    }
    p += n;
    offset += uint64_t(n);
    length -= uint64_t(n);
  }
  // Raised only once the whole range is written; a write inside the file leaves it as it was.
  host_length_ = std::max(host_length_, end);
}

void DiskImage::sync() {
  syncs_ += 1;
  if (::fsync(fd_) != 0) {
    failed_ = true;
    fail("HDD image durability flush failed");
  }
}

void DiskImage::mark_dirty() {
  // The store goes first: if it raises, dirty_ stays false and the next write tries the marking
  // again.
  store_->mark_dirty(*this);
  dirty_ = true;
}

void DiskImage::read(uint64_t offset, void* out, uint64_t length) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (!range_within(offset, length, capacity_)) fail("HDD image read outside capacity");
  if (length == 0) return;
  store_->read(*this, offset, static_cast<uint8_t*>(out), length);
}

void DiskImage::write(uint64_t offset, const void* data, uint64_t length) {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  // Counted before the checks, so even a refused or half-finished write makes callers drop bytes
  // they read earlier.
  generation_ += 1;
  if (!writable_ || failed_ || !range_within(offset, length, capacity_))
    fail("HDD image write outside capacity or not writable");
  if (length == 0) return;
  if (!dirty_) mark_dirty();
  store_->write(*this, offset, static_cast<const uint8_t*>(data), length);
}

void DiskImage::barrier() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (failed_) fail("Previous HDD image I/O failed; close and inspect the image");
  if (dirty_) store_->sync(*this);
}

void DiskImage::flush() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (failed_) fail("Previous HDD image I/O failed; close and inspect the image");
  if (writable_ && dirty_) {
    store_->flush(*this);
    dirty_ = false;
  }
}

}  // namespace zent::storage
