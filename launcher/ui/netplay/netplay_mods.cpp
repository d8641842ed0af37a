// The room's mod plan: the Lobby Mods modal (the host picks the features
// everyone runs; a guest sees the host's plan and fetches what it lacks)
// and the list of files the plan's mods still need on this machine.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "file_browser.h"
#include "imgui.h"
#include "mod_features.h"
#include "mod_resources.h"
#include "netplay.h"
#include "netplay_widgets.h"
#include "screens.h"

namespace launcher {

namespace {

// Keeps one message for the whole modal: snprintf cuts text that is too long for mod_status, and
// draw_lobby_mods_modal shows whatever is stored until it is replaced or emptied.
void set_mod_status(LauncherModel* m, const char* text) {
  std::snprintf(m->mod_status, sizeof m->mod_status, "%s", text);
}

// Covers text that is shown as well as text used for lookups: package_id and features are later
// handed to the mod host as keys, so they pass through the same cleaning as the visible fields.
void clean_mod(LobbyMod& mod) {
  clean_field(mod.package_id);
  clean_field(mod.name);
  clean_field(mod.version);
  clean_field(mod.features);
  clean_field(mod.message);
  clean_field(mod.host_text);
}

// A missing answer from the provider counts as a failed read. The record is reset first, so no
// field of an earlier mod can remain, and callers skip the row when this returns false.
bool fetch_mod(NetplayCalls p, int index, LobbyMod* out) {
  *out = LobbyMod{};
  if (!p->get_lobby_mod(static_cast<uint32_t>(index), out).value_or(false)) return false;
  clean_mod(*out);
  return true;
}

// Reads the feature list from the mod host afresh on each draw and writes changes straight back
// through its callbacks, so no copy of the plan is kept here between frames.
void draw_host_plan(LauncherModel* m, const LauncherTheme& t, NetplayCalls p) {
  VorranLauncherCModHost* h = m->mod_host;
  ImGui::TextWrapped("Everyone in this lobby runs the mods you pick here.");
  ImGui::BeginChild("##lobby_mod_list", ImVec2(0, 300), true);
  // Both callbacks are needed to list anything. The cap of 4096 bounds the loop whatever the host
  // reports, and a negative count simply draws no rows.
  const int count = h->feature_count && h->feature_info ? std::min(h->feature_count(h->user), 4096) : 0;
  int rows = 0;
  const ThemeRoles r = theme_roles(t);
  for (int i = 0; i < count; ++i) {
    VorranLauncherCModFeature f{};
    if (!h->feature_info(h->user, i, &f)) continue;
    // The host fills fixed-size arrays, so the last byte of each is forced to zero before the
    // strings are printed or passed back as keys.
    f.key[sizeof f.key - 1] = f.package_id[sizeof f.package_id - 1] = f.title[sizeof f.title - 1] = 0;
    f.package_name[sizeof f.package_name - 1] = f.package_version[sizeof f.package_version - 1] = 0;
    if (!mod_feature_visible(h, &f)) continue;
    ++rows;
    // All checkboxes share the label "##en", so the index has to be on the ID stack to tell the
    // rows apart.
    ImGui::PushID(i);
    bool on = f.enabled != 0;
    if (ImGui::Checkbox("##en", &on) && h->set_feature_state) {
      // The change counts only if the host accepts it. On a refusal the local copy stays as it
      // was, the error is recorded, and the next frame draws the host's real state again.
      if (h->set_feature_state(h->user, f.package_id, f.key, on ? 1 : 0)) {
        if (on) prompt_missing_mod_resources(m, f.package_id, f.key, 0);
        // Updates the local copy too, so the option block further down appears or disappears in
        // this same frame.
        f.enabled = on;
      } else {
        record_mod_operation_error(m, h);
      }
    }
    ImGui::SameLine();
    if (mod_feature_attention(f)) {
      ImGui::TextColored(col(r.warning), "!");
      if (mod_feature_note(f)[0]) tooltip(mod_feature_note(f));
      ImGui::SameLine();
    }
    ImGui::TextUnformatted(f.title[0] ? f.title : f.key);
    if (f.package_name[0] || f.package_version[0]) {
      ImGui::SameLine();
      ImGui::TextColored(col(r.muted), "(%s %s)", f.package_name, f.package_version);
    }
    // Options are listed just for enabled features, at most 256 of them, and an option the host
    // cannot describe is skipped without ending the list.
    if (f.enabled && f.option_count > 0 && h->option_info) {
      ImGui::Indent(24);
      for (uint32_t k = 0; k < std::min<uint32_t>(f.option_count, 256); ++k) {
        VorranLauncherCModOption o{};
        if (!h->option_info(h->user, f.package_id, f.key, static_cast<int>(k), &o)) continue;
        draw_mod_option(m, f, o);
      }
      ImGui::Unindent(24);
    }
    ImGui::PopID();
  }
  // Here count is what the host reported and rows is what passed the visibility test: 12 features
  // that are all hidden give the first text, and a count of 0 gives the second.
  if (rows == 0) ImGui::TextUnformatted(count > 0 ? "No mods enabled — vanilla match." : "No mod features installed.");
  ImGui::EndChild();
}

// Draws one row per mod in the host's plan, tallying what is missing on the way; the summary, the
// bulk download and the transfer error below the list all depend on that tally.
void draw_guest_plan(LauncherModel* m, const LauncherTheme& t, NetplayCalls p) {
  const ThemeRoles r = theme_roles(t);
  ImGui::TextWrapped("The host picks this lobby's mods. You will run this set when the match starts.");
  // A provider that does not answer is treated as unable to download, which turns the arrows into
  // disabled ones and replaces the download button with advice.
  const bool downloads = p->mod_download_flag().value_or(0) != 0;
  ImGui::BeginChild("##lobby_plan_list", ImVec2(0, 260), true);
  const int count = std::clamp(p->lobby_mod_count().value_or(0), 0, 256);
  int missing = 0;
  bool wrong_image = false;
  int shown = 0;
  for (int i = 0; i < count; ++i) {
    LobbyMod mod;
    if (!fetch_mod(p, i, &mod)) continue;
    // The provider's running count of a row's download, where it keeps
    // one, is newer than the record's; -1 (none) leaves the record's state.
    if (const int progress = p->mod_download_progress(static_cast<uint32_t>(i)).value_or(-1); progress >= 0)
      mod.progress = std::min(progress, 100);
    ++shown;
    ImGui::PushID(i);
    if (!mod.installed) {
      ++missing;
      // Found by looking for the word "image" in the provider's message, so the extra advice about
      // disc images depends on that wording.
      if (std::strstr(mod.message, "image")) wrong_image = true;
    }
    ImGui::TextColored(col(mod.installed ? r.success : r.warning), "%s", mod.installed ? "OK" : "--");
    ImGui::SameLine();
    ImGui::TextUnformatted(mod.name[0] ? mod.name : mod.package_id);
    // The order decides which text wins: a failed download (-2) hides the provider's message, and
    // that message hides the plain "not installed". An installed mod with no message shows
    // nothing.
    const char* state = mod.progress == -2 ? "download failed"
                        : mod.message[0]   ? mod.message
                        : !mod.installed   ? "not installed"
                                           : "";
    ImGui::SameLine();
    ImGui::TextColored(col(r.muted), "%s%s%s%s", mod.version, state[0] ? "  — " : "", state,
                       mod.built_in ? "  [built-in]" : "");
    ImGui::SameLine(ImGui::GetContentRegionMax().x - 80);
    // Only 0 to 99 counts as a running download. At 45 the bar is filled to 0.45; at 100, or at
    // any negative value, the row goes back to showing an arrow.
    if (mod.progress >= 0 && mod.progress <= 99) {
      ImGui::ProgressBar(static_cast<float>(mod.progress) / 100.0f, ImVec2(80, 0), "");
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("Downloading… %d%%", mod.progress);
    } else if (downloads) {
      // The arrow is offered for installed mods too, since fetching again replaces the local copy;
      // the tooltip text changes to say so.
      if (ImGui::ArrowButton("##get", ImGuiDir_Down)) {
        // A missing answer becomes -1 and shares the "could not start" message. -2 means another
        // download is busy, and 0 clears any message left by an earlier attempt.
        const int rc = p->download_mod(static_cast<uint32_t>(i)).value_or(-1);
        char text[320];
        if (rc == -2) {
          std::snprintf(text, sizeof text, "Already downloading — let it finish, then get %s.", mod.name);
          set_mod_status(m, text);
        } else if (rc == 0) {
          m->mod_status[0] = 0;
        } else {
          std::snprintf(text, sizeof text, "Could not start the download for %s.", mod.name);
          set_mod_status(m, text);
        }
      }
      if (ImGui::IsItemHovered())
        ImGui::SetTooltip(mod.installed ? "Get %s %s from the host again (replaces your copy — use this if the mod is "
                                          "not working)"
                                        : "Download %s %s from the host",
                          mod.name, mod.version);
    } else {
      ImGui::BeginDisabled();
      ImGui::ArrowButton("##get", ImGuiDir_Down);
      ImGui::EndDisabled();
      // A disabled item does not normally report hovering, so without this flag the explanation
      // would not appear.
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s %s cannot be downloaded from the host in this build", mod.name, mod.version);
    }
    // The host's own description of what it runs, line by line.
    for (const char* line = mod.host_text; *line;) {
      // Splits host_text in place without copying. For "ab\n\ncd" the first pass prints 2
      // characters and moves on 3, the second finds length 0 and moves on 1, and the third prints
      // "cd".
      const char* end = std::strchr(line, '\n');
      const int length = static_cast<int>(end ? end - line : std::strlen(line));
      if (length > 0) ImGui::TextColored(col(r.muted), "host runs: %.*s", length, line);
      line += length + (end ? 1 : 0);
    }
    ImGui::PopID();
  }
  if (shown == 0) ImGui::TextUnformatted("The host has not enabled any mods — vanilla match.");
  ImGui::EndChild();
  if (missing > 0) {
    ImGui::PushStyleColor(ImGuiCol_Text, col(r.warning));
    ImGui::TextWrapped("%d mod(s) unavailable. The match cannot start until they are.", missing);
    if (wrong_image)
      ImGui::TextWrapped(
          "One or more mods target a different dump of this game than yours. Downloading will not help — the host "
          "and you need the same disc image.");
    ImGui::PopStyleColor();
    if (downloads) {
      ImGui::TextWrapped(
          "Download All fetches the %d missing mod(s) one after another; the arrow beside a row fetches just that "
          "one. Downloading runs the host's code on your machine — only accept mods from a host you trust.",
          missing);
      // A value from 0 to 99 means the bulk download is running, so a bar and Cancel take the
      // button's place. Any other value, or no answer, brings the button back.
      const int plan = p->mod_plan_state().value_or(-1);
      if (plan >= 0 && plan <= 99) {
        ImGui::ProgressBar(static_cast<float>(plan) / 100.0f, ImVec2(320, 0));
        ImGui::SameLine();
        if (ImGui::Button("Cancel")) p->cancel_mod_downloads();
      } else if (ImGui::Button(missing == 1 ? "Download" : "Download All", ImVec2(200, 0))) {
        const auto rc = p->download_missing_mods();
        // No answer and a non-zero result are both reported as a download that did not start.
        if (!rc || *rc != 0)
          set_mod_status(m,
                         "The download did not start. Leave and re-join to be offered these mods, or install them "
                         "yourself.");
      }
    } else {
      ImGui::TextWrapped(
          "This build cannot download mods from the host yet. Install them yourself to play. You can stay in the "
          "lobby — the match simply will not start until every player has them.");
    }
    char error[256] = "";
    if (p->mod_transfer_error(error, sizeof error).value_or(0)) {
      // Terminated here before cleaning, so the text handling does not rely on the provider having
      // closed the string.
      error[sizeof error - 1] = 0;
      char clean[256];
      clean_outside_text(error, clean, sizeof clean);
      if (clean[0]) ImGui::TextColored(col(r.warning), "Transfer failed: %s", clean);
    }
  } else {
    // Reached when no listed row is missing, which includes a plan with no mods at all.
    ImGui::TextColored(col(r.success), "You have every mod this lobby needs.");
  }
}

}  // namespace

// Meant to be called on every frame. mods_open is the lasting request to show the modal, while the
// ImGui popup may come and go under it.
void draw_lobby_mods_modal(LauncherModel* m, const LauncherTheme& t, bool hosting) {
  NetplayState& s = netplay_state();
  NetplayCalls p = netplay_provider(m);
  if (!s.mods_open || !p || !m->mod_host) return;
  // The popup is not reopened while the file browser is up. Because mods_open stays set, the modal
  // comes back by itself once the browser has closed.
  if (!ImGui::IsPopupOpen("Lobby Mods") && !g_file_browser.open) ImGui::OpenPopup("Lobby Mods");
  ImGui::SetNextWindowSize(ImVec2(620, 0));
  if (!ImGui::BeginPopupModal("Lobby Mods", nullptr, ImGuiWindowFlags_NoResize)) return;
  if (hosting)
    draw_host_plan(m, t, p);
  else
    draw_guest_plan(m, t, p);
  if (m->mod_status[0]) ImGui::TextColored(col(theme_roles(t).warning), "%s", m->mod_status);
  if (ImGui::Button("Close", ImVec2(120, 0))) {
    // Both steps are needed: if the popup were closed with mods_open still set, the next frame
    // would open it again.
    s.mods_open = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// Walks plan, then feature keys, then resources, and keeps each required resource that is not yet
// satisfied. The result is empty when the provider or the mod host lacks a call this needs.
std::vector<MissingModResource> collect_missing_mod_resources(LauncherModel* m, NetplayCalls p) {
  std::vector<MissingModResource> out;
  if (!m || !p || !m->mod_host) return out;
  const VorranLauncherCModHost* h = m->mod_host;
  const ModResourceCountSlot count_of = mod_host_resource_count_slot(h);
  const ModResourceInfoSlot info_of = mod_host_resource_info_slot(h);
  const auto mods = p->lobby_mod_count();
  if (!mods || !count_of || !info_of) return out;
  const int n = std::clamp(*mods, 0, 256);
  for (int i = 0; i < n; ++i) {
    LobbyMod mod;
    // Mods in the plan that are not in use are passed over, so nobody is asked for files on their
    // account.
    if (!fetch_mod(p, i, &mod) || !mod.in_use) continue;
    for (const char* at = mod.features; *at;) {
      const char* comma = std::strchr(at, ',');
      const std::string key(at, comma ? static_cast<size_t>(comma - at) : std::strlen(at));
      // Moves past the key before the empty test, because the continue would otherwise loop
      // forever on an empty entry. For "a,,b" the steps are 2, 1 and 1, giving "a", an empty key
      // that is skipped, and "b".
      at += key.size() + (comma ? 1 : 0);
      if (key.empty()) continue;
      const int resources = std::min(count_of(h->user, mod.package_id, key.c_str()), 256);
      for (int k = 0; k < resources; ++k) {
        VorranLauncherCModResource res{};
        if (!info_of(h->user, mod.package_id, key.c_str(), k, &res)) continue;
        res.label[sizeof res.label - 1] = 0;
        res.key[sizeof res.key - 1] = 0;
        if (!res.required || res.satisfied) continue;
        // Compares labels, not keys, so a file that several features ask for under one label is
        // listed once, under the mod that came first.
        const bool listed = std::any_of(out.begin(), out.end(), [&](const MissingModResource& e) {
          return std::strcmp(e.resource.label, res.label) == 0;
        });
        if (!listed) out.push_back({mod.package_id, key, mod.name, res});
      }
    }
  }
  return out;
}

namespace {
// True while the dialog should be on screen. It outlives single frames so that the dialog can step
// aside for the file browser and return.
bool g_files_wanted = false;
// The list as it was when last compared; an empty string means that nothing was needed then.
std::string g_files_signature;
}  // namespace

// Rebuilds the list on each call and compares it with the previous one, so the dialog opens by
// itself when new files are needed but does not nag after "Later".
void prompt_mod_files_needed(LauncherModel* m, const LauncherTheme& t, NetplayCalls p, bool hosting) {
  const std::vector<MissingModResource> list = collect_missing_mod_resources(m, p);
  std::string signature;
  // Each entry adds its own text, so more entries make a longer signature: "p/f/k;" has 6
  // characters, and adding "p/f/j;" makes 12, which asks again. Dropping back to 6 does not.
  for (const MissingModResource& e : list) signature += e.package_id + "/" + e.feature_key + "/" + e.resource.key + ";";
  if (list.empty()) {
    // Forgetting the signature makes the next non-empty list count as new, even if it names the
    // same files as before.
    g_files_signature.clear();
    g_files_wanted = false;
  } else if (signature != g_files_signature) {
    // A list that only shrank because the user chose a file does not ask
    // again; a longer one does.
    if (g_files_signature.empty() || signature.size() > g_files_signature.size()) g_files_wanted = true;
    // Stored after a shrink as well, so later growth is measured from the shorter list.
    g_files_signature = signature;
  }
  if (g_files_wanted && !g_file_browser.open && !ImGui::IsPopupOpen("Mod files needed"))
    ImGui::OpenPopup("Mod files needed");
  bool open = true;
  if (!ImGui::BeginPopupModal("Mod files needed", &open, ImGuiWindowFlags_AlwaysAutoResize)) {
    // Closing from the title bar makes BeginPopupModal return false with open cleared, and without
    // this the dialog would open again on the next frame.
    if (!open) g_files_wanted = false;
    return;
  }
  // Everything was given (or the plan changed): nothing left to ask.
  if (list.empty()) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  const ThemeRoles r = theme_roles(t);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520);
  ImGui::TextWrapped("%s", hosting ? "Mods enabled for this lobby use files from your own copy of other games. Select "
                                     "them before you start the match."
                                   : "The host enabled mods that use files from your own copy of other games. Select "
                                     "them so the match can start.");
  for (const MissingModResource& e : list) {
    // The ID is built from the entry itself instead of its position, so a row keeps its identity
    // when another one above it is satisfied and disappears.
    ImGui::PushID((e.package_id + "/" + e.feature_key + "/" + e.resource.key).c_str());
    ImGui::Separator();
    ImGui::TextUnformatted(e.resource.label);
    ImGui::SameLine();
    ImGui::TextColored(col(r.muted), "(%s)", e.mod_name.c_str());
    if (e.resource.description[0]) ImGui::TextColored(col(r.muted), "%s", e.resource.description);
    ImGui::TextColored(col(r.warning), "%s", e.resource.status[0] ? e.resource.status : "Not selected");
    if (ImGui::Button(e.resource.path[0] ? "Change file" : "Select file"))
      pick_mod_feature_resource(m, e.package_id.c_str(), e.feature_key.c_str(), e.resource, nullptr);
    ImGui::PopID();
  }
  ImGui::PopTextWrapPos();
  ImGui::Separator();
  // Clears the request but leaves the signature alone, so the same list stays quiet until it
  // grows, or empties and fills again.
  if (ImGui::Button("Later", ImVec2(120, 0)) || !open) {
    g_files_wanted = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace launcher
