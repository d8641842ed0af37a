/* Fixed image of the demo title: code from 0x11000, then read-only data, data and
 * zero-filled data, each on its own pages, the console library's Direct3D
 * data at 0x28000 and its sound routines and data at 0x30000. The console
 * library comes first, at the fixed addresses the demo profile lists. */
ENTRY(xbe_entry)
SECTIONS
{
  . = 0x11000;
  .text : { *(.console) *(.text.xbe_entry) *(.text .text.*) }
  . = ALIGN(0x1000);
  .rdata : { *(.demo_exports) *(.rodata .rodata.*) }
  . = ALIGN(0x1000);
  .data : {
    *(.data.kernel_thunks)
    *(.tls_template)
    demo_tls_template_end = .;
    *(.data .data.*)
  }
  .bss : { *(.bss .bss.* COMMON) }
  /* The console library's Direct3D data, at the addresses the demo profile
   * lists. */
  .d3d 0x28000 (NOLOAD) : { *(.d3d_data) }
  /* The console library's sound routines and method tables, and the sound
   * data they keep, at the addresses the demo profile lists. */
  .audio 0x30000 : { *(.console_audio) }
  .audio_data 0x31000 (NOLOAD) : { *(.console_audio_data) }
  /* The addresses the demo profile lists for console_gfx.S. */
  ASSERT(D3DDevice_CreateIndexBuffer == 0x12400, "console_gfx.S must start at 0x12400: frames.S grew past it")
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
