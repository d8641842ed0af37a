// 3D voices through the DirectSound entries: the 3D and listener setters
// with deferred settings, the sequence of the title's 3D routines and the
// parameter block that reaches each voice's spatial effect. Host routines
// stand in for the title's own, each recording the object and arguments it
// was given and doing its share: inverse-distance attenuation of the
// assigned bins, volumes, the side of the source and the pitch of its
// frequency.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <array>
#include <vector>

#include "runtime/audio/audio.h"
#include "runtime/audio/audio_internal.h"
#include "runtime/audio/dsp_bridge.h"
#include "runtime/audio/entries_records.h"
#include "runtime/audio/spatial_effect.h"
#include "runtime/core/memory/guest_memory.h"
#include "runtime/generated/function_table.h"
#include "runtime/generated/glue_entries.h"
#include "runtime/kernel/files/kernel_files.h"
#include "tests/audio/dsp_image.h"
#include "tests/support/guest_rig.h"

namespace {

using namespace pilot_audio;

pilot_glue_entry g_entries[PILOT_AUDIO_ENTRY_COUNT];

template <uint32_t Index>
void thunk() {
  pilot_audio_dispatch(Index);
}

constexpr uint32_t SCRATCH = 0x00200000;
constexpr uint32_t TABLES = SCRATCH + 0x8000;  // left, then right filter table
constexpr uint32_t CHECK = SCRATCH + 0x9000;   // the word the initializer sets
constexpr uint32_t CHECK_VALUE = 0x5A17A11Cu;
// The 3D routines at ROUTINES + 16 x their place in the sequence, the two
// I3DL2 routines after them.
constexpr uint32_t ROUTINES = 0x00460000;
constexpr uint32_t I3DL2_ROUTINES = ROUTINES + 0x100;
enum : uint32_t {
  INITIALIZER,
  MIXER_1,
  MIXER_2,
  MIXER_3,
  SOURCE_1,
  SOURCE_7 = SOURCE_1 + 6,
  GEOMETRY_1,
  GEOMETRY_2,
  VOLUME,
  FREQUENCY,
  PITCH,
  ROUTINE_COUNT
};
// The argument words each takes.
constexpr uint32_t ARGUMENTS[ROUTINE_COUNT] = {0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1};

float f32(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
uint32_t u32(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Packs eight 12-bit attenuations as the title's volume words hold them.
void pack(const uint32_t a[8], uint32_t* v0, uint32_t* v1, uint32_t* v2) {
  *v0 = a[0] << 4 | a[1] << 20 | (a[6] & 0xF) | (a[7] & 0xF) << 16;
  *v1 = a[2] << 4 | a[3] << 20 | (a[6] >> 4 & 0xF) | (a[7] >> 4 & 0xF) << 16;
  *v2 = a[4] << 4 | a[5] << 20 | (a[6] >> 8 & 0xF) | (a[7] >> 8 & 0xF) << 16;
}

// One call of a stand-in: which routine, ECX, its argument words and the
// workspace words it relies on, as it found them.
struct routine_call {
  uint32_t routine, ecx;
  std::vector<uint32_t> arguments;
  std::vector<uint32_t> seen;
};
std::vector<routine_call> g_calls;

uint32_t rd(uint32_t a) { return pilot_guest_read_u32(a); }
void wr(uint32_t a, uint32_t v) { pilot_guest_write_u32(a, v); }
double fl(uint32_t a) { return double(f32(rd(a))); }

// The stand-ins: routine I of the sequence, thiscall, popping its arguments.
template <uint32_t I>
void title_routine() {
  pilot_guest_context& c = pilot_guest_ctx;
  routine_call call{I, c.ecx, {}, {}};
  for (uint32_t i = 0; i < ARGUMENTS[I]; ++i) call.arguments.push_back(rd(c.esp + 4 + 4 * i));
  const uint32_t arg = ARGUMENTS[I] ? call.arguments[0] : 0;
  uint32_t result = 0;
  if (I == INITIALIZER) wr(CHECK, CHECK_VALUE);
  if (I == MIXER_1)  // the parameters and the I3DL2 listener's address are in place
    call.seen = {rd(c.ecx + 128), rd(c.ecx + 1024), pilot_guest_ptr(c.ecx)[80]};
  if (I == MIXER_2) call.seen = {pilot_guest_ptr(c.ecx)[80]};  // the surround byte
  if (I == SOURCE_1) {
    // The geometry: distance, side and filter tables.
    const uint32_t ws = c.ecx - 256;
    const double dx = fl(ws + 128 + 4) - fl(ws + 4), dy = fl(ws + 128 + 8) - fl(ws + 8),
                 dz = fl(ws + 128 + 12) - fl(ws + 12);
    const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    std::memcpy(pilot_guest_ptr(ws + 280), &distance, 8);
    wr(ws + 288, u32(float(dx)));
    wr(ws + 324, TABLES);
    wr(ws + 328, TABLES + 32);
  }
  if (I == GEOMETRY_1) {  // the sends' attenuations
    call.seen = {rd(arg + 44)};
    wr(c.ecx + 4, uint32_t(-600));
    wr(c.ecx + 12, 0);
  }
  if (I == VOLUME) {
    const uint32_t ws = c.ecx - 512;
    call.seen = {pilot_guest_ptr(ws)[612], rd(ws + 624), rd(ws + 628), rd(ws + 632), rd(ws + 648), rd(ws + 820)};
    double distance;
    std::memcpy(&distance, pilot_guest_ptr(ws + 280), 8);
    const double minimum = fl(ws + 128 + 52);
    const int32_t volume = int32_t(rd(ws + 668));
    const uint32_t count = rd(ws + 676);
    uint32_t a[8] = {};
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t bin = pilot_guest_ptr(ws + 680)[i];
      const int32_t bin_volume = int32_t(rd(ws + 688 + 4 * bin));
      double v = 1280 * std::log10(std::fmax(distance, minimum) / minimum) - 0.64 * (volume + bin_volume);
      a[i] = uint32_t(std::lround(std::fmin(v, 4094)));
    }
    uint32_t v0, v1, v2;
    pack(a, &v0, &v1, &v2);
    wr(arg, v0);
    wr(arg + 12, v1);
    wr(arg + 24, v2);
  }
  if (I == FREQUENCY) result = uint32_t(int32_t(std::lround(4096 * std::log2(double(f32(arg))))));
  if (I == PITCH) {
    call.seen = {rd(c.ecx + 152)};  // the frequency routine's result
    wr(arg, rd(c.ecx + 152) << 16);
  }
  g_calls.push_back(call);
  c.eax = result;
  c.esp += 4 + 4 * ARGUMENTS[I];
}

// The I3DL2 routines (on the I3DL2 workspace, no arguments): the first
// checks the layout it was given and writes coefficients 1, 2, 3, ... as
// bytes; the second sets bit 0x10 of the control word once the first has.
uint32_t g_i3dl2_seen_state_word;
float g_i3dl2_seen_decay;
template <uint32_t I>
void title_i3dl2_routine() {
  pilot_guest_context& c = pilot_guest_ctx;
  const uint32_t ws = c.ecx;
  g_calls.push_back({I3DL2_ROUTINES + 16 * I, ws, {}, {}});
  if (I == 0) {
    EXPECT_EQ(rd(ws), ws + 548);
    g_i3dl2_seen_state_word = rd(ws + 4);
    g_i3dl2_seen_decay = f32(rd(ws + 548 + 12));
    for (uint32_t i = 0; i < 264; ++i) pilot_guest_ptr(ws + 284)[i] = uint8_t(i + 1);
  } else if (pilot_guest_ptr(ws + 284)[0] == 1) {
    wr(ws + 20, rd(ws + 20) | 0x10);
  }
  c.eax = 0;
  c.esp += 4;
}

template <uint32_t... I>
constexpr std::array<title_function_row, sizeof...(I) + 2> routine_rows(std::integer_sequence<uint32_t, I...>) {
  return {{{ROUTINES + 16 * I, &title_routine<I>}...,
           {I3DL2_ROUTINES, &title_i3dl2_routine<0>},
           {I3DL2_ROUTINES + 16, &title_i3dl2_routine<1>}}};
}
constexpr auto ROWS = routine_rows(std::make_integer_sequence<uint32_t, ROUTINE_COUNT>());

// A profile with every routine (all but `missing`, when given).
pilot_audio_profile full_profile(uint32_t missing = ROUTINE_COUNT + 1) {
  pilot_audio_profile profile{g_entries, uint32_t(PILOT_AUDIO_ENTRY_COUNT), 0x00450000, 0x00450100, nullptr};
  uint32_t address[ROUTINE_COUNT + 1];
  for (uint32_t i = 0; i <= ROUTINE_COUNT; ++i) address[i] = i == missing ? 0 : ROUTINES + 16 * i;
  pilot_audio_spatial_routines& s = profile.spatial;
  s.lookup_initializer = address[INITIALIZER];
  for (uint32_t i = 0; i < 3; ++i) s.mixer[i] = address[MIXER_1 + i];
  for (uint32_t i = 0; i < 7; ++i) s.source[i] = address[SOURCE_1 + i];
  for (uint32_t i = 0; i < 2; ++i) s.listener_geometry[i] = address[GEOMETRY_1 + i];
  s.volume = address[VOLUME];
  s.frequency = address[FREQUENCY];
  s.pitch = address[PITCH];
  profile.spatial_check_address = missing == ROUTINE_COUNT ? 0 : CHECK;
  profile.spatial_check_value = CHECK_VALUE;
  profile.i3dl2[0] = I3DL2_ROUTINES;
  profile.i3dl2[1] = I3DL2_ROUTINES + 16;
  return profile;
}

class SpatialEntries : public ::testing::Test {
 public:
  void SetUp() override {
    plov_rig_reserve();
    plov_rig_thread_context();
    plov_rig_commit(SCRATCH, 0x10000);
    title_function_table_bind(ROWS.data(), ROWS.size());
    for (uint32_t i = 0; i < PILOT_AUDIO_ENTRY_COUNT; ++i)
      g_entries[i] = {
          PILOT_AUDIO_ENTRY_SPECS[i].name, 0x00401000u + 16 * i, PILOT_AUDIO_ENTRY_SPECS[i].argument_bytes, 0, 0, ""};
    pilot_audio_profile profile = full_profile();
    profile.effects_keys = &dsp_image::KEYS;
    pilot_audio_install(&profile);
    // Left table: tap 0 and a delay of 3; right: taps 0 and 1 and a delay of 5.
    int8_t* t = reinterpret_cast<int8_t*>(pilot_guest_ptr(TABLES));
    std::memset(t, 0, 64);
    t[0] = 64, t[31] = 3;
    t[32] = 64, t[33] = -64, t[63] = 5;
    wr(CHECK, CHECK_VALUE);
    pilot_eeprom_set_startup(nullptr, nullptr);
    g_calls.clear();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    setenv("PLOV_PILOT_TRACE", "0", 1);
  }
  uint32_t device() {
    EXPECT_EQ(plov_rig_call_stdcall(thunk<48>, {0, SCRATCH, 0}).eax, 0u);
    return pilot_guest_read_u32(SCRATCH);
  }
  // A mono 16-bit buffer of 9600 bytes with descriptor flags `flags`.
  uint32_t buffer(uint32_t ds, uint32_t flags, uint32_t channels = 1) {
    const uint32_t desc = SCRATCH + 0x100, fmt = SCRATCH + 0x200;
    uint8_t* f = pilot_guest_ptr(fmt);
    std::memset(f, 0, 20);
    f[0] = 1, f[2] = uint8_t(channels), f[12] = uint8_t(2 * channels), f[14] = 16;
    pilot_guest_write_u32(fmt + 4, 48000);
    pilot_guest_write_u32(fmt + 8, 96000 * channels);
    const uint32_t d[6] = {24, flags, 9600, fmt, 0, 0};
    for (uint32_t i = 0; i < 6; ++i) pilot_guest_write_u32(desc + 4 * i, d[i]);
    EXPECT_EQ(plov_rig_call_stdcall(thunk<47>, {ds, desc, SCRATCH + 4, 0}).eax, 0u);
    return pilot_guest_read_u32(SCRATCH + 4);
  }
  // The newest block the voice's spatial effect holds. Committed operation
  // sets reach the effect at the mixer's next pass: a few passes later.
  spatial_block block() {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    spatial_block b{};
    Buffer* voice = voice_at(0);
    EXPECT_NE(voice, nullptr);
    if (voice) EXPECT_EQ(FAudioVoice_GetEffectParameters(voice->spatial_submix, 0, &b, sizeof b), 0u);
    return b;
  }
  static float gain(const spatial_block& b, uint32_t bin, uint32_t output) { return b.v[66 + bin * 6 + output]; }
};

constexpr uint32_t DEFERRED = 1, NOW = 0;

TEST_F(SpatialEntries, SettersSoundOnlyOnceCommitted) {
  const uint32_t ds = device();
  const uint32_t b = buffer(ds, 0x10);
  // At the listener: full level on the five spatial bins, each on its column.
  spatial_block k = block();
  EXPECT_FLOAT_EQ(gain(k, 6, 0), 1.0f);
  EXPECT_FLOAT_EQ(gain(k, 8, 2), 1.0f);
  EXPECT_FLOAT_EQ(gain(k, 10, 4), 1.0f);
  EXPECT_FLOAT_EQ(gain(k, 6, 1), 0.0f);
  struct Step {
    plov_guest_entry entry;
    bool listener;
    float x;
    uint32_t apply;
    double level;  // bin 6 afterwards
  } steps[] = {
      {thunk<32>, false, 2, DEFERRED, 1.0},                                   // source to 2: not yet heard
      {thunk<23>, false, 0, 0, 0.5},                                          // CommitDeferredSettings
      {thunk<42>, true, 2, NOW, 1.0},                                         // listener to the source
      {thunk<42>, true, -2, DEFERRED, 1.0},                                   // listener away, deferred
      {thunk<32>, false, 6, DEFERRED, 1.0}, {thunk<23>, false, 0, 0, 0.125},  // both at once: distance 8
      {thunk<32>, false, -1, NOW, 1.0},                                       // the buffer's own setter commits itself
  };
  for (const Step& s : steps) {
    const uint32_t target = s.listener ? ds : b;
    if (s.entry == thunk<23>)
      EXPECT_EQ(plov_rig_call_stdcall(s.entry, {ds}).eax, 0u);
    else
      EXPECT_EQ(plov_rig_call_stdcall(s.entry, {target, u32(s.x), 0, 0, s.apply}).eax, 0u);
    EXPECT_NEAR(gain(block(), 6, 0), s.level, 1e-3) << s.x;
  }
  plov_rig_call_stdcall(thunk<4>, {b});
  plov_rig_call_stdcall(thunk<1>, {ds});
}

// One computation runs the routines in their order, each on its object and
// with its arguments, and each finds what the runtime or an earlier routine
// left for it.
TEST_F(SpatialEntries, TheRoutinesRunInOrderOnTheirObjectsWithTheirArguments) {
  const uint32_t ds = device();
  const uint32_t b = buffer(ds, 0x10);
  ASSERT_EQ(plov_rig_call_stdcall(thunk<24>, {b, 36000}).eax, 0u);
  g_calls.clear();
  ASSERT_EQ(plov_rig_call_stdcall(thunk<32>, {b, u32(3), 0, u32(4), NOW}).eax, 0u);
  const uint32_t ws = g_records[0].workspace;
  ASSERT_NE(ws, 0u);
  const uint32_t o1 = ws + 256, o2 = ws + 384, o3 = ws + 512;
  struct Expected {
    uint32_t routine, ecx;
    std::vector<uint32_t> arguments;
  };
  std::vector<Expected> expected = {{MIXER_1, ws, {}}, {MIXER_2, ws, {255}}, {MIXER_3, o1, {ws + 128}}};
  for (uint32_t i = SOURCE_1; i <= SOURCE_7; ++i) expected.push_back({i, o1, {}});
  expected.push_back({GEOMETRY_1, o2, {ws + 1056}});
  expected.push_back({GEOMETRY_2, o2, {u32(5.0f)}});  // the source distance
  expected.push_back({VOLUME, o3, {ws + 896}});
  expected.push_back({FREQUENCY, 0, {u32(0.75f)}});
  expected.push_back({PITCH, o3, {ws + 960}});
  ASSERT_EQ(g_calls.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g_calls[i].routine, expected[i].routine);
    EXPECT_EQ(g_calls[i].ecx, expected[i].ecx);
    EXPECT_EQ(g_calls[i].arguments, expected[i].arguments);
  }
  // Mixer routine 1 finds the committed parameters (their size dword) and
  // the I3DL2 listener's address; the I3DL2 routine of the geometry its HF
  // reference; the volume routine the scalar fields; the pitch routine the
  // frequency routine's result.
  EXPECT_EQ(g_calls[0].seen, (std::vector<uint32_t>{76, ws + 1056, 0}));
  EXPECT_EQ(g_calls[10].seen, (std::vector<uint32_t>{u32(5000.0f)}));
  EXPECT_EQ(g_calls[12].seen, (std::vector<uint32_t>{1, o1, o2, ws + 640, 16, ws + 128}));
  const uint32_t pitch = uint32_t(int32_t(std::lround(4096 * std::log2(0.75))));
  EXPECT_EQ(g_calls[14].seen, (std::vector<uint32_t>{pitch}));
  EXPECT_NEAR(block().v[65], 0.75f, 1e-4);
  // Mode 2 runs neither the source routines nor the geometry.
  g_calls.clear();
  ASSERT_EQ(plov_rig_call_stdcall(thunk<31>, {b, 2, NOW}).eax, 0u);
  std::vector<uint32_t> order;
  for (const routine_call& c : g_calls) order.push_back(c.routine);
  EXPECT_EQ(order, (std::vector<uint32_t>{MIXER_1, MIXER_2, MIXER_3, VOLUME, FREQUENCY, PITCH}));
  plov_rig_call_stdcall(thunk<4>, {b});
  plov_rig_call_stdcall(thunk<1>, {ds});
}

// The surround byte the mixer's second routine finds: from the audio flags
// of the console's user settings (EEPROM 0x98).
TEST_F(SpatialEntries, TheSurroundByteFollowsTheConsolesAudioFlags) {
  const struct {
    bool eeprom;
    uint32_t flags;
    uint8_t surround;
  } cases[] = {
      {false, 0, 0},  // no EEPROM: all ones, the mono bit set
      {true, 0, 0},           {true, 1, 0},           {true, 2, 1},           {true, 0x80000002u, 1},
      {true, 0x00010000u, 1}, {true, 0x00010003u, 1}, {true, 0x80010000u, 0}, {true, 0x00020002u, 1},
      {true, 0x00030001u, 1}, {true, 0x00000102u, 0},
  };
  const uint32_t ds = device();
  const uint32_t b = buffer(ds, 0x10);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.flags);
    uint8_t image[256];
    for (int i = 0; i < 256; ++i) image[i] = uint8_t(i * 7 + 3);
    std::memcpy(image + 0x98, &k.flags, 4);
    const uint8_t identity[32] = {1};
    pilot_eeprom_set_startup(k.eeprom ? image : nullptr, k.eeprom ? identity : nullptr);
    g_calls.clear();
    ASSERT_EQ(plov_rig_call_stdcall(thunk<32>, {b, u32(1), 0, 0, NOW}).eax, 0u);
    ASSERT_GE(g_calls.size(), 2u);
    ASSERT_EQ(g_calls[1].routine, MIXER_2);
    EXPECT_EQ(g_calls[1].seen, (std::vector<uint32_t>{k.surround}));
  }
  plov_rig_call_stdcall(thunk<4>, {b});
  plov_rig_call_stdcall(thunk<1>, {ds});
}

TEST_F(SpatialEntries, FiltersDelayPitchAndVolumesFollowTheRoutines) {
  const uint32_t ds = device();
  const uint32_t b = buffer(ds, 0x10);
  // Source to the right of the listener (negative side): the right table's
  // delay, negated; taps scaled to unit total magnitude.
  ASSERT_EQ(plov_rig_call_stdcall(thunk<32>, {b, u32(-1), 0, 0, NOW}).eax, 0u);
  spatial_block k = block();
  EXPECT_FLOAT_EQ(k.v[0], 1.0f);
  EXPECT_FLOAT_EQ(k.v[31], 0.5f);
  EXPECT_FLOAT_EQ(k.v[32], -0.5f);
  EXPECT_FLOAT_EQ(k.v[62], -5.0f);
  EXPECT_FLOAT_EQ(k.v[63], filter_coefficient(-600, 5000));
  EXPECT_FLOAT_EQ(k.v[64], 0.0f);
  ASSERT_EQ(plov_rig_call_stdcall(thunk<32>, {b, u32(1), 0, 0, NOW}).eax, 0u);
  EXPECT_FLOAT_EQ(block().v[62], 3.0f);
  // Half the sample rate is one octave down.
  ASSERT_EQ(plov_rig_call_stdcall(thunk<24>, {b, 24000}).eax, 0u);
  EXPECT_NEAR(block().v[65], 0.5f, 1e-4);
  // Eight bins with their own volumes: every packed attenuation lands on
  // its own bin (bins 6..10 on their column, the others on column 5).
  const uint32_t mix = SCRATCH + 0x400, pairs = SCRATCH + 0x410;
  const uint32_t bins[8] = {6, 7, 8, 9, 10, 0, 1, 20};
  pilot_guest_write_u32(mix, 8);
  pilot_guest_write_u32(mix + 4, pairs);
  for (uint32_t i = 0; i < 8; ++i) {
    pilot_guest_write_u32(pairs + 8 * i, bins[i]);
    pilot_guest_write_u32(pairs + 8 * i + 4, uint32_t(-250 * int32_t(i)));
  }
  ASSERT_EQ(plov_rig_call_stdcall(thunk<15>, {b, mix}).eax, 0u);
  ASSERT_EQ(plov_rig_call_stdcall(thunk<10>, {b, uint32_t(-500)}).eax, 0u);
  k = block();
  for (uint32_t i = 0; i < 8; ++i) {
    const uint32_t column = bins[i] >= 6 && bins[i] <= 10 ? bins[i] - 6 : 5;
    const double expected = std::pow(10.0, -std::lround(0.64 * (500 + 250 * i)) / 1280.0);
    EXPECT_NEAR(gain(k, bins[i], column), expected, 1e-4) << bins[i];
  }
  // Mode 2 keeps identity filters and no delay.
  ASSERT_EQ(plov_rig_call_stdcall(thunk<31>, {b, 2, NOW}).eax, 0u);
  k = block();
  EXPECT_FLOAT_EQ(k.v[31], 1.0f);
  EXPECT_FLOAT_EQ(k.v[32], 0.0f);
  EXPECT_FLOAT_EQ(k.v[62], 0.0f);
  EXPECT_FLOAT_EQ(k.v[63], 0.0f);
  plov_rig_call_stdcall(thunk<4>, {b});
  plov_rig_call_stdcall(thunk<1>, {ds});
}

TEST_F(SpatialEntries, MuteAtDistanceSilencesBeyondTheMaximum) {
  const uint32_t ds = device();
  const uint32_t b = buffer(ds, 0x20010);
  ASSERT_EQ(plov_rig_call_stdcall(thunk<29>, {b, u32(3), DEFERRED}).eax, 0u);
  ASSERT_EQ(plov_rig_call_stdcall(thunk<32>, {b, u32(2.5f), 0, 0, NOW}).eax, 0u);
  EXPECT_NEAR(gain(block(), 6, 0), 0.4, 1e-3);
  ASSERT_EQ(plov_rig_call_stdcall(thunk<32>, {b, u32(3), 0, 0, NOW}).eax, 0u);
  EXPECT_EQ(gain(block(), 6, 0), 0.0f);
  plov_rig_call_stdcall(thunk<4>, {b});
  plov_rig_call_stdcall(thunk<1>, {ds});
}

TEST_F(SpatialEntries, I3dl2ListenerNeedsAReverbEffect) {
  const uint32_t ds = device();
  EXPECT_EQ(plov_rig_call_stdcall(thunk<45>, {ds, SCRATCH + 0x600, NOW}).eax, 0x88780032u);
  plov_rig_call_stdcall(thunk<1>, {ds});
}

// An effects image whose one effect has 140 state words, as the reverb:
// the I3DL2 listener's commit runs the title's routine over a copy of its
// state and writes the control word and the coefficients back into it.
TEST_F(SpatialEntries, I3dl2ListenerIsComputedIntoTheReverbState) {
  plov_rig_use_threadsafe_death_tests();
  const uint32_t ds = device();
  dsp_image::layout l = dsp_image::copy_with_gain(0x400000);
  l.state.resize(140, 0);
  const std::vector<uint8_t> image = dsp_image::build(l);
  const uint32_t at = SCRATCH + 0x1000, location = SCRATCH + 0x800, listener = SCRATCH + 0x600;
  std::memcpy(pilot_guest_ptr(at), image.data(), image.size());
  pilot_guest_write_u32(location, 0);  // the reverb is effect 0
  pilot_guest_write_u32(location + 4, 0xFFFFFFFFu);
  ASSERT_EQ(plov_rig_call_stdcall(thunk<7>, {ds, at, uint32_t(image.size()), location, 0}).eax, 0u);
  for (uint32_t i = 0; i < 12; ++i) pilot_guest_write_u32(listener + 4 * i, u32(float(i)));
  pilot_guest_write_u32(listener + 12, u32(2.5f));  // decay time
  // Deferred: nothing is computed until CommitDeferredSettings.
  ASSERT_EQ(plov_rig_call_stdcall(thunk<45>, {ds, listener, DEFERRED}).eax, 0u);
  EXPECT_EQ(g_i3dl2_seen_state_word, 0u);
  g_calls.clear();
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(plov_rig_call_stdcall(thunk<23>, {ds}).eax, 0u);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[AUDIO I3DL2] original-native calculation; effect=0 committed_control=4 coefficient_bytes=264"),
            std::string::npos)
      << err;
  // Both routines, in order, on the I3DL2 workspace.
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].routine, I3DL2_ROUTINES);
  EXPECT_EQ(g_calls[1].routine, I3DL2_ROUTINES + 16);
  EXPECT_EQ(g_calls[0].ecx, g_calls[1].ecx);
  EXPECT_NE(g_calls[0].ecx, 0u);
  EXPECT_EQ(g_i3dl2_seen_state_word, 0x400000u);  // the state's first word: the gain
  EXPECT_EQ(g_i3dl2_seen_decay, 2.5f);
  uint8_t state[560];
  ASSERT_EQ(pilot_dsp_read_effect_data(g_device.effects, 0, 0, state, sizeof state), 1);
  uint32_t control;
  std::memcpy(&control, state + 16, 4);
  EXPECT_EQ(control, 0x14u);
  for (uint32_t i = 0; i < 264; ++i) ASSERT_EQ(state[280 + i], uint8_t(i + 1)) << i;
  EXPECT_EQ(state[0], 0u);  // outside the two writes nothing changed
  EXPECT_EQ(state[544], 0u);
  // A committed I3DL2 listener belongs to this image: another is refused.
  EXPECT_EXIT(plov_rig_call_stdcall(thunk<7>, {ds, at, uint32_t(image.size()), location, 0}),
              ::testing::ExitedWithCode(2),
              "effects replacement with I3DL2 parameters requires original lifecycle qualification");
  plov_rig_call_stdcall(thunk<1>, {ds});
}

TEST(SpatialFilter, CoefficientsOfTheSends) {
  EXPECT_EQ(filter_coefficient(0, 5000), 0.0f);
  const float c = filter_coefficient(-600, 5000);
  EXPECT_GT(c, 0.0f);
  EXPECT_LT(c, 0.999999f);
  EXPECT_LT(filter_coefficient(-600, 5000), filter_coefficient(-2000, 5000));
}

using SpatialEntriesDeath = SpatialEntries;

// The initializer sets the checked word; it runs once, at the first 3D
// computation of the process, so a later change of the word stops the next
// computation.
uint32_t initializer_runs() {
  uint32_t n = 0;
  for (const routine_call& c : g_calls) n += c.routine == INITIALIZER;
  return n;
}
void initializer_then_changed_word(SpatialEntriesDeath* t) {
  wr(CHECK, 0);
  const uint32_t b = t->buffer(t->device(), 0x10);
  plov_rig_call_stdcall(thunk<32>, {b, 0, 0, 0, NOW});
  std::fprintf(stderr, "[TEST] initializer runs=%u\n", initializer_runs());
  wr(CHECK, CHECK_VALUE + 1);
  plov_rig_call_stdcall(thunk<32>, {b, 0, 0, 0, NOW});
}

TEST_F(SpatialEntriesDeath, MisusesOfSpatialVoicesStop) {
  plov_rig_use_threadsafe_death_tests();
  struct Case {
    const char* what;
    void (*run)(SpatialEntriesDeath*);
  } cases[] = {
      {"spatial parameter setter requires a spatial voice: ",
       [](SpatialEntriesDeath* t) {
         const uint32_t b = t->buffer(t->device(), 0);
         plov_rig_call_stdcall(thunk<32>, {b, 0, 0, 0, NOW});
       }},
      {"mute-at-distance requires a spatial source: 00020000",
       [](SpatialEntriesDeath* t) { t->buffer(t->device(), 0x20000); }},
      {"spatial source requires qualified mono storage: 00000002",
       [](SpatialEntriesDeath* t) { t->buffer(t->device(), 0x10, 2); }},
      {"unqualified spatial source mode: 00000003",
       [](SpatialEntriesDeath* t) {
         const uint32_t b = t->buffer(t->device(), 0x10);
         plov_rig_call_stdcall(thunk<31>, {b, 3, NOW});
       }},
      // A build without its 3D routines, or without one of them or the
      // initializer's word: the first missing one, by its place.
      {"original spatial routine unavailable: 00000000",
       [](SpatialEntriesDeath* t) {
         pilot_audio_profile profile{g_entries, uint32_t(PILOT_AUDIO_ENTRY_COUNT), 0, 0, nullptr};
         pilot_audio_install(&profile);
         t->buffer(t->device(), 0x10);
       }},
      {"original spatial routine unavailable: 0000000d",
       [](SpatialEntriesDeath* t) {
         const pilot_audio_profile profile = full_profile(VOLUME);
         pilot_audio_install(&profile);
         t->buffer(t->device(), 0x10);
       }},
      {"original spatial routine unavailable: 00000010",
       [](SpatialEntriesDeath* t) {
         const pilot_audio_profile profile = full_profile(ROUTINE_COUNT);
         pilot_audio_install(&profile);
         t->buffer(t->device(), 0x10);
       }},
  };
  for (const Case& k : cases)
    EXPECT_EXIT(k.run(this), ::testing::ExitedWithCode(2), std::string("\\[PILOT AUDIO STOP\\] ") + k.what) << k.what;
  EXPECT_EXIT(
      initializer_then_changed_word(this), ::testing::ExitedWithCode(2),
      "\\[TEST\\] initializer runs=1\n.*\\[PILOT AUDIO STOP\\] original spatial lookup initializer changed: 00209000");
}

}  // namespace
