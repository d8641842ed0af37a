// The hotkeys page ("hotkeys"), the input page ("input") and the assist
// tools view (view 5). Hotkey chords live in the model; the multitap,
// stylus, assist and shortcut state in the console options, which the Xbox
// launcher leaves empty.
#include "hotkeys_page.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "file_browser.h"
#include "file_utils.h"
#include "imgui.h"
#include "imgui_compat.h"
#include "page_draws.h"
#include "screens.h"

namespace launcher {
namespace {

ImVec4 vec(const ThemeColour& c) { return ImVec4(c.r, c.g, c.b, c.a); }
InputOptions& input() { return console_options().input; }
AssistOptions& assist() { return console_options().assist; }

// False without a model or a loaded system profile, so whatever depends on one system stays off
// until a profile is there. The id matches whatever its letter case.
bool is_system(const LauncherModel* m, const char* id) {
  return m && m->system_profile && equal_ignore_case(m->system_profile->system_id, id);
}

void muted_text(const LauncherTheme& t, const char* text) { ImGui::TextColored(vec(theme_roles(t).muted), "%s", text); }

void muted_wrapped(const LauncherTheme& t, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, vec(theme_roles(t).muted));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

void wrapped_tooltip(const char* text) {
  if (!item_hovered_for(0.5f)) return;
  ImGui::BeginTooltip();
  // The wrap position belongs to the current ImGui window and is measured inside it, so it is
  // pushed after BeginTooltip and popped before EndTooltip.
  ImGui::PushTextWrapPos(320);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// Loops and row checks here use this clamped count instead of the raw field: a negative count
// reads as no shortcuts, and one that is too large stops at kMaxShortcuts.
int shortcut_count() { return std::clamp(assist().shortcut_count, 0, kMaxShortcuts); }

// One non-empty name is enough. The table then lists every row, and those without a name get an
// empty action cell.
bool shortcuts_with_names() {
  for (int i = 0; i < shortcut_count(); ++i)
    if (assist().shortcut_names[i] && assist().shortcut_names[i][0]) return true;
  return false;
}

}  // namespace

// Gives the launcher's own word for an SDL button. The result is a literal or SDL's own string, so
// callers must not free it. A button SDL does not know comes out as "button".
const char* pad_button_token(int button) {
  const char* name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(button));
  if (!name || !*name) return "button";
  static const struct {
    const char* sdl;
    const char* token;
  } renames[] = {
      {"back", "select"}, {"leftstick", "l3"}, {"rightstick", "r3"}, {"leftshoulder", "l1"}, {"rightshoulder", "r1"}};
  // Names that are not in the table, such as "a" or "start", pass through unchanged.
  for (const auto& r : renames)
    if (std::strcmp(name, r.sdl) == 0) return r.token;
  return name;
}

// One integer holds every kind of controller binding, and its range tells which: 1 to 99 a button,
// 100 to 999 an axis direction, 1000 and up a chord. Zero and negative codes read as "(unbound)".
void pad_binding_text(int code, char* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return;
  std::string text = "(unbound)";
  // Buttons are stored one higher than SDL numbers them, because 0 means unbound. Code 1 is SDL
  // button 0, "a".
  if (code >= 1 && code <= 99) {
    text = pad_button_token(code - 1);
  } else if (code >= 100 && code <= 999) {
    // Each axis takes two codes, the even one for minus and the odd one for plus. Code 100 gives
    // axis 0 as "leftx-", 101 gives "leftx+", and 103 gives axis 1 as "lefty+".
    const char* axis = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>((code - 100) / 2));
    text = std::string(axis && *axis ? axis : "axis") + ((code & 1) ? '+' : '-');
  } else if (code >= 1000) {
    // A chord is 1000 plus a bit mask of SDL buttons. Code 1080 leaves 80, which is bits 4 and 6,
    // and reads "select + start". Code 1000 has no bits set and stays "(unbound)".
    const uint32_t mask = static_cast<uint32_t>(code - 1000);
    std::string chord;
    for (int b = 0; b < 32; ++b)
      if (mask & (1u << b)) chord += (chord.empty() ? "" : " + ") + std::string(pad_button_token(b));
    // With at most 95 characters, a chord fits the 112-byte buffers used by the callers here,
    // terminator included.
    if (!chord.empty()) text = chord.substr(0, 95);
  }
  std::snprintf(buffer, capacity, "%s", text.c_str());
}

// The array size in the parameter is not enforced by the language, so the caller must really
// supply 112 bytes. On the "zov" system a single button or axis gets the prefix, so code 1 reads
// "select + a". Chords and unbound rows are left as they are.
void shortcut_pad_text(const LauncherModel* m, int code, char buffer[112]) {
  char text[112];
  pad_binding_text(code, text, sizeof text);
  if (is_system(m, "zov") && code >= 1 && code <= 999)
    std::snprintf(buffer, 112, "select + %s", text);
  else
    std::snprintf(buffer, 112, "%s", text);
}

// The note appears once, as soon as one row holds a single button or axis. Chords and unbound rows
// do not call for it.
void draw_shortcut_chord_note(const LauncherModel* m, const LauncherTheme& t) {
  if (!is_system(m, "zov")) return;
  for (int i = 0; i < shortcut_count(); ++i)
    if (assist().shortcut_pad[i] >= 1 && assist().shortcut_pad[i] <= 999) {
      muted_wrapped(t,
                    "Single-button shortcuts fire with Select held; capture two buttons together for a chord without "
                    "Select.");
      return;
    }
}

// Returns hotkey indexes in ascending order. A loaded profile's mask replaces the default, which
// covers indexes 0 to 10. The two options after it add their bits to whichever mask was chosen.
std::vector<int> shown_hotkeys(const LauncherModel* m) {
  uint32_t mask = m && m->system_profile ? input().hotkey_mask : 0x7FFu;
  if (console_options().solar.offered) mask |= 0x3800u;  // 11..13
  if (input().open_launcher_hotkey) mask |= 1u << 16;
  std::vector<int> out;
  // Bits at or above kHotkeyCount are dropped. The mask has 32 bits, so the shift needs
  // kHotkeyCount to be no more than 32.
  for (int i = 0; i < kHotkeyCount; ++i)
    if (mask & (1u << i)) out.push_back(i);
  return out;
}

// One column for each 280 units of width: 600 gives 2, and 900 gives 3. A width of 200 would give
// 0, which BeginTable does not accept, hence the lower bound of 1.
int hotkey_columns(float width) { return std::clamp(static_cast<int>(width / 280), 1, 3); }

// Controller chords are spelled out from their code, while other bindings use the stored label. A
// bad index or a missing model gives an empty string.
std::string hotkey_label(const LauncherModel* m, int index) {
  if (!m || index < 0 || index >= kHotkeyCount) return "";
  const int code = m->hotkeys[index];
  if (code >= 1000) {
    char text[112];
    pad_binding_text(code, text, sizeof text);
    return text;
  }
  // A key's chord is the label config.ini holds, modifiers included.
  const char* label = m->input_labels.hotkey[index];
  // An unbound key becomes an empty string, so callers can test for it with empty(). The page puts
  // the placeholder back when it draws.
  return std::strcmp(label, "(unbound)") == 0 ? "" : label;
}

void draw_hotkeys_page(LauncherModel* m, const LauncherTheme& t) {
  if (begin_child("hotkeys", 0, 0, kChildBorder | kChildAutoHeight)) {
    draw_section_heading("HOTKEYS");
    const std::vector<int> shown = shown_hotkeys(m);
    float widest = 0;
    // The widest name has to be known before the first row is drawn, because every button starts
    // at the same distance from its cell's left edge.
    for (int i : shown) widest = std::max(widest, ImGui::CalcTextSize(launcher_hotkey_name(i)).x);
    // Measured inside the child, so the columns fit the room left within its border and padding.
    const int columns = hotkey_columns(ImGui::GetContentRegionAvail().x);
    if (!shown.empty() && ImGui::BeginTable("hk", columns)) {
      for (int i : shown) {
        ImGui::TableNextColumn();
        // Button ids include the visible text, so two rows that both show "(unbound)" would clash
        // without the row index.
        ImGui::PushID(i);
        const float x = ImGui::GetCursorPosX();
        ImGui::AlignTextToFramePadding();
        muted_text(t, launcher_hotkey_name(i));
        ImGui::SameLine();
        ImGui::SetCursorPosX(x + widest + 16);
        // Kept in a constant because the button below can start a capture halfway through the row.
        // Reading the model again at the pop could then pop a colour that was never pushed.
        const bool capturing = m->hotkey_capture && m->hotkey_capture_index == i;
        const std::string label = hotkey_label(m, i);
        if (capturing) ImGui::PushStyleColor(ImGuiCol_Text, vec(theme_roles(t).accent));
        const std::string shown_text = capturing ? "[ press... ]" : label.empty() ? "(unbound)" : label;
        if (ImGui::Button((shown_text + "##hotkey").c_str(), ImVec2(130, 0))) launcher_begin_hotkey_capture(m, i);
        if (capturing) ImGui::PopStyleColor();
        ImGui::PopID();
      }
      ImGui::EndTable();
    }
  }
  end_child();
}

bool multitap_available(const LauncherModel* m) { return m && input().multitap_available; }
bool multitap_analog_available(const LauncherModel* m) { return m && input().multitap_analog_available; }
// Returns a reference into the shared console options, so a write through it changes the value
// that the input page's checkbox shows.
uint8_t& multitap_analog_value() { return input().multitap_analog; }
bool virtual_stylus_available(const LauncherModel* m) { return m && input().stylus_available; }

void draw_input_page(LauncherModel* m, const LauncherTheme& t) {
  InputOptions& in = input();
  if (begin_child("input", 0, 0, kChildBorder | kChildAutoHeight)) {
    draw_section_heading("INPUT");
    const float row_gap = ImGui::GetStyle().ItemSpacing.y;
    // Set once a control has been drawn, so a gap appears between two visible controls but not
    // above the first one.
    bool above = false;
    if (multitap_available(m)) {
      bool on = in.multitap_enabled;
      if (ImGui::Checkbox("Multitap", &on)) in.multitap_enabled = !in.multitap_enabled;
      wrapped_tooltip(
          "Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller ports. "
          "Netplay lobbies with 3 or more players always use multitap.");
      above = true;
    }
    if (multitap_analog_available(m)) {
      if (above) ImGui::Dummy(ImVec2(0, row_gap));
      // Checkbox needs a bool to point at and this option is a uint8_t, so a copy is passed and
      // the field is flipped on the frame of the click.
      bool on = in.multitap_analog;
      if (ImGui::Checkbox("Multitap analog (hack)", &on)) in.multitap_analog = !in.multitap_analog;
      item_tooltip_after(0.5f,
                         "Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles expect "
                         "digital taps). Saved to game.toml / settings. Netplay hosts can enforce this for the lobby.");
      above = true;
    }
    if (virtual_stylus_available(m)) {
      if (above) ImGui::Dummy(ImVec2(0, row_gap));
      bool on = in.stylus;
      if (ImGui::Checkbox("Virtual Stylus", &on)) in.stylus = !in.stylus;
    }
  }
  end_child();
  (void)t;
}

// Ends a hotkey capture first, so that one key press does not serve two captures. The row is
// stored one higher, leaving 0 for idle: row 2 is kept as 3. Column 0 is the keyboard, and any
// other value the controller.
void begin_shortcut_capture(LauncherModel* m, int row, int column) {
  if (!m || row < 0 || row >= shortcut_count()) return;
  launcher_cancel_hotkey_capture(m);
  assist().capture_row = row + 1;
  assist().capture_column = column ? 1 : 0;
}

// The upper check also covers a list that has shrunk: with 3 shortcuts left, a stored row of 4
// counts as idle.
bool shortcut_capture_running() {
  const AssistOptions& a = assist();
  return a.capture_row > 0 && a.capture_row <= shortcut_count();
}

// Idle is -1 because 0 already means the keyboard column.
int shortcut_capture_column() { return shortcut_capture_running() ? assist().capture_column : -1; }

// The code is an SDL scancode for the keyboard column and a pad_binding_text code for the
// controller column; 0 leaves the row unbound. A code that arrives while no capture runs is
// dropped, which also keeps the row index in range.
void finish_shortcut_capture(int code) {
  if (!shortcut_capture_running()) return;
  AssistOptions& a = assist();
  const int row = a.capture_row - 1;
  (a.capture_column ? a.shortcut_pad : a.shortcut_key)[row] = code;
  a.capture_row = 0;
}

// The column may keep its old value, since it is not read while the row is 0.
void cancel_shortcut_capture() { assist().capture_row = 0; }

void reset_shortcuts(LauncherModel* m) {
  if (!m) return;
  AssistOptions& a = assist();
  // Whole arrays are copied, including rows past the current count, so the start arrays must be at
  // least as large as the live ones.
  std::memcpy(a.shortcut_key, a.start_key, sizeof a.shortcut_key);
  std::memcpy(a.shortcut_pad, a.start_pad, sizeof a.shortcut_pad);
}

void draw_assist_tools_page(LauncherModel* m, const LauncherTheme& t) {
  if (!m) return;
  AssistOptions& a = assist();
  const ThemeRoles r = theme_roles(t);
  if (begin_child("assist_tools_page", 0, 0, kChildBorder | kChildAutoHeight)) {
    draw_section_heading("ASSIST TOOLS / CHEATS");
    bool on = a.enabled != 0;
    if (ImGui::Checkbox("Enable Assist Tools / Cheats", &on)) a.enabled = on ? 1 : 0;
    ImGui::Dummy(ImVec2(0, 6));
    muted_wrapped(t, a.description && a.description[0]
                         ? a.description
                         : "This optional host mode enables game-specific convenience features. The game window should "
                           "disclose when it is active.");
    // With equal limits there is nothing to choose and the slider is hidden. The test also ensures
    // that low is not above high, as std::clamp requires.
    if (m->fast_forward_low < m->fast_forward_high) {
      ImGui::Dummy(ImVec2(0, 8));
      ImGui::TextColored(vec(r.heading), "FAST-FORWARD SPEED");
      muted_text(t, "Target emulation speed while Fast-forward is held or latched.");
      ImGui::SetNextItemWidth(360);
      // The clamp affects the display until the slider moves. With limits 2 and 8, a stored 12
      // shows as 8x and stays 12 in the settings.
      int speed = std::clamp(m->settings.fast_forward_speed, m->fast_forward_low, m->fast_forward_high);
      // ImGui lets the user type a slider value with Ctrl+click, and that value can lie outside
      // the limits, so the result is clamped again before it is stored.
      if (ImGui::SliderInt("##assist_fast_forward_speed", &speed, m->fast_forward_low, m->fast_forward_high, "%dx"))
        m->settings.fast_forward_speed = std::clamp(speed, m->fast_forward_low, m->fast_forward_high);
    }
    // Read once before the rows, so a capture started from idle by a click below shows its prompt
    // from the next frame on.
    const bool listening = a.capture_row > 0 && a.capture_row <= shortcut_count();
    if (m->host_input && shortcuts_with_names()) {
      ImGui::Dummy(ImVec2(0, 8));
      ImGui::TextColored(vec(r.heading), "%s", a.assist_flavour ? "ASSIST CONTROLS" : "HOST SHORTCUTS");
      muted_text(t, a.assist_flavour ? "Global controls; they only operate while Assist Tools is enabled."
                                     : "Press a controller button or chord.");
      // Decided once per frame, because the column count, the headers and the cells of each row
      // must agree.
      const bool pad_column = controller_shortcuts_available(m);
      if (ImGui::BeginTable("assist_binds", pad_column ? 3 : 2,
                            ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthFixed, 150);
        ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthFixed, 180);
        if (pad_column) ImGui::TableSetupColumn("Controller", ImGuiTableColumnFlags_WidthFixed, 180);
        ImGui::TableHeadersRow();
        for (int i = 0; i < shortcut_count(); ++i) {
          ImGui::PushID(i);
          ImGui::TableNextRow();
          ImGui::TableNextColumn();
          ImGui::AlignTextToFramePadding();
          ImGui::TextUnformatted(text_or_empty(a.shortcut_names[i]));
          ImGui::TableNextColumn();
          // Scancode 0 is SDL's unknown key and stands for unbound. SDL returns an empty name for
          // a scancode it cannot name, and that row reads "(unbound)" too.
          const char* key =
              a.shortcut_key[i] > 0 ? SDL_GetScancodeName(static_cast<SDL_Scancode>(a.shortcut_key[i])) : "";
          std::string key_text = listening && a.capture_row == i + 1 && a.capture_column == 0 ? "[ press a key... ]"
                                 : key && *key                                                ? key
                                                                                              : "(unbound)";
          // The "##key" and "##pad" suffixes keep the two buttons of a row apart when both show
          // the same text.
          if (ImGui::Button((key_text + "##key").c_str(), ImVec2(170, 0))) begin_shortcut_capture(m, i, 0);
          if (pad_column) {
            ImGui::TableNextColumn();
            char pad[112];
            shortcut_pad_text(m, a.shortcut_pad[i], pad);
            std::string pad_text =
                listening && a.capture_row == i + 1 && a.capture_column == 1 ? "[ press a button... ]" : pad;
            if (ImGui::Button((pad_text + "##pad").c_str(), ImVec2(170, 0))) begin_shortcut_capture(m, i, 1);
          }
          ImGui::PopID();
        }
        ImGui::EndTable();
      }
      if (pad_column)
        draw_shortcut_chord_note(m, t);
      else
        muted_text(t, m->settings.input_source[0] == 2
                          ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                          : "Controller shortcuts hidden: set Player 1's input source to a gamepad.");
    }
    // Stands outside the table's condition, so the button is drawn even when no shortcut rows are
    // shown.
    if (ImGui::Button(a.assist_flavour ? "Reset Assist Controls" : "Reset Host Shortcuts")) reset_shortcuts(m);
    if (listening) {
      ImGui::SameLine();
      ImGui::AlignTextToFramePadding();
      ImGui::TextColored(vec(r.warning), "Listening... (Esc cancels, Backspace unbinds)");
    }
  }
  end_child();
}

}  // namespace launcher
