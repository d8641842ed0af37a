// Small services several backend files share: applying a captured state,
// comparing texture shapes, captured target pairs, the event trace switch and
// the slow-call report.
#pragma once

#include <cstdint>

#include "d3d11.h"

extern "C" {

struct pilot_native_state;

struct host_once;

// Binds a whole captured state on a context (the resource slots of the
// vertex, geometry and pixel stages are emptied first).
void pilot_native_ctx_state_apply(ID3D11DeviceContext* context, const pilot_native_state* state);
// 1 when both 2D textures agree in size, levels, array size, format and samples.
int pilot_gfx_texture_desc_equal(ID3D11Texture2D* a, ID3D11Texture2D* b);
// A captured target: four references, released together.
struct pilot_gfx_target_pair {
  ID3D11RenderTargetView* target;
  ID3D11DepthStencilView* depth;
  ID3D11Resource* resource;
  ID3D11Texture2D* texture;
};
void pilot_gfx_target_pair_release(pilot_gfx_target_pair* record);
// host_init_once routine: *flag (an int) is 1 when PLOV_PILOT_EVENT_TRACE is "1".
int pilot_gfx_event_trace_init(host_once* once, void* flag, void** context);
// Reports a call that took above 50 ms (at most 256 reports); begin 0 means
// the call was not timed. The _at form takes the end counter.
void pilot_gfx_call_profile_report(const char* call, int64_t begin);
void pilot_gfx_call_profile_report_at(const char* call, int64_t begin, int64_t end);

}  // extern "C"
