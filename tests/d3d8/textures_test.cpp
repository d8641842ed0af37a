// Textures and surfaces through the call frame against the recording fake:
// created textures and their levels, title-built textures, depth surfaces
// and aliases the layer takes over, CPU locks, colour and depth targets, and
// the surfaces MmFreeContiguousMemory retires.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "runtime/core/guest_context.h"
#include "runtime/core/memory/guest_memory.h"
#include "tests/d3d8/draw_fakes.h"
#include "tests/d3d8/texture_fakes.h"
#include "tests/support/guest_rig.h"

namespace {

constexpr pilot_d3d8_title_layout L = PILOT_D3D8_LAYOUT_VESK_USA;
constexpr uint32_t DEV_VIEWPORT = L.device + 0x9D0, DEV_STAGES = L.device + 0xA78, DEV_TILES = L.device + 0x211C;
constexpr uint32_t E_CREATE_TEXTURE = 3, E_SET_TARGET = 17, E_VIEWPORT = 21, E_SET_TEXTURE = 25, E_SURFACE_LEVEL = 33,
                   E_LOCK = 34, E_RELEASE = 98;
constexpr uint32_t HEADERS = D3D8_SCRATCH + 0x400;  // title-built headers
constexpr uint32_t OUT = D3D8_SCRATCH + 0x800, RECT = D3D8_SCRATCH + 0x900, VIEWPORT = D3D8_SCRATCH + 0x940;
constexpr uint32_t OOM = 0x8007000Eu;

// The last recorded call of a backend function.
d3d8_fake_call last(const char* name) {
  for (size_t i = g_fake.calls.size(); i-- > 0;)
    if (g_fake.calls[i].name == name) return g_fake.calls[i];
  ADD_FAILURE() << "no call of " << name;
  return {};
}

uint32_t references_of(uint32_t h) { return ld(h) & 0xFFFF; }
uint32_t bindings_of(uint32_t h) { return ld(h) >> 19 & 15; }

class D3d8Textures : public D3d8RegionTest {
 protected:
  void SetUp() override {
    D3d8RegionTest::SetUp();
    if (HasFatalFailure()) return;
    std::memset(pilot_guest_ptr(HEADERS), 0, 0x400);
  }
  void TearDown() override {
    d3d8_close_device();
    if (region) pilot_vm_contiguous_release(region);
  }
  // D3DDevice_CreateTexture; the header, or 0 with the result in `status`.
  uint32_t create(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, uint32_t format) {
    st(OUT, 0);
    status = d3d8_call(E_CREATE_TEXTURE, {width, height, levels, usage, format, 0, OUT});
    return status == 0 ? ld(OUT) : 0;
  }
  const pilot_d3d_texture_record* record_of(uint32_t h) {
    return pilot_d3d_texture_record_at(pilot_d3d_texture_owner(h));
  }
  // A texture header the title built over its region at `offset`.
  uint32_t title_texture(uint32_t at, uint32_t offset, uint32_t format_word, uint32_t size_word = 0,
                         uint32_t common = 0x00040001) {
    st(at, common);
    st(at + 4, (region + offset) & 0x3FFFFFF);
    st(at + 8, 0);
    st(at + 12, format_word);
    st(at + 16, size_word);
    return at;
  }
  uint32_t status = 0;
};

TEST_F(D3d8Textures, CreateTextureLaysOutTheMipChain) {
  struct layout_case {
    uint32_t width, height, levels, usage, format;
    uint32_t made_levels, bytes, format_word, size_word;
  } cases[] = {
      // Levels 0 is the full chain of the larger side.
      {256, 64, 0, 0, 6, 9, 87388, 9u << 16 | 6u << 8 | 0x29 | 8u << 20 | 6u << 24, 0},
      {64, 64, 3, 0, 12, 3, 2048 + 512 + 128, 3u << 16 | 12u << 8 | 0x29 | 6u << 20 | 6u << 24, 0},
      {1, 1, 0, 0, 0, 1, 1, 1u << 16 | 0x29, 0},
      // A linear render target: one level, rows padded to 64 bytes.
      {640, 480, 0, 1, 18, 1, 2560 * 480, 1u << 16 | 18u << 8 | 0x29, 639u | 479u << 12 | 39u << 24},
      {40, 2, 1, 0, 17, 1, 256, 1u << 16 | 17u << 8 | 0x29, 39u | 1u << 12 | 1u << 24},
  };
  for (const layout_case& c : cases) {
    g_fake.calls.clear();
    const uint32_t h = create(c.width, c.height, c.levels, c.usage, c.format);
    ASSERT_NE(h, 0u) << c.width << "x" << c.height << " format " << c.format;
    const pilot_d3d_texture_record* r = record_of(h);
    EXPECT_EQ(r->levels, c.made_levels);
    EXPECT_EQ(r->bytes, c.bytes);
    EXPECT_EQ(r->target_kind, c.usage);
    EXPECT_EQ(ld(h), 0x1040001u);
    EXPECT_EQ(ld(h + 4), r->data);
    EXPECT_GE(r->data, 0x80000000u);
    EXPECT_EQ(ld(h + 12), c.format_word);
    EXPECT_EQ(ld(h + 16), c.size_word);
    ASSERT_EQ(g_fake.count("create_texture"), 1u);
    EXPECT_EQ(g_fake.calls.back().c, c.made_levels);
  }

  struct refusal {
    uint32_t width, height, levels, usage, format;
    const char* message;
    uint32_t value;
  } refusals[] = {
      {256, 64, 10, 0, 6, "texture mip chain exceeds dimensions", 10},
      {2, 2, 0, 0, 12, "compressed texture base below native block size", 12},
      {96, 64, 1, 0, 6, "unqualified texture dimensions", 96},
      {640, 480, 2, 1, 18, "texture mip chain exceeds dimensions", 2},
      {64, 64, 1, 1, 6, "unqualified texture type/usage/format", 6},
      {64, 64, 1, 0, 46, "unqualified texture type/usage/format", 46},
      {33, 2, 1, 0, 36, "unqualified packed YUV texture dimensions/usage", 36},
      {64, 64, 1, 0, 1, "unqualified texture type/usage/format", 1},
      {64, 64, 1, 0, 47, "unqualified texture type/usage/format", 47},
      {8192, 1, 1, 1, 18, "unqualified texture dimensions", 8192},
  };
  for (const refusal& c : refusals)
    PLOV_EXPECT_STOP(create(c.width, c.height, c.levels, c.usage, c.format), c.message, c.value);

  // A native texture refused for memory gives the storage back and reports it.
  g_tex_fake.create_status = int32_t(OOM);
  EXPECT_EQ(create(64, 64, 1, 0, 6), 0u);
  EXPECT_EQ(status, OOM);
}

TEST_F(D3d8Textures, SurfaceLevelsLieAfterTheLowerLevelsAndHoldTheirParent) {
  const uint32_t t = create(64, 16, 0, 0, 6);
  ASSERT_EQ(d3d8_call(E_SURFACE_LEVEL, {t, 3, OUT}), 0u);
  const uint32_t s = ld(OUT);
  const pilot_d3d_texture_record* r = record_of(s);
  EXPECT_EQ(r->width, 8u);
  EXPECT_EQ(r->height, 2u);
  EXPECT_EQ(r->data, record_of(t)->data + 4096 + 1024 + 256);
  EXPECT_EQ(ld(s), 0x1050001u);
  EXPECT_EQ(ld(s + 20), t);
  EXPECT_EQ(references_of(t), 2u);
  PLOV_EXPECT_STOP(d3d8_call(E_SURFACE_LEVEL, {t, 7, OUT}), "invalid texture surface level", 7);
  // The surface's last Release uploads its level of a sampled parent and
  // drops the parent's reference.
  g_fake.calls.clear();
  EXPECT_EQ(d3d8_call(E_RELEASE, {s}), 0u);
  ASSERT_EQ(g_fake.count("upload_texture"), 1u);
  EXPECT_EQ(last("upload_texture").b, 3u);
  EXPECT_EQ(references_of(t), 1u);
}

// A caller-built 256 x 256 DXT1 texture with nine levels borrows 43,704
// bytes of its region and uploads every level when bound.
TEST_F(D3d8Textures, BorrowedDxt1TextureTakesTheSumOfItsLevels) {
  const uint32_t word = 9u << 16 | 12u << 8 | 0x29 | 8u << 20 | 8u << 24;
  const uint32_t h = title_texture(HEADERS, 0x10000, word);
  d3d8_call(E_SET_TEXTURE, {0, h});
  const pilot_d3d_texture_record* r = record_of(h);
  EXPECT_EQ(r->bytes, 43704u);
  EXPECT_EQ(r->data, region + 0x10000);
  EXPECT_EQ(r->borrowed, 1u);
  EXPECT_EQ(g_fake.count("create_surface_texture"), 1u);
  EXPECT_EQ(g_fake.count("upload_sampled"), 9u);
  EXPECT_EQ(bindings_of(h), 1u);
  EXPECT_EQ(ld(DEV_STAGES), h);

  PLOV_EXPECT_STOP(d3d8_call(E_SET_TEXTURE, {1, title_texture(HEADERS + 0x40, 0, word + (1u << 16))}),
                   "unqualified caller-owned CPU texture layout", HEADERS + 0x40);
  const uint32_t small = title_texture(HEADERS + 0x80, 0, 1u << 16 | 12u << 8 | 0x29 | 1u << 20 | 1u << 24);
  PLOV_EXPECT_STOP(d3d8_call(E_SET_TEXTURE, {1, small}), "compressed caller texture base below native block size",
                   small);
  // Storage that runs past the end of its region has no backing.
  const uint32_t late = title_texture(HEADERS + 0xC0, 0xFC000, word);
  PLOV_EXPECT_STOP(d3d8_call(E_SET_TEXTURE, {1, late}), "caller texture requires owned physical backing", late);
  // The title moving the storage under an owned header is caught at its next use.
  st(h + 4, ld(h + 4) + 0x1000);
  PLOV_EXPECT_STOP(d3d8_call(E_SET_TEXTURE, {0, h}), "borrowed CPU texture storage changed while owned", h);
}

// Releasing a borrowed texture while the title still holds its reference
// frees the native texture and the borrow and leaves the header the title's;
// one the title took to 0 itself is refused.
TEST_F(D3d8Textures, LastReleaseOfABorrowedTextureRetiresIt) {
  const uint32_t word = 1u << 16 | 6u << 8 | 0x29 | 4u << 20 | 4u << 24;
  const uint32_t h = title_texture(HEADERS, 0x2000, word);
  d3d8_call(E_SET_TEXTURE, {0, h});
  d3d8_call(E_SET_TEXTURE, {0, 0});
  EXPECT_EQ(bindings_of(h), 0u);
  g_fake.calls.clear();
  EXPECT_EQ(d3d8_call(E_RELEASE, {h}), 0u);
  EXPECT_EQ(g_fake.count("destroy_texture"), 1u);
  EXPECT_EQ(ld(h), 0x00040000u);
  EXPECT_EQ(ld(h + 4), (region + 0x2000) & 0x3FFFFFF);
  for (uint32_t i = 0; i < pilot_d3d_texture_record_count(); ++i) EXPECT_NE(pilot_d3d_texture_record_at(i)->header, h);
  // The borrow on the region ended with the record.
  pilot_vm_contiguous_release(region);
  region = pilot_vm_contiguous_allocate(0x100000, 0x1000000, 0x10FFFFF, 4096, 4);

  const uint32_t g = title_texture(HEADERS + 0x40, 0x3000, word);
  d3d8_call(E_SET_TEXTURE, {1, g});
  st(g, ld(g) & ~0xFFFFu);  // the title's own allocator dropped its last reference
  PLOV_EXPECT_STOP(d3d8_call(E_SET_TEXTURE, {1, 0}), "original allocator resource destruction is unqualified", g);
  st(g, ld(g) | 1);
}

TEST_F(D3d8Textures, AliasOverTheBackBufferSharesItsImageAndNeverUploads) {
  const uint32_t back = pilot_d3d_surface_header(0), depth = pilot_d3d_surface_header(2);
  st(HEADERS, 0x00040001);
  st(HEADERS + 4, ld(back + 4));
  st(HEADERS + 12, 0x00011221);
  st(HEADERS + 16, ld(back + 16));
  g_fake.calls.clear();
  d3d8_call(E_SET_TEXTURE, {1, HEADERS});
  d3d8_call(E_SET_TEXTURE, {1, HEADERS});
  ASSERT_EQ(g_fake.count("retain_image"), 1u);
  EXPECT_EQ(last("retain_image").a, 1u);  // kind 1: presentation surface 0
  EXPECT_EQ(last("retain_image").b, 0u);
  EXPECT_EQ(g_fake.count("upload_sampled"), 0u);
  EXPECT_EQ(g_fake.count("upload_texture"), 0u);
  EXPECT_EQ(record_of(HEADERS)->target_kind, 1u);
  EXPECT_EQ(bindings_of(HEADERS), 1u);  // bound twice at one stage: one binding

  // The depth buffer is never an alias source, even with the same size.
  ASSERT_EQ(ld(depth + 16), ld(back + 16));
  st(HEADERS + 0x40, 0x00040001);
  st(HEADERS + 0x44, ld(depth + 4));
  st(HEADERS + 0x4C, 0x00011221);
  st(HEADERS + 0x50, ld(depth + 16));
  PLOV_EXPECT_STOP(d3d8_call(E_SET_TEXTURE, {2, HEADERS + 0x40}), "unowned or incompatible texture storage alias",
                   HEADERS + 0x40);
}

TEST_F(D3d8Textures, LockRectPitchTable) {
  struct lock_case {
    uint32_t format, width, height, levels, level;
    uint32_t rect[4];  // all zero: no rectangle
    uint32_t pitch, offset;
  } cases[] = {
      {18, 33, 8, 1, 0, {1, 2, 3, 4}, 192, 2 * 192 + 4},  // 132-byte rows padded to 192
      {12, 16, 16, 0, 0, {}, 32, 0},
      {12, 16, 16, 0, 1, {}, 16, 128},
      {15, 8, 8, 1, 0, {}, 32, 0},
      {5, 32, 32, 0, 1, {}, 32, 2048},
      {0, 16, 16, 1, 0, {4, 1, 8, 2}, 16, 20},
      {36, 10, 2, 1, 0, {}, 64, 0},
      {6, 8, 8, 1, 0, {7, 7, 8, 8}, 32, 7 * 32 + 28},
  };
  for (const lock_case& c : cases) {
    const uint32_t h = create(c.width, c.height, c.levels, 0, c.format);
    ASSERT_NE(h, 0u);
    const bool with_rect = c.rect[2] != 0;
    if (with_rect) std::memcpy(pilot_guest_ptr(RECT), c.rect, 16);
    d3d8_call(E_LOCK, {h, c.level, OUT, with_rect ? RECT : 0, 0});
    EXPECT_EQ(ld(OUT), c.pitch) << "format " << c.format << " width " << c.width << " level " << c.level;
    EXPECT_EQ(ld(OUT + 4), record_of(h)->data + c.offset) << "format " << c.format;
  }
  const uint32_t dxt = create(16, 16, 1, 0, 12), argb = create(8, 8, 1, 0, 6);
  const uint32_t rect[4] = {0, 0, 9, 1};
  std::memcpy(pilot_guest_ptr(RECT), rect, 16);
  PLOV_EXPECT_STOP(d3d8_call(E_LOCK, {dxt, 0, OUT, RECT, 0}), "compressed texture subrectangle lock outside scope",
                   RECT);
  PLOV_EXPECT_STOP(d3d8_call(E_LOCK, {argb, 0, OUT, RECT, 0}), "invalid texture lock rectangle", RECT);
  PLOV_EXPECT_STOP(d3d8_call(E_LOCK, {argb, 0, OUT, 0, 1}), "unqualified texture lock flags/level", 1);
  PLOV_EXPECT_STOP(d3d8_call(E_LOCK, {argb, 1, OUT, 0, 0x10}), "unqualified texture lock flags/level", 0x10);
}

TEST_F(D3d8Textures, SetRenderTargetResetsTheViewportToTheTarget) {
  const uint32_t t = create(256, 128, 1, 1, 18);
  const uint32_t native = record_of(t)->native;
  d3d8_call(E_SURFACE_LEVEL, {t, 0, OUT});
  const uint32_t s = ld(OUT);
  const uint32_t depth = pilot_d3d_surface_header(2);
  g_fake.calls.clear();
  d3d8_call(E_SET_TARGET, {s, 0});
  ASSERT_EQ(g_fake.count("set_render_target"), 1u);
  EXPECT_EQ(last("set_render_target").a, native);
  EXPECT_EQ(last("set_render_target").b, 0u);
  EXPECT_EQ(references_of(s), 2u);
  const uint32_t expect[6] = {0, 0, 256, 128, 0, 0x3F800000};
  EXPECT_EQ(std::memcmp(pilot_guest_ptr(DEV_VIEWPORT), expect, 24), 0);

  // Colour 0 keeps the target and still resets the viewport to its size.
  st(DEV_VIEWPORT + 8, 17);
  g_fake.calls.clear();
  d3d8_call(E_SET_TARGET, {0, depth});
  EXPECT_EQ(last("set_render_target").a, native);
  EXPECT_EQ(last("set_render_target").b, 0xFFFFFFFFu);
  EXPECT_EQ(std::memcmp(pilot_guest_ptr(DEV_VIEWPORT), expect, 24), 0);
  EXPECT_EQ(references_of(s), 2u);

  // A viewport must fit the texture target, not the back buffer.
  const uint32_t wide[6] = {0, 0, 300, 100, 0, 0x3F800000};
  std::memcpy(pilot_guest_ptr(VIEWPORT), wide, 24);
  PLOV_EXPECT_STOP(d3d8_call(E_VIEWPORT, {VIEWPORT}), "unqualified viewport bounds", VIEWPORT);

  // A locked target is downloaded first; its next use as a target uploads it.
  g_fake.calls.clear();
  d3d8_call(E_LOCK, {s, 0, OUT, 0, 0});
  EXPECT_EQ(g_fake.count("download_texture"), 1u);
  d3d8_call(E_SET_TARGET, {s, depth});
  EXPECT_EQ(g_fake.count("upload_texture"), 1u);

  // (The surfaces' page lies elsewhere in the death test's own run.)
  PLOV_EXPECT_STOP_ANY_VALUE(d3d8_call(E_SET_TARGET, {pilot_d3d_surface_header(1), depth}), "unqualified color target");
  PLOV_EXPECT_STOP(d3d8_call(E_SET_TARGET, {0, s}), "unqualified depth target", s);
  d3d8_call(E_SET_TARGET, {pilot_d3d_surface_header(0), depth});
  EXPECT_EQ(references_of(s), 1u);
  EXPECT_EQ(ld(DEV_VIEWPORT + 8), 640u);
  EXPECT_EQ(ldf(DEV_VIEWPORT + 20), 1.0f);
}

// MmFreeContiguousMemory retires a title-built depth surface that lies in
// the freed block, then releases the block.
TEST_F(D3d8Textures, FreeingContiguousMemoryRetiresItsStandaloneSurfaces) {
  pilot_vm_set_contiguous_retire_hook(pilot_d3d_contiguous_retire);
  const uint32_t block = pilot_vm_contiguous_allocate(0x40000, 0x2000000, 0x20FFFFF, 4096, 4);
  ASSERT_NE(block, 0u);
  // 640 x 100 D24S8, pitch field 39 (2,560 bytes).
  const uint32_t size = 639u | 99u << 12 | 39u << 24;
  const auto depth_surface = [&](uint32_t at) {
    st(at, 0x00050001);
    st(at + 4, block & 0x3FFFFFF);
    st(at + 12, 0x00012E29);
    st(at + 16, size);
    return at;
  };
  const uint32_t z = depth_surface(HEADERS);
  PLOV_EXPECT_STOP(
      {
        st(z + 16, size + (1u << 24));
        d3d8_call(E_SET_TARGET, {0, z});
      },
      "unqualified caller-owned depth surface layout", z);
  d3d8_call(E_SET_TARGET, {0, z});
  EXPECT_EQ(record_of(z)->bytes, 2560u * 100);
  EXPECT_EQ(g_fake.count("create_depth_texture"), 1u);
  // Bound as the depth target (and so held twice), the surface may not go.
  PLOV_EXPECT_STOP(MmFreeContiguousMemory(block), "physical release of referenced standalone surface", z);
  d3d8_call(E_SET_TARGET, {0, pilot_d3d_surface_header(2)});
  // A tile over its storage keeps it too.
  PLOV_EXPECT_STOP(
      {
        st(DEV_TILES + 24 * 5 + 4, (block + 0x8000) & 0x3FFFFFF);
        st(DEV_TILES + 24 * 5 + 8, 0x4000);
        MmFreeContiguousMemory(block);
      },
      "physical release of tiled standalone surface", z);

  // The retirement waits for the texture's own completion serial (the fake
  // answers 7) before the texture goes, with the device lock given up.
  draw_fake_install();
  g_draw_fake.completed = 6;
  g_fake.calls.clear();
  const uint32_t native = record_of(z)->native;
  std::atomic<bool> destroyed_early{false}, lock_free{false};
  std::thread gpu([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    destroyed_early = g_fake.count("destroy_texture") != 0;
    if (pthread_mutex_trylock(pilot_d3d_device_lock()) == 0) {
      lock_free = true;
      pthread_mutex_unlock(pilot_d3d_device_lock());
    }
    g_draw_fake.completed = 7;
  });
  testing::internal::CaptureStderr();
  MmFreeContiguousMemory(block);
  const std::string log = testing::internal::GetCapturedStderr();
  gpu.join();
  EXPECT_FALSE(destroyed_early);
  EXPECT_TRUE(lock_free);
  ASSERT_EQ(g_draw_fake.count("completion_serial"), 1u);
  EXPECT_EQ(g_draw_fake.last("completion_serial")->a, 2u);
  EXPECT_EQ(g_draw_fake.last("completion_serial")->b, native);
  EXPECT_NE(log.find("[STANDALONE SURFACE RETIRED] header=" +
                     [&] {
                       char text[32];
                       std::snprintf(text, sizeof text, "%08x data=%08x", z, block);
                       return std::string(text);
                     }()),
            std::string::npos)
      << log;
  EXPECT_EQ(g_fake.count("destroy_texture"), 1u);
  for (uint32_t i = 0; i < pilot_d3d_texture_record_count(); ++i) EXPECT_NE(pilot_d3d_texture_record_at(i)->header, z);
  // The block is gone: nothing starts there any more.
  EXPECT_EQ(pilot_vm_contiguous_set_registered(block, 0), 0);
  pilot_vm_set_contiguous_retire_hook(nullptr);
}

TEST_F(D3d8Textures, ClearMapsItsFlagsAndPreparesTheTargets) {
  struct clear_case {
    uint32_t flags, backend;
  } cases[] = {{0xF0, 1}, {0xF1, 3}, {0x03, 6}, {0x02, 4}, {0xF3, 7}};
  for (const clear_case& c : cases) {
    g_fake.calls.clear();
    EXPECT_EQ(d3d8_call(104, {0, 0, c.flags, 0xFF00FF00, 0x3F000000, 7}), 0u);
    EXPECT_EQ(last("clear").a, c.backend) << "flags " << c.flags;
    EXPECT_EQ(last("clear").b, 0xFF00FF00u);
  }
  PLOV_EXPECT_STOP(d3d8_call(104, {0, 0, 0x30, 0, 0, 0}), "unqualified graphics clear rectangle/flags", 104);
  PLOV_EXPECT_STOP(d3d8_call(104, {1, RECT, 0xF0, 0, 0, 0}), "unqualified graphics clear rectangle/flags", 104);
  PLOV_EXPECT_STOP(d3d8_call(104, {0, 0, 0x04, 0, 0, 0}), "unqualified graphics clear rectangle/flags", 104);
  PLOV_EXPECT_STOP(d3d8_call(104, {0, 0, 0x01, 0, 0x3FC00000, 0}), "unqualified clear depth", 0x3FC00000);

  // A target the CPU wrote is uploaded before the GPU clears it.
  const uint32_t t = create(64, 64, 1, 1, 18);
  d3d8_call(E_SURFACE_LEVEL, {t, 0, OUT});
  const uint32_t s = ld(OUT);
  d3d8_call(E_SET_TARGET, {s, 0});
  d3d8_call(E_LOCK, {s, 0, OUT, 0, 0});
  g_fake.calls.clear();
  d3d8_call(104, {0, 0, 0xF0, 0, 0, 0});
  EXPECT_EQ(g_fake.count("upload_texture"), 1u);
  d3d8_call(E_SET_TARGET, {pilot_d3d_surface_header(0), pilot_d3d_surface_header(2)});
}

TEST_F(D3d8Textures, DestroyResourceTakesOnlyTheLayersOwnLastReference) {
  const uint32_t t = create(16, 16, 1, 0, 6);
  const uint32_t native = record_of(t)->native;
  st(t, ld(t) + 1);
  PLOV_EXPECT_STOP(d3d8_call(96, {t}), "destruction requires the last unbound resource reference", t);
  st(t, ld(t) - 1);
  g_fake.calls.clear();
  d3d8_call(96, {t});
  EXPECT_EQ(last("destroy_texture").a, native);
  for (uint32_t i = 0; i < pilot_d3d_texture_record_count(); ++i) EXPECT_NE(pilot_d3d_texture_record_at(i)->header, t);

  const uint32_t borrowed = title_texture(HEADERS, 0, 1u << 16 | 6u << 8 | 0x29 | 4u << 20 | 4u << 24);
  d3d8_call(E_SET_TEXTURE, {0, borrowed});
  d3d8_call(E_SET_TEXTURE, {0, 0});
  PLOV_EXPECT_STOP(d3d8_call(96, {borrowed}), "original allocator resource destruction is unqualified", borrowed);
  st(HEADERS + 0x40, 0x00020001);
  PLOV_EXPECT_STOP(d3d8_call(96, {HEADERS + 0x40}), "unqualified original resource destruction type", HEADERS + 0x40);

  // Vertex buffers the layer created go the same way.
  d3d8_call(120, {256, 0, 0, 0, OUT});
  const uint32_t vb = ld(OUT);
  g_fake.calls.clear();
  d3d8_call(96, {vb});
  EXPECT_EQ(g_fake.count("destroy_vb"), 1u);
  EXPECT_EQ(pilot_d3d_vertex_record_find(vb), -1);
}

TEST_F(D3d8Textures, VertexLockAndTextureQueriesStayInsideWhatTheLayerOwns) {
  d3d8_call(120, {256, 0, 0, 0, OUT});
  const uint32_t vb = ld(OUT);
  const uint32_t cpu = pilot_d3d_vertex_record_at(uint32_t(pilot_d3d_vertex_record_find(vb)))->cpu;
  EXPECT_EQ(d3d8_call(121, {vb, 16, 32, OUT + 8, 0x80}), cpu + 16);
  EXPECT_EQ(ld(OUT + 8), cpu + 16);
  PLOV_EXPECT_STOP(d3d8_call(121, {vb, 250, 16, OUT + 8, 0}), "vertex lock range outside owned storage", vb);
  PLOV_EXPECT_STOP(d3d8_call(121, {vb, 0, 16, OUT + 8, 1}), "unqualified vertex lock flags", 1);
  EXPECT_EQ(d3d8_call(E_RELEASE, {vb}), 0u);

  const uint32_t t = create(16, 16, 1, 0, 6);
  d3d8_call(E_SET_TEXTURE, {2, t});
  d3d8_call(24, {2, OUT + 12});
  EXPECT_EQ(ld(OUT + 12), t);
  EXPECT_EQ(references_of(t), 2u);
  PLOV_EXPECT_STOP(d3d8_call(24, {4, OUT + 12}), "unqualified texture query stage", 4);
  // While bound, a texture the title released to 0 may be taken up again.
  EXPECT_EQ(d3d8_call(E_RELEASE, {t}), 1u);
  EXPECT_EQ(d3d8_call(E_RELEASE, {t}), 0u);
  EXPECT_EQ(d3d8_call(97, {t}), 1u);
  d3d8_call(E_SET_TEXTURE, {2, 0});
  EXPECT_EQ(d3d8_call(E_RELEASE, {t}), 0u);
  EXPECT_EQ(g_fake.count("destroy_texture"), 1u);
}

// An alias header the title points at other storage is rebuilt over the new
// source and bound again where the old one was.
TEST_F(D3d8Textures, RetargetedAliasIsRebuiltInPlaceOfItsBindings) {
  const uint32_t t = create(640, 480, 1, 1, 18);
  const uint32_t target_native = record_of(t)->native;
  const uint32_t back = pilot_d3d_surface_header(0);
  st(HEADERS, 0x00040001);
  st(HEADERS + 4, ld(t + 4));
  st(HEADERS + 12, 0x00011221);
  st(HEADERS + 16, ld(t + 16));
  d3d8_call(E_SET_TEXTURE, {1, HEADERS});
  EXPECT_EQ(last("retain_image").a, 2u);  // kind 2: another owned texture
  EXPECT_EQ(last("retain_image").b, target_native);
  const uint32_t old_native = record_of(HEADERS)->native;

  st(HEADERS + 4, ld(back + 4));
  g_fake.calls.clear();
  d3d8_call(E_SET_TEXTURE, {1, HEADERS});
  EXPECT_EQ(last("destroy_texture").a, old_native);
  EXPECT_EQ(last("retain_image").a, 1u);
  const pilot_d3d_texture_record* r = record_of(HEADERS);
  EXPECT_EQ(r->bindings, 1u);
  EXPECT_EQ(r->alias_source, 0u);
  EXPECT_EQ(last("set_texture").b, r->native);
  EXPECT_EQ(bindings_of(HEADERS), 1u);
}

// The title's own unbind of a stage (an inline command with its cache entry
// and the header's binding bits already lowered) ends the layer's binding.
TEST_F(D3d8Textures, InlineTextureUnbindReleasesTheStage) {
  const uint32_t t = create(16, 16, 1, 0, 6);
  d3d8_call(E_SET_TEXTURE, {1, t});
  st(DEV_STAGES + 4, 0);
  st(t, ld(t) & ~(15u << 19));
  const uint32_t base = ld(L.device);
  const uint32_t words[] = {0x00041B4C, 0};
  std::memcpy(pilot_guest_ptr(base), words, sizeof words);
  st(L.device, base + sizeof words);
  d3d8_call(46, {0});
  EXPECT_EQ(pilot_d3d_stage_texture(1), 0u);
  EXPECT_EQ(record_of(t)->bindings, 0u);
  EXPECT_EQ(references_of(t), 1u);
}

// A host write watch that arms and reports a write once the test says so.
bool g_title_wrote = false;
const pilot_page_watch_host ARMING = {[](const void* base, size_t length, host_write_watch* w) {
                                        w->address = uint64_t(uintptr_t(base)), w->length = length, w->armed = 1;
                                        return 1;
                                      },
                                      [](host_write_watch*) {},
                                      [](const host_write_watch* w) { return w->armed && !g_title_wrote ? 1 : 0; }};

// A sampled texture is uploaded again only when its storage may have changed
// or its image moved on since the last upload.
TEST_F(D3d8Textures, WatchedTexturesSkipUploadsOfUnchangedStorage) {
  pilot_page_watch_set_host(&ARMING);
  g_tex_fake.version = 5;
  const uint32_t t = create(64, 64, 0, 0, 6), small = create(16, 16, 1, 0, 6);
  const auto uploads_of_binding = [&](uint32_t h) {
    const size_t before = g_fake.count("upload_sampled");
    d3d8_call(E_SET_TEXTURE, {0, h});
    return g_fake.count("upload_sampled") - before;
  };
  EXPECT_EQ(uploads_of_binding(t), 7u);
  EXPECT_EQ(uploads_of_binding(t), 0u);
  g_title_wrote = true;
  EXPECT_EQ(uploads_of_binding(t), 7u);
  g_title_wrote = false;
  EXPECT_EQ(uploads_of_binding(t), 0u);
  g_tex_fake.version = 6;  // the image moved on
  EXPECT_EQ(uploads_of_binding(t), 7u);
  g_tex_fake.identity = 8;  // another image
  EXPECT_EQ(uploads_of_binding(t), 7u);
  EXPECT_EQ(uploads_of_binding(t), 0u);
  // Below 4 KiB nothing is watched.
  EXPECT_EQ(uploads_of_binding(small), 1u);
  EXPECT_EQ(uploads_of_binding(small), 1u);
  // Without a host that arms, every binding uploads.
  pilot_page_watch_set_host(nullptr);
  EXPECT_EQ(uploads_of_binding(t), 7u);
  EXPECT_EQ(uploads_of_binding(t), 7u);
}

}  // namespace
