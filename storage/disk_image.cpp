// Host file access, locking, the raw and RAM stores, dirty state and flush.
#include "disk_image.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "errors.h"

namespace zent::storage {

namespace {

constexpr uint64_t ram_min = 0x10000;
constexpr uint64_t ram_max = 0x2EE00000;
constexpr uint64_t offset_limit = uint64_t(1) << 63;

// True when [offset, offset + length) lies within limit, computed without wrapping.
bool range_within(uint64_t offset, uint64_t length, uint64_t limit) {
    return offset <= limit && length <= limit - offset;
}

}  // namespace

void raw_read(DiskImage& image, uint64_t offset, uint8_t* out, uint64_t length) {
    image.host_read(offset, out, length);
}

void raw_write(DiskImage& image, uint64_t offset, const uint8_t* data, uint64_t length) {
    image.host_write(offset, data, length);
}

void ram_read(DiskImage& image, uint64_t offset, uint8_t* out, uint64_t length) {
    image.ram_read_ += length;
    while (length > 0) {
        uint64_t page = offset / DiskImage::ram_page;
        uint64_t within = offset % DiskImage::ram_page;
        uint64_t piece = std::min(length, DiskImage::ram_page - within);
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

void ram_write(DiskImage& image, uint64_t offset, const uint8_t* data, uint64_t length) {
    while (length > 0) {
        uint64_t page = offset / DiskImage::ram_page;
        uint64_t within = offset % DiskImage::ram_page;
        uint64_t piece = std::min(length, DiskImage::ram_page - within);
        auto& p = image.pages_[page];
        if (!p) {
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

const ImageStore raw_store{"raw", raw_read, raw_write};
const ImageStore ram_store{"ram", ram_read, ram_write};

DiskImage::DiskImage(const std::string& path, bool writable) : writable_(writable) {
    fd_ = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd_ < 0)
        fail("Cannot open HDD image");
    try {
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 512)
            fail("HDD image must be an ordinary file");
        // An open-file-description lock: it conflicts with a second open of the same
        // image even inside this process, and with qemu's own locks on the file.
        struct flock lock {};
        lock.l_type = writable ? F_WRLCK : F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 0;
        if (::fcntl(fd_, F_OFD_SETLK, &lock) != 0)
            fail("HDD image is busy");
        host_length_ = uint64_t(st.st_size);
        capacity_ = host_length_;
        uint8_t header[4];
        host_read(0, header, sizeof header);
        if (header[0] == 0x51 && header[1] == 0x46 && header[2] == 0x49 && header[3] == 0xFB) {
            qcow2_ = true;
            store_ = &qcow2_store;
            admit_qcow();
        } else {
            if (host_length_ % 512 != 0)
                fail("Raw HDD image length must be a multiple of 512 bytes");
            store_ = &raw_store;
        }
    } catch (...) {
        close_file();
        throw;
    }
}

DiskImage::DiskImage(uint64_t bytes) : ram_(true), writable_(true) {
    if (bytes < ram_min || bytes > ram_max || bytes % ram_page != 0)
        fail("RAM utility volume must be 64 KiB to 750 MiB in 16 KiB units");
    capacity_ = bytes;
    pages_.resize(bytes / ram_page);
    store_ = &ram_store;
}

DiskImage::~DiskImage() { close_file(); }

void DiskImage::close_file() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);  // releases the lock
        fd_ = -1;
    }
}

void DiskImage::host_read(uint64_t offset, void* out, uint64_t length) {
    if (!range_within(offset, length, host_length_))
        fail("Truncated HDD image metadata/data");
    auto* p = static_cast<uint8_t*>(out);
    while (length > 0) {
        size_t chunk = size_t(std::min<uint64_t>(length, 1u << 30));
        ssize_t n = ::pread(fd_, p, chunk, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("HDD image read failed");
        p += n;
        offset += uint64_t(n);
        length -= uint64_t(n);
    }
}

void DiskImage::host_write(uint64_t offset, const void* data, uint64_t length) {
    if (!writable_ || failed_ || fd_ < 0)
        fail("HDD image is not writable");
    if (offset >= offset_limit || length > offset_limit - 1 - offset)
        fail("HDD image offset overflow");
    const uint64_t end = offset + length;
    auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        size_t chunk = size_t(std::min<uint64_t>(length, 1u << 30));
        ssize_t n = ::pwrite(fd_, p, chunk, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failed_ = true;
            fail("HDD image write failed");
        }
        p += n;
        offset += uint64_t(n);
        length -= uint64_t(n);
    }
    host_length_ = std::max(host_length_, end);
}

void DiskImage::sync() {
    if (fd_ < 0)
        return;
    syncs_ += 1;
    if (::fsync(fd_) != 0) {
        failed_ = true;
        fail("HDD image durability flush failed");
    }
}

void DiskImage::mark_dirty() {
    if (qcow2_ && version_ == 3) {
        const uint8_t dirty[8] = {0, 0, 0, 0, 0, 0, 0, 1};
        host_write(72, dirty, sizeof dirty);
        sync();
    }
    dirty_ = true;
}

void DiskImage::read(uint64_t offset, void* out, uint64_t length) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!range_within(offset, length, capacity_))
        fail("HDD image read outside capacity");
    if (length == 0)
        return;
    store_->read(*this, offset, static_cast<uint8_t*>(out), length);
}

void DiskImage::write(uint64_t offset, const void* data, uint64_t length) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    generation_ += 1;
    if (!writable_ || failed_ || !range_within(offset, length, capacity_))
        fail("HDD image write outside capacity or not writable");
    if (length == 0)
        return;
    if (!ram_ && !dirty_)
        mark_dirty();
    try {
        store_->write(*this, offset, static_cast<const uint8_t*>(data), length);
    } catch (...) {
        if (qcow2_)
            failed_ = true;
        throw;
    }
}

void DiskImage::flush() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (ram_)
        return;
    if (failed_)
        fail("Previous HDD image I/O failed; close and inspect the image");
    if (writable_ && dirty_) {
        sync();
        if (qcow2_ && version_ == 3) {
            const uint8_t clean[8] = {};
            host_write(72, clean, sizeof clean);
            sync();
        }
        dirty_ = false;
    }
}

}  // namespace zent::storage
