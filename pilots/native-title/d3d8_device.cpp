// The host Direct3D 8 object and device: one static IDirect3D8, one static
// device whose method table follows the interface's slot order, the whole
// fixed-function state the translated shaders read, the scene colour target
// the device draws into, and the accessors shader translation reads.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <array>
#include <string>
#include <utility>

#include "pilots/native-title/clears.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_resources.h"
#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/display_settings.h"
#include "pilots/native-title/draw_submission.h"
#include "pilots/native-title/frame_end.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/internal_passes.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/placement_2d.h"
#include "pilots/native-title/raster_constants.h"
#include "pilots/native-title/render_planes.h"
#include "pilots/native-title/render_targets.h"
#include "pilots/native-title/renderer_handle.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/stage_views.h"
#include "pilots/native-title/user_vertices.h"
#include "pilots/native-title/visual_passes.h"
#include "pilots/native-title/d3d11_backend.h"

namespace {

// The position in this list is the method's slot number, and device_table fills slots by the same
// numbers, so an entry added or moved here shifts every name after it. For example, entry 12 is
// dev_Clear and slot 12 holds dev_Clear.
constexpr const char* kDeviceNames[59] = {"dev_QueryInterface",
                                          "dev_AddRef",
                                          "dev_Release",
                                          "dev_GetDirect3D",
                                          "dev_GetDeviceCaps",
                                          "dev_GetDisplayMode",
                                          "dev_GetCreationParameters",
                                          "dev_Reset",
                                          "dev_Present",
                                          "dev_GetBackBuffer",
                                          "dev_BeginScene",
                                          "dev_EndScene",
                                          "dev_Clear",
                                          "dev_SetTransform",
                                          "dev_GetTransform",
                                          "dev_SetRenderState",
                                          "dev_GetRenderState",
                                          "dev_SetTextureStageState",
                                          "dev_GetTextureStageState",
                                          "dev_SetTexture",
                                          "dev_GetTexture",
                                          "dev_SetStreamSource",
                                          "dev_GetStreamSource",
                                          "dev_SetIndices",
                                          "dev_GetIndices",
                                          "dev_DrawPrimitive",
                                          "dev_DrawIndexedPrimitive",
                                          "dev_DrawPrimitiveUP",
                                          "dev_DrawIndexedPrimitiveUP",
                                          "dev_CreateTexture",
                                          "dev_CreateVertexBuffer",
                                          "dev_CreateIndexBuffer",
                                          "dev_CreateRenderTarget",
                                          "dev_CreateDepthStencilSurface",
                                          "dev_SetRenderTarget",
                                          "dev_GetRenderTarget",
                                          "dev_GetDepthStencilSurface",
                                          "dev_SetViewport",
                                          "dev_GetViewport",
                                          "dev_SetMaterial",
                                          "dev_GetMaterial",
                                          "dev_SetLight",
                                          "dev_GetLight",
                                          "dev_LightEnable",
                                          "dev_SetVertexShader",
                                          "dev_GetVertexShader",
                                          "dev_SetVertexShaderConstant",
                                          "dev_SetPixelShader",
                                          "dev_GetPixelShader",
                                          "dev_SetPixelShaderConstant",
                                          "dev_SetGammaRamp",
                                          "dev_GetGammaRamp",
                                          "dev_SetPalette",
                                          "dev_BeginPush",
                                          "dev_EndPush",
                                          "dev_Swap",
                                          "dev_CreateImageSurface",
                                          "dev_CreateCubeTexture",
                                          "dev_CreateVolumeTexture"};
// Same rule as the device names: the index is the slot in d3d8_object_methods.
constexpr const char* kObjectNames[4] = {"d3d8_QueryInterface", "d3d8_AddRef", "d3d8_Release", "d3d8_CreateDevice"};

// Each slot gets its own instantiation, so the stop message can name the exact method that was
// called. The function takes no arguments although callers reach it through other signatures; it
// stops before any argument or result matters.
template <const char* const* Names, int Slot>
void stub() {
  pilot_gfx_stop((std::string("unqualified backend method: ") + Names[Slot]).c_str());
}

// Methods have different signatures, so each is cast to one pointer type that a single table can
// hold. A caller has to cast back to the right signature for the slot.
template <typename F>
const void* slot(F f) {
  return reinterpret_cast<const void*>(f);
}

// Expands the index pack into one stub per slot: 59 indices give an array of 59 pointers, where
// element 12 reports the thirteenth name.
template <std::size_t... I>
auto device_stubs(std::index_sequence<I...>) {
  return std::array<const void*, sizeof...(I)>{reinterpret_cast<const void*>(stub<kDeviceNames, int(I)>)...};
}

// Render-state numbers of the desktop interface the device keeps.
enum : uint32_t {
  // These values index render_states directly, so they have to stay below 256. The last two bound
  // an inclusive range: a write from 198 to 253 also marks the combiners dirty in
  // dev_SetRenderState.
  kZEnable = 7,
  kFillMode = 8,
  kShadeMode = 9,
  kZWriteEnable = 14,
  kSourceBlend = 19,
  kDestinationBlend = 20,
  kCullMode = 22,
  kZFunction = 23,
  kAlphaFunction = 25,
  kColourWriteEnable = 168,
  kFirstCombinerState = 198,
  kLastCombinerState = 253,
};

}  // namespace
namespace gfx {
// Starts with hooks that stop with the name of the function needed, so using the device before
// d3d8_install_shader_hooks fails loudly at the first hook called.
d3d8_shader_hooks shader_hooks = d3d8_default_shader_hooks();
// Until the shader stages are installed there is nothing of theirs to tell.
d3d8_shader_links shader_links = {[](const float*) {},
                                  [] {},
                                  []() -> uint32_t { pilot_gfx_stop("shader translation: nv2a_combiners_program"); },
                                  [](uint32_t) { pilot_gfx_stop("shader translation: nv2a_combiners_set_program"); },
                                  [](uint32_t, const float (*)[4]) {},
                                  [](int) {},
                                  [] { return 0; }};
}  // namespace gfx
namespace {

// All device state lives in one static instance, because the device object handed to callers
// carries only a method table. The methods therefore ignore their object argument and work on
// this.
struct Device {
  // d3d8_CreateDevice zeroes this member as a whole. Anything that has to outlive a new creation
  // belongs outside it.
  d3d8_device_state state;
  // Kept across creations.
  uint32_t logical_width, logical_height;
  d3d8_texture* stage_textures[4];
  // When set, dev_Clear clears this surface's colour view instead of the scene's, and
  // d3d8_draws_to_screen returns 0. Null means the scene target is in use.
  d3d8_surface* target_override;
  // This and device_depth each own a reference, even when both name the same surface, as they do
  // after a resize with depth. Releasing one must not be taken to cover the other.
  d3d8_surface* current_depth;
  d3d8_surface* device_depth;
  // The bound pair is borrowed, with no reference held. It exists so dev_SetTexture can tell
  // whether a texture is also the current target, so whoever changes the binding has to keep it up
  // to date.
  rhi_texture* bound_colour;
  rhi_texture* bound_depth;
  rhi_owned<rhi_texture> default_stage_texture;
  rhi_owned<rhi_view> default_stage_view;
  // Remembers that creation was attempted, so a failure is not repeated on each empty stage.
  // teardown clears it for the next device.
  bool default_stage_tried;
  d3d8_device_counters counters;
  int exists;
};
// The attribute suppresses the destructor at exit. Without it the owned texture and view would be
// released during static destruction, possibly after the backend they belong to is gone; teardown
// releases them instead.
[[clang::no_destroy]] Device g{};
d3d8_object g_object{};
d3d8_device_object g_device{};

// Takes the pointer by reference and clears it, so calling it again on the same field does
// nothing.
void release_surface(d3d8_surface*& s) {
  if (s) d3d8_sf_Release(s);
  s = nullptr;
}

// Views go before the textures they look into, and each pointer is cleared once released. Null
// entries are skipped, which lets create_scene_target use this on a half-built scene.
void release_scene(d3d8_scene_record& scene) {
  for (rhi_view** v : {&scene.depth_view, &scene.colour_srv, &scene.colour_rtv})
    if (*v) rhi_release_view(*v), *v = nullptr;
  for (rhi_texture** t : {&scene.depth, &scene.colour})
    if (*t) rhi_release_texture(*t), *t = nullptr;
}

// The colour target the device draws into at the scene size, bound with no depth.
HRESULT create_scene_target(d3d8_scene_record& scene) {
  // The scene's size fields must already be filled in and its five resource pointers must be null
  // on entry: the checks below read null as a failed creation. d3d8_CreateDevice gets this from
  // its memset, d3d8_resize_scene by clearing its copy.
  const rhi_texture_description d = rhi_texture_2d(scene.scene_width, scene.scene_height, 28, 40);
  scene.colour = rhi_create_texture(&d, nullptr);
  if (scene.colour) {
    scene.colour_rtv = rhi_create_view(scene.colour, RHI_VIEW_RENDER_TARGET, nullptr);
    scene.colour_srv = rhi_create_view(scene.colour, RHI_VIEW_SHADER_RESOURCE, nullptr);
  }
  // One test covers every colour failure, since the views stay null when the texture itself was
  // not made.
  if (!scene.colour_rtv || !scene.colour_srv) {
    std::fprintf(stderr, "D3D8 display: the %ux%u scene target could not be made (0x%08lX); nothing will be drawn\n",
                 scene.scene_width, scene.scene_height, static_cast<unsigned long>(uint32_t(E_FAIL)));
    release_scene(scene);
    return E_FAIL;
  }
  // Depth is made only when a default depth is wanted, at the same size as the colour target.
  // Otherwise depth_view stays null and the bind below passes null for it.
  if (pilot_gfx_has_default_depth()) {
    const rhi_texture_description z = rhi_texture_2d(scene.scene_width, scene.scene_height, 45, 64);
    scene.depth = rhi_create_texture(&z, nullptr);
    scene.depth_view = scene.depth ? rhi_create_view(scene.depth, RHI_VIEW_DEPTH_STENCIL, nullptr) : nullptr;
    if (!scene.depth_view) {
      release_scene(scene);
      return E_FAIL;
    }
  }
  // Success leaves the new target bound as a side effect, so a caller that then discards this
  // scene has to bind the old one again.
  rhi_set_render_target(scene.colour_rtv, scene.depth_view);
  return S_OK;
}

// Writes only the values that differ from zero and relies on the caller having cleared the state.
// The back buffer size must be set first, because the viewport is taken from it.
void set_defaults(d3d8_device_state& s) {
  s.render_states[kZEnable] = 1;
  s.render_states[kFillMode] = 3;
  s.render_states[kShadeMode] = 2;
  s.render_states[kZWriteEnable] = 1;
  s.render_states[kSourceBlend] = 2;
  s.render_states[kDestinationBlend] = 1;
  s.render_states[kCullMode] = 3;
  s.render_states[kZFunction] = 4;
  s.render_states[kAlphaFunction] = 8;
  s.render_states[kColourWriteEnable] = 15;
  // Colour and alpha operations and arguments, states 1 to 6.
  constexpr uint32_t first[6] = {4, 2, 1, 2, 2, 1}, others[6] = {1, 2, 1, 1, 2, 1};
  for (uint32_t stage = 0; stage < 4; ++stage) {
    // Index i writes state i + 1. Stage 0 therefore gets 4 in state 1 and 2 in state 4, while
    // stages 1 to 3 get 1 in both.
    for (uint32_t i = 0; i < 6; ++i) s.stage_states[stage][1 + i] = stage == 0 ? first[i] : others[i];
    s.stage_states[stage][11] = stage;  // coordinate index
    s.stage_states[stage][28] = 1;      // result argument: current
  }
  for (auto& m : s.transforms) {
    std::memset(m, 0, sizeof m);
    // The diagonal of a 4 x 4 matrix stored as 16 floats, which makes every transform the
    // identity.
    m[0] = m[5] = m[10] = m[15] = 1.0f;
  }
  // The stored viewport is in the guest's back buffer units, not in scene pixels, which can be
  // larger.
  s.viewport = {0, 0, s.scene.back_width, s.scene.back_height, 0.0f, 1.0f};
  s.references = 1;
}

// Supplies a one-texel white texture for stages with no texture set, made on first use. The result
// is null if the backend is not ready or creation failed, so callers have to accept null.
rhi_view* default_stage_view() {
  if (!g.default_stage_view && !g.default_stage_tried && rhi_ready()) {
    // Set only once the backend is ready: a call made too early does not use up the single
    // attempt.
    g.default_stage_tried = true;
    const uint32_t white = 0xFFFFFFFFu;
    const rhi_texture_description d = rhi_texture_2d(1, 1, 87, 8);
    const rhi_subresource_data data{&white, 4, 4};
    if (rhi_texture* t = rhi_create_texture(&d, &data)) {
      g.default_stage_texture.reset(t);
      g.default_stage_view.reset(rhi_create_view(t, RHI_VIEW_SHADER_RESOURCE, nullptr));
    }
  }
  return g.default_stage_view;
}

// Passes the rectangle to the backend unscaled, so it expects scene pixels. It is separate from
// d3d8_apply_viewport, which dev_SetViewport calls after storing the guest's viewport.
void apply_viewport(const d3d8_viewport& v) {
  const D3D11_VIEWPORT native{float(v.x), float(v.y), float(v.width), float(v.height), v.min_z, v.max_z};
  rhi_set_viewport(1, &native);
}

// Runs when the last device reference goes. Everything made on the device is released first and
// the backend is shut down after it, so a new device resource needs its release added above
// rhi_shutdown.
void teardown() {
  // Render planes, their expansion pass and the recorded epochs' pool copies
  // were made on this device.
  pilot_native_planes_release_all();
  g.default_stage_view.reset();
  g.default_stage_texture.reset();
  g.default_stage_tried = false;
  d3d8_release_up_ring();
  d3d8_release_raster_constants();
  d3d8_overlay_shutdown();
  d3d8_movie_shutdown();
  d3d8_display_resolve_shutdown();
  d3d8_screen_copy_shutdown();
  pilot_gfx_draw_release();
  pilot_gfx_clear_release();
  pilot_gfx_stage_views_release();
  pilot_gfx_depth_grid_release();
  pilot_native_flat_color_release();
  gfx::shader_links.release_all();
  // The shutdown hooks run whichever init hooks completed. If the combiner step of
  // d3d8_CreateDevice fails, vsh_shutdown is still called although vsh_init did not run, so these
  // hooks must cope with that.
  gfx::shader_hooks.vsh_shutdown();
  gfx::shader_hooks.combiners_shutdown();
  gfx::shader_hooks.pipeline_shutdown();
  gfx::shader_hooks.ffp_shutdown();
  release_surface(g.target_override);
  release_surface(g.current_depth);
  release_surface(g.device_depth);
  release_scene(g.state.scene);
  // The textures these pointed at may just have been released, and a stale pointer would be
  // compared in a later dev_SetTexture.
  g.bound_colour = g.bound_depth = nullptr;
  rhi_shutdown();
  g.exists = 0;
  pilot_gfx_set_device_window(nullptr, 0);
}

// Being noreturn lets the defaults below have any return type without returning a value.
[[noreturn]] void missing(const char* name) { pilot_gfx_stop((std::string("shader translation: ") + name).c_str()); }
// Each default reports the name of the function expected in its place, which can differ from the
// hook's own: no_clear_program, for instance, reports nv2a_combiners_set_program.
HRESULT no_init_ffp() { missing("d3d8_ffp_init"); }
HRESULT no_init_pipeline() { missing("d3d8_pipeline_init"); }
HRESULT no_init_combiners() { missing("nv2a_combiners_init"); }
HRESULT no_init_vsh() { missing("d3d8_vsh_init"); }
void no_shutdown_vsh() { missing("d3d8_vsh_shutdown"); }
void no_shutdown_combiners() { missing("nv2a_combiners_shutdown"); }
void no_shutdown_pipeline() { missing("d3d8_pipeline_shutdown"); }
void no_shutdown_ffp() { missing("d3d8_ffp_shutdown"); }
void no_mark_dirty() { missing("nv2a_combiners_mark_dirty"); }
void no_bind_for_draw() { missing("d3d8_ffp_bind_for_draw"); }
void no_apply_pipeline_state() { missing("d3d8_apply_pipeline_state"); }
int no_position_offset(uint32_t, uint32_t*) { missing("d3d8_vsh_position_input"); }
void no_reset_stream_state() { missing("pilot_shader_reset_stream_state"); }
void no_fog_source(uint32_t) { missing("d3d8_ffp_set_fog_source"); }
HRESULT no_bind_vertex_stage(uint32_t, const float*, const float*) { missing("d3d8_ffp_bind_vertex_stage"); }
HRESULT no_upload_constants() { missing("pilot_shader_upload_constants"); }
int no_vertex_data(uint32_t, uint32_t, uint32_t) { missing("pilot_shader_apply_vertex_data_method"); }
int no_point_raster() { missing("pilot_shader_point_raster_active"); }
void no_clear_program() { missing("nv2a_combiners_set_program"); }
void no_bind_pixel_stage() { missing("d3d8_bind_pixel_stage"); }

}  // namespace

extern "C" {

// The initialiser is positional, so this order has to follow the fields of d3d8_shader_hooks.
// Swapping two entries of the same type, such as two of the init hooks, would still compile.
d3d8_shader_hooks d3d8_default_shader_hooks() {
  return {no_init_ffp,           no_init_pipeline,      no_init_combiners,       no_init_vsh,
          no_shutdown_vsh,       no_shutdown_combiners, no_shutdown_pipeline,    no_shutdown_ffp,
          no_mark_dirty,         no_bind_for_draw,      no_apply_pipeline_state, no_position_offset,
          no_reset_stream_state, no_fog_source,         no_bind_vertex_stage,    no_upload_constants,
          no_vertex_data,        no_point_raster,       no_clear_program,        no_bind_pixel_stage};
}

// Views the table as an array of pointers to check every entry before anything is replaced. A null
// table or a null entry stops the program and the installed hooks are left as they were.
void d3d8_install_shader_hooks(const d3d8_shader_hooks* hooks) {
  void* slots[sizeof(d3d8_shader_hooks) / sizeof(void*)];
  // The array length is rounded down by the division, so this fails to compile if the structure's
  // size is not a whole number of pointers.
  static_assert(sizeof(slots) == sizeof(d3d8_shader_hooks));
  if (!hooks) pilot_gfx_stop("incomplete shader translation hooks");
  std::memcpy(slots, hooks, sizeof slots);
  for (void* s : slots)
    if (!s) pilot_gfx_stop("incomplete shader translation hooks");
  gfx::shader_hooks = *hooks;
}

// Returns the live table, not a copy, so a pointer obtained earlier also sees hooks installed
// later.
const d3d8_shader_hooks* d3d8_installed_shader_hooks() { return &gfx::shader_hooks; }
const d3d8_shader_links* d3d8_installed_shader_links() { return &gfx::shader_links; }

// Applies the same all-or-nothing check to the links as d3d8_install_shader_hooks does to the
// hooks, with the same stop message.
void d3d8_install_shader_links(const d3d8_shader_links* notes) {
  void* slots[sizeof(d3d8_shader_links) / sizeof(void*)];
  static_assert(sizeof(slots) == sizeof(d3d8_shader_links));
  if (!notes) pilot_gfx_stop("incomplete shader translation hooks");
  std::memcpy(slots, notes, sizeof slots);
  for (void* s : slots)
    if (!s) pilot_gfx_stop("incomplete shader translation hooks");
  gfx::shader_links = *notes;
}

// ------------------------------------------------------------ IDirect3D8

d3d8_object* d3d8_create() {
  // There is one static object, so each call returns the same pointer and sets its count to 1.
  g_object.methods = d3d8_object_methods;
  __atomic_store_n(&g_object.references, 1, __ATOMIC_SEQ_CST);
  return &g_object;
}
ULONG d3d8_AddRef(d3d8_object* o) { return __atomic_add_fetch(&o->references, 1, __ATOMIC_SEQ_CST); }
// Only counts: the object is static, so reaching 0 frees nothing.
ULONG d3d8_Release(d3d8_object* o) { return __atomic_sub_fetch(&o->references, 1, __ATOMIC_SEQ_CST); }

// Starts the backend, builds the scene target, fills in the default state, then runs the four
// shader init hooks in order. The result pointer and the exists flag are written only after every
// step has succeeded.
HRESULT d3d8_CreateDevice(d3d8_object*, uint32_t, uint32_t, void* focus_window, uint32_t,
                          d3d8_presentation_parameters* params, d3d8_device_object** out) {
  if (!params || !out) return E_INVALIDARG;
  // This drops the scene's pointers without releasing them, so a previous device has to have gone
  // through teardown before another is created.
  std::memset(&g.state, 0, sizeof g.state);
  g.state.references = 1;
  // The window is written back into the caller's structure, so the caller sees the focus window
  // there afterwards.
  if (!params->device_window) params->device_window = focus_window;
  // Zero means unspecified for each field on its own: 0 x 0 with 0 buffers becomes 640 x 480 with
  // 1 buffer, and 800 x 0 becomes 800 x 480.
  const uint32_t width = params->back_buffer_width ? params->back_buffer_width : 640;
  const uint32_t height = params->back_buffer_height ? params->back_buffer_height : 480;
  const uint32_t buffers = params->back_buffer_count ? params->back_buffer_count : 1;
  rhi_select_backend(nullptr);
  // Only the presence of the environment variable counts. Any value turns the last field on, even
  // "0".
  const rhi_init_params init{
      params->device_window, width, height, buffers, params->windowed, std::getenv("PLOV_PILOT_D3D_DEBUG") ? 1u : 0u};
  if (rhi_start(&init) != 0) return E_FAIL;

  d3d8_scene_record& scene = g.state.scene;
  g.logical_width = width;
  g.logical_height = height;
  scene.window = params->device_window;
  // The back buffer fields keep the guest's size, while scene_width and scene_height get the size
  // really drawn at.
  scene.back_width = scene.applied_width = width;
  scene.back_height = scene.applied_height = height;
  // The scene's size for the guest's: twice each side for four-sample
  // supersampling, which draws every pixel as a 2 x 2 grid.
  pilot_gfx_scene_size(width, height, params->multisample_type, &scene.scene_width, &scene.scene_height);
  if (const HRESULT hr = create_scene_target(scene); hr != S_OK) return hr;
  g.bound_colour = scene.colour;
  g.bound_depth = nullptr;
  release_surface(g.target_override);
  release_surface(g.current_depth);
  release_surface(g.device_depth);

  // Has to follow the back buffer assignments above, since the default viewport copies them.
  set_defaults(g.state);
  // The native viewport covers the whole scene target. At 640 x 480 with four-sample supersampling
  // this is 1280 x 960, while the stored viewport stays 640 x 480.
  apply_viewport({0, 0, scene.scene_width, scene.scene_height, 0.0f, 1.0f});

  // release_first tells whether a failed step also drops the device's reference. The count is 1 at
  // that point, so dev_Release takes it to 0 and runs teardown. Each failure text needs exactly
  // one %lX conversion, as it is used as the format string.
  struct Init {
    HRESULT (*init)();
    const char* failure;
    bool release_first;
  } steps[] = {{gfx::shader_hooks.ffp_init, "D3D8: Shader init failed: 0x%08lX\n", false},
               {gfx::shader_hooks.pipeline_init, "D3D8: State init failed: 0x%08lX\n", false},
               {gfx::shader_hooks.combiners_init, "D3D8: Combiner init failed: 0x%08lX\n", true},
               {gfx::shader_hooks.vsh_init, "D3D8: VSH init failed: 0x%08lX\n", true}};
  g_device.methods = d3d8_device_methods;
  for (const Init& step : steps) {
    // Only negative codes count as failure, so a hook may return another success code than S_OK.
    if (const HRESULT hr = step.init(); hr < 0) {
      std::fprintf(stderr, step.failure, static_cast<unsigned long>(uint32_t(hr)));
      if (step.release_first) dev_Release(&g_device);
      return hr;
    }
  }
  *out = &g_device;
  g.exists = 1;
  pilot_gfx_set_device_window(scene.window, 1);
  std::fprintf(stderr, "D3D8: Device created (%ux%u)\n", scene.scene_width, scene.scene_height);
  return S_OK;
}

// ------------------------------------------------------------ device methods

ULONG dev_AddRef(d3d8_device_object*) { return __atomic_add_fetch(&g.state.references, 1, __ATOMIC_SEQ_CST); }

// The release that brings the count to 0 runs teardown before returning. The device object is
// static, so its memory and method table remain.
ULONG dev_Release(d3d8_device_object*) {
  const int32_t left = __atomic_sub_fetch(&g.state.references, 1, __ATOMIC_SEQ_CST);
  if (left <= 0) teardown();
  return ULONG(left);
}

// Only records the state: calls do not nest, and one dev_EndScene clears the flag however many
// begins came before.
HRESULT dev_BeginScene(d3d8_device_object*) {
  ++g.counters.begin_scene;
  g.state.in_scene = 1;
  return S_OK;
}

HRESULT dev_EndScene(d3d8_device_object*) {
  ++g.counters.end_scene;
  g.state.in_scene = 0;
  return S_OK;
}

// The rectangle count and list are unnamed and unread, so a clear covers the whole view. Bit 1 of
// the flags asks for colour, 2 for depth and 4 for stencil; a part with nothing to clear is
// skipped and the result is still S_OK.
HRESULT dev_Clear(d3d8_device_object*, uint32_t, const void*, uint32_t flags, uint32_t colour, float z,
                  uint32_t stencil) {
  ++g.counters.clear;
  rhi_view* target = g.target_override ? g.target_override->target : g.state.scene.colour_rtv;
  if ((flags & 1) && target) {
    // The colour is packed with alpha in the top byte, then red, green and blue, and is reordered
    // to red first. 0x80FF0000 becomes red 1.0, green 0, blue 0 and alpha 128/255, about 0.5.
    const float rgba[4] = {float((colour >> 16) & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                           float(colour & 0xFF) / 255.0f, float(colour >> 24) / 255.0f};
    rhi_clear_render_target(target, rgba);
  }
  // Depth comes from the current depth surface, not from the scene record, so with no such surface
  // this part does nothing.
  if ((flags & 6) && g.current_depth && g.current_depth->depth) {
    // Translates the two flag bits separately: flags of 6 give both native bits, flags of 4 give
    // stencil alone. The stencil value is cut to its low 8 bits, so 0x1FF clears to 0xFF.
    const uint32_t native = ((flags & 2) ? D3D11_CLEAR_DEPTH : 0) | ((flags & 4) ? D3D11_CLEAR_STENCIL : 0);
    rhi_clear_depth_stencil(g.current_depth->depth, native, uint8_t(stencil & 0xFF), z);
  }
  return S_OK;
}

// Copies 64 bytes, that is 16 floats, so the caller must supply a full matrix. An index of 512 or
// more, or a null matrix, is ignored, yet the call is counted and reports S_OK.
HRESULT dev_SetTransform(d3d8_device_object*, uint32_t index, const float* matrix) {
  ++g.counters.set_transform;
  if (index < 512 && matrix) std::memcpy(g.state.transforms[index], matrix, 64);
  return S_OK;
}

// On a bad index the output is left untouched and the result is still S_OK, so the caller cannot
// tell from the return value.
HRESULT dev_GetTransform(d3d8_device_object*, uint32_t index, float* matrix) {
  if (index < 512 && matrix) std::memcpy(matrix, g.state.transforms[index], 64);
  return S_OK;
}

// Stores the value without passing it to the backend here. Writes in the combiner range also mark
// the combiners dirty, even if the value is unchanged; state 22, for instance, is only stored.
HRESULT dev_SetRenderState(d3d8_device_object*, uint32_t state, uint32_t value) {
  ++g.counters.set_render_state;
  if (state < 256) {
    g.state.render_states[state] = value;
    if (state >= kFirstCombinerState && state <= kLastCombinerState) gfx::shader_hooks.combiners_mark_dirty();
  }
  return S_OK;
}

// An unknown state number leaves the output as it was, so callers should not count on it being
// set.
HRESULT dev_GetRenderState(d3d8_device_object*, uint32_t state, uint32_t* out) {
  if (state < 256 && out) *out = g.state.render_states[state];
  return S_OK;
}

// Only stores the value; translation reads it back through d3d8_texture_stage_states. Stages above
// 3 and states above 31 are dropped silently.
HRESULT dev_SetTextureStageState(d3d8_device_object*, uint32_t stage, uint32_t state, uint32_t value) {
  if (stage < 4 && state < 32) g.state.stage_states[stage][state] = value;
  return S_OK;
}

HRESULT dev_GetTextureStageState(d3d8_device_object*, uint32_t stage, uint32_t state, uint32_t* out) {
  if (stage < 4 && state < 32 && out) *out = g.state.stage_states[stage][state];
  return S_OK;
}

// Records the texture and binds a matching view at once. Unlike the state setters above, a stage
// above 3 returns an error instead of being ignored.
HRESULT dev_SetTexture(d3d8_device_object*, uint32_t stage, d3d8_texture* texture) {
  ++g.counters.set_texture;
  if (stage > 3) return E_INVALIDARG;
  // Recorded before the alias test, so d3d8_stage_texture still returns the texture when its view
  // is withheld. The draw needs this to know what to copy.
  g.stage_textures[stage] = texture;
  rhi_view* view = nullptr;
  if (texture) {
    rhi_texture* backend = d3d8_texture_backend(texture);
    // A texture that is the bound target is not sampled in place: the draw takes a copy.
    const bool aliases = backend && ((g.bound_colour && rhi_same_resource(backend, g.bound_colour)) ||
                                     (g.bound_depth && rhi_same_resource(backend, g.bound_depth)));
    // When the texture is also a bound target, the view stays null and the call below empties the
    // slot, so the resource is not read and written at once.
    if (!aliases) view = d3d8_texture_srv(texture);
    if (d3d8_texture_format(texture) == 11) d3d8_set_palette_slot(texture, stage);
  } else {
    // An empty stage gets the white texture instead of no view.
    view = default_stage_view();
  }
  rhi_set_shader_resources(stage, 1, &view);
  return S_OK;
}

// A null viewport is accepted and changes nothing. The value is stored first because
// d3d8_apply_viewport takes no arguments and has to find it in the state.
HRESULT dev_SetViewport(d3d8_device_object*, const d3d8_viewport* viewport) {
  if (!viewport) return S_OK;
  g.state.viewport = *viewport;
  d3d8_apply_viewport();
  return S_OK;
}

HRESULT dev_GetViewport(d3d8_device_object*, d3d8_viewport* out) {
  if (out) *out = g.state.viewport;
  return S_OK;
}

// Keeps the handle as given, without checking or binding it here.
HRESULT dev_SetVertexShader(d3d8_device_object*, uint32_t handle) {
  g.state.vertex_shader = handle;
  return S_OK;
}

HRESULT dev_GetVertexShader(d3d8_device_object*, uint32_t* out) {
  if (out) *out = g.state.vertex_shader;
  return S_OK;
}

// Slot order is fixed by the interface. Querying for another interface is not offered, so slot 0
// stops with its name.
const void* const d3d8_object_methods[4] = {reinterpret_cast<const void*>(stub<kObjectNames, 0>), slot(d3d8_AddRef),
                                            slot(d3d8_Release), slot(d3d8_CreateDevice)};

namespace {
// Has to stay above kDeviceTable: statics in one source file are initialised in order of
// definition, and device_table copies this array.
const auto kStubs = device_stubs(std::make_index_sequence<59>());
// Starts with a stub in every slot, then overwrites those that have an implementation. A slot left
// out therefore stops with its name instead of calling through null. The numbers must agree with
// kDeviceNames.
std::array<const void*, 59> device_table() {
  std::array<const void*, 59> t = kStubs;
  t[1] = slot(dev_AddRef);
  t[2] = slot(dev_Release);
  t[10] = slot(dev_BeginScene);
  t[11] = slot(dev_EndScene);
  t[12] = slot(dev_Clear);
  t[13] = slot(dev_SetTransform);
  t[14] = slot(dev_GetTransform);
  t[15] = slot(dev_SetRenderState);
  t[16] = slot(dev_GetRenderState);
  t[17] = slot(dev_SetTextureStageState);
  t[18] = slot(dev_GetTextureStageState);
  t[19] = slot(dev_SetTexture);
  t[37] = slot(dev_SetViewport);
  t[38] = slot(dev_GetViewport);
  t[44] = slot(dev_SetVertexShader);
  t[45] = slot(dev_GetVertexShader);
  t[27] = slot(dev_DrawPrimitiveUP);
  t[55] = slot(dev_Swap);
  return t;
}
const std::array<const void*, 59> kDeviceTable = device_table();
}  // namespace

// Points into the static table above, so it stays usable for the whole run and has to be defined
// after it.
const void* const* const d3d8_device_methods = kDeviceTable.data();

// ------------------------------------------------------------ accessors

uint32_t* d3d8_render_states() { return g.state.render_states; }
// Gives out the live array, so a write through it takes effect as dev_SetTextureStageState would.
// Stages above 3 give null, which the caller has to check.
uint32_t* d3d8_texture_stage_states(uint32_t stage) { return stage < 4 ? g.state.stage_states[stage] : nullptr; }
d3d8_texture* d3d8_stage_texture(uint32_t stage) { return stage < 4 ? g.stage_textures[stage] : nullptr; }
// Also live storage, 16 floats per transform; writing through it bypasses the set_transform
// counter.
float* d3d8_transform(uint32_t index) { return index < 512 ? g.state.transforms[index] : nullptr; }
uint8_t* d3d8_light(uint32_t index) { return index < 8 ? g.state.lights[index] : nullptr; }
uint32_t d3d8_light_enabled(uint32_t index) { return index < 8 ? g.state.light_enabled[index] : 0; }
float* d3d8_material() { return g.state.material; }
// Matches the bound of 8 in d3d8_light and d3d8_light_enabled, so the three have to change
// together.
uint32_t d3d8_max_lights() { return 8; }
uint32_t d3d8_vsh_variant_bits() { return 0; }
// Builds the whole replacement first and touches the current scene only once nothing more can
// fail. On an error the old target is bound again and the old scene stays in use.
HRESULT d3d8_resize_scene(uint32_t width, uint32_t height, uint32_t tag) {
  if (!width || !height) return E_INVALIDARG;
  d3d8_scene_record next = g.state.scene;
  // The copy carries over fields such as the window, but the resources still belong to the current
  // scene. Without clearing them, a failure that releases the new record would release the live
  // textures.
  next.depth = nullptr;
  next.depth_view = nullptr;
  next.colour = nullptr;
  next.colour_srv = nullptr;
  next.colour_rtv = nullptr;
  uint32_t presentation[7], logical[2];
  pilot_gfx_presentation_record(presentation);
  // This must be read before the new size is passed to pilot_gfx_scene_size, as it is what a
  // failed resize puts back.
  pilot_gfx_logical_scene_size(logical);
  // A failed rebuild keeps the old scene, at its old logical size.
  const auto keep_logical = [&] {
    if (logical[0] && logical[1]) pilot_gfx_scene_size(logical[0], logical[1], presentation[2], nullptr, nullptr);
  };
  pilot_gfx_scene_size(width, height, presentation[2], &next.scene_width, &next.scene_height);
  if (const HRESULT hr = create_scene_target(next); hr != S_OK) {
    // Creation bound the half-made target: the old one is bound again.
    keep_logical();
    rhi_set_render_target(g.state.scene.colour_rtv, g.state.scene.depth_view);
    return hr;
  }
  d3d8_surface* wrap = nullptr;
  if (next.depth) {
    // Wraps the new depth texture as a surface so the device's depth pointers can refer to it.
    // This is tried before the old surfaces are released, because it can still fail.
    wrap = d3d8_create_surface(next.depth, 0, 0, next.scene_width, next.scene_height, 42, 0, 0, 0, nullptr, 0);
    if (!wrap || !wrap->depth) {
      if (wrap) d3d8_sf_Release(wrap);
      release_scene(next);
      keep_logical();
      rhi_set_render_target(g.state.scene.colour_rtv, g.state.scene.depth_view);
      return E_OUTOFMEMORY;
    }
  }
  // From here on no step returns an error, so the old scene can be given up.
  release_surface(g.target_override);
  release_surface(g.current_depth);
  release_surface(g.device_depth);
  if (wrap) {
    g.device_depth = wrap;
    // Creation gave one reference, held by device_depth; current_depth needs a second, since each
    // is released separately. Without depth both stay null.
    d3d8_sf_AddRef(wrap);
    g.current_depth = wrap;
  }
  // Has to come before the new record is assigned, or the old pointers would be lost unreleased.
  release_scene(g.state.scene);
  // The requested size goes into the back buffer and logical fields, the scaled one is already in
  // next. For 800 x 600 with four-sample supersampling the scene is 1600 x 1200 and these stay 800
  // x 600.
  next.back_width = width;
  next.back_height = height;
  next.present_tag = tag;
  g.state.scene = next;
  g.logical_width = width;
  g.logical_height = height;
  // Refreshed so that the alias test in dev_SetTexture compares against the new textures instead
  // of the released ones.
  g.bound_colour = next.colour;
  g.bound_depth = next.depth;
  rhi_set_render_target(next.colour_rtv, next.depth_view);
  return S_OK;
}

// Zero means no logical size was set, and the back buffer's width is used. Width and height fall
// back independently.
uint32_t d3d8_logical_width() { return g.logical_width ? g.logical_width : g.state.scene.back_width; }
uint32_t d3d8_logical_height() { return g.logical_height ? g.logical_height : g.state.scene.back_height; }
// Changes only the size reported by the two accessors above; no target is rebuilt. Passing 0, 0
// returns them to the back buffer size.
void d3d8_set_logical_size(uint32_t width, uint32_t height) {
  g.logical_width = width;
  g.logical_height = height;
}
int d3d8_draws_to_screen() { return g.target_override ? 0 : 1; }
uint32_t d3d8_scene_width() { return g.state.scene.scene_width; }
uint32_t d3d8_scene_height() { return g.state.scene.scene_height; }
uint32_t d3d8_target_width() { return g.state.scene.scene_width; }
uint32_t d3d8_target_height() { return g.state.scene.scene_height; }
// Borrowed, like the two views below: a successful d3d8_resize_scene releases the old objects, so
// fetch them again instead of keeping them.
rhi_texture* d3d8_scene_target() { return g.state.scene.colour; }
rhi_view* d3d8_scene_resource_view() { return g.state.scene.colour_srv; }
rhi_view* d3d8_scene_target_view() { return g.state.scene.colour_rtv; }
// The address stays the same for the whole run, but a resize or a new device replaces the
// contents.
d3d8_scene_record* d3d8_scene_surface() { return &g.state.scene; }
void* d3d8_device_window() { return g.state.scene.window; }
d3d8_device_object* d3d8_device_object_get() { return &g_device; }
int d3d8_device_exists() { return g.exists; }
void d3d8_bound_targets(rhi_texture** colour, rhi_texture** depth) {
  *colour = g.bound_colour;
  *depth = g.bound_depth;
}
// Updates the record only. It binds nothing and takes no reference, so the caller does the actual
// binding and keeps the textures alive.
void d3d8_store_bound_targets(rhi_texture* colour, rhi_texture* depth) {
  g.bound_colour = colour;
  g.bound_depth = depth;
}
d3d8_surface* d3d8_target_override() { return g.target_override; }
rhi_view* d3d8_default_stage_view() { return default_stage_view(); }
const d3d8_device_counters* d3d8_device_call_counters() { return &g.counters; }

// Numbers shift because the desktop has no line loop: triangles go from 5 to 4 and a strip from 6
// to 5. Quads keep 8, which the two count functions below accept as a type of their own. Anything
// above 10 also gives 0.
uint32_t d3d8_primitive_from_console(uint32_t console) {
  // Console numbering: 1 points, 2 lines, 3 line loop, 4 line strip, 5 triangles,
  // 6 strip, 7 fan, 8 quads, 9 quad strip, 10 polygon. Loops, quad strips and
  // polygons have no desktop number and give 0.
  constexpr uint32_t map[11] = {0, 1, 2, 0, 3, 4, 5, 6, 8, 0, 0};
  return console < 11 ? map[console] : 0;
}

// Takes the converted type and a primitive count, and gives the vertices the caller supplies. A
// strip of 10 triangles (type 5) needs 12, and 3 quads (type 8) need 12. Unknown types give 0.
uint32_t d3d8_primitive_vertex_count(uint32_t type, uint32_t n) {
  switch (type) {
    case 1:
      return n;
    case 2:
      return 2 * n;
    case 3:
      return n + 1;
    case 4:
      return 3 * n;
    case 5:
      return n + 2;
    case 6:
      // An empty fan needs no vertices, not the 2 the formula alone would give.
      return n ? n + 2 : 0;
    case 8:
      return 4 * n;
    default:
      return 0;
  }
}

// Differs from the vertex count where a primitive is spelled out as a triangle list. A fan of 4
// triangles has 6 vertices but 12 indices, and 3 quads have 12 vertices but 18 indices, two
// triangles for each quad.
uint32_t d3d8_primitive_index_count(uint32_t type, uint32_t n) {
  switch (type) {
    case 1:
      return n;
    case 2:
      return 2 * n;
    case 3:
      return n + 1;
    case 4:
    case 6:
      return 3 * n;
    case 5:
      return n + 2;
    case 8:
      return 6 * n;
    default:
      return 0;
  }
}

}  // extern "C"
