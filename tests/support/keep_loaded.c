/* Preloaded into every process of the sanitizer preset's tests: libraries are
   never unloaded, so that what a system library (a Vulkan or OpenGL driver,
   Xlib, ...) still holds at exit stays reachable from its data instead of
   being reported as a leak with a stack in an unmapped module. */
#include <dlfcn.h>

int dlclose(void* handle) {
  (void)handle;
  return 0;
}
