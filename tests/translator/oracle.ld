/* Fixed image of the translator's test programs. */
ENTRY(oracle_case_0)
SECTIONS
{
  . = 0x11000;
  .text : { *(.text .text.*) }
  . = ALIGN(0x1000);
  .rdata : { *(.rdata_cases) *(.rodata .rodata.*) }
  . = ALIGN(0x1000);
  .data : { *(.data .data.*) }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
