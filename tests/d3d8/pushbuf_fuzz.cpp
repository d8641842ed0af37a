// libFuzzer target: the push-buffer parser over arbitrary method streams.
// Whatever the words, the parser either applies every method it validated or
// none, and its reader stays inside the arena.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/d3d8/d3d8.h"

namespace {
struct tally {
  uint64_t validated = 0, applied = 0;
};
int method(void* user, uint32_t m, uint32_t value, int apply) {
  tally* t = static_cast<tally*>(user);
  if (m == 0 || m >= 0x2000 || m % 4) std::abort();
  (apply ? t->applied : t->validated) += 1;
  return (value & 0xFFFF) != 0xDEAD;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint32_t> words(size / 4);
  if (!words.empty()) std::memcpy(words.data(), data, words.size() * 4);
  pilot_pushbuf_reader reader;
  if (pilot_pushbuf_init(&reader, 0x10000, 0x100000, 512) != 0) std::abort();
  tally t;
  const uint32_t error = pilot_pushbuf_parse(&reader, words.data(), 0x10000 + uint32_t(words.size() * 4), method, &t);
  if (error == 0 && t.applied != t.validated) std::abort();
  if (error == PILOT_PUSHBUF_REFUSED_VALIDATING && t.applied != 0) std::abort();
  if (reader.get > reader.size) std::abort();
  return 0;
}
