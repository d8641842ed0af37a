// The owning handle of renderer objects, over a table that records each
// release: one release per object, none for an empty handle or one given up,
// the old object released after the new one is held, and a record of handles
// emptied in declaration order.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pilots/native-title/renderer_handle.h"
#include "pilots/native-title/renderer_table.h"

namespace {

std::vector<std::string> released;

// Distinct addresses stand for objects; the table never looks behind them.
char objects[8];
template <class T>
T* object(int n) {
  return reinterpret_cast<T*>(&objects[n]);
}
std::string name(const void* p) { return std::to_string(static_cast<const char*>(p) - objects); }

rhi_backend recording_table() {
  rhi_backend t = rhi_d3d11_backend;
  t.release_buffer = [](rhi_buffer* b) { released.push_back("buffer " + name(b)); };
  t.release_texture = [](rhi_texture* x) { released.push_back("texture " + name(x)); };
  t.release_view = [](rhi_view* v) { released.push_back("view " + name(v)); };
  t.release_shader = [](rhi_shader* s) { released.push_back("shader " + name(s)); };
  t.release_sampler_state = [](rhi_sampler_state* s) { released.push_back("sampler " + name(s)); };
  return t;
}

class RendererHandle : public testing::Test {
 protected:
  void SetUp() override {
    static const rhi_backend table = recording_table();
    rhi_install_backend_for_test(&table);
    released.clear();
  }
  void TearDown() override { rhi_install_backend_for_test(&rhi_d3d11_backend); }
};

TEST_F(RendererHandle, ReleasesItsObjectOnceAndNothingWhenEmptyOrGivenUp) {
  {
    rhi_owned<rhi_buffer> empty;
    rhi_owned<rhi_buffer> held(object<rhi_buffer>(1));
    EXPECT_EQ(held.get(), object<rhi_buffer>(1));
    rhi_buffer* const* array = held.array();
    EXPECT_EQ(array[0], object<rhi_buffer>(1));
    rhi_owned<rhi_texture> given(object<rhi_texture>(2));
    EXPECT_EQ(given.release(), object<rhi_texture>(2));
    EXPECT_EQ(given.get(), nullptr);
  }
  EXPECT_EQ(released, std::vector<std::string>{"buffer 1"});
}

TEST_F(RendererHandle, MovesOwnershipAndReleasesTheOldObjectAfterTakingTheNew) {
  rhi_owned<rhi_view> a(object<rhi_view>(1));
  rhi_owned<rhi_view> b(std::move(a));
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_TRUE(released.empty());
  rhi_owned<rhi_view> c(object<rhi_view>(2));
  c = std::move(b);  // 2 goes; c holds 1
  EXPECT_EQ(c.get(), object<rhi_view>(1));
  rhi_owned<rhi_view>& same = c;
  c = std::move(same);  // a move into itself keeps what it holds
  EXPECT_EQ(c.get(), object<rhi_view>(1));
  c.reset(object<rhi_view>(3));
  c.reset();
  c.reset();
  EXPECT_EQ(released, (std::vector<std::string>{"view 2", "view 1", "view 3"}));
}

// A record of handles as the backend keeps them: the views before the texture.
struct image_record {
  rhi_owned<rhi_view> target;
  rhi_owned<rhi_view> image;
  rhi_owned<rhi_texture> texture;
  rhi_owned<rhi_shader> shaders[2];
  rhi_owned<rhi_sampler_state> sampler;
  unsigned width = 0;
};

TEST_F(RendererHandle, EmptyingARecordReleasesInDeclarationOrder) {
  image_record r;
  r.texture.reset(object<rhi_texture>(1));
  r.target.reset(object<rhi_view>(2));
  r.image.reset(object<rhi_view>(3));
  r.shaders[0].reset(object<rhi_shader>(4));
  r.shaders[1].reset(object<rhi_shader>(5));
  r.sampler.reset(object<rhi_sampler_state>(6));
  r.width = 64;
  r = image_record{};
  EXPECT_EQ(released, (std::vector<std::string>{"view 2", "view 3", "texture 1", "shader 4", "shader 5", "sampler 6"}));
  EXPECT_EQ(r.width, 0u);
  EXPECT_EQ(r.texture.get(), nullptr);
}

}  // namespace
