// The translator's packer and the launcher's reader are written against the
// one XBE layout; an executable the packer writes must show the launcher the
// certificate identity it was given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xbe.h"
#include "xbe_reader.h"

namespace {

TEST(XbeLayout, LauncherReadsTheIdentityThePackerWrote) {
  struct identity_case {
    std::string title_name;
    uint32_t title_id;
    const char* title_id_text;
  };
  const identity_case cases[] = {
      {"plov demo", 0x504C0001u, "PL-001 (0x504C0001)"},
      // The longest name the packer keeps: 39 units and the terminating zero.
      {"Abcdefghijklmnopqrstuvwxyz 0123456789AB", 0x4B540123u, "KT-291 (0x4B540123)"},
      {"lower id", 0x00000007u, "0x00000007"},
  };
  for (const identity_case& c : cases) {
    plov::xbe::PackInput in;
    in.entry_point = 0x11000;
    in.kernel_thunk_address = 0x12000;
    in.title_id = c.title_id;
    in.title_name = c.title_name;
    plov::xbe::PackSection text{".text", XBE_SECTION_PRELOAD | XBE_SECTION_EXECUTABLE, 0x11000, 0x10, {0xC3}};
    plov::xbe::PackSection data{".data", XBE_SECTION_PRELOAD | XBE_SECTION_WRITABLE, 0x12000, 0x10, {0, 0, 0, 0}};
    in.sections = {text, data};
    std::vector<uint8_t> file;
    std::string error;
    ASSERT_TRUE(plov::xbe::pack(in, &file, &error)) << error;

    launcher::XbeIdentity id{};
    ASSERT_NO_THROW(id = launcher::parse_xbe_identity(file.data(), file.size())) << c.title_name;
    EXPECT_EQ(id.valid, 1) << c.title_name;
    EXPECT_EQ(id.title_id, c.title_id) << c.title_name;
    EXPECT_EQ(std::string(id.title_name), c.title_name);
    EXPECT_STREQ(id.title_id_text, c.title_id_text) << c.title_name;
  }
}

}  // namespace
