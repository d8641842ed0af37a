// Services several parts of the backend share: binding a whole captured
// state on a context, comparing texture descriptions, releasing a captured
// target record, the event-trace switch and the slow-call report.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/shared_services.h"
#include "runtime/core/host/host_platform.h"

namespace {

// Holds helpers with little state between them: one replays a captured pipeline state onto a
// Direct3D 11 context, others compare or release captured objects, and the rest read the trace
// switch and report slow calls. This counter is the only state kept here; it is raised atomically
// because reports may come from several threads. The report with only a begin time reads the clock
// and passes on to the _at form, which applies the limits and prints.
volatile int32_t slow_reports = 0;

// Stages count 0 vertex, 1 geometry, 2 pixel, the order of the arrays in the captured state. The
// rhi_* calls number pixel 1 and geometry 2, so the two must not be mixed.
void set_shader(ID3D11DeviceContext* c, uint32_t st, ID3D11DeviceChild* s, ID3D11ClassInstance* const* i, UINT n) {
  switch (st) {
    case 0:
      c->VSSetShader(static_cast<ID3D11VertexShader*>(s), i, n);
      break;
    case 1:
      c->GSSetShader(static_cast<ID3D11GeometryShader*>(s), i, n);
      break;
    default:
      c->PSSetShader(static_cast<ID3D11PixelShader*>(s), i, n);
      break;
  }
}

// Whole seconds and the remainder are scaled apart to avoid overflow: at 10 MHz, counter *
// 10000000 would pass 64 bits after about 51 hours. With counter 25 and frequency 10 this gives 2
// * 10000000 + 5 * 10000000 / 10 = 25000000. The frequency must not be 0; the caller checks it.
uint64_t to_100ns(int64_t counter, int64_t frequency) {
  const uint64_t c = uint64_t(counter), f = uint64_t(frequency);
  return c / f * 10000000ull + c % f * 10000000ull / f;
}

}  // namespace

extern "C" {

void pilot_native_ctx_state_apply(ID3D11DeviceContext* c, const pilot_native_state* s) {
  if (!c || !s) return;
  // Every resource slot is emptied first, so a view the new state binds as an
  // output is never still bound as an input when the targets change.
  ID3D11ShaderResourceView* none[PILOT_RESOURCE_SLOTS] = {};
  c->VSSetShaderResources(0, PILOT_RESOURCE_SLOTS, none);
  c->GSSetShaderResources(0, PILOT_RESOURCE_SLOTS, none);
  c->PSSetShaderResources(0, PILOT_RESOURCE_SLOTS, none);
  // All eight slots are set, so a target left from the old state is replaced by null where the new
  // state has none. The full-range calls below work the same way.
  c->OMSetRenderTargets(8, s->targets, s->depth_view);
  c->IASetInputLayout(s->input_layout);
  c->IASetVertexBuffers(0, PILOT_VERTEX_SLOTS, s->vertices, s->vertex_strides, s->vertex_offsets);
  c->IASetIndexBuffer(s->index_buffer, DXGI_FORMAT(s->index_format), s->index_offset);
  c->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY(s->topology));
  for (uint32_t st = 0; st < PILOT_STAGES; ++st)
    set_shader(c, st, s->shaders[st], s->instances[st], s->instance_counts[st]);
  // Index 0 is the vertex stage, 1 geometry and 2 pixel, as in set_shader.
  c->VSSetConstantBuffers(0, PILOT_CONSTANT_SLOTS, s->constants[0]);
  c->VSSetShaderResources(0, PILOT_RESOURCE_SLOTS, s->resources[0]);
  c->VSSetSamplers(0, PILOT_SAMPLER_SLOTS, s->samplers[0]);
  c->GSSetConstantBuffers(0, PILOT_CONSTANT_SLOTS, s->constants[1]);
  c->GSSetShaderResources(0, PILOT_RESOURCE_SLOTS, s->resources[1]);
  c->GSSetSamplers(0, PILOT_SAMPLER_SLOTS, s->samplers[1]);
  c->PSSetConstantBuffers(0, PILOT_CONSTANT_SLOTS, s->constants[2]);
  c->PSSetShaderResources(0, PILOT_RESOURCE_SLOTS, s->resources[2]);
  c->PSSetSamplers(0, PILOT_SAMPLER_SLOTS, s->samplers[2]);
  c->RSSetState(s->rasterizer);
  c->RSSetViewports(s->viewport_count, s->viewports);
  c->RSSetScissorRects(s->scissor_count, s->scissors);
  c->OMSetBlendState(s->blend, s->blend_factor, s->sample_mask);
  c->OMSetDepthStencilState(s->depth_stencil, s->stencil_ref);
  c->SetPredication(s->predicate, s->predicate_value);
}

// Usage, bind flags, CPU access and misc flags are not compared, so equal textures may still allow
// different uses. A null argument gives 0, even when both are null.
int pilot_gfx_texture_desc_equal(ID3D11Texture2D* a, ID3D11Texture2D* b) {
  if (!a || !b) return 0;
  D3D11_TEXTURE2D_DESC x, y;
  a->GetDesc(&x);
  b->GetDesc(&y);
  return x.Width == y.Width && x.Height == y.Height && x.MipLevels == y.MipLevels && x.ArraySize == y.ArraySize &&
         x.Format == y.Format && x.SampleDesc.Count == y.SampleDesc.Count &&
         x.SampleDesc.Quality == y.SampleDesc.Quality;
}

void pilot_gfx_target_pair_release(pilot_gfx_target_pair* record) {
  if (!record) return;
  if (record->target) record->target->Release();
  if (record->depth) record->depth->Release();
  if (record->resource) record->resource->Release();
  if (record->texture) record->texture->Release();
  // Clearing the pointers makes a second call on the same record release nothing.
  std::memset(record, 0, sizeof *record);
}

int pilot_gfx_event_trace_init(host_once*, void* flag, void**) {
  // The match is exact: an unset variable, "true" or "01" all leave the flag 0.
  const char* v = std::getenv("PLOV_PILOT_EVENT_TRACE");
  *static_cast<int*>(flag) = v && std::strcmp(v, "1") == 0;
  return 1;
}

void pilot_gfx_call_profile_report_at(const char* call, int64_t begin, int64_t end) {
  if (begin == 0) return;
  int64_t frequency = 0;
  host_query_performance_frequency(&frequency);
  if (frequency <= 0) return;
  // Ticks to milliseconds: 600000 ticks at 10 MHz are 60 ms, which is reported; exactly 50 ms is
  // not.
  const double elapsed = double(end - begin) * 1000.0 / double(frequency);
  if (!(elapsed > 50.0)) return;
  // Counted only after the time test, so fast calls use up none of the 256 reports.
  if (host_interlocked_increment(&slow_reports) > 256) return;
  // The serial, query and thread time fields are constants that keep the line's format;
  // cpu_available=0 marks the thread time as not measured.
  std::fprintf(stderr,
               "[GPU CALL SLOW] thread=%lu call=%s serial=%llu queries=%u elapsed_ms=%.3f begin=%llu end=%llu "
               "thread_cpu_total_100ns=%llu cpu_available=%u\n",
               static_cast<unsigned long>(host_current_thread_id()), call, 0ull, 0u, elapsed,
               static_cast<unsigned long long>(to_100ns(begin, frequency)),
               static_cast<unsigned long long>(to_100ns(end, frequency)), 0ull, 0u);
}

void pilot_gfx_call_profile_report(const char* call, int64_t begin) {
  if (begin == 0) return;
  int64_t now = 0;
  // The clock is read before any other work, so the cost of reporting is not added to the call.
  host_query_performance_counter(&now);
  pilot_gfx_call_profile_report_at(call, begin, now);
}

}  // extern "C"
