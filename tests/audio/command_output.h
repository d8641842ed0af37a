// What the audio tests read from the programs they ask (sox above all): a
// command's whole standard output, and one value of sox's "stat" report.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

// Everything COMMAND (run by the shell) writes to its standard output.
inline std::string command_output(const std::string& command) {
  std::string text;
  if (FILE* p = popen(command.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, p)) text += line;
    pclose(p);
  }
  return text;
}

// The number after KEY's colon in sox's "stat" report; NaN when KEY is missing.
inline double stat_value(const std::string& text, const char* key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return NAN;
  return std::strtod(text.c_str() + text.find(':', at) + 1, nullptr);
}
