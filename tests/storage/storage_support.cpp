/*
 * Shell commands and the storage library give two independent views of the same disk image. The
 * Python tool writes fixtures from JSON and lists them, while the zent_storage calls open, read
 * and walk images inside the test process. Shell work goes through run, and must turns a nonzero
 * status into a test failure without ending the caller. library_listing and python_listing produce
 * the same line format, so a test can compare them as plain strings. Failures here are mostly
 * non-fatal, so callers still receive a value afterwards.
 */
#include "storage_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

namespace storage_test {

Result run(const std::string& command) {
  Result r{-1, {}};
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
  // The loop above reads to end of file first, so a command with much output can't block on a full
  // pipe while pclose waits for it. A shell ended by a signal has no exit code and gives -1, the
  // same status as a failed popen.
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string must(const std::string& command) {
  Result r = run(command);
  EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
  return r.output;
}

std::string tool() { return std::string("python3 ") + PLOV_SOURCE_DIR + "/tests/storage/fatx_tool.py"; }

static void make_with(const Scratch& s, const char* cmd, const std::string& image, const std::string& layout) {
  const std::string layout_path = image + ".json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // layout before the tool reads it.
  std::ofstream(layout_path) << layout;
  must(tool() + " " + cmd + " '" + image + "' '" + layout_path + "'");
  (void)s;
}

void make_disk(const Scratch& s, const std::string& image, const std::string& layout) {
  make_with(s, "mkdisk", image, layout);
}
void make_partition(const Scratch& s, const std::string& image, const std::string& layout) {
  make_with(s, "mkpart", image, layout);
}

std::string dump(const std::string& raw_image, int partition) {
  return must(tool() + " dump '" + raw_image + "' " + std::to_string(partition));
}

// An empty vector stands for a missing file, a short read and a file of zero bytes alike.
std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  std::fseek(f, 0, SEEK_END);
  out.resize(size_t(std::ftell(f)));
  std::fseek(f, 0, SEEK_SET);
  if (std::fread(out.data(), 1, out.size(), f) != out.size()) out.clear();
  std::fclose(f);
  return out;
}

void write_file(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

void patch_file(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  // Mode r+b keeps the other bytes and needs an existing file; a w mode would truncate it. The
  // assertion below leaves only this function, so the calling test runs on.
  FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fseek(f, long(offset), SEEK_SET);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string hex_sha256(const std::vector<uint8_t>& data) {
  Scratch s;
  write_file(s.path("blob"), data);
  std::string out = must("sha256sum '" + s.path("blob") + "'");
  // sha256sum prints 64 hex digits and then the file name, which is cut off here.
  return out.substr(0, 64);
}

// A xorshift generator, so a seed gives the same bytes on each run and a shorter result is a
// prefix of a longer one. With seed 0, x starts at 1, becomes 0x2001, 0x2041 and 0x40822041, and
// the first byte is 0x41. The added 1 matters because a zero state would stay zero.
std::vector<uint8_t> pattern_bytes(uint64_t seed, size_t count) {
  std::vector<uint8_t> out(count);
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = uint8_t(x);
  }
  return out;
}

std::string shell_quote(const std::string& word) {
  std::string out = "'";
  // Single quotes in sh allow no escapes, so the word is closed, an escaped quote added and the
  // word reopened.
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string dirty_refusal(const std::string& image) {
  return "QCOW2 is dirty, damaged, or uses unsupported features: a write to it did not finish; repair it "
         "with: qemu-img check -r all " +
         shell_quote(image);
}

// The caller owns the disk and must destroy it. After a refusal the test is marked failed but null
// is still returned.
zent_storage_disk* open_disk(const std::string& image, bool writable) {
  char err[256] = "";
  auto* d = zent_storage_open(image.c_str(), writable, err, sizeof err);
  EXPECT_NE(d, nullptr) << err;
  return d;
}

// An empty result means the disk opened; it is destroyed here, so the caller holds nothing.
std::string open_error(const std::string& image, bool writable) {
  char err[256] = "";
  auto* d = zent_storage_open(image.c_str(), writable, err, sizeof err);
  if (d) {
    zent_storage_destroy(d);
    return "";
  }
  return err;
}

uint32_t open_file(zent_storage_disk* d, uint32_t partition, const std::string& path, uint32_t access, uint32_t share,
                   uint32_t options, uint32_t disposition, uint64_t* handle, uint32_t* information) {
  // The local lets callers pass null for information while the library still gets a valid pointer.
  uint32_t info = 0;
  const uint32_t s =
      zent_storage_file_open(d, partition, 0, path.c_str(), access, share, options, disposition, 0, 0, handle, &info);
  if (information) *information = info;
  return s;
}

}  // namespace storage_test

#include <algorithm>
#include <functional>

namespace storage_test {

std::vector<uint8_t> read_all(zent_storage_disk* d, uint64_t handle) {
  struct zent_storage_file_info info{};
  EXPECT_EQ(zent_storage_file_info(d, handle, &info), 0u);
  std::vector<uint8_t> out(info.end_of_file);
  uint64_t at = 0;
  while (at < out.size()) {
    uint32_t n = 0;
    // The minimum is taken in 64 bits before narrowing. A file of 2.5 MiB is read as 1 MiB, 1 MiB
    // and 0.5 MiB.
    const uint32_t chunk = uint32_t(std::min<uint64_t>(out.size() - at, 1 << 20));
    EXPECT_EQ(zent_storage_file_read(d, handle, at, out.data() + at, chunk, &n), 0u);
    // Without this a read that yields nothing would loop forever. The result keeps its full size,
    // with zeros after the last byte read.
    if (n == 0) break;
    at += n;
  }
  return out;
}

std::string library_listing(zent_storage_disk* d, uint32_t partition) {
  std::vector<std::string> lines;
  std::function<void(uint64_t, const std::string&)> walk = [&](uint64_t dir, const std::string& prefix) {
    zent_storage_dir_entry e{};
    int restart = 1;
    while (zent_storage_directory(d, dir, "*", restart, &e) == 0) {
      restart = 0;
      const std::string path = prefix + e.name;
      // Only the exact value 0x80 is printed as 0; 0x81 stays and prints as 129.
      const uint32_t attrs = e.info.attributes == 0x80 ? 0 : e.info.attributes;
      std::string times;
      for (int i = 0; i < 6; ++i) times += (i ? "," : "") + std::to_string((&e.info.creation_time)[i]);
      uint64_t h = 0;
      uint32_t info = 0;
      // The name is looked up relative to the open directory handle, so e.name needs no prefix;
      // path serves the output alone.
      EXPECT_EQ(zent_storage_file_open(d, partition, dir, e.name, 0x100001, all_share, sync_io, 1, 0, 0, &h, &info), 0u)
          << path;
      if (e.info.directory) {
        lines.push_back("D\t" + path + "\t" + std::to_string(attrs) + "\t0\t-\t" + times);
        // The recursion opens children relative to h, so h must stay open until it returns. One
        // handle per level is held.
        walk(h, path + "\\");
      } else {
        const auto data = read_all(d, h);
        lines.push_back("F\t" + path + "\t" + std::to_string(attrs) + "\t" + std::to_string(data.size()) + "\t" +
                        hex_sha256(data) + "\t" + times);
      }
      EXPECT_EQ(zent_storage_file_close(d, h), 0u);
    }
  };
  uint64_t root = 0;
  uint32_t info = 0;
  EXPECT_EQ(zent_storage_file_open(d, partition, 0, "", 0x1000A1, all_share, 0x21, 1, 0, 0, &root, &info), 0u);
  walk(root, "");
  EXPECT_EQ(zent_storage_file_close(d, root), 0u);
  // Sorting removes the order in which directories store their entries from the comparison.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

std::string python_listing(const std::string& raw_image, int partition) {
  return must(tool() + " list '" + raw_image + "' " + std::to_string(partition));
}

}  // namespace storage_test
