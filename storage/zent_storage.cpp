// The flat interface: argument tests, the disk object's mutex, and exceptions turned
// into NT status codes.
#include "zent_storage.h"

#include <cstring>
#include <new>

#include "errors.h"
#include "xbox_disk.h"

using zent::storage::XboxDisk;

// These asserts pin the sizes only, not the field order. A field moved in one of the paired
// structs and not in the other would still compile, and callers would then read the wrong values,
// so change both declarations together.
static_assert(sizeof(struct zent_storage_file_info) == 48);
static_assert(sizeof(struct zent_storage_dir_entry) == 96);
static_assert(sizeof(zent::storage::FileInfo) == sizeof(struct zent_storage_file_info));

// C callers hold only a pointer to this type. XboxDisk has a mutex member and cannot be copied or
// moved, so the wrapper is an aggregate whose member is built in place from a temporary.
struct zent_storage_disk {
  XboxDisk disk;
};

namespace {

// The lowest offset refused as a plain file position, 0x8000000000000000. The special offsets for
// the current position and the end of file both lie above it, so they never collide with a real
// offset.
constexpr uint64_t top_bit = uint64_t(1) << 63;

// Runs body with the disk's mutex held; every exception becomes a status.
template <class Body>
uint32_t guarded(zent_storage_disk* d, Body&& body) noexcept {
  try {
    // The lock is taken inside the try block, so a failure to lock also becomes a status. The
    // mutex is recursive, so a body may lock it again on the same thread.
    std::unique_lock<std::recursive_mutex> lock(d->disk.mutex());
    return body(d->disk);
  } catch (const zent::storage::FileError& e) {
    // OpenFile remembers the generation at which its entry was read, so a new generation marks
    // those copies as out of date. A body that returns a failure code normally does not come
    // through here and leaves the generation alone.
    d->disk.image().bump_generation();  // entry copies may have been changed in memory
    return e.code();
  } catch (const std::bad_alloc&) {
    d->disk.image().bump_generation();
    return XBOX_STATUS_INSUFFICIENT_RESOURCES;
  } catch (...) {
    // Must stay the last handler: anything that is neither a FileError nor an allocation failure
    // is reported as a device error, and nothing may leave this noexcept function.
    d->disk.image().bump_generation();
    return XBOX_STATUS_IO_DEVICE_ERROR;
  }
}

void copy_error(const char* message, char* error, uint64_t capacity) {
  if (!error || capacity == 0) return;
  // One byte is kept for the terminator. With capacity 8, "Unknown storage failure" is cut to the
  // 7 bytes "Unknown" and the zero goes to index 7.
  const size_t n = std::min<uint64_t>(std::strlen(message), capacity - 1);
  std::memcpy(error, message, n);
  error[n] = '\0';
}

template <class Make>
zent_storage_disk* make_disk(Make&& make, char* error, uint64_t capacity) noexcept {
  try {
    // If the XboxDisk constructor throws, the new expression frees its memory itself, so the
    // handlers only have to report the reason.
    return make();
  } catch (const std::exception& e) {
    copy_error(e.what(), error, capacity);
  } catch (...) {
    copy_error("Unknown storage failure", error, capacity);
  }
  return nullptr;
}

}  // namespace

extern "C" {

zent_storage_disk* zent_storage_open(const char* path, int writable, char* error, uint64_t error_capacity) {
  // Tested before the lambda because building a std::string from a null pointer is undefined.
  if (!path) {
    copy_error("No HDD image selected", error, error_capacity);
    return nullptr;
  }
  return make_disk([&] { return new zent_storage_disk{XboxDisk(std::string(path), writable != 0)}; }, error,
                   error_capacity);
}

zent_storage_disk* zent_storage_open_ram_cache(uint32_t partition, uint64_t bytes, char* error,
                                               uint64_t error_capacity) {
  return make_disk([&] { return new zent_storage_disk{XboxDisk(partition, bytes)}; }, error, error_capacity);
}

uint32_t zent_storage_ram_stats(zent_storage_disk* disk, uint64_t* resident, uint64_t* read, uint64_t* written) {
  if (!disk || !resident || !read || !written) return XBOX_STATUS_INVALID_PARAMETER;
  return guarded(disk, [&](XboxDisk& d) {
    zent::storage::StoreStatistics stats;
    // Returns before the assignments, so the three outputs keep their old values.
    if (!d.image().statistics(stats)) return XBOX_STATUS_INVALID_PARAMETER;  // an image disk keeps no counters
    *resident = stats.resident_bytes;
    *read = stats.bytes_read;
    *written = stats.bytes_written;
    return XBOX_STATUS_SUCCESS;
  });
}

uint64_t zent_storage_bytes(zent_storage_disk* disk) { return disk ? disk->disk.image().capacity() : 0; }

int zent_storage_is_qcow2(zent_storage_disk* disk) { return disk && disk->disk.image().is_qcow2() ? 1 : 0; }

uint32_t zent_storage_read_blocks(zent_storage_disk* disk, uint64_t offset, void* buffer, uint32_t length) {
  // A null buffer is accepted only with length 0; the file reads and writes below follow the same
  // rule.
  if (!disk || (!buffer && length)) return XBOX_STATUS_INVALID_PARAMETER;
  return guarded(disk, [&](XboxDisk& d) {
    // Goes straight to the image, so the offset counts from the start of the image and no
    // partition, handle or share mode is consulted.
    d.image().read(offset, buffer, length);
    return XBOX_STATUS_SUCCESS;
  });
}

uint32_t zent_storage_write_blocks(zent_storage_disk* disk, uint64_t offset, const void* buffer, uint32_t length) {
  if (!disk || (!buffer && length)) return XBOX_STATUS_INVALID_PARAMETER;
  return guarded(disk, [&](XboxDisk& d) {
    d.image().write(offset, buffer, length);
    return XBOX_STATUS_SUCCESS;
  });
}

uint32_t zent_storage_flush(zent_storage_disk* disk) {
  if (!disk) return XBOX_STATUS_INVALID_PARAMETER;
  return guarded(disk, [&](XboxDisk& d) {
    d.image().flush();
    return XBOX_STATUS_SUCCESS;
  });
}

uint32_t zent_storage_destroy(zent_storage_disk* disk) {
  // The flush has released the mutex by the time it returns, which matters because the mutex is
  // destroyed with the disk. A null disk gets its invalid-parameter status from here too.
  const uint32_t result = zent_storage_flush(disk);
  // The disk is deleted even when the flush failed, so the caller must not use the pointer again
  // whatever status comes back.
  if (disk) delete disk;
  return result;
}

uint32_t zent_storage_file_open(zent_storage_disk* disk, uint32_t partition, uint64_t root, const char* path,
                                uint32_t desired_access, uint32_t share_access, uint32_t create_options,
                                uint32_t disposition, uint32_t attributes, uint64_t allocation_size, uint64_t* handle,
                                uint32_t* information) {
  // Accepts partitions 1 to 5, share bits 0 to 7, dispositions 0 to 5 and allocations below 4 GiB.
  // The path is not tested here, so a null one reaches XboxDisk::open.
  if (!handle || !information || partition < 1 || partition > 5 || share_access > 7 || disposition > 5 ||
      allocation_size >= (uint64_t(1) << 32) || !disk)
    return XBOX_STATUS_INVALID_PARAMETER;
  return guarded(disk, [&](XboxDisk& d) {
    // Held in a local so that an exception from open leaves both of the caller's outputs
    // untouched.
    uint64_t h = 0;
    // Only the low attribute byte is passed on: 0x120 becomes 0x20.
    const uint32_t info = d.open(partition, root, path, desired_access, share_access, create_options, disposition,
                                 attributes & 0xFF, allocation_size, &h);
    *handle = h;
    *information = info;
    return XBOX_STATUS_SUCCESS;
  });
}

uint32_t zent_storage_file_close(zent_storage_disk* disk, uint64_t handle) {
  if (!disk) return XBOX_STATUS_INVALID_PARAMETER;
  return guarded(disk, [&](XboxDisk& d) {
    d.close(handle);
    return XBOX_STATUS_SUCCESS;
  });
}

uint32_t zent_storage_file_info(zent_storage_disk* disk, uint64_t handle, struct zent_storage_file_info* info) {
  if (!disk || !info) return XBOX_STATUS_INVALID_PARAMETER;
  return guarded(disk, [&](XboxDisk& d) {
    // record re-reads the entry first, so the result reflects the disk and not an older copy.
    const auto out = d.info(d.record(handle));
    std::memcpy(info, &out, sizeof *info);
    return XBOX_STATUS_SUCCESS;
  });
}

// Reports the space the file occupies, not its length: the number of clusters in its chain times
// the cluster size. Three clusters of 16384 bytes give 49152, even if the file ends inside the
// third.
uint32_t zent_storage_file_allocation(zent_storage_disk* disk, uint64_t handle, uint64_t* bytes) {
  if (!disk || !bytes) return XBOX_STATUS_INVALID_PARAMETER;
  return guarded(disk, [&](XboxDisk& d) {
    auto& file = d.record(handle);
    auto* volume = d.volume(file.partition);
    *bytes = uint64_t(volume->chain(file.entry.cluster()).size()) * volume->cluster_size();
    return XBOX_STATUS_SUCCESS;
  });
}

uint32_t zent_storage_file_read(zent_storage_disk* disk, uint64_t handle, uint64_t offset, void* buffer,
                                uint32_t length, uint32_t* bytes_read) {
  // Of the offsets with the top bit set, only the current position is allowed; the end-of-file
  // marker is refused for reads.
  if (!disk || !bytes_read || (!buffer && length) || (offset >= top_bit && offset != ZENT_STORAGE_CURRENT_POSITION))
    return XBOX_STATUS_INVALID_PARAMETER;
  return guarded(disk, [&](XboxDisk& d) {
    *bytes_read = d.read(handle, offset, buffer, length);
    return XBOX_STATUS_SUCCESS;
  });
}

uint32_t zent_storage_file_write(zent_storage_disk* disk, uint64_t handle, uint64_t offset, const void* buffer,
                                 uint32_t length, uint32_t* bytes_written) {
  // Unlike a read, a write may also name the end of file.
  if (!disk || !bytes_written || (!buffer && length) ||
      (offset >= top_bit && offset != ZENT_STORAGE_CURRENT_POSITION && offset != ZENT_STORAGE_END_OF_FILE))
    return XBOX_STATUS_INVALID_PARAMETER;
  return guarded(disk, [&](XboxDisk& d) {
    *bytes_written = d.write(handle, offset, buffer, length);
    return XBOX_STATUS_SUCCESS;
  });
}

uint32_t zent_storage_file_resize(zent_storage_disk* disk, uint64_t handle, uint64_t size, int reserve_only) {
  // Sizes must fit in 32 bits, the same limit that open puts on the allocation size.
  if (!disk || size > 0xFFFFFFFFull) return XBOX_STATUS_INVALID_PARAMETER;
  return guarded(disk, [&](XboxDisk& d) {
    d.resize(handle, size, reserve_only != 0);
    return XBOX_STATUS_SUCCESS;
  });
}

uint32_t zent_storage_file_position(zent_storage_disk* disk, uint64_t handle, uint64_t position) {
  // This also refuses the two special offsets, so they cannot be stored as a position.
  if (!disk || position >= top_bit) return XBOX_STATUS_INVALID_PARAMETER;
  return guarded(disk, [&](XboxDisk& d) {
    d.set_position(handle, position);
    return XBOX_STATUS_SUCCESS;
  });
}

uint32_t zent_storage_file_metadata(zent_storage_disk* disk, uint64_t handle, uint32_t attributes,
                                    const uint16_t* times) {
  if (!disk || !times) return XBOX_STATUS_INVALID_PARAMETER;
  return guarded(disk, [&](XboxDisk& d) {
    // The attributes go on unmasked here, whereas open keeps only their low byte.
    d.metadata(handle, attributes, times);
    return XBOX_STATUS_SUCCESS;
  });
}

uint32_t zent_storage_file_delete(zent_storage_disk* disk, uint64_t handle, int delete_pending) {
  if (!disk) return XBOX_STATUS_INVALID_PARAMETER;
  return guarded(disk, [&](XboxDisk& d) {
    d.set_delete(handle, delete_pending != 0);
    return XBOX_STATUS_SUCCESS;
  });
}

uint32_t zent_storage_file_rename(zent_storage_disk* disk, uint64_t handle, uint64_t root, const char* new_path,
                                  int replace_if_exists) {
  if (!disk) return XBOX_STATUS_INVALID_PARAMETER;
  return guarded(disk, [&](XboxDisk& d) {
    d.rename(handle, root, new_path, replace_if_exists != 0);
    return XBOX_STATUS_SUCCESS;
  });
}

uint32_t zent_storage_capacity(zent_storage_disk* disk, uint32_t partition, uint64_t* clusters, uint64_t* free_clusters,
                               uint32_t* cluster_bytes) {
  if (partition < 1 || partition > 5 || !clusters || !free_clusters || !cluster_bytes || !disk)
    return XBOX_STATUS_INVALID_PARAMETER;
  return guarded(disk, [&](XboxDisk& d) {
    auto* volume = d.volume(partition);
    // A partition number in range can still have no volume on this disk; the outputs are then left
    // unwritten.
    if (!volume) return XBOX_STATUS_ACCESS_DENIED;
    *clusters = volume->cluster_count();
    *free_clusters = volume->free_clusters();
    *cluster_bytes = volume->cluster_size();
    return XBOX_STATUS_SUCCESS;
  });
}

uint32_t zent_storage_directory(zent_storage_disk* disk, uint64_t handle, const char* pattern, int restart,
                                struct zent_storage_dir_entry* entry) {
  if (!disk || !entry) return XBOX_STATUS_INVALID_PARAMETER;
  return guarded(disk, [&](XboxDisk& d) {
    zent::storage::DirEntryInfo out;
    const uint32_t result = d.directory(handle, pattern, restart != 0, &out);
    // out starts uninitialised, so it is copied only on success. Any other code goes back to the
    // caller as it is, with entry unchanged.
    if (result == XBOX_STATUS_SUCCESS) std::memcpy(entry, &out, sizeof *entry);
    return result;
  });
}

uint32_t zent_storage_clear_cache(zent_storage_disk* disk, uint32_t partition) {
  // Partitions 1 and 2 can never be cleared through this call. The range is tested before the
  // disk, so partition 1 with a null disk yields access denied, not invalid parameter.
  if (partition < 3 || partition > 5) return XBOX_STATUS_ACCESS_DENIED;
  if (!disk) return XBOX_STATUS_INVALID_PARAMETER;
  return guarded(disk, [&](XboxDisk& d) {
    d.clear_cache(partition);
    return XBOX_STATUS_SUCCESS;
  });
}

}  // extern "C"
