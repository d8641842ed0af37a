// The console's read cache for synchronous files (direct-mapped 4 KiB pages
// in host memory, counted against the title's 64 MiB) and the completion of
// asynchronous reads and writes: IO status block, event, file APC.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "runtime/core/fatal_stop.h"
#include "runtime/core/memory/guest_memory.h"
#include "runtime/core/session_hooks.h"
#include "runtime/core/support_services.h"
#include "runtime/generated/function_table.h"
#include "runtime/kernel/files/files_internal.h"
#include "runtime/kernel/kernel.h"

using namespace pilot_files;

namespace {

// Keeps recently transferred file bytes in a slot table under one lock, and carries asynchronous
// transfers from submission to delivery. `cache_insert` fills the slots that `cache_lookup` later
// checks, while a resize empties the table under the VM lock and the cache lock. `async_transfer`
// builds one operation per request; it either finishes at once on the calling thread or passes to
// a waiter thread. Both routes deliver through `async_complete`, which must run with the record
// mutex held and ends by freeing the operation.
constexpr uint32_t kPage = 4096;
// Also sizes the entry table and the lookup's stack array, so no resize may exceed it: 2048 pages
// of 4 KiB are 8 MiB.
constexpr uint32_t kMaxPages = 2048;
constexpr uint64_t kGuestBudget = 0x4000000;

// The part of one file page that a slot holds: bytes `begin` up to but not including `end`,
// counted from the page start. A zeroed entry is empty, since its `end` of 0 covers no byte.
struct cache_entry {
  uint32_t handle;
  uint32_t begin;
  uint32_t end;
  uint64_t page;
};

// `lock` guards all the other fields. `pages` and `memory` change together in a resize; entry i
// describes the 4 KiB at `memory + i * 4096`, and entries from `pages` up stay zero.
struct cache_state {
  host_lock lock = HOST_LOCK_INITIALIZER;
  uint32_t pages = 0;
  uint8_t* memory = nullptr;
  cache_entry entries[kMaxPages] = {};
  // Counts bytes, while `misses` counts requests, including those refused because the cache is
  // empty or too small. Neither is reset by a resize.
  uint64_t hit_bytes = 0;
  uint64_t misses = 0;
};
cache_state g_cache;
std::once_flag g_cache_once;
// Reports the guest bytes committed outside this file; while it is null, a resize counts them as
// 0.
uint64_t (*g_committed_reader)() = nullptr;

// Slot of the file page at byte `offset` of a handle: `key` is the handle's
// multiplicative hash, so that the pages of one file spread over the slots.
uint64_t handle_key(uint32_t handle) { return uint64_t(handle) * 0x9E3779B1ull; }
// Needs the cache lock and a nonzero page count, as it divides by it. The slot depends on the
// current size, so a resize must empty the table.
uint32_t slot_of(uint64_t key, uint64_t offset) {
  return uint32_t(((offset >> 44) ^ (offset >> 12) ^ key) % g_cache.pages);
}

}  // namespace

namespace pilot_files {

// All or nothing: true means the whole range was copied, false leaves `destination` untouched. A
// length of 0 on a cache with pages is a hit that copies nothing.
bool cache_lookup(uint32_t handle, int64_t offset, uint32_t length, uint8_t* destination) {
  host_lock_exclusive(&g_cache.lock);
  auto miss = [] {
    ++g_cache.misses;
    host_unlock_exclusive(&g_cache.lock);
    return false;
  };
  const uint64_t capacity = uint64_t(g_cache.pages) * kPage;
  // Besides the quick refusal, this bounds `slots`. With 16 pages, 65536 bytes at offset 100 pass
  // here but touch 17 pages; two of them must share a slot, so the request misses in the loop
  // below.
  if (g_cache.pages == 0 || length > capacity) return miss();
  const uint64_t begin = uint64_t(offset), end = begin + length, key = handle_key(handle);
  // A hit costs one hash and one copy per page: the first pass finds every
  // piece's slot, the second copies from those slots. Nothing is copied
  // unless every piece is there (a request no larger than the cache spans at
  // most one page more than it holds).
  uint32_t slots[kMaxPages + 1];
  uint32_t pieces = 0;
  // Splits the range at page boundaries. Offset 5000 with length 6000 gives 5000 to 8192 (bytes
  // 904 to 4096 of page 1) and 8192 to 11000 (bytes 0 to 2808 of page 2).
  for (uint64_t at = begin; at < end; ++pieces) {
    const uint64_t page = at / kPage, page_start = page * kPage;
    const uint64_t piece_end = page_start + kPage < end ? page_start + kPage : end;
    const uint32_t slot = slot_of(key, page_start);
    const cache_entry& e = g_cache.entries[slot];
    // Handle and page must both match because different pages share slots; the range test then
    // refuses a page that is held only in part.
    if (e.handle != handle || e.page != page || e.begin > at - page_start || piece_end - page_start > e.end)
      return miss();
    slots[pieces] = slot;
    at = piece_end;
  }
  uint64_t at = begin;
  // The lock has been held since the first pass, so the recorded slots still hold the pages that
  // were checked.
  for (uint32_t i = 0; i < pieces; ++i) {
    const uint64_t in_page = at % kPage, piece = kPage - in_page < end - at ? kPage - in_page : end - at;
    std::memcpy(destination + (at - begin), g_cache.memory + uint64_t(slots[i]) * kPage + in_page, piece);
    at += piece;
  }
  g_cache.hit_bytes += length;
  host_unlock_exclusive(&g_cache.lock);
  return true;
}

// Stores bytes page by page, replacing whatever other page occupied a slot. Does nothing while the
// cache has no pages.
void cache_insert(uint32_t handle, int64_t offset, const uint8_t* data, uint32_t length) {
  host_lock_exclusive(&g_cache.lock);
  if (g_cache.pages == 0) {
    host_unlock_exclusive(&g_cache.lock);
    return;
  }
  uint64_t begin = uint64_t(offset);
  const uint64_t capacity = uint64_t(g_cache.pages) * kPage;
  // Keeps the tail of data larger than the cache. With 16 pages, 70000 bytes at offset 0 lose
  // their first 4464, and storing starts at offset 4464.
  if (length > capacity) {
    data += length - capacity;
    begin += length - capacity;
    length = uint32_t(capacity);
  }
  const uint64_t end = begin + length, key = handle_key(handle);
  for (uint64_t at = begin; at < end;) {
    const uint64_t page = at / kPage;
    const uint64_t piece_end = (page + 1) * kPage < end ? (page + 1) * kPage : end;
    const uint32_t in_begin = uint32_t(at - page * kPage), in_end = uint32_t(piece_end - page * kPage);
    const uint32_t slot = slot_of(key, page * kPage);
    cache_entry& e = g_cache.entries[slot];
    std::memcpy(g_cache.memory + uint64_t(slot) * kPage + in_begin, data + (at - begin), in_end - in_begin);
    // One entry can describe just one unbroken range, so ranges merge when they overlap or touch:
    // 0 to 1024 plus 1024 to 2048 becomes 0 to 2048. With 0 to 512 held, adding 1024 to 2048 would
    // leave a hole, so the new range replaces the old one.
    if (e.handle == handle && e.page == page && e.begin <= in_end && in_begin <= e.end) {
      e.begin = e.begin < in_begin ? e.begin : in_begin;
      e.end = e.end > in_end ? e.end : in_end;
    } else {
      e = cache_entry{handle, in_begin, in_end, page};
    }
    at = piece_end;
  }
  host_unlock_exclusive(&g_cache.lock);
}

}  // namespace pilot_files

extern "C" {

void pilot_file_cache_set_committed_reader(uint64_t (*committed_guest_bytes)()) {
  g_committed_reader = committed_guest_bytes;
}
pilot_file_cache_committed_reader pilot_file_cache_installed_committed_reader() { return g_committed_reader; }

// Resizes the cache and empties it; 0 pages frees its memory. Returns 0 or an error status, and on
// an error the old cache stays in use with its contents.
uint32_t pilot_file_cache_allocate(uint32_t pages) {
  if (pages > kMaxPages) return XBOX_STATUS_INVALID_PARAMETER;
  pilot_vm_ensure_initialized();
  // The VM lock comes first: guest memory reads the cache's size under it
  // while it checks a commitment against the same 64 MiB, so neither side can
  // grow past the budget between the other's check and its change.
  pilot_lock(pilot_vm_lock());
  host_lock_exclusive(&g_cache.lock);
  // Each return below goes through this, which releases the two locks in the reverse of the order
  // they were taken.
  auto done = [](uint32_t status) {
    host_unlock_exclusive(&g_cache.lock);
    pilot_unlock(pilot_vm_lock());
    return status;
  };
  // Asking for the current size keeps the cached contents.
  if (pages == g_cache.pages && (pages == 0 || g_cache.memory)) return done(0);
  const uint64_t bytes = uint64_t(pages) * kPage;
  // Only growth is checked against the budget, and the new size counts in full, not just the
  // increase: 2048 pages (8 MiB) fit while at most 56 MiB are committed.
  if (pages > g_cache.pages) {
    const uint64_t committed = g_committed_reader ? g_committed_reader() : 0;
    if (bytes + committed > kGuestBudget) return done(XBOX_STATUS_NO_MEMORY);
  }
  uint8_t* memory = nullptr;
  if (bytes) {
    // The new block is obtained before the old one is released, so a failed allocation leaves a
    // working cache.
    memory = static_cast<uint8_t*>(
        host_virtual_alloc_noted(nullptr, bytes, HOST_MEM_COMMIT | HOST_MEM_RESERVE, HOST_PAGE_READWRITE));
    if (!memory) return done(XBOX_STATUS_NO_MEMORY);
  }
  if (g_cache.memory && !host_virtual_free_noted(g_cache.memory, 0, HOST_MEM_RELEASE))
    pilot_stop("file-cache release failed", pages);
  g_cache.memory = memory;
  g_cache.pages = pages;
  // The new memory holds no file data and slots depend on the page count, so every old entry is
  // void.
  std::memset(g_cache.entries, 0, sizeof g_cache.entries);
  return done(0);
}

// Gives the cache its first size, 16 pages (64 KiB), once per process. The guest service calls it
// first, so a size the title sets is not replaced by this default later.
void pilot_file_cache_init() {
  std::call_once(g_cache_once, [] {
    uint32_t status = pilot_file_cache_allocate(16);
    if (status) pilot_stop("initial filesystem cache allocation failed", status);
  });
}

// Forgets the pages of one handle, or of all handles for 0. The memory and the cache size stay as
// they are.
void pilot_file_cache_drop(uint32_t guest_handle) {
  host_lock_exclusive(&g_cache.lock);
  for (uint32_t i = 0; i < g_cache.pages; ++i)
    if (guest_handle == 0 || g_cache.entries[i].handle == guest_handle) g_cache.entries[i] = cache_entry{};
  host_unlock_exclusive(&g_cache.lock);
}

// Copies the numbers under the lock, so the three belong to the same moment.
pilot_file_cache_stats pilot_file_cache_statistics() {
  host_lock_exclusive(&g_cache.lock);
  pilot_file_cache_stats s{g_cache.pages, g_cache.hit_bytes, g_cache.misses};
  host_unlock_exclusive(&g_cache.lock);
  return s;
}

// Serves the title's cache calls: the result goes in eax, and esp moves past the return address (4
// bytes) plus, for the size call, its one argument (8 in all).
void pilot_file_cache_service(uint32_t ordinal) {
  pilot_file_cache_init();
  const uint32_t esp = pilot_guest_ctx.esp;
  if (ordinal == XBOX_KERNEL_FILE_CACHE_SIZE_QUERY) {
    pilot_guest_ctx.eax = pilot_file_cache_statistics().pages;
    pilot_guest_ctx.esp = esp + 4;
  } else if (ordinal == XBOX_KERNEL_FILE_CACHE_IDLE_DROP) {
    pilot_file_cache_drop(0);
    pilot_guest_ctx.eax = 0;
    pilot_guest_ctx.esp = esp + 4;
  } else if (ordinal == XBOX_KERNEL_FILE_CACHE_SIZE_SET) {
    uint32_t pages = 0;
    // The return address is at esp, so the argument lies 4 bytes above it.
    if (!guest_read(esp + 4, &pages, 4)) pilot_stop("file cache arguments outside guest stack", ordinal);
    uint32_t status = pages > kMaxPages ? XBOX_STATUS_INVALID_PARAMETER : pilot_file_cache_allocate(pages);
    std::fprintf(stderr, "[FILE CACHE] requested=%u pages status=%08x\n", pages, status);
    pilot_guest_ctx.eax = status;
    pilot_guest_ctx.esp = esp + 8;
  } else {
    pilot_stop("file cache ordinal outside cache services", ordinal);
  }
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Asynchronous transfers
// ---------------------------------------------------------------------------

namespace {

// One transfer in flight, owning its handles, wait, APC record and bounce buffer until
// `async_cleanup` frees them with it. The host fills `io` while the transfer runs, so the
// operation must not move or be freed before completion.
struct async_operation {
  host_io_status_block io;
  host_handle completion_event;
  host_handle guest_event;  // duplicated reference, or null
  host_threadpool_wait* wait;
  file_record* record;
  uint32_t iosb;
  uint32_t length;
  uint32_t write;
  uint32_t buffer;
  // Set once the guest buffer's write watch has been given up, so cleanup restores it just in that
  // case.
  uint32_t relinquished;
  pilot_file_apc_record* apc;
  // Identity of the transfer in a session, counted from 1; stays 0 outside one.
  uint32_t sequence;
  // Host buffer for a session's nonempty read, or null when data moves directly to or from guest
  // memory.
  uint8_t* bounce;
};

std::atomic<uint32_t> g_replay_sequence{0};

void close_apc_record(pilot_file_apc_record* apc) {
  if (!apc) return;
  if (apc->thread_reference && !CloseHandle(apc->thread_reference))
    pilot_stop("file APC thread reference close failed", apc->owner_handle);
  std::free(apc);
}

// Releases everything the operation owns and gives back its count in `pending`, so that count must
// have been raised first. The last transfer to finish sets the drain event.
void async_cleanup(async_operation* op) {
  if (op->relinquished) host_write_watch_restore(gptr(op->buffer), op->length);
  close_apc_record(op->apc);
  op->apc = nullptr;
  if ((op->guest_event && !CloseHandle(op->guest_event)) ||
      (op->completion_event && !CloseHandle(op->completion_event)))
    pilot_stop("asynchronous IO handle cleanup failed", op->record->guest_handle);
  if (op->wait) host_close_threadpool_wait(op->wait);
  std::free(op->bounce);
  file_record* r = op->record;
  uint32_t before = r->pending.load();
  if (before == 0) pilot_stop("asynchronous file ownership underflow", r->guest_handle);
  if (r->pending.fetch_sub(1) == 1 && !host_set_event(r->drain_event))
    pilot_stop("file drain notification failed", r->guest_handle);
  std::free(op);
}

// Delivers a finished transfer to the title, then frees `op`, which callers must not touch
// afterwards.
void async_complete(async_operation* op) {
  file_record* r = op->record;
  if (op->io.status == XBOX_STATUS_PENDING || op->io.information > op->length)
    pilot_stop("invalid native asynchronous completion", r->guest_handle);
  if (pilot_core_session_mode()) {
    uint32_t pair[2] = {uint32_t(op->io.information), op->io.status};
    pilot_core_session_verify(kSessionTag, op->sequence, pair, 8);
    if (op->bounce && op->io.information) {
      uint8_t digest[32];
      if (host_hash(HOST_HASH_SHA256, nullptr, 0, op->bounce, op->io.information, digest, 32))
        pilot_stop("asynchronous replay read hash failed", r->guest_handle);
      // The digest gets a key of its own, 2^32 above the one for the result pair: sequence 5 uses
      // 5 and 4294967301.
      pilot_core_session_verify(kSessionTag, uint64_t(op->sequence) + (1ull << 32), digest, 32);
      // In a session the title's buffer changes here, at completion, not whenever the host happens
      // to write the data.
      std::memcpy(gptr(op->buffer), op->bounce, op->io.information);
    }
  }
  // Information first, then the status, which the title polls.
  auto* words = reinterpret_cast<volatile int32_t*>(gptr(op->iosb));
  words[1] = int32_t(op->io.information);
  host_interlocked_exchange(&words[0], int32_t(op->io.status));
  // If the queue does not take the record, `op->apc` stays set and cleanup frees it.
  if (op->apc) {
    if (pilot_kernel_queue_file_apc(op->apc)) op->apc = nullptr;  // the thread owns it now
  }
  // Signalled after the status block is written, so a thread woken by the event finds the final
  // result. The file's own event is used when the title passed none.
  if (op->guest_event) {
    if (host_NtSetEvent(op->guest_event, nullptr) != 0)
      pilot_stop("file event completion delivery failed", r->guest_handle);
  } else if (!host_set_event(r->completion_event)) {
    pilot_stop("file completion signal failed", r->guest_handle);
  }
  if (op->write || pilot_event_trace_enabled())
    std::fprintf(stderr, "[ASYNC FILE COMPLETE] handle=%08x requested=%u completed=%llu status=%08x operation=%s\n",
                 r->guest_handle, op->length, static_cast<unsigned long long>(op->io.information), op->io.status,
                 op->write ? "write" : "read");
  async_cleanup(op);
}

void async_wait_callback(void*, void* context, void*, uint32_t result) {
  auto* op = static_cast<async_operation*>(context);
  if (result) pilot_stop("asynchronous IO wait failed", result);
  const uint32_t token = pilot_core_session_enter_async_owner(PILOT_ACTOR_FILE_COMPLETION + op->sequence);
  // Kept apart from `op`, which `async_complete` frees before the mutex is released.
  file_record* r = op->record;
  host_lock_exclusive(&r->mutex);
  async_complete(op);
  host_unlock_exclusive(&r->mutex);
  pilot_core_session_leave_async_owner(token);
}

// The host layer has no thread pool to arm a wait on, so a pending operation
// gets a waiter thread of its own: it waits for the completion event, runs
// the wait's callback (which frees the operation) and ends. Only host
// services that complete later return pending, so these threads are rare.
uintptr_t completion_waiter(void* parameter) {
  auto* op = static_cast<async_operation*>(parameter);
  // Read before the callback runs, since the callback closes the wait and frees `op`; neither may
  // be used after it.
  host_threadpool_wait* wait = op->wait;
  const uint32_t result = host_wait_for_single(op->completion_event, HOST_INFINITE);
  wait->callback(nullptr, wait->context, wait, result);
  return 0;
}

void arm_completion_wait(async_operation* op) {
  uint32_t id = 0;
  host_handle waiter = host_create_thread(nullptr, 0, completion_waiter, op, 0, &id);
  if (!waiter) pilot_stop("asynchronous IO wait failed", host_get_last_error());
  // Closing the handle does not end the thread, which nobody joins.
  CloseHandle(waiter);
}

}  // namespace

namespace pilot_files {

// args: FileHandle, Event, ApcRoutine, ApcContext, IoStatusBlock, Buffer,
// Length, ByteOffset. Record mutex and file table lock held.
uint32_t async_transfer(file_record* r, const uint32_t* a, bool write) {
  const uint32_t event = a[1], routine = a[2], context = a[3], iosb = a[4], buffer = a[5], length = a[6];
  if (!a[7]) pilot_stop("asynchronous transfer requires explicit offset", r->guest_handle);
  int64_t offset;
  if (!guest_read(a[7], &offset, 8)) return XBOX_STATUS_INVALID_PARAMETER;
  // A write reads the guest buffer and a read fills it, so the access required is the opposite of
  // the transfer's name.
  if (write ? !guest_readable(buffer, length) : !guest_writable(buffer, length)) return XBOX_STATUS_INVALID_PARAMETER;
  host_handle guest_event = nullptr;
  if (event) {
    uint32_t status = 0;
    guest_event = pilot_kernel_registry_object(event, 1, &status, 0);
    if (!guest_event) return status ? status : XBOX_STATUS_INVALID_HANDLE;
  }
  pilot_file_apc_record* apc = nullptr;
  if (routine) {
    // With the dispatcher as routine, the title's real callback travels in `context`, so that is
    // the address to look up.
    const uint32_t checked =
        routine == PILOT_KERNEL_THUNK_BASE + 4 * XBOX_KERNEL_NtUserIoApcDispatcher ? context : routine;
    const uint32_t index = pilot_guest_ctx.thread_index;
    if (pilot_kernel_in_dpc() || index < 1 || index > 63 || !title_function_lookup(checked))
      pilot_stop("file APC requires an owned native thread and generated callback", checked);
    pilot_kernel_thread_view view = pilot_kernel_thread_state(index);
    if (!view.used) pilot_stop("file APC lost requesting thread identity", index);
    apc = static_cast<pilot_file_apc_record*>(std::calloc(1, sizeof *apc));
    host_handle thread_reference = nullptr;
    // The completion may run on the waiter thread, so the record needs a real handle to the
    // requesting thread.
    if (!apc || !host_duplicate_handle(host_current_process(), host_current_thread(), host_current_process(),
                                       &thread_reference, XBOX_SYNCHRONIZE | XBOX_THREAD_SET_CONTEXT, 0, 0)) {
      std::free(apc);
      if (guest_event) CloseHandle(guest_event);
      return XBOX_STATUS_INSUFFICIENT_RESOURCES;
    }
    *apc = pilot_file_apc_record{nullptr, thread_reference, index, view.handle, routine, context, iosb};
  }
  auto* op = static_cast<async_operation*>(std::calloc(1, sizeof(async_operation)));
  host_handle completion = op ? host_create_event_w(nullptr, 0, 0, nullptr) : nullptr;
  // Each step is skipped if the one before failed, so testing `wait` alone covers all three.
  // `pending` is not raised yet, hence the release by hand instead of through `async_cleanup`.
  host_threadpool_wait* wait = completion ? host_create_threadpool_wait(&async_wait_callback, op, nullptr) : nullptr;
  if (!wait) {
    if (completion) CloseHandle(completion);
    std::free(op);
    close_apc_record(apc);
    if (guest_event) CloseHandle(guest_event);
    return XBOX_STATUS_INSUFFICIENT_RESOURCES;
  }
  // `async_complete` stops on a status still pending, so a completion that never filled the block
  // is caught.
  op->io.status = XBOX_STATUS_PENDING;
  op->completion_event = completion;
  op->guest_event = guest_event;
  op->wait = wait;
  op->record = r;
  op->iosb = iosb;
  op->length = length;
  op->write = write ? 1 : 0;
  op->buffer = buffer;
  op->apc = apc;
  const bool session = pilot_core_session_mode() != 0;
  if (session) {
    uint32_t sequence = g_replay_sequence.fetch_add(1) + 1;
    if (sequence >= 0xFFFEFFFFu) pilot_stop("asynchronous replay identity exhausted", sequence);
    op->sequence = sequence;
    if (!write && length) {
      op->bounce = static_cast<uint8_t*>(std::malloc(length));
      if (!op->bounce) {
        op->record->pending.fetch_add(1);  // cleanup takes one back
        async_cleanup(op);
        return XBOX_STATUS_INSUFFICIENT_RESOURCES;
      }
    }
  }
  // The host is about to write straight into guest memory, so the range's write watch is given up
  // until cleanup.
  if (!write && !op->bounce) {
    if (!host_write_watch_relinquish(gptr(buffer), length))
      pilot_stop("cannot relinquish write watch for async read", r->guest_handle);
    op->relinquished = 1;
  }
  // Must precede submission: a reset made afterwards could erase the signal of a transfer that had
  // already finished.
  if ((guest_event && host_NtResetEvent(guest_event, nullptr) != 0) || !host_reset_event(r->drain_event) ||
      !host_reset_event(completion))
    pilot_stop("file IO event reset failed", r->guest_handle);
  r->pending.fetch_add(1);
  uint8_t* target = op->bounce ? op->bounce : gptr(buffer);
  uint32_t status;
  bool served = false;
  if (write) {
    std::fprintf(stderr, "[ASYNC FILE WRITE] handle=%08x event=%08x bytes=%u offset=%lld\n", r->guest_handle, event,
                 length, static_cast<long long>(offset));
  } else if (r->resident >= 0 && length > 0) {
    // A 0 from `resident_read` means the data was not served from there, and the host read below
    // takes over.
    served = resident_read(r, &op->io, target, length, offset, &status) != 0;
    if (served && status) op->io.status = status;
  }
  if (!served) {
    if (offset < 0) {
      // Set as a status instead of returned, so the refusal still passes the session check and the
      // cleanup below.
      status = XBOX_STATUS_INVALID_PARAMETER;
    } else {
      pilot_bound_file_services* services = pilot_file_services();
      status = write ? services->write(r->host, completion, nullptr, nullptr, &op->io, gptr(buffer), length, &offset,
                                       nullptr)
                     : services->read(r->host, completion, nullptr, nullptr, &op->io, target, length, &offset, nullptr);
    }
  }
  if (session) {
    uint64_t recorded = pilot_core_session_observe_u64(kSessionTag, op->sequence, status);
    if ((recorded == XBOX_STATUS_PENDING) != (status == XBOX_STATUS_PENDING))
      pilot_core_session_divergence("asynchronous submission result differs", op->sequence);
    if (recorded != XBOX_STATUS_PENDING && status == XBOX_STATUS_PENDING) {
      if (host_wait_for_single(completion, 30000) != 0)
        pilot_stop("recorded immediate IO did not complete", op->sequence);
      status = op->io.status;
    }
  }
  if (status != XBOX_STATUS_PENDING) {
    // A transfer that fails at once reports through the return value alone: no status block write,
    // event or APC.
    if (xbox_nt_error(status)) {
      async_cleanup(op);
      return status;
    }
    op->io.status = status;
    async_complete(op);
    return status;
  }
  // Written before the waiter is armed, so the pending status cannot overwrite the final one. Once
  // armed, `op` belongs to the waiter, which needs the record mutex the caller still holds before
  // it can complete.
  uint32_t words[2] = {XBOX_STATUS_PENDING, 0};
  guest_write(iosb, words, 8);
  arm_completion_wait(op);
  return XBOX_STATUS_PENDING;
}

}  // namespace pilot_files
