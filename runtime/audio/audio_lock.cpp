// The audio lock and the session's blocking regions around FAudio calls.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "runtime/audio/audio_internal.h"
#include "runtime/core/session_hooks.h"
#include "runtime/core/stop_report.h"

namespace pilot_audio {
namespace {
pthread_mutex_t g_audio_lock = PTHREAD_MUTEX_INITIALIZER;
constexpr uint32_t TAG_LOCK = 8;
constexpr uint64_t LOCK_ARGUMENT = 0x4C4F434B00000002ull;  // "LOCK" and the lock id
}  // namespace

void lock() {
  const uint32_t mode = pilot_core_session_mode();
  if (mode == PILOT_SESSION_MODE_OFF) {
    pthread_mutex_lock(&g_audio_lock);
    return;
  }
  // Record mode journals whether the lock was free; a replay takes the
  // recorded outcome so that it enacts the same admissions.
  uint64_t taken = 0;
  if (mode == PILOT_SESSION_MODE_RECORD) taken = pthread_mutex_trylock(&g_audio_lock) == 0 ? 1 : 0;
  taken = pilot_core_session_observe_u64(TAG_LOCK, LOCK_ARGUMENT, taken);
  if (taken > 1) pilot_core_session_divergence("invalid audio owner acquisition", 0);
  if (taken == 1) {
    pilot_core_session_owner_lock_admit(PILOT_OWNER_LOCK_AUDIO);
    if (mode != PILOT_SESSION_MODE_RECORD) pthread_mutex_lock(&g_audio_lock);
    pilot_core_session_owner_lock_publish(PILOT_OWNER_LOCK_AUDIO);
    return;
  }
  blocking_region region;
  pilot_core_session_owner_lock_admit(PILOT_OWNER_LOCK_AUDIO);
  pthread_mutex_lock(&g_audio_lock);
  pilot_core_session_owner_lock_publish(PILOT_OWNER_LOCK_AUDIO);
}

void unlock() { pthread_mutex_unlock(&g_audio_lock); }

// The session's blocking brackets: the hooks start-up installs decide what
// the thread gives up (the guest CPU, or its asynchronous ownership).
blocking_region::blocking_region() : token(pilot_core_session_begin_blocking()) {}
blocking_region::~blocking_region() { pilot_core_session_end_blocking(token); }

float gain_of(int32_t hundredths) {
  if (hundredths <= -10000) return 0.0f;
  return float(std::pow(10.0, hundredths / 2000.0));
}

uint32_t chunk_frames(uint32_t rate) {
  if (rate < 100) return 1;
  if (rate <= 51299) return rate / 100;
  return 512;
}

uint32_t target_chunks(uint32_t rate) {
  const uint32_t frames = chunk_frames(rate);
  const uint32_t per_40ms = rate / 25;
  uint32_t n = (per_40ms + frames - 1) / frames;
  if (n < 4) n = 4;
  if (n > 32) n = 32;
  return n;
}

}  // namespace pilot_audio

extern "C" [[noreturn]] void pilot_audio_stop(const char* text, uint32_t value) {
  std::fprintf(stderr, "[PILOT AUDIO STOP] %s: %08x\n", text, value);
  std::fflush(stderr);
  pilot_stop_context(text, value);
  std::_Exit(2);
}
