// Random vertex programs: the CPU interpreter and lavapipe running the
// generated HLSL give the same outputs, for both translators (the native
// draw path's and the host device's). The GPU side is read the way the
// vertex program probe reads it: the thirteen output registers of every
// vertex captured by stream output, recorded on a deferred context and
// replayed on the immediate one.
//
// The round is small and seeded; PLOV_VP_RANDOM_SEED and
// PLOV_VP_RANDOM_ROUNDS run others.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host_vertex_programs.h"
#include "rig.h"
#include "shaders.h"
#include "vp_encode.h"

namespace {

using rig::Com;
using vp::Fields;

constexpr int kVertices = 8;
constexpr uint32_t kStride = 208;  // 13 registers of 4 floats
constexpr uint32_t kOutputs[11] = {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

unsigned env(const char* name, unsigned fallback) {
  const char* v = std::getenv(name);
  return v && *v ? unsigned(std::strtoul(v, nullptr, 0)) : fallback;
}

// Programs both translators and the interpreter agree on: sources are
// temporaries, inputs or constants; scalar operations read inputs or
// constants (all values lie in [0.25, 4], so they never see 0), relative
// reads of theirs staying inside c[0..191]; other relative reads may fall
// outside it and read 0; ARL reads a constant and writes nothing else. For
// the native translator temporaries are 0..12 (it stops on others), a paired
// MAC does not aim at r1 (the scalar unit owns it), the scalar unit runs no
// EXP or LOG (the native translator gives their vector forms), and fog
// writes include x.
class Generator {
 public:
  Generator(uint32_t seed, bool native) : rng_(seed), native_(native) {}

  float value() { return std::uniform_real_distribution<float>(0.25f, 4.0f)(rng_); }
  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }

  std::vector<Fields> program() {
    std::vector<Fields> p;
    for (uint32_t t = 0; t < 12; ++t) p.push_back(init(t, false));
    for (uint32_t o : kOutputs) p.push_back(init(o, true));
    const uint32_t body = 6 + pick(10);
    for (uint32_t i = 0; i < body; ++i) p.push_back(instruction());
    for (size_t i = 0; i < p.size(); ++i) p[i].final = i + 1 == p.size();
    return p;
  }

 private:
  Fields init(uint32_t reg, bool output) {
    Fields f;
    f.mac = 1;
    f.a = pick(2) ? vp::v(random_swizzle()) : vp::c(random_swizzle());
    f.input_index = pick(16);
    f.const_index = pick(192);
    if (output) {
      f.out_mask = 0xF;
      f.out_address = reg;
    } else {
      f.mac_mask = 0xF;
      f.temp_dest = reg;
    }
    return f;
  }

  uint32_t random_swizzle() { return pick(256); }

  vp::Operand source(bool scalar_safe) {
    const uint32_t kind = scalar_safe ? 2 + pick(2) : 1 + pick(3);
    vp::Operand o{kind, kind == vp::TEMP ? pick(temps()) : 0, random_swizzle(), pick(2) == 1};
    return o;
  }

  Fields instruction() {
    Fields f;
    f.input_index = pick(16);
    f.relative = pick(4) == 0;
    const uint32_t shape = pick(10);  // 0..5 MAC only, 6..7 scalar only, 8..9 both
    const bool has_mac = shape < 6 || shape >= 8, has_ilu = shape >= 6;
    f.const_index = f.relative && has_ilu ? 8 + pick(170) : pick(192);
    f.a = source(false);
    f.b = source(false);
    f.c = has_ilu ? source(true) : source(false);
    if (has_mac) f.mac = pick(11) == 0 ? 13 : 1 + pick(12);
    if (has_ilu) {
      static constexpr uint32_t kNative[] = {1, 2, 3, 4, 7}, kHost[] = {1, 2, 3, 4, 5, 6, 7};
      f.ilu = native_ ? kNative[pick(5)] : kHost[pick(7)];
      if (f.ilu == 7) f.c.negate = false;  // LIT's power of a positive base
    }
    if (f.mac == 13) {
      // a0 from a constant: floor of a value in [0.25, 4].
      f.a = vp::c(vp::swz(0, 0, 0, 0) | pick(4) << 6, pick(2) == 1);
      f.relative = false;
      f.const_index = pick(192);
    }
    f.temp_dest = pick(temps());
    if (has_mac && has_ilu && native_)
      while (f.temp_dest == 1) f.temp_dest = pick(13);
    if (has_mac && f.mac != 13) f.mac_mask = pick(16);
    if (has_ilu) f.ilu_mask = pick(16);
    if (pick(2)) {
      f.out_from_ilu = has_ilu && (!has_mac || f.mac == 13 || pick(2));
      if (f.out_from_ilu || f.mac != 13) {
        f.out_address = kOutputs[pick(11)];
        f.out_mask = 1 + pick(15);
        if (f.out_address == 5) f.out_mask |= 8;
      }
    }
    return f;
  }

  uint32_t temps() const { return native_ ? 13 : 16; }

  std::mt19937 rng_;
  bool native_;
};

struct Run {
  std::vector<float> inputs;  // kVertices x 16 x 4
  float constants[192][4];
};

// Which shader runs: the native translator's `main` (the raw registers) or
// its `raster_main` (what the rasterizer gets), or the host translator's.
enum class Form { kNative, kNativeRaster, kHost };

// The raster block: window-to-clip scale and offset, linear fog from 2 to 50.
const float kRaster[3][4] = {{0.5f, -0.25f, 0.125f, 0}, {-1, 1, 0.5f, 0}, {3, 2, 50, 0}};

// Compiles `text`, draws kVertices points on a deferred context capturing the
// thirteen registers through stream output, replays it and reads them back.
std::vector<float> capture(rig::Device& d, const std::string& text, const Run& run, Form form) {
  const bool raster = form == Form::kNativeRaster;
  Com<ID3D10Blob> code, errors;
  HRESULT hr = d3d_compile(text.data(), text.size(), "random", nullptr, nullptr, raster ? "raster_main" : "main",
                           "vs_5_0", 0x8000, 0, code.put(), errors.put());
  if (FAILED(hr)) {
    ADD_FAILURE() << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "") << text;
    return {};
  }
  Com<ID3D11VertexShader> vs;
  EXPECT_EQ(d.device->CreateVertexShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, vs.put()), S_OK);
  D3D11_INPUT_ELEMENT_DESC elements[16];
  static const char* const kSemantic = "ATTR";
  for (UINT i = 0; i < 16; ++i)
    elements[i] = {kSemantic, i, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 16 * i, D3D11_INPUT_PER_VERTEX_DATA, 0};
  Com<ID3D11InputLayout> layout;
  EXPECT_EQ(d.device->CreateInputLayout(elements, 16, code->GetBufferPointer(), code->GetBufferSize(), layout.put()),
            S_OK);
  // The probe's layout of the registers: position, two gaps, the colours,
  // fog and point size each padded to four, the back colours, the texture
  // coordinates.
  const bool raw = form == Form::kNative;
  const char* fog = raw ? "FOG" : "TEXCOORD";
  const UINT fog_index = raw ? 0 : 4;
  const char* back = "TEXCOORD";
  const UINT back_index = raw ? 4 : 6;
  const D3D11_SO_DECLARATION_ENTRY so[15] = {
      {0, "SV_POSITION", 0, 0, 4, 0}, {0, nullptr, 0, 0, 4, 0},           {0, nullptr, 0, 0, 4, 0},
      {0, "COLOR", 0, 0, 4, 0},       {0, "COLOR", 1, 0, 4, 0},           {0, fog, fog_index, 0, 1, 0},
      {0, nullptr, 0, 0, 3, 0},       {0, "PSIZE", 0, 0, 1, 0},           {0, nullptr, 0, 0, 3, 0},
      {0, back, back_index, 0, 4, 0}, {0, back, back_index + 1, 0, 4, 0}, {0, "TEXCOORD", 0, 0, 4, 0},
      {0, "TEXCOORD", 1, 0, 4, 0},    {0, "TEXCOORD", 2, 0, 4, 0},        {0, "TEXCOORD", 3, 0, 4, 0},
  };
  Com<ID3D11GeometryShader> gs;
  EXPECT_EQ(d.device->CreateGeometryShaderWithStreamOutput(code->GetBufferPointer(), code->GetBufferSize(), so, 15,
                                                           &kStride, 1, 0xffffffffu, nullptr, gs.put()),
            S_OK);
  auto buffer = [&](const void* data, UINT size, D3D11_USAGE usage, UINT bind, UINT cpu = 0) {
    D3D11_BUFFER_DESC bd{size, usage, bind, cpu, 0, 0};
    D3D11_SUBRESOURCE_DATA init{data, 0, 0};
    Com<ID3D11Buffer> b;
    EXPECT_EQ(d.device->CreateBuffer(&bd, data ? &init : nullptr, b.put()), S_OK);
    return b;
  };
  d3d8_vsh_vertex_data fed{};
  for (float& f : fed.fed) f = 1.0f;
  const float screen[12] = {};
  auto vb = buffer(run.inputs.data(), UINT(run.inputs.size() * 4), D3D11_USAGE_IMMUTABLE, D3D11_BIND_VERTEX_BUFFER);
  auto constants = buffer(run.constants, sizeof run.constants, D3D11_USAGE_IMMUTABLE, D3D11_BIND_CONSTANT_BUFFER);
  auto screenspace = buffer(screen, sizeof screen, D3D11_USAGE_IMMUTABLE, D3D11_BIND_CONSTANT_BUFFER);
  auto vertex_data = buffer(&fed, sizeof fed, D3D11_USAGE_IMMUTABLE, D3D11_BIND_CONSTANT_BUFFER);
  auto raster_block = buffer(kRaster, sizeof kRaster, D3D11_USAGE_IMMUTABLE, D3D11_BIND_CONSTANT_BUFFER);
  auto out = buffer(nullptr, kVertices * kStride, D3D11_USAGE_DEFAULT, D3D11_BIND_STREAM_OUTPUT);
  auto staging = buffer(nullptr, kVertices * kStride, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ);
  if (!vs || !layout || !gs || !out || !staging) return {};

  Com<ID3D11DeviceContext> deferred;
  EXPECT_EQ(d.device->CreateDeferredContext(0, deferred.put()), S_OK);
  ID3D11Buffer* vbp = vb.get();
  const UINT stride = 256, offset = 0;
  deferred->IASetVertexBuffers(0, 1, &vbp, &stride, &offset);
  deferred->IASetInputLayout(layout.get());
  deferred->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
  deferred->VSSetShader(vs.get(), nullptr, 0);
  ID3D11Buffer* cbs[4] = {raster_block.get(), constants.get(), screenspace.get(), vertex_data.get()};
  deferred->VSSetConstantBuffers(0, 4, cbs);
  deferred->GSSetShader(gs.get(), nullptr, 0);
  ID3D11Buffer* target = out.get();
  deferred->SOSetTargets(1, &target, &offset);
  deferred->Draw(kVertices, 0);
  deferred->SOSetTargets(0, nullptr, nullptr);
  deferred->CopyResource(staging.get(), out.get());
  Com<ID3D11CommandList> list;
  EXPECT_EQ(deferred->FinishCommandList(FALSE, list.put()), S_OK);
  d.ctx->ExecuteCommandList(list.get(), FALSE);
  D3D11_MAPPED_SUBRESOURCE m{};
  EXPECT_EQ(d.ctx->Map(staging.get(), 0, D3D11_MAP_READ, 0, &m), S_OK);
  std::vector<float> got(kVertices * kStride / 4);
  if (m.pData) std::memcpy(got.data(), m.pData, kVertices * kStride);
  d.ctx->Unmap(staging.get(), 0);
  return got;
}

bool close(float got, float expected) {
  if (std::isnan(expected)) return std::isnan(got);
  if (std::isinf(expected)) return got == expected;
  return std::fabs(got - expected) <= 1e-3f * std::max(1.0f, std::fabs(expected));
}

std::string describe(const std::vector<Fields>& program) {
  std::string s;
  for (const Fields& f : program) {
    const auto w = vp::encode(f);
    char line[64];
    std::snprintf(line, sizeof line, "%08x %08x %08x\n", w[1], w[2], w[3]);
    s += line;
  }
  return s;
}

// What raster_main makes of the raw registers.
float raster_expected(const d3d8_vsh_interp_result& r, uint32_t reg, int k) {
  const float* o0 = r.outputs[0];
  switch (reg) {
    case 0: {
      if (k == 3) return o0[3];
      const float window = k < 2 ? std::trunc(o0[k] * 16) * 0.0625f : o0[2];
      return (window * kRaster[0][k] + kRaster[1][k]) * o0[3];
    }
    case 3:
    case 4:
    case 7:
    case 8:
      return std::clamp(r.outputs[reg][k], 0.0f, 1.0f);
    case 5:
      return (kRaster[2][2] - r.outputs[5][0]) / (kRaster[2][2] - kRaster[2][1]);
    default:
      return r.outputs[reg][k];
  }
}

void compare(Form form) {
  const bool native = form != Form::kHost;
  const unsigned seed = env("PLOV_VP_RANDOM_SEED", 21), rounds = env("PLOV_VP_RANDOM_ROUNDS", 24);
  Generator gen(seed + 1000 * unsigned(form), native);
  rig::Device d;
  for (unsigned round = 0; round < rounds; ++round) {
    const std::vector<Fields> program = gen.program();
    std::vector<uint32_t> words;
    for (const Fields& f : program) {
      const auto w = vp::encode(f);
      words.insert(words.end(), w.begin(), w.end());
    }
    Run run;
    run.inputs.resize(kVertices * 64);
    for (float& v : run.inputs) v = gen.value();
    for (auto& c : run.constants)
      for (float& v : c) v = gen.value();

    std::string text;
    if (native) {
      pilot_shader_declaration_entry decl[16];
      for (uint32_t i = 0; i < 16; ++i) decl[i] = {0x42, 0, 16 * i};
      pilot_shader_translation tr{};
      ASSERT_EQ(pilot_shader_translate_program(words.data(), uint32_t(program.size()), decl, &tr), S_OK);
      text.assign(tr.text, tr.length);
      std::free(tr.text);
    } else {
      static d3d8_vsh_decoded decoded;
      d3d8_vsh_decode(words.data(), uint32_t(program.size()), &decoded);
      std::vector<char> buffer(65536);
      const int n = d3d8_vsh_generate_hlsl(&decoded, buffer.data(), buffer.size());
      ASSERT_GT(n, 0);
      text.assign(buffer.data(), size_t(n));
    }
    const std::vector<float> got = capture(d, text, run, form);
    ASSERT_EQ(got.size(), size_t(kVertices * 52)) << "round " << round;

    static d3d8_vsh_decoded decoded;
    d3d8_vsh_decode(words.data(), uint32_t(program.size()), &decoded);
    int mismatches = 0;
    for (int v = 0; v < kVertices; ++v) {
      float inputs[16][4];
      std::memcpy(inputs, run.inputs.data() + v * 64, sizeof inputs);
      d3d8_vsh_interp_result r;
      d3d8_vsh_interpret(&decoded, inputs, run.constants, 192, &r);
      for (uint32_t reg : kOutputs) {
        const int components = reg == 5 || reg == 6 ? 1 : 4;
        // The host translator's shader hands the colours on saturated.
        const bool saturated = !native && (reg == 3 || reg == 4 || reg == 7 || reg == 8);
        for (int k = 0; k < components; ++k) {
          float expected = r.outputs[reg][k];
          if (saturated) expected = std::clamp(expected, 0.0f, 1.0f);
          if (form == Form::kNativeRaster) expected = raster_expected(r, reg, k);
          const float g = got[v * 52 + reg * 4 + k];
          if (!close(g, expected) && mismatches++ < 4)
            ADD_FAILURE() << (native ? "native" : "host") << (form == Form::kNativeRaster ? " raster" : "") << " round "
                          << round << " vertex " << v << " o" << reg << "[" << k << "]: GPU " << g << ", interpreter "
                          << expected << "\n"
                          << describe(program) << text;
        }
      }
    }
    if (mismatches) return;
  }
}

TEST(VertexProgramRandom, NativeTranslationMatchesTheInterpreter) { compare(Form::kNative); }
TEST(VertexProgramRandom, NativeRasterOutputsMatchTheInterpreter) { compare(Form::kNativeRaster); }
TEST(VertexProgramRandom, HostTranslationMatchesTheInterpreter) { compare(Form::kHost); }

}  // namespace
