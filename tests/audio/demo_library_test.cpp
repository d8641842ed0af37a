// The demo title's console library against the audio layer, with the values
// the demo's build profile gives: its translated code calls DirectSound
// methods through the method tables the runtime writes into its guest
// objects, and its own 3D routines compute a 3D voice's parameter block.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "oracle_rig.h"
#include "runtime/audio/audio.h"
#include "runtime/audio/entries_records.h"
#include "runtime/audio/spatial_effect.h"
#include "runtime/core/memory/guest_memory.h"
#include "runtime/generated/function_table.h"
#include "runtime/generated/glue.h"
#include "tests/support/guest_rig.h"

namespace {

using namespace pilot_audio;

// The demo's console library (titles/demo/console.S, console_audio.S).
constexpr uint32_t DIRECT_SOUND_CREATE = 0x11180;
constexpr uint32_t DEVICE_METHOD = 0x30280;  // (iface, slot)
constexpr uint32_t BUFFER_METHOD = 0x302C0;  // (iface, slot, argument)
// Slots of the library's method tables.
constexpr uint32_t DEVICE_ADD_REF = 0, DEVICE_COMMIT = 1;
constexpr uint32_t BUFFER_SET_MIX_BINS = 2, BUFFER_SET_POSITION = 3, BUFFER_SET_VOLUME = 4;

constexpr uint32_t SCRATCH = 0x00400000;

template <uint32_t Index>
void entry() {
  pilot_audio_dispatch(Index);
}
constexpr uint32_t BUFFER_RELEASE = 4, DEVICE_RELEASE = 1;  // entry indices

uint32_t u32(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

class DemoLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    setenv("PLOV_PILOT_TRACE", "0", 1);
    static plov::xbe::Image image = oracle_read_image(PLOV_BINARY_DIR "/titles/demo/demo.xbe");
    static bool loaded = false;
    if (!loaded) {
      // The console library's sound pages belong to the title, as the
      // loader leaves them: the guest allocations the entries make (the
      // voices' workspaces) land elsewhere.
      plov_rig_reserve();
      uint32_t base = 0x30000, size = 0x2000;
      ASSERT_EQ(pilot_vm_commit_budgeted(&base, 0, &size, 0x3000, 4), 0u);
      oracle_load(image);
    }
    loaded = true;
    pilot_audio_profile profile{pilot_audio_entries, uint32_t(pilot_audio_entry_count), 0, 0, nullptr};
    pilot_audio_profile_read(&profile, pilot_profile_lookup);
    pilot_audio_install(&profile);
    pilot_glue_install_audio(pilot_audio_dispatch);
  }
  void SetUp() override {
    plov_rig_use_threadsafe_death_tests();
    plov_rig_commit(SCRATCH, 0x10000);
    pilot_guest_ctx.esp = 0x7000FF00u;
  }
  static uint32_t call(uint32_t guest, std::initializer_list<uint32_t> arguments) {
    const title_host_function f = title_function_lookup(guest);
    EXPECT_NE(f, nullptr) << std::hex << guest;
    return f ? plov_rig_call_stdcall(f, arguments).eax : 0xFFFFFFFFu;
  }
  static uint32_t device() {
    EXPECT_EQ(call(DIRECT_SOUND_CREATE, {0, SCRATCH, 0}), 0u);
    return pilot_guest_read_u32(SCRATCH);
  }
  // A mono 16-bit PCM buffer of 9600 bytes with descriptor flags `flags`,
  // made through the device's method table.
  static uint32_t buffer(uint32_t ds, uint32_t flags) {
    const uint32_t desc = SCRATCH + 0x100, fmt = SCRATCH + 0x200;
    uint8_t* f = pilot_guest_ptr(fmt);
    std::memset(f, 0, 20);
    f[0] = 1, f[2] = 1, f[12] = 2, f[14] = 16;
    pilot_guest_write_u32(fmt + 4, 48000);
    pilot_guest_write_u32(fmt + 8, 96000);
    const uint32_t d[6] = {24, flags, 9600, fmt, 0, 0};
    for (uint32_t i = 0; i < 6; ++i) pilot_guest_write_u32(desc + 4 * i, d[i]);
    // CreateSoundBuffer (slot 2) takes four arguments: a direct call of the
    // entry the table names.
    const uint32_t create = pilot_guest_read_u32(pilot_guest_read_u32(ds - 8) + 8);
    EXPECT_EQ(call(create, {ds, desc, SCRATCH + 4, 0}), 0u);
    return pilot_guest_read_u32(SCRATCH + 4);
  }
};

// The title's own calls through the objects' method tables reach the
// runtime's entries for that object.
TEST_F(DemoLibrary, TitleCallsThroughTheMethodTablesReachTheEntries) {
  const uint32_t ds = device();
  EXPECT_EQ(call(DEVICE_METHOD, {ds, DEVICE_ADD_REF}), 2u);  // DirectSoundCreate's reference and this one
  const uint32_t b = buffer(ds, 0);
  EXPECT_EQ(call(BUFFER_METHOD, {b, BUFFER_SET_VOLUME, uint32_t(-1200)}), 0u);
  EXPECT_EQ(g_records[0].volume, -1200);
  EXPECT_EQ(call(BUFFER_METHOD, {b, BUFFER_SET_VOLUME, 1}), PILOT_AUDIO_INVALID_CALL);
  EXPECT_EQ(g_records[0].volume, -1200);
  plov_rig_call_stdcall(entry<BUFFER_RELEASE>, {b});
  plov_rig_call_stdcall(entry<DEVICE_RELEASE>, {ds});
  EXPECT_EQ(plov_rig_call_stdcall(entry<DEVICE_RELEASE>, {ds}).eax, 0u);
}

// The demo's own 3D routines over a voice four minimum distances to the
// listener's left, its position committed through the device's table: a
// quarter of the level on both front bins, one-tap filters, no delay and
// the pitch of its own frequency.
TEST_F(DemoLibrary, TheDemosRoutinesComputeAVoicesParameters) {
  const uint32_t ds = device();
  const uint32_t b = buffer(ds, 0x10);
  const uint32_t mix = SCRATCH + 0x400, pairs = SCRATCH + 0x410;
  pilot_guest_write_u32(mix, 2);
  pilot_guest_write_u32(mix + 4, pairs);
  const uint32_t bins[4] = {0, 0, 1, 0};
  for (uint32_t i = 0; i < 4; ++i) pilot_guest_write_u32(pairs + 4 * i, bins[i]);
  EXPECT_EQ(call(BUFFER_METHOD, {b, BUFFER_SET_MIX_BINS, mix}), 0u);
  const uint32_t set_position = pilot_guest_read_u32(pilot_guest_read_u32(b - 28) + 4 * BUFFER_SET_POSITION);
  EXPECT_EQ(call(set_position, {b, u32(4), 0, 0, 1}), 0u);  // deferred
  EXPECT_EQ(call(DEVICE_METHOD, {ds, DEVICE_COMMIT}), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  spatial_block k{};
  Buffer* voice = voice_at(0);
  ASSERT_NE(voice, nullptr);
  ASSERT_EQ(FAudioVoice_GetEffectParameters(voice->spatial_submix, 0, &k, sizeof k), 0u);
  EXPECT_NEAR(k.v[66 + 0 * OUTPUTS + 5], 0.25f, 0.01f);
  EXPECT_NEAR(k.v[66 + 1 * OUTPUTS + 5], 0.25f, 0.01f);
  EXPECT_FLOAT_EQ(k.v[0], 1.0f);
  EXPECT_FLOAT_EQ(k.v[1], 0.0f);
  EXPECT_FLOAT_EQ(k.v[31], 1.0f);
  EXPECT_FLOAT_EQ(k.v[62], 0.0f);
  EXPECT_FLOAT_EQ(k.v[63], 0.0f);
  EXPECT_NEAR(k.v[65], 1.0f, 1e-3);
  // The lookup initializer ran and set its word.
  EXPECT_EQ(pilot_guest_read_u32(pilot_profile_lookup("spatial_check_address")),
            pilot_profile_lookup("spatial_check_value"));
  plov_rig_call_stdcall(entry<BUFFER_RELEASE>, {b});
  EXPECT_EQ(plov_rig_call_stdcall(entry<DEVICE_RELEASE>, {ds}).eax, 0u);
}

}  // namespace
