// Opening the device makes the front submix's send to the mix bus while the
// mixer runs. FAudio gives a 6-to-32-channel send non-finite default gains
// until the identity replaces them; this program slows that replacement
// down by several device periods (FAudioVoice_SetOutputMatrix is wrapped at
// link time), so that a mix pass allowed to run in between puts NaN on the
// bus and the mix-bus effect stops the process.
#include <FAudio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "runtime/audio/audio.h"

namespace {
std::atomic<uint32_t> g_slowed{0};
}

extern "C" uint32_t __real_FAudioVoice_SetOutputMatrix(FAudioVoice* voice, FAudioVoice* destination,
                                                       uint32_t source_channels, uint32_t destination_channels,
                                                       const float* matrix, uint32_t operation_set);
extern "C" uint32_t __wrap_FAudioVoice_SetOutputMatrix(FAudioVoice* voice, FAudioVoice* destination,
                                                       uint32_t source_channels, uint32_t destination_channels,
                                                       const float* matrix, uint32_t operation_set) {
  if (source_channels == 6 && destination_channels == 32) {
    g_slowed.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  return __real_FAudioVoice_SetOutputMatrix(voice, destination, source_channels, destination_channels, matrix,
                                            operation_set);
}

namespace {

TEST(FrontSend, NoMixPassRunsBeforeTheFrontMatrixIsSet) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  for (uint32_t round = 1; round <= 3; ++round) {
    ASSERT_EQ(pilot_audio_open_device(), 0u);
    EXPECT_EQ(g_slowed.load(), round);
    // Passes with the finished graph: the bus stays finite.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    pilot_audio_close_device();
  }
}

}  // namespace
