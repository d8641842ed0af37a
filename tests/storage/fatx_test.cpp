// FATX layout and volume operations, against images written and read by an independent
// Python implementation of the on-disk format.
#include <gtest/gtest.h>

#include "disk_image.h"
#include "errors.h"
#include "fatx_volume.h"
#include "storage_support.h"

using namespace storage_test;
using namespace zent::storage;

namespace {

// The message and status a mount or operation fails with ("" when it succeeds).
template <class F>
std::string failure(F&& f, uint32_t* code = nullptr) {
  // Success leaves *code alone, so a caller that reuses one variable has to reset it itself or it
  // will still see the status of the previous failure. FileError is the one type caught; anything
  // else escapes and fails the test. The text is copied into the returned string while the
  // exception is still alive.
  try {
    f();
  } catch (const FileError& e) {
    if (code) *code = e.code();
    return e.what();
  }
  return "";
}

// A scratch image that is a single partition from byte 0 to its capacity. Member order matters:
// path is computed from scratch, and destruction runs from the bottom up, so the volume goes
// before the image it was mounted on.
struct Lone {
  Scratch scratch;
  std::string path;
  std::unique_ptr<DiskImage> image;
  std::unique_ptr<FatxVolume> volume;

  explicit Lone(const std::string& layout, bool writable = true) : path(scratch.path("part.img")) {
    make_partition(scratch, path, layout);
    image = std::make_unique<DiskImage>(path, writable);
  }
  // Kept apart from the constructor so that a test can alter or reopen the image first, or catch
  // the refusal through mount_error().
  void mount() { volume = std::make_unique<FatxVolume>(*image, 0, image->capacity()); }
  std::string mount_error() {
    return failure([&] { mount(); });
  }
};

// The strings are borrowed, not owned: whatever layout points to has to live until the last
// parameterised test has run.
struct AdmissionCase {
  const char* name;
  const char* layout;
  const char* message;  // "" = admitted
};

// Wraps a leaf file in depth - 1 directories, so the leaf itself sits at the given depth:
// nested(3) yields d1, then d0, then leaf. The image is 4 MiB, or 256 clusters of 16384 bytes,
// because each directory takes a cluster and the 64 clusters of a 1 MiB image could not hold 127
// of them.
std::string nested(int depth) {
  std::string s = "{\"name\":\"leaf\"}";
  for (int i = 0; i < depth - 1; ++i)
    s = "{\"name\":\"d" + std::to_string(i) + "\",\"dir\":true,\"children\":[" + s + "]}";
  return "{\"size\":4194304,\"root\":[" + s + "]}";
}

// These have to stay above the admissions table: objects in one source file are initialised in
// order, and the table stores their c_str() pointers.
const std::string depth_128 = nested(128);
const std::string depth_129 = nested(129);

// Files get clusters from 2 upwards, so the "fat" overrides can name them. In "cycle", 20000 bytes
// take clusters 2 and 3, and entry 3 is pointed back at 2. In "fat16_reserved_value" and
// "fat16_end_fff8", 65527 is refused as a link while 65528 ends a chain. The hidden pair x and X
// would be refused as duplicates if the scan went on past the end marker, so admission shows that
// it stops there.
const AdmissionCase admissions[] = {
    {"plain",
     R"({"size":1048576,"root":[{"name":"a","data":"x"},{"name":"D","dir":true,"children":[{"name":"b","data":{"repeat":7,"count":40000}}]}]})",
     ""},
    {"cycle", R"({"size":1048576,"root":[{"name":"a","data":{"repeat":1,"count":20000}}],"fat":{"3":2}})",
     "Invalid/cyclic FATX chain"},
    {"chain_outside", R"({"size":1048576,"root":[{"name":"a","data":{"repeat":1,"count":20000}}],"fat":{"3":4000}})",
     "Invalid/cyclic FATX chain"},
    {"fat16_reserved_value",
     R"({"size":1048576,"root":[{"name":"a","data":{"repeat":1,"count":20000}}],"fat":{"2":65527}})",
     "Incomplete FATX cluster chain"},
    {"fat16_free_in_chain", R"({"size":1048576,"root":[{"name":"a","data":{"repeat":1,"count":20000}}],"fat":{"2":0}})",
     "Incomplete FATX cluster chain"},
    {"fat16_end_fff8", R"({"size":1048576,"root":[{"name":"a","data":{"repeat":1,"count":16384}}],"fat":{"2":65528}})",
     ""},
    {"cross_link", R"({"size":1048576,"root":[{"name":"a","data":"x"},{"name":"b","data":"y","chain":[2]}]})",
     "Cross-linked FATX files/directories"},
    {"case_duplicate", R"({"size":1048576,"root":[{"name":"Save"},{"name":"sAVE"}]})",
     "Invalid or duplicate FATX directory entry"},
    {"high_bytes_distinct", R"({"size":1048576,"root":[{"name":"\u00e9"},{"name":"\u00c9"}]})", ""},
    {"dot_name", R"({"size":1048576,"root":[{"name":".."}]})", "Invalid or duplicate FATX directory entry"},
    {"slash_name", R"({"size":1048576,"root":[{"name":"a/b"}]})", "Invalid or duplicate FATX directory entry"},
    {"directory_without_cluster", R"({"size":1048576,"root":[{"name":"d","dir":true,"first":0}]})",
     "FATX entry length exceeds its allocation"},
    {"size_past_chain", R"({"size":1048576,"root":[{"name":"f","data":"x","size":16385}]})",
     "FATX entry length exceeds its allocation"},
    {"empty_file_no_cluster", R"({"size":1048576,"root":[{"name":"f"}]})", ""},
    {"end_marker_hides_later_clusters",
     R"({"size":1048576,"root":[{"name":"d","dir":true,"clusters":2,"hidden":[{"name":"x"},{"name":"X"}]}]})", ""},
    {"depth_128", depth_128.c_str(), ""},
    {"depth_129", depth_129.c_str(), "FATX tree exceeds admission limit"},
};

class Admission : public testing::TestWithParam<AdmissionCase> {};

TEST_P(Admission, MountsOrRefuses) {
  // Opened read-only, so the admission check has to manage without writing to the image.
  Lone lone(GetParam().layout, false);
  uint32_t code = 0;
  const std::string message = failure([&] { lone.mount(); }, &code);
  EXPECT_EQ(message, GetParam().message);
  // An admitted image has no status to compare; every refusal in the table has to carry the same
  // corrupt-disk status, whatever its message.
  if (!message.empty()) EXPECT_EQ(code, XBOX_STATUS_DISK_CORRUPT_ERROR);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Partitions, Admission, testing::ValuesIn(admissions),
                         [](const testing::TestParamInfo<AdmissionCase>& p) { return std::string(p.param.name); });

TEST(Mount, SuperblockAndGeometryChecks) {
  Lone lone(R"({"size":1048576})", false);
  // Starts half-way into the 1048576-byte image and asks for 512 bytes more than the other half
  // holds: 524288 + 524800 = 1049088.
  EXPECT_EQ(failure([&] { FatxVolume(*lone.image, 0x80000, 0x80000 + 512); }), "FATX partition outside disk");
  EXPECT_EQ(failure([&] { FatxVolume(*lone.image, 0, 4096); }), "FATX partition outside disk");
  // Each call builds a fresh image, so the patched bytes are its sole damage and one refusal
  // cannot mask another.
  auto patched = [&](uint64_t at, std::vector<uint8_t> bytes) {
    Lone l(R"({"size":1048576})");
    // Closed before the bytes change underneath it; the mount then goes through a new DiskImage
    // that opens the file after the patch.
    l.image.reset();
    patch_file(l.path, at, bytes);
    l.image = std::make_unique<DiskImage>(l.path, false);
    return l.mount_error();
  };
  EXPECT_EQ(patched(0, {'F', 'A', 'T', 'Y'}), "Missing original Xbox FATX partition");
  EXPECT_EQ(patched(8, {3, 0, 0, 0}), "Invalid FATX cluster size");
  EXPECT_EQ(patched(8, {0, 1, 0, 0}), "Invalid FATX cluster size");
  EXPECT_EQ(patched(12, {0, 0, 0, 0}), "Invalid FATX root or allocation capacity");
  EXPECT_EQ(patched(12, {0xFF, 0, 0, 0}), "Invalid FATX root or allocation capacity");
}

// 65518 raw clusters keep a 16-bit table; one more needs a 32-bit one.
TEST(Mount, TableWidthBoundary) {
  // The partition size is the cluster count times 512, which puts the two images one cluster apart
  // on either side of the boundary.
  for (auto [clusters, width] : {std::pair<uint64_t, uint32_t>{65518, 2}, {65519, 4}}) {
    Lone lone(R"({"size":)" + std::to_string(clusters * 512) +
              R"(,"cluster":512,"root":[{"name":"f","data":{"repeat":3,"count":3000}}]})");
    lone.mount();
    EXPECT_EQ(lone.volume->fat_width(), width);
    std::vector<uint8_t> buf(3000);
    // 3000 bytes span six 512-byte clusters, so the read has to follow links in the table at both
    // widths, not just report the width.
    EXPECT_EQ(lone.volume->read(lone.volume->lookup("F"), 0, buf.data(), buf.size()), 3000u);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 3; }));
  }
}

struct PathCase {
  const char* path;
  uint32_t code;
  const char* message;
};

// Creation is stricter than admission: a name with bytes above ASCII is accepted when already on
// disk, but refused here. The name made of digits is 43 bytes long, one over the limit checked at
// the end of the test.
const PathCase path_cases[] = {
    {"ok.txt", 0, ""},
    {"trailing.", XBOX_STATUS_OBJECT_NAME_INVALID, "Invalid FATX path component"},
    {"trailing ", XBOX_STATUS_OBJECT_NAME_INVALID, "Invalid FATX path component"},
    {"..", XBOX_STATUS_OBJECT_NAME_INVALID, "Invalid FATX path component"},
    {"\\lead", XBOX_STATUS_OBJECT_NAME_INVALID, "Invalid FATX path component"},
    {"a\\\\b", XBOX_STATUS_OBJECT_NAME_INVALID, "Invalid FATX path component"},
    {"0123456789012345678901234567890123456789012", XBOX_STATUS_OBJECT_NAME_INVALID, "Invalid FATX path component"},
    {"what?", XBOX_STATUS_OBJECT_NAME_INVALID, "Unsupported FATX filename"},
    {"a:b", XBOX_STATUS_OBJECT_NAME_INVALID, "Unsupported FATX filename"},
    {"tab\there", XBOX_STATUS_OBJECT_NAME_INVALID, "Unsupported FATX filename"},
    {"caf\xc3\xa9", XBOX_STATUS_OBJECT_NAME_INVALID, "Unsupported FATX filename"},
    {"", XBOX_STATUS_OBJECT_NAME_INVALID, "Cannot create FATX root"},
    {"missing\\x", XBOX_STATUS_OBJECT_NAME_NOT_FOUND, "FATX file/path not found"},  // the parent is looked up
    {"file\\x", XBOX_STATUS_NOT_A_DIRECTORY, "FATX handle is not a directory"},
};

TEST(Operations, PathRules) {
  Lone lone(R"({"size":1048576,"root":[{"name":"file","data":"x"}]})");
  lone.mount();
  for (const auto& c : path_cases) {
    // Reset for each path, because failure() does not write it on success and "ok.txt" expects 0.
    uint32_t code = 0;
    EXPECT_EQ(failure([&] { lone.volume->create(c.path, false, 0); }, &code), c.message) << c.path;
    EXPECT_EQ(code, c.code) << c.path;
  }
  // 42 bytes is the longest name.
  EXPECT_EQ(failure([&] { lone.volume->create(std::string(42, 'n'), false, 0); }), "");
}

TEST(Operations, NamesIgnoreAsciiCaseOnly) {
  Lone lone(R"({"size":1048576,"root":[{"name":"saves","dir":true,"children":[{"name":"slot1","data":"abc"}]}]})");
  lone.mount();
  const FatxEntry e = lone.volume->lookup("SAVES\\Slot1");
  // The lookup matches without regard to case, but the entry keeps the spelling stored on disk.
  EXPECT_EQ(e.name(), "slot1");
  uint32_t code = 0;
  EXPECT_EQ(failure([&] { lone.volume->create("Saves\\SLOT1", false, 0); }, &code), "FATX name already exists");
  EXPECT_EQ(code, XBOX_STATUS_OBJECT_NAME_COLLISION);
  // The new name matches the entry being renamed, and replace is false, so the collision check has
  // to leave out the entry itself.
  FatxEntry f = lone.volume->lookup("saves\\slot1");
  lone.volume->rename(f, "saves\\SLOT1", false);  // only the stored case changes
  EXPECT_EQ(lone.volume->lookup("saves\\slot1").name(), "SLOT1");
}

TEST(Operations, FullDirectoryGrowsByOneCluster) {
  Lone lone(R"({"size":1048576,"cluster":512})");
  lone.mount();
  for (int i = 0; i < 9; ++i) lone.volume->create("f" + std::to_string(i), false, 0);
  // A directory entry takes 64 bytes, so a 512-byte cluster holds eight; the ninth file forces a
  // second cluster onto the root chain.
  EXPECT_EQ(lone.volume->chain(lone.volume->root().cluster()).size(), 2u);
  EXPECT_EQ(lone.volume->list(lone.volume->root()).size(), 9u);
  // The volume was mounted on this image and must not be used from here on.
  lone.image.reset();
  // Comparing lengths is enough to count the files without relying on their order: all nine names
  // have two characters, so their listing lines are equally long.
  EXPECT_EQ(
      python_listing(lone.path, 0).size(),
      9u * std::string("F\tf0\t0\t0\te3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\t0,0,0,0,0,0\n")
               .size());
}

TEST(Operations, SparseWriteZeroFills) {
  Lone lone(R"({"size":1048576,"root":[{"name":"f"}]})");
  lone.mount();
  FatxEntry f = lone.volume->lookup("f");
  const uint8_t one = 0x5A;
  EXPECT_EQ(lone.volume->write(f, 100000, &one, 1), 1u);
  EXPECT_EQ(f.size(), 100001u);
  // 100001 bytes at 16384 per cluster round up to 7, so the gap is backed by real clusters rather
  // than left as a hole.
  EXPECT_EQ(lone.volume->chain(f.cluster()).size(), 7u);
  // Prefilled with a non-zero value, so a byte that read() fails to deliver cannot pass for a
  // zeroed one.
  std::vector<uint8_t> back(100001, 0x77);
  lone.volume->read(f, 0, back.data(), back.size());
  EXPECT_TRUE(std::all_of(back.begin(), back.end() - 1, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(back.back(), 0x5A);
  uint32_t code = 0;
  // The last byte would lie at offset 0xFFFFFFFF and make the size 2^32, one more than a 32-bit
  // size field can hold.
  EXPECT_EQ(failure([&] { lone.volume->write(f, 0xFFFFFFFF, &one, 1); }, &code), "FATX file is too large");
  EXPECT_EQ(code, XBOX_STATUS_DISK_FULL);
  // An empty write at the same offset succeeds with 0 bytes: with nothing to store, the size limit
  // does not apply.
  EXPECT_EQ(lone.volume->write(f, 0xFFFFFFFF, &one, 0), 0u);
}

// Growth must not expose old bytes of clusters that already belonged to the file past
// its end (an image written elsewhere may keep a chain longer than the size).
TEST(Operations, GrowthZeroesEveryOldClusterPastTheEnd) {
  Lone lone(R"({"size":1048576,"root":[{"name":"f","data":{"repeat":170,"count":49152},"size":1}]})");
  lone.mount();
  FatxEntry f = lone.volume->lookup("f");
  // 49152 bytes are exactly three clusters of 16384, all filled with 170, while the size says 1.
  // Only byte 0 is valid content.
  ASSERT_EQ(lone.volume->chain(f.cluster()).size(), 3u);
  const uint8_t one = 1;
  // Offset 40000 falls in the third cluster, so the growth has to zero the rest of the first, all
  // of the second and the start of the third.
  lone.volume->write(f, 40000, &one, 1);
  std::vector<uint8_t> back(40001);
  lone.volume->read(f, 0, back.data(), back.size());
  EXPECT_EQ(back[0], 170);
  EXPECT_TRUE(std::all_of(back.begin() + 1, back.end() - 1, [](uint8_t b) { return b == 0; }));
  // Resize as well as write.
  lone.volume->resize(f, 1);
  // Looked up afresh so that f matches the entry on disk. The reserve then guarantees three
  // clusters while the size stays 1, which makes the resize to 30000 grow inside clusters the file
  // already owns.
  f = lone.volume->lookup("f");
  lone.volume->reserve(f, 49152);
  lone.volume->resize(f, 30000);
  std::vector<uint8_t> again(30000);
  lone.volume->read(f, 0, again.data(), again.size());
  EXPECT_TRUE(std::all_of(again.begin() + 1, again.end(), [](uint8_t b) { return b == 0; }));
}

// Taking the last slot of a cluster must keep the directory's end inside the chain:
// entries that sat in later clusters behind the end marker were never admitted.
TEST(Operations, LastSlotOfClusterKeepsOldEntriesHidden) {
  // Seven entries leave one free slot in the first 512-byte cluster, and that slot holds the end
  // marker. The second cluster holds ghost and A; the latter would clash with a if it ever became
  // visible.
  Lone lone(R"({"size":1048576,"cluster":512,"root_clusters":2,
                 "root":[{"name":"a"},{"name":"b"},{"name":"c"},{"name":"d"},{"name":"e"},{"name":"f"},{"name":"g"}],
                 "root_hidden":[{"name":"ghost","data":"boo"},{"name":"A"}]})");
  lone.mount();
  // Overwrites the end marker in the eighth slot. Without a new end at the start of the second
  // cluster, the scan would run on into ghost and A.
  lone.volume->create("h", false, 0);
  const auto names = lone.volume->list(lone.volume->root());
  ASSERT_EQ(names.size(), 8u);
  EXPECT_EQ(names.back().name(), "h");
  lone.volume->create("i", false, 0);  // goes into the second cluster
  EXPECT_EQ(lone.volume->list(lone.volume->root()).size(), 9u);
  // The volume goes first, then its image; the reopened file is admitted from what is on disk, not
  // from state held in memory.
  lone.volume.reset();
  lone.image.reset();
  lone.image = std::make_unique<DiskImage>(lone.path, false);
  EXPECT_EQ(lone.mount_error(), "");
  EXPECT_EQ(python_listing(lone.path, 0).find("ghost"), std::string::npos);
}

TEST(Operations, ResizeReserveAndRemove) {
  Lone lone(R"({"size":1048576,"root":[{"name":"f","data":{"repeat":1,"count":50000}},
                 {"name":"ro","attrs":1,"data":"x"},{"name":"d","dir":true}]})");
  lone.mount();
  // Counted while f still holds its 4 clusters (50000 bytes at 16384 each).
  const uint32_t free0 = lone.volume->free_clusters();
  FatxEntry f = lone.volume->lookup("f");
  lone.volume->reserve(f, 100000);  // 7 clusters, size kept
  EXPECT_EQ(f.size(), 50000u);
  EXPECT_EQ(lone.volume->chain(f.cluster()).size(), 7u);
  lone.volume->resize(f, 0);
  EXPECT_EQ(f.cluster(), 0u);
  // All 7 clusters come back, including the 3 that were merely reserved: free0 - 3 + 7 = free0 +
  // 4.
  EXPECT_EQ(lone.volume->free_clusters(), free0 + 4);
  uint32_t code = 0;
  FatxEntry ro = lone.volume->lookup("ro");
  EXPECT_EQ(failure([&] { lone.volume->remove(ro); }, &code), "Cannot delete protected FATX entry");
  EXPECT_EQ(code, XBOX_STATUS_ACCESS_DENIED);
  FatxEntry root = lone.volume->root();
  EXPECT_EQ(failure([&] { lone.volume->remove(root); }), "Cannot delete protected FATX entry");
  // A directory holding only deleted slots is empty.
  lone.volume->create("d\\tmp", false, 0);
  // Looked up after the create, so d reflects the directory as it is with tmp inside.
  FatxEntry d = lone.volume->lookup("d");
  EXPECT_EQ(failure([&] { lone.volume->remove(d); }, &code), "FATX directory is not empty");
  EXPECT_EQ(code, XBOX_STATUS_DIRECTORY_NOT_EMPTY);
  FatxEntry tmp = lone.volume->lookup("d\\tmp");
  lone.volume->remove(tmp);
  EXPECT_EQ(failure([&] { lone.volume->remove(d); }), "");
  EXPECT_EQ(failure([&] { lone.volume->lookup("d"); }, &code), "FATX file/path not found");
  EXPECT_EQ(code, XBOX_STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST(Operations, RenameRules) {
  Lone lone(
      R"({"size":1048576,"root":[{"name":"a","data":"1"},{"name":"b","data":"22"},{"name":"d","dir":true,"children":[{"name":"x"}]}]})");
  lone.mount();
  FatxEntry a = lone.volume->lookup("a");
  uint32_t code = 0;
  // "B" collides with b because names are compared without regard to ASCII case.
  EXPECT_EQ(failure([&] { lone.volume->rename(a, "B", false); }, &code), "FATX destination exists");
  EXPECT_EQ(code, XBOX_STATUS_OBJECT_NAME_COLLISION);
  // Allowing replacement does not let a file take the place of a directory.
  EXPECT_EQ(failure([&] { lone.volume->rename(a, "d", true); }, &code), "Cannot replace a different FATX entry type");
  EXPECT_EQ(failure([&] { lone.volume->rename(a, "d\\a", false); }, &code),
            "Cross-directory FATX rename is unsupported");
  EXPECT_EQ(code, XBOX_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(failure([&] { lone.volume->rename(a, "", false); }, &code), "Invalid FATX rename");
  // None of the refused renames may have changed a, since the same entry is used here. It takes
  // over the name b, and the old b disappears: three root entries become two, and reading b gives
  // the single byte '1' instead of "22".
  lone.volume->rename(a, "b", true);
  EXPECT_EQ(lone.volume->list(lone.volume->root()).size(), 2u);
  std::vector<uint8_t> buf(4);
  EXPECT_EQ(lone.volume->read(lone.volume->lookup("b"), 0, buf.data(), 4), 1u);
  EXPECT_EQ(buf[0], '1');
}

TEST(Operations, MetadataKeepsZeroTimeWords) {
  Lone lone(R"({"size":1048576,"root":[{"name":"f","times":[1,2,3,4,5,6]}]})");
  lone.mount();
  FatxEntry f = lone.volume->lookup("f");
  const uint16_t zeros[6] = {};
  // 0x12 loses its directory bit 0x10 and is stored as 0x02; the six zero words leave the times 1
  // to 6 as they were.
  lone.volume->metadata(f, 0x12, zeros);  // directory bit is never taken from the caller
  f = lone.volume->lookup("f");
  EXPECT_EQ(f.attributes(), 0x02);
  const uint16_t some[6] = {0, 20, 0, 40, 0, 60};
  lone.volume->metadata(f, 0x21, some);
  f = lone.volume->lookup("f");
  // Zero means keep, word by word: 1 to 6 combined with 0, 20, 0, 40, 0, 60 gives 1, 20, 3, 40, 5,
  // 60.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(f.time_word(i), (i % 2) ? some[i] : i + 1);
  FatxEntry root = lone.volume->root();
  EXPECT_EQ(failure([&] { lone.volume->metadata(root, 0, some); }), "Cannot change a FATX root entry");
}

// First fit on host images, next fit on RAM disks.
TEST(Operations, AllocationOrder) {
  Lone lone(R"({"size":1048576})");
  lone.mount();
  const uint32_t a = lone.volume->allocate(false), b = lone.volume->allocate(false);
  // Writing 0 into its table entry frees cluster a. First fit returns to it at once, even though b
  // was handed out later.
  lone.volume->fat(a, 0);
  EXPECT_EQ(lone.volume->allocate(false), a);
  (void)b;
  // The constructor that takes a size makes a RAM disk. It receives a byte copy of the host image,
  // so the same FATX volume is mounted on both kinds of disk.
  DiskImage ram(0x100000);
  std::vector<uint8_t> block(0x100000);
  lone.image->read(0, block.data(), block.size());
  ram.write(0, block.data(), block.size());
  FatxVolume rv(ram, 0, 0x100000);
  const uint32_t c = rv.allocate(false), d = rv.allocate(false);
  rv.fat(c, 0);
  // Next fit carries on after d although c, which lies before it, has just been freed.
  EXPECT_EQ(rv.allocate(false), d + 1);
}

// Images the library writes read back in the Python reader, whole disk.
TEST(WholeDisk, LibraryAndPythonAgree) {
  Scratch s;
  const std::string img = s.path("disk.img");
  make_disk(s, img, R"({"partitions":{"1":{"root":[{"name":"big","data":{"seed":5,"count":300000}}]},
        "3":{"root":[{"name":"TDATA","dir":true,"children":[{"name":"4d530064","dir":true,"children":[{"name":"save.dat","data":"hello","times":[100,200,300,400,500,600]}]}]}]}}})");
  auto* d = open_disk(img);
  ASSERT_NE(d, nullptr);
  // Compared before any change as well, so a mismatch further down points to the writes and not to
  // how the two readers list an image.
  for (int p : {1, 3}) EXPECT_EQ(library_listing(d, p), python_listing(img, p)) << "partition " << p;
  uint64_t h = 0;
  ASSERT_EQ(open_file(d, 3, "TDATA\\4d530064\\new", read_write, 0, sync_io, 2, &h), 0u);
  const auto data = pattern_bytes(9, 70000);
  uint32_t n = 0;
  ASSERT_EQ(zent_storage_file_write(d, h, 0, data.data(), uint32_t(data.size()), &n), 0u);
  const uint16_t times[6] = {1, 2, 3, 4, 5, 6};
  // Known attributes and times for the new file, since the listings compare these along with names
  // and contents.
  ASSERT_EQ(zent_storage_file_metadata(d, h, 0x20, times), 0u);
  ASSERT_EQ(zent_storage_file_close(d, h), 0u);
  ASSERT_EQ(open_file(d, 1, "sub", read_write, 0, sync_io | 1, 2, &h), 0u);
  ASSERT_EQ(zent_storage_file_close(d, h), 0u);
  // The Python reader opens the image while the library still has it open, so the changes must
  // have reached the host file by the time the handles are closed.
  for (int p : {1, 3}) EXPECT_EQ(library_listing(d, p), python_listing(img, p)) << "partition " << p;
  // Equal listings show that the two readers agree; finding the hash shows that what they agree on
  // is the data written above.
  EXPECT_NE(python_listing(img, 3).find(hex_sha256(data)), std::string::npos);
  EXPECT_EQ(zent_storage_destroy(d), 0u);
}

}  // namespace
