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

// Whether FreeType opens these bytes as a scalable face with a Unicode
// character map, every table inside the file, every glyph that loads within
// a few line heights, and a Latin character (U+0020..U+00FF) with a glyph.
// `why` says what failed.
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
constexpr int kFontAtlasGlyphMaxSide = 255;
constexpr int64_t kFontAtlasMaxArea = int64_t(4096) * 8192;
bool font_atlas_fits(ImFontAtlas& atlas, std::string* why);

// The bytes of the font at `path` for the atlas, read and checked once per
// path and kept for the process; null for a missing or refused font, a
// refusal named in one line on standard error the first time.
const std::string* font_for_atlas(const char* path);

}  // namespace launcher
