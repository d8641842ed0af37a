/* The demo title's frames: a 640x480 device, and for a few frames a clear, a
 * fan textured from a 4x4 texture of one colour, a quad and two strips (one
 * draw after the other, which the runtime may batch) of flat colours, all
 * drawn with the fixed-function pipeline from pre-transformed vertices, a
 * quad through a vertex program of its own, a
 * clear of a small viewport, and a present. Every colour covers a rectangle,
 * so a frame's pixels can be stated exactly:
 *
 *   whole target      DEMO_CLEAR_COLOUR
 *   (80,60)-(240,180)  the fan, DEMO_TEXTURE_COLOUR (white diffuse modulated
 *                      by the texture)
 *   (400,60)-(560,180) the quad, DEMO_QUAD_COLOUR
 *   (400,300)-(500,380) the viewport clear, DEMO_VIEWPORT_COLOUR
 *   (80,300)-(160,380) and (200,300)-(280,380) two strips, DEMO_STRIP_COLOUR
 *   (292,92)-(308,108) and (332,132)-(348,148) two point sprites of 16
 *                      pixels from a vertex buffer, DEMO_POINT_COLOUR
 *   (80,200)-(240,270) two triangles from the same vertex buffer,
 *                      DEMO_BUFFER_COLOUR
 *   (400,200)-(560,270) a quad through the demo's vertex program, which
 *                      takes its colour from a constant, DEMO_PROGRAM_COLOUR
 *
 * Without a display the device is not created and the title goes on without
 * frames. Integer arithmetic only: floats are written as their IEEE bits. */
#include "kernels.h"

/* The console library's Direct3D entries (console.S); those without a result
 * leave EAX as it was. */
u32 __attribute__((stdcall)) Direct3D_CreateDevice(u32 adapter, u32 type, u32 window, u32 behaviour,
                                                   const u32* parameters, u32* device);
u32 __attribute__((stdcall)) D3DDevice_Clear(u32 count, const void* rects, u32 flags, u32 colour, u32 z, u32 stencil);
u32 __attribute__((stdcall)) D3DDevice_SetViewport(const u32* viewport);
void __attribute__((stdcall)) D3DDevice_SetVertexShader(u32 handle);
void __attribute__((stdcall)) D3DDevice_SetTextureStageStateNotInline(u32 stage, u32 state, u32 value);
void __attribute__((stdcall)) D3DDevice_DrawVerticesUP(u32 type, u32 count, const void* data, u32 stride);
u32 __attribute__((stdcall)) D3DDevice_CreateTexture(u32 width, u32 height, u32 levels, u32 usage, u32 format, u32 pool,
                                                     u32* texture);
void __attribute__((stdcall)) D3DDevice_SetTexture(u32 stage, u32 texture);
void __attribute__((stdcall)) D3DTexture_LockRect(u32 texture, u32 level, u32* locked, const void* rect, u32 flags);
u32 __attribute__((stdcall)) D3DDevice_Swap(u32 flags);
void __attribute__((stdcall)) D3DDevice_SetRenderStateNotInline(u32 state, u32 value);
u32 __attribute__((stdcall)) D3DDevice_CreateVertexBuffer(u32 length, u32 usage, u32 fvf, u32 pool, u32* buffer);
void __attribute__((stdcall)) D3DVertexBuffer_Lock(u32 buffer, u32 offset, u32 size, u32* data, u32 flags);
void __attribute__((stdcall)) D3DDevice_SetStreamSource(u32 stream, u32 buffer, u32 stride);
void __attribute__((stdcall)) D3DDevice_DrawVertices(u32 type, u32 first, u32 count);
u32 __attribute__((stdcall)) D3DDevice_CreateVertexShader(const u32* declaration, const u32* function, u32* handle,
                                                          u32 usage);
void __attribute__((stdcall)) D3DDevice_SetVertexShaderConstant(u32 reg, const void* data, u32 count);

#define DEMO_DRAW_FRAMES 3u
#define DEMO_CLEAR_COLOUR 0xFF203040u
#define DEMO_TEXTURE_COLOUR 0xFFE01010u
#define DEMO_WHITE 0xFFFFFFFFu
#define DEMO_QUAD_COLOUR 0xFF1020E0u
#define DEMO_VIEWPORT_COLOUR 0xFF10E020u
#define DEMO_STRIP_COLOUR 0xFFE0E010u
#define DEMO_POINT_COLOUR 0xFFF080C0u
#define DEMO_BUFFER_COLOUR 0xFF40C0C0u
/* The program's constant colour (1, 0.25, 0.75, 1) as a window pixel. */
#define DEMO_PROGRAM_COLOUR 0xFFFF40BFu

#define FVF_XYZRHW_DIFFUSE 0x44u
#define FVF_XYZRHW_DIFFUSE_TEX1 0x144u
#define FORMAT_X8R8G8B8 7u /* swizzled; one colour reads the same in any texel order */
#define TEXTURE_SIDE 4u
#define PRIMITIVE_POINTS 1u
#define PRIMITIVE_TRIANGLES 5u
#define PRIMITIVE_STRIP 6u
#define PRIMITIVE_FAN 7u
#define PRIMITIVE_QUADS 8u
#define CLEAR_TARGET 0xF0u
#define CLEAR_DEPTH_STENCIL 3u
#define STAGE_COLOROP 12u
#define STAGE_ALPHAOP 16u
#define OP_SELECTARG1 2u /* the first argument: the texture at stage 0 */
#define OP_SELECTARG2 3u /* the second argument: the diffuse colour at stage 0 */
#define OP_MODULATE 4u
/* Render states in the library's numbering. */
#define STATE_POINT_SIZE 106u
#define STATE_POINT_SPRITE 108u

#define F_ONE 0x3F800000u
#define F_HALF 0x3F000000u
#define F_SIXTEEN 0x41800000u
#define F_QUARTER 0x3E800000u
#define F_THREE_QUARTERS 0x3F400000u

/* x, y, z, 1/w, diffuse. */
struct demo_vertex {
  u32 x, y, z, rhw, colour;
};
#define V(x, y, c) {x, y, F_HALF, F_ONE, c}

/* x, y, z, 1/w, diffuse, u, v. */
struct demo_textured_vertex {
  u32 x, y, z, rhw, colour, u, v;
};
#define T(x, y, u, v) {x, y, F_HALF, F_ONE, DEMO_WHITE, u, v}
static const struct demo_textured_vertex fan[4] = {
    T(0x42A00000u, 0x42700000u, 0, 0), T(0x43700000u, 0x42700000u, F_ONE, 0), T(0x43700000u, 0x43340000u, F_ONE, F_ONE),
    T(0x42A00000u, 0x43340000u, 0, F_ONE)};
static const struct demo_vertex quad[4] = {
    V(0x43C80000u, 0x42700000u, DEMO_QUAD_COLOUR), V(0x440C0000u, 0x42700000u, DEMO_QUAD_COLOUR),
    V(0x440C0000u, 0x43340000u, DEMO_QUAD_COLOUR), V(0x43C80000u, 0x43340000u, DEMO_QUAD_COLOUR)};

/* Two strips in strip order: top left, top right, bottom left, bottom right. */
static const struct demo_vertex strips[2][4] = {
    {V(0x42A00000u, 0x43960000u, DEMO_STRIP_COLOUR), V(0x43200000u, 0x43960000u, DEMO_STRIP_COLOUR),
     V(0x42A00000u, 0x43BE0000u, DEMO_STRIP_COLOUR), V(0x43200000u, 0x43BE0000u, DEMO_STRIP_COLOUR)},
    {V(0x43480000u, 0x43960000u, DEMO_STRIP_COLOUR), V(0x438C0000u, 0x43960000u, DEMO_STRIP_COLOUR),
     V(0x43480000u, 0x43BE0000u, DEMO_STRIP_COLOUR), V(0x438C0000u, 0x43BE0000u, DEMO_STRIP_COLOUR)}};

/* The vertex buffer: two points, each the centre of a sprite, then a
 * rectangle as a list of two triangles. */
#define BUFFER_POINTS 0u
#define BUFFER_TRIANGLES 2u
static const struct demo_vertex buffered[8] = {
    V(0x43960000u, 0x42C80000u, DEMO_POINT_COLOUR),  V(0x43AA0000u, 0x430C0000u, DEMO_POINT_COLOUR),
    V(0x42A00000u, 0x43480000u, DEMO_BUFFER_COLOUR), V(0x43700000u, 0x43480000u, DEMO_BUFFER_COLOUR),
    V(0x42A00000u, 0x43870000u, DEMO_BUFFER_COLOUR), V(0x43700000u, 0x43480000u, DEMO_BUFFER_COLOUR),
    V(0x43700000u, 0x43870000u, DEMO_BUFFER_COLOUR), V(0x42A00000u, 0x43870000u, DEMO_BUFFER_COLOUR)};

/* The vertex program's input: v0, four floats of stream 0. */
static const u32 program_declaration[3] = {0x20000000u, 0x40420000u, 0xFFFFFFFFu};
/* The program, two instructions of four words after its header (type 0x2078,
 * length 2): oPos = v0 (window coordinates), oD0 = c[96], the constant the
 * title sets as register 0. */
static const u32 program_function[9] = {0x00022078u, 0,           0x0020001Bu, 0x0836006Cu, 0x0000F800u,
                                        0,           0x002C001Bu, 0x0C36006Cu, 0x0000F819u};
static const u32 program_colour[4] = {F_ONE, F_QUARTER, F_THREE_QUARTERS, F_ONE};
/* The program's quad: x, y, z, w in window coordinates. */
static const u32 program_quad[4][4] = {{0x43C80000u, 0x43480000u, 0, F_ONE},
                                       {0x440C0000u, 0x43480000u, 0, F_ONE},
                                       {0x440C0000u, 0x43870000u, 0, F_ONE},
                                       {0x43C80000u, 0x43870000u, 0, F_ONE}};

/* 640x480 X8R8G8B8, one back buffer, no multisampling, discard, a D24S8
 * depth buffer, one present a refresh. */
static const u32 presentation[17] = {640, 480, 7, 1, 0x11, 1, 0, 0, 1, 0x2A, 0, 0, 1, 0, 0, 0, 0};
static const u32 full_viewport[6] = {0, 0, 640, 480, 0, F_ONE};
static const u32 small_viewport[6] = {400, 300, 100, 80, 0, F_ONE};

volatile u32 demo_draw_frames;  /* frames presented */
volatile u32 demo_draw_failure; /* the first failing result */

static u32 check(u32 result) {
  if (result && !demo_draw_failure) demo_draw_failure = result;
  return result;
}

/* The fan's texture: TEXTURE_SIDE square texels of DEMO_TEXTURE_COLOUR,
 * written through a lock of its one level (the console needs no unlock). */
static u32 make_texture(void) {
  u32 texture = 0, locked[2] = {0, 0}; /* pitch, texels */
  if (check(D3DDevice_CreateTexture(TEXTURE_SIDE, TEXTURE_SIDE, 1, 0, FORMAT_X8R8G8B8, 0, &texture)) || !texture)
    return 0;
  D3DTexture_LockRect(texture, 0, locked, 0, 0);
  for (u32 y = 0; y < TEXTURE_SIDE; ++y)
    for (u32 x = 0; x < TEXTURE_SIDE; ++x) ((volatile u32*)(locked[1] + y * locked[0]))[x] = DEMO_TEXTURE_COLOUR;
  return texture;
}

/* A vertex buffer holding `bytes` of `data`, written through a lock. */
static u32 make_vertex_buffer(const void* data, u32 bytes, u32 fvf) {
  u32 buffer = 0, locked = 0;
  if (check(D3DDevice_CreateVertexBuffer(bytes, 0, fvf, 0, &buffer)) || !buffer) return 0;
  D3DVertexBuffer_Lock(buffer, 0, bytes, &locked, 0);
  if (!locked) return 0;
  for (u32 i = 0; i < bytes / 4; ++i) ((volatile u32*)locked)[i] = ((const u32*)data)[i];
  return buffer;
}

/* The colour and alpha operations of stage 0. */
static void stage_ops(u32 colour, u32 alpha) {
  D3DDevice_SetTextureStageStateNotInline(0, STAGE_COLOROP, colour);
  D3DDevice_SetTextureStageStateNotInline(0, STAGE_ALPHAOP, alpha);
}

void demo_draw_play(void) {
  u32 device = 0;
  if (Direct3D_CreateDevice(0, 1, 0, 0, presentation, &device) != 0 || !device) return; /* no display */
  const u32 texture = make_texture();
  const u32 vertex_buffer = make_vertex_buffer(buffered, sizeof buffered, FVF_XYZRHW_DIFFUSE);
  u32 program = 0;
  if (check(D3DDevice_CreateVertexShader(program_declaration, program_function, &program, 0)) || !program) return;
  if (!texture || !vertex_buffer) return;
  for (u32 frame = 0; frame < DEMO_DRAW_FRAMES; ++frame) {
    check(D3DDevice_SetViewport(full_viewport));
    check(D3DDevice_Clear(0, 0, CLEAR_TARGET | CLEAR_DEPTH_STENCIL, DEMO_CLEAR_COLOUR, F_ONE, 0));
    D3DDevice_SetVertexShader(FVF_XYZRHW_DIFFUSE_TEX1);
    D3DDevice_SetTexture(0, texture);
    stage_ops(OP_MODULATE, OP_SELECTARG1);
    D3DDevice_DrawVerticesUP(PRIMITIVE_FAN, 4, fan, sizeof fan[0]);
    D3DDevice_SetTexture(0, 0);
    stage_ops(OP_SELECTARG2, OP_SELECTARG2);
    D3DDevice_SetVertexShader(FVF_XYZRHW_DIFFUSE);
    D3DDevice_DrawVerticesUP(PRIMITIVE_QUADS, 4, quad, sizeof quad[0]);
    for (u32 i = 0; i < 2; ++i) D3DDevice_DrawVerticesUP(PRIMITIVE_STRIP, 4, strips[i], sizeof strips[i][0]);
    /* Point lists come from vertex buffers; sprites of 16 pixels, then the
     * plain one-pixel points again. */
    D3DDevice_SetRenderStateNotInline(STATE_POINT_SIZE, F_SIXTEEN);
    D3DDevice_SetRenderStateNotInline(STATE_POINT_SPRITE, 1);
    D3DDevice_SetStreamSource(0, vertex_buffer, sizeof buffered[0]);
    D3DDevice_DrawVertices(PRIMITIVE_POINTS, BUFFER_POINTS, 2);
    D3DDevice_SetRenderStateNotInline(STATE_POINT_SPRITE, 0);
    D3DDevice_SetRenderStateNotInline(STATE_POINT_SIZE, F_ONE);
    D3DDevice_DrawVertices(PRIMITIVE_TRIANGLES, BUFFER_TRIANGLES, 6);
    D3DDevice_SetVertexShader(program);
    D3DDevice_SetVertexShaderConstant(0, program_colour, 1);
    D3DDevice_DrawVerticesUP(PRIMITIVE_QUADS, 4, program_quad, sizeof program_quad[0]);
    check(D3DDevice_SetViewport(small_viewport));
    check(D3DDevice_Clear(0, 0, CLEAR_TARGET, DEMO_VIEWPORT_COLOUR, F_ONE, 0));
    D3DDevice_Swap(0);
    ++demo_draw_frames;
  }
}
