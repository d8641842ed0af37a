// Blank memory-card image: 16 blocks of 8 KiB, 128-byte frames, header block 0.
#include "media_tools.h"

#include "atomic_file.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace launcher {
namespace {

constexpr size_t kCardSize = 131072;
constexpr size_t kFrame = 128;

void seal_frame(uint8_t* frame) {
  uint8_t x = 0;
  for (size_t i = 0; i < kFrame - 1; ++i) x ^= frame[i];
  frame[kFrame - 1] = x;
}

}  // namespace

int write_blank_memory_card(const char* path) {
  if (!path || !*path) return -1;
  std::vector<uint8_t> card;
  try {
    card.assign(kCardSize, 0xFF);
  } catch (...) {
    return -1;
  }
  std::memset(card.data(), 0, 64 * kFrame);
  uint8_t* f = card.data();
  f[0] = 'M';
  f[1] = 'C';
  seal_frame(f);
  for (int i = 1; i <= 15; ++i) {
    uint8_t* d = card.data() + i * kFrame;
    d[0] = 0xA0;
    d[8] = 0xFF;
    d[9] = 0xFF;
    seal_frame(d);
  }
  for (int i = 16; i <= 35; ++i) {
    uint8_t* b = card.data() + i * kFrame;
    std::memset(b, 0xFF, 4);
    b[8] = 0xFF;
    b[9] = 0xFF;
    seal_frame(b);
  }
  std::memcpy(card.data() + 63 * kFrame, card.data(), kFrame);
  // A kept file: written whole under a temporary name and renamed (a FIFO or
  // device at the path is written through).
  const std::string bytes(reinterpret_cast<const char*>(card.data()), card.size());
  return write_kept_file(path, bytes) == AtomicWriteStatus::kOk ? 0 : -1;
}

bool read_memory_card_usage(const char* path, uint16_t* usage) {
  if (!usage) return false;
  *usage = 0;
  if (!path || !*path) return false;
  std::string card;
  if (read_regular_file(path, kCardSize, &card, OverLimit::kRefuse) != ReadStatus::kOk || card.size() != kCardSize ||
      card[0] != 'M' || card[1] != 'C')
    return false;
  // Directory frames 1..15 describe data blocks 1..15; the first byte of a
  // frame is the block's state: 0x51 first block of a save, 0x52 a middle
  // one, 0x53 its last; 0xA0 free and 0xA1..0xA3 deleted blocks hold nothing.
  uint16_t mask = 0;
  for (int k = 0; k < 15; ++k) {
    const uint8_t state = static_cast<uint8_t>(card[(k + 1) * kFrame]);
    if (state >= 0x51 && state <= 0x53) mask = static_cast<uint16_t>(mask | (1u << k));
  }
  *usage = mask;
  return true;
}

}  // namespace launcher
