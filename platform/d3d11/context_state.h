// The binding state of a context: plain records, every object held by a reference.
#pragma once

#include "device.h"

namespace plov::d3d11 {

// A forward declaration is enough here, since StageState holds ShaderCore by pointer and needs no
// size.
struct ShaderCore;

// The values index ContextState::stages, so they run without gaps, and kStageCount, kept last,
// gives that array its size of 6. They do not follow pipeline order: hull is 3 although it runs
// before geometry at 1.
enum StageIndex : uint32_t { kVS = 0, kGS = 1, kPS = 2, kHS = 3, kDS = 4, kCS = 5, kStageCount = 6 };

// core is a plain pointer, so unlike the Ref members beside it, it does not by itself keep its
// target alive.
struct StageState {
  Ref<ID3D11DeviceChild> shader;
  ShaderCore* core = nullptr;
  uint64_t id = 0;  // identity of the bound shader for the pipeline cache
  Ref<ID3D11Buffer> constants[D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT];
  Ref<ID3D11ShaderResourceView> resources[D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT];
  Ref<ID3D11SamplerState> samplers[D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT];
};

// The initial values match Direct3D's defaults: blend factor all ones, every sample enabled,
// undefined topology and no viewport or scissor, both counts being 0.
struct ContextState {
  Ref<ID3D11InputLayout> layout;
  Ref<ID3D11Buffer> vertices[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT];
  UINT strides[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
  UINT offsets[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
  Ref<ID3D11Buffer> indices;
  DXGI_FORMAT index_format = DXGI_FORMAT_UNKNOWN;
  UINT index_offset = 0;
  D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
  StageState stages[kStageCount];
  Ref<ID3D11UnorderedAccessView> compute_uavs[D3D11_PS_CS_UAV_REGISTER_COUNT];
  Ref<ID3D11RasterizerState> rasterizer;
  Ref<ID3D11BlendState> blend;
  FLOAT blend_factor[4] = {1, 1, 1, 1};
  UINT sample_mask = D3D11_DEFAULT_SAMPLE_MASK;
  Ref<ID3D11DepthStencilState> depth_stencil;
  UINT stencil_ref = 0;
  Ref<ID3D11RenderTargetView> targets[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT];
  Ref<ID3D11DepthStencilView> depth;
  D3D11_VIEWPORT viewports[D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE] = {};
  UINT viewport_count = 0;
  D3D11_RECT scissors[D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE] = {};
  UINT scissor_count = 0;
  Ref<ID3D11Buffer> stream_out[D3D11_SO_BUFFER_SLOT_COUNT];
  UINT stream_out_offsets[D3D11_SO_BUFFER_SLOT_COUNT] = {};
  Ref<ID3D11Predicate> predicate;
  BOOL predicate_value = FALSE;
};

}  // namespace plov::d3d11
