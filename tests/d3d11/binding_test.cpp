// Direct3D 11's binding rules, observed only through the Get methods.
#include <functional>

#include "rig.h"

namespace {

using rig::Com;

// Release returns the count left after it, so the AddRef and Release pair reads the current count
// without changing it: one holder goes to 2 and back, and 1 is returned. p must not be null.
ULONG refs(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

// One set of views built around shared textures. srv, rtv and uav all look at tex, so binding one
// for writing conflicts with reading through another. other_srv is the control on an unrelated
// texture, and depth_srv and dsv share depth_tex. d is declared first, so it is destroyed last,
// after the views and textures.
struct Objects {
  rig::Device d;
  Com<ID3D11Texture2D> tex, other, depth_tex;
  Com<ID3D11ShaderResourceView> srv, other_srv, depth_srv;
  Com<ID3D11RenderTargetView> rtv;
  Com<ID3D11DepthStencilView> dsv;
  Com<ID3D11UnorderedAccessView> uav;
  // The checks are EXPECT because gtest's ASSERT returns from the function, which a constructor
  // cannot do. A failed creation is reported and construction goes on.
  Objects() {
    const UINT bind = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS;
    tex = d.texture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, bind);
    other = d.texture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, bind);
    // Typeless, because the same bits are seen as a depth buffer by dsv and as a readable colour
    // format by depth_srv. Each view therefore has to name its own format, and a null description
    // would not do.
    depth_tex = d.texture(4, 4, DXGI_FORMAT_R24G8_TYPELESS, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_DEPTH_STENCIL);
    EXPECT_EQ(d.device->CreateShaderResourceView(tex.get(), nullptr, srv.put()), S_OK);
    EXPECT_EQ(d.device->CreateShaderResourceView(other.get(), nullptr, other_srv.put()), S_OK);
    D3D11_SHADER_RESOURCE_VIEW_DESC sd{};
    sd.Format = DXGI_FORMAT_R24_UNORM_X8_TYPELESS;
    sd.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    sd.Texture2D = {0, 1};
    EXPECT_EQ(d.device->CreateShaderResourceView(depth_tex.get(), &sd, depth_srv.put()), S_OK);
    EXPECT_EQ(d.device->CreateRenderTargetView(tex.get(), nullptr, rtv.put()), S_OK);
    // Zeroed Flags make this a writable depth view. A read-only one may share its resource with a
    // shader view, and the depth cases below would then prove nothing.
    D3D11_DEPTH_STENCIL_VIEW_DESC dd{};
    dd.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
    dd.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
    EXPECT_EQ(d.device->CreateDepthStencilView(depth_tex.get(), &dd, dsv.put()), S_OK);
    EXPECT_EQ(d.device->CreateUnorderedAccessView(tex.get(), nullptr, uav.put()), S_OK);
  }
  void ps_srv(ID3D11ShaderResourceView* v, UINT slot = 0) { d.ctx->PSSetShaderResources(slot, 1, &v); }
  void vs_srv(ID3D11ShaderResourceView* v, UINT slot = 0) { d.ctx->VSSetShaderResources(slot, 1, &v); }
  // A null v passes a count of 0, which unbinds the colour targets. The depth view is replaced on
  // every call too, so leaving ds out unbinds the depth buffer.
  void rt(ID3D11RenderTargetView* v, ID3D11DepthStencilView* ds = nullptr) {
    d.ctx->OMSetRenderTargets(v ? 1 : 0, v ? &v : nullptr, ds);
  }
  // The reference added by the Get is dropped at once, so the result is borrowed: good for
  // comparing, and usable only while the slot or someone else holds the view. v starts null so
  // that a call which writes nothing also reads as an empty slot.
  ID3D11ShaderResourceView* get_ps(UINT slot = 0) {
    ID3D11ShaderResourceView* v = nullptr;
    d.ctx->PSGetShaderResources(slot, 1, &v);
    if (v) v->Release();
    return v;
  }
  ID3D11ShaderResourceView* get_vs(UINT slot = 0) {
    ID3D11ShaderResourceView* v = nullptr;
    d.ctx->VSGetShaderResources(slot, 1, &v);
    if (v) v->Release();
    return v;
  }
};

// Each case runs its steps on fresh objects and then checks what the slots report. Together they
// cover both orders of a conflict: a later write binding evicts the reader, while a later read
// binding is turned into null.
TEST(Bindings, HazardRulesTable) {
  struct Case {
    const char* name;
    std::function<void(Objects&)> steps;
    std::function<bool(Objects&)> holds;
  } cases[] = {
      {"a bound view reads back", [](Objects& o) { o.ps_srv(o.srv.get()); },
       [](Objects& o) { return o.get_ps() == o.srv.get(); }},
      {"binding a target unbinds its views in every stage",
       [](Objects& o) {
         // Different slots in different stages, so a search that looks at slot 0 or at the pixel
         // stage alone fails here.
         o.ps_srv(o.srv.get(), 3);
         o.vs_srv(o.srv.get(), 5);
         o.rt(o.rtv.get());
       },
       [](Objects& o) { return o.get_ps(3) == nullptr && o.get_vs(5) == nullptr; }},
      {"views of other resources stay",
       [](Objects& o) {
         o.ps_srv(o.other_srv.get());
         o.rt(o.rtv.get());
       },
       [](Objects& o) { return o.get_ps() == o.other_srv.get(); }},
      {"a view of a bound target binds as null",
       [](Objects& o) {
         o.rt(o.rtv.get());
         o.ps_srv(o.srv.get());
       },
       [](Objects& o) { return o.get_ps() == nullptr; }},
      {"after the target moves away the view binds",
       [](Objects& o) {
         o.rt(o.rtv.get());
         o.rt(nullptr);
         o.ps_srv(o.srv.get());
       },
       [](Objects& o) { return o.get_ps() == o.srv.get(); }},
      {"a depth view of a bound depth buffer binds as null",
       [](Objects& o) {
         o.rt(nullptr, o.dsv.get());
         // The two depth views differ in type and format, so the conflict has to be found by
         // comparing the resource behind them.
         o.ps_srv(o.depth_srv.get());
       },
       [](Objects& o) { return o.get_ps() == nullptr; }},
      {"binding the depth buffer unbinds its shader views",
       [](Objects& o) {
         o.ps_srv(o.depth_srv.get(), 2);
         o.rt(o.rtv.get(), o.dsv.get());
       },
       [](Objects& o) { return o.get_ps(2) == nullptr; }},
      {"a compute write view unbinds read views of its resource",
       [](Objects& o) {
         o.ps_srv(o.srv.get());
         ID3D11UnorderedAccessView* u = o.uav.get();
         // The writer sits in the compute stage and the reader in the pixel stage, so the rule has
         // to reach across both pipelines.
         o.d.ctx->CSSetUnorderedAccessViews(0, 1, &u, nullptr);
       },
       [](Objects& o) { return o.get_ps() == nullptr; }},
      {"slots past the end are ignored",
       [](Objects& o) {
         o.ps_srv(o.srv.get(), 127);
         // A stage has 128 resource slots, 0 to 127. The write to 128 must neither disturb the
         // last slot nor show up when 128 is read.
         o.ps_srv(o.other_srv.get(), 128);
       },
       [](Objects& o) { return o.get_ps(127) == o.srv.get() && o.get_ps(128) == nullptr; }},
  };
  for (const Case& c : cases) {
    // New objects for each case keep one case's bindings from deciding the next.
    Objects o;
    c.steps(o);
    EXPECT_TRUE(c.holds(o)) << c.name;
  }
}

// Follows one view's count. Starting from 1, the binding makes it 2 and the Get 3. After that
// Release it is 2, the extra AddRef makes 3, resetting srv gives 2, and the final Release returns
// 1, the context's own.
TEST(Bindings, GetAddsReferencesAndBoundObjectsStayAlive) {
  Objects o;
  ID3D11ShaderResourceView* raw = o.srv.get();
  const ULONG before = refs(raw);
  o.ps_srv(raw);
  EXPECT_EQ(refs(raw), before + 1);  // the context holds one
  ID3D11ShaderResourceView* got = nullptr;
  o.d.ctx->PSGetShaderResources(0, 1, &got);
  EXPECT_EQ(got, raw);
  EXPECT_EQ(refs(raw), before + 2);  // and the Get handed out another
  got->Release();
  // Dropping every outside reference keeps the bound view and its texture usable.
  raw->AddRef();
  o.srv.reset();
  o.tex.reset();
  // The target and write views refer to the same texture, so they have to go as well before the
  // bound view is what keeps it alive.
  o.rtv.reset();
  o.uav.reset();
  EXPECT_EQ(raw->Release(), 1u);
  ID3D11ShaderResourceView* still = o.get_ps();
  ASSERT_EQ(still, raw);
  ID3D11Resource* res = nullptr;
  still->GetResource(&res);
  ASSERT_NE(res, nullptr);
  D3D11_RESOURCE_DIMENSION dim{};
  res->GetType(&dim);
  EXPECT_EQ(dim, D3D11_RESOURCE_DIMENSION_TEXTURE2D);
  ID3D11Texture2D* t2 = nullptr;
  EXPECT_EQ(res->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&t2)), S_OK);
  D3D11_TEXTURE2D_DESC desc{};
  t2->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 4u);
  t2->Release();
  res->Release();
  // raw must not be used after this.
  o.ps_srv(nullptr);  // the last reference goes with the binding
}

TEST(Bindings, StateGettersReturnWhatWasSet) {
  rig::Device d;
  D3D11_BLEND_DESC bd{};
  bd.RenderTarget[0].BlendEnable = 7;  // normalised to 1
  bd.RenderTarget[0].RenderTargetWriteMask = 15;
  Com<ID3D11BlendState> bs;
  ASSERT_EQ(d.device->CreateBlendState(&bd, bs.put()), S_OK);
  const float factor[4] = {0.25f, 0.5f, 0.75f, 1};
  d.ctx->OMSetBlendState(bs.get(), factor, 0x0f);
  ID3D11BlendState* got = nullptr;
  float f[4];
  UINT mask = 0;
  d.ctx->OMGetBlendState(&got, f, &mask);
  EXPECT_EQ(got, bs.get());
  EXPECT_EQ(f[1], 0.5f);
  EXPECT_EQ(mask, 0x0fu);
  D3D11_BLEND_DESC back{};
  got->GetDesc(&back);
  EXPECT_EQ(back.RenderTarget[0].BlendEnable, 1);
  got->Release();

  D3D11_VIEWPORT vps[2] = {{1, 2, 3, 4, 0, 1}, {5, 6, 7, 8, 0, 1}};
  d.ctx->RSSetViewports(2, vps);
  UINT n = 0;
  // A null array asks for the count alone. With an array, n is the capacity going in and the
  // number of viewports coming out, here 16 and then 2.
  d.ctx->RSGetViewports(&n, nullptr);
  EXPECT_EQ(n, 2u);
  D3D11_VIEWPORT out[16];
  n = 16;
  d.ctx->RSGetViewports(&n, out);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(out[1].TopLeftY, 6);
  // The limit is 16, and the two viewports set before must survive the refused call.
  d.ctx->RSSetViewports(17, vps);  // too many: ignored
  n = 0;
  d.ctx->RSGetViewports(&n, nullptr);
  EXPECT_EQ(n, 2u);

  uint32_t data[4] = {};
  D3D11_BUFFER_DESC cd{16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA init{data, 0, 0};
  Com<ID3D11Buffer> cb;
  ASSERT_EQ(d.device->CreateBuffer(&cd, &init, cb.put()), S_OK);
  ID3D11Buffer* many[20];
  for (auto& b : many) b = cb.get();
  d.ctx->VSSetConstantBuffers(0, 20, many);  // only 14 slots exist
  ID3D11Buffer* outb[14] = {};
  d.ctx->VSGetConstantBuffers(0, 14, outb);
  for (auto* b : outb) {
    EXPECT_EQ(b, cb.get());
    // The Get added a reference per slot. They have to be given back before the count below means
    // anything.
    if (b) b->Release();
  }
  // 14 bound slots plus cb itself make 15. Had the six surplus entries been kept, it would be 21.
  EXPECT_EQ(refs(cb.get()), 15u);
  // A null array unbinds the whole range, which leaves cb as the one holder.
  d.ctx->VSSetConstantBuffers(0, 14, nullptr);
  EXPECT_EQ(refs(cb.get()), 1u);
}

TEST(Bindings, ChildObjectsAnswerTheirInterfaces) {
  rig::Device d;
  auto t = d.texture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  ID3D11Device* dev = nullptr;
  t->GetDevice(&dev);
  EXPECT_EQ(dev, d.device.get());
  dev->Release();
  void* p = nullptr;
  EXPECT_EQ(t->QueryInterface(IID_ID3D11Buffer, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(t->QueryInterface(IID_ID3D11Resource, &p), S_OK);
  // The cast from void* is sound because ID3D11Resource derives from IUnknown through a single
  // chain of bases.
  static_cast<IUnknown*>(p)->Release();
  IDXGIDevice* dxgi = nullptr;
  ASSERT_EQ(d.device->QueryInterface(IID_IDXGIDevice, reinterpret_cast<void**>(&dxgi)), S_OK);
  IDXGIAdapter* adapter = nullptr;
  ASSERT_EQ(dxgi->GetAdapter(&adapter), S_OK);
  DXGI_ADAPTER_DESC ad{};
  ASSERT_EQ(adapter->GetDesc(&ad), S_OK);
  EXPECT_NE(ad.Description[0], 0);
  // The sum is checked because an adapter that shares system memory may report no dedicated
  // memory.
  EXPECT_GT(ad.DedicatedVideoMemory + ad.SharedSystemMemory, 0u);
  IDXGIFactory* factory = nullptr;
  ASSERT_EQ(adapter->GetParent(IID_IDXGIFactory, reinterpret_cast<void**>(&factory)), S_OK);
  factory->Release();
  adapter->Release();
  dxgi->Release();
  EXPECT_EQ(d.ctx->GetType(), D3D11_DEVICE_CONTEXT_IMMEDIATE);
}

}  // namespace
