// The result file that the outside host reads after the launcher ends.
#pragma once

#include <string>

#include "catalog.h"

namespace launcher {

// Renders the catalog's current choices as the result text.
std::string render_launcher_result(const LauncherCatalog& catalog, int code, const std::string& image);

// Writes the result under a temporary name and renames it over `path`, or
// through `path` when it names a FIFO or a character device (see
// write_kept_file). Throws "Cannot save launcher result" when the result
// cannot be opened or created there, "Launcher result write failed" when a
// write, the flush or the rename failed.
void write_launcher_result(const LauncherCatalog& catalog, const std::string& path, int code, const std::string& image);

}  // namespace launcher
