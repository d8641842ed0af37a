// Input sources: which host device answers a port, chosen once from the
// environment, with the debug server's leases and the camera inversion laid
// over it, and every answer routed through the session journal or the
// diagnostic input file.
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/control/debug/debug_server.h"
#include "runtime/control/input/input.h"
#include "runtime/control/input/input_internal.h"
#include "runtime/control/session_journal.h"
#include "runtime/core/host/host_platform.h"

namespace {

// Filled in by select_source under call_once and only read after that, so readers need no lock.
// The control block and the replay have no flag here, because source_read asks those modules
// whether they are open. An unknown word leaves each source flag false, and reads then answer
// PILOT_INPUT_NOT_SUPPORTED.
struct source_selection {
  bool keyboard = false, none = false, tcp = false, sdl = false, automatic = false;
  bool invert_x = false, invert_y = false;
};
source_selection g_source;
std::once_flag g_selected;

// Unset, empty and "0" mean off and "1" means on. Other values stop the program, so a mistyped
// option is not taken for off.
bool flag_option(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value || std::strcmp(value, "0") == 0) return false;
  if (std::strcmp(value, "1") == 0) return true;
  std::fprintf(stderr, "[PILOT INPUT STOP] invalid camera inversion option %s\n", name);
  std::exit(2);
}

// The word of PLOV_PILOT_INPUT; one of 24 characters or more, an empty one or
// none is "auto".
const char* source_word() {
  const char* value = std::getenv("PLOV_PILOT_INPUT");
  return (value && *value && std::strlen(value) < 24) ? value : "auto";
}

void select_source() {
  g_source.invert_x = flag_option("PLOV_PILOT_CAMERA_INVERT_X");
  g_source.invert_y = flag_option("PLOV_PILOT_CAMERA_INVERT_Y");
  if (g_source.invert_x || g_source.invert_y)
    std::fprintf(stderr, "[INPUT MOD] player=1 camera-invert-horizontal=%u camera-invert-vertical=%u\n",
                 unsigned(g_source.invert_x), unsigned(g_source.invert_y));
  const char* word = source_word();
  g_source.keyboard = std::strcmp(word, "keyboard") == 0;
  g_source.none = std::strcmp(word, "none") == 0;
  g_source.tcp = std::strcmp(word, "tcp") == 0;
  // Checked at selection because the tcp source has no device behind it: without a listener, port
  // 0 would stay neutral for good.
  if (g_source.tcp && !pilot_tcp_input_active()) {
    std::fprintf(stderr, "[PILOT INPUT STOP] TCP controller requires an active listener\n");
    std::exit(2);
  }
  const bool automatic = std::strcmp(word, "auto") == 0;
  if (automatic || std::strcmp(word, "sdl") == 0) {
    g_source.automatic = automatic;
    // Automatic selection takes whichever controller SDL offers, while "sdl" passes on the
    // configured GUID. If that variable is unset the call gets null and answers
    // PILOT_INPUT_INVALID_PARAMETER, which stops the program below.
    const uint32_t code = pilot_sdl_input_start(automatic ? "auto" : std::getenv("PLOV_PILOT_INPUT_GUID"));
    if (code == 0) {
      g_source.sdl = true;
    } else if (code == PILOT_INPUT_NOT_SUPPORTED && automatic) {
      g_source.automatic = false;
    } else {
      std::fprintf(stderr, "[PILOT INPUT STOP] invalid SDL controller configuration error=%u\n", code);
      std::exit(2);
    }
  } else if (std::strcmp(word, "control") == 0) {
    pilot_input_control_open();
  } else if (std::strcmp(word, "replay") == 0) {
    pilot_input_replay_load();
  }
}

void ensure_selected() { std::call_once(g_selected, select_source); }

// A pad with its buttons packed in one word, before pad_to_guest spreads them out. The sticks are
// left x, left y, right x, right y, the order in which they are copied out.
struct host_pad {
  uint16_t buttons;
  uint8_t left_trigger, right_trigger;
  int16_t sticks[4];
};

// Builds the 18-byte pad used throughout: digital bits in byte 0, zero in byte 1, six pressure
// buttons in 2 to 7, triggers in 8 and 9, and four 16-bit sticks from 10. For buttons = 0x1010,
// out[0] becomes 0x10 and out[2] becomes 255.
void pad_to_guest(const host_pad& h, uint8_t out[18]) {
  std::memset(out, 0, 18);
  out[0] = uint8_t(h.buttons & 0xFF);
  // The position in this array fixes the output byte: 0x1000 goes to byte 2 and 0x0200 to byte 7.
  static constexpr uint16_t analog_bits[6] = {0x1000, 0x2000, 0x4000, 0x8000, 0x0100, 0x0200};
  for (int i = 0; i < 6; ++i) out[2 + i] = (h.buttons & analog_bits[i]) ? 255 : 0;
  out[8] = h.left_trigger;
  out[9] = h.right_trigger;
  std::memcpy(out + 10, h.sticks, 8);
}

// Opposite keys held together cancel to 0. The negative end is -32767, so both directions have the
// same size.
int16_t axis(bool plus, bool minus) { return plus == minus ? 0 : plus ? 32767 : -32767; }

void keyboard_pad(uint8_t out[18]) {
  // The key state is not tied to a window, so keys count only while the foreground window belongs
  // to this process. Otherwise typing in another program would move the pad; with no foreground
  // window the pad is neutral.
  bool focused = false;
  if (void* window = host_foreground_window()) {
    uint32_t pid = 0;
    host_window_thread_process_id(window, &pid);
    focused = pid == host_current_process_id();
  }
  auto down = [&](int key) { return focused && (host_get_async_key_state(key) & 0x8000) != 0; };
  static constexpr struct {
    int key;
    uint16_t bit;
  } table[] = {{38, 0x0001}, {40, 0x0002}, {37, 0x0004},  {39, 0x0008},  {13, 0x0010},  {8, 0x0020},
               {32, 0x1000}, {16, 0x2000}, {'Q', 0x4000}, {'E', 0x8000}, {'1', 0x0100}, {'2', 0x0200}};
  host_pad h{};
  for (const auto& row : table)
    if (down(row.key)) h.buttons |= row.bit;
  h.sticks[0] = axis(down('D'), down('A'));
  h.sticks[1] = axis(down('W'), down('S'));
  h.sticks[2] = axis(down('L'), down('J'));
  h.sticks[3] = axis(down('I'), down('K'));
  h.left_trigger = down('Z') ? 255 : 0;
  h.right_trigger = down('C') ? 255 : 0;
  pad_to_guest(h, out);
}

void full_capability(uint8_t gamepad[18], uint16_t digital) {
  std::memset(gamepad, 0, 18);
  std::memcpy(gamepad, &digital, 2);
  std::memset(gamepad + 2, 255, 16);
}

// Asks the sources in a fixed order, and the first one in use answers. Apart from SDL, which
// judges the port itself, they serve port 0 alone.
uint32_t source_read(uint32_t port, uint8_t state[18]) {
  std::memset(state, 0, 18);
  // Leased input has already been taken in read_port, so what is left for this source is a neutral
  // pad on port 0.
  if (g_source.tcp) return port == 0 ? 0 : PILOT_INPUT_NOT_CONNECTED;
  if (g_source.none) return PILOT_INPUT_NOT_CONNECTED;
  if (g_source.sdl) {
    const uint32_t code = pilot_sdl_input_state(port, state);
    // Under automatic selection a missing controller falls through to the keyboard. With "sdl"
    // chosen by name, the missing controller is itself the answer.
    if (!(g_source.automatic && code == PILOT_INPUT_NOT_CONNECTED)) return code;
    std::memset(state, 0, 18);
  }
  if (pilot_input_control_opened()) return port == 0 ? pilot_input_control_read(state) : PILOT_INPUT_NOT_CONNECTED;
  if (pilot_input_replay_loaded()) return port == 0 ? pilot_input_replay_read(state) : PILOT_INPUT_NOT_CONNECTED;
  if (g_source.keyboard || g_source.automatic) {
    if (port != 0) return PILOT_INPUT_NOT_CONNECTED;
    keyboard_pad(state);
    return 0;
  }
  return PILOT_INPUT_NOT_SUPPORTED;
}

// The debug server's lease comes first; a port it has connected reads as a
// neutral pad when the source has nothing there.
uint32_t read_port(uint32_t port, uint8_t state[18]) {
  ensure_selected();
  // A lease answers before the source is touched, so a replay whose clock has not started stays
  // unstarted while leases are being served.
  if (pilot_tcp_take_port_input(port, state)) return 0;
  const uint32_t code = source_read(port, state);
  if (code == PILOT_INPUT_NOT_CONNECTED && !g_source.none && pilot_tcp_port_connected(port)) {
    std::memset(state, 0, 18);
    return 0;
  }
  return code;
}

// -32768 has no positive counterpart in 16 bits, so it becomes 32767 instead of wrapping back to
// itself.
int16_t negate(int16_t v) { return v == -32768 ? 32767 : int16_t(-v); }

// Inverts the right stick, held in sticks[2] and sticks[3], after read_port has settled the
// source. Debug server leases on port 0 are therefore inverted too: a leased vertical value of
// 12000 comes out as -12000.
uint32_t read_with_mods(uint32_t port, uint8_t state[18]) {
  const uint32_t code = read_port(port, state);
  if (port == 0 && code == 0) {
    int16_t sticks[4];
    // The copy through an array avoids reading 16-bit values in place from a byte buffer that need
    // not be aligned for them.
    std::memcpy(sticks, state + 10, 8);
    if (g_source.invert_x) sticks[2] = negate(sticks[2]);
    if (g_source.invert_y) sticks[3] = negate(sticks[3]);
    std::memcpy(state + 10, sticks, 8);
  }
  return code;
}

// Reports what the chosen source could send, in the layout of a pad state with each supported
// field at its maximum. The order of the sources must agree with source_read, or a port could
// describe one device and read another.
uint32_t source_capabilities(uint32_t port, uint8_t gamepad[18], uint32_t* motors) {
  *motors = 0;
  std::memset(gamepad, 0, 18);
  if (g_source.none) return PILOT_INPUT_NOT_CONNECTED;
  if (g_source.sdl) {
    const uint32_t code = pilot_sdl_input_capabilities(port, gamepad, motors);
    if (!(g_source.automatic && code == PILOT_INPUT_NOT_CONNECTED)) return code;
  }
  const bool replay = pilot_input_replay_loaded();
  if (g_source.keyboard || g_source.automatic || replay) {
    if (port != 0) return PILOT_INPUT_NOT_CONNECTED;
    if (replay) {
      uint8_t state[18];
      // A replay can be in a disconnected row, so the current state decides whether there is a pad
      // to describe. This is a full read: it can start the replay clock or consume a marker.
      if (uint32_t code = read_port(0, state)) return code;
    }
    full_capability(gamepad, replay ? 0x00FF : 0x003F);
    return 0;
  }
  if (pilot_input_control_opened() || g_source.tcp) {
    if (port != 0) return PILOT_INPUT_NOT_CONNECTED;
    full_capability(gamepad, 0x00FF);
    return 0;
  }
  return PILOT_INPUT_NOT_SUPPORTED;
}

// Lays the debug server's connection over the source's answer as read_port does for states, so a
// port that reads as a neutral pad also has capabilities.
uint32_t capabilities(uint32_t port, uint8_t gamepad[18], uint32_t* motors) {
  ensure_selected();
  const uint32_t code = source_capabilities(port, gamepad, motors);
  if (code == PILOT_INPUT_NOT_CONNECTED && !g_source.none && pilot_tcp_port_connected(port)) {
    full_capability(gamepad, 0x00FF);
    *motors = 0;
    return 0;
  }
  return code;
}

// For a pad without motors: switching both off succeeds, since there is nothing to do, and other
// strengths are not supported.
uint32_t rumble_answer(uint16_t left, uint16_t right) { return (left | right) ? PILOT_INPUT_NOT_SUPPORTED : 0; }

uint32_t source_set_state(uint32_t port, uint16_t left, uint16_t right) {
  ensure_selected();
  if (g_source.none) return PILOT_INPUT_NOT_CONNECTED;
  if (g_source.sdl) {
    const uint32_t code = pilot_sdl_input_rumble(port, left, right);
    // With a controller chosen by name SDL has the final word, except on a port the debug server
    // keeps connected. Under automatic selection a missing controller goes on to the check for the
    // keyboard pad.
    if (!g_source.automatic) {
      if (code == PILOT_INPUT_NOT_CONNECTED && pilot_tcp_port_connected(port)) return rumble_answer(left, right);
      return code;
    }
    if (code != PILOT_INPUT_NOT_CONNECTED) return code;
  }
  if (!pilot_input_control_opened() && !pilot_input_replay_loaded() && !g_source.keyboard && !g_source.automatic &&
      !g_source.tcp)
    return PILOT_INPUT_NOT_SUPPORTED;
  uint8_t state[18];
  // The pad bytes are thrown away; the read is there to learn whether the port is connected. It
  // goes through read_port, so it has the same effects on a replay as an ordinary read.
  const uint32_t code = read_port(port, state);
  if (code == 0 || (code == PILOT_INPUT_NOT_CONNECTED && pilot_tcp_port_connected(port)))
    return rumble_answer(left, right);
  return code;
}

constexpr uint32_t kTagState = 5, kTagCapabilities = 6, kTagSetState = 7;

}  // namespace

extern "C" {

// Returns why a lease would not be read, or null if nothing stands in its way. The session replay
// and the diagnostic playback are tested first because they answer without reaching read_port. The
// word is read from the environment and not from g_source, so this works before a source has been
// selected.
const char* pilot_input_lease_refusal() {
  if (pilot_session_mode() == pilot_session_mode_replay) return "the session replay (PLOV_PILOT_SESSION_REPLAY)";
  if (pilot_diag_input_plays_back()) return "the diagnostic input replay (PLOV_PILOT_DIAGNOSTIC_REPLAY)";
  // No source opens a port under "none", so a lease is never read.
  if (std::strcmp(source_word(), "none") == 0) return "no pad (PLOV_PILOT_INPUT=none)";
  return nullptr;
}

// The session journal takes precedence over the diagnostic file, and the live source is read only
// when neither is playing back. On a nonzero result the live and journal paths leave the caller's
// state untouched.
uint32_t pilot_input_read_state(uint32_t port, uint8_t state[18]) {
  const uint32_t mode = pilot_session_mode();
  if (mode != pilot_session_mode_off) {
    // Four bytes of result code and 18 of pad, with the last two left zero.
    uint8_t payload[24] = {};
    if (mode == pilot_session_mode_record) {
      const uint32_t code = read_with_mods(port, payload + 4);
      std::memcpy(payload, &code, 4);
    }
    // Both modes go through this call, and the result is then taken from the payload and not from
    // the device. The guest is thus given exactly what the journal call leaves there.
    pilot_session_observe(kTagState, port, payload, sizeof payload);
    uint32_t code;
    std::memcpy(&code, payload, 4);
    if (code == 0) std::memcpy(state, payload + 4, 18);
    return code;
  }
  const uint32_t diag = pilot_diag_input_mode();
  if (diag == pilot_diag_playback) return pilot_diag_input_playback(1, port, 0, state, 18);
  uint8_t live[18] = {};
  const uint32_t code = read_with_mods(port, live);
  if (diag == pilot_diag_recording) {
    // A failed read may have left bytes behind; clearing them keeps the recorded answer the same
    // for the same code.
    if (code != 0) std::memset(live, 0, 18);
    pilot_diag_input_record(1, port, code, 0, live, 18);
  }
  if (code == 0) std::memcpy(state, live, 18);
  return code;
}

uint32_t pilot_input_read_capabilities(uint32_t port, uint8_t gamepad[18], uint32_t* motors) {
  const uint32_t mode = pilot_session_mode();
  if (mode != pilot_session_mode_off) {
    // The code is at 0, the pad at 4 and the motors at 22, which leaves two spare zero bytes. The
    // motors sit unaligned, so they are moved with memcpy.
    uint8_t payload[28] = {};
    if (mode == pilot_session_mode_record) {
      uint32_t m = 0;
      const uint32_t code = capabilities(port, payload + 4, &m);
      std::memcpy(payload, &code, 4);
      std::memcpy(payload + 22, &m, 4);
    }
    pilot_session_observe(kTagCapabilities, port, payload, sizeof payload);
    uint32_t code;
    std::memcpy(&code, payload, 4);
    if (code == 0) {
      std::memcpy(gamepad, payload + 4, 18);
      std::memcpy(motors, payload + 22, 4);
    }
    return code;
  }
  const uint32_t diag = pilot_diag_input_mode();
  // The diagnostic form carries the code separately, so its payload is just 18 pad bytes and 4 for
  // the motors. Writer and player must keep that layout in step.
  uint8_t payload[22] = {};
  uint32_t code;
  if (diag == pilot_diag_playback) {
    code = pilot_diag_input_playback(2, port, 0, payload, 22);
  } else {
    uint32_t m = 0;
    code = capabilities(port, payload, &m);
    std::memcpy(payload + 18, &m, 4);
    if (diag == pilot_diag_recording) {
      if (code != 0) std::memset(payload, 0, sizeof payload);
      pilot_diag_input_record(2, port, code, 0, payload, 22);
    }
  }
  if (code == 0) {
    std::memcpy(gamepad, payload, 18);
    std::memcpy(motors, payload + 18, 4);
  }
  return code;
}

uint32_t pilot_input_set_state(uint32_t port, uint16_t left, uint16_t right) {
  const uint32_t mode = pilot_session_mode();
  if (mode != pilot_session_mode_off) {
    // Packs the request into one key. Port 1 with left 0x1234 and right 0x00FF gives 0x100FF1234.
    // The diagnostic path passes the port on its own, so its argument holds the two strengths
    // alone.
    const uint64_t argument = uint64_t(port) << 32 | uint64_t(right) << 16 | left;
    // Motors are driven while recording but not during a session replay, which passes 0 as the
    // live answer.
    const uint64_t live = mode == pilot_session_mode_record ? source_set_state(port, left, right) : 0;
    return uint32_t(pilot_session_observe_u64(kTagSetState, argument, live));
  }
  const uint32_t diag = pilot_diag_input_mode();
  const uint32_t argument = uint32_t(right) << 16 | left;
  if (diag == pilot_diag_playback) return pilot_diag_input_playback(3, port, argument, nullptr, 0);
  const uint32_t code = source_set_state(port, left, right);
  if (diag == pilot_diag_recording) pilot_diag_input_record(3, port, code, argument, nullptr, 0);
  return code;
}

}  // extern "C"
