// Shared helpers of the storage tests: scratch folders, tools run as oracles, fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zent_storage.h"
#include "../support/temp_folder.h"

namespace storage_test {

struct Result {
  int status;
  std::string output;
};

// Runs a shell command, capturing standard output and error.
Result run(const std::string& command);
// Runs and fails the current test when the command fails.
std::string must(const std::string& command);

// A scratch folder, removed with its contents at the end of the test.
class Scratch {
 public:
  std::string path(const std::string& name) const { return folder_ / name; }

 private:
  plov_support::temp_folder folder_{"plov-storage"};
};

std::string tool();  // the Python FATX writer/reader
// Writes a whole-disk raw image from a JSON layout (see fatx_tool.py).
void make_disk(const Scratch& s, const std::string& image, const std::string& layout_json);
// Writes a lone partition image from a JSON layout.
void make_partition(const Scratch& s, const std::string& image, const std::string& layout_json);
// The Python reader's JSON listing of a partition (0 = lone partition image).
std::string dump(const std::string& raw_image, int partition);

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& data);
void patch_file(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);
std::string hex_sha256(const std::vector<uint8_t>& data);
std::vector<uint8_t> pattern_bytes(uint64_t seed, size_t count);

// A word for sh: single-quoted, with each single quote written as '\''.
std::string shell_quote(const std::string& word);
// The refusal of a QCOW2 version-3 image left dirty, with the command that repairs it.
std::string dirty_refusal(const std::string& image);

// Opens a disk, failing the test with the error text when it is refused.
zent_storage_disk* open_disk(const std::string& image, bool writable = true);
std::string open_error(const std::string& image, bool writable = true);

// Opens a path on a partition with the usual arguments of a title's file calls.
uint32_t open_file(zent_storage_disk* d, uint32_t partition, const std::string& path, uint32_t access, uint32_t share,
                   uint32_t options, uint32_t disposition, uint64_t* handle, uint32_t* information = nullptr);
constexpr uint32_t read_write = 0xC0100000;  // GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE
constexpr uint32_t sync_io = 0x20;
constexpr uint32_t all_share = 7;

}  // namespace storage_test

namespace storage_test {
// Sorted lines in the Python tool's "list" form, walked through the flat interface.
std::string library_listing(zent_storage_disk* d, uint32_t partition);
std::string python_listing(const std::string& raw_image, int partition);
// Reads a whole file through the flat interface.
std::vector<uint8_t> read_all(zent_storage_disk* d, uint64_t handle);
}  // namespace storage_test
