// D3DCompile: HLSL source to this system's shader bytecode (SPIR-V plus the
// reflection the Direct3D 11 layer needs; see shader_blob.h).
#pragma once

#include "d3dcommon.h"

constexpr UINT D3DCOMPILE_DEBUG = 0x1;
constexpr UINT D3DCOMPILE_SKIP_VALIDATION = 0x2;
constexpr UINT D3DCOMPILE_SKIP_OPTIMIZATION = 0x4;
constexpr UINT D3DCOMPILE_PACK_MATRIX_ROW_MAJOR = 0x8;
constexpr UINT D3DCOMPILE_PACK_MATRIX_COLUMN_MAJOR = 0x10;
constexpr UINT D3DCOMPILE_ENABLE_STRICTNESS = 0x800;
constexpr UINT D3DCOMPILE_IEEE_STRICTNESS = 0x2000;
constexpr UINT D3DCOMPILE_OPTIMIZATION_LEVEL0 = 0x4000;
constexpr UINT D3DCOMPILE_OPTIMIZATION_LEVEL1 = 0x0;
constexpr UINT D3DCOMPILE_OPTIMIZATION_LEVEL2 = 0xC000;
constexpr UINT D3DCOMPILE_OPTIMIZATION_LEVEL3 = 0x8000;
constexpr UINT D3DCOMPILE_WARNINGS_ARE_ERRORS = 0x40000;

// Compiles one entry point. Profiles: vs_4_0, vs_4_1, vs_5_0, ps_4_0, ps_4_1,
// ps_5_0, gs_4_0, gs_4_1, gs_5_0, cs_5_0. Include handlers are refused
// (E_NOTIMPL); every source of this system is self-contained. On failure the
// result is E_FAIL and, when errors is given, the compiler's text comes back
// in it (NUL-terminated).
HRESULT D3DCompile(const void* source, SIZE_T source_length, const char* source_name, const D3D_SHADER_MACRO* macros,
                   ID3DInclude* include, const char* entry, const char* target, UINT flags1, UINT flags2,
                   ID3DBlob** code, ID3DBlob** errors);

// A plain blob of bytes with reference counting (what D3DCompile returns).
HRESULT D3DCreateBlob(SIZE_T size, ID3DBlob** blob);
