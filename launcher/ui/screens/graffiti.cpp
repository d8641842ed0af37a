// The graffiti designs screen. The launcher never touches the saves: every
// look, install and delete is a request the host answers through the
// console tools record, which is polled once per frame.
#include "graffiti.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>

#include "console_setup.h"
#include "file_browser.h"
#include "imgui.h"
#include "imgui_compat.h"
#include "screens.h"

namespace launcher {

// Lets the user turn an image into a graffiti design and browse, view or delete the saved ones.
// Each frame draw_quorvin_image_import polls the host and sends a due refresh, brings the textures
// in line with the data, and then draws the status line and one of two views. Screen state lives
// in g_graffiti, and the tools record carries requests out and results back. The order counts: the
// views index thumbnails that the texture step has just rebuilt. A button stages a request or sets
// a flag, and the result shows up in a later frame through the record's counters and texts.
const GraffitiSize kGraffitiSizes[5] = {
    {"SS | 1:1 (orig: 128x128)", "SS", 128, 128, 121762},    {"S | 1:1 (orig: 128x128)", "S", 128, 128, 121762},
    {"M | 3:2 (orig: 384x256)", "M", 384, 256, 925602},      {"L | 2:1 (orig: 512x256)", "L", 512, 256, 926626},
    {"XL | 4:1 (orig: 1024x256)", "XL", 1024, 256, 1848226},
};
// The position is the value kept in GraffitiScreen::fit: the preview tests for 0 and 1, and the
// number goes to the host as it is.
const char* const kGraffitiFits[3] = {"Fit whole image (transparent margins)", "Fill and crop", "Stretch to size"};
// Must stay in step with kGraffitiDetailMultiplier, which is read with the same index.
const char* const kGraffitiDetails[3] = {"Native detail", "2x detail", "4x detail"};

GraffitiScreen g_graffiti;
// Texture uploads and releases on this screen go through this pair, so replacing one function
// means replacing the other to match.
GraffitiTextureOps g_graffiti_textures = {texture_from_rgba, texture_delete};

namespace {

constexpr const char* kChooseGame =
    "Choose your game on the main screen to see available graffiti slots and save space.";
constexpr const char* kNotChecked = "Save space could not be checked.";

// Null when there is no record or when import is switched off in it, so callers treat both cases
// alike.
QuorvinConsoleTools* tools() {
  QuorvinConsoleTools* t = g_console_tools;
  return t && t->import_enabled ? t : nullptr;
}

bool has_game(const LauncherModel* m) {
  const char* g = launcher_game_path(m);
  return g && *g;
}

// Empties the handle as well, so releasing the same texture again does nothing.
void release(Texture* t) {
  if (t->id) g_graffiti_textures.release(t);
  *t = Texture{};
}

// Saves the console choice first so that the host reads the current storage;
// a refusal becomes the operation message and stops the request.
bool save_choice(const LauncherModel* m, QuorvinConsoleTools* t) {
  // A host without this callback has no choice to save, which counts as success and lets the
  // request go on.
  if (!t->save_console_choice) return true;
  console_hand_kernel(m, t);
  try {
    t->save_console_choice(t->user);
    return true;
  } catch (const std::exception& e) {
    std::snprintf(t->status, sizeof t->status, "%s", e.what());
    return false;
  }
}

ImVec4 colour(const ThemeColour& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Paints 12 pixel squares as a backdrop for transparent images. The colour follows the parity of
// column plus row: square (1,0) is light, (1,1) dark. Squares at the right and lower edge are cut,
// so a width of 30 ends with one 6 wide. The layout cursor stays put, which lets the image be
// placed on top.
void checkerboard(ImDrawList* d, ImVec2 p, ImVec2 size) {
  const ImU32 dark = IM_COL32(0x5A, 0x5A, 0x5A, 255), light = IM_COL32(0x82, 0x82, 0x82, 255);
  for (float y = 0; y < size.y; y += 12)
    for (float x = 0; x < size.x; x += 12) {
      const bool odd = (int(x / 12) + int(y / 12)) & 1;
      d->AddRectFilled(ImVec2(p.x + x, p.y + y), ImVec2(p.x + std::min(x + 12, size.x), p.y + std::min(y + 12, size.y)),
                       odd ? light : dark);
    }
}

// Tries the places in order: the last picked image (the path of the file itself), a
// "graffiti-artwork" folder beside the working directory, Pictures in the user's profile, then the
// profile folder. An empty result leaves the picker's own start path in place.
std::string start_folder() {
  if (!g_graffiti.image_path.empty()) return g_graffiti.image_path;
  std::error_code ec;
  const std::filesystem::path beside = std::filesystem::current_path(ec).parent_path() / "graffiti-artwork";
  if (!ec && std::filesystem::is_directory(beside, ec)) return beside.string();
  if (const char* home = std::getenv("USERPROFILE")) {
    const std::filesystem::path pictures = std::filesystem::path(home) / "Pictures";
    return std::filesystem::is_directory(pictures, ec) ? pictures.string() : home;
  }
  return {};
}

void draw_import(LauncherModel* m, const LauncherTheme& th, QuorvinConsoleTools* t) {
  ImGui::TextWrapped(
      "Larger images are accepted: up to 8192 pixels per side and 16 million pixels total. Choose a graffiti shape "
      "below; 2x or 4x detail keeps more image detail without changing its size on a wall.");
  ImGui::BeginDisabled(t->request_pending != 0);
  if (ImGui::Button("Choose PNG or JPEG")) {
    // Static, so the pattern pointers stay valid after this function returns. The count passed
    // below has to match the array.
    static const char* const kPatterns[] = {"*.png", "*.jpg", "*.jpeg", "*.tga"};
    FilePickerRequest req =
        picker_request_for_game(m, "Choose graffiti artwork", kPatterns, 4, "Graffiti image", false);
    const std::string folder = start_folder();
    if (!folder.empty()) req.start_path = folder;
    // Captures nothing: the result goes into g_graffiti, so it does not matter whether this view
    // is still shown when the pick arrives.
    req.callback = [](const char* path) { on_graffiti_image_picked(path); };
    picker_submit(m, req);
  }
  GraffitiScreen& s = g_graffiti;
  if (!s.pixels.empty()) ImGui::Text("%s (%d x %d)", s.image_path.c_str(), s.width, s.height);
  const float combo = std::min(0.75f * ImGui::GetContentRegionAvail().x, 480.0f);
  ImGui::SetNextItemWidth(combo);
  ImGui::Combo(
      "Graffiti size", &s.size,
      [](void*, int i, const char** out) {
        *out = kGraffitiSizes[i].label;
        return true;
      },
      nullptr, 5);
  ImGui::SetNextItemWidth(combo);
  ImGui::Combo("Image fit", &s.fit, kGraffitiFits, 3);
  ImGui::SetNextItemWidth(combo);
  ImGui::Combo("Image detail", &s.detail, kGraffitiDetails, 3);
  // The combos above keep size within 0 to 4 and detail within 0 to 2, so the tables are indexed
  // without a check. M with a multiplier of 2 reads as 768 x 512.
  const GraffitiSize& z = kGraffitiSizes[s.size];
  const int mul = kGraffitiDetailMultiplier[s.detail];
  ImGui::Text("Artwork: %d x %d. Wall coverage stays %s.", z.width * mul, z.height * mul, z.short_name);
  ImGui::Text("New design: about %.0f KiB. Existing designs are never replaced.",
              graffiti_new_design_kib(s.size, s.detail));
  if (s.texture.id) {
    const float aspect = float(z.width) / z.height;
    // The preview box has the shape of the chosen size, at most 520 wide and 260 high. XL becomes
    // 520x130; SS would be 520x520 and is brought down to 260x260.
    float bw = std::min(ImGui::GetContentRegionAvail().x, 520.0f), bh = bw / aspect;
    if (bh > 260) bh = 260, bw = 260 * aspect;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* d = ImGui::GetWindowDrawList();
    checkerboard(d, p, ImVec2(bw, bh));
    ImVec2 a = p, b(p.x + bw, p.y + bh), uv0(0, 0), uv1(1, 1);
    const float ia = float(s.width) / s.height;
    // Shows what each fit does. A 1000x500 image in a 260x260 box is drawn 260x130 with 65 free
    // above and below when fitted whole. Stretching, the third choice, keeps the full box and the
    // full image as set above.
    if (s.fit == 0) {
      if (ia > aspect) {
        const float h = bw / ia;
        a.y += (bh - h) * 0.5f, b.y = a.y + h;
      } else {
        const float w = bh * ia;
        a.x += (bw - w) * 0.5f, b.x = a.x + w;
      }
    } else if (s.fit == 1) {
      // Cropping keeps the box and narrows the part of the image shown. For the same 1000x500
      // image keep is 0.5, so the middle from 0.25 to 0.75 of the width fills the box; a taller
      // image is cut at top and bottom in the same way.
      if (ia > aspect) {
        const float keep = aspect / ia;
        uv0.x = (1 - keep) * 0.5f, uv1.x = 1 - uv0.x;
      } else {
        const float keep = ia / aspect;
        uv0.y = (1 - keep) * 0.5f, uv1.y = 1 - uv0.y;
      }
    }
    d->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(s.texture.id)), a, b, uv0, uv1);
    ImGui::Dummy(ImVec2(bw, bh));
    ImGui::TextWrapped(
        "Higher detail keeps a native save plus sharper artwork for this build. Transparency uses the game's cutout "
        "mask. Editing and saving in the original editor returns that design to native detail.");
  }
  // Only a slot count of exactly 0 blocks the install. The -1 set after a change of game or
  // storage means "not known yet" and leaves the button usable.
  const bool can_install = t->slot_count != 0 && !s.pixels.empty() && has_game(m);
  ImGui::BeginDisabled(!can_install);
  if (ImGui::Button("Install as new graffiti design")) graffiti_install(m);
  ImGui::EndDisabled();
  if (!s.error.empty()) ImGui::TextColored(colour(theme_roles(th).warning), "%s", s.error.c_str());
  ImGui::EndDisabled();
}

void draw_saved(LauncherModel* m, const LauncherTheme& th, QuorvinConsoleTools* t) {
  GraffitiScreen& s = g_graffiti;
  const ThemeRoles r = theme_roles(th);
  ImGui::BeginDisabled(t->request_pending || !has_game(m));
  // Just raises a flag. graffiti_frame_start sends the request in a later frame, once no other one
  // is pending.
  if (ImGui::Button("Refresh saved designs")) t->refresh_wanted = 1;
  ImGui::EndDisabled();
  if (!t->gallery_loaded) {
    ImGui::TextUnformatted("Reading saved designs...");
    return;
  }
  if (t->design_count == 0) {
    ImGui::TextWrapped("No graffiti designs are saved on this console yet. Add artwork in Import image.");
    return;
  }
  ImGui::BeginDisabled(t->request_pending || t->refresh_wanted);
  // A tile is 110 wide with a gap of 8, hence 118. A width of 600 gives 5 columns, and a very
  // narrow window still gets 1.
  const int columns = std::max(1, int(ImGui::GetContentRegionAvail().x / 118));
  int drawn = 0;
  for (uint32_t i = 0; i < t->design_count; ++i) {
    SavedDesign info{};
    if (!t->console_tools_design_info || !t->console_tools_design_info(t->user, int(i), &info)) continue;
    // Counts the tiles drawn, not the design index, so designs the host gives no details for leave
    // no gap in the grid.
    if (drawn % columns) ImGui::SameLine(0, 8);
    ++drawn;
    ImGui::PushID(int(i));
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* d = ImGui::GetWindowDrawList();
    d->AddRectFilled(p, ImVec2(p.x + 110, p.y + 104),
                     s.selected == int(i) ? IM_COL32(0x46, 0x5F, 0x23, 255) : IM_COL32(0x23, 0x26, 0x23, 255), 4);
    if (ImGui::Selectable("##Design", s.selected == int(i), 0, ImVec2(110, 104))) s.selected = int(i);
    // Thumbnails share their index with the designs. The bounds check covers a list shorter than
    // the host's count and shows "Unavailable" instead.
    const Texture tex = i < s.thumbnails.size() ? s.thumbnails[i] : Texture{};
    if (tex.id && tex.width > 0 && tex.height > 0) {
      // Scales to fit 72x72 in either direction: 128x64 gets k = 0.5625 and is drawn 72x36, and a
      // smaller image is enlarged.
      const float k = std::min(72.0f / tex.width, 72.0f / tex.height);
      const float w = tex.width * k, h = tex.height * k;
      const ImVec2 a(p.x + (110 - w) * 0.5f, p.y + 6 + (72 - h) * 0.5f);
      d->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex.id)), a, ImVec2(a.x + w, a.y + h));
    } else {
      d->AddText(ImVec2(p.x + 20, p.y + 36), IM_COL32(0x90, 0x90, 0x90, 255), "Unavailable");
    }
    char label[32];
    // Slots count from 0 and names from 1, so slot 0 reads GRAFFITI001.
    std::snprintf(label, sizeof label, "GRAFFITI%03u", info.slot + 1);
    d->AddText(ImVec2(p.x + 14, p.y + 84), ImGui::GetColorU32(colour(r.body)), label);
    // Still refers to the Selectable, because painting through the draw list adds no items of its
    // own.
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s\n%s / %ux detail\nClick to select", label,
                        info.width ? "Saved artwork" : "Preview unavailable", info.detail);
    ImGui::PopID();
  }
  ImGui::EndDisabled();
  SavedDesign sel{};
  // Asks the host again instead of keeping details from the grid loop, so the buttons below follow
  // its current data. A selection of -1 skips the call.
  const bool have =
      s.selected >= 0 && t->console_tools_design_info && t->console_tools_design_info(t->user, s.selected, &sel);
  if (!have) {
    ImGui::TextColored(colour(r.muted), "Select a design to view its full-size artwork or delete it.");
  } else {
    const int mul = sel.detail ? int(sel.detail) : 1;
    // The size class comes from the host and is capped at 4 to stay within the five sizes; a
    // detail of 0 is shown as 1x above.
    ImGui::Text("GRAFFITI%03u | %s | %dx detail", sel.slot + 1, kGraffitiSizes[std::min(sel.size_class, 4u)].short_name,
                mul);
    ImGui::BeginDisabled(sel.width == 0);
    if (ImGui::Button("View full size")) graffiti_view_selected(m);
    ImGui::EndDisabled();
    ImGui::SameLine();
    // Bit 0 of flag is what permits deleting; the other bits are not looked at.
    ImGui::BeginDisabled(!(sel.flag & 1));
    if (ImGui::Button("Delete selected design")) graffiti_ask_delete_selected();
    ImGui::EndDisabled();
  }
  // The popup is opened here, not in the button's handler, so that OpenPopup and BeginPopupModal
  // run at the same ImGui id level. The flag is cleared at once so the popup opens one time per
  // request.
  if (s.open_delete) {
    ImGui::OpenPopup("Delete saved graffiti?");
    s.open_delete = false;
  }
  if (ImGui::BeginPopupModal("Delete saved graffiti?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    // Names the slot copied when the question was asked, not the current selection, so the text
    // and the deletion speak of the same design.
    ImGui::Text("Delete GRAFFITI%03u from this console?", s.delete_slot + 1);
    ImGui::TextUnformatted(
        "This removes the selected design and its high-resolution artwork, freeing a graffiti slot.");
    if (ImGui::Button("Cancel")) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    if (ImGui::Button("Delete design")) {
      graffiti_confirm_delete(m);
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  if (s.open_preview) {
    const ImVec2 ds = ImGui::GetIO().DisplaySize;
    // The size applies when the window appears, which leaves the user free to resize it
    // afterwards.
    ImGui::SetNextWindowSize(ImVec2(std::min(ds.x * 0.9f, 1100.0f), std::min(ds.y * 0.9f, 850.0f)),
                             ImGuiCond_Appearing);
    ImGui::OpenPopup("Saved graffiti artwork");
    s.open_preview = false;
  }
  // Passing it gives the popup a close button, and ImGui closes the popup itself when that is
  // pressed, so the value is not read afterwards.
  bool open = true;
  if (ImGui::BeginPopupModal("Saved graffiti artwork", &open)) {
    ImGui::Text("GRAFFITI%03d | %d x %d", t->preview_slot + 1, s.preview.width, s.preview.height);
    ImGui::Checkbox("Actual size (scroll to inspect)", &s.actual_size);
    ImGui::SameLine();
    if (ImGui::Button("Close")) ImGui::CloseCurrentPopup();
    ImGui::BeginChild("Artwork canvas", ImVec2(0, 0), true, ImGuiWindowFlags_HorizontalScrollbar);
    if (s.preview.id) {
      const ImVec2 avail = ImGui::GetContentRegionAvail();
      float k = 1;
      // Uses the tighter of the two ratios: 2048x512 in an area of 1024x600 gives 0.5. Small
      // artwork is enlarged by the same rule. With actual size on, the scale stays 1 and the
      // canvas scrolls.
      if (!s.actual_size) k = std::min(avail.x / s.preview.width, avail.y / s.preview.height);
      const ImVec2 size(s.preview.width * k, s.preview.height * k);
      checkerboard(ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(), size);
      ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(s.preview.id)), size);
    }
    ImGui::EndChild();
    ImGui::EndPopup();
  }
}

}  // namespace

// Takes in a picked image. An empty pick changes nothing, and a refused file sets just the error,
// so the earlier image stays loaded and can still be installed. The fields are replaced together
// once decoding has worked.
void on_graffiti_image_picked(const char* path) {
  if (!path || !*path) return;
  // The import request names the source by this path: one cut to fit would
  // name another file.
  if (std::strlen(path) >= 4096) {
    g_graffiti.error = kGraffitiImageRefused;
    return;
  }
  int w = 0, h = 0;
  uint8_t* pixels = image_load_rgba_checked(path, &w, &h);
  GraffitiScreen& s = g_graffiti;
  if (!pixels) {
    s.error = kGraffitiImageRefused;
    return;
  }
  // Four bytes per pixel, multiplied as size_t so that the product is not worked out in int.
  // 4096x4096 takes 67,108,864 bytes. The loader's buffer is freed right after the copy.
  s.pixels.assign(pixels, pixels + size_t(w) * size_t(h) * 4);
  texture_free_rgba(pixels);
  s.width = w;
  s.height = h;
  // The upload is left to graffiti_sync_textures, which sees this flag and swaps the texture.
  s.texture_stale = true;
  s.image_path = path;
  s.error.clear();
}

// Native detail costs the native size alone; higher detail adds four bytes per enlarged pixel plus
// 88. M with a multiplier of 2 gives 925602 + 1572864 + 88 bytes, about 2440 KiB. Both indexes are
// clamped, so out-of-range values use the nearest entry.
double graffiti_new_design_kib(int size, int detail) {
  const GraffitiSize& z = kGraffitiSizes[std::clamp(size, 0, 4)];
  const int mul = kGraffitiDetailMultiplier[std::clamp(detail, 0, 2)];
  const double extra = mul == 1 ? 0 : double(z.width) * z.height * mul * mul * 4 + 88;
  return (z.native_bytes + extra) / 1024.0;
}

// Marks when a request went out, for the wait on the host's answer.
static void note_pending(const QuorvinConsoleTools* t) {
  // Notes the time just when pending goes from off to on; later calls for the same request leave
  // it alone, so the wait is measured from its start.
  if (t->request_pending && !g_graffiti.was_pending) g_graffiti.pending_since = ImGui::GetTime();
  g_graffiti.was_pending = t->request_pending != 0;
}

// The text for a request that the host has not answered within the wait,
// or null while it may still come.
static const char* host_silent_text(const QuorvinConsoleTools* t) {
  if (!t || !t->request_pending || ImGui::GetTime() - g_graffiti.pending_since < kGraffitiHostAnswerWait)
    return nullptr;
  // The text sits in one static buffer that the next call may overwrite, so it should be used at
  // once and not kept.
  static char text[192];
  std::snprintf(text, sizeof text,
                "The host program has not answered for %d seconds: the launcher cannot check save space or change "
                "designs until it does.",
                static_cast<int>(ImGui::GetTime() - g_graffiti.pending_since));
  return text;
}

// To be called once at the start of a frame, before textures and drawing. It collects the host's
// answer, drops the old gallery when the context changes, and sends a wanted refresh. False means
// the tools are not available and the screen is not drawn.
bool graffiti_frame_start(LauncherModel* m) {
  QuorvinConsoleTools* t = tools();
  if (!t) return false;
  if (t->read_image_import_result) t->read_image_import_result(t->user);
  // Called before and after the sending step. If one request is answered and the next goes out in
  // the same frame, this call sees the gap, and the new request gets its own start time.
  note_pending(t);
  const std::string key = std::string(launcher_game_path(m)) + "\n" + t->storage_path + "\n" + t->hdd_path;
  // A different game, storage path or disk path makes the loaded list and slot count stale.
  // Newlines between the parts keep two different sets from joining into the same key.
  if (!g_graffiti.context_seen || key != g_graffiti.context_key) {
    t->refresh_wanted = 1;
    t->gallery_loaded = 0;
    t->slot_count = -1;
    g_graffiti.context_key = key;
    g_graffiti.context_seen = true;
  }
  if (t->refresh_wanted && !t->request_pending && has_game(m) && t->stage_artwork_import_request) {
    // The refresh stays wanted until the host accepts the request, so a refused save or a refused
    // request is tried again in the next frame.
    if (save_choice(m, t)) {
      t->capacity[0] = 0;
      // An import request with an empty image path and no pixels serves as the refresh. The
      // capacity text is cleared first so that the old answer is not shown while waiting.
      if (t->stage_artwork_import_request(t->user, launcher_game_path(m), "", 0, 0, 1, nullptr, 0, 0))
        t->refresh_wanted = 0;
    }
  }
  note_pending(t);
  return true;
}

// The first case that applies wins: no game, the host's capacity text, a host that stays silent, a
// check under way, no check. notice is set for the second and third, which the caller draws in
// another colour.
const char* graffiti_status_line(const LauncherModel* m, bool* notice) {
  const QuorvinConsoleTools* t = tools();
  *notice = false;
  if (!has_game(m)) return kChooseGame;
  if (t && t->capacity[0]) {
    *notice = true;
    return t->capacity;
  }
  if (const char* silent = host_silent_text(t)) {
    *notice = true;
    return silent;
  }
  if (t && t->request_pending) return "Checking free slots and save space...";
  return kNotChecked;
}

// Repeats the conditions of the install button, so other callers are held to them too. True means
// the host took the request, not that the design is installed; the outcome arrives through the
// polling in graffiti_frame_start.
bool graffiti_install(LauncherModel* m) {
  QuorvinConsoleTools* t = tools();
  GraffitiScreen& s = g_graffiti;
  if (!t || !t->stage_artwork_import_request || s.pixels.empty() || !has_game(m) || t->slot_count == 0) return false;
  if (!save_choice(m, t)) return false;
  // The host is given the multiplier, not the combo index, while size and fit go out as indexes.
  return t->stage_artwork_import_request(t->user, launcher_game_path(m), s.image_path.c_str(), s.size, s.fit,
                                         kGraffitiDetailMultiplier[s.detail], s.pixels.data(), s.width, s.height) != 0;
}

bool graffiti_view_selected(LauncherModel* m) {
  QuorvinConsoleTools* t = tools();
  SavedDesign info{};
  if (!t || g_graffiti.selected < 0 || !t->console_tools_design_info || !t->stage_saved_design_request ||
      !t->console_tools_design_info(t->user, g_graffiti.selected, &info))
    return false;
  // Sends the hash along with the slot, so the request names the design's content and not just its
  // place. The artwork comes back through artwork_generation, which graffiti_sync_textures
  // watches.
  return t->stage_saved_design_request(t->user, launcher_game_path(m), "load", info.slot, info.sha256) != 0;
}

bool graffiti_ask_delete_selected() {
  QuorvinConsoleTools* t = tools();
  SavedDesign info{};
  if (!t || g_graffiti.selected < 0 || !t->console_tools_design_info ||
      !t->console_tools_design_info(t->user, g_graffiti.selected, &info))
    return false;
  // Slot and hash are copied now, so a gallery reload or a new selection while the question is
  // open cannot change what gets deleted.
  g_graffiti.delete_slot = info.slot;
  g_graffiti.delete_sha = info.sha256;
  g_graffiti.open_delete = true;
  return true;
}

bool graffiti_confirm_delete(LauncherModel* m) {
  QuorvinConsoleTools* t = tools();
  if (!t || !t->stage_saved_design_request || g_graffiti.delete_sha.empty()) return false;
  return t->stage_saved_design_request(t->user, launcher_game_path(m), "delete", g_graffiti.delete_slot,
                                       g_graffiti.delete_sha.c_str()) != 0;
}

// Brings the GPU textures in line with the data: the picked image, the thumbnails, then the
// full-size preview. The picked image comes first because it does not need the tools record.
void graffiti_sync_textures() {
  QuorvinConsoleTools* t = tools();
  GraffitiScreen& s = g_graffiti;
  if (s.texture_stale) {
    release(&s.texture);
    if (!s.pixels.empty()) s.texture = g_graffiti_textures.upload(s.pixels.data(), s.width, s.height);
    s.texture_stale = false;
  }
  if (!t) return;
  // Rebuilds on a new generation and empties the list while the gallery is not loaded. The
  // selection is dropped too, since the same index may now mean another design.
  if (s.seen_gallery != int64_t(t->gallery_generation) || !t->gallery_loaded) {
    for (Texture& x : s.thumbnails) release(&x);
    s.thumbnails.clear();
    s.selected = -1;
    if (t->gallery_loaded) {
      for (uint32_t i = 0; i < t->design_count; ++i) {
        SavedDesign info{};
        Texture x{};
        if (t->console_tools_design_info && t->console_tools_design_info(t->user, int(i), &info) && info.thumbnail &&
            info.thumb_width && info.thumb_height)
          x = g_graffiti_textures.upload(info.thumbnail, int(info.thumb_width), int(info.thumb_height));
        // An empty texture is added for a design without a thumbnail, to keep the positions equal
        // to the design indexes.
        s.thumbnails.push_back(x);
      }
    }
    s.seen_gallery = t->gallery_generation;
  }
  if (s.seen_preview != int64_t(t->artwork_generation)) {
    // Recorded before loading, so artwork that cannot be shown is not tried again until the host
    // raises the counter. The old preview is released in either case, and the popup opens only for
    // a new texture.
    s.seen_preview = t->artwork_generation;
    release(&s.preview);
    int w = 0, h = 0;
    const uint8_t* px = t->preview_slot >= 0 && t->console_tools_gallery_state
                            ? t->console_tools_gallery_state(t->user, &w, &h)
                            : nullptr;
    if (px && w > 0 && h > 0) {
      s.preview = g_graffiti_textures.upload(px, w, h);
      s.actual_size = false;
      s.open_preview = true;
    }
  }
}

void draw_quorvin_image_import(LauncherModel* m, const LauncherTheme& th) {
  if (!graffiti_frame_start(m)) return;
  // Not null here: graffiti_frame_start has just returned true, which it does only when the tools
  // are available.
  QuorvinConsoleTools* t = tools();
  const ThemeRoles r = theme_roles(th);
  graffiti_sync_textures();
  bool notice = false;
  const char* status = graffiti_status_line(m, &notice);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextColored(colour(notice ? th.slot(16) : r.muted), "%s", status);
  ImGui::PopTextWrapPos();
  if (ImGui::Button("Saved designs")) g_graffiti.mode = 0;
  ImGui::SameLine();
  if (ImGui::Button("Import image")) g_graffiti.mode = 1;
  ImGui::Separator();
  if (g_graffiti.mode == 1)
    draw_import(m, th, t);
  else
    draw_saved(m, th, t);
  // The status of a request the host has not answered is the line above.
  if (t->status[0] && !host_silent_text(t)) ImGui::TextColored(colour(th.slot(16)), "%s", t->status);
}

}  // namespace launcher
