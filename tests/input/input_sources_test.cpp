// Source selection from the environment and the camera inversion laid over
// the chosen source; each case runs in a fresh child, since the selection is
// made once per process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/control/input/input.h"

namespace {

template <typename Body>
void run_child(Body body) {
  body();
  std::exit(0);
}

struct answers {
  uint32_t state, caps, rumble;
  uint8_t pad[18];
};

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
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* word;
    uint32_t state, caps, rumble;
  } cases[] = {
      {"none", 1167, 1167, 1167},
      {"mouse", 50, 50, 50},  // an unknown word leaves no source: the first poll stops
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EXIT(
        run_child([&] {
          setenv("PLOV_PILOT_INPUT", c.word, 1);
          for (uint32_t port = 0; port < 4; ++port) {
            const answers a = ask(port);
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
    EXPECT_EXIT(
        run_child([&] {
          if (std::strcmp(c.variable, "PLOV_PILOT_INPUT_GUID") == 0) setenv("PLOV_PILOT_INPUT", "sdl", 1);
          setenv(c.variable, c.value, 1);
          uint8_t pad[18];
          pilot_input_read_state(0, pad);
          std::exit(0);
        }),
        testing::ExitedWithCode(2), std::string("\\[PILOT INPUT STOP\\] ") + c.message);
  }
}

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
    EXPECT_EXIT(
        run_child([&] {
          char dir[] = "/tmp/plov-sources-test-XXXXXX";
          const std::string path = std::string(mkdtemp(dir)) + "/script.txt";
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
          std::memcpy(stick, pad + 14, 4);
          std::exit(code == 0 && stick[0] == c.right_x && stick[1] == c.right_y ? 0 : 1);
        }),
        testing::ExitedWithCode(0), "");
  }
}

}  // namespace
