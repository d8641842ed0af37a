// The demo title as a process of the built runtime, in a folder of its own:
// the title's XBE copied into content/, the five partitions under storage/,
// a made-up EEPROM image, and an environment of nothing but the caller's
// settings and the sanitizer's, with HOME and the user's runtime folder in the
// folder (so that what the sound library keeps there goes with it). Needs
// PLOV_BINARY_DIR (plov_test defines it).
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "sanitizer_environment.h"

namespace plov_support {

struct demo_run {
  int status;       // the runtime's exit status, -1 when it did not exit
  std::string log;  // its standard output and error
};

inline const std::string& demo_runtime() {
  static const std::string path = std::string(PLOV_BINARY_DIR) + "/runtime/startup/plov_native_title";
  return path;
}

inline const std::string& demo_xbe() {
  static const std::string path = std::string(PLOV_BINARY_DIR) + "/titles/demo/demo.xbe";
  return path;
}

// Runs the demo in DIR with ENVIRONMENT (shell words "NAME=value ..."); its
// output goes to log.txt there.
inline demo_run run_demo_in(const std::string& dir, const std::string& environment) {
  {
    std::ofstream eeprom(dir + "/eeprom.bin", std::ios::binary);
    for (int i = 0; i < 256; ++i) eeprom.put(char((i * 7 + 3) & 0xFF));
  }
  const std::string command = "cd '" + dir +
                              "' && mkdir -p content storage/Partition1 storage/Partition2 "
                              "storage/Partition3 storage/Partition4 storage/Partition5 && cp '" +
                              demo_xbe() + "' content/default.xbe && env -i HOME='" + dir + "' XDG_RUNTIME_DIR='" +
                              dir + "' " + sanitizer_environment_words() + environment + " '" + demo_runtime() + "' '" +
                              demo_xbe() + "' eeprom.bin content storage > log.txt 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(dir + "/log.txt");
  std::stringstream text;
  text << in.rdbuf();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

}  // namespace plov_support
