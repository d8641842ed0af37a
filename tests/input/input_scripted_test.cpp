// Player 1 driven without a person: the replay script (timed rows, marker
// files, the second generation) and the read-only control block that a
// Python writer publishes in /dev/shm with its sequence protocol.
//
// The input source is chosen once per process, so every case runs in a
// fresh child (threadsafe death tests) and reports mismatches on stderr.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "runtime/control/input/input.h"
#include "tests/input/child_checks.h"
#include "tests/support/temp_folder.h"

// Checks what the pad reader returns and logs when its source is a replay script or a shared
// control block. A case sets the environment variables through use_script or use_control, and only
// then calls read_pad, since the first read settles the source for the process. The child checks
// codes and states as it goes, while the parent matches the exit status and the order of the lines
// on stderr. For the control source, block_writer runs a Python process over two pipes in
// lockstep, so an update is finished before the next read.
extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

// 36 hex digits spell the 18 bytes of one pad state; all zeros is the neutral pad.
const std::string kZero(36, '0');

// A case's folder, made by the test before its child starts: the death
// test's child, started again, finds it through the environment and leaves it
// to the test to remove.
plov_support::temp_folder case_folder() {
  // The second argument also shows up in paths on stderr: the marker test's pattern looks for
  // /plov-input-test-.../go, so a new prefix must be changed there too.
  return plov_support::temp_folder::shared("PLOV_INPUT_TEST_FOLDER", "plov-input-test");
}

// Writes the bytes exactly as given, so a case can contain a carriage return or lack the last line
// feed. An existing file is replaced, which lets the marker test rewrite one path several times.
void write_file(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  // An abort ends the child by a signal, so it can't pass for any of the exit codes the tests wait
  // for.
  if (!f) std::abort();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Gives two lower-case digits a byte; states compared with the result must be spelled in lower
// case too.
std::string hex(const uint8_t* bytes, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

// One port-0 read: the error code and the state as hex.
struct answer {
  uint32_t code;
  // Empty unless code is 0. Comparing only the state with 36 digits therefore also proves that the
  // read succeeded.
  std::string state;
};
answer read_pad(uint32_t port = 0) {
  uint8_t s[18];
  // A byte that a successful read leaves unwritten shows up as "ee" instead of passing for a zero.
  std::memset(s, 0xEE, sizeof s);
  const uint32_t code = pilot_input_read_state(port, s);
  return {code, code == 0 ? hex(s, 18) : std::string()};
}

// Must run before the child's first read_pad. The last argument 1 of setenv replaces a value
// inherited from the shell.
void use_script(const std::string& dir, const std::string& text) {
  write_file(dir + "/script.txt", text);
  setenv("PLOV_PILOT_INPUT", "replay", 1);
  setenv("PLOV_PILOT_INPUT_REPLAY", (dir + "/script.txt").c_str(), 1);
}

// Pad states used by the scripts: A pressed with the left stick right; START.
const std::string kA = "0000ff00000000000000ff7f000000000000";
// Byte 0 is 0x10, START; the last two bytes, 01 c0, are -16383 in little-endian order.
// DeliversRowsByElapsedTime writes the same state with an upper-case C0 and expects this spelling
// back.
const std::string kStart = "1000000000000000000000000000000001c0";

// The text as a death test's pattern that matches it literally.
std::string literally(const std::string& text) {
  std::string out;
  for (char c : text) {
    // For example script.txt becomes script\.txt. Without this the parentheses in "(reserved
    // digital buttons)" would form a group and the pattern would not match the real parentheses.
    if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
    out += c;
  }
  return out;
}

// A broken script stops the run with a line that names the file, and the
// line at fault with its text, and says what is wrong with it.
TEST(InputReplayScript, RejectsBrokenScripts) {
  // The threadsafe style starts the test binary again and runs this test from its top to the death
  // statement. Code outside EXPECT_EXIT thus runs in both processes and must give both the same
  // case and folder.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string many;
  for (int i = 0; i < 257; ++i) many += std::to_string(i) + " " + kZero + "\n";
  const struct {
    const char* what;
    std::string text;
    std::string said;  // after file="<path>"
  } cases[] = {
      {"first row not at 0", "5 " + kZero + "\n",
       " line=1 reason=\"the first row's time is not 0\" text=\"5 " + kZero + "\""},
      {"reserved digital byte set", "0 0001" + std::string(32, '0') + "\n",
       " line=1 reason=\"second byte (reserved digital buttons) is not 00\""},
      {"257 rows", many, " line=257 reason=\"more than 256 rows\" text=\"256 "},
      {"a third field", "0 " + kZero + " x\n", " line=1 reason=\"a row has exactly two fields\""},
      {"time does not increase", "0 " + kZero + "\r\n0 " + kA + "\n",
       " line=2 reason=\"time is not later than the row before\" text=\"0 " + kA + "\""},
      {"35 digits", "0 " + std::string(35, '0') + "\n", " line=1 reason=\"state is not exactly 36 hex digits\""},
      {"not hexadecimal", "0 " + kZero + "\n10 " + std::string(35, '0') + "g\n",
       " line=2 reason=\"state is not exactly 36 hex digits\""},
      {"two blanks", "0  " + kZero + "\n", " line=1 reason=\"a row has exactly two fields\""},
      {"no state", "0\n", " line=1 reason=\"a row is a decimal time in ms, one blank, and 36 hex digits or"},
      {"time in hexadecimal", "0x10 " + kZero + "\n", " line=1 reason=\"time is not a decimal number\""},
      {"a quote and a tab in the line", "0 \"\t\n",
       " line=1 reason=\"state is not exactly 36 hex digits\" text=\"0 \\x22\\x09\""},
      {"empty file", "", " reason=\"empty file\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto folder = case_folder();
    // Each script gets its own child, because a process that has loaded one script can't load the
    // next.
    EXPECT_EXIT(run_child([&] {
                  const std::string dir = folder.path();
                  use_script(dir, c.text);
                  // The answer is ignored: exit code 2 has to come from within this read, before
                  // child_done is reached.
                  read_pad();
                  child_done();
                }),
                testing::ExitedWithCode(2),
                literally("[PILOT INPUT STOP] invalid/missing input replay file=\"" + folder.path() + "/script.txt\"" +
                          c.said));
  }
  // A FIFO or a folder in the script's place is refused without blocking;
  // a missing file and an unset variable are named as such.
  const struct {
    const char* kind;
    // "%s" marks where the script's path goes. The unset case has none, as its message names the
    // variable instead.
    std::string said;
  } places[] = {
      {"fifo", "file=\"%s\" reason=\"not a regular file\""},
      {"folder", "file=\"%s\" reason=\"not a regular file\""},
      {"missing", "file=\"%s\" reason=\"no such file\""},
      {"unset", "variable=PLOV_PILOT_INPUT_REPLAY reason=\"not set\""},
  };
  for (const auto& c : places) {
    SCOPED_TRACE(c.kind);
    const auto folder = case_folder();
    const std::string path = folder.path() + "/script.txt";
    std::string said = c.said;
    // Only the two characters of "%s" are replaced, and only when present; replacing at npos would
    // throw.
    if (const size_t at = said.find("%s"); at != std::string::npos) said.replace(at, 2, path);
    EXPECT_EXIT(run_child([&] {
                  // Nobody opens this FIFO for writing, so a plain blocking open for reading would
                  // hang the child instead of stopping it. The kind "missing" creates nothing at
                  // all.
                  if (std::strcmp(c.kind, "fifo") == 0) mkfifo(path.c_str(), 0600);
                  if (std::strcmp(c.kind, "folder") == 0) mkdir(path.c_str(), 0700);
                  setenv("PLOV_PILOT_INPUT", "replay", 1);
                  // Removes a value that the child may have inherited, since merely not setting
                  // the variable would not prove the case.
                  if (std::strcmp(c.kind, "unset") == 0)
                    unsetenv("PLOV_PILOT_INPUT_REPLAY");
                  else
                    setenv("PLOV_PILOT_INPUT_REPLAY", path.c_str(), 1);
                  read_pad();
                  child_done();
                }),
                testing::ExitedWithCode(2), literally("[PILOT INPUT STOP] invalid/missing input replay " + said));
  }
}

TEST(InputReplayScript, DeliversRowsByElapsedTime) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto folder = case_folder();
  EXPECT_EXIT(
      run_child([&] {
        const std::string dir = folder.path();
        // Upper-case digits are accepted; the held last row repeats for ever.
        use_script(dir, "0 " + kZero + "\n300 " + kA + "\n600 disconnected\n900 " +
                            std::string("1000000000000000000000000000000001C0") + "\n");
        // Taken just before the first read, which starts the script's clock. Later reads aim at
        // the middle of a row: 450 lies between 300 and 600, so there are about 150 ms of slack on
        // both sides.
        const auto start = clock_type::now();
        const answer first = read_pad();
        CHILD_EXPECT(first.code == 0 && first.state == kZero);
        // A script plays port 0 only; another port stays unconnected while port 0 answers.
        CHILD_EXPECT(read_pad(1).code == PILOT_INPUT_NOT_CONNECTED);
        std::this_thread::sleep_until(start + std::chrono::milliseconds(450));
        const answer a = read_pad();
        CHILD_EXPECT(a.code == 0 && a.state == kA);
        std::this_thread::sleep_until(start + std::chrono::milliseconds(750));
        CHILD_EXPECT(read_pad().code == PILOT_INPUT_NOT_CONNECTED);
        uint8_t caps[18];
        // A value that a pad without motors can't report, so the later check for 0 proves that the
        // call stored it.
        uint32_t motors = 7;
        // Capabilities follow the script as well: in the disconnected row they are refused just
        // like the state.
        CHILD_EXPECT(pilot_input_read_capabilities(0, caps, &motors) == PILOT_INPUT_NOT_CONNECTED);
        std::this_thread::sleep_until(start + std::chrono::milliseconds(1050));
        // Several reads after the final row show that delivering it once doesn't use it up.
        for (int i = 0; i < 3; ++i) {
          const answer held = read_pad();
          CHILD_EXPECT(held.code == 0 && held.state == kStart);
        }
        CHILD_EXPECT(pilot_input_read_capabilities(0, caps, &motors) == 0);
        // The 18 capability bytes are laid out like a state, so byte 1, the reserved digital byte
        // that a script must leave 00, is 0 here too.
        CHILD_EXPECT(caps[0] == 0xFF && caps[1] == 0 && caps[2] == 0xFF && caps[17] == 0xFF && motors == 0);
        child_done();
      }),
      testing::ExitedWithCode(0),
      "\\[INPUT REPLAY\\] 4 real controller-state transitions; port 0.*"
      "\\[INPUT REPLAY DELIVERED\\] row=1 scheduled_ms=300 elapsed_ms=[0-9]+ digital=0000 connected=1 generation=0.*"
      "row=2 scheduled_ms=600 elapsed_ms=[0-9]+ digital=0000 connected=0.*digital=0010 connected=1");
}

TEST(InputReplayScript, MarkerHoldsNeutralUntilItIsWhole) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto folder = case_folder();
  EXPECT_EXIT(run_child([&] {
                const std::string dir = folder.path(), marker = dir + "/go";
                use_script(dir, "0 " + kZero + "\n200 " + kA + "\n");
                setenv("PLOV_PILOT_INPUT_REPLAY_TRIGGER", marker.c_str(), 1);
                // The reads fall at about 0, 150 and 300 ms. The last is past the 200 ms row, so a
                // clock that started at load instead of at the marker would already deliver kA.
                for (int i = 0; i < 3; ++i) {
                  const answer held = read_pad();
                  CHILD_EXPECT(held.code == 0 && held.state == kZero);
                  std::this_thread::sleep_for(std::chrono::milliseconds(150));
                }
                // Eight bytes where nine are needed, so the log reports the size. A half-written
                // marker gives an error code but leaves the process running, and a later read
                // looks again.
                write_file(marker, "start-v1");  // no line feed
                CHILD_EXPECT(read_pad().code == PILOT_INPUT_INVALID_DATA);
                // The right length with one wrong character gets past the size check and is
                // refused for its contents.
                write_file(marker, "start-v2\n");
                CHILD_EXPECT(read_pad().code == PILOT_INPUT_INVALID_DATA);
                write_file(marker, "start-v1\n");
                // Taken between writing the marker and the read that consumes it. The rows count
                // from that read, so 300 ms later the row at 200 is due.
                const auto consumed = clock_type::now();
                CHILD_EXPECT(read_pad().state == kZero);
                std::this_thread::sleep_until(consumed + std::chrono::milliseconds(300));
                CHILD_EXPECT(read_pad().state == kA);
                struct stat st;
                CHILD_EXPECT(stat(marker.c_str(), &st) == 0);  // the marker is left in place
                child_done();
              }),
              testing::ExitedWithCode(0),
              "neutral connected until marker: .*/plov-input-test-[^/]*/go.*"
              "operation=size error=13 path=.*operation=contents error=13.*"
              "consumed start_ms=[0-9]+ generation=1.*row=1 scheduled_ms=200 .*generation=1");
}

TEST(InputReplayScript, SecondMarkerRestartsAfterTheFinalRow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto folder = case_folder();
  EXPECT_EXIT(run_child([&] {
                const std::string dir = folder.path();
                // A second generation needs more than one row and a neutral last one;
                // RefusesUnsoundTriggers covers scripts that lack either.
                use_script(dir, "0 " + kZero + "\n100 " + kA + "\n200 " + kZero + "\n");
                setenv("PLOV_PILOT_INPUT_REPLAY_TRIGGER", (dir + "/one").c_str(), 1);
                setenv("PLOV_PILOT_INPUT_REPLAY_TRIGGER_2", (dir + "/two").c_str(), 1);
                CHILD_EXPECT(read_pad().state == kZero);  // held: the marker must not exist at load
                write_file(dir + "/one", "start-v1\n");
                const auto first = clock_type::now();
                // This read consumes the first marker and starts generation 1, so row 0 is
                // delivered again as neutral.
                CHILD_EXPECT(read_pad().state == kZero);
                std::this_thread::sleep_until(first + std::chrono::milliseconds(150));
                CHILD_EXPECT(read_pad().state == kA);
                // A second marker dropped before the final row is delivered waits for it.
                write_file(dir + "/two", "start-v1\n");
                // Has to happen before 200 ms, while row 1 is still due. A second marker that took
                // effect at once would restart at row 0 and give kZero here.
                CHILD_EXPECT(read_pad().state == kA);
                std::this_thread::sleep_until(first + std::chrono::milliseconds(250));
                CHILD_EXPECT(read_pad().state == kZero);  // the final row; the next read consumes marker 2
                const auto second = clock_type::now();
                // Row 0 and the final row are both neutral, so the state can't show the restart.
                // The kA below and the generation=2 lines in the log do.
                CHILD_EXPECT(read_pad().state == kZero);
                std::this_thread::sleep_until(second + std::chrono::milliseconds(150));
                CHILD_EXPECT(read_pad().state == kA);  // generation 2 replays from row 0
                child_done();
              }),
              testing::ExitedWithCode(0),
              "generation=2 waits for first final neutral delivery, then marker: .*/two.*"
              "consumed start_ms=[0-9]+ generation=1.*row=2 .*generation=1.*"
              "consumed start_ms=[0-9]+ generation=2.*row=1 scheduled_ms=100 .*generation=2");
}

TEST(InputReplayScript, RefusesUnsoundTriggers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both rows are neutral and in order, so a case that uses this script can only be refused for
  // its markers.
  const std::string neutral = "0 " + kZero + "\n100 " + kZero + "\n";
  const struct {
    const char* what;
    std::string script, one, two;  // "@" stands for the case's temporary folder
    // 183 is for a marker that exists at load and 13 for a connected first row that isn't neutral;
    // the other cases give 87.
    uint32_t error;
  } cases[] = {
      {"relative marker", neutral, "marker", "", 87},
      {"too short", neutral, "/a", "", 87},
      {"folder of the marker missing", neutral, "@/none/marker", "", 87},
      {"marker exists already", neutral, "@/exists", "", 183},
      {"first row not neutral", "0 " + kA + "\n", "@/m", "", 13},
      {"first row disconnected", "0 disconnected\n", "@/m", "", 87},
      {"second without first", neutral, "", "@/m", 87},
      {"second on a one-row script", "0 " + kZero + "\n", "@/m", "@/n", 87},
      {"second after a non-neutral last row", "0 " + kZero + "\n100 " + kA + "\n", "@/m", "@/n", 87},
      {"the same marker twice", neutral, "@/m", "@/m", 87},
      {"the same marker through a link", neutral, "@/m", "@/link/m", 87},
      {"the same marker through ..", neutral, "@/m", "@/sub/../m", 87},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The line feed at the end makes the number match whole: error=13 can't match a longer number
    // that begins with 13.
    const std::string expected = "invalid replay trigger configuration error=" + std::to_string(c.error) + "\n";
    const auto folder = case_folder();
    EXPECT_EXIT(run_child([&] {
                  const std::string dir = folder.path();
                  // The file, the folder and the link are made in every case, so the cases differ
                  // only in their script and marker paths.
                  write_file(dir + "/exists", "start-v1\n");
                  mkdir((dir + "/sub").c_str(), 0700);
                  // The link points back to the folder that holds it, so link/m and m are one file
                  // under two spellings. Comparing the path texts alone would miss that.
                  symlink(dir.c_str(), (dir + "/link").c_str());
                  // "@/m" becomes the folder's path plus "/m". Other texts pass unchanged, which
                  // keeps "marker" relative.
                  auto place = [&](std::string p) { return p.empty() || p[0] != '@' ? p : dir + p.substr(1); };
                  use_script(dir, c.script);
                  setenv("PLOV_PILOT_INPUT_REPLAY_TRIGGER", place(c.one).c_str(), 1);
                  setenv("PLOV_PILOT_INPUT_REPLAY_TRIGGER_2", place(c.two).c_str(), 1);
                  read_pad();
                  child_done();
                }),
                testing::ExitedWithCode(2), expected);
  }
}

// The Python writer of the control block, driven one command at a time.
struct block_writer {
  pid_t pid = -1;
  // Write end of the script's standard input.
  FILE* to = nullptr;
  // Read end of the script's standard output, where its replies arrive.
  FILE* from = nullptr;

  // Returns only once the script has answered "ready"; any failure to start it aborts the child.
  // Tests create the writer before their first read, because a missing object stops the process.
  block_writer(const std::string& name, const char* magic = "PLOVPAD1") {
    int in[2], out[2];
    // in carries commands to the script and out carries its replies back.
    if (pipe(in) != 0 || pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The script must not keep the write end of its own input. If it did, it would never see the
    // end of input when this process goes away.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = PLOV_SOURCE_DIR "/tests/input/control_block.py";
    char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()), const_cast<char*>(name.c_str()),
                    const_cast<char*>(magic), nullptr};
    // Returns the error number itself instead of setting errno. The name python3 is looked up in
    // PATH.
    if (posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // With this copy left open, fgets in reply would wait for ever if the script died, since the
    // pipe would still have a writer.
    close(out[1]);
    to = fdopen(in[1], "w");
    from = fdopen(out[0], "r");
    reply("ready");
  }
  void reply(const char* want) {
    // Only the start of the line is compared, so the line feed does no harm. End of file or
    // another answer aborts.
    char line[64] = {};
    if (!std::fgets(line, sizeof line, from) || std::strncmp(line, want, std::strlen(want)) != 0) std::abort();
  }
  void send(const std::string& command) {
    std::fprintf(to, "%s\n", command.c_str());
    // A stream on a pipe is fully buffered. Without the flush the command would stay here while
    // both sides wait for each other.
    std::fflush(to);
    reply("ok");
  }
  // One whole update under the sequence protocol.
  void publish(const std::string& pad, int lease, int age_ms) {
    // "begin" makes the sequence odd and "end" makes it even again, so one update adds two: the
    // first whole update is logged as sequence=2 and the next as sequence=4.
    send("begin");
    send("pad " + pad + " " + std::to_string(lease) + " " + std::to_string(age_ms));
    send("end");
  }
  ~block_writer() {
    // "quit" is answered like any other command, so both streams must still be open at this point.
    send("quit");
    std::fclose(to);
    std::fclose(from);
  }
};

// The process id keeps the objects of test children that run at the same time apart.
std::string unique_name() { return "plov-input-test-" + std::to_string(getpid()); }

void use_control(const std::string& name) {
  setenv("PLOV_PILOT_INPUT", "control", 1);
  // The reader wants the "Local\" prefix and refuses a name without it, while the Python writer is
  // given the bare name.
  setenv("PLOV_PILOT_INPUT_CONTROL", ("Local\\" + name).c_str(), 1);
}

TEST(InputControlChannel, FollowsThePythonWriter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_child([&] {
                const std::string name = unique_name();
                block_writer writer(name);
                use_control(name);
                const answer never = read_pad();  // sequence 0: never written
                CHILD_EXPECT(never.code == 0 && never.state == kZero);

                writer.send("begin");
                writer.send("pad " + kA + " 1000 0");
                // kA is in the block already, but it must not be seen until "end" completes the
                // update.
                const answer torn = read_pad();  // odd sequence: the writer is mid-update
                CHILD_EXPECT(torn.code == 0 && torn.state == kZero);
                writer.send("end");
                const answer live = read_pad();
                CHILD_EXPECT(live.code == 0 && live.state == kA);
                CHILD_EXPECT(read_pad(1).code == PILOT_INPUT_NOT_CONNECTED);
                uint8_t caps[18];
                uint32_t motors = 9;
                CHILD_EXPECT(pilot_input_read_capabilities(0, caps, &motors) == 0 && caps[0] == 0xFF && motors == 0);

                // The lease of 60 ms leaves time for the read that follows at once, and the sleep
                // of 100 ms outlasts it.
                writer.publish(kStart, 60, 0);
                CHILD_EXPECT(read_pad().state == kStart);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                const answer expired = read_pad();  // a lease that ran out is neutral, not a removal
                CHILD_EXPECT(expired.code == 0 && expired.state == kZero);

                const struct {
                  const char* what;
                  std::string pad;
                  // In milliseconds. A negative age puts the time of issue ahead of now: -5000 is
                  // five seconds in the future.
                  int lease, age;
                  int poke;  // a byte offset set to 1, or -1
                } broken[] = {
                    {"lease 0", kA, 0, 0, -1},
                    {"lease 5001", kA, 5001, 0, -1},
                    {"issued in the future", kA, 1000, -5000, -1},
                    {"reserved digital byte", "0001" + std::string(32, '0'), 1000, 0, -1},
                    {"reserved tail byte", kA, 1000, 0, 42},
                    {"last reserved byte", kA, 1000, 0, 63},
                };
                for (const auto& b : broken) {
                  writer.send("begin");
                  writer.send("pad " + b.pad + " " + std::to_string(b.lease) + " " + std::to_string(b.age));
                  // The byte is set between "begin" and "end", so the reader gets a complete
                  // update whose only flaw is that byte.
                  if (b.poke >= 0) writer.send("byte " + std::to_string(b.poke) + " 1");
                  writer.send("end");
                  const uint32_t code = read_pad().code;
                  // Counted by hand instead of through CHILD_EXPECT so that the message names the
                  // case.
                  if (code != PILOT_INPUT_INVALID_DATA)
                    std::fprintf(stderr, "MISMATCH %s: %u\n", b.what, code), ++g_bad;
                  // Puts the byte back to 0, so that the next update is judged on its own
                  // contents.
                  if (b.poke >= 0) writer.send("byte " + std::to_string(b.poke) + " 0");
                }
                // 5000 ms is the longest lease accepted, one less than the 5001 refused above. The
                // read also shows that refused updates don't stop later good ones from getting
                // through.
                writer.publish(kA, 5000, 0);
                CHILD_EXPECT(read_pad().state == kA);
                child_done();
              }),
              testing::ExitedWithCode(0),
              "\\[INPUT CONTROL\\] local read-only mapping; port 0; maximum hold 5000ms.*"
              "\\[INPUT CONTROL DELIVERED\\] sequence=2 issued_ms=[0-9]+ lease_ms=1000 pad=" +
                  kA + ".*sequence=4 issued_ms=[0-9]+ lease_ms=60 pad=" + kStart);
}

TEST(InputControlChannel, RefusesBadConfigurations) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* what;
    const char* name;   // "@" stands for the writer's object
    const char* magic;  // nullptr: no writer
    // 87 is for a malformed name, 2 for an object that doesn't exist and 13 for one with the wrong
    // magic.
    uint32_t error;
  } cases[] = {
      {"no prefix", "plov-input-x", nullptr, 87},
      {"prefix alone", "Local\\plov-input-", nullptr, 87},
      {"a slash in the name", "Local\\plov-input-a/b", nullptr, 87},
      {"no such object", "Local\\plov-input-absent-object", nullptr, 2},
      {"wrong magic", "@", "PLOVPAD0", 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string expected = "invalid local controller configuration error=" + std::to_string(c.error) + "\n";
    EXPECT_EXIT(run_child([&] {
                  // Made inside the child, so that writer and reader share the name built from the
                  // child's own process id.
                  const std::string object = unique_name();
                  block_writer* writer = c.magic ? new block_writer(object, c.magic) : nullptr;
                  (void)writer;  // removes its object when this child's end closes its input
                  setenv("PLOV_PILOT_INPUT", "control", 1);
                  setenv("PLOV_PILOT_INPUT_CONTROL",
                         std::strcmp(c.name, "@") == 0 ? ("Local\\" + object).c_str() : c.name, 1);
                  read_pad();
                  child_done();
                }),
                testing::ExitedWithCode(2), expected);
  }
}

}  // namespace
