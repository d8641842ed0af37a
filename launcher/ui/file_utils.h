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
void write_one_line_file(const char* folder, const char* name, const char* text);
bool read_whole_file(const char* path, uint8_t** data, size_t* size);
bool read_first_line(const char* path, char buffer[1024]);
size_t lowercase_stem(const char* path, char buffer[128]);
void copy_file(const char* source, const char* destination);
bool read_selection_file(const char* name, char buffer[1024]);
bool file_opens(const char* path);
// Folder of the running executable, without its trailing "/"; false when it
// cannot be read or is 1024 bytes or longer.
bool executable_folder(char buffer[1024]);

}  // namespace launcher
