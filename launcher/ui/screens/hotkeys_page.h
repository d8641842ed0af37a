// The hotkeys page, the input page (multitap and stylus), the assist tools
// view, and the text forms of pad binding codes they share with the
// controller configuration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console_options.h"
#include "launcher_model.h"
#include "launcher_theme.h"
#include "screens.h"

namespace launcher {

// Pad binding codes: <= 0 unbound, 1..99 button + 1, 100..999 axis
// (index (code - 100) / 2, positive when odd), 1000 + button mask a chord.
const char* pad_button_token(int button);
void pad_binding_text(int code, char* buffer, size_t capacity);
// With "select + " before a single button or axis on the "zov" console.
void shortcut_pad_text(const LauncherModel* model, int code, char buffer[112]);
void draw_shortcut_chord_note(const LauncherModel* model, const LauncherTheme& theme);

// The hotkeys shown for the model, in order.
std::vector<int> shown_hotkeys(const LauncherModel* model);
// Cells per row of the hotkey table for an available width.
int hotkey_columns(float width);
// The chord text of hotkey `index`, empty when unbound.
std::string hotkey_label(const LauncherModel* model, int index);

// Input page options, over the console options.
bool multitap_available(const LauncherModel* model);
bool multitap_analog_available(const LauncherModel* model);
bool virtual_stylus_available(const LauncherModel* model);

// Shortcut captures of the assist view, and "Reset".
void begin_shortcut_capture(LauncherModel* model, int row, int column);
void reset_shortcuts(LauncherModel* model);

}  // namespace launcher
