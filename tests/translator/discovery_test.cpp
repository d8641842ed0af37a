// Entry discovery over small nasm-built images: which addresses become functions.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "decode.h"
#include "discovery.h"
#include "translate.h"
#include "xbe.h"

namespace {

// A flat nasm image laid out as code at 0x11000, read-only data at 0x12000 and data at
// 0x13000, one page each, packed into an XBE.
plov::xbe::Image flat_image(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_GT(bytes.size(), 0x2000u) << path;
  bytes.resize(0x3000);
  auto part = [&](size_t page) {
    return std::vector<uint8_t>(bytes.begin() + page * 0x1000, bytes.begin() + (page + 1) * 0x1000);
  };
  plov::xbe::PackInput pi;
  pi.entry_point = 0x11000;
  pi.kernel_thunk_address = 0x13F00;
  pi.sections = {{".text", XBE_SECTION_PRELOAD | XBE_SECTION_EXECUTABLE, 0x11000, 0x1000, part(0)},
                 {".rdata", XBE_SECTION_PRELOAD, 0x12000, 0x1000, part(1)},
                 {".data", XBE_SECTION_PRELOAD | XBE_SECTION_WRITABLE, 0x13000, 0x1000, part(2)}};
  std::vector<uint8_t> file;
  std::string error;
  EXPECT_TRUE(plov::xbe::pack(pi, &file, &error)) << error;
  auto img = plov::xbe::read(file, &error);
  EXPECT_TRUE(img) << error;
  return img ? std::move(*img) : plov::xbe::Image{};
}

// A handler reached only through a pointer in the data section jumps through a table
// of twelve case labels: its table is recognised before the data words are taken for
// code pointers, so the labels stay labels of the handler and none becomes a function.
TEST(Discovery, SwitchTableOfAFunctionReachedThroughDataIsNoEntrySource) {
  const plov::xbe::Image img = flat_image(PLOV_DISCOVERY_FIXTURES "/data_pointer_switch.bin");
  ASSERT_FALSE(img.sections.empty());
  const uint32_t handler = *img.u32_at(0x13000);
  plov::translate::Decoder dec(img);
  plov::translate::Discovery disc(img, dec);
  disc.run({0x11000});
  std::set<uint32_t> found;
  for (const auto& [a, f] : disc.functions) found.insert(a);
  EXPECT_EQ(found, (std::set<uint32_t>{0x11000, handler}));
  ASSERT_TRUE(disc.functions.count(handler));
  const plov::translate::Function& f = disc.functions.at(handler);
  ASSERT_EQ(f.switches.size(), 1u);
  const plov::translate::SwitchTable& sw = f.switches.begin()->second;
  EXPECT_EQ(sw.table, 0x12000u);
  EXPECT_EQ(sw.count, 12u);
  for (uint32_t n = 0; n < 12; ++n) {
    const uint32_t label = *img.u32_at(0x12000 + 4 * n);
    EXPECT_EQ(sw.targets[n], label);
    EXPECT_TRUE(f.labels.count(label)) << std::hex << label;
  }

  plov::translate::Profile p;
  p.name = "fixture";
  plov::translate::Result r;
  std::string error;
  ASSERT_TRUE(plov::translate::translate(img, p, {}, &r, &error)) << error;
  EXPECT_EQ(r.functions, 2u);
  EXPECT_EQ(r.switch_tables, 1u);
  EXPECT_EQ(r.unsupported, 0u);
}

}  // namespace
