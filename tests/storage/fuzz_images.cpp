// libFuzzer target for everything the library reads from an image file: QCOW2 admission,
// whole-disk mounting, FATX mounting and admission, and operations on what was admitted.
// The first input byte picks the path; the rest is the image file.
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "disk_image.h"
#include "errors.h"
#include "fatx_volume.h"
#include "xbox_disk.h"

using namespace zent::storage;

namespace {

// The memory file is created on the first call and reused for every later input, so no input
// leaves a file on disk.
int image_fd() {
  static int fd = ::memfd_create("fuzz-image", 0);
  return fd;
}

// Cutting the file to 0 first drops the previous input's bytes, and the loop carries on after
// short writes. An empty result means staging failed, and the caller skips the input.
std::string stage(const uint8_t* data, size_t size, size_t pad_to) {
  const int fd = image_fd();
  if (::ftruncate(fd, 0) != 0) return "";
  size_t at = 0;
  while (at < size) {
    const ssize_t n = ::pwrite(fd, data + at, size - at, off_t(at));
    if (n <= 0) return "";
    at += size_t(n);
  }
  // With pad_to 512, 1000 bytes grow to (1000 / 512 + 1) * 512 = 1024; an exact multiple or an
  // empty input keeps its length.
  if (pad_to && size % pad_to && ::ftruncate(fd, off_t((size / pad_to + 1) * pad_to)) != 0) return "";
  return "/proc/self/fd/" + std::to_string(fd);
}

void exercise(FatxVolume& v, bool writable) {
  std::vector<FatxEntry> stack{v.root()};
  uint8_t buf[4096];
  // The limit of 64 entries ends the walk even when damaged directories lead back to each other.
  for (int visited = 0; !stack.empty() && visited < 64; ++visited) {
    FatxEntry e = stack.back();
    stack.pop_back();
    if (e.is_directory()) {
      for (auto& c : v.list(e)) stack.push_back(c);
    } else {
      v.read(e, 0, buf, sizeof buf);
      v.read(e, e.size() / 2, buf, sizeof buf);
    }
  }
  v.free_clusters();
  if (!writable) return;
  try {
    FatxEntry f = v.create("fuzz", false, 0);
    v.write(f, 100, buf, 3000);
    v.rename(f, "FUZZ2", true);
    v.resize(f, 20000);
    v.remove(f);
  } catch (const FileError&) {
  }
  // A separate try, so that a FileError in the first group still lets this one run.
  try {
    v.create("dir", true, 0x10);
    v.create("dir\\x", false, 0);
  } catch (const FileError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Modes 0 and 2 take the whole-disk path, 1 and 3 the volume path.
  const int mode = data[0] & 3;
  const bool writable = mode >= 2;
  try {
    if (mode == 0 || mode == 2) {
      const std::string path = stage(data + 1, size - 1, 0);
      if (path.empty()) return 0;
      uint64_t cap = 0;
      {
        DiskImage image(path, writable);
        uint8_t buf[1024] = {};
        cap = image.capacity();
        for (uint64_t off : {uint64_t(0), cap / 2, cap - 1024, cap / 3 + 77})
          if (off + sizeof buf <= cap) image.read(off, buf, sizeof buf);
        if (writable) {
          image.write(cap / 2, buf, std::min<uint64_t>(sizeof buf, cap - cap / 2));
          image.write(0, buf, std::min<uint64_t>(700, cap));
          image.flush();
        }
      }
      // The block above has closed its image by now; a writable one still open would make this
      // open fail as busy.
      if (cap >= XBOX_DISK_PARTITIONS[1].offset + XBOX_DISK_PARTITIONS[1].size) XboxDisk disk(path, writable);
    } else {
      const std::string path = stage(data + 1, size - 1, 512);
      if (path.empty()) return 0;
      DiskImage image(path, writable);
      FatxVolume volume(image, 0, image.capacity());
      exercise(volume, writable);
    }
  } catch (const std::exception&) {
    // Refusals are the expected outcome for most inputs.
  }
  return 0;
}
