// The demo title as a process, its pad 0 fed by a replay script: START ends
// its pad loop early, BACK holds it, and with no source it runs its second of
// frames and exits as before. Its frames are counted by the frame waits the
// runtime logs (one more wait is the second thread's).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include "../support/demo_process.h"
#include "../support/temp_folder.h"

namespace {

using plov_support::demo_run;

demo_run run_demo(const std::string& input, const std::string& script) {
  const plov_support::temp_folder dir("plov-demo-pad");
  std::ofstream(dir / "script.txt") << script;
  return plov_support::run_demo_in(
      dir, "PLOV_PILOT_INPUT=" + input + " PLOV_PILOT_INPUT_REPLAY='" + dir / "script.txt" + "'");
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(DemoPad, ButtonsChangeHowTheDemoRuns) {
  const std::string neutral = "0 000000000000000000000000000000000000\n";
  const struct {
    const char* what;
    const char* input;
    std::string script;
    size_t min_waits, max_waits;
  } cases[] = {
      {"no source at all", "none", neutral, 61, 61},
      {"a neutral pad", "replay", neutral, 61, 61},
      {"START after 200 ms", "replay", neutral + "200 100000000000000000000000000000000000\n", 20, 55},
      {"BACK held for a second", "replay",
       neutral + "100 200000000000000000000000000000000000\n1100 000000000000000000000000000000000000\n", 100, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const demo_run out = run_demo(c.input, c.script);
    EXPECT_EQ(out.status, 0) << out.log;
    EXPECT_NE(out.log.find("[INPUT INIT] native-host enumeration=pending capacity=4 MU=0 IR=0"), std::string::npos)
        << out.log;
    EXPECT_EQ(out.log.find("[PILOT STOP]"), std::string::npos) << out.log;
    const size_t waits = count(out.log, "NtWaitForSingleObject return=");
    EXPECT_GE(waits, c.min_waits) << out.log;
    EXPECT_LE(waits, c.max_waits) << out.log;
    if (std::string(c.input) == "replay")
      EXPECT_NE(out.log.find("[INPUT OPEN] port=0 handle=c5000001 interval=8"), std::string::npos) << out.log;
  }
}

}  // namespace
