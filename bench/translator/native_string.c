/* The bench's string programs as a native 32-bit Linux program: prints, per kernel, its
 * checksum and the nanoseconds of its best call with the given rounds. */
#include "native_driver.h"

u32 string_text(u32), string_copy(u32), string_fill(u32), string_search(u32), string_bytes(u32);

int main(int argc, char** argv) {
  static const char* names[5] = {"text", "copy", "fill", "search", "bytes"};
  u32 (*kernels[5])(u32) = {string_text, string_copy, string_fill, string_search, string_bytes};
  return run_kernels(argc, argv, "native_string", names, kernels, 5);
}
