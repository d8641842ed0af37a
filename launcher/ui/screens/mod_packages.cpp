/*
 * Draws the packages page and carries its changes to the mod host through function pointers held
 * in the host record. Each frame draw_mod_packages builds the list of visible, matching packages,
 * which also repairs the selection, then draws the list and the selected package's detail beside
 * it. The detail is fetched from the host again by index, so the page holds no package records
 * between frames. Installing, removing, choosing a version or changing an option goes straight to
 * the host, and a refusal is recorded on the model. The accessors read record fields by byte
 * offset and host slots by array position, so both must keep the host's layout.
 */
#include "mod_packages.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include <SDL.h>

#include "file_browser.h"
#include "file_utils.h"
#include "imgui.h"
#include "imgui_compat.h"
#include "mod_features.h"
#include "screens.h"

namespace launcher {

// The selected package's index in the host, not its row in the filtered list.
// build_mod_package_list repairs it when it names no visible package.
int32_t g_mod_package_selected = 0;
bool g_mods_view_packages = false;

namespace {

// Places of the record fields that the record type keeps in padding.
constexpr size_t kAuthors = 256, kLinks = 352, kLinkCount = 2912, kLicense = 3428, kSourceLabel = 3492,
                 kSourceUrl = 3620, kOptionCount = 4136, kRemovable = 4140, kAttention = 4144;
// These checks tie the offsets to the record's real layout. The eight links fill bytes 352 to
// 2912, so a link must be 320 bytes; a change in the size of either record stops the build here
// rather than shifting the reads below.
static_assert(kLinks + 8 * sizeof(VorranLauncherCModLink) == kLinkCount);
static_assert(offsetof(VorranLauncherCModPackage, description) == kLinkCount + 4);
static_assert(sizeof(VorranLauncherCModPackage) == kAttention + 4);

// Copies the bytes out instead of casting the pointer, so the read breaks no aliasing or alignment
// rule. The caller must name the type that is really stored at that offset.
template <typename T>
T field(const VorranLauncherCModPackage& p, size_t at) {
  T v;
  std::memcpy(&v, reinterpret_cast<const char*>(&p) + at, sizeof v);
  return v;
}
// The pointer leads into the record itself, so it is good only as long as that record lives.
const char* text_at(const VorranLauncherCModPackage& p, size_t at) { return reinterpret_cast<const char*>(&p) + at; }

// Turns an untyped host entry into a callable pointer. A null entry stays null, which is how
// callers tell that the host does not offer the call. F must match the signature the host stored,
// since nothing checks it.
template <typename F>
F slot(const void* p) {
  return reinterpret_cast<F>(const_cast<void*>(p));
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 127 become where char is signed.
std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

ImVec4 vec(const ThemeColour& c) { return ImVec4(c.r, c.g, c.b, c.a); }

void set_status(LauncherModel* m, const char* text) { copy_text_bounded(m->mod_status, sizeof m->mod_status, text); }

// The least a host needs for the page to list packages. The other slots are tested where they are
// used, so a host may leave them empty.
bool page_slots(const VorranLauncherCModHost* h) { return h && h->package_count && h->package_info; }

// The record is cleared first, so fields the host does not fill read as zero or empty text. The
// host must have passed page_slots, since package_info is called unchecked.
bool fetch(const VorranLauncherCModHost* h, int i, VorranLauncherCModPackage* out) {
  std::memset(out, 0, sizeof *out);
  return h->package_info(h->user, i, out) != 0;
}

// Applies to the last item drawn, so it must be called directly after the control it explains.
void tooltip(const char* text) {
  if (!text[0] || !ImGui::IsItemHovered()) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(420);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// One package option, sent to the host as soon as it changes.
void draw_package_option(LauncherModel* m, const VorranLauncherCModPackage& p, const VorranLauncherCModOption& o) {
  const VorranLauncherCModHost* h = m->mod_host;
  // The key scopes the widget ids, so options with the same label do not share state.
  ImGui::PushID(o.key);
  char value[128];
  copy_text_bounded(value, sizeof value, o.value);
  const ModPackageChoiceSlot choice = mod_host_package_choice_slot(h);
  const ModChoiceFetch fetch = [&](int i, VorranLauncherCModChoice* c) {
    // Without a choice slot every fetch reports no choice, so the control can still be drawn.
    return choice && choice(h->user, p.id, o.key, i, c);
  };
  // The closed combo shows the stored value itself unless a choice has that key. For a value "hi"
  // and a choice with key "hi" and label "High" it shows "High"; with an empty label it shows
  // "hi".
  std::string closed = o.value;
  for (uint32_t i = 0; o.kind == 1 && i < o.choice_count; ++i) {
    VorranLauncherCModChoice c{};
    if (!fetch(int(i), &c) || std::strcmp(c.key, o.value)) continue;
    closed = c.label[0] ? c.label : c.key;
    break;
  }
  const bool produced = draw_mod_option_control(o, closed.c_str(), fetch, value);
  tooltip(mod_option_description(o));
  // The host is called only when the control wrote a new value. A missing slot counts as a refusal
  // and is recorded in the same way.
  if (produced) {
    const ModPackageSetOptionSlot set = mod_host_set_package_option_slot(h);
    if (!set || !set(h->user, p.id, o.key, value)) record_mod_operation_error(m, h);
  }
  ImGui::PopID();
}

void draw_version_combo(LauncherModel* m, const VorranLauncherCModPackage& p) {
  const VorranLauncherCModHost* h = m->mod_host;
  const ModPackageVersionCountSlot count = mod_host_version_count_slot(h);
  const ModPackageVersionSlot info = mod_host_version_info_slot(h);
  const ModPackageTextSlot select = mod_host_select_version_slot(h);
  // All three slots are needed: one to count the versions, one to describe them and one to switch.
  if (!count || !info || !select) return;
  const int n = count(h->user, p.id);
  // With a single version there is nothing to choose, so no combo is drawn.
  if (n <= 1) return;
  ImGui::SameLine();
  ImGui::SetNextItemWidth(170);
  if (ImGui::BeginCombo("##mod_version", p.version)) {
    for (int i = 0; i < n; ++i) {
      VorranLauncherCModPackageVersion v{};
      if (!info(h->user, p.id, i, &v)) continue;
      // The index keeps rows apart even when two versions have the same text.
      ImGui::PushID(i);
      if (ImGui::Selectable(v.version, v.current != 0) && !select(h->user, p.id, v.version))
        record_mod_operation_error(m, h);
      if (v.current) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Select an installed version (rollback)");
}

void draw_remove(LauncherModel* m, const VorranLauncherCModPackage& p) {
  if (!mod_package_removable(p)) return;
  ImGui::SameLine();
  // OpenPopup only marks the popup as open. BeginPopupModal must still run each frame at the same
  // id level, and EndPopup may follow only when it returned true.
  if (ImGui::Button("Remove")) ImGui::OpenPopup("Remove mod package?");
  if (!ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::Text("Remove %s %s from this installation?", p.name, p.version);
  if (ImGui::Button("Cancel", ImVec2(110, 0))) ImGui::CloseCurrentPopup();
  ImGui::SameLine();
  if (ImGui::Button("Remove", ImVec2(110, 0))) {
    remove_mod_package(m, p);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void draw_detail(LauncherModel* m, const LauncherTheme& t, bool features) {
  const VorranLauncherCModHost* h = m->mod_host;
  const ThemeRoles r = theme_roles(t);
  VorranLauncherCModPackage p;
  // The fetch fails when the index is past the host's packages, and the visibility test covers the
  // case where no package is visible and the selection could not be repaired.
  if (!fetch(h, g_mod_package_selected, &p) || !mod_package_visible(h, p.id)) {
    ImGui::TextColored(vec(r.muted), "Install or select a package to configure it.");
    return;
  }
  ImGui::TextColored(vec(r.accent), "%s", p.name);
  ImGui::SameLine();
  ImGui::TextColored(vec(r.muted), "%s", p.version);
  if (mod_package_authors(p)[0])
    draw_mod_authors(mod_package_authors(p), mod_package_links(p), mod_package_link_count(p), t);
  if (p.description[0]) ImGui::TextWrapped("%s", p.description);
  if (mod_package_source_url(p)[0]) {
    ImGui::TextColored(vec(r.muted), "Source: ");
    ImGui::SameLine(0, 0);
    if (text_link(mod_package_source_label(p)[0] ? mod_package_source_label(p) : "Project page", vec(r.accent)))
      SDL_OpenURL(mod_package_source_url(p));
  }
  if (mod_package_license(p)[0]) ImGui::TextColored(vec(r.muted), "License: %s", mod_package_license(p));
  // When the host offers features, the checkbox here and the options below are left out, and the
  // list drops its enabled marks.
  if (!features) {
    bool on = p.enabled != 0;
    if (ImGui::Checkbox("Enabled", &on) &&
        (!h->set_package_enabled || !h->set_package_enabled(h->user, p.id, on ? 1 : 0)))
      record_mod_operation_error(m, h);
  }
  draw_version_combo(m, p);
  draw_remove(m, p);
  ImGui::Separator();
  const ModPackageOptionSlot option = mod_host_package_option_slot(h);
  // The version combo and the Remove button come before this return, so they appear whether or not
  // options are shown.
  if (features || !option) return;
  std::string group;
  for (uint32_t i = 0; i < mod_package_option_count(p); ++i) {
    VorranLauncherCModOption o{};
    if (!option(h->user, p.id, int(i), &o)) continue;
    if (g_mod_search[0] && !package_option_matches_search(g_mod_search, p, o)) continue;
    // A heading is drawn when the group differs from that of the last option shown, so options
    // need to arrive grouped. Groups A, A, B, A give three headings, with A twice. Options hidden
    // by the search do not count.
    if (group != mod_option_group(o)) {
      group = mod_option_group(o);
      ImGui::Dummy(ImVec2(0, r.gap));
      ImGui::TextColored(vec(r.heading), "%s", group.empty() ? "General" : group.c_str());
      ImGui::Separator();
    }
    draw_package_option(m, p, o);
  }
}

}  // namespace

const char* mod_package_authors(const VorranLauncherCModPackage& p) { return text_at(p, kAuthors); }
int32_t mod_package_link_count(const VorranLauncherCModPackage& p) { return field<int32_t>(p, kLinkCount); }
// Points at the array inside the record, which has room for eight links. Pair it with
// mod_package_link_count, and keep the record alive while the links are in use.
const VorranLauncherCModLink* mod_package_links(const VorranLauncherCModPackage& p) {
  return reinterpret_cast<const VorranLauncherCModLink*>(text_at(p, kLinks));
}
const char* mod_package_license(const VorranLauncherCModPackage& p) { return text_at(p, kLicense); }
const char* mod_package_source_label(const VorranLauncherCModPackage& p) { return text_at(p, kSourceLabel); }
const char* mod_package_source_url(const VorranLauncherCModPackage& p) { return text_at(p, kSourceUrl); }
// The status text is kept in the record's source field. The list shows it under a package whose
// attention word is not zero.
const char* mod_package_status(const VorranLauncherCModPackage& p) { return p.source; }
uint32_t mod_package_option_count(const VorranLauncherCModPackage& p) { return field<uint32_t>(p, kOptionCount); }
uint32_t mod_package_removable(const VorranLauncherCModPackage& p) { return field<uint32_t>(p, kRemovable); }
uint32_t mod_package_attention(const VorranLauncherCModPackage& p) { return field<uint32_t>(p, kAttention); }

// This and the slot getters below return null for a null host as well as for an empty entry, so
// one test of the result covers both. The position in the array is the contract with the host.
ModPackageOptionSlot mod_host_package_option_slot(const VorranLauncherCModHost* h) {
  return h ? slot<ModPackageOptionSlot>(h->unused3_8[0]) : nullptr;
}
ModPackageChoiceSlot mod_host_package_choice_slot(const VorranLauncherCModHost* h) {
  return h ? slot<ModPackageChoiceSlot>(h->unused3_8[1]) : nullptr;
}
ModPackageVersionCountSlot mod_host_version_count_slot(const VorranLauncherCModHost* h) {
  return h ? slot<ModPackageVersionCountSlot>(h->unused3_8[2]) : nullptr;
}
ModPackageVersionSlot mod_host_version_info_slot(const VorranLauncherCModHost* h) {
  return h ? slot<ModPackageVersionSlot>(h->unused3_8[3]) : nullptr;
}
ModInstallSlot mod_host_install_slot(const VorranLauncherCModHost* h) {
  return h ? slot<ModInstallSlot>(h->unused3_8[4]) : nullptr;
}
ModPackageTextSlot mod_host_remove_slot(const VorranLauncherCModHost* h) {
  return h ? slot<ModPackageTextSlot>(h->unused3_8[5]) : nullptr;
}
ModPackageTextSlot mod_host_select_version_slot(const VorranLauncherCModHost* h) {
  return h ? slot<ModPackageTextSlot>(h->unused10_11[0]) : nullptr;
}
ModLoadFailureCountSlot mod_host_load_failure_count_slot(const VorranLauncherCModHost* h) {
  return h ? slot<ModLoadFailureCountSlot>(h->unused27_29[1]) : nullptr;
}
ModLoadFailureInfoSlot mod_host_load_failure_info_slot(const VorranLauncherCModHost* h) {
  return h ? slot<ModLoadFailureInfoSlot>(h->unused27_29[2]) : nullptr;
}

// Returns copies, so the result stays valid whatever the host does later. A null host gives null
// slots and so an empty list.
std::vector<VorranLauncherCModIssue> mod_load_failures(const VorranLauncherCModHost* h) {
  std::vector<VorranLauncherCModIssue> out;
  const ModLoadFailureCountSlot count = mod_host_load_failure_count_slot(h);
  const ModLoadFailureInfoSlot info = mod_host_load_failure_info_slot(h);
  if (!count || !info) return out;
  // A host's count is not trusted to be small: the list is drawn every frame.
  const int n = std::min(count(h->user), kMaxModLoadFailures);
  for (int i = 0; i < n; ++i) {
    VorranLauncherCModIssue issue{};
    // A record the host fails to give is skipped, so the list can be shorter than the count.
    if (!info(h->user, i, &issue)) continue;
    // The last byte of each text is forced to zero because the texts are later read as C strings,
    // and an unterminated one would be read past its end.
    issue.resource[sizeof issue.resource - 1] = issue.message[sizeof issue.message - 1] = '\0';
    issue.package_id[sizeof issue.package_id - 1] = issue.feature_key[sizeof issue.feature_key - 1] = '\0';
    out.push_back(issue);
  }
  return out;
}

// Falls back field by field. With no resource, package id "abc" and no message it gives "abc:
// could not be loaded"; with all three empty, just "could not be loaded".
std::string mod_load_failure_text(const VorranLauncherCModIssue& issue) {
  const char* what = issue.resource[0] ? issue.resource : issue.package_id;
  const char* message = issue.message[0] ? issue.message : "could not be loaded";
  return what[0] ? std::string(what) + ": " + message : std::string(message);
}

void draw_mod_load_failures(LauncherModel* m, const LauncherTheme& t) {
  if (!m) return;
  const std::vector<VorranLauncherCModIssue> failures = mod_load_failures(m->mod_host);
  if (failures.empty()) return;
  const ThemeRoles r = theme_roles(t);
  const ImVec4 failed(0.945f, 0.322f, 0.322f, 1.0f);
  ImGui::TextColored(vec(r.warning), "%s",
                     failures.size() == 1
                         ? "1 mod package could not be loaded:"
                         : (std::to_string(failures.size()) + " mod packages could not be loaded:").c_str());
  ImGui::PushTextWrapPos(0);
  // Severity 2 is drawn in the warning colour and every other value in red. The text goes through
  // "%s", so a percent sign in it is not read as a format.
  for (const VorranLauncherCModIssue& issue : failures)
    ImGui::TextColored(issue.severity == 2 ? vec(r.warning) : failed, "%s", mod_load_failure_text(issue).c_str());
  ImGui::PopTextWrapPos();
  ImGui::Separator();
}

ModPackageSetOptionSlot mod_host_set_package_option_slot(const VorranLauncherCModHost* h) {
  return h ? slot<ModPackageSetOptionSlot>(h->unused10_11[1]) : nullptr;
}
// The extension includes its dot, since the page builds both the button label and the "*" file
// pattern from it. A null or empty host text gives the default.
const char* mod_host_package_extension(const VorranLauncherCModHost* h) {
  const char* text = h ? static_cast<const char*>(h->unused20_24[2]) : nullptr;
  return text && *text ? text : ".lumenmod";
}
const char* mod_host_package_description(const VorranLauncherCModHost* h) {
  const char* text = h ? static_cast<const char*>(h->unused20_24[3]) : nullptr;
  return text && *text ? text : "Lumenrig mod package (.lumenmod)";
}

// Ignores case and looks for the query as one substring of the joined fields, so it may run across
// the space between two of them. A null or empty query matches every package.
bool package_matches_search(const char* query, const VorranLauncherCModPackage& p) {
  if (!query || !*query) return true;
  const std::string hay = std::string(p.name) + " " + p.id + " " + mod_package_authors(p) + " " + p.description;
  return lower(hay).find(lower(query)) != std::string::npos;
}

// Reuses the package search by putting the option's label and its description with group into a
// copy. The package's id and authors remain in the copy, so a query that hits either one matches
// all of its options.
bool package_option_matches_search(const char* query, const VorranLauncherCModPackage& p,
                                   const VorranLauncherCModOption& o) {
  VorranLauncherCModPackage copy = p;
  copy_text_bounded(copy.name, sizeof copy.name, o.label);
  const std::string description = std::string(mod_option_description(o)) + " " + mod_option_group(o);
  copy_text_bounded(copy.description, sizeof copy.description, description.c_str());
  return package_matches_search(query, copy);
}

std::vector<ModPackageEntry> build_mod_package_list(LauncherModel* m) {
  std::vector<ModPackageEntry> entries;
  const VorranLauncherCModHost* h = m ? m->mod_host : nullptr;
  if (!page_slots(h)) return entries;
  const int count = h->package_count(h->user);
  int first = -1;
  bool selected_seen = false;
  for (int i = 0; i < count; ++i) {
    ModPackageEntry e{};
    e.index = i;
    if (!fetch(h, i, &e.package) || !mod_package_visible(h, e.package.id)) continue;
    if (first < 0) first = i;
    // The selection is checked before the search filter, so typing a search that hides the
    // selected package does not move the selection.
    selected_seen = selected_seen || i == g_mod_package_selected;
    if (package_matches_search(g_mod_search, e.package)) entries.push_back(e);
  }
  // Moves a stale selection to the first visible package, matching or not. When none is visible
  // the index is left alone and the detail shows its hint.
  if (!selected_seen && first >= 0) g_mod_package_selected = first;
  return entries;
}

// A null path or host does nothing. A host without an install slot is handled as a failed install.
void install_mod_package(LauncherModel* m, const char* path) {
  const VorranLauncherCModHost* h = m ? m->mod_host : nullptr;
  if (!path || !h) return;
  const ModInstallSlot install = mod_host_install_slot(h);
  if (install && install(h->user, path))
    set_status(m, "Package installed. Changes apply when you press PLAY.");
  else
    record_mod_operation_error(m, h);
}

void remove_mod_package(LauncherModel* m, const VorranLauncherCModPackage& p) {
  const VorranLauncherCModHost* h = m->mod_host;
  const ModPackageTextSlot remove = mod_host_remove_slot(h);
  // The version goes along with the id, so the host is asked to remove the version on display. On
  // a refusal the selection stays where it is.
  if (!remove || !remove(h->user, p.id, p.version)) {
    record_mod_operation_error(m, h);
    return;
  }
  // Steps back one package, from 3 to 2 for example, while 0 stays 0. If the new index is not a
  // visible package, the next list build repairs it.
  if (g_mod_package_selected > 0) --g_mod_package_selected;
}

// Cuts the authors text into plain pieces, with link -1, and linked ones holding the link's index.
// "Red, Blue" with links Red and Blue gives "Red" (0), ", " (-1), "Blue" (1). The pieces joined
// together always give the whole text again.
std::vector<AuthorPiece> split_mod_authors(const char* authors, const VorranLauncherCModLink* links, int32_t count) {
  std::vector<AuthorPiece> pieces;
  const std::string text = authors ? authors : "";
  // A record holds eight links, so a larger count from the host must not lead past the array.
  if (count > 8) count = 8;
  size_t at = 0;
  while (at < text.size()) {
    size_t best = std::string::npos;
    int link = -1;
    for (int i = 0; i < count; ++i) {
      // An empty name would be found at every position and never move the search forward, and a
      // name without an address has nothing to open.
      if (!links[i].name[0] || !links[i].url[0]) continue;
      const size_t found = text.find(links[i].name, at);
      // The earliest name wins; on a tie the lower link index does, because the comparison is
      // strict. A name that is not found gives npos, which is never below best.
      if (found < best) best = found, link = i;
    }
    if (link < 0) break;
    if (best > at) pieces.push_back({text.substr(at, best - at), -1});
    pieces.push_back({links[link].name, link});
    at = best + std::strlen(links[link].name);
  }
  if (at < text.size()) pieces.push_back({text.substr(at), -1});
  return pieces;
}

void draw_mod_authors(const char* authors, const VorranLauncherCModLink* links, int32_t count, const LauncherTheme& t) {
  const ThemeRoles r = theme_roles(t);
  ImGui::TextColored(vec(r.muted), "by: ");
  for (const AuthorPiece& piece : split_mod_authors(authors, links, count)) {
    // Zero spacing sets the pieces flush on one line, since the text between names already carries
    // its own commas and spaces.
    ImGui::SameLine(0, 0);
    if (piece.link < 0)
      ImGui::TextColored(vec(r.muted), "%s", piece.text.c_str());
    else if (text_link(piece.text.c_str(), vec(r.accent)))
      SDL_OpenURL(links[piece.link].url);
  }
}

void draw_mod_packages(LauncherModel* m, const LauncherTheme& t) {
  if (!m || !page_slots(m->mod_host)) return;
  const VorranLauncherCModHost* h = m->mod_host;
  const ThemeRoles r = theme_roles(t);
  const bool features = mod_features_offered(h);
  if (mod_host_install_slot(h)) {
    const std::string extension = mod_host_package_extension(h);
    // The callback keeps the model pointer, so the model must outlive the open picker.
    if (ImGui::Button(("Install " + extension).c_str()))
      picker_open_file(m, "Install Mod Package", {"*" + extension}, mod_host_package_description(h),
                       [m](const char* path) { install_mod_package(m, path); });
    ImGui::SameLine();
  }
  ImGui::SetNextItemWidth(300);
  ImGui::InputTextWithHint("##mod_search", "Search mods and options...", g_mod_search, sizeof g_mod_search);
  if (m->mod_status[0]) {
    ImGui::SameLine();
    ImGui::TextColored(vec(r.warning), "%s", m->mod_status);
  }
  // Built after the search box, so this frame's typing already filters the list, and before the
  // detail, which relies on the repaired selection.
  const std::vector<ModPackageEntry> entries = build_mod_package_list(m);

  ImGui::BeginChild("##mod_list", ImVec2(300, 0), true);
  for (const ModPackageEntry& e : entries) {
    const VorranLauncherCModPackage& p = e.package;
    // The host index scopes the row's id, so packages with the same name and version stay separate
    // rows.
    ImGui::PushID(e.index);
    std::string label = std::string(p.name) + "\n" + p.version;
    if (!features) label += p.enabled ? "  [enabled]" : "  [disabled]";
    if (ImGui::Selectable(label.c_str(), e.index == g_mod_package_selected, 0, ImVec2(0, 52)))
      g_mod_package_selected = e.index;
    if (mod_package_attention(p)) ImGui::TextColored(vec(r.warning), "%s", mod_package_status(p));
    ImGui::PopID();
  }
  if (entries.empty()) ImGui::TextColored(vec(r.muted), "No matching packages.");
  ImGui::EndChild();
  ImGui::SameLine();
  ImGui::BeginChild("##mod_detail", ImVec2(0, 0), true);
  // Drawn after the list, so a click on a row shows that package in the same frame.
  draw_detail(m, t, features);
  ImGui::EndChild();
}

}  // namespace launcher
