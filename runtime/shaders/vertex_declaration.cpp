// Data types of a guest vertex declaration: sizes and the HLSL types the
// generated Input structs declare.
#include <cstdio>

#include "d3d11.h"
#include "shaders.h"

namespace {

struct DeclarationType {
  uint32_t type;
  const char* hlsl;
  uint32_t bytes;
  DXGI_FORMAT format;
};

constexpr DeclarationType kTypes[] = {
    {0x12, "float", 4, DXGI_FORMAT_R32_FLOAT},
    {0x22, "float2", 8, DXGI_FORMAT_R32G32_FLOAT},
    {0x32, "float3", 12, DXGI_FORMAT_R32G32B32_FLOAT},
    {0x42, "float4", 16, DXGI_FORMAT_R32G32B32A32_FLOAT},
    {0x40, "float4", 4, DXGI_FORMAT_R8G8B8A8_UNORM},  // packed colour, read as .bgra
    {0x16, "uint", 4, DXGI_FORMAT_R32_UINT},          // 11:11:10 signed normal
    {0x44, "float4", 4, DXGI_FORMAT_R8G8B8A8_UNORM},
    {0x15, "int", 2, DXGI_FORMAT_R16_SINT},
    {0x25, "int2", 4, DXGI_FORMAT_R16G16_SINT},
    {0x45, "int4", 8, DXGI_FORMAT_R16G16B16A16_SINT},
    {0x11, "float", 2, DXGI_FORMAT_R16_SNORM},
    {0x21, "float2", 4, DXGI_FORMAT_R16G16_SNORM},
    {0x41, "float4", 8, DXGI_FORMAT_R16G16B16A16_SNORM},
    {0x72, "float3", 12, DXGI_FORMAT_R32G32B32_FLOAT},  // homogeneous 2D position (x, y, w)
};

const DeclarationType& lookup(uint32_t type) {
  for (const DeclarationType& t : kTypes)
    if (t.type == type) return t;
  std::fprintf(stderr, "[VERTEX FORMAT] type=%08x\n", type);
  pilot_gfx_stop("unqualified vertex declaration format");
}

}  // namespace

uint32_t pilot_shader_declaration_format(uint32_t type) { return lookup(type).bytes; }
const char* pilot_shader_declaration_hlsl_type(uint32_t type) { return lookup(type).hlsl; }
uint32_t pilot_shader_declaration_dxgi_format(uint32_t type) { return lookup(type).format; }
