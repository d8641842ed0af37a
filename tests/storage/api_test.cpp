// The flat interface and the disk object: argument tests, statuses, NT open semantics,
// share modes, delete-pending, positions, enumeration and clearing a utility partition.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "storage_support.h"

using namespace storage_test;

namespace {

// The cases compare against these NT statuses: success, invalid parameter, access denied and
// sharing violation. Rarer codes are written out where a case expects them.
constexpr uint32_t ok = 0, invalid = 0xC000000D, denied = 0xC0000022, sharing = 0xC0000043;
// Single NT access bits, so that a case can hold exactly one right. Append without write is what
// makes a handle append-only.
constexpr uint32_t file_read_data = 1, file_write_data = 2, file_append_data = 4, delete_right = 0x10000,
                   synchronize = 0x100000;

// A RAM utility partition: the disk object's rules do not depend on the store.
class Ram : public testing::Test {
 protected:
  // Every case gets a new 4 MiB volume (4 << 20 bytes) as partition 3, so file names, handle
  // numbers and statistics never carry over from one case to another.
  void SetUp() override {
    char err[128] = "";
    d = zent_storage_open_ram_cache(3, 4 << 20, err, sizeof err);
    ASSERT_NE(d, nullptr) << err;
  }
  // Many cases leave handles open, so this also checks that destroying a disk with open handles
  // still answers ok.
  void TearDown() override { EXPECT_EQ(zent_storage_destroy(d), ok); }

  // Opens on partition 3. With a root handle the path is relative to it; root 0 means from the
  // partition's root.
  uint32_t open(const std::string& path, uint32_t access, uint32_t share, uint32_t options, uint32_t disposition,
                uint64_t* h, uint32_t* info = nullptr, uint64_t root = 0, uint64_t allocation = 0) {
    // Starts at 0 and is copied out even after a refused open, so a caller never compares an
    // indeterminate value.
    uint32_t i = 0;
    const uint32_t s =
        zent_storage_file_open(d, 3, root, path.c_str(), access, share, options, disposition, 0, allocation, h, &i);
    if (info) *info = i;
    return s;
  }
  // Creates with disposition 2, so a name that already exists fails the expectation. The returned
  // handle is still open and holds read, write and DELETE: until it is closed, another open of the
  // file must share all three.
  uint64_t make(const std::string& path, const std::string& data = "", uint32_t options = sync_io) {
    uint64_t h = 0;
    EXPECT_EQ(open(path, read_write | delete_right, all_share, options, 2, &h), ok) << path;
    uint32_t n = 0;
    if (!data.empty()) EXPECT_EQ(zent_storage_file_write(d, h, 0, data.data(), uint32_t(data.size()), &n), ok);
    return h;
  }
  std::string contents(uint64_t h) {
    const auto v = read_all(d, h);
    return std::string(v.begin(), v.end());
  }
  // The struct keyword is needed: a function has the same name as the record and hides it in
  // ordinary lookup.
  struct zent_storage_file_info info(uint64_t h) {
    struct zent_storage_file_info i{};
    EXPECT_EQ(zent_storage_file_info(d, h, &i), ok);
    return i;
  }

  // Owned by the fixture: SetUp opens it and TearDown destroys it, so a case must not destroy it
  // itself.
  zent_storage_disk* d = nullptr;
};

// Every status-returning function refuses a null disk before touching its out pointers.
TEST(FlatInterface, NullDiskIsInvalidAndOutputsStayUntouched) {
  // The 77s here and the 0xAB fill below are marks: a call that wrote an output before refusing
  // the null disk would change them.
  uint64_t a = 77, b = 77, c = 77;
  uint32_t u = 77;
  uint8_t buf[96];
  std::memset(buf, 0xAB, sizeof buf);
  const uint16_t times[6] = {};
  // The table keeps a name beside each call, so a failure says which function answered wrongly.
  // The lambdas share the marked variables by reference, which lets one set of checks after the
  // loop cover all the calls.
  const std::vector<std::pair<const char*, std::function<uint32_t()>>> calls = {
      {"ram_stats", [&] { return zent_storage_ram_stats(nullptr, &a, &b, &c); }},
      {"read_blocks", [&] { return zent_storage_read_blocks(nullptr, 0, buf, 16); }},
      {"write_blocks", [&] { return zent_storage_write_blocks(nullptr, 0, buf, 16); }},
      {"flush", [&] { return zent_storage_flush(nullptr); }},
      {"destroy", [&] { return zent_storage_destroy(nullptr); }},
      {"file_open", [&] { return zent_storage_file_open(nullptr, 3, 0, "", 1, 7, 0, 1, 0, 0, &a, &u); }},
      {"file_close", [&] { return zent_storage_file_close(nullptr, 1); }},
      {"file_info", [&] { return zent_storage_file_info(nullptr, 1, (struct zent_storage_file_info*)buf); }},
      {"file_allocation", [&] { return zent_storage_file_allocation(nullptr, 1, &a); }},
      {"file_read", [&] { return zent_storage_file_read(nullptr, 1, 0, buf, 4, &u); }},
      {"file_write", [&] { return zent_storage_file_write(nullptr, 1, 0, buf, 4, &u); }},
      {"file_resize", [&] { return zent_storage_file_resize(nullptr, 1, 0, 0); }},
      {"file_position", [&] { return zent_storage_file_position(nullptr, 1, 0); }},
      {"file_metadata", [&] { return zent_storage_file_metadata(nullptr, 1, 0, times); }},
      {"file_delete", [&] { return zent_storage_file_delete(nullptr, 1, 1); }},
      {"file_rename", [&] { return zent_storage_file_rename(nullptr, 1, 0, "x", 0); }},
      {"capacity", [&] { return zent_storage_capacity(nullptr, 3, &a, &b, &u); }},
      {"directory", [&] { return zent_storage_directory(nullptr, 1, "*", 0, (struct zent_storage_dir_entry*)buf); }},
      {"clear_cache", [&] { return zent_storage_clear_cache(nullptr, 3); }},
  };
  for (auto& [name, call] : calls) EXPECT_EQ(call(), invalid) << name;
  EXPECT_EQ(a, 77u);
  EXPECT_EQ(b, 77u);
  EXPECT_EQ(c, 77u);
  EXPECT_EQ(u, 77u);
  EXPECT_EQ(buf[0], 0xAB);
  EXPECT_EQ(zent_storage_clear_cache(nullptr, 2), denied);  // the partition is tested first
  // These two return a value rather than a status, so a null disk gives 0.
  EXPECT_EQ(zent_storage_bytes(nullptr), 0u);
  EXPECT_EQ(zent_storage_is_qcow2(nullptr), 0);
}

TEST(FlatInterface, OpenFailuresCopyTheirMessage) {
  char err[64];
  std::memset(err, 'q', sizeof err);
  EXPECT_EQ(zent_storage_open(nullptr, 1, err, sizeof err), nullptr);
  EXPECT_STREQ(err, "No HDD image selected");
  std::memset(err, 'q', sizeof err);
  // A size of 1 has room for the terminator alone: err[0] becomes zero and err[1] must keep its
  // 'q'.
  EXPECT_EQ(zent_storage_open(nullptr, 1, err, 1), nullptr);
  EXPECT_EQ(err[0], '\0');
  EXPECT_EQ(err[1], 'q');
  // A size of 6 cuts the message to five characters and a terminator, giving "No HD".
  EXPECT_EQ(zent_storage_open(nullptr, 1, err, 6), nullptr);
  EXPECT_STREQ(err, "No HD");
  // No message buffer at all, though the size says 64: the open must still just return null.
  EXPECT_EQ(zent_storage_open(nullptr, 1, nullptr, 64), nullptr);
  // The size is acceptable here (1 MiB is 64 units of 16 KiB), so the refusal can only come from
  // partition 2.
  EXPECT_EQ(zent_storage_open_ram_cache(2, 1 << 20, err, sizeof err), nullptr);
  EXPECT_STREQ(err, "RAM storage is restricted to utility partitions");
  // Now the partition is right and the size is wrong: 1000 bytes is below 64 KiB and no multiple
  // of 16 KiB.
  EXPECT_EQ(zent_storage_open_ram_cache(3, 1000, err, sizeof err), nullptr);
  EXPECT_STREQ(err, "RAM utility volume must be 64 KiB to 750 MiB in 16 KiB units");
  Scratch s;
  // 3 GiB is 3,221,225,472 bytes. That is past the partition start at 0xABE80000 (2,884,108,288)
  // but short of its end at 8,004,132,864, so the layout test refuses the image.
  must("truncate -s 3G '" + s.path("small.img") + "'");
  EXPECT_EQ(open_error(s.path("small.img")), "FATX partition outside disk");
  // Exactly the full size, but a sparse file reads as zeros: the layout fits and the missing
  // signature is what is reported.
  must("truncate -s " + std::to_string(0xABE80000ull + 0x1312D6000ull) + " '" + s.path("blank.img") + "'");
  EXPECT_EQ(open_error(s.path("blank.img")), "Missing original Xbox FATX partition");
}

// The runtime's start-up sequence on a freshly written whole disk.
TEST(FlatInterface, StartupSequence) {
  Scratch s;
  const std::string img = s.path("disk.img");
  make_disk(s, img, "{}");
  must("qemu-img convert -f raw -O qcow2 '" + img + "' '" + s.path("disk.qcow2") + "'");
  // The raw image and its qcow2 conversion must give the same answers; only zent_storage_is_qcow2
  // tells them apart.
  for (const std::string& path : {img, s.path("disk.qcow2")}) {
    char err[1024] = "";
    zent_storage_disk* d = zent_storage_open(path.c_str(), 1, err, sizeof err);
    ASSERT_NE(d, nullptr) << err;
    EXPECT_EQ(zent_storage_bytes(d), 0xABE80000ull + 0x1312D6000ull);
    // Offsets are in bytes from the start of the whole disk, and a read need not be a full sector:
    // 16 bytes at each of these places must begin with the FATX signature.
    for (uint64_t off : {0xABE80000ull, 0x8CA80000ull, 0x80000ull, 0x2EE80000ull, 0x5DC80000ull}) {
      uint8_t super[16] = {};
      EXPECT_EQ(zent_storage_read_blocks(d, off, super, 16), ok);
      EXPECT_EQ(std::memcmp(super, "FATX", 4), 0);
    }
    for (uint32_t p = 1; p <= 5; ++p) {
      uint64_t h = 0;
      // Preset to a value that is no expected answer, so an open that forgets to report shows up.
      // The empty path names the partition's root, and 1 means an existing object was opened.
      uint32_t info = 9;
      EXPECT_EQ(zent_storage_file_open(d, p, 0, "", 0x1000A1, 7, 0x21, 1, 0, 0, &h, &info), ok);
      EXPECT_EQ(info, 1u);
    }
    EXPECT_EQ(zent_storage_is_qcow2(d), path == img ? 0 : 1);
    uint64_t x;
    // Statistics exist only for a RAM disk. As the call is refused, one variable can serve for all
    // three outputs.
    EXPECT_EQ(zent_storage_ram_stats(d, &x, &x, &x), invalid);
    uint64_t clusters = 0, free_clusters = 0;
    uint32_t bytes = 0;
    EXPECT_EQ(zent_storage_capacity(d, 1, &clusters, &free_clusters, &bytes), ok);
    EXPECT_EQ(bytes, 16384u);
    // A volume without files has one cluster in use, the one that holds its root directory.
    EXPECT_EQ(free_clusters, clusters - 1);
    // Starts 8 bytes before the end and asks for 16, so it runs 8 bytes past the disk. It must
    // fail with an I/O error instead of returning a short read.
    EXPECT_EQ(zent_storage_read_blocks(d, zent_storage_bytes(d) - 8, &x, 16), 0xC0000185);
    EXPECT_EQ(zent_storage_destroy(d), ok);
  }
}

TEST(FlatInterface, ReadOnlyImageRefusesChanges) {
  Scratch s;
  const std::string img = s.path("disk.img");
  make_disk(s, img, R"({"partitions":{"3":{"root":[{"name":"f","data":"abc"}]}}})");
  auto* d = open_disk(img, false);
  ASSERT_NE(d, nullptr);
  uint64_t h = 0;
  EXPECT_EQ(open_file(d, 3, "f", read_write, all_share, sync_io, 1, &h), denied);
  // Only read access is asked for, but disposition 3 would have to create the missing file, so
  // this is denied as well.
  EXPECT_EQ(open_file(d, 3, "new", 0x80100000, all_share, sync_io, 3, &h), denied);
  EXPECT_EQ(open_file(d, 3, "f", 0x80100000, all_share, sync_io, 1, &h), ok);
  uint8_t b = 1;
  // The raw block interface reports the refused write as an I/O error, where the file interface
  // answers access denied.
  EXPECT_EQ(zent_storage_write_blocks(d, 0, &b, 1), 0xC0000185);
  EXPECT_EQ(read_all(d, h).size(), 3u);
  EXPECT_EQ(zent_storage_destroy(d), ok);
}

TEST_F(Ram, HandleLimitAndNumbersNeverReused) {
  std::vector<uint64_t> handles;
  uint64_t h = 0;
  // 1024 handles is the limit of one disk object; root handles count like any others. The next
  // open gets insufficient resources until one is closed.
  for (int i = 0; i < 1024; ++i) {
    ASSERT_EQ(open("", 0x100001, all_share, 0x21, 1, &h), ok);
    handles.push_back(h);
  }
  EXPECT_EQ(open("", 0x100001, all_share, 0x21, 1, &h), 0xC000009A);
  EXPECT_EQ(zent_storage_file_close(d, handles[10]), ok);
  EXPECT_EQ(zent_storage_file_close(d, handles[10]), 0xC0000008);
  ASSERT_EQ(open("", 0x100001, all_share, 0x21, 1, &h), ok);
  // Closing handle 10 made room, but its number is not given out again: the new one is the last
  // number plus one, and the refused open used none up. A stale handle therefore gets invalid
  // handle instead of reaching another file.
  EXPECT_EQ(h, handles.back() + 1);
  struct zent_storage_file_info i{};
  EXPECT_EQ(zent_storage_file_info(d, handles[10], &i), 0xC0000008);
}

TEST_F(Ram, DispositionsAndInformation) {
  uint64_t h = 0;
  // Information tells what the open did: 0 superseded, 1 opened, 2 created, 3 overwritten.
  uint32_t info = 9;
  EXPECT_EQ(open("f", read_write, all_share, sync_io, 3, &h, &info), ok);  // OPEN_IF creates
  EXPECT_EQ(info, 2u);
  uint32_t n;
  EXPECT_EQ(zent_storage_file_write(d, h, 0, "data", 4, &n), ok);
  EXPECT_EQ(open("f", read_write, all_share, sync_io, 3, &h, &info), ok);
  EXPECT_EQ(info, 1u);
  EXPECT_EQ(open("f", 0x80100000, all_share, sync_io, 5, &h), denied);  // OVERWRITE_IF without write
  // Create collides with an existing name, while open and overwrite need one. A missing parent
  // folder has its own code, path not found, even when the disposition could create the file.
  EXPECT_EQ(open("f", read_write, all_share, sync_io, 2, &h), 0xC0000035);
  EXPECT_EQ(open("nope", read_write, all_share, sync_io, 1, &h), 0xC0000034);
  EXPECT_EQ(open("nope", read_write, all_share, sync_io, 4, &h), 0xC0000034);
  EXPECT_EQ(open("no\\pe", read_write, all_share, sync_io, 3, &h), 0xC000003A);
  EXPECT_EQ(open("f", read_write, all_share, sync_io, 4, &h, &info), ok);
  EXPECT_EQ(info, 3u);
  // The local variable info hides the fixture's method, hence this->. Overwriting has emptied the
  // four bytes written above.
  EXPECT_EQ(this->info(h).end_of_file, 0u);
  // Supersede with a wanted allocation of 40000 bytes: that is 2.44 clusters of 16384, rounded up
  // to three, so 49152 bytes are reported below.
  EXPECT_EQ(open("f", read_write, all_share, sync_io, 0, &h, &info, 0, 40000), ok);
  EXPECT_EQ(info, 0u);
  uint64_t bytes = 0;
  EXPECT_EQ(zent_storage_file_allocation(d, h, &bytes), ok);
  EXPECT_EQ(bytes, 3u * 16384);
  // A smaller allocation on open never shortens a file.
  EXPECT_EQ(zent_storage_file_write(d, h, 0, "0123456789", 10, &n), ok);
  EXPECT_EQ(open("f", read_write, all_share, sync_io, 1, &h, &info, 0, 4), ok);
  EXPECT_EQ(this->info(h).end_of_file, 10u);
  // Directory options.
  EXPECT_EQ(open("f", read_write, all_share, sync_io | 1, 1, &h), 0xC0000103);
  EXPECT_EQ(open("dir", read_write, all_share, sync_io | 1, 2, &h), ok);
  EXPECT_EQ(open("dir", read_write, all_share, sync_io | 0x40, 1, &h), 0xC00000BA);
  EXPECT_EQ(open("new", read_write, all_share, sync_io | 0x41, 2, &h), 0xC00000BA);
  EXPECT_EQ(open("dir", read_write, all_share, sync_io, 4, &h), 0xC00000BA);
  EXPECT_EQ(open("", read_write, all_share, sync_io, 2, &h), 0xC0000035);
  // Synchronous options need SYNCHRONIZE; partitions this disk does not mount are denied.
  EXPECT_EQ(open("f", file_read_data, all_share, sync_io, 1, &h), invalid);
  EXPECT_EQ(open("f", 0x80000000, all_share, sync_io, 1, &h), ok);  // GENERIC_READ holds SYNCHRONIZE
  // Partition 4 is a valid number that this disk does not hold, so it is denied; 6 is no partition
  // at all and is invalid. The calls after it each break one argument: null path, overlong path,
  // unknown share bit, disposition above 5, allocation of 2^32.
  EXPECT_EQ(zent_storage_file_open(d, 4, 0, "", 1, 7, 0, 1, 0, 0, &h, &info), denied);
  EXPECT_EQ(zent_storage_file_open(d, 6, 0, "", 1, 7, 0, 1, 0, 0, &h, &info), invalid);
  EXPECT_EQ(zent_storage_file_open(d, 3, 0, nullptr, 1, 7, 0, 1, 0, 0, &h, &info), invalid);
  EXPECT_EQ(zent_storage_file_open(d, 3, 0, std::string(1024, 'a').c_str(), 1, 7, 0, 1, 0, 0, &h, &info), invalid);
  EXPECT_EQ(zent_storage_file_open(d, 3, 0, "", 1, 8, 0, 1, 0, 0, &h, &info), invalid);
  EXPECT_EQ(zent_storage_file_open(d, 3, 0, "", 1, 7, 0, 6, 0, 0, &h, &info), invalid);
  EXPECT_EQ(zent_storage_file_open(d, 3, 0, "f", 1, 7, 0, 1, 0, 1ull << 32, &h, &info), invalid);
}

// The first handle stays open while the second open is tried; expected is the status of the
// second.
struct ShareCase {
  uint32_t first_access, first_share, second_access, second_share, expected;
};

TEST_F(Ram, ShareModes) {
  // Closed at once: the handle from make holds read, write and DELETE, and would itself clash with
  // the rows that share less.
  zent_storage_file_close(d, make("s"));
  // Each side's share mask must cover the other side's rights. In the third row the first handle
  // shares read (1) and the second wants write (2), so it is refused. Append counts as write. The
  // last two rows show that a handle with attribute rights only still restricts later readers by
  // its share mask, though two such handles never clash.
  const ShareCase cases[] = {
      {file_read_data, 0, file_read_data, 7, sharing},
      {file_read_data, 1, file_read_data, 1, ok},
      {file_read_data, 1, file_write_data, 7, sharing},
      {file_write_data, 3, file_read_data, 1, sharing},  // the new share must allow the old writer
      {file_append_data, 2, file_write_data, 2, ok},
      {delete_right, 4, delete_right, 4, ok},
      {delete_right, 3, file_read_data, 7, ok},
      {0x100 /* attributes only */, 0, 0x80, 0, ok},
      {0x100, 0, file_read_data, 7, sharing},
  };
  for (const auto& c : cases) {
    uint64_t a = 0, b = 0;
    ASSERT_EQ(open("s", c.first_access, c.first_share, 0, 1, &a), ok);
    EXPECT_EQ(open("s", c.second_access, c.second_share, 0, 1, &b), c.expected)
        << std::hex << c.first_access << "/" << c.first_share << " then " << c.second_access << "/" << c.second_share;
    // Both handles are released in every round, otherwise the next row would be judged against
    // leftovers.
    if (c.expected == ok) zent_storage_file_close(d, b);
    zent_storage_file_close(d, a);
  }
}

// Share modes hold for a file that another handle grew from empty or truncated: the
// records are matched by the entry's slot, not by a first cluster that goes stale.
TEST_F(Ram, ShareModesSurviveGrowthAndTruncation) {
  zent_storage_file_close(d, make("grow"));
  uint64_t w = 0, r = 0, x = 0;
  ASSERT_EQ(open("grow", read_write, 7, sync_io, 1, &w), ok);
  // This reader shares read and write (3) but not delete (4), so its record is what must refuse
  // the two DELETE opens below. The file is still empty and has no cluster yet.
  ASSERT_EQ(open("grow", file_read_data, 3, 0, 1, &r), ok);
  uint32_t n;
  ASSERT_EQ(zent_storage_file_write(d, w, 0, "now it has a cluster", 20, &n), ok);
  EXPECT_EQ(open("grow", delete_right, 7, 0, 1, &x), sharing);
  // Truncating takes the cluster away again; the reader's record must still be found.
  ASSERT_EQ(zent_storage_file_resize(d, w, 0, 0), ok);
  EXPECT_EQ(open("grow", delete_right, 7, 0, 1, &x), sharing);
}

TEST_F(Ram, DeletePendingAndDeleteOnClose) {
  uint64_t a = make("f", "x");
  uint64_t b = 0;
  ASSERT_EQ(open("f", file_read_data, 3, 0, 1, &b), sharing);  // the first handle holds DELETE
  ASSERT_EQ(open("f", file_read_data, 7, 0, 1, &b), ok);
  ASSERT_EQ(zent_storage_file_delete(d, a, 1), ok);
  // While both handles are open, b does not report the deletion asked for through a. After b
  // closes, a reports it and new opens get delete pending. The name itself disappears only when a,
  // the last handle, closes.
  EXPECT_EQ(info(b).delete_pending, 0u);
  zent_storage_file_close(d, b);
  EXPECT_EQ(info(a).delete_pending, 1u);
  EXPECT_EQ(open("f", file_read_data, 7, 0, 1, &b), 0xC0000056);
  ASSERT_EQ(zent_storage_file_close(d, a), ok);
  EXPECT_EQ(open("f", file_read_data, 7, 0, 1, &b), 0xC0000034);

  // Delete on close of a directory: refused while it has entries, and the handle stays.
  uint64_t dir = 0;
  // Option 0x1000 asks for deletion on close, added to option 1 for a directory.
  ASSERT_EQ(open("dir", read_write | delete_right, 7, sync_io | 1 | 0x1000, 2, &dir), ok);
  uint64_t child = make("dir\\child");
  EXPECT_EQ(zent_storage_file_close(d, child), ok);
  // The failed close has not released the handle: the caller must empty the directory and close
  // again, as happens below.
  EXPECT_EQ(zent_storage_file_close(d, dir), 0xC0000101);
  EXPECT_EQ(info(dir).directory, 1u);
  // The child is removed in the same way, by opening it for deletion on close and closing it.
  ASSERT_EQ(open("dir\\child", delete_right, 7, 0x1000, 1, &child), ok);
  EXPECT_EQ(zent_storage_file_close(d, child), ok);
  EXPECT_EQ(zent_storage_file_close(d, dir), ok);
  EXPECT_EQ(open("dir", file_read_data, 7, 0, 1, &b), 0xC0000034);

  // Delete-on-close needs DELETE; the partition root and read-only entries are protected.
  EXPECT_EQ(open("g", read_write, 7, 0x1000 | sync_io, 2, &b), denied);
  uint64_t root = 0;
  ASSERT_EQ(open("", delete_right | 1, 7, 1, 1, &root), ok);
  EXPECT_EQ(zent_storage_file_delete(d, root, 1), denied);
}

TEST_F(Ram, PositionsAndAppend) {
  uint64_t s = make("f", "0123456789");
  uint64_t a = 0, ap = 0;
  ASSERT_EQ(open("f", read_write, 7, 0, 1, &a), ok);  // not synchronous
  char buf[4] = {};
  uint32_t n = 0;
  ASSERT_EQ(zent_storage_file_position(d, a, 3), ok);
  ASSERT_EQ(zent_storage_file_read(d, a, ZENT_STORAGE_CURRENT_POSITION, buf, 2, &n), ok);
  ASSERT_EQ(zent_storage_file_read(d, a, ZENT_STORAGE_CURRENT_POSITION, buf + 2, 2, &n), ok);
  // An asynchronous handle's position does not move by itself: both reads start at 3 and give "34"
  // twice. The synchronous handle below reads "01", then "23", and ends at 4.
  EXPECT_EQ(std::string(buf, 4), "3434");
  EXPECT_EQ(info(a).position, 3u);
  ASSERT_EQ(zent_storage_file_position(d, s, 0), ok);
  ASSERT_EQ(zent_storage_file_read(d, s, ZENT_STORAGE_CURRENT_POSITION, buf, 2, &n), ok);
  ASSERT_EQ(zent_storage_file_read(d, s, ZENT_STORAGE_CURRENT_POSITION, buf + 2, 2, &n), ok);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(info(s).position, 4u);
  // Reads at and past the end.
  EXPECT_EQ(zent_storage_file_read(d, s, 50, buf, 0, &n), ok);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(zent_storage_file_read(d, s, 10, buf, 1, &n), 0xC0000011);
  EXPECT_EQ(zent_storage_file_read(d, s, 8, buf, 4, &n), ok);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(zent_storage_file_read(d, s, 1ull << 63, buf, 1, &n), invalid);
  EXPECT_EQ(zent_storage_file_position(d, s, 1ull << 63), invalid);
  // An append-only handle writes at the end whatever it asks for.
  ASSERT_EQ(open("f", file_append_data | synchronize, 7, sync_io, 1, &ap), ok);
  // Offset 0 is ignored: the bytes land at 10, the end of the file, and the position becomes 12.
  ASSERT_EQ(zent_storage_file_write(d, ap, 0, "AB", 2, &n), ok);
  EXPECT_EQ(contents(s), "0123456789AB");
  EXPECT_EQ(info(ap).position, 12u);
  // This special offset makes an ordinary writing handle append for one call.
  ASSERT_EQ(zent_storage_file_write(d, s, ZENT_STORAGE_END_OF_FILE, "C", 1, &n), ok);
  EXPECT_EQ(contents(s), "0123456789ABC");
  EXPECT_EQ(zent_storage_file_read(d, ap, 0, buf, 1, &n), denied);
}

TEST_F(Ram, RightsAreChecked) {
  make("f", "abc");
  uint64_t h = 0;
  // The handle holds a single right. Each call below needs another one and is denied, while
  // reading the info record still works.
  ASSERT_EQ(open("f", 0x80 /* read attributes */, 7, 0, 1, &h), ok);
  char b[4];
  uint32_t n;
  const uint16_t times[6] = {};
  EXPECT_EQ(zent_storage_file_read(d, h, 0, b, 1, &n), denied);
  EXPECT_EQ(zent_storage_file_write(d, h, 0, b, 1, &n), denied);
  EXPECT_EQ(zent_storage_file_resize(d, h, 0, 0), denied);
  EXPECT_EQ(zent_storage_file_metadata(d, h, 1, times), denied);
  EXPECT_EQ(zent_storage_file_delete(d, h, 1), denied);
  EXPECT_EQ(zent_storage_file_rename(d, h, 0, "g", 0), denied);
  EXPECT_EQ(info(h).end_of_file, 3u);
  // The same number with two meanings: here NT's attribute for a normal file, on the next line the
  // right to read attributes.
  EXPECT_EQ(info(h).attributes, 0x80u);
  EXPECT_EQ(info(h).granted_access, 0x80u);
  // This handle may not resize at all, yet the answer is invalid, not denied: the size is judged
  // before the rights.
  EXPECT_EQ(zent_storage_file_resize(d, h, 1ull << 32, 0), invalid);
  // A read-only entry cannot be opened for writing, and a generic mask widens.
  uint64_t m = 0;
  ASSERT_EQ(open("f", 0x10000000, 7, 0, 1, &m), ok);
  // Generic all is stored as the full set of file rights, not as the generic bit that was asked
  // for.
  EXPECT_EQ(info(m).granted_access, 0x1F01FFu | 0);
  ASSERT_EQ(zent_storage_file_metadata(d, m, 0x01, times), ok);
  zent_storage_file_close(d, m);
  EXPECT_EQ(open("f", file_write_data, 7, 0, 1, &m), denied);
  EXPECT_EQ(open("f", file_read_data, 7, 0x1000, 1, &m), denied);
}

TEST_F(Ram, EnumerationPatterns) {
  // Enumeration is expected in this order of creation; the names are not sorted.
  for (const char* name : {"a", "B", "Apple.txt", "noext", "readme.md", "bb"}) zent_storage_file_close(d, make(name));
  uint64_t root = 0;
  ASSERT_EQ(open("", 0x100001, 7, 0x21, 1, &root), ok);
  // Opens a new root handle for every pattern, because a handle keeps the first pattern it was
  // given.
  auto names = [&](const char* pattern) {
    uint64_t h = 0;
    EXPECT_EQ(open("", 0x100001, 7, 0x21, 1, &h), ok);
    std::string out;
    struct zent_storage_dir_entry e{};
    uint32_t s;
    while ((s = zent_storage_directory(d, h, pattern, 0, &e)) == ok) out += std::string(e.name) + " ";
    // A scan ends with no more files after its last match, or with no such file when nothing
    // matched at all.
    EXPECT_TRUE(s == 0x80000006 || s == 0xC000000F) << std::hex << s;
    zent_storage_file_close(d, h);
    return out;
  };
  // "*.*" also matches names without a dot, such as "a" and "noext".
  EXPECT_EQ(names("*.*"), "a B Apple.txt noext readme.md bb ");
  EXPECT_EQ(names(nullptr), "a B Apple.txt noext readme.md bb ");
  EXPECT_EQ(names("?"), "a B ");
  EXPECT_EQ(names("A*"), "a Apple.txt ");
  EXPECT_EQ(names("*.TXT"), "Apple.txt ");
  EXPECT_EQ(names("*e*.*d"), "readme.md ");
  // A question mark takes exactly one character: "bb" matches and "B" does not.
  EXPECT_EQ(names("b?"), "bb ");
  struct zent_storage_dir_entry e{};
  EXPECT_EQ(zent_storage_directory(d, root, "zzz*", 0, &e), 0xC000000F);
  EXPECT_EQ(zent_storage_directory(d, root, "*", 0, &e), 0x80000006);  // pattern kept
  // A last argument of 1 does not replace the pattern either: "zzz*" still holds, so nothing is
  // found.
  EXPECT_EQ(zent_storage_directory(d, root, "*", 1, &e), 0x80000006u);
  uint64_t f = make("file");
  EXPECT_EQ(zent_storage_directory(d, f, "*", 0, &e), 0xC0000103);
  // A root handle and relative paths.
  uint64_t sub = 0, inner = 0;
  ASSERT_EQ(open("sub", read_write, 7, sync_io | 1, 2, &sub), ok);
  // Created relative to the handle of "sub". The open of "sub\X" below proves where it went, and
  // the listing that the name keeps the letter case it was created with.
  ASSERT_EQ(open("x", read_write, 7, sync_io, 2, &inner, nullptr, sub), ok);
  EXPECT_EQ(open("x", read_write, 7, sync_io, 1, &inner, nullptr, f), 0xC0000103);
  EXPECT_EQ(open("x", read_write, 7, sync_io, 1, &inner, nullptr, 999999), 0xC0000008);
  uint64_t again = 0;
  EXPECT_EQ(open("sub\\X", read_write, 7, sync_io, 1, &again), ok);
  ASSERT_EQ(zent_storage_directory(d, sub, nullptr, 0, &e), ok);
  EXPECT_STREQ(e.name, "x");
}

TEST_F(Ram, RenameChecksOpenPathsIgnoringCase) {
  uint64_t a = make("a", "1");
  uint64_t b = make("b", "2");
  // The target is open, so even permission to replace (the last argument) does not help, in either
  // letter case.
  EXPECT_EQ(zent_storage_file_rename(d, a, 0, "b", 1), sharing);
  EXPECT_EQ(zent_storage_file_rename(d, a, 0, "B", 1), sharing);
  zent_storage_file_close(d, b);
  uint64_t a2 = 0;
  ASSERT_EQ(open("A", file_read_data, 7, 0, 1, &a2), ok);
  EXPECT_EQ(zent_storage_file_rename(d, a, 0, "A", 0), ok);  // own name, other case
  // "b" is closed now but still exists: without permission to replace this is a name collision,
  // with it the old file gives way.
  EXPECT_EQ(zent_storage_file_rename(d, a, 0, "b", 0), 0xC0000035);
  EXPECT_EQ(zent_storage_file_rename(d, a, 0, "b", 1), ok);
  EXPECT_EQ(contents(a2), "1");
  uint64_t again = 0;
  EXPECT_EQ(open("b", file_read_data, 7, 0, 1, &again), ok);
  // Both handles now carry the new path: renaming another file onto it is refused.
  uint64_t c = make("c");
  EXPECT_EQ(zent_storage_file_rename(d, c, 0, "B", 1), sharing);
  EXPECT_EQ(zent_storage_file_rename(d, c, 0, "sub\\c", 0), 0xC0000034);  // the parent is missing
}

// Handles open below a renamed directory follow it, whatever letter case they were
// opened with: paths joined to them, and renames through them, land in the new place.
TEST_F(Ram, HandlesBelowARenamedDirectoryFollowIt) {
  uint64_t a = 0, b = 0, look_alike = 0;
  ASSERT_EQ(open("a", read_write | delete_right, 7, sync_io | 1, 2, &a), ok);
  ASSERT_EQ(open("A\\b", read_write, 7, sync_io | 1, 2, &b), ok);
  // Its path begins with the same letter as "a" but without a separator after it. Comparing bare
  // prefixes would carry it along by mistake; the last two opens check that it stayed.
  ASSERT_EQ(open("ab", read_write, 7, sync_io | 1, 2, &look_alike), ok);  // not below "a"
  uint64_t f = make("a\\B\\f", "data");
  ASSERT_EQ(zent_storage_file_rename(d, a, 0, "c", 0), ok);
  uint64_t x = 0, probe = 0;
  EXPECT_EQ(open("x", read_write, 7, sync_io, 2, &x, nullptr, b), ok);
  EXPECT_EQ(open("c\\b\\x", file_read_data, 7, 0, 1, &probe), ok);
  // Renames relative to b, so the file lands in b's new place. The handle f was opened as "a\B\f"
  // and goes on reading the same data.
  EXPECT_EQ(zent_storage_file_rename(d, f, b, "g", 0), ok);
  EXPECT_EQ(open("c\\b\\g", file_read_data, 7, 0, 1, &probe), ok);
  EXPECT_EQ(contents(f), "data");
  // A second rename carries them again.
  ASSERT_EQ(zent_storage_file_rename(d, a, 0, "e", 0), ok);
  EXPECT_EQ(open("y", read_write, 7, sync_io, 2, &x, nullptr, b), ok);
  EXPECT_EQ(open("e\\b\\y", file_read_data, 7, 0, 1, &probe), ok);
  EXPECT_EQ(open("z", read_write, 7, sync_io, 2, &x, nullptr, look_alike), ok);
  EXPECT_EQ(open("ab\\z", file_read_data, 7, 0, 1, &probe), ok);
}

TEST_F(Ram, MetadataAndInfoRecord) {
  uint64_t h = make("f", "xyz");
  // Pairs of time and date for creation, last write and last access. A zero here is expected back
  // as zero, whereas zero attributes in the second call mean keep the old ones.
  const uint16_t times[6] = {0x1000, 0x2000, 0, 0x4000, 0, 0x6000};
  ASSERT_EQ(zent_storage_file_metadata(d, h, 0x22, times), ok);
  auto i = info(h);
  EXPECT_EQ(i.attributes, 0x22u);
  EXPECT_EQ(i.creation_time, 0x1000);
  EXPECT_EQ(i.creation_date, 0x2000);
  EXPECT_EQ(i.last_write_time, 0);
  EXPECT_EQ(i.last_access_date, 0x6000);
  ASSERT_EQ(zent_storage_file_metadata(d, h, 0, times), ok);  // attributes kept
  EXPECT_EQ(info(h).attributes, 0x22u);
  EXPECT_EQ(i.directory, 0u);
  EXPECT_EQ(i.reserved, 0u);
  EXPECT_EQ(i.end_of_file, 3u);
}

TEST_F(Ram, ClearCacheAndStatistics) {
  uint64_t dir = 0;
  ASSERT_EQ(open("dir", read_write, 7, sync_io | 1, 2, &dir), ok);
  zent_storage_file_close(d, dir);
  uint64_t f = make("dir\\x", "data");
  // One open file anywhere below the root blocks the clearing.
  EXPECT_EQ(zent_storage_clear_cache(d, 3), sharing);
  zent_storage_file_close(d, f);
  uint64_t s = 0;
  ASSERT_EQ(open("dir\\sub", read_write, 7, sync_io | 1, 2, &s), ok);
  zent_storage_file_close(d, s);
  uint64_t ro = make("ro", "keep");
  const uint16_t times[6] = {};
  // The read-only mark must not save this file from being cleared.
  ASSERT_EQ(zent_storage_file_metadata(d, ro, 0x01, times), ok);
  zent_storage_file_close(d, ro);
  uint64_t root = 0;
  ASSERT_EQ(open("", 0x100001, 7, 0x21, 1, &root), ok);  // a root handle does not block clearing
  EXPECT_EQ(zent_storage_clear_cache(d, 4), denied);
  ASSERT_EQ(zent_storage_clear_cache(d, 3), ok);
  struct zent_storage_dir_entry e{};
  // The root handle from before the clearing still works and now finds nothing.
  EXPECT_EQ(zent_storage_directory(d, root, "*", 0, &e), 0xC000000F);
  uint64_t clusters = 0, free_clusters = 0;
  uint32_t bytes = 0;
  ASSERT_EQ(zent_storage_capacity(d, 3, &clusters, &free_clusters, &bytes), ok);
  EXPECT_EQ(free_clusters, clusters - 1);
  EXPECT_EQ(zent_storage_capacity(d, 4, &clusters, &free_clusters, &bytes), denied);
  uint64_t resident = 0, read = 0, written = 0;
  ASSERT_EQ(zent_storage_ram_stats(d, &resident, &read, &written), ok);
  EXPECT_GT(read, 0u);
  // At least the superblock (4096), the table (4096) and the root cluster (16384) have been
  // written, 24576 bytes together. Resident memory is counted in units of 16 KiB and cannot exceed
  // the volume.
  EXPECT_GE(written, 4096u + 4096 + 16384);
  EXPECT_EQ(resident % 16384, 0u);
  EXPECT_LE(resident, uint64_t(4) << 20);
}

TEST_F(Ram, PartitionFullAndForeignHandles) {
  uint64_t h = make("big");
  // 8 MiB cannot fit into a 4 MiB volume. The size must stay 0: a failed resize leaves no partial
  // growth.
  EXPECT_EQ(zent_storage_file_resize(d, h, 8u << 20, 0), 0xC000007F);
  EXPECT_EQ(this->info(h).end_of_file, 0u);
  char err[128];
  zent_storage_disk* other = zent_storage_open_ram_cache(3, 1 << 20, err, sizeof err);
  ASSERT_NE(other, nullptr);
  struct zent_storage_file_info i{};
  // Handles belong to the disk object that gave them out; the other one has opened none and must
  // refuse the number.
  EXPECT_EQ(zent_storage_file_info(other, h, &i), 0xC0000008);
  EXPECT_EQ(zent_storage_destroy(other), ok);
}

}  // namespace

namespace {

// An entry that vanished under its handle (here overwritten through the raw block
// interface) gives 0xC0000056 to calls on the handle; closing still releases it.
TEST_F(Ram, VanishedEntryStillCloses) {
  uint64_t h = make("f", "abc");
  // A 4 MiB RAM partition: superblock, one 4 KiB table, then the root cluster.
  const uint8_t deleted = 0xE5;
  // The superblock and the table take 4096 bytes each, so the root directory begins at 8192. The
  // only file has the first entry there, and 0xE5 in its first byte marks the entry as deleted.
  ASSERT_EQ(zent_storage_write_blocks(d, 8192, &deleted, 1), ok);
  struct zent_storage_file_info i{};
  EXPECT_EQ(zent_storage_file_info(d, h, &i), 0xC0000056);
  EXPECT_EQ(zent_storage_file_close(d, h), ok);
  // Invalid handle on the second close shows that the first one did release it.
  EXPECT_EQ(zent_storage_file_close(d, h), 0xC0000008);
}

}  // namespace

#include <thread>

namespace {

// Calls on one disk object from several threads are serialised by its mutex.
TEST_F(Ram, ThreadsShareOneDisk) {
  std::vector<std::thread> threads;
  std::vector<uint64_t> handles;
  // The files are made before any thread starts and each thread writes only its own, so what they
  // share is the disk object.
  for (int t = 0; t < 4; ++t) handles.push_back(make("t" + std::to_string(t)));
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      const auto data = pattern_bytes(uint64_t(t), 3000);
      for (int i = 0; i < 40; ++i) {
        uint32_t n = 0;
        // Blocks of 3000 bytes do not line up with clusters: the sixth covers 15000 to 17999 and
        // crosses 16384. The four files grow at the same time, so a mix-up in handing out clusters
        // would show in the contents.
        EXPECT_EQ(zent_storage_file_write(d, handles[t], uint64_t(i) * 3000, data.data(), 3000, &n), ok);
        uint64_t extra = 0;
        // Opening and closing root handles changes the handle table while the other threads write.
        EXPECT_EQ(open("", 0x100001, 7, 0x21, 1, &extra), ok);
        EXPECT_EQ(zent_storage_file_close(d, extra), ok);
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    const auto data = pattern_bytes(uint64_t(t), 3000);
    const auto all = read_all(d, handles[t]);
    // Fatal on purpose: with fewer than 40 x 3000 bytes the comparisons below would read past the
    // end.
    ASSERT_EQ(all.size(), 120000u);
    for (int i = 0; i < 40; ++i)
      EXPECT_TRUE(std::equal(data.begin(), data.end(), all.begin() + i * 3000)) << t << " " << i;
  }
}

}  // namespace

#include <csignal>
#include <sys/resource.h>

namespace {

// After a failed host write every later write and flush of the disk object reports an
// I/O error, reads keep working, and destroying it reports the failed flush.
TEST(FlatInterface, FailedImageStaysFailed) {
  Scratch s;
  const std::string raw = s.path("disk.img"), img = s.path("disk.qcow2");
  make_disk(s, raw, R"({"partitions":{"3":{"root":[{"name":"keep","data":"still here"}]}}})");
  // A qcow2 file grows as clusters are first written, so a limit on the host file's size can make
  // a write fail.
  must("qemu-img convert -f raw -O qcow2 '" + raw + "' '" + img + "'");
  zent_storage_disk* d = open_disk(img);
  ASSERT_NE(d, nullptr);
  uint64_t h = 0, keep = 0;
  ASSERT_EQ(open_file(d, 3, "big", read_write, 0, sync_io, 2, &h), 0u);
  ASSERT_EQ(open_file(d, 3, "keep", 0x80100000, 7, sync_io, 1, &keep), 0u);
  const auto data = pattern_bytes(3, 1 << 20);
  // The default action of this signal ends the process. When it is ignored, a write beyond the
  // limit fails with an error instead.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit limit = old;
  // The limit is the file's present size: writes inside it still work and growth fails. Only the
  // soft limit is lowered, so it can be raised again afterwards.
  limit.rlim_cur = read_file(img).size();
  ::setrlimit(RLIMIT_FSIZE, &limit);
  uint32_t n = 0;
  const uint32_t failed = zent_storage_file_write(d, h, 0, data.data(), uint32_t(data.size()), &n);
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(failed, 0xC0000185);
  // The limit is already lifted, so the host would accept this byte. The error comes from the disk
  // object remembering its failure.
  EXPECT_EQ(zent_storage_file_write(d, h, 0, "x", 1, &n), 0xC0000185);
  EXPECT_EQ(zent_storage_flush(d), 0xC0000185);
  EXPECT_EQ(zent_storage_write_blocks(d, 0, "x", 1), 0xC0000185);
  // This handle was opened before the failure and must still read its data.
  const auto back = read_all(d, keep);
  EXPECT_EQ(std::string(back.begin(), back.end()), "still here");
  EXPECT_EQ(zent_storage_destroy(d), 0xC0000185);
  // The failed image is also refused when it is opened again.
  EXPECT_EQ(open_error(img), dirty_refusal(img));
}

}  // namespace
