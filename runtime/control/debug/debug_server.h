// Local debug TCP server: its start-up entry and the guest memory reader
// its "read_memory" command uses.
#pragma once

#include <cstdint>

extern "C" {

using pilot_tcp_memory_reader = int (*)(uint32_t guest_address, void* buffer, uint32_t length);

// Installs the guest memory reader (null removes it).
void pilot_tcp_set_memory_reader(pilot_tcp_memory_reader reader);
pilot_tcp_memory_reader pilot_tcp_memory_reader_installed();

// Starts the server on 127.0.0.1:<port>. Null or empty text: no server, 0.
// A text that is not a decimal port 1..65535, a server that already runs,
// or a listener that cannot be opened: 1.
int pilot_tcp_start(const char* port_text);

// Parses a port text; 0 when it is not a decimal number in 1..65535.
uint32_t pilot_tcp_parse_port(const char* port_text);

}  // extern "C"
