// Layout of the shader bytecode that D3DCompile produces and the Direct3D 11
// layer consumes: a small header, the reflection the layer needs, then SPIR-V.
//
// Binding numbers: all resources of a pipeline live in descriptor set 0. Each
// stage owns a block of 256 bindings (vertex 0, geometry 256, pixel 512,
// compute 0); inside a block, constant buffers b# start at 0, samplers s# at
// 16, shader resources t# at 32 and unordered-access views u# at 160.
//
// Inter-stage varyings get locations from their semantic (TEXCOORDn -> n,
// COLORn -> 16 + n, FOG -> 20, others by a fixed hash into 21..31), so any
// vertex or geometry shader links with any pixel shader that reads a subset of
// its outputs, as semantic matching does in Direct3D.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace plov::shader_blob {

constexpr uint32_t kMagic = 0x42534C50;  // "PLSB"
constexpr uint32_t kVersion = 2;

enum Stage : uint32_t { kVertex = 0, kGeometry = 1, kPixel = 2, kCompute = 3 };

constexpr uint32_t kStageBlock = 256;
constexpr uint32_t kConstantBase = 0;
constexpr uint32_t kSamplerBase = 16;
constexpr uint32_t kResourceBase = 32;
constexpr uint32_t kUavBase = 160;

inline uint32_t stage_binding_base(uint32_t stage) { return stage == kCompute ? 0 : stage * kStageBlock; }

enum BindingKind : uint32_t {
  kConstantBuffer = 0,  // VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER
  kSampler = 1,         // VK_DESCRIPTOR_TYPE_SAMPLER
  kSampledImage = 2,    // VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE
  kStorageImage = 3,    // VK_DESCRIPTOR_TYPE_STORAGE_IMAGE
  kTexelBuffer = 4,     // VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER
  kStorageBuffer = 5,   // VK_DESCRIPTOR_TYPE_STORAGE_BUFFER
};

struct Header {
  uint32_t magic;
  uint32_t version;
  uint32_t stage;
  uint32_t input_count;
  uint32_t binding_count;
  uint32_t output_count;
  uint32_t spirv_words;
  char entry[64];
};

// A vertex shader input: the location glslang gave it and its semantic.
struct Input {
  uint32_t location;
  uint32_t semantic_index;
  char semantic[48];  // upper case, without the trailing index
};

// A vertex or geometry shader output, for stream output declarations.
struct Output {
  uint32_t location;  // 0xffffffff for built-ins
  uint32_t builtin;   // SPIR-V BuiltIn, or 0xffffffff
  uint32_t semantic_index;
  uint32_t components;
  char semantic[48];  // upper case, without the trailing index
};

struct Binding {
  uint32_t binding;  // absolute binding number in set 0
  uint32_t kind;     // BindingKind
  uint32_t slot;     // the Direct3D register number (b#, s#, t#, u#)
  uint32_t dim;      // SPIR-V Dim of images (1 = 2D, 2 = 3D, 3 = cube, 5 = buffer)
  uint32_t arrayed;
  uint32_t multisampled;
};

struct Parsed {
  Header header{};
  std::vector<Input> inputs;
  std::vector<Binding> bindings;
  std::vector<Output> outputs;
  const uint32_t* spirv = nullptr;
  size_t spirv_words = 0;
};

// Checks and splits a blob; false for anything that is not a whole blob.
inline bool parse(const void* data, size_t size, Parsed* out) {
  if (!data || size < sizeof(Header)) return false;
  Header h;
  std::memcpy(&h, data, sizeof h);
  if (h.magic != kMagic || h.version != kVersion || h.stage > kCompute) return false;
  if (h.input_count > 64 || h.binding_count > 1024 || h.output_count > 64) return false;
  const size_t need = sizeof(Header) + size_t(h.input_count) * sizeof(Input) +
                      size_t(h.binding_count) * sizeof(Binding) + size_t(h.output_count) * sizeof(Output) +
                      size_t(h.spirv_words) * 4;
  if (need != size || h.spirv_words < 5) return false;
  const auto* p = static_cast<const uint8_t*>(data) + sizeof(Header);
  out->header = h;
  out->header.entry[63] = 0;
  out->inputs.resize(h.input_count);
  if (h.input_count) std::memcpy(out->inputs.data(), p, h.input_count * sizeof(Input));
  p += h.input_count * sizeof(Input);
  out->bindings.resize(h.binding_count);
  if (h.binding_count) std::memcpy(out->bindings.data(), p, h.binding_count * sizeof(Binding));
  p += h.binding_count * sizeof(Binding);
  out->outputs.resize(h.output_count);
  if (h.output_count) std::memcpy(out->outputs.data(), p, h.output_count * sizeof(Output));
  p += h.output_count * sizeof(Output);
  if (reinterpret_cast<uintptr_t>(p) % 4 != 0) return false;
  out->spirv = reinterpret_cast<const uint32_t*>(p);
  out->spirv_words = h.spirv_words;
  return true;
}

// Splits "TEXCOORD12" into "TEXCOORD" and 12 (upper-casing the name).
inline void split_semantic(const std::string& s, std::string* name, uint32_t* index) {
  size_t end = s.size();
  while (end > 0 && s[end - 1] >= '0' && s[end - 1] <= '9') --end;
  name->clear();
  for (size_t i = 0; i < end; ++i) {
    char c = s[i];
    name->push_back(c >= 'a' && c <= 'z' ? char(c - 32) : c);
  }
  uint32_t v = 0;
  for (size_t i = end; i < s.size(); ++i) v = v > 100000 ? v : v * 10 + uint32_t(s[i] - '0');
  *index = v;
}

}  // namespace plov::shader_blob
