// Shared helpers of the Direct3D 11 layer tests: lavapipe selection, a device,
// HLSL compilation, render targets and read-back.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <glob.h>
#include <string>
#include <vector>

#include "d3d11.h"
#include "d3dcompiler.h"

namespace rig {

// Points the Vulkan loader at Mesa's software driver before any device exists.
inline void use_lavapipe() {
  glob_t g{};
  // The wildcard allows for an architecture suffix in the file name, and the first match is used.
  // With no match the environment is left as it was.
  if (glob("/usr/share/vulkan/icd.d/lvp_icd*.json", 0, nullptr, &g) == 0 && g.gl_pathc > 0)
    setenv("VK_ICD_FILENAMES", g.gl_pathv[0], 1);
  // setenv made its own copy of the path, so the glob results can be freed.
  globfree(&g);
}

// Owns one COM reference and releases it on destruction. It never calls AddRef, so copying is
// deleted and ownership can only move.
template <class T>
struct Com {
  T* p = nullptr;
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  Com(Com&& o) noexcept : p(o.p) { o.p = nullptr; }
  Com& operator=(Com&& o) noexcept {
    // Moving onto itself would otherwise release the object and lose the pointer.
    if (this != &o) {
      reset();
      p = o.p;
      o.p = nullptr;
    }
    return *this;
  }
  ~Com() { reset(); }
  void reset() {
    if (p) p->Release();
    p = nullptr;
  }
  // Releases the current object first, because the call that receives this address overwrites the
  // pointer.
  T** put() {
    reset();
    return &p;
  }
  T* operator->() const { return p; }
  T* get() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// A failed compile is recorded as a test failure without stopping the test, and the result is
// empty; callers must check it before use.
inline Com<ID3DBlob> compile(const std::string& src, const char* entry, const char* target,
                             std::string* errors = nullptr) {
  Com<ID3DBlob> code, err;
  HRESULT hr = D3DCompile(src.data(), src.size(), "test", nullptr, nullptr, entry, target, 0, 0, code.put(), err.put());
  if (errors) *errors = err ? static_cast<const char*>(err->GetBufferPointer()) : "";
  if (FAILED(hr)) {
    ADD_FAILURE() << "compile failed: " << (err ? static_cast<const char*>(err->GetBufferPointer()) : "");
    code.reset();
  }
  return code;
}

struct Device {
  Com<ID3D11Device> device;
  Com<ID3D11DeviceContext> ctx;
  Device() {
    // Must run before the device is created, as the Vulkan loader reads the variable when it looks
    // for drivers.
    use_lavapipe();
    D3D_FEATURE_LEVEL level{};
    HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                   device.put(), &level, ctx.put());
    EXPECT_EQ(hr, S_OK);
  }
  // Drops the context while the device is still referenced.
  ~Device() { ctx.reset(); }

  Com<ID3D11Texture2D> texture(UINT w, UINT h, DXGI_FORMAT f, UINT bind, D3D11_USAGE usage = D3D11_USAGE_DEFAULT,
                               UINT cpu = 0, UINT samples = 1, const void* data = nullptr, UINT pitch = 0) {
    D3D11_TEXTURE2D_DESC d{w, h, 1, 1, f, {samples, 0}, usage, bind, cpu, 0};
    D3D11_SUBRESOURCE_DATA init{data, pitch, 0};
    Com<ID3D11Texture2D> t;
    EXPECT_EQ(device->CreateTexture2D(&d, data ? &init : nullptr, t.put()), S_OK);
    return t;
  }

  // Reads subresource 0 of a texture through a staging copy, rows tightly packed.
  std::vector<uint8_t> read(ID3D11Texture2D* t, UINT bytes_per_row_unit = 4) {
    D3D11_TEXTURE2D_DESC d;
    t->GetDesc(&d);
    Com<ID3D11Texture2D> single;
    ID3D11Texture2D* src = t;
    // Staging textures cannot be multisampled, so the samples are first resolved into a plain
    // texture of the same size.
    if (d.SampleDesc.Count > 1) {
      single = texture(d.Width, d.Height, d.Format, 0);
      ctx->ResolveSubresource(single.get(), 0, t, 0, d.Format);
      src = single.get();
    }
    auto staging = texture(d.Width, d.Height, d.Format, 0, D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_READ);
    ctx->CopySubresourceRegion(staging.get(), 0, 0, 0, 0, src, 0, nullptr);
    D3D11_MAPPED_SUBRESOURCE m{};
    EXPECT_EQ(ctx->Map(staging.get(), 0, D3D11_MAP_READ, 0, &m), S_OK);
    std::vector<uint8_t> out(size_t(d.Width) * d.Height * bytes_per_row_unit);
    // Copies row by row, since the mapped rows may be padded to RowPitch.
    for (UINT y = 0; y < d.Height; ++y)
      std::memcpy(out.data() + size_t(y) * d.Width * bytes_per_row_unit,
                  static_cast<uint8_t*>(m.pData) + size_t(y) * m.RowPitch, size_t(d.Width) * bytes_per_row_unit);
    ctx->Unmap(staging.get(), 0);
    return out;
  }
};

}  // namespace rig
