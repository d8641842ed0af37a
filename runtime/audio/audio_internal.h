// The audio library's own records: the engine, the buffer voices and the
// mix-bus effect. Private to runtime/audio and its tests.
#pragma once

#include <FAPO.h>
#include <FAudio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/audio/audio.h"
#include "runtime/core/runtime_locks.h"

namespace pilot_audio {

inline constexpr uint32_t RATE = 48000;
inline constexpr uint32_t BINS = 32;
inline constexpr uint32_t OUTPUTS = 6;
inline constexpr uint32_t BLOCK_FRAMES = 32;
inline constexpr uint32_t VOICE_SLOTS = 256;
inline constexpr uint32_t CHUNK_SLOTS = 32;
inline constexpr uint32_t CHUNK_BYTES = 2048;
inline constexpr float MAX_RATIO = 200000.0f / 48000.0f;

// The audio lock (owner lock id 2): voice slots and every FAudio voice call
// made from guest threads and the feeder. Taken after the audio dispatch
// lock when both are needed.
void lock();
void unlock();
struct lock_guard {
  lock_guard() { lock(); }
  ~lock_guard() { unlock(); }
  lock_guard(const lock_guard&) = delete;
  lock_guard& operator=(const lock_guard&) = delete;
};

// A blocking region of the session around an FAudio call that may wait for
// the mixer thread (engine stop and start, voice creation and destruction):
// the guest CPU is given up meanwhile, so a mixer waiting for the guest CPU
// inside the effects processor cannot deadlock against the caller.
struct blocking_region {
  blocking_region();
  ~blocking_region();
  uint32_t token;
};

// Hundredths of a dB to a linear gain (0 at -10000).
float gain_of(int32_t hundredths);

// Chunk geometry of a voice at its current rate: frames per chunk and the
// number of chunks kept queued (about 40 ms).
uint32_t chunk_frames(uint32_t rate);
uint32_t target_chunks(uint32_t rate);

class Buffer;

// A voice's cursors and counts as FAudio has them now (diagnostics only:
// read outside the session journal).
struct stream_view {
  uint32_t play, write, queued, playing, looping, loop_start, loop_end;
  uint64_t samples, baseline;
};

// The voice bridge record: FAudio's callback table, then the buffer.
struct voice_bridge {
  FAudioVoiceCallback table;
  Buffer* buffer;
};

// The host side of one guest sound buffer (see buffer_voice.cpp).
class Buffer {
 public:
  Buffer(uint32_t bytes, uint32_t channels, uint32_t rate, uint32_t bits, bool spatial);
  ~Buffer();

  uint32_t write(uint32_t offset, const void* source, uint32_t bytes);
  uint32_t play(bool looping);
  uint32_t stop();
  uint32_t status(uint32_t* out);
  uint32_t position(uint32_t* play, uint32_t* write);
  uint32_t set_position(uint32_t offset);
  uint32_t set_loop_region(uint32_t start, uint32_t length);
  uint32_t set_volume(int32_t hundredths);
  uint32_t set_frequency(uint32_t hz);
  // Runs on the feeder thread (audio lock held) and inside play and seeks.
  int32_t feed();
  bool playing() const { return playing_; }

  // Callback behaviour (FAudio's mixer thread).
  void on_buffer_end(void* context);
  void on_stream_end();
  void on_voice_error(uint32_t error);

  FAudioSourceVoice* voice = nullptr;
  FAudioSubmixVoice* spatial_submix = nullptr;
  bool sends_front = true;  // a 2D voice sends to the bus's front submix (bins 0..5)
  voice_bridge bridge{};
  std::vector<uint8_t> data;
  uint32_t block_align, channels, sample_rate, current_rate, bits;
  bool spatial;
  uint64_t serial;

  // Test and diagnostic view of the cursor model.
  uint32_t play_cursor(uint64_t samples) const;
  stream_view view();

 private:
  void observe(uint64_t argument, uint64_t* samples, uint64_t* queued);
  void poll_state();
  void seek(uint32_t offset, bool playing);

  uint32_t play_base_ = 0;
  std::atomic<uint32_t> feed_cursor_{0};
  uint32_t loop_start_ = 0, loop_end_ = 0;
  uint64_t samples_base_ = 0;
  bool playing_ = false, paused_ = false, looping_ = false, end_reached_ = false;
  std::atomic<int32_t> voice_error_{0};
  struct chunk {
    std::atomic<uint8_t> in_flight{0};
    uint8_t bytes[CHUNK_BYTES];
  } chunks_[CHUNK_SLOTS];
  // A replay's storage for chunks the recording submitted into slots that
  // the replay's device still plays (see feed); each is claimed and retired
  // by its own flag, as a slot is.
  std::vector<std::unique_ptr<chunk>> spares_;
  chunk* spare_chunk();
};

// Voice creation (bytes of 16- or 8-bit PCM); the voice takes a slot.
uint32_t create_voice(uint32_t bytes, uint32_t channels, uint32_t rate, uint32_t bits, Buffer** out, bool spatial);
// Publishes a 3D voice's spatial parameters (see spatial_effect.h) in one
// operation set: its frequency ratio and the block for its spatial effect,
// which routes into the bins itself. Invalid parameter for a 2D voice or a
// block outside the checked shape.
struct spatial_block;
uint32_t commit_spatial(Buffer* buffer, const spatial_block& block);
// Frees the voice's slot and destroys its FAudio voices.
void destroy_voice(Buffer* buffer);
// Routing of a 2D voice: gain 10^(volume/2000) of each entry into its bin
// from source channel (entry index mod channels); count 0 silences.
uint32_t set_output_matrix(Buffer* buffer, uint32_t count, const uint32_t* bins, const int32_t* volumes);
// Wakes the feeder thread.
void signal_feeder();
// FAudio's matrix from the mix bus's 6 outputs to the 2 mastering channels
// (12 gains, mastering channel-major).
void mix_bus_downmix(float out[12]);
// Runs `fn` on every occupied voice slot in slot order (audio lock held).
void for_each_voice(void (*fn)(Buffer*));
// Occupied voice slots and the voice in one of them (tests).
uint32_t voice_count();
Buffer* voice_at(uint32_t slot);

// The DSP block runner the mix bus hands each complete block to: 1024 input
// words (bin-major, 24-bit) to 192 output words (channel-major). Installed
// with the engine stopped.
struct dsp_runner {
  void* instance;
  void (*run_block)(void* instance, const uint32_t* in, uint32_t* out);
  // An isolated instance (a session is active) also has these: the guest's
  // changes in before a pass, the core's out after it, and its state digest.
  void (*begin)(void* instance) = nullptr;
  void (*publish)(void* instance) = nullptr;
  uint64_t (*digest)(void* instance) = nullptr;
};
// How the mixer takes the guest CPU as actor 68 around the DSP's meetings
// with guest memory (record: asynchronous owner; replay: an asynchronous
// owner that waits for its recorded turn while the replay makes turns, and
// refuses once it stands still)
// and gives it back; 0 from `enter` = not now.
struct mixer_ownership {
  uint32_t (*enter)(uint32_t mode);
  void (*leave)(uint32_t token);
};
extern mixer_ownership g_mixer_ownership;
uint32_t install_dsp(const dsp_runner* runner);
// Runs `write` (the DSP's effect-data write, true on success) with the
// engine stopped around it: invalid parameter without an engine or when
// `instance` is not the installed one, the start's failure if any, else 0
// or invalid parameter when the write failed.
uint32_t set_effect_data(void* instance, bool (*write)(void* context), void* context);

// The mix-bus effect: 32 bins in, 6 outputs, one 32-frame block of latency.
class Effects {
 public:
  void reset_block();
  void process(const float* in, bool silent, float* out, uint32_t frames, bool* out_valid);
  dsp_runner dsp{nullptr, nullptr};
  // Capture tap: each output frame (6 floats) goes to `samples` until full;
  // every 4800 frames the clock table gets {frames so far, 100 ns time}.
  struct capture_tap {
    float* samples;
    uint32_t frames;
    uint64_t* clock;
    uint32_t clock_capacity;
  };
  // The tap is armed and disarmed only between mix passes (the engine's
  // pass gate), so a pass sees it whole, and no pass writes into a capture
  // whose memory has gone.
  capture_tap tap_slot{};
  const capture_tap* tap = nullptr;
  std::atomic<uint32_t> tap_filled{0};
  uint32_t clock_due = 0;
  std::atomic<uint32_t> clock_count{0};

 private:
  void run_dsp(bool session, uint32_t mode);
  uint32_t position_ = 0;
  uint64_t passes_ = 0, blocks_ = 0;  // session counters
  uint32_t input_[BINS * BLOCK_FRAMES] = {};
  uint32_t output_[OUTPUTS * BLOCK_FRAMES] = {};
};
// The engine's mix-bus effect (null while closed).
Effects* mix_effects();
// Arms the capture tap with the engine stopped around it; frames of 6
// floats each, clock entries of two u64. A null destination disarms it.
// Returns 0 or an FAudio result.
uint32_t arm_capture(float* destination, uint32_t frames, uint64_t* clock, uint32_t clock_entries);
uint32_t capture_filled();
uint32_t capture_clock_count();

// The output capture of the environment (see audio_capture.cpp): started
// once the engine runs, stopped before it closes.
struct capture_window {
  uint32_t start, length;  // seconds from the capture epoch
};
// SECONDS (1..300, default 30) and WINDOWS ("start:length,..." at most 3,
// ordered, each 1..300 long, ending by 1200); false when either is refused.
bool parse_capture_windows(const char* seconds, const char* windows, std::vector<capture_window>* out);
void start_capture();
void stop_capture();

// Diagnostics of buffer operations (audio_diagnostics.cpp), called with the
// audio lock held. Operation names: "write", "read", "play", "empty",
// "seek-playing", "seek-stopped", "position", "destroy".
struct timeline_record {
  uint64_t time, buffer, samples, baseline, cpu;
  const char* operation;
  uint32_t offset, bytes, play, write, queued, playing, capacity, rate;
  uint64_t thread;
};
uint64_t diagnostic_time();  // 100 ns units
void stream_profile(Buffer* buffer, const char* operation, uint32_t offset, uint32_t bytes);
enum ingress_kind : uint32_t {
  INGRESS_WRITE = 1,
  INGRESS_CHUNK = 2,
  INGRESS_VOICE = 3,  // created, or the snapshot at a window's start
  INGRESS_STATE = 4,
  INGRESS_DESTROYED = 5,
};
void ingress(uint32_t kind, Buffer* buffer, uint32_t offset, const void* data, uint32_t length);
// A capture window's start (takes the audio lock): clears the records, turns
// the ingress and timeline on as asked and snapshots every voice's data.
void diagnostics_arm(bool ingress_on, bool timeline_on);
// Its end (takes the audio lock): turns them off and hands their records over.
void diagnostics_disarm(std::vector<uint8_t>* ingress_area, uint32_t* ingress_overflow,
                        std::vector<timeline_record>* timeline, uint32_t* timeline_overflow);

// The effect bridge record: FAudio's FAPO table, a count, the effect.
struct effect_bridge {
  FAPO table;
  std::atomic<int32_t> references;
  Effects* effects;
  uint32_t max_frames;
  bool locked;
};
effect_bridge* make_effects_bridge(Effects* effects);

// Fills the registration properties FAudio asks an effect object for (one
// input and one output buffer, in-place capable flags), freed by FAudio.
uint32_t fapo_registration(const FAudioGUID& clsid, const char* name, const char* note,
                           FAPORegistrationProperties** out);

}  // namespace pilot_audio
