// The end of the start-up road (content, finalisation, dispatch, the entry
// call, the bootstrap return and the lifetime wait) with the demo title's
// generated code and the real kernel dispatcher, and recording fakes of the
// kernel's file, media and thread-table services.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/guest_context.h"
#include "runtime/core/memory/guest_memory.h"
#include "runtime/core/road/startup.h"
#include "runtime/kernel/kernel.h"
#include "tests/road/road_test_support.h"
#include "tests/support/guest_rig.h"

namespace {

struct fake_answers {
  uint32_t media_status = 0;
  uint32_t link_status = 0;
  uint32_t thread_records = 1;
  int wait_result = 1;
};
fake_answers g_answers;

void note(const char* text) { std::fprintf(stderr, "[FAKE] %s\n", text); }

pilot_road_services fakes() {
  pilot_road_services s{};
  s.kernel_install = pilot_kernel_install;
  s.bind_import_table = pilot_kernel_bind_import_table;
  s.set_content_path = [](const char* path) { std::fprintf(stderr, "[FAKE] content %s\n", path); };
  s.set_eeprom_startup = [](const uint8_t* image, const uint8_t* identity) {
    note(image && identity ? "eeprom given" : "eeprom none");
  };
  s.set_partition_roots = [](host_handle, const host_wchar*, const host_handle*) { note("partition roots"); };
  s.file_cache_init = [] {
    note("file cache");
    return 1;
  };
  s.media_verify_content = [] {
    note("verify content");
    return g_answers.media_status;
  };
  s.namespace_link = [](const char* link, const char* target) {
    std::fprintf(stderr, "[FAKE] link %s %s\n", link, target);
    return g_answers.link_status;
  };
  // The title mods' resident media budget (seamless loading is on by default).
  s.resident_media_configure = [](uint32_t, const char* const*, uint32_t) { return 1; };
  s.thread_records_used = [] { return g_answers.thread_records; };
  s.wait_no_title_thread = [] {
    // The finalised image, seen from inside the run.
    for (uint32_t i = 0; i < pilot_residency.section_count; ++i) {
      const pilot_section_record& r = pilot_residency.sections[i];
      if ((r.flags & 3) != 2) continue;
      const uint32_t start = (r.flags & 0x10) ? r.virtual_address : (r.virtual_address + 0x1000) & ~0xFFFu;
      const uint32_t end = (r.flags & 0x20) ? r.virtual_address + r.virtual_size
                                             : (r.virtual_address + r.virtual_size) & ~0xFFFu;
      if (start < end) std::fprintf(stderr, "[FAKE] read-only section page %s\n", road_page_permissions(start).c_str());
    }
    std::fprintf(stderr, "[FAKE] finalized=%u\n", pilot_residency.finalized);
    note("lifetime wait");
    return g_answers.wait_result;
  };
  return s;
}

struct paths {
  std::string xbe, eeprom, content, storage;
};

void run_road(void* argument) {
  const paths& p = *static_cast<const paths*>(argument);
  std::vector<std::string> args = {"plov_native_title", p.xbe, p.eeprom, p.content, p.storage};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pilot_road_services services = fakes();
  const int result = pilot_native_main(5, argv.data(), &services);
  std::fflush(nullptr);
  _exit(result);
}

class RoadTail : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = road_scratch_dir("tail");
    p_.xbe = std::string(PLOV_BINARY_DIR) + "/titles/demo/demo.xbe";
    std::vector<uint8_t> eeprom(256, 0x11);
    p_.eeprom = road_write_file(dir + "/eeprom.bin", eeprom);
    p_.content = dir + "/content";
    p_.storage = dir + "/storage";
    mkdir(p_.content.c_str(), 0755);
    mkdir(p_.storage.c_str(), 0755);
    g_answers = {};
  }
  plov_rig_child_result run() { return plov_rig_run_in_child(run_road, &p_); }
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
    at = found;
  }
  EXPECT_EQ(out.stderr_text.find("read-only section page rw"), std::string::npos) << out.stderr_text;
}

TEST_F(RoadTail, FailedStepsStop) {
  struct row {
    fake_answers answers;
    std::string stop;
  };
  const row rows[] = {
      {{0xC0000012, 0, 1, 1}, "[PILOT STOP] native title content identity/mount failed at c0000012;"},
      {{0, 0xC0000035, 1, 1}, "[PILOT STOP] native title content drive mount failed at c0000035;"},
      {{0, 0, 0, 1}, "[PILOT STOP] bootstrap returned without a running title thread at "},
      {{0, 0, 1, 0}, "[PILOT STOP] native title lifetime wait failed at "},
  };
  for (const row& r : rows) {
    g_answers = r.answers;
    plov_rig_child_result out = run();
    EXPECT_EQ(out.exit_status, 2) << r.stop << "\n" << out.stderr_text;
    EXPECT_NE(out.stderr_text.find(r.stop), std::string::npos) << out.stderr_text;
  }
}

}  // namespace
