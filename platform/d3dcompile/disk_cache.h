// Cache files of the compiled shaders and of the Vulkan pipeline cache in the
// user's cache folder ($XDG_CACHE_HOME, else ~/.cache, then "hollowpine").
//
// A cache file comes from outside on the next run: it is read only when it
// is a regular file (no link followed, never blocking on a FIFO), no larger
// than its kind allows, and carries its kind's magic, the key it was written
// for and a SHA-256 digest of its payload. Anything else is treated as
// absent. Files are written under a fresh temporary name in their folder and
// renamed; a link, a FIFO or a device at the name is left alone.
//
// Layout: magic (8 bytes), u32 format 1, u32 0, u64 payload bytes, key (32
// bytes), SHA-256 of the payload (32 bytes), payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plov::disk_cache {

inline constexpr size_t kHeaderBytes = 88;

// "<base>/hollowpine/<part>", made (mode 0700) when missing; empty when no
// base exists: XDG_CACHE_HOME when it is an absolute path (it must exist),
// else $HOME/.cache (made when $HOME exists).
std::string folder(const char* part);

// SHA-256 over the pieces in order.
class Digest {
 public:
  Digest();
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  void add(const void* data, size_t size);
  void add(const std::string& text) { add(text.data(), text.size() + 1); }  // with its terminator
  void add_u64(uint64_t value) { add(&value, sizeof value); }
  void finish(uint8_t out[32]);

 private:
  void* context_;
};

std::string hex(const uint8_t* bytes, size_t size);

// The payload of a whole, undamaged file of this kind and key; false
// otherwise. With `digest`, the payload's SHA-256 is given there too.
bool read(const std::string& path, const char magic[8], const uint8_t key[32], size_t limit,
          std::vector<uint8_t>* payload, uint8_t digest[32] = nullptr);
// Writes the file as a kept file; false when it could not (the cache then
// simply misses next time). The first write of a run into a folder bounds
// the folder first (prune, with kFolderLimit).
bool write(const std::string& path, const char magic[8], const uint8_t key[32], const void* payload, size_t size);

// The most the files of one cache folder may hold together.
inline constexpr uint64_t kFolderLimit = 256ull << 20;

// Bounds a cache folder: temporaries a killed writer left (older than an
// hour) are removed, then the oldest files until the rest hold at most
// `limit` bytes. Only regular files are removed; anything else is left
// alone and reported once.
void prune(const std::string& folder, uint64_t limit);

// A kept file whose payload was handed out this run, by the payload's
// digest: when the device refuses what it held, the file is dropped so that
// the next compile of the same input is made afresh.
void note_served(const uint8_t digest[32], const std::string& path);
// Removes the file that served the payload of `digest`, with one line naming
// it and why; false when no file of this run served it.
bool drop_served(const uint8_t digest[32], const char* why);

}  // namespace plov::disk_cache
