// Native textures: the table of records behind the layer's textures and
// surfaces (host texture object, target views, content marks, the shared
// image completion record), the creation wrappers, destruction, retained
// images, stage binding with its sampling format, and the uploads into and
// readbacks out of a texture's levels.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "pilots/native-title/d3d11_backend.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_resources.h"
#include "pilots/native-title/gpu_completion.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/hd_replacements.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/native_textures.h"
#include "pilots/native-title/render_epochs.h"
#include "pilots/native-title/render_planes.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/stage_views.h"
#include "pilots/native-title/strip_batch.h"
#include "pilots/native-title/texture_formats.h"

namespace gfx {
namespace {

// Handle 0 means an empty stage. The format starts as the record's own and can then be replaced by
// pilot_gfx_set_sampling_format, so the two may differ.
struct stage_binding {
  uint32_t handle = 0;
  uint32_t format = 0;
};

// A handle is its index in records plus one. Growing the vector moves the records, so a record
// pointer must be fetched again after a texture has been created. Bit n of changed stands for
// stage n. Identities only count up, which tells apart two textures that used the same slot in
// turn.
struct texture_table {
  std::vector<pilot_gfx_native_texture> records;
  stage_binding stages[4];
  uint32_t changed = 0;
  uint64_t identities = 0;
  int (*target_uses)(uint32_t handle) = nullptr;
};
texture_table t;

// The environment is read once, at the first call. Only the exact value "0" turns this off; an
// unset variable leaves it on.
bool operation_owner() {
  static const bool on = [] {
    const char* v = std::getenv("PLOV_PILOT_NATIVE_OPERATION_OWNER");
    return !(v && std::strcmp(v, "0") == 0);
  }();
  return on;
}

// Rows of these codes arrive padded to a multiple of 64 bytes.
bool linear_pitch_code(uint32_t code) {
  return code == 17 || code == 18 || code == 30 || code == 36 || code == 37 || code == 46;
}

// A side never shrinks below 1: at level 3 a size of 8x2 gives 1x1, although 2 >> 3 is 0.
uint32_t level_size(uint32_t size, uint32_t level) { return std::max(1u, size >> level); }

// Drops one reference and clears the caller's pointer. The last release drops the image's render
// plane first, while the record it is looked up by still exists.
void release_image(pilot_gfx_image_record*& image) {
  if (!image) return;
  if (image->references == 0) pilot_gfx_stop("invalid image completion release");
  if (--image->references == 0) {
    pilot_native_image_plane_drop(image);
    delete image;
  }
  image = nullptr;
}

// The result carries its own reference from QueryInterface, which the caller must release. A null
// texture gives null.
ID3D11Texture2D* texture_2d(rhi_texture* texture) {
  ID3D11Resource* r = texture ? d3d11_texture_resource(texture) : nullptr;
  ID3D11Texture2D* out = nullptr;
  if (r && FAILED(r->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&out)))) return nullptr;
  return out;
}

// Writes a kept file: a fresh temporary name, then a rename that never
// replaces an existing file. 1 written, 0 the name exists, -1 failed.
int write_kept(const char* path, const std::vector<uint8_t>& bytes) {
  char temporary[4200];
  // A truncated name would point at a different file, so a path that doesn't fit fails here.
  if (std::snprintf(temporary, sizeof temporary, "%s.%ld.tmp", path, long(getpid())) >= int(sizeof temporary))
    return -1;
  int fd = -1;
  for (uint32_t attempt = 1; fd < 0 && attempt < 64; ++attempt) {
    // O_EXCL makes the open fail if the name is taken, and only that case is retried. The plain
    // name is tried first, then names with .1, .2 and so on, 63 opens in all.
    fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return -1;
    if (fd < 0) std::snprintf(temporary, sizeof temporary, "%s.%ld.%u.tmp", path, long(getpid()), attempt);
  }
  if (fd < 0) return -1;
  size_t done = 0;
  // write may take only part of the data or be interrupted by a signal, so the loop goes on from
  // the bytes already done.
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  bool ok = done == bytes.size();
  // close stands first in the expression so that it runs even after a short write; its own failure
  // also counts.
  ok = close(fd) == 0 && ok;
  if (!ok) {
    unlink(temporary);
    return -1;
  }
  if (renameat2(AT_FDCWD, temporary, AT_FDCWD, path, RENAME_NOREPLACE) != 0) {
    // errno is saved because unlink may overwrite it before it is examined.
    const int error = errno;
    unlink(temporary);
    return error == EEXIST ? 0 : -1;
  }
  return 1;
}

// The uploaded level as read back from the GPU, in a capture file
// "texture-<handle>-level-<level>-<n>.bin" of the capture folder.
void capture_level(const char* folder, uint32_t handle, uint32_t level) {
  // The counter is shared by all textures and levels of the process.
  static uint32_t counter = 0;
  pilot_gfx_native_texture* r = pilot_gfx_native_texture_live(handle);
  const uint32_t code = r->object->code;
  const uint32_t w = level_size(r->object->width, level), h = level_size(r->object->height, level);
  const bool yuv = code == 36 || code == 37;
  const uint32_t rows = d3d8_format_is_block_compressed(code) ? (h + 3) >> 2 : h;
  // Formats 36 and 37 are read back as four bytes per texel, so a 64x32 level gives 8192 bytes.
  // The size must match what pilot_gfx_read_texture expects.
  const uint64_t payload = yuv ? uint64_t(w) * h * 4 : uint64_t(rows) * d3d8_format_row_bytes(code, w);
  std::vector<uint8_t> file;
  try {
    file.resize(32 + size_t(payload));
  } catch (const std::bad_alloc&) {
    pilot_gfx_stop("texture capture allocation/path failed");
  }
  if (HRESULT hr = pilot_gfx_read_texture(handle, level, file.data() + 32, uint32_t(payload)); FAILED(hr))
    pilot_gfx_failure(hr, "graphics_backend", 1521);
  // Eight 32-bit words fill the 32 bytes left free before the payload. Levels of formats 36 and 37
  // are labelled 18, because their payload is already expanded.
  const uint32_t header[8] = {0x5258545Au, 1, handle, level, w, h, yuv ? 18u : code, uint32_t(payload)};
  std::memcpy(file.data(), header, sizeof header);
  // A name that already exists, perhaps from an earlier run, moves on to the next number; a real
  // write failure stops.
  while (true) {
    char path[4200];
    const int n = std::snprintf(path, sizeof path, "%s/texture-%u-level-%u-%u.bin", folder, handle, level, ++counter);
    // The limit of 4096 leaves room in write_kept's 4200-byte buffer for the temporary suffix.
    if (n < 0 || n >= 4096) pilot_gfx_stop("texture capture allocation/path failed");
    const int kept = write_kept(path, file);
    if (kept == 1) return;
    if (kept < 0) pilot_gfx_stop("texture capture write failed");
  }
}

}  // namespace
}  // namespace gfx

using gfx::t;

extern "C" {

void pilot_gfx_set_target_binding_check(int (*uses)(uint32_t handle)) { t.target_uses = uses; }
pilot_gfx_target_binding_check pilot_gfx_installed_target_binding_check() { return t.target_uses; }

// Takes the first slot without an object, or doubles the table, starting at 256. The slot is
// claimed only when the caller stores an object in it, so that must happen before the next call.
// The new image record starts with one reference, owned by this texture.
pilot_gfx_native_texture* pilot_gfx_native_texture_new(uint32_t* handle) {
  size_t slot = 0;
  while (slot < t.records.size() && t.records[slot].object) ++slot;
  if (slot == t.records.size()) {
    const size_t grown = t.records.empty() ? 256 : t.records.size() * 2;
    // The sizes are 256 times powers of two: 8388608 may still double to 16777216, and a full
    // table of that size is refused.
    if (t.records.size() > 13421772) return nullptr;
    try {
      t.records.resize(grown);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  pilot_gfx_native_texture& r = t.records[slot];
  r = pilot_gfx_native_texture{};
  r.image = new (std::nothrow) pilot_gfx_image_record{0, 0, ++t.identities, 1};
  // The record was just reset and has no object, so the slot simply stays free.
  if (!r.image) return nullptr;
  if (handle) *handle = uint32_t(slot + 1);
  return &r;
}

// Finds null for handle 0, a number past the table or an emptied slot. Slots are reused, so a
// handle kept after destruction may name a later texture; the image identity tells them apart.
pilot_gfx_native_texture* pilot_gfx_native_texture_find(uint32_t handle) {
  if (handle == 0 || handle > t.records.size() || !t.records[handle - 1].object) return nullptr;
  return &t.records[handle - 1];
}

uint32_t pilot_gfx_native_texture_slots() { return uint32_t(t.records.size()); }

// The stop does not return, so callers use the result without a null check.
pilot_gfx_native_texture* pilot_gfx_native_texture_live(uint32_t handle) {
  pilot_gfx_native_texture* r = pilot_gfx_native_texture_find(handle);
  if (!r) pilot_gfx_stop("unowned native texture");
  return r;
}

HRESULT pilot_gfx_create_texture(uint32_t width, uint32_t height, uint32_t levels, uint32_t format, uint32_t usage,
                                 uint32_t* out) {
  // The depth bit wins over the colour bit: usage 3 gives kind 2.
  const uint32_t kind = (usage & 2) ? 2 : (usage & 1) ? 1 : 0;
  return pilot_gfx_create_native_texture(width, height, levels, format, kind, nullptr, out);
}

HRESULT pilot_gfx_create_surface_texture(uint32_t width, uint32_t height, uint32_t levels, uint32_t format,
                                         uint32_t* out) {
  return pilot_gfx_create_native_texture(width, height, levels, format, 0, nullptr, out);
}

HRESULT pilot_gfx_create_depth_texture(uint32_t width, uint32_t height, uint32_t* out) {
  // Passing a grid is what sets the record's raster_grid mark.
  const uint32_t grid[2] = {width, height};
  return pilot_gfx_create_native_texture(width, height, 1, 46, 2, grid, out);
}

// Pending draws are flushed before anything is released. The caller must first unbind the texture
// from its stages and targets, since a handle still bound stops the backend.
void pilot_gfx_destroy_texture(uint32_t handle) {
  pilot_gfx_flush_draws();
  pilot_gfx_native_texture* r = pilot_gfx_native_texture_live(handle);
  // Without an installed check the target test is skipped.
  if (t.target_uses && t.target_uses(handle)) pilot_gfx_stop("destroying a bound target");
  for (const gfx::stage_binding& s : t.stages)
    if (s.handle == handle) pilot_gfx_stop("destroying a sampled texture");
  if (r->render_view) rhi_release_view(r->render_view);
  if (r->depth_view) rhi_release_view(r->depth_view);
  if (r->lod0_view) rhi_release_view(r->lod0_view);
  pilot_gfx_argb_cache_release(r);
  pilot_gfx_hd_atlas_release(r);
  // The record must hold the last reference to the host object, so any count left over is an
  // ownership error.
  if (d3d8_tex_Release(r->object) != 0) pilot_gfx_stop("native texture still referenced at destruction");
  // The image record lives on if a retained texture shares it. Clearing the record afterwards
  // makes the slot free for reuse.
  gfx::release_image(r->image);
  *r = pilot_gfx_native_texture{};
}

// Makes a second texture that shares the source's host texture and completion record, with no
// texels copied. Later stamps through either one are seen by both.
HRESULT pilot_gfx_retain_image(uint32_t kind, uint32_t source, uint32_t format, uint32_t* out) {
  if (!pilot_gfx_device_live() || !out || format != 18) return E_NOTIMPL;
  rhi_texture* texture = nullptr;
  pilot_gfx_image_record* image = nullptr;
  uint32_t width = 0, height = 0;
  if (kind == 1 && source <= 3) {
    if (source == 2) return E_INVALIDARG;
    texture = pilot_gfx_surface_texture(source);
    image = pilot_gfx_surface_image(source);
    if (!texture || !image) return E_INVALIDARG;
    uint32_t record[7];
    pilot_gfx_presentation_record(record);
    width = record[0];
    height = record[1];
    // For surface 0 this mode doubles both sides of the presentation size: 640x480 becomes
    // 1280x960.
    if (source == 0 && record[2] == 0x2222) width *= 2, height *= 2;
  } else if (kind == 2) {
    pilot_gfx_native_texture* r = pilot_gfx_native_texture_live(source);
    texture = d3d8_texture_backend(r->object);
    image = r->image;
    width = r->object->width;
    height = r->object->height;
  } else {
    return E_INVALIDARG;
  }
  rhi_texture_description d{};
  rhi_texture_desc(texture, &d);
  // The image is sampled as a plain single-level texture, so mip chains, arrays, multisampling and
  // textures without shader access are refused.
  if (d.mip_levels != 1 || d.depth_or_array > 1 || d.sample_count > 1 || !(d.bind_flags & D3D11_BIND_SHADER_RESOURCE))
    return E_NOTIMPL;
  rhi_texture* kept = rhi_retain_texture(texture);
  if (!kept) return E_OUTOFMEMORY;
  rhi_view* view = rhi_create_view(kept, RHI_VIEW_SHADER_RESOURCE, nullptr);
  if (!view) {
    rhi_release_texture(kept);
    return E_FAIL;
  }
  uint32_t handle = 0;
  // An ordinary texture is created first, to obtain a record and object whose host texture and
  // view are then exchanged. Its shape check applies too, so sides above 4096 are refused.
  if (const HRESULT hr = pilot_gfx_create_native_texture(width, height, 1, 18, 0, nullptr, &handle); hr < 0) {
    rhi_release_view(view);
    rhi_release_texture(kept);
    return hr;
  }
  // The record is looked up after the creation, which may have moved the table. The image pointer
  // taken earlier stays valid because image records are allocated separately.
  pilot_gfx_native_texture* r = pilot_gfx_native_texture_live(handle);
  if (r->object->view) rhi_release_view(r->object->view);
  if (r->object->texture) rhi_release_texture(r->object->texture);
  r->object->texture = kept;
  r->object->view = view;
  // A count of 0 would mean a record already given up, and the highest value would wrap to 0 on
  // the increment.
  if (image->references == 0 || image->references == 0xFFFFFFFFu) pilot_gfx_stop("invalid image completion retain");
  ++image->references;
  gfx::release_image(r->image);
  r->image = image;
  r->content_levels = 1;
  // The texels exist only on the GPU side; the new object's storage has not received them.
  r->gpu_newer = 1;
  *out = handle;
  return S_OK;
}

void pilot_gfx_set_texture(uint32_t stage, uint32_t handle) {
  if (!pilot_gfx_device_live() || stage > 3) pilot_gfx_stop("invalid native texture binding");
  pilot_gfx_native_texture* r = handle ? pilot_gfx_native_texture_live(handle) : nullptr;
  const uint32_t format = r ? r->format : 0;
  gfx::stage_binding& s = t.stages[stage];
  // The format is compared as well, so binding the same handle again after a sampling override
  // still goes through and restores the record's own format.
  if (gfx::operation_owner() && s.handle == handle && s.format == format) return;
  // Recorded replicas hold their own bindings: only the strip batch closes.
  pilot_native_strip_batch_flush_all();
  const HRESULT hr = dev_SetTexture(pilot_gfx_host_device(), stage, r ? r->object : nullptr);
  if (FAILED(hr)) pilot_gfx_failure(hr, "graphics_backend", 1163);
  // The table changes only after the host accepted the binding.
  s.handle = handle;
  s.format = format;
  t.changed |= 1u << stage;
}

void pilot_gfx_set_sampling_format(uint32_t stage, uint32_t format) {
  if (!pilot_gfx_device_live() || stage > 3 || !t.stages[stage].handle)
    pilot_gfx_stop("sampling format requires a bound texture");
  pilot_gfx_native_texture* r = pilot_gfx_native_texture_live(t.stages[stage].handle);
  // A texture may be sampled in its own format, or as format 18 when its object is depth code 46.
  // Other reinterpretations stop.
  if (format != r->format && !(format == 18 && r->object->code == 46))
    pilot_gfx_stop("unqualified texture sampling reinterpretation");
  if (format == t.stages[stage].format) return;
  // The batched strips were recorded under the old format, so they are flushed before it changes.
  // The host binding itself stays.
  pilot_native_strip_batch_flush_all();
  t.stages[stage].format = format;
  t.changed |= 1u << stage;
}

// The fallback is returned for an empty stage and for a stage number above 3.
uint32_t pilot_gfx_stage_texture_format(uint32_t stage, uint32_t fallback) {
  return stage < 4 && t.stages[stage].handle ? t.stages[stage].format : fallback;
}

uint32_t pilot_gfx_stage_sampled_format(uint32_t stage) {
  return pilot_gfx_stage_texture_format(stage, d3d8_texture_format(d3d8_stage_texture(stage)));
}

uint32_t pilot_gfx_stage_texture(uint32_t stage) { return stage < 4 ? t.stages[stage].handle : 0; }

void pilot_gfx_mark_stages_changed(uint32_t mask) { t.changed |= mask & 0xF; }

// Reading clears the marks, so a caller must act on the whole mask it gets; a second call reports
// only newer changes.
uint32_t pilot_gfx_take_stage_changes() {
  const uint32_t changed = t.changed | pilot_gfx_hd_take_stage_marks();
  t.changed = 0;
  return changed;
}

// Returns the serial of the last write, or 0 when the CPU side can't vouch for the whole texture:
// the GPU copy is newer or a level was not filled. The identity is delivered in both cases.
uint64_t pilot_gfx_texture_version(uint32_t handle, uint64_t* identity) {
  pilot_gfx_native_texture* r = pilot_gfx_native_texture_live(handle);
  if (identity) *identity = r->image->identity;
  const uint32_t levels = r->object->levels;
  if (levels < 1 || levels > 31 || r->gpu_newer) return 0;
  // Three levels give the mask 7; with content marks 5, level 1 is missing and the result is 0.
  // The bound of 31 above keeps the shift defined.
  const uint32_t all = (1u << levels) - 1;
  return (r->content_levels & all) == all ? r->image->last_write : 0;
}

uint64_t pilot_gfx_texture_last_use(uint32_t handle) { return pilot_gfx_native_texture_live(handle)->image->last_use; }

void pilot_gfx_stamp_stage_textures(uint64_t serial) {
  for (const gfx::stage_binding& s : t.stages)
    if (s.handle) pilot_gfx_native_texture_live(s.handle)->image->last_use = serial;
}

HRESULT pilot_gfx_sample_texture_channel(uint32_t handle, uint32_t step, uint8_t* out, uint32_t count) {
  pilot_gfx_native_texture* r = pilot_gfx_native_texture_live(handle);
  if (step == 0 || !out) return E_INVALIDARG;
  const uint32_t code = r->object->code;
  const uint32_t w = r->object->width, h = r->object->height;
  // Rounded up so that a partial cell at the edge counts: width 10 with step 4 gives 3 columns.
  const uint32_t columns = (w + step - 1) / step, rows = (h + step - 1) / step;
  if ((code != 36 && code != 37) || !(r->content_levels & 1) || uint64_t(count) != uint64_t(columns) * rows)
    return E_INVALIDARG;
  const uint32_t pitch = d3d8_format_row_bytes(code, w);
  for (uint32_t i = 0; i < rows; ++i) {
    const uint32_t y = std::min(step / 2 + i * step, h - 1);
    for (uint32_t j = 0; j < columns; ++j) {
      // Takes the middle of each cell, held inside the image: width 10 and step 4 sample x at 2, 6
      // and 9, the last clamped from 10.
      const uint32_t x = std::min(step / 2 + j * step, w - 1);
      // Each texel has two bytes; code 36 takes the first and code 37 the second.
      out[size_t(i) * columns + j] = r->object->storage[size_t(y) * pitch + x * 2 + (code == 37 ? 1 : 0)];
    }
  }
  return S_OK;
}

// Bindings are dropped here, but textures are not: each must have been destroyed before the device
// closes. The identity counter keeps running, so numbers are not repeated afterwards.
void pilot_gfx_release_textures() {
  for (uint32_t s = 0; s < 4; ++s) t.stages[s] = gfx::stage_binding{};
  for (const pilot_gfx_native_texture& r : t.records)
    if (r.object) pilot_gfx_stop("device close with outstanding texture ownership");
  t.records.clear();
  t.records.shrink_to_fit();
  t.changed = 0;
}

// ------------------------------------------------------------ upload

void pilot_gfx_upload_texture(uint32_t handle, uint32_t level, const void* source, uint32_t bytes) {
  pilot_native_epoch_flush_if_pending();  // recorded replicas sample the old texels
  pilot_gfx_native_texture* r = pilot_gfx_native_texture_live(handle);
  d3d8_texture* object = r->object;
  if (level >= object->levels || !source) pilot_gfx_stop("invalid texture upload level/data");
  pilot_gfx_hd_catalog_load();  // the replacement catalog is read on the first upload
  const uint32_t code = object->code;
  const uint32_t w = gfx::level_size(object->width, level), h = gfx::level_size(object->height, level);
  // Compressed formats are counted in rows of 4x4 blocks: a height of 10 gives 3 rows.
  const uint32_t rows = d3d8_format_is_block_compressed(code) ? (h + 3) >> 2 : h;
  const uint32_t row_bytes = d3d8_format_row_bytes(code, w);
  // Pitch of the source: 400 bytes per row are padded to 448 for the linear codes, format 40 has
  // two bytes per texel, and the others are tightly packed.
  const uint32_t pitch = gfx::linear_pitch_code(code) ? (row_bytes + 63) & ~63u : r->format == 40 ? 2 * w : row_bytes;
  if (uint64_t(bytes) != uint64_t(pitch) * rows) pilot_gfx_stop("texture upload size does not match subresource");
  const auto* src = static_cast<const uint8_t*>(source);

  if (code == 46) {
    // The comparison uses the CPU storage, which says nothing about the texels once the GPU has
    // drawn over them; then the upload always goes ahead.
    bool same = r->content_levels != 0 && !r->gpu_newer;
    for (uint32_t y = 0; same && y < rows; ++y)
      same = std::memcmp(object->storage + size_t(y) * row_bytes, src + size_t(y) * pitch, row_bytes) == 0;
    if (same) return;
    pilot_gfx_flush_draws();
    // Guest depth in bits 8-31 with stencil in 0-7 becomes D24S8.
    rhi_texture_description d{};
    rhi_texture_desc(object->texture, &d);
    std::vector<uint32_t> native(size_t(d.width) * d.height);
    for (uint32_t y = 0; y < d.height; ++y) {
      // The host texture may differ in size from the guest's, so the nearest texel centre is
      // taken: from 480 rows to 960, row 3 reads (7 * 480) / 1920 = 1.
      const uint32_t sy = uint32_t((2ull * y + 1) * h / (2ull * d.height));
      for (uint32_t x = 0; x < d.width; ++x) {
        const uint32_t sx = uint32_t((2ull * x + 1) * w / (2ull * d.width));
        uint32_t v;
        std::memcpy(&v, src + size_t(sy) * pitch + size_t(sx) * 4, 4);
        // 0x12345678 becomes 0x78123456: depth moves to the low 24 bits and stencil to the top.
        // The readback applies the reverse.
        native[size_t(y) * d.width + x] = v >> 8 | v << 24;
      }
    }
    ID3D11Device* device = d3d8_GetD3D11Device();
    ID3D11DeviceContext* context = d3d8_GetD3D11ImmediateContext();
    ID3D11Texture2D* target = gfx::texture_2d(object->texture);
    if (!target) pilot_gfx_failure(E_NOINTERFACE, "graphics_backend", 1432);
    D3D11_TEXTURE2D_DESC sd;
    target->GetDesc(&sd);
    // The description is taken from the target so that CopyResource finds matching size and
    // format; a staging texture must have no bind flags.
    sd.Usage = D3D11_USAGE_STAGING;
    sd.BindFlags = 0;
    sd.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    sd.MiscFlags = 0;
    ID3D11Texture2D* staging = nullptr;
    if (HRESULT hr = device->CreateTexture2D(&sd, nullptr, &staging); FAILED(hr))
      pilot_gfx_failure(hr, "graphics_backend", 1432);
    D3D11_MAPPED_SUBRESOURCE m{};
    if (HRESULT hr = context->Map(staging, 0, D3D11_MAP_WRITE, 0, &m); FAILED(hr))
      pilot_gfx_failure(hr, "graphics_backend", 1434);
    // The mapped rows may be longer than the texels, so they are copied one by one.
    for (uint32_t y = 0; y < d.height; ++y)
      std::memcpy(static_cast<uint8_t*>(m.pData) + size_t(y) * m.RowPitch, &native[size_t(y) * d.width],
                  size_t(d.width) * 4);
    context->Unmap(staging, 0);
    context->CopyResource(target, staging);
    staging->Release();
    target->Release();
    // Storage keeps the guest's own bit order without the row padding, which is what the
    // comparison at the next upload needs.
    for (uint32_t y = 0; y < rows; ++y)
      std::memcpy(object->storage + size_t(y) * row_bytes, src + size_t(y) * pitch, row_bytes);
    r->content_levels = 1;
    r->gpu_newer = 0;
    pilot_native_plane_after_upload(r->image, 0);
    r->image->last_use = r->image->last_write = r->content_serial = pilot_gfx_next_serial();
    return;
  }

  d3d8_locked_rect lock{};
  if (HRESULT hr = d3d8_tex_LockRect(object, level, &lock, nullptr, 0); FAILED(hr))
    pilot_gfx_failure(hr, "graphics_backend", 1452);
  auto* copy = static_cast<uint8_t*>(lock.bits);
  const uint32_t copy_pitch = uint32_t(lock.pitch);
  // Only a level that was filled before can be compared; a first upload is always written.
  if (r->content_levels >> level & 1) {
    bool same = true;
    if (code == 3) {
      // X1R5G5B5 is kept as opaque A1R5G5B5: bit 15 does not count.
      for (uint32_t y = 0; same && y < rows; ++y)
        for (uint32_t x = 0; same && x < w; ++x) {
          uint16_t a, b;
          std::memcpy(&a, src + size_t(y) * pitch + 2 * x, 2);
          std::memcpy(&b, copy + size_t(y) * copy_pitch + 2 * x, 2);
          // The source gets bit 15 before the comparison, as the write does: 0x1234 matches a
          // stored 0x9234.
          same = uint16_t(a | 0x8000) == b;
        }
    } else if (r->format == 40) {
      // The stored texel holds the source's two bytes twice, so comparing its first pair is
      // enough.
      for (uint32_t y = 0; same && y < rows; ++y)
        for (uint32_t x = 0; same && x < w; ++x)
          same = std::memcmp(src + size_t(y) * pitch + 2 * x, copy + size_t(y) * copy_pitch + 4 * x, 2) == 0;
    } else if (pitch == copy_pitch) {
      same = std::memcmp(src, copy, size_t(pitch) * rows) == 0;
    } else {
      for (uint32_t y = 0; same && y < rows; ++y)
        same = std::memcmp(src + size_t(y) * pitch, copy + size_t(y) * copy_pitch, row_bytes) == 0;
    }
    if (same) {
      // Released without a GPU update: the object is unchanged.
      object->locked = 0;
      return;
    }
  }
  // Flushed only now, so an upload of unchanged texels does not break up pending draws.
  pilot_gfx_flush_draws();
  for (uint32_t y = 0; y < rows; ++y) {
    uint8_t* to = copy + size_t(y) * copy_pitch;
    const uint8_t* from = src + size_t(y) * pitch;
    if (r->format == 40) {
      for (uint32_t x = 0; x < w; ++x) {
        // Source bytes P and Q are stored as P, Q, P, Q.
        to[4 * x] = to[4 * x + 2] = from[2 * x];
        to[4 * x + 1] = to[4 * x + 3] = from[2 * x + 1];
      }
    } else {
      std::memcpy(to, from, row_bytes);
      // The second byte holds bit 15 of the little-endian texel. It is set after the copy, and the
      // comparison above relies on it.
      if (code == 3)
        for (uint32_t x = 0; x < w; ++x) to[2 * x + 1] |= 0x80;
    }
  }
  if (HRESULT hr = d3d8_tex_UnlockRect(object, level); FAILED(hr)) pilot_gfx_failure(hr, "graphics_backend", 1502);
  if (level == 0) pilot_gfx_hd_match_upload(handle, source, bytes);
  r->content_levels |= 1u << level;
  r->gpu_newer = 0;
  if (level == 0) pilot_native_plane_after_upload(r->image, 1);
  // All three marks share one new serial, so the texture's version changes with an upload that
  // wrote something and stays when an identical one was skipped.
  r->image->last_use = r->image->last_write = r->content_serial = pilot_gfx_next_serial();
  const char* trace = std::getenv("PLOV_PILOT_EVENT_TRACE");
  if (trace && std::strcmp(trace, "1") == 0) {
    std::fprintf(stderr, "[TEXTURE UPLOAD] native=%u level=%u %ux%u bytes=%u\n", handle, level, w, h, bytes);
    std::fflush(stderr);
  }
  const char* capture = std::getenv("PLOV_PILOT_TEXTURE_CAPTURE");
  // Must follow the content mark, because the readback refuses a level without one.
  if (capture && *capture) gfx::capture_level(capture, handle, level);
}

void pilot_gfx_upload_sampled_texture(uint32_t handle, uint32_t level, const void* source, uint32_t bytes, int force) {
  pilot_gfx_native_texture* r = pilot_gfx_native_texture_live(handle);
  if (level >= r->object->levels) pilot_gfx_stop("invalid sampled texture level");
  // Without force a filled level is kept even if the source bytes differ.
  if (!force && (r->content_levels >> level & 1)) return;
  pilot_gfx_upload_texture(handle, level, source, bytes);
}

// ------------------------------------------------------------ readback and download

HRESULT pilot_gfx_read_texture(uint32_t handle, uint32_t level, void* out, uint32_t size) {
  // Rendering still waiting in the batches has to reach the texture before it is copied.
  pilot_gfx_flush_draws();
  pilot_gfx_native_texture* r = pilot_gfx_native_texture_live(handle);
  d3d8_texture* object = r->object;
  if (level >= object->levels || !out) return E_INVALIDARG;
  const uint32_t code = object->code;
  const uint32_t w = gfx::level_size(object->width, level), h = gfx::level_size(object->height, level);
  const uint32_t row_bytes = code == 36 || code == 37 ? w * 4 : d3d8_format_row_bytes(code, w);
  const uint32_t rows = d3d8_format_is_block_compressed(code) ? (h + 3) >> 2 : h;
  // The output is written in tight rows and may be larger than needed. A level without content is
  // refused rather than read as undefined texels.
  if (uint64_t(size) < uint64_t(row_bytes) * rows || !(r->content_levels >> level & 1)) return E_INVALIDARG;
  ID3D11Texture2D* texture = gfx::texture_2d(object->texture);
  if (!texture) return E_NOINTERFACE;
  D3D11_TEXTURE2D_DESC d;
  texture->GetDesc(&d);
  D3D11_TEXTURE2D_DESC sd = d;
  sd.Usage = D3D11_USAGE_STAGING;
  sd.BindFlags = 0;
  sd.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  sd.MiscFlags = 0;
  ID3D11Texture2D* staging = nullptr;
  HRESULT hr = d3d8_GetD3D11Device()->CreateTexture2D(&sd, nullptr, &staging);
  if (FAILED(hr)) {
    texture->Release();
    return hr;
  }
  ID3D11DeviceContext* context = d3d8_GetD3D11ImmediateContext();
  // The staging texture has the same mip chain, so the level number serves as the subresource
  // index on both sides.
  context->CopySubresourceRegion(staging, level, 0, 0, 0, texture, level, nullptr);
  texture->Release();
  D3D11_MAPPED_SUBRESOURCE m{};
  // Mapping without the do-not-wait flag blocks until the GPU has finished the copy.
  hr = context->Map(staging, level, D3D11_MAP_READ, 0, &m);
  if (FAILED(hr)) {
    staging->Release();
    return hr;
  }
  auto* dst = static_cast<uint8_t*>(out);
  const auto* mapped = static_cast<const uint8_t*>(m.pData);
  const uint32_t nw = gfx::level_size(d.Width, level), nh = gfx::level_size(d.Height, level);
  if (code == 0) {
    if (d.Format != DXGI_FORMAT_B8G8R8A8_UNORM) pilot_gfx_stop("unqualified native luminance storage");
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) dst[size_t(y) * w + x] = mapped[size_t(y) * m.RowPitch + 4 * x];
  } else if (level > 0 || (nw == w && nh == h)) {
    for (uint32_t y = 0; y < rows; ++y)
      std::memcpy(dst + size_t(y) * row_bytes, mapped + size_t(y) * m.RowPitch, row_bytes);
  } else {
    const uint32_t texel = d3d8_format_bits(code) / 8;
    if ((texel != 2 && texel != 4) || d3d8_format_is_block_compressed(code))
      pilot_gfx_stop("scaled readback requires an uncompressed color/depth target");
    for (uint32_t y = 0; y < h; ++y) {
      // A scaled target is reduced to guest size by nearest texel centre: from 960 rows to 480,
      // row 1 reads 3 * 960 / 960 = 3.
      const uint32_t sy = uint32_t((2ull * y + 1) * nh / (2ull * h));
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t sx = uint32_t((2ull * x + 1) * nw / (2ull * w));
        std::memcpy(dst + size_t(y) * row_bytes + size_t(x) * texel, mapped + size_t(sy) * m.RowPitch + sx * texel,
                    texel);
      }
    }
  }
  // Exchanges red and blue so that the caller gets the same byte order from either host layout.
  if (code == 18 && d.Format == DXGI_FORMAT_R8G8B8A8_UNORM)
    for (uint32_t p = 0; p < w * h; ++p) std::swap(dst[4 * p], dst[4 * p + 2]);
  if (code == 46)
    for (uint32_t p = 0; p < w * h; ++p) {
      uint32_t v;
      std::memcpy(&v, dst + 4 * size_t(p), 4);
      // Undoes the rotation of the depth upload: 0x78123456 becomes 0x12345678 again.
      v = v << 8 | v >> 24;
      std::memcpy(dst + 4 * size_t(p), &v, 4);
    }
  context->Unmap(staging, level);
  staging->Release();
  return S_OK;
}

// Brings guest memory up to date with a rendered texture. Rows in the destination are padded to 64
// bytes, and the size must match exactly.
void pilot_gfx_download_texture(uint32_t handle, void* destination, uint32_t bytes) {
  pilot_gfx_flush_draws();
  pilot_gfx_native_texture* r = pilot_gfx_native_texture_live(handle);
  d3d8_texture* object = r->object;
  const uint32_t code = object->code;
  if (object->levels != 1 || (code != 17 && code != 18 && code != 30 && code != 46))
    pilot_gfx_stop("unqualified GPU texture download format");
  const uint32_t row_bytes = d3d8_format_row_bytes(code, object->width);
  const uint32_t pitch = (row_bytes + 63) & ~63u;
  if (!destination || uint64_t(bytes) != uint64_t(object->height) * pitch)
    pilot_gfx_stop("invalid GPU texture download range");
  // With no content yet the direction turns round: the destination's bytes become the texture's
  // first upload.
  if (r->content_levels == 0) {
    pilot_gfx_upload_texture(handle, 0, destination, bytes);
    return;
  }
  // Nothing was rendered since the last transfer, so the destination is left untouched.
  if (!r->gpu_newer) return;
  // The texels pass through the object's storage, which brings the CPU copy up to date as well and
  // lets the mark be cleared below.
  if (HRESULT hr = pilot_gfx_read_texture(handle, 0, object->storage, row_bytes * object->height); FAILED(hr))
    pilot_gfx_failure(hr, "graphics_backend", 1575);
  auto* dst = static_cast<uint8_t*>(destination);
  for (uint32_t y = 0; y < object->height; ++y)
    std::memcpy(dst + size_t(y) * pitch, object->storage + size_t(y) * row_bytes, row_bytes);
  r->gpu_newer = 0;
}

// Records a GPU write to level 0. Until a download or upload clears the mark, the version reads as
// 0.
void pilot_gfx_mark_texture_rendered(uint32_t handle, uint64_t serial) {
  pilot_gfx_native_texture* r = pilot_gfx_native_texture_live(handle);
  r->content_levels |= 1;
  r->gpu_newer = 1;
  r->image->last_use = r->image->last_write = r->content_serial = serial;
}

}  // extern "C"
