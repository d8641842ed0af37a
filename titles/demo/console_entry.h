// The entry shape of the demo's console library (console.S, console_gfx.S):
// at the address `where` of the ".console" section, a stdcall function whose
// result folds its tag and `count` arguments, h = h * 31 + arg, first argument
// first; the tests' services compute the same fold.
.macro CONSOLE_ENTRY name, where, tag, count
        .org \where
        .globl \name
        .type \name, @function
\name:
        mov eax, \tag
  .if \count
        push esi
        lea esi, [esp + 8]
        mov ecx, \count
1:      imul eax, eax, 31
        add eax, [esi]
        add esi, 4
        dec ecx
        jnz 1b
        pop esi
        ret 4 * \count
  .else
        ret
  .endif
        .size \name, . - \name
.endm
