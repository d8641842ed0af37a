// Cache files in the user's cache folder (see disk_cache.h).
#include "disk_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>

namespace plov::disk_cache {
namespace {

// write() stamps this number and read() demands it, so raising it turns each older file into a
// miss.
constexpr uint32_t kFormat = 1;

// Copied byte for byte to and from disk, so the integers are in the host's byte order and a change
// to any field changes the file layout.
struct file_header {
  char magic[8];
  uint32_t format;
  uint32_t zero;
  uint64_t payload;
  uint8_t key[32];
  uint8_t digest[32];
};
// 8 + 4 + 4 + 8 + 32 + 32 = 88, so there is no padding. read() finds the payload at kHeaderBytes
// while write() emits sizeof(file_header), hence the two must agree.
static_assert(sizeof(file_header) == kHeaderBytes);

bool is_directory(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder of ours: made when missing, and a real folder (not a link).
bool own_folder(const std::string& path) {
  // EEXIST also comes back when a file or a link holds the name, so the check below decides. Only
  // the last level is made; the parent must exist.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return is_directory(path);
}

void digest_of(const void* data, size_t size, uint8_t out[32]) {
  Digest d;
  d.add(data, size);
  d.finish(out);
}

// What this run has said once and which kept files served what.
struct registry {
  // Guards the three containers below. It is released before slow work such as printing, unlinking
  // or pruning.
  std::mutex mutex;
  std::set<std::string> reported;  // names found not to be regular files
  std::set<std::string> pruned;    // folders bounded this run
  // Payload digest to path; a later file with the same payload replaces the earlier path.
  std::map<std::array<uint8_t, 32>, std::string> served;
};
registry& state() {
  static registry* r = new registry;  // lives to the end: writers may run while statics are destroyed
  return *r;
}

// One line for a name that is no regular file, the first time it is met.
void report_not_regular(const std::string& path) {
  registry& r = state();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.reported.insert(path).second) return;
  }
  std::fprintf(stderr, "[DISK CACHE] not a regular file, left alone: file=%s\n", path.c_str());
}

// True for "<name>.<pid>.<n>.tmp", the temporary names write() makes.
bool is_temporary(const char* name) {
  const size_t n = std::strlen(name);
  // The length test keeps n - 4 from wrapping on short names. Only the suffix is compared, not the
  // pid or the number.
  return n > 4 && std::strcmp(name + n - 4, ".tmp") == 0;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

void prune(const std::string& folder, uint64_t limit) {
  // The later fstatat and unlinkat calls go through this descriptor, so they stay in the opened
  // folder even if its path is renamed meanwhile.
  const int dir_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return;
  DIR* dir = fdopendir(dir_fd);
  if (!dir) {
    // fdopendir takes over the descriptor only on success; after that, closedir closes it.
    close(dir_fd);
    return;
  }
  struct entry {
    timespec modified;
    uint64_t bytes;
    std::string name;
  };
  std::vector<entry> files;
  uint64_t total = 0;
  const time_t stale = time(nullptr) - 3600;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st{};
    if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) {
      report_not_regular(folder + "/" + e->d_name);
      continue;
    }
    if (is_temporary(e->d_name)) {
      // A writer of another run may still be filling a fresh one.
      if (st.st_mtim.tv_sec < stale) unlinkat(dir_fd, e->d_name, 0);
      // Temporaries, removed or not, never count towards the total.
      continue;
    }
    files.push_back({st.st_mtim, uint64_t(st.st_size), e->d_name});
    total += uint64_t(st.st_size);
  }
  // With three files of 100 MiB and a limit of 256 MiB, the total of 300 drops to 200 once the
  // oldest is gone, and the loop stops.
  if (total > limit) {
    std::sort(files.begin(), files.end(), [](const entry& a, const entry& b) {
      return a.modified.tv_sec != b.modified.tv_sec ? a.modified.tv_sec < b.modified.tv_sec
                                                    : a.modified.tv_nsec < b.modified.tv_nsec;
    });
    for (const entry& f : files) {
      if (total <= limit) break;
      // The total shrinks only when the removal worked, so a file that can't be removed makes the
      // next oldest go instead.
      if (unlinkat(dir_fd, f.name.c_str(), 0) == 0) total -= f.bytes;
    }
  }
  closedir(dir);
}

void note_served(const uint8_t digest[32], const std::string& path) {
  std::array<uint8_t, 32> k;
  std::memcpy(k.data(), digest, 32);
  registry& r = state();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.served[k] = path;
}

bool drop_served(const uint8_t digest[32], const char* why) {
  std::array<uint8_t, 32> k;
  std::memcpy(k.data(), digest, 32);
  std::string path;
  {
    registry& r = state();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.served.find(k);
    if (it == r.served.end()) return false;
    path = std::move(it->second);
    // Looked up and erased under one lock, so of two threads dropping the same digest only one
    // gets the path; the other returns false.
    r.served.erase(it);
  }
  struct stat st{};
  // The name may have changed hands since it was served, so its type is checked again.
  if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
  std::fprintf(stderr, "[DISK CACHE] dropped file=%s reason=%s\n", path.c_str(), why);
  return true;
}

Digest::Digest() : context_(EVP_MD_CTX_new()) {
  if (context_) EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr);
}
Digest::~Digest() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }
void Digest::add(const void* data, size_t size) {
  if (context_ && size) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, size);
}
// Call once, after the last add(); the context is not set up again for another digest.
void Digest::finish(uint8_t out[32]) {
  unsigned int n = 0;
  // Without a context the digest is all zero, which no written file carries.
  if (!context_ || EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), out, &n) != 1 || n != 32)
    std::memset(out, 0, 32);
}

std::string hex(const uint8_t* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string s(2 * size, '0');
  // High half first: 0xaf becomes "af".
  for (size_t i = 0; i < size; ++i) s[2 * i] = digits[bytes[i] >> 4], s[2 * i + 1] = digits[bytes[i] & 15];
  return s;
}

std::string folder(const char* part) {
  std::string base;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // A relative value falls through to HOME, but an absolute one that is no folder ends the search
  // with an empty result.
  if (xdg && xdg[0] == '/') {
    base = xdg;
    struct stat st{};
    if (stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return {};
    base = std::string(home) + "/.cache";
    if (!own_folder(base)) return {};
  }
  std::string path = base + "/hollowpine";
  if (!own_folder(path)) return {};
  path += "/";
  path += part;
  if (!own_folder(path)) return {};
  return path;
}

bool read(const std::string& path, const char magic[8], const uint8_t key[32], size_t limit,
          std::vector<uint8_t>* payload, uint8_t digest_out[32]) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // With O_NOFOLLOW, a link at the name fails with ELOOP; a missing file is just a quiet miss.
    if (errno == ELOOP) report_not_regular(path);
    return false;
  }
  struct stat st{};
  const bool stated = fstat(fd, &st) == 0;
  if (stated && !S_ISREG(st.st_mode)) report_not_regular(path);
  // The minimum size is tested first, because the subtraction would wrap for a file shorter than
  // its header.
  bool ok = stated && S_ISREG(st.st_mode) && uint64_t(st.st_size) >= kHeaderBytes &&
            uint64_t(st.st_size) - kHeaderBytes <= limit;
  std::vector<uint8_t> bytes;
  if (ok) {
    // One byte more than the file said: a file that grew since is refused.
    bytes.resize(size_t(st.st_size) + 1);
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += size_t(n);
    }
    // For a 100-byte file the buffer holds 101: reading 101 means it grew, fewer than 100 that it
    // shrank or a read failed.
    ok = got == size_t(st.st_size);
  }
  close(fd);
  if (!ok) return false;
  file_header h;
  std::memcpy(&h, bytes.data(), sizeof h);
  // These cheap checks come before hashing, and the exact payload length rules out cut or padded
  // files.
  if (std::memcmp(h.magic, magic, 8) != 0 || h.format != kFormat || h.zero != 0 ||
      h.payload != uint64_t(st.st_size) - kHeaderBytes || std::memcmp(h.key, key, 32) != 0)
    return false;
  uint8_t digest[32];
  digest_of(bytes.data() + kHeaderBytes, size_t(h.payload), digest);
  if (std::memcmp(digest, h.digest, 32) != 0) return false;
  if (digest_out) std::memcpy(digest_out, digest, 32);
  // Outputs are filled only after the last check, so a miss leaves the caller's payload and digest
  // untouched.
  payload->assign(bytes.begin() + kHeaderBytes, bytes.begin() + kHeaderBytes + ptrdiff_t(h.payload));
  return true;
}

bool write(const std::string& path, const char magic[8], const uint8_t key[32], const void* payload, size_t size) {
  // Only a regular file at the name is replaced.
  struct stat st{};
  if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    report_not_regular(path);
    return false;
  }
  const std::string folder = folder_of(path);
  bool first = false;
  {
    registry& r = state();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Only the thread whose insert succeeds prunes; others go on without waiting for it. Later
    // writes of this run do not bound the folder again.
    first = r.pruned.insert(folder).second;
  }
  if (first) prune(folder, kFolderLimit);
  file_header h{};
  std::memcpy(h.magic, magic, 8);
  h.format = kFormat;
  h.payload = size;
  std::memcpy(h.key, key, 32);
  digest_of(payload, size, h.digest);

  static std::atomic<uint32_t> counter{0};
  char suffix[64];
  // The pid separates processes and the counter separates writes within one, as in
  // "name.1234.0.tmp".
  std::snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", long(getpid()), counter.fetch_add(1));
  const std::string temporary = path + suffix;
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  // Header first, then payload; a short write resumes at done, and an empty payload writes
  // nothing.
  for (const auto& [data, bytes] : {std::pair<const void*, size_t>{&h, sizeof h}, {payload, size}}) {
    size_t done = 0;
    while (ok && done < bytes) {
      const ssize_t n = ::write(fd, static_cast<const uint8_t*>(data) + done, bytes - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        ok = false;
      else
        done += size_t(n);
    }
  }
  // close comes first in the condition so that it runs even after a failed write, and its own
  // failure counts too.
  ok = close(fd) == 0 && ok;
  if (ok && lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) ok = false;
  // The rename swaps the name in one step, so a reader opens either the old file or the complete
  // new one.
  if (ok) ok = rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

}  // namespace plov::disk_cache
