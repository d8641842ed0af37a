// The sound half of the demo title's console library, at the fixed addresses
// of its own section (0x30000; the demo profile lists them): the 3D and I3DL2
// routines the runtime runs natively over a voice's workspace (each a jump to
// its body in demo_spatial.c), the DirectSound device and buffer method
// tables that the runtime writes into its guest objects, and two routines of
// the title that call a method through them.
        .intel_syntax noprefix
        .section .console_audio, "ax"

.macro ROUTINE name, offset, body
        .org \offset
        .globl \name
        .type \name, @function
\name:
        jmp \body
        .size \name, . - \name
.endm

// The 3D routines, in the order the runtime runs them.
        ROUTINE demo_console_spatial_lookup,     0x000, demo_spatial_lookup
        ROUTINE demo_console_spatial_mixer_1,    0x010, demo_spatial_mixer_1
        ROUTINE demo_console_spatial_mixer_2,    0x020, demo_spatial_mixer_2
        ROUTINE demo_console_spatial_mixer_3,    0x030, demo_spatial_mixer_3
        ROUTINE demo_console_spatial_source_1,   0x040, demo_spatial_offset
        ROUTINE demo_console_spatial_source_2,   0x050, demo_spatial_distance
        ROUTINE demo_console_spatial_source_3,   0x060, demo_spatial_distance_double
        ROUTINE demo_console_spatial_source_4,   0x070, demo_spatial_side
        ROUTINE demo_console_spatial_source_5,   0x080, demo_spatial_filters
        ROUTINE demo_console_spatial_source_6,   0x090, demo_spatial_rolloff
        ROUTINE demo_console_spatial_source_7,   0x0A0, demo_spatial_cone
        ROUTINE demo_console_spatial_geometry_1, 0x0B0, demo_spatial_sends
        ROUTINE demo_console_spatial_geometry_2, 0x0C0, demo_spatial_listener_distance
        ROUTINE demo_console_spatial_volume,     0x0D0, demo_spatial_volume
        ROUTINE demo_console_spatial_frequency,  0x0E0, demo_spatial_frequency
        ROUTINE demo_console_spatial_pitch,      0x0F0, demo_spatial_pitch
// The two I3DL2 routines.
        ROUTINE demo_console_i3dl2_1,            0x100, demo_i3dl2_coefficients
        ROUTINE demo_console_i3dl2_2,            0x110, demo_i3dl2_control

// Method tables of the library's DirectSound objects: the device's and the
// buffer's methods, each a stdcall entry taking the interface first.
        .org 0x200
        .globl demo_sound_device_methods
demo_sound_device_methods:
        .long IDirectSound_AddRef                   // 0
        .long IDirectSound_CommitDeferredSettings   // 1
        .long IDirectSound_CreateSoundBuffer        // 2
        .long IDirectSound_DownloadEffectsImage     // 3
        .org 0x240
        .globl demo_sound_buffer_methods
demo_sound_buffer_methods:
        .long IDirectSoundBuffer_SetBufferData      // 0
        .long IDirectSoundBuffer_Play               // 1
        .long IDirectSoundBuffer_SetMixBins         // 2
        .long IDirectSoundBuffer_SetPosition        // 3
        .long IDirectSoundBuffer_SetVolume          // 4

// u32 demo_device_method(u32 iface, u32 slot) (stdcall): the device's method
// `slot` with the interface, found in the method table at +0 of the device
// object, 8 bytes below the interface.
        .org 0x280
        .globl demo_device_method
        .type demo_device_method, @function
demo_device_method:
        mov eax, [esp + 4]
        mov ecx, [eax - 8]
        mov edx, [esp + 8]
        push eax
        call dword ptr [ecx + edx * 4]
        ret 8
        .size demo_device_method, . - demo_device_method

// u32 demo_buffer_method(u32 iface, u32 slot, u32 argument) (stdcall): the
// buffer's method `slot` with the interface and one argument, found in the
// method table at +0 of the buffer object, 28 bytes below the interface.
        .org 0x2C0
        .globl demo_buffer_method
        .type demo_buffer_method, @function
demo_buffer_method:
        mov eax, [esp + 4]
        mov ecx, [eax - 28]
        mov edx, [esp + 8]
        push dword ptr [esp + 12]
        push eax
        call dword ptr [ecx + edx * 4]
        ret 12
        .size demo_buffer_method, . - demo_buffer_method

// The library's sound data: the word the lookup initializer sets once its
// tables are built (the demo profile's spatial_check_address), and the
// filter table both ears share.
        .section .console_audio_data, "aw", @nobits
        .globl demo_spatial_tables_ready, demo_spatial_filter
demo_spatial_tables_ready:
        .skip 4
        .skip 12
demo_spatial_filter:
        .skip 32
