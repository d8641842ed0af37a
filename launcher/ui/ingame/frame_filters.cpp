// LCD ghosting and the flash limiter. Both work row by row in the host's
// frame, keep one packed copy of a frame of their own, and grow that copy
// only when the frame grows. The per-pixel loops are plain word arithmetic
// that the compiler turns into four-pixel vector code.
#include "frame_filters.h"

#include <cstdlib>
#include <cstring>

namespace {

// A pixel word at any byte offset: a host's pitch need not be a multiple of 4.
typedef uint32_t Pixel __attribute__((aligned(1)));

Pixel* row_at(uint32_t* pixels, int pitch, int y) {
  return reinterpret_cast<Pixel*>(reinterpret_cast<uint8_t*>(pixels) + size_t(pitch) * size_t(y));
}

bool frame_usable(const uint32_t* pixels, int width, int height, int pitch) {
  return pixels && width > 0 && height > 0 && int64_t(pitch) >= int64_t(width) * 4;
}

// Per-byte average rounded down, alpha included.
inline uint32_t average(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

// Records a new frame size and makes room for it. False when the store could
// not grow; `changed` tells whether the stored frame no longer counts.
bool fit_store(uint32_t** stored, uint64_t* capacity, int32_t* w, int32_t* h, int width, int height, bool* changed) {
  *changed = false;
  if (*stored && *w == width && *h == height) return true;
  const uint64_t need = uint64_t(width) * uint64_t(height);
  if (!*stored || *capacity < need) {
    if (need > SIZE_MAX / sizeof(uint32_t)) return false;
    // Held in its own variable: on failure the old block and its recorded size stay valid and
    // owned by the filter. Going from 320 x 240 to 240 x 320 skips this growth but still sets
    // `changed`, because the rows are packed at another width.
    auto* grown = static_cast<uint32_t*>(std::realloc(*stored, size_t(need) * sizeof(uint32_t)));
    if (!grown) return false;
    *stored = grown;
    *capacity = need;
  }
  *w = width;
  *h = height;
  *changed = true;
  return true;
}

void store_frame(uint32_t* stored, uint32_t* pixels, int width, int height, int pitch) {
  for (int y = 0; y < height; ++y) std::memcpy(stored + size_t(y) * width, row_at(pixels, pitch, y), size_t(width) * 4);
}

}  // namespace

// Zeroed memory is the starting state: no store, no capacity and `valid` 0, so the first apply
// allocates and only records.
RuntimeGhosting* runtime_ghosting_create(void) {
  return static_cast<RuntimeGhosting*>(std::calloc(1, sizeof(RuntimeGhosting)));
}

void runtime_ghosting_destroy(RuntimeGhosting* filter) {
  if (!filter) return;
  std::free(filter->stored);
  std::free(filter);
}

void runtime_ghosting_reset(RuntimeGhosting* filter) {
  if (filter) filter->valid = 0;
}

int runtime_ghosting_apply(RuntimeGhosting* filter, uint32_t* pixels, int width, int height, int pitch) {
  if (!filter || !frame_usable(pixels, width, height, pitch)) return 0;
  bool changed = false;
  if (!fit_store(&filter->stored, &filter->capacity, &filter->width, &filter->height, width, height, &changed))
    return 0;
  if (changed) filter->valid = 0;
  const bool blend = filter->valid != 0;
  for (int y = 0; y < height; ++y) {
    Pixel* row = row_at(pixels, pitch, y);
    uint32_t* prev = filter->stored + size_t(y) * width;
    if (!blend) {
      std::memcpy(prev, row, size_t(width) * 4);
      continue;
    }
    for (int x = 0; x < width; ++x) {
      const uint32_t raw = row[x];
      // Per byte, 200 with a previous 101 gives 64 + 86 = 150. The raw pixel goes into the store
      // rather than the blend, so a ghost lasts one frame instead of building up.
      row[x] = average(raw, prev[x]);
      prev[x] = raw;
    }
  }
  filter->valid = 1;
  return blend ? 1 : 0;
}

// Blends with the stored frame but never writes pixels to it, so repeated calls use the same
// earlier frame. After a size change there is nothing to blend with, and the frame is left as it
// is.
int runtime_ghosting_reapply(RuntimeGhosting* filter, uint32_t* pixels, int width, int height, int pitch) {
  if (!filter || !frame_usable(pixels, width, height, pitch)) return 0;
  bool changed = false;
  if (!fit_store(&filter->stored, &filter->capacity, &filter->width, &filter->height, width, height, &changed))
    return 0;
  if (changed) {
    filter->valid = 0;
    return 0;
  }
  if (!filter->valid) return 0;
  for (int y = 0; y < height; ++y) {
    Pixel* row = row_at(pixels, pitch, y);
    const uint32_t* prev = filter->stored + size_t(y) * width;
    for (int x = 0; x < width; ++x) row[x] = average(row[x], prev[x]);
  }
  return 1;
}

RuntimeFlashLimiter* runtime_flash_limiter_create(void) {
  auto* limiter = static_cast<RuntimeFlashLimiter*>(std::calloc(1, sizeof(RuntimeFlashLimiter)));
  if (limiter) limiter->threshold = 12;
  return limiter;
}

void runtime_flash_limiter_destroy(RuntimeFlashLimiter* limiter) {
  if (!limiter) return;
  std::free(limiter->stored);
  std::free(limiter);
}

// 0 turns the limiter off. At 255 every frame passes whole, since channel averages cannot lie
// further apart than that.
void runtime_flash_limiter_set_threshold(RuntimeFlashLimiter* limiter, int value) {
  if (limiter) limiter->threshold = value < 0 ? 0 : value > 255 ? 255 : value;
}

int runtime_flash_limiter_threshold(const RuntimeFlashLimiter* limiter) { return limiter ? limiter->threshold : 0; }

// Threshold, buffer and statistics survive; the input and shown averages are refilled by the next
// processed frame because `valid` is 0.
void runtime_flash_limiter_reset(RuntimeFlashLimiter* limiter) {
  if (!limiter) return;
  limiter->valid = 0;
  limiter->consecutive = 0;
  limiter->direction = 0;
  limiter->hold = 0;
}

namespace {

struct Averages {
  int32_t b, g, r;
};

// Every other row, every fourth pixel of it.
Averages measure(uint32_t* pixels, int width, int height, int pitch) {
  int64_t b = 0, g = 0, r = 0, samples = 0;
  for (int y = 0; y < height; y += 2) {
    const Pixel* row = row_at(pixels, pitch, y);
    for (int x = 0; x < width; x += 4) {
      const uint32_t p = row[x];
      b += p & 0xFF;
      g += (p >> 8) & 0xFF;
      r += (p >> 16) & 0xFF;
      ++samples;
    }
  }
  if (samples < 1) samples = 1;
  return {int32_t(b / samples), int32_t(g / samples), int32_t(r / samples)};
}

int32_t magnitude(int32_t v) { return v < 0 ? -v : v; }
int32_t largest(int32_t a, int32_t b, int32_t c) {
  const int32_t m = a > b ? a : b;
  return m > c ? m : c;
}

void count_down(int32_t* hold) {
  if (*hold > 0) --*hold;
}

// Moves the stored value towards the frame's by weight/256: 100 towards 200 at weight 51 gives
// 119. With a weight of 1..255 the result stays between the two, so no bits spill into the next
// channel.
inline uint32_t ease_channel(uint32_t stored, uint32_t frame, int shift, int32_t weight) {
  const int32_t s = int32_t((stored >> shift) & 0xFF);
  const int32_t f = int32_t((frame >> shift) & 0xFF);
  return uint32_t(s + (((f - s) * weight) >> 8)) << shift;
}

}  // namespace

// Works from two sets of averages: the input ones follow the host's picture and detect flashes,
// the shown ones describe what was last put out and decide how far this frame may go. Returns 1
// only when the frame was eased.
int runtime_flash_limiter_process(RuntimeFlashLimiter* limiter, uint32_t* pixels, int width, int height, int pitch) {
  if (!limiter || !frame_usable(pixels, width, height, pitch) || limiter->threshold == 0) return 0;
  ++limiter->frames;
  bool changed = false;
  if (!fit_store(&limiter->stored, &limiter->capacity, &limiter->width, &limiter->height, width, height, &changed))
    return 0;
  if (changed) {
    limiter->valid = 0;
    limiter->consecutive = 0;
    limiter->direction = 0;
    limiter->hold = 0;
  }
  const Averages now = measure(pixels, width, height, pitch);
  if (!limiter->valid) {
    count_down(&limiter->hold);
    limiter->input_b = limiter->shown_b = now.b;
    limiter->input_g = limiter->shown_g = now.g;
    limiter->input_r = limiter->shown_r = now.r;
    store_frame(limiter->stored, pixels, width, height, pitch);
    limiter->valid = 1;
    limiter->consecutive = 0;
    return 0;
  }

  // Which way the input moved since the last input frame; a change of way
  // at or above the threshold is a reversal, the mark of a flash.
  const int32_t db = now.b - limiter->input_b, dg = now.g - limiter->input_g, dr = now.r - limiter->input_r;
  const int32_t change = largest(magnitude(db), magnitude(dg), magnitude(dr));
  if (change > limiter->largest_change) limiter->largest_change = change;
  // Channels that move against each other can cancel: +20 blue with -20 red has no direction and
  // is no reversal.
  const int32_t sum = db + dg + dr;
  if (change >= limiter->threshold && sum != 0) {
    const int32_t direction = sum > 0 ? 1 : -1;
    if (limiter->direction != 0 && limiter->direction != direction) {
      // Counted only when no hold is running, so a series of quick reversals is one flash. Each
      // reversal restarts the hold at 44, and later frames without one lower it by one until it
      // reaches 0.
      if (limiter->hold == 0) ++limiter->flashes;
      limiter->hold = 44;
    } else {
      count_down(&limiter->hold);
    }
    // Kept through smaller changes, so a reversal is still recognised after quiet frames.
    limiter->direction = direction;
  } else {
    count_down(&limiter->hold);
  }
  limiter->input_b = now.b;
  limiter->input_g = now.g;
  limiter->input_r = now.r;

  const int32_t distance = largest(magnitude(now.b - limiter->shown_b), magnitude(now.g - limiter->shown_g),
                                   magnitude(now.r - limiter->shown_r));
  // With no hold running, a lone jump such as a scene cut is eased for at most two frames and then
  // let through whole. While a hold runs, easing goes on until the shown average comes within the
  // threshold of the input.
  if (distance <= limiter->threshold || (limiter->consecutive >= 2 && limiter->hold == 0)) {
    limiter->consecutive = 0;
    store_frame(limiter->stored, pixels, width, height, pitch);
    limiter->shown_b = now.b;
    limiter->shown_g = now.g;
    limiter->shown_r = now.r;
    return 0;
  }

  // `distance` is above the threshold here, so it is not 0. Threshold 12 and distance 60 give 3072
  // / 60 = 51, about a fifth of the way, which moves the average by roughly 12 levels.
  int32_t weight = limiter->threshold * 256 / distance;
  if (weight < 1) weight = 1;
  if (weight > 255) weight = 255;
  for (int y = 0; y < height; ++y) {
    Pixel* row = row_at(pixels, pitch, y);
    uint32_t* shown = limiter->stored + size_t(y) * width;
    for (int x = 0; x < width; ++x) {
      const uint32_t f = row[x], s = shown[x];
      // Alpha is the new frame's; the eased pixel also goes into the store, as the start for the
      // next frame.
      const uint32_t out = (f & 0xFF000000u) | ease_channel(s, f, 0, weight) | ease_channel(s, f, 8, weight) |
                           ease_channel(s, f, 16, weight);
      row[x] = out;
      shown[x] = out;
    }
  }
  // Measured again because each pixel rounds on its own; the next frame's distance is taken from
  // what was really put out.
  const Averages result = measure(pixels, width, height, pitch);
  limiter->shown_b = result.b;
  limiter->shown_g = result.g;
  limiter->shown_r = result.r;
  ++limiter->consecutive;
  ++limiter->limited;
  return 1;
}

// A null limiter yields all zeros; the counts run from creation, as a reset does not touch them.
void runtime_flash_limiter_stats(const RuntimeFlashLimiter* limiter, RuntimeFlashStats* out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  if (!limiter) return;
  out->frames_processed = limiter->frames;
  out->frames_limited = limiter->limited;
  out->flashes_detected = limiter->flashes;
  out->largest_change = uint32_t(limiter->largest_change);
  out->holding = limiter->hold > 0 ? 1 : 0;
}
