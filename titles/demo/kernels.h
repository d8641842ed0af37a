/* Integer kernels of the demo title, shared with the native benchmark program. */
#ifndef PLOV_DEMO_KERNELS_H
#define PLOV_DEMO_KERNELS_H

typedef unsigned int u32;
typedef unsigned char u8;
typedef int i32;

u32 demo_crc32(const u8* p, u32 n);
u32 kernel_crc32(u32 rounds);
void demo_sort(u32* a, i32 lo, i32 hi);
u32 kernel_sort(u32 rounds);
u32 demo_search(const u8* hay, u32 n, const u8* needle, u32 m);
u32 kernel_search(u32 rounds);
u32 demo_interpret(const u8* code, u32 arg);
u32 kernel_interp(u32 rounds);
u32 demo_recurse(u32 n, u32 salt);
u32 kernel_recurse(u32 rounds);
u32 kernel_dispatch(u32 rounds);

#endif
