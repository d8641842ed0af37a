// The game page: the box art, the verdict on the chosen executable (or the
// disc verdict block of disc-based consoles), its facts, the browse button
// with the built-in browser fallback, the kernel-dump reminder, the MSU-1
// patch offer and the save row.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "atomic_file.h"
#include "console_options.h"
#include "emoji.h"
#include "file_browser.h"
#include "file_utils.h"
#include "imgui.h"
#include "imgui_compat.h"
#include "media_tools.h"
#include "page_draws.h"
#include "pickers.h"
#include "saves_page.h"
#include "screens.h"
#include "xbe_reader.h"

namespace launcher {

// Draws the game panel and carries out what its buttons ask for. draw_game_panel adds up the
// heights of the optional blocks, gives the picture what the window has left, and then lays out
// verdict, facts, buttons, notices and save row from top to bottom. What is shown comes from the
// launcher model and the shared console_options() record, and the buttons write back to those two,
// so a click shows its effect when the panel is next drawn. A picked path comes back later through
// a callback that hands it to launcher_select_game. Most text and visibility decisions sit in
// small functions apart from the drawing.
const Texture* g_boxart_texture = nullptr;
// Indexed by icon file, not by VerdictIcon value; draw_disc_verdict translates between the two. A
// null entry is allowed and makes the verdict line fall back to a drawn mark.
const Texture* g_verdict_textures[4] = {};

namespace {

ImVec4 vec(const ThemeColour& c) { return ImVec4(c.r, c.g, c.b, c.a); }
const char* noun_of(const LauncherModel* m) { return m->media_noun[0] ? m->media_noun : "ROM"; }

// Being set and non-empty is enough to force the built-in picker, except for the exact texts "0",
// "false" and "FALSE". Forcing it also hides the fallback block in draw_game_panel.
bool builtin_forced() {
  const char* v = std::getenv("VORRAN_UI_BUILTIN_FILE_PICKER");
  return v && *v && std::strcmp(v, "0") && std::strcmp(v, "false") && std::strcmp(v, "FALSE");
}

// Fills all three outputs together: either the profile's own pointers and count, or null, 0 and
// null when there is no profile or it lists no patterns. The strings stay owned by the profile.
void picker_filters(const LauncherModel* m, const char* const** patterns, int* count, const char** description) {
  const SystemProfile* p = m->system_profile;
  const bool any = p && p->picker_pattern_count > 0;
  *patterns = any ? p->picker_patterns : nullptr;
  *count = any ? p->picker_pattern_count : 0;
  *description = any ? p->picker_description : nullptr;
}

// Draws into the window's draw list, which does not move the layout cursor. Both branches
// therefore end with a Dummy of the full width and height, so what follows starts at the same
// place with or without box art.
void draw_picture(const LauncherTheme& t, float width, float height) {
  const Texture* art = g_boxart_texture;
  ImDrawList* d = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  if (art && art->id && art->width > 0 && art->height > 0) {
    // Fits the art to the height first and falls back to the width. Art of 600x800 in a 300x368
    // area scales to 276x368; in a 200 wide area 276 is too much, so it becomes 200 wide and about
    // 267 high.
    const float scaled = height * art->width / art->height;
    const float w = std::min(width, scaled);
    const float h = width < scaled ? width * art->height / art->width : height;
    // Centred sideways but aligned to the top: art limited by the width leaves its spare height
    // below it.
    const ImVec2 a(start.x + (width - w) * 0.5f, start.y);
    d->AddImageRounded(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(art->id)), a, ImVec2(a.x + w, a.y + h),
                       ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4);
    d->AddRect(a, ImVec2(a.x + w, a.y + h), ImGui::GetColorU32(vec(t.slot(7))), 4, 0, 1);
    ImGui::Dummy(ImVec2(width, h));
  } else {
    // A placeholder case: label block, stripes and a lower band.
    const float w = std::min(width, 0.72f * height);
    // The placeholder keeps a fixed shape, 0.72 of its height in width, unless the panel is
    // narrower. A height of 300 gives a case 216 wide.
    const ImVec2 a(start.x + (width - w) * 0.5f, start.y), b(a.x + w, a.y + height);
    d->AddRectFilled(a, b, ImGui::GetColorU32(vec(t.slot(3))), 6);
    d->AddRect(a, b, ImGui::GetColorU32(vec(t.slot(7))), 6);
    const float lw = 0.52f * w;
    d->AddRectFilled(ImVec2(a.x + (w - lw) * 0.5f, a.y + 0.18f * height),
                     ImVec2(a.x + (w + lw) * 0.5f, a.y + 0.42f * height), ImGui::GetColorU32(vec(t.slot(6))), 3);
    // The stripes start at 52, 58 and 64 percent of the height, between the label block that ends
    // at 42 percent and the band that starts at 86.
    for (int i = 0; i < 3; ++i) {
      const float y = a.y + (0.52f + 0.06f * i) * height;
      d->AddRectFilled(ImVec2(a.x + 0.14f * w, y), ImVec2(b.x - 0.14f * w, y + 3), ImGui::GetColorU32(vec(t.slot(5))));
    }
    d->AddRectFilled(ImVec2(a.x, b.y - 0.14f * height), b, ImGui::GetColorU32(vec(t.slot(4))), 6,
                     ImDrawFlags_RoundCornersBottom);
    ImGui::Dummy(ImVec2(width, height));
  }
}

const GameOffers& offers() { return console_options().game; }
bool disc_based() { return offers().disc_based != 0; }
bool has_text(const char* s) { return s && *s; }

// The current disc's number when the game has two or more discs, else 0.
int browse_disc_number(const LauncherModel* m) {
  if (launcher_disc_count(m) < 2) return 0;
  // A disc without a positive number yields 0, which the callers take as "leave the number out".
  const int n = launcher_disc_number(m, launcher_current_disc(m));
  return n > 0 ? n : 0;
}

const ImVec4 kFailedRed(0.945f, 0.322f, 0.322f, 1.0f);
// Shown in checklist rows in place of a value that is missing.
constexpr const char* kDash = "\xE2\x80\x94";

}  // namespace

// Estimates the height of everything below the picture, in pixels. A valid identity costs 56 more
// in either layout, for its title rows. A disc-based game with a valid identity and two discs
// gives 374 + 62 = 436. A block whose drawn height changes needs its figure changed here too, or
// the picture takes too much or too little room.
float game_panel_budget(const LauncherModel* m, bool identity_valid, bool fallback) {
  float b = disc_based() ? (identity_valid ? 374 : 318) : (identity_valid ? 254 : 198);
  if (launcher_disc_count(m) > 1) b += 62;
  const SaveOptions& saves = console_options().saves;
  if (has_text(saves.battery_save_path)) b += 96;
  // The two pass code files share one block, so having both adds 96 once, while a battery save
  // beside them adds its own 96.
  if (has_text(saves.pass_code_file) || has_text(saves.pass_code_text_file)) b += 96;
  if (launcher_bios_needs_attention(m)) b += 110;
  if (msu1_offer_shown(m)) b += 198;
  if (fallback) b += 84;
  return b;
}

// Both suffixes can apply together, as in "Browse For ROM 2 / SBI". The result is cut to 47 bytes
// at most.
std::string game_browse_label(const LauncherModel* m) {
  std::string label = std::string("Browse For ") + noun_of(m);
  if (const int n = browse_disc_number(m)) label += " " + std::to_string(n);
  if (offers().subchannel_offered) label += " / SBI";
  if (label.size() > 47) label.resize(47);
  return label;
}

// Unlike the button label, the title carries either the disc number or the SBI suffix, and the
// number wins: "Select ROM 2" for a numbered disc of a set, else "Select ROM / SBI" when
// subchannel files are offered.
std::string game_browse_title(const LauncherModel* m) {
  char title[128];
  if (const int n = browse_disc_number(m))
    std::snprintf(title, sizeof title, "Select %s %d", noun_of(m), n);
  else
    std::snprintf(title, sizeof title, "Select %s%s", noun_of(m), offers().subchannel_offered ? " / SBI" : "");
  return title;
}

// Used for both the height budget and the drawing, so the two agree. The offer ends in one of two
// ways: a written patch clears msu1_offered, a skip sets msu1_skipped.
bool msu1_offer_shown(const LauncherModel* m) { return m && offers().msu1_offered && !offers().msu1_skipped; }

bool game_save_row_shown(const LauncherModel*) {
  const SaveOptions& saves = console_options().saves;
  return has_text(saves.battery_save_path) || has_text(saves.pass_code_file) || has_text(saves.pass_code_text_file);
}

// Reads ROM and patch whole, applies the patch in memory and writes the result as a new file. Each
// refusal after the first check leaves a message in status_line and keeps the offer up, so the
// user can try again. The selected game stays the unpatched ROM; the new file is not selected
// here.
bool write_msu1_patched_rom(LauncherModel* m) {
  if (!m || !m->game_selected || !m->game_path[0]) return false;
  GameOffers& o = console_options().game;
  // Returns false so that a failing step can set its message and leave in one statement.
  auto refuse = [m](const char* text) {
    copy_text_bounded(m->status_line, sizeof m->status_line, text);
    return false;
  };
  std::string rom, patch;
  if (read_regular_file(m->game_path, kSmallFileLimit, &rom) != ReadStatus::kOk)
    return refuse("The ROM could not be read for patching.");
  if (read_regular_file(o.msu1_patch_path, kSmallFileLimit, &patch) != ReadStatus::kOk)
    return refuse("The MSU-1 patch could not be read.");
  uint8_t* out = nullptr;
  size_t out_size = 0;
  if (!apply_ips_patch(reinterpret_cast<const uint8_t*>(rom.data()), rom.size(),
                       reinterpret_cast<const uint8_t*>(patch.data()), patch.size(), &out, &out_size))
    return refuse("The MSU-1 patch does not apply to this ROM.");
  // Copies the result and frees the C buffer at once, so the refusals further down have nothing
  // left to release.
  const std::string patched(reinterpret_cast<const char*>(out), out_size);
  std::free(out);
  // "<folder>/<stem> (MSU-1)<extension>" beside the original.
  const std::string path = m->game_path;
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // The dot counts as an extension mark when it lies in the file name and is not its first
  // character. "/roms/game.sfc" becomes "/roms/game (MSU-1).sfc"; "/roms/v1.0/game" and
  // "/roms/.game" have no extension by this rule and get the suffix at the end.
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string target = (has_ext ? path.substr(0, dot) : path) + " (MSU-1)" + (has_ext ? path.substr(dot) : "");
  // The output never takes the ROM's place: a name that already leads to the
  // ROM itself (a hard link, or a link refused below anyway) is left alone.
  if (target == path || same_file(target, path))
    return refuse("The patched ROM would replace the original; nothing was written.");
  if (write_kept_file(target, patched) != AtomicWriteStatus::kOk)
    return refuse("The patched ROM could not be written beside the original.");
  // Reached only after the file is written. Withdrawing the offer hides the block, and clearing
  // the status line removes the message of an earlier failed try.
  o.msu1_offered = 0;
  m->status_line[0] = '\0';
  return true;
}

// The skip flag outranks msu1_offered, so the block stays hidden for as long as the flag is set,
// even if a patch is offered again.
void skip_msu1_patch(LauncherModel* m) {
  if (m) console_options().game.msu1_skipped = 1;
}

// Slots count from 0, the stored disc number from 1. With three discs, slot 5 is pulled back to 2
// and saved as disc 3. The early return matters because std::clamp needs an upper bound that is
// not below the lower one.
void select_disc(LauncherModel* m, int slot) {
  const int count = launcher_disc_count(m);
  if (count <= 0) return;
  m->current_disc_slot = std::clamp(slot, 0, count - 1);
  m->settings.disc_number = m->current_disc_slot + 1;
}

// The selection is tested first, so host_verdict is ignored while no game is chosen. Values other
// than 1 to 3, zero included, read as "not recognized".
DiscStatus disc_verdict_status(const LauncherModel* m) {
  if (!m->game_selected || !m->game_path[0]) return {"No disc selected", VerdictTone::kMuted, VerdictIcon::kNone};
  switch (m->host_verdict) {
    case 1:
      return {"Disc verified", VerdictTone::kSuccess, VerdictIcon::kOk};
    case 2:
      return {"Disc verified (warnings)", VerdictTone::kWarning, VerdictIcon::kWarn};
    case 3:
      return {"Disc verification failed", VerdictTone::kFailed, VerdictIcon::kBad};
    default:
      return {"Disc not recognized", VerdictTone::kWarning, VerdictIcon::kNone};
  }
}

// Builds the rows as data, apart from the drawing. In mark, 0 means no mark, 1 a good mark and 2 a
// bad one. Serial and region are filled in even without a selected game, and an empty one shows
// the dash with a bad mark.
std::vector<DiscCheckRow> disc_checklist_rows(const LauncherModel* m) {
  const DiscFacts& d = offers().disc;
  const bool game = m->game_selected && m->game_path[0];
  std::vector<DiscCheckRow> rows;
  rows.push_back({"Serial", d.serial[0] ? d.serial : kDash, d.serial[0] ? 1 : 2});
  rows.push_back({"Region", d.region[0] ? d.region : kDash, d.region[0] ? 1 : 2});
  if (game)
    rows.push_back({"ISO header", d.iso_header_ok ? "OK" : "Mismatch", d.iso_header_ok ? 1 : 2});
  else
    rows.push_back({"ISO header", kDash, 0});
  if (!game)
    rows.push_back({"SBI File", kDash, 0});
  else if (d.subchannel_state == 2)
    rows.push_back({"SBI File", "OK", 1});
  else if (d.subchannel_state == 1)
    rows.push_back({"SBI File", "Missing", 2});
  else
    rows.push_back({"SBI File", "N/A", 0});
  // The track count and its mark are independent: a count of 0 shows the dash, while the mark
  // still follows tracks_match.
  if (offers().online_offered && game)
    rows.push_back(
        {"Tracks", d.track_count > 0 ? std::to_string(d.track_count) : std::string(kDash), d.tracks_match ? 1 : 2});
  return rows;
}

// Returns a pointer into the shared options record, or null when there is nothing to warn about. A
// note is held back while the tracks match, even if its text is filled.
const char* disc_track_warning(const LauncherModel* m) {
  const DiscFacts& d = offers().disc;
  const bool game = m->game_selected && m->game_path[0];
  return offers().online_offered && game && d.track_note[0] && !d.tracks_match ? d.track_note : nullptr;
}

void draw_disc_verdict(LauncherModel* m, const LauncherTheme& t, float width) {
  const ThemeRoles r = theme_roles(t);
  const DiscStatus status = disc_verdict_status(m);
  const ImVec4 colour = status.tone == VerdictTone::kSuccess   ? vec(r.success)
                        : status.tone == VerdictTone::kFailed  ? kFailedRed
                        : status.tone == VerdictTone::kWarning ? vec(r.warning)
                                                               : vec(r.muted);
  // Icon files in the order ok, warn, bad, none.
  static constexpr int kFile[] = {3, 0, 1, 2};
  // Two lookups: the icon value picks a position in kFile, and that gives the texture index, so
  // icon value 0 uses texture 3. A new VerdictIcon value needs an entry in kFile as well.
  const Texture* icon = g_verdict_textures[kFile[static_cast<int>(status.icon)]];
  const bool textured = icon && icon->id && icon->width > 0 && icon->height > 0;
  const bool selected = m->game_selected && m->game_path[0];
  const float f = ImGui::GetFontSize();
  // The icon is 1.35 font sizes high and keeps its proportions. Without a texture, a selected disc
  // gets room for a drawn mark one font size wide; with no disc the width is 0 and the gap of 6 is
  // dropped too, so the text alone is centred.
  const float ih = 1.35f * f, iw = textured ? ih * icon->width / icon->height : (selected ? f : 0);
  const float line = iw + (iw > 0 ? 6 : 0) + ImGui::CalcTextSize(status.text).x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - line) * 0.5f));
  if (textured) {
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(icon->id)), ImVec2(iw, ih));
    ImGui::SameLine(0, 6);
  } else if (selected) {
    // The drawn mark knows just success or not; warning and failure are told apart by the text and
    // its colour.
    draw_verdict_mark(status.tone == VerdictTone::kSuccess, t);
    ImGui::SameLine(0, 6);
  }
  ImGui::TextColored(colour, "%s", status.text);

  if (launcher_disc_count(m) > 1) {
    ImGui::TextColored(vec(r.muted), "Disc Selection");
    ImGui::SetNextItemWidth(width);
    const int current = launcher_current_disc(m);
    if (ImGui::BeginCombo("##disc_selection", launcher_disc_label(m, current))) {
      for (int i = 0; i < launcher_disc_count(m); ++i) {
        // The slot number makes the entry's ImGui id unique, so discs that share a label can still
        // be chosen separately.
        ImGui::PushID(i);
        // The choice is stored at once, but current was read before the loop, so the highlight
        // moves the next time the list is drawn.
        if (ImGui::Selectable(launcher_disc_label(m, i), i == current)) select_disc(m, i);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
  }
  if (ImGui::BeginTable("verdict_checklist", 3)) {
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed,
                            std::max(ImGui::CalcTextSize("ISO header").x + 18, 96.0f));
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("mark", ImGuiTableColumnFlags_WidthFixed, 28);
    // The rows live in a temporary vector that the range-for keeps alive until the loop ends, so
    // the c_str() pointers are valid during each call.
    for (const DiscCheckRow& row : disc_checklist_rows(m))
      draw_fact_row(row.label.c_str(), row.value.c_str(), t, row.mark != 0, row.mark == 1);
    ImGui::EndTable();
  }
  if (const char* note = disc_track_warning(m)) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextColored(vec(r.warning), "%s", note);
    ImGui::PopTextWrapPos();
  }
}

// With a padding of 8 and a budget of 254, a window 800 high leaves 530 and is capped at 368,
// while one 500 high leaves 230. The result can be small or even negative; the caller draws no
// picture below 96.
float game_picture_height(float window_height, float budget) {
  return std::min(368.0f, window_height - 2 * ImGui::GetStyle().WindowPadding.y - budget);
}

void request_rom_picker(LauncherModel* m, const char* title, const char* const* patterns, int count,
                        const char* description, bool save) {
  FilePickerRequest req = picker_request_for_game(m, title, patterns, count, description, false);
  if (save) req.kind = kPickSave;
  // Runs when the picker finishes, which may be after this function has returned, so the model
  // must outlive the request. A null path means nothing was picked and leaves the selected game
  // alone.
  req.callback = [m](const char* path) {
    if (path) launcher_select_game(m, path);
  };
  picker_submit(m, req);
}

// Opens the same picker as the panel's main button, but with a plain title that has neither disc
// number nor SBI suffix.
void request_game_file_picker(LauncherModel* m) {
  if (!m) return;
  const char* const* patterns;
  int count;
  const char* description;
  picker_filters(m, &patterns, &count, &description);
  char title[96];
  std::snprintf(title, sizeof title, "Select %s", noun_of(m));
  request_rom_picker(m, title, patterns, count, description, false);
}

// The picture stands at the top but gets the leftover height, so every block below it is measured
// before anything is drawn. With fixed_height off, the child window grows with its content.
void draw_game_panel(LauncherModel* m, const LauncherTheme& t, bool fixed_height) {
  const ThemeRoles r = theme_roles(t);
  const bool shown = begin_child("game", 0, 0, kChildBorder | (fixed_height ? 0 : kChildAutoHeight));
  if (shown) {
    const float p = ImGui::GetContentRegionAvail().x;
    // True when the built-in browser should be offered next to the normal button: the desktop
    // picker has failed or there is none, and the built-in one is not already forced.
    const bool fallback = !builtin_forced() && (g_picker_desktop_failed || !picker_native_available());
    float budget = game_panel_budget(m, selected_xbe_identity().valid, fallback);
    // The status line wraps, so its height is measured at the same width it is later drawn with.
    // This is why it is added here and not in game_panel_budget.
    if (m->status_line[0])
      budget += ImGui::CalcTextSize(m->status_line, nullptr, false, p).y + ImGui::GetStyle().ItemSpacing.y;
    // Built once and used twice, for the measuring here and the drawing below. While it is empty,
    // the block falls back to a general sentence.
    char picker_failure[320] = "";
    if (fallback && g_picker_desktop_failed && picker_last_failure()[0]) {
      // Its one line is in the budget; a wrapped cause takes more.
      std::snprintf(picker_failure, sizeof picker_failure, "The desktop file picker could not be used: %s.",
                    picker_last_failure());
      // The 84 of the fallback block already covers one line, so a cause that wraps to three lines
      // adds two line heights.
      budget += std::max(0.0f, ImGui::CalcTextSize(picker_failure, nullptr, false, p).y - ImGui::GetTextLineHeight());
    }
    const float picture = game_picture_height(dashboard_window_height, budget);
    if (picture >= 96) draw_picture(t, p, picture);
    ImGui::Dummy(ImVec2(0, 10));

    if (disc_based()) {
      draw_disc_verdict(m, t, p);
    } else {
      // The verdict line, centred.
      char text[256];
      const bool selected = m->game_selected && m->game_path[0];
      const bool ok = selected && launcher_game_verified(m);
      if (!selected)
        std::snprintf(text, sizeof text, "No %s loaded", noun_of(m));
      else if (!ok)
        std::snprintf(text, sizeof text, "%s", xbe_check_message());
      else
        std::snprintf(text, sizeof text, "%s verified", noun_of(m));
      const float f = ImGui::GetFontSize();
      // Reserves one font size for the mark and 6 for the gap, which has to match the SameLine
      // spacing below for the line to look centred.
      const float line = f + 6 + ImGui::CalcTextSize(text).x;
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (p - line) * 0.5f));
      draw_verdict_mark(ok, t);
      ImGui::SameLine(0, 6);
      ImGui::TextColored(vec(ok ? r.success : r.warning), "%s", text);
    }
    ImGui::Spacing();

    if (ImGui::BeginTable("meta", 3)) {
      ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, 76);
      ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
      // These rows carry no marks, so the third column is kept at one pixel.
      ImGui::TableSetupColumn("mark", ImGuiTableColumnFlags_WidthFixed, 1);
      char detail[256];
      emoji_prepare_text(m->title_detail, detail, sizeof detail);
      // Disc-based consoles list the region in their checklist, so it is left out here to avoid
      // showing it twice.
      if (detail[0] && !disc_based()) draw_fact_row("Region", detail, t, false, false);
      const XbeIdentity& id = selected_xbe_identity();
      // The title may be empty in a valid identity; the title id is then shown without it.
      if (id.valid && id.title_name[0]) {
        char name[512];
        emoji_prepare_text(id.title_name, name, sizeof name);
        draw_fact_row("Title", name, t, false, false);
      }
      if (id.valid) draw_fact_row("Title ID", id.title_id_text, t, false, false);
      char file[256];
      emoji_prepare_text(m->display_name, file, sizeof file);
      draw_fact_row("File", file, t, false, false);
      ImGui::EndTable();
    }

    const char* const* patterns;
    int count;
    const char* description;
    picker_filters(m, &patterns, &count, &description);
    const std::string label = game_browse_label(m);
    const std::string title = game_browse_title(m);
    if (ImGui::Button(label.c_str(), ImVec2(p, 34)))
      request_rom_picker(m, title.c_str(), patterns, count, description, false);

    if (fallback) {
      // The cause of a failed pick, named: a picker that did not start is
      // another fault than a path too long to take.
      if (!g_picker_desktop_failed)
        ImGui::TextColored(vec(r.muted), "No desktop file picker (zenity/kdialog) found.");
      else if (picker_failure[0]) {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + p);
        ImGui::TextColored(vec(r.muted), "%s", picker_failure);
        ImGui::PopTextWrapPos();
      } else
        ImGui::TextColored(vec(r.muted), "The desktop file picker could not run.");
      char builtin[64];
      std::snprintf(builtin, sizeof builtin, "Browse For %s (built-in)", noun_of(m));
      if (ImGui::Button(builtin, ImVec2(p, 28))) {
        char plain[96];
        std::snprintf(plain, sizeof plain, "Select %s", noun_of(m));
        // Goes straight to file_browser_open instead of picker_submit, so the desktop picker that
        // failed is not tried again. The picked path is handled the same way as with the main
        // button.
        FilePickerRequest req = picker_request_for_game(m, plain, patterns, count, description, false);
        req.callback = [m](const char* path) {
          if (path) launcher_select_game(m, path);
        };
        file_browser_open(m, req);
      }
    }
    if (m->bios_offered && launcher_bios_needs_attention(m)) {
      ImGui::Spacing();
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + p);
      ImGui::TextColored(vec(r.warning), "Kernel dump (preview save setup) required");
      if (m->bios_status[0]) ImGui::TextColored(vec(r.muted), "%s", m->bios_status);
      ImGui::TextColored(vec(r.muted), "Select it in Settings > System.");
      ImGui::PopTextWrapPos();
    }
    if (m->status_line[0]) {
      ImGui::PushStyleColor(ImGuiCol_Text, vec(r.warning));
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + p);
      ImGui::TextWrapped("%s", m->status_line);
      ImGui::PopTextWrapPos();
      ImGui::PopStyleColor();
    }
    if (msu1_offer_shown(m)) {
      ImGui::Spacing();
      ImGui::PushStyleColor(ImGuiCol_ChildBg, vec(t.slot(3)));
      ImGui::PushStyleColor(ImGuiCol_Border, vec(t.slot(7)));
      // end_child and the popping of the two colours stand outside this if, because they are due
      // even when the child is not visible.
      if (begin_child("msu1_patch_block", p, 0, kChildBorder | kChildAutoHeight, ImGuiWindowFlags_NoScrollbar)) {
        const float inner = ImGui::GetContentRegionAvail().x;
        ImGui::TextColored(vec(r.heading), "MSU-1 patch available");
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner);
        const char* offer = offers().msu1_text;
        ImGui::TextUnformatted(has_text(offer) ? offer
                                               : "An MSU-1 patch exists for this game. Patch a copy beside your ROM "
                                                 "(the original is never modified)?");
        ImGui::PopTextWrapPos();
        // A refusal puts its text in status_line, which is drawn above this block, so the user
        // sees it from the next frame on.
        if (ImGui::Button("Patch ROM", ImVec2(inner, 32))) write_msu1_patched_rom(m);
        ImGui::Dummy(ImVec2(0, r.gap * 0.5f));
        if (ImGui::Button("Skip (Play Unpatched)", ImVec2(inner, 32))) skip_msu1_patch(m);
      }
      end_child();
      ImGui::PopStyleColor(2);
    }
    if (game_save_row_shown(m)) {
      ImGui::Spacing();
      const ImVec2 a = ImGui::GetCursorScreenPos();
      // The line is painted without taking up layout space; the Dummy after it reserves its one
      // pixel.
      ImGui::GetWindowDrawList()->AddLine(a, ImVec2(a.x + p, a.y), ImGui::GetColorU32(vec(t.slot(7))));
      ImGui::Dummy(ImVec2(p, 1));
      ImGui::Spacing();
      draw_save_row(m, t);
    }
  }
  // Needed whether or not the child was shown, as ImGui pairs each begun child window with an end.
  end_child();
}

void draw_game_page(LauncherModel* m, const LauncherTheme& t) { draw_game_panel(m, t, game_panel_fixed_height); }

}  // namespace launcher
