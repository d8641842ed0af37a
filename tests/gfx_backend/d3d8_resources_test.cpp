// Host Direct3D 8 resource objects: level chains, locks and their misuse,
// uploads on unlock read back from the renderer, surfaces keeping their
// texture alive, and the stub slots stopping with their names.
#include <cstring>

#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_resources.h"
#include "pilots/native-title/renderer_table.h"
#include "rig.h"

namespace {

using stub_fn = void (*)();

// A level count of 0 asks create to work out the chain itself: 8 x 2 halves through 8, 4, 2, 1 and
// gives four levels. The 4096 x 16 row expects 12, one fewer than halving 4096 down to 1 would
// give.
TEST(D3D8Resources, TextureChainsAndLocks) {
  rig::start();
  struct Case {
    uint32_t w, h, levels;
  } chains[] = {{256, 256, 9}, {4096, 16, 12}, {1, 1, 1}, {8, 2, 4}};
  for (const auto& c : chains) {
    d3d8_texture* t = nullptr;
    ASSERT_EQ(d3d8_create_texture(c.w, c.h, 0, 0, 6, &t), S_OK) << c.w << "x" << c.h;
    EXPECT_EQ(t->levels, c.levels) << c.w << "x" << c.h;
    // Release returns the references left, so 0 shows that create handed out exactly one.
    EXPECT_EQ(d3d8_tex_Release(t), 0u);
  }
  d3d8_texture* t = nullptr;
  EXPECT_EQ(d3d8_create_texture(0, 4, 1, 0, 6, &t), HRESULT(0x80070057));
  EXPECT_EQ(d3d8_create_texture(4, 4, 1, 0, 6, nullptr), HRESULT(0x80070057));
  ASSERT_EQ(d3d8_create_texture(64, 64, 0, 0, 6, &t), S_OK);
  EXPECT_EQ(t->methods, d3d8_tex_methods);
  d3d8_locked_rect r{};
  // A 64 x 64 chain has levels 0 to 6, so 7 is the first index past its end.
  EXPECT_EQ(d3d8_tex_LockRect(t, 7, &r, nullptr, 0), HRESULT(0x80070057));
  ASSERT_EQ(d3d8_tex_LockRect(t, 3, &r, nullptr, 0), S_OK);
  // Level 3 is 8 x 8 at four bytes a texel, hence a pitch of 32. It lies behind the levels of 64 x
  // 64, 32 x 32 and 16 x 16, which take 16384, 4096 and 1024 bytes.
  EXPECT_EQ(r.pitch, 32);
  EXPECT_EQ(static_cast<uint8_t*>(r.bits) - t->storage, 16384 + 4096 + 1024);
  // While level 3 is locked, a lock of another level of the same texture fails.
  EXPECT_EQ(d3d8_tex_LockRect(t, 2, &r, nullptr, 0), E_FAIL);
  // Unlocking the wrong level fails and leaves the lock held, so the unlock of level 3 that
  // follows still succeeds.
  EXPECT_EQ(d3d8_tex_UnlockRect(t, 7), E_FAIL);
  EXPECT_EQ(d3d8_tex_UnlockRect(t, 3), S_OK);
  EXPECT_EQ(d3d8_tex_UnlockRect(t, 3), E_FAIL);
  uint32_t w = 0, h = 0;
  EXPECT_EQ(d3d8_texture_size(t, &w, &h), 1);
  EXPECT_EQ(w, 64u);
  EXPECT_EQ(d3d8_texture_format(t), 6u);
  EXPECT_EQ(d3d8_texture_format(nullptr), 0u);
  EXPECT_EQ(d3d8_texture_srv(nullptr), nullptr);
  d3d8_set_palette_slot(t, 3);
  d3d8_set_palette_slot(t, 4);
  EXPECT_EQ(t->palette, 3u);
  EXPECT_EQ(d3d8_tex_AddRef(t), 2u);
  EXPECT_EQ(d3d8_tex_Release(t), 1u);
  EXPECT_EQ(d3d8_tex_Release(t), 0u);
}

TEST(D3D8Resources, UnlockUploadsTheLevelUnswizzled) {
  rig::start();
  d3d8_texture* t = nullptr;
  ASSERT_EQ(d3d8_create_texture(4, 4, 2, 0, 6, &t), S_OK);
  d3d8_locked_rect r{};
  ASSERT_EQ(d3d8_tex_LockRect(t, 1, &r, nullptr, 0), S_OK);  // 2 x 2: swizzled order 0 1 / 2 3
  // All four bytes of texel n hold 10 + n. In a 2 x 2 level the swizzled order is also the row
  // order, so texel i must read back as 10 + i.
  for (int i = 0; i < 16; ++i) static_cast<uint8_t*>(r.bits)[i] = uint8_t(10 + i / 4);
  ASSERT_EQ(d3d8_tex_UnlockRect(t, 1), S_OK);
  uint8_t back[16] = {};
  ASSERT_EQ(rhi_read_texture(d3d8_texture_backend(t), 1, back, 8), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(back[i * 4], 10 + i) << i;
  d3d8_tex_Release(t);
}

TEST(D3D8Resources, VertexBufferLocksAndUploads) {
  rig::start();
  d3d8_vertex_buffer* vb = nullptr;
  EXPECT_EQ(d3d8_create_vertex_buffer(64, 0, 0, nullptr), HRESULT(0x80070057));
  ASSERT_EQ(d3d8_create_vertex_buffer(64, 0, 0, &vb), S_OK);
  EXPECT_EQ(vb->methods, d3d8_vb_methods);
  void* data = nullptr;
  EXPECT_EQ(d3d8_vb_Unlock(vb), E_FAIL);
  // The refused call takes no lock, otherwise the valid lock after it would fail.
  EXPECT_EQ(d3d8_vb_Lock(vb, 16, 0, nullptr, 0), HRESULT(0x80070057));
  // The returned pointer is already moved on by the offset, so the eight bytes set below land at
  // 16 to 23 of the buffer.
  ASSERT_EQ(d3d8_vb_Lock(vb, 16, 0, &data, 0), S_OK);
  EXPECT_EQ(d3d8_vb_Lock(vb, 0, 0, &data, 0), E_FAIL);
  std::memset(data, 0x5A, 8);
  ASSERT_EQ(d3d8_vb_Unlock(vb), S_OK);
  EXPECT_EQ(vb->upload_pending, 0u);
  // The bytes come from the Direct3D buffer, not the locked memory. The zeros at 15 and 24 pin
  // both ends of the written range.
  auto bytes = rig::read_buffer(d3d11_buffer_resource(vb->buffer));
  ASSERT_EQ(bytes.size(), 64u);
  EXPECT_EQ(bytes[15], 0);
  EXPECT_EQ(bytes[16], 0x5A);
  EXPECT_EQ(bytes[23], 0x5A);
  EXPECT_EQ(bytes[24], 0);
  EXPECT_EQ(d3d8_vb_Release(vb), 0u);
}

TEST(D3D8Resources, SurfaceKeepsItsTextureAndViews) {
  rig::start();
  d3d8_texture* t = nullptr;
  ASSERT_EQ(d3d8_create_texture(8, 8, 1, 1, 6, &t), S_OK);  // a render target
  d3d8_surface* s = d3d8_create_surface(d3d8_texture_backend(t), 0, 0, 8, 8, 6, 0, 1, 0, nullptr, 0);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->target, nullptr);
  EXPECT_EQ(s->depth, nullptr);
  EXPECT_EQ(s->samples, 1u);
  // Noted before the texture object goes, to show afterwards that the surface still refers to the
  // same native resource.
  ID3D11Resource* native = d3d11_texture_resource(s->texture);
  EXPECT_EQ(d3d8_tex_Release(t), 0u);
  // The surface still draws into the texture.
  const float red[4] = {1, 0, 0, 1};
  rhi_clear_render_target(s->target, red);
  uint8_t back[8 * 8 * 4];
  ASSERT_EQ(rhi_read_texture(s->texture, 0, back, 32), 0);
  EXPECT_EQ(back[2], 255);  // B8G8R8A8: red third
  EXPECT_EQ(d3d11_texture_resource(s->texture), native);
  EXPECT_EQ(d3d8_sf_Release(s), 0u);
  // A depth code makes a depth view.
  ASSERT_EQ(d3d8_create_texture(8, 8, 1, 2, 42, &t), S_OK);
  s = d3d8_create_surface(d3d8_texture_backend(t), 0, 0, 8, 8, 42, 0, 0, 0, nullptr, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s->depth, nullptr);
  EXPECT_EQ(s->target, nullptr);
  d3d8_sf_Release(s);
  d3d8_tex_Release(t);
}

TEST(D3D8ResourcesDeathTest, StubSlotsStopWithTheirNames) {
  struct Case {
    const void* const* table;
    int slot;
    const char* name;
  } cases[] = {{d3d8_tex_methods, 3, "tex_GetDevice"},
               {d3d8_vb_methods, 10, "vb_GetDesc"},
               {d3d8_ib_methods, 8, "ib_Lock"},
               {d3d8_sf_methods, 5, "sf_LockRect"},
               {d3d8_cube_methods, 10, "cube_GetCubeMapSurface"},
               {d3d8_vol_methods, 7, "vol_UnlockBox"},
               {d3d8_voltex_methods, 12, "voltex_UnlockBox"}};
  for (const auto& c : cases) {
    // The table holds pointers to const, and reinterpret_cast may not drop const, so a const_cast
    // comes first. The slot is called without arguments because a stub stops before it would need
    // them.
    auto f = reinterpret_cast<stub_fn>(const_cast<void*>(c.table[c.slot]));
    // The call runs in a child process, so the exit with code 2 does not end the test run. The
    // message is matched against the child's stderr.
    EXPECT_EXIT(f(), testing::ExitedWithCode(2), std::string("unqualified backend method: ") + c.name + "\n") << c.name;
  }
}

}  // namespace
