// The demo title, translated at build time, against the Unicorn emulator running the
// same XBE: registers and guest memory must agree after every program.
#include <gtest/gtest.h>
#include <pthread.h>

#include "oracle_rig.h"
#include "runtime/core/guest_context.h"
#include "runtime/generated/function_table.h"
#include "runtime/generated/generated_abi.h"
#include "tests/support/guest_rig.h"

namespace {

// Words of the export record at the start of the demo's ".rdata" section.
enum : uint32_t { ex_magic = 0, ex_kernels = 8, ex_results = 24, ex_entry = 28, ex_long_loop = 32, ex_ping_pong = 36 };

class DemoTitle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    image_ = new plov::xbe::Image(oracle_read_image(PLOV_BINARY_DIR "/titles/demo/demo.xbe"));
    oracle_load(*image_);
    for (const auto& s : image_->sections)
      if (s.name == ".rdata") exports_ = s.virtual_address;
  }
  void SetUp() override {
    ASSERT_NE(exports_, 0u);
    ASSERT_EQ(pilot_guest_read_u32(exports_ + ex_magic), 0x44564C50u);
    oracle_reset_memory();
  }
  static uint32_t exported(uint32_t offset) { return pilot_guest_read_u32(exports_ + offset); }

  static void expect_same(const oracle_outcome& o) {
    EXPECT_EQ(o.emulator_error, "");
    EXPECT_EQ(o.memory_difference, "");
    EXPECT_EQ(o.native.eax, o.emulated.eax);
    EXPECT_EQ(o.native.ecx, o.emulated.ecx);
    EXPECT_EQ(o.native.edx, o.emulated.edx);
    EXPECT_EQ(o.native.ebx, o.emulated.ebx);
    EXPECT_EQ(o.native.esp, o.emulated.esp);
    EXPECT_EQ(o.native.esi, o.emulated.esi);
    EXPECT_EQ(o.native.edi, o.emulated.edi);
  }

  static inline plov::xbe::Image* image_ = nullptr;
  static inline uint32_t exports_ = 0;
};

// The integer exercises the demo's main title thread runs first.
TEST_F(DemoTitle, ExercisesMatchTheEmulator) {
  oracle_outcome o = oracle_run(exported(ex_entry), {1, 2, 3, 4, 0, 0x7000FFF0u, 5, 6});
  expect_same(o);
  // The entry publishes its frame: after its return both EBP slots still hold its
  // frame pointer (one word below the return address), where x86 would have
  // restored the caller's EBP.
  EXPECT_EQ(o.emulated.ebp, 0x7000FFF0u);
  EXPECT_EQ(o.native.ebp, 0x7000FEF8u);
  EXPECT_EQ(pilot_guest_ctx.ebp_frame, 0x7000FEF8u);
  uint32_t results = exported(ex_results);
  // A few results with known values: fib(15), the scanned string length, and the
  // stand-in kernel's answers through the import slots.
  EXPECT_EQ(pilot_guest_read_u32(results + 6 * 4), 610u);
  uint32_t index = 0;
  while (index < 64 && pilot_guest_read_u32(results + index * 4) != (uint32_t)oracle_system_time) ++index;
  ASSERT_LT(index + 2, 64u);
  EXPECT_EQ(pilot_guest_read_u32(results + (index + 1) * 4), (uint32_t)(oracle_system_time >> 32));
  EXPECT_EQ(pilot_guest_read_u32(results + (index + 2) * 4), 0x34u + 7);
  // The exception-frame exercise: the longjmp from four frames down returned 42 to
  // the setjmp inside the structured frame, whose record was the head again (1), and
  // the epilogue restored the head from before the frame (2).
  ASSERT_GT(index, 0u);
  EXPECT_EQ(pilot_guest_read_u32(results + (index - 1) * 4), (42u << 8) | 3u);
}

// The title's throw routine stops at its entry with the thrown object; its setjmp
// routine reached through the function table, not by a direct call, has no host
// frame to arm a slot in.
TEST_F(DemoTitle, ThrowAndUnboundSetjmpStop) {
  plov_rig_use_threadsafe_death_tests();
  auto call = [](uint32_t entry, uint32_t first, uint32_t second) {
    pilot_guest_ctx.esp = 0x7000FF00u;
    pilot_guest_write_u32(0x7000FF00u, 0);
    pilot_guest_write_u32(0x7000FF04u, first);
    pilot_guest_write_u32(0x7000FF08u, second);
    title_function_lookup(entry)();
  };
  PLOV_EXPECT_STOP(call(0x12080, 0x7000FF40u, 0x1234), "C++ exception unwinding unsupported", 0x7000FF40u);
  PLOV_EXPECT_STOP(call(0x12000, 0x7000FF40u, 0), "unbound guest setjmp", 0x12000u);
}

TEST_F(DemoTitle, IntegerKernelsMatchTheEmulator) {
  for (uint32_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    oracle_reset_memory();
    expect_same(oracle_run(exported(ex_kernels + 4 * k), {}, {3}));
  }
}

// The kernel import table of the build: one row per import slot, in slot order.
TEST_F(DemoTitle, KernelImportTable) {
  ASSERT_EQ(pilot_kernel_import_count, 12u);
  EXPECT_EQ(pilot_kernel_import_rows[0].slot_address, image_->kernel_thunk_address);
  EXPECT_EQ(pilot_kernel_import_rows[0].ordinal, 128u);
  EXPECT_STREQ(pilot_kernel_import_rows[0].export_name, "KeQuerySystemTime");
  EXPECT_EQ(pilot_kernel_import_rows[1].slot_address, image_->kernel_thunk_address + 4);
  EXPECT_STREQ(pilot_kernel_import_rows[1].export_name, "RtlNtStatusToDosError");
  EXPECT_EQ(pilot_kernel_import_rows[2].ordinal, 255u);
  EXPECT_STREQ(pilot_kernel_import_rows[2].export_name, "PsCreateSystemThreadEx");
  EXPECT_EQ(pilot_kernel_import_rows[7].slot_address, image_->kernel_thunk_address + 28);
  EXPECT_STREQ(pilot_kernel_import_rows[7].export_name, "NtWaitForSingleObject");
  EXPECT_EQ(pilot_kernel_import_rows[10].slot_address, image_->kernel_thunk_address + 40);
  EXPECT_EQ(pilot_kernel_import_rows[10].ordinal, 171u);
  EXPECT_STREQ(pilot_kernel_import_rows[10].export_name, "MmFreeContiguousMemory");
  EXPECT_EQ(pilot_profile_entry_address, image_->entry_point);
  EXPECT_EQ(pilot_profile_code_low, 0x11000u);
}

// Ten million iterations of a loop whose two halves are separate entries that jump
// to each other: every iteration is a tail transfer, so a host stack that grew per
// transfer would overflow the small stack of this thread.
TEST_F(DemoTitle, TailTransferLoopKeepsTheHostStackFlat) {
  struct job {
    uint32_t entry, esp, fs;
    uint32_t eax = 0, esp_after = 0;
  } j{exported(ex_ping_pong), 0x7000FF00u, pilot_guest_ctx.fs_base};
  pilot_guest_write_u32(j.esp + 4, 10000000);
  pilot_guest_write_u32(j.esp, 0);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  auto body = [](void* p) -> void* {
    job* jb = static_cast<job*>(p);
    pilot_guest_ctx.esp = jb->esp;
    pilot_guest_ctx.fs_base = jb->fs;
    title_function_lookup(jb->entry)();
    jb->eax = pilot_guest_ctx.eax;
    jb->esp_after = pilot_guest_ctx.esp;
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, body, &j), 0);
  pthread_join(t, nullptr);
  EXPECT_EQ(j.eax, 15000000u);  // 5,000,000 × (1 + 2)
  EXPECT_EQ(j.esp_after, 0x7000FF04u);
}

}  // namespace
