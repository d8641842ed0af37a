// The host device's vertex program translator through the renderer: the
// generated text's forms, the compiled-shader cache, handles, the Hor+
// widening and camera zoom, declarations with unfed inputs, and the bind,
// whose shader is run and its outputs captured through stream output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../gfx_backend/rig.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/d3d11_backend.h"
#include "host_vertex_programs.h"
#include "shaders.h"
#include "vp_encode.h"

namespace {

using vp::Fields;

// Settings are read once per process: this program's are fixed here, before
// any test runs, and the user's own settings file is kept out of reach.
const bool kEnvironment = [] {
  setenv("XDG_CONFIG_HOME", "/nonexistent-plov-test-config", 1);
  setenv("HOME", "/nonexistent-plov-test-home", 1);
  setenv("VORRAN_HOR_PLUS", "0.75", 1);
  setenv("VORRAN_CAMERA_ZOOM", "1.25", 1);
  setenv("VORRAN_INTERP_AFFINE", "8-23", 1);
  return true;
}();

Fields mov(vp::Operand a, uint32_t address, uint32_t mask = 0xF) {
  Fields f;
  f.mac = 1;
  f.a = a;
  f.out_address = address;
  f.out_mask = mask;
  return f;
}

Fields mov_input(uint32_t input, uint32_t address) {
  Fields f = mov(vp::v(), address);
  f.input_index = input;
  return f;
}

Fields mov_const(uint32_t k, uint32_t address) {
  Fields f = mov(vp::c(), address);
  f.const_index = k;
  return f;
}

std::string generate(const std::vector<Fields>& program) {
  static d3d8_vsh_decoded decoded;
  const auto words = vp::assemble(program);
  d3d8_vsh_decode(words.data(), uint32_t(program.size()), &decoded);
  std::vector<char> buffer(65536);
  const int n = d3d8_vsh_generate_hlsl(&decoded, buffer.data(), buffer.size());
  return std::string(buffer.data(), size_t(n > 0 ? n : 0));
}

bool has(const std::string& text, const char* piece) { return text.find(piece) != std::string::npos; }

TEST(HostVertexText, FormsAndFacts) {
  std::string t = generate({mov_input(0, 0)});
  EXPECT_TRUE(has(t, "    float4 v0 = xboxVertexFed[0][0] != 0 ? input.v0 : xboxVertexData[0];\n")) << t;
  EXPECT_TRUE(has(t, "    float4 v0 : ATTR0;\n"));
  EXPECT_FALSE(has(t, "ATTR1"));
  EXPECT_TRUE(has(t, "        oPos = (_mac);\n")) << t;
  EXPECT_EQ(d3d8_vsh_last_facts()->position_input, 0);

  Fields dp3;
  dp3.mac = 5;
  dp3.a = vp::r(0, vp::swz(0, 1, 2, 0));
  dp3.b = vp::r(1);
  dp3.out_address = 3;
  dp3.out_mask = 8;
  t = generate({dp3});
  EXPECT_TRUE(has(t, "dot(R0.xyzx.xyz, R1.xyz).xxxx")) << t;
  EXPECT_TRUE(has(t, "        oD0.x = (_mac).x;\n")) << t;
  EXPECT_EQ(d3d8_vsh_last_facts()->position_input, -1);

  // Relative reads mark no register; an absolute read of c[60] is the Hor+ read.
  Fields rel = mov_const(7, 9);
  rel.relative = true;
  rel.a.negate = true;
  t = generate({rel});
  EXPECT_TRUE(has(t, "(-c[a0 + 7])")) << t;
  const d3d8_vsh_facts* f = d3d8_vsh_last_facts();
  EXPECT_TRUE(f->relative);
  EXPECT_FALSE(f->reads_hor_plus);
  for (uint32_t w : f->constant_usage) EXPECT_EQ(w, 0u);
  t = generate({mov_const(60, 9), mov_const(5, 10)});
  f = d3d8_vsh_last_facts();
  EXPECT_TRUE(f->reads_hor_plus);
  EXPECT_FALSE(f->relative);
  EXPECT_EQ(f->constant_usage[1], 1u << 28);
  EXPECT_EQ(f->constant_usage[0], 1u << 5);

  // A paired ARL sets a0 only after the scalar unit has read through the old one.
  Fields arl;
  arl.mac = 13;
  arl.a = vp::c();
  arl.ilu = 2;
  arl.c = vp::c();
  arl.relative = true;
  arl.ilu_mask = 0xF;
  t = generate({arl});
  const size_t a0 = t.find("int _a0 = (int)floor(c[a0 + 0].x);"), ilu = t.find("float4 _ilu"),
               set = t.find("a0 = _a0;");
  EXPECT_LT(a0, ilu);
  EXPECT_LT(ilu, set);
  EXPECT_NE(set, std::string::npos) << t;
}

TEST(HostVertexText, OverflowPinsTheLength) {
  static d3d8_vsh_decoded empty{};
  char small[64];
  EXPECT_EQ(d3d8_vsh_generate_hlsl(&empty, small, sizeof small), 63);
  d3d8_vsh_text b{small, 0, 8};
  d3d8_vsh_text_append(&b, "%s", "abc");
  d3d8_vsh_text_append(&b, "%s", "defgh");  // does not fit: pinned at 7
  d3d8_vsh_text_append(&b, "%s", "i");
  EXPECT_EQ(b.length, 7u);
  EXPECT_STREQ(small, "abcdefg");
}

// The shader of the bound program, run over `count` points from a vertex
// buffer; texture coordinates 0..3 captured through stream output.
std::vector<float> run_bound(const std::vector<float>& vertices, uint32_t stride, uint32_t count) {
  ID3D11DeviceContext* ctx = rig::ctx();
  ID3D11Device* dev = rig::dev();
  ID3D11VertexShader* vs = nullptr;
  ctx->VSGetShader(&vs, nullptr, nullptr);
  EXPECT_NE(vs, nullptr);
  if (vs) vs->Release();
  const d3d8_vsh_cache_entry* bound = nullptr;
  for (uint32_t i = 0; i < d3d8_vsh_cache_size; ++i) {
    const d3d8_vsh_cache_entry* e = d3d8_vsh_cache_slot(i);
    if (e->valid && e->shader->native == vs) bound = e;
  }
  if (!bound) {
    ADD_FAILURE() << "the bound shader is not in the cache";
    return {};
  }
  ID3DBlob* code = bound->shader->bytecode;
  const D3D11_SO_DECLARATION_ENTRY so[4] = {{0, "TEXCOORD", 0, 0, 4, 0},
                                            {0, "TEXCOORD", 1, 0, 4, 0},
                                            {0, "TEXCOORD", 2, 0, 4, 0},
                                            {0, "TEXCOORD", 3, 0, 4, 0}};
  const UINT so_stride = 64;
  ID3D11GeometryShader* gs = nullptr;
  EXPECT_EQ(dev->CreateGeometryShaderWithStreamOutput(code->GetBufferPointer(), code->GetBufferSize(), so, 4,
                                                      &so_stride, 1, 0xffffffffu, nullptr, &gs),
            S_OK);
  D3D11_BUFFER_DESC vd{UINT(vertices.size() * 4), D3D11_USAGE_IMMUTABLE, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA init{vertices.data(), 0, 0};
  ID3D11Buffer *vb = nullptr, *out = nullptr;
  EXPECT_EQ(dev->CreateBuffer(&vd, &init, &vb), S_OK);
  D3D11_BUFFER_DESC od{count * so_stride, D3D11_USAGE_DEFAULT, D3D11_BIND_STREAM_OUTPUT, 0, 0, 0};
  EXPECT_EQ(dev->CreateBuffer(&od, nullptr, &out), S_OK);
  const UINT offset = 0;
  ctx->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
  ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
  ctx->GSSetShader(gs, nullptr, 0);
  ctx->SOSetTargets(1, &out, &offset);
  ctx->Draw(count, 0);
  ctx->SOSetTargets(0, nullptr, nullptr);
  ctx->GSSetShader(nullptr, nullptr, 0);
  const std::vector<uint8_t> bytes = rig::read_buffer(out);
  std::vector<float> floats(bytes.size() / 4);
  std::memcpy(floats.data(), bytes.data(), bytes.size());
  gs->Release();
  vb->Release();
  out->Release();
  return floats;
}

class HostVertexBind : public testing::Test {
 protected:
  void SetUp() override {
    rig::start();
    ASSERT_EQ(d3d8_vsh_init(), S_OK);
  }
  void TearDown() override { d3d8_vsh_shutdown(); }
};

TEST_F(HostVertexBind, HandlesAndArguments) {
  EXPECT_TRUE(d3d8_is_vsh_handle(0x10000));
  EXPECT_FALSE(d3d8_is_vsh_handle(0xFFFF));
  const auto w = vp::assemble({mov_input(0, 0)});
  uint32_t h = 0;
  EXPECT_EQ(d3d8_vsh_create(w.data(), 0, &h), E_INVALIDARG);
  EXPECT_EQ(d3d8_vsh_create(nullptr, 1, &h), E_INVALIDARG);
  EXPECT_EQ(d3d8_vsh_create(w.data(), 1, nullptr), E_INVALIDARG);
  std::vector<uint32_t> handles;
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(d3d8_vsh_create(w.data(), 1, &h), S_OK);
    EXPECT_EQ(h, 0x10000u + uint32_t(i));
    handles.push_back(h);
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(d3d8_vsh_create(w.data(), 1, &h), E_OUTOFMEMORY);
  EXPECT_TRUE(has(testing::internal::GetCapturedStderr(), "D3D8 VSH: No free shader slots\n"));
  EXPECT_EQ(d3d8_vsh_release(0xFFFF), E_INVALIDARG);
  EXPECT_EQ(d3d8_vsh_release(0x10000 + 256), E_INVALIDARG);
  EXPECT_EQ(d3d8_vsh_release(handles[7]), S_OK);
  EXPECT_EQ(d3d8_vsh_bind(handles[7]), 0);  // a released slot binds nothing
  EXPECT_EQ(d3d8_vsh_bind(0x142), 0);       // a flexible vertex format
  ASSERT_EQ(d3d8_vsh_create(w.data(), 1, &h), S_OK);
  EXPECT_EQ(h, handles[7]);  // the first free slot again
  const d3d8_vsh_declaration_entry entries[17] = {};
  EXPECT_EQ(d3d8_vsh_set_declaration(h, entries, 17), E_INVALIDARG);
  EXPECT_EQ(d3d8_vsh_set_declaration(h, nullptr, 2), E_INVALIDARG);
  EXPECT_EQ(d3d8_vsh_set_declaration(0x10000 + 300, entries, 1), E_INVALIDARG);
  EXPECT_EQ(d3d8_vsh_set_declaration(h, entries, 1), S_OK);
  // The compiled shader outlives the handle's release.
  ASSERT_EQ(d3d8_vsh_bind(h), 1);
  EXPECT_EQ(d3d8_vsh_release(h), S_OK);
  int valid = 0;
  for (uint32_t i = 0; i < d3d8_vsh_cache_size; ++i) valid += d3d8_vsh_cache_slot(i)->valid ? 1 : 0;
  EXPECT_EQ(valid, 1);
}

// Program: oPos = v0, oT0 = v2, oT1 = v0, oT2 = v3, oT3 = c[60]. The
// declaration feeds v0 and v3 only: v2 reads its current value.
TEST_F(HostVertexBind, DeclarationUnfedInputsConstantsAndZoom) {
  const auto w =
      vp::assemble({mov_input(0, 0), mov_input(2, 9), mov_input(0, 10), mov_input(3, 11), mov_const(60, 12)});
  uint32_t h = 0;
  ASSERT_EQ(d3d8_vsh_create(w.data(), 5, &h), S_OK);
  const d3d8_vsh_declaration_entry decl[2] = {{0, 2, 0}, {3, 2, 16}};  // four floats each
  ASSERT_EQ(d3d8_vsh_set_declaration(h, decl, 2), S_OK);
  const float current[4] = {5, 6, 7, 8};
  d3d8_vsh_set_vertex_data(2, current);
  // Hor+ 0.75 widens c[60] as it is uploaded, not c[59] or c[61].
  const float c[3][4] = {{1, 2, 3, 4}, {10, 20, 30, 40}, {-1, -2, -3, -4}};
  d3d8_vsh_set_constants(59, &c[0][0], 3);
  EXPECT_FLOAT_EQ(d3d8_vsh_constants()[60][0], 7.5f);
  EXPECT_FLOAT_EQ(d3d8_vsh_constants()[59][0], 1.0f);
  EXPECT_FLOAT_EQ(d3d8_vsh_constants()[61][3], -4.0f);

  testing::internal::CaptureStderr();
  ASSERT_EQ(d3d8_vsh_bind(h), 1);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(has(log, "a program reads v2, which its declaration does not feed")) << log;
  EXPECT_EQ(d3d8_vsh_position_input(), 0);
  uint32_t offset = 99;
  EXPECT_EQ(d3d8_vsh_input_offset(3, &offset), 1);
  EXPECT_EQ(offset, 16u);
  EXPECT_EQ(d3d8_vsh_input_offset(2, &offset), 0);
  offset = 99;
  EXPECT_EQ(d3d8_vsh_position_offset(h, &offset), 1);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(d3d8_vsh_position_offset(0x142, &offset), 0);
  EXPECT_EQ(d3d8_vsh_reads_hor_plus_register(), 1);
  // Groups of four from c[56]: only c[60..63] is read.
  EXPECT_EQ(d3d8_vsh_constant_groups_read(56, 12), 0x2u);

  const std::vector<float> vertices = {1, 2, 3, 4, 11, 12, 13, 14};  // v0, then v3 at 16
  const std::vector<float> got = run_bound(vertices, 32, 1);
  ASSERT_EQ(got.size(), 16u);
  // The camera zoom multiplies c[60] (already widened) for draws to the screen.
  const float expected[16] = {5, 6, 7, 8, 1, 2, 3, 4, 11, 12, 13, 14, 9.375f, 18.75f, 28.125f, 37.5f};
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(got[i], expected[i]) << i;

  // From the caller's first look at the factor on, uploads stay as given.
  EXPECT_FLOAT_EQ(d3d8_vsh_hor_plus_factor(), 0.75f);
  d3d8_vsh_set_constants(60, &c[1][0], 1);
  EXPECT_FLOAT_EQ(d3d8_vsh_constants()[60][0], 10.0f);
  // Bound without a declaration every input is fed from the stream.
  ASSERT_EQ(d3d8_vsh_set_declaration(h, nullptr, 0), S_OK);
  ASSERT_EQ(d3d8_vsh_bind(h), 1);
  EXPECT_EQ(d3d8_vsh_input_offset(0, &offset), 0);
  EXPECT_EQ(d3d8_vsh_position_offset(h, &offset), 2);  // no declaration to give the offset
  // Without a declaration v0 and v2 are three floats, v3 four bytes: 12 + 12 + 4.
  std::vector<float> packed = {1, 2, 3, 5, 6, 7, 0};
  const uint8_t rgba[4] = {255, 0, 51, 255};
  std::memcpy(&packed[6], rgba, 4);
  const std::vector<float> again = run_bound(packed, 28, 1);
  ASSERT_EQ(again.size(), 16u);
  const float expected2[16] = {5, 6, 7, 1, 1, 2, 3, 1, 1, 0, 0.2f, 1, 12.5f, 25, 37.5f, 50};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(again[i], expected2[i], 1e-6f) << i;
}

TEST_F(HostVertexBind, CacheSharesHashesAndReplacesAtSixtyFive) {
  const auto a = vp::assemble({mov_input(0, 0)});
  const auto b = vp::assemble({mov_input(1, 0), mov_input(1, 9)});
  d3d8_vsh_cache_entry* first = d3d8_vsh_cache_lookup(a.data(), 1, 0x1234);
  ASSERT_NE(first, nullptr);
  // Another program under the same hash is the same entry (the words are not compared).
  EXPECT_EQ(d3d8_vsh_cache_lookup(b.data(), 2, 0x1234), first);
  EXPECT_EQ(first->input_mask, 0x1);
  // Fill the other 63 slots, then a 65th hash lands on slot hash & 0x3F.
  for (uint32_t i = 1; i < 64; ++i) ASSERT_NE(d3d8_vsh_cache_lookup(a.data(), 1, 0x1234 + i), nullptr);
  const uint32_t start = 0x1234 & 0x3F;
  d3d8_vsh_cache_entry* slot = d3d8_vsh_cache_slot(start);
  EXPECT_EQ(slot->hash, 0x1234u);
  const rhi_input_element element{"ATTR", 0, 2, 0, 0};
  rhi_input_layout* layout = rhi_create_input_layout(&element, 1, slot->shader);
  ASSERT_NE(layout, nullptr);
  slot->input_layouts[0] = layout;
  slot->input_layout_keys[0] = 1;
  slot->input_layout_count = 1;
  ID3D11InputLayout* native = layout->native;
  native->AddRef();
  d3d8_vsh_cache_entry* replaced = d3d8_vsh_cache_lookup(b.data(), 2, 0x1234 + 64);
  EXPECT_EQ(replaced, slot);
  EXPECT_EQ(replaced->hash, 0x1234u + 64);
  EXPECT_EQ(replaced->input_mask, 0x2);
  EXPECT_EQ(replaced->input_layout_count, 0u);
  EXPECT_EQ(native->Release(), 0u);  // the replaced entry's layout was released
}

// Settings cases each run in a process of their own, since the settings are
// read once per process.
void in_child(const std::vector<std::pair<const char*, const char*>>& env, int (*body)()) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        for (const auto& [k, v] : env) setenv(k, v, 1);
        std::_Exit(body());
      },
      testing::ExitedWithCode(0), "");
}

TEST(HostVertexSettings, InterpolationOfThisProgram) {
  // The affine range of this program's settings is c[8..23]; the projection
  // register defaults to the Hor+ register.
  int32_t p = 0, first = 0, count = 0;
  d3d8_vsh_interpolation_settings(&p, &first, &count);
  EXPECT_EQ(p, 60);
  EXPECT_EQ(first, 8);
  EXPECT_EQ(count, 16);
}

TEST(HostVertexSettings, RangesAndRegisters) {
  in_child({{"VORRAN_INTERP_AFFINE", "8-10"}, {"VORRAN_INTERP_PROJECTION", "none"}}, [] {
    int32_t p, first, count;
    d3d8_vsh_interpolation_settings(&p, &first, &count);
    return p == -1 && first == -1 && count == 0 ? 0 : 1;
  });
  in_child({{"VORRAN_INTERP_AFFINE", "4-13"}, {"VORRAN_INTERP_PROJECTION", "189"}}, [] {
    int32_t p, first, count;
    d3d8_vsh_interpolation_settings(&p, &first, &count);
    return p == -1 && first == 4 && count == 8 ? 0 : 1;
  });
  in_child({{"VORRAN_HOR_PLUS_REG", "192"}, {"VORRAN_HOR_PLUS", "4.5"}},
           [] { return d3d8_vsh_hor_plus_register() == 60 && d3d8_vsh_hor_plus_factor() == 1.0f ? 0 : 1; });
  // Register 191: the projection test is off (191 + 3 > 191), and so is the
  // zoom (there is no c[192]).
  in_child({{"VORRAN_HOR_PLUS_REG", "191"}}, [] {
    rig::start();
    if (d3d8_vsh_init() != S_OK) return 2;
    Fields f = mov_const(191, 0);
    f.final = true;
    const auto w = vp::encode(f);
    uint32_t h;
    if (d3d8_vsh_create(w.data(), 1, &h) != S_OK || !d3d8_vsh_bind(h)) return 3;
    if (!d3d8_vsh_reads_hor_plus_register()) return 4;
    return d3d8_vsh_projection_is_affine() == 0 ? 0 : 5;
  });
}

TEST_F(HostVertexBind, AffineProjectionTest) {
  const auto w = vp::assemble({mov_const(60, 0)});
  uint32_t h = 0;
  ASSERT_EQ(d3d8_vsh_create(w.data(), 1, &h), S_OK);
  ASSERT_EQ(d3d8_vsh_bind(h), 1);
  const float ortho[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  d3d8_vsh_set_constants(60, &ortho[0][0], 4);
  EXPECT_EQ(d3d8_vsh_projection_is_affine(), 1);
  const float perspective[4] = {0, 0, 1, 0};
  d3d8_vsh_set_constants(63, perspective, 1);
  EXPECT_EQ(d3d8_vsh_projection_is_affine(), 0);
}

}  // namespace
