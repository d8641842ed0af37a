// Linked into a copy of plov_launcher with the linker's --wrap over Dear
// ImGui's text drawing and item registration: every text a frame draws is
// measured with ImGui's own font (CalcTextSizeA) and set against the space
// it is drawn in, and every item rectangle is kept, so that at exit the
// program lists each text that was cut or that another item covers:
//   [FIT] cut window="..." text="..." width=W room=R
//   [FIT] covered window="..." text="..." by=x0,y0-x1,y1
// Field contents (a typed path scrolls inside its field) are not checked;
// a field's hint is.
#include <cstdio>
#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"

extern "C" {
void __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(ImDrawList*, const ImFont*, float,
                                                                         const ImVec2&, ImU32, const char*, const char*,
                                                                         float, const ImVec4*);
bool __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect&, ImGuiID, const ImRect*, ImGuiItemFlags);
}

namespace {

struct DrawnText {
  ImGuiWindow* window;
  std::string text;
  ImRect rect;
  float room_right;  // the right edge of the space the text may use
  bool covered_check;
  int item_count;  // items of the frame before the text
};
struct Item {
  ImGuiWindow* window;
  ImRect bb;
};

std::vector<DrawnText> g_texts;
std::vector<Item> g_items;
std::set<std::string> g_faults;
bool g_hooked = false;

std::string window_name(ImGuiWindow* w) { return w ? w->Name : "?"; }

bool contains(const ImRect& outer, const ImRect& inner) {
  return inner.Min.x >= outer.Min.x - 1 && inner.Max.x <= outer.Max.x + 1 && inner.Min.y >= outer.Min.y - 1 &&
         inner.Max.y <= outer.Max.y + 1;
}

void check_frame() {
  for (const DrawnText& t : g_texts) {
    if (t.rect.Max.x > t.room_right + 1.0f) {
      char line[512];
      std::snprintf(line, sizeof line, "[FIT] cut window=\"%s\" text=\"%s\" width=%.0f room=%.0f",
                    window_name(t.window).c_str(), t.text.c_str(), t.rect.GetWidth(), t.room_right - t.rect.Min.x);
      g_faults.insert(line);
    }
    if (!t.covered_check) continue;
    for (size_t i = 0; i < g_items.size(); ++i) {
      const Item& it = g_items[i];
      if (it.window != t.window || contains(it.bb, t.rect)) continue;
      const float dx = std::min(it.bb.Max.x, t.rect.Max.x) - std::max(it.bb.Min.x, t.rect.Min.x);
      const float dy = std::min(it.bb.Max.y, t.rect.Max.y) - std::max(it.bb.Min.y, t.rect.Min.y);
      if (dx > 1.5f && dy > 1.5f) {
        char line[512];
        std::snprintf(line, sizeof line, "[FIT] covered window=\"%s\" text=\"%s\" by=%.0f,%.0f-%.0f,%.0f",
                      window_name(t.window).c_str(), t.text.c_str(), it.bb.Min.x, it.bb.Min.y, it.bb.Max.x,
                      it.bb.Max.y);
        g_faults.insert(line);
      }
    }
  }
  g_texts.clear();
  g_items.clear();
}

void report() {
  for (const std::string& f : g_faults) std::fprintf(stderr, "%s\n", f.c_str());
  std::fprintf(stderr, "[FIT] checked\n");
}

void hook_context() {
  if (g_hooked || !GImGui) return;
  g_hooked = true;
  ImGuiContextHook h;
  h.Type = ImGuiContextHookType_EndFramePost;
  h.Callback = [](ImGuiContext*, ImGuiContextHook*) { check_frame(); };
  ImGui::AddContextHook(GImGui, &h);
  ImGuiContextHook s;
  s.Type = ImGuiContextHookType_Shutdown;
  s.Callback = [](ImGuiContext*, ImGuiContextHook*) { g_hooked = false; };
  ImGui::AddContextHook(GImGui, &s);
  static bool reported = false;
  if (!reported) std::atexit(report);
  reported = true;
}

}  // namespace

extern "C" void __wrap__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(
    ImDrawList* list, const ImFont* font, float size, const ImVec2& pos, ImU32 col, const char* begin, const char* end,
    float wrap, const ImVec4* fine_clip) {
  __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(list, font, size, pos, col, begin, end, wrap,
                                                                      fine_clip);
  hook_context();
  if (!GImGui || !begin) return;
  if (!end) end = begin + std::strlen(begin);
  std::string text(begin, end);
  if (text.find_first_not_of(" \t\n") == std::string::npos) return;
  // Only what lies in the window's visible rows is judged.
  const ImVec4 clip = list->_ClipRectStack.Size ? list->_ClipRectStack.back() : list->_Data->ClipRectFullscreen;
  const ImFont* f = font ? font : list->_Data->Font;
  const float s = font ? size : list->_Data->FontSize;
  const ImVec2 extent = f->CalcTextSizeA(s, FLT_MAX, wrap, begin, end);
  const ImRect rect(pos, ImVec2(pos.x + extent.x, pos.y + extent.y));
  if (rect.Max.y <= clip.y || rect.Min.y >= clip.w) return;
  DrawnText t{GImGui->CurrentWindow, text, rect, clip.z, false, int(g_items.size())};
  if (fine_clip) {
    // A field's own text scrolls inside it; its hint must fit.
    const bool field_text = font != nullptr;
    if (field_text && col != ImGui::GetColorU32(ImGuiCol_TextDisabled)) return;
    t.room_right = std::min(t.room_right, fine_clip->z);
  } else {
    t.covered_check = font != nullptr && wrap <= 0;
  }
  g_texts.push_back(std::move(t));
}

extern "C" bool __wrap__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& bb, ImGuiID id, const ImRect* nav_bb,
                                                         ImGuiItemFlags flags) {
  if (GImGui && bb.GetWidth() > 0 && bb.GetHeight() > 0) g_items.push_back({GImGui->CurrentWindow, bb});
  return __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(bb, id, nav_bb, flags);
}
