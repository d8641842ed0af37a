/* The bench's general x87 programs as a native 32-bit Linux program: prints, per
 * kernel, its checksum and the nanoseconds of its best call with the given rounds,
 * under the title thread's default control word (double precision, nearest); the
 * particle kernel loads its own. */
#include "native_driver.h"

u32 x87_physics(u32), x87_matrix(u32), x87_poly(u32), x87_convert(u32), x87_particles(u32);

int main(int argc, char** argv) {
  static const char* names[5] = {"physics", "matrix", "poly", "convert", "particles"};
  u32 (*kernels[5])(u32) = {x87_physics, x87_matrix, x87_poly, x87_convert, x87_particles};
  const unsigned short control = 0x027F;
  __asm__ volatile("fldcw %0" : : "m"(control));
  return run_kernels(argc, argv, "native_x87_general", names, kernels, 5);
}
