// Fuzzes the executable and disc-image readers. The first byte picks the
// reader; for disc images the input stands at 0x10000 of a virtual image whose
// first 64 KiB read as zeros, so the descriptor is the input's first sector.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>

#include "xbe_reader.h"

namespace {

class ShiftedImage : public launcher::GameFileSource {
 public:
  ShiftedImage(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t size() const override { return kShift + size_; }
  bool read_at(uint64_t offset, void* out, size_t length) const override {
    if (offset > size() || length > size() - offset) return false;
    auto* p = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < length; ++i) {
      uint64_t at = offset + i;
      p[i] = at < kShift ? 0 : data_[at - kShift];
    }
    return true;
  }

 private:
  static constexpr uint64_t kShift = 0x10000;
  const uint8_t* data_;
  size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  try {
    if (data[0] & 1) {
      ShiftedImage image(data + 1, size - 1);
      std::vector<uint8_t> xbe = launcher::read_disc_default_xbe(image);
      launcher::parse_xbe_identity(xbe.data(), xbe.size());
    } else {
      launcher::parse_xbe_identity(data + 1, size - 1);
    }
  } catch (const std::exception&) {
  }
  return 0;
}
