/*
 * Runs sessions in forked children and gives tests the means to read, copy and alter the journals
 * they leave. record_and_replay chains two children over one temporary folder, and lines_with
 * picks the output lines in which both must agree. Dumping and editing go through run_shell to
 * python3 and gzip, so a journal is judged by other code than that which wrote it.
 */
#include "session_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

child_result run_in_child(const std::function<void()>& body) {
  child_result r;
  int fds[2];
  if (::pipe(fds) != 0) return r;
  // Text still buffered at the fork would be copied into the child and come out a second time, in
  // the captured output.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[1]);
    body();
    // Needed because _exit does not flush the stdio buffers.
    std::fflush(nullptr);
    ::_exit(0);
  }
  ::close(fds[1]);
  // The pipe is drained to its end before waitpid: a child that fills the pipe blocks until
  // someone reads, and would never exit.
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  return r;
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(path.c_str())) {
    while (struct dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  // readdir promises no order, and callers compare the list directly. A folder that cannot be
  // opened gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

int run_shell(const std::string& command, std::string* output) {
  std::fflush(nullptr);
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = ::pclose(p);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void copy_dir(const std::string& from, const std::string& to) {
  for (const std::string& n : list_dir(from)) write_file(to + "/" + n, read_file(from + "/" + n));
}

const uint8_t* test_identity() {
  static uint8_t id[32];
  for (int i = 0; i < 32; ++i) id[i] = uint8_t(0xA0 + i);
  return id;
}

const uint8_t* other_identity() {
  static uint8_t id[32];
  for (int i = 0; i < 32; ++i) id[i] = uint8_t(0xA0 + i);
  // Only the last byte differs, 0xBE instead of 0xBF, so a comparison that stops short of 32 bytes
  // would take both identities as equal.
  id[31] ^= 1;
  return id;
}

std::vector<dumped_record> dump_session(const std::string& dir, const uint8_t* identity) {
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", identity[i]);
  std::string out;
  int status = run_shell("python3 " PLOV_SOURCE_DIR "/tests/control/journal_dump.py '" + dir + "' " + hex, &out);
  // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
  EXPECT_EQ(status, 0) << out;
  std::vector<dumped_record> records;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string word;
    dumped_record r;
    ls >> word;
    if (word != "rec") continue;
    // The number base changes along the line: sequence, tag and length are decimal, the other
    // numbers hexadecimal.
    ls >> r.file >> std::hex >> r.journal >> std::dec >> r.sequence >> r.tag >> r.length >> std::hex >> r.argument >>
        r.folded >> r.payload_hex;
    if (r.payload_hex == "-") r.payload_hex.clear();
    records.push_back(r);
  }
  return records;
}

std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

void record_and_replay(void (*program)(const char* record_dir, const char* replay_dir),
                       std::initializer_list<const char*> compared, std::string* replay_output) {
  temp_dir dir;
  const child_result recorded = run_in_child([&] { program(dir.path.c_str(), nullptr); });
  ASSERT_EQ(recorded.exit_code, 0) << recorded.output;
  ASSERT_NE(recorded.output.find("complete=1"), std::string::npos) << recorded.output;
  const child_result replayed = run_in_child([&] { program(nullptr, dir.path.c_str()); });
  ASSERT_EQ(replayed.exit_code, 0) << replayed.output;
  EXPECT_NE(replayed.output.find("[SESSION REPLAY VERIFIED] terminal boundary and all observations match"),
            std::string::npos)
      << replayed.output;
  for (const char* prefix : compared)
    EXPECT_EQ(lines_with(replayed.output, prefix), lines_with(recorded.output, prefix)) << prefix;
  if (replay_output) *replay_output = replayed.output;
}

void edit_journal(const std::string& path, const std::function<void(std::string&)>& edit) {
  std::string raw_path = path + ".raw";
  ASSERT_EQ(run_shell("gzip -dc '" + path + "' > '" + raw_path + "'"), 0);
  std::string raw = read_file(raw_path);
  edit(raw);
  write_file(raw_path, raw);
  // The raw file lies beside the journal, where a replay would refuse it as unexpected, so it is
  // removed once gzip has succeeded.
  ASSERT_EQ(run_shell("gzip -c '" + raw_path + "' > '" + path + "' && rm '" + raw_path + "'"), 0);
}
