/*
 * Reads and writes whole binding files and offers the small text tools the format files are built
 * from. A reader typically passes a path to read_input_file, cuts the text with split_lines or
 * split_pieces and takes each line apart with the trim and compare helpers; a writer hands the
 * finished text to write_input_file. The functions keep no state between calls. The string_view
 * helpers return views into the caller's text, so that text must stay alive while the result is
 * used.
 */
#include "input_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "atomic_file.h"

namespace launcher::input {

// The output is cleared first, so a caller that ignores the status sees empty text, never old
// content.
ReadStatus read_input_file(const char* path, std::string* out) {
  out->clear();
  if (!path || !*path) return ReadStatus::kMissing;
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. The type and size are
  // then checked on the open descriptor, so they describe the very file that gets read.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return ReadStatus::kMissing;
    std::fprintf(stderr, "[INPUT] unreadable path=%s error=%s\n", path, std::strerror(errno));
    return ReadStatus::kRefused;
  }
  struct stat st{};
  const char* reason = nullptr;
  if (::fstat(fd, &st) != 0)
    reason = "cannot be examined";
  else if (!S_ISREG(st.st_mode))
    reason = "not a regular file";
  else if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > kMaxInputFileBytes)
    reason = "too large";
  if (!reason) {
    out->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out->size()) {
      const ssize_t n = ::read(fd, out->data() + done, out->size() - done);
      // A read cut short by a signal is repeated; end of file or another error ends the loop with
      // what has arrived.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // A file that shrank while being read is taken as far as it went.
    out->resize(done);
  }
  ::close(fd);
  if (reason) {
    std::fprintf(stderr, "[INPUT] refused path=%s reason=%s\n", path, reason);
    out->clear();
    return ReadStatus::kRefused;
  }
  return ReadStatus::kOk;
}

bool write_input_file(const char* path, const std::string& content) {
  if (!path || !*path) return false;
  if (write_kept_file(path, content) == AtomicWriteStatus::kOk) return true;
  std::fprintf(stderr, "[INPUT] not written path=%s\n", path);
  return false;
}

// "a\n\nb" gives "a", "" and "b", while "a\n" gives just "a": after the final feed start equals
// the size and the loop ends.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

// The piece length must be above 0, since it is also the step of the inner loop. With 255, a line
// of 600 characters gives pieces of 255, 255 and 90, and the later pieces are then parsed as lines
// of their own.
std::vector<std::string> split_pieces(std::string_view text, size_t piece) {
  std::vector<std::string> pieces;
  for (const std::string& line : split_lines(text)) {
    if (line.size() <= piece) {
      pieces.push_back(line);
      continue;
    }
    for (size_t at = 0; at < line.size(); at += piece) pieces.push_back(line.substr(at, piece));
  }
  return pieces;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

namespace {
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
}  // namespace

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim_space(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view skip_leading_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}

std::string lowercase(std::string_view s, size_t max) {
  std::string out(s.substr(0, max));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Requiring "=" straight after the name and blanks keeps a name from matching a longer one: "up"
// accepts "up = X" but not "up_left = X".
bool is_key_line(std::string_view line, std::string_view name, bool ignore_case) {
  line = skip_leading_blanks(line);
  if (line.size() < name.size()) return false;
  const std::string_view head = line.substr(0, name.size());
  if (ignore_case ? !iequals(head, name) : head != name) return false;
  line.remove_prefix(name.size());
  line = skip_leading_blanks(line);
  return !line.empty() && line.front() == '=';
}

void copy_cut(char* buffer, size_t capacity, std::string_view text) {
  if (!buffer || capacity == 0) return;
  const size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// Too large a number saturates. The running value is held at 2147483648, one above the largest
// int, so that "-2147483648" still comes out exactly; the last test brings a positive one down to
// 2147483647. Parsing stops at the first character that is not a digit.
int parse_int(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  long long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > 0x7fffffffLL) v = 0x80000000LL;  // saturate instead of wrapping
  }
  if (negative) v = -v;
  if (v > 0x7fffffffLL) v = 0x7fffffffLL;
  return static_cast<int>(v);
}

}  // namespace launcher::input
