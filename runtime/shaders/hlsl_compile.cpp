/*
 * Turns HLSL source text into compiled shader code and returns it in a reference-counted blob
 * class of its own. d3d_compile puts the macro prefix in front of the source, calls D3DCompile,
 * then passes the code and the messages through convert, which copies each into a Blob. The text
 * builder works apart from this: it appends formatted text to a buffer and stops when the text
 * does not fit.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "shaders.h"

// With the sign bit masked off, 0x7f800000 is infinity, larger patterns are NaN and smaller ones
// finite: minus infinity, 0xff800000, masks to exactly 0x7f800000.
const char pilot_shader_macro_prefix[] =
    "#define isnan(x) ((asuint(x)&0x7fffffffu)>0x7f800000u)\n"
    "#define isinf(x) ((asuint(x)&0x7fffffffu)==0x7f800000u)\n"
    "#define isfinite(x) ((asuint(x)&0x7fffffffu)<0x7f800000u)\n";
static_assert(sizeof pilot_shader_macro_prefix - 1 == pilot_shader_macro_prefix_length);

void pilot_shader_text_append(pilot_shader_text* text, const char* format, ...) {
  // A builder already at or past its capacity has no room for even the terminator.
  if (!text || !text->data || text->used >= text->capacity) pilot_gfx_stop("shader source capacity exceeded");
  const size_t room = text->capacity - text->used;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text->data + text->used, room, format, args);
  va_end(args);
  // vsnprintf returns the length without the terminator, so n == room already means a cut: room 8
  // holds 7 characters.
  if (n < 0 || size_t(n) >= room) pilot_gfx_stop("shader source capacity exceeded");
  text->used += size_t(n);
}

// The extra zero byte terminates text contents and keeps the buffer non-empty at size 0. The
// creator owns the first reference.
Blob::Blob(uint64_t size) : refs_(1), size_(size), bytes_(size_t(size) + 1, 0) {}

HRESULT Blob::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (riid == IID_IUnknown || riid == IID_ID3D10Blob) {
    *out = static_cast<ID3D10Blob*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG Blob::AddRef() { return refs_.fetch_add(1) + 1; }

ULONG Blob::Release() {
  const uint32_t n = refs_.fetch_sub(1) - 1;
  if (n == 0) delete this;
  return n;
}

void* Blob::GetBufferPointer() { return bytes_.data(); }
SIZE_T Blob::GetBufferSize() { return SIZE_T(size_); }

HRESULT d3d_blob_create(size_t size, ID3D10Blob** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The constructor adds 1 to the size, which would wrap to 0 here.
  if (size == SIZE_MAX) return E_OUTOFMEMORY;
  try {
    *out = new Blob(size);
  } catch (const std::exception&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

namespace {

// Moves a compiler blob into one of ours; the compiler's blob is released in every case.
HRESULT convert(ID3DBlob* from, ID3D10Blob** to) {
  if (!to) {
    if (from) from->Release();
    return S_OK;
  }
  if (!from) return S_OK;
  const size_t size = from->GetBufferSize();
  HRESULT hr = d3d_blob_create(size, to);
  if (SUCCEEDED(hr) && size != 0) std::memcpy((*to)->GetBufferPointer(), from->GetBufferPointer(), size);
  from->Release();
  return hr;
}

}  // namespace

HRESULT d3d_compile(const void* source, size_t source_length, const char* source_name, const D3D_SHADER_MACRO* macros,
                    ID3DInclude* include, const char* entry, const char* target, UINT flags1, UINT flags2,
                    ID3D10Blob** code_out, ID3D10Blob** errors_out) {
  if (code_out) *code_out = nullptr;
  if (errors_out) *errors_out = nullptr;
  if (!entry || !target || !source) return E_INVALIDARG;
  if (include) return E_NOTIMPL;  // every generated source is self-contained
  std::string text;
  try {
    text.reserve(pilot_shader_macro_prefix_length + source_length);
    text.append(pilot_shader_macro_prefix, pilot_shader_macro_prefix_length);
    text.append(static_cast<const char*>(source), source_length);
  } catch (const std::exception&) {
    return E_OUTOFMEMORY;
  }
  ID3DBlob* code = nullptr;
  ID3DBlob* errors = nullptr;
  const HRESULT compiled =
      D3DCompile(text.data(), text.size(), source_name, macros, nullptr, entry, target, flags1, flags2, &code, &errors);
  // Both blobs are converted before either result is tested, so an early return cannot leak the
  // second.
  const HRESULT a = convert(code, code_out);
  const HRESULT b = convert(errors, errors_out);
  if (FAILED(a)) return a;
  if (FAILED(b)) return b;
  // A failed compile still reaches this point, with its messages in errors_out.
  return compiled;
}
