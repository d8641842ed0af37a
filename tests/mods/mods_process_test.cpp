// The runtime with a mod plan: a plan that cannot be used stops start-up
// before storage is mounted.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/road/road_test_support.h"

namespace {

const std::string k_runtime = std::string(PLOV_BINARY_DIR) + "/runtime/core/plov_native_title";
const std::string k_demo_xbe = std::string(PLOV_BINARY_DIR) + "/titles/demo/demo.xbe";

struct run_result {
  int status;
  std::string log;
};

run_result run(const std::vector<std::string>& args, const std::map<std::string, std::string>& vars,
               const std::string& home) {
  std::vector<std::string> env_text = {"PATH=/usr/bin:/bin", "HOME=" + home};
  for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {k_runtime};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, k_runtime.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string log;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) log.append(buffer, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, log};
}

TEST(ModsProcess, UnusablePlanStopsBeforeStorage) {
  const std::string dir = road_scratch_dir("mods");
  const std::string home = dir + "/home", content = dir + "/content", storage = dir + "/storage";
  mkdir(home.c_str(), 0755);
  mkdir(content.c_str(), 0755);
  mkdir(storage.c_str(), 0755);
  road_write_file(content + "/default.xbe", road_read_file(k_demo_xbe));
  const std::string eeprom = road_write_file(dir + "/eeprom.bin", std::vector<uint8_t>(256, 0x5A));
  const std::string bad = dir + "/bad-plan.txt";
  std::ofstream(bad) << "plov-mod-plan 2\nidentity " << std::string(64, '0') << "\nend\n";
  const struct {
    std::string plan;
    const char* message;
  } cases[] = {{bad, "invalid VESK visual mod plan"}, {dir + "/missing.txt", "resolved visual mod plan is unavailable"}};
  for (const auto& c : cases) {
    const run_result out = run({k_demo_xbe, eeprom, content, storage}, {{"PLOV_PILOT_MOD_PLAN", c.plan}}, home);
    EXPECT_EQ(out.status, 2) << out.log;
    EXPECT_NE(out.log.find(std::string("[TITLE MOD STOP] ") + c.message + "\n"), std::string::npos) << out.log;
    EXPECT_NE(out.log.find("[LOAD] "), std::string::npos) << out.log;
    EXPECT_EQ(out.log.find("[STORAGE]"), std::string::npos) << out.log;
    EXPECT_EQ(access((storage + "/Partition1").c_str(), F_OK), -1) << "storage was mounted";
  }
}

}  // namespace
