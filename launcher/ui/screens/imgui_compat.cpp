/*
 * Builds the page widgets on plain ImGui calls plus a little state kept between frames.
 * begin_child and end_child must pair up: the first pushes an entry on a stack and uses last
 * frame's height, the second pops it and stores the new height in the parent window's storage. The
 * hover timer is shared by all items, so it follows one item at a time.
 */
#include "imgui_compat.h"

#include <string>
#include <vector>

#include "imgui_internal.h"

namespace launcher {
namespace {

// Open auto-height children, innermost last: their storage key and the
// window that holds that storage.
struct OpenChild {
  ImGuiID key;
  ImGuiStorage* storage;
  bool auto_height;
};
std::vector<OpenChild> g_open_children;

// The item the pointer rests on and since when.
ImGuiID g_hover_id = 0;
double g_hover_since = 0;
int g_hover_frame = -1;

// The id depends on the current window and id stack, so the key has to be made before the child is
// begun and looked up from the same place.
ImGuiID measure_key(const char* id) { return ImGui::GetID((std::string("##height:") + id).c_str()); }

}  // namespace

float child_measured_height(const char* id) { return ImGui::GetStateStorage()->GetFloat(measure_key(id), 0.0f); }

bool begin_child(const char* id, float width, float height, int options, ImGuiWindowFlags flags) {
  const bool auto_height = options & kChildAutoHeight;
  const ImGuiID key = measure_key(id);
  // Fetched before BeginChild, after which the current window, and so its storage, is the child's.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  if (auto_height) {
    const float measured = storage->GetFloat(key, 0.0f);
    // A height of 0 would make BeginChild fill the remaining space, hence 1 until a measurement
    // exists.
    height = measured > 0 ? measured : 1.0f;
    flags |= ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  }
  if (options & kChildTransparent) ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  const bool shown = ImGui::BeginChild(id, ImVec2(width, height), (options & kChildBorder) != 0, flags);
  // Popped at once, so that children nested inside keep their normal background.
  if (options & kChildTransparent) ImGui::PopStyleColor();
  g_open_children.push_back({key, storage, auto_height});
  return shown;
}

void end_child() {
  if (g_open_children.empty()) return;
  const OpenChild c = g_open_children.back();
  g_open_children.pop_back();
  if (c.auto_height) {
    // The content's bottom edge within the child, padding included.
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    // CursorMaxPos is a screen position that moves with scrolling, so the scroll is added back.
    // With a bottom at 340, the window at 100, no scroll and padding 8, the height is 248.
    const float content = w->DC.CursorMaxPos.y - w->Pos.y + w->Scroll.y + w->WindowPadding.y;
    c.storage->SetFloat(c.key, content > 1.0f ? content : 1.0f);
  }
  ImGui::EndChild();
}

bool text_link(const char* label, const ImVec4& colour) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 size = ImGui::CalcTextSize(label, nullptr, true);
  ImGui::PushID(label);
  const bool clicked = ImGui::InvisibleButton("##link", ImVec2(size.x > 0 ? size.x : 1, size.y > 0 ? size.y : 1));
  const bool hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  ImDrawList* d = ImGui::GetWindowDrawList();
  const ImU32 c = ImGui::GetColorU32(colour);
  // Leaves out any "##" suffix, matching the size measured above.
  d->AddText(pos, c, label, ImGui::FindRenderedTextEnd(label));
  if (hovered) {
    d->AddLine(ImVec2(pos.x, pos.y + size.y), ImVec2(pos.x + size.x, pos.y + size.y), c, 1.0f);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  return clicked;
}

bool item_hovered_for(float seconds, ImGuiHoveredFlags flags) {
  if (!ImGui::IsItemHovered(flags)) return false;
  const ImGuiID id = ImGui::GetItemID();
  const double now = ImGui::GetTime();
  const int frame = ImGui::GetFrameCount();
  // A different item, or a pause of more than one frame, restarts the wait.
  if (id != g_hover_id || frame > g_hover_frame + 1) {
    g_hover_id = id;
    g_hover_since = now;
  }
  // Updated on each hovered frame; a gap here is what restarts the wait.
  g_hover_frame = frame;
  return now - g_hover_since >= seconds;
}

void item_tooltip_after(float seconds, const char* text, ImGuiHoveredFlags flags) {
  if (text && *text && item_hovered_for(seconds, flags)) ImGui::SetTooltip("%s", text);
}

bool named_key_pressed(ImGuiKey key, bool repeat) {
  // The index is negative for a key the back end has not mapped.
  const int index = ImGui::GetKeyIndex(key);
  return index >= 0 && ImGui::IsKeyPressed(index, repeat);
}

bool named_key_down(ImGuiKey key) {
  const int index = ImGui::GetKeyIndex(key);
  return index >= 0 && ImGui::IsKeyDown(index);
}

}  // namespace launcher
