#include "shader.h"

#include <cstring>

#include "format.h"

namespace plov::d3d11 {

HRESULT make_shader(Device* d, const void* bytecode, size_t length, uint32_t stage, ShaderCore* out) {
  shader_blob::Parsed p;
  if (!shader_blob::parse(bytecode, length, &p) || p.header.stage != stage) return E_INVALIDARG;
  VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  ci.codeSize = p.spirv_words * 4;
  ci.pCode = p.spirv;
  if (vkCreateShaderModule(d->vk(), &ci, nullptr, &out->module) != VK_SUCCESS) return E_INVALIDARG;
  out->stage = stage;
  out->entry = p.header.entry;
  out->bindings = std::move(p.bindings);
  out->inputs = std::move(p.inputs);
  return S_OK;
}

template <class I>
ShaderObject<I>::~ShaderObject() {
  if (!core.module) return;
  VkDevice vk = this->device_->vk();
  VkShaderModule m = core.module;
  this->device_->defer([vk, m] { vkDestroyShaderModule(vk, m, nullptr); });
}
template class ShaderObject<ID3D11VertexShader>;
template class ShaderObject<ID3D11GeometryShader>;
template class ShaderObject<ID3D11PixelShader>;
template class ShaderObject<ID3D11ComputeShader>;

HRESULT InputLayout::create(Device* d, const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* bytecode,
                            size_t length, InputLayout** out) {
  if (count > 32 || (count && !elements)) return E_INVALIDARG;
  shader_blob::Parsed p;
  if (!shader_blob::parse(bytecode, length, &p) || p.header.stage != shader_blob::kVertex) return E_INVALIDARG;
  auto* l = new (std::nothrow) InputLayout(d);
  if (!l) return E_OUTOFMEMORY;
  UINT next_offset[32] = {};
  bool slot_seen[32] = {};
  std::vector<std::pair<std::string, UINT>> names;
  for (UINT i = 0; i < count; ++i) {
    const D3D11_INPUT_ELEMENT_DESC& e = elements[i];
    const FormatInfo* f = format_info(e.Format);
    if (!e.SemanticName || e.InputSlot >= 32 || !f || f->vk == VK_FORMAT_UNDEFINED) {
      l->Release();
      return E_INVALIDARG;
    }
    std::string name;
    UINT index = 0;
    shader_blob::split_semantic(e.SemanticName, &name, &index);
    index += e.SemanticIndex;
    const UINT offset = e.AlignedByteOffset == D3D11_APPEND_ALIGNED_ELEMENT ? next_offset[e.InputSlot]
                                                                           : e.AlignedByteOffset;
    next_offset[e.InputSlot] = offset + f->block_bytes;
    if (!slot_seen[e.InputSlot]) {
      slot_seen[e.InputSlot] = true;
      VkVertexInputBindingDescription b{};
      b.binding = e.InputSlot;
      b.inputRate = e.InputSlotClass == D3D11_INPUT_PER_INSTANCE_DATA ? VK_VERTEX_INPUT_RATE_INSTANCE
                                                                      : VK_VERTEX_INPUT_RATE_VERTEX;
      l->bindings.push_back(b);
    }
    for (const auto& in : p.inputs) {
      if (name == in.semantic && index == in.semantic_index) {
        VkFormat vk = f->vk;
        // Vertex colours in BGRA order: read as the swizzled format Vulkan offers.
        if (e.Format == DXGI_FORMAT_B8G8R8X8_UNORM) vk = VK_FORMAT_B8G8R8A8_UNORM;
        l->attributes.push_back({in.location, e.InputSlot, vk, offset});
      }
    }
    names.emplace_back(name, index);
  }
  // Every input the shader reads must be fed.
  for (const auto& in : p.inputs) {
    bool found = false;
    for (const auto& n : names) found |= n.first == in.semantic && n.second == in.semantic_index;
    if (!found) {
      l->Release();
      return E_INVALIDARG;
    }
  }
  *out = l;
  return S_OK;
}

}  // namespace plov::d3d11
