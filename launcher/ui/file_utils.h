// Small file helpers shared by the launcher model's operations. Every file
// error is silent: the helpers return false or do nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace launcher {

bool equal_ignore_case(const char* a, const char* b);
bool same_file_name_ignore_case(const char* a, const char* b);
const char* file_name_part(const char* path);
bool join_path(const char* folder, const char* name, char* buffer, size_t size);
void copy_text_bounded(char* buffer, size_t size, const char* text);
// Writes "text\n" (kept: temporary name and rename, a FIFO or device written
// through); an empty text removes the file.
void write_one_line_file(const char* folder, const char* name, const char* text);
// The largest file the whole-file helpers read or copy.
constexpr size_t kSmallFileLimit = 64u << 20;
// Regular files only, opened without blocking and at most kSmallFileLimit
// bytes; false otherwise.
bool read_whole_file(const char* path, uint8_t** data, size_t* size);
// The first line of a regular file (at most 1023 bytes of it, line ends
// stripped); true only for a non-empty line.
bool read_first_line(const char* path, char buffer[1024]);
size_t lowercase_stem(const char* path, char buffer[128]);
// Copies a regular source file (at most kSmallFileLimit bytes); the copy is
// written under a temporary name and renamed into place, or written through
// when the destination is a FIFO or a device.
void copy_file(const char* source, const char* destination);
bool read_selection_file(const char* name, char buffer[1024]);
// Whether `path` names a regular file that opens for reading.
bool file_opens(const char* path);
// Folder of the running executable, without its trailing "/"; false when it
// cannot be read or is 1024 bytes or longer.
bool executable_folder(char buffer[1024]);

}  // namespace launcher
