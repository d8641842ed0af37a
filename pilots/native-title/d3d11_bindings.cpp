// The Direct3D 11 renderer's bindings, draws and clears, and the renderer
// table itself. Every binding goes through the context mirror's wrappers so
// the mirror knows what is bound; reads, draws and clears go to the context.
#include <algorithm>

#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/d3d11_backend.h"

namespace gfx {
namespace {

// Turns renderer handles into native Direct3D 11 pointers and sets them on the one immediate
// context, which d3d11_init stores in gfx::d3d11. A null handle becomes a null native pointer, so
// a setter given null unbinds. Saving and restoring a target work as a pair that passes
// references: the save takes them and the restore gives them back. The table at the end makes the
// functions of the unnamed namespace reachable from outside, so the device must exist before a
// slot that uses the context is called.
ID3D11DeviceContext* ctx() { return d3d11.context; }

// The return type follows the handle's own native member: a buffer gives an ID3D11Buffer pointer,
// a view a plain ID3D11View pointer that the callers cast to the kind they bind.
template <class T>
auto native(T* handle) -> decltype(handle->native) {
  return handle ? handle->native : nullptr;
}

void set_render_target(rhi_view* target, rhi_view* depth) {
  // The casts are unchecked, so target must have been created as a render-target view and depth as
  // a depth-stencil view.
  auto* rtv = static_cast<ID3D11RenderTargetView*>(native(target));
  pilot_native_ctx_OMSetRenderTargets(ctx(), 1, &rtv, static_cast<ID3D11DepthStencilView*>(native(depth)));
}

void get_viewport(rhi_saved_target* out) {
  // The count goes in as the room in the array and comes back as the number of viewports bound.
  UINT count = 16;
  ctx()->RSGetViewports(&count, out->viewports);
  out->viewport_count = count;
  // This call adds a reference to both views, which bind_target_and_viewport gives back. Colour
  // slot 0 is the one saved.
  ctx()->OMGetRenderTargets(1, &out->target, &out->depth);
}

void set_viewport(uint32_t count, const D3D11_VIEWPORT* v) {
  pilot_native_ctx_RSSetViewports(ctx(), std::min(count, 16u), v);
}

void bind_target_and_viewport(rhi_saved_target* s) {
  pilot_native_ctx_OMSetRenderTargets(ctx(), 1, &s->target, s->depth);
  if (s->viewport_count) set_viewport(s->viewport_count, s->viewports);
  // The context holds its own references once the views are bound, so the saved ones can go. With
  // the pointers cleared, a second restore releases nothing twice; it binds no target instead.
  if (s->target) s->target->Release();
  if (s->depth) s->depth->Release();
  s->target = nullptr;
  s->depth = nullptr;
}

// Compares the native objects behind the handles, so two records wrapping one texture match. A
// null handle matches nothing, not even another null.
int same_resource(const void* a, const void* b) {
  // Every handle kind keeps its native pointer first.
  return b && a && *static_cast<void* const*>(a) == *static_cast<void* const*>(b) ? 1 : 0;
}

void set_scissor(const rhi_rect* r) {
  const D3D11_RECT rect{r->left, r->top, r->right, r->bottom};
  pilot_native_ctx_RSSetScissorRects(ctx(), 1, &rect);
}

void set_topology(uint32_t t) { pilot_native_ctx_IASetPrimitiveTopology(ctx(), D3D11_PRIMITIVE_TOPOLOGY(t)); }

void set_input_layout(rhi_input_layout* l) { pilot_native_ctx_IASetInputLayout(ctx(), native(l)); }

void set_vertex_buffer(uint32_t slot, rhi_buffer* b, uint32_t stride, uint32_t offset) {
  ID3D11Buffer* buffer = native(b);
  pilot_native_ctx_IASetVertexBuffers(ctx(), slot, 1, &buffer, &stride, &offset);
}

void set_index_buffer(rhi_buffer* b, uint32_t bits, uint32_t offset) {
  // Any width other than 32 is taken as 16-bit indices.
  pilot_native_ctx_IASetIndexBuffer(ctx(), native(b), bits == 32 ? DXGI_FORMAT_R32_UINT : DXGI_FORMAT_R16_UINT, offset);
}

void set_shader(uint32_t stage, rhi_shader* s) {
  // Stage 0 is the vertex stage. Any other value that is not geometry goes to the pixel stage.
  if (stage == RHI_STAGE_GEOMETRY)
    pilot_native_ctx_GSSetShader(ctx(), static_cast<ID3D11GeometryShader*>(native(s)), nullptr, 0);
  else if (stage)
    pilot_native_ctx_PSSetShader(ctx(), static_cast<ID3D11PixelShader*>(native(s)), nullptr, 0);
  else
    pilot_native_ctx_VSSetShader(ctx(), static_cast<ID3D11VertexShader*>(native(s)), nullptr, 0);
}

void set_constant_buffers(uint32_t stage, uint32_t first, uint32_t count, rhi_buffer* const* b) {
  // Direct3D 11 has 14 constant-buffer slots in a stage, and the clamp also keeps the loop inside
  // the local array. A null list clears count slots from first on.
  count = std::min(count, 14u);
  ID3D11Buffer* buffers[14];
  for (uint32_t i = 0; i < count; ++i) buffers[i] = b ? native(b[i]) : nullptr;
  if (stage)
    pilot_native_ctx_PSSetConstantBuffers(ctx(), first, count, buffers);
  else
    pilot_native_ctx_VSSetConstantBuffers(ctx(), first, count, buffers);
}

void set_shader_resources(uint32_t first, uint32_t count, rhi_view* const* v) {
  count = std::min(count, 16u);
  ID3D11ShaderResourceView* views[16];
  // A null list, or a null entry in it, unbinds the slot.
  for (uint32_t i = 0; i < count; ++i) views[i] = static_cast<ID3D11ShaderResourceView*>(v ? native(v[i]) : nullptr);
  pilot_native_ctx_PSSetShaderResources(ctx(), first, count, views);
}

void set_samplers(uint32_t first, uint32_t count, rhi_sampler_state* const* s) {
  count = std::min(count, 16u);
  ID3D11SamplerState* samplers[16];
  for (uint32_t i = 0; i < count; ++i) samplers[i] = s ? native(s[i]) : nullptr;
  pilot_native_ctx_PSSetSamplers(ctx(), first, count, samplers);
}

void set_blend_state(rhi_blend_state* s, const float* factor, uint32_t mask) {
  pilot_native_ctx_OMSetBlendState(ctx(), native(s), factor, mask);
}

void set_depth_stencil_state(rhi_depth_stencil_state* s, uint32_t ref) {
  pilot_native_ctx_OMSetDepthStencilState(ctx(), native(s), ref);
}

void set_rasterizer_state(rhi_rasterizer_state* s) { pilot_native_ctx_RSSetState(ctx(), native(s)); }

void draw(uint32_t count, uint32_t first) { ctx()->Draw(count, first); }

void draw_indexed(uint32_t count, uint32_t first, int32_t base) { ctx()->DrawIndexed(count, first, base); }

void clear_render_target(rhi_view* v, const float* colour) {
  if (v) ctx()->ClearRenderTargetView(static_cast<ID3D11RenderTargetView*>(v->native), colour);
}

// The table passes stencil before depth and the context wants depth before stencil, so the last
// two arguments change places.
void clear_depth_stencil(rhi_view* v, uint32_t flags, uint8_t stencil, float depth) {
  if (v) ctx()->ClearDepthStencilView(static_cast<ID3D11DepthStencilView*>(v->native), flags, depth, stencil);
}

}  // namespace
}  // namespace gfx

using namespace gfx;

// Entries match the fields of rhi_backend by position, so a new slot must go in the same place in
// both. Swapping two entries of the same signature, such as get_viewport and
// bind_target_and_viewport, would still compile and call the wrong function.
extern "C" const rhi_backend rhi_d3d11_backend = {
    "d3d11",
    d3d11_init,
    d3d11_shutdown,
    d3d11_ready,
    d3d11_back_buffer,
    d3d11_resize,
    d3d11_present,
    d3d11_read_back_buffer,
    d3d11_set_variable_refresh,
    d3d11_create_buffer,
    d3d11_release_buffer,
    d3d11_map_buffer,
    d3d11_unmap_buffer,
    d3d11_update_buffer,
    d3d11_create_texture,
    d3d11_retain_texture,
    d3d11_release_texture,
    d3d11_texture_desc,
    d3d11_update_texture,
    d3d11_read_texture,
    d3d11_create_view,
    d3d11_release_view,
    d3d11_view_resource,
    d3d11_msaa_supported,
    d3d11_create_shader,
    d3d11_release_shader,
    d3d11_create_input_layout,
    d3d11_release_input_layout,
    d3d11_create_blend_state,
    d3d11_create_depth_stencil_state,
    d3d11_create_rasterizer_state,
    d3d11_create_sampler_state,
    d3d11_release_blend_state,
    d3d11_release_depth_stencil_state,
    d3d11_release_rasterizer_state,
    d3d11_release_sampler_state,
    set_render_target,
    get_viewport,
    bind_target_and_viewport,
    same_resource,
    set_viewport,
    set_scissor,
    set_topology,
    set_input_layout,
    set_vertex_buffer,
    set_index_buffer,
    set_shader,
    set_constant_buffers,
    set_shader_resources,
    set_samplers,
    set_blend_state,
    set_depth_stencil_state,
    set_rasterizer_state,
    draw,
    draw_indexed,
    clear_render_target,
    clear_depth_stencil,
    d3d11_copy_region,
};
