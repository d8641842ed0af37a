// The title mod attach: the switches, the services each feature needs, the
// mod plan at start-up and the trace file. Every refusal ends the process
// with status 2 and its "[TITLE MOD STOP]" line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runtime/core/mods/title_mod_profile.h"
#include "runtime/core/mods/title_mods.h"
#include "runtime/generated/generated_abi.h"
#include "tests/support/guest_rig.h"

namespace {

// Drives title_mods_attach and the hooks it returns against a fake title: services that record
// their calls in globals, guest memory held as a map of dwords, and a clock that the tests set by
// hand. The fixture resets that state and the variables in this list before each test; the test
// then sets variables, chooses a profile, attaches and calls the hooks directly. A changed switch,
// plan or profile is followed by another attach(). A variable that the tests set for the mods
// belongs in this list, or its value would leak into the next test.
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
  // The _answer fields are inputs: a test sets one to 0 to make that fake refuse, while the other
  // fields record what arrived.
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
// Does nothing, because the tests only care whether the service is present: without it a
// frame-rate operation is refused at attach.
void set_simulation_rate(uint32_t) {}
// In 100-ns units: 10,000 are one millisecond. It moves only when a test sets it, so elapsed times
// come out exact.
uint64_t g_clock = 0;
uint64_t clock_now() { return g_clock; }
std::vector<float> g_blurs;
int g_blur_answer = 1;
int radial_blur(float strength) {
  g_blurs.push_back(strength);
  return g_blur_answer;
}
std::vector<std::vector<uint32_t>> g_frame_aspects;
int g_frame_aspect_answer = 1;
int set_frame_aspect(uint32_t n, uint32_t d) {
  g_frame_aspects.push_back({n, d});
  return g_frame_aspect_answer;
}
// Guest memory of the fakes: one resource loader whose type word is 0x45
// (class 5) and a matrix of the numbers 0..15.
constexpr uint32_t k_loader = 0x00400000, k_matrix = 0x00500000;
std::map<uint32_t, uint32_t> g_dwords;  // further guest dwords of a test
// Answers from g_dwords when every dword of the range is there, then from the two fixed objects,
// and otherwise reports the address as unreadable. A test therefore makes a guest read fail by
// leaving out or erasing a single dword. A map entry takes precedence over the fixed data.
int read_guest(uint32_t address, void* buffer, uint32_t length) {
  bool all = length % 4 == 0 && length > 0;
  // Uses count() and not operator[], which would add a zero dword at the probed address and make
  // it readable from then on.
  for (uint32_t i = 0; all && i < length; i += 4) all = g_dwords.count(address + i) != 0;
  if (all) {
    for (uint32_t i = 0; i < length; i += 4) std::memcpy(static_cast<uint8_t*>(buffer) + i, &g_dwords[address + i], 4);
    return 1;
  }
  if (address == k_loader + 72 && length == 4) {
    const uint32_t type = 0x45;
    std::memcpy(buffer, &type, 4);
    return 1;
  }
  if (address == k_matrix && length == 64) {
    float m[16];
    for (int i = 0; i < 16; ++i) m[i] = float(i) + 0.5f;
    std::memcpy(buffer, m, 64);
    return 1;
  }
  return 0;
}
std::vector<std::pair<uint32_t, uint32_t>> g_writes;  // dword writes of the mods
uint32_t g_refused_write = 0;
// Accepts whole dwords at any start address except g_refused_write, and mirrors them into g_dwords
// so that later reads see what was written. Only the start is compared: a longer write that begins
// before g_refused_write goes through. The reset value 0 refuses just a write that starts at
// address 0.
int write_guest(uint32_t address, const void* buffer, uint32_t length) {
  if (length % 4 || !length || address == g_refused_write) return 0;
  for (uint32_t i = 0; i < length; i += 4) {
    uint32_t value = 0;
    std::memcpy(&value, static_cast<const uint8_t*>(buffer) + i, 4);
    g_writes.emplace_back(address + i, value);
    g_dwords[address + i] = value;
  }
  return 1;
}
std::vector<std::vector<uint32_t>> g_title_calls;
int g_title_call_answer = 1;
std::function<void(uint32_t hook)> g_title_behaviour;  // what the title's function does
// Records the hook number, ecx and the argument count, then lets g_title_behaviour change guest
// memory as the title's function would, and only then answers. The arguments themselves are not
// recorded.
int call_title(uint32_t hook, uint32_t ecx, const uint32_t*, uint32_t count, uint32_t*) {
  g_title_calls.push_back({hook, ecx, count});
  if (g_title_behaviour) g_title_behaviour(hook);
  return g_title_call_answer;
}

// The set the tests start from. Members not set here stay null, resident_preload_ready among them,
// which the seamless loading test adds for itself. A test takes a service away by setting its
// member in services_ to null.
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
  s.radial_blur_pass = radial_blur;
  s.set_frame_aspect = set_frame_aspect;
  s.read_guest = read_guest;
  s.write_guest = write_guest;
  return s;
}

// EXPECT_EXIT takes a regular expression, so the brackets and the message are escaped. It is
// searched for in the child's stderr, and other lines may stand before it.
std::string stop(const std::string& message) { return "\\[TITLE MOD STOP\\] " + plov_regex_escape(message) + "\n"; }

// The scratch folder of the test process, which death-test children find here.
constexpr const char* k_scratch_parent = "PLOV_TEST_MODS_SCRATCH";

// The statement runs in a child process. What it changes in globals, services_ or guest memory
// never reaches the test, which goes on with the values it had before.
#define EXPECT_MOD_STOP(statement, message) EXPECT_EXIT(statement, ::testing::ExitedWithCode(2), stop(message))

// Gives each test a clean environment, reset fakes and its own scratch folder. services_ is a
// member and not a local of attach(), because the hooks go on using it after the attach: a test
// may change a service between two hook calls.
class TitleMods : public ::testing::Test {
 protected:
  void SetUp() override {
    plov_rig_use_threadsafe_death_tests();
    // A death-test child inherits the variables set so far and then runs the test from its start,
    // so they are cleared for it too. k_scratch_parent is not on the list: clearing it would hide
    // the parent's folder from the child.
    for (const char* v : k_variables) unsetenv(v);
    g_seen = seen{};
    g_clock = 0;
    g_blurs.clear();
    g_blur_answer = 1;
    g_frame_aspects.clear();
    g_frame_aspect_answer = 1;
    g_dwords.clear();
    g_writes.clear();
    g_refused_write = 0;
    g_title_calls.clear();
    g_title_behaviour = nullptr;
    g_title_call_answer = 1;
    title_mods_use_profile(nullptr);
    services_ = full_services();
    // A death test runs the test again in a child process, which ends before
    // its TearDown: its scratch folder goes inside this one (named to it
    // through the environment), so that removing this one removes both.
    const char* parent = std::getenv(k_scratch_parent);
    if (parent && *parent) {
      dir_ = std::string(parent) + "/child-" + std::to_string(getpid());
    } else {
      dir_ = std::string(PLOV_BINARY_DIR) + "/mods-scratch-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
      setenv(k_scratch_parent, dir_.c_str(), 1);
      owns_scratch_ = true;
    }
    std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str());
  }
  void TearDown() override {
    title_mods_use_profile(nullptr);
    for (const char* v : k_variables) unsetenv(v);
    // Without this the next test of the process would take the folder that is about to be removed
    // for its parent and work inside it as a child.
    if (owns_scratch_) unsetenv(k_scratch_parent);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // Writes a plan for this build's identity with these operation lines.
  std::string plan(const std::string& operations, const char* identity = pilot_profile_xbe_sha256) {
    // One fixed name: a second call overwrites the first plan, so the path is good for the newest
    // plan only.
    const std::string path = dir_ + "/plan.txt";
    std::ofstream(path) << "plov-mod-plan 2\nidentity " << identity << "\n" << operations << "end\n";
    return path;
  }
  const title_mod_hooks* attach() { return title_mods_attach(&services_); }
  title_mod_services services_;
  std::string dir_;
  bool owns_scratch_ = false;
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

// The resident service is required only while the feature is on. When it is, a missing service and
// a refusing one end with the same message.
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

// The text has to be exactly "0" or "1". An empty variable counts as a wrong value, not as an
// unset one, and neither a leading blank nor a second digit is passed over.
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
  // operations=35 is 1 + 2 + 32, one bit for each of the three operation lines. The fields without
  // an operation print their defaults: ssaa=1, aa=0, aniso=1.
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

  // 21:9 lies within the aspects a plan may name, so the stop comes from the presentation service,
  // refusing first and then absent.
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

  // With a plan the trace settings are checked: an arm file name that is unset or empty stops the
  // attach, and so does a trace path that cannot be opened, here for want of its folder.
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

// A hooked call as the dispatcher hands it over after the function ran.
struct hooked_call {
  uint32_t entry[8] = {};
  title_hook_call call{};
  hooked_call(uint32_t hook_id, uint32_t caller, uint32_t ecx, uint32_t eax) {
    entry[TITLE_REG_ECX] = ecx;
    call.hook_id = hook_id;
    call.caller = caller;
    call.phase = 1;
    // Points into this object, so a hooked_call is used where it was made; a copy would still
    // point at the registers of the first one.
    call.entry_registers = entry;
    call.registers[TITLE_REG_ECX] = ecx;
    call.registers[TITLE_REG_EAX] = eax;
  }
};

// Addresses of a title build made up for these tests.
const title_mod_profile k_test_profile = {
    pilot_profile_xbe_sha256,
    0x11111,
    0x22222,
    0x33333,
    0x44444,
    0x8000,
    0x100000,
    0x4000000,
    0x9000,
    {0x700, 0x704, 0xBC, 0xC4BA8, 0xC4CD0, 0xCAAB0, 4, 36, 136, 140, 220, 36, 72, 92},
    0x9100,
    {0x708, 0xCCFB8, 152, 156, 160},
    {0xBC, 0xCAAB0, 88, 92, 0x1C8, 0xCD518, 520, 64, 0x87EC, 0xC4580, 0x87F0, 0x300000, 0x310000, 0x320000, 0x330000,
     0x53FD9},
    {0xC0, 0xB4, 100, 256, 68, 72, 76, 80, 84, 100, 120, 132, 140, 144},
    {0xA004,
     0xA100,
     0xA200,
     0xA300,
     0xA400,
     0x4AC0,
     0xCCCD8,
     176,
     180,
     204,
     {212, 216, 220, 224},
     248,
     88,
     {4, 212, 420, 516},
     {13, 13, 6, 7}}};

// A cutscene chain in the fake guest memory of the test profile.
constexpr uint32_t k_root = 0x200000, k_cutscene = 0x210000, k_player = 0x220000, k_scene = 0x230000,
                   k_companion = 0x240000;
// Replaces all guest dwords with one valid chain: the root leads to the cutscene, the player and
// the scene, the cutscene points to the player, the player to the scene, and cutscene and player
// carry the same event number. The tests then change single dwords of it.
void build_cutscene_chain(uint32_t event) {
  g_dwords = {{0x8000, k_root},
              {k_root + 0x700, k_cutscene},
              {k_root + 0x704, k_player},
              {k_root + 0xBC, k_scene},
              {k_cutscene, 0xC4BA8},
              {k_cutscene + 4, 0},
              {k_cutscene + 36, k_player},
              {k_cutscene + 136, 2},
              {k_cutscene + 140, event},
              {k_cutscene + 220, k_companion},
              {k_player, 0xC4CD0},
              {k_player + 36, k_scene},
              {k_player + 72, event},
              {k_scene, 0xCAAB0},
              {k_scene + 92, 19},
              {0x9000, 0}};
}

uint32_t chapter_query(const title_mod_hooks* hooks, uint32_t caller, uint32_t ecx, uint32_t eax) {
  hooked_call c(10, caller, ecx, eax);
  EXPECT_EQ(hooks->intercept(&c.call), 0);
  return c.call.registers[TITLE_REG_EAX];
}

TEST_F(TitleMods, EarlyTestRunsReportChapterNineToTheMenuOnly) {
  title_mods_use_profile(&k_test_profile);
  const title_mod_hooks* hooks = attach();
  // Caller and ecx both match the first two addresses of k_test_profile, and only then is a
  // chapter below 9 raised to 9. One address off on either side leaves the answer alone, and
  // 0xFFFFFFFF stays as it is even for the menu.
  EXPECT_EQ(chapter_query(hooks, 0x11111, 0x22222, 3), 9u);
  EXPECT_EQ(chapter_query(hooks, 0x11111, 0x22222, 8), 9u);
  EXPECT_EQ(chapter_query(hooks, 0x11112, 0x22222, 3), 3u);
  EXPECT_EQ(chapter_query(hooks, 0x11111, 0x22223, 3), 3u);
  EXPECT_EQ(chapter_query(hooks, 0x11111, 0x22222, 0xFFFFFFFF), 0xFFFFFFFFu);
  setenv("PLOV_PILOT_TITLE_MOD_EARLY_TEST_RUNS", "0", 1);
  hooks = attach();
  EXPECT_EQ(chapter_query(hooks, 0x11111, 0x22222, 3), 3u);
  // The build's own profile names no chapter query: nothing changes.
  unsetenv("PLOV_PILOT_TITLE_MOD_EARLY_TEST_RUNS");
  title_mods_use_profile(nullptr);
  hooks = attach();
  EXPECT_EQ(chapter_query(hooks, 0x11111, 0x22222, 3), 3u);
  // Caller and ecx of 0 are tried too: a profile that names no chapter query must not match a call
  // that happens to carry zeros.
  EXPECT_EQ(chapter_query(hooks, 0, 0, 3), 3u);
}

// One cutscene update with Start held or not, at time t (100-ns units);
// returns whether the completion was run.
bool look(const title_mod_hooks* hooks, bool start, uint64_t t) {
  // Writes the input word that the profile places at 0x9000, then runs hook 11 with phase 0 and
  // phase 1, before and after the function, as one update does. A completion shows up as a new
  // entry in g_title_calls.
  g_dwords[0x9000] = start ? 1 : 0;
  g_clock = t;
  const size_t calls = g_title_calls.size();
  hooked_call c(11, 0, k_cutscene, 0);
  c.call.phase = 0;
  hooks->intercept(&c.call);
  c.call.phase = 1;
  hooks->intercept(&c.call);
  return g_title_calls.size() > calls;
}

TEST_F(TitleMods, HoldStartSkipsACutsceneOnce) {
  setenv("PLOV_PILOT_TITLE_MOD_HOLD_SKIP_CUTSCENES", "1", 1);
  title_mods_use_profile(&k_test_profile);
  const title_mod_hooks* hooks = attach();
  build_cutscene_chain(5);
  constexpr uint64_t ms = 10000;
  uint64_t t = 1000 * ms;
  // Held since before the cutscene: nothing until Start is released once.
  for (int i = 0; i < 15; ++i) EXPECT_FALSE(look(hooks, true, t += 100 * ms));
  // The fifteen looks before this one cover 1.4 s, more than a hold takes, so only the missing
  // release kept them from counting.
  EXPECT_FALSE(look(hooks, false, t += 100 * ms));
  // A gap of more than 250 ms restarts the hold.
  EXPECT_FALSE(look(hooks, true, t += 100 * ms));
  EXPECT_FALSE(look(hooks, true, t += 900 * ms));
  EXPECT_FALSE(look(hooks, true, t += 251 * ms));
  testing::internal::CaptureStderr();
  bool skipped = false;
  int looks = 0;
  while (!skipped && looks < 20) skipped = look(hooks, true, t += 100 * ms), ++looks;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[VESK CUTSCENE] held-start event=5 original-cleanup=1\n");
  // The hold restarted at the look after the gap; ten looks later it has
  // lasted 1 s, more than 9,999,999 units.
  EXPECT_EQ(looks, 10);
  EXPECT_EQ(g_title_calls.back(), (std::vector<uint32_t>{12, k_cutscene, 0}));
  // Once per cutscene.
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(look(hooks, true, t += 100 * ms));
  g_title_call_answer = 0;
  build_cutscene_chain(6);  // another event: a new hold
  look(hooks, false, t += 100 * ms);
  // The first of these looks starts the new hold and the tenth comes 900 ms later. The next one
  // reaches the full second, calls the completion and gets the 0 set above.
  for (int i = 0; i < 10; ++i) look(hooks, true, t += 100 * ms);
  EXPECT_MOD_STOP(look(hooks, true, t += 100 * ms), "original cutscene completion invocation failed");
}

TEST_F(TitleMods, CutsceneWhosePlayerHasAnotherEventIsNeverSkipped) {
  setenv("PLOV_PILOT_TITLE_MOD_HOLD_SKIP_CUTSCENES", "1", 1);
  title_mods_use_profile(&k_test_profile);
  const title_mod_hooks* hooks = attach();
  const uint32_t breaks[][2] = {{k_player + 72, 6},
                                {k_scene + 92, 18},
                                {k_cutscene + 4, 0x80000000u},
                                {k_cutscene + 220, 0x3FFFFFF0},
                                {k_cutscene, 0}};
  // Each case spoils one dword of an otherwise valid chain and then holds Start for 30 looks of
  // 100 ms, 2.9 s from first to last. The chain is rebuilt per case, so a case shows the effect of
  // its own dword alone.
  for (const auto& b : breaks) {
    build_cutscene_chain(5);
    g_dwords[b[0]] = b[1];
    uint64_t t = 0;
    look(hooks, false, t += 1000000);
    for (int i = 0; i < 30; ++i) EXPECT_FALSE(look(hooks, true, t += 1000000)) << std::hex << b[0];
  }
}

TEST_F(TitleMods, StartOrAEndsTheStartupScreens) {
  title_mods_use_profile(&k_test_profile);
  const title_mod_hooks* hooks = attach();
  constexpr uint32_t screen = 0x250000;
  using writes = std::vector<std::pair<uint32_t, uint32_t>>;
  // Buttons 1 and 4 count, 2 does not, and the input here comes from port 3, 3 x 64 bytes after
  // port 0. In state 12 the hook sets the word at 160 to 1; in state 13 it also puts 421 at 156;
  // in state 14 it writes nothing.
  const struct {
    uint32_t state, port3_buttons;
    writes expected;
  } cases[] = {
      {12, 1, {{screen + 160, 1}}},
      {13, 4, {{screen + 160, 1}, {screen + 156, 421}}},
      {13, 2, {}},  // another button
      {14, 1, {}},  // past the start-up screens
  };
  for (const auto& c : cases) {
    g_dwords = {{0x8000, k_root},
                {k_root + 0x708, screen},
                {screen, 0xCCFB8},
                {screen + 152, c.state},
                {0x9100 + 3 * 64, c.port3_buttons}};
    g_writes.clear();
    hooks->frame();
    EXPECT_EQ(g_writes, c.expected) << c.state << " " << c.port3_buttons;
  }
  g_dwords = {{0x8000, k_root}, {k_root + 0x708, screen}, {screen, 0xCCFB8}, {screen + 152, 13}, {0x9100, 1}};
  g_refused_write = screen + 156;
  EXPECT_MOD_STOP(hooks->frame(), "startup warning timer unavailable");
  g_refused_write = screen + 160;
  EXPECT_MOD_STOP(hooks->frame(), "startup input latch unavailable");
  // Switched off, or a build without start-up screen data: nothing is written.
  g_refused_write = 0;
  g_writes.clear();
  setenv("PLOV_PILOT_TITLE_MOD_SKIP_STARTUP", "0", 1);
  attach()->frame();
  unsetenv("PLOV_PILOT_TITLE_MOD_SKIP_STARTUP");
  title_mods_use_profile(nullptr);
  attach()->frame();
  EXPECT_TRUE(g_writes.empty());
}

uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
// Searches from the newest write back, since a hook may write an address more than once. -999
// stands for an address never written and is no value the tests expect of a real write.
float written(uint32_t address) {
  for (auto it = g_writes.rbegin(); it != g_writes.rend(); ++it)
    if (it->first == address) {
      float f;
      std::memcpy(&f, &it->second, 4);
      return f;
    }
  return -999.0f;
}

// A scene with its HUD in the HUD state, and the title's projection.
constexpr uint32_t k_scene_object = 0x260000, k_hud = 0x270000;
// The matrix has 1 in elements 0 and 5 and the given number in element 11, at byte 44; the rest is
// 0. The logical viewport is 640 x 480, and scene and HUD carry the values that k_test_profile
// names, so the projection counts as one to widen.
void build_scene(float m11) {
  g_dwords = {{0x8000, k_root},         {k_root + 0xBC, k_scene_object}, {k_scene_object, 0xCAAB0},
              {k_scene_object + 88, 7}, {k_scene_object + 92, 15},       {k_root + 0x1C8, k_hud},
              {k_hud, 0xCD518},         {k_root + 0x87EC, k_hud},        {0x330000, 640},
              {0x330004, 480}};
  for (uint32_t i = 0; i < 4; ++i) g_dwords[k_root + 64 + 4 * i] = 0;
  for (uint32_t i = 0; i < 16; ++i) g_dwords[0x300000 + 4 * i] = 0;
  g_dwords[0x300000] = bits(1.0f);
  g_dwords[0x300000 + 20] = bits(1.0f);
  g_dwords[0x300000 + 44] = bits(m11);
}

// Keeps the pointer to the caller's vertices, which must outlive the draw. Scale 1 and anchor 0
// are the values of a draw that no hook has changed.
title_mod_draw quad(const float (*vertices)[4]) {
  return title_mod_draw{0, 0, 0, 4, 1, vertices, 16, 66, 1.0f, 0.0f, {0, 0}};
}

TEST_F(TitleMods, WidescreenProjectionAndHudAnchoring) {
  title_mods_use_profile(&k_test_profile);
  setenv("PLOV_PILOT_MOD_PLAN", plan("operation aspect 1 vesk.widescreen 16 9 0\n").c_str(), 1);
  testing::internal::CaptureStderr();
  const title_mod_hooks* hooks = attach();
  testing::internal::GetCapturedStderr();
  build_scene(0.5f);
  hooks->transform(1, 0x300000, 0x53FD9);
  // 4:3 over 16:9 is 0.75. The factor is written both to the matrix at 0x300000 and to a second
  // place at 0x310000.
  EXPECT_FLOAT_EQ(written(0x300000), 0.75f);
  EXPECT_FLOAT_EQ(written(0x310000), 0.75f);
  EXPECT_EQ(written(0x300000 + 32), 0.0f);
  EXPECT_EQ(written(0x310000 + 32), 0.0f);
  // These follow from element 11 and the factor: 0.5 / 0.75 = 0.6666667, and the square root of 1
  // + 0.6666667 squared is 1.2018504. The first pair has the negative slope, the second the
  // positive one.
  EXPECT_NEAR(written(0x320000), 1.2018504f, 1e-6f);
  EXPECT_NEAR(written(0x320004), -0.6666667f, 1e-6f);
  EXPECT_NEAR(written(0x320008), 1.2018504f, 1e-6f);
  EXPECT_NEAR(written(0x32000C), 0.6666667f, 1e-6f);

  // A full-screen quad keeps scale 1 and anchor 0; a HUD element in the
  // top right corner keeps to the right edge, one at the left to the left.
  const float full[4][4] = {{0, 0}, {640, 0}, {640, 480}, {0, 480}};
  const float right[4][4] = {{400, 40}, {500, 40}, {500, 100}, {400, 100}};
  const float left[4][4] = {{20, 40}, {100, 40}, {100, 100}, {20, 100}};
  title_mod_draw d = quad(full);
  hooks->draw(&d);
  EXPECT_EQ(d.horizontal_scale, 1.0f);
  EXPECT_EQ(d.horizontal_anchor, 0.0f);
  d = quad(right);
  hooks->draw(&d);
  EXPECT_FLOAT_EQ(d.horizontal_scale, 0.75f);
  EXPECT_EQ(d.horizontal_anchor, 640.0f);
  d = quad(left);
  hooks->draw(&d);
  EXPECT_EQ(d.horizontal_anchor, 0.0f);
  // After the frame the projection is no longer adjusted: no anchoring.
  g_frame_aspects.clear();
  hooks->frame();
  // The frame hook reports 16:9 once for a frame whose scene was widened and then forgets that
  // scene, which is why the same quad as before now keeps scale 1.
  EXPECT_EQ(g_frame_aspects, (std::vector<std::vector<uint32_t>>{{16, 9}}));
  d = quad(right);
  hooks->draw(&d);
  EXPECT_EQ(d.horizontal_scale, 1.0f);

  // Outside a scene with a HUD, the retained factor is put back to 1.
  g_dwords[0x300000] = bits(0.75f);
  g_dwords[k_root + 0x1C8] = 0;
  g_writes.clear();
  hooks->transform(1, 0x300000, 0x53FD9);
  EXPECT_EQ(written(0x300000), 1.0f);
  EXPECT_EQ(written(0x310000), 1.0f);
  // Two writes and no more: the restore touches both places of the factor but not the frustum
  // numbers at 0x320000.
  EXPECT_EQ(g_writes.size(), 2u);

  // Another caller only traces; a matrix with an implausible perspective stops.
  g_writes.clear();
  hooks->transform(1, 0x300000, 0x53FDA);
  EXPECT_TRUE(g_writes.empty());
  build_scene(40.0f);
  EXPECT_EXIT(hooks->transform(1, 0x300000, 0x53FD9), ::testing::ExitedWithCode(2),
              "\\[VESK PROJECTION\\] scene=1 scope=8 prior=1/0 matrix=1,0,0,0,0,1,0,0,0,0,0,40,0,0,0,0\n" +
                  stop("unexpected original VESK perspective data"));
  build_scene(0.5f);
  g_dwords[0x300000] = bits(0.9f);  // neither 1 nor the applied factor
  EXPECT_MOD_STOP(hooks->transform(1, 0x300000, 0x53FD9), "unexpected retained VESK projection elements");
  // The odd 0.9 is still in the matrix, and yet this message is expected: the viewport has to be
  // read before the retained elements are judged.
  g_dwords.erase(0x330004);
  EXPECT_MOD_STOP(hooks->transform(1, 0x300000, 0x53FD9), "VESK logical viewport is unavailable");
}

TEST_F(TitleMods, FourByThreeLeavesTheFrustumAlone) {
  title_mods_use_profile(&k_test_profile);
  setenv("PLOV_PILOT_MOD_PLAN", plan("operation aspect 1 vesk.widescreen 4 3 0\n").c_str(), 1);
  testing::internal::CaptureStderr();
  const title_mod_hooks* hooks = attach();
  testing::internal::GetCapturedStderr();
  build_scene(0.5f);
  hooks->transform(1, 0x300000, 0x53FD9);
  // At 4:3 the factor is 1. It is still written, as -999 would come back otherwise, but the
  // frustum gets no write at all.
  EXPECT_FLOAT_EQ(written(0x300000), 1.0f);
  EXPECT_EQ(written(0x320000), -999.0f);
}

// A Test Run menu before chapter 9 with its tables: area j sits in grid
// cell j mod 10; the soul of cell 0 is collected, the soul of cell 1 has two
// entries of which one is collected, the other cells' souls have no entry.
constexpr uint32_t k_menu = 0x290000, k_source = 0x291000, k_data = 0x292000, k_header = 0x293000,
                   k_lists[4] = {0x294000, 0x295000, 0x296000, 0x297000};
void build_test_run_menu(uint32_t chapter) {
  g_dwords = {{0x8000, k_root}, {k_root + 0x4AC0, k_menu}, {k_menu, 0xCCCD8}, {0xA004, chapter}, {k_source + 88, 0}};
  for (uint32_t i = 0; i < 80; i += 4) g_dwords[k_menu + 176 + i] = 0;
  g_dwords[k_menu + 180] = k_source;
  g_dwords[k_menu + 204] = k_header;
  for (uint32_t k = 0; k < 4; ++k) g_dwords[k_menu + 212 + 4 * k] = k_lists[k];
  g_dwords[k_menu + 248] = k_data;
  for (uint32_t i = 0; i < 8; ++i) g_dwords[0xA100 + 4 * i] = 0;
  // Entry 0 belongs to soul 100, entries 1 and 2 to soul 101, as the table at 0xA400 says below.
  // With bits 0 and 1 set, soul 100 is complete and soul 101 lacks entry 2.
  g_dwords[0xA100] = 0b011;  // entries 0 and 1 collected, entry 2 not
  for (uint32_t j = 0; j < 14; ++j) g_dwords[0xA200 + 4 * j] = j;
  for (uint32_t c = 0; c < 100; ++c) g_dwords[0xA300 + 4 * c] = 100 + c;
  for (uint32_t m = 0; m < 256; ++m) g_dwords[0xA400 + 4 * m] = 0;
  g_dwords[0xA400] = 100;
  g_dwords[0xA404] = 101;
  g_dwords[0xA408] = 101;
  for (uint32_t i = 0; i < 624; i += 4) g_dwords[k_data + i] = 0;
  // The four record groups lie back to back, 16 bytes a record: 4 + 13 x 16 = 212, 212 + 13 x 16 =
  // 420, 420 + 6 x 16 = 516. Offsets and counts repeat those of k_test_profile and must change
  // together with them.
  const uint32_t offsets[4] = {4, 212, 420, 516}, records[4] = {13, 13, 6, 7};
  for (uint32_t k = 0; k < 4; ++k)
    for (uint32_t r = 0; r < records[k]; ++r) {
      const uint32_t at = k_data + offsets[k] + 16 * r;
      g_dwords[at] = (r + k) % 14;
      g_dwords[at + 4] = 0xA00 + r;
      g_dwords[at + 8] = 0xB00 + r;
    }
}

TEST_F(TitleMods, EarlyTestRunsRebuildTheMenuListsOncePerInstance) {
  title_mods_use_profile(&k_test_profile);
  const title_mod_hooks* hooks = attach();
  build_test_run_menu(3);
  testing::internal::CaptureStderr();
  hooks->frame();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[MOD] early-test-runs=1 chapter=3 menu-only=1 soul-requirement=original\n");
  auto record = [](uint32_t list, uint32_t r) {
    // Reads one 16-byte record back from a list, whose order differs from the source. The source
    // holds the area, the 0xA00 value and the 0xB00 value; the list has the 0xB00 value second,
    // then the computed availability, then the 0xA00 value.
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < 4; ++i) v.push_back(g_dwords[k_lists[list] + 16 * r + 4 * i]);
    return v;
  };
  // {area index, b, area available, a}: area 0 available, area 1 not (one
  // of its soul's entries is missing), area 2 available (its soul has no entry).
  EXPECT_EQ(record(0, 0), (std::vector<uint32_t>{0, 0xB00, 1, 0xA00}));
  EXPECT_EQ(record(0, 1), (std::vector<uint32_t>{1, 0xB01, 0, 0xA01}));
  EXPECT_EQ(record(0, 2), (std::vector<uint32_t>{2, 0xB02, 1, 0xA02}));
  // Area 11 falls in cell 1, since 11 mod 10 is 1, and shares that cell's incomplete soul. In the
  // last list record 6 names area (6 + 3) mod 14 = 9.
  EXPECT_EQ(record(0, 11), (std::vector<uint32_t>{11, 0xB0B, 0, 0xA0B}));
  EXPECT_EQ(record(3, 6), (std::vector<uint32_t>{9, 0xB06, 1, 0xA06}));
  EXPECT_EQ(g_dwords[k_header], 0u);
  EXPECT_EQ(g_dwords[k_header + 4], 8u);
  EXPECT_EQ(g_dwords[k_header + 8], 1u);
  EXPECT_EQ(g_dwords[k_header + 12], 0xFFFFFFFFu);
  EXPECT_EQ(g_dwords[k_header + 48 + 4], 11u);
  EXPECT_EQ(g_dwords[k_source + 88], 1u);
  // The same instance is not rewritten; a change of the soul bitmap is.
  g_writes.clear();
  hooks->frame();
  EXPECT_TRUE(g_writes.empty());
  g_dwords[0xA100] = 0b111;
  hooks->frame();
  EXPECT_EQ(record(0, 1), (std::vector<uint32_t>{1, 0xB01, 1, 0xA01}));
  // In chapter 9 nothing is rewritten.
  build_test_run_menu(9);
  g_writes.clear();
  hooks->frame();
  EXPECT_TRUE(g_writes.empty());

  build_test_run_menu(10);
  EXPECT_MOD_STOP(hooks->frame(), "unexpected Test Run chapter");
  build_test_run_menu(3);
  // Areas run from 0 to 13, so 14 is the first index out of range; it goes into the first record
  // of the second group.
  g_dwords[k_data + 212] = 14;
  EXPECT_MOD_STOP(hooks->frame(), "invalid Test Run area index");
  build_test_run_menu(3);
  // The first list takes 13 x 16 = 208 bytes, so a second list starting at 200 overlaps it by 8.
  g_dwords[k_menu + 216] = k_lists[0] + 200;
  EXPECT_MOD_STOP(hooks->frame(), "overlapping Test Run lists");
  build_test_run_menu(3);
  g_dwords[k_menu + 204] = k_source + 32;
  EXPECT_MOD_STOP(hooks->frame(), "aliased Test Run menu allocation");
  build_test_run_menu(3);
  g_dwords[k_menu + 248] = k_menu + 100;
  EXPECT_MOD_STOP(hooks->frame(), "aliased Test Run source allocation");
  build_test_run_menu(3);
  g_refused_write = k_source + 88;
  EXPECT_MOD_STOP(hooks->frame(), "Test Run menu is not writable");
}

int g_resident_ready = 1;
int resident_ready() { return g_resident_ready; }

TEST_F(TitleMods, SeamlessLoadingRunsTheLoadingPhasesWhileTheyProgress) {
  title_mods_use_profile(&k_test_profile);
  services_.resident_preload_ready = resident_ready;
  // SetUp does not reset this global, so the test sets it.
  g_resident_ready = 1;
  const title_mod_hooks* hooks = attach();
  constexpr uint32_t loader = 0x280000;
  g_dwords = {{0x8000, k_root},        {k_root + 0xBC, k_scene_object}, {k_root + 0xC0, 0},
              {k_root + 0xB4, loader}, {k_scene_object, 0xCAAB0},       {k_scene_object + 88, 7},
              {k_scene_object + 92, 0}};
  for (uint32_t i = 0; i < 16; i += 4) g_dwords[k_scene_object + 100 + i] = 0;
  for (uint32_t i = 0; i < 256; i += 4) g_dwords[loader + i] = 0;
  // Phase 0 goes on to 1, phase 1 asks for two resources and goes on to 3;
  // each loader step takes one; phase 3 waits.
  static bool loader_moves;
  loader_moves = true;
  // Plays the title: hook 32 + phase runs that phase, and hook 2 is one loader step, which takes
  // one pending resource off the count at loader + 68 and adds one at loader + 80. Hook 35, for
  // phase 3, changes nothing here, so the run has to end there.
  g_title_behaviour = [](uint32_t hook) {
    uint32_t& phase = g_dwords[k_scene_object + 92];
    uint32_t& pending = g_dwords[loader + 68];
    if (hook == 32) phase = 1;
    if (hook == 33) phase = 3, pending = 2;
    if (hook == 2 && loader_moves) --pending, ++g_dwords[loader + 80];
  };
  auto update = [&] {
    hooked_call c(3, 0, k_scene_object, 0);
    hooks->intercept(&c.call);
  };
  testing::internal::CaptureStderr();
  update();
  update();  // nothing moves: no line
  const std::string log = testing::internal::GetCapturedStderr();
  // The first update runs 32 and 33, two loader steps and then 35, which makes no progress and
  // ends it. The second update tries 35 once more. Only the four calls that moved something count,
  // hence steps=4, and the update without progress prints no line.
  const std::vector<std::vector<uint32_t>> expected = {{32, k_scene_object, 0}, {33, k_scene_object, 0},
                                                       {2, loader, 0},          {2, loader, 0},
                                                       {35, k_scene_object, 0}, {35, k_scene_object, 0}};
  EXPECT_EQ(g_title_calls, expected);
  EXPECT_EQ(log,
            "[VESK LOAD] mission=00000007 actor=9 phase=0->3 steps=4 total_steps=4 elapsed_ms=0.000 work_ms=0.000 "
            "native_ms=0.000 quantum_ms=0.000\n");

  // A loader that does not move is waited for, with one line.
  g_dwords[loader + 68] = 1;
  loader_moves = false;
  g_title_calls.clear();
  testing::internal::CaptureStderr();
  update();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[VESK LOAD WAIT] phase=3 busy=1 type=0 asset=00000000 io=2/0 status=00000000 class1=0 class11=0 "
            "errors=0 file=\n");
  // Without resident media, or for another scene object, nothing runs.
  g_title_calls.clear();
  g_resident_ready = 0;
  update();
  g_resident_ready = 1;
  hooked_call other(3, 0, k_scene_object + 4, 0);
  hooks->intercept(&other.call);
  EXPECT_TRUE(g_title_calls.empty());
  // One resource is still pending from above, so the loader is called first and its failure is
  // named. With the count at 0 the update goes straight to the phase call, which fails with its
  // own message.
  g_title_call_answer = 0;
  EXPECT_MOD_STOP(update(), "VESK original loader invocation failed");
  g_dwords[loader + 68] = 0;
  EXPECT_MOD_STOP(update(), "VESK original loading phase invocation failed");
}

TEST_F(TitleMods, BoostEffectRequestsOneRadialPass) {
  title_mods_use_profile(&k_test_profile);
  const title_mod_hooks* hooks = attach();
  hooked_call other(1, 0x44444, 0, 5);
  hooks->intercept(&other.call);
  EXPECT_EQ(other.call.registers[TITLE_REG_EAX], 0u);
  hooks->frame();
  EXPECT_TRUE(g_blurs.empty());
  testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) {
    hooked_call request(1, 0x33333, 0, 1);
    hooks->intercept(&request.call);
    EXPECT_EQ(request.call.registers[TITLE_REG_EAX], 0u);
    title_mod_draw draw{};
    draw.target = 1;
    // The first draw after a request runs the pass and uses the request up; the second draw finds
    // none. Two requests thus give two blurs, while the [VESK BOOST] line is printed for the first
    // one only.
    hooks->draw(&draw);
    hooks->draw(&draw);
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_blurs, (std::vector<float>{0.032f, 0.032f}));
  EXPECT_EQ(log, "[VESK BOOST] full-resolution native scene; one radial pass before original overlays\n");
  hooked_call request(1, 0x33333, 0, 1);
  hooks->intercept(&request.call);
  // The request is still open when the frame hook comes without a draw. The service is taken away
  // after the attach, and the expected stop relies on the hooks looking at services_ itself.
  services_.radial_blur_pass = nullptr;
  EXPECT_MOD_STOP(hooks->frame(), "VESK native boost scene is unavailable");
}

TEST_F(TitleMods, SlowResourceStepsPrintTheirLoadCost) {
  const title_mod_hooks* hooks = attach();
  testing::internal::CaptureStderr();
  // In 100-ns units, so 25 ms, just under 20 ms and exactly 20 ms. The limit is inclusive: the
  // second prints nothing, the third does.
  const uint64_t durations[] = {250000, 199999, 200000};
  for (uint64_t d : durations) {
    hooked_call c(2, 0, k_loader, 0);
    c.call.phase = 0;
    g_clock = 1000000;
    hooks->intercept(&c.call);
    // The scratch word carries the start time in its upper bits and the resource class in the
    // lower six: 1000000 x 64 + 5 = 64000005. The call with phase 1 thus has both at hand.
    EXPECT_EQ(c.call.mod_scratch, (1000000ull << 6) | 5);
    c.call.phase = 1;
    g_clock += d;
    hooks->intercept(&c.call);
  }
  // An unreadable loader is class 63.
  hooked_call c(2, 0, 0x1000, 0);
  c.call.phase = 0;
  hooks->intercept(&c.call);
  EXPECT_EQ(c.call.mod_scratch & 63, 63u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[VESK LOAD COST] resource_class=5 elapsed_ms=25.000\n"
            "[VESK LOAD COST] resource_class=5 elapsed_ms=20.000\n");
  // Without seamless loading the steps are not timed.
  setenv("PLOV_PILOT_TITLE_MOD_SEAMLESS_LOADING", "0", 1);
  hooks = attach();
  hooked_call off(2, 0, k_loader, 0);
  off.call.phase = 0;
  hooks->intercept(&off.call);
  EXPECT_EQ(off.call.mod_scratch, 0u);
}

TEST_F(TitleMods, FrameHookSetsTheFrameAspect) {
  setenv("PLOV_PILOT_MOD_PLAN", plan("operation aspect 1 vesk.widescreen 16 9 0\n").c_str(), 1);
  testing::internal::CaptureStderr();
  const title_mod_hooks* hooks = attach();
  testing::internal::GetCapturedStderr();
  hooks->frame();
  // Outside an adjusted scene the frame keeps the title's 4:3.
  EXPECT_EQ(g_frame_aspects, (std::vector<std::vector<uint32_t>>{{4, 3}}));
  g_frame_aspect_answer = 0;
  EXPECT_MOD_STOP(hooks->frame(), "unsupported VESK frame shape");
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(TitleMods, TraceFollowsItsArmFile) {
  const std::string trace = dir_ + "/trace.txt", trigger = dir_ + "/arm";
  setenv("PLOV_PILOT_MOD_PLAN", plan("operation filtering 1 4\n").c_str(), 1);
  setenv("VESK_MOD_TRACE", trace.c_str(), 1);
  setenv("VESK_MOD_TRACE_TRIGGER", trigger.c_str(), 1);
  testing::internal::CaptureStderr();
  const title_mod_hooks* hooks = attach();
  testing::internal::GetCapturedStderr();
  // The trace gives the bounds of these points, smallest x and y and then largest: 10, 5.5, 630,
  // 470.
  const float vertices[3][4] = {{10, 20, 0, 0}, {630, 5.5f, 0, 0}, {320, 470, 0, 0}};
  title_mod_draw draw{0x1234, 0x102, 0, 3, 1, vertices, 16, 4, 1.0f, 0.0f, {7, 8}};
  // Not armed before the arm file exists.
  hooks->frame();
  hooks->draw(&draw);
  hooks->transform(1, k_matrix, 0x5678);
  EXPECT_EQ(read_text(trace), "");
  std::ofstream(trigger) << "7\n";
  // The frame hook is what looks at the arm file, so draws and transforms are traced from this
  // call on, not from the moment the file appears.
  hooks->frame();
  hooks->draw(&draw);
  hooks->transform(2, k_matrix, 0x5678);
  hooks->transform(2, 0x1000, 0x5678);  // unreadable matrix: no line
  hooks->frame();                       // same number: stays armed
  std::ofstream(trigger) << "8\n";
  // A new number starts a new phase, and the draw count begins at 0 again.
  hooks->frame();
  hooks->draw(&draw);
  EXPECT_EQ(read_text(trace),
            "phase=7\n"
            "draw 0 caller=00001234 shader=00000102 type=4 count=3 xy=10,5.5,630,470 depth=7/8 target=1 "
            "owner=0/00000000\n"
            "transform 0 state=2 address=00500000 caller=00005678 owner=0/00000000 matrix="
            "0.5,1.5,2.5,3.5,4.5,5.5,6.5,7.5,8.5,9.5,10.5,11.5,12.5,13.5,14.5,15.5\n"
            "phase=8\n"
            "draw 0 caller=00001234 shader=00000102 type=4 count=3 xy=10,5.5,630,470 depth=7/8 target=1 "
            "owner=0/00000000\n");
}

// The trace file is never reached through a link, and neither it, its arm
// file nor the plan holds the attach or a frame in an open: a FIFO trace
// without a reader is refused, one with a reader is written through, a FIFO
// arm file reads as no arm file and a FIFO plan as no plan. The alarm ends a
// child that waits. (Death-test children work in their own scratch folder.)
TEST_F(TitleMods, TraceArmAndPlanFilesNeitherFollowLinksNorWait) {
  const std::string outside = dir_ + "/outside.txt", link = dir_ + "/trace-link", fifo = dir_ + "/trace.fifo";
  const std::string trace = dir_ + "/trace.txt", arm = dir_ + "/arm", arm_fifo = dir_ + "/arm.fifo";
  const std::string plan_fifo = dir_ + "/plan.fifo";
  std::ofstream(outside) << "keep\n";
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(arm_fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(plan_fifo.c_str(), 0600), 0);
  setenv("PLOV_PILOT_MOD_PLAN", plan("operation filtering 1 4\n").c_str(), 1);
  setenv("VESK_MOD_TRACE_TRIGGER", arm.c_str(), 1);

  setenv("VESK_MOD_TRACE", link.c_str(), 1);
  EXPECT_MOD_STOP(attach(), "VESK mod trace cannot be opened");

  setenv("VESK_MOD_TRACE", fifo.c_str(), 1);
  // Opening a FIFO for writing without a reader waits, unless it is opened with O_NONBLOCK, when
  // it fails at once. If the attach waited, the alarm's signal would end the child, which is not
  // an exit with status 2, and the test would fail.
  EXPECT_MOD_STOP((alarm(10), attach()), "VESK mod trace cannot be opened");
  // The reader opens without waiting for a writer and has to be there before the attach, which now
  // finds someone to write to.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  testing::internal::CaptureStderr();
  const title_mod_hooks* hooks = attach();
  testing::internal::GetCapturedStderr();
  std::ofstream(arm) << "3\n";
  hooks->frame();
  char line[16] = {};
  EXPECT_EQ(read(reader, line, sizeof line - 1), 8);
  EXPECT_STREQ(line, "phase=3\n");
  close(reader);
  struct stat st;
  EXPECT_TRUE(lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));

  // A regular trace file is the last run's: emptied.
  std::ofstream(trace) << "phase=1\n";
  setenv("VESK_MOD_TRACE", trace.c_str(), 1);
  setenv("VESK_MOD_TRACE_TRIGGER", arm_fifo.c_str(), 1);
  testing::internal::CaptureStderr();
  hooks = attach();
  testing::internal::GetCapturedStderr();
  // The child has to end by itself: it exits with 0 only when the frame hook has returned and the
  // trace is empty. Text left from the old run, or a line written although the arm file is a FIFO,
  // gives 1.
  EXPECT_EXIT(
      {
        alarm(10);
        hooks->frame();
        std::exit(read_text(trace).empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");

  setenv("PLOV_PILOT_MOD_PLAN", plan_fifo.c_str(), 1);
  EXPECT_MOD_STOP((alarm(10), attach()), "resolved visual mod plan is unavailable");
  // A plan is bounded before it is read: blanks after its end are allowed,
  // but not beyond 64 KiB.
  const std::string padded = plan("operation filtering 1 4\n");
  std::ofstream(padded, std::ios::app) << std::string(64 * 1024, '\n');
  setenv("PLOV_PILOT_MOD_PLAN", padded.c_str(), 1);
  EXPECT_MOD_STOP(attach(), "invalid VESK visual mod plan");
}

TEST(TitleModStop, PrintsItsLineAndExitsWithStatusTwo) {
  // This test has no fixture, so it chooses the death-test style itself.
  plov_rig_use_threadsafe_death_tests();
  EXPECT_EXIT(title_mod_stop("a refusal"), ::testing::ExitedWithCode(2), "\\[TITLE MOD STOP\\] a refusal\n");
}

}  // namespace
