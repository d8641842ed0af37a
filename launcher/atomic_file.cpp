#include "atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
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

std::atomic<int> g_fifo_reader_wait_ms{kFifoReaderWaitMs};

void say_refused(const char* why, const std::string& path) {
  std::fprintf(stderr, "[LAUNCHER FILE] refused=%s path=%s\n", why, path.c_str());
}

// Opens a FIFO or a character device for writing without creating or
// truncating anything. Every open is O_NONBLOCK: a device's open does not
// wait for a line, and a FIFO without a reader yet (ENXIO) is tried again
// until its reader comes or the wait runs out. What was opened must still be
// one of the two and, with `seen`, the very node that was looked at. A name
// reached through a link (`follow`) takes only a FIFO or a terminal: a link
// to another device (/dev/zero, /dev/null) would swallow the text while the
// write reports success.
AtomicWriteStatus write_through(const std::string& path, bool follow, const struct stat* seen,
                                const std::string& content) {
  const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_fifo_reader_wait_ms.load());
  int fd;
  for (;;) {
    fd = ::open(path.c_str(), flags);
    if (fd >= 0 || (errno != ENXIO && errno != EINTR)) break;
    if (errno == ENXIO && std::chrono::steady_clock::now() >= deadline) {
      say_refused("fifo-without-reader", path);
      return AtomicWriteStatus::kCannotCreate;
    }
    if (errno == ENXIO) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (fd < 0) return AtomicWriteStatus::kCannotCreate;
  struct stat st;
  const int status = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) ||
      (seen && (st.st_dev != seen->st_dev || st.st_ino != seen->st_ino)) || status < 0 ||
      ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return AtomicWriteStatus::kCannotCreate;
  }
  if (follow && S_ISCHR(st.st_mode) && !::isatty(fd)) {
    ::close(fd);
    say_refused("device", path);
    return AtomicWriteStatus::kCannotCreate;
  }
  bool ok = write_all_to_pipe(fd, content);
  ok = ::close(fd) == 0 && ok;
  return ok ? AtomicWriteStatus::kOk : AtomicWriteStatus::kWriteFailed;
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
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return AtomicWriteStatus::kCannotCreate;
  } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    return write_through(path, false, &st, content);
  } else if (S_ISLNK(st.st_mode)) {
    // A link is never followed to a file nor replaced: writing through it
    // would change a file elsewhere, and replacing it would drop what the
    // user pointed the name at. Only a link that ends at the host's pipe or
    // terminal (/dev/stdout, /proc/self/fd/N) is written through, since that
    // creates and replaces nothing; a link to any other device is refused.
    struct stat final_node;
    if (::stat(path.c_str(), &final_node) == 0 && (S_ISFIFO(final_node.st_mode) || S_ISCHR(final_node.st_mode)))
      return write_through(path, true, nullptr, content);
    say_refused("symbolic-link", path);
    return AtomicWriteStatus::kCannotCreate;
  } else if (!S_ISREG(st.st_mode)) {
    say_refused(S_ISDIR(st.st_mode) ? "folder" : "not-a-file", path);
    return AtomicWriteStatus::kCannotCreate;
  }
  // A regular file, or a name not made yet: replaced whole beside the name.
  if (!temp_path.empty()) return write_file_replacing(path, temp_path, content, true);
  return write_file_replacing(path, content);
}

void set_fifo_reader_wait(std::chrono::milliseconds wait) { g_fifo_reader_wait_ms = int(wait.count()); }

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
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
