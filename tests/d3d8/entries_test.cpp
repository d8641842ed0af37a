// Device entries through the call frame: gamma ramps, tiles, vertex shader
// constants and their mode, the presentation surfaces handed out, and the
// viewport on the back buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "runtime/core/guest_context.h"
#include "runtime/core/memory/guest_memory.h"
#include "runtime/generated/function_table.h"
#include "tests/d3d8/d3d8_fakes.h"
#include "xbox/kernel_ordinals.h"
#include "tests/support/guest_rig.h"

namespace {

// Calls device entries by number through the guest call frame, then checks the device words they
// leave, the values they return and the backend calls g_fake recorded. Tests place arguments at
// DATA and have results written at OUT, both inside the scratch area, and some set device words
// directly to reach a state. Refusals are checked by message and value. The last test works
// without the fixture, because it has to leave an allocation behind before the device is created.
constexpr pilot_d3d8_title_layout L = PILOT_D3D8_LAYOUT_VESK_USA;
constexpr uint32_t DEV_FLAGS = L.device + 0x8, DEV_CONSTANTS = L.device + 0xB98, DEV_CONSTANT_MODE = L.device + 0x2018,
                   DEV_TILES = L.device + 0x211C, DEV_GAMMA = L.device + 0x247C, DEV_GAMMA_PENDING = L.device + 0x2A7C,
                   DEV_GAMMA_CURRENT = L.device + 0x2A84, DEV_FLIP = L.device + 0x2ABC, DEV_VIEWPORT = L.device + 0x9D0;
constexpr uint32_t DATA = D3D8_SCRATCH + 0x400, OUT = D3D8_SCRATCH + 0xF00;

class D3d8Entries : public D3d8DeviceTest {};

TEST_F(D3d8Entries, GammaRampGoesToTheRampOfTheFlipParity) {
  // Three channels of 256 falling values, the reverse of the rising ramp the device starts with,
  // so a write to the wrong place shows.
  for (uint32_t i = 0; i < 768; ++i) *pilot_guest_ptr(DATA + i) = uint8_t(255 - i % 256);
  st(DEV_FLIP, 3);  // odd flip count: ramp 1
  EXPECT_EQ(d3d8_call(1, {0, DATA}), 1u);
  EXPECT_EQ(g_fake.count("gamma"), 1u);
  EXPECT_EQ(std::memcmp(pilot_guest_ptr(DEV_GAMMA + 768), pilot_guest_ptr(DATA), 768), 0);
  // Ramp 0 still holds its starting value, where byte 5 is 5; the new ramp would have put 250
  // there.
  EXPECT_EQ(*pilot_guest_ptr(DEV_GAMMA + 5), 5u);  // ramp 0 untouched
  EXPECT_EQ(ld(DEV_GAMMA_CURRENT), 1u);
  // There is one pending word per ramp, and only the word of the ramp just written is set.
  EXPECT_EQ(ld(DEV_GAMMA_PENDING + 4), 1u);
  EXPECT_EQ(ld(DEV_GAMMA_PENDING), 0u);
  PLOV_EXPECT_STOP(d3d8_call(1, {2, DATA}), "unqualified immediate gamma timing", 2);
  // 768 bytes from offset 0xE00 would end at 0x1100, outside the scratch area, so the source range
  // is refused as a whole.
  PLOV_EXPECT_STOP(d3d8_call(1, {0, D3D8_SCRATCH + 0xE00}), "invalid graphics guest range", D3D8_SCRATCH + 0xE00);
}

TEST_F(D3d8Entries, TilesMustLieInsideOneContiguousAllocation) {
  const uint32_t region = pilot_vm_contiguous_allocate(0x20000, 0, 0xFFFFFFFF, 0x4000, 4);
  ASSERT_NE(region, 0u);
  // A tile names memory by its offset in the low 64 MiB, so the upper address bits are masked off.
  // With 0x8000 bytes it ends 0xC000 into the 0x20000-byte allocation.
  const uint32_t memory = (region & 0x3FFFFFF) + 0x4000;  // inside, not at the base
  const uint32_t tile[6] = {0x80000001u, memory, 0x8000, 256, 7, 9};
  std::memcpy(pilot_guest_ptr(DATA), tile, sizeof tile);
  d3d8_call(28, {3, DATA});
  EXPECT_EQ(std::memcmp(pilot_guest_ptr(DEV_TILES + 24 * 3), tile, 24), 0);
  st(DATA, 1);  // bit 31 clear: no Z tags
  d3d8_call(28, {4, DATA});
  // The 7 and 9 still lie in the guest's tile, but are stored as zero when bit 31 is clear.
  EXPECT_EQ(ld(DEV_TILES + 24 * 4 + 16), 0u);
  EXPECT_EQ(ld(DEV_TILES + 24 * 4 + 20), 0u);
  EXPECT_EQ(ld(DEV_TILES + 24 * 4 + 8), 0x8000u);
  // A null tile clears all six words of the slot.
  d3d8_call(28, {3, 0});
  for (uint32_t w = 0; w < 6; ++w) EXPECT_EQ(ld(DEV_TILES + 24 * 3 + 4 * w), 0u);
  // The first four rows each break one layout rule: the flags, the memory alignment, the pitch and
  // a zero size. The last is well formed but starts 0x4000 into the allocation, so 0x20000 bytes
  // run past its end.
  struct bad_tile {
    uint32_t flags, memory, size, pitch;
    const char* message;
  } bad[] = {{3, memory, 0x4000, 256, "unqualified native tile layout"},
             {1, memory + 0x100, 0x4000, 256, "unqualified native tile layout"},
             {1, memory, 0x4000, 100, "unqualified native tile layout"},
             {1, memory, 0, 256, "unqualified native tile layout"},
             {1, memory, 0x20000, 256, "native tile requires owned contiguous backing"}};
  for (const bad_tile& b : bad) {
    const uint32_t t[6] = {b.flags, b.memory, b.size, b.pitch, 0, 0};
    std::memcpy(pilot_guest_ptr(DATA), t, sizeof t);
    // A layout stop reports the tile index, an ownership stop the memory offset. The text is
    // compared because equal string literals need not share an address.
    const uint32_t value = std::strcmp(b.message, "unqualified native tile layout") == 0 ? 1 : b.memory;
    PLOV_EXPECT_STOP(d3d8_call(28, {1, DATA}), b.message, value);
  }
  // The index is checked even when the tile is null and the call would only clear a slot.
  PLOV_EXPECT_STOP(d3d8_call(28, {8, 0}), "tile index outside native cache", 8);
}

TEST_F(D3d8Entries, VertexShaderConstantsReachTheShaderAndTheMirror) {
  for (uint32_t i = 0; i < 8; ++i) st(DATA + 4 * i, fbits(float(i)));
  // Registers are numbered from -96, so -96 is slot 0 and 94 is slot 190 of the 192.
  d3d8_call(85, {uint32_t(-96), DATA, 2});
  EXPECT_EQ(g_fake.calls.back().name, "constants");
  EXPECT_EQ(g_fake.calls.back().a, 0u);
  EXPECT_EQ(g_fake.calls.back().b, 2u);
  EXPECT_EQ(std::memcmp(pilot_guest_ptr(DEV_CONSTANTS), pilot_guest_ptr(DATA), 32), 0);
  d3d8_call(85, {94, DATA, 2});  // the last two slots
  EXPECT_EQ(g_fake.calls.back().a, 190u);
  // The eighth float, 7, lands in the last component of slot 191, the final word of the mirror.
  EXPECT_EQ(ld(DEV_CONSTANTS + 16 * 191 + 12), fbits(7.0f));
  // With the mirror switched off only the shader sees them.
  st(DEV_FLAGS, ld(DEV_FLAGS) | 0x10);
  for (uint32_t i = 0; i < 4; ++i) st(DATA + 4 * i, fbits(-1.0f));
  d3d8_call(85, {10, DATA, 1});
  // Register 10 is slot 106; it still holds zero although the shader was given -1.
  EXPECT_EQ(ld(DEV_CONSTANTS + 16 * 106), 0u);
  // Three constants from register 94 would need slot 192, one too many, and -97 below would be
  // slot -1.
  PLOV_EXPECT_STOP(d3d8_call(85, {94, DATA, 3}), "unqualified stdcall vertex constant range", 94);
  PLOV_EXPECT_STOP(d3d8_call(85, {uint32_t(-97), DATA, 1}), "unqualified stdcall vertex constant range", uint32_t(-97));
  PLOV_EXPECT_STOP(d3d8_call(85, {0, DATA, 0}), "unqualified stdcall vertex constant range", 0);
  // Two constants are 32 bytes, and only 16 are left in the scratch area from this address.
  PLOV_EXPECT_STOP(d3d8_call(85, {0, D3D8_SCRATCH + 0xFF0, 2}), "invalid graphics guest range", D3D8_SCRATCH + 0xFF0);

  st(DEV_FLAGS, 0x213);
  EXPECT_EQ(d3d8_call(82, {1}), 1u);
  EXPECT_EQ(ld(DEV_CONSTANT_MODE), 1u);
  EXPECT_EQ(ld(DEV_FLAGS), 0x13u);  // bit 9 cleared, the rest kept
  PLOV_EXPECT_STOP(d3d8_call(82, {0}), "unqualified shader constant mode transition", 0);
}

TEST_F(D3d8Entries, PresentationSurfacesHandedOutGainAReference) {
  const uint32_t back = pilot_d3d_surface_header(0), front = pilot_d3d_surface_header(1),
                 depth = pilot_d3d_surface_header(2);
  // The low 16 bits of a surface header's first word are its reference count, so differences are
  // taken there and the upper bits ignored.
  const uint32_t before = ld(back) & 0xFFFF;
  d3d8_call(18, {0, 0, OUT});
  EXPECT_EQ(ld(OUT), back);
  EXPECT_EQ(ld(back) & 0xFFFF, before + 1);
  // An index of -1 hands out the front buffer, 0 the back buffer; 1 and 2 are refused.
  d3d8_call(18, {0xFFFFFFFFu, 0, OUT});
  EXPECT_EQ(ld(OUT), front);
  PLOV_EXPECT_STOP(d3d8_call(18, {1, 0, OUT}), "back buffer index outside single-buffer presentation", 1);
  PLOV_EXPECT_STOP(d3d8_call(18, {2, 0, OUT}), "back buffer index outside single-buffer presentation", 2);
  const uint32_t depth_before = ld(depth) & 0xFFFF;
  EXPECT_EQ(d3d8_call(20, {OUT}), 0u);
  EXPECT_EQ(ld(OUT), depth);
  EXPECT_EQ(ld(depth) & 0xFFFF, depth_before + 1);
  // AddRef and Release of a presentation header step its count.
  EXPECT_EQ(d3d8_call(97, {back}), before + 2);
  EXPECT_EQ(d3d8_call(98, {back}), before + 1);
  EXPECT_EQ(d3d8_call(98, {back}), before);
  // The front surface had no reference before it was handed out, so one release brings it to zero.
  EXPECT_EQ(d3d8_call(98, {front}), 0u);
  EXPECT_EQ(d3d8_call(98, {depth}), depth_before);
}

TEST_F(D3d8Entries, ViewportOnTheBackBufferIsBoundedByThePresentationSize) {
  // 40 + 600 = 640 and 30 + 450 = 480: the viewport touches both edges exactly and is still
  // accepted.
  const uint32_t vp[6] = {40, 30, 600, 450, fbits(0.25f), fbits(0.75f)};
  std::memcpy(pilot_guest_ptr(DATA), vp, sizeof vp);
  g_fake.calls.clear();
  EXPECT_EQ(d3d8_call(21, {DATA}), 0u);
  EXPECT_EQ(g_fake.calls.back().name, "set_viewport");
  EXPECT_EQ(g_fake.calls.back().a, 600u);
  EXPECT_EQ(ld(DEV_VIEWPORT), 40u);
  EXPECT_EQ(ld(DEV_VIEWPORT + 12), 450u);
  // Each row breaks one bound: 41 + 600 is one column too wide, 31 + 450 one line too tall, then a
  // zero width, a depth below 0, one above 1, and a minimum above the maximum.
  struct bad_viewport {
    uint32_t x, y, w, h;
    float min_z, max_z;
  } bad[] = {{41, 30, 600, 450, 0, 1},   {0, 31, 640, 450, 0, 1},   {0, 0, 0, 480, 0, 1},
             {0, 0, 640, 480, -0.1f, 1}, {0, 0, 640, 480, 0, 1.5f}, {0, 0, 640, 480, 0.6f, 0.5f}};
  for (const bad_viewport& b : bad) {
    const uint32_t v[6] = {b.x, b.y, b.w, b.h, fbits(b.min_z), fbits(b.max_z)};
    std::memcpy(pilot_guest_ptr(DATA), v, sizeof v);
    PLOV_EXPECT_STOP(d3d8_call(21, {DATA}), "unqualified viewport bounds", DATA);
  }
}

TEST_F(D3d8Entries, InlineCommandsAreConsumedBeforeTheNextEntryAndMakeSpaceRewinds) {
  const uint32_t base = ld(L.device);
  ASSERT_EQ(base, pilot_d3d_inline_reader()->base);
  // 0x00040300 carries one word for method 0x300 and 0x40080304 two words that both go to 0x304.
  // The zero between them is a header that carries nothing.
  const uint32_t words[] = {0x00040300, 7, 0, 0x40080304, 1, 2};
  std::memcpy(pilot_guest_ptr(base), words, sizeof words);
  // The first device word is the put pointer. Moving it past the words is what makes them pending.
  st(L.device, base + sizeof words);
  g_fake.calls.clear();
  d3d8_call(46, {0});  // any locked entry consumes first
  std::vector<std::pair<uint32_t, uint32_t>> methods;
  for (const auto& c : g_fake.calls)
    if (c.name == "method") methods.push_back({c.a, c.c});
  // All commands go through once with 0 before any goes through with 1, so a refusal in the first
  // pass comes before the second has started.
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0x300, 0}, {0x304, 0}, {0x304, 0},
                                                               {0x300, 1}, {0x304, 1}, {0x304, 1}};
  EXPECT_EQ(methods, expected);
  EXPECT_EQ(pilot_d3d_inline_reader()->get, uint32_t(sizeof words));
  g_fake.calls.clear();
  d3d8_call(46, {0});  // nothing new: nothing applied
  EXPECT_EQ(g_fake.count("method"), 0u);

  // MakeSpace: the pending words are applied, the arena rewinds and the
  // device words show the new put and limit.
  st(base + sizeof words, 0x00040308);
  st(base + sizeof words + 4, 5);
  // One more command of two words, after those already consumed.
  st(L.device, base + sizeof words + 8);
  EXPECT_EQ(d3d8_call(89, {0x100, 0x8000}), base);
  // One command, counted once in each of the two passes.
  EXPECT_EQ(g_fake.count("method"), 2u);
  EXPECT_EQ(g_fake.count("kickoff"), 1u);
  EXPECT_EQ(ld(L.device), base);
  // The limit stays 512 bytes short of the reserved size.
  EXPECT_EQ(ld(L.device + 4), base + 0x8000 - 512);
  EXPECT_EQ(pilot_d3d_inline_reader()->get, 0u);
  EXPECT_EQ(d3d8_call(90, {}), base);  // half the kickoff size and the kickoff size
  EXPECT_EQ(ld(L.device + 4), base + 0x8000 - 512);
  // KickOff from the title's own device object only.
  pilot_guest_ctx.ecx = L.device;
  d3d8_call(86, {});
  // One from the MakeSpace above and two from the two calls since.
  EXPECT_EQ(g_fake.count("kickoff"), 3u);
  pilot_guest_ctx.ecx = L.device + 4;
  PLOV_EXPECT_STOP(d3d8_call(86, {}), "inline kickoff has unowned CDevice", L.device + 4);
}

TEST_F(D3d8Entries, RefusedInlineCommandsStopBeforeAnythingIsApplied) {
  const uint32_t base = ld(L.device);
  // The second unbinds stage 1's texture while the title's stage cache still
  // names one, so the layer's binding there cannot be released.
  const uint32_t words[] = {0x00040300, 7, 0x00041B4C, 0};
  std::memcpy(pilot_guest_ptr(base), words, sizeof words);
  st(L.device, base + sizeof words);
  // The log is cleared and the stage cache set inside the checked block, so neither change reaches
  // the state used further down.
  PLOV_EXPECT_STOP(
      {
        g_fake.calls.clear();
        st(L.device + 0xA78 + 4, 0x00191000);
        d3d8_call(46, {0});
      },
      "unqualified inline graphics command", 0x1B4C);
  // Word 3 is the operand of method 0x1B4C. With 1 in place of 0 the command no longer unbinds, so
  // the refusal now comes from the fake for method 0x300.
  st(base + 12, 1);  // a texture bind goes to the backend
  g_fake.refuse_method = 0x300;
  PLOV_EXPECT_STOP(d3d8_call(46, {0}), "unqualified inline graphics command", 0x300);
  // No method has this number, so the fake accepts them all again.
  g_fake.refuse_method = 0xFFFFFFFF;
  // These two stops name the arena's address, which the child that stops
  // reads itself: a death test's child may be a fresh run of the program,
  // whose arena lies elsewhere.
  struct arena_case {
    uint32_t pointer_offset, push_buffer_size;
    const char* message;
    uint32_t stop_offset;
  };
  static const arena_case arena_cases[] = {
      {0x80004, 0x80000, "inline command pointer outside owned arena", 0x80004},
      {sizeof words, 0x40000, "unqualified inline command-buffer owner/recording mode", 0}};
  for (const arena_case& c : arena_cases) {
    const plov_rig_child_result r = plov_rig_run_in_child(
        [](void* argument) {
          const auto* c = static_cast<const arena_case*>(argument);
          const uint32_t arena = pilot_d3d_inline_reader()->base;
          // Printed before the call that stops, so the parent can read the child's arena address
          // and build the expected stop value from it.
          std::fprintf(stderr, "[ARENA] %08x\n", arena);
          st(L.device, arena + c->pointer_offset);
          st(L.push_buffer_size, c->push_buffer_size);
          d3d8_call(46, {0});
        },
        const_cast<arena_case*>(&c));
    EXPECT_EQ(r.exit_status, 2) << c.message << "\n" << r.stderr_text;
    unsigned arena = 0;
    ASSERT_EQ(std::sscanf(r.stderr_text.c_str(), "[ARENA] %x", &arena), 1) << r.stderr_text;
    EXPECT_TRUE(testing::internal::RE::PartialMatch(r.stderr_text, plov_stop_regex(c.message, arena + c.stop_offset)))
        << r.stderr_text;
  }
  st(L.device, base + sizeof words);
  // Four bytes more than the whole arena holds, so not even a rewind could make room.
  PLOV_EXPECT_STOP(d3d8_call(89, {0x100, 0x80004}), "inline command reservation failed", 0x80004);
  d3d8_call(46, {0});
  // Two commands in two passes. The words refused above are still pending here and now go through
  // in full.
  EXPECT_EQ(g_fake.count("method"), 4u);
}

// D3DResource_GetType is served by the title's own library function; this
// stand-in calls the entry again from inside itself until the frames reach
// the wanted depth, then returns as a stdcall function of one argument.
uint32_t g_wanted_depth = 0, g_deepest = 0;
void title_get_type() {
  pilot_guest_context& c = pilot_guest_ctx;
  if (c.graphics_frame_depth > g_deepest) g_deepest = c.graphics_frame_depth;
  if (c.graphics_frame_depth < g_wanted_depth) {
    const uint32_t arg = 0x1234;
    plov_rig_push(arg);
    plov_rig_push(0x00445566);
    // The register takes a different value at each depth, so a frame that failed to restore it
    // would show in the caller's check.
    c.ebx = c.graphics_frame_depth;  // clobbered inside, restored by each frame
    pilot_d3d8_abi_call(95, &arg, 1, 4);
  }
  c.eax = 3;
  // Removes the return address and the one argument, as a stdcall callee does. Without this the
  // stack pointer would drift by eight bytes per level.
  c.esp += 8;
}

TEST_F(D3d8Entries, SixteenNestedFramesAndTheSeventeenthStops) {
  static const title_function_row rows[] = {{d3d8_test_entry_address(95), title_get_type}};
  ASSERT_EQ(title_function_table_bind(rows, 1), 1);
  pilot_guest_context& c = pilot_guest_ctx;
  // Marker values in registers that a callee must preserve; the check below shows they survived
  // all 16 levels.
  c.ebx = 0xB0B0, c.esi = 0x5151;
  const uint32_t esp = c.esp;
  g_wanted_depth = 16;
  EXPECT_EQ(d3d8_call(95, {0x1234}), 3u);
  EXPECT_EQ(g_deepest, 16u);
  EXPECT_EQ(c.esp, esp);
  EXPECT_EQ(c.ebx, 0xB0B0u);
  EXPECT_EQ(c.esi, 0x5151u);
  // Each frame has to be popped on the way out, or the depth left behind would use up the limit
  // for later calls.
  EXPECT_EQ(c.graphics_frame_depth, 0u);
  g_wanted_depth = 17;
  // The stop reports the entry number, not the depth.
  PLOV_EXPECT_STOP(d3d8_call(95, {0x1234}), "invalid graphics ABI frame", 95);
}

// A plain TEST that runs the rig set-up itself, since the saved address has to be registered
// before the device exists.
TEST(D3d8Creation, ReleasesTheSavedDisplayData) {
  d3d8_rig_setup();
  const uint32_t saved = pilot_vm_contiguous_allocate(0x10000, 0, 0xFFFFFFFF, 4096, 4);
  ASSERT_NE(saved, 0u);
  // The kernel service reads its argument from the guest stack, so the address is pushed first and
  // a return address on top of it.
  plov_rig_push(saved);
  plov_rig_push(0x00112233);
  pilot_vm_contiguous_service(XBOX_KERNEL_AvSetSavedDataAddress);
  ASSERT_EQ(d3d8_create_device(), 0u);
  EXPECT_EQ(pilot_vm_contiguous_set_registered(saved, 0), 0);  // released
  // Creation has already taken the saved address, so a second take finds none.
  EXPECT_EQ(pilot_vm_take_saved_data_address(), 0u);
  d3d8_call(10, {});
}

}  // namespace
