// Snapshots of the mirrored context state: capture, copy, apply as a delta,
// and the references a snapshot holds.
#pragma once

#include <cstdint>

#include "d3d11.h"

extern "C" {

struct pilot_native_state;

int pilot_native_epoch_state_capture(pilot_native_state* out, ID3D11DeviceContext* context);
int pilot_native_ctx_mirror_copy_state(ID3D11DeviceContext* context, pilot_native_state* out);
void pilot_native_ctx_state_apply_delta(ID3D11DeviceContext* context, const pilot_native_state* previous,
                                        const pilot_native_state* next);
void pilot_native_state_retain(pilot_native_state* state);
void pilot_native_state_release(pilot_native_state* state);
void pilot_native_state_clear(pilot_native_state* state);
void pilot_native_state_trim_counts(pilot_native_state* state);

}  // extern "C"
