// Guest resource headers and the layer's ownership records (see d3d8.h):
// the size of a mip level, the texture header writer, the three record
// tables with their lookup caches, and the backing borrow that keeps a
// title's contiguous allocation alive while a resource lives in it.
#include <cstdio>
#include <cstdlib>

#include "runtime/core/memory/guest_memory.h"
#include "runtime/d3d8/layer.h"

namespace d3d8 {
namespace {

// Largest slot counts whose doubled table still stays below 4 GiB in the
// title library's record sizes (200, 56 and 40 bytes).
constexpr uint32_t TEXTURE_SLOTS_MAX = 10737418, VERTEX_SLOTS_MAX = 38347922, INDEX_SLOTS_MAX = 53687091;
// Starting from these sizes and doubling, a table stops growing at the first count above its
// limit: the texture table doubles from 8388608 to 16777216 slots, and the next request for growth
// is refused.
constexpr uint32_t TEXTURE_SLOTS_FIRST = 512, VERTEX_SLOTS_FIRST = 256, INDEX_SLOTS_FIRST = 256;
// Has to agree with the 0xFF mask in cache_slot, which yields 0 to 255.
constexpr uint32_t CACHE_SLOTS = 256;

// A heap array in which header 0 marks a free slot. Growth may move it, so hold on to an index
// rather than a record pointer while slots are being added.
template <typename R>
struct table {
  R* records = nullptr;
  uint32_t count = 0;
};
table<pilot_d3d_texture_record> g_textures;
table<pilot_d3d_vertex_record> g_vertices;
table<pilot_d3d_index_record> g_indices;
// Entries hold index plus one, so zeroed memory reads as empty. They are hints only: a lookup
// compares the record's header again, so freeing or reusing a record needs no invalidation here.
uint32_t g_texture_cache[CACHE_SLOTS];
uint32_t g_vertex_cache[CACHE_SLOTS];

// Mixes two address ranges into one byte: header 0x80012340 gives 0x34 ^ 0x12 = 0x26. Headers that
// collide simply replace each other.
uint32_t cache_slot(uint32_t h) { return ((h >> 4) ^ (h >> 12)) & 0xFF; }

// Free slot, or the first slot of the doubled table; PILOT_D3D_NO_SLOT when
// the table may not double (`refused` 1) or the memory is refused (2).
template <typename R>
uint32_t record_slot(table<R>& t, uint32_t first, uint32_t max, int* refused) {
  // The lowest free slot wins. It stays free until the caller stores a header in it, so a second
  // request before that returns the same slot.
  for (uint32_t i = 0; i < t.count; ++i)
    if (t.records[i].header == 0) return i;
  if (t.count > max) return *refused = 1, PILOT_D3D_NO_SLOT;
  // An empty table starts at `first`; a full one of 512 grows to 1024 and hands out slot 512.
  const uint32_t grown = t.count ? t.count * 2 : first;
  // A failed realloc leaves the old block valid, and the table is changed only after success, so a
  // refusal loses no record.
  auto* records = static_cast<R*>(std::realloc(t.records, size_t(grown) * sizeof(R)));
  if (!records) return *refused = 2, PILOT_D3D_NO_SLOT;
  // realloc leaves the added part undefined; without the zeroes its slots would not read as free.
  std::memset(records + t.count, 0, size_t(grown - t.count) * sizeof(R));
  const uint32_t slot = t.count;
  t.records = records;
  t.count = grown;
  return slot;
}

// Rounds down: 256 gives 8, 640 gives 9, and both 0 and 1 give 0.
int log2_of(uint32_t v) {
  int n = 0;
  while (v > 1) v >>= 1, ++n;
  return n;
}

}  // namespace

void check_texture_header(uint32_t header) {
  // The header's last word (parent) lies strictly below 4 GiB.
  if (header == 0 || uint64_t(header) + PILOT_D3D_HEADER_PARENT >= (1ull << 32))
    pilot_stop("invalid graphics guest range", header);
  // The full surface header must be writable even for a texture without a parent.
  check_guest(header, PILOT_D3D_SURFACE_HEADER_BYTES, 1);
}

void check_buffer_header(uint32_t header) {
  // Stricter than check_guest: a header ending exactly at 4 GiB is refused here, while check_guest
  // would accept that end.
  if (header == 0 || uint64_t(header) + PILOT_D3D_BUFFER_HEADER_BYTES >= (1ull << 32))
    pilot_stop("invalid graphics guest range", header);
  check_guest(header, PILOT_D3D_BUFFER_HEADER_BYTES, 1);
}

}  // namespace d3d8

extern "C" {

// Decides both the row padding in pilot_d3d_texture_level_bytes and which header word carries the
// dimensions. A code not listed counts as not linear.
int pilot_d3d_format_linear(uint32_t code) {
  switch (code) {
    case PILOT_D3DFMT_LIN_R5G6B5:
    case PILOT_D3DFMT_LIN_A8R8G8B8:
    case PILOT_D3DFMT_LIN_X8R8G8B8:
    case PILOT_D3DFMT_YUY2:
    case PILOT_D3DFMT_UYVY:
    case PILOT_D3DFMT_LIN_D24S8:
      return 1;
    default:
      return 0;
  }
}

uint32_t pilot_d3d_texture_level_bytes(const pilot_d3d_texture_record* r, uint32_t level) {
  // Each dimension shrinks on its own and stops at 1: a 64x16 texture has a 2x1 level 5. The level
  // test avoids shifting a 32-bit value by 32 or more, which is undefined.
  const uint32_t w = level < 32 && (r->width >> level) ? r->width >> level : 1;
  const uint32_t h = level < 32 && (r->height >> level) ? r->height >> level : 1;
  const uint32_t f = r->format;
  // Compressed levels count whole 4x4 blocks, rounded up: 10x10 texels are 3x3 blocks, 72 bytes in
  // DXT1.
  if (f == PILOT_D3DFMT_DXT1) return ((w + 3) >> 2) * ((h + 3) >> 2) * 8;
  if (f == PILOT_D3DFMT_DXT3 || f == PILOT_D3DFMT_DXT5) return ((w + 3) >> 2) * ((h + 3) >> 2) * 16;
  uint32_t row;
  switch (f) {
    case PILOT_D3DFMT_L8:
      row = w;
      break;
    case PILOT_D3DFMT_A1R5G5B5:
    case PILOT_D3DFMT_X1R5G5B5:
    case PILOT_D3DFMT_A4R4G4B4:
    case PILOT_D3DFMT_R5G6B5:
    case PILOT_D3DFMT_LIN_R5G6B5:
    case PILOT_D3DFMT_YUY2:
    case PILOT_D3DFMT_UYVY:
    case PILOT_D3DFMT_V8U8:
      row = 2 * w;
      break;
    default:
      // Formats not named above count as four bytes per texel.
      row = 4 * w;
      break;
  }
  // Linear rows are padded to 64 bytes: 100 texels of two bytes take 200 bytes and become 256.
  if (pilot_d3d_format_linear(f)) row = (row + 63) & ~63u;
  return row * h;
}

// Rebuilds the guest header from the record, which is the authority; whatever the title wrote into
// these words is overwritten.
void pilot_d3d_write_texture_header(const pilot_d3d_texture_record* r) {
  using namespace d3d8;
  const uint32_t a = r->header;
  check_texture_header(a);
  // The reference count is merged into the low bits of this word, so it has to stay below 0x10000
  // to leave the type intact.
  const uint32_t type = r->parent ? 0x1050000u : 0x1040000u;
  // The level count sits at bit 16 and the width exponent at bit 20, which leaves four bits for
  // the levels.
  uint32_t format = r->levels << 16 | r->format << 8 | 0x29;
  uint32_t size = 0;
  if (pilot_d3d_format_linear(r->format)) {
    const uint32_t b =
        (r->format == PILOT_D3DFMT_LIN_R5G6B5 || r->format == PILOT_D3DFMT_YUY2 || r->format == PILOT_D3DFMT_UYVY) ? 2
                                                                                                                   : 4;
    // Width and height minus one take 12 bits each, and the pitch is in 64-byte units minus one.
    // 640x480 at four bytes gives 639, 479 and 39, so 0x271DF27F.
    size = (r->width - 1) | (r->height - 1) << 12 | (((r->width * b + 63) >> 6) - 1) << 24;
  } else {
    // Other formats store exponents and keep the size word zero: 256x128 adds 0x07800000.
    format |= uint32_t(log2_of(r->width)) << 20 | uint32_t(log2_of(r->height)) << 24;
  }
  st32(a + PILOT_D3D_HEADER_COMMON, r->references | type);
  st32(a + PILOT_D3D_HEADER_DATA, r->data);
  st32(a + PILOT_D3D_HEADER_LOCK, 0);
  st32(a + PILOT_D3D_HEADER_FORMAT, format);
  st32(a + PILOT_D3D_HEADER_SIZE, size);
  // `parent` is a record index plus one, with 0 for none, and must name an existing record.
  // Without a parent the word in guest memory is left untouched.
  if (r->parent) st32(a + PILOT_D3D_HEADER_PARENT, g_textures.records[r->parent - 1].header);
}

// Stops on refusal, whereas the vertex and index versions return PILOT_D3D_NO_SLOT and leave the
// decision to their caller.
uint32_t pilot_d3d_texture_record_slot() {
  using namespace d3d8;
  int refused = 0;
  const uint32_t slot = record_slot(g_textures, TEXTURE_SLOTS_FIRST, TEXTURE_SLOTS_MAX, &refused);
  if (refused == 1) pilot_stop("texture ownership capacity overflow", g_textures.count);
  if (refused == 2) pilot_stop("texture ownership allocation failed", g_textures.count * 2);
  return slot;
}

uint32_t pilot_d3d_vertex_record_slot() {
  int refused = 0;
  return d3d8::record_slot(d3d8::g_vertices, d3d8::VERTEX_SLOTS_FIRST, d3d8::VERTEX_SLOTS_MAX, &refused);
}

uint32_t pilot_d3d_index_record_slot() {
  int refused = 0;
  return d3d8::record_slot(d3d8::g_indices, d3d8::INDEX_SLOTS_FIRST, d3d8::INDEX_SLOTS_MAX, &refused);
}

// Tries the cache, then scans the table, then lets pilot_d3d_texture_take_ownership supply a
// record, so this lookup can register a header as a side effect.
uint32_t pilot_d3d_texture_owner(uint32_t header) {
  using namespace d3d8;
  const uint32_t s = cache_slot(header);
  const uint32_t v = g_texture_cache[s];
  // The bound is tested before the record is read, since an entry is trusted only after both
  // checks.
  if (header && v && v <= g_textures.count && g_textures.records[v - 1].header == header) return v - 1;
  if (header)
    for (uint32_t i = 0; i < g_textures.count; ++i)
      if (g_textures.records[i].header == header) {
        g_texture_cache[s] = i + 1;
        return i;
      }
  // Header 0 comes straight here, because in a scan it would match any free slot.
  const uint32_t index = pilot_d3d_texture_take_ownership(header);
  g_texture_cache[s] = index + 1;
  return index;
}

// Unlike the texture lookup this never registers anything: an unknown header gives -1.
int32_t pilot_d3d_vertex_record_find(uint32_t header) {
  using namespace d3d8;
  // Read once per process. Only the exact value "0" turns the cache off; unset, empty or "00"
  // leaves it on.
  static const bool cached = [] {
    const char* v = std::getenv("PLOV_PILOT_VERTEX_LOOKUP_CACHE");
    return !(v && v[0] == '0' && v[1] == 0);
  }();
  // Free slots hold header 0, so a scan for it would return one of them as a match.
  if (header == 0) return -1;
  const uint32_t s = cache_slot(header);
  if (cached) {
    const uint32_t v = g_vertex_cache[s];
    if (v && v <= g_vertices.count && g_vertices.records[v - 1].header == header) return int32_t(v - 1);
  }
  for (uint32_t i = 0; i < g_vertices.count; ++i)
    if (g_vertices.records[i].header == header) {
      if (cached) g_vertex_cache[s] = i + 1;
      return int32_t(i);
    }
  return -1;
}

// The environment is read and the line logged on the first call only.
int pilot_d3d_texture_exposure_cache() {
  static const int on = [] {
    const char* v = std::getenv("PLOV_PILOT_TEXTURE_EXPOSURE_CACHE");
    const int value = !(v && v[0] == '0' && v[1] == 0);
    std::fprintf(stderr, "[TEXTURE EXPOSURE] owner_cache=%u\n", unsigned(value));
    return value;
  }();
  return on;
}

// The pointer holds until the table next grows or is reset. A free slot is returned too, with
// header 0.
pilot_d3d_texture_record* pilot_d3d_texture_record_at(uint32_t i) {
  if (i >= d3d8::g_textures.count) pilot_stop("invalid texture ownership record", i);
  return &d3d8::g_textures.records[i];
}
pilot_d3d_vertex_record* pilot_d3d_vertex_record_at(uint32_t i) {
  if (i >= d3d8::g_vertices.count) pilot_stop("invalid vertex ownership record", i);
  return &d3d8::g_vertices.records[i];
}
pilot_d3d_index_record* pilot_d3d_index_record_at(uint32_t i) {
  if (i >= d3d8::g_indices.count) pilot_stop("invalid index ownership record", i);
  return &d3d8::g_indices.records[i];
}
uint32_t pilot_d3d_texture_record_count() { return d3d8::g_textures.count; }
uint32_t pilot_d3d_vertex_record_count() { return d3d8::g_vertices.count; }
uint32_t pilot_d3d_index_record_count() { return d3d8::g_indices.count; }

// Passes 1 where the release passes -1, so every borrow needs its matching release.
void pilot_d3d_texture_backing_borrow(uint32_t address, uint32_t bytes) {
  if (!pilot_vm_contiguous_borrow(address, bytes, 1, nullptr, nullptr))
    pilot_stop("resource registration requires owned physical backing", address);
}

void pilot_d3d_texture_backing_release(uint32_t address, uint32_t bytes) {
  if (!pilot_vm_contiguous_borrow(address, bytes, -1, nullptr, nullptr))
    pilot_stop("lost borrowed texture backing", address);
}

// Frees the record arrays only. Borrowed backing is not given back here, so releases that depend
// on a record have to come first.
void pilot_d3d_resource_tables_reset() {
  using namespace d3d8;
  std::free(g_textures.records);
  std::free(g_vertices.records);
  std::free(g_indices.records);
  g_textures = {};
  g_vertices = {};
  g_indices = {};
  std::memset(g_texture_cache, 0, sizeof g_texture_cache);
  std::memset(g_vertex_cache, 0, sizeof g_vertex_cache);
}

}  // extern "C"
