// Kernel services: the console kernel exports the title calls through its
// import slots (the kernel thunk range), served on the host.
//
// The shared ordinal table (xbox/kernel_ordinals.h) gives every ordinal the
// runtime knows its export name and argument dwords; the dispatch table built
// from it adds whether the guest CPU is released around it, and who serves it: this library inline, or an owner service
// that another part of the runtime installs (files, file cache, settings, namespace links, guest memory, sections,
// AV/EEPROM). An ordinal whose owner is not installed, or that the table lists as unserved, is a fatal stop naming the
// export.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/generated/generated_abi.h"
#include "xbox/kernel_ordinals.h"

extern "C" {

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

// Installs `pilot_kernel_entry` behind the kernel thunk range and the
// interrupt-level reader of the support services. Idempotent.
void pilot_kernel_install();

// The title build's kernel import table (names for trace lines and stops).
// The rows must stay alive; null/0 unbinds.
void pilot_kernel_bind_import_table(const pilot_kernel_import_row* rows, size_t count);
// Export name of an ordinal from the import table, "unknown ordinal" without a row.
const char* pilot_kernel_import_name(uint32_t ordinal);

// Image header words the thread services need (XBE_HEADER_STACK_COMMIT,
// the default stack size, and XBE_HEADER_TLS_ADDRESS).
void pilot_kernel_set_image_info(uint32_t default_stack_size, uint32_t tls_directory);

// ---------------------------------------------------------------------------
// The dispatcher and its ordinal table
// ---------------------------------------------------------------------------

// The single host function behind all kernel calls; everything comes from the
// calling thread's guest context (kernel_ordinal, registers, guest stack).
void pilot_kernel_entry();

// Services owned by other parts of the runtime. Each reads its arguments from
// the guest stack, sets EAX and pops them, given the ordinal.
enum pilot_kernel_owner : uint32_t {
  PILOT_KERNEL_INLINE = 0,   // served by this library
  PILOT_KERNEL_OWNER_FILES,  // NT file services
  PILOT_KERNEL_OWNER_FILE_CACHE,
  PILOT_KERNEL_OWNER_SETTINGS,  // non-volatile settings and EEPROM
  PILOT_KERNEL_OWNER_LINKS,     // namespace links
  PILOT_KERNEL_OWNER_MEMORY,    // pool, contiguous, system and virtual memory
  PILOT_KERNEL_OWNER_SECTIONS,  // section load and unload
  PILOT_KERNEL_OWNER_AV,        // AV capability query (needs the EEPROM)
  PILOT_KERNEL_OWNER_COUNT,
  PILOT_KERNEL_UNSERVED = 0xFFu,  // imported but never served: stops
};
using pilot_kernel_service = void (*)(uint32_t ordinal);
// Installs (or, with null, removes) the service of an owner.
void pilot_kernel_install_owner(pilot_kernel_owner owner, pilot_kernel_service service);
pilot_kernel_service pilot_kernel_installed_owner(pilot_kernel_owner owner);

// A row of the dispatch table. Ordinal and argument dwords are copied from
// the shared ordinal table (xbox/kernel_ordinals.h), which also names it.
struct pilot_kernel_ordinal_row {
  uint16_t ordinal;
  uint8_t args;                         // stdcall argument dwords, or an XBOX_KERNEL_ARGS_* marker
  uint8_t blocking;                     // 1: guest CPU released around it; 2: only for file handles
  uint8_t owner;                        // pilot_kernel_owner
  pilot_kernel_service inline_service;  // PILOT_KERNEL_INLINE rows
};
// The table, sorted by ordinal. Null for an ordinal without a row.
const pilot_kernel_ordinal_row* pilot_kernel_ordinal(uint32_t ordinal);
const pilot_kernel_ordinal_row* pilot_kernel_ordinal_rows(size_t* count);
// True when the ordinal is in the blocking set for this call (187 looks at
// its handle argument).
int pilot_kernel_is_blocking(uint32_t ordinal);

// Kernel trace switch: on unless PLOV_PILOT_TRACE is exactly "0" (read once).
int pilot_kernel_trace();
// Re-reads the trace switch (tests and benchmarks).
void pilot_kernel_trace_reload();

// Guest stack helpers of services: argument `index` (0-based) of the current
// stdcall frame, and the pop of 4 + 4 * dwords.
uint32_t pilot_kernel_arg(uint32_t index);
void pilot_kernel_pop(uint32_t dwords);

// Guest memory checks: the whole range committed and readable (writable).
// A zero length is accepted at any address inside the guest space.
int pilot_kernel_guest_readable(uint32_t address, uint64_t length);
int pilot_kernel_guest_writable(uint32_t address, uint64_t length);

// ---------------------------------------------------------------------------
// Dispatcher objects and waits
// ---------------------------------------------------------------------------

int pilot_kernel_wait_satisfied(const uint32_t* objects, uint32_t count, int wait_all, uint32_t* index);
void pilot_kernel_signal_waiters();
int32_t pilot_kernel_set_event(uint32_t event, int32_t state);
uint32_t pilot_kernel_wait(const uint32_t* objects, uint32_t count, int wait_all, int alertable,
                           uint32_t timeout_address);
struct pilot_waitable_entry;
// Waitable registry: kinds 1 event, 2 mutant.
uint32_t pilot_kernel_register_waitable(pilot_waitable_entry* entry, uint32_t handle_address);
void* pilot_kernel_registry_object(uint32_t handle, uint32_t kind, uint32_t* status, int wait_flag);
void* pilot_kernel_thread_wait(uint32_t handle, uint32_t* status);
void pilot_kernel_bind_host_sync();
void pilot_kernel_event_service(uint32_t ordinal);
void pilot_kernel_signal_and_wait(uint32_t ordinal);
void NtWaitForMultipleObjectsEx(uint32_t ordinal);
void pilot_kernel_mutant_service(uint32_t ordinal);
uint64_t pilot_kernel_absolute_rearm(uint64_t new_time);
void pilot_kernel_empty_apc(uintptr_t argument);
// Closes a waitable handle (NtClose of a 0x3xxxxxxx handle): 0 or 0xC0000008.
uint32_t pilot_kernel_close_waitable(uint32_t handle);
// The file services' hook for NtClose and waits on file handles (top nibble 5).
using pilot_kernel_file_close = uint32_t (*)(uint32_t handle);
using pilot_kernel_file_wait_object = void* (*)(uint32_t handle, uint32_t* status);
void pilot_kernel_set_file_handle_services(pilot_kernel_file_close close, pilot_kernel_file_wait_object wait);
using pilot_kernel_link_close = uint32_t (*)(uint32_t handle);
void pilot_kernel_set_link_close(pilot_kernel_link_close close);
// Runs on the calling guest thread before every blocking kernel call, while
// it still holds the guest CPU: start-up installs the graphics backend's
// between-frames event pump, so a title that waits without presenting still
// sees its window and keyboard events. Null: none.
using pilot_kernel_wait_hook = void (*)();
void pilot_kernel_set_wait_hook(pilot_kernel_wait_hook before_wait);
pilot_kernel_wait_hook pilot_kernel_installed_wait_hook();
// Waitable handle counter (tests): the next handle the registry assigns.
void pilot_kernel_set_next_waitable_handle(uint32_t handle);

// Number of Ke waits currently pending (inspection).
uint32_t pilot_kernel_pending_waits();

// Guest system time = host system time + offset (journaled).
uint64_t pilot_kernel_system_time();

// ---------------------------------------------------------------------------
// Timers, DPCs and the kernel dispatcher thread
// ---------------------------------------------------------------------------

inline constexpr uint32_t PILOT_KERNEL_TIMERS = 128;
inline constexpr uint32_t PILOT_KERNEL_DPC_QUEUE = 256;
inline constexpr uint32_t PILOT_DISPATCHER_PCR = 0x72000000u;
inline constexpr uint32_t PILOT_DISPATCHER_STACK_TOP = 0x72020000u;

void pilot_kernel_init_dispatcher_object(uint32_t object, uint32_t type);
uint32_t pilot_kernel_set_timer(uint32_t timer, int64_t due, int32_t period, uint32_t dpc);
void pilot_kernel_run_timers(uint64_t interrupt_time, uint64_t system_time);
void pilot_kernel_start_dispatcher();
[[noreturn]] void pilot_kernel_dispatcher_init_stop();
uintptr_t pilot_kernel_dispatcher_thread(void* parameter);
uint32_t KeInsertQueueDpc(uint32_t dpc, uint32_t argument1, uint32_t argument2);
uint32_t KeRemoveQueueDpc(uint32_t dpc);
uint32_t KeCancelTimer(uint32_t timer);
void KeDelayExecutionThread(uint32_t ordinal);

// Display pulse: the Direct3D layer's vertical-blank pacing. The callback runs
// on the dispatcher thread with the pulse number; null disarms.
using pilot_display_pulse_callback = void (*)(uint64_t pulse);
void pilot_display_pulse_arm(uint64_t start, uint32_t rate, pilot_display_pulse_callback callback);
// Waits until no pulse callback is running (disarming at device shutdown).
void pilot_display_pulse_wait_idle();

// Millisecond grid and pulse schedule (exact integer arithmetic).
uint64_t pilot_kernel_grid_relative_expiry(uint64_t now, uint64_t base, int64_t due);
uint64_t pilot_kernel_grid_periodic_expiry(uint64_t now, uint64_t base, uint32_t period_ms);
uint64_t pilot_kernel_pulse_time(uint64_t start, uint32_t rate, uint64_t pulse);

// Clock of the timers and the dispatcher thread: the guest interrupt time and
// system time, replaceable (tests inject a clock; null restores the real one).
using pilot_kernel_clock_fn = uint64_t (*)();
void pilot_kernel_set_clock(pilot_kernel_clock_fn interrupt_time, pilot_kernel_clock_fn system_time);
uint64_t pilot_kernel_interrupt_now();
uint64_t pilot_kernel_dispatcher_base();
// The in-DPC flag of the calling thread (set while a DPC or the pulse runs).
uint32_t pilot_kernel_in_dpc();

// ---------------------------------------------------------------------------
// Guest threads
// ---------------------------------------------------------------------------

inline constexpr uint32_t PILOT_KERNEL_THREAD_SLOTS = 64;  // 1..63 used

struct pilot_file_apc_record {
  pilot_file_apc_record* next;
  void* thread_reference;  // duplicated host reference of the issuing thread
  uint32_t thread_index;
  uint32_t owner_handle;
  uint32_t routine;
  uint32_t context;
  uint32_t io_status_block;
};

// Queues a completed file operation's APC for its thread (file services).
// Under the thread-table lock the record joins the thread's FIFO and the host
// APC pilot_kernel_count_file_apc is queued to the thread through the
// record's thread reference, so that a thread blocked in an alertable wait
// wakes; the thread's pending count rises when that host APC runs on it.
// The record comes from malloc/calloc and belongs to the kernel once queued
// (1): it is freed, and its thread reference closed, at delivery or at the
// thread's end. 0 when the thread is not a live created thread with that
// handle, or has exited or been retired (the caller keeps the record).
int pilot_kernel_queue_file_apc(pilot_file_apc_record* record);
// The host APC of a queued file APC: runs on the issuing thread (in its
// alertable wait) and raises its pending file APC count; the argument is the
// thread's guest handle when the record was queued.
void pilot_kernel_count_file_apc(uintptr_t owner_handle);
uint32_t pilot_kernel_pending_file_apcs(uint32_t thread_index);

void PsCreateSystemThreadEx(uint32_t ordinal);
uintptr_t pilot_kernel_thread_entry(void* slot);
void pilot_kernel_thread_retire(uint32_t slot);
void pilot_kernel_thread_exit_cleanup();
uint32_t pilot_kernel_close_thread(uint32_t handle);
// Thread-table state (tests, the runtime core's end-of-title wait).
struct pilot_kernel_thread_view {
  uint32_t used;  // thread object set
  uint32_t handle;
  uint32_t exited;
  uint32_t retired;
  uint32_t suspend_count;
  int32_t base_priority;
  uint32_t object_references;
  uint32_t has_handle_reference;
  int32_t host_priority;
};
pilot_kernel_thread_view pilot_kernel_thread_state(uint32_t slot);
// Number of thread records the table has held (slots ever taken; a retired
// thread's record stays counted), read under the thread-table lock.
uint32_t pilot_kernel_thread_records();
// Runs the timers at the current clock and signals the waiters, as a round
// of the dispatcher thread does (tests with an injected clock).
void pilot_kernel_dispatcher_poll();
// Number of created threads whose routine has not ended.
uint32_t pilot_kernel_live_threads();
// Waits until every created thread has ended; 1 when none is left.
int pilot_kernel_wait_threads_ended(uint32_t timeout_ms);

// ---------------------------------------------------------------------------
// Critical sections and read/write locks
// ---------------------------------------------------------------------------

void pilot_kernel_critical_section(uint32_t ordinal, uint32_t address);
int pilot_kernel_rwlock(uint32_t ordinal);
// True when `address` is one of the two embedded objects of a registered lock.
int pilot_kernel_rwlock_embedded(uint32_t address);

// ---------------------------------------------------------------------------
// Time, hashing, status and shutdown services
// ---------------------------------------------------------------------------

void pilot_kernel_time_fields(uint32_t ordinal);
uint32_t RtlNtStatusToDosError(uint32_t status);
void XcSHAInit(uint32_t context);
void XcSHAUpdate(uint32_t context, uint32_t input, uint32_t length);
void XcSHAFinal(uint32_t context, uint32_t digest);
void XcHMAC(uint32_t key, uint32_t key_length, uint32_t input1, uint32_t length1, uint32_t input2, uint32_t length2,
            uint32_t digest);
int HalRegisterShutdownNotification(uint32_t ordinal);
void pilot_shutdown_list_check();
// Sets the guest list head (start-up: 0xE7008000) and writes it self-linked.
void pilot_shutdown_list_set_head(uint32_t head);

// Latin-1 upper-casing of ordinal 316.
uint32_t pilot_kernel_upcase(uint32_t character);

}  // extern "C"
