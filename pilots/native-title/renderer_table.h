// The renderer table (`rhi_*`): the handle kinds and descriptions every
// renderer object is made from, the table of 57 operations one renderer
// fills, and the calls that reach the current table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "d3d11.h"

extern "C" {

// Declares the C interface between drawing code and one renderer: callers hold opaque handles,
// describe new objects in plain structs and never touch the function pointers themselves. Apart
// from init, whose parameters arrive through rhi_start, each table operation has a function of the
// same name with an rhi_ prefix and the same parameters. A table is chosen by name or installed,
// then started, before objects are made. The handle types are incomplete here, so a caller can
// pass their pointers on but cannot look inside or delete them.
struct rhi_buffer;
struct rhi_texture;
struct rhi_view;
struct rhi_shader;
struct rhi_input_layout;
struct rhi_blend_state;
struct rhi_depth_stencil_state;
struct rhi_rasterizer_state;
struct rhi_sampler_state;

// The argument of both rhi_start and a table's init, so a field added here reaches the renderer
// without changing either signature.
struct rhi_init_params {
  void* window;  // the SDL window, or none for an off-screen chain
  uint32_t width;
  uint32_t height;
  uint32_t buffer_count;
  uint32_t windowed;
  uint32_t debug;
};

// The contents are not part of the description. rhi_create_buffer takes them through a separate
// pointer without a length, so byte_width is the only size that says how much is there to read.
struct rhi_buffer_description {
  uint32_t byte_width;
  uint32_t usage;
  uint32_t bind_flags;
  uint32_t cpu_access;
};

// Values of the type field below. The type decides whether depth_or_array counts depth or layers,
// so read it first, as level0_view does before it compares that field with 1.
inline constexpr uint32_t RHI_TEXTURE_2D = 0;
inline constexpr uint32_t RHI_TEXTURE_3D = 1;

// Used in both directions: a caller fills it for rhi_create_texture and rhi_texture_desc fills it
// for a caller. Since 0 and 1 both mean one layer or one sample, test with "> 1" as fill_cache
// does; "== 1" would miss a texture described with 0.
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
  // D3D11_BIND_* bits, combined when a texture has several uses: the ARGB depth image passes
  // shader resource and unordered access together.
  uint32_t bind_flags;
  uint32_t cpu_access;
  // Kept apart from type, so code that needs a plain 2D texture tests both fields.
  uint32_t cube;
};

// A plain 2D texture: one level, one layer, one sample, default usage and no
// CPU access: the form of the backend's own targets and textures.
inline rhi_texture_description rhi_texture_2d(uint32_t width, uint32_t height, uint32_t format, uint32_t bind_flags) {
  // The level count is written as 1 because 0 asks Direct3D 11 for a whole mip chain. A 640 by 480
  // call thus gives a single 640 by 480 level, not ten levels down to 1 by 1.
  return {.type = RHI_TEXTURE_2D,
          .width = width,
          .height = height,
          .depth_or_array = 1,
          .mip_levels = 1,
          .format = format,
          .sample_count = 1,
          .sample_quality = 0,
          .usage = 0,
          .bind_flags = bind_flags,
          .cpu_access = 0,
          .cube = 0};
}

// Has the shape of D3D11_SUBRESOURCE_DATA. Pitches are in bytes, and for block-compressed formats
// a row means a row of blocks: a BC1 level 256 texels wide has 64 blocks of 8 bytes, a row_pitch
// of 512 when tightly packed.
struct rhi_subresource_data {
  const void* data;
  uint32_t row_pitch;
  uint32_t slice_pitch;
};

// Values of the kind argument of rhi_create_view. The kind also fixes which Direct3D view
// interface lies behind the handle, so code that casts the native pointer must know it.
inline constexpr uint32_t RHI_VIEW_SHADER_RESOURCE = 0;
inline constexpr uint32_t RHI_VIEW_RENDER_TARGET = 1;
inline constexpr uint32_t RHI_VIEW_DEPTH_STENCIL = 2;

// Values of the dimension field below. They are finer than the texture types because one 2D
// texture can be viewed as a single image, an array, a multisampled image or a cube.
inline constexpr uint32_t RHI_DIM_2D = 0;
inline constexpr uint32_t RHI_DIM_2D_ARRAY = 1;
inline constexpr uint32_t RHI_DIM_2D_MS = 2;
inline constexpr uint32_t RHI_DIM_CUBE = 3;
inline constexpr uint32_t RHI_DIM_3D = 4;

// Selects a part of a texture. With first_mip 0 and mip_levels 1, a view of a five-level texture
// exposes level 0 only, and a sampler cannot reach the others whatever its filter; level0_view
// relies on this.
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

// There is no input class or step rate, so per-instance data cannot be asked for through this
// description.
struct rhi_input_element {
  const char* semantic;
  uint32_t semantic_index;
  uint32_t format;
  uint32_t slot;
  uint32_t offset;
};

// One set of factors and one write mask: Direct3D 11's separate settings for each render target
// have no counterpart here.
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

// Filled by rhi_get_viewport and handed back to rhi_bind_target_and_viewport. It holds Direct3D
// views, not rhi handles.
struct rhi_saved_target {
  ID3D11RenderTargetView* target;
  ID3D11DepthStencilView* depth;
  uint32_t viewport_count;
  // 16 is Direct3D 11's limit on bound viewports; viewport_count tells how many entries count.
  D3D11_VIEWPORT viewports[16];
};

struct rhi_rect {
  int32_t left, top, right, bottom;
};

// The table: a name and 57 operations in slot order. Slot 56 may be empty.
struct rhi_backend {
  // Not one of the slots: init is slot 0 and copy_region slot 56. A table initialised by position
  // depends on this order, so moving a member means changing each such table too.
  const char* name;
  int (*init)(const rhi_init_params*);
  void (*shutdown)();
  int (*ready)();
  rhi_view* (*back_buffer)();
  int (*resize)(uint32_t, uint32_t);
  // The one operation that returns an HRESULT, which lets the caller tell a lost device from other
  // presentation results.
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
  // This is slot 56, the one a table may leave null, so test the pointer before calling through
  // it.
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
// Data may be null when something else writes the texture first; the ARGB depth image is made this
// way and filled by a compute pass.
rhi_texture* rhi_create_texture(const rhi_texture_description* description, const rhi_subresource_data* data);
rhi_texture* rhi_retain_texture(rhi_texture* texture);
void rhi_release_texture(rhi_texture* texture);
void rhi_texture_desc(rhi_texture* texture, rhi_texture_description* out);
// Direct3D 11 numbers subresources as level + layer * levels: level 2 of layer 1 in a five-level
// texture is 2 + 1 * 5 = 7.
void rhi_update_texture(rhi_texture* texture, uint32_t subresource, const D3D11_BOX* box, const void* data,
                        uint32_t row_pitch, uint32_t depth_pitch);
int rhi_read_texture(rhi_texture* texture, uint32_t subresource, void* destination, uint32_t row_pitch);
rhi_view* rhi_create_view(rhi_texture* texture, uint32_t kind, const rhi_view_description* description);
void rhi_release_view(rhi_view* view);
rhi_texture* rhi_view_resource(rhi_view* view);
int rhi_msaa_supported(uint32_t format, uint32_t samples);
// Stages: 0 vertex, 1 pixel, 2 geometry.
inline constexpr uint32_t RHI_STAGE_GEOMETRY = 2;
// Messages go into the caller's buffer of the given size, while the compiler itself returns them
// in an ID3DBlob.
rhi_shader* rhi_create_shader(uint32_t stage, const rhi_shader_source* source, char* errors, uint64_t size);
// The compiler rhi_create_shader uses (D3DCompile's contract) and the
// identity its results are cached under; D3DCompile until replaced.
using rhi_compile_fn = HRESULT (*)(const void* source, SIZE_T length, const char* name, const D3D_SHADER_MACRO* macros,
                                   ID3DInclude* include, const char* entry, const char* target, UINT flags1,
                                   UINT flags2, ID3DBlob** code, ID3DBlob** errors);
// Compilers that produce different code need different identities, or a result cached from one
// would be taken for the other's.
void rhi_install_compiler(rhi_compile_fn compile, const char* identity);
// Lets code compile for stages that rhi_create_shader has no number for; argb_shader builds its
// compute shader this way.
rhi_compile_fn rhi_installed_compiler();
void rhi_release_shader(rhi_shader* shader);
// The shader is needed because Direct3D 11 checks a layout against the input signature of a vertex
// shader.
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
// Takes no stage, unlike rhi_set_constant_buffers.
void rhi_set_shader_resources(uint32_t first, uint32_t count, rhi_view* const* views);
void rhi_set_samplers(uint32_t first, uint32_t count, rhi_sampler_state* const* samplers);
void rhi_set_blend_state(rhi_blend_state* state, const float* factor, uint32_t sample_mask);
void rhi_set_depth_stencil_state(rhi_depth_stencil_state* state, uint32_t stencil_ref);
void rhi_set_rasterizer_state(rhi_rasterizer_state* state);
void rhi_draw(uint32_t vertex_count, uint32_t first_vertex);
// base_vertex is signed and is added to each index read: index 3 with a base of -2 fetches vertex
// 1.
void rhi_draw_indexed(uint32_t index_count, uint32_t first_index, int32_t base_vertex);
void rhi_clear_render_target(rhi_view* view, const float* colour);
// Stencil comes before depth here, the reverse of ClearDepthStencilView. Swapped arguments would
// still compile, since both convert silently.
void rhi_clear_depth_stencil(rhi_view* view, uint32_t flags, uint8_t stencil, float depth);
int rhi_copy_region(rhi_texture* destination, rhi_texture* source);

uint32_t rhi_row_pitch(uint32_t format, uint32_t width);
uint32_t rhi_block_rows(uint32_t format, uint32_t height);

}  // extern "C"
