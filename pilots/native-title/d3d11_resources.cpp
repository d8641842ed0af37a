// The Direct3D 11 renderer's resources: buffers (through the buffer
// versions), textures with their typeless depth substitutes, views, shaders,
// input layouts and the fixed-function state objects.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "pilots/native-title/buffer_versions.h"
#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/d3d11_backend.h"
#include "d3dcompiler.h"

namespace gfx {
namespace {

// Creates and releases the objects behind the renderer's handles on the device held in gfx::d3d11.
// A create call pairs a small record with a native object and returns null if either cannot be
// made. Textures are counted and can have several owners; the other handles have one release call
// each. A texture's record keeps the format the caller asked for even when a typeless one was
// created, and view creation relies on that to choose the view's format. Buffer writes work
// together with the constant shadow and the version tracking, so map and unmap must be paired
// through these functions.
struct depth_substitute {
  uint32_t depth, typeless, sampled;
};
// A texture created with a depth format cannot be sampled, so each row also gives the typeless
// format to create and the format to read through. D24_UNORM_S8_UINT is created as R24G8_TYPELESS
// and sampled as R24_UNORM_X8_TYPELESS, which shows the depth bits and leaves out the stencil.
constexpr depth_substitute kDepthFormats[] = {
    {DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_FLOAT},
    {DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_R24_UNORM_X8_TYPELESS},
    {DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_R16_UNORM},
};

// Null means that the table has no such depth format. The result points into the constant table
// and is not to be freed.
const depth_substitute* depth_format(uint32_t format) {
  for (const auto& d : kDepthFormats)
    if (d.depth == format) return &d;
  return nullptr;
}

// Both bind flags are needed, so a depth buffer that is not sampled keeps its own format. When
// this is true depth_format is sure to find a row, which is why texture and view creation use its
// result without a null check.
bool sampled_depth(const rhi_texture_description& d) {
  return (d.bind_flags & D3D11_BIND_SHADER_RESOURCE) && (d.bind_flags & D3D11_BIND_DEPTH_STENCIL) &&
         depth_format(d.format);
}

// In these formats one row in memory covers a strip of blocks four pixels high, so callers divide
// the height by four and round up.
bool block_compressed(uint32_t format) { return format == 71 || format == 74 || format == 77 || format == 83; }

void copy_rows(uint8_t* dst, uint32_t dst_pitch, const uint8_t* src, uint32_t src_pitch, uint32_t rows) {
  // Either side may pad its rows, so the shorter pitch is copied: a 256-byte source row into a
  // 320-byte destination row copies 256 bytes and leaves the last 64 untouched. The size_t casts
  // keep the row offsets from wrapping at 32 bits.
  const uint32_t n = std::min(dst_pitch, src_pitch);
  for (uint32_t y = 0; y < rows; ++y) std::memcpy(dst + size_t(y) * dst_pitch, src + size_t(y) * src_pitch, n);
}

}  // namespace

// ---------------------------------------------------------------- buffers

rhi_buffer* d3d11_create_buffer(const rhi_buffer_description* d, const void* data) {
  if (!d3d11.device || !d) return nullptr;
  // The shadow member is left out of the braces and so starts as null.
  auto* b = new (std::nothrow) rhi_buffer{nullptr, *d};
  if (!b) return nullptr;
  D3D11_BUFFER_DESC bd{d->byte_width, D3D11_USAGE(d->usage), d->bind_flags, d->cpu_access, 0, 0};
  D3D11_SUBRESOURCE_DATA init{data, 0, 0};
  if (FAILED(d3d11.device->CreateBuffer(&bd, data ? &init : nullptr, &b->native))) {
    delete b;
    return nullptr;
  }
  // Tracking and the host copy are set up once the native buffer exists, and d3d11_release_buffer
  // undoes both before it releases that buffer.
  pilot_native_cb_version_track(b, 1);
  constant_shadow_create(b);
  return b;
}

void d3d11_release_buffer(rhi_buffer* b) {
  constant_shadow_release(b);
  pilot_native_cb_version_forget(b);
  if (b->native) b->native->Release();
  delete b;
}

void* d3d11_map_buffer(rhi_buffer* b, uint32_t type) {
  // The host copy is asked first. For a buffer or map type it does not handle it gives null, and
  // the map goes through the version tracking instead.
  if (void* copy = constant_shadow_map(b, type)) return copy;
  D3D11_MAPPED_SUBRESOURCE m{};
  if (FAILED(pilot_native_cb_version_map(b, d3d11.context, type, &m))) return nullptr;
  return m.pData;
}

void d3d11_unmap_buffer(rhi_buffer* b) {
  // The unmap has to take the same route as the map. True means that the caller wrote to the host
  // copy, so there is no mapping made below for the context to undo.
  if (constant_shadow_unmap(b)) return;
  d3d11.context->Unmap(b->native, 0);
  pilot_native_cb_version_touch(b);
}

void d3d11_update_buffer(rhi_buffer* b, const void* data) {
  // The update below writes past the host copy, so what the copy knows of the last write would no
  // longer hold.
  constant_shadow_forget(b);
  pilot_native_cb_version_prepare(b);
  // With a null box the whole buffer is replaced, so data must hold byte_width bytes.
  d3d11.context->UpdateSubresource(b->native, 0, nullptr, data, 0, 0);
}

// ---------------------------------------------------------------- textures

rhi_texture* d3d11_create_texture(const rhi_texture_description* d, const rhi_subresource_data* data) {
  if (!d3d11.device || !d) return nullptr;
  // A 3D texture has one subresource per mip whatever its depth, while a 2D array or cube has a
  // full mip chain per slice: 6 faces with 8 mips need 48 entries.
  const uint32_t subresources = d->type == RHI_TEXTURE_3D ? d->mip_levels : d->mip_levels * d->depth_or_array;
  D3D11_SUBRESOURCE_DATA init[96];
  // With more subresources than init can hold, the data is not passed on and the texture is
  // created without contents.
  const bool with_data = data && subresources <= 96;
  if (with_data)
    for (uint32_t i = 0; i < subresources; ++i) init[i] = {data[i].data, data[i].row_pitch, data[i].slice_pitch};
  ID3D11Resource* native = nullptr;
  HRESULT hr;
  if (d->type == RHI_TEXTURE_3D) {
    D3D11_TEXTURE3D_DESC td{d->width,
                            d->height,
                            d->depth_or_array,
                            d->mip_levels,
                            DXGI_FORMAT(d->format),
                            D3D11_USAGE(d->usage),
                            d->bind_flags,
                            d->cpu_access,
                            0};
    ID3D11Texture3D* t = nullptr;
    hr = d3d11.device->CreateTexture3D(&td, with_data ? init : nullptr, &t);
    native = t;
  } else {
    D3D11_TEXTURE2D_DESC td{};
    td.Width = d->width;
    td.Height = d->height;
    td.MipLevels = d->mip_levels;
    td.ArraySize = d->depth_or_array ? d->depth_or_array : 1;
    td.Format = DXGI_FORMAT(d->format);
    // Only the native texture gets the typeless format. The record below stores the description
    // unchanged, and d3d11_create_view looks up the depth format there.
    if (sampled_depth(*d)) td.Format = DXGI_FORMAT(depth_format(d->format)->typeless);
    td.SampleDesc = {d->sample_count ? d->sample_count : 1, d->sample_quality};
    td.Usage = D3D11_USAGE(d->usage);
    td.BindFlags = d->bind_flags;
    td.CPUAccessFlags = d->cpu_access;
    td.MiscFlags = d->cube ? D3D11_RESOURCE_MISC_TEXTURECUBE : 0;
    ID3D11Texture2D* t = nullptr;
    hr = d3d11.device->CreateTexture2D(&td, with_data ? init : nullptr, &t);
    native = t;
  }
  if (FAILED(hr)) return nullptr;
  // The record starts with one reference, the caller's. Without a record the native texture would
  // have no owner, so it is released.
  auto* texture = new (std::nothrow) rhi_texture{native, *d, 1};
  if (!texture) native->Release();
  return texture;
}

rhi_texture* d3d11_retain_texture(rhi_texture* t) {
  // The count is atomic so that owners on different threads can retain and release. The caller
  // must already hold a reference.
  __atomic_add_fetch(&t->references, 1, __ATOMIC_SEQ_CST);
  return t;
}

void d3d11_release_texture(rhi_texture* t) {
  // The call that brings the count to 0 frees the record. Views are not counted, so the texture
  // pointer in a view is invalid from then on.
  if (__atomic_sub_fetch(&t->references, 1, __ATOMIC_SEQ_CST) > 0) return;
  t->native->Release();
  delete t;
}

void d3d11_texture_desc(rhi_texture* t, rhi_texture_description* out) { *out = t->description; }

void d3d11_update_texture(rhi_texture* t, uint32_t sub, const D3D11_BOX* box, const void* data, uint32_t row_pitch,
                          uint32_t depth_pitch) {
  // Direct3D does not allow UpdateSubresource on a dynamic texture, so that kind is mapped and
  // filled by hand.
  if (t->description.usage != D3D11_USAGE_DYNAMIC) {
    d3d11.context->UpdateSubresource(t->native, sub, box, data, row_pitch, depth_pitch);
    return;
  }
  D3D11_MAPPED_SUBRESOURCE m{};
  // Discard gives up the old contents, and neither box nor depth_pitch is used on this path, so
  // data must cover the level in full. A failed map ends the update without an error.
  if (FAILED(d3d11.context->Map(t->native, sub, D3D11_MAP_WRITE_DISCARD, 0, &m))) return;
  // Subresources count through the mips of one slice before the next slice, so the remainder by
  // the mip count is the level. Taking at least 1 avoids a division by zero.
  const uint32_t mips = std::max(t->description.mip_levels, 1u);
  uint32_t rows = std::max(1u, t->description.height >> (sub % mips));
  // Rounding up counts a partly used block row: 10 pixel rows give (10 + 3) >> 2 = 3, and a single
  // row still gives 1.
  if (block_compressed(t->description.format)) rows = (rows + 3) >> 2;
  copy_rows(static_cast<uint8_t*>(m.pData), m.RowPitch, static_cast<const uint8_t*>(data), row_pitch, rows);
  d3d11.context->Unmap(t->native, sub);
}

int d3d11_read_texture(rhi_texture* t, uint32_t sub, void* destination, uint32_t row_pitch) {
  if (!t || t->description.type != RHI_TEXTURE_2D) return -1;
  auto* tex = static_cast<ID3D11Texture2D*>(t->native);
  D3D11_TEXTURE2D_DESC d;
  tex->GetDesc(&d);
  // For an array with 3 mips, sub 5 is level 5 % 3 = 2; at 640 by 480 that level is 160 by 120.
  const uint32_t level = sub % std::max(d.MipLevels, 1u);
  const uint32_t w = std::max(1u, d.Width >> level), h = std::max(1u, d.Height >> level);
  ID3D11Texture2D* temporary = nullptr;
  ID3D11Resource* source = t->native;
  uint32_t source_sub = sub;
  // A multisampled texture cannot be copied into a single-sample staging texture, so it is
  // resolved first. The temporary holds just this level, which is why the source subresource
  // becomes 0.
  if (d.SampleDesc.Count > 1) {
    D3D11_TEXTURE2D_DESC rd{w, h, 1, 1, d.Format, {1, 0}, D3D11_USAGE_DEFAULT, 0, 0, 0};
    if (FAILED(d3d11.device->CreateTexture2D(&rd, nullptr, &temporary))) return -1;
    d3d11.context->ResolveSubresource(temporary, 0, t->native, sub, d.Format);
    source = temporary;
    source_sub = 0;
  }
  const D3D11_TEXTURE2D_DESC want{w, h, 1, 1, d.Format, {1, 0}, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0};
  // One staging texture is kept between calls and reused while size and format stay the same.
  // Comparing bytes works because the description consists of 32-bit members without padding.
  if (!d3d11.staging || std::memcmp(&d3d11.staging_desc, &want, sizeof want) != 0) {
    if (d3d11.staging) d3d11.staging->Release();
    d3d11.staging = nullptr;
    if (FAILED(d3d11.device->CreateTexture2D(&want, nullptr, &d3d11.staging))) {
      d3d11.staging = nullptr;
      if (temporary) temporary->Release();
      return -1;
    }
    d3d11.staging_desc = want;
  }
  d3d11.context->CopySubresourceRegion(d3d11.staging, 0, 0, 0, 0, source, source_sub, nullptr);
  // The runtime keeps the texture alive for the copy already issued, so this reference can go now.
  if (temporary) temporary->Release();
  D3D11_MAPPED_SUBRESOURCE m{};
  // Reading waits for the GPU to finish the copy, so this call can stall the caller.
  if (FAILED(d3d11.context->Map(d3d11.staging, 0, D3D11_MAP_READ, 0, &m))) return -1;
  const uint32_t rows = block_compressed(d.Format) ? (h + 3) >> 2 : h;
  // The destination needs row_pitch bytes for each row, and for block formats the rows are block
  // rows.
  copy_rows(static_cast<uint8_t*>(destination), row_pitch, static_cast<const uint8_t*>(m.pData), m.RowPitch, rows);
  d3d11.context->Unmap(d3d11.staging, 0);
  return 0;
}

int d3d11_copy_region(rhi_texture* dst, rhi_texture* src) {
  if (!dst || !src || dst == src || dst->description.type != RHI_TEXTURE_2D || src->description.type != RHI_TEXTURE_2D)
    return -1;
  D3D11_TEXTURE2D_DESC a, b;
  // The native descriptions are compared, not the records: for a sampled depth texture they hold
  // the typeless format really created. The copy cannot scale, convert or resolve, so any
  // difference is refused.
  static_cast<ID3D11Texture2D*>(dst->native)->GetDesc(&a);
  static_cast<ID3D11Texture2D*>(src->native)->GetDesc(&b);
  if (a.Width != b.Width || a.Height != b.Height || a.Format != b.Format || a.SampleDesc.Count != 1 ||
      b.SampleDesc.Count != 1)
    return -1;
  // This copies subresource 0, the top mip of the first slice; the other levels and slices of the
  // destination stay as they are.
  d3d11.context->CopySubresourceRegion(dst->native, 0, 0, 0, 0, src->native, 0, nullptr);
  return 0;
}

int d3d11_msaa_supported(uint32_t format, uint32_t samples) {
  UINT levels = 0;
  // Without a device the test stops here and the answer is 0.
  return d3d11.device &&
                 SUCCEEDED(d3d11.device->CheckMultisampleQualityLevels(DXGI_FORMAT(format), samples, &levels)) &&
                 levels >= 1
             ? 1
             : 0;
}

// ---------------------------------------------------------------- views

rhi_view* d3d11_create_view(rhi_texture* t, uint32_t kind, const rhi_view_description* d) {
  auto* view = new (std::nothrow) rhi_view{nullptr, kind, t};
  // Deleting null does nothing, so one branch serves both a failed allocation and a missing
  // texture.
  if (!view || !t) {
    delete view;
    return nullptr;
  }
  rhi_view_description local{};
  uint32_t format = 0;
  const bool typeless_depth = sampled_depth(t->description) && kind != RHI_VIEW_RENDER_TARGET;
  if (typeless_depth) {
    if (!d) {
      // Without a description Direct3D would take the view's format from the texture, and a
      // typeless format does not work for that. This default covers the whole mip chain of one
      // slice.
      local = {t->description.format, RHI_DIM_2D, 0, std::max(1u, t->description.mip_levels), 0, 1};
      d = &local;
    }
    const depth_substitute* s = depth_format(t->description.format);
    // The table's format overrides the one in d: a D32_FLOAT texture is sampled as R32_FLOAT and
    // used for depth as D32_FLOAT.
    format = kind == RHI_VIEW_SHADER_RESOURCE ? s->sampled : s->depth;
  } else if (d) {
    format = d->format;
  }
  // A kind that matches no branch below leaves this failure in place, so the caller gets null.
  HRESULT hr = E_FAIL;
  ID3D11Device* dev = d3d11.device;
  if (!d) {
    if (kind == RHI_VIEW_SHADER_RESOURCE)
      hr = dev->CreateShaderResourceView(t->native, nullptr,
                                         reinterpret_cast<ID3D11ShaderResourceView**>(&view->native));
    else if (kind == RHI_VIEW_RENDER_TARGET)
      hr = dev->CreateRenderTargetView(t->native, nullptr, reinterpret_cast<ID3D11RenderTargetView**>(&view->native));
    else if (kind == RHI_VIEW_DEPTH_STENCIL)
      hr = dev->CreateDepthStencilView(t->native, nullptr, reinterpret_cast<ID3D11DepthStencilView**>(&view->native));
  } else if (kind == RHI_VIEW_SHADER_RESOURCE) {
    D3D11_SHADER_RESOURCE_VIEW_DESC s{};
    s.Format = DXGI_FORMAT(format);
    switch (d->dimension) {
      case RHI_DIM_2D_ARRAY:
        s.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
        s.Texture2DArray = {d->first_mip, d->mip_levels, d->first_slice, d->array_size};
        break;
      case RHI_DIM_2D_MS:
        s.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DMS;
        break;
      case RHI_DIM_CUBE:
        s.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBE;
        s.TextureCube = {d->first_mip, d->mip_levels};
        break;
      case RHI_DIM_3D:
        s.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
        s.Texture3D = {d->first_mip, d->mip_levels};
        break;
      default:
        s.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        s.Texture2D = {d->first_mip, d->mip_levels};
    }
    hr = dev->CreateShaderResourceView(t->native, &s, reinterpret_cast<ID3D11ShaderResourceView**>(&view->native));
  } else if (kind == RHI_VIEW_RENDER_TARGET) {
    D3D11_RENDER_TARGET_VIEW_DESC r{};
    r.Format = DXGI_FORMAT(format);
    switch (d->dimension) {
      case RHI_DIM_2D_ARRAY:
      // Render-target views have no cube dimension, so a cube is drawn to as an array with its
      // faces as slices. Depth views below do the same.
      case RHI_DIM_CUBE:
        r.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
        r.Texture2DArray = {d->first_mip, d->first_slice, d->array_size};
        break;
      case RHI_DIM_2D_MS:
        r.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DMS;
        break;
      default:
        r.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
        r.Texture2D = {d->first_mip};
    }
    hr = dev->CreateRenderTargetView(t->native, &r, reinterpret_cast<ID3D11RenderTargetView**>(&view->native));
  } else if (kind == RHI_VIEW_DEPTH_STENCIL) {
    D3D11_DEPTH_STENCIL_VIEW_DESC v{};
    v.Format = DXGI_FORMAT(format);
    switch (d->dimension) {
      case RHI_DIM_2D_ARRAY:
      case RHI_DIM_CUBE:
        v.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2DARRAY;
        v.Texture2DArray = {d->first_mip, d->first_slice, d->array_size};
        break;
      case RHI_DIM_2D_MS:
        v.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2DMS;
        break;
      default:
        v.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
        v.Texture2D = {d->first_mip};
    }
    hr = dev->CreateDepthStencilView(t->native, &v, reinterpret_cast<ID3D11DepthStencilView**>(&view->native));
  }
  if (FAILED(hr)) {
    delete view;
    return nullptr;
  }
  return view;
}

void d3d11_release_view(rhi_view* v) {
  // Forgotten first, because after the release a new view could get the same address. The
  // texture's count is not changed, since the view never held a reference.
  pilot_native_view_facts_forget(v->native);
  v->native->Release();
  delete v;
}

// Adds no reference; a caller that keeps the texture must retain it.
rhi_texture* d3d11_view_resource(rhi_view* v) { return v->texture; }

// ---------------------------------------------------------------- shaders and layouts

namespace {
// The compiler shaders go through and the identity its blobs are cached
// under; start-up installs shader translation's d3d_compile.
rhi_compile_fn g_compile = D3DCompile;
// The characters are constant but the pointer is not: rhi_install_compiler changes it together
// with g_compile, so that blobs of different compilers are not mixed.
const char* kCompileIdentity = "linux-vkd3d21-ieee-v1";
}  // namespace

rhi_shader* d3d11_create_shader(uint32_t stage, const rhi_shader_source* source, char* errors, uint64_t size) {
  D3D_SHADER_MACRO macros[16];
  const D3D_SHADER_MACRO* macro_list = nullptr;
  if (source->macros) {
    uint32_t n = 0;
    // The macros are a flat list of name and value pairs ended by a null name. At most 15 pairs
    // are taken, which leaves room for the null pair that the compiler needs as an end mark.
    for (const char* const* m = source->macros; m[0] && n < 15; m += 2, ++n) macros[n] = {m[0], m[1]};
    macros[n] = {nullptr, nullptr};
    macro_list = macros;
  }
  d3d8_dump_hlsl(source);
  // Starting with empty text lets the failure branch see whether the compiler wrote a message of
  // its own.
  if (errors && size) errors[0] = 0;
  ID3DBlob* code = nullptr;
  void* cached = nullptr;
  size_t cached_size = 0;
  // A hit must hand over memory from malloc, as it is freed with std::free. If no blob can be made
  // for it, code stays null and the shader is compiled as after a miss.
  if (d3d11_shader_cache_get(source, kCompileIdentity, &cached, &cached_size) && cached) {
    if (SUCCEEDED(D3DCreateBlob(cached_size, &code))) std::memcpy(code->GetBufferPointer(), cached, cached_size);
    std::free(cached);
  }
  if (!code) {
    ID3DBlob* messages = nullptr;
    HRESULT hr = g_compile(source->text, source->length, source->name, macro_list, nullptr, source->entry,
                           source->target, source->optimise ? D3DCOMPILE_OPTIMIZATION_LEVEL3 : 0, 0, &code, &messages);
    if (messages) {
      // Messages can also come with a successful compile, so errors may hold warnings although a
      // shader is returned.
      if (errors && size) std::snprintf(errors, size, "%s", static_cast<const char*>(messages->GetBufferPointer()));
      messages->Release();
    }
    if (FAILED(hr) || !code) {
      if (errors && size && !errors[0])
        std::snprintf(errors, size, "D3DCompile failed (0x%08lX)", static_cast<unsigned long>(uint32_t(hr)));
      if (code) code->Release();
      return nullptr;
    }
    d3d11_shader_cache_put(source, kCompileIdentity, code->GetBufferPointer(), code->GetBufferSize());
  }
  // A stage above 2 is stored as 1 and takes the pixel branch below.
  auto* s = new (std::nothrow) rhi_shader{stage > 2 ? 1u : stage, nullptr, nullptr};
  if (!s) {
    code->Release();
    return nullptr;
  }
  HRESULT hr;
  if (s->stage == RHI_STAGE_GEOMETRY) {
    hr = d3d11.device->CreateGeometryShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr,
                                            reinterpret_cast<ID3D11GeometryShader**>(&s->native));
    code->Release();
  } else if (stage) {
    hr = d3d11.device->CreatePixelShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr,
                                         reinterpret_cast<ID3D11PixelShader**>(&s->native));
    code->Release();
  } else {
    hr = d3d11.device->CreateVertexShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr,
                                          reinterpret_cast<ID3D11VertexShader**>(&s->native));
    // Vertex bytecode stays with the shader because d3d11_create_input_layout needs its input
    // signature. The other stages have released theirs by now.
    s->bytecode = code;
  }
  if (FAILED(hr)) {
    if (errors && size)
      std::snprintf(errors, size, "Create%sShader failed (0x%08lX)",
                    s->stage == RHI_STAGE_GEOMETRY ? "Geometry"
                    : stage                        ? "Pixel"
                                                   : "Vertex",
                    static_cast<unsigned long>(uint32_t(hr)));
    if (s->bytecode) s->bytecode->Release();
    delete s;
    return nullptr;
  }
  return s;
}

void d3d11_release_shader(rhi_shader* s) {
  if (s->native) s->native->Release();
  if (s->bytecode) s->bytecode->Release();
  delete s;
}

rhi_input_layout* d3d11_create_input_layout(const rhi_input_element* e, uint32_t count, rhi_shader* shader) {
  // Pixel and geometry shaders keep no bytecode and are refused here. The limit of 32 is the size
  // of the local array.
  if (!shader || !shader->bytecode || count > 32) return nullptr;
  D3D11_INPUT_ELEMENT_DESC desc[32];
  for (uint32_t i = 0; i < count; ++i)
    desc[i] = {e[i].semantic,
               e[i].semantic_index,
               DXGI_FORMAT(e[i].format),
               e[i].slot,
               e[i].offset,
               D3D11_INPUT_PER_VERTEX_DATA,
               0};
  auto* l = new (std::nothrow) rhi_input_layout{nullptr};
  if (!l) return nullptr;
  if (FAILED(d3d11.device->CreateInputLayout(desc, count, shader->bytecode->GetBufferPointer(),
                                             shader->bytecode->GetBufferSize(), &l->native))) {
    delete l;
    return nullptr;
  }
  return l;
}

void d3d11_release_input_layout(rhi_input_layout* l) {
  l->native->Release();
  delete l;
}

// ---------------------------------------------------------------- state objects

rhi_blend_state* d3d11_create_blend_state(const rhi_blend_description* d) {
  auto* s = new (std::nothrow) rhi_blend_state{nullptr};
  if (!s) return nullptr;
  D3D11_BLEND_DESC b{};
  b.AlphaToCoverageEnable = d->alpha_to_coverage ? 1 : 0;
  // With independent blending off Direct3D uses entry 0 for all render targets, so it is the one
  // filled in.
  b.IndependentBlendEnable = 0;
  auto& r = b.RenderTarget[0];
  r.BlendEnable = d->enable ? 1 : 0;
  r.SrcBlend = D3D11_BLEND(d->source);
  r.DestBlend = D3D11_BLEND(d->destination);
  r.BlendOp = D3D11_BLEND_OP(d->operation);
  r.SrcBlendAlpha = D3D11_BLEND(d->source_alpha);
  r.DestBlendAlpha = D3D11_BLEND(d->destination_alpha);
  r.BlendOpAlpha = D3D11_BLEND_OP(d->operation_alpha);
  r.RenderTargetWriteMask = uint8_t(d->write_mask & 0xff);
  if (FAILED(d3d11.device->CreateBlendState(&b, &s->native))) {
    delete s;
    return nullptr;
  }
  return s;
}

rhi_depth_stencil_state* d3d11_create_depth_stencil_state(const D3D11_DEPTH_STENCIL_DESC* d) {
  auto* s = new (std::nothrow) rhi_depth_stencil_state{nullptr};
  if (!s) return nullptr;
  // The caller's description is not modified. Any nonzero flag becomes 1, and any nonzero write
  // mask becomes the full mask.
  D3D11_DEPTH_STENCIL_DESC desc = *d;
  desc.DepthEnable = desc.DepthEnable ? 1 : 0;
  desc.StencilEnable = desc.StencilEnable ? 1 : 0;
  desc.DepthWriteMask = desc.DepthWriteMask ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO;
  if (FAILED(d3d11.device->CreateDepthStencilState(&desc, &s->native))) {
    delete s;
    return nullptr;
  }
  return s;
}

rhi_rasterizer_state* d3d11_create_rasterizer_state(const D3D11_RASTERIZER_DESC* d) {
  auto* s = new (std::nothrow) rhi_rasterizer_state{nullptr};
  if (!s) return nullptr;
  // As with depth-stencil states, a copy is adjusted so that any nonzero flag becomes 1.
  D3D11_RASTERIZER_DESC desc = *d;
  desc.FrontCounterClockwise = desc.FrontCounterClockwise ? 1 : 0;
  desc.DepthClipEnable = desc.DepthClipEnable ? 1 : 0;
  desc.ScissorEnable = desc.ScissorEnable ? 1 : 0;
  desc.MultisampleEnable = desc.MultisampleEnable ? 1 : 0;
  desc.AntialiasedLineEnable = desc.AntialiasedLineEnable ? 1 : 0;
  if (FAILED(d3d11.device->CreateRasterizerState(&desc, &s->native))) {
    delete s;
    return nullptr;
  }
  return s;
}

rhi_sampler_state* d3d11_create_sampler_state(const D3D11_SAMPLER_DESC* d) {
  auto* s = new (std::nothrow) rhi_sampler_state{nullptr};
  if (!s) return nullptr;
  if (FAILED(d3d11.device->CreateSamplerState(d, &s->native))) {
    delete s;
    return nullptr;
  }
  return s;
}

void d3d11_release_blend_state(rhi_blend_state* s) {
  // Direct3D can return one native object for equal descriptions, adding a reference each time, so
  // a record gives back its own reference and other records stay valid.
  s->native->Release();
  delete s;
}
void d3d11_release_depth_stencil_state(rhi_depth_stencil_state* s) {
  s->native->Release();
  delete s;
}
void d3d11_release_rasterizer_state(rhi_rasterizer_state* s) {
  s->native->Release();
  delete s;
}
void d3d11_release_sampler_state(rhi_sampler_state* s) {
  s->native->Release();
  delete s;
}

}  // namespace gfx

extern "C" {

// These three lend the native pointer without adding a reference, and a null handle gives null.
ID3D11Resource* d3d11_texture_resource(rhi_texture* t) { return t ? t->native : nullptr; }
ID3D11Buffer* d3d11_buffer_resource(rhi_buffer* b) { return b ? b->native : nullptr; }
ID3D11View* d3d11_view_native(rhi_view* v) { return v ? v->native : nullptr; }

// The record takes its own reference, so the caller keeps and must still release the one it came
// with. Release the record with d3d11_release_texture.
rhi_texture* d3d11_wrap_texture(ID3D11Resource* resource) {
  if (!resource) return nullptr;
  rhi_texture_description d{};
  D3D11_RESOURCE_DIMENSION dim{};
  resource->GetType(&dim);
  if (dim == D3D11_RESOURCE_DIMENSION_TEXTURE3D) {
    D3D11_TEXTURE3D_DESC t;
    static_cast<ID3D11Texture3D*>(resource)->GetDesc(&t);
    d = {RHI_TEXTURE_3D,    t.Width,     t.Height,         t.Depth, t.MipLevels, uint32_t(t.Format), 0, 0,
         uint32_t(t.Usage), t.BindFlags, t.CPUAccessFlags, 0};
  } else {
    // Whatever is not 3D is read as a 2D texture, so other resource kinds must not be passed in.
    // The format is the native one: a typeless depth texture wrapped here is not recognised by
    // sampled_depth, and its views get no substitute format.
    D3D11_TEXTURE2D_DESC t;
    static_cast<ID3D11Texture2D*>(resource)->GetDesc(&t);
    d = {RHI_TEXTURE_2D,     t.Width,
         t.Height,           t.ArraySize,
         t.MipLevels,        uint32_t(t.Format),
         t.SampleDesc.Count, t.SampleDesc.Quality,
         uint32_t(t.Usage),  t.BindFlags,
         t.CPUAccessFlags,   (t.MiscFlags & D3D11_RESOURCE_MISC_TEXTURECUBE) ? 1u : 0u};
  }
  auto* texture = new (std::nothrow) rhi_texture{resource, d, 1};
  if (texture) resource->AddRef();
  return texture;
}

// Bytecode is not kept between runs: the cache always misses and stores nothing.
int d3d11_shader_cache_get(const rhi_shader_source*, const char*, void** data, size_t* size) {
  // Both outputs are cleared so that a caller does not read old values after the miss.
  if (data) *data = nullptr;
  if (size) *size = 0;
  return 0;
}
void d3d11_shader_cache_put(const rhi_shader_source*, const char*, const void*, size_t) {}

}  // extern "C"

extern "C" void rhi_install_compiler(rhi_compile_fn compile, const char* identity) {
  if (!compile || !identity) pilot_gfx_stop("incomplete shader compiler");
  // Shaders created before this call went through the earlier compiler and are not rebuilt. The
  // identity is kept as a pointer, so its text must stay valid as long as shaders are created.
  gfx::g_compile = compile;
  gfx::kCompileIdentity = identity;
}

extern "C" rhi_compile_fn rhi_installed_compiler() { return gfx::g_compile; }
