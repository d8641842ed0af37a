// Host platform layer: Win32- and NT-style services of the runtime on Linux.
//
// Two families of entries:
//  - Win32 style: results 1/0, handles or -1, details in the per-thread last
//    error; pseudo handles -1 (current process) and -2 (current thread);
//    times in milliseconds.
//  - NT style: NT status results, I/O status blocks, 100-ns times. These are
//    not called directly: callers find them by name through the "ntdll.dll"
//    resolver (host_get_module_handle_w / host_get_proc_address).
//
// A handle is the address of its record (host object or host file handle);
// CloseHandle closes both kinds.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "xbox/nt_file.h"
#include "xbox/nt_status.h"

// ---------------------------------------------------------------------------
// Shared records and constants
// ---------------------------------------------------------------------------

using host_handle = void*;
using host_wchar = wchar_t;  // 32 bits: one Unicode code point
static_assert(sizeof(host_wchar) == 4, "wide characters are 32-bit code points");

inline host_handle const HOST_INVALID_HANDLE = reinterpret_cast<host_handle>(intptr_t{-1});
inline host_handle const HOST_CURRENT_PROCESS = reinterpret_cast<host_handle>(intptr_t{-1});
inline host_handle const HOST_CURRENT_THREAD = reinterpret_cast<host_handle>(intptr_t{-2});
inline host_handle const HOST_STD_ERROR = reinterpret_cast<host_handle>(intptr_t{-12});
inline host_handle const HOST_PROCESS_HEAP = reinterpret_cast<host_handle>(intptr_t{1});
inline host_handle const HOST_NTDLL_MODULE = reinterpret_cast<host_handle>(intptr_t{1});

constexpr uint32_t HOST_INFINITE = 0xFFFFFFFFu;
constexpr uint32_t HOST_WAIT_TIMEOUT = 258;
constexpr uint32_t HOST_WAIT_FAILED = 0xFFFFFFFFu;
constexpr uint32_t HOST_MAXIMUM_WAIT_OBJECTS = 64;
// 100-ns units from 1601-01-01 to 1970-01-01.
constexpr uint64_t HOST_UNIX_EPOCH_100NS = 0x19DB1DED53E8000ull;

// Last errors used by the layer.
enum : uint32_t {
  HOST_ERROR_FILE_NOT_FOUND = 2,
  HOST_ERROR_PATH_NOT_FOUND = 3,
  HOST_ERROR_ACCESS_DENIED = 5,
  HOST_ERROR_INVALID_HANDLE = 6,
  HOST_ERROR_NOT_ENOUGH_MEMORY = 8,
  HOST_ERROR_INVALID_DATA = 13,
  HOST_ERROR_NO_MORE_FILES = 18,
  HOST_ERROR_WRITE_PROTECT = 19,
  HOST_ERROR_NOT_SUPPORTED = 50,
  HOST_ERROR_INVALID_PARAMETER = 87,
  HOST_ERROR_INSUFFICIENT_BUFFER = 122,
  HOST_ERROR_ALREADY_EXISTS = 183,
  HOST_ERROR_TIMEOUT = 1460,
};

// The NT-style services return the NT status codes of xbox/nt_status.h.

// ---------------------------------------------------------------------------
// Last error, interlocked operations, locks, clocks
// ---------------------------------------------------------------------------

uint32_t host_get_last_error();
void host_set_last_error(uint32_t value);

int32_t host_interlocked_increment(volatile int32_t* target);
int32_t host_interlocked_decrement(volatile int32_t* target);
int32_t host_interlocked_exchange(volatile int32_t* target, int32_t value);
int32_t host_interlocked_compare_exchange(volatile int32_t* target, int32_t exchange, int32_t comparand);
int64_t host_interlocked_increment64(volatile int64_t* target);
int64_t host_interlocked_exchange64(volatile int64_t* target, int64_t value);
int64_t host_interlocked_add64(volatile int64_t* target, int64_t addend);
int64_t host_interlocked_compare_exchange64(volatile int64_t* target, int64_t exchange, int64_t comparand);

// A runtime lock: a plain non-recursive host mutex, usually statically initialised.
using host_lock = pthread_mutex_t;
#define HOST_LOCK_INITIALIZER PTHREAD_MUTEX_INITIALIZER

int host_lock_init(host_lock* lock);
// Any host error of a lock or unlock aborts the process.
[[noreturn]] void host_lock_failed(int error);
// Inline so that an uncontended lock costs what the host mutex costs.
inline void host_lock_exclusive(host_lock* lock) {
  if (int rc = pthread_mutex_lock(lock)) [[unlikely]]
    host_lock_failed(rc);
}
inline void host_unlock_exclusive(host_lock* lock) {
  if (int rc = pthread_mutex_unlock(lock)) [[unlikely]]
    host_lock_failed(rc);
}
// "Shared" holders exclude every other holder, like exclusive ones.
inline void host_lock_shared(host_lock* lock) { host_lock_exclusive(lock); }
inline void host_unlock_shared(host_lock* lock) { host_unlock_exclusive(lock); }
inline int host_try_lock(host_lock* lock) { return pthread_mutex_trylock(lock) == 0 ? 1 : 0; }

// Recursive critical section with a count of the entries currently held.
struct host_critical_section {
  pthread_mutex_t mutex;
  volatile int32_t entries;
};
void host_critical_section_init(host_critical_section* section);
void host_critical_section_enter(host_critical_section* section);
void host_critical_section_leave(host_critical_section* section);

// A condition for host_condition_sleep; time-outs are measured on the
// monotonic clock whatever clock the condition was initialised with.
using host_condition = pthread_cond_t;
#define HOST_CONDITION_INITIALIZER PTHREAD_COND_INITIALIZER
// flags 0 or 1 (shared sleep, treated like 0). Returns 1 when woken, 0 with
// last error 1460 at time-out or 87 otherwise. The lock is held on return.
int host_condition_sleep(host_condition* condition, host_lock* held, uint32_t timeout_ms, uint32_t flags);
int host_condition_wake_all(host_condition* condition);

struct host_once {
  pthread_mutex_t mutex;
  uint32_t done;
};
#define HOST_ONCE_INITIALIZER {PTHREAD_MUTEX_INITIALIZER, 0}
// Returns non-zero on success; a zero result leaves the record not done.
using host_once_routine = int (*)(host_once* once, void* parameter, void** context);
int host_init_once(host_once* once, host_once_routine routine, void* parameter, void** context);

int host_query_performance_counter(int64_t* out);    // monotonic nanoseconds
int host_query_performance_frequency(int64_t* out);  // 1,000,000,000
uint64_t host_tick_count_ms();
void host_sleep_ms(uint32_t ms);
void host_system_time_100ns(uint64_t* out);  // wall clock, 100 ns since 1601

struct host_calendar {
  uint16_t year, month, day_of_week, day, hour, minute, second, milliseconds;
};
int host_file_time_to_calendar(const uint64_t* time, host_calendar* out);
int host_calendar_to_file_time(const host_calendar* calendar, uint64_t* out);

struct host_time_fields {
  int16_t year, month, day, hour, minute, second, milliseconds, weekday;
};
void host_RtlTimeToTimeFields(const int64_t* time, host_time_fields* out);
uint8_t host_RtlTimeFieldsToTime(const host_time_fields* fields, int64_t* out);

// ---------------------------------------------------------------------------
// Virtual memory (4 KiB pages, Win32 protection values)
// ---------------------------------------------------------------------------

enum : uint32_t {
  HOST_MEM_COMMIT = 0x1000,
  HOST_MEM_RESERVE = 0x2000,
  HOST_MEM_DECOMMIT = 0x4000,
  HOST_MEM_RELEASE = 0x8000,
  HOST_MEM_TOP_DOWN = 0x100000,
  HOST_MEM_PRIVATE = 0x20000,
  HOST_PAGE_NOACCESS = 0x01,
  HOST_PAGE_READONLY = 0x02,
  HOST_PAGE_READWRITE = 0x04,
  HOST_PAGE_WRITECOPY = 0x08,
  HOST_PAGE_EXECUTE = 0x10,
  HOST_PAGE_EXECUTE_READ = 0x20,
  HOST_PAGE_EXECUTE_READWRITE = 0x40,
  HOST_PAGE_EXECUTE_WRITECOPY = 0x80,
  HOST_PAGE_GUARD = 0x100,
  HOST_PAGE_NOCACHE = 0x200,
  HOST_PAGE_WRITECOMBINE = 0x400,
};

struct host_memory_information {  // 48 bytes
  uint64_t base;
  uint64_t allocation_base;
  uint32_t allocation_protect;
  uint32_t reserved0;  // left untouched
  uint64_t region_size;
  uint32_t state;
  uint32_t protect;
  uint32_t type;
  uint32_t reserved1;  // left untouched
};
static_assert(sizeof(host_memory_information) == 48);

struct host_system_info {
  uint32_t page_size;
  uint32_t allocation_granularity;
};

struct host_memory_status {  // 64 bytes; length must be set to 64
  uint32_t length;
  uint32_t memory_load;
  uint64_t total_physical;
  uint64_t available_physical;
  uint64_t total_page_file;
  uint64_t available_page_file;
  uint64_t total_virtual;
  uint64_t available_virtual;
  uint64_t available_extended_virtual;
};
static_assert(sizeof(host_memory_status) == 64);

void* host_virtual_alloc(void* address, size_t size, uint32_t type, uint32_t protect);
int host_virtual_free(void* address, size_t size, uint32_t type);
int host_virtual_protect(void* address, size_t size, uint32_t protect, uint32_t* old_protect);
size_t host_virtual_query(const void* address, host_memory_information* out, size_t length);
void* host_virtual_alloc_noted(void* address, size_t size, uint32_t type, uint32_t protect);
int host_virtual_free_noted(void* address, size_t size, uint32_t type);
int host_virtual_protect_noted(void* address, size_t size, uint32_t protect, uint32_t* old_protect);
size_t host_virtual_query_noted(const void* address, host_memory_information* out, size_t length);

uint32_t host_get_system_info(host_system_info* out);
int host_global_memory_status(host_memory_status* status);
host_handle host_process_heap();
void* host_heap_alloc(host_handle heap, uint32_t flags, size_t size);  // flags: 0 or 8 (zeroed)
int host_heap_free(host_handle heap, uint32_t flags, void* block);
int host_set_process_mode(uint32_t mode);

uint32_t host_NtAllocateVirtualMemory(host_handle process, void** base, uintptr_t zero_bits, size_t* size,
                                      uint32_t type, uint32_t protect);
uint32_t host_NtFreeVirtualMemory(host_handle process, void** base, size_t* size, uint32_t type);
uint32_t host_NtProtectVirtualMemory(host_handle process, void** base, size_t* size, uint32_t protect,
                                     uint32_t* old_protect);

// Page write watch and memory-commitment owner: not backed on this host; the
// fixed answers send callers to their fallbacks.
struct host_write_watch {  // 48 bytes, owned by the caller
  uint64_t address;
  uint64_t length;
  uint32_t armed;
  uint32_t reserved;
  uint64_t state[3];
};
static_assert(sizeof(host_write_watch) == 48);

int host_write_watch_available(const void* base, size_t length);
int host_write_watch_begin(const void* address, size_t length, host_write_watch* watch);
void host_write_watch_end(host_write_watch* watch);
int host_write_watch_unchanged(const host_write_watch* watch);
int host_write_watch_relinquish_query(const void* address, size_t length);
int host_write_watch_relinquish(const void* address, size_t length);
void host_write_watch_restore(const void* address, size_t length);
int host_owner_accounting_available(const void* base, size_t length);
void host_commit_hook(const void* address, size_t length);
void host_release_hook(const void* address, size_t length, int released);
uint64_t host_owner_committed_bytes(const void* base, size_t length);
int host_owner_range_access(const void* base, size_t length, uint32_t* access);
// The argument-less members of the family.
int host_write_watch_supported();
int host_write_watch_pending();
int host_owner_tracking_active();
void host_write_watch_flush();
void host_write_watch_reset();
void host_owner_tracking_sync();

// ---------------------------------------------------------------------------
// Objects, threads and waits
// ---------------------------------------------------------------------------

struct host_object;  // private record: event, semaphore, waitable timer, thread, mutant

using host_thread_routine = uintptr_t (*)(void* parameter);  // low 32 bits = exit code
using host_apc_routine = void (*)(uintptr_t argument);
using host_timer_completion = void (*)(void* argument, uint32_t low, uint32_t high);
using host_threadpool_callback = void (*)(void* instance, void* context, void* wait, uint32_t result);

struct host_threadpool_wait {
  host_threadpool_callback callback;
  void* context;
};

struct host_group_affinity {
  uint64_t mask;
  uint16_t group;
  uint16_t reserved[3];
};

host_handle host_create_event(void* security, int manual_reset, int initial_state, const char* name);
host_handle host_create_event_w(void* security, int manual_reset, int initial_state, const host_wchar* name);
host_handle host_open_event(uint32_t access, int inherit, const char* name);
int host_set_event(host_handle event);
int host_reset_event(host_handle event);
host_handle host_create_semaphore(void* security, int32_t initial, int32_t maximum, const host_wchar* name);
int host_release_semaphore(host_handle semaphore, int32_t count, int32_t* previous);
host_handle host_create_waitable_timer(void* security, int manual_reset, const host_wchar* name);
host_handle host_create_waitable_timer_ex(void* security, const host_wchar* name, uint32_t flags, uint32_t access);
int host_set_waitable_timer(host_handle timer, const int64_t* due_100ns, int32_t period_ms,
                            host_timer_completion completion, void* argument, int resume);
int host_cancel_waitable_timer(host_handle timer);
int CloseHandle(host_handle handle);
// Options of host_duplicate_handle and flags of host_create_waitable_timer_ex.
enum : uint32_t {
  HOST_DUPLICATE_SAME_ACCESS = 2,
  HOST_CREATE_WAITABLE_TIMER_MANUAL_RESET = 1,
  HOST_CREATE_WAITABLE_TIMER_HIGH_RESOLUTION = 2,
};
int host_duplicate_handle(host_handle source_process, host_handle source, host_handle target_process,
                          host_handle* target, uint32_t access, int inherit, uint32_t options);

host_handle host_create_thread(void* security, size_t stack_size, host_thread_routine routine, void* parameter,
                               uint32_t flags, uint32_t* thread_id);
void* host_thread_start(void* thread_object);
uint32_t host_resume_thread(host_handle thread);
[[noreturn]] void host_exit_thread(uint32_t exit_code);
[[noreturn]] void host_exit_process(uint32_t status);
host_handle host_current_process();
host_handle host_current_thread();
uint32_t host_current_process_id();
uint32_t host_current_thread_id();
uint32_t host_thread_id(host_handle thread);
int32_t host_get_thread_priority(host_handle thread);
int host_set_thread_priority(host_handle thread, int32_t priority);
int host_get_thread_priority_boost(host_handle thread, int32_t* disabled);
int host_set_thread_priority_boost(host_handle thread, int32_t disabled);
int host_get_thread_times(host_handle thread, uint64_t* creation, uint64_t* exit, uint64_t* kernel, uint64_t* user);
int host_get_process_affinity(host_handle process, uint64_t* process_mask, uint64_t* system_mask);
int host_get_thread_group_affinity(host_handle thread, host_group_affinity* out);
int host_set_thread_group_affinity(host_handle thread, const host_group_affinity* affinity,
                                   host_group_affinity* previous);
int host_queue_apc(host_apc_routine routine, host_handle thread, uintptr_t argument);

uint32_t host_wait_for_single(host_handle handle, uint32_t timeout_ms);
uint32_t host_wait_one_ms(const host_handle* handle, uint32_t timeout_ms);
uint32_t host_wait_for_multiple(uint32_t count, const host_handle* handles, int wait_all, uint32_t timeout_ms);
uint32_t host_wait_one_nt(const host_handle* handle, int alertable, const int64_t* timeout_100ns);
int host_drain_apcs();
void host_object_consume_signal(host_object* object);

host_threadpool_wait* host_create_threadpool_wait(host_threadpool_callback callback, void* context, void* environment);
void host_close_threadpool_wait(host_threadpool_wait* wait);
[[noreturn]] void host_set_threadpool_wait(host_threadpool_wait* wait, host_handle handle, const void* timeout);

uint32_t host_NtWaitForMultipleObjects(uint32_t count, const host_handle* handles, uint32_t wait_type,
                                       uint8_t alertable, const int64_t* timeout);
uint32_t host_NtWaitForSingleObject(host_handle handle, uint8_t alertable, const int64_t* timeout);
uint32_t host_NtCreateEvent(host_handle* out, uint32_t access, const void* object_attributes, uint32_t event_type,
                            uint32_t initial_state);
uint32_t host_NtSetEvent(host_handle event, int32_t* previous);
uint32_t host_NtResetEvent(host_handle event, int32_t* previous);
uint32_t host_NtQueryEvent(host_handle event, uint32_t info_class, void* buffer, uint32_t length,
                           uint32_t* return_length);
uint32_t host_NtCreateMutant(host_handle* out, uint32_t access, const void* object_attributes, uint8_t initial_owner);
uint32_t host_NtReleaseMutant(host_handle mutant, int32_t* previous);
uint32_t host_NtQueryMutant(host_handle mutant, uint32_t info_class, void* buffer, uint32_t length,
                            uint32_t* return_length);
uint32_t host_NtSignalAndWaitForSingleObject(host_handle signal, host_handle wait, uint8_t alertable,
                                             const int64_t* timeout);
uint32_t host_NtDelayExecution(uint8_t alertable, const int64_t* interval);

// ---------------------------------------------------------------------------
// Files and directories
// ---------------------------------------------------------------------------

struct host_file;  // private record of an open host file or directory

struct host_unicode_string {  // length counts two bytes per (32-bit) character
  uint16_t length;
  uint16_t maximum_length;
  const host_wchar* buffer;
};

struct host_object_attributes {
  uint32_t length;  // 48
  host_handle root_directory;
  const host_unicode_string* object_name;
  uint32_t attributes;  // ignored
  void* security_descriptor;
  void* security_quality_of_service;
};
static_assert(sizeof(host_object_attributes) == 48);

struct host_io_status_block {
  uint32_t status;
  uintptr_t information;
};

struct host_filetime {
  uint32_t low;
  uint32_t high;
};

struct host_file_attribute_data {
  uint32_t attributes;
  host_filetime creation, last_access, last_write;
  uint32_t size_high;
  uint32_t size_low;
};

struct host_file_information {
  uint32_t attributes;
  host_filetime creation, last_access, last_write;
  uint32_t volume_serial;
  uint32_t size_high;
  uint32_t size_low;
  uint32_t links;
  uint32_t index_high;
  uint32_t index_low;
};

struct host_find_data {
  uint32_t attributes;
  host_filetime creation, last_access, last_write;
  uint32_t size_high;
  uint32_t size_low;
  uint32_t reserved0;
  uint32_t reserved1;
  host_wchar name[260];
  host_wchar alternate_name[14];
};

// Rename record of information class 10 (20-byte header, then the name).
struct host_file_rename_information {
  uint32_t replace_if_exists;
  host_handle root_directory;
  uint32_t name_length;  // bytes, two per character
  host_wchar name[1];
};
static_assert(offsetof(host_file_rename_information, name) == 20);

// Access rights, share modes, file attributes and create options are the NT
// encodings of xbox/nt_file.h, in the Win32-style entries too. Below: what
// only the Win32-style entries take.
enum : uint32_t {
  HOST_INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu,
  HOST_FILE_FLAG_WRITE_THROUGH = 0x80000000u,
  HOST_FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u,
  HOST_FILE_FLAG_BACKUP_SEMANTICS = 0x2000000u,
  HOST_FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u,
  // Win32 create dispositions (CreateFileA and host_create_file_w).
  HOST_CREATE_NEW = 1,
  HOST_CREATE_ALWAYS = 2,
  HOST_OPEN_EXISTING = 3,
  HOST_OPEN_ALWAYS = 4,
  HOST_TRUNCATE_EXISTING = 5,
  // The one view access of file mappings.
  HOST_FILE_MAP_READ = 4,
};

host_handle CreateFileA(const char* path, uint32_t access, uint32_t share, void* security, uint32_t disposition,
                        uint32_t flags, host_handle template_file);
host_handle host_create_file_w(const host_wchar* path, uint32_t access, uint32_t share, void* security,
                               uint32_t disposition, uint32_t flags, host_handle template_file);
int ReadFile(host_handle file, void* buffer, uint32_t size, uint32_t* read, void* overlapped);
int host_write_file(host_handle file, const void* data, uint32_t size, uint32_t* written, void* overlapped);
int host_flush_file(host_handle file);
uint32_t GetFileAttributesA(const char* path);
uint32_t host_get_file_attributes_w(const host_wchar* path);
int host_get_file_attributes_ex(const host_wchar* path, uint32_t level, host_file_attribute_data* out);
int host_get_file_information(host_handle file, host_file_information* out);
int GetFileSizeEx(host_handle file, int64_t* size);
uint32_t host_get_final_path_w(host_handle file, host_wchar* buffer, uint32_t capacity, uint32_t flags);
int host_delete_file_w(const host_wchar* path);
int host_move_file_w(const host_wchar* source, const host_wchar* target, uint32_t flags);
int host_create_directory(const char* path, void* security);
int host_set_file_information(host_handle file, uint32_t class_index, const void* buffer, uint32_t length);
host_handle host_find_first_w(const host_wchar* path, host_find_data* out);
int host_find_next_w(host_handle search, host_find_data* out);
int host_find_close(host_handle search);
host_handle host_open_file_mapping(uint32_t access, int inherit, const char* name);
void* host_map_view(host_handle mapping, uint32_t access, uint32_t offset_high, uint32_t offset_low, size_t length);
int host_unmap_view(const void* address);
host_handle host_get_std_handle(int32_t which);
// Opens a file from outside (an executable, an EEPROM, a plan) for reading
// whole: the open never waits (a FIFO or a device cannot hold it) and only a
// regular file is kept. Returns a close-on-exec descriptor that blocks again
// and, in `size`, the file's length; -1 with errno otherwise (EINVAL for a
// FIFO, device, socket or folder).
int host_open_input_file(const char* path, uint64_t* size);
// Reads from a descriptor until `length` bytes or the end of the file (a
// read error ends it too); returns the bytes read.
size_t host_read_up_to(int fd, void* buffer, size_t length);

// Internal pieces shared with the object layer.
int host_file_close(host_handle handle);      // 1 when it was a host file handle
int host_file_duplicate(host_handle handle);  // 1 when it was a host file handle (one more reference)
// The path of a descriptor through "/proc/self/fd"; 0 on failure.
int host_fd_path(int fd, char* out, size_t size);
// Case-insensitive openat within one directory, never waiting in the open and
// keeping only a regular file or a folder (anything else: EACCES); returns
// the descriptor or -1 with errno.
int host_openat_nocase(int dir_fd, const char* name, int flags, unsigned mode, int* created);

uint32_t host_NtCreateFile(host_handle* out, uint32_t access, const host_object_attributes* attributes,
                           host_io_status_block* io, const int64_t* allocation, uint32_t file_attributes,
                           uint32_t share, uint32_t disposition, uint32_t options, void* ea_buffer, uint32_t ea_length);
uint32_t host_NtOpenFile(host_handle* out, uint32_t access, const host_object_attributes* attributes,
                         host_io_status_block* io, uint32_t share, uint32_t options);
using host_io_apc_routine = void (*)(void* context, host_io_status_block* io, uint32_t reserved);
uint32_t host_NtReadFile(host_handle file, host_handle event, host_io_apc_routine apc, void* apc_context,
                         host_io_status_block* io, void* buffer, uint32_t length, const int64_t* offset,
                         const uint32_t* key);
uint32_t host_NtWriteFile(host_handle file, host_handle event, host_io_apc_routine apc, void* apc_context,
                          host_io_status_block* io, const void* buffer, uint32_t length, const int64_t* offset,
                          const uint32_t* key);
uint32_t host_NtFlushBuffersFile(host_handle file, host_io_status_block* io);
uint32_t host_NtQueryInformationFile(host_handle file, host_io_status_block* io, void* buffer, uint32_t length,
                                     uint32_t info_class);
uint32_t host_NtSetInformationFile(host_handle file, host_io_status_block* io, const void* buffer, uint32_t length,
                                   uint32_t info_class);
uint32_t host_NtQueryVolumeInformationFile(host_handle file, host_io_status_block* io, void* buffer, uint32_t length,
                                           uint32_t info_class);
uint32_t host_NtQueryDirectoryFile(host_handle file, host_handle event, host_io_apc_routine apc, void* apc_context,
                                   host_io_status_block* io, void* buffer, uint32_t length, uint32_t info_class,
                                   uint8_t single_entry, const host_unicode_string* pattern, uint8_t restart);

// ---------------------------------------------------------------------------
// Name resolver, conversions, environment, hashes, keyboard
// ---------------------------------------------------------------------------

using host_proc = void (*)();
host_handle host_get_module_handle_w(const host_wchar* name);
host_proc host_get_proc_address(host_handle module, const char* name);

constexpr uint32_t HOST_CP_UTF8 = 65001;
int32_t host_utf8_to_wide(uint32_t code_page, uint32_t flags, const char* source, int32_t length, host_wchar* out,
                          int32_t capacity);
int32_t host_wide_to_utf8(uint32_t code_page, uint32_t flags, const host_wchar* source, int32_t length, char* out,
                          int32_t capacity, const char* default_char, int* used_default);
uint32_t host_get_env(const char* name, char* buffer, uint32_t size);
uint32_t host_get_env_w(const host_wchar* name, host_wchar* buffer, uint32_t size);
int host_set_env(const char* name, const char* value);
uint32_t host_full_path(const char* path, uint32_t size, char* buffer, char** file_part);
uint32_t host_module_file_name(host_handle module, char* buffer, uint32_t size);
uint32_t host_module_file_name_w(host_handle module, host_wchar* buffer, uint32_t capacity);
FILE* host_wfopen(const host_wchar* path, const host_wchar* mode);

struct host_hash_object;  // private: digest context, digest size, finished flag
enum : uint32_t { HOST_HASH_SHA1 = 1, HOST_HASH_SHA256 = 2 };
uint32_t host_hash_create(uint32_t algorithm, host_hash_object** out, void* object, uint32_t object_length,
                          const void* secret, uint32_t secret_length, uint32_t flags);
uint32_t host_hash_update(host_hash_object* hash, const void* data, size_t length, uint32_t flags);
uint32_t host_hash_finish(host_hash_object* hash, void* output, uint32_t output_length, uint32_t flags);
uint32_t host_hash_destroy(host_hash_object* hash);
uint32_t host_hash(uint32_t algorithm, const void* secret, uint32_t secret_length, const void* data, size_t length,
                   void* output, uint32_t output_length);

struct host_rect {
  int32_t left, top, right, bottom;
};
void host_keyboard_snapshot();
void* host_foreground_window();
uint32_t host_window_thread_process_id(void* window, uint32_t* process_id);
uint16_t host_get_async_key_state(int32_t virtual_key);  // 0x8000 = down
int GetClientRect(void* window, host_rect* out);
