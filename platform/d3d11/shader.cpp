#include "shader.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <unordered_map>

#include "disk_cache.h"
#include "format.h"
#include "steering_constants.h"

namespace plov::d3d11 {
namespace {

// The steered variant of a vertex or pixel module (see ShaderCore::steering);
// the shader keeps only its plain module when no integer qualifies.
void make_steered_module(Device* d, const std::vector<uint32_t>& words,
                         const std::vector<shader_blob::Binding>& bindings, ShaderCore* out) {
  std::vector<uint32_t> steered = words;
  std::vector<SteeringRead> reads;
  uint32_t first_id = 0;
  if (!specialize_steering_reads(steered, &reads, &first_id)) return;
  std::vector<ShaderCore::Steering> steering;
  for (const SteeringRead& r : reads) {
    auto b = std::find_if(bindings.begin(), bindings.end(), [&](const shader_blob::Binding& b) {
      return b.kind == shader_blob::kConstantBuffer && b.binding == r.binding;
    });
    if (b == bindings.end() || b->slot >= D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT) return;
    steering.push_back({b->slot, r.offset});
  }
  if (d->index_constant_blocks()) index_constant_blocks(steered);
  VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  ci.codeSize = steered.size() * 4;
  ci.pCode = steered.data();
  if (vkCreateShaderModule(d->vk(), &ci, nullptr, &out->steered_module) != VK_SUCCESS) {
    out->steered_module = VK_NULL_HANDLE;
    return;
  }
  out->steering = std::move(steering);
  out->steering_first_id = first_id;
  out->steered_spirv = std::move(steered);
}

}  // namespace

HRESULT make_shader(Device* d, const void* bytecode, size_t length, uint32_t stage, ShaderCore* out) {
  shader_blob::Parsed p;
  if (!shader_blob::parse(bytecode, length, &p) || p.header.stage != stage) return E_INVALIDARG;
  std::vector<uint32_t> words(p.spirv, p.spirv + p.spirv_words);
  if (stage == shader_blob::kPixel || stage == shader_blob::kVertex) make_steered_module(d, words, p.bindings, out);
  if (d->index_constant_blocks()) index_constant_blocks(words);
  VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  ci.codeSize = words.size() * 4;
  ci.pCode = words.data();
  if (vkCreateShaderModule(d->vk(), &ci, nullptr, &out->module) != VK_SUCCESS) return E_INVALIDARG;
  out->code_id = d->code_identity(stage, 0, bytecode, length);
  out->bytecode.assign(static_cast<const uint8_t*>(bytecode), static_cast<const uint8_t*>(bytecode) + length);
  plov::disk_cache::Digest digest;
  digest.add(bytecode, length);
  digest.finish(out->digest);
  if (stage == shader_blob::kPixel || stage == shader_blob::kVertex) out->spirv = std::move(words);
  out->stage = stage;
  out->entry = p.header.entry;
  out->bindings = std::move(p.bindings);
  out->inputs = std::move(p.inputs);
  out->outputs = std::move(p.outputs);
  return S_OK;
}

HRESULT make_stream_output_shader(Device* d, const void* bytecode, size_t length,
                                  const D3D11_SO_DECLARATION_ENTRY* entries, UINT entry_count, const UINT* strides,
                                  UINT stride_count, UINT rasterized_stream, ShaderCore* out) {
  shader_blob::Parsed p;
  if (!shader_blob::parse(bytecode, length, &p) || !entries || entry_count == 0 || entry_count > 64)
    return E_INVALIDARG;
  // Only a vertex shader's outputs are captured here (what a pass-through geometry shader does).
  if (p.header.stage != shader_blob::kVertex) return E_NOTIMPL;
  if (!strides || stride_count == 0 || stride_count > 4) return E_INVALIDARG;
  if (rasterized_stream != 0 && rasterized_stream != 0xffffffffu) return E_INVALIDARG;
  std::vector<uint32_t> words(p.spirv, p.spirv + p.spirv_words);
  if (d->index_constant_blocks()) index_constant_blocks(words);
  // Output variables by location and built-in.
  std::vector<std::pair<uint32_t, uint32_t>> locations, builtins;  // (value, variable)
  size_t entry_end = 0, first_annotation = 0;
  for (size_t i = 5; i < words.size();) {
    const uint32_t op = words[i] & 0xffff, n = words[i] >> 16;
    if (n == 0 || i + n > words.size()) return E_INVALIDARG;
    if (op == 15 || op == 16) entry_end = i + n;  // OpEntryPoint, OpExecutionMode
    if ((op == 71 || op == 72 || op == 73) && !first_annotation) first_annotation = i;
    if (op == 71 && n >= 4 && words[i + 2] == 30) locations.push_back({words[i + 3], words[i + 1]});
    if (op == 71 && n >= 4 && words[i + 2] == 11) builtins.push_back({words[i + 3], words[i + 1]});
    i += n;
  }
  uint32_t entry_id = 0;
  for (size_t i = 5; i < words.size(); i += words[i] >> 16)
    if ((words[i] & 0xffff) == 15) entry_id = words[i + 2];
  if (!entry_end || !first_annotation || !entry_id) return E_INVALIDARG;
  std::vector<uint32_t> decorations;
  uint32_t offsets[4] = {};
  for (UINT e = 0; e < entry_count; ++e) {
    const D3D11_SO_DECLARATION_ENTRY& en = entries[e];
    if (en.Stream != 0 || en.OutputSlot >= stride_count) return E_NOTIMPL;
    const uint32_t slot = en.OutputSlot;
    if (!en.SemanticName) {  // a gap
      offsets[slot] += en.ComponentCount * 4;
      continue;
    }
    std::string name;
    uint32_t index = 0;
    shader_blob::split_semantic(en.SemanticName, &name, &index);
    index += en.SemanticIndex;
    const shader_blob::Output* found = nullptr;
    for (const auto& o : p.outputs)
      if (name == o.semantic && index == o.semantic_index) found = &o;
    if (!found) return E_INVALIDARG;
    // Vulkan captures whole variables: a part of one cannot be declared.
    if (en.StartComponent != 0 || en.ComponentCount != found->components) return E_NOTIMPL;
    uint32_t var = 0;
    for (const auto& [v, id] : found->builtin != 0xffffffffu ? builtins : locations)
      if (v == (found->builtin != 0xffffffffu ? found->builtin : found->location)) var = id;
    if (!var) return E_INVALIDARG;
    const uint32_t add[] = {4u << 16 | 71, var,           36,  slot, 4u << 16 | 71, var, 37,
                            strides[slot], 4u << 16 | 71, var, 35,   offsets[slot]};
    decorations.insert(decorations.end(), add, add + 12);
    offsets[slot] += en.ComponentCount * 4;
  }
  for (UINT s = 0; s < stride_count; ++s)
    if (offsets[s] > strides[s]) return E_INVALIDARG;
  words.insert(words.begin() + first_annotation, decorations.begin(), decorations.end());
  const uint32_t mode[] = {3u << 16 | 16, entry_id, 11};  // OpExecutionMode Xfb
  words.insert(words.begin() + entry_end, mode, mode + 3);
  const uint32_t cap[] = {2u << 16 | 17, 53};  // OpCapability TransformFeedback
  words.insert(words.begin() + 5, cap, cap + 2);
  VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  ci.codeSize = words.size() * 4;
  ci.pCode = words.data();
  if (vkCreateShaderModule(d->vk(), &ci, nullptr, &out->module) != VK_SUCCESS) return E_INVALIDARG;
  // The captured module differs from the plain one, and so does whether it rasterises.
  out->code_id = d->code_identity(shader_blob::kVertex, rasterized_stream == 0 ? 1 : 2, bytecode, length, words.data(),
                                  words.size() * 4);
  out->stage = shader_blob::kVertex;
  out->entry = p.header.entry;
  out->bindings = std::move(p.bindings);
  out->inputs = std::move(p.inputs);
  out->outputs = std::move(p.outputs);
  out->stream_output = true;
  out->rasterize = rasterized_stream == 0;
  return S_OK;
}

template <class I>
ShaderObject<I>::~ShaderObject() {
  if (!core.module && !core.steered_module) return;
  VkDevice vk = this->device_->vk();
  VkShaderModule m = core.module, steered = core.steered_module;
  this->device_->defer([vk, m, steered] {
    if (m) vkDestroyShaderModule(vk, m, nullptr);
    if (steered) vkDestroyShaderModule(vk, steered, nullptr);
  });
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
    const UINT offset =
        e.AlignedByteOffset == D3D11_APPEND_ALIGNED_ELEMENT ? next_offset[e.InputSlot] : e.AlignedByteOffset;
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
  // Equal descriptions share pipelines, whichever layout object carries them.
  l->code_id = d->code_identity(kInputLayoutIdentity, 0, l->attributes.data(),
                                l->attributes.size() * sizeof(VkVertexInputAttributeDescription), l->bindings.data(),
                                l->bindings.size() * sizeof(VkVertexInputBindingDescription));
  *out = l;
  return S_OK;
}

HRESULT InputLayout::describe(Device* d, const VkVertexInputAttributeDescription* attributes, uint32_t attribute_count,
                              const VkVertexInputBindingDescription* bindings, uint32_t binding_count,
                              InputLayout** out) {
  auto* l = new (std::nothrow) InputLayout(d);
  if (!l) return E_OUTOFMEMORY;
  l->attributes.assign(attributes, attributes + attribute_count);
  l->bindings.assign(bindings, bindings + binding_count);
  l->code_id = d->code_identity(kInputLayoutIdentity, 0, l->attributes.data(),
                                l->attributes.size() * sizeof(VkVertexInputAttributeDescription), l->bindings.data(),
                                l->bindings.size() * sizeof(VkVertexInputBindingDescription));
  *out = l;
  return S_OK;
}

bool index_constant_blocks(std::vector<uint32_t>& words) {
  enum : uint32_t {
    kCapability = 17,
    kEntryPoint = 15,
    kTypeInt = 21,
    kTypeArray = 28,
    kTypePointer = 32,
    kConstant = 43,
    kFunction = 54,
    kFunctionEnd = 56,
    kVariable = 59,
    kLoad = 61,
    kAccessChain = 65,
    kInBoundsAccessChain = 66,
    kDecorate = 71,
    kLine = 8,
    kNoLine = 317,
    kLabel = 248,
    kBlock = 2,
    kFlat = 14,
    kBuiltIn = 11,
    kViewIndex = 4440,
    kMultiView = 4439,
    kUniform = 2,
    kInput = 1,
    kFragmentModel = 4,
    kComputeModel = 5,
  };
  if (words.size() < 5) return false;
  std::unordered_map<uint32_t, uint32_t> uniform_pointee;  // Uniform pointer type -> pointee
  std::unordered_map<uint32_t, uint32_t> blocks;           // variable -> its block struct
  std::vector<uint32_t> block_structs;
  uint32_t uint_type = 0;
  size_t globals_end = 0, first_decorate = 0;
  bool fragment = false;
  for (size_t i = 5; i < words.size();) {
    const uint32_t n = words[i] >> 16, op = words[i] & 0xFFFF;
    if (n == 0 || i + n > words.size()) return false;
    const uint32_t* w = &words[i];
    if (op == kEntryPoint && n >= 3) {
      if (w[1] == kComputeModel) return false;  // no view index there
      fragment |= w[1] == kFragmentModel;
    }
    if (op == kCapability && n == 2 && w[1] == kMultiView) return false;  // a multiview shader keeps its own
    if (op == kDecorate && n >= 3 && !first_decorate) first_decorate = i;
    if (op == kDecorate && n >= 3 && w[2] == kBlock) block_structs.push_back(w[1]);
    if (op == kTypeInt && n == 4 && w[2] == 32 && w[3] == 0) uint_type = w[1];
    if (op == kTypePointer && n == 4 && w[2] == kUniform) uniform_pointee[w[1]] = w[3];
    if (op == kVariable && n >= 4 && w[3] == kUniform && !globals_end) {
      auto p = uniform_pointee.find(w[1]);
      if (p != uniform_pointee.end() &&
          std::find(block_structs.begin(), block_structs.end(), p->second) != block_structs.end())
        blocks[w[2]] = p->second;
    }
    if (op == kFunction && !globals_end) globals_end = i;
    i += n;
  }
  if (blocks.empty() || !globals_end || !first_decorate) return false;
  // Inside functions a block variable may only be the base of access chains.
  for (size_t i = globals_end; i < words.size(); i += words[i] >> 16) {
    const uint32_t n = words[i] >> 16, op = words[i] & 0xFFFF;
    size_t first = 0, last = 0;  // the pointer operands of the instructions that can take one
    switch (op) {
      case 61:  // OpLoad
      case 67:  // OpPtrAccessChain
      case 68:  // OpArrayLength
      case 70:  // OpInBoundsPtrAccessChain
      case 83:  // OpCopyObject
        first = last = 3;
        break;
      case 62:  // OpStore
        first = last = 1;
        break;
      case 63:  // OpCopyMemory
      case 64:  // OpCopyMemorySized
        first = 1;
        last = 2;
        break;
      case 57:  // OpFunctionCall
        first = 4;
        last = n - 1;
        break;
      case 169:  // OpSelect
        first = 4;
        last = 5;
        break;
      case 245:  // OpPhi
        first = 3;
        last = n - 1;
        break;
      default:
        break;
    }
    for (size_t k = first; first && k <= last && k < n; ++k)
      if (blocks.count(words[i + k])) return false;
  }

  uint32_t bound = words[3];
  const bool new_uint = uint_type == 0;
  if (new_uint) uint_type = bound++;
  const uint32_t one = bound++, input_pointer = bound++, view_index = bound++;
  std::vector<uint32_t> out(words.begin(), words.begin() + 5);
  auto emit = [&](std::initializer_list<uint32_t> instruction) {
    out.push_back(uint32_t(instruction.size()) << 16 | *instruction.begin());
    out.insert(out.end(), instruction.begin() + 1, instruction.end());
  };
  bool capability_added = false;
  uint32_t zero = 0;       // the view index loaded in the current function
  int function_state = 0;  // 0 outside, 1 before the first label, 2 in the first block's variables, 3 after
  for (size_t i = 5; i < words.size();) {
    const uint32_t n = words[i] >> 16, op = words[i] & 0xFFFF;
    const uint32_t* w = &words[i];
    if (i == first_decorate) {
      emit({kDecorate, view_index, kBuiltIn, kViewIndex});
      if (fragment) emit({kDecorate, view_index, kFlat});
    }
    if (i == globals_end) {
      if (new_uint) emit({kTypeInt, uint_type, 32, 0});
      emit({kConstant, uint_type, one, 1});
      emit({kTypePointer, input_pointer, kInput, uint_type});
      emit({kVariable, input_pointer, view_index, kInput});
      for (const auto& [variable, block] : blocks) {
        const uint32_t array = bound++, pointer = bound++;
        emit({kTypeArray, array, block, one});
        emit({kTypePointer, pointer, kUniform, array});
        emit({kVariable, pointer, variable, kUniform});
      }
    }
    if (op == kVariable && n >= 4 && i < globals_end && blocks.count(w[2])) {
      i += n;  // declared again, as an array of one, after the new types
      continue;
    }
    if (op == kFunction) function_state = 1;
    if (function_state == 2 && op != kVariable && op != kLine && op != kNoLine) {
      zero = bound++;
      emit({kLoad, uint_type, zero, view_index});
      function_state = 3;
    }
    if (function_state == 1 && op == kLabel) function_state = 2;
    if (op == kFunctionEnd) function_state = 0;
    if ((op == kAccessChain || op == kInBoundsAccessChain) && n >= 4 && blocks.count(w[3])) {
      // The view index is 0 outside multiview passes: the one block of the array.
      out.push_back((n + 1) << 16 | op);
      out.insert(out.end(), w + 1, w + 4);
      out.push_back(zero);
      out.insert(out.end(), w + 4, w + n);
      i += n;
      continue;
    }
    out.insert(out.end(), w, w + n);
    if (op == kCapability && !capability_added) {
      emit({kCapability, kMultiView});
      capability_added = true;
    }
    if (op == kEntryPoint) {
      out.push_back(view_index);
      out[out.size() - n - 1] += 1u << 16;
    }
    i += n;
  }
  out[3] = bound;
  words = std::move(out);
  return true;
}

bool swap_alpha_outputs(std::vector<uint32_t>& words, uint32_t mask) {
  enum : uint32_t {
    kTypeVector = 23,
    kTypePointer = 32,
    kVariable = 59,
    kStore = 62,
    kAccessChain = 65,
    kInBoundsAccessChain = 66,
    kDecorate = 71,
    kVectorShuffle = 79,
    kLocation = 30,
    kOutput = 3
  };
  if (words.size() < 5) return false;
  std::unordered_map<uint32_t, uint32_t> location, vec4, pointee;  // id -> location / vec4 types / output pointers
  std::unordered_map<uint32_t, uint32_t> patched;                  // output variable -> its vec4 type
  for (size_t i = 5; i < words.size();) {
    const uint32_t n = words[i] >> 16, op = words[i] & 0xFFFF;
    if (n == 0 || i + n > words.size()) return false;
    if (op == kDecorate && n >= 4 && words[i + 2] == kLocation) location[words[i + 1]] = words[i + 3];
    if (op == kTypeVector && n == 4 && words[i + 3] == 4) vec4[words[i + 1]] = 1;
    if (op == kTypePointer && n == 4 && words[i + 2] == kOutput) pointee[words[i + 1]] = words[i + 3];
    if (op == kVariable && n >= 4 && words[i + 3] == kOutput) {
      auto p = pointee.find(words[i + 1]);
      auto l = location.find(words[i + 2]);
      if (p != pointee.end() && l != location.end() && l->second < 8 && (mask >> l->second & 1) &&
          vec4.count(p->second))
        patched[words[i + 2]] = p->second;
    }
    i += n;
  }
  if (patched.empty()) return false;
  std::vector<uint32_t> out(words.begin(), words.begin() + 5);
  uint32_t bound = words[3];
  for (size_t i = 5; i < words.size();) {
    const uint32_t n = words[i] >> 16, op = words[i] & 0xFFFF;
    if ((op == kAccessChain || op == kInBoundsAccessChain) && n >= 4 && patched.count(words[i + 3])) return false;
    if (op == kStore && n >= 3) {
      auto v = patched.find(words[i + 1]);
      if (v != patched.end()) {
        const uint32_t swapped = bound++;
        const uint32_t shuffle[9] = {
            9u << 16 | kVectorShuffle, v->second, swapped, words[i + 2], words[i + 2], 3, 1, 2, 0};
        out.insert(out.end(), shuffle, shuffle + 9);
        out.insert(out.end(), words.begin() + i, words.begin() + i + n);
        out[out.size() - n + 2] = swapped;
        i += n;
        continue;
      }
    }
    out.insert(out.end(), words.begin() + i, words.begin() + i + n);
    i += n;
  }
  out[3] = bound;
  words = std::move(out);
  return true;
}

bool add_point_size(std::vector<uint32_t>& words) {
  enum : uint32_t {
    kEntryPoint = 15,
    kTypeFloat = 22,
    kDecorate = 71,
    kMemberDecorate = 72,
    kFunction = 54,
    kReturn = 253,
    kFunctionEnd = 56,
    kStore = 62,
    kBuiltIn = 11,
    kPointSize = 1,
    kOutput = 3,
    kVertexModel = 0
  };
  if (words.size() < 5) return false;
  size_t entry = 0, first_type = 0;
  uint32_t float_type = 0;
  for (size_t i = 5; i < words.size();) {
    const uint32_t n = words[i] >> 16, op = words[i] & 0xFFFF;
    if (n == 0 || i + n > words.size()) return false;
    if (op == kEntryPoint && n >= 3 && words[i + 1] == kVertexModel) {
      if (entry) return false;  // one vertex entry point only
      entry = i;
    }
    if ((op == kDecorate && n >= 4 && words[i + 2] == kBuiltIn && words[i + 3] == kPointSize) ||
        (op == kMemberDecorate && n >= 5 && words[i + 3] == kBuiltIn && words[i + 4] == kPointSize))
      return false;  // the shader writes it itself
    if (!first_type && op >= 19 && op <= 39) first_type = i;
    if (op == kTypeFloat && n == 3 && words[i + 2] == 32) float_type = words[i + 1];
    i += n;
  }
  if (!entry || !first_type || !float_type) return false;
  const uint32_t function = words[entry + 2];
  uint32_t bound = words[3];
  const uint32_t pointer = bound++, variable = bound++, one = bound++;
  const uint32_t one_bits = 0x3F800000u;
  std::vector<uint32_t> out(words.begin(), words.begin() + 5);
  bool in_entry = false, stored = false;
  for (size_t i = 5; i < words.size();) {
    const uint32_t n = words[i] >> 16, op = words[i] & 0xFFFF;
    if (i == first_type) {
      const uint32_t decorate[4] = {4u << 16 | kDecorate, variable, kBuiltIn, kPointSize};
      out.insert(out.end(), decorate, decorate + 4);
    }
    if (op == kFunction && n >= 5) in_entry = words[i + 2] == function;
    if (op == kFunction && n >= 5 && !stored) {
      // Types, the constant and the variable go before the first function.
      const uint32_t decls[] = {4u << 16 | 32, pointer,    kOutput,  float_type,  // OpTypePointer Output float
                                4u << 16 | 43, float_type, one,      one_bits,    // OpConstant 1.0
                                4u << 16 | 59, pointer,    variable, kOutput};    // OpVariable
      out.insert(out.end(), std::begin(decls), std::end(decls));
      stored = true;
    }
    if (in_entry && op == kReturn) {
      const uint32_t store[3] = {3u << 16 | kStore, variable, one};
      out.insert(out.end(), store, store + 3);
    }
    if (op == kFunctionEnd) in_entry = false;
    out.insert(out.end(), words.begin() + i, words.begin() + i + n);
    if (i == entry) {
      // The entry point lists the new output among its interface.
      out.push_back(variable);
      out[out.size() - n - 1] += 1u << 16;
    }
    i += n;
  }
  out[3] = bound;
  words = std::move(out);
  return true;
}

}  // namespace plov::d3d11
