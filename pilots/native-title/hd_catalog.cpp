// The HD replacement catalog's byte format: a header of "PLOVHD1\0" and a
// candidate count, then 108-byte candidate records with nothing after the
// last. Every rule is checked here, on bytes already read, so the reader of
// the file and the fuzz target share one parser.
#include <cstring>

#include "pilots/native-title/hd_replacements.h"

namespace {

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool power_of_two(uint32_t v) { return v && !(v & (v - 1)); }

}  // namespace

extern "C" {

int pilot_gfx_hd_record_parse(const uint8_t* bytes, pilot_gfx_hd_record* out) {
  pilot_gfx_hd_record r{};
  r.native_format = le32(bytes);
  r.native_width = le32(bytes + 4);
  r.native_height = le32(bytes + 8);
  r.native_bytes = le32(bytes + 12);
  r.art_width = le32(bytes + 16);
  r.art_height = le32(bytes + 20);
  r.art_bytes = le32(bytes + 24);
  std::memcpy(r.native_head, bytes + 28, 16);
  std::memcpy(r.native_digest, bytes + 44, 32);
  std::memcpy(r.art_digest, bytes + 76, 32);
  const uint64_t w = r.native_width, h = r.native_height;
  if (w < 4 || w > 1024 || h < 4 || h > 1024) return 0;
  uint64_t native = 0;
  switch (r.native_format) {
    case 14:
      if (!power_of_two(r.native_width) || !power_of_two(r.native_height)) return 0;
      native = w * h;
      break;
    case 17:
      if (w % 32) return 0;
      native = w * h * 2;
      break;
    case 18:
      native = w * h * 4;
      break;
    default:
      return 0;
  }
  if (r.native_bytes != native) return 0;
  const uint64_t aw = r.art_width, ah = r.art_height;
  if (aw > 4096 || ah > 4096 || (aw != 2 * w && aw != 4 * w)) return 0;
  if (h * aw != w * ah) return 0;
  if (r.art_bytes != aw * ah * 4) return 0;
  if (out) *out = r;
  return 1;
}

int32_t pilot_gfx_hd_catalog_parse(const uint8_t* data, size_t length, pilot_gfx_hd_record* out) {
  if (!data || length < PILOT_GFX_HD_HEADER_BYTES) return -1;
  if (std::memcmp(data, "PLOVHD1\0", 8) != 0) return -1;
  const uint32_t n = le32(data + 8);
  if (n > PILOT_GFX_HD_MAX_CANDIDATES) return -1;
  // Exactly n records and nothing after the last.
  if (length != PILOT_GFX_HD_HEADER_BYTES + size_t(n) * PILOT_GFX_HD_RECORD_BYTES) return -1;
  for (uint32_t i = 0; i < n; ++i)
    if (!pilot_gfx_hd_record_parse(data + PILOT_GFX_HD_HEADER_BYTES + size_t(i) * PILOT_GFX_HD_RECORD_BYTES,
                                   out ? out + i : nullptr))
      return -1;
  return int32_t(n);
}

}  // extern "C"
