// Local debug TCP server ("quorvin.native-debug.v1"): a line-oriented port on
// 127.0.0.1 for test tools, with leased controller input, presented-frame
// screenshots, window resizes and guest memory reads.
//
// The port can inject input and read guest memory, so every connection must
// first send "token <hex>" with the per-session token the start-up line
// prints (and writes, mode 0600, to the token file in XDG_RUNTIME_DIR, else
// in a folder of its own, mode 0700, made in the temporary folder; the
// listening line names the file). Connections log in side by side, each with two seconds
// from its accept to send that whole line; lines that look like HTTP are
// refused (a browser page on this machine can reach loopback). Authenticated
// clients are served one at a time, in the order they logged in, and one that
// sends nothing for the idle time-out is closed so the next one is served.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {

using pilot_tcp_memory_reader = int (*)(uint32_t guest_address, void* buffer, uint32_t length);

// Installs the guest memory reader "read_memory" uses (null removes it).
void pilot_tcp_set_memory_reader(pilot_tcp_memory_reader reader);
pilot_tcp_memory_reader pilot_tcp_memory_reader_installed();

// Whether leased input reaches the title: the input sources answer (start-up
// installs their function); null when a lease is delivered, else the source
// whose answers stand in for every lease, which set_input, set_input_port and
// connect_input then name in their refusal. No function installed: leases
// are delivered.
using pilot_tcp_lease_refusal = const char* (*)();
void pilot_tcp_set_lease_refusal(pilot_tcp_lease_refusal refusal);
pilot_tcp_lease_refusal pilot_tcp_lease_refusal_installed();

// Starts the server on 127.0.0.1:<port>. Null or empty text: no server, 0.
// A text that is not a decimal port 1..65535, a server that already runs,
// or a listener that cannot be opened: 1.
int pilot_tcp_start(const char* port_text);
// Stops and destroys the server (also registered at exit).
void pilot_tcp_shutdown();

// Parses a port text; 0 when it is not a decimal number in 1..65535.
uint32_t pilot_tcp_parse_port(const char* port_text);

// The session token of the running server (empty before a start) and the
// file it was written to.
const char* pilot_tcp_session_token();
const char* pilot_tcp_token_path();

// For the input sources: the server runs; a port is in the connected mask;
// the leased state of a connected port (false when its lease ran out).
bool pilot_tcp_input_active();
bool pilot_tcp_port_connected(uint32_t port);
bool pilot_tcp_take_port_input(uint32_t port, uint8_t pad_state[18]);

// Presenter side.
void pilot_tcp_frame_presented();
bool pilot_tcp_take_resize(uint32_t* width, uint32_t* height);
uint64_t pilot_tcp_pending_screenshot();
void pilot_tcp_deliver_screenshot(uint64_t token, const void* rgba8, uint32_t width, uint32_t height, uint32_t status);

}  // extern "C"

// Helpers of the protocol, exposed for their tests.
std::string pilot_tcp_trim(const std::string& text);
bool pilot_tcp_parse_decimal(const std::string& text, uint32_t* value);
std::string pilot_tcp_base64(const void* data, size_t length);
std::string pilot_tcp_error_reply(const std::string& message);
// One request line of an authenticated connection -> its reply (empty: none).
std::string pilot_tcp_dispatch(const std::string& line);
// True for a line that opens an HTTP request or response.
bool pilot_tcp_is_http_line(const std::string& line);
