/* The demo title's sound: a looping 1 kHz tone, a looping ADPCM tone, a 3D
 * voice four units to the listener's left and the demo's own effects image
 * (a copy with gain 0.5 of the mix bus's outputs), all started once and left
 * playing while the title runs its frames. Without a sound device the demo
 * goes on silent. The ADPCM tone's volume and the commit of the 3D voice's
 * position go through the objects' method tables, as the title's own calls
 * of virtual methods do; the 3D voice sounds through the console library's
 * 3D routines (demo_spatial.c). */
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
u32 __attribute__((stdcall)) IDirectSoundBuffer_Play(u32 buffer, u32 reserved1, u32 reserved2, u32 flags);
/* A method of the device's or a buffer's method table (console_audio.S). */
u32 __attribute__((stdcall)) demo_device_method(u32 ds, u32 slot);
u32 __attribute__((stdcall)) demo_buffer_method(u32 buffer, u32 slot, u32 argument);
#define DEVICE_COMMIT_DEFERRED_SETTINGS 1u
#define BUFFER_SET_VOLUME 4u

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
  if (r == 0) r = demo_buffer_method(adpcm, BUFFER_SET_VOLUME, (u32)-1200);
  if (r == 0) r = IDirectSoundBuffer_Play(adpcm, 0, 0, PLAY_LOOPING);
  step_done(8, r);
  /* The 3D voice sounds on the front pair (bins 0 and 1) through its direct path. */
  static const u32 pairs[4] = {0, 0, 1, 0};
  const u32 mix[2] = {2, (u32)pairs};
  r = make_buffer(ds, 0x10, pcm_format, demo_voice_data, sizeof demo_voice_data, &voice);
  if (r == 0) r = IDirectSoundBuffer_SetMixBins(voice, mix);
  if (r == 0) r = IDirectSoundBuffer_SetPosition(voice, FLOAT_FOUR, FLOAT_ZERO, FLOAT_ZERO, DEFERRED);
  if (r == 0) r = demo_device_method(ds, DEVICE_COMMIT_DEFERRED_SETTINGS);
  if (r == 0) r = IDirectSoundBuffer_Play(voice, 0, 0, PLAY_LOOPING);
  step_done(16, r);
}
