// The debug server hosted in this process and driven by a Python client
// over loopback: framing, commands, token, HTTP refusal and idle time-out.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "runtime/control/debug/debug_server.h"
#include "runtime/core/core_memory.h"
#include "tests/support/free_port.h"
#include "tests/support/guest_rig.h"
#include "tests/support/temp_folder.h"

namespace {

using plov_support::free_port;

TEST(DebugServer, ProtocolHelpers) {
  EXPECT_EQ(pilot_tcp_trim(" \t status\r\n"), "status");
  uint32_t v = 0;
  EXPECT_TRUE(pilot_tcp_parse_decimal("4294967295", &v));
  EXPECT_FALSE(pilot_tcp_parse_decimal("4294967296", &v));
  EXPECT_FALSE(pilot_tcp_parse_decimal("12a", &v));
  EXPECT_FALSE(pilot_tcp_parse_decimal("", &v));
  EXPECT_EQ(pilot_tcp_base64("fooba", 5), "Zm9vYmE=");
  EXPECT_EQ(pilot_tcp_base64("foob", 4), "Zm9vYg==");
  EXPECT_EQ(pilot_tcp_parse_port("0"), 0u);
  EXPECT_EQ(pilot_tcp_parse_port("65536"), 0u);
  EXPECT_EQ(pilot_tcp_parse_port("8x"), 0u);
  EXPECT_EQ(pilot_tcp_start("0"), 1);
  EXPECT_EQ(pilot_tcp_start("12a"), 1);
  EXPECT_EQ(pilot_tcp_start(nullptr), 0);
  EXPECT_FALSE(pilot_tcp_input_active());
}

TEST(DebugServer, PythonClientOverLoopback) {
  plov_rig_reserve();
  plov_rig_commit(0x100000, 0x1000);
  for (uint32_t i = 0; i < 0x1000; ++i) pilot_guest_ptr(0x100000 + i)[0] = uint8_t(i);
  pilot_tcp_set_memory_reader(pilot_debug_read_guest);

  const plov_support::temp_folder dir("plov-debug-test");
  setenv("TMPDIR", dir.c_str(), 1);
  setenv("PLOV_PILOT_DEBUG_IDLE_MS", "500", 1);
  const std::string port = std::to_string(free_port());
  ASSERT_EQ(pilot_tcp_start(port.c_str()), 0);
  EXPECT_EQ(pilot_tcp_start(port.c_str()), 1) << "a second start is refused";
  const std::string token_file = pilot_tcp_token_path();
  struct stat st;
  ASSERT_EQ(stat(token_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::atomic<bool> done{false};
  std::thread presenter([&] {
    std::vector<uint8_t> pixels(16 * 8 * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(7 * i);
    while (!done) {
      pilot_tcp_frame_presented();
      if (uint64_t token = pilot_tcp_pending_screenshot()) pilot_tcp_deliver_screenshot(token, pixels.data(), 16, 8, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::thread game([&] {
    uint8_t pad[18];
    while (!done) {
      pilot_tcp_take_port_input(0, pad);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  const std::string command = "python3 " PLOV_SOURCE_DIR "/tests/debug/debug_client.py " + port + " " + token_file;
  const int status = std::system(command.c_str());
  done = true;
  presenter.join();
  game.join();
  pilot_tcp_shutdown();
  EXPECT_NE(stat(token_file.c_str(), &st), 0) << "the token file outlived the server";
  unsetenv("TMPDIR");
  EXPECT_EQ(status, 0);
}

// A fresh folder of its own, removed with what it holds at the end.
struct scratch_folder {
  plov_support::temp_folder made{"plov-debug-test"};
  std::string path = made.path();
  bool holds_anything() const {
    std::string listing;
    if (FILE* p = popen(("ls -A '" + path + "'").c_str(), "r")) {
      char line[256];
      while (fgets(line, sizeof line, p)) listing += line;
      pclose(p);
    }
    return !listing.empty();
  }
};

std::string folder_of(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

// The token goes to the user's runtime folder, else to a folder of its own
// (0700) in the temporary folder, never into a session folder; the listening
// line names it. A link at its name in the runtime folder is refused, not
// followed; a file someone put at a fixed name in the temporary folder
// cannot keep the server from starting.
TEST(DebugServer, TokenFileStaysOutOfTheSessionFolder) {
  scratch_folder runtime_dir, session_dir, temporary;
  ASSERT_FALSE(runtime_dir.path.empty() || session_dir.path.empty() || temporary.path.empty());
  setenv("PLOV_PILOT_SESSION_RECORD", session_dir.path.c_str(), 1);
  setenv("PLOV_PILOT_SESSION_REPLAY", session_dir.path.c_str(), 1);
  setenv("TMPDIR", temporary.path.c_str(), 1);
  const std::string port = std::to_string(free_port());
  const std::string name = "/plov-debug-" + port + ".token";

  setenv("XDG_RUNTIME_DIR", runtime_dir.path.c_str(), 1);
  ASSERT_EQ(pilot_tcp_start(port.c_str()), 0);
  EXPECT_EQ(std::string(pilot_tcp_token_path()), runtime_dir.path + name);
  struct stat st;
  ASSERT_EQ(lstat((runtime_dir.path + name).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(session_dir.holds_anything());
  pilot_tcp_shutdown();

  // Another user's file and link at the fixed names of the temporary folders.
  const std::string target = temporary.path + "/victim";
  FILE* f = fopen(target.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("keep me\n", f);
  fclose(f);
  ASSERT_EQ(symlink(target.c_str(), (temporary.path + name).c_str()), 0);
  const std::string in_tmp = "/tmp" + name;
  const bool planted_in_tmp = lstat(in_tmp.c_str(), &st) != 0 && symlink(target.c_str(), in_tmp.c_str()) == 0;
  unsetenv("XDG_RUNTIME_DIR");
  for (const char* base : {"TMPDIR", "/tmp"}) {
    SCOPED_TRACE(base);
    const std::string parent = std::string(base) == "/tmp" ? "/tmp" : temporary.path;
    if (parent == "/tmp") unsetenv("TMPDIR");
    testing::internal::CaptureStderr();
    ASSERT_EQ(pilot_tcp_start(port.c_str()), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string path = pilot_tcp_token_path(), folder = folder_of(path);
    EXPECT_EQ(folder_of(folder), parent);
    EXPECT_EQ(folder.substr(parent.size()).rfind("/plov-debug-", 0), 0u) << folder;
    EXPECT_EQ(path.substr(folder.size()), name);
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(said.find("[NATIVE TCP] listening on 127.0.0.1:" + port +
                        "; leased input and on-demand presented GPU "
                        "screenshots token_file=" +
                        path + "\n"),
              std::string::npos)
        << said;
    EXPECT_FALSE(session_dir.holds_anything());
    pilot_tcp_shutdown();
    EXPECT_NE(lstat(folder.c_str(), &st), 0) << "the token's folder outlived the server";
  }
  if (planted_in_tmp) unlink(in_tmp.c_str());

  // A link planted at the name in the runtime folder is refused.
  setenv("XDG_RUNTIME_DIR", runtime_dir.path.c_str(), 1);
  ASSERT_EQ(symlink(target.c_str(), (runtime_dir.path + name).c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(pilot_tcp_start(port.c_str()), 1);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("a link at the session token file's name is refused: " + runtime_dir.path + name),
            std::string::npos)
      << said;
  EXPECT_FALSE(pilot_tcp_input_active());
  std::string kept;
  if (FILE* t = fopen(target.c_str(), "r")) {
    char line[64] = {};
    if (fgets(line, sizeof line, t)) kept = line;
    fclose(t);
  }
  EXPECT_EQ(kept, "keep me\n");
  unsetenv("XDG_RUNTIME_DIR");
  unsetenv("PLOV_PILOT_SESSION_RECORD");
  unsetenv("PLOV_PILOT_SESSION_REPLAY");
  unsetenv("TMPDIR");
}

// Starts the server on a free port and runs one of the client scripts beside
// this file against it (the port and the token file as its arguments); the
// script's exit status.
int run_client_script(const char* script) {
  scratch_folder folder;
  if (folder.path.empty()) return -1;
  setenv("XDG_RUNTIME_DIR", folder.path.c_str(), 1);
  const std::string port = std::to_string(free_port());
  if (pilot_tcp_start(port.c_str()) != 0) return -1;
  const std::string command =
      std::string("python3 " PLOV_SOURCE_DIR "/tests/debug/") + script + " " + port + " " + pilot_tcp_token_path();
  const int status = std::system(command.c_str());
  pilot_tcp_shutdown();
  unsetenv("XDG_RUNTIME_DIR");
  return status;
}

// Connections that never send a token line cannot hold the port: a slow
// drip is closed two seconds after it connected, and 300 idle connections
// keep no real client waiting.
TEST(DebugServer, ClientsThatNeverLogInHoldNothing) { EXPECT_EQ(run_client_script("debug_login.py"), 0); }

// Fifty clients connecting at once are each served within a few seconds:
// none waits for a dropped handshake to be sent again, none goes unanswered.
TEST(DebugServer, FiftyClientsAtOnceAreEachServed) { EXPECT_EQ(run_client_script("debug_burst.py"), 0); }

}  // namespace
