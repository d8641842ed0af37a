// The in-game menu as a Dear ImGui overlay: a centred, themed window with
// the section list and the rows of the current section, pointer-friendly
// rows with stepper buttons and an inline text editor, a footer with the key
// hints, the toast and "Resume", and a message window at the top of the
// screen. Keys and buttons still reach the menu through its event function;
// the window turns ImGui's own keyboard navigation off except while a text
// is edited.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "imgui_internal.h"
#include "runtime_menu.h"
#include "runtime_menu_internal.h"

namespace {

using Colour = RuntimeMenuOverlayColour;

// The rows of kFamilies fill these members by position and all ten have the same type, so a
// changed order here still compiles and silently swaps colours on screen.
struct FamilyColours {
  Colour window_bg, pane_bg, header_hovered, button, header, border, header_active, accent, text, muted;
};

// Alpha is fixed at 1 here; transparency comes in later through the alpha_scale of v4.
constexpr Colour rgb(float r, float g, float b) { return {r, g, b, 1.0f}; }

// By colour family, in RuntimeMenuFamily order.
constexpr FamilyColours kFamilies[] = {
    {rgb(0.027f, 0.035f, 0.027f), rgb(0.067f, 0.082f, 0.063f), rgb(0.110f, 0.145f, 0.094f), rgb(0.094f, 0.114f, 0.086f),
     rgb(0.145f, 0.188f, 0.114f), rgb(0.227f, 0.282f, 0.196f), rgb(0.365f, 0.647f, 0.027f), rgb(0.608f, 0.941f, 0.043f),
     rgb(0.933f, 0.949f, 0.918f), rgb(0.620f, 0.667f, 0.588f)},  // xbox
    {rgb(0.039f, 0.047f, 0.078f), rgb(0.071f, 0.094f, 0.149f), rgb(0.110f, 0.153f, 0.251f), rgb(0.086f, 0.114f, 0.180f),
     rgb(0.129f, 0.176f, 0.271f), rgb(0.157f, 0.196f, 0.282f), rgb(0.102f, 0.353f, 0.839f), rgb(0.180f, 0.490f, 1.000f),
     rgb(0.910f, 0.925f, 0.961f), rgb(0.494f, 0.541f, 0.639f)},  // ps
    {rgb(0.047f, 0.043f, 0.090f), rgb(0.094f, 0.086f, 0.165f), rgb(0.145f, 0.133f, 0.247f), rgb(0.118f, 0.110f, 0.200f),
     rgb(0.161f, 0.149f, 0.271f), rgb(0.204f, 0.188f, 0.325f), rgb(0.325f, 0.290f, 0.741f), rgb(0.463f, 0.427f, 0.945f),
     rgb(0.922f, 0.918f, 0.957f), rgb(0.525f, 0.510f, 0.647f)},  // gba
    {rgb(0.055f, 0.039f, 0.063f), rgb(0.102f, 0.071f, 0.114f), rgb(0.157f, 0.106f, 0.176f), rgb(0.129f, 0.090f, 0.145f),
     rgb(0.180f, 0.125f, 0.204f), rgb(0.235f, 0.161f, 0.263f), rgb(0.643f, 0.157f, 0.451f), rgb(0.604f, 0.361f, 1.000f),
     rgb(0.937f, 0.918f, 0.945f), rgb(0.596f, 0.541f, 0.620f)},  // gbc
    {rgb(0.043f, 0.055f, 0.031f), rgb(0.082f, 0.102f, 0.059f), rgb(0.122f, 0.153f, 0.086f), rgb(0.098f, 0.125f, 0.071f),
     rgb(0.141f, 0.176f, 0.098f), rgb(0.180f, 0.220f, 0.125f), rgb(0.376f, 0.510f, 0.098f), rgb(0.604f, 0.361f, 1.000f),
     rgb(0.914f, 0.929f, 0.878f), rgb(0.545f, 0.573f, 0.475f)},  // other gb
    {rgb(0.035f, 0.047f, 0.075f), rgb(0.067f, 0.094f, 0.149f), rgb(0.106f, 0.153f, 0.235f), rgb(0.082f, 0.114f, 0.176f),
     rgb(0.122f, 0.173f, 0.263f), rgb(0.149f, 0.204f, 0.298f), rgb(0.055f, 0.451f, 0.702f), rgb(0.090f, 0.635f, 0.902f),
     rgb(0.914f, 0.929f, 0.961f), rgb(0.498f, 0.545f, 0.643f)},  // ge
    {rgb(0.035f, 0.043f, 0.055f), rgb(0.075f, 0.086f, 0.102f), rgb(0.114f, 0.133f, 0.157f), rgb(0.094f, 0.110f, 0.129f),
     rgb(0.133f, 0.165f, 0.192f), rgb(0.204f, 0.235f, 0.267f), rgb(0.047f, 0.553f, 0.667f), rgb(0.329f, 0.573f, 0.929f),
     rgb(0.925f, 0.941f, 0.957f), rgb(0.557f, 0.596f, 0.639f)},  // nds
    {rgb(0.075f, 0.078f, 0.086f), rgb(0.098f, 0.102f, 0.114f), rgb(0.145f, 0.153f, 0.169f), rgb(0.125f, 0.129f, 0.145f),
     rgb(0.176f, 0.184f, 0.204f), rgb(0.204f, 0.212f, 0.235f), rgb(0.686f, 0.145f, 0.114f), rgb(0.204f, 0.451f, 0.878f),
     rgb(0.929f, 0.933f, 0.945f), rgb(0.541f, 0.557f, 0.596f)},  // n64
    {rgb(0.051f, 0.055f, 0.063f), rgb(0.098f, 0.106f, 0.118f), rgb(0.149f, 0.161f, 0.180f), rgb(0.125f, 0.137f, 0.153f),
     rgb(0.173f, 0.188f, 0.212f), rgb(0.200f, 0.216f, 0.239f), rgb(0.659f, 0.118f, 0.090f), rgb(0.898f, 0.196f, 0.153f),
     rgb(0.925f, 0.925f, 0.933f), rgb(0.541f, 0.557f, 0.588f)},  // nes
    {rgb(0.039f, 0.051f, 0.086f), rgb(0.078f, 0.102f, 0.157f), rgb(0.125f, 0.165f, 0.243f), rgb(0.106f, 0.137f, 0.208f),
     rgb(0.145f, 0.188f, 0.278f), rgb(0.169f, 0.208f, 0.314f), rgb(0.431f, 0.247f, 0.812f), rgb(0.604f, 0.361f, 1.000f),
     rgb(0.925f, 0.933f, 0.965f), rgb(0.529f, 0.565f, 0.659f)},  // everything else
};

// Scales the alpha and leaves the colour channels alone, so one theme colour can serve at several
// strengths: the accent at 0.85 becomes the message border.
ImVec4 v4(const Colour& c, float alpha_scale = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * alpha_scale); }

float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// The id of the text editor drawn this frame, so that activating any other
// item ends the edit. UI-thread state, like the rest of Dear ImGui's.
ImGuiID g_editor_id = 0;

// GetKeyIndex gives a negative number when the host has mapped no Escape key, and that must not
// reach IsKeyPressed. The false argument ignores key repeat, so holding the key counts once.
bool escape_pressed() {
  const int key = ImGui::GetKeyIndex(ImGuiKey_Escape);
  return key >= 0 && ImGui::IsKeyPressed(key, false);
}

// Makes a section current without entering it.
void point_at_section(RuntimeMenu* menu, uint64_t index) {
  // A hovered section calls this on every frame. Without the early return the row selection and
  // the open group would be reset for as long as the pointer rests on the current section.
  if (index == menu->section) return;
  menu->section = index;
  menu->selection = 0;
  menu->group_path[0] = 0;
  menu->group_depth = 0;
}

// in_section has to be set together with the selection, because the rows draw their highlight only
// when both agree.
void select_row(RuntimeMenu* menu, uint64_t row) {
  menu->selection = row;
  menu->in_section = 1;
}

// Actions and texts are dealt with first because they are not shown through an integer value; the
// other kinds share one runtime_menu_get_value call. snprintf cuts whatever is longer than the
// caller's buffer.
void value_text(const RuntimeMenu* menu, const RuntimeMenuItem* item, char* out, size_t size) {
  if (item->kind == RUNTIME_MENU_ACTION) {
    std::snprintf(out, size, "OPEN");
    return;
  }
  if (item->kind == RUNTIME_MENU_TEXT) {
    char text[RUNTIME_MENU_EDIT_SIZE];
    runtime_menu_get_text(menu, item, text, sizeof text);
    // An empty text gets a placeholder, so the row still shows that there is something to set.
    std::snprintf(out, size, "%s", text[0] ? text : "(not set)");
    return;
  }
  int32_t value = 0;
  if (!runtime_menu_get_value(menu, item, &value)) {
    std::snprintf(out, size, "Unavailable");
    return;
  }
  if (item->kind == RUNTIME_MENU_TOGGLE) {
    std::snprintf(out, size, "%s", value ? "On" : "Off");
  } else if (item->kind == RUNTIME_MENU_CHOICE && item->choice_labels && item->choice_count) {
    const char* label = nullptr;
    // With a value list the stored value is searched for and the first match wins. Without one the
    // value is an offset from item->min: min 2 and value 4 pick label 2. The subtraction is done
    // in 64 bits so that extreme values cannot overflow, and an index outside the labels leaves
    // label null.
    if (item->choice_values) {
      for (uint64_t i = 0; i < item->choice_count; ++i)
        if (item->choice_values[i] == value) {
          label = item->choice_labels[i];
          break;
        }
    } else {
      const int64_t index = int64_t(value) - item->min;
      if (index >= 0 && uint64_t(index) < item->choice_count) label = item->choice_labels[index];
    }
    std::snprintf(out, size, "%s", label ? label : "Unavailable");
  } else if (item->key && std::strcmp(item->key, "input.gyro_sensitivity") == 0) {
    // This setting is stored in hundredths, so 150 is shown as "1.50x".
    std::snprintf(out, size, "%.2fx", value / 100.0);
  } else {
    std::snprintf(out, size, "%d", value);
  }
}

}  // namespace

// Fills in the unscaled sizes and the family's colours. The family number indexes kFamilies
// directly, so a new family needs its row there at the same position. The touch layout multiplies
// these sizes afterwards and relies on the row height of 44 as its base.
void runtime_menu_overlay_theme(RuntimeMenuOverlayTheme* theme, const char* system_id) {
  if (!theme) return;
  const FamilyColours& f = kFamilies[runtime_menu_family(system_id)];
  theme->item_spacing = 8;
  theme->value_inset = 16;
  theme->window_padding = 24;
  theme->frame_rounding = 6;
  theme->window_rounding = 14;
  theme->row_height = 44;
  theme->window_bg = f.window_bg;
  theme->pane_bg = f.pane_bg;
  theme->header_hovered = f.header_hovered;
  theme->button = f.button;
  theme->header = f.header;
  theme->border = f.border;
  theme->header_active = f.header_active;
  theme->accent = f.accent;
  theme->text = f.text;
  theme->muted = f.muted;
}

void runtime_menu_overlay_sections(RuntimeMenu* menu, const RuntimeMenuOverlayTheme* theme, int single_pane) {
  if (!menu || !theme || !ImGui::GetCurrentContext()) return;
  for (uint64_t i = 0; i < menu->section_count; ++i) {
    // The index serves as the ImGui id, so two sections with the same name remain separate items.
    ImGui::PushID(int(i));
    const bool clicked = ImGui::Selectable(menu->sections[i], i == menu->section, 0, ImVec2(0, theme->row_height));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    // With one pane a click has to enter the section, since its rows replace this list. With two
    // panes the rows are already visible beside it, so a click or a mere hover just makes the
    // section current.
    if (clicked && single_pane) {
      runtime_menu_select_section(menu, i);
    } else if (clicked || hovered) {
      point_at_section(menu, i);
    }
  }
}

// Draws the current list row by row. A row is one wide Selectable with its label, value and
// controls placed over it by absolute position, and pointer actions change the menu state directly
// while drawing.
void runtime_menu_overlay_rows(RuntimeMenu* menu, const RuntimeMenuOverlayTheme* theme, int touch) {
  if (!menu || !theme || !ImGui::GetCurrentContext()) return;
  const ImGuiStyle& style = ImGui::GetStyle();
  const float row_h = theme->row_height, spacing = theme->item_spacing, inset = theme->value_inset;
  // Touch steppers take 90% of the row height with a floor of 76 pixels: a row of 92 gives 82.8,
  // and the floor takes over below a row height of about 84.
  const float stepper_w = touch ? std::max(0.9f * row_h, 76.0f) : 38.0f;
  const float gap = touch ? 12.0f : 6.0f;
  const float control_h = touch ? std::max(0.72f * row_h, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
  const uint64_t count = runtime_menu_row_count(menu);
  for (uint64_t r = 0; r < count; ++r) {
    char name[256];
    // A null item means the row is a group, and then name holds the text to show.
    const RuntimeMenuItem* item = runtime_menu_row(menu, r, name, sizeof name);
    const bool selected = menu->in_section && menu->selection == r;
    ImGui::PushID(int(r));
    if (!item) {
      char label[272];
      std::snprintf(label, sizeof label, "%s  >", name);
      const bool clicked = ImGui::Selectable(label, selected, 0, ImVec2(0, row_h));
      const bool hovered = ImGui::IsItemHovered();
      // The id is popped before the click is handled, so the early return below leaves ImGui's id
      // stack balanced.
      ImGui::PopID();
      if (clicked) {
        menu->editing = 0;
        select_row(menu, r);
        // Entering a group replaces the list that count and r refer to, so drawing stops here and
        // the new rows appear on the next frame.
        if (runtime_menu_enter_group(menu, r)) return;
      } else if (hovered && !menu->editing) {
        select_row(menu, r);
      }
      continue;
    }

    const bool enabled = runtime_menu_is_enabled(menu, item) != 0;
    const bool has_help = item->help && item->help[0];
    const bool is_range = item->kind == RUNTIME_MENU_RANGE;
    // The editing flag belongs to the whole menu; the selection and the item kind tie it to one
    // row. It is read before the click is handled, so an edit begun by this frame's click gets its
    // text box on the next frame.
    const bool editing_here = menu->editing && selected && item->kind == RUNTIME_MENU_TEXT;
    // A row with a help line is one spacing taller: 44 + 8 = 52 in the unscaled theme.
    const float rh = row_h + (has_help ? spacing : 0.0f);
    char value[128];
    // The text is taken before the click is handled, so a value changed in this frame is shown
    // from the next one.
    value_text(menu, item, value, sizeof value);

    // A disabled Selectable reports neither click nor hover, so the pointer cannot select or
    // change such a row. The flag was read once above; testing it again at the end could unbalance
    // BeginDisabled and EndDisabled if an adjustment changed the answer.
    if (!enabled) ImGui::BeginDisabled();
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float row_w = ImGui::GetContentRegionAvail().x;
    // The Selectable covers the full row and comes first, so without this flag it would keep the
    // pointer from the stepper buttons and the text box that are placed over it.
    const ImGuiSelectableFlags flags =
        (is_range || item->kind == RUNTIME_MENU_TEXT) ? ImGuiSelectableFlags_AllowItemOverlap : 0;
    const bool clicked = ImGui::Selectable("##setting", selected, flags, ImVec2(0, rh));
    const bool hovered = ImGui::IsItemHovered();
    // The position after the Selectable is where the next row belongs; it is restored at the end
    // because the overlaid parts move the cursor.
    const ImVec2 below = ImGui::GetCursorScreenPos();
    const float right = top.x + row_w;
    if (clicked) {
      // A click inside the box being edited must not end that edit, while a click on another row
      // does.
      if (!editing_here) menu->editing = 0;
      select_row(menu, r);
      // A range is merely selected by a click on its row, because its own buttons change the value
      // in both directions.
      if (!is_range && !editing_here) runtime_menu_adjust(menu, 1, 1, 0);
    } else if (hovered && !menu->editing) {
      select_row(menu, r);
    }

    ImGui::SetCursorScreenPos(ImVec2(top.x + inset, top.y + spacing));
    ImGui::TextColored(enabled ? v4(theme->text) : v4(theme->muted, 0.65f), "%s", item->label ? item->label : "");

    if (editing_here && menu->editing) {
      // On touch the box takes 42% of the row within 240 to 520 pixels, so a row of 1000 gives
      // 420.
      const float ew = touch ? clampf(0.42f * row_w, 240, 520) : 200.0f;
      ImGui::SetCursorScreenPos(ImVec2(right - inset - ew, top.y + (rh - control_h) * 0.5f));
      if (touch) {
        // InputText takes no height; it is the font size plus twice the vertical padding. Solving
        // for the padding makes the box as tall as control_h: 66 with a font of 34 needs 16.
        const float pad_y = std::max(0.0f, (control_h - ImGui::GetFontSize()) * 0.5f);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.x, pad_y));
      }
      ImGui::SetNextItemWidth(ew);
      // This applies to the next widget, so it must come right before InputText. It is asked for
      // only while nothing is active; otherwise it would pull the focus away from a button that is
      // being pressed.
      if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
      // Typing changes the menu's edit buffer and not the setting. With EnterReturnsTrue the call
      // reports true on Enter, and that is the point where the text is handed to the item.
      const bool entered = ImGui::InputText("##edit", menu->edit, sizeof menu->edit,
                                            ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
      // GetItemID refers to the last widget, so it has to follow InputText directly. The draw
      // function compares this id with the active one to decide whether the edit goes on.
      g_editor_id = ImGui::GetItemID();
      if (touch) ImGui::PopStyleVar();
      if (entered) {
        runtime_menu_set_text(menu, item, menu->edit);
        menu->editing = 0;
      } else if (escape_pressed()) {
        // Leaving without runtime_menu_set_text drops what was typed and keeps the old value.
        menu->editing = 0;
      }
    } else {
      // Keeps the value clear of the two steppers: 2 * 38 + 6 + 8 = 90 pixels with the unscaled
      // theme and a pointer.
      const float reserved = is_range ? 2 * stepper_w + gap + spacing : 0.0f;
      const float vw = ImGui::CalcTextSize(value).x;
      ImGui::SetCursorScreenPos(ImVec2(right - inset - vw - reserved, top.y + spacing));
      ImGui::TextColored(selected && enabled ? v4(theme->accent) : v4(theme->muted), "%s", value);
    }

    if (has_help) {
      ImGui::SetCursorScreenPos(ImVec2(top.x + inset, top.y + spacing + ImGui::GetTextLineHeight() + 2));
      ImGui::TextColored(v4(theme->muted), "%s", item->help);
    }

    if (is_range && enabled) {
      const float y = top.y + (rh - control_h) * 0.5f;
      // The buttons are placed from the right edge inwards, so "+" comes first and "-" stands one
      // gap to its left.
      const float plus_x = right - spacing - stepper_w;
      ImGui::SetCursorScreenPos(ImVec2(plus_x - gap - stepper_w, y));
      if (ImGui::Button("-", ImVec2(stepper_w, control_h))) {
        menu->editing = 0;
        // The press goes to the button and not to the Selectable beneath, so the row has to be
        // selected here as well.
        select_row(menu, r);
        runtime_menu_adjust(menu, -1, 0, 0);
      }
      ImGui::SetCursorScreenPos(ImVec2(plus_x, y));
      if (ImGui::Button("+", ImVec2(stepper_w, control_h))) {
        menu->editing = 0;
        select_row(menu, r);
        runtime_menu_adjust(menu, 1, 0, 0);
      }
    }
    if (!enabled) ImGui::EndDisabled();
    // Without this the next row would start below whatever was drawn last, such as a stepper,
    // instead of below the Selectable.
    ImGui::SetCursorScreenPos(below);
    ImGui::PopID();
  }
}

// Shows the message in a window of its own, so it works with the menu open or closed. The window
// takes no mouse or navigation input and does not grab focus when it appears. The caller checks
// first that there is a message.
void runtime_menu_overlay_message(const RuntimeMenu* menu, const RuntimeMenuOverlayTheme* theme) {
  if (!menu || !theme || !ImGui::GetCurrentContext()) return;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  if (display.x <= 0 || display.y <= 0) return;
  // The pivot (0.5, 0) puts the middle of the top edge at this point, which keeps the window
  // centred whatever width its text gives it.
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, theme->window_padding), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
  // This replaces the alpha of the window background colour pushed below, so opacity fades the
  // background while border and text keep their strength.
  ImGui::SetNextWindowBgAlpha(0.92f * menu->opacity);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, theme->window_rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(theme->window_padding, theme->value_inset));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, v4(theme->pane_bg));
  ImGui::PushStyleColor(ImGuiCol_Border, v4(theme->accent, 0.85f));
  ImGui::PushStyleColor(ImGuiCol_Text, v4(theme->text));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoFocusOnAppearing |
                                 ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;
  if (ImGui::Begin("##vorran-runtime-ui-toast", nullptr, flags)) {
    if (menu->message_title[0]) ImGui::TextColored(v4(theme->accent), "%s", menu->message_title);
    if (menu->message_body[0]) {
      if (menu->message_title[0]) ImGui::Separator();
      ImGui::TextUnformatted(menu->message_body);
    }
  }
  // ImGui requires End even when Begin returned false, so it stands outside the condition.
  ImGui::End();
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(3);
}

// Draws one frame and applies the pointer input to the menu as it goes. The theme is rebuilt on
// each call, which matters because the touch layout multiplies its sizes in place and the factor
// would otherwise build up from frame to frame.
void runtime_menu_overlay_draw(RuntimeMenu* menu) {
  if (!menu || !ImGui::GetCurrentContext()) return;
  RuntimeMenuOverlayTheme theme;
  runtime_menu_overlay_theme(&theme, menu->host.system_id);
  if (!menu->open) {
    if (runtime_menu_has_message(menu)) runtime_menu_overlay_message(menu, &theme);
    return;
  }
  ImGuiIO& io = ImGui::GetIO();
  const ImVec2 display = io.DisplaySize;
  if (display.x <= 0 || display.y <= 0) return;

  const float dim = std::round(255.0f * menu->dim);
  // The background list lies behind all ImGui windows, so this darkens the game picture and not
  // the menu. A dim of 0.5 gives an alpha of 128.
  ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), display, IM_COL32(0, 0, 0, int(dim)));

  const bool touch = (menu->host.layout_flags & RUNTIME_MENU_LAYOUT_TOUCH) != 0;
  const float shorter = std::min(display.x, display.y);
  ImVec2 size;
  bool two_panes;
  if (touch) {
    // The row height follows the shorter side of the display within 92 to 124 pixels, and the
    // other sizes grow by the same factor. A shorter side of 1440 gives 122.4, a factor of about
    // 2.78, and an item spacing of 8 becomes about 22.
    const float k = clampf(0.085f * shorter, 92, 124);
    const float f = k / 44.0f;
    theme.item_spacing *= f;
    theme.value_inset *= f;
    theme.window_padding *= f;
    theme.frame_rounding *= f;
    theme.window_rounding *= f;
    theme.row_height *= f;
    // The margin counts both sides together: 5% of the shorter side once that side exceeds 800,
    // else 40. At 1080 it is 54, so 27 pixels stay free at each edge.
    const float margin = 0.025f * shorter > 20 ? 0.05f * shorter : 40.0f;
    size = ImVec2(display.x - margin, display.y - margin);
    two_panes = size.x >= 900;
  } else {
    // Leaves at least 24 pixels free on each side. The second pane needs a window of 640, thus a
    // display at least 688 wide.
    size = ImVec2(std::min(display.x - 48, 780.0f), std::min(display.y - 48, 680.0f));
    two_panes = size.x >= 640;
  }

  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(size, ImGuiCond_Always);
  const ImGuiStyle& style = ImGui::GetStyle();
  // bar and grab are worked out before the pushes because style refers to the live values, which
  // PushStyleVar changes.
  const float bar = touch ? std::max(30.0f, 1.5f * theme.window_padding) : style.ScrollbarSize;
  const float grab = touch ? std::max(30.0f, 1.5f * theme.window_padding) : style.GrabMinSize;
  // The seven style variables and eleven colours pushed from here on must match the counts popped
  // at the end; adding one means changing the count there.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, theme.window_rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, theme.frame_rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, theme.frame_rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(theme.window_padding, theme.window_padding));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(theme.item_spacing, theme.item_spacing));
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, bar);
  ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, grab);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, v4(theme.window_bg, 0.98f * menu->opacity));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, v4(theme.pane_bg, 0.96f * menu->opacity));
  ImGui::PushStyleColor(ImGuiCol_Border, v4(theme.border));
  ImGui::PushStyleColor(ImGuiCol_Text, v4(theme.text));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, v4(theme.muted));
  ImGui::PushStyleColor(ImGuiCol_Header, v4(theme.header));
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, v4(theme.header_hovered));
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, v4(theme.header_active));
  ImGui::PushStyleColor(ImGuiCol_Button, v4(theme.button));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, v4(theme.header));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, v4(theme.header_active));
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                           ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                           ImGuiWindowFlags_NoSavedSettings;
  if (!menu->editing) flags |= ImGuiWindowFlags_NoNav;
  // Cleared before the rows are drawn, so if no editor appears in this frame, an active item of
  // another kind ends the edit.
  g_editor_id = 0;
  ImGui::Begin("##vorran-runtime-ui", nullptr, flags);

  if (touch) {
    const float wanted = clampf(0.036f * shorter, 34, 48);
    // This is the font's size before any window scale, so wanted / font is the scale to set. With
    // a shorter side of 1080 about 38.9 is wanted, and a 13 pixel font gets a scale of about 3.
    // The lower bound of 1 means text is not shrunk.
    const float font = ImGui::GetFont()->FontSize * ImGui::GetFont()->Scale * io.FontGlobalScale;
    ImGui::SetWindowFontScale(font > 0 ? clampf(wanted / font, 1, 4) : 1.0f);
  }

  ImGui::TextColored(v4(theme.accent), "%s", menu->host.title ? menu->host.title : "Settings");
  const char* subtitle = menu->host.subtitle;
  if (subtitle && subtitle[0]) {
    // The offset counts from the left edge of the window, so the subtitle ends exactly at the
    // right padding.
    ImGui::SameLine(ImGui::GetWindowWidth() - theme.window_padding - ImGui::CalcTextSize(subtitle).x);
    ImGui::TextDisabled("%s", subtitle);
  }
  ImGui::Separator();

  const float touch_button_h = std::max(0.82f * theme.row_height, ImGui::GetFrameHeight());
  // The footer's height is set aside first and the panes get the rest.
  const float footer_h = touch ? 2 * theme.item_spacing + touch_button_h
                               : ImGui::GetTextLineHeightWithSpacing() + theme.window_padding + 2;
  // ImGui reads a child height of 0 as "fill the rest" and a negative one as a distance from the
  // bottom, so a tiny window must still yield a positive number.
  const float panes_h = std::max(1.0f, ImGui::GetContentRegionAvail().y - footer_h);
  char crumb[512];
  if (two_panes) {
    const float sections_w = touch ? clampf(0.2f * size.x, 280, 520) : 190.0f;
    ImGui::BeginChild("##sections", ImVec2(sections_w, panes_h), true);
    runtime_menu_overlay_sections(menu, &theme, 0);
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::BeginChild("##items", ImVec2(0, panes_h), true);
    // The section list stays visible here, so a way back is needed only inside a group.
    if (menu->group_path[0]) {
      if (ImGui::SmallButton("< Back")) runtime_menu_leave_group(menu);
      ImGui::SameLine();
      runtime_menu_breadcrumb(menu, crumb, sizeof crumb);
      ImGui::TextColored(v4(theme.accent), "%s", crumb);
      ImGui::Separator();
    }
    runtime_menu_overlay_rows(menu, &theme, touch);
    ImGui::EndChild();
  } else {
    ImGui::BeginChild("##content", ImVec2(0, panes_h), true);
    if (menu->in_section) {
      if (ImGui::SmallButton("< Back")) {
        // Back climbs one group at a time; when there is no group to leave, it returns to the
        // section list.
        if (!runtime_menu_leave_group(menu)) runtime_menu_show_sections(menu);
      }
      ImGui::SameLine();
      runtime_menu_breadcrumb(menu, crumb, sizeof crumb);
      ImGui::TextColored(v4(theme.text), "%s", crumb);
      ImGui::Separator();
      // The Back button above may have just left the section, so the flag is read again before
      // drawing rows.
      if (menu->in_section) runtime_menu_overlay_rows(menu, &theme, touch);
    } else {
      runtime_menu_overlay_sections(menu, &theme, 1);
    }
    ImGui::EndChild();
  }

  ImGui::Separator();
  if (touch) {
    ImGui::TextDisabled("Tap a section or setting");
  } else {
    ImGui::TextDisabled("%s  Select    %s  Back    D-pad / Arrows  Navigate",
                        menu->host.select_label ? menu->host.select_label : "Select",
                        menu->host.back_label ? menu->host.back_label : "Back");
  }
  if (menu->toast_ticks > 0) {
    ImGui::SameLine();
    ImGui::TextColored(v4(theme.accent), "%s", menu->toast);
    // Ticks are 1/60 s; the part of a tick this frame leaves over is carried.
    const float amount = 60.0f * io.DeltaTime + menu->toast_fraction;
    // Testing the end first keeps a long frame from driving the counter below zero.
    if (amount >= float(menu->toast_ticks)) {
      menu->toast_ticks = 0;
      menu->toast_fraction = 0;
    } else {
      const float whole = std::floor(amount);
      menu->toast_ticks -= int32_t(whole);
      menu->toast_fraction = amount - whole;
    }
  }
  float resume_w = 2 * theme.window_padding + ImGui::CalcTextSize("Resume").x;
  if (touch) resume_w = std::max(resume_w, 320.0f);
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - resume_w);
  // Closing just changes the menu state. The code below still has to run in this frame so that End
  // and the pops happen.
  if (ImGui::Button("Resume", ImVec2(resume_w, touch ? touch_button_h : 0.0f))) runtime_menu_close(menu);

  // Activating anything but the editor ends the edit.
  const ImGuiID active = ImGui::GetActiveID();
  if (menu->editing && active != 0 && active != g_editor_id) menu->editing = 0;

  ImGui::End();
  ImGui::PopStyleColor(11);
  ImGui::PopStyleVar(7);
  // Drawn after the pops, so the message window sets its own style on top of the host's and not on
  // top of the menu's.
  if (runtime_menu_has_message(menu)) runtime_menu_overlay_message(menu, &theme);
}
