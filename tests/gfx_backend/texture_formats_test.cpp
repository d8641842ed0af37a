// Guest texture formats: every code's upload bytes against the Python
// reference of the swizzled layout and the texel bit layouts, the tables and
// classes at their edges, palettes, YUV, and an upload read back from the
// renderer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/texture_formats.h"
#include "rig.h"
#include "texel_reference.h"

namespace {

// Returns the bytes that would be uploaded for one level. d3d8_prepare_level allocates a buffer
// only when the guest bytes can't be used as they are. A null out therefore means the first n
// guest bytes are the result, so guest must hold at least that many. The copy is taken before the
// buffer goes back to free.
std::vector<uint8_t> prepare(uint32_t code, uint32_t w, uint32_t h, const std::vector<uint8_t>& guest,
                             uint32_t palette = 0) {
  void* out = nullptr;
  uint32_t pitch = 0, rows = 0;
  const size_t n =
      d3d8_prepare_level(code, w, h, guest.data(), d3d8_format_row_bytes(code, w), palette, &out, &pitch, &rows);
  EXPECT_EQ(n, size_t(pitch) * rows);
  const auto* p = static_cast<const uint8_t*>(out ? out : guest.data());
  std::vector<uint8_t> bytes(p, p + n);
  std::free(out);
  return bytes;
}

// Two lowercase digits per byte with no separators, as the reference prints them, so a whole level
// stays one whitespace-delimited word. b has room for two digits and the terminator.
std::string hex(const std::vector<uint8_t>& v) {
  std::string s;
  char b[3];
  for (uint8_t x : v) std::snprintf(b, sizeof b, "%02x", x), s += b;
  return s;
}

TEST(TextureFormats, EveryCodeMatchesTheReference) {
  const std::string command = "python3 " PLOV_SOURCE_DIR "/tests/gfx_backend/texel_reference.py";
  FILE* f = popen(command.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string text;
  char buffer[65536];
  // The output is collected whole before parsing, so the exit status is known before any line is
  // compared.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  // A reference that fails half way stops the test here instead of passing on the cases it did
  // print.
  ASSERT_EQ(pclose(f), 0);
  // Only one stderr capture may be open at a time, so it must be closed below before another test
  // opens its own.
  testing::internal::CaptureStderr();  // the unknown codes' messages
  std::istringstream lines(text);
  uint32_t code, w, h, cases = 0;
  std::string expected;
  while (lines >> code >> w >> h >> expected) {
    // Block formats need d3d8_level_bytes because they have no whole number of bytes per texel:
    // code 12 has 4 bits, and 4 / 8 is 0. Codes above 122 count as 4 bytes per texel.
    size_t size = d3d8_format_is_block_compressed(code) ? d3d8_level_bytes(code, w, h)
                                                        : size_t(w) * h * (code > 122 ? 4 : d3d8_format_bits(code) / 8);
    EXPECT_EQ(hex(prepare(code, w, h, guest_bytes(code, w, h, size))), expected)
        << "code " << code << " " << w << "x" << h;
    ++cases;
  }
  testing::internal::GetCapturedStderr();
  // Without this floor, an empty output would run no comparison and still pass.
  EXPECT_GT(cases, 700u);
}

TEST(TextureFormats, SwizzleEdges) {
  // 4 x 2: x mask 0b101, y mask 0b010.
  std::vector<uint8_t> guest{0, 1, 2, 3, 4, 5, 6, 7}, out(8);
  d3d8_unswizzle(guest.data(), out.data(), 4, 2, 1);
  // Texel (2, 0) has x = 0b10, which the x mask spreads to 0b100, so the third output byte is
  // guest byte 4. Row 1 adds 0b010 to each index of row 0, giving 2, 3, 6, 7.
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 1, 4, 5, 2, 3, 6, 7}));
  // A 1 x 1 level of a swizzled code is its guest bytes.
  for (uint32_t code : {0u, 6u, 7u, 33u, 69u, 200u}) {
    // 16 bytes cover the widest code here, 69 with its 128 bits. The resize then cuts them to one
    // texel.
    auto g = guest_bytes(code, 1, 1, 16);
    g.resize(code > 122 ? 4 : d3d8_format_bits(code) / 8);
    auto p = prepare(code, 1, 1, g);
    // Code 7 is left out because its alpha byte is overwritten, which the next check covers.
    if (!d3d8_format_needs_conversion(code) && code != 7) EXPECT_EQ(p, g) << code;
  }
  // XRGB texels arrive opaque.
  std::vector<uint8_t> xrgb(16, 0);
  // The input is all zero, so a 255 in byte 3 of a texel can only come from the conversion.
  auto p = prepare(7, 2, 2, xrgb);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p[i * 4 + 3], 255);
}

// Codes 56 and 57 move the low alpha bits to the top of the 16-bit texel: 0x0001 becomes 0x8000
// and 0x000F becomes 0xF000. Code 36 has luma in the even bytes and code 37 in the odd ones. With
// neutral chroma of 128, luma 235 gives white and 16 gives black.
TEST(TextureFormats, ConversionEdges) {
  struct Case {
    uint32_t code;
    std::vector<uint8_t> guest, host;
  } cases[] = {
      {56, {0x01, 0x00}, {0x00, 0x80}},
      {57, {0x0F, 0x00}, {0x00, 0xF0}},
      {36, {235, 128, 235, 128}, {255, 255, 255, 255, 255, 255, 255, 255}},
      {37, {128, 16, 128, 16}, {0, 0, 0, 255, 0, 0, 0, 255}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out(c.host.size());
    // The YUV codes take a width of 2 because two texels share four bytes.
    d3d8_convert_texels(c.code, c.code >= 36 && c.code <= 37 ? 2 : 1, 1, c.guest.data(), out.data(), 0);
    EXPECT_EQ(out, c.host) << c.code;
  }
  // An odd YUV row repeats its last full texel.
  std::vector<uint8_t> yuv{16, 128, 235, 128, 81, 90}, out(12);
  d3d8_convert_texels(36, 3, 1, yuv.data(), out.data(), 0);
  // The trailing 81, 90 is half a pair and lacks the second chroma value, so texel 2 must equal
  // texel 1 instead of being computed from bytes past the row.
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 8, out.end()), std::vector<uint8_t>(out.begin() + 4, out.begin() + 8));
}

TEST(TextureFormats, TablesAndSizes) {
  // bits is the size of a guest texel and host_bits that of the uploaded one. They differ where
  // the conversion widens texels, as for codes 0 and 11, from 8 to 32.
  struct Case {
    uint32_t code, dxgi, bits, host_bits;
  } cases[] = {{0, 87, 8, 32},    {12, 71, 4, 4},    {30, 88, 32, 32}, {42, 45, 32, 32},  {69, 2, 128, 128},
               {81, 4, 128, 128}, {102, 42, 32, 32}, {119, 77, 8, 8},  {122, 16, 64, 64}, {11, 87, 8, 32}};
  for (const auto& c : cases) {
    EXPECT_EQ(d3d8_format_dxgi(c.code), c.dxgi) << c.code;
    EXPECT_EQ(d3d8_format_bits(c.code), c.bits) << c.code;
    EXPECT_EQ(d3d8_format_host_bits(c.code), c.host_bits) << c.code;
  }
  EXPECT_EQ(d3d8_format_bits(200), 32u);
  EXPECT_EQ(d3d8_format_host_bits(200), 32u);
  EXPECT_TRUE(d3d8_format_is_depth(85) && !d3d8_format_is_depth(87));
  EXPECT_TRUE(d3d8_format_is_linear(36) && !d3d8_format_is_linear(35));
  EXPECT_TRUE(d3d8_format_is_swizzled(100) && d3d8_format_is_swizzled(123) && !d3d8_format_is_swizzled(12));
  EXPECT_TRUE(d3d8_format_is_palette(11) && !d3d8_format_is_palette(0));
  // Block rows round up to whole blocks of 4 texels: 5 texels take 2 blocks, 16 bytes at 8 per
  // block or 32 at 16, and 3 texels still take one.
  EXPECT_EQ(d3d8_format_row_bytes(12, 5), 16u);
  EXPECT_EQ(d3d8_format_row_bytes(15, 5), 32u);
  EXPECT_EQ(d3d8_format_row_bytes(200, 5), 20u);
  EXPECT_EQ(d3d8_format_row_bytes(12, 3), 8u);
  // Level 3 of a 64 x 64 32-bit chain; a 4 x 4 block chain's 2 x 2 and 1 x 1 levels take a block each.
  EXPECT_EQ(d3d8_chain_offset(6, 64, 64, 3), 16384u + 4096 + 1024);
  EXPECT_EQ(d3d8_chain_offset(12, 4, 4, 3), 24u);
  // The 8 x 2 level takes two 16-byte blocks. The 4 x 1, 2 x 1 and 1 x 1 levels take one each,
  // with the height held at 1, for 80 bytes in all.
  EXPECT_EQ(d3d8_chain_offset(15, 8, 2, 4), 16u * 2 + 16 + 16 + 16);
}

// Both lookups fall in one capture, so a repeated message would make the text differ from want.
// Code 20, for example, is reported as 0x14.
TEST(TextureFormats, UnknownCodeIsSaidOncePerCode) {
  for (uint32_t code : {20u, 77u, 100u, 150u}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(d3d8_format_dxgi(code), uint32_t(DXGI_FORMAT_R8G8B8A8_UNORM));
    EXPECT_EQ(d3d8_format_dxgi(code), uint32_t(DXGI_FORMAT_R8G8B8A8_UNORM));
    const std::string said = testing::internal::GetCapturedStderr();
    char want[64];
    std::snprintf(want, sizeof want, "D3D8: Unknown format 0x%X, using R8G8B8A8\n", code);
    // Said at most once; once exactly unless an earlier test looked it up.
    EXPECT_TRUE(said == want || said.empty()) << said;
    testing::internal::CaptureStderr();
    // By now the code has been looked up at least twice, so silence is required whatever ran
    // earlier.
    d3d8_format_dxgi(code);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

TEST(TextureFormats, Palettes) {
  EXPECT_EQ(d3d8_palette_entries(2)[7], 0xFF070707u);
  // This compares pointers: an index out of range reads palette 0 itself, while setting one out of
  // range, as with 4 below, returns null.
  EXPECT_EQ(d3d8_palette_entries(9), d3d8_palette_entries(0));
  uint32_t red[256];
  for (auto& e : red) e = 0xFFFF0000u;
  red[3] = 0x80112233u;
  d3d8_palette(1, red);
  std::vector<uint8_t> indices{3, 0}, out(8);
  d3d8_convert_texels(11, 2, 1, indices.data(), out.data(), 1);
  // Entries are stored as 0xAARRGGBB and come out low byte first, so index 3 gives 33 22 11 80.
  EXPECT_EQ(out, (std::vector<uint8_t>{0x33, 0x22, 0x11, 0x80, 0x00, 0x00, 0xFF, 0xFF}));
  EXPECT_EQ(d3d8_palette(4, red), nullptr);
  // Null colours put the grey ramp back, which also keeps the red palette from reaching later
  // tests.
  EXPECT_EQ(d3d8_palette(1, nullptr)[3], 0xFF030303u);
}

TEST(TextureFormats, UploadReadsBackUnswizzled) {
  rig::start();
  // A 4 x 2 swizzled B8G8R8A8 texture of code 6: texel n holds n in every byte.
  rhi_texture* t = rig::texture(4, 2, d3d8_format_dxgi(6), D3D11_BIND_SHADER_RESOURCE);
  ASSERT_NE(t, nullptr);
  std::vector<uint8_t> guest(32);
  for (int i = 0; i < 32; ++i) guest[i] = uint8_t(i / 4);
  d3d8_upload_level(t, 6, 4, 2, 0, guest.data(), 16, 0);
  std::vector<uint8_t> back(32);
  ASSERT_EQ(rhi_read_texture(t, 0, back.data(), 16), 0);
  const uint8_t order[8] = {0, 1, 4, 5, 2, 3, 6, 7};
  // All four bytes of a texel are equal, so checking the first is enough to place it.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(back[i * 4], order[i]) << i;
  rhi_release_texture(t);
  // A converted code: luminance 0x40 becomes an opaque grey texel.
  t = rig::texture(2, 2, d3d8_format_dxgi(0), D3D11_BIND_SHADER_RESOURCE);
  std::vector<uint8_t> l(4, 0x40);
  // The pitch of 2 is that of the one-byte guest texels. The read back below uses 8, for two
  // texels of 4 bytes.
  d3d8_upload_level(t, 0, 2, 2, 0, l.data(), 2, 0);
  back.assign(16, 0);
  ASSERT_EQ(rhi_read_texture(t, 0, back.data(), 8), 0);
  EXPECT_EQ(back, (std::vector<uint8_t>{0x40, 0x40, 0x40, 255, 0x40, 0x40, 0x40, 255, 0x40, 0x40, 0x40, 255, 0x40, 0x40,
                                        0x40, 255}));
  rhi_release_texture(t);
}

}  // namespace
