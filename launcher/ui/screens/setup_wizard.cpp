// The first-run setup wizard: a modal that asks for the firmware (for the
// Xbox the kernel dump) and the game file or disc set before the first
// launch, replaced by a progress window while a background job works. The
// texts follow the console family of the system's display name. Consoles
// whose game code is built on the user's machine get a toolchain page first
// and a build or conversion step; the Xbox host offers neither, so for it
// the wizard has only its media page.
#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>

#include <SDL.h>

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

// Where the portable toolchain is published (settings of the build); the
// launcher opens these in the user's browser.
constexpr const char* kToolchainRepoUrl = PLOV_TOOLCHAIN_REPO_URL;
constexpr const char* kToolchainReleasesUrl = PLOV_TOOLCHAIN_RELEASES_URL;
// The project page of the disc-dumping tool the disc notes name.
constexpr const char* kDiscDumperUrl = PLOV_DISC_DUMPER_URL;

bool has_text(const char* s) { return s && *s; }

void hover_text(const char* text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// The reason a disabled button of the wizard's last row gives: above the
// button, so that it never covers its neighbours on the row (Quit).
void hover_reason_above(const char* text) {
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  const ImVec2 top_left = ImGui::GetItemRectMin();
  ImGui::SetNextWindowPos(ImVec2(top_left.x, top_left.y - ImGui::GetStyle().ItemSpacing.y), ImGuiCond_Always,
                          ImVec2(0, 1));
  ImGui::SetTooltip("%s", text);
}

bool link(const char* label, const char* url, const LauncherTheme& t) {
  const bool clicked = text_link(label, vec(theme_roles(t).accent));
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", url);
  if (clicked) SDL_OpenURL(url);
  return clicked;
}

void job_texts(const LauncherModel* m, const LauncherTheme& t) {
  const ThemeRoles r = theme_roles(t);
  ImGui::PushTextWrapPos(0);
  if (m->job_activity[0]) ImGui::TextColored(vec(r.success), "%s", m->job_activity);
  if (m->job_detail[0]) ImGui::TextColored(vec(r.warning), "%s", m->job_detail);
  ImGui::PopTextWrapPos();
}

bool game_accepted(const LauncherModel* m) { return setup_game_accepted(m); }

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
  ImGui::SameLine();
  ImGui::TextDisabled("(?)");
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(32 * ImGui::GetFontSize());
    ImGui::TextUnformatted(setup_disc_help_text().c_str());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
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
        req.callback = [m, i](const char* path) { on_disc_slot_picked(m, i, path); };
        picker_submit(m, req);
      }
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
  ImGui::BeginDisabled(!setup_find_discs_enabled(found, count));
  if (ImGui::Button("Find other discs")) {
    const int more = launcher_find_sibling_discs(m);
    char text[160];
    if (more > 0)
      std::snprintf(text, sizeof text, "Located %d more disc image(s).", more);
    else
      std::snprintf(text, sizeof text, "No sibling disc images found next to the one you picked -- browse for them.");
    copy_text_bounded(m->job_activity, sizeof m->job_activity, text);
  }
  ImGui::EndDisabled();
  if (found == 0) hover_text("Pick one disc first, then this looks for the rest.");
}

// Draws the toolchain page; true when a job started from it.
bool draw_toolchain_page(LauncherModel* m, const LauncherTheme& t) {
  const ThemeRoles r = theme_roles(t);
  const bool update = setup_toolchain_update_mode(m);
  char title[256];
  emoji_prepare_text(title_of(m), title, sizeof title);
  ImGui::TextColored(vec(r.heading), "%s", update ? "Toolchain update" : "Build tools");
  ImGui::PushTextWrapPos(0);
  if (update)
    ImGui::Text(
        "%s found a newer portable cmake/clang pack. Update now (recommended), keep your current install for "
        "this session, or install from an offline zip.",
        title);
  else
    ImGui::Text(
        "%s builds game sources on your machine. Install the portable cmake/clang pack (cmake-clang-v1), or "
        "provide a matching zip for offline setup.",
        title);
  ImGui::Separator();
  ImGui::TextColored(vec(r.heading), "1. Portable toolchain");
  ImGui::TextUnformatted(
      "Automatic download pulls the latest cmake-clang-v1 release and caches it for reuse across titles (no per-game "
      "version pin). Uncheck to browse a local zip instead (for offline machines, grab a release asset from the repo "
      "below).");
  ImGui::PopTextWrapPos();
  if (update || m->toolchain_installed[0]) {
    const char* dash = "\xE2\x80\x94";
    ImGui::TextColored(vec(update ? r.warning : r.success), "Installed: %s   Latest: %s",
                       m->toolchain_installed[0] ? m->toolchain_installed : dash,
                       m->toolchain_latest[0] ? m->toolchain_latest : dash);
  }
  ImGui::TextColored(vec(r.muted), "Source / manual download:");
  ImGui::SameLine();
  link("Brindlewharf/solvane-toolchains", kToolchainRepoUrl, t);
  bool automatic = m->toolchain_auto_download != 0;
  if (ImGui::Checkbox(update ? "Download toolchain update##tc" : "Download latest portable toolchain##tc",
                      &automatic)) {
    m->toolchain_auto_download = automatic;
    if (automatic) m->job_detail[0] = '\0';
  }
  if (!m->toolchain_auto_download) {
    ImGui::TextColored(vec(r.heading), "Toolchain zip");
    ImGui::TextWrapped("Select a cmake-clang-v1-*.zip from Brindlewharf/solvane-toolchains releases.");
    link("Open solvane-toolchains releases", kToolchainReleasesUrl, t);
    status_row(t, m->toolchain_zip[0] != 0, m->toolchain_zip, "(none selected)", 320);
    if (ImGui::Button("Browse zip\xE2\x80\xA6##tc")) {
      FilePickerRequest req;
      req.kind = kPickOpen;
      req.title = "Select cmake-clang-v1 toolchain zip";
      req.patterns = {"*.zip"};
      req.description = "Toolchain zip archives";
      req.start_path = m->toolchain_zip;
      req.embedded = true;
      req.callback = [m](const char* path) {
        if (picked_path_into(m->toolchain_zip, sizeof m->toolchain_zip, path)) m->job_detail[0] = '\0';
      };
      picker_submit(m, req);
    }
  }
  job_texts(m, t);
  ImGui::Separator();
  bool started = false;
  const bool ready = launcher_toolchain_ready(m);
  ImGui::BeginDisabled(!ready);
  if (ImGui::Button(update ? "Update##tc_next" : "Next##tc_next")) {
    launcher_start_toolchain_job(m);
    started = m->job_running != 0;
  }
  ImGui::EndDisabled();
  if (!ready) hover_text("Enable automatic download or select a toolchain zip");
  if (update) {
    ImGui::SameLine();
    if (ImGui::Button("Skip for now##tc_skip")) launcher_skip_toolchain_step(m);
    hover_text("Keep the installed toolchain for this session.");
  }
  ImGui::SameLine();
  if (ImGui::Button("Quit")) m->exit_request = 2;
  return started;
}

// The build or conversion step; true when a job started from it.
bool draw_build_step(LauncherModel* m, const LauncherTheme& t, int family, bool firmware) {
  const ThemeRoles r = theme_roles(t);
  const std::string heading = setup_build_step_heading(m->build_step_heading, family, firmware);
  ImGui::TextColored(vec(r.heading), "%s", heading.c_str());
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(has_text(m->build_step_text) ? m->build_step_text
                         : family == 1 ? "Uses the selected disc image (.cue + track .bin files, or a single-file "
                                         ".bin/.car) with the local SDK, then verifies digests against the game "
                                         "identity. Always point Generate at the .cue when one exists."
                                       : "If your disc image is a raw dump that this game cannot boot directly, "
                                         "convert it here. Output is written next to the game.");
  ImGui::PopTextWrapPos();
  const std::string label =
      setup_build_step_button(m->build_step_button, m->rebuild_flags[0] && m->rebuild_flags[1], family);
  if (m->prepare_chosen_game) {
    const bool chosen = game_accepted(m);
    ImGui::BeginDisabled(!chosen);
    if (ImGui::Button((label + "##setup_build").c_str())) launcher_start_disc_prepare_job(m, m->game_path);
    ImGui::EndDisabled();
    if (!chosen) {
      char tip[128];
      std::snprintf(tip, sizeof tip, "Select a verified %s first", noun_of(m));
      hover_text(tip);
    }
  } else if (ImGui::Button((label + "##setup_build").c_str())) {
    FilePickerRequest req;
    req.kind = kPickOpen;
    if (family == 1) {
      req.title = "Select disc (.cue/.bin/.car)";
      req.patterns = {"*.cue", "*.bin", "*.car"};
      req.description = "PlayStation disc (.cue/.bin/.car)";
    } else {
      req.title = "Select raw disc dump to convert";
      req.patterns = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};
      req.description = "Disc dump";
    }
    req.embedded = true;
    req.callback = [m](const char* path) { on_disc_image_to_prepare_picked(m, path); };
    picker_submit(m, req);
  }
  return m->job_running != 0;
}

// Draws the media page; true when a job started from it.
bool draw_media_page(LauncherModel* m, const LauncherTheme& t) {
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
    if (family == 1) {
      ImGui::TextWrapped("%s", setup_disc_note().c_str());
      link("Open redumper", kDiscDumperUrl, t);
    } else {
      ImGui::TextWrapped("%s", media_hint(family));
    }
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
    if (m->game_kind == 1 && m->game_selected && m->game_path[0])
      draw_disc_verdict(m, t, ImGui::GetContentRegionAvail().x);
    if (family == 1) {
      const std::string warning = setup_track_image_warning(m->game_selected ? m->game_path : "");
      if (!warning.empty()) {
        ImGui::PushTextWrapPos(0);
        ImGui::TextColored(vec(r.warning), "%s", warning.c_str());
        ImGui::PopTextWrapPos();
      }
    }
  }
  bool started = false;
  const bool ready = launcher_build_ready(m);
  const bool prepare = launcher_bios_needs_prepare(m);
  if (!ready && (m->disc_prepare_job || m->build_job)) {
    ImGui::Separator();
    started = draw_build_step(m, t, family, firmware);
  }
  job_texts(m, t);
  ImGui::Separator();
  if (m->toolchain_step) {
    if (ImGui::Button("Back")) {
      m->wizard_step = 0;
      m->toolchain_satisfied = 0;
      m->toolchain_update_skipped = 0;
      m->job_activity[0] = m->job_detail[0] = '\0';
    }
    ImGui::SameLine();
  }
  if (prepare && (ready || !(m->disc_prepare_job || m->build_job))) {
    const char* blocker = launcher_generate_blocker(m);
    ImGui::BeginDisabled(blocker != nullptr);
    if (ImGui::Button("Generate & rebuild")) {
      launcher_run_setup_build_step(m);
      started = started || m->job_running;
    }
    ImGui::EndDisabled();
    if (blocker) hover_text(blocker);
    ImGui::SameLine();
    if (ImGui::Button("Use OpenBIOS")) launcher_set_bios_path(m, "");
    hover_text("Play now with the bundled OpenBIOS (no rebuild).");
  } else if (m->auto_confirm) {
    if (launcher_can_confirm_selection(m) && m->exit_request != 3) {
      launcher_confirm_selection(m);
      ImGui::CloseCurrentPopup();
    }
  } else {
    const bool can = launcher_can_confirm_selection(m);
    const std::string label = setup_confirm_label(ready, firmware, noun_of(m));
    ImGui::BeginDisabled(!can);
    if (ImGui::Button(label.c_str())) {
      launcher_confirm_selection(m);
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    if (!can) {
      const std::string reason = setup_confirm_blocker(m, firmware);
      if (!reason.empty()) hover_reason_above(reason.c_str());
    }
  }
  ImGui::SameLine();
  if (ImGui::Button("Quit")) m->exit_request = 2;
  return started;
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

bool setup_toolchain_update_mode(const LauncherModel* m) {
  return m->toolchain_present && m->toolchain_newer && !m->toolchain_update_skipped;
}

bool setup_find_discs_enabled(int located, int count) { return located > 0 && located < count; }

std::string setup_build_step_heading(const char* host_heading, int family, bool firmware) {
  const char* step = firmware ? "3" : "2";
  if (host_heading && *host_heading) return std::string(step) + ". " + host_heading;
  return std::string(step) + (family == 1 ? ". Generate from disc" : ". Convert raw dump (optional)");
}

std::string setup_build_step_button(const char* host_label, bool rebuild, int family) {
  if (host_label && *host_label) return host_label;
  if (rebuild) return "Generate & rebuild\xE2\x80\xA6";
  return family == 1 ? "Prepare disc\xE2\x80\xA6" : "Convert raw dump\xE2\x80\xA6";
}

std::string setup_confirm_label(bool ready, bool firmware, const char* noun) {
  if (!ready) return "Continue to launcher";
  char label[64];
  std::snprintf(label, sizeof label, firmware ? "Confirm BIOS and %s" : "Confirm %s", noun);
  return label;
}

std::string setup_confirm_blocker(const LauncherModel* m, bool firmware) {
  const char* noun = m->media_noun[0] ? m->media_noun : "ROM";
  char text[160];
  if (!m->game_selected || !m->game_path[0]) {
    std::snprintf(text, sizeof text, "Select a %s first", noun);
    return text;
  }
  if (m->job_running) return "Wait for the current job to finish";
  if (firmware) {
    if (m->bios_needs_prepare)
      return launcher_bios_prepare_available(m) ? "Prepare this BIOS first, or switch to OpenBIOS"
                                                : "Generate & rebuild with this BIOS first, or switch to OpenBIOS";
    // Named as the wizard's firmware row names it: a kernel dump, except
    // for the consoles whose firmware is a BIOS.
    if (!m->bios_verified && !m->bios_usable) {
      const int family = setup_wizard_family(m->system_display_name);
      return family == 1 || family == 2 ? "BIOS check required" : "Kernel dump check required";
    }
  }
  if (m->netplay_offered && m->game_kind == 1 && m->disc_mount_verdict == 0)
    return "Disc mount / track layout not accepted";
  return "";
}

bool setup_game_accepted(const LauncherModel* m) {
  if (!m->game_selected || !m->game_path[0] || std::strcmp(m->size_text, "--") == 0) return false;
  return m->game_kind != 1 || (m->disc_mount_verdict != 0 && m->disc_mount_verdict != 3);
}

std::string setup_disc_help_text() {
  return std::string(
             "lumenrig games require a .cue + .bin dump of the disc, a .chd compressed dump, or an official "
             "re-release image (.car, e.g. from the Steam Special Edition).\n\nA single-track .bin or .iso cannot "
             "be converted to multitrack. Redump-style dumps are the usual source; you can make your own from the "
             "original disc with redumper (") +
         kDiscDumperUrl + ")\n\nAlways point Generate at the .cue when one exists.";
}

std::string setup_disc_note() {
  return std::string(
             "NOTE: lumenrig games require a .cue + .bin dump of the disc, a .chd compressed dump, or an official "
             "re-release image (.car, e.g. from the Steam Special Edition). Note the number of tracks required by "
             "this project; multitrack discs are often Redump-formatted dumps. You can generate your own from the "
             "original disc with redumper (") +
         kDiscDumperUrl + "). You cannot convert a single-track .bin or .iso to multitrack.";
}

std::string setup_track_image_warning(const char* path) {
  const size_t n = path ? std::strlen(path) : 0;
  if (n < 4) return "";
  const char* ext = path + n - 4;
  if (!equal_ignore_case(ext, ".bin") && !equal_ignore_case(ext, ".img")) return "";
  return std::string("You picked a track image (") + ext +
         "). Prefer the matching .cue in the same folder so multitrack discs are handled correctly.";
}

float setup_progress_fraction(const LauncherModel* m) {
  return m->job_step_progress >= 0 ? m->job_step_progress : m->job_progress;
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
  ImGui::TextColored(vec(r.heading), "%s",
                     m->job_title[0]                  ? m->job_title
                     : has_text(m->build_step_button) ? m->build_step_button
                                                      : "Setup");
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
  ImGui::ProgressBar(setup_progress_fraction(m), ImVec2(-1, 14), "");
  if (m->job_detail[0]) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(vec(r.warning), "%s", m->job_detail);
    ImGui::PopTextWrapPos();
  }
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
    bool started = false;
    if (browsing)
      file_browser_draw(t, true);
    else if (m->toolchain_step && m->wizard_step == 0)
      started = draw_toolchain_page(m, t);
    else
      started = draw_media_page(m, t);
    if (started) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    // A job that started this frame shows its progress window at once.
    if (started) {
      draw_setup_progress_modal(m, t);
      return;
    }
  }
  if (m->setup_wizard_open && !ImGui::IsPopupOpen("First-run setup")) ImGui::OpenPopup("First-run setup");
}

}  // namespace launcher
