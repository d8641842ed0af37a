// The title mod attach: the switches, the services each feature needs, the
// mod plan at start-up and the trace file. Every refusal ends the process
// with status 2 and its "[TITLE MOD STOP]" line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/core/mods/title_mods.h"
#include "runtime/generated/generated_abi.h"
#include "tests/support/guest_rig.h"

namespace {

const char* const k_variables[] = {"PLOV_PILOT_MOD_PLAN",
                                   "PLOV_PILOT_TITLE_MOD_SEAMLESS_LOADING",
                                   "PLOV_PILOT_TITLE_MOD_EARLY_TEST_RUNS",
                                   "PLOV_PILOT_TITLE_MOD_SKIP_STARTUP",
                                   "PLOV_PILOT_TITLE_MOD_HOLD_SKIP_CUTSCENES",
                                   "VESK_MOD_TRACE",
                                   "VESK_MOD_TRACE_TRIGGER"};

// What the fake services saw.
struct seen {
  int resident_calls = 0;
  uint32_t resident_mib = 0;
  std::vector<std::string> extensions;
  int resident_answer = 1;
  int visual_calls = 0;
  pilot_visual_mod_plan visual{};
  int visual_answer = 1;
  std::vector<uint32_t> presentation;
  int presentation_answer = 1;
};
seen g_seen;

int configure_resident(uint32_t mib, const char* const* extensions, uint32_t count) {
  ++g_seen.resident_calls;
  g_seen.resident_mib = mib;
  for (uint32_t i = 0; i < count; ++i) g_seen.extensions.push_back(extensions[i]);
  return g_seen.resident_answer;
}
int set_visual_options(const pilot_visual_mod_plan* plan) {
  ++g_seen.visual_calls;
  g_seen.visual = *plan;
  return g_seen.visual_answer;
}
int set_presentation(uint32_t n, uint32_t d, uint32_t h) {
  g_seen.presentation = {n, d, h};
  return g_seen.presentation_answer;
}
void set_simulation_rate(uint32_t) {}
uint64_t clock_now() { return 0; }
int call_title(uint32_t, uint32_t, const uint32_t*, uint32_t, uint32_t*) { return 1; }

title_mod_services full_services() {
  title_mod_services s{};
  s.version = 3;
  s.build_identity = pilot_profile_xbe_sha256;
  s.set_presentation = set_presentation;
  s.set_visual_options = set_visual_options;
  s.set_simulation_rate = set_simulation_rate;
  s.call_title_function = call_title;
  s.configure_resident_preload = configure_resident;
  s.clock = clock_now;
  return s;
}

std::string stop(const std::string& message) { return "\\[TITLE MOD STOP\\] " + plov_regex_escape(message) + "\n"; }

#define EXPECT_MOD_STOP(statement, message) EXPECT_EXIT(statement, ::testing::ExitedWithCode(2), stop(message))

class TitleMods : public ::testing::Test {
 protected:
  void SetUp() override {
    plov_rig_use_threadsafe_death_tests();
    for (const char* v : k_variables) unsetenv(v);
    g_seen = seen{};
    services_ = full_services();
    dir_ = std::string(PLOV_BINARY_DIR) + "/mods-scratch-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str());
  }
  void TearDown() override {
    for (const char* v : k_variables) unsetenv(v);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // Writes a plan for this build's identity with these operation lines.
  std::string plan(const std::string& operations, const char* identity = pilot_profile_xbe_sha256) {
    const std::string path = dir_ + "/plan.txt";
    std::ofstream(path) << "plov-mod-plan 2\nidentity " << identity << "\n" << operations << "end\n";
    return path;
  }
  const title_mod_hooks* attach() { return title_mods_attach(&services_); }
  title_mod_services services_;
  std::string dir_;
};

TEST_F(TitleMods, DefaultsWithoutVariables) {
  const title_mod_hooks* hooks = attach();
  ASSERT_NE(hooks, nullptr);
  EXPECT_EQ(hooks->version, 3u);
  EXPECT_EQ(hooks->transform, nullptr);
  EXPECT_NE(hooks->draw, nullptr);
  EXPECT_NE(hooks->frame, nullptr);
  EXPECT_NE(hooks->intercept, nullptr);
  // Seamless loading is on: the resident budget for the title's audio.
  EXPECT_EQ(g_seen.resident_calls, 1);
  EXPECT_EQ(g_seen.resident_mib, 1152u);
  EXPECT_EQ(g_seen.extensions, std::vector<std::string>{".adx"});
  EXPECT_EQ(g_seen.visual_calls, 0);
}

TEST_F(TitleMods, SeamlessLoadingOffNeedsNoResidentMedia) {
  setenv("PLOV_PILOT_TITLE_MOD_SEAMLESS_LOADING", "0", 1);
  services_.configure_resident_preload = nullptr;
  ASSERT_NE(attach(), nullptr);
  setenv("PLOV_PILOT_TITLE_MOD_SEAMLESS_LOADING", "1", 1);
  EXPECT_MOD_STOP(attach(), "VESK resident preload configuration rejected");
  services_.configure_resident_preload = configure_resident;
  g_seen.resident_answer = 0;
  EXPECT_MOD_STOP(attach(), "VESK resident preload configuration rejected");
}

TEST_F(TitleMods, SwitchValuesOtherThanZeroOrOneStop) {
  const struct {
    const char* variable;
    const char* value;
    const char* message;
  } cases[] = {
      {"PLOV_PILOT_TITLE_MOD_SEAMLESS_LOADING", "", "invalid Seamless Loading selection"},
      {"PLOV_PILOT_TITLE_MOD_SEAMLESS_LOADING", "2", "invalid Seamless Loading selection"},
      {"PLOV_PILOT_TITLE_MOD_SEAMLESS_LOADING", "10", "invalid Seamless Loading selection"},
      {"PLOV_PILOT_TITLE_MOD_EARLY_TEST_RUNS", "yes", "invalid Early Test Runs selection"},
      {"PLOV_PILOT_TITLE_MOD_SKIP_STARTUP", " 1", "invalid startup skip selection"},
      {"PLOV_PILOT_TITLE_MOD_HOLD_SKIP_CUTSCENES", "", "invalid Hold Start to Skip selection"},
  };
  for (const auto& c : cases) {
    setenv(c.variable, c.value, 1);
    EXPECT_MOD_STOP(attach(), c.message) << c.variable << "=" << c.value;
    unsetenv(c.variable);
  }
}

TEST_F(TitleMods, HoldToSkipNeedsTheTitleCallAndTheClock) {
  setenv("PLOV_PILOT_TITLE_MOD_HOLD_SKIP_CUTSCENES", "1", 1);
  ASSERT_NE(attach(), nullptr);
  services_.clock = nullptr;
  EXPECT_MOD_STOP(attach(), "cutscene completion service unavailable");
  services_.clock = clock_now;
  services_.call_title_function = nullptr;
  EXPECT_MOD_STOP(attach(), "cutscene completion service unavailable");
}

TEST_F(TitleMods, ServicesOfAnotherVersionOrBuildStop) {
  EXPECT_MOD_STOP(title_mods_attach(nullptr), "VESK visual mod identity mismatch");
  services_.version = 2;
  EXPECT_MOD_STOP(attach(), "VESK visual mod identity mismatch");
  services_.version = 3;
  const std::string other(64, '0');
  services_.build_identity = other.c_str();
  EXPECT_MOD_STOP(attach(), "VESK visual mod identity mismatch");
}

TEST_F(TitleMods, PlanIsAppliedAndAnnounced) {
  setenv("PLOV_PILOT_MOD_PLAN",
         plan("operation aspect 1 vesk.widescreen 16 9 1\noperation resolution 1 1080\n"
              "operation frame-rate 1 1 60\n")
             .c_str(),
         1);
  testing::internal::CaptureStderr();
  const title_mod_hooks* hooks = attach();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(hooks->transform, nullptr);
  EXPECT_EQ(g_seen.visual_calls, 1);
  EXPECT_EQ(g_seen.visual.resolution, 1080u);
  EXPECT_EQ(g_seen.visual.aspect_numerator, 16u);
  EXPECT_EQ(g_seen.presentation, (std::vector<uint32_t>{16, 9, 720}));
  EXPECT_NE(log.find("[MOD] visual-plan=2 operations=35 height=1080 ssaa=1 aa=0 aniso=1 aspect=16:9 adaptive=1 "
                     "frames=1/60 original-image=unchanged\n"),
            std::string::npos)
      << log;
}

TEST_F(TitleMods, PlanRefusals) {
  const std::string other(64, 'b');
  const struct {
    std::string operations;
    const char* identity;
    const char* message;
  } cases[] = {
      {"operation colour 1 2\n", pilot_profile_xbe_sha256, "invalid VESK visual mod plan"},
      {"", other.c_str(), "invalid VESK visual mod plan"},
      {"operation aspect 1 other.widescreen 16 9 0\n", pilot_profile_xbe_sha256,
       "VESK aspect plugin identity mismatch"},
      {"operation frame-rate 1 2 60\n", pilot_profile_xbe_sha256, "VESK actual faster simulation is not qualified"},
  };
  for (const auto& c : cases) {
    setenv("PLOV_PILOT_MOD_PLAN", plan(c.operations, c.identity).c_str(), 1);
    EXPECT_MOD_STOP(attach(), c.message) << c.operations;
  }
  setenv("PLOV_PILOT_MOD_PLAN", (dir_ + "/missing.txt").c_str(), 1);
  EXPECT_MOD_STOP(attach(), "resolved visual mod plan is unavailable");

  // Mode 1 needs the simulation-rate service.
  setenv("PLOV_PILOT_MOD_PLAN", plan("operation frame-rate 1 1 120\n").c_str(), 1);
  services_.set_simulation_rate = nullptr;
  EXPECT_MOD_STOP(attach(), "VESK actual faster simulation is not qualified");
  services_.set_simulation_rate = set_simulation_rate;

  // This build's graphics layer may lack the visual options or refuse them.
  setenv("PLOV_PILOT_MOD_PLAN", plan("operation filtering 1 16\n").c_str(), 1);
  services_.set_visual_options = nullptr;
  EXPECT_MOD_STOP(attach(), "visual options are unsupported by this build");
  services_.set_visual_options = set_visual_options;
  g_seen.visual_answer = 0;
  EXPECT_MOD_STOP(attach(), "visual options are unsupported by this build");
  g_seen.visual_answer = 1;

  setenv("PLOV_PILOT_MOD_PLAN", plan("operation aspect 1 vesk.widescreen 21 9 0\n").c_str(), 1);
  g_seen.presentation_answer = 0;
  EXPECT_MOD_STOP(attach(), "unsupported VESK initial presentation");
  services_.set_presentation = nullptr;
  EXPECT_MOD_STOP(attach(), "unsupported VESK initial presentation");
}

TEST_F(TitleMods, TraceNeedsAPlanAndAnArmFile) {
  const std::string trace = dir_ + "/trace.txt";
  setenv("VESK_MOD_TRACE", trace.c_str(), 1);
  // Without a plan the trace has no effect.
  EXPECT_EQ(attach()->transform, nullptr);
  EXPECT_NE(access(trace.c_str(), F_OK), 0);

  setenv("PLOV_PILOT_MOD_PLAN", plan("operation filtering 1 4\n").c_str(), 1);
  EXPECT_MOD_STOP(attach(), "VESK mod trace requires an explicit arm file");
  setenv("VESK_MOD_TRACE_TRIGGER", "", 1);
  EXPECT_MOD_STOP(attach(), "VESK mod trace requires an explicit arm file");
  setenv("VESK_MOD_TRACE_TRIGGER", (dir_ + "/arm").c_str(), 1);
  setenv("VESK_MOD_TRACE", (dir_ + "/no-such-dir/trace.txt").c_str(), 1);
  EXPECT_MOD_STOP(attach(), "VESK mod trace cannot be opened");

  // With an open trace the transform hook is installed although the plan
  // has no aspect operation.
  setenv("VESK_MOD_TRACE", trace.c_str(), 1);
  EXPECT_NE(attach()->transform, nullptr);
  EXPECT_EQ(access(trace.c_str(), F_OK), 0);
}

TEST(TitleModStop, PrintsItsLineAndExitsWithStatusTwo) {
  plov_rig_use_threadsafe_death_tests();
  EXPECT_EXIT(title_mod_stop("a refusal"), ::testing::ExitedWithCode(2), "\\[TITLE MOD STOP\\] a refusal\n");
}

}  // namespace
