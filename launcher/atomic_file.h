// Files that the outside host reads are written under a temporary name in the
// same folder and renamed over the old file, so that the host never sees a
// partial file; a pipe or a device that the host names is written through.
#pragma once

#include <string>

namespace launcher {

enum class AtomicWriteStatus { kOk, kCannotCreate, kWriteFailed };

// Writes `content` to `temp_path` (created or truncated; with `exclusive` it
// must not exist yet), flushes it to disk and renames it over `path`. On
// failure the temporary file is removed and `path` is left as it was.
AtomicWriteStatus write_file_replacing(const std::string& path, const std::string& temp_path,
                                       const std::string& content, bool exclusive = false);

// Same, with a fresh unique temporary name beside `path`.
AtomicWriteStatus write_file_replacing(const std::string& path, const std::string& content);

// Writes a file that the host names: a regular file, or a name that does not
// exist yet, is replaced whole as above; a FIFO or a character device is
// opened for writing (waiting for a FIFO's reader) and written through, so the
// host's pipe or terminal gets the text and the node stays. A symbolic link is
// followed to what it finally names, which is treated the same; the link
// stays. A folder or any other kind of node is refused (kCannotCreate).
AtomicWriteStatus write_kept_file(const std::string& path, const std::string& content);

}  // namespace launcher
