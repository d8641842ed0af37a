// Storage-backed versions of the nine bound file services: a call whose
// handle (or root directory) is bound to a storage handle is served by the
// storage library; every other call goes to the previous host service.
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "runtime/core/fatal_stop.h"
#include "runtime/kernel/files/files_internal.h"
#include "storage/zent_storage.h"

using namespace pilot_files;

namespace {

// Upper limit on storage handles bound at once, partition roots included. storage_create reports
// insufficient resources when no entry is free.
constexpr uint32_t kBindings = 2048;

// Ties the host handle that callers hold to the storage library's own handle and to the disk and
// partition it was opened on. A null placeholder marks a free entry.
struct binding {
  host_handle placeholder;
  uint64_t storage;
  uint32_t partition;
  zent_storage_disk* disk;
};

// Held while a service looks up a binding and uses it in the library. It is released before a call
// goes on to g_previous or pilot_close_handle, because storage_close_bound takes the same lock and
// a default pthread mutex cannot be taken twice by one thread.
pilot_runtime_lock g_storage_lock = PTHREAD_MUTEX_INITIALIZER;
// pilot_storage_bind_root and storage_attach_ram_cache put a partition's root at the index equal
// to its partition number, and storage_clear_partition and the teardown look for it there.
binding g_bindings[kBindings];
zent_storage_disk* g_image_disk = nullptr;
zent_storage_disk* g_ram_disk = nullptr;
uint32_t g_ram_partition = 0;
// The services that were in the table before pilot_files_use_storage replaced them. Calls on
// unbound handles end up here.
pilot_bound_file_services g_previous;
bool g_installed = false;

bool mounted() { return g_image_disk || g_ram_disk; }

// Call with g_storage_lock held; the returned pointer is good only until the lock is released. The
// null test matters because free entries carry a null placeholder, which a null handle would
// otherwise match. With no disk mounted, nothing counts as bound.
binding* find_binding(host_handle h) {
  if (!h || !mounted()) return nullptr;
  for (auto& b : g_bindings)
    if (b.placeholder == h) return &b;
  return nullptr;
}

void set_io(host_io_status_block* io, uint32_t status, uintptr_t information) {
  if (io) {
    io->status = status;
    io->information = information;
  }
}

// Serves the call only when the root directory handle is bound; without attributes or a bound root
// it goes to the previous service. The name, the free entry and the placeholder are settled before
// the library opens anything, so an earlier failure leaves no library handle behind. *out and io
// are written only on success.
uint32_t storage_create(host_handle* out, uint32_t access, const host_object_attributes* attributes,
                        host_io_status_block* io, const int64_t* allocation, uint32_t file_attributes, uint32_t share,
                        uint32_t disposition, uint32_t options, void* ea_buffer, uint32_t ea_length) {
  pilot_lock(&g_storage_lock);
  binding* root = attributes ? find_binding(attributes->root_directory) : nullptr;
  if (!root) {
    pilot_unlock(&g_storage_lock);
    return g_previous.create(out, access, attributes, io, allocation, file_attributes, share, disposition, options,
                             ea_buffer, ea_length);
  }
  // Exits below go through done, so the lock is released exactly once whichever check fails.
  auto done = [](uint32_t status) {
    pilot_unlock(&g_storage_lock);
    return status;
  };
  char name[1024];
  uint32_t status = pilot_storage_ansi_name(attributes->object_name, name);
  if (status) return done(status);
  binding* free_entry = nullptr;
  for (uint32_t i = 0; i < kBindings && !free_entry; ++i)
    if (!g_bindings[i].placeholder) free_entry = &g_bindings[i];
  if (!free_entry) return done(XBOX_STATUS_INSUFFICIENT_RESOURCES);
  if (ea_length) return done(XBOX_STATUS_INVALID_PARAMETER);
  // The event serves as the host handle the caller sees. The host gives it a value unlike that of
  // any other open handle, which lets find_binding search by value alone.
  host_handle placeholder = host_create_event_w(nullptr, 1, 1, nullptr);
  if (!placeholder) return done(XBOX_STATUS_INSUFFICIENT_RESOURCES);
  uint64_t handle = 0;
  uint32_t information = 0;
  status = zent_storage_file_open(root->disk, root->partition, root->storage, name, access, share, options, disposition,
                                  file_attributes, allocation ? uint64_t(*allocation) : 0, &handle, &information);
  // No binding has been recorded yet, so closing the event is all the cleanup a refused open
  // needs.
  if (status) {
    CloseHandle(placeholder);
    return done(status);
  }
  *free_entry = binding{placeholder, handle, root->partition, root->disk};
  *out = placeholder;
  set_io(io, 0, information);
  return done(0);
}

// A create with disposition 1, no allocation size, no attributes and no extended attributes, which
// keeps lookup and binding in one place. An open on an unbound root therefore reaches the previous
// create service, not the previous open service.
uint32_t storage_open(host_handle* out, uint32_t access, const host_object_attributes* attributes,
                      host_io_status_block* io, uint32_t share, uint32_t options) {
  return storage_create(out, access, attributes, io, nullptr, 0, share, 1, options, nullptr, 0);
}

// Common body of read and write; write picks the library call and, for unbound files, the previous
// service. The library call runs to completion under the lock, so the transfer is finished when
// this returns. io is filled in only on success, with the byte count the library reported.
uint32_t storage_transfer(host_handle file, host_handle event, host_io_apc_routine apc, void* context,
                          host_io_status_block* io, void* buffer, uint32_t length, const int64_t* offset,
                          const uint32_t* key, bool write) {
  host_lock_exclusive(&g_storage_lock);
  binding* b = find_binding(file);
  if (!b) {
    host_unlock_exclusive(&g_storage_lock);
    return write ? g_previous.write(file, event, apc, context, io, buffer, length, offset, key)
                 : g_previous.read(file, event, apc, context, io, buffer, length, offset, key);
  }
  uint32_t status;
  // Completion routines and lock keys are refused for bound files before any data moves.
  if (apc || key) {
    status = XBOX_STATUS_INVALID_PARAMETER;
  } else {
    // Without an offset the library is told to use the file's current position.
    const uint64_t at = offset ? uint64_t(*offset) : ZENT_STORAGE_CURRENT_POSITION;
    uint32_t count = 0;
    status = write ? zent_storage_file_write(b->disk, b->storage, at, buffer, length, &count)
                   : zent_storage_file_read(b->disk, b->storage, at, buffer, length, &count);
    if (!status) set_io(io, 0, count);
  }
  host_unlock_exclusive(&g_storage_lock);
  return status;
}

uint32_t storage_read(host_handle file, host_handle event, host_io_apc_routine apc, void* context,
                      host_io_status_block* io, void* buffer, uint32_t length, const int64_t* offset,
                      const uint32_t* key) {
  return storage_transfer(file, event, apc, context, io, buffer, length, offset, key, false);
}

// The const is cast away only to fit the shared signature; with write set, the buffer goes to the
// library's write call.
uint32_t storage_write(host_handle file, host_handle event, host_io_apc_routine apc, void* context,
                       host_io_status_block* io, const void* buffer, uint32_t length, const int64_t* offset,
                       const uint32_t* key) {
  return storage_transfer(file, event, apc, context, io, const_cast<void*>(buffer), length, offset, key, true);
}

// The library flushes by disk, so flushing one bound file flushes the whole disk it lives on.
uint32_t storage_flush(host_handle file, host_io_status_block* io) {
  host_lock_exclusive(&g_storage_lock);
  binding* b = find_binding(file);
  if (!b) {
    host_unlock_exclusive(&g_storage_lock);
    return g_previous.flush(file, io);
  }
  uint32_t status = zent_storage_flush(b->disk);
  if (!status) set_io(io, 0, 0);
  host_unlock_exclusive(&g_storage_lock);
  return status;
}

// Only the size class is served for bound handles. The class is checked before the length, so an
// unknown class with a short buffer reports the class error. The buffer is written only after the
// capacity call succeeds.
uint32_t storage_volume(host_handle file, host_io_status_block* io, void* buffer, uint32_t length,
                        uint32_t info_class) {
  host_lock_exclusive(&g_storage_lock);
  binding* b = find_binding(file);
  if (!b) {
    host_unlock_exclusive(&g_storage_lock);
    return g_previous.query_volume(file, io, buffer, length, info_class);
  }
  uint32_t status;
  uint64_t clusters = 0, free_clusters = 0;
  uint32_t cluster_bytes = 0;
  if (info_class != XBOX_FILE_FS_SIZE_INFORMATION)
    status = XBOX_STATUS_INVALID_INFO_CLASS;
  else if (length < XBOX_FILE_FS_SIZE_BYTES)
    status = XBOX_STATUS_INFO_LENGTH_MISMATCH;
  else
    status = zent_storage_capacity(b->disk, b->partition, &clusters, &free_clusters, &cluster_bytes);
  if (!status) {
    auto* out = static_cast<uint8_t*>(buffer);
    // Clusters are reported as units made of 512-byte sectors: a cluster of 16384 bytes gives 32
    // sectors per unit.
    uint32_t sectors = cluster_bytes / 512, bytes = 512;
    std::memcpy(out + XBOX_FILE_FS_SIZE_TOTAL_UNITS, &clusters, 8);
    std::memcpy(out + XBOX_FILE_FS_SIZE_AVAILABLE_UNITS, &free_clusters, 8);
    std::memcpy(out + XBOX_FILE_FS_SIZE_SECTORS_PER_UNIT, &sectors, 4);
    std::memcpy(out + XBOX_FILE_FS_SIZE_BYTES_PER_SECTOR, &bytes, 4);
    set_io(io, 0, XBOX_FILE_FS_SIZE_BYTES);
  }
  host_unlock_exclusive(&g_storage_lock);
  return status;
}

// The storage library's three FAT time stamps as one array of 16-bit words
// (time, date), the form the storage library's metadata call takes.
constexpr int fatx_word(size_t offset) {
  // Turns a byte offset inside zent_storage_file_info into an index of 16-bit words counted from
  // creation_time; a field 4 bytes further on has index 2.
  return int(offset - offsetof(struct zent_storage_file_info, creation_time)) / 2;
}
constexpr int k_fatx_creation = fatx_word(offsetof(struct zent_storage_file_info, creation_time));
constexpr int k_fatx_last_write = fatx_word(offsetof(struct zent_storage_file_info, last_write_time));
constexpr int k_fatx_last_access = fatx_word(offsetof(struct zent_storage_file_info, last_access_time));
// Counts the words from creation_time up to directory. The stamps are copied as one block, so they
// must stay together in the struct, directly before directory; moving a field between them changes
// this count and the block handed to the library.
constexpr int k_fatx_words = fatx_word(offsetof(struct zent_storage_file_info, directory));

// The four times of an information record from the entry's stamps (the
// change time is the last write).
void put_times(uint8_t* out, const struct zent_storage_file_info& info) {
  uint16_t words[k_fatx_words];
  std::memcpy(words, &info.creation_time, sizeof words);
  const uint64_t creation = pilot_fatx_time_to_host(words + k_fatx_creation);
  const uint64_t last_write = pilot_fatx_time_to_host(words + k_fatx_last_write);
  const uint64_t last_access = pilot_fatx_time_to_host(words + k_fatx_last_access);
  std::memcpy(out + XBOX_FILE_TIMES_CREATION, &creation, 8);
  std::memcpy(out + XBOX_FILE_TIMES_LAST_ACCESS, &last_access, 8);
  std::memcpy(out + XBOX_FILE_TIMES_LAST_WRITE, &last_write, 8);
  std::memcpy(out + XBOX_FILE_TIMES_CHANGE, &last_write, 8);
}

// Builds the answer in a zeroed local record and copies it out at the end. The caller's buffer
// therefore stays untouched on any failure, and fields not set below read as zero. The length is
// checked once, after the class has fixed the record size.
uint32_t storage_query_information(host_handle file, host_io_status_block* io, void* buffer, uint32_t length,
                                   uint32_t info_class) {
  host_lock_exclusive(&g_storage_lock);
  binding* b = find_binding(file);
  if (!b) {
    host_unlock_exclusive(&g_storage_lock);
    return g_previous.query_information(file, io, buffer, length, info_class);
  }
  struct zent_storage_file_info info{};
  uint32_t status = zent_storage_file_info(b->disk, b->storage, &info);
  uint8_t record[XBOX_FILE_NETWORK_OPEN_BYTES] = {};  // the largest record served
  uint32_t size = 0;
  if (!status) {
    switch (info_class) {
      case XBOX_FILE_BASIC_INFORMATION:
        size = XBOX_FILE_BASIC_BYTES;
        put_times(record + XBOX_FILE_BASIC_TIMES, info);
        std::memcpy(record + XBOX_FILE_BASIC_ATTRIBUTES, &info.attributes, 4);
        break;
      case XBOX_FILE_STANDARD_INFORMATION:
        size = XBOX_FILE_STANDARD_BYTES;
        // Allocation size and end of file are both filled from end_of_file.
        std::memcpy(record + XBOX_FILE_STANDARD_ALLOCATION_SIZE, &info.end_of_file, 8);
        std::memcpy(record + XBOX_FILE_STANDARD_END_OF_FILE, &info.end_of_file, 8);
        record[XBOX_FILE_STANDARD_LINKS] = 1;
        record[XBOX_FILE_STANDARD_DELETE_PENDING] = info.delete_pending ? 1 : 0;
        record[XBOX_FILE_STANDARD_DIRECTORY] = info.directory ? 1 : 0;
        break;
      case XBOX_FILE_ACCESS_INFORMATION:
        size = XBOX_FILE_ACCESS_BYTES;
        std::memcpy(record, &info.granted_access, 4);
        break;
      case XBOX_FILE_POSITION_INFORMATION:
        size = XBOX_FILE_POSITION_BYTES;
        std::memcpy(record, &info.position, 8);
        break;
      case XBOX_FILE_NETWORK_OPEN_INFORMATION:
        size = XBOX_FILE_NETWORK_OPEN_BYTES;
        put_times(record + XBOX_FILE_NETWORK_OPEN_TIMES, info);
        std::memcpy(record + XBOX_FILE_NETWORK_OPEN_ALLOCATION_SIZE, &info.end_of_file, 8);
        std::memcpy(record + XBOX_FILE_NETWORK_OPEN_END_OF_FILE, &info.end_of_file, 8);
        std::memcpy(record + XBOX_FILE_NETWORK_OPEN_ATTRIBUTES, &info.attributes, 4);
        break;
      // The answer is four zero bytes taken from the cleared record.
      case XBOX_FILE_CASE_SENSITIVE_INFORMATION:
        size = 4;
        break;
      default:
        status = XBOX_STATUS_INVALID_INFO_CLASS;
    }
  }
  // A longer buffer is accepted; only size bytes are written and reported.
  if (!status && length < size) status = XBOX_STATUS_INFO_LENGTH_MISMATCH;
  if (!status) {
    std::memcpy(buffer, record, size);
    set_io(io, 0, size);
  }
  host_unlock_exclusive(&g_storage_lock);
  return status;
}

// Each class checks its length before reading the buffer, and fields are copied out with memcpy
// because the caller's buffer need not be aligned for them. io is written only on success; its
// information value is 0 except after a size change.
uint32_t storage_set_information(host_handle file, host_io_status_block* io, const void* buffer, uint32_t length,
                                 uint32_t info_class) {
  host_lock_exclusive(&g_storage_lock);
  binding* b = find_binding(file);
  if (!b) {
    host_unlock_exclusive(&g_storage_lock);
    return g_previous.set_information(file, io, buffer, length, info_class);
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  uint32_t status = 0;
  uintptr_t information = 0;
  // Yields 0 when the buffer holds at least the given bytes, so the result can be assigned to
  // status and tested in one step.
  auto need = [&](uint32_t bytes) { return length >= bytes ? 0u : XBOX_STATUS_INFO_LENGTH_MISMATCH; };
  switch (info_class) {
    case XBOX_FILE_BASIC_INFORMATION: {
      if ((status = need(XBOX_FILE_BASIC_BYTES))) break;
      uint64_t creation, last_access, last_write;
      uint32_t attributes;
      const uint8_t* times = in + XBOX_FILE_BASIC_TIMES;
      std::memcpy(&creation, times + XBOX_FILE_TIMES_CREATION, 8);
      std::memcpy(&last_access, times + XBOX_FILE_TIMES_LAST_ACCESS, 8);
      std::memcpy(&last_write, times + XBOX_FILE_TIMES_LAST_WRITE, 8);
      std::memcpy(&attributes, in + XBOX_FILE_BASIC_ATTRIBUTES, 4);
      uint16_t words[k_fatx_words];
      // All three times are converted before the library is called, so one time out of range
      // leaves the entry's attributes and stamps as they were. The record's change time is not
      // read.
      if ((status = pilot_host_time_to_fatx(creation, words + k_fatx_creation))) break;
      if ((status = pilot_host_time_to_fatx(last_write, words + k_fatx_last_write))) break;
      if ((status = pilot_host_time_to_fatx(last_access, words + k_fatx_last_access))) break;
      status = zent_storage_file_metadata(b->disk, b->storage, attributes, words);
      break;
    }
    case XBOX_FILE_RENAME_INFORMATION: {
      constexpr uint32_t k_name = offsetof(host_file_rename_information, name);
      if ((status = need(k_name))) break;
      uint32_t replace, name_bytes;
      host_handle root_handle;
      std::memcpy(&replace, in + offsetof(host_file_rename_information, replace_if_exists), 4);
      std::memcpy(&root_handle, in + offsetof(host_file_rename_information, root_directory), sizeof root_handle);
      std::memcpy(&name_bytes, in + offsetof(host_file_rename_information, name_length), 4);
      // The target directory must be given as a bound handle on the same disk and partition as the
      // file, so a null root is refused. The limit of 2046 bytes is 1023 characters, which with
      // the terminator fills name[1024].
      binding* root = root_handle ? find_binding(root_handle) : nullptr;
      // The name holds one host wide character per two counted bytes.
      if (!root || root->disk != b->disk || root->partition != b->partition || name_bytes > 2046 || (name_bytes & 1) ||
          uint64_t(name_bytes / 2) * sizeof(host_wchar) > length - k_name) {
        status = XBOX_STATUS_INVALID_PARAMETER;
        break;
      }
      // Both lengths stay in two-byte units, as pilot_storage_ansi_name expects. A count of 10
      // means 5 characters, which take 20 bytes in the buffer where host_wchar is 4 bytes wide.
      host_unicode_string counted{uint16_t(name_bytes), uint16_t(name_bytes),
                                  reinterpret_cast<const host_wchar*>(in + k_name)};
      char name[1024];
      if ((status = pilot_storage_ansi_name(&counted, name))) break;
      status = zent_storage_file_rename(b->disk, b->storage, root->storage, name, replace ? 1 : 0);
      break;
    }
    case XBOX_FILE_DISPOSITION_INFORMATION:
      if ((status = need(XBOX_FILE_DISPOSITION_BYTES))) break;
      // Any nonzero first byte asks for the delete and zero withdraws it.
      status = zent_storage_file_delete(b->disk, b->storage, in[0] ? 1 : 0);
      break;
    case XBOX_FILE_POSITION_INFORMATION: {
      if ((status = need(XBOX_FILE_POSITION_BYTES))) break;
      uint64_t position;
      std::memcpy(&position, in, 8);
      status = zent_storage_file_position(b->disk, b->storage, position);
      break;
    }
    case XBOX_FILE_ALLOCATION_INFORMATION:
    case XBOX_FILE_END_OF_FILE_INFORMATION: {
      if ((status = need(XBOX_FILE_SIZE_VALUE_BYTES))) break;
      uint64_t value;
      std::memcpy(&value, in, 8);
      // The state before the resize is needed to tell afterwards whether anything changed.
      struct zent_storage_file_info before{};
      uint64_t allocation_before = 0, allocation_after = 0;
      if ((status = zent_storage_file_info(b->disk, b->storage, &before))) break;
      if ((status = zent_storage_file_allocation(b->disk, b->storage, &allocation_before))) break;
      if ((status = zent_storage_file_resize(b->disk, b->storage, value,
                                             info_class == XBOX_FILE_ALLOCATION_INFORMATION ? 1 : 0)))
        break;
      if ((status = zent_storage_file_allocation(b->disk, b->storage, &allocation_after))) break;
      // An end-of-file request counts as a change when the new value differs from the old size; an
      // allocation request counts only when the library's allocation really moved. Setting a
      // 100-byte file to 100 bytes therefore reports 0, and setting it to 101 reports 512.
      const bool changed = info_class == XBOX_FILE_END_OF_FILE_INFORMATION ? value != before.end_of_file
                                                                           : allocation_after != allocation_before;
      information = changed ? 512 : 0;
      break;
    }
    default:
      status = XBOX_STATUS_INVALID_INFO_CLASS;
  }
  if (!status) set_io(io, 0, information);
  host_unlock_exclusive(&g_storage_lock);
  return status;
}

// Returns one entry per call whatever single says, and the library keeps the place in the listing
// between calls. The mask, if there is one, must be plain ASCII. Events and completion routines
// are refused because the answer is ready on return.
uint32_t storage_query_directory(host_handle file, host_handle event, host_io_apc_routine apc, void* context,
                                 host_io_status_block* io, void* buffer, uint32_t length, uint32_t info_class,
                                 uint8_t single, const host_unicode_string* pattern, uint8_t restart) {
  host_lock_exclusive(&g_storage_lock);
  binding* b = find_binding(file);
  if (!b) {
    host_unlock_exclusive(&g_storage_lock);
    return g_previous.query_directory(file, event, apc, context, io, buffer, length, info_class, single, pattern,
                                      restart);
  }
  auto done = [](uint32_t status) {
    host_unlock_exclusive(&g_storage_lock);
    return status;
  };
  if (event || apc || info_class != XBOX_FILE_DIRECTORY_INFORMATION) return done(XBOX_STATUS_INVALID_PARAMETER);
  // The fixed part of the record must fit; the name after it may be cut short.
  if (length < XBOX_FILE_DIRECTORY_NAME) return done(XBOX_STATUS_INFO_LENGTH_MISMATCH);
  char mask[1024];
  if (pattern) {
    uint32_t status = pilot_storage_ansi_name(pattern, mask);
    if (status) return done(status);
  }
  struct zent_storage_dir_entry entry{};
  uint32_t status = zent_storage_directory(b->disk, b->storage, pattern ? mask : nullptr, restart ? 1 : 0, &entry);
  // The end of the listing is also written to io, unlike the other failures from the library,
  // which leave io alone.
  if (status == XBOX_STATUS_NO_MORE_FILES) {
    set_io(io, XBOX_STATUS_NO_MORE_FILES, 0);
    return done(status);
  }
  if (status) return done(status);
  auto* out = static_cast<uint8_t*>(buffer);
  // Only the fixed part is cleared, so fields not set below are zero and bytes past the returned
  // name keep their old content.
  std::memset(out, 0, XBOX_FILE_DIRECTORY_NAME);
  put_times(out + XBOX_FILE_DIRECTORY_TIMES, entry.info);
  std::memcpy(out + XBOX_FILE_DIRECTORY_END_OF_FILE, &entry.info.end_of_file, 8);
  std::memcpy(out + XBOX_FILE_DIRECTORY_ALLOCATION_SIZE, &entry.info.end_of_file, 8);
  std::memcpy(out + XBOX_FILE_DIRECTORY_ATTRIBUTES, &entry.info.attributes, 4);
  // strnlen stops at the end of the array, so a name that fills it needs no terminator.
  const uint32_t name_length = uint32_t(strnlen(entry.name, sizeof entry.name));
  const uint32_t name_bytes = 2 * name_length;
  std::memcpy(out + XBOX_FILE_DIRECTORY_NAME_BYTES, &name_bytes, 4);
  // The name length field always holds the full length, even when fewer characters fit. With 7
  // bytes left after the fixed part, room is 3: a 5-character name yields 3 characters, a length
  // field of 10 and the overflow status.
  const uint32_t room = (length - XBOX_FILE_DIRECTORY_NAME) / 2;
  const uint32_t n = name_length < room ? name_length : room;
  for (uint32_t i = 0; i < n; ++i) {
    // Going through unsigned char keeps a byte above 127 from being sign-extended into a different
    // 16-bit unit.
    uint16_t unit = static_cast<unsigned char>(entry.name[i]);
    std::memcpy(out + XBOX_FILE_DIRECTORY_NAME + 2 * i, &unit, 2);
  }
  const uint32_t result = n == name_length ? 0 : XBOX_STATUS_BUFFER_OVERFLOW;
  set_io(io, result, XBOX_FILE_DIRECTORY_NAME + 2 * n);
  return done(result);
}

}  // namespace

namespace pilot_files {

bool storage_mounted() { return mounted(); }

namespace {
// The library drops a record when its close succeeds or fails only in the
// final flush; any other refusal leaves the handle open.
bool close_released(uint32_t status) { return status == 0 || status == XBOX_STATUS_IO_DEVICE_ERROR; }
}  // namespace

// Returns 0 when the handle is not bound, leaving *status alone, 1 when the close succeeded and -1
// when it reported an error. *status keeps the first close result even if the second close works,
// so the caller still learns that the delete was refused.
int storage_close_bound(host_handle handle, uint32_t* status) {
  pilot_lock(&g_storage_lock);
  binding* b = find_binding(handle);
  if (!b) {
    pilot_unlock(&g_storage_lock);
    return 0;
  }
  *status = zent_storage_file_close(b->disk, b->storage);
  // A refused close is a delete the library could not perform (a directory
  // that is not empty). The entry stays as it is: the delete is withdrawn and
  // the handle closed again, so that the entry opens again and the library's
  // record does not outlive its handle.
  bool released = close_released(*status);
  // The second close is tried only if withdrawing the delete succeeded; otherwise it would meet
  // the same refusal.
  if (!released && zent_storage_file_delete(b->disk, b->storage, 0) == 0)
    released = close_released(zent_storage_file_close(b->disk, b->storage));
  // A delete the library refuses to withdraw too (an entry made read-only
  // after the delete was asked for) keeps its record and binding; the
  // teardown ends them with the disk.
  if (released) *b = binding{};
  pilot_unlock(&g_storage_lock);
  // The binding is cleared before the host handle is closed. In the other order the host could
  // hand the same value to a new object while the old entry still matched it.
  if (released) CloseHandle(handle);
  return *status ? -1 : 1;
}

// Takes no lock itself; storage_attach_ram_cache calls it with the lock held. The entry at the
// partition's own index is its root and does not count.
bool storage_partition_bound_elsewhere(uint32_t partition) {
  for (uint32_t i = 0; i < kBindings; ++i)
    if (i != partition && g_bindings[i].placeholder && g_bindings[i].partition == partition) return true;
  return false;
}

// *partition is written even when there is no RAM cache; it is 0 then.
bool storage_ram_cache_exists(uint32_t* partition) {
  if (partition) *partition = g_ram_partition;
  return g_ram_disk != nullptr;
}

// With *handled false nothing was cleared and the 0 returned is no success, so the caller has to
// look at *handled first.
uint32_t storage_clear_partition(uint32_t partition, bool* handled) {
  host_lock_exclusive(&g_storage_lock);
  binding* b = mounted() ? &g_bindings[partition] : nullptr;
  if (!b || !b->placeholder) {
    *handled = false;
    host_unlock_exclusive(&g_storage_lock);
    return 0;
  }
  *handled = true;
  uint32_t status = zent_storage_clear_cache(b->disk, partition);
  host_unlock_exclusive(&g_storage_lock);
  return status;
}

// Creates the RAM cache for a utility partition and binds its root.
uint32_t storage_attach_ram_cache(uint32_t partition) {
  // The new disk, its root and its placeholder are all prepared before the old root is closed, so
  // a failure up to that point leaves the partition as it was.
  host_lock_exclusive(&g_storage_lock);
  if (g_image_disk || g_ram_disk) {
    // A storage binding of the partition other than its root keeps files open there.
    if (storage_partition_bound_elsewhere(partition)) {
      host_unlock_exclusive(&g_storage_lock);
      return XBOX_STATUS_SHARING_VIOLATION;
    }
  }
  char error[256] = {};
  // The capacity 0x2EE00000 is 786432000 bytes, the figure logged at the end; change the two
  // together.
  zent_storage_disk* disk = zent_storage_open_ram_cache(partition, 0x2EE00000ull, error, sizeof error);
  if (!disk) {
    host_unlock_exclusive(&g_storage_lock);
    std::fprintf(stderr, "[RAM CACHE] %s\n", error);
    return XBOX_STATUS_INSUFFICIENT_RESOURCES;
  }
  uint64_t root = 0;
  uint32_t information = 0;
  uint32_t status = zent_storage_file_open(
      disk, partition, 0, "",
      XBOX_SYNCHRONIZE | XBOX_FILE_READ_ATTRIBUTES | XBOX_FILE_TRAVERSE | XBOX_FILE_LIST_DIRECTORY, XBOX_FILE_SHARE_ALL,
      XBOX_FILE_DIRECTORY_FILE | XBOX_FILE_SYNCHRONOUS_IO_NONALERT, XBOX_FILE_OPEN, 0, 0, &root, &information);
  if (status) {
    zent_storage_destroy(disk);
    host_unlock_exclusive(&g_storage_lock);
    return status;
  }
  host_handle placeholder = host_create_event_w(nullptr, 1, 1, nullptr);
  // Destroying the disk also ends the root handle just opened on it.
  if (!placeholder) {
    zent_storage_destroy(disk);
    host_unlock_exclusive(&g_storage_lock);
    return XBOX_STATUS_INSUFFICIENT_RESOURCES;
  }
  // Released here because closing the old root can lead to storage_close_bound, which takes this
  // lock.
  host_unlock_exclusive(&g_storage_lock);
  host_handle previous = pilot_files_partition_root(partition);
  if (previous && !pilot_close_handle(previous)) {
    CloseHandle(placeholder);
    zent_storage_destroy(disk);
    return XBOX_STATUS_IO_DEVICE_ERROR;
  }
  host_lock_exclusive(&g_storage_lock);
  // The root table and the binding change under one hold of the lock, so a service taking the lock
  // afterwards finds the new root bound.
  pilot_files_set_partition_root(partition, placeholder);
  g_ram_disk = disk;
  g_ram_partition = partition;
  g_bindings[partition] = binding{placeholder, root, partition, disk};
  host_unlock_exclusive(&g_storage_lock);
  // Called after the unlock because it takes the lock itself. It does nothing if the services are
  // already in place.
  pilot_files_use_storage();
  std::fprintf(stderr, "[RAM CACHE] partition=%u capacity_bytes=%llu sparse=1 fresh=1\n", partition, 786432000ull);
  return 0;
}

}  // namespace pilot_files

extern "C" {

// The disk must be set before its bindings can be found, since find_binding finds nothing while no
// disk is mounted. The teardown destroys the disk, so the caller must not.
void pilot_storage_set_image_disk(zent_storage_disk* disk) {
  host_lock_exclusive(&g_storage_lock);
  g_image_disk = disk;
  host_unlock_exclusive(&g_storage_lock);
}

// Accepts partitions 1 to 5 and returns 0 without changing anything for other numbers or a null
// placeholder or disk. The placeholder then belongs to the binding: the teardown closes it.
int pilot_storage_bind_root(uint32_t partition, host_handle placeholder, uint64_t root_handle,
                            zent_storage_disk* disk) {
  if (partition < 1 || partition > 5 || !placeholder || !disk) return 0;
  host_lock_exclusive(&g_storage_lock);
  g_bindings[partition] = binding{placeholder, root_handle, partition, disk};
  host_unlock_exclusive(&g_storage_lock);
  pilot_files_set_partition_root(partition, placeholder);
  return 1;
}

int pilot_storage_is_bound(host_handle handle) {
  host_lock_exclusive(&g_storage_lock);
  int bound = find_binding(handle) != nullptr;
  host_unlock_exclusive(&g_storage_lock);
  return bound;
}

void pilot_files_use_storage() {
  pilot_bound_file_services* slots = pilot_file_services();
  host_lock_exclusive(&g_storage_lock);
  // Swapping twice would copy the storage services into g_previous, and a call on an unbound
  // handle would then forward to itself without end. The early return also keeps the teardown
  // registered only once.
  if (g_installed) {
    host_unlock_exclusive(&g_storage_lock);
    return;
  }
  g_previous = *slots;
  slots->create = &storage_create;
  slots->open = &storage_open;
  slots->read = &storage_read;
  slots->write = &storage_write;
  slots->query_information = &storage_query_information;
  slots->set_information = &storage_set_information;
  slots->query_volume = &storage_volume;
  slots->flush = &storage_flush;
  slots->query_directory = &storage_query_directory;
  g_installed = true;
  host_unlock_exclusive(&g_storage_lock);
  std::atexit(pilot_storage_teardown);
}

// Bound files are asked through the library, other handles through the host. Returns 0 and leaves
// *size alone when the query fails or the host reports a negative size.
int pilot_storage_file_size(host_handle handle, uint64_t* size) {
  host_lock_exclusive(&g_storage_lock);
  binding* b = find_binding(handle);
  if (b) {
    struct zent_storage_file_info info{};
    uint32_t status = zent_storage_file_info(b->disk, b->storage, &info);
    host_unlock_exclusive(&g_storage_lock);
    if (status) return 0;
    *size = info.end_of_file;
    return 1;
  }
  host_unlock_exclusive(&g_storage_lock);
  int64_t s = 0;
  if (!GetFileSizeEx(handle, &s) || s < 0) return 0;
  *size = uint64_t(s);
  return 1;
}

// Copies a counted wide name into out as a terminated ASCII string; out must hold 1024 bytes.
// length counts two bytes per character whatever the width of host_wchar, so 8 means 4 characters.
// An empty name gives an empty string and may have a null buffer. On failure out may be partly
// written.
uint32_t pilot_storage_ansi_name(const host_unicode_string* name, char* out) {
  if (!name || (name->length & 1)) return XBOX_STATUS_INVALID_PARAMETER;
  // An even length within 2047 is at most 2046, or 1023 characters, which leaves room for the
  // terminator.
  const uint32_t limit = name->maximum_length < 2047 ? name->maximum_length : 2047;
  if (name->length > limit) return XBOX_STATUS_INVALID_PARAMETER;
  const uint32_t chars = name->length / 2;
  if (chars && !name->buffer) return XBOX_STATUS_INVALID_PARAMETER;
  if (chars > 1023) return XBOX_STATUS_OBJECT_NAME_INVALID;
  for (uint32_t i = 0; i < chars; ++i) {
    const host_wchar c = name->buffer[i];
    // A zero character would cut the name short in C string form, and values above 127 are not
    // ASCII.
    if (c < 1 || c > 127) return XBOX_STATUS_OBJECT_NAME_INVALID;
    out[i] = char(c);
  }
  out[chars] = 0;
  return 0;
}

// Unpacks a (time, date) pair into a host file time. Date 5327 is 10 * 512 + 6 * 32 + 15, or 15
// June 2010, and time 28079 is 13 * 2048 + 45 * 32 + 15, or 13:45:30. A zero date, or fields that
// form no valid date, give 0.
uint64_t pilot_fatx_time_to_host(const uint16_t* words) {
  const uint16_t time = words[0], date = words[1];
  if (date == 0) return 0;
  host_calendar c{};
  c.year = uint16_t(2000 + date / 512);
  c.month = uint16_t((date / 32) % 16);
  c.day = uint16_t(date % 32);
  c.hour = uint16_t(time / 2048);
  c.minute = uint16_t((time / 32) % 64);
  c.second = uint16_t(2 * (time % 32));
  uint64_t out = 0;
  if (!host_calendar_to_file_time(&c, &out)) return 0;
  return out;
}

// The reverse of pilot_fatx_time_to_host, with seconds halved, so 31 is stored as 15 and reads
// back as 30. words is written only when 0 is returned.
uint32_t pilot_host_time_to_fatx(uint64_t time, uint16_t* words) {
  // Tested before the sign check, because all ones is also negative as a signed value. Both values
  // become a zero stamp, which converts back to 0.
  if (time == 0 || time == ~0ull) {
    words[0] = words[1] = 0;
    return 0;
  }
  if (int64_t(time) < 0) return XBOX_STATUS_INVALID_PARAMETER;
  host_calendar c{};
  // The year has seven bits, so 2127 is the last that fits: 127 * 512 + 12 * 32 + 31 is 65439,
  // still within 16 bits.
  if (!host_file_time_to_calendar(&time, &c) || c.year < 2000 || c.year >= 2128) return XBOX_STATUS_INVALID_PARAMETER;
  words[0] = uint16_t(c.hour * 2048 + c.minute * 32 + c.second / 2);
  words[1] = uint16_t((c.year - 2000) * 512 + c.month * 32 + c.day);
  return 0;
}

// Runs at exit and may be called earlier: once both disks are gone, a second call returns at once.
// Handles are closed first and disks destroyed last, because find_binding needs a mounted disk to
// recognise a handle and the library needs the disk to close its files.
void pilot_storage_teardown() {
  if (!mounted()) return;
  // Roots bound to the library are closed below: they leave the partition root table.
  for (uint32_t p = 1; p <= 5; ++p)
    if (g_bindings[p].placeholder && g_bindings[p].placeholder == pilot_files_partition_root(p))
      pilot_files_set_partition_root(p, nullptr);
  for (auto& b : g_bindings)
    if (b.placeholder) pilot_close_handle(b.placeholder);
  // Records whose close the library refused end with their disk below.
  for (auto& b : g_bindings)
    if (b.placeholder) {
      // Closes just the host event and frees the entry; the library's record goes with the disk.
      CloseHandle(b.placeholder);
      b = binding{};
    }
  if (g_ram_disk) {
    uint64_t resident = 0, read = 0, written = 0;
    // The counters live in the disk, so they are read before it is destroyed.
    zent_storage_ram_stats(g_ram_disk, &resident, &read, &written);
    std::fprintf(stderr, "[RAM CACHE] resident_bytes=%llu read_bytes=%llu written_bytes=%llu host_cache_writes=0\n",
                 static_cast<unsigned long long>(resident), static_cast<unsigned long long>(read),
                 static_cast<unsigned long long>(written));
    zent_storage_destroy(g_ram_disk);
    g_ram_disk = nullptr;
    g_ram_partition = 0;
  }
  if (g_image_disk) {
    // Destroying the image disk performs its last flush, so this status is the final chance to
    // report a failed write.
    uint32_t status = zent_storage_destroy(g_image_disk);
    g_image_disk = nullptr;
    if (status) std::fprintf(stderr, "[STORAGE] final image flush failed status=%08x\n", status);
  }
}

}  // extern "C"
