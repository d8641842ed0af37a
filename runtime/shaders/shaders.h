// Shader translation: HLSL compilation service shared by every generator
// (the text builder, the Blob class and d3d_compile over D3DCompile).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "d3dcompiler.h"

// Bounded text builder for generated HLSL. The buffer belongs to the
// generator; it never grows, and the text is NUL-terminated after each append.
struct pilot_shader_text {
  char* data;
  size_t used;
  size_t capacity;
};

// printf-style append; overflowing the capacity is a fatal stop
// ("shader source capacity exceeded").
void pilot_shader_text_append(pilot_shader_text* text, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Prepended to every source so that isnan/isinf/isfinite test the raw bits of
// a 32-bit float, whatever the compiler's own floating-point handling.
extern const char pilot_shader_macro_prefix[];
constexpr size_t pilot_shader_macro_prefix_length = 169;

// The program's own blob: size bytes plus one trailing zero, so an error
// message blob reads as a NUL-terminated string.
class Blob final : public ID3D10Blob {
 public:
  explicit Blob(uint64_t size);
  HRESULT QueryInterface(REFIID riid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  void* GetBufferPointer() override;
  SIZE_T GetBufferSize() override;

 private:
  ~Blob() = default;
  std::atomic<uint32_t> refs_;
  uint64_t size_;
  std::vector<uint8_t> bytes_;
};

// Creates a zeroed Blob of `size` bytes with one reference.
HRESULT d3d_blob_create(size_t size, ID3D10Blob** out);

// D3DCompile's contract, with the macro prefix in front of the source and the
// results handed back as Blob objects.
HRESULT d3d_compile(const void* source, size_t source_length, const char* source_name,
                    const D3D_SHADER_MACRO* macros, ID3DInclude* include, const char* entry, const char* target,
                    UINT flags1, UINT flags2, ID3D10Blob** code_out, ID3D10Blob** errors_out);

// Fatal stop of the graphics layer, provided by the graphics backend.
[[noreturn]] void pilot_gfx_stop(const char* message);
