// Writing kept files and writing through FIFOs and devices.
#include "host_kept_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

// Bytes go either straight into a FIFO or device, or into a fresh temporary file that then takes
// the final name; host_write_file chooses by an lstat of the path. Both routes end in the same
// loop, which retries on EINTR and advances by the count accepted, so 10 bytes taken as 4 and then
// 6 need two calls. Zero bytes succeed without a write.
bool host_write_all(int fd, const void* data, size_t bytes) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (bytes) {
    const ssize_t n = ::write(fd, p, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= size_t(n);
  }
  return true;
}

bool host_is_special_file(mode_t mode) { return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode); }

int host_open_through(int folder, const char* name, const struct stat* seen) {
  const int fd = ::openat(folder, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  const int flags = ::fcntl(fd, F_GETFL);
  // The check runs on the opened descriptor, so a node swapped in since the caller's lstat shows
  // up as a different device or inode number.
  bool ok = ::fstat(fd, &st) == 0 && host_is_special_file(st.st_mode);
  if (ok && seen) ok = st.st_dev == seen->st_dev && st.st_ino == seen->st_ino;
  if (!ok) errno = EINVAL;
  // Non-blocking mode serves only the open. Left on, a full FIFO would give EAGAIN, which
  // host_write_all takes as failure.
  ok = ok && flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
  if (ok) return fd;
  const int e = errno;
  ::close(fd);
  errno = e;
  return -1;
}

bool host_write_through(int folder, const char* name, const void* data, size_t bytes, const struct stat* seen) {
  const int fd = host_open_through(folder, name, seen);
  if (fd < 0) return false;
  sigset_t pipe_signal, old_mask, pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  bool ok = pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask) == 0;
  if (ok) {
    sigpending(&pending);
    // A SIGPIPE pending before the write is not this function's to consume, so it is left for the
    // caller.
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    ok = host_write_all(fd, data, bytes);
    // The SIGPIPE this write raised is taken back before the mask returns.
    if (!ok && errno == EPIPE && !was_pending) {
      const timespec no_wait{};
      while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  }
  return ::close(fd) == 0 && ok;
}

int host_create_temporary(int folder, const char* name, mode_t mode, std::string* temporary) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temporary = std::string(name) + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    // O_EXCL turns a taken name into EEXIST, the one error that moves on to the next counter
    // value.
    const int fd = ::openat(folder, temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

host_kept host_write_kept(int folder, const char* name, const void* data, size_t bytes,
                          const host_kept_options& options) {
  std::string temporary;
  const int fd = host_create_temporary(folder, name, options.mode, &temporary);
  if (fd < 0) return host_kept::failed;
  // The flush comes before the naming step, so the final name is not given to data that failed to
  // reach storage.
  bool ok =
      (!options.exact_mode || ::fchmod(fd, options.mode) == 0) && host_write_all(fd, data, bytes) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  host_kept result = host_kept::failed;
  if (ok && options.replace) {
    // A successful rename uses up the temporary name, so nothing is left to unlink.
    if (::renameat(folder, temporary.c_str(), folder, name) == 0) return host_kept::written;
  } else if (ok) {
    // linkat itself refuses a taken name, which also covers a file created after host_write_file
    // looked.
    if (::linkat(folder, temporary.c_str(), folder, name, 0) == 0)
      result = host_kept::written;
    else if (errno == EEXIST)
      result = host_kept::exists;
  }
  const int e = errno;
  ::unlinkat(folder, temporary.c_str(), 0);
  errno = e;
  return result;
}

host_kept host_write_file(const char* path, const void* data, size_t bytes, const host_kept_options& options) {
  struct stat st;
  if (::lstat(path, &st) == 0) {
    if (host_is_special_file(st.st_mode))
      return host_write_through(AT_FDCWD, path, data, bytes, &st) ? host_kept::written : host_kept::failed;
    if (!options.replace) return host_kept::exists;
  }
  return host_write_kept(AT_FDCWD, path, data, bytes, options);
}
