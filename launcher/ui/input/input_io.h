// File access and text helpers shared by the readers and writers of the
// binding files. Every binding file comes from outside: it is opened without
// blocking, must be a regular file and is bounded before it is read. Every
// write goes to a temporary name beside the file and is renamed over it; a
// FIFO or a device named as the file is written through.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::input {

// Largest binding or settings file read; anything larger is refused.
constexpr size_t kMaxInputFileBytes = 4u << 20;

enum class ReadStatus { kOk, kMissing, kRefused };

// Reads the whole file. kMissing when nothing exists at the path (or it names
// nothing); kRefused, with one line on standard error, when it is not a
// regular file, is too large or cannot be read.
ReadStatus read_input_file(const char* path, std::string* out);

// Writes the whole content to the path through a temporary file and a
// rename; false (with one line on standard error) when nothing was written.
bool write_input_file(const char* path, const std::string& content);

// Lines split at line feeds; a carriage return right before the feed is
// dropped; a last piece without a feed counts when it is not empty.
std::vector<std::string> split_lines(std::string_view text);

// The pieces a reader with a fixed line buffer sees: each line as above, and
// a line longer than `piece` characters split into pieces of that length.
std::vector<std::string> split_pieces(std::string_view text, size_t piece);

// Lines joined, each followed by a line feed.
std::string join_lines(const std::vector<std::string>& lines);

std::string_view trim_blanks(std::string_view s);          // blanks and tabs
std::string_view trim_space(std::string_view s);           // any white space
std::string_view skip_leading_blanks(std::string_view s);  // blanks and tabs
std::string lowercase(std::string_view s, size_t max = std::string::npos);
bool iequals(std::string_view a, std::string_view b);
// True when `line`, after leading blanks and tabs, starts with `name` (ignoring
// case when asked) followed by optional blanks or tabs and "=".
bool is_key_line(std::string_view line, std::string_view name, bool ignore_case);

// Copies at most capacity - 1 bytes and terminates; nothing without a buffer.
void copy_cut(char* buffer, size_t capacity, std::string_view text);

// Decimal integer at the start of the text (optional sign); 0 when none.
int parse_int(std::string_view s);

}  // namespace launcher::input
