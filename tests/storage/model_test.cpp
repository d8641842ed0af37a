// Random sequences of file operations checked against an in-memory model after every
// step and after re-opening the image; the final image is checked by the Python reader
// and, for QCOW2, by qemu-img check.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "storage_support.h"

using namespace storage_test;

namespace {

constexpr uint32_t ok = 0;

// Folds ASCII letters only. Model keys go through it, so "SAVE.DAT" and "save.dat" name one file.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

struct ModelFile {
  // Keeps the spelling of the creation or the last rename, because verify() compares listed names
  // exactly, case included.
  std::string path;  // as stored
  std::vector<uint8_t> data;
};

struct Scenario {
  const char* name;
  bool qcow2;
  uint32_t partition;
  uint64_t seed;
};

// Each step changes the disk through the C interface and makes the same change in files; verify()
// then reads everything back. The two must agree whenever verify() runs, so an operation that is
// expected to fail must leave files alone.
class Model : public testing::TestWithParam<Scenario> {
 protected:
  std::map<std::string, ModelFile> files;  // keyed by the lower-case path
  // Entry 0 is the root, which needs no creating, so loops that create or list subdirectories
  // start at 1.
  const std::vector<std::string> dirs{"", "dir0", "Dir1"};
  zent_storage_disk* d = nullptr;
  uint32_t p = 3;

  static std::string join(const std::string& dir, const std::string& name) {
    return dir.empty() ? name : dir + "\\" + name;
  }

  // Returns 0 for every status but ok, even an expected one, so callers can test the handle. A
  // wrong status is recorded as a failure but does not stop the test here.
  uint64_t open(const std::string& path, uint32_t access, uint32_t options, uint32_t disposition, uint32_t expect,
                uint32_t* info = nullptr) {
    uint64_t h = 0;
    uint32_t i = 0;
    const uint32_t s = zent_storage_file_open(d, p, 0, path.c_str(), access, 7, options, disposition, 0, 0, &h, &i);
    EXPECT_EQ(s, expect) << path;
    if (info) *info = i;
    return s == ok ? h : 0;
  }

  void verify(const std::string& when) {
    SCOPED_TRACE(when);
    for (auto& [key, f] : files) {
      const uint64_t h = open(f.path, 0x80100000, 0x20, 1, ok);
      if (!h) continue;
      EXPECT_TRUE(read_all(d, h) == f.data) << f.path;
      zent_storage_file_close(d, h);
    }
    for (const auto& dir : dirs) {
      // Sets make the comparison independent of the order in which the disk lists its entries.
      std::set<std::string> expected, got;
      for (auto& [key, f] : files) {
        // "Dir1\a" is cut at 4 into parent "Dir1" and name "a"; a path without a backslash belongs
        // to the root and is used whole.
        const size_t cut = f.path.rfind('\\');
        const std::string parent = cut == std::string::npos ? "" : f.path.substr(0, cut);
        if (lower(parent) == lower(dir)) expected.insert(f.path.substr(cut == std::string::npos ? 0 : cut + 1));
      }
      if (dir.empty())
        for (size_t i = 1; i < dirs.size(); ++i) expected.insert(dirs[i]);
      const uint64_t h = open(dir, 0x100001, 0x21, 1, ok);
      struct zent_storage_dir_entry e{};
      while (zent_storage_directory(d, h, nullptr, 0, &e) == ok) got.insert(e.name);
      zent_storage_file_close(d, h);
      EXPECT_EQ(got, expected) << "directory '" << dir << "'";
    }
  }
};

TEST_P(Model, RandomOperationsMatchTheModel) {
  const Scenario& setup = GetParam();
  p = setup.partition;
  Scratch s;
  const std::string raw = s.path("disk.img");
  make_disk(s, raw, "{}");
  std::string img = raw;
  if (setup.qcow2) {
    img = s.path("disk.qcow2");
    must("qemu-img convert -f raw -O qcow2 '" + raw + "' '" + img + "'");
  }
  d = open_disk(img);
  ASSERT_NE(d, nullptr);
  for (size_t i = 1; i < dirs.size(); ++i) zent_storage_file_close(d, open(dirs[i], 0xC0100000, 0x21, 2, ok));

  // The seed fixes the whole run, so a failing step can be repeated. Adding or removing one draw
  // changes all the later ones.
  std::mt19937_64 rng(setup.seed);
  auto pick = [&](uint64_t n) { return uint64_t(rng() % n); };
  const char* names[] = {
      "save.dat", "SAVE.DAT", "meta.xbx", "Image.xbx", "a", "b", "long_name_of_a_game_save_file.bin"};
  auto random_path = [&] { return join(dirs[pick(dirs.size())], names[pick(std::size(names))]); };
  // The pointer leads into the map and is good only until its entry is erased. The branches below
  // use it unchecked because an empty model forces a create.
  auto existing = [&]() -> ModelFile* {
    if (files.empty()) return nullptr;
    auto it = files.begin();
    std::advance(it, pick(files.size()));
    return &it->second;
  };

  for (int step = 0; step < 120; ++step) {
    const int op = int(pick(6));
    if (op == 0 || files.empty()) {  // create
      const std::string path = random_path();
      const bool exists = files.count(lower(path)) != 0;
      // A name already taken in any letter case must be refused, and the model then stays as it
      // was.
      const uint64_t h = open(path, 0xC0100000, 0x20, 2, exists ? 0xC0000035 : ok);
      if (h) {
        files[lower(path)] = {path, {}};
        zent_storage_file_close(d, h);
      }
    } else if (op == 1 || op == 2) {  // write
      ModelFile* f = existing();
      const uint64_t h = open(f->path, 0xC0100000, 0x20, 1, ok);
      // The offset may lie up to 39999 bytes past the end. Writing 2000 bytes at 5000 into a
      // 1000-byte file gives 7000 bytes, and the vector's zero fill demands that 1000 to 4999 read
      // as 0.
      const uint64_t off = pick(f->data.size() + 40000);
      const auto data = pattern_bytes(rng(), 1 + pick(50000));
      uint32_t n = 0;
      ASSERT_EQ(zent_storage_file_write(d, h, off, data.data(), uint32_t(data.size()), &n), ok);
      if (f->data.size() < off + data.size()) f->data.resize(off + data.size());
      std::copy(data.begin(), data.end(), f->data.begin() + off);
      zent_storage_file_close(d, h);
    } else if (op == 3) {  // resize, or reserve
      ModelFile* f = existing();
      const uint64_t h = open(f->path, 0xC0100000, 0x20, 1, ok);
      const uint64_t size = pick(120000);
      const bool reserve = pick(4) == 0;
      ASSERT_EQ(zent_storage_file_resize(d, h, size, reserve), ok);
      // Reserving more than the length leaves the data alone, but reserving less cuts it: for 5000
      // bytes, a reserve of 80000 keeps 5000 and one of 2000 leaves 2000.
      if (!reserve || size < f->data.size()) f->data.resize(size);
      zent_storage_file_close(d, h);
    } else if (op == 4) {  // rename within its directory
      ModelFile* f = existing();
      const size_t cut = f->path.rfind('\\');
      const std::string dir = cut == std::string::npos ? "" : f->path.substr(0, cut);
      const std::string target = join(dir, names[pick(std::size(names))]);
      const bool replace = pick(2) == 0;
      // A new spelling of the file's own name is no collision and must succeed even without
      // replace.
      const bool same = lower(target) == lower(f->path);
      const bool taken = !same && files.count(lower(target)) != 0;
      const uint64_t h = open(f->path, 0x10000 | 0x100000, 0x20, 1, ok);
      const uint32_t expect = taken && !replace ? 0xC0000035 : ok;
      ASSERT_EQ(zent_storage_file_rename(d, h, 0, target.c_str(), replace), expect) << f->path << " -> " << target;
      zent_storage_file_close(d, h);
      if (expect == ok) {
        // The copy comes first because the erase destroys what f points to. Erasing before
        // inserting matters when both names share a key: the other order would delete the renamed
        // file.
        ModelFile moved{target, f->data};
        files.erase(lower(f->path));
        files[lower(target)] = moved;
      }
    } else {  // delete on close
      ModelFile* f = existing();
      // The options differ from the other file opens by 0x1000, and the file must be gone once
      // this handle closes.
      const uint64_t h = open(f->path, 0x10000 | 0x100000, 0x1020, 1, ok);
      ASSERT_EQ(zent_storage_file_close(d, h), ok);
      files.erase(lower(f->path));
    }
    verify("step " + std::to_string(step));
    // Stops at the first step that disagrees, before later steps bury it in follow-on failures.
    if (HasFatalFailure() || HasFailure()) return;
  }
  // The disk must be closed before the image is opened again; verifying through a new handle shows
  // that the changes reached the image.
  ASSERT_EQ(zent_storage_destroy(d), ok);
  d = open_disk(img);
  ASSERT_NE(d, nullptr);
  verify("after re-opening");
  ASSERT_EQ(zent_storage_destroy(d), ok);

  if (setup.qcow2) {
    const Result check = run("qemu-img check -f qcow2 '" + img + "'");
    EXPECT_EQ(check.status, 0) << check.output;
    // Overwrites the starting raw image with the final contents, since the listing below is taken
    // from raw in every scenario.
    must("qemu-img convert -f qcow2 -O raw '" + img + "' '" + raw + "'");
  }
  std::string expected;
  std::vector<std::string> lines;
  for (size_t i = 1; i < dirs.size(); ++i) lines.push_back("D\t" + dirs[i] + "\t16\t0\t-\t0,0,0,0,0,0");
  for (auto& [key, f] : files)
    lines.push_back("F\t" + f.path + "\t0\t" + std::to_string(f.data.size()) + "\t" + hex_sha256(f.data) +
                    "\t0,0,0,0,0,0");
  // The map is ordered by lower-case path, while the listing is compared as one string, so the
  // finished lines are sorted by their bytes.
  std::sort(lines.begin(), lines.end());
  for (auto& l : lines) expected += l + "\n";
  EXPECT_EQ(python_listing(raw, int(p)), expected);
}

const Scenario setups[] = {
    {"raw_partition3", false, 3, 11},
    {"qcow2_partition1", true, 1, 12},
    {"qcow2_partition5", true, 5, 13},
};

INSTANTIATE_TEST_SUITE_P(Images, Model, testing::ValuesIn(setups),
                         [](const testing::TestParamInfo<Scenario>& i) { return std::string(i.param.name); });

}  // namespace
