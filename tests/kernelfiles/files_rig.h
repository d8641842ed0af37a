// Rig of the kernel file services tests: scratch content and storage folders,
// guest memory for argument records, guest calls of the file ordinals, and
// the fake kernel objects the asynchronous path uses.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "runtime/kernel/files/kernel_files.h"
#include "tests/support/guest_rig.h"
#include "tests/support/temp_folder.h"

namespace kf {

// Guest scratch memory for argument records: [kData, kData + kDataBytes).
inline constexpr uint32_t kData = 0x10000000u;
inline constexpr uint32_t kDataBytes = 0x400000u;

// Byte-granular allocation inside the data region (8-aligned).
uint32_t galloc(uint32_t bytes);
void gput(uint32_t address, const void* data, uint32_t length);
std::vector<uint8_t> gget(uint32_t address, uint32_t length);
uint32_t gword(uint32_t address);
// A counted 8-bit string and object attributes {root, name, 0x40}.
uint32_t gstring(const std::string& text);
uint32_t gattributes(const std::string& name, uint32_t root = 0, uint32_t attributes = 0x40);

// Calls a file ordinal as the title does: stdcall frame on the guest stack.
uint32_t call_file(uint32_t ordinal, std::initializer_list<uint32_t> arguments);
uint32_t call_links(uint32_t ordinal, std::initializer_list<uint32_t> arguments);
uint32_t call_cache(uint32_t ordinal, std::initializer_list<uint32_t> arguments);
uint32_t call_settings(uint32_t ordinal, std::initializer_list<uint32_t> arguments);

// Guest-level wrappers. Each returns the NT status; out values in the refs.
inline constexpr uint32_t kSyncNonDir = 0x60;  // synchronous non-alert, non-directory
uint32_t nt_create(const std::string& path, uint32_t access, uint32_t share, uint32_t disposition, uint32_t options,
                   uint32_t* handle, uint32_t* information = nullptr, uint32_t root = 0);
uint32_t nt_open(const std::string& path, uint32_t access, uint32_t share, uint32_t options, uint32_t* handle);
uint32_t nt_read(uint32_t handle, uint32_t buffer, uint32_t length, const int64_t* offset, uint32_t* done);
uint32_t nt_write(uint32_t handle, const std::vector<uint8_t>& data, const int64_t* offset, uint32_t* done);
uint32_t nt_close(uint32_t handle);
// One directory entry: its name (empty on failure), status and information.
struct dir_result {
  uint32_t status;
  uint32_t information;
  std::string name;
  uint32_t attributes;
  uint64_t size;
};
dir_result nt_query_directory(uint32_t handle, const char* mask, bool restart, uint32_t length = 2048);

// Host helpers.
std::string slurp(const std::string& path);
void spit(const std::string& path, const std::string& data);
std::string pattern_data(size_t bytes, uint32_t seed);
struct run_result {
  int status;
  std::string output;
};
run_result run(const std::string& command);
std::vector<host_wchar> wide(const std::string& text);
host_handle open_host_directory(const std::string& path);

// Opens a session journal in this process, recording into `record_dir` or
// replaying `replay_dir`, and installs the journal's table in the core as
// start-up does; the calling thread becomes actor 0. A session opens once per
// process, so this runs in a child. Returns the session mode.
int open_journal(const char* record_dir, const char* replay_dir, const uint8_t* identity);

// A scratch tree: content/ (the title media) and storage/Partition1..5 (the
// hard disk), with the guest memory, a guest thread context and the roots
// installed as start-up does.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Installs host-folder roots (the content root and the five partitions).
  void mount_host_folders();
  std::optional<plov_support::temp_folder> folder_;
  std::string root_;  // scratch folder
  std::string content_;
  std::string storage_;
};

}  // namespace kf
