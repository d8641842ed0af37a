// Helpers for journal tests: every session runs in a forked child, because a
// session is opened once per process and a divergence ends the process.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "../support/temp_folder.h"

struct child_result {
  int exit_code = -1;  // -1 when the child did not exit normally
  std::string output;  // standard error and standard output of the child
};

// Runs `body` in a forked child whose standard error and output are captured;
// the child exits 0 when `body` returns.
child_result run_in_child(const std::function<void()>& body);

// A fresh folder for a journal test, removed with its contents at the end.
struct temp_dir {
  plov_support::temp_folder folder{"plov-control"};
  std::string path = folder.path();
  std::string file(const std::string& name) const { return path + "/" + name; }
};

std::vector<std::string> list_dir(const std::string& path);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
// Runs a shell command; returns its exit status (-1 when it did not exit).
int run_shell(const std::string& command, std::string* output = nullptr);
void copy_dir(const std::string& from, const std::string& to);
// Unzips a journal with the real gzip, lets `edit` change the raw stream and
// zips it again; fails the current test when gzip fails.
void edit_journal(const std::string& path, const std::function<void(std::string&)>& edit);

// The identity of the executable that recorded a journal in these tests.
const uint8_t* test_identity();
const uint8_t* other_identity();

// One record as the independent reader (python3 zlib/gzip) sees it.
struct dumped_record {
  std::string file;
  uint32_t journal = 0;
  uint64_t sequence = 0;
  uint32_t tag = 0;
  uint32_t length = 0;
  uint64_t argument = 0;
  uint32_t folded = 0;
  std::string payload_hex;
};
// Reads every journal of a session directory with the python reader, which
// checks the header, the CRC-32 and the sequence of every record itself.
// Fails the current test when the reader refuses the directory.
std::vector<dumped_record> dump_session(const std::string& dir, const uint8_t* identity);

std::vector<std::string> lines_with(const std::string& text, const std::string& prefix);

// Runs `program(folder, nullptr)` in a forked child to record a session and
// `program(nullptr, folder)` in another to replay it: the recording must end
// complete and the replay verified, with the same lines starting with each
// prefix of `compared`. The replay's output goes to `replay_output` when given.
void record_and_replay(void (*program)(const char* record_dir, const char* replay_dir),
                       std::initializer_list<const char*> compared, std::string* replay_output = nullptr);

// The fixture of a suite over one session recorded once, in a forked child,
// by SESSION's public `static void record(const char* folder)`; a case
// replays a copy of the recording, after `damage` changed it, by
// `static void replay(const char* folder)`.
template <typename Session>
class recorded_session : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new temp_dir;
    record_ = new child_result(run_in_child([] { Session::record(dir_->path.c_str()); }));
  }
  static void TearDownTestSuite() {
    delete record_;
    delete dir_;
  }
  static child_result replay_copy(const std::function<void(const temp_dir&)>& damage) {
    temp_dir copy;
    copy_dir(dir_->path, copy.path);
    damage(copy);
    return run_in_child([&] { Session::replay(copy.path.c_str()); });
  }

  static inline temp_dir* dir_ = nullptr;
  static inline child_result* record_ = nullptr;
};
