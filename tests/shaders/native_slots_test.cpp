// Native vertex shader slots on the graphics backend (lavapipe): building a
// program into a slot with its layout and stream extents, release, the
// capture switch, binding with the 192 constants and the current attributes
// read back through a draw, inline vertex-data methods and the stream plan.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "native_vertex.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/device_state_entries.h"
#include "pilots/native-title/raster_constants.h"
#include "rig.h"
#include "stage_device.h"
#include "vp_encode.h"
#include "tests/support/temp_folder.h"

namespace {

using vp::Fields;

// Writes all four components. Callers that need fewer narrow out_mask on the returned instruction,
// as the fog and texture coordinate moves do.
Fields mov_input_to_output(uint32_t input, uint32_t output) {
  Fields f;
  f.mac = 1;
  f.a = vp::v();
  f.input_index = input;
  f.out_mask = 0xF;
  f.out_address = output;
  return f;
}

// oT0 = c[k] + v[input].
Fields add_constant_and_input(uint32_t k, uint32_t input) {
  // One instruction can read a constant and an input together because const_index and input_index
  // are separate fields. Two different constants or two different inputs would need a temporary.
  Fields f;
  f.mac = 3;
  f.a = vp::c();
  f.const_index = k;
  f.c = vp::v();  // the vertex unit's ADD takes its second operand from C
  f.input_index = input;
  f.out_mask = 0xF;
  f.out_address = 9;
  return f;
}

// Reads no vertex input at all, which lets a test build a program whose declaration supplies a
// register that goes unread.
Fields mov_constant_to_position(uint32_t k) {
  Fields f;
  f.mac = 1;
  f.a = vp::c();
  f.const_index = k;
  f.out_mask = 0xF;
  f.out_address = 0;
  return f;
}

class NativeSlots : public testing::Test {
 protected:
  void SetUp() override {
    // The renderer runs threads of its own: death tests start the program afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    d3d8_shader_hooks hooks = rig::quiet_shader_hooks();
    // The other hooks stay quiet, but this one forwards to the real upload. Binding the raster
    // constants in draw() relies on it to bring changed program constants to the buffer.
    hooks.upload_constants = [] { return pilot_shader_upload_constants(); };
    ASSERT_EQ(stage_rig::open_device(&device, hooks), S_OK);
    // Current attributes outlive a single test, so they are reset here; otherwise a value set by
    // one test could show up in the next.
    d3d8_vsh_vertex_data_reset();
  }
  // Slots and shared buffers hold objects made on the device, so they are released while it still
  // exists.
  void TearDown() override {
    pilot_shader_release_all();
    dev_Release(device);
  }

  // Returns 0 if creation failed and left the handle alone. Handles start at 1, so 0 cannot be
  // mistaken for a slot.
  uint32_t create(const std::vector<Fields>& program, const pilot_shader_declaration_entry* declaration) {
    const auto words = vp::assemble(program);
    uint32_t handle = 0;
    EXPECT_EQ(pilot_shader_create_program(words.data(), uint32_t(program.size()), declaration, &handle), S_OK);
    return handle;
  }

  d3d8_device_object* device = nullptr;
};

TEST_F(NativeSlots, BuildFillsLayoutMasksAndStreamExtents) {
  // v0 four floats at 0 and v3 a packed colour at 16 in stream 0; v5 in
  // stream 2 is supplied but never read; v4 is read from the current inputs.
  pilot_shader_declaration_entry decl[16] = {};
  // Each entry is format, stream and byte offset. The index in the array is the vertex register.
  decl[0] = {0x42, 0, 0};
  decl[3] = {0x40, 0, 16};
  decl[5] = {0x42, 2, 0};
  // Reads v0, v3 and v4, so the input mask is 1 + 8 + 16 = 0x19. Only v4 lacks a stream, which
  // gives the current mask 0x10.
  const uint32_t h = create({mov_input_to_output(0, 0), mov_input_to_output(3, 3), add_constant_and_input(0, 4)}, decl);
  ASSERT_EQ(h, 1u);
  const pilot_shader_slot* s = pilot_shader_slot_of(h);
  EXPECT_NE(s->layout, nullptr);
  EXPECT_EQ(s->input_mask, 0x19u);
  EXPECT_EQ(s->current_mask, 0x10u);
  EXPECT_EQ(pilot_shader_current_input_mask(h), 0x10u);
  EXPECT_EQ(s->stream_mask, 1u);
  // The extent is the furthest byte read from the stream: v0 ends at 0 + 16 and the packed colour
  // at 16 + 4 = 20. Stream 2 stays at 0 because v5 is declared but unread.
  EXPECT_EQ(s->stream_extents[0], 20u);
  EXPECT_EQ(s->stream_extents[2], 0u);
  EXPECT_EQ(s->fixed_format, 0u);
  ASSERT_NE(s->text, nullptr);
  EXPECT_NE(std::strstr(s->text, "raster_main"), nullptr);

  // A declaration whose only supplied register is unread: no layout, no streams.
  pilot_shader_declaration_entry only_v0[16] = {{0x42, 0, 0}};
  const uint32_t h2 = create({mov_constant_to_position(0)}, only_v0);
  ASSERT_EQ(h2, 2u);
  EXPECT_EQ(pilot_shader_slot_of(h2)->layout, nullptr);
  EXPECT_EQ(pilot_shader_slot_of(h2)->stream_mask, 0u);

  // Release frees the lowest slot, which the next program takes again.
  pilot_shader_release_program(h);
  EXPECT_EQ(pilot_shader_slot_record(h)->shader, nullptr);
  // Slot 2 is still taken, so getting 1 shows that the search begins at the lowest slot and does
  // not simply continue after the last one.
  EXPECT_EQ(create({mov_constant_to_position(0)}, only_v0), 1u);
}

TEST_F(NativeSlots, AllSlotsInUseRefusesTheNext) {
  pilot_shader_declaration_entry decl[16] = {{0x42, 0, 0}};
  const auto words = vp::assemble({mov_input_to_output(0, 0)});
  uint32_t handle = 0;
  // Fills every slot: handles run from 1 to 256 in order, and the next creation has none left to
  // take.
  for (uint32_t i = 1; i <= 256; ++i) {
    ASSERT_EQ(pilot_shader_create_program(words.data(), 1, decl, &handle), S_OK);
    ASSERT_EQ(handle, i);
  }
  EXPECT_EQ(pilot_shader_create_program(words.data(), 1, decl, &handle), E_OUTOFMEMORY);
  // The slots are still full here, so E_INVALIDARG instead of E_OUTOFMEMORY shows that arguments
  // are checked first. The count of 137 must be refused before the words are read, as the vector
  // holds one instruction only.
  EXPECT_EQ(pilot_shader_create_program(nullptr, 1, decl, &handle), E_INVALIDARG);
  EXPECT_EQ(pilot_shader_create_program(words.data(), 0, decl, &handle), E_INVALIDARG);
  EXPECT_EQ(pilot_shader_create_program(words.data(), 137, decl, &handle), E_INVALIDARG);
}

TEST_F(NativeSlots, ReleasingTheBoundSlotUnbindsIt) {
  pilot_shader_declaration_entry decl[16] = {{0x42, 0, 0}};
  const uint32_t h = create({mov_input_to_output(0, 0)}, decl);
  ASSERT_EQ(pilot_shader_bind_program(h), S_OK);
  ID3D11VertexShader* vs = nullptr;
  rig::ctx()->VSGetShader(&vs, nullptr, nullptr);
  EXPECT_EQ(vs, pilot_shader_slot_of(h)->shader);
  // VSGetShader adds a reference for the caller. It is dropped here so that the slot's own release
  // can free the shader.
  if (vs) vs->Release();
  pilot_shader_release_program(h);
  rig::ctx()->VSGetShader(&vs, nullptr, nullptr);
  EXPECT_EQ(vs, nullptr);
  ID3D11InputLayout* layout = nullptr;
  rig::ctx()->IAGetInputLayout(&layout);
  EXPECT_EQ(layout, nullptr);
  // The recorded binding has to be cleared along with the context. A stale handle would let a
  // later bind of a new program in the same slot look like a repeat and be skipped.
  EXPECT_EQ(pilot_shader_binding_state().handle, 0u);
  EXPECT_FALSE(pilot_shader_binding_state().program_bound);
}

TEST_F(NativeSlots, ReleaseAllDropsSlotsAndSharedBuffers) {
  pilot_shader_declaration_entry decl[16] = {{0x42, 0, 0}};
  // v3 is not in the declaration, so this program needs the current-input buffer as well as the
  // constants. Program b needs neither value, and is there to show that unbound slots are released
  // too.
  const uint32_t a = create({mov_input_to_output(0, 0), add_constant_and_input(7, 3)}, decl);
  const uint32_t b = create({mov_input_to_output(0, 0)}, decl);
  ASSERT_EQ(pilot_shader_bind_program(a), S_OK);  // creates the constants and current-input buffers
  ASSERT_NE(pilot_shader_constants_buffer(), nullptr);
  ASSERT_NE(pilot_shader_current_inputs_buffer(), nullptr);
  const float c[4] = {1, 2, 3, 4};
  pilot_shader_set_constants(7, 1, c);
  pilot_shader_release_all();
  EXPECT_EQ(pilot_shader_slot_record(a)->shader, nullptr);
  EXPECT_EQ(pilot_shader_slot_record(b)->shader, nullptr);
  EXPECT_EQ(pilot_shader_constants_buffer(), nullptr);
  EXPECT_EQ(pilot_shader_current_inputs_buffer(), nullptr);
  EXPECT_EQ(pilot_shader_constant_upload_count(), 0u);
  EXPECT_EQ(pilot_shader_binding_state().handle, 0u);
  ID3D11Buffer* bound[4] = {};
  // Slots 1 and 3 are where the program constants and current inputs are bound. The call adds a
  // reference to each buffer it returns, hence the releases afterwards.
  rig::ctx()->VSGetConstantBuffers(0, 4, bound);
  EXPECT_EQ(bound[1], nullptr);
  EXPECT_EQ(bound[3], nullptr);
  for (ID3D11Buffer* x : bound)
    if (x) x->Release();
  // The CPU copy of the constants is cleared too, so c7 no longer holds the 1 written above.
  float snapshot[192][4];
  pilot_shader_snapshot_constants(snapshot);
  EXPECT_EQ(snapshot[7][0], 0.0f);
  // Slots are taken from the lowest again.
  EXPECT_EQ(create({mov_input_to_output(0, 0)}, decl), 1u);
}

TEST_F(NativeSlots, OutOfRangeAndFreeHandlesStop) {
  // 0 and 257 lie outside the handle range, while 5 is inside it but has no program. All three
  // must end with the same message.
  for (uint32_t handle : {0u, 257u, 5u})
    EXPECT_EXIT(pilot_shader_release_program(handle), testing::ExitedWithCode(2), "unowned native vertex shader")
        << handle;
  EXPECT_EXIT(pilot_shader_bind_program(3), testing::ExitedWithCode(2), "unowned native vertex shader");
  const float v[4][4] = {};
  // 190 + 2 = 192 just fits and must return normally; the next line's 190 + 3 = 193 is one too
  // many. An empty range is refused as well, even at a valid start.
  pilot_shader_set_constants(190, 2, v);
  EXPECT_EXIT(pilot_shader_set_constants(190, 3, v), testing::ExitedWithCode(2), "vertex constant range");
  EXPECT_EXIT(pilot_shader_set_constants(192, 1, v), testing::ExitedWithCode(2), "vertex constant range");
  EXPECT_EXIT(pilot_shader_set_constants(0, 0, v), testing::ExitedWithCode(2), "vertex constant range");
}

// The capture switch is read once per process, so each case runs in a child
// started afresh (the thread-safe death test style re-executes the program).
using NativeCapture = NativeSlots;

// Children of the capture and stream-plan cases: exit 0 when all went as expected.
[[noreturn]] void build_failing_text(const char* directory) {
  // Must be set before the first build in this process, because the switch is read once and later
  // changes have no effect.
  setenv("PLOV_PILOT_SHADER_CAPTURE", directory, 1);
  pilot_shader_slot slot{};
  pilot_shader_declaration_entry decl[16] = {};
  // strdup provides heap text, as the translator does for real programs. The string is no HLSL at
  // all, so the compile is certain to fail after the text has been captured.
  const HRESULT hr = pilot_shader_build_slot(&slot, strdup("this is not HLSL"), decl);
  std::exit(FAILED(hr) && slot.shader == nullptr ? 0 : 1);
}

[[noreturn]] void build_with_empty_capture() {
  setenv("PLOV_PILOT_SHADER_CAPTURE", "", 1);
  pilot_shader_declaration_entry decl[16] = {{0x42, 0, 0}};
  const auto words = vp::assemble({mov_input_to_output(0, 0)});
  uint32_t h = 0;
  std::exit(pilot_shader_create_program(words.data(), 1, decl, &h) == S_OK ? 0 : 1);
}

[[noreturn]] void plan_with_switch(const char* value) {
  setenv("PLOV_PILOT_SHADER_STREAM_PLAN", value, 1);
  pilot_shader_declaration_entry decl[16] = {};
  // v0 takes four floats from byte 8 and v3 a packed colour from byte 0, both in stream 1. The
  // extent is the larger end, 8 + 16 = 24, not the end of the last register.
  decl[0] = {0x42, 1, 8};
  decl[3] = {0x40, 1, 0};
  uint32_t h = 0;
  const auto words = vp::assemble({mov_input_to_output(0, 0), mov_input_to_output(3, 3)});
  // Separate exit codes tell a failed creation (3) and a failed bind (4) from a wrong plan (1).
  if (pilot_shader_create_program(words.data(), 2, decl, &h) != S_OK) std::exit(3);
  if (pilot_shader_bind_program(h) != S_OK) std::exit(4);
  uint32_t extents[16];
  const uint32_t mask = pilot_shader_stream_plan(extents);
  std::exit(mask == 2 && extents[1] == 24 && extents[0] == 0 ? 0 : 1);
}

TEST_F(NativeCapture, EveryBuildIsWrittenEvenWhenItsCompileFails) {
  // The child re-runs this body: it finds the parent's directory in the environment.
  const auto dir = plov_support::temp_folder::shared("PLOV_TEST_CAPTURE_DIRECTORY", "plov-capture");
  const std::string d = dir;
  // The child must also print the compile error to standard error; the brackets are escaped
  // because the message is matched as a regular expression.
  EXPECT_EXIT(build_failing_text(d.c_str()), testing::ExitedWithCode(0), "\\[SHADER COMPILE\\]");
  std::ifstream in(d + "/shader-1.hlsl");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "this is not HLSL");
  // The file is removed so that its absence after the next child proves that nothing was written.
  std::remove((d + "/shader-1.hlsl").c_str());
  // Set but empty: nothing is written.
  EXPECT_EXIT(build_with_empty_capture(), testing::ExitedWithCode(0), "");
  EXPECT_NE(access((d + "/shader-1.hlsl").c_str(), F_OK), 0);
}

TEST_F(NativeCapture, StreamPlanSwitchOffRecomputesTheSamePlan) {
  // Both values must yield the same mask and extents, so the switch may change how the plan is
  // obtained but not what it says.
  for (const char* value : {"0", "01"}) EXPECT_EXIT(plan_with_switch(value), testing::ExitedWithCode(0), "") << value;
}

// Draws one triangle over a 1x1 float target with the bound slot and the
// raster block; returns texture coordinate 0 as the pixel shader sees it.
struct Target {
  ID3D11Texture2D* texture = nullptr;
  ID3D11RenderTargetView* view = nullptr;
  ID3D11PixelShader* pixel = nullptr;
  ID3D11Buffer* vertices = nullptr;
  // Members start as null and are released only if set, so a prepare() that stopped halfway is
  // cleaned up as well.
  ~Target() {
    for (IUnknown* o : std::initializer_list<IUnknown*>{texture, view, pixel, vertices})
      if (o) o->Release();
  }
};

// ASSERT returns from this function only, which is why it is void and fills a caller's object. The
// members it did not reach stay null.
void prepare(Target& t) {
  ID3D11Device* dev = rig::dev();
  D3D11_TEXTURE2D_DESC td{
      1, 1, 1, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0, 0};
  ASSERT_EQ(dev->CreateTexture2D(&td, nullptr, &t.texture), S_OK);
  ASSERT_EQ(dev->CreateRenderTargetView(t.texture, nullptr, &t.view), S_OK);
  const char kPixel[] = "float4 main(float4 p:SV_POSITION,float4 t:TEXCOORD0):SV_Target{return t;}";
  ID3D10Blob* code = nullptr;
  ASSERT_EQ(d3d_compile(kPixel, sizeof kPixel - 1, "p", nullptr, nullptr, "main", "ps_5_0", 0, 0, &code, nullptr),
            S_OK);
  ASSERT_EQ(dev->CreatePixelShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, &t.pixel), S_OK);
  code->Release();
  const float corners[3][4] = {{0, 0, 0, 1}, {2, 0, 0, 1}, {0, 2, 0, 1}};
  D3D11_BUFFER_DESC bd{sizeof corners, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA init{corners, 0, 0};
  ASSERT_EQ(dev->CreateBuffer(&bd, &init, &t.vertices), S_OK);
}

std::vector<float> draw(Target& t) {
  ID3D11DeviceContext* c = rig::ctx();
  // Maps the 1x1 window to clip space: x = 0 goes to -1 and x = 2 to 3, while y is flipped from 1
  // to -3. The triangle so covers the single pixel.
  const float scale[4] = {2, -2, 1, 0}, bias[4] = {-1, 1, 0, 0};
  EXPECT_EQ(pilot_shader_bind_raster_constants(scale, bias), S_OK);  // uploads the program's constants too
  const float clear[4] = {-100, -100, -100, -100};
  c->ClearRenderTargetView(t.view, clear);
  c->OMSetRenderTargets(1, &t.view, nullptr);
  D3D11_VIEWPORT viewport{0, 0, 1, 1, 0, 1};
  c->RSSetViewports(1, &viewport);
  UINT stride = 16, offset = 0;
  c->IASetVertexBuffers(0, 1, &t.vertices, &stride, &offset);
  c->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  c->PSSetShader(t.pixel, nullptr, 0);
  c->Draw(3, 0);
  // A default-usage texture cannot be mapped for reading, so the pixel is copied to a staging
  // texture of the same size and format.
  D3D11_TEXTURE2D_DESC sd{
      1, 1, 1, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, {1, 0}, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0};
  ID3D11Texture2D* staging = nullptr;
  EXPECT_EQ(rig::dev()->CreateTexture2D(&sd, nullptr, &staging), S_OK);
  // NaN compares unequal to everything, so a readback that failed cannot match an expected value.
  std::vector<float> out(4, NAN);
  if (!staging) return out;
  c->CopyResource(staging, t.texture);
  D3D11_MAPPED_SUBRESOURCE m{};
  if (c->Map(staging, 0, D3D11_MAP_READ, 0, &m) == S_OK) {
    std::memcpy(out.data(), m.pData, 16);
    c->Unmap(staging, 0);
  }
  staging->Release();
  return out;
}

TEST_F(NativeSlots, ConstantsAndCurrentInputsReachTheDraw) {
  Target t;
  prepare(t);
  // oPos = v0 (stream), oT0 = c[7] + v3, where v3 is no stream's: CurrentInput[3].
  pilot_shader_declaration_entry decl[16] = {{0x42, 0, 0}};
  const uint32_t h = create({mov_input_to_output(0, 0), add_constant_and_input(7, 3)}, decl);
  const float c7[4] = {1, 2, 3, 4};
  pilot_shader_set_constants(7, 1, c7);
  const float v3[4] = {0.5f, 0.25f, -1, 10};
  ASSERT_EQ(pilot_shader_set_current_input(3, v3), 1);
  ASSERT_EQ(pilot_shader_bind_program(h), S_OK);
  // c7 + v3 by component: 1 + 0.5, 2 + 0.25, 3 - 1 and 4 + 10.
  EXPECT_EQ(draw(t), (std::vector<float>{1.5f, 2.25f, 2, 14}));
  const uint64_t uploads = pilot_shader_constant_upload_count();

  // Identical constants leave nothing to upload; a changed one is uploaded
  // before the next draw, and so is a current attribute set by an inline
  // four-float method (register 3, component z).
  pilot_shader_set_constants(7, 1, c7);
  EXPECT_EQ(draw(t)[0], 1.5f);
  EXPECT_EQ(pilot_shader_constant_upload_count(), uploads);
  const float c7b[4] = {-8, 0, 0, 0};
  pilot_shader_set_constants(7, 1, c7b);
  float seven = 7.0f;
  uint32_t bits;
  // The method carries a raw 32-bit word, so the float's bits are copied, not converted to an
  // integer.
  std::memcpy(&bits, &seven, 4);
  // The offset past 0x1A00 is 0x38: 3 * 16 selects register 3 and the remaining 8 bytes its third
  // component, z. The others keep the values set earlier, giving -8 + 0.5, 0.25, 7 and 10.
  ASSERT_EQ(pilot_shader_apply_vertex_data_method(0x1A38, bits, 1), 1);
  EXPECT_EQ(draw(t), (std::vector<float>{-7.5f, 0.25f, 7, 10}));
  // Only the constant change counts here. The current attribute reached the same draw without
  // adding to this counter.
  EXPECT_EQ(pilot_shader_constant_upload_count(), uploads + 1);

  // A second bind of the same handle with the flags up rebinds nothing.
  ASSERT_EQ(pilot_shader_bind_program(h), S_OK);
  EXPECT_EQ(pilot_shader_constant_upload_count(), uploads + 1);
  EXPECT_EQ(draw(t)[0], -7.5f);

  // A rebind after the stream state was reset finds its constants written; a
  // constant changed while the program was unbound is uploaded for its draw.
  pilot_shader_reset_stream_state();
  ASSERT_EQ(pilot_shader_bind_program(h), S_OK);
  EXPECT_EQ(draw(t)[0], -7.5f);
  EXPECT_EQ(pilot_shader_constant_upload_count(), uploads + 1);
  pilot_shader_reset_stream_state();
  // Changed while nothing is bound, so the change has to be remembered until the next bind and
  // draw; the count rises by one for it.
  pilot_shader_set_constants(7, 1, c7);
  ASSERT_EQ(pilot_shader_bind_program(h), S_OK);
  EXPECT_EQ(draw(t)[0], 1.5f);
  EXPECT_EQ(pilot_shader_constant_upload_count(), uploads + 2);
}

TEST_F(NativeSlots, ProbeReadsTheOutputRegistersOfEveryVertex) {
  // oPos = v0, oT0 = c[7] + v1, oFog = v0.x.
  pilot_shader_declaration_entry decl[16] = {};
  decl[0] = {0x42, 0, 0};
  decl[1] = {0x22, 0, 16};
  Fields fog = mov_input_to_output(0, 5);
  // Only x of the fog output is written, bit 3 of the mask.
  fog.out_mask = 0x8;
  const uint32_t h = create({mov_input_to_output(0, 0), add_constant_and_input(7, 1), fog}, decl);
  const float vertices[2][6] = {{1, 2, 3, 4, 0.5f, 0.25f}, {5, 6, 7, 8, -1, -2}};
  pilot_shader_probe_stream streams[16] = {};
  streams[0] = {vertices, sizeof vertices[0]};
  float constants[192][4] = {};
  constants[7][0] = 10;
  constants[7][1] = 20;
  constants[7][2] = 30;
  constants[7][3] = 40;
  // Thirteen output registers of four floats per vertex, so register n starts at 4 * n: diffuse
  // (3) at 12, fog (5) at 20, texture coordinate 0 (9) at 36.
  float out[2][52];
  // Fills the floats with NaN patterns, so any value the probe failed to write would compare
  // unequal.
  std::memset(out, 0xFF, sizeof out);
  ASSERT_EQ(pilot_shader_probe_raw(h, streams, 2, &constants[0][0], out), S_OK);
  for (int v = 0; v < 2; ++v) {
    EXPECT_EQ(std::vector<float>(out[v], out[v] + 4), std::vector<float>(vertices[v], vertices[v] + 4)) << v;
    EXPECT_EQ(std::vector<float>(out[v] + 12, out[v] + 16), (std::vector<float>{0, 0, 0, 1})) << "diffuse " << v;
    EXPECT_EQ(out[v][20], vertices[v][0]) << "fog " << v;
    EXPECT_EQ(out[v][24], 0.0f) << "point size " << v;
    // v1 has two floats in the stream and is read with z = 0 and w = 1, hence 30 + 0 and 40 + 1 in
    // the last two components.
    EXPECT_EQ(std::vector<float>(out[v] + 36, out[v] + 40),
              (std::vector<float>{10 + vertices[v][4], 20 + vertices[v][5], 30, 41}))
        << "texture 0 " << v;
  }

  // The live constants: only for the bound program.
  float live[2][52];
  // The same values as the explicit array, so the live probe must reproduce the earlier output
  // once the program is bound. Passing null for the constants selects the live ones.
  pilot_shader_set_constants(0, 192, constants);
  EXPECT_EQ(pilot_shader_probe_raw(h, streams, 2, nullptr, live), E_INVALIDARG);
  ASSERT_EQ(pilot_shader_bind_program(h), S_OK);
  ASSERT_EQ(pilot_shader_probe_raw(h, streams, 2, nullptr, live), S_OK);
  EXPECT_EQ(std::vector<float>(live[1] + 36, live[1] + 40), std::vector<float>(out[1] + 36, out[1] + 40));

  // The raster variant reads raster_main: window (1, 2) at w = 4 through the
  // block's scale (2, -2, 1) and offset (-1, 1, 0) is clip (4, -12, 12, 4).
  EXPECT_EQ(pilot_shader_probe_raster(h, streams, 2, &constants[0][0], live), E_INVALIDARG);  // no raster block yet
  const float scale[4] = {2, -2, 1, 0}, bias[4] = {-1, 1, 0, 0};
  ASSERT_EQ(pilot_shader_bind_raster_constants(scale, bias), S_OK);
  float block[12] = {2, -2, 1, 0, -1, 1, 0, 0};
  // The probe needs the block's contents as well as its binding. Both steps come before the raster
  // probe, which was refused above without them.
  pilot_shader_note_raster_block(block);
  ASSERT_EQ(pilot_shader_probe_raster(h, streams, 2, &constants[0][0], live), S_OK);
  // Scale and offset are applied first and the result is multiplied by w: (1 * 2 - 1) * 4 = 4, (2
  // * -2 + 1) * 4 = -12 and 3 * 4 = 12.
  EXPECT_EQ(std::vector<float>(live[0], live[0] + 4), (std::vector<float>{4, -12, 12, 4}));
  EXPECT_EQ(std::vector<float>(live[0] + 36, live[0] + 40), std::vector<float>(out[0] + 36, out[0] + 40));
  // Drops the raster binding, which the last refusal below depends on.
  pilot_shader_reset_stream_state();

  // Refusals: counts, strides too short for the declaration, and the raster
  // variant without the raster block bound.
  EXPECT_EQ(pilot_shader_probe_raw(h, streams, 0, &constants[0][0], out), E_INVALIDARG);
  EXPECT_EQ(pilot_shader_probe_raw(h, streams, 65537, &constants[0][0], out), E_INVALIDARG);
  EXPECT_EQ(pilot_shader_probe_raw(h, nullptr, 2, &constants[0][0], out), E_INVALIDARG);
  // The declaration reads up to byte 16 + 8 = 24, so a stride of 20 would make v1 run into the
  // next vertex.
  pilot_shader_probe_stream short_stride[16] = {{vertices, 20}};
  EXPECT_EQ(pilot_shader_probe_raw(h, short_stride, 2, &constants[0][0], out), E_INVALIDARG);
  EXPECT_EQ(pilot_shader_probe_raster(h, streams, 2, &constants[0][0], out), E_INVALIDARG);
}

// The screen-quad program: oPos = v0 + c121, diffuse v1, texture coordinates v2..v5.
std::vector<Fields> screen_quad_program() {
  Fields pos;
  pos.mac = 3;
  pos.a = vp::v();
  pos.c = vp::c();
  pos.const_index = 121;
  pos.out_mask = 0xF;
  std::vector<Fields> program{pos};
  for (uint32_t j = 1; j < 6; ++j) {
    // v1 goes to diffuse (3) and v2 to v5 to outputs 9 to 12. The texture coordinates then keep x
    // and y only.
    Fields m = mov_input_to_output(j, j == 1 ? 3 : j + 7);
    m.out_mask = j == 1 ? 0xF : 0xC;
    program.push_back(m);
  }
  return program;
}

TEST_F(NativeSlots, ScreenQuadOverTheWholeViewportIsRecognised) {
  const pilot_shader_declaration_entry decl[16] = {{0x42, 0, 0},  {0x40, 0, 16}, {0x22, 0, 20},
                                                   {0x22, 0, 28}, {0x22, 0, 36}, {0x22, 0, 44}};
  const uint32_t h = create(screen_quad_program(), decl);
  ASSERT_TRUE(pilot_shader_slot_of(h)->screen_quad);
  const float one = 1.0f;
  uint32_t viewport[6] = {0, 0, 640, 480, 0, 0};
  // The last viewport word is a float held as bits, so 1.0 is copied in and not assigned.
  std::memcpy(&viewport[5], &one, 4);
  ASSERT_EQ(pilot_gfx_set_viewport(viewport), S_OK);
  // Agrees with the 640x480 viewport: x = 640 maps to 640 * 2 / 640 - 1 = 1 and y = 480 to -1.
  const float scale[4] = {2.0f / 640, -2.0f / 480, 1.0f / 16777215, 1}, bias[4] = {-1, 1, 0, 0};
  float block[12] = {};
  std::memcpy(block, scale, 16);
  std::memcpy(block + 4, bias, 16);

  // Thirteen floats make the declaration's 52-byte vertex: position in 0 to 3, the packed colour
  // in 4, and four texture coordinate pairs in 5 to 12.
  struct Quad {
    float v[4][13];
  };
  Quad base{};
  // Strip order: the two left corners, then the two right ones. Reordering them would break the
  // changes below, which move vertices 0 and 1 or 2 and 3 as an edge.
  const float corners[4][2] = {{0, 0}, {0, 480}, {640, 0}, {640, 480}};
  for (int k = 0; k < 4; ++k) {
    base.v[k][0] = corners[k][0];
    base.v[k][1] = corners[k][1];
    base.v[k][3] = 1;
    for (int i = 5; i < 13; ++i) base.v[k][i] = 0.5f * i;
  }
  struct Case {
    const char* name;
    void (*change)(Quad&, float c121[4]);
    int recognised;
  } cases[] = {
      {"the whole screen", [](Quad&, float*) {}, 1},
      {"an offset inside the screen",
       [](Quad& q, float* c) {
         // The left edge lands at 0.5 - 0.5 = 0 and the right one at 640 - 0.5 = 639.5. Both lie
         // on the 1/32 grid and within the screen, so the quad still counts.
         c[0] = -0.5f;
         q.v[0][0] = q.v[1][0] = 0.5f;
       },
       1},
      {"y past 480 after the offset", [](Quad&, float* c) { c[1] = 1; }, 0},
      {"x off the 1/32 grid", [](Quad& q, float*) { q.v[2][0] = q.v[3][0] = 639.99f; }, 0},
      {"a vertex with z", [](Quad& q, float*) { q.v[1][2] = 0.5f; }, 0},
      {"a degenerate quad", [](Quad& q, float*) { q.v[2][0] = q.v[3][0] = 0; }, 0},
      {"not a rectangle", [](Quad& q, float*) { q.v[3][0] = 320; }, 0},
      {"c121 with w", [](Quad&, float* c) { c[3] = 1; }, 0},
      {"a texture value far out", [](Quad& q, float*) { q.v[0][7] = 5000; }, 0},
  };
  // Each case changes a fresh copy of the accepted quad in one way, then binds everything again,
  // since an accepted case ends by resetting the stream state.
  for (const Case& c : cases) {
    Quad q = base;
    float c121[4] = {};
    c.change(q, c121);
    pilot_shader_set_constants(121, 1, c121);
    ASSERT_EQ(pilot_shader_bind_program(h), S_OK);
    ASSERT_EQ(pilot_shader_bind_raster_constants(scale, bias), S_OK);
    pilot_shader_note_raster_block(block);
    EXPECT_EQ(pilot_shader_screen_quad_test(&q, sizeof q, 52, 6, 4), c.recognised) << c.name;
    // Only an accepted quad can show that these further conditions matter; the others already give
    // 0.
    if (c.recognised) {
      EXPECT_EQ(pilot_shader_screen_quad_test(&q, sizeof q, 52, 5, 4), 0) << "a triangle list";
      EXPECT_EQ(pilot_shader_screen_quad_test(&q, sizeof q - 1, 52, 6, 4), 0) << "short data";
      pilot_shader_reset_stream_state();
      EXPECT_EQ(pilot_shader_screen_quad_test(&q, sizeof q, 52, 6, 4), 0) << "after a reset";
    }
  }
  // Halves the width while quad, constants and raster block stay the same, so the viewport alone
  // causes the refusal.
  viewport[2] = 320;
  ASSERT_EQ(pilot_gfx_set_viewport(viewport), S_OK);
  ASSERT_EQ(pilot_shader_bind_program(h), S_OK);
  ASSERT_EQ(pilot_shader_bind_raster_constants(scale, bias), S_OK);
  pilot_shader_note_raster_block(block);
  EXPECT_EQ(pilot_shader_screen_quad_test(&base, sizeof base, 52, 6, 4), 0) << "a smaller viewport";
  viewport[2] = 640;
  ASSERT_EQ(pilot_gfx_set_viewport(viewport), S_OK);
  // Nothing is bound again after the viewport is restored, so the test has to look at the current
  // viewport and not one remembered from the bind.
  EXPECT_EQ(pilot_shader_screen_quad_test(&base, sizeof base, 52, 6, 4), 1) << "the same state on the whole viewport";
}

TEST_F(NativeSlots, VertexDataMethods) {
  auto reg = [](uint32_t r) {
    std::vector<float> v(4);
    EXPECT_EQ(pilot_shader_get_current_input(r, v.data()), 1);
    return v;
  };
  // The bit patterns of 1.0f and 2.0f, as the methods take raw words.
  const uint32_t one = 0x3F800000, two = 0x40000000;
  // Rows build on each other: the write to x at 0x1888 also sets z = 0 and w = 1, and the next
  // row's y joins the x = 2 left by it.
  struct Case {
    uint32_t method, value;
    int result;
    uint32_t reg;
    std::vector<float> expected;  // empty: the register is unchanged
  } cases[] = {
      {0x1944, 0x80FF0000, 1, 1, {0, 0, 1, 128.0f / 255}},  // four bytes, lowest to x
      {0x1888, two, 1, 1, {2, 0, 0, 1}},                    // two floats: x, then z = 0, w = 1
      {0x188C, one, 1, 1, {2, 1, 0, 1}},                    // .. y
      {0x1A24, two, 1, 2, {0, 2, 0, 1}},                    // four floats: v2.y
      {0x1880, one, 0, 0, {}},                              // register 0 is the position
      {0x1A00, one, 0, 0, {}},
      {0x1946, one, 0, 1, {}},  // not a multiple of 4
      {0x1900, one, 0, 1, {}},  // outside the three ranges
  };
  for (const Case& c : cases) {
    const auto before = reg(c.reg);
    // With apply 0 the call only reports whether the method would be accepted, so its result must
    // equal that of the real call.
    EXPECT_EQ(pilot_shader_apply_vertex_data_method(c.method, c.value, 0), c.result) << std::hex << c.method;
    EXPECT_EQ(reg(c.reg), before) << "apply 0 changes nothing";
    EXPECT_EQ(pilot_shader_apply_vertex_data_method(c.method, c.value, 1), c.result) << std::hex << c.method;
    const auto after = reg(c.reg);
    if (c.expected.empty()) {
      EXPECT_EQ(after, before) << std::hex << c.method;
    } else {
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(after[i], c.expected[i], 1e-6) << std::hex << c.method << " " << i;
    }
  }
  float v[4];
  // Registers run from 0 to 15, so 16 is the first one refused.
  EXPECT_EQ(pilot_shader_get_current_input(16, v), 0);
  EXPECT_EQ(pilot_shader_set_current_input(3, nullptr), 0);
}

}  // namespace
