// Immediate mode (see d3d8.h): Begin opens a batch, SetVertexData2f/4f set
// the current vertex attributes and emit vertices (a write of register 0),
// End draws the batch. While a batch is open no other entry may run.
#include <cstdlib>

#include "runtime/d3d8/layer.h"

namespace d3d8 {
namespace {

// Each emitted vertex is a full snapshot of the sixteen current inputs that g_draw holds, appended
// to one heap array that g_batch keeps from batch to batch. A nonzero g_batch.primitive marks an
// open batch, and begin and end mirror that state in the device flag word. pilot_d3d_immediate
// routes the four entry indices here and tells its caller whether the call was served. A call out
// of order, such as End without Begin, goes to pilot_stop.
constexpr uint32_t ENTRY_DATA_2F = 115, ENTRY_DATA_4F = 116, ENTRY_BEGIN = 117, ENTRY_END = 118;
// Both are bits of the DEV_FLAGS word: begin refuses to start when either is set.
constexpr uint32_t FLAG_INSIDE_BEGIN = 1u << 11, FLAG_INTERNAL_FENCE = 1u << 12;
// A record is 16 registers of 4 floats of 4 bytes, 256 bytes in all; emit copies exactly that much
// and end passes it on as the vertex stride.
constexpr uint32_t RECORD_BYTES = 256, MAX_VERTICES = 0xFFFFFF;

struct batch {
  uint32_t primitive = 0;  // 0: no batch open
  uint32_t count = 0;
  uint32_t capacity = 0;  // in vertices
  uint8_t* vertices = nullptr;
};
batch g_batch;

uint32_t arg(uint32_t args, uint32_t i) { return ld32(args + 4 * i); }

// The register argument serves only the stop reports.
void emit(uint32_t reg) {
  float attributes[16][4];
  // All sixteen inputs are read, not just those written since the last vertex, so an attribute set
  // once carries on into the vertices that follow.
  for (uint32_t r = 0; r < 16; ++r)
    if (!g_draw.get_current_input(r, attributes[r])) pilot_stop("immediate attribute snapshot failed", reg);
  if (!g_batch.primitive || g_batch.count == MAX_VERTICES)
    pilot_stop("immediate vertex allocation/span exhausted", reg);
  if (g_batch.count == g_batch.capacity) {
    // Capacity goes 16, 32, 64 and so on. From 8,388,608 the next step is clamped to 16,777,215,
    // since doubling would pass MAX_VERTICES.
    const uint32_t capacity = g_batch.capacity == 0                 ? 16
                              : g_batch.capacity > MAX_VERTICES / 2 ? MAX_VERTICES
                                                                    : g_batch.capacity * 2;
    void* grown = std::realloc(g_batch.vertices, size_t(capacity) * RECORD_BYTES);
    if (!grown) pilot_stop("immediate vertex allocation/span exhausted", reg);
    g_batch.vertices = static_cast<uint8_t*>(grown);
    g_batch.capacity = capacity;
  }
  std::memcpy(g_batch.vertices + size_t(g_batch.count) * RECORD_BYTES, attributes, RECORD_BYTES);
  ++g_batch.count;
}

void set_attribute(uint32_t reg, const float value[4], uint32_t reported) {
  if (!g_draw.set_current_input(reg, value)) pilot_stop("immediate current attribute write failed", reported);
}

void begin(uint32_t args) {
  const uint32_t primitive = arg(args, 0);
  const uint32_t shader = ld32(dev(DEV_VERTEX_SHADER_HANDLE)), flags = ld32(dev(DEV_FLAGS));
  // The low four bits of the shader handle must be exactly 4, and only primitives 5 to 8 are
  // accepted.
  if ((shader & 1) || (shader & 0xF) != 4 || (flags & (FLAG_INSIDE_BEGIN | FLAG_INTERNAL_FENCE)) || g_batch.primitive ||
      primitive < 5 || primitive > 8)
    pilot_stop("unqualified immediate Begin state/primitive", primitive);
  g_batch.primitive = primitive;
  // Only the count is reset; the array and its capacity stay for reuse by this batch.
  g_batch.count = 0;
  st32(dev(DEV_FLAGS), flags | FLAG_INSIDE_BEGIN);
}

void end() {
  const uint32_t flags = ld32(dev(DEV_FLAGS));
  if (!g_batch.primitive || !(flags & FLAG_INSIDE_BEGIN)) pilot_stop("immediate End outside Begin", 0);
  if (flags & FLAG_INTERNAL_FENCE) pilot_stop("unqualified immediate End internal fence", flags);
  const uint32_t primitive = g_batch.primitive, count = g_batch.count;
  // Primitives 5 and 8 need whole groups of three and four: 7 vertices of primitive 5 leave a
  // remainder of 1 and stop. Primitives 6 and 7 take any count.
  if ((primitive == 5 && count % 3) || (primitive == 8 && count % 4))
    pilot_stop("incomplete immediate list/quad", count);
  // Close the batch before drawing, so that the draw's own checks see no
  // open batch; fewer than three vertices draw nothing.
  g_batch.primitive = 0;
  g_batch.count = 0;
  st32(dev(DEV_FLAGS), flags & ~(FLAG_INSIDE_BEGIN | FLAG_INTERNAL_FENCE));
  if (count > 2) {
    const uint32_t draw[3] = {primitive, 0, count};
    // The draw reads straight from the host array, which closing the batch left in place.
    pilot_d3d_draw(draw, 0, RECORD_BYTES, nullptr, 0, 0, g_batch.vertices);
  }
}

void vertex_data(uint32_t index, uint32_t args) {
  const uint32_t reg = arg(args, 0);
  float value[4];
  // With the four-float entry, register 0xFFFFFFFF writes register 0 and emits. The two-float
  // entry has no such case and stops on it below.
  if (index == ENTRY_DATA_4F && reg == 0xFFFFFFFFu) {
    if (!g_batch.primitive) pilot_stop("unqualified immediate attribute register/emission", reg);
    for (uint32_t i = 0; i < 4; ++i) value[i] = ldf(args + 4 + 4 * i);
    set_attribute(0, value, 0);
    return emit(reg);
  }
  // Registers 1 to 15 may be set outside a batch, but register 0 emits a vertex and so needs an
  // open one.
  if (reg > 15 || (reg == 0 && !g_batch.primitive))
    pilot_stop("unqualified immediate attribute register/emission", reg);
  if (index == ENTRY_DATA_2F) {
    value[0] = ldf(args + 4), value[1] = ldf(args + 8), value[2] = 0.0f, value[3] = 1.0f;
  } else {
    for (uint32_t i = 0; i < 4; ++i) value[i] = ldf(args + 4 + 4 * i);
  }
  set_attribute(reg, value, reg);
  if (reg == 0) emit(reg);
}

}  // namespace

// Device teardown frees the vertex array.
void immediate_release() {
  std::free(g_batch.vertices);
  g_batch = batch{};
}

}  // namespace d3d8

extern "C" {

int pilot_d3d_immediate_active() { return d3d8::g_batch.primitive != 0; }

int pilot_d3d_immediate(uint32_t index, uint32_t args) {
  using namespace d3d8;
  switch (index) {
    case ENTRY_BEGIN:
      begin(args);
      return 1;
    case ENTRY_END:
      end();
      return 1;
    case ENTRY_DATA_2F:
    case ENTRY_DATA_4F:
      vertex_data(index, args);
      return 1;
    default:
      // Returning 0 leaves the call to the caller, which is allowed only while no batch is open.
      if (g_batch.primitive) pilot_stop("unqualified graphics call inside immediate batch", index);
      return 0;
  }
}

}  // extern "C"
