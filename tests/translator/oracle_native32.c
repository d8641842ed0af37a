/* plov_oracle_native32: runs guest code on the real CPU, as a 32-bit process, for the
 * translator's differential tests (tests/translator/oracle_native.h is the other end).
 *
 * It reads requests from standard input and answers on standard output, all words
 * little-endian u32:
 *   1 MAP  address size bytes...   maps [address, address + size) read-write-execute
 *                                  at the same address (pages not mapped yet) and
 *                                  copies the bytes in
 *   2 RUN  entry eax ecx edx ebx esp ebp esi edi fs_base count
 *          then count times: address size bytes...
 *        writes the ranges, stores the landing address at [esp] (where the guest's RET
 *        finds it), sets FS to a segment based at fs_base, loads the registers with
 *        EFLAGS = 0x202 and jumps to entry. Answer: eax ecx edx ebx esp ebp esi edi
 *        eflags, then the bytes of every range as they are after the run.
 *   3 QUIT
 *   4 RUN with the vector state: as RUN, with 196 more bytes after the ranges (XMM0..7,
 *        16 bytes each, MM0..7, 8 bytes each, then MXCSR) loaded before the jump; the
 *        answer ends with the same 196 bytes as they are after the run (MXCSR as the
 *        guest left it). The helper's own MXCSR is put back and EMMS run afterwards.
 * Nothing is interpreted: integer, x87 and SSE results are what this CPU computes,
 * so later floating-point tests can use the same rig (the x87 control word and MXCSR
 * are left at the process defaults: round to nearest, 64-bit x87 precision).
 */
#include <asm/ldt.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

uint32_t plov_in[8], plov_out[8], plov_eflags, plov_host_esp, plov_entry;
/* Vector state in and out (layout of request 4) and whether the run loads it. */
uint8_t plov_vec_in[196], plov_vec_out[196];
uint32_t plov_vector, plov_host_mxcsr;
uint16_t plov_fs;
extern char plov_landing[];

/* Saves the host registers, switches to the guest's registers and stack, and comes
 * back through plov_landing when the guest returns. */
void plov_enter(void);
__asm__(
    ".text\n"
    ".globl plov_enter\n"
    "plov_enter:\n"
    "  pushal\n"
    "  pushfl\n"
    "  mov %esp, plov_host_esp\n"
    "  mov plov_fs, %ax\n"
    "  mov %ax, %fs\n"
    "  stmxcsr plov_host_mxcsr\n"
    "  cmpl $0, plov_vector\n"
    "  je 1f\n"
    "  movups plov_vec_in + 0, %xmm0\n"
    "  movups plov_vec_in + 16, %xmm1\n"
    "  movups plov_vec_in + 32, %xmm2\n"
    "  movups plov_vec_in + 48, %xmm3\n"
    "  movups plov_vec_in + 64, %xmm4\n"
    "  movups plov_vec_in + 80, %xmm5\n"
    "  movups plov_vec_in + 96, %xmm6\n"
    "  movups plov_vec_in + 112, %xmm7\n"
    "  movq plov_vec_in + 128, %mm0\n"
    "  movq plov_vec_in + 136, %mm1\n"
    "  movq plov_vec_in + 144, %mm2\n"
    "  movq plov_vec_in + 152, %mm3\n"
    "  movq plov_vec_in + 160, %mm4\n"
    "  movq plov_vec_in + 168, %mm5\n"
    "  movq plov_vec_in + 176, %mm6\n"
    "  movq plov_vec_in + 184, %mm7\n"
    "  ldmxcsr plov_vec_in + 192\n"
    "1:\n"
    "  pushl $0x202\n"
    "  popfl\n"
    "  mov plov_in + 0, %eax\n"
    "  mov plov_in + 4, %ecx\n"
    "  mov plov_in + 8, %edx\n"
    "  mov plov_in + 12, %ebx\n"
    "  mov plov_in + 20, %ebp\n"
    "  mov plov_in + 24, %esi\n"
    "  mov plov_in + 28, %edi\n"
    "  mov plov_in + 16, %esp\n"
    "  jmp *plov_entry\n"
    ".globl plov_landing\n"
    "plov_landing:\n"
    "  mov %eax, plov_out + 0\n"
    "  mov %ecx, plov_out + 4\n"
    "  mov %edx, plov_out + 8\n"
    "  mov %ebx, plov_out + 12\n"
    "  mov %esp, plov_out + 16\n"
    "  mov %ebp, plov_out + 20\n"
    "  mov %esi, plov_out + 24\n"
    "  mov %edi, plov_out + 28\n"
    "  pushfl\n"
    "  popl plov_eflags\n"
    "  cmpl $0, plov_vector\n"
    "  je 2f\n"
    "  movups %xmm0, plov_vec_out + 0\n"
    "  movups %xmm1, plov_vec_out + 16\n"
    "  movups %xmm2, plov_vec_out + 32\n"
    "  movups %xmm3, plov_vec_out + 48\n"
    "  movups %xmm4, plov_vec_out + 64\n"
    "  movups %xmm5, plov_vec_out + 80\n"
    "  movups %xmm6, plov_vec_out + 96\n"
    "  movups %xmm7, plov_vec_out + 112\n"
    "  movq %mm0, plov_vec_out + 128\n"
    "  movq %mm1, plov_vec_out + 136\n"
    "  movq %mm2, plov_vec_out + 144\n"
    "  movq %mm3, plov_vec_out + 152\n"
    "  movq %mm4, plov_vec_out + 160\n"
    "  movq %mm5, plov_vec_out + 168\n"
    "  movq %mm6, plov_vec_out + 176\n"
    "  movq %mm7, plov_vec_out + 184\n"
    "  stmxcsr plov_vec_out + 192\n"
    "  emms\n"
    "2:\n"
    "  ldmxcsr plov_host_mxcsr\n"
    "  mov plov_host_esp, %esp\n"
    "  xor %eax, %eax\n"
    "  mov %ax, %fs\n"
    "  popfl\n"
    "  popal\n"
    "  cld\n"
    "  ret\n");

static void read_all(void* p, size_t n) {
  uint8_t* b = p;
  while (n) {
    ssize_t k = read(0, b, n);
    if (k <= 0) exit(k == 0 ? 0 : 3);
    b += k;
    n -= (size_t)k;
  }
}
static void write_all(const void* p, size_t n) {
  const uint8_t* b = p;
  while (n) {
    ssize_t k = write(1, b, n);
    if (k <= 0) exit(3);
    b += k;
    n -= (size_t)k;
  }
}
static uint32_t word(void) {
  uint32_t v;
  read_all(&v, 4);
  return v;
}

/* A segment in this thread's GDT slots whose base is the guest's FS base. */
static uint16_t fs_segment(uint32_t base) {
  static int entry = -1;
  static uint32_t current = 0;
  if (entry >= 0 && current == base) return (uint16_t)((entry << 3) | 3);
  struct user_desc d;
  memset(&d, 0, sizeof d);
  d.entry_number = (unsigned)entry;
  d.base_addr = base;
  d.limit = 0xFFFFF;
  d.seg_32bit = 1;
  d.limit_in_pages = 1;
  d.useable = 1;
  if (syscall(SYS_set_thread_area, &d) != 0) {
    perror("set_thread_area");
    exit(4);
  }
  entry = (int)d.entry_number;
  current = base;
  return (uint16_t)((entry << 3) | 3);
}

struct range {
  uint32_t address, size;
};

int main(void) {
  struct range ranges[16];
  for (;;) {
    uint32_t op = word();
    if (op == 3) return 0;
    if (op == 1) {
      uint32_t address = word(), size = word();
      uint32_t lo = address & ~0xFFFu, hi = (address + size + 0xFFFu) & ~0xFFFu;
      for (uint32_t page = lo; page < hi; page += 0x1000) {
        void* p = mmap((void*)(uintptr_t)page, 0x1000, PROT_READ | PROT_WRITE | PROT_EXEC,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (p == MAP_FAILED) continue; /* mapped by an earlier request */
      }
      read_all((void*)(uintptr_t)address, size);
      continue;
    }
    if (op != 2 && op != 4) return 5;
    plov_vector = op == 4;
    plov_entry = word();
    for (int k = 0; k < 8; ++k) plov_in[k] = word();
    uint32_t fs_base = word();
    uint32_t count = word();
    if (count > 16) return 6;
    for (uint32_t k = 0; k < count; ++k) {
      ranges[k].address = word();
      ranges[k].size = word();
      read_all((void*)(uintptr_t)ranges[k].address, ranges[k].size);
    }
    if (plov_vector) read_all(plov_vec_in, sizeof plov_vec_in);
    memcpy((void*)(uintptr_t)plov_in[4], &(uint32_t){(uint32_t)(uintptr_t)plov_landing}, 4);
    plov_fs = fs_segment(fs_base);
    plov_enter();
    write_all(plov_out, sizeof plov_out);
    write_all(&plov_eflags, 4);
    for (uint32_t k = 0; k < count; ++k) write_all((void*)(uintptr_t)ranges[k].address, ranges[k].size);
    if (plov_vector) write_all(plov_vec_out, sizeof plov_vec_out);
  }
}
