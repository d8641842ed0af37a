// The Direct3D entry table (see d3d8.h): what each own entry does once the
// dispatcher holds the device lock and passed the creation gate. Entries
// whose work belongs to parts of the layer not served yet answer 0, and the
// dispatcher stops with their name. The entries on textures, surfaces and
// shader objects are in object_entries.cpp.
#include <cstdio>

#include "runtime/core/memory/guest_memory.h"
#include "runtime/d3d8/layer.h"

namespace d3d8 {

void draw_vertices(uint32_t args);
void draw_vertices_up(uint32_t args);
void draw_indexed_vertices(uint32_t args);
void set_vblank_callback(uint32_t routine);
void reset_entry(uint32_t parameters);

namespace {

// Argument word i of the canonical frame.
inline uint32_t arg(uint32_t args, uint32_t i) { return ld32(args + 4 * i); }
inline void set_eax(uint32_t v) { pilot_guest_ctx.eax = v; }

// Unsupported entries: the title build must never call them.
constexpr uint8_t UNSUPPORTED[] = {4,  5,  7,  14, 15, 19, 27, 29, 30, 31,  35,  36,  39,  40,  41,  42,  50,  66, 76,
                                   77, 80, 81, 83, 87, 88, 91, 93, 94, 101, 102, 105, 106, 107, 108, 109, 112, 128};

struct named_state {
  const char* name;
  uint32_t state;
};
// Render-state entries matched by name (value = a0).
constexpr named_state SIMPLE_RENDER_STATES[] = {
    {"D3DDevice_SetRenderState_LineWidth", 157},         {"D3DDevice_SetRenderState_ShadowFunc", 156},
    {"D3DDevice_SetRenderState_BackFillMode", 140},      {"D3DDevice_SetRenderState_TwoSidedLighting", 141},
    {"D3DDevice_SetRenderState_Dxt1NoiseEnable", 159},   {"D3DDevice_SetRenderState_OcclusionCullEnable", 161},
    {"D3DDevice_SetRenderState_StencilCullEnable", 162}, {"D3DDevice_SetRenderState_RopZCmpAlwaysRead", 163},
    {"D3DDevice_SetRenderState_RopZRead", 164},          {"D3DDevice_SetRenderState_DoNotCullUncompressed", 165},
};

// Render-state entries served by index.
struct indexed_state {
  uint8_t entry;
  uint8_t state;
};
constexpr indexed_state INDEXED_RENDER_STATES[] = {{46, 151}, {48, 138}, {49, 147}, {51, 142}, {52, 148},
                                                   {55, 149}, {56, 150}, {57, 139}, {60, 137}, {67, 143},
                                                   {68, 144}, {69, 145}, {70, 160}};

// Packet words of D3DDevice_SetRenderState_Simple (one-word NV2A method
// headers) and the layer state each sets.
struct packet_state {
  uint32_t packet;
  uint32_t state;
};
constexpr packet_state SIMPLE_PACKETS[] = {{0x00040300, 60}, {0x00040304, 59}, {0x00040310, 65}, {0x0004033C, 58},
                                           {0x00040340, 61}, {0x00040344, 62}, {0x00040348, 63}, {0x00040350, 74},
                                           {0x00040354, 57}, {0x00040358, 67}, {0x0004035C, 64}, {0x00040360, 73},
                                           {0x00040364, 70}, {0x00040368, 71}, {0x0004036C, 72}, {0x00040370, 145},
                                           {0x00040374, 68}, {0x00040378, 69}, {0x0004037C, 66}, {0x000409F8, 76}};

bool unsupported(uint32_t index) {
  for (uint8_t u : UNSUPPORTED)
    if (u == index) return true;
  return false;
}

[[noreturn]] void stop_unqualified(uint32_t index, uint32_t args) {
  const uint32_t words = pilot_graphics_entries[index].argument_bytes / 4;
  std::fprintf(stderr, "[D3D UNQUALIFIED] %s", entry_name(index));
  for (uint32_t i = 0; i < words; ++i) std::fprintf(stderr, " %08x", arg(args, i));
  std::fprintf(stderr, "\n");
  pilot_stop(entry_name(index), pilot_graphics_entries[index].guest_address);
}

void set_gamma_ramp(uint32_t args) {
  const uint32_t flags = arg(args, 0), ramp = arg(args, 1);
  if (flags > 1) pilot_stop("unqualified immediate gamma timing", flags);
  check_guest(ramp, GAMMA_RAMP_BYTES, 0);
  uint8_t copy[GAMMA_RAMP_BYTES];
  std::memcpy(copy, pilot_guest_ptr(ramp), sizeof copy);
  if (g_services.set_gamma_ramp(copy) < 0) pilot_stop("native gamma presentation mapping failed", flags);
  const uint32_t b = ld32(dev(DEV_FLIP_COUNTER)) & 1;
  std::memcpy(pilot_guest_ptr(dev(DEV_GAMMA_RAMPS + GAMMA_RAMP_BYTES * b)), copy, sizeof copy);
  st32(dev(DEV_GAMMA_CURRENT), b);
  st32(dev(DEV_GAMMA_PENDING + 4 * b), 1);
  set_eax(b);
}

void get_back_buffer(uint32_t args) {
  const uint32_t index = arg(args, 0), out = arg(args, 2);
  uint32_t surface;
  if (index == 0) {
    surface = 0;
  } else if (index == 0xFFFFFFFFu) {
    surface = 1;
  } else if (index == 1) {
    pilot_d3d_descriptor d;
    pilot_d3d_current_descriptor(&d);
    if (d.arrangement != 2) pilot_stop("back buffer index outside single-buffer presentation", index);
    surface = 3;
  } else {
    pilot_stop("back buffer index outside single-buffer presentation", index);
  }
  check_guest(out, 4, 1);
  st32(out, pilot_d3d_surface_header(surface));
  pilot_d3d_surface_reference(surface, 1);
}

void get_depth_stencil_surface(uint32_t args) {
  const uint32_t out = arg(args, 0);
  check_guest(out, 4, 1);
  st32(out, g_bound_depth);
  if (g_bound_depth) {
    pilot_d3d_reference_surface(g_bound_depth, 1);
    set_eax(0);
  } else {
    set_eax(0x88760866u);
  }
}

// The viewport must lie inside the bound colour target.
bool set_viewport(uint32_t args) {
  const uint32_t at = arg(args, 0);
  check_guest(at, 4 * VIEWPORT_WORDS, 0);
  uint32_t vp[VIEWPORT_WORDS];
  std::memcpy(vp, pilot_guest_ptr(at), sizeof vp);
  uint32_t width, height;
  pilot_d3d_target_size(&width, &height);
  const float min_z = bitsf(vp[4]), max_z = bitsf(vp[5]);
  if (vp[2] == 0 || vp[3] == 0 || uint64_t(vp[0]) + vp[2] > width || uint64_t(vp[1]) + vp[3] > height ||
      !(min_z >= 0.0f) || !(max_z <= 1.0f) || !(min_z <= max_z))
    pilot_stop("unqualified viewport bounds", at);
  const int32_t status = g_services.set_viewport(vp);
  set_eax(uint32_t(status));
  if (status >= 0) pilot_d3d_apply_viewport(vp);
  return true;
}

void set_tile(uint32_t args) {
  const uint32_t index = arg(args, 0), tile = arg(args, 1);
  if (index >= TILES) pilot_stop("tile index outside native cache", index);
  uint32_t t[TILE_BYTES / 4] = {};
  if (tile) {
    check_guest(tile, TILE_BYTES, 0);
    std::memcpy(t, pilot_guest_ptr(tile), sizeof t);
  }
  if (t[1] == 0) {
    std::memset(t, 0, sizeof t);
  } else {
    const uint32_t flags = t[0], memory = t[1], size = t[2], pitch = t[3];
    if ((flags & 0x7BFFFFFFu) != 1 || size == 0 || pitch == 0 || ((memory | size) % 0x4000) != 0 || pitch % 64 != 0)
      pilot_stop("unqualified native tile layout", index);
    // The tile must lie inside one contiguous allocation of the title
    // (asked under the VM lock, without taking a borrow).
    const uint32_t start = (memory & 0x3FFFFFFu) | 0x80000000u;
    if (!pilot_vm_contiguous_borrow(start, size, 0, nullptr, nullptr))
      pilot_stop("native tile requires owned contiguous backing", memory);
    if (!(flags & 0x80000000u)) t[4] = t[5] = 0;
  }
  std::memcpy(pilot_guest_ptr(dev(DEV_TILES + TILE_BYTES * index)), t, sizeof t);
}

void set_vertex_shader_constant(uint32_t args) {
  const int32_t reg = int32_t(arg(args, 0));
  const uint32_t data = arg(args, 1), count = arg(args, 2);
  const int64_t slot = int64_t(reg) + 96;
  if (slot < 0 || slot > 191 || count == 0 || int64_t(reg) + int64_t(count) > 96)
    pilot_stop("unqualified stdcall vertex constant range", uint32_t(reg));
  check_guest(data, uint64_t(count) * 16, 0);
  g_services.shader_set_constants(uint32_t(slot), count & 0x3FFFFFFFu, pilot_guest_ptr(data));
  if (!(ld32(dev(DEV_FLAGS)) & FLAG_CONSTANTS_UNMIRRORED))
    std::memmove(pilot_guest_ptr(dev(DEV_VERTEX_CONSTANTS + 16 * uint32_t(slot))), pilot_guest_ptr(data),
                 size_t(count) * 16);
}

void render_state_simple() {
  const uint32_t packet = pilot_guest_ctx.ecx, value = pilot_guest_ctx.edx;
  if (trace_on()) std::fprintf(stderr, "[D3D SIMPLE] method=%08x value=%08x\n", packet, value);
  for (const packet_state& p : SIMPLE_PACKETS)
    if (p.packet == packet) return pilot_d3d_set_render_state(p.state, value, 0);
  pilot_stop("unqualified simple graphics packet", packet);
}

// A buffer's reference count lives in its ownership record and is mirrored
// into the header's low 16 bits; `borrowed` headers are read back first.
// Returns the new count; the caller writes it (see buffer_reference_done).
template <typename R>
uint32_t buffer_reference(R* r, uint32_t header, int add, const char* lifetime) {
  if (r->header_borrowed) r->references = ld32(header) & PILOT_D3D_COMMON_REFERENCES;
  if (add ? (r->references == 0xFFFF || (r->references == 0 && r->bindings == 0)) : r->references == 0)
    pilot_stop(lifetime, header);
  r->references += add ? 1 : uint32_t(-1);
  return r->references;
}

// Writes a buffer's new count into its header and retires a record left with
// no references, bindings or waits. Retirement refuses a kept header that
// already shows 0 references: that is how it catches a title that freed the
// buffer through its own allocator behind the layer's back. So a header that
// outlives its record (the title built it, or registered storage under it)
// gets its 0 only after the record retired; otherwise the layer's own last
// Release would look like that misuse and the buffer could never be closed.
// A header the layer allocated is freed by the retirement, so it is written
// first.
template <typename R>
void buffer_reference_done(const R* r, uint32_t index, uint32_t header, uint32_t count, bool header_outlives,
                           void (*retire)(uint32_t)) {
  const bool unused = !r->references && !r->bindings && !r->waits;
  const auto write = [&] { st32(header, (ld32(header) & ~0xFFFFu) | count); };
  if (unused && header_outlives) return retire(index), write();
  write();
  if (unused) retire(index);
}

// Presentation surface headers answer their own reference counts, buffers
// the counts of their ownership records, everything else is a texture or
// surface.
bool resource_reference(uint32_t args, int add) {
  const uint32_t header = arg(args, 0);
  const uint32_t page = pilot_d3d_surface_header(0);
  if (page && header >= page && header < page + 128) {
    set_eax(pilot_d3d_surface_reference(pilot_d3d_surface_index(header), add));
    return true;
  }
  check_guest(header, PILOT_D3D_BUFFER_HEADER_BYTES, 1);
  int32_t index = -1;
  for (uint32_t i = 0; i < pilot_d3d_index_record_count() && index < 0; ++i)
    if (pilot_d3d_index_record_at(i)->header == header) index = int32_t(i);
  if (index >= 0 || (ld32(header) & (PILOT_D3D_COMMON_CREATED | PILOT_D3D_COMMON_TYPE_MASK)) ==
                        (PILOT_D3D_COMMON_CREATED | PILOT_D3D_TYPE_INDEX << PILOT_D3D_COMMON_TYPE_SHIFT)) {
    const uint32_t i = pilot_d3d_index_owner(header);
    pilot_d3d_index_record* r = pilot_d3d_index_record_at(i);
    const uint32_t count = buffer_reference(r, header, add, "invalid index reference lifetime");
    set_eax(count);
    buffer_reference_done(r, i, header, count, r->header_borrowed != 0, pilot_d3d_index_record_retire);
    return true;
  }
  if (pilot_d3d_vertex_record_find(header) < 0 && (ld32(header) & 0x1070000u) != 0x1000000u) {
    set_eax(pilot_d3d_texture_reference(pilot_d3d_texture_owner(header), add));
    return true;
  }
  const uint32_t i = pilot_d3d_vertex_owner(header);
  pilot_d3d_vertex_record* r = pilot_d3d_vertex_record_at(i);
  const uint32_t count = buffer_reference(r, header, add, "invalid vertex reference lifetime");
  set_eax(count);
  buffer_reference_done(r, i, header, count, r->storage_borrowed != 0, pilot_d3d_vertex_record_retire);
  return true;
}

}  // namespace

int serve_entry(uint32_t index, uint32_t args) {
  switch (index) {
    case 0:
      caps_fill(arg(args, 0));
      return 1;
    case 1:
      set_gamma_ramp(args);
      return 1;
    case 6:
      pilot_d3d_set_transform(arg(args, 0), arg(args, 1));
      return 1;
    case 9:
      set_eax(device_add_ref());
      return 1;
    case 10:
      set_eax(device_release());
      return 1;
    case 18:
      get_back_buffer(args);
      return 1;
    case 20:
      get_depth_stencil_surface(args);
      return 1;
    case 21:
      return set_viewport(args) ? 1 : 0;
    case 26:
      pilot_d3d_set_indices(arg(args, 0), arg(args, 1));
      return 1;
    case 28:
      set_tile(args);
      return 1;
    case 32:
      create_device(args);
      return 1;
    case 43:
      render_state_simple();
      return 1;
    case 44: {
      const uint32_t title_state = arg(args, 0);
      if (title_state > 145) pilot_stop("invalid original render state", title_state);
      const int32_t state = pilot_d3d_layer_state(title_state);
      if (state > 165) pilot_stop("unsupported guest-only render state", uint32_t(state));
      pilot_d3d_set_render_state(uint32_t(state), arg(args, 1), 1);
      return 1;
    }
    case 45:
      pilot_d3d_update_projection_viewport();
      return 1;
    case 61:
      pilot_d3d_set_texture_state(arg(args, 0), 28, arg(args, 1), 1);
      return 1;
    case 62: {
      const uint32_t state = arg(args, 1);
      if (state < 22 || state > 27) pilot_stop("invalid bump state index", state);
      pilot_d3d_set_texture_state(arg(args, 0), state, arg(args, 2), 1);
      return 1;
    }
    case 65:
      pilot_d3d_set_texture_state(arg(args, 0), arg(args, 1), arg(args, 2), 1);
      return 1;
    case 82:
      if (arg(args, 0) != 1) pilot_stop("unqualified shader constant mode transition", arg(args, 0));
      st32(dev(DEV_CONSTANT_MODE), 1);
      st32(dev(DEV_FLAGS), ld32(dev(DEV_FLAGS)) & ~(1u << 9));
      set_eax(1);
      return 1;
    case 85:
      set_vertex_shader_constant(args);
      return 1;
    case 86:
      if (!g_services.kickoff()) pilot_stop("inline native kickoff failed", 0);
      return 1;
    case 89:
      set_eax(pilot_d3d_make_space(arg(args, 0), arg(args, 1)));
      return 1;
    case 90: {
      const uint32_t kickoff = ld32(g_layout.kickoff_size);
      set_eax(pilot_d3d_make_space(kickoff / 2, kickoff));
      return 1;
    }
    case 79:
      pilot_d3d_set_stream_source(arg(args, 0), arg(args, 1), arg(args, 2));
      return 1;
    case 119:
      set_eax(uint32_t(pilot_d3d_create_index_buffer(arg(args, 0), arg(args, 4))));
      return 1;
    case 120: {
      const uint32_t out = arg(args, 4);
      check_guest(out, 4, 1);
      const uint32_t header = pilot_d3d_create_vertex_buffer(arg(args, 0));
      if (header) st32(out, header);
      set_eax(header ? 0 : uint32_t(PILOT_GFX_E_OUTOFMEMORY));
      return 1;
    }
    case 11:
      set_vblank_callback(arg(args, 0));
      return 1;
    case 16:
      reset_entry(arg(args, 0));
      return 1;
    case 110:
      if (arg(args, 0) != 0) pilot_stop("unqualified graphics swap flags", arg(args, 0));
      set_eax(pilot_d3d_swap());
      return 1;
    case 111:
      draw_vertices_up(args);
      return 1;
    case 113:
      draw_vertices(args);
      return 1;
    case 114:
      draw_indexed_vertices(args);
      return 1;
    case 97:
      return resource_reference(args, 1) ? 1 : 0;
    case 98:
      return resource_reference(args, 0) ? 1 : 0;
    default:
      break;
  }
  for (const indexed_state& s : INDEXED_RENDER_STATES)
    if (s.entry == index) return pilot_d3d_set_render_state(s.state, arg(args, 0), 1), 1;
  // The default branch: the resource wait, then the entries matched by name.
  const char* name = entry_name(index);
  if (index == pilot_graphics_block_entry_index()) return pilot_d3d_block_on_resource(arg(args, 0)), 1;
  if (serve_object_entry(index, args)) return 1;
  if (std::strcmp(name, "D3DDevice_SetTextureState_ColorKeyColor") == 0)
    return pilot_d3d_set_texture_state(arg(args, 0), 30, arg(args, 1), 1), 1;
  if (std::strcmp(name, "D3DDevice_SetTextureState_BorderColor") == 0)
    return pilot_d3d_set_texture_state(arg(args, 0), 29, arg(args, 1), 1), 1;
  for (const named_state& s : SIMPLE_RENDER_STATES)
    if (std::strcmp(name, s.name) == 0) return pilot_d3d_set_render_state(s.state, arg(args, 0), 1), 1;
  if (unsupported(index)) stop_unqualified(index, args);
  return 0;
}

}  // namespace d3d8
