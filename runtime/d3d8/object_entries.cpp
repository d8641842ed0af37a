// Handlers of the entries on textures, surfaces, targets, shader objects and
// the resources they are made of, once the dispatcher holds the device lock
// (see entry_table.cpp for the rest of the table).
#include "runtime/d3d8/texture_layer.h"

namespace d3d8 {
namespace {

// Serves a fixed set of entries by index: serve_object_entry reads the guest's arguments as
// consecutive 32-bit words and either forwards them or runs a handler here. Results go back in the
// guest's eax, through a pointer the guest passed, or both; the handlers here check such a pointer
// for writing before they store to it. Requests outside the accepted forms go to pilot_stop
// instead of returning an error, and the code relies on that call not coming back. An index
// without a case returns 0 and changes nothing.
inline uint32_t arg(uint32_t args, uint32_t i) { return ld32(args + 4 * i); }
inline void set_eax(uint32_t v) { pilot_guest_ctx.eax = v; }

// Selects bits 0 to 15 and 19 to 22 of a resource's first header word. Destruction needs the
// masked value to be 0 or 1: 0x00010001 passes because bit 16 is ignored, while 0x00080001 stops.
constexpr uint32_t DESTROY_REFERENCE_BITS = 0x78FFFF;

void get_texture(uint32_t args) {
  const uint32_t stage = arg(args, 0), out = arg(args, 1);
  if (stage > 3) pilot_stop("unqualified texture query stage", stage);
  check_guest(out, 4, 1);
  const uint32_t h = ld32(dev(DEV_STAGE_TEXTURES + 4 * stage));
  st32(out, h);
  // The title receives its own reference to the bound texture, counted on the owning record. An
  // empty stage stores 0 and counts nothing.
  if (h) pilot_d3d_texture_reference(pilot_d3d_texture_owner(h), 1);
}

void get_surface_level(uint32_t args) {
  const uint32_t out = arg(args, 2);
  // The output pointer is checked before the surface is requested, so a bad pointer stops before
  // any surface is handed out.
  check_guest(out, 4, 1);
  const uint32_t surface = pilot_d3d_get_surface_level(arg(args, 0), arg(args, 1));
  // On failure the output word keeps its old value and only eax reports the error.
  if (surface) st32(out, surface);
  set_eax(surface ? 0 : uint32_t(PILOT_GFX_E_OUTOFMEMORY));
}

void clear(uint32_t args) {
  const uint32_t count = arg(args, 0), rects = arg(args, 1), flags = arg(args, 2), colour = arg(args, 3),
                 stencil = arg(args, 5);
  const float z = bitsf(arg(args, 4));
  // Only clears without rectangles are taken, and the four bits in 0xF0 must be all set or all
  // clear.
  if (count || rects || (flags & 0x0C) || ((flags & 0xF0) != 0 && (flags & 0xF0) != 0xF0))
    pilot_stop("unqualified graphics clear rectangle/flags", 104);
  // Written as a negated range test so that a NaN depth is refused too. Depth is not examined when
  // bit 0 is clear.
  if ((flags & 1) && !(z >= 0.0f && z <= 1.0f)) pilot_stop("unqualified clear depth", arg(args, 4));
  // Bits 0 and 1 move up to bits 1 and 2, and the 0xF0 group becomes bit 0: flags 0xF3 give 6,
  // then 7, and flags 1 give 2.
  uint32_t backend = (flags * 2) & 6;
  if (flags & 0xF0) backend |= 1;
  // The surfaces about to be cleared are prepared first, each only when its own flag bits ask for
  // it.
  if (flags & 0xF0) pilot_d3d_prepare_target_surface(g_bound_target);
  if (flags & 3) pilot_d3d_prepare_target_surface(g_bound_depth);
  set_eax(uint32_t(g_textures_backend.clear(backend, colour, stencil, z)));
}

void vertex_lock(uint32_t args) {
  const uint32_t h = arg(args, 0), offset = arg(args, 1), size = arg(args, 2), out = arg(args, 3), flags = arg(args, 4);
  const pilot_d3d_vertex_record* r = pilot_d3d_vertex_record_at(pilot_d3d_vertex_owner(h));
  // The sum is taken in 64 bits, so offset 0xFFFFFFFF with size 1 cannot wrap to 0 and pass. The
  // size is used for this check alone.
  if (uint64_t(offset) + size > r->bytes) pilot_stop("vertex lock range outside owned storage", h);
  if (flags & ~0xF0u) pilot_stop("unqualified vertex lock flags", flags);
  const uint32_t address = r->cpu + offset;
  check_guest(out, 4, 1);
  // The guest gets the same address twice, through the pointer and in eax.
  st32(out, address);
  set_eax(address);
}

// Returns -1 for an unknown header instead of stopping, which lets destroy_resource go on to the
// next table.
int32_t index_record_of(uint32_t h) {
  for (uint32_t i = 0; i < pilot_d3d_index_record_count(); ++i)
    if (pilot_d3d_index_record_at(i)->header == h) return int32_t(i);
  return -1;
}

int32_t texture_record_of(uint32_t h) {
  for (uint32_t i = 0; i < pilot_d3d_texture_record_count(); ++i)
    if (pilot_d3d_texture_record_at(i)->header == h) return int32_t(i);
  return -1;
}

// Looks the header up among vertex, index and texture records in turn. Only a record the layer
// owns can be released; every other path ends in a stop, and the tests on those paths merely
// choose the message.
void destroy_resource(uint32_t args) {
  const uint32_t h = arg(args, 0);
  check_guest(h, PILOT_D3D_BUFFER_HEADER_BYTES, 1);
  const uint32_t common = ld32(h), type = header_type(h);
  if ((common & DESTROY_REFERENCE_BITS) > 1) pilot_stop("destruction requires the last unbound resource reference", h);
  if (const int32_t v = pilot_d3d_vertex_record_find(h); v >= 0) {
    pilot_d3d_vertex_record* r = pilot_d3d_vertex_record_at(uint32_t(v));
    if (!r->storage_borrowed) {
      // The guest header must still agree with the record. Its data word holds the low 28 bits of
      // the storage address, so 0x80123000 is expected as 0x00123000.
      if (r->bindings || type != PILOT_D3D_TYPE_VERTEX || ld32(h + PILOT_D3D_HEADER_DATA) != (r->cpu & 0x0FFFFFFFu))
        pilot_stop("inconsistent owned vertex destruction", h);
      r->references = 0;
      // While waits is nonzero the record is not retired here and stays in the table with zero
      // references.
      if (!r->waits) pilot_d3d_vertex_record_retire(uint32_t(v));
      return;
    }
    if (r->bindings || type != PILOT_D3D_TYPE_VERTEX || r->waits)
      pilot_stop("inconsistent original vertex destruction", h);
    pilot_stop("original allocator resource destruction is unqualified", h);
  }
  if (const int32_t x = index_record_of(h); x >= 0) {
    pilot_d3d_index_record* r = pilot_d3d_index_record_at(uint32_t(x));
    if (!r->header_borrowed) {
      // Unlike the vertex case, the data word is compared with the record unmasked.
      if (r->bindings || type != PILOT_D3D_TYPE_INDEX || ld32(h + PILOT_D3D_HEADER_DATA) != r->data)
        pilot_stop("inconsistent owned index destruction", h);
      r->references = 0;
      if (!r->waits) pilot_d3d_index_record_retire(uint32_t(x));
      return;
    }
    if (r->bindings || type != PILOT_D3D_TYPE_INDEX || r->waits)
      pilot_stop("inconsistent original index destruction", h);
    pilot_stop("original allocator resource destruction is unqualified", h);
  }
  if (const int32_t t = texture_record_of(h); t >= 0) {
    pilot_d3d_texture_record* r = pilot_d3d_texture_record_at(uint32_t(t));
    if (!r->caller_owned) {
      // A record with a parent is a surface within a texture, so its header must carry the surface
      // type.
      const uint32_t expect = r->parent ? PILOT_D3D_TYPE_SURFACE : PILOT_D3D_TYPE_TEXTURE;
      if (type != expect || r->bindings || ld32(h + PILOT_D3D_HEADER_DATA) != r->data)
        pilot_stop("inconsistent owned texture destruction", h);
      r->references = 0;
      // Textures are retired at once, with no test of waits as for the buffers.
      pilot_d3d_texture_record_retire(uint32_t(t));
      return;
    }
    if (r->borrowed && !r->standalone_surface && !r->bindings && type == PILOT_D3D_TYPE_TEXTURE)
      pilot_stop("original allocator resource destruction is unqualified", h);
    pilot_stop("inconsistent original texture destruction", h);
  }
  if (type != PILOT_D3D_TYPE_VERTEX && type != PILOT_D3D_TYPE_INDEX && type != PILOT_D3D_TYPE_TEXTURE)
    pilot_stop("unqualified original resource destruction type", h);
  pilot_stop("original allocator resource destruction is unqualified", h);
}

}  // namespace

int serve_object_entry(uint32_t index, uint32_t args) {
  switch (index) {
    case 3:
      // Argument 5 is not passed on; the call takes arguments 0 to 4 and then 6.
      set_eax(uint32_t(pilot_d3d_create_texture(arg(args, 0), arg(args, 1), arg(args, 2), arg(args, 3), arg(args, 4),
                                                arg(args, 6))));
      return 1;
    case 17:
      pilot_d3d_set_render_target(arg(args, 0), arg(args, 1));
      return 1;
    case 24:
      get_texture(args);
      return 1;
    case 25:
      pilot_d3d_set_texture(arg(args, 0), arg(args, 1));
      return 1;
    case 33:
      get_surface_level(args);
      return 1;
    case 34:
      pilot_d3d_lock_texture(arg(args, 0), arg(args, 1), arg(args, 2), arg(args, 3), arg(args, 4));
      return 1;
    case 38:
      // Shares the texture lock with case 34 but fixes the second parameter at 0, so the guest's
      // remaining arguments sit one place earlier.
      pilot_d3d_lock_texture(arg(args, 0), 0, arg(args, 1), arg(args, 2), arg(args, 3));
      return 1;
    case 78:
      set_eax(uint32_t(pilot_d3d_create_vertex_shader(arg(args, 0), arg(args, 1), arg(args, 2), arg(args, 3))));
      return 1;
    case 84:
      pilot_d3d_set_vertex_shader(arg(args, 0));
      return 1;
    case 96:
      destroy_resource(args);
      return 1;
    case 104:
      clear(args);
      return 1;
    case 121:
      vertex_lock(args);
      return 1;
    case 127:
      set_eax(uint32_t(pilot_d3d_create_pixel_shader(arg(args, 0), arg(args, 1))));
      return 1;
    case 129:
      pilot_d3d_set_pixel_shader(arg(args, 0));
      return 1;
    case 130:
      pilot_d3d_set_pixel_shader_constant(arg(args, 0), arg(args, 1), arg(args, 2));
      return 1;
    default:
      return 0;
  }
}

}  // namespace d3d8
