// Recording fakes of the draw and display services (see draw_fakes.h).
#include "tests/d3d8/draw_fakes.h"

#include <atomic>
#include <cstring>
#include <chrono>
#include <mutex>
#include <thread>

// Stands in for the draw and display backends so that the layer can be driven without a GPU. The
// service lambdas capture nothing and keep their state in one global: many append a named record
// to its call log, while others answer from values a test has set there. draw_fake_install resets
// much of that global and installs both service tables, so it runs before a test sets its answers.
// The log helpers share one mutex, because the presentation side and the pulse routine may run on
// different threads.
draw_fake g_draw_fake;

namespace {

std::mutex g_mutex;  // the swap and the vertical-blank routine may race

// Arguments a fake does not pass stay zero in the record. The push may reallocate the log, so a
// pointer obtained from last() does not survive a later note.
void note(const char* name, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0,
          std::vector<float> floats = {}) {
  std::lock_guard<std::mutex> hold(g_mutex);
  g_draw_fake.calls.push_back({name, a, b, c, d, std::move(floats)});
}

pilot_d3d8_draw_services make_fake() {
  pilot_d3d8_draw_services s;
  s.draw = [](uint32_t p, uint32_t f, uint32_t n) {
    note("draw", p, f, n);
    return int32_t(0);
  };
  s.draw_indexed = [](uint32_t p, uint32_t n, const uint16_t* i, int32_t base) {
    // The first index alone is kept, so the call needs at least one. A negative base is recorded
    // as its 32-bit pattern.
    note("draw_indexed", p, n, i[0], uint32_t(base));
    return int32_t(0);
  };
  s.draw_up = [](uint32_t p, uint32_t n, const void* data, uint32_t stride) {
    // Widened to size_t before multiplying, so a large count cannot wrap. Four vertices of 20
    // bytes become 20 floats.
    std::vector<float> f(size_t(n) * stride / 4);
    std::memcpy(f.data(), data, f.size() * 4);
    note("draw_up", p, n, stride, 0, std::move(f));
    return int32_t(0);
  };
  s.strip_batch_mode = [](int on) { note("strip_mode", uint32_t(on)); };
  s.fvf_vertex_size = draw_fake_fvf_size;
  s.fvf_layout = [](uint32_t fvf, uint32_t* inputs) {
    // The 192 bytes are 16 inputs of three words each. Word 0 describes the input and word 2 is
    // its byte offset, so the diffuse colour, input 3, starts right after a position of 16 or 12
    // bytes.
    std::memset(inputs, 0, 192);
    inputs[0] = (fvf & 0xF) == 4 ? 0x42 : 0x32;  // the position
    if (fvf & 0x40) inputs[3 * 3] = 0x40, inputs[3 * 3 + 2] = (fvf & 0xF) == 4 ? 16 : 12;
    return draw_fake_fvf_size(fvf);
  };
  s.sync_vertex_range = [](uint32_t native, const void*, uint32_t offset, uint32_t length) {
    note("sync", native, offset, length);
    return int32_t(0);
  };
  // Not noted in the log, so a test that compares the full list of call names does not see this
  // query.
  s.feedback_targets = []() -> uint32_t { return g_draw_fake.feedback; };
  s.texture_stage_supported = [](uint32_t kind, uint32_t, uint32_t) {
    note("stage_supported", kind);
    return 1;
  };
  s.set_point_params = [](const float*) { return 1; };
  s.set_screen_space_transform = [](uint32_t fvf, const float* offset, float scale, float bias) {
    note("screen_space", fvf, 0, 0, 0, {offset[0], offset[1], scale, bias});
    return int32_t(0);
  };
  s.bind_raster_constants = [](const float* scale, const float* bias) {
    note("raster", 0, 0, 0, 0, {scale[0], scale[1], scale[2], scale[3], bias[0], bias[1], bias[2], bias[3]});
    return int32_t(0);
  };
  s.bind_pretransformed = [](uint32_t fvf) {
    note("bind_pretransformed", fvf);
    return int32_t(0);
  };
  s.bind_screen_fog = [](uint32_t fvf, const float*, int immediate) {
    note("screen_fog", fvf, uint32_t(immediate));
    return int32_t(0);
  };
  s.bind_fvf_lit = [](uint32_t fvf) {
    note("bind_fvf_lit", fvf);
    return int32_t(0);
  };
  s.bind_fvf_blend = [](uint32_t fvf) {
    note("bind_fvf_blend", fvf);
    return int32_t(0);
  };
  s.bind_fixed = [](uint32_t native) {
    note("bind_fixed", native);
    return int32_t(0);
  };
  s.validate_fog = [](const float* scale, const float* offset) {
    // Recorded as window_grid, not under the service's own name; a lookup has to use that string.
    note("window_grid", 0, 0, 0, 0,
         {scale[0], scale[1], scale[2], scale[3], offset[0], offset[1], offset[2], offset[3]});
    return int32_t(0);
  };
  s.stream_plan = [](uint32_t* strides) {
    // 64 bytes are the 16 strides, one 32-bit word per stream, copied whatever the mask says.
    std::memcpy(strides, g_draw_fake.stream_strides, 64);
    return g_draw_fake.stream_mask;
  };
  s.program_reads_current = [](uint32_t native) {
    note("program_reads_current", native);
    return g_draw_fake.current_mask;
  };
  s.get_current_input = [](uint32_t reg, float* v) {
    // One register is four floats, 16 bytes. The register number must be below 16, the size of the
    // array.
    std::memcpy(v, g_draw_fake.current[reg], 16);
    return 1;
  };
  s.set_current_input = [](uint32_t reg, const float* v) {
    std::memcpy(g_draw_fake.current[reg], v, 16);
    return 1;
  };
  s.present = [] {
    note("present");
    return int32_t(0);
  };
  s.completion_drain = [] {
    note("drain");
    return ++g_draw_fake.submitted;
  };
  // 0 means complete and 1 pending. With completed set to 2, serial 2 answers 0 and serial 3
  // answers 1; the default of all ones completes each serial at once.
  s.completion_poll = [](uint64_t serial) { return serial <= g_draw_fake.completed ? 0 : 1; };
  s.completion_serial = [](uint32_t kind, uint32_t object) -> uint64_t {
    note("completion_serial", kind, object);
    return 7;
  };
  s.completion_submitted = [] { return g_draw_fake.submitted; };
  s.completion_event = [](uint64_t) -> host_handle { return nullptr; };
  s.capture_raster = [](uint8_t* pixels, uint32_t width, uint32_t height) {
    note("capture_raster", width, height);
    // A pattern that depends on position and seed: with seed 0, byte 40 is 280 mod 256 = 24.
    // Changing the seed shifts each byte by the same amount, so two captures can be told apart.
    for (size_t i = 0; i < size_t(width) * height * 4; ++i) pixels[i] = uint8_t(i * 7 + g_draw_fake.raster_seed);
    return int32_t(0);
  };
  s.reset = [](const uint32_t* p) {
    note("reset", p[0], p[1]);
    return g_draw_fake.reset_status;
  };
  s.bind_fixed_lighting = [](const uint8_t* snapshot) {
    // Copied out, so the test can inspect the snapshot after the draw has returned.
    g_draw_fake.lighting.assign(snapshot, snapshot + 1004);
    note("bind_lighting");
    return int32_t(0);
  };
  s.snapshot_constants = [](uint8_t* out) {
    // Each 16-byte register is filled with its own index. 3072 bytes make 192 registers, so the
    // index still fits in a byte.
    for (uint32_t i = 0; i < 3072; ++i) out[i] = uint8_t(i / 16);
  };
  s.prepare_reference = [](uint32_t native, const void* const*, uint32_t count, uint8_t* out) {
    // Each 208-byte block holds one repeated value, native plus its position: for native 5 the
    // second block is all 6.
    for (uint32_t i = 0; i < count * 208; ++i) out[i] = uint8_t(native + i / 208);
    return int32_t(0);
  };
  s.sample_texture_channel = [](uint32_t native, uint32_t step, uint8_t* out, uint32_t gw, uint32_t gh) {
    note("sample_channel", native, step, gw, gh);
    for (uint32_t i = 0; i < gw * gh; ++i) out[i] = uint8_t(native + i);
    return 1;
  };
  s.describe_targets = [](uint8_t* out) {
    for (uint32_t i = 0; i < 56; ++i) out[i] = uint8_t(0xA0 + i);
    return int32_t(0);
  };
  s.read_texture = [](uint32_t native, uint32_t level, uint8_t* out, uint32_t bytes) {
    note("read_texture", native, level, bytes);
    // The level is in the note but not in the pattern. Byte 2 of texture 3 is 0x32 at any level.
    for (uint32_t i = 0; i < bytes; ++i) out[i] = uint8_t(native * 16 + i);
    return int32_t(0);
  };
  s.reference_target_readback = [](uint32_t target, uint8_t* data, uint64_t capacity, uint32_t* shape) {
    if (target == 1) return int32_t(1);  // no depth target in the fake
    // The shape is written even when data is null, so a caller can ask for it before supplying a
    // buffer. A capacity below 8 leaves the buffer untouched and still returns 0.
    shape[0] = 2, shape[1] = 1, shape[2] = 28;
    if (data && capacity >= 8)
      for (uint32_t i = 0; i < 8; ++i) data[i] = uint8_t(0xC0 + i);
    return int32_t(0);
  };
  s.interpolation_rate = [] { return g_draw_fake.interpolation_rate; };
  s.interpolation_stats = [](uint64_t* sources, uint64_t* presents, uint32_t* history, uint32_t* width,
                             uint32_t* height) {
    *sources = 1, *presents = g_draw_fake.blended, *history = 2, *width = 640, *height = 480;
  };
  s.interpolation_ready = [] { return 1; };
  // Each tick raises the counter that interpolation_stats reports as its presents.
  s.interpolated_present_tick = [] {
    ++g_draw_fake.blended;
    return int32_t(0);
  };
  return s;
}

}  // namespace

size_t draw_fake::count(const std::string& name) const {
  std::lock_guard<std::mutex> hold(g_mutex);
  size_t n = 0;
  // Whole names are compared, so counting "draw" leaves out "draw_up" and "draw_indexed".
  for (const auto& c : calls) n += c.name == name;
  return n;
}

size_t draw_fake::wait_count() const {
  std::lock_guard<std::mutex> hold(g_mutex);
  return waits.size();
}

// Searches from the newest record back and returns null when there is no match. The pointer leads
// into the log itself and the lock is gone on return, so use it before the next recorded call or
// clear.
const draw_fake_call* draw_fake::last(const std::string& name) const {
  std::lock_guard<std::mutex> hold(g_mutex);
  for (size_t i = calls.size(); i-- > 0;)
    if (calls[i].name == name) return &calls[i];
  return nullptr;
}

// Format 0x44 gives 16 + 4 = 20, and 0x144 adds one texture coordinate set for 28. Bits outside
// these masks add nothing, so 0x12 gives 12.
uint32_t draw_fake_fvf_size(uint32_t fvf) {
  uint32_t n = (fvf & 0xF) == 4 ? 16 : 12;
  if (fvf & 0x40) n += 4;
  if (fvf & 0x80) n += 4;
  return n + 8 * ((fvf >> 8) & 0xF);
}

// The stream plan, current attributes, raster seed, lighting snapshot and idle-wait counters are
// not reset here, so a test that depends on them sets them itself or compares with an earlier
// reading.
void draw_fake_install() {
  g_draw_fake.calls.clear();
  g_draw_fake.now = 0;
  g_draw_fake.waits.clear();
  g_draw_fake.hold_waits = false;
  g_draw_fake.pulse = nullptr;
  g_draw_fake.pulse_arms = 0;
  g_draw_fake.submitted = 0;
  g_draw_fake.completed = ~0ull;
  g_draw_fake.reset_status = 0;
  g_draw_fake.feedback = 0;
  g_draw_fake.interpolation_rate = 0;
  g_draw_fake.blended = 0;
  const pilot_d3d8_draw_services s = make_fake();
  pilot_d3d8_install_draw_services(&s);
  const pilot_d3d8_display_services d{[] { return g_draw_fake.now.load(); },
                                      [](uint64_t deadline) {
                                        {
                                          // The lock is dropped before the sleep below. wait_count
                                          // takes the same mutex, and a test has to be able to see
                                          // that a held wait has begun.
                                          std::lock_guard<std::mutex> hold(g_mutex);
                                          g_draw_fake.waits.push_back(deadline);
                                        }
                                        while (g_draw_fake.hold_waits)
                                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                        // The clock moves forward only: at 100, a deadline of 60
                                        // leaves it at 100.
                                        if (g_draw_fake.now < deadline) g_draw_fake.now = deadline;
                                      },
                                      [](uint64_t epoch, uint32_t rate, pilot_d3d_pulse_routine routine) {
                                        g_draw_fake.pulse_epoch = epoch;
                                        g_draw_fake.pulse_rate = rate;
                                        // The routine is stored, not run; a test calls it through
                                        // this pointer when it wants a pulse.
                                        g_draw_fake.pulse = routine;
                                        ++g_draw_fake.pulse_arms;
                                      },
                                      [] {
                                        ++g_draw_fake.idle_waits;
                                        std::atomic<bool> taken{false};
                                        // A second thread has to try the lock, because an attempt
                                        // from the calling thread could not show whether that
                                        // thread itself holds it.
                                        std::thread other([&] {
                                          pilot_lock(pilot_d3d_device_lock());
                                          taken = true;
                                          pilot_unlock(pilot_d3d_device_lock());
                                        });
                                        // Gives the other thread 2000 sleeps of a millisecond,
                                        // roughly two seconds or more, before the wait counts as
                                        // made with the lock held.
                                        for (int i = 0; i < 2000 && !taken; ++i)
                                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                        if (taken) ++g_draw_fake.idle_waits_unlocked;
                                        // The thread refers to the local flag, so it must end
                                        // before this frame does.
                                        other.join();
                                      }};
  pilot_d3d8_install_display_services(&d);
}
