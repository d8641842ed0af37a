// The transform capture file: with PLOV_PILOT_TRANSFORM_CAPTURE naming a
// folder, every SetTransform leaves "transform-<n>.bin" there (n from 1 per
// process) holding the matrix and the start of the device block.
#include <cstdio>
#include <cstdlib>

#include "runtime/core/host/host_kept_file.h"
#include "runtime/d3d8/layer.h"

namespace d3d8 {
namespace {

constexpr uint32_t CAPTURE_VERSION = 1;
constexpr uint32_t CAPTURE_DEVICE_BYTES = 2544;
constexpr size_t CAPTURE_PATH_MAX = 1023;

const char* capture_folder() {
  static const char* const folder = [] {
    const char* v = std::getenv("PLOV_PILOT_TRANSFORM_CAPTURE");
    return v && *v ? v : nullptr;
  }();
  return folder;
}

}  // namespace

void write_transform_capture(uint32_t index, const float matrix[16]) {
  const char* folder = capture_folder();
  if (!folder) return;
  static uint32_t number = 0;
  char path[CAPTURE_PATH_MAX + 2];
  const int length = std::snprintf(path, sizeof path, "%s/transform-%u.bin", folder, number + 1);
  if (length < 0) pilot_stop("transform capture failed", index);
  if (size_t(length) > CAPTURE_PATH_MAX) pilot_stop("transform capture path too long", index);
  ++number;

  uint8_t bytes[16 + 64 + CAPTURE_DEVICE_BYTES];
  const uint32_t words[4] = {0, CAPTURE_VERSION, index, CAPTURE_DEVICE_BYTES};
  std::memcpy(bytes, words, sizeof words);
  std::memcpy(bytes, "ZLST", 4);
  std::memcpy(bytes + 16, matrix, 64);
  std::memcpy(bytes + 80, pilot_guest_ptr(g_layout.device), CAPTURE_DEVICE_BYTES);

  // A FIFO or device at the path is written through; anything else is
  // replaced by a kept file, owner-only since it holds guest memory.
  if (host_write_file(path, bytes, sizeof bytes, {.mode = 0600, .replace = true}) != host_kept::written)
    pilot_stop("transform capture failed", index);
}

}  // namespace d3d8
