// What a headless frame drew, kept through the linker's --wrap over Dear
// ImGui's item registration and its text drawing: every item with an id and
// its rectangle, and every text a widget drew with where it starts. Included
// by one source of a test program whose target links with
//   -Wl,--wrap=_ZN5ImGui7ItemAddERK6ImRectjPS1_i
//   -Wl,--wrap=_ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"

extern "C" {
bool __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect&, ImGuiID, const ImRect*, ImGuiItemFlags);
void __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(ImDrawList*, const ImFont*, float,
                                                                         const ImVec2&, ImU32, const char*, const char*,
                                                                         float, const ImVec4*);
}

namespace launcher_test {

struct DrawnItem {
  ImGuiID id;
  ImRect bb;
};
struct DrawnText {
  std::string text;
  ImVec2 pos;
};
inline std::vector<DrawnItem> g_drawn_items;
inline std::vector<DrawnText> g_drawn_texts;

inline void drawn_clear() {
  g_drawn_items.clear();
  g_drawn_texts.clear();
}
// The texts drawn, one a line.
inline std::string drawn_lines() {
  std::string out;
  for (const DrawnText& t : g_drawn_texts) out += t.text + "\n";
  return out;
}
// The first text drawn that is exactly `text`, or null.
inline const DrawnText* drawn_text(const std::string& text) {
  for (const DrawnText& t : g_drawn_texts)
    if (t.text == text) return &t;
  return nullptr;
}

}  // namespace launcher_test

extern "C" void __wrap__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(
    ImDrawList* list, const ImFont* font, float size, const ImVec2& pos, ImU32 col, const char* begin, const char* end,
    float wrap, const ImVec4* fine_clip) {
  if (begin) launcher_test::g_drawn_texts.push_back({std::string(begin, end ? end : begin + std::strlen(begin)), pos});
  __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(list, font, size, pos, col, begin, end, wrap,
                                                                      fine_clip);
}

extern "C" bool __wrap__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& bb, ImGuiID id, const ImRect* nav_bb,
                                                         ImGuiItemFlags flags) {
  if (id) launcher_test::g_drawn_items.push_back({id, bb});
  return __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(bb, id, nav_bb, flags);
}
