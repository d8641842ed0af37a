/* The demo's console library's 3D and I3DL2 routines (their fixed addresses
 * are jumps in console_audio.S). The runtime runs them in order over a 3D
 * voice's workspace page whenever the voice's parameters are committed:
 * the lookup initializer once, the three mixer routines, seven routines on
 * the source object (O1, workspace + 256), two on the listener-geometry
 * object (O2, + 384), then the volume routine on the voice object (O3,
 * + 512), the frequency routine and the pitch routine. Together they give
 * inverse-distance attenuation of the assigned bins, the voice's volumes,
 * the side of the source and the pitch of its frequency; the demo's scene
 * has no obstruction, cone or Doppler.
 *
 * "On X" routines are thiscall (X in ECX) and pop their own arguments.
 * Integer arithmetic only: the parameters arrive as IEEE single bits and are
 * read as fixed point. */
#include "kernels.h"

#define THIS __attribute__((thiscall))
#define STDCALL __attribute__((stdcall))

/* The console library's data (console_audio.S). */
extern u32 demo_spatial_tables_ready;
extern signed char demo_spatial_filter[32];

/* The value demo_spatial_tables_ready holds once the tables are built (the
 * demo profile's spatial_check_value). */
#define TABLES_READY 0x33444C54u

/* Source object (O1) words: the committed parameters and the listener, the
 * source's offset from the listener and its distance (24.8 fixed point),
 * the distance as a double, the side, the distance and cone attenuations
 * (1280ths of a decade), and the two ears' filter tables. */
enum {
  O1_PARAMS = 0,
  O1_LISTENER = 1,
  O1_OFFSET = 2, /* 3 words */
  O1_DISTANCE = 5,
  O1_DISTANCE_DOUBLE = 6, /* 2 words: workspace 280 */
  O1_SIDE = 8,            /* workspace 288 */
  O1_ROLLOFF = 9,
  O1_CONE = 10,
  O1_TABLE_LEFT = 17, /* workspace 324 */
  O1_TABLE_RIGHT = 18,
};
/* Listener-geometry object (O2) words: the two sends' attenuations, the
 * I3DL2 listener's room level and the source distance (float bits). */
enum { O2_SEND_A = 1, O2_SEND_B = 3, O2_ROOM = 4, O2_DISTANCE = 5 };
/* Voice object (O3) words: the frequency routine's result, the volume, the
 * bin count and numbers, and the addresses of O1 and O4 (whose words from 12
 * on are the 32 per-bin volumes). */
enum {
  O3_FREQUENCY = 38,
  O3_VOLUME = 39,
  O3_BIN_COUNT = 41,
  O3_BINS = 42,
  O3_O1 = 28,
  O3_O4 = 30,
  O4_BIN_VOLUMES = 12
};
/* Mixer object words (workspace + 64): its workspace, output channels and
 * bin mask; the surround byte is the runtime's, at + 16. */
enum { MIXER = 16, MIXER_CHANNELS = 17, MIXER_MASK = 18, SURROUND_BYTE = 80 };

/* An IEEE single as 24.8 fixed point, within +-128 units (enough for the
 * demo's scene; beyond it the value is clamped). */
static i32 fixed8(u32 f) {
  const u32 e = (f >> 23) & 0xFF;
  const u32 m = (f & 0x7FFFFF) | 0x800000;
  const i32 shift = (i32)e - 127 - 23 + 8;
  u32 v;
  if (e == 0 || e == 255) return 0;
  if (shift >= -8) /* |f| >= 128: clamp */
    v = 32767;
  else if (shift > -32)
    v = m >> -shift;
  else
    v = 0;
  if (v > 32767) v = 32767;
  return (f >> 31) ? -(i32)v : (i32)v;
}

static u32 isqrt(u32 x) {
  u32 r = 0, bit = 1u << 30;
  while (bit > x) bit >>= 2;
  while (bit) {
    if (x >= r + bit) {
      x -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return r;
}

/* log2 of a 1.15 mantissa in [1, 2) (x in [0x8000, 0x10000)), 12 fraction bits. */
static u32 log2_fraction(u32 x) {
  u32 result = 0;
  for (u32 bit = 1u << 11; bit; bit >>= 1) {
    x = (x * x) >> 15;
    if (x >= 0x10000) {
      x >>= 1;
      result |= bit;
    }
  }
  return result;
}

/* log2(x) x 4096 for x > 0. */
static i32 log2_q12(u32 x) {
  i32 n = 0;
  while (x >= 0x10000) x >>= 1, ++n;
  while (x < 0x8000) x <<= 1, --n;
  return (n + 15) * 4096 + (i32)log2_fraction(x);
}

/* log2 of a positive IEEE single x 4096. */
static i32 log2_float_q12(u32 f) {
  const i32 e = (i32)((f >> 23) & 0xFF) - 127;
  return e * 4096 + (i32)log2_fraction(((f & 0x7FFFFF) | 0x800000) >> 8);
}

/* A non-negative 24.8 value as IEEE double bits, low word first. */
static void put_double(u32* to, u32 d) {
  u32 n = 0;
  if (d == 0) {
    to[0] = to[1] = 0;
    return;
  }
  while ((d >> n) > 1) ++n;
  const u32 exponent = 1023 + n - 8;
  const u32 rest = d & ((1u << n) - 1);
  if (n <= 20) {
    to[1] = exponent << 20 | rest << (20 - n);
    to[0] = 0;
  } else {
    to[1] = exponent << 20 | rest >> (n - 20);
    to[0] = rest << (52 - n);
  }
}

static i32 clamp16(i32 v) { return v > 32767 ? 32767 : v < -32767 ? -32767 : v; }

/* ---- once per process ---- */

/* Builds the filter table both ears share (one tap, no delay) and marks the
 * tables built. */
void STDCALL demo_spatial_lookup(void) {
  for (u32 i = 0; i < 32; ++i) demo_spatial_filter[i] = 0;
  demo_spatial_filter[0] = 127;
  demo_spatial_tables_ready = TABLES_READY;
}

/* ---- the mixer ---- */

/* The mixer object names its workspace and starts with stereo output. */
u32 THIS demo_spatial_mixer_1(u32* ws) {
  ws[MIXER] = (u32)ws;
  ws[MIXER_CHANNELS] = 2;
  return 0;
}

/* Takes the bin mask, and six output channels when the surround byte is set. */
u32 THIS demo_spatial_mixer_2(u32* ws, u32 mask) {
  ws[MIXER_MASK] = mask;
  if (((const u8*)ws)[SURROUND_BYTE]) ws[MIXER_CHANNELS] = 6;
  return 0;
}

/* The source object takes the committed parameters; the listener's are at
 * the workspace's start, 256 bytes below the object. */
u32 THIS demo_spatial_mixer_3(u32* o1, u32 params) {
  o1[O1_PARAMS] = params;
  o1[O1_LISTENER] = (u32)o1 - 256;
  return 0;
}

/* ---- the source object (O1) ---- */

/* The source's offset from the listener (DS3DBUFFER and DS3DLISTENER
 * positions are their dwords 1..3). */
u32 THIS demo_spatial_offset(u32* o1) {
  const u32* source = (const u32*)o1[O1_PARAMS];
  const u32* listener = (const u32*)o1[O1_LISTENER];
  for (u32 k = 0; k < 3; ++k) o1[O1_OFFSET + k] = (u32)clamp16(fixed8(source[1 + k]) - fixed8(listener[1 + k]));
  return 0;
}

u32 THIS demo_spatial_distance(u32* o1) {
  const i32 dx = (i32)o1[O1_OFFSET], dy = (i32)o1[O1_OFFSET + 1], dz = (i32)o1[O1_OFFSET + 2];
  o1[O1_DISTANCE] = isqrt((u32)(dx * dx) + (u32)(dy * dy) + (u32)(dz * dz));
  return 0;
}

u32 THIS demo_spatial_distance_double(u32* o1) {
  put_double(o1 + O1_DISTANCE_DOUBLE, o1[O1_DISTANCE]);
  return 0;
}

/* +1.0 for a source on the left (x >= 0), else -1.0. */
u32 THIS demo_spatial_side(u32* o1) {
  o1[O1_SIDE] = (i32)o1[O1_OFFSET] >= 0 ? 0x3F800000u : 0xBF800000u;
  return 0;
}

u32 THIS demo_spatial_filters(u32* o1) {
  o1[O1_TABLE_LEFT] = o1[O1_TABLE_RIGHT] = (u32)demo_spatial_filter;
  return 0;
}

/* 1280 x log10(distance / minimum distance): a gain of minimum / distance
 * (DS3DBUFFER dword 13 is the minimum distance). */
u32 THIS demo_spatial_rolloff(u32* o1) {
  const u32* source = (const u32*)o1[O1_PARAMS];
  u32 minimum = (u32)fixed8(source[13]);
  const u32 distance = o1[O1_DISTANCE];
  if (minimum == 0) minimum = 1;
  o1[O1_ROLLOFF] = distance > minimum ? (u32)(((log2_q12(distance) - log2_q12(minimum)) * 6165) >> 16) : 0;
  return 0;
}

/* The demo's sources are omnidirectional: no cone attenuation. */
u32 THIS demo_spatial_cone(u32* o1) {
  o1[O1_CONE] = 0;
  return 0;
}

/* ---- the listener geometry (O2) ---- */

/* Nothing obstructs or occludes the demo's sources: both sends unfiltered.
 * Keeps the I3DL2 listener's room level. */
u32 THIS demo_spatial_sends(u32* o2, const u32* i3dl2) {
  o2[O2_SEND_A] = o2[O2_SEND_B] = 0;
  o2[O2_ROOM] = i3dl2[0];
  return 0;
}

u32 THIS demo_spatial_listener_distance(u32* o2, u32 distance) {
  o2[O2_DISTANCE] = distance;
  return 0;
}

/* ---- the voice (O3) ---- */

/* Each assigned bin's attenuation in 1280ths of a decade (the distance and
 * cone attenuations less the voice's and the bin's volumes, hundredths of a
 * dB x 16/25), packed as eight 12-bit values in three words at `words`. */
u32 THIS demo_spatial_volume(u32* o3, u32* words) {
  const u32* o1 = (const u32*)o3[O3_O1];
  const u32* o4 = (const u32*)o3[O3_O4];
  const i32 base = (i32)(o1[O1_ROLLOFF] + o1[O1_CONE]);
  const i32 volume = (i32)o3[O3_VOLUME];
  const u32 count = o3[O3_BIN_COUNT];
  const u8* bins = (const u8*)(o3 + O3_BINS);
  u32 a[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (u32 i = 0; i < count && i < 8; ++i) {
    const i32 v = base - (volume + (i32)o4[O4_BIN_VOLUMES + bins[i]]) * 16 / 25;
    a[i] = v < 0 ? 0 : v > 4094 ? 4094 : (u32)v;
  }
  words[0] = a[0] << 4 | a[1] << 20 | (a[6] & 0xF) | (a[7] & 0xF) << 16;
  words[3] = a[2] << 4 | a[3] << 20 | (a[6] >> 4 & 0xF) | (a[7] >> 4 & 0xF) << 16;
  words[6] = a[4] << 4 | a[5] << 20 | (a[6] >> 8 & 0xF) | (a[7] >> 8 & 0xF) << 16;
  return 0;
}

/* The pitch of a frequency ratio (IEEE single bits): log2 x 4096. */
i32 STDCALL demo_spatial_frequency(u32 ratio) { return log2_float_q12(ratio); }

/* The pitch word: the frequency routine's pitch in its high 16 bits. */
u32 THIS demo_spatial_pitch(u32* o3, u32* pitch_word) {
  *pitch_word = o3[O3_FREQUENCY] << 16;
  return 0;
}

/* ---- the I3DL2 listener ---- */

/* I3DL2 workspace: 0 the address of the listener, 4 the reverb effect's
 * state (its control word at 20), 284 the 264 coefficient bytes. */
enum { I3_CONTROL = 5, I3_COEFFICIENTS = 71 };

/* The reverb's coefficients: the listener's twelve values, then zeros. */
u32 THIS demo_i3dl2_coefficients(u32* ws) {
  const u32* listener = (const u32*)ws[0];
  for (u32 i = 0; i < 264 / 4; ++i) ws[I3_COEFFICIENTS + i] = i < 12 ? listener[i] : 0;
  return 0;
}

/* Marks the coefficients new in the control word. */
u32 THIS demo_i3dl2_control(u32* ws) {
  ws[I3_CONTROL] |= 1;
  return 0;
}
