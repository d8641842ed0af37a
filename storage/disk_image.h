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

// The operations one kind of store provides; DiskImage dispatches through it and never
// asks which kind it holds.
struct ImageStore {
    const char* name;
    void (*read)(DiskImage& image, uint64_t offset, uint8_t* out, uint64_t length);
    void (*write)(DiskImage& image, uint64_t offset, const uint8_t* data, uint64_t length);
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
    // Makes written data durable; clears the QCOW2 version-3 dirty bit.
    void flush();

    uint64_t capacity() const { return capacity_; }
    bool is_ram() const { return ram_; }
    bool is_qcow2() const { return qcow2_; }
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

    // Internal steps, public for the stores.
    void host_read(uint64_t offset, void* out, uint64_t length);
    void host_write(uint64_t offset, const void* data, uint64_t length);
    void sync();
    void mark_dirty();
    void set_refcount(uint64_t host_offset, uint16_t count);
    uint64_t allocate();
    uint64_t mapping(uint64_t offset, bool write);
    void admit_qcow();

private:
    friend void qcow2_read(DiskImage&, uint64_t, uint8_t*, uint64_t);
    friend void qcow2_write(DiskImage&, uint64_t, const uint8_t*, uint64_t);
    friend void raw_read(DiskImage&, uint64_t, uint8_t*, uint64_t);
    friend void raw_write(DiskImage&, uint64_t, const uint8_t*, uint64_t);
    friend void ram_read(DiskImage&, uint64_t, uint8_t*, uint64_t);
    friend void ram_write(DiskImage&, uint64_t, const uint8_t*, uint64_t);

    void check_growth_coverage();
    void close_file() noexcept;

    int fd_ = -1;
    const ImageStore* store_ = nullptr;
    bool ram_ = false;
    uint64_t ram_read_ = 0;
    uint64_t ram_written_ = 0;
    uint64_t ram_pages_ = 0;
    std::vector<std::unique_ptr<uint8_t[]>> pages_;
    bool writable_ = false;
    bool qcow2_ = false;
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
