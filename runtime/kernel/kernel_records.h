// Layouts of the console's kernel records that the title allocates and the
// kernel services read and write in guest memory: dispatcher objects, timers,
// DPCs, critical sections, read/write locks, shutdown registrations and the
// SHA-1 context. Byte offsets from the record's guest address; the records
// other libraries share (list links, counted strings, object attributes, I/O
// status blocks) are in xbox/nt_objects.h.
#pragma once

#include <cstdint>

#include "xbox/nt_objects.h"

namespace kernel {

// The header every waitable object starts with.
inline constexpr uint32_t DISPATCHER_TYPE = 0;      // u8, one of OBJECT_*
inline constexpr uint32_t DISPATCHER_ABSOLUTE = 1;  // u8, timers: the due time is absolute
inline constexpr uint32_t DISPATCHER_SIZE = 2;      // u8, the object's size in dwords
inline constexpr uint32_t DISPATCHER_INSERTED = 3;  // u8, timers: armed
inline constexpr uint32_t DISPATCHER_SIGNAL_STATE = 4;
inline constexpr uint32_t DISPATCHER_WAIT_LIST = 8;  // a list head
inline constexpr uint32_t DISPATCHER_BYTES = 16;     // also the size of an event

// Object types in DISPATCHER_TYPE (the DPC's in DPC_TYPE).
inline constexpr uint8_t OBJECT_NOTIFICATION_EVENT = 0;
inline constexpr uint8_t OBJECT_SYNCHRONIZATION_EVENT = 1;  // a satisfied wait resets it
inline constexpr uint8_t OBJECT_SEMAPHORE = 5;
inline constexpr uint8_t OBJECT_NOTIFICATION_TIMER = 8;
inline constexpr uint8_t OBJECT_SYNCHRONIZATION_TIMER = 9;
inline constexpr uint16_t OBJECT_DPC = 19;
// The synchronization kinds have this bit of the type set.
inline constexpr uint8_t OBJECT_SYNCHRONIZATION_BIT = 1;

// A semaphore: the header, then its limit.
inline constexpr uint32_t SEMAPHORE_LIMIT = 16;
inline constexpr uint32_t SEMAPHORE_BYTES = 20;

// A timer: the header, then its due time, timer-list link, DPC and period.
inline constexpr uint32_t TIMER_DUE_TIME = 16;  // u64, 100 ns units of interrupt time
inline constexpr uint32_t TIMER_LIST = 24;      // a list link
inline constexpr uint32_t TIMER_DPC = 32;
inline constexpr uint32_t TIMER_PERIOD = 36;  // milliseconds, 0 for a one-shot timer
inline constexpr uint32_t TIMER_BYTES = 40;

// A deferred procedure call.
inline constexpr uint32_t DPC_TYPE = 0;      // u16, OBJECT_DPC
inline constexpr uint32_t DPC_INSERTED = 2;  // u8, queued
inline constexpr uint32_t DPC_LIST = 4;      // a list link
inline constexpr uint32_t DPC_ROUTINE = 12;
inline constexpr uint32_t DPC_CONTEXT = 16;
inline constexpr uint32_t DPC_ARGUMENT1 = 20;
inline constexpr uint32_t DPC_ARGUMENT2 = 24;
inline constexpr uint32_t DPC_BYTES = 28;

// A critical section: a synchronization event's header, then its counters.
inline constexpr uint32_t CRITICAL_SECTION_LOCK_COUNT = 16;  // -1 when free
inline constexpr uint32_t CRITICAL_SECTION_RECURSION = 20;
inline constexpr uint32_t CRITICAL_SECTION_OWNER = 24;  // the owning thread object
inline constexpr uint32_t CRITICAL_SECTION_BYTES = 28;

// A read/write lock: four counters, a writer event and a reader semaphore.
inline constexpr uint32_t RWLOCK_LOCK_COUNT = 0;  // -1 when free
inline constexpr uint32_t RWLOCK_WRITERS_WAITING = 4;
inline constexpr uint32_t RWLOCK_READERS_WAITING = 8;
inline constexpr uint32_t RWLOCK_READERS_ENTRY = 12;
inline constexpr uint32_t RWLOCK_WRITER_EVENT = 16;
inline constexpr uint32_t RWLOCK_READER_SEMAPHORE = 32;
inline constexpr uint32_t RWLOCK_BYTES = RWLOCK_READER_SEMAPHORE + SEMAPHORE_BYTES;

// A shutdown notification registration {routine, priority, list link}.
inline constexpr uint32_t SHUTDOWN_ROUTINE = 0;
inline constexpr uint32_t SHUTDOWN_PRIORITY = 4;
inline constexpr uint32_t SHUTDOWN_LIST = 8;  // a list link
inline constexpr uint32_t SHUTDOWN_BYTES = 16;

// The memory statistics record the title passes (its length word set).
inline constexpr uint32_t MEMSTAT_LENGTH = 0;
inline constexpr uint32_t MEMSTAT_TOTAL_PAGES = 4;
inline constexpr uint32_t MEMSTAT_AVAILABLE_PAGES = 8;
inline constexpr uint32_t MEMSTAT_COMMITTED_BYTES = 12;
inline constexpr uint32_t MEMSTAT_RESERVED_BYTES = 16;
inline constexpr uint32_t MEMSTAT_CACHE_PAGES = 20;
inline constexpr uint32_t MEMSTAT_POOL_PAGES = 24;
inline constexpr uint32_t MEMSTAT_STACK_PAGES = 28;
inline constexpr uint32_t MEMSTAT_IMAGE_PAGES = 32;
inline constexpr uint32_t MEMSTAT_BYTES = 36;

// The title's SHA-1 context: the five state words, the byte count (high
// word first) and the pending block.
inline constexpr uint32_t SHA_STATE = 24;
inline constexpr uint32_t SHA_COUNT_HIGH = 44;
inline constexpr uint32_t SHA_COUNT_LOW = 48;
inline constexpr uint32_t SHA_BLOCK = 52;
inline constexpr uint32_t SHA_BYTES = 116;

}  // namespace kernel
