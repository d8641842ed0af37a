// Files that the outside host reads are written under a temporary name in the
// same folder and renamed over the old file, so that the host never sees a
// partial file; a pipe or a device that the host names is written through,
// and a symbolic link at the name is refused. Files the launcher reads are taken only when they are regular files,
// opened without blocking and bounded in size before they are read.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace launcher {

enum class ReadStatus { kOk, kMissing, kNotRegular, kTooLarge, kFailed };

// How a file longer than the limit is taken.
enum class OverLimit { kRefuse, kTakePrefix };

// Reads a regular file of at most `limit` bytes whole into `out`. The open
// does not block, so a FIFO or a device named here is refused (kNotRegular)
// without waiting for a writer; a folder is refused the same way. A longer
// file is kTooLarge, or with kTakePrefix gives its first `limit` bytes.
// `out` is emptied on every failure.
ReadStatus read_regular_file(const std::string& path, size_t limit, std::string* out,
                             OverLimit over = OverLimit::kRefuse);

// Whether `path` names a regular file that opens for reading (without
// blocking); its size goes to `size` when given.
bool regular_file_opens(const std::string& path, uint64_t* size = nullptr);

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
// written through, so the host's pipe or terminal gets the text and the node
// stays. A FIFO waits for its reader at most the FIFO wait (kFifoReaderWaitMs),
// then fails with one line naming it. A symbolic link at the name is refused
// with one line naming it, never followed to a file nor replaced; only a link
// that ends at a FIFO or a terminal (/dev/stdout) is written through, and one
// that ends at another device is refused with a line naming it. A
// folder or any other kind of node is refused (kCannotCreate), also with a
// line naming it.
AtomicWriteStatus write_kept_file(const std::string& path, const std::string& content);

// The same, with the replacement written under `temp_path`, which must not
// exist yet (O_EXCL|O_NOFOLLOW), for files whose temporary name is fixed.
AtomicWriteStatus write_kept_file(const std::string& path, const std::string& temp_path, const std::string& content);

// How long a FIFO written through waits for its reader.
constexpr int kFifoReaderWaitMs = 3000;
// Sets that wait for this process (tests shorten it).
void set_fifo_reader_wait(std::chrono::milliseconds wait);

// Whether the two paths name one file (device and inode, links followed).
bool same_file(const std::string& a, const std::string& b);

}  // namespace launcher
