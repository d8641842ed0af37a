/* The demo title's sound: a looping 1 kHz tone, a looping ADPCM tone, a 3D
 * voice two units to the listener's left and the demo's own effects image
 * (a copy with gain 0.5 of the mix bus's outputs), all started once and left
 * playing while the title runs its frames. Without a sound device the demo
 * goes on silent.
 *
 * It also holds the demo's 3D routine, which the runtime runs over a 3D
 * voice's workspace whenever the voice's parameters are committed: inverse
 * distance attenuation, the voice's volumes, the source's side and the pitch
 * of its frequency. Integer arithmetic only: the parameters arrive as IEEE
 * single bits and are read as fixed point. */
#include "kernels.h"

typedef short i16;

/* The console library's DirectSound entries (console.S). */
u32 __attribute__((stdcall)) DirectSoundCreate(u32 guid, u32* out, u32 outer);
u32 __attribute__((stdcall)) IDirectSound_CreateSoundBuffer(u32 ds, const u32* desc, u32* out, u32 outer);
u32 __attribute__((stdcall)) IDirectSound_DownloadEffectsImage(u32 ds, const void* image, u32 bytes,
                                                               const u32* location, u32* descriptor);
u32 __attribute__((stdcall)) IDirectSoundBuffer_SetBufferData(u32 buffer, const void* data, u32 bytes);
u32 __attribute__((stdcall)) IDirectSoundBuffer_SetMixBins(u32 buffer, const u32* mix);
u32 __attribute__((stdcall)) IDirectSoundBuffer_SetPosition(u32 buffer, u32 x, u32 y, u32 z, u32 apply);
u32 __attribute__((stdcall)) IDirectSoundBuffer_SetVolume(u32 buffer, i32 volume);
u32 __attribute__((stdcall)) IDirectSoundBuffer_Play(u32 buffer, u32 reserved1, u32 reserved2, u32 flags);
u32 __attribute__((stdcall)) IDirectSound_CommitDeferredSettings(u32 ds);

/* Generated sound data (audio_data.py). */
extern const i16 demo_tone_1k[], demo_tone_1k_end[];
extern const i16 demo_tone_250[], demo_tone_250_end[];
extern const u8 demo_adpcm[], demo_adpcm_end[];
extern const u8 demo_effects_image[], demo_effects_image_end[];

#define TONE_SAMPLES 4800u /* 0.1 s */
#define PLAY_LOOPING 1u
#define DEFERRED 1u
#define FLOAT_FOUR 0x40800000u
#define FLOAT_ZERO 0u

static i16 demo_tone_data[TONE_SAMPLES];
static i16 demo_voice_data[TONE_SAMPLES];
volatile u32 demo_audio_state;   /* a bit for each step that succeeded */
volatile u32 demo_audio_failure; /* the first failing step's result */

/* WAVEFORMATEX (18 bytes, plus the ADPCM samples-per-block word), as u16s. */
static const unsigned short pcm_format[10] = {1, 1, 48000 & 0xFFFF, 0, 96000 & 0xFFFF, 96000 >> 16, 2, 16, 0, 0};
static const unsigned short adpcm_format[10] = {0x69, 1, 48000 & 0xFFFF, 0, 27000 & 0xFFFF, 0, 36, 4, 2, 64};

static u32 make_buffer(u32 ds, u32 flags, const unsigned short* format, const void* data, u32 bytes, u32* out) {
  const u32 desc[6] = {24, flags, 0, (u32)format, 0, 0};
  u32 r = IDirectSound_CreateSoundBuffer(ds, desc, out, 0);
  if (r == 0) r = IDirectSoundBuffer_SetBufferData(*out, data, bytes);
  return r;
}

static void fill(i16* to, const i16* period, u32 length) {
  for (u32 i = 0; i < TONE_SAMPLES; ++i) to[i] = period[i % length];
}

static void step_done(u32 bit, u32 result) {
  if (result == 0)
    demo_audio_state |= bit;
  else if (demo_audio_failure == 0)
    demo_audio_failure = result;
}

void demo_audio_play(void) {
  u32 ds = 0, tone = 0, adpcm = 0, voice = 0, descriptor = 0;
  if (DirectSoundCreate(0, &ds, 0) != 0) return; /* no sound device: the title plays on silent */
  step_done(1, 0);
  fill(demo_tone_data, demo_tone_1k, (u32)(demo_tone_1k_end - demo_tone_1k));
  fill(demo_voice_data, demo_tone_250, (u32)(demo_tone_250_end - demo_tone_250));
  step_done(2, IDirectSound_DownloadEffectsImage(ds, demo_effects_image,
                                                 (u32)(demo_effects_image_end - demo_effects_image), 0, &descriptor));
  u32 r = make_buffer(ds, 0, pcm_format, demo_tone_data, sizeof demo_tone_data, &tone);
  if (r == 0) r = IDirectSoundBuffer_Play(tone, 0, 0, PLAY_LOOPING);
  step_done(4, r);
  r = make_buffer(ds, 0, adpcm_format, demo_adpcm, (u32)(demo_adpcm_end - demo_adpcm), &adpcm);
  if (r == 0) r = IDirectSoundBuffer_SetVolume(adpcm, -1200);
  if (r == 0) r = IDirectSoundBuffer_Play(adpcm, 0, 0, PLAY_LOOPING);
  step_done(8, r);
  /* The 3D voice sounds on the front pair (bins 0 and 1) through its direct path. */
  static const u32 pairs[4] = {0, 0, 1, 0};
  const u32 mix[2] = {2, (u32)pairs};
  r = make_buffer(ds, 0x10, pcm_format, demo_voice_data, sizeof demo_voice_data, &voice);
  if (r == 0) r = IDirectSoundBuffer_SetMixBins(voice, mix);
  if (r == 0) r = IDirectSoundBuffer_SetPosition(voice, FLOAT_FOUR, FLOAT_ZERO, FLOAT_ZERO, DEFERRED);
  if (r == 0) r = IDirectSound_CommitDeferredSettings(ds);
  if (r == 0) r = IDirectSoundBuffer_Play(voice, 0, 0, PLAY_LOOPING);
  step_done(16, r);
}

/* ---- the 3D routine ---- */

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

/* Distance (24.8) as an IEEE double, low word first. */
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

/* Both ears' filter tables: one tap, no delay. */
static const signed char demo_filter[32] = {127};

static i32 clamp16(i32 v) { return v > 32767 ? 32767 : v < -32767 ? -32767 : v; }

u32 __attribute__((stdcall)) demo_spatial_routine(u32* ws) {
  const u32* listener = ws;
  const u32* source = ws + 128 / 4;
  const i32 dx = clamp16(fixed8(source[1]) - fixed8(listener[1]));
  const i32 dy = clamp16(fixed8(source[2]) - fixed8(listener[2]));
  const i32 dz = clamp16(fixed8(source[3]) - fixed8(listener[3]));
  u32 distance = isqrt((u32)(dx * dx) + (u32)(dy * dy) + (u32)(dz * dz));
  u32 minimum = (u32)fixed8(source[13]);
  if (minimum == 0) minimum = 1;
  put_double(ws + 280 / 4, distance);
  ws[288 / 4] = dx >= 0 ? 0x3F800000u : 0xBF800000u;
  ws[324 / 4] = ws[328 / 4] = (u32)demo_filter;
  ws[388 / 4] = ws[396 / 4] = 0;
  /* 1280 x log10(distance / minimum): gain minimum / distance. */
  i32 rolloff = distance > minimum ? ((log2_q12(distance) - log2_q12(minimum)) * 6165) >> 16 : 0;
  const i32 volume = (i32)ws[668 / 4];
  const u32 count = ws[676 / 4];
  const u8* bins = (const u8*)ws + 680;
  u32 a[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (u32 i = 0; i < count && i < 8; ++i) {
    i32 v = rolloff - (volume + (i32)ws[688 / 4 + bins[i]]) * 16 / 25;
    a[i] = v < 0 ? 0 : v > 4094 ? 4094 : (u32)v;
  }
  ws[896 / 4] = a[0] << 4 | a[1] << 20 | (a[6] & 0xF) | (a[7] & 0xF) << 16;
  ws[908 / 4] = a[2] << 4 | a[3] << 20 | (a[6] >> 4 & 0xF) | (a[7] >> 4 & 0xF) << 16;
  ws[920 / 4] = a[4] << 4 | a[5] << 20 | (a[6] >> 8 & 0xF) | (a[7] >> 8 & 0xF) << 16;
  ws[960 / 4] = (u32)log2_float_q12(ws[664 / 4]) << 16;
  return 0;
}
