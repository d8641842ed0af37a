// Texture and surface entries (see d3d8.h): texture creation, stage
// bindings and the refresh before sampling, surface levels, CPU locks,
// colour and depth targets with the viewport reset that follows, target
// preparation, and the retirement of surfaces whose contiguous memory the
// title frees.
//
// Guest storage is authoritative for sampled textures, the native texture
// for render targets: a CPU lock of a target downloads it and marks it
// written, and its next use as a target or sampled texture uploads it.
#include <cstdio>
#include <initializer_list>
#include <cstdlib>

#include "runtime/core/memory/guest_memory.h"
#include "runtime/d3d8/texture_layer.h"

namespace d3d8 {
namespace {

// The layer's own copy of the header bound at each stage.
uint32_t g_stage_textures[4] = {};

// The first operand rejects zero, which the bit test alone would accept. For 8, 8 & 7 is 0; for 6,
// 6 & 5 leaves 4.
bool power_of_two(uint32_t v) { return v && !(v & (v - 1)); }

// Rounds down, so 640 gives 9; both 0 and 1 give 0.
uint32_t log2_of(uint32_t v) {
  uint32_t n = 0;
  while (v > 1) v >>= 1, ++n;
  return n;
}

// Bytes of one texel of a lockable level (block formats aside).
uint32_t texel_bytes(uint32_t code) {
  if (code == PILOT_D3DFMT_L8) return 1;
  if ((code >= 1 && code <= 5) || code == PILOT_D3DFMT_LIN_R5G6B5 || code == PILOT_D3DFMT_YUY2 ||
      code == PILOT_D3DFMT_UYVY || code == PILOT_D3DFMT_V8U8)
    return 2;
  // Block formats fall through to 4 as well, so pilot_d3d_lock_texture replaces the pitch computed
  // from this for them.
  return 4;
}

bool compressed(uint32_t code) {
  return code == PILOT_D3DFMT_DXT1 || code == PILOT_D3DFMT_DXT3 || code == PILOT_D3DFMT_DXT5;
}

// Every record whose parent is record `index`.
template <typename F>
void for_each_level(uint32_t index, F f) {
  for (uint32_t i = 0; i < pilot_d3d_texture_record_count(); ++i) {
    pilot_d3d_texture_record* l = texture_at(i);
    // The parent field holds the index plus one, which leaves 0 to mean no parent. A record
    // without a header is an empty slot.
    if (l->header && l->parent == index + 1) f(l);
  }
}

// Takes the index of the owning texture, not of a level, because upload_pending is set on the
// owner. Clearing before the upload would lose the record that the CPU wrote.
void clear_written(uint32_t index) {
  pilot_d3d_texture_record* r = texture_at(index);
  r->cpu_written = 0;
  r->upload_pending = 0;
  for_each_level(index, [](pilot_d3d_texture_record* l) { l->cpu_written = 0; });
}

// On unless the variable is exactly "0". It is read once, so a change while running has no effect.
bool write_watch() {
  static const bool on = [] {
    const char* v = std::getenv("PLOV_PILOT_RESOURCE_WRITE_WATCH");
    return !(v && v[0] == '0' && v[1] == 0);
  }();
  return on;
}

// The variable's presence alone turns the trace on, even with the value "0".
bool feedback_trace() {
  static const bool on = std::getenv("PLOV_PILOT_FEEDBACK_TRACE") != nullptr;
  return on;
}

}  // namespace

void textures_release() {
  // Unbinding through the normal entry lowers the binding counts while the records still exist.
  for (uint32_t s = 0; s < 4; ++s)
    if (g_stage_textures[s]) pilot_d3d_set_texture(s, 0);
  // Going back to the presentation surfaces drops the references held on any texture level or
  // standalone surface still bound, before its record is cleared below.
  const uint32_t depth = pilot_d3d_surface_mask() & 4 ? pilot_d3d_surface_header(2) : 0;
  if (g_bound_target != pilot_d3d_surface_header(0) || g_bound_depth != depth)
    pilot_d3d_set_render_target(pilot_d3d_surface_header(0), depth);
  // The native textures end with the device; what the title still holds of
  // its own headers stays its own, and the layer gives its storage back.
  for (uint32_t i = 0; i < pilot_d3d_texture_record_count(); ++i) {
    pilot_d3d_texture_record* r = texture_at(i);
    if (!r->header) continue;
    // A level uses its parent's image, so only records without a parent destroy one.
    if (r->native && !r->parent) g_textures_backend.destroy_texture(r->native);
    if (r->borrowed) pilot_d3d_texture_borrow_release(r);
    if (!r->caller_owned) {
      // A level's data points inside its parent's allocation and must not be released by itself,
      // while its header is a pool block of its own.
      if (!r->parent) pilot_vm_contiguous_release(r->data);
      ExFreePool(r->header);
    }
    *r = {};
  }
  for (uint32_t& s : g_stage_textures) s = 0;
}

}  // namespace d3d8

extern "C" {

int32_t pilot_d3d_create_texture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, uint32_t format,
                                 uint32_t out) {
  using namespace d3d8;
  uint32_t chain;
  // Linear formats have a single level, so a levels argument above 1 stops further down. Linear
  // depth requires usage 2; the other linear formats take 0 or 1, and packed YUV only 0.
  if (format <= 46 && pilot_d3d_format_linear(format)) {
    if (format == PILOT_D3DFMT_YUY2 || format == PILOT_D3DFMT_UYVY) {
      if ((width & 1) || usage != 0) pilot_stop("unqualified packed YUV texture dimensions/usage", format);
    } else if (format == PILOT_D3DFMT_LIN_D24S8 ? usage != 2 : usage > 1) {
      pilot_stop("unqualified texture type/usage/format", format);
    }
    if (width < 1 || width > 4096 || height < 1 || height > 4096) pilot_stop("unqualified texture dimensions", width);
    chain = 1;
  } else {
    bool swizzled = false;
    for (uint32_t c : {0u, 2u, 3u, 4u, 5u, 6u, 7u, 12u, 14u, 15u, 40u}) swizzled |= c == format;
    if (!swizzled || usage != 0) pilot_stop("unqualified texture type/usage/format", format);
    if (width > 4096 || height > 4096 || !power_of_two(width) || !power_of_two(height))
      pilot_stop("unqualified texture dimensions", width);
    if (compressed(format) && (width < 4 || height < 4))
      pilot_stop("compressed texture base below native block size", format);
    // A full chain runs down to 1x1 and follows the larger side: 256x64 gives log2 of 256 plus 1,
    // so 9 levels.
    chain = log2_of(width > height ? width : height) + 1;
  }
  if (levels == 0) levels = chain;
  if (levels > chain) pilot_stop("texture mip chain exceeds dimensions", levels);
  // Tested before anything is allocated, so a bad output address leaves nothing to undo.
  check_guest(out, 4, 1);

  pilot_d3d_texture_record r = {};
  r.width = width, r.height = height, r.levels = levels, r.format = format, r.references = 1, r.target_kind = usage;
  // The level sizes are computed from the record, so its dimensions and format must be filled in
  // first.
  for (uint32_t l = 0; l < levels; ++l) r.bytes += pilot_d3d_texture_level_bytes(&r, l);
  // The slot is written only after every allocation has succeeded, so the early returns leave no
  // half-built record in the table.
  const uint32_t slot = pilot_d3d_texture_record_slot();
  r.header = ExAllocatePoolWithTag(24, TAG_TEXH);
  if (!r.header) return PILOT_GFX_E_OUTOFMEMORY;
  r.data = pilot_vm_contiguous_allocate(r.bytes, 0, 0x3FFFFFF, 4096, 4);
  if (!r.data) {
    ExFreePool(r.header);
    return PILOT_GFX_E_OUTOFMEMORY;
  }
  const int32_t status = g_textures_backend.create_texture(width, height, levels, format, usage, &r.native);
  // Guest storage and header are given back before the status is judged. Only lack of memory is
  // reported to the title; any other failure stops.
  if (status < 0) {
    pilot_vm_contiguous_release(r.data);
    ExFreePool(r.header);
    if (status == PILOT_GFX_E_OUTOFMEMORY) return status;
    pilot_stop("native texture creation failed", uint32_t(status));
  }
  pilot_d3d_write_texture_header(&r);
  *texture_at(slot) = r;
  std::fprintf(stderr, "[TEXTURE CREATE] header=%08x data=%08x %ux%u levels=%u format=%02x bytes=%u\n", r.header,
               r.data, width, height, levels, format, r.bytes);
  st32(out, r.header);
  return 0;
}

void pilot_d3d_set_texture(uint32_t stage, uint32_t h) {
  using namespace d3d8;
  if (stage > 3) pilot_stop("invalid texture stage", stage);
  const uint32_t old = ld32(dev(DEV_STAGE_TEXTURES + 4 * stage));
  // The device's word and the layer's copy must agree before a new binding, or the old texture's
  // binding count would be lowered wrongly. pilot_d3d_stage_texture_release settles the case where
  // the device's word was cleared first.
  if (old != g_stage_textures[stage]) pilot_stop("texture cache changed without consumed binding commands", stage);
  uint32_t native = 0, stage_format = 0x80000000u;
  if (h) {
    const uint32_t index = pilot_d3d_texture_sync_native(pilot_d3d_texture_owner(h));
    const pilot_d3d_texture_record* r = texture_at(index);
    if (r->parent || r->standalone_surface) pilot_stop("texture binding requires a texture", h);
    // Brings the native image up to date before the backend binds it, and the record is read again
    // afterwards for the native handle.
    pilot_d3d_texture_refresh(index);
    native = texture_at(index)->native;
    const uint32_t word = ld32(h + PILOT_D3D_HEADER_FORMAT);
    stage_format = word & 0x20F4;
    if ((word & 0x2000) && r->format >= 42 && r->format <= 49) stage_format = (word & 0xF4) | 0x40000000u;
  }
  if (feedback_trace())
    std::fprintf(stderr, "[TEXTURE BIND TRACE] return=%08x stage=%u header=%08x native=%u color=%08x depth=%08x\n",
                 entry_caller(), stage, h, native, g_bound_target, g_bound_depth);
  g_textures_backend.set_texture(stage, native);
  if (h) {
    g_textures_backend.set_sampling_format(stage, pilot_d3d_format_code(ld32(h + PILOT_D3D_HEADER_FORMAT)));
    // Binding the same header again changes no binding count; only its lock word takes the current
    // push mark.
    if (h == old) {
      st32(h + PILOT_D3D_HEADER_LOCK, ld32(g_layout.push_mark));
    } else {
      // The new texture is counted before the old one is let go, and the device's word changes
      // between the two.
      pilot_d3d_texture_binding(h, 1);
      st32(dev(DEV_STAGE_TEXTURES + 4 * stage), h);
      if (old) pilot_d3d_texture_binding(old, 0);
    }
  } else if (old) {
    st32(dev(DEV_STAGE_TEXTURES + 4 * stage), 0);
    pilot_d3d_texture_binding(old, 0);
  }
  g_stage_textures[stage] = h;
  st32(dev(DEV_STAGE_FORMATS + 4 * stage), stage_format);
}

// A sampled texture whose storage the host write watch vouches for since its
// last upload, into the same image version, is not uploaded again; otherwise
// every level goes up, and the backend keeps what the GPU wrote unless forced.
void pilot_d3d_texture_refresh(uint32_t index) {
  using namespace d3d8;
  pilot_d3d_texture_record* r = texture_at(index);
  // A plain texture is forced up because its guest storage is authoritative. A render target is
  // forced only after a CPU write, as forcing it otherwise would replace what the GPU drew with
  // stale guest bytes.
  int force = r->target_kind ? int(r->cpu_written) : 1;
  if (r->borrowed) {
    index = pilot_d3d_texture_sync_native(index);
    r = texture_at(index);
  } else if (r->caller_owned) {
    return;  // an alias shares its source's GPU image
  }
  bool armed = false;
  uint64_t identity = 0;
  // Only plain textures of at least 4096 bytes are watched. A 16x16 level of 4-byte texels is 1024
  // bytes and goes up on every refresh.
  if (write_watch() && r->target_kind == 0 && r->parent == 0 && r->bytes >= 4096) {
    uint64_t version = 0;
    if (!g_textures_backend.texture_version(r->native, &version, &identity)) version = 0;
    // The key carries the image's identity as well as its format and size, so a match cannot come
    // from storage reused for another image or shape.
    const pilot_watch_key key = {identity, 2, {r->format, r->width, r->height, r->levels}};
    check_guest(r->data, r->bytes, 0);
    const void* storage = pilot_guest_ptr(r->data);
    if (pilot_page_watch_check_owner(&r->watch, &key, storage, r->bytes, version)) return;
    // Armed before the upload reads the storage; if armed afterwards, a guest write in between
    // would go unnoticed and the stale image would be kept.
    armed = pilot_page_watch_init_owner(&r->watch, &key, storage, r->bytes) != 0;
  }
  bool looked = false;
  // A CPU write through a level's surface is marked on that level's record, not on the owner, so
  // the levels are searched too. With the exposure cache on, the search is needed only for a
  // target with an upload pending.
  if (!pilot_d3d_texture_exposure_cache() || (r->target_kind && r->upload_pending)) {
    for_each_level(index, [&](pilot_d3d_texture_record* l) { force |= int(l->cpu_written); });
    looked = true;
  }
  r = texture_at(index);
  uint32_t offset = 0;
  for (uint32_t l = 0; l < r->levels; ++l) {
    const uint32_t bytes = pilot_d3d_texture_level_bytes(r, l);
    check_guest(r->data + offset, bytes, 0);
    g_textures_backend.upload_sampled_texture(r->native, l, pilot_guest_ptr(r->data + offset), bytes, force);
    offset += bytes;
  }
  if (armed) {
    // The version the upload produced, kept only for the same image.
    uint64_t version = 0, now = 0;
    if (!g_textures_backend.texture_version(r->native, &version, &now) || now != identity) version = 0;
    pilot_page_watch_reset_owner(&texture_at(index)->watch, version);
  }
  // The flags are cleared only if the levels were searched, since otherwise a level's write might
  // not have been part of force.
  if (looked && r->target_kind) clear_written(index);
}

// Handles a stage whose device word is already 0 while the layer still remembers a texture.
// Returns 1 when nothing is remembered or the binding can be dropped, and 0 otherwise; with apply
// 0 it only answers and changes nothing.
int pilot_d3d_stage_texture_release(uint32_t stage, int apply) {
  using namespace d3d8;
  if (stage > 3) pilot_stop("invalid texture stage", stage);
  if (ld32(dev(DEV_STAGE_TEXTURES + 4 * stage))) return 0;
  const uint32_t h = g_stage_textures[stage];
  if (!h) return 1;
  const uint32_t index = pilot_d3d_texture_owner(h);
  pilot_d3d_texture_record* r = texture_at(index);
  // The header must already show fewer bindings than the record. With 2 in the record, a header
  // count of 1 allows the release and a count of 2 refuses it.
  if (r->bindings == 0 ||
      ((ld32(h) & PILOT_D3D_COMMON_BINDINGS_MASK) >> PILOT_D3D_COMMON_BINDINGS_SHIFT) >= r->bindings)
    return 0;
  if (apply) {
    g_stage_textures[stage] = 0;
    // Only the record's count is lowered, because the header's was already lower on arrival.
    --r->bindings;
    pilot_d3d_texture_record_retire(index);
  }
  return 1;
}

uint32_t pilot_d3d_stage_texture(uint32_t stage) { return stage < 4 ? d3d8::g_stage_textures[stage] : 0; }

uint32_t pilot_d3d_get_surface_level(uint32_t t, uint32_t level) {
  using namespace d3d8;
  const uint32_t parent = pilot_d3d_texture_owner(t);
  const uint32_t slot = pilot_d3d_texture_record_slot();
  // Copied by value, so the calls below cannot alter what the view is built from.
  const pilot_d3d_texture_record p = *texture_at(parent);
  if (p.caller_owned) pilot_stop("caller-owned GPU alias surface view outside qualified scope", t);
  if (p.parent || p.standalone_surface || level >= p.levels) pilot_stop("invalid texture surface level", level);
  const uint32_t block = ExAllocatePoolWithTag(24, TAG_TEXH);
  // A failed header allocation returns 0 before the parent is referenced, so nothing has to be
  // undone.
  if (!block) return 0;
  pilot_d3d_texture_record r = {};
  // Each side is halved per level but never falls below 1: level 7 of 256x64 is 2x1. The native
  // field stays 0, and users of the view reach the image through the parent.
  r.header = block, r.level = level, r.parent = parent + 1, r.width = p.width >> level ? p.width >> level : 1,
  r.height = p.height >> level ? p.height >> level : 1, r.levels = 1, r.references = 1, r.format = p.format,
  r.data = p.data + level_offset(&p, level), r.bytes = pilot_d3d_texture_level_bytes(&p, level),
  r.target_kind = p.target_kind;
  // The view points into its parent's storage, so it holds a reference on the parent.
  pilot_d3d_texture_reference(parent, 1);
  pilot_d3d_write_texture_header(&r);
  *texture_at(slot) = r;
  return block;
}

void pilot_d3d_lock_texture(uint32_t h, uint32_t level, uint32_t out, uint32_t rect, uint32_t flags) {
  using namespace d3d8;
  const uint32_t index = pilot_d3d_texture_owner(h);
  pilot_d3d_texture_record* r = texture_at(index);
  if (r->caller_owned) pilot_stop("caller-owned GPU alias CPU lock outside qualified scope", h);
  if (level >= r->levels || (flags & ~0xF0u)) pilot_stop("unqualified texture lock flags/level", flags);
  const uint32_t w = r->width >> level ? r->width >> level : 1, hgt = r->height >> level ? r->height >> level : 1;
  const uint32_t bpp = texel_bytes(r->format);
  uint32_t pitch = w * bpp;
  // Linear rows are padded to 64 bytes: 100 texels of 2 bytes make 200, which becomes 256.
  if (pilot_d3d_format_linear(r->format)) pitch = (pitch + 63) & ~63u;
  uint32_t address = r->data + level_offset(r, level);
  if (r->target_kind) {
    // The image belongs to the parent, so a lock through a level surface downloads the whole
    // texture. The write is marked on the record that was locked, and the pending upload on the
    // owner, where pilot_d3d_prepare_target looks for it.
    pilot_d3d_texture_record* q = r->parent ? texture_at(r->parent - 1) : r;
    check_guest(q->data, q->bytes, 1);
    g_textures_backend.download_texture(q->native, pilot_guest_ptr(q->data), q->bytes);
    r->cpu_written = 1;
    q->upload_pending = 1;
  }
  if (compressed(r->format)) {
    if (rect) pilot_stop("compressed texture subrectangle lock outside scope", rect);
    // The pitch covers a row of 4x4 blocks, not of texels: a DXT1 level 10 texels wide has (10 +
    // 3) >> 2 = 3 blocks of 8 bytes, or 24.
    pitch = ((w + 3) >> 2) * (r->format == PILOT_D3DFMT_DXT1 ? 8 : 16);
  } else if (rect) {
    check_guest(rect, RECT_BYTES, 0);
    const uint32_t left = ld32(rect + RECT_LEFT), top = ld32(rect + RECT_TOP), right = ld32(rect + RECT_RIGHT),
                   bottom = ld32(rect + RECT_BOTTOM);
    // Right and bottom are exclusive and may equal the level's size; an empty or reversed
    // rectangle stops.
    if (!(left < right && right <= w && top < bottom && bottom <= hgt))
      pilot_stop("invalid texture lock rectangle", rect);
    // With a pitch of 256 and 4-byte texels, top 2 and left 8 move the address by 2 * 256 + 8 * 4
    // = 544 bytes.
    address += top * pitch + left * bpp;
  }
  check_guest(out, LOCKED_BYTES, 1);
  st32(out + LOCKED_PITCH, pitch);
  st32(out + LOCKED_BITS, address);
}

void pilot_d3d_target_size(uint32_t* width, uint32_t* height) {
  using namespace d3d8;
  // Surface 0, or no target at all, reports the descriptor's size, without the doubling that its
  // header shows under 0x2222.
  if (!g_bound_target || is_presentation(g_bound_target, 0)) {
    pilot_d3d_descriptor d;
    pilot_d3d_current_descriptor(&d);
    *width = d.width, *height = d.height;
    return;
  }
  const pilot_d3d_texture_record* r = texture_at(pilot_d3d_texture_owner(g_bound_target));
  *width = r->width, *height = r->height;
}

void pilot_d3d_set_render_target(uint32_t x, uint32_t z) {
  using namespace d3d8;
  pilot_d3d_sync_surface_references();
  // Zero means different things for the two arguments: x keeps the current colour target, while z
  // unbinds depth.
  if (x == 0) x = g_bound_target;
  const uint32_t surface0 = pilot_d3d_surface_header(0);
  const uint32_t surface2 = pilot_d3d_surface_mask() & 4 ? pilot_d3d_surface_header(2) : 0;
  const auto presentation = [&](uint32_t h) { return h == surface0 || (surface2 && h == surface2); };
  // For the backend, colour 0 stands for surface 0. Depth 0 means none, and 0xFFFFFFFF below means
  // the automatic depth buffer.
  uint32_t color = 0, width, height;
  if (x == surface0) {
    pilot_d3d_descriptor d;
    pilot_d3d_current_descriptor(&d);
    width = d.width, height = d.height;
  } else {
    // The other presentation surfaces are no colour targets.
    if (is_presentation(x, 1) || is_presentation(x, 2) || is_presentation(x, 3))
      pilot_stop("unqualified color target", x);
    const pilot_d3d_texture_record* r = texture_at(pilot_d3d_texture_owner(x));
    if (!r->parent || r->target_kind != 1 || r->level != 0) pilot_stop("unqualified color target", x);
    color = texture_at(r->parent - 1)->native;
    width = r->width, height = r->height;
    if (!presentation(x)) pilot_d3d_prepare_target(x);
  }
  uint32_t depth = 0;
  if (z && z == surface2) {
    depth = 0xFFFFFFFFu;
  } else if (z) {
    if (is_presentation(z, 0) || is_presentation(z, 1) || is_presentation(z, 3))
      pilot_stop("unqualified depth target", z);
    const pilot_d3d_texture_record* r = texture_at(pilot_d3d_texture_owner(z));
    const bool level = r->parent && r->target_kind == 2 && r->level == 0;
    // A standalone depth surface has no parent and brings its own native image; a texture level
    // borrows its parent's.
    const bool standalone = !r->parent && r->standalone_surface && r->target_kind == 2 && r->level == 0;
    if (!level && !standalone) pilot_stop("unqualified depth target", z);
    depth = level ? texture_at(r->parent - 1)->native : r->native;
    if (!presentation(z)) pilot_d3d_prepare_target(z);
  }
  // Bound before any count or global changes, so a failure stops with the previous binding still
  // recorded.
  if (g_textures_backend.set_render_target(color, depth) < 0)
    pilot_stop("native render/depth target binding failed", x);
  const uint32_t old_x = g_bound_target, old_z = g_bound_depth;
  // New targets are referenced before the old ones are released, so rebinding the same surface
  // goes from 1 to 2 and back to 1 and never touches 0. Surfaces 0 and 2 are not counted.
  if (x != surface0) pilot_d3d_reference_surface(x, 1);
  if (z && z != surface2) pilot_d3d_reference_surface(z, 1);
  if (old_x && old_x != surface0) pilot_d3d_reference_surface(old_x, 0);
  if (old_z && old_z != surface2) pilot_d3d_reference_surface(old_z, 0);
  g_bound_target = x;
  g_bound_depth = z;
  pilot_d3d_descriptor d;
  pilot_d3d_current_descriptor(&d);
  // Only surface 0 is scaled, as its storage is doubled in size_of; the viewport below stays in
  // the descriptor's unscaled units.
  const float scale = x == surface0 && d.multisample == 0x2222 ? 2.0f : 1.0f;
  stf(dev(DEV_SUPERSAMPLE + PAIR_X), scale);
  stf(dev(DEV_SUPERSAMPLE + PAIR_Y), scale);
  // Must follow the two assignments above, because mode 2 copies those globals into the device
  // structure.
  pilot_d3d_project_surfaces(2);
  const uint32_t viewport[6] = {0, 0, width, height, fbits(0.0f), fbits(1.0f)};
  if (g_services.set_viewport(viewport) < 0) pilot_stop("target viewport reset failed", x);
  pilot_d3d_apply_viewport(viewport);
}

void pilot_d3d_prepare_target(uint32_t h) {
  using namespace d3d8;
  uint32_t index = pilot_d3d_texture_owner(h);
  if (texture_at(index)->parent) {
    // Writes and pending uploads are gathered on the owning texture, so a level is replaced by its
    // parent.
    index = texture_at(index)->parent - 1;
  } else if (!texture_at(index)->standalone_surface) {
    pilot_stop("target preparation requires a surface", h);
  }
  if (texture_at(index)->borrowed) index = pilot_d3d_texture_sync_native(index);
  const pilot_d3d_texture_record* r = texture_at(index);
  // With the exposure cache on, upload_pending alone decides; without it, the written flags of the
  // owner and its levels are searched each time.
  if (pilot_d3d_texture_exposure_cache() && !r->upload_pending) return;
  bool written = r->cpu_written;
  for_each_level(index, [&](pilot_d3d_texture_record* l) { written |= l->cpu_written != 0; });
  // Level 0 is the only level pilot_d3d_set_render_target accepts. The upload must come before the
  // flags are cleared.
  if (written) pilot_d3d_upload_texture_level(r, 0);
  clear_written(index);
}

void pilot_d3d_prepare_target_surface(uint32_t h) {
  using namespace d3d8;
  // Zero and surfaces 0 and 2 pass through untouched, since they have no texture record to
  // prepare.
  if (h && !is_presentation(h, 0) && !is_presentation(h, 2)) pilot_d3d_prepare_target(h);
}

void pilot_d3d_upload_texture_level(const pilot_d3d_texture_record* r, uint32_t level) {
  using namespace d3d8;
  if (level >= r->levels) pilot_stop("texture upload level out of range", level);
  const uint32_t at = r->data + level_offset(r, level), bytes = pilot_d3d_texture_level_bytes(r, level);
  check_guest(at, bytes, 0);
  g_textures_backend.upload_texture(r->native, level, pilot_guest_ptr(at), bytes);
}

void pilot_d3d_contiguous_retire(uint32_t base, uint32_t size) {
  using namespace d3d8;
  pilot_lock(pilot_d3d_device_lock());
  if (!g_device.created) {
    pilot_unlock(pilot_d3d_device_lock());
    return;
  }
  // Batched draws and inline commands are dealt with first, so that the bindings and counts judged
  // below are current.
  if (!g_services.native_operation_owner()) g_services.native_strip_batch_flush_all();
  pilot_d3d_consume_inline_commands();
  // Computed in 64 bits, as a range ending at the top of the address space would wrap to 0. Only
  // storage lying wholly inside the freed range is retired.
  const uint64_t end = uint64_t(base) + size;
  for (uint32_t i = 0; i < pilot_d3d_texture_record_count(); ++i) {
    const pilot_d3d_texture_record* r = texture_at(i);
    if (!r->header || !r->native || r->data < base || uint64_t(r->data) + r->bytes > end) continue;
    const uint32_t index = pilot_d3d_texture_sync_native(i);
    r = texture_at(index);
    const uint32_t h = r->header;
    // Only a title-built surface or texture with its own native copy, which
    // nothing but the title's one reference holds, may lose its storage.
    const bool plain = r->caller_owned && r->borrowed && !r->parent;
    if (h == g_bound_target || h == g_bound_depth || r->waits || r->bindings || !plain ||
        (ld32(h) & (PILOT_D3D_COMMON_REFERENCES | PILOT_D3D_COMMON_BINDINGS_MASK)) != 1)
      pilot_stop("physical release of referenced standalone surface", h);
    for (uint32_t t = 0; t < TILES; ++t) {
      const uint32_t tile = dev(DEV_TILES + TILE_BYTES * t);
      const uint32_t memory = ld32(tile + TILE_MEMORY), bytes = ld32(tile + TILE_SIZE);
      // Tile addresses are moved into the same 0x80000000 window as the record's data before
      // comparing: 0x03C00000 becomes 0x83C00000. A tile of size 0 is skipped, and ranges that
      // merely touch do not overlap.
      const uint64_t start = (memory & 0x3FFFFFFu) | 0x80000000u;
      if (bytes && start < uint64_t(r->data) + r->bytes && r->data < start + bytes)
        pilot_stop("physical release of tiled standalone surface", h);
    }
    // The texture's last use, waited for with the device lock and the guest
    // CPU given up meanwhile.
    pilot_d3d_gpu_completion_wait(g_draw.completion_serial(2, r->native));
    // Fetched again because the lock was given up during the wait. The image is destroyed only now
    // that its last use has completed, and the title's header is left unfreed.
    r = texture_at(index);
    g_textures_backend.destroy_texture(r->native);
    pilot_d3d_texture_borrow_release(r);
    std::fprintf(stderr, "[STANDALONE SURFACE RETIRED] header=%08x data=%08x\n", h, r->data);
    *texture_at(index) = {};
  }
  pilot_unlock(pilot_d3d_device_lock());
}

}  // extern "C"
