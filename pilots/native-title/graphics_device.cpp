// The native graphics device: the check of the title's presentation
// parameters, the SDL2 game window with its window-state file, the host
// Direct3D 8 device, the four presentation surfaces with their image
// completion records, reset to a new size and the teardown at close.
#include <SDL2/SDL.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pilots/native-title/buffer_versions.h"
#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_backend.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/gaussian_resolve.h"
#include "pilots/native-title/gpu_completion.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/hd_replacements.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/mod_settings.h"
#include "pilots/native-title/native_vertex_buffers.h"
#include "pilots/native-title/render_epochs.h"
#include "pilots/native-title/render_planes.h"
#include "pilots/native-title/render_targets.h"
#include "pilots/native-title/renderer_handle.h"
#include "pilots/native-title/renderer_table.h"
#include "platform/d3d11/early_device.h"
#include "runtime/core/host/host_platform.h"

namespace gfx {
namespace {

// A null pointer or a size out of range answers kInvalid; parameters that are well formed but
// outside the supported set answer kNotImpl.
constexpr HRESULT kInvalid = E_INVALIDARG;
constexpr HRESULT kNotImpl = E_NOTIMPL;

// The words of the title's parameters that stay in use after validation. Closing the device puts
// these defaults back.
struct presentation_record {
  uint32_t width = 0, height = 0;
  uint32_t multisample = 0x0011;
  uint32_t auto_depth = 1;
  uint32_t flags = 0;
  uint32_t format = 0;
  // Holds 2 for the two-copy swap (count 2 with swap 3) and 0 otherwise, never 1, because
  // validation admits no other count with swap 3.
  uint32_t copy_count = 0;
};

// Slot 0 is the scene, slot 1 the presented copy or the gaussian target, slot 2 the default depth
// and slot 3 the second copy. A filled slot owns one texture reference of its own, plus one for
// each counted in layer_references.
struct surface_slot {
  rhi_texture* texture = nullptr;
  pilot_gfx_image_record* record = nullptr;
  uint32_t layer_references = 0;  // references the Direct3D 8 layer counts on the slot
};

// The rectangle is the last plain windowed placement. It is kept while the window is fullscreen,
// minimised or maximised, so the state file holds a placement that can be restored.
struct window_state {
  SDL_Window* window = nullptr;
  char path[4096] = {};
  uint32_t fullscreen = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;
  uint32_t shown = 0;
};

struct device_state {
  presentation_record presentation;
  surface_slot slots[4];
  d3d8_object* d3d8 = nullptr;
  d3d8_device_object* device = nullptr;
  // Set once the host device has been created and cleared by pilot_gfx_close_device; creation is
  // refused while it is set.
  uint32_t exists = 0;
  uint32_t plain_scene = 0, plain_depth = 0;
  // Counters start at 1. A reset or a close advances all five together, and
  // pilot_gfx_advance_generation moves a single one.
  uint64_t generations[5] = {1, 1, 1, 1, 1};
  int32_t colour_binding = 0;
  // build_slots sets -1 when the device has an automatic depth; 0 is the state after a close or a
  // reset without one.
  int32_t depth_binding = 0;
  rhi_owned<rhi_texture> own_depth;  // the default depth made when the host device made none
  rhi_owned<rhi_view> own_depth_view;
};

// No destructor runs at process exit, so the owned depth handles are released by
// pilot_gfx_close_device or a reset and not by static teardown, when the host device may already
// be gone.
[[clang::no_destroy]] device_state d;
window_state w;
// Value-initialised, so a hook that was not installed is null; callers test each one before use.
pilot_gfx_device_hooks hooks{};

// A missing plan counts as not enhanced, as does resolution 0 with supersampling 1.
bool plan_enhanced() {
  const pilot_visual_mod_plan* plan = pilot_gfx_render_plan();
  return plan && (plan->resolution != 0 || plan->supersampling != 1);
}

bool accepted_format(uint32_t f) { return f == 0x06 || f == 0x07 || f == 0x11 || f == 0x12 || f == 0x1E; }

void advance_generations() {
  for (uint64_t& g : d.generations) ++g;
}

// ------------------------------------------------------------ window-state file

// Reads a regular file of at most `limit` bytes without blocking on it.
bool read_small_file(const char* path, std::string& out, size_t limit) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. The type and size are
  // then checked on the descriptor, so they describe the very file that is read.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > limit) {
    close(fd);
    return false;
  }
  out.resize(size_t(st.st_size));
  // A read may return less than asked, so the loop goes on until the size seen by fstat is
  // reached. If the file shrank in the meantime, the read returns 0 and the string is trimmed to
  // what arrived.
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  close(fd);
  out.resize(got);
  return true;
}

// Skips white space, then reads one decimal number and leaves p just behind it. With "12 34" the
// first call gives 12 and the second 34; with "12x" the first gives 12 and the second fails at the
// "x".
bool parse_int(const char*& p, long& value) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  if (!*p) return false;
  char* end = nullptr;
  // strtol leaves errno alone on success, so an old ERANGE would otherwise reject a good number.
  // The INT32 bounds matter where long has 64 bits: 3000000000 parses there but does not fit the
  // int32_t it is stored in.
  errno = 0;
  value = std::strtol(p, &end, 10);
  if (end == p || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return false;
  p = end;
  return true;
}

}  // namespace
}  // namespace gfx

using gfx::d;
using gfx::w;

extern "C" {

// The table is copied, so the caller's structure need not outlive the call; null clears every
// hook.
void pilot_gfx_install_device_hooks(const pilot_gfx_device_hooks* hooks) {
  gfx::hooks = hooks ? *hooks : pilot_gfx_device_hooks{};
}
const pilot_gfx_device_hooks* pilot_gfx_installed_device_hooks() { return &gfx::hooks; }

// Accepts the header line followed by x, y, width, height and the fullscreen flag, for example
// "100 80 1280 720 0". The outputs are written only after everything has passed, so a refused text
// leaves them as they were.
int pilot_gfx_parse_window_state(const char* text, size_t length, int32_t placement[4], uint32_t* fullscreen) {
  static const char kHeader[] = "quorvin-window-sdl 1\n";
  // The copy adds a terminating NUL, which the scanning below relies on to stop; the caller's text
  // need not have one.
  const std::string s(text, length);
  // The first line, read as one line of at most 63 characters.
  const size_t eol = s.find('\n');
  if (eol == std::string::npos || eol > 62 || s.compare(0, eol + 1, kHeader) != 0) return 0;
  const char* p = s.c_str() + eol + 1;
  long v[5];
  for (long& value : v)
    if (!gfx::parse_int(p, value)) return 0;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  if (size_t(p - s.c_str()) != s.size()) return 0;  // something else follows, or an embedded NUL
  // Only the size and the flag are bounded. The position may be negative, as it is for a window on
  // a display left of or above the primary one.
  if (v[2] < 160 || v[2] > 32768 || v[3] < 120 || v[3] > 32768 || (v[4] != 0 && v[4] != 1)) return 0;
  for (int i = 0; i < 4; ++i) placement[i] = int32_t(v[i]);
  *fullscreen = uint32_t(v[4]);
  return 1;
}

// An ordinary file is replaced by writing a temporary file beside it and renaming that over it, so
// a reader finds either the old text or the complete new one. Returns 1 only when every step
// succeeded.
int pilot_gfx_write_window_state_file(const char* path, const int32_t placement[4], uint32_t fullscreen) {
  if (!path || !*path) return 0;
  char text[128];
  // The header must stay the same as kHeader in the parser. The longest text is 21 characters of
  // header, five numbers of up to 11 characters, four spaces and a newline, 81 in all, so it fits
  // the buffer.
  const int n = std::snprintf(text, sizeof text, "quorvin-window-sdl 1\n%d %d %d %d %d\n", placement[0], placement[1],
                              placement[2], placement[3], int(fullscreen));
  // A FIFO or device at the path is written through, never replaced.
  struct stat st{};
  // lstat does not follow a symbolic link, so a link takes the rename path below and is itself
  // replaced.
  if (lstat(path, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) {
    // With O_NONBLOCK, opening a FIFO that has no reader fails at once instead of holding up the
    // title.
    const int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return 0;
    const bool ok = write(fd, text, size_t(n)) == n;
    close(fd);
    return ok ? 1 : 0;
  }
  // The temporary name carries the process id; a stale file of that name (a
  // process id used again) is left alone and a further suffix tried.
  char temporary[4096 + 64];
  int fd = -1;
  for (uint32_t attempt = 0; attempt < 64 && fd < 0; ++attempt) {
    const int length = attempt == 0
                           ? std::snprintf(temporary, sizeof temporary, "%s.%ld.tmp", path, long(getpid()))
                           : std::snprintf(temporary, sizeof temporary, "%s.%ld.%u.tmp", path, long(getpid()), attempt);
    // A name cut short by the buffer would denote a different file, so it is refused.
    if (length < 0 || size_t(length) >= sizeof temporary) return 0;
    // O_EXCL makes an existing name fail with EEXIST, the one error that leads to another attempt.
    // The name lies in the target's own directory, which keeps the rename within one file system.
    fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return 0;
  }
  if (fd < 0) return 0;
  bool ok = write(fd, text, size_t(n)) == n;
  // The data is forced out before the rename, so the final name does not come to stand for
  // unwritten contents after a crash. With ok as the right-hand operand, fsync and close still run
  // after a failed write and the descriptor is not leaked.
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temporary, path) == 0;
  if (!ok) unlink(temporary);
  return ok ? 1 : 0;
}

// Does nothing without a path, that is, when no state file was named as the window opened.
void pilot_gfx_save_window_state() {
  if (!w.path[0] || !w.window) return;
  const uint32_t flags = SDL_GetWindowFlags(w.window);
  // A minimised, maximised or fullscreen window would report a rectangle that is not its normal
  // placement, so the remembered one is written instead.
  if (!w.fullscreen && !(flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED))) {
    SDL_GetWindowPosition(w.window, &w.x, &w.y);
    SDL_GetWindowSize(w.window, &w.width, &w.height);
  }
  const int32_t placement[4] = {w.x, w.y, w.width, w.height};
  pilot_gfx_write_window_state_file(w.path, placement, w.fullscreen);
}

void* pilot_gfx_window() { return w.window; }
uint32_t pilot_gfx_window_fullscreen() { return w.fullscreen; }
uint32_t pilot_gfx_window_shown() { return w.shown; }

// The window is created hidden, and the first call reveals it; further calls change nothing until
// a new window is opened.
void pilot_gfx_show_window() {
  if (!w.window || w.shown) return;
  SDL_ShowWindow(w.window);
  w.shown = 1;
}

// Alt+Return: leaves or enters desktop fullscreen; the flag flips only when
// the switch succeeded.
void pilot_gfx_toggle_fullscreen() {
  if (!w.window) return;
  if (w.fullscreen) {
    if (SDL_SetWindowFullscreen(w.window, 0) == 0) w.fullscreen = 0;
  } else {
    // The windowed rectangle is taken before the switch, because pilot_gfx_save_window_state no
    // longer reads it from SDL once the flag is set.
    SDL_GetWindowPosition(w.window, &w.x, &w.y);
    SDL_GetWindowSize(w.window, &w.width, &w.height);
    if (SDL_SetWindowFullscreen(w.window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0) w.fullscreen = 1;
  }
  pilot_gfx_save_window_state();
}

// ------------------------------------------------------------ validation

HRESULT pilot_gfx_validate_presentation(const uint32_t* p) {
  // The caller must supply 17 words: width, height, format, count, multisample, swap and then the
  // words checked below by index. Sizes run from 1 to 4096.
  if (!p || p[0] == 0 || p[0] > 4096 || p[1] == 0 || p[1] > 4096) return gfx::kInvalid;
  if (!gfx::accepted_format(p[2])) return gfx::kNotImpl;
  const uint32_t count = p[3], multisample = p[4], swap = p[5];
  // Two shapes pass: count 1 with swap 1 and either multisample value, or count 2 with swap 3 and
  // multisample 0x0011.
  if (count == 1) {
    if (multisample != 0x0011 && multisample != 0x2222) return gfx::kNotImpl;
    if (swap != 1) return gfx::kNotImpl;
  } else if (count != 2 || swap != 3 || multisample != 0x0011) {
    return gfx::kNotImpl;
  }
  if (p[6] != 0 || p[7] != 0) return gfx::kNotImpl;
  // Word 8 turns the automatic depth on, and word 9 is its format, which must be one of two values
  // when it is on and 0 when it is off.
  if (p[8] > 1 || (p[8] == 1 && p[9] != 0x2A && p[9] != 0x2E) || (p[8] == 0 && p[9] != 0)) return gfx::kNotImpl;
  // Only bits of 0x170 may be set, and 0x20 and 0x40 exclude each other: 0x50 passes, 0x60 does
  // not.
  if ((p[10] & ~0x170u) != 0 || (p[10] & 0x60u) == 0x60u) return gfx::kNotImpl;
  if (p[11] != 0 && p[11] != 60) return gfx::kNotImpl;
  if (p[12] != 1 && p[12] != 0x80000000u) return gfx::kNotImpl;
  for (int i = 13; i < 17; ++i)
    if (p[i] != 0) return gfx::kNotImpl;
  // The 0x2222 mode has half the general size limit and cannot be combined with an enhanced render
  // plan.
  if (multisample == 0x2222 && (p[0] > 2048 || p[1] > 2048)) return gfx::kNotImpl;
  if (multisample == 0x2222 && gfx::plan_enhanced()) return gfx::kNotImpl;
  return S_OK;
}

// ------------------------------------------------------------ surfaces

namespace {

// The record starts with one reference, which belongs to the slot that receives it. Identities
// count up from 2^63 + 1. Returns null when memory runs out.
pilot_gfx_image_record* new_record() {
  static uint64_t identities = uint64_t(1) << 63;  // apart from the native textures' identities
  return new (std::nothrow) pilot_gfx_image_record{0, 0, ++identities, 1};
}

// Gives up one reference and clears the caller's pointer, even if others still hold the record.
// Null is accepted.
void release_record(pilot_gfx_image_record*& r) {
  if (!r) return;
  if (r->references == 0) pilot_gfx_stop("invalid image completion release");
  if (--r->references == 0) {
    // The plane is looked up by the record, so it has to be dropped while the record still exists.
    pilot_native_image_plane_drop(r);
    delete r;
  }
  r = nullptr;
}

// A texture with another's description, sampled only.
rhi_texture* presented_copy_of(rhi_texture* scene) {
  // The size and format come from the scene, while the bind flags, usage, CPU access and cube flag
  // are replaced. The caller owns the result, which is null on failure.
  rhi_texture_description desc{};
  rhi_texture_desc(scene, &desc);
  desc.bind_flags = D3D11_BIND_SHADER_RESOURCE;
  desc.usage = 0;
  desc.cpu_access = 0;
  desc.cube = 0;
  return rhi_create_texture(&desc, nullptr);
}

// True for a single-sample 2D texture with one mip level and one layer in either of the two
// formats. A w0 of 0 leaves the size unchecked.
bool plain_texture(rhi_texture* t, uint32_t f1, uint32_t f2, uint32_t w0, uint32_t h0) {
  if (!t) return false;
  rhi_texture_description desc{};
  rhi_texture_desc(t, &desc);
  if (desc.type != RHI_TEXTURE_2D || desc.mip_levels != 1 || desc.depth_or_array > 1 || desc.sample_count > 1 ||
      desc.sample_quality != 0 || desc.cube)
    return false;
  if (desc.format != f1 && desc.format != f2) return false;
  return w0 == 0 || (desc.width == w0 && desc.height == h0);
}

void compute_plain_flags() {
  // Reads slots 0 and 2, so build_slots fills both before calling this. The scene must be exactly
  // 640 by 480; the depth may have any size.
  d.plain_scene = d3d8_scene_width() == 640 && d3d8_scene_height() == 480 &&
                  plain_texture(d.slots[0].texture, 28, 28, d3d8_scene_width(), d3d8_scene_height());
  d.plain_depth = plain_texture(d.slots[2].texture, 44, 45, 0, 0);
}

// The host device's automatic depth: the scene's own, or one made here at
// the scene size when the host device made none.
rhi_texture* default_depth() {
  // The reference returned is a new one for the slot. Where the depth is made here, d.own_depth
  // keeps its own reference besides, so releasing the slot does not free it.
  d3d8_scene_record* scene = d3d8_scene_surface();
  if (scene->depth_view && scene->depth) return rhi_retain_texture(scene->depth);
  if (!d.own_depth) {
    const rhi_texture_description desc =
        rhi_texture_2d(scene->scene_width, scene->scene_height, 45, D3D11_BIND_DEPTH_STENCIL);
    d.own_depth.reset(rhi_create_texture(&desc, nullptr));
    if (d.own_depth) d.own_depth_view.reset(rhi_create_view(d.own_depth, RHI_VIEW_DEPTH_STENCIL, nullptr));
    // The view stays null if either the texture or the view could not be made, so one test covers
    // both failures.
    if (!d.own_depth_view) pilot_gfx_stop("native default depth surface is absent");
  }
  // Binds the scene's colour together with this depth, since the host device had no depth of its
  // own to bind.
  rhi_set_render_target(scene->colour_rtv, d.own_depth_view);
  return rhi_retain_texture(d.own_depth);
}

void release_own_depth() {
  d.own_depth_view.reset();
  d.own_depth.reset();
}

// With check_layer, a reference still counted for the layer stops the program. Otherwise the
// layer's references are released first, then the slot's own, then its record.
void release_slots(bool check_layer) {
  for (gfx::surface_slot& s : d.slots) {
    if (check_layer && s.layer_references) pilot_gfx_stop("device close with outstanding surface ownership");
    for (; s.layer_references; --s.layer_references)
      if (s.texture) rhi_release_texture(s.texture);
    if (s.texture) rhi_release_texture(s.texture);
    s.texture = nullptr;
    release_record(s.record);
  }
}

// Builds slots 0..3 of a live host device.
HRESULT build_slots() {
  // The default depth comes first because compute_plain_flags examines it. A failure part way
  // leaves the slots built so far in place; pilot_gfx_create_device answers that by closing the
  // device, which releases them.
  const gfx::presentation_record& p = d.presentation;
  if (p.auto_depth) {
    d.slots[2].texture = default_depth();
    d.depth_binding = -1;
  }
  rhi_texture* scene = d3d8_scene_target();
  if (!scene) return E_FAIL;
  d.slots[0].texture = rhi_retain_texture(scene);
  compute_plain_flags();
  if (p.multisample == 0x2222) {
    // In this mode surface 1 is the gaussian target at the title's size rather than a copy shaped
    // like the scene, and there is no surface 3.
    if (pilot_gfx_guest_gaussian_init(p.width, p.height) != S_OK) return E_FAIL;
    d.slots[1].texture = rhi_retain_texture(pilot_gfx_guest_gaussian_target());
  } else {
    d.slots[1].texture = presented_copy_of(scene);
    if (!d.slots[1].texture) return E_OUTOFMEMORY;
    if (p.copy_count == 2) {
      d.slots[3].texture = presented_copy_of(scene);
      if (!d.slots[3].texture) return E_OUTOFMEMORY;
    }
  }
  // Only filled slots get a record, so a null record marks an absent surface in the queries below.
  for (gfx::surface_slot& s : d.slots) {
    if (!s.texture) continue;
    s.record = new_record();
    if (!s.record) return E_OUTOFMEMORY;
  }
  // Each surface gets its render plane at the scene's size.
  for (gfx::surface_slot& s : d.slots)
    if (s.texture)
      pilot_native_plane_select(s.record, static_cast<ID3D11Texture2D*>(d3d11_texture_resource(s.texture)),
                                d3d8_scene_width(), d3d8_scene_height());
  return S_OK;
}

}  // namespace

// The pointer is borrowed: no reference is added, and a reset or close ends its validity. An index
// above 3 or an empty slot gives null.
rhi_texture* pilot_gfx_surface_texture(uint32_t index) { return index < 4 ? d.slots[index].texture : nullptr; }

pilot_gfx_image_record* pilot_gfx_surface_image(uint32_t index) { return index < 4 ? d.slots[index].record : nullptr; }

// Hands out pointers into the record itself. They follow the record when the copies are swapped,
// not the slot index, and last only as long as the record.
int pilot_gfx_surface_serials(uint32_t index, uint64_t** last_use, uint64_t** last_write) {
  if (index > 3 || !d.slots[index].record) return 0;
  if (last_use) *last_use = &d.slots[index].record->last_use;
  if (last_write) *last_write = &d.slots[index].record->last_write;
  return 1;
}

// Presentation surfaces 1 and 3 change places with their records; the
// layer's references move with them.
void pilot_gfx_swap_presented_copies() {
  gfx::surface_slot& a = d.slots[1];
  gfx::surface_slot& b = d.slots[3];
  if (!a.texture || !b.texture) return;
  // The counts stay with the slot index while the textures change beneath them. If slot 1 counts 2
  // and slot 3 counts 0, the old texture of slot 1 loses two references and the other gains two;
  // after the swap slot 1 still counts 2, now on its new texture. The slot's own reference keeps
  // either texture from reaching zero on the way.
  for (uint32_t i = 0; i < a.layer_references; ++i) {
    rhi_release_texture(a.texture);
    rhi_retain_texture(b.texture);
  }
  for (uint32_t i = 0; i < b.layer_references; ++i) {
    rhi_release_texture(b.texture);
    rhi_retain_texture(a.texture);
  }
  std::swap(a.texture, b.texture);
  std::swap(a.record, b.record);
}

void pilot_gfx_presentation_record(uint32_t out[7]) {
  const gfx::presentation_record& p = d.presentation;
  const uint32_t v[7] = {p.width, p.height, p.multisample, p.auto_depth, p.flags, p.format, p.copy_count};
  std::memcpy(out, v, sizeof v);
}

void pilot_gfx_set_target_bindings(int32_t colour, int32_t depth) {
  d.colour_binding = colour;
  d.depth_binding = depth;
}

void pilot_gfx_target_bindings(int32_t* colour, int32_t* depth) {
  if (colour) *colour = d.colour_binding;
  if (depth) *depth = d.depth_binding;
}

// Makes the same choice as default_depth between the scene's view and the one made here; the two
// tests must stay alike, or the view would not belong to the texture in slot 2.
rhi_view* pilot_gfx_default_depth_view() {
  const d3d8_scene_record* scene = d3d8_scene_surface();
  return scene->depth_view && scene->depth ? scene->depth_view : d.own_depth_view;
}

int pilot_gfx_has_default_depth() { return d.presentation.auto_depth ? 1 : 0; }
int pilot_gfx_device_live() { return d.exists ? 1 : 0; }
int pilot_gfx_plain_scene() { return int(d.plain_scene); }
int pilot_gfx_plain_depth() { return int(d.plain_depth); }
d3d8_device_object* pilot_gfx_host_device() { return d.device; }

int pilot_gfx_device_generation(uint64_t* out) {
  if (out) std::memcpy(out, d.generations, sizeof d.generations);
  return 1;
}

void pilot_gfx_advance_generation(uint32_t which) {
  if (which < 5) ++d.generations[which];
}

// Moves the texture's reference count and the layer's count together and returns the layer's
// count, so the first reference gives 1 whatever else holds the texture. Releasing more than was
// taken stops the program.
uint32_t pilot_gfx_surface_reference(uint32_t index, int up) {
  if (index > 3 || !d.slots[index].texture) pilot_gfx_stop("unowned presentation surface reference");
  gfx::surface_slot& s = d.slots[index];
  if (up) {
    rhi_retain_texture(s.texture);
    return ++s.layer_references;
  }
  if (s.layer_references == 0) pilot_gfx_stop("invalid presentation surface release");
  rhi_release_texture(s.texture);
  return --s.layer_references;
}

// Kind 0 gives the last submitted serial and ignores the index; kinds 1, 2 and 3 give the last use
// of a surface, a native texture and a vertex buffer.
uint64_t pilot_gfx_completion_serial(uint32_t kind, uint32_t index) {
  if (!d.exists) pilot_gfx_stop("completion query before device creation");
  switch (kind) {
    case 0:
      return pilot_gfx_submitted_serial();
    case 1:
      if (index > 3 || !d.slots[index].record) pilot_gfx_stop("unowned surface completion query");
      return d.slots[index].record->last_use;
    case 2:
      if (!gfx::hooks.texture_last_use) pilot_gfx_stop("unowned native texture");
      return gfx::hooks.texture_last_use(index);
    case 3:
      return pilot_gfx_vertex_buffer_last_use(index);
    default:
      pilot_gfx_stop("invalid completion resource kind");
  }
}

// ------------------------------------------------------------ window

namespace {

// Places a window from an accepted state file: at its position when some
// display's usable bounds meet the saved rectangle, else centred.
void place_from_state(const int32_t placement[4], uint32_t fullscreen) {
  w.x = placement[0];
  w.y = placement[1];
  w.width = placement[2];
  w.height = placement[3];
  SDL_SetWindowSize(w.window, w.width, w.height);
  const SDL_Rect saved{w.x, w.y, w.width, w.height};
  bool on_display = false;
  // SDL returns a negative number on failure; the loop then does not run and the window is
  // centred.
  const int displays = SDL_GetNumVideoDisplays();
  for (int i = 0; i < displays && !on_display; ++i) {
    SDL_Rect bounds;
    // Any overlap is enough. A window saved at x 3000 with a width of 1280 misses a lone display
    // 1920 wide and is centred.
    if (SDL_GetDisplayUsableBounds(i, &bounds) == 0 && SDL_HasIntersection(&bounds, &saved)) on_display = true;
  }
  if (on_display)
    SDL_SetWindowPosition(w.window, w.x, w.y);
  else
    SDL_SetWindowPosition(w.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  // Comes after size and position, so the window has its windowed rectangle to return to on
  // leaving fullscreen.
  if (fullscreen && SDL_SetWindowFullscreen(w.window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0) w.fullscreen = 1;
}

HRESULT open_window(uint32_t width, uint32_t height) {
  // The window opens once the device start-up makes ahead has enumerated
  // Vulkan's devices (see early_device.h).
  plov::d3d11::wait_early_enumeration();
  // A display that cannot open is said once, as a window that cannot open is:
  // the title then runs on without a device, which a replay of a run that had
  // one can only report as a divergence.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "[WINDOW STOP] %s\n", SDL_GetError());
    std::fflush(stderr);
    return E_FAIL;
  }
  char title[1025] = "Xbox native reference";
  // The title arrives as wide characters, each taken as one whole code point, and is encoded here
  // as UTF-8 for SDL. A null title from the hook gives an empty one.
  if (gfx::hooks.window_title) {
    const wchar_t* wide = gfx::hooks.window_title();
    size_t at = 0;
    for (; wide && *wide; ++wide) {
      const uint32_t c = uint32_t(*wide);
      char bytes[4];
      size_t n;
      if (c < 0x80) {
        bytes[0] = char(c);
        n = 1;
      } else if (c < 0x800) {
        // For example U+00E9 becomes C3 A9: the upper bits give 3 and the low six give 29
        // hexadecimal.
        bytes[0] = char(0xC0 | c >> 6), bytes[1] = char(0x80 | (c & 0x3F));
        n = 2;
      } else if (c < 0x10000) {
        // Surrogate halves are not characters and have no valid UTF-8 form.
        if (c >= 0xD800 && c < 0xE000) return E_INVALIDARG;
        bytes[0] = char(0xE0 | c >> 12), bytes[1] = char(0x80 | (c >> 6 & 0x3F)), bytes[2] = char(0x80 | (c & 0x3F));
        n = 3;
      } else if (c < 0x110000) {
        bytes[0] = char(0xF0 | c >> 18), bytes[1] = char(0x80 | (c >> 12 & 0x3F));
        bytes[2] = char(0x80 | (c >> 6 & 0x3F)), bytes[3] = char(0x80 | (c & 0x3F));
        n = 4;
      } else {
        return E_INVALIDARG;
      }
      // Leaves the last of the 1025 bytes for the terminating NUL.
      if (at + n > 1024) return E_INVALIDARG;
      std::memcpy(title + at, bytes, n);
      at += n;
    }
    title[at] = 0;
  }
  int ww = int(width), wh = int(height);
  uint32_t presentation[3];
  pilot_gfx_presentation(presentation);
  // The first two values are an aspect ratio and the third a height: 16, 9 and 1080 give 1920 by
  // 1080. If any is 0, the title's own size is used.
  if (presentation[0] && presentation[1] && presentation[2]) {
    wh = int(presentation[2]);
    ww = int(uint64_t(wh) * presentation[0] / presentation[1]);
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
      // Width is limited first, then height, each time scaling the other side to keep the ratio.
      // On a usable area of 1920 by 1040 the limits are 1888 and 976, so 1920 by 1080 becomes 1888
      // by 1062 and then 1735 by 976.
      const int limit_w = usable.w - 32, limit_h = usable.h - 64;
      if (limit_w > 0 && ww > limit_w) {
        wh = int(int64_t(wh) * limit_w / ww);
        ww = limit_w;
      }
      if (limit_h > 0 && wh > limit_h) {
        ww = int(int64_t(ww) * limit_h / wh);
        wh = limit_h;
      }
    }
  }
  SDL_Window* window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, ww, wh,
                                        SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
  if (!window) {
    std::fprintf(stderr, "[WINDOW STOP] %s\n", SDL_GetError());
    std::fflush(stderr);
    return E_FAIL;
  }
  // Starts from a clean state, so no path or fullscreen flag of an earlier window carries over.
  w = gfx::window_state{};
  w.window = window;
  SDL_GetWindowPosition(window, &w.x, &w.y);
  SDL_GetWindowSize(window, &w.width, &w.height);
  if (gfx::hooks.note_window_created) gfx::hooks.note_window_created(1);

  const char* path = std::getenv("PLOV_PILOT_WINDOW_STATE");
  if (path && std::strlen(path) <= 4095) {
    // The path is kept even if the file is absent or refused, so that a later save creates it. A
    // path of up to 4095 characters fits with its NUL.
    std::strcpy(w.path, path);
    std::string text;
    int32_t placement[4];
    uint32_t fullscreen = 0;
    if (gfx::read_small_file(path, text, 4096) &&
        pilot_gfx_parse_window_state(text.data(), text.size(), placement, &fullscreen))
      place_from_state(placement, fullscreen);
  }
  return S_OK;
}

void close_window() {
  if (!w.window) return;
  // The placement is asked of SDL, so it must be saved before the window is destroyed.
  pilot_gfx_save_window_state();
  SDL_DestroyWindow(w.window);
  w.window = nullptr;
  w.shown = 0;
  if (gfx::hooks.note_window_created) gfx::hooks.note_window_created(0);
}

}  // namespace

// ------------------------------------------------------------ device

void pilot_gfx_flush_draws() {
  // The hook goes first, so that the epoch check sees whatever its draws left pending.
  if (gfx::hooks.flush_draws) gfx::hooks.flush_draws();
  pilot_native_epoch_flush_if_pending();
}

// Also serves as the cleanup for a creation that failed part way, hence the null tests on the
// device and the Direct3D object. Resources go before the device, and the device before the window
// it presents to.
void pilot_gfx_close_device() {
  if (gfx::hooks.flush_draws) gfx::hooks.flush_draws();
  pilot_native_epoch_release_all();
  pilot_native_cb_version_reset();
  pilot_native_cb_version_barrier(nullptr);
  pilot_native_cb_set_upload_hook(nullptr);
  // The mirror is unbound only if it follows this device's context; a binding to another context
  // is left alone.
  if (ID3D11DeviceContext* mirrored = pilot_native_ctx_mirror_context();
      mirrored && mirrored == d3d8_GetD3D11ImmediateContext())
    pilot_native_ctx_mirror_bind(nullptr);
  // Every outstanding completion entry is waited for before anything goes.
  pilot_gfx_completion_close();
  pilot_gfx_release_vertex_buffers();
  if (gfx::hooks.release_textures) gfx::hooks.release_textures();
  pilot_gfx_hd_device_close();
  // Layer references still counted at this point stop the program, because their holders would be
  // left with surfaces of a closed device.
  release_slots(true);
  pilot_gfx_guest_gaussian_release();
  release_own_depth();
  pilot_native_planes_release_all();
  d.colour_binding = 0;
  d.depth_binding = 0;
  d.plain_scene = d.plain_depth = 0;
  d.presentation = gfx::presentation_record{};
  // The device is released before the Direct3D object that created it.
  if (d.device) dev_Release(d.device);
  d.device = nullptr;
  if (d.d3d8) d3d8_Release(d.d3d8);
  d.d3d8 = nullptr;
  d.exists = 0;
  pilot_gfx_set_device_window(nullptr, 0);
  close_window();
  // Values taken by pilot_gfx_device_generation before the close no longer match afterwards.
  gfx::advance_generations();
}

// Refuses a second device while one is live. Once the window is open, the failures of the later
// steps go through pilot_gfx_close_device, which closes the window as well.
HRESULT pilot_gfx_create_device(const uint32_t* p) {
  if (d.exists || !p) return E_INVALIDARG;
  if (const HRESULT hr = pilot_gfx_validate_presentation(p); hr != S_OK) return hr;
  gfx::presentation_record& r = d.presentation;
  r.width = p[0];
  r.height = p[1];
  r.format = p[2];
  r.multisample = p[4];
  r.auto_depth = p[8];
  r.flags = p[10];
  r.copy_count = p[5] == 3 ? p[3] : 0;
  if (!w.window)
    if (const HRESULT hr = open_window(p[0], p[1]); hr != S_OK) {
      // No device or window exists yet, so putting the record back is all the undoing needed.
      d.presentation = gfx::presentation_record{};
      return hr;
    }
  if (std::getenv("PLOV_PILOT_BOOT_MODULE")) pilot_gfx_stop("native Linux startup intro module is unavailable");
  d.d3d8 = d3d8_create();
  if (!d.d3d8) {
    pilot_gfx_close_device();
    return E_OUTOFMEMORY;
  }
  d3d8_presentation_parameters host{p[0], p[1], p[2], p[3], p[4], p[5], w.window, 1};
  if (const HRESULT hr = d3d8_CreateDevice(d.d3d8, 0, 1, w.window, 0, &host, &d.device); hr < 0) {
    // Cleared so that the close does not try to release a device that was never made.
    d.device = nullptr;
    pilot_gfx_close_device();
    return hr;
  }
  d.exists = 1;
  if (IDXGISwapChain* chain = d3d11_swap_chain()) {
    IDXGIFactory* factory = nullptr;
    if (SUCCEEDED(chain->GetParent(IID_IDXGIFactory, reinterpret_cast<void**>(&factory))) && factory) {
      // Keeps DXGI from acting on Alt+Enter itself, which would compete with
      // pilot_gfx_toggle_fullscreen. GetParent added a reference to the factory, so it is released
      // whether or not this succeeds.
      const HRESULT hr = factory->MakeWindowAssociation(reinterpret_cast<HWND>(w.window),
                                                        DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER);
      factory->Release();
      if (FAILED(hr)) {
        pilot_gfx_close_device();
        return hr;
      }
    }
  }
  // Replicas borrow buffer versions; a change to a borrowed one flushes first.
  // The mirror of the immediate context spares draw preparation and the
  // epochs their queries of it (PLOV_PILOT_NATIVE_STATE_OWNER "0" keeps it off).
  if (pilot_native_planes_on() && pilot_native_plan_enhanced()) {
    pilot_native_cb_version_barrier(pilot_native_cb_epoch_barrier);
    const char* owner = std::getenv("PLOV_PILOT_NATIVE_STATE_OWNER");
    // The mirror is bound when the variable is unset or exactly "1"; any other value, not just
    // "0", leaves it off.
    if (!owner || std::strcmp(owner, "1") == 0) pilot_native_ctx_mirror_bind(d3d8_GetD3D11ImmediateContext());
  }
  if (const HRESULT hr = build_slots(); hr != S_OK) {
    pilot_gfx_close_device();
    return hr;
  }
  d.colour_binding = 0;
  return S_OK;
}

// Keeps the window and the host device and rebuilds the four slots at the new size. Draws are
// flushed and the generations advanced before any check, so both happen even when the reset is
// then refused.
HRESULT pilot_gfx_reset(const uint32_t* p) {
  if (gfx::hooks.flush_draws) gfx::hooks.flush_draws();
  gfx::advance_generations();
  if (!d.exists) return E_FAIL;
  // The two-copy swap is supported at creation only: a device that has it cannot be reset, nor can
  // a reset ask for it.
  if (d.presentation.copy_count == 2) return E_NOTIMPL;
  if (!p) return E_INVALIDARG;
  if (p[3] == 2) return E_NOTIMPL;
  uint32_t fixed[17];
  // Validation runs on a copy with the count forced to 1, so a count of 0 passes as 1 and the
  // caller's words are not altered.
  std::memcpy(fixed, p, sizeof fixed);
  fixed[3] = 1;
  if (const HRESULT hr = pilot_gfx_validate_presentation(fixed); hr != S_OK) return hr;
  if (!gfx::hooks.resize_scene) return E_NOTIMPL;
  const gfx::presentation_record old = d.presentation;
  gfx::presentation_record next = old;
  next.width = p[0];
  next.height = p[1];
  next.format = p[2];
  next.multisample = p[4];
  next.auto_depth = p[8];
  next.flags = p[10];
  next.copy_count = 0;
  // Set before the hook runs, so that anything reading the record during the resize sees the new
  // size; a failed resize puts the old one back with the slots still untouched.
  d.presentation = next;
  pilot_gfx_depth_grid_release();  // the default depth it copies is rebuilt
  if (const HRESULT hr = gfx::hooks.resize_scene(p[0], p[1], p[2]); hr != S_OK) {
    d.presentation = old;
    return hr;
  }
  // The layer's references leave the old textures; new slots are built.
  for (gfx::surface_slot& s : d.slots) {
    // The counts end at 0, so pilot_gfx_surface_reference starts again from 1 on the new textures,
    // and release_slots finds just the slots' own references.
    for (; s.layer_references; --s.layer_references) rhi_release_texture(s.texture);
  }
  release_slots(false);
  pilot_gfx_guest_gaussian_release();
  release_own_depth();
  d.colour_binding = 0;
  d.depth_binding = 0;
  if (const HRESULT hr = build_slots(); hr != S_OK) return hr;
  return S_OK;
}

}  // extern "C"
