// Host file handles with Win32 and NT semantics over POSIX descriptors:
// access and share modes enforced across all handles of one file,
// case-insensitive lookup, positioned transfers, file times and attributes
// (partly in extended attributes), rename and delete-on-close, directory
// enumeration with wildcard patterns, final paths and read-only mappings.
#include "host_internal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <string>
#include <vector>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

struct host_file {
  host_file* next;
  int fd;
  int32_t references;
  uint32_t access;
  uint32_t share;
  uint32_t delete_on_close;
  int64_t position;
  DIR* directory;
  char* pattern;
  // Where the file was opened: the directory (an O_PATH descriptor) and the
  // entry name in it, so that rename and delete-on-close act on the opened
  // file rather than on whatever a path names later. -1 when unknown.
  int parent_fd;
  char* leaf;
};

namespace {

host_file* g_files = nullptr;
pthread_mutex_t g_file_mutex = PTHREAD_MUTEX_INITIALIZER;

struct view {
  view* next;
  void* address;  // what the caller got
  void* base;     // page-aligned start of the mapping
  size_t length;  // of the mapping
};
view* g_views = nullptr;

struct file_guard {
  file_guard() {
    if (int rc = pthread_mutex_lock(&g_file_mutex)) host_fatal("file table lock", rc);
  }
  ~file_guard() {
    if (int rc = pthread_mutex_unlock(&g_file_mutex)) host_fatal("file table unlock", rc);
  }
};

// Rights that count as reading and as writing for sharing and open modes.
constexpr uint32_t k_read_group = XBOX_GENERIC_READ | XBOX_FILE_EXECUTE | XBOX_FILE_READ_DATA;
constexpr uint32_t k_write_group = XBOX_GENERIC_WRITE | XBOX_FILE_APPEND_DATA | XBOX_FILE_WRITE_DATA;
// The attributes a file keeps in its extended attribute (the others follow from its mode).
constexpr uint32_t k_kept_attributes =
    XBOX_FILE_ATTRIBUTE_HIDDEN | XBOX_FILE_ATTRIBUTE_SYSTEM | XBOX_FILE_ATTRIBUTE_ARCHIVE;

const char k_creation_xattr[] = "user.quorvin.creation-time";
const char k_attributes_xattr[] = "user.quorvin.attributes";

uint32_t status_of_errno(int e) {
  switch (e) {
    case EPERM:
    case EACCES:
    case ELOOP:
      return XBOX_STATUS_ACCESS_DENIED;
    case ENOENT:
      return XBOX_STATUS_OBJECT_NAME_NOT_FOUND;
    case EEXIST:
      return XBOX_STATUS_OBJECT_NAME_COLLISION;
    case ENOTDIR:
      return XBOX_STATUS_NOT_A_DIRECTORY;
    case EISDIR:
      return XBOX_STATUS_FILE_IS_A_DIRECTORY;
    case ENOSPC:
      return XBOX_STATUS_DISK_FULL;
    case EROFS:  // a storage folder on a read-only file system is media that cannot be written
      return XBOX_STATUS_MEDIA_WRITE_PROTECTED;
    default:
      return XBOX_STATUS_INVALID_PARAMETER;
  }
}

uint32_t error_of_errno(int e) {
  switch (e) {
    case EPERM:
    case EACCES:
    case ELOOP:
      return HOST_ERROR_ACCESS_DENIED;
    case ENOENT:
      return HOST_ERROR_FILE_NOT_FOUND;
    case EEXIST:
      return HOST_ERROR_ALREADY_EXISTS;
    case ENOTDIR:
      return HOST_ERROR_PATH_NOT_FOUND;
    case ENOMEM:
      return HOST_ERROR_NOT_ENOUGH_MEMORY;
    case EROFS:  // the last error of the NT services' write-protected media status
      return HOST_ERROR_WRITE_PROTECT;
    default:
      return HOST_ERROR_INVALID_PARAMETER;
  }
}

template <typename T>
T fail_errno(int e, T value) {
  host_set_last_error(error_of_errno(e));
  return value;
}

uint32_t map_generic(uint32_t access) {
  uint32_t mapped = access & ~(XBOX_GENERIC_READ | XBOX_GENERIC_WRITE | XBOX_GENERIC_EXECUTE | XBOX_GENERIC_ALL);
  if (access & XBOX_GENERIC_READ) mapped |= XBOX_FILE_GENERIC_READ;
  if (access & XBOX_GENERIC_WRITE) mapped |= XBOX_FILE_GENERIC_WRITE;
  if (access & XBOX_GENERIC_EXECUTE) mapped |= XBOX_FILE_GENERIC_EXECUTE;
  if (access & XBOX_GENERIC_ALL) mapped |= XBOX_FILE_ALL_ACCESS;
  return mapped;
}

int open_mode_of(uint32_t mapped) {
  if (!(mapped & k_write_group)) return O_RDONLY;
  return (mapped & XBOX_FILE_READ_DATA) ? O_RDWR : O_WRONLY;
}

host_file* find_file_locked(host_handle handle) {
  for (host_file* f = g_files; f; f = f->next)
    if (f == handle) return f;
  return nullptr;
}

// Share check and registration (file-table mutex held). Returns the record,
// or null with errno EACCES (refused) or ENOMEM.
host_file* register_locked(int fd, uint32_t access, uint32_t share) {
  struct stat mine;
  if (fstat(fd, &mine) != 0) return nullptr;
  bool reads = access & k_read_group, writes = access & k_write_group, deletes = access & XBOX_DELETE;
  for (host_file* f = g_files; f; f = f->next) {
    struct stat other;
    if (fstat(f->fd, &other) != 0 || other.st_dev != mine.st_dev || other.st_ino != mine.st_ino) continue;
    bool refuse = f->delete_on_close;
    if (reads && !(f->share & XBOX_FILE_SHARE_READ)) refuse = true;
    if (writes && !(f->share & XBOX_FILE_SHARE_WRITE)) refuse = true;
    if (deletes && !(f->share & XBOX_FILE_SHARE_DELETE)) refuse = true;
    if ((f->access & k_read_group) && !(share & XBOX_FILE_SHARE_READ)) refuse = true;
    if ((f->access & k_write_group) && !(share & XBOX_FILE_SHARE_WRITE)) refuse = true;
    if ((f->access & XBOX_DELETE) && !(share & XBOX_FILE_SHARE_DELETE)) refuse = true;
    if (refuse) {
      errno = EACCES;
      return nullptr;
    }
  }
  auto* f = static_cast<host_file*>(std::calloc(1, sizeof(host_file)));
  if (!f) {
    errno = ENOMEM;
    return nullptr;
  }
  f->fd = fd;
  f->references = 1;
  f->access = access;
  f->share = share;
  f->parent_fd = -1;
  f->next = g_files;
  g_files = f;
  return f;
}

void unlink_file_record(host_file* f) {
  for (host_file** p = &g_files; *p; p = &(*p)->next)
    if (*p == f) {
      *p = f->next;
      return;
    }
}

void free_file_record(host_file* f) {
  if (f->directory) closedir(f->directory);  // owns its own descriptor
  close(f->fd);
  if (f->parent_fd >= 0) close(f->parent_fd);
  std::free(f->pattern);
  std::free(f->leaf);
  std::free(f);
}

// Remembers where the file sits: dir_fd is duplicated as an O_PATH descriptor.
void remember_location(host_file* f, int dir_fd, const char* leaf) {
  if (!leaf || !*leaf) return;
  int p = openat(dir_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  char* copy = p >= 0 ? strdup(leaf) : nullptr;
  if (!copy) {
    if (p >= 0) close(p);
    return;
  }
  f->parent_fd = p;
  f->leaf = copy;
}

void remember_path_location(host_file* f, const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (!slash) {
    remember_location(f, AT_FDCWD, path);
    return;
  }
  std::string dir(path, size_t(slash - path));
  if (dir.empty()) dir = "/";
  int d = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return;
  remember_location(f, d, slash + 1);
  close(d);
}

bool same_inode(int dir_fd, const char* name, const struct stat& target) {
  struct stat st;
  return fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == target.st_dev &&
         st.st_ino == target.st_ino;
}

// Finds a directory descriptor and entry name that name exactly the opened
// file: the remembered location when it still holds it, else the path the
// kernel reports for the descriptor, checked the same way. The returned
// directory descriptor must be closed by the caller.
bool locate_opened(host_file* f, int* dir_fd, std::string* name) {
  struct stat target;
  if (fstat(f->fd, &target) != 0) return false;
  if (f->parent_fd >= 0 && same_inode(f->parent_fd, f->leaf, target)) {
    *dir_fd = dup(f->parent_fd);
    *name = f->leaf;
    return *dir_fd >= 0;
  }
  char path[4096];
  if (!host_fd_path(f->fd, path, sizeof path)) return false;
  const char* slash = std::strrchr(path, '/');
  if (!slash || !slash[1]) return false;
  std::string dir(path, size_t(slash - path));
  if (dir.empty()) dir = "/";
  int d = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return false;
  if (!same_inode(d, slash + 1, target)) {
    close(d);
    return false;
  }
  *dir_fd = d;
  *name = slash + 1;
  return true;
}

void delete_opened(host_file* f) {
  struct stat st;
  int d;
  std::string name;
  if (fstat(f->fd, &st) != 0 || !locate_opened(f, &d, &name)) return;
  unlinkat(d, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);  // failures are ignored
  close(d);
}

// Converts a wide path (chars characters) to UTF-8 in at most 4095 bytes,
// backslashes made slashes. Returns 0 or the last-error value.
uint32_t convert_path(const host_wchar* wide, size_t chars, std::string* out) {
  char buf[4096];
  size_t n = 0;
  uint32_t error = host_encode_utf8(wide, chars, buf, sizeof buf - 1, &n);
  if (error) return error;
  if (std::memchr(buf, 0, n)) return HOST_ERROR_INVALID_PARAMETER;
  out->assign(buf, n);
  for (char& c : *out)
    if (c == '\\') c = '/';
  return 0;
}

uint32_t convert_c_path(const host_wchar* wide, std::string* out) {
  if (!wide) return HOST_ERROR_INVALID_PARAMETER;
  size_t chars = std::wcslen(wide);
  if (chars >= 0x80000000u) return HOST_ERROR_INVALID_PARAMETER;
  return convert_path(wide, chars, out);
}

int64_t file_time(const timespec& ts) {
  return int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + int64_t(HOST_UNIX_EPOCH_100NS);
}

host_filetime split_time(int64_t t) { return host_filetime{uint32_t(uint64_t(t)), uint32_t(uint64_t(t) >> 32)}; }

uint32_t type_attributes(mode_t mode) {
  if (S_ISLNK(mode)) return XBOX_FILE_ATTRIBUTE_REPARSE_POINT;
  if (S_ISDIR(mode)) return XBOX_FILE_ATTRIBUTE_DIRECTORY;
  if (S_ISREG(mode)) return XBOX_FILE_ATTRIBUTE_NORMAL;
  return XBOX_FILE_ATTRIBUTE_DEVICE;
}

struct file_times {
  int64_t creation, last_access, last_write, change;
  uint32_t attributes;
};

file_times times_of(int fd, const struct stat& st) {
  file_times t;
  int64_t stored;
  struct statx sx;
  if (fgetxattr(fd, k_creation_xattr, &stored, sizeof stored) == ssize_t(sizeof stored)) {
    t.creation = stored;
  } else if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    t.creation = int64_t(sx.stx_btime.tv_sec) * 10000000 + sx.stx_btime.tv_nsec / 100 + int64_t(HOST_UNIX_EPOCH_100NS);
  } else {
    t.creation = file_time(st.st_ctim);
  }
  t.last_access = file_time(st.st_atim);
  t.last_write = file_time(st.st_mtim);
  t.change = file_time(st.st_ctim);
  if (S_ISLNK(st.st_mode)) {
    t.attributes = XBOX_FILE_ATTRIBUTE_REPARSE_POINT;
  } else if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
    t.attributes = XBOX_FILE_ATTRIBUTE_DEVICE;
  } else {
    t.attributes = S_ISDIR(st.st_mode) ? XBOX_FILE_ATTRIBUTE_DIRECTORY : XBOX_FILE_ATTRIBUTE_ARCHIVE;
    if (!(st.st_mode & S_IWUSR)) t.attributes |= XBOX_FILE_ATTRIBUTE_READONLY;
    uint32_t extra;
    if (fgetxattr(fd, k_attributes_xattr, &extra, sizeof extra) == ssize_t(sizeof extra))
      t.attributes |= extra & k_kept_attributes;
  }
  return t;
}

// The four times of an information record, in their order.
void put_times(uint8_t* out, const file_times& t) {
  std::memcpy(out + XBOX_FILE_TIMES_CREATION, &t.creation, 8);
  std::memcpy(out + XBOX_FILE_TIMES_LAST_ACCESS, &t.last_access, 8);
  std::memcpy(out + XBOX_FILE_TIMES_LAST_WRITE, &t.last_write, 8);
  std::memcpy(out + XBOX_FILE_TIMES_CHANGE, &t.change, 8);
}

void set_io(host_io_status_block* io, uint32_t status, uintptr_t information) {
  if (io) {
    io->status = status;
    io->information = information;
  }
}

// openat that never follows a link; a link where a directory was asked for
// reports ELOOP (as a link in the last component does) rather than ENOTDIR.
int open_no_follow(int dir_fd, const char* name, int flags, unsigned mode) {
  int fd = openat(dir_fd, name, flags, mode);
  if (fd < 0 && errno == ENOTDIR && (flags & O_DIRECTORY)) {
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      errno = ELOOP;
    else
      errno = ENOTDIR;
  }
  return fd;
}

// Every open of a name the title or a caller hands in is made with
// O_NONBLOCK, so a FIFO without its other end or a device never holds the
// open. Only a regular file or a folder is kept; anything else is refused the
// way a link or a "." component is, as access denied (EACCES: status
// 0xC0000022, last error 5), since it cannot be opened as the file that was
// asked for. ENXIO and ENODEV come only from such special files. The kept
// descriptor has O_NONBLOCK cleared again, so transfers wait as usual.
constexpr int k_open_guard = O_NONBLOCK | O_NOCTTY;

//
// Under a guest root (`under_root`), a regular file with more than one link
// may be a hard link to a file outside the root: writing it would write
// there, so an open that could write it is refused as a symbolic link is
// (ELOOP, access denied), before anything truncates it; it may still be read.
int keep_file_or_folder(int fd, bool under_root = false, int flags = O_RDONLY) {
  if (fd < 0) {
    if (errno == ENXIO || errno == ENODEV) errno = EACCES;
    return -1;
  }
  struct stat st;
  int e = EACCES;
  if (fstat(fd, &st) != 0) {
    e = errno;
  } else if (under_root && (flags & O_ACCMODE) != O_RDONLY && S_ISREG(st.st_mode) && st.st_nlink > 1) {
    e = ELOOP;
  } else if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    const int status = fcntl(fd, F_GETFL);
    if (status >= 0 && fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0) return fd;
    e = errno;
  }
  close(fd);
  errno = e;
  return -1;
}

int open_nocase_unchecked(int dir_fd, const char* name, int flags, unsigned mode, int* created, std::string* actual) {
  *created = 0;
  bool exclusive = (flags & O_CREAT) && (flags & O_EXCL);
  int plain = (flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC | O_NOFOLLOW | k_open_guard;
  int fd = open_no_follow(dir_fd, name, plain, mode);
  if (fd >= 0) {
    if (exclusive) {
      close(fd);
      errno = EEXIST;
      return -1;
    }
    *actual = name;
    return fd;
  }
  if (errno != ENOENT) return -1;
  int scan_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = scan_fd >= 0 ? fdopendir(scan_fd) : nullptr;
  if (!dir) {
    if (scan_fd >= 0) close(scan_fd);
    return -1;
  }
  std::string match;
  int matches = 0;
  while (dirent* e = readdir(dir)) {
    if (strcasecmp(e->d_name, name) == 0) {
      if (++matches == 1) match = e->d_name;
    }
  }
  closedir(dir);
  if (matches > 1) {  // ambiguous
    errno = EEXIST;
    return -1;
  }
  if (matches == 1) {
    if (exclusive) {
      errno = EEXIST;
      return -1;
    }
    fd = open_no_follow(dir_fd, match.c_str(), plain, mode);
    if (fd >= 0) *actual = match;
    return fd;
  }
  if (!(flags & O_CREAT)) {
    errno = ENOENT;
    return -1;
  }
  fd = openat(dir_fd, name, flags | O_CLOEXEC | O_NOFOLLOW | O_EXCL | O_CREAT | k_open_guard, mode);
  if (fd >= 0) {
    *created = 1;
    *actual = name;
    return fd;
  }
  if (errno == EEXIST && !exclusive) {
    fd = openat(dir_fd, name, plain, mode);
    if (fd >= 0) *actual = name;
  }
  return fd;
}

int open_nocase_named(int dir_fd, const char* name, int flags, unsigned mode, int* created, std::string* actual) {
  return keep_file_or_folder(open_nocase_unchecked(dir_fd, name, flags, mode, created, actual), true, flags);
}

}  // namespace

int host_fd_path(int fd, char* out, size_t size) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  size_t cap = size < 4096 ? size : 4096;
  if (cap == 0) return 0;
  ssize_t n = readlink(link, out, cap);
  if (n < 0 || size_t(n) >= cap || n >= 4095) return 0;
  out[n] = 0;
  return 1;
}

int host_openat_nocase(int dir_fd, const char* name, int flags, unsigned mode, int* created) {
  std::string actual;
  int ignored;
  return open_nocase_named(dir_fd, name, flags, mode, created ? created : &ignored, &actual);
}

int host_file_close(host_handle handle) {
  file_guard guard;
  host_file* f = find_file_locked(handle);
  if (!f) return 0;
  if (--f->references > 0) return 1;
  unlink_file_record(f);
  if (f->delete_on_close) delete_opened(f);
  free_file_record(f);
  return 1;
}

int host_file_duplicate(host_handle handle) {
  file_guard guard;
  host_file* f = find_file_locked(handle);
  if (!f) return 0;
  f->references++;
  return 1;
}

// ---------------------------------------------------------------------------
// Win32-style entries

host_handle CreateFileA(const char* path, uint32_t access, uint32_t share, void* security, uint32_t disposition,
                        uint32_t flags, host_handle template_file) {
  if (security || template_file || !path || disposition < HOST_CREATE_NEW || disposition > HOST_TRUNCATE_EXISTING) {
    host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
    return HOST_INVALID_HANDLE;
  }
  uint32_t mapped = map_generic(access);
  int open_flags;
  struct stat st;
  bool directory = (flags & HOST_FILE_FLAG_BACKUP_SEMANTICS) && lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
  if (directory) {
    if (disposition != HOST_OPEN_EXISTING) {
      host_set_last_error(HOST_ERROR_NOT_SUPPORTED);
      return HOST_INVALID_HANDLE;
    }
    open_flags = O_RDONLY | O_DIRECTORY;
  } else {
    open_flags = open_mode_of(mapped);
    if (disposition == HOST_CREATE_NEW) open_flags |= O_CREAT | O_EXCL;
    if (disposition == HOST_CREATE_ALWAYS || disposition == HOST_OPEN_ALWAYS) open_flags |= O_CREAT;
    if (flags & HOST_FILE_FLAG_WRITE_THROUGH) open_flags |= O_SYNC;
  }
  int fd = keep_file_or_folder(open(path, open_flags | O_CLOEXEC | O_NOFOLLOW | k_open_guard, 0600));
  if (fd < 0) return fail_errno(errno, HOST_INVALID_HANDLE);
  file_guard guard;
  host_file* f = register_locked(fd, mapped, share);
  if (!f) {
    int e = errno;
    close(fd);
    return fail_errno(e, HOST_INVALID_HANDLE);
  }
  if (!directory && (disposition == HOST_CREATE_ALWAYS || disposition == HOST_TRUNCATE_EXISTING) &&
      ftruncate(fd, 0) != 0) {
    int e = errno;
    unlink_file_record(f);
    free_file_record(f);
    return fail_errno(e, HOST_INVALID_HANDLE);
  }
  remember_path_location(f, path);
  return f;
}

host_handle host_create_file_w(const host_wchar* path, uint32_t access, uint32_t share, void* security,
                               uint32_t disposition, uint32_t flags, host_handle template_file) {
  std::string narrow;
  if (!path || convert_c_path(path, &narrow) != 0) {
    host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
    return HOST_INVALID_HANDLE;
  }
  return CreateFileA(narrow.c_str(), access, share, security, disposition, flags, template_file);
}

namespace {

// Positioned transfer of the whole length at offset, repeated after signals
// and short counts. Returns the byte count or -1 with errno.
ssize_t transfer_all(int fd, void* buffer, size_t length, int64_t offset, bool write) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = write ? pwrite(fd, static_cast<const char*>(buffer) + done, length - done, offset + int64_t(done))
                      : pread(fd, static_cast<char*>(buffer) + done, length - done, offset + int64_t(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += size_t(n);
  }
  return ssize_t(done);
}

uint32_t file_transfer(host_handle file, host_handle event, host_io_apc_routine apc, void* apc_context,
                       host_io_status_block* io, void* buffer, uint32_t length, const int64_t* offset,
                       const uint32_t* key, bool write) {
  if (!io) return XBOX_STATUS_NOT_SUPPORTED;
  if ((!buffer && length) || apc || apc_context || (key && *key)) return XBOX_STATUS_NOT_SUPPORTED;
  uint32_t status;
  uintptr_t bytes = 0;
  {
    file_guard guard;
    host_file* f = find_file_locked(file);
    if (!f) return XBOX_STATUS_INVALID_HANDLE;
    bool allowed =
        write ? (f->access & k_write_group) != 0 : (f->access & (XBOX_GENERIC_READ | XBOX_FILE_READ_DATA)) != 0;
    if (!allowed) return XBOX_STATUS_ACCESS_DENIED;
    int64_t at;
    if (!offset || *offset == -2) {
      at = f->position;
    } else if (*offset == -1 && write) {
      struct stat st;
      if (fstat(f->fd, &st) != 0) return XBOX_STATUS_UNSUCCESSFUL;
      at = st.st_size;
    } else if (*offset < 0) {
      return XBOX_STATUS_INVALID_PARAMETER;
    } else {
      at = *offset;
    }
    ssize_t n = transfer_all(f->fd, buffer, length, at, write);
    if (n < 0) {
      status = status_of_errno(errno);
    } else {
      bytes = uintptr_t(n);
      status = (!write && length && n == 0) ? XBOX_STATUS_END_OF_FILE : XBOX_STATUS_SUCCESS;
      f->position = at + n;
    }
  }
  set_io(io, status, bytes);
  if (event && host_NtSetEvent(event, nullptr) != XBOX_STATUS_SUCCESS) {
    set_io(io, XBOX_STATUS_INVALID_HANDLE, 0);
    return XBOX_STATUS_INVALID_HANDLE;
  }
  return status;
}

// The Win32-style transfer at the handle's position.
int simple_transfer(host_handle file, void* buffer, uint32_t size, uint32_t* count, bool write) {
  if (count) *count = 0;
  file_guard guard;
  host_file* f = find_file_locked(file);
  bool allowed =
      f && (write ? (f->access & k_write_group) != 0 : (f->access & (XBOX_GENERIC_READ | XBOX_FILE_READ_DATA)) != 0);
  if (!allowed || (!buffer && size)) {
    host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
    return 0;
  }
  ssize_t n = transfer_all(f->fd, buffer, size, f->position, write);
  if (n < 0) return fail_errno(errno, 0);
  f->position += n;
  if (count) *count = uint32_t(n);
  return 1;
}

}  // namespace

int ReadFile(host_handle file, void* buffer, uint32_t size, uint32_t* read, void* overlapped) {
  if (overlapped) {
    if (read) *read = 0;
    host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
    return 0;
  }
  return simple_transfer(file, buffer, size, read, false);
}

int host_write_file(host_handle file, const void* data, uint32_t size, uint32_t* written, void* overlapped) {
  if (overlapped) {
    if (written) *written = 0;
    host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (file == HOST_STD_ERROR) {
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::write(2, static_cast<const char*>(data) + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (written) *written = uint32_t(done);
        return fail_errno(errno, 0);
      }
      done += size_t(n);
    }
    if (written) *written = size;
    return 1;
  }
  return simple_transfer(file, const_cast<void*>(data), size, written, true);
}

int host_flush_file(host_handle file) {
  file_guard guard;
  host_file* f = find_file_locked(file);
  if (!f || fsync(f->fd) != 0) {
    host_set_last_error(HOST_ERROR_INVALID_HANDLE);
    return 0;
  }
  return 1;
}

uint32_t GetFileAttributesA(const char* path) {
  struct stat st;
  if (!path || lstat(path, &st) != 0) return fail_errno(path ? errno : EINVAL, HOST_INVALID_FILE_ATTRIBUTES);
  return type_attributes(st.st_mode);
}

uint32_t host_get_file_attributes_w(const host_wchar* path) {
  std::string narrow;
  if (uint32_t e = convert_c_path(path, &narrow)) {
    host_set_last_error(e);
    return HOST_INVALID_FILE_ATTRIBUTES;
  }
  return GetFileAttributesA(narrow.c_str());
}

// Attributes, times and size, which both attribute records carry.
template <class Record>
static void fill_attribute_record(Record* out, const struct stat& st) {
  out->attributes = type_attributes(st.st_mode);
  out->creation = split_time(file_time(st.st_ctim));
  out->last_access = split_time(file_time(st.st_atim));
  out->last_write = split_time(file_time(st.st_mtim));
  out->size_high = uint32_t(uint64_t(st.st_size) >> 32);
  out->size_low = uint32_t(uint64_t(st.st_size));
}

int host_get_file_attributes_ex(const host_wchar* path, uint32_t level, host_file_attribute_data* out) {
  std::string narrow;
  struct stat st;
  if (level != 0 || !out || convert_c_path(path, &narrow) != 0 || lstat(narrow.c_str(), &st) != 0) {
    host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
    return 0;
  }
  fill_attribute_record(out, st);
  return 1;
}

int host_get_file_information(host_handle file, host_file_information* out) {
  if (!out) return 0;
  file_guard guard;
  host_file* f = find_file_locked(file);
  struct stat st;
  if (!f || fstat(f->fd, &st) != 0) {
    host_set_last_error(HOST_ERROR_INVALID_HANDLE);
    return 0;
  }
  fill_attribute_record(out, st);
  out->volume_serial = uint32_t(st.st_dev);
  out->links = uint32_t(st.st_nlink);
  out->index_high = uint32_t(uint64_t(st.st_ino) >> 32);
  out->index_low = uint32_t(uint64_t(st.st_ino));
  return 1;
}

int GetFileSizeEx(host_handle file, int64_t* size) {
  if (!size) return 0;
  file_guard guard;
  host_file* f = find_file_locked(file);
  struct stat st;
  if (!f || fstat(f->fd, &st) != 0) {
    host_set_last_error(HOST_ERROR_INVALID_HANDLE);
    return 0;
  }
  *size = st.st_size;
  return 1;
}

uint32_t host_get_final_path_w(host_handle file, host_wchar* buffer, uint32_t capacity, uint32_t flags) {
  char path[4096];
  bool ok = false;
  if (flags == 0) {
    file_guard guard;
    host_file* f = find_file_locked(file);
    ok = f && host_fd_path(f->fd, path, sizeof path);
  }
  size_t chars = 0;
  if (!ok || host_decode_utf8(path, std::strlen(path), nullptr, 0, &chars) != 0) {
    host_set_last_error(HOST_ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!buffer || capacity < chars + 1) return uint32_t(chars + 1);
  host_decode_utf8(path, std::strlen(path), buffer, capacity, &chars);
  buffer[chars] = 0;
  return uint32_t(chars);
}

int host_delete_file_w(const host_wchar* path) {
  std::string narrow;
  if (uint32_t e = convert_c_path(path, &narrow)) {
    host_set_last_error(e);
    return 0;
  }
  if (unlink(narrow.c_str()) != 0) return fail_errno(errno, 0);
  return 1;
}

int host_move_file_w(const host_wchar* source, const host_wchar* target, uint32_t flags) {
  if (flags & ~9u) return 0;
  std::string from, to;
  if (uint32_t e = convert_c_path(source, &from); e || (e = convert_c_path(target, &to))) {
    host_set_last_error(e);
    return 0;
  }
  int rc = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), (flags & 1) ? 0 : RENAME_NOREPLACE);
  if (rc != 0) return fail_errno(errno, 0);
  if (flags & 8) {
    // Write through: the directory entry change reaches the disk before return.
    std::string dir = to.find('/') == std::string::npos ? "." : to.substr(0, to.rfind('/'));
    int d = open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
      fsync(d);
      close(d);
    }
  }
  return 1;
}

int host_create_directory(const char* path, void* security) {
  if (!path || security) {
    host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (mkdir(path, 0700) != 0) return fail_errno(errno, 0);
  return 1;
}

int host_set_file_information(host_handle file, uint32_t class_index, const void* buffer, uint32_t length) {
  // Win32 by-handle classes 0..4 (basic, standard, name, rename, disposition)
  // as the NT classes that set them; standard and name cannot be set.
  static const uint32_t k_classes[] = {XBOX_FILE_BASIC_INFORMATION, 0, 0, XBOX_FILE_RENAME_INFORMATION,
                                       XBOX_FILE_DISPOSITION_INFORMATION};
  uint32_t nt_class = class_index < 5 ? k_classes[class_index] : 0;
  host_io_status_block io{};
  if (nt_class == 0 || !xbox_nt_success(host_NtSetInformationFile(file, &io, buffer, length, nt_class))) {
    host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
    return 0;
  }
  return 1;
}

namespace {

// Fills a find record from one enumeration record; returns 0 or a last error.
uint32_t fill_find_data(const uint8_t* record, host_find_data* out) {
  std::memset(out, 0, sizeof *out);
  int64_t creation, access, write, size;
  uint32_t attributes, name_bytes;
  const uint8_t* times = record + XBOX_FILE_DIRECTORY_TIMES;
  std::memcpy(&creation, times + XBOX_FILE_TIMES_CREATION, 8);
  std::memcpy(&access, times + XBOX_FILE_TIMES_LAST_ACCESS, 8);
  std::memcpy(&write, times + XBOX_FILE_TIMES_LAST_WRITE, 8);
  std::memcpy(&size, record + XBOX_FILE_DIRECTORY_END_OF_FILE, 8);
  std::memcpy(&attributes, record + XBOX_FILE_DIRECTORY_ATTRIBUTES, 4);
  std::memcpy(&name_bytes, record + XBOX_FILE_DIRECTORY_NAME_BYTES, 4);
  out->attributes = attributes;
  out->creation = split_time(creation);
  out->last_access = split_time(access);
  out->last_write = split_time(write);
  out->size_high = uint32_t(uint64_t(size) >> 32);
  out->size_low = uint32_t(uint64_t(size));
  size_t units = name_bytes / 2, n = 0;
  for (size_t i = 0; i < units; ++i) {
    uint16_t u, v;
    std::memcpy(&u, record + XBOX_FILE_DIRECTORY_NAME + 2 * i, 2);
    uint32_t cp = u;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      std::memcpy(&v, record + XBOX_FILE_DIRECTORY_NAME + 2 * (i + 1), 2);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        cp = 0x10000 + ((uint32_t(u) - 0xD800) << 10) + (uint32_t(v) - 0xDC00);
        ++i;
      }
    }
    if (n + 1 >= 260) return HOST_ERROR_INSUFFICIENT_BUFFER;
    out->name[n++] = host_wchar(cp);
  }
  out->name[n] = 0;
  return 0;
}

uint32_t next_find_entry(host_handle search, host_find_data* out) {
  alignas(8) uint8_t buffer[1088];
  host_io_status_block io{};
  uint32_t status =
      host_NtQueryDirectoryFile(search, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer, 1, 1, nullptr, 0);
  if (status == XBOX_STATUS_NO_MORE_FILES) return HOST_ERROR_NO_MORE_FILES;
  if (status != XBOX_STATUS_SUCCESS) return HOST_ERROR_INVALID_DATA;
  return fill_find_data(buffer, out);
}

}  // namespace

host_handle host_find_first_w(const host_wchar* path, host_find_data* out) {
  std::string narrow;
  if (!out) {
    host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
    return HOST_INVALID_HANDLE;
  }
  if (uint32_t e = convert_c_path(path, &narrow)) {
    host_set_last_error(e);
    return HOST_INVALID_HANDLE;
  }
  size_t slash = narrow.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : narrow.substr(0, slash);
  std::string pattern = slash == std::string::npos ? narrow : narrow.substr(slash + 1);
  int fd = open(dir.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_DIRECTORY);
  if (fd < 0) return fail_errno(errno, HOST_INVALID_HANDLE);
  host_file* f;
  {
    file_guard guard;
    f = register_locked(fd, XBOX_FILE_READ_DATA, XBOX_FILE_SHARE_ALL);
    char* stored = f ? strdup(pattern.c_str()) : nullptr;
    if (!stored) {
      if (f) {
        unlink_file_record(f);
        free_file_record(f);
      } else {
        close(fd);
      }
      host_set_last_error(HOST_ERROR_NOT_ENOUGH_MEMORY);
      return HOST_INVALID_HANDLE;
    }
    f->pattern = stored;  // as written: "*.*" matches only names with a dot
  }
  if (uint32_t e = next_find_entry(f, out)) {
    CloseHandle(f);
    host_set_last_error(e);
    return HOST_INVALID_HANDLE;
  }
  return f;
}

int host_find_next_w(host_handle search, host_find_data* out) {
  if (!out) return 0;
  if (uint32_t e = next_find_entry(search, out)) {
    host_set_last_error(e);
    return 0;
  }
  return 1;
}

int host_find_close(host_handle search) { return CloseHandle(search); }

host_handle host_open_file_mapping(uint32_t access, int inherit, const char* name) {
  if (access != HOST_FILE_MAP_READ || inherit || !name || name[0] != '/') {
    host_set_last_error(HOST_ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  int fd = shm_open(name, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return fail_errno(errno, host_handle(nullptr));
  file_guard guard;
  host_file* f = register_locked(fd, map_generic(XBOX_GENERIC_READ), XBOX_FILE_SHARE_ALL);
  if (!f) {
    int e = errno;
    close(fd);
    return fail_errno(e, host_handle(nullptr));
  }
  return f;
}

void* host_map_view(host_handle mapping, uint32_t access, uint32_t offset_high, uint32_t offset_low, size_t length) {
  if (access != HOST_FILE_MAP_READ || length == 0) {
    host_set_last_error(HOST_ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  file_guard guard;
  host_file* f = find_file_locked(mapping);
  struct stat st;
  if (!f || fstat(f->fd, &st) != 0) {
    host_set_last_error(HOST_ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  uint64_t offset = (uint64_t(offset_high) << 32) | offset_low, size = uint64_t(st.st_size);
  if (offset > size || size - offset < length) {
    host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
  uint64_t delta = offset % page;
  auto* v = static_cast<view*>(std::calloc(1, sizeof(view)));
  void* base = v ? mmap(nullptr, length + delta, PROT_READ, MAP_SHARED, f->fd, off_t(offset - delta)) : MAP_FAILED;
  if (base == MAP_FAILED) {
    std::free(v);
    host_set_last_error(HOST_ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  v->base = base;
  v->length = length + delta;
  v->address = static_cast<char*>(base) + delta;
  v->next = g_views;
  g_views = v;
  return v->address;
}

int host_unmap_view(const void* address) {
  file_guard guard;
  for (view** p = &g_views; *p; p = &(*p)->next) {
    if ((*p)->address == address) {
      view* v = *p;
      *p = v->next;
      munmap(v->base, v->length);
      std::free(v);
      return 1;
    }
  }
  host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
  return 0;
}

host_handle host_get_std_handle(int32_t which) { return which == -12 ? HOST_STD_ERROR : HOST_INVALID_HANDLE; }

int host_open_input_file(const char* path, uint64_t* size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | k_open_guard);
  if (fd < 0) return -1;
  struct stat st;
  int e = EINVAL;
  if (fstat(fd, &st) != 0) {
    e = errno;
  } else if (S_ISREG(st.st_mode)) {
    const int status = fcntl(fd, F_GETFL);
    if (status >= 0 && fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0) {
      if (size) *size = uint64_t(st.st_size);
      return fd;
    }
    e = errno;
  }
  close(fd);
  errno = e;
  return -1;
}

size_t host_read_up_to(int fd, void* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = read(fd, static_cast<uint8_t*>(buffer) + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  return done;
}

// ---------------------------------------------------------------------------
// NT services

uint32_t host_NtCreateFile(host_handle* out, uint32_t access, const host_object_attributes* attributes,
                           host_io_status_block* io, const int64_t* allocation, uint32_t, uint32_t share,
                           uint32_t disposition, uint32_t options, void* ea_buffer, uint32_t ea_length) {
  auto finish = [io](uint32_t status, uintptr_t information = 0) {
    set_io(io, status, information);
    return status;
  };
  if (!out || !attributes || !attributes->object_name || !attributes->root_directory || !io)
    return finish(XBOX_STATUS_INVALID_PARAMETER);
  const host_unicode_string* name_record = attributes->object_name;
  if (ea_buffer || ea_length || disposition > XBOX_FILE_MAXIMUM_DISPOSITION || (name_record->length & 1))
    return finish(XBOX_STATUS_INVALID_PARAMETER);
  if (access & XBOX_MAXIMUM_ALLOWED) return finish(XBOX_STATUS_NOT_SUPPORTED);
  // Checked before anything is created, so a refused call leaves no file behind.
  if (allocation && *allocation < 0) return finish(XBOX_STATUS_INVALID_PARAMETER);
  uint32_t mapped = map_generic(access);
  std::string name;
  size_t chars = name_record->length / 2;
  if (chars && (!name_record->buffer || convert_path(name_record->buffer, chars, &name) != 0))
    return finish(XBOX_STATUS_OBJECT_NAME_INVALID);

  bool directory_mode = options & XBOX_FILE_DIRECTORY_FILE;
  int flags;
  if (directory_mode) {
    flags = O_RDONLY | O_DIRECTORY;
  } else {
    flags = open_mode_of(mapped);
    if (disposition == XBOX_FILE_SUPERSEDE || disposition == XBOX_FILE_OPEN_IF || disposition == XBOX_FILE_OVERWRITE_IF)
      flags |= O_CREAT;
    if (disposition == XBOX_FILE_CREATE) flags |= O_CREAT | O_EXCL;
  }

  file_guard guard;
  host_file* root = find_file_locked(attributes->root_directory);
  if (!root) return finish(XBOX_STATUS_INVALID_PARAMETER);
  if (!name.empty() && name[0] == '/') return finish(XBOX_STATUS_INVALID_PARAMETER);
  while (!name.empty() && name.back() == '/') name.pop_back();

  // Walk one component at a time from the root, never following a link, so a
  // path cannot leave its root through a symbolic link in any component.
  int dir = openat(root->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return finish(status_of_errno(errno));
  int fd = -1, created = 0;
  bool existed_dir = false;
  std::string leaf;
  int parent = -1;
  if (name.empty()) {
    fd = dir;
    dir = -1;
  } else {
    size_t start = 0;
    for (;;) {
      size_t slash = name.find('/', start);
      std::string component = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      if (component.empty() || component == "." || component == ".." || component.find(':') != std::string::npos) {
        close(dir);
        return finish(XBOX_STATUS_ACCESS_DENIED);
      }
      if (slash != std::string::npos) {
        int ignored;
        std::string actual;
        int next = open_nocase_named(dir, component.c_str(), O_RDONLY | O_DIRECTORY, 0, &ignored, &actual);
        int e = errno;
        close(dir);
        if (next < 0) return finish(status_of_errno(e));
        dir = next;
        start = slash + 1;
        continue;
      }
      if (directory_mode && disposition != XBOX_FILE_OPEN && disposition != XBOX_FILE_OVERWRITE) {
        fd = open_nocase_named(dir, component.c_str(), O_RDONLY | O_DIRECTORY, 0, &created, &leaf);
        if (fd >= 0) {
          existed_dir = true;
        } else if (errno == ENOENT) {
          if (mkdirat(dir, component.c_str(), 0700) == 0)
            created = 1;
          else if (errno != EEXIST)
            fd = -1;
          if (created || errno == EEXIST) {
            int ignored;
            fd = open_nocase_named(dir, component.c_str(), O_RDONLY | O_DIRECTORY, 0, &ignored, &leaf);
          }
        }
      } else {
        fd = open_nocase_named(dir, component.c_str(), flags, 0600, &created, &leaf);
      }
      break;
    }
    if (fd < 0) {
      int e = errno;
      close(dir);
      return finish(status_of_errno(e));
    }
    parent = dir;
  }
  auto drop = [&](uint32_t status) {
    close(fd);
    if (parent >= 0) close(parent);
    return finish(status);
  };
  if (directory_mode && disposition == XBOX_FILE_CREATE && existed_dir) return drop(XBOX_STATUS_OBJECT_NAME_COLLISION);
  struct stat st;
  if (fstat(fd, &st) != 0) return drop(status_of_errno(errno));
  if ((options & XBOX_FILE_NON_DIRECTORY_FILE) && !directory_mode && S_ISDIR(st.st_mode))
    return drop(XBOX_STATUS_FILE_IS_A_DIRECTORY);
  host_file* f = register_locked(fd, mapped, share);
  if (!f) return drop(XBOX_STATUS_SHARING_VIOLATION);
  if (!directory_mode &&
      (disposition == XBOX_FILE_SUPERSEDE || disposition == XBOX_FILE_OVERWRITE ||
       disposition == XBOX_FILE_OVERWRITE_IF) &&
      ftruncate(fd, allocation ? *allocation : 0) != 0) {
    int e = errno;
    unlink_file_record(f);
    free_file_record(f);
    if (parent >= 0) close(parent);
    return finish(status_of_errno(e));
  }
  if (parent >= 0) {
    remember_location(f, parent, leaf.c_str());
    close(parent);
  }
  if (options & XBOX_FILE_DELETE_ON_CLOSE) f->delete_on_close = 1;
  *out = f;
  uintptr_t information = created                              ? XBOX_FILE_CREATED
                          : disposition == XBOX_FILE_SUPERSEDE ? XBOX_FILE_SUPERSEDED
                          : (disposition == XBOX_FILE_OVERWRITE || disposition == XBOX_FILE_OVERWRITE_IF)
                              ? XBOX_FILE_OVERWRITTEN
                              : XBOX_FILE_OPENED;
  return finish(XBOX_STATUS_SUCCESS, information);
}

uint32_t host_NtOpenFile(host_handle* out, uint32_t access, const host_object_attributes* attributes,
                         host_io_status_block* io, uint32_t share, uint32_t options) {
  return host_NtCreateFile(out, access, attributes, io, nullptr, 0, share, XBOX_FILE_OPEN, options, nullptr, 0);
}

uint32_t host_NtReadFile(host_handle file, host_handle event, host_io_apc_routine apc, void* apc_context,
                         host_io_status_block* io, void* buffer, uint32_t length, const int64_t* offset,
                         const uint32_t* key) {
  return file_transfer(file, event, apc, apc_context, io, buffer, length, offset, key, false);
}

uint32_t host_NtWriteFile(host_handle file, host_handle event, host_io_apc_routine apc, void* apc_context,
                          host_io_status_block* io, const void* buffer, uint32_t length, const int64_t* offset,
                          const uint32_t* key) {
  return file_transfer(file, event, apc, apc_context, io, const_cast<void*>(buffer), length, offset, key, true);
}

uint32_t host_NtFlushBuffersFile(host_handle file, host_io_status_block* io) {
  uint32_t status = XBOX_STATUS_SUCCESS;
  {
    file_guard guard;
    host_file* f = find_file_locked(file);
    if (!f) {
      host_set_last_error(HOST_ERROR_INVALID_HANDLE);
      status = XBOX_STATUS_INVALID_HANDLE;
    } else if (fsync(f->fd) != 0) {
      status = status_of_errno(errno);
    }
  }
  set_io(io, status, 0);
  return status;
}

uint32_t host_NtQueryInformationFile(host_handle file, host_io_status_block* io, void* buffer, uint32_t length,
                                     uint32_t info_class) {
  if (!io || !buffer) return XBOX_STATUS_INVALID_PARAMETER;
  file_guard guard;
  host_file* f = find_file_locked(file);
  if (!f) return XBOX_STATUS_INVALID_HANDLE;
  auto finish = [io](uint32_t status, uintptr_t information) {
    set_io(io, status, information);
    return status;
  };
  struct stat st;
  if (fstat(f->fd, &st) != 0) return finish(status_of_errno(errno), 0);
  uint8_t record[XBOX_FILE_NETWORK_OPEN_BYTES] = {};  // the largest record served
  uint32_t size;
  auto put = [&record](size_t at, const void* value, size_t n) { std::memcpy(record + at, value, n); };
  int64_t allocation = int64_t(st.st_blocks) * 512, end = st.st_size;
  switch (info_class) {
    case XBOX_FILE_BASIC_INFORMATION: {
      size = XBOX_FILE_BASIC_BYTES;
      file_times t = times_of(f->fd, st);
      put_times(record + XBOX_FILE_BASIC_TIMES, t);
      put(XBOX_FILE_BASIC_ATTRIBUTES, &t.attributes, 4);
      break;
    }
    case XBOX_FILE_STANDARD_INFORMATION: {
      size = XBOX_FILE_STANDARD_BYTES;
      uint32_t links = uint32_t(st.st_nlink);
      put(XBOX_FILE_STANDARD_ALLOCATION_SIZE, &allocation, 8), put(XBOX_FILE_STANDARD_END_OF_FILE, &end, 8);
      put(XBOX_FILE_STANDARD_LINKS, &links, 4);
      record[XBOX_FILE_STANDARD_DELETE_PENDING] = f->delete_on_close ? 1 : 0;
      record[XBOX_FILE_STANDARD_DIRECTORY] = S_ISDIR(st.st_mode) ? 1 : 0;
      break;
    }
    case XBOX_FILE_ACCESS_INFORMATION:
      size = XBOX_FILE_ACCESS_BYTES;
      put(0, &f->access, 4);
      break;
    case XBOX_FILE_POSITION_INFORMATION:
      size = XBOX_FILE_POSITION_BYTES;
      put(0, &f->position, 8);
      break;
    case XBOX_FILE_NETWORK_OPEN_INFORMATION: {
      size = XBOX_FILE_NETWORK_OPEN_BYTES;
      file_times t = times_of(f->fd, st);
      put_times(record + XBOX_FILE_NETWORK_OPEN_TIMES, t);
      put(XBOX_FILE_NETWORK_OPEN_ALLOCATION_SIZE, &allocation, 8), put(XBOX_FILE_NETWORK_OPEN_END_OF_FILE, &end, 8);
      put(XBOX_FILE_NETWORK_OPEN_ATTRIBUTES, &t.attributes, 4);
      break;
    }
    case XBOX_FILE_CASE_SENSITIVE_INFORMATION:
      size = 4;
      break;
    default:
      return finish(XBOX_STATUS_INVALID_INFO_CLASS, 0);
  }
  if (length < size) return finish(XBOX_STATUS_INFO_LENGTH_MISMATCH, 0);
  std::memcpy(buffer, record, size);
  return finish(XBOX_STATUS_SUCCESS, size);
}

namespace {

uint32_t rename_locked(host_file* f, const uint8_t* buffer, uint32_t length) {
  uint32_t replace, name_bytes;
  host_handle root_handle;
  constexpr uint32_t k_name = offsetof(host_file_rename_information, name);
  std::memcpy(&replace, buffer + offsetof(host_file_rename_information, replace_if_exists), 4);
  std::memcpy(&root_handle, buffer + offsetof(host_file_rename_information, root_directory), sizeof root_handle);
  std::memcpy(&name_bytes, buffer + offsetof(host_file_rename_information, name_length), 4);
  host_file* root = find_file_locked(root_handle);
  if ((name_bytes & 1) || (length - k_name) / 4 < name_bytes / 2 || !root) return XBOX_STATUS_INVALID_PARAMETER;
  size_t chars = name_bytes / 2;
  std::vector<host_wchar> wide(chars + 1);
  std::memcpy(wide.data(), buffer + k_name, chars * sizeof(host_wchar));
  std::string name;
  if (chars && convert_path(wide.data(), chars, &name) != 0) return XBOX_STATUS_INVALID_PARAMETER;
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    return XBOX_STATUS_ACCESS_DENIED;
  int from_dir;
  std::string from;
  if (!locate_opened(f, &from_dir, &from)) return XBOX_STATUS_OBJECT_NAME_NOT_FOUND;
  int rc = renameat2(from_dir, from.c_str(), root->fd, name.c_str(), replace ? 0 : RENAME_NOREPLACE);
  int e = errno;
  close(from_dir);
  if (rc != 0) return status_of_errno(e);
  // The file now sits in the root directory under its new name.
  if (f->parent_fd >= 0) close(f->parent_fd);
  std::free(f->leaf);
  f->parent_fd = -1;
  f->leaf = nullptr;
  remember_location(f, root->fd, name.c_str());
  return XBOX_STATUS_SUCCESS;
}

bool valid_time(int64_t t) { return t == 0 || t == -1 || t >= int64_t(HOST_UNIX_EPOCH_100NS); }

timespec to_timespec(int64_t t) {
  if (t == 0 || t == -1) return timespec{0, UTIME_OMIT};
  int64_t units = t - int64_t(HOST_UNIX_EPOCH_100NS);
  return timespec{time_t(units / 10000000), long(units % 10000000) * 100};
}

}  // namespace

uint32_t host_NtSetInformationFile(host_handle file, host_io_status_block* io, const void* buffer, uint32_t length,
                                   uint32_t info_class) {
  if (!buffer) return XBOX_STATUS_INVALID_PARAMETER;
  file_guard guard;
  host_file* f = find_file_locked(file);
  if (!f) return XBOX_STATUS_INVALID_HANDLE;
  const auto* b = static_cast<const uint8_t*>(buffer);
  auto finish = [io](uint32_t status) {
    set_io(io, status, 0);
    return status;
  };
  uint32_t needed;
  switch (info_class) {
    case XBOX_FILE_BASIC_INFORMATION:
      needed = XBOX_FILE_BASIC_BYTES;
      break;
    case XBOX_FILE_RENAME_INFORMATION:
      needed = offsetof(host_file_rename_information, name);
      break;
    case XBOX_FILE_DISPOSITION_INFORMATION:
      needed = XBOX_FILE_DISPOSITION_BYTES;
      break;
    case XBOX_FILE_POSITION_INFORMATION:
      needed = XBOX_FILE_POSITION_BYTES;
      break;
    case XBOX_FILE_ALLOCATION_INFORMATION:
    case XBOX_FILE_END_OF_FILE_INFORMATION:
      needed = XBOX_FILE_SIZE_VALUE_BYTES;
      break;
    default:
      return finish(XBOX_STATUS_INVALID_INFO_CLASS);
  }
  if (length < needed) return finish(XBOX_STATUS_INFO_LENGTH_MISMATCH);
  bool may_write_data = f->access & (XBOX_FILE_WRITE_DATA | XBOX_GENERIC_WRITE);
  bool may_delete = f->access & XBOX_DELETE;
  int64_t value = 0;
  if (needed == 8) std::memcpy(&value, b, 8);
  switch (info_class) {
    case XBOX_FILE_BASIC_INFORMATION: {
      if (!(f->access & (XBOX_FILE_WRITE_ATTRIBUTES | XBOX_GENERIC_WRITE))) return finish(XBOX_STATUS_ACCESS_DENIED);
      int64_t creation, access_time, write_time;
      uint32_t attributes;
      const uint8_t* in = b + XBOX_FILE_BASIC_TIMES;
      std::memcpy(&creation, in + XBOX_FILE_TIMES_CREATION, 8);
      std::memcpy(&access_time, in + XBOX_FILE_TIMES_LAST_ACCESS, 8);
      std::memcpy(&write_time, in + XBOX_FILE_TIMES_LAST_WRITE, 8);
      std::memcpy(&attributes, b + XBOX_FILE_BASIC_ATTRIBUTES, 4);
      if (!valid_time(access_time) || !valid_time(write_time)) return finish(XBOX_STATUS_INVALID_PARAMETER);
      timespec times[2] = {to_timespec(access_time), to_timespec(write_time)};
      if ((times[0].tv_nsec != UTIME_OMIT || times[1].tv_nsec != UTIME_OMIT) && futimens(f->fd, times) != 0)
        return finish(status_of_errno(errno));
      if (creation != 0 && creation != -1 && fsetxattr(f->fd, k_creation_xattr, &creation, 8, 0) != 0)
        return finish(status_of_errno(errno));
      if (attributes != 0) {
        uint32_t kept = attributes & k_kept_attributes;
        if (fsetxattr(f->fd, k_attributes_xattr, &kept, 4, 0) != 0) return finish(status_of_errno(errno));
        struct stat st;
        if (fstat(f->fd, &st) != 0) return finish(status_of_errno(errno));
        mode_t mode =
            (st.st_mode & (S_IRUSR | S_IXUSR | 0077)) | ((attributes & XBOX_FILE_ATTRIBUTE_READONLY) ? 0 : S_IWUSR);
        if (fchmod(f->fd, mode) != 0) return finish(status_of_errno(errno));
      }
      return finish(XBOX_STATUS_SUCCESS);
    }
    case XBOX_FILE_RENAME_INFORMATION:
      if (!may_delete) return finish(XBOX_STATUS_ACCESS_DENIED);
      return finish(rename_locked(f, b, length));
    case XBOX_FILE_DISPOSITION_INFORMATION:
      if (!may_delete) return finish(XBOX_STATUS_ACCESS_DENIED);
      f->delete_on_close = b[0] != 0;
      return finish(XBOX_STATUS_SUCCESS);
    case XBOX_FILE_POSITION_INFORMATION:
      if (value < 0) return finish(XBOX_STATUS_INVALID_PARAMETER);
      f->position = value;
      return finish(XBOX_STATUS_SUCCESS);
    case XBOX_FILE_ALLOCATION_INFORMATION: {
      if (value < 0) return finish(XBOX_STATUS_INVALID_PARAMETER);
      if (!may_write_data) return finish(XBOX_STATUS_ACCESS_DENIED);
      struct stat st;
      if (fstat(f->fd, &st) != 0) return finish(status_of_errno(errno));
      if (value < st.st_size) {
        if (ftruncate(f->fd, value) != 0) return finish(status_of_errno(errno));
      } else if (value > int64_t(st.st_blocks) * 512) {
        if (fallocate(f->fd, FALLOC_FL_KEEP_SIZE, 0, value) != 0) return finish(status_of_errno(errno));
      }
      return finish(XBOX_STATUS_SUCCESS);
    }
    default: {  // end of file
      if (value < 0) return finish(XBOX_STATUS_INVALID_PARAMETER);
      if (!may_write_data) return finish(XBOX_STATUS_ACCESS_DENIED);
      if (ftruncate(f->fd, value) != 0) return finish(status_of_errno(errno));
      return finish(XBOX_STATUS_SUCCESS);
    }
  }
}

uint32_t host_NtQueryVolumeInformationFile(host_handle file, host_io_status_block* io, void* buffer, uint32_t length,
                                           uint32_t info_class) {
  auto finish = [io](uint32_t status, uintptr_t information) {
    set_io(io, status, information);
    return status;
  };
  struct statvfs vfs;
  {
    file_guard guard;
    host_file* f = find_file_locked(file);
    if (!f) return finish(XBOX_STATUS_INVALID_HANDLE, 0);
    if (info_class != XBOX_FILE_FS_SIZE_INFORMATION) return finish(XBOX_STATUS_INVALID_INFO_CLASS, 0);
    if (!buffer || length < XBOX_FILE_FS_SIZE_BYTES) return finish(XBOX_STATUS_INFO_LENGTH_MISMATCH, 0);
    if (fstatvfs(f->fd, &vfs) != 0) return finish(XBOX_STATUS_INVALID_HANDLE, 0);
  }
  int64_t total = int64_t(uint64_t(vfs.f_frsize) * vfs.f_blocks / 16384);
  int64_t available = int64_t(uint64_t(vfs.f_frsize) * vfs.f_bavail / 16384);
  uint32_t sectors = 32, bytes = 512;
  auto* out = static_cast<uint8_t*>(buffer);
  std::memcpy(out + XBOX_FILE_FS_SIZE_TOTAL_UNITS, &total, 8);
  std::memcpy(out + XBOX_FILE_FS_SIZE_AVAILABLE_UNITS, &available, 8);
  std::memcpy(out + XBOX_FILE_FS_SIZE_SECTORS_PER_UNIT, &sectors, 4);
  std::memcpy(out + XBOX_FILE_FS_SIZE_BYTES_PER_SECTOR, &bytes, 4);
  return finish(XBOX_STATUS_SUCCESS, 24);
}

uint32_t host_NtQueryDirectoryFile(host_handle file, host_handle event, host_io_apc_routine apc, void* apc_context,
                                   host_io_status_block* io, void* buffer, uint32_t length, uint32_t info_class,
                                   uint8_t single_entry, const host_unicode_string* pattern, uint8_t restart) {
  if (!io) return XBOX_STATUS_NOT_SUPPORTED;
  auto finish = [io](uint32_t status, uintptr_t information) {
    set_io(io, status, information);
    return status;
  };
  if (event || apc || apc_context || !buffer || info_class != XBOX_FILE_DIRECTORY_INFORMATION)
    return finish(XBOX_STATUS_NOT_SUPPORTED, 0);
  if (length < XBOX_FILE_DIRECTORY_NAME) return finish(XBOX_STATUS_INFO_LENGTH_MISMATCH, 0);
  file_guard guard;
  host_file* f = find_file_locked(file);
  if (!f) return finish(XBOX_STATUS_INVALID_HANDLE, 0);
  if (!f->directory) {
    int d = openat(f->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    f->directory = d >= 0 ? fdopendir(d) : nullptr;
    if (!f->directory) {
      int e = errno;
      if (d >= 0) close(d);
      return finish(status_of_errno(e), 0);
    }
  } else if (restart) {
    rewinddir(f->directory);
  }
  if (pattern) {
    std::string text;
    if ((pattern->length & 1) ||
        (pattern->length && (!pattern->buffer || convert_path(pattern->buffer, pattern->length / 2, &text) != 0)))
      return finish(XBOX_STATUS_INVALID_PARAMETER, 0);
    if (text == "*.*" || text.empty()) text = "*";
    char* stored = strdup(text.c_str());
    if (!stored) return finish(XBOX_STATUS_INSUFFICIENT_RESOURCES, 0);
    std::free(f->pattern);
    f->pattern = stored;
  }
  const char* match = f->pattern ? f->pattern : "*";
  auto* out = static_cast<uint8_t*>(buffer);
  size_t offset = 0, last = SIZE_MAX, written = 0;
  for (;;) {
    long before = telldir(f->directory);
    errno = 0;
    dirent* e = readdir(f->directory);
    if (!e) break;
    if (fnmatch(match, e->d_name, FNM_CASEFOLD) != 0) continue;
    uint32_t failure = 0;
    host_wchar wide[256];
    size_t chars = 0;
    if (host_decode_utf8(e->d_name, std::strlen(e->d_name), wide, 255, &chars) != 0)
      failure = XBOX_STATUS_NAME_TOO_LONG;
    struct stat st;
    if (!failure && fstatat(dirfd(f->directory), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      failure = status_of_errno(errno);
    if (failure) {
      // Entries already in the buffer are returned first; the next call
      // reports this entry's failure and moves past it.
      if (last != SIZE_MAX) {
        seekdir(f->directory, before);
        break;
      }
      return finish(failure, 0);
    }
    uint16_t units[512];
    size_t n = 0;
    for (size_t i = 0; i < chars; ++i) {
      uint32_t cp = uint32_t(wide[i]);
      if (cp >= 0x10000) {
        cp -= 0x10000;
        units[n++] = uint16_t(0xD800 + (cp >> 10));
        units[n++] = uint16_t(0xDC00 + (cp & 0x3FF));
      } else {
        units[n++] = uint16_t(cp);
      }
    }
    size_t need = (XBOX_FILE_DIRECTORY_NAME + 2 * n + 7) & ~size_t(7);  // entries start 8-aligned
    if (offset + need > length) {
      seekdir(f->directory, before);
      if (last == SIZE_MAX) return finish(XBOX_STATUS_BUFFER_OVERFLOW, 0);
      break;
    }
    if (last != SIZE_MAX) {
      uint32_t next = uint32_t(offset - last);
      std::memcpy(out + last + XBOX_FILE_DIRECTORY_NEXT_ENTRY, &next, 4);
    }
    uint8_t* r = out + offset;
    std::memset(r, 0, XBOX_FILE_DIRECTORY_NAME);
    int64_t ctime = file_time(st.st_ctim), atime = file_time(st.st_atim), mtime = file_time(st.st_mtim);
    int64_t size = st.st_size, allocation = int64_t(st.st_blocks) * 512;
    uint32_t attributes = type_attributes(st.st_mode), name_bytes = uint32_t(2 * n);
    uint8_t* times = r + XBOX_FILE_DIRECTORY_TIMES;
    std::memcpy(times + XBOX_FILE_TIMES_CREATION, &ctime, 8);
    std::memcpy(times + XBOX_FILE_TIMES_LAST_ACCESS, &atime, 8);
    std::memcpy(times + XBOX_FILE_TIMES_LAST_WRITE, &mtime, 8);
    std::memcpy(times + XBOX_FILE_TIMES_CHANGE, &ctime, 8);
    std::memcpy(r + XBOX_FILE_DIRECTORY_END_OF_FILE, &size, 8);
    std::memcpy(r + XBOX_FILE_DIRECTORY_ALLOCATION_SIZE, &allocation, 8);
    std::memcpy(r + XBOX_FILE_DIRECTORY_ATTRIBUTES, &attributes, 4);
    std::memcpy(r + XBOX_FILE_DIRECTORY_NAME_BYTES, &name_bytes, 4);
    std::memcpy(r + XBOX_FILE_DIRECTORY_NAME, units, 2 * n);
    last = offset;
    written = offset + XBOX_FILE_DIRECTORY_NAME + 2 * n;
    offset += need;
    if (single_entry) break;
  }
  if (last == SIZE_MAX) return finish(XBOX_STATUS_NO_MORE_FILES, 0);
  return finish(XBOX_STATUS_SUCCESS, written);
}
