// The console's view of four controller ports: the nine entries the title's
// controller library is replaced by, the device-type records in guest
// memory, the port records and the open handles, and the polling schedule.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/control/input/input.h"
#include "runtime/control/input/input_records.h"
#include "runtime/core/fatal_stop.h"
#include "runtime/core/guest_context.h"
#include "runtime/core/runtime_locks.h"

namespace {

using namespace input_records;

// The values are the entry numbers pilot_input_serve_entry receives. They also index
// kArgumentBytes and observe_calls, so the order must match in all of these places.
enum : uint32_t {
  kInitDevices,
  kGetDevices,
  kGetDeviceChanges,
  kOpen,
  kClose,
  kGetCapabilities,
  kGetState,
  kSetState,
  kPoll,
  kEntryCount
};
// Stdcall argument bytes by entry number: a quarter of each value is the number of words read from
// the guest stack, and the whole value is popped on return. The 16 of kOpen fills the four-word
// argument array in pilot_input_serve_entry; a larger value needs a larger array.
constexpr uint32_t kArgumentBytes[kEntryCount] = {8, 4, 12, 16, 4, 8, 8, 8, 4};

// Handles count up from here and are not reused after a close, so a closed handle stays invalid.
// The range holds 0xFFFFFF of them before open_device stops.
constexpr uint32_t kFirstHandle = 0xC5000001u;
constexpr uint32_t kHandleLimit = 0xC6000000u;
constexpr uint64_t kTicksPerMs = 10000;
constexpr uint64_t kHoldOff = 5000000;       // 0.5 s before the first poll
constexpr uint64_t kRemovedRetry = 2500000;  // 250 ms after a removal

// One port's connection as the last poll left it. generation rises by one at each new connection
// and is kept through a removal, while packets restarts, so the first poll of a connection yields
// packet 1.
struct port_record {
  uint8_t state[PILOT_PAD_STATE_BYTES];
  uint32_t packets;
  uint32_t generation;
  uint64_t next_poll;
  uint32_t connected;
};

// An open handle, with its own copy of the port's last packet number and state. Polls refresh the
// copy only while the generation matches, so after a removal it keeps the last state of its own
// connection. A handle value of 0 marks a free slot.
struct handle_record {
  uint32_t handle;
  uint32_t port;
  uint32_t generation;
  uint32_t packet;
  uint8_t state[PILOT_PAD_STATE_BYTES];
  uint8_t polling[POLLING_BYTES];
};

// Everything here is used under the lock while an entry is served. The event pump lives outside
// because it is loaded before the lock is taken.
struct input_globals {
  pilot_runtime_lock lock = PTHREAD_MUTEX_INITIALIZER;
  pilot_input_descriptors descriptors{};
  port_record ports[PILOT_INPUT_PORTS]{};
  handle_record handles[PILOT_INPUT_PORTS]{};
  uint32_t next_handle = kFirstHandle;
  bool initialised = false;
  // The most gamepad handles that may be open at once. It stays at 4 unless the XInitDevices table
  // names the gamepad class; a count of 0 there makes any open that gets as far as the slot search
  // fail with out of memory.
  uint32_t capacity = 4;
  // The time before which no port is polled; 0 once that time has passed.
  uint64_t hold_off = 0;
  // observation log
  int observe = -1;
  uint32_t observe_calls[kEntryCount]{};
  uint32_t observe_lines = 0;
  uint8_t observe_last_state[PILOT_PAD_STATE_BYTES]{};
};

input_globals g;
std::atomic<pilot_input_event_pump> g_event_pump{nullptr};

uint32_t read_u32(uint32_t address) { return pilot_guest_read_u32(address); }
void write_u32(uint32_t address, uint32_t value) { pilot_guest_write_u32(address, value); }

// The gamepad class's device-type record.
uint32_t gamepad_record() { return g.descriptors.gamepad; }

// The changed bit is raised along with the connected bit, so a pad pulled and put back between two
// looks still shows up although its connected bit looks the same.
void set_mask_bits(uint32_t port) {
  const uint32_t record = gamepad_record();
  write_u32(record + DEVICE_CONNECTED, read_u32(record + DEVICE_CONNECTED) | (1u << port));
  write_u32(record + DEVICE_CHANGED, read_u32(record + DEVICE_CHANGED) | (1u << port));
}

// The limit comes from fits_below for the record's size. A 22-byte state record gives 0xFFFFFFEB:
// at 0xFFFFFFEA its last byte is 0xFFFFFFFF, one address higher it would wrap.
void check_buffer(uint32_t address, uint32_t limit) {
  if (address == 0 || address >= limit) pilot_stop("invalid input buffer", address);
}

// Clears the hold-off the first time the clock reaches it, so later calls pass without a
// comparison.
bool poll_allowed(uint64_t now) {
  if (g.hold_off != 0) {
    if (now < g.hold_off) return false;
    g.hold_off = 0;
  }
  return true;
}

// next_poll starts at 0, so the first call after the hold-off polls the port at once. Until a poll
// is due, callers work with the state already stored.
void poll_if_due(uint32_t port, uint64_t now) {
  if (!poll_allowed(now)) return;
  if (now >= g.ports[port].next_poll) pilot_input_poll_port(port, now);
}

// Does not return null: an unknown handle stops the run. Zero is refused before the search because
// free slots hold 0 and would match.
handle_record* find_handle(uint32_t handle) {
  if (handle != 0)
    for (handle_record& h : g.handles)
      if (h.handle == handle) return &h;
  pilot_stop("invalid or closed input handle", handle);
}

// Both tests are needed. A handle opened in generation 1 stays dead when the pad returns as
// generation 2, and the title has to open the port again.
bool live(const handle_record& h) {
  const port_record& p = g.ports[h.port];
  return p.connected && p.generation == h.generation;
}

uint64_t now_ticks() { return pilot_interrupt_time(); }

// What an entry hands back: result goes to EAX, a nonzero error goes to the title's SetLastError,
// and data with its length serves the observation log alone.
struct entry_result {
  uint32_t result = 0;
  uint32_t error = 0;
  const uint8_t* data = nullptr;
  uint32_t data_length = 0;
};

entry_result init_devices(const uint32_t* a) {
  if (g.initialised) pilot_stop("repeated XInitDevices is unqualified", 0);
  const uint32_t count = a[0], table = a[1];
  if (count > 3) pilot_stop("unqualified input preallocation table", count);
  // The sum is taken in 64 bits because a table near the top of the address space would wrap in 32
  // bits and pass. Three entries take 24 bytes, so 0xFFFFFFE8 is the last address that fits them.
  if (count != 0 && (table == 0 || uint64_t(table) + uint64_t(count) * PREALLOCATION_BYTES > 0x100000000ull))
    pilot_stop("invalid input buffer", table);
  bool seen[3] = {};
  // Highest handle count accepted for classes 0, 1 and 2.
  static constexpr uint32_t limits[3] = {4, 8, 1};
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t entry = table + PREALLOCATION_BYTES * i;
    const uint32_t descriptor = read_u32(entry + PREALLOCATION_TYPE), n = read_u32(entry + PREALLOCATION_COUNT);
    const uint32_t cls = pilot_input_device_class(descriptor);
    if (cls == 3) pilot_stop("absent input class preallocation is unqualified", descriptor);
    if (seen[cls]) pilot_stop("duplicate input preallocation class", descriptor);
    seen[cls] = true;
    if (n > limits[cls]) pilot_stop("unqualified input preallocation count", n);
    // Counts for the other two classes are checked against their limits but not kept.
    if (cls == 0) g.capacity = n;
  }
  // Called for its check alone: it stops unless the absent class's record is still all zero.
  pilot_input_device_class(g.descriptors.absent);
  for (uint32_t d : {g.descriptors.gamepad, g.descriptors.class1, g.descriptors.class2})
    for (uint32_t w = 0; w < DEVICE_BYTES; w += 4) write_u32(d + w, 0);
  const uint64_t now = now_ticks();
  // The bound is the largest 64-bit value less kHoldOff, so the addition below cannot wrap.
  if (now > 0xFFFFFFFFFFB3B4BFull) pilot_stop("input enumeration clock overflow", 0);
  g.hold_off = now + kHoldOff;
  g.initialised = true;
  std::fprintf(stderr, "[INPUT INIT] native-host enumeration=pending capacity=%u MU=0 IR=0\n", g.capacity);
  return {};
}

entry_result get_devices(const uint32_t* a) {
  const uint32_t descriptor = a[0];
  const uint32_t cls = pilot_input_device_class(descriptor);
  entry_result r;
  // The absent class reports mask 0, with no poll and no write to its record.
  if (cls != 3) {
    pilot_input_poll_due(now_ticks());
    r.result = read_u32(descriptor + DEVICE_CONNECTED);
    // Taking the mask counts as a look: a following XGetDeviceChanges reports only what happens
    // after this point.
    write_u32(descriptor + DEVICE_CHANGED, 0);
    write_u32(descriptor + DEVICE_PREVIOUS, r.result);
  }
  std::fprintf(stderr, "[INPUT DEVICES] type=%08x mask=%x\n", descriptor, r.result);
  return r;
}

entry_result get_device_changes(const uint32_t* a) {
  const uint32_t descriptor = a[0], insertions = a[1], removals = a[2];
  // Checked before the class is known, because the absent class also gets both masks written.
  for (uint32_t address : {insertions, removals})
    if (address == 0 || address >= fits_below(4)) pilot_stop("invalid input buffer", address);
  const uint32_t cls = pilot_input_device_class(descriptor);
  entry_result r;
  if (cls == 3) {
    write_u32(insertions, 0);
    write_u32(removals, 0);
    return r;
  }
  pilot_input_poll_due(now_ticks());
  const uint32_t c = read_u32(descriptor + DEVICE_CONNECTED), h = read_u32(descriptor + DEVICE_CHANGED),
                 p = read_u32(descriptor + DEVICE_PREVIOUS);
  // A port is inserted if it is connected now and either was not at the last look or has changed
  // since; removals mirror this. A pad on port 0 pulled and replugged between looks has c=1, h=1,
  // p=1 and appears in both masks. One plugged in and pulled again has c=0, h=1, p=0 and appears
  // in neither.
  const uint32_t in = c & (~p | h), out = p & (~c | h);
  write_u32(insertions, in);
  write_u32(removals, out);
  write_u32(descriptor + DEVICE_CHANGED, 0);
  write_u32(descriptor + DEVICE_PREVIOUS, c);
  r.result = (in | out) != 0 ? 1 : 0;
  return r;
}

entry_result open_device(const uint32_t* a) {
  const uint32_t descriptor = a[0], port = a[1], slot = a[2], parameters = a[3];
  const uint32_t cls = pilot_input_device_class(descriptor);
  if (cls == 3) pilot_stop("absent input class open is unqualified", descriptor);
  if (cls != 0 && cls != 2) return {0, PILOT_INPUT_INVALID_PARAMETER};
  if (cls == 2 || port >= PILOT_INPUT_PORTS || slot != 0) return {0, PILOT_INPUT_NOT_CONNECTED};
  const uint64_t now = now_ticks();
  // Polls even when next_poll lies ahead, so the open judges the port as it is now. During the
  // hold-off there is no poll, the port is still unconnected and the open fails.
  if (poll_allowed(now)) pilot_input_poll_port(port, now);
  port_record& p = g.ports[port];
  if (!p.connected) return {0, PILOT_INPUT_NOT_CONNECTED};
  uint32_t used = 0;
  handle_record* free_slot = nullptr;
  for (handle_record& h : g.handles) {
    if (h.handle == 0) {
      if (!free_slot) free_slot = &h;
      continue;
    }
    // Handles left from earlier connections count as well: with a capacity of 1, a replugged pad
    // cannot be opened until its old handle is closed.
    ++used;
    if (h.port == port && h.generation == p.generation) return {0, PILOT_INPUT_SHARING_VIOLATION};
  }
  if (!free_slot || used >= g.capacity) return {0, PILOT_INPUT_OUT_OF_MEMORY};
  // These defaults apply when the title passes no parameters; otherwise its four bytes replace
  // them all.
  uint8_t polling[POLLING_BYTES] = {};
  polling[POLLING_MODE] = POLLING_AUTO;
  polling[POLLING_INTERVAL] = POLLING_DEFAULT_INTERVAL;
  if (parameters != 0) {
    if (parameters >= fits_below(POLLING_BYTES)) pilot_stop("invalid input buffer", parameters);
    std::memcpy(polling, pilot_guest_ptr(parameters), POLLING_BYTES);
    if ((polling[POLLING_MODE] != POLLING_AUTO && polling[POLLING_MODE] != POLLING_AUTO_WITH_OUTPUT) ||
        polling[POLLING_RESERVED] != 0)
      pilot_stop("unqualified manual/reserved input polling mode", parameters);
  }
  uint8_t gamepad[PILOT_PAD_STATE_BYTES];
  uint32_t motors = 0;
  // The values are discarded; the call confirms that a usable gamepad answers. It comes before the
  // slot is written, so a failure leaves the slot free.
  const uint32_t caps = pilot_input_read_capabilities(port, gamepad, &motors);
  if (caps == PILOT_INPUT_NOT_SUPPORTED) pilot_stop("host peripheral is not a qualified gamepad", port);
  if (caps != 0) {
    if (caps == PILOT_INPUT_NOT_CONNECTED) pilot_input_mark_removed(port);
    return {0, caps};
  }
  if (g.next_handle >= kHandleLimit) pilot_stop("input handle identity exhausted", g.next_handle);
  handle_record& h = *free_slot;
  h.handle = g.next_handle++;
  h.port = port;
  h.generation = p.generation;
  // Starting from the port's latest poll gives the first XInputGetState real data even if no new
  // poll is due by then.
  h.packet = p.packets;
  std::memcpy(h.state, p.state, PILOT_PAD_STATE_BYTES);
  std::memcpy(h.polling, polling, POLLING_BYTES);
  std::fprintf(stderr, "[INPUT OPEN] port=%u handle=%08x interval=%u\n", port, h.handle, polling[POLLING_INTERVAL]);
  return {h.handle, 0};
}

entry_result close_device(const uint32_t* a) {
  handle_record* h = find_handle(a[0]);
  // Rumble is stopped only for a live handle; a stale one must not silence a pad that has since
  // been opened through a new handle. The slot is freed either way.
  if (live(*h)) {
    const uint32_t code = pilot_input_set_state(h->port, 0, 0);
    if (code == PILOT_INPUT_NOT_CONNECTED)
      pilot_input_mark_removed(h->port);
    else if (code != 0)
      pilot_stop("controller close could not stop rumble", code);
  }
  *h = handle_record{};
  return {};
}

// The record a served entry returned, for the observation log.
uint8_t g_record_copy[CAPS_BYTES > STATE_BYTES ? CAPS_BYTES : STATE_BYTES];

entry_result get_capabilities(const uint32_t* a) {
  handle_record* h = find_handle(a[0]);
  const uint32_t record = a[1];
  check_buffer(record, fits_below(CAPS_BYTES));
  poll_if_due(h->port, now_ticks());
  uint8_t* out = pilot_guest_ptr(record);
  entry_result r;
  if (live(*h)) {
    // A live handle's record is cleared first, so a failed query leaves zeros apart from the
    // subtype. For a dead handle only the two reserved bytes below are written.
    std::memset(out, 0, CAPS_BYTES);
    out[CAPS_SUBTYPE] = CAPS_SUBTYPE_GAMEPAD;
    uint8_t gamepad[PILOT_PAD_STATE_BYTES];
    uint32_t motors = 0;
    const uint32_t code = pilot_input_read_capabilities(h->port, gamepad, &motors);
    if (code == PILOT_INPUT_NOT_SUPPORTED) pilot_stop("unqualified host controller capabilities", h->port);
    if (code == 0) {
      std::memcpy(out + CAPS_GAMEPAD, gamepad, PILOT_PAD_STATE_BYTES);
      std::memcpy(out + CAPS_MOTORS, &motors, 4);
    } else if (code == PILOT_INPUT_NOT_CONNECTED) {
      pilot_input_mark_removed(h->port);
    }
    r.result = code;
  } else {
    r.result = PILOT_INPUT_NOT_CONNECTED;
  }
  out[CAPS_RESERVED] = 0;
  out[CAPS_RESERVED + 1] = 0;
  if (r.result == 0) {
    std::memcpy(g_record_copy, out, CAPS_BYTES);
    r.data = g_record_copy;
    r.data_length = CAPS_BYTES;
  }
  return r;
}

entry_result get_state(const uint32_t* a) {
  handle_record* h = find_handle(a[0]);
  const uint32_t record = a[1];
  check_buffer(record, fits_below(STATE_BYTES));
  poll_if_due(h->port, now_ticks());
  uint8_t* out = pilot_guest_ptr(record);
  // The record is filled before liveness is judged, so a dead handle returns its last packet and
  // state together with the not-connected result.
  std::memcpy(out + STATE_PACKET, &h->packet, 4);
  std::memcpy(out + STATE_GAMEPAD, h->state, PILOT_PAD_STATE_BYTES);
  entry_result r;
  r.result = live(*h) ? 0 : PILOT_INPUT_NOT_CONNECTED;
  if (r.result == 0) {
    std::memcpy(g_record_copy, out, STATE_BYTES);
    r.data = g_record_copy;
    r.data_length = STATE_BYTES;
  }
  return r;
}

entry_result set_state(const uint32_t* a) {
  handle_record* h = find_handle(a[0]);
  const uint32_t record = a[1];
  check_buffer(record, fits_below(FEEDBACK_BYTES));
  if (read_u32(record + FEEDBACK_EVENT) != 0)
    pilot_stop("input feedback event handles are unqualified", read_u32(record + FEEDBACK_EVENT));
  poll_if_due(h->port, now_ticks());
  uint8_t* out = pilot_guest_ptr(record);
  out[FEEDBACK_REPORT_ID] = 0;
  out[FEEDBACK_REPORT_LENGTH] = FEEDBACK_RUMBLE_REPORT_LENGTH;
  uint16_t left, right;
  std::memcpy(&left, out + FEEDBACK_LEFT_MOTOR, 2);
  std::memcpy(&right, out + FEEDBACK_RIGHT_MOTOR, 2);
  entry_result r;
  if (live(*h)) {
    r.result = pilot_input_set_state(h->port, left, right);
    if (r.result == PILOT_INPUT_NOT_CONNECTED) pilot_input_mark_removed(h->port);
  } else {
    pilot_input_mark_removed(h->port);
    r.result = PILOT_INPUT_NOT_CONNECTED;
  }
  // The title finds the same code in the record's status word as in EAX.
  write_u32(record + FEEDBACK_STATUS, r.result);
  return r;
}

entry_result poll_device(const uint32_t* a) {
  handle_record* h = find_handle(a[0]);
  poll_if_due(h->port, now_ticks());
  return {live(*h) ? 0u : PILOT_INPUT_NOT_CONNECTED, 0};
}

// Prints the first 8 calls of each entry, then only XInputGetState calls whose pad bytes differ
// from the last ones seen, with 128 lines at most in total. It must run under the lock, as it uses
// the shared counters and the record copy.
void observe(uint32_t entry, const uint32_t* a, uint32_t caller, const entry_result& r) {
  if (g.observe < 0) {
    const char* text = std::getenv("PLOV_PILOT_INPUT_OBSERVE");
    g.observe = text && std::strcmp(text, "1") == 0;
  }
  if (!g.observe || g.observe_lines >= 128) return;
  const uint32_t call = ++g.observe_calls[entry];
  bool print = call <= 8;
  if (entry == kGetState && r.data && r.result == 0) {
    // The packet number is left out of the comparison because it rises with each successful poll,
    // even when the pad is untouched.
    const bool changed = std::memcmp(g.observe_last_state, r.data + STATE_GAMEPAD, PILOT_PAD_STATE_BYTES) != 0;
    std::memcpy(g.observe_last_state, r.data + STATE_GAMEPAD, PILOT_PAD_STATE_BYTES);
    print = print || changed;
  }
  if (!print) return;
  ++g.observe_lines;
  char hex[2 * sizeof g_record_copy + 1] = {};
  for (uint32_t i = 0; i < r.data_length; ++i) std::snprintf(hex + 2 * i, 3, "%02x", r.data[i]);
  std::fprintf(stderr, "[INPUT OBSERVE] call=%u caller=%08x arg0=%08x arg1=%08x result=%08x error=%u data=%s\n", entry,
               caller, a[0], kArgumentBytes[entry] > 4 ? a[1] : 0, r.result, r.error, hex);
}

}  // namespace

extern "C" {

void pilot_input_set_descriptors(const pilot_input_descriptors* descriptors) { g.descriptors = *descriptors; }
const pilot_input_descriptors* pilot_input_installed_descriptors() { return &g.descriptors; }

void pilot_input_set_event_pump(pilot_input_event_pump pump) { g_event_pump.store(pump); }
pilot_input_event_pump pilot_input_installed_event_pump() { return g_event_pump.load(); }

uint32_t pilot_input_device_class(uint32_t descriptor) {
  const pilot_input_descriptors& d = g.descriptors;
  // Zero is refused first, since descriptors that were not set are 0 and would match.
  if (descriptor == 0) pilot_stop("unqualified input device class", descriptor);
  if (descriptor == d.gamepad) return 0;
  if (descriptor == d.class1) return 1;
  if (descriptor == d.class2) return 2;
  if (descriptor == d.absent) {
    for (uint32_t w = 0; w < DEVICE_BYTES; w += 4)
      if (read_u32(descriptor + w) != 0) pilot_stop("absent input class state changed outside its owner", descriptor);
    return 3;
  }
  pilot_stop("unqualified input device class", descriptor);
}

void pilot_input_mark_removed(uint32_t port) {
  port_record& p = g.ports[port];
  // A port already marked removed must not raise its changed bit again after a look has cleared
  // it.
  if (!p.connected) return;
  p.connected = 0;
  const uint32_t record = gamepad_record();
  write_u32(record + DEVICE_CONNECTED, read_u32(record + DEVICE_CONNECTED) & ~(1u << port));
  write_u32(record + DEVICE_CHANGED, read_u32(record + DEVICE_CHANGED) | (1u << port));
}

void pilot_input_poll_port(uint32_t port, uint64_t now) {
  port_record& p = g.ports[port];
  uint8_t state[PILOT_PAD_STATE_BYTES] = {};
  const uint32_t code = pilot_input_read_state(port, state);
  if (code == 0) {
    if (!p.connected) {
      if (p.generation == 0xFFFFFFFFu) pilot_stop("input connection generation exhausted", port);
      ++p.generation;
      p.connected = 1;
      // Reset before the increment below.
      p.packets = 0;
      set_mask_bits(port);
    }
    // Analog buttons below 32 are noise on the console's pads.
    for (int i = 2; i < 10; ++i)
      if (state[i] < 32) state[i] = 0;
    ++p.packets;
    std::memcpy(p.state, state, PILOT_PAD_STATE_BYTES);
    // Used while no current handle is open on the port. Otherwise that handle's interval applies;
    // open_device allows one per connection, so at most one matches.
    uint64_t interval_ms = 8;
    for (handle_record& h : g.handles) {
      if (h.handle == 0 || h.port != port || h.generation != p.generation) continue;
      h.packet = p.packets;
      std::memcpy(h.state, state, PILOT_PAD_STATE_BYTES);
      // An interval of 0 becomes 1 ms, which keeps next_poll ahead of now. The default of 8 gives
      // 80000 ticks.
      interval_ms = h.polling[POLLING_INTERVAL] == 0 ? 1 : h.polling[POLLING_INTERVAL];
    }
    p.next_poll = now + interval_ms * kTicksPerMs;
  } else if (code == PILOT_INPUT_NOT_CONNECTED) {
    pilot_input_mark_removed(port);
    p.next_poll = now + kRemovedRetry;
  } else {
    pilot_stop("host controller poll failed", code);
  }
}

void pilot_input_poll_due(uint64_t now) {
  for (uint32_t port = 0; port < PILOT_INPUT_PORTS; ++port) poll_if_due(port, now);
}

void pilot_input_serve_entry(uint32_t entry, title_host_function last_error) {
  if (entry >= kEntryCount) pilot_stop("unknown input boundary", entry);
  if (pilot_input_event_pump pump = g_event_pump.load()) pump();
  pilot_guest_context& ctx = pilot_guest_ctx;
  const uint32_t esp = ctx.esp;
  const uint32_t caller = read_u32(esp);
  uint32_t a[4] = {};
  // The word at esp is the return address, so the arguments begin 4 bytes above it.
  for (uint32_t i = 0; i < kArgumentBytes[entry] / 4; ++i) a[i] = read_u32(esp + 4 + 4 * i);

  pilot_lock(&g.lock);
  if (entry != kInitDevices && !g.initialised) pilot_stop("input used before initialization", entry);
  entry_result r;
  switch (entry) {
    case kInitDevices:
      r = init_devices(a);
      break;
    case kGetDevices:
      r = get_devices(a);
      break;
    case kGetDeviceChanges:
      r = get_device_changes(a);
      break;
    case kOpen:
      r = open_device(a);
      break;
    case kClose:
      r = close_device(a);
      break;
    case kGetCapabilities:
      r = get_capabilities(a);
      break;
    case kGetState:
      r = get_state(a);
      break;
    case kSetState:
      r = set_state(a);
      break;
    default:
      r = poll_device(a);
      break;
  }
  observe(entry, a, caller, r);
  // Released before SetLastError is called, so that the title's own code does not run with the
  // input lock held.
  pilot_unlock(&g.lock);

  if (r.error != 0) {
    // The title's SetLastError(error) as a guest stdcall: it pops its argument.
    const uint32_t before = ctx.esp;
    // Pushes the error and then a zero return address, 8 bytes in all. A stdcall callee pops both,
    // so esp must be back at its old value afterwards.
    ctx.esp -= 4;
    write_u32(ctx.esp, r.error);
    ctx.esp -= 4;
    write_u32(ctx.esp, 0);
    last_error();
    if (ctx.esp != before) pilot_stop("input LastError callback ABI mismatch", ctx.esp);
  }
  // Set after the callback, which may leave its own value in EAX.
  ctx.eax = r.result;
  // Pops the return address and the arguments, for XInputOpen 4 + 16 = 20 bytes.
  ctx.esp += 4 + kArgumentBytes[entry];
}

}  // extern "C"
