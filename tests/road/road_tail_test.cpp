// The end of the start-up road (content, finalisation, dispatch, the entry
// call, the bootstrap return and the lifetime wait) with the demo title's
// generated code and the real kernel dispatcher, and recording fakes of the
// kernel's file, media and thread-table services (road_kernel_fake.cpp).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/guest_context.h"
#include "runtime/core/memory/guest_memory.h"
#include "runtime/startup/startup.h"
#include "tests/road/road_kernel_fake.h"
#include "tests/support/road_test_support.h"
#include "tests/support/guest_rig.h"
#include "tests/support/temp_folder.h"

namespace {

// Each test describes a title by its paths, hands them to run_road in a child process, and judges
// the run only by its exit status and captured stderr. The child ends in _exit, so a stopped road
// ends the child and not the test program. What the fakes answer is held in the global road_fake,
// which must be set before run() for the child to see it.
struct paths {
  std::string xbe, eeprom, content, storage;
};

// args is complete before any pointer is taken: a later push_back could move the strings and leave
// argv dangling. The count of 5 covers the program name and the four paths but not the closing
// null.
void run_road(void* argument) {
  const paths& p = *static_cast<const paths*>(argument);
  std::vector<std::string> args = {"plov_native_title", p.xbe, p.eeprom, p.content, p.storage};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int result = pilot_native_main(5, argv.data());
  // _exit does not flush stdio, so buffered output would be lost without this.
  std::fflush(nullptr);
  _exit(result);
}

class RoadTail : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = folder_.path();
    p_.xbe = std::string(PLOV_BINARY_DIR) + "/titles/demo/demo.xbe";
    std::vector<uint8_t> eeprom(256, 0x11);
    p_.eeprom = road_write_file(dir + "/eeprom.bin", eeprom);
    p_.content = dir + "/content";
    p_.storage = dir + "/storage";
    mkdir(p_.content.c_str(), 0755);
    mkdir(p_.storage.c_str(), 0755);
    road_fake = {};
  }
  plov_rig_child_result run() { return plov_rig_run_in_child(run_road, &p_); }
  plov_support::temp_folder folder_{"plov-tail"};
  paths p_;
};

TEST_F(RoadTail, RunsTheEntryAndWaitsForTheTitleThreads) {
  plov_rig_child_result out = run();
  EXPECT_EQ(out.exit_status, 0) << out.stderr_text;
  const std::vector<std::string> in_order = {
      "[FAKE] eeprom given",
      "[LOAD] ",
      "[FAKE] content " + p_.content,
      "[FAKE] partition roots",
      "[STORAGE] five local native partitions; host-backed capacity in 16 KiB logical units",
      "[FAKE] file cache",
      "[FAKE] verify content",
      "[FAKE] link \\??\\D: \\Device\\Cdrom0",
      "[CONTENT] D: -> \\Device\\Cdrom0; verified image=default.xbe; read-only",
      "[DISPATCH] lookup=compact-flat host_index_bytes=",
      "[MEDIA POLICY] profile-selected native content; independent writable save partitions",
      "[RUN] calling actual XBE entry",
      "[KERNEL] 255 PsCreateSystemThreadEx",  // the entry starts the main title thread
      "[BOOTSTRAP] returned; native title threads own execution",
      "[FAKE] finalized=1",
      "[FAKE] lifetime wait",
  };
  size_t at = 0;
  for (const std::string& line : in_order) {
    const size_t found = out.stderr_text.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << out.stderr_text;
    // The next search starts at this match, so a line that appears only earlier in the text counts
    // as missing.
    at = found;
  }
  EXPECT_EQ(out.stderr_text.find("read-only section page rw"), std::string::npos) << out.stderr_text;
}

TEST_F(RoadTail, FailedStepsStop) {
  struct row {
    road_fake_answers answers;
    std::string stop;
  };
  // Each row spoils one of the four answers. The first two are status codes that come back in the
  // message as hex, 0xC0000012 as c0000012; the last two are 1 for success, and a 0 brings the
  // stop.
  const row rows[] = {
      {{0xC0000012, 0, 1, 1}, "[PILOT STOP] native title content identity/mount failed at c0000012;"},
      {{0, 0xC0000035, 1, 1}, "[PILOT STOP] native title content drive mount failed at c0000035;"},
      {{0, 0, 0, 1}, "[PILOT STOP] bootstrap returned without a running title thread at "},
      {{0, 0, 1, 0}, "[PILOT STOP] native title lifetime wait failed at "},
  };
  for (const row& r : rows) {
    road_fake = r.answers;
    plov_rig_child_result out = run();
    EXPECT_EQ(out.exit_status, 2) << r.stop << "\n" << out.stderr_text;
    EXPECT_NE(out.stderr_text.find(r.stop), std::string::npos) << out.stderr_text;
  }
}

}  // namespace
