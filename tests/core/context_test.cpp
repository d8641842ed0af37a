// Guest address space and the guest CPU context.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "runtime/core/fatal_stop.h"
#include "runtime/core/guest_context.h"
#include "runtime/core/stop_report.h"
#include "tests/support/guest_rig.h"

namespace {

// Compares the address of each named field with the context's start plus a fixed byte offset, so
// moving a field fails here before generated code reads the wrong bytes.
TEST(GuestContext, FieldPositionsMatchTheGeneratedCodeContract) {
  // Checked again at run time through raw byte positions, the way generated
  // code reaches them.
  pilot_guest_context_reset();
  auto* raw = reinterpret_cast<uint8_t*>(&pilot_guest_ctx);
  struct {
    size_t pos;
    uint32_t* field;
  } words[] = {
      {9912, &pilot_guest_ctx.eax},
      {9908, &pilot_guest_ctx.ecx},
      {9904, &pilot_guest_ctx.edx},
      {9900, &pilot_guest_ctx.esp},
      {9896, &pilot_guest_ctx.ebx},
      {9892, &pilot_guest_ctx.esi},
      {9888, &pilot_guest_ctx.edi},
      {9808, &pilot_guest_ctx.ebp},
      {9804, &pilot_guest_ctx.ebp_frame},
      {9800, &pilot_guest_ctx.direction_flag},
      {9812, &pilot_guest_ctx.fs_base},
      {9816, &pilot_guest_ctx.x87_top},
      {9504, &pilot_guest_ctx.unresolved_kind},
      {9508, &pilot_guest_ctx.unresolved_esp},
      {9712, &pilot_guest_ctx.indirect_ring_index},
  };
  for (auto& w : words) EXPECT_EQ(reinterpret_cast<uint8_t*>(w.field), raw + w.pos) << w.pos;
  // The XMM and MMX registers lie in descending order and the x87 registers in ascending order:
  // xmm7 is at 9688 - 112 = 9576, mm7 at 9568 - 56 = 9512, but x87 register 7 at 9824 + 56 = 9880.
  for (unsigned i = 0; i < 8; ++i) {
    EXPECT_EQ(pilot_ctx_xmm(pilot_guest_ctx, i), raw + 9688 - 16 * i) << "xmm" << i;
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&pilot_ctx_mmx(pilot_guest_ctx, i)), raw + 9568 - 8 * i) << "mm" << i;
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&pilot_guest_ctx.x87_regs[i]), raw + 9824 + 8 * i) << "r" << i;
  }
  // The offsets above would not notice a field appended at the end; the total size does.
  EXPECT_EQ(sizeof(pilot_guest_context), 10848u);
}

// The context belongs to a thread, so the new thread copies its own before it ends and the main
// thread checks the copy after the join.
TEST(GuestContext, FreshThreadStartsWithInitialValues) {
  pilot_guest_context seen{};
  uint32_t seen_actor_free = 0;
  std::thread t([&] {
    std::memcpy(static_cast<void*>(&seen), &pilot_guest_ctx, sizeof seen);
    seen_actor_free = pilot_guest_ctx.suspend_flag == nullptr;
  });
  t.join();
  EXPECT_EQ(seen.x87_control, 0x027F);
  EXPECT_EQ(seen.backedge_limit, ~0ull);
  EXPECT_EQ(seen.session_hash, 0xCBF29CE484222325ull);
  EXPECT_EQ(seen.graphics_entry, -1);
  // The OR is zero only if all four values are zero.
  EXPECT_EQ(seen.eax | seen.esp | seen.fs_base | seen.entry_ring_index(), 0u);
  EXPECT_EQ(seen.backedge_count, 0u);
  EXPECT_TRUE(seen_actor_free);
}

TEST(GuestSpace, FirstAndLastGuestAddressesMapToTheReservationEnds) {
  uint8_t* base = plov_rig_reserve();
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(pilot_guest_reserve(), base) << "a second reservation returns the first";
  EXPECT_EQ(pilot_guest_ptr(0), base);
  EXPECT_EQ(pilot_guest_ptr(0xFFFFFFFFu), base + 0xFFFFFFFFull);
  // Reserved pages cannot be written until they are committed, so the first and the last page are
  // committed before the two stores.
  plov_rig_commit(0, 0x1000);
  plov_rig_commit(0xFFFFF000u, 0x1000);
  *pilot_guest_ptr(0) = 0x5A;
  *pilot_guest_ptr(0xFFFFFFFFu) = 0xA5;
  EXPECT_EQ(base[0], 0x5A);
  EXPECT_EQ(base[0xFFFFFFFFull], 0xA5);
  // Address arithmetic of the guest wraps in 32 bits before the base is added.
  const uint32_t wrapped = 0xFFFFFFF0u + 0x20u;
  // 0xFFFFFFF0 + 0x20 is 0x100000010, which leaves 0x10 in 32 bits.
  EXPECT_EQ(pilot_guest_ptr(wrapped), base + 0x10);
}

// A range may end exactly at 4 GiB: 0xFFFFF000 + 0x1000 fits and one byte more does not. In 32
// bits, 0xFFFFFFFF + 0xFFFFFFFF would wrap to 0xFFFFFFFE and look valid, so the sum has to be
// wider.
TEST(GuestSpace, RangeChecksAreComputedWithoutWrapping) {
  EXPECT_TRUE(pilot_guest_range_fits(0xFFFFF000u, 0x1000));
  EXPECT_FALSE(pilot_guest_range_fits(0xFFFFF000u, 0x1001));
  EXPECT_FALSE(pilot_guest_range_fits(0xFFFFFFFFu, 0xFFFFFFFFull));
  plov_rig_reserve();
  EXPECT_FALSE(pilot_guest_commit_fixed(0xFFFFF000u, 0x2000)) << "a commit past 4 GiB must be refused";
}

// The fault handlers go in first, because the test expects the fault to end as a stop report. The
// volatile pointer keeps the compiler from dropping a load whose value is unused.
void read_thunk_range() {
  pilot_install_fault_handlers();
  plov_rig_reserve();
  volatile uint8_t* p = pilot_guest_ptr(PILOT_KERNEL_THUNK_BASE + 0x10);
  (void)*p;
}

TEST(GuestSpaceDeath, KernelThunkRangeIsNeverCommitted) { PLOV_EXPECT_FAULT_STOP(read_thunk_range(), 11); }

// A 16-byte access that starts 8 bytes below 4 GiB faults in the guard that
// follows the reservation, never in a neighbouring host mapping.
void access_across_the_top() {
  pilot_install_fault_handlers();
  plov_rig_commit(0xFFFFF000u, 0x1000);
  volatile uint64_t* p = reinterpret_cast<volatile uint64_t*>(pilot_guest_ptr(0xFFFFFFF8u));
  p[0] = 1;  // inside the last page
  p[1] = 2;  // past 4 GiB
}

TEST(GuestSpace, AccessPastTheTopFaultsInTheGuard) {
  // The space is reserved before the child runs, so the host address computed here for the
  // expected text is also the one the child faults on.
  plov_rig_reserve();
  char expected[96];
  std::snprintf(expected, sizeof expected, "[PILOT STOP] native Linux signal=11 address=0x%016llx\n",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pilot_guest_ptr(0)) + 0x100000000ull));
  const plov_rig_child_result r = plov_rig_run_in_child([](void*) { access_across_the_top(); }, nullptr);
  EXPECT_EQ(r.exit_status, 2);
  // The whole text is compared, so any additional output from the child fails the test too.
  EXPECT_EQ(r.stderr_text, expected);
}

// The bootstrap context with and without a TLS directory.
struct tls_case {
  const char* name;
  uint32_t raw_bytes;
  // Bytes to be cleared after the template's raw bytes.
  uint32_t zero_fill;
  bool accepted;
  // Expected size of the TLS block, that is raw bytes plus zero fill rounded up to 16, plus 4; not
  // read for refused cases.
  uint32_t allocation;
};

// Writes a TLS directory with the template's start at +0, its exclusive end at +4 and the zero
// fill at +16, then builds the context from it. The byte pattern 1, 8, 15 and so on makes a
// shifted copy fail the comparison.
void build_with_tls(const tls_case& c) {
  plov_rig_reserve();
  pilot_guest_context_reset();
  const uint32_t dir = 0x00020000, raw = 0x00030000;
  plov_rig_commit(dir, 0x1000);
  plov_rig_commit(raw, 0x10000);
  for (uint32_t i = 0; i < c.raw_bytes; ++i) *pilot_guest_ptr(raw + i) = uint8_t(i * 7 + 1);
  pilot_guest_write_u32(dir + 0, raw);
  pilot_guest_write_u32(dir + 4, raw + c.raw_bytes);
  pilot_guest_write_u32(dir + 16, c.zero_fill);
  pilot_guest_build_bootstrap_context(dir);
}

// GoogleTest calls this to show the case name in messages in place of the raw bytes of the struct.
void PrintTo(const tls_case& c, std::ostream* os) { *os << c.name; }

class BootstrapTls : public ::testing::TestWithParam<tls_case> {};

TEST_P(BootstrapTls, LimitAndLayout) {
  const tls_case& c = GetParam();
  if (!c.accepted) {
    PLOV_EXPECT_STOP(build_with_tls(c), "unsupported TLS size", 0x00020000);
    return;
  }
  build_with_tls(c);
  EXPECT_EQ(pilot_guest_ctx.fs_base, 0x71000000u);
  EXPECT_EQ(pilot_guest_ctx.esp, 0x7000FFFCu);
  EXPECT_EQ(pilot_guest_read_u32(0x7000FFFC), 0u);
  // The word at +0x04 lies just past the TLS block: for "small", 0x71002000 + 20 = 0x71002014.
  EXPECT_EQ(pilot_guest_read_u32(0x71000000 + 0x04), 0x71002000u + c.allocation);
  EXPECT_EQ(pilot_guest_read_u32(0x71001000 + 0x28), 0x71002000u);
  EXPECT_EQ(std::memcmp(pilot_guest_ptr(0x71002000), pilot_guest_ptr(0x00030000), c.raw_bytes), 0);
}

// The limit applies to raw bytes plus zero fill: 0x8000 + 0x5000 = 0xD000 passes and 0xD001 does
// not. In the last case 4 + 0xFFFFFFFE would wrap to 2 in 32 bits and seem small, so the check
// must not wrap.
INSTANTIATE_TEST_SUITE_P(Sizes, BootstrapTls,
                         ::testing::Values(tls_case{"small", 10, 6, true, 16 + 4},
                                           tls_case{"exact_limit", 0x8000, 0x5000, true, 0xD000 + 4},
                                           tls_case{"one_over", 0x8000, 0x5001, false, 0},
                                           tls_case{"wrapping_zero_fill", 4, 0xFFFFFFFEu, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The word at 0x1028 is the TLS pointer that the parameterized test reads at 0x71001000 + 0x28;
// without a directory it must be zero, and the word at 0x04 is then 0x70010000.
TEST(Bootstrap, WithoutTlsLeavesDefaultStackBaseAndNoTlsPointer) {
  plov_rig_reserve();
  pilot_guest_context_reset();
  pilot_guest_build_bootstrap_context(0);
  const struct {
    uint32_t offset, value;
  } words[] = {{0x00, 0xFFFFFFFF}, {0x04, 0x70010000}, {0x08, 0x70000000}, {0x18, 0x71000000},
               {0x1C, 0x71000000}, {0x20, 0x71000028}, {0x28, 0x71001000}, {0x1028, 0},
               {0x112C, 1},        {0x0C, 0},          {0x24, 0}};
  for (auto& w : words) EXPECT_EQ(pilot_guest_read_u32(0x71000000 + w.offset), w.value) << std::hex << w.offset;
}

}  // namespace

namespace {

TEST(TitleThread, RegionLayoutWithTlsTemplateAndStartFrame) {
  plov_rig_reserve();
  pilot_guest_context_reset();
  const uint32_t dir = 0x00020000, raw = 0x00030000, index = 5;
  // Index 5 gives the region 0x60500000 to 0x60600000, with the context at its bottom and the
  // stack at its top.
  const uint32_t region = 0x60000000 + index * 0x100000, top = region + 0x100000;
  plov_rig_commit(dir, 0x1000);
  plov_rig_commit(raw, 0x1000);
  plov_rig_commit(region, 0x2000);
  plov_rig_commit(top - 0x4000, 0x4000);
  std::memcpy(pilot_guest_ptr(raw), "template", 8);
  pilot_guest_write_u32(dir + 0, raw);
  pilot_guest_write_u32(dir + 4, raw + 8);
  pilot_guest_write_u32(dir + 16, 20);               // allocation (8 + 20 + 15) & ~15 + 4 = 36
  std::memset(pilot_guest_ptr(top - 36), 0xEE, 36);  // stale bytes of an earlier thread
  pilot_guest_build_title_thread_context(index, 0x4000, dir, 77, 0xAAAA, 0xBBBB);
  EXPECT_EQ(pilot_guest_ctx.fs_base, region);
  EXPECT_EQ(pilot_guest_ctx.thread_index, index);
  EXPECT_EQ(pilot_guest_read_u32(region + 0x04), top);
  EXPECT_EQ(pilot_guest_read_u32(region + 0x08), top - 0x4000);
  EXPECT_EQ(pilot_guest_read_u32(region + 0x1028), top - 36);
  EXPECT_EQ(pilot_guest_read_u32(region + 0x112C), 77u);
  EXPECT_EQ(std::memcmp(pilot_guest_ptr(top - 36), "template", 8), 0);
  EXPECT_EQ(*pilot_guest_ptr(top - 36 + 8), 0) << "the zero fill reads zero";
  // top - 36 is 0x605FFFDC, aligned down to 0x605FFFD0; three words below that gives 0x605FFFC4.
  // They hold a zero word and then the two start arguments.
  EXPECT_EQ(pilot_guest_ctx.esp, ((top - 36) & ~15u) - 12);
  EXPECT_EQ(pilot_guest_read_u32(pilot_guest_ctx.esp), 0u);
  EXPECT_EQ(pilot_guest_read_u32(pilot_guest_ctx.esp + 4), 0xAAAAu);
  EXPECT_EQ(pilot_guest_read_u32(pilot_guest_ctx.esp + 8), 0xBBBBu);

  // Building again in the same region must clear the TLS pointer left by the first call. The top
  // is already aligned, so esp is just three words below it.
  pilot_guest_build_title_thread_context(index, 0x4000, 0, 78, 1, 2);
  EXPECT_EQ(pilot_guest_read_u32(region + 0x1028), 0u) << "no TLS pointer without a template";
  EXPECT_EQ(pilot_guest_ctx.esp, top - 12);
}

// The template's start and end are equal, so the block's size depends on zero_fill alone, against
// a stack of one page.
void title_thread_with_zero_fill(uint32_t zero_fill) {
  plov_rig_reserve();
  const uint32_t dir = 0x00020000, region = 0x60000000 + 0x100000, top = region + 0x100000;
  plov_rig_commit(dir, 0x1000);
  plov_rig_commit(region, 0x2000);
  plov_rig_commit(top - 0x1000, 0x1000);
  pilot_guest_write_u32(dir + 0, 0x00021000);
  pilot_guest_write_u32(dir + 4, 0x00021000);
  pilot_guest_write_u32(dir + 16, zero_fill);
  pilot_guest_build_title_thread_context(1, 0x1000, dir, 2, 0, 0);
}

// A fill of 0x1000 needs 0x1004 bytes with the extra word, 4 more than the stack has. With
// 0xFFFFFFF8, adding 15 for the rounding would wrap in 32 bits and leave a block of 4 bytes that
// seems to fit.
TEST(TitleThreadDeath, TemplateLargerThanTheStackStops) {
  PLOV_EXPECT_STOP(title_thread_with_zero_fill(0x1000), "thread TLS template does not fit", 0x00020000);
  PLOV_EXPECT_STOP(title_thread_with_zero_fill(0xFFFFFFF8u), "thread TLS template does not fit", 0x00020000);
}

}  // namespace

// Thread-exit hooks run in the order they were added, each once however often
// it was added; one more than the table holds stops.
template <int N>
void exit_hook() {
  // Each N yields a function with its own address, so exit_hook<1> added twice is one hook and
  // exit_hook<2> is another.
  std::fprintf(stderr, "[EXIT HOOK] %d\n", N);
}

TEST(ThreadExitHooksDeath, RunInOrderOnceEachAndTheTableIsBounded) {
  auto run = [] {
    plov_rig_thread_context();
    pilot_thread_exit_hook_add(exit_hook<1>);
    pilot_thread_exit_hook_add(exit_hook<2>);
    pilot_thread_exit_hook_add(exit_hook<1>);
    pilot_thread_exit_hooks_run();
    std::fprintf(stderr, "[FILL]\n");
    void (*const more[])() = {exit_hook<3>, exit_hook<4>, exit_hook<5>, exit_hook<6>,
                              exit_hook<7>, exit_hook<8>, exit_hook<9>};
    // Running the hooks does not empty the table: the two already there plus seven more make one
    // too many, so the last add is the one that stops.
    static_assert(2 + sizeof more / sizeof more[0] == PILOT_THREAD_EXIT_HOOKS + 1);
    for (auto hook : more) pilot_thread_exit_hook_add(hook);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(2),
              "\\[EXIT HOOK\\] 1\n\\[EXIT HOOK\\] 2\n\\[FILL\\]\n" +
                  plov_stop_regex("thread-exit hook table full", PILOT_THREAD_EXIT_HOOKS));
}
