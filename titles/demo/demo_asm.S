// Assembly parts of the demo title: partial registers, string instructions with
// and without REP, locked instructions, flag idioms and a shared epilogue.
        .intel_syntax noprefix
        .text

// void* memcpy(void* dst, const void* src, u32 n)
        .globl memcpy
memcpy:
        push esi
        push edi
        mov edi, [esp + 12]
        mov esi, [esp + 16]
        mov ecx, [esp + 20]
        mov eax, edi
        cld
        rep movsb
        pop edi
        pop esi
        ret

// void* memmove(void* dst, const void* src, u32 n)
        .globl memmove
memmove:
        push esi
        push edi
        mov edi, [esp + 12]
        mov esi, [esp + 16]
        mov ecx, [esp + 20]
        mov eax, edi
        cmp edi, esi
        jbe 1f
        lea esi, [esi + ecx - 1]
        lea edi, [edi + ecx - 1]
        std
        rep movsb
        cld
        mov eax, [esp + 12]
        pop edi
        pop esi
        ret
1:      cld
        rep movsb
        pop edi
        pop esi
        ret

// void* memset(void* dst, int c, u32 n)
        .globl memset
memset:
        push edi
        mov edi, [esp + 8]
        movzx eax, byte ptr [esp + 12]
        mov ecx, [esp + 16]
        mov edx, edi
        cld
        rep stosb
        mov eax, edx
        pop edi
        ret

// u32 asm_partial_registers(u32 x)
        .globl asm_partial_registers
asm_partial_registers:
        mov eax, [esp + 4]
        mov ah, al
        add al, 0x80
        adc ah, 1
        mov ecx, eax
        mov cx, 0x1234
        movzx edx, ch
        movsx ecx, cl
        xchg al, ah
        inc ax
        neg dl
        mov dh, 0xF0
        sub dh, al
        mov ebx, eax
        cbw
        cwde
        xor eax, ebx
        add eax, edx
        xor eax, ecx
        bswap eax
        ret

// u32 asm_string_ops(u8* dst, const u8* src, u32 n)
        .globl asm_string_ops
asm_string_ops:
        push esi
        push edi
        mov edi, [esp + 12]
        mov esi, [esp + 16]
        mov ecx, [esp + 20]
        cld
        rep movsb
        mov edi, [esp + 12]
        mov al, 'Z'
        stosb
        mov esi, [esp + 16]
        lodsb
        movzx edx, al
        mov esi, [esp + 12]
        lea edi, [esi + 16]
        add esi, 12
        mov ecx, 3
        std
        rep movsd
        cld
        mov edi, [esp + 12]
        add edi, 20
        mov ecx, 2
        mov ax, 0x4142
        rep stosw
        mov esi, [esp + 16]
        movsw
        mov esi, [esp + 12]
        mov ecx, 10
2:      lodsd
        add edx, eax
        rol edx, 3
        loop 2b
        mov eax, edx
        pop edi
        pop esi
        ret

// u32 asm_scan(const u8* s): length of a NUL-terminated string
        .globl asm_scan
asm_scan:
        push edi
        mov edi, [esp + 8]
        xor eax, eax
        mov ecx, -1
        cld
        repne scasb
        not ecx
        dec ecx
        mov eax, ecx
        pop edi
        ret

// u32 asm_compare(const u8* a, const u8* b, u32 n)
        .globl asm_compare
asm_compare:
        push esi
        push edi
        mov esi, [esp + 12]
        mov edi, [esp + 16]
        mov ecx, [esp + 20]
        cld
        repe cmpsb
        sete al
        movzx eax, al
        shl ecx, 8
        or eax, ecx
        pop edi
        pop esi
        ret

// u32 asm_locked(u32* word, u32 delta)
        .globl asm_locked
asm_locked:
        push ebx
        mov edx, [esp + 8]
        mov ecx, [esp + 12]
        mov ebx, ecx
        lock xadd [edx], ecx
        mov eax, [edx]
        lea ebx, [eax + 100]
        lock cmpxchg [edx], ebx
        setz cl
        mov eax, 12345
        lock cmpxchg [edx], ebx
        setz ch
        lock inc dword ptr [edx]
        lock add dword ptr [edx], 3
        mov ebx, 1000
        xchg [edx], ebx
        add [edx], ebx
        shl eax, 16
        or eax, ecx
        pop ebx
        ret

// Two functions that leave through one shared epilogue.
        .globl asm_shared_epilogue_a
asm_shared_epilogue_a:
        push ebx
        push esi
        mov ebx, [esp + 12]
        lea esi, [ebx * 2 + 1]
        jmp shared_tail
        .globl asm_shared_epilogue_b
asm_shared_epilogue_b:
        push ebx
        push esi
        mov ebx, [esp + 12]
        lea esi, [ebx + ebx * 4]
        jmp shared_tail
shared_tail:
        mov eax, esi
        imul eax, ebx
        xor eax, ebx
        pop esi
        pop ebx
        ret

// u32 asm_flags(u32 a, u32 b): flag idioms of compiled code
        .globl asm_flags
asm_flags:
        push ebx
        push esi
        mov eax, [esp + 12]
        mov ecx, [esp + 16]
        xor edx, edx
        add eax, ecx
        seto dl
        setc dh
        mov ebx, edx
        cmp eax, ecx
        sbb edx, edx
        xor ebx, edx
        cmp ecx, 1
        adc ebx, 0
        test al, 0x44
        jp 3f
        or ebx, 0x100000
3:      mov esi, eax
        mov ah, 0x41
        sahf
        jnp 4f
        or ebx, 0x200000
4:      jnc 5f
        or ebx, 0x400000
5:      jnz 6f
        or ebx, 0x800000
6:      mov eax, esi
        shr ecx, 1
        rcl ebx, 1
        cmp eax, ecx
        jl 7f
        or ebx, 0x1000000
7:      jg 8f
        or ebx, 0x2000000
8:      cmc
        rcr ebx, 1
        bt ebx, 3
        setc al
        bsr ecx, ebx
        shld ebx, ecx, 5
        movzx eax, al
        add eax, ebx
        add eax, ecx
        pop esi
        pop ebx
        ret

// u32 asm_tls_read(void): second word of this thread's TLS block
        .globl asm_tls_read
asm_tls_read:
        mov eax, fs:[0x28]
        mov eax, [eax + 0x28]
        mov eax, [eax + 4]
        ret

// u32 asm_ping_pong(u32 n): a guest loop made of two entries that jump to each
// other, so every iteration is a tail transfer between generated functions.
        .globl asm_ping_pong
        .globl asm_ping
        .globl asm_pong
asm_ping_pong:
        mov ecx, [esp + 4]
        xor eax, eax
        test ecx, ecx
        jnz asm_ping
        ret
asm_ping:
        add eax, 1
        dec ecx
        jz 1f
        jmp asm_pong
1:      ret
asm_pong:
        add eax, 2
        dec ecx
        jz 2f
        jmp asm_ping
2:      ret
