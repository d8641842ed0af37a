// Private to the host platform layer.
#pragma once

#include "host_platform.h"

#include <ctime>

[[noreturn]] void host_fatal(const char* what, int code);
uint64_t host_monotonic_ns();
uint64_t host_wall_ns();
timespec host_monotonic_deadline(uint64_t from_now_ns);

enum : uint32_t {
  HOST_OBJECT_EVENT = 1,
  HOST_OBJECT_SEMAPHORE = 2,
  HOST_OBJECT_TIMER = 3,
  HOST_OBJECT_THREAD = 4,
  HOST_OBJECT_MUTANT = 5,
};

struct host_apc {
  host_apc* next;
  host_apc_routine routine;
  uintptr_t argument;
};

struct host_object {
  host_object* next;
  uint32_t type;
  int32_t references;
  uint32_t manual_reset;
  uint32_t signalled;
  int32_t count;
  int32_t maximum;
  uint32_t released;
  uint32_t exited;
  int32_t priority;
  uint32_t boost_disabled;
  uint64_t due;
  uint64_t period;
  uint32_t wall_clock_due;
  pthread_t host_thread;
  uint32_t thread_id;
  uint32_t exit_code;
  host_thread_routine start_routine;
  void* parameter;
  uint32_t owner_thread_id;
  host_apc* apc_queue;
  // Waits in progress on this record. A record whose last reference is
  // dropped leaves the list at once but is freed only when no wait holds it.
  int32_t waiters;
  uint32_t linked;
};

// Strict UTF-8 conversions shared inside the layer. Both return 0 on success,
// or the last-error value (87 invalid input, 122 output full) without setting
// it. The count is what was (or, with a null output, would be) produced.
uint32_t host_encode_utf8(const host_wchar* source, size_t chars, char* out, size_t capacity, size_t* produced);
uint32_t host_decode_utf8(const char* source, size_t bytes, host_wchar* out, size_t capacity, size_t* produced);
