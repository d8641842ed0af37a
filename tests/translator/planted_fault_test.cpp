// The random programs translated by a copy of the translator whose ADD r32, imm adds
// one too many. The programs must catch it, and catch it also where the wrong value
// never reaches a register or memory word at the end: there only the log of the
// steps' results differs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "oracle_cases.h"
#include "oracle_rig.h"
#include "runtime/core/guest_context.h"

namespace {

constexpr size_t case_count = sizeof oracle_cases / sizeof oracle_cases[0];
constexpr uint32_t log_start = 3072, log_end = 4096;  // the log area of the data page

TEST(PlantedFault, LoggedResultsShowAnOverwrittenWrongValue) {
  plov::xbe::Image image = oracle_read_image(PLOV_PLANTED_XBE);
  oracle_load(image);
  uint32_t table = 0, data = 0;
  for (const auto& s : image.sections) {
    if (s.name == ".rdata") table = s.virtual_address;
    if (s.name == ".data") data = s.virtual_address + 16;
  }
  ASSERT_EQ(pilot_guest_read_u32(table), case_count);
  size_t differing = 0, only_in_log = 0, compared = 0;
  for (size_t i = 0; i < case_count; ++i) {
    if (oracle_cases[i].kind != 0) continue;
    oracle_reset_memory();
    oracle_registers start;
    start.ebp = data;
    oracle_outcome o = oracle_run(pilot_guest_read_u32(table + 4 + 4 * (uint32_t)i), start);
    ASSERT_EQ(o.emulator_error, "") << oracle_cases[i].name;
    ++compared;
    if (oracle_difference(o).empty()) continue;
    ++differing;
    // Registers equal and the first differing byte inside the log, past the rest of the
    // data page: the fault's value was overwritten before the end and the log kept it.
    bool registers_equal = std::memcmp(&o.native, &o.emulated, sizeof o.native) == 0;
    uint32_t at = 0;
    bool in_log =
        std::sscanf(o.memory_difference.c_str(), "guest %x", &at) == 1 && at >= data + log_start && at < data + log_end;
    if (registers_equal && in_log) ++only_in_log;
  }
  std::printf("[PLANTED] compared=%zu differing=%zu only_in_log=%zu\n", compared, differing, only_in_log);
  ASSERT_GT(compared, 100u);
  EXPECT_GT(differing, compared / 4) << "programs with ADD r32, imm";
  EXPECT_GT(only_in_log, 0u);
}

}  // namespace
