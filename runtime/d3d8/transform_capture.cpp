// The transform capture file: with PLOV_PILOT_TRANSFORM_CAPTURE naming a
// folder, every SetTransform leaves "transform-<n>.bin" there (n from 1 per
// process) holding the matrix and the start of the device block.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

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

bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w, n -= size_t(w);
  }
  return true;
}

// A FIFO or device at the path is written through: replacing it would cut
// off whoever reads it. Opened without blocking (a FIFO without a reader is
// a failure, not a hang), then written blocking.
bool write_through(const char* path, const uint8_t* bytes, size_t n) {
  const int fd = ::open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const int flags = ::fcntl(fd, F_GETFL);
  bool ok = ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) &&
            flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 && write_all(fd, bytes, n);
  if (::close(fd) != 0) ok = false;
  return ok;
}

// Anything else is a kept file: written under a temporary name of its own
// in the same folder, owner-only (it holds guest memory), flushed and renamed
// over the path, so that a reader never sees half a capture.
bool write_kept(const char* path, const uint8_t* bytes, size_t n) {
  char temporary[CAPTURE_PATH_MAX + 64];
  for (uint32_t attempt = 0; attempt < 16; ++attempt) {
    std::snprintf(temporary, sizeof temporary, "%s.tmp-%ld-%u", path, long(::getpid()), attempt);
    const int fd = ::open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    bool ok = write_all(fd, bytes, n) && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temporary, path) == 0) return true;
    ::unlink(temporary);
    return false;
  }
  return false;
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

  struct stat st;
  const bool special = ::lstat(path, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode));
  if (!(special ? write_through(path, bytes, sizeof bytes) : write_kept(path, bytes, sizeof bytes)))
    pilot_stop("transform capture failed", index);
}

}  // namespace d3d8
