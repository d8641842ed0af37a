/* SSE vector and matrix routines of the demo title, shared with the native benchmark
 * program and with the demo's process test, which runs them natively to check what
 * the translated title reports. */
#ifndef PLOV_DEMO_SSE_MATH_H
#define PLOV_DEMO_SSE_MATH_H

#include "kernels.h"

/* 64 vectors through a 4x4 matrix, `rounds` times; the XOR of every lane's bits. */
u32 kernel_sse_matrix(u32 rounds);
/* Diffuse lighting of 64 normals under a turning light, `rounds` times; the bits of
 * the summed intensity. */
u32 kernel_sse_light(u32 rounds);
/* Writes the routines' results as one line of text ("[SSE] ..."); returns its length
 * (at most `size` - 1 bytes, NUL-terminated). */
u32 sse_math_report(char* text, u32 size);

#endif
