// Prints Dear ImGui's Japanese glyph ranges, one "first last" pair of
// hexadecimal code points a line: the characters the launcher's Japanese
// font is asked for, and so the ones its subset must keep.
#include <cstdio>

#include "imgui.h"

int main() {
  ImFontAtlas atlas;
  for (const ImWchar* r = atlas.GetGlyphRangesJapanese(); r[0]; r += 2) std::printf("%04X %04X\n", r[0], r[1]);
  return 0;
}
