// Digests against Python's zlib and hashlib, patches against known outputs.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "launcher_test_support.h"
#include "media_tools.h"

namespace {

using namespace launcher_test;

// Checks the digest, patch and memory card functions against answers obtained independently. The
// test bodies hand a script to Python through py, exchange files with it in the scratch directory,
// and compare its printed text or written files with what the launcher functions return. Patches
// go through one helper that also checks the state left by a refusal, and binary files are read
// back as byte vectors. In each test the files have to be written before the side that reads them
// runs.
std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Takes the high four bits of a byte first, so 0xAF becomes "af". The digits are lowercase because
// the result is compared as text with Python's hexdigest.
std::string hex(const uint8_t* p, size_t n) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += std::string{k[p[i] >> 4], k[p[i] & 15]};
  return s;
}

class MediaTools : public ScratchTest {
 protected:
  // Applies a patch through apply_rom_patch; returns false when refused.
  bool patch(const std::vector<uint8_t>& source, const std::vector<uint8_t>& p, std::vector<uint8_t>* out) {
    // Starts from a non-null junk pointer and a junk size, so the null check after a refusal
    // passes only if apply_rom_patch cleared the pointer itself.
    uint8_t* data = reinterpret_cast<uint8_t*>(1);
    size_t size = 123;
    bool ok = launcher::apply_rom_patch(source.data(), source.size(), p.data(), p.size(), &data, &size);
    if (!ok) {
      EXPECT_EQ(data, nullptr);
      return false;
    }
    // The result is copied before the buffer is released. The buffer is the caller's to release,
    // with std::free. On a refusal out keeps its earlier contents.
    out->assign(data, data + size);
    std::free(data);
    return true;
  }
  std::vector<uint8_t> file(const std::string& name) { return bytes_of(read_text(path(name))); }
};

TEST_F(MediaTools, DigestsMatchPythonOnBuffersOfManyLengths) {
  // A fixed seed gives the same bytes on every run, so a failing length can be reproduced.
  std::mt19937 rng(7);
  std::vector<uint8_t> data(1 << 20);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  write_text(path("data.bin"), std::string(data.begin(), data.end()));
  // The lengths sit on and beside 8, 16 and 64 bytes, 64 being the block size of both SHA-1 and
  // SHA-256, and end with the whole buffer.
  const size_t lengths[] = {0, 1, 3, 7, 8, 9, 15, 16, 63, 64, 65, 1000, 4097, 1 << 20};
  std::string script = "import zlib, hashlib\nd = open('data.bin','rb').read()\nfor n in [";
  for (size_t n : lengths) script += std::to_string(n) + ",";
  script +=
      "]:\n  print('%08x %s %s' % (zlib.crc32(d[:n]), hashlib.sha1(d[:n]).hexdigest(), "
      "hashlib.sha256(d[:n]).hexdigest()))";
  // Python prints one line per length, in the order of the array. The loop below must therefore
  // read exactly three words per pass, or all later lengths are compared with the wrong line.
  std::istringstream expected(py(script));
  for (size_t n : lengths) {
    std::string crc, sha1, sha256;
    expected >> crc >> sha1 >> sha256;
    // Eight digits and the terminator. The zero padding matches the script's %08x, so a checksum
    // with leading zeros still compares equal.
    char ours[9];
    std::snprintf(ours, sizeof ours, "%08x", launcher::crc32_buffer(data.data(), n));
    uint8_t d1[20], d256[32];
    launcher::sha1_buffer(data.data(), n, d1);
    launcher::sha256_buffer(data.data(), n, d256);
    char h1[41];
    launcher::sha1_hex(d1, h1);
    EXPECT_EQ(ours, crc) << n;
    EXPECT_EQ(h1, sha1) << n;
    EXPECT_EQ(hex(d256, 32), sha256) << n;
    // The same SHA-256 over the bytes in growing chunks, the first one empty.
    launcher::Sha256Stream stream;
    size_t at = 0;
    // The steps run 0, 1, 4, 13, 40 and so on, and min cuts the last one. For 9 bytes the chunks
    // are 0, 1, 4 and 4. For length 0 the loop is skipped, so finish is called on a stream that
    // was never updated.
    for (size_t step = 0; at < n; step = step * 3 + 1) {
      const size_t chunk = std::min(step, n - at);
      stream.update(data.data() + at, chunk);
      at += chunk;
    }
    uint8_t streamed[32];
    stream.finish(streamed);
    EXPECT_EQ(hex(streamed, 32), sha256) << "in chunks " << n;
  }
  uint8_t empty[20];
  char text[41];
  // With length zero the data pointer may be null.
  launcher::sha1_buffer(nullptr, 0, empty);
  launcher::sha1_hex(empty, text);
  EXPECT_STREQ(text, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// For a refused patch the output field is left empty and is not compared.
struct IpsCase {
  const char* name;
  std::vector<uint8_t> source;
  std::vector<uint8_t> patch;
  bool accepted;
  std::vector<uint8_t> output;
};

// The left operand is taken by value, so chains such as magic + record + end marker leave the
// shared constants unchanged.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(MediaTools, IpsPatchesGiveTheirKnownOutputsAndRefuseDamage) {
  const auto ips = bytes_of("PATCH"), eof = bytes_of("EOF"), ips32 = bytes_of("IPS32"), eeof = bytes_of("EEOF");
  const std::vector<uint8_t> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The record names offset 20 and two bytes while the source has 10, so 10 zeros fill the space
  // between and the output is 22 bytes long.
  std::vector<uint8_t> gap = ten + std::vector<uint8_t>(10, 0) + std::vector<uint8_t>{0xAA, 0xBB};
  std::vector<uint8_t> run = ten;
  // A record of size 0 is a run: a two-byte count and one value follow. Offset 2 with count 4
  // overwrites indexes 2 to 5.
  for (int i = 2; i < 6; ++i) run[i] = 0x77;
  const IpsCase cases[] = {
      {"copy", ten, ips + eof, true, ten},
      {"magic alone", ten, ips, false, {}},
      {"record beyond the end grows with zeros", ten, ips + std::vector<uint8_t>{0, 0, 20, 0, 2, 0xAA, 0xBB} + eof,
       true, gap},
      {"run", ten, ips + std::vector<uint8_t>{0, 0, 2, 0, 0, 0, 4, 0x77} + eof, true, run},
      {"empty source", {}, ips + std::vector<uint8_t>{0, 0, 1, 0, 1, 5} + eof, true, {0, 5}},
      {"cut record data", ten, ips + std::vector<uint8_t>{0, 0, 1, 0, 9, 1, 2} + eof, false, {}},
      {"cut run", ten, ips + std::vector<uint8_t>{0, 0, 1, 0, 0, 0} + eof, false, {}},
      {"no end marker", ten, ips + std::vector<uint8_t>{0, 0, 1, 0, 1, 0x55}, false, {}},
      {"cut inside the end marker", ten, ips + std::vector<uint8_t>{0, 0, 1, 0, 1, 0x55, 'E', 'O'}, false, {}},
      {"ips32 copy", ten, ips32 + eeof, true, ten},
      {"ips32 beyond the output limit",
       ten,
       ips32 + std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x00, 0, 1, 1} + eeof,
       false,
       {}},
      {"ips32 run beyond the output limit",
       {},
       ips32 + std::vector<uint8_t>{0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 1} + eeof,
       false,
       {}},
      {"unknown magic", ten, bytes_of("PETCH") + eof, false, {}},
      {"three bytes", ten, bytes_of("PAT"), false, {}},
  };
  for (const IpsCase& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_EQ(patch(c.source, c.patch, &out), c.accepted) << c.name;
    if (c.accepted) EXPECT_EQ(out, c.output) << c.name;
  }
  // An IPS32 offset above 16 MiB is applied, zero-filling up to it.
  std::vector<uint8_t> out;
  // The four-byte offset is 0x01000010, more than the three-byte offset of plain IPS can hold. One
  // byte written there makes the size 0x1000011.
  ASSERT_TRUE(patch(ten, ips32 + std::vector<uint8_t>{0x01, 0x00, 0x00, 0x10, 0, 1, 0x42} + eeof, &out));
  ASSERT_EQ(out.size(), 0x1000011u);
  EXPECT_EQ(out[0x1000010], 0x42);
  // Python rebuilds the expected 16 MiB output itself, so comparing checksums avoids passing a
  // large file between the two.
  EXPECT_EQ(launcher::crc32_buffer(out.data(), out.size()),
            std::stoul(py("import zlib\nd = bytes(range(10)) + bytes(0x1000010 - 10) + b'\\x42'\n"
                          "print(zlib.crc32(d))")));
}

TEST_F(MediaTools, BpsPatchesMadeByPythonRebuildTheirTargets) {
  // The target is 40 + 14 + 60 + 20 + 20 = 154 bytes. The overlapping copy starts at 113 when 114
  // bytes are written, so it must go byte by byte. Source copies move relative to the last source
  // position: after reading 200 to 260, the step 10 - 260 leads back to 10.
  py(R"(import zlib, random
random.seed(3)
src = bytes(random.randrange(256) for _ in range(300))
lit = b'new bytes here'
# source read 40, literal, source copy from 200 (60 bytes), target copy overlapping
# one byte behind the output (repeats that byte 20 times), then source copy back.
tgt = src[:40] + lit + src[200:260]
back = len(tgt) - 1
tgt += bytes([tgt[-1]]) * 20
tgt += src[10:30]
acts = [('sr', 40), ('tr', lit), ('sc', 200, 60), ('tc', back, 20), ('sc', 10 - 260, 20)]
write('src.bin', src); write('tgt.bin', tgt)
p = bps(src, len(tgt), acts, metadata=b'meta', target=tgt)
write('good.bps', p)
bad = bytearray(p); bad[-1] ^= 1; write('bad_crc.bps', bad)
write('other_source.bps', bps(src[:-1], len(tgt), acts, target=tgt))
# A header naming a 1 TiB target with correct checksums must not be allocated.
write('huge.bps', bps(src, 1 << 40, [('sr', 1)], target=tgt))
# The target copy reaches bytes not written yet.
write('ahead.bps', bps(src, 10, [('tr', b'ab'), ('tc', 5, 8)], target=b'x' * 10))
# Actions that stop before the target is full run into the footer.
write('short.bps', bps(src, len(tgt) + 5, acts, target=tgt))
)");
  const std::vector<uint8_t> src = file("src.bin"), tgt = file("tgt.bin");
  std::vector<uint8_t> out;
  ASSERT_TRUE(patch(src, file("good.bps"), &out));
  EXPECT_EQ(out, tgt);
  // Each file has a single defect, so a refusal points at one check. In short.bps, for example,
  // the header asks for 159 bytes and the actions give 154.
  for (const char* refused : {"bad_crc.bps", "other_source.bps", "huge.bps", "ahead.bps", "short.bps"})
    EXPECT_FALSE(patch(src, file(refused), &out)) << refused;
  // A patch of 18 bytes or fewer, or cut short, is refused.
  std::vector<uint8_t> good = file("good.bps");
  for (size_t n : {size_t(18), good.size() / 2, good.size() - 1})
    EXPECT_FALSE(patch(src, std::vector<uint8_t>(good.begin(), good.begin() + n), &out)) << n;
}

TEST_F(MediaTools, BlankMemoryCardHasItsHeaderDirectoryAndChecksums) {
  // The card must exist before the script below opens it.
  ASSERT_EQ(launcher::write_blank_memory_card(path("card.mcr").c_str()), 0);
  EXPECT_EQ(launcher::write_blank_memory_card(""), -1);
  EXPECT_EQ(launcher::write_blank_memory_card(path("missing/card.mcr").c_str()), -1);
  // A frame is 128 bytes and its last byte is the XOR of the other 127. For the first frame that
  // is 'M' ^ 'C' = 0x4D ^ 0x43 = 14. The checksums cover the first 64 frames, 8192 bytes, and
  // everything after them must be 0xFF.
  const std::string report = py(R"(import functools, operator
c = open('card.mcr','rb').read()
frames = [c[i*128:(i+1)*128] for i in range(64)]
ok = all(functools.reduce(operator.xor, f[:127], 0) == f[127] for f in frames)
print(len(c), c[:2].decode(), c[127], c[128], c[255], frames[63] == frames[0], ok,
      all(b == 0xFF for b in c[8192:]), c[2048:2052].hex(), c[4608:8064].count(0) == 8064 - 4608))");
  EXPECT_EQ(report, "131072 MC 14 160 160 True True True ffffffff True\n");
}

}  // namespace
