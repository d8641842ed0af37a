#include "atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

// Writes to a pipe with SIGPIPE held back: a reader that went away is a failed
// write, not the end of the process.
bool write_all_to_pipe(int fd, const std::string& content) {
  sigset_t pipe_signal, old_mask, pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  if (pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask) != 0) return false;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  const bool ok = write_all(fd, content);
  if (!ok && errno == EPIPE && !was_pending) {
    const timespec no_wait{};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return ok;
}

// Opens a FIFO or a character device for writing without creating or
// truncating anything; O_NONBLOCK keeps a device's open from waiting for a
// line, and only a FIFO without a reader yet is opened again to wait for one.
// What was opened must still be one of the two.
AtomicWriteStatus write_through(const std::string& path, bool fifo, const std::string& content) {
  const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags | O_NONBLOCK);
  if (fd < 0 && errno == ENXIO && fifo) {
    do fd = ::open(path.c_str(), flags);
    while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) return AtomicWriteStatus::kCannotCreate;
  struct stat st;
  const int status = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) || status < 0 ||
      ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return AtomicWriteStatus::kCannotCreate;
  }
  bool ok = write_all_to_pipe(fd, content);
  ok = ::close(fd) == 0 && ok;
  return ok ? AtomicWriteStatus::kOk : AtomicWriteStatus::kWriteFailed;
}

// Follows symbolic links from `path` to the name they finally give (which may
// not exist yet); a relative link target counts from the link's folder.
// False on a loop, an unreadable link or any other error of lstat.
bool follow_links(std::string path, std::string* out, struct stat* st, bool* exists) {
  for (int hop = 0; hop < 40; ++hop) {
    if (::lstat(path.c_str(), st) != 0) {
      if (errno != ENOENT) return false;
      *exists = false;
      *out = path;
      return true;
    }
    if (!S_ISLNK(st->st_mode)) {
      *exists = true;
      *out = path;
      return true;
    }
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof target)) return false;
    std::string next(target, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    if (next[0] != '/' && slash != std::string::npos) next = path.substr(0, slash + 1) + next;
    path = next;
  }
  return false;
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

AtomicWriteStatus write_kept_file(const std::string& path, const std::string& content) {
  return write_kept_file(path, std::string(), content);
}

AtomicWriteStatus write_kept_file(const std::string& path, const std::string& temp_path, const std::string& content) {
  if (path.empty()) return AtomicWriteStatus::kCannotCreate;
  // The node the path finally names decides; /dev/stdout and the links under
  // /proc/self/fd name the host's pipe or terminal only when opened through.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return write_through(path, S_ISFIFO(st.st_mode), content);
    if (!S_ISREG(st.st_mode)) return AtomicWriteStatus::kCannotCreate;
  } else if (errno != ENOENT) {
    return AtomicWriteStatus::kCannotCreate;
  }
  // A regular file, or a name not made yet: replaced in the folder of the
  // name that the links finally give, so that the links stay.
  std::string target;
  bool exists = false;
  if (!follow_links(path, &target, &st, &exists) || (exists && !S_ISREG(st.st_mode)))
    return AtomicWriteStatus::kCannotCreate;
  if (!temp_path.empty()) return write_file_replacing(target, temp_path, content, true);
  return write_file_replacing(target, content);
}

ReadStatus read_regular_file(const std::string& path, size_t limit, std::string* out, OverLimit over) {
  out->clear();
  if (path.empty()) return ReadStatus::kMissing;
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadStatus::kMissing : ReadStatus::kFailed;
  struct stat st;
  ReadStatus status = ReadStatus::kOk;
  if (::fstat(fd, &st) != 0) {
    status = ReadStatus::kFailed;
  } else if (!S_ISREG(st.st_mode)) {
    status = ReadStatus::kNotRegular;
  } else if (static_cast<uint64_t>(st.st_size) > limit && over == OverLimit::kRefuse) {
    status = ReadStatus::kTooLarge;
  } else {
    // One byte past the limit tells a file that grew since fstat.
    const size_t want = over == OverLimit::kRefuse && limit < SIZE_MAX ? limit + 1 : limit;
    const size_t first = static_cast<uint64_t>(st.st_size) < want ? static_cast<size_t>(st.st_size) : want;
    out->resize(first);
    size_t got = 0;
    for (;;) {
      if (got == out->size()) {
        if (got >= want) break;
        out->resize(std::min(want, got + 65536));
      }
      const ssize_t n = ::read(fd, out->data() + got, out->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        status = ReadStatus::kFailed;
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    out->resize(got);
    if (status == ReadStatus::kOk && got > limit) {
      if (over == OverLimit::kRefuse)
        status = ReadStatus::kTooLarge;
      else
        out->resize(limit);
    }
  }
  ::close(fd);
  if (status != ReadStatus::kOk) out->clear();
  return status;
}

bool regular_file_opens(const std::string& path, uint64_t* size) {
  if (size) *size = 0;
  if (path.empty()) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (regular && size) *size = static_cast<uint64_t>(st.st_size);
  return regular;
}

}  // namespace launcher
