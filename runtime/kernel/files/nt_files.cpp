// NT file services over the nine bound host services: create and open,
// read and write, information classes, volume size, flush, directory
// enumeration, close, and the recursive tree clear of the utility drive.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "runtime/core/core_memory.h"
#include "runtime/core/fatal_stop.h"
#include "runtime/core/session_hooks.h"
#include "runtime/kernel/files/files_internal.h"

namespace pilot_files {

// Built on first use, by one thread, and not freed, so the locks and records stay valid for late
// callers. A null host marks a record as free; resident -1 means no resident copy.
files_state& state() {
  static files_state* s = [] {
    auto* created = new files_state();
    for (auto& r : created->records) {
      r.host = nullptr;
      r.resident = -1;
      r.pending = 0;
      host_lock_init(&r.mutex);
    }
    return created;
  }();
  return *s;
}

// The host test matters because a closed record keeps its old guest_handle value. The returned
// pointer stays meaningful only while the table lock is held, since a close may free the record.
file_record* find_record(uint32_t guest_handle) {
  if (guest_handle == 0) return nullptr;
  for (auto& r : state().records)
    if (r.host && r.guest_handle == guest_handle) return &r;
  return nullptr;
}

namespace {

// Regions verified during one file service: the checks of one call (stack
// arguments, status block, offset, buffer) mostly fall in the same regions,
// and a region query scans its pages. The memo lives only while the service
// runs, which is also how long the checks themselves stay meaningful.
struct region_memo {
  uint32_t active;
  uint32_t count;
  struct {
    uint64_t base, end;
    bool writable;
  } regions[4];
};
thread_local region_memo t_memo;

// The range must lie inside one remembered region. A range that spans two of them counts as not
// covered and is queried again. A region remembered as read-only does not satisfy a write check.
bool memo_covers(uint64_t at, uint64_t end, bool write) {
  if (!t_memo.active) return false;
  for (uint32_t i = 0; i < t_memo.count; ++i) {
    const auto& r = t_memo.regions[i];
    if (at >= r.base && end <= r.end && (!write || r.writable)) return true;
  }
  return false;
}

void memo_note(uint64_t base, uint64_t end, bool writable) {
  if (!t_memo.active) return;
  // The first three regions stay for the whole service; once four are held, each new one replaces
  // the last.
  auto& r = t_memo.regions[t_memo.count < 4 ? t_memo.count++ : 3];
  r.base = base;
  r.end = end;
  r.writable = writable;
}

// Accepts committed private memory whose base protection allows writing. Mapped views, guard pages
// and no-access pages are refused.
bool region_writable(const pilot_host_region& r) {
  if (r.state != HOST_MEM_COMMIT || r.type != HOST_MEM_PRIVATE) return false;
  if (r.protection & (HOST_PAGE_NOACCESS | HOST_PAGE_GUARD)) return false;
  // The base protection sits in the low byte; modifier bits above it must not disturb the
  // comparison.
  const uint32_t access = r.protection & 0xFF;
  return access == HOST_PAGE_READWRITE || access == HOST_PAGE_WRITECOPY;
}

// Walks the host regions under a guest range until the end is reached or one fails. A zero length
// passes without looking at memory, provided the address fits and guest memory is mapped.
bool guest_range_check(uint32_t address, uint64_t length, bool write) {
  if (!pilot_guest_range_fits(address, length) || !pilot_guest_memory_base) return false;
  if (length == 0) return true;
  uint64_t at = reinterpret_cast<uint64_t>(gptr(address));
  const uint64_t end = at + length;
  if (memo_covers(at, end, write)) return true;
  while (at < end) {
    pilot_host_region r;
    // A region of size zero would leave the position unchanged and the loop running, so it counts
    // as a failure.
    if (!pilot_host_query_region(at, &r) || r.size == 0) return false;
    const bool writable = region_writable(r);
    if (write ? !writable : !pilot_host_region_readable(r)) return false;
    // Writability is noted for read checks as well, so a later write check of the same region can
    // use the memo.
    memo_note(r.base, r.base + r.size, writable);
    at = r.base + r.size;
  }
  return true;
}

}  // namespace

// Switches the memo on for this thread with no regions, so nothing verified by an earlier service
// carries over. Scopes do not nest: the end of an inner one would switch the memo off for the
// outer one.
service_check_scope::service_check_scope() {
  t_memo.active = 1;
  t_memo.count = 0;
}
service_check_scope::~service_check_scope() {
  t_memo.active = 0;
  t_memo.count = 0;
}

bool guest_readable(uint32_t address, uint64_t length) { return guest_range_check(address, length, false); }

bool guest_writable(uint32_t address, uint64_t length) { return guest_range_check(address, length, true); }

// Copies all of the range or nothing; on failure the output is left as it was.
bool guest_read(uint32_t address, void* out, uint32_t length) {
  if (!guest_readable(address, length)) return false;
  std::memcpy(out, gptr(address), length);
  return true;
}

// Like guest_read, all or nothing. Callers that ignore the result have checked the address
// beforehand.
bool guest_write(uint32_t address, const void* data, uint32_t length) {
  if (!guest_writable(address, length)) return false;
  std::memcpy(gptr(address), data, length);
  return true;
}

size_t wide_length(const host_wchar* text) {
  size_t n = 0;
  while (text && text[n]) ++n;
  return n;
}

// Cuts the text to capacity - 1 characters and terminates it, so capacity must be at least 1.
void wide_from_ascii(const char* text, host_wchar* out, size_t capacity) {
  size_t i = 0;
  for (; text[i] && i + 1 < capacity; ++i) out[i] = host_wchar(static_cast<unsigned char>(text[i]));
  out[i] = 0;
}

// The string refers to the text without copying it, so the text must outlive it. Lengths are in
// bytes and the maximum counts the terminator: "ab" gives 4 and 6. Both are 16-bit, which limits
// the text to 32766 characters.
host_unicode_string counted_wide(const host_wchar* text) {
  size_t n = wide_length(text);
  return host_unicode_string{uint16_t(n * 2), uint16_t(n * 2 + 2), text};
}

}  // namespace pilot_files

using namespace pilot_files;

namespace {

// Filled once by pilot_file_bind_host_services. The helpers below call through it directly, so
// binding must have happened before any of them runs.
pilot_bound_file_services g_services;
std::once_flag g_bind_once;

// Argument dwords of a file ordinal (from the shared ordinal table); -1 for
// an ordinal these services do not serve.
int argument_count(uint32_t ordinal) {
  switch (ordinal) {
    case XBOX_KERNEL_NtCreateFile:
    case XBOX_KERNEL_NtFlushBuffersFile:
    case XBOX_KERNEL_NtOpenFile:
    case XBOX_KERNEL_NtQueryDirectoryFile:
    case XBOX_KERNEL_FULL_ATTRIBUTES_BY_NAME:
    case XBOX_KERNEL_NtReadFile:
    case XBOX_KERNEL_NtWriteFile:
    case XBOX_KERNEL_NtQueryInformationFile:
    case XBOX_KERNEL_NtQueryVolumeInformationFile:
    case XBOX_KERNEL_NtSetInformationFile:
      // The lookup is used without a null check, so each ordinal listed above has to be in the
      // shared table.
      return xbox_kernel_ordinal_find(ordinal)->args;
    default:
      return -1;
  }
}

// The write result is not checked; callers verify the status block address before they start the
// operation.
void write_io_status(uint32_t address, uint32_t status, uint32_t information) {
  uint32_t words[XBOX_IO_STATUS_BLOCK_BYTES / 4] = {};
  words[XBOX_IO_STATUS / 4] = status;
  words[XBOX_IO_INFORMATION / 4] = information;
  guest_write(address, words, XBOX_IO_STATUS_BLOCK_BYTES);
}

// Uses a status block of its own, so the caller's block keeps the result of the actual operation.
uint32_t query_position(file_record* r, int64_t* out) {
  host_io_status_block io{};
  return g_services.query_information(r->host, &io, out, XBOX_FILE_POSITION_BYTES, XBOX_FILE_POSITION_INFORMATION);
}

uint32_t set_position(file_record* r, int64_t position) {
  host_io_status_block io{};
  return g_services.set_information(r->host, &io, &position, XBOX_FILE_POSITION_BYTES, XBOX_FILE_POSITION_INFORMATION);
}

// Create options the file services serve; any other is a stop.
constexpr uint32_t k_supported_options = XBOX_FILE_DIRECTORY_FILE | XBOX_FILE_WRITE_THROUGH |
                                         XBOX_FILE_SEQUENTIAL_ONLY | XBOX_FILE_NO_INTERMEDIATE_BUFFERING |
                                         XBOX_FILE_SYNCHRONOUS_IO_NONALERT | XBOX_FILE_NON_DIRECTORY_FILE |
                                         XBOX_FILE_RANDOM_ACCESS | XBOX_FILE_DELETE_ON_CLOSE |
                                         XBOX_FILE_OPEN_FOR_BACKUP_INTENT | XBOX_FILE_OPEN_FOR_FREE_SPACE_QUERY;
// Rights that would change read-only title media.
constexpr uint32_t k_modifying_rights = XBOX_FILE_WRITE_DATA | XBOX_FILE_APPEND_DATA | XBOX_FILE_WRITE_EA |
                                        XBOX_FILE_WRITE_ATTRIBUTES | XBOX_DELETE | XBOX_WRITE_DAC | XBOX_WRITE_OWNER |
                                        XBOX_MAXIMUM_ALLOWED | XBOX_GENERIC_ALL | XBOX_GENERIC_WRITE;
// Tested against the requested rights and the granted ones. The generic bit matters for the
// former, since the host maps generic rights to specific ones when it grants them.
constexpr uint32_t k_reading_rights = XBOX_GENERIC_READ | XBOX_FILE_READ_DATA;
constexpr uint32_t k_synchronous_options = XBOX_FILE_SYNCHRONOUS_IO_ALERT | XBOX_FILE_SYNCHRONOUS_IO_NONALERT;

// Create and open: args = FileHandle, DesiredAccess, ObjectAttributes,
// IoStatusBlock, then AllocationSize, FileAttributes, ShareAccess,
// CreateDisposition, CreateOptions (create) or ShareAccess, OpenOptions.
uint32_t file_open(const uint32_t* a, bool create) {
  // Runs with the table lock held by pilot_file_service. That keeps the free record found below
  // free until it is filled in, and keeps the sharing check in step with the other open records.
  files_state& s = state();
  const uint32_t out_handle = a[0], access = a[1], attributes = a[2], iosb = a[3];
  const uint32_t allocation_address = create ? a[4] : 0, file_attributes = create ? a[5] : 0;
  const uint32_t share = create ? a[6] : a[4];
  const uint32_t disposition = create ? a[7] : XBOX_FILE_OPEN;
  uint32_t options = create ? a[8] : a[5];
  if (!out_handle || !iosb) return XBOX_STATUS_INVALID_PARAMETER;
  // Both outputs are checked before the host open. A bad address found later would leave an open
  // handle the guest does not know.
  if (!guest_writable(out_handle, 4) || !guest_writable(iosb, XBOX_IO_STATUS_BLOCK_BYTES))
    return XBOX_STATUS_INVALID_PARAMETER;
  // This block only prints the request. If something in it cannot be read it prints less or
  // nothing, and pilot_file_translate_path makes the checks that decide the status.
  if (attributes && guest_readable(attributes, XBOX_OBJECT_ATTRIBUTES_BYTES)) {
    uint32_t oa[XBOX_OBJECT_ATTRIBUTES_BYTES / 4];
    guest_read(attributes, oa, XBOX_OBJECT_ATTRIBUTES_BYTES);
    uint8_t cs[XBOX_STRING_BYTES];
    if (oa[XBOX_OBJECT_ATTRIBUTES_NAME / 4] && guest_read(oa[XBOX_OBJECT_ATTRIBUTES_NAME / 4], cs, XBOX_STRING_BYTES)) {
      uint16_t length;
      uint32_t buffer;
      std::memcpy(&length, cs + XBOX_STRING_LENGTH, 2);
      std::memcpy(&buffer, cs + XBOX_STRING_BUFFER, 4);
      int shown = length > 1024 ? 1024 : length;
      if (!guest_readable(buffer, uint64_t(shown))) shown = 0;
      std::fprintf(stderr, "[FILE OPEN] root=%08x name=%.*s access=%08x options=%08x time=%llu\n",
                   oa[XBOX_OBJECT_ATTRIBUTES_ROOT / 4], shown, shown ? reinterpret_cast<const char*>(gptr(buffer)) : "",
                   access, options, static_cast<unsigned long long>(pilot_interrupt_time()));
    }
  }
  if (options & ~k_supported_options) pilot_stop("file open requires unsupported IO options", options);
  if (share > XBOX_FILE_SHARE_ALL) return XBOX_STATUS_INVALID_PARAMETER;
  // One buffer per thread keeps the long path off the stack. The next open on the thread
  // overwrites it, so nothing may hold on to it after the call.
  static thread_local host_wchar path[kPathChars];
  host_handle root = nullptr;
  uint32_t writable = 0;
  uint32_t status = pilot_file_translate_path(attributes, path, &root, &writable);
  if (status) return status;
  int64_t allocation = 0;
  bool has_allocation = false;
  if (allocation_address) {
    if (!guest_read(allocation_address, &allocation, 8)) return XBOX_STATUS_INVALID_PARAMETER;
    has_allocation = true;
  }
  // A zero writable value means title media. Requests that could change it are refused here,
  // before the host sees them, and that includes asking for maximum allowed access.
  if (writable == 0) {
    if ((options & XBOX_FILE_DELETE_ON_CLOSE) || (access & k_modifying_rights))
      return XBOX_STATUS_MEDIA_WRITE_PROTECTED;
    // On the disc a create call can do no more than open an existing file.
    if (create && disposition != XBOX_FILE_OPEN) return XBOX_STATUS_MEDIA_WRITE_PROTECTED;
    if (create && has_allocation && allocation != 0)
      pilot_stop("allocation size on read-only FILE_OPEN", XBOX_KERNEL_NtCreateFile);
  }
  file_record* record = nullptr;
  for (auto& r : s.records)
    if (!r.host) {
      record = &r;
      break;
    }
  // Handle values are not reused, so the range can run out even with free records. Testing this
  // before the open means there is no host handle to release.
  if (!record || s.next_handle >= kFileHandleEnd) return XBOX_STATUS_INSUFFICIENT_RESOURCES;
  // Attribute reading is added so that later size and attribute queries work on the handle
  // whatever access the guest asked for.
  const uint32_t host_access = access | XBOX_FILE_READ_ATTRIBUTES;
  uint32_t host_options = options;
  // Unbuffered host access would demand offsets, lengths and buffers aligned to the host's
  // sectors. Files on writable partitions are therefore opened buffered, while the record still
  // remembers what the guest asked for.
  if (writable && (host_options & XBOX_FILE_NO_INTERMEDIATE_BUFFERING) && !(host_options & XBOX_FILE_DIRECTORY_FILE))
    host_options &= ~XBOX_FILE_NO_INTERMEDIATE_BUFFERING;
  host_handle handle = nullptr;
  host_io_status_block io{};
  // Kept as a lambda so the same open can be repeated with a wider share mode.
  auto do_open = [&](uint32_t share_now) {
    return create ? pilot_host_create_file(root, path, host_access, share_now, host_options, disposition,
                                           file_attributes, has_allocation ? &allocation : nullptr, &handle, &io)
                  : pilot_host_open_file(root, path, host_access, share_now, host_options, &handle, &io);
  };
  status = do_open(share);
  int32_t resident = -1;
  bool share_widened = false;
  // An exclusive read of title media may clash with a host handle other than the guest's. The open
  // is retried with read sharing added, and the result is kept only if the file proves to be
  // resident. The guest's own sharing rules are then applied by the record scan below.
  if (status == XBOX_STATUS_SHARING_VIOLATION && resident_active() && (host_access & k_reading_rights) &&
      !(share & XBOX_FILE_SHARE_READ) && writable == 0) {
    status = do_open(share | XBOX_FILE_SHARE_READ);
    // The guest sees the first failure, not the outcome of a retry it did not ask for.
    if (status) return XBOX_STATUS_SHARING_VIOLATION;
    share_widened = true;
  }
  if (status) return status;
  uint32_t granted = 0;
  host_io_status_block qio{};
  // The host says which rights it actually granted, with generic and maximum requests resolved.
  // Reads and writes are later checked against this value.
  status = g_services.query_information(handle, &qio, &granted, 4, XBOX_FILE_ACCESS_INFORMATION);
  if (status) {
    pilot_close_handle(handle);
    return status;
  }
  if (writable == 0 && (granted & k_reading_rights)) {
    resident = resident_lookup(handle);
    if (resident >= 0) {
      // Widened host sharing can hide a conflict between two guest opens, so it is tested here:
      // two opens of one resident file are allowed if both share reading. A first open with share
      // 0 makes a second fail even if the second shares reading. The new record is not compared
      // with itself, because its host field is still null.
      for (auto& r : s.records) {
        if (r.host && r.resident == resident &&
            (!(r.share_access & XBOX_FILE_SHARE_READ) || !(share & XBOX_FILE_SHARE_READ))) {
          pilot_close_handle(handle);
          return XBOX_STATUS_SHARING_VIOLATION;
        }
      }
    }
  }
  // Without a resident copy there is nothing to justify the wider share mode, so the guest gets
  // the violation the first open reported.
  if (share_widened && resident < 0) {
    pilot_close_handle(handle);
    return XBOX_STATUS_SHARING_VIOLATION;
  }
  // With neither synchronous option set, the handle is asynchronous and needs the two events
  // below.
  const bool asynchronous = !(options & k_synchronous_options);
  host_handle drain = nullptr, completion = nullptr;
  if (asynchronous) {
    // Both are manual-reset and start signaled, so closing a handle that has had no transfer does
    // not wait.
    drain = host_create_event_w(nullptr, 1, 1, nullptr);
    completion = host_create_event_w(nullptr, 1, 1, nullptr);
    if (!drain || !completion) {
      if (drain) CloseHandle(drain);
      if (completion) CloseHandle(completion);
      pilot_close_handle(handle);
      return XBOX_STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  // Nothing can fail from here on. Setting host is what marks the record as in use.
  record->host = handle;
  record->drain_event = drain;
  record->completion_event = completion;
  record->guest_handle = s.next_handle++;
  record->granted_access = granted;
  // The guest's own share mode is stored, not the widened one, because the sharing test of later
  // opens depends on it.
  record->share_access = share;
  record->writable = writable;
  record->no_buffering = (options & XBOX_FILE_NO_INTERMEDIATE_BUFFERING) ? 1 : 0;
  record->asynchronous = asynchronous ? 1 : 0;
  record->pending = 0;
  record->resident = resident;
  // Caching needs a synchronous, buffered, readable handle that denies write sharing. Other opens
  // then cannot change the file underneath, and changes through this handle drop its cached data
  // in sync_write and set_information.
  record->cacheable =
      (!asynchronous && !(share & XBOX_FILE_SHARE_WRITE) && !(options & XBOX_FILE_NO_INTERMEDIATE_BUFFERING) &&
       (access & (XBOX_GENERIC_READ | XBOX_GENERIC_ALL | XBOX_FILE_READ_DATA)))
          ? 1
          : 0;
  guest_write(out_handle, &record->guest_handle, 4);
  write_io_status(iosb, 0, uint32_t(io.information));
  return XBOX_STATUS_SUCCESS;
}

// Ordinal 210: network-open information by name.
uint32_t named_metadata(uint32_t attributes, uint32_t information) {
  // The output must have room for the full 56-byte record before anything is opened.
  if (!information || !pilot_guest_range_fits(information, 56) || !guest_writable(information, 56))
    return XBOX_STATUS_INVALID_PARAMETER;
  if (!attributes || !guest_readable(attributes, XBOX_OBJECT_ATTRIBUTES_BYTES)) return XBOX_STATUS_INVALID_PARAMETER;
  uint32_t oa[XBOX_OBJECT_ATTRIBUTES_BYTES / 4];
  guest_read(attributes, oa, XBOX_OBJECT_ATTRIBUTES_BYTES);
  uint8_t cs[XBOX_STRING_BYTES];
  // An unreadable name record fails here; a null name pointer is left for the path translation to
  // refuse.
  if (oa[XBOX_OBJECT_ATTRIBUTES_NAME / 4] && !guest_read(oa[XBOX_OBJECT_ATTRIBUTES_NAME / 4], cs, XBOX_STRING_BYTES))
    return XBOX_STATUS_INVALID_PARAMETER;
  static thread_local host_wchar path[kPathChars];
  host_handle root = nullptr;
  uint32_t writable = 0;
  uint32_t status = pilot_file_translate_path(attributes, path, &root, &writable);
  if (status) return status;
  host_handle handle = nullptr;
  host_io_status_block io{};
  // Asks for attributes alone and shares everything, so the lookup disturbs other opens of the
  // file as little as possible. The synchronous option lets the code below treat a pending result
  // as a stop.
  status = pilot_host_open_file(root, path, XBOX_SYNCHRONIZE | XBOX_FILE_READ_ATTRIBUTES, XBOX_FILE_SHARE_ALL,
                                XBOX_FILE_SYNCHRONOUS_IO_NONALERT, &handle, &io);
  if (status) return status;
  uint8_t info[XBOX_FILE_NETWORK_OPEN_BYTES];
  status = g_services.query_information(handle, &io, info, sizeof info, XBOX_FILE_NETWORK_OPEN_INFORMATION);
  if (status == XBOX_STATUS_PENDING)
    pilot_stop("synchronous named metadata unexpectedly pending", XBOX_KERNEL_FULL_ATTRIBUTES_BY_NAME);
  if (status) {
    pilot_close_handle(handle);
    return status;
  }
  // The hook is handed the record as the host gave it, before the allocation size is replaced
  // below.
  if (pilot_core_session_mode())
    pilot_core_session_observe(kSessionTag, uint64_t(information) | (1ull << 60), info, sizeof info);
  if (!pilot_close_handle(handle))
    pilot_stop("named metadata handle release failed", XBOX_KERNEL_FULL_ATTRIBUTES_BY_NAME);
  // The allocation size repeats the end of file, as in directory records, so the host's cluster
  // size stays hidden. The padding is cleared so no stray bytes reach the guest.
  std::memcpy(info + XBOX_FILE_NETWORK_OPEN_ALLOCATION_SIZE, info + XBOX_FILE_NETWORK_OPEN_END_OF_FILE, 8);
  std::memset(info + XBOX_FILE_NETWORK_OPEN_PADDING, 0, 4);
  guest_write(information, info, sizeof info);
  return XBOX_STATUS_SUCCESS;
}

// Synchronous read of a synchronous handle.
uint32_t sync_read(file_record* r, const uint32_t* a, host_io_status_block* io, file_profile* profile) {
  // Tries three sources in order: the resident copy, the read cache, then the host file. The
  // effective offset worked out below serves the first two.
  const uint32_t buffer = a[5], length = a[6], offset_address = a[7];
  if (!guest_writable(buffer, length)) return XBOX_STATUS_INVALID_PARAMETER;
  int64_t given = -2;
  if (offset_address && !guest_read(offset_address, &given, 8)) return XBOX_STATUS_INVALID_PARAMETER;
  int64_t offset = given;
  // A missing offset and the value -2 both mean the current file position, which has to be fetched
  // because the resident copy and the cache are addressed by absolute offset.
  if (!offset_address || given == -2) {
    uint32_t status = query_position(r, &offset);
    if (status) return status;
  }
  uint8_t* destination = gptr(buffer);
  if (length > 0 && r->resident >= 0) {
    uint32_t status = 0;
    // A false result means the resident copy did not serve the read, and the ordinary path goes
    // on.
    if (resident_read(r, io, destination, length, offset, &status)) return status;
  }
  // The sum is formed unsigned and tested for wrapping and for the signed limit. An offset 10
  // below INT64_MAX with a length of 20 fails and goes to the host uncached.
  const bool in_range =
      offset >= 0 && uint64_t(offset) + length >= uint64_t(offset) && uint64_t(offset) + length <= uint64_t(INT64_MAX);
  if (r->cacheable && in_range && length > 0) {
    if (cache_lookup(r->guest_handle, offset, length, destination)) {
      // A host read would have moved the file position, so a cache hit must move it too, or the
      // next read without an offset would return the same bytes.
      uint32_t status = set_position(r, offset + int64_t(length));
      if (status) return status;
      profile->cache_hit = 1;
      io->status = 0;
      io->information = length;
      return XBOX_STATUS_SUCCESS;
    }
  }
  // The host writes straight into guest memory here. The write watch is lifted for the call and
  // put back right after it, whether or not the read succeeded.
  if (!host_write_watch_relinquish(destination, length))
    pilot_stop("cannot relinquish write watch for file read", r->guest_handle);
  profile->nt_read_called = 1;
  profile->nt_read_begin = profile->begin ? profile_clock() : 0;
  // The host gets the guest's own offset, including -2 or none, and so works out and advances the
  // position itself.
  uint32_t status = g_services.read(r->host, nullptr, nullptr, nullptr, io, destination, length,
                                    offset_address ? &given : nullptr, nullptr);
  profile->nt_read_end = profile->begin ? profile_clock() : 0;
  host_write_watch_restore(destination, length);
  // Only bytes the host reported as read are cached, so a short read near the end of the file
  // stores just that part.
  if (status == 0 && r->cacheable && in_range && io->information > 0 && io->information <= length)
    cache_insert(r->guest_handle, offset, destination, uint32_t(io->information));
  return status;
}

// Writes guest memory to the host file. The handle's cached data is dropped before the write, so
// it cannot outlive a write that fails halfway.
uint32_t sync_write(file_record* r, const uint32_t* a, host_io_status_block* io) {
  const uint32_t buffer = a[5], length = a[6], offset_address = a[7];
  if (!guest_readable(buffer, length)) return XBOX_STATUS_INVALID_PARAMETER;
  int64_t offset = 0;
  if (offset_address && !guest_read(offset_address, &offset, 8)) return XBOX_STATUS_INVALID_PARAMETER;
  pilot_file_cache_drop(r->guest_handle);
  return g_services.write(r->host, nullptr, nullptr, nullptr, io, gptr(buffer), length,
                          offset_address ? &offset : nullptr, nullptr);
}

// Gives the smallest buffer each class accepts, or 0 for a class not listed. The callers filter
// the class first, so the 0 does not become a length check that passes everything.
uint32_t class_size(uint32_t info_class) {
  switch (info_class) {
    case XBOX_FILE_BASIC_INFORMATION:
      return XBOX_FILE_BASIC_BYTES;
    case XBOX_FILE_STANDARD_INFORMATION:
      return XBOX_FILE_STANDARD_BYTES;
    case XBOX_FILE_DISPOSITION_INFORMATION:
      return XBOX_FILE_DISPOSITION_BYTES;
    case XBOX_FILE_POSITION_INFORMATION:
      return XBOX_FILE_POSITION_BYTES;
    case XBOX_FILE_ALLOCATION_INFORMATION:
    case XBOX_FILE_END_OF_FILE_INFORMATION:
      return XBOX_FILE_SIZE_VALUE_BYTES;
    case XBOX_FILE_NETWORK_OPEN_INFORMATION:
      return XBOX_FILE_NETWORK_OPEN_BYTES;
    default:
      return 0;
  }
}

uint32_t query_information(file_record* r, const uint32_t* a, host_io_status_block* io) {
  const uint32_t buffer = a[2], length = a[3], info_class = a[4];
  // A number outside the known range is the guest's error and gets a status. A real class that is
  // not served stops the run instead.
  if (info_class == 0 || info_class >= XBOX_FILE_MAXIMUM_INFORMATION) return XBOX_STATUS_INVALID_INFO_CLASS;
  if (info_class != XBOX_FILE_BASIC_INFORMATION && info_class != XBOX_FILE_STANDARD_INFORMATION &&
      info_class != XBOX_FILE_POSITION_INFORMATION && info_class != XBOX_FILE_NETWORK_OPEN_INFORMATION)
    pilot_stop("file information class unsupported", info_class);
  if (length < class_size(info_class)) return XBOX_STATUS_INFO_LENGTH_MISMATCH;
  if (!guest_writable(buffer, length)) return XBOX_STATUS_INVALID_PARAMETER;
  if (info_class == XBOX_FILE_BASIC_INFORMATION || info_class == XBOX_FILE_STANDARD_INFORMATION) {
    std::memset(gptr(buffer), 0, length);
    return XBOX_STATUS_INVALID_PARAMETER;
  }
  if (info_class == XBOX_FILE_POSITION_INFORMATION) {
    int64_t position = 0;
    uint32_t status =
        g_services.query_information(r->host, io, &position, XBOX_FILE_POSITION_BYTES, XBOX_FILE_POSITION_INFORMATION);
    // The position goes through a local, so the guest buffer is written only when the query
    // succeeds.
    if (status == 0) std::memcpy(gptr(buffer), &position, XBOX_FILE_POSITION_BYTES);
    return status;
  }
  uint8_t info[XBOX_FILE_NETWORK_OPEN_BYTES];
  uint32_t status = g_services.query_information(r->host, io, info, sizeof info, XBOX_FILE_NETWORK_OPEN_INFORMATION);
  if (status) return status;
  if (pilot_core_session_mode())
    pilot_core_session_observe(kSessionTag, uint64_t(r->guest_handle) | (1ull << 60) | (1ull << 61), info, sizeof info);
  std::memcpy(info + XBOX_FILE_NETWORK_OPEN_ALLOCATION_SIZE, info + XBOX_FILE_NETWORK_OPEN_END_OF_FILE, 8);
  // The guest may pass a longer buffer than the record needs; the rest of it is cleared.
  std::memset(gptr(buffer), 0, length);
  std::memcpy(gptr(buffer), info, sizeof info);
  return status;
}

uint32_t set_information(file_record* r, const uint32_t* a, host_io_status_block* io) {
  const uint32_t buffer = a[2], length = a[3], info_class = a[4];
  if (info_class == 0 || info_class >= XBOX_FILE_MAXIMUM_INFORMATION) return XBOX_STATUS_INVALID_INFO_CLASS;
  if (info_class != XBOX_FILE_BASIC_INFORMATION && info_class != XBOX_FILE_DISPOSITION_INFORMATION &&
      info_class != XBOX_FILE_POSITION_INFORMATION && info_class != XBOX_FILE_ALLOCATION_INFORMATION &&
      info_class != XBOX_FILE_END_OF_FILE_INFORMATION)
    pilot_stop("file information class unsupported", info_class);
  const uint32_t size = class_size(info_class);
  if (length < size) return XBOX_STATUS_INFO_LENGTH_MISMATCH;
  uint8_t record[XBOX_FILE_BASIC_BYTES];  // the largest record served
  // Reads just the size of the class, even if the guest passed a larger length, so the local
  // record cannot overflow.
  if (!guest_read(buffer, record, size)) return XBOX_STATUS_INVALID_PARAMETER;
  // Moving the position leaves the contents alone. The other classes can change size or attributes
  // or delete the file, so cached data goes before the host is asked.
  if (info_class != XBOX_FILE_POSITION_INFORMATION) pilot_file_cache_drop(r->guest_handle);
  return g_services.set_information(r->host, io, record, size, info_class);
}

uint32_t volume_information(file_record* r, const uint32_t* a, host_io_status_block* io) {
  const uint32_t buffer = a[2], length = a[3], info_class = a[4];
  if (info_class != XBOX_FILE_FS_SIZE_INFORMATION) pilot_stop("volume information class/mount unsupported", info_class);
  if (length < XBOX_FILE_FS_SIZE_BYTES) return XBOX_STATUS_INFO_LENGTH_MISMATCH;
  if (!guest_writable(buffer, length)) return XBOX_STATUS_INVALID_PARAMETER;
  std::memset(gptr(buffer), 0, length);
  uint8_t out[XBOX_FILE_FS_SIZE_BYTES] = {};
  // Partitions report the host's capacity converted to units of 32 sectors of 512 bytes, 16384
  // bytes each. A host volume of 1,000,000 units of 4096 bytes becomes 250,000 guest units.
  if (r->writable) {
    uint8_t host[XBOX_FILE_FS_SIZE_BYTES];
    uint32_t status = g_services.query_volume(r->host, io, host, sizeof host, XBOX_FILE_FS_SIZE_INFORMATION);
    if (status) return status;
    if (pilot_core_session_mode())
      pilot_core_session_observe(kSessionTag, uint64_t(r->guest_handle) | (1ull << 61), host, sizeof host);
    int64_t total, available;
    uint32_t sectors, bytes;
    std::memcpy(&total, host + XBOX_FILE_FS_SIZE_TOTAL_UNITS, 8);
    std::memcpy(&available, host + XBOX_FILE_FS_SIZE_AVAILABLE_UNITS, 8);
    std::memcpy(&sectors, host + XBOX_FILE_FS_SIZE_SECTORS_PER_UNIT, 4);
    std::memcpy(&bytes, host + XBOX_FILE_FS_SIZE_BYTES_PER_SECTOR, 4);
    const uint64_t unit = uint64_t(sectors) * bytes;
    // The products are formed in 128 bits so a large volume cannot wrap before the range test.
    // Results that need more than 63 bits stop the run.
    unsigned __int128 t = static_cast<unsigned __int128>(total) * unit;
    unsigned __int128 v = static_cast<unsigned __int128>(available) * unit;
    if (unit == 0 || total < 0 || available < 0 || (t >> 63) || (v >> 63))
      pilot_stop("invalid host volume capacity", r->guest_handle);
    // Division rounds down, so the guest is not told of space that would fill only part of a unit.
    uint64_t guest_total = uint64_t(t / 16384), guest_available = uint64_t(v / 16384);
    uint32_t guest_sectors = 32, guest_bytes = 512;
    std::memcpy(out + XBOX_FILE_FS_SIZE_TOTAL_UNITS, &guest_total, 8);
    std::memcpy(out + XBOX_FILE_FS_SIZE_AVAILABLE_UNITS, &guest_available, 8);
    std::memcpy(out + XBOX_FILE_FS_SIZE_SECTORS_PER_UNIT, &guest_sectors, 4);
    std::memcpy(out + XBOX_FILE_FS_SIZE_BYTES_PER_SECTOR, &guest_bytes, 4);
  } else {
    files_state& s = state();
    // The sector count is fetched once and then remembered. A failed fetch is not remembered, so
    // the next query tries again.
    if (!s.content_sectors_known) {
      uint64_t sectors = 0;
      uint32_t status = pilot_file_content_metadata(s.title_media_root, 0, &sectors);
      if (status) return status;
      s.content_sectors = sectors;
      s.content_sectors_known = true;
      std::fprintf(stderr, "[CONTENT VOLUME] source=mounted-metadata sectors=%llu bytes_per_sector=2048 writable=0\n",
                   static_cast<unsigned long long>(sectors));
    }
    // Title media is described as one 2048-byte sector per unit. The available count keeps the
    // zero it was initialized with, since nothing can be written there.
    uint32_t one = 1, sector_bytes = 2048;
    std::memcpy(out + XBOX_FILE_FS_SIZE_TOTAL_UNITS, &s.content_sectors, 8);
    std::memcpy(out + XBOX_FILE_FS_SIZE_SECTORS_PER_UNIT, &one, 4);
    std::memcpy(out + XBOX_FILE_FS_SIZE_BYTES_PER_SECTOR, &sector_bytes, 4);
  }
  std::memcpy(gptr(buffer), out, sizeof out);
  io->status = 0;
  io->information = sizeof out;
  return XBOX_STATUS_SUCCESS;
}

}  // namespace

extern "C" {

// Binds first, so a caller may use the returned table at once. It is the one shared table, not a
// copy.
pilot_bound_file_services* pilot_file_services() {
  pilot_file_bind_host_services();
  return &g_services;
}

// The first caller resolves the host entry points and others arriving at the same time wait until
// the table is full. A missing entry point is a stop, so callers need not test the members.
int pilot_file_bind_host_services() {
  std::call_once(g_bind_once, [] {
    static const host_wchar module_name[] = L"ntdll.dll";
    // ntdll is loaded in every Windows process, so asking for the existing module is enough and no
    // reference has to be released.
    host_handle module = host_get_module_handle_w(module_name);
    auto find = [module](const char* name) {
      host_proc p = module ? host_get_proc_address(module, name) : nullptr;
      if (!p) pilot_stop("native file services unavailable", 0);
      return p;
    };
    g_services.open = reinterpret_cast<pilot_nt_open_file>(find("NtOpenFile"));
    g_services.read = reinterpret_cast<pilot_nt_read_file>(find("NtReadFile"));
    g_services.query_information = reinterpret_cast<pilot_nt_query_information>(find("NtQueryInformationFile"));
    g_services.set_information = reinterpret_cast<pilot_nt_set_information>(find("NtSetInformationFile"));
    g_services.query_volume = reinterpret_cast<pilot_nt_query_information>(find("NtQueryVolumeInformationFile"));
    g_services.write = reinterpret_cast<pilot_nt_write_file>(find("NtWriteFile"));
    g_services.create = reinterpret_cast<pilot_nt_create_file>(find("NtCreateFile"));
    g_services.flush = reinterpret_cast<pilot_nt_flush_file>(find("NtFlushBuffersFile"));
    g_services.query_directory = reinterpret_cast<pilot_nt_query_directory>(find("NtQueryDirectoryFile"));
  });
  return 1;
}

// Host opens are case-insensitive and do not follow reparse points.
constexpr uint32_t k_host_open_attributes = XBOX_OBJ_CASE_INSENSITIVE | XBOX_OBJ_DONT_REPARSE;

// Opens a name relative to a root handle. The counted string and the attributes live on this
// stack, which is enough because the host uses them only during the call. The 48 is the size of
// the 64-bit object attributes structure.
uint32_t pilot_host_open_file(host_handle root, const host_wchar* name, uint32_t access, uint32_t share,
                              uint32_t options, host_handle* out, host_io_status_block* io) {
  pilot_file_bind_host_services();
  host_unicode_string counted = counted_wide(name);
  host_object_attributes attributes{48, root, &counted, k_host_open_attributes, nullptr, nullptr};
  return g_services.open(out, access, &attributes, io, share, options);
}

// The create counterpart of pilot_host_open_file. A null allocation pointer leaves the initial
// size to the host, and the last two arguments pass no extended attributes.
uint32_t pilot_host_create_file(host_handle root, const host_wchar* name, uint32_t access, uint32_t share,
                                uint32_t options, uint32_t disposition, uint32_t file_attributes,
                                const int64_t* allocation, host_handle* out, host_io_status_block* io) {
  pilot_file_bind_host_services();
  host_unicode_string counted = counted_wide(name);
  host_object_attributes attributes{48, root, &counted, k_host_open_attributes, nullptr, nullptr};
  return g_services.create(out, access, &attributes, io, allocation, file_attributes, share, disposition, options,
                           nullptr, 0);
}

// Returns nonzero on success, like CloseHandle. Handles bound to the storage code are closed
// there: a positive result means done, a negative one refused, and zero that the handle is an
// ordinary one to close here.
int pilot_close_handle(host_handle handle) {
  uint32_t status = 0;
  int bound = storage_close_bound(handle, &status);
  if (bound > 0) return 1;
  if (bound < 0) {
    host_set_last_error(29);
    return 0;
  }
  return CloseHandle(handle);
}

// The table lock covers the file records as well as the link tables in namespace_links.cpp,
// because path translation reads both.
void pilot_files_lock() { pilot_lock(&state().table_lock); }
void pilot_files_unlock() { pilot_unlock(&state().table_lock); }

void pilot_files_set_storage_directory(host_handle directory, const host_wchar* path) {
  files_state& s = state();
  s.storage_directory = directory;
  s.storage_path[0] = 0;
  if (path) {
    size_t n = wide_length(path);
    // A path that is too long is cut so that the terminator still fits.
    if (n >= sizeof s.storage_path / sizeof s.storage_path[0]) n = sizeof s.storage_path / sizeof s.storage_path[0] - 1;
    std::memcpy(s.storage_path, path, n * sizeof(host_wchar));
    s.storage_path[n] = 0;
  }
}
host_handle pilot_files_storage_directory() { return state().storage_directory; }
void pilot_files_set_partition_root(uint32_t partition, host_handle root) {
  // Partition numbers index the array directly, from 1 to 5. Other numbers are ignored here, and
  // the getter answers them with null.
  if (partition >= 1 && partition <= 5) state().partition_roots[partition] = root;
}
host_handle pilot_files_partition_root(uint32_t partition) {
  return partition >= 1 && partition <= 5 ? state().partition_roots[partition] : nullptr;
}
void pilot_files_set_title_media_root(host_handle root) {
  files_state& s = state();
  if (!s.title_media_root) s.content_sectors_known = false;
  s.title_media_root = root;
}
host_handle pilot_files_title_media_root() { return state().title_media_root; }

uint32_t pilot_files_open_count() {
  uint32_t n = 0;
  for (auto& r : state().records) n += r.host ? 1 : 0;
  return n;
}

// Entry point for the file ordinals. It reads the guest's arguments, takes the table lock, then
// the record lock for handle-based calls, and dispatches. The result goes into eax and the
// arguments are popped from the guest stack.
void pilot_file_service(uint32_t ordinal) {
  // Opened before the first guest access, so the stack region checked for the arguments is
  // remembered for the buffer checks that follow.
  service_check_scope checks;
  file_profile profile{};
  profile_begin(&profile);
  pilot_file_cache_init();
  pilot_file_bind_host_services();
  const int count = argument_count(ordinal);
  if (count < 0) pilot_stop("file service ordinal outside file services", ordinal);
  // Ten is the longest list, that of directory queries. Zeroing makes arguments an ordinal does
  // not have read as 0.
  uint32_t a[10] = {};
  const uint32_t esp = pilot_guest_ctx.esp;
  if (!guest_read(esp + 4, a, uint32_t(count) * 4)) pilot_stop("file service arguments outside guest stack", ordinal);
  files_state& s = state();
  uint32_t status = 0;
  uint32_t handle = a[0];
  uint64_t information = 0;
  bool transfer_line = false;
  // The table lock is taken before a record lock, and pilot_file_close keeps the same order;
  // reversing it in one place could deadlock. It is held to the end of the operation, so the
  // record cannot be closed meanwhile.
  profiled_take(&profile, &profile.table_lock_wait, [&] { pilot_lock(&s.table_lock); });
  if (ordinal == XBOX_KERNEL_NtCreateFile || ordinal == XBOX_KERNEL_NtOpenFile) {
    status = file_open(a, ordinal == XBOX_KERNEL_NtCreateFile);
    // The first argument is an output address here, not a handle, so it must not show up as one in
    // the profile report.
    handle = 0;
  } else if (ordinal == XBOX_KERNEL_FULL_ATTRIBUTES_BY_NAME) {
    status = named_metadata(a[0], a[1]);
    handle = 0;
  } else {
    const bool transfer = ordinal == XBOX_KERNEL_NtReadFile || ordinal == XBOX_KERNEL_NtWriteFile;
    // The status block is the fifth argument for transfers and directory queries and the second
    // for the other ordinals.
    const uint32_t iosb = (ordinal == XBOX_KERNEL_NtQueryDirectoryFile || transfer) ? a[4] : a[1];
    file_record* r = nullptr;
    // The status block is checked before the handle, so a call with both wrong reports an invalid
    // parameter.
    if (!iosb || !guest_writable(iosb, XBOX_IO_STATUS_BLOCK_BYTES)) {
      status = XBOX_STATUS_INVALID_PARAMETER;
      transfer_line = transfer;
    } else if (!(r = find_record(handle))) {
      status = XBOX_STATUS_INVALID_HANDLE;
      transfer_line = transfer;
    } else {
      profiled_take(&profile, &profile.record_lock_wait, [&] { host_lock_exclusive(&r->mutex); });
      profile.record_lock_sampled = profile.begin ? 1 : 0;
      host_io_status_block io{};
      bool report_io = true;
      switch (ordinal) {
        case XBOX_KERNEL_NtFlushBuffersFile:
          status = g_services.flush(r->host, &io);
          break;
        case XBOX_KERNEL_NtQueryDirectoryFile:
          status = directory_entry(r, &io, a);
          break;
        case XBOX_KERNEL_NtQueryInformationFile:
          status = query_information(r, a, &io);
          break;
        case XBOX_KERNEL_NtQueryVolumeInformationFile:
          status = volume_information(r, a, &io);
          break;
        case XBOX_KERNEL_NtSetInformationFile:
          status = set_information(r, a, &io);
          break;
        case XBOX_KERNEL_NtReadFile:
        case XBOX_KERNEL_NtWriteFile: {
          const bool write = ordinal == XBOX_KERNEL_NtWriteFile;
          // The check uses the rights the host granted. Either writing data or appending is enough
          // for a write.
          if (!(r->granted_access & (write ? XBOX_FILE_WRITE_DATA | XBOX_FILE_APPEND_DATA : XBOX_FILE_READ_DATA))) {
            status = XBOX_STATUS_ACCESS_DENIED;
            transfer_line = !r->asynchronous;
            break;
          }
          if (r->asynchronous) {
            status = async_transfer(r, a, write);
            // Asynchronous transfers are left to async_transfer together with their status block,
            // and may return pending without reaching the stop below.
            report_io = false;
          } else {
            if (a[1] || a[2]) {
              std::fprintf(stderr, "[FILE DELIVERY] event=%08x routine=%08x context=%08x\n", a[1], a[2], a[3]);
              pilot_stop("file event/APC delivery unsupported", ordinal);
            }
            status = write ? sync_write(r, a, &io) : sync_read(r, a, &io, &profile);
            transfer_line = true;
          }
          break;
        }
      }
      if (report_io) {
        // The host status block is a local of this function. An operation still pending would
        // complete into it after it is gone.
        if (status == XBOX_STATUS_PENDING) pilot_stop("synchronous file operation unexpectedly pending", ordinal);
        information = io.information;
        // On an error status the guest's block stays untouched. Success and warnings, such as a
        // directory name that was cut, do fill it in.
        if (!xbox_nt_error(status)) write_io_status(iosb, status, uint32_t(io.information));
      }
      host_unlock_exclusive(&r->mutex);
    }
    if (transfer_line) {
      const uint64_t line_begin = profile.begin ? profile_clock() : 0;
      std::fprintf(stderr, "[FILE TRANSFER] ordinal=%u handle=%08x requested=%u completed=%llu status=%08x\n", ordinal,
                   handle, a[6], static_cast<unsigned long long>(information), status);
      if (profile.begin) {
        profile.transfer_line_time = profile_clock() - line_begin;
        profile.transfer_line_sampled = 1;
      }
    }
  }
  pilot_unlock(&s.table_lock);
  profile_report(&profile, "service", ordinal, handle,
                 (ordinal == XBOX_KERNEL_NtReadFile || ordinal == XBOX_KERNEL_NtWriteFile) ? a[6] : 0, status);
  if (!xbox_nt_success(status)) std::fprintf(stderr, "[FILE FAILURE] ordinal=%u status=%08x\n", ordinal, status);
  pilot_guest_ctx.eax = status;
  // Pops the return address and the arguments: the ten arguments of a directory query move esp up
  // by 44.
  pilot_guest_ctx.esp = esp + 4 + 4 * uint32_t(count);
}

// Closes a guest file handle. It waits for transfers, releases the events and the host handle,
// drops cached data and then frees the record, all under the table lock so no other call can find
// the record half closed.
uint32_t pilot_file_close(uint32_t guest_handle) {
  file_profile profile{};
  profile_begin(&profile);
  files_state& s = state();
  profiled_take(&profile, &profile.table_lock_wait, [&] { pilot_lock(&s.table_lock); });
  file_record* r = find_record(guest_handle);
  if (!r) {
    pilot_unlock(&s.table_lock);
    return XBOX_STATUS_INVALID_HANDLE;
  }
  // The wait comes before the record lock and before any handle is closed, so no transfer is still
  // using them. Synchronous handles have no drain event and skip it.
  if (r->drain_event && host_wait_for_single(r->drain_event, HOST_INFINITE) != 0)
    pilot_stop("file close completion drain failed", guest_handle);
  profiled_take(&profile, &profile.record_lock_wait, [&] { host_lock_exclusive(&r->mutex); });
  profile.record_lock_sampled = profile.begin ? 1 : 0;
  if (r->drain_event && !CloseHandle(r->drain_event)) pilot_stop("file completion event close failed", guest_handle);
  if (r->completion_event && !CloseHandle(r->completion_event))
    pilot_stop("file completion event close failed", guest_handle);
  r->drain_event = r->completion_event = nullptr;
  uint32_t library_status = 0;
  int bound = storage_close_bound(r->host, &library_status);
  if (bound < 0) {
    // NtClose does not fail: the guest record goes away and the refused close
    // (its delete not performed) is reported.
    std::fprintf(stderr, "[STORAGE] close failed handle=%08x status=%08x\n", guest_handle, library_status);
  } else if (bound == 0 && !CloseHandle(r->host)) {
    pilot_stop("owned media handle close failed", guest_handle);
  }
  // Cached data is stored under the guest handle and has no further use once the handle is gone.
  pilot_file_cache_drop(guest_handle);
  // Clearing host frees the record for the next open, so it comes last, after everything that
  // still needs the old handle.
  r->host = nullptr;
  r->resident = -1;
  host_unlock_exclusive(&r->mutex);
  pilot_unlock(&s.table_lock);
  profile_report(&profile, "close", 0, guest_handle, 0, 0);
  return XBOX_STATUS_SUCCESS;
}

// Looks up the event that a wait on an asynchronous file handle uses. The event still belongs to
// the record and is closed by pilot_file_close, so the caller must not close it.
void* pilot_file_wait_object(uint32_t guest_handle, uint32_t* status) {
  files_state& s = state();
  host_lock_exclusive(&s.table_lock);
  file_record* r = find_record(guest_handle);
  void* object = nullptr;
  if (!r) {
    *status = XBOX_STATUS_INVALID_HANDLE;
  } else if (!r->completion_event) {
    *status = XBOX_STATUS_OBJECT_TYPE_MISMATCH;  // a synchronous handle has no completion event
  } else {
    object = r->completion_event;
    *status = 0;
  }
  host_unlock_exclusive(&s.table_lock);
  return object;
}

// Deletes everything below an open directory, children before parents, but not the directory
// itself. The first failure ends the walk, and what was deleted by then stays deleted. Starting
// from depth 0, levels up to 128 are processed; each level keeps its buffers on the stack, so the
// limit bounds stack use too.
uint32_t pilot_file_delete_tree(host_handle directory, uint32_t depth) {
  if (depth >= 129) return XBOX_STATUS_NAME_TOO_LONG;
  static const host_wchar module_name[] = L"ntdll.dll";
  auto query = reinterpret_cast<pilot_nt_query_directory>(
      host_get_proc_address(host_get_module_handle_w(module_name), "NtQueryDirectoryFile"));
  if (!query) pilot_stop("native directory enumeration unavailable", depth);
  // The entry point above is looked up separately, but opening children and setting information go
  // through the bound table.
  pilot_file_bind_host_services();
  alignas(8) uint8_t buffer[1024];
  bool first = true;
  for (;;) {
    host_io_status_block io{};
    // One entry is fetched at a time, and the scan restarts on the first query only, so entries
    // are deleted while the enumeration moves on.
    uint32_t status = query(directory, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                            XBOX_FILE_DIRECTORY_INFORMATION, 1, nullptr, first ? 1 : 0);
    first = false;
    if (status == XBOX_STATUS_NO_MORE_FILES) return 0;
    if (status) return status;
    uint32_t attributes, name_bytes;
    std::memcpy(&attributes, buffer + XBOX_FILE_DIRECTORY_ATTRIBUTES, 4);
    std::memcpy(&name_bytes, buffer + XBOX_FILE_DIRECTORY_NAME_BYTES, 4);
    // At most 510 bytes, or 255 characters, are accepted, so the name and its terminator fit the
    // 256-character array.
    if (io.information < XBOX_FILE_DIRECTORY_NAME || name_bytes == 0 || name_bytes > 510 || (name_bytes & 1) ||
        XBOX_FILE_DIRECTORY_NAME + uint64_t(name_bytes) > io.information)
      return XBOX_STATUS_FILE_CORRUPT_ERROR;
    host_wchar name[256];
    const uint32_t chars = name_bytes / 2;
    for (uint32_t i = 0; i < chars; ++i) {
      uint16_t unit;
      std::memcpy(&unit, buffer + XBOX_FILE_DIRECTORY_NAME + 2 * i, 2);
      // A separator or colon inside an entry name would make the open below reach something other
      // than a direct child.
      if (unit == 0 || unit == '\\' || unit == '/' || unit == ':') return XBOX_STATUS_FILE_CORRUPT_ERROR;
      name[i] = unit;
    }
    name[chars] = 0;
    if ((chars == 1 && name[0] == '.') || (chars == 2 && name[0] == '.' && name[1] == '.')) continue;
    // A reparse point may lead outside the tree, so the walk ends here instead of following or
    // deleting it.
    if (attributes & XBOX_FILE_ATTRIBUTE_REPARSE_POINT) return XBOX_STATUS_REPARSE_POINT_ENCOUNTERED;
    host_handle child = nullptr;
    host_io_status_block oio{};
    const bool is_directory = attributes & XBOX_FILE_ATTRIBUTE_DIRECTORY;
    // Delete access is needed for the disposition, attribute writing for clearing the read-only
    // flag, and synchronize for the synchronous open.
    const uint32_t access = XBOX_DELETE | XBOX_SYNCHRONIZE | XBOX_FILE_READ_ATTRIBUTES | XBOX_FILE_WRITE_ATTRIBUTES;
    const uint32_t share = XBOX_FILE_SHARE_READ | XBOX_FILE_SHARE_WRITE;
    status = is_directory
                 ? pilot_host_open_file(directory, name, access | XBOX_FILE_LIST_DIRECTORY, share,
                                        XBOX_FILE_DIRECTORY_FILE | XBOX_FILE_SYNCHRONOUS_IO_NONALERT, &child, &oio)
                 : pilot_host_open_file(directory, name, access, share,
                                        XBOX_FILE_NON_DIRECTORY_FILE | XBOX_FILE_SYNCHRONOUS_IO_NONALERT, &child, &oio);
    if (status) return status;
    if (is_directory) {
      // The host refuses to delete a directory that still has entries, so the child is emptied
      // first.
      status = pilot_file_delete_tree(child, depth + 1);
      if (status) {
        pilot_close_handle(child);
        return status;
      }
    }
    // The host refuses to delete a read-only file, so the flag is cleared first. Read-only plus
    // hidden, 0x03, becomes normal plus hidden, 0x82. The zero timestamps in the record mean leave
    // unchanged.
    if (attributes & XBOX_FILE_ATTRIBUTE_READONLY) {
      uint8_t basic[XBOX_FILE_BASIC_BYTES] = {};
      uint32_t cleared =
          (attributes & ~(XBOX_FILE_ATTRIBUTE_READONLY | XBOX_FILE_ATTRIBUTE_NORMAL)) | XBOX_FILE_ATTRIBUTE_NORMAL;
      std::memcpy(basic + XBOX_FILE_BASIC_ATTRIBUTES, &cleared, 4);
      status = g_services.set_information(child, &oio, basic, sizeof basic, XBOX_FILE_BASIC_INFORMATION);
      if (status) {
        pilot_close_handle(child);
        return status;
      }
    }
    uint8_t dispose = 1;
    status = g_services.set_information(child, &oio, &dispose, 1, XBOX_FILE_DISPOSITION_INFORMATION);
    // The deletion takes effect when the handle closes. Closing before the status test also keeps
    // the handle from leaking when marking the file failed.
    pilot_close_handle(child);
    if (status) return status;
  }
}

}  // extern "C"
