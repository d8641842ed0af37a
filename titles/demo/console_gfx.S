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

// The device's own reference, the render and texture states the scene
// changes through their own entries, the vertical blank and the second
// immediate-mode entry. D3DDevice_SetRenderState_Simple takes its packet
// and value in ECX and EDX.
        CONSOLE_ENTRY D3DDevice_Release,                      demo_console_gfx + 0x280, 0x10A, 0
        CONSOLE_ENTRY D3DDevice_SetRenderState_Simple,        demo_console_gfx + 0x2A0, 0x12B, 0
        CONSOLE_ENTRY D3DDevice_SetRenderState_CullMode,      demo_console_gfx + 0x2C0, 0x131, 1
        CONSOLE_ENTRY D3DDevice_SetRenderState_TextureFactor, demo_console_gfx + 0x2E0, 0x134, 1
        CONSOLE_ENTRY D3DDevice_SetRenderState_ZEnable,       demo_console_gfx + 0x300, 0x143, 1
        CONSOLE_ENTRY D3DDevice_SetRenderState_LineWidth,     demo_console_gfx + 0x320, 0x135, 1
        CONSOLE_ENTRY D3DDevice_SetTextureState_TexCoordIndex, demo_console_gfx + 0x340, 0x13D, 2
        CONSOLE_ENTRY D3DDevice_SetTextureState_BumpEnv,      demo_console_gfx + 0x360, 0x13E, 3
        CONSOLE_ENTRY D3DDevice_SetTextureState_BorderColor,  demo_console_gfx + 0x380, 0x13F, 2
        CONSOLE_ENTRY D3DDevice_SetTextureState_ColorKeyColor, demo_console_gfx + 0x3A0, 0x140, 2
        CONSOLE_ENTRY D3DDevice_SetVerticalBlankCallback,     demo_console_gfx + 0x3C0, 0x10B, 1
        CONSOLE_ENTRY D3DDevice_BlockUntilVerticalBlank,      demo_console_gfx + 0x3E0, 0x10C, 0
        CONSOLE_ENTRY D3DDevice_SetVertexData2f,              demo_console_gfx + 0x400, 0x173, 3

// void demo_vblank_routine(const u32 data[3]) (cdecl): the title's
// vertical-blank callback, run at every blank with {VBlank, Swap, Flags}:
// counts the blanks and keeps the last blank's number.
        .org demo_console_gfx + 0x420
        .globl demo_vblank_routine
        .type demo_vblank_routine, @function
demo_vblank_routine:                    // 0x12820
        mov eax, [esp + 4]
        mov eax, [eax]
        mov [demo_vblank_last], eax
        inc dword ptr [demo_vblank_count]
        ret
        .size demo_vblank_routine, . - demo_vblank_routine

// A surface lock and the stencil states, after the callback.
        CONSOLE_ENTRY D3DSurface_LockRect,                    demo_console_gfx + 0x440, 0x126, 4
        CONSOLE_ENTRY D3DDevice_SetRenderState_StencilEnable, demo_console_gfx + 0x460, 0x144, 1
        CONSOLE_ENTRY D3DDevice_SetRenderState_StencilFail,   demo_console_gfx + 0x480, 0x145, 1

// The gamma ramp, set through the layer and read back by the library's own
// code, and the library's surface description.
        CONSOLE_ENTRY D3DDevice_SetGammaRamp,                 demo_console_gfx + 0x4A0, 0x101, 2
        LIBRARY_ENTRY D3DDevice_GetGammaRamp,                 0x4C0, demo_library_get_gamma_ramp, 1
        LIBRARY_ENTRY D3DSurface_GetDesc,                     0x4E0, demo_library_surface_get_desc, 2
