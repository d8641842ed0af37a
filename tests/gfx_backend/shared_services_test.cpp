// Shared backend services: whole-state application over a context whose
// resources alias the new targets, texture description equality, the
// slow-call report's threshold and cap, the event-trace switch.
#include <cstdlib>
#include <string>

#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/shared_services.h"
#include "rig.h"
#include "runtime/core/host/host_platform.h"

namespace {

TEST(SharedServices, WholeStateBindsTargetsOverAnAliasingResource) {
  rig::start();
  ID3D11DeviceContext* c = rig::ctx();
  c->ClearState();
  rhi_texture* t = rig::texture(4, 4, 28, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
  rhi_texture* u = rig::texture(4, 4, 28, D3D11_BIND_SHADER_RESOURCE);
  rhi_view* srv = rhi_create_view(t, RHI_VIEW_SHADER_RESOURCE, nullptr);
  rhi_view* rtv = rhi_create_view(t, RHI_VIEW_RENDER_TARGET, nullptr);
  rhi_view* other = rhi_create_view(u, RHI_VIEW_SHADER_RESOURCE, nullptr);
  auto* s = static_cast<ID3D11ShaderResourceView*>(d3d11_view_native(srv));
  c->PSSetShaderResources(0, 1, &s);  // the previous state reads the coming target
  // Everything not set below stays null or zero. The sample mask needs its own value, since a mask
  // of 0 would write no samples.
  pilot_native_state next{};
  next.targets[0] = static_cast<ID3D11RenderTargetView*>(d3d11_view_native(rtv));
  // The first index is the shader stage and the second the slot: stage 0 is read back below
  // through VSGetShaderResources at slot 5. Pixel slot 0 stays null in this state.
  next.resources[0][5] = static_cast<ID3D11ShaderResourceView*>(d3d11_view_native(other));
  next.viewport_count = 1;
  next.viewports[0] = {0, 0, 4, 4, 0, 1};
  next.sample_mask = 0xFFFFFFFF;
  next.topology = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
  // D3D11 does not keep one subresource bound for reading and writing at once; it drops one of the
  // two bindings. The checks below therefore look at both ends: the target must be bound, and
  // pixel slot 0, which read the same texture, must be empty.
  pilot_native_ctx_state_apply(c, &next);
  ID3D11RenderTargetView* bound = nullptr;
  c->OMGetRenderTargets(1, &bound, nullptr);
  EXPECT_EQ(bound, next.targets[0]);
  // The context's getters add a reference to what they return, hence the releases here and below.
  if (bound) bound->Release();
  ID3D11ShaderResourceView* read[2] = {};
  c->PSGetShaderResources(0, 1, &read[0]);
  c->VSGetShaderResources(5, 1, &read[1]);
  EXPECT_EQ(read[0], nullptr);
  EXPECT_EQ(read[1], next.resources[0][5]);
  for (auto* r : read)
    if (r) r->Release();
  // Goes in as the capacity of vp and comes back as the number of viewports bound.
  UINT n = 16;
  D3D11_VIEWPORT vp[16];
  c->RSGetViewports(&n, vp);
  EXPECT_EQ(n, 1u);
  D3D11_PRIMITIVE_TOPOLOGY topology;
  c->IAGetPrimitiveTopology(&topology);
  EXPECT_EQ(topology, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  // Drops the context's own references before the views and textures are released.
  c->ClearState();
  rhi_release_view(srv);
  rhi_release_view(rtv);
  rhi_release_view(other);
  rhi_release_texture(t);
  rhi_release_texture(u);
}

TEST(SharedServices, TextureDescriptionEquality) {
  rig::start();
  // The first row equals the reference texture; the others change one property at a time, in the
  // order height, width, format, mip levels and samples, so a comparison that overlooks one of
  // them fails on its own row.
  struct Case {
    uint32_t w, h, format, mips, samples;
    int equal;
  } cases[] = {{8, 8, 28, 1, 1, 1}, {8, 4, 28, 1, 1, 0}, {4, 8, 28, 1, 1, 0},
               {8, 8, 87, 1, 1, 0}, {8, 8, 28, 2, 1, 0}, {8, 8, 28, 1, 4, 0}};
  rhi_texture* a = rig::texture(8, 8, 28, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
  auto* ta = static_cast<ID3D11Texture2D*>(d3d11_texture_resource(a));
  for (const auto& k : cases) {
    // Bind flags, usage and CPU access match those of the reference, which leaves the row's fields
    // as the only difference.
    rhi_texture* b = rig::texture(k.w, k.h, k.format, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, k.mips, 0,
                                  0, k.samples);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(pilot_gfx_texture_desc_equal(ta, static_cast<ID3D11Texture2D*>(d3d11_texture_resource(b))), k.equal)
        << k.w << "x" << k.h << " " << k.format << " " << k.mips << " " << k.samples;
    rhi_release_texture(b);
  }
  // Null on either side counts as unequal.
  EXPECT_EQ(pilot_gfx_texture_desc_equal(ta, nullptr), 0);
  EXPECT_EQ(pilot_gfx_texture_desc_equal(nullptr, ta), 0);
  rhi_release_texture(a);
}

TEST(SharedServices, SlowCallsAboveFiftyMillisecondsAndAtMost256) {
  const int64_t ms = 1000000;  // counter units are nanoseconds
  testing::internal::CaptureStderr();
  // Exactly 50 ms is not above the threshold, so nothing is printed. In the next call a begin of 0
  // marks a call that was not timed, and 1000 ms stay silent too.
  pilot_gfx_call_profile_report_at("Flush", 1000, 1000 + 50 * ms);
  pilot_gfx_call_profile_report_at("Flush", 0, 1000 * ms);  // not timed
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  // 50 ms plus 1000 ns is just over the limit. The line gives begin and end in units of 100 ns:
  // 3000000 / 100 = 30000 and 53001000 / 100 = 530010.
  pilot_gfx_call_profile_report_at("EndQuery", 3 * ms, 3 * ms + 50 * ms + 1000);
  const std::string one = testing::internal::GetCapturedStderr();
  EXPECT_NE(one.find("call=EndQuery "), std::string::npos) << one;
  EXPECT_NE(one.find("elapsed_ms=50.001 begin=30000 end=530010 "), std::string::npos) << one;
  testing::internal::CaptureStderr();
  // The cap counts over the whole run, not per capture: the EndQuery line used one of the 256, so
  // 300 calls print 255. Begin is 1 because 0 would mean not timed.
  for (int i = 0; i < 300; ++i) pilot_gfx_call_profile_report_at("Flush1", 1, 1 + 60 * ms);
  const std::string many = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (char ch : many) lines += ch == '\n';
  EXPECT_EQ(lines, 255u);  // 256 in all with the one above
}

TEST(SharedServices, EventTraceOnlyForExactlyOne) {
  // The whole value has to be "1": "11" starts with it and still leaves the trace off, as do the
  // empty and the unset variable.
  struct Case {
    const char* value;
    int on;
  } cases[] = {{"1", 1}, {"0", 0}, {"11", 0}, {"", 0}, {nullptr, 0}};
  for (const auto& k : cases) {
    if (k.value)
      setenv("PLOV_PILOT_EVENT_TRACE", k.value, 1);
    else
      unsetenv("PLOV_PILOT_EVENT_TRACE");
    // A new once object for each row; a reused one would keep the first row's answer and not run
    // the initialiser again.
    host_once once = HOST_ONCE_INITIALIZER;
    // Neither expected value is -1, so an initialiser that did not write the flag fails in every
    // row.
    int flag = -1;
    EXPECT_NE(host_init_once(&once, pilot_gfx_event_trace_init, &flag, nullptr), 0);
    EXPECT_EQ(flag, k.on) << (k.value ? k.value : "unset");
  }
  unsetenv("PLOV_PILOT_EVENT_TRACE");
}

}  // namespace
