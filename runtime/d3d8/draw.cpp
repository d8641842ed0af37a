// The draw path (see d3d8.h): the one routine every draw entry ends in, and
// the three draw entries. It checks the primitive and count, keeps or
// flushes the backend's held strips, prepares the pixel stage, the targets,
// the vertex input and the textures, binds the fixed-function, program or
// pre-transformed vertex stage with its raster constants, and submits.
#include <cmath>
#include <cstdio>
#include <vector>

#include "runtime/core/memory/guest_memory.h"
#include "runtime/core/mods/title_mods.h"
#include "runtime/d3d8/texture_layer.h"

namespace d3d8 {

void write_fvf_draw_capture(uint32_t fvf, const uint32_t draw[3], uint32_t stride, uint32_t vertex_size,
                            const uint8_t* data);
const char* capture_setting(uint32_t index);
void movie_sample();
void scene_close();
int thread_profile();
void profile_draw_phase(uint32_t phase, uint64_t elapsed);
void profile_draw_counted();
void write_draw_state_capture(const uint32_t draw[3], uint32_t shader, uint32_t user_data, uint32_t stride,
                              const uint16_t* indices, uint32_t index_count, int32_t base, const void* immediate);
void write_program_draw_capture(const uint32_t draw[3], uint32_t shader, const vertex_shader_view& view);
void write_feedback_capture(const uint32_t draw[3], uint32_t shader, uint32_t stride, uint32_t feedback,
                            const uint8_t* vertices);

namespace {

void shader_view(uint32_t handle, vertex_shader_view* out) {
  const pilot_d3d_vertex_shader_entry* e = pilot_d3d_vertex_shader_owner(handle);
  *out = vertex_shader_view{e->native, e->object, int(e->fixed_function), reinterpret_cast<const uint8_t*>(e->program),
                            e->program_length};
}

void stage_texture_refresh(uint32_t stage, uint32_t header) {
  pilot_d3d_texture_refresh(pilot_d3d_texture_owner(header));
  g_textures_backend.set_sampling_format(stage, pilot_d3d_format_code(ld32(header + PILOT_D3D_HEADER_FORMAT)));
}

// The title's pixel program as the render-state cache holds it: words 0..56
// of its definition there, with the constants SetPixelShaderConstant wrote
// since, and the definition's constant mappings (words 57..59).
int32_t bind_pixel_program(uint32_t pixel, uint32_t modes) {
  check_guest(pixel + PS_DEFINITION, PSDEF_BYTES, 0);
  uint32_t words[PSDEF_WORDS];
  std::memcpy(words, pilot_guest_ptr(g_layout.render_state_cache), 4 * PSDEF_CACHED_WORDS);
  std::memcpy(words + PSDEF_C0_MAPPING, pilot_guest_ptr(pixel + PS_DEFINITION + 4 * PSDEF_C0_MAPPING),
              4 * (PSDEF_WORDS - PSDEF_C0_MAPPING));
  return g_shaders_backend.set_pixel_program(words, modes);
}

constexpr uint32_t PRIM_POINTS = 1, PRIM_TRIANGLES = 5, PRIM_STRIP = 6, PRIM_FAN = 7, PRIM_QUADS = 8;
constexpr uint32_t POS_XYZ = 2, POS_XYZRHW = 4;
constexpr uint32_t SETTING_DRAW_CAPTURE = 0, SETTING_FVF_CAPTURE = 2, SETTING_FRAME_CAPTURE = 3;

uint32_t title_state(uint32_t index) { return ld32(g_layout.render_state_cache + 4 * index); }
uint32_t layer_state_or_zero(uint32_t state) {
  return pilot_d3d_title_slot(state) >= 0 ? pilot_d3d_render_state_value(state) : 0;
}
uint32_t stream_stride(uint32_t s) {
  return ld32(g_layout.streams + PILOT_D3D8_STREAM_BYTES * s + PILOT_D3D8_STREAM_STRIDE);
}
uint32_t stream_header(uint32_t s) {
  return ld32(g_layout.streams + PILOT_D3D8_STREAM_BYTES * s + PILOT_D3D8_STREAM_HEADER);
}

// The primitive and count table: "submitted" is the index count of an
// indexed draw and the vertex count otherwise.
bool primitive_accepted(uint32_t primitive, uint32_t submitted, bool from_vertex_buffers) {
  switch (primitive) {
    case PRIM_POINTS:
      return from_vertex_buffers;
    case PRIM_TRIANGLES:
      return submitted >= 3 && submitted % 3 == 0;
    case PRIM_STRIP:
    case PRIM_FAN:
      return submitted >= 3;
    case PRIM_QUADS:
      return submitted >= 3 && submitted % 4 == 0;
    default:
      return false;
  }
}

// A render or depth target goes through its preparation unless it is unbound
// or one of the presentation surfaces the backend keeps itself.
void prepare_target(uint32_t header) {
  if (header == 0 || header == pilot_d3d_surface_header(0) || header == pilot_d3d_surface_header(2)) return;
  g_draw_links.prepare_target(header);
}

// The fixed-function lighting snapshot from the device block's light table
// {base, count, first active light}: count records of 144 bytes, each active
// light linked through its word at +140 and enabled by bit 0 of byte +104.
// At most eight lights are taken.
void bind_fixed_lighting() {
  constexpr uint32_t RECORD = LIGHT_BYTES, SLOT = LIGHT_SNAPSHOT_BYTES, MAX_LIGHTS = 8;
  const uint32_t base = ld32(dev(DEV_LIGHTS)), count = ld32(dev(DEV_LIGHT_COUNT));
  uint32_t light = ld32(dev(DEV_ACTIVE_LIGHT));
  const char* message = "invalid original fixed-function light cache";
  if (base == 0 ? count != 0
                : (base % 4 != 0 || uint64_t(base) + uint64_t(count) * RECORD > (1ull << 32) ||
                   !pilot_guest_range_accessible(base, uint64_t(count) * RECORD, 0)))
    pilot_stop(message, uint32_t(-1));
  if (count == 0 && light != 0) pilot_stop(message, uint32_t(-1));
  uint8_t snapshot[1004] = {};
  std::memcpy(snapshot, pilot_guest_ptr(dev(DEV_MATERIAL)), MATERIAL_BYTES);
  constexpr uint32_t STATES[9] = {105, 95, 94, 93, 123, 101, 100, 102, 103};
  for (uint32_t i = 0; i < 9; ++i) {
    const uint32_t v = title_state(STATES[i]);
    std::memcpy(snapshot + 68 + 4 * i, &v, 4);
  }
  uint32_t taken[MAX_LIGHTS];
  uint32_t lights = 0;
  while (light && lights < MAX_LIGHTS) {
    if (light < base || uint64_t(light) >= uint64_t(base) + uint64_t(count) * RECORD || (light - base) % RECORD)
      pilot_stop(message, uint32_t(-2));
    for (uint32_t i = 0; i < lights; ++i)
      if (taken[i] == light) pilot_stop(message, uint32_t(-3));
    if (!(*pilot_guest_ptr(light + LIGHT_FLAGS) & 1)) pilot_stop(message, uint32_t(-4));
    std::memcpy(snapshot + 108 + SLOT * lights, pilot_guest_ptr(light), SLOT);
    taken[lights++] = light;
    light = ld32(light + LIGHT_NEXT);
  }
  std::memcpy(snapshot + 104, &lights, 4);
  std::memcpy(snapshot + 108 + SLOT * MAX_LIGHTS,
              pilot_guest_ptr(dev(DEV_TRANSFORMS + TRANSFORM_BYTES * TRANSFORM_VIEW)), TRANSFORM_BYTES);
  if (g_draw.bind_fixed_lighting(snapshot) < 0) pilot_stop("unqualified original fixed-function lighting snapshot", 0);
}

bool finite4(const float v[4]) {
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

}  // namespace

vertex_shader_view g_capture_view;
float g_capture_placement[2] = {1.0f, 0.0f};

draw_links g_draw_links = {shader_view, stage_texture_refresh, bind_pixel_program, pilot_d3d_prepare_target,
                           pilot_d3d_texture_record_retire};

}  // namespace d3d8

extern "C" {

void pilot_d3d_draw(const uint32_t draw[3], uint32_t user_data, uint32_t stride, const uint16_t* indices,
                    uint32_t index_count, int32_t base, const void* immediate) {
  using namespace d3d8;
  const uint32_t primitive = draw[0], first = draw[1], count = draw[2];
  const bool indexed = indices != nullptr, is_immediate = immediate != nullptr, user = user_data != 0;
  const bool plain = !indexed && !is_immediate && !user;
  const uint32_t submitted = indexed ? index_count : count;
  // The seven phases of the graphics profile, timed only while it is on.
  const bool profile = thread_profile() && !in_interrupt();
  uint64_t mark = profile ? pilot_interrupt_time() : 0;
  const auto phase_end = [&](uint32_t phase) {
    if (!profile) return;
    const uint64_t now = pilot_interrupt_time();
    profile_draw_phase(phase, now - mark);
    mark = now;
  };
  if (profile) profile_draw_counted();

  // 1-2. Range, primitive and count.
  if (count == 0 || uint64_t(first) + count >= (1ull << 32)) pilot_stop("invalid draw range", count);
  const uint32_t shader = ld32(dev(DEV_VERTEX_SHADER_HANDLE));
  if (!primitive_accepted(primitive, submitted, plain)) {
    std::fprintf(stderr, "[D3D PRIMITIVE] type=%u first=%u count=%u submitted=%u indexed=%u shader=%08x\n", primitive,
                 first, count, submitted, indexed ? 1u : 0u, shader);
    if (primitive == PRIM_POINTS) {
      std::fprintf(stderr, "[D3D POINT STATE]");
      for (uint32_t s = 116; s <= 123; ++s) std::fprintf(stderr, " %u=%08x", s, layer_state_or_zero(s));
      std::fprintf(stderr, "\n");
    }
    pilot_stop("unqualified primitive/count", primitive);
  }

  // 3. A plain strip keeps the held strips pending; every other draw submits
  // them first.
  const bool plain_strip = plain && primitive == PRIM_STRIP;
  if (!plain_strip) g_services.native_strip_batch_flush_all();

  // 4. What the input captures may serialize. Immediate vertices come only
  // from Begin/End (never with user data, a first vertex or indices), and no
  // capture writes them: the draw, FVF and frame captures would write the
  // vertex buffer bound at stream 0 in their place. The frame capture counts
  // as on once its variable is set at all. The draw and FVF captures take
  // no indexed draw either.
  const bool input_capture = capture_setting(SETTING_DRAW_CAPTURE) || capture_setting(SETTING_FVF_CAPTURE);
  if (is_immediate && (user || first != 0 || indexed || input_capture ||
                       pilot_d3d_diagnostic_setting(SETTING_FRAME_CAPTURE) != nullptr))
    pilot_stop("unqualified immediate input serialization/source", 0);
  if (indexed && input_capture) pilot_stop("indexed draw input capture outside qualified diagnostic scope", 0);

  // 5. Pixel stage and targets.
  if (const uint32_t pixel = ld32(dev(DEV_PIXEL_SHADER)))
    if (g_draw_links.bind_pixel_program(pixel, title_state(TS_TEXTURE_MODES)) < 0)
      pilot_stop("unsupported native pixel draw", pixel);
  prepare_target(g_bound_target);
  prepare_target(g_bound_depth);
  phase_end(0);

  // 6. Vertex stage kind.
  const bool program = (shader & 1) != 0;
  vertex_shader_view view{};
  if (program) g_draw_links.vertex_shader(shader, &view);
  const uint32_t position = program ? 0 : (shader & 0xF);
  const bool blended = !program && position >= 6 && position <= 12;
  const bool fixed_function = program ? view.declaration_only != 0 : (position == POS_XYZ || blended);
  const bool pretransformed = !program && position == POS_XYZRHW;
  if (!program && !fixed_function && !pretransformed) pilot_stop("unqualified vertex shader format", shader);
  if (is_immediate && !pretransformed) pilot_stop("unqualified immediate vertex shader", shader);
  g_draw.strip_batch_mode(plain_strip && program && !view.declaration_only ? 1 : 0);

  // 7. Blended FVFs draw without vertex blending.
  if (blended) {
    if (title_state(TS_VERTEX_BLEND) != 0) pilot_stop("unqualified active beta-FVF vertex blending", shader);
    if (!g_services.set_render_state(137, 0)) {
      std::fprintf(stderr, "[D3D STATE] state=%u value=%08x\n", 137u, 0u);
      pilot_stop("unqualified render-state value", 137);
    }
  }

  // 8. Point lists: fixed point size only.
  if (primitive == PRIM_POINTS) {
    if ((program && !view.declaration_only) || (!program && (shader & 0x20)) || title_state(TS_POINT_132) != 0) {
      std::fprintf(stderr,
                   "[POINT STATE] fvf=%08x fixed=%d host_vertices=%d size=%08x min=%08x max=%08x sprite=%u scale=%u "
                   "smooth=%u attenuation=%08x,%08x,%08x\n",
                   shader, fixed_function ? 1 : 0, pretransformed ? 0 : 1, layer_state_or_zero(116),
                   title_state(TS_POINT_MIN), title_state(TS_POINT_MAX), layer_state_or_zero(118),
                   layer_state_or_zero(119), layer_state_or_zero(151), layer_state_or_zero(120),
                   layer_state_or_zero(121), layer_state_or_zero(122));
      pilot_stop("unqualified active point raster state", shader);
    }
    float params[8];
    for (uint32_t i = 0; i < 8; ++i) params[i] = bitsf(layer_state_or_zero(116 + i));
    if (!g_draw.set_point_params(params)) pilot_stop("invalid native point parameters", shader);
  }

  // 9. The draw and FVF captures write the vertices of pre-transformed FVFs
  // and of vertex programs that read only their streams: never untransformed
  // FVF input, nor a program's current attributes.
  if (input_capture) {
    if (fixed_function && !program)
      pilot_stop("XYZ FVF input serialization outside qualified diagnostic scope", shader);
    if (program && g_draw.program_reads_current(view.native) != 0)
      pilot_stop("current vertex input serialization outside qualified diagnostic scope", shader);
  }

  // 10. Stream plan: the streams read and their element strides.
  uint32_t element[16] = {};
  uint32_t plan;
  if (program) {
    plan = g_draw.stream_plan(element);
  } else {
    element[0] = g_draw.fvf_vertex_size(shader);
    if (element[0] == 0) pilot_stop("unqualified vertex format layout", shader);
    plan = 1;
  }

  // 11. User-pointer and immediate vertices: stream 0 only.
  if (user || is_immediate) {
    if ((plan & ~1u) != 0 || stride == 0 || stride < element[0] || uint64_t(stride) * count > 0xFFFFFFFFull)
      pilot_stop("invalid user-pointer draw stream", stride);
    if (user) check_guest(user_data, uint64_t(stride) * count, 0);
  }
  // Every draw has the backend resolve render-target feedback; a user-pointer
  // draw that has some may be captured.
  const uint32_t feedback = g_draw.feedback_targets();
  if (user && feedback) write_feedback_capture(draw, shader, stride, feedback, pilot_guest_ptr(user_data));

  // 12. Vertex buffers: plain and indexed draws read stride x (first + count
  // - 1) + element bytes of every planned stream; that span is brought up to
  // date in the native buffer.
  if (!user && !is_immediate) {
    for (uint32_t s = 0; s < 16; ++s) {
      if (!(plan >> s & 1)) continue;
      const uint32_t header = stream_header(s);
      if (!header) pilot_stop("draw reads beyond vertex resource", s);
      const pilot_d3d_vertex_record r = *pilot_d3d_vertex_record_at(pilot_d3d_vertex_owner(header));
      const uint64_t step = stream_stride(s);
      const uint64_t end = step * (uint64_t(first) + count - 1) + element[s];
      if (end > r.bytes) pilot_stop("draw reads beyond vertex resource", s);
      const uint64_t offset = step * first, length = element[s] + step * (count - 1);
      check_guest(r.cpu, r.bytes, 0);
      if (g_draw.sync_vertex_range(r.native, pilot_guest_ptr(r.cpu), uint32_t(offset), uint32_t(length)) < 0)
        pilot_stop("native vertex synchronization failed", s);
    }
  }
  phase_end(1);

  // 13. Stage textures come up to date from guest storage.
  for (uint32_t stage = 0; stage < 4; ++stage)
    if (const uint32_t header = ld32(dev(DEV_STAGE_TEXTURES + 4 * stage)))
      g_draw_links.stage_texture_refresh(stage, header);
  phase_end(2);

  // 14. Fixed-function lighting.
  if (fixed_function && title_state(TS_LIGHTING)) {
    if (title_state(TS_TWO_SIDED)) pilot_stop("unqualified two-sided fixed-function lighting", shader);
    bind_fixed_lighting();
  }

  // 15. Deferred states and the texture-stage configuration.
  const uint32_t kind = fixed_function ? 2 : program ? 1 : 0;
  if (fixed_function) pilot_d3d_apply_deferred_states();
  if (!g_draw.texture_stage_supported(kind, primitive, shader))
    pilot_stop("unqualified initializer state consumer", kind);
  if (!fixed_function) pilot_d3d_apply_deferred_states();
  phase_end(3);

  // 16. The title mods' raster placement.
  float scale = 1.0f, offset = 0.0f;
  if (const title_mod_hooks* hooks = pilot_title_mod_hooks(); hooks && hooks->draw) {
    const uint8_t* first_vertex = nullptr;
    if (plan & 1) {
      if (user) {
        first_vertex = pilot_guest_ptr(user_data);
      } else if (is_immediate) {
        first_vertex = static_cast<const uint8_t*>(immediate);
      } else if (const uint32_t header = stream_header(0)) {
        const pilot_d3d_vertex_record* r = pilot_d3d_vertex_record_at(pilot_d3d_vertex_owner(header));
        first_vertex = pilot_guest_ptr(r->cpu) + uint64_t(stream_stride(0)) * first;
      }
    }
    // Fields in the record's order: caller, shader, primitive, vertices,
    // presented target, first position, stride, position type, placement,
    // two depth states.
    title_mod_draw record{entry_caller(),
                          shader,
                          primitive,
                          count,
                          g_bound_target == pilot_d3d_surface_header(0) ? 1u : 0u,
                          first_vertex,
                          user || is_immediate ? stride : stream_stride(0),
                          pretransformed ? 0x42u : 0x32u,
                          1.0f,
                          0.0f,
                          {title_state(TS_DEPTH_124), title_state(TS_DEPTH_64)}};
    hooks->draw(&record);
    scale = record.horizontal_scale, offset = record.horizontal_anchor;
    if (!(scale > 0.0f && scale <= 1.0f) || !std::isfinite(offset)) pilot_stop("invalid title mod raster placement", 0);
    if (fixed_function && (scale != 1.0f || offset != 0.0f)) pilot_stop("unqualified fixed-function mod placement", 0);
  }

  if (fixed_function) {
    // 17. The fixed-function stage with the window grid.
    for (uint32_t m = 0; m < TRANSFORMS; ++m) {
      float matrix[16];
      std::memcpy(matrix, pilot_guest_ptr(dev(DEV_TRANSFORMS + TRANSFORM_BYTES * m)), sizeof matrix);
      if (g_services.set_transform(m, matrix) < 0)
        pilot_stop("native fixed-function transform synchronization failed", m);
    }
    float grid_offset[4], grid_scale[4];
    pilot_d3d_viewport_window(grid_offset, grid_scale);
    const float sx = ldf(dev(DEV_SUPERSAMPLE + PAIR_X)), sy = ldf(dev(DEV_SUPERSAMPLE + PAIR_Y));
    const float x = float(ld32(dev(DEV_VIEWPORT + VIEWPORT_X))), y = float(ld32(dev(DEV_VIEWPORT + VIEWPORT_Y)));
    const float w = float(ld32(dev(DEV_VIEWPORT + VIEWPORT_WIDTH))),
                h = float(ld32(dev(DEV_VIEWPORT + VIEWPORT_HEIGHT)));
    grid_scale[2] = 0.0f, grid_scale[3] = 1.0f;
    grid_offset[2] = x * sx + w * sx / 2, grid_offset[3] = y * sy + h * sy / 2;
    if (g_draw.validate_fog(grid_scale, grid_offset) < 0) pilot_stop("invalid fixed-function window grid", shader);
    const int32_t bound = program   ? g_draw.bind_fixed(view.native)
                          : blended ? g_draw.bind_fvf_blend(shader)
                                    : g_draw.bind_fvf_lit(shader);
    if (bound < 0) pilot_stop("native fixed-function preparation failed", shader);
  } else if (program) {
    // 18. Raster constants of a vertex program.
    uint32_t vp[6];
    if (!g_services.get_viewport(vp)) pilot_stop("missing draw viewport", 0);
    const float X = float(vp[0]), Y = float(vp[1]), W = float(vp[2]), H = float(vp[3]);
    const float min_z = bitsf(vp[4]), max_z = bitsf(vp[5]);
    const float z = ldf(dev(DEV_DEPTH_SCALE)), sx = ldf(dev(DEV_SUPERSAMPLE + PAIR_X)),
                sy = ldf(dev(DEV_SUPERSAMPLE + PAIR_Y));
    if (W == 0 || H == 0 || !(min_z < max_z) || !(z > 0) || !(sx > 0) || !(sy > 0) || !std::isfinite(sx) ||
        !std::isfinite(sy))
      pilot_stop("unqualified draw viewport range", 0);
    const float s = scale, o = offset;
    const float raster_scale[4] = {2 * s / (W * sx), -2 / (H * sy), 1 / (z * (max_z - min_z)), 1};
    const float raster_bias[4] = {(1 - s) * o * 2 / W - 1 - 2 * X / W, 1 + 2 * Y / H, -min_z / (max_z - min_z), 0};
    if (!finite4(raster_scale) || !finite4(raster_bias) || g_draw.bind_raster_constants(raster_scale, raster_bias) < 0)
      pilot_stop("native raster constants failed", shader);
    if (plain && capture_setting(SETTING_DRAW_CAPTURE)) write_program_draw_capture(draw, shader, view);
  } else {
    // 19. Pre-transformed vertices: the screen-space transform.
    const float screen[2] = {ldf(dev(DEV_SCREEN_OFFSET + PAIR_X)), ldf(dev(DEV_SCREEN_OFFSET + PAIR_Y))};
    if (g_draw.set_screen_space_transform(shader, screen, scale, offset) < 0)
      pilot_stop("native FVF preparation failed", shader);
    if (is_immediate && g_draw.bind_pretransformed(shader) < 0)
      pilot_stop("native immediate FVF preparation failed", shader);
    if (title_state(TS_FOG)) {
      float projection[16];
      std::memcpy(projection, pilot_guest_ptr(dev(DEV_TRANSFORMS + TRANSFORM_BYTES * TRANSFORM_PROJECTION)),
                  sizeof projection);
      if (g_draw.bind_screen_fog(shader, projection, is_immediate ? 1 : 0) < 0)
        pilot_stop("unqualified pretransformed fog input/mode", shader);
    }
    // The FVF draw capture covers draws from vertex buffers.
    if (plain && capture_setting(SETTING_FVF_CAPTURE)) {
      const pilot_d3d_vertex_record* r = pilot_d3d_vertex_record_at(pilot_d3d_vertex_owner(stream_header(0)));
      write_fvf_draw_capture(shader, draw, stream_stride(0), element[0], pilot_guest_ptr(r->cpu));
    }
  }

  phase_end(4);

  // 20-21. Submit between the two calls of the PPM draw capture.
  g_capture_view = view;
  g_capture_placement[0] = scale, g_capture_placement[1] = offset;
  write_draw_state_capture(draw, shader, user_data, stride, indices, index_count, base, immediate);
  pilot_d3d_draw_capture(shader, draw, user_data, stride, indices, index_count, base, 1);
  int32_t status;
  if (indexed)
    status = g_draw.draw_indexed(primitive, index_count, indices, base);
  else if (user)
    status = g_draw.draw_up(primitive, count, pilot_guest_ptr(user_data), stride);
  else if (is_immediate)
    status = g_draw.draw_up(primitive, count, immediate, stride);
  else
    status = g_draw.draw(primitive, first, count);
  if (status < 0) pilot_stop("native vertex draw failed", uint32_t(status));
  phase_end(5);
  ++g_device.draw_count;
  scene_close();
  movie_sample();
  if (trace_on()) std::fprintf(stderr, "[DRAW SUBMIT] primitive=%u first=%u count=%u\n", primitive, first, count);
  pilot_d3d_draw_capture(shader, draw, user_data, stride, indices, index_count, base, 0);
  phase_end(6);
}

}  // extern "C"

namespace d3d8 {

// D3DDevice_DrawVertices (a0 primitive, a1 first, a2 count).
void draw_vertices(uint32_t args) {
  const uint32_t draw[3] = {ld32(args), ld32(args + 4), ld32(args + 8)};
  pilot_d3d_draw(draw, 0, 0, nullptr, 0, 0, nullptr);
}

// D3DDevice_DrawVerticesUP (a0 primitive, a1 count, a2 data, a3 stride).
void draw_vertices_up(uint32_t args) {
  const uint32_t draw[3] = {ld32(args), 0, ld32(args + 4)};
  const uint32_t data = ld32(args + 8);
  if (!data) pilot_stop("invalid user-pointer draw stream", 0);
  pilot_d3d_draw(draw, data, ld32(args + 12), nullptr, 0, 0, nullptr);
}

// D3DDevice_DrawIndexedVertices (a0 primitive, a1 index count, a2 indices):
// the draw spans the lowest to the highest referenced vertex.
void draw_indexed_vertices(uint32_t args) {
  static int first_printed = 0;
  const uint32_t primitive = ld32(args), index_count = ld32(args + 4), at = ld32(args + 8);
  if (index_count == 0 || index_count > 0x2000000) pilot_stop("invalid indexed draw count", index_count);
  check_guest(at, uint64_t(index_count) * 2, 0);
  const uint8_t* bytes = pilot_guest_ptr(at);
  uint16_t low = 0xFFFF, high = 0;
  for (uint32_t i = 0; i < index_count; ++i) {
    uint16_t v;
    std::memcpy(&v, bytes + 2 * i, 2);
    low = v < low ? v : low;
    high = v > high ? v : high;
  }
  const int32_t base = int32_t(ld32(dev(DEV_BASE_VERTEX)));
  if (int64_t(low) + base < 0 || int64_t(high) + base > 0xFFFFFFFEll)
    pilot_stop("indexed base/vertex range overflow", uint32_t(base));
  const uint32_t draw[3] = {primitive, uint32_t(int64_t(low) + base), uint32_t(high - low) + 1};
  if (!first_printed) {
    first_printed = 1;
    std::fprintf(stderr, "[INDEXED DRAW] primitive=%u indices=%u base=%d first=%u span=%u\n", primitive, index_count,
                 base, draw[1], draw[2]);
  }
  // The indices are handed over aligned: guest memory need not be.
  static thread_local std::vector<uint16_t> copy;
  copy.resize(index_count);
  std::memcpy(copy.data(), bytes, size_t(index_count) * 2);
  pilot_d3d_draw(draw, 0, 0, copy.data(), index_count, base, nullptr);
  if (const uint32_t header = ld32(dev(DEV_INDEX_HEADER)))
    pilot_d3d_index_record_at(pilot_d3d_index_owner(header))->completion_serial = g_draw.completion_submitted();
}

}  // namespace d3d8
