// Under the sanitizer build: Mesa's software Vulkan driver (with its LLVM JIT),
// the Vulkan loader and the X11/D-Bus stack keep allocations for the life of
// the process, reached only through JIT frames that the fast unwinder cannot
// name, so no suppression can single them out. Leak checking is off for these
// programs; address and undefined-behaviour checks stay on.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
