// The 3D voice model: the 3D, listener and I3DL2 setters with DirectSound's
// deferred settings, and the computation that turns a 3D voice's committed
// parameters into its spatial effect's parameter block. The geometry itself
// (distance, cone, Doppler, filter selection, bin volumes, pitch) is the
// title's own sequence of routines, run natively over a guest workspace
// page; this side lays out the workspace, runs them in order and turns their
// results into the block.
#include <cmath>
#include <initializer_list>
#include <cstdio>
#include <cstring>

#include "runtime/audio/entries_records.h"
#include "runtime/audio/spatial_effect.h"
#include "runtime/core/memory/guest_memory.h"
#include "runtime/core/support_services.h"
#include "runtime/kernel/files/kernel_files.h"

namespace pilot_audio {
namespace {

// Doesn't return, so functions that end in this call, such as `spatial_record`, need no return
// value after it.
[[noreturn]] void stop(const char* text, uint32_t value) { pilot_audio_stop(text, value); }
uint32_t rd(uint32_t a) { return pilot_guest_read_u32(a); }
void wr(uint32_t a, uint32_t v) { pilot_guest_write_u32(a, v); }
// Copies the bits rather than converting the value, because the title's routines and the parameter
// arrays hold floats as raw dwords: 1.0f becomes 0x3F800000, not 1.
uint32_t bits_of(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
float float_of(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// One bit for each of the 28 `SPATIAL_PARAMS` dwords.
constexpr uint32_t FULL_SPATIAL_MASK = 0x0FFFFFFFu;

// Workspace offsets the title's routine and this side share.
enum : uint32_t {
  // The blocks must not overlap. The 16 listener dwords end at 64 where the mixer starts, and the
  // 28 parameter dwords run from 128 to 240, below the first object at 256.
  WS_LISTENER = 0,
  WS_MIXER = 64,
  WS_SURROUND = 80,
  WS_PARAMS = 128,
  WS_O1 = 256,
  WS_O2 = 384,
  WS_O3 = 512,
  WS_O4 = 640,
  WS_DISTANCE = WS_O1 + 24,
  WS_SIDE = WS_O1 + 32,
  // From here the offsets count from the page start, though they fall inside the 128-byte object
  // slots: 324 is byte 68 of the O1 slot, 388 is byte 4 of the O2 slot.
  WS_TABLE_LEFT = 324,
  WS_TABLE_RIGHT = 328,
  WS_ATTENUATION_A = 388,
  WS_ATTENUATION_B = 396,
  WS_ONE = 612,
  WS_O1_ADDRESS = 624,
  WS_O2_ADDRESS = 628,
  WS_O4_ADDRESS = 632,
  WS_SIXTEEN = 648,
  WS_FREQUENCY = 664,
  WS_VOLUME = 668,
  WS_BIN_COUNT = 676,
  // One byte per assigned bin, eight at most before the volumes at 688. Those 32 dwords end at
  // 816, just below `WS_PARAMS_ADDRESS`.
  WS_BINS = 680,
  WS_BIN_VOLUMES = 688,
  WS_PARAMS_ADDRESS = 820,
  WS_VOLUME_WORDS = 896,  // 896, 908, 920
  WS_PITCH = 960,
  WS_I3DL2_ADDRESS = 1024,
  WS_I3DL2 = 1056,
};

// I3DL2 workspace offsets.
enum : uint32_t {
  // From `I3_STATE` on, a workspace offset is the effect's own data offset plus 4: control at 20
  // is effect byte 16, and the coefficients at 284 are effect byte 280. The listener copy follows
  // where the coefficients end, at 284 + 264 = 548.
  I3_LISTENER_ADDRESS = 0,
  I3_STATE = 4,
  I3_CONTROL = 20,
  I3_COEFFICIENTS = 284,
  I3_LISTENER = 548,
  I3_STATE_BYTES = 280,
  I3_COEFFICIENT_BYTES = 264,
};

// The I3DL2 listener a voice hears before the title commits one.
void i3dl2_defaults(uint8_t out[I3DL2_BYTES]) {
  // These four fields are integers, so they overwrite the zero placeholders in the float table
  // below.
  const int32_t room = -1000, room_hf = -100, reflections = -2602, reverb = 200;
  const float values[12] = {0, 0, 0.0f, 1.49f, 0.83f, 0, 0.007f, 0, 0.011f, 100.0f, 100.0f, 5000.0f};
  for (uint32_t i = 0; i < 12; ++i) std::memcpy(out + 4 * i, &values[i], 4);
  std::memcpy(out + 0, &room, 4);
  std::memcpy(out + 4, &room_hf, 4);
  std::memcpy(out + 20, &reflections, 4);
  std::memcpy(out + 28, &reverb, 4);
}

uint32_t commit_page(uint32_t* address) {
  uint32_t base = 0, size = 4096;
  // `*address` is written only on success, so a record whose allocation failed keeps a zero
  // workspace and the next computation tries again.
  if (pilot_vm_commit_budgeted(&base, 0, &size, 0x3000, 4) != 0) return PILOT_AUDIO_OUT_OF_MEMORY;
  *address = base;
  return 0;
}

bool decommit_page(uint32_t address) {
  uint32_t base = address, size = 0;
  return pilot_vm_decommit(&base, &size, 0x8000) == 0;
}

// One filter table: 31 taps scaled to unit total magnitude, and its delay byte.
void filter_taps(uint32_t table, float* taps, int32_t* delay) {
  // 32 bytes: the 31 taps and the signed delay byte after them.
  guest_range(table, 32);
  const int8_t* bytes = reinterpret_cast<const int8_t*>(pilot_guest_ptr(table));
  double sum = 0;
  for (uint32_t k = 0; k < SPATIAL_TAPS; ++k) sum += std::fabs(bytes[k] / 128.0);
  // The magnitudes are summed, not the signed values. Taps of 32 and -32 with the rest zero give a
  // sum of 0.5 and become 0.5 and -0.5. An all-zero table skips the division and stays zero.
  for (uint32_t k = 0; k < SPATIAL_TAPS; ++k) taps[k] = float(sum > 0 ? bytes[k] / 128.0 / sum : bytes[k] / 128.0);
  *delay = bytes[31];
}

// Runs one title routine: `object` in ECX, the argument words on the guest
// stack; its EAX.
uint32_t run_routine(uint32_t routine, uint32_t object, std::initializer_list<uint32_t> arguments = {}) {
  return pilot_call_title_arithmetic(routine, object, uint32_t(arguments.size()),
                                     arguments.size() ? arguments.begin() : nullptr);
}

// Every 3D routine and the initializer word are needed before the first
// computation: stops with the first one missing (its place in the sequence,
// the word last).
void require_spatial_routines() {
  const pilot_audio_spatial_routines& s = g_profile.spatial;
  const uint32_t sequence[PILOT_AUDIO_SPATIAL_ROUTINES + 1] = {s.lookup_initializer,
                                                               s.mixer[0],
                                                               s.mixer[1],
                                                               s.mixer[2],
                                                               s.source[0],
                                                               s.source[1],
                                                               s.source[2],
                                                               s.source[3],
                                                               s.source[4],
                                                               s.source[5],
                                                               s.source[6],
                                                               s.listener_geometry[0],
                                                               s.listener_geometry[1],
                                                               s.volume,
                                                               s.frequency,
                                                               s.pitch,
                                                               g_profile.spatial_check_address};
  // The bound is inclusive because the initializer word's address sits one place after the
  // routines. The index is the stop value, so a missing pitch routine reports 15.
  for (uint32_t i = 0; i <= PILOT_AUDIO_SPATIAL_ROUTINES; ++i)
    if (!sequence[i]) stop("original spatial routine unavailable", i);
}

// The console's surround setting, from the user settings' audio flags: a
// speaker mode of 2 (surround), or the Dolby bit without the mono bit.
bool surround_output() {
  const uint32_t flags = pilot_eeprom_audio_flags();
  // The first test looks at the low half alone, so a mode of 2 wins whatever the high bits say.
  // Otherwise 0x00010000 gives surround and 0x80010000 does not.
  return (flags & 0xFFFF) == 2 || ((flags & 0x10000) && !(flags & 0x80000000u));
}

// The setters: which dwords an entry writes (from its arguments, or from a
// structure starting at its second dword), its dirty bits, and whether it
// is a listener setter.
struct setter {
  // A nonzero `structure_bytes` means the title passes the address of a structure; zero means the
  // values are the arguments themselves.
  const char* name;
  bool listener;
  uint8_t first, count, dirty, structure_bytes;
};
// `take_values` does no bounds check, so `first + count` must stay within 28 for a buffer row and
// 16 for a listener row. A structure with a size dword takes 4 + 4 * count bytes: 76 for 18
// values, 64 for 15.
constexpr setter SETTERS[] = {
    {"IDirectSoundBuffer_SetAllParameters", false, 1, 18, 0xFF, 76},
    {"IDirectSoundBuffer_SetConeAngles", false, 7, 2, 0x10, 0},
    {"IDirectSoundBuffer_SetConeOrientation", false, 9, 3, 0x18, 0},
    {"IDirectSoundBuffer_SetConeOutsideVolume", false, 12, 1, 0x10, 0},
    {"IDirectSoundBuffer_SetMaxDistance", false, 14, 1, 0x04, 0},
    {"IDirectSoundBuffer_SetMinDistance", false, 13, 1, 0x04, 0},
    {"IDirectSoundBuffer_SetMode", false, 15, 1, 0x00, 0},
    {"IDirectSoundBuffer_SetPosition", false, 1, 3, 0xFF, 0},
    {"IDirectSoundBuffer_SetVelocity", false, 4, 3, 0x40, 0},
    {"IDirectSoundBuffer_SetDistanceFactor", false, 16, 1, 0x60, 0},
    {"IDirectSoundBuffer_SetDopplerFactor", false, 18, 1, 0x40, 0},
    {"IDirectSoundBuffer_SetRolloffFactor", false, 17, 1, 0x04, 0},
    // The I3DL2 source structure has no size dword: all nine from its start.
    {"IDirectSoundBuffer_SetI3DL2Source", false, 19, 9, 0x80, 36},
    {"IDirectSound_SetAllParameters", true, 1, 15, 0xFF, 64},
    {"IDirectSound_SetDistanceFactor", true, 13, 1, 0x60, 0},
    {"IDirectSound_SetDopplerFactor", true, 15, 1, 0x40, 0},
    {"IDirectSound_SetOrientation", true, 7, 6, 0x26, 0},
    {"IDirectSound_SetPosition", true, 1, 3, 0xFF, 0},
    {"IDirectSound_SetRolloffFactor", true, 14, 1, 0x04, 0},
    {"IDirectSound_SetVelocity", true, 4, 3, 0x40, 0},
};

void device_check(uint32_t iface) {
  // The null test comes first because, with no device, an interface address of 8 would otherwise
  // match object 0.
  if (!g_device.object || iface != g_device.object + DEVICE_INTERFACE) stop("unowned audio device", iface);
}

sound_buffer_record& spatial_record(uint32_t iface) {
  // Free records are skipped by their zero object; without that test an address equal to
  // `BUFFER_INTERFACE` would match one.
  for (auto& r : g_records)
    if (r.object && r.object + BUFFER_INTERFACE == iface) {
      if (!r.spatial) stop("spatial parameter setter requires a spatial voice", iface);
      return r;
    }
  stop("unowned audio buffer", iface);
}

// Copies the setter's dwords and returns its apply argument.
uint32_t take_values(const setter& s, const uint32_t* a, uint32_t* into) {
  if (s.structure_bytes) {
    guest_range(a[1], s.structure_bytes);
    // The size dword is skipped, so dword 0 of the record keeps the value its defaults gave it. A
    // size of 36 marks the I3DL2 source, which is read from its first byte.
    const uint32_t skip = s.structure_bytes == 36 ? 0 : 4;
    for (uint32_t i = 0; i < s.count; ++i) into[s.first + i] = rd(a[1] + skip + 4 * i);
    return a[2];
  }
  for (uint32_t i = 0; i < s.count; ++i) into[s.first + i] = a[1 + i];
  // The apply argument follows the last value: for SetPosition, `a[1]` to `a[3]` are the
  // coordinates and `a[4]` is apply.
  return a[1 + s.count];
}

uint32_t set_i3dl2_listener(const uint32_t* a) {
  device_check(a[0]);
  // Without a reverb effect the call is refused before the title's pointer is looked at, and the
  // working listener stays as it was.
  if (!g_device.effects || g_device.reverb == 0xFFFFFFFFu) return PILOT_AUDIO_INVALID_CALL;
  guest_range(a[1], I3DL2_BYTES);
  std::memcpy(g_device.i3dl2, pilot_guest_ptr(a[1]), I3DL2_BYTES);
  g_device.i3dl2_changed = true;
  // Bit 0 of apply defers the change. When it is clear, the commit covers everything pending,
  // including the listener and the 3D records, not just the reverb.
  if (!(a[2] & 1)) i3dl2_commit();
  return 0;
}

// Carries the target and both writes through the single context pointer that the `set_effect_data`
// callback receives.
struct effect_writes {
  pilot_dsp_instance* instance;
  uint32_t effect;
  pilot_dsp_effect_write writes[2];
};

void commit_i3dl2_listener() {
  uint32_t ws = 0;
  if (commit_page(&ws) != 0) stop("native I3DL2 workspace allocation failed", PILOT_AUDIO_OUT_OF_MEMORY);
  // Reads the last dword of the 544 bytes used here (280 of state, 264 of coefficients), so an
  // effect with too little data stops before anything is calculated or written.
  uint8_t probe[4];
  if (!g_device.effects || !pilot_dsp_read_effect_data(g_device.effects, g_device.reverb, 540, probe, 4))
    stop("I3DL2 effect state layout is unqualified", g_device.reverb);
  uint8_t* w = pilot_guest_ptr(ws);
  std::memset(w, 0, 4096);
  std::memcpy(w + I3_LISTENER, g_device.i3dl2, I3DL2_BYTES);
  wr(ws + I3_LISTENER_ADDRESS, ws + I3_LISTENER);
  // The routines start from the effect's current state, not from zeros, so this must come after
  // the clear and before they run.
  if (!pilot_dsp_read_effect_data(g_device.effects, g_device.reverb, 0, w + I3_STATE, I3_STATE_BYTES))
    stop("I3DL2 original state prefix unavailable", g_device.reverb);
  for (uint32_t routine : g_profile.i3dl2) {
    if (!routine) stop("original I3DL2 routine unavailable", ws);
    run_routine(routine, ws);
  }
  // Sets bit 2 and keeps the others, so a control word of 1 goes out as 5.
  wr(ws + I3_CONTROL, rd(ws + I3_CONTROL) | 4);
  // Both sources point into the workspace page, so the page must stay committed until the
  // transaction below has finished.
  effect_writes e{g_device.effects,
                  g_device.reverb,
                  {{16, 4, w + I3_CONTROL}, {I3_STATE_BYTES, I3_COEFFICIENT_BYTES, w + I3_COEFFICIENTS}}};
  const uint32_t result = set_effect_data(
      g_device.effects,
      [](void* c) {
        auto* e = static_cast<effect_writes*>(c);
        return pilot_dsp_write_effect_data(e->instance, e->effect, 2, e->writes) != 0;
      },
      &e);
  // The page is given back before the result is examined. The committed copy and flags change only
  // after both checks pass.
  if (!decommit_page(ws)) stop("native I3DL2 workspace retirement failed", ws);
  if (result != 0) stop("native I3DL2 coefficient transaction failed", result);
  std::memcpy(g_device.i3dl2_committed, g_device.i3dl2, I3DL2_BYTES);
  g_device.i3dl2_changed = false;
  g_device.i3dl2_was_committed = true;
  std::fprintf(stderr,
               "[AUDIO I3DL2] original-native calculation; effect=%u committed_control=4 coefficient_bytes=264\n",
               g_device.reverb);
}

}  // namespace

// Solves for the pole r of a one-pole low-pass, at 48000 Hz, whose gain at `hz` is g. The
// attenuation must be negative: at 0, g is 1 and the division is 0/0. For -600 at 5000 Hz, g is
// about 0.501, c about 1.069 and r about 0.69.
float filter_coefficient(int32_t hundredths, double hz) {
  const double g = std::pow(10.0, hundredths / 2000.0);
  const double c = (1 - std::cos(2 * M_PI * hz / 48000.0) * g * g) / (1 - g * g);
  // The two roots of r * r - 2 * c * r + 1 multiply to 1, so the reciprocal of the larger is the
  // one below 1. `fmax` keeps rounding near c = 1 from putting a negative number under the root.
  const double r = 1 / (c + std::sqrt(std::fmax(c * c - 1, 0.0)));
  return float(std::fmin(std::fmax(r, 0.0), 0.999999));
}

void spatial_defaults(sound_buffer_record& r) {
  // Written as floats and stored by their bits, so the integer fields must be overwritten
  // afterwards: 360.0f would be stored as 0x43B40000, not 360.
  const float values[SPATIAL_PARAMS] = {0,      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1.0f,
                                        1.0e9f, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0.25f};
  for (uint32_t i = 0; i < SPATIAL_PARAMS; ++i) r.params[i] = bits_of(values[i]);
  // Size, cone angles (degrees), outside volume and mode are integers.
  r.params[0] = 76;
  r.params[7] = r.params[8] = 360;
  r.params[12] = r.params[15] = 0;
  // Working and committed copies start equal, so a computation made before any setter call already
  // has complete parameters.
  std::memcpy(r.committed, r.params, sizeof r.params);
  r.set_mask = r.committed_mask = FULL_SPATIAL_MASK;
  r.dirty = 0;
  // Listener dwords the title has not set take theirs.
  const float listener[LISTENER_PARAMS] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 1, 1};
  for (uint32_t i = 0; i < LISTENER_PARAMS; ++i) {
    // Keeps what the title has set. Since the mask is filled at the end, later 3D records leave
    // the listener alone.
    if (g_device.listener_set & (1u << i)) continue;
    // Dword 0 is the structure's size, an integer: 16 dwords of 4 bytes.
    const uint32_t v = i == 0 ? 64 : bits_of(listener[i]);
    g_device.listener[i] = g_device.listener_committed[i] = v;
  }
  g_device.listener_set = g_device.listener_committed_mask = 0xFFFF;
}

void release_spatial_workspace(sound_buffer_record& r, const char* failure) {
  if (!r.workspace) return;
  if (!decommit_page(r.workspace)) stop(failure, r.workspace);
  // Clearing the address makes a second release do nothing and lets a later computation commit a
  // new page.
  r.workspace = 0;
}

uint32_t spatial_compute(sound_buffer_record& r, Buffer* voice) {
  if (!voice) return 0;
  // The page is committed at the first computation and reused until `release_spatial_workspace`.
  if (!r.workspace && commit_page(&r.workspace) != 0) return PILOT_AUDIO_OUT_OF_MEMORY;
  require_spatial_routines();
  const pilot_audio_spatial_routines& routines = g_profile.spatial;
  const uint32_t ws = r.workspace;
  uint8_t* w = pilot_guest_ptr(ws);
  // Clears the previous run's results, and with them the address words, which is why those are all
  // written again on each computation.
  std::memset(w, 0, 4096);
  // Only committed values enter the workspace, so deferred setter changes stay inaudible until
  // they are published.
  std::memcpy(w + WS_LISTENER, g_device.listener_committed, sizeof g_device.listener_committed);
  std::memcpy(w + WS_PARAMS, r.committed, sizeof r.committed);
  if (g_device.i3dl2_was_committed)
    std::memcpy(w + WS_I3DL2, g_device.i3dl2_committed, I3DL2_BYTES);
  else
    i3dl2_defaults(w + WS_I3DL2);
  wr(ws + WS_I3DL2_ADDRESS, ws + WS_I3DL2);
  // Shared by all voices: the title's lookup initializer runs once per process.
  static bool initialized = false;
  if (!initialized) {
    run_routine(routines.lookup_initializer, 0);
    initialized = true;
  }
  guest_range(g_profile.spatial_check_address, 4);
  // Checked on every computation, not just after the initializer, because the word lies in guest
  // memory and could change between runs.
  if (rd(g_profile.spatial_check_address) != g_profile.spatial_check_value)
    stop("original spatial lookup initializer changed", g_profile.spatial_check_address);

  // The mixer: the workspace, the output's surround setting and the source.
  run_routine(routines.mixer[0], ws);
  w[WS_SURROUND] = surround_output() ? 1 : 0;
  run_routine(routines.mixer[1], ws, {255});
  run_routine(routines.mixer[2], ws + WS_O1, {ws + WS_PARAMS});

  const uint32_t mode = r.committed[15];
  if (mode > 2) stop("unqualified spatial source mode", mode);
  spatial_block block = spatial_identity();
  // Mode 2 skips the geometry, so the taps, delay and pole coefficients keep their
  // `spatial_identity` values; volumes and pitch are still computed.
  if (mode != 2) {
    for (uint32_t routine : routines.source) run_routine(routine, ws + WS_O1);
    run_routine(routines.listener_geometry[0], ws + WS_O2, {ws + WS_I3DL2});
    double distance;
    std::memcpy(&distance, w + WS_DISTANCE, 8);
    run_routine(routines.listener_geometry[1], ws + WS_O2, {bits_of(float(distance))});
    int32_t left_delay = 0, right_delay = 0;
    filter_taps(rd(ws + WS_TABLE_LEFT), &block.v[0], &left_delay);
    filter_taps(rd(ws + WS_TABLE_RIGHT), &block.v[SPATIAL_TAPS], &right_delay);
    // The sign of the side value picks the ear: zero or above takes the left table's delay, below
    // zero the negated right one. A right delay of 50 becomes -50 and is then clamped to -42.
    const int32_t delay = float_of(rd(ws + WS_SIDE)) >= 0 ? left_delay : -right_delay;
    block.v[62] = float(delay < -42 ? -42 : delay > 42 ? 42 : delay);
    const float hf = float_of(rd(ws + WS_I3DL2 + I3DL2_HF_REFERENCE));
    // 24000 is half of the 48000 Hz rate that `filter_coefficient` assumes.
    if (!std::isfinite(hf) || hf <= 0 || hf >= 24000) stop("spatial HF reference outside consumer range", bits_of(hf));
    const int32_t a = int32_t(rd(ws + WS_ATTENUATION_A)), b = int32_t(rd(ws + WS_ATTENUATION_B));
    // Zero attenuation means no filtering, and must not reach `filter_coefficient`, which would
    // divide by zero.
    block.v[63] = a < 0 ? filter_coefficient(a, hf) : 0.0f;
    block.v[64] = b < 0 ? filter_coefficient(b, hf) : 0.0f;
  }

  // The voice's volumes and bins, then the title's volume routine.
  w[WS_ONE] = 1;
  wr(ws + WS_O1_ADDRESS, ws + WS_O1);
  wr(ws + WS_O2_ADDRESS, ws + WS_O2);
  wr(ws + WS_O4_ADDRESS, ws + WS_O4);
  wr(ws + WS_SIXTEEN, 16);
  // Headroom lowers the volume: -600 with a headroom of 600 goes in as -1200, stored as a two's
  // complement word.
  wr(ws + WS_VOLUME, uint32_t(r.volume - int32_t(r.headroom)));
  wr(ws + WS_BIN_COUNT, r.bin_count);
  for (uint32_t i = 0; i < r.bin_count; ++i) w[WS_BINS + i] = uint8_t(r.bins[i]);
  for (uint32_t b = 0; b < 32; ++b) wr(ws + WS_BIN_VOLUMES + 4 * b, uint32_t(r.bin_volume[b]));
  wr(ws + WS_PARAMS_ADDRESS, ws + WS_PARAMS);
  run_routine(routines.volume, ws + WS_O3, {ws + WS_VOLUME_WORDS});

  // Eight 12-bit attenuations, one per assigned bin, packed in three words.
  const uint32_t v0 = rd(ws + WS_VOLUME_WORDS), v1 = rd(ws + WS_VOLUME_WORDS + 12), v2 = rd(ws + WS_VOLUME_WORDS + 24);
  // The first six values sit in bits 4 to 15 and 20 to 31 of the words. The last two are spread
  // over the remaining nibbles, low nibble from `v0`, middle from `v1`, high from `v2`: low
  // nibbles of 3, 2 and 1 give 0x123.
  const uint32_t att[8] = {(v0 >> 4) & 0xFFF,
                           (v0 >> 20) & 0xFFF,
                           (v1 >> 4) & 0xFFF,
                           (v1 >> 20) & 0xFFF,
                           (v2 >> 4) & 0xFFF,
                           (v2 >> 20) & 0xFFF,
                           ((v1 << 4) & 0xFF) | ((v2 << 8) & 0xF00) | (v0 & 0xF),
                           ((v1 >> 12) & 0xF0) | ((v2 >> 8) & 0xF00) | ((v0 >> 16) & 0xF)};
  double distance;
  std::memcpy(&distance, w + WS_DISTANCE, 8);
  // Reaching the maximum distance exactly already mutes. A muted voice skips the loop below, so no
  // bin gains are added to the block.
  const bool muted =
      mode != 2 && (r.spatial & BUFFER_FLAG_MUTE_AT_DISTANCE) && distance >= double(float_of(r.committed[14]));
  for (uint32_t i = 0; i < r.bin_count && !muted; ++i) {
    const uint32_t bin = r.bins[i];
    // Bins 6 to 10 map to columns 0 to 4 and the others share column 5: bin 8 goes to column 2,
    // bin 3 to column 5.
    const uint32_t column = bin >= 6 && bin <= 10 ? bin - 6 : 5;
    // 4095 is full silence; below it 1280 steps are a factor of ten, or 64 per dB, so 128 gives
    // about 0.794. Gains add up when a bin is listed twice.
    block.v[66 + bin * OUTPUTS + column] += att[i] == 4095 ? 0.0f : float(std::pow(10.0, -double(att[i]) / 1280.0));
  }

  // The frequency as the title's pitch word.
  wr(ws + WS_FREQUENCY, run_routine(routines.frequency, 0, {bits_of(float(r.frequency / 48000.0))}));
  run_routine(routines.pitch, ws + WS_O3, {ws + WS_PITCH});
  // The pitch is the signed upper half of the word, 4096 steps to an octave: 0xF0000000 gives
  // -4096 and a ratio of 0.5.
  const int32_t pitch = int32_t(rd(ws + WS_PITCH)) >> 16;
  block.v[65] = float(std::exp2(pitch / 4096.0));
  return commit_spatial(voice, block);
}

void spatial_publish(sound_buffer_record& r) {
  // The copy comes first because `spatial_compute` reads only the committed side. Without a voice
  // the parameters are still committed and nothing sounds.
  std::memcpy(r.committed, r.params, sizeof r.params);
  r.committed_mask = r.set_mask;
  r.dirty = 0;
  const uint32_t result = spatial_compute(r, r.voice);
  if (result != 0) stop("spatial parameter publication failed", result);
}

void i3dl2_commit() {
  // The reverb and listener are committed before the records, because each record's computation
  // reads both.
  if (g_device.i3dl2_changed) commit_i3dl2_listener();
  std::memcpy(g_device.listener_committed, g_device.listener, sizeof g_device.listener);
  g_device.listener_dirty = 0;
  g_device.listener_committed_mask = g_device.listener_set;
  for (auto& r : g_records)
    if (r.object && r.spatial) spatial_publish(r);
}

bool spatial_entry(const char* name, const uint32_t* a, uint32_t* result) {
  *result = 0;
  if (std::strcmp(name, "IDirectSound_CommitDeferredSettings") == 0) {
    device_check(a[0]);
    i3dl2_commit();
    return true;
  }
  if (std::strcmp(name, "IDirectSound_SetI3DL2Listener") == 0) {
    *result = set_i3dl2_listener(a);
    return true;
  }
  for (const setter& s : SETTERS) {
    if (std::strcmp(name, s.name) != 0) continue;
    // `count` ones shifted up to `first`: SetPosition, with first 1 and count 3, gives 0xE.
    const uint32_t mask = ((1u << s.count) - 1) << s.first;
    if (s.listener) {
      device_check(a[0]);
      const uint32_t apply = take_values(s, a, g_device.listener);
      g_device.listener_dirty |= s.dirty;
      g_device.listener_set = uint16_t(g_device.listener_set | mask);
      // An immediate listener change goes through the full commit, so it also publishes whatever
      // was deferred earlier.
      if (!(apply & 1)) i3dl2_commit();
    } else {
      sound_buffer_record& r = spatial_record(a[0]);
      const uint32_t apply = take_values(s, a, r.params);
      r.dirty |= s.dirty;
      r.set_mask |= mask;
      // An immediate buffer change publishes this record alone, together with its earlier deferred
      // values; a deferred one waits in `params` for a later publish.
      if (!(apply & 1)) spatial_publish(r);
    }
    return true;
  }
  // False tells the caller that the name belongs to some other entry; `*result` has been set to 0
  // by then.
  return false;
}

}  // namespace pilot_audio
