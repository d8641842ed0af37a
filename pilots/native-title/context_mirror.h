// The mirror of the immediate context's bindings, the wrappers that bind
// through it, the facts kept about views, and the output state a pass takes
// over.
#pragma once

#include <cstdint>

#include "d3d11.h"
#include "pilots/native-title/buffer_versions.h"

extern "C" {

// This order is also the first index of the per-stage arrays, so resources[2][0] is the pixel
// stage's first view. Hull, domain and compute have wrappers below but no index here.
inline constexpr uint32_t PILOT_STAGES = 3;  // vertex, geometry, pixel
// The 32, 14, 128 and 16 slots match Direct3D 11's per-stage limits, so start + count must stay
// within them: start 30 with count 2 fills vertex slots 30 and 31, the last two.
inline constexpr uint32_t PILOT_VERTEX_SLOTS = 32;
inline constexpr uint32_t PILOT_CONSTANT_SLOTS = 14;
inline constexpr uint32_t PILOT_RESOURCE_SLOTS = 128;
inline constexpr uint32_t PILOT_SAMPLER_SLOTS = 16;
inline constexpr uint32_t PILOT_INSTANCE_SLOTS = 256;

// The interface pointers are raw, so copying this structure adds no references and dropping a copy
// releases none.
struct pilot_native_state {
  ID3D11InputLayout* input_layout;
  ID3D11Buffer* vertices[PILOT_VERTEX_SLOTS];
  ID3D11Buffer* index_buffer;
  // Strides and offsets share the index of vertices: entry 3 of all three arrays describes slot 3.
  uint32_t vertex_strides[PILOT_VERTEX_SLOTS];
  uint32_t vertex_offsets[PILOT_VERTEX_SLOTS];
  uint32_t index_offset;
  // Held as a plain integer, so handing it back to IASetIndexBuffer takes a cast to DXGI_FORMAT;
  // topology needs the same kind of cast.
  uint32_t index_format;
  uint32_t topology;
  ID3D11DeviceChild* shaders[PILOT_STAGES];
  ID3D11ClassInstance* instances[PILOT_STAGES][PILOT_INSTANCE_SLOTS];
  uint32_t instance_counts[PILOT_STAGES];
  ID3D11Buffer* constants[PILOT_STAGES][PILOT_CONSTANT_SLOTS];
  ID3D11ShaderResourceView* resources[PILOT_STAGES][PILOT_RESOURCE_SLOTS];
  ID3D11SamplerState* samplers[PILOT_STAGES][PILOT_SAMPLER_SLOTS];
  ID3D11RasterizerState* rasterizer;
  ID3D11BlendState* blend;
  ID3D11DepthStencilState* depth_stencil;
  // OMSetBlendState sets factor and mask together with the blend state, so restoring one means
  // passing all three.
  float blend_factor[4];
  uint32_t sample_mask;
  uint32_t stencil_ref;
  ID3D11Predicate* predicate;
  BOOL predicate_value;
  ID3D11RenderTargetView* targets[8];
  ID3D11DepthStencilView* depth_view;
  D3D11_VIEWPORT viewports[16];
  D3D11_RECT scissors[16];
  uint32_t viewport_count;
  uint32_t scissor_count;
  uint32_t vertex_count;
  uint32_t constant_count[PILOT_STAGES];
  uint32_t resource_count[PILOT_STAGES];
  uint32_t sampler_count[PILOT_STAGES];
};

struct pilot_native_view_facts {
  // Compare this pointer only while the resource lives, since a later resource may get the same
  // address.
  ID3D11Resource* resource;  // identity only
  uint32_t dimension;
  D3D11_TEXTURE2D_DESC texture;
  // The functions below take a plain ID3D11View with a separate kind, because the base type
  // doesn't tell which sort of view it is.
  uint32_t kind;  // 1 shader resource, 2 render target, 3 depth stencil, 4 unordered access
  uint32_t whole;
  // 24 bytes is the size of a shader resource view description: 4 for format, 4 for dimension, 16
  // for the largest union member. Render target ones need 20.
  uint8_t view_description[24];
};

// Holds just five pixel resources against the mirror's 128, so a pass that changes pixel slot 5 or
// above can't get it back from here.
struct pilot_native_output_state {
  ID3D11RenderTargetView* targets[8];
  ID3D11DepthStencilView* depth_view;
  ID3D11ShaderResourceView* pixel_resources[5];
  ID3D11BlendState* blend;
  ID3D11DepthStencilState* depth_stencil;
  D3D11_BLEND_DESC blend_desc;
  D3D11_DEPTH_STENCIL_DESC depth_desc;
  float blend_factor[4];
  uint32_t sample_mask;
  uint32_t stencil_ref;
  D3D11_VIEWPORT viewports[16];
  D3D11_RECT scissors[16];
  uint32_t viewport_count;
  uint32_t scissor_count;
  uint32_t extended;
  uint32_t borrowed;
};

// Binds the mirror to a context (it holds a reference); none unbinds.
// Also installs the mirror's upload hook into the buffer versions.
void pilot_native_ctx_mirror_bind(ID3D11DeviceContext* context);
int pilot_native_ctx_mirror_valid();
ID3D11DeviceContext* pilot_native_ctx_mirror_context();
const pilot_native_state* pilot_native_ctx_mirror_state();
int pilot_native_ctx_mirror_attach(ID3D11DeviceContext* context);
void pilot_native_ctx_mirror_reset();
void pilot_native_ctx_mirror_invalidate(ID3D11DeviceContext* context);
void pilot_native_ctx_mirror_release_all();
int prepared_state_view_facts(ID3D11View* view, uint32_t kind, pilot_native_view_facts* out);
// Facts kept under a view's address must go before that address can be reused, or a new view would
// inherit the old one's facts.
void pilot_native_view_facts_forget(ID3D11View* view);
// Direct3D 11 won't keep a resource bound for writing and reading at once; it puts null in the
// conflicting input slot, which a mirror has to account for.
int pilot_native_ctx_output_conflict(ID3D11ShaderResourceView* view);
int pilot_native_ctx_unbind_output_aliases(ID3D11View* view, uint32_t kind);
int pilot_native_output_state_take(ID3D11DeviceContext* context, pilot_native_output_state* out);
void pilot_native_output_state_fill(pilot_native_output_state* out);
void pilot_native_output_state_release(pilot_native_output_state* out);
int pilot_native_ctx_upload_hook(ID3D11DeviceContext* context, uint32_t kind, pilot_native_cb_remap_fn mapping);

void pilot_native_ctx_IASetInputLayout(ID3D11DeviceContext* c, ID3D11InputLayout* layout);
void pilot_native_ctx_IASetPrimitiveTopology(ID3D11DeviceContext* c, D3D11_PRIMITIVE_TOPOLOGY topology);
void pilot_native_ctx_IASetIndexBuffer(ID3D11DeviceContext* c, ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset);
void pilot_native_ctx_IASetVertexBuffers(ID3D11DeviceContext* c, UINT start, UINT count, ID3D11Buffer* const* buffers,
                                         const UINT* strides, const UINT* offsets);
// Direct3D 11 reads a null factor as 1, 1, 1, 1, while the mirror's blend_factor holds numbers and
// can't express null.
void pilot_native_ctx_OMSetBlendState(ID3D11DeviceContext* c, ID3D11BlendState* state, const FLOAT factor[4],
                                      UINT mask);
void pilot_native_ctx_OMSetDepthStencilState(ID3D11DeviceContext* c, ID3D11DepthStencilState* state, UINT ref);
void pilot_native_ctx_RSSetState(ID3D11DeviceContext* c, ID3D11RasterizerState* state);
void pilot_native_ctx_RSSetViewports(ID3D11DeviceContext* c, UINT count, const D3D11_VIEWPORT* viewports);
void pilot_native_ctx_RSSetScissorRects(ID3D11DeviceContext* c, UINT count, const D3D11_RECT* rects);
void pilot_native_ctx_SetPredication(ID3D11DeviceContext* c, ID3D11Predicate* predicate, BOOL value);
// pilot_native_state has no field for stream output targets, so they can't be read back from the
// mirror.
void pilot_native_ctx_SOSetTargets(ID3D11DeviceContext* c, UINT count, ID3D11Buffer* const* buffers,
                                   const UINT* offsets);
// With restore false, Direct3D 11 leaves the context in its default state afterwards, so earlier
// bindings no longer hold; with true they come back.
void pilot_native_ctx_ExecuteCommandList(ID3D11DeviceContext* c, ID3D11CommandList* list, BOOL restore);
void pilot_native_ctx_VSSetShader(ID3D11DeviceContext* c, ID3D11VertexShader* s, ID3D11ClassInstance* const* i, UINT n);
void pilot_native_ctx_GSSetShader(ID3D11DeviceContext* c, ID3D11GeometryShader* s, ID3D11ClassInstance* const* i,
                                  UINT n);
void pilot_native_ctx_PSSetShader(ID3D11DeviceContext* c, ID3D11PixelShader* s, ID3D11ClassInstance* const* i, UINT n);
void pilot_native_ctx_HSSetShader(ID3D11DeviceContext* c, ID3D11HullShader* s, ID3D11ClassInstance* const* i, UINT n);
void pilot_native_ctx_DSSetShader(ID3D11DeviceContext* c, ID3D11DomainShader* s, ID3D11ClassInstance* const* i, UINT n);
void pilot_native_ctx_CSSetShader(ID3D11DeviceContext* c, ID3D11ComputeShader* s, ID3D11ClassInstance* const* i,
                                  UINT n);
// P is pasted into the name: VS declares pilot_native_ctx_VSSetConstantBuffers and
// pilot_native_ctx_VSSetShaderResources.
#define PILOT_NATIVE_STAGE_WRAPPERS(P)                                                          \
  void pilot_native_ctx_##P##SetConstantBuffers(ID3D11DeviceContext* c, UINT start, UINT count, \
                                                ID3D11Buffer* const* buffers);                  \
  void pilot_native_ctx_##P##SetShaderResources(ID3D11DeviceContext* c, UINT start, UINT count, \
                                                ID3D11ShaderResourceView* const* views);
PILOT_NATIVE_STAGE_WRAPPERS(VS)
PILOT_NATIVE_STAGE_WRAPPERS(GS)
PILOT_NATIVE_STAGE_WRAPPERS(PS)
PILOT_NATIVE_STAGE_WRAPPERS(HS)
PILOT_NATIVE_STAGE_WRAPPERS(DS)
PILOT_NATIVE_STAGE_WRAPPERS(CS)
#undef PILOT_NATIVE_STAGE_WRAPPERS
void pilot_native_ctx_PSSetSamplers(ID3D11DeviceContext* c, UINT start, UINT count,
                                    ID3D11SamplerState* const* samplers);
// Replaces the whole set in Direct3D 11: a count of 1 leaves targets 1 to 7 null, and a null depth
// unbinds the depth view.
void pilot_native_ctx_OMSetRenderTargets(ID3D11DeviceContext* c, UINT count, ID3D11RenderTargetView* const* views,
                                         ID3D11DepthStencilView* depth);
// Takes no count, so buffer points to a single pointer for the one slot.
void pilot_native_ctx_PSSetConstantBuffer(ID3D11DeviceContext* c, UINT slot, ID3D11Buffer* const* buffer);

}  // extern "C"
