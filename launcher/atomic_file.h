// Files that the outside host reads are written under a temporary name in the
// same folder and renamed over the old file, so that the host never sees a
// partial file.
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

}  // namespace launcher
