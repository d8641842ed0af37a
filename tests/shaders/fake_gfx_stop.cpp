// Stands in for the graphics backend's fatal stop: same report line and exit status.
#include <cstdio>
#include <cstdlib>

#include "shaders.h"

void pilot_gfx_stop(const char* message) {
  std::fprintf(stderr, "[D3D BACKEND STOP] %s\n", message);
  std::fflush(stderr);
  std::_Exit(2);
}
