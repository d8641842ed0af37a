// The Direct3D 8 layer through its call frame, against a recording fake of
// the backend services.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/core/guest_context.h"
#include "tests/d3d8/d3d8_fakes.h"
#include "tests/support/guest_rig.h"

namespace {

// Checks the graphics layer from its entry frame down to the backend calls, the device block in
// guest memory and the title's render-state cache, then the push-buffer parser on its own. Most
// cases call an entry through d3d8_call and compare three things: the returned eax, the calls
// recorded in g_fake and the guest words left behind. The lookup below yields an empty record with
// zero values when no call matches, so a case that expects a zero should check the count first.
// The parser case needs no rig, since it feeds host arrays to a reader of its own.
d3d8_fake_call first(const std::string& name) {
  for (const auto& c : g_fake.calls)
    if (c.name == name) return c;
  return {};
}
constexpr uint32_t DEVICE = PILOT_D3D8_LAYOUT_VESK_USA.device;
constexpr uint32_t RS_CACHE = PILOT_D3D8_LAYOUT_VESK_USA.render_state_cache;

// Leaves the device uncreated, so that cases can test entries before creation and choose when to
// create it.
class D3d8Frame : public ::testing::Test {
 protected:
  void SetUp() override { d3d8_rig_setup(); }
  // The device is process state: the last Release closes what a case opened.
  void TearDown() override { d3d8_close_device(); }
};

TEST_F(D3d8Frame, CapsBeforeCreationPopsTheFrameAndReleasesTheLock) {
  pilot_guest_context& c = pilot_guest_ctx;
  // Four different marker values, so that a lost or swapped register shows up in the checks after
  // the call.
  c.ebx = 0x11, c.esi = 0x22, c.edi = 0x33, c.ebp_frame = 0x44;
  const uint32_t esp = c.esp;
  d3d8_call(0, {D3D8_SCRATCH});
  EXPECT_EQ(c.esp, esp);
  EXPECT_EQ(ld(D3D8_SCRATCH), 1u);                    // DeviceType
  EXPECT_EQ(ld(D3D8_SCRATCH + 4 * 52), 0x3F800000u);  // MaxPixelShaderValue 1.0
  EXPECT_EQ(c.ebx, 0x11u);
  EXPECT_EQ(c.esi, 0x22u);
  EXPECT_EQ(c.edi, 0x33u);
  EXPECT_EQ(c.ebp_frame, 0x44u);
  EXPECT_EQ(c.graphics_frame_depth, 0u);
  // A second locked entry would hang if the first had kept the device lock.
  d3d8_call(0, {D3D8_SCRATCH});
  EXPECT_EQ(c.esp, esp);
}

TEST_F(D3d8Frame, RefusedFramesStop) {
  static const uint32_t one[1] = {0};
  // The table holds entries 0 to 130, so 131 is the first index out of range.
  PLOV_EXPECT_STOP(pilot_d3d8_abi_call(131, nullptr, 0, 0), "invalid graphics ABI frame", 131);
  PLOV_EXPECT_STOP(pilot_d3d8_abi_call(0, one, 1, 8), "invalid graphics ABI frame", 0);  // bytes != 4 x count
  PLOV_EXPECT_STOP(pilot_d3d8_abi_call(0, nullptr, 1, 4), "invalid graphics ABI frame", 0);
  // Count and bytes agree with each other here; the frame is refused only because entry 1 takes 8
  // bytes of arguments.
  PLOV_EXPECT_STOP(pilot_d3d8_abi_call(1, one, 1, 4), "invalid graphics ABI frame", 1);  // table says 8
  // The word, count and bytes are what entry 0 accepts, so the depth of 16 alone causes the stop.
  PLOV_EXPECT_STOP(
      {
        pilot_guest_ctx.graphics_frame_depth = 16;
        pilot_d3d8_abi_call(0, one, 1, 4);
      },
      "invalid graphics ABI frame", 0);
}

TEST_F(D3d8Frame, CreationGateAndUnqualifiedEntries) {
  // The stop value is the entry's guest address, 0x00180000 + 0x40 * 25 = 0x00180640.
  PLOV_EXPECT_STOP(d3d8_call(25, {0, 0}), "graphics entry before native creation", d3d8_test_entry_address(25));
  // The block runs in a child process, so the device made there does not exist in this one and the
  // calls below still come before creation. Creating it first gets entry 4 past the creation gate
  // to its own stop.
  EXPECT_EXIT(
      {
        d3d8_create_device();
        d3d8_call(4, {1, 2, 3, 4, 5, 6, 7, 8});
      },
      ::testing::ExitedWithCode(2),
      "\\[D3D UNQUALIFIED\\] D3DDevice_CreateVolumeTexture 00000001 00000002 00000003 00000004 00000005 "
      "00000006 00000007 00000008\n(.|\n)*\\[PILOT STOP\\] D3DDevice_CreateVolumeTexture at 00180100");
  // The resource wait before creation does nothing.
  const uint32_t esp = pilot_guest_ctx.esp;
  d3d8_call(pilot_graphics_block_entry_index(), {0x1234});
  EXPECT_EQ(pilot_guest_ctx.esp, esp);
}

TEST_F(D3d8Frame, DeviceBlockAfterCreation) {
  ASSERT_EQ(d3d8_create_device(), 0u);
  EXPECT_EQ(ld(D3D8_SCRATCH + 0x100), DEVICE);
  EXPECT_EQ(ld(PILOT_D3D8_LAYOUT_VESK_USA.device_pointer), DEVICE);
  // Ten 4 x 4 matrices, 64 bytes apart, all start as identity: i % 5 == 0 picks elements 0, 5, 10
  // and 15, the diagonal.
  for (uint32_t m = 0; m < 10; ++m)
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(ldf(DEVICE + 0x750 + 64 * m + 4 * i), i % 5 == 0 ? 1.0f : 0.0f);
  struct field {
    uint32_t offset;
    uint32_t value;
  };
  // Values are raw words, so floats appear as their bit patterns and are compared exactly.
  const field golden[] = {{0x043C, 1},
                          {0x044C, 0x4B7FFFFF} /* 16777215.0 */,
                          {0x0454, 0x3F800000},
                          {0x0458, 0x3F800000},
                          {0x09E8, 0x3F080000} /* 0.53125 */,
                          {0x09EC, 0x3F080000},
                          {0x0384, 2},
                          {0x205C, 0x11},
                          {0x2064, 1},
                          {0x2A84, 0},
                          {0x2ABC, 0},
                          {0x09D8, 640},
                          {0x09DC, 480},
                          {0x0444, 0x3F800000} /* e = 1 for the identity projection */,
                          {0x0448, 0x3F800000},
                          {0x2078, 2} /* two presentation buffers */};
  for (const field& f : golden) EXPECT_EQ(ld(DEVICE + f.offset), f.value) << std::hex << f.offset;
  // The 1536 bytes repeat the ramp 0 to 255 six times. ASSERT ends the case at the first wrong
  // byte instead of reporting each one.
  for (uint32_t i = 0; i < 768 * 2; ++i) ASSERT_EQ(*pilot_guest_ptr(DEVICE + 0x247C + i), uint8_t(i));
  // The inline arena: put = limit = base, sizes written back.
  EXPECT_NE(ld(DEVICE), 0u);
  EXPECT_EQ(ld(DEVICE), ld(DEVICE + 4));
  EXPECT_EQ(ld(PILOT_D3D8_LAYOUT_VESK_USA.push_buffer_size), 0x80000u);
  EXPECT_EQ(ld(PILOT_D3D8_LAYOUT_VESK_USA.kickoff_size), 0x8000u);
  // Surfaces: back buffer of 640 x 480 format 6, depth D24S8.
  const uint32_t back = ld(DEVICE + 0x207C);
  EXPECT_EQ(ld(back), 0x010D0000u);
  EXPECT_EQ(ld(back + 12), 0x00011221u);
  // The low 12 bits are 0x27F = 639 and the next 12 are 0x1DF = 479, width and height less one.
  EXPECT_EQ(ld(back + 16), 0x271DF27Fu);
  // The depth surface's header follows 64 bytes after the back buffer's. Its second lowest byte,
  // 0x2E, is 46, the depth format given in parameter word 9.
  EXPECT_EQ(ld(back + 64 + 12), 0x00012E21u);
  EXPECT_EQ(ld(DEVICE + 0x2088), back + 64);
  EXPECT_EQ(pilot_d3d_surface_mask(), 7u);
  // Title slot 124 holds the automatic depth flag.
  EXPECT_EQ(ld(RS_CACHE + 4 * 124), 1u);
}

TEST_F(D3d8Frame, RefusedParametersAndTheLastRelease) {
  // Each array is one index and value pair for d3d8_write_parameters: word 7 becomes 1 instead of
  // 0, or word 9 becomes 40 instead of 46.
  const uint32_t windowed[2] = {7, 1}, depth40[2] = {9, 40};
  for (const uint32_t* o : {windowed, depth40}) {
    d3d8_write_parameters(D3D8_SCRATCH, o, 1);
    // Filling the result with 0xAA first proves that the zero found afterwards was written by the
    // refused call.
    std::memset(pilot_guest_ptr(D3D8_SCRATCH + 0x100), 0xAA, 4);
    EXPECT_EQ(d3d8_call(32, {0, 1, 0, 0, D3D8_SCRATCH, D3D8_SCRATCH + 0x100}), 0x80004001u);
    EXPECT_EQ(ld(D3D8_SCRATCH + 0x100), 0u);
    EXPECT_FALSE(pilot_d3d_device_created());
  }
  ASSERT_EQ(d3d8_create_device(), 0u);
  // Creation leaves one reference. Entry 9 raises it to 2, and entry 10 lowers it to 1 and then 0,
  // where the device closes.
  EXPECT_EQ(d3d8_call(9, {}), 2u);
  EXPECT_EQ(d3d8_call(10, {}), 1u);
  EXPECT_TRUE(pilot_d3d_device_created());
  EXPECT_EQ(d3d8_call(10, {}), 0u);
  EXPECT_FALSE(pilot_d3d_device_created());
  EXPECT_EQ(g_fake.count("close"), 1u);
  EXPECT_EQ(ld(PILOT_D3D8_LAYOUT_VESK_USA.device_pointer), 0u);
  PLOV_EXPECT_STOP(d3d8_call(25, {0, 0}), "graphics entry before native creation", d3d8_test_entry_address(25));
  // A new device can be created after the last Release.
  EXPECT_EQ(d3d8_create_device(), 0u);
}

// Entry -> layer render state -> title cache slot.
TEST_F(D3d8Frame, RenderStateEntriesForwardAndMirror) {
  ASSERT_EQ(d3d8_create_device(), 0u);
  struct row {
    uint32_t entry, state, slot;
  };
  // The distance between state and slot is not constant: 151 maps to 132, 19 lower, but 165 maps
  // to 145, 20 lower. The slots are therefore listed, not computed.
  const row rows[] = {{46, 151, 132}, {48, 138, 119}, {49, 147, 128}, {52, 148, 129}, {56, 150, 131},
                      {57, 139, 120}, {67, 143, 124}, {69, 145, 126}, {53, 157, 138}, {75, 165, 145}};
  for (const row& r : rows) {
    g_fake.calls.clear();
    d3d8_call(r.entry, {1});
    // Has to come before the use of first, and relies on the clear above to count this entry's
    // calls alone.
    ASSERT_EQ(g_fake.count("render_state"), 1u) << r.entry;
    EXPECT_EQ(first("render_state").a, r.state) << r.entry;
    EXPECT_EQ(uint32_t(pilot_d3d_title_slot(r.state)), r.slot);
    EXPECT_EQ(ld(RS_CACHE + 4 * r.slot), 1u) << r.entry;
  }
  // NotInline: title state 82 is layer state 92.
  g_fake.calls.clear();
  // The value lands in slot 82, the title's own number, while the backend receives the translated
  // state 92.
  d3d8_call(44, {82, 7});
  EXPECT_EQ(first("render_state").a, 92u);
  EXPECT_EQ(ld(RS_CACHE + 4 * 82), 7u);
  PLOV_EXPECT_STOP(d3d8_call(44, {146, 0}), "invalid original render state", 146);
  // ZBias 0 writes -0.0, -0.0, 0, 0, 0 into slots 77..81.
  d3d8_call(55, {0});
  // Compared as bits, because as floats -0.0 and 0.0 would be equal.
  EXPECT_EQ(ld(RS_CACHE + 4 * 77), 0x80000000u);
  EXPECT_EQ(ld(RS_CACHE + 4 * 78), 0x80000000u);
  PLOV_EXPECT_STOP(d3d8_call(55, {1}), "invalid initializer cache update", 149);
  // The simple packet 0x00040370 sets state 145 without mirroring.
  g_fake.calls.clear();
  // The row for entry 69 left 1 in slot 126, the slot of state 145. Clearing it first lets the
  // last check show that the packet's value 9 was not mirrored.
  std::memset(pilot_guest_ptr(RS_CACHE + 4 * 126), 0, 4);
  // This entry takes its packet and value in ecx and edx, so the argument list of the call is
  // empty.
  pilot_guest_ctx.ecx = 0x00040370, pilot_guest_ctx.edx = 9;
  d3d8_call(43, {});
  EXPECT_EQ(first("render_state").a, 145u);
  EXPECT_EQ(ld(RS_CACHE + 4 * 126), 0u);
}

TEST_F(D3d8Frame, DeferredStatesAreReadAgainFromTheTitleCache) {
  ASSERT_EQ(d3d8_create_device(), 0u);
  // The first pass may still forward states left from creation; it runs before the clear so that
  // only the second is judged.
  pilot_d3d_apply_deferred_states();
  g_fake.calls.clear();
  pilot_d3d_apply_deferred_states();  // nothing changed: nothing forwarded
  EXPECT_TRUE(g_fake.calls.empty());
  const uint32_t fog = 0x12345;
  // The cache is written directly, without an entry call, so only comparing the cached value can
  // reveal the change.
  std::memcpy(pilot_guest_ptr(RS_CACHE + 4 * pilot_d3d_title_slot(100)), &fog, 4);
  pilot_d3d_apply_deferred_states();
  bool seen = false;
  // Other calls may be recorded in the same pass, so the loop looks for this exact state and
  // value.
  for (const auto& c : g_fake.calls) seen = seen || (c.name == "render_state" && c.a == 100 && c.b == fog);
  EXPECT_TRUE(seen);
  // A refused value equal to the creation baseline passes; a changed one stops.
  g_fake.refuse_render_state = 93;
  // Moves all five counters the fake reports, while the slot of state 93 still holds what it held
  // after creation.
  g_fake.generation += 1;
  pilot_d3d_apply_deferred_states();
  // Sets every byte to 1, so the word becomes 0x01010101.
  std::memset(pilot_guest_ptr(RS_CACHE + 4 * pilot_d3d_title_slot(93)), 1, 4);
  PLOV_EXPECT_STOP(pilot_d3d_apply_deferred_states(), "changed unqualified deferred render state", 93);
}

TEST_F(D3d8Frame, TransformsAndProjection) {
  ASSERT_EQ(d3d8_create_device(), 0u);
  // The last column is 0, 0, 0, 1, so w stays 1 and the flag bit 2 must be set. The perspective
  // matrix below has 0, 0, 1, 0 there, which takes w from z and must clear it.
  float ortho[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f, 1};
  std::memcpy(pilot_guest_ptr(D3D8_SCRATCH), ortho, sizeof ortho);
  d3d8_call(6, {1, D3D8_SCRATCH});
  EXPECT_TRUE(ld(DEVICE + 8) & 2);
  float perspective[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 1, 0, 0, -1, 0};
  std::memcpy(pilot_guest_ptr(D3D8_SCRATCH), perspective, sizeof perspective);
  d3d8_call(6, {1, D3D8_SCRATCH});
  EXPECT_FALSE(ld(DEVICE + 8) & 2);
  // a = 2, b = 1, c = 0, f = -1: e = (0 + 1) / 1 * 1 + 0 = 1, c0 = 0 + 1 / 2 = 0.5.
  EXPECT_FLOAT_EQ(ldf(DEVICE + 0x440), 0.5f);
  EXPECT_FLOAT_EQ(ldf(DEVICE + 0x444), 1.0f);
  // The device block holds ten matrices, 0 to 9, so 10 is the first index past them.
  PLOV_EXPECT_STOP(d3d8_call(6, {10, D3D8_SCRATCH}), "unqualified transform index", 10);
  float offset[4], scale[4];
  pilot_d3d_viewport_window(offset, scale);
  // From the 640 x 480 viewport: 640 / 2 = 320 and -480 / 2 = -240, negative because window y runs
  // downwards. The x offset is 320 plus the 0.53125 kept in the device block.
  EXPECT_FLOAT_EQ(scale[0], 320.0f);
  EXPECT_FLOAT_EQ(scale[1], -240.0f);
  EXPECT_FLOAT_EQ(offset[0], 320.53125f);
}

// The parser: validate then apply, sticky errors.
TEST(D3d8PushBuffer, ValidatesEverythingBeforeApplying) {
  struct rec {
    std::vector<std::pair<uint32_t, int>> seen;
  } r;
  // The lambda captures nothing, so the record travels through the user pointer. Returning 1
  // accepts the method.
  auto cb = [](void* user, uint32_t method, uint32_t, int apply) {
    static_cast<rec*>(user)->seen.push_back({method, apply});
    return 1;
  };
  pilot_pushbuf_reader reader;
  ASSERT_EQ(pilot_pushbuf_init(&reader, 0x1000, 0x1000, 512), 0);
  EXPECT_EQ(reader.get, 0u);
  // 0x00040300 carries one data word for method 0x300, the zero word carries none, and 0x40080300
  // sends two words to 0x300 without advancing the method. That makes three methods, each seen
  // once to validate and once to apply: six callbacks.
  const uint32_t words[] = {0x00040300, 5, 0, 0x40080300, 6, 7};
  EXPECT_EQ(pilot_pushbuf_parse(&reader, words, 0x1000 + sizeof words, cb, &r), 0u);
  ASSERT_EQ(r.seen.size(), 6u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.seen[i], (std::pair<uint32_t, int>{0x300, 0}));
  EXPECT_EQ(reader.methods_applied, 3u);
  EXPECT_EQ(reader.get, sizeof words);

  struct bad {
    uint32_t words[3];
    uint32_t count;
    uint32_t error;
  };
  // The first header asks for two methods from 0x1FFC, and the second would lie at 0x2000. The
  // second header has its top bit set. The third announces three data words, but only two follow.
  const bad cases[] = {{{0x00081FFC, 1, 2}, 3, PILOT_PUSHBUF_BAD_HEADER},
                       {{0x80040300, 1, 0}, 2, PILOT_PUSHBUF_BAD_HEADER},
                       {{0x000C0300, 1, 2}, 3, PILOT_PUSHBUF_SHORT_RUN}};
  for (const bad& b : cases) {
    rec none;
    // A fresh init clears the error that the previous case left in the reader.
    pilot_pushbuf_init(&reader, 0x1000, 0x1000, 512);
    EXPECT_EQ(pilot_pushbuf_parse(&reader, b.words, 0x1000 + 4 * b.count, cb, &none), b.error);
    // Validation comes first, so if the last callback seen has apply 0, no earlier one applied
    // anything.
    EXPECT_TRUE(none.seen.empty() || none.seen.back().second == 0);  // nothing applied
    // The error sticks: the same words now report the earlier failure instead of their own.
    EXPECT_EQ(pilot_pushbuf_parse(&reader, b.words, 0x1000 + 4 * b.count, cb, &none), PILOT_PUSHBUF_FAILED_BEFORE);
  }
  // Reserved parse rewinds and hands back base and base + reserve - start.
  pilot_pushbuf_init(&reader, 0x1000, 0x10000, 512);
  uint32_t put = 0, limit = 0;
  EXPECT_EQ(pilot_pushbuf_parse_reserved(&reader, words, 0x1000 + sizeof words, 0x4000, 0x8000, cb, &r, &put, &limit),
            0u);
  EXPECT_EQ(put, 0x1000u);
  // 0x1000 + 0x8000 - 512 = 0x8E00.
  EXPECT_EQ(limit, 0x1000u + 0x8000 - 512);
  EXPECT_EQ(reader.get, 0u);
}

}  // namespace
