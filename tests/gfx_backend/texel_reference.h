// What the texture tests share with the Python reference of the texel
// layouts (texel_reference.py): the guest bytes it converts, made by the
// same xorshift32 from the format code and the size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> guest_bytes(uint32_t code, uint32_t w, uint32_t h, size_t count) {
  uint32_t s = code * 7919 + w * 131 + h * 17 + 1;
  std::vector<uint8_t> out(count);
  for (auto& b : out) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    b = uint8_t(s);
  }
  return out;
}
