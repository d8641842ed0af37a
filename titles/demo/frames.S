// The demo title's exception frames and non-local jumps: its setjmp, longjmp
// and throw routines at fixed addresses (the demo profile names them), and an
// exercise that runs a structured-exception frame around a setjmp, descends
// through translated frames and jumps back from the deepest one.
//
// (The assembler takes PUSH OFFSET for a 16-bit push: addresses are pushed
// from a register.)
//
// These go into the ".console" section after the console library, on the
// next 0x800 boundary (0x12000), so that this file must be linked after
// console.S.
        .intel_syntax noprefix
        .section .console, "ax"
        .balign 0x800

// int demo_setjmp(u32 buffer[7]) (cdecl): saves EBP, EBX, EDI, ESI, ESP (at
// the return address), the return address and the exception-list head.
        .globl demo_setjmp
demo_setjmp:                            // 0x12000
        mov edx, [esp + 4]
        mov [edx], ebp
        mov [edx + 4], ebx
        mov [edx + 8], edi
        mov [edx + 12], esi
        mov [edx + 16], esp
        mov eax, [esp]
        mov [edx + 20], eax
        mov eax, fs:[0]
        mov [edx + 24], eax
        xor eax, eax
        ret

// void demo_longjmp(u32 buffer[7], int value) (cdecl): restores the
// exception-list head and the registers, then returns from the setjmp again
// with the value (0 becomes 1).
        .balign 64
        .globl demo_longjmp
demo_longjmp:                           // 0x12040
        mov edx, [esp + 4]
        mov eax, [esp + 8]
        test eax, eax
        jnz 1f
        inc eax
1:      mov ecx, [edx + 24]
        mov fs:[0], ecx
        mov ebp, [edx]
        mov ebx, [edx + 4]
        mov edi, [edx + 8]
        mov esi, [edx + 12]
        mov esp, [edx + 16]
        add esp, 4
        jmp dword ptr [edx + 20]

// void demo_throw(void* object, void* information) (stdcall): builds the
// exception record (code, flags, the two arguments) on its stack and raises
// it through the title's raise routine. Nothing here throws: the exercise
// below does not call it.
        .balign 64
        .globl demo_throw
demo_throw:                             // 0x12080
        push ebp
        mov ebp, esp
        sub esp, 16
        mov dword ptr [ebp - 16], 0xE06D7363
        mov dword ptr [ebp - 12], 1
        mov eax, [ebp + 8]
        mov [ebp - 8], eax
        mov eax, [ebp + 12]
        mov [ebp - 4], eax
        lea eax, [ebp - 16]
        push eax
        call demo_raise
        mov esp, ebp
        pop ebp
        ret 8

demo_raise:
        int3
        ret 4

// A handler the registration records name; nothing dispatches to it.
demo_frames_handler:
        mov eax, 1
        ret

// u32 demo_frames(u32 depth) (cdecl): inside a structured-exception frame
// (record at EBP - 0x10, saved ESP at EBP - 0x18, try level at EBP - 4), arms
// a jump buffer, descends `depth` frames and jumps back from the deepest with
// 42. Returns (the value << 8) | 1 when the frame's record was the head again
// after the jump, and | 2 when the head was restored after the epilogue.
        .globl demo_frames
demo_frames:
        push ebp
        mov ebp, esp
        push -1
        push 0
        mov eax, offset demo_frames_handler
        push eax
        mov eax, fs:[0]
        push eax
        mov fs:[0], esp
        sub esp, 8
        push ebx
        push esi
        push edi
        mov [ebp - 0x18], esp
        mov dword ptr [ebp - 4], 0
        mov eax, offset demo_frames_buffer
        push eax
        call demo_setjmp
        add esp, 4
        test eax, eax
        jnz 1f
        push dword ptr [ebp + 8]
        call demo_frames_descend
        add esp, 4
1:      mov esi, eax
        mov dword ptr [ebp - 4], -1
        xor eax, eax
        lea edx, [ebp - 0x10]
        cmp fs:[0], edx
        jne 2f
        or eax, 1
2:      shl esi, 8
        or eax, esi
        mov ecx, [ebp - 0x10]
        mov fs:[0], ecx
        cmp ecx, [demo_frames_head]
        jne 3f
        or eax, 2
3:      pop edi
        pop esi
        pop ebx
        mov esp, ebp
        pop ebp
        ret

// One translated frame per level; the deepest links a language-exception
// frame of its own (-1, the handler, the old head) and jumps to the buffer,
// whose saved head drops that frame again.
demo_frames_descend:
        push ebp
        mov ebp, esp
        mov eax, [ebp + 8]
        test eax, eax
        jz 1f
        dec eax
        push eax
        call demo_frames_descend
        add esp, 4
        pop ebp
        ret
1:      push -1
        mov eax, offset demo_frames_handler
        push eax
        push dword ptr fs:[0]
        mov fs:[0], esp
        push 42
        mov eax, offset demo_frames_buffer
        push eax
        call demo_longjmp
        add esp, 8
        mov esp, ebp
        pop ebp
        ret

// u32 demo_frames_run(u32 depth): demo_frames with the head it must restore.
        .globl demo_frames_run
demo_frames_run:
        mov eax, fs:[0]
        mov [demo_frames_head], eax
        jmp demo_frames

        .bss
        .balign 4
demo_frames_buffer:
        .long 0, 0, 0, 0, 0, 0, 0, 0
demo_frames_head:
        .long 0
