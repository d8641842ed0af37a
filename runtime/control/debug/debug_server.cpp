// Local debug TCP server start-up (see debug_server.h).
//
// This program has no debug command set yet: a port names a server that is
// not here, so the start refuses it with its reason instead of listening
// without answering.
#include "runtime/control/debug/debug_server.h"

#include <cstdio>

namespace {
pilot_tcp_memory_reader g_reader = nullptr;
}

extern "C" {

void pilot_tcp_set_memory_reader(pilot_tcp_memory_reader reader) { g_reader = reader; }
pilot_tcp_memory_reader pilot_tcp_memory_reader_installed() { return g_reader; }

uint32_t pilot_tcp_parse_port(const char* text) {
  if (!text || !*text) return 0;
  uint32_t port = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    port = port * 10 + uint32_t(*p - '0');
    if (port > 65535) return 0;
  }
  return port;
}

int pilot_tcp_start(const char* port_text) {
  if (!port_text || !*port_text) return 0;
  if (pilot_tcp_parse_port(port_text) == 0) return 1;
  std::fprintf(stderr, "[NATIVE TCP] debug command server is not part of this program\n");
  return 1;
}

}  // extern "C"
