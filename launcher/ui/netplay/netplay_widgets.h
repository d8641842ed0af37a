// Small drawing helpers the netplay screens share: a theme colour as Dear
// ImGui takes it, and a tooltip that also shows over a disabled control (the
// screens disable controls to say why they are not offered, and the tooltip
// says why).
#pragma once

#include "imgui.h"
#include "launcher_theme.h"

namespace launcher {

// The colour with its own alpha, or with `alpha` in its place when given.
inline ImVec4 col(const ThemeColour& c, float alpha = -1) { return ImVec4(c.r, c.g, c.b, alpha < 0 ? c.a : alpha); }

inline void tooltip(const char* text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

}  // namespace launcher
