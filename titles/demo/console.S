// The demo title's console library: a few graphics, audio and input entries
// under their library names, the utility-drive mount routine, the title's two
// last-error routines and two hooked title functions, each at a fixed address
// of the ".console" section (the demo profile lists them), and the title code
// that calls them directly, through method tables and by tail jumps.
//
// The runtime replaces every entry with a glue thunk, so these bodies never run
// translated; they are what an emulator runs in their place. Each entry is a
// stdcall function whose result folds its tag and arguments, h = h * 31 + arg,
// first argument first; the tests' services compute the same fold.
        .intel_syntax noprefix
        .section .console, "ax"

// Addresses the tests read, at the section's start.
demo_console_exports:
        .long 0x4E4F4350                // "PCON"
        .long demo_console_calls
        .long demo_hook_calls
        .long demo_cache_call
        .long demo_last_error
        .long demo_last_nt_error
        .long demo_hook_runs
        .long demo_bad_last_error

#include "console_entry.h"

// Tags: 0x100 + graphics entry, 0x200 + audio entry, 0x300 + input entry.
        CONSOLE_ENTRY D3DDevice_AddRef,        0x040, 0x109, 0
        CONSOLE_ENTRY D3DDevice_Swap,          0x080, 0x16E, 1
        CONSOLE_ENTRY D3DDevice_SetTransform,  0x0C0, 0x106, 2
        CONSOLE_ENTRY D3D_CreateTexture,       0x100, 0x124, 9
        CONSOLE_ENTRY IDirectSound_AddRef,     0x140, 0x200, 1
        CONSOLE_ENTRY DirectSoundCreate,       0x180, 0x230, 3
        CONSOLE_ENTRY XGetDevices,             0x1C0, 0x301, 1
        CONSOLE_ENTRY XInputGetState,          0x200, 0x306, 2

// The utility-drive mount routine (one stdcall argument, the clean flag): 1 on
// success.
        .org 0x240
        .globl demo_mount_utility_drive
        .type demo_mount_utility_drive, @function
demo_mount_utility_drive:
        mov eax, 1
        ret 4
        .size demo_mount_utility_drive, . - demo_mount_utility_drive

// The title's set-last-error routine: stores its one argument as the thread's
// last error and pops it.
        .org 0x280
        .globl demo_set_last_error
        .type demo_set_last_error, @function
demo_set_last_error:
        mov eax, [esp + 4]
        mov dword ptr [demo_last_error], eax
        ret 4
        .size demo_set_last_error, . - demo_set_last_error

// The routine that records an NT status as the thread's last error.
        .org 0x2C0
        .globl demo_set_last_nt_error
        .type demo_set_last_nt_error, @function
demo_set_last_nt_error:
        mov eax, [esp + 4]
        mov dword ptr [demo_last_nt_error], eax
        ret 4
        .size demo_set_last_nt_error, . - demo_set_last_nt_error

// A last-error routine that breaks the contract: it leaves its argument on
// the stack.
        .org 0x300
        .globl demo_bad_last_error
        .type demo_bad_last_error, @function
demo_bad_last_error:
        mov eax, [esp + 4]
        mov dword ptr [demo_last_error], eax
        ret
        .size demo_bad_last_error, . - demo_bad_last_error

// Hooked title functions: plain returns, the argument stays for the caller.
// u32 demo_hooked_scale(u32 x): x + 0x100.
        .org 0x340
        .globl demo_hooked_scale
        .type demo_hooked_scale, @function
demo_hooked_scale:
        inc dword ptr [demo_hook_runs]
        mov eax, [esp + 4]
        add eax, 0x100
        ret
        .size demo_hooked_scale, . - demo_hooked_scale

// u32 demo_hooked_select(u32 x): 2x + ecx, so it reads the caller's ecx.
        .org 0x380
        .globl demo_hooked_select
        .type demo_hooked_select, @function
demo_hooked_select:
        inc dword ptr [demo_hook_runs]
        mov eax, [esp + 4]
        lea eax, [ecx + eax * 2]
        ret
        .size demo_hooked_select, . - demo_hooked_select

// The one call site of demo_hooked_select that the hook watches: its return
// address is 0x11409, the profile's caller condition.
        .org 0x400
demo_select_watched:
        push dword ptr [esp + 4]
        call demo_hooked_select
        add esp, 4
        ret

// u32 demo_console_calls(void): every console entry once, directly, through
// the method tables, through a register and by a tail jump; the sum of their
// results.
        .org 0x440
        .globl demo_console_calls
        .type demo_console_calls, @function
demo_console_calls:
        push ebx
        push esi
        call D3DDevice_AddRef
        mov ebx, eax
        push 0x1111
        call D3DDevice_Swap
        add ebx, eax
        push 0x3333
        push 0x2222
        mov eax, offset demo_device_methods
        call dword ptr [eax + 8]
        add ebx, eax
        push 9
        push 8
        push 7
        push 6
        push 5
        push 4
        push 3
        push 2
        push 1
        call D3D_CreateTexture
        add ebx, eax
        push 0x5555
        mov eax, offset demo_sound_methods
        call dword ptr [eax]
        add ebx, eax
        push 0x6603
        push 0x6602
        push 0x6601
        call DirectSoundCreate
        add ebx, eax
        push 0x7777
        call XGetDevices
        add ebx, eax
        push 0x8802
        push 0x8801
        mov esi, offset XInputGetState
        call esi
        add ebx, eax
        push 0x9999
        call demo_swap_tail
        add ebx, eax
        mov eax, offset demo_device_methods
        call dword ptr [eax]
        add ebx, eax
        mov eax, ebx
        pop esi
        pop ebx
        ret
        .size demo_console_calls, . - demo_console_calls

// Hands its caller's frame to the Swap entry: a tail jump.
        .org 0x500
        .type demo_swap_tail, @function
demo_swap_tail:
        jmp D3DDevice_Swap
        .size demo_swap_tail, . - demo_swap_tail

// u32 demo_cache_call(u32 clean): mounts the utility drive.
        .org 0x520
        .globl demo_cache_call
        .type demo_cache_call, @function
demo_cache_call:
        push dword ptr [esp + 4]
        call demo_mount_utility_drive
        ret
        .size demo_cache_call, . - demo_cache_call

// u32 demo_hook_calls(u32 x): the hooked functions from several sites: a
// direct call, a call through a function pointer, the watched call site and
// another one; the xor of their results.
        .org 0x540
        .globl demo_hook_calls
        .type demo_hook_calls, @function
demo_hook_calls:
        push ebx
        mov ebx, [esp + 8]
        push ebx
        call demo_hooked_scale
        add esp, 4
        mov edx, eax
        push ebx
        mov eax, offset demo_hooked_pointer
        call dword ptr [eax]
        add esp, 4
        xor edx, eax
        push edx
        push ebx
        mov ecx, 3
        call demo_select_watched
        add esp, 4
        pop edx
        xor edx, eax
        push edx
        push ebx
        mov ecx, 5
        call demo_hooked_select
        add esp, 4
        pop edx
        xor eax, edx
        pop ebx
        ret
        .size demo_hook_calls, . - demo_hook_calls

// The two input entries the demo's pad loop needs besides XGetDevices and
// XInputGetState.
        CONSOLE_ENTRY XInitDevices,            0x600, 0x300, 2
        CONSOLE_ENTRY XInputOpen,              0x640, 0x303, 4

// The library's device-type records (connected, changed and previous port
// masks) that the title names device classes by: gamepad, two other classes,
// and the absent class whose record stays zero. The input layer keeps them.
        .org 0x700
        .globl demo_device_gamepad, demo_device_class1, demo_device_class2, demo_device_absent
demo_device_gamepad:
        .long 0, 0, 0
demo_device_class1:
        .long 0, 0, 0
demo_device_class2:
        .long 0, 0, 0
demo_device_absent:
        .long 0, 0, 0

// The DirectSound entries the demo's sound needs (demo_audio.c, and the
// method tables of console_audio.S).
        CONSOLE_ENTRY IDirectSound_CreateSoundBuffer,      0x780, 0x22F, 4
        CONSOLE_ENTRY IDirectSound_DownloadEffectsImage,   0x7C0, 0x207, 5
        CONSOLE_ENTRY IDirectSoundBuffer_SetBufferData,    0x800, 0x22E, 3
        CONSOLE_ENTRY IDirectSoundBuffer_Play,             0x840, 0x210, 4
        CONSOLE_ENTRY IDirectSoundBuffer_SetMixBins,       0x880, 0x20F, 2
        CONSOLE_ENTRY IDirectSoundBuffer_SetPosition,      0x8C0, 0x220, 5
        CONSOLE_ENTRY IDirectSoundBuffer_SetVolume,        0x900, 0x20A, 2
        CONSOLE_ENTRY IDirectSound_CommitDeferredSettings, 0x940, 0x217, 1

// The library's 3D routines and method tables are in console_audio.S.

// The keys of the demo's effects images (the demo profile's effects_keys):
// u64 seed, u32 steps, u32 0, u64 multiplier, u64 increment. audio_data.py
// scrambles the demo's image with the same values.
        .org 0x9C0
        .globl demo_effects_keys
demo_effects_keys:
        .quad 0xD3A0D3A0CAFE1234
        .long 11, 0
        .quad 2862933555777941757
        .quad 3037000493

// The Direct3D entries the demo's frames need (demo_draw.c; the rest are in
// console_gfx.S).
        CONSOLE_ENTRY Direct3D_CreateDevice,                  0xA00, 0x120, 6
        CONSOLE_ENTRY D3DDevice_Clear,                        0xA40, 0x168, 6
        CONSOLE_ENTRY D3DDevice_SetViewport,                  0xA80, 0x115, 1
        CONSOLE_ENTRY D3DDevice_SetVertexShader,              0xAC0, 0x154, 1
        CONSOLE_ENTRY D3DDevice_SetTextureStageStateNotInline, 0xB00, 0x141, 3
        CONSOLE_ENTRY D3DDevice_DrawVerticesUP,               0xB40, 0x16F, 4
        CONSOLE_ENTRY D3DDevice_CreateTexture,                0xB80, 0x103, 7
        CONSOLE_ENTRY D3DDevice_SetTexture,                   0xBC0, 0x119, 2
        CONSOLE_ENTRY D3DTexture_LockRect,                    0xC00, 0x122, 5
        CONSOLE_ENTRY D3DDevice_SetRenderStateNotInline,      0xC40, 0x12C, 2
        CONSOLE_ENTRY D3DDevice_CreateVertexBuffer,           0xC80, 0x178, 5
        CONSOLE_ENTRY D3DVertexBuffer_Lock,                   0xCC0, 0x179, 5
        CONSOLE_ENTRY D3DDevice_SetStreamSource,              0xD00, 0x14F, 3
        CONSOLE_ENTRY D3DDevice_DrawVertices,                 0xD40, 0x171, 3
        CONSOLE_ENTRY D3DDevice_CreateVertexShader,           0xD80, 0x14E, 4
        CONSOLE_ENTRY D3DDevice_SetVertexShaderConstant,      0xDC0, 0x155, 3

// Method tables of the device and the sound object, and a function pointer to
// a hooked function.
        .section .rodata
        .balign 4
demo_device_methods:
        .long D3DDevice_AddRef, D3DDevice_Swap, D3DDevice_SetTransform
demo_sound_methods:
        .long IDirectSound_AddRef, DirectSoundCreate
demo_hooked_pointer:
        .long demo_hooked_scale

        .bss
        .balign 4
demo_last_error:
        .long 0
        .globl demo_last_nt_error
demo_last_nt_error:
        .long 0
demo_hook_runs:
        .long 0

// The library's device block and state tables, which the runtime keeps for
// the title (the demo profile's title_d3d_* values), at fixed addresses of
// their own section.
        .section .d3d_data, "aw", @nobits
        .globl demo_d3d_device, demo_d3d_device_pointer
demo_d3d_device:
        .skip 0x3000                    // the device block (0x2AE0 bytes)
demo_d3d_device_pointer:
        .skip 0x10
demo_d3d_streams:
        .skip 0xF0                      // 16 streams of 12 bytes
demo_d3d_fvf_shader:
        .skip 0x200                     // the FVF's vertex shader object (0x114 bytes)
demo_d3d_index_data:
        .skip 0x10
demo_d3d_texture_stage_cache:
        .skip 0x200                     // 4 stages of 32 states
demo_d3d_render_state_cache:
        .skip 0x250                     // 146 states
demo_d3d_kickoff_size:
        .skip 4
demo_d3d_push_buffer_size:
        .skip 4
