// The rest of the demo title's console library: the Direct3D entries of the
// demo's wider scene (demo_draw.c), each at a fixed address that the demo
// profile lists, replaced by a glue thunk like those of console.S. The
// lights and the material are the library's own code (demo_lights.c): their
// entries call it, and the layer runs them as native services.
//
// These go into the ".console" section after frames.S, at 0x12400, so this
// file is linked after frames.S; link.ld checks that frames.S stays below it.
        .intel_syntax noprefix
        .section .console, "ax"
        .balign 0x400
demo_console_gfx:                       // 0x12400

// The same stdcall fold as console.S's entries, in 32 bytes each.
#include "console_entry.h"

// Tags: 0x100 + the entry's number in the library's table.
        CONSOLE_ENTRY D3DDevice_CreateIndexBuffer,     demo_console_gfx + 0x000, 0x177, 5
        CONSOLE_ENTRY D3DDevice_SetIndices,            demo_console_gfx + 0x020, 0x11A, 2
        CONSOLE_ENTRY D3DDevice_DrawIndexedVertices,   demo_console_gfx + 0x040, 0x172, 3
        CONSOLE_ENTRY D3DDevice_Begin,                 demo_console_gfx + 0x060, 0x175, 1
        CONSOLE_ENTRY D3DDevice_SetVertexData4f,       demo_console_gfx + 0x080, 0x174, 5
        CONSOLE_ENTRY D3DDevice_End,                   demo_console_gfx + 0x0A0, 0x176, 0
        CONSOLE_ENTRY D3DDevice_MakeSpace,             demo_console_gfx + 0x0C0, 0x15A, 0
        CONSOLE_ENTRY D3DDevice_CreatePixelShader,     demo_console_gfx + 0x0E0, 0x17F, 2
        CONSOLE_ENTRY D3DDevice_SetPixelShader,        demo_console_gfx + 0x100, 0x181, 1
        CONSOLE_ENTRY D3DDevice_SetPixelShaderConstant, demo_console_gfx + 0x120, 0x182, 3
        CONSOLE_ENTRY D3DDevice_SetRenderTarget,       demo_console_gfx + 0x140, 0x111, 2
        CONSOLE_ENTRY D3DTexture_GetSurfaceLevel,      demo_console_gfx + 0x160, 0x121, 3
        CONSOLE_ENTRY D3DDevice_GetBackBuffer,         demo_console_gfx + 0x180, 0x112, 3
        CONSOLE_ENTRY D3DDevice_GetDepthStencilSurface, demo_console_gfx + 0x1A0, 0x114, 1
        CONSOLE_ENTRY D3DResource_Release,             demo_console_gfx + 0x1C0, 0x162, 1
        CONSOLE_ENTRY D3DDevice_Reset,                 demo_console_gfx + 0x1E0, 0x110, 1
        CONSOLE_ENTRY D3D_BlockOnResource,             demo_console_gfx + 0x200, 0x15C, 1

// The library's own light and material code, reached through the layer: each
// entry passes its stack arguments on to the body and pops them as stdcall.
.macro LIBRARY_ENTRY name, offset, body, count
        .org demo_console_gfx + \offset
        .globl \name
        .type \name, @function
\name:
  .rept \count
        push dword ptr [esp + 4 * \count]
  .endr
        call \body
        ret 4 * \count
        .size \name, . - \name
.endm
        LIBRARY_ENTRY D3DDevice_SetLight,          0x220, demo_library_set_light, 2
        LIBRARY_ENTRY D3DDevice_LightEnable,       0x240, demo_library_light_enable, 2
        LIBRARY_ENTRY D3DDevice_SetMaterial,       0x260, demo_library_set_material, 1
