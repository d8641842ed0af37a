// GPU completion tracking: one 64-bit submission serial that every native
// submission advances, and a first-in-first-out list of event queries that
// tells which serial the GPU has finished. The title's waits, fences and
// resource blocking are built on the operations here; the resource parts
// read the serials stamped on presentation surfaces, textures and buffers.
#include <chrono>
#include <cstdio>
#include <deque>
#include <thread>

#include "pilots/native-title/d3d11_backend.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/gpu_completion.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/native_vertex_buffers.h"
#include "pilots/native-title/shared_services.h"
#include "runtime/core/host/host_platform.h"

namespace gfx {
namespace {

struct completion_entry {
  ID3D11Query* query;
  uint64_t serial;
};

struct completion_state {
  uint64_t submitted = 0;
  uint64_t completed = 0;
  std::deque<completion_entry> list;
  uint32_t outstanding = 0;
  uint32_t created = 0;
  bool announced = false;
};
completion_state c;

pilot_gfx_completion_hooks hooks{};

int64_t now() {
  int64_t t = 0;
  host_query_performance_counter(&t);
  return t;
}

void flush_strips() {
  if (hooks.flush_strips) hooks.flush_strips();
}

}  // namespace
}  // namespace gfx

using gfx::c;

extern "C" {

void pilot_gfx_install_completion_hooks(const pilot_gfx_completion_hooks* hooks) {
  gfx::hooks = hooks ? *hooks : pilot_gfx_completion_hooks{};
}
const pilot_gfx_completion_hooks* pilot_gfx_installed_completion_hooks() { return &gfx::hooks; }

uint64_t pilot_gfx_next_serial() {
  if (c.submitted == ~uint64_t(0) - 1) pilot_gfx_stop("native submission serial exhausted");
  return ++c.submitted;
}

uint64_t pilot_gfx_submitted_serial() { return c.submitted; }
uint64_t pilot_gfx_completed_serial() { return c.completed; }

void pilot_gfx_stamp_submission() {
  const uint64_t s = pilot_gfx_next_serial();
  // The scene target and the default depth carry their image records here;
  // native texture targets and stage textures are stamped by the hook.
  int32_t colour = 0, depth = 0;
  pilot_gfx_target_bindings(&colour, &depth);
  uint64_t *use = nullptr, *write = nullptr;
  if (colour == 0 && pilot_gfx_surface_serials(0, &use, &write)) *use = *write = s;
  if (depth == -1 && pilot_gfx_surface_serials(2, &use, &write)) *use = *write = s;
  pilot_gfx_stamp_vertex_streams(s);
  if (gfx::hooks.stamp) gfx::hooks.stamp(s);
}

void pilot_gfx_completion_get_data() {
  ID3D11DeviceContext* context = d3d8_GetD3D11ImmediateContext();
  while (!c.list.empty()) {
    gfx::completion_entry& e = c.list.front();
    BOOL finished = FALSE;
    HRESULT hr = S_FALSE;
    if (context) {
      const int64_t begin = gfx::now();
      hr = context->GetData(e.query, &finished, sizeof finished, 0);
      pilot_gfx_call_profile_report("GetData", begin);
    }
    if (FAILED(hr)) pilot_gfx_failure(hr, "gpu_completion", 1);
    uint64_t done = hr == S_OK && finished ? 1 : 0;
    // A replay sees GPU work finish where the recorded run saw it.
    pilot_gfx_observe(9, e.serial, &done, sizeof done);
    if (!done) return;
    if (hr != S_OK || !finished) {
      // The journal says done while the GPU is still busy: wait for it.
      const int64_t begin = gfx::now();
      while (true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        hr = context ? context->GetData(e.query, &finished, sizeof finished, 0) : E_FAIL;
        if (FAILED(hr)) pilot_gfx_failure(hr, "gpu_completion", 2);
        if (hr == S_OK && finished) break;
        if (gfx::now() - begin > int64_t(30000) * 1000000)
          pilot_gfx_divergence("recorded GPU work did not complete", e.serial);
      }
    }
    c.completed = e.serial;
    const int64_t begin = gfx::now();
    e.query->Release();
    pilot_gfx_call_profile_report("query/event release", begin);
    c.list.pop_front();
    --c.outstanding;
  }
}

bool pilot_gfx_completion_submit(uint64_t serial) {
  // Work already finished or covered by the newest entry needs no query.
  if (c.completed >= serial) return false;
  if (!c.list.empty() && c.list.back().serial >= serial) return true;
  ID3D11Device* device = d3d8_GetD3D11Device();
  ID3D11DeviceContext* context = d3d8_GetD3D11ImmediateContext();
  if (!device || !context) pilot_gfx_stop("native completion allocation failed");
  D3D11_QUERY_DESC d{D3D11_QUERY_EVENT, 0};
  ID3D11Query* query = nullptr;
  int64_t begin = gfx::now();
  const HRESULT hr = device->CreateQuery(&d, &query);
  pilot_gfx_call_profile_report("CreateQuery", begin);
  if (FAILED(hr) || !query) pilot_gfx_failure(FAILED(hr) ? hr : E_FAIL, "gpu_completion", 3);
  begin = gfx::now();
  context->End(query);
  pilot_gfx_call_profile_report("EndQuery", begin);
  c.list.push_back({query, c.submitted});
  ++c.outstanding;
  ++c.created;
  if (!c.announced) {
    c.announced = true;
    std::fprintf(stderr, "[GPU COMPLETION] native_events=%u\n", 0u);
    std::fflush(stderr);
  }
  begin = gfx::now();
  context->Flush();
  pilot_gfx_call_profile_report("Flush", begin);
  pilot_gfx_completion_get_data();
  return c.completed < serial;
}

bool pilot_gfx_completion_poll(uint64_t serial) {
  if (serial > c.submitted) pilot_gfx_stop("completion checkpoint beyond submitted work");
  gfx::flush_strips();
  if (c.completed >= serial) return false;
  pilot_gfx_completion_get_data();
  if (c.completed >= serial) return false;
  return pilot_gfx_completion_submit(serial);
}

void* pilot_gfx_completion_wait(uint64_t serial) {
  if (serial > c.submitted) pilot_gfx_stop("completion checkpoint beyond submitted work");
  gfx::flush_strips();
  if (c.completed >= serial) return nullptr;
  pilot_gfx_completion_get_data();
  if (c.completed >= serial || !pilot_gfx_completion_submit(serial)) return nullptr;
  for (const gfx::completion_entry& e : c.list)
    if (e.serial >= serial) return nullptr;  // no host event: the caller polls again
  pilot_gfx_stop("missing GPU checkpoint owner");
}

uint64_t pilot_gfx_completion_drain() {
  const uint64_t s = c.submitted;
  gfx::flush_strips();
  if (c.completed < s) {
    pilot_gfx_completion_get_data();
    if (c.completed < s) pilot_gfx_completion_submit(s);
  }
  return s;
}

void pilot_gfx_completion_counters(pilot_gfx_completion_counts* out) {
  if (!out) return;
  out->submitted = c.submitted;
  out->completed = c.completed;
  out->outstanding = c.outstanding;
  out->created = c.created;
}

void pilot_gfx_completion_close() {
  ID3D11DeviceContext* context = d3d8_GetD3D11ImmediateContext();
  if (context && !c.list.empty()) {
    context->Flush();
    for (gfx::completion_entry& e : c.list) {
      BOOL finished = FALSE;
      // Device close waits for the work every entry covers.
      for (int tries = 0; tries < 30000; ++tries) {
        const HRESULT hr = context->GetData(e.query, &finished, sizeof finished, 0);
        if (FAILED(hr) || (hr == S_OK && finished)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (finished) c.completed = e.serial;
    }
  }
  for (gfx::completion_entry& e : c.list) e.query->Release();
  c.list.clear();
  c.outstanding = 0;
  c.created = 0;
  c.announced = false;
}

}  // extern "C"
