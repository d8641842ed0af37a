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
    if (op != 2) return 5;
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
    memcpy((void*)(uintptr_t)plov_in[4], &(uint32_t){(uint32_t)(uintptr_t)plov_landing}, 4);
    plov_fs = fs_segment(fs_base);
    plov_enter();
    write_all(plov_out, sizeof plov_out);
    write_all(&plov_eflags, 4);
    for (uint32_t k = 0; k < count; ++k) write_all((void*)(uintptr_t)ranges[k].address, ranges[k].size);
  }
}
