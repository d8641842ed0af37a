// Strip batching: consecutive strip draws submitted as one indexed draw
// with restart indices.
#pragma once

#include <cstdint>

extern "C" {

// The layer's draw path around each draw sequence: open asks for batching.
void pilot_native_strip_batch_mode(int open);
// Closes the batch and submits pending strips (every state change).
void pilot_native_strip_batch_flush_all();
// Submits pending strips as one indexed draw with restart indices.
void pilot_native_strip_batch_flush();
int pilot_native_strip_batch_open();
int pilot_native_strip_batch_requested();
uint32_t pilot_native_strip_batch_pending();
// Submits first when the batch has no room for a strip of count vertices.
void pilot_native_strip_batch_make_room(uint32_t count);
void pilot_native_strip_batch_append(uint32_t start, uint32_t count, int reuse);
void pilot_native_strip_batch_set_open(int open);
struct pilot_native_strip_stats {
  uint64_t strips_queued, native_draws, strips_appended, reuses;
  uint32_t largest;
};
void pilot_native_strip_batch_stats(pilot_native_strip_stats* out);
void pilot_native_strip_batch_release();

}  // extern "C"
