// Private to the graphics backend: the Direct3D 11 renderer's handle records
// and the device state shared by its device, resource and binding files.
#pragma once

#include <string>

#include "pilots/native-title/renderer_table.h"

struct d3d8_shader_hooks;
struct d3d8_shader_links;
struct rhi_constant_shadow;
struct rhi_buffer {
  ID3D11Buffer* native;
  rhi_buffer_description description;
  rhi_constant_shadow* shadow;  // dynamic constant buffers: the host copy of the last write
};

struct rhi_texture {
  ID3D11Resource* native;
  rhi_texture_description description;
  volatile int32_t references;
};

struct rhi_view {
  ID3D11View* native;
  uint32_t kind;
  rhi_texture* texture;  // not referenced
};

struct rhi_shader {
  uint32_t stage;
  ID3D11DeviceChild* native;
  ID3DBlob* bytecode;  // vertex shaders only
};

struct rhi_input_layout {
  ID3D11InputLayout* native;
};
struct rhi_blend_state {
  ID3D11BlendState* native;
};
struct rhi_depth_stencil_state {
  ID3D11DepthStencilState* native;
};
struct rhi_rasterizer_state {
  ID3D11RasterizerState* native;
};
struct rhi_sampler_state {
  ID3D11SamplerState* native;
};

namespace gfx {

// The renderer's device-level state (one per process).
struct d3d11_state {
  ID3D11Device* device;
  ID3D11DeviceContext* context;
  IDXGISwapChain* swap_chain;
  rhi_view* back_buffer;
  ID3D11RenderTargetView* back_buffer_rtv;
  uint32_t swap_flags;
  uint32_t tearing;
  uint32_t variable_refresh;
  uint32_t refused_refresh;
  ID3D11Texture2D* staging;
  D3D11_TEXTURE2D_DESC staging_desc;
};
extern d3d11_state d3d11;

// Slots of the table, by file.
int d3d11_init(const rhi_init_params* params);
void d3d11_shutdown();
int d3d11_ready();
rhi_view* d3d11_back_buffer();
int d3d11_resize(uint32_t width, uint32_t height);
HRESULT d3d11_present(uint32_t sync_interval);
int d3d11_read_back_buffer(void* destination, uint32_t row_pitch, uint32_t* width, uint32_t* height);
void d3d11_set_variable_refresh(int on);

rhi_buffer* d3d11_create_buffer(const rhi_buffer_description* d, const void* data);
void d3d11_release_buffer(rhi_buffer* b);
void* d3d11_map_buffer(rhi_buffer* b, uint32_t type);
void d3d11_unmap_buffer(rhi_buffer* b);
void d3d11_update_buffer(rhi_buffer* b, const void* data);
// Dynamic constant buffers written whole through a host copy (constant_writes.cpp):
// map hands out the copy (null for other buffers and map types), unmap writes
// the buffer only when the copy changed (false when the map was not the copy's).
void constant_shadow_create(rhi_buffer* b);
void constant_shadow_release(rhi_buffer* b);
void constant_shadow_forget(rhi_buffer* b);
void* constant_shadow_map(rhi_buffer* b, uint32_t type);
bool constant_shadow_unmap(rhi_buffer* b);
rhi_texture* d3d11_create_texture(const rhi_texture_description* d, const rhi_subresource_data* data);
rhi_texture* d3d11_retain_texture(rhi_texture* t);
void d3d11_release_texture(rhi_texture* t);
void d3d11_texture_desc(rhi_texture* t, rhi_texture_description* out);
void d3d11_update_texture(rhi_texture* t, uint32_t sub, const D3D11_BOX* box, const void* data, uint32_t row_pitch,
                          uint32_t depth_pitch);
int d3d11_read_texture(rhi_texture* t, uint32_t sub, void* destination, uint32_t row_pitch);
rhi_view* d3d11_create_view(rhi_texture* t, uint32_t kind, const rhi_view_description* d);
void d3d11_release_view(rhi_view* v);
rhi_texture* d3d11_view_resource(rhi_view* v);
int d3d11_msaa_supported(uint32_t format, uint32_t samples);
int d3d11_copy_region(rhi_texture* destination, rhi_texture* source);
rhi_shader* d3d11_create_shader(uint32_t stage, const rhi_shader_source* source, char* errors, uint64_t size);
void d3d11_release_shader(rhi_shader* s);
rhi_input_layout* d3d11_create_input_layout(const rhi_input_element* e, uint32_t count, rhi_shader* shader);
void d3d11_release_input_layout(rhi_input_layout* l);
rhi_blend_state* d3d11_create_blend_state(const rhi_blend_description* d);
rhi_depth_stencil_state* d3d11_create_depth_stencil_state(const D3D11_DEPTH_STENCIL_DESC* d);
rhi_rasterizer_state* d3d11_create_rasterizer_state(const D3D11_RASTERIZER_DESC* d);
rhi_sampler_state* d3d11_create_sampler_state(const D3D11_SAMPLER_DESC* d);
void d3d11_release_blend_state(rhi_blend_state* s);
void d3d11_release_depth_stencil_state(rhi_depth_stencil_state* s);
void d3d11_release_rasterizer_state(rhi_rasterizer_state* s);
void d3d11_release_sampler_state(rhi_sampler_state* s);

// The vertex record the runtime's vertex stages hand on, as the HLSL of the
// backend's geometry stages declares it (struct stage_vertex); it must match
// the vertex stages' output field for field.
#define PILOT_STAGE_VERTEX_HLSL     \
  "struct stage_vertex {\n"         \
  "  float4 pos : SV_POSITION;\n"   \
  "  float4 diffuse : COLOR0;\n"    \
  "  float4 specular : COLOR1;\n"   \
  "  float4 tex0 : TEXCOORD0;\n"    \
  "  float4 tex1 : TEXCOORD1;\n"    \
  "  float4 tex2 : TEXCOORD2;\n"    \
  "  float4 tex3 : TEXCOORD3;\n"    \
  "  float fog : TEXCOORD4;\n"      \
  "  float4 viewpos : TEXCOORD5;\n" \
  "};\n"

// The HLSL dump of created shaders (display settings and dumps).
void d3d8_dump_hlsl(const rhi_shader_source* source);
// Writes a kept file through a temporary name and a rename (a FIFO or device is written through).
// Shader translation's routines as start-up installed them.
extern d3d8_shader_hooks shader_hooks;
extern d3d8_shader_links shader_links;
bool write_kept_file(const std::string& path, const std::string& bytes);

}  // namespace gfx
