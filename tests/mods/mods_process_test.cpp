// The runtime with a mod plan: a plan that cannot be used stops start-up
// before storage is mounted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/road_test_support.h"
#include "tests/support/temp_folder.h"

namespace {

// Starts the runtime as a process of its own with a plan it cannot use, then reads its exit
// status, its log and the storage folder. Both cases share one home, content and storage folder,
// so a mount by the first would still be seen in the second.
const std::string k_demo_xbe = std::string(PLOV_BINARY_DIR) + "/titles/demo/demo.xbe";

using run_result = road_run_result;
const auto run = &road_run_runtime;

TEST(ModsProcess, UnusablePlanStopsBeforeStorage) {
  const plov_support::temp_folder folder("plov-mods");
  const std::string dir = folder;
  const std::string home = dir + "/home", content = dir + "/content", storage = dir + "/storage";
  mkdir(home.c_str(), 0755);
  mkdir(content.c_str(), 0755);
  // Made beforehand, so that the later look for Partition1 is not answered by a missing parent
  // folder.
  mkdir(storage.c_str(), 0755);
  road_write_file(content + "/default.xbe", road_read_file(k_demo_xbe));
  const std::string eeprom = road_write_file(dir + "/eeprom.bin", std::vector<uint8_t>(256, 0x5A));
  const std::string bad = dir + "/bad-plan.txt";
  std::ofstream(bad) << "plov-mod-plan 2\nidentity " << std::string(64, '0') << "\nend\n";
  const struct {
    std::string plan;
    const char* message;
  } cases[] = {{bad, "invalid VESK visual mod plan"},
               {dir + "/missing.txt", "resolved visual mod plan is unavailable"}};
  for (const auto& c : cases) {
    const run_result out = run({k_demo_xbe, eeprom, content, storage}, {{"PLOV_PILOT_MOD_PLAN", c.plan}}, home);
    EXPECT_EQ(out.status, 2) << out.log;
    EXPECT_NE(out.log.find(std::string("[TITLE MOD STOP] ") + c.message + "\n"), std::string::npos) << out.log;
    // The stop has to come after the [LOAD] line and before any [STORAGE] line. The folder is
    // checked as well, which does not depend on what the log prints.
    EXPECT_NE(out.log.find("[LOAD] "), std::string::npos) << out.log;
    EXPECT_EQ(out.log.find("[STORAGE]"), std::string::npos) << out.log;
    EXPECT_EQ(access((storage + "/Partition1").c_str(), F_OK), -1) << "storage was mounted";
  }
}

}  // namespace
