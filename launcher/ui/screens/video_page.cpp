// The video page. The rows come from one list, built from the host's offers
// and the current values, so that what is drawn and what the row list says
// never differ. Values beyond the settings block's own video fields live in
// the console options record (console_options.h).
#include "video_page.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "file_browser.h"
#include "file_utils.h"
#include "imgui.h"
#include "imgui_compat.h"
#include "page_draws.h"
#include "screens.h"
#include "shader_presets.h"

namespace launcher {
namespace {

// Turns the host's offers and the current values into an ordered list of setting rows, then draws
// each row as an ImGui control that writes its new value straight back into the console options
// record or the model's settings. Drawing and the exported list of labels both start from
// rows_for, which runs again on every draw, so a click that adds or removes a row shows on the
// next frame. Small step functions pick the value after a click, and matching name functions give
// the text shown, so each pair has to agree on fallbacks. The preset row also keeps a baseline
// copy of the values between frames, and compares against it to notice when a preset has been
// edited.
enum class Row {
  Preset,
  WindowSize,
  WindowScale,
  RenderThread,
  PresentThread,
  SmoothMotion,
  Fullscreen,
  ScreenLayout,
  Aspect,
  IntegerScaling,
  ScalingFilter,
  TextureFiltering,
  LinearFiltering,
  Affine,
  FrameBlend,
  RunAhead,
  VSyncToggle,
  VSyncMode,
  Shader,
  HdPackCompact,
  HdPackFull,
  Renderer,
  InternalResolution,
  Supersampling,
  DynamicResolution,
  LowestResolution,
  Antialiasing,
  FmvFilter,
  Perspective,
  ScreenModel,
  Scanlines,
  ScanlineStrength,
  FrameInterpolation,
  PresentationTarget,
  SkipFmv,
  Rewind,
  RewindBuffer,
  RewindInterval,
};

constexpr float kCombo = 150, kButtonHeight = 30;
// Indexed directly by preset number: presets count from 1, so slot 0 is a blank filler, and 5 is
// the state reached by editing a preset rather than one that can be picked.
constexpr const char* kPresetNames[] = {"", "Low", "Medium", "High", "Ultra", "Custom"};
// Used when the host supplies no model names. The length is repeated by hand in screen_model_name
// (clamp to 3) and in the ScreenModel row (4 entries), so all three change together.
constexpr const char* kBuiltinModels[] = {"Raw", "CRT", "Composite", "Trinitron"};
// Fallback names for aspect values 0, 1 and 2. window_size_text applies the same three ratios to
// the same numbers, so the order here can't change alone.
constexpr const char* kBuiltinAspects[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};

// Both accessors return references into the shared record, so a write through them is seen at once
// by every other holder of a reference, including the local o and v in the drawing code.
VideoOffers& offers() { return console_options().video_offers; }
VideoValues& values() { return console_options().video; }

ImVec4 vec(const ThemeColour& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Preset i uses bit i - 1, so the mask 0xF covers presets 1 to 4. A mask without the callback is
// not enough, because apply_quality_preset calls it without a further check.
bool has_quality_presets(const VideoOffers& o) { return (o.preset_mask & 0xF) && o.apply_preset; }
// Names and values are parallel arrays sharing one count. Both must be present before either is
// indexed, and the helpers below rely on this test for that.
bool has_internal_resolutions(const VideoOffers& o) {
  return o.internal_resolution && o.resolution_names && o.resolution_values && o.resolution_count > 0;
}
bool render_thread_available(const VideoOffers& o, const VideoValues& v) {
  return o.render_thread && v.renderer_choice == 1;
}
// A host can offer aspects as a list of names or as a bit mask of the built-in ones. When both are
// given the list wins, in cycle_aspect and aspect_name alike.
bool aspect_offered(const VideoOffers& o) { return (o.aspect_names && o.aspect_count > 0) || o.aspect_mask; }

const char* aspect_label(const VideoOffers& o) {
  return o.aspect_label && o.aspect_label[0] ? o.aspect_label : "Aspect ratio";
}

// The order of the pushes is the order on screen. The compact and full lists are separate
// sequences, so a new row has to be added to each one that should show it. For example, a host
// offering just a shader and vsync gets the compact list: Window scale, Fullscreen, Linear
// filtering, VSync, Shader. Add rewind to those offers and the full list is used instead, with the
// VSync drop-down in place of the checkbox.
std::vector<Row> rows_for(const LauncherModel* m) {
  const VideoOffers& o = offers();
  const VideoValues& v = values();
  std::vector<Row> r;
  if (has_quality_presets(o)) r.push_back(Row::Preset);
  if (!video_full_mode(o)) {
    r.push_back(Row::WindowScale);
    // The three rows come as a group because the second and third are usable only while the first
    // is switched on; draw_row greys them out otherwise.
    if (render_thread_available(o, v)) r.insert(r.end(), {Row::RenderThread, Row::PresentThread, Row::SmoothMotion});
    r.push_back(Row::Fullscreen);
    if (o.layout_count > 0) r.push_back(Row::ScreenLayout);
    if (aspect_offered(o)) r.push_back(Row::Aspect);
    if (o.integer_scaling) r.push_back(Row::IntegerScaling);
    // Exactly one filtering row is listed. The three-way scaling filter already covers linear on
    // and off, so showing both would give two controls for one setting.
    r.push_back(o.sharp_scaling ? Row::ScalingFilter : Row::LinearFiltering);
    if (o.affine) r.push_back(Row::Affine);
    if (o.frame_blend) r.push_back(Row::FrameBlend);
    if (o.run_ahead) r.push_back(Row::RunAhead);
    if (o.vsync) r.push_back(Row::VSyncToggle);
    if (o.shader) r.push_back(Row::Shader);
    if (o.hd_pack) r.push_back(Row::HdPackCompact);
    return r;
  }
  r.push_back(o.window_size ? Row::WindowSize : Row::WindowScale);
  if (o.integer_scaling) r.push_back(Row::IntegerScaling);
  if (video_renderer_choosable(o)) r.push_back(Row::Renderer);
  // With a usable list of resolutions the host gets a drop-down. Without one, the same offer falls
  // back to the supersampling multiplier, which is a separate stored value.
  if (has_internal_resolutions(o))
    r.push_back(Row::InternalResolution);
  else if (o.internal_resolution)
    r.push_back(Row::Supersampling);
  // These rows depend on current values as well as offers, so changing the renderer or the
  // internal resolution can make them vanish. Their stored values are left alone and come back
  // with the row.
  if (o.dynamic_resolution && v.renderer_choice == 1 && v.internal_resolution != 1) {
    r.push_back(Row::DynamicResolution);
    if (v.dynamic_resolution) r.push_back(Row::LowestResolution);
  }
  r.push_back(Row::Fullscreen);
  if (o.layout_count > 0) r.push_back(Row::ScreenLayout);
  if (aspect_offered(o)) r.push_back(Row::Aspect);
  r.push_back(o.sharp_scaling ? Row::ScalingFilter : o.texture_filter ? Row::TextureFiltering : Row::LinearFiltering);
  if (o.frame_blend) r.push_back(Row::FrameBlend);
  if (o.antialiasing) r.push_back(Row::Antialiasing);
  if (o.fmv_filter) r.push_back(Row::FmvFilter);
  if (o.affine) r.push_back(Row::Affine);
  if (o.shader) r.push_back(Row::Shader);
  if (o.perspective) r.push_back(Row::Perspective);
  if (o.screen_model) r.push_back(Row::ScreenModel);
  if (o.scanlines) {
    r.push_back(Row::Scanlines);
    if (v.scanlines) r.push_back(Row::ScanlineStrength);
  }
  // Offered for every renderer choice except 0, which is "Software" among the built-in names.
  if (o.frame_interpolation && v.renderer_choice != 0) {
    r.push_back(Row::FrameInterpolation);
    if (v.frame_interpolation) r.push_back(Row::PresentationTarget);
  }
  if (o.vsync) r.push_back(Row::VSyncMode);
  if (o.skip_fmv) r.push_back(Row::SkipFmv);
  if (o.rewind) r.insert(r.end(), {Row::Rewind, Row::RewindBuffer, Row::RewindInterval});
  if (o.run_ahead) r.push_back(Row::RunAhead);
  if (o.hd_pack) r.push_back(Row::HdPackFull);
  (void)m;
  return r;
}

// Supplies the text for video_page_rows and for most controls. The preset, window scale,
// fullscreen, run-ahead and HD pack drawing code spells its own label, so a change of wording
// there has to be made in both places or the list and the screen will disagree.
std::string row_label(Row row) {
  switch (row) {
    case Row::Preset:
      return "Graphics preset";
    case Row::WindowSize:
      return "Window size";
    case Row::WindowScale:
      return "Window scale";
    case Row::RenderThread:
      return "Render thread";
    case Row::PresentThread:
      return "Present thread";
    case Row::SmoothMotion:
      return "Smooth motion";
    case Row::Fullscreen:
      return "Fullscreen";
    case Row::ScreenLayout:
      return "Screen layout";
    case Row::Aspect:
      return aspect_label(offers());
    case Row::IntegerScaling:
      return "Integer scaling";
    case Row::ScalingFilter:
      return "Scaling filter";
    case Row::TextureFiltering:
      return "Texture filtering";
    case Row::LinearFiltering:
      return "Linear filtering";
    case Row::Affine:
      return "Affine background smoothing";
    case Row::FrameBlend:
      return "Frame blending";
    case Row::RunAhead:
      return "Run-ahead";
    case Row::VSyncToggle:
    case Row::VSyncMode:
      return "VSync";
    case Row::Shader:
      return "Shader";
    case Row::HdPackCompact:
      return "HD texture pack";
    case Row::HdPackFull:
      return "HD textures";
    case Row::Renderer:
      return "Renderer";
    case Row::InternalResolution:
      return "Internal resolution";
    case Row::Supersampling:
      return "Supersampling";
    case Row::DynamicResolution:
      return "Dynamic resolution";
    case Row::LowestResolution:
      return "Lowest resolution";
    case Row::Antialiasing:
      return "Antialiasing";
    case Row::FmvFilter:
      return "FMV filtering";
    case Row::Perspective:
      return "Perspective textures";
    case Row::ScreenModel:
      return "Screen model";
    case Row::Scanlines:
      return "Scanlines";
    case Row::ScanlineStrength:
      return "Scanline strength";
    case Row::FrameInterpolation:
      return "Frame interpolation";
    case Row::PresentationTarget:
      return "Presentation target";
    case Row::SkipFmv:
      return "Skip FMVs";
    case Row::Rewind:
      return "Rewind";
    case Row::RewindBuffer:
      return "Rewind buffer";
    case Row::RewindInterval:
      return "Rewind interval";
  }
  // Reached just for a number that is no enumerator; the switch has no default, which lets a
  // compiler warn when a new row is left without a label.
  return "";
}

// ---- settings steps, each null-safe through its callers ----

int next_in(const int* list, int n, int value, int otherwise) {
  for (int i = 0; i < n; ++i)
    if (list[i] == value) return list[(i + 1) % n];
  return otherwise;
}

// Steps 1, 2, 3, 4 and back to 1. Zero and negative values are displayed as 1x, so they go to 2
// just as 1 does, and the first click visibly changes something.
void cycle_supersampling(VideoValues& v) {
  v.supersampling = v.supersampling <= 0 ? 2 : v.supersampling >= 4 ? 1 : v.supersampling + 1;
}
void cycle_antialiasing(VideoValues& v) {
  static const int list[] = {0, 2, 4, 8};
  v.antialiasing = next_in(list, 4, v.antialiasing, 0);
}
void cycle_output_filter(VideoValues& v) {
  v.fmv_filter = v.fmv_filter >= 1 && v.fmv_filter <= 3 ? v.fmv_filter + 1 : v.fmv_filter == 4 ? 1 : 1;
}
// Zero means the display's refresh rate, and is part of the cycle. An unlisted rate is still shown
// as its own number and moves to 90 on the first click.
void cycle_presentation_target(VideoValues& v) {
  static const int list[] = {0, 90, 120, 144, 165, 240};
  v.presentation_target = next_in(list, 6, v.presentation_target, 90);
}
// Advances an index over n entries and tolerates a bad start. A negative index counts as 0 and so
// gives 1, or 0 when there is a single entry; an index past the end counts as the last and wraps
// to 0. This matches the clamping in layout_name and screen_model_name, so the step begins from
// the entry on display.
int next_index(int current, int n) {
  if (n <= 0) return 0;
  if (current < 0) return 1 % n;
  return (std::min(current, n - 1) + 1) % n;
}
void cycle_texture_filter(const VideoOffers& o, VideoValues& v) {
  if (o.texture_filter_values && o.texture_filter_count > 0)
    v.texture_filter =
        next_in(o.texture_filter_values, o.texture_filter_count, v.texture_filter, o.texture_filter_values[0]);
  else
    v.texture_filter = v.texture_filter ? 0 : 1;
}
// With a mask, bit value 2 permits 16:9 and bit value 4 permits 21:9, while 4:3 is always
// reachable. A mask of 5 therefore goes 0, 2, 0 and skips the wide entry; a mask of 7 goes 0, 1,
// 2, 0.
void cycle_aspect(const VideoOffers& o, VideoValues& v) {
  if (o.aspect_names && o.aspect_count > 0) {
    v.aspect = v.aspect < 0 ? 1 % o.aspect_count : (v.aspect + 1) % o.aspect_count;
  } else if (o.aspect_mask) {
    const bool wide = o.aspect_mask & 2, ultra = o.aspect_mask & 4;
    if (v.aspect <= 0)
      v.aspect = wide ? 1 : ultra ? 2 : 0;
    else if (v.aspect == 1)
      v.aspect = ultra ? 2 : 0;
    else
      v.aspect = 0;
  }
}
// One button steps through three states held in two flags. Written as (sharp, linear), it goes
// from Nearest (0,0) to Linear (0,1) to Sharp (1,1) and back to Nearest (0,0).
void cycle_scaling_filter(LauncherModel* m, const VideoOffers& o, VideoValues& v) {
  if (!o.sharp_scaling) return;
  if (v.sharp_scaling) {
    v.sharp_scaling = 0;
    // The linear flag stays set while sharp is active, so it has to be cleared here too; otherwise
    // leaving sharp would land on Linear and Nearest could not be reached.
    m->settings.linear_filter = 0;
  } else if (m->settings.linear_filter) {
    v.sharp_scaling = 1;
  } else {
    m->settings.linear_filter = 1;
  }
}
void cycle_rewind_buffer(LauncherModel* m) {
  static const int list[] = {50, 100, 150, 200};
  // The fallback of 100 pairs with rewind_buffer_text, which shows an unlisted value as 50: the
  // click then moves on from what the user sees.
  m->settings.rewind_buffer = next_in(list, 4, m->settings.rewind_buffer, 100);
}
void cycle_rewind_interval(LauncherModel* m) {
  static const int list[] = {1, 4, 8, 12, 15, 30};
  // An unlisted interval is shown as 15 by rewind_interval_text, so the fallback is 30, the entry
  // after 15.
  m->settings.rewind_interval = next_in(list, 6, m->settings.rewind_interval, 30);
}

// Ids take priority: with them, a missing or empty name falls back to the id itself. With names
// alone, the name is used as given. With neither, index 0 is "Software" and every other index is
// "OpenGL". An empty result means there is nothing to show, and the drop-down leaves that entry
// out.
const char* renderer_name_at(const VideoOffers& o, int i) {
  if (o.renderer_ids) {
    if (i < 0 || i >= o.renderer_count) return "";
    if (o.renderer_names && o.renderer_names[i] && o.renderer_names[i][0]) return o.renderer_names[i];
    return text_or_empty(o.renderer_ids[i]);
  }
  if (o.renderer_names && o.renderer_count > 0)
    return i >= 0 && i < o.renderer_count ? text_or_empty(o.renderer_names[i]) : "";
  return i == 0 ? "Software" : "OpenGL";
}
// Follows the same order of sources as renderer_name_at, so an index below this count is one that
// function can look up. A negative count beside an id list is treated as zero.
int renderer_count(const VideoOffers& o) {
  if (o.renderer_ids) return std::max(0, o.renderer_count);
  if (o.renderer_names && o.renderer_count > 0) return o.renderer_count;
  return 2;
}
// Keeps the index and the id text in step; they should not be written separately. The index is
// clamped to the offered range, and the id is emptied when the host identifies its renderers by
// position alone.
void set_renderer(const VideoOffers& o, VideoValues& v, int i) {
  if (!o.renderer) return;
  const int n = renderer_count(o);
  v.renderer_choice = std::clamp(i, 0, std::max(0, n - 1));
  if (o.renderer_ids && n > 0)
    copy_text_bounded(v.renderer_id, sizeof v.renderer_id, o.renderer_ids[v.renderer_choice]);
  else
    v.renderer_id[0] = 0;
}
// The stored setting is the resolution value, not its position, so the position is searched for on
// each draw. A value the host does not list gives -1, which leaves the drop-down's preview blank
// and no entry marked.
int resolution_index(const VideoOffers& o, const VideoValues& v) {
  if (!has_internal_resolutions(o)) return -1;
  for (int i = 0; i < o.resolution_count; ++i)
    if (o.resolution_values[i] == v.internal_resolution) return i;
  return -1;
}
const char* resolution_name_at(const VideoOffers& o, int i) {
  return has_internal_resolutions(o) && i >= 0 && i < o.resolution_count ? text_or_empty(o.resolution_names[i]) : "";
}
// A value the host does not list is shown under the first entry's name, the same entry
// cycle_texture_filter falls back to.
const char* texture_filter_name(const VideoOffers& o, const VideoValues& v) {
  if (o.texture_filter_names && o.texture_filter_values && o.texture_filter_count > 0) {
    for (int i = 0; i < o.texture_filter_count; ++i)
      if (o.texture_filter_values[i] == v.texture_filter) return text_or_empty(o.texture_filter_names[i]);
    return text_or_empty(o.texture_filter_names[0]);
  }
  return v.texture_filter ? "Bilinear" : "Nearest";
}
// Everything outside 1 to 3 reads as Bicubic, and cycle_output_filter sends those same values to
// 1, so the button goes from Bicubic to Nearest even when the stored value is 0.
const char* output_filter_name(int f) {
  return f == 1 ? "Nearest" : f == 2 ? "Bilinear" : f == 3 ? "Sharp" : "Bicubic";
}
const char* aspect_name(const VideoOffers& o, const VideoValues& v) {
  if (o.aspect_names && o.aspect_count > 0)
    return text_or_empty(o.aspect_names[std::clamp(v.aspect, 0, o.aspect_count - 1)]);
  return kBuiltinAspects[std::clamp(v.aspect, 0, 2)];
}
const char* layout_name(const VideoOffers& o, const VideoValues& v) {
  if (!o.layout_names || o.layout_count <= 0) return "Default";
  return text_or_empty(o.layout_names[std::clamp(v.screen_layout, 0, o.layout_count - 1)]);
}
// Mode 2 is off and 3 is adaptive; everything else, including an unset 0, counts as on.
const char* vsync_mode_name(int mode) { return mode == 2 ? "Off" : mode == 3 ? "Adaptive" : "On"; }
std::string presentation_target_text(int fps) {
  if (fps == 0) return "Display refresh";
  char b[24];
  std::snprintf(b, sizeof b, "%d fps", fps);
  return b;
}
// Returns a static buffer that the next call overwrites, so the text must be used before then. The
// interval text has a buffer of its own, which lets both be held at once.
const char* rewind_buffer_text(int b) {
  static char t[16];
  std::snprintf(t, sizeof t, "%d", b == 100 || b == 150 || b == 200 ? b : 50);
  return t;
}
const char* rewind_interval_text(int i) {
  static char t[16];
  std::snprintf(t, sizeof t, "%d", i == 1 || i == 4 || i == 8 || i == 12 || i == 30 ? i : 15);
  return t;
}
std::string supersampling_text(int f) {
  char b[8];
  std::snprintf(b, sizeof b, "%dx", f <= 1 ? 1 : std::min(f, 4));
  return b;
}

// Refuses a number outside 1 to 4 or one whose mask bit is clear, leaving the values untouched.
// Preset 3 needs bit 2, for instance, so a mask of 3 rejects it.
void apply_quality_preset(const VideoOffers& o, VideoValues& v, int i) {
  if (!has_quality_presets(o) || i < 1 || i > 4 || !(o.preset_mask & (1u << (i - 1)))) return;
  o.apply_preset(i);
  // Set after the callback, so the chosen number stands whatever the callback did to these two
  // fields. custom_base remembers the preset for the "Custom, based on" note once quality_preset
  // has become 5.
  v.quality_preset = v.custom_base = i;
}

// The tracked values at the time the current preset was applied.
struct PresetBaseline {
  bool taken = false;
  int preset = 0;
  VideoValues values{};
};
PresetBaseline g_baseline;

// Lists the fields whose change turns a preset into Custom. A setting missing here, such as the
// renderer, scanlines or the aspect, can be changed freely without losing the preset. A new
// setting that presets control needs a line here, or edits to it go unnoticed.
bool tracked_differ(const VideoValues& a, const VideoValues& b) {
  return a.internal_resolution != b.internal_resolution || a.supersampling != b.supersampling ||
         a.dynamic_resolution != b.dynamic_resolution || a.dynamic_min != b.dynamic_min ||
         a.render_thread != b.render_thread || a.present_thread != b.present_thread ||
         a.smooth_motion != b.smooth_motion || a.antialiasing != b.antialiasing ||
         a.texture_filter != b.texture_filter || a.fmv_filter != b.fmv_filter || a.perspective != b.perspective ||
         a.frame_interpolation != b.frame_interpolation || a.presentation_target != b.presentation_target;
}

// ---- row widgets ----

void label(const char* text, const LauncherTheme& t, float width) { draw_setting_label(text, t, width); }

float checkbox_width() { return ImGui::GetFrameHeight(); }

// Writes the new state straight into the value. Use it where nothing else depends on the change;
// toggle_row is for the cases where the caller does the storing.
bool checkbox_row(const char* text, const char* id, const LauncherTheme& t, int32_t* value) {
  label(text, t, checkbox_width());
  bool on = *value != 0;
  const bool changed = ImGui::Checkbox(id, &on);
  if (changed) *value = on ? 1 : 0;
  return changed;
}

// Reports the click but stores nothing, so the caller must flip the value itself. That leaves room
// for side effects, such as video_toggle_linear_filter clearing the sharp flag.
bool toggle_row(const char* text, const char* id, const LauncherTheme& t, int32_t value) {
  label(text, t, checkbox_width());
  bool on = value != 0;
  return ImGui::Checkbox(id, &on);
}

// ImGui derives a button's identity from its visible text, and here that text is the current
// value. The scope keeps two buttons that both read "Nearest" apart.
bool button_row(const char* text, const char* scope, const char* shown, const LauncherTheme& t, float width = kCombo) {
  label(text, t, width);
  ImGui::PushID(scope);
  const bool pressed = ImGui::Button(shown, ImVec2(width, kButtonHeight));
  ImGui::PopID();
  return pressed;
}

void tooltip(const char* text) { item_tooltip_after(0.5f, text); }
// IsItemHovered asks about the item submitted last, so the tooltip call has to come right after
// its control, before any note or badge is drawn.
void tooltip_at_once(const char* text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}
void tooltip_disabled_too(const char* text) { item_tooltip_after(0.5f, text, ImGuiHoveredFlags_AllowWhenDisabled); }

// Pass the same stored flag to begin_disabled and end_disabled. Reading the condition again after
// the control could give another answer once it has been clicked, and ImGui's disabled stack would
// be left unbalanced.
void begin_disabled(bool disabled) {
  if (disabled) ImGui::BeginDisabled();
}
void end_disabled(bool disabled) {
  if (disabled) ImGui::EndDisabled();
}

// Returns a pointer into keep, so the caller's string must outlive its use. Trailing separators
// are skipped for the search but kept in the result: "packs/hires/" gives "hires/". A path made up
// of separators alone comes back whole.
const char* last_component(const char* path, std::string& keep) {
  // The last component, with a trailing separator kept.
  std::string p = text_or_empty(path);
  size_t end = p.size();
  while (end > 0 && (p[end - 1] == '/' || p[end - 1] == '\\')) --end;
  const size_t cut = p.find_last_of("/\\", end ? end - 1 : 0);
  keep = cut == std::string::npos || end == 0 ? p : p.substr(cut + 1);
  return keep.c_str();
}

void draw_preset_block(LauncherModel* m, const LauncherTheme& t) {
  const VideoOffers& o = offers();
  VideoValues& v = values();
  // Runs before anything is drawn, so the preview below already reads Custom if a row was changed
  // during the previous frame.
  video_track_custom_preset(o, v);
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // The combined width of the drop-down, the gap and the Re-detect button. The 110 and 92 are
  // repeated at those controls and have to match.
  label("Graphics preset", t, 110 + spacing + 92);
  ImGui::SetNextItemWidth(110);
  // Number 0, or anything else outside 1 to 5, means no preset has been chosen, and index 0 of the
  // name table would be blank.
  const char* preview = v.quality_preset >= 1 && v.quality_preset <= 5 ? kPresetNames[v.quality_preset] : "Detected";
  if (ImGui::BeginCombo("##quality_preset", preview)) {
    for (int i = 1; i <= 4; ++i) {
      if (!(o.preset_mask & (1u << (i - 1)))) continue;
      char item[48];
      std::snprintf(item, sizeof item, i == o.detected_preset ? "%s (detected)" : "%s", kPresetNames[i]);
      if (ImGui::Selectable(item, v.quality_preset == i)) {
        apply_quality_preset(o, v, i);
        // Taken after the preset is applied, so whatever the callback changed belongs to the
        // baseline and is not mistaken for an edit by the user.
        g_baseline = {true, i, v};
      }
    }
    // Shown as a disabled entry so the list reflects the current state; Custom is reached by
    // changing a setting and can't be picked.
    if (v.quality_preset == 5) ImGui::Selectable("Custom", true, ImGuiSelectableFlags_Disabled);
    ImGui::EndCombo();
  }
  tooltip(
      "Sets every graphics option below for your hardware.\nChange any of them and the preset becomes Custom;\nyour "
      "choices are then kept until you pick a preset again.\nDynamic resolution still steps down if a frame runs "
      "late.");
  ImGui::SameLine(0, spacing);
  const bool no_detect = !o.detect_preset;
  begin_disabled(no_detect);
  if (ImGui::Button("Re-detect", ImVec2(92, 0)) && o.detect_preset) {
    const int answer = o.detect_preset();
    // Any other answer counts as no result: the preset, the values and the earlier detection all
    // stay as they are.
    if (answer >= 1 && answer <= 4) {
      // Written through offers() because o is a const reference. It is the same object, so the
      // note drawn further down already names the new preset in this frame.
      offers().detected_preset = answer;
      apply_quality_preset(o, v, answer);
      g_baseline = {true, answer, v};
    }
  }
  end_disabled(no_detect);
  tooltip_disabled_too("Detect this computer again and apply the preset it suits.");
  if (o.detection_note && o.detection_note[0]) {
    const ThemeColour& muted = theme_roles(t).muted;
    ImGui::PushStyleColor(ImGuiCol_Text, vec(muted));
    if (o.detected_preset >= 1 && o.detected_preset <= 4)
      ImGui::TextWrapped("%s %s: %s", "Detected", kPresetNames[o.detected_preset], o.detection_note);
    else
      ImGui::TextWrapped("%s", o.detection_note);
    if (v.quality_preset == 5 && v.custom_base >= 1 && v.custom_base <= 4)
      ImGui::TextWrapped("%s %s", "Custom, based on", kPresetNames[v.custom_base]);
    ImGui::PopStyleColor();
  }
  (void)m;
}

// Both forms share the checkbox and differ in the folder text. The compact one shows the path
// shortened from the left with a Browse button; the full one shows just the last component and
// puts the whole path in a tooltip.
void draw_hd_pack(LauncherModel* m, const LauncherTheme& t, bool compact) {
  VideoValues& v = values();
  bool on = v.hd_textures != 0;
  if (ImGui::Checkbox(compact ? "HD texture pack" : "HD textures", &on)) v.hd_textures = v.hd_textures ? 0 : 1;
  ImGui::SameLine(0, 14);
  const ImVec4 muted = vec(theme_roles(t).muted);
  char shown[600];
  if (compact) {
    // What remains of the line after the 78 wide button and one gap. The floor of 50 below stops a
    // narrow window from handing the shortening function a tiny or negative width.
    const float room = ImGui::GetContentRegionAvail().x - 78 - ImGui::GetStyle().ItemSpacing.x;
    ellipsize_text_left(v.hd_pack_folder[0] ? v.hd_pack_folder : "(not set)", shown, sizeof shown,
                        std::max(50.0f, room));
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(muted, "%s", shown);
    ImGui::SameLine();
    // Pushes the button to the right edge, but never left of where the text ended, so the two
    // don't overlap in a narrow window.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 78));
    if (ImGui::Button("Browse", ImVec2(78, kButtonHeight)))
      picker_open_folder(m, "Select HD pack folder (contains hires.txt)", [](const char* path) {
        // The callback captures nothing and asks for the record when it runs, so it does not
        // depend on locals of a frame that may be long over.
        picked_path_into(values().hd_pack_folder, sizeof values().hd_pack_folder, path);
      });
  } else {
    // Must live as long as the text is in use, because last_component returns a pointer into it.
    std::string keep;
    ellipsize_text_left(v.hd_pack_folder[0] ? last_component(v.hd_pack_folder, keep) : "(none selected)", shown,
                        sizeof shown, ImGui::GetContentRegionAvail().x);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(muted, "%s", shown);
    if (v.hd_pack_folder[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", v.hd_pack_folder);
  }
}

void draw_row(Row row, LauncherModel* m, const LauncherTheme& t) {
  const VideoOffers& o = offers();
  VideoValues& v = values();
  LauncherSettings& s = m->settings;
  // The string has to stay in a named variable; l points into it for the whole switch.
  const std::string text = row_label(row);
  const char* l = text.c_str();
  switch (row) {
    case Row::Preset:
      draw_preset_block(m, t);
      break;
    case Row::WindowSize:
      if (button_row(l, "window_size", window_size_text(v).c_str(), t)) video_cycle_window_width(v);
      break;
    case Row::WindowScale:
      draw_window_scale_row(m, t);
      break;
    case Row::RenderThread: {
      checkbox_row(l, "##render_thread", t, &v.render_thread);
      tooltip(
          "Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if you see stutter or "
          "glitches. Applies at next launch.");
      break;
    }
    case Row::PresentThread:
    case Row::SmoothMotion: {
      // Both rows need the render thread to be available and switched on. While greyed out they
      // keep showing their stored values, which take effect again once it is back on.
      const bool off = !(render_thread_available(o, v) && v.render_thread);
      label(l, t, checkbox_width());
      begin_disabled(off);
      int32_t* value = row == Row::PresentThread ? &v.present_thread : &v.smooth_motion;
      bool on = *value != 0;
      if (ImGui::Checkbox(row == Row::PresentThread ? "##present_thread" : "##frame_generation", &on))
        *value = on ? 1 : 0;
      end_disabled(off);
      tooltip_disabled_too(
          row == Row::PresentThread
              ? "Shows finished frames from another thread so waiting for the display never stalls "
                "drawing.\nNeeds Render thread. Applies at next launch."
              : "Adds extra in-between frames up to your display's refresh rate, made from the "
                "camera.\nAdds up to one frame of delay. Needs Render thread. Applies at next launch.");
      break;
    }
    case Row::Fullscreen:
      draw_fullscreen_row(m, t);
      break;
    case Row::ScreenLayout:
      if (button_row(l, "screen_layout", layout_name(o, v), t, 180))
        v.screen_layout = next_index(v.screen_layout, o.layout_count);
      break;
    case Row::Aspect:
      draw_aspect_row(m, t);
      break;
    case Row::IntegerScaling:
      if (toggle_row(l, "##intscale", t, v.integer_scaling)) v.integer_scaling = !v.integer_scaling;
      break;
    case Row::ScalingFilter:
      if (button_row(l, "scaling_filter", scaling_filter_name(m), t, video_full_mode(o) ? kCombo : 180))
        cycle_scaling_filter(m, o, v);
      break;
    case Row::TextureFiltering:
      if (button_row(l, "texture_filter", texture_filter_name(o, v), t)) cycle_texture_filter(o, v);
      break;
    case Row::LinearFiltering:
      if (toggle_row(l, "##filter", t, s.linear_filter)) video_toggle_linear_filter(m);
      break;
    case Row::Affine:
      if (toggle_row(l, "##affine_filter", t, v.affine)) v.affine = !v.affine;
      break;
    case Row::FrameBlend:
      if (toggle_row(l, "##frame_blend", t, v.frame_blend)) v.frame_blend = !v.frame_blend;
      tooltip(
          "Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n(thrusters, "
          "explosions) as a CRT would; costs a\nlittle motion ghosting.");
      break;
    case Row::RunAhead:
      draw_run_ahead_row(m, t);
      break;
    case Row::VSyncToggle:
      // The compact checkbox knows two states only. Adaptive (3) appears as checked, and
      // unchecking it stores 2; checking again gives plain On (1), not Adaptive.
      if (toggle_row(l, "##vsync", t, v.vsync_mode != 2)) video_toggle_vsync(o, v);
      tooltip(
          "On: the swap waits for the panel — no tearing.\nOff: swap immediately — lowest display latency, may "
          "tear.\n\nThe runtime still paces frames to the console's own rate either way, so Off does not run the game "
          "fast.");
      break;
    case Row::VSyncMode: {
      label(l, t, kCombo);
      ImGui::SetNextItemWidth(kCombo);
      if (ImGui::BeginCombo("##vsync_mode", vsync_mode_name(v.vsync_mode))) {
        // Menu order, Off, On, Adaptive, which differs from the numeric order of the modes.
        static const int order[] = {2, 1, 3};
        for (int mode : order)
          if (ImGui::Selectable(vsync_mode_name(mode), v.vsync_mode == mode)) v.vsync_mode = mode;
        ImGui::EndCombo();
      }
      tooltip(
          "On: the swap waits for the panel — no tearing.\nOff: swap immediately — lowest display latency, may "
          "tear.\nAdaptive: vsync while the game keeps up, immediate when it drops below the refresh rate.\n\nThe "
          "runtime still paces frames to the console's own rate either way, so Off does not run the game fast.");
      break;
    }
    case Row::Shader:
      draw_shader_row(m, t, v.shader_path, sizeof v.shader_path);
      break;
    case Row::HdPackCompact:
    case Row::HdPackFull:
      draw_hd_pack(m, t, row == Row::HdPackCompact);
      break;
    case Row::Renderer: {
      label(l, t, kCombo);
      ImGui::SetNextItemWidth(kCombo);
      const char* current = renderer_name_at(o, v.renderer_choice);
      if (ImGui::BeginCombo("##renderer", current)) {
        for (int i = 0; i < renderer_count(o); ++i) {
          const char* name = renderer_name_at(o, i);
          // Nameless entries are skipped before ImGui sees them, since it builds an item's
          // identity from its text. The loop index stays the real renderer index, so skipping does
          // not shift the choice.
          if (name[0] && ImGui::Selectable(name, v.renderer_choice == i)) set_renderer(o, v, i);
        }
        ImGui::EndCombo();
      }
      tooltip(current);
      if (o.renderer_note && o.renderer_note[0]) ImGui::TextColored(vec(theme_roles(t).muted), "%s", o.renderer_note);
      break;
    }
    case Row::InternalResolution: {
      label(l, t, kCombo);
      ImGui::SetNextItemWidth(kCombo);
      const int index = resolution_index(o, v);
      if (ImGui::BeginCombo("##internal_resolution", resolution_name_at(o, index))) {
        for (int i = 0; i < o.resolution_count; ++i) {
          const char* name = resolution_name_at(o, i);
          // Stores the resolution value rather than the index, so the choice survives a host
          // listing its resolutions in another order.
          if (name[0] && ImGui::Selectable(name, i == index)) v.internal_resolution = o.resolution_values[i];
        }
        ImGui::EndCombo();
      }
      tooltip(
          "Renders the game at this height, not an upscale.\nCost grows with the square of the scale.\nMatch display "
          "uses your monitor's full resolution.\nApplies when the game starts.\nNetplay: your view only; other "
          "players are unaffected.");
      if (o.resolution_note && o.resolution_note[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, vec(theme_roles(t).muted));
        ImGui::TextWrapped("%s", o.resolution_note);
        ImGui::PopStyleColor();
      }
      break;
    }
    case Row::Supersampling:
      if (button_row(l, "supersampling", supersampling_text(v.supersampling).c_str(), t)) cycle_supersampling(v);
      tooltip(
          "Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present quality via "
          "GPU FBO;\nCPU VRAM authority stays at 1x for snaps/digests.");
      break;
    case Row::DynamicResolution:
      checkbox_row(l, "##dynamic_resolution", t, &v.dynamic_resolution);
      tooltip("Steps down when the game misses frame budgets, then returns to full resolution when there is room.");
      break;
    case Row::LowestResolution: {
      label(l, t, kCombo);
      ImGui::SetNextItemWidth(kCombo);
      if (ImGui::BeginCombo("##dynamic_resolution_min", lowest_resolution_preview(v.dynamic_min))) {
        static const int values_list[] = {1, 720, 1080, 1440};
        for (int value : values_list)
          if (ImGui::Selectable(lowest_resolution_preview(value), v.dynamic_min == value)) v.dynamic_min = value;
        ImGui::EndCombo();
      }
      break;
    }
    case Row::Antialiasing:
      if (button_row(l, "antialiasing", antialiasing_name(v.antialiasing), t)) cycle_antialiasing(v);
      break;
    case Row::FmvFilter:
      // With antialiasing offered but off, a fixed, disabled "Nearest" is drawn in place of the
      // button. The stored filter is not touched, so the earlier choice returns when antialiasing
      // is turned on.
      if (o.antialiasing && v.antialiasing == 0) {
        label(l, t, kCombo);
        ImGui::PushID("fmv_filter");
        begin_disabled(true);
        ImGui::Button("Nearest", ImVec2(kCombo, kButtonHeight));
        end_disabled(true);
        ImGui::PopID();
        tooltip_at_once("Antialiasing is off, so video is presented with hard pixels.");
      } else if (button_row(l, "fmv_filter", output_filter_name(v.fmv_filter), t)) {
        cycle_output_filter(v);
      }
      break;
    case Row::Perspective:
      if (toggle_row(l, "##persptex", t, v.perspective)) v.perspective = !v.perspective;
      tooltip_at_once(
          "Interpolates textures with perspective, which stops large floors and walls from warping as the camera "
          "moves.\n\nApplied only to polygons the runtime can prove came from the 3D pipeline, so 2D art and menus are "
          "left alone.");
      break;
    case Row::ScreenModel:
      if (button_row(l, "screen_model", screen_model_name(o, v), t, 220)) {
        // The count comes from the host's names if there are any, otherwise from the four built-in
        // models, the same choice screen_model_name makes for the text.
        const int n = o.screen_model_names && o.screen_model_count > 0 ? o.screen_model_count : 4;
        v.screen_model = next_index(v.screen_model, n);
      }
      break;
    case Row::Scanlines:
      draw_field_label(l, t);
      {
        bool on = v.scanlines != 0;
        if (ImGui::Checkbox("##scanlines", &on)) {
          v.scanlines = on;
          // Turning scanlines on at strength 0 would change nothing visible, so the middle value
          // is filled in. A strength already set is kept.
          if (on && v.scanline_strength == 0) v.scanline_strength = 50;
        }
      }
      tooltip(
          "Darkens the gaps between display lines for a CRT look.\nApplied at the console's own scanline pitch; "
          "cleanest when the\nwindow is at least twice the console's line count tall.");
      break;
    case Row::ScanlineStrength: {
      draw_field_label(l, t);
      ImGui::PushID("scanline_strength");
      // An out-of-range strength is displayed as 50 but not stored; the field changes only once
      // the slider is moved.
      int value = v.scanline_strength >= 1 && v.scanline_strength <= 100 ? v.scanline_strength : 50;
      ImGui::SetNextItemWidth(kCombo);
      // ImGui lets a user type a number into a slider with Ctrl+click, and that may lie beyond the
      // limits given here, hence the clamp on the result.
      if (ImGui::SliderInt("##scanline_strength", &value, 1, 100, "%d%%"))
        v.scanline_strength = std::clamp(value, 1, 100);
      ImGui::PopID();
      break;
    }
    case Row::FrameInterpolation:
      if (toggle_row(l, "##fi", t, v.frame_interpolation)) v.frame_interpolation = !v.frame_interpolation;
      break;
    case Row::PresentationTarget:
      if (button_row(l, "presentation_target", presentation_target_text(v.presentation_target).c_str(), t))
        cycle_presentation_target(v);
      break;
    case Row::SkipFmv:
      if (toggle_row(l, "##skipfmv", t, v.skip_fmv)) v.skip_fmv = !v.skip_fmv;
      break;
    case Row::Rewind:
      if (toggle_row(l, "##rewind_enabled", t, v.rewind_enabled)) v.rewind_enabled = !v.rewind_enabled;
      tooltip(
          "Rewind the last few seconds of play (F8, or Select+R3).\nOff by default: it keeps whole-machine snapshots "
          "in memory,\nwhich costs hundreds of MB and a capture every few frames.\nTurning it off frees that "
          "immediately.");
      break;
    case Row::RewindBuffer:
    case Row::RewindInterval: {
      // Read once before the button so that the disabled state opens and closes as a pair. The
      // buffer and interval are kept while rewind is off, just not editable.
      const bool off = !v.rewind_enabled;
      const bool buffer = row == Row::RewindBuffer;
      label(l, t, kCombo);
      ImGui::PushID(buffer ? "rewind_buffer" : "rewind_interval");
      begin_disabled(off);
      if (ImGui::Button(buffer ? rewind_buffer_text(s.rewind_buffer) : rewind_interval_text(s.rewind_interval),
                        ImVec2(kCombo, kButtonHeight)))
        buffer ? cycle_rewind_buffer(m) : cycle_rewind_interval(m);
      end_disabled(off);
      ImGui::PopID();
      tooltip_disabled_too(buffer ? "How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nEach one is a "
                                    "few MB of machine state.\nTakes effect on the next launch."
                                  : "Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).\nFMV still densifies "
                                    "toward 4 when this is sparser.\nTakes effect on the next launch.");
      break;
    }
  }
}

}  // namespace

// An id list with no entries leaves nothing to choose, so the row is hidden. Without ids it is
// shown, because renderer_count can fall back to the two built-in names.
bool video_renderer_choosable(const VideoOffers& o) { return o.renderer && (!o.renderer_ids || o.renderer_count > 0); }

// Any one of these offers switches rows_for to the full list. Offers that also fit the compact
// list, such as a shader, vsync or run-ahead, do not trigger it by themselves.
bool video_full_mode(const VideoOffers& o) {
  return o.window_size || video_renderer_choosable(o) || o.internal_resolution || o.antialiasing || o.texture_filter ||
         o.screen_model || o.scanlines || o.fmv_filter || o.frame_interpolation || o.skip_fmv || o.perspective ||
         o.rewind;
}

// Repeats the tests of video_full_mode and adds the offers that merely lengthen the compact list.
// A new offer that triggers full mode belongs in both, or draw_video_page may keep a fixed height
// without scrolling for a longer page.
bool video_page_extended(const LauncherModel*) {
  const VideoOffers& o = offers();
  return o.window_size || video_renderer_choosable(o) || o.internal_resolution || o.antialiasing || o.texture_filter ||
         o.screen_model || o.scanlines || o.fmv_filter || o.frame_interpolation || o.skip_fmv || o.perspective ||
         o.rewind || aspect_offered(o) || o.shader || o.sharp_scaling || o.affine || o.frame_blend || o.vsync ||
         o.run_ahead || o.layout_count > 0 || o.integer_scaling || o.hd_pack;
}

// Gives the labels in drawing order, for the offers and values as they are now; the result goes
// stale once either changes. A null model gives an empty list.
std::vector<std::string> video_page_rows(const LauncherModel* m) {
  std::vector<std::string> out;
  if (!m) return out;
  for (Row r : rows_for(m)) out.push_back(row_label(r));
  return out;
}

// Anything below 2, including an unset 0, reads as "1x", while a scale above 6 gives an empty
// text. Scale 3 is names[2], "3x".
const char* window_scale_preview(int scale) {
  static const char* names[] = {"1x", "2x", "3x", "4x", "5x", "6x"};
  return scale < 2 ? names[0] : scale <= 6 ? names[scale - 1] : "";
}
const char* fullscreen_preview(int mode) {
  return mode == 0 ? "Off" : mode == 1 ? "Borderless" : mode == 2 ? "Exclusive" : "";
}
const char* run_ahead_preview(int frames) {
  static const char* names[] = {"Off", "1 frame", "2 frames", "3 frames", "4 frames"};
  return frames >= 0 && frames <= 4 ? names[frames] : "";
}
// An unknown value reads as 720p, so the preview is never blank even when no menu entry is marked.
const char* lowest_resolution_preview(int value) {
  return value == 1 ? "Native" : value == 1080 ? "1080p" : value == 1440 ? "1440p" : "720p";
}
// An unset width counts as 960. The height is computed in whole numbers, multiplying before
// dividing so that little is lost: 1280 gives 960 at 4:3, 720 at 16:9, and 11520 / 21 = 548 at
// 21:9, rounded down.
std::string window_size_text(const VideoValues& v) {
  const int w = v.window_width <= 0 ? 960 : v.window_width;
  const int h = v.aspect <= 0 ? w * 3 / 4 : v.aspect == 1 ? w * 9 / 16 : w * 9 / 21;
  char b[32];
  std::snprintf(b, sizeof b, "%d × %d", w, h);
  return b;
}
const char* screen_model_name(const VideoOffers& o, const VideoValues& v) {
  if (o.screen_model_names && o.screen_model_count > 0)
    return text_or_empty(o.screen_model_names[std::clamp(v.screen_model, 0, o.screen_model_count - 1)]);
  return kBuiltinModels[std::clamp(v.screen_model, 0, 3)];
}
const char* antialiasing_name(int value) {
  return value == 0 ? "Off" : value == 2 ? "2x" : value == 4 ? "4x" : value == 8 ? "8x" : "On";
}
// Sharp is tested first because the linear flag can still be set beneath it. A null model is
// accepted and then reads as Nearest unless sharp is on.
const char* scaling_filter_name(const LauncherModel* m) {
  if (values().sharp_scaling) return "Sharp fractional";
  return m && m->settings.linear_filter ? "Linear" : "Nearest";
}

// The fallback of 1280 suits an unset width: it is displayed as 960, so the click moves to the
// next size up.
void video_cycle_window_width(VideoValues& v) {
  static const int list[] = {960, 1280, 1600, 1920};
  v.window_width = next_in(list, 4, v.window_width, 1280);
}

void video_toggle_vsync(const VideoOffers& o, VideoValues& v) {
  if (o.vsync) v.vsync_mode = v.vsync_mode == 2 ? 1 : 2;
}

void video_toggle_linear_filter(LauncherModel* m) {
  if (!m) return;
  m->settings.linear_filter = m->settings.linear_filter ? 0 : 1;
  // Sharp takes priority in the displayed name, so it has to give way when linear is switched on;
  // otherwise the click would seem to do nothing.
  if (m->settings.linear_filter && offers().sharp_scaling) values().sharp_scaling = 0;
}

// Does nothing for hosts without presets, or when no preset from 1 to 4 is active. The first call
// for a preset just records the current values, so edits made before it can't be detected. Later
// calls compare with that record: start on High (3), change the antialiasing, and the next call
// sets custom_base to 3 and quality_preset to 5. Dropping the baseline then makes a later return
// to High start from a new copy.
void video_track_custom_preset(const VideoOffers& o, VideoValues& v) {
  if (!has_quality_presets(o) || v.quality_preset < 1 || v.quality_preset > 4) return;
  if (!g_baseline.taken || g_baseline.preset != v.quality_preset) {
    g_baseline = {true, v.quality_preset, v};
    return;
  }
  if (tracked_differ(v, g_baseline.values)) {
    v.custom_base = v.quality_preset;
    v.quality_preset = 5;
    g_baseline.taken = false;
  }
}

void draw_window_scale_row(LauncherModel* m, const LauncherTheme& t) {
  label("Window scale", t, kCombo);
  ImGui::SetNextItemWidth(kCombo);
  int shown = m->settings.window_scale <= 0 ? 1 : m->settings.window_scale;
  if (ImGui::BeginCombo("##window_scale", window_scale_preview(m->settings.window_scale))) {
    for (int i = 1; i <= 6; ++i)
      if (ImGui::Selectable(window_scale_preview(i), m->settings.window_scale == i)) shown = i;
    ImGui::EndCombo();
  }
  // Runs on every draw, not just after a pick, so showing the row repairs a bad setting: 0 becomes
  // 1, and 9 becomes 6 after one frame with a blank preview.
  m->settings.window_scale = std::clamp(shown, 1, 6);
}

void draw_fullscreen_row(LauncherModel* m, const LauncherTheme& t) {
  label("Fullscreen", t, kCombo);
  ImGui::SetNextItemWidth(kCombo);
  int shown = m->settings.fullscreen_mode;
  if (ImGui::BeginCombo("##fullscreen", fullscreen_preview(shown))) {
    for (int i = 0; i <= 2; ++i)
      if (ImGui::Selectable(fullscreen_preview(i), m->settings.fullscreen_mode == i)) shown = i;
    ImGui::EndCombo();
  }
  // As with the window scale, an out-of-range mode is corrected just by drawing the row; 5 becomes
  // 2, for example.
  m->settings.fullscreen_mode = std::clamp(shown, 0, 2);
}

void draw_run_ahead_row(LauncherModel* m, const LauncherTheme& t) {
  VideoValues& v = values();
  label("Run-ahead", t, kCombo);
  ImGui::SetNextItemWidth(kCombo);
  int shown = v.run_ahead;
  if (ImGui::BeginCombo("##run_ahead", run_ahead_preview(shown))) {
    for (int i = 0; i <= 4; ++i)
      if (ImGui::Selectable(run_ahead_preview(i), v.run_ahead == i)) shown = i;
    ImGui::EndCombo();
  }
  tooltip(
      "Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. Each frame of "
      "depth\ncosts one extra emulated frame -- start at 1.\n\nLocal only: the runtime turns it off during "
      "netplay,\nwhere a peer's input cannot be predicted.");
  // Written back only when the host offers run-ahead, so drawing the row for another host leaves
  // the stored depth as it was. Otherwise the value is clamped on every draw.
  if (offers().run_ahead) v.run_ahead = std::clamp(shown, 0, 4);
  (void)m;
}

void draw_aspect_row(LauncherModel* m, const LauncherTheme& t) {
  const VideoOffers& o = offers();
  VideoValues& v = values();
  // Checked here as well as in rows_for, so a direct call for a host without aspects draws
  // nothing.
  if (!aspect_offered(o)) return;
  // The badge's text plus the gap of 8 used by SameLine below, so the width given to the label
  // covers the button and the badge together. It is measured because it depends on the font.
  const float badge = o.aspect_badge ? ImGui::CalcTextSize("EXPERIMENTAL").x + 8 : 0;
  label(aspect_label(o), t, 180 + badge);
  ImGui::PushID("aspect_ratio");
  if (ImGui::Button(aspect_name(o, v), ImVec2(180, kButtonHeight))) cycle_aspect(o, v);
  // Placed before the badge so that it belongs to the button; after the badge text, hovering would
  // be tested on the wrong item.
  if (o.aspect_tooltip && o.aspect_tooltip[0]) tooltip(o.aspect_tooltip);
  if (o.aspect_badge) {
    ImGui::SameLine(0, 8);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(vec(theme_roles(t).warning), "EXPERIMENTAL");
  }
  ImGui::PopID();
  (void)m;
}

void draw_display_controls(LauncherModel* m, const LauncherTheme& t) {
  if (!m) return;
  draw_section_heading("DISPLAY");
  // The list is complete before the first row is drawn, so a click that changes which rows apply
  // can't disturb the loop. Turning scanlines on, for instance, brings in the strength row on the
  // next frame.
  for (Row r : rows_for(m)) {
    // The row number makes the ids inside distinct from those of other rows. The enum's order
    // decides these numbers, so they suit a running session and not storage.
    ImGui::PushID(static_cast<int>(r));
    draw_row(r, m, t);
    ImGui::PopID();
  }
}

void draw_video_page(LauncherModel* m, const LauncherTheme& t) {
  // The child takes the height of its rows when settings_two_columns is false or the host adds any
  // extra row. Otherwise the page is the short basic list, and scrolling is switched off because
  // it has a fixed height.
  const bool grows = !settings_two_columns || video_page_extended(m);
  const ImGuiWindowFlags flags = grows ? 0 : ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  if (begin_child("disp", 0, 0, kChildBorder | (grows ? kChildAutoHeight : 0), flags)) draw_display_controls(m, t);
  // Called whether or not begin_child returned true, following ImGui's rule that a child window is
  // always ended; the return value only says whether drawing the contents is worthwhile.
  end_child();
}

}  // namespace launcher
