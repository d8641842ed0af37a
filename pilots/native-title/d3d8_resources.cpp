// The host Direct3D 8 device's vertex buffers, textures and surfaces. Each
// object's first field is its method table in the slot order of the
// Direct3D 8 resource interfaces; only the methods the runtime calls do
// work, every other slot stops the runtime with its name. Vertex buffers and
// textures keep a CPU copy that locks write into and unlocks upload.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "pilots/native-title/d3d8_resources.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/render_epochs.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/texture_formats.h"

namespace {

// Builds reference-counted vertex buffers, textures and surfaces on top of rhi objects, and the
// method tables their callers go through. A create function returns the object with one reference;
// the caller then locks it for a pointer into the CPU copy, writes, and unlocks to hand the bytes
// to the rhi object. A surface holds a retained rhi texture plus at most one view of a single mip
// and slice, and its lock slots are stubs. The last release frees the rhi objects and the CPU
// memory together. Reference counts change atomically, but the lock flags are tested and set in
// separate steps, so threads sharing an object must order their locks themselves.
constexpr HRESULT kInvalidArg = HRESULT(0x80070057);
constexpr HRESULT kOutOfMemory = HRESULT(0x8007000E);
constexpr HRESULT kFail = HRESULT(0x80004005);

// A stub slot: stops the runtime naming the method. One function per name,
// so each table slot is its own.
template <const char* const* Names, int Slot>
void stub() {
  pilot_gfx_stop((std::string("unqualified backend method: ") + Names[Slot]).c_str());
}

// The position of a name is its slot number: stub reads Names[Slot], so an entry out of order
// would make the stop message name the wrong method. The same holds for the other name arrays
// below.
constexpr const char* kIbNames[] = {"ib_QueryInterface", "ib_AddRef",      "ib_Release", "ib_GetDevice",
                                    "ib_SetPriority",    "ib_GetPriority", "ib_PreLoad", "ib_GetType",
                                    "ib_Lock",           "ib_Unlock",      "ib_GetDesc"};
constexpr const char* kCubeNames[] = {
    "cube_QueryInterface",    "cube_AddRef",   "cube_Release",   "cube_GetDevice",     "cube_SetPriority",
    "cube_GetPriority",       "cube_PreLoad",  "cube_GetType",   "cube_GetLevelCount", "cube_GetLevelDesc",
    "cube_GetCubeMapSurface", "cube_LockRect", "cube_UnlockRect"};
constexpr const char* kVoltexNames[] = {
    "voltex_QueryInterface", "voltex_AddRef",  "voltex_Release",  "voltex_GetDevice",     "voltex_SetPriority",
    "voltex_GetPriority",    "voltex_PreLoad", "voltex_GetType",  "voltex_GetLevelCount", "voltex_GetLevelDesc",
    "voltex_GetVolumeLevel", "voltex_LockBox", "voltex_UnlockBox"};
constexpr const char* kVolNames[] = {"vol_QueryInterface", "vol_AddRef",  "vol_Release", "vol_GetDevice",
                                     "vol_GetContainer",   "vol_GetDesc", "vol_LockBox", "vol_UnlockBox"};
constexpr const char* kVbNames[] = {"vb_QueryInterface", "vb_AddRef",      "vb_Release", "vb_GetDevice",
                                    "vb_SetPriority",    "vb_GetPriority", "vb_PreLoad", "vb_GetType",
                                    "vb_Lock",           "vb_Unlock",      "vb_GetDesc"};
constexpr const char* kSfNames[] = {"sf_QueryInterface", "sf_AddRef",   "sf_Release",   "sf_GetDevice",
                                    "sf_GetDesc",        "sf_LockRect", "sf_UnlockRect"};
constexpr const char* kTexNames[] = {"tex_QueryInterface", "tex_AddRef",       "tex_Release",         "tex_GetDevice",
                                     "tex_SetPriority",    "tex_GetPriority",  "tex_PreLoad",         "tex_GetType",
                                     "tex_GetLevelCount",  "tex_GetLevelDesc", "tex_GetSurfaceLevel", "tex_LockRect",
                                     "tex_UnlockRect"};

// Turns a typed function pointer into the untyped entry a table stores. The signature is lost, so
// whoever calls through a table must cast back to the exact type, as d3d8_texture_size does.
template <class F>
const void* slot(F f) {
  return reinterpret_cast<const void*>(f);
}

// Shared by all textures, so the notice in d3d8_create_texture appears once per run and names just
// the first format that hit it.
bool printed_unsampled_depth = false;

// Counts the levels from the larger side down to 1: 256 x 64 halves 256 eight times, giving 9. The
// cap is 12, so 2048 gets its full 12 levels, while 4096 would need 13 and stops at 12.
uint32_t full_chain(uint32_t w, uint32_t h) {
  uint32_t larger = w > h ? w : h, levels = 1;
  while (larger >>= 1) ++levels;
  return levels > 12 ? 12 : levels;
}

// Decides both the shader-resource bind flag and whether a view is attempted in
// d3d8_create_texture. The two uses must agree, because Direct3D 11 refuses a shader view of a
// texture created without that flag.
bool sampled_depth_format(uint32_t dxgi) { return dxgi == 40 || dxgi == 45 || dxgi == 55; }

}  // namespace

extern "C" {

// ---------------------------------------------------------------- vertex buffers

ULONG d3d8_vb_AddRef(d3d8_vertex_buffer* vb) { return ULONG(__atomic_add_fetch(&vb->references, 1, __ATOMIC_SEQ_CST)); }

ULONG d3d8_vb_Release(d3d8_vertex_buffer* vb) {
  // The count is lowered and read in one atomic step, so when two threads drop the last two
  // references just one of them sees 0 and frees the object.
  const int32_t left = __atomic_sub_fetch(&vb->references, 1, __ATOMIC_SEQ_CST);
  if (left <= 0) {
    if (vb->buffer) rhi_release_buffer(vb->buffer);
    std::free(vb->storage);
    delete vb;
  }
  return ULONG(left);
}

// The size and flags arguments are ignored. The pointer leads into the CPU copy, so bytes the
// caller leaves alone keep their earlier values, and nothing is read back from the rhi buffer. The
// offset is not checked against the size: the caller must stay inside the buffer. A second lock
// before the unlock fails.
HRESULT d3d8_vb_Lock(d3d8_vertex_buffer* vb, uint32_t offset, uint32_t, void** data, uint32_t) {
  if (!data) return kInvalidArg;
  if (vb->locked) return kFail;
  *data = vb->storage + offset;
  vb->locked = 1;
  return S_OK;
}

HRESULT d3d8_vb_Unlock(d3d8_vertex_buffer* vb) {
  if (!vb->locked) return kFail;
  vb->locked = 0;
  // Set before the upload is tried and cleared only after it is issued. If the rhi is not ready,
  // the unlock still returns S_OK and the flag stays 1, marking the CPU copy as newer than the
  // buffer.
  vb->upload_pending = 1;
  if (rhi_ready() && vb->buffer) {
    // No offset or size is passed, so the update starts from the beginning of the storage even
    // when the lock asked for an offset.
    rhi_update_buffer(vb->buffer, vb->storage);
    vb->upload_pending = 0;
  }
  return S_OK;
}

// ---------------------------------------------------------------- textures

ULONG d3d8_tex_AddRef(d3d8_texture* t) { return ULONG(__atomic_add_fetch(&t->references, 1, __ATOMIC_SEQ_CST)); }

ULONG d3d8_tex_Release(d3d8_texture* t) {
  const int32_t left = __atomic_sub_fetch(&t->references, 1, __ATOMIC_SEQ_CST);
  if (left <= 0) {
    // The view can be null on a live texture, since d3d8_create_texture accepts a depth texture
    // without one. It is released before the texture it looks into.
    if (t->view) rhi_release_view(t->view);
    if (t->texture) rhi_release_texture(t->texture);
    std::free(t->storage);
    delete t;
  }
  return ULONG(left);
}

// d3d8_texture_size calls this through slot 7 and compares the answer with 3, so the two values
// must change together.
uint32_t d3d8_tex_GetType(const d3d8_texture*) { return 3; }

// The rectangle and flags are ignored, and the caller gets the start of the whole level. One flag
// covers the entire texture, so while one level is locked no other level can be.
HRESULT d3d8_tex_LockRect(d3d8_texture* t, uint32_t level, d3d8_locked_rect* out, const void*, uint32_t) {
  if (level >= t->levels || !out) return kInvalidArg;
  if (t->locked) return kFail;
  // Small mips stop at one texel: a width of 64 at level 7 shifts to 0 and becomes 1. The pitch
  // comes from this reduced width, so callers must step rows by the returned pitch and not by that
  // of level 0.
  const uint32_t w = t->width >> level ? t->width >> level : 1;
  out->pitch = int32_t(d3d8_format_row_bytes(t->code, w));
  out->bits = t->storage + d3d8_level_offset(t, level);
  t->locked = 1;
  return S_OK;
}

HRESULT d3d8_tex_UnlockRect(d3d8_texture* t, uint32_t level) {
  if (level >= t->levels || !t->locked) return kFail;
  t->locked = 0;
  const uint32_t w = t->width >> level ? t->width >> level : 1, h = t->height >> level ? t->height >> level : 1;
  pilot_native_epoch_flush_if_pending();  // recorded replicas sample the old texels
  // Sends the full level, with the offset and row size computed as in d3d8_tex_LockRect so that
  // both address the same bytes. The palette number stored by d3d8_set_palette_slot goes along and
  // takes effect here.
  d3d8_upload_level(t->texture, t->code, w, h, level, t->storage + d3d8_level_offset(t, level),
                    d3d8_format_row_bytes(t->code, w), t->palette);
  return S_OK;
}

// ---------------------------------------------------------------- surfaces

ULONG d3d8_sf_AddRef(d3d8_surface* s) { return ULONG(__atomic_add_fetch(&s->references, 1, __ATOMIC_SEQ_CST)); }

ULONG d3d8_sf_Release(d3d8_surface* s) {
  const int32_t left = __atomic_sub_fetch(&s->references, 1, __ATOMIC_SEQ_CST);
  if (left <= 0) {
    // d3d8_create_surface leaves owned_storage null, and free accepts null. The views go before
    // the texture reference that was taken at creation.
    std::free(s->owned_storage);
    if (s->target) rhi_release_view(s->target);
    if (s->depth) rhi_release_view(s->depth);
    if (s->texture) rhi_release_texture(s->texture);
    delete s;
  }
  return ULONG(left);
}

// ---------------------------------------------------------------- tables

const void* const d3d8_vb_methods[11] = {
    (const void*)stub<kVbNames, 0>, slot(d3d8_vb_AddRef),           slot(d3d8_vb_Release),
    (const void*)stub<kVbNames, 3>, (const void*)stub<kVbNames, 4>, (const void*)stub<kVbNames, 5>,
    (const void*)stub<kVbNames, 6>, (const void*)stub<kVbNames, 7>, slot(d3d8_vb_Lock),
    slot(d3d8_vb_Unlock),           (const void*)stub<kVbNames, 10>};
// Every slot is a stub, AddRef and Release included, so any call through this table stops the
// runtime. The cube, volume texture and volume tables below are built the same way.
const void* const d3d8_ib_methods[11] = {
    (const void*)stub<kIbNames, 0>, (const void*)stub<kIbNames, 1>, (const void*)stub<kIbNames, 2>,
    (const void*)stub<kIbNames, 3>, (const void*)stub<kIbNames, 4>, (const void*)stub<kIbNames, 5>,
    (const void*)stub<kIbNames, 6>, (const void*)stub<kIbNames, 7>, (const void*)stub<kIbNames, 8>,
    (const void*)stub<kIbNames, 9>, (const void*)stub<kIbNames, 10>};
// Only the reference count methods work. Description and locking, slots 4 to 6, are stubs.
const void* const d3d8_sf_methods[7] = {(const void*)stub<kSfNames, 0>, slot(d3d8_sf_AddRef),
                                        slot(d3d8_sf_Release),          (const void*)stub<kSfNames, 3>,
                                        (const void*)stub<kSfNames, 4>, (const void*)stub<kSfNames, 5>,
                                        (const void*)stub<kSfNames, 6>};
// Slot positions are the contract: callers index this table by number, so an entry may be replaced
// but not moved. The working slots are 1, 2, 7, 11 and 12.
const void* const d3d8_tex_methods[13] = {(const void*)stub<kTexNames, 0>,  slot(d3d8_tex_AddRef),
                                          slot(d3d8_tex_Release),           (const void*)stub<kTexNames, 3>,
                                          (const void*)stub<kTexNames, 4>,  (const void*)stub<kTexNames, 5>,
                                          (const void*)stub<kTexNames, 6>,  slot(d3d8_tex_GetType),
                                          (const void*)stub<kTexNames, 8>,  (const void*)stub<kTexNames, 9>,
                                          (const void*)stub<kTexNames, 10>, slot(d3d8_tex_LockRect),
                                          slot(d3d8_tex_UnlockRect)};
const void* const d3d8_cube_methods[13] = {
    (const void*)stub<kCubeNames, 0>, (const void*)stub<kCubeNames, 1>,  (const void*)stub<kCubeNames, 2>,
    (const void*)stub<kCubeNames, 3>, (const void*)stub<kCubeNames, 4>,  (const void*)stub<kCubeNames, 5>,
    (const void*)stub<kCubeNames, 6>, (const void*)stub<kCubeNames, 7>,  (const void*)stub<kCubeNames, 8>,
    (const void*)stub<kCubeNames, 9>, (const void*)stub<kCubeNames, 10>, (const void*)stub<kCubeNames, 11>,
    (const void*)stub<kCubeNames, 12>};
const void* const d3d8_voltex_methods[13] = {
    (const void*)stub<kVoltexNames, 0>, (const void*)stub<kVoltexNames, 1>,  (const void*)stub<kVoltexNames, 2>,
    (const void*)stub<kVoltexNames, 3>, (const void*)stub<kVoltexNames, 4>,  (const void*)stub<kVoltexNames, 5>,
    (const void*)stub<kVoltexNames, 6>, (const void*)stub<kVoltexNames, 7>,  (const void*)stub<kVoltexNames, 8>,
    (const void*)stub<kVoltexNames, 9>, (const void*)stub<kVoltexNames, 10>, (const void*)stub<kVoltexNames, 11>,
    (const void*)stub<kVoltexNames, 12>};
const void* const d3d8_vol_methods[8] = {(const void*)stub<kVolNames, 0>, (const void*)stub<kVolNames, 1>,
                                         (const void*)stub<kVolNames, 2>, (const void*)stub<kVolNames, 3>,
                                         (const void*)stub<kVolNames, 4>, (const void*)stub<kVolNames, 5>,
                                         (const void*)stub<kVolNames, 6>, (const void*)stub<kVolNames, 7>};

// ---------------------------------------------------------------- creation

HRESULT d3d8_create_vertex_buffer(uint32_t size, uint32_t value0, uint32_t value1, d3d8_vertex_buffer** out) {
  if (!out) return kInvalidArg;
  auto* vb = new (std::nothrow) d3d8_vertex_buffer{};
  // A zero size still allocates one byte, because calloc may return null for zero bytes and that
  // would be taken for lack of memory below.
  uint8_t* storage = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
  // Either allocation may have failed alone. Both delete and free accept null, so one path cleans
  // up both cases.
  if (!vb || !storage) {
    delete vb;
    std::free(storage);
    return kOutOfMemory;
  }
  rhi_buffer_description d{size, 0, D3D11_BIND_VERTEX_BUFFER, 0};
  vb->buffer = rhi_create_buffer(&d, nullptr);
  if (!vb->buffer) {
    // The storage is not yet attached to vb, so it has to be freed separately. On failure *out is
    // left untouched.
    std::free(storage);
    delete vb;
    return E_FAIL;
  }
  vb->methods = d3d8_vb_methods;
  vb->references = 1;
  vb->size = size;
  vb->value0 = value0;
  vb->value1 = value1;
  vb->storage = storage;
  *out = vb;
  return S_OK;
}

uint32_t d3d8_level_offset(const d3d8_texture* t, uint32_t level) {
  return d3d8_chain_offset(t->code, t->width, t->height, level);
}

HRESULT d3d8_create_texture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, uint32_t code,
                            d3d8_texture** out) {
  if (!width || !height || !out) return kInvalidArg;
  // Zero levels asks for the full chain. This must be settled before the storage size, the rhi
  // texture and the view are worked out, as all three use the count.
  if (!levels) levels = full_chain(width, height);
  auto* t = new (std::nothrow) d3d8_texture{};
  if (!t) return kOutOfMemory;
  t->methods = d3d8_tex_methods;
  t->references = 1;
  t->width = width;
  t->height = height;
  t->levels = levels;
  t->code = code;
  t->dxgi = d3d8_format_dxgi(code);
  t->usage = usage;
  // The offset of the level after the last serves as the size of the whole chain. Width, height
  // and code must already be set, since d3d8_level_offset reads them from t. The added byte keeps
  // the request above zero.
  t->storage = static_cast<uint8_t*>(std::calloc(d3d8_level_offset(t, levels) + 1, 1));
  if (!t->storage) {
    delete t;
    return kOutOfMemory;
  }
  t->row_pitch = d3d8_format_row_bytes(code, width);
  const bool depth = d3d8_format_is_depth(code);
  // For colour textures the two low usage bits land on Direct3D 11 bind flags: usage 1 gives 32,
  // the render-target flag, and adding the shader-resource flag 8 makes 40. Depth textures ignore
  // usage and become shader-readable only in the listed formats.
  const uint32_t bind =
      depth ? D3D11_BIND_DEPTH_STENCIL | (sampled_depth_format(t->dxgi) ? D3D11_BIND_SHADER_RESOURCE : 0)
            : (usage & 3) * 32 + D3D11_BIND_SHADER_RESOURCE;
  rhi_texture_description d{.type = RHI_TEXTURE_2D,
                            .width = width,
                            .height = height,
                            .depth_or_array = 1,
                            .mip_levels = levels,
                            .format = t->dxgi,
                            .sample_count = 1,
                            .sample_quality = 0,
                            .usage = 0,
                            .bind_flags = bind,
                            .cpu_access = 0,
                            .cube = 0};
  t->texture = rhi_create_texture(&d, nullptr);
  if (!t->texture) {
    std::fprintf(stderr, "D3D8: CreateTexture2D failed (fmt=%d %ux%u)\n", int(code), width, height);
    std::free(t->storage);
    delete t;
    return E_FAIL;
  }
  // Depth textures in other formats skip this and are returned with a null view, as their bind
  // flags would not allow one.
  if (!depth || sampled_depth_format(t->dxgi)) {
    rhi_view_description v{t->dxgi, RHI_DIM_2D, 0, levels, 0, 1};
    t->view = rhi_create_view(t->texture, RHI_VIEW_SHADER_RESOURCE, &v);
    if (!t->view) {
      // A colour texture without a view is undone and reported as a failure. A depth texture is
      // kept, since it can still be bound for depth, and its view stays null.
      if (!depth) {
        rhi_release_texture(t->texture);
        std::free(t->storage);
        delete t;
        return E_FAIL;
      }
      if (!printed_unsampled_depth) {
        printed_unsampled_depth = true;
        std::fprintf(stderr, "D3D8: depth texture format %d cannot be sampled here; shadow maps will read nothing\n",
                     int(code));
      }
    }
  }
  *out = t;
  return S_OK;
}

// Returns null when the texture is null or memory runs out. The palette pointer is stored, not
// copied, and never freed by d3d8_sf_Release, so the caller must keep it alive as long as the
// surface uses it.
d3d8_surface* d3d8_create_surface(rhi_texture* texture, uint32_t mip, uint32_t slice, uint32_t width, uint32_t height,
                                  uint32_t code, uint32_t value0, uint32_t flags, uint32_t value1, const void* palette,
                                  uint32_t palette_value) {
  if (!texture) return nullptr;
  auto* s = new (std::nothrow) d3d8_surface{};
  if (!s) return nullptr;
  s->methods = d3d8_sf_methods;
  s->references = 1;
  // The surface takes its own reference, so it stays usable after the d3d8_texture it came from is
  // released.
  s->texture = rhi_retain_texture(texture);
  rhi_texture_description d{};
  rhi_texture_desc(texture, &d);
  // An array needs an array view so that slice can pick the layer; the view then covers that one
  // layer.
  const bool array = d.type == RHI_TEXTURE_2D && d.depth_or_array > 1;
  s->width = width;
  s->height = height;
  s->code = code;
  s->value0 = value0;
  s->flags = flags;
  // Direct3D 11 numbering, where all mips of one slice come before the next slice: mip 2 of slice
  // 1 with 9 levels is 2 + 1 * 9 = 11.
  s->subresource = mip + slice * (d.mip_levels ? d.mip_levels : 1);
  s->value1 = value1;
  s->samples = d.sample_count ? d.sample_count : 1;
  const uint32_t dxgi = d3d8_format_dxgi(code);
  rhi_view_description v{dxgi, array ? RHI_DIM_2D_ARRAY : RHI_DIM_2D, mip, 0, slice, 1};
  // At most one view is made. The depth case is tested first, so a surface that matches it gets no
  // target view even with bit 0 of flags set; one that matches neither test keeps both null.
  if (d3d8_format_is_depth(code) && (dxgi == 55 || dxgi == 45))
    s->depth = rhi_create_view(texture, RHI_VIEW_DEPTH_STENCIL, &v);
  else if (flags & 1)
    s->target = rhi_create_view(texture, RHI_VIEW_RENDER_TARGET, &v);
  // For other codes the palette arguments are dropped and has_palette stays 0.
  if (code == 11 && palette) {
    s->palette = palette;
    s->has_palette = 1;
    s->palette_value = palette_value;
  }
  return s;
}

// ---------------------------------------------------------------- accessors

rhi_texture* d3d8_texture_backend(const d3d8_texture* t) { return t ? t->texture : nullptr; }
// Null means either no texture or a depth texture that has no shader view, so callers must handle
// both.
rhi_view* d3d8_texture_srv(const d3d8_texture* t) { return t ? t->view : nullptr; }

int d3d8_texture_size(const d3d8_texture* t, uint32_t* width, uint32_t* height) {
  if (!t) return 0;
  using get_type_fn = uint32_t (*)(const d3d8_texture*);
  // Asks through the method table instead of assuming the type. The cast must match the signature
  // of d3d8_tex_GetType, and t must point to an object whose first field is such a table.
  if (reinterpret_cast<get_type_fn>(const_cast<void*>(t->methods[7]))(t) != 3) return 0;
  *width = t->width;
  *height = t->height;
  // Width and height are written only on this path. When 0 is returned they keep their old
  // contents, so check the result before using them.
  return 1;
}

uint32_t d3d8_texture_format(const d3d8_texture* t) { return t ? t->code : 0; }

// Only stores the number; texels already uploaded are not touched until the next
// d3d8_tex_UnlockRect. A value above 3 is ignored and the previous slot stays.
void d3d8_set_palette_slot(d3d8_texture* t, uint32_t n) {
  if (t && n <= 3) t->palette = n;
}

}  // extern "C"
