// State shared by the file services of this folder (private).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "runtime/core/guest_context.h"
#include "runtime/core/runtime_locks.h"
#include "runtime/kernel/files/kernel_files.h"
#include "xbox/kernel_ordinals.h"
#include "xbox/nt_file.h"
#include "xbox/nt_status.h"
#include "xbox/xbe_layout.h"

namespace pilot_files {

inline constexpr uint32_t kFileRecords = 256;
inline constexpr uint32_t kFirstFileHandle = xbox_handle_range_base(XBOX_HANDLE_KIND_FILE) + 1;
inline constexpr uint32_t kFileHandleEnd = xbox_handle_range_end(XBOX_HANDLE_KIND_FILE);
inline constexpr uint32_t kPathChars = 1024;
// Tag of the file services' session records: host metadata and directory
// entries observed, asynchronous submissions and completions verified.
inline constexpr uint32_t kSessionTag = 13;

struct file_record {
  host_handle host;  // null = free
  host_handle drain_event;
  host_handle completion_event;
  uint32_t guest_handle;
  uint32_t granted_access;
  uint32_t share_access;
  uint32_t writable;  // partition 1..5, 0 = title media
  uint32_t cacheable;
  uint32_t asynchronous;
  std::atomic<uint32_t> pending;
  uint32_t no_buffering;
  host_lock mutex;
  int32_t resident;  // resident item index, -1 = none
};

struct files_state {
  pilot_runtime_lock table_lock = PTHREAD_MUTEX_INITIALIZER;
  file_record records[kFileRecords];
  uint32_t next_handle = kFirstFileHandle;
  host_handle storage_directory = nullptr;
  host_wchar storage_path[32768] = {};
  host_handle partition_roots[6] = {};  // 1..5
  host_handle title_media_root = nullptr;
  uint64_t content_sectors = 0;
  bool content_sectors_known = false;
};
files_state& state();

// Record of a guest handle (in use); null when unknown. File table lock held.
file_record* find_record(uint32_t guest_handle);

// Guest memory checks (committed, readable / writable; zero length fits any
// address inside the guest space).
bool guest_readable(uint32_t address, uint64_t length);
bool guest_writable(uint32_t address, uint64_t length);
// While one exists on the calling thread, regions verified by the checks
// above are remembered for the rest of the service call.
struct service_check_scope {
  service_check_scope();
  ~service_check_scope();
  service_check_scope(const service_check_scope&) = delete;
  service_check_scope& operator=(const service_check_scope&) = delete;
};
// Checked copies; false when the range is not accessible.
bool guest_read(uint32_t address, void* out, uint32_t length);
bool guest_write(uint32_t address, const void* data, uint32_t length);
inline uint8_t* gptr(uint32_t address) { return pilot_guest_ptr(address); }

// Wide helpers.
size_t wide_length(const host_wchar* text);
void wide_from_ascii(const char* text, host_wchar* out, size_t capacity);
host_unicode_string counted_wide(const host_wchar* text);

// Resident media pieces used by the open and read paths.
int32_t resident_lookup(host_handle file);
int resident_read(file_record* record, host_io_status_block* io, void* destination, uint32_t length, int64_t offset,
                  uint32_t* status);
bool resident_active();

// File system cache pieces of the read path (record mutex held). A lookup
// copies a complete hit into the destination and counts it, or counts a miss.
bool cache_lookup(uint32_t guest_handle, int64_t offset, uint32_t length, uint8_t* destination);
void cache_insert(uint32_t guest_handle, int64_t offset, const uint8_t* data, uint32_t length);

// Storage services: disk mounted, and the storage close of a bound handle.
// Returns 0 when the handle is not bound, 1 closed, -1 when the library
// refused the close (its status in *status). A refused close withdraws the
// delete the library could not perform and closes again, so the entry stays
// usable and the record is released with its binding and placeholder; a
// record the library keeps even then stays bound until the teardown.
int storage_close_bound(host_handle handle, uint32_t* status);
bool storage_mounted();
// Storage state the utility drive needs.
bool storage_partition_bound_elsewhere(uint32_t partition);
uint32_t storage_clear_partition(uint32_t partition, bool* handled);
uint32_t storage_attach_ram_cache(uint32_t partition);
bool storage_ram_cache_exists(uint32_t* partition);

// 0 when a link of this name could be added now; else 0xC0000035 or 0xC000009A.
uint32_t namespace_link_available(const char* name);

// Profiling of slow file services. Times are in 100 ns units of the
// interrupt-time clock; every field but the begin stays 0 while profiling is
// off (begin 0).
struct file_profile {
  uint64_t begin;
  uint64_t table_lock_wait;  // the file table lock
  uint64_t record_lock_wait;
  uint32_t record_lock_sampled;
  uint64_t transfer_line_time;  // printing the transfer line
  uint32_t transfer_line_sampled;
  uint32_t nt_read_called;
  uint32_t cache_hit;
  uint64_t nt_read_begin;
  uint64_t nt_read_end;
};
void profile_begin(file_profile* profile);
void profile_report(const file_profile* profile, const char* operation, uint32_t ordinal, uint32_t handle,
                    uint32_t bytes, uint32_t status);
// The profile's clock: the interrupt time read past the session journal, so
// that profiling does not change what a session records or replays.
uint64_t profile_clock();
// Takes a lock and, while profiling, adds the wait to *wait.
template <typename Take>
void profiled_take(const file_profile* profile, uint64_t* wait, Take take) {
  if (!profile->begin) return take();
  const uint64_t before = profile_clock();
  take();
  *wait += profile_clock() - before;
}

// Directory entry conversion (one entry per call) for ordinal 207.
uint32_t directory_entry(file_record* record, host_io_status_block* io, const uint32_t* args);

// Asynchronous submission of a read or write on an asynchronous handle.
uint32_t async_transfer(file_record* record, const uint32_t* args, bool write);

}  // namespace pilot_files
