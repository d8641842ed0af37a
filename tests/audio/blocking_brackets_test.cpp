// The audio layer's host waits that may block (taking a contended audio
// lock, the engine's start and shut-down) go through the session's blocking
// brackets, so that the hooks start-up installs decide what the thread gives
// up. A recording session is opened as start-up opens it; the blocking hooks
// are then replaced by recorders that hand out tokens of their own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/audio/audio.h"
#include "runtime/audio/audio_internal.h"
#include "runtime/startup/startup.h"
#include "session_journal.h"
#include "session_test_support.h"

namespace {

std::mutex g_tokens_lock;
std::vector<uint32_t> g_open;  // tokens handed out and not yet given back
std::atomic<uint32_t> g_begun{0}, g_ended{0}, g_foreign{0};

uint32_t recording_before() {
  std::lock_guard<std::mutex> g(g_tokens_lock);
  const uint32_t token = 0x70000000u + g_begun.fetch_add(1);
  g_open.push_back(token);
  return token;
}

void recording_after(uint32_t token) {
  std::lock_guard<std::mutex> g(g_tokens_lock);
  for (size_t i = 0; i < g_open.size(); ++i) {
    if (g_open[i] == token) {
      g_open.erase(g_open.begin() + long(i));
      g_ended.fetch_add(1);
      return;
    }
  }
  g_foreign.fetch_add(1);
}

// The holder lets the lock go only once this thread has entered its blocking
// bracket (the waiting it is about), or after a deadline that fails the case.
void contended_audio_lock() {
  std::atomic<bool> held{false};
  std::thread holder([&] {
    pilot_audio::lock();
    held = true;
    held.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (g_begun == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pilot_audio::unlock();
  });
  held.wait(false);
  pilot_audio::lock();  // waits for the holder
  pilot_audio::unlock();
  holder.join();
}

void engine_open_and_close() {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  if (pilot_audio_open_device() != 0) {
    std::fprintf(stderr, "[TEST] no engine\n");
    std::exit(5);
  }
  pilot_audio_close_device();
}

struct bracket_case {
  const char* name;
  void (*wait)();
};
const bracket_case kCases[] = {
    {"a contended audio lock", contended_audio_lock},
    {"the engine's start and shut-down", engine_open_and_close},
};

TEST(AudioBlockingBrackets, HostWaitsGoThroughTheSessionsBlockingHooks) {
  for (const bracket_case& c : kCases) {
    temp_dir dir;
    const child_result r = run_in_child([&] {
      pilot_road_open_session(dir.path.c_str(), nullptr, test_identity());
      pilot_session_set_actor(1);
      pilot_session_set_blocking_hooks(recording_before, recording_after);
      c.wait();
      std::fprintf(stderr, "[TEST] begun=%u ended=%u foreign=%u open=%zu\n", g_begun.load(), g_ended.load(),
                   g_foreign.load(), g_open.size());
      std::fflush(stderr);
      std::_Exit(0);
    });
    ASSERT_EQ(r.exit_code, 0) << c.name << "\n" << r.output;
    const std::vector<std::string> lines = lines_with(r.output, "[TEST] begun=");
    ASSERT_EQ(lines.size(), 1u) << c.name << "\n" << r.output;
    unsigned begun = 0, ended = 0, foreign = 0;
    size_t open = 0;
    ASSERT_EQ(
        std::sscanf(lines[0].c_str(), "[TEST] begun=%u ended=%u foreign=%u open=%zu", &begun, &ended, &foreign, &open),
        4)
        << lines[0];
    EXPECT_GT(begun, 0u) << c.name << ": no blocking bracket was entered";
    EXPECT_EQ(ended, begun) << c.name << ": a bracket was not left with its own token";
    EXPECT_EQ(foreign, 0u) << c.name << ": a bracket ended with a token its beginning did not give";
    EXPECT_EQ(open, 0u) << c.name;
  }
}

}  // namespace
