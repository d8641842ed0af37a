// The few widgets the screens need that Dear ImGui 1.86 does not have:
// children whose height follows their content, text links, tooltips shown
// after the pointer rests, key tests by named key, and the flag names of
// the newer child-window call. Written once here; every page uses these.
#pragma once

#include "imgui.h"

namespace launcher {

// Child-window options in the newer call's terms.
enum ChildOptions : int {
  kChildBorder = 1 << 0,
  kChildAutoHeight = 1 << 1,   // height follows the content
  kChildTransparent = 1 << 2,  // no background
};

// A child of `width` (0 = the remaining width) and `height` (ignored with
// kChildAutoHeight). An auto-height child takes the content height it
// measured last frame (1 px on its first frame) and measures it again in
// end_child. Returns what BeginChild returns; end_child is due either way.
bool begin_child(const char* id, float width, float height, int options, ImGuiWindowFlags flags = 0);
void end_child();
// The height an auto-height child measured for `id` in the current window.
float child_measured_height(const char* id);

// Text in `colour`, underlined while hovered; true when clicked.
bool text_link(const char* label, const ImVec4& colour);

// True while the last item has been hovered for at least `seconds`;
// `flags` as for IsItemHovered (ImGuiHoveredFlags_AllowWhenDisabled lets
// a disabled item explain itself).
bool item_hovered_for(float seconds, ImGuiHoveredFlags flags = 0);
// A tooltip with `text` once the last item has been hovered `seconds`.
void item_tooltip_after(float seconds, const char* text, ImGuiHoveredFlags flags = 0);

// Key tests by named key, through the back end's key map.
bool named_key_pressed(ImGuiKey key, bool repeat = true);
bool named_key_down(ImGuiKey key);

}  // namespace launcher
