// Fuzzes the font check, and builds every font that passes it into a Dear
// ImGui atlas with the FreeType rasteriser, as the launcher does: whatever
// the check and the atlas's measure let through must build, without a crash
// or an assertion.
#include <cstddef>
#include <cstdint>
#include <string>

#include "atomic_file.h"
#include "font_check.h"
#include "imgui.h"
#include "imgui_freetype.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string why;
  if (!launcher::font_check_memory(data, size, &why)) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  static const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2000, 0x206F, 0};
  ImFontAtlas atlas;
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.FontBuilderFlags = launcher::kFontAtlasBuilderFlags;
  // As the launcher adds it, as its main font and merged into another, at
  // the smallest and the largest size it builds (18 pixels at up to four
  // times the density), and at Dear ImGui's own size; and merged under a
  // real main font at the size that matches its em square to that font's.
  static const std::string dejavu = [] {
    std::string font;
    launcher::read_regular_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", launcher::kFontMaxFileBytes, &font);
    return font;
  }();
  ImFontConfig config, merged;
  merged.MergeMode = true;
  launcher::font_atlas_add(&atlas, bytes, 13, config, kRanges);
  launcher::font_atlas_add(&atlas, bytes, 72, config, kRanges);
  atlas.AddFontDefault();
  launcher::font_atlas_add(&atlas, bytes, 18, merged, kRanges);
  if (!dejavu.empty()) {
    launcher::font_atlas_add(&atlas, dejavu, 18, config, kRanges);
    launcher::font_atlas_add(&atlas, bytes, launcher::font_atlas_merge_size(dejavu, 18, bytes), merged, kRanges);
  }
  if (!launcher::font_atlas_fits(atlas, &why)) return 0;
  // What fits builds: the builder's only refusal is a font FreeType cannot
  // open, which the check has opened. Every glyph it made is within the
  // side the measure holds it to (the measure bounds most glyphs from their
  // unhinted outlines), so none has left its staging block.
  if (!atlas.Build()) __builtin_trap();
  for (const ImFont* font : atlas.Fonts)
    for (const ImFontGlyph& glyph : font->Glyphs)
      if (glyph.X1 - glyph.X0 > launcher::kFontAtlasGlyphMaxSide ||
          glyph.Y1 - glyph.Y0 > launcher::kFontAtlasGlyphMaxSide)
        __builtin_trap();
  return 0;
}
