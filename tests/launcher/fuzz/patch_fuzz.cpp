// Fuzzes the IPS, IPS32 and BPS appliers. The first two bytes give the
// source length; the source is taken from the bytes after the patch's end so
// that BPS checksums can match it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media_tools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t source_size = (size_t(data[0]) << 8 | data[1]) % (size - 1);
  const uint8_t* rest = data + 2;
  size_t patch_size = size - 2 - source_size;
  const uint8_t* source = rest + patch_size;
  uint8_t* out = nullptr;
  size_t out_size = 0;
  if (launcher::apply_rom_patch(source, source_size, rest, patch_size, &out, &out_size)) {
    if (out_size > launcher::kMaxPatchOutput) std::abort();
    // Touch both ends so that a short buffer shows up under the sanitizer.
    if (out_size) {
      volatile uint8_t first = out[0], last = out[out_size - 1];
      (void)first;
      (void)last;
    }
    std::free(out);
  }
  return 0;
}
