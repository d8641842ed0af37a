// Diagnostic input files: a session recorded from an SDL virtual joystick
// (with a rumble callback) is answered again, call for call, with the
// joystick gone and no live source at all; strict playback diverges and
// runs out as the file says, timed playback follows the recorded clock, and
// broken files and configurations stop before any input is answered.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/control/input/input.h"
#include "runtime/core/fatal_stop.h"
#include "runtime/core/host/host_platform.h"
#include "runtime/core/session_hooks.h"
#include "runtime/core/stop_report.h"
#include "tests/input/child_checks.h"
#include "tests/support/temp_folder.h"

namespace {

std::string hex(const uint8_t* bytes, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

// One input call of the session and its answer as a text line, so that the
// recording child can leave its live answers for the playback child.
enum call_kind { state_call, caps_call, rumble_call };
struct session_call {
  call_kind kind;
  uint32_t port;
  uint16_t left = 0, right = 0;
};

std::string perform(const session_call& c) {
  uint8_t bytes[18];
  std::memset(bytes, 0xEE, sizeof bytes);
  uint32_t motors = 0xEEEEEEEE, code = 0;
  switch (c.kind) {
    case state_call:
      code = pilot_input_read_state(c.port, bytes);
      break;
    case caps_call:
      code = pilot_input_read_capabilities(c.port, bytes, &motors);
      break;
    case rumble_call:
      code = pilot_input_set_state(c.port, c.left, c.right);
      break;
  }
  std::string line = std::to_string(code);
  if (code == 0 && c.kind != rumble_call) line += " " + hex(bytes, 18);
  if (code == 0 && c.kind == caps_call) line += " " + std::to_string(motors);
  return line;
}

// A virtual game controller's trigger rests at the axis minimum; SDL maps a
// raw 0 to a half-pulled trigger.
constexpr int16_t kTriggerReleased = SDL_JOYSTICK_AXIS_MIN;

// The joystick's inputs before each call; the calls a title would make.
struct joystick_step {
  int buttons[3];  // SDL button numbers held, -1 for none
  int16_t left_x, left_y, trigger_right;
  std::vector<session_call> calls;
};
const std::vector<joystick_step>& steps() {
  static const std::vector<joystick_step> table = {
      {{-1, -1, -1}, 0, 0, kTriggerReleased, {{caps_call, 0}, {state_call, 0}, {state_call, 1}}},
      {{SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_DPAD_LEFT, -1}, 20000, -32768, 9000, {{state_call, 0}}},
      {{SDL_CONTROLLER_BUTTON_START, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, SDL_CONTROLLER_BUTTON_Y},
       -5,
       77,
       32767,
       {{state_call, 0}, {rumble_call, 0, 0x1234, 0xABCD}, {state_call, 0}}},
      {{SDL_CONTROLLER_BUTTON_BACK, -1, -1},
       -32768,
       32767,
       kTriggerReleased,
       {{rumble_call, 0, 0, 0}, {state_call, 0}}},
  };
  return table;
}
// After the joystick is detached.
const std::vector<session_call> kGone = {{state_call, 0}, {caps_call, 0}, {rumble_call, 0, 1, 1}};

std::atomic<uint32_t> g_rumble{0xFFFFFFFF};
int rumble_callback(void*, Uint16 low, Uint16 high) {
  g_rumble = uint32_t(high) << 16 | low;
  return 0;
}

// Returns once the runtime's controller thread has published a snapshot taken
// after this call began, without asking the input subsystem anything (the
// recording would hold the call). Every pass of the thread updates the
// controller, drops SDL's device events, then reads and publishes; each event
// put in the queue here goes with the thread's next drop, and the next one is
// put in only after that. The pass after the first drop began after the call;
// the second event goes in that pass or a later one, the third in a pass
// after that, so by then the pass after the first drop has published.
void wait_for_controller_passes() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int pass = 0; pass < 3; ++pass) {
    SDL_Event marker;
    SDL_zero(marker);
    marker.type = SDL_CONTROLLERSENSORUPDATE;
    CHILD_EXPECT(SDL_PushEvent(&marker) == 1);
    while (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_CONTROLLERSENSORUPDATE, SDL_CONTROLLERSENSORUPDATE) != 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        std::fprintf(stderr, "MISMATCH the controller thread left its device events in the queue\n");
        ++g_bad;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

std::string session_dir() {
  // Removed when this process ends; the forked cases that end by exit() leave it.
  static const plov_support::temp_folder dir("plov-diag-test");
  return dir;
}

// Records a whole session from the virtual joystick; its live answers go to
// live.txt beside the recording.
void record_session(const std::string& dir) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  CHILD_EXPECT(SDL_Init(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) == 0);
  SDL_VirtualJoystickDesc desc;
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.Rumble = rumble_callback;
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  SDL_Joystick* joystick = SDL_JoystickOpen(index);
  CHILD_EXPECT(joystick != nullptr);
  char guid[33];
  SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joystick), guid, sizeof guid);
  setenv("PLOV_PILOT_INPUT", "sdl", 1);
  setenv("PLOV_PILOT_INPUT_GUID", guid, 1);
  setenv("PLOV_PILOT_DIAGNOSTIC_RECORD", (dir + "/session.rec").c_str(), 1);

  std::ofstream live(dir + "/live.txt");
  bool controller_running = false;  // the first input call starts the thread
  for (const joystick_step& step : steps()) {
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) SDL_JoystickSetVirtualButton(joystick, b, 0);
    for (int b : step.buttons)
      if (b >= 0) SDL_JoystickSetVirtualButton(joystick, b, 1);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, step.left_x);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, step.left_y);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, step.trigger_right);
    // Steps lie at least 40 ms apart on the recorded clock (timed playback
    // below tells them apart by it). Starting, the thread answers from a
    // first pass over the state set here.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    if (controller_running) wait_for_controller_passes();
    controller_running = true;
    for (const session_call& c : step.calls) {
      live << perform(c) << "\n";
      if (c.kind == rumble_call) CHILD_EXPECT(g_rumble.load() == (uint32_t(c.right) << 16 | c.left));
    }
  }
  SDL_JoystickClose(joystick);
  SDL_JoystickDetachVirtual(index);
  wait_for_controller_passes();
  for (const session_call& c : kGone) live << perform(c) << "\n";
  // Nothing reads SDL's device events in the runtime: the controller thread
  // must not let them pile up in the queue.
  const int queued = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_JOYAXISMOTION, SDL_CONTROLLERSENSORUPDATE);
  if (queued != 0) std::fprintf(stderr, "MISMATCH %d device events left in the queue\n", queued), ++g_bad;
}

std::vector<session_call> all_calls() {
  std::vector<session_call> calls;
  for (const joystick_step& step : steps()) calls.insert(calls.end(), step.calls.begin(), step.calls.end());
  calls.insert(calls.end(), kGone.begin(), kGone.end());
  return calls;
}

std::vector<std::string> live_lines(const std::string& dir) {
  std::ifstream in(dir + "/live.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class DiagnosticInput : public testing::Test {
 protected:
  // The session is recorded once per process, by the first case that runs.
  void SetUp() override {
    // Each case is a forked child of this process, which holds no threads.
    GTEST_FLAG_SET(death_test_style, "fast");
    static bool recorded = false;
    if (recorded) return;
    recorded = true;
    const std::string dir = session_dir();
    EXPECT_EXIT(run_child([&] { record_session(dir); }), testing::ExitedWithCode(0),
                "\\[DIAGNOSTIC INPUTS\\] capture=1 queue_bytes=262144 limit_bytes=134217728 flush_ms=100.*"
                "\\[DIAGNOSTIC INPUTS FINAL\\] records=12 flushed=1");
  }
  static std::string dir() { return session_dir(); }
};

TEST_F(DiagnosticInput, RecordingMatchesTheLiveSession) {
  const std::vector<std::string> lines = live_lines(dir());
  ASSERT_EQ(lines.size(), all_calls().size());
  // Spot checks against what the joystick held: the capability with rumble,
  // A and D-pad left with the stick up, the trigger cut-off, the removal.
  EXPECT_EQ(lines[0], "0 ff00ffffffffffffffffffffffffffffffff 4294967295");
  EXPECT_EQ(lines[1], "0 " + std::string(36, '0'));
  EXPECT_EQ(lines[2], "1167");
  // (The right trigger byte is SDL's mapping of the virtual axis; the SDL test checks it.)
  EXPECT_EQ(lines[3].substr(0, 20), "0 0400ff000000000000");
  EXPECT_EQ(lines[3].substr(22), "204eff7f00000000");
  EXPECT_EQ(lines[lines.size() - 3], "1167");
  struct stat st;
  ASSERT_EQ(stat((dir() + "/session.rec").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 16 + 12 * 64);
}

TEST_F(DiagnosticInput, StrictPlaybackAnswersWithTheJoystickRemoved) {
  const std::string d = dir();
  EXPECT_EXIT(run_child([&] {
                setenv("PLOV_PILOT_INPUT", "none", 1);  // no live source could answer these
                setenv("PLOV_PILOT_DIAGNOSTIC_REPLAY", (d + "/session.rec").c_str(), 1);
                const std::vector<std::string> lines = live_lines(d);
                const std::vector<session_call> calls = all_calls();
                for (size_t i = 0; i < calls.size(); ++i) {
                  const std::string got = perform(calls[i]);
                  if (got != lines[i]) std::fprintf(stderr, "MISMATCH call %zu: %s\n", i, got.c_str()), ++g_bad;
                }
                if (g_bad) run_child([] {});
                perform(calls[0]);  // one call more than the file holds
              }),
              testing::ExitedWithCode(4),
              "strict call-sequence replay; clocks/scheduler are not restored.*"
              "\\[DIAGNOSTIC REPLAY EXHAUSTED\\] records=12; original outcome not established");
}

TEST_F(DiagnosticInput, StrictPlaybackStopsOnADifferentCall) {
  const std::string d = dir();
  const struct {
    const char* what;
    session_call first;
    const char* message;
  } cases[] = {
      {"another kind", {rumble_call, 0, 0, 0}, "sequence=0 requested_kind=3 port=0 argument=00000000"},
      {"another port", {caps_call, 2}, "sequence=0 requested_kind=2 port=2 argument=00000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(run_child([&] {
                  setenv("PLOV_PILOT_DIAGNOSTIC_REPLAY", (d + "/session.rec").c_str(), 1);
                  perform(c.first);
                }),
                testing::ExitedWithCode(3), std::string("\\[DIAGNOSTIC INPUT DIVERGENCE\\] ") + c.message);
  }
  // A rumble request whose speeds differ from the recorded ones diverges too.
  EXPECT_EXIT(run_child([&] {
                setenv("PLOV_PILOT_DIAGNOSTIC_REPLAY", (d + "/session.rec").c_str(), 1);
                const std::vector<session_call> calls = all_calls();
                for (size_t i = 0; i < 5; ++i) perform(calls[i]);
                perform({rumble_call, 0, 0x1234, 0xABCC});
              }),
              testing::ExitedWithCode(3), "sequence=5 requested_kind=3 port=0 argument=abcc1234");
}

// The recorded clock of each record of the session file, in milliseconds
// after the first record: the header is 16 bytes, each record 64, its
// elapsed time the 64-bit word after its sequence number.
std::vector<uint64_t> recorded_times(const std::string& dir) {
  constexpr size_t kHeader = 16, kRecord = 64, kElapsed = 8;
  std::ifstream in(dir + "/session.rec", std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), {});
  std::vector<uint64_t> times;
  for (size_t at = kHeader; at + kRecord <= file.size(); at += kRecord) {
    uint64_t elapsed;
    std::memcpy(&elapsed, file.data() + at + kElapsed, sizeof elapsed);
    times.push_back(elapsed);
  }
  for (size_t i = times.size(); i-- > 0;) times[i] -= times[0];
  return times;
}

// One timed playback of the session from its first call, in a process of
// its own. The checks wait on the clock the playback reads until the first
// step's records are due and the second step's nearly (so that a playback
// running early shows), and hold only while the second step's are not: the
// playback's time 0 lies between the clock read before and after the first
// call, so a call made at clock t sees a time between t - after and
// t - before. A run that the machine held past the second step's time
// cannot tell and ends with kPlaybackLate, to be made again.
constexpr int kPlaybackLate = 5;
constexpr uint64_t kCheckMarginMs = 20;  // before the second step's time
[[noreturn]] void timed_playback_run(const std::string& d) {
  const std::vector<std::string> lines = live_lines(d);
  const std::vector<uint64_t> due = recorded_times(d);
  CHILD_EXPECT(due.size() == all_calls().size());
  if (due.size() != all_calls().size()) child_done();
  const size_t first_step = steps()[0].calls.size();  // the records of the first step; then the second's
  const auto wait_until = [](uint64_t tick) {
    while (host_tick_count_ms() < tick) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  const uint64_t before = host_tick_count_ms();
  // The first call is time 0: no rumble is recorded in the first step, so
  // the initial answer stands.
  CHILD_EXPECT(perform({rumble_call, 0, 9, 9}) == "50");
  const uint64_t after = host_tick_count_ms();
  const uint64_t second = due[first_step];
  wait_until(after + std::max(due[first_step - 1], second > kCheckMarginMs ? second - kCheckMarginMs : 0));
  const std::string answers[] = {perform({caps_call, 0}), perform({state_call, 0}), perform({rumble_call, 0, 9, 9}),
                                 perform({state_call, 3})};
  if (host_tick_count_ms() - before >= second) {
    std::fprintf(stderr, "timed playback held past the second step's time; once more\n");
    std::fflush(stderr);
    std::_Exit(kPlaybackLate);
  }
  // The first step's records are due, the next step's are not.
  CHILD_EXPECT(answers[0] == lines[0]);
  CHILD_EXPECT(answers[1] == lines[1]);
  CHILD_EXPECT(answers[2] == "50");
  CHILD_EXPECT(answers[3] == "1167");  // a port never recorded
  // Past the end the last recorded answers repeat.
  wait_until(after + due.back() + 1);
  CHILD_EXPECT(perform({state_call, 0}) == "1167");
  CHILD_EXPECT(perform({caps_call, 0}) == "1167");
  CHILD_EXPECT(perform({rumble_call, 0, 0, 0}) == "1167");
  CHILD_EXPECT(perform({state_call, 1}) == "1167");
  child_done();
}

TEST_F(DiagnosticInput, TimedPlaybackFollowsTheRecordedClock) {
  const std::string d = dir();
  EXPECT_EXIT(run_child([&] {
                setenv("PLOV_PILOT_DIAGNOSTIC_REPLAY", (d + "/session.rec").c_str(), 1);
                setenv("PLOV_PILOT_DIAGNOSTIC_TIMED", "1", 1);
                // Each run in a fresh process, since the playback starts once
                // per process; a run the machine held too long is made again.
                int status = 0;
                for (int run = 0; run < 50; ++run) {
                  const pid_t child = fork();
                  if (child == 0) timed_playback_run(d);
                  CHILD_EXPECT(child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status));
                  if (g_bad || WEXITSTATUS(status) != kPlaybackLate) break;
                }
                CHILD_EXPECT(WEXITSTATUS(status) != kPlaybackLate);  // fifty runs held too long
                CHILD_EXPECT(WEXITSTATUS(status) == 0);
              }),
              testing::ExitedWithCode(0),
              "elapsed-time controller playback.*\\[DIAGNOSTIC INPUT PLAYBACK END\\] consumed=12; controls repeated");
}

void write_bytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST_F(DiagnosticInput, RefusesBrokenFilesAndConfigurations) {
  const std::string d = dir();
  std::string recorded;
  {
    std::ifstream in(d + "/session.rec", std::ios::binary);
    recorded.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GE(recorded.size(), 16u + 64u);
  std::string bad_version = recorded;
  bad_version[8] = 2;
  std::string bad_sequence = recorded;
  bad_sequence[16] = 7;  // the first record's sequence
  const struct {
    const char* what;
    std::string bytes;  // empty: a FIFO in the file's place
    int status;
    const char* message;
  } cases[] = {
      {"a record and one byte", recorded.substr(0, 16 + 65), 3, "invalid replay size/header"},
      {"header only, cut", recorded.substr(0, 15), 3, "invalid replay size/header"},
      {"another version", bad_version, 3, "invalid replay size/header"},
      {"a FIFO", "", 3, "invalid replay size/header"},
      {"sequence out of order", bad_sequence, 3, "DIVERGENCE\\] sequence=0 requested_kind=2"},
      {"header and no records", recorded.substr(0, 16), 4, "EXHAUSTED\\] records=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const plov_support::temp_folder folder("plov-diag-case");
    EXPECT_EXIT(run_child([&] {
                  const std::string path = folder / "file.rec";
                  if (c.bytes.empty())
                    mkfifo(path.c_str(), 0600);
                  else
                    write_bytes(path, c.bytes);
                  setenv("PLOV_PILOT_DIAGNOSTIC_REPLAY", path.c_str(), 1);
                  perform({caps_call, 0});
                }),
                testing::ExitedWithCode(c.status), c.message);
  }
  EXPECT_EXIT(run_child([&] {
                setenv("PLOV_PILOT_DIAGNOSTIC_RECORD", (d + "/other.rec").c_str(), 1);
                setenv("PLOV_PILOT_DIAGNOSTIC_REPLAY", (d + "/session.rec").c_str(), 1);
                perform({state_call, 0});
              }),
              testing::ExitedWithCode(3), "\\[DIAGNOSTIC INPUT STOP\\] invalid capture/replay configuration");
  // Recording onto an existing file leaves it alone and the game goes on.
  EXPECT_EXIT(run_child([&] {
                setenv("PLOV_PILOT_INPUT", "none", 1);
                setenv("PLOV_PILOT_DIAGNOSTIC_RECORD", (d + "/live.txt").c_str(), 1);
                CHILD_EXPECT(perform({state_call, 0}) == "1167");
              }),
              testing::ExitedWithCode(0),
              "\\[DIAGNOSTIC INPUTS INCOMPLETE\\] exclusive file creation failed; gameplay continues");
  EXPECT_EQ(live_lines(d).size(), all_calls().size());
}

std::string recorded_file(const std::string& d) {
  std::ifstream in(d + "/session.rec", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every playback ends with its verdict: the records the file holds, those
// the run took and those it left, also when the run ends before the file
// does, at a fatal stop, or on the recorded clock.
TEST_F(DiagnosticInput, EveryPlaybackEndsWithItsVerdict) {
  const std::string d = dir();
  const std::string recorded = recorded_file(d);
  ASSERT_EQ(recorded.size(), 16u + 12u * 64u);
  std::string appended = recorded;
  for (int i = 0; i < 16; ++i) appended += recorded.substr(16 + 64 * 11, 64);
  const struct {
    const char* what;
    const std::string* bytes;
    const char* timed;
    size_t calls;  // of the session, in order
    bool stop;     // then a fatal stop
    int status;
    const char* line;  // after "[DIAGNOSTIC REPLAY FINAL] "
  } cases[] = {
      {"every record taken", &recorded, "0", 12, false, 0, "records=12 consumed=12 surplus=0"},
      {"sixteen records appended", &appended, "0", 12, false, 0, "records=28 consumed=12 surplus=16"},
      {"the run ends early", &recorded, "0", 5, false, 0, "records=12 consumed=5 surplus=7"},
      {"a fatal stop", &recorded, "0", 3, true, 2, "records=12 consumed=3 surplus=9"},
      {"timed, sixteen appended", &appended, "1", 1, false, 0, "records=28 consumed=[0-9]+ surplus=[0-9]+"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const plov_support::temp_folder folder("plov-diag-case");
    EXPECT_EXIT(run_child([&] {
                  pilot_stop_report_install();
                  pilot_stop_set_drain_hook(pilot_diag_input_stop);
                  const std::string path = folder / "file.rec";
                  write_bytes(path, *c.bytes);
                  setenv("PLOV_PILOT_DIAGNOSTIC_REPLAY", path.c_str(), 1);
                  setenv("PLOV_PILOT_DIAGNOSTIC_TIMED", c.timed, 1);
                  const std::vector<session_call> calls = all_calls();
                  for (size_t i = 0; i < c.calls; ++i) perform(calls[i]);
                  if (c.stop) pilot_stop("host controller poll failed", 5);
                }),
                testing::ExitedWithCode(c.status),
                std::string("\\[DIAGNOSTIC REPLAY FINAL\\] ") + c.line + "; original outcome not established");
  }
}

// A record whose answer no source gives is the file's fault: the stop names
// the file and the record, and the answer never reaches the title.
TEST_F(DiagnosticInput, ARecordNoSourceAnswersIsBlamedOnTheFile) {
  const std::string d = dir();
  const std::string recorded = recorded_file(d);
  ASSERT_EQ(recorded.size(), 16u + 12u * 64u);
  constexpr size_t kResult = 24, kPayload = 32;
  const struct {
    const char* what;
    size_t record, offset;
    uint8_t value;
    const char* timed;
    const char* fields;  // after record=N
  } cases[] = {
      {"a state read that answers 5", 3, kResult, 5, "0", "kind=1 port=0 result=5"},
      {"reserved digital buttons held", 3, kPayload + 1, 1, "0", "kind=1 port=0 result=0"},
      {"a failed read with a pad state", 2, kPayload, 1, "0", "kind=1 port=1 result=1167"},
      {"a capability read that answers 50", 0, kResult, 50, "0", "kind=2 port=0 result=50"},
      {"a rumble that answers 87", 5, kResult, 87, "0", "kind=3 port=0 result=87"},
      {"timed: a capability read that answers 5", 0, kResult, 5, "1", "kind=2 port=0 result=5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const plov_support::temp_folder folder("plov-diag-case");
    const std::string path = folder / "file.rec";
    EXPECT_EXIT(run_child([&] {
                  std::string bytes = recorded;
                  bytes[16 + 64 * c.record + c.offset] = char(c.value);
                  write_bytes(path, bytes);
                  setenv("PLOV_PILOT_DIAGNOSTIC_REPLAY", path.c_str(), 1);
                  setenv("PLOV_PILOT_DIAGNOSTIC_TIMED", c.timed, 1);
                  const std::vector<session_call> calls = all_calls();
                  for (size_t i = 0; i <= c.record; ++i) perform(calls[i]);
                }),
                testing::ExitedWithCode(3),
                "\\[DIAGNOSTIC INPUT STOP\\] invalid replay record file=\"" + path +
                    "\" record=" + std::to_string(c.record) + " " + c.fields + "\n");
  }
}

// A fatal stop while recording drains the writer through the stop's drain
// hook (start-up installs the report and the hook the same way): every queued record reaches the file.
TEST_F(DiagnosticInput, FatalStopDrainsTheRecording) {
  const std::string path = dir() + "/stopped.rec";
  EXPECT_EXIT(run_child([&] {
                pilot_stop_report_install();
                pilot_stop_set_drain_hook(pilot_diag_input_stop);
                setenv("PLOV_PILOT_INPUT", "none", 1);
                setenv("PLOV_PILOT_DIAGNOSTIC_RECORD", path.c_str(), 1);
                for (int i = 0; i < 300; ++i) perform({state_call, uint32_t(i % 4)});
                pilot_stop("title asked for the impossible", 7);
              }),
              testing::ExitedWithCode(2), "\\[DIAGNOSTIC INPUTS FINAL\\] records=300 flushed=1");
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(bytes.size(), 16u + 300u * 64u);
  uint64_t last_sequence = 0;
  uint32_t last_port = 0, last_result = 0;
  std::memcpy(&last_sequence, bytes.data() + 16 + 299 * 64, 8);
  std::memcpy(&last_port, bytes.data() + 16 + 299 * 64 + 20, 4);
  std::memcpy(&last_result, bytes.data() + 16 + 299 * 64 + 24, 4);
  EXPECT_EQ(last_sequence, 299u);
  EXPECT_EQ(last_port, 3u);
  EXPECT_EQ(last_result, 1167u);
}

}  // namespace
