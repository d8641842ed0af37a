// Xbox IMA-ADPCM block decoder.
//
// A block holds, per channel, a 4-byte header (16-bit predictor, step index,
// one reserved byte) and 32 bytes of 4-bit codes; with two channels the
// codes interleave in 4-byte groups (eight codes of the left channel, then
// eight of the right). One block carries 65 samples per channel: the
// header's predictor and one sample per code. The console's sound buffers
// count 64 samples per block, so the decoder delivers the first 64 of the
// 65 (the predictor and the first 63 codes) and drops the last code's
// sample.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t ADPCM_BLOCK_BYTES_PER_CHANNEL = 36;
inline constexpr uint32_t ADPCM_SAMPLES_PER_BLOCK = 64;        // delivered per channel
inline constexpr uint32_t ADPCM_CODED_SAMPLES_PER_BLOCK = 65;  // carried per channel

// Decodes one block of `bytes` (36 x channels) into `out` as interleaved
// 16-bit samples; `out_samples` is the room in samples (all channels). A
// step index with bit 7 set reads as 0, one above 88 as 88. Returns 1, or 0
// for a null block or output, channels other than 1 or 2, a wrong byte count
// or room for fewer than 64 x channels samples.
int decode_xbox_adpcm_block(const uint8_t* block, uint32_t bytes, uint32_t channels, int16_t* out,
                            uint32_t out_samples);
