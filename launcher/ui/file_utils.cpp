/*
 * Builds and splits paths, compares names without regard to ASCII case, and reads, writes and
 * copies small files for the launcher. Content reads go through read_regular_file and writes
 * through write_kept_file, so the size limits and the refusal of anything but regular files apply
 * before bytes reach a caller. Text results land in buffers the caller owns, and a path that does
 * not fit is dropped rather than cut. At the top sits read_selection_file, which chains the line
 * reader, the path joiner and the open check to find a file named inside another file.
 */
#include "file_utils.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "atomic_file.h"

namespace launcher {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

bool equal_ignore_case(const char* a, const char* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  // At least one string has ended here, so this holds only when both have: "ab" against "abc"
  // compares the terminator with 'c' and fails.
  return *a == *b;
}

// The result points into `path` itself and lives only as long as it does; a path ending in a
// separator yields an empty name.
const char* file_name_part(const char* path) {
  if (!path) return "";
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

bool same_file_name_ignore_case(const char* a, const char* b) {
  if (!a || !b || !*a || !*b) return false;
  return equal_ignore_case(file_name_part(a), file_name_part(b));
}

bool join_path(const char* folder, const char* name, char* buffer, size_t size) {
  if (!buffer || size == 0) return false;
  buffer[0] = '\0';
  if (!name || !*name) return false;
  // A name holding any separator counts as a path of its own and the folder is ignored: "/x" with
  // "a/b" gives "a/b".
  bool alone = !folder || !*folder || name[0] == '/' || std::strchr(name, '/') || std::strchr(name, '\\');
  int n = alone ? std::snprintf(buffer, size, "%s", name) : std::snprintf(buffer, size, "%s/%s", folder, name);
  // snprintf returns the length it needed without the terminator, so 8 characters do not fit a
  // buffer of 8.
  if (n < 1 || static_cast<size_t>(n) >= size) {
    buffer[0] = '\0';  // never hand out a cut path
    return false;
  }
  return true;
}

void copy_text_bounded(char* buffer, size_t size, const char* text) {
  if (!buffer || size == 0) return;
  size_t n = text ? std::strlen(text) : 0;
  if (n > size - 1) n = size - 1;
  if (n) std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

void write_one_line_file(const char* folder, const char* name, const char* text) {
  if (!name || !*name) return;
  char path[1100];
  int n;
  if (folder && *folder) {
    size_t len = std::strlen(folder);
    bool has_sep = folder[len - 1] == '/' || folder[len - 1] == '\\';
    n = std::snprintf(path, sizeof path, has_sep ? "%s%s" : "%s/%s", folder, name);
  } else {
    n = std::snprintf(path, sizeof path, "%s", name);
  }
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return;
  if (!text || !*text) {
    std::remove(path);
    return;
  }
  write_kept_file(path, std::string(text) + "\n");
}

bool read_whole_file(const char* path, uint8_t** data, size_t* size) {
  if (!path || !data || !size) return false;
  *data = nullptr;
  *size = 0;
  std::string bytes;
  if (read_regular_file(path, kSmallFileLimit, &bytes) != ReadStatus::kOk) return false;
  // An empty file still gets a one-byte block, so success always hands back a non-null pointer,
  // which the caller releases with free.
  auto* block = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
  if (!block) return false;
  if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
  *data = block;
  *size = bytes.size();
  return true;
}

bool read_first_line(const char* path, char buffer[1024]) {
  buffer[0] = '\0';
  if (!path) return false;
  // Only the first line counts, cut at 1023 bytes: the start of the file is
  // all that is read.
  std::string head;
  if (read_regular_file(path, 1023, &head, OverLimit::kTakePrefix) != ReadStatus::kOk) return false;
  size_t n = head.find('\n');
  if (n == std::string::npos) n = head.size();
  head.resize(n);
  head.resize(std::strlen(head.c_str()));  // a NUL ends the line as fgets would
  while (!head.empty() && head.back() == '\r') head.pop_back();
  copy_text_bounded(buffer, 1024, head.c_str());
  return !head.empty();
}

size_t lowercase_stem(const char* path, char buffer[128]) {
  const char* name = file_name_part(path);
  size_t len = std::strlen(name);
  const char* dot = std::strrchr(name, '.');
  // Only the last extension goes, and a leading dot is kept as part of the name: "Game.tar.gz"
  // gives "game.tar", ".cfg" stays ".cfg".
  if (dot && dot != name) len = static_cast<size_t>(dot - name);
  if (len > 127) len = 127;
  for (size_t i = 0; i < len; ++i) buffer[i] = lower(name[i]);
  buffer[len] = '\0';
  return len;
}

void copy_file(const char* source, const char* destination) {
  if (!source || !destination) return;
  std::string bytes;
  if (read_regular_file(source, kSmallFileLimit, &bytes) != ReadStatus::kOk) return;
  write_kept_file(destination, bytes);
}

bool file_opens(const char* path) {
  // Without blocking: a FIFO named here must not hold the launcher, and only
  // a regular file counts as a file that opens.
  return path && *path && regular_file_opens(path);
}

bool executable_folder(char buffer[1024]) {
  ssize_t n = ::readlink("/proc/self/exe", buffer, 1023);
  // readlink adds no terminator and cuts silently, so a completely filled count is treated as a
  // cut path.
  if (n <= 0 || n >= 1023) return false;
  buffer[n] = '\0';
  char* slash = std::strrchr(buffer, '/');
  if (!slash) return false;
  *slash = '\0';
  return true;
}

// Tries `name` as given, then beside the executable; a first file whose line names nothing that
// opens also falls through. `buffer` is written only on success.
bool read_selection_file(const char* name, char buffer[1024]) {
  char line[1024];
  if (read_first_line(name, line) && file_opens(line)) {
    copy_text_bounded(buffer, 1024, line);
    return true;
  }
  char folder[1024], joined[1024];
  if (executable_folder(folder) && join_path(folder, name, joined, sizeof joined) && read_first_line(joined, line) &&
      file_opens(line)) {
    copy_text_bounded(buffer, 1024, line);
    return true;
  }
  return false;
}

}  // namespace launcher
