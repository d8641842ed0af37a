// The Direct3D 8 fixed-function vertex stage: its fog source and the 4 x 4
// matrix operations (row-major, row vectors, as Direct3D 8 multiplies).
#pragma once

#include <cstdint>

// 0: the fixed-function shader computes fog; 1: the vertex shader supplies it.
void d3d8_ffp_set_fog_source(uint32_t source);
uint32_t d3d8_ffp_fog_source();

// out = a x b; out may be either input.
void d3d8_ffp_matrix_multiply(float out[16], const float a[16], const float b[16]);
// The same product under the name the Direct3D 8 layer calls.
void d3d8_ffp_projection_viewport(float out[16], const float a[16], const float b[16]);
// General inverse by cofactors; a determinant below 1e-12 in magnitude gives
// the transpose (the matrix is taken as orthonormal). out may be m.
void d3d8_ffp_matrix_inverse(float out[16], const float m[16]);
