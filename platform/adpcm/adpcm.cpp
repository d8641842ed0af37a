/*
 * Turns one compressed ADPCM block into interleaved 16-bit samples. Each channel's header seeds a
 * predictor and a step index, and each 4-bit code then updates both, so a channel's codes must be
 * decoded in order. The state is local to the call, so no block depends on the one before.
 */
#include "adpcm.h"

#include <algorithm>

namespace {

constexpr int16_t STEP_TABLE[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int8_t INDEX_TABLE[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

struct channel_state {
  int32_t predictor;
  int32_t index;
};

// The parts of the step are shifted down separately, so their truncation belongs to the result: at
// index 0 the step is 7, and code 7 gives 0 + 1 + 3 + 7 = 11, then moves the index to 8. Both
// values are clamped before they are kept, because the next code builds on them.
int16_t decode_code(channel_state& s, uint8_t code) {
  const int32_t step = STEP_TABLE[s.index];
  int32_t diff = step >> 3;
  if (code & 1) diff += step >> 2;
  if (code & 2) diff += step >> 1;
  if (code & 4) diff += step;
  s.predictor += (code & 8) ? -diff : diff;
  s.predictor = std::clamp(s.predictor, -32768, 32767);
  s.index = std::clamp(s.index + INDEX_TABLE[code & 7], 0, 88);
  return int16_t(s.predictor);
}

}  // namespace

int decode_xbox_adpcm_block(const uint8_t* block, uint32_t bytes, uint32_t channels, int16_t* out,
                            uint32_t out_samples) {
  if (!block || !out || (channels != 1 && channels != 2)) return 0;
  if (bytes != ADPCM_BLOCK_BYTES_PER_CHANNEL * channels) return 0;
  if (out_samples < ADPCM_SAMPLES_PER_BLOCK * channels) return 0;

  channel_state state[2];
  for (uint32_t c = 0; c < channels; ++c) {
    const uint8_t* h = block + 4 * c;
    // The cast to int16_t restores the sign: bytes 00 80 give -32768, not 32768.
    state[c].predictor = int16_t(uint16_t(h[0] | (h[1] << 8)));
    const uint8_t index = h[2];
    state[c].index = (index & 0x80) ? 0 : std::min<int32_t>(index, 88);
    out[c] = int16_t(state[c].predictor);
  }
  // Codes follow the headers in groups of 4 bytes (8 codes) per channel,
  // low nibble first; sample n of a channel (n >= 1) comes from code n - 1.
  const uint8_t* codes = block + 4 * channels;
  for (uint32_t group = 0; group < 8; ++group) {
    for (uint32_t c = 0; c < channels; ++c) {
      const uint8_t* g = codes + 4 * (group * channels + c);
      for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t sample = 1 + group * 8 + k;
        const uint8_t code = (k & 1) ? (g[k >> 1] >> 4) : (g[k >> 1] & 0x0F);
        const int16_t value = decode_code(state[c], code);
        // In the last group k = 7 gives sample 64, which lies past the room checked for above.
        if (sample < ADPCM_SAMPLES_PER_BLOCK) out[sample * channels + c] = value;
      }
    }
  }
  return 1;
}
