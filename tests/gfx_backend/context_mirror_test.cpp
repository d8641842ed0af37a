// The context mirror: random binding sequences keep the mirror equal to the
// context's Get methods and to a fresh attach; the hazard rules between
// shader resources and outputs; counts; invalidation; state snapshots.
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/state_snapshots.h"
#include "rig.h"

namespace {

// Random and hand-picked bindings go through the pilot_native_ctx_ setters, and the record those
// setters keep is then compared with what the D3D11 context reports. The fixture empties the
// context, binds the mirror to it and attaches, so a test starts from a valid record of an empty
// context. expect_matches_context does the slot-by-slot comparison, while some tests read the
// record directly or check that it has become invalid. Views, buffers and samplers made through
// the fixture's helpers stay alive until TearDown, so raw pointers to them can be compared
// throughout a test.
ULONG refs(IUnknown* p) {
  // Release returns the count that is left, so the pair reads the current reference count without
  // changing it.
  p->AddRef();
  return p->Release();
}

// One texture with an input view and an output view, which is what the hazard tests need: the same
// resource reachable from both sides. The fixture owns all three handles.
struct Target {
  rhi_texture* texture;
  rhi_view* srv;
  rhi_view* rtv;
};

class Mirror : public testing::Test {
 protected:
  void SetUp() override {
    rig::start();
    c = rig::ctx();
    // The attach below reads whatever the context holds, so it is emptied first and bindings of an
    // earlier test cannot enter the record.
    c->ClearState();
    pilot_native_ctx_mirror_bind(c);
    ASSERT_EQ(pilot_native_ctx_mirror_attach(c), 1);
  }
  void TearDown() override {
    // Unbinds everything before the objects are released, so the context carries no reference to
    // them into the next test.
    c->ClearState();
    pilot_native_ctx_mirror_bind(nullptr);
    for (auto& t : targets) {
      rhi_release_view(t.srv);
      rhi_release_view(t.rtv);
      rhi_release_texture(t.texture);
    }
    for (auto* b : buffers) rhi_release_buffer(b);
    for (auto* s : samplers) s->Release();
  }
  Target& target(uint32_t mips = 1) {
    Target t{};
    t.texture = rig::texture(4, 4, 28, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, mips);
    t.srv = rhi_create_view(t.texture, RHI_VIEW_SHADER_RESOURCE, nullptr);
    t.rtv = rhi_create_view(t.texture, RHI_VIEW_RENDER_TARGET, nullptr);
    targets.push_back(t);
    return targets.back();
  }
  // The returned pointer belongs to the rhi_buffer kept in the list, so callers do not release it.
  ID3D11Buffer* buffer(uint32_t bind) {
    rhi_buffer_description d{256, 0, bind, 0};
    buffers.push_back(rhi_create_buffer(&d, nullptr));
    return d3d11_buffer_resource(buffers.back());
  }
  // Callers pass different lod values because D3D11 may return the same object for equal
  // descriptions, and equal pointers would hide a mix-up between slots.
  ID3D11SamplerState* sampler(float lod) {
    D3D11_SAMPLER_DESC d{};
    d.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
    d.AddressU = d.AddressV = d.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    d.MaxLOD = lod;
    ID3D11SamplerState* s = nullptr;
    EXPECT_EQ(rig::dev()->CreateSamplerState(&d, &s), S_OK);
    samplers.push_back(s);
    return s;
  }
  static ID3D11ShaderResourceView* srv(const Target& t) {
    return static_cast<ID3D11ShaderResourceView*>(d3d11_view_native(t.srv));
  }
  static ID3D11RenderTargetView* rtv(const Target& t) {
    return static_cast<ID3D11RenderTargetView*>(d3d11_view_native(t.rtv));
  }

  // The mirror's record equals what the context reports.
  void expect_matches_context(const char* where) {
    // A failed ASSERT leaves only this helper, not the calling test, so a caller that must stop
    // has to ask HasFailure itself.
    ASSERT_EQ(pilot_native_ctx_mirror_valid(), 1) << where;
    const pilot_native_state& s = *pilot_native_ctx_mirror_state();
    ID3D11Buffer* vb[32];
    UINT strides[32], offsets[32];
    // The Get methods add a reference to each object they return. Each non-null pointer is
    // therefore released once compared, here and in the blocks below.
    c->IAGetVertexBuffers(0, 32, vb, strides, offsets);
    for (int i = 0; i < 32; ++i) {
      EXPECT_EQ(vb[i], s.vertices[i]) << where << " vertex " << i;
      // A stride is compared only where a buffer is bound; the stride of an empty slot is not
      // checked here.
      if (vb[i]) {
        EXPECT_EQ(strides[i], s.vertex_strides[i]) << where;
        vb[i]->Release();
      }
    }
    ID3D11Buffer* cb[2][14];
    c->VSGetConstantBuffers(0, 14, cb[0]);
    c->PSGetConstantBuffers(0, 14, cb[1]);
    for (int st = 0; st < 2; ++st)
      for (int i = 0; i < 14; ++i) {
        // The record has three stages, with vertex at index 0 and pixel at index 2, so st 0 and 1
        // map to 0 and 2. Index 1 is covered only by the count checks below.
        EXPECT_EQ(cb[st][i], s.constants[st * 2][i]) << where << " constant " << st << " " << i;
        if (cb[st][i]) cb[st][i]->Release();
      }
    ID3D11ShaderResourceView* views[2][16];
    c->VSGetShaderResources(0, 16, views[0]);
    c->PSGetShaderResources(0, 16, views[1]);
    for (int st = 0; st < 2; ++st)
      for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(views[st][i], s.resources[st * 2][i]) << where << " resource " << st << " " << i;
        if (views[st][i]) views[st][i]->Release();
      }
    ID3D11SamplerState* sm[16];
    c->PSGetSamplers(0, 16, sm);
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(sm[i], s.samplers[2][i]) << where;
      if (sm[i]) sm[i]->Release();
    }
    ID3D11RenderTargetView* rt[8];
    ID3D11DepthStencilView* ds = nullptr;
    c->OMGetRenderTargets(8, rt, &ds);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(rt[i], s.targets[i]) << where << " target " << i;
      if (rt[i]) rt[i]->Release();
    }
    if (ds) ds->Release();
    // The count goes in as the capacity of the array and comes back as the number of viewports
    // bound.
    UINT n = 16;
    D3D11_VIEWPORT vp[16];
    c->RSGetViewports(&n, vp);
    EXPECT_EQ(n, s.viewport_count) << where;
    // Counts: everything at or above is empty, the slot below is bound.
    auto check = [&](auto* const* slots, uint32_t count, uint32_t size) {
      // Holes below the count are allowed: with only slots 0 and 5 bound the count must be 6, slot
      // 5 must be set and slots 6 and up must be null. A count of 0 skips the second check, which
      // would otherwise read before the array.
      for (uint32_t i = count; i < size; ++i) EXPECT_EQ(slots[i], nullptr) << where;
      if (count) EXPECT_NE(slots[count - 1], nullptr) << where;
    };
    check(s.vertices, s.vertex_count, 32);
    for (int st = 0; st < 3; ++st) {
      check(s.constants[st], s.constant_count[st], 14);
      check(s.resources[st], s.resource_count[st], 128);
      check(s.samplers[st], s.sampler_count[st], 16);
    }
  }

  ID3D11DeviceContext* c = nullptr;
  // A deque, because target() hands out references and tests hold one while creating the next;
  // push_back on a vector could move the elements and leave the first reference dangling.
  std::deque<Target> targets;
  std::vector<rhi_buffer*> buffers;
  std::vector<ID3D11SamplerState*> samplers;
};

// Each step changes one kind of binding and checks the record at once, so a mismatch points at the
// step that caused it.
TEST_F(Mirror, RandomBindingsMatchContextAndAFreshAttach) {
  for (int i = 0; i < 4; ++i) target();
  std::vector<ID3D11Buffer*> vbs, cbs;
  for (int i = 0; i < 5; ++i) vbs.push_back(buffer(D3D11_BIND_VERTEX_BUFFER));
  for (int i = 0; i < 5; ++i) cbs.push_back(buffer(D3D11_BIND_CONSTANT_BUFFER));
  for (int i = 0; i < 3; ++i) sampler(float(i + 1));
  // The fixed seed and the plain modulo below give the same sequence on each run, so a reported
  // step number can be reproduced.
  std::mt19937 rng(20);
  auto pick = [&](size_t n) { return size_t(rng() % n); };
  for (int step = 0; step < 400; ++step) {
    switch (pick(7)) {
      case 0: {
        // One time in four the slot is cleared instead, which makes holes and lets the counts fall
        // as well as rise.
        ID3D11Buffer* b = pick(4) ? vbs[pick(vbs.size())] : nullptr;
        UINT stride = UINT(4 * pick(8)), offset = UINT(4 * pick(4));
        pilot_native_ctx_IASetVertexBuffers(c, UINT(pick(32)), 1, &b, &stride, &offset);
        break;
      }
      case 1: {
        ID3D11Buffer* b[2] = {pick(4) ? cbs[pick(cbs.size())] : nullptr, pick(2) ? cbs[pick(cbs.size())] : nullptr};
        // Two buffers are set at once, so the first slot stops at 12 and the pair can still reach
        // slot 13, the last one.
        const UINT slot = UINT(pick(13));
        if (pick(2))
          pilot_native_ctx_PSSetConstantBuffers(c, slot, 2, b);
        else
          pilot_native_ctx_VSSetConstantBuffers(c, slot, 2, b);
        break;
      }
      case 2: {
        // The chosen texture may be bound as an output at this moment, so the hazard rule is
        // exercised at random too.
        ID3D11ShaderResourceView* v = pick(4) ? srv(targets[pick(targets.size())]) : nullptr;
        if (pick(2))
          pilot_native_ctx_PSSetShaderResources(c, UINT(pick(16)), 1, &v);
        else
          pilot_native_ctx_VSSetShaderResources(c, UINT(pick(16)), 1, &v);
        break;
      }
      case 3: {
        const size_t n = pick(3);
        ID3D11RenderTargetView* rt[2]{};
        size_t first = pick(targets.size());
        // Neighbouring indices give two different textures, for example 3 and then 0 of the four.
        // Two targets on one texture would make the mirror invalid and fail the check after this
        // step.
        for (size_t k = 0; k < n; ++k) rt[k] = rtv(targets[(first + k) % targets.size()]);
        pilot_native_ctx_OMSetRenderTargets(c, UINT(n), rt, nullptr);
        break;
      }
      case 4: {
        D3D11_VIEWPORT vp[3] = {{0, 0, 4, 4, 0, 1}, {1, 1, 2, 2, 0, 1}, {0, 0, 1, 1, 0, 1}};
        pilot_native_ctx_RSSetViewports(c, UINT(pick(4)), vp);
        break;
      }
      case 5: {
        ID3D11SamplerState* s = pick(4) ? samplers[pick(samplers.size())] : nullptr;
        pilot_native_ctx_PSSetSamplers(c, UINT(pick(16)), 1, &s);
        break;
      }
      case 6: {
        const float factor[4] = {0.5f, 0.5f, 0.5f, 1};
        // A null factor means D3D11's default of all ones. expect_matches_context does not read
        // blend state, so a difference here could show only in the whole-record comparison below.
        pilot_native_ctx_OMSetBlendState(c, nullptr, pick(2) ? factor : nullptr, 0xffffffffu);
        break;
      }
    }
    expect_matches_context("random step");
    if (HasFailure()) {
      ADD_FAILURE() << "at step " << step;
      return;
    }
    // True at steps 24, 49 and so on up to 399, so the record is rebuilt 16 times and the random
    // steps carry on from the rebuilt one.
    if (step % 25 == 24) {
      pilot_native_state recorded{}, fresh{};
      ASSERT_EQ(pilot_native_ctx_mirror_copy_state(c, &recorded), 1);
      // The copy takes its own references before the reset, so its pointers do not depend on what
      // the mirror still holds; the release below balances this.
      pilot_native_state_retain(&recorded);
      pilot_native_ctx_mirror_reset();
      ASSERT_EQ(pilot_native_ctx_mirror_attach(c), 1);
      ASSERT_EQ(pilot_native_ctx_mirror_copy_state(c, &fresh), 1);
      // Compares raw bytes, so fields of empty slots count too: a record built up by setters must
      // end in exactly the bytes an attach reads from the context.
      EXPECT_EQ(std::memcmp(&recorded, &fresh, sizeof recorded), 0) << "step " << step;
      pilot_native_state_release(&recorded);
    }
  }
}

TEST_F(Mirror, ResourceOfABoundOutputIsAnEmptySlot) {
  Target& a = target();
  ID3D11RenderTargetView* rt = rtv(a);
  pilot_native_ctx_OMSetRenderTargets(c, 1, &rt, nullptr);
  ID3D11ShaderResourceView* v = srv(a);
  pilot_native_ctx_PSSetShaderResources(c, 0, 1, &v);
  // The context refuses to bind an input whose texture is a current output, so the record must
  // hold null and not the pointer that was passed. The count stays 0 for the same reason.
  EXPECT_EQ(pilot_native_ctx_mirror_state()->resources[2][0], nullptr);
  EXPECT_EQ(pilot_native_ctx_mirror_state()->resource_count[2], 0u);
  expect_matches_context("sampled output");
}

TEST_F(Mirror, ViewOfOneMipOfABoundOutputInvalidates) {
  Target& a = target(2);
  ID3D11RenderTargetView* rt = rtv(a);
  pilot_native_ctx_OMSetRenderTargets(c, 1, &rt, nullptr);
  // The view covers one mip of a two-mip texture. With such a partial view the mirror does not
  // work out the resulting slot, as it does for a whole view, but gives up its record.
  rhi_view_description one{28, RHI_DIM_2D, 1, 1, 0, 1};
  rhi_view* mip = rhi_create_view(a.texture, RHI_VIEW_SHADER_RESOURCE, &one);
  ID3D11ShaderResourceView* v = static_cast<ID3D11ShaderResourceView*>(d3d11_view_native(mip));
  pilot_native_ctx_PSSetShaderResources(c, 0, 1, &v);
  EXPECT_EQ(pilot_native_ctx_mirror_valid(), 0);
  pilot_native_ctx_PSSetShaderResources(c, 0, 1, nullptr);
  // The mip view is not in the fixture's lists, so it is unbound and released here.
  pilot_native_ctx_OMSetRenderTargets(c, 0, nullptr, nullptr);
  rhi_release_view(mip);
}

TEST_F(Mirror, BindingAnOutputRemovesItsShaderResources) {
  Target& a = target();
  Target& b = target();
  ID3D11ShaderResourceView* v[3] = {srv(b), srv(a), srv(b)};
  pilot_native_ctx_PSSetShaderResources(c, 0, 3, v);
  // The same view of a goes to vertex slot 5, which makes that stage's count 6 although slots 0 to
  // 4 are empty.
  pilot_native_ctx_VSSetShaderResources(c, 5, 1, &v[1]);
  EXPECT_EQ(pilot_native_ctx_mirror_state()->resource_count[2], 3u);
  ID3D11RenderTargetView* rt = rtv(b);
  pilot_native_ctx_OMSetRenderTargets(c, 1, &rt, nullptr);
  const pilot_native_state& s = *pilot_native_ctx_mirror_state();
  EXPECT_EQ(s.resources[2][0], nullptr);
  EXPECT_EQ(s.resources[2][1], srv(a));
  EXPECT_EQ(s.resources[2][2], nullptr);
  // Binding b as output empties slots 0 and 2, so the count falls from 3 to 2: slot 1 is now the
  // highest bound one, and the hole at 0 does not matter.
  EXPECT_EQ(s.resource_count[2], 2u);
  EXPECT_EQ(s.resource_count[0], 6u);
  expect_matches_context("output bound");
  // Two targets on one texture invalidate.
  rhi_view* second = rhi_create_view(a.texture, RHI_VIEW_RENDER_TARGET, nullptr);
  // The two views are different objects on one texture, so the conflict has to be found through
  // the resource and not by comparing view pointers.
  ID3D11RenderTargetView* two[2] = {rtv(a), static_cast<ID3D11RenderTargetView*>(d3d11_view_native(second))};
  pilot_native_ctx_OMSetRenderTargets(c, 2, two, nullptr);
  EXPECT_EQ(pilot_native_ctx_mirror_valid(), 0);
  pilot_native_ctx_OMSetRenderTargets(c, 0, nullptr, nullptr);
  rhi_release_view(second);
}

TEST_F(Mirror, CountsAndRangeInvalidation) {
  ID3D11Buffer* b[6];
  for (auto*& x : b) x = buffer(D3D11_BIND_VERTEX_BUFFER);
  UINT strides[6]{}, offsets[6]{};
  pilot_native_ctx_IASetVertexBuffers(c, 31, 1, b, strides, offsets);
  EXPECT_EQ(pilot_native_ctx_mirror_state()->vertex_count, 32u);
  pilot_native_ctx_IASetVertexBuffers(c, 0, 6, b, strides, offsets);
  ID3D11Buffer* none = nullptr;
  pilot_native_ctx_IASetVertexBuffers(c, 31, 1, &none, strides, offsets);
  // Clearing slot 31 must search down to the next bound slot, which is 5, so the count goes from
  // 32 to 6 and not to 31.
  EXPECT_EQ(pilot_native_ctx_mirror_state()->vertex_count, 6u);
  D3D11_VIEWPORT vp[17]{};
  pilot_native_ctx_RSSetViewports(c, 2, vp);
  pilot_native_ctx_RSSetViewports(c, 0, nullptr);
  EXPECT_EQ(pilot_native_ctx_mirror_state()->viewport_count, 0u);
  expect_matches_context("counts");
  // D3D11 allows 16 viewports. One more makes the record invalid; the array has 17 entries so that
  // the call stays within it.
  pilot_native_ctx_RSSetViewports(c, 17, vp);
  EXPECT_EQ(pilot_native_ctx_mirror_valid(), 0);
  // Stream output invalidates even while the mirror is not valid; attach brings it back.
  ASSERT_EQ(pilot_native_ctx_mirror_attach(c), 1);
  expect_matches_context("attach");
  // Even a call that sets no targets has this effect.
  pilot_native_ctx_SOSetTargets(c, 0, nullptr, nullptr);
  EXPECT_EQ(pilot_native_ctx_mirror_valid(), 0);
}

// The cache holds a reference to each view it has facts for, so the count of the first view shows
// whether its entry is still there.
TEST_F(Mirror, FactsCacheEvictsByInsertionOrder) {
  Target& a = target();
  std::vector<rhi_view*> views;
  rhi_view_description d{28, RHI_DIM_2D, 0, 1, 0, 1};
  for (int i = 0; i < 129; ++i) views.push_back(rhi_create_view(a.texture, RHI_VIEW_SHADER_RESOURCE, &d));
  auto* first = d3d11_view_native(views[0]);
  // Taken before the first lookup, so the one extra reference seen below is the cache's own.
  const ULONG before = refs(first);
  pilot_native_view_facts f;
  ASSERT_EQ(prepared_state_view_facts(first, 1, &f), 1);
  EXPECT_EQ(refs(first), before + 1);
  // The texture has a single mip, so a view with an explicit description still counts as covering
  // the whole resource.
  EXPECT_EQ(f.whole, 1u);
  EXPECT_EQ(f.resource, d3d11_texture_resource(a.texture));
  // After 128 more views the first entry is gone and its reference given back, so the cache holds
  // at most 128 entries.
  for (int i = 1; i < 129; ++i) prepared_state_view_facts(d3d11_view_native(views[i]), 1, &f);
  EXPECT_EQ(refs(first), before);
  for (auto* v : views) rhi_release_view(v);
}

TEST_F(Mirror, OutputStateAndUploadHookRebind) {
  Target& a = target();
  ID3D11RenderTargetView* rt = rtv(a);
  pilot_native_ctx_OMSetRenderTargets(c, 1, &rt, nullptr);
  pilot_native_output_state o{};
  ASSERT_EQ(pilot_native_output_state_take(c, &o), 1);
  EXPECT_EQ(o.targets[0], rt);
  EXPECT_EQ(o.extended, 0u);
  EXPECT_EQ(o.borrowed, 0u);
  // No depth state was bound since ClearState, so the description must be D3D11's default, which
  // compares with LESS.
  EXPECT_EQ(o.depth_desc.DepthFunc, D3D11_COMPARISON_LESS);
  pilot_native_output_state_release(&o);
  // The release also nulls the pointers it gave up.
  EXPECT_EQ(o.targets[0], nullptr);
}

TEST_F(Mirror, SnapshotsCaptureAndApplyADelta) {
  ID3D11Buffer* b[8];
  for (auto*& x : b) x = buffer(D3D11_BIND_VERTEX_BUFFER);
  UINT strides[8]{}, offsets[8]{};
  pilot_native_ctx_IASetVertexBuffers(c, 0, 8, b, strides, offsets);
  pilot_native_state before{};
  // Both captures run while stderr is collected, and one line is expected for the two. The whole
  // text is compared, so nothing else may print in between.
  testing::internal::CaptureStderr();
  ASSERT_EQ(pilot_native_epoch_state_capture(&before, c), 1);
  pilot_native_state again{};
  ASSERT_EQ(pilot_native_epoch_state_capture(&again, c), 1);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "[NATIVE PREPARED STATE] setter_owned_snapshots=1\n");
  pilot_native_state_release(&again);
  EXPECT_EQ(before.vertex_count, 8u);
  // A plain struct copy that takes no references of its own. It borrows those of before, so before
  // is released only after the delta, and next is not released at all.
  pilot_native_state next = before;
  next.vertices[3] = b[0];
  // Slot 3 changes its buffer and slot 7 only its stride, so a delta that compared just the buffer
  // pointers would miss slot 7.
  next.vertex_strides[7] = 16;
  // The delta binds next on the context directly.
  pilot_native_ctx_state_apply_delta(c, &before, &next);
  ID3D11Buffer* got[8];
  UINT s[8], o[8];
  c->IAGetVertexBuffers(0, 8, got, s, o);
  EXPECT_EQ(got[3], b[0]);
  EXPECT_EQ(s[7], 16u);
  for (auto* x : got)
    if (x) x->Release();
  // Captured from the context when the mirror cannot serve: the count follows the highest bound slot.
  pilot_native_ctx_mirror_bind(nullptr);
  pilot_native_state from_context{};
  ASSERT_EQ(pilot_native_epoch_state_capture(&from_context, c), 1);
  EXPECT_EQ(from_context.vertex_count, 8u);
  // The delta put b[0] in slot 3 of the context itself, so this also shows that the capture read
  // the context and not an older record.
  EXPECT_EQ(from_context.vertices[3], b[0]);
  pilot_native_state_release(&from_context);
  pilot_native_state_release(&before);
  // A pixel resource that views a buffer cannot be captured.
  rhi_buffer_description bd{64, 0, D3D11_BIND_SHADER_RESOURCE, 0};
  rhi_buffer* raw = rhi_create_buffer(&bd, nullptr);
  // If the buffer or its view cannot be created, this last check is skipped and the test does not
  // fail.
  if (raw) {
    D3D11_SHADER_RESOURCE_VIEW_DESC vd{};
    vd.Format = DXGI_FORMAT_R32_FLOAT;
    vd.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
    vd.Buffer.FirstElement = 0;
    // 16 floats of 4 bytes cover the 64-byte buffer exactly.
    vd.Buffer.NumElements = 16;
    ID3D11ShaderResourceView* view = nullptr;
    if (SUCCEEDED(rig::dev()->CreateShaderResourceView(d3d11_buffer_resource(raw), &vd, &view))) {
      c->PSSetShaderResources(0, 1, &view);
      pilot_native_state none{};
      EXPECT_EQ(pilot_native_epoch_state_capture(&none, c), 0);
      // The struct started zeroed and is released even though the capture failed, so references
      // taken before the failure would be given back.
      pilot_native_state_release(&none);
      ID3D11ShaderResourceView* empty = nullptr;
      c->PSSetShaderResources(0, 1, &empty);
    }
    if (view) view->Release();
    rhi_release_buffer(raw);
  }
}

}  // namespace
