// The pages of other consoles: their heading and a short note.
#include <cstring>

#include "imgui.h"
#include "page_draws.h"
#include "screens.h"

namespace launcher {
namespace {

ImVec4 colour(const ThemeColour& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Shared body of the seven pages below, which differ only in their heading. It reads the theme and
// changes no state.
void placeholder(const LauncherTheme& t, const char* heading) {
  draw_section_heading(heading);
  // TextColored takes a printf format, so a percent sign added to this text would have to be
  // doubled.
  ImGui::TextColored(colour(theme_roles(t).muted), "This page is not available yet.");
}

}  // namespace

// The model stays unnamed because nothing here reads it; the parameter keeps the same signature as
// draw_audio_page.
void draw_identity_page(LauncherModel*, const LauncherTheme& t) { placeholder(t, "IDENTITY"); }
void draw_save_page(LauncherModel*, const LauncherTheme& t) { placeholder(t, "SAVES"); }
void draw_tpak_page(LauncherModel*, const LauncherTheme& t) { placeholder(t, "ACCESSORY PAK"); }
void draw_video_page(LauncherModel*, const LauncherTheme& t) { placeholder(t, "VIDEO"); }
void draw_input_page(LauncherModel*, const LauncherTheme& t) { placeholder(t, "INPUT"); }
void draw_solar_page(LauncherModel*, const LauncherTheme& t) { placeholder(t, "SOLAR SENSOR"); }
void draw_hotkeys_page(LauncherModel*, const LauncherTheme& t) { placeholder(t, "HOTKEYS"); }

}  // namespace launcher
