/*
 * Draws the mod features page and holds the rules for what it shows, with the host's function
 * table as the source of all feature data. Each frame build_mod_feature_list reads the records,
 * drops hidden ones, applies the search and repairs the selection; draw_mod_features then draws
 * that list and the selected feature's details. Changes go straight to the host through its
 * setters, and a refusal ends up in mod_status. The search text, the selection and unfinished
 * option edits live in globals between frames, so this is code for the UI thread.
 */
#include "mod_features.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include <SDL.h>

#include "console_tools.h"
#include "file_browser.h"
#include "file_utils.h"
#include "imgui.h"
#include "imgui_compat.h"
#include "mod_packages.h"
#include "mod_resources.h"
#include "screens.h"

namespace launcher {

char g_mod_search[96] = {};
// The host's index of the feature, not its row in the sorted and filtered list.
int32_t g_mod_selected = 0;

namespace {

// Places of the record fields that the record types keep in padding.
constexpr size_t kAuthors = 480, kSourceLabel = 3652, kSourceUrl = 3780, kNote = 4132, kAttention = 4396,
                 kCamera = 4400, kRestricted = 4404, kTag = 4408;
// The links sit in the record as an array, followed by their 32-bit count.
constexpr size_t kLinks = 576, kLinkCount = 3136;
// These checks stop the build if a record's layout moves: the link count must end where
// description begins, the tag must be the record's last four bytes, and the disabled flag must
// come right after choice_count. Change the offsets and the record types together.
static_assert(offsetof(VorranLauncherCModFeature, description) == kLinkCount + 4);
constexpr size_t kDescription = 224, kGroup = 736, kMinimum = 1096, kMaximum = 1104, kStep = 1112, kDisabled = 1124;
static_assert(sizeof(VorranLauncherCModFeature) == kTag + 4);
static_assert(offsetof(VorranLauncherCModOption, choice_count) + 4 == kDisabled);

template <typename T, typename R>
T field(const R& record, size_t at) {
  // Copied byte by byte, because reading through a cast pointer would break the aliasing rules.
  T v;
  std::memcpy(&v, reinterpret_cast<const char*>(&record) + at, sizeof v);
  return v;
}
template <typename R>
const char* text_at(const R& record, size_t at) {
  return reinterpret_cast<const char*>(&record) + at;
}

// True for the one feature that has its own image import tool, and only while that tool is
// enabled. Such a row has no checkbox, and its details include the import controls.
bool is_graffiti_tool(const VorranLauncherCModFeature& f) {
  return g_console_tools && g_console_tools->import_enabled && !std::strcmp(f.package_id, kGraffitiPackageId) &&
         !std::strcmp(f.key, kGraffitiKey);
}

bool fetch(const VorranLauncherCModHost* h, int i, VorranLauncherCModFeature* out) {
  // Cleared first, so fields the host does not fill read as zero or empty instead of keeping the
  // previous feature's data when a record is reused.
  std::memset(out, 0, sizeof *out);
  return h->feature_info(h->user, i, out) != 0;
}

std::string lower(std::string s) {
  // The cast matters for bytes above 127: tolower is undefined for negative values.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

ImVec4 vec(const ThemeColour& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// These slots are needed for the page to work at all. choice_info, last_error and the install slot
// are optional and are tested where they are used.
bool page_slots(const VorranLauncherCModHost* h) {
  return h && h->feature_count && h->feature_info && h->option_info && h->set_feature_state && h->set_option_choice;
}

void set_status(LauncherModel* m, const char* text) { copy_text_bounded(m->mod_status, sizeof m->mod_status, text); }

// Text options share one edit buffer; integer options keep what is typed.
char g_text_edit[128];
// The id of the text field being edited, 0 when there is none.
ImGuiID g_text_editing = 0;
// value is the number in the field; from is the option text it was read from. When the host's text
// no longer equals from, the number is read again.
struct IntegerEdit {
  int64_t value;
  std::string from;
};
std::unordered_map<ImGuiID, IntegerEdit> g_integer_edits;

}  // namespace

// The text accessors return pointers into the record passed in, so the result must not outlive
// that record.
const char* mod_feature_authors(const VorranLauncherCModFeature& f) { return text_at(f, kAuthors); }
const char* mod_feature_note(const VorranLauncherCModFeature& f) { return text_at(f, kNote); }
const char* mod_feature_source_label(const VorranLauncherCModFeature& f) { return text_at(f, kSourceLabel); }
const char* mod_feature_source_url(const VorranLauncherCModFeature& f) { return text_at(f, kSourceUrl); }
uint32_t mod_feature_attention(const VorranLauncherCModFeature& f) { return field<uint32_t>(f, kAttention); }
uint32_t mod_feature_camera(const VorranLauncherCModFeature& f) { return field<uint32_t>(f, kCamera); }
uint32_t mod_feature_restricted(const VorranLauncherCModFeature& f) { return field<uint32_t>(f, kRestricted); }
uint32_t mod_feature_tag(const VorranLauncherCModFeature& f) { return field<uint32_t>(f, kTag); }
const char* mod_option_description(const VorranLauncherCModOption& o) { return text_at(o, kDescription); }
const char* mod_option_group(const VorranLauncherCModOption& o) { return text_at(o, kGroup); }
int64_t mod_option_minimum(const VorranLauncherCModOption& o) { return field<int64_t>(o, kMinimum); }
int64_t mod_option_maximum(const VorranLauncherCModOption& o) { return field<int64_t>(o, kMaximum); }
int64_t mod_option_step(const VorranLauncherCModOption& o) { return field<int64_t>(o, kStep); }
uint32_t mod_option_disabled(const VorranLauncherCModOption& o) { return field<uint32_t>(o, kDisabled); }
bool mod_features_offered(const VorranLauncherCModHost* h) { return page_slots(h); }
bool mod_host_restricts(const VorranLauncherCModHost* h) { return h && h->prepare_values[0] != 0; }

// An unrestricted feature is always visible. A restricted one shows only while it is enabled and
// the host is not restricting, so switching it off also removes it from the list.
bool mod_feature_visible(const VorranLauncherCModHost* h, const VorranLauncherCModFeature* f) {
  if (!f) return false;
  if (!mod_feature_restricted(*f)) return true;
  return !mod_host_restricts(h) && f->enabled != 0;
}

// Locked features are left alone by "Disable all".
bool mod_feature_locked(const VorranLauncherCModHost* h, const VorranLauncherCModFeature* f) {
  return f && h && mod_feature_restricted(*f) && mod_host_restricts(h);
}

// Uses the same visibility rule as the list but ignores the search. A record that cannot be read
// is not counted.
int count_visible_mod_features(const VorranLauncherCModHost* h) {
  if (!h || !h->feature_count || !h->feature_info) return 0;
  const int n = h->feature_count(h->user);
  int visible = 0;
  VorranLauncherCModFeature f;
  for (int i = 0; i < n; ++i) visible += fetch(h, i, &f) && mod_feature_visible(h, &f);
  return visible;
}

// Hides a package only when the host restricts and every one of its features that could be read is
// restricted. One unrestricted feature keeps it visible, and so does having no features at all.
bool mod_package_visible(const VorranLauncherCModHost* h, const char* package_id) {
  if (!h || !h->feature_count || !h->feature_info || !package_id || !mod_host_restricts(h)) return true;
  const int n = h->feature_count(h->user);
  if (n <= 0) return true;
  bool any = false;
  VorranLauncherCModFeature f;
  for (int i = 0; i < n; ++i) {
    if (!fetch(h, i, &f) || std::strcmp(f.package_id, package_id)) continue;
    if (!mod_feature_restricted(f)) return true;
    any = true;
  }
  return !any;
}

// Finds the query, ignoring case, anywhere in the joined texts. The tag words are added too, so
// "exper" finds features with tag 1 even when their own texts do not contain it. An empty query
// matches everything.
bool feature_matches_search(const char* query, const VorranLauncherCModFeature& f) {
  if (!query || !*query) return true;
  std::string hay = std::string(f.title) + " " + f.key + " " + f.category + " " + mod_feature_authors(f) + " " +
                    f.description + " " + f.package_name + " " + f.package_id + " " + mod_feature_note(f);
  if (mod_feature_tag(f) == 1) hay += " EXPERIMENTAL";
  if (mod_feature_tag(f) == 2) hay += " DEVELOPER";
  return lower(hay).find(lower(query)) != std::string::npos;
}

bool compare_mod_feature_entries(const ModFeatureEntry& a, const ModFeatureEntry& b) {
  // The unary plus turns each lambda into a plain function pointer; without it the four would have
  // different types and could not share one list. The first text that differs decides, and
  // category has to stay first because the page groups neighbouring rows by it.
  for (auto pick : {+[](const VorranLauncherCModFeature& f) { return static_cast<const char*>(f.category); },
                    +[](const VorranLauncherCModFeature& f) { return static_cast<const char*>(f.title); },
                    +[](const VorranLauncherCModFeature& f) { return static_cast<const char*>(f.package_id); },
                    +[](const VorranLauncherCModFeature& f) { return static_cast<const char*>(f.key); }}) {
    const int c = std::strcmp(pick(a.feature), pick(b.feature));
    if (c) return c < 0;
  }
  return false;
}

// Returns the rows to draw and, in visible_out, how many features are visible before the search.
// It also moves g_mod_selected when needed, so it has to run before the details are drawn.
// visible_out must not be null.
std::vector<ModFeatureEntry> build_mod_feature_list(LauncherModel* m, int* visible_out) {
  std::vector<ModFeatureEntry> entries;
  const VorranLauncherCModHost* h = m ? m->mod_host : nullptr;
  *visible_out = 0;
  if (!page_slots(h)) return entries;
  const int count = h->feature_count(h->user);
  // The host may now have fewer features than when the selection was made. With 5 features an
  // index of 7 becomes 4.
  if (count < 1)
    g_mod_selected = 0;
  else if (g_mod_selected >= count)
    g_mod_selected = count - 1;
  int visible = 0, first = -1;
  bool selected_seen = false;
  for (int i = 0; i < count; ++i) {
    ModFeatureEntry e{};
    e.index = i;
    if (!fetch(h, i, &e.feature) || !mod_feature_visible(h, &e.feature)) continue;
    // Counted before the search, so the page can tell "none installed" from "no match".
    ++visible;
    if (first < 0) first = i;
    selected_seen = selected_seen || i == g_mod_selected;
    if (feature_matches_search(g_mod_search, e.feature)) entries.push_back(e);
  }
  // Equal features keep the host's order (their index breaks the tie).
  std::sort(entries.begin(), entries.end(), [](const ModFeatureEntry& a, const ModFeatureEntry& b) {
    if (compare_mod_feature_entries(a, b)) return true;
    if (compare_mod_feature_entries(b, a)) return false;
    return a.index < b.index;
  });
  // Moves the selection only when the selected feature is no longer visible. One that is merely
  // filtered out by the search stays selected, so its details remain open while the user types.
  if (!selected_seen && visible > 0) g_mod_selected = entries.empty() ? first : entries.front().index;
  *visible_out = visible;
  return entries;
}

// Brings a value into range and then rounds it down to a whole number of steps above the minimum.
// With minimum 10, maximum 32 and step 5, 34 becomes 32, its offset 22 leaves 2 over, and the
// result is 30. A step below 1 counts as 1. The lower bound is applied last, so it wins if the
// bounds are crossed.
int64_t mod_integer_option_value(const VorranLauncherCModOption& o, int64_t v) {
  const int64_t lo = mod_option_minimum(o), hi = mod_option_maximum(o);
  const int64_t step = std::max<int64_t>(1, mod_option_step(o));
  if (v > hi) v = hi;
  if (v < lo) v = lo;
  const int64_t offset = v - lo;
  return v - (offset % step);
}

int64_t mod_integer_option_stored(const VorranLauncherCModOption& o) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(o.value, &end, 10);
  // The whole text has to be one decimal number that fits. Empty text, "12x" or an overflow gives
  // the minimum. A number that does parse is returned as it is, without a range check.
  if (end == o.value || *end || errno) return mod_option_minimum(o);
  return v;
}

// Finds the label of the current choice for the closed combo box. The result may point into c, so
// c must live as long as the text is used. If no choice has the stored key, or the host offers no
// choices, the raw value is shown.
const char* mod_choice_closed_text(const VorranLauncherCModHost* h, const VorranLauncherCModFeature& f,
                                   const VorranLauncherCModOption& o, VorranLauncherCModChoice* c) {
  for (uint32_t i = 0; h && h->choice_info && i < o.choice_count; ++i) {
    std::memset(c, 0, sizeof *c);
    // A choice the host cannot describe is skipped; the search goes on with the next one.
    if (!h->choice_info(h->user, f.package_id, f.key, o.key, int(i), c)) continue;
    if (!std::strcmp(c->key, o.value)) return c->label[0] ? c->label : c->key;
  }
  return o.value;
}

// Switches everything off or, as far as the host allows, nothing: if one feature refuses, those
// already switched off are turned on again.
void disable_all_mod_features(LauncherModel* m) {
  const VorranLauncherCModHost* h = m->mod_host;
  if (!page_slots(h)) return;
  const int n = std::max(0, h->feature_count(h->user));
  std::vector<VorranLauncherCModFeature> all(static_cast<size_t>(n));
  // All records are read before the first change, so a failed read leaves every feature as it was.
  // They are also what the undo below relies on for package ids and keys.
  for (int i = 0; i < n; ++i)
    if (!fetch(h, i, &all[size_t(i)])) {
      record_mod_operation_error(m, h);
      return;
    }
  std::vector<int> switched;
  for (int i = 0; i < n; ++i) {
    const VorranLauncherCModFeature& f = all[size_t(i)];
    // Only features that were on get switched, so the undo cannot enable one that was off before.
    if (!f.enabled || mod_feature_locked(h, &f)) continue;
    if (h->set_feature_state(h->user, f.package_id, f.key, 0)) {
      switched.push_back(i);
      continue;
    }
    const char* e = h->last_error ? h->last_error(h->user) : nullptr;
    // Copied before the undo, whose own host calls could replace the host's last error or the
    // memory behind it.
    const std::string kept = e ? e : "";
    // Undone in reverse order, the last one switched off first. Results are ignored, so the
    // message shown is that of the first refusal.
    for (auto it = switched.rbegin(); it != switched.rend(); ++it)
      h->set_feature_state(h->user, all[size_t(*it)].package_id, all[size_t(*it)].key, 1);
    if (!kept.empty())
      set_status(m, kept.c_str());
    else
      record_mod_operation_error(m, h);
    return;
  }
  set_status(m, "All mod features disabled. Changes apply on PLAY.");
}

// Returns true, with the new text in value, on the frame an edit ends. Until then the host is not
// told, so it does not receive a change for each key typed.
bool draw_mod_text_option(const VorranLauncherCModOption& o, char (&value)[128]) {
  bool produced = false;
  const ImGuiID id = ImGui::GetID("##text");
  // Reloads the stored text unless this field is being edited; otherwise what is typed would be
  // replaced on the next frame.
  if (g_text_editing != id) copy_text_bounded(g_text_edit, sizeof g_text_edit, o.value);
  ImGui::InputText("##text", g_text_edit, sizeof g_text_edit);
  if (ImGui::IsItemActivated()) g_text_editing = id;
  if (ImGui::IsItemDeactivatedAfterEdit()) {
    copy_text_bounded(value, sizeof value, g_text_edit);
    produced = true;
  }
  // Cleared however the edit ended, so the next frame shows what the host actually holds, even if
  // it refused the new text.
  if (ImGui::IsItemDeactivated()) g_text_editing = 0;
  return produced;
}

// Keeps the number being typed between frames under the field's id, and returns true with the text
// to store once the edit is finished.
bool draw_mod_integer_option(const VorranLauncherCModOption& o, char (&value)[128]) {
  const ImGuiID id = ImGui::GetID("##integer");
  IntegerEdit& e = g_integer_edits[id];
  // The stored text is new or was changed elsewhere, so the kept number is replaced. The upper
  // bound is raised to at least the minimum because std::clamp requires its bounds in order.
  if (e.from != o.value) {
    e.from = o.value;
    e.value = std::clamp(mod_integer_option_stored(o), mod_option_minimum(o),
                         std::max(mod_option_minimum(o), mod_option_maximum(o)));
  }
  const int64_t step = std::max<int64_t>(1, mod_option_step(o));
  const bool changed = ImGui::InputScalar("##integer", ImGuiDataType_S64, &e.value, &step, &step, "%lld");
  // Reports the end of an edit, or a change made while the field is not active. A half-typed
  // number is thus not sent: typing 150 does not store 1 and then 15.
  if (ImGui::IsItemDeactivatedAfterEdit() || (changed && !ImGui::IsItemActive())) {
    // The text sent is the adjusted number, not the typed one: with minimum 0, maximum 100 and
    // step 10, typing 37 sends "30".
    std::snprintf(value, sizeof value, "%lld", static_cast<long long>(mod_integer_option_value(o, e.value)));
    return true;
  }
  return false;
}

// Picks the widget by kind: 0 is a checkbox, 1 a choice list, 3 a text field, and any other kind
// an integer field. It returns true only when the user produced a new value; otherwise value is
// left untouched. It never calls the host's setter itself, which is left to draw_mod_option.
bool draw_mod_option_control(const VorranLauncherCModOption& o, const char* closed, const ModChoiceFetch& fetch,
                             char (&value)[128]) {
  if (o.kind == 0) {
    // Only the exact text "true" counts as on; anything else shows unchecked.
    bool on = !std::strcmp(o.value, "true");
    if (!ImGui::Checkbox(o.label, &on)) return false;
    copy_text_bounded(value, sizeof value, on ? "true" : "false");
    return true;
  }
  ImGui::AlignTextToFramePadding();
  const float label_start = ImGui::GetCursorPosX();
  ImGui::TextUnformatted(o.label);
  // The control's column, moved right when the label is longer.
  ImGui::SameLine(std::max(260.0f, label_start + ImGui::CalcTextSize(o.label).x + ImGui::GetStyle().ItemSpacing.x));
  ImGui::SetNextItemWidth(230);
  if (o.kind == 3) return draw_mod_text_option(o, value);
  if (o.kind != 1) return draw_mod_integer_option(o, value);
  bool produced = false;
  if (ImGui::BeginCombo("##choice", closed)) {
    for (uint32_t i = 0; i < o.choice_count; ++i) {
      VorranLauncherCModChoice c{};
      if (!fetch(int(i), &c)) continue;
      const bool current = !std::strcmp(c.key, o.value);
      // The index keeps entries apart when two choices have the same label.
      ImGui::PushID(int(i));
      if (ImGui::Selectable(c.label[0] ? c.label : c.key, current)) {
        copy_text_bounded(value, sizeof value, c.key);
        produced = true;
      }
      if (current) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return produced;
}

// Draws one option and passes a new value on to the host.
void draw_mod_option(LauncherModel* m, const VorranLauncherCModFeature& f, const VorranLauncherCModOption& o) {
  const VorranLauncherCModHost* h = m->mod_host;
  // The controls use fixed ids such as "##integer", so the option's key is what keeps them, and
  // the edits stored under their ids, apart.
  ImGui::PushID(o.key);
  char value[128];
  copy_text_bounded(value, sizeof value, o.value);
  const bool disabled = mod_option_disabled(o) != 0;
  ImGui::BeginDisabled(disabled);
  // Backs the closed text passed below, so it has to stay in scope until the control is drawn.
  VorranLauncherCModChoice scratch;
  const bool produced = draw_mod_option_control(
      o, mod_choice_closed_text(h, f, o, &scratch),
      [&](int i, VorranLauncherCModChoice* c) {
        return h->choice_info && h->choice_info(h->user, f.package_id, f.key, o.key, i, c);
      },
      value);
  // The flag lets a disabled option explain itself too; by default a disabled item does not count
  // as hovered.
  if (mod_option_description(o)[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(420);
    ImGui::TextUnformatted(mod_option_description(o));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  ImGui::EndDisabled();
  // A disabled option is never written. If the host refuses the value, its error goes to
  // mod_status, which is drawn above the list on the next frame.
  if (produced && !disabled && !h->set_option_choice(h->user, f.package_id, f.key, o.key, value))
    record_mod_operation_error(m, h);
  ImGui::PopID();
}

// Draws the toolbar and status, then the list on the left and the selected feature on the right.
// Nothing is drawn unless the host has all the slots the page needs.
void draw_mod_features(LauncherModel* m, const LauncherTheme& t) {
  if (!m || !page_slots(m->mod_host)) return;
  const VorranLauncherCModHost* h = m->mod_host;
  const ThemeRoles r = theme_roles(t);
  if (mod_host_install_slot(h)) {
    // Serves both as the button's text and, after "*", as the file filter, so the two agree.
    const std::string extension = mod_host_package_extension(h);
    if (ImGui::Button(("Install " + extension).c_str()))
      picker_open_file(m, "Install Mod Package", {"*" + extension}, mod_host_package_description(h),
                       [m](const char* path) { install_mod_package(m, path); });
    ImGui::SameLine();
  }
  if (ImGui::Button("Disable all")) disable_all_mod_features(m);
  item_tooltip_after(0.0f, "Disable every installed mod feature");
  ImGui::SameLine();
  // As wide as its hint needs, at least 300 px.
  static const char kSearchHint[] = "Search features, groups, packages...";
  ImGui::SetNextItemWidth(std::max(300.0f, ImGui::CalcTextSize(kSearchHint).x + 2 * ImGui::GetStyle().FramePadding.x));
  ImGui::InputTextWithHint("##mod_search", kSearchHint, g_mod_search, sizeof g_mod_search);
  if (m->mod_status[0]) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec(r.warning));
    ImGui::TextWrapped("%s", m->mod_status);
    ImGui::PopStyleColor();
  }
  int visible = 0;
  // Built after "Disable all" and the search box, so both take effect in this same frame.
  const std::vector<ModFeatureEntry> entries = build_mod_feature_list(m, &visible);

  ImGui::BeginChild("##mod_feature_list", ImVec2(330, 0), true);
  if (entries.empty())
    ImGui::TextColored(vec(r.muted), "%s", visible == 0 ? "No mod features installed." : "No matching features.");
  for (size_t i = 0; i < entries.size();) {
    const char* category = entries[i].feature.category;
    // Finds the end of this category's run. This works because the list is sorted by category
    // first; in another order a category would get several headers.
    size_t end = i;
    while (end < entries.size() && !std::strcmp(entries[end].feature.category, category)) ++end;
    ImGui::PushID(category[0] ? category : "##general");
    // While searching, groups are forced open so that no match stays hidden under a closed header.
    if (g_mod_search[0]) ImGui::SetNextItemOpen(true);
    const bool open = ImGui::CollapsingHeader(category[0] ? category : "General", ImGuiTreeNodeFlags_DefaultOpen);
    // A closed group leaves i where it is, and the assignment after the loop then skips its rows.
    // Without that step the outer loop would never end.
    for (; open && i < end; ++i) {
      const ModFeatureEntry& e = entries[i];
      const VorranLauncherCModFeature& f = e.feature;
      // Package id and key together identify a row, so its widget state follows the feature when
      // sorting or searching moves it.
      ImGui::PushID(f.package_id);
      ImGui::PushID(f.key);
      if (is_graffiti_tool(f)) {
        // An empty square the size of a checkbox, so that the titles stay lined up.
        ImGui::Dummy(ImVec2(ImGui::GetFrameHeight(), ImGui::GetFrameHeight()));
      } else {
        bool on = f.enabled != 0;
        if (ImGui::Checkbox("##enabled", &on)) {
          // Missing files are asked for only after the host has accepted switching the feature on.
          if (!h->set_feature_state(h->user, f.package_id, f.key, on ? 1 : 0))
            record_mod_operation_error(m, h);
          else if (on)
            prompt_missing_mod_resources(m, f.package_id, f.key, 0);
        }
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s %s", on ? "Disable" : "Enable", f.title);
      }
      ImGui::SameLine();
      if (mod_feature_attention(f)) {
        ImGui::TextColored(vec(r.warning), "!");
        if (mod_feature_note(f)[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", mod_feature_note(f));
        ImGui::SameLine();
      }
      const uint32_t tag = mod_feature_tag(f);
      if (tag == 1 || tag == 2) {
        ImGui::TextColored(vec(tag == 1 ? r.warning : r.accent), "%s", tag == 1 ? "EXP" : "DEV");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tag == 1 ? "EXPERIMENTAL" : "DEVELOPER");
        ImGui::SameLine();
      }
      // Title on the first line, package and version on the second, for which the row is 44 px
      // high. The package id stands in for a missing name.
      std::string label = std::string(f.title) + "\n" + (f.package_name[0] ? f.package_name : f.package_id);
      if (f.package_version[0]) label += std::string("  ") + f.package_version;
      if (ImGui::Selectable(label.c_str(), e.index == g_mod_selected, 0, ImVec2(0, 44))) {
        g_mod_selected = e.index;
        if (is_graffiti_tool(f)) g_console_tools->refresh_wanted = 1;
      }
      ImGui::PopID();
      ImGui::PopID();
    }
    i = end;
    ImGui::PopID();
  }
  ImGui::EndChild();
  ImGui::SameLine();
  ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), true);
  VorranLauncherCModFeature f;
  // Read again from the host, so a checkbox clicked in the list above already counts here.
  // Visibility is tested again as well, since that click may have hidden the feature.
  if (visible == 0 || !fetch(h, g_mod_selected, &f) || !mod_feature_visible(h, &f)) {
    ImGui::TextColored(vec(r.muted), "Install or select a feature to configure it.");
  } else {
    ImGui::TextColored(vec(r.accent), "%s", f.title);
    const uint32_t tag = mod_feature_tag(f);
    if (tag == 1 || tag == 2) {
      ImGui::SameLine();
      ImGui::TextColored(vec(tag == 1 ? r.warning : r.accent), "%s", tag == 1 ? "EXPERIMENTAL" : "DEVELOPER");
    }
    if (f.category[0]) {
      ImGui::SameLine();
      ImGui::TextColored(vec(r.muted), "%s", f.category);
    }
    ImGui::TextColored(vec(r.muted), "From %s%s%s", f.package_name[0] ? f.package_name : f.package_id,
                       f.package_version[0] ? " " : "", f.package_version);
    // The links are read in place from f, which stays alive for the whole of the details pane.
    if (mod_feature_authors(f)[0])
      draw_mod_authors(mod_feature_authors(f), reinterpret_cast<const VorranLauncherCModLink*>(text_at(f, kLinks)),
                       field<int32_t>(f, kLinkCount), t);
    if (mod_feature_source_url(f)[0]) {
      ImGui::TextColored(vec(r.muted), "Source: ");
      ImGui::SameLine(0, 0);
      if (text_link(mod_feature_source_label(f)[0] ? mod_feature_source_label(f) : "Project page", vec(r.accent)))
        SDL_OpenURL(mod_feature_source_url(f));
    }
    if (tag == 1 || tag == 2) {
      ImGui::PushStyleColor(ImGuiCol_Text, vec(tag == 1 ? r.warning : r.accent));
      ImGui::TextWrapped("%s", tag == 1
                                   ? "Works, but has not been validated on this game. Expect rough edges, and turn "
                                     "it off if something looks wrong."
                                   : "A work-in-progress instrument rather than a player feature. Released builds "
                                     "do not include it -- you are seeing it because this is a local build.");
      ImGui::PopStyleColor();
    }
    if (f.description[0]) ImGui::TextWrapped("%s", f.description);
    if (mod_feature_camera(f)) {
      ImGui::Separator();
      ImGui::TextColored(vec(r.heading), "3D camera controls");
      // The button to the bindings appears only while the feature is on; otherwise a line says to
      // enable it first.
      if (f.enabled) {
        ImGui::TextWrapped(
            "This mod adds live camera input. Review the current right-stick and keyboard bindings "
            "before playing.");
        if (ImGui::Button("Review Camera Bindings")) launcher_open_controller_config(m, 0);
      } else {
        ImGui::TextWrapped("Enable this feature to expose its camera bindings on the Controller page.");
      }
    }
    if (is_graffiti_tool(f)) draw_quorvin_image_import(m, t);
    draw_mod_feature_files(m, t, f.package_id, f.key);
    if (mod_feature_note(f)[0])
      ImGui::TextColored(vec(mod_feature_attention(f) ? r.warning : r.muted), "%s", mod_feature_note(f));
    if (f.option_count > 0) {
      ImGui::Separator();
      std::string group;
      for (uint32_t i = 0; i < f.option_count; ++i) {
        VorranLauncherCModOption o{};
        // An option the host cannot describe is left out and the rest are still drawn.
        if (!h->option_info(h->user, f.package_id, f.key, int(i), &o)) continue;
        // A heading is drawn whenever the group differs from the previous option's, so the host
        // has to list a group's options together. The order A, A, B, A would give the heading A
        // twice.
        if (group != mod_option_group(o)) {
          group = mod_option_group(o);
          ImGui::Dummy(ImVec2(0, r.gap));
          ImGui::TextColored(vec(r.heading), "%s", group.empty() ? "Configuration" : group.c_str());
          ImGui::Separator();
        }
        draw_mod_option(m, f, o);
      }
    }
  }
  ImGui::EndChild();
}

}  // namespace launcher
