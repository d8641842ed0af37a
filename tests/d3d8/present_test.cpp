// Presentation pacing on an injected display clock: the tick table, interval
// 1 swaps one tick apart, the third swap waiting for retirement, immediate
// presents, the two-buffer flip, the vertical-blank callback as a title
// routine, and the GPU waits of D3D_BlockOnResource.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "runtime/core/memory/guest_memory.h"
#include "runtime/d3d8/layer.h"
#include "runtime/generated/function_table.h"
#include "tests/d3d8/d3d8_fakes.h"
#include "tests/d3d8/draw_fakes.h"
#include "tests/support/guest_rig.h"

namespace d3d8 {
void block_until_vblank();
}

namespace {

constexpr pilot_d3d8_title_layout L = PILOT_D3D8_LAYOUT_VESK_USA;
constexpr uint32_t DEV_INTERVAL = L.device + 0x2064, DEV_FLIP = L.device + 0x2ABC, DEV_CALLBACK = L.device + 0x242C;
constexpr uint32_t E_SET_CALLBACK = 11, E_VBLANK_WAIT = 12, E_SET_STREAM = 79, E_RELEASE = 98, E_SWAP = 110,
                   E_CREATE_VB = 120;
constexpr uint32_t OUT = D3D8_SCRATCH + 0xF00;

TEST(D3d8DisplayClock, TickTable) {
  struct row {
    uint64_t epoch;
    uint32_t rate;
    uint64_t now, index, next;
  } rows[] = {
      {0, 60, 0, 1, 166667},
      {0, 60, 166666, 1, 166667},
      {0, 60, 166667, 2, 333334},
      {0, 60, 333334, 3, 500000},
      {0, 60, 500000, 4, 666667},
      {5, 60, 5, 1, 166672},
      {0, 60, 10000000000ull + 1, 60001, 10000166667ull},
      {0, 1000, 9999, 1, 10000},
      {0, 1, 3, 1, 10000000},
      {0, 60, 1ull << 62, 0, 0},  // far out: no overflow
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "epoch " << r.epoch << " rate " << r.rate << " now " << r.now);
    const uint64_t index = pilot_display_tick_index(r.epoch, r.now, r.rate);
    const uint64_t next = pilot_display_next_tick(r.epoch, r.now, r.rate);
    if (r.index) {
      EXPECT_EQ(index, r.index);
      EXPECT_EQ(next, r.next);
    }
    // The tick after now is later than now, and the one before it is not.
    EXPECT_GT(next, r.now);
    const uint64_t previous = index - 1;
    const uint64_t previous_time =
        r.epoch + previous / r.rate * 10000000 + ((previous % r.rate) * 10000000 + r.rate - 1) / r.rate;
    EXPECT_LE(previous_time, r.now);
  }
  plov_rig_use_threadsafe_death_tests();
  PLOV_EXPECT_STOP(pilot_display_next_tick(0, 1, 0), "invalid display clock", 0);
  PLOV_EXPECT_STOP(pilot_display_next_tick(0, 1, 1001), "invalid display clock", 1001);
  PLOV_EXPECT_STOP(pilot_display_next_tick(10, 9, 60), "invalid display clock", 60);
}

class D3d8Present : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d8_rig_setup();
    draw_fake_install();
    g_draw_fake.now = 0;  // the display epoch
  }
  void TearDown() override { d3d8_close_device(); }
  uint32_t swap() { return d3d8_call(E_SWAP, {0}); }
};

// Device release waits until no graphics callback of the dispatcher thread
// runs, with the device lock given up (a running callback takes it).
TEST_F(D3d8Present, ReleaseWaitsForTheCallbacksWithTheDeviceLockFree) {
  ASSERT_EQ(d3d8_create_device(), 0u);
  g_draw_fake.idle_waits = g_draw_fake.idle_waits_unlocked = 0;
  d3d8_close_device();
  EXPECT_GE(g_draw_fake.idle_waits, 1u);
  EXPECT_EQ(g_draw_fake.idle_waits_unlocked, g_draw_fake.idle_waits);
}

TEST_F(D3d8Present, IntervalOneSwapsOneTickApartAndTheFirstTakesThePulse) {
  ASSERT_EQ(d3d8_create_device(), 0u);
  g_draw_fake.now = 1000;
  EXPECT_EQ(swap(), 1u);
  EXPECT_TRUE(g_draw_fake.waits.empty());
  EXPECT_EQ(g_draw_fake.pulse_arms, 1u);
  EXPECT_EQ(g_draw_fake.pulse, &pilot_d3d_vblank_routine);
  EXPECT_EQ(g_draw_fake.pulse_rate, 60u);
  EXPECT_EQ(g_draw_fake.pulse_epoch, 0u);
  g_draw_fake.now = 2000;
  EXPECT_EQ(swap(), 2u);
  EXPECT_EQ(g_draw_fake.waits, (std::vector<uint64_t>{166667}));
  EXPECT_EQ(ld(DEV_FLIP), 2u);
  EXPECT_EQ(g_draw_fake.count("present"), 2u);
  EXPECT_EQ(pilot_d3d_present_queue_length(), 2u);
  EXPECT_EQ(g_draw_fake.pulse_arms, 1u);

  // The third swap waits until the vertical blank retires the first.
  std::atomic<bool> done{false};
  std::thread third([&] {
    pilot_lock(pilot_d3d_device_lock());
    pilot_d3d_swap();
    pilot_unlock(pilot_d3d_device_lock());
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(done);
  pilot_d3d_vblank_routine(0);  // before the first present's target: nothing
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(done);
  pilot_d3d_vblank_routine(1);
  third.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(d3d8::g_present.last_retired, 1u);
  EXPECT_EQ(g_draw_fake.waits, (std::vector<uint64_t>{166667, 333334}));
  EXPECT_EQ(g_draw_fake.count("present"), 3u);
}

TEST_F(D3d8Present, AnUnfinishedPresentIsNotRetiredAtItsBlank) {
  ASSERT_EQ(d3d8_create_device(), 0u);
  swap();
  g_draw_fake.completed = 0;  // the GPU has not finished the present
  pilot_d3d_vblank_routine(1);
  EXPECT_EQ(pilot_d3d_present_queue_length(), 1u);
  g_draw_fake.completed = ~0ull;
  pilot_d3d_vblank_routine(2);
  EXPECT_EQ(pilot_d3d_present_queue_length(), 0u);
}

TEST_F(D3d8Present, ImmediatePresentsNeverWaitAndRetireAtOnce) {
  ASSERT_EQ(d3d8_create_device(), 0u);
  st(DEV_INTERVAL, 0x80000000u);
  for (uint32_t i = 1; i <= 4; ++i) {
    g_draw_fake.now = 10 * i;
    EXPECT_EQ(swap(), i);
    EXPECT_LE(pilot_d3d_present_queue_length(), 1u);
  }
  EXPECT_TRUE(g_draw_fake.waits.empty());
  st(DEV_INTERVAL, 2);
  PLOV_EXPECT_STOP(swap(), "unqualified presentation interval", 2);
  PLOV_EXPECT_STOP(d3d8_call(E_SWAP, {1}), "unqualified graphics swap flags", 1);
}

TEST_F(D3d8Present, TwoBufferSwapExchangesTheStorageOfSurfacesOneAndThree) {
  const uint32_t overrides[] = {3, 2, 5, 3};
  d3d8_write_parameters(D3D8_SCRATCH, overrides, 2);
  ASSERT_EQ(d3d8_call(32, {0, 1, 0, 0x40, D3D8_SCRATCH, D3D8_SCRATCH + 0x100}), 0u);
  const uint32_t one = pilot_d3d_surface_header(1), three = pilot_d3d_surface_header(3);
  const uint32_t data1 = ld(one + 4), data3 = ld(three + 4);
  ASSERT_NE(data1, data3);
  swap();
  EXPECT_EQ(ld(one + 4), data3);
  EXPECT_EQ(ld(three + 4), data1);
}

// A title's vertical-blank routine: records its argument's data and returns
// as a cdecl function (its argument stays on the stack), or as stdcall.
uint32_t g_seen[3];
uint32_t g_seen_calls = 0;
bool g_stdcall = false;
void title_vblank() {
  pilot_guest_context& c = pilot_guest_ctx;
  const uint32_t data = ld(c.esp + 4);
  for (uint32_t i = 0; i < 3; ++i) g_seen[i] = ld(data + 4 * i);
  ++g_seen_calls;
  c.esp += g_stdcall ? 8 : 4;
}
constexpr uint32_t ROUTINE = 0x00170000;

TEST_F(D3d8Present, TheVerticalBlankCallbackRunsAsATitleRoutine) {
  static const title_function_row rows[] = {{ROUTINE, title_vblank}};
  ASSERT_EQ(title_function_table_bind(rows, 1), 1);
  ASSERT_EQ(d3d8_create_device(), 0u);
  PLOV_EXPECT_STOP(d3d8_call(E_SET_CALLBACK, {ROUTINE + 4}), "vblank callback is not generated", ROUTINE + 4);
  d3d8_call(E_SET_CALLBACK, {ROUTINE});
  EXPECT_EQ(ld(DEV_CALLBACK), ROUTINE);
  EXPECT_EQ(g_draw_fake.pulse_arms, 1u);  // armed by the registration
  // The interrupt context's stack: the stack base in word 1 of its FS record.
  pilot_guest_context& c = pilot_guest_ctx;
  const uint32_t fs = c.fs_base, esp = c.esp;
  c.fs_base = D3D8_SCRATCH + 0xC00;
  st(c.fs_base + 4, D3D8_SCRATCH + 0xE00);
  pilot_d3d_vblank_routine(5);
  EXPECT_EQ(g_seen_calls, 1u);
  EXPECT_EQ(g_seen[0], 5u);
  EXPECT_EQ(g_seen[2], 0u);
  EXPECT_EQ(c.esp, esp);
  // A swap's present is retired at its blank: flags 1 and its swap number.
  c.fs_base = fs;
  g_draw_fake.now = 3 * 166667;
  swap();
  EXPECT_EQ(g_draw_fake.pulse_arms, 1u);  // the callback's pulse serves pacing too
  c.fs_base = D3D8_SCRATCH + 0xC00;
  pilot_d3d_vblank_routine(4);
  EXPECT_EQ(g_seen[0], 4u);
  EXPECT_EQ(g_seen[1], 1u);
  EXPECT_EQ(g_seen[2], 1u);
  // The paced blank after it with nothing to retire: flags 2.
  pilot_d3d_vblank_routine(5);
  EXPECT_EQ(g_seen[2], 2u);
  g_stdcall = true;
  PLOV_EXPECT_STOP(pilot_d3d_vblank_routine(6), "vblank cdecl callback stack imbalance", D3D8_SCRATCH + 0xE00);
  g_stdcall = false;
  c.fs_base = fs;
  d3d8_call(E_SET_CALLBACK, {0});
  EXPECT_EQ(ld(DEV_CALLBACK), 0u);
}

TEST_F(D3d8Present, BlockUntilVerticalBlankSleepsToTheNextTick) {
  ASSERT_EQ(d3d8_create_device(), 0u);
  g_draw_fake.now = 200000;
  EXPECT_EQ(d3d8_call(E_VBLANK_WAIT, {}, 0x00112233), 0u);
  EXPECT_EQ(g_draw_fake.waits, (std::vector<uint64_t>{333334}));
}

TEST_F(D3d8Present, ReleaseWhileAThreadWaitsForTheVerticalBlankStops) {
  ASSERT_EQ(d3d8_create_device(), 0u);
  auto release_under_wait = [] {
    g_draw_fake.hold_waits = true;
    std::thread waiter([] { d3d8::block_until_vblank(); });
    while (g_draw_fake.wait_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    d3d8_close_device();
  };
  PLOV_EXPECT_STOP(release_under_wait(), "device release with active graphics waits/retirement", 10);
}

TEST_F(D3d8Present, BlockOnResourceWaitsForTheBufferOrForAllWorkWhileBound) {
  ASSERT_EQ(d3d8_create_device(), 0u);
  ASSERT_EQ(d3d8_call(E_CREATE_VB, {0x100, 0, 0, 0, OUT}), 0u);
  const uint32_t h = ld(OUT);
  const uint32_t native = pilot_d3d_vertex_record_at(uint32_t(pilot_d3d_vertex_record_find(h)))->native;
  const uint32_t block = pilot_graphics_block_entry_index();
  g_draw_fake.submitted = 100;
  g_draw_fake.completed = 7;  // the buffer's last use, not all work
  g_draw_fake.calls.clear();
  d3d8_call(block, {h});
  ASSERT_EQ(g_draw_fake.count("completion_serial"), 1u);
  EXPECT_EQ(g_draw_fake.last("completion_serial")->a, 3u);
  EXPECT_EQ(g_draw_fake.last("completion_serial")->b, native);
  EXPECT_EQ(g_draw_fake.count("drain"), 0u);
  EXPECT_EQ(pilot_d3d_resource_waits(), 0u);
  EXPECT_EQ(pilot_d3d_vertex_record_at(uint32_t(pilot_d3d_vertex_record_find(h)))->waits, 0u);
  // Bound: all submitted work.
  g_draw_fake.completed = ~0ull;
  d3d8_call(E_SET_STREAM, {0, h, 16});
  d3d8_call(block, {h});
  EXPECT_EQ(g_draw_fake.count("drain"), 1u);
  d3d8_call(E_SET_STREAM, {0, 0, 0});
  d3d8_call(E_RELEASE, {h});
  st(OUT, 0x00020001);  // type 2
  PLOV_EXPECT_STOP(d3d8_call(block, {OUT}), "unsupported resource wait type", 2);
}

TEST_F(D3d8Present, FencesRetireInOrderAndRefuseUnknownIds) {
  ASSERT_EQ(d3d8_create_device(), 0u);
  const uint32_t first = pilot_d3d_fence_issue();
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(pilot_d3d_fence_issue(), 2u);
  pilot_d3d_fence_wait(1);
  PLOV_EXPECT_STOP(pilot_d3d_fence_wait(0), "unowned GPU fence", 0);
  PLOV_EXPECT_STOP(pilot_d3d_fence_wait(3), "unowned GPU fence", 3);
}

}  // namespace

namespace {

class D3d8Reset : public D3d8Present {};

TEST_F(D3d8Reset, ResetKeepsResourcesAndReservesEverySurfaceOfTheTwoBufferArrangement) {
  const uint32_t overrides[] = {3, 2, 5, 3};
  d3d8_write_parameters(D3D8_SCRATCH, overrides, 2);
  ASSERT_EQ(d3d8_call(32, {0, 1, 0, 0x40, D3D8_SCRATCH, D3D8_SCRATCH + 0x100}), 0u);
  ASSERT_EQ(d3d8_call(E_CREATE_VB, {0x100, 0, 0, 0, OUT}), 0u);
  const uint32_t vb = ld(OUT);
  uint32_t before[4];
  for (uint32_t s = 0; s < 4; ++s) before[s] = ld(pilot_d3d_surface_header(s) + 4);
  swap();  // a present in the queue, drained by the reset
  g_draw_fake.calls.clear();
  EXPECT_EQ(d3d8_call(16, {D3D8_SCRATCH}), 0u);
  EXPECT_EQ(pilot_d3d_present_queue_length(), 0u);
  EXPECT_EQ(g_draw_fake.count("reset"), 1u);
  ASSERT_EQ(g_fake.count("clear"), 1u);  // depth and stencil
  for (const auto& call : g_fake.calls)
    if (call.name == "clear") EXPECT_EQ(call.a, 6u);
  for (uint32_t s = 0; s < 4; ++s) {
    SCOPED_TRACE(s);
    const uint32_t header = pilot_d3d_surface_header(s);
    const uint32_t data = ld(header + 4);
    EXPECT_NE(data, 0u);
    EXPECT_NE(data, before[s == 1 ? 3 : s == 3 ? 1 : s]);  // not the old storage, flipped or not
    EXPECT_EQ(ld(header) & 0xFFFF, 0u);
    EXPECT_TRUE(pilot_vm_committed_bytes(data, 1) == 0);  // reserved without access
  }
  EXPECT_GE(pilot_d3d_vertex_record_find(vb), 0);
  // A refusal of the backend leaves the surfaces as they were.
  uint32_t kept[4];
  for (uint32_t s = 0; s < 4; ++s) kept[s] = ld(pilot_d3d_surface_header(s) + 4);
  g_draw_fake.reset_status = int32_t(0x80004005u);
  EXPECT_EQ(d3d8_call(16, {D3D8_SCRATCH}), 0x80004005u);
  for (uint32_t s = 0; s < 4; ++s) EXPECT_EQ(ld(pilot_d3d_surface_header(s) + 4), kept[s]);
  d3d8_call(E_RELEASE, {vb});
}

}  // namespace

namespace {

TEST_F(D3d8Present, AWorkerPresentsBlendedFramesAndOwedOnesComeFromTheLockHolder) {
  ASSERT_EQ(d3d8_create_device(), 0u);
  g_draw_fake.interpolation_rate = 1000;
  swap();
  ASSERT_EQ(pilot_d3d_interpolation_running(), 1);
  // The worker presents on its own while the lock is free.
  for (int i = 0; i < 5000 && g_draw_fake.blended < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(g_draw_fake.blended.load(), 3u);
  // While an entry holds the lock, the worker's ticks are owed; the entry
  // presents one blended frame on its way out.
  pilot_lock(pilot_d3d_device_lock());
  const uint32_t before = g_draw_fake.blended;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(g_draw_fake.blended.load(), before);
  // A loaded machine may not have run the worker's tick yet: nothing is owed
  // until it has, and the entry's present then comes exactly once.
  pilot_d3d_cooperative_interpolation();
  for (int i = 0; i < 500 && g_draw_fake.blended == before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    pilot_d3d_cooperative_interpolation();
  }
  EXPECT_EQ(g_draw_fake.blended.load(), before + 1);
  // Nothing is owed any more: the next calls present only for a tick the
  // worker owes anew in between, and the worker's ticks are a millisecond
  // apart, so three calls in a row present once at most.
  for (int i = 0; i < 3; ++i) pilot_d3d_cooperative_interpolation();
  EXPECT_LE(g_draw_fake.blended.load(), before + 2);
  pilot_unlock(pilot_d3d_device_lock());
  // The last Release stops the worker.
  d3d8_close_device();
  EXPECT_EQ(pilot_d3d_interpolation_running(), 0);
}

}  // namespace
