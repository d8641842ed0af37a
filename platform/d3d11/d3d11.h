// Direct3D 11 and DXGI as this system uses them, implemented over Vulkan 1.3.
// Names, records and numeric values follow Direct3D 11's public documentation;
// only the interfaces, methods, formats and flags the graphics backend and the
// shader translation call are present.
#pragma once

#include "d3dcommon.h"

// ---------------------------------------------------------------- formats

enum DXGI_FORMAT : uint32_t {
  DXGI_FORMAT_UNKNOWN = 0,
  // A TYPELESS entry fixes the bit layout and leaves the interpretation to a view. A texture made
  // with 1 can be viewed as 2, 3 or 4, so the same bits serve as float or integer.
  DXGI_FORMAT_R32G32B32A32_TYPELESS = 1,
  DXGI_FORMAT_R32G32B32A32_FLOAT = 2,
  DXGI_FORMAT_R32G32B32A32_UINT = 3,
  DXGI_FORMAT_R32G32B32A32_SINT = 4,
  DXGI_FORMAT_R32G32B32_TYPELESS = 5,
  DXGI_FORMAT_R32G32B32_FLOAT = 6,
  DXGI_FORMAT_R32G32B32_UINT = 7,
  DXGI_FORMAT_R32G32B32_SINT = 8,
  DXGI_FORMAT_R16G16B16A16_TYPELESS = 9,
  DXGI_FORMAT_R16G16B16A16_FLOAT = 10,
  DXGI_FORMAT_R16G16B16A16_UNORM = 11,
  DXGI_FORMAT_R16G16B16A16_UINT = 12,
  DXGI_FORMAT_R16G16B16A16_SNORM = 13,
  DXGI_FORMAT_R16G16B16A16_SINT = 14,
  DXGI_FORMAT_R32G32_TYPELESS = 15,
  DXGI_FORMAT_R32G32_FLOAT = 16,
  DXGI_FORMAT_R32G32_UINT = 17,
  DXGI_FORMAT_R32G32_SINT = 18,
  // The 64-bit depth family: 19 is the storage, 20 the depth-stencil view, 21 reads the depth part
  // and 22 the stencil part. Values 44 to 47 repeat the pattern for 24-bit depth.
  DXGI_FORMAT_R32G8X24_TYPELESS = 19,
  DXGI_FORMAT_D32_FLOAT_S8X24_UINT = 20,
  DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS = 21,
  DXGI_FORMAT_X32_TYPELESS_G8X24_UINT = 22,
  DXGI_FORMAT_R10G10B10A2_TYPELESS = 23,
  // Channels are named from the low bits up, so red is bits 0 to 9. Vulkan names packed formats
  // from the high bits down, which makes the equal layout VK_FORMAT_A2B10G10R10_UNORM_PACK32.
  DXGI_FORMAT_R10G10B10A2_UNORM = 24,
  DXGI_FORMAT_R10G10B10A2_UINT = 25,
  DXGI_FORMAT_R11G11B10_FLOAT = 26,
  DXGI_FORMAT_R8G8B8A8_TYPELESS = 27,
  DXGI_FORMAT_R8G8B8A8_UNORM = 28,
  DXGI_FORMAT_R8G8B8A8_UNORM_SRGB = 29,
  DXGI_FORMAT_R8G8B8A8_UINT = 30,
  DXGI_FORMAT_R8G8B8A8_SNORM = 31,
  DXGI_FORMAT_R8G8B8A8_SINT = 32,
  DXGI_FORMAT_R16G16_TYPELESS = 33,
  DXGI_FORMAT_R16G16_FLOAT = 34,
  DXGI_FORMAT_R16G16_UNORM = 35,
  DXGI_FORMAT_R16G16_UINT = 36,
  DXGI_FORMAT_R16G16_SNORM = 37,
  DXGI_FORMAT_R16G16_SINT = 38,
  DXGI_FORMAT_R32_TYPELESS = 39,
  DXGI_FORMAT_D32_FLOAT = 40,
  DXGI_FORMAT_R32_FLOAT = 41,
  DXGI_FORMAT_R32_UINT = 42,
  DXGI_FORMAT_R32_SINT = 43,
  DXGI_FORMAT_R24G8_TYPELESS = 44,
  DXGI_FORMAT_D24_UNORM_S8_UINT = 45,
  DXGI_FORMAT_R24_UNORM_X8_TYPELESS = 46,
  DXGI_FORMAT_X24_TYPELESS_G8_UINT = 47,
  DXGI_FORMAT_R8G8_TYPELESS = 48,
  DXGI_FORMAT_R8G8_UNORM = 49,
  DXGI_FORMAT_R8G8_UINT = 50,
  DXGI_FORMAT_R8G8_SNORM = 51,
  DXGI_FORMAT_R8G8_SINT = 52,
  DXGI_FORMAT_R16_TYPELESS = 53,
  DXGI_FORMAT_R16_FLOAT = 54,
  DXGI_FORMAT_D16_UNORM = 55,
  DXGI_FORMAT_R16_UNORM = 56,
  DXGI_FORMAT_R16_UINT = 57,
  DXGI_FORMAT_R16_SNORM = 58,
  DXGI_FORMAT_R16_SINT = 59,
  DXGI_FORMAT_R8_TYPELESS = 60,
  DXGI_FORMAT_R8_UNORM = 61,
  DXGI_FORMAT_R8_UINT = 62,
  DXGI_FORMAT_R8_SNORM = 63,
  DXGI_FORMAT_R8_SINT = 64,
  // One byte like R8_UNORM, but a shader finds it in alpha, with red, green and blue reading 0.
  DXGI_FORMAT_A8_UNORM = 65,
  // Block formats store 4x4 texels per unit: 8 bytes for BC1 and BC4, 16 for BC2, BC3 and BC5.
  // Rows round up to whole blocks, so a BC1 row 10 texels wide takes 3 blocks, 24 bytes. The jump
  // from 65 to 70 means a table indexed by format has holes.
  DXGI_FORMAT_BC1_TYPELESS = 70,
  DXGI_FORMAT_BC1_UNORM = 71,
  DXGI_FORMAT_BC1_UNORM_SRGB = 72,
  DXGI_FORMAT_BC2_TYPELESS = 73,
  DXGI_FORMAT_BC2_UNORM = 74,
  DXGI_FORMAT_BC2_UNORM_SRGB = 75,
  DXGI_FORMAT_BC3_TYPELESS = 76,
  DXGI_FORMAT_BC3_UNORM = 77,
  DXGI_FORMAT_BC3_UNORM_SRGB = 78,
  DXGI_FORMAT_BC4_TYPELESS = 79,
  DXGI_FORMAT_BC4_UNORM = 80,
  DXGI_FORMAT_BC4_SNORM = 81,
  DXGI_FORMAT_BC5_TYPELESS = 82,
  DXGI_FORMAT_BC5_UNORM = 83,
  DXGI_FORMAT_BC5_SNORM = 84,
  // Blue is in the lowest five bits and red in the highest, the layout Vulkan calls
  // VK_FORMAT_R5G6B5_UNORM_PACK16.
  DXGI_FORMAT_B5G6R5_UNORM = 85,
  DXGI_FORMAT_B5G5R5A1_UNORM = 86,
  DXGI_FORMAT_B8G8R8A8_UNORM = 87,
  // X marks a byte without meaning: memory may hold anything there, and a shader reads alpha as 1.
  DXGI_FORMAT_B8G8R8X8_UNORM = 88,
  DXGI_FORMAT_B8G8R8A8_TYPELESS = 90,
  DXGI_FORMAT_B8G8R8A8_UNORM_SRGB = 91,
  DXGI_FORMAT_B8G8R8X8_TYPELESS = 92,
  DXGI_FORMAT_B8G8R8X8_UNORM_SRGB = 93,
  DXGI_FORMAT_B4G4R4A4_UNORM = 115,
};

// Count is 1 for an ordinary texture, not 0, so a zeroed record is no valid description. Quality
// must be below the number that CheckMultisampleQualityLevels reports for the same format and
// count.
struct DXGI_SAMPLE_DESC {
  UINT Count;
  UINT Quality;
};

// Keeping a fraction allows exact rates that a whole number cannot give, such as 60000/1001 for
// about 59.94 Hz.
struct DXGI_RATIONAL {
  UINT Numerator;
  UINT Denominator;
};

struct LUID {
  DWORD LowPart;
  LONG HighPart;
};

// right and bottom lie just outside the area, so the width is right - left: 10 to 30 covers 20
// pixels, and equal edges give an empty rectangle.
struct RECT {
  LONG left, top, right, bottom;
};
using D3D11_RECT = RECT;

// ---------------------------------------------------------------- enumerations

enum D3D_FEATURE_LEVEL : uint32_t {
  // The major version is in bits 12 to 15 and the minor in bits 8 to 11, so 0xb100 is 11.1. Plain
  // integer comparison therefore orders the levels: 0xa100 is below 0xb000.
  D3D_FEATURE_LEVEL_9_3 = 0x9300,
  D3D_FEATURE_LEVEL_10_0 = 0xa000,
  D3D_FEATURE_LEVEL_10_1 = 0xa100,
  D3D_FEATURE_LEVEL_11_0 = 0xb000,
  D3D_FEATURE_LEVEL_11_1 = 0xb100,
};

enum D3D_DRIVER_TYPE : uint32_t {
  // In Direct3D 11, UNKNOWN is the value to pass along with an explicit adapter; the others ask
  // the runtime to choose one by kind.
  D3D_DRIVER_TYPE_UNKNOWN = 0,
  D3D_DRIVER_TYPE_HARDWARE = 1,
  D3D_DRIVER_TYPE_REFERENCE = 2,
  D3D_DRIVER_TYPE_NULL = 3,
  D3D_DRIVER_TYPE_SOFTWARE = 4,
  D3D_DRIVER_TYPE_WARP = 5,
};

constexpr UINT D3D11_SDK_VERSION = 7;
constexpr UINT D3D11_CREATE_DEVICE_SINGLETHREADED = 0x1;
constexpr UINT D3D11_CREATE_DEVICE_DEBUG = 0x2;

// A resource has exactly one usage, so these are successive numbers to compare, not bits to test.
// Usage decides who may touch the memory: for example, IMMUTABLE data must be given at creation,
// and STAGING resources cannot be bound to the pipeline.
enum D3D11_USAGE : uint32_t {
  D3D11_USAGE_DEFAULT = 0,
  D3D11_USAGE_IMMUTABLE = 1,
  D3D11_USAGE_DYNAMIC = 2,
  D3D11_USAGE_STAGING = 3,
};

// These are bits, and a resource may carry several: a texture that is rendered to and then sampled
// has 0x20 | 0x8 = 0x28. A view or binding of a kind not named at creation is invalid.
enum D3D11_BIND_FLAG : uint32_t {
  D3D11_BIND_VERTEX_BUFFER = 0x1,
  D3D11_BIND_INDEX_BUFFER = 0x2,
  D3D11_BIND_CONSTANT_BUFFER = 0x4,
  D3D11_BIND_SHADER_RESOURCE = 0x8,
  D3D11_BIND_STREAM_OUTPUT = 0x10,
  D3D11_BIND_RENDER_TARGET = 0x20,
  D3D11_BIND_DEPTH_STENCIL = 0x40,
  D3D11_BIND_UNORDERED_ACCESS = 0x80,
};

// Both bits together, 0x30000, are meant for STAGING resources; DYNAMIC ones take WRITE alone.
enum D3D11_CPU_ACCESS_FLAG : uint32_t {
  D3D11_CPU_ACCESS_WRITE = 0x10000,
  D3D11_CPU_ACCESS_READ = 0x20000,
};

// TEXTURECUBE makes six consecutive array slices the faces of one cube. GENERATE_MIPS must be set
// at creation for GenerateMips to work later, and needs both shader resource and render target
// binding.
enum D3D11_RESOURCE_MISC_FLAG : uint32_t {
  D3D11_RESOURCE_MISC_GENERATE_MIPS = 0x1,
  D3D11_RESOURCE_MISC_SHARED = 0x2,
  D3D11_RESOURCE_MISC_TEXTURECUBE = 0x4,
};

// Although 3 equals 1 | 2, these are not flags: WRITE_NO_OVERWRITE is 5, whose lowest bit is set,
// yet it gives no read access. Compare whole values. DISCARD hands out fresh contents, while
// NO_OVERWRITE is the caller's promise to leave alone data the GPU may still be reading.
enum D3D11_MAP : uint32_t {
  D3D11_MAP_READ = 1,
  D3D11_MAP_WRITE = 2,
  D3D11_MAP_READ_WRITE = 3,
  D3D11_MAP_WRITE_DISCARD = 4,
  D3D11_MAP_WRITE_NO_OVERWRITE = 5,
};
// With this flag a Map that would have to wait for the GPU returns DXGI_ERROR_WAS_STILL_DRAWING
// instead of blocking.
constexpr UINT D3D11_MAP_FLAG_DO_NOT_WAIT = 0x100000;

// These numbers describe resources and differ from the view dimensions below: a 2D texture is 3
// here but 4 as D3D11_SRV_DIMENSION_TEXTURE2D, so one must not be cast to the other.
enum D3D11_RESOURCE_DIMENSION : uint32_t {
  D3D11_RESOURCE_DIMENSION_UNKNOWN = 0,
  D3D11_RESOURCE_DIMENSION_BUFFER = 1,
  D3D11_RESOURCE_DIMENSION_TEXTURE1D = 2,
  D3D11_RESOURCE_DIMENSION_TEXTURE2D = 3,
  D3D11_RESOURCE_DIMENSION_TEXTURE3D = 4,
};

// The value in ViewDimension tells which member of the view description's union is in use. Cube
// views have their own numbers although the resource beneath is a 2D texture array.
enum D3D11_SRV_DIMENSION : uint32_t {
  D3D11_SRV_DIMENSION_UNKNOWN = 0,
  D3D11_SRV_DIMENSION_BUFFER = 1,
  D3D11_SRV_DIMENSION_TEXTURE1D = 2,
  D3D11_SRV_DIMENSION_TEXTURE1DARRAY = 3,
  D3D11_SRV_DIMENSION_TEXTURE2D = 4,
  D3D11_SRV_DIMENSION_TEXTURE2DARRAY = 5,
  D3D11_SRV_DIMENSION_TEXTURE2DMS = 6,
  D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY = 7,
  D3D11_SRV_DIMENSION_TEXTURE3D = 8,
  D3D11_SRV_DIMENSION_TEXTURECUBE = 9,
  D3D11_SRV_DIMENSION_TEXTURECUBEARRAY = 10,
};

enum D3D11_RTV_DIMENSION : uint32_t {
  D3D11_RTV_DIMENSION_UNKNOWN = 0,
  D3D11_RTV_DIMENSION_BUFFER = 1,
  D3D11_RTV_DIMENSION_TEXTURE1D = 2,
  D3D11_RTV_DIMENSION_TEXTURE1DARRAY = 3,
  D3D11_RTV_DIMENSION_TEXTURE2D = 4,
  D3D11_RTV_DIMENSION_TEXTURE2DARRAY = 5,
  D3D11_RTV_DIMENSION_TEXTURE2DMS = 6,
  D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY = 7,
  D3D11_RTV_DIMENSION_TEXTURE3D = 8,
};

// Depth views have no buffer kind, so the numbering starts one earlier than for the other views:
// TEXTURE2D is 3 here and 4 for shader, target and unordered views.
enum D3D11_DSV_DIMENSION : uint32_t {
  D3D11_DSV_DIMENSION_UNKNOWN = 0,
  D3D11_DSV_DIMENSION_TEXTURE1D = 1,
  D3D11_DSV_DIMENSION_TEXTURE1DARRAY = 2,
  D3D11_DSV_DIMENSION_TEXTURE2D = 3,
  D3D11_DSV_DIMENSION_TEXTURE2DARRAY = 4,
  D3D11_DSV_DIMENSION_TEXTURE2DMS = 5,
  D3D11_DSV_DIMENSION_TEXTURE2DMSARRAY = 6,
};

// TEXTURE3D stays at 8, as in the shader and target view lists. Values 6 and 7, which mean
// multisampled textures there, have no counterpart here.
enum D3D11_UAV_DIMENSION : uint32_t {
  D3D11_UAV_DIMENSION_UNKNOWN = 0,
  D3D11_UAV_DIMENSION_BUFFER = 1,
  D3D11_UAV_DIMENSION_TEXTURE1D = 2,
  D3D11_UAV_DIMENSION_TEXTURE1DARRAY = 3,
  D3D11_UAV_DIMENSION_TEXTURE2D = 4,
  D3D11_UAV_DIMENSION_TEXTURE2DARRAY = 5,
  D3D11_UAV_DIMENSION_TEXTURE3D = 8,
};

// Vulkan numbers the first five shapes one lower, so TRIANGLELIST 4 becomes 3. The adjacency
// shapes are 4 lower, 10 becoming 6, because Vulkan has a triangle fan in between; a single
// subtraction cannot convert them all. UNDEFINED is what a context starts with and cannot be
// drawn.
enum D3D11_PRIMITIVE_TOPOLOGY : uint32_t {
  D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED = 0,
  D3D11_PRIMITIVE_TOPOLOGY_POINTLIST = 1,
  D3D11_PRIMITIVE_TOPOLOGY_LINELIST = 2,
  D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP = 3,
  D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST = 4,
  D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP = 5,
  D3D11_PRIMITIVE_TOPOLOGY_LINELIST_ADJ = 10,
  D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP_ADJ = 11,
  D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST_ADJ = 12,
  D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP_ADJ = 13,
};

// Per-vertex data advances with the vertex index, per-instance data with the instance number.
enum D3D11_INPUT_CLASSIFICATION : uint32_t {
  D3D11_INPUT_PER_VERTEX_DATA = 0,
  D3D11_INPUT_PER_INSTANCE_DATA = 1,
};
// A sentinel for AlignedByteOffset: the element follows the previous one in its slot. After an
// R32G32B32_FLOAT at offset 0, the next element lands at 12.
constexpr UINT D3D11_APPEND_ALIGNED_ELEMENT = 0xffffffffu;

// No mode has the value 0, so a zeroed rasterizer description is not valid. The order is also the
// reverse of Vulkan's, where fill is 0 and line is 1.
enum D3D11_FILL_MODE : uint32_t { D3D11_FILL_WIREFRAME = 2, D3D11_FILL_SOLID = 3 };
enum D3D11_CULL_MODE : uint32_t { D3D11_CULL_NONE = 1, D3D11_CULL_FRONT = 2, D3D11_CULL_BACK = 3 };

// The order equals VkCompareOp, which starts at 0, so subtracting 1 converts: LESS_EQUAL 4 becomes
// 3. The new value is on the left of the comparison, so LESS passes when the incoming depth is
// below the stored one.
enum D3D11_COMPARISON_FUNC : uint32_t {
  D3D11_COMPARISON_NEVER = 1,
  D3D11_COMPARISON_LESS = 2,
  D3D11_COMPARISON_EQUAL = 3,
  D3D11_COMPARISON_LESS_EQUAL = 4,
  D3D11_COMPARISON_GREATER = 5,
  D3D11_COMPARISON_NOT_EQUAL = 6,
  D3D11_COMPARISON_GREATER_EQUAL = 7,
  D3D11_COMPARISON_ALWAYS = 8,
};

enum D3D11_DEPTH_WRITE_MASK : uint32_t { D3D11_DEPTH_WRITE_MASK_ZERO = 0, D3D11_DEPTH_WRITE_MASK_ALL = 1 };

// SAT variants stop at 0 or 255, whereas INCR and DECR wrap, so 255 + 1 gives 0. The order is that
// of VkStencilOp, shifted up by one.
enum D3D11_STENCIL_OP : uint32_t {
  D3D11_STENCIL_OP_KEEP = 1,
  D3D11_STENCIL_OP_ZERO = 2,
  D3D11_STENCIL_OP_REPLACE = 3,
  D3D11_STENCIL_OP_INCR_SAT = 4,
  D3D11_STENCIL_OP_DECR_SAT = 5,
  D3D11_STENCIL_OP_INVERT = 6,
  D3D11_STENCIL_OP_INCR = 7,
  D3D11_STENCIL_OP_DECR = 8,
};

// Unlike the comparison and stencil lists, this order departs from Vulkan's: SRC_ALPHA is 5 here,
// whereas VkBlendFactor has the destination colour factors before it. Conversion takes a case for
// each value. The SRC1 factors read the pixel shader's second colour output.
enum D3D11_BLEND : uint32_t {
  D3D11_BLEND_ZERO = 1,
  D3D11_BLEND_ONE = 2,
  D3D11_BLEND_SRC_COLOR = 3,
  D3D11_BLEND_INV_SRC_COLOR = 4,
  D3D11_BLEND_SRC_ALPHA = 5,
  D3D11_BLEND_INV_SRC_ALPHA = 6,
  D3D11_BLEND_DEST_ALPHA = 7,
  D3D11_BLEND_INV_DEST_ALPHA = 8,
  D3D11_BLEND_DEST_COLOR = 9,
  D3D11_BLEND_INV_DEST_COLOR = 10,
  D3D11_BLEND_SRC_ALPHA_SAT = 11,
  D3D11_BLEND_BLEND_FACTOR = 14,
  D3D11_BLEND_INV_BLEND_FACTOR = 15,
  D3D11_BLEND_SRC1_COLOR = 16,
  D3D11_BLEND_INV_SRC1_COLOR = 17,
  D3D11_BLEND_SRC1_ALPHA = 18,
  D3D11_BLEND_INV_SRC1_ALPHA = 19,
};

// Subtract is source minus destination and REV_SUBTRACT the reverse. MIN and MAX ignore the blend
// factors.
enum D3D11_BLEND_OP : uint32_t {
  D3D11_BLEND_OP_ADD = 1,
  D3D11_BLEND_OP_SUBTRACT = 2,
  D3D11_BLEND_OP_REV_SUBTRACT = 3,
  D3D11_BLEND_OP_MIN = 4,
  D3D11_BLEND_OP_MAX = 5,
};

// The bits coincide with VkColorComponentFlagBits, red 1 through alpha 8, so a mask carries over
// unchanged. ALL is the sum, 1 + 2 + 4 + 8.
enum D3D11_COLOR_WRITE_ENABLE : uint32_t {
  D3D11_COLOR_WRITE_ENABLE_RED = 1,
  D3D11_COLOR_WRITE_ENABLE_GREEN = 2,
  D3D11_COLOR_WRITE_ENABLE_BLUE = 4,
  D3D11_COLOR_WRITE_ENABLE_ALPHA = 8,
  D3D11_COLOR_WRITE_ENABLE_ALL = 15,
};

// The value is built from bits: 0x1 for linear mip, 0x4 for linear magnification, 0x10 for linear
// minification, 0x40 for anisotropy and 0x80 for comparison. So 0x94 is comparison with linear min
// and mag and point mip, and 0xd5 is 0x80 | 0x55.
enum D3D11_FILTER : uint32_t {
  D3D11_FILTER_MIN_MAG_MIP_POINT = 0,
  D3D11_FILTER_MIN_MAG_POINT_MIP_LINEAR = 0x1,
  D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT = 0x4,
  D3D11_FILTER_MIN_POINT_MAG_MIP_LINEAR = 0x5,
  D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT = 0x10,
  D3D11_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR = 0x11,
  D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT = 0x14,
  D3D11_FILTER_MIN_MAG_MIP_LINEAR = 0x15,
  D3D11_FILTER_ANISOTROPIC = 0x55,
  D3D11_FILTER_COMPARISON_MIN_MAG_MIP_POINT = 0x80,
  D3D11_FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT = 0x94,
  D3D11_FILTER_COMPARISON_MIN_MAG_MIP_LINEAR = 0x95,
  D3D11_FILTER_COMPARISON_ANISOTROPIC = 0xd5,
};

// The modes follow VkSamplerAddressMode, plus one. MIRROR_ONCE mirrors about 0 and then clamps,
// unlike MIRROR, which repeats without end.
enum D3D11_TEXTURE_ADDRESS_MODE : uint32_t {
  D3D11_TEXTURE_ADDRESS_WRAP = 1,
  D3D11_TEXTURE_ADDRESS_MIRROR = 2,
  D3D11_TEXTURE_ADDRESS_CLAMP = 3,
  D3D11_TEXTURE_ADDRESS_BORDER = 4,
  D3D11_TEXTURE_ADDRESS_MIRROR_ONCE = 5,
};

// A combined depth-stencil view can have either part cleared on its own; passing 0x1 | 0x2 = 0x3
// clears both.
enum D3D11_CLEAR_FLAG : uint32_t { D3D11_CLEAR_DEPTH = 0x1, D3D11_CLEAR_STENCIL = 0x2 };

// A read-only part can stay bound for testing while a shader reads the same texture, provided the
// draw does not write that part.
enum D3D11_DSV_FLAG : uint32_t { D3D11_DSV_READ_ONLY_DEPTH = 0x1, D3D11_DSV_READ_ONLY_STENCIL = 0x2 };

// EVENT and TIMESTAMP are marks at a point and are issued with End alone. OCCLUSION and
// TIMESTAMP_DISJOINT cover a span and need Begin first.
enum D3D11_QUERY : uint32_t {
  D3D11_QUERY_EVENT = 0,
  D3D11_QUERY_OCCLUSION = 1,
  D3D11_QUERY_TIMESTAMP = 2,
  D3D11_QUERY_TIMESTAMP_DISJOINT = 3,
};
// Lets GetData poll without submitting pending work. A loop that passes it on each call may wait
// for commands that were never sent.
constexpr UINT D3D11_ASYNC_GETDATA_DONOTFLUSH = 0x1;

enum D3D11_DEVICE_CONTEXT_TYPE : uint32_t {
  D3D11_DEVICE_CONTEXT_IMMEDIATE = 0,
  D3D11_DEVICE_CONTEXT_DEFERRED = 1,
};

// CheckFormatSupport returns these bits combined, so test each needed one: a sampled, blendable
// colour target wants 0x200 | 0x4000 | 0x8000. The values have gaps, such as 0x800 and 0x100000,
// so they cannot be derived by counting entries.
enum D3D11_FORMAT_SUPPORT : uint32_t {
  D3D11_FORMAT_SUPPORT_BUFFER = 0x1,
  D3D11_FORMAT_SUPPORT_IA_VERTEX_BUFFER = 0x2,
  D3D11_FORMAT_SUPPORT_IA_INDEX_BUFFER = 0x4,
  D3D11_FORMAT_SUPPORT_SO_BUFFER = 0x8,
  D3D11_FORMAT_SUPPORT_TEXTURE1D = 0x10,
  D3D11_FORMAT_SUPPORT_TEXTURE2D = 0x20,
  D3D11_FORMAT_SUPPORT_TEXTURE3D = 0x40,
  D3D11_FORMAT_SUPPORT_TEXTURECUBE = 0x80,
  D3D11_FORMAT_SUPPORT_SHADER_LOAD = 0x100,
  D3D11_FORMAT_SUPPORT_SHADER_SAMPLE = 0x200,
  D3D11_FORMAT_SUPPORT_SHADER_SAMPLE_COMPARISON = 0x400,
  D3D11_FORMAT_SUPPORT_MIP = 0x1000,
  D3D11_FORMAT_SUPPORT_MIP_AUTOGEN = 0x2000,
  D3D11_FORMAT_SUPPORT_RENDER_TARGET = 0x4000,
  D3D11_FORMAT_SUPPORT_BLENDABLE = 0x8000,
  D3D11_FORMAT_SUPPORT_DEPTH_STENCIL = 0x10000,
  D3D11_FORMAT_SUPPORT_CPU_LOCKABLE = 0x20000,
  D3D11_FORMAT_SUPPORT_MULTISAMPLE_RESOLVE = 0x40000,
  D3D11_FORMAT_SUPPORT_DISPLAY = 0x80000,
  D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET = 0x200000,
  D3D11_FORMAT_SUPPORT_MULTISAMPLE_LOAD = 0x400000,
  D3D11_FORMAT_SUPPORT_SHADER_GATHER = 0x800000,
  D3D11_FORMAT_SUPPORT_TYPED_UNORDERED_ACCESS_VIEW = 0x2000000,
};

// One bit per sample, all set, so no sample is masked out whatever the target's sample count.
constexpr UINT D3D11_DEFAULT_SAMPLE_MASK = 0xffffffffu;
// The same 8 is written out as the length of D3D11_BLEND_DESC::RenderTarget; the two have to
// agree.
constexpr UINT D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT = 8;
// The slot counts size the arrays in ContextState, so a binding call must keep start + count
// within them: with 14 buffers, start 12 allows at most 2. Per stage they add up to 14 + 128 + 16
// = 158 references, 948 over the six stages.
constexpr UINT D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT = 14;
constexpr UINT D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT = 128;
constexpr UINT D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT = 16;
constexpr UINT D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT = 32;
constexpr UINT D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE = 16;
constexpr UINT D3D11_PS_CS_UAV_REGISTER_COUNT = 8;
constexpr UINT D3D11_SO_BUFFER_SLOT_COUNT = 4;

// DXGI constants
constexpr UINT DXGI_USAGE_SHADER_INPUT = 0x10;
constexpr UINT DXGI_USAGE_RENDER_TARGET_OUTPUT = 0x20;
constexpr UINT DXGI_USAGE_BACK_BUFFER = 0x40;
// Flags for MakeWindowAssociation that turn off DXGI's own handling of the window, here its
// reaction to Alt+Enter, Print Screen or any window change.
constexpr UINT DXGI_MWA_NO_WINDOW_CHANGES = 0x1;
constexpr UINT DXGI_MWA_NO_ALT_ENTER = 0x2;
constexpr UINT DXGI_MWA_NO_PRINT_SCREEN = 0x4;
// Tearing takes two different flags: the swap chain must be created with 0x800, and each Present
// that wants it passes 0x200 with a sync interval of 0.
constexpr UINT DXGI_PRESENT_ALLOW_TEARING = 0x200;
constexpr UINT DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING = 0x800;
// The top bit is clear, so this is a success code and a SUCCEEDED test accepts it; a caller that
// wants to stop drawing while hidden must compare with it directly. The DXGI_ERROR values begin
// with 0x8 and are negative as HRESULT.
constexpr HRESULT DXGI_STATUS_OCCLUDED = static_cast<HRESULT>(0x087A0001u);
constexpr HRESULT DXGI_ERROR_INVALID_CALL = static_cast<HRESULT>(0x887A0001u);
constexpr HRESULT DXGI_ERROR_UNSUPPORTED = static_cast<HRESULT>(0x887A0004u);
constexpr HRESULT DXGI_ERROR_DEVICE_REMOVED = static_cast<HRESULT>(0x887A0005u);
constexpr HRESULT DXGI_ERROR_WAS_STILL_DRAWING = static_cast<HRESULT>(0x887A000Au);

// The flip models start at 3, with 2 left out. They need at least two buffers and allow no
// multisampled back buffer, so multisampled rendering goes to another texture and is resolved.
enum DXGI_SWAP_EFFECT : uint32_t {
  DXGI_SWAP_EFFECT_DISCARD = 0,
  DXGI_SWAP_EFFECT_SEQUENTIAL = 1,
  DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL = 3,
  DXGI_SWAP_EFFECT_FLIP_DISCARD = 4,
};

// ---------------------------------------------------------------- records

struct D3D11_BOX {
  // The lower corner is inside and the upper one outside: a 4x4 area of a 2D texture is left 0,
  // top 0, front 0, right 4, bottom 4, back 1. If back were 0 the box would be empty. Buffers use
  // left and right as byte offsets.
  UINT left, top, front, right, bottom, back;
};

// The origin is the top left corner with y going down, while clip space y points up. Vulkan's clip
// space y points down, so the translation has to flip it once, in the viewport or in the shader.
struct D3D11_VIEWPORT {
  FLOAT TopLeftX, TopLeftY, Width, Height, MinDepth, MaxDepth;
};

// Pitches are in bytes. Initial texture data is an array with one record per subresource, all mips
// of slice 0 first: 3 mips and 2 slices take 6 records, and mip 1 of slice 1 is record 1 + 1 * 3 =
// 4.
struct D3D11_SUBRESOURCE_DATA {
  const void* pSysMem;
  UINT SysMemPitch;
  UINT SysMemSlicePitch;
};

// RowPitch can be larger than the texels of a row need, so code must step by it for each row and
// not copy the image as one block. pData is valid only until Unmap.
struct D3D11_MAPPED_SUBRESOURCE {
  void* pData;
  UINT RowPitch;
  UINT DepthPitch;
};

// ByteWidth must be a multiple of 16 for a constant buffer, so 20 bytes of constants need 32.
// StructureByteStride matters only for structured buffers.
struct D3D11_BUFFER_DESC {
  UINT ByteWidth;
  D3D11_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
  UINT StructureByteStride;
};

// MipLevels 0 asks for the full chain, which for 256x256 is 9 levels, 256 down to 1. A cube has
// ArraySize 6, or a multiple of it for a cube array.
struct D3D11_TEXTURE2D_DESC {
  UINT Width;
  UINT Height;
  UINT MipLevels;
  UINT ArraySize;
  DXGI_FORMAT Format;
  DXGI_SAMPLE_DESC SampleDesc;
  D3D11_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
};

// There is no array size or sample description, since volumes can be neither arrays nor
// multisampled. Depth halves with each mip along with width and height, but not below 1.
struct D3D11_TEXTURE3D_DESC {
  UINT Width;
  UINT Height;
  UINT Depth;
  UINT MipLevels;
  DXGI_FORMAT Format;
  D3D11_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
};

// Positions count elements of the view's format, not bytes: with R32G32B32A32_FLOAT, FirstElement
// 4 starts at byte 64.
struct D3D11_BUFFER_SRV {
  UINT FirstElement;
  UINT NumElements;
};
// MipLevels of 0xffffffff means all levels from MostDetailedMip down. Mip numbers in the shader
// are relative to the view, so level 0 there is MostDetailedMip of the texture.
struct D3D11_TEX2D_SRV {
  UINT MostDetailedMip;
  UINT MipLevels;
};
struct D3D11_TEX2D_ARRAY_SRV {
  UINT MostDetailedMip;
  UINT MipLevels;
  UINT FirstArraySlice;
  UINT ArraySize;
};
// A multisampled texture has a single mip, leaving nothing to select; the field merely keeps the
// record from being empty.
struct D3D11_TEX2DMS_SRV {
  UINT UnusedField_NothingToDefine;
};
struct D3D11_TEX3D_SRV {
  UINT MostDetailedMip;
  UINT MipLevels;
};
struct D3D11_TEXCUBE_SRV {
  UINT MostDetailedMip;
  UINT MipLevels;
};

// ViewDimension must be set to match the union member that is filled, because they share storage:
// MostDetailedMip of one member occupies the same bytes as FirstElement of another. Format has to
// be a typed one when the resource is typeless.
struct D3D11_SHADER_RESOURCE_VIEW_DESC {
  DXGI_FORMAT Format;
  D3D11_SRV_DIMENSION ViewDimension;
  union {
    D3D11_BUFFER_SRV Buffer;
    D3D11_TEX2D_SRV Texture2D;
    D3D11_TEX2D_ARRAY_SRV Texture2DArray;
    D3D11_TEX2DMS_SRV Texture2DMS;
    D3D11_TEX3D_SRV Texture3D;
    D3D11_TEXCUBE_SRV TextureCube;
  };
};

struct D3D11_TEX2D_RTV {
  UINT MipSlice;
};
struct D3D11_TEX2D_ARRAY_RTV {
  UINT MipSlice;
  UINT FirstArraySlice;
  UINT ArraySize;
};
struct D3D11_TEX2DMS_RTV {
  UINT UnusedField_NothingToDefine;
};
// A volume is rendered to by depth slice, and the W range counts slices of the chosen mip: a
// texture 16 deep has just 4 at mip 2.
struct D3D11_TEX3D_RTV {
  UINT MipSlice;
  UINT FirstWSlice;
  UINT WSize;
};

// A target view names one mip, MipSlice, where a shader view has a range. Zero in ArraySize or
// WSize selects no slices, so a single slice needs 1.
struct D3D11_RENDER_TARGET_VIEW_DESC {
  DXGI_FORMAT Format;
  D3D11_RTV_DIMENSION ViewDimension;
  union {
    D3D11_TEX2D_RTV Texture2D;
    D3D11_TEX2D_ARRAY_RTV Texture2DArray;
    D3D11_TEX2DMS_RTV Texture2DMS;
    D3D11_TEX3D_RTV Texture3D;
  };
};

struct D3D11_TEX2D_DSV {
  UINT MipSlice;
};
struct D3D11_TEX2D_ARRAY_DSV {
  UINT MipSlice;
  UINT FirstArraySlice;
  UINT ArraySize;
};
struct D3D11_TEX2DMS_DSV {
  UINT UnusedField_NothingToDefine;
};

// Flags sits ahead of the union and takes D3D11_DSV_FLAG bits; leave it 0 for a writable view.
// Format must be a D format, even when the texture itself was created typeless.
struct D3D11_DEPTH_STENCIL_VIEW_DESC {
  DXGI_FORMAT Format;
  D3D11_DSV_DIMENSION ViewDimension;
  UINT Flags;
  union {
    D3D11_TEX2D_DSV Texture2D;
    D3D11_TEX2D_ARRAY_DSV Texture2DArray;
    D3D11_TEX2DMS_DSV Texture2DMS;
  };
};

struct D3D11_TEX2D_UAV {
  UINT MipSlice;
};
struct D3D11_TEX2D_ARRAY_UAV {
  UINT MipSlice;
  UINT FirstArraySlice;
  UINT ArraySize;
};
struct D3D11_TEX3D_UAV {
  UINT MipSlice;
  UINT FirstWSlice;
  UINT WSize;
};

// Like a target view, this exposes one mip at a time, so a shader writing a whole mip chain needs
// a view for each level.
struct D3D11_UNORDERED_ACCESS_VIEW_DESC {
  DXGI_FORMAT Format;
  D3D11_UAV_DIMENSION ViewDimension;
  union {
    D3D11_TEX2D_UAV Texture2D;
    D3D11_TEX2D_ARRAY_UAV Texture2DArray;
    D3D11_TEX3D_UAV Texture3D;
  };
};

// Elements are matched to shader inputs by semantic name, ignoring case, and index, not by their
// order in the array. The record holds only a pointer to the name. InstanceDataStepRate must be 0
// for per-vertex data; 2 for instance data repeats each value for two instances.
struct D3D11_INPUT_ELEMENT_DESC {
  LPCSTR SemanticName;
  UINT SemanticIndex;
  DXGI_FORMAT Format;
  UINT InputSlot;
  UINT AlignedByteOffset;
  D3D11_INPUT_CLASSIFICATION InputSlotClass;
  UINT InstanceDataStepRate;
};

// StartComponent and ComponentCount pick a run within one four-component output: 1 and 2 take y
// and z, and their sum cannot exceed 4. An entry with a null name leaves a gap in the buffer.
struct D3D11_SO_DECLARATION_ENTRY {
  UINT Stream;
  LPCSTR SemanticName;
  UINT SemanticIndex;
  BYTE StartComponent;
  BYTE ComponentCount;
  BYTE OutputSlot;
};

// With BlendEnable off, the factors and operations are ignored, but RenderTargetWriteMask still
// applies, so a mask of 0 blocks colour output either way.
struct D3D11_RENDER_TARGET_BLEND_DESC {
  BOOL BlendEnable;
  D3D11_BLEND SrcBlend;
  D3D11_BLEND DestBlend;
  D3D11_BLEND_OP BlendOp;
  D3D11_BLEND SrcBlendAlpha;
  D3D11_BLEND DestBlendAlpha;
  D3D11_BLEND_OP BlendOpAlpha;
  UINT8 RenderTargetWriteMask;
};

// When IndependentBlendEnable is FALSE, RenderTarget[0] governs all eight targets and entries 1 to
// 7 are ignored. Code that compares or hashes descriptions should take this into account.
struct D3D11_BLEND_DESC {
  BOOL AlphaToCoverageEnable;
  BOOL IndependentBlendEnable;
  D3D11_RENDER_TARGET_BLEND_DESC RenderTarget[8];
};

// One of three outcomes applies per sample: stencil test failed, stencil passed but depth failed,
// or both passed. StencilFunc compares the reference value on the left with the stored one on the
// right, both after StencilReadMask.
struct D3D11_DEPTH_STENCILOP_DESC {
  D3D11_STENCIL_OP StencilFailOp;
  D3D11_STENCIL_OP StencilDepthFailOp;
  D3D11_STENCIL_OP StencilPassOp;
  D3D11_COMPARISON_FUNC StencilFunc;
};

// Turning DepthEnable off also stops depth writes, whatever DepthWriteMask says. To write depth
// without a real test, keep it on and use COMPARISON_ALWAYS.
struct D3D11_DEPTH_STENCIL_DESC {
  BOOL DepthEnable;
  D3D11_DEPTH_WRITE_MASK DepthWriteMask;
  D3D11_COMPARISON_FUNC DepthFunc;
  BOOL StencilEnable;
  UINT8 StencilReadMask;
  UINT8 StencilWriteMask;
  D3D11_DEPTH_STENCILOP_DESC FrontFace;
  D3D11_DEPTH_STENCILOP_DESC BackFace;
};

// FrontCounterClockwise FALSE makes clockwise triangles front facing, which decides both culling
// and the stencil side. DepthBias is a whole number of smallest depth steps, so its effect depends
// on the depth format. With DepthClipEnable off, depth is clamped to the viewport range instead of
// clipped.
struct D3D11_RASTERIZER_DESC {
  D3D11_FILL_MODE FillMode;
  D3D11_CULL_MODE CullMode;
  BOOL FrontCounterClockwise;
  INT DepthBias;
  FLOAT DepthBiasClamp;
  FLOAT SlopeScaledDepthBias;
  BOOL DepthClipEnable;
  BOOL ScissorEnable;
  BOOL MultisampleEnable;
  BOOL AntialiasedLineEnable;
};

// Some fields depend on others: BorderColor is read when an address mode is BORDER, MaxAnisotropy
// with an anisotropic filter, and ComparisonFunc with a comparison filter. MinLOD and MaxLOD are
// relative to the view's first mip.
struct D3D11_SAMPLER_DESC {
  D3D11_FILTER Filter;
  D3D11_TEXTURE_ADDRESS_MODE AddressU;
  D3D11_TEXTURE_ADDRESS_MODE AddressV;
  D3D11_TEXTURE_ADDRESS_MODE AddressW;
  FLOAT MipLODBias;
  UINT MaxAnisotropy;
  D3D11_COMPARISON_FUNC ComparisonFunc;
  FLOAT BorderColor[4];
  FLOAT MinLOD;
  FLOAT MaxLOD;
};

struct D3D11_QUERY_DESC {
  D3D11_QUERY Query;
  UINT MiscFlags;
};

struct DXGI_MODE_DESC {
  UINT Width;
  UINT Height;
  DXGI_RATIONAL RefreshRate;
  DXGI_FORMAT Format;
  UINT ScanlineOrdering;
  UINT Scaling;
};

// A zero width or height in BufferDesc takes the size of OutputWindow's client area. BufferUsage
// holds DXGI_USAGE bits, not D3D11_BIND flags, whose values differ: a render target is 0x20 in
// both, but shader input is 0x10 here and 0x8 there.
struct DXGI_SWAP_CHAIN_DESC {
  DXGI_MODE_DESC BufferDesc;
  DXGI_SAMPLE_DESC SampleDesc;
  UINT BufferUsage;
  UINT BufferCount;
  HWND OutputWindow;
  BOOL Windowed;
  DXGI_SWAP_EFFECT SwapEffect;
  UINT Flags;
};

struct DXGI_ADAPTER_DESC {
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  LUID AdapterLuid;
};

// ---------------------------------------------------------------- interface identifiers

inline constexpr GUID IID_ID3D11DeviceChild = {
    0x1841e5c8, 0x16b0, 0x489b, {0xbc, 0xc8, 0x44, 0xcf, 0xb0, 0xd5, 0xde, 0xae}};
// Identifiers are compared over all 16 bytes, so one changed digit makes an interface query fail
// at run time while the code still compiles. inline constexpr lets each source file include the
// definitions and share a single object.
inline constexpr GUID IID_ID3D11Device = {0xdb6f6ddb, 0xac77, 0x4e88, {0x82, 0x53, 0x81, 0x9d, 0xf9, 0xbb, 0xf1, 0x40}};
inline constexpr GUID IID_ID3D11DeviceContext = {
    0xc0bfa96c, 0xe089, 0x44fb, {0x8e, 0xaf, 0x26, 0xf8, 0x79, 0x61, 0x90, 0xda}};
inline constexpr GUID IID_ID3D11Resource = {
    0xdc8e63f3, 0xd12b, 0x4952, {0xb4, 0x7b, 0x5e, 0x45, 0x02, 0x6a, 0x86, 0x2d}};
inline constexpr GUID IID_ID3D11Buffer = {0x48570b85, 0xd1ee, 0x4fcd, {0xa2, 0x50, 0xeb, 0x35, 0x07, 0x22, 0xb0, 0x37}};
inline constexpr GUID IID_ID3D11Texture2D = {
    0x6f15aaf2, 0xd208, 0x4e89, {0x9a, 0xb4, 0x48, 0x95, 0x35, 0xd3, 0x4f, 0x9c}};
inline constexpr GUID IID_ID3D11Texture3D = {
    0x037e866e, 0xf56d, 0x4357, {0xa8, 0xaf, 0x9d, 0xab, 0xbe, 0x6e, 0x25, 0x0e}};
inline constexpr GUID IID_ID3D11View = {0x839d1216, 0xbb2e, 0x412b, {0xb7, 0xf4, 0xa9, 0xdb, 0xeb, 0xe0, 0x8e, 0xd1}};
inline constexpr GUID IID_ID3D11ShaderResourceView = {
    0xb0e06fe0, 0x8192, 0x4e1a, {0xb1, 0xca, 0x36, 0xd7, 0x41, 0x47, 0x10, 0xb2}};
inline constexpr GUID IID_ID3D11RenderTargetView = {
    0xdfdba067, 0x0b8d, 0x4865, {0x87, 0x5b, 0xd7, 0xb4, 0x51, 0x6c, 0xc1, 0x64}};
inline constexpr GUID IID_ID3D11DepthStencilView = {
    0x9fdac92a, 0x1876, 0x48c3, {0xaf, 0xad, 0x25, 0xb9, 0x4f, 0x84, 0xa9, 0xb6}};
inline constexpr GUID IID_ID3D11UnorderedAccessView = {
    0x28acf509, 0x7f5c, 0x48f6, {0x86, 0x11, 0xf3, 0x16, 0x01, 0x0a, 0x63, 0x80}};
inline constexpr GUID IID_IDXGIObject = {0xaec22fb8, 0x76f3, 0x4639, {0x9b, 0xe0, 0x28, 0xeb, 0x43, 0xa6, 0x7a, 0x2e}};
inline constexpr GUID IID_IDXGIDevice = {0x54ec77fa, 0x1377, 0x44e6, {0x8c, 0x32, 0x88, 0xfd, 0x5f, 0x44, 0xc8, 0x4c}};
inline constexpr GUID IID_IDXGIAdapter = {0x2411e7e1, 0x12ac, 0x4ccf, {0xbd, 0x14, 0x97, 0x98, 0xe8, 0x53, 0x4d, 0xc0}};
inline constexpr GUID IID_IDXGIAdapter3 = {
    0x645967a4, 0x1392, 0x4310, {0xa7, 0x98, 0x80, 0x53, 0xce, 0x3e, 0x93, 0xfd}};
inline constexpr GUID IID_IDXGIFactory = {0x7b7166ec, 0x21c7, 0x44ae, {0xb2, 0x1a, 0xc9, 0xae, 0x32, 0x1a, 0xe3, 0x69}};
inline constexpr GUID IID_IDXGISwapChain = {
    0x310d36a0, 0xd2e7, 0x4c0a, {0xaa, 0x04, 0x6a, 0x9d, 0x23, 0xb8, 0x88, 0x6a}};

// ---------------------------------------------------------------- interfaces

struct ID3D11Device;

// GetDevice hands out its result under the usual COM rule: the reference returned through the
// pointer belongs to the caller, who must release it. The getters for other objects follow the
// same rule.
struct ID3D11DeviceChild : IUnknown {
  virtual void GetDevice(ID3D11Device** device) = 0;
};

// GetType lets code holding just the base learn which interface it may convert to before calling
// that interface's own GetDesc, since the three GetDesc methods take different records.
struct ID3D11Resource : ID3D11DeviceChild {
  virtual void GetType(D3D11_RESOURCE_DIMENSION* dimension) = 0;
};

struct ID3D11Buffer : ID3D11Resource {
  virtual void GetDesc(D3D11_BUFFER_DESC* desc) = 0;
};

struct ID3D11Texture2D : ID3D11Resource {
  virtual void GetDesc(D3D11_TEXTURE2D_DESC* desc) = 0;
};

struct ID3D11Texture3D : ID3D11Resource {
  virtual void GetDesc(D3D11_TEXTURE3D_DESC* desc) = 0;
};

// A view refers to its resource, so the texture can be reached from a bound view; the reference
// GetResource returns has to be released.
struct ID3D11View : ID3D11DeviceChild {
  virtual void GetResource(ID3D11Resource** resource) = 0;
};

struct ID3D11ShaderResourceView : ID3D11View {
  virtual void GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC* desc) = 0;
};

struct ID3D11RenderTargetView : ID3D11View {
  virtual void GetDesc(D3D11_RENDER_TARGET_VIEW_DESC* desc) = 0;
};

struct ID3D11DepthStencilView : ID3D11View {
  virtual void GetDesc(D3D11_DEPTH_STENCIL_VIEW_DESC* desc) = 0;
};

struct ID3D11UnorderedAccessView : ID3D11View {
  virtual void GetDesc(D3D11_UNORDERED_ACCESS_VIEW_DESC* desc) = 0;
};

// The shader interfaces add no methods. Separate types let the compiler reject a pixel shader
// passed to VSSetShader; StageState::shader keeps just the common ID3D11DeviceChild, so that
// distinction is lost once bound.
struct ID3D11VertexShader : ID3D11DeviceChild {};
struct ID3D11GeometryShader : ID3D11DeviceChild {};
struct ID3D11PixelShader : ID3D11DeviceChild {};
struct ID3D11HullShader : ID3D11DeviceChild {};
struct ID3D11DomainShader : ID3D11DeviceChild {};
struct ID3D11ComputeShader : ID3D11DeviceChild {};
struct ID3D11InputLayout : ID3D11DeviceChild {};
// Class linkage is never created by this layer; the types exist for the
// binding methods' signatures.
struct ID3D11ClassInstance : ID3D11DeviceChild {};
struct ID3D11ClassLinkage : ID3D11DeviceChild {};
// Opaque on purpose: a list comes from FinishCommandList and its one use is ExecuteCommandList.
struct ID3D11CommandList : ID3D11DeviceChild {};

struct ID3D11BlendState : ID3D11DeviceChild {
  virtual void GetDesc(D3D11_BLEND_DESC* desc) = 0;
};
struct ID3D11DepthStencilState : ID3D11DeviceChild {
  virtual void GetDesc(D3D11_DEPTH_STENCIL_DESC* desc) = 0;
};
struct ID3D11RasterizerState : ID3D11DeviceChild {
  virtual void GetDesc(D3D11_RASTERIZER_DESC* desc) = 0;
};
struct ID3D11SamplerState : ID3D11DeviceChild {
  virtual void GetDesc(D3D11_SAMPLER_DESC* desc) = 0;
};

// GetDataSize tells how large a buffer to give GetData, as the result type varies with the query
// kind.
struct ID3D11Asynchronous : ID3D11DeviceChild {
  virtual UINT GetDataSize() = 0;
};
struct ID3D11Query : ID3D11Asynchronous {
  virtual void GetDesc(D3D11_QUERY_DESC* desc) = 0;
};
// Being a query, a predicate is bracketed by Begin and End like one; SetPredication can then make
// later work depend on its result.
struct ID3D11Predicate : ID3D11Query {};

struct ID3D11DeviceContext : ID3D11DeviceChild {
  // vertex stage
  virtual void VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
  // The range covers slots start to start + count - 1, and slots outside it keep their bindings. A
  // null entry in the array unbinds its slot. The other Set methods with start and count work the
  // same way.
  virtual void VSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) = 0;
  virtual void VSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) = 0;
  virtual void VSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) = 0;
  virtual void VSGetShader(ID3D11VertexShader** shader, ID3D11ClassInstance** instances, UINT* count) = 0;
  // Fills count entries, with null for empty slots. Each non-null one carries a reference to
  // release, which is easily forgotten when saving and restoring state.
  virtual void VSGetConstantBuffers(UINT start, UINT count, ID3D11Buffer** buffers) = 0;
  virtual void VSGetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView** views) = 0;
  virtual void VSGetSamplers(UINT start, UINT count, ID3D11SamplerState** samplers) = 0;
  // geometry stage
  virtual void GSSetShader(ID3D11GeometryShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
  virtual void GSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) = 0;
  virtual void GSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) = 0;
  virtual void GSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) = 0;
  virtual void GSGetShader(ID3D11GeometryShader** shader, ID3D11ClassInstance** instances, UINT* count) = 0;
  virtual void GSGetConstantBuffers(UINT start, UINT count, ID3D11Buffer** buffers) = 0;
  virtual void GSGetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView** views) = 0;
  virtual void GSGetSamplers(UINT start, UINT count, ID3D11SamplerState** samplers) = 0;
  // pixel stage
  virtual void PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
  virtual void PSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) = 0;
  virtual void PSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) = 0;
  virtual void PSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) = 0;
  virtual void PSGetShader(ID3D11PixelShader** shader, ID3D11ClassInstance** instances, UINT* count) = 0;
  virtual void PSGetConstantBuffers(UINT start, UINT count, ID3D11Buffer** buffers) = 0;
  virtual void PSGetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView** views) = 0;
  virtual void PSGetSamplers(UINT start, UINT count, ID3D11SamplerState** samplers) = 0;
  // hull and domain stages (bindable and readable; never used by draws here)
  virtual void HSSetShader(ID3D11HullShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
  virtual void HSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) = 0;
  virtual void HSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) = 0;
  virtual void HSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) = 0;
  virtual void HSGetShader(ID3D11HullShader** shader, ID3D11ClassInstance** instances, UINT* count) = 0;
  virtual void HSGetConstantBuffers(UINT start, UINT count, ID3D11Buffer** buffers) = 0;
  virtual void HSGetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView** views) = 0;
  virtual void HSGetSamplers(UINT start, UINT count, ID3D11SamplerState** samplers) = 0;
  virtual void DSSetShader(ID3D11DomainShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
  virtual void DSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) = 0;
  virtual void DSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) = 0;
  virtual void DSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) = 0;
  virtual void DSGetShader(ID3D11DomainShader** shader, ID3D11ClassInstance** instances, UINT* count) = 0;
  virtual void DSGetConstantBuffers(UINT start, UINT count, ID3D11Buffer** buffers) = 0;
  virtual void DSGetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView** views) = 0;
  virtual void DSGetSamplers(UINT start, UINT count, ID3D11SamplerState** samplers) = 0;
  // compute stage
  virtual void CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
  virtual void CSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) = 0;
  virtual void CSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) = 0;
  virtual void CSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) = 0;
  // initial_counts gives the hidden counters of append and counter views, and 0xffffffff keeps a
  // counter as it is. For other views the value is ignored.
  virtual void CSSetUnorderedAccessViews(UINT start, UINT count, ID3D11UnorderedAccessView* const* views,
                                         const UINT* initial_counts) = 0;
  virtual void CSGetShader(ID3D11ComputeShader** shader, ID3D11ClassInstance** instances, UINT* count) = 0;
  virtual void CSGetConstantBuffers(UINT start, UINT count, ID3D11Buffer** buffers) = 0;
  virtual void CSGetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView** views) = 0;
  virtual void CSGetSamplers(UINT start, UINT count, ID3D11SamplerState** samplers) = 0;
  virtual void CSGetUnorderedAccessViews(UINT start, UINT count, ID3D11UnorderedAccessView** views) = 0;
  // input assembler
  virtual void IASetInputLayout(ID3D11InputLayout* layout) = 0;
  // The three arrays run in parallel, entry i describing slot start + i. Strides come from here
  // and not from the input layout, so the same layout can read buffers with different spacing.
  virtual void IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                                  const UINT* offsets) = 0;
  // format is R16_UINT or R32_UINT, and offset is in bytes while a draw's first_index counts
  // indices. With 16-bit indices, offset 32 and first_index 6 start at byte 32 + 6 * 2 = 44.
  virtual void IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) = 0;
  virtual void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) = 0;
  virtual void IAGetInputLayout(ID3D11InputLayout** layout) = 0;
  virtual void IAGetVertexBuffers(UINT start, UINT count, ID3D11Buffer** buffers, UINT* strides, UINT* offsets) = 0;
  virtual void IAGetIndexBuffer(ID3D11Buffer** buffer, DXGI_FORMAT* format, UINT* offset) = 0;
  virtual void IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* topology) = 0;
  // rasterizer
  virtual void RSSetState(ID3D11RasterizerState* state) = 0;
  // Replaces the whole set: viewports from index count upward become undefined, so a call cannot
  // change one and keep the rest.
  virtual void RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) = 0;
  virtual void RSSetScissorRects(UINT count, const D3D11_RECT* rects) = 0;
  virtual void RSGetState(ID3D11RasterizerState** state) = 0;
  // count goes both ways: the caller passes the room in the array and gets back the number
  // written. A null array asks for the number alone.
  virtual void RSGetViewports(UINT* count, D3D11_VIEWPORT* viewports) = 0;
  virtual void RSGetScissorRects(UINT* count, D3D11_RECT* rects) = 0;
  // output merger
  virtual void OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views, ID3D11DepthStencilView* depth) = 0;
  // Targets and unordered views share one set of output slots, so uav_start must not be below
  // count: with 2 targets the first free slot is 2.
  virtual void OMSetRenderTargetsAndUnorderedAccessViews(UINT count, ID3D11RenderTargetView* const* views,
                                                         ID3D11DepthStencilView* depth, UINT uav_start, UINT uav_count,
                                                         ID3D11UnorderedAccessView* const* uavs,
                                                         const UINT* initial_counts) = 0;
  // A null state selects the default, which is no blending, and a null factor stands for all ones,
  // the initial value of ContextState::blend_factor.
  virtual void OMSetBlendState(ID3D11BlendState* state, const FLOAT factor[4], UINT sample_mask) = 0;
  virtual void OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencil_ref) = 0;
  virtual void OMGetRenderTargets(UINT count, ID3D11RenderTargetView** views, ID3D11DepthStencilView** depth) = 0;
  virtual void OMGetRenderTargetsAndUnorderedAccessViews(UINT count, ID3D11RenderTargetView** views,
                                                         ID3D11DepthStencilView** depth, UINT uav_start, UINT uav_count,
                                                         ID3D11UnorderedAccessView** uavs) = 0;
  virtual void OMGetBlendState(ID3D11BlendState** state, FLOAT factor[4], UINT* sample_mask) = 0;
  virtual void OMGetDepthStencilState(ID3D11DepthStencilState** state, UINT* stencil_ref) = 0;
  // stream output and predication (recorded; no draw of this layer writes stream output)
  virtual void SOSetTargets(UINT count, ID3D11Buffer* const* buffers, const UINT* offsets) = 0;
  virtual void SOGetTargets(UINT count, ID3D11Buffer** buffers) = 0;
  // Work is skipped when the predicate's result equals value; a null predicate turns the condition
  // off.
  virtual void SetPredication(ID3D11Predicate* predicate, BOOL value) = 0;
  virtual void GetPredication(ID3D11Predicate** predicate, BOOL* value) = 0;
  // work
  virtual void Draw(UINT vertex_count, UINT first_vertex) = 0;
  // base_vertex is added to each index after it is read, and is signed so that meshes sharing one
  // vertex buffer can use small indices. Index 5 with base 100 fetches vertex 105.
  virtual void DrawIndexed(UINT index_count, UINT first_index, INT base_vertex) = 0;
  // The arguments count thread groups, not threads: a shader with 8x8 groups needs 32 by 18 for
  // 256x144. Any zero means no work.
  virtual void Dispatch(UINT x, UINT y, UINT z) = 0;
  // A subresource number is mip + slice * mip count, so mip 2 of slice 1 in a texture with 5 mips
  // is 7. Each successful Map needs an Unmap of the same subresource, and the GPU must not use the
  // resource in between.
  virtual HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                      D3D11_MAPPED_SUBRESOURCE* mapped) = 0;
  virtual void Unmap(ID3D11Resource* resource, UINT subresource) = 0;
  // A null box updates the whole subresource. data points at the first byte for the box, not for
  // the texture, and the pitches describe that source memory.
  virtual void UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box, const void* data,
                                 UINT row_pitch, UINT depth_pitch) = 0;
  // Both resources must match in type, size and mip count, with formats from the same family; it
  // neither scales nor converts.
  virtual void CopyResource(ID3D11Resource* dst, ID3D11Resource* src) = 0;
  // x, y and z place the region in the destination, while box selects it in the source. Source and
  // destination must not be the same subresource.
  virtual void CopySubresourceRegion(ID3D11Resource* dst, UINT dst_sub, UINT x, UINT y, UINT z, ID3D11Resource* src,
                                     UINT src_sub, const D3D11_BOX* box) = 0;
  // Averages the samples of src into a single-sampled dst. format says how to read the bits, which
  // matters when the textures are typeless.
  virtual void ResolveSubresource(ID3D11Resource* dst, UINT dst_sub, ID3D11Resource* src, UINT src_sub,
                                  DXGI_FORMAT format) = 0;
  virtual void GenerateMips(ID3D11ShaderResourceView* view) = 0;
  virtual void ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) = 0;
  // The flags choose which parts are cleared, and the value for a part not chosen is ignored.
  virtual void ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, UINT8 stencil) = 0;
  virtual void Begin(ID3D11Asynchronous* async) = 0;
  virtual void End(ID3D11Asynchronous* async) = 0;
  // A result that is not ready gives S_FALSE, which passes a SUCCEEDED test, so compare with S_OK
  // before using data.
  virtual HRESULT GetData(ID3D11Asynchronous* async, void* data, UINT size, UINT flags) = 0;
  virtual void Flush() = 0;
  // A list starts from default state and inherits nothing from this context. With restore_state
  // FALSE the context is left cleared afterwards and the caller must bind again.
  virtual void ExecuteCommandList(ID3D11CommandList* list, BOOL restore_state) = 0;
  virtual void ClearState() = 0;
  virtual D3D11_DEVICE_CONTEXT_TYPE GetType() = 0;
  // Meant for deferred contexts: it closes the recording and returns it as a list. The immediate
  // context answers with DXGI_ERROR_INVALID_CALL.
  virtual HRESULT FinishCommandList(BOOL restore_state, ID3D11CommandList** list) = 0;
};

struct ID3D11Device : IUnknown {
  // data may be null, leaving the contents undefined, except for IMMUTABLE usage, which cannot be
  // filled later.
  virtual HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                               ID3D11Buffer** buffer) = 0;
  virtual HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                  ID3D11Texture2D** texture) = 0;
  virtual HRESULT CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                  ID3D11Texture3D** texture) = 0;
  // A null desc gives a view of the whole resource in its own format, which therefore cannot work
  // for a typeless one.
  virtual HRESULT CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                           ID3D11ShaderResourceView** view) = 0;
  virtual HRESULT CreateUnorderedAccessView(ID3D11Resource* resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                            ID3D11UnorderedAccessView** view) = 0;
  virtual HRESULT CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                         ID3D11RenderTargetView** view) = 0;
  virtual HRESULT CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                         ID3D11DepthStencilView** view) = 0;
  // The bytecode is that of a vertex shader and serves to check the elements against its input
  // signature. The layout can then be used with other shaders that have the same signature.
  virtual HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* bytecode,
                                    SIZE_T length, ID3D11InputLayout** layout) = 0;
  virtual HRESULT CreateVertexShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                     ID3D11VertexShader** shader) = 0;
  virtual HRESULT CreateGeometryShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                       ID3D11GeometryShader** shader) = 0;
  // strides has one entry per output buffer, and rasterized_stream names the stream that goes on
  // to the rasterizer.
  virtual HRESULT CreateGeometryShaderWithStreamOutput(const void* bytecode, SIZE_T length,
                                                       const D3D11_SO_DECLARATION_ENTRY* entries, UINT entry_count,
                                                       const UINT* strides, UINT stride_count, UINT rasterized_stream,
                                                       ID3D11ClassLinkage* linkage, ID3D11GeometryShader** shader) = 0;
  virtual HRESULT CreatePixelShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                    ID3D11PixelShader** shader) = 0;
  virtual HRESULT CreateComputeShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                      ID3D11ComputeShader** shader) = 0;
  virtual HRESULT CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) = 0;
  virtual HRESULT CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** state) = 0;
  virtual HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state) = 0;
  virtual HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) = 0;
  virtual HRESULT CreateQuery(const D3D11_QUERY_DESC* desc, ID3D11Query** query) = 0;
  virtual HRESULT CreateDeferredContext(UINT flags, ID3D11DeviceContext** context) = 0;
  virtual HRESULT CheckFormatSupport(DXGI_FORMAT format, UINT* support) = 0;
  // levels of 0 is the answer for an unsupported sample count, so check the number as well as the
  // HRESULT.
  virtual HRESULT CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT samples, UINT* levels) = 0;
  virtual D3D_FEATURE_LEVEL GetFeatureLevel() = 0;
  virtual UINT GetCreationFlags() = 0;
  virtual HRESULT GetDeviceRemovedReason() = 0;
  // There is one immediate context per device; each call returns a new reference to it, not a new
  // context.
  virtual void GetImmediateContext(ID3D11DeviceContext** context) = 0;
};

// ---------------------------------------------------------------- DXGI

struct IDXGIObject : IUnknown {
  // Climbs the DXGI chain: from a device the parent is its adapter, and from an adapter the
  // factory that listed it. riid names the interface wanted for the parent.
  virtual HRESULT GetParent(REFIID riid, void** parent) = 0;
};

struct IDXGIAdapter : IDXGIObject {
  virtual HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) = 0;
};

struct IDXGIDevice : IDXGIObject {
  virtual HRESULT GetAdapter(IDXGIAdapter** adapter) = 0;
};

struct IDXGISwapChain;

struct IDXGIFactory : IDXGIObject {
  virtual HRESULT MakeWindowAssociation(HWND window, UINT flags) = 0;
  virtual HRESULT GetWindowAssociation(HWND* window) = 0;
  // Takes the device as IUnknown, since DXGI is independent of the Direct3D version. The
  // description is not const.
  virtual HRESULT CreateSwapChain(IUnknown* device, DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swap_chain) = 0;
};

struct IDXGISwapChain : IDXGIObject {
  virtual HRESULT GetDevice(REFIID riid, void** device) = 0;
  // sync_interval counts vertical blanks to wait for, and 0 presents without waiting.
  virtual HRESULT Present(UINT sync_interval, UINT flags) = 0;
  virtual HRESULT GetBuffer(UINT index, REFIID riid, void** surface) = 0;
  // Every reference to a back buffer, including views and bindings in a context, has to be
  // released first or the call fails. A count of 0 or a format of UNKNOWN keeps the present one.
  virtual HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) = 0;
  virtual HRESULT GetDesc(DXGI_SWAP_CHAIN_DESC* desc) = 0;
};

// ---------------------------------------------------------------- entry points

struct IDXGIAdapter;

// levels is tried in order, so list the preferred level first; the one obtained is returned
// through level. An explicit adapter goes with D3D_DRIVER_TYPE_UNKNOWN, and sdk_version takes
// D3D11_SDK_VERSION.
HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driver_type, void* software, UINT flags,
                          const D3D_FEATURE_LEVEL* levels, UINT level_count, UINT sdk_version, ID3D11Device** device,
                          D3D_FEATURE_LEVEL* level, ID3D11DeviceContext** context);

// Combines device creation with the swap chain step, so a caller need not walk from the device to
// its factory. Unlike in IDXGIFactory::CreateSwapChain, the description is const.
HRESULT D3D11CreateDeviceAndSwapChain(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driver_type, void* software, UINT flags,
                                      const D3D_FEATURE_LEVEL* levels, UINT level_count, UINT sdk_version,
                                      const DXGI_SWAP_CHAIN_DESC* swap_chain_desc, IDXGISwapChain** swap_chain,
                                      ID3D11Device** device, D3D_FEATURE_LEVEL* level, ID3D11DeviceContext** context);
