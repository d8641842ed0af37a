// Strip batching: consecutive small triangle strips drawn with unchanged
// state are kept as {start, count} entries and submitted as one indexed draw
// whose strips are separated by the primitive-restart index.
#include <cstdlib>
#include <cstring>

#include "pilots/native-title/buffer_versions.h"
#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/draw_preparation.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/renderer_handle.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/strip_batch.h"

namespace {

// Collects strips in one global batch and submits them when it fills up or a flush is asked for.
// The mode says whether batching is requested, the open flag whether the next strip may join; a
// caller checks the latter, then appends. A flush writes the strips' vertex numbers into a dynamic
// index buffer for a single draw, or draws them directly if there is only one or no buffer.
constexpr uint32_t kEntries = 64;
constexpr uint32_t kIndexLimit = 4096;
// D3D11 treats this value as the strip cut for 32-bit indices, so no vertex may carry this number.
constexpr uint32_t kRestart = 0xFFFFFFFFu;
constexpr uint32_t kDiscard = 4;

struct strip_entry {
  uint32_t start, count;
};

struct strip_batch {
  strip_entry entries[kEntries];
  uint32_t pending;
  uint32_t total;  // indices: the counts plus one restart between neighbours
  uint32_t mode;
  uint32_t open;
  rhi_owned<rhi_buffer> indices;
  pilot_native_strip_stats stats;
};
// no_destroy skips the destructor at process exit, so the index buffer is given back only by
// pilot_native_strip_batch_release.
[[clang::no_destroy]] strip_batch g_batch{};

// Only the exact value "0" switches off; an unset variable or any other text counts as on.
int switch_on(const char* name) {
  const char* v = std::getenv(name);
  return !(v && std::strcmp(v, "0") == 0);
}

int batching_on() {
  static const int on = switch_on("PLOV_PILOT_DRAW_BATCHING");
  return on;
}

void draw_one_by_one(uint32_t pending) {
  for (uint32_t i = 0; i < pending; ++i) {
    rhi_draw(g_batch.entries[i].count, g_batch.entries[i].start);
    pilot_native_enhanced_replay(g_batch.entries[i].count, g_batch.entries[i].start, 0, 0);
  }
  g_batch.stats.native_draws += pending;
}

}  // namespace

extern "C" {

void pilot_native_strip_batch_mode(int open) {
  if (open && batching_on()) {
    g_batch.mode = 1;
    return;
  }
  // Both flags drop before the flush, so the batch already reads as closed while its strips are
  // being drawn.
  g_batch.mode = 0;
  g_batch.open = 0;
  pilot_native_strip_batch_flush();
}

void pilot_native_strip_batch_flush_all() {
  g_batch.open = 0;
  pilot_native_strip_batch_flush();
}

void pilot_native_strip_batch_flush() {
  const uint32_t pending = g_batch.pending;
  if (!pending) return;
  // Cleared before drawing, so a flush reached from inside the submission returns at once. The
  // entries are still read below, so nothing may be appended until then.
  g_batch.pending = 0;
  const uint32_t total = g_batch.total;
  g_batch.total = 0;
  g_batch.stats.strips_queued += pending;
  if (pending > g_batch.stats.largest) g_batch.stats.largest = pending;
  if (!g_batch.indices && pending > 1) {
    const rhi_buffer_description d{kIndexLimit * 4, D3D11_USAGE_DYNAMIC, D3D11_BIND_INDEX_BUFFER,
                                   D3D11_CPU_ACCESS_WRITE};
    g_batch.indices.reset(rhi_create_buffer(&d, nullptr));
  }
  if (pending == 1 || !g_batch.indices) {
    draw_one_by_one(pending);
    return;
  }
  auto* out = static_cast<uint32_t*>(pilot_native_cb_version_write(g_batch.indices, kDiscard, 0, total * 4));
  if (!out) pilot_gfx_failure(E_FAIL, "pilots/native-title/strip_batch", 1);
  uint32_t n = 0;
  // Strips {10, 4} and {20, 3} become 10 11 12 13, restart, 20 21 22: eight indices, matching the
  // total of 4 + 3 + 1 that sized the mapping.
  for (uint32_t i = 0; i < pending; ++i) {
    if (i) out[n++] = kRestart;
    for (uint32_t v = 0; v < g_batch.entries[i].count; ++v) out[n++] = g_batch.entries[i].start + v;
  }
  rhi_unmap_buffer(g_batch.indices);
  pilot_native_cb_version_touch(g_batch.indices);
  ID3D11DeviceContext* c = d3d8_GetD3D11ImmediateContext();
  ID3D11Buffer* saved = nullptr;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  UINT offset = 0;
  // The getter adds a reference to the caller's index buffer, which is dropped after it has been
  // bound again.
  c->IAGetIndexBuffer(&saved, &format, &offset);
  rhi_set_index_buffer(g_batch.indices, 32, 0);
  rhi_draw_indexed(n, 0, 0);
  pilot_native_enhanced_replay(n, 0, 0, 1);
  pilot_native_ctx_IASetIndexBuffer(c, saved, format, offset);
  if (saved) saved->Release();
  g_batch.stats.native_draws += 1;
}

int pilot_native_strip_batch_open() {
  return g_batch.mode && g_batch.open && (g_batch.pending || pilot_native_operation_owner());
}

int pilot_native_strip_batch_requested() { return g_batch.mode; }
uint32_t pilot_native_strip_batch_pending() { return g_batch.pending; }

void pilot_native_strip_batch_make_room(uint32_t count) {
  // The extra 1 is the restart index before a strip that is not the first. With 4090 indices
  // pending, a strip of 5 just fits at 4096 and one of 6 flushes. A strip longer than the limit
  // stays alone in the batch and is drawn without the index buffer.
  if (g_batch.pending == kEntries || g_batch.total + count + (g_batch.pending ? 1 : 0) > kIndexLimit) {
    pilot_native_strip_batch_flush();
    if (!pilot_native_operation_owner()) g_batch.open = 0;
  }
}

void pilot_native_strip_batch_append(uint32_t start, uint32_t count, int reuse) {
  // Must come first, since a flush resets the pending and total values used below.
  pilot_native_strip_batch_make_room(count);
  g_batch.entries[g_batch.pending] = {start, count};
  g_batch.total += count + (g_batch.pending ? 1 : 0);
  ++g_batch.pending;
  ++g_batch.stats.strips_appended;
  if (reuse) ++g_batch.stats.reuses;
}

void pilot_native_strip_batch_set_open(int open) { g_batch.open = open ? 1 : 0; }

void pilot_native_strip_batch_stats(pilot_native_strip_stats* out) { *out = g_batch.stats; }

// Pending strips are dropped without being drawn; the statistics are kept.
void pilot_native_strip_batch_release() {
  g_batch.pending = 0;
  g_batch.total = 0;
  g_batch.open = 0;
  g_batch.mode = 0;
  g_batch.indices.reset();
}

}  // extern "C"
