// The system page: the Xbox console setup when the catalog has a console
// record (kernel dump, EEPROM, hard-disk image or save folder, startup
// intro), else the kernel-dump row. The launcher only stores the chosen
// paths; the host and the runtime check the files.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "console_setup.h"
#include "console_tools.h"
#include "file_browser.h"
#include "file_utils.h"
#include "imgui.h"
#include "imgui_compat.h"
#include "page_draws.h"
#include "screens.h"

namespace launcher {

// Draws the system page and carries its file choices to the host. With console tools present, the
// rows edit the path buffers of that record in place, while the kernel dump is edited in the
// model's settings; without them a single BIOS row is drawn. Saves of the console choice go
// through save_console, which copies the kernel path into the record, calls the host's hook and
// turns a thrown exception into the message held here. Browse buttons submit a request whose
// callback writes the chosen path later. An empty message is how console_files_skip knows that the
// save went through.
std::string g_console_setup_message;

namespace {

// The picker filter and field hint for one kind of path row. description may be null, as it is for
// the folder kind, and quorvin_pick_console_file then passes an empty string.
struct ConsoleFileKind {
  bool folder;
  std::vector<std::string> patterns;
  const char* description;
  const char* hint;
};
// Indexed by the bare kind numbers that callers pass: EEPROM 0, save folder 1, HDD image 2,
// startup kernel 3. draw_kernel_row reads entry 0 as well. Reordering the entries changes what the
// rows offer, and a fifth entry stays out of reach until the clamps to 3 are raised.
const ConsoleFileKind kKinds[4] = {
    {false, {"*.bin"}, "Xbox dump (.bin)", "Not provided"},
    {true, {}, nullptr, "Automatic - private to this game"},
    {false, {"*.qcow2", "*.img", "*.raw", "*.bin"}, "Xbox HDD image", "Not provided"},
    {false, {"*.bin", "*.img"}, "Complete startup kernel", "Not provided"},
};

// The name the title unit gives the kernel dump when its setup record asks for it.
constexpr const char* kKernelDumpName = "Kernel dump (preview save setup)";

ImVec4 vec(const ThemeColour& c) { return ImVec4(c.r, c.g, c.b, c.a); }

void muted(const LauncherTheme& t, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, vec(theme_roles(t).muted));
  // The text goes through "%s" because it can be the host's boot_status, where a percent sign must
  // not be read as a format.
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

// A button's width: wide enough for its text in the font in use, never
// narrower than the page's own size for it.
float fitted_width(const char* text, float minimum) {
  // With a minimum of 82 and 8 px of padding a side, a 60 px text gives 76 and the button stays at
  // 82, while a 90 px text gives 106.
  return std::max(minimum, ImGui::CalcTextSize(text).x + 2 * ImGui::GetStyle().FramePadding.x);
}

// The label column of the console file rows, the same for every row of the
// page: the page's 230 px, or the widest label and a gap when that is wider.
float g_label_column = 230;

// Must run before the rows of a frame are drawn, since begin_file_row reads g_label_column and the
// font can change its answer. The startup label counts only when its row is shown, so it does not
// widen the column for nothing.
void measure_label_column(bool boot_rows) {
  float widest = 0;
  for (const char* label : {"Kernel dump", "EEPROM (console identity)", "HDD image", "Save folder"})
    widest = std::max(widest, ImGui::CalcTextSize(label).x);
  if (boot_rows) widest = std::max(widest, ImGui::CalcTextSize("Startup kernel dump").x);
  g_label_column = std::max(230.0f, widest + 2 * ImGui::GetStyle().ItemSpacing.x);
}

struct RowButtons {
  float browse, clear;
};

// The label of a console file row, then the path field's width: the field
// stands beside the label when the row has room for the label column, the
// field's hint and both buttons (and more than 600 px, as the page asks),
// else below the label; the buttons take what their text needs.
RowButtons begin_file_row(const char* label, const char* hint) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const RowButtons b{fitted_width("Browse", 82), fitted_width("Clear", 46)};
  // Two spacings: one between the field and Browse, one between Browse and Clear.
  const float buttons = b.browse + b.clear + 2 * style.ItemSpacing.x;
  const float field = ImGui::CalcTextSize(hint).x + 2 * style.FramePadding.x;
  const float start = ImGui::GetCursorPosX();
  const float room = ImGui::GetContentRegionAvail().x;
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label);
  // SameLine measures from the window's left edge, so the row's own start is added. With a 230 px
  // column, a 200 px field and 144 px of buttons the row needs 574 px, and the 600 px limit is
  // what decides.
  if (room > 600 && room >= g_label_column + field + buttons) ImGui::SameLine(start + g_label_column);
  // The remaining width is read after the possible SameLine, so it is what is left on the field's
  // own line. The width applies to the next item alone, so the caller must draw the path field
  // straight after this call.
  ImGui::SetNextItemWidth(std::max(field, ImGui::GetContentRegionAvail().x - buttons));
  return b;
}

// The title unit's save reports a refusal by throwing; the page shows it.
void save_console(const LauncherModel* m, QuorvinConsoleTools* tools) {
  // The kernel path is copied first so that the host saves the current one. Clearing the message
  // before the call lets a success, or a missing hook, leave it empty.
  console_hand_kernel(m, tools);
  g_console_setup_message.clear();
  try {
    if (tools->save_console_choice) tools->save_console_choice(tools->user);
  } catch (const std::exception& e) {
    g_console_setup_message = e.what();
  }
}

// The "Kernel dump" row over the firmware path: typing, a pick and Clear all
// go through the model so its firmware state follows the path.
void draw_kernel_row(LauncherModel* m) {
  char* path = m->settings.bios_path;
  ImGui::PushID("Kernel dump");
  const RowButtons b = begin_file_row("Kernel dump", kKinds[0].hint);
  // The field edits a scratch copy, so the stored path changes through launcher_adopt_bios_path
  // and not behind its back while the user types.
  char typed[sizeof m->settings.bios_path];
  copy_text_bounded(typed, sizeof typed, path);
  if (ImGui::InputTextWithHint("##path", kKinds[0].hint, typed, sizeof typed)) launcher_adopt_bios_path(m, typed);
  ImGui::SameLine();
  if (ImGui::Button("Browse", ImVec2(b.browse, 0))) {
    FilePickerRequest req;
    req.kind = kPickOpen;
    req.title = "Select your original Xbox kernel dump";
    req.patterns = kKinds[0].patterns;
    req.description = kKinds[0].description;
    req.start_path = path;
    // A null result leaves the path as it was. The lambda keeps the model pointer, so the model
    // must outlive the request.
    req.callback = [m](const char* chosen) {
      if (chosen) launcher_adopt_bios_path(m, chosen);
    };
    picker_submit(m, req);
  }
  ImGui::SameLine();
  ImGui::BeginDisabled(path[0] == 0);
  if (ImGui::Button("Clear", ImVec2(b.clear, 0))) launcher_adopt_bios_path(m, "");
  ImGui::EndDisabled();
  ImGui::PopID();
}

void draw_console_setup(LauncherModel* m, const LauncherTheme& t, QuorvinConsoleTools* c) {
  const ThemeRoles r = theme_roles(t);
  measure_label_column(c->boot_offered != 0);
  draw_section_heading("CONSOLE SETUP (OPTIONAL)");
  muted(t,
        "Use defaults for new local saves. Add original Xbox files only if you need your original console's save "
        "identity.");
  const bool locked = c->locked != 0;
  if (locked)
    muted(t,
          "This setup already has a save identity. It is kept unchanged to protect your progress. Use a separate "
          "fresh setup for a different console or storage.");
  // Covers the rows down to "Save" and "Use defaults". The startup intro below lies outside this
  // block and can still be changed on a locked record.
  ImGui::BeginDisabled(locked);
  draw_kernel_row(m);
  ImGui::TextWrapped("Helps use original Xbox saves. The kernel does not run during play.");
  draw_console_file_row(m, "EEPROM (console identity)", "Select your original Xbox EEPROM dump", c->eeprom_path, 0,
                        nullptr);
  ImGui::TextWrapped("Use with the kernel dump when a save needs your original console identity.");
  ImGui::Dummy(ImVec2(0, r.gap));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, r.gap));
  // The two storage rows exclude each other. If both paths are set, this row stays usable and the
  // folder row is greyed, so the user can still clear the image and then reach the folder.
  ImGui::BeginDisabled(c->storage_path[0] && !c->hdd_path[0]);
  draw_console_file_row(m, "HDD image", "Select an existing Xbox HDD image (QCOW2 or raw)", c->hdd_path, 2,
                        c->storage_path);
  ImGui::EndDisabled();
  muted(t,
        "Use an existing raw or QCOW2 disk file from xemu, or use a save folder below. Clear your current choice "
        "to switch.");
  muted(t,
        "An existing disk needs your original kernel dump and matching EEPROM. Close xemu or other games before "
        "sharing it.");
  ImGui::BeginDisabled(c->hdd_path[0] != 0);
  draw_console_file_row(m, "Save folder", "Select a save folder", c->storage_path, 1, c->hdd_path);
  ImGui::EndDisabled();
  ImGui::PushStyleColor(ImGuiCol_Text, vec(t.slot(12)));
  ImGui::TextWrapped(
      "Used only when no HDD image is selected. Leave blank: private save storage for %s is created "
      "automatically. Other games will not use it.",
      m->title[0] ? m->title : "this game");
  ImGui::PopStyleColor();
  muted(t,
        "No HDD image is created automatically. An invalid or busy selected image reports a problem; it never "
        "silently switches to this folder.");
  if (ImGui::Button("Save")) console_setup_save(m, c);
  ImGui::SameLine();
  if (ImGui::Button("Use defaults")) console_setup_use_defaults(m, c);
  ImGui::EndDisabled();
  if (!g_console_setup_message.empty()) ImGui::TextColored(vec(r.warning), "%s", g_console_setup_message.c_str());

  if (!c->boot_offered) return;
  ImGui::Dummy(ImVec2(0, r.gap));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, r.gap));
  draw_section_heading("STARTUP INTRO");
  bool intro = c->boot_enabled != 0;
  // The tick changes the record in memory at once; the host's hook is called by "Save startup
  // settings" below.
  if (ImGui::Checkbox("Play the Xbox startup intro", &intro)) c->boot_enabled = intro ? 1 : 0;
  ImGui::TextWrapped(
      "Optional. Your title still launches when startup data is unavailable. This does not change "
      "your console identity or saves.");
  draw_console_file_row(m, "Startup kernel dump", "Choose a compatible complete startup kernel", c->boot_kernel_path, 3,
                        nullptr);
  ImGui::TextWrapped(
      "Leave blank to reuse prepared startup data or try the console kernel above. A short "
      "save-signing dump does not contain the intro.");
  if (c->boot_status[0]) muted(t, c->boot_status);
  // The button is tested first so that it is drawn even when the host supplies no hook.
  if (ImGui::Button("Save startup settings") && c->save_boot_choice) c->save_boot_choice(c->user);
}

void draw_bios_row(LauncherModel* m, const LauncherTheme& t) {
  const ThemeRoles r = theme_roles(t);
  draw_section_heading("SYSTEM");
  const char* path = m->settings.bios_path;
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(vec(r.muted), "BIOS");
  ImGui::SameLine(0, r.gap);
  const float select = fitted_width("Select BIOS...", 120);
  // The floor of 50 px keeps the width given to the shortening call positive in a narrow window.
  const float room = std::max(50.0f, ImGui::GetContentRegionAvail().x - select - ImGui::GetStyle().ItemInnerSpacing.x);
  char shown[512];
  const bool chosen = path[0] != 0;
  ellipsize_text_left(chosen           ? path
                      : m->bios_usable ? "Found automatically"
                                       : "Not selected",
                      shown, sizeof shown, room);
  ImGui::TextColored(vec(chosen ? t.slot(12) : r.muted), "%s", shown);
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - select);
  if (ImGui::Button("Select BIOS...", ImVec2(select, 34))) {
    char title[160];
    std::snprintf(title, sizeof title, "Select %s", kKernelDumpName);
    request_bios_picker(m, title, 0);
  }
  char status[384];
  if (m->bios_usable)
    std::snprintf(status, sizeof status, "%s",
                  m->bios_status[0] ? m->bios_status : "Kernel dump (preview save setup) OK");
  else
    std::snprintf(status, sizeof status, "%s",
                  m->bios_status[0] ? m->bios_status : "Kernel dump (preview save setup) required");
  // Success colour needs a usable dump that is not also marked refused; either failing gives the
  // warning colour.
  ImGui::PushStyleColor(ImGuiCol_Text, vec(m->bios_usable && !m->bios_refused ? r.success : r.warning));
  ImGui::TextWrapped("%s", status);
  ImGui::PopStyleColor();
  if (chosen) {
    if (ImGui::Button("Clear", ImVec2(0, 34))) launcher_set_bios_path(m, "");
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("Forget this file and look for %s automatically (beside the game, then in bios/).",
                        kKernelDumpName);
  }
}

}  // namespace

void console_hand_kernel(const LauncherModel* m, QuorvinConsoleTools* c) {
  if (m && c) copy_text_bounded(c->kernel_path, sizeof c->kernel_path, m->settings.bios_path);
}

void console_setup_save(LauncherModel* m, QuorvinConsoleTools* c) {
  // Set before the save so that the host's hook sees the record as acknowledged. A refusal leaves
  // it set here; console_files_skip is the caller that puts it back.
  c->acknowledged = 1;
  save_console(m, c);
}

void console_setup_use_defaults(LauncherModel* m, QuorvinConsoleTools* c) {
  c->hdd_path[0] = c->storage_path[0] = c->eeprom_path[0] = 0;
  // The kernel dump has to be emptied in the model, because save_console copies the settings' path
  // over the record's field and would bring the old one back.
  launcher_adopt_bios_path(m, "");
  c->acknowledged = 1;
  save_console(m, c);
}

void console_files_choose(QuorvinConsoleTools* c) {
  if (c) c->files_chosen = 1;
}

bool console_files_skip(LauncherModel* m, QuorvinConsoleTools* c) {
  if (!c) return false;
  // Kept for a refused save: if it was 0 and the hook throws, it returns to 0, files_skipped stays
  // unset and the prompt remains due.
  const uint32_t before = c->acknowledged;
  c->acknowledged = 1;
  save_console(m, c);
  if (!g_console_setup_message.empty()) {
    c->acknowledged = before;
    return false;
  }
  c->files_skipped = 1;
  return true;
}

bool console_files_prompt_due(const QuorvinConsoleTools* c) {
  return c && !c->acknowledged && !c->files_chosen && !c->files_skipped;
}

void quorvin_pick_console_file(LauncherModel* m, const char* title, char* buffer, int kind, char* paired) {
  // An out-of-range kind takes the nearest entry: -1 gives 0 and 7 gives 3.
  const ConsoleFileKind& k = kKinds[std::clamp(kind, 0, 3)];
  FilePickerRequest req;
  req.kind = k.folder ? kPickFolder : kPickOpen;
  req.title = title ? title : "";
  req.patterns = k.patterns;
  req.description = k.description ? k.description : "";
  req.start_path = buffer;
  // The callback holds the raw buffer and paired pointers, so both must stay valid until the
  // picker answers.
  req.callback = [buffer, paired](const char* path) { on_console_file_picked(buffer, paired, path); };
  picker_submit(m, req);
}

void draw_console_file_row(LauncherModel* m, const char* label, const char* title, char* buffer, int kind,
                           char* paired) {
  // The label separates the "##path", "Browse" and "Clear" IDs of one row from another's, so
  // labels on a page must differ.
  ImGui::PushID(label);
  const char* hint = kKinds[std::clamp(kind, 0, 3)].hint;
  const RowButtons b = begin_file_row(label, hint);
  // The buffer must hold 4096 bytes, the size given to the field. Erasing the text does not touch
  // paired; a non-empty edit does.
  if (ImGui::InputTextWithHint("##path", hint, buffer, 4096) && buffer[0] && paired) paired[0] = 0;
  ImGui::SameLine();
  if (ImGui::Button("Browse", ImVec2(b.browse, 0))) quorvin_pick_console_file(m, title, buffer, kind, paired);
  ImGui::SameLine();
  ImGui::BeginDisabled(buffer[0] == 0);
  if (ImGui::Button("Clear", ImVec2(b.clear, 0))) buffer[0] = 0;
  ImGui::EndDisabled();
  ImGui::PopID();
}

void draw_system_section(LauncherModel* m, const LauncherTheme& t) {
  if (g_console_tools)
    draw_console_setup(m, t, g_console_tools);
  else
    draw_bios_row(m, t);
}

void draw_system_page(LauncherModel* m, const LauncherTheme& t) {
  // end_child is called whatever begin_child returns, so it stays outside the test.
  if (begin_child("system", 0, 0, kChildBorder | kChildAutoHeight)) draw_system_section(m, t);
  end_child();
}

}  // namespace launcher
