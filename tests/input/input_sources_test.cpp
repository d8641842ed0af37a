// Source selection from the environment and the camera inversion laid over
// the chosen source; each case runs in a fresh child, since the selection is
// made once per process.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/control/debug/debug_server.h"
#include "runtime/control/input/input.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_folder.h"

namespace {

// Runs the body and then exits with 0, so the statement given to EXPECT_EXIT ends the process even
// when the body returns. A body that wants to report a failure has to call std::exit with another
// code itself.
template <typename Body>
void run_child(Body body) {
  body();
  std::exit(0);
}

// Result codes of the three input calls for one port, with the 18-byte pad state that the read
// fills.
struct answers {
  uint32_t state, caps, rumble;
  uint8_t pad[18];
};

// Makes all three calls on one port and keeps their codes. The capability bytes and motor word are
// dropped, because the callers compare codes alone; the rumble call passes zero speeds.
answers ask(uint32_t port) {
  answers a{};
  uint8_t caps[18];
  uint32_t motors = 0;
  a.state = pilot_input_read_state(port, a.pad);
  a.caps = pilot_input_read_capabilities(port, caps, &motors);
  a.rumble = pilot_input_set_state(port, 0, 0);
  return a;
}

TEST(InputSources, WordsThatSelectNoDevice) {
  // The threadsafe style starts the test program again for each child, which reruns this test up
  // to its own EXPECT_EXIT. No source selected in the parent can therefore leak into a case.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* word;
    uint32_t state, caps, rumble;
  } cases[] = {
      {"none", 1167, 1167, 1167}, {"mouse", 50, 50, 50},  // an unknown word leaves no source: the first poll stops
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EXIT(run_child([&] {
                  // Has to come before the first input call, because that call fixes the source
                  // for the rest of the process.
                  setenv("PLOV_PILOT_INPUT", c.word, 1);
                  for (uint32_t port = 0; port < 4; ++port) {
                    const answers a = ask(port);
                    // A gtest assertion failing in the child would not mark the parent's test as
                    // failed, so the mismatch is printed and carried out through the exit code.
                    if (a.state != c.state || a.caps != c.caps || a.rumble != c.rumble) {
                      std::fprintf(stderr, "MISMATCH port %u: %u %u %u\n", port, a.state, a.caps, a.rumble);
                      std::exit(1);
                    }
                  }
                  std::exit(0);
                }),
                testing::ExitedWithCode(0), "");
  }
}

// Each row sets one bad value, and the first state read has to end the process with status 2 and
// the row's message. A read that returns instead reaches the exit with 0, which fails the row.
TEST(InputSources, ConfigurationErrorsExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* variable;
    const char* value;
    const char* message;
  } cases[] = {
      {"PLOV_PILOT_CAMERA_INVERT_X", "yes", "invalid camera inversion option PLOV_PILOT_CAMERA_INVERT_X\n"},
      {"PLOV_PILOT_CAMERA_INVERT_Y", "2", "invalid camera inversion option PLOV_PILOT_CAMERA_INVERT_Y\n"},
      {"PLOV_PILOT_INPUT", "tcp", "TCP controller requires an active listener\n"},
      {"PLOV_PILOT_INPUT_GUID", "0300F3A45E0400008E02000010010000", "invalid SDL controller configuration error=87\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    EXPECT_EXIT(run_child([&] {
                  // The GUID row expects an SDL configuration error, so it also has to select the
                  // SDL source. The "tcp" row needs nothing more: no listener is started in this
                  // child.
                  if (std::strcmp(c.variable, "PLOV_PILOT_INPUT_GUID") == 0) setenv("PLOV_PILOT_INPUT", "sdl", 1);
                  setenv(c.variable, c.value, 1);
                  uint8_t pad[18];
                  pilot_input_read_state(0, pad);
                  std::exit(0);
                }),
                testing::ExitedWithCode(2), std::string("\\[PILOT INPUT STOP\\] ") + c.message);
  }
}

// Replays one recorded row and checks that each switch turns its own axis alone. Inverting -32768
// has to give 32767, because 32768 does not fit in an int16_t; 1234 simply becomes -1234.
TEST(InputSources, CameraInversionTurnsPlayerOnesRightStick) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Right stick X -32768, Y 1234.
  const std::string row = "0 00000000000000000000000000000080d204\n";
  const struct {
    const char* x;
    const char* y;
    int16_t right_x, right_y;
  } cases[] = {
      {"1", "0", 32767, 1234},
      {"0", "1", -32768, -1234},
      {"1", "1", 32767, -1234},
      {"", "", -32768, 1234},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.x) + "/" + c.y);
    // The child, started again, finds its parent's folder.
    const auto dir = plov_support::temp_folder::shared("PLOV_SOURCES_TEST_FOLDER", "plov-sources-test");
    EXPECT_EXIT(run_child([&] {
                  // The script is written and closed before the read, so that the buffered row is
                  // in the file when the replay source opens it.
                  const std::string path = dir / "script.txt";
                  FILE* f = std::fopen(path.c_str(), "w");
                  std::fputs(row.c_str(), f);
                  std::fclose(f);
                  setenv("PLOV_PILOT_INPUT", "replay", 1);
                  setenv("PLOV_PILOT_INPUT_REPLAY", path.c_str(), 1);
                  setenv("PLOV_PILOT_CAMERA_INVERT_X", c.x, 1);
                  setenv("PLOV_PILOT_CAMERA_INVERT_Y", c.y, 1);
                  uint8_t pad[18];
                  int16_t stick[2];
                  const uint32_t code = pilot_input_read_state(0, pad);
                  // Bytes 14 to 17 hold right stick X and then Y, low byte first: 00 80 is -32768
                  // and d2 04 is 1234. Copying them avoids a misaligned int16_t access into the
                  // byte array.
                  std::memcpy(stick, pad + 14, 4);
                  std::exit(code == 0 && stick[0] == c.right_x && stick[1] == c.right_y ? 0 : 1);
                }),
                testing::ExitedWithCode(0), "");
  }
}

using plov_support::free_port;

// Turns the 18 bytes of a pad state into 36 lowercase digits, the form the set_input command
// takes, so states can be compared with command text. The caller must pass at least 18 readable
// bytes.
std::string hex(const uint8_t* bytes) {
  std::string out;
  // Two digits and the terminator that snprintf writes.
  char two[3];
  for (int i = 0; i < 18; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

// The debug server's ports stand in where the chosen source has no device:
// under "sdl" with no controller attached, and under "tcp".
TEST(InputSources, DebugServerPortsFillInForMissingDevices) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string zero(36, '0');
  // A state with bytes that are not zero, so that reading it back cannot be confused with the
  // neutral state.
  const std::string leased = "0100ff00000000000000ff7f000000000000";
  for (const char* word : {"sdl", "tcp"}) {
    SCOPED_TRACE(word);
    const auto dir = plov_support::temp_folder::shared("PLOV_SOURCES_TEST_FOLDER", "plov-sources-debug");
    EXPECT_EXIT(run_child([&] {
                  int bad = 0;
                  // Counts a failure and carries on, so one child run reports every mismatch. The
                  // comma keeps the print and the count under the same if.
                  auto expect = [&](bool ok, const char* what) {
                    if (!ok) std::fprintf(stderr, "MISMATCH %s\n", what), ++bad;
                  };
                  setenv("PLOV_PILOT_INPUT", word, 1);
                  setenv("PLOV_PILOT_INPUT_GUID", "0123456789abcdef0123456789abcdef", 1);  // no such controller
                  setenv("TMPDIR", dir.c_str(), 1);
                  const std::string port = std::to_string(free_port());
                  // The listener has to run before the first pad read: under "tcp" a read without
                  // one stops the process.
                  expect(pilot_tcp_start(port.c_str()) == 0, "the listener starts");
                  // The mask has one bit per port: 3 is binary 11, which connects ports 0 and 1
                  // and leaves port 2 without a device.
                  expect(pilot_tcp_dispatch("connect_input 3").find("\"ok\":true") != std::string::npos,
                         "connect_input");
                  uint8_t pad[18], caps[18];
                  // Starts at a value other than zero, so the later check for 0 proves that the
                  // capability call wrote it.
                  uint32_t motors = 5;
                  expect(pilot_input_read_state(0, pad) == 0 && hex(pad) == zero, "port 0 neutral");
                  // The source has no device on port 1; the connected mask fills it in.
                  expect(pilot_input_read_state(1, pad) == 0 && hex(pad) == zero, "port 1 neutral");
                  expect(pilot_input_read_state(2, pad) == 1167, "port 2 not connected");
                  expect(pilot_input_read_capabilities(0, caps, &motors) == 0 && caps[0] == 0xFF && motors == 0,
                         "port 0 full capability without motors");
                  // The three rumble calls fix the order of the checks. Port 0 is connected but
                  // has no motors, so a speed gives 50 and zero speeds succeed; port 2 gives 1167
                  // for the same speeds, so a missing device counts before missing motors.
                  expect(pilot_input_set_state(0, 1, 0) == 50, "rumble with speeds is not supported");
                  expect(pilot_input_set_state(0, 0, 0) == 0, "rumble with zero speeds");
                  expect(pilot_input_set_state(2, 1, 0) == 1167, "rumble on a port with no device");
                  // The command names no port; the read that follows shows that the lease lands on
                  // port 0.
                  expect(pilot_tcp_dispatch("set_input " + leased + " 1000").find("\"ok\":true") != std::string::npos,
                         "set_input");
                  expect(pilot_input_read_state(0, pad) == 0 && hex(pad) == leased, "the leased state");
                  pilot_tcp_shutdown();
                  // Removes the token file once the server is down, so that it does not outlive
                  // the child.
                  unlink(pilot_tcp_token_path());
                  std::exit(bad ? 1 : 0);
                }),
                testing::ExitedWithCode(0), "");
  }
}

// Where a lease can never reach the title (its answers come from a
// diagnostic input file, or no source opens a pad), the input commands are
// refused with a reply that names the source, and change nothing; where it
// can, they are accepted.
TEST(InputSources, InputCommandsThatCannotReachTheTitleAreRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 36 digits for 18 bytes, of which only the first, 0x10, is not zero.
  const std::string pad = "1000" + std::string(32, '0');
  // The keyboard appears twice on purpose: the same word is refused with the diagnostic replay set
  // and accepted without it, so the variable decides and not the word.
  const struct {
    const char* what;
    const char* input;
    bool diagnostic_replay;
    const char* source;  // null: accepted
  } cases[] = {
      {"diagnostic input replay", "keyboard", true, "the diagnostic input replay (PLOV_PILOT_DIAGNOSTIC_REPLAY)"},
      {"no pad", "none", false, "no pad (PLOV_PILOT_INPUT=none)"},
      {"keyboard", "keyboard", false, nullptr},
      {"the replay script", "replay", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto dir = plov_support::temp_folder::shared("PLOV_SOURCES_TEST_FOLDER", "plov-sources-lease");
    EXPECT_EXIT(run_child([&] {
                  int bad = 0;
                  // Compares whole replies, including the final newline. The replies bring their
                  // own line end, which is why the format has none.
                  auto expect = [&](const std::string& got, const std::string& want) {
                    if (got != want) std::fprintf(stderr, "MISMATCH %s, want %s", got.c_str(), want.c_str()), ++bad;
                  };
                  setenv("PLOV_PILOT_INPUT", c.input, 1);
                  const std::string script = dir / "script.txt";
                  FILE* f = std::fopen(script.c_str(), "w");
                  // A neutral row, so that under "replay" the leased state can be told from the
                  // script's own answer.
                  std::fputs("0 000000000000000000000000000000000000\n", f);
                  std::fclose(f);
                  setenv("PLOV_PILOT_INPUT_REPLAY", script.c_str(), 1);
                  if (c.diagnostic_replay) setenv("PLOV_PILOT_DIAGNOSTIC_REPLAY", (dir / "none.rec").c_str(), 1);
                  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
                  // Gives the server the input side's refusal check before it starts, so no
                  // command can be taken without it.
                  pilot_tcp_set_lease_refusal(pilot_input_lease_refusal);
                  const std::string port = std::to_string(free_port());
                  if (pilot_tcp_start(port.c_str()) != 0) std::fprintf(stderr, "MISMATCH no listener\n"), ++bad;
                  // Builds the exact refusal expected for a command. Call it only where the row
                  // names a source, since adding a null pointer to a string is undefined.
                  const auto refused = [&](const char* command) {
                    return std::string("{\"ok\":false,\"error\":\"") + command +
                           " does not reach the title: its pad answers come from " + c.source + "\"}\n";
                  };
                  if (c.source) {
                    expect(pilot_tcp_dispatch("set_input " + pad + " 1000"), refused("set_input"));
                    expect(pilot_tcp_dispatch("set_input_port 1 " + pad + " 1000"), refused("set_input_port"));
                    expect(pilot_tcp_dispatch("connect_input 3"), refused("connect_input"));
                    // The refused commands must leave no trace: both sequences and the connected
                    // mask are still 0 and no input is active. Only the end of the status reply is
                    // compared, from the input sequence on.
                    const std::string status = pilot_tcp_dispatch("status");
                    expect(
                        status.substr(status.find("\"input_sequence\"")),
                        "\"input_sequence\":0,\"delivered_sequence\":0,\"connected_mask\":0,\"input_active\":false}\n");
                  } else {
                    // Each child is a fresh process, so its first accepted lease gets sequence 1.
                    expect(pilot_tcp_dispatch("set_input " + pad + " 1000"), "{\"ok\":true,\"sequence\":1}\n");
                    expect(pilot_tcp_dispatch("connect_input 3"), "{\"ok\":true}\n");
                    uint8_t state[18];
                    // The lease has to win over the keyboard or the script on port 0, and the
                    // connect_input in between must not have dropped it.
                    if (pilot_input_read_state(0, state) != 0 || hex(state) != pad)
                      std::fprintf(stderr, "MISMATCH the lease is not read\n"), ++bad;
                  }
                  pilot_tcp_shutdown();
                  std::exit(bad ? 1 : 0);
                }),
                testing::ExitedWithCode(0), "");
  }
}

}  // namespace
