// Critical sections and executive read/write locks: guest structures in the
// console's layout, blocking done on host objects, guest counters kept up to
// date and checked against the runtime's mirror at every export.
#include <atomic>
#include <cstdlib>

#include "runtime/core/scheduler.h"
#include "runtime/kernel/kernel_internal.h"

using namespace kernel;

namespace {

// ---- critical sections ------------------------------------------------------

constexpr uint32_t k_sections = 256;
// Pairs a guest critical section's address with the host object that does its blocking. The host
// object is allocated separately, so its pointer stays the same for as long as the entry exists.
struct section_entry {
  uint32_t address;
  host_critical_section* host;
};
section_entry g_sections[k_sections];
// Entries are only appended, so the first g_section_count slots are the valid ones. Guarded by
// g_section_lock.
uint32_t g_section_count = 0;
pilot_runtime_lock g_section_lock = PTHREAD_MUTEX_INITIALIZER;

// Finds the host section for a guest address, or creates it on first sight. The lookup and the
// append share one hold of the lock, so two threads meeting a new address at once cannot create
// two host sections for it. The returned pointer is used after the lock is dropped, which relies
// on entries never being removed.
host_critical_section* section_of(uint32_t address) {
  guard g(&g_section_lock);
  for (uint32_t i = 0; i < g_section_count; ++i)
    if (g_sections[i].address == address) return g_sections[i].host;
  if (g_section_count >= k_sections) pilot_stop("critical section table exhausted", address);
  auto* host = static_cast<host_critical_section*>(std::calloc(1, sizeof(host_critical_section)));
  if (!host) pilot_stop("critical section table exhausted", address);
  host_critical_section_init(host);
  g_sections[g_section_count++] = {address, host};
  return host;
}

int32_t* guest_i32(uint32_t address) { return reinterpret_cast<int32_t*>(gp(address)); }

// ---- read/write locks -------------------------------------------------------

constexpr uint32_t k_rwlocks = 256;
constexpr uint32_t k_owner_slots = 64;

// One thread's stake in one read/write lock. A slot with identity 0 is free. It stays claimed
// while the thread holds the lock in either mode or waits for it, so k_owner_slots limits the
// holders and waiters of a single lock taken together.
struct owner_slot {
  int64_t identity;
  int32_t shared_holds;
  int32_t waiting;  // 0, 12 exclusive or 13 shared
};

// The runtime's mirror of a guest lock, guarded by g_rwlock_lock. lock_count is -1 when free,
// otherwise holders plus waiters minus one: a writer inside with two readers queued gives 2.
// readers_entry counts admitted shared holds, including those of readers granted entry that have
// not resumed yet. exclusive_owner is 0 when no writer has taken ownership, which includes the gap
// between a grant and the writer waking.
struct rwlock_record {
  uint32_t address;
  int32_t lock_count;
  uint32_t writers_waiting;
  uint32_t readers_waiting;
  uint32_t readers_entry;
  int64_t exclusive_owner;
  host_handle writer_event;
  host_handle reader_semaphore;
  owner_slot owners[k_owner_slots];
};
rwlock_record g_rwlocks[k_rwlocks];
uint32_t g_rwlock_count = 0;
pilot_runtime_lock g_rwlock_lock = PTHREAD_MUTEX_INITIALIZER;

std::atomic<int64_t> g_next_identity{0};
thread_local int64_t t_identity = 0;

// Gives each thread a number on its first use of a read/write lock. Numbering starts at 1 because
// 0 marks a free slot and an unowned lock, and a number is never handed out twice.
int64_t my_identity() {
  if (t_identity == 0) {
    const int64_t v = g_next_identity.fetch_add(1) + 1;
    if (v == INT64_MAX) pilot_stop("read/write lock thread identity exhausted", 0);
    t_identity = v;
  }
  return t_identity;
}

// The caller holds g_rwlock_lock. Returns null for an address that was never initialised.
rwlock_record* rwlock_find_locked(uint32_t address) {
  for (uint32_t i = 0; i < g_rwlock_count; ++i)
    if (g_rwlocks[i].address == address) return &g_rwlocks[i];
  return nullptr;
}

// The reader semaphore's limit: as many readers as the count can hold.
constexpr uint32_t k_reader_limit = 0x7FFFFFFFu;

// The embedded objects of a guest lock.
constexpr uint32_t k_event = RWLOCK_WRITER_EVENT, k_semaphore = RWLOCK_READER_SEMAPHORE;

// The values written here are the ones rwlock_check later demands, so the two must change
// together. Zeroing first also leaves both embedded objects unsignaled.
void write_initial_layout(uint32_t a) {
  std::memset(gp(a), 0, RWLOCK_BYTES);
  wr32(a + RWLOCK_LOCK_COUNT, 0xFFFFFFFFu);
  wr8(a + k_event + DISPATCHER_TYPE, OBJECT_SYNCHRONIZATION_EVENT);
  wr8(a + k_event + DISPATCHER_SIZE, DISPATCHER_BYTES / 4);
  // A list head that points at itself is an empty wait list.
  wr32(a + k_event + DISPATCHER_WAIT_LIST + XBOX_LIST_FLINK, a + k_event + DISPATCHER_WAIT_LIST);
  wr32(a + k_event + DISPATCHER_WAIT_LIST + XBOX_LIST_BLINK, a + k_event + DISPATCHER_WAIT_LIST);
  wr8(a + k_semaphore + DISPATCHER_TYPE, OBJECT_SEMAPHORE);
  wr8(a + k_semaphore + DISPATCHER_SIZE, SEMAPHORE_BYTES / 4);
  wr32(a + k_semaphore + DISPATCHER_WAIT_LIST + XBOX_LIST_FLINK, a + k_semaphore + DISPATCHER_WAIT_LIST);
  wr32(a + k_semaphore + DISPATCHER_WAIT_LIST + XBOX_LIST_BLINK, a + k_semaphore + DISPATCHER_WAIT_LIST);
  wr32(a + k_semaphore + SEMAPHORE_LIMIT, k_reader_limit);
}

// Writes the four mirrored counters into the guest lock.
void rwlock_writeback(rwlock_record* r) {
  wr32(r->address + RWLOCK_LOCK_COUNT, uint32_t(r->lock_count));
  wr32(r->address + RWLOCK_WRITERS_WAITING, r->writers_waiting);
  wr32(r->address + RWLOCK_READERS_WAITING, r->readers_waiting);
  wr32(r->address + RWLOCK_READERS_ENTRY, r->readers_entry);
}

// Compares the guest lock with the mirror and stops on any difference. The embedded event and
// semaphore must stay unsignaled with empty wait lists, because threads block on the host objects
// and the guest copies are never signaled here.
void rwlock_check(const rwlock_record* r) {
  const uint32_t a = r->address;
  const uint32_t event_list = a + k_event + DISPATCHER_WAIT_LIST;
  const uint32_t semaphore_list = a + k_semaphore + DISPATCHER_WAIT_LIST;
  const bool ok =
      rd32(a + RWLOCK_LOCK_COUNT) == uint32_t(r->lock_count) &&
      rd32(a + RWLOCK_WRITERS_WAITING) == r->writers_waiting &&
      rd32(a + RWLOCK_READERS_WAITING) == r->readers_waiting && rd32(a + RWLOCK_READERS_ENTRY) == r->readers_entry &&
      rd8(a + k_event + DISPATCHER_TYPE) == OBJECT_SYNCHRONIZATION_EVENT &&
      rd8(a + k_event + DISPATCHER_SIZE) == DISPATCHER_BYTES / 4 && rd32(a + k_event + DISPATCHER_SIGNAL_STATE) == 0 &&
      rd32(event_list + XBOX_LIST_FLINK) == event_list && rd32(event_list + XBOX_LIST_BLINK) == event_list &&
      rd8(a + k_semaphore + DISPATCHER_TYPE) == OBJECT_SEMAPHORE &&
      rd8(a + k_semaphore + DISPATCHER_SIZE) == SEMAPHORE_BYTES / 4 &&
      rd32(a + k_semaphore + DISPATCHER_SIGNAL_STATE) == 0 &&
      rd32(semaphore_list + XBOX_LIST_FLINK) == semaphore_list &&
      rd32(semaphore_list + XBOX_LIST_BLINK) == semaphore_list &&
      rd32(a + k_semaphore + SEMAPHORE_LIMIT) == k_reader_limit;
  if (!ok) pilot_stop("read/write lock modified outside supported exports", a);
}

}  // namespace

extern "C" {

// Any of the three calls creates the host section on first use of the address. Lock count is
// changed atomically because contenders touch it before they own the section; recursion and owner
// are plain writes because only the owner changes them.
void pilot_kernel_critical_section(uint32_t ordinal, uint32_t address) {
  if (address == 0) pilot_stop("null critical section", ordinal);
  if (!pilot_kernel_guest_writable(address, CRITICAL_SECTION_BYTES)) pilot_stop("invalid critical section", address);
  host_critical_section* host = section_of(address);
  switch (ordinal) {
    case XBOX_KERNEL_RtlInitializeCriticalSection:
      // Initialising again is accepted only while the host section has no entries. The host object
      // is kept and just the guest fields are reset.
      if (__atomic_load_n(&host->entries, __ATOMIC_SEQ_CST) != 0)
        pilot_stop("reinitializing owned critical section", address);
      // Type and Size of a synchronization event's header in one word.
      wr32(address + DISPATCHER_TYPE, OBJECT_SYNCHRONIZATION_EVENT | (DISPATCHER_BYTES / 4) << 16);
      wr32(address + DISPATCHER_SIGNAL_STATE, 0);
      wr32(address + DISPATCHER_WAIT_LIST + XBOX_LIST_FLINK, address + DISPATCHER_WAIT_LIST);
      wr32(address + DISPATCHER_WAIT_LIST + XBOX_LIST_BLINK, address + DISPATCHER_WAIT_LIST);
      wr32(address + CRITICAL_SECTION_LOCK_COUNT, 0xFFFFFFFFu);
      wr32(address + CRITICAL_SECTION_RECURSION, 0);
      wr32(address + CRITICAL_SECTION_OWNER, 0);
      break;
    case XBOX_KERNEL_RtlEnterCriticalSection:
      // Counted before blocking, so waiters show up in the guest's lock count. From -1, the first
      // entry gives 0 and a second thread waiting behind it gives 1.
      __atomic_add_fetch(guest_i32(address + CRITICAL_SECTION_LOCK_COUNT), 1, __ATOMIC_SEQ_CST);
      host_critical_section_enter(host);
      wr32(address + CRITICAL_SECTION_RECURSION, rd32(address + CRITICAL_SECTION_RECURSION) + 1);
      wr32(address + CRITICAL_SECTION_OWNER, current_thread_object());
      break;
    case XBOX_KERNEL_RtlLeaveCriticalSection: {
      const int32_t recursion = static_cast<int32_t>(rd32(address + CRITICAL_SECTION_RECURSION));
      if (rd32(address + CRITICAL_SECTION_OWNER) != current_thread_object() || recursion <= 0)
        pilot_stop("critical section release without ownership", address);
      // The guest fields are settled before the host section is left, since the next owner may
      // write them as soon as it gets in. After two nested entries recursion is 2: the first leave
      // writes 1 and keeps the owner, the second writes 0 and clears it.
      wr32(address + CRITICAL_SECTION_RECURSION, uint32_t(recursion - 1));
      if (recursion == 1) wr32(address + CRITICAL_SECTION_OWNER, 0);
      __atomic_sub_fetch(guest_i32(address + CRITICAL_SECTION_LOCK_COUNT), 1, __ATOMIC_SEQ_CST);
      host_critical_section_leave(host);
      break;
    }
    default:
      pilot_stop(pilot_kernel_import_name(ordinal), ordinal);
  }
  pilot_guest_ctx.eax = 0;
  pilot_kernel_pop(1);
}

// Returns 1 when the address is the writer event or reader semaphore inside a known lock,
// otherwise 0. It takes the table lock, which comes first in the lock order, so call it with none
// of the other kernel locks held.
int pilot_kernel_rwlock_embedded(uint32_t address) {
  guard g(&g_rwlock_lock);
  for (uint32_t i = 0; i < g_rwlock_count; ++i)
    if (address == g_rwlocks[i].address + k_event || address == g_rwlocks[i].address + k_semaphore) return 1;
  return 0;
}

// Returns 0 for an ordinal that is not one of the four read/write lock services, leaving the guest
// stack as it was; returns 1 once the call is served and its argument popped.
int pilot_kernel_rwlock(uint32_t ordinal) {
  if (ordinal != XBOX_KERNEL_RWLOCK_ACQUIRE_EXCLUSIVE && ordinal != XBOX_KERNEL_RWLOCK_ACQUIRE_SHARED &&
      ordinal != XBOX_KERNEL_RWLOCK_INITIALISE && ordinal != XBOX_KERNEL_RWLOCK_RELEASE)
    return 0;
  pilot_guest_context& c = pilot_guest_ctx;
  if (!pilot_guest_range_fits(c.esp, 8)) pilot_stop("invalid read/write lock argument frame", c.esp);
  const uint32_t address = pilot_kernel_arg(0);
  if (address == 0 || (address & 3) || !pilot_guest_range_fits(address, RWLOCK_BYTES) ||
      !pilot_kernel_guest_writable(address, RWLOCK_BYTES))
    pilot_stop("invalid read/write lock address", address);

  // Locked by hand instead of with a guard, because the acquire path has to drop the lock while it
  // blocks.
  pilot_lock(&g_rwlock_lock);
  rwlock_record* r = rwlock_find_locked(address);
  if (!r) {
    if (ordinal != XBOX_KERNEL_RWLOCK_INITIALISE) pilot_stop("uninitialized read/write lock", address);
    if (g_rwlock_count >= k_rwlocks) pilot_stop("read/write lock table exhausted", address);
    r = &g_rwlocks[g_rwlock_count];
    *r = rwlock_record{};
    r->address = address;
    r->writer_event = host_create_event(nullptr, 0, 0, nullptr);
    r->reader_semaphore = host_create_semaphore(nullptr, 0, 0x7FFFFFFF, nullptr);
    if (!r->writer_event || !r->reader_semaphore)
      pilot_stop("creating read/write lock transport failed", host_get_last_error());
    // Counted only after both host objects exist, so a lookup never finds a half-built record.
    ++g_rwlock_count;
  }
  if (ordinal == XBOX_KERNEL_RWLOCK_INITIALISE) {
    if (r->exclusive_owner || r->readers_entry || r->writers_waiting || r->readers_waiting)
      pilot_stop("reinitializing owned read/write lock", address);
    // The counters alone miss one state: a writer that was granted the lock but has not resumed
    // has already left writers_waiting and is not yet exclusive_owner. Its claimed slot still
    // reveals it.
    for (const owner_slot& o : r->owners)
      if (o.identity) pilot_stop("reinitializing pending read/write lock", address);
    r->lock_count = -1;
    r->writers_waiting = r->readers_waiting = r->readers_entry = 0;
    write_initial_layout(address);
    pilot_unlock(&g_rwlock_lock);
    pilot_kernel_pop(1);
    return 1;
  }

  rwlock_check(r);
  const int64_t me = my_identity();
  owner_slot* mine = nullptr;
  // The whole table is searched for this thread's slot before a free one is taken, so a thread
  // never ends up with two slots on the same lock.
  for (owner_slot& o : r->owners)
    if (o.identity == me) mine = &o;
  if (!mine)
    for (owner_slot& o : r->owners)
      if (o.identity == 0) {
        mine = &o;
        break;
      }
  if (!mine) pilot_stop("read/write lock owner table exhausted", address);
  mine->identity = me;

  if (ordinal == XBOX_KERNEL_RWLOCK_ACQUIRE_EXCLUSIVE || ordinal == XBOX_KERNEL_RWLOCK_ACQUIRE_SHARED) {
    const bool exclusive = ordinal == XBOX_KERNEL_RWLOCK_ACQUIRE_EXCLUSIVE;
    // An exclusive request from a thread with a shared hold would wait for that hold to end, which
    // it never could. Repeated shared entry is accepted only while no writer is queued.
    if (r->exclusive_owner == me || mine->waiting || (exclusive && mine->shared_holds > 0) ||
        (!exclusive && mine->shared_holds > 0 && r->writers_waiting > 0))
      pilot_stop("unsupported recursive read/write lock acquisition or upgrade", address);
    if (r->lock_count == 0x7FFFFFFF) pilot_stop("read/write lock count overflow", address);
    const bool was_free = r->lock_count == -1;
    // Waiters are counted too, so a release can tell from this number alone whether anyone is
    // left.
    r->lock_count += 1;
    bool wait = false;
    if (exclusive) {
      if (was_free)
        r->exclusive_owner = me;
      else
        ++r->writers_waiting, wait = true;
    } else if (was_free || (r->readers_entry > 0 && r->writers_waiting == 0) || mine->shared_holds > 0) {
      ++r->readers_entry;
      ++mine->shared_holds;
    } else {
      ++r->readers_waiting, wait = true;
    }
    if (wait) {
      mine->waiting = int32_t(ordinal);
      host_handle object = exclusive ? r->writer_event : r->reader_semaphore;
      // The guest copy must match the mirror before the lock is dropped, because the next caller
      // starts with rwlock_check. The slot stays reserved during the wait through its identity.
      rwlock_writeback(r);
      pilot_unlock(&g_rwlock_lock);
      // Gives up the scheduler while blocked so that other threads can run and release the lock.
      // It is reacquired before the table lock is retaken, so that wait never happens with the
      // table locked.
      const int released = pilot_sched_release_for_block();
      const uint32_t w = host_wait_for_single(object, HOST_INFINITE);
      if (released) pilot_sched_reacquire();
      if (w != 0) pilot_stop("read/write lock host wait failed", host_get_last_error());
      pilot_lock(&g_rwlock_lock);
      rwlock_check(r);
      // The releasing thread has already moved this waiter out of the waiting count and, for a
      // reader, into readers_entry. Only ownership is recorded here; adjusting the counters again
      // would count it twice.
      if (exclusive)
        r->exclusive_owner = me;
      else
        ++mine->shared_holds;
      mine->waiting = 0;
    }
  } else {
    bool shared_release;
    if (r->exclusive_owner == me) {
      r->exclusive_owner = 0;
      shared_release = false;
    } else {
      if (mine->shared_holds <= 0) pilot_stop("read/write lock release without ownership", address);
      --mine->shared_holds;
      shared_release = true;
    }
    r->lock_count -= 1;
    // Below zero means no holder and no waiter remain, so there is nobody to wake.
    if (r->lock_count < 0) {
      r->readers_entry = 0;
    } else {
      bool admit_writer = false;
      if (shared_release) {
        --r->readers_entry;
        // Readers queue behind active readers only when a writer is waiting, so once the last
        // reader leaves, the next in line is a writer.
        admit_writer = r->readers_entry == 0;
      } else if (r->readers_waiting > 0) {
        // A leaving writer admits all queued readers as one batch, ahead of queued writers. With
        // two readers and one writer waiting, lock_count drops from 3 to 2, readers_entry becomes
        // 2 and the semaphore is released by 2. The second of those readers to leave brings
        // readers_entry to 0 and admits the writer.
        const uint32_t n = r->readers_waiting;
        r->readers_entry = n;
        r->readers_waiting = 0;
        if (!host_release_semaphore(r->reader_semaphore, int32_t(n), nullptr))
          pilot_stop("read/write lock reader grant failed", host_get_last_error());
      } else {
        admit_writer = true;
      }
      if (admit_writer) {
        if (r->writers_waiting == 0) pilot_stop("read/write lock missing queued writer", address);
        // Until the chosen writer wakes, lock_count is at least 0 and readers_entry is 0, so
        // newcomers see a busy lock and queue instead of slipping in ahead of it.
        --r->writers_waiting;
        if (!host_set_event(r->writer_event)) pilot_stop("read/write lock writer grant failed", host_get_last_error());
      }
    }
    // Frees the slot for another thread once this one has no hold left; a thread with remaining
    // shared holds keeps it.
    if (mine->shared_holds == 0 && mine->waiting == 0) *mine = owner_slot{};
  }
  rwlock_writeback(r);
  pilot_unlock(&g_rwlock_lock);
  pilot_kernel_pop(1);
  return 1;
}

}  // extern "C"
