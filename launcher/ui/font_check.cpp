#include "font_check.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <thread>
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

// FreeType, started once for the checks; null when it does not start.
FT_Library freetype() {
  static FT_Library library = [] {
    FT_Library started = nullptr;
    return FT_Init_FreeType(&started) == 0 ? started : nullptr;
  }();
  return library;
}

// The pixel box FreeType's smooth rasteriser makes for an outline: every
// pixel the outline's control box touches.
void outline_pixels(const FT_Outline& outline, int64_t* width, int64_t* height) {
  FT_BBox box;
  FT_Outline_Get_CBox(&outline, &box);
  *width = ((int64_t(box.xMax) + 63) >> 6) - (int64_t(box.xMin) >> 6);
  *height = ((int64_t(box.yMax) + 63) >> 6) - (int64_t(box.yMin) >> 6);
}

// The name a refusal gives an atlas source: its own, or its place.
std::string source_name(const ImFontConfig& config, int index) {
  if (config.Name[0]) return config.Name;
  return "font " + std::to_string(index + 1) + ", " + std::to_string(int(config.SizePixels)) + "px";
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
  FT_Library library = freetype();
  if (!library) {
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
    // The box of all glyphs the font gives (its header's, in font units), as
    // the outline the atlas will scale: the atlas asks FreeType for a pixel
    // height of the line (ascender less descender), so a glyph of a few line
    // heights is a bitmap of a few times the font size. A font may give a
    // box smaller than its glyphs; the glyphs the atlas makes are measured
    // one by one before it builds (font_atlas_fits).
    const FT_Pos limit = kMaxGlyphEms * FT_Pos(face->ascender - face->descender);
    const FT_BBox& box = face->bbox;
    ok = box.xMin >= -limit && box.yMin >= -limit && box.xMax <= limit && box.yMax <= limit;
    if (!ok) *why = "its glyphs' box is far larger than its line";
    // Dear ImGui gives up on an atlas font left without a glyph, so some
    // character of the Latin ranges every atlas font is built with must map
    // to a glyph that loads as the atlas loads it.
    bool latin = false;
    if (ok && FT_Set_Pixel_Sizes(face, 0, kTrialPixels) == 0) {
      for (FT_ULong c = 0x20; c <= 0xFF && !latin; ++c) {
        const FT_UInt index = FT_Get_Char_Index(face, c);
        latin = index != 0 &&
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

namespace {

// The load the builder makes of each glyph with kFontAtlasBuilderFlags:
// outlines only, through the light auto-hinter; the same outline unhinted;
// and the builder's load of a source rasterised unhinted.
constexpr FT_Int32 kHintedLoad = FT_LOAD_NO_BITMAP | FT_LOAD_FORCE_AUTOHINT | FT_LOAD_TARGET_LIGHT;
constexpr FT_Int32 kMeasureLoad = FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING;
constexpr FT_Int32 kUnhintedLoad = kHintedLoad | FT_LOAD_NO_HINTING;

// One atlas source as the builder opens it: its face at its pixel size.
struct MeasuredSource {
  const ImFontConfig* config = nullptr;
  std::string name;
  std::string refusal;  // why the source cannot be measured; empty when it can
  bool hinted = true;
  FT_Int32 load = kHintedLoad;  // the builder's load of its glyphs
  double em_pixels = 0;         // the em square's height at its size
};

// Opens a source's face at its size as the builder does; false with the
// reason in `refusal` when FreeType refuses it.
bool open_source(FT_Library library, const ImFontConfig& config, FT_Face* face, std::string* refusal) {
  *face = nullptr;
  if (!config.FontData || config.FontDataSize <= 0 ||
      FT_New_Memory_Face(library, static_cast<const FT_Byte*>(config.FontData), FT_Long(config.FontDataSize),
                         FT_Long(config.FontNo), face) != 0) {
    *face = nullptr;
    *refusal = "FreeType cannot open it";
    return false;
  }
  // The builder asks for a line of the whole pixels of the font's size. A
  // size FreeType refuses (a font whose em square comes to less than half
  // a pixel) leaves the glyphs at no size the file can be held to.
  FT_Size_RequestRec request = {FT_SIZE_REQUEST_TYPE_REAL_DIM, 0, FT_Long(uint32_t(config.SizePixels)) * 64, 0, 0};
  if (FT_Select_Charmap(*face, FT_ENCODING_UNICODE) != 0) {
    *refusal = "no Unicode character map";
    return false;
  }
  if (FT_Request_Size(*face, &request) != 0) {
    *refusal = "FreeType has no glyphs at this size";
    return false;
  }
  return true;
}

// A glyph the atlas will make, and what measuring it found.
struct GlyphJob {
  int source;
  uint32_t code;
  FT_UInt index;
  // Unmeasured until a thread measures it; skipped when it does not load
  // as the builder loads it (the builder skips it as well).
  enum : uint8_t { kUnmeasured, kSkipped, kBounded, kLoaded, kNoShape } state = kUnmeasured;
  int64_t width = 0, height = 0;
};

// Measures glyphs[begin, end) with a FreeType library and faces of its own,
// so that parts of the list are measured at once on several threads.
void measure_glyphs(const std::vector<MeasuredSource>& sources, std::vector<GlyphJob>& glyphs, size_t begin,
                    size_t end) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return;  // every glyph left unmeasured: the caller refuses the atlas
  FT_Face face = nullptr;
  int open = -1;
  std::string refusal;
  for (size_t i = begin; i < end; ++i) {
    GlyphJob& job = glyphs[i];
    const MeasuredSource& source = sources[size_t(job.source)];
    if (job.source != open) {
      if (face) FT_Done_Face(face);
      open = job.source;
      if (!open_source(library, *source.config, &face, &refusal) && face) {
        FT_Done_Face(face);
        face = nullptr;
      }
    }
    if (!face) continue;
    const FT_GlyphSlot slot = face->glyph;
    // Unhinted first: the bound of what the hinter makes of it is enough
    // unless it passes the limit.
    if (source.hinted && FT_Load_Glyph(face, job.index, kMeasureLoad) == 0 && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      FT_BBox box;
      FT_Outline_Get_CBox(&slot->outline, &box);
      const PixelBox bound = font_hinted_pixels_bound(box.xMin, box.yMin, box.xMax, box.yMax, source.em_pixels);
      if (bound.width <= kFontAtlasGlyphMaxSide && bound.height <= kFontAtlasGlyphMaxSide) {
        job.state = GlyphJob::kBounded;
        job.width = bound.width;
        job.height = bound.height;
        continue;
      }
    }
    // Over the limit, unhinted, or not an outline unhinted: the glyph as the
    // builder makes it decides.
    if (FT_Load_Glyph(face, job.index, source.load) != 0) {
      job.state = GlyphJob::kSkipped;
      continue;
    }
    job.state = GlyphJob::kLoaded;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      outline_pixels(slot->outline, &job.width, &job.height);
    } else if (slot->format == FT_GLYPH_FORMAT_BITMAP) {
      job.width = slot->bitmap.width;
      job.height = slot->bitmap.rows;
    } else {
      job.state = GlyphJob::kNoShape;
    }
  }
  if (face) FT_Done_Face(face);
  FT_Done_FreeType(library);
}

}  // namespace

bool font_atlas_fits(ImFontAtlas& atlas, std::string* why) {
  why->clear();
  FT_Library library = freetype();
  if (!library) {
    *why = "FreeType did not start";
    return false;
  }
  const int64_t padding = atlas.TexGlyphPadding;
  int64_t area = 0;
  // The characters each destination font has a glyph for so far (a merged
  // source adds only those its font does not have yet, as the builder does),
  // and whether any of them loads.
  struct Destination {
    std::vector<bool> chars = std::vector<bool>(0x10000);
    bool loaded = false;
    std::vector<size_t> unconfirmed;  // glyphs measured by their bound, not loaded as the builder loads them
  };
  std::map<const ImFont*, Destination> destinations;
  char line[160];
  // Which glyph each character of each source's ranges gets, in the order
  // the builder takes them; the faces stay open to confirm a load below.
  std::vector<MeasuredSource> sources(size_t(atlas.ConfigData.Size));
  std::vector<FT_Face> faces(sources.size(), nullptr);
  std::vector<GlyphJob> glyphs;
  std::vector<size_t> first_glyph(sources.size() + 1, 0);
  for (int i = 0; i < atlas.ConfigData.Size; ++i) {
    const ImFontConfig& config = atlas.ConfigData[i];
    MeasuredSource& source = sources[size_t(i)];
    source.config = &config;
    source.name = source_name(config, i);
    first_glyph[size_t(i)] = glyphs.size();
    first_glyph[size_t(i) + 1] = glyphs.size();
    const unsigned flags = config.FontBuilderFlags | atlas.FontBuilderFlags;
    if (flags != kFontAtlasBuilderFlags && flags != (kFontAtlasBuilderFlags | kFontSourceUnhinted)) {
      source.refusal = "rasterised with other options than measured";
      continue;
    }
    // Without hinting, the outline measured is the one the builder draws.
    source.hinted = (flags & kFontSourceUnhinted) == 0;
    source.load = source.hinted ? kHintedLoad : kUnhintedLoad;
    if (!open_source(library, config, &faces[size_t(i)], &source.refusal)) continue;
    const FT_Face face = faces[size_t(i)];
    source.em_pixels = double(face->size->metrics.y_scale) / 65536 * face->units_per_EM / 64;
    Destination& to = destinations[config.DstFont];
    const ImWchar* ranges = config.GlyphRanges ? config.GlyphRanges : atlas.GetGlyphRangesDefault();
    for (const ImWchar* range = ranges; range[0] && range[1]; range += 2) {
      for (uint32_t c = range[0]; c <= range[1]; ++c) {
        if (to.chars[c]) continue;
        const FT_UInt index = FT_Get_Char_Index(face, c);
        if (index == 0) continue;
        to.chars[c] = true;
        glyphs.push_back({i, c, index});
      }
    }
    first_glyph[size_t(i) + 1] = glyphs.size();
  }
  // Each glyph's load costs about the same, so the list is cut into equal
  // runs, one a thread, of at least a few hundred glyphs.
  const size_t threads = std::clamp<size_t>(glyphs.size() / 512, 1, 4);
  std::vector<std::thread> workers;
  for (size_t t = 1; t < threads; ++t)
    workers.emplace_back(measure_glyphs, std::cref(sources), std::ref(glyphs), glyphs.size() * t / threads,
                         glyphs.size() * (t + 1) / threads);
  measure_glyphs(sources, glyphs, 0, glyphs.size() / threads);
  for (std::thread& worker : workers) worker.join();
  // What was found, in the builder's order: the first refusal is named.
  bool ok = true;
  for (size_t i = 0; i < sources.size() && ok; ++i) {
    const MeasuredSource& source = sources[i];
    if (!source.refusal.empty()) {
      *why = source.name + ": " + source.refusal;
      ok = false;
      break;
    }
    Destination& to = destinations[source.config->DstFont];
    for (size_t g = first_glyph[i]; g < first_glyph[i + 1]; ++g) {
      const GlyphJob& job = glyphs[g];
      if (job.state == GlyphJob::kSkipped) continue;
      if (job.state == GlyphJob::kUnmeasured) {
        std::snprintf(line, sizeof line, ": the glyph of U+%04X could not be measured", unsigned(job.code));
        *why = source.name + line;
        ok = false;
        break;
      }
      if (job.state == GlyphJob::kNoShape) {
        std::snprintf(line, sizeof line, ": the glyph of U+%04X is neither an outline nor a bitmap",
                      unsigned(job.code));
        *why = source.name + line;
        ok = false;
        break;
      }
      if (job.width > kFontAtlasGlyphMaxSide || job.height > kFontAtlasGlyphMaxSide) {
        std::snprintf(line, sizeof line, ": the glyph of U+%04X is %lld by %lld pixels, over %d a side",
                      unsigned(job.code), (long long)job.width, (long long)job.height, kFontAtlasGlyphMaxSide);
        *why = source.name + line;
        ok = false;
        break;
      }
      if (job.state == GlyphJob::kLoaded) to.loaded = true;
      if (job.state == GlyphJob::kBounded) to.unconfirmed.push_back(g);
      area += (job.width + padding) * (job.height + padding);
    }
  }
  // The builder gives up on a font with no glyph that loads as it loads
  // them: a font whose glyphs were all measured by their bound has one of
  // them loaded so, until one loads.
  for (auto& [font, to] : destinations) {
    for (size_t k = 0; ok && !to.loaded && k < to.unconfirmed.size(); ++k) {
      const GlyphJob& job = glyphs[to.unconfirmed[k]];
      to.loaded = FT_Load_Glyph(faces[size_t(job.source)], job.index, sources[size_t(job.source)].load) == 0;
    }
  }
  for (FT_Face face : faces)
    if (face) FT_Done_Face(face);
  if (!ok) return false;
  for (const ImFontAtlasCustomRect& r : atlas.CustomRects) {
    if (r.Font) destinations[r.Font].loaded = true;  // a glyph drawn by the launcher
    if (r.Width > kFontAtlasGlyphMaxSide || r.Height > kFontAtlasGlyphMaxSide) {
      std::snprintf(line, sizeof line, "a custom rectangle is %d by %d pixels, over %d a side", r.Width, r.Height,
                    kFontAtlasGlyphMaxSide);
      *why = line;
      return false;
    }
    area += (r.Width + padding) * (r.Height + padding);
  }
  // Dear ImGui stops on an assertion for a font left with no glyph at all.
  for (int i = 0; i < atlas.Fonts.Size; ++i) {
    const auto it = destinations.find(atlas.Fonts[i]);
    if (it == destinations.end() || !it->second.loaded) {
      *why = "font " + std::to_string(i + 1) + " has no glyph";
      return false;
    }
  }
  // The packer places the rectangles, tallest first, in a texture 4096
  // pixels wide (for this much) and at most 32768 high; a quarter of that is
  // the most the fonts may ask for, the rest left for the gaps between
  // rectangles of unlike heights (and the texture within what drivers take).
  if (area > kFontAtlasMaxArea) {
    std::snprintf(line, sizeof line, "the glyphs need %lld pixels, over the %lld the atlas holds", (long long)area,
                  (long long)kFontAtlasMaxArea);
    *why = line;
    return false;
  }
  return true;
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

PixelBox font_hinted_pixels_bound(int64_t x_min, int64_t y_min, int64_t x_max, int64_t y_max, double em_pixels) {
  // A size too small to hold to this bound gives a bound over every limit:
  // such a glyph is measured hinted.
  if (!(em_pixels >= 1)) return {INT64_MAX / 4, INT64_MAX / 4};
  constexpr double kAcross = 2 * 64, kDown = 3 * 64;  // slack on each side, 26.6
  const double stretch = 1 + 2 / em_pixels;
  const double width = double(x_max - x_min) + 2 * kAcross;
  const double height = double(y_max - y_min) * stretch + 2 * kDown;
  // A box of n pixels (26.6) touches at most ceil(n) + 1 pixel columns.
  auto pixels = [](double v) { return v >= 0 && v < 1e15 ? int64_t(std::ceil(v / 64)) + 1 : INT64_MAX / 4; };
  return {pixels(width), pixels(height)};
}

float font_atlas_merge_size(const std::string& main, float size, const std::string& merged) {
  FT_Library library = freetype();
  if (!library || main.empty() || merged.empty() || !(size >= 1)) return size;
  FT_Face faces[2] = {nullptr, nullptr};
  const std::string* bytes[2] = {&main, &merged};
  for (int i = 0; i < 2; ++i)
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes[i]->data()), FT_Long(bytes[i]->size()), 0,
                           &faces[i]) != 0)
      faces[i] = nullptr;
  // The em square's height in pixels when the builder asks for a line of
  // `pixels` whole pixels; 0 when FreeType refuses the size.
  auto em_at = [](FT_Face face, int64_t pixels) {
    FT_Size_RequestRec request = {FT_SIZE_REQUEST_TYPE_REAL_DIM, 0, FT_Long(pixels) * 64, 0, 0};
    if (pixels < 1 || FT_Request_Size(face, &request) != 0) return 0.0;
    return double(face->size->metrics.y_scale) / 65536 * face->units_per_EM / 64;
  };
  float chosen = size;
  const double target = faces[0] && faces[1] ? em_at(faces[0], int64_t(uint32_t(size))) : 0;
  const int64_t line = faces[1] ? int64_t(faces[1]->ascender) - faces[1]->descender : 0;
  if (target > 0 && line > 0 && faces[1]->units_per_EM > 0) {
    // FreeType may round the scale to whole pixels an em, so the sizes
    // around the proportional one are tried and the nearest em kept.
    const double guess = std::round(target * double(line) / faces[1]->units_per_EM);
    if (guess >= 1 && guess < 1 << 20) {
      double best = -1;
      for (int64_t pixels = int64_t(guess) - 1; pixels <= int64_t(guess) + 1; ++pixels) {
        const double em = em_at(faces[1], pixels);
        if (em > 0 && (best < 0 || std::fabs(em - target) < best)) {
          best = std::fabs(em - target);
          chosen = float(pixels);
        }
      }
    }
  }
  for (FT_Face face : faces)
    if (face) FT_Done_Face(face);
  return chosen;
}

}  // namespace launcher
