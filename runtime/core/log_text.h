// Text from outside (a path, a setting, a line of a file) as it may go into
// a log line: printable ASCII as it is, every other byte and the quote and
// backslash as \xNN; past `limit` bytes the rest is cut and "..." ends it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

inline std::string pilot_log_printable(std::string_view text, size_t limit = std::string_view::npos) {
  std::string out;
  const size_t shown = text.size() < limit ? text.size() : limit;
  for (size_t i = 0; i < shown; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out.push_back(char(c));
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  if (shown < text.size()) out += "...";
  return out;
}
