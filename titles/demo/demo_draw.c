/* The demo title's frames: a 640x480 device showing one scene, animated for
 * about three seconds (DEMO_SCENE_FRAMES at the display's 60 presents a
 * second) and then still for its last DEMO_STILL_FRAMES, which the title
 * leaves on show while it reads the pad. Each frame draws every path of the
 * console's Direct3D that the demo exercises, one rectangle each, so that a
 * frame's pixels can be stated exactly (tests/road/demo_frames.py holds the
 * same rectangles as its model):
 *
 *   whole target        DEMO_CLEAR_COLOUR
 *   (80,60)-(240,180)   a fan in user memory, textured from a 4x4 texture of
 *                       one colour, DEMO_TEXTURE_COLOUR (white diffuse
 *                       modulated by the texture), its texels written
 *                       through a lock of its surface
 *   (400,60)-(560,180)  a quad, DEMO_QUAD_COLOUR
 *   (80,300)-(160,380) and (200,300)-(280,380)  two strips, one draw after the
 *                       other (the runtime may batch them), DEMO_STRIP_COLOUR
 *   (292,92)-(308,108) and (332,132)-(348,148)  two point sprites of 16
 *                       pixels from a vertex buffer, DEMO_POINT_COLOUR
 *   (80,200)-(240,270)  two triangles from the same vertex buffer,
 *                       DEMO_BUFFER_COLOUR
 *   (400,200)-(560,270) a quad through the demo's vertex program, which takes
 *                       its colour from a constant, DEMO_PROGRAM_COLOUR
 *   (400,300)-(500,380) a clear of a small viewport, DEMO_VIEWPORT_COLOUR
 *   (90,400)-(150,460)  two triangles drawn through an index buffer with a
 *                       base vertex of 4, DEMO_INDEXED_COLOUR; the buffer's
 *                       first four vertices, which only a wrong base would
 *                       draw, lie at (310,310)-(370,370)
 *   (170,400)-(230,460) an immediate-mode quad (Begin, vertex data, End),
 *                       DEMO_IMMEDIATE_COLOUR
 *   (250,400)-(310,460) a white quad drawn while push-buffer commands the
 *                       title wrote itself mask all but green: the clear's
 *                       red and blue with full green, DEMO_MASKED_COLOUR
 *   (330,400)-(390,460) the 4x4 texture through a pixel shader of one
 *                       combiner stage that multiplies it by a constant the
 *                       title sets, DEMO_SHADED_COLOUR
 *   (410,400)-(470,460) a 64x64 texture that the title drew into as a render
 *                       target (cleared to DEMO_TARGET_LEFT, its right half
 *                       drawn DEMO_TARGET_RIGHT) at the end of the frame
 *                       before, sampled: the left 30 pixels DEMO_TARGET_LEFT,
 *                       the right 30 DEMO_TARGET_RIGHT (black in the first
 *                       frame, before anything was drawn into it)
 *   (490,390)-(550,450) a quad of untransformed positions and normals lit by
 *                       the fixed-function pipeline: one directional light
 *                       straight on, the material's diffuse colour,
 *                       DEMO_LIT_COLOUR
 *   (570,390)-(630,450) a 4x4 texture of DEMO_SURFACE_COLOUR whose header and
 *                       texels the title made itself in contiguous memory (a
 *                       stand-alone surface), released with that memory once
 *                       the last frame is drawn
 *
 * and along the top of the still frames, states set through their own
 * entries (the animated frames leave them out, so that the first frame
 * needs no more pipelines than before):
 *
 *   (80,10)-(140,50)    DEMO_ADDED_COLOUR added onto the clear: blending of
 *                       one and one, set by render-state packets
 *   (160,10)-(220,50)   a quad wound counter-clockwise, DEMO_CULL_COLOUR,
 *                       drawn with culling off
 *   (240,10)-(300,50)   a quad wound clockwise under clockwise culling: the
 *                       clear colour
 *   (320,10)-(380,50)   the texture factor DEMO_FACTOR_COLOUR, selected by
 *                       the first texture stage
 *   (400,10)-(460,50)   the 4x4 texture through the second of two sets of
 *                       coordinates, from -1 to 2, under border addressing:
 *                       its colour in the middle third, DEMO_BORDER_COLOUR
 *                       around it
 *   (480,10)-(540,50)   DEMO_NEAR_COLOUR at depth 0.25, in front of a quad of
 *                       DEMO_FAR_COLOUR at 0.75 the depth test hides; the
 *                       right half DEMO_UNTESTED_COLOUR at 0.75, drawn with
 *                       the depth test off
 *   (560,10)-(620,50)   DEMO_VBLANK_COLOUR once the title's vertical-blank
 *                       callback has counted a blank
 *
 * and on the left of the still frames, (10,70)-(60,170), the stencil test:
 * its left half marked 1 under a quad of DEMO_STENCIL_MARKED_COLOUR, then a
 * quad over the whole drawn where the stencil is 0 (the right half,
 * DEMO_STENCIL_RIGHT_COLOUR) whose failing left half has its stencil
 * replaced by 0, so that a quad of DEMO_STENCIL_LEFT_COLOUR over the left
 * half passes the same test; a last quad over the right half, tested
 * against 1, is hidden.
 *
 * Between the animated and the still frames the title waits until the GPU
 * is done with the fan's texture (BlockUntilNotBusy) and resets the display
 * with the same presentation parameters; each still frame waits for a
 * vertical blank first. After them the title sets the identity gamma ramp
 * (the one the device starts with, so that no presented pixel changes),
 * reads it back, describes its back buffer and prints what it found in a
 * "[DEMO GAMMA]" line. At its end (demo_draw_end) the title gives its
 * surfaces back and releases the device, which its last release tears down.
 *
 * While the scene is animated a square of DEMO_MOVER_SIZE pixels, whose
 * colour changes with it, crosses (260,200)-(380,240) and back; the still
 * frames leave it out.
 *
 * Without a display the device is not created and the title goes on without
 * frames. Integer arithmetic only: floats are written as their IEEE bits. */
#include "kernels.h"

/* The console library's Direct3D entries (console.S, console_gfx.S); those
 * without a result leave EAX as it was. */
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
void __attribute__((stdcall)) D3DSurface_LockRect(u32 surface, u32* locked, const void* rect, u32 flags);
u32 __attribute__((stdcall)) D3DDevice_Swap(u32 flags);
void __attribute__((stdcall)) D3DDevice_SetRenderStateNotInline(u32 state, u32 value);
u32 __attribute__((stdcall)) D3DDevice_CreateVertexBuffer(u32 length, u32 usage, u32 fvf, u32 pool, u32* buffer);
void __attribute__((stdcall)) D3DVertexBuffer_Lock(u32 buffer, u32 offset, u32 size, u32* data, u32 flags);
void __attribute__((stdcall)) D3DDevice_SetStreamSource(u32 stream, u32 buffer, u32 stride);
void __attribute__((stdcall)) D3DDevice_DrawVertices(u32 type, u32 first, u32 count);
u32 __attribute__((stdcall)) D3DDevice_CreateVertexShader(const u32* declaration, const u32* function, u32* handle,
                                                          u32 usage);
void __attribute__((stdcall)) D3DDevice_SetVertexShaderConstant(u32 reg, const void* data, u32 count);
u32 __attribute__((stdcall)) D3DDevice_CreateIndexBuffer(u32 length, u32 usage, u32 format, u32 pool, u32* buffer);
void __attribute__((stdcall)) D3DDevice_SetIndices(u32 buffer, u32 base_vertex);
void __attribute__((stdcall)) D3DDevice_DrawIndexedVertices(u32 type, u32 count, const void* indices);
void __attribute__((stdcall)) D3DDevice_Begin(u32 type);
void __attribute__((stdcall)) D3DDevice_SetVertexData4f(u32 reg, u32 a, u32 b, u32 c, u32 d);
void __attribute__((stdcall)) D3DDevice_End(void);
u32 __attribute__((stdcall)) D3DDevice_MakeSpace(void);
u32 __attribute__((stdcall)) D3DDevice_CreatePixelShader(const u32* definition, u32* shader);
void __attribute__((stdcall)) D3DDevice_SetPixelShader(u32 shader);
void __attribute__((stdcall)) D3DDevice_SetPixelShaderConstant(u32 reg, const void* data, u32 count);
void __attribute__((stdcall)) D3DDevice_SetRenderTarget(u32 target, u32 depth);
u32 __attribute__((stdcall)) D3DTexture_GetSurfaceLevel(u32 texture, u32 level, u32* surface);
void __attribute__((stdcall)) D3DDevice_GetBackBuffer(u32 index, u32 type, u32* surface);
u32 __attribute__((stdcall)) D3DDevice_GetDepthStencilSurface(u32* surface);
void __attribute__((stdcall)) D3DDevice_SetTransform(u32 state, const void* matrix);
/* The library's own light and material code (demo_lights.c). */
u32 __attribute__((stdcall)) D3DDevice_SetLight(u32 index, const void* light);
u32 __attribute__((stdcall)) D3DDevice_LightEnable(u32 index, u32 enable);
u32 __attribute__((stdcall)) D3DDevice_SetMaterial(const void* material);
u32 __attribute__((stdcall)) D3DResource_Release(u32 resource);
u32 __attribute__((stdcall)) D3DDevice_Reset(const u32* parameters);
void __attribute__((stdcall)) D3D_BlockOnResource(u32 resource); /* BlockUntilNotBusy */
u32 __attribute__((stdcall)) D3DDevice_AddRef(void);
u32 __attribute__((stdcall)) D3DDevice_Release(void);
/* A render-state packet (a one-word push-buffer method header) and its value,
 * in ECX and EDX. */
void __attribute__((fastcall)) D3DDevice_SetRenderState_Simple(u32 packet, u32 value);
void __attribute__((stdcall)) D3DDevice_SetRenderState_CullMode(u32 value);
void __attribute__((stdcall)) D3DDevice_SetRenderState_TextureFactor(u32 value);
void __attribute__((stdcall)) D3DDevice_SetRenderState_ZEnable(u32 value);
void __attribute__((stdcall)) D3DDevice_SetRenderState_StencilEnable(u32 value);
void __attribute__((stdcall)) D3DDevice_SetRenderState_StencilFail(u32 value);
void __attribute__((stdcall)) D3DDevice_SetRenderState_LineWidth(u32 value);
void __attribute__((stdcall)) D3DDevice_SetTextureState_TexCoordIndex(u32 stage, u32 value);
void __attribute__((stdcall)) D3DDevice_SetTextureState_BumpEnv(u32 stage, u32 state, u32 value);
void __attribute__((stdcall)) D3DDevice_SetTextureState_BorderColor(u32 stage, u32 value);
void __attribute__((stdcall)) D3DDevice_SetTextureState_ColorKeyColor(u32 stage, u32 value);
void __attribute__((stdcall)) D3DDevice_SetVerticalBlankCallback(void (*routine)(const u32* data));
void __attribute__((stdcall)) D3DDevice_BlockUntilVerticalBlank(void);
void __attribute__((stdcall)) D3DDevice_SetVertexData2f(u32 reg, u32 a, u32 b);
void __attribute__((stdcall)) D3DDevice_SetGammaRamp(u32 flags, const u8* ramp);
/* The library's own read-backs (demo_lights.c). */
void __attribute__((stdcall)) D3DDevice_GetGammaRamp(u8* ramp);
void __attribute__((stdcall)) D3DSurface_GetDesc(u32 surface, u32* desc);
void demo_vblank_routine(const u32* data); /* console_gfx.S: counts the blanks */
extern u32 demo_d3d_device_pointer;        /* the library's device pointer (console.S) */
u32 demo_contiguous_allocate(u32 bytes);   /* demo.c: the kernel's contiguous memory */
void demo_contiguous_free(u32 base);
void demo_print(const char* text, u32 length); /* demo.c: a line of the printed results */

#define DEMO_SCENE_FRAMES 180u /* three seconds at 60 presents a second */
#define DEMO_STILL_FRAMES 3u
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
#define DEMO_INDEXED_COLOUR 0xFF80F040u
#define DEMO_DECOY_COLOUR 0xFFFF00FFu
/* The immediate quad's diffuse (1, 0.75, 0.25, 1) as a window pixel. */
#define DEMO_IMMEDIATE_COLOUR 0xFFFFBF40u
/* The clear's red and blue under a mask that writes green alone. */
#define DEMO_MASKED_COLOUR 0xFF20FF40u
/* The texture (0xE0, 0x10, 0x10) times the shader's constant (0.25, 1, 0). */
#define DEMO_SHADED_COLOUR 0xFF381000u
#define DEMO_TARGET_LEFT 0xFF30A0F0u
#define DEMO_TARGET_RIGHT 0xFFF0A030u
/* The material's diffuse (0.25, 0.75, 1) under a white light straight on. */
#define DEMO_LIT_COLOUR 0xFF40BFFFu
#define DEMO_SURFACE_COLOUR 0xFF9040D0u
/* Added onto the clear (0x20, 0x30, 0x40): (0x60, 0x50, 0x50). */
#define DEMO_ADDED_COLOUR 0xFF402010u
#define DEMO_CULL_COLOUR 0xFFC04080u
#define DEMO_FACTOR_COLOUR 0xFF30C060u
#define DEMO_BORDER_COLOUR 0xFF80FF20u
#define DEMO_NEAR_COLOUR 0xFFA0A0F0u
#define DEMO_FAR_COLOUR 0xFF602000u
#define DEMO_UNTESTED_COLOUR 0xFFF06000u
#define DEMO_VBLANK_COLOUR 0xFF00C0A0u
#define DEMO_STENCIL_MARKED_COLOUR 0xFF808080u
#define DEMO_STENCIL_RIGHT_COLOUR 0xFF20A0E0u
#define DEMO_STENCIL_LEFT_COLOUR 0xFFE0A020u
#define DEMO_STENCIL_HIDDEN_COLOUR 0xFFFF0000u
#define DEMO_MOVER_SIZE 40u

#define FVF_XYZ_NORMAL 0x12u
#define FVF_XYZRHW_DIFFUSE 0x44u
#define FVF_XYZRHW_DIFFUSE_TEX1 0x144u
#define FVF_XYZRHW_DIFFUSE_TEX2 0x244u
#define FORMAT_X8R8G8B8 7u      /* swizzled; one colour reads the same in any texel order */
#define FORMAT_LIN_A8R8G8B8 18u /* linear: its texture coordinates count texels */
#define FORMAT_INDEX16 101u
#define USAGE_RENDER_TARGET 1u
#define TEXTURE_SIDE 4u
#define TARGET_SIDE 64u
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
#define STAGE_ADDRESSU 0u
#define STAGE_ADDRESSV 1u
#define STAGE_COLORARG1 14u
#define STAGE_BUMPENVMAT00 22u
#define ADDRESS_WRAP 1u
#define ADDRESS_BORDER 4u
#define ARG_TEXTURE 2u
#define ARG_TFACTOR 3u
/* Culling by winding on the screen; the device starts culling
 * counter-clockwise triangles. */
#define CULL_NONE 0u
#define CULL_CW 0x900u
#define CULL_CCW 0x901u
/* Render-state packets: alpha blending on, the source and destination
 * factors; factor values 0 zero and 1 one. */
#define PACKET_BLEND_ENABLE 0x00040304u
#define PACKET_SOURCE_BLEND 0x00040344u
#define PACKET_DEST_BLEND 0x00040348u
#define BLEND_ZERO 0u
#define BLEND_ONE 1u
/* The stencil test's packets: its comparison, reference and pass
 * operation. */
#define PACKET_STENCIL_FUNC 0x00040364u
#define PACKET_STENCIL_REF 0x00040368u
#define PACKET_STENCIL_PASS 0x00040378u
#define COMPARE_EQUAL 0x202u
#define COMPARE_ALWAYS 0x207u
#define STENCIL_KEEP 0x1E00u
#define STENCIL_REPLACE 0x1E01u
/* Render states in the library's numbering. */
#define STATE_LIGHTING 92u
#define STATE_SPECULAR 93u
#define STATE_COLOR_VERTEX 95u
#define STATE_AMBIENT 105u
#define STATE_POINT_SIZE 106u
#define STATE_POINT_SPRITE 108u
/* Transforms in the library's numbering. */
#define TRANSFORM_VIEW 0u
#define TRANSFORM_PROJECTION 1u
#define TRANSFORM_WORLD 6u
/* Immediate-mode vertex registers: the position (a write of two values
 * emits a vertex at z 0), the diffuse colour, and the position written
 * whole, which emits one too. */
#define REGISTER_POSITION 0u
#define REGISTER_DIFFUSE 3u
#define REGISTER_EMIT 0xFFFFFFFFu
/* Push-buffer methods: a header word (count << 18 | method) and its data. */
#define METHOD_COLOR_MASK 0x358u
#define COLOR_MASK_GREEN 0x00000100u
#define COLOR_MASK_ALL 0x01010101u
#define PUSH_HEADER(method, count) (((count) << 18) | (method))

#define F_ZERO 0u
#define F_ONE 0x3F800000u
#define F_HALF 0x3F000000u
#define F_SIXTEEN 0x41800000u
#define F_QUARTER 0x3E800000u
#define F_THREE_QUARTERS 0x3F400000u
#define F_MINUS_ONE 0xBF800000u
#define F_TWO 0x40000000u

/* An integer (|v| < 2^24) as IEEE single bits. */
static u32 float_bits(i32 v) {
  if (v == 0) return 0;
  const u32 sign = v < 0 ? 0x80000000u : 0;
  u32 m = v < 0 ? (u32)-v : (u32)v, e = 150;
  while (m < 0x800000u) m <<= 1, --e;
  return sign | e << 23 | (m & 0x7FFFFFu);
}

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

/* The indexed draw's vertex buffer: four decoy corners, then the four
 * corners the indices name from the base vertex on. */
#define INDEXED_BASE_VERTEX 4u
static const struct demo_vertex indexed_vertices[8] = {
    V(0x439B0000u, 0x439B0000u, DEMO_DECOY_COLOUR),   V(0x43B90000u, 0x439B0000u, DEMO_DECOY_COLOUR),
    V(0x43B90000u, 0x43B90000u, DEMO_DECOY_COLOUR),   V(0x439B0000u, 0x43B90000u, DEMO_DECOY_COLOUR),
    V(0x42B40000u, 0x43C80000u, DEMO_INDEXED_COLOUR), V(0x43160000u, 0x43C80000u, DEMO_INDEXED_COLOUR),
    V(0x43160000u, 0x43E60000u, DEMO_INDEXED_COLOUR), V(0x42B40000u, 0x43E60000u, DEMO_INDEXED_COLOUR)};
static const unsigned short quad_indices[6] = {0, 1, 2, 0, 2, 3};

/* The immediate quad's corners (x, y) and its diffuse colour, red, green,
 * blue and alpha: (1, 0.75, 0.25, 1). */
static const u32 immediate_corners[4][2] = {
    {0x432A0000u, 0x43C80000u}, {0x43660000u, 0x43C80000u}, {0x43660000u, 0x43E60000u}, {0x432A0000u, 0x43E60000u}};
static const u32 immediate_colour[4] = {F_ONE, F_THREE_QUARTERS, F_QUARTER, F_ONE};

/* The white quad drawn under the push buffer's colour mask. */
static const struct demo_vertex masked_quad[4] = {
    V(0x437A0000u, 0x43C80000u, DEMO_WHITE), V(0x439B0000u, 0x43C80000u, DEMO_WHITE),
    V(0x439B0000u, 0x43E60000u, DEMO_WHITE), V(0x437A0000u, 0x43E60000u, DEMO_WHITE)};

/* The pixel shader's quad over the 4x4 texture. */
static const struct demo_textured_vertex shaded_quad[4] = {
    T(0x43A50000u, 0x43C80000u, 0, 0), T(0x43C30000u, 0x43C80000u, F_ONE, 0), T(0x43C30000u, 0x43E60000u, F_ONE, F_ONE),
    T(0x43A50000u, 0x43E60000u, 0, F_ONE)};
/* The pixel shader: one combiner stage, r0 = t0 * c0 in colour and
 * r0.a = c0.a * 1 in alpha; no final-combiner words, so the final combiner
 * passes r0 through. Stage 0 fetches a 2D texture. c0 is white in the
 * definition; the title sets it to DEMO_SHADER_CONSTANT before drawing. */
#define PS_REG_ZERO 0x0u
#define PS_REG_C0 0x1u
#define PS_REG_T0 0x8u
#define PS_REG_R0 0xCu
#define PS_ALPHA 0x10u  /* read the register's alpha */
#define PS_INVERT 0x20u /* unsigned invert: 1 - x */
#define PS_INPUTS(a, b, c, d) ((u32)(a) << 24 | (u32)(b) << 16 | (u32)(c) << 8 | (u32)(d))
#define PS_AB_TO(reg) ((u32)(reg) << 4)
#define PS_TEXTURE_2D 1u
static const u32 pixel_shader_definition[60] = {
    [0] = PS_INPUTS(PS_REG_C0 | PS_ALPHA, PS_REG_ZERO | PS_ALPHA | PS_INVERT, 0, 0), /* alpha inputs, stage 0 */
    [10] = DEMO_WHITE,                                                               /* c0 of stage 0 */
    [26] = PS_AB_TO(PS_REG_R0),                                                      /* alpha output, stage 0 */
    [34] = PS_INPUTS(PS_REG_T0, PS_REG_C0, 0, 0),                                    /* colour inputs, stage 0 */
    [45] = PS_AB_TO(PS_REG_R0),                                                      /* colour output, stage 0 */
    [53] = 1,                                                                        /* one combiner stage */
    [54] = PS_TEXTURE_2D,                                                            /* stage 0's texture */
};
static const u32 shader_constant[4] = {F_QUARTER, F_ONE, F_ZERO, F_ONE};

/* The render target's right half, in the target's own pixels, and the quad
 * that samples the whole target (coordinates of a linear texture count
 * texels). */
#define TX(x, y, u, v) {x, y, F_HALF, F_ONE, DEMO_WHITE, u, v}
static const struct demo_vertex target_half[4] = {
    V(0x42000000u, 0, DEMO_TARGET_RIGHT), V(0x42800000u, 0, DEMO_TARGET_RIGHT),
    V(0x42800000u, 0x42800000u, DEMO_TARGET_RIGHT), V(0x42000000u, 0x42800000u, DEMO_TARGET_RIGHT)};
static const struct demo_textured_vertex target_quad[4] = {
    TX(0x43CD0000u, 0x43C80000u, 0, 0), TX(0x43EB0000u, 0x43C80000u, 0x42800000u, 0),
    TX(0x43EB0000u, 0x43E60000u, 0x42800000u, 0x42800000u), TX(0x43CD0000u, 0x43E60000u, 0, 0x42800000u)};

/* The stand-alone surface's quad. */
static const struct demo_textured_vertex surface_quad[4] = {
    T(0x440E8000u, 0x43C30000u, 0, 0), T(0x441D8000u, 0x43C30000u, F_ONE, 0), T(0x441D8000u, 0x43E10000u, F_ONE, F_ONE),
    T(0x440E8000u, 0x43E10000u, 0, F_ONE)};
/* A texture header as the console's hardware reads it: the common word
 * (type 4, texture, and one reference), the texels' physical address, a lock
 * word, the format word (DMA context 1, two dimensions, the colour format,
 * one level, log2 of width and height) and a size word of 0 (swizzled). */
#define HEADER_TEXTURE_ONE_REFERENCE 0x00040001u
#define TEXTURE_FORMAT_WORD(format, log2_side) \
  (0x29u | (format) << 8 | 1u << 16 | (log2_side) << 20 | (log2_side) << 24)
#define PHYSICAL_ADDRESS_MASK 0x0FFFFFFFu
struct demo_texture_header {
  u32 common, data, lock, format, size;
};
static struct demo_texture_header surface_header;

/* The lit quad: positions in clip space (identity world, view and
 * projection: x = px / 320 - 1, y = 1 - py / 240), each with a normal toward
 * the viewer. */
struct demo_lit_vertex {
  u32 x, y, z, nx, ny, nz;
};
#define L(x, y) {x, y, F_HALF, 0, 0, F_MINUS_ONE}
static const struct demo_lit_vertex lit_quad[4] = {L(0x3F080000u, 0xBF200000u), L(0x3F380000u, 0xBF200000u),
                                                   L(0x3F380000u, 0xBF600000u), L(0x3F080000u, 0xBF600000u)};
static const u32 identity[16] = {F_ONE, 0, 0, 0, 0, F_ONE, 0, 0, 0, 0, F_ONE, 0, 0, 0, 0, F_ONE};
/* A directional light: type 3, white diffuse, no specular or ambient,
 * pointing into the screen. */
static const u32 light[26] = {3, F_ONE, F_ONE, F_ONE, F_ONE, [18] = F_ONE};
/* The material: diffuse (0.25, 0.75, 1, 1), nothing else. */
static const u32 material[17] = {F_QUARTER, F_THREE_QUARTERS, F_ONE, F_ONE};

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
volatile u32 demo_draw_count;   /* draws made */
volatile u32 demo_draw_failure; /* the first failing result */
volatile u32 demo_vblank_count; /* blanks the callback counted (console_gfx.S) */
volatile u32 demo_vblank_last;  /* the number of the last of them */

static u32 check(u32 result) {
  if (result && !demo_draw_failure) demo_draw_failure = result;
  return result;
}

/* The resources every frame uses. */
struct demo_scene {
  u32 texture, vertex_buffer, indexed_buffer, index_buffer, program, pixel_shader;
  u32 target, target_surface, back_buffer, depth_surface;
  u32 surface_memory; /* the stand-alone surface's contiguous memory */
};

/* A texture of `side` square texels of one colour, written through a lock of
 * its one level, or of that level's surface when `through_surface` (the
 * console needs no unlock). */
static u32 make_texture(u32 side, u32 usage, u32 format, u32 colour, u32 through_surface) {
  u32 texture = 0, surface = 0, locked[2] = {0, 0}; /* pitch, texels */
  if (check(D3DDevice_CreateTexture(side, side, 1, usage, format, 0, &texture)) || !texture) return 0;
  if (!through_surface) {
    D3DTexture_LockRect(texture, 0, locked, 0, 0);
  } else if (!check(D3DTexture_GetSurfaceLevel(texture, 0, &surface)) && surface) {
    D3DSurface_LockRect(surface, locked, 0, 0);
    D3DResource_Release(surface);
  }
  if (!locked[1]) return 0;
  for (u32 y = 0; y < side; ++y)
    for (u32 x = 0; x < side; ++x) ((volatile u32*)(locked[1] + y * locked[0]))[x] = colour;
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

/* An index buffer of 16-bit indices; its data follows the buffer's header,
 * whose second word points at it. */
static u32 make_index_buffer(const unsigned short* indices, u32 count) {
  u32 buffer = 0;
  if (check(D3DDevice_CreateIndexBuffer(count * 2, 0, FORMAT_INDEX16, 0, &buffer)) || !buffer) return 0;
  volatile unsigned short* data = (volatile unsigned short*)((volatile u32*)buffer)[1];
  for (u32 i = 0; i < count; ++i) data[i] = indices[i];
  return buffer;
}

/* The stand-alone surface: TEXTURE_SIDE square texels of one colour in
 * contiguous memory, under a header the title writes itself. */
static u32 make_surface(struct demo_scene* s) {
  s->surface_memory = demo_contiguous_allocate(4096);
  if (!s->surface_memory) return 0;
  for (u32 i = 0; i < TEXTURE_SIDE * TEXTURE_SIDE; ++i) ((volatile u32*)s->surface_memory)[i] = DEMO_SURFACE_COLOUR;
  surface_header.common = HEADER_TEXTURE_ONE_REFERENCE;
  surface_header.data = s->surface_memory & PHYSICAL_ADDRESS_MASK;
  surface_header.lock = 0;
  surface_header.format = TEXTURE_FORMAT_WORD(FORMAT_X8R8G8B8, 2u);
  surface_header.size = 0;
  return 1;
}

/* The frame's own target and depth buffer, to go back to after drawing into
 * the render target. */
static u32 take_frame_surfaces(struct demo_scene* s) {
  D3DDevice_GetBackBuffer(0, 0, &s->back_buffer);
  return !check(D3DDevice_GetDepthStencilSurface(&s->depth_surface)) && s->back_buffer;
}

static u32 make_scene(struct demo_scene* s) {
  s->texture = make_texture(TEXTURE_SIDE, 0, FORMAT_X8R8G8B8, DEMO_TEXTURE_COLOUR, 1);
  s->vertex_buffer = make_vertex_buffer(buffered, sizeof buffered, FVF_XYZRHW_DIFFUSE);
  s->indexed_buffer = make_vertex_buffer(indexed_vertices, sizeof indexed_vertices, FVF_XYZRHW_DIFFUSE);
  s->index_buffer = make_index_buffer(quad_indices, 6);
  if (check(D3DDevice_CreateVertexShader(program_declaration, program_function, &s->program, 0)) || !s->program)
    return 0;
  if (check(D3DDevice_CreatePixelShader(pixel_shader_definition, &s->pixel_shader)) || !s->pixel_shader) return 0;
  /* The render target: a linear texture and its one surface. */
  s->target = make_texture(TARGET_SIDE, USAGE_RENDER_TARGET, FORMAT_LIN_A8R8G8B8, 0, 0);
  if (!s->target || check(D3DTexture_GetSurfaceLevel(s->target, 0, &s->target_surface))) return 0;
  if (!take_frame_surfaces(s) || !make_surface(s)) return 0;
  /* The lit quad's transforms, light and material. */
  D3DDevice_SetTransform(TRANSFORM_WORLD, identity);
  D3DDevice_SetTransform(TRANSFORM_VIEW, identity);
  D3DDevice_SetTransform(TRANSFORM_PROJECTION, identity);
  if (check(D3DDevice_SetLight(0, light)) || check(D3DDevice_LightEnable(0, 1)) ||
      check(D3DDevice_SetMaterial(material)))
    return 0;
  return s->texture && s->vertex_buffer && s->indexed_buffer && s->index_buffer && s->back_buffer;
}

/* The colour and alpha operations of stage 0. */
static void stage_ops(u32 colour, u32 alpha) {
  D3DDevice_SetTextureStageStateNotInline(0, STAGE_COLOROP, colour);
  D3DDevice_SetTextureStageStateNotInline(0, STAGE_ALPHAOP, alpha);
}

static void draw_up(u32 type, u32 count, const void* data, u32 stride) {
  D3DDevice_DrawVerticesUP(type, count, data, stride);
  ++demo_draw_count;
}

static void draw(u32 type, u32 first, u32 count) {
  D3DDevice_DrawVertices(type, first, count);
  ++demo_draw_count;
}

/* Push-buffer commands the title writes itself: a method and its value at
 * the device's put pointer, asking the library for room first. The layer
 * applies them at the next Direct3D call. */
static void push_method(u32 method, u32 value) {
  volatile u32* device = (volatile u32*)demo_d3d_device_pointer; /* put, limit, ... */
  u32 put = device[0];
  if (put + 8 > device[1]) put = D3DDevice_MakeSpace();
  ((volatile u32*)put)[0] = PUSH_HEADER(method, 1);
  ((volatile u32*)put)[1] = value;
  device[0] = put + 8;
}

/* The render target's picture, which the next frame samples: cleared, its
 * right half drawn; then the frame's own target and depth buffer again. */
static void draw_into_target(const struct demo_scene* s) {
  D3DDevice_SetRenderTarget(s->target_surface, 0);
  check(D3DDevice_Clear(0, 0, CLEAR_TARGET, DEMO_TARGET_LEFT, F_ONE, 0));
  D3DDevice_SetVertexShader(FVF_XYZRHW_DIFFUSE);
  stage_ops(OP_SELECTARG2, OP_SELECTARG2);
  draw_up(PRIMITIVE_QUADS, 4, target_half, sizeof target_half[0]);
  D3DDevice_SetRenderTarget(s->back_buffer, s->depth_surface);
}

/* The moving square of an animated frame: across and back in 120 frames,
 * its colour stepping with it. */
static void draw_mover(u32 frame) {
  struct demo_vertex square[4];
  const u32 step = frame % 120u, x = 260u + (step < 60u ? step : 120u - step) * 4u / 3u, y = 200u;
  const u32 colour = 0xFF000000u | ((frame * 4u) & 0xFFu) << 16 | 0x8000u | ((255u - frame * 4u) & 0xFFu);
  const u32 x0 = float_bits((i32)x), x1 = float_bits((i32)(x + DEMO_MOVER_SIZE));
  const u32 y0 = float_bits((i32)y), y1 = float_bits((i32)(y + DEMO_MOVER_SIZE));
  const struct demo_vertex corners[4] = {V(x0, y0, colour), V(x1, y0, colour), V(x1, y1, colour), V(x0, y1, colour)};
  for (u32 i = 0; i < 4; ++i) square[i] = corners[i];
  draw_up(PRIMITIVE_QUADS, 4, square, sizeof square[0]);
}

/* A flat rectangle (x0,y0)-(x1,y1) at depth `z`, wound clockwise on the
 * screen, or counter-clockwise when `reversed`. */
static void draw_rect(u32 x0, u32 y0, u32 x1, u32 y1, u32 z, u32 colour, u32 reversed) {
  const u32 l = float_bits((i32)x0), r = float_bits((i32)x1), t = float_bits((i32)y0), b = float_bits((i32)y1);
  struct demo_vertex corners[4] = {
      {l, t, z, F_ONE, colour}, {r, t, z, F_ONE, colour}, {r, b, z, F_ONE, colour}, {l, b, z, F_ONE, colour}};
  if (reversed) {
    const struct demo_vertex right = corners[1];
    corners[1] = corners[3];
    corners[3] = right;
  }
  draw_up(PRIMITIVE_QUADS, 4, corners, sizeof corners[0]);
}

/* The top row: states set through their own entries, one rectangle each
 * (see the list at the top), every state back as it was after it. */
static void draw_state_row(const struct demo_scene* s) {
  D3DDevice_SetVertexShader(FVF_XYZRHW_DIFFUSE);
  stage_ops(OP_SELECTARG2, OP_SELECTARG2);
  /* Blending one and one, by render-state packets. */
  D3DDevice_SetRenderState_Simple(PACKET_SOURCE_BLEND, BLEND_ONE);
  D3DDevice_SetRenderState_Simple(PACKET_DEST_BLEND, BLEND_ONE);
  D3DDevice_SetRenderState_Simple(PACKET_BLEND_ENABLE, 1);
  draw_rect(80, 10, 140, 50, F_HALF, DEMO_ADDED_COLOUR, 0);
  D3DDevice_SetRenderState_Simple(PACKET_BLEND_ENABLE, 0);
  D3DDevice_SetRenderState_Simple(PACKET_DEST_BLEND, BLEND_ZERO);
  /* Culling: off shows a counter-clockwise quad, clockwise culling hides a
   * clockwise one. */
  D3DDevice_SetRenderState_CullMode(CULL_NONE);
  draw_rect(160, 10, 220, 50, F_HALF, DEMO_CULL_COLOUR, 1);
  D3DDevice_SetRenderState_CullMode(CULL_CW);
  draw_rect(240, 10, 300, 50, F_HALF, DEMO_CULL_COLOUR, 0);
  D3DDevice_SetRenderState_CullMode(CULL_CCW);
  D3DDevice_SetRenderState_LineWidth(F_ONE);
  /* The texture factor as the first stage's colour. */
  D3DDevice_SetRenderState_TextureFactor(DEMO_FACTOR_COLOUR);
  D3DDevice_SetTextureStageStateNotInline(0, STAGE_COLORARG1, ARG_TFACTOR);
  stage_ops(OP_SELECTARG1, OP_SELECTARG2);
  draw_rect(320, 10, 380, 50, F_HALF, DEMO_WHITE, 0);
  D3DDevice_SetTextureStageStateNotInline(0, STAGE_COLORARG1, ARG_TEXTURE);
  /* The texture inside a border: the second set of texture coordinates,
   * -1..2, addresses it under border addressing (the first set, 0..1, would
   * show the texture alone). */
  struct demo_two_set_vertex {
    u32 x, y, z, rhw, colour, u0, v0, u1, v1;
  };
  static const struct demo_two_set_vertex bordered[4] = {
      {0x43C80000u, 0x41200000u, F_HALF, F_ONE, DEMO_WHITE, 0, 0, F_MINUS_ONE, F_MINUS_ONE},
      {0x43E60000u, 0x41200000u, F_HALF, F_ONE, DEMO_WHITE, F_ONE, 0, F_TWO, F_MINUS_ONE},
      {0x43E60000u, 0x42480000u, F_HALF, F_ONE, DEMO_WHITE, F_ONE, F_ONE, F_TWO, F_TWO},
      {0x43C80000u, 0x42480000u, F_HALF, F_ONE, DEMO_WHITE, 0, F_ONE, F_MINUS_ONE, F_TWO}};
  D3DDevice_SetVertexShader(FVF_XYZRHW_DIFFUSE_TEX2);
  D3DDevice_SetTexture(0, s->texture);
  D3DDevice_SetTextureState_TexCoordIndex(0, 1);
  D3DDevice_SetTextureState_BumpEnv(0, STAGE_BUMPENVMAT00, 0);
  D3DDevice_SetTextureState_ColorKeyColor(0, 0);
  D3DDevice_SetTextureState_BorderColor(0, DEMO_BORDER_COLOUR);
  D3DDevice_SetTextureStageStateNotInline(0, STAGE_ADDRESSU, ADDRESS_BORDER);
  D3DDevice_SetTextureStageStateNotInline(0, STAGE_ADDRESSV, ADDRESS_BORDER);
  stage_ops(OP_SELECTARG1, OP_SELECTARG1);
  draw_up(PRIMITIVE_QUADS, 4, bordered, sizeof bordered[0]);
  D3DDevice_SetTextureStageStateNotInline(0, STAGE_ADDRESSU, ADDRESS_WRAP);
  D3DDevice_SetTextureStageStateNotInline(0, STAGE_ADDRESSV, ADDRESS_WRAP);
  D3DDevice_SetTextureState_BorderColor(0, 0);
  D3DDevice_SetTextureState_TexCoordIndex(0, 0);
  D3DDevice_SetTexture(0, 0);
  D3DDevice_SetVertexShader(FVF_XYZRHW_DIFFUSE);
  stage_ops(OP_SELECTARG2, OP_SELECTARG2);
  /* The depth test hides the far quad behind the near one; with the test off
   * the right half is drawn at the far depth all the same. */
  draw_rect(480, 10, 540, 50, F_QUARTER, DEMO_NEAR_COLOUR, 0);
  draw_rect(480, 10, 540, 50, F_THREE_QUARTERS, DEMO_FAR_COLOUR, 0);
  D3DDevice_SetRenderState_ZEnable(0);
  draw_rect(510, 10, 540, 50, F_THREE_QUARTERS, DEMO_UNTESTED_COLOUR, 0);
  D3DDevice_SetRenderState_ZEnable(1);
  /* The vertical-blank callback's mark. */
  if (demo_vblank_count) draw_rect(560, 10, 620, 50, F_HALF, DEMO_VBLANK_COLOUR, 0);
  /* The stencil test (the frame's clear set the stencil to 0). */
  D3DDevice_SetRenderState_StencilEnable(1);
  D3DDevice_SetRenderState_Simple(PACKET_STENCIL_FUNC, COMPARE_ALWAYS);
  D3DDevice_SetRenderState_Simple(PACKET_STENCIL_PASS, STENCIL_REPLACE);
  D3DDevice_SetRenderState_Simple(PACKET_STENCIL_REF, 1);
  draw_rect(10, 70, 35, 170, F_HALF, DEMO_STENCIL_MARKED_COLOUR, 0);
  D3DDevice_SetRenderState_Simple(PACKET_STENCIL_FUNC, COMPARE_EQUAL);
  D3DDevice_SetRenderState_Simple(PACKET_STENCIL_PASS, STENCIL_KEEP);
  D3DDevice_SetRenderState_Simple(PACKET_STENCIL_REF, 0);
  D3DDevice_SetRenderState_StencilFail(STENCIL_REPLACE);
  draw_rect(10, 70, 60, 170, F_HALF, DEMO_STENCIL_RIGHT_COLOUR, 0);
  D3DDevice_SetRenderState_StencilFail(STENCIL_KEEP);
  draw_rect(10, 70, 35, 170, F_HALF, DEMO_STENCIL_LEFT_COLOUR, 0);
  D3DDevice_SetRenderState_Simple(PACKET_STENCIL_REF, 1);
  draw_rect(35, 70, 60, 170, F_HALF, DEMO_STENCIL_HIDDEN_COLOUR, 0);
  D3DDevice_SetRenderState_Simple(PACKET_STENCIL_FUNC, COMPARE_ALWAYS);
  D3DDevice_SetRenderState_Simple(PACKET_STENCIL_REF, 0);
  D3DDevice_SetRenderState_StencilEnable(0);
}

/* One frame of the scene; `animated` adds the moving square. */
static void draw_frame(const struct demo_scene* s, u32 frame, u32 animated) {
  check(D3DDevice_SetViewport(full_viewport));
  check(D3DDevice_Clear(0, 0, CLEAR_TARGET | CLEAR_DEPTH_STENCIL, DEMO_CLEAR_COLOUR, F_ONE, 0));
  if (!animated) draw_state_row(s);

  /* The textured fan, then flat colours. */
  D3DDevice_SetVertexShader(FVF_XYZRHW_DIFFUSE_TEX1);
  D3DDevice_SetTexture(0, s->texture);
  stage_ops(OP_MODULATE, OP_SELECTARG1);
  draw_up(PRIMITIVE_FAN, 4, fan, sizeof fan[0]);
  D3DDevice_SetTexture(0, 0);
  stage_ops(OP_SELECTARG2, OP_SELECTARG2);
  D3DDevice_SetVertexShader(FVF_XYZRHW_DIFFUSE);
  draw_up(PRIMITIVE_QUADS, 4, quad, sizeof quad[0]);
  for (u32 i = 0; i < 2; ++i) draw_up(PRIMITIVE_STRIP, 4, strips[i], sizeof strips[i][0]);

  /* Point lists come from vertex buffers; sprites of 16 pixels, then the
   * plain one-pixel points again. */
  D3DDevice_SetRenderStateNotInline(STATE_POINT_SIZE, F_SIXTEEN);
  D3DDevice_SetRenderStateNotInline(STATE_POINT_SPRITE, 1);
  D3DDevice_SetStreamSource(0, s->vertex_buffer, sizeof buffered[0]);
  draw(PRIMITIVE_POINTS, BUFFER_POINTS, 2);
  D3DDevice_SetRenderStateNotInline(STATE_POINT_SPRITE, 0);
  D3DDevice_SetRenderStateNotInline(STATE_POINT_SIZE, F_ONE);
  draw(PRIMITIVE_TRIANGLES, BUFFER_TRIANGLES, 6);

  /* Two triangles through the index buffer, from its base vertex on. */
  D3DDevice_SetStreamSource(0, s->indexed_buffer, sizeof indexed_vertices[0]);
  D3DDevice_SetIndices(s->index_buffer, INDEXED_BASE_VERTEX);
  D3DDevice_DrawIndexedVertices(PRIMITIVE_TRIANGLES, 6, (const void*)((volatile u32*)s->index_buffer)[1]);
  ++demo_draw_count;
  D3DDevice_SetIndices(0, 0);

  /* A white quad under a colour mask set by push-buffer commands. */
  push_method(METHOD_COLOR_MASK, COLOR_MASK_GREEN);
  draw_up(PRIMITIVE_QUADS, 4, masked_quad, sizeof masked_quad[0]);
  push_method(METHOD_COLOR_MASK, COLOR_MASK_ALL);

  /* The pixel shader over the 4x4 texture, its constant set by the title. */
  D3DDevice_SetVertexShader(FVF_XYZRHW_DIFFUSE_TEX1);
  D3DDevice_SetTexture(0, s->texture);
  D3DDevice_SetPixelShader(s->pixel_shader);
  D3DDevice_SetPixelShaderConstant(0, shader_constant, 1);
  draw_up(PRIMITIVE_QUADS, 4, shaded_quad, sizeof shaded_quad[0]);
  D3DDevice_SetPixelShader(0);

  /* The render target's picture, sampled, and the stand-alone surface. */
  D3DDevice_SetTexture(0, s->target);
  stage_ops(OP_SELECTARG1, OP_SELECTARG1);
  draw_up(PRIMITIVE_QUADS, 4, target_quad, sizeof target_quad[0]);
  D3DDevice_SetTexture(0, (u32)&surface_header);
  draw_up(PRIMITIVE_QUADS, 4, surface_quad, sizeof surface_quad[0]);
  D3DDevice_SetTexture(0, 0);
  stage_ops(OP_SELECTARG2, OP_SELECTARG2);

  /* The lit quad: fixed-function transform and lighting of untransformed
   * positions and normals, the material's colour alone. */
  D3DDevice_SetVertexShader(FVF_XYZ_NORMAL);
  D3DDevice_SetRenderStateNotInline(STATE_LIGHTING, 1);
  D3DDevice_SetRenderStateNotInline(STATE_SPECULAR, 0);
  D3DDevice_SetRenderStateNotInline(STATE_COLOR_VERTEX, 0);
  D3DDevice_SetRenderStateNotInline(STATE_AMBIENT, 0);
  draw_up(PRIMITIVE_QUADS, 4, lit_quad, sizeof lit_quad[0]);
  D3DDevice_SetRenderStateNotInline(STATE_LIGHTING, 0);

  /* The vertex program's quad. */
  D3DDevice_SetVertexShader(s->program);
  D3DDevice_SetVertexShaderConstant(0, program_colour, 1);
  draw_up(PRIMITIVE_QUADS, 4, program_quad, sizeof program_quad[0]);

  /* An immediate-mode quad: the diffuse colour is current for every vertex,
   * each position write emits one, of two values or of four. */
  D3DDevice_SetVertexShader(FVF_XYZRHW_DIFFUSE);
  D3DDevice_Begin(PRIMITIVE_QUADS);
  D3DDevice_SetVertexData4f(REGISTER_DIFFUSE, immediate_colour[0], immediate_colour[1], immediate_colour[2],
                            immediate_colour[3]);
  for (u32 i = 0; i < 4; ++i) {
    if (i % 2)
      D3DDevice_SetVertexData2f(REGISTER_POSITION, immediate_corners[i][0], immediate_corners[i][1]);
    else
      D3DDevice_SetVertexData4f(REGISTER_EMIT, immediate_corners[i][0], immediate_corners[i][1], F_HALF, F_ONE);
  }
  D3DDevice_End();
  ++demo_draw_count;

  if (animated) draw_mover(frame);
  check(D3DDevice_SetViewport(small_viewport));
  check(D3DDevice_Clear(0, 0, CLEAR_TARGET, DEMO_VIEWPORT_COLOUR, F_ONE, 0));
  /* The next frame's render-target picture. */
  draw_into_target(s);
  D3DDevice_Swap(0);
  ++demo_draw_frames;
}

/* The words of a surface's description. */
#define DESC_FORMAT 0u
#define DESC_WIDTH 5u
#define DESC_HEIGHT 6u
#define DESC_WORDS 7u
/* The console's frame buffers are linear: the back buffer of the
 * presentation's X8R8G8B8 is described as its linear form. */
#define FORMAT_LIN_X8R8G8B8 0x1Eu
#define GAMMA_RAMP_BYTES 768u /* red, green and blue, 256 entries each */

static char* put_text(char* p, char* end, const char* s) {
  while (*s && p < end) *p++ = *s++;
  return p;
}
static char* put_number(char* p, char* end, u32 v, u32 base) {
  char text[12];
  u32 n = 0;
  do text[n++] = "0123456789abcdef"[v % base];
  while ((v /= base) != 0);
  while (n > 0 && p < end) *p++ = text[--n];
  return p;
}

/* "[DEMO GAMMA] read_back=same|differs desc=WxH format=F as_created=yes|no":
 * whether the ramp read back is the identity ramp set (the device's first,
 * so that presents stay as they are), and the back buffer's description:
 * its size, its format (hex) and whether they are those the title created. */
static void report_gamma_and_desc(const struct demo_scene* s) {
  static u8 ramp[GAMMA_RAMP_BYTES], read[GAMMA_RAMP_BYTES];
  for (u32 i = 0; i < GAMMA_RAMP_BYTES; ++i) {
    ramp[i] = (u8)i;
    read[i] = (u8)~i;
  }
  D3DDevice_SetGammaRamp(0, ramp);
  D3DDevice_GetGammaRamp(read);
  u32 same = 1;
  for (u32 i = 0; i < GAMMA_RAMP_BYTES; ++i) same &= read[i] == ramp[i];
  u32 desc[DESC_WORDS] = {0};
  D3DSurface_GetDesc(s->back_buffer, desc);
  const u32 as_created = desc[DESC_WIDTH] == presentation[0] && desc[DESC_HEIGHT] == presentation[1] &&
                         desc[DESC_FORMAT] == FORMAT_LIN_X8R8G8B8;
  char text[128], *p = text, *end = text + sizeof text;
  p = put_text(p, end, same ? "[DEMO GAMMA] read_back=same desc=" : "[DEMO GAMMA] read_back=differs desc=");
  p = put_number(p, end, desc[DESC_WIDTH], 10);
  p = put_text(p, end, "x");
  p = put_number(p, end, desc[DESC_HEIGHT], 10);
  p = put_text(p, end, " format=");
  p = put_number(p, end, desc[DESC_FORMAT], 16);
  p = put_text(p, end, as_created ? " as_created=yes\n" : " as_created=no\n");
  demo_print(text, (u32)(p - text));
}

static struct demo_scene scene;
static u32 device_created;

void demo_draw_play(void) {
  u32 device = 0;
  if (Direct3D_CreateDevice(0, 1, 0, 0, presentation, &device) != 0 || !device) return; /* no display */
  device_created = 1;
  if (!make_scene(&scene)) return;
  D3DDevice_SetVerticalBlankCallback(demo_vblank_routine);
  for (u32 frame = 0; frame < DEMO_SCENE_FRAMES; ++frame) draw_frame(&scene, frame, 1);
  /* The GPU done with the fan's texture (the title could now write it), and
   * the display reset as it was: the frame's surfaces are given back first
   * and taken again after. */
  D3D_BlockOnResource(scene.texture);
  D3DResource_Release(scene.back_buffer);
  D3DResource_Release(scene.depth_surface);
  if (check(D3DDevice_Reset(presentation)) || !take_frame_surfaces(&scene)) return;
  for (u32 frame = 0; frame < DEMO_STILL_FRAMES; ++frame) {
    D3DDevice_BlockUntilVerticalBlank();
    draw_frame(&scene, DEMO_SCENE_FRAMES + frame, 0);
  }
  report_gamma_and_desc(&scene);
  /* The stand-alone surface goes with its memory; the layer waits for the
   * GPU to finish with it first. */
  demo_contiguous_free(scene.surface_memory);
}

/* The title's end of the device: the callback cleared, the frame's surfaces
 * and its buffers given back, and the device released by its last reference, which tears
 * it down (one reference taken here and dropped first). Answers 0 without a
 * device, 1 when the last release ended it, 2 otherwise. */
u32 demo_draw_end(void) {
  if (!device_created) return 0;
  D3DDevice_SetVerticalBlankCallback(0);
  if (scene.back_buffer) D3DResource_Release(scene.back_buffer);
  if (scene.depth_surface) D3DResource_Release(scene.depth_surface);
  /* The buffers the library made go with their last reference, unbound
   * first; the textures and shaders end with the device. */
  D3DDevice_SetStreamSource(0, 0, 0);
  if (scene.vertex_buffer) D3DResource_Release(scene.vertex_buffer);
  if (scene.indexed_buffer) D3DResource_Release(scene.indexed_buffer);
  if (scene.index_buffer) D3DResource_Release(scene.index_buffer);
  const u32 taken = D3DDevice_AddRef();
  const u32 kept = D3DDevice_Release();
  const u32 last = D3DDevice_Release();
  device_created = 0;
  return taken == 2 && kept == 1 && last == 0 ? 1 : 2;
}
