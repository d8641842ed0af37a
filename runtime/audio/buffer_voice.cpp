// Buffer voices: the host copy of one guest sound buffer, played through one
// FAudio source voice in short chunks so that DirectSound's cursor model
// (play and write cursors, loop regions, seeks while playing) holds. Every
// position the guest can see is derived from the voice's samples-played
// count, which passes through the session journal.
#include <algorithm>
#include <cstring>
#include <new>

#include "runtime/audio/audio_internal.h"
#include "runtime/core/session_hooks.h"

namespace pilot_audio {
namespace {

constexpr uint32_t TAG_VOICE_STATE = 10;
// The most spare chunks a replayed voice keeps (about ten seconds of a
// 48 kHz voice): a replay whose device lags its recording by more has lost
// its sound.
constexpr size_t SPARE_CHUNKS = 1024;

void FAUDIOCALL cb_buffer_end(FAudioVoiceCallback* cb, void* context) {
  reinterpret_cast<voice_bridge*>(cb)->buffer->on_buffer_end(context);
}
void FAUDIOCALL cb_stream_end(FAudioVoiceCallback* cb) { reinterpret_cast<voice_bridge*>(cb)->buffer->on_stream_end(); }
void FAUDIOCALL cb_voice_error(FAudioVoiceCallback* cb, void*, uint32_t error) {
  reinterpret_cast<voice_bridge*>(cb)->buffer->on_voice_error(error);
}
void FAUDIOCALL cb_context(FAudioVoiceCallback*, void*) {}
void FAUDIOCALL cb_none(FAudioVoiceCallback*) {}
void FAUDIOCALL cb_pass(FAudioVoiceCallback*, uint32_t) {}

}  // namespace

Buffer::Buffer(uint32_t bytes, uint32_t channels_, uint32_t rate, uint32_t bits_, bool spatial_)
    : data(bytes, bits_ == 8 ? 0x80 : 0),
      block_align(channels_ * bits_ / 8),
      channels(channels_),
      sample_rate(rate),
      current_rate(rate),
      bits(bits_),
      spatial(spatial_),
      serial(0) {
  bridge.table = {cb_buffer_end, cb_context, cb_context, cb_stream_end, cb_voice_error, cb_none, cb_pass};
  bridge.buffer = this;
  loop_end_ = bytes;
}

Buffer::~Buffer() = default;

void Buffer::on_buffer_end(void* context) {
  static_cast<std::atomic<uint8_t>*>(context)->exchange(0);
  signal_feeder();
}
void Buffer::on_stream_end() { signal_feeder(); }
void Buffer::on_voice_error(uint32_t error) {
  voice_error_ = int32_t(error);
  signal_feeder();
}

void Buffer::observe(uint64_t argument, uint64_t* samples, uint64_t* queued) {
  FAudioVoiceState state{};
  FAudioSourceVoice_GetState(voice, &state, 0);
  *samples = pilot_core_session_observe_u64(TAG_VOICE_STATE, argument, state.SamplesPlayed);
  *queued = pilot_core_session_observe_u64(TAG_VOICE_STATE, argument | (1ull << 63), state.BuffersQueued);
}

uint32_t Buffer::play_cursor(uint64_t samples) const {
  const uint64_t size = data.size();
  const uint64_t bytes = uint64_t(block_align) * (samples - samples_base_) + play_base_;
  if (!looping_) return bytes < size ? uint32_t(bytes) : 0;
  const uint64_t limit = play_base_ < loop_end_ ? loop_end_ : size;
  if (bytes < limit || loop_end_ <= loop_start_) return uint32_t(bytes);
  return uint32_t((bytes - limit) % (loop_end_ - loop_start_) + loop_start_);
}

void Buffer::poll_state() {
  uint64_t samples, queued;
  observe(serial * 256, &samples, &queued);
  if (playing_ && !paused_ && end_reached_ && queued == 0) {
    samples_base_ = samples;
    playing_ = false;
    play_base_ = 0;
    feed_cursor_ = 0;
    end_reached_ = false;
    stream_profile(this, "empty", 0, 0);
    ingress(INGRESS_STATE, this, 0, nullptr, 0);
  }
}

stream_view Buffer::view() {
  FAudioVoiceState state{};
  FAudioSourceVoice_GetState(voice, &state, 0);
  stream_view v{};
  v.play = playing_ ? play_cursor(state.SamplesPlayed) : play_base_;
  v.write = feed_cursor_;
  v.queued = state.BuffersQueued;
  v.playing = playing_;
  v.looping = looping_;
  v.loop_start = loop_start_;
  v.loop_end = loop_end_;
  v.samples = state.SamplesPlayed;
  v.baseline = samples_base_;
  return v;
}

void Buffer::seek(uint32_t offset, bool playing) {
  {
    // Stopping and flushing wait for the voice's locks, which the mixer
    // holds while it may be waiting for the guest CPU.
    blocking_region region;
    FAudioSourceVoice_Stop(voice, 0, FAUDIO_COMMIT_NOW);
    FAudioSourceVoice_FlushSourceBuffers(voice);
  }
  uint64_t samples, queued;
  observe(serial * 256, &samples, &queued);
  end_reached_ = false;
  samples_base_ = samples;
  play_base_ = offset;
  feed_cursor_ = offset;
  playing_ = playing;
  stream_profile(this, playing ? "seek-playing" : "seek-stopped", offset, 0);
  ingress(INGRESS_STATE, this, offset, nullptr, 0);
  if (playing_ && !paused_) {
    feed();
    blocking_region region;
    FAudioSourceVoice_Start(voice, 0, FAUDIO_COMMIT_NOW);
    signal_feeder();
  } else {
    paused_ = false;
  }
}

int32_t Buffer::feed() {
  if (voice_error_ < 0) return voice_error_;
  if (!playing_ || paused_ || end_reached_) return 0;
  uint64_t samples, queued;
  observe(serial * 256 + 0x100, &samples, &queued);
  const uint32_t frames = chunk_frames(current_rate);
  const uint32_t target = target_chunks(current_rate);
  const uint32_t mode = pilot_core_session_mode();
  const uint32_t size = uint32_t(data.size());
  for (uint32_t slot = 0; slot < CHUNK_SLOTS && queued < target && !end_reached_; ++slot) {
    uint8_t expected = 0;
    chunk* storage = &chunks_[slot];
    uint64_t claimed = storage->in_flight.compare_exchange_strong(expected, 1) ? 1 : 0;
    if (mode != PILOT_SESSION_MODE_OFF) {
      const uint64_t argument = slot + serial * 65536 + 0x8000;
      const uint64_t want = pilot_core_session_observe_u64(TAG_VOICE_STATE, argument, claimed);
      if (mode == PILOT_SESSION_MODE_REPLAY && want == 1 && !claimed) {
        // The recording found this slot free, but the replay's device still
        // plays its chunk. Waiting for it would hold the guest CPU against
        // the mixer, whose pass (which ends the chunk) may need the CPU for
        // its next recorded turn first; the chunk goes into a spare instead,
        // so the title sees the recorded claim at the recorded turn.
        storage = spare_chunk();
        if (!storage) return int32_t(PILOT_AUDIO_OUT_OF_MEMORY);
        claimed = 1;
      } else if (mode == PILOT_SESSION_MODE_REPLAY && want == 0 && claimed) {
        storage->in_flight = 0;
        claimed = 0;
      }
    }
    if (!claimed) continue;
    uint32_t n = frames * block_align;
    n = std::min(n, CHUNK_BYTES - CHUNK_BYTES % block_align);
    uint32_t cursor = feed_cursor_;
    if (!looping_) n = std::min(n, size - cursor);
    // Runs up to the loop's end (or the data's), then from the loop's start;
    // a cursor already past the loop's end takes one byte before it wraps.
    for (uint32_t done = 0; done < n;) {
      const uint32_t end = !looping_ ? size : cursor < loop_end_ ? loop_end_ : cursor + 1;
      const uint32_t run = std::min(n - done, end - cursor);
      std::memcpy(storage->bytes + done, data.data() + cursor, run);
      done += run;
      cursor += run;
      if (looping_ && cursor >= loop_end_)
        cursor = loop_start_;
      else if (!looping_ && cursor >= size)
        cursor = 0;
    }
    FAudioBuffer buffer{};
    buffer.AudioBytes = n;
    buffer.pAudioData = storage->bytes;
    buffer.pContext = &storage->in_flight;
    const uint32_t r = FAudioSourceVoice_SubmitSourceBuffer(voice, &buffer, nullptr);
    if (r != 0) {
      storage->in_flight = 0;
      return int32_t(r);
    }
    ++queued;
    ingress(INGRESS_CHUNK, this, feed_cursor_, storage->bytes, n);
    stream_profile(this, "read", feed_cursor_, n);
    feed_cursor_ = cursor;
    if (!looping_ && cursor == 0) end_reached_ = true;
  }
  return 0;
}

// A free spare chunk, claimed, or a new one; none when the memory runs out.
// A replay whose device lags its recording by more spares than the bound
// diverges, as one whose chunk never ends.
Buffer::chunk* Buffer::spare_chunk() {
  for (const std::unique_ptr<chunk>& c : spares_) {
    uint8_t expected = 0;
    if (c->in_flight.compare_exchange_strong(expected, 1)) return c.get();
  }
  if (spares_.size() >= SPARE_CHUNKS) pilot_core_session_divergence("audio chunk did not retire", serial);
  std::unique_ptr<chunk> c(new (std::nothrow) chunk);
  if (!c) return nullptr;
  c->in_flight = 1;
  spares_.push_back(std::move(c));
  return spares_.back().get();
}

uint32_t Buffer::write(uint32_t offset, const void* source, uint32_t bytes) {
  lock_guard hold;
  const uint32_t size = uint32_t(data.size());
  if (!source || bytes == 0 || offset >= size || bytes > size) return PILOT_AUDIO_INVALID_PARAMETER;
  const uint8_t* s = static_cast<const uint8_t*>(source);
  const uint32_t first = std::min(bytes, size - offset);
  std::memcpy(data.data() + offset, s, first);
  std::memcpy(data.data(), s + first, bytes - first);
  ingress(INGRESS_WRITE, this, offset, source, bytes);
  stream_profile(this, "write", offset, bytes);
  return uint32_t(voice_error_.load());
}

uint32_t Buffer::play(bool looping) {
  lock_guard hold;
  poll_state();
  paused_ = false;
  if (playing_ && looping_ != looping) {
    uint64_t samples, queued;
    observe(serial * 256, &samples, &queued);
    const uint32_t cursor = play_cursor(samples);
    looping_ = looping;
    seek(cursor, true);
  } else if (!playing_) {
    looping_ = looping;
    playing_ = true;
    feed();
    blocking_region region;
    if (FAudioSourceVoice_Start(voice, 0, FAUDIO_COMMIT_NOW) != 0) playing_ = false;
  }
  stream_profile(this, "play", play_base_, looping);
  ingress(INGRESS_STATE, this, play_base_, nullptr, 0);
  signal_feeder();
  return uint32_t(voice_error_.load());
}

uint32_t Buffer::stop() {
  lock_guard hold;
  uint64_t samples, queued;
  observe(serial * 256, &samples, &queued);
  const uint32_t cursor = play_cursor(samples);
  seek(cursor, false);
  return uint32_t(voice_error_.load());
}

uint32_t Buffer::status(uint32_t* out) {
  if (!out) return PILOT_AUDIO_INVALID_POINTER;
  lock_guard hold;
  poll_state();
  *out = !playing_ ? 0 : (looping_ ? 4 : 0) + (paused_ ? 2 : 1);
  return uint32_t(voice_error_.load());
}

uint32_t Buffer::position(uint32_t* play, uint32_t* write) {
  lock_guard hold;
  poll_state();
  uint64_t samples, queued;
  observe(serial * 256, &samples, &queued);
  if (play) *play = playing_ ? play_cursor(samples) : play_base_;
  if (write) *write = feed_cursor_;
  stream_profile(this, "position", 0, 0);
  return uint32_t(voice_error_.load());
}

uint32_t Buffer::set_position(uint32_t offset) {
  lock_guard hold;
  if (offset >= data.size() || offset % block_align) return PILOT_AUDIO_INVALID_PARAMETER;
  seek(offset, playing_);
  return 0;
}

uint32_t Buffer::set_loop_region(uint32_t start, uint32_t length) {
  lock_guard hold;
  const uint32_t size = uint32_t(data.size());
  if (start >= size || start % block_align || length % block_align || length > size - start)
    return PILOT_AUDIO_INVALID_PARAMETER;
  uint64_t samples, queued;
  observe(serial * 256, &samples, &queued);
  const uint32_t cursor = playing_ ? play_cursor(samples) : play_base_;
  loop_start_ = start;
  loop_end_ = length ? start + length : size;
  seek(cursor, playing_);
  return 0;
}

uint32_t Buffer::set_volume(int32_t hundredths) {
  if (hundredths < -10000 || hundredths > 0) return PILOT_AUDIO_INVALID_PARAMETER;
  lock_guard hold;
  return FAudioVoice_SetVolume(voice, gain_of(hundredths), 0);
}

uint32_t Buffer::set_frequency(uint32_t hz) {
  if (hz == 0) hz = sample_rate;
  if (hz < 100 || hz > 200000) return PILOT_AUDIO_INVALID_PARAMETER;
  lock_guard hold;
  const uint32_t r = FAudioSourceVoice_SetFrequencyRatio(voice, float(hz) / RATE, FAUDIO_COMMIT_NOW);
  if (r == 0) {
    current_rate = hz;
    ingress(INGRESS_STATE, this, 0, nullptr, 0);
    signal_feeder();
  }
  return r;
}

}  // namespace pilot_audio
