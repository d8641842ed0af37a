// The first-run setup wizard: a modal that asks for the firmware (for the
// Xbox the kernel dump) and the game file or disc set before the first
// launch, replaced by a progress window while a background job works. The
// texts follow the console family of the system's display name. The host
// offers no build tools or preparation step, so the wizard has only its
// media page.
#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>

#include "emoji.h"
#include "file_utils.h"
#include "file_browser.h"
#include "imgui.h"
#include "imgui_compat.h"
#include "screens.h"

namespace launcher {

namespace {

ImVec4 vec(const ThemeColour& c) { return ImVec4(c.r, c.g, c.b, c.a); }

const char* title_of(const LauncherModel* m) { return m->title[0] ? m->title : "this game"; }
const char* noun_of(const LauncherModel* m) { return m->media_noun[0] ? m->media_noun : "ROM"; }

bool game_accepted(const LauncherModel* m) {
  return m->game_selected && m->game_path[0] && std::strcmp(m->size_text, "--") != 0;
}

void status_row(const LauncherTheme& t, bool ok, const char* path, const char* none, float width) {
  const ThemeRoles r = theme_roles(t);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(vec(ok ? r.success : r.warning), "%s", ok ? "OK" : "Needed");
  ImGui::SameLine();
  char shown[512];
  ellipsize_text_left(path[0] ? path : none, shown, sizeof shown, width);
  ImGui::TextColored(vec(path[0] ? r.muted : r.body), "%s", shown);
  ImGui::SameLine();
}

// The firmware step's texts by family.
const char* firmware_label(int family) {
  return family == 2   ? "1. GBA BIOS (required)"
         : family == 1 ? "1. PlayStation BIOS (optional)"
                       : "1. Kernel dump (preview save setup)";
}
const char* firmware_help(int family) {
  return family == 2   ? "Browse for your gba_bios.bin dump (16 KB, SHA-1 beginning 300c20df), dumped from a Game Boy "
                         "Advance. Setup packages do not ship a redistributable GBA BIOS."
         : family == 1 ? "Optional \xE2\x80\x94 OpenBIOS is used unless you browse for a retail dump (exactly 512 KB)."
                       : "Used once to prepare signed saves; no original kernel runs during play.";
}
const char* firmware_picker_title(int family) {
  return family == 2   ? "Select GBA BIOS (gba_bios.bin)"
         : family == 1 ? "Select PlayStation BIOS (SCPH1001.BIN)"
                       : "Select your Xbox kernel dump";
}
const char* media_hint(int family) {
  return family == 2   ? "Select your verified Game Boy Advance ROM (.gba)."
         : family == 3 ? "Select your Super Nintendo ROM (.sfc / .smc)."
                       : "Select an Xbox ISO/XISO or the .xbe in its extracted game folder.";
}

void draw_disc_list(LauncherModel* m, const LauncherTheme& t, const char* step) {
  const ThemeRoles r = theme_roles(t);
  const int count = launcher_disc_count(m), found = launcher_disc_files_found(m);
  ImGui::TextColored(vec(r.heading), "%s. Disc images (%d)", step, count);
  ImGui::TextColored(vec(found < count ? r.warning : r.success), "%d of %d located", found, count);
  ImGui::SameLine();
  ImGui::TextUnformatted("- all discs are required.");
  const ImGuiStyle& style = ImGui::GetStyle();
  const float height = 2 * style.WindowPadding.y + count * ImGui::GetFrameHeightWithSpacing();
  if (ImGui::BeginChild("##setup_discs", ImVec2(0, height), true)) {
    for (int i = 0; i < count; ++i) {
      ImGui::PushID(i);
      ImGui::AlignTextToFramePadding();
      ImGui::TextColored(vec(r.muted), "%s", launcher_disc_label(m, i));
      ImGui::SameLine(72);
      const float room = ImGui::GetContentRegionAvail().x - 100;
      char shown[512];
      if (launcher_disc_file_exists(m, i)) {
        ellipsize_text_left(launcher_disc_path(m, i), shown, sizeof shown, room);
        ImGui::TextColored(vec(r.muted), "%s", shown);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_disc_path(m, i));
      } else if (const char* name = launcher_disc_default_name(m, i); name && *name) {
        ImGui::TextColored(vec(r.body), "%s", name);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Look for a file named:\n%s", name);
      } else {
        ImGui::TextColored(vec(r.body), "(not selected)");
      }
      ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 88);
      if (ImGui::Button("Browse", ImVec2(88, 0))) {
        char title[96];
        std::snprintf(title, sizeof title, "Select %s (.cue/.bin/.car/.chd)", launcher_disc_label(m, i));
        static const char* const kDiscPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
        FilePickerRequest req =
            picker_request_for_game(m, title, kDiscPatterns, 6, "Disc image (.cue .bin .img .iso .car .chd)", true);
        req.callback = [m, i](const char* path) {
          if (path) copy_text_bounded(m->disc_paths[i], sizeof m->disc_paths[i], path);
        };
        picker_submit(m, req);
      }
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
}

void draw_media_page(LauncherModel* m, const LauncherTheme& t) {
  const ThemeRoles r = theme_roles(t);
  const int family = setup_wizard_family(m->system_display_name);
  const bool firmware = m->bios_offered != 0;
  char text[512];
  char title[256];
  emoji_prepare_text(title_of(m), title, sizeof title);
  const SetupHeading heading =
      setup_media_heading(launcher_build_ready(m), launcher_bios_needs_prepare(m), firmware, family, title, noun_of(m));
  ImGui::TextColored(vec(r.heading), "%s", heading.heading.c_str());
  ImGui::TextWrapped("%s", heading.body.c_str());
  ImGui::Separator();
  if (firmware) {
    ImGui::TextColored(vec(r.heading), "%s", firmware_label(family));
    ImGui::TextWrapped("%s", firmware_help(family));
    status_row(t, m->bios_verified || m->bios_usable, m->settings.bios_path,
               family == 1 ? "OpenBIOS" : "(none selected)", 300);
    if (ImGui::Button("Browse kernel##setup")) request_bios_picker(m, firmware_picker_title(family), 1);
    if (family == 1) {
      ImGui::SameLine();
      const bool chosen = m->settings.bios_path[0] != 0;
      ImGui::BeginDisabled(!chosen);
      if (ImGui::Button("Use OpenBIOS##setup")) launcher_set_bios_path(m, "");
      ImGui::EndDisabled();
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", chosen ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
    }
    if (m->bios_status[0])
      ImGui::TextColored(vec(m->bios_refused || m->bios_needs_prepare ? r.warning : r.body), "%s", m->bios_status);
  }
  const char* step = firmware ? "2" : "1";
  if (launcher_disc_count(m) > 1) {
    draw_disc_list(m, t, step);
  } else {
    std::snprintf(text, sizeof text, "%s. %s image", step, noun_of(m));
    ImGui::TextColored(vec(r.heading), "%s", text);
    ImGui::TextWrapped("%s", media_hint(family));
    status_row(t, game_accepted(m), m->game_path, "(none selected)", 360);
    std::snprintf(text, sizeof text, "Browse %s##setup", noun_of(m));
    if (ImGui::Button(text)) {
      const SystemProfile* p = m->system_profile;
      char picker_title[96];
      std::snprintf(picker_title, sizeof picker_title, family == 1 ? "Select %s (.cue/.bin/.car/.chd)" : "Select %s",
                    noun_of(m));
      FilePickerRequest req =
          picker_request_for_game(m, picker_title, p ? p->picker_patterns : nullptr, p ? p->picker_pattern_count : 0,
                                  p ? p->picker_description : nullptr, true);
      req.callback = [m](const char* path) {
        if (path) launcher_select_game(m, path);
      };
      picker_submit(m, req);
    }
  }
  if (m->job_activity[0]) ImGui::TextColored(vec(r.success), "%s", m->job_activity);
  ImGui::Separator();
  const bool can = launcher_can_confirm_selection(m);
  ImGui::BeginDisabled(!can);
  if (ImGui::Button("Continue to launcher")) {
    launcher_confirm_selection(m);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndDisabled();
  if (!can && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    char reason[160];
    if (!m->game_selected || !m->game_path[0])
      std::snprintf(reason, sizeof reason, "Select a %s first", noun_of(m));
    else if (m->job_running)
      std::snprintf(reason, sizeof reason, "Wait for the current job to finish");
    else
      std::snprintf(reason, sizeof reason, "BIOS check required");
    ImGui::SetTooltip("%s", reason);
  }
  ImGui::SameLine();
  if (ImGui::Button("Quit")) m->exit_request = 2;
}

}  // namespace

SetupHeading setup_media_heading(bool ready, bool prepare, bool firmware, int family, const char* title,
                                 const char* noun) {
  char heading[160], body[512];
  if (prepare) {
    std::snprintf(heading, sizeof heading, "Rebuild required for this BIOS");
    std::snprintf(body, sizeof body,
                  "%s was built against a different BIOS. Keep your selection below and choose Generate & rebuild to "
                  "compile this one in (you need a disc image for that), or switch back to OpenBIOS to play now.",
                  title);
  } else if (ready && firmware) {
    std::snprintf(heading, sizeof heading, "Confirm BIOS and %s", noun);
    if (family == 1)
      std::snprintf(body, sizeof body,
                    "This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a "
                    "Redump-style .cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS picks were "
                    "cleared from settings.",
                    title);
    else
      std::snprintf(body, sizeof body,
                    "This build is already ready. Confirm a BIOS image and a playable %s below \xE2\x80\x94 previous "
                    "picks were cleared from settings.",
                    noun);
  } else if (ready) {
    std::snprintf(heading, sizeof heading, "Confirm %s", noun);
    std::snprintf(body, sizeof body,
                  "This build is already ready. Confirm a playable %s below \xE2\x80\x94 the previous pick was cleared "
                  "from settings.",
                  noun);
  } else {
    std::snprintf(heading, sizeof heading, "Setup required");
    if (family == 1 && firmware)
      std::snprintf(body, sizeof body, "%s needs a %s to launch. You must legally own the dumps.", title, noun);
    else if (family == 2 && firmware)
      std::snprintf(body, sizeof body,
                    "%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both below "
                    "(you must legally own these dumps).",
                    title, noun);
    else if (family == 3)
      std::snprintf(body, sizeof body,
                    "%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must "
                    "legally own this dump).",
                    title, noun);
    else if (family == 0 && firmware)
      std::snprintf(body, sizeof body,
                    "%s needs a kernel dump for save setup and an extracted %s. Choose your own files below; the "
                    "kernel is read once, not booted.",
                    title, noun);
    else
      std::snprintf(body, sizeof body,
                    "%s needs a playable %s before you can launch. Pick your file below (you must legally own this "
                    "dump).",
                    title, noun);
  }
  return {heading, body};
}

int text_contains_nocase(const char* text, const char* searched) {
  if (!text || !*text || !searched) return 0;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  const size_t n = std::strlen(text), k = std::strlen(searched);
  for (size_t i = 0; i + k <= n; ++i) {
    size_t j = 0;
    while (j < k && fold(text[i + j]) == fold(searched[j])) ++j;
    if (j == k) return 1;
  }
  return 0;
}

int setup_wizard_family(const char* name) {
  if (!name) return 0;
  for (const char* w : {"PLAYSTATION", "ZOV", "PS1"})
    if (text_contains_nocase(name, w)) return 1;
  for (const char* w : {"GAME BOY ADVANCE", "GBA"})
    if (text_contains_nocase(name, w)) return 2;
  for (const char* w : {"SUPER NINTENDO", "SNES"})
    if (text_contains_nocase(name, w)) return 3;
  return 0;
}

void request_bios_picker(LauncherModel* m, const char* title, int flag) {
  FilePickerRequest req;
  req.kind = kPickOpen;
  req.title = title && *title ? title : "Select BIOS file";
  req.patterns = {"*.bin", "*.rom"};
  req.description = "BIOS image (.bin .rom)";
  req.start_path = m->settings.bios_path;
  // Flag 1: the built-in browser is drawn inside the wizard's own popup.
  req.embedded = flag == 1;
  req.callback = [m](const char* path) {
    if (path) launcher_set_bios_path(m, path);
  };
  picker_submit(m, req);
}

std::string setup_status_fit(const char* text, float wrap_width, float limit) {
  const std::string whole = text ? text : "";
  auto height = [wrap_width](const std::string& s) {
    return ImGui::CalcTextSize(s.c_str(), nullptr, false, wrap_width).y;
  };
  if (height(whole) <= limit) return whole;
  static const char kEllipsis[] = "\xE2\x80\xA6";
  // The longest prefix, among the first 259 bytes, that fits with the
  // ellipsis; cuts move back onto a UTF-8 lead byte.
  auto lead = [&whole](size_t n) {
    while (n > 0 && n < whole.size() && (static_cast<unsigned char>(whole[n]) & 0xC0) == 0x80) --n;
    return n;
  };
  size_t lo = 0, hi = std::min<size_t>(whole.size(), 259);
  while (lo < hi) {
    const size_t mid = lead((lo + hi + 1) / 2);
    if (mid <= lo) {
      hi = lo;
      break;
    }
    if (height(whole.substr(0, mid) + kEllipsis) <= limit)
      lo = mid;
    else
      hi = mid - 1;
  }
  return whole.substr(0, lead(lo)) + kEllipsis;
}

bool setup_status_alarming(const char* status) {
  return status &&
         (!std::strncmp(status, "WARNING", 7) || std::strstr(status, "Do not close") || std::strstr(status, "DO NOT"));
}

void draw_setup_progress_body(LauncherModel* m, const LauncherTheme& t) {
  const ThemeRoles r = theme_roles(t);
  ImGui::TextColored(vec(r.heading), "Setup");
  ImGui::PushStyleColor(ImGuiCol_Text, vec(r.body));
  ImGui::TextWrapped("Please wait \xE2\x80\x94 %s is working. Do not close this window.", title_of(m));
  ImGui::PopStyleColor();
  const char* status = m->job_activity[0] ? m->job_activity : "Working\xE2\x80\xA6";
  // The line keeps the room of two lines so that the window does not change
  // size as the text changes.
  const float width = ImGui::GetContentRegionAvail().x;
  const float room = 2 * ImGui::GetTextLineHeight() + 1;
  const std::string shown = setup_status_fit(status, width, room);
  const float top = ImGui::GetCursorPosY();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::TextColored(vec(setup_status_alarming(status) ? r.warning : r.heading), "%s", shown.c_str());
  ImGui::PopTextWrapPos();
  ImGui::SetCursorPosY(top + room + ImGui::GetStyle().ItemSpacing.y);
  ImGui::ProgressBar(0, ImVec2(-1, 14), "");
}

void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme& t) {
  if (!ImGui::IsPopupOpen("Setup progress")) ImGui::OpenPopup("Setup progress");
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(480, 0));
  if (!ImGui::BeginPopupModal("Setup progress", nullptr,
                              ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                  ImGuiWindowFlags_AlwaysAutoResize))
    return;
  draw_setup_progress_body(m, t);
  ImGui::EndPopup();
}

void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme& t) {
  if (!m || !m->setup_wizard_applies || !(m->setup_wizard_open || m->job_running)) return;
  launcher_poll_job(m);
  if (m->job_running) {
    draw_setup_progress_modal(m, t);
    return;
  }
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  const bool browsing = g_file_browser.open;
  ImGui::SetNextWindowSize(ImVec2(browsing ? 720.0f : 640.0f, 0));
  ImGui::SetNextWindowSizeConstraints(ImVec2(520, 0), ImVec2(FLT_MAX, 0.92f * ImGui::GetIO().DisplaySize.y));
  if (ImGui::BeginPopupModal("First-run setup", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize)) {
    if (browsing)
      file_browser_draw(t, true);
    else
      draw_media_page(m, t);
    ImGui::EndPopup();
  }
  if (m->setup_wizard_open && !ImGui::IsPopupOpen("First-run setup")) ImGui::OpenPopup("First-run setup");
}

}  // namespace launcher
