// Guest threads, dispatcher objects and waits, and locks, with threads made
// through the kernel's own thread service under the guest CPU scheduler.
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "runtime/core/host/host_platform.h"
#include "runtime/core/memory/guest_memory.h"
#include "runtime/core/scheduler.h"
#include "tests/kernel/kernel_rig.h"

namespace {

// SetUp runs before each test, but statics and kernel counters last for the whole process. That is
// why tests reset their statics by assignment and why no check relies on a fixed handle value.
class Threads : public ::testing::Test {
 protected:
  void SetUp() override { kernel_rig_setup(); }
};

// The low six bits of a thread handle are its slot, and the slot alone picks the region: handle
// 0x40000041 has slot 1, so its region starts one PILOT_THREAD_REGION_BYTES above the base. The
// serial bits play no part, so a reused slot gets the same address.
uint32_t region_of(uint32_t handle) { return PILOT_THREAD_REGION_BASE + (handle & 63) * PILOT_THREAD_REGION_BYTES; }

// NtWaitForSingleObject on a handle without time limit.
uint32_t wait_handle(uint32_t handle) { return kcall(233, {handle, 0, 0}); }

// Filled in by the created thread from its own context and its fs block, then compared by the test
// once the thread has ended. The tls array is copied out because the region is released when the
// handle is closed.
struct seen_start {
  uint32_t argument, fs, esp, ret, stack_base, stack_limit, tls_pointer, thread_id;
  uint8_t tls[16];
};

// The thread's region is laid out from the top down: 16 bytes of TLS end at region + 0x100000, and
// the first stack frame sits below them. The thread only records what it finds, and the test
// checks it after the wait.
TEST_F(Threads, CreatedThreadRunsWithItsContextRegionAndTlsCopy) {
  // TLS directory: raw data start and end.
  const uint32_t raw = rig_alloc(8), directory = rig_alloc(24);
  std::memcpy(pilot_guest_ptr(raw), "TLSDATA!", 8);
  pilot_guest_write_u32(directory, raw);
  pilot_guest_write_u32(directory + 4, raw + 8);
  pilot_kernel_set_image_info(0x20000, directory);

  // A static local can be used in a lambda without a capture, which is how the routines in these
  // tests hand results back to the test that made the thread.
  static seen_start seen;
  uint32_t handle = 0;
  ASSERT_EQ(rig_create_thread(
                [](uint32_t argument) {
                  const pilot_guest_context& c = pilot_guest_ctx;
                  seen.argument = argument;
                  seen.fs = c.fs_base;
                  seen.esp = c.esp;
                  seen.ret = pilot_guest_read_u32(c.esp);
                  seen.stack_base = pilot_guest_read_u32(c.fs_base + 4);
                  seen.stack_limit = pilot_guest_read_u32(c.fs_base + 8);
                  seen.tls_pointer = pilot_guest_read_u32(c.fs_base + 0x1028);
                  seen.thread_id = pilot_guest_read_u32(c.fs_base + 0x112C);
                  std::memcpy(seen.tls, pilot_guest_ptr(seen.tls_pointer), 16);
                  return 0x1234u;
                },
                0xCAFE, &handle, 0, 16),
            0u);
  // A thread handle has 4 in its top four bits, a 22-bit serial below them and the slot in the low
  // six bits.
  EXPECT_EQ(handle >> 28, 4u);
  const uint32_t region = region_of(handle);
  EXPECT_EQ(wait_handle(handle), 0u);
  ASSERT_EQ(pilot_kernel_wait_threads_ended(60000), 1);
  const uint32_t top = region + 0x100000;
  EXPECT_EQ(seen.argument, 0xCAFEu);
  EXPECT_EQ(seen.fs, region);
  EXPECT_EQ(seen.stack_base, top);
  EXPECT_EQ(seen.stack_limit, top - 0x20000);  // the image's default stack size
  EXPECT_EQ(seen.tls_pointer, top - 16);
  // Three words lie below the TLS block, which is first rounded down to 16 bytes: the return
  // address and then the two contexts, hence 12.
  EXPECT_EQ(seen.esp, ((top - 16) & ~15u) - 12);  // a zero return address below the two contexts
  EXPECT_EQ(seen.ret, 0u);
  // The raw data is 8 bytes while 16 were asked for, so the rest of the thread's copy must read as
  // zero.
  EXPECT_EQ(std::memcmp(seen.tls, "TLSDATA!\0\0\0\0\0\0\0\0", 16), 0);
  const pilot_kernel_thread_view v = pilot_kernel_thread_state(handle & 63);
  EXPECT_TRUE(v.exited);
  // Closing the last reference retires the thread and releases its region.
  EXPECT_EQ(kcall(187, {handle}), 0u);
  EXPECT_FALSE(pilot_kernel_thread_state(handle & 63).used);
  EXPECT_FALSE(pilot_kernel_guest_readable(region, 4));
  EXPECT_EQ(kcall(187, {handle}), 0xC0000008u);
  // Takes the TLS directory away again before the next thread is created.
  pilot_kernel_set_image_info(0, 0);

  // The slot comes back with a new serial in its handle.
  uint32_t next = 0;
  ASSERT_EQ(rig_create_thread([](uint32_t) { return 0u; }, 0, &next), 0u);
  EXPECT_EQ(next & 63, handle & 63);
  // The serial makes an old handle differ from the one that now uses its slot. With slot 1 and
  // serial 1 the handle is 0x40000041, and the next one is 0x40000081.
  EXPECT_EQ(next >> 6 & 0x3FFFFF, (handle >> 6 & 0x3FFFFF) + 1);
  EXPECT_EQ(wait_handle(next), 0u);
  EXPECT_EQ(kcall(187, {next}), 0u);
}

// A chosen guest CPU pins every created title thread; the creating thread and
// the rest of the process keep their affinity.
TEST_F(Threads, CreatedThreadsRunPinnedToTheGuestCpu) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  // Searches down from the top for the highest CPU this thread may run on, so the pin names one
  // the host really allows.
  int cpu = CPU_SETSIZE - 1;
  while (cpu > 0 && !CPU_ISSET(cpu, &allowed)) --cpu;
  host_group_affinity pin{};
  pin.mask = uint64_t(1) << cpu;
  pilot_guest_cpu_pin_set(&pin);
  static cpu_set_t seen;
  uint32_t handle = 0;
  ASSERT_EQ(rig_create_thread(
                [](uint32_t) {
                  CPU_ZERO(&seen);
                  sched_getaffinity(0, sizeof seen, &seen);
                  return 0u;
                },
                0, &handle),
            0u);
  EXPECT_EQ(wait_handle(handle), 0u);
  EXPECT_EQ(kcall(187, {handle}), 0u);
  // The pin is cleared before the checks, so it is gone even if the assertion below ends the test
  // early.
  pilot_guest_cpu_pin_set(nullptr);
  EXPECT_EQ(CPU_COUNT(&seen), 1);
  EXPECT_TRUE(CPU_ISSET(cpu, &seen));
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  EXPECT_TRUE(CPU_EQUAL(&mine, &allowed));
}

// A title thread that ends inside a graphics callback frame stops the run;
// one that ends outside gives its frame page back.
TEST_F(Threads, ThreadEndRetiresItsGraphicsCallFrame) {
  PLOV_EXPECT_STOP(
      {
        uint32_t handle = 0;
        rig_create_thread(
            [](uint32_t) {
              // A depth of 1 when the routine returns is what marks the thread as still inside a
              // callback frame. The outer wait is there only to let the thread reach its end.
              pilot_guest_ctx.graphics_frame_depth = 1;
              return 0u;
            },
            0, &handle);
        wait_handle(handle);
      },
      "thread exits inside graphics ABI callback", 1);

  static uint32_t page = 0;
  uint32_t size = 0x1000;
  // The initialiser of a static runs once per process, so the address is cleared here as well: the
  // commit call takes it as input and writes the chosen page back to it.
  page = 0;
  ASSERT_EQ(pilot_vm_commit_budgeted(&page, 0, &size, 0x3000, 0x04), 0u);
  ASSERT_TRUE(pilot_kernel_guest_writable(page, 0x1000));
  uint32_t handle = 0;
  ASSERT_EQ(rig_create_thread(
                [](uint32_t) {
                  pilot_guest_ctx.graphics_frame_page = page;
                  return 0u;
                },
                0, &handle),
            0u);
  EXPECT_EQ(wait_handle(handle), 0u);
  EXPECT_EQ(kcall(187, {handle}), 0u);
  // The test never frees the page itself, so an unreadable page shows that the end of the thread
  // released it through graphics_frame_page.
  EXPECT_FALSE(pilot_kernel_guest_readable(page, 0x1000));
}

// A null handle pointer is answered with a status the guest can act on, while a size or routine
// out of scope stops the run. For the sizes the reported value is still the routine, not the size.
TEST_F(Threads, CreationRefusesNullHandleAndStopsOnOversizeOrForeignRoutine) {
  const uint32_t out = rig_alloc(8);
  EXPECT_EQ(kcall(255, {0, 0, 0, 0, 0, 0, 0, 0, 0, RIG_THREAD_ROUTINE}), 0xC000000Du);
  PLOV_EXPECT_STOP(kcall(255, {out, 0, 0xC1000, 0, 0, 0, 0, 0, 0, RIG_THREAD_ROUTINE}),
                   "thread allocation exceeds pilot scope", RIG_THREAD_ROUTINE);
  PLOV_EXPECT_STOP(kcall(255, {out, 0, 0x2000, 0x1800, 0, 0, 0, 0, 0, RIG_THREAD_ROUTINE}),
                   "thread allocation exceeds pilot scope", RIG_THREAD_ROUTINE);
  PLOV_EXPECT_STOP(kcall(255, {out, 0, 0, 0, 0, 0, 0, 0, 0, RIG_NOT_CODE}), "thread entry not generated", RIG_NOT_CODE);
}

// The last creation argument is the starting suspend count. Suspend and resume both write the
// count as it was before the call, so 1 -> 2 reports 1 and 2 -> 1 reports 2.
TEST_F(Threads, SuspendedThreadRunsOnlyAfterItsCountReachesZero) {
  static std::atomic<int> ran{0};
  ran = 0;
  uint32_t handle = 0;
  ASSERT_EQ(rig_create_thread([](uint32_t) { return uint32_t(++ran); }, 0, &handle, 1), 0u);
  const uint32_t previous = rig_alloc(4);
  EXPECT_EQ(kcall(231, {handle, previous}), 0u);  // suspend: 1 -> 2
  EXPECT_EQ(pilot_guest_read_u32(previous), 1u);
  EXPECT_EQ(kcall(224, {handle, previous}), 0u);  // resume: 2 -> 1
  EXPECT_EQ(pilot_guest_read_u32(previous), 2u);
  EXPECT_EQ(pilot_kernel_thread_state(handle & 63).suspend_count, 1u);
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(kcall(224, {handle, 0}), 0u);  // 1 -> 0: runs
  EXPECT_EQ(wait_handle(handle), 0u);
  EXPECT_EQ(ran.load(), 1);
  // An ended thread whose handle is still open gives a different status from a closed handle,
  // which is the difference between this check and the last one.
  EXPECT_EQ(kcall(231, {handle, 0}), 0xC000004Bu);  // exited
  EXPECT_EQ(kcall(187, {handle}), 0u);
  EXPECT_EQ(kcall(231, {handle, 0}), 0xC0000008u);
}

// The thread is created suspended so that its priority can be changed and read while it is certain
// to be alive. The two successful ordinal 246 calls each take a reference, and those are what keep
// the record after the handle is closed.
TEST_F(Threads, PrioritiesAndObjectReferences) {
  uint32_t handle = 0;
  ASSERT_EQ(rig_create_thread([](uint32_t) { return 0u; }, 0, &handle, 1), 0u);
  const uint32_t out = rig_alloc(4);
  EXPECT_EQ(kcall(246, {handle, 0xE7005000, out}), 0u);
  const uint32_t object = pilot_guest_read_u32(out);
  // The object lies at a fixed offset in the thread's region, so its address follows from the
  // slot.
  EXPECT_EQ(object, region_of(handle) + 0x1000);
  // Type 0 accepts the handle without a type check, whereas a type that does not match gives a
  // status. The failed calls below add no reference, since two releases are enough to free the
  // record later.
  EXPECT_EQ(kcall(246, {handle, 0, out}), 0u);
  EXPECT_EQ(kcall(246, {handle, 0x1234, out}), 0xC0000024u);
  EXPECT_EQ(kcall(246, {0x40000FFF, 0, out}), 0xC0000008u);
  EXPECT_EQ(kcall(246, {handle, 0, 0}), 0xC000000Du);

  // Each row gives the increment asked for, the value the kernel then reports and the host
  // priority it maps to. Beyond the ends it saturates: 20 is stored as 16 with host 15, and -20 as
  // -16 with host -15. In between, -9 becomes -7 with host -2.
  struct row {
    int32_t increment, stored, host;
  } rows[] = {{20, 16, 15}, {5, 5, 2}, {-20, -16, -15}, {-9, -7, -2}, {1, 1, 1}, {0, 0, 0}};
  int32_t previous = 0;
  for (const row& r : rows) {
    // The call returns the value it replaces, as stored and not as asked for: the second row, 5,
    // gets back 16 although the first asked for 20.
    EXPECT_EQ(int32_t(kcall(143, {object, uint32_t(r.increment)})), previous) << r.increment;
    EXPECT_EQ(int32_t(kcall(124, {object})), r.stored);
    EXPECT_EQ(pilot_kernel_thread_state(handle & 63).host_priority, r.host) << r.increment;
    previous = r.stored;
  }
  EXPECT_EQ(kcall(144, {object, 1}), 0u);
  EXPECT_EQ(kcall(144, {object, 0}), 1u);

  // Two references, the thread ends, the handle is closed: the record lives
  // on until the last reference goes.
  kcall(224, {handle, 0});
  EXPECT_EQ(wait_handle(handle), 0u);
  EXPECT_EQ(kcall(187, {handle}), 0u);
  EXPECT_TRUE(pilot_kernel_thread_state(handle & 63).used);
  int64_t change = 0;
  // This ordinal takes its object in ecx rather than on the stack, so the register has to be
  // loaded before each call and the argument list stays empty.
  pilot_guest_ctx.ecx = object;
  kcall(250, {}, &change);
  EXPECT_EQ(change, 4);  // only the return address
  EXPECT_TRUE(pilot_kernel_thread_state(handle & 63).used);
  pilot_guest_ctx.ecx = object;
  kcall(250, {});
  // The second release drops the last reference and frees the slot. A third one therefore finds no
  // owned object at this address and stops.
  EXPECT_FALSE(pilot_kernel_thread_state(handle & 63).used);
  pilot_guest_ctx.ecx = object;
  PLOV_EXPECT_STOP(kcall(250, {}), "unowned thread object", object);
}

TEST_F(Threads, TerminationEndsTheCreatedThreadButStopsOnTheBootstrapThread) {
  static std::atomic<int> after{0};
  after = 0;
  uint32_t handle = 0;
  ASSERT_EQ(rig_create_thread(
                [](uint32_t) {
                  // The call does not return to the routine, so the increment after it must not
                  // happen and the counter stays at 0.
                  kcall(258, {0x77});
                  ++after;
                  return 0u;
                },
                0, &handle),
            0u);
  EXPECT_EQ(wait_handle(handle), 0u);
  EXPECT_EQ(after.load(), 0);
  EXPECT_TRUE(pilot_kernel_thread_state(handle & 63).exited);
  EXPECT_EQ(kcall(187, {handle}), 0u);
  EXPECT_FALSE(pilot_kernel_thread_state(handle & 63).used);
  // The test's own thread was not made by the thread service, so ending it stops the run, with the
  // ordinal as the reported value. The wait and the close above are done first, while the created
  // thread's record can still be looked at.
  PLOV_EXPECT_STOP(kcall(258, {0}), "bootstrap thread termination", 258);
  const uint32_t out = rig_alloc(4);
  PLOV_EXPECT_STOP(kcall(246, {0xFFFFFFFE, 0, out}), "non-title current-thread object is unqualified", 0xFFFFFFFE);
  PLOV_EXPECT_STOP(kcall(246, {0x50000001, 0, out}), "non-thread object reference is unqualified", 0x50000001);
}

// Without the scheduler every created thread runs freely; a suspended one
// waits at its yield point on the thread table's condition.
void unscheduled_child(void*) {
  // Runs in a child process, so a failure is reported through stderr and the exit status, both of
  // which the parent test shows. _exit does not flush stdio, hence the explicit flush.
  auto check = [](bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "[CHECK FAILED] %s\n", what);
      std::fflush(stderr);
      _exit(1);
    }
  };
  // The scheduler is turned off before the rig is set up, so that neither the setup nor the
  // threads made later run under it.
  pilot_sched_set_enabled(0);
  kernel_rig_setup();
  static std::atomic<int> ran{0};
  static uint32_t event;
  event = rig_alloc(16);
  kcall(108, {event, 1, 0});
  uint32_t suspended = 0, waiter = 0;
  check(rig_create_thread([](uint32_t) { return uint32_t(++ran); }, 0, &suspended, 1) == 0, "create suspended");
  check(rig_create_thread(
            [](uint32_t) {
              kcall(159, {event, 0, 0, 0, 0});
              return uint32_t(++ran);
            },
            0, &waiter) == 0,
        "create waiter");
  // Only the event waiter counts as a pending wait. The suspended thread is held too, but at its
  // yield point, so the expected number is 1 and not 2.
  check(rig_block_until([] { return pilot_kernel_pending_waits() == 1; }), "waiter blocks");
  check(ran == 0, "suspended thread did not run");
  kcall(145, {event, 0, 0});
  check(kcall(233, {waiter, 0, 0}) == 0, "waiter ends");
  // The waiter's own increment accounts for the 1; a 2 here would mean the suspended thread had
  // slipped through.
  check(ran == 1, "only the waiter ran");
  kcall(224, {suspended, 0});
  check(kcall(233, {suspended, 0, 0}) == 0, "resumed thread ends");
  check(ran == 2, "resumed thread ran");
}

TEST_F(Threads, WithoutTheSchedulerThreadsRunFreelyAndSuspensionHolds) {
  const plov_rig_child_result r = plov_rig_run_in_child(unscheduled_child, nullptr);
  EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
}

// The owner value is the slot plus one, with 0 for a free CPU. This thread registers as slot 0 and
// so shows up as owner 1, and it must own the CPU first for the giving up to be visible.
TEST_F(Threads, BlockingOrdinalGivesUpTheGuestCpuAndTakesItBack) {
  pilot_sched_register_thread(0, 0, 0);
  pilot_sched_enter_guest(0);
  ASSERT_EQ(pilot_sched_owner(), 1u);
  static std::atomic<uint32_t> owner_seen{0};
  uint32_t handle = 0;
  ASSERT_EQ(rig_create_thread(
                [](uint32_t) {
                  owner_seen = pilot_sched_owner();
                  return 0u;
                },
                0, &handle),
            0u);
  // The created thread can only run while this one waits without the CPU.
  EXPECT_EQ(kcall(233, {handle, 0, 0}), 0u);
  EXPECT_EQ(owner_seen.load(), (handle & 63) + 1);
  EXPECT_EQ(pilot_sched_owner(), 1u);
  EXPECT_EQ(kcall(187, {handle}), 0u);  // closing a thread handle does not release it
  EXPECT_EQ(pilot_sched_owner(), 1u);
  // Closing a file handle does: the file services see a free guest CPU.
  static uint32_t owner_at_close = 99;
  // The preset 99 is neither free nor a real owner here, so the later check for 0 also proves that
  // the close callback ran.
  pilot_kernel_set_file_handle_services(
      [](uint32_t) {
        owner_at_close = pilot_sched_owner();
        return 0u;
      },
      nullptr);
  // A handle with 5 in its top four bits is passed to the file services, unlike the thread handle
  // closed above.
  EXPECT_EQ(kcall(187, {0x50000007}), 0u);
  EXPECT_EQ(owner_at_close, 0u);
  EXPECT_EQ(pilot_sched_owner(), 1u);
  // The callback is taken out and the CPU released so that neither outlives this test.
  pilot_kernel_set_file_handle_services(nullptr, nullptr);
  pilot_sched_release_at_exit();
}

// ---- events and waits ------------------------------------------------------

uint32_t make_event(uint32_t type, uint32_t state) {
  // The object takes 16 bytes: the signal state is at +4 and the head of the wait list at +8.
  const uint32_t e = rig_alloc(16);
  kcall(108, {e, type, state});
  return e;
}

// Reads the guest word directly and so neither waits nor consumes the signal.
int32_t signal_state(uint32_t object) { return int32_t(pilot_guest_read_u32(object + 4)); }

TEST_F(Threads, SynchronizationEventWakesExactlyOneOfTwoWaiters) {
  const uint32_t event = make_event(1, 0);
  EXPECT_EQ(pilot_guest_read_u32(event + 8), event + 8);  // self-linked wait list
  EXPECT_EQ(pilot_guest_ptr(event)[2], 4);
  static std::atomic<int> woken{0};
  woken = 0;
  uint32_t h1 = 0, h2 = 0;
  // The wait has a null timeout pointer, so the routine gets past it only when the event is
  // signalled.
  auto waiter = [](uint32_t e) {
    const uint32_t r = kcall(159, {e, 0, 0, 0, 0});
    ++woken;
    return r;
  };
  ASSERT_EQ(rig_create_thread(waiter, event, &h1), 0u);
  ASSERT_EQ(rig_create_thread(waiter, event, &h2), 0u);
  // Both threads must be blocked before the first set. Otherwise a late waiter could find the
  // signal still there, and the test would no longer show one set waking one of two.
  ASSERT_TRUE(rig_block_until([] { return pilot_kernel_pending_waits() == 2; }));
  EXPECT_EQ(kcall(145, {event, 0, 0}), 0u);  // previous state
  // Both halves matter: one thread has passed its wait while the other is still counted as
  // waiting. If one set released both, this condition could not hold.
  ASSERT_TRUE(rig_block_until([] { return woken == 1 && pilot_kernel_pending_waits() == 1; }));
  EXPECT_EQ(signal_state(event), 0);  // the wake consumed the signal
  EXPECT_EQ(kcall(145, {event, 0, 0}), 0u);
  ASSERT_TRUE(rig_block_until([] { return woken == 2; }));
  EXPECT_EQ(wait_handle(h1), 0u);
  EXPECT_EQ(wait_handle(h2), 0u);
  kcall(187, {h1});
  kcall(187, {h2});
}

TEST_F(Threads, NotificationEventReleasesEveryWaiterAndStaysSignalled) {
  const uint32_t event = make_event(0, 0);
  static std::atomic<int> woken{0};
  woken = 0;
  uint32_t h[3];
  for (uint32_t& handle : h)
    ASSERT_EQ(rig_create_thread(
                  [](uint32_t e) {
                    const uint32_t r = kcall(159, {e, 0, 0, 0, 0});
                    ++woken;
                    return r;
                  },
                  event, &handle),
              0u);
  ASSERT_TRUE(rig_block_until([] { return pilot_kernel_pending_waits() == 3; }));
  EXPECT_EQ(kcall(145, {event, 0, 0}), 0u);
  ASSERT_TRUE(rig_block_until([] { return woken == 3; }));
  // Unlike the type 1 event above, a type 0 event keeps its signal after releasing its waiters, so
  // the state stays 1 until the reset.
  EXPECT_EQ(signal_state(event), 1);
  EXPECT_EQ(kcall(138, {event}), 1u);  // reset returns the previous state
  EXPECT_EQ(signal_state(event), 0);
  for (uint32_t handle : h) {
    EXPECT_EQ(wait_handle(handle), 0u);
    kcall(187, {handle});
  }
}

TEST_F(Threads, WaitAllDoesNotConsumeASignalItCannotUseAndPollsReturnAtOnce) {
  const uint32_t sync = make_event(1, 1), notification = make_event(0, 0);
  // The test never writes to zero; its address is passed as the timeout of a poll, which returns
  // at once. A null pointer in the same place would mean waiting without limit.
  const uint32_t array = rig_alloc(8), zero = rig_alloc(8);
  pilot_guest_write_u32(array, sync);
  pilot_guest_write_u32(array + 4, notification);
  int64_t change = 0;
  // Wait-all can't be met because the second event is clear, so it returns 258 and must leave the
  // first event's signal in place. The change is the stack taken back, the return address plus the
  // arguments: 4 + 8 * 4 = 36.
  EXPECT_EQ(kcall(158, {2, array, 0, 0, 0, 0, zero, 0}, &change), 258u);
  EXPECT_EQ(change, 36);
  EXPECT_EQ(signal_state(sync), 1);
  // Wait-any takes the first signalled object and consumes it (synchronization type).
  EXPECT_EQ(kcall(158, {2, array, 1, 0, 0, 0, zero, 0}), 0u);
  EXPECT_EQ(signal_state(sync), 0);
  EXPECT_EQ(kcall(159, {sync, 0, 0, 0, zero}, &change), 258u);
  EXPECT_EQ(change, 24);
  kcall(145, {notification, 0, 0});
  kcall(145, {sync, 0, 0});
  // With both events set the wait-all succeeds and consumes only the synchronization event, which
  // drops to 0 while the notification event stays at 1.
  EXPECT_EQ(kcall(158, {2, array, 0, 0, 0, 0, zero, 0}), 0u);
  EXPECT_EQ(signal_state(sync), 0);
  EXPECT_EQ(signal_state(notification), 1);
  // Bad counts and types are a status, not a wait.
  EXPECT_EQ(kcall(158, {0, array, 0, 0, 0, 0, zero, 0}), 0xC000000Du);
  EXPECT_EQ(kcall(158, {2, array, 2, 0, 0, 0, zero, 0}), 0xC000000Du);
  // Both entries now name the same event, which stops the run even for wait-any.
  pilot_guest_write_u32(array + 4, sync);
  PLOV_EXPECT_STOP(kcall(158, {2, array, 1, 0, 0, 0, zero, 0}), "duplicate wait object", sync);
  PLOV_EXPECT_STOP(kcall(159, {sync, 0, 0, 1, zero}), "alertable guest wait requires APC delivery", zero);
  const uint32_t dpc = rig_alloc(28);
  kcall(107, {dpc, RIG_DPC_ROUTINE, 0});
  PLOV_EXPECT_STOP(kcall(159, {dpc, 0, 0, 0, zero}), "wait object type unsupported", dpc);
  PLOV_EXPECT_STOP(kcall(145, {sync, 0, 1}), "KeSetEvent Wait=TRUE requires scheduler handoff", sync);
}

TEST_F(Threads, RelativeKeWaitTimesOut) {
  const uint32_t event = make_event(0, 0), timeout = rig_alloc(8);
  // A negative timeout is relative and counts in units of 100 ns: 100000 * 100 ns = 10 ms.
  const int64_t ten_ms = -100000;
  std::memcpy(pilot_guest_ptr(timeout), &ten_ms, 8);
  EXPECT_EQ(kcall(159, {event, 0, 0, 0, timeout}), 258u);
  EXPECT_EQ(pilot_kernel_pending_waits(), 0u);
}

// The wait is due one hour from now and the clock is then moved two hours ahead, so the wait has
// to be checked again when the time is set. It ends as a timeout, not as a signal.
TEST_F(Threads, SettingTheSystemTimeForwardEndsAnAbsoluteWaitThatIsNowPast) {
  static std::atomic<uint32_t> result{0};
  result = 0;
  static uint32_t event, timeout;
  event = make_event(0, 0);
  timeout = rig_alloc(8);
  // One hour in units of 100 ns: 3600 s * 10000000. A positive timeout is an absolute time, unlike
  // the negative one in the test before.
  const uint64_t hour = 36000000000ull;
  const uint64_t now = pilot_kernel_system_time();
  const uint64_t due = now + hour;
  std::memcpy(pilot_guest_ptr(timeout), &due, 8);
  uint32_t handle = 0;
  ASSERT_EQ(rig_create_thread(
                [](uint32_t) {
                  result = kcall(159, {event, 0, 0, 0, timeout});
                  return 0u;
                },
                0, &handle),
            0u);
  // The waiter must already be blocked when the time changes, or it would just find its due time
  // past on entry.
  ASSERT_TRUE(rig_block_until([] { return pilot_kernel_pending_waits() == 1; }));
  const uint32_t new_time = rig_alloc(8), previous = rig_alloc(8);
  const uint64_t later = now + 2 * hour;
  std::memcpy(pilot_guest_ptr(new_time), &later, 8);
  int64_t change = 0;
  EXPECT_EQ(kcall(228, {new_time, previous}, &change), 0u);
  EXPECT_EQ(change, 12);
  EXPECT_EQ(wait_handle(handle), 0u);
  EXPECT_EQ(result.load(), 258u);
  uint64_t before;
  std::memcpy(&before, pilot_guest_ptr(previous), 8);
  // The time handed back is the one from before the jump, so it lies after the first reading but
  // short of the waiter's due time.
  EXPECT_GE(before, now);
  EXPECT_LT(before, now + hour);
  EXPECT_GE(pilot_kernel_system_time(), later);
  // Back to the host clock; bad values are statuses.
  uint64_t host = 0;
  // The system time outlasts this test, so it is brought back from two hours ahead to the host's
  // clock.
  host_system_time_100ns(&host);
  std::memcpy(pilot_guest_ptr(new_time), &host, 8);
  EXPECT_EQ(kcall(228, {new_time, 0}), 0u);
  const uint64_t tiny = 5;
  std::memcpy(pilot_guest_ptr(new_time), &tiny, 8);
  EXPECT_EQ(kcall(228, {new_time, 0}), 0xC000000Du);
  EXPECT_EQ(kcall(228, {0x40, 0}), 0xC0000005u);
  kcall(187, {handle});
}

TEST_F(Threads, DelayExecution) {
  const uint32_t interval = rig_alloc(8);
  const int64_t one_ms = -10000;
  std::memcpy(pilot_guest_ptr(interval), &one_ms, 8);
  int64_t change = 0;
  EXPECT_EQ(kcall(99, {1, 0, interval}, &change), 0u);
  EXPECT_EQ(change, 16);
  const int64_t absolute = 5;
  std::memcpy(pilot_guest_ptr(interval), &absolute, 8);
  PLOV_EXPECT_STOP(kcall(99, {1, 0, interval}), "native absolute delay unqualified", interval);
  // The interval still holds the absolute value from the check before, yet the reported reason is
  // the mode, so that is tested ahead of the interval.
  PLOV_EXPECT_STOP(kcall(99, {0, 1, interval}), "native delay APC/mode unqualified", 99);
  PLOV_EXPECT_STOP(kcall(99, {1, 0, 0x50}), "native delay interval range unqualified", 0x50);
}

TEST_F(Threads, NtEventsAndMutantsBehindWaitableHandles) {
  const uint32_t out = rig_alloc(8), info = rig_alloc(8), zero = rig_alloc(8);
  EXPECT_EQ(kcall(189, {out, 0, 1, 0}), 0u);  // synchronization, not signalled
  const uint32_t event = pilot_guest_read_u32(out);
  // Waitable handles have 3 in their top four bits and come from one counter shared by events and
  // mutants, which is why the mutant made below is event + 1.
  EXPECT_EQ(event >> 28, 3u);
  EXPECT_EQ(kcall(233, {event, 0, zero}), 0x102u);
  EXPECT_EQ(kcall(225, {event, info}), 0u);
  EXPECT_EQ(pilot_guest_read_u32(info), 0u);
  EXPECT_EQ(kcall(209, {event, info}), 0u);
  EXPECT_EQ(pilot_guest_read_u32(info), 1u);      // type
  EXPECT_EQ(pilot_guest_read_u32(info + 4), 1u);  // signalled
  // The event was set above, so this poll succeeds and consumes the signal, and the same poll
  // right after it times out.
  EXPECT_EQ(kcall(234, {event, 1, 0, zero}), 0u);
  EXPECT_EQ(kcall(233, {event, 0, zero}), 0x102u);  // consumed
  EXPECT_EQ(kcall(189, {0, 0, 1, 0}), 0xC000000Du);
  EXPECT_EQ(kcall(189, {out, 0, 2, 0}), 0xC000000Du);

  EXPECT_EQ(kcall(192, {out + 4, 0, 1}), 0u);  // owned by the caller
  const uint32_t mutant = pilot_guest_read_u32(out + 4);
  EXPECT_EQ(mutant, event + 1);
  EXPECT_EQ(kcall(186, {mutant}), 0xC0000024u);  // not an event
  EXPECT_EQ(kcall(213, {mutant, info}), 0u);
  EXPECT_EQ(int32_t(pilot_guest_read_u32(info)), 0);  // count 0: owned
  // The release is allowed because the mutant was created as owned by this thread, as its count of
  // 0 shows.
  EXPECT_EQ(kcall(221, {mutant, info}), 0u);
  EXPECT_EQ(kcall(187, {mutant}), 0u);
  EXPECT_EQ(kcall(187, {event}), 0u);
  EXPECT_EQ(kcall(187, {event}), 0xC0000008u);
  EXPECT_EQ(kcall(225, {event, 0}), 0xC0000008u);

  // A named event is outside what the runtime qualifies.
  const uint32_t attributes = rig_alloc(12);
  pilot_guest_write_u32(attributes + 4, 0x1000);
  PLOV_EXPECT_STOP(kcall(189, {out, attributes, 0, 0}), "named/inherited event outside qualified scope", attributes);
}

TEST_F(Threads, NtMultipleWaitAndSignalAndWait) {
  const uint32_t out = rig_alloc(16), handles = rig_alloc(16), zero = rig_alloc(8), info = rig_alloc(8);
  kcall(189, {out, 0, 1, 0});      // synchronization, clear
  kcall(189, {out + 4, 0, 0, 1});  // notification, set
  const uint32_t sync = pilot_guest_read_u32(out), notification = pilot_guest_read_u32(out + 4);
  pilot_guest_write_u32(handles, sync);
  pilot_guest_write_u32(handles + 4, notification);
  int64_t change = 0;
  // Wait-any returns the index of the object that ended it. The first event is clear and the
  // second set, so the result is 1.
  EXPECT_EQ(kcall(235, {2, handles, 1, 1, 0, zero}, &change), 1u);  // wait-any: the notification event
  EXPECT_EQ(change, 28);
  EXPECT_EQ(kcall(235, {2, handles, 0, 1, 0, zero}), 0x102u);  // wait-all: the first is clear
  kcall(225, {sync, 0});
  EXPECT_EQ(kcall(235, {2, handles, 0, 1, 0, zero}), 0u);
  EXPECT_EQ(kcall(233, {sync, 0, zero}), 0x102u);  // consumed by the wait-all
  pilot_guest_write_u32(handles + 8, 0x3FFFFFF1);
  // The set notification event would give 1 here, but the unknown handle at index 2 wins, so a bad
  // handle counts even behind an object that is ready.
  EXPECT_EQ(kcall(235, {3, handles, 1, 1, 0, zero}), 0xC0000008u);  // an unknown handle is the result
  pilot_guest_write_u32(handles + 4, sync);
  // (Handle values depend on what ran before in this process.)
  PLOV_EXPECT_STOP_ANY_VALUE(kcall(235, {2, handles, 0, 1, 0, zero}), "duplicate WaitAll object unqualified");
  PLOV_EXPECT_STOP(kcall(235, {0, handles, 1, 1, 0, zero}), "unqualified multi-object wait parameters", 0);
  PLOV_EXPECT_STOP(kcall(235, {65, handles, 1, 1, 0, zero}), "unqualified multi-object wait parameters", 65);
  PLOV_EXPECT_STOP(kcall(235, {1, 0x20, 1, 1, 0, zero}), "unqualified multi-object wait range", 0x20);

  // Signal one event and poll another: the signal lands even though the wait times out.
  EXPECT_EQ(kcall(186, {notification}), 0u);
  EXPECT_EQ(kcall(230, {sync, notification, 1, 0, zero}, &change), 0x102u);
  EXPECT_EQ(change, 24);
  EXPECT_EQ(kcall(209, {sync, info}), 0u);
  EXPECT_EQ(pilot_guest_read_u32(info + 4), 1u);
  EXPECT_EQ(kcall(209, {sync, 0}), 0xC000000Du);
  // The target event is clear and the timeout pointer null, so this call would have to block after
  // signalling, and it stops instead.
  PLOV_EXPECT_STOP_ANY_VALUE(kcall(230, {sync, notification, 1, 0, 0}),
                             "native signal/wait blocking target unqualified");
  PLOV_EXPECT_STOP(kcall(230, {0x40000001, sync, 1, 0, zero}), "native signal/wait signal type unqualified",
                   0x40000001);
  PLOV_EXPECT_STOP(kcall(230, {sync, notification, 0, 1, zero}), "native signal/wait APC/mode unqualified", 230);
  kcall(187, {sync});
  kcall(187, {notification});
}

TEST_F(Threads, WaitableHandleCounterEndsAtTheThreadRange) {
  const uint32_t out = rig_alloc(8);
  // 0x3FFFFFFF is the last value with 3 in its top four bits. It can still be handed out, but the
  // next one would be 0x40000000, which reads as a thread handle, so the run stops.
  pilot_kernel_set_next_waitable_handle(0x3FFFFFFF);
  EXPECT_EQ(kcall(189, {out, 0, 0, 0}), 0u);
  EXPECT_EQ(pilot_guest_read_u32(out), 0x3FFFFFFFu);
  PLOV_EXPECT_STOP(kcall(189, {out, 0, 0, 0}), "waitable handle identity exhausted", 0x40000000);
}

// ---- file APC delivery -----------------------------------------------------

std::atomic<uint32_t> g_apc_handle{0};
// The two atomics form a handshake: the thread publishes its host handle, the test queues records
// against it, and only then does the test publish the guest handle that lets the thread go on to
// its wait.
std::atomic<host_handle> g_apc_host_thread{nullptr};

TEST_F(Threads, AlertableWaitWithQueuedFileApcsDeliversThemInOrder) {
  static std::atomic<uint32_t> result{0}, esp_after{0};
  g_apc_handle = 0;
  g_apc_host_thread = nullptr;
  uint32_t handle = 0;
  ASSERT_EQ(rig_create_thread(
                [](uint32_t) {
                  g_apc_host_thread = host_current_thread();
                  // The records are queued before the wait; their wakes are host
                  // APCs that the alertable wait runs first.
                  rig_block_until([] { return g_apc_handle != 0; });
                  // The thread waits on its own handle, which can't be signalled while it runs,
                  // and sets no time limit. Only the delivery of the APCs can end this wait, and
                  // it does so with 0xC0.
                  result = kcall(234, {g_apc_handle.load(), 1, 1, 0});
                  esp_after = pilot_guest_ctx.esp;
                  return 0u;
                },
                0, &handle),
            0u);
  ASSERT_TRUE(rig_block_until([] { return g_apc_host_thread.load() != nullptr; }));
  const uint32_t iosb = rig_alloc(24);
  pilot_guest_write_u32(iosb, 0);
  // Two status blocks of 8 bytes are used: success with 512 bytes at +0, and an error status with
  // 77 bytes at +8.
  pilot_guest_write_u32(iosb + 4, 512);
  pilot_guest_write_u32(iosb + 8, 0xC0000011);
  pilot_guest_write_u32(iosb + 12, 77);
  struct spec {
    // The third record goes through the dispatcher address and has the completion routine as its
    // context, while the first two name the routine directly.
    uint32_t routine, context, iosb;
  } specs[] = {{RIG_APC_ROUTINE, 0xA1, iosb}, {RIG_APC_ROUTINE, 0xA2, iosb}, {0xFE0003A0, RIG_APC_ROUTINE, iosb + 8}};
  for (const spec& s : specs) {
    host_handle reference = nullptr;
    // Each record gets its own duplicate of the thread handle. Once a record is queued the test
    // neither closes the duplicate nor frees the record, so both are given up to the queue.
    ASSERT_TRUE(host_duplicate_handle(HOST_CURRENT_PROCESS, g_apc_host_thread.load(), HOST_CURRENT_PROCESS, &reference,
                                      0, 0, HOST_DUPLICATE_SAME_ACCESS));
    auto* r = static_cast<pilot_file_apc_record*>(calloc(1, sizeof(pilot_file_apc_record)));
    *r = {nullptr, reference, handle & 63, handle, s.routine, s.context, s.iosb};
    ASSERT_EQ(pilot_kernel_queue_file_apc(r), 1);
  }
  // Nothing is pending yet although three records were queued, since the thread takes them into
  // account only when it runs the host APCs.
  EXPECT_EQ(pilot_kernel_pending_file_apcs(handle & 63), 0u);  // counted by the thread itself
  // This lets the thread go on, so it has to come after all three records are queued. If set
  // earlier, the wait could end with only some of them delivered.
  g_apc_handle = handle;
  EXPECT_EQ(wait_handle(handle), 0u);
  EXPECT_EQ(result.load(), 0xC0u);
  ASSERT_EQ(rig_apc_call_count(), 3u);
  const rig_call_record a = rig_apc_call(0), b = rig_apc_call(1), c = rig_apc_call(2);
  EXPECT_EQ(a.words[0], 0xA1u);
  EXPECT_EQ(a.words[1], iosb);
  EXPECT_EQ(a.words[2], 0u);
  EXPECT_EQ(b.words[0], 0xA2u);
  // The completion routine through the I/O APC dispatcher: (error, bytes, iosb).
  EXPECT_EQ(c.words[0], RtlNtStatusToDosError(0xC0000011));
  EXPECT_EQ(c.words[0], 38u);
  // The block holds 77 bytes, but its status is an error, so the completion routine is told 0.
  EXPECT_EQ(c.words[1], 0u);
  EXPECT_EQ(c.words[2], iosb + 8);
  // Each call starts 16 bytes below the thread's own stack pointer, for a return address and three
  // arguments. That it is the same for all three shows the stack is restored between deliveries.
  for (const rig_call_record& r : {a, b, c}) EXPECT_EQ(r.esp, esp_after.load() - 16);
  kcall(187, {handle});
}

// ---- critical sections and read/write locks --------------------------------

TEST_F(Threads, CriticalSectionRecursionAndOwnership) {
  const uint32_t cs = rig_alloc(28);
  kcall(291, {cs});
  // The section begins with an embedded event, whose wait list at +8 points to itself. The lock
  // count follows at +16, the recursion count at +20 and the owner at +24.
  EXPECT_EQ(pilot_guest_read_u32(cs), 0x00040001u);
  EXPECT_EQ(pilot_guest_read_u32(cs + 8), cs + 8);
  EXPECT_EQ(int32_t(pilot_guest_read_u32(cs + 16)), -1);
  int64_t change = 0;
  EXPECT_EQ(kcall(277, {cs}, &change), 0u);
  EXPECT_EQ(change, 8);
  kcall(277, {cs});
  EXPECT_EQ(pilot_guest_read_u32(cs + 20), 2u);
  // The lock count starts at -1 when free and each entry adds one, so two entries by the same
  // thread give 1 while the recursion count is 2.
  EXPECT_EQ(int32_t(pilot_guest_read_u32(cs + 16)), 1);
  EXPECT_EQ(pilot_guest_read_u32(cs + 24), pilot_guest_read_u32(pilot_guest_ctx.fs_base + 0x28));
  PLOV_EXPECT_STOP(kcall(291, {cs}), "reinitializing owned critical section", cs);
  kcall(294, {cs});
  // The first leave only lowers the recursion, so the owner must still be set. The second one
  // clears it and brings the lock count back to -1.
  EXPECT_NE(pilot_guest_read_u32(cs + 24), 0u);
  kcall(294, {cs});
  EXPECT_EQ(pilot_guest_read_u32(cs + 24), 0u);
  EXPECT_EQ(int32_t(pilot_guest_read_u32(cs + 16)), -1);
  PLOV_EXPECT_STOP(kcall(294, {cs}), "critical section release without ownership", cs);
  PLOV_EXPECT_STOP(kcall(277, {0}), "null critical section", 277);
}

// Mirrors the first 16 bytes of the guest lock, so the order and size of the fields have to match
// what rw() copies.
struct rw_view {
  int32_t lock_count;
  uint32_t writers_waiting, readers_waiting, readers_entry;
};
// The copy is taken without any locking. Tests therefore poll it while other threads may still be
// moving the counters.
rw_view rw(uint32_t lock) {
  rw_view v;
  std::memcpy(&v, pilot_guest_ptr(lock), 16);
  return v;
}

std::atomic<uint32_t> g_rw_lock{0};
// Readers raise the first counter once they are inside and stay until the second is set. The
// writer sets the third only after its acquire returns.
std::atomic<int> g_rw_holding{0}, g_rw_release{0}, g_rw_writer{0};

TEST_F(Threads, ReadersShareWriterWaitsThenRuns) {
  const uint32_t lock = rig_alloc(52);
  g_rw_lock = lock;
  g_rw_holding = g_rw_release = g_rw_writer = 0;
  int64_t change = 0;
  kcall(18, {lock}, &change);
  EXPECT_EQ(change, 8);
  EXPECT_EQ(rw(lock).lock_count, -1);
  auto reader = [](uint32_t) {
    kcall(13, {g_rw_lock.load()});
    ++g_rw_holding;
    rig_block_until([] { return g_rw_release != 0; });
    kcall(28, {g_rw_lock.load()});
    return 0u;
  };
  uint32_t r1, r2, w;
  ASSERT_EQ(rig_create_thread(reader, 0, &r1), 0u);
  ASSERT_EQ(rig_create_thread(reader, 0, &r2), 0u);
  ASSERT_TRUE(rig_block_until([] { return g_rw_holding == 2; }));
  // A free lock counts -1 and each holder or waiter adds one: two readers make 1, and the writer
  // waiting behind them makes 2.
  EXPECT_EQ(rw(lock).lock_count, 1);
  EXPECT_EQ(rw(lock).readers_entry, 2u);
  ASSERT_EQ(rig_create_thread(
                [](uint32_t) {
                  kcall(12, {g_rw_lock.load()});
                  g_rw_writer = 1;
                  kcall(28, {g_rw_lock.load()});
                  return 0u;
                },
                0, &w),
            0u);
  ASSERT_TRUE(rig_block_until([&] { return rw(lock).writers_waiting == 1; }));
  EXPECT_EQ(rw(lock).lock_count, 2);
  EXPECT_EQ(g_rw_writer.load(), 0);
  // Until this store both readers keep the lock, so the writer can't have run when the checks
  // above look at it.
  g_rw_release = 1;
  for (uint32_t h : {r1, r2, w}) EXPECT_EQ(wait_handle(h), 0u);
  EXPECT_EQ(g_rw_writer.load(), 1);
  EXPECT_EQ(rw(lock).lock_count, -1);
  EXPECT_EQ(rw(lock).readers_entry, 0u);
  for (uint32_t h : {r1, r2, w}) kcall(187, {h});
}

TEST_F(Threads, WriterReleaseAdmitsEveryWaitingReaderAtOnce) {
  const uint32_t lock = rig_alloc(52);
  g_rw_lock = lock;
  g_rw_holding = g_rw_release = 0;
  kcall(18, {lock});
  kcall(12, {lock});  // this thread writes
  auto reader = [](uint32_t) {
    kcall(13, {g_rw_lock.load()});
    ++g_rw_holding;
    rig_block_until([] { return g_rw_release != 0; });
    kcall(28, {g_rw_lock.load()});
    return 0u;
  };
  uint32_t h[3];
  for (uint32_t& handle : h) ASSERT_EQ(rig_create_thread(reader, 0, &handle), 0u);
  ASSERT_TRUE(rig_block_until([&] { return rw(lock).readers_waiting == 3; }));
  // The writer's own hold brings the count from -1 to 0, and the three queued readers bring it to
  // 3.
  EXPECT_EQ(rw(lock).lock_count, 3);
  kcall(28, {lock});
  // The release itself moves all three readers from waiting to entered, so this is checked at
  // once, without polling for them to run. They can't have left yet, because g_rw_release is still
  // 0.
  EXPECT_EQ(rw(lock).readers_entry, 3u);
  EXPECT_EQ(rw(lock).readers_waiting, 0u);
  ASSERT_TRUE(rig_block_until([] { return g_rw_holding == 3; }));
  g_rw_release = 1;
  for (uint32_t handle : h) {
    EXPECT_EQ(wait_handle(handle), 0u);
    kcall(187, {handle});
  }
  EXPECT_EQ(rw(lock).lock_count, -1);
}

TEST_F(Threads, ReadWriteLockMisuseStops) {
  const uint32_t lock = rig_alloc(52);
  // The memory has been allocated but never passed to ordinal 18, so acquiring it stops.
  PLOV_EXPECT_STOP(kcall(12, {lock}), "uninitialized read/write lock", lock);
  PLOV_EXPECT_STOP(kcall(18, {lock + 2}), "invalid read/write lock address", lock + 2);
  kcall(18, {lock});
  pilot_guest_write_u32(lock, 5);  // LockCount changed behind the exports
  PLOV_EXPECT_STOP(kcall(13, {lock}), "read/write lock modified outside supported exports", lock);
  // Puts back -1, the count of a free lock, so that the following acquire is accepted again.
  pilot_guest_write_u32(lock, 0xFFFFFFFF);
  kcall(13, {lock});
  // This thread already holds the lock as a reader, so an exclusive acquire would wait for its own
  // release; it stops instead.
  PLOV_EXPECT_STOP(kcall(12, {lock}), "unsupported recursive read/write lock acquisition or upgrade", lock);
  // The lock's own dispatcher objects lie at +16 and +32. Guest code may neither initialise nor
  // wait on them directly, since the lock's exports manage them.
  PLOV_EXPECT_STOP(kcall(108, {lock + 16, 1, 0}), "read/write lock owns embedded dispatcher object", lock + 16);
  const uint32_t zero = rig_alloc(8);
  PLOV_EXPECT_STOP(kcall(159, {lock + 32, 0, 0, 0, zero}), "independent wait on read/write lock dispatcher object",
                   lock + 32);
  kcall(28, {lock});
  PLOV_EXPECT_STOP(kcall(28, {lock}), "read/write lock release without ownership", lock);
}

}  // namespace
