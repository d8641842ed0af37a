// Deferred contexts and stream output, in the way the vertex program probe
// uses them: a capture of a vertex shader's outputs recorded on a deferred
// context and replayed on the immediate one.
#include <cstring>

#include "rig.h"

namespace {

using rig::Com;

// Records a draw that captures vertex outputs, replays it on the immediate context and compares
// the bytes. The same list is then run again to check state restoring, and two declarations that
// must be refused close the test.
TEST(Deferred, RecordedCaptureOfVertexOutputsReplays) {
  rig::Device d;
  const char* src = R"(
struct VIn { float4 pos : POSITION; float4 col : COLOR0; };
struct VOut { float4 pos : SV_Position; float4 t : TEXCOORD0; };
VOut main(VIn i) { VOut o; o.pos = i.pos * 2; o.t = i.col + 1; return o; }
)";
  auto code = rig::compile(src, "main", "vs_5_0");
  ASSERT_TRUE(code);
  Com<ID3D11VertexShader> vs;
  ASSERT_EQ(d.device->CreateVertexShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, vs.put()), S_OK);
  // Position at byte 0 and colour at byte 16 of a 32-byte vertex, matching the eight floats of a
  // row of verts.
  D3D11_INPUT_ELEMENT_DESC el[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
  };
  Com<ID3D11InputLayout> layout;
  ASSERT_EQ(d.device->CreateInputLayout(el, 2, code->GetBufferPointer(), code->GetBufferSize(), layout.put()), S_OK);
  // Captured in the order texture coordinate, position: 32 bytes a vertex.
  D3D11_SO_DECLARATION_ENTRY so[] = {{0, "TEXCOORD", 0, 0, 4, 0}, {0, "SV_Position", 0, 0, 4, 0}};
  const UINT stride = 32;
  Com<ID3D11GeometryShader> gs;
  // Given the vertex shader's code in place of a geometry shader's, this makes an object that
  // passes the vertices through and writes them to the stream output buffer.
  ASSERT_EQ(d.device->CreateGeometryShaderWithStreamOutput(code->GetBufferPointer(), code->GetBufferSize(), so, 2,
                                                           &stride, 1, 0xffffffffu, nullptr, gs.put()),
            S_OK);
  float verts[3][8];
  // Numbers each float by vertex and place: vertex 1 holds 10 to 17, of which 10 to 13 are the
  // position and 14 to 17 the colour.
  for (int v = 0; v < 3; ++v)
    for (int k = 0; k < 8; ++k) verts[v][k] = float(v * 10 + k);
  D3D11_BUFFER_DESC vd{sizeof verts, D3D11_USAGE_IMMUTABLE, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA init{verts, 0, 0};
  Com<ID3D11Buffer> vb, out, staging;
  ASSERT_EQ(d.device->CreateBuffer(&vd, &init, vb.put()), S_OK);
  D3D11_BUFFER_DESC od{3 * stride, D3D11_USAGE_DEFAULT, D3D11_BIND_STREAM_OUTPUT, 0, 0, 0};
  ASSERT_EQ(d.device->CreateBuffer(&od, nullptr, out.put()), S_OK);
  // The CPU cannot map the capture buffer, which has default usage, so the result is copied into
  // this staging buffer of the same size.
  D3D11_BUFFER_DESC sd{3 * stride, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
  ASSERT_EQ(d.device->CreateBuffer(&sd, nullptr, staging.put()), S_OK);

  Com<ID3D11DeviceContext> deferred;
  ASSERT_EQ(d.device->CreateDeferredContext(0, deferred.put()), S_OK);
  EXPECT_EQ(deferred->GetType(), D3D11_DEVICE_CONTEXT_DEFERRED);
  ID3D11Buffer* b = vb.get();
  // The zero offset serves both the vertex buffer and the output target. For the target it means
  // writing from the start of the buffer.
  UINT vstride = 32, offset = 0;
  deferred->IASetVertexBuffers(0, 1, &b, &vstride, &offset);
  deferred->IASetInputLayout(layout.get());
  // As points, every vertex is captured once and in order, giving three records.
  deferred->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
  deferred->VSSetShader(vs.get(), nullptr, 0);
  deferred->GSSetShader(gs.get(), nullptr, 0);
  ID3D11Buffer* o = out.get();
  deferred->SOSetTargets(1, &o, &offset);
  deferred->Draw(3, 0);
  ID3D11GeometryShader* got = nullptr;
  deferred->GSGetShader(&got, nullptr, nullptr);
  EXPECT_EQ(got, gs.get());  // the deferred context keeps its own bindings
  if (got) got->Release();
  // Recorded as part of the list, so the replay itself ends with the capture buffer off the output
  // stage.
  deferred->SOSetTargets(0, nullptr, nullptr);
  Com<ID3D11CommandList> list;
  // FALSE means the deferred context's state is not kept, which the next Get confirms. It also
  // overwrites got, whose reference was already given back.
  ASSERT_EQ(deferred->FinishCommandList(FALSE, list.put()), S_OK);
  deferred->GSGetShader(&got, nullptr, nullptr);
  EXPECT_EQ(got, nullptr);  // and starts over after finishing

  // Bindings of the immediate context before the replay are not inherited, and
  // without restoring they are gone afterwards.
  d.ctx->VSSetShader(vs.get(), nullptr, 0);
  // Plays the draw with the list's own bindings. FALSE leaves the immediate context cleared
  // afterwards.
  d.ctx->ExecuteCommandList(list.get(), FALSE);
  ID3D11VertexShader* now = nullptr;
  d.ctx->VSGetShader(&now, nullptr, nullptr);
  EXPECT_EQ(now, nullptr);
  d.ctx->CopyResource(staging.get(), out.get());
  D3D11_MAPPED_SUBRESOURCE m{};
  // Mapping for reading waits until the GPU has finished the draw and the copy.
  ASSERT_EQ(d.ctx->Map(staging.get(), 0, D3D11_MAP_READ, 0, &m), S_OK);
  float captured[3][8];
  // Copied out before Unmap, after which pData is no longer valid.
  std::memcpy(captured, m.pData, sizeof captured);
  d.ctx->Unmap(staging.get(), 0);
  for (int v = 0; v < 3; ++v)
    for (int k = 0; k < 4; ++k) {
      // The capture order is the reverse of the vertex layout. Vertex 1 gives 15, 16, 17, 18 from
      // its colour and then 20, 22, 24, 26 from its position.
      EXPECT_EQ(captured[v][k], verts[v][4 + k] + 1) << v << " " << k;
      EXPECT_EQ(captured[v][4 + k], verts[v][k] * 2) << v << " " << k;
    }

  // With restoring, the immediate bindings come back.
  d.ctx->VSSetShader(vs.get(), nullptr, 0);
  // A command list can be run more than once. TRUE saves the immediate state before the replay and
  // puts it back after.
  d.ctx->ExecuteCommandList(list.get(), TRUE);
  d.ctx->VSGetShader(&now, nullptr, nullptr);
  EXPECT_EQ(now, vs.get());
  if (now) now->Release();
  // Declarations that cannot be captured are refused.
  D3D11_SO_DECLARATION_ENTRY partial[] = {{0, "TEXCOORD", 0, 1, 2, 0}};
  // Asks for two components of TEXCOORD0 starting at the second. The semantic exists but is not
  // taken whole, so the answer is E_NOTIMPL.
  EXPECT_EQ(d.device->CreateGeometryShaderWithStreamOutput(code->GetBufferPointer(), code->GetBufferSize(), partial, 1,
                                                           &stride, 1, 0xffffffffu, nullptr, gs.put()),
            E_NOTIMPL);
  D3D11_SO_DECLARATION_ENTRY missing[] = {{0, "NORMAL", 0, 0, 4, 0}};
  // The shader has no NORMAL output, so here the declaration itself is wrong and E_INVALIDARG is
  // expected.
  EXPECT_EQ(d.device->CreateGeometryShaderWithStreamOutput(code->GetBufferPointer(), code->GetBufferSize(), missing, 1,
                                                           &stride, 1, 0xffffffffu, nullptr, gs.put()),
            E_INVALIDARG);
}

}  // namespace

namespace {

// Captures directly on the immediate context, with unwritten gaps between the outputs and with
// outputs of a single float.
TEST(Deferred, CaptureWithGapsScalarsAndPointSize) {
  rig::Device d;
  const char* src = R"(
struct VOut { float4 pos : SV_POSITION; float4 c : COLOR0; float fog : FOG; float size : PSIZE; };
VOut main(float4 p : POSITION) { VOut o; o.pos = p; o.c = p * 3; o.fog = p.x + 0.5; o.size = p.y + 7; return o; }
)";
  auto code = rig::compile(src, "main", "vs_5_0");
  ASSERT_TRUE(code);
  // An entry without a semantic name skips that many floats. The record is position at 0 to 3, a
  // gap, colour at 8 to 11, fog at 12, a gap, size at 16 and a last gap up to 19.
  D3D11_SO_DECLARATION_ENTRY so[] = {{0, "SV_POSITION", 0, 0, 4, 0}, {0, nullptr, 0, 0, 4, 0}, {0, "COLOR", 0, 0, 4, 0},
                                     {0, "FOG", 0, 0, 1, 0},         {0, nullptr, 0, 0, 3, 0}, {0, "PSIZE", 0, 0, 1, 0},
                                     {0, nullptr, 0, 0, 3, 0}};
  // Twenty floats a vertex; a stride too small for them is refused.
  const UINT small = 64, stride = 80;
  Com<ID3D11GeometryShader> gs;
  EXPECT_EQ(d.device->CreateGeometryShaderWithStreamOutput(code->GetBufferPointer(), code->GetBufferSize(), so, 7,
                                                           &small, 1, 0xffffffffu, nullptr, gs.put()),
            E_INVALIDARG);
  ASSERT_EQ(d.device->CreateGeometryShaderWithStreamOutput(code->GetBufferPointer(), code->GetBufferSize(), so, 7,
                                                           &stride, 1, 0xffffffffu, nullptr, gs.put()),
            S_OK);
  Com<ID3D11VertexShader> vs;
  ASSERT_EQ(d.device->CreateVertexShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, vs.put()), S_OK);
  D3D11_INPUT_ELEMENT_DESC el{"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
  Com<ID3D11InputLayout> layout;
  ASSERT_EQ(d.device->CreateInputLayout(&el, 1, code->GetBufferPointer(), code->GetBufferSize(), layout.put()), S_OK);
  const float p[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  D3D11_BUFFER_DESC vd{sizeof p, D3D11_USAGE_IMMUTABLE, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA init{p, 0, 0};
  Com<ID3D11Buffer> vb, out, staging;
  ASSERT_EQ(d.device->CreateBuffer(&vd, &init, vb.put()), S_OK);
  // Filled with -1, which no captured output can equal because the inputs are positive. A gap that
  // was overwritten, even with zeros, is therefore noticed.
  std::vector<float> zero(2 * 20, -1.0f);
  D3D11_SUBRESOURCE_DATA zinit{zero.data(), 0, 0};
  D3D11_BUFFER_DESC od{2 * stride, D3D11_USAGE_DEFAULT, D3D11_BIND_STREAM_OUTPUT, 0, 0, 0};
  ASSERT_EQ(d.device->CreateBuffer(&od, &zinit, out.put()), S_OK);
  D3D11_BUFFER_DESC sd{2 * stride, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
  ASSERT_EQ(d.device->CreateBuffer(&sd, nullptr, staging.put()), S_OK);
  ID3D11Buffer* b = vb.get();
  ID3D11Buffer* o = out.get();
  UINT vstride = 16, offset = 0;
  d.ctx->IASetVertexBuffers(0, 1, &b, &vstride, &offset);
  d.ctx->IASetInputLayout(layout.get());
  d.ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
  d.ctx->VSSetShader(vs.get(), nullptr, 0);
  d.ctx->GSSetShader(gs.get(), nullptr, 0);
  d.ctx->SOSetTargets(1, &o, &offset);
  d.ctx->Draw(2, 0);
  // Takes the buffer off the output stage before it is read as the source of the copy.
  d.ctx->SOSetTargets(0, nullptr, nullptr);
  d.ctx->GSSetShader(nullptr, nullptr, 0);
  d.ctx->CopyResource(staging.get(), out.get());
  D3D11_MAPPED_SUBRESOURCE m{};
  ASSERT_EQ(d.ctx->Map(staging.get(), 0, D3D11_MAP_READ, 0, &m), S_OK);
  float c[2][20];
  std::memcpy(c, m.pData, sizeof c);
  d.ctx->Unmap(staging.get(), 0);
  // For vertex 0 the record is 1, 2, 3, 4, then the gap, then 3, 6, 9, 12, with fog 1.5 and size
  // 9. For vertex 1 fog is 5.5 and size 13.
  for (int v = 0; v < 2; ++v) {
    for (int k = 0; k < 4; ++k) EXPECT_EQ(c[v][k], p[v][k]);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(c[v][4 + k], -1.0f);  // gaps keep what was there
    for (int k = 0; k < 4; ++k) EXPECT_EQ(c[v][8 + k], p[v][k] * 3);
    EXPECT_EQ(c[v][12], p[v][0] + 0.5f);
    EXPECT_EQ(c[v][13], -1.0f);
    EXPECT_EQ(c[v][16], p[v][1] + 7);
    // The trailing gap counts towards the stride, so vertex 1 starts at float 20 and this last
    // float keeps its old value.
    EXPECT_EQ(c[v][19], -1.0f);
  }
}

}  // namespace
