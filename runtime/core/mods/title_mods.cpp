// Title mods: attach (switches, mod plan, trace) and the four hooks.
//
// Every title-specific feature reads title data at guest addresses of the
// running build's mod profile. A profile without an address for a feature
// leaves that feature inactive: its hook steps do nothing.
#include "runtime/core/mods/title_mods.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "runtime/core/host/host_platform.h"
#include "runtime/core/mods/title_mod_profile.h"
#include "runtime/core/mods/title_mod_values.h"

namespace {

// Attaches the title mods and runs them from a static table of four hooks. title_mods_attach
// checks that services and profile name the same build, resets the shared state in g_mods, and
// reads the switches and the optional plan. The transform hook adjusts the scene projection, the
// draw hook narrows 2D draws to match, the frame hook does the once-per-frame work and resets the
// per-frame flags, and the intercept acts before and after hooked title functions. Title data that
// does not match makes a step return early or ends the program through title_mod_stop. g_mods has
// no lock.
struct mod_state {
  // Both pointers are kept, not copied, so the services and the profile must stay valid as long as
  // the hooks can run.
  const title_mod_services* services = nullptr;
  const title_mod_profile* profile = nullptr;
  bool seamless_loading = false;
  bool early_test_runs = false;
  bool skip_startup = false;
  bool hold_skip = false;
  bool aspect = false;
  uint32_t frame_rate_mode = 0;
  uint32_t aspect_numerator = 4;
  uint32_t aspect_denominator = 3;
  uint32_t adaptive = 0;
  FILE* trace = nullptr;
  // Points at the environment's own string; frame_hook opens this path again every frame.
  const char* trace_trigger = nullptr;
  // Set when the boost effect reports a nonzero result to its request caller, and cleared by
  // boost_scene when it runs the blur pass.
  uint32_t boost_request = 0;
  bool boost_announced = false;
  // Projection state (set by the widescreen adjustment of the transform hook).
  bool probe_armed = true;
  // Zero unless the last probe found a scene with a valid HUD; hud_owner_matches relies on that.
  uint32_t probe_root = 0;
  uint32_t probe_hud = 0;
  bool in_scene = false;
  // The values last written to matrix elements 0 and 8. adjust_projection compares against them to
  // recognise its own earlier work in a matrix the title kept.
  float applied_factor = 1.0f;
  float applied_offset = 0.0f;
  // The aspect used for the last projection, stored so that 2D draws narrow by the same factor
  // even if the window has changed size since.
  uint32_t adjusted_numerator = 4;
  uint32_t adjusted_denominator = 3;
  // Survives from frame to frame: an adjusted scene sets it, and only a probe that meets the
  // excluded scene id clears it.
  bool widescreen_scene = false;
  // Holds for one frame; frame_hook clears both this and `hud`.
  bool projection_adjusted = false;
  // Set once a HUD element at a known position is drawn in this frame. Later draws with a
  // different owner use it to decide their anchor.
  bool hud = false;
  // 0 means no HUD scope. Otherwise it is the scene id plus one, so that scene 0 can be told from
  // none.
  uint32_t scope = 0;
  // Native load time of the resource loader, and the load-cost lines.
  uint64_t native_load_time = 0;
  uint32_t load_cost_lines = 0;
  // Seamless loading: one record per scene slot of the root.
  struct {
    // last_phase is the phase last printed, so the log gets a line only when a scene's phase
    // changes.
    uint32_t scene, id, last_phase, total_steps;
    uint64_t start, work, native_snapshot;
  } slots[2]{};
  uint32_t load_wait_lines = 0;
  uint32_t resource_wait_lines = 0;
  // Early Test Runs: the menu instance last rewritten.
  bool test_runs_done = false;
  // The first 32 bytes are the eight guest addresses of the menu and its buffers, the last 32 the
  // soul bitmap. A change in either causes a rebuild.
  uint8_t test_runs_key[64] = {};
  uint32_t test_runs_word = 0;
  bool test_runs_announced = false;
  // Hold Start to skip: the cutscene being looked at and the hold.
  struct {
    uint32_t cutscene, companion, event;
    // `released` requires Start to have been up once during this cutscene; `triggered` limits the
    // skip to one per cutscene.
    bool released, triggered;
    // A hold_start of 0 means that no hold is being timed.
    uint64_t hold_start, last_look;
  } hold{};
  // Trace.
  bool trace_armed = false;
  uint32_t traced_number = 0;
  uint32_t draw_lines = 0;
  uint32_t transform_lines = 0;
};
mod_state g_mods;

// title_mods_attach does not clear this, so an override stays in force for later attaches until
// null is set.
const title_mod_profile* g_profile_override = nullptr;

// "1" or "0"; unset gives the default; anything else stops with `refusal`.
bool read_switch(const char* name, bool default_on, const char* refusal) {
  const char* text = std::getenv(name);
  if (!text) return default_on;
  if (std::strcmp(text, "1") == 0) return true;
  if (std::strcmp(text, "0") == 0) return false;
  // title_mod_stop ends the process, which is why no return follows. A variable that is set but
  // empty is neither 1 nor 0 and ends here too.
  title_mod_stop(refusal);
}

// A plan is a few short lines; a larger file is no plan of ours.
constexpr uint64_t k_plan_max_bytes = 64 * 1024;

// Every check on the plan's contents comes before the first service call that applies it, and
// g_mods takes the plan's values only after set_visual_options has accepted them.
void apply_plan(const char* path, const title_mod_services* services) {
  uint64_t size = 0;
  const int fd = host_open_input_file(path, &size);
  FILE* file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  if (!file) {
    // When fdopen fails the descriptor is still owned here. Once it succeeds, fclose closes both
    // the stream and the descriptor.
    if (fd >= 0) close(fd);
    title_mod_stop("resolved visual mod plan is unavailable");
  }
  if (size > k_plan_max_bytes) {
    std::fclose(file);
    title_mod_stop("invalid VESK visual mod plan");
  }
  pilot_parsed_mod_plan parsed{};
  const int ok = pilot_mod_plan_parse(file, &parsed);
  std::fclose(file);
  if (!ok || std::strcmp(parsed.identity, services->build_identity) != 0)
    title_mod_stop("invalid VESK visual mod plan");
  const bool aspect = parsed.operations & PILOT_MOD_OP_ASPECT;
  if (aspect && std::strcmp(parsed.plugin_name, "vesk.widescreen") != 0)
    title_mod_stop("VESK aspect plugin identity mismatch");
  const pilot_visual_mod_plan& plan = parsed.plan;
  // Stricter than the plan validation: mode 2 is a valid record value but is refused here, and
  // mode 1 needs the simulation rate service.
  if (plan.frame_rate_mode != 0 && (!services->set_simulation_rate || plan.frame_rate_mode != 1))
    title_mod_stop("VESK actual faster simulation is not qualified");
  if (!services->set_visual_options || !services->set_visual_options(&plan))
    title_mod_stop("visual options are unsupported by this build");
  g_mods.aspect = aspect;
  g_mods.frame_rate_mode = plan.frame_rate_mode;
  g_mods.aspect_numerator = plan.aspect_numerator;
  g_mods.aspect_denominator = plan.aspect_denominator;
  g_mods.adaptive = parsed.adaptive;
  // Without an aspect operation the presentation is left alone, even though the record then holds
  // 4:3.
  if (aspect &&
      (!services->set_presentation || !services->set_presentation(plan.aspect_numerator, plan.aspect_denominator, 720)))
    title_mod_stop("unsupported VESK initial presentation");
  std::fprintf(stderr,
               "[MOD] visual-plan=2 operations=%u height=%u ssaa=%u aa=%u aniso=%u aspect=%u:%u adaptive=%u "
               "frames=%u/%u original-image=unchanged\n",
               parsed.operations, plan.resolution, plan.supersampling, plan.antialiasing, plan.filtering,
               plan.aspect_numerator, plan.aspect_denominator, parsed.adaptive, plan.frame_rate_mode, plan.frame_rate);
}

// The trace is a new log of this run: a regular file of that name is emptied
// (the last run's trace), a FIFO or a device is written through, and a link
// is never followed, so the trace cannot land elsewhere. The open does not
// wait: a FIFO without a reader is refused. Null when it cannot be opened.
FILE* open_trace(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  const int status = fcntl(fd, F_GETFL);
  // O_NONBLOCK served only the open. It is cleared so that writes to a full FIFO wait instead of
  // failing.
  bool ok = fstat(fd, &st) == 0 && status >= 0 && fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0;
  // The file is emptied only after fstat has shown it to be a regular file, which is why the open
  // has no O_TRUNC.
  if (ok && S_ISREG(st.st_mode))
    ok = ftruncate(fd, 0) == 0;
  else
    ok = ok && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
  FILE* file = ok ? fdopen(fd, "w") : nullptr;
  if (!file) close(fd);
  return file;
}

// A missing service counts as a failed read, so callers need a single test. After false, the
// buffer must not be used.
bool read_guest(uint32_t address, void* buffer, uint32_t length) {
  return g_mods.services->read_guest && g_mods.services->read_guest(address, buffer, length);
}

bool read_u32(uint32_t address, uint32_t* value) { return read_guest(address, value, 4); }

// Tests a pointer from title data before it is used for `n` bytes. The sum is made in 64 bits
// because it could wrap in 32: 0xFFFFFFF0 + 0x20 would become 0x10 and pass the end test.
bool accepted(uint32_t p, uint32_t n) {
  const title_mod_profile& profile = *g_mods.profile;
  return p >= profile.heap_low && p < profile.heap_end && p % 4 == 0 && uint64_t(p) + n <= profile.heap_end;
}

// The code treats 10000 clock units as one millisecond. Without a clock, every time difference
// comes out as 0.
uint64_t now() { return g_mods.services->clock ? g_mods.services->clock() : 0; }

// The root object's +0x87F0 word and the tag of its HUD owner (+0x87EC),
// 0 each when the profile has no root or a read fails.
void read_owner(uint32_t* word, uint32_t* tag) {
  *word = 0;
  *tag = 0;
  uint32_t root = 0, owner = 0;
  if (!g_mods.profile->root_pointer || !read_guest(g_mods.profile->root_pointer, &root, 4) || !root) return;
  const auto& sc = g_mods.profile->scene;
  if (!sc.root_hud_owner) return;
  // The word and the tag are read independently, so a failure of one still lets the trace show the
  // other.
  if (!read_guest(root + sc.root_trace_word, word, 4)) *word = 0;
  if (read_guest(root + sc.root_hud_owner, &owner, 4) && owner && !read_guest(owner, tag, 4)) *tag = 0;
}

// Prints the load cost of one slow resource step.
void load_cost_trace(uint32_t resource_class, uint64_t start) {
  const uint64_t elapsed = now() - start;
  // 200000 units are 20 ms; faster steps are neither printed nor counted toward the 48 lines.
  if (elapsed < 200000) return;
  if (g_mods.load_cost_lines++ < 48)
    std::fprintf(stderr, "[VESK LOAD COST] resource_class=%u elapsed_ms=%.3f\n", resource_class,
                 double(elapsed) / 10000.0);
}

void boost_scene() {
  if (!g_mods.boost_request) return;
  // The request is cleared before the pass runs, so one request gives one blur, whether a draw or
  // the end of the frame comes first.
  g_mods.boost_request = 0;
  if (!g_mods.services->radial_blur_pass || !g_mods.services->radial_blur_pass(0.032f))
    title_mod_stop("VESK native boost scene is unavailable");
  if (!g_mods.boost_announced) {
    g_mods.boost_announced = true;
    std::fprintf(stderr, "[VESK BOOST] full-resolution native scene; one radial pass before original overlays\n");
  }
}

void effective_aspect(uint32_t* numerator, uint32_t* denominator) {
  *numerator = g_mods.aspect_numerator;
  *denominator = g_mods.aspect_denominator;
  uint32_t size[2] = {0, 0};
  // The plan's aspect stands when adaptive is off or the window size is unknown or has a zero
  // side.
  if (!g_mods.adaptive || !g_mods.services->window_size || !g_mods.services->window_size(size) || !size[0] || !size[1])
    return;
  const uint64_t w = size[0], h = size[1];
  // The window's shape is held to the range 4:3 to 32:9. 1000x1000 gives 3000 < 4000 and becomes
  // 4:3, 3840x1000 gives 32000 < 34560 and becomes 32:9, and 1920x1080 is used as it is.
  if (3 * w < 4 * h) {
    *numerator = 4, *denominator = 3;
  } else if (32 * h < 9 * w) {
    *numerator = 32, *denominator = 9;
  } else {
    *numerator = size[0], *denominator = size[1];
  }
}

// Both values are needed: the pointer to find the scene, and the tag to tell a real scene object
// from other data.
bool scene_data() { return g_mods.profile->root_pointer && g_mods.profile->scene.scene_tag; }

// Finds the running scene, its HUD and the HUD scope (scene id + 1 in the
// scene state that shows the HUD), once per arming.
void scene_probe() {
  if (!g_mods.probe_armed) return;
  g_mods.probe_armed = false;
  // The results are cleared before anything is read, so every early return below leaves "no scene"
  // and not the findings of an earlier probe.
  g_mods.probe_root = g_mods.probe_hud = g_mods.scope = 0;
  g_mods.in_scene = false;
  if (!scene_data()) return;
  const auto& sc = g_mods.profile->scene;
  uint32_t root = 0, scene = 0, word = 0, id = 0, state = 0, hud = 0;
  if (!read_u32(g_mods.profile->root_pointer, &root) || !root) return;
  // The first word of an object has to equal the tag from the profile before any of its fields are
  // trusted as scene data.
  if (!read_u32(root + sc.root_scene, &scene) || !scene || !read_u32(scene, &word) || word != sc.scene_tag) return;
  if (!read_u32(scene + sc.scene_id, &id) || !read_u32(scene + sc.scene_state, &state) ||
      state > title_values::SCENE_STATE_LAST)
    return;
  // This scene ends the lasting widescreen state, so frame_hook goes back to a 4:3 frame. in_scene
  // stays false, so the projection is restored too.
  if (id == title_values::SCENE_ID_NO_WIDESCREEN) {
    g_mods.widescreen_scene = false;
    return;
  }
  if (!read_u32(root + sc.root_hud, &hud) || !hud || !read_u32(hud, &word) || word != sc.hud_tag) return;
  // Set only once both scene and HUD are confirmed. The scope below needs more, so in_scene can be
  // true while the scope is still 0.
  g_mods.in_scene = true;
  g_mods.probe_root = root;
  g_mods.probe_hud = hud;
  if (state != title_values::SCENE_STATE_HUD) return;
  uint32_t bytes[4];
  if (!read_guest(root + sc.root_scope_bytes, bytes, sizeof bytes)) return;
  // A nonzero value in any of these four words keeps the scope at 0, even in the HUD state.
  if ((bytes[0] | bytes[1] | bytes[2] | bytes[3]) == 0) g_mods.scope = id + 1;
}

void write_float(uint32_t address, float value) {
  // A failed write ends the run, since the matrix, its copy and the frustum would otherwise
  // disagree.
  if (!g_mods.services->write_guest || !g_mods.services->write_guest(address, &value, 4))
    title_mod_stop("VESK visual mod data is not writable");
}

void print_matrix(FILE* out, const float m[16]) {
  for (int i = 0; i < 16; ++i) std::fprintf(out, "%.9g%c", double(m[i]), i < 15 ? ',' : '\n');
}

// True when the root's HUD owner slot points at the HUD found by the last probe. The probe_root
// test comes first so that no address is built from a zero root.
bool hud_owner_matches() {
  uint32_t owner = 0;
  return g_mods.probe_root && read_u32(g_mods.probe_root + g_mods.profile->scene.root_hud_owner, &owner) &&
         owner == g_mods.probe_hud;
}

// The widescreen adjustment of the scene projection: the horizontal factor
// k narrows the 4:3 projection to the effective aspect, with the HUD offset
// and the frustum floats to match.
void adjust_projection() {
  const auto& sc = g_mods.profile->scene;
  // Arms the probe again because the scene may have changed since the last probe in this frame.
  g_mods.probe_armed = true;
  scene_probe();
  float m[16];
  uint32_t viewport[2];
  if (!read_guest(sc.matrix, m, sizeof m)) title_mod_stop("VESK projection is unavailable");
  if (!read_guest(sc.logical_viewport, viewport, sizeof viewport))
    title_mod_stop("VESK logical viewport is unavailable");
  // Element 0 may be the plain 1 or the factor written last time, and element 8 the plain 0 or the
  // last offset. Any other value means the matrix is not the expected one, so the run stops
  // instead of overwriting it.
  const bool m0_ok =
      std::isfinite(m[0]) && (std::fabs(m[0] - 1.0f) <= 1e-5f || std::fabs(m[0] - g_mods.applied_factor) <= 1e-5f);
  const bool m8_ok =
      std::isfinite(m[8]) && (std::fabs(m[8]) <= 1e-6f || std::fabs(m[8] - g_mods.applied_offset) <= 1e-6f);
  if (!m0_ok || !m8_ok) title_mod_stop("unexpected retained VESK projection elements");
  // Only a logical viewport 640 wide and at most 480 high counts as the scene view. Anything else
  // takes the branch that restores the plain values.
  if (g_mods.in_scene && viewport[0] == 640 && viewport[1] >= 1 && viewport[1] <= 480) {
    g_mods.widescreen_scene = true;
    auto plausible = [](float v) { return std::isfinite(v) && v > 0.0f && v <= 32.0f; };
    // Elements 5 and 11 are not changed by this code; they must be finite, above 0 and at most 32
    // before the offset and frustum are computed from them.
    if (!plausible(m[5]) || !plausible(m[11])) {
      std::fprintf(stderr, "[VESK PROJECTION] scene=%u scope=%u prior=%.9g/%.9g matrix=", g_mods.in_scene ? 1u : 0u,
                   g_mods.scope, double(g_mods.applied_factor), double(g_mods.applied_offset));
      print_matrix(stderr, m);
      title_mod_stop("unexpected original VESK perspective data");
    }
    uint32_t numerator = 4, denominator = 3;
    effective_aspect(&numerator, &denominator);
    // 16:9 gives 36 / 48 = 0.75, 4:3 gives 1, and the widest shape, 32:9, gives 0.375.
    const float k = (4.0f * float(denominator)) / (3.0f * float(numerator));
    write_float(sc.matrix + title_values::PROJECTION_SCALE_X, k);
    write_float(sc.matrix_copy + title_values::PROJECTION_SCALE_X, k);
    g_mods.applied_factor = k;
    float r = 0.0f;
    // The HUD's projection is recognised by its own numbers, element 11 near 0.026083587 and
    // elements 14 and 10 summing to about -24.9, and by the HUD owner. At k = 0.75 its offset is
    // 0.25 * 0.026083587, about 0.00652.
    if (g_mods.scope && std::fabs(m[11] - 0.026083587f) < 1e-6f && std::fabs(m[14] + m[10] + 24.9f) < 0.001f &&
        hud_owner_matches())
      r = (1.0f - k) * m[11];
    // Written even when it is 0, so that an offset left from a HUD projection does not carry over
    // to the next one.
    write_float(sc.matrix + title_values::PROJECTION_OFFSET_X, r);
    write_float(sc.matrix_copy + title_values::PROJECTION_OFFSET_X, r);
    g_mods.applied_offset = r;
    if (k < 1.0f) {
      // Dividing by k spreads the side values to the wider view. If element 11 were 0.75 with k =
      // 0.75, t would be 1 and s about 1.414, giving the floats 1.414, -1, 1.414, 1.
      const float t = m[11] / k;
      const float s = std::sqrt(t * t + 1.0f);
      const float frustum[title_values::FRUSTUM_FLOATS] = {s, -t, s, t};
      for (uint32_t i = 0; i < title_values::FRUSTUM_FLOATS; ++i) write_float(sc.frustum + 4 * i, frustum[i]);
    }
    g_mods.adjusted_numerator = numerator;
    g_mods.adjusted_denominator = denominator;
    g_mods.projection_adjusted = true;
  } else {
    // Matrix and copy are written only when the title's value differs, so an untouched projection
    // needs no write service.
    if (m[0] != 1.0f) {
      write_float(sc.matrix + title_values::PROJECTION_SCALE_X, 1.0f);
      write_float(sc.matrix_copy + title_values::PROJECTION_SCALE_X, 1.0f);
    }
    if (m[8] != 0.0f) {
      write_float(sc.matrix + title_values::PROJECTION_OFFSET_X, 0.0f);
      write_float(sc.matrix_copy + title_values::PROJECTION_OFFSET_X, 0.0f);
    }
    // Recorded even when nothing was written, so the next check accepts only 1 and 0 until another
    // adjustment is made.
    g_mods.applied_factor = 1.0f;
    g_mods.applied_offset = 0.0f;
  }
}

void transform_hook(uint32_t state, uint32_t matrix_address, uint32_t caller) {
  const auto& sc = g_mods.profile->scene;
  // Both the matrix address and the calling address must match, so other transforms set by the
  // title pass through unchanged.
  if (g_mods.aspect && state == 1 && scene_data() && sc.matrix && sc.transform_caller && matrix_address == sc.matrix &&
      caller == sc.transform_caller)
    adjust_projection();
  if (!g_mods.trace || !g_mods.trace_armed) return;
  // States other than 1 are recorded only while fewer than 16 lines exist, which leaves most of
  // the 128 lines to state 1.
  if (g_mods.transform_lines >= 128 || (state != 1 && g_mods.transform_lines >= 16)) return;
  float m[16];
  if (!read_guest(matrix_address, m, sizeof m)) return;
  uint32_t word = 0, tag = 0;
  read_owner(&word, &tag);
  std::fprintf(g_mods.trace,
               "transform %u state=%u address=%08x caller=%08x owner=%x/%08x matrix=", g_mods.transform_lines++, state,
               matrix_address, caller, word, tag);
  print_matrix(g_mods.trace, m);
  std::fflush(g_mods.trace);
}

// The box of the vertices' screen x and y; false when one is not finite.
bool vertex_box(const title_mod_draw& d, float box[4]) {
  // Starts as an inverted box that any real vertex replaces. With no vertices the box stays
  // inverted and the result is still true.
  box[0] = box[1] = 1e20f;
  box[2] = box[3] = -1e20f;
  const auto* bytes = static_cast<const uint8_t*>(d.vertices);
  for (uint32_t i = 0; i < d.vertex_count; ++i) {
    float xy[2];
    // memcpy avoids any alignment demand on the vertex data. Each vertex must have at least 8
    // bytes, which draw_hook checks through the stride before calling.
    std::memcpy(xy, bytes + size_t(i) * d.stride, sizeof xy);
    if (!std::isfinite(xy[0]) || !std::isfinite(xy[1])) return false;
    box[0] = std::min(box[0], xy[0]);
    box[1] = std::min(box[1], xy[1]);
    box[2] = std::max(box[2], xy[0]);
    box[3] = std::max(box[3], xy[1]);
  }
  return true;
}

// HUD anchoring: in an adjusted scene, 2D draws are narrowed around the
// screen centre, and the HUD's corner elements keep to their screen edge.
void anchor_hud(title_mod_draw* draw) {
  float box[4];
  if (!vertex_box(*draw, box)) return;
  const float min_x = box[0], min_y = box[1], max_x = box[2], max_y = box[3];
  // A draw that spans the whole 640-wide screen keeps its full width; narrowing it would uncover
  // the sides.
  if (draw->vertex_count && min_x <= 1.0f && max_x >= 639.0f) return;
  // 320 is the centre of the 640-wide logical screen; 0 and 640 below stand for its left and right
  // edges.
  float anchor = 320.0f;
  const float scale = (4.0f * float(g_mods.adjusted_denominator)) / (3.0f * float(g_mods.adjusted_numerator));
  scene_probe();
  if (g_mods.scope) {
    const auto& sc = g_mods.profile->scene;
    if (hud_owner_matches()) {
      // HUD elements keep to the left edge unless their box lies in one of the right-hand areas. A
      // box with x 400..630 and y 40..100 gets 640, and one with x 20..200 at the same height
      // stays at 0.
      anchor = 0.0f;
      if (min_y >= 35.0f) {
        if (max_y <= 110.0f) {
          if (min_x >= 390.0f) anchor = 640.0f;
          // Boxes from y 106 down to 182 also mark the HUD as drawn, which the branch for other
          // owners below depends on.
          if (min_y >= 106.0f) g_mods.hud = true;
        } else if (min_y >= 400.0f) {
          if (max_y <= 440.0f && min_x >= 430.0f) anchor = 640.0f;
        } else if (min_y >= 106.0f && max_y <= 182.0f) {
          g_mods.hud = true;
        }
      }
    } else {
      uint32_t owner = 0, tag = 0, mode = 0;
      // Draws with another owner go left only after a marked HUD element in the same frame, with
      // the expected owner tag, a listed HUD mode and a matching height. A box with y 80..100
      // qualifies, while y 110..130 stays centred.
      if (g_mods.hud && read_u32(g_mods.probe_root + sc.root_hud_owner, &owner) && owner && read_u32(owner, &tag) &&
          tag == sc.owner_tag && read_u32(g_mods.probe_hud + sc.hud_mode, &mode) &&
          std::find(std::begin(title_values::HUD_MODES_LEFT), std::end(title_values::HUD_MODES_LEFT), mode) !=
              std::end(title_values::HUD_MODES_LEFT) &&
          min_y >= 77.0f && (max_y <= 105.0f || (min_y >= 133.0f && max_y <= 154.0f)))
        anchor = 0.0f;
    }
  }
  // Written only at the end, so draws that returned earlier keep the scale and anchor the caller
  // gave them.
  draw->horizontal_scale = scale;
  draw->horizontal_anchor = anchor;
}

void draw_hook(title_mod_draw* draw) {
  // Runs before this draw is handled, so a pending blur comes ahead of the draw that follows the
  // request.
  if (draw->target) boost_scene();
  // The projection has to have been adjusted earlier in this frame; 2D draws that come before that
  // are not narrowed.
  if (g_mods.aspect && g_mods.projection_adjusted && draw->target &&
      draw->primitive_type == title_values::DRAW_PRIMITIVE_2D && draw->vertices && draw->vertex_count <= 4096 &&
      draw->stride >= 16)
    anchor_hud(draw);
  if (!g_mods.trace || !g_mods.trace_armed || g_mods.draw_lines >= 512) return;
  // The trace needs only x and y, so 8 bytes per vertex are enough here, against the 16 asked for
  // above.
  if (!draw->vertices || draw->vertex_count > 4096 || draw->stride < 8 ||
      (draw->primitive_type != title_values::DRAW_PRIMITIVE_2D &&
       draw->vertex_shader != title_values::DRAW_VERTEX_FORMAT_XYZ_TEX1))
    return;
  float box[4];
  if (!vertex_box(*draw, box)) return;
  uint32_t word = 0, tag = 0;
  read_owner(&word, &tag);
  std::fprintf(g_mods.trace,
               "draw %u caller=%08x shader=%08x type=%u count=%u xy=%.9g,%.9g,%.9g,%.9g depth=%u/%u target=%u "
               "owner=%x/%08x\n",
               g_mods.draw_lines++, draw->caller, draw->vertex_shader, draw->primitive_type, draw->vertex_count,
               double(box[0]), double(box[1]), double(box[2]), double(box[3]), draw->depth_state[0],
               draw->depth_state[1], draw->target, word, tag);
  std::fflush(g_mods.trace);
}

bool write_u32(uint32_t address, uint32_t value) {
  return g_mods.services->write_guest && g_mods.services->write_guest(address, &value, 4);
}

// Start or A on any pad ends the start-up screen being shown: the screen's
// input latch is set, and on the warning screen its timer runs out.
void skip_startup() {
  const title_mod_profile& p = *g_mods.profile;
  const auto& s = p.startup;
  uint32_t root = 0, screen = 0, word = 0, state = 0, buttons = 0;
  if (!read_u32(p.root_pointer, &root) || !root) return;
  // The screen pointer is tested for the whole object size first, so the field reads below stay
  // within the profile's heap range.
  if (!read_u32(root + s.root_screen, &screen) || !accepted(screen, title_values::STARTUP_SCREEN_BYTES)) return;
  if (!read_u32(screen, &word) || word != s.tag) return;
  if (!read_u32(screen + s.state, &state) || state > title_values::STARTUP_STATE_WARNING) return;
  // The ports are merged into one word; a pad word that cannot be read is skipped and does not
  // block the others.
  for (uint32_t port = 0; port < title_values::PAD_PORTS; ++port)
    if (read_u32(p.pad_words + title_values::PAD_WORD_STRIDE * port, &word)) buttons |= word;
  if (!(buttons & title_values::PAD_START_OR_A)) return;
  // The object has been identified by now, so a write that fails is an error and not a reason to
  // wait for another frame.
  if (!write_u32(screen + s.input_latch, 1)) title_mod_stop("startup input latch unavailable");
  if (state == title_values::STARTUP_STATE_WARNING &&
      !write_u32(screen + s.warning_timer, title_values::STARTUP_WARNING_TIMER_END))
    title_mod_stop("startup warning timer unavailable");
}

// Treats both ranges as half open, so neighbours do not overlap: 380 bytes at 1000 end where a
// block at 1380 begins. The 64-bit sums keep a range near the top of the address space from
// wrapping.
bool overlap(uint32_t a, uint32_t a_bytes, uint32_t b, uint32_t b_bytes) {
  return uint64_t(a) < uint64_t(b) + b_bytes && uint64_t(b) < uint64_t(a) + a_bytes;
}

bool write_bytes(uint32_t address, const void* bytes, uint32_t length) {
  return g_mods.services->write_guest && g_mods.services->write_guest(address, bytes, length);
}

// Early Test Runs: before chapter 9 the Test Run menu's four area lists are
// rebuilt, each area available once its souls are collected.
void early_test_runs() {
  // Every read, pointer check and table computation comes before the first write, so bad title
  // data ends the run with the menu still unchanged.
  const title_mod_profile& p = *g_mods.profile;
  const auto& t = p.test_runs;
  uint32_t root = 0, menu = 0, tag = 0, chapter = 0;
  if (!read_u32(p.root_pointer, &root) || !root || !read_u32(root + t.root_menu, &menu) ||
      !accepted(menu, title_values::MENU_BYTES) || !read_u32(menu, &tag) || tag != t.menu_tag) {
    // Forgetting the last rewrite makes the next menu be rebuilt even if it is allocated at the
    // same addresses.
    g_mods.test_runs_done = false;
    return;
  }
  if (!read_u32(t.chapter, &chapter)) title_mod_stop("Test Run chapter data unavailable");
  // From this chapter on the title's own lists are left alone.
  if (chapter == title_values::CHAPTER_TEST_RUNS) {
    g_mods.test_runs_done = false;
    return;
  }
  if (chapter > title_values::CHAPTER_TEST_RUNS) title_mod_stop("unexpected Test Run chapter");
  uint8_t block[title_values::MENU_BLOCK_BYTES];
  if (!read_guest(menu + t.menu_block, block, sizeof block)) title_mod_stop("Test Run menu owner unavailable");
  auto pointer = [&](uint32_t offset) {
    uint32_t v = 0;
    // Offsets count from the menu, not from the block: with menu_block at 100, offset 108 reads
    // block bytes 8 to 11. An offset outside the 80 bytes yields 0, which the test below treats as
    // a missing pointer.
    if (offset >= t.menu_block && offset - t.menu_block + 4 <= sizeof block)
      std::memcpy(&v, block + (offset - t.menu_block), 4);
    return v;
  };
  const uint32_t source = pointer(t.source), header = pointer(t.header), data = pointer(t.data);
  uint32_t lists[4];
  for (int k = 0; k < 4; ++k) lists[k] = pointer(t.lists[k]);
  // A zero pointer is not an error; the function returns without marking the work done and looks
  // again next frame.
  if (!source || !header || !data || !lists[0] || !lists[1] || !lists[2] || !lists[3]) return;
  constexpr uint32_t k_menu = title_values::MENU_BYTES, k_source = title_values::MENU_SOURCE_BYTES,
                     k_data = title_values::MENU_DATA_BYTES;
  if (!accepted(source, k_source) || !accepted(data, k_data)) title_mod_stop("invalid Test Run menu allocation");
  if (overlap(menu, k_menu, source, k_source) || overlap(menu, k_menu, data, k_data) ||
      overlap(source, k_source, data, k_data))
    title_mod_stop("aliased Test Run source allocation");
  const uint32_t parts[5] = {header, lists[0], lists[1], lists[2], lists[3]};
  const uint32_t sizes[5] = {title_values::MENU_HEADER_BYTES, title_values::MENU_LIST_BYTES[0],
                             title_values::MENU_LIST_BYTES[1], title_values::MENU_LIST_BYTES[2],
                             title_values::MENU_LIST_BYTES[3]};
  for (int i = 0; i < 5; ++i) {
    if (!accepted(parts[i], sizes[i]) || overlap(parts[i], sizes[i], menu, k_menu) ||
        overlap(parts[i], sizes[i], source, k_source) || overlap(parts[i], sizes[i], data, k_data))
      title_mod_stop("aliased Test Run menu allocation");
    // Comparing only with earlier parts covers every pair once and never compares a part with
    // itself.
    for (int j = 0; j < i; ++j)
      if (overlap(parts[i], sizes[i], parts[j], sizes[j])) title_mod_stop("overlapping Test Run lists");
  }
  uint8_t key[64];
  const uint32_t addresses[8] = {menu, source, data, header, lists[0], lists[1], lists[2], lists[3]};
  std::memcpy(key, addresses, 32);
  uint32_t souls[8], word = 0;
  if (!read_guest(t.soul_bitmap, souls, sizeof souls) || !read_u32(source + t.unlocked_areas, &word))
    title_mod_stop("Test Run soul data unavailable");
  std::memcpy(key + 32, souls, 32);
  // Unchanged addresses, souls and unlocked word mean the lists are still current. The word is
  // compared because a different value there shows that something has replaced the one written
  // here.
  if (g_mods.test_runs_done && word == g_mods.test_runs_word && std::memcmp(key, g_mods.test_runs_key, 64) == 0) return;
  constexpr uint32_t k_areas = title_values::TEST_RUN_AREAS, k_side = title_values::SOUL_GRID_SIDE,
                     k_entries = title_values::SOUL_ENTRIES, k_data_words = k_data / 4;
  uint32_t areas[k_areas], grid[k_side * k_side], entries[k_entries], source_data[k_data_words];
  if (!read_guest(t.area_table, areas, sizeof areas) || !read_guest(t.soul_grid, grid, sizeof grid) ||
      !read_guest(t.soul_entries, entries, sizeof entries) || !read_guest(data, source_data, sizeof source_data))
    title_mod_stop("Test Run source tables unavailable");
  uint32_t area_bit[k_areas];
  for (uint32_t j = 0; j < k_areas; ++j) {
    const uint32_t w = areas[j];
    // The high half of the word selects the row and the low half the column: 0x00030005 gives
    // grid[35]. The remainders keep both below 10 whatever the table holds.
    const uint32_t soul = grid[((w >> 16) % k_side) * k_side + (w & 0xFFFF) % k_side];
    area_bit[j] = 1;
    // An area stays available only if every entry with its soul number is collected; one missing
    // entry clears it. Entry 37 is bit 5 of souls[1]. A number that matches no entry leaves the
    // area available.
    for (uint32_t m = 0; m < k_entries; ++m)
      if (entries[m] == soul && !(souls[m / 32] >> (m % 32) & 1)) area_bit[j] = 0;
  }
  uint32_t header_words[16];
  uint32_t all = 0;
  constexpr uint32_t k_records = title_values::MENU_LIST_RECORDS_MAX, k_record = title_values::MENU_RECORD_BYTES;
  uint32_t out[4][k_records * k_record / 4];
  for (int k = 0; k < 4; ++k) {
    uint32_t bits = 0;
    // The clamp keeps `r` inside a row of `out`, which has room for 13 records.
    const uint32_t records = std::min<uint32_t>(t.list_records[k], k_records);
    for (uint32_t r = 0; r < records; ++r) {
      // Converts a byte offset to a word index: list offset 32 with r = 2 gives (32 + 32) / 4 =
      // 16, so words 16 to 18 are read.
      const uint32_t at = (t.list_offsets[k] + k_record * r) / 4;
      // A record beyond the 156 data words gets an index that can never be valid, so the test
      // below catches it together with bad table values.
      const uint32_t index = at + 2 < k_data_words ? source_data[at] : 0xFFFFFFFF;
      if (index >= k_areas) title_mod_stop("invalid Test Run area index");
      const uint32_t a = source_data[at + 1], b = source_data[at + 2];
      // The menu's field order differs from the source's: index, second value, availability, first
      // value.
      out[k][4 * r] = index;
      out[k][4 * r + 1] = b;
      out[k][4 * r + 2] = area_bit[index];
      out[k][4 * r + 3] = a;
      bits |= area_bit[index];
    }
    header_words[4 * k] = uint32_t(k);
    header_words[4 * k + 1] = uint32_t(k) + 8;
    // area_bit holds only 0 or 1, so this is 1 when at least one area of the list is available.
    // `all` joins the four lists in the same way.
    header_words[4 * k + 2] = bits;
    header_words[4 * k + 3] = 0xFFFFFFFF;
    all |= bits;
  }
  for (int k = 0; k < 4; ++k)
    if (!write_bytes(lists[k], out[k], std::min<uint32_t>(t.list_records[k], k_records) * k_record))
      title_mod_stop("Test Run list is not writable");
  if (!write_bytes(header, header_words, sizeof header_words) || !write_u32(source + t.unlocked_areas, all))
    title_mod_stop("Test Run menu is not writable");
  // Marked done only after all writes have succeeded. The stored word is the one just written, so
  // the next frame's comparison matches.
  g_mods.test_runs_done = true;
  std::memcpy(g_mods.test_runs_key, key, 64);
  g_mods.test_runs_word = all;
  if (!g_mods.test_runs_announced) {
    g_mods.test_runs_announced = true;
    std::fprintf(stderr, "[MOD] early-test-runs=1 chapter=%u menu-only=1 soul-requirement=original\n", chapter);
  }
}

void frame_hook() {
  const title_mod_profile& p = *g_mods.profile;
  // Each feature is tested for the profile addresses it starts from, so a profile without them
  // skips it without any guest read.
  if (g_mods.skip_startup && p.root_pointer && p.pad_words && p.startup.tag) skip_startup();
  // Handles a request made after the frame's last draw to a target, so that it does not slip into
  // the next frame.
  boost_scene();
  if (g_mods.early_test_runs && p.root_pointer && p.test_runs.menu_tag) early_test_runs();
  // The scene may have changed during the frame. Probing again here gives set_simulation_rate and
  // the frame aspect below the current state.
  g_mods.probe_armed = true;
  scene_probe();
  if (g_mods.frame_rate_mode && g_mods.services->set_simulation_rate)
    g_mods.services->set_simulation_rate(g_mods.scope);
  if (g_mods.aspect) {
    uint32_t numerator = 4, denominator = 3;
    // Scenes without widescreen are presented at 4:3, even when the plan asks for a wider shape.
    if (g_mods.widescreen_scene) effective_aspect(&numerator, &denominator);
    if (!g_mods.services->set_frame_aspect || !g_mods.services->set_frame_aspect(numerator, denominator))
      title_mod_stop("unsupported VESK frame shape");
  }
  // The per-frame flags are cleared only after the aspect has been set, and the probe is armed
  // again for the coming frame.
  g_mods.projection_adjusted = false;
  g_mods.hud = false;
  g_mods.probe_armed = true;
  if (g_mods.trace) {
    // The arm file holds one number; only its first bytes are read.
    const int trigger = host_open_input_file(g_mods.trace_trigger, nullptr);
    // Without an arm file the trace keeps its state: it is not armed for the first time, but a
    // trace already armed goes on.
    if (trigger < 0) return;
    char text[64];
    ssize_t got;
    do got = read(trigger, text, sizeof text - 1);
    while (got < 0 && errno == EINTR);
    close(trigger);
    // At most 63 bytes are read, which leaves room for the terminator. A failed or empty read
    // gives empty text, and the number then falls back to 1.
    text[got > 0 ? got : 0] = 0;
    unsigned number = 1;
    if (std::sscanf(text, "%u", &number) != 1) number = 1;
    // A new number starts a phase and resets both line limits. The same number changes nothing, so
    // the file can stay in place for many frames.
    if (!g_mods.trace_armed || number != g_mods.traced_number) {
      g_mods.trace_armed = true;
      g_mods.traced_number = number;
      g_mods.draw_lines = 0;
      g_mods.transform_lines = 0;
      std::fprintf(g_mods.trace, "phase=%u\n", number);
      std::fflush(g_mods.trace);
    }
  }
}

bool nonzero(uint32_t address) { return address != 0; }

// The cutscene chain of a cutscene update: the root's cutscene, its player
// and the player's scene in the cutscene state, with matching event numbers.
bool cutscene_chain(uint32_t cutscene, uint32_t* companion, uint32_t* event) {
  const title_mod_profile& p = *g_mods.profile;
  const auto& c = p.cutscene;
  uint32_t root = 0, word = 0, player = 0, scene = 0, player_event = 0;
  // The links are checked from both ends: each object's pointer must agree with the root's slot
  // for it, and each object must carry its tag. The byte counts given to accepted are the sizes
  // that must fit in the heap range.
  if (!accepted(cutscene, 264) || !read_u32(p.root_pointer, &root) || !root) return false;
  if (!read_u32(root + c.root_cutscene, &word) || word != cutscene) return false;
  if (!read_u32(cutscene, &word) || word != c.cutscene_tag) return false;
  if (!read_u32(cutscene + c.cutscene_sign, &word) || int32_t(word) < 0) return false;
  if (!read_u32(cutscene + c.cutscene_mode, &word) || word != 2) return false;
  if (!read_u32(cutscene + c.cutscene_player, &player) || !accepted(player, 100)) return false;
  if (!read_u32(root + c.root_player, &word) || word != player) return false;
  if (!read_u32(player, &word) || word != c.player_tag) return false;
  if (!read_u32(player + c.player_scene, &scene) || !accepted(scene, 4028)) return false;
  if (!read_u32(root + c.root_scene, &word) || word != scene) return false;
  if (!read_u32(scene, &word) || word != c.scene_tag) return false;
  if (!read_u32(scene + c.scene_state, &word) || word != 19) return false;
  // `event` and `companion` may already be written when the result is false, so callers may use
  // them only after true.
  if (!read_u32(cutscene + c.cutscene_event, event) || !read_u32(player + c.player_event, &player_event) ||
      *event != player_event)
    return false;
  return read_u32(cutscene + c.cutscene_companion, companion) && accepted(*companion, 416);
}

// Hold Start to skip: a Start hold of more than a second, begun after a
// release during the cutscene, runs the title's cutscene completion once.
void hold_to_skip(title_hook_call* call) {
  auto& h = g_mods.hold;
  const uint32_t cutscene = call->entry_registers[TITLE_REG_ECX];
  uint32_t companion = 0, event = 0;
  // A broken chain forgets the hold in either phase. If the update itself ends the cutscene, phase
  // 1 stops here and the completion is not called a second time.
  if (!cutscene_chain(cutscene, &companion, &event)) {
    h = {};
    return;
  }
  if (call->phase == 0) {
    // A different cutscene, companion or event starts over, so Start has to be released again
    // before a hold counts.
    if (cutscene != h.cutscene || companion != h.companion || event != h.event) {
      h = {};
      h.cutscene = cutscene, h.companion = companion, h.event = event;
    }
    uint32_t held = 0;
    if (!read_u32(g_mods.profile->held_button_word, &held)) return;
    const uint64_t t = now();
    // A gap of more than 250 ms between looks, or a clock that runs backwards, restarts the
    // timing, because nothing shows that Start was held in between.
    if (t < h.last_look || t - h.last_look > 2500000) h.hold_start = 0;
    h.last_look = t;
    // Seeing Start up allows a hold to count. A press carried over from before the cutscene
    // therefore does not skip it.
    if (!(held & 1)) {
      h.hold_start = 0;
      h.released = true;
    } else if (h.released && !h.triggered) {
      if (!h.hold_start) h.hold_start = t;
      // 10000000 units are one second, measured from the first look that saw the button down.
      if (t - h.hold_start > 9999999) {
        h.triggered = true;
        // The scratch value carries the decision to phase 1, so the completion runs after the
        // title's update has finished and not ahead of it.
        call->mod_scratch = 1;
      }
    }
  } else if (call->mod_scratch == 1) {
    uint32_t eax = 0;
    // The service is called without a null test because title_mods_attach refuses this feature
    // when it is absent.
    if (!g_mods.services->call_title_function(title_values::HOOK_CUTSCENE_COMPLETION, cutscene, nullptr, 0, &eax))
      title_mod_stop("original cutscene completion invocation failed");
    std::fprintf(stderr, "[VESK CUTSCENE] held-start event=%u original-cleanup=1\n", event);
  }
}

double ms(uint64_t units) { return double(units) / 10000.0; }

// Seamless loading: after each update of a loading scene, the title's
// resource loader and loading phase handlers run again and again, within a
// 12 ms budget, as long as they make progress.
void seamless_loading(const title_hook_call* call) {
  const title_mod_profile& p = *g_mods.profile;
  const auto& sc = p.scene;
  const auto& ld = p.loading;
  const title_mod_services& sv = *g_mods.services;
  // Works only after a scene update has run, and only once the resident preload reports that it is
  // ready.
  if (!g_mods.seamless_loading || call->hook_id != title_values::HOOK_SCENE_UPDATE || call->phase != 1 ||
      !sv.resident_preload_ready || !sv.resident_preload_ready())
    return;
  const uint32_t scene = call->entry_registers[TITLE_REG_ECX];
  uint32_t root = 0, first = 0, second = 0, tag = 0, phase = 0, id = 0, loader = 0;
  // The updated object must be in one of the root's two scene slots; the slot also selects which
  // record is used below.
  if (!read_u32(p.root_pointer, &root) || !root || !read_u32(root + sc.root_scene, &first) ||
      !read_u32(root + ld.root_second_scene, &second) || (scene != first && scene != second))
    return;
  if (!read_u32(scene, &tag) || tag != sc.scene_tag || !read_u32(scene + sc.scene_state, &phase) ||
      !read_u32(scene + sc.scene_id, &id))
    return;
  const uint32_t index = scene == first ? 0 : 1;
  auto& slot = g_mods.slots[index];
  // A new scene object or id resets the record. The last phase becomes a value no phase has, so
  // the first visit prints a line.
  if (slot.scene != scene || slot.id != id) {
    slot.scene = scene, slot.id = id, slot.last_phase = 0xFFFFFFFF, slot.total_steps = 0;
    slot.work = 0, slot.start = now(), slot.native_snapshot = g_mods.native_load_time;
  }
  const uint64_t t0 = now();
  const uint32_t entry_phase = phase;
  if (!read_u32(root + ld.root_loader, &loader) || !loader) return;
  std::vector<uint8_t> before(ld.loader_bytes), after(ld.loader_bytes);
  // Reads a loader field from a saved copy. An offset outside the copy yields 0 instead of reading
  // past its end.
  auto field = [&](const std::vector<uint8_t>& copy, uint32_t offset) {
    uint32_t v = 0;
    if (uint64_t(offset) + 4 <= copy.size()) std::memcpy(&v, copy.data() + offset, 4);
    return v;
  };
  uint32_t steps = 0;
  // Counts one step that made progress and returns false on the 4096th, which bounds the loop even
  // if the clock never advances.
  auto step = [&] { return ++steps < 4096; };
  for (;;) {
    // The budget is 120000 units, or 12 ms. It is tested between title calls, so a single long
    // call can run past it.
    if (now() - t0 > 119999 || phase == 2 || phase > 12) break;
    uint32_t pending = 0, eax = 0;
    if (!read_u32(loader + ld.pending, &pending)) break;
    // Pending loader work goes first; the phase handler runs only when the loader has nothing to
    // do.
    if (pending) {
      const uint64_t s = now();
      if (!read_guest(loader, before.data(), ld.loader_bytes) || !sv.call_title_function ||
          !sv.call_title_function(title_values::HOOK_RESOURCE_LOADER_STEP, loader, nullptr, 0, &eax) ||
          !read_guest(loader, after.data(), ld.loader_bytes))
        title_mod_stop("VESK original loader invocation failed");
      load_cost_trace(field(before, ld.type), s);
      // Any changed byte in the loader counts as progress and allows another step. An identical
      // copy means that repeating now would not help, so the loop ends until the next update.
      if (before != after) {
        if (!step()) break;
        continue;
      }
      if (g_mods.load_wait_lines < 16) {
        ++g_mods.load_wait_lines;
        char file[128] = {};
        // Copies 127 of the 128 zeroed bytes, so the name is always terminated for printing.
        if (uint64_t(ld.file_name) + 127 <= after.size()) std::memcpy(file, after.data() + ld.file_name, 127);
        std::fprintf(stderr,
                     "[VESK LOAD WAIT] phase=%u busy=%u type=%u asset=%08x io=%u/%u status=%08x class1=%u "
                     "class11=%u errors=%u file=%s\n",
                     phase, field(after, ld.pending), field(after, ld.type), field(after, ld.asset),
                     field(after, ld.io_first), field(after, ld.io_second), field(after, ld.status),
                     field(after, ld.class1), field(after, ld.class11), field(after, ld.errors), file);
      }
      break;
    }
    uint32_t queue[4], queue_again[4], new_phase = 0;
    if (!read_guest(scene + ld.scene_queue, queue, sizeof queue)) break;
    // The hook id follows from the phase: phase 8 calls hook 32 + 8 = 40.
    if (!sv.call_title_function ||
        !sv.call_title_function(title_values::HOOK_LOADING_PHASE + phase, scene, nullptr, 0, &eax))
      title_mod_stop("VESK original loading phase invocation failed");
    if (!read_u32(scene + sc.scene_state, &new_phase)) break;
    if (new_phase != phase) {
      phase = new_phase;
      if (!step()) break;
      continue;
    }
    // The handler may have given the loader new work. That counts as progress, and the next pass
    // steps the loader.
    if (!read_u32(loader + ld.pending, &pending)) break;
    if (pending) {
      if (!step()) break;
      continue;
    }
    // Elsewhere, a handler that neither changed the phase nor started a load is finished for this
    // update. Phase 8 can also progress through its resource queue, so that is compared next.
    if (phase != 8) break;
    const bool read = read_guest(scene + ld.scene_queue, queue_again, sizeof queue_again);
    if (!read || std::memcmp(queue, queue_again, sizeof queue) == 0) {
      if (g_mods.resource_wait_lines < 16) {
        ++g_mods.resource_wait_lines;
        if (!read) std::memset(queue_again, 0, sizeof queue_again);
        std::fprintf(stderr, "[VESK RESOURCE WAIT] phase=%u queue=%u/%u pending=%u\n", phase, queue_again[2],
                     queue_again[1], queue_again[3]);
      }
      break;
    }
    if (!step()) break;
  }
  // The totals are updated before the early return, so updates that print nothing still count in
  // the next printed line.
  slot.total_steps += steps;
  slot.work += now() - t0;
  if (phase == slot.last_phase) return;
  std::fprintf(stderr,
               "[VESK LOAD] mission=%08x actor=%u phase=%u->%u steps=%u total_steps=%u elapsed_ms=%.3f work_ms=%.3f "
               "native_ms=%.3f quantum_ms=%.3f\n",
               id, 9 + index, entry_phase, phase, steps, slot.total_steps, ms(now() - slot.start), ms(slot.work),
               ms(g_mods.native_load_time - slot.native_snapshot), ms(now() - t0));
  slot.last_phase = phase;
}

// The result is always 0: in phase 0 that lets the dispatcher run the title's function, and in
// phase 1 any other value would stop the run.
int function_intercept(title_hook_call* call) {
  const title_mod_profile& p = *g_mods.profile;
  // Hold Start to skip reads the title's cutscene chain and its input
  // word: without them in the profile it stays inactive.
  if (g_mods.hold_skip && call->hook_id == title_values::HOOK_CUTSCENE_UPDATE && p.root_pointer && p.held_button_word &&
      p.cutscene.cutscene_tag)
    hold_to_skip(call);
  // Resource loader steps: the start time and the resource class travel in
  // the scratch from before the step to after it.
  if (call->phase == 0) {
    if (call->hook_id == title_values::HOOK_RESOURCE_LOADER_STEP && g_mods.seamless_loading) {
      uint32_t type = 0;
      // If the type word cannot be read, class 63 is recorded; the timing still works.
      const uint32_t resource_class =
          read_guest(call->entry_registers[TITLE_REG_ECX] + title_values::LOADER_TYPE, &type, 4)
              ? (type & title_values::LOADER_CLASS_MASK)
              : title_values::LOADER_CLASS_MASK;
      // Packs two values into one: clock 1000 and class 11 give 1000 * 64 + 11 = 64011. After the
      // step, shifting by 6 returns 1000 and masking with 63 returns 11.
      call->mod_scratch = (now() << 6) | resource_class;
    }
    return 0;
  }
  // A zero scratch means that phase 0 recorded no start, as when seamless loading is off.
  if (call->hook_id == title_values::HOOK_RESOURCE_LOADER_STEP && call->mod_scratch) {
    const uint64_t start = call->mod_scratch >> 6;
    g_mods.native_load_time += now() - start;
    load_cost_trace(uint32_t(call->mod_scratch & 63), start);
  }
  // Seamless loading needs the build's loading data.
  if (p.root_pointer && p.scene.scene_tag && p.loading.loader_bytes) seamless_loading(call);
  // Early Test Runs: before chapter 9 the Test Run menu's chapter query
  // reports chapter 9.
  if (g_mods.early_test_runs && call->hook_id == title_values::HOOK_CHAPTER_QUERY && nonzero(p.chapter_query_caller) &&
      call->caller == p.chapter_query_caller && call->entry_registers[TITLE_REG_ECX] == p.chapter_object &&
      call->registers[TITLE_REG_EAX] < title_values::CHAPTER_TEST_RUNS)
    call->registers[TITLE_REG_EAX] = title_values::CHAPTER_TEST_RUNS;
  // Boost effect: its request call asks for the native boost scene; the
  // title's own result is always 0.
  if (call->hook_id == title_values::HOOK_BOOST_EFFECT) {
    if (nonzero(p.boost_request_caller) && call->caller == p.boost_request_caller) {
      // The title's nonzero result is turned into a request before it is cleared, so the order of
      // these two lines matters.
      if (call->registers[TITLE_REG_EAX] != 0) g_mods.boost_request = 1;
      call->registers[TITLE_REG_EAX] = 0;
    } else if (nonzero(p.boost_other_caller) && call->caller == p.boost_other_caller) {
      call->registers[TITLE_REG_EAX] = 0;
    }
  }
  return 0;
}

// Static storage keeps the returned table valid after title_mods_attach returns; a later attach
// refills the same table.
title_mod_hooks g_hooks{};

}  // namespace

void title_mods_use_profile(const title_mod_profile* profile) { g_profile_override = profile; }

extern "C" {

// Never returns. Callers depend on this, since they go on to use values that were just found to be
// invalid.
void title_mod_stop(const char* message) {
  std::fprintf(stderr, "[TITLE MOD STOP] %s\n", message);
  std::fflush(stderr);
  std::exit(2);
}

const title_mod_hooks* title_mods_attach(const title_mod_services* services) {
  const char* plan_path = std::getenv("PLOV_PILOT_MOD_PLAN");
  const title_mod_profile* profile = g_profile_override ? g_profile_override : title_mod_build_profile();
  // Runs before g_mods is touched, so hooks never work with a profile from another build.
  if (!services || services->version != TITLE_MOD_ABI_VERSION || !services->build_identity ||
      !profile->build_identity || std::strcmp(services->build_identity, profile->build_identity) != 0)
    title_mod_stop("VESK visual mod identity mismatch");
  // Clears everything a previous attach left behind, including counters, saved menu keys and scene
  // records.
  g_mods = mod_state{};
  g_mods.services = services;
  g_mods.profile = profile;

  g_mods.seamless_loading =
      read_switch("PLOV_PILOT_TITLE_MOD_SEAMLESS_LOADING", true, "invalid Seamless Loading selection");
  if (g_mods.seamless_loading) {
    static const char* const k_extensions[] = {".adx"};
    if (!services->configure_resident_preload || !services->configure_resident_preload(1152, k_extensions, 1))
      title_mod_stop("VESK resident preload configuration rejected");
  }
  g_mods.early_test_runs =
      read_switch("PLOV_PILOT_TITLE_MOD_EARLY_TEST_RUNS", true, "invalid Early Test Runs selection");
  g_mods.skip_startup = read_switch("PLOV_PILOT_TITLE_MOD_SKIP_STARTUP", true, "invalid startup skip selection");
  g_mods.hold_skip =
      read_switch("PLOV_PILOT_TITLE_MOD_HOLD_SKIP_CUTSCENES", false, "invalid Hold Start to Skip selection");
  // hold_to_skip calls the title function service directly and measures the hold with the clock,
  // so both are required here.
  if (g_mods.hold_skip && (!services->call_title_function || !services->clock))
    title_mod_stop("cutscene completion service unavailable");

  // The trace variables are read only when a plan is given; without one they have no effect.
  if (plan_path && *plan_path) {
    apply_plan(plan_path, services);
    const char* trace = std::getenv("VESK_MOD_TRACE");
    if (trace && *trace) {
      const char* trigger = std::getenv("VESK_MOD_TRACE_TRIGGER");
      if (!trigger || !*trigger) title_mod_stop("VESK mod trace requires an explicit arm file");
      g_mods.trace = open_trace(trace);
      if (!g_mods.trace) title_mod_stop("VESK mod trace cannot be opened");
      g_mods.trace_trigger = trigger;
    }
  }

  g_hooks.version = TITLE_MOD_ABI_VERSION;
  // The transform hook is left null when neither widescreen nor the trace needs it. The draw hook
  // is always set because the boost pass depends on it.
  g_hooks.transform = (g_mods.aspect || g_mods.trace) ? transform_hook : nullptr;
  g_hooks.draw = draw_hook;
  g_hooks.frame = frame_hook;
  g_hooks.intercept = function_intercept;
  return &g_hooks;
}

}  // extern "C"
