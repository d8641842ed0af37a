// The XBE packer and reader, the translator's refusals, and the build-profile data it
// computes from an image.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "decode.h"
#include "output.h"
#include "translate.h"
#include "xbe.h"
#include "../support/temp_folder.h"

namespace {

plov::xbe::PackInput small_image() {
  plov::xbe::PackInput in;
  in.entry_point = 0x11000;
  in.kernel_thunk_address = 0x12000;
  in.tls_address = 0x12010;
  plov::xbe::PackSection text{
      ".text", XBE_SECTION_PRELOAD | XBE_SECTION_EXECUTABLE, 0x11000, 0x20, {0xB8, 0x2A, 0, 0, 0, 0xC3}};
  plov::xbe::PackSection data{".data", XBE_SECTION_PRELOAD | XBE_SECTION_WRITABLE, 0x12000, 0x2000, {}};
  data.bytes.resize(0x20);
  uint32_t thunks[] = {0x80000080u, 0x80000000u | 301, 0};
  std::memcpy(data.bytes.data(), thunks, sizeof thunks);
  in.sections = {text, data};
  return in;
}

std::vector<uint8_t> packed(const plov::xbe::PackInput& in) {
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_TRUE(plov::xbe::pack(in, &out, &error)) << error;
  return out;
}

uint32_t rd32(const std::vector<uint8_t>& f, size_t off) {
  uint32_t v;
  std::memcpy(&v, f.data() + off, 4);
  return v;
}
void wr32(std::vector<uint8_t>& f, size_t off, uint32_t v) { std::memcpy(f.data() + off, &v, 4); }

TEST(XbeImage, PackedImageReadsBack) {
  std::vector<uint8_t> file = packed(small_image());
  std::string error;
  auto img = plov::xbe::read(file, &error);
  ASSERT_TRUE(img) << error;
  EXPECT_EQ(img->base_address, 0x10000u);
  EXPECT_EQ(img->entry_point, 0x11000u);
  EXPECT_EQ(img->kernel_thunk_address, 0x12000u);
  EXPECT_EQ(img->tls_address, 0x12010u);
  ASSERT_EQ(img->sections.size(), 2u);
  EXPECT_EQ(img->sections[0].name, ".text");
  EXPECT_EQ(img->sections[1].virtual_size, 0x2000u);
  EXPECT_EQ(img->code_low(), 0x11000u);
  EXPECT_EQ(img->code_high(), 0x11020u);
  ASSERT_EQ(img->kernel_imports.size(), 2u);
  EXPECT_EQ(img->kernel_imports[0].ordinal, 128u);
  EXPECT_EQ(img->kernel_imports[1].slot_address, 0x12004u);
  EXPECT_EQ(img->kernel_imports[1].ordinal, 301u);
  // Header rules the runtime's loader checks: the section table inside the header block,
  // sections above it, counters inside it.
  uint32_t headers = rd32(file, 0x108), table = rd32(file, 0x120);
  EXPECT_GE(headers, 56u * 2 + (table - 0x10000));
  for (int i = 0; i < 2; ++i) {
    size_t h = table - 0x10000 + 56 * i;
    EXPECT_GE(rd32(file, h + 4), 0x10000u + headers);
    EXPECT_LT(rd32(file, h + 28), 0x10000u + headers);
    EXPECT_LT(rd32(file, h + 32), 0x10000u + headers);
  }
  EXPECT_EQ(img->u32_at(0x11001), 0x2Au);
  EXPECT_FALSE(img->byte_at(0x11006));  // zero fill has no file bytes
}

TEST(XbeImage, DebugKeyedImageReads) {
  std::vector<uint8_t> file = packed(small_image());
  wr32(file, 0x128, 0x11000u ^ XBE_ENTRY_KEY_DEBUG);
  wr32(file, 0x158, 0x12000u ^ XBE_THUNK_KEY_DEBUG);
  std::string error;
  auto img = plov::xbe::read(file, &error);
  ASSERT_TRUE(img) << error;
  EXPECT_EQ(img->entry_point, 0x11000u);
}

TEST(XbeImage, MalformedImagesAreRefused) {
  const std::vector<uint8_t> good = packed(small_image());
  uint32_t table = rd32(good, 0x120) - 0x10000;
  struct Bad {
    const char* what;
    void (*change)(std::vector<uint8_t>&, uint32_t table);
  } bad[] = {
      {"magic", [](std::vector<uint8_t>& f, uint32_t) { f[0] = 'Y'; }},
      {"truncated header", [](std::vector<uint8_t>& f, uint32_t) { f.resize(0x100); }},
      {"headers beyond file", [](std::vector<uint8_t>& f, uint32_t) { wr32(f, 0x108, (uint32_t)f.size() + 1); }},
      {"no sections", [](std::vector<uint8_t>& f, uint32_t) { wr32(f, 0x11C, 0); }},
      {"4097 sections", [](std::vector<uint8_t>& f, uint32_t) { wr32(f, 0x11C, 4097); }},
      {"table outside headers", [](std::vector<uint8_t>& f, uint32_t) { wr32(f, 0x11C, 1000); }},
      {"table below base", [](std::vector<uint8_t>& f, uint32_t) { wr32(f, 0x120, 0x100); }},
      {"raw bytes outside file", [](std::vector<uint8_t>& f, uint32_t t) { wr32(f, t + 12, 0xFFFFFF00u); }},
      {"raw larger than virtual", [](std::vector<uint8_t>& f, uint32_t t) { wr32(f, t + 16, 0x40); }},
      {"section wraps", [](std::vector<uint8_t>& f, uint32_t t) { wr32(f, t + 56 + 4, 0xFFFFF000u); }},
      {"entry outside sections",
       [](std::vector<uint8_t>& f, uint32_t) { wr32(f, 0x128, 0x90000u ^ XBE_ENTRY_KEY_RETAIL); }},
      {"import not an ordinal",
       [](std::vector<uint8_t>& f, uint32_t t) {
         uint32_t raw = rd32(f, t + 56 + 12);
         wr32(f, raw + 4, 0x12345);
       }},
      {"unterminated imports",
       [](std::vector<uint8_t>& f, uint32_t t) {
         uint32_t raw = rd32(f, t + 56 + 12);
         for (uint32_t k = 0; k < 8; ++k) wr32(f, raw + 4 * k, 0x80000001u);
       }},
  };
  for (const Bad& b : bad) {
    std::vector<uint8_t> f = good;
    b.change(f, table);
    std::string error;
    EXPECT_FALSE(plov::xbe::read(f, &error)) << b.what;
    EXPECT_FALSE(error.empty()) << b.what;
  }
}

TEST(XbeImage, PackerRefusesOverlappingSections) {
  plov::xbe::PackInput in = small_image();
  in.sections[1].virtual_address = 0x11010;
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_FALSE(plov::xbe::pack(in, &out, &error));
  EXPECT_NE(error.find("overlaps"), std::string::npos);
}

std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  int rc = p ? pclose(p) : -1;
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

const std::string translator = PLOV_BINARY_DIR "/translator/plov_translator";
const std::string demo_xbe = PLOV_BINARY_DIR "/titles/demo/demo.xbe";
const std::string profiles = PLOV_SOURCE_DIR "/runtime/generated/profiles";

TEST(TranslatorProgram, RefusesAnXbeThatMatchesNoProfile) {
  int status = 0;
  std::string out = run(translator + " --xbe " + demo_xbe + " --profiles " + profiles + " --out /nonexistent", &status);
  EXPECT_EQ(status, 2);
  EXPECT_NE(out.find("matches no build profile; refusing to translate"), std::string::npos) << out;
  out = run(translator + " --xbe " + demo_xbe + " --profiles " + profiles +
                " --profile vesk-usa-standalone --out /nonexistent",
            &status);
  EXPECT_EQ(status, 2);
  EXPECT_NE(out.find("is not the build of profile vesk-usa-standalone"), std::string::npos) << out;
  out = run(translator + " --xbe " + profiles + "/demo/translation.txt --profiles " + profiles + " --out /x", &status);
  EXPECT_EQ(status, 2);
  EXPECT_NE(out.find("not an XBE image"), std::string::npos) << out;
}

// --xbe names a file from outside: anything but a regular file of a loadable
// size is refused at once with a message and a failed exit, without reading
// it (a FIFO without a writer, /dev/zero, a 1 GiB file) and without writing.
TEST(TranslatorProgram, RefusesSpecialFilesAsItsInputAtOnce) {
  const plov_support::temp_folder folder("plov-translator-input");
  const std::filesystem::path dir = folder.path();
  std::filesystem::create_directories(dir / "folder");
  std::filesystem::create_directories(dir / "out");
  const std::string outside(400, 'x');  // long enough to be looked at as an XBE
  std::ofstream(dir / "outside.txt") << outside;
  std::filesystem::create_symlink(dir / "outside.txt", dir / "link.xbe");
  ASSERT_EQ(::mkfifo((dir / "fifo.xbe").c_str(), 0600), 0);
  ASSERT_EQ(::truncate((std::ofstream(dir / "big.xbe"), dir / "big.xbe").c_str(), 1ll << 30), 0);
  std::ofstream(dir / "short.xbe") << "XBEH";
  const struct {
    std::string xbe;
    const char* said;
  } cases[] = {
      {(dir / "fifo.xbe").string(), "not a regular file"},
      {(dir / "folder").string(), "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {(dir / "big.xbe").string(), "file size 1073741824 is outside 376..268435456 bytes"},
      {(dir / "short.xbe").string(), "file size 4 is outside"},
      {(dir / "missing.xbe").string(), "cannot open: No such file or directory"},
      {(dir / "link.xbe").string(), "not an XBE image"},
  };
  for (const auto& c : cases) {
    for (const char* mode : {" --out ", " --recognise --record "}) {
      const auto start = std::chrono::steady_clock::now();
      int status = 0;
      const std::string target = (dir / "out" / "o").string();
      const std::string out =
          run("timeout 20 " + translator + " --xbe '" + c.xbe + "' --profiles " + profiles + mode + target, &status);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.xbe << mode;
      EXPECT_EQ(status, 2) << c.xbe << mode << out;
      EXPECT_NE(out.find(c.said), std::string::npos) << c.xbe << mode << out;
      EXPECT_EQ(out.find("terminate called"), std::string::npos) << out;
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
  std::ifstream in(dir / "outside.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), outside);
}

// An output name that is a FIFO is written through, never replaced, and never
// holds the translator: without a reader it gives up after a bounded wait and
// says so; with one, the reader gets the whole text.
TEST(TranslatorProgram, WritesThroughAFifoAtAnOutputNameWithABoundedWait) {
  const plov_support::temp_folder folder("plov-translator-fifo");
  const std::string fifo = (std::filesystem::path(folder.path()) / "record.txt").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string command = "timeout 60 " + translator + " --recognise --xbe " + demo_xbe + " --profiles " +
                              profiles + " --profile demo --record " + fifo;
  int status = 0;
  std::string out = run(command, &status);
  EXPECT_EQ(status, 2) << out;
  EXPECT_NE(out.find("cannot write " + fifo + ": no reader opened the FIFO within"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::is_fifo(fifo)) << "the FIFO stays in place";

  std::string got;
  std::thread reader([&] {
    std::ifstream in(fifo);  // blocks until the translator opens its end
    got.assign(std::istreambuf_iterator<char>(in), {});
  });
  out = run(command, &status);
  // Should the translator never have opened its end, the reader is let go.
  const int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (unblock >= 0) ::close(unblock);
  reader.join();
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(got.rfind("profile demo\nxbe_sha256 ", 0), 0u) << got;
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST(TranslatorProgram, ProfileEntriesMustBeCode) {
  std::string error;
  auto img = plov::xbe::read(packed(small_image()), &error);
  ASSERT_TRUE(img) << error;
  plov::translate::Profile p;
  p.name = "small";
  p.known_entries = {0x12000};  // data
  plov::translate::Result r;
  EXPECT_FALSE(plov::translate::translate(*img, p, {}, &r, &error));
  EXPECT_NE(error.find("00012000 holds no decodable code"), std::string::npos) << error;
  p.known_entries.clear();
  EXPECT_TRUE(plov::translate::translate(*img, p, {}, &r, &error)) << error;
  EXPECT_EQ(r.functions, 1u);
}

// Code length and digest of a replaced library function, against the compiler's own
// symbol size and Python's SHA-256 of the same bytes of the linked image.
TEST(TranslatorProgram, ReplacedFunctionCodeDigest) {
  int status = 0;
  std::string script =
      "import hashlib,struct,sys\n"
      "d=open(sys.argv[1],'rb').read()\n"
      "shoff,=struct.unpack_from('<I',d,0x20); n,=struct.unpack_from('<H',d,0x30)\n"
      "secs=[struct.unpack_from('<10I',d,shoff+40*i) for i in range(n)]\n"
      "for s in secs:\n"
      " if s[1]==2:\n"
      "  st=secs[s[6]]\n"
      "  for k in range(0,s[5],16):\n"
      "   nm,val,size,info,oth,shn=struct.unpack_from('<IIIBBH',d,s[4]+k)\n"
      "   name=d[st[4]+nm:d.index(b'\\0',st[4]+nm)]\n"
      "   if name==b'demo_fib':\n"
      "    sec=secs[shn]; off=sec[4]+val-sec[3]\n"
      "    print('%x %d %s'%(val,size,hashlib.sha256(d[off:off+size]).hexdigest()))\n";
  const plov_support::temp_folder folder("plov-elf-symbol");
  const std::string scratch = folder;
  FILE* f = std::fopen((scratch + "/elf_symbol.py").c_str(), "w");
  ASSERT_TRUE(f);
  std::fputs(script.c_str(), f);
  std::fclose(f);
  std::string out = run("python3 " + scratch + "/elf_symbol.py " PLOV_BINARY_DIR "/titles/demo/demo.elf", &status);
  ASSERT_EQ(status, 0) << out;
  unsigned address = 0, size = 0;
  char digest[65] = {};
  ASSERT_EQ(std::sscanf(out.c_str(), "%x %u %64s", &address, &size, digest), 3) << out;

  std::string error;
  auto img = plov::xbe::read_file(demo_xbe, &error);
  ASSERT_TRUE(img) << error;
  plov::translate::Profile p;
  p.name = "demo";
  p.replaced.push_back({"demo_fib", address});
  plov::translate::Result r;
  ASSERT_TRUE(plov::translate::translate(*img, p, {}, &r, &error)) << error;
  char row[160];
  std::snprintf(row, sizeof row, "{\"demo_fib\", 0x%08Xu, %uu, \"%s\"}", address, size, digest);
  EXPECT_NE(r.files["generated_tables.cpp"].find(row), std::string::npos) << row;
}

// Bytes that are data decoded as code still translate into host code that compiles:
// every instruction either has a lowering or becomes a stop with its text, and every
// target reached has a function or a stub.
TEST(TranslatorProgram, RandomBytesTranslateToValidCode) {
  std::mt19937 rng(4242);
  plov::xbe::PackInput in;
  in.entry_point = 0x11000;
  in.kernel_thunk_address = 0x30000;
  plov::xbe::PackSection text{".text", XBE_SECTION_PRELOAD | XBE_SECTION_EXECUTABLE, 0x11000, 0x4000, {}};
  for (int i = 0; i < 0x4000; ++i) text.bytes.push_back((uint8_t)rng());
  plov::xbe::PackSection data{".data", XBE_SECTION_PRELOAD | XBE_SECTION_WRITABLE, 0x30000, 0x1000, {}};
  data.bytes.resize(4 + 4 * 256);
  for (uint32_t k = 0; k < 256; ++k) {
    uint32_t a = 0x11000 + k * 61;
    std::memcpy(data.bytes.data() + 4 + 4 * k, &a, 4);
  }
  in.sections = {text, data};
  std::string error;
  auto img = plov::xbe::read(packed(in), &error);
  ASSERT_TRUE(img) << error;
  plov::translate::Profile p;
  p.name = "random";
  // Data words alone no longer make entries of junk that does not decode as code; the
  // profile names the same addresses as known entries, which are taken as they are.
  plov::translate::Decoder decoder(*img);
  for (uint32_t k = 0; k < 256; ++k)
    if (decoder.code_at(0x11000 + k * 61)) p.known_entries.push_back(0x11000 + k * 61);
  plov::translate::Result r;
  ASSERT_TRUE(plov::translate::translate(*img, p, {}, &r, &error)) << error;
  EXPECT_GT(r.functions, 200u);
  EXPECT_GT(r.unsupported, 0u);
  const plov_support::temp_folder folder("plov-random-code");
  const std::filesystem::path dir = folder.path();
  for (const auto& [name, text] : r.files) std::ofstream(dir / name) << text;
  std::string cmd;
  for (const auto& [name, text] : r.files)
    if (name.size() > 4 && name.substr(name.size() - 4) == ".cpp")
      cmd += std::string(PLOV_CXX_COMPILER) + " -std=c++20 -fsyntax-only -I" PLOV_SOURCE_DIR " -I" + dir.string() +
             " " + (dir / name).string() + " && ";
  int status = 0;
  std::string out = run(cmd + "true", &status);
  EXPECT_EQ(status, 0) << out.substr(0, 4000);
}

// The split of the functions over the units: address order kept (each unit a run
// of neighbours), every function whole, and no unit above an even share of the
// bytes by more than its largest function, also when sizes are very uneven.
TEST(TranslatorOutput, UnitsTakeEvenShares) {
  struct split_case {
    const char* name;
    std::vector<size_t> sizes;
    int units;
    std::vector<int> expected;  // empty: only the bounds are checked
  };
  std::vector<size_t> growing, one_big(200, 100);
  for (size_t i = 1; i <= 1500; ++i) growing.push_back(i * i);  // the later functions dominate
  one_big[57] = 1000000;
  const split_case cases[] = {
      {"equal sizes", {10, 10, 10, 10, 10, 10, 10, 10}, 4, {0, 0, 1, 1, 2, 2, 3, 3}},
      {"one function", {500}, 4, {2}},
      {"fewer functions than units", {5, 5}, 4, {0, 2}},
      {"nothing emitted", {0, 0, 0}, 2, {0, 0, 1}},
      {"sizes growing along the addresses", growing, 4, {}},
      {"one function larger than all others", one_big, 8, {}},
      {"many units", growing, 64, {}},
  };
  for (const split_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int> unit = plov::translate::unit_assignment(c.sizes, c.units);
    ASSERT_EQ(unit.size(), c.sizes.size());
    if (!c.expected.empty()) EXPECT_EQ(unit, c.expected);
    size_t total = 0, largest = 0;
    for (size_t s : c.sizes) total += s, largest = std::max(largest, s);
    std::vector<size_t> bytes(size_t(c.units), 0);
    for (size_t i = 0; i < unit.size(); ++i) {
      ASSERT_GE(unit[i], 0);
      ASSERT_LT(unit[i], c.units);
      if (i) EXPECT_LE(unit[i - 1], unit[i]) << "function " << i << " leaves address order";
      bytes[size_t(unit[i])] += c.sizes[i];
    }
    for (int u = 0; u < c.units; ++u) EXPECT_LE(bytes[size_t(u)], total / size_t(c.units) + largest) << "unit " << u;
  }
}

}  // namespace

// Recognition of a title build's executable: a profile whose certificate title,
// entry point and replaced code the demo title carries accepts it and records its
// digest; a profile that differs in one check refuses it with that check's message.
TEST(TranslatorProgram, RecognisesABuildByItsChecksAndRecordsTheDigest) {
  const plov_support::temp_folder folder("plov-recognition");
  const std::string dir = folder;
  // The demo's entry point moves with its code; its console library's
  // D3DDevice_SetTransform stays at 0x110C0.
  std::string error;
  auto img = plov::xbe::read_file(demo_xbe, &error);
  ASSERT_TRUE(img) << error;
  char entry[16], entry8[16];
  std::snprintf(entry, sizeof entry, "0x%X", img->entry_point);
  std::snprintf(entry8, sizeof entry8, "%08X", img->entry_point);
  const std::string wrong_entry = std::string("entry point ") + entry8 + " is not the build's 00148023";
  // An address that holds no machine code: the start of the read-only data.
  uint32_t data = 0;
  for (const auto& s : img->sections)
    if (s.name == ".rdata") data = s.virtual_address;
  ASSERT_NE(data, 0u);
  char data_hex[16], data8[16];
  std::snprintf(data_hex, sizeof data_hex, "0x%X", data);
  std::snprintf(data8, sizeof data8, "%08X", data);
  const std::string no_code = std::string("no machine code at ") + data8 + " (D3DDevice_SetTransform)";
  struct Case {
    const char* title;
    const char* entry;
    const char* code;     // an address a glue thunk replaces
    const char* message;  // empty: accepted
  } cases[] = {
      {"plov demo", entry, "0x110C0", ""},
      {"Kestrune", entry, "0x110C0", "certificate title \"plov demo\" is not \"Kestrune\""},
      {"plov demo", "0x148023", "0x110C0", wrong_entry.c_str()},
      {"plov demo", entry, data_hex, no_code.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/build");
    std::ofstream(dir + "/build/translation.txt") << "name build\ntitle_name " << c.title << "\nentry " << c.entry
                                                  << "\nglue D3DDevice_SetTransform " << c.code << "\n";
    const std::string record = dir + "/record.txt";
    int status = 0;
    std::string out =
        run(translator + " --recognise --xbe " + demo_xbe + " --profiles " + dir + " --record " + record, &status);
    if (*c.message) {
      EXPECT_EQ(status, 2);
      EXPECT_NE(out.find("matches no build profile; refusing to translate it (build: " + std::string(c.message) + ")"),
                std::string::npos)
          << out;
      EXPECT_FALSE(std::filesystem::exists(record));
      continue;
    }
    ASSERT_EQ(status, 0) << out;
    std::ifstream in(record);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The digest recorded is the file's own, as sha256sum computes it.
    std::string sum = run("sha256sum " + demo_xbe, &status);
    EXPECT_EQ(text, "profile build\nxbe_sha256 " + sum.substr(0, 64) + "\n");
  }
}

// The first real build's graphics entries whose guest addresses are given (entry
// 0, the unsupported entry 4 and entry 130) are known to its profile, in entry
// order.
TEST(TranslatorProfiles, FirstRealBuildKnowsTheGivenGraphicsAddresses) {
  plov::translate::Profile p;
  std::string error;
  ASSERT_TRUE(plov::translate::read_profile(
      std::string(PLOV_SOURCE_DIR) + "/runtime/generated/profiles/vesk-usa-standalone/translation.txt", &p, &error))
      << error;
  struct Given {
    size_t index;
    const char* name;
    uint32_t address;
  } const given[] = {{0, "D3DDevice_GetDeviceCaps", 0x18CB40},
                     {4, "D3DDevice_CreateVolumeTexture", 0x18CC20},
                     {130, "D3DDevice_SetPixelShaderConstant", 0x199DB0}};
  ASSERT_GT(p.glue.size(), 130u);
  for (const Given& g : given) {
    const plov::translate::GlueAddress& e = p.glue[g.index];
    EXPECT_EQ(e.name, g.name);
    EXPECT_TRUE(e.known) << g.name;
    EXPECT_EQ(e.address, g.address) << g.name;
  }
}
