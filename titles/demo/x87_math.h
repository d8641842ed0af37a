/* Double arithmetic and conversions of the demo title, compiled to x87 code; the
 * two kernels are shared with the native benchmark program. */
#ifndef PLOV_DEMO_X87_MATH_H
#define PLOV_DEMO_X87_MATH_H

#include "kernels.h"

/* A polynomial by Horner's rule over 256 points, and a square-root loop over 256
 * values, each `rounds` times; the result folds the final double into 32 bits. */
u32 kernel_x87_poly(u32 rounds);
u32 kernel_x87_sqrt(u32 rounds);
/* The demo's double results as text, one "name value" line each (values as the
 * hexadecimal bits of the double, or of the integer or float): their length. */
u32 demo_x87_text(char* out, u32 capacity);

#endif
