// Render epochs: replica draws recorded and executed in batches.
#pragma once

#include <cstdint>

extern "C" {

struct pilot_native_draw_binding;

int pilot_native_render_epoch_enabled();
int pilot_native_epoch_record(pilot_native_draw_binding* binding, uint32_t count, uint32_t start, int32_t base_vertex,
                              uint32_t indexed);
void pilot_native_epoch_flush();
void pilot_native_epoch_flush_if_pending();
uint32_t pilot_native_epoch_draws();
void pilot_native_cb_epoch_barrier(int reason);
// Device close: jobs, release set and pool buffers.
void pilot_native_epoch_release_all();
// Tests: the epoch and prepared-jobs switches (-1 back to the environment).
void pilot_native_epoch_set_switches_for_test(int epochs, int prepared_jobs);

}  // extern "C"
