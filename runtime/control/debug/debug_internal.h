// Shared between the debug server's listener and its command set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

using pilot_tcp_command_handler = std::function<std::string(const std::string& arguments)>;
using pilot_tcp_ring_handler = std::function<std::string(uint32_t count)>;

// Enters the eight commands through `add` (word, handler).
void pilot_tcp_register_commands(const std::function<void(const char*, pilot_tcp_command_handler)>& add);
// True while the server runs.
bool pilot_tcp_server_running();
