// Fuzzes the picture decoders (libpng, libjpeg-turbo, our TGA reader) behind
// the header probe, as the launcher takes a picture file. Pictures above a
// million pixels are left out to keep the runs many; the decoders see the
// sizes of the file's own header below that.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "picture_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int width = 0, height = 0;
  const launcher::ImageFormat format = launcher::image_probe(data, size, &width, &height);
  if (format == launcher::ImageFormat::kNone || int64_t(width) * height > (1 << 20)) return 0;
  std::string why;
  uint8_t* pixels = launcher::picture_decode_rgba(data, size, format, width, height, &why);
  if (pixels) {
    // Every byte of the picture was written: reading them all lets the
    // sanitizers see one that was not.
    unsigned sum = 0;
    for (size_t i = 0; i < size_t(width) * size_t(height) * 4; ++i) sum += pixels[i];
    if (sum == 0xFFFFFFFFu) std::abort();
  } else if (why.empty()) {
    std::abort();  // a refusal always says why
  }
  std::free(pixels);
  return 0;
}
