// The desktop's own file dialogs, zenity or kdialog, run as child processes
// without a shell; their answer is a path, a cancel or a failure that sends
// the caller to the built-in browser.
#pragma once

#include <cstddef>

namespace launcher {

// 1 picked (path in the buffer), 0 cancelled, -1 no picker could answer.
enum PickResult { kPickFailed = -1, kPickCancelled = 0, kPicked = 1 };

bool picker_find_program(const char* name);
bool picker_native_available();
bool picker_prefers_kdialog();
void picker_join_patterns(char* buffer, size_t size, const char* const* patterns, int count);
int picker_run(char* const* argv, char* out, size_t out_size);

int picker_zenity_open(const char* title, const char* const* patterns, int count, const char* description, char* out,
                       size_t out_size);
int picker_kdialog_open(const char* title, const char* const* patterns, int count, const char* description, char* out,
                        size_t out_size);
int picker_zenity_save(const char* title, const char* const* patterns, int count, const char* description, char* out,
                       size_t out_size);
int picker_kdialog_save(const char* title, const char* const* patterns, int count, const char* description, char* out,
                        size_t out_size);
int picker_zenity_folder(const char* title, char* out, size_t out_size);
int picker_kdialog_folder(const char* title, char* out, size_t out_size);

int picker_pick_open(const char* title, const char* const* patterns, int count, const char* description, char* out,
                     size_t out_size);
int picker_pick_save(const char* title, const char* const* patterns, int count, const char* description, char* out,
                     size_t out_size);
int picker_pick_folder(const char* title, char* out, size_t out_size);
// Why the last pick failed ("zenity printed a path longer than 511 bytes"),
// empty when it did not.
const char* picker_last_failure();

// Accepts a picked file by its last extension; on refusal warns the user
// and empties `path`.
bool picker_check_filter(const char* title, const char* const* patterns, int count, char* path);
bool picker_selftest();
void picker_free_args(char** argv);

// Shows the filter warning; replaced by tests so that no box waits for a user.
using PickerWarningHook = void (*)(const char* title, const char* message);
void picker_set_warning_hook(PickerWarningHook hook);

}  // namespace launcher
