// Pixel shaders whose branches constant-buffer integers steer: which integers
// the layer makes specialization constants of (the module checked by the
// SPIR-V tools' validator), and draws through the pipelines made for each
// draw's values against the CPU's result and the unspecialised pipeline's,
// with the buffer rewritten between draws in every way the layer offers and
// with the variant cache overflowing.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "context.h"
#include "rig.h"
#include "shader.h"
#include "steering_constants.h"

namespace {

using rig::Com;

// A cascade of up to four operations read from an array in a loop (the index
// known only at run time), a switch, a colour picked by an index from the
// buffer, a select, a discard, and an integer and a float used only in arithmetic.
const char* kCascade = R"(
cbuffer Steer : register(b2) {
  uint4 ops[4];  // x: operation, y: colour index
  uint flags;
  uint kill;
  uint scale;
  float weight;
  float4 colours[4];
};
struct VIn { float4 pos : POSITION; };
struct VOut { float4 pos : SV_Position; };
VOut vs(VIn i) { VOut o; o.pos = i.pos; return o; }
float4 ps(VOut i) : SV_Target {
  float4 c = float4(0, 0, 0, 1);
  for (uint k = 0; k < 4u; ++k) {
    uint op = ops[k].x;
    if (op == 0u) break;
    if (op == 3u) continue;
    switch (op) {
      case 1u: c.rgb += colours[ops[k].y & 3u].rgb * weight; break;
      case 2u: c.rgb = 1.0 - c.rgb; break;
      default: c.r = 0.5; break;
    }
  }
  if (flags & 1u) c.g = (flags & 2u) ? 1.0 : 0.0;
  if (kill == 7u) discard;
  c.b = saturate(c.b + float(scale) / 255.0);
  return c;
}
)";

struct Steer {
  uint32_t ops[4][4];
  uint32_t flags, kill, scale;
  float weight;
  float colours[4][4];
};
static_assert(sizeof(Steer) == 144);

std::vector<uint32_t> pixel_words(const char* src) {
  auto code = rig::compile(src, "ps", "ps_5_0");
  if (!code) return {};
  plov::shader_blob::Parsed parsed;
  if (!plov::shader_blob::parse(code->GetBufferPointer(), code->GetBufferSize(), &parsed)) return {};
  return {parsed.spirv, parsed.spirv + parsed.spirv_words};
}

bool validates(const std::vector<uint32_t>& words) {
  char path[] = "/tmp/plov-steering-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  const bool written = write(fd, words.data(), words.size() * 4) == ssize_t(words.size() * 4);
  close(fd);
  const bool ok = written && std::system((std::string("spirv-val --target-env vulkan1.3 ") + path).c_str()) == 0;
  std::remove(path);
  return ok;
}

// The integers that qualify, by offset: those reaching a branch, a switch, a
// select's condition or an index, whether read at a known offset or through
// an index known at run time into a short array (a long one is left to the
// buffer). The module stays valid, alone and with the constant buffers then
// read through the view index.
TEST(Steering, IntegersThatSteerBecomeSpecializationConstants) {
  struct Case {
    const char* name;
    const char* src;
    std::set<uint32_t> offsets;
  };
  const Case cases[] = {
      {"cascade", kCascade, {0, 4, 16, 20, 32, 36, 48, 52, 64, 68}},
      {"vector read whole",
       "cbuffer C : register(b0) { uint4 mode; float4 a; };\n"
       "float4 ps(float4 p : SV_Position) : SV_Target { uint4 m = mode; return m.y == 2u ? a : a * 0.5; }",
       {0, 4, 8, 12}},
      {"indexed by the pixel's place",
       "cbuffer C : register(b0) { uint4 modes[4]; uint4 many[20]; };\n"
       "float4 ps(float4 p : SV_Position) : SV_Target {\n"
       "  uint k = uint(p.x);\n"
       "  if (many[k % 20u].x == 1u) discard;\n"
       "  return modes[k & 3u].y == 2u ? float4(1, 0, 0, 1) : float4(0, 1, 0, 1);\n"
       "}",
       {4, 20, 36, 52}},
      {"integer in arithmetic only",
       "cbuffer C : register(b0) { uint n; float f; };\n"
       "float4 ps(float4 p : SV_Position) : SV_Target { return float4(float(n) * f, 0, 0, 1); }",
       {}},
      {"float steering",
       "cbuffer C : register(b0) { float f; float4 a; };\n"
       "float4 ps(float4 p : SV_Position) : SV_Target { if (f > 0.5) discard; return a; }",
       {}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> words = pixel_words(c.src);
    ASSERT_FALSE(words.empty()) << c.name;
    const std::vector<uint32_t> before = words;
    std::vector<plov::d3d11::SteeringRead> reads;
    uint32_t first_id = 99;
    const bool changed = plov::d3d11::specialize_steering_reads(words, &reads, &first_id);
    std::set<uint32_t> offsets;
    for (const auto& r : reads) offsets.insert(r.offset);
    EXPECT_EQ(offsets, c.offsets) << c.name;
    EXPECT_EQ(offsets.size(), reads.size()) << c.name;  // one constant per integer
    if (c.offsets.empty()) {
      EXPECT_FALSE(changed) << c.name;
      EXPECT_EQ(words, before) << c.name;
      continue;
    }
    ASSERT_TRUE(changed) << c.name;
    EXPECT_EQ(first_id, 0u) << c.name;
    EXPECT_TRUE(validates(words)) << c.name;
    ASSERT_TRUE(plov::d3d11::index_constant_blocks(words)) << c.name;
    EXPECT_TRUE(validates(words)) << c.name;
  }
}

// How the buffer gets a draw's values.
enum class Write { kWhole, kDiscard, kPart, kCopy };

struct DrawCase {
  Write write;
  Steer s;
};

Steer steer(std::initializer_list<std::pair<uint32_t, uint32_t>> ops, uint32_t flags, uint32_t kill, uint32_t scale,
            float weight) {
  Steer s{};
  uint32_t k = 0;
  for (auto [op, index] : ops) {
    s.ops[k][0] = op;
    s.ops[k][1] = index;
    ++k;
  }
  s.flags = flags;
  s.kill = kill;
  s.scale = scale;
  s.weight = weight;
  const float colours[4][4] = {{0.4f, 0, 0, 0}, {0, 0.4f, 0, 0}, {0, 0, 0.4f, 0}, {0.2f, 0.2f, 0.2f, 0}};
  std::memcpy(s.colours, colours, sizeof colours);
  return s;
}

// The shader's result on the CPU; false when the pixel is discarded.
bool cpu_cascade(const Steer& s, float out[4]) {
  float c[4] = {0, 0, 0, 1};
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t op = s.ops[k][0];
    if (op == 0) break;
    if (op == 3) continue;
    if (op == 1) {
      for (int j = 0; j < 3; ++j) c[j] += s.colours[s.ops[k][1] & 3][j] * s.weight;
    } else if (op == 2) {
      for (int j = 0; j < 3; ++j) c[j] = 1 - c[j];
    } else {
      c[0] = 0.5f;
    }
  }
  if (s.flags & 1) c[1] = (s.flags & 2) ? 1.0f : 0.0f;
  if (s.kill == 7) return false;
  c[2] += float(s.scale) / 255.0f;
  for (int j = 0; j < 4; ++j) out[j] = std::clamp(c[j], 0.0f, 1.0f);  // what the UNORM target keeps
  return true;
}

// The cascade bound for draws into a row of `width` pixels, with its
// constant buffer rewritten in place, a dynamic one, and the source of copies.
struct CascadeRow {
  rig::Device& d;
  Com<ID3D11VertexShader> vs;
  Com<ID3D11PixelShader> ps;
  Com<ID3D11InputLayout> layout;
  Com<ID3D11Buffer> vb, plain, source, dynamic;
  Com<ID3D11Texture2D> tex;
  Com<ID3D11RenderTargetView> rtv;
  bool ready = false;

  CascadeRow(rig::Device& device, UINT width) : d(device) {
    auto vs_code = rig::compile(kCascade, "vs", "vs_5_0");
    auto ps_code = rig::compile(kCascade, "ps", "ps_5_0");
    if (!vs_code || !ps_code) return;
    EXPECT_EQ(d.device->CreateVertexShader(vs_code->GetBufferPointer(), vs_code->GetBufferSize(), nullptr, vs.put()),
              S_OK);
    EXPECT_EQ(d.device->CreatePixelShader(ps_code->GetBufferPointer(), ps_code->GetBufferSize(), nullptr, ps.put()),
              S_OK);
    D3D11_INPUT_ELEMENT_DESC el{"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
    EXPECT_EQ(d.device->CreateInputLayout(&el, 1, vs_code->GetBufferPointer(), vs_code->GetBufferSize(), layout.put()),
              S_OK);
    const float triangle[3][4] = {{-1, 1, 0, 1}, {3, 1, 0, 1}, {-1, -3, 0, 1}};
    D3D11_BUFFER_DESC vd{sizeof triangle, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA vinit{triangle, 0, 0};
    EXPECT_EQ(d.device->CreateBuffer(&vd, &vinit, vb.put()), S_OK);
    const Steer first = steer({}, 0, 0, 0, 0);
    D3D11_SUBRESOURCE_DATA init{&first, 0, 0};
    D3D11_BUFFER_DESC cd{sizeof(Steer), D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    EXPECT_EQ(d.device->CreateBuffer(&cd, &init, plain.put()), S_OK);
    EXPECT_EQ(d.device->CreateBuffer(&cd, &init, source.put()), S_OK);
    cd.Usage = D3D11_USAGE_DYNAMIC;
    cd.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    EXPECT_EQ(d.device->CreateBuffer(&cd, &init, dynamic.put()), S_OK);
    if (!vs || !ps || !layout || !vb || !plain || !source || !dynamic) return;
    tex = d.texture(width, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
    EXPECT_EQ(d.device->CreateRenderTargetView(tex.get(), nullptr, rtv.put()), S_OK);
    if (!rtv) return;
    const float clear[4] = {0, 0, 0, 0};
    d.ctx->ClearRenderTargetView(rtv.get(), clear);
    ID3D11RenderTargetView* rv = rtv.get();
    d.ctx->OMSetRenderTargets(1, &rv, nullptr);
    UINT stride = 16, offset = 0;
    ID3D11Buffer* vbp = vb.get();
    d.ctx->IASetVertexBuffers(0, 1, &vbp, &stride, &offset);
    d.ctx->IASetInputLayout(layout.get());
    d.ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    d.ctx->VSSetShader(vs.get(), nullptr, 0);
    d.ctx->PSSetShader(ps.get(), nullptr, 0);
    ready = true;
  }

  // Draws pixel x with the case's values, written just before the draw.
  void draw(UINT x, const DrawCase& c) {
    ID3D11Buffer* bound = plain.get();
    switch (c.write) {
      case Write::kWhole:
        d.ctx->UpdateSubresource(plain.get(), 0, nullptr, &c.s, 0, 0);
        break;
      case Write::kDiscard: {
        D3D11_MAPPED_SUBRESOURCE m{};
        EXPECT_EQ(d.ctx->Map(dynamic.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
        if (m.pData) std::memcpy(m.pData, &c.s, sizeof c.s);
        d.ctx->Unmap(dynamic.get(), 0);
        bound = dynamic.get();
        break;
      }
      case Write::kPart: {
        // The integers and the weight only, while the last draw still reads the buffer.
        const D3D11_BOX box{0, 0, 0, 80, 1, 1};
        d.ctx->UpdateSubresource(plain.get(), 0, &box, &c.s, 0, 0);
        break;
      }
      case Write::kCopy:
        d.ctx->UpdateSubresource(source.get(), 0, nullptr, &c.s, 0, 0);
        d.ctx->CopyResource(plain.get(), source.get());
        break;
    }
    d.ctx->PSSetConstantBuffers(2, 1, &bound);
    D3D11_VIEWPORT vp{float(x), 0, 1, 1, 0, 1};
    d.ctx->RSSetViewports(1, &vp);
    d.ctx->Draw(3, 0);
  }

  std::vector<uint8_t> read() { return d.read(tex.get()); }
};

// Each case draws one pixel of a row, its values written just before its
// draw, twice over in one pass; returns the row.
std::vector<uint8_t> draw_row(rig::Device& d, const std::vector<DrawCase>& cases) {
  CascadeRow row(d, UINT(cases.size()));
  if (!row.ready) return {};
  // Values are first drawn unspecialised: the second round meets them again.
  for (UINT round = 0; round < 2; ++round)
    for (UINT x = 0; x < cases.size(); ++x) row.draw(x, cases[x]);
  return row.read();
}

// Draws whose steering values change between them, through variants, the
// unspecialised pipeline, and a variant cache of two: every pixel as the CPU
// computes it and as the unspecialised pipeline draws it, bit for bit.
TEST(Steering, SpecialisedDrawsMatchTheUnspecialisedPipeline) {
  const std::vector<DrawCase> cases = {
      {Write::kWhole, steer({{1, 0}}, 0, 0, 0, 1.0f)},
      {Write::kWhole, steer({{1, 1}, {1, 2}}, 0, 0, 0, 1.0f)},
      {Write::kDiscard, steer({{2, 0}, {1, 3}}, 1, 0, 0, 0.5f)},
      {Write::kPart, steer({{3, 0}, {4, 0}, {1, 0}, {2, 0}}, 3, 0, 0, 1.0f)},
      {Write::kWhole, steer({{1, 2}}, 0, 7, 0, 1.0f)},  // discarded
      {Write::kCopy, steer({{1, 1}}, 1, 0, 100, 0.5f)},
      {Write::kWhole, steer({}, 0, 0, 51, 1.0f)},
      {Write::kDiscard, steer({{1, 2}, {1, 2}, {1, 2}, {1, 2}}, 0, 0, 0, 0.25f)},
      {Write::kPart, steer({{1, 0}}, 2, 0, 0, 0.5f)},
      {Write::kWhole, steer({{5, 0}, {2, 0}}, 0, 0, 0, 1.0f)},
      {Write::kWhole, steer({{1, 0}}, 0, 0, 20, 0.5f)},  // the first draw's steering again
      {Write::kCopy, steer({{2, 0}}, 3, 0, 0, 1.0f)},
      {Write::kWhole, steer({{2, 0}}, 3, 0, 0, 1.0f)},
      {Write::kDiscard, steer({{2, 0}}, 3, 7, 0, 1.0f)},  // only the last integer changed: discarded
  };
  struct Cache {
    const char* name;
    size_t per_state;
    uint64_t stale_after;
  };
  const Cache caches[] = {
      {"unspecialised", 0, 0},
      {"variants", plov::d3d11::PipelineCache::kDefaultVariantsPerState,
       plov::d3d11::PipelineCache::kDefaultStaleAfter},
      {"two kept, the rest unspecialised", 2, 1u << 30},
      {"two kept, the oldest replaced", 2, 0},
  };
  std::vector<uint8_t> unspecialised;
  for (const Cache& cache : caches) {
    rig::Device d;
    auto* layer = static_cast<plov::d3d11::Context*>(d.ctx.get());
    auto& pipelines = const_cast<plov::d3d11::PipelineCache&>(layer->pipelines());
    pipelines.set_variant_limits(cache.per_state, cache.stale_after);
    const std::vector<uint8_t> px = draw_row(d, cases);
    ASSERT_EQ(px.size(), cases.size() * 4) << cache.name;
    for (size_t x = 0; x < cases.size(); ++x) {
      float want[4] = {0, 0, 0, 0};
      cpu_cascade(cases[x].s, want);
      for (int j = 0; j < 4; ++j)
        EXPECT_NEAR(px[x * 4 + j], want[j] * 255.0f, 1.0f) << cache.name << " draw " << x << " channel " << j;
    }
    if (cache.per_state == 0) {
      EXPECT_EQ(pipelines.variant_count(), 0u);
      unspecialised = px;
      continue;
    }
    EXPECT_EQ(px, unspecialised) << cache.name;
    EXPECT_GT(pipelines.variant_count(), 0u) << cache.name;
    EXPECT_LE(pipelines.variant_count(), cache.per_state) << cache.name;
  }
}

// A variant let go of to make room for another, once the GPU is done with
// it: when its values come back, the draw gets a variant made again for
// them, as the CPU computes it, and not the one let go of.
TEST(Steering, ValuesBackAfterTheirVariantWasReplacedGetANewVariant) {
  rig::Device d;
  auto* layer = static_cast<plov::d3d11::Context*>(d.ctx.get());
  auto& pipelines = const_cast<plov::d3d11::PipelineCache&>(layer->pipelines());
  pipelines.set_variant_limits(1, 0);
  const DrawCase cases[] = {
      {Write::kWhole, steer({{1, 1}}, 1, 0, 0, 1.0f)},
      {Write::kDiscard, steer({{2, 0}, {1, 0}}, 0, 0, 0, 0.5f)},
  };
  CascadeRow row(d, 3);
  ASSERT_TRUE(row.ready);
  // Each seen twice: the first's variant, then the second's in its place.
  for (int round = 0; round < 2; ++round)
    for (UINT x = 0; x < 2; ++x) row.draw(x, cases[x]);
  row.read();
  const size_t made = pipelines.created();
  row.draw(2, cases[0]);
  const std::vector<uint8_t> px = row.read();
  EXPECT_EQ(pipelines.created(), made + 1);
  EXPECT_EQ(pipelines.variant_count(), 1u);
  ASSERT_EQ(px.size(), 12u);
  for (UINT x = 0; x < 3; ++x) {
    float want[4] = {0, 0, 0, 0};
    cpu_cascade(cases[x % 2].s, want);
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(px[x * 4 + j], want[j] * 255.0f, 1.0f) << "draw " << x << " channel " << j;
  }
}

}  // namespace
