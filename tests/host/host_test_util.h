// Helpers shared by the host platform layer's tests.
#pragma once

#include "host_platform.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <unistd.h>

// Runs a command and returns its standard output (empty on failure).
inline std::string run_capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Runs a python3 script (standard library only) given as text.
inline std::string run_python(const std::string& script) {
  char path[] = "/tmp/plov_host_py_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {};
  ssize_t ignored = write(fd, script.data(), script.size());
  (void)ignored;
  close(fd);
  std::string out = run_capture(std::string("python3 ") + path);
  unlink(path);
  return out;
}

// A fresh temporary directory, removed with its contents at the end. It lives
// in the build tree, whose file system keeps user extended attributes (a
// tmpfs /tmp may not).
struct temp_dir {
  plov_support::temp_folder folder{"host_test", PLOV_BINARY_DIR};
  std::string path = folder.path();
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }
