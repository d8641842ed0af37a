// The Direct3D 8 layer's services joined to the graphics backend and the
// shader translation, as the runtime installs them at start-up.
#include "runtime/startup/graphics_services.h"

#include <cstring>

#include "pilots/native-title/clears.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/device_state_entries.h"
#include "pilots/native-title/draw_submission.h"
#include "pilots/native-title/gpu_completion.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/native_textures.h"
#include "pilots/native-title/native_vertex_buffers.h"
#include "pilots/native-title/presentation.h"
#include "pilots/native-title/raster_constants.h"
#include "pilots/native-title/render_epochs.h"
#include "pilots/native-title/render_state_map.h"
#include "pilots/native-title/render_targets.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/state_forwarding.h"
#include "pilots/native-title/stream0_prepare.h"
#include "pilots/native-title/strip_batch.h"
#include "pilots/native-title/target_feedback.h"
#include "pilots/native-title/target_readback.h"
#include "pilots/native-title/vertex_formats.h"
#include "pilots/native-title/visual_passes.h"
#include "runtime/core/support_services.h"
#include "runtime/d3d8/d3d8.h"
#include "runtime/generated/generated_abi.h"
#include "runtime/generated/glue.h"
#include "runtime/shaders/combiners.h"
#include "runtime/shaders/ffp_pixel_stage.h"
#include "runtime/shaders/fixed_function.h"
#include "runtime/shaders/host_vertex_programs.h"
#include "runtime/shaders/native_vertex.h"
#include "runtime/shaders/pipeline_states.h"
#include "runtime/startup/draw_stages.h"

namespace {

// Shader translation's stages reach the host device through the hooks the
// backend offers: the vertex-program translator, the native slots, the
// fixed-function stages and the combiner and pixel stages.
void install_shader_stages() {
  // The backend's own shaders compile with the same isnan/isinf prefix as
  // the translated ones.
  rhi_install_compiler(d3d_compile, "linux-vkd3d21-ieee-v1-prefixed");
  // The record starts zeroed, so a hook that is not assigned below is null and not a stray
  // address.
  d3d8_shader_hooks hooks{};
  // The four init hooks have four matching shutdown hooks, listed in mirrored order: fixed
  // function, pipeline, combiners, vertex programs, then back again. The listing sets no order by
  // itself; whoever calls the hooks does.
  hooks.ffp_init = d3d8_ffp_init;
  hooks.pipeline_init = d3d8_pipeline_init;
  hooks.combiners_init = [] { return HRESULT(nv2a_combiners_init()); };
  hooks.vsh_init = d3d8_vsh_init;
  hooks.vsh_shutdown = d3d8_vsh_shutdown;
  hooks.combiners_shutdown = nv2a_combiners_shutdown;
  hooks.pipeline_shutdown = d3d8_pipeline_shutdown;
  hooks.ffp_shutdown = d3d8_ffp_shutdown;
  hooks.combiners_mark_dirty = nv2a_combiners_mark_dirty;
  hooks.bind_for_draw = [] {
    // The result of dev_GetVertexShader is not looked at. If the call leaves the variable
    // unwritten, the fixed-function stage is bound with shader 0.
    uint32_t shader = 0;
    dev_GetVertexShader(d3d8_device_object_get(), &shader);
    d3d8_ffp_bind_for_draw(shader);
  };
  hooks.apply_pipeline_state = d3d8_apply_pipeline_state;
  hooks.vsh_position_offset = d3d8_vsh_position_offset;
  hooks.reset_stream_state = pilot_shader_reset_stream_state;
  hooks.ffp_set_fog_source = d3d8_ffp_set_fog_source;
  hooks.ffp_bind_vertex_stage = d3d8_ffp_bind_vertex_stage;
  hooks.upload_constants = pilot_shader_upload_constants;
  hooks.apply_vertex_data_method = pilot_shader_apply_vertex_data_method;
  // Looks up the current point parameters at each call, so the answer follows the last accepted
  // set.
  hooks.point_raster_active = [] { return int(pilot_gfx_point_params_current()->point_path); };
  hooks.combiners_clear_program = [] { nv2a_combiners_set_program(0); };
  hooks.bind_pixel_stage = d3d8_bind_pixel_stage;
  d3d8_install_shader_hooks(&hooks);
  // The fixed-function vertex stage's neighbours: the pixel stage's shader
  // cache (emptied, then signature 0 built) and the vertex-program binding.
  d3d8_ffp_neighbours neighbours{};
  neighbours.pixel_init = [] {
    // Releasing first means that a second init does not build on shaders of an earlier one. If
    // signature 0 cannot be built, the hook returns E_FAIL.
    d3d8_ffp_release_pixel_shaders();
    return d3d8_ffp_build_pixel_shader(0) ? HRESULT(S_OK) : HRESULT(E_FAIL);
  };
  neighbours.pixel_shutdown = d3d8_ffp_release_pixel_shaders;
  neighbours.bind_pixel_stage = d3d8_bind_pixel_stage;
  neighbours.vsh_bind = d3d8_vsh_bind;
  neighbours.vsh_reads_hor_plus_register = d3d8_vsh_reads_hor_plus_register;
  neighbours.vsh_projection_is_affine = d3d8_vsh_projection_is_affine;
  d3d8_ffp_install_neighbours(&neighbours);
  // The same flush function also serves the completion hooks, the device's flush_draws and the
  // layer's own service table, so all of them close the same strip batch.
  pilot_shader_install_strip_flush(pilot_native_strip_batch_flush_all);
  // The installed check returns 0 for any input, so no draw is moved to blending in the pixel
  // stage.
  pilot_gfx_install_user_stream_check(pilot_shader_prepare_up_streams);
  // Completion tracking closes the strip batch before it reads a serial, and
  // a submission marks the native textures it sampled and rendered to.
  const pilot_gfx_completion_hooks completion{pilot_native_strip_batch_flush_all, [](uint64_t serial) {
                                                pilot_gfx_stamp_stage_textures(serial);
                                                // Both start at 0, and only positive values are
                                                // marked below. With colour 7 and depth 0, texture 7
                                                // gets the serial and nothing is marked for depth.
                                                int32_t colour = 0, depth = 0;
                                                pilot_gfx_target_bindings(&colour, &depth);
                                                if (colour > 0)
                                                  pilot_gfx_mark_texture_rendered(uint32_t(colour), serial);
                                                if (depth > 0) pilot_gfx_mark_texture_rendered(uint32_t(depth), serial);
                                              }};
  pilot_gfx_install_completion_hooks(&completion);
  // The links are matched to the struct's members by position. Reordering the members means
  // reordering this list as well.
  const d3d8_shader_links notes{
      pilot_shader_note_raster_block,    pilot_shader_release_all,   nv2a_combiners_program,
      nv2a_combiners_set_program,        d3d8_ffp_set_raster_params, nv2a_combiners_set_explicit_blend,
      nv2a_combiners_explicit_blend_used};
  d3d8_install_shader_links(&notes);
}

}  // namespace

// Each service table follows one pattern: take the layer's defaults, replace members, then
// install. A member not replaced keeps its default, and an assignment made after the install call
// would change only the local copy.
void pilot_startup_install_graphics() {
  // Direct3D entries run through the layer's call frame; the backend services
  // it needs stop with their names until the backend provides them.
  pilot_d3d8_services graphics = pilot_d3d8_default_services();
  // Fetched here but filled and installed much further down, after the draw services.
  pilot_d3d8_texture_services textures = pilot_d3d8_default_texture_services();
  graphics.native_operation_owner = pilot_native_operation_owner;
  // Two result conventions are in use. Members that answer yes or no compare with S_OK, so even
  // another success code such as S_FALSE gives 0. Members that return a status cast it to int32_t,
  // which keeps a failing HRESULT negative.
  graphics.get_viewport = [](uint32_t viewport[6]) { return pilot_gfx_get_viewport(viewport) == S_OK ? 1 : 0; };
  // Functions that already fit the layer's member are assigned directly; a lambda stands where a
  // result or an argument list must be adapted. No lambda here captures anything, so each can
  // convert to a plain function pointer.
  graphics.set_viewport = pilot_gfx_set_viewport;
  graphics.ffp_projection_viewport = d3d8_ffp_projection_viewport;
  graphics.shader_set_constants = pilot_shader_set_constants;
  graphics.set_render_state = pilot_gfx_set_render_state;
  graphics.set_texture_state = pilot_gfx_set_texture_state;
  graphics.set_transform = pilot_gfx_set_transform;
  graphics.kickoff = pilot_gfx_kickoff;
  graphics.apply_nv2a_method = pilot_gfx_apply_nv2a_method;
  graphics.set_gamma_ramp = [](const uint8_t ramp[768]) { return int32_t(pilot_gfx_set_gamma_ramp(ramp)); };
  // The graphics device, its window and presentation surfaces, and the
  // native vertex buffers.
  pilot_gfx_device_hooks device_hooks{};
  device_hooks.window_title = pilot_gfx_window_title;
  device_hooks.note_window_created = pilot_gfx_note_window_created;
  device_hooks.resize_scene = d3d8_resize_scene;
  // Closing, resetting and flushing the device submit the open strip batch
  // and the draws recorded in the render epoch first.
  device_hooks.flush_draws = [] {
    // The strip batch goes first, so that draws it may add to the render epoch are still covered
    // by the epoch flush after it. In the other order they could stay pending.
    pilot_native_strip_batch_flush_all();
    pilot_native_epoch_flush_if_pending();
  };
  // Every native texture answers its completion serial; the device's close
  // finds the texture table empty or stops.
  device_hooks.texture_last_use = pilot_gfx_texture_last_use;
  device_hooks.release_textures = pilot_gfx_release_textures;
  pilot_gfx_install_device_hooks(&device_hooks);
  // A native texture bound as the colour or depth target may not be destroyed.
  pilot_gfx_set_target_binding_check([](uint32_t handle) {
    int32_t colour = 0, depth = 0;
    pilot_gfx_target_bindings(&colour, &depth);
    // The test for zero matters because an unset target also reads as 0. With colour 5 and depth
    // 0, handle 5 answers 1, while handle 0 answers 0 although it equals the depth value.
    return int(handle != 0 && (colour == int32_t(handle) || depth == int32_t(handle)));
  });
  // The parameter block travels as 17 raw 32-bit words, as it also does for create_device and
  // reset.
  graphics.validate_presentation = [](const uint32_t p[17]) { return int32_t(pilot_gfx_validate_presentation(p)); };
  graphics.create_device = [](const uint32_t p[17]) { return int32_t(pilot_gfx_create_device(p)); };
  graphics.close_device = pilot_gfx_close_device;
  graphics.device_generation = pilot_gfx_device_generation;
  graphics.surface_reference = pilot_gfx_surface_reference;
  graphics.create_vertex_buffer = [](uint32_t bytes, uint32_t* native) {
    return int32_t(pilot_gfx_create_vertex_buffer(bytes, native));
  };
  graphics.destroy_vertex_buffer = pilot_gfx_destroy_vertex_buffer;
  graphics.bind_vertex_stream = pilot_gfx_bind_vertex_stream;
  graphics.upload_vertex_buffer = pilot_gfx_upload_vertex_buffer;
  graphics.native_strip_batch_flush_all = pilot_native_strip_batch_flush_all;
  pilot_d3d8_install_services(&graphics);
  // The library's device block and state tables lie where the build's
  // profile puts them; a profile that names none keeps the layer's own.
  if (const uint32_t device = pilot_profile_lookup("title_d3d_device")) {
    // Values are matched to the layout's members by position. Only title_d3d_device decides
    // whether a layout is set at all; any other name whose lookup gives 0 goes in as 0.
    const pilot_d3d8_title_layout layout{device,
                                         pilot_profile_lookup("title_d3d_device_pointer"),
                                         pilot_profile_lookup("title_streams"),
                                         pilot_profile_lookup("title_fvf_shader"),
                                         pilot_profile_lookup("title_index_data"),
                                         pilot_profile_lookup("title_texture_stage_cache"),
                                         pilot_profile_lookup("title_render_state_cache"),
                                         pilot_profile_lookup("title_kickoff_size"),
                                         pilot_profile_lookup("title_push_buffer_size"),
                                         pilot_profile_lookup("title_push_mark")};
    // The prepare_reference service reads the address of the stream table from the current layout
    // at each draw capture, so a wrong title_streams value would show up there as wrong strides.
    pilot_d3d8_set_title_layout(&layout);
  }
  // Presentation, GPU completion and the capture readbacks.
  pilot_d3d8_draw_services draws = pilot_d3d8_default_draw_services();
  draws.sync_vertex_range = [](uint32_t native, const void* storage, uint32_t offset, uint32_t length) {
    pilot_gfx_sync_vertex_ranges(native, storage, offset, length);
    return int32_t(0);
  };
  draws.present = [] { return int32_t(pilot_gfx_present()); };
  draws.completion_drain = pilot_gfx_completion_drain;
  draws.completion_poll = [](uint64_t serial) { return pilot_gfx_completion_poll(serial) ? 1 : 0; };
  draws.completion_serial = pilot_gfx_completion_serial;
  draws.completion_submitted = pilot_gfx_submitted_serial;
  // The backend's wait object is turned into the handle form the layer uses by host_handle.
  draws.completion_event = [](uint64_t serial) { return host_handle(pilot_gfx_completion_wait(serial)); };
  draws.capture_raster = [](uint8_t* pixels, uint32_t width, uint32_t height) {
    // The size is in bytes at four per pixel: 640 by 480 gives 1,228,800. Widening width first
    // makes the whole product 64-bit, so large sizes do not wrap.
    return int32_t(pilot_gfx_capture_raster(pixels, uint64_t(width) * height * 4));
  };
  draws.reset = [](const uint32_t p[17]) { return int32_t(pilot_gfx_reset(p)); };
  draws.describe_targets = [](uint8_t out[56]) { return int32_t(pilot_gfx_describe_targets(out)); };
  draws.reference_target_readback = pilot_gfx_reference_target_readback;
  draws.interpolation_rate = pilot_gfx_interpolation_rate;
  draws.interpolation_stats = [](uint64_t* sources, uint64_t* presents, uint32_t* history, uint32_t* width,
                                 uint32_t* height) {
    // The record is zeroed first, so a field the backend leaves alone reaches the layer as 0. All
    // five output pointers are written without a test and must be valid.
    pilot_gfx_interpolation_record r{};
    pilot_gfx_interpolation_stats(&r);
    *sources = r.sources;
    *presents = r.presents;
    *history = r.history;
    *width = r.width;
    *height = r.height;
  };
  draws.interpolation_ready = pilot_gfx_interpolation_ready;
  draws.interpolated_present_tick = [] { return int32_t(pilot_gfx_interpolated_present_tick(0)); };
  // Draw submission, the strip batch and target feedback.
  draws.draw = pilot_gfx_draw;
  draws.draw_indexed = pilot_gfx_draw_indexed;
  draws.draw_up = pilot_gfx_draw_up;
  draws.strip_batch_mode = pilot_native_strip_batch_mode;
  // Only the size is wanted, so no layout is passed.
  draws.fvf_vertex_size = [](uint32_t fvf) { return pilot_gfx_fvf_layout_checked(fvf, nullptr); };
  // The captures' FVF inputs: the backend's layout, 16 records of {data
  // type, stream, offset}.
  draws.fvf_layout = [](uint32_t fvf, uint32_t inputs[48]) {
    pilot_gfx_vertex_layout layout;
    const uint32_t size = pilot_gfx_fvf_layout(fvf, &layout);
    // 16 records of three words are 48 words, or 192 bytes. The copy length comes from the struct
    // and not from the array, so pilot_gfx_vertex_layout must not grow beyond that without a
    // larger array in the layer.
    std::memcpy(inputs, &layout, sizeof layout);
    return size;
  };
  draws.feedback_targets = pilot_gfx_feedback_targets;
  draws.texture_stage_supported = pilot_gfx_texture_stage_supported;
  // Shader translation's vertex stages.
  draws.bind_raster_constants = pilot_shader_bind_raster_constants;
  draws.bind_pretransformed = pilot_shader_bind_pretransformed;
  draws.set_screen_space_transform = [](uint32_t fvf, const float offset[2], float scale, float bias) {
    // The layer hands over the offset as a pair, while the backend takes its two parts as separate
    // arguments.
    return int32_t(pilot_gfx_set_screen_space_transform(fvf, offset[0], offset[1], scale, bias));
  };
  draws.bind_fvf_lit = pilot_shader_bind_fvf_lit;
  draws.bind_fvf_blend = pilot_shader_bind_fvf_blend;
  draws.bind_fixed = pilot_shader_bind_fixed;
  draws.stream_plan = pilot_shader_stream_plan;
  draws.program_reads_current = pilot_shader_current_input_mask;
  draws.get_current_input = pilot_shader_get_current_input;
  draws.set_current_input = pilot_shader_set_current_input;
  // 3072 bytes are 192 constant registers of four 4-byte floats, the c[192] of a vertex program.
  // The caller's buffer must hold them all.
  draws.snapshot_constants = [](uint8_t out[3072]) { pilot_shader_snapshot_constants(out); };
  draws.read_texture = [](uint32_t native, uint32_t level, uint8_t* out, uint32_t bytes) {
    return int32_t(pilot_gfx_read_texture(native, level, out, bytes));
  };
  // The point parameters, the fixed-function window grid and lighting and
  // the pre-transformed fog.
  pilot_startup_serve_draw_stages(&draws);
  draws.sample_texture_channel = [](uint32_t native, uint32_t step, uint8_t* out, uint32_t width, uint32_t height) {
    // The buffer size is width times height with no factor of four, one byte per sample: 64 by 32
    // needs 2,048 bytes.
    return pilot_gfx_sample_texture_channel(native, step, out, width * height) == S_OK ? 1 : 0;
  };
  pilot_d3d8_install_draw_services(&draws);
  // Native textures: creation, binding, uploads and downloads, and clears.
  textures.create_texture = pilot_gfx_create_texture;
  textures.create_surface_texture = pilot_gfx_create_surface_texture;
  textures.create_depth_texture = pilot_gfx_create_depth_texture;
  textures.retain_image = pilot_gfx_retain_image;
  textures.destroy_texture = pilot_gfx_destroy_texture;
  textures.set_texture = pilot_gfx_set_texture;
  textures.set_sampling_format = pilot_gfx_set_sampling_format;
  textures.set_render_target = [](uint32_t colour, uint32_t depth) {
    return int32_t(pilot_gfx_set_render_target(colour, depth));
  };
  textures.upload_sampled_texture = [](uint32_t native, uint32_t level, const void* data, uint32_t bytes, int force) {
    // The wrapper returns a constant 0, as do those for upload_texture and download_texture. That
    // status says nothing about the transfer itself.
    pilot_gfx_upload_sampled_texture(native, level, data, bytes, force);
    return int32_t(0);
  };
  textures.upload_texture = [](uint32_t native, uint32_t level, const void* data, uint32_t bytes) {
    pilot_gfx_upload_texture(native, level, data, bytes);
    return int32_t(0);
  };
  textures.download_texture = [](uint32_t native, void* data, uint32_t bytes) {
    pilot_gfx_download_texture(native, data, bytes);
    return int32_t(0);
  };
  textures.texture_version = [](uint32_t native, uint64_t* serial, uint64_t* identity) {
    *serial = pilot_gfx_texture_version(native, identity);
    // A serial of 0 means there is no version to report, and the result is then 0. The serial has
    // already been stored by that point, so its pointer must be valid in either case.
    return *serial ? 1 : 0;
  };
  textures.clear = pilot_gfx_clear;
  pilot_d3d8_install_texture_services(&textures);
  pilot_d3d8_shader_services shaders = pilot_d3d8_default_shader_services();
  shaders.fvf_layout_checked = [](uint32_t fvf, uint32_t slots[48]) {
    pilot_gfx_vertex_layout layout;
    pilot_gfx_fvf_layout_checked(fvf, &layout);
    // The same 192-byte rule as for the draw service's fvf_layout applies: the 48 slots must have
    // room for the whole struct.
    std::memcpy(slots, &layout, sizeof layout);
  };
  shaders.bind_pixel_pipeline = pilot_gfx_bind_pixel_pipeline;
  shaders.set_pixel_program = pilot_gfx_set_pixel_program;
  // Supplies the element sizes and the create, bind and release members, so it too must come
  // before its table is installed.
  pilot_startup_serve_shader_objects(&shaders);
  pilot_d3d8_install_shader_services(&shaders);
  // Joins the shader stages to the backend once all four of the layer's service tables are in
  // place.
  install_shader_stages();
  // Comes last, so the generated code's glue is given the layer's call entry only after the
  // services and shader hooks behind it have been installed.
  pilot_glue_install_graphics(pilot_d3d8_abi_call);
}
