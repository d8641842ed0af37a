#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace launcher {
namespace {

bool write_all(int fd, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

AtomicWriteStatus finish(int fd, const std::string& path, const std::string& temp_path, const std::string& content) {
  bool ok = write_all(fd, content);
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp_path.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp_path.c_str());
    return AtomicWriteStatus::kWriteFailed;
  }
  return AtomicWriteStatus::kOk;
}

}  // namespace

AtomicWriteStatus write_file_replacing(const std::string& path, const std::string& temp_path,
                                       const std::string& content, bool exclusive) {
  if (path.empty() || temp_path.size() >= PATH_MAX) return AtomicWriteStatus::kCannotCreate;
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
  int fd = ::open(temp_path.c_str(), flags, 0644);
  if (fd < 0) return AtomicWriteStatus::kCannotCreate;
  return finish(fd, path, temp_path, content);
}

AtomicWriteStatus write_file_replacing(const std::string& path, const std::string& content) {
  if (path.empty() || path.size() + 12 >= PATH_MAX) return AtomicWriteStatus::kCannotCreate;
  std::vector<char> name(path.begin(), path.end());
  for (char c : std::string(".tmp-XXXXXX")) name.push_back(c);
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return AtomicWriteStatus::kCannotCreate;
  ::fchmod(fd, 0644);
  return finish(fd, path, std::string(name.data()), content);
}

}  // namespace launcher
