#include "font_check.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstdio>
#include <map>
#include <vector>

#include "imgui.h"

#include "atomic_file.h"

namespace launcher {
namespace {

// The largest glyph outline accepted, in line heights: the rasteriser makes a
// bitmap of the outline's box, and the atlas packer must fit every bitmap.
constexpr FT_Pos kMaxGlyphEms = 4;
// The size a glyph is tried at as the atlas loads it.
constexpr int kTrialPixels = 16;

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
  } else if (face->units_per_EM < 16 || face->num_glyphs < 1 || face->ascender - face->descender < 1) {
    *why = "no usable em square, line height or glyphs";
  } else {
    // Every glyph in font units, as the outline the atlas will scale: the
    // atlas asks FreeType for a pixel height of the line (ascender less
    // descender), so a glyph of a few line heights is a bitmap of a few
    // times the font size; the auto-hinter (kFontAtlasBuilderFlags) moves
    // points within the pixel grid only. A glyph that does not load is
    // skipped by the atlas as well.
    const FT_Pos limit = kMaxGlyphEms * FT_Pos(face->ascender - face->descender);
    ok = true;
    std::vector<bool> loaded(size_t(face->num_glyphs));
    for (FT_Long g = 0; g < face->num_glyphs && ok; ++g) {
      if (FT_Load_Glyph(face, FT_UInt(g), FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM) != 0)
        continue;
      loaded[size_t(g)] = true;
      if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) continue;
      FT_BBox box;
      FT_Outline_Get_CBox(&face->glyph->outline, &box);
      if (box.xMin < -limit || box.yMin < -limit || box.xMax > limit || box.yMax > limit) {
        *why = "a glyph is far larger than its line";
        ok = false;
      }
    }
    // Dear ImGui gives up on an atlas font left without a glyph, so some
    // character of the Latin ranges every atlas font is built with must map
    // to a glyph that loads, also as the atlas loads it.
    bool latin = false;
    if (ok && FT_Set_Pixel_Sizes(face, 0, kTrialPixels) == 0) {
      for (FT_ULong c = 0x20; c <= 0xFF && !latin; ++c) {
        const FT_UInt index = FT_Get_Char_Index(face, c);
        latin = index != 0 && index < loaded.size() && loaded[index] &&
                FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP | FT_LOAD_FORCE_AUTOHINT | FT_LOAD_TARGET_LIGHT) == 0;
      }
    }
    if (ok && !latin) {
      *why = "no Latin character has a glyph that loads";
      ok = false;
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

ImFont* font_atlas_add(ImFontAtlas* atlas, const std::string& bytes, float size, const ImFontConfig& config,
                       const ImWchar* ranges) {
  ImFontConfig c = config;
  c.FontDataOwnedByAtlas = false;
  ImFont* font = atlas->AddFontFromMemoryTTF(const_cast<char*>(bytes.data()), int(bytes.size()), size, &c, ranges);
  if (font && !config.MergeMode) {
    static const ImWchar kAscii[] = {0x0020, 0x007E, 0};
    ImFontConfig fallback;
    fallback.MergeMode = true;
    fallback.SizePixels = size;
    fallback.GlyphRanges = kAscii;
    const ImWchar ellipsis = font->EllipsisChar;
    atlas->AddFontDefault(&fallback);
    font->EllipsisChar = ellipsis;  // the default font names its own; the font's stays
  }
  return font;
}

}  // namespace launcher
