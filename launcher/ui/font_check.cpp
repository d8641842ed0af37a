#include "font_check.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <map>

#include "atomic_file.h"

namespace launcher {
namespace {

// The size the glyphs are tried at, and the largest glyph accepted at that
// size: an outline many times its em square is a broken or hostile font
// whose bitmaps would take the atlas builder's memory.
constexpr int kTrialPixels = 16;
constexpr long kMaxGlyphPixels = kTrialPixels * 16;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Every table of an sfnt font (TrueType or OpenType) lies inside the file.
// FreeType drops a table that does not and goes on with the glyphs blank,
// so a font that breaks this is refused as damaged instead.
bool sfnt_tables_inside(const uint8_t* data, size_t size) {
  if (size < 12) return false;
  const uint32_t tag = be32(data);
  if (tag != 0x00010000u && tag != 0x74727565u && tag != 0x4F54544Fu) return true;  // not a single sfnt
  const size_t count = size_t(data[4]) << 8 | data[5];
  if (12 + count * 16 > size) return false;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* record = data + 12 + i * 16;
    const uint64_t offset = be32(record + 8), length = be32(record + 12);
    if (offset > size || length > size - offset) return false;
  }
  return true;
}

}  // namespace

bool font_check_memory(const uint8_t* data, size_t size, std::string* why) {
  why->clear();
  if (!data || size == 0) {
    *why = "empty file";
    return false;
  }
  if (size > kFontMaxFileBytes) {
    *why = "larger than 32 MiB";
    return false;
  }
  static FT_Library library = nullptr;
  if (!library && FT_Init_FreeType(&library) != 0) {
    library = nullptr;
    *why = "FreeType did not start";
    return false;
  }
  if (!sfnt_tables_inside(data, size)) {
    *why = "a table lies outside the file";
    return false;
  }
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(library, data, FT_Long(size), 0, &face) != 0) {
    *why = "FreeType cannot open it";
    return false;
  }
  bool ok = false;
  if (!FT_IS_SCALABLE(face)) {
    *why = "not a scalable font";
  } else if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
    *why = "no Unicode character map";
  } else if (FT_Set_Pixel_Sizes(face, 0, kTrialPixels) != 0) {
    *why = "cannot be sized";
  } else {
    ok = true;
    // The printable Latin glyphs the font has must load and keep to bounds;
    // the atlas builder skips a glyph that fails to load, so a failure here
    // stands for a damaged glyph table.
    for (FT_ULong c = 0x20; c < 0x7F && ok; ++c) {
      const FT_UInt index = FT_Get_Char_Index(face, c);
      if (index == 0) continue;
      if (FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP) != 0) {
        *why = "a glyph does not load";
        ok = false;
      } else {
        const FT_Glyph_Metrics& m = face->glyph->metrics;
        if (m.width / 64 > kMaxGlyphPixels || m.height / 64 > kMaxGlyphPixels || m.width < 0 || m.height < 0) {
          *why = "a glyph is out of bounds";
          ok = false;
        }
      }
    }
  }
  FT_Done_Face(face);
  return ok;
}

FontRead font_read_checked(const char* path, std::string* bytes, std::string* why) {
  bytes->clear();
  why->clear();
  if (!path || !path[0]) return FontRead::kMissing;
  switch (read_regular_file(path, kFontMaxFileBytes, bytes)) {
    case ReadStatus::kOk:
      break;
    case ReadStatus::kMissing:
      return FontRead::kMissing;
    case ReadStatus::kNotRegular:
      *why = "not a regular file";
      return FontRead::kRefused;
    case ReadStatus::kTooLarge:
      *why = "larger than 32 MiB";
      return FontRead::kRefused;
    case ReadStatus::kFailed:
      *why = "cannot be read";
      return FontRead::kRefused;
  }
  if (!font_check_memory(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), why)) {
    bytes->clear();
    return FontRead::kRefused;
  }
  return FontRead::kOk;
}

const std::string* font_for_atlas(const char* path) {
  static std::map<std::string, std::string> fonts;
  if (!path || !path[0]) return nullptr;
  auto it = fonts.find(path);
  if (it == fonts.end()) {
    std::string bytes, why;
    if (font_read_checked(path, &bytes, &why) == FontRead::kRefused)
      std::fprintf(stderr, "[launcher] font not used: %s (%s); the default font stands in\n", path, why.c_str());
    it = fonts.emplace(path, std::move(bytes)).first;
  }
  return it->second.empty() ? nullptr : &it->second;
}

}  // namespace launcher
