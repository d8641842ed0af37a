// What the Direct3D 11 renderer shows beyond the table: its device,
// immediate context and swap chain, the native object behind a table
// handle, and its compiled-shader cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "d3d11.h"

extern "C" {

struct rhi_buffer;
struct rhi_shader_source;
struct rhi_texture;
struct rhi_view;

ID3D11Device* d3d8_GetD3D11Device();
ID3D11DeviceContext* d3d8_GetD3D11ImmediateContext();
IDXGISwapChain* d3d11_swap_chain();

ID3D11Resource* d3d11_texture_resource(rhi_texture* texture);
ID3D11Buffer* d3d11_buffer_resource(rhi_buffer* buffer);
ID3D11View* d3d11_view_native(rhi_view* view);
rhi_texture* d3d11_wrap_texture(ID3D11Resource* resource);
int d3d11_shader_cache_get(const rhi_shader_source* source, const char* identity, void** data, size_t* size);
void d3d11_shader_cache_put(const rhi_shader_source* source, const char* identity, const void* data, size_t size);

}  // extern "C"
