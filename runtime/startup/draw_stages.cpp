// The layer's draw members served by the backend and the shader translation
// (see draw_stages.h).
#include "runtime/startup/draw_stages.h"

#include <cstddef>
#include <cstring>

#include "pilots/native-title/vertex_formats.h"
#include "runtime/core/guest_context.h"
#include "runtime/shaders/native_vertex.h"

namespace {

// The layer's lighting snapshot is the shader translation's lighting record
// byte for byte: material, nine states, the light count, eight lights and the
// view matrix.
constexpr size_t kLightingSnapshot = 1004;
// bind_fixed_lighting copies the snapshot with one memcpy, so a moved member would silently feed
// wrong values. The nine states fill 68 to 104, the count ends at 108, and 896 bytes remain for
// the lights and the view matrix.
static_assert(sizeof(pilot_shader_fixed_lighting) == kLightingSnapshot);
static_assert(offsetof(pilot_shader_fixed_lighting, ambient) == 68);
static_assert(offsetof(pilot_shader_fixed_lighting, emissive_source) == 68 + 4 * 8);
static_assert(offsetof(pilot_shader_fixed_lighting, light_count) == 104);
static_assert(offsetof(pilot_shader_fixed_lighting, lights) == 108);
static_assert(offsetof(pilot_shader_fixed_lighting, view) == 108 + 8 * sizeof(pilot_shader_fixed_light));

constexpr uint32_t kPositionMask = 0xF, kPretransformed = 4;
constexpr uint32_t kLayerUnusedInput = 2;

}  // namespace

int pilot_startup_point_params(const float params[8], uint32_t vertex_shader) {
  // The states travel as their bits: the two enables are integers, the rest
  // floats.
  uint32_t states[8];
  std::memcpy(states, params, sizeof states);
  // The low four bits of an FVF hold its position kind, and 4 is D3DFVF_XYZRHW. 0x144 gives 4 and
  // counts as pre-transformed; 0x142 gives 2 and does not. A handle with bit 0 set can never
  // match.
  const uint32_t pretransformed = !(vertex_shader & 1) && (vertex_shader & kPositionMask) == kPretransformed ? 1 : 0;
  return pilot_gfx_set_point_params(states, pretransformed) == S_OK ? 1 : 0;
}

int32_t pilot_startup_prepare_reference(uint32_t native, const void* const streams[16], const uint32_t strides[16],
                                        uint32_t count, uint8_t* out) {
  // All entries start as zero, so a stream without data keeps a null pointer and stride 0 whatever
  // its entry in strides says.
  pilot_shader_probe_stream probe[16] = {};
  for (uint32_t s = 0; s < 16; ++s)
    if (streams[s]) probe[s] = {streams[s], strides[s]};
  return int32_t(pilot_shader_probe(native, probe, count, nullptr, out, 0));
}

void pilot_startup_serve_draw_stages(pilot_d3d8_draw_services* draws) {
  draws->set_point_params = [](const float params[8]) {
    // The layer's member passes no vertex shader, so the current handle is read at each call.
    return pilot_startup_point_params(params, pilot_d3d_vertex_shader_handle());
  };
  draws->validate_fog = [](const float scale[4], const float offset[4]) {
    return int32_t(pilot_shader_set_fixed_position_transform(scale, offset));
  };
  draws->bind_screen_fog = [](uint32_t fvf, const float projection[16], int immediate) {
    return int32_t(pilot_shader_bind_screen_fog(fvf, projection, immediate ? 1u : 0u));
  };
  draws->bind_fixed_lighting = [](const uint8_t snapshot[1004]) {
    // Copying into a local record gives the lighting its proper alignment, which a plain byte
    // pointer does not promise.
    pilot_shader_fixed_lighting lighting;
    std::memcpy(&lighting, snapshot, kLightingSnapshot);
    return int32_t(pilot_shader_bind_fixed_lighting(&lighting));
  };
  draws->prepare_reference = [](uint32_t native, const void* const streams[16], uint32_t count, uint8_t* out) {
    // The table address and the strides are read at each call, so they follow the title's current
    // state. PILOT_D3D8_STREAMS must be at least 16, because pilot_startup_prepare_reference may
    // read strides[0] to strides[15].
    const uint32_t table = pilot_d3d8_title_layout_current()->streams;
    uint32_t strides[PILOT_D3D8_STREAMS];
    for (uint32_t s = 0; s < PILOT_D3D8_STREAMS; ++s)
      std::memcpy(&strides[s], pilot_guest_ptr(table + PILOT_D3D8_STREAM_BYTES * s + PILOT_D3D8_STREAM_STRIDE), 4);
    return pilot_startup_prepare_reference(native, streams, strides, count, out);
  };
}

void pilot_startup_shader_declaration(const pilot_d3d_shader_input inputs[16], pilot_shader_declaration_entry out[16]) {
  // A register marked unused loses its stream and offset too. Any other type passes unchanged and
  // is not checked here.
  for (uint32_t r = 0; r < 16; ++r)
    out[r] = inputs[r].type == kLayerUnusedInput
                 ? pilot_shader_declaration_entry{0, 0, 0}
                 : pilot_shader_declaration_entry{inputs[r].type, inputs[r].stream, inputs[r].offset};
}

void pilot_startup_serve_shader_objects(pilot_d3d8_shader_services* shaders) {
  // The size table has no entry for type 2 or type 0, so asking for the size of an unsupplied
  // register ends in the fatal stop. Callers must skip such registers.
  shaders->declaration_format = pilot_shader_declaration_format;
  shaders->create_program = [](const uint32_t* words, uint32_t length, const pilot_d3d_shader_input inputs[16],
                               uint32_t* native) {
    // The layer's inputs are converted into a local array that lasts only for this call;
    // create_fixed does the same.
    pilot_shader_declaration_entry declaration[16];
    pilot_startup_shader_declaration(inputs, declaration);
    return int32_t(pilot_shader_create_program(words, length, declaration, native));
  };
  shaders->create_fixed = [](const pilot_d3d_shader_input inputs[16], uint32_t* native) {
    pilot_shader_declaration_entry declaration[16];
    pilot_startup_shader_declaration(inputs, declaration);
    return int32_t(pilot_shader_create_fixed(declaration, native));
  };
  shaders->bind_program = [](uint32_t native) { return int32_t(pilot_shader_bind_program(native)); };
  shaders->release_program = pilot_shader_release_program;
}
