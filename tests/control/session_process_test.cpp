// The runtime as a process with the demo title: a run recorded through the
// session journal replays to a verified terminal boundary when the run ends
// by main returning, and a journal holding one valid record more than the
// run consumes diverges there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "session_test_support.h"
#include "../support/sanitizer_environment.h"

namespace {

const std::string k_runtime = std::string(PLOV_BINARY_DIR) + "/runtime/startup/plov_native_title";
const std::string k_demo_xbe = std::string(PLOV_BINARY_DIR) + "/titles/demo/demo.xbe";

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

class DemoSession : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string eeprom(256, '\0');
    for (size_t i = 0; i < eeprom.size(); ++i) eeprom[i] = char(i * 7 + 3);
    write_file(dir_.file("eeprom.bin"), eeprom);
    ::mkdir(dir_.file("content").c_str(), 0755);
    ::mkdir(dir_.file("home").c_str(), 0755);
    write_file(dir_.file("content/default.xbe"), read_file(k_demo_xbe));
  }

  // Runs the demo with one session variable set; each run gets storage of
  // its own, empty as when the session was recorded. The user's runtime
  // folder is the home folder too, so that what the sound library keeps there
  // is removed with the test's folder.
  child_result run(const std::string& variable, const std::string& session_dir, const std::string& environment = "") {
    const std::string storage = dir_.file("storage" + std::to_string(++runs_));
    ::mkdir(storage.c_str(), 0755);
    child_result r;
    r.exit_code = run_shell("env -i PATH=/usr/bin:/bin HOME='" + dir_.file("home") + "' XDG_RUNTIME_DIR='" +
                                dir_.file("home") + "' " + plov_support::sanitizer_environment_words() + environment +
                                " " + variable + "='" + session_dir + "' '" + k_runtime + "' '" + k_demo_xbe + "' '" +
                                dir_.file("eeprom.bin") + "' '" + dir_.file("content") + "' '" + storage + "'",
                            &r.output);
    return r;
  }

  // The session identity: the running executable's SHA-256, taken by sha256sum.
  static std::vector<uint8_t> runtime_identity() {
    std::string out;
    EXPECT_EQ(run_shell("sha256sum '" + k_runtime + "'", &out), 0) << out;
    std::vector<uint8_t> id;
    for (size_t i = 0; i + 1 < out.size() && id.size() < 32; i += 2)
      id.push_back(uint8_t(std::stoul(out.substr(i, 2), nullptr, 16)));
    return id;
  }

  temp_dir dir_;
  int runs_ = 0;
};

// Waits out the 30 seconds the terminal verification gives unconsumed records.
TEST_F(DemoSession, ReplayIsVerifiedWhenMainReturnsAndAnUnconsumedRecordDiverges) {
  temp_dir recorded;
  child_result rec = run("PLOV_PILOT_SESSION_RECORD", recorded.path);
  ASSERT_EQ(rec.exit_code, 0) << rec.output;
  ASSERT_TRUE(has(rec.output, "[BOOTSTRAP] returned; native title threads own execution\n")) << rec.output;
  ASSERT_EQ(lines_with(rec.output, "[SESSION REPLAY FINAL]").size(), 1u) << rec.output;
  EXPECT_TRUE(has(rec.output, "complete=1\n")) << rec.output;
  const std::vector<uint8_t> identity = runtime_identity();
  ASSERT_EQ(identity.size(), 32u);
  const size_t records = dump_session(recorded.path, identity.data()).size();
  ASSERT_GT(records, 0u);

  child_result replay = run("PLOV_PILOT_SESSION_REPLAY", recorded.path);
  EXPECT_EQ(replay.exit_code, 0) << replay.output;
  EXPECT_EQ(lines_with(replay.output, "[SESSION REPLAY VERIFIED] terminal boundary and all observations match").size(),
            1u)
      << replay.output;
  EXPECT_FALSE(has(replay.output, "[SESSION REPLAY DIVERGENCE]")) << replay.output;

  // One clock record more in the bootstrap thread's journal, written by
  // Python's zlib and gzip; the independent reader accepts it as valid.
  temp_dir longer;
  copy_dir(recorded.path, longer.path);
  const std::string journal = longer.file("actor-00000000.znt");
  std::string out;
  ASSERT_EQ(
      run_shell("python3 " PLOV_SOURCE_DIR "/tests/control/journal_append.py '" + journal + "' 1 0 0102030405060708",
                &out),
      0)
      << out;
  ASSERT_EQ(dump_session(longer.path, identity.data()).size(), records + 1);

  child_result diverged = run("PLOV_PILOT_SESSION_REPLAY", longer.path);
  EXPECT_EQ(diverged.exit_code, 3) << diverged.output;
  EXPECT_TRUE(has(diverged.output,
                  "[SESSION REPLAY DIVERGENCE] actor=00000000 sequence=0 "
                  "reason=unconsumed observations at terminal boundary\n"))
      << diverged.output;
  EXPECT_FALSE(has(diverged.output, "[SESSION REPLAY VERIFIED]")) << diverged.output;
}

// A display that cannot open is said on one line with SDL's reason: a replay
// recorded with a window otherwise diverges at the title's first device with
// nothing naming the display.
TEST_F(DemoSession, ADisplayThatCannotOpenIsSaid) {
  temp_dir recorded;
  child_result rec = run("PLOV_PILOT_SESSION_RECORD", recorded.path, "DISPLAY=:59999 SDL_VIDEODRIVER=x11");
  EXPECT_EQ(rec.exit_code, 0) << rec.output;
  const auto stops = lines_with(rec.output, "[WINDOW STOP] ");
  ASSERT_EQ(stops.size(), 1u) << rec.output;
  EXPECT_GT(stops[0].size(), std::string("[WINDOW STOP] ").size()) << stops[0];
}

}  // namespace
