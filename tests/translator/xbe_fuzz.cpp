// Fuzz target of the XBE reader: any byte string is either refused with an error
// text or read into an image whose accessors stay inside the file.
#include <cstdint>
#include <string>
#include <vector>

#include "xbe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  auto img = plov::xbe::read(std::vector<uint8_t>(data, data + size), &error);
  if (!img) return 0;
  for (const auto& s : img->sections) {
    uint32_t n = 0;
    const uint8_t* p = img->bytes_at(s.virtual_address, &n);
    if (p && n) {
      volatile uint8_t sink = p[n - 1];
      (void)sink;
    }
  }
  (void)img->u32_at(img->entry_point);
  return 0;
}
