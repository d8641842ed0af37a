// Tests that start a program with an environment of their own pass on the
// sanitizer settings of the test's environment (the leak suppressions, the
// preloaded library, the symbolizer), so that a child built with the
// sanitizers runs as the test itself does.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace plov_support {

// "NAME=value" for each sanitizer setting the test's environment holds.
inline std::vector<std::string> sanitizer_environment() {
  static const char* const names[] = {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "ASAN_SYMBOLIZER_PATH",
                                      "LD_PRELOAD"};
  std::vector<std::string> out;
  for (const char* name : names)
    if (const char* value = std::getenv(name)) out.push_back(std::string(name) + "=" + value);
  return out;
}

// The same settings as shell words, each quoted and followed by a space.
inline std::string sanitizer_environment_words() {
  std::string out;
  for (const std::string& e : sanitizer_environment()) {
    out += '\'';
    for (char c : e) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += "' ";
  }
  return out;
}

}  // namespace plov_support
