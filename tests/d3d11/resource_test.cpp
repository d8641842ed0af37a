// Resources: every format the backend names survives upload, copy and
// read-back byte for byte; buffer maps follow Direct3D's renaming rules.
#include <cstring>
#include <random>

#include "buffer.h"
#include "rig.h"

namespace {

using rig::Com;

// Textures, buffers, queries and views are driven through the public Direct3D 11 calls, and the
// results are checked through staging memory or return codes. One format table feeds the upload,
// box update and support tests: pattern() makes repeatable bytes for an entry, the GPU copies
// them, and read_staging() strips the row padding before the comparison. The buffer tests record
// copies or dispatches around a map or update and then check that each command saw the contents of
// its own moment. Reading back is what makes the recorded work run, so the order of recording and
// reading matters in them. The creation test passes descriptions that must be refused.
struct FormatCase {
  DXGI_FORMAT format;
  UINT bytes;  // per texel, or per 4x4 block
  UINT block;
  UINT bind;
  const char* name;
};

// The order matters: the box update test picks entries 8, 18 and 29 by index, so new rows belong
// at the end. The bind flags serve twice, for creating the textures and for choosing which support
// bits are expected.
const FormatCase kFormats[] = {
    {DXGI_FORMAT_R32G32B32A32_FLOAT, 16, 1, D3D11_BIND_SHADER_RESOURCE, "R32G32B32A32_FLOAT"},
    {DXGI_FORMAT_R32G32B32A32_SINT, 16, 1, D3D11_BIND_SHADER_RESOURCE, "R32G32B32A32_SINT"},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, 8, 1, D3D11_BIND_SHADER_RESOURCE, "R16G16B16A16_FLOAT"},
    {DXGI_FORMAT_R16G16B16A16_UNORM, 8, 1, D3D11_BIND_SHADER_RESOURCE, "R16G16B16A16_UNORM"},
    {DXGI_FORMAT_R16G16B16A16_SNORM, 8, 1, D3D11_BIND_SHADER_RESOURCE, "R16G16B16A16_SNORM"},
    {DXGI_FORMAT_R32G32_FLOAT, 8, 1, D3D11_BIND_SHADER_RESOURCE, "R32G32_FLOAT"},
    {DXGI_FORMAT_R10G10B10A2_UNORM, 4, 1, D3D11_BIND_SHADER_RESOURCE, "R10G10B10A2_UNORM"},
    {DXGI_FORMAT_R11G11B10_FLOAT, 4, 1, D3D11_BIND_SHADER_RESOURCE, "R11G11B10_FLOAT"},
    {DXGI_FORMAT_R8G8B8A8_UNORM, 4, 1, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, "R8G8B8A8_UNORM"},
    {DXGI_FORMAT_R8G8B8A8_SNORM, 4, 1, D3D11_BIND_SHADER_RESOURCE, "R8G8B8A8_SNORM"},
    {DXGI_FORMAT_R16G16_FLOAT, 4, 1, D3D11_BIND_SHADER_RESOURCE, "R16G16_FLOAT"},
    {DXGI_FORMAT_R16G16_UNORM, 4, 1, D3D11_BIND_SHADER_RESOURCE, "R16G16_UNORM"},
    {DXGI_FORMAT_R16G16_SNORM, 4, 1, D3D11_BIND_SHADER_RESOURCE, "R16G16_SNORM"},
    {DXGI_FORMAT_R32_TYPELESS, 4, 1, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_DEPTH_STENCIL, "R32_TYPELESS as depth"},
    {DXGI_FORMAT_D32_FLOAT, 4, 1, D3D11_BIND_DEPTH_STENCIL, "D32_FLOAT"},
    {DXGI_FORMAT_R32_FLOAT, 4, 1, D3D11_BIND_SHADER_RESOURCE, "R32_FLOAT"},
    {DXGI_FORMAT_R32_UINT, 4, 1, D3D11_BIND_SHADER_RESOURCE, "R32_UINT"},
    {DXGI_FORMAT_R24G8_TYPELESS, 4, 1, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_DEPTH_STENCIL, "R24G8_TYPELESS"},
    {DXGI_FORMAT_D24_UNORM_S8_UINT, 4, 1, D3D11_BIND_DEPTH_STENCIL, "D24_UNORM_S8_UINT"},
    {DXGI_FORMAT_D32_FLOAT_S8X24_UINT, 8, 1, D3D11_BIND_DEPTH_STENCIL, "D32_FLOAT_S8X24_UINT"},
    {DXGI_FORMAT_R32G8X24_TYPELESS, 8, 1, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_DEPTH_STENCIL,
     "R32G8X24_TYPELESS as depth"},
    {DXGI_FORMAT_R8G8_UNORM, 2, 1, D3D11_BIND_SHADER_RESOURCE, "R8G8_UNORM"},
    {DXGI_FORMAT_R8G8_SNORM, 2, 1, D3D11_BIND_SHADER_RESOURCE, "R8G8_SNORM"},
    {DXGI_FORMAT_R16_TYPELESS, 2, 1, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_DEPTH_STENCIL, "R16_TYPELESS"},
    {DXGI_FORMAT_R16_FLOAT, 2, 1, D3D11_BIND_SHADER_RESOURCE, "R16_FLOAT"},
    {DXGI_FORMAT_D16_UNORM, 2, 1, D3D11_BIND_DEPTH_STENCIL, "D16_UNORM"},
    {DXGI_FORMAT_R16_UNORM, 2, 1, D3D11_BIND_SHADER_RESOURCE, "R16_UNORM"},
    {DXGI_FORMAT_R16_UINT, 2, 1, D3D11_BIND_SHADER_RESOURCE, "R16_UINT"},
    {DXGI_FORMAT_A8_UNORM, 1, 1, D3D11_BIND_SHADER_RESOURCE, "A8_UNORM"},
    {DXGI_FORMAT_BC1_UNORM, 8, 4, D3D11_BIND_SHADER_RESOURCE, "BC1_UNORM"},
    {DXGI_FORMAT_BC2_UNORM, 16, 4, D3D11_BIND_SHADER_RESOURCE, "BC2_UNORM"},
    {DXGI_FORMAT_BC3_UNORM, 16, 4, D3D11_BIND_SHADER_RESOURCE, "BC3_UNORM"},
    {DXGI_FORMAT_BC4_UNORM, 8, 4, D3D11_BIND_SHADER_RESOURCE, "BC4_UNORM"},
    {DXGI_FORMAT_BC5_UNORM, 16, 4, D3D11_BIND_SHADER_RESOURCE, "BC5_UNORM"},
    {DXGI_FORMAT_B5G6R5_UNORM, 2, 1, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, "B5G6R5_UNORM"},
    {DXGI_FORMAT_B5G5R5A1_UNORM, 2, 1, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, "B5G5R5A1_UNORM"},
    {DXGI_FORMAT_B8G8R8A8_UNORM, 4, 1, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, "B8G8R8A8_UNORM"},
    {DXGI_FORMAT_B8G8R8X8_UNORM, 4, 1, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, "B8G8R8X8_UNORM"},
    {DXGI_FORMAT_B4G4R4A4_UNORM, 2, 1, D3D11_BIND_SHADER_RESOURCE, "B4G4R4A4_UNORM"},
};

// Texel bytes that every path must keep; depth values stay within [0, 1] as depth images require.
std::vector<uint8_t> pattern(const FormatCase& f, UINT w, UINT h, uint32_t seed) {
  // The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on every
  // run and a failure can be repeated.
  std::mt19937 rng(seed);
  // Counts whole blocks: 8 x 8 texels give 2 * 2 * 8 = 32 bytes for BC1 and 64 * 4 = 256 for
  // RGBA8. Sizes must be multiples of the block, since the division drops any remainder.
  const UINT n = (w / f.block) * (h / f.block) * f.bytes;
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = uint8_t(rng());
  if (f.format == DXGI_FORMAT_D32_FLOAT || f.format == DXGI_FORMAT_R32_TYPELESS) {
    for (UINT i = 0; i < n; i += 4) {
      // Replaces the random bits with a value from 0 to 0.999999; arbitrary bits could form a NaN
      // or a number outside the depth range.
      float v = float(rng() % 1000000) / 1000000.0f;
      std::memcpy(&out[i], &v, 4);
    }
  }
  if (f.format == DXGI_FORMAT_D32_FLOAT_S8X24_UINT || f.format == DXGI_FORMAT_R32G8X24_TYPELESS) {
    // Float depth in [0, 1], a stencil byte, 24 unused bits that read back as 0.
    for (UINT i = 0; i < n; i += 8) {
      float v = float(rng() % 1000000) / 1000000.0f;
      std::memcpy(&out[i], &v, 4);
      // Each texel is 8 bytes: depth in 0 to 3, stencil in byte 4, which keeps its random value,
      // and padding in 5 to 7.
      std::memset(&out[i + 5], 0, 3);
    }
  }
  return out;
}

// Returns the rows tightly packed, where row is the byte length of one row of texels or blocks and
// rows is how many of them there are. The map waits for copies already recorded into the texture.
std::vector<uint8_t> read_staging(rig::Device& d, ID3D11Texture2D* staging, UINT row, UINT rows) {
  D3D11_MAPPED_SUBRESOURCE m{};
  EXPECT_EQ(d.ctx->Map(staging, 0, D3D11_MAP_READ, 0, &m), S_OK);
  std::vector<uint8_t> out(size_t(row) * rows);
  // After a failed map there is nothing to read or unmap. The zeros returned let the caller's
  // comparison run without touching a null pointer.
  if (!m.pData) return out;
  // The driver may pad its rows, so the source advances by RowPitch and the destination by row.
  for (UINT y = 0; y < rows; ++y) std::memcpy(&out[y * row], static_cast<uint8_t*>(m.pData) + y * m.RowPitch, row);
  d.ctx->Unmap(staging, 0);
  return out;
}

TEST(Formats, UploadCopyAndReadBackAreByteExact) {
  rig::Device d;
  // Multiples of 4, so that block-compressed formats get whole blocks.
  const UINT W = 8, H = 8;
  for (const FormatCase& f : kFormats) {
    SCOPED_TRACE(f.name);
    // For BC1 this is 8 / 4 * 8 = 16 bytes in 2 rows, for RGBA8 it is 32 bytes in 8 rows.
    const UINT row = W / f.block * f.bytes, rows = H / f.block;
    // The format's own number is the seed, so neighbouring entries do not share data.
    auto data = pattern(f, W, H, f.format);
    auto a = d.texture(W, H, f.format, f.bind, D3D11_USAGE_DEFAULT, 0, 1, data.data(), row);
    ASSERT_TRUE(a);
    // An intermediate texture makes the bytes pass through a copy between two GPU textures as well
    // as the upload and the read-back.
    auto b = d.texture(W, H, f.format, f.bind);
    d.ctx->CopyResource(b.get(), a.get());
    auto s = d.texture(W, H, f.format, 0, D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_READ);
    d.ctx->CopyResource(s.get(), b.get());
    ASSERT_EQ(read_staging(d, s.get(), row, rows), data);

    // The other way: written through a staging texture, uploaded by a copy.
    auto up = d.texture(W, H, f.format, 0, D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_WRITE | D3D11_CPU_ACCESS_READ);
    // A different seed from the first pass: a and s still hold the old bytes, so a copy that did
    // nothing would fail the comparison below.
    auto data2 = pattern(f, W, H, f.format + 1000);
    D3D11_MAPPED_SUBRESOURCE m{};
    ASSERT_EQ(d.ctx->Map(up.get(), 0, D3D11_MAP_WRITE, 0, &m), S_OK);
    // Here the padding is on the destination side, so the pitch applies to the mapped pointer.
    for (UINT y = 0; y < rows; ++y) std::memcpy(static_cast<uint8_t*>(m.pData) + y * m.RowPitch, &data2[y * row], row);
    d.ctx->Unmap(up.get(), 0);
    d.ctx->CopyResource(a.get(), up.get());
    d.ctx->CopyResource(s.get(), a.get());
    ASSERT_EQ(read_staging(d, s.get(), row, rows), data2);
  }
}

TEST(Formats, BoxUpdateChangesOnlyTheBox) {
  rig::Device d;
  // One plain colour format, one with depth and stencil together, and one made of blocks.
  const FormatCase cases[] = {kFormats[8], kFormats[18], kFormats[29]};  // RGBA8, D24S8, BC1
  for (const FormatCase& f : cases) {
    SCOPED_TRACE(f.name);
    const UINT W = 16, H = 8, row = W / f.block * f.bytes, rows = H / f.block;
    auto base = pattern(f, W, H, 7);
    auto t = d.texture(W, H, f.format, f.bind, D3D11_USAGE_DEFAULT, 0, 1, base.data(), row);
    // Counted in blocks: 8 x 4 for the first two formats, 2 x 1 for BC1.
    const UINT bw = 8 / f.block, bh = 4 / f.block;  // a box at (4, 4) of 8 x 4 texels
    auto patch = pattern(f, 8, 4, 99);
    // Left, top, front, right, bottom, back, with the last three exclusive. The edges are
    // multiples of 4, as a block-compressed format requires.
    D3D11_BOX box{4, 4, 0, 12, 8, 1};
    // The pitch describes the patch, not the texture: 32 bytes for RGBA8 and 16 for BC1.
    d.ctx->UpdateSubresource(t.get(), 0, &box, patch.data(), bw * f.bytes, 0);
    auto want = base;
    // Applies the same change to the expected bytes. The first patched byte is 4 * 64 + 16 = 272
    // for RGBA8 and 1 * 32 + 8 = 40 for BC1; everything outside the box must keep its base value.
    for (UINT y = 0; y < bh; ++y)
      std::memcpy(&want[(4 / f.block + y) * row + 4 / f.block * f.bytes], &patch[y * bw * f.bytes], bw * f.bytes);
    auto s = d.texture(W, H, f.format, 0, D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_READ);
    d.ctx->CopyResource(s.get(), t.get());
    ASSERT_EQ(read_staging(d, s.get(), row, rows), want);
  }
}

TEST(Formats, SupportQueriesAnswerForTheNamedFormats) {
  rig::Device d;
  for (const FormatCase& f : kFormats) {
    UINT support = 0;
    EXPECT_EQ(d.device->CheckFormatSupport(f.format, &support), S_OK) << f.name;
    // Only bits the table relies on are required; a format may support more than its entry binds.
    if (f.bind & D3D11_BIND_RENDER_TARGET) EXPECT_TRUE(support & D3D11_FORMAT_SUPPORT_RENDER_TARGET) << f.name;
    if (f.bind & D3D11_BIND_DEPTH_STENCIL) EXPECT_TRUE(support & D3D11_FORMAT_SUPPORT_DEPTH_STENCIL) << f.name;
  }
  // Starts at a value that is not the answer, so the zero below must have been written by the
  // call.
  UINT levels = 9;
  // Three samples is a valid question with the answer "none", so the call succeeds and reports no
  // quality levels.
  EXPECT_EQ(d.device->CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM, 3, &levels), S_OK);
  EXPECT_EQ(levels, 0u);
  EXPECT_EQ(d.device->GetFeatureLevel(), D3D_FEATURE_LEVEL_11_0);
}

// Without data the buffer is created with no initial contents. When data is given it must point to
// at least size bytes.
Com<ID3D11Buffer> make_buffer(rig::Device& d, UINT size, D3D11_USAGE usage, UINT bind, UINT cpu,
                              const void* data = nullptr) {
  D3D11_BUFFER_DESC bd{size, usage, bind, cpu, 0, 0};
  D3D11_SUBRESOURCE_DATA init{data, 0, 0};
  Com<ID3D11Buffer> b;
  EXPECT_EQ(d.device->CreateBuffer(&bd, data ? &init : nullptr, b.put()), S_OK);
  return b;
}

// Takes the size in 32-bit words, so words * 4 must not exceed the buffer. Mapping without flags
// waits for the recorded copies into it.
std::vector<uint32_t> read_buffer(rig::Device& d, ID3D11Buffer* staging, UINT words) {
  D3D11_MAPPED_SUBRESOURCE m{};
  EXPECT_EQ(d.ctx->Map(staging, 0, D3D11_MAP_READ, 0, &m), S_OK);
  std::vector<uint32_t> out(words);
  if (m.pData) std::memcpy(out.data(), m.pData, words * 4);
  d.ctx->Unmap(staging, 0);
  return out;
}

TEST(Buffers, DiscardRenamesWhileTheGpuStillReads) {
  rig::Device d;
  auto dyn = make_buffer(d, 64, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE);
  auto s1 = make_buffer(d, 64, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ);
  auto s2 = make_buffer(d, 64, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ);
  D3D11_MAPPED_SUBRESOURCE m{};
  ASSERT_EQ(d.ctx->Map(dyn.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
  std::memset(m.pData, 0x11, 64);
  d.ctx->Unmap(dyn.get(), 0);
  d.ctx->CopyResource(s1.get(), dyn.get());  // recorded, not yet run
  // Kept only as an address to compare with the next map; it is not read after the unmap.
  void* first = m.pData;
  ASSERT_EQ(d.ctx->Map(dyn.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
  EXPECT_NE(m.pData, first);  // the copy above still needs the old contents
  std::memset(m.pData, 0x22, 64);
  d.ctx->Unmap(dyn.get(), 0);
  d.ctx->CopyResource(s2.get(), dyn.get());
  // 64 bytes are 16 words. Finding 0x11 here proves that the second fill did not reach the memory
  // the first copy reads.
  EXPECT_EQ(read_buffer(d, s1.get(), 16), std::vector<uint32_t>(16, 0x11111111));
  EXPECT_EQ(read_buffer(d, s2.get(), 16), std::vector<uint32_t>(16, 0x22222222));
  // Once the GPU is done, a discard reuses memory instead of growing.
  const size_t versions = static_cast<plov::d3d11::Buffer*>(dyn.get())->version_count();
  // Both reads above waited for their copies, so no earlier command still needs a version and each
  // discard can take an existing one.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(d.ctx->Map(dyn.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
    d.ctx->Unmap(dyn.get(), 0);
  }
  EXPECT_EQ(static_cast<plov::d3d11::Buffer*>(dyn.get())->version_count(), versions);
}

TEST(Buffers, NoOverwriteAppendsWithoutRenaming) {
  rig::Device d;
  auto dyn = make_buffer(d, 32, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE);
  auto s = make_buffer(d, 32, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ);
  D3D11_MAPPED_SUBRESOURCE m{};
  ASSERT_EQ(d.ctx->Map(dyn.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
  // Fills the first half only, leaving bytes 16 to 31 for the append.
  std::memset(m.pData, 0xAA, 16);
  d.ctx->Unmap(dyn.get(), 0);
  d.ctx->CopyResource(s.get(), dyn.get());
  void* first = m.pData;
  ASSERT_EQ(d.ctx->Map(dyn.get(), 0, D3D11_MAP_WRITE_NO_OVERWRITE, 0, &m), S_OK);
  // The same address means that the first half is still in place; a renamed buffer would not be
  // bound to hold it.
  EXPECT_EQ(m.pData, first);
  std::memset(static_cast<uint8_t*>(m.pData) + 16, 0xBB, 16);
  d.ctx->Unmap(dyn.get(), 0);
  d.ctx->CopyResource(s.get(), dyn.get());
  auto words = read_buffer(d, s.get(), 8);
  // Word 0 comes from the first map and word 7, bytes 28 to 31, from the second. Both must be
  // there after one copy of the whole buffer.
  EXPECT_EQ(words[0], 0xAAAAAAAAu);
  EXPECT_EQ(words[7], 0xBBBBBBBBu);
}

TEST(Buffers, StagingMapWaitsAndDoNotWaitReportsBusy) {
  rig::Device d;
  uint32_t init[4] = {1, 2, 3, 4};
  auto src = make_buffer(d, 16, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, init);
  auto s = make_buffer(d, 16, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ);
  d.ctx->CopyResource(s.get(), src.get());
  D3D11_MAPPED_SUBRESOURCE m{};
  // The copy has not even been submitted: the GPU cannot have finished it.
  EXPECT_EQ(d.ctx->Map(s.get(), 0, D3D11_MAP_READ, D3D11_MAP_FLAG_DO_NOT_WAIT, &m), DXGI_ERROR_WAS_STILL_DRAWING);
  // The same copy read without the flag: this map waits until the values have arrived.
  EXPECT_EQ(read_buffer(d, s.get(), 4), std::vector<uint32_t>({1, 2, 3, 4}));
  // Maps the usage does not allow.
  EXPECT_EQ(d.ctx->Map(src.get(), 0, D3D11_MAP_READ, 0, &m), E_INVALIDARG);
  // Discard is meant for dynamic buffers, and this one is staging with read access only.
  EXPECT_EQ(d.ctx->Map(s.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m), E_INVALIDARG);
}

TEST(Buffers, ConstantUpdatesAreOrderedBetweenDispatches) {
  rig::Device d;
  const char* src = R"(
RWTexture2D<uint4> target : register(u0);
cbuffer Params : register(b0) { uint4 value; };
[numthreads(1, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) { target[id.xy] = value; }
)";
  auto code = rig::compile(src, "main", "cs_5_0");
  ASSERT_TRUE(code);
  Com<ID3D11ComputeShader> cs;
  ASSERT_EQ(d.device->CreateComputeShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, cs.put()), S_OK);
  uint32_t v1[4] = {1, 2, 3, 4}, v2[4] = {5, 6, 7, 8};
  // Default usage, so the later change goes through UpdateSubresource and takes its place among
  // the commands.
  auto cb = make_buffer(d, 16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, v1);
  Com<ID3D11Texture2D> t[2];
  Com<ID3D11UnorderedAccessView> u[2];
  // One target per dispatch, so that the second result does not overwrite the first.
  for (int i = 0; i < 2; ++i) {
    t[i] = d.texture(1, 1, DXGI_FORMAT_R32G32B32A32_UINT, D3D11_BIND_UNORDERED_ACCESS);
    ASSERT_EQ(d.device->CreateUnorderedAccessView(t[i].get(), nullptr, u[i].put()), S_OK);
  }
  ID3D11Buffer* b = cb.get();
  d.ctx->CSSetShader(cs.get(), nullptr, 0);
  d.ctx->CSSetConstantBuffers(0, 1, &b);
  ID3D11UnorderedAccessView* uv = u[0].get();
  d.ctx->CSSetUnorderedAccessViews(0, 1, &uv, nullptr);
  d.ctx->Dispatch(1, 1, 1);
  // Falls between the dispatches. Applied too early it would give the first target 5, 6, 7, 8;
  // applied too late, the second would get 1, 2, 3, 4.
  d.ctx->UpdateSubresource(cb.get(), 0, nullptr, v2, 0, 0);
  uv = u[1].get();
  d.ctx->CSSetUnorderedAccessViews(0, 1, &uv, nullptr);
  d.ctx->Dispatch(1, 1, 1);
  // Four 32-bit channels make 16 bytes a texel, not the default 4.
  auto a = d.read(t[0].get(), 16), c = d.read(t[1].get(), 16);
  EXPECT_EQ(std::memcmp(a.data(), v1, 16), 0);
  EXPECT_EQ(std::memcmp(c.data(), v2, 16), 0);
}

TEST(Queries, EventCompletesAfterFlush) {
  rig::Device d;
  D3D11_QUERY_DESC qd{D3D11_QUERY_EVENT, 0};
  Com<ID3D11Query> q;
  ASSERT_EQ(d.device->CreateQuery(&qd, q.put()), S_OK);
  BOOL done = FALSE;
  EXPECT_EQ(d.ctx->GetData(q.get(), &done, sizeof done, 0), DXGI_ERROR_INVALID_CALL);  // never ended
  auto t = d.texture(64, 64, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  Com<ID3D11RenderTargetView> rtv;
  ASSERT_EQ(d.device->CreateRenderTargetView(t.get(), nullptr, rtv.put()), S_OK);
  const float c[4] = {1, 0, 0, 1};
  // Gives the GPU some work ahead of the event.
  d.ctx->ClearRenderTargetView(rtv.get(), c);
  d.ctx->End(q.get());
  // With this flag the call may not submit anything, and nothing has been submitted so far, so the
  // event must still be pending.
  EXPECT_EQ(d.ctx->GetData(q.get(), &done, sizeof done, D3D11_ASYNC_GETDATA_DONOTFLUSH), S_FALSE);
  HRESULT hr;
  // Without the flag GetData may flush, which lets the event finish. Any result other than S_FALSE
  // ends the loop, so an error code reaches the check below and does not spin for ever.
  while ((hr = d.ctx->GetData(q.get(), &done, sizeof done, 0)) == S_FALSE) {
  }
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(done, TRUE);
}

}  // namespace

namespace {

TEST(Creation, BadDescriptionsAreRefused) {
  rig::Device d;
  struct TexCase {
    const char* name;
    D3D11_TEXTURE2D_DESC desc;
  } textures[] = {
      {"zero width", {0, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, 0, 0, 0}},
      {"unknown format", {4, 4, 1, 1, DXGI_FORMAT(200), {1, 0}, D3D11_USAGE_DEFAULT, 0, 0, 0}},
      {"too many levels", {4, 4, 4, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, 0, 0, 0}},
      {"multisampled mips", {4, 4, 2, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {4, 0}, D3D11_USAGE_DEFAULT, 0, 0, 0}},
      {"three samples", {4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {3, 0}, D3D11_USAGE_DEFAULT, 0, 0, 0}},
      {"bound staging",
       {4,
        4,
        1,
        1,
        DXGI_FORMAT_R8G8B8A8_UNORM,
        {1, 0},
        D3D11_USAGE_STAGING,
        D3D11_BIND_SHADER_RESOURCE,
        D3D11_CPU_ACCESS_READ,
        0}},
      {"immutable without data",
       {4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_IMMUTABLE, D3D11_BIND_SHADER_RESOURCE, 0, 0}},
      {"block-compressed target",
       {4, 4, 1, 1, DXGI_FORMAT_BC1_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0, 0}},
  };
  // Each entry breaks one rule. A 4 x 4 texture, for example, has levels of 4, 2 and 1 texels, so
  // asking for four is one too many.
  for (const auto& c : textures) {
    Com<ID3D11Texture2D> t;
    // No initial data is passed for any entry, which is the very thing that makes the immutable
    // one invalid.
    EXPECT_EQ(d.device->CreateTexture2D(&c.desc, nullptr, t.put()), E_INVALIDARG) << c.name;
    // A refused call must leave the output pointer null, so that no half-made object gets out.
    EXPECT_FALSE(t) << c.name;
  }
  struct BufCase {
    const char* name;
    D3D11_BUFFER_DESC desc;
  } buffers[] = {
      {"empty", {0, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0}},
      {"constant size not a multiple of 16", {20, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0}},
      {"dynamic without write access", {16, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0}},
      {"staging without access", {16, D3D11_USAGE_STAGING, 0, 0, 0, 0}},
  };
  for (const auto& c : buffers) {
    Com<ID3D11Buffer> b;
    // The constant buffer of 20 bytes fails because the size must be a multiple of 16; the next
    // multiple is 32.
    EXPECT_EQ(d.device->CreateBuffer(&c.desc, nullptr, b.put()), E_INVALIDARG) << c.name;
  }
  // Views that do not fit their resource.
  auto plain = d.texture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
  Com<ID3D11RenderTargetView> rtv;
  // A null description asks for a view of the whole texture in its own format. It is refused
  // because the texture was bound for shader reading only.
  EXPECT_EQ(d.device->CreateRenderTargetView(plain.get(), nullptr, rtv.put()), E_INVALIDARG);
  auto depth = d.texture(4, 4, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL);
  D3D11_DEPTH_STENCIL_VIEW_DESC dd{};
  // The texture holds 24-bit depth with stencil, which a 32-bit float depth view cannot
  // reinterpret.
  dd.Format = DXGI_FORMAT_D32_FLOAT;
  dd.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
  Com<ID3D11DepthStencilView> dsv;
  EXPECT_EQ(d.device->CreateDepthStencilView(depth.get(), &dd, dsv.put()), E_INVALIDARG);
  D3D11_SHADER_RESOURCE_VIEW_DESC sd{};
  sd.Format = DXGI_FORMAT_R16_UNORM;  // another texel size
  sd.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  // First level 0, one level: a valid range, so the format alone is at fault.
  sd.Texture2D = {0, 1};
  Com<ID3D11ShaderResourceView> srv;
  EXPECT_EQ(d.device->CreateShaderResourceView(plain.get(), &sd, srv.put()), E_INVALIDARG);
  sd.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  // The format is now right, but the texture has a single level, so level 3 does not exist.
  sd.Texture2D = {3, 1};  // past the last level
  EXPECT_EQ(d.device->CreateShaderResourceView(plain.get(), &sd, srv.put()), E_INVALIDARG);
  // The fill modes are 2 for wireframe and 3 for solid; 1 is neither.
  D3D11_RASTERIZER_DESC rd{D3D11_FILL_MODE(1), D3D11_CULL_NONE, FALSE, 0, 0, 0, TRUE, FALSE, FALSE, FALSE};
  Com<ID3D11RasterizerState> rs;
  EXPECT_EQ(d.device->CreateRasterizerState(&rd, rs.put()), E_INVALIDARG);
}

}  // namespace

namespace {

TEST(Buffers, PartialUpdateAfterARecordedCopyKeepsTheCopiedBytes) {
  rig::Device d;
  const char* src = R"(
RWTexture2D<uint4> target : register(u0);
cbuffer Params : register(b0) { uint4 value; };
[numthreads(1, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) { target[id.xy] = value; }
)";
  auto code = rig::compile(src, "main", "cs_5_0");
  ASSERT_TRUE(code);
  Com<ID3D11ComputeShader> cs;
  ASSERT_EQ(d.device->CreateComputeShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, cs.put()), S_OK);
  uint32_t a[4] = {1, 2, 3, 4};
  auto from = make_buffer(d, 16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, a);
  // Created without data, so the words the shader sees can come only from the copy and the update.
  auto cb = make_buffer(d, 16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0);
  d.ctx->CopyResource(cb.get(), from.get());  // recorded, not yet run
  const uint32_t patch = 9;
  // For a buffer the box counts bytes from left to right: 8 to 12 is the third word. The other
  // axes span exactly one.
  D3D11_BOX box{8, 0, 0, 12, 1, 1};
  // Has to land on top of the copy. An update that started from the buffer's contents at the time
  // of the call would lose the copied words around the patch.
  d.ctx->UpdateSubresource(cb.get(), 0, &box, &patch, 0, 0);
  auto t = d.texture(1, 1, DXGI_FORMAT_R32G32B32A32_UINT, D3D11_BIND_UNORDERED_ACCESS);
  Com<ID3D11UnorderedAccessView> u;
  ASSERT_EQ(d.device->CreateUnorderedAccessView(t.get(), nullptr, u.put()), S_OK);
  ID3D11Buffer* b = cb.get();
  ID3D11UnorderedAccessView* uv = u.get();
  d.ctx->CSSetShader(cs.get(), nullptr, 0);
  d.ctx->CSSetConstantBuffers(0, 1, &b);
  d.ctx->CSSetUnorderedAccessViews(0, 1, &uv, nullptr);
  d.ctx->Dispatch(1, 1, 1);
  auto px = d.read(t.get(), 16);
  // Words 0, 1 and 3 come from the copy and word 2 from the patch. A 3 in that place would mean
  // that the copy ran after the update.
  const uint32_t want[4] = {1, 2, 9, 4};
  EXPECT_EQ(std::memcmp(px.data(), want, 16), 0);
}

}  // namespace
