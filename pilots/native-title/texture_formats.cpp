// Guest texture format codes: the host DXGI format, bits per texel, the
// classes of codes, row and level sizes, the console's swizzled layout, the
// texel conversions for layouts Direct3D 11 has no format for, and the
// upload of one level. Also the four palettes of the palette-index format.
#include <atomic>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/texture_formats.h"

namespace {

// Answers size and class questions about guest format codes and turns one guest level into rows
// the host can take. d3d8_upload_level calls d3d8_prepare_level, which unswizzles first and
// converts second, and yields a heap buffer, or null when the caller's data can be used directly.
// The tables and code sets must agree: each code in kConverted needs its case in
// d3d8_convert_texels, and kExpanded must name those whose output grows to 32 bits. The shared
// state is the four palettes and the record of unknown codes already reported.
constexpr uint32_t kLastCode = 122;

// Host DXGI format of each code 0..122 (0 = no entry: drawn as R8G8B8A8).
constexpr uint8_t kDxgi[kLastCode + 1] = {87, 87, 86,  86, 115, 85, 87, 87,  31, 51,   // 0-9
                                          51, 87, 71,  31, 74,  77, 86, 85,  87, 87,   // 10-19
                                          0,  51, 49,  49, 51,  65, 87, 87,  86, 115,  // 20-29
                                          88, 65, 87,  54, 41,  34, 87, 87,  16, 85,   // 30-39
                                          49, 49, 45,  45, 55,  54, 45, 45,  55, 54,   // 40-49
                                          56, 37, 10,  56, 37,  85, 86, 115, 28, 87,   // 50-59
                                          28, 86, 115, 28, 87,  28, 35, 35,  11, 2,    // 60-69
                                          16, 41, 16,  16, 13,  2,  24, 0,   24, 24,   // 70-79
                                          24, 4,  26,  26, 45,  45, 40, 83,  71, 74,   // 80-89
                                          77, 54, 41,  34, 16,  10, 2,  35,  35, 11,   // 90-99
                                          0,  57, 42,  41, 16,  16, 13, 4,   24, 24,   // 100-109
                                          24, 24, 26,  26, 45,  45, 40, 83,  74, 77,   // 110-119
                                          71, 2,  16};                                 // 120-122

// Sizes here are those of the guest texel before conversion; d3d8_format_host_bits gives the size
// after it. Block codes show their average of 4 or 8 bits, but their sizes are computed from whole
// blocks.
constexpr uint8_t kBits[kLastCode + 1] = {
    8,   8,   16, 16, 16, 16,  32, 32, 32, 16,  16, 8,   4,  32, 8,  8,   // 0-15
    16,  16,  32, 8,  32, 16,  16, 16, 16, 8,   16, 8,   16, 16, 32, 8,   // 16-31
    16,  16,  32, 32, 16, 16,  64, 16, 16, 16,  32, 32,  16, 16, 32, 32,  // 32-47
    16,  16,  16, 32, 64, 16,  32, 16, 16, 16,  32, 32,  32, 16, 16, 32,  // 48-63
    32,  32,  32, 32, 64, 128, 64, 32, 64, 64,  64, 128, 32, 32, 32, 32,  // 64-79
    32,  128, 32, 32, 32, 32,  32, 8,  4,  8,   8,  16,  32, 32, 64, 64,  // 80-95
    128, 32,  32, 64, 32, 16,  32, 32, 64, 64,  64, 128, 32, 32, 32, 32,  // 96-111
    32,  32,  32, 32, 32, 8,   8,  8,  4,  128, 64};                      // 112-122

// A set of codes 0..255 as four 64-bit words.
struct code_set {
  uint64_t words[4];
  // Values come in pairs, so a single code is written twice, as in 12, 12. Code 90 sets bit 26 of
  // word 1, since 90 = 64 + 26.
  constexpr code_set(std::initializer_list<int> ranges) : words{} {
    // Pairs of first and last code.
    for (auto it = ranges.begin(); it != ranges.end(); it += 2)
      for (int c = *it; c <= *(it + 1); ++c) words[c >> 6] |= uint64_t(1) << (c & 63);
  }
  // Codes from 256 up answer false instead of indexing past the four words.
  constexpr bool has(uint32_t c) const { return c < 256 && ((words[c >> 6] >> (c & 63)) & 1); }
};

constexpr code_set kBlock{12, 12, 14, 15, 87, 90, 117, 120};
constexpr code_set kDepth{42, 49, 84, 86, 114, 116};
constexpr code_set kLinear{16, 24, 27, 32, 36, 37, 46, 49, 53, 55, 61, 65, 91, 99, 103, 104, 121, 122};
constexpr code_set kSwizzled{0, 11, 13, 13, 25, 26, 33, 35, 38, 41, 50, 52, 56, 60, 66, 83, 100, 100, 123, 255};
constexpr code_set kConverted{0,  1,  9,  9,  11, 11, 19, 19, 24, 24, 26, 27, 32, 32, 36,  37,  52,  52,
                              56, 57, 61, 62, 68, 69, 75, 76, 78, 78, 95, 96, 99, 99, 108, 109, 121, 121};
// The converted codes that widen to four bytes per texel. The rest of kConverted keep their guest
// size, and output buffers are sized from this difference.
constexpr code_set kExpanded{0, 1, 11, 11, 19, 19, 26, 27, 32, 32, 36, 37};

// One bit for each code 0..255, set once that code has been reported.
std::atomic<uint64_t> reported_unknown[4];

uint32_t palettes[4][256];
std::atomic<bool> palettes_ready{false};

// Opaque grey with the index in all three colours: entry 128 is 0xFF808080.
void grey_ramp(uint32_t* p) {
  for (uint32_t i = 0; i < 256; ++i) p[i] = 0xFF000000u | (i * 0x010101u);
}

void ensure_palettes() {
  if (palettes_ready.load(std::memory_order_acquire)) return;
  for (auto& p : palettes) grey_ramp(p);
  palettes_ready.store(true, std::memory_order_release);
}

// Bytes per guest texel of a swizzled or copied code (above 122: 4).
uint32_t texel_bytes(uint32_t code) { return code > kLastCode ? 4 : kBits[code] / 8; }

uint8_t clamp_byte(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Fixed-point conversion with 8 fractional bits; adding 128 rounds before the shift. Bytes go out
// as blue, green, red, alpha. With U and V at 128, Y = 16 gives 0 and Y = 235 gives (298 x 219 +
// 128) >> 8 = 255. Values outside that range are clamped.
void yuv_texel(uint8_t* out, int y_, int u_, int v_) {
  const int y = 298 * (y_ - 16), u = u_ - 128, v = v_ - 128;
  out[0] = clamp_byte((y + 516 * u + 128) >> 8);
  out[1] = clamp_byte((y - 100 * u - 208 * v + 128) >> 8);
  out[2] = clamp_byte((y + 409 * v + 128) >> 8);
  out[3] = 255;
}

// These helpers go through memcpy because texel data may sit at an odd address, where a direct
// cast would be undefined.
uint16_t load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Reverses the order of `words` words of `size` bytes each within one texel.
void reverse_words(uint8_t* d, const uint8_t* s, uint32_t words, uint32_t size) {
  // Four words A B C D become D C B A, while the bytes inside each word keep their order. Source
  // and destination must not overlap.
  for (uint32_t i = 0; i < words; ++i) std::memcpy(d + i * size, s + (words - 1 - i) * size, size);
}

}  // namespace

extern "C" {

uint32_t d3d8_format_dxgi(uint32_t code) {
  // Codes 20, 77 and 100 have a zero entry, so they are reported and answered like codes above the
  // table.
  if (code <= kLastCode && kDxgi[code]) return kDxgi[code];
  // Said once per code: a title that uploads one odd format every frame
  // would otherwise fill the log.
  if (code < 256) {
    const uint64_t bit = uint64_t(1) << (code & 63);
    // fetch_or returns the bits from before, so only the call that first sets the bit prints, even
    // when threads race.
    if (!(reported_unknown[code >> 6].fetch_or(bit) & bit))
      std::fprintf(stderr, "D3D8: Unknown format 0x%X, using R8G8B8A8\n", code);
  } else {
    std::fprintf(stderr, "D3D8: Unknown format 0x%X, using R8G8B8A8\n", code);
  }
  return DXGI_FORMAT_R8G8B8A8_UNORM;
}

uint32_t d3d8_format_bits(uint32_t code) { return code > kLastCode ? 32 : kBits[code]; }
int d3d8_format_is_block_compressed(uint32_t code) { return kBlock.has(code); }
int d3d8_format_is_depth(uint32_t code) { return kDepth.has(code); }
int d3d8_format_is_linear(uint32_t code) { return kLinear.has(code); }
// Codes above the table count as swizzled, including those past 255, for which the set itself says
// no.
int d3d8_format_is_swizzled(uint32_t code) { return code > kLastCode || kSwizzled.has(code); }
int d3d8_format_needs_conversion(uint32_t code) { return kConverted.has(code); }
// Follows d3d8_convert_texels: expanded codes and those above the table have 32-bit host texels,
// the others keep their guest size.
uint32_t d3d8_format_host_bits(uint32_t code) { return code > kLastCode || kExpanded.has(code) ? 32 : kBits[code]; }
int d3d8_format_is_palette(uint32_t code) { return code == 11; }

static uint32_t block_bytes(uint32_t code) { return code == 12 || code == 88 || code == 120 ? 8 : 16; }

uint32_t d3d8_format_row_bytes(uint32_t code, uint32_t width) {
  // A partly covered block counts as a whole one: width 5 gives (5 + 3) >> 2 = 2 blocks, 16 bytes
  // for code 12.
  if (kBlock.has(code)) return ((width + 3) >> 2) * block_bytes(code);
  if (code > kLastCode) return width * 4;
  return width * kBits[code] / 8;
}

uint32_t d3d8_level_bytes(uint32_t code, uint32_t width, uint32_t height) {
  if (kBlock.has(code)) {
    const uint32_t bw = (width + 3) >> 2, bh = (height + 3) >> 2;
    // A zero dimension still counts as one block, so a block-compressed level is never empty.
    return (bw ? bw : 1) * (bh ? bh : 1) * block_bytes(code);
  }
  if (code > kLastCode) return width * 4 * height;
  return (kBits[code] * width / 8) * height;
}

// Levels lie one after another without padding, and each dimension halves down to 1 at least. For
// code 12 at 8x8, level 2 starts at 32 + 8 = 40.
uint32_t d3d8_chain_offset(uint32_t code, uint32_t width, uint32_t height, uint32_t level) {
  uint32_t total = 0;
  for (uint32_t i = 0; i < level; ++i) {
    const uint32_t w = width >> i ? width >> i : 1, h = height >> i ? height >> i : 1;
    total += d3d8_level_bytes(code, w, h);
  }
  return total;
}

void d3d8_unswizzle(const void* source, void* destination, uint32_t width, uint32_t height, uint32_t bytes) {
  uint32_t xmask = 0, ymask = 0, bit = 1;
  const uint32_t larger = width > height ? width : height;
  // Deals index bits alternately to x and y until the smaller side runs out; the larger side takes
  // the rest. For 8x4, xmask is 1 + 4 + 16 = 21 and ymask is 2 + 8 = 10. The masks cover the image
  // exactly only when both sides are powers of two.
  for (uint32_t s = 1; s < larger; s <<= 1) {
    if (s < width) xmask |= bit, bit <<= 1;
    if (s < height) ymask |= bit, bit <<= 1;
  }
  const auto* src = static_cast<const uint8_t*>(source);
  auto* dst = static_cast<uint8_t*>(destination);
  uint32_t yoff = 0;
  for (uint32_t y = 0; y < height; ++y) {
    uint32_t xoff = 0;
    uint8_t* row = dst + size_t(y) * width * bytes;
    switch (bytes) {
      case 1:
        // Subtracting the mask and masking again adds one within the mask's own bits. With xmask
        // 21 the offsets run 0, 1, 4, 5, 16, 17, 20, 21 and then wrap to 0; texel (3, 1) of the
        // 8x4 image is read from 5 + 2 = 7.
        for (uint32_t x = 0; x < width; ++x, xoff = (xoff - xmask) & xmask) row[x] = src[yoff + xoff];
        break;
      case 2:
        for (uint32_t x = 0; x < width; ++x, xoff = (xoff - xmask) & xmask)
          std::memcpy(row + x * 2, src + size_t(yoff + xoff) * 2, 2);
        break;
      case 4:
        for (uint32_t x = 0; x < width; ++x, xoff = (xoff - xmask) & xmask)
          std::memcpy(row + x * 4, src + size_t(yoff + xoff) * 4, 4);
        break;
      default:
        for (uint32_t x = 0; x < width; ++x, xoff = (xoff - xmask) & xmask)
          std::memcpy(row + size_t(x) * bytes, src + size_t(yoff + xoff) * bytes, bytes);
        break;
    }
    yoff = (yoff - ymask) & ymask;
  }
}

const uint32_t* d3d8_palette_entries(uint32_t n) {
  ensure_palettes();
  // A number above 3 reads palette 0 here, whereas d3d8_palette returns null for it.
  return palettes[n > 3 ? 0 : n];
}

const uint32_t* d3d8_palette(uint32_t n, const void* bytes) {
  ensure_palettes();
  if (n > 3) return nullptr;
  // The caller must supply all 256 entries, 1024 bytes; null puts the grey ramp back.
  if (bytes)
    std::memcpy(palettes[n], bytes, sizeof palettes[n]);
  else
    grey_ramp(palettes[n]);
  return palettes[n];
}

void d3d8_convert_texels(uint32_t code, uint32_t width, uint32_t height, const void* source, void* destination,
                         uint32_t palette) {
  const auto* s = static_cast<const uint8_t*>(source);
  auto* d = static_cast<uint8_t*>(destination);
  const size_t count = size_t(width) * height;
  switch (code) {
    case 0:
    case 19:
      // Byte 0x40 becomes 0xFF404040, so the texel is opaque.
      for (size_t i = 0; i < count; ++i) store32(d + i * 4, 0xFF000000u | s[i] * 0x010101u);
      return;
    case 1:
    case 27:
      // Here the byte fills alpha as well: 0x40 becomes 0x40404040.
      for (size_t i = 0; i < count; ++i) store32(d + i * 4, s[i] * 0x01010101u);
      return;
    case 9:
    case 24:
      for (size_t i = 0; i < count; ++i) {
        const uint16_t v = load16(s + i * 2);
        // Keeps the top five bits, moves the low five up by three and drops the middle six: 0x801F
        // becomes 0x80F8.
        store16(d + i * 2, uint16_t((v & 0xF800) | ((v & 0x1F) << 3)));
      }
      return;
    case 11: {
      const uint32_t* p = d3d8_palette_entries(palette);
      for (size_t i = 0; i < count; ++i) store32(d + i * 4, p[s[i]]);
      return;
    }
    case 26:
    case 32:
      for (size_t i = 0; i < count; ++i) {
        // The first byte fills the three colour channels and the second becomes alpha.
        const uint8_t l = s[i * 2], a = s[i * 2 + 1];
        d[i * 4] = d[i * 4 + 1] = d[i * 4 + 2] = l;
        d[i * 4 + 3] = a;
      }
      return;
    case 36:
    case 37: {
      // Pairs of texels share U and V; an odd last texel repeats the one before.
      const int y0 = code == 36 ? 0 : 1, u = code == 36 ? 1 : 0, y1 = code == 36 ? 2 : 3, v = code == 36 ? 3 : 2;
      // Code 36 stores a pair as Y0 U Y1 V, code 37 as U Y0 V Y1. Width 5 gives two pairs for
      // texels 0 to 3, and texel 4 then repeats texel 3.
      const uint32_t pairs = width / 2;
      for (uint32_t row = 0; row < height; ++row) {
        const uint8_t* sr = s + size_t(row) * width * 2;
        uint8_t* dr = d + size_t(row) * width * 4;
        for (uint32_t p = 0; p < pairs; ++p) {
          const uint8_t* q = sr + p * 4;
          yuv_texel(dr + p * 8, q[y0], q[u], q[v]);
          yuv_texel(dr + p * 8 + 4, q[y1], q[u], q[v]);
        }
        if (width & 1) {
          if (width > 1)
            std::memcpy(dr + (width - 1) * 4, dr + (width - 2) * 4, 4);
          else
            yuv_texel(dr, sr[y0], sr[u], sr[v]);
        }
      }
      return;
    }
    case 52:
    case 68:
    case 95:
    case 99:
      for (size_t i = 0; i < count; ++i) reverse_words(d + i * 8, s + i * 8, 4, 2);
      return;
    case 56:
    case 61:
      for (size_t i = 0; i < count; ++i) {
        const uint16_t v = load16(s + i * 2);
        // Rotates right by one, so the lowest bit becomes the highest: 0x8001 becomes 0xC000.
        store16(d + i * 2, uint16_t((v >> 1) | (v << 15)));
      }
      return;
    case 57:
    case 62:
      for (size_t i = 0; i < count; ++i) {
        const uint16_t v = load16(s + i * 2);
        // Rotates right by four: 0x1234 becomes 0x4123.
        store16(d + i * 2, uint16_t((v >> 4) | (v << 12)));
      }
      return;
    case 76:
    case 78:
    case 108:
    case 109:
      for (size_t i = 0; i < count; ++i) {
        const uint32_t v = load32(s + i * 4);
        // Exchanges the ten-bit fields at bits 0 and 20; the field at bit 10 and the top two bits
        // stay. 0x000003FF becomes 0x3FF00000.
        store32(d + i * 4, (v & 0xC00FFC00u) | ((v & 0x3FFu) << 20) | ((v >> 20) & 0x3FFu));
      }
      return;
    case 69:
    case 75:
    case 96:
    case 121:
      for (size_t i = 0; i < count; ++i) reverse_words(d + i * 16, s + i * 16, 4, 4);
      return;
    default:
      std::memcpy(d, s, count * texel_bytes(code));
      return;
  }
}

size_t d3d8_prepare_level(uint32_t code, uint32_t width, uint32_t height, const void* data, uint32_t pitch,
                          uint32_t palette, void** out, uint32_t* out_pitch, uint32_t* rows) {
  *out = nullptr;
  // Blocks go up straight from the caller's data, so out stays null. Rows then counts block rows:
  // height 6 gives 2.
  if (kBlock.has(code)) {
    *rows = (height + 3) >> 2;
    *out_pitch = pitch;
    return size_t(*rows) * pitch;
  }
  *rows = height;
  *out_pitch = pitch;
  const uint32_t bytes = texel_bytes(code);
  const void* level = data;
  void* swizzled = nullptr;
  if (d3d8_format_is_swizzled(code)) {
    swizzled = std::malloc(size_t(width) * height * bytes);
    if (!swizzled) {
      if (code == 7) pilot_gfx_stop("XRGB texture preparation allocation failed");
    } else {
      d3d8_unswizzle(data, swizzled, width, height, bytes);
      // The fourth byte of code 7 is forced to 255, because the host format it maps to reads that
      // byte as alpha.
      if (code == 7)
        for (size_t i = 0; i < size_t(width) * height; ++i) static_cast<uint8_t*>(swizzled)[i * 4 + 3] = 255;
      level = swizzled;
      *out_pitch = width * bytes;
    }
  }
  if (kConverted.has(code)) {
    const uint32_t host = d3d8_format_host_bits(code) / 8;
    void* converted = std::malloc(size_t(width) * height * host);
    if (converted) {
      d3d8_convert_texels(code, width, height, level, converted, palette);
      // The conversion read from this buffer, so it can go only now. From here the caller owns the
      // converted one and must release it with free.
      std::free(swizzled);
      *out = converted;
      *out_pitch = width * host;
      return size_t(height) * *out_pitch;
    }
  }
  *out = swizzled;
  return size_t(height) * *out_pitch;
}

void d3d8_upload_level(rhi_texture* texture, uint32_t code, uint32_t width, uint32_t height, uint32_t level,
                       const void* data, uint32_t pitch, uint32_t palette) {
  if (!rhi_ready() || !texture) return;
  void* temporary = nullptr;
  uint32_t row_pitch = 0, rows = 0;
  d3d8_prepare_level(code, width, height, data, pitch, palette, &temporary, &row_pitch, &rows);
  // A null temporary means the caller's own data is uploaded with its own pitch. The last argument
  // is the size of the whole level, counted in block rows for block codes.
  rhi_update_texture(texture, level, nullptr, temporary ? temporary : data, row_pitch, rows * row_pitch);
  // Freed only after the update has read from it; free accepts the null left when no buffer was
  // made.
  std::free(temporary);
}

}  // extern "C"
