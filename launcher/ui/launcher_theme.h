// The colours and sizes every screen of the launcher draws with.
#pragma once

#include <cstdint>

namespace launcher {

struct ThemeColour {
  float r, g, b, a;
};

// Slots are numbered from 1 as the screens name them: slot(1) is the
// background every frame is cleared with.
struct LauncherTheme {
  ThemeColour slots[19];
  float loose[3];  // 34, 13, 2.5: sizes the screens read
  int32_t scanlines;
  const ThemeColour& slot(int n) const { return slots[n - 1]; }
  float font_size() const { return slots[18].a; }
};

// Fills the theme for a system id (ASCII case-insensitive); "xbox" selects the
// Xbox palette, anything else the default one.
void launcher_fill_theme(LauncherTheme* theme, const char* system_id);

}  // namespace launcher
