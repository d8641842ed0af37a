// Writing the files the runtime keeps (captures, reports, saved settings).
//
// A kept file is written under a temporary name of its own in the same
// folder (O_EXCL|O_NOFOLLOW, so nothing already there is opened), flushed
// and then given its name: renamed over it, or linked only while the name
// is free. A reader sees no file or the whole file, never half of one. A
// FIFO or device at the name is written through instead of replaced, since
// replacing it would cut off whoever reads it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Writes all of `data`, retrying interrupted and short writes. False on an
// error or a write that made no progress.
bool host_write_all(int fd, const void* data, size_t bytes);

// True for a FIFO, a character device or a block device.
bool host_is_special_file(mode_t mode);

// Opens the FIFO or device at `name` (in `folder`, or AT_FDCWD) for writing
// through. The open does not wait: a FIFO without a reader is refused rather
// than holding the caller. The node opened must be a FIFO or device and, with
// `seen`, the very node that was looked at. Returns a blocking descriptor, or
// -1 with errno set.
int host_open_through(int folder, const char* name, const struct stat* seen = nullptr);

// Writes `data` through to the FIFO or device at `name` (host_open_through),
// with SIGPIPE held back so that a reader that went away fails the write
// instead of ending the process.
bool host_write_through(int folder, const char* name, const void* data, size_t bytes,
                        const struct stat* seen = nullptr);

// How a kept file is created and named.
struct host_kept_options {
  mode_t mode = 0600;       // permission bits of the new file (less the umask)
  bool exact_mode = false;  // set `mode` as given, umask aside (a replaced file keeping its bits)
  bool replace = true;      // rename over the name; false: link only while the name is free
};

enum class host_kept { written, exists, failed };

// Creates a fresh temporary file "<name>.tmp-<pid>-<n>" beside `name` and
// stores its name in `temporary`. Returns the descriptor, or -1.
int host_create_temporary(int folder, const char* name, mode_t mode, std::string* temporary);

// Writes `data` as the kept file `name`. `exists` only when the options ask
// for a free name and the name was taken.
host_kept host_write_kept(int folder, const char* name, const void* data, size_t bytes,
                          const host_kept_options& options);

// Writes `data` under `path`: through a FIFO or device found there, else as a
// kept file. With `replace` off, a file already at the path is left alone and
// `exists` returned.
host_kept host_write_file(const char* path, const void* data, size_t bytes, const host_kept_options& options);
