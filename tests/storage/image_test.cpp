// Disk images: QCOW2 reads and writes checked against qemu's own tools, strict admission,
// locking, RAM disks and the sticky failure state.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "disk_image.h"
#include "storage_support.h"

using namespace storage_test;
using zent::storage::DiskImage;

namespace {

uint64_t be64_at(const std::vector<uint8_t>& f, uint64_t at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | f.at(at + i);
  return v;
}

std::vector<uint8_t> be64_bytes(uint64_t v) {
  std::vector<uint8_t> out(8);
  for (int i = 7; i >= 0; --i, v >>= 8) out[i] = uint8_t(v);
  return out;
}

// The dirty bit: the low byte of the version-3 incompatible features.
int dirty_byte(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  f.seekg(79);
  return f.get();
}

std::string admission_error(const std::string& path, bool writable = false) {
  try {
    DiskImage image(path, writable);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

struct Layout {
  const char* compat;
  uint64_t cluster;
  const char* virtual_size;
};

std::string layout_name(const testing::TestParamInfo<Layout>& p) {
  return std::string(std::string(p.param.compat) == "1.1" ? "v3" : "v2") + "_c" + std::to_string(p.param.cluster);
}

const Layout layouts[] = {
    {"0.10", 512, "4M"},   {"1.1", 512, "4M"},     {"0.10", 4096, "64M"},   {"1.1", 4096, "64M"},
    {"1.1", 65536, "64M"}, {"0.10", 65536, "64M"}, {"1.1", 2097152, "64M"}, {"0.10", 2097152, "64M"},
};

class QcowLayout : public testing::TestWithParam<Layout> {
 protected:
  std::string create(const Scratch& s, const std::string& name) {
    const Layout& l = GetParam();
    const std::string path = s.path(name);
    must("qemu-img create -q -f qcow2 -o compat=" + std::string(l.compat) +
         ",cluster_size=" + std::to_string(l.cluster) + " '" + path + "' " + l.virtual_size);
    return path;
  }
  bool v3() const { return std::string(GetParam().compat) == "1.1"; }
};

// What the library reads equals what qemu wrote, including zero clusters.
TEST_P(QcowLayout, ReadsWhatQemuWrote) {
  Scratch s;
  const std::string img = create(s, "a.qcow2");
  std::string cmds = "-c 'write -P 0xab 0 100k' -c 'write -P 0x11 1M 4k' -c 'write -P 0x5c 1500k 700k'";
  if (v3()) cmds += " -c 'write -P 0x77 3M 128k' -c 'write -z 3M 64k' -c 'write -z 2M 32k'";
  must("qemu-io -f qcow2 " + cmds + " '" + img + "'");
  must("qemu-img convert -f qcow2 -O raw '" + img + "' '" + s.path("twin.raw") + "'");
  const auto expected = read_file(s.path("twin.raw"));
  DiskImage image(img, false);
  ASSERT_TRUE(image.is_qcow2());
  ASSERT_EQ(image.capacity(), expected.size());
  std::vector<uint8_t> got(expected.size());
  image.read(0, got.data(), got.size());
  EXPECT_TRUE(got == expected);
  // Unaligned pieces across cluster boundaries.
  std::vector<uint8_t> piece(7001);
  image.read(99999, piece.data(), piece.size());
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(), expected.begin() + 99999));
}

// Writes pass qemu-img check without leaks and compare equal to a raw twin.
TEST_P(QcowLayout, WritesPassQemuCheckAndCompare) {
  Scratch s;
  const std::string img = create(s, "w.qcow2");
  if (v3()) must("qemu-io -f qcow2 -c 'write -P 0x41 256k 64k' -c 'write -z 256k 64k' '" + img + "'");
  must("qemu-img convert -f qcow2 -O raw '" + img + "' '" + s.path("twin.raw") + "'");
  auto twin = read_file(s.path("twin.raw"));
  {
    DiskImage image(img, true);
    std::mt19937_64 rng(GetParam().cluster);
    for (int i = 0; i < 40; ++i) {
      const uint64_t len = 1 + rng() % (std::min<uint64_t>(3 * GetParam().cluster, 300000) + 1000);
      const uint64_t off = rng() % (twin.size() - len);
      const auto data = pattern_bytes(rng(), len);
      image.write(off, data.data(), len);
      std::copy(data.begin(), data.end(), twin.begin() + off);
    }
    // A byte written into a zero cluster that keeps its data offset: the rest of it reads 0.
    const uint8_t one = 0xEE;
    image.write(256 * 1024 + 5, &one, 1);
    twin[256 * 1024 + 5] = one;
    if (v3()) EXPECT_EQ(dirty_byte(img), 1) << "dirty bit set while writing";
    image.flush();
    if (v3()) EXPECT_EQ(dirty_byte(img), 0) << "dirty bit cleared by flush";
    std::vector<uint8_t> back(twin.size());
    image.read(0, back.data(), back.size());
    EXPECT_TRUE(back == twin);
  }
  write_file(s.path("twin.raw"), twin);
  const Result check = run("qemu-img check -f qcow2 '" + img + "'");
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_NE(check.output.find("No errors were found"), std::string::npos) << check.output;
  EXPECT_EQ(check.output.find("leaked"), std::string::npos) << check.output;
  must("qemu-img compare -f raw -F qcow2 '" + s.path("twin.raw") + "' '" + img + "'");
  EXPECT_EQ(admission_error(img, true), "") << "the written image is admitted again";
}

INSTANTIATE_TEST_SUITE_P(Layouts, QcowLayout, testing::ValuesIn(layouts), layout_name);

struct Refusal {
  const char* name;
  const char* commands;  // shell commands; IMG is the image path, DIR the scratch folder
  const char* message;
};

const Refusal refusals[] = {
    {"backing_file",
     "qemu-img create -q -f qcow2 DIR/base.qcow2 16M && qemu-img create -q -f qcow2 -b DIR/base.qcow2 -F qcow2 IMG",
     "QCOW2 backing files, encryption and snapshots are not supported"},
    // qemu-img times its key derivation by CPU usage and gives up ("Unable to get accurate
    // CPU usage") on a busy machine now and then: try again a few times.
    {"encryption",
     "for try in 1 2 3 4 5; do qemu-img create -q -f qcow2 --object secret,id=s0,data=pw -o "
     "encrypt.format=luks,encrypt.key-secret=s0,encrypt.iter-time=10 IMG 16M && break; done",
     "QCOW2 backing files, encryption and snapshots are not supported"},
    {"internal_snapshot", "qemu-img create -q -f qcow2 IMG 16M && qemu-img snapshot -c first IMG",
     "QCOW2 backing files, encryption and snapshots are not supported"},
    {"compressed_cluster", "qemu-img create -q -f qcow2 IMG 16M && qemu-io -f qcow2 -c 'write -c 0 64k' IMG",
     "Compressed or invalid QCOW2 L2 entries are unsupported"},
    {"refcount_width_8", "qemu-img create -q -f qcow2 -o refcount_bits=8 IMG 16M",
     "QCOW2 is dirty, damaged, or uses unsupported features"},
    {"refcount_width_64", "qemu-img create -q -f qcow2 -o refcount_bits=64 IMG 16M",
     "QCOW2 is dirty, damaged, or uses unsupported features"},
    {"dirty_bit",
     "qemu-img create -q -f qcow2 IMG 16M && printf '\\001' | dd of=IMG bs=1 seek=79 conv=notrunc status=none",
     "QCOW2 is dirty, damaged, or uses unsupported features: a write to it did not finish; repair it with: "
     "qemu-img check -r all 'IMG'"},
    {"version_4",
     "qemu-img create -q -f qcow2 IMG 16M && printf '\\004' | dd of=IMG bs=1 seek=7 conv=notrunc status=none",
     "Only QCOW2 versions 2 and 3 are supported"},
    {"tiny_cluster_bits",
     "qemu-img create -q -f qcow2 IMG 16M && printf '\\010' | dd of=IMG bs=1 seek=23 conv=notrunc status=none",
     "Invalid QCOW2 cluster size"},
    {"too_short", "head -c 100 /dev/zero > IMG", "HDD image must be an ordinary file"},
    {"directory", "mkdir IMG", "HDD image must be an ordinary file"},
    {"missing", "true", "Cannot open HDD image"},
    {"raw_odd_length", "head -c 1000 /dev/zero > IMG", "Raw HDD image length must be a multiple of 512 bytes"},
};

class QcowRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(QcowRefusal, RefusedWithItsMessage) {
  Scratch s;
  std::string cmd = GetParam().commands;
  for (auto [from, to] : {std::pair<std::string, std::string>{"IMG", s.path("img")}, {"DIR", s.path("")}}) {
    for (size_t at; (at = cmd.find(from)) != std::string::npos;) cmd.replace(at, from.size(), to);
  }
  must(cmd);
  std::string message = GetParam().message;
  if (const size_t at = message.find("IMG"); at != std::string::npos) message.replace(at, 3, s.path("img"));
  EXPECT_EQ(admission_error(s.path("img")), message);
}

// The command that the refusal of a dirty image names repairs it, whatever its path holds.
TEST(QcowAdmission, DirtyImageRefusalNamesTheRepair) {
  Scratch s;
  const std::string img = s.path("Tom's disk $HOME `x`.qcow2");
  const std::string quoted = shell_quote(img);
  must("qemu-img create -q -f qcow2 " + quoted + " 16M");
  must("qemu-io -f qcow2 -c 'write -P 0x5a 0 64k' " + quoted);
  patch_file(img, 79, {1});
  const std::string refusal = admission_error(img);
  ASSERT_EQ(refusal, dirty_refusal(img));
  const std::string command = refusal.substr(refusal.find("qemu-img check"));
  must(command);
  EXPECT_EQ(admission_error(img, true), "");
  DiskImage image(img, false);
  uint8_t b = 0;
  image.read(65535, &b, 1);
  EXPECT_EQ(b, 0x5a);
}

INSTANTIATE_TEST_SUITE_P(Images, QcowRefusal, testing::ValuesIn(refusals),
                         [](const testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

// Damage that qemu will not produce: patched into a qemu-made image with 512-byte clusters.
TEST(QcowAdmission, RefusesInconsistentReferenceCounts) {
  Scratch s;
  const std::string img = s.path("a.qcow2");
  auto fresh = [&] {
    run("rm -f '" + img + "'");
    must("qemu-img create -q -f qcow2 -o cluster_size=512 '" + img + "' 4M");
    must("qemu-io -f qcow2 -c 'write -P 1 0 512' '" + img + "'");
    return read_file(img);
  };
  auto f = fresh();
  const uint64_t block = be64_at(f, be64_at(f, 48));
  const uint64_t l2 = be64_at(f, be64_at(f, 40)) & 0x00FFFFFFFFFFFE00ull;
  const uint64_t data0 = be64_at(f, l2);

  // A count of 1 for a cluster that nothing uses: a leak.
  patch_file(img, block + 2 * 200, {0, 1});
  EXPECT_EQ(admission_error(img), "QCOW2 reference counts need repair by the image's own tools");

  // A used cluster beyond every refcount block.
  fresh();
  run("truncate -s 140K '" + img + "'");
  patch_file(img, l2 + 8, be64_bytes((136 * 1024) | (1ull << 63)));
  EXPECT_EQ(admission_error(img), "QCOW2 mapping lacks an exclusive reference count");

  // Two mapping entries for one data cluster.
  fresh();
  patch_file(img, l2 + 8, be64_bytes(data0));
  EXPECT_EQ(admission_error(img), "Overlapping QCOW2 metadata/data clusters");

  // A data cluster past the end of the file.
  fresh();
  patch_file(img, l2 + 8, be64_bytes((1ull << 40) | (1ull << 63)));
  EXPECT_EQ(admission_error(img), "QCOW2 metadata points outside its image");

  // An L1 table within the size limit but past the end of the file, then over the limit.
  fresh();
  patch_file(img, 36, {0, 8, 0, 0});
  EXPECT_EQ(admission_error(img), "QCOW2 metadata points outside its image");
  patch_file(img, 36, {0, 8, 0, 1});
  EXPECT_EQ(admission_error(img), "Invalid or oversized QCOW2 mapping tables");
}

// Mapping entries whose COPIED flag is clear although their cluster's count is 1: qemu-img
// check calls them errors, and writing through them in place would keep the error. Such
// an image is refused for writing and still read; qemu-img's repair makes it writable.
struct Uncopied {
  const char* name;
  const char* compat;
  const char* qemu_io;  // commands that allocate the entry
  const char* table;    // which entry loses its flag: "l1" or "l2"
  uint8_t first_byte;   // what the disk then holds at offset 0
};

const Uncopied uncopied_cases[] = {
    {"v3_data_cluster", "1.1", "-c 'write -P 0x33 0 64k'", "l2", 0x33},
    {"v3_zero_cluster_keeping_its_data", "1.1", "-c 'write -P 0x33 0 64k' -c 'write -z 0 64k'", "l2", 0},
    {"v3_l2_table", "1.1", "-c 'write -P 0x44 0 64k'", "l1", 0x44},
    {"v2_data_cluster", "0.10", "-c 'write -P 0x55 0 64k'", "l2", 0x55},
};

class QcowUncopied : public testing::TestWithParam<Uncopied> {};

TEST_P(QcowUncopied, RefusedForWritingOnly) {
  const Uncopied& c = GetParam();
  Scratch s;
  const std::string img = s.path("a.qcow2");
  must("qemu-img create -q -f qcow2 -o compat=" + std::string(c.compat) + " '" + img + "' 16M");
  must("qemu-io -f qcow2 " + std::string(c.qemu_io) + " '" + img + "'");
  must("python3 " PLOV_SOURCE_DIR "/tests/storage/clear_copied.py '" + img + "' " + c.table);
  const Result check = run("qemu-img check -f qcow2 '" + img + "'");
  ASSERT_EQ(check.status, 2) << check.output;
  ASSERT_NE(check.output.find("ERROR OFLAG_COPIED"), std::string::npos) << check.output;

  const std::string refusal = admission_error(img, true);
  EXPECT_EQ(refusal,
            "QCOW2 mapping entries without their COPIED flag cannot be written in place; open the image "
            "read-only, or repair it with: qemu-img check -r all " +
                shell_quote(img));
  ASSERT_EQ(admission_error(img, false), "");
  {
    DiskImage image(img, false);
    uint8_t b = 0xEE;
    image.read(0, &b, 1);
    EXPECT_EQ(b, c.first_byte);
  }
  const size_t command = refusal.find("qemu-img check");
  ASSERT_NE(command, std::string::npos);
  must(refusal.substr(command));
  EXPECT_EQ(admission_error(img, true), "");
}

INSTANTIATE_TEST_SUITE_P(Entries, QcowUncopied, testing::ValuesIn(uncopied_cases),
                         [](const testing::TestParamInfo<Uncopied>& p) { return std::string(p.param.name); });

TEST(QcowAdmission, LengthNeedNotBeSectorMultiple) {
  Scratch s;
  const std::string img = s.path("a.qcow2");
  must("qemu-img create -q -f qcow2 '" + img + "' 16M && printf 'xyz' >> '" + img + "'");
  EXPECT_EQ(admission_error(img), "");
}

// The refcount table never grows: a writable image must be able to map its whole disk.
TEST(QcowAdmission, WritableNeedsRefcountTableForWholeDisk) {
  Scratch s;
  const std::string img = s.path("a.qcow2");
  must("qemu-img create -q -f qcow2 -o cluster_size=512 '" + img + "' 64M");
  EXPECT_EQ(admission_error(img, false), "");
  EXPECT_EQ(admission_error(img, true),
            "QCOW2 reference table too small for writing this image; open it read-only or convert it");
}

TEST(ImageLock, SecondWritableOpenIsBusy) {
  Scratch s;
  const std::string img = s.path("raw.img");
  must("truncate -s 1M '" + img + "'");
  {
    DiskImage a(img, false);
    DiskImage b(img, false);  // two readers share
    EXPECT_EQ(admission_error(img, true), "HDD image is busy");
  }
  DiskImage writer(img, true);
  EXPECT_EQ(admission_error(img, true), "HDD image is busy");
  EXPECT_EQ(admission_error(img, false), "HDD image is busy");
  const Result q = run("qemu-io -f raw -c 'write 0 512' '" + img + "'");
  EXPECT_NE(q.output.find("lock"), std::string::npos) << q.output;
}

TEST(ImageLock, ImageHeldByQemuIsBusy) {
  Scratch s;
  const std::string img = s.path("raw.img");
  must("truncate -s 1M '" + img + "' && mkfifo '" + s.path("in") + "'");
  // qemu-io keeps the image open while its input stays open.
  std::thread qemu([&] { run("qemu-io -f raw '" + img + "' < '" + s.path("in") + "' > '" + s.path("out") + "'"); });
  int in = ::open(s.path("in").c_str(), O_WRONLY);
  ASSERT_GE(in, 0);
  const char cmd[] = "read 0 512\n";
  ASSERT_EQ(::write(in, cmd, sizeof cmd - 1), ssize_t(sizeof cmd - 1));
  std::string out;
  for (int i = 0; i < 600 && out.find("read 512/512") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream f(s.path("out"));
    out.assign(std::istreambuf_iterator<char>(f), {});
  }
  ASSERT_NE(out.find("read 512/512"), std::string::npos) << out;
  EXPECT_EQ(admission_error(img, true), "HDD image is busy");
  const char quit[] = "quit\n";
  ASSERT_EQ(::write(in, quit, sizeof quit - 1), ssize_t(sizeof quit - 1));
  ::close(in);
  qemu.join();
  EXPECT_EQ(admission_error(img, true), "");
}

TEST(RamImage, PagesAppearOnlyWhenWritten) {
  DiskImage ram(0x100000);
  std::vector<uint8_t> buf(0x100000, 0x55);
  ram.read(0, buf.data(), buf.size());
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(ram.ram_pages(), 0u);
  const uint8_t one = 9;
  ram.write(0x4001, &one, 1);
  EXPECT_EQ(ram.ram_pages(), 1u);
  const uint8_t two[2] = {1, 2};
  ram.write(0x7FFF, two, 2);  // straddles two pages, one of them new
  EXPECT_EQ(ram.ram_pages(), 2u);
  EXPECT_EQ(ram.ram_bytes_written(), 3u);
  EXPECT_EQ(ram.ram_bytes_read(), 0x100000u);
  EXPECT_THROW(ram.write(0xFFFFF, two, 2), std::runtime_error);
}

TEST(RamImage, SizeRule) {
  for (uint64_t bad : {0xC000ull, 0x10001ull, 0x2EE04000ull, 0ull}) {
    try {
      DiskImage ram(bad);
      ADD_FAILURE() << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "RAM utility volume must be 64 KiB to 750 MiB in 16 KiB units");
    }
  }
  EXPECT_NO_THROW(DiskImage(0x10000));
  EXPECT_NO_THROW(DiskImage(0x2EE00000));
}

TEST(HostImage, RangesOutsideCapacityAreRefused) {
  Scratch s;
  const std::string img = s.path("raw.img");
  must("truncate -s 64K '" + img + "'");
  DiskImage image(img, false);
  uint8_t b[16];
  EXPECT_THROW(image.read(65530, b, 16), std::runtime_error);
  EXPECT_THROW(image.read(~0ull - 4, b, 16), std::runtime_error);
  EXPECT_THROW(image.write(0, b, 1), std::runtime_error);  // read-only
}

// A failed host write leaves the image failed: writes and flushes are refused, reads work,
// and the version-3 image stays dirty so that the next open refuses it.
TEST(HostImage, FailedWriteIsSticky) {
  Scratch s;
  const std::string img = s.path("f.qcow2");
  must("qemu-img create -q -f qcow2 '" + img + "' 16M");
  must("qemu-io -f qcow2 -c 'write -P 0x3c 0 64k' '" + img + "'");
  {
    DiskImage image(img, true);
    const uint64_t length = read_file(img).size();
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    limit.rlim_cur = length;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const uint8_t b = 1;
    EXPECT_THROW(image.write(8 << 20, &b, 1), std::runtime_error);  // needs new clusters
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_TRUE(image.failed());
    try {
      image.flush();
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Previous HDD image I/O failed; close and inspect the image");
    }
    EXPECT_THROW(image.write(0, &b, 1), std::runtime_error);
    uint8_t got[4];
    image.read(0, got, 4);
    EXPECT_EQ(got[0], 0x3c);
  }
  EXPECT_EQ(admission_error(img), dirty_refusal(img));
}

}  // namespace

namespace {

// With every refcount block full, the first write into a range without an L2 table takes,
// at the end of the file, a new refcount block, then the L2 table, then the data cluster.
TEST(QcowAllocation, NewRefcountBlockThenTableThenData) {
  Scratch s;
  const std::string img = s.path("a.qcow2");
  must("qemu-img create -q -f qcow2 -o cluster_size=512 '" + img + "' 4M");
  constexpr uint64_t cs = 512, per_block = cs / 2, l2_span = cs / 8 * cs;
  {
    DiskImage image(img, true);
    uint64_t host = read_file(img).size() / cs;
    const uint8_t b = 1;
    // Fill the first refcount block exactly: one byte per disk cluster, in order.
    for (uint64_t i = 0;; ++i) {
      const uint64_t cost = (i * cs) % l2_span == 0 ? 2 : 1;
      if (host + cost > per_block) break;
      image.write(i * cs, &b, 1);
      host += cost;
    }
    image.flush();
    ASSERT_EQ(read_file(img).size(), per_block * cs);
    image.write(10 * l2_span + 7, &b, 1);
    image.flush();
  }
  const auto f = read_file(img);
  EXPECT_EQ(f.size(), (per_block + 3) * cs);
  const uint64_t refcount_table = be64_at(f, 48);
  EXPECT_EQ(be64_at(f, refcount_table + 8), per_block * cs);
  const uint64_t l1 = be64_at(f, 40);
  EXPECT_EQ(be64_at(f, l1 + 8 * 10), ((per_block + 1) * cs) | (1ull << 63));
  EXPECT_EQ(be64_at(f, (per_block + 1) * cs), ((per_block + 2) * cs) | (1ull << 63));
  const Result check = run("qemu-img check -f qcow2 '" + img + "'");
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_NE(check.output.find("No errors were found"), std::string::npos) << check.output;
}

}  // namespace
