// Font files checked before Dear ImGui sees them. A font is read by us into
// memory (a regular file, opened without blocking, at most kFontMaxFileBytes)
// and opened with FreeType as the atlas builder will open it; only a font
// that passes is handed to the atlas, from memory. A damaged font would
// otherwise crash or abort inside the rasteriser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "imgui_freetype.h"

namespace launcher {

constexpr size_t kFontMaxFileBytes = 32u << 20;

// How the atlas rasterises the fonts that pass: FreeType's auto-hinter, light,
// so that no program of the font's own (TrueType hinting instructions, which
// may move points anywhere) runs on the way to the bitmaps.
constexpr unsigned kFontAtlasBuilderFlags =
    ImGuiFreeTypeBuilderFlags_ForceAutoHint | ImGuiFreeTypeBuilderFlags_LightHinting;
// A source font's own flags (ImFontConfig::FontBuilderFlags, added to the
// atlas's) for one rasterised without hinting: its bitmaps are its outlines
// as they are. The Japanese font is: the auto-hinter spent most of the
// atlas's build on its three thousand ideographs, whose strokes lie closer
// than a pixel at these sizes, so snapping them gains little.
constexpr unsigned kFontSourceUnhinted = ImGuiFreeTypeBuilderFlags_NoHinting;

// Whether FreeType opens these bytes as a scalable face with a Unicode
// character map, every table inside the file, a box of all glyphs (the one
// the font gives) within a few line heights, and a Latin character
// (U+0020..U+00FF) with a glyph that loads. The cost does not grow with the
// number of glyphs: which glyphs the atlas makes, and how large, is measured
// by font_atlas_fits. `why` says what failed.
bool font_check_memory(const uint8_t* data, size_t size, std::string* why);

enum class FontRead { kOk, kMissing, kRefused };

// Reads and checks the font at `path` into `bytes`. kMissing when nothing is
// there (no message needed); kRefused with the reason in `why`.
FontRead font_read_checked(const char* path, std::string* bytes, std::string* why);

// Adds checked font bytes to the atlas from memory (the atlas never owns
// them; they must outlive it). A font that starts a new atlas font (not
// merged) gets the default font's printable ASCII merged in where it has
// none of its own, so that a font of symbols still shows text.
ImFont* font_atlas_add(ImFontAtlas* atlas, const std::string& bytes, float size, const ImFontConfig& config,
                       const ImWchar* ranges);

// Whether Build() can place every glyph the atlas's fonts ask for, measured
// as the FreeType rasteriser will make them: each source font at its pixel
// size over its ranges (the first source of a merged font giving a character
// its glyph), with kFontAtlasBuilderFlags, and the custom rectangles beside
// them. Dear ImGui's builder checks none of this: it stages each glyph's
// pixels in blocks of 256 KiB and writes a larger glyph past its block, and
// stops on an assertion for a glyph the packer cannot place. So each glyph
// must be at most kFontAtlasGlyphMaxSide pixels a side, and all together at
// most kFontAtlasMaxArea pixels. `why` names the font and what failed.
//
// Each glyph's outline is loaded as it is drawn but without hinting, which
// costs a quarter of a hinted load. A source rasterised unhinted
// (kFontSourceUnhinted) is measured by it exactly; for the others it is held
// to font_hinted_pixels_bound, and a glyph whose bound passes a limit is
// loaded hinted, as the builder loads it, and its own pixels decide. Flags
// other than these two sets are refused, as not measured.
constexpr int kFontAtlasGlyphMaxSide = 255;
constexpr int64_t kFontAtlasMaxArea = int64_t(4096) * 8192;
bool font_atlas_fits(ImFontAtlas& atlas, std::string* why);

// The most pixels, across and down, of the bitmap that FreeType's light
// auto-hinter (kFontAtlasBuilderFlags) makes of an outline whose unhinted
// control box is x_min..x_max by y_min..y_max (26.6 pixels) at a size where
// the em square is `em_pixels` high. That hinter moves points across by
// less than a pixel; down, it stretches the whole glyph so that the font's
// x-height lands on a pixel, by at most two pixels over the em square (or
// over the font's tallest alignment zone, which is larger), and moves each
// edge by under a pixel more as it snaps it. The bound allows the stretch
// and two pixels across and three down on each side; an em square under a
// pixel gives no bound (every limit passed).
struct PixelBox {
  int64_t width;
  int64_t height;
};
PixelBox font_hinted_pixels_bound(int64_t x_min, int64_t y_min, int64_t x_max, int64_t y_max, double em_pixels);

// The whole pixel size at which to add a font merged into an atlas font of
// `size` pixels whose first source is `main`, so that the merged font's em
// square comes out as high as the main font's: the builder asks FreeType for
// a line (ascender less descender) of the size, and fonts put different
// shares of their line into the em square (Lato all of it, Noto Sans CJK two
// thirds, Noto Sans Symbols 2 three fifths), so at one size the merged
// glyphs would be drawn smaller than the text around them. `size` when
// either font does not open.
float font_atlas_merge_size(const std::string& main, float size, const std::string& merged);

// The bytes of the font at `path` for the atlas, read and checked once per
// path and kept for the process; null for a missing or refused font, a
// refusal named in one line on standard error the first time.
const std::string* font_for_atlas(const char* path);

}  // namespace launcher
