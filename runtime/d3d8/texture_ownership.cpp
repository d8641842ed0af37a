// Texture and surface ownership (see d3d8.h): taking over the headers the
// title built itself (borrowed textures, borrowed depth surfaces, aliases
// over a render target's storage), re-checking them before use, the
// reference and stage binding counts mirrored into the header, and the
// retirement of records nothing holds any more.
#include <cstdio>
#include <initializer_list>

#include "runtime/core/memory/guest_memory.h"
#include "runtime/d3d8/texture_layer.h"

namespace d3d8 {

// Turns headers in guest memory into records of a shared table and keeps the two in step until a
// record can go. pilot_d3d_texture_take_ownership reads the header once, picks one of three
// builders by type and format code, and each builder fills a record, obtains a native image and
// only then stores it. Reference and binding changes update the record, write the count back to
// the header and then try retirement, which does nothing while references, bindings or waits
// remain. pilot_d3d_texture_sync_native compares a header with the words saved in its record, and
// may return a different index.
uint32_t level_offset(const pilot_d3d_texture_record* r, uint32_t level) {
  uint32_t offset = 0;
  // Levels are packed back to back, so level 2 starts at the bytes of level 0 plus those of level
  // 1, and level 0 starts at 0.
  for (uint32_t l = 0; l < level; ++l) offset += pilot_d3d_texture_level_bytes(r, l);
  return offset;
}

// A null header matches nothing, even a surface slot whose own header is 0, and nothing matches
// until surface 0 has a header.
bool is_presentation(uint32_t header, uint32_t index) {
  return header && pilot_d3d_surface_header(0) && header == pilot_d3d_surface_header(index) &&
         (pilot_d3d_surface_mask() >> index & 1);
}

namespace {

// One snapshot of the five guest words, so that the layout checks and the record built after them
// use the same values.
struct header_words {
  uint32_t common, data, lock, format, size;
};

header_words read_header(uint32_t h) {
  return {ld32(h + PILOT_D3D_HEADER_COMMON), ld32(h + PILOT_D3D_HEADER_DATA), ld32(h + PILOT_D3D_HEADER_LOCK),
          ld32(h + PILOT_D3D_HEADER_FORMAT), ld32(h + PILOT_D3D_HEADER_SIZE)};
}

uint32_t level_total(const pilot_d3d_texture_record* r) {
  uint32_t bytes = 0;
  for (uint32_t l = 0; l < r->levels; ++l) bytes += pilot_d3d_texture_level_bytes(r, l);
  return bytes;
}

bool borrow(uint32_t address, uint32_t bytes) {
  return pilot_vm_contiguous_borrow(address, bytes, 1, nullptr, nullptr);
}

uint32_t store(const pilot_d3d_texture_record& r) {
  // The slot is taken last, once the native image exists, so a take-over that stops earlier leaves
  // no half-filled record in the table.
  const uint32_t slot = pilot_d3d_texture_record_slot();
  *texture_at(slot) = r;
  return slot;
}

uint32_t borrow_texture(uint32_t h, const header_words& w) {
  // The format word carries the whole layout as bit fields. For example 0x06780C29 gives code 12,
  // log2w 7 and log2h 6 (128x64), 8 levels and dma 1.
  const uint32_t code = w.format >> 8 & 0xFF, log2w = w.format >> 20 & 15, log2h = w.format >> 24 & 15,
                 levels = w.format >> 16 & 15, dma = w.format & 3;
  // Length of a full mip chain, set by the longer edge: 128x64 halves from 128 down to 1 in 8
  // levels, so a ninth is refused.
  const uint32_t full = (log2w > log2h ? log2w : log2h) + 1;
  bool code_ok = false;
  for (uint32_t c : {2u, 3u, 4u, 5u, 6u, 7u, 12u, 14u, 15u, 40u}) code_ok |= c == code;
  // The size word must be 0 because the dimensions come from the log2 fields. A count of 0
  // references is refused too, since nothing would hold the new record.
  const bool ok = (w.common >> 16 & 7) == PILOT_D3D_TYPE_TEXTURE && (w.common & 0xFFFF) != 0 &&
                  (w.format & 0xFC) == 0x28 && (dma == 1 || dma == 2) && w.format <= 0x0FFFFFFFu && w.size == 0 &&
                  log2w <= 12 && log2h <= 12 && levels >= 1 && levels <= full && code_ok && w.data <= 0x3FFFFFFu;
  if (!ok) {
    std::fprintf(stderr, "[TEXTURE BORROW REJECT] header=%08x common=%08x data=%08x format=%08x size=%08x\n", h,
                 w.common, w.data, w.format, w.size);
    pilot_stop("unqualified caller-owned CPU texture layout", h);
  }
  const bool compressed = code == PILOT_D3DFMT_DXT1 || code == PILOT_D3DFMT_DXT3 || code == PILOT_D3DFMT_DXT5;
  // Compressed formats store 4x4 blocks, so the base level needs both edges at 4 or more. Only the
  // base is checked; smaller mip levels may go below that.
  if (compressed && (log2w < 2 || log2h < 2)) pilot_stop("compressed caller texture base below native block size", h);
  pilot_d3d_texture_record r = {};
  // The record keeps the address with the top bit set, while the header keeps it without. The raw
  // format and size words are saved for the later comparison in pilot_d3d_texture_sync_native.
  r.header = h, r.data = w.data | 0x80000000u, r.width = 1u << log2w, r.height = 1u << log2h, r.levels = levels,
  r.format = code, r.references = w.common & 0xFFFF, r.caller_owned = 1, r.format_word = w.format, r.size_word = w.size,
  r.borrowed = 1;
  // Has to follow the assignments above, because the sum is worked out from the record's own
  // fields.
  r.bytes = level_total(&r);
  if (!borrow(r.data, r.bytes)) pilot_stop("caller texture requires owned physical backing", h);
  const int32_t status = g_textures_backend.create_surface_texture(r.width, r.height, r.levels, r.format, &r.native);
  if (status < 0) {
    // The range was borrowed before the native texture was requested, so it is handed back before
    // stopping.
    pilot_d3d_texture_borrow_release(&r);
    pilot_stop("native borrowed texture creation failed", uint32_t(status));
  }
  const uint32_t slot = store(r);
  std::fprintf(stderr, "[TEXTURE BORROW] header=%08x data=%08x cpu=%08x %ux%u levels=%u format=%02x bytes=%u\n", h,
               w.data, r.data, r.width, r.height, r.levels, r.format, r.bytes);
  return slot;
}

uint32_t borrow_depth_surface(uint32_t h, const header_words& w) {
  // The size word holds width - 1, height - 1 and pitch / 64 - 1. For example 0x271DF27F is
  // 640x480 with a pitch of 40 * 64 = 2560 bytes.
  const uint32_t dma = w.format & 3, width = (w.size & 0xFFF) + 1, pitch = ((w.size >> 24) + 1) * 64;
  // The pitch must be the row of 4-byte pixels rounded up to 64: a width of 650 needs 2600 bytes,
  // so 2624. A size word of 0 needs its own test, as it would otherwise decode to a consistent 1x1
  // surface with pitch 64.
  if ((w.common & 0xFFFF) == 0 || (w.format & ~3u) != 0x12E28u || (dma != 1 && dma != 2) || w.size == 0 ||
      pitch != ((width * 4 + 63) & ~63u) || w.data > 0x3FFFFFFu)
    pilot_stop("unqualified caller-owned depth surface layout", h);
  pilot_d3d_texture_record r = {};
  r.header = h, r.data = w.data | 0x80000000u, r.width = width, r.height = ((w.size >> 12) & 0xFFF) + 1, r.levels = 1,
  r.format = PILOT_D3DFMT_LIN_D24S8, r.references = w.common & 0xFFFF, r.target_kind = 2, r.caller_owned = 1,
  r.format_word = w.format, r.size_word = w.size, r.borrowed = 1, r.standalone_surface = 1;
  r.bytes = r.height * pitch;
  if (!borrow(r.data, r.bytes)) pilot_stop("caller depth surface requires owned physical backing", h);
  const int32_t status = g_textures_backend.create_depth_texture(r.width, r.height, &r.native);
  if (status < 0) {
    pilot_d3d_texture_borrow_release(&r);
    pilot_stop("native borrowed depth surface creation failed", uint32_t(status));
  }
  // Nothing has been copied from the title's memory into the new native texture yet, so the record
  // starts with an upload outstanding.
  r.cpu_written = 1, r.upload_pending = 1;
  const uint32_t slot = store(r);
  std::fprintf(stderr, "[DEPTH SURFACE BORROW] header=%08x data=%08x %ux%u pitch=%u bytes=%u\n", h, w.data, r.width,
               r.height, pitch, r.bytes);
  return slot;
}

uint32_t alias_texture(uint32_t h, const header_words& w) {
  if ((w.common >> 16 & 7) != PILOT_D3D_TYPE_TEXTURE || (w.common & 0xFFFF) == 0 || (w.format & 0xF00F4u) != 0x10020u)
    pilot_stop("unqualified caller-owned texture header", h);
  // Kind 0 means no source was found. For kind 1 the source is a surface number, for kind 2 it is
  // the native handle of another record.
  uint32_t kind = 0, source = 0, source_format = 0, source_size = 0;
  // Presentation surfaces 0, 1 and 3; never 2, the depth buffer.
  const uint32_t mask = pilot_d3d_surface_header(0) ? pilot_d3d_surface_mask() : 0;
  for (uint32_t s : {0u, 1u, 3u}) {
    if (!(mask >> s & 1)) continue;
    const uint32_t sh = pilot_d3d_surface_header(s);
    if (ld32(sh + PILOT_D3D_HEADER_DATA) != w.data) continue;
    kind = 1, source = s, source_format = pilot_d3d_format_code(ld32(sh + PILOT_D3D_HEADER_FORMAT)),
    source_size = ld32(sh + PILOT_D3D_HEADER_SIZE);
    break;
  }
  for (uint32_t i = 0; !kind && i < pilot_d3d_texture_record_count(); ++i) {
    const pilot_d3d_texture_record* t = texture_at(i);
    // Caller-owned records are skipped, so an alias never becomes the source of another alias.
    // Level surfaces, which have a parent, are skipped as well.
    if (!t->header || t->parent || t->caller_owned || t->target_kind != 1 || t->data != w.data) continue;
    kind = 2, source = t->native, source_format = t->format, source_size = ld32(t->header + PILOT_D3D_HEADER_SIZE);
  }
  // Comparing the whole size word makes width, height and pitch match the source at once.
  if (!kind || source_size != w.size || source_format != PILOT_D3DFMT_LIN_A8R8G8B8)
    pilot_stop("unowned or incompatible texture storage alias", h);
  pilot_d3d_texture_record r = {};
  const uint32_t pitch = ((w.size >> 24) + 1) * 64;
  r.header = h, r.data = w.data, r.width = (w.size & 0xFFF) + 1, r.height = ((w.size >> 12) & 0xFFF) + 1, r.levels = 1,
  r.format = PILOT_D3DFMT_LIN_A8R8G8B8, r.references = w.common & 0xFFFF, r.target_kind = 1, r.caller_owned = 1,
  r.alias_kind = kind, r.alias_source = source, r.format_word = w.format, r.size_word = w.size;
  r.bytes = r.height * pitch;
  // The alias takes a native image but no memory range: borrowed stays 0, so retirement releases
  // no backing for it.
  if (g_textures_backend.retain_image(kind, source, PILOT_D3DFMT_LIN_A8R8G8B8, &r.native) < 0)
    pilot_stop("native texture storage alias failed", h);
  const uint32_t slot = store(r);
  std::fprintf(stderr, "[TEXTURE ALIAS] header=%08x data=%08x %ux%u kind=%u source=%u\n", h, w.data, r.width, r.height,
               kind, source);
  return slot;
}

// Replaces the reference bits and keeps the rest of the common word. The count is not masked here,
// so callers must pass one that fits the field.
void write_references(uint32_t header, uint32_t count) {
  st32(header, (ld32(header) & ~PILOT_D3D_COMMON_REFERENCES) | count);
}

}  // namespace
}  // namespace d3d8

extern "C" {

uint32_t pilot_d3d_texture_take_ownership(uint32_t h) {
  using namespace d3d8;
  check_texture_header(h);
  const header_words w = read_header(h);
  // Surfaces are split off before the format is looked at, so every surface header must pass the
  // depth layout check. A linear A8R8G8B8 texture must share existing storage; it is never
  // borrowed.
  if ((w.common >> 16 & 7) == PILOT_D3D_TYPE_SURFACE) return borrow_depth_surface(h, w);
  if ((w.format >> 8 & 0xFF) == PILOT_D3DFMT_LIN_A8R8G8B8) return alias_texture(h, w);
  return borrow_texture(h, w);
}

// Callers must go on with the returned index, since a rebuilt alias may sit in another slot. A
// borrowed header may not change its storage at all, whereas an alias may be pointed elsewhere.
uint32_t pilot_d3d_texture_sync_native(uint32_t index) {
  using namespace d3d8;
  pilot_d3d_texture_record* r = texture_at(index);
  const uint32_t h = r->header;
  if (r->borrowed) {
    check_texture_header(h);
    // The mask undoes the top bit added when borrowing: a record address of 0x81234000 is compared
    // as 0x01234000. Aliases store the header's address unchanged and are compared directly below.
    if (ld32(h + PILOT_D3D_HEADER_DATA) != (r->data & 0x0FFFFFFFu) ||
        ld32(h + PILOT_D3D_HEADER_FORMAT) != r->format_word || ld32(h + PILOT_D3D_HEADER_SIZE) != r->size_word)
      pilot_stop("borrowed CPU texture storage changed while owned", h);
    return index;
  }
  if (!r->caller_owned) return index;
  check_texture_header(h);
  if (ld32(h + PILOT_D3D_HEADER_DATA) == r->data && ld32(h + PILOT_D3D_HEADER_FORMAT) == r->format_word &&
      ld32(h + PILOT_D3D_HEADER_SIZE) == r->size_word)
    return index;
  // The title pointed the alias header at other storage: rebuild the alias
  // and bind it where the old one was bound.
  if (r->waits) pilot_stop("GPU alias changed during resource wait", h);
  bool stages[4] = {};
  // The native texture is unbound from each stage before it is destroyed. The device block keeps
  // naming the same header, so only the native side needs rebinding afterwards.
  for (uint32_t s = 0; s < 4; ++s)
    if (ld32(dev(DEV_STAGE_TEXTURES + 4 * s)) == h) {
      g_textures_backend.set_texture(s, 0);
      stages[s] = true;
    }
  // Saved here because the record is wiped and a new one starts with 0 bindings. The reference
  // count needs no saving, as it is read from the header again.
  const uint32_t bindings = r->bindings;
  g_textures_backend.destroy_texture(r->native);
  *r = {};
  const uint32_t rebuilt = pilot_d3d_texture_take_ownership(h);
  pilot_d3d_texture_record* n = texture_at(rebuilt);
  n->bindings = bindings;
  for (uint32_t s = 0; s < 4; ++s)
    if (stages[s]) g_textures_backend.set_texture(s, n->native);
  return rebuilt;
}

// Needs the record's address and byte count, so it must run before the record is cleared.
void pilot_d3d_texture_borrow_release(const pilot_d3d_texture_record* r) {
  pilot_d3d_texture_backing_release(r->data, r->bytes);
}

uint32_t pilot_d3d_texture_reference(uint32_t index, int add) {
  using namespace d3d8;
  pilot_d3d_texture_record* r = texture_at(index);
  const uint32_t h = r->header;
  if (h == 0) pilot_stop("invalid texture reference lifetime", 0);
  // For a borrowed header the count in guest memory replaces the record's own before any change is
  // applied.
  if (r->borrowed) r->references = header_references(h);
  // Adding uint32_t(-1) wraps round to a subtraction, so 3 becomes 2. A count of 0 can rise again
  // only while a stage binding keeps the record alive; removing from 0 stops.
  if (r->references != 0) {
    if (add && r->references == 0xFFFF) pilot_stop("invalid texture reference lifetime", h);
    r->references += add ? 1 : uint32_t(-1);
  } else if (add && r->bindings) {
    r->references = 1;
  } else {
    pilot_stop("invalid texture reference lifetime", h);
  }
  // Copied out because retirement may clear the record before the count is returned.
  const uint32_t count = r->references;
  // Retirement refuses a title-built header that already reads 0 references:
  // that is a title that freed it through its own allocator. So the header
  // of a caller-owned record gets the layer's last 0 only after the record
  // retired; a header the layer allocated is freed by the retirement, so it
  // is written first.
  const bool unused = !r->references && !r->bindings && !r->waits;
  if (unused && r->caller_owned) {
    pilot_d3d_texture_record_retire(index);
    write_references(h, count);
    return count;
  }
  // The header must not be touched after the retirement call, which may free it.
  write_references(h, count);
  pilot_d3d_texture_record_retire(index);
  return count;
}

void pilot_d3d_texture_binding(uint32_t h, int add) {
  using namespace d3d8;
  const uint32_t index = pilot_d3d_texture_owner(h);
  pilot_d3d_texture_record* r = texture_at(index);
  if (r->borrowed) r->references = header_references(h);
  if (r->parent) pilot_stop("invalid texture binding ownership", h);
  if (add) {
    if (r->bindings >= 15) pilot_stop("invalid texture binding ownership", h);
    ++r->bindings;
  } else {
    if (r->bindings == 0) pilot_stop("invalid texture binding ownership", h);
    --r->bindings;
    // Written on each unbind, and ahead of the retirement call for the same reason as the count
    // below: the header may be gone afterwards.
    st32(h + PILOT_D3D_HEADER_LOCK, ld32(g_layout.push_mark));
  }
  st32(h, (ld32(h) & ~PILOT_D3D_COMMON_BINDINGS_MASK) | r->bindings << PILOT_D3D_COMMON_BINDINGS_SHIFT);
  pilot_d3d_texture_record_retire(index);
}

void pilot_d3d_texture_record_retire(uint32_t index) {
  using namespace d3d8;
  pilot_d3d_texture_record* r = texture_at(index);
  if (!r->header || r->references || r->bindings || r->waits) return;
  const uint32_t h = r->header;
  if (r->caller_owned) {
    check_texture_header(h);
    if (header_references(h) == 0)
      pilot_stop(r->borrowed && !r->parent ? "original allocator resource destruction is unqualified"
                                           : "original GPU alias retirement is unqualified",
                 h);
    g_textures_backend.destroy_texture(r->native);
    if (r->borrowed) pilot_d3d_texture_borrow_release(r);
    *r = {};
    return;
  }
  if (r->parent) {
    // The parent is stored as index + 1 so that 0 can mean none: a value of 6 refers to record 5.
    const uint32_t parent = r->parent - 1;
    const pilot_d3d_texture_record* p = texture_at(parent);
    // The level's contents go to the parent's native texture while the level record still exists.
    // If the parent is a target, this happens only after a CPU write.
    if (p->target_kind == 0 || r->cpu_written) pilot_d3d_upload_texture_level(p, r->level);
    ExFreePool(h);
    *r = {};
    // Gives up the reference the level held on its parent, which may retire the parent in turn.
    // The level frees only its header, since the storage belongs to the parent.
    pilot_d3d_texture_reference(parent, 0);
    return;
  }
  g_textures_backend.destroy_texture(r->native);
  pilot_vm_contiguous_release(r->data);
  ExFreePool(h);
  *r = {};
}

uint32_t pilot_d3d_reference_surface(uint32_t h, int add) {
  using namespace d3d8;
  // Presentation surfaces keep their counts elsewhere, so they are sorted out before the record
  // lookup.
  for (uint32_t s = 0; s < 4; ++s)
    if (is_presentation(h, s)) return pilot_d3d_surface_reference(s, add);
  return pilot_d3d_texture_reference(pilot_d3d_texture_owner(h), add);
}

}  // extern "C"
