// Two post-filters a game host may run on each finished frame before it is
// shown, in place, on 32-bit pixels (B, G, R, A in memory) in rows of a given
// pitch: LCD ghosting mixes each frame with the one before; the flash
// limiter eases large jumps of the average colour and holds back rapid
// bright/dark alternation. Each keeps one stored frame of its own. Every
// function accepts an absent filter and then does nothing or returns 0.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RuntimeGhosting {
  uint32_t* stored;   // the last raw frame, packed rows
  uint64_t capacity;  // pixels
  int32_t width, height;
  uint32_t valid;
} RuntimeGhosting;

typedef struct RuntimeFlashLimiter {
  uint32_t* stored;  // the frame shown last, packed rows
  uint64_t capacity;
  int32_t width, height;
  uint32_t valid;
  int32_t threshold;  // 0..255; 0 switches the limiter off
  int32_t shown_b, shown_g, shown_r;
  int32_t input_b, input_g, input_r;
  uint32_t consecutive;  // frames limited in a row
  int32_t direction;     // +1 brighter, -1 darker, 0 none yet
  int32_t hold;          // frames the limiter stays engaged after a reversal
  uint64_t frames, limited, flashes;
  int32_t largest_change;
} RuntimeFlashLimiter;

typedef struct RuntimeFlashStats {
  uint64_t frames_processed, frames_limited, flashes_detected;
  uint32_t largest_change;
  uint32_t holding;
} RuntimeFlashStats;

RuntimeGhosting* runtime_ghosting_create(void);
void runtime_ghosting_destroy(RuntimeGhosting* filter);
void runtime_ghosting_reset(RuntimeGhosting* filter);
// 1 when the frame was blended with the previous one (and stored raw).
int runtime_ghosting_apply(RuntimeGhosting* filter, uint32_t* pixels, int width, int height, int pitch);
// 1 when the frame was blended with the stored frame, which stays as it is.
int runtime_ghosting_reapply(RuntimeGhosting* filter, uint32_t* pixels, int width, int height, int pitch);

RuntimeFlashLimiter* runtime_flash_limiter_create(void);
void runtime_flash_limiter_destroy(RuntimeFlashLimiter* limiter);
void runtime_flash_limiter_set_threshold(RuntimeFlashLimiter* limiter, int value);
int runtime_flash_limiter_threshold(const RuntimeFlashLimiter* limiter);
void runtime_flash_limiter_reset(RuntimeFlashLimiter* limiter);
// 1 when the frame was limited (changed).
int runtime_flash_limiter_process(RuntimeFlashLimiter* limiter, uint32_t* pixels, int width, int height, int pitch);
void runtime_flash_limiter_stats(const RuntimeFlashLimiter* limiter, RuntimeFlashStats* out);

#ifdef __cplusplus
}
#endif
