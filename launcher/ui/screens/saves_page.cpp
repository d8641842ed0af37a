// The save page ("save"), the battery-save and pass-code row, the accessory
// pak page ("tpak") and the Transfer Pak panel. The card, save and pak state
// lives in the console options record; the Xbox launcher offers none of it.
#include "saves_page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "atomic_file.h"
#include "file_browser.h"
#include "file_utils.h"
#include "imgui.h"
#include "imgui_compat.h"
#include "media_tools.h"
#include "page_draws.h"
#include "screens.h"

namespace launcher {

const Texture* g_memcard_texture = nullptr;
const Texture* g_tpak_texture = nullptr;
// Entry 0 is the empty cartridge and entries 1 to 4 are the cartridge colours, in the order
// cartridge_icon_index() returns them. An entry may stay null: the panel then leaves blank room in
// its place.
const Texture* g_cartridge_textures[5] = {};

namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";  // "…"
// A battery save is small; anything larger is no save of this kind.
constexpr long long kMaxSaveBytes = 64ll << 20;

// The pass-code editor stays open while the page is away.
bool g_pass_editing = false;
// Roomier than the twelve digits of a code, so that spaces and dashes typed between them fit too.
char g_pass_buffer[128] = "";

// The one record that the setters below write and the drawing code reads back, so a change shows
// without being handed on.
SaveOptions& saves() { return console_options().saves; }
ImVec4 vec(const ThemeColour& c) { return ImVec4(c.r, c.g, c.b, c.a); }
bool valid_slot(int slot) { return slot == 0 || slot == 1; }
// A null model has no ports, so this check also covers null for the pak functions that start with
// it.
bool valid_port(const LauncherModel* m, int port) { return port >= 0 && port < pak_port_count(m); }

// The later of the two kinds of separator counts, and a path without one comes back whole. The
// result points into the given text and lives no longer than it.
const char* base_name(const char* path) {
  const char* p = text_or_empty(path);
  const char* cut = std::max(std::strrchr(p, '/'), std::strrchr(p, '\\'));
  return cut ? cut + 1 : p;
}

// Reads a regular file of at most `limit` bytes without blocking on a
// FIFO or device.
bool read_regular(const char* path, long long limit, std::string* out) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  // The type and size are checked on the open descriptor, not on the path, so they belong to the
  // very file that is read below even if the path is replaced meanwhile.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= limit;
  if (ok) {
    out->assign(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (ok && done < out->size()) {
      const ssize_t n = ::read(fd, out->data() + done, out->size() - done);
      // A read interrupted by a signal has moved nothing, so it is simply tried again.
      if (n < 0 && errno == EINTR) continue;
      // An end of file here means that the file shrank after its size was taken. That fails,
      // because the rest of the buffer is still zero bytes and would pass for save data.
      if (n <= 0) {
        ok = false;
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  // After a failure the output may hold part of the file, so callers use it only on true.
  return ok;
}

// The copy sits beside the save, "game.srm" giving "game.srm.bak". Callers go on to change the
// save only when this returns true.
bool keep_backup(const char* save_path, const std::string& content) {
  return write_kept_file(std::string(save_path) + ".bak", content) == AtomicWriteStatus::kOk;
}

void small_gap(float h) { ImGui::Dummy(ImVec2(0, h)); }

// The size test matters as much as the id: the card picture's width is worked out by dividing by
// the texture's height.
bool drawable(const Texture* t) { return t && t->id && t->width > 0 && t->height > 0; }

// Reads through the pointer unchecked, so drawable() has to come first.
ImTextureID texture_id(const Texture* t) { return reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(t->id)); }

}  // namespace

// ---- memory cards ----

int memory_cards_shown(int count) { return count == 1 || count == 2 ? count : 2; }

// Adding one spacing to the width lets each 300 wide card count as 300 plus a spacing. With a
// spacing of 8, a width of 608 gives 616 / 308 = 2 columns and 607 gives one. The result is at
// least 1 for one or more cards, which the page relies on when it takes a remainder by it.
int memory_card_columns(int n, float width, float spacing) {
  const int fit = std::max(1, static_cast<int>((spacing + width) / (spacing + 300)));
  return std::min(n, fit);
}

// Two columns are chosen only where 300 fits for each, so just a single column can be narrower and
// then takes the whole width.
float memory_card_width(int columns, float width) { return columns >= 2 || width >= 300 ? 300 : width; }

// Each of the low 15 bits stands for one block. The top bit is masked off, so 0x8007 counts as 3
// and the "/ 15" display cannot be exceeded.
int memory_card_used_blocks(uint16_t usage) { return __builtin_popcount(usage & 0x7FFFu); }

uint16_t memory_card_usage(const LauncherModel* m, int slot) {
  if (!m || !valid_slot(slot)) return 0;
  SaveOptions& s = saves();
  // The card is read once per path: the page asks every frame, and the file
  // only changes while a game runs, after the launcher is gone.
  if (!s.card_usage_read[slot]) {
    uint16_t usage = 0;
    // An unreadable or foreign file shows as an empty card rather than
    // blocks that are not there.
    if (!read_memory_card_usage(s.card_path[slot], &usage)) usage = 0;
    s.card_usage[slot] = usage;
    // Set after a failed read as well, otherwise a missing card file would be opened again on
    // every frame. set_memory_card_path() clears it when the path changes.
    s.card_usage_read[slot] = 1;
  }
  return s.card_usage[slot];
}

void toggle_memory_card(LauncherModel* m, int slot) {
  if (m && valid_slot(slot)) saves().card_enabled[slot] = !saves().card_enabled[slot];
}

void set_memory_card_path(LauncherModel* m, int slot, const char* path) {
  // An empty path is let through here, unlike in create_memory_card(); only a null one is ignored.
  if (!m || !valid_slot(slot) || !path) return;
  // The cached usage is dropped only when the path was taken, so a refused path leaves the slot's
  // old card and its blocks on show.
  if (picked_path_into(saves().card_path[slot], sizeof saves().card_path[slot], path))
    saves().card_usage_read[slot] = 0;
}

void create_memory_card(LauncherModel* m, int slot, const char* path) {
  // Runs from the path check to the blank file to the slot, so the slot changes only once the card
  // exists.
  if (!m || !valid_slot(slot) || !path || !*path) return;
  // A card whose path the slot cannot keep is not made at all.
  if (std::strlen(path) >= sizeof saves().card_path[slot]) {
    picked_path_into(saves().card_path[slot], sizeof saves().card_path[slot], path);
    return;
  }
  // If the file cannot be written, the slot keeps the card it had.
  if (write_blank_memory_card(path) != 0) return;
  // Going through the setter also clears the cached usage, so the new file is read on the next
  // frame.
  set_memory_card_path(m, slot, path);
}

// ---- pass code and battery save ----

bool save_pass_code(LauncherModel* m, const char* text) {
  // Accepts exactly twelve digits from 1 to 8 and skips spaces and dashes, so "1234-5678 1234" is
  // stored as "123456781234". A 0, a 9, a letter or a thirteenth digit refuses the whole text.
  if (!m || !text) return false;
  char code[16] = {};
  size_t n = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == ' ' || *p == '-') continue;
    // The count is tested before the digit is stored, so the last index written is 11 and the
    // zeroed rest of the array ends the string.
    if (*p < '1' || *p > '8' || n == 12) return false;
    code[n++] = *p;
  }
  if (n != 12) return false;
  // Copied only once the whole text has passed, so a refused entry leaves the former code in
  // place. The zero bytes after the digits go along and end the stored string.
  std::memcpy(saves().pass_code, code, sizeof code);
  return true;
}

// Returns -1 for an empty path, a file that cannot be opened, or anything but a regular file. An
// existing file of no bytes gives 0, so callers test the sign and not for zero.
long long battery_save_size(const char* path) {
  if (!path || !*path) return -1;
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  long long size = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  return size;
}

bool replace_save_file(const char* save_path, const char* picked) {
  if (!save_path || !*save_path || !picked || !*picked) return false;
  std::string fresh;
  // The picked file is read whole before anything is written. This lets the user import the save's
  // own ".bak": its content is already in memory when the backup is written over it.
  if (!read_regular(picked, kMaxSaveBytes, &fresh)) return false;
  std::string current;
  if (battery_save_size(save_path) >= 0) {
    // The import stops if the present save cannot be read within the limit or its backup cannot be
    // written, and the save stays as it was.
    if (!read_regular(save_path, kMaxSaveBytes, &current) || !keep_backup(save_path, current)) return false;
  }
  return write_kept_file(save_path, fresh) == AtomicWriteStatus::kOk;
}

bool clear_save_file(const char* save_path) {
  std::string current;
  // No file is removed without its backup; a missing save or one over the size limit also ends
  // here with false.
  if (!save_path || !read_regular(save_path, kMaxSaveBytes, &current) || !keep_backup(save_path, current)) return false;
  return ::unlink(save_path) == 0;
}

std::string ellipsize_text_right(const char* text, float width) {
  const std::string s = text_or_empty(text);
  if (ImGui::CalcTextSize(s.c_str()).x <= width) return s;
  // Shortens from the end one byte at a time, so "abc" is tried as "ab…", "a…" and then "…". The
  // test comes before the decrement, which keeps the unsigned counter from wrapping in use.
  for (size_t keep = s.size(); keep-- > 0;) {
    const std::string candidate = s.substr(0, keep) + kEllipsis;
    if (ImGui::CalcTextSize(candidate.c_str()).x <= width) return candidate;
  }
  // Reached when not even the ellipsis fits, for instance with a negative width from a very narrow
  // row. It is returned all the same, so the result can be wider than asked.
  return kEllipsis;
}

// ---- paks ----

int pak_port_count(const LauncherModel* m) {
  if (!m) return 0;
  // The smaller count wins: two players with four accessory ports show two. The upper bound of 4
  // matches the port array in draw_tpak_page() and the check in pak_body_transfer().
  return std::clamp(std::min(launcher_player_count(m), m->accessory_port_count), 0, 4);
}

bool transfer_pak_on(const LauncherModel* m, int port) {
  if (!valid_port(m, port)) return false;
  const SaveOptions& s = saves();
  // The state has three values: above zero is on, below zero is off, and zero follows the
  // cartridge, which means on exactly when a ROM path is set.
  return s.pak_state[port] > 0 || (s.pak_state[port] == 0 && s.pak_rom[port][0]);
}

int pak_kind_of_port(const LauncherModel* m, int port) { return transfer_pak_on(m, port) ? 1 : 0; }
bool pak_kind_has_body(int kind) { return kind == 1; }
const char* pak_kind_name(int kind) { return kind == 1 ? "Transfer Pak" : "None"; }

void toggle_transfer_pak(LauncherModel* m, int port) {
  // Off is stored as -1 and not 0, because 0 with a ROM path still set would read as on again.
  if (valid_port(m, port)) saves().pak_state[port] = transfer_pak_on(m, port) ? -1 : 1;
}

// Empties the cartridge but leaves pak_state alone. A port whose state is 0 therefore reads as off
// afterwards, which the Remove button makes up for.
void remove_transfer_pak(LauncherModel* m, int port) {
  if (!valid_port(m, port)) return;
  saves().pak_rom[port][0] = saves().pak_save[port][0] = 0;
  saves().cartridge[port] = {};
}

// A null path is taken as an empty one, which takes the cartridge out; the picker callbacks below
// filter null for that reason.
void set_transfer_pak_rom(LauncherModel* m, int port, const char* path) {
  if (valid_port(m, port)) picked_path_into(saves().pak_rom[port], sizeof saves().pak_rom[port], path ? path : "");
}

void set_transfer_pak_save(LauncherModel* m, int port, const char* path) {
  if (valid_port(m, port)) picked_path_into(saves().pak_save[port], sizeof saves().pak_save[port], path ? path : "");
}

// Ports count from 0 and players from 1, so port 0 with kind 1 becomes "PLAYER 1 - TRANSFER PAK".
std::string pak_port_heading(int port, int kind) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %d - %s", "PLAYER", port + 1, pak_kind_name(kind));
  // The cast to unsigned char is needed because toupper() is undefined for negative values, which
  // a plain char can hold.
  for (char* p = text; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return text;
}

void on_transfer_pak_rom_picked(LauncherModel* m, int port, const char* path) {
  // Null changes nothing here, whereas the setter would treat it as a request to clear the path.
  if (path) set_transfer_pak_rom(m, port, path);
}

void on_transfer_pak_save_picked(LauncherModel* m, int port, const char* path) {
  if (path) set_transfer_pak_save(m, port, path);
}

// A colour outside 1 to 4 falls back to entry 0, as does any colour while nothing is inserted, so
// the result is always a valid index into the five textures.
int cartridge_icon_index(bool inserted, int colour) { return inserted && colour >= 1 && colour <= 4 ? colour : 0; }

FittedSize fit_picture(float width, float height, float box_w, float box_h) {
  if (width <= 0 || height <= 0) return {0, 0};
  // The tighter side sets the scale and the proportions stay: 176 by 112 in a box of 88 by 112 is
  // scaled by 0.5 to 88 by 56. Small pictures are enlarged in the same way.
  const float k = std::min(box_w / width, box_h / height);
  return {width * k, height * k};
}

// ---- drawing ----

void draw_memcard_slot(LauncherModel* m, const LauncherTheme& t, int slot) {
  const ThemeRoles r = theme_roles(t);
  const bool compact = save_page_in_dashboard_column;
  ImGui::PushID(slot);
  const uint16_t usage = memory_card_usage(m, slot);
  const int used = memory_card_used_blocks(usage);
  float h = 108;
  if (compact) {
    const ImVec2 room = ImGui::GetContentRegionAvail();
    // The factor is height over width of the card, so the picture takes about half the width,
    // while 110 is kept below it for the blocks and buttons. A room of 340 by 300 gives the
    // smaller of 188 and 190, so 188.
    h = std::clamp(std::min(room.x * 0.5f * 1.1081082f, room.y - 110), 92.0f, 200.0f);
  }
  const Texture* card = g_memcard_texture;
  if (drawable(card))
    ImGui::Image(texture_id(card), ImVec2(h * card->width / card->height, h));
  else
    ImGui::Dummy(ImVec2(h * 0.902439f, h));
  ImGui::SameLine(0, 14);
  ImGui::BeginGroup();
  bool enabled = saves().card_enabled[slot] != 0;
  if (ImGui::Checkbox("Enabled", &enabled)) toggle_memory_card(m, slot);
  const char* path = saves().card_path[slot];
  char name[48];
  if (path[0])
    std::snprintf(name, sizeof name, "%.39s", base_name(path));
  else
    std::snprintf(name, sizeof name, "Memory Card %d", slot + 1);
  ImGui::TextColored(vec(enabled ? r.accent : r.muted), "%s", name);
  ImGui::TextColored(vec(r.muted), "%d / 15", used);
  ImGui::EndGroup();

  // Uses the checkbox value just read, so the card dims in the same frame. Only the look changes:
  // Browse and New still work on a disabled card.
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (enabled ? 1.0f : 0.4f));
  // The 56 is the 14 gaps of 4 between 15 squares. A width of 296 gives squares of 16, and from
  // 326 on they stay at 18.
  const float side = std::min(18.0f, (ImGui::GetContentRegionAvail().x - 56) / 15);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* d = ImGui::GetWindowDrawList();
  for (int k = 0; k < 15; ++k) {
    const ImVec2 a(at.x + k * (side + 4), at.y), b(a.x + side, a.y + side);
    d->AddRectFilled(
        a, b, ImGui::GetColorU32((usage >> k) & 1 ? vec(r.accent) : ImGui::GetStyleColorVec4(ImGuiCol_FrameBg)), 3);
    d->AddRect(a, b, ImGui::GetColorU32(ImGuiCol_Border), 3);
  }
  // Shapes put on the draw list take no room in the layout, so this reserves it. The height is
  // held to at least 1 because the side can fall to zero or below in a very narrow panel.
  ImGui::Dummy(ImVec2(15 * (side + 4), std::max(side, 1.0f)));
  if (compact) {
    // Fills the height left above the 32 high buttons, which puts them at the bottom of the
    // column.
    const float room = ImGui::GetContentRegionAvail().y - 32;
    small_gap(std::max(16.0f, room));
  }
  const float bw = (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) * 0.5f;
  if (ImGui::Button("Browse", ImVec2(bw, 32)))
    picker_open_file(m, "Select memory card image", {"*.mcd", "*.mcr", "*.mc"}, "PS1 memory card (.mcd .mcr .mc)",
                     [m, slot](const char* p) {
                       // Without a path the slot keeps its card.
                       if (p) set_memory_card_path(m, slot, p);
                     });
  ImGui::SameLine();
  if (ImGui::Button("New", ImVec2(bw, 32))) {
    FilePickerRequest req;
    req.kind = kPickSave;
    req.title = "Create new memory card";
    req.patterns = {"*.mcd", "*.mcr", "*.mc"};
    req.description = "PS1 memory card (.mcd)";
    req.callback = [m, slot](const char* p) {
      if (p) create_memory_card(m, slot, p);
    };
    picker_submit(m, req);
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
}

void draw_save_page(LauncherModel* m, const LauncherTheme& t) {
  const SaveOptions& s = saves();
  // Kind 2 is the memory card view; any other kind gets the single panel with the pass-code and
  // battery rows.
  if (s.save_kind != 2) {
    if (begin_child("save", 0, 0, kChildBorder | kChildAutoHeight)) {
      draw_section_heading("SAVES");
      draw_save_row(m, t);
    }
    // Dear ImGui wants each child closed even when its begin returned false, so this stands
    // outside the condition.
    end_child();
    return;
  }
  const int n = memory_cards_shown(s.memory_card_count);
  const float spacing = ImGui::GetStyle().ItemInnerSpacing.x;
  const float w = ImGui::GetContentRegionAvail().x;
  const int columns = memory_card_columns(n, w, spacing);
  const float card = memory_card_width(columns, w);
  // With 180 or less in height the cards go back to the normal layout. The shared flag is changed,
  // not just a local, because draw_memcard_slot() reads it itself.
  if (save_page_in_dashboard_column && ImGui::GetContentRegionAvail().y <= 180) save_page_in_dashboard_column = false;
  const bool compact = save_page_in_dashboard_column;
  for (int c = 0; c < n; ++c) {
    if (c % columns != 0)
      ImGui::SameLine(0, spacing);
    else if (c > 0)
      small_gap(spacing);
    char outer[16], inner[16];
    std::snprintf(outer, sizeof outer, "mcc%d", c);
    std::snprintf(inner, sizeof inner, "mcp%d", c);
    if (begin_child(outer, card, compact ? ImGui::GetContentRegionAvail().y : 0,
                    kChildTransparent | (compact ? 0 : kChildAutoHeight))) {
      if (begin_child(inner, 0, 0, kChildBorder | (compact ? 0 : kChildAutoHeight),
                      compact ? ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse : 0))
        draw_memcard_slot(m, t, c);
      end_child();
    }
    end_child();
  }
  // Cleared once the cards are drawn, so a later call gets the normal layout unless the flag is
  // set again.
  save_page_in_dashboard_column = false;
}

void draw_save_row(LauncherModel* m, const LauncherTheme& t) {
  const ThemeRoles r = theme_roles(t);
  SaveOptions& s = saves();
  const float spacing = ImGui::GetStyle().ItemInnerSpacing.x;
  const bool has_pass =
      (s.pass_code_file && s.pass_code_file[0]) || (s.pass_code_text_file && s.pass_code_text_file[0]);
  const bool has_battery = s.battery_save_path && s.battery_save_path[0];
  if (has_pass) {
    const char* text = s.pass_code_label && s.pass_code_label[0]     ? s.pass_code_label
                       : s.pass_code_label2 && s.pass_code_label2[0] ? s.pass_code_label2
                                                                     : "Password";
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(vec(r.muted), "%s", text);
    ImGui::SameLine();
    if (g_pass_editing) {
      // The 168 is the two 84 wide buttons; with the two gaps taken off too, the whole editor
      // stays on one line until the field reaches its minimum of 80.
      ImGui::SetNextItemWidth(std::max(80.0f, ImGui::GetContentRegionAvail().x - 168 - 2 * spacing));
      ImGui::InputText("##pwedit", g_pass_buffer, sizeof g_pass_buffer);
      ImGui::SameLine();
      if (ImGui::Button("Save", ImVec2(84, 30))) {
        save_pass_code(m, g_pass_buffer);
        g_pass_editing = false;
      }
      ImGui::SameLine();
      if (ImGui::Button("Cancel", ImVec2(84, 30))) g_pass_editing = false;
    } else {
      if (s.pass_code[0])
        ImGui::TextUnformatted(s.pass_code);
      else
        ImGui::TextColored(vec(r.muted), "(Not set)");
      ImGui::SameLine();
      // Moves Edit to the right edge, but never back over a long code that already reaches past
      // that point.
      ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 84));
      if (ImGui::Button("Edit", ImVec2(84, 30))) {
        copy_text_bounded(g_pass_buffer, sizeof g_pass_buffer, s.pass_code);
        g_pass_editing = true;
      }
    }
    if (!has_battery) return;
    small_gap(4);
  }
  if (!has_battery) return;
  // Asked anew on every draw, so an import or a clear shows in the row without any notice being
  // passed.
  const long long size = battery_save_size(s.battery_save_path);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(vec(r.muted), "Save");
  ImGui::SameLine(76);
  const float right = ImGui::GetWindowContentRegionMax().x;
  const float buttons = 2 * 84 + spacing;
  if (size < 0) {
    ImGui::TextColored(vec(r.muted), "no save yet");
  } else {
    const float room = right - buttons - ImGui::GetCursorPosX() - spacing;
    ImGui::TextUnformatted(ellipsize_text_right(base_name(s.battery_save_path), room).c_str());
  }
  ImGui::SameLine();
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - buttons));
  if (ImGui::Button("Import", ImVec2(84, 30))) {
    // The callback gets its own copy of the path, so it does not depend on the options record
    // still pointing to the same text when a file is picked.
    const std::string save = s.battery_save_path;
    picker_open_file(m, "Import SRAM save", {"*.srm", "*.sav"}, "Battery save (.srm .sav)", [save](const char* p) {
      if (p) replace_save_file(save.c_str(), p);
    });
  }
  ImGui::SameLine();
  ImGui::BeginDisabled(size < 0);
  if (ImGui::Button("Clear", ImVec2(84, 30))) clear_save_file(s.battery_save_path);
  ImGui::EndDisabled();
}

void draw_tpak_page(LauncherModel* m, const LauncherTheme& t) {
  int ports[4], count = 0;
  for (int p = 0; p < pak_port_count(m) && count < 4; ++p)
    if (pak_kind_has_body(pak_kind_of_port(m, p))) ports[count++] = p;
  // Also keeps the column count below from being 0, by which the width is divided.
  if (count == 0) return;
  const float g = theme_roles(t).gap;
  const float w = ImGui::GetContentRegionAvail().x;
  // The ports are collected first because their number limits the columns. With a gap of 10 and a
  // width of 640, 650 / 310 gives 2 columns of 315 each.
  const int columns = std::min(count, std::max(1, static_cast<int>((g + w) / (300 + g))));
  float column = (w - (columns - 1) * g) / columns;
  if (column < 1) column = w;
  for (int i = 0; i < count; ++i) {
    if (i % columns != 0)
      ImGui::SameLine(0, g);
    else if (i > 0)
      small_gap(g);
    draw_pak_port(m, t, ports[i], column);
  }
}

void draw_pak_port(LauncherModel* m, const LauncherTheme& t, int port, float width) {
  char outer[16], inner[16];
  std::snprintf(outer, sizeof outer, "pk%d", port);
  std::snprintf(inner, sizeof inner, "pak%d", port);
  const int kind = pak_kind_of_port(m, port);
  if (begin_child(outer, width, 0, kChildTransparent | kChildAutoHeight)) {
    if (begin_child(inner, 0, 0, kChildBorder | kChildAutoHeight)) {
      ImGui::PushID(port);
      draw_section_heading(pak_port_heading(port, kind).c_str());
      if (pak_kind_has_body(kind)) pak_body_transfer(m, t, port);
      ImGui::PopID();
    }
    end_child();
  }
  end_child();
}

void pak_body_transfer(LauncherModel* m, const LauncherTheme& t, int port) {
  const ThemeRoles r = theme_roles(t);
  const SaveOptions& s = saves();
  // Has to come before the per-port arrays are indexed below.
  if (port < 0 || port >= 4) return;
  const float avail = ImGui::GetContentRegionAvail().x;
  const float panel = avail > 420 ? 420 : avail;
  // The 100 is the 88 wide pak picture plus the gap of 12, so an available width of 300 leaves 200
  // for the text and buttons.
  const float text_column = avail > 420 ? 320 : std::max(80.0f, avail - 100);
  // Taken once for the whole frame. After Remove is pressed, the rest of this frame still draws
  // the inserted layout, with the paths already empty, and the next frame shows the empty pak.
  const bool cartridge = s.pak_rom[port][0] != 0;
  const PakCartridgeFacts& facts = s.cartridge[port];
  // The empty pak, then the cartridge icon: the reported colour of an
  // inserted cartridge, else the empty one.
  const Texture* pak = g_tpak_texture;
  if (drawable(pak)) {
    const FittedSize f = fit_picture(float(pak->width), float(pak->height), 88, 112);
    ImGui::Image(texture_id(pak), ImVec2(f.width, f.height));
  } else {
    ImGui::Dummy(ImVec2(88, 112));
  }
  ImGui::SameLine(0, 12);
  ImGui::BeginGroup();
  const Texture* icon = g_cartridge_textures[cartridge_icon_index(cartridge, facts.colour)];
  if (drawable(icon)) {
    // The huge box width leaves the height of 28 as the only limit in practice.
    const FittedSize f = fit_picture(float(icon->width), float(icon->height), 1e6f, 28);
    ImGui::Image(texture_id(icon), ImVec2(f.width, f.height));
  } else {
    ImGui::Dummy(ImVec2(30, 30));
  }
  ImGui::SameLine(0, 32);
  ImGui::BeginGroup();
  char line[256];
  const float cut = text_column - 32;
  if (cartridge) {
    ellipsize_text_left(facts.title[0] ? facts.title : base_name(s.pak_rom[port]), line, sizeof line, cut);
    ImGui::TextColored(vec(r.body), "%s", line);
    char facts_text[160];
    // The ID is shown only beside a save text; without one the line reads "No save data", even if
    // an ID is known.
    if (facts.save_text[0] && facts.id[0])
      std::snprintf(facts_text, sizeof facts_text, "%s  \xC2\xB7  ID %s", facts.save_text, facts.id);
    else
      std::snprintf(facts_text, sizeof facts_text, "%s", facts.save_text[0] ? facts.save_text : "No save data");
    ellipsize_text_left(facts_text, line, sizeof line, cut);
    ImGui::TextColored(vec(facts.save_text[0] ? r.body : r.muted), "%s", line);
  } else {
    ImGui::TextUnformatted("Empty");
    ImGui::TextColored(vec(r.muted), "No cartridge");
  }
  ImGui::EndGroup();
  if (ImGui::Button(cartridge ? "Change cartridge..." : "Insert cartridge...", ImVec2(text_column, 28)))
    picker_open_file(m, "Select Game Boy cartridge", {"*.gb", "*.gbc"}, "Game Boy cartridge (.gb .gbc)",
                     [m, port](const char* p) { on_transfer_pak_rom_picked(m, port, p); });
  if (cartridge && ImGui::Button("Remove", ImVec2(0, 26))) {
    // Must come before the test below: with pak_state 0 the pak turns off only once the ROM path
    // is gone, and the toggle then stores 1. A state of 1 is left as it is.
    remove_transfer_pak(m, port);
    // The pak stays plugged in, empty.
    if (!transfer_pak_on(m, port)) toggle_transfer_pak(m, port);
  }
  ImGui::EndGroup();
  if (!cartridge) return;
  ImGui::TextColored(vec(r.muted), "Battery save");
  ellipsize_text_left(s.pak_save[port][0] ? base_name(s.pak_save[port]) : "Default (runtime chooses)", line,
                      sizeof line, panel);
  ImGui::TextUnformatted(line);
  const float half = panel * 0.5f - ImGui::GetStyle().ItemInnerSpacing.x;
  if (ImGui::Button("Browse save...", ImVec2(half, 26)))
    picker_open_file(m, "Select battery save", {"*.srm"}, "Game Boy battery save (.srm)",
                     [m, port](const char* p) { on_transfer_pak_save_picked(m, port, p); });
  ImGui::SameLine();
  // An empty path is what the line above shows as "Default (runtime chooses)".
  if (ImGui::Button("Use default", ImVec2(half, 26))) set_transfer_pak_save(m, port, "");
}

}  // namespace launcher
