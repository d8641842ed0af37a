// Shaders (vertex, geometry, pixel, compute) and input layouts. A shader
// keeps its SPIR-V module and the reflection D3DCompile wrote in front of it.
#pragma once

#include <string>
#include <vector>

#include "device.h"
#include "shader_blob.h"

namespace plov::d3d11 {

struct ShaderCore {
  uint32_t stage = 0;
  VkShaderModule module = VK_NULL_HANDLE;
  std::string entry;
  std::vector<shader_blob::Binding> bindings;
  std::vector<shader_blob::Input> inputs;
  std::vector<shader_blob::Output> outputs;
  // A geometry shader made from vertex shader bytecode with stream output:
  // it replaces the vertex stage and captures its outputs.
  bool stream_output = false;
  bool rasterize = true;
  // Identity of the module's code for the pipeline cache (equal code, equal identity).
  uint64_t code_id = 0;
  // A shader made from bytecode alone keeps that bytecode and its SHA-256, by
  // which the record of a run's pipelines names it for the next run (empty
  // for a stream-output shader, which such a record does not carry).
  std::vector<uint8_t> bytecode;
  uint8_t digest[32] = {};
  // The module words of vertex and pixel shaders, kept to make the variants
  // that write a point size and that write alpha into the one channel of A8 targets.
  std::vector<uint32_t> spirv;
  // A vertex or pixel shader whose control flow constant-buffer integers steer: the
  // module with those integers as specialization constants (SpecId
  // steering_first_id + k for steering[k]), its words, and where each
  // integer is read. Empty when the shader has none.
  struct Steering {
    uint32_t slot;  // constant buffer register
    uint32_t offset;
  };
  std::vector<Steering> steering;
  uint32_t steering_first_id = 0;
  VkShaderModule steered_module = VK_NULL_HANDLE;
  std::vector<uint32_t> steered_spirv;
};

// Makes each constant buffer of a graphics module an array of one buffer,
// indexed by the view index (0 in the passes the layer begins) wherever it
// is read: the block is then not known to the compiler, and a driver cannot
// fold the buffer's values into the code, while every read stays uniform.
// False (words unchanged) when the module uses a block in another way.
bool index_constant_blocks(std::vector<uint32_t>& words);

// Rewrites every whole-vector store to the outputs at the locations of mask
// so that alpha lands in the first channel; false when the module writes
// those outputs in another way (it is then used unchanged).
bool swap_alpha_outputs(std::vector<uint32_t>& words, uint32_t mask);

// Makes a vertex module that does not write the point size write 1.0 (what
// Direct3D draws points with; Vulkan leaves an unwritten size undefined).
// False when the module already writes it or cannot be changed.
bool add_point_size(std::vector<uint32_t>& words);

template <class Iface>
class ShaderObject final : public Child<Iface> {
 public:
  using Child<Iface>::Child;
  ShaderCore core;

 private:
  ~ShaderObject() override;
};

using VertexShader = ShaderObject<ID3D11VertexShader>;
using GeometryShader = ShaderObject<ID3D11GeometryShader>;
using PixelShader = ShaderObject<ID3D11PixelShader>;
using ComputeShader = ShaderObject<ID3D11ComputeShader>;

// Parses bytecode for `stage` and makes the module.
HRESULT make_shader(Device* d, const void* bytecode, size_t length, uint32_t stage, ShaderCore* out);
// Vertex shader bytecode plus a stream output declaration: a module whose outputs are captured.
HRESULT make_stream_output_shader(Device* d, const void* bytecode, size_t length,
                                  const D3D11_SO_DECLARATION_ENTRY* entries, UINT entry_count, const UINT* strides,
                                  UINT stride_count, UINT rasterized_stream, ShaderCore* out);

// The identity space of input layout descriptions, apart from the shader stages'.
inline constexpr uint32_t kInputLayoutIdentity = 0x100;

class InputLayout final : public Child<ID3D11InputLayout> {
 public:
  static HRESULT create(Device* d, const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* bytecode,
                        size_t length, InputLayout** out);
  std::vector<VkVertexInputAttributeDescription> attributes;
  std::vector<VkVertexInputBindingDescription> bindings;  // stride comes from the bound buffers
  uint64_t code_id = 0;                                   // identity of the description for the pipeline cache
  // A layout of these attributes and bindings (as one made by create), for
  // pipelines compiled ahead from a record of an earlier run.
  static HRESULT describe(Device* d, const VkVertexInputAttributeDescription* attributes, uint32_t attribute_count,
                          const VkVertexInputBindingDescription* bindings, uint32_t binding_count, InputLayout** out);

 private:
  using Child::Child;
  ~InputLayout() override = default;
};

}  // namespace plov::d3d11
