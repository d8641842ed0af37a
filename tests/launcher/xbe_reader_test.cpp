// Executable and disc-image readers over images built by Python.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "launcher_test_support.h"
#include "xbe_reader.h"

namespace {

using namespace launcher_test;

// Runs the launcher's readers over XBE files and disc images that Python builds in the scratch
// folder, each reader taking a path. The disc reader reports failure by throwing, the C-style
// readers return 1 or 0, and the identity reader fills an error text in its result, so the
// fixture's helpers reduce the first and last to values a table can be checked against. The chunk
// tests add a callback that collects what it is handed, and a count of bytes read from /proc. The
// check-message test goes through launcher globals, so the order of its steps matters.
class XbeReader : public ScratchTest {
 protected:
  // Turns the reader's exception into its text so that the tables below can compare it. Empty text
  // means the read succeeded; the bytes themselves are dropped.
  std::string error_of(const std::string& name) {
    try {
      launcher::read_xiso_default_xbe(path(name).string());
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  // A failed read does not throw here: it shows in the error text of the returned struct.
  launcher::XbeIdentity identity(const std::string& name) {
    return launcher::read_xbe_identity(path(name).string().c_str());
  }
};

TEST_F(XbeReader, PlainAndDiscImagesYieldTheSameExecutable) {
  py(R"(x = xbe(total=5000, fill=0x5a)
write('game.xbe', x)
write('game.ISO', simple_iso(x))
write('game.xiso', simple_iso(x, xbe_name='DEFAULT.XBE'))
print(sha256(x)))");
  const std::string expected = read_text(path("game.xbe"));
  // The names also vary the case: an upper-case .ISO extension, and a DEFAULT.XBE record inside
  // game.xiso. A plain executable goes through the same function and comes back as it is.
  for (const char* name : {"game.xbe", "game.ISO", "game.xiso"}) {
    uint64_t size = 0;
    std::vector<uint8_t> bytes = launcher::read_xiso_default_xbe(path(name).string(), &size);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected) << name;
    // The size reported is that of the file on disk, so for the two images it covers the whole
    // image and not just the executable returned.
    EXPECT_EQ(size, std::filesystem::file_size(path(name))) << name;
  }
  uint8_t* data = nullptr;
  size_t length = 0;
  uint64_t total = 0;
  ASSERT_EQ(launcher::read_game_executable(path("game.ISO").c_str(), &data, &length, &total), 1);
  EXPECT_EQ(std::string(data, data + length), expected);
  // The buffer belongs to the caller and is released with free. The pointer keeps its old value
  // here, which the next call has to clear.
  std::free(data);
  // A failed read must reset both outputs; otherwise data would still point at the block just
  // freed and length would still describe it.
  EXPECT_EQ(launcher::read_game_executable(path("none.xbe").c_str(), &data, &length, &total), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0u);
  // The total is a required output: a null pointer for it is refused even though the file is good.
  EXPECT_EQ(launcher::read_game_executable(path("game.xbe").c_str(), &data, &length, nullptr), 0);
}

TEST_F(XbeReader, DiscImagesAtEachPartitionBase) {
  // The reader gets no hint of the base. The descriptors lie at 0x02080000 + 0x10000 = 0x02090000
  // and 0x18300000 + 0x10000 = 0x18310000. Seeking past the first 387 MiB leaves a hole, so the
  // second file takes little disk space, and the truncate keeps at least 0x10800 bytes after the
  // base, the least that the reader accepts as an image.
  py(R"(x = xbe()
# The descriptor only at 0x10000 of a partition placed at 0x02080000.
write('part.iso', simple_iso(x, base=0x02080000))
# A sparse redump-sized image: the game partition at 0x18300000.
img = simple_iso(x)
with open('redump.iso', 'wb') as f:
    f.seek(0x18300000); f.write(img); f.truncate(0x18300000 + max(len(img), 0x10800)))");
  EXPECT_EQ(error_of("part.iso"), "");
  EXPECT_EQ(error_of("redump.iso"), "");
  EXPECT_EQ(launcher::read_xiso_default_xbe(path("redump.iso").string()).size(), 0x1400u);
}

TEST_F(XbeReader, RefusesBrokenDiscImagesWithTheirMessages) {
  // Child links count dwords from the start of the table, so records are padded to 4 bytes. A
  // default.xbe record is 14 + 11 = 25 bytes, padded to 28, so left=7 leads to the record after
  // it. In loop.iso that record links to 7, itself. In two_cycle.iso 'a' takes 16 more bytes and
  // links to 44 / 4 = 11, where 'b' links back to 7.
  py(R"(x = xbe()
def pad(b): return b + b'\xff' * (-len(b) % 4)
def one(entry, files=((40, x),), **kw): return iso(pad(entry), files=files, **kw)
write('short.iso', bytes(0x107FF))
blank = bytearray(0x10800); blank[0x10000:0x10014] = MAGIC; blank[0x107EC:0x10800] = MAGIC
write('min.iso', bytes(blank))
write('one_magic.iso', one(dir_entry('default.xbe', 40, len(x)), second_magic=False))
write('root_small.iso', one(dir_entry('default.xbe', 40, len(x)), root_size=13))
write('root_big.iso', one(dir_entry('default.xbe', 40, len(x)), root_size=0x4000001))
write('root_past_end.iso', one(dir_entry('default.xbe', 40, len(x)), root_size=0x100000))
root = pad(dir_entry('default.xbe', 40, len(x), left=7))
write('loop.iso', iso(root + pad(dir_entry('a', 41, 0, left=7)), files=[(40, x)]))
write('two_cycle.iso', iso(root + pad(dir_entry('a', 41, 0, left=11)) + pad(dir_entry('b', 41, 0, left=7)), files=[(40, x)]))
write('child_past_table.iso', one(dir_entry('default.xbe', 40, len(x), left=100)))
write('name_cut.iso', iso(struct.pack('<HHIIBB', 0, 0, 40, len(x), 0, 40) + b'default.xbe', files=[(40, x)]))
write('name_empty.iso', one(struct.pack('<HHIIBB', 0, 0, 40, len(x), 0, 0) + b'xx'))
a = pad(dir_entry('DEFAULT.XBE', 40, len(x), left=0, right=0))
write('collide.iso', iso(pad(dir_entry('DEFAULT.XBE', 40, len(x), left=len(a)//4)) + pad(dir_entry('default.xbe', 40, len(x))), files=[(40, x)]))
write('file_cut.iso', one(dir_entry('default.xbe', 40, len(x)), files=(), total=0x10800 + 34*2048 - 0x10000 + 64))
write('dir_cut.iso', iso(pad(dir_entry('default.xbe', 40, len(x), left=7)) + pad(dir_entry('media', 0xFFFF, 10, attrs=0x10)), files=[(40, x)]))
# 'b' starts inside the name of 'a': records at 28..62 and 56..71.
a_name = b'a' * 14 + b'\0\0\0\0' + b'\x29\x00'
b_rest = b'\0\0' + struct.pack('<I', 0) + bytes([0, 1]) + b'b'
write('overlap.iso', iso(pad(dir_entry('default.xbe', 40, len(x), left=7, right=14)) + dir_entry(a_name, 41, 0) + b_rest, files=[(40, x)]))
write('xbe_dir.iso', one(dir_entry('default.xbe', 40, len(x), attrs=0x10)))
write('xbe_small.iso', one(dir_entry('default.xbe', 40, 375)))
write('no_xbe.iso', one(dir_entry('readme.txt', 40, 10)))
)");
  // Several files sit one step past a limit: short.iso is one byte under 0x10800, root_size=13 is
  // one under a bare 14-byte record, 0x4000001 is one over 64 MiB, and 375 is one under the
  // smallest executable. min.iso has the full 0x10800 bytes and both magics, so it passes the
  // descriptor check and fails on its zero root instead. dir_cut.iso has a good default.xbe and is
  // still refused, because the extents of the other records are checked too.
  struct {
    const char* file;
    const char* message;
  } cases[] = {
      {"short.iso", "Not an Xbox ISO/XISO image"},
      {"one_magic.iso", "Not an Xbox ISO/XISO image"},
      {"min.iso", "Xbox disc directory is invalid"},
      {"root_small.iso", "Xbox disc directory is invalid"},
      {"root_big.iso", "Xbox disc directory is invalid"},
      {"root_past_end.iso", "Xbox image extent is truncated or invalid"},
      {"loop.iso", "Xbox disc directory has an invalid node or cycle"},
      {"two_cycle.iso", "Xbox disc directory has an invalid node or cycle"},
      {"child_past_table.iso", "Xbox disc directory has an invalid node or cycle"},
      {"name_cut.iso", "Xbox disc filename is truncated"},
      {"name_empty.iso", "Xbox disc filename is truncated"},
      {"collide.iso", "Xbox disc contains colliding filenames"},
      {"file_cut.iso", "Xbox disc file is truncated"},
      {"dir_cut.iso", "Xbox disc file is truncated"},
      {"overlap.iso", "Xbox disc directory records overlap"},
      {"xbe_dir.iso", "Xbox disc has no valid root default.xbe"},
      {"xbe_small.iso", "Xbox disc has no valid root default.xbe"},
      {"no_xbe.iso", "Xbox disc has no valid root default.xbe"},
      {"missing.iso", "Cannot read selected game file"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.file), c.message) << c.file;
}

TEST_F(XbeReader, IdentityFromTheCertificate) {
  py(R"(write('ms.xbe', xbe(title_id=0x4D530004, name='  Game\tName  '))
write('num.xbe', xbe(title_id=1, name='   '))
write('plain.xbe', xbe(title_id=0x4D530004, name='x')[:300])
# A high surrogate before a low one combines; a lone low, an unpaired high and
# a high in the last unit become U+FFFD; tag characters become spaces.
units = [0xD83D, 0xDE00, 0x41, 0xDC00, 0x42, 0xD800, 0x43, 0x200B, 0xDB40, 0xDC41, 0x44] + [0x45] * 28 + [0xD83D]
write('utf16.xbe', xbe(name_units=units))
write('nul.xbe', xbe(name_units=[0x41, 0, 0x42]))
)");
  // The upper half of the id, 0x4D53, is the letters M and S, and the lower half gives 004. The
  // tab in the name becomes a space and the spaces at both ends are trimmed.
  launcher::XbeIdentity ms = identity("ms.xbe");
  EXPECT_EQ(ms.valid, 1);
  EXPECT_EQ(ms.title_id, 0x4D530004u);
  EXPECT_STREQ(ms.title_name, "Game Name");
  EXPECT_STREQ(ms.title_id_text, "MS-004 (0x4D530004)");
  launcher::XbeIdentity num = identity("num.xbe");
  // The upper half of id 1 is zero and gives no letters, so only the hex form is shown. A name of
  // spaces alone trims to nothing.
  EXPECT_STREQ(num.title_id_text, "0x00000001");
  EXPECT_STREQ(num.title_name, "");
  launcher::XbeIdentity plain = identity("plain.xbe");
  // The file is cut to 300 bytes, inside the image header, so it is refused before any certificate
  // is looked up.
  EXPECT_EQ(plain.valid, 0);
  EXPECT_STREQ(plain.error, "Not an XBE image");
  // The units fill all 40 places of the name, so it ends without a terminator. 0x200B gives one
  // space and the tag pair another, and the two between C and D are kept. The literal is split
  // because a hex escape would otherwise swallow the A, B or C after it as a further digit.
  EXPECT_STREQ(identity("utf16.xbe").title_name,
               "\xF0\x9F\x98\x80"
               "A\xEF\xBF\xBD"
               "B\xEF\xBF\xBD"
               "C  DEEEEEEEEEEEEEEEEEEEEEEEEEEEE\xEF\xBF\xBD");
  // The name ends at the first zero unit, so the B after it is dropped.
  EXPECT_STREQ(identity("nul.xbe").title_name, "A");
  EXPECT_STREQ(identity("missing.xbe").error, "Cannot read selected game file");
}

TEST_F(XbeReader, RefusesCertificatesOutsideTheHeaders) {
  // The headers end at 0x1000 and the certificate needs at least 92 bytes past the 376-byte image
  // header. Offset 0x1000 - 91 leaves one byte too few, while ok.xbe at 0x1000 - 92 ends exactly
  // on the limit and is accepted. In wrapping.xbe the offset is 0xFFFFFFF0 - 0x10 = 0xFFFFFFE0,
  // and adding 92 in 32 bits would give 0x3C, which looks like a place inside the headers.
  py(R"(write('small_headers.xbe', xbe(headers=375))
write('headers_past_file.xbe', xbe(headers=0x2000))
write('cert_below_base.xbe', xbe(cert_address=0xFFFF))
write('cert_in_image_header.xbe', xbe(cert_address=0x10000 + 375))
write('cert_past_headers.xbe', xbe(cert_offset=0x1000 - 91))
# base + a certificate address near 4 GiB: 32-bit sums would wrap past the check.
write('wrapping.xbe', xbe(cert_address=0xFFFFFFF0, base=0x10))
write('cert_size_small.xbe', xbe(cert_size=91))
write('cert_size_past_headers.xbe', xbe(cert_size=0x1000))
write('cert_size_wrapping.xbe', xbe(cert_size=0xFFFFFFF0))
write('ok.xbe', xbe(cert_offset=0x1000 - 92, cert_size=92))
)");
  // The two messages separate the causes: the first when the fixed part of the certificate does
  // not fit in the headers, the second when it fits but its own size field is too small or runs
  // past them.
  struct {
    const char* file;
    const char* error;
  } cases[] = {{"small_headers.xbe", "XBE certificate identity is outside headers"},
               {"headers_past_file.xbe", "XBE certificate identity is outside headers"},
               {"cert_below_base.xbe", "XBE certificate identity is outside headers"},
               {"cert_in_image_header.xbe", "XBE certificate identity is outside headers"},
               {"cert_past_headers.xbe", "XBE certificate identity is outside headers"},
               {"wrapping.xbe", "XBE certificate identity is outside headers"},
               {"cert_size_small.xbe", "XBE certificate extent is invalid"},
               {"cert_size_past_headers.xbe", "XBE certificate extent is invalid"},
               {"cert_size_wrapping.xbe", "XBE certificate extent is invalid"},
               {"ok.xbe", ""}};
  for (const auto& c : cases) EXPECT_STREQ(identity(c.file).error, c.error) << c.file;
}

TEST_F(XbeReader, CheckMessageNamesTheRefusal) {
  py("write('ms.xbe', xbe(title_id=0x4D530004))");
  launcher::remember_selected_xbe(path("none.xbe").c_str());
  EXPECT_STREQ(launcher::xbe_check_message(), "Cannot read selected game file");
  launcher::remember_selected_xbe(path("ms.xbe").c_str());
  // With no catalog id there is nothing to compare the title with, so the message blames the
  // revision.
  launcher::g_catalog_game_id_seen = 0;
  EXPECT_STREQ(launcher::xbe_check_message(), "Unsupported XBE revision");
  launcher::g_catalog_game_id_seen = 1;
  // The file is not selected again for the remaining checks: the message has to follow the globals
  // as they stand at the call. A matching title id means the right game in another revision; a
  // different one means the wrong game.
  launcher::g_catalog_game_id = 0x4D530004;
  EXPECT_STREQ(launcher::xbe_check_message(), "Unsupported XBE revision");
  launcher::g_catalog_game_id = 0x4D530005;
  EXPECT_STREQ(launcher::xbe_check_message(), "Wrong game selected");
}

// Bytes this process has read through read and pread so far.
uint64_t bytes_read_so_far() {
  // rchar counts the bytes that read calls returned, cached or not, so the zeros of a sparse
  // file's hole count as well.
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  // The failure is recorded here because two zero results would give a difference of zero and pass
  // the limit check of the caller.
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

TEST_F(XbeReader, ChunksHandOutTheWholeExecutableInBoundedPieces) {
  // Random bytes after the first 0x1400 make a swapped, repeated or skipped piece show up, which a
  // constant fill would hide. The fixed seed gives the same file on each run.
  py(R"(import random
random.seed(5)
x = bytearray(xbe(total=2 * 1048576 + 12345))
x[0x1400:] = random.randbytes(len(x) - 0x1400)
write('game.xbe', bytes(x))
table = dir_entry('default.xbe', 40, len(x))
write('game.iso', iso(table + b'\xff' * (-len(table) % 4), files=[(40, bytes(x))])))");
  const std::string expected = read_text(path("game.xbe"));
  for (const char* name : {"game.xbe", "game.iso"}) {
    std::string joined;
    std::vector<size_t> sizes;
    uint64_t file_size = 0;
    // The bytes are copied during the call, so the test does not rely on the buffer once the
    // callback has returned.
    auto consume = [&](const uint8_t* data, size_t size) {
      joined.append(reinterpret_cast<const char*>(data), size);
      sizes.push_back(size);
    };
    ASSERT_EQ(launcher::read_game_executable_chunks(path(name).c_str(), consume, &file_size), 1) << name;
    // Compared as a bool so that a mismatch prints the file name and not two megabytes of binary.
    EXPECT_TRUE(joined == expected) << name;
    // The executable is 2 * 1048576 + 12345 bytes: two full chunks, then a shorter last one, with
    // no empty call after it. The image gives the same pieces, so chunks count from the start of
    // the executable and not of the file.
    EXPECT_EQ(sizes, (std::vector<size_t>{launcher::kExecutableChunk, launcher::kExecutableChunk, 12345})) << name;
    EXPECT_EQ(file_size, fs::file_size(path(name))) << name;
  }
  // As with the whole-file reader, the size output is required and a null pointer is refused.
  EXPECT_EQ(launcher::read_game_executable_chunks(path("game.xbe").c_str(), [](const uint8_t*, size_t) {}, nullptr), 0);
}

TEST_F(XbeReader, ChunksRefuseAFileFailingItsChecksBeforeReadingItsBody) {
  // Sparse files: 200 MiB without an XBE header, or with a certificate
  // outside its headers; 5 GiB, plain, or a disc image whose default.xbe of
  // 200 MiB has no XBE header.
  py(R"(def sparse(name, head, size):
    with open(name, 'wb') as f:
        f.write(head)
        f.truncate(size)
sparse('zeros.xbe', b'', 200 << 20)
sparse('bad_cert.xbe', xbe(cert_address=0xFFFF), 200 << 20)
sparse('huge.xbe', xbe(), 5 << 30)
table = dir_entry('default.xbe', 40, 200 << 20)
sparse('huge.iso', iso(table + b'\xff' * (-len(table) % 4)), 5 << 30))");
  // Nothing opens the other end of this FIFO, so a blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo(path("game.fifo").c_str(), 0600), 0);
  // Paths are complete here because /dev/zero lies outside the scratch folder. huge.xbe has good
  // headers and is refused for its size alone, while huge.iso has the same size and gets as far as
  // its default.xbe, which has no header.
  struct {
    std::string file;
    const char* identity_error;
  } cases[] = {
      {path("zeros.xbe"), "Not an XBE image"},
      {path("bad_cert.xbe"), "XBE certificate identity is outside headers"},
      {path("huge.xbe"), "Xbox image extent is truncated or invalid"},
      {path("huge.iso"), "Not an XBE image"},
      // Neither opening nor reading may wait on a FIFO or a device.
      {path("game.fifo"), "Cannot read selected game file"},
      {"/dev/zero", "Cannot read selected game file"},
  };
  for (const auto& c : cases) {
    // file_size starts at 1 so that the check for 0 proves that a refused file resets it.
    uint64_t consumed = 0, file_size = 1;
    const uint64_t before = bytes_read_so_far();
    const int result = launcher::read_game_executable_chunks(
        c.file.c_str(), [&consumed](const uint8_t*, size_t size) { consumed += size; }, &file_size);
    const uint64_t read = bytes_read_so_far() - before;
    EXPECT_EQ(result, 0) << c.file;
    EXPECT_EQ(consumed, 0u) << c.file;
    EXPECT_EQ(file_size, 0u) << c.file;
    // The descriptor, the root table, the image header and /proc/self/io itself.
    EXPECT_LT(read, 64u << 10) << c.file;
    // This reads the file again, so it comes after the byte count has been taken. It also shows
    // which check refused the file, which the 0 from the chunk reader does not tell.
    EXPECT_STREQ(launcher::read_xbe_identity(c.file.c_str()).error, c.identity_error) << c.file;
  }
}

}  // namespace
