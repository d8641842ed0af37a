// Start-up's completeness: every member of every service table and hook
// record the subsystems offer, read before and after start-up's install
// functions run as the program runs them. A member start-up must fill has to
// differ from its stop-by-name or empty default afterwards; a member whose
// default is the subsystem's own answer has to stay as it was; a member the
// program fills only when it records or replays a session has to be filled
// then and keep its "no session" default otherwise. One table names every
// member of every record, and each record's rows must cover the record byte
// for byte, so a member added to a header without a row here fails as well
// as an empty slot does. The program's steps run in a child process for each
// way the program starts (without a session, and recording one), as the
// program runs them once per process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/gpu_completion.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/native_textures.h"
#include "pilots/native-title/presentation.h"
#include "pilots/native-title/presentation_listener.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/stream0_prepare.h"
#include "runtime/audio/audio.h"
#include "runtime/control/debug/debug_server.h"
#include "runtime/control/input/input.h"
#include "runtime/control/session_journal.h"
#include "runtime/core/fatal_stop.h"
#include "runtime/core/session_hooks.h"
#include "runtime/core/support_services.h"
#include "runtime/core/memory/guest_memory.h"
#include "runtime/core/mods/title_mods.h"
#include "runtime/d3d8/d3d8.h"
#include "runtime/generated/glue.h"
#include "runtime/kernel/files/kernel_files.h"
#include "runtime/kernel/kernel.h"
#include "runtime/shaders/fixed_function.h"
#include "runtime/shaders/native_vertex.h"
#include "runtime/startup/startup.h"
#include "tests/support/temp_folder.h"

namespace {

// A record as it is installed now. `empty_default`: the record exists only
// once start-up made it, so its default is all zero (absent services).
struct record_source {
  // Key of the record in both snapshot maps and the text the rows are matched against, so it has
  // to be unique in kRecords. For a record type it must be spelled exactly as the type, because
  // the row macros turn the type's name into the string.
  const char* name;
  // Used twice: as the number of bytes bytes_of copies, and as the end the rows have to reach in
  // the coverage test. A size smaller than the real record would hide its last members from both.
  size_t size;
  // Called once for each snapshot instead of being kept as a pointer, since an install may put
  // another record in place. The result is read without a null check, so it has to point at `size`
  // readable bytes whenever it is called.
  const void* (*installed)();
  // When set, run_startup does not call `installed` for the first snapshot and takes `size` zero
  // bytes instead. The call after start-up is made regardless.
  bool empty_default = false;
};

// A single hook seen as a record of one member.
template <auto Get>
const void* single() {
  // Static so that the returned address stays valid after the call. Each Get makes its own
  // instance of the template and so its own slot, which keeps two hooks from sharing one. The slot
  // is written again at every call, so a caller that wants the earlier value has to copy it first,
  // as bytes_of does.
  static decltype(Get()) value;
  value = Get();
  return &value;
}

// A kernel owner's service seen as a single hook.
template <pilot_kernel_owner Owner>
pilot_kernel_service owner() {
  // Binds the owner at compile time, which leaves a function without parameters. `single` needs
  // that shape, because it calls Get() with no arguments.
  return pilot_kernel_installed_owner(Owner);
}

// The session journal's six hooks as one record.
const void* session_hooks() {
  // The same arrangement as in `single`: the static gives the hooks an address that outlives the
  // call, and the next call overwrites it.
  static pilot_session_hooks hooks;
  hooks = pilot_session_installed_hooks();
  return &hooks;
}

// To add a record, put an entry here and rows for its whole size in kRows. An entry without rows
// fails the coverage test, since 0 bytes covered is not its size. The lambdas capture nothing,
// which lets them convert to the plain function pointer `installed`; they also turn the typed
// pointers into const void*.
const record_source kRecords[] = {
    {"pilot_d3d8_services", sizeof(pilot_d3d8_services),
     []() -> const void* { return pilot_d3d8_installed_services(); }},
    {"pilot_d3d8_draw_services", sizeof(pilot_d3d8_draw_services),
     []() -> const void* { return pilot_d3d8_installed_draw_services(); }},
    {"pilot_d3d8_display_services", sizeof(pilot_d3d8_display_services),
     []() -> const void* { return pilot_d3d8_installed_display_services(); }},
    {"pilot_d3d8_texture_services", sizeof(pilot_d3d8_texture_services),
     []() -> const void* { return pilot_d3d8_installed_texture_services(); }},
    {"pilot_d3d8_shader_services", sizeof(pilot_d3d8_shader_services),
     []() -> const void* { return pilot_d3d8_installed_shader_services(); }},
    {"d3d8_shader_hooks", sizeof(d3d8_shader_hooks), []() -> const void* { return d3d8_installed_shader_hooks(); }},
    {"d3d8_shader_links", sizeof(d3d8_shader_links), []() -> const void* { return d3d8_installed_shader_links(); }},
    {"d3d8_ffp_neighbours", sizeof(d3d8_ffp_neighbours),
     []() -> const void* { return d3d8_ffp_installed_neighbours(); }},
    {"pilot_gfx_device_hooks", sizeof(pilot_gfx_device_hooks),
     []() -> const void* { return pilot_gfx_installed_device_hooks(); }},
    {"pilot_gfx_completion_hooks", sizeof(pilot_gfx_completion_hooks),
     []() -> const void* { return pilot_gfx_installed_completion_hooks(); }},
    {"pilot_gfx_presentation_listener", sizeof(pilot_gfx_presentation_listener),
     []() -> const void* { return pilot_gfx_installed_presentation_listener(); }},
    {"title_mod_services", sizeof(title_mod_services), []() -> const void* { return pilot_road_mod_services(); }, true},
    {"pilot_session_ops", sizeof(pilot_session_ops), []() -> const void* { return pilot_session_installed_ops(); }},
    {"pilot_session_hooks", sizeof(pilot_session_hooks), session_hooks},
    {"pilot_audio_profile", sizeof(pilot_audio_profile),
     []() -> const void* { return pilot_audio_installed_profile(); }},
    // Hooks that are one function each.
    {"target_binding_check", sizeof(void*), single<pilot_gfx_installed_target_binding_check>},
    {"user_stream_check", sizeof(void*), single<pilot_gfx_installed_user_stream_check>},
    {"shader_strip_flush", sizeof(void*), single<pilot_shader_installed_strip_flush>},
    {"shader_compiler", sizeof(void*), single<rhi_installed_compiler>},
    {"gfx_observe", sizeof(void*), single<pilot_gfx_installed_observe_hook>},
    {"gfx_divergence", sizeof(void*), single<pilot_gfx_installed_divergence_hook>},
    {"glue_graphics", sizeof(void*), single<pilot_glue_installed_graphics>},
    {"glue_audio", sizeof(void*), single<pilot_glue_installed_audio>},
    {"glue_input", sizeof(void*), single<pilot_glue_installed_input>},
    {"glue_cache_mount", sizeof(void*), single<pilot_glue_installed_cache_mount>},
    {"contiguous_retire", sizeof(void*), single<pilot_vm_installed_contiguous_retire_hook>},
    {"debug_memory_reader", sizeof(void*), single<pilot_tcp_memory_reader_installed>},
    {"debug_lease_refusal", sizeof(void*), single<pilot_tcp_lease_refusal_installed>},
    {"input_event_pump", sizeof(void*), single<pilot_input_installed_event_pump>},
    {"kernel_wait_hook", sizeof(void*), single<pilot_kernel_installed_wait_hook>},
    {"stop_drain", sizeof(void*), single<pilot_stop_installed_drain_hook>},
    {"stop_report", sizeof(void*), single<pilot_stop_installed_report_hook>},
    {"hook_original_resolver", sizeof(void*), single<pilot_installed_hook_original_resolver>},
    {"file_cache_bytes_reader", sizeof(void*), single<pilot_vm_installed_file_cache_bytes_reader>},
    {"file_cache_committed_reader", sizeof(void*), single<pilot_file_cache_installed_committed_reader>},
    {"files_xbe_reader", sizeof(void*), single<pilot_files_installed_xbe_reader>},
    {"kernel_owner_files", sizeof(void*), single<owner<PILOT_KERNEL_OWNER_FILES>>},
    {"kernel_owner_file_cache", sizeof(void*), single<owner<PILOT_KERNEL_OWNER_FILE_CACHE>>},
    {"kernel_owner_settings", sizeof(void*), single<owner<PILOT_KERNEL_OWNER_SETTINGS>>},
    {"kernel_owner_links", sizeof(void*), single<owner<PILOT_KERNEL_OWNER_LINKS>>},
    {"kernel_owner_memory", sizeof(void*), single<owner<PILOT_KERNEL_OWNER_MEMORY>>},
    {"kernel_owner_sections", sizeof(void*), single<owner<PILOT_KERNEL_OWNER_SECTIONS>>},
    {"kernel_owner_av", sizeof(void*), single<owner<PILOT_KERNEL_OWNER_AV>>},
    {"pilot_shutdown_hooks", sizeof(pilot_shutdown_hooks),
     []() -> const void* { return pilot_image_installed_shutdown_hooks(); }},
    {"pilot_input_descriptors", sizeof(pilot_input_descriptors),
     []() -> const void* { return pilot_input_installed_descriptors(); }},
    {"pilot_gfx_present_hooks", sizeof(pilot_gfx_present_hooks),
     []() -> const void* { return pilot_gfx_installed_present_hooks(); }},
};

// filled: by start-up in every run; kept: the default is the answer;
// session: filled when the program records or replays, kept otherwise;
// padding: bytes between members, never compared.
enum class expect { filled, kept, session, padding };

// One byte range of one record and the rule for it. The checks work on offset and size alone and
// never on the member's type, so pointers, counts and addresses all go through the same memcmp.
struct member_row {
  const char* record;
  const char* member;
  size_t offset, size;
  expect what;
  const char* why;  // for a kept default: why it is the answer
};

// `#record` and `offsetof` use the same token, so the name and the layout cannot drift apart, and
// a renamed or removed member stops the build. The reason is empty because check_members prints
// `why` only for a default that was replaced.
#define FILL(record, member) {#record, #member, offsetof(record, member), sizeof(record::member), expect::filled, ""}
// `why` ends the failure line "... was replaced, but its default is ...", so word it to be read
// after those words.
#define KEEP(record, member, why) \
  {#record, #member, offsetof(record, member), sizeof(record::member), expect::kept, why}
// These hooks have no struct to take an offset from, so the name is passed as a string and the row
// is the whole record: offset 0, one pointer long. With the empty member name check_members leaves
// out the dot and prints "glue_audio", where a struct's row prints "pilot_session_ops.mode".
#define HOOK(name) {name, "", 0, sizeof(void*), expect::filled, ""}
// kNoSession is defined further down, which works because the macro is expanded only inside kRows,
// after that definition.
#define SESSION(record, member) \
  {#record, #member, offsetof(record, member), sizeof(record::member), expect::session, kNoSession}
// The bytes between `member` and `next`, and after the record's `last` member.
#define PAD(record, member, next)                                              \
  {#record,                                                                    \
   "(padding after " #member ")",                                              \
   offsetof(record, member) + sizeof(record::member),                          \
   offsetof(record, next) - offsetof(record, member) - sizeof(record::member), \
   expect::padding,                                                            \
   ""}
// Covers what the compiler adds after the last member to round up the size. If the last member
// starts at 64 and takes 4 bytes in a record of 72, the row is offset 68, size 4. Where nothing
// was added the size is 0, and the coverage test accepts such a row. `last` must be the member
// that ends the record; with an earlier one the row would overlap the members behind it.
#define TAIL(record, last)                                         \
  {#record,                                                        \
   "(padding after " #last ")",                                    \
   offsetof(record, last) + sizeof(record::last),                  \
   sizeof(record) - offsetof(record, last) - sizeof(record::last), \
   expect::padding,                                                \
   ""}

// Printed only in the run without a session, when a SESSION member no longer has its default. In a
// recording run those members are checked as filled, and this text is not used.
constexpr const char* kNoSession =
    "without a session nothing is journaled and the guest CPU is never handed to the journal";

// Shared by all four display services: replacing any one of them fails, with or without a session.
constexpr const char* kOwnClock =
    "the layer's own display clock: the guest interrupt time, a host waitable timer and the kernel's display pulse";

// Shared by the two present hooks, which have to keep their defaults in a recording run as well.
constexpr const char* kOwnSwap =
    "presentation's own: the host device's swap slot composes and presents, and the gamma ramp's own identity test";

// The order of rows is free, since the coverage test sorts them by offset. Choose the rule with
// care: FILL asks for a value that is neither the default nor all zero, so a count such as
// entry_count must end up above 0. One record may mix rules: in pilot_session_hooks, stop_context
// is filled in every run while the other five depend on a session, and in pilot_audio_profile the
// keys are kept while their address is filled.
const member_row kRows[] = {
    FILL(pilot_d3d8_services, native_operation_owner),
    FILL(pilot_d3d8_services, native_strip_batch_flush_all),
    FILL(pilot_d3d8_services, validate_presentation),
    FILL(pilot_d3d8_services, create_device),
    FILL(pilot_d3d8_services, close_device),
    FILL(pilot_d3d8_services, get_viewport),
    FILL(pilot_d3d8_services, set_viewport),
    FILL(pilot_d3d8_services, set_render_state),
    FILL(pilot_d3d8_services, set_texture_state),
    FILL(pilot_d3d8_services, device_generation),
    FILL(pilot_d3d8_services, set_transform),
    FILL(pilot_d3d8_services, set_gamma_ramp),
    FILL(pilot_d3d8_services, kickoff),
    FILL(pilot_d3d8_services, apply_nv2a_method),
    FILL(pilot_d3d8_services, surface_reference),
    FILL(pilot_d3d8_services, ffp_projection_viewport),
    FILL(pilot_d3d8_services, shader_set_constants),
    FILL(pilot_d3d8_services, create_vertex_buffer),
    FILL(pilot_d3d8_services, destroy_vertex_buffer),
    FILL(pilot_d3d8_services, bind_vertex_stream),
    FILL(pilot_d3d8_services, upload_vertex_buffer),

    FILL(pilot_d3d8_draw_services, draw),
    FILL(pilot_d3d8_draw_services, draw_indexed),
    FILL(pilot_d3d8_draw_services, draw_up),
    FILL(pilot_d3d8_draw_services, strip_batch_mode),
    FILL(pilot_d3d8_draw_services, fvf_vertex_size),
    FILL(pilot_d3d8_draw_services, fvf_layout),
    FILL(pilot_d3d8_draw_services, sync_vertex_range),
    FILL(pilot_d3d8_draw_services, feedback_targets),
    FILL(pilot_d3d8_draw_services, texture_stage_supported),
    FILL(pilot_d3d8_draw_services, set_point_params),
    FILL(pilot_d3d8_draw_services, set_screen_space_transform),
    FILL(pilot_d3d8_draw_services, bind_raster_constants),
    FILL(pilot_d3d8_draw_services, bind_pretransformed),
    FILL(pilot_d3d8_draw_services, bind_screen_fog),
    FILL(pilot_d3d8_draw_services, bind_fvf_lit),
    FILL(pilot_d3d8_draw_services, bind_fvf_blend),
    FILL(pilot_d3d8_draw_services, bind_fixed),
    FILL(pilot_d3d8_draw_services, validate_fog),
    FILL(pilot_d3d8_draw_services, stream_plan),
    FILL(pilot_d3d8_draw_services, program_reads_current),
    FILL(pilot_d3d8_draw_services, get_current_input),
    FILL(pilot_d3d8_draw_services, set_current_input),
    FILL(pilot_d3d8_draw_services, present),
    FILL(pilot_d3d8_draw_services, completion_drain),
    FILL(pilot_d3d8_draw_services, completion_poll),
    FILL(pilot_d3d8_draw_services, completion_serial),
    FILL(pilot_d3d8_draw_services, completion_submitted),
    FILL(pilot_d3d8_draw_services, completion_event),
    FILL(pilot_d3d8_draw_services, capture_raster),
    FILL(pilot_d3d8_draw_services, reset),
    FILL(pilot_d3d8_draw_services, bind_fixed_lighting),
    FILL(pilot_d3d8_draw_services, snapshot_constants),
    FILL(pilot_d3d8_draw_services, prepare_reference),
    FILL(pilot_d3d8_draw_services, sample_texture_channel),
    FILL(pilot_d3d8_draw_services, describe_targets),
    FILL(pilot_d3d8_draw_services, read_texture),
    FILL(pilot_d3d8_draw_services, reference_target_readback),
    FILL(pilot_d3d8_draw_services, interpolation_rate),
    FILL(pilot_d3d8_draw_services, interpolation_stats),
    FILL(pilot_d3d8_draw_services, interpolation_ready),
    FILL(pilot_d3d8_draw_services, interpolated_present_tick),

    KEEP(pilot_d3d8_display_services, now, kOwnClock),
    KEEP(pilot_d3d8_display_services, wait_until, kOwnClock),
    KEEP(pilot_d3d8_display_services, pulse_arm, kOwnClock),
    KEEP(pilot_d3d8_display_services, pulse_wait_idle, kOwnClock),

    FILL(pilot_d3d8_texture_services, create_texture),
    FILL(pilot_d3d8_texture_services, create_surface_texture),
    FILL(pilot_d3d8_texture_services, create_depth_texture),
    FILL(pilot_d3d8_texture_services, retain_image),
    FILL(pilot_d3d8_texture_services, destroy_texture),
    FILL(pilot_d3d8_texture_services, set_texture),
    FILL(pilot_d3d8_texture_services, set_sampling_format),
    FILL(pilot_d3d8_texture_services, upload_sampled_texture),
    FILL(pilot_d3d8_texture_services, upload_texture),
    FILL(pilot_d3d8_texture_services, download_texture),
    FILL(pilot_d3d8_texture_services, set_render_target),
    FILL(pilot_d3d8_texture_services, clear),
    FILL(pilot_d3d8_texture_services, texture_version),

    FILL(pilot_d3d8_shader_services, declaration_format),
    FILL(pilot_d3d8_shader_services, create_program),
    FILL(pilot_d3d8_shader_services, create_fixed),
    FILL(pilot_d3d8_shader_services, bind_program),
    FILL(pilot_d3d8_shader_services, release_program),
    FILL(pilot_d3d8_shader_services, fvf_layout_checked),
    FILL(pilot_d3d8_shader_services, set_pixel_program),
    FILL(pilot_d3d8_shader_services, bind_pixel_pipeline),

    FILL(d3d8_shader_hooks, ffp_init),
    FILL(d3d8_shader_hooks, pipeline_init),
    FILL(d3d8_shader_hooks, combiners_init),
    FILL(d3d8_shader_hooks, vsh_init),
    FILL(d3d8_shader_hooks, vsh_shutdown),
    FILL(d3d8_shader_hooks, combiners_shutdown),
    FILL(d3d8_shader_hooks, pipeline_shutdown),
    FILL(d3d8_shader_hooks, ffp_shutdown),
    FILL(d3d8_shader_hooks, combiners_mark_dirty),
    FILL(d3d8_shader_hooks, bind_for_draw),
    FILL(d3d8_shader_hooks, apply_pipeline_state),
    FILL(d3d8_shader_hooks, vsh_position_offset),
    FILL(d3d8_shader_hooks, reset_stream_state),
    FILL(d3d8_shader_hooks, ffp_set_fog_source),
    FILL(d3d8_shader_hooks, ffp_bind_vertex_stage),
    FILL(d3d8_shader_hooks, upload_constants),
    FILL(d3d8_shader_hooks, apply_vertex_data_method),
    FILL(d3d8_shader_hooks, point_raster_active),
    FILL(d3d8_shader_hooks, combiners_clear_program),
    FILL(d3d8_shader_hooks, bind_pixel_stage),

    FILL(d3d8_shader_links, raster_block),
    FILL(d3d8_shader_links, release_all),
    FILL(d3d8_shader_links, combiner_program),
    FILL(d3d8_shader_links, set_combiner_program),
    FILL(d3d8_shader_links, set_raster_params),
    FILL(d3d8_shader_links, set_explicit_blend),
    FILL(d3d8_shader_links, explicit_blend_used),

    FILL(d3d8_ffp_neighbours, pixel_init),
    FILL(d3d8_ffp_neighbours, pixel_shutdown),
    FILL(d3d8_ffp_neighbours, bind_pixel_stage),
    FILL(d3d8_ffp_neighbours, vsh_bind),
    FILL(d3d8_ffp_neighbours, vsh_reads_hor_plus_register),
    FILL(d3d8_ffp_neighbours, vsh_projection_is_affine),

    FILL(pilot_gfx_device_hooks, window_title),
    FILL(pilot_gfx_device_hooks, note_window_created),
    FILL(pilot_gfx_device_hooks, flush_draws),
    FILL(pilot_gfx_device_hooks, resize_scene),
    FILL(pilot_gfx_device_hooks, texture_last_use),
    FILL(pilot_gfx_device_hooks, release_textures),

    FILL(pilot_gfx_completion_hooks, flush_strips),
    FILL(pilot_gfx_completion_hooks, stamp),

    FILL(pilot_gfx_presentation_listener, frame_presented),
    FILL(pilot_gfx_presentation_listener, take_resize),
    FILL(pilot_gfx_presentation_listener, pending_screenshot),
    FILL(pilot_gfx_presentation_listener, deliver_screenshot),

    FILL(title_mod_services, version),
    FILL(title_mod_services, build_identity),
    FILL(title_mod_services, read_guest),
    FILL(title_mod_services, write_guest),
    FILL(title_mod_services, set_presentation),
    FILL(title_mod_services, window_size),
    FILL(title_mod_services, set_frame_aspect),
    FILL(title_mod_services, set_visual_options),
    FILL(title_mod_services, set_simulation_rate),
    FILL(title_mod_services, call_title_function),
    FILL(title_mod_services, radial_blur_pass),
    FILL(title_mod_services, configure_resident_preload),
    FILL(title_mod_services, resident_preload_ready),
    FILL(title_mod_services, clock),
    FILL(title_mod_services, write_title_image),

    SESSION(pilot_session_ops, mode),
    SESSION(pilot_session_ops, set_actor),
    SESSION(pilot_session_ops, current_actor),
    SESSION(pilot_session_ops, turn),
    SESSION(pilot_session_ops, peek_turn),
    SESSION(pilot_session_ops, turn_count),
    SESSION(pilot_session_ops, observe_u64),
    SESSION(pilot_session_ops, observe),
    SESSION(pilot_session_ops, verify),
    SESSION(pilot_session_ops, enter_async_owner),
    SESSION(pilot_session_ops, leave_async_owner),
    SESSION(pilot_session_ops, begin_blocking),
    SESSION(pilot_session_ops, end_blocking),
    SESSION(pilot_session_ops, owner_lock_admit),
    SESSION(pilot_session_ops, owner_lock_publish),
    SESSION(pilot_session_ops, divergence),
    SESSION(pilot_session_ops, dump_activity),
    SESSION(pilot_session_ops, mark_stopping),
    SESSION(pilot_session_ops, finish),

    SESSION(pilot_session_hooks, async_enter),
    SESSION(pilot_session_hooks, async_leave),
    SESSION(pilot_session_hooks, presentation_enter),
    SESSION(pilot_session_hooks, before_block),
    SESSION(pilot_session_hooks, after_block),
    FILL(pilot_session_hooks, stop_context),

    FILL(pilot_audio_profile, entries),
    FILL(pilot_audio_profile, entry_count),
    FILL(pilot_audio_profile, device_method_table),
    FILL(pilot_audio_profile, buffer_method_table),
    PAD(pilot_audio_profile, buffer_method_table, effects_keys),
    KEEP(pilot_audio_profile, effects_keys, "the build's effects keys are read from the title image"),
    FILL(pilot_audio_profile, effects_keys_address),
    FILL(pilot_audio_profile, spatial),
    FILL(pilot_audio_profile, spatial_check_address),
    FILL(pilot_audio_profile, spatial_check_value),
    FILL(pilot_audio_profile, i3dl2),
    TAIL(pilot_audio_profile, i3dl2),

    HOOK("target_binding_check"),
    HOOK("user_stream_check"),
    HOOK("shader_strip_flush"),
    HOOK("shader_compiler"),
    HOOK("gfx_observe"),
    HOOK("gfx_divergence"),
    HOOK("glue_graphics"),
    HOOK("glue_audio"),
    HOOK("glue_input"),
    HOOK("glue_cache_mount"),
    HOOK("contiguous_retire"),
    HOOK("debug_memory_reader"),
    HOOK("debug_lease_refusal"),
    HOOK("input_event_pump"),
    HOOK("kernel_wait_hook"),
    HOOK("stop_drain"),
    HOOK("stop_report"),
    HOOK("hook_original_resolver"),
    HOOK("file_cache_bytes_reader"),
    HOOK("file_cache_committed_reader"),
    HOOK("files_xbe_reader"),
    HOOK("kernel_owner_files"),
    HOOK("kernel_owner_file_cache"),
    HOOK("kernel_owner_settings"),
    HOOK("kernel_owner_links"),
    HOOK("kernel_owner_memory"),
    HOOK("kernel_owner_sections"),
    HOOK("kernel_owner_av"),

    FILL(pilot_shutdown_hooks, check),
    FILL(pilot_shutdown_hooks, set_head),

    FILL(pilot_input_descriptors, gamepad),
    FILL(pilot_input_descriptors, class1),
    FILL(pilot_input_descriptors, class2),
    FILL(pilot_input_descriptors, absent),

    KEEP(pilot_gfx_present_hooks, swap, kOwnSwap),
    KEEP(pilot_gfx_present_hooks, gamma_identity, kOwnSwap),
};

// Copies the record as it is at this moment. The copy is what makes before and after comparable:
// `single` and session_hooks return the same static each time, so two kept pointers would both
// show the later value and every hook would seem unchanged.
std::vector<uint8_t> bytes_of(const record_source& r) {
  const auto* p = static_cast<const uint8_t*>(r.installed());
  return std::vector<uint8_t>(p, p + r.size);
}

// Runs what the program runs, in its order, and returns every record as it
// was before and after.
struct snapshots {
  // Both maps are keyed by record name, and each value holds exactly the record's `size` bytes, so
  // a row's offset can be applied to either side.
  std::map<std::string, std::vector<uint8_t>> before, after;
};
// Changes the hooks and tables of the whole process, so a second call in the same process would
// read installed values as defaults. startup_in_child therefore calls it only in a fresh child.
snapshots run_startup() {
  snapshots out;
  // This loop has to finish before the first install call; a record read later could already hold
  // its final value and would then be reported as keeping its default.
  for (const record_source& r : kRecords)
    out.before[r.name] = r.empty_default ? std::vector<uint8_t>(r.size) : bytes_of(r);
  // Nothing is read between these three calls. A failure therefore says that a member was missed
  // by all of them together, not which one should have set it.
  pilot_road_prepare();
  pilot_d3d8_install();
  pilot_road_install_services();
  // empty_default is not consulted here: the record has to exist by now. If its getter still
  // returned null, the read would go through that pointer, and a child that dies there is reported
  // by its wait status.
  for (const record_source& r : kRecords) out.after[r.name] = bytes_of(r);
  return out;
}

// What is wrong with the records after start-up, one line each.
std::string check_members(const snapshots& s, bool session) {
  // Failures are collected instead of stopping at the first, so one run lists every wrong member.
  // An empty string means that all rows hold.
  std::string failures;
  for (const member_row& row : kRows) {
    // find is used and not [], because the maps are const and a row may name a record that
    // kRecords lacks.
    const auto before = s.before.find(row.record), after = s.after.find(row.record);
    const std::string name = std::string(row.record) + (*row.member ? "." : "") + row.member;
    // The `continue` matters: without it the lines below would dereference an end iterator.
    if (before == s.before.end() || after == s.after.end()) {
      failures += name + " is not a record of the table\n";
      continue;
    }
    // No bounds check is made here. The offset and size lie inside the record because they come
    // from the same type as the record's own size, or are 0 and one pointer for a single hook; the
    // coverage test checks that the two tables agree.
    const uint8_t* b = before->second.data() + row.offset;
    const uint8_t* a = after->second.data() + row.offset;
    const std::vector<uint8_t> zero(row.size);
    // Padding has no defined content, so it may differ between two reads without meaning anything.
    // It has rows only to close the gaps in the coverage test.
    if (row.what == expect::padding) continue;
    // The flag moves SESSION rows between the two branches: with a session they are held to the
    // filled rule, without one to the kept rule.
    if (row.what == expect::filled || (row.what == expect::session && session)) {
      // The two tests are independent. A stop-by-name default left in place fails only this one, a
      // default replaced by null fails only the next, and a member that was zero and still is
      // fails both and gives two lines.
      if (std::memcmp(a, b, row.size) == 0) failures += name + " keeps its default after start-up\n";
      if (std::memcmp(a, zero.data(), row.size) == 0) failures += name + " is empty after start-up\n";
    } else if (std::memcmp(a, b, row.size) != 0) {
      // Reached by kept rows in both kinds of run and by session rows when there is no session.
      // Any changed byte counts, even if the new function would behave the same.
      failures += name + " was replaced, but its default is " + row.why + "\n";
    }
  }
  return failures;
}

// Runs start-up in a child process with the session variables as given
// (null: unset) and returns the child's failure lines, or why it failed.
std::string startup_in_child(const char* record_dir) {
  // The pipe has to exist before the fork so that both processes hold it: the child writes its
  // lines to fds[1] and the parent reads them from fds[0].
  int fds[2];
  if (pipe(fds) != 0) return "no pipe\n";
  // What start-up installs stays in the child's copy of memory. The parent's tables are untouched,
  // so the next test forks from the same defaults whatever order the tests run in.
  const pid_t child = fork();
  if (child < 0) return "no child\n";
  if (child == 0) {
    // With the read end open only in the parent, a write fails if the parent is gone, instead of
    // waiting on a pipe that the child itself keeps alive.
    close(fds[0]);
    // Both variables are set or cleared explicitly, before start-up runs, so values inherited from
    // the shell that runs the tests cannot turn a session on. The changes affect the child's
    // environment only.
    unsetenv("PLOV_PILOT_SESSION_REPLAY");
    if (record_dir)
      setenv("PLOV_PILOT_SESSION_RECORD", record_dir, 1);
    else
      unsetenv("PLOV_PILOT_SESSION_RECORD");
    // One value decides both sides: record_dir sets the environment above and, through the flag,
    // which rule the session rows are held to. The two cannot disagree.
    const std::string failures = check_members(run_startup(), record_dir != nullptr);
    size_t at = 0;
    // write may take fewer bytes than asked, so `at` counts what has gone out: if 3000 of 5000
    // bytes are taken, the next call sends the remaining 2000. With no failures the loop does not
    // run and the parent reads an empty text.
    while (at < failures.size()) {
      const ssize_t n = write(fds[1], failures.data() + at, failures.size() - at);
      // The lines could not be delivered, so the child must not end with 0; the parent would take
      // the missing text for success. Any other status makes it add its own failure line.
      if (n <= 0) _exit(3);
      at += size_t(n);
    }
    // _exit, not return or exit: returning would let the child carry on through the remaining
    // tests as a second test runner, and exit would run the exit handlers and flush output buffers
    // copied from the parent.
    _exit(0);
  }
  // Needed for the loop below to end. read reports end of file only once no process holds the
  // write end, so the parent would otherwise wait on its own copy.
  close(fds[1]);
  std::string out;
  char buffer[4096];
  // Read to the end before waiting for the child. In the other order a child with more text than
  // the pipe holds would block in write while the parent blocks in waitpid.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
  close(fds[0]);
  int status = 0;
  // The order of the tests matters: status is set only if waitpid succeeded, and WEXITSTATUS has
  // meaning only after WIFEXITED. The line is added to whatever the child sent, with the raw
  // status: on Linux an exit code of 3 shows as 768, a death by signal 11 without a core dump as
  // 11.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    out += "start-up did not end normally (wait status " + std::to_string(status) + ")\n";
  return out;
}

// Compares the two tables with each other using only names, offsets and sizes. No getter is called
// and no start-up step runs, so it needs no child process.
TEST(StartupCompleteness, EveryRecordIsCoveredMemberByMember) {
  for (const record_source& r : kRecords) {
    std::vector<std::pair<size_t, size_t>> spans;
    for (const member_row& row : kRows)
      if (std::strcmp(row.record, r.name) == 0) spans.push_back({row.offset, row.size});
    // Pairs sort by offset and then by size, which puts an empty padding row before the member
    // that starts at the same byte. The other way round it would be taken for an overlap.
    std::sort(spans.begin(), spans.end());
    // The first byte not yet covered. With rows {0, 8} and {16, 8} it is 8 when the second row
    // comes, and 16 is not 8, so bytes 8..16 are reported. A row entered twice fails too: its
    // second copy starts at 0 while `at` is 8.
    size_t at = 0;
    for (const auto& [offset, size] : spans) {
      EXPECT_EQ(offset, at) << r.name << ": bytes " << at << ".." << offset << " have no row, or rows overlap";
      // max keeps `at` from moving back when a row lies inside an earlier one: after {0, 16}, a
      // row {8, 4} is reported and `at` stays 16. The loop then goes on and can report later gaps
      // in the same run.
      at = std::max(at, offset + size);
    }
    // Catches a member added at the end of a record, which leaves no gap between rows, and a
    // record that has no rows at all.
    EXPECT_EQ(at, r.size) << r.name << ": bytes from " << at << " on have no row (a member without a row?)";
  }
  // The opposite direction: the loop above looks rows up by record, so a row with a misspelled
  // record name would be passed over there.
  for (const member_row& row : kRows)
    EXPECT_TRUE(std::any_of(std::begin(kRecords), std::end(kRecords),
                            [&](const record_source& r) { return std::strcmp(r.name, row.record) == 0; }))
        << row.record << " is not a record of the table";
}

TEST(StartupCompleteness, WithoutASessionEveryMemberIsFilledOrKeepsTheSubsystemsOwnAnswer) {
  // Comparing with an empty string, not testing a flag, makes gtest print the child's lines as the
  // failure message.
  EXPECT_EQ(startup_in_child(nullptr), "");
}

TEST(StartupCompleteness, RecordingASessionFillsTheJournalsOperationsAndHooksToo) {
  // The folder object lives until the end of the test, and startup_in_child returns only after
  // waiting for the child, so the path stays in use no longer than the object does.
  plov_support::temp_folder dir("plov-startup-session");
  EXPECT_EQ(startup_in_child(dir.path().c_str()), "");
}

}  // namespace
