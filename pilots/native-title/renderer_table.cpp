// The renderer table's entry functions: how renderer objects (`rhi_*`
// handles) are made, bound, drawn with and released without naming the
// renderer. Each entry calls the current table's slot behind the guard the
// table promises; the row-pitch helpers are pure functions of a DXGI format.
// The table is not the only way to the GPU: what it does not carry (views of
// a chosen description, subresource copies, queries, the bindings read back
// from the context, the context mirror's wrappers) the backend and shader
// translation ask of this build's one renderer, Direct3D 11, directly through
// the device and immediate context d3d11_renderer.h hands out.
#include "pilots/native-title/renderer_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Written only while a device is created, read everywhere without a lock.
const rhi_backend* current = &rhi_d3d11_backend;

}  // namespace

extern "C" {

// Keeps the pointer itself, so the table must outlive its use. Null is accepted, and the start,
// present and shutdown group of entries then answers as if no renderer were there.
void rhi_install_backend_for_test(const rhi_backend* backend) { current = backend; }

// An explicit name wins over the environment variable, and an empty one counts as none. With
// neither, the current table stays and the result is 0. The comparison is exact, including case;
// an unknown name returns -1 but also leaves the current table in place, so the caller may carry
// on.
int rhi_select_backend(const char* name) {
  if (!name || !*name) name = std::getenv("VORRAN_D3D8_BACKEND");
  if (!name || !*name) return 0;
  if (std::strcmp(name, rhi_d3d11_backend.name) == 0) {
    current = &rhi_d3d11_backend;
    return 0;
  }
  std::fprintf(stderr, "[RHI] renderer backend \"%s\" is not in this build; using %s\n", name,
               current ? current->name : "none");
  std::fflush(stderr);
  return -1;
}

// Tries the current table first and falls back once to the Direct3D 11 table. When that table is
// the one that failed, there is nothing else to try and the result is -1; otherwise the result is
// that of the second attempt.
int rhi_start(const rhi_init_params* params) {
  if (!current) return -1;
  if (current->init(params) == 0) return 0;
  if (current == &rhi_d3d11_backend) return -1;
  std::fprintf(stderr, "[RHI] the %s renderer could not start; using %s\n", current->name, rhi_d3d11_backend.name);
  std::fflush(stderr);
  // The failed renderer is shut down before the switch, since afterwards its table can no longer
  // be reached through current. Its shutdown slot must therefore cope with an init that did not
  // complete.
  current->shutdown();
  current = &rhi_d3d11_backend;
  return current->init(params);
}

// From here to rhi_set_variable_refresh every entry accepts a missing table and answers with a
// neutral value: "none", 0, null or -1.
const char* rhi_backend_name() { return current ? current->name : "none"; }

void rhi_shutdown() {
  if (current) current->shutdown();
}
int rhi_ready() { return current ? current->ready() : 0; }
rhi_view* rhi_back_buffer() { return current ? current->back_buffer() : nullptr; }
int rhi_resize(uint32_t width, uint32_t height) { return current ? current->resize(width, height) : -1; }
// As an HRESULT, -1 is negative and so reads as a failure to callers that test the sign.
HRESULT rhi_present(uint32_t sync_interval) { return current ? current->present(sync_interval) : -1; }
// Without a table, width and height are not written, so the result must be checked before they are
// read.
int rhi_read_back_buffer(void* destination, uint32_t row_pitch, uint32_t* width, uint32_t* height) {
  return current ? current->read_back_buffer(destination, row_pitch, width, height) : -1;
}
void rhi_set_variable_refresh(int on) {
  if (current) current->set_variable_refresh(on);
}

// From here on the entries use current without testing it, so a table must be installed before an
// object is made or bound. Arguments and results pass through unchanged.
rhi_buffer* rhi_create_buffer(const rhi_buffer_description* d, const void* data) {
  return current->create_buffer(d, data);
}
// The release entries ignore null, so cleanup code can release objects that were never made.
// rhi_release in renderer_handle.h leads to these functions, one per object type.
void rhi_release_buffer(rhi_buffer* b) {
  if (b) current->release_buffer(b);
}
void* rhi_map_buffer(rhi_buffer* b, uint32_t type) { return current->map_buffer(b, type); }
void rhi_unmap_buffer(rhi_buffer* b) { current->unmap_buffer(b); }
void rhi_update_buffer(rhi_buffer* b, const void* data) { current->update_buffer(b, data); }
rhi_texture* rhi_create_texture(const rhi_texture_description* d, const rhi_subresource_data* data) {
  return current->create_texture(d, data);
}
// Null passes through as null, so an optional texture can be retained without a test. What comes
// back needs its own rhi_release_texture.
rhi_texture* rhi_retain_texture(rhi_texture* t) { return t ? current->retain_texture(t) : nullptr; }
void rhi_release_texture(rhi_texture* t) {
  if (t) current->release_texture(t);
}
void rhi_texture_desc(rhi_texture* t, rhi_texture_description* out) { current->texture_desc(t, out); }
void rhi_update_texture(rhi_texture* t, uint32_t sub, const D3D11_BOX* box, const void* data, uint32_t row_pitch,
                        uint32_t depth_pitch) {
  current->update_texture(t, sub, box, data, row_pitch, depth_pitch);
}
int rhi_read_texture(rhi_texture* t, uint32_t sub, void* destination, uint32_t row_pitch) {
  return current->read_texture(t, sub, destination, row_pitch);
}
rhi_view* rhi_create_view(rhi_texture* t, uint32_t kind, const rhi_view_description* d) {
  return current->create_view(t, kind, d);
}
void rhi_release_view(rhi_view* v) {
  if (v) current->release_view(v);
}
// A null view gives a null texture, without calling the slot.
rhi_texture* rhi_view_resource(rhi_view* v) { return v ? current->view_resource(v) : nullptr; }
int rhi_msaa_supported(uint32_t format, uint32_t samples) { return current->msaa_supported(format, samples); }
rhi_shader* rhi_create_shader(uint32_t stage, const rhi_shader_source* source, char* errors, uint64_t size) {
  return current->create_shader(stage, source, errors, size);
}
void rhi_release_shader(rhi_shader* s) {
  if (s) current->release_shader(s);
}
rhi_input_layout* rhi_create_input_layout(const rhi_input_element* e, uint32_t count, rhi_shader* shader) {
  return current->create_input_layout(e, count, shader);
}
void rhi_release_input_layout(rhi_input_layout* l) {
  if (l) current->release_input_layout(l);
}
rhi_blend_state* rhi_create_blend_state(const rhi_blend_description* d) { return current->create_blend_state(d); }
rhi_depth_stencil_state* rhi_create_depth_stencil_state(const D3D11_DEPTH_STENCIL_DESC* d) {
  return current->create_depth_stencil_state(d);
}
rhi_rasterizer_state* rhi_create_rasterizer_state(const D3D11_RASTERIZER_DESC* d) {
  return current->create_rasterizer_state(d);
}
rhi_sampler_state* rhi_create_sampler_state(const D3D11_SAMPLER_DESC* d) { return current->create_sampler_state(d); }
void rhi_release_blend_state(rhi_blend_state* s) {
  if (s) current->release_blend_state(s);
}
void rhi_release_depth_stencil_state(rhi_depth_stencil_state* s) {
  if (s) current->release_depth_stencil_state(s);
}
void rhi_release_rasterizer_state(rhi_rasterizer_state* s) {
  if (s) current->release_rasterizer_state(s);
}
void rhi_release_sampler_state(rhi_sampler_state* s) {
  if (s) current->release_sampler_state(s);
}
void rhi_set_render_target(rhi_view* target, rhi_view* depth) { current->set_render_target(target, depth); }
// Pairs with rhi_bind_target_and_viewport: this call fills the record before a pass that changes
// the target, and the other takes the same record to bind it again.
void rhi_get_viewport(rhi_saved_target* out) { current->get_viewport(out); }
void rhi_bind_target_and_viewport(rhi_saved_target* saved) { current->bind_target_and_viewport(saved); }
// Takes untyped pointers, so the comparison is left entirely to the renderer, which knows what its
// handles stand for.
int rhi_same_resource(const void* a, const void* b) { return current->same_resource(a, b); }
void rhi_set_viewport(uint32_t count, const D3D11_VIEWPORT* v) { current->set_viewport(count, v); }
void rhi_set_scissor(const rhi_rect* r) { current->set_scissor(r); }
void rhi_set_topology(uint32_t topology) { current->set_topology(topology); }
void rhi_set_input_layout(rhi_input_layout* l) { current->set_input_layout(l); }
void rhi_set_vertex_buffer(uint32_t slot, rhi_buffer* b, uint32_t stride, uint32_t offset) {
  current->set_vertex_buffer(slot, b, stride, offset);
}
void rhi_set_index_buffer(rhi_buffer* b, uint32_t bits, uint32_t offset) { current->set_index_buffer(b, bits, offset); }
void rhi_set_shader(uint32_t stage, rhi_shader* s) { current->set_shader(stage, s); }
// The buffers come as an array of count entries. For a single one, rhi_owned::array() gives the
// address of the held pointer, which also suits the shader-resource and sampler calls below.
void rhi_set_constant_buffers(uint32_t stage, uint32_t first, uint32_t count, rhi_buffer* const* b) {
  current->set_constant_buffers(stage, first, count, b);
}
void rhi_set_shader_resources(uint32_t first, uint32_t count, rhi_view* const* v) {
  current->set_shader_resources(first, count, v);
}
void rhi_set_samplers(uint32_t first, uint32_t count, rhi_sampler_state* const* s) {
  current->set_samplers(first, count, s);
}
void rhi_set_blend_state(rhi_blend_state* s, const float* factor, uint32_t mask) {
  current->set_blend_state(s, factor, mask);
}
void rhi_set_depth_stencil_state(rhi_depth_stencil_state* s, uint32_t ref) { current->set_depth_stencil_state(s, ref); }
void rhi_set_rasterizer_state(rhi_rasterizer_state* s) { current->set_rasterizer_state(s); }
// Both draw entries take the count before the starting position, the same order as Direct3D 11's
// own Draw and DrawIndexed.
void rhi_draw(uint32_t count, uint32_t first) { current->draw(count, first); }
void rhi_draw_indexed(uint32_t count, uint32_t first, int32_t base) { current->draw_indexed(count, first, base); }
void rhi_clear_render_target(rhi_view* v, const float* colour) { current->clear_render_target(v, colour); }
void rhi_clear_depth_stencil(rhi_view* v, uint32_t flags, uint8_t stencil, float depth) {
  current->clear_depth_stencil(v, flags, stencil, depth);
}
// This is the one slot that a table may leave empty; -1 then tells the caller that no copy was
// made, so the result has to be checked.
int rhi_copy_region(rhi_texture* destination, rhi_texture* source) {
  return current->copy_region ? current->copy_region(destination, source) : -1;
}

// Gives the bytes in one tightly packed row of texels, or in one row of 4 x 4 blocks for the
// compressed formats. It adds no alignment padding, so a mapped texture's own pitch can be larger.
uint32_t rhi_row_pitch(uint32_t format, uint32_t width) {
  switch (format) {
    case 2:
    case 4:
      return 16 * width;
    case 6:
      return 12 * width;
    case 10:
    case 11:
    case 13:
    case 16:
      return 8 * width;
    case 24:
    case 26:
    case 28:
    case 31:
    case 34:
    case 35:
    case 37:
    case 40:
    case 41:
    case 42:
    case 45:
      return 4 * width;
    case 49:
    case 51:
    case 54:
    case 55:
    case 56:
    case 57:
    case 58:
      return 2 * width;
    case 61:
    case 65:
      return width;
    // Blocks of 8 bytes, with the width rounded up to whole blocks: 5 texels need (5 + 3) >> 2 = 2
    // blocks, or 16 bytes, and a width of 1 still takes a full block.
    case 71:
      return ((width + 3) >> 2) * 8;
    // The same rounding with 16-byte blocks, so a width of 10 gives 3 blocks and 48 bytes.
    case 74:
    case 77:
    case 83:
      return ((width + 3) >> 2) * 16;
    case 85:
    case 86:
    case 115:
      return 2 * width;
    case 87:
    case 88:
      return 4 * width;
    // A format not listed gives 0, which callers must treat as unknown before they size a buffer
    // or step through rows with it.
    default:
      return 0;
  }
}

// Counts the rows that rhi_row_pitch measures, so the product of the two is the packed size of an
// image: a 5 x 5 image in format 71 takes 16 x 2 = 32 bytes.
uint32_t rhi_block_rows(uint32_t format, uint32_t height) {
  switch (format) {
    // These are the same four formats that rhi_row_pitch measures in blocks, and the two lists
    // must change together; a format missing here would be counted at four times its rows.
    case 71:
    case 74:
    case 77:
    case 83:
      return (height + 3) >> 2;
    // Unlisted formats also end here, so a plain height does not show that the format is known;
    // only a nonzero row pitch does.
    default:
      return height;
  }
}

}  // extern "C"
