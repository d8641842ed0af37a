// Shared helpers of the launcher tests: a scratch folder, the Python fixture
// builders and running programs as processes.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "../support/temp_folder.h"

namespace launcher_test {

namespace fs = std::filesystem;

inline std::string fixtures_dir() { return std::string(PLOV_SOURCE_DIR) + "/tests/launcher"; }
inline std::string launcher_program() { return std::string(PLOV_BINARY_DIR) + "/launcher/plov_launcher"; }

struct ProcessResult {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command in `dir`, capturing both output streams.
inline ProcessResult run_command(const std::string& command, const fs::path& dir) {
  const fs::path out = dir / ".stdout", err = dir / ".stderr";
  std::string full = "cd " + shell_quote(dir.string()) + " && " + command + " >" + shell_quote(out.string()) + " 2>" +
                     shell_quote(err.string());
  int raw = std::system(full.c_str());
  ProcessResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = read_text(out);
  r.err = read_text(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

// Runs Python with the fixture builders imported; fails the test on error.
inline std::string python(const std::string& script, const fs::path& dir) {
  const fs::path file = dir / ".script.py";
  write_text(file, "import sys\nsys.path.insert(0, " + shell_quote(fixtures_dir()) +
                       ")\nfrom launcher_fixtures import *\n" + script + "\n");
  ProcessResult r = run_command("python3 " + shell_quote(file.string()), dir);
  fs::remove(file);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// A fresh folder per test, removed afterwards.
class ScratchTest : public ::testing::Test {
 protected:
  fs::path path(const std::string& name) const { return dir_ / name; }
  std::string py(const std::string& script) const { return python(script, dir_); }

  plov_support::temp_folder folder_{"plov-launcher"};
  fs::path dir_ = folder_.path();
};

}  // namespace launcher_test
