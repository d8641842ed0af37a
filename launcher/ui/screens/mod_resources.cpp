/*
 * Lists the files a mod feature asks for and hands the paths the user picks to the mod host. The
 * host owns the records and the selections: this code keeps no list of its own and fetches each
 * record by index when it needs it. The section's buttons and the prompt chain both go through
 * pick_mod_feature_resource, which opens a picker, passes the answer to the host's path slot and
 * then runs the caller's completion. Outcomes reach the user through the model's status text or
 * the recorded host error.
 */
#include "mod_resources.h"

#include <cstdio>
#include <cstring>

#include <SDL.h>

#include "file_browser.h"
#include "file_utils.h"
#include "imgui.h"
#include "screens.h"

namespace launcher {

namespace {

ImVec4 vec(const ThemeColour& c) { return ImVec4(c.r, c.g, c.b, c.a); }

void set_status(LauncherModel* m, const std::string& text) {
  copy_text_bounded(m->mod_status, sizeof m->mod_status, text.c_str());
}

// The format must hold exactly one %s and no other conversion; a result longer than 511 bytes is
// cut.
std::string label_text(const char* format, const char* label) {
  char line[512];
  std::snprintf(line, sizeof line, format, label);
  return line;
}

// Calls the info slot without testing it, so callers first make sure that the host offers it.
bool fetch(const VorranLauncherCModHost* h, const char* package_id, const char* feature_key, int i,
           VorranLauncherCModResource* out) {
  // Callers reuse one record for the whole loop, so without this a field the host leaves untouched
  // would still show the previous resource's value.
  std::memset(out, 0, sizeof *out);
  return mod_host_resource_info_slot(h)(h->user, package_id, feature_key, i, out) != 0;
}

}  // namespace

ModResourceCountSlot mod_host_resource_count_slot(const VorranLauncherCModHost* h) {
  return h ? h->resource_count : nullptr;
}
ModResourceInfoSlot mod_host_resource_info_slot(const VorranLauncherCModHost* h) {
  return h ? h->resource_info : nullptr;
}
ModResourcePathSlot mod_host_resource_path_slot(const VorranLauncherCModHost* h) {
  // The table holds this slot as an untyped entry, so the cast must name the exact signature the
  // host implements.
  return h ? reinterpret_cast<ModResourcePathSlot>(h->unused27_29[0]) : nullptr;
}
bool mod_host_resources_offered(const VorranLauncherCModHost* h) {
  return mod_host_resource_count_slot(h) && mod_host_resource_info_slot(h) && mod_host_resource_path_slot(h);
}

bool mod_resource_is_folder(const VorranLauncherCModResource& r) {
  return !std::strcmp(r.kind, "directory") || !std::strcmp(r.kind, "folder");
}

std::vector<std::string> split_mod_resource_patterns(const char* patterns) {
  std::vector<std::string> out;
  std::string piece;
  // The loop has no end test because the terminating zero is handled like a comma: it flushes the
  // last piece and only then breaks. "*.bin,,*.iso" gives "*.bin" and "*.iso"; blanks around a
  // comma stay in the pieces.
  for (const char* p = patterns ? patterns : "";; ++p) {
    if (*p && *p != ',') {
      piece += *p;
      continue;
    }
    if (!piece.empty()) out.push_back(piece);
    piece.clear();
    if (!*p) break;
  }
  return out;
}

void pick_mod_feature_resource(LauncherModel* m, const char* package_id, const char* feature_key,
                               const VorranLauncherCModResource& r, ModResourcePicked done) {
  const VorranLauncherCModHost* h = m ? m->mod_host : nullptr;
  // This way out never runs the completion, so a caller can't count on being called back.
  if (!h || !mod_host_resource_path_slot(h)) return;
  // The picker may answer after this frame's records are gone: keep copies.
  auto answer = [m, h, package = std::string(package_id ? package_id : ""),
                 feature = std::string(feature_key ? feature_key : ""), key = std::string(r.key),
                 label = std::string(r.label), done = std::move(done)](const char* path) {
    // Stays false on a cancel as well as on a refusal; the completion tells them apart by the
    // path, which is null only for a cancel.
    bool accepted = false;
    if (path) {
      accepted = mod_host_resource_path_slot(h)(h->user, package.c_str(), feature.c_str(), key.c_str(), path) != 0;
      if (accepted)
        set_status(m, label_text("%s verified. Changes apply on PLAY.", label.c_str()));
      else
        record_mod_operation_error(m, h);
    }
    // Runs after the status or error is set, so a completion that sets the status itself replaces
    // that text.
    if (done) done(path, accepted);
  };
  if (mod_resource_is_folder(r))
    picker_open_folder(m, r.label, std::move(answer));
  else
    picker_open_file(m, r.label, split_mod_resource_patterns(r.patterns),
                     r.filter_description[0] ? r.filter_description : nullptr, std::move(answer));
}

// Asks for one resource at a time. With resource 0 already set and 1 and 2 required but empty, a
// start of 0 asks for 1; once that is accepted the chain resumes at 2, and then at 3, where it
// ends. A cancel or a refusal stops the chain.
void prompt_missing_mod_resources(LauncherModel* m, const std::string& package_id, const std::string& feature_key,
                                  int start) {
  const VorranLauncherCModHost* h = m ? m->mod_host : nullptr;
  if (!mod_host_resources_offered(h)) return;
  const int n = mod_host_resource_count_slot(h)(h->user, package_id.c_str(), feature_key.c_str());
  VorranLauncherCModResource r;
  for (int i = start < 0 ? 0 : start; i < n; ++i) {
    // Skips records that can't be fetched, optional ones and those that already have a path, even
    // if the host does not count that path as satisfied.
    if (!fetch(h, package_id.c_str(), feature_key.c_str(), i, &r) || !r.required || r.path[0]) continue;
    pick_mod_feature_resource(
        m, package_id.c_str(), feature_key.c_str(), r,
        [m, package_id, feature_key, i, label = std::string(r.label)](const char* path, bool accepted) {
          // A refusal matches neither branch, which leaves the error recorded by
          // pick_mod_feature_resource in place.
          if (accepted)
            prompt_missing_mod_resources(m, package_id, feature_key, i + 1);
          else if (!path)
            set_status(m, label_text("%s not selected. Select it under Files before PLAY.", label.c_str()));
        });
    // Leaves after the first request; the completion carries on from the next index, so two
    // pickers are never requested in one pass.
    return;
  }
}

void draw_mod_feature_files(LauncherModel* m, const LauncherTheme& t, const char* package_id, const char* feature_key) {
  const VorranLauncherCModHost* h = m ? m->mod_host : nullptr;
  if (!mod_host_resources_offered(h)) return;
  const int n = mod_host_resource_count_slot(h)(h->user, package_id, feature_key);
  if (n <= 0) return;
  const ThemeRoles roles = theme_roles(t);
  ImGui::Dummy(ImVec2(0, roles.gap));
  ImGui::Separator();
  ImGui::TextColored(vec(roles.heading), "Files");
  VorranLauncherCModResource r;
  for (int i = 0; i < n; ++i) {
    if (!fetch(h, package_id, feature_key, i, &r)) continue;
    // The rows repeat the same button labels, so the resource key keeps their ImGui ids apart.
    ImGui::PushID(r.key);
    if (r.required)
      ImGui::TextUnformatted(r.label);
    else
      ImGui::Text("%s %s", r.label, "(optional)");
    if (r.description[0]) ImGui::TextWrapped("%s", r.description);
    // Accent when satisfied, muted for an optional resource left empty, and warning for the rest:
    // a required one without a path, or a path the host is not satisfied with.
    const ThemeColour& colour = r.satisfied ? roles.accent : (!r.required && !r.path[0]) ? roles.muted : roles.warning;
    ImGui::TextColored(vec(colour), "%s", r.status[0] ? r.status : "Not selected");
    const bool folder = mod_resource_is_folder(r);
    if (r.path[0]) {
      const char* last = r.path;
      for (const char* p = r.path; *p; ++p)
        if (*p == '/' || *p == '\\') last = p + 1;
      ImGui::TextColored(vec(roles.muted), "%s", last);
      // Tests the item drawn last, so it has to follow the file name directly.
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", r.path);
      ImGui::SameLine();
    }
    if (ImGui::Button(r.path[0] ? (folder ? "Change folder" : "Change file")
                                : (folder ? "Select folder" : "Select file")))
      pick_mod_feature_resource(m, package_id, feature_key, r, nullptr);
    if (!r.required && r.path[0]) {
      ImGui::SameLine();
      if (ImGui::Button("Clear selection")) {
        // An empty path is the request to drop the selection; the button is offered only for
        // optional resources that have one.
        if (mod_host_resource_path_slot(h)(h->user, package_id, feature_key, r.key, ""))
          set_status(m, label_text("%s selection cleared. Changes apply on PLAY.", r.label));
        else
          record_mod_operation_error(m, h);
      }
    }
    if (folder && r.path[0]) {
      ImGui::SameLine();
      if (ImGui::Button("Open folder")) {
        std::string uri, error;
        if (!validate_folder(r.path, &uri, &error)) {
          if (!error.empty()) set_status(m, "Could not open folder: " + error);
        } else if (SDL_OpenURL(uri.c_str()) == 0) {
          set_status(m, label_text("%s opened.", r.label));
        } else {
          const char* e = SDL_GetError();
          set_status(m, std::string("Could not open folder: ") + (e && *e ? e : "The system folder opener failed."));
        }
      }
    }
    ImGui::PopID();
  }
}

}  // namespace launcher
