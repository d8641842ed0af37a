// Translated vertex programs run on the Direct3D 11 layer (lavapipe): each
// case's program writes texture coordinate 0, which a pixel shader hands to a
// float target, read back against hand-computed values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rig.h"
#include "shaders.h"
#include "vp_encode.h"

namespace {

using vp::Fields;
using vp::mov_const_to_temp;

// c0 = (1,2,3,4), c1 = (-2,0.5,4,-1), c2 = (0.25,-3,2,8), c5 = (10,20,30,40).
float kConstants[192][4] = {{1, 2, 3, 4}, {-2, 0.5f, 4, -1}, {0.25f, -3, 2, 8}, {}, {}, {10, 20, 30, 40}};

// The prologue: oPos from v0, R1 = c1, R2 = c2.
std::vector<Fields> prologue() {
  // The translated program must place the triangle, or the pixel would keep its clear colour. An
  // instruction carries a single const_index, so c1 and c2 go to temporaries first; that lets
  // mac() combine them with c0 in one instruction.
  Fields pos;
  pos.mac = 1;
  pos.a = vp::v();
  pos.out_mask = 0xF;
  pos.out_address = 0;
  return {pos, mov_const_to_temp(1, 1), mov_const_to_temp(2, 2)};
}

// Works on a copy, so the caller's instruction stays as it was. Mask bits run from x in bit 3 down
// to w in bit 0: 0xA writes x and z, and the case using it expects the unwritten y and w to come
// back as 0 and 1.
Fields to_tex0(Fields f, uint32_t mask = 0xF) {
  f.out_mask = mask;
  f.out_address = 9;
  return f;
}

// Offers A = c0, B = R1 and C = R2 to the operation, which uses the operands it needs. After the
// prologue MAD gives c0 * c1 + c2, so x is 1 * -2 + 0.25 = -1.75.
Fields mac(uint32_t op) {
  Fields f;
  f.mac = op;
  f.a = vp::c();
  f.b = vp::r(1);
  f.c = vp::r(2);
  return to_tex0(f);
}

// The scalar unit takes its operand from C, here R2 = (0.25,-3,2,8). The default swizzle 0x1b is
// 00 01 10 11 in pairs of bits, which keeps the order xyzw; out_from_ilu selects the scalar result
// for the output.
Fields ilu(uint32_t op, uint32_t c_swizzle = 0x1b) {
  Fields f;
  f.ilu = op;
  f.c = vp::r(2, c_swizzle);
  f.out_from_ilu = true;
  return to_tex0(f);
}

std::string compile_errors;

// Releases the blob on each way out of run(), including the early return after a failed compile.
struct Holder {
  ID3D10Blob* p = nullptr;
  ~Holder() {
    if (p) p->Release();
  }
};

// Runs a program over one triangle covering a 1x1 target; texture coordinate 0.
std::vector<float> run(rig::Device& d, std::vector<Fields> program) {
  std::vector<uint32_t> words;
  for (size_t i = 0; i < program.size(); ++i) {
    // The end mark belongs on the last instruction alone. The vector was passed by value, so
    // setting it here leaves the caller's program unchanged.
    program[i].final = i + 1 == program.size();
    const auto w = vp::encode(program[i]);
    words.insert(words.end(), w.begin(), w.end());
  }
  // Supplies v0 alone, as four floats from stream 0 at offset 0, which agrees with the input
  // element and the 16-byte stride used for the draw.
  pilot_shader_declaration_entry decl[16] = {{0x42, 0, 0}};
  pilot_shader_translation tr{};
  EXPECT_EQ(pilot_shader_translate_program(words.data(), uint32_t(program.size()), decl, &tr), S_OK);
  Holder vs, ps, errors;
  d3d_compile(tr.text, tr.length, "t", nullptr, nullptr, "raster_main", "vs_5_0", 0x8000, 0, &vs.p, &errors.p);
  // Copied before the free because the failure message below still prints the translated text.
  const std::string text(tr.text, tr.length);
  std::free(tr.text);
  if (!vs.p) {
    ADD_FAILURE() << (errors.p ? static_cast<const char*>(errors.p->GetBufferPointer()) : "") << text;
    return {};
  }
  const char kPixel[] = "float4 main(float4 p:SV_POSITION,float4 t:TEXCOORD0):SV_Target{return t;}";
  d3d_compile(kPixel, sizeof kPixel - 1, "p", nullptr, nullptr, "main", "ps_5_0", 0, 0, &ps.p, nullptr);
  rig::Com<ID3D11VertexShader> vertex;
  rig::Com<ID3D11PixelShader> pixel;
  rig::Com<ID3D11InputLayout> layout;
  EXPECT_EQ(d.device->CreateVertexShader(vs.p->GetBufferPointer(), vs.p->GetBufferSize(), nullptr, vertex.put()), S_OK);
  EXPECT_EQ(d.device->CreatePixelShader(ps.p->GetBufferPointer(), ps.p->GetBufferSize(), nullptr, pixel.put()), S_OK);
  const D3D11_INPUT_ELEMENT_DESC element{"ATTR", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA,
                                         0};
  EXPECT_EQ(d.device->CreateInputLayout(&element, 1, vs.p->GetBufferPointer(), vs.p->GetBufferSize(), layout.put()),
            S_OK);
  // Window-space corners (pixels) and the raster block mapping the 1x1 window to clip space.
  const float corners[3][4] = {{0, 0, 0, 1}, {2, 0, 0, 1}, {0, 2, 0, 1}};
  // Rows are scale, offset and zeros. Corner x runs from 0 * 2 - 1 = -1 to 2 * 2 - 1 = 3, and y
  // from 1 to -3, so one triangle covers the whole clip square.
  const float raster[3][4] = {{2, -2, 1, 0}, {-1, 1, 0, 0}, {0, 0, 0, 0}};
  float current[16][4] = {};
  auto buffer = [&](const void* data, UINT size, UINT bind) {
    D3D11_BUFFER_DESC bd{size, D3D11_USAGE_DEFAULT, bind, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA init{data, 0, 0};
    rig::Com<ID3D11Buffer> b;
    EXPECT_EQ(d.device->CreateBuffer(&bd, &init, b.put()), S_OK);
    return b;
  };
  auto vb = buffer(corners, sizeof corners, D3D11_BIND_VERTEX_BUFFER);
  auto cb_raster = buffer(raster, sizeof raster, D3D11_BIND_CONSTANT_BUFFER);
  auto cb_constants = buffer(kConstants, sizeof kConstants, D3D11_BIND_CONSTANT_BUFFER);
  auto cb_current = buffer(current, sizeof current, D3D11_BIND_CONSTANT_BUFFER);
  auto target = d.texture(1, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, D3D11_BIND_RENDER_TARGET);
  rig::Com<ID3D11RenderTargetView> rtv;
  EXPECT_EQ(d.device->CreateRenderTargetView(target.get(), nullptr, rtv.put()), S_OK);
  // EXPECT_EQ records a failure and carries on, so missing objects have to stop the run here. The
  // caller sees the empty result as a wrong size.
  if (!vertex || !pixel || !layout || !rtv) return {};
  // No case expects -100, so a draw that leaves the pixel untouched cannot pass for a result.
  const float clear[4] = {-100, -100, -100, -100};
  d.ctx->ClearRenderTargetView(rtv.get(), clear);
  ID3D11RenderTargetView* view = rtv.get();
  d.ctx->OMSetRenderTargets(1, &view, nullptr);
  D3D11_VIEWPORT viewport{0, 0, 1, 1, 0, 1};
  d.ctx->RSSetViewports(1, &viewport);
  UINT stride = 16, offset = 0;
  ID3D11Buffer* vbp = vb.get();
  d.ctx->IASetVertexBuffers(0, 1, &vbp, &stride, &offset);
  d.ctx->IASetInputLayout(layout.get());
  d.ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  d.ctx->VSSetShader(vertex.get(), nullptr, 0);
  // Slot order must match the registers in the translated text: raster block in 0, program
  // constants in 1, current inputs in 3.
  ID3D11Buffer* cbs[4] = {cb_raster.get(), cb_constants.get(), nullptr, cb_current.get()};
  d.ctx->VSSetConstantBuffers(0, 4, cbs);
  d.ctx->PSSetShader(pixel.get(), nullptr, 0);
  d.ctx->Draw(3, 0);
  const std::vector<uint8_t> texels = d.read(target.get(), 16);
  std::vector<float> out(4);
  std::memcpy(out.data(), texels.data(), 16);
  return out;
}

struct Case {
  const char* name;
  std::vector<Fields> body;
  std::vector<float> expected;
};

// Loads the address register from c0.y, which is 2. A following relative_read(3) therefore reads
// c[2 + 3] = c5.
Fields arl_from_c0y() {
  Fields f;
  f.mac = 13;
  f.a = vp::c(vp::swz(1, 1, 1, 1));
  return f;
}

Fields relative_read(uint32_t n) {
  Fields f;
  f.mac = 1;
  f.a = vp::c();
  f.const_index = n;
  f.relative = true;
  return to_tex0(f);
}

// MAC MOV R2 = c0 while the scalar unit takes RCP of R2.x into R1; then tex0 = R2 + R1.
std::vector<Fields> paired() {
  // Both halves must see R2 as it was before the instruction: RCP takes the old x, 0.25, giving 4,
  // and the sum is c0 + 4 = (5,6,7,8). Had the MOV landed first, RCP of 1 would give (2,3,4,5).
  Fields both = mov_const_to_temp(0, 2);
  both.ilu = 2;
  both.c = vp::r(2);
  both.ilu_mask = 0xF;
  Fields add;
  add.mac = 3;
  add.a = vp::r(2);
  add.c = vp::r(1);
  return {both, to_tex0(add)};
}

TEST(NativeProgram, OpcodesRunAsHandComputed) {
  Fields negated = mac(2);
  negated.b = vp::r(1, vp::swz(3, 2, 1, 0), true);  // -R1.wzyx = (1,-4,-0.5,2)
  // Expected values follow from c0, R1 = c1 and R2 = c2. DP3 is -2 + 1 + 12 = 11, DPH adds B's w
  // for 10, and DP4 adds 4 * -1 for 7. LIT with swizzle zwyz sees x = 2, y = 8, w = 2, hence 8
  // squared = 64.
  const Case cases[] = {
      {"MOV", {mac(1)}, {1, 2, 3, 4}},
      {"MUL", {mac(2)}, {-2, 1, 12, -4}},
      {"MUL -R1.wzyx", {negated}, {1, -8, -1.5f, 8}},
      {"ADD adds A and C", {mac(3)}, {1.25f, -1, 5, 12}},
      {"MAD", {mac(4)}, {-1.75f, -2, 14, 4}},
      {"DP3", {mac(5)}, {11, 11, 11, 11}},
      {"DPH", {mac(6)}, {10, 10, 10, 10}},
      {"DP4", {mac(7)}, {7, 7, 7, 7}},
      {"DST", {mac(8)}, {1, 1, 3, -1}},
      {"MIN", {mac(9)}, {-2, 0.5f, 3, -1}},
      {"MAX", {mac(10)}, {1, 2, 4, 4}},
      {"SLT", {mac(11)}, {0, 0, 1, 0}},
      {"SGE", {mac(12)}, {1, 1, 0, 1}},
      {"ARL then c[a0+3]", {arl_from_c0y(), relative_read(3)}, {10, 20, 30, 40}},
      {"RCP", {ilu(2)}, {4, 4, 4, 4}},
      {"RCC", {ilu(3)}, {4, 4, 4, 4}},
      {"RSQ", {ilu(4)}, {2, 2, 2, 2}},
      {"RSQ of a negative",
       {ilu(4, vp::swz(1, 1, 1, 1))},
       {1 / std::sqrt(3.0f), 1 / std::sqrt(3.0f), 1 / std::sqrt(3.0f), 1 / std::sqrt(3.0f)}},
      {"EXP", {ilu(5)}, {1, 0.25f, std::exp2(0.25f), 1}},
      {"LOG", {ilu(6)}, {-2, 1, -2, 1}},
      {"LOG of 6", {ilu(6, vp::swz(3, 3, 3, 3))}, {3, 1, 3, 1}},
      {"LIT", {ilu(7, vp::swz(2, 3, 1, 2))}, {1, 2, 64, 1}},
      {"LIT with y below 0", {ilu(7)}, {1, 0.25f, 0, 1}},
      {"MAC and scalar read before writing", paired(), {5, 6, 7, 8}},
      {"output mask xz", {to_tex0(mac(1), 0xA)}, {1, 0, 3, 1}},
      {"RCP of R2.w", {ilu(2, vp::swz(3, 3, 3, 3))}, {0.125f, 0.125f, 0.125f, 0.125f}},
  };
  rig::Device d;
  for (const Case& c : cases) {
    std::vector<Fields> program = prologue();
    program.insert(program.end(), c.body.begin(), c.body.end());
    const std::vector<float> got = run(d, program);
    ASSERT_EQ(got.size(), 4u) << c.name;
    // The tolerance is relative with a small absolute part, since a purely relative one would be
    // zero where 0 is expected. For 64 it allows about 0.00064.
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(got[i], c.expected[i], 1e-5f * std::fabs(c.expected[i]) + 1e-6f) << c.name << " component " << i;
  }
}

// Malformed programs stop at translation with their message.
TEST(NativeProgramDeathTest, MalformedProgramsStop) {
  struct Row {
    Fields f;
    bool final;
    const char* message;
  };
  // Each variant changes an otherwise valid MOV in one respect, so the message can be traced to
  // that field. ARL is 13, which makes 14 the first value past the operations tested above.
  Fields opcode14 = mac(1);
  opcode14.mac = 14;
  Fields state_write = mac(1);
  state_write.out_is_output = false;
  Fields o1 = mac(1);
  o1.out_address = 1;
  Fields r13 = mac(1);
  r13.a = vp::r(13);
  Fields arl = mac(13);
  arl.out_mask = 0;
  arl.mac_mask = 0xF;
  // The first row fails through its end mark alone: a one-instruction program whose only
  // instruction is not final.
  const Row rows[] = {
      {mac(1), false, "invalid shader opcode/end boundary"},
      {opcode14, true, "invalid shader opcode/end boundary"},
      {state_write, true, "vertex state program requires persistent constant-write contract"},
      {o1, true, "invalid shader output register"},
      {r13, true, "invalid shader temporary register"},
      {arl, true, "NV2A shader decode failed"},
  };
  for (const Row& row : rows) {
    Fields f = row.f;
    f.final = row.final;
    const auto w = vp::encode(f);
    pilot_shader_declaration_entry decl[16] = {};
    pilot_shader_translation tr{};
    // The translator ends the process on these inputs, so each row runs in a child that must exit
    // with code 2 and print the message.
    EXPECT_EXIT(pilot_shader_translate_program(w.data(), 1, decl, &tr), testing::ExitedWithCode(2), row.message);
  }
}

TEST(NativeProgram, CurrentInputsAndScreenQuad) {
  Fields read_v2 = mac(1);
  read_v2.a = vp::v();
  read_v2.input_index = 2;
  read_v2.final = true;
  const auto w = vp::encode(read_v2);
  // No register is supplied by a stream, so v2 has to come from the current inputs: bit 2 is set
  // in both masks and the text declares no ATTR2.
  pilot_shader_declaration_entry decl[16] = {};
  pilot_shader_translation tr{};
  ASSERT_EQ(pilot_shader_translate_program(w.data(), 1, decl, &tr), S_OK);
  const std::string text(tr.text, tr.length);
  std::free(tr.text);
  EXPECT_EQ(tr.input_mask, 0x4);
  EXPECT_EQ(tr.current_mask, 0x4);
  EXPECT_NE(text.find("float4 v2=CurrentInput[2];"), std::string::npos);
  EXPECT_EQ(text.find(":ATTR2;"), std::string::npos);

  // oPos = v0 + c121, diffuse from v1, texture coordinates from v2..v5.
  auto quad = [](uint32_t constant) {
    std::vector<uint32_t> words;
    Fields f;
    f.mac = 3;
    f.a = vp::v();
    f.c = vp::c();
    f.const_index = constant;
    f.out_mask = 0xF;
    auto add = [&](const Fields& g) {
      const auto e = vp::encode(g);
      words.insert(words.end(), e.begin(), e.end());
    };
    add(f);
    for (uint32_t j = 1; j < 6; ++j) {
      Fields m;
      m.mac = 1;
      m.a = vp::v();
      m.input_index = j;
      m.out_mask = j == 1 ? 0xF : 0xC;
      // v1 goes to output 3, and v2 to v5 go to outputs 9 to 12, the four texture coordinates.
      // Those write only x and y, mask 0xC.
      m.out_address = j == 1 ? 3 : j + 7;
      m.final = j == 5;
      add(m);
    }
    return words;
  };
  const pilot_shader_declaration_entry quad_decl[16] = {{0x42, 0, 0},  {0x40, 0, 16}, {0x22, 0, 20},
                                                        {0x22, 0, 28}, {0x22, 0, 36}, {0x22, 0, 44}};
  // The two programs differ only in the constant added to the position. With 120 the translation
  // still succeeds but must not be flagged as a screen quad.
  for (uint32_t constant : {121u, 120u}) {
    const auto words = quad(constant);
    ASSERT_EQ(pilot_shader_translate_program(words.data(), 6, quad_decl, &tr), S_OK);
    std::free(tr.text);
    EXPECT_EQ(tr.screen_quad, constant == 121) << constant;
  }
}

}  // namespace
