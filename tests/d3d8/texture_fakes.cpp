// Recording fakes of the texture and shader-object services (see
// texture_fakes.h).
#include "tests/d3d8/texture_fakes.h"

#include <cstring>

#include "runtime/core/fatal_stop.h"

// Stands in for the texture and shader backends so that tests can check what the layer asked for
// without a GPU. Each installed function appends its name and up to three operands to the shared
// g_fake.calls, except the version query and the format lookup, which only answer. Results come
// from g_tex_fake, which a test changes after d3d8_texture_fakes_install, because installing
// resets it.
d3d8_texture_fake g_tex_fake;

namespace {

void note(const char* name, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) { g_fake.calls.push_back({name, a, b, c}); }

// A negative create_status returns before the handle or counter is touched, so a refused creation
// leaves *native as it was. The first success after an install yields 1, never 0. Callers note the
// call first, so refused creations are counted too.
int32_t made(uint32_t* native) {
  if (g_tex_fake.create_status < 0) return g_tex_fake.create_status;
  *native = ++g_tex_fake.next_native;
  return 0;
}

}  // namespace

void d3d8_texture_fakes_install() {
  g_tex_fake = d3d8_texture_fake{};
  pilot_d3d8_texture_services t;
  t.create_texture = [](uint32_t w, uint32_t h, uint32_t levels, uint32_t, uint32_t, uint32_t* native) {
    note("create_texture", w, h, levels);
    return made(native);
  };
  t.create_surface_texture = [](uint32_t w, uint32_t h, uint32_t levels, uint32_t, uint32_t* native) {
    note("create_surface_texture", w, h, levels);
    return made(native);
  };
  t.create_depth_texture = [](uint32_t w, uint32_t h, uint32_t* native) {
    note("create_depth_texture", w, h);
    return made(native);
  };
  // The alias gets a fresh handle rather than its source's, so a later destroy_texture record
  // shows which of the two was destroyed.
  t.retain_image = [](uint32_t kind, uint32_t source, uint32_t format, uint32_t* native) {
    note("retain_image", kind, source, format);
    return made(native);
  };
  t.destroy_texture = [](uint32_t native) { note("destroy_texture", native); };
  t.set_texture = [](uint32_t stage, uint32_t native) { note("set_texture", stage, native); };
  t.set_sampling_format = [](uint32_t stage, uint32_t format) { note("sampling_format", stage, format); };
  t.upload_sampled_texture = [](uint32_t native, uint32_t level, const void*, uint32_t bytes, int force) {
    note("upload_sampled", native, level, bytes);
    // The force flag has no room among the three operands. Clearing g_fake.calls does not clear
    // this list, so the indexes of the two drift apart after a clear.
    g_tex_fake.forced.push_back(force);
    return int32_t(0);
  };
  t.upload_texture = [](uint32_t native, uint32_t level, const void*, uint32_t bytes) {
    note("upload_texture", native, level, bytes);
    return int32_t(0);
  };
  // The destination buffer is left untouched; only the request is recorded.
  t.download_texture = [](uint32_t native, void*, uint32_t bytes) {
    note("download_texture", native, bytes);
    return int32_t(0);
  };
  t.set_render_target = [](uint32_t color, uint32_t depth) {
    note("set_render_target", color, depth);
    return int32_t(0);
  };
  t.clear = [](uint32_t flags, uint32_t colour, uint32_t stencil, float) {
    note("clear", flags, colour, stencil);
    return int32_t(0);
  };
  t.texture_version = [](uint32_t, uint64_t* serial, uint64_t* identity) {
    *serial = g_tex_fake.version, *identity = g_tex_fake.identity;
    // Version 0 reports no version, though both outputs are still written; version 5 returns 1.
    return g_tex_fake.version ? 1 : 0;
  };
  pilot_d3d8_install_texture_services(&t);

  pilot_d3d8_shader_services s;
  // The element sizes of the declaration types the tests use.
  s.declaration_format = [](uint32_t type) -> uint32_t {
    switch (type) {
      case 0x12:
      case 0x40:
        return 4;
      case 0x22:
        return 8;
      case 0x32:
        return 12;
      case 0x42:
        return 16;
      default:
        pilot_stop("unqualified vertex declaration format", type);
    }
  };
  s.create_program = [](const uint32_t* words, uint32_t length, const pilot_d3d_shader_input* inputs,
                        uint32_t* native) {
    note("create_program", length);
    // Length counts groups of four words: 3 copies 12 words.
    g_tex_fake.program_words.assign(words, words + 4 * length);
    for (int r = 0; r < 16; ++r)
      g_tex_fake.inputs[r][0] = inputs[r].type, g_tex_fake.inputs[r][1] = inputs[r].stream,
      g_tex_fake.inputs[r][2] = inputs[r].offset;
    // Checked after the copies, so a refused program's words and inputs can still be inspected.
    if (g_tex_fake.program_status < 0) return g_tex_fake.program_status;
    *native = ++g_tex_fake.next_native;
    return int32_t(0);
  };
  s.create_fixed = [](const pilot_d3d_shader_input*, uint32_t* native) {
    note("create_fixed");
    *native = ++g_tex_fake.next_native;
    return int32_t(0);
  };
  s.bind_program = [](uint32_t native) {
    note("bind_program", native);
    return int32_t(0);
  };
  s.release_program = [](uint32_t native) { note("release_program", native); };
  s.fvf_layout_checked = [](uint32_t fvf, uint32_t* slots) {
    note("fvf_layout", fvf);
    // Copies all 48 slots whatever the format, so the caller's array must hold 192 bytes.
    std::memcpy(slots, g_tex_fake.fvf_slots, sizeof g_tex_fake.fvf_slots);
  };
  s.set_pixel_program = [](const uint32_t* definition, uint32_t modes) {
    note("set_pixel_program", modes);
    std::memcpy(g_tex_fake.pixel_definition, definition, sizeof g_tex_fake.pixel_definition);
    return int32_t(0);
  };
  s.bind_pixel_pipeline = [] { note("bind_pixel_pipeline"); };
  pilot_d3d8_install_shader_services(&s);
}
