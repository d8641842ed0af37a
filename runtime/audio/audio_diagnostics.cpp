// Diagnostics of the buffer voices: "[AUDIO STREAM]" lines for each buffer
// operation ("PLOV_PILOT_AUDIO_STREAM_PROFILE"), and, inside an output
// capture window, the timeline of those operations ("..._TIMELINE") and the
// ingress records of every byte the title gave its buffers and every chunk
// the feeder submitted ("..._INGRESS"). None of it changes what is heard;
// voice state is read from FAudio directly, outside the session journal.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/audio/audio_internal.h"

namespace pilot_audio {
namespace {

// Buffer operations report here through stream_profile and ingress, which append to two in-memory
// stores and drop what does not fit, counting the losses. The capture worker opens a window with
// diagnostics_arm, which also snapshots the existing voices, and closes it with
// diagnostics_disarm, which hands the stores over for writing. The stores are plain vectors, so
// code that appends to them must hold the audio lock, as destroy_voice does. The "[AUDIO STREAM]"
// lines depend only on their environment variable and appear outside windows too.
constexpr uint32_t INGRESS_MAGIC = 0x50414C5Au;  // "ZLAP"
constexpr uint32_t INGRESS_VERSION = 2, INGRESS_HEADER = 80;
// An ingress record's header, then the submitted bytes.
enum : uint32_t {
  IN_MAGIC = 0,
  IN_VERSION = 4,
  IN_KIND = 8,
  IN_HEADER_BYTES = 12,
  IN_TIME = 16,    // u64
  IN_SERIAL = 24,  // u64, the buffer's serial
  IN_BUFFER = 32,  // u64, the host buffer's address
  IN_RATE = 40,
  IN_CHANNELS = 44,
  IN_BITS = 48,
  IN_BUFFER_BYTES = 52,
  IN_OFFSET = 56,
  IN_LENGTH = 60,
  IN_LOOP_START = 64,
  IN_LOOP_END = 68,
  IN_LOOPING = 72,
  IN_PLAYING = 76,
};
// The last field starts at 76 and takes 4 bytes, which gives the 80 of the header. A new field at
// the end needs a larger INGRESS_HEADER, or this fails to compile.
static_assert(IN_PLAYING + 4 == INGRESS_HEADER);
constexpr size_t INGRESS_AREA = size_t(128) << 20;
// This is the 128 MiB area less one 80-byte header, the highest fill at which a record without
// data still fits.
constexpr size_t INGRESS_FULL = 0x7FFFFB0;
constexpr uint32_t TIMELINE_LIMIT = 100000;

// Guarded by the audio lock; the flags are read without it on fast paths.
struct diagnostics_state {
  std::atomic<bool> ingress_on{false}, timeline_on{false};
  std::vector<uint8_t> ingress;
  uint32_t ingress_overflow = 0;
  std::vector<timeline_record> timeline;
  uint32_t timeline_overflow = 0;
};
// The object is never destroyed, so threads still running at process exit can go on using it.
diagnostics_state& d = *new diagnostics_state();

bool stream_lines() {
  const char* v = std::getenv("PLOV_PILOT_AUDIO_STREAM_PROFILE");
  return v && *v;
}

void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

}  // namespace

// Same clock and unit as now_100ns in the capture, so record times compare directly with the
// window times it logs.
uint64_t diagnostic_time() {
  return uint64_t(
             std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                 .count()) /
         100;
}

void stream_profile(Buffer* b, const char* operation, uint32_t offset, uint32_t bytes) {
  const bool lines = stream_lines(), timeline = d.timeline_on.load(std::memory_order_relaxed);
  if (!lines && !timeline) return;
  timespec cpu{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) != 0)
    pilot_audio_stop("audio diagnostic thread times", PILOT_AUDIO_FAIL);
  const stream_view v = b->view();
  timeline_record r{};
  r.time = diagnostic_time();
  // The address identifies a buffer only while it lives, since a later buffer may get the same
  // one. Ingress records carry the serial as well.
  r.buffer = uint64_t(uintptr_t(b));
  r.samples = v.samples;
  r.baseline = v.baseline;
  // CPU time of the calling thread in 100 ns units: 1 s and 500 ns give 10000005.
  r.cpu = (uint64_t(cpu.tv_sec) * 1000000000ull + uint64_t(cpu.tv_nsec)) / 100;
  // Only the pointer is kept, and it is read when the window's timeline is written, so `operation`
  // must be a string that lives that long, such as a literal.
  r.operation = operation;
  r.offset = offset;
  r.bytes = bytes;
  r.play = v.play;
  r.write = v.write;
  r.queued = v.queued;
  r.playing = v.playing;
  r.capacity = uint32_t(b->data.size());
  r.rate = b->current_rate;
  r.thread = uint64_t(pthread_self());
  if (timeline) {
    // At the limit the earliest records stay and later ones are only counted.
    if (d.timeline.size() < TIMELINE_LIMIT)
      d.timeline.push_back(r);
    else
      ++d.timeline_overflow;
  }
  if (lines)
    std::fprintf(stderr,
                 "[AUDIO STREAM] time=%llu buffer=%p operation=%s offset=%u bytes=%u play=%u write=%u samples=%llu "
                 "baseline=%llu queued=%u playing=%u capacity=%u rate=%u thread=%lu cpu=%llu\n",
                 (unsigned long long)r.time, static_cast<void*>(b), operation, offset, bytes, r.play, r.write,
                 (unsigned long long)r.samples, (unsigned long long)r.baseline, r.queued, r.playing, r.capacity, r.rate,
                 (unsigned long)r.thread, (unsigned long long)r.cpu);
}

// Appends one record, whole or not at all. IN_LENGTH counts the data without the header, so the
// next record starts 80 + length bytes on.
void ingress(uint32_t kind, Buffer* b, uint32_t offset, const void* data, uint32_t length) {
  if (!d.ingress_on.load(std::memory_order_relaxed)) return;
  const size_t used = d.ingress.size();
  // With 100 bytes left, a record with 20 data bytes fits and one with 21 is dropped. A smaller
  // record may still fit afterwards, so an overflow can leave a gap in the middle.
  if (used > INGRESS_FULL || INGRESS_AREA - used < INGRESS_HEADER + size_t(length)) {
    ++d.ingress_overflow;
    return;
  }
  const stream_view v = b->view();
  uint8_t h[INGRESS_HEADER] = {};
  put32(h + IN_MAGIC, INGRESS_MAGIC);
  put32(h + IN_VERSION, INGRESS_VERSION);
  put32(h + IN_KIND, kind);
  put32(h + IN_HEADER_BYTES, INGRESS_HEADER);
  put64(h + IN_TIME, diagnostic_time());
  put64(h + IN_SERIAL, b->serial);
  put64(h + IN_BUFFER, uint64_t(uintptr_t(b)));
  put32(h + IN_RATE, b->current_rate);
  put32(h + IN_CHANNELS, b->channels);
  put32(h + IN_BITS, b->bits);
  put32(h + IN_BUFFER_BYTES, uint32_t(b->data.size()));
  put32(h + IN_OFFSET, offset);
  put32(h + IN_LENGTH, length);
  put32(h + IN_LOOP_START, v.loop_start);
  put32(h + IN_LOOP_END, v.loop_end);
  put32(h + IN_LOOPING, v.looping);
  put32(h + IN_PLAYING, v.playing);
  try {
    d.ingress.insert(d.ingress.end(), h, h + INGRESS_HEADER);
    // Some records carry no data: create_voice and destroy_voice pass a null pointer with length
    // 0.
    if (length)
      d.ingress.insert(d.ingress.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
  } catch (...) {
    // Growing the vector can fail after the header has gone in; cutting back to the old size keeps
    // a half record out of the area.
    d.ingress.resize(used);
    ++d.ingress_overflow;
  }
}

void diagnostics_arm(bool ingress_on, bool timeline_on) {
  lock_guard hold;
  d.ingress.clear();
  d.ingress_overflow = 0;
  d.timeline.clear();
  d.timeline_overflow = 0;
  // The flag must be on before the snapshot below, because ingress returns at once while it is
  // off. The lock is held throughout, so no record made under it can come before the snapshot of
  // the existing voices.
  d.ingress_on = ingress_on;
  d.timeline_on = timeline_on;
  if (ingress_on)
    for_each_voice([](Buffer* b) { ingress(INGRESS_VOICE, b, 0, b->data.data(), uint32_t(b->data.size())); });
}

void diagnostics_disarm(std::vector<uint8_t>* ingress_area, uint32_t* ingress_overflow,
                        std::vector<timeline_record>* timeline, uint32_t* timeline_overflow) {
  lock_guard hold;
  d.ingress_on = false;
  d.timeline_on = false;
  // Swapping avoids copying up to 128 MiB under the audio lock. Whatever the caller's vectors held
  // before ends up here and is cleared below.
  ingress_area->swap(d.ingress);
  timeline->swap(d.timeline);
  *ingress_overflow = d.ingress_overflow;
  *timeline_overflow = d.timeline_overflow;
  d.ingress.clear();
  d.timeline.clear();
}

}  // namespace pilot_audio
