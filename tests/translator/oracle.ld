/* Fixed image of the translator's test programs. */
ENTRY(oracle_case_0)
SECTIONS
{
  . = 0x11000;
  /* The title's setjmp, longjmp and throw routines first, where the profile names them;
     an image without them keeps that range empty (breakpoints), so that its own code
     is never taken for those routines. */
  .text : { *(.text.frames) . = MAX(., 0x11100); *(.text .text.*) } =0xCCCCCCCC
  . = ALIGN(0x1000);
  .rdata : { *(.rdata_cases) *(.rodata .rodata.*) }
  /* The data page stays at one address however much code comes before it, so that a
     program cut to a prefix computes the same addresses as in its full round. */
  . = 0x00800000;
  .data : { *(.data .data.*) }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
