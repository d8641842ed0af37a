// The graphics backend: the renderer table (`rhi_*`) and its Direct3D 11
// implementation, the dynamic buffer versions, the mirror of the immediate
// context's bindings, state snapshots, the title-mod services and the
// backend's failure reporting. Later layers (the Direct3D 8 layer, shader
// translation) reach the backend only through this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "d3d11.h"
#include "runtime/core/mods/title_mods.h"

extern "C" {

// ------------------------------------------------------------ renderer table

struct rhi_buffer;
struct rhi_texture;
struct rhi_view;
struct rhi_shader;
struct rhi_input_layout;
struct rhi_blend_state;
struct rhi_depth_stencil_state;
struct rhi_rasterizer_state;
struct rhi_sampler_state;

struct rhi_init_params {
  void* window;  // the SDL window, or none for an off-screen chain
  uint32_t width;
  uint32_t height;
  uint32_t buffer_count;
  uint32_t windowed;
  uint32_t debug;
};

struct rhi_buffer_description {
  uint32_t byte_width;
  uint32_t usage;
  uint32_t bind_flags;
  uint32_t cpu_access;
};

inline constexpr uint32_t RHI_TEXTURE_2D = 0;
inline constexpr uint32_t RHI_TEXTURE_3D = 1;

struct rhi_texture_description {
  uint32_t type;
  uint32_t width;
  uint32_t height;
  uint32_t depth_or_array;  // depth (3D) or array size (2D; 0 is 1)
  uint32_t mip_levels;
  uint32_t format;        // DXGI_FORMAT
  uint32_t sample_count;  // 0 is 1
  uint32_t sample_quality;
  uint32_t usage;
  uint32_t bind_flags;
  uint32_t cpu_access;
  uint32_t cube;
};

struct rhi_subresource_data {
  const void* data;
  uint32_t row_pitch;
  uint32_t slice_pitch;
};

inline constexpr uint32_t RHI_VIEW_SHADER_RESOURCE = 0;
inline constexpr uint32_t RHI_VIEW_RENDER_TARGET = 1;
inline constexpr uint32_t RHI_VIEW_DEPTH_STENCIL = 2;

inline constexpr uint32_t RHI_DIM_2D = 0;
inline constexpr uint32_t RHI_DIM_2D_ARRAY = 1;
inline constexpr uint32_t RHI_DIM_2D_MS = 2;
inline constexpr uint32_t RHI_DIM_CUBE = 3;
inline constexpr uint32_t RHI_DIM_3D = 4;

struct rhi_view_description {
  uint32_t format;
  uint32_t dimension;
  uint32_t first_mip;
  uint32_t mip_levels;
  uint32_t first_slice;
  uint32_t array_size;
};

struct rhi_shader_source {
  const char* text;
  size_t length;
  const char* name;
  const char* const* macros;  // name, definition pairs ended by a null name
  const char* entry;
  const char* target;
  uint32_t optimise;
};

struct rhi_input_element {
  const char* semantic;
  uint32_t semantic_index;
  uint32_t format;
  uint32_t slot;
  uint32_t offset;
};

struct rhi_blend_description {
  uint32_t enable;
  uint32_t source;
  uint32_t destination;
  uint32_t operation;
  uint32_t source_alpha;
  uint32_t destination_alpha;
  uint32_t operation_alpha;
  uint32_t write_mask;
  uint32_t alpha_to_coverage;
};

struct rhi_saved_target {
  ID3D11RenderTargetView* target;
  ID3D11DepthStencilView* depth;
  uint32_t viewport_count;
  D3D11_VIEWPORT viewports[16];
};

struct rhi_rect {
  int32_t left, top, right, bottom;
};

// The table: a name and 57 operations in slot order. Slot 56 may be empty.
struct rhi_backend {
  const char* name;
  int (*init)(const rhi_init_params*);
  void (*shutdown)();
  int (*ready)();
  rhi_view* (*back_buffer)();
  int (*resize)(uint32_t, uint32_t);
  HRESULT (*present)(uint32_t);
  int (*read_back_buffer)(void*, uint32_t, uint32_t*, uint32_t*);
  void (*set_variable_refresh)(int);
  rhi_buffer* (*create_buffer)(const rhi_buffer_description*, const void*);
  void (*release_buffer)(rhi_buffer*);
  void* (*map_buffer)(rhi_buffer*, uint32_t);
  void (*unmap_buffer)(rhi_buffer*);
  void (*update_buffer)(rhi_buffer*, const void*);
  rhi_texture* (*create_texture)(const rhi_texture_description*, const rhi_subresource_data*);
  rhi_texture* (*retain_texture)(rhi_texture*);
  void (*release_texture)(rhi_texture*);
  void (*texture_desc)(rhi_texture*, rhi_texture_description*);
  void (*update_texture)(rhi_texture*, uint32_t, const D3D11_BOX*, const void*, uint32_t, uint32_t);
  int (*read_texture)(rhi_texture*, uint32_t, void*, uint32_t);
  rhi_view* (*create_view)(rhi_texture*, uint32_t, const rhi_view_description*);
  void (*release_view)(rhi_view*);
  rhi_texture* (*view_resource)(rhi_view*);
  int (*msaa_supported)(uint32_t, uint32_t);
  rhi_shader* (*create_shader)(uint32_t, const rhi_shader_source*, char*, uint64_t);
  void (*release_shader)(rhi_shader*);
  rhi_input_layout* (*create_input_layout)(const rhi_input_element*, uint32_t, rhi_shader*);
  void (*release_input_layout)(rhi_input_layout*);
  rhi_blend_state* (*create_blend_state)(const rhi_blend_description*);
  rhi_depth_stencil_state* (*create_depth_stencil_state)(const D3D11_DEPTH_STENCIL_DESC*);
  rhi_rasterizer_state* (*create_rasterizer_state)(const D3D11_RASTERIZER_DESC*);
  rhi_sampler_state* (*create_sampler_state)(const D3D11_SAMPLER_DESC*);
  void (*release_blend_state)(rhi_blend_state*);
  void (*release_depth_stencil_state)(rhi_depth_stencil_state*);
  void (*release_rasterizer_state)(rhi_rasterizer_state*);
  void (*release_sampler_state)(rhi_sampler_state*);
  void (*set_render_target)(rhi_view*, rhi_view*);
  void (*get_viewport)(rhi_saved_target*);
  void (*bind_target_and_viewport)(rhi_saved_target*);
  int (*same_resource)(const void*, const void*);
  void (*set_viewport)(uint32_t, const D3D11_VIEWPORT*);
  void (*set_scissor)(const rhi_rect*);
  void (*set_topology)(uint32_t);
  void (*set_input_layout)(rhi_input_layout*);
  void (*set_vertex_buffer)(uint32_t, rhi_buffer*, uint32_t, uint32_t);
  void (*set_index_buffer)(rhi_buffer*, uint32_t, uint32_t);
  void (*set_shader)(uint32_t, rhi_shader*);
  void (*set_constant_buffers)(uint32_t, uint32_t, uint32_t, rhi_buffer* const*);
  void (*set_shader_resources)(uint32_t, uint32_t, rhi_view* const*);
  void (*set_samplers)(uint32_t, uint32_t, rhi_sampler_state* const*);
  void (*set_blend_state)(rhi_blend_state*, const float*, uint32_t);
  void (*set_depth_stencil_state)(rhi_depth_stencil_state*, uint32_t);
  void (*set_rasterizer_state)(rhi_rasterizer_state*);
  void (*draw)(uint32_t, uint32_t);
  void (*draw_indexed)(uint32_t, uint32_t, int32_t);
  void (*clear_render_target)(rhi_view*, const float*);
  void (*clear_depth_stencil)(rhi_view*, uint32_t, uint8_t, float);
  int (*copy_region)(rhi_texture*, rhi_texture*);
};

// The one renderer of this build.
extern const rhi_backend rhi_d3d11_backend;

int rhi_select_backend(const char* name);
int rhi_start(const rhi_init_params* params);
const char* rhi_backend_name();
// Makes a table current without starting it (tests install a table of
// their own to exercise the fallback of rhi_start).
void rhi_install_backend_for_test(const rhi_backend* backend);

void rhi_shutdown();
int rhi_ready();
rhi_view* rhi_back_buffer();
int rhi_resize(uint32_t width, uint32_t height);
HRESULT rhi_present(uint32_t sync_interval);
int rhi_read_back_buffer(void* destination, uint32_t row_pitch, uint32_t* width, uint32_t* height);
void rhi_set_variable_refresh(int on);
rhi_buffer* rhi_create_buffer(const rhi_buffer_description* description, const void* data);
void rhi_release_buffer(rhi_buffer* buffer);
void* rhi_map_buffer(rhi_buffer* buffer, uint32_t map_type);
void rhi_unmap_buffer(rhi_buffer* buffer);
void rhi_update_buffer(rhi_buffer* buffer, const void* data);
rhi_texture* rhi_create_texture(const rhi_texture_description* description, const rhi_subresource_data* data);
rhi_texture* rhi_retain_texture(rhi_texture* texture);
void rhi_release_texture(rhi_texture* texture);
void rhi_texture_desc(rhi_texture* texture, rhi_texture_description* out);
void rhi_update_texture(rhi_texture* texture, uint32_t subresource, const D3D11_BOX* box, const void* data,
                        uint32_t row_pitch, uint32_t depth_pitch);
int rhi_read_texture(rhi_texture* texture, uint32_t subresource, void* destination, uint32_t row_pitch);
rhi_view* rhi_create_view(rhi_texture* texture, uint32_t kind, const rhi_view_description* description);
void rhi_release_view(rhi_view* view);
rhi_texture* rhi_view_resource(rhi_view* view);
int rhi_msaa_supported(uint32_t format, uint32_t samples);
// Stages: 0 vertex, 1 pixel, 2 geometry.
inline constexpr uint32_t RHI_STAGE_GEOMETRY = 2;
rhi_shader* rhi_create_shader(uint32_t stage, const rhi_shader_source* source, char* errors, uint64_t size);
// The compiler rhi_create_shader uses (D3DCompile's contract) and the
// identity its results are cached under; D3DCompile until replaced.
using rhi_compile_fn = HRESULT (*)(const void* source, SIZE_T length, const char* name, const D3D_SHADER_MACRO* macros,
                                   ID3DInclude* include, const char* entry, const char* target, UINT flags1,
                                   UINT flags2, ID3DBlob** code, ID3DBlob** errors);
void rhi_install_compiler(rhi_compile_fn compile, const char* identity);
rhi_compile_fn rhi_installed_compiler();
void rhi_release_shader(rhi_shader* shader);
rhi_input_layout* rhi_create_input_layout(const rhi_input_element* elements, uint32_t count, rhi_shader* shader);
void rhi_release_input_layout(rhi_input_layout* layout);
rhi_blend_state* rhi_create_blend_state(const rhi_blend_description* description);
rhi_depth_stencil_state* rhi_create_depth_stencil_state(const D3D11_DEPTH_STENCIL_DESC* description);
rhi_rasterizer_state* rhi_create_rasterizer_state(const D3D11_RASTERIZER_DESC* description);
rhi_sampler_state* rhi_create_sampler_state(const D3D11_SAMPLER_DESC* description);
void rhi_release_blend_state(rhi_blend_state* state);
void rhi_release_depth_stencil_state(rhi_depth_stencil_state* state);
void rhi_release_rasterizer_state(rhi_rasterizer_state* state);
void rhi_release_sampler_state(rhi_sampler_state* state);
void rhi_set_render_target(rhi_view* target, rhi_view* depth);
void rhi_get_viewport(rhi_saved_target* out);
void rhi_bind_target_and_viewport(rhi_saved_target* saved);
int rhi_same_resource(const void* a, const void* b);
void rhi_set_viewport(uint32_t count, const D3D11_VIEWPORT* viewports);
void rhi_set_scissor(const rhi_rect* rect);
void rhi_set_topology(uint32_t topology);
void rhi_set_input_layout(rhi_input_layout* layout);
void rhi_set_vertex_buffer(uint32_t slot, rhi_buffer* buffer, uint32_t stride, uint32_t offset);
void rhi_set_index_buffer(rhi_buffer* buffer, uint32_t index_bits, uint32_t offset);
void rhi_set_shader(uint32_t stage, rhi_shader* shader);
void rhi_set_constant_buffers(uint32_t stage, uint32_t first, uint32_t count, rhi_buffer* const* buffers);
void rhi_set_shader_resources(uint32_t first, uint32_t count, rhi_view* const* views);
void rhi_set_samplers(uint32_t first, uint32_t count, rhi_sampler_state* const* samplers);
void rhi_set_blend_state(rhi_blend_state* state, const float* factor, uint32_t sample_mask);
void rhi_set_depth_stencil_state(rhi_depth_stencil_state* state, uint32_t stencil_ref);
void rhi_set_rasterizer_state(rhi_rasterizer_state* state);
void rhi_draw(uint32_t vertex_count, uint32_t first_vertex);
void rhi_draw_indexed(uint32_t index_count, uint32_t first_index, int32_t base_vertex);
void rhi_clear_render_target(rhi_view* view, const float* colour);
void rhi_clear_depth_stencil(rhi_view* view, uint32_t flags, uint8_t stencil, float depth);
int rhi_copy_region(rhi_texture* destination, rhi_texture* source);

uint32_t rhi_row_pitch(uint32_t format, uint32_t width);
uint32_t rhi_block_rows(uint32_t format, uint32_t height);

// ------------------------------------------------------------ d3d11 backend

ID3D11Device* d3d8_GetD3D11Device();
ID3D11DeviceContext* d3d8_GetD3D11ImmediateContext();
IDXGISwapChain* d3d11_swap_chain();

ID3D11Resource* d3d11_texture_resource(rhi_texture* texture);
ID3D11Buffer* d3d11_buffer_resource(rhi_buffer* buffer);
ID3D11View* d3d11_view_native(rhi_view* view);
rhi_texture* d3d11_wrap_texture(ID3D11Resource* resource);
int d3d11_shader_cache_get(const rhi_shader_source* source, const char* identity, void** data, size_t* size);
void d3d11_shader_cache_put(const rhi_shader_source* source, const char* identity, const void* data, size_t size);

// ------------------------------------------------------------ buffer versions

struct pilot_native_cb_tracked;
struct pilot_native_cb_version;

using pilot_native_cb_barrier_fn = void (*)(int can_version);
using pilot_native_cb_remap_fn = ID3D11Buffer* (*)(ID3D11Buffer*);
using pilot_native_cb_upload_hook_fn = int (*)(ID3D11DeviceContext*, uint32_t bind_flags, pilot_native_cb_remap_fn);

inline constexpr uint32_t PILOT_NATIVE_CB_RECORDS = 1024;
inline constexpr uint32_t PILOT_NATIVE_CB_NODES = 4096;
inline constexpr uint64_t PILOT_NATIVE_CB_BUDGET = 0x2000000;

int pilot_native_cb_version_barrier(pilot_native_cb_barrier_fn callback);
void pilot_native_cb_set_upload_hook(pilot_native_cb_upload_hook_fn hook);
pilot_native_cb_tracked* pilot_native_cb_version_track(rhi_buffer* buffer, int create);
pilot_native_cb_tracked* pilot_native_cb_version_find(rhi_buffer* buffer);
ID3D11Buffer* pilot_native_cb_version_remap(ID3D11Buffer* buffer);
HRESULT pilot_native_cb_version_map(rhi_buffer* buffer, ID3D11DeviceContext* context, uint32_t map_type,
                                    D3D11_MAPPED_SUBRESOURCE* out);
HRESULT pilot_native_cb_version_map_range(rhi_buffer* buffer, ID3D11DeviceContext* context, uint32_t map_type,
                                          uint32_t offset, uint32_t length, D3D11_MAPPED_SUBRESOURCE* out);
void* pilot_native_cb_version_write(rhi_buffer* buffer, uint32_t map_type, uint32_t offset, uint32_t length);
void pilot_native_cb_version_touch(rhi_buffer* buffer);
void pilot_native_cb_version_prepare(rhi_buffer* buffer);
int pilot_native_cb_version_borrow(ID3D11Buffer* buffer, pilot_native_cb_version** slot);
void pilot_native_cb_version_release(pilot_native_cb_version** slot);
int pilot_native_cb_version_is_tracked(const void* pointer);
int pilot_native_cb_version_current(ID3D11Buffer* buffer);
ID3D11Buffer* pilot_native_cb_version_for_range(ID3D11Buffer* buffer, ID3D11DeviceContext* context);
void pilot_native_cb_version_forget(rhi_buffer* buffer);
void pilot_native_cb_version_reset();

// What tests and diagnostics read of the table.
struct pilot_native_cb_stats {
  uint64_t extra_bytes;
  uint32_t outstanding_borrows;
  uint32_t free_nodes;
  uint32_t records_in_use;
};
void pilot_native_cb_version_stats(pilot_native_cb_stats* out);
// Sets the extra-byte count (tests reach the budget edge without 32 MiB of buffers).
void pilot_native_cb_version_set_extra_for_test(uint64_t extra);
// Version count and the "modified in place" mark of a tracked buffer (-1 untracked).
int pilot_native_cb_version_count(rhi_buffer* buffer);
int pilot_native_cb_version_modified(rhi_buffer* buffer);

// ------------------------------------------------------------ context mirror

inline constexpr uint32_t PILOT_STAGES = 3;  // vertex, geometry, pixel
inline constexpr uint32_t PILOT_VERTEX_SLOTS = 32;
inline constexpr uint32_t PILOT_CONSTANT_SLOTS = 14;
inline constexpr uint32_t PILOT_RESOURCE_SLOTS = 128;
inline constexpr uint32_t PILOT_SAMPLER_SLOTS = 16;
inline constexpr uint32_t PILOT_INSTANCE_SLOTS = 256;

struct pilot_native_state {
  ID3D11InputLayout* input_layout;
  ID3D11Buffer* vertices[PILOT_VERTEX_SLOTS];
  ID3D11Buffer* index_buffer;
  uint32_t vertex_strides[PILOT_VERTEX_SLOTS];
  uint32_t vertex_offsets[PILOT_VERTEX_SLOTS];
  uint32_t index_offset;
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
  ID3D11Resource* resource;  // identity only
  uint32_t dimension;
  D3D11_TEXTURE2D_DESC texture;
  uint32_t kind;  // 1 shader resource, 2 render target, 3 depth stencil, 4 unordered access
  uint32_t whole;
  uint8_t view_description[24];
};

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
void pilot_native_view_facts_forget(ID3D11View* view);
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
void pilot_native_ctx_OMSetBlendState(ID3D11DeviceContext* c, ID3D11BlendState* state, const FLOAT factor[4],
                                      UINT mask);
void pilot_native_ctx_OMSetDepthStencilState(ID3D11DeviceContext* c, ID3D11DepthStencilState* state, UINT ref);
void pilot_native_ctx_RSSetState(ID3D11DeviceContext* c, ID3D11RasterizerState* state);
void pilot_native_ctx_RSSetViewports(ID3D11DeviceContext* c, UINT count, const D3D11_VIEWPORT* viewports);
void pilot_native_ctx_RSSetScissorRects(ID3D11DeviceContext* c, UINT count, const D3D11_RECT* rects);
void pilot_native_ctx_SetPredication(ID3D11DeviceContext* c, ID3D11Predicate* predicate, BOOL value);
void pilot_native_ctx_SOSetTargets(ID3D11DeviceContext* c, UINT count, ID3D11Buffer* const* buffers,
                                   const UINT* offsets);
void pilot_native_ctx_ExecuteCommandList(ID3D11DeviceContext* c, ID3D11CommandList* list, BOOL restore);
void pilot_native_ctx_VSSetShader(ID3D11DeviceContext* c, ID3D11VertexShader* s, ID3D11ClassInstance* const* i, UINT n);
void pilot_native_ctx_GSSetShader(ID3D11DeviceContext* c, ID3D11GeometryShader* s, ID3D11ClassInstance* const* i,
                                  UINT n);
void pilot_native_ctx_PSSetShader(ID3D11DeviceContext* c, ID3D11PixelShader* s, ID3D11ClassInstance* const* i, UINT n);
void pilot_native_ctx_HSSetShader(ID3D11DeviceContext* c, ID3D11HullShader* s, ID3D11ClassInstance* const* i, UINT n);
void pilot_native_ctx_DSSetShader(ID3D11DeviceContext* c, ID3D11DomainShader* s, ID3D11ClassInstance* const* i, UINT n);
void pilot_native_ctx_CSSetShader(ID3D11DeviceContext* c, ID3D11ComputeShader* s, ID3D11ClassInstance* const* i,
                                  UINT n);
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
void pilot_native_ctx_OMSetRenderTargets(ID3D11DeviceContext* c, UINT count, ID3D11RenderTargetView* const* views,
                                         ID3D11DepthStencilView* depth);
void pilot_native_ctx_PSSetConstantBuffer(ID3D11DeviceContext* c, UINT slot, ID3D11Buffer* const* buffer);

// ------------------------------------------------------------ state snapshots

int pilot_native_epoch_state_capture(pilot_native_state* out, ID3D11DeviceContext* context);
int pilot_native_ctx_mirror_copy_state(ID3D11DeviceContext* context, pilot_native_state* out);
void pilot_native_ctx_state_apply_delta(ID3D11DeviceContext* context, const pilot_native_state* previous,
                                        const pilot_native_state* next);
void pilot_native_state_retain(pilot_native_state* state);
void pilot_native_state_release(pilot_native_state* state);
void pilot_native_state_clear(pilot_native_state* state);
void pilot_native_state_trim_counts(pilot_native_state* state);

// ------------------------------------------------------------ failures and title-mod services

[[noreturn]] void pilot_gfx_stop(const char* message);
[[noreturn]] void pilot_gfx_failure(HRESULT status, const char* source, uint32_t place);

int pilot_native_mirror_owner();
int pilot_native_operation_owner();

// The title-mod services entries (start-up puts them into the services table).
int pilot_gfx_set_presentation(uint32_t numerator, uint32_t denominator, uint32_t height);
int pilot_gfx_window_size(uint32_t out[2]);
int pilot_gfx_set_output_aspect(uint32_t numerator, uint32_t denominator);
int pilot_gfx_set_visual_options(const pilot_visual_mod_plan* plan);
void pilot_gfx_set_simulation_rate(uint32_t rate);
int pilot_gfx_radial_blur_pass(float strength);
// What the rest of the backend reads of them.
void pilot_gfx_presentation(uint32_t out[3]);
void pilot_gfx_output_aspect(uint32_t* width, uint32_t* height);
const pilot_visual_mod_plan* pilot_gfx_render_plan();  // none until a plan was installed
uint32_t pilot_gfx_simulation_rate();
// The window the device draws into and whether a device exists (the device sets both).
void pilot_gfx_set_device_window(void* window, int device_exists);
// The session journal's observation (tag, argument, bytes recorded or replaced
// by the replay); start-up installs it, none means no session.
void pilot_gfx_set_observe_hook(void (*observe)(uint32_t tag, uint64_t argument, void* buffer, size_t length));
// The replay's divergence report (it ends the process); start-up installs
// it. Without one a divergence stops like any other backend failure.
void pilot_gfx_set_divergence_hook(void (*divergence)(const char* reason, uint64_t sequence));
[[noreturn]] void pilot_gfx_divergence(const char* reason, uint64_t sequence);
// The two hooks as installed now (start-up's completeness check).
using pilot_gfx_observe_fn = void (*)(uint32_t tag, uint64_t argument, void* buffer, size_t length);
using pilot_gfx_divergence_fn = void (*)(const char* reason, uint64_t sequence);
pilot_gfx_observe_fn pilot_gfx_installed_observe_hook();
pilot_gfx_divergence_fn pilot_gfx_installed_divergence_hook();

// ------------------------------------------------------------ display settings

struct d3d8_display_settings_record {
  uint32_t valid;
  uint32_t widescreen;
  uint32_t placement_mode;
  uint32_t anisotropy;
};
struct d3d8_rect {
  uint32_t x, y, width, height;
};
const d3d8_display_settings_record* d3d8_display_settings();
void d3d8_display_settings_reset();
int d3d8_widescreen_active();
void d3d8_display_aspect(uint32_t width, uint32_t height, uint32_t* out_width, uint32_t* out_height);
void d3d8_log_frame();
d3d8_rect d3d8_fit_rect(uint32_t source_width, uint32_t source_height, uint32_t target_width, uint32_t target_height);
int64_t d3d8_shader_compile_clock();
void d3d8_count_shader_compile(uint32_t kind, int64_t start);
void d3d8_movie_shutdown();
void d3d8_screen_copy_shutdown();
void d3d8_display_resolve_shutdown();
void d3d8_overlay_shutdown();

// ------------------------------------------------------------ texture formats

// Guest texture format codes (0..122; codes above take 4 bytes per texel).
uint32_t d3d8_format_dxgi(uint32_t code);  // unknown codes: R8G8B8A8, said once per code
uint32_t d3d8_format_bits(uint32_t code);
int d3d8_format_is_block_compressed(uint32_t code);
int d3d8_format_is_depth(uint32_t code);
int d3d8_format_is_linear(uint32_t code);  // texture coordinates in texels
int d3d8_format_is_swizzled(uint32_t code);
int d3d8_format_needs_conversion(uint32_t code);
uint32_t d3d8_format_host_bits(uint32_t code);
int d3d8_format_is_palette(uint32_t code);
uint32_t d3d8_format_row_bytes(uint32_t code, uint32_t width);
uint32_t d3d8_level_bytes(uint32_t code, uint32_t width, uint32_t height);
// Bytes of levels 0 .. level - 1 of a chain whose level 0 is width x height.
uint32_t d3d8_chain_offset(uint32_t code, uint32_t width, uint32_t height, uint32_t level);
// The console's swizzled layout to rows of width texels of `bytes` each.
void d3d8_unswizzle(const void* source, void* destination, uint32_t width, uint32_t height, uint32_t bytes);
// Converts a tightly packed guest level into a tightly packed host level.
void d3d8_convert_texels(uint32_t code, uint32_t width, uint32_t height, const void* source, void* destination,
                         uint32_t palette);
// What one level's upload hands the renderer: *out is a temporary to free
// (none: the guest data is uploaded as it is), with its row pitch and rows.
// Returns the byte count.
size_t d3d8_prepare_level(uint32_t code, uint32_t width, uint32_t height, const void* data, uint32_t pitch,
                          uint32_t palette, void** out, uint32_t* out_pitch, uint32_t* rows);
void d3d8_upload_level(rhi_texture* texture, uint32_t code, uint32_t width, uint32_t height, uint32_t level,
                       const void* data, uint32_t pitch, uint32_t palette);
// The four palettes of the palette-index code (a grey ramp until replaced).
const uint32_t* d3d8_palette_entries(uint32_t n);
// Replaces palette n with 1024 bytes, or resets it to the ramp for none.
const uint32_t* d3d8_palette(uint32_t n, const void* bytes);

// ------------------------------------------------------------ shared services

struct host_once;

// Binds a whole captured state on a context (the resource slots of the
// vertex, geometry and pixel stages are emptied first).
void pilot_native_ctx_state_apply(ID3D11DeviceContext* context, const pilot_native_state* state);
// 1 when both 2D textures agree in size, levels, array size, format and samples.
int pilot_gfx_texture_desc_equal(ID3D11Texture2D* a, ID3D11Texture2D* b);
// A captured target: four references, released together.
struct pilot_gfx_target_pair {
  ID3D11RenderTargetView* target;
  ID3D11DepthStencilView* depth;
  ID3D11Resource* resource;
  ID3D11Texture2D* texture;
};
void pilot_gfx_target_pair_release(pilot_gfx_target_pair* record);
// host_init_once routine: *flag (an int) is 1 when PLOV_PILOT_EVENT_TRACE is "1".
int pilot_gfx_event_trace_init(host_once* once, void* flag, void** context);
// Reports a call that took above 50 ms (at most 256 reports); begin 0 means
// the call was not timed. The _at form takes the end counter.
void pilot_gfx_call_profile_report(const char* call, int64_t begin);
void pilot_gfx_call_profile_report_at(const char* call, int64_t begin, int64_t end);

// ------------------------------------------------------------ host Direct3D 8 resources

// Each object starts with its method table in the Direct3D 8 interface's
// slot order; slots the runtime never calls stop it with their names.
struct d3d8_vertex_buffer {
  const void* const* methods;
  volatile int32_t references;
  rhi_buffer* buffer;  // default usage, vertex bind, no CPU access
  uint32_t size;
  uint32_t value0, value1;
  uint8_t* storage;  // the CPU copy locks write into
  uint32_t locked;
  uint32_t upload_pending;
};

struct d3d8_texture {
  const void* const* methods;
  volatile int32_t references;
  rhi_texture* texture;
  rhi_view* view;  // none for depth formats that cannot be sampled
  uint32_t width, height, levels;
  uint32_t code;  // guest format code
  uint32_t dxgi;
  uint32_t usage;    // bit 0 render target, bit 1 depth stencil
  uint8_t* storage;  // every level, back to back
  uint32_t row_pitch;
  uint32_t locked;
  uint32_t palette;  // 0 to 3
};

struct d3d8_surface {
  const void* const* methods;
  volatile int32_t references;
  rhi_texture* texture;  // one reference of its own
  rhi_view* target;
  rhi_view* depth;
  uint32_t width, height, code, value0;
  uint32_t flags;  // bit 0: a render target
  uint32_t subresource;
  uint32_t value1;
  uint32_t samples;
  const void* palette;  // palette-index surfaces only
  uint32_t has_palette;
  uint32_t palette_value;
  void* owned_storage;
};

struct d3d8_locked_rect {
  int32_t pitch;
  void* bits;
};

extern const void* const d3d8_vb_methods[11];
extern const void* const d3d8_ib_methods[11];
extern const void* const d3d8_sf_methods[7];
extern const void* const d3d8_tex_methods[13];
extern const void* const d3d8_cube_methods[13];
extern const void* const d3d8_voltex_methods[13];
extern const void* const d3d8_vol_methods[8];

HRESULT d3d8_create_vertex_buffer(uint32_t size, uint32_t value0, uint32_t value1, d3d8_vertex_buffer** out);
// Levels 0: the full chain (at most 12).
HRESULT d3d8_create_texture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, uint32_t code,
                            d3d8_texture** out);
d3d8_surface* d3d8_create_surface(rhi_texture* texture, uint32_t mip, uint32_t slice, uint32_t width, uint32_t height,
                                  uint32_t code, uint32_t value0, uint32_t flags, uint32_t value1, const void* palette,
                                  uint32_t palette_value);
ULONG d3d8_vb_AddRef(d3d8_vertex_buffer* vb);
ULONG d3d8_vb_Release(d3d8_vertex_buffer* vb);
HRESULT d3d8_vb_Lock(d3d8_vertex_buffer* vb, uint32_t offset, uint32_t size, void** data, uint32_t flags);
HRESULT d3d8_vb_Unlock(d3d8_vertex_buffer* vb);
ULONG d3d8_tex_AddRef(d3d8_texture* t);
ULONG d3d8_tex_Release(d3d8_texture* t);
uint32_t d3d8_tex_GetType(const d3d8_texture* t);
HRESULT d3d8_tex_LockRect(d3d8_texture* t, uint32_t level, d3d8_locked_rect* out, const void* rect, uint32_t flags);
HRESULT d3d8_tex_UnlockRect(d3d8_texture* t, uint32_t level);
ULONG d3d8_sf_AddRef(d3d8_surface* s);
ULONG d3d8_sf_Release(d3d8_surface* s);
// Bytes of levels 0 .. level - 1 of the texture's chain.
uint32_t d3d8_level_offset(const d3d8_texture* t, uint32_t level);
rhi_texture* d3d8_texture_backend(const d3d8_texture* t);
rhi_view* d3d8_texture_srv(const d3d8_texture* t);
int d3d8_texture_size(const d3d8_texture* t, uint32_t* width, uint32_t* height);
uint32_t d3d8_texture_format(const d3d8_texture* t);
void d3d8_set_palette_slot(d3d8_texture* t, uint32_t n);

// ------------------------------------------------------------ vertex formats

// The 16-slot attribute layout of the console's vertex unit: format
// (components << 4 | 2 for floats, 0x40 for a packed colour, 0 empty), stream, offset.
struct pilot_gfx_vertex_slot {
  uint32_t format, stream, offset;
};
struct pilot_gfx_vertex_layout {
  pilot_gfx_vertex_slot slots[16];
};
static_assert(sizeof(pilot_gfx_vertex_layout) == 192);

// Vertex size of a flexible vertex format, its layout written when out is
// given; blending 1 admits blend weights. A format the backend cannot draw
// stops the runtime.
uint32_t pilot_gfx_fvf_validate(uint32_t fvf, pilot_gfx_vertex_layout* out, int blending);
uint32_t pilot_gfx_fvf_layout(uint32_t fvf, pilot_gfx_vertex_layout* out);
uint32_t pilot_gfx_fvf_layout_checked(uint32_t fvf, pilot_gfx_vertex_layout* out);
uint32_t pilot_gfx_fvf_check(uint32_t fvf);

// Point-sprite parameters latched from the title's render states 106..113.
struct pilot_gfx_point_params {
  float size, minimum, maximum, scale_a, scale_b, scale_c;
  uint32_t sprites, scaling, pretransformed, point_path;
};
// states: size, minimum, sprite enable, scale enable, scale A, B, C, maximum
// as the render states hold them (floats as their bits).
HRESULT pilot_gfx_set_point_params(const uint32_t* states, uint32_t pretransformed);
const pilot_gfx_point_params* pilot_gfx_point_params_current();

// ------------------------------------------------------------ host Direct3D 8 device

// Shader translation's start and stop, installed by start-up (each default
// stops naming the routine).
struct d3d8_shader_hooks {
  HRESULT (*ffp_init)();
  HRESULT (*pipeline_init)();
  HRESULT (*combiners_init)();
  HRESULT (*vsh_init)();
  void (*vsh_shutdown)();
  void (*combiners_shutdown)();
  void (*pipeline_shutdown)();
  void (*ffp_shutdown)();
  void (*combiners_mark_dirty)();
  // Before a draw: the vertex and pixel stages for the current vertex shader,
  // then blend, rasterizer and depth-stencil state.
  void (*bind_for_draw)();
  void (*apply_pipeline_state)();
  // 0 when the vertex shader value is a flexible vertex format; 1 for a
  // program with a position input at *offset bytes; 2 for one without.
  int (*vsh_position_offset)(uint32_t shader, uint32_t* offset);
  // The fixed-function vertex stage of pre-transformed vertices and the
  // bound program's constants.
  void (*reset_stream_state)();
  void (*ffp_set_fog_source)(uint32_t source);
  HRESULT (*ffp_bind_vertex_stage)(uint32_t fvf, const float scale[4], const float bias[4]);
  HRESULT (*upload_constants)();
  // Inline vertex-data methods of the push buffer (1 handled), and whether the
  // point raster stage is in use.
  int (*apply_vertex_data_method)(uint32_t method, uint32_t value, uint32_t forward);
  int (*point_raster_active)();
  // Before the layer binds a pixel shader: the combiner program is cleared
  // and the pixel stage bound again.
  void (*combiners_clear_program)();
  void (*bind_pixel_stage)();
};
d3d8_shader_hooks d3d8_default_shader_hooks();
void d3d8_install_shader_hooks(const d3d8_shader_hooks* hooks);
const d3d8_shader_hooks* d3d8_installed_shader_hooks();
// What the backend tells or asks the combiner and vertex stages beyond the
// hooks: the 48 bytes of the raster block it bound, the device close (every
// native vertex shader goes), and the combiner program value. Until start-up
// installs them the first two do nothing, the raster parameters and the
// explicit-blend request are dropped, no bind uses explicit blending, and the
// combiner program calls stop naming the missing routine.
struct d3d8_shader_links {
  void (*raster_block)(const float block[12]);
  void (*release_all)();
  uint32_t (*combiner_program)();
  void (*set_combiner_program)(uint32_t value);
  // The fixed-function pixel stage's raster flag and TextureScale rows.
  void (*set_raster_params)(uint32_t flag, const float rows[4][4]);
  // The explicit-blend request of the coming pixel-stage bind, and whether
  // the last bind used it (the combiners read the target at pixel input 4).
  void (*set_explicit_blend)(int on);
  int (*explicit_blend_used)();
};
void d3d8_install_shader_links(const d3d8_shader_links* notes);
const d3d8_shader_links* d3d8_installed_shader_links();

struct d3d8_object {
  const void* const* methods;
  volatile int32_t references;
};
struct d3d8_device_object {
  const void* const* methods;
};

// The desktop presentation parameters as host code sees them (the fields read).
struct d3d8_presentation_parameters {
  uint32_t back_buffer_width, back_buffer_height, back_buffer_format, back_buffer_count;
  uint32_t multisample_type, swap_effect;
  void* device_window;
  uint32_t windowed;
};

struct d3d8_viewport {
  uint32_t x, y, width, height;
  float min_z, max_z;
};

struct d3d8_scene_record {
  rhi_texture* depth;
  rhi_view* depth_view;
  void* window;
  uint32_t scene_width, scene_height;
  uint32_t back_width, back_height;
  uint32_t applied_width, applied_height;  // the last window size applied
  rhi_texture* colour;
  rhi_view* colour_srv;
  rhi_view* colour_rtv;
  uint32_t present_tag;
};

// Cleared at every device creation. Render-state, stage-state and transform
// numbers are the desktop interface's.
struct d3d8_device_state {
  d3d8_scene_record scene;
  uint32_t render_states[256];
  uint32_t stage_states[4][32];
  float transforms[512][16];
  d3d8_viewport viewport;
  float material[17];
  uint8_t lights[8][104];
  uint32_t light_enabled[8];
  uint32_t vertex_shader;  // a flexible vertex format or a program handle
  uint32_t in_scene;
  volatile int32_t references;
};

struct d3d8_device_counters {
  uint64_t set_texture, set_render_state, set_transform, clear, begin_scene, end_scene, draw_primitive_up;
};

extern const void* const d3d8_object_methods[4];
extern const void* const* const d3d8_device_methods;  // 59 slots

d3d8_object* d3d8_create();
ULONG d3d8_AddRef(d3d8_object* object);
ULONG d3d8_Release(d3d8_object* object);
HRESULT d3d8_CreateDevice(d3d8_object* object, uint32_t adapter, uint32_t type, void* focus_window, uint32_t flags,
                          d3d8_presentation_parameters* params, d3d8_device_object** out);
ULONG dev_AddRef(d3d8_device_object* device);
ULONG dev_Release(d3d8_device_object* device);
HRESULT dev_BeginScene(d3d8_device_object* device);
HRESULT dev_EndScene(d3d8_device_object* device);
// Flags: 1 target, 2 depth, 4 stencil; colour is 0xAARRGGBB; rectangles are ignored.
HRESULT dev_Clear(d3d8_device_object* device, uint32_t count, const void* rects, uint32_t flags, uint32_t colour,
                  float z, uint32_t stencil);
HRESULT dev_SetTransform(d3d8_device_object* device, uint32_t index, const float* matrix);
HRESULT dev_GetTransform(d3d8_device_object* device, uint32_t index, float* matrix);
HRESULT dev_SetRenderState(d3d8_device_object* device, uint32_t state, uint32_t value);
HRESULT dev_GetRenderState(d3d8_device_object* device, uint32_t state, uint32_t* out);
HRESULT dev_SetTextureStageState(d3d8_device_object* device, uint32_t stage, uint32_t state, uint32_t value);
HRESULT dev_GetTextureStageState(d3d8_device_object* device, uint32_t stage, uint32_t state, uint32_t* out);
HRESULT dev_SetTexture(d3d8_device_object* device, uint32_t stage, d3d8_texture* texture);
HRESULT dev_SetViewport(d3d8_device_object* device, const d3d8_viewport* viewport);
HRESULT dev_GetViewport(d3d8_device_object* device, d3d8_viewport* out);
HRESULT dev_SetVertexShader(d3d8_device_object* device, uint32_t handle);
HRESULT dev_GetVertexShader(d3d8_device_object* device, uint32_t* out);

uint32_t* d3d8_render_states();
uint32_t* d3d8_texture_stage_states(uint32_t stage);
d3d8_texture* d3d8_stage_texture(uint32_t stage);
float* d3d8_transform(uint32_t index);
uint8_t* d3d8_light(uint32_t index);
uint32_t d3d8_light_enabled(uint32_t index);
float* d3d8_material();
uint32_t d3d8_max_lights();
uint32_t d3d8_vsh_variant_bits();
uint32_t d3d8_logical_width();
uint32_t d3d8_logical_height();
void d3d8_set_logical_size(uint32_t width, uint32_t height);
int d3d8_draws_to_screen();
uint32_t d3d8_scene_width();
uint32_t d3d8_scene_height();
uint32_t d3d8_target_width();
uint32_t d3d8_target_height();
rhi_texture* d3d8_scene_target();
rhi_view* d3d8_scene_resource_view();
rhi_view* d3d8_scene_target_view();
d3d8_scene_record* d3d8_scene_surface();
void* d3d8_device_window();
d3d8_device_object* d3d8_device_object_get();
int d3d8_device_exists();
// The colour and depth textures last given to d3d8_set_render_targets.
void d3d8_bound_targets(rhi_texture** colour, rhi_texture** depth);
void d3d8_store_bound_targets(rhi_texture* colour, rhi_texture* depth);
d3d8_surface* d3d8_target_override();  // none without a render-target override
rhi_view* d3d8_default_stage_view();   // the 1 x 1 white view of an empty stage

// Binds colour and depth targets on the host device (unless forced, only
// when they changed): a stage whose texture is one of them samples nothing,
// the others their views, an empty stage the default view.
void d3d8_set_render_targets(rhi_texture* colour, rhi_texture* depth, int force);
void d3d8_unbind_stages(uint32_t mask);
// Before a draw: stages sampling the colour target get a copy of it taken
// now; the mask of those stages (the caller unbinds them after the draw).
uint32_t d3d8_feedback_copy();
// A copy of the current colour target for programmable blending.
rhi_view* d3d8_blend_destination();
void d3d8_blend_destination_stats(uint64_t* copies, uint64_t* creations);
void d3d8_feedback_copy_stats(uint64_t* copies, uint64_t* creations);
void d3d8_release_target_copies();
// Sets the variable-refresh request (0 or 1); the old value.
uint32_t d3d8_set_vrr_request(uint32_t on);
uint32_t d3d8_vrr_request();
// Display reset: a new scene target at width x height; the override and both
// depth surfaces are replaced. On failure the old scene target stays.
HRESULT d3d8_resize_scene(uint32_t width, uint32_t height, uint32_t tag);
// Frame end: variable refresh, the 2D tag report, the scene fitted into the
// back buffer (with the capture when on) and the present.
HRESULT dev_Swap(d3d8_device_object* device, uint32_t flags);
void d3d8_present_scene();
// The capture of presented pixels as B8G8R8A8 rows of width x 4 bytes (none
// before the first captured frame).
void d3d8_capture_present_pixels(int on);
const uint8_t* d3d8_captured_present_pixels(uint32_t* width, uint32_t* height);
const d3d8_device_counters* d3d8_device_call_counters();

// Primitive types: the device counts in desktop numbers (1 points, 2 lines,
// 3 line strip, 4 triangles, 5 strip, 6 fan) with 8 for quads; the title's
// console numbers pass through d3d8_primitive_from_console first (0: none).
uint32_t d3d8_primitive_from_console(uint32_t console);
uint32_t d3d8_primitive_vertex_count(uint32_t type, uint32_t primitives);
uint32_t d3d8_primitive_index_count(uint32_t type, uint32_t primitives);

// ------------------------------------------------------------ render-state translation

// Render states the host device does not carry, kept by the backend (40 bytes).
struct pilot_gfx_extended_states {
  uint32_t active;
  uint32_t state65, state142, state137, state112, state117;
  uint32_t state149_applied;
  uint32_t set_mask;  // bit 0 state 112, 1 state 117, 2 state 137, 3 state 142
  uint32_t state76, state76_applied;
};
static_assert(sizeof(pilot_gfx_extended_states) == 40);

// The layer's render state (its numbering and encodings): 1 representable
// (and applied on the host device when forward is 1), 0 not.
int pilot_gfx_render_state_map(uint32_t state, uint32_t value, int forward);
int pilot_gfx_set_render_state(uint32_t state, uint32_t value);
int pilot_gfx_set_texture_state(uint32_t stage, uint32_t state, uint32_t value);
int pilot_gfx_apply_nv2a_method(uint32_t method, uint32_t value, uint32_t forward);
int pilot_gfx_get_caps_record(pilot_gfx_extended_states* out);
int pilot_gfx_kickoff();
// Whether a fixed-function stage kind (0 pre-transformed, 1 strips and
// quads, 2 points) can draw the primitive (console numbering) with the format.
int pilot_gfx_texture_stage_supported(uint32_t kind, uint32_t primitive, uint32_t fvf);
// Marks every native vertex buffer for resynchronisation (1 done or representable).
int pilot_gfx_vertex_cache_invalidate(uint32_t forward);

// ------------------------------------------------------------ device state entries

// Viewports in the Direct3D 8 layout {x, y, width, height, min z, max z}.
int32_t pilot_gfx_set_viewport(const uint32_t* viewport);
int pilot_gfx_get_viewport(uint32_t* out);
// Index 0 view, 1 projection, 2..5 texture 0..3, 6..9 world 0..3.
int32_t pilot_gfx_set_transform(uint32_t index, const float* matrix);
// Before a pixel shader bind of the layer; stops without a device.
void pilot_gfx_bind_pixel_pipeline();

// ------------------------------------------------------------ 2D placement

// What the placement of a 2D draw depends on.
struct d3d8_placement_geometry {
  uint32_t scene_width, scene_height;
  uint32_t back_width, back_height;
  uint32_t has_override;  // a render-target override is set
  uint32_t active;        // a 2D draw with widescreen output
  uint32_t alignment;     // 2 centre, 3 left, 4 right
};
// The stored viewport in the scene target, squeezed for a placed 2D draw.
D3D11_VIEWPORT d3d8_place_viewport(const d3d8_viewport* viewport, const d3d8_placement_geometry* g);
// A scissor rectangle in the scene target, placed like the viewport.
rhi_rect d3d8_place_scissor(const rhi_rect* rect, const d3d8_placement_geometry* g);
void d3d8_apply_viewport();
void d3d8_set_draw_is_2d(uint32_t flag);
uint32_t d3d8_draw_is_2d();
void d3d8_set_2d_mode(uint32_t mode, uint32_t tag);
uint32_t d3d8_get_2d_mode(uint32_t* tag);
uint32_t d3d8_2d_alignment();
void d3d8_set_scissors(uint32_t count, uint32_t exclusive, const rhi_rect* rects);
int d3d8_get_scissors(uint32_t* count, uint32_t* exclusive, rhi_rect* rect);
uint32_t d3d8_scissor_rect(rhi_rect* out);
// Minimum and maximum x of a user-memory draw; 0 when it has none.
int d3d8_vertex_x_extent(const uint8_t* vertices, uint32_t stride, uint32_t count, float* minimum, float* maximum,
                         int* pretransformed);
int d3d8_detect_2d_extent(const uint8_t* vertices, uint32_t stride, uint32_t count);
void d3d8_place_2d(const uint8_t* vertices, uint32_t stride, uint32_t count);
void d3d8_report_2d_tags();
// Tests and diagnostics: widescreen output as placement sees it (none: the display settings).
void d3d8_set_widescreen_for_test(int widescreen);

// ------------------------------------------------------------ user-memory draws

HRESULT d3d8_write_up_vertices(const void* data, uint32_t bytes, uint32_t stride);
// Vertex order of a fan (6) or quad list (8) as a triangle list; the count written.
uint32_t d3d8_expand_primitives(uint32_t type, uint32_t primitives, uint32_t* order);
HRESULT dev_DrawPrimitiveUP(d3d8_device_object* device, uint32_t type, uint32_t primitives, const void* data,
                            uint32_t stride);
void d3d8_release_up_ring();
void d3d8_up_ring_stats(uint32_t* offset, uint32_t* wraps, rhi_buffer** buffer);
// The draw of the user-memory path: count vertices from start in the ring.
void pilot_native_draw_from_ring(uint32_t count, uint32_t start);

// ------------------------------------------------------------ screen space and raster constants

// Binds the fixed-function vertex stage of a pre-transformed format with the
// rows that take screen positions to clip space in the current viewport.
HRESULT pilot_gfx_set_screen_space_transform(uint32_t fvf, float offset_x, float offset_y, float scale,
                                             float placement_offset);
// Scale, bias and fog at vertex constant slot 0, then the program's constants.
HRESULT pilot_shader_bind_raster_constants(const float scale[4], const float bias[4]);
// The raster constant buffer and how often its contents were replaced.
rhi_buffer* pilot_gfx_raster_constants(uint32_t* uploads);
void d3d8_release_raster_constants();

// ------------------------------------------------------------ draw submission

// Primitive types in the console's numbering: 1 point list, 5 triangle
// list, 6 strip, 7 fan, 8 quad list; others are refused with E_NOTIMPL.
// indices: none for a non-indexed draw, else count 16-bit indices.
HRESULT pilot_gfx_draw_vertices(uint32_t primitive, uint32_t start, uint32_t count, const uint16_t* indices,
                                int32_t base_vertex);
HRESULT pilot_gfx_draw(uint32_t primitive, uint32_t start, uint32_t count);
HRESULT pilot_gfx_draw_indexed(uint32_t primitive, uint32_t count, const uint16_t* indices, int32_t base_vertex);
// A draw of count vertices of stride bytes from user memory (stream 0 is
// bound again afterwards).
HRESULT pilot_gfx_draw_up(uint32_t primitive, uint32_t count, const void* data, uint32_t stride);
struct pilot_gfx_draw_stats {
  uint64_t draws;          // drawn or kept by the strip batch
  uint64_t index_uploads;  // uploads of the conversion buffer
  uint32_t fan_capacity, quad_capacity, conversion_capacity;
};
void pilot_gfx_draw_stats_get(pilot_gfx_draw_stats* out);
// The conversion buffer of indexed draws (none before the first).
rhi_buffer* pilot_gfx_draw_index_buffer();
// Releases the index buffers and the strip batch (device close).
void pilot_gfx_draw_release();

// The point raster around a point-list draw: with the latched point
// parameters asking for more than one-pixel points, the geometry stage that
// makes each point a screen-aligned quad and a rasterizer without culling
// (end puts the title's rasterizer back). Released at device close.
HRESULT pilot_gfx_point_raster_begin();
void pilot_gfx_point_raster_end();
uint64_t pilot_gfx_point_raster_uploads();
void pilot_gfx_point_raster_release();

// Edge antialiasing (layer render state 151): the draw goes into a 4x copy
// of its colour target, resolved back after it. Begin refuses targets it
// cannot carry (a depth target bound, not one 2D RGBA8 or BGRA8 level) with
// E_NOTIMPL. release drops the textures; release_all everything (device
// close), switching edge coverage off.
void pilot_gfx_set_edge_coverage(int on);
int pilot_gfx_edge_coverage_on();
HRESULT pilot_gfx_edge_coverage_begin();
void pilot_gfx_edge_coverage_resolve();
uint64_t pilot_gfx_edge_coverage_creations();
void pilot_gfx_edge_coverage_release();
void pilot_gfx_edge_coverage_release_all();

// Stages of the host device whose texture is the bound colour target (bit s)
// or the bound depth target (bit 8 + s).
uint32_t pilot_gfx_feedback_targets();
// The same mask once the draw is known drawable: an enhanced scene's colour
// and depth must share one raster grid while depth or stencil is on; a
// sampled depth target, or a sampled colour target that is not one level of
// linear ARGB8, stops.
uint32_t pilot_gfx_check_target_feedback();
// 1 when the bound state is the title's four-stage depth copy pass (its
// draws are never batched).
int pilot_gfx_depth_resolve_pattern();
// The explicit-blend request a draw makes from its stream-0 vertices, asked
// of the shader translation (vertex bytes, byte length, stride, primitive,
// count; 1 when it recognises them) only while the four-stage depth copy
// pattern is active. A user-memory draw's answer is taken when it begins and
// dropped when it ends; other draws are answered from the bytes they read of
// the native vertex buffer at stream 0 (a user-memory draw is in progress
// from begin to end, and none may start inside another). Until start-up
// installs the shader translation's check, no vertices are recognised.
typedef int (*pilot_gfx_user_stream_check)(const void* bytes, uint32_t length, uint32_t stride, uint32_t primitive,
                                           uint32_t count);
void pilot_gfx_install_user_stream_check(pilot_gfx_user_stream_check check);
pilot_gfx_user_stream_check pilot_gfx_installed_user_stream_check();
void pilot_gfx_up_streams_begin(const void* data, uint32_t length, uint32_t stride, uint32_t primitive, uint32_t count);
void pilot_gfx_up_streams_end();
int pilot_gfx_up_streams_active();
int pilot_gfx_stream0_up_prepare(uint32_t primitive, uint32_t start, uint32_t count);
// Render state 159 as the title set it (a change closes the strip batch).
void pilot_gfx_keep_depth_copy_state(uint32_t value);
uint32_t pilot_gfx_depth_copy_state();

// Before each draw: the view each texture stage samples (HD artwork where
// the texture matched a replacement; a depth texture sampled as ARGB8 reads
// its ARGB image, made again when its content changed; a mipmapped texture
// without mip filtering reads level 0), bound where it changed. Stages
// without a native texture keep the host's view.
struct pilot_gfx_native_texture;
void pilot_gfx_depth_to_argb();
void pilot_gfx_argb_cache_release(pilot_gfx_native_texture* texture);
void pilot_gfx_stage_view_counts(uint64_t* caches, uint64_t* shaders, uint64_t* dispatches);
void pilot_gfx_stage_views_release();  // device close

// ------------------------------------------------------------ state forwarding

// A render state (host numbering) forwarded to the host device: a changed
// value closes the strip batch; alpha blending (27) is held at 0 while the
// blend override is on. Stops without a device.
HRESULT pilot_gfx_apply_render_state(uint32_t state, uint32_t value);
// 0x1503 turns the blend override on, 0 off (1 handled, else 0).
int pilot_gfx_set_blend_override(uint32_t value);
int pilot_gfx_blend_override_active();
void pilot_gfx_apply_texture_stage_state(uint32_t stage, uint32_t state, uint32_t value);
// The title's register-combiner program (60 definition words) and the
// texture modes of its four stages (5 bits each): checked and copied into
// the host device's combiner states.
HRESULT pilot_gfx_set_pixel_program(const uint32_t* definition, uint32_t modes);
// State 144 reads host state 52, 147 reads host state 22 (1 answered).
int pilot_gfx_query_render_state(uint32_t state, uint32_t* out);

// ------------------------------------------------------------ strip batching

// The layer's draw path around each draw sequence: open asks for batching.
void pilot_native_strip_batch_mode(int open);
// Closes the batch and submits pending strips (every state change).
void pilot_native_strip_batch_flush_all();
// Submits pending strips as one indexed draw with restart indices.
void pilot_native_strip_batch_flush();
int pilot_native_strip_batch_open();
int pilot_native_strip_batch_requested();
uint32_t pilot_native_strip_batch_pending();
// Submits first when the batch has no room for a strip of count vertices.
void pilot_native_strip_batch_make_room(uint32_t count);
void pilot_native_strip_batch_append(uint32_t start, uint32_t count, int reuse);
void pilot_native_strip_batch_set_open(int open);
struct pilot_native_strip_stats {
  uint64_t strips_queued, native_draws, strips_appended, reuses;
  uint32_t largest;
};
void pilot_native_strip_batch_stats(pilot_native_strip_stats* out);
void pilot_native_strip_batch_release();

// ------------------------------------------------------------ clears

// Flags: 1 target, 2 depth, 4 stencil; colour 0xAARRGGBB. Clears the part of
// the bound targets the one bound viewport covers.
HRESULT pilot_gfx_clear(uint32_t flags, uint32_t colour, uint32_t stencil, float depth);
// The viewport clear draw into the bound targets over a rectangle.
void pilot_gfx_clear_pass(uint32_t flags, uint32_t colour, uint32_t stencil, const rhi_rect* rect, float depth);
void pilot_gfx_clear_release();

// ------------------------------------------------------------ GPU completion

// What completion tracking reaches in the draw side: the strip flush that
// closes the open batch before a serial is looked at, and the stamping of a
// draw's serial on the bound targets, stage textures and vertex streams.
// Start-up installs them; either may be empty (nothing to flush or stamp).
struct pilot_gfx_completion_hooks {
  void (*flush_strips)();
  // Native texture targets and stage textures (the scene, the default
  // depth and the vertex streams are stamped by the backend itself).
  void (*stamp)(uint64_t serial);
};
void pilot_gfx_install_completion_hooks(const pilot_gfx_completion_hooks* hooks);
const pilot_gfx_completion_hooks* pilot_gfx_installed_completion_hooks();

struct pilot_gfx_completion_counts {
  uint64_t submitted;
  uint64_t completed;
  uint32_t outstanding;
  uint32_t created;
};
// The next submission serial (stops when it would reach all ones).
uint64_t pilot_gfx_next_serial();
uint64_t pilot_gfx_submitted_serial();
uint64_t pilot_gfx_completed_serial();
void pilot_gfx_stamp_submission();
void pilot_gfx_completion_get_data();
// True while the serial is not yet complete.
bool pilot_gfx_completion_submit(uint64_t serial);
bool pilot_gfx_completion_poll(uint64_t serial);
// Always none here (no host events): the caller polls again.
void* pilot_gfx_completion_wait(uint64_t serial);
uint64_t pilot_gfx_completion_drain();
void pilot_gfx_completion_counters(pilot_gfx_completion_counts* out);
// Device close: waits for every outstanding entry's work and releases it.
void pilot_gfx_completion_close();
// The session journal's observation through the installed hook; 0 when none.
int pilot_gfx_observe(uint32_t tag, uint64_t argument, void* buffer, size_t length);

// ------------------------------------------------------------ graphics device and window

// What the device reaches outside its own files. Start-up installs them;
// an empty member means the service is absent (window title: the default;
// no scene resize: reset answers E_NOTIMPL).
struct pilot_gfx_device_hooks {
  const wchar_t* (*window_title)();
  void (*note_window_created)(int created);
  // Closes the strip batch and executes pending epoch draws.
  void (*flush_draws)();
  // Rebuilds the host device's scene at a new size and format.
  HRESULT (*resize_scene)(uint32_t width, uint32_t height, uint32_t format);
  // Last-use serial of a live native texture (stops for any other handle).
  uint64_t (*texture_last_use)(uint32_t handle);
  // Releases the native texture table (stops while a record is in use).
  void (*release_textures)();
};
void pilot_gfx_install_device_hooks(const pilot_gfx_device_hooks* hooks);
const pilot_gfx_device_hooks* pilot_gfx_installed_device_hooks();

// The image completion record of a presentation surface or a native
// texture's image (shared by the textures that retain one image).
struct pilot_native_plane_link;
struct pilot_gfx_image_record {
  uint64_t last_use;
  uint64_t last_write;
  uint64_t identity;
  uint32_t references;
  pilot_native_plane_link* plane_link;  // the image's render plane, or none
};
pilot_gfx_image_record* pilot_gfx_surface_image(uint32_t index);

// Presentation parameters: the title's 17 words.
HRESULT pilot_gfx_validate_presentation(const uint32_t* parameters);
HRESULT pilot_gfx_create_device(const uint32_t* parameters);
HRESULT pilot_gfx_reset(const uint32_t* parameters);
void pilot_gfx_close_device();
// Width, height, multisample type, automatic depth, flags, format, copy count.
void pilot_gfx_presentation_record(uint32_t out[7]);
int pilot_gfx_has_default_depth();
int pilot_gfx_device_live();
int pilot_gfx_plain_scene();
int pilot_gfx_plain_depth();
d3d8_device_object* pilot_gfx_host_device();
// Five counters that every reset and close advance.
int pilot_gfx_device_generation(uint64_t* out);
void pilot_gfx_advance_generation(uint32_t which);
// The layer's reference on presentation surface 0..3; the new count.
uint32_t pilot_gfx_surface_reference(uint32_t index, int up);
rhi_texture* pilot_gfx_surface_texture(uint32_t index);
int pilot_gfx_surface_serials(uint32_t index, uint64_t** last_use, uint64_t** last_write);
void pilot_gfx_swap_presented_copies();
// The colour binding (0 the scene, k native texture k) and the depth binding
// (-1 the default depth, 0 none, k native texture k) that draws are stamped on.
void pilot_gfx_set_target_bindings(int32_t colour, int32_t depth);
void pilot_gfx_target_bindings(int32_t* colour, int32_t* depth);
// Kind 0 device, 1 presentation surface, 2 native texture, 3 native vertex buffer.
uint64_t pilot_gfx_completion_serial(uint32_t kind, uint32_t index);

// The window-state file: parsing (1 accepted, with placement x, y, width,
// height) and writing under a fresh temporary name that is then renamed.
int pilot_gfx_parse_window_state(const char* text, size_t length, int32_t placement[4], uint32_t* fullscreen);
int pilot_gfx_write_window_state_file(const char* path, const int32_t placement[4], uint32_t fullscreen);
void pilot_gfx_save_window_state();
void* pilot_gfx_window();  // the SDL window, or none
uint32_t pilot_gfx_window_fullscreen();
uint32_t pilot_gfx_window_shown();
void pilot_gfx_show_window();
void pilot_gfx_toggle_fullscreen();
// Closes the strip batch and executes pending epoch draws (the device's
// flush_draws hook; nothing when none is installed).
void pilot_gfx_flush_draws();

// ------------------------------------------------------------ presentation and interpolation

// What presentation reaches on the draw side. Without a swap the presented
// copy is resolved into the back buffer, fitted with bars, and presented.
struct pilot_gfx_present_hooks {
  // The host device's swap: composes the scene into the back buffer and
  // presents through pilot_gfx_interpolated_present and pilot_gfx_frame_end_present.
  HRESULT (*swap)();
  // Non-zero when the gamma ramp is the identity (none: identity).
  int (*gamma_identity)();
};
void pilot_gfx_install_present_hooks(const pilot_gfx_present_hooks* hooks);
const pilot_gfx_present_hooks* pilot_gfx_installed_present_hooks();

struct pilot_gfx_interpolation_record {
  uint64_t sources, presents, previous_time, current_time;
  uint32_t width, height, history;
  float factor;
};
static_assert(sizeof(pilot_gfx_interpolation_record) == 48);

HRESULT pilot_gfx_present();
HRESULT pilot_gfx_frame_end_present();
int pilot_gfx_pump_window_events();  // 1 when the window was closed
// Window events, the keyboard snapshot and a pending debug screenshot between
// frames, on the presenting thread only (elsewhere nothing happens); a closed
// window ends the process as at a present.
void pilot_gfx_pump_between_frames();
uint32_t pilot_gfx_in_swap();
// Views and sizes: origin and size are the destination rectangle in the target.
HRESULT pilot_gfx_interpolated_present(rhi_view* source, uint32_t source_width, uint32_t source_height,
                                       rhi_view* back_buffer, const uint32_t origin[2], const uint32_t size[2],
                                       uint32_t target_width, uint32_t target_height);
HRESULT pilot_gfx_present_pass(rhi_view* source, uint32_t source_width, uint32_t source_height, rhi_view* target,
                               const uint32_t origin[2], const uint32_t size[2], uint32_t target_width,
                               uint32_t target_height, int gamma);
HRESULT d3d8_display_resolve(rhi_view* source, uint32_t source_width, uint32_t source_height, rhi_view* target,
                             const uint32_t origin[2], const uint32_t size[2]);
HRESULT pilot_gfx_interpolation_blend(uint64_t time, rhi_view* target);
HRESULT pilot_gfx_interpolated_present_tick(uint64_t time);
uint32_t pilot_gfx_interpolation_rate();
int pilot_gfx_interpolation_ready();
void pilot_gfx_interpolation_stats(pilot_gfx_interpolation_record* out);

// ------------------------------------------------------------ target readbacks

inline constexpr uint32_t PILOT_GFX_ORDER_RGBA = 0;
inline constexpr uint32_t PILOT_GFX_ORDER_BGRA = 1;

// Presentation surface 0, 1 or 3 as 32-bit pixels at the presentation size.
HRESULT pilot_gfx_surface_readback(uint32_t index, void* out, uint64_t capacity);
HRESULT pilot_gfx_capture_raster(void* out, uint64_t capacity);
// The back buffer as rows of width x 4 bytes in the asked byte order
// (converted from what the swap chain holds); no out: the size alone.
HRESULT pilot_gfx_read_back_buffer_ordered(void* out, uint64_t capacity, uint32_t order, uint32_t* width,
                                           uint32_t* height);
// The 56-byte description of the bound viewport, scissor, rasterizer and
// pixel input 0.
HRESULT pilot_gfx_describe_targets(uint8_t* out);
// Target 0 the bound render target, 1 the depth target: 0 read, 1 nothing bound.
int32_t pilot_gfx_reference_target_readback(uint32_t target, uint8_t* data, uint64_t capacity, uint32_t shape[3]);
// Answers a pending debug screenshot inside a swap.
void pilot_gfx_screenshot_handoff();
// Answers a pending debug screenshot from the back buffer, as R8G8B8A8 rows
// (nothing when none is pending).
void pilot_gfx_screenshot_from_back_buffer();

// ------------------------------------------------------------ native vertex buffers

HRESULT pilot_gfx_create_vertex_buffer(uint32_t bytes, uint32_t* handle);
void pilot_gfx_destroy_vertex_buffer(uint32_t handle);
void pilot_gfx_bind_vertex_stream(uint32_t stream, uint32_t handle, uint32_t stride);
void pilot_gfx_upload_vertex_buffer(uint32_t handle, const void* source, uint32_t bytes);
void pilot_gfx_sync_vertex_ranges(uint32_t handle, const void* source, uint32_t offset, uint32_t count);
// While strip batching is on, small draw-time spans widen to whole pages.
void pilot_gfx_set_vertex_strip_batching(int on);
uint32_t pilot_gfx_vertex_stream(uint32_t stream, uint32_t* stride);
// The CPU copy of a native vertex buffer and its size (stops on a handle it
// does not own).
const void* pilot_gfx_vertex_buffer_bytes(uint32_t handle, uint32_t* size);
uint64_t pilot_gfx_vertex_buffer_last_use(uint32_t handle);
void pilot_gfx_stamp_vertex_streams(uint64_t serial);
HRESULT pilot_gfx_read_vertex_buffer(uint32_t handle, void* out, uint32_t bytes);
// Device close: stops while a record is live.
void pilot_gfx_release_vertex_buffers();

// ------------------------------------------------------------ native textures

struct pilot_gfx_argb_cache;

struct pilot_gfx_hd_atlas;
// One native texture (handle = index + 1; a free record has no object).
struct pilot_gfx_native_texture {
  d3d8_texture* object;
  rhi_view* render_view;
  rhi_view* depth_view;
  rhi_view* lod0_view;
  uint32_t content_levels;  // bit L: level L holds content
  uint32_t gpu_newer;       // the GPU image is newer than the CPU copy
  uint32_t format;          // the layer's format code
  uint32_t raster_grid;
  pilot_gfx_image_record* image;
  uint64_t content_serial;
  pilot_gfx_argb_cache* argb_cache;  // a depth texture sampled as ARGB8, else none
  uint32_t hd_candidate;             // index + 1 of the HD candidate its level 0 matched, 0 none
  pilot_gfx_hd_atlas* hd_atlas;      // the enhanced copy composed with HD artwork, or none
};

// Creation of a native texture (kind 0 texture, 1 colour target, 2 depth
// target; raster grid {guest width, guest height} or none): validates the
// format and shape, makes the host texture object with its views and fills a
// record taken with pilot_gfx_native_texture_new.
HRESULT pilot_gfx_create_native_texture(uint32_t width, uint32_t height, uint32_t levels, uint32_t format,
                                        uint32_t kind, const uint32_t* raster_grid, uint32_t* handle);
// A cleared record with a fresh image record (none: the table cannot grow).
pilot_gfx_native_texture* pilot_gfx_native_texture_new(uint32_t* handle);
pilot_gfx_native_texture* pilot_gfx_native_texture_find(uint32_t handle);  // none when not live
pilot_gfx_native_texture* pilot_gfx_native_texture_live(uint32_t handle);  // stops when not live
uint32_t pilot_gfx_native_texture_slots();                                 // handles 1..slots may be live
// Whether the colour or depth binding uses a texture (destroying it stops).
void pilot_gfx_set_target_binding_check(int (*uses)(uint32_t handle));
using pilot_gfx_target_binding_check = int (*)(uint32_t handle);
pilot_gfx_target_binding_check pilot_gfx_installed_target_binding_check();

HRESULT pilot_gfx_create_texture(uint32_t width, uint32_t height, uint32_t levels, uint32_t format, uint32_t usage,
                                 uint32_t* handle);
HRESULT pilot_gfx_create_surface_texture(uint32_t width, uint32_t height, uint32_t levels, uint32_t format,
                                         uint32_t* handle);
HRESULT pilot_gfx_create_depth_texture(uint32_t width, uint32_t height, uint32_t* handle);
void pilot_gfx_destroy_texture(uint32_t handle);
// Kind 1: presentation surface 0, 1 or 3; kind 2: a native texture. Format 18 only.
HRESULT pilot_gfx_retain_image(uint32_t kind, uint32_t source, uint32_t format, uint32_t* handle);
void pilot_gfx_set_texture(uint32_t stage, uint32_t handle);
void pilot_gfx_set_sampling_format(uint32_t stage, uint32_t format);
uint32_t pilot_gfx_stage_texture_format(uint32_t stage, uint32_t fallback);
uint32_t pilot_gfx_stage_texture(uint32_t stage);
uint32_t pilot_gfx_take_stage_changes();  // the mask of stages changed since the last call
void pilot_gfx_mark_stages_changed(uint32_t mask);

// Binds a colour target (0 the scene, k native texture k) with a depth
// target (0xFFFFFFFF the default depth, 0 none, k native texture k).
HRESULT pilot_gfx_set_render_target(uint32_t colour, uint32_t depth);
// The default depth's view to bind with a colour target of the given guest
// size: the default depth itself while the target's raster is the scene's.
HRESULT pilot_gfx_depth_grid_copy(rhi_texture* colour, uint32_t guest_width, uint32_t guest_height, rhi_view** out);
// Rebuilds a raster-grid depth texture at a native size, keeping its contents.
HRESULT pilot_gfx_depth_raster_transition(uint32_t handle, uint32_t width, uint32_t height);
// Copies the grid has drawn; 1 while the grid holds the current depth (its size out).
uint64_t pilot_gfx_depth_grid_copies();
int pilot_gfx_depth_grid_owner(uint32_t* width, uint32_t* height);
// The grid, its scratch copy and its pipeline (reset and close).
void pilot_gfx_depth_grid_release();
// The view the default depth is bound through (none before the device).
rhi_view* pilot_gfx_default_depth_view();
// The image's last-write serial while every level holds content and the
// CPU copy is current, else 0.
uint64_t pilot_gfx_texture_version(uint32_t handle, uint64_t* identity);
uint64_t pilot_gfx_texture_last_use(uint32_t handle);
void pilot_gfx_stamp_stage_textures(uint64_t serial);
void pilot_gfx_mark_texture_rendered(uint32_t handle, uint64_t serial);
// Luma bytes of a YUY2 or UYVY texture at every step-th texel.
HRESULT pilot_gfx_sample_texture_channel(uint32_t handle, uint32_t step, uint8_t* out, uint32_t count);
// Device close: stops while a record is live.
void pilot_gfx_release_textures();
// One level of guest storage into the texture (stops on misuse).
void pilot_gfx_upload_texture(uint32_t handle, uint32_t level, const void* source, uint32_t bytes);
void pilot_gfx_upload_sampled_texture(uint32_t handle, uint32_t level, const void* source, uint32_t bytes, int force);
// One level read back from the GPU in the guest's layout.
HRESULT pilot_gfx_read_texture(uint32_t handle, uint32_t level, void* out, uint32_t size);
// A linear single-level target's GPU image into its guest storage.
void pilot_gfx_download_texture(uint32_t handle, void* destination, uint32_t bytes);

// ------------------------------------------------------------ HD texture replacements

// The catalog named by PLOV_PILOT_TEXTURE_REPLACEMENTS: "PLOVHD1\0", a count
// of at most 2048, then that many 108-byte records and nothing else.
inline constexpr size_t PILOT_GFX_HD_HEADER_BYTES = 12;
inline constexpr size_t PILOT_GFX_HD_RECORD_BYTES = 108;
inline constexpr uint32_t PILOT_GFX_HD_MAX_CANDIDATES = 2048;
// Loaded artwork counts twice its level-0 bytes against this budget.
inline constexpr uint64_t PILOT_GFX_HD_GPU_BUDGET = 256ull << 20;

struct pilot_gfx_hd_record {
  uint32_t native_format;  // 14, 17 or 18
  uint32_t native_width, native_height, native_bytes;
  uint32_t art_width, art_height, art_bytes;
  uint8_t native_head[16];    // the first 16 bytes of the native data
  uint8_t native_digest[32];  // SHA-256 of the native data
  uint8_t art_digest[32];     // SHA-256 of the artwork file (also its name)
};
// One record's 108 bytes: 1 when every rule holds (out filled), else 0.
int pilot_gfx_hd_record_parse(const uint8_t* bytes, pilot_gfx_hd_record* out);
// A whole catalog: the candidate count with out[0..n) filled (out may be
// none), or -1 for a malformed catalog.
int32_t pilot_gfx_hd_catalog_parse(const uint8_t* data, size_t length, pilot_gfx_hd_record* out);

struct pilot_gfx_hd_candidate {
  pilot_gfx_hd_record record;
  ID3D11ShaderResourceView* full_view;    // every mip level of the artwork
  ID3D11ShaderResourceView* level0_view;  // mip 0 only
  uint64_t last_use;
  uint32_t failed;  // never tried again
  uint32_t native_tried;
  uint8_t* native_copy;  // owned; none until loaded
  uint32_t probe_offset;
};
// Reads the catalog the first time it is called (later calls do nothing);
// any fault leaves no candidates and says so.
void pilot_gfx_hd_catalog_load();
uint32_t pilot_gfx_hd_candidate_count();
pilot_gfx_hd_candidate* pilot_gfx_hd_candidates();
// The artwork of a candidate for sampling, loaded on first use within the
// budget (least recently used artwork evicted first); owned by the
// candidate. None for a failed candidate or when nothing can be evicted.
ID3D11ShaderResourceView* pilot_gfx_hd_artwork_view(uint32_t index, int level0_only);
// The candidate's native data read from beside the catalog (tried once per
// device), or none.
const uint8_t* pilot_gfx_hd_native_copy(uint32_t index);
uint64_t pilot_gfx_hd_gpu_bytes();
// Device close: releases all loaded artwork and native copies (the catalog,
// failed marks and use stamps stay).
void pilot_gfx_hd_device_close();
// Device close: releases the atlas composition's shader and constants.
void pilot_gfx_hd_atlas_pipeline_close();
// Tests: forget the catalog as at process start and set the GPU budget.
void pilot_gfx_hd_reset_for_test(uint64_t budget);
// The stages (bit per stage) to examine again since artwork was released;
// the stage changes of the native textures include them.
uint32_t pilot_gfx_hd_take_stage_marks();
// Level 0 of a native texture just uploaded: looked up among the candidates
// (format, size, first 16 bytes, then SHA-256), the texture's HD slot set to
// the match or cleared. Render and depth targets are never matched.
// Linear ARGB8 levels of at most 1024 x 1024 are searched for candidates
// found at exactly one place (at most 64 patches); with patches the texture
// gets an enhanced copy at the largest artwork ratio with each patch's
// artwork drawn over its rectangle.
void pilot_gfx_hd_match_upload(uint32_t handle, const void* source, uint32_t bytes);
// Drops a texture's enhanced copy (destruction, a new upload) and marks the
// stages changed; the bytes the enhanced copies hold (8 per texel, 256 MiB
// at most).
void pilot_gfx_hd_atlas_release(pilot_gfx_native_texture* texture);
uint64_t pilot_gfx_hd_atlas_bytes();
// The artwork a stage samples instead of its texture: the texture matched a
// candidate (level 0 only without mip filtering) and the GPU copy is not
// newer than the uploaded data; else none.
ID3D11ShaderResourceView* pilot_gfx_hd_stage_view(uint32_t stage, pilot_gfx_native_texture* texture);

// ------------------------------------------------------------ internal passes

// Internal passes draw on the title's immediate context with their constant
// buffer at pixel slot 7, their images at pixel slots 9 and 10 and their
// sampler at pixel slot 9, so the title's lower pixel slots need no saving.
// The record holds what such a pass overwrites (references held from save
// to restore); it lives on the stack of one pass.
struct pilot_native_pass_state {
  rhi_saved_target target;
  ID3D11VertexShader* vertex_shader;
  ID3D11PixelShader* pixel_shader;
  ID3D11GeometryShader* geometry_shader;
  ID3D11InputLayout* input_layout;
  uint32_t topology;
  ID3D11Buffer* pixel_constants;                 // slot 7
  ID3D11ShaderResourceView* pixel_resources[2];  // slots 9 and 10
  ID3D11SamplerState* pixel_sampler;             // slot 9
  ID3D11BlendState* blend;
  float blend_factor[4];
  uint32_t sample_mask;
  ID3D11DepthStencilState* depth_stencil;
  uint32_t stencil_ref;
  ID3D11RasterizerState* rasterizer;
};
// Fills the record from the immediate context and unbinds the geometry stage.
void pilot_native_pass_state_save(pilot_native_pass_state* state);
// Binds the saved state again through the mirror and drops the references;
// the record is empty afterwards.
void pilot_native_pass_state_restore(pilot_native_pass_state* state);
// The geometry stage a draw of the console primitive type needs under the
// host device's shade mode: none for points or smooth shading; under flat
// shading the triangle variant for lists, strips and fans, the quad variant
// (line-with-adjacency input) for quad lists; E_NOTIMPL for other types
// (the stage is left alone); a compile or creation failure is returned.
HRESULT pilot_native_flat_color_shader_select(uint32_t primitive);
// The fixed states internal passes draw with, each made anew (none on
// failure): blending that writes the source as it is through `write_mask`,
// solid filling without culling (depth clip on; multisampled rasterisation
// on request), no depth or stencil test and no depth write, and a linear
// sampler clamped at the edges.
rhi_blend_state* pilot_native_pass_opaque_blend(uint32_t write_mask);
rhi_rasterizer_state* pilot_native_pass_rasterizer(int multisample);
rhi_depth_stencil_state* pilot_native_pass_no_depth();
rhi_sampler_state* pilot_native_pass_linear_clamp();
// Device close: both cached flat-colour geometry shaders.
void pilot_native_flat_color_release();
// How often the flat-colour shaders were compiled (each variant once per device).
uint32_t pilot_native_flat_color_compiles();

// The resolve of the four-sample Gaussian presentation type: the scene
// filtered by a 3 x 3 (1 2 1) kernel into a target of the presentation size.
// init makes every object (device creation and reset), E_FAIL leaving none;
// resolve draws it (E_FAIL without the objects or a mappable constant buffer).
HRESULT pilot_gfx_guest_gaussian_init(uint32_t width, uint32_t height);
HRESULT pilot_gfx_guest_gaussian_resolve();
rhi_texture* pilot_gfx_guest_gaussian_target();  // none before init
void pilot_gfx_guest_gaussian_release();

// ------------------------------------------------------------ visual passes and render sizes

// The title's gamma ramp (256 red, 256 green, then 256 blue bytes): E_INVALIDARG
// without a device or ramp. The ramp is in use once any entry differs from its index.
HRESULT pilot_gfx_set_gamma_ramp(const uint8_t* ramp);
// The table itself (the entry above once a device exists).
void pilot_gfx_store_gamma_ramp(const uint8_t* ramp);
int pilot_gfx_gamma_changed();
// Makes the AA pipeline ready with its intermediate target at the size
// (made again whenever the size changes); failures stop.
void pilot_gfx_visual_aa_pass(uint32_t width, uint32_t height);
// Texel of the target, the factor, gamma (when the flag is set and the ramp
// is in use) and the gamma table into the frame constants.
void pilot_gfx_write_frame_constants(uint32_t width, uint32_t height, int gamma_flag, float factor);
// The source resolved into the AA intermediate at the destination rectangle,
// then edge anti-aliasing (antialiasing 1) and gamma drawn into the target.
HRESULT pilot_gfx_visual_present(rhi_view* source, uint32_t source_width, uint32_t source_height, rhi_view* target,
                                 const uint32_t origin[2], const uint32_t size[2], uint32_t target_width,
                                 uint32_t target_height, int gamma_flag, uint32_t antialiasing);
// The radial blur of a single-sample scene texture drawn back into it
// through its render-target view; 0 when the copy could not be made.
int pilot_gfx_radial_blur_draw(rhi_texture* scene, rhi_view* scene_target, float strength);
// The title-mod radial blur of the scene (strength already checked): 0
// refused (the scene is not the bound single-sample target).
int pilot_gfx_radial_blur_scene(float strength);
// Device close: the AA pipeline, its target and the radial blur's objects.
void pilot_gfx_visual_passes_close();
// The scene's render size for a guest size under the render plan with the
// presentation's multisample type (0x2222: the four-sample Gaussian type,
// drawn as a 2 x 2 grid); the guest size becomes the logical scene size.
// Sizes beyond what the renderer can draw stop.
void pilot_gfx_scene_size(uint32_t width, uint32_t height, uint32_t multisample, uint32_t* out_width,
                          uint32_t* out_height);
void pilot_gfx_logical_scene_size(uint32_t out[2]);
// The size of a render-target texture the title creates (flags: 1 colour
// target, 2 depth-stencil target).
void pilot_gfx_visual_target_size(uint32_t flags, uint32_t width, uint32_t height, uint32_t* out_width,
                                  uint32_t* out_height);
// A CPU colour image of another size than the level, scaled to the whole
// single-level texture by nearest pixel centres: 1 uploaded, 0 when the
// sizes agree (the caller uploads as usual). Other textures stop.
int pilot_gfx_scaled_color_upload(rhi_texture* texture, uint32_t level_shift, uint32_t width, uint32_t height,
                                  const void* pixels, uint32_t row_pitch);

// ------------------------------------------------------------ render planes

// The enhanced twin of a title render target or depth surface: a texture of
// the same format at the render plan's size. The title's own texture stays
// the canonical image; replicas of its draws write the plane.
struct pilot_native_plane_input {
  ID3D11ShaderResourceView* view;  // referenced
  D3D11_SHADER_RESOURCE_VIEW_DESC desc;
  pilot_native_plane_input* next;
};
struct pilot_native_plane {
  ID3D11Texture2D* native_texture;    // referenced
  ID3D11Texture2D* enhanced_texture;  // referenced
  ID3D11RenderTargetView* enhanced_target;
  ID3D11DepthStencilView* enhanced_depth;
  uint32_t enhanced_width, enhanced_height;
  uint32_t native_width, native_height;
  uint32_t references;
  uint32_t valid_mask;  // bit 0 colour, 1 depth, 2 stencil hold enhanced contents
  uint32_t coherent;    // 1 while the enhanced contents match the native ones
  uint64_t estimated_bytes;
  rhi_texture* backend_texture;  // made by users, released with the plane
  rhi_view* backend_view;
  pilot_native_plane_input* inputs;  // cached shader-resource views of the plane
};

// Ties one host texture to one plane.
struct pilot_native_admission_entry;
struct pilot_native_plane_link {
  ID3D11Resource* resource;   // referenced
  pilot_native_plane* plane;  // referenced
  uint32_t references;        // 0xFFFFFFFF saturated
  pilot_native_admission_entry* entries;
  uint32_t entry_count;
  pilot_native_plane_link* next;
};

// One replica's bindings: the title's own, their enhanced substitutes and
// the viewports and scissors scaled to the plane.
struct pilot_native_draw_binding {
  ID3D11DeviceContext* context;
  ID3D11RenderTargetView* targets[8];
  ID3D11RenderTargetView* enhanced_target;  // owned
  ID3D11DepthStencilView* depth_view;
  ID3D11DepthStencilView* enhanced_depth;  // owned
  ID3D11DepthStencilState* depth_stencil;  // captured from the mirror only
  ID3D11BlendState* blend;                 // captured from the mirror only
  D3D11_BLEND_DESC blend_desc;
  D3D11_DEPTH_STENCIL_DESC depth_desc;
  ID3D11ShaderResourceView* inputs[5];
  ID3D11ShaderResourceView* substitutes[5];
  D3D11_VIEWPORT viewports[16];
  D3D11_RECT scissors[16];
  D3D11_VIEWPORT scaled_viewports[16];
  D3D11_RECT scaled_scissors[16];
  pilot_native_plane* colour_plane;  // not owned
  pilot_native_plane* depth_plane;   // not owned
  // [0..7] target s written, [8] depth aspects written (2 depth, 4 stencil),
  // [9] aspects of the depth view's format, [10] aspects tested, [11] any.
  uint32_t facts[12];
  uint32_t facts_computed;
  uint32_t viewport_count, scissor_count;
  uint32_t applied, prepared;
  uint32_t depth_requirement;
  uint32_t binding_reuse, substitutes_differ, substitute_not_owned, from_mirror, borrowed;
  uint32_t depth_format;
};

// Raised whenever an enhanced plane may have missed a draw; presentation
// reads and clears it.
extern uint32_t pilot_native_enhanced_degraded;

// PLOV_PILOT_NATIVE_RENDER_PLANES (on unless "0") and the render plan's
// enhancement (resolution not 0 or supersampling not 1).
int pilot_native_planes_on();
int pilot_native_plan_enhanced();
// PLOV_PILOT_NATIVE_ADMISSION_CACHE (on when unset or "1").
int pilot_native_admission_cache_on();

// A plane of width x height for the texture, admitted against the memory
// budget: one reference, or none (refused, said on standard error).
pilot_native_plane* pilot_native_plane_create(ID3D11Texture2D* native, uint32_t width, uint32_t height);
void pilot_native_plane_retain(pilot_native_plane* plane);
void pilot_native_plane_release(pilot_native_plane* plane);  // frees at 0
void pilot_native_plane_free(pilot_native_plane* plane);
uint64_t pilot_native_plane_total_bytes();
// Host memory the conservative estimate reads when the adapter reports no
// video memory: 1 with the available physical bytes. None restores the
// host's own memory status.
void pilot_native_plane_set_memory_reader(int (*reader)(uint64_t* available_physical));
// The enhanced contents follow a native copy from source to destination:
// 1 carried over, 0 not (the destination plane is then stale).
int pilot_native_plane_copy(ID3D11Texture2D* destination, ID3D11Texture2D* source);
void pilot_native_admission_depth_stencil_desc(ID3D11DepthStencilState* state, D3D11_DEPTH_STENCIL_DESC* out);
const uint32_t* pilot_native_admission_output_facts(pilot_native_draw_binding* binding);
// A title clear of the bound views repeated in their planes (rect in the
// native grid).
void pilot_gfx_clear_plane(ID3D11RenderTargetView* colour_view, ID3D11DepthStencilView* depth_view, uint32_t flags,
                           uint32_t colour, uint32_t stencil, const rhi_rect* rect, float depth);
// The presented scene's coherent plane in place of the source: 1 replaced
// (view and size), 0 the canonical image stays (the frame is degraded).
int pilot_native_present_source(rhi_view** source, uint32_t* width, uint32_t* height);
// The last presented frame missed enhanced work: the degraded flag had been
// raised since the presentation before it (presentation takes and clears the
// flag), or the plane could not stand in for the scene.
extern uint32_t pilot_native_frame_degraded;
// Empties the blend and depth-stencil description caches.
void pilot_native_admission_caches_release();

// Links: the link of a texture to a plane (one more reference), its release,
// and the plane whose link holds a resource (none without one).
pilot_native_plane_link* pilot_native_plane_link_acquire(ID3D11Texture2D* texture, pilot_native_plane* plane);
void pilot_native_plane_link_release(pilot_native_plane_link* link);
void pilot_native_plane_link_free(pilot_native_plane_link* link);
pilot_native_plane_link* pilot_native_plane_links();
pilot_native_plane* pilot_native_plane_of(ID3D11Resource* resource);
// Gives a target image its plane at the plan's size for its logical size,
// the native image scaled into a colour plane.
void pilot_native_plane_select(pilot_gfx_image_record* image, ID3D11Texture2D* texture, uint32_t logical_width,
                               uint32_t logical_height);
int pilot_native_plane_expand(pilot_native_plane* plane);
// One expansion shader (stage 0 vertex, 1 pixel), or none with the compiler's
// text printed; the expansion's objects go at device close.
rhi_shader* pilot_native_expansion_shader(uint32_t stage, const char* entry, const char* target);
void pilot_native_plane_expansion_release();
// After an upload into a target image: its plane is stale; a colour plane is
// expanded again from the new native image (colour nonzero).
void pilot_native_plane_after_upload(pilot_gfx_image_record* image, int colour);
// Drops the image's plane link (the image record is going).
void pilot_native_image_plane_drop(pilot_gfx_image_record* image);
// The plane's contents at the enhanced size as 32-bit texels (colour planes).
HRESULT pilot_native_plane_read(pilot_native_plane* plane, void* out, uint64_t capacity);
// Device close: every link, plane and cache goes.
void pilot_native_planes_release_all();
// A texture holding a copy of a render target, with a plane of its own that
// follows the source's plane: after each native copy (source, the target
// copied), the source plane's image is copied into it, the plane made first
// or again when the size changed. Without a usable source plane the link
// goes and the frame is degraded.
struct pilot_native_copy_plane {
  pilot_native_plane_link* link;
};
void pilot_native_copy_plane_follow(pilot_native_copy_plane* copy_plane, ID3D11Texture2D* copy,
                                    ID3D11Texture2D* source);
void pilot_native_copy_plane_release(pilot_native_copy_plane* copy_plane);
// The radial blur on the scene's plane: with planes on and an enhanced plan,
// a colour-valid scene plane of the copy's logical size gets the blur too.
// begin copies the plane into the copy's plane and gives the views and size
// to draw with (1), or 0 (the frame degraded when the plane could not serve);
// end marks the plane valid again and drops the target view.
struct pilot_native_radial_plane {
  pilot_native_plane* plane;
  rhi_view* image;   // the copy's plane, to sample
  rhi_view* target;  // the scene plane's target
  uint32_t width, height;
};
int pilot_native_radial_plane_begin(rhi_texture* scene, rhi_texture* copy, pilot_native_copy_plane* binding,
                                    pilot_native_radial_plane* out);
void pilot_native_radial_plane_end(pilot_native_radial_plane* radial_plane);

// ------------------------------------------------------------ draw preparation

// After every native draw: the same draw on the render planes.
void pilot_native_enhanced_replay(uint32_t count, uint32_t start, int32_t base_vertex, uint32_t indexed);
// Mode 0 for the render epoch (no context change), 1 applied at once: 0
// complete, 1 skipped, negative a failure (the planes the draw would write
// are then stale and the degraded flag is raised).
int32_t pilot_native_draw_prepare(pilot_native_draw_binding* binding, uint32_t mode);
void pilot_native_draw_restore(pilot_native_draw_binding* binding);
void pilot_native_draw_release(pilot_native_draw_binding* binding);
pilot_native_admission_entry* pilot_native_admission_lookup(ID3D11View* view, uint32_t kind, ID3D11Resource** resource,
                                                            int* resource_owned);
HRESULT pilot_native_view_shape(ID3D11Resource* resource, D3D11_TEXTURE2D_DESC* out);
HRESULT pilot_native_plane_input_view(pilot_native_plane* plane, ID3D11ShaderResourceView* view,
                                      ID3D11ShaderResourceView** out);
// Skips by reason since the process started (bit per reason).
uint64_t pilot_native_draw_skip_mask();
// Per-stream vertex extents of the current draw (cleared after each replica).
uint32_t* pilot_native_vertex_extents();

// ------------------------------------------------------------ render epochs

int pilot_native_render_epoch_enabled();
int pilot_native_epoch_record(pilot_native_draw_binding* binding, uint32_t count, uint32_t start, int32_t base_vertex,
                              uint32_t indexed);
void pilot_native_epoch_flush();
void pilot_native_epoch_flush_if_pending();
uint32_t pilot_native_epoch_draws();
void pilot_native_cb_epoch_barrier(int reason);
// Device close: jobs, release set and pool buffers.
void pilot_native_epoch_release_all();
// Tests: the epoch and prepared-jobs switches (-1 back to the environment).
void pilot_native_epoch_set_switches_for_test(int epochs, int prepared_jobs);

}  // extern "C"
