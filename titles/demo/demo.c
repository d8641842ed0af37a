/* The demo title: a small console program of our own. Its entry starts the main
 * title thread through the kernel and returns, as a console title's start-up does;
 * that thread reads the installed executable's first bytes, has a second thread
 * checksum them, writes a save file on the hard disk and ends. The integer
 * exercises leave their results in guest memory for the translator's tests. */
#include "demo_kernel.h"
#include "kernels.h"
#include "sse_math.h"
#include "x87_math.h"

typedef long long i64;

/* Kernel imports, by ordinal; the loader writes the service address into each slot. */
#define KERNEL_IMPORT(ordinal) (0x80000000u | (ordinal))
__attribute__((used, section(".data.kernel_thunks"))) u32 xbe_kernel_thunks[] = {
    KERNEL_IMPORT(128), /* KeQuerySystemTime */
    KERNEL_IMPORT(301), /* RtlNtStatusToDosError */
    KERNEL_IMPORT(255), /* PsCreateSystemThreadEx */
    KERNEL_IMPORT(187), /* NtClose */
    KERNEL_IMPORT(190), /* NtCreateFile */
    KERNEL_IMPORT(219), /* NtReadFile */
    KERNEL_IMPORT(236), /* NtWriteFile */
    KERNEL_IMPORT(233), /* NtWaitForSingleObject */
    KERNEL_IMPORT(181), /* memory statistics */
    KERNEL_IMPORT(165), /* MmAllocateContiguousMemory */
    KERNEL_IMPORT(171), /* MmFreeContiguousMemory */
    KERNEL_IMPORT(69),  /* IoDeleteSymbolicLink */
    0};
typedef void(__attribute__((stdcall)) * KeQuerySystemTime_fn)(u64* time);
typedef u32(__attribute__((stdcall)) * RtlNtStatusToDosError_fn)(u32 status);

/* Physically contiguous memory, as the frames' stand-alone surface needs
 * (demo_draw.c): its base, or 0. */
typedef u32(__attribute__((stdcall)) * MmAllocateContiguousMemory_fn)(u32 bytes);
typedef void(__attribute__((stdcall)) * MmFreeContiguousMemory_fn)(u32 base);
u32 demo_contiguous_allocate(u32 bytes) {
  return ((MmAllocateContiguousMemory_fn)xbe_kernel_thunks[THUNK_ALLOCATE_CONTIGUOUS])(bytes);
}
void demo_contiguous_free(u32 base) { ((MmFreeContiguousMemory_fn)xbe_kernel_thunks[THUNK_FREE_CONTIGUOUS])(base); }

/* TLS: a template the loader copies for every thread. */
__attribute__((section(".tls_template"))) u32 demo_tls_template[4] = {0x11111111u, 0x22222222u, 0x33333333u,
                                                                      0x44444444u};
extern u32 demo_tls_template_end[];
struct tls_directory {
  u32 raw_start, raw_end, index_address, callbacks, zero_fill, characteristics;
};
static u32 demo_tls_index;
__attribute__((used)) const struct tls_directory xbe_tls_directory = {
    (u32)demo_tls_template, (u32)demo_tls_template_end, (u32)&demo_tls_index, 0, 16, 0};

/* Assembly helpers (demo_asm.S). */
u32 asm_partial_registers(u32 x);
u32 asm_string_ops(u8* dst, const u8* src, u32 n);
u32 asm_scan(const u8* s);
u32 asm_compare(const u8* a, const u8* b, u32 n);
u32 asm_locked(u32* word, u32 delta);
u32 asm_shared_epilogue_a(u32 x);
u32 asm_shared_epilogue_b(u32 x);
u32 asm_flags(u32 a, u32 b);
u32 asm_tls_read(void);
u32 asm_ping_pong(u32 n);
void asm_ping(void);
void asm_pong(void);
u32 demo_frames_run(u32 depth); /* frames.S: exception frames around a setjmp and longjmp */

/* Results the tests read back; one word per check. */
__attribute__((used)) u32 demo_results[64];
static u32 result_index;
static void record(u32 v) { demo_results[result_index++ & 63] = v; }

/* Flag consumers from C: signed and unsigned orders, equality, sign. */
__attribute__((noinline)) u32 demo_compare(u32 a, u32 b) {
  i32 sa = (i32)a, sb = (i32)b;
  u32 r = 0;
  r |= (a < b) << 0;
  r |= (a <= b) << 1;
  r |= (a > b) << 2;
  r |= (a >= b) << 3;
  r |= (sa < sb) << 4;
  r |= (sa <= sb) << 5;
  r |= (sa > sb) << 6;
  r |= (sa >= sb) << 7;
  r |= (a == b) << 8;
  r |= ((i32)(a - b) < 0) << 9;
  r |= (sa < sb ? 0x400u : 0u);
  return r;
}

/* MUL, IMUL, DIV, IDIV. */
__attribute__((noinline)) u32 demo_muldiv(u32 a, u32 b) {
  u64 p = (u64)a * b;
  i64 sp = (i64)(i32)a * (i32)b;
  u32 q = b ? a / b : 0;
  u32 m = b ? a % b : 0;
  i32 sq = (i32)b ? (i32)a / ((i32)b | 1) : 0;
  i32 sm = (i32)a % ((i32)b | 1);
  return (u32)(p >> 32) ^ (u32)p ^ (u32)(sp >> 29) ^ (q * 3) ^ (m * 5) ^ (u32)sq ^ ((u32)sm << 7);
}

/* Method tables: two kinds of shape through one table of function pointers. */
struct shape;
struct shape_methods {
  u32 (*area)(const struct shape*);
  u32 (*scale)(struct shape*, u32);
};
struct shape {
  const struct shape_methods* methods;
  u32 w, h;
};
static u32 rect_area(const struct shape* s) { return s->w * s->h; }
static u32 rect_scale(struct shape* s, u32 k) {
  s->w *= k;
  return s->w;
}
static u32 tri_area(const struct shape* s) { return s->w * s->h / 2; }
static u32 tri_scale(struct shape* s, u32 k) {
  s->h *= k;
  return s->h;
}
static const struct shape_methods rect_methods = {rect_area, rect_scale};
static const struct shape_methods tri_methods = {tri_area, tri_scale};

__attribute__((noinline)) u32 demo_methods(u32 k) {
  struct shape shapes[2] = {{&rect_methods, 3, 4}, {&tri_methods, 6, 5}};
  u32 acc = 0;
  for (int i = 0; i < 2; ++i) {
    acc += shapes[i].methods->scale(&shapes[i], k);
    acc += shapes[i].methods->area(&shapes[i]);
  }
  return acc;
}

/* Recursion. */
__attribute__((noinline)) u32 demo_fib(u32 n) { return n < 2 ? n : demo_fib(n - 1) + demo_fib(n - 2); }

/* A switch the compiler turns into a jump table. */
__attribute__((noinline)) u32 demo_switch(u32 x) {
  switch (x) {
    case 0:
      return 11;
    case 1:
      return x * 13;
    case 2:
      return 0x2222;
    case 3:
      return x << 9;
    case 4:
      return x ^ 0x5555;
    case 5:
      return 77;
    case 6:
      return x + 1000;
    case 7:
      return 0xDEAD;
    default:
      return 0xFFFF;
  }
}

/* A long guest loop; its iterations run in one host function. */
__attribute__((noinline)) u32 demo_long_loop(u32 n) {
  u32 acc = 0;
  for (u32 i = 0; i < n; ++i) acc = (acc ^ i) * 2654435761u + (acc >> 13);
  return acc;
}

__attribute__((noinline)) void demo_exercises(void) {
  u8 text[64], copy[64];
  for (u32 i = 0; i < 63; ++i) text[i] = (u8)('a' + i % 26);
  text[63] = 0;
  u32 word = 5;

  record(demo_compare(3, 5));
  record(demo_compare(0x80000000u, 1));
  record(demo_compare(7, 7));
  record(demo_muldiv(0x12345678u, 0x9ABCu));
  record(demo_muldiv(0xFFFFFFF0u, 7));
  record(demo_methods(3));
  record(demo_fib(15));
  for (u32 i = 0; i < 10; ++i) record(demo_switch(i));
  record(demo_long_loop(1000));
  record(asm_partial_registers(0x11223344u));
  record(asm_string_ops(copy, text, 40));
  record(asm_scan(text));
  record(asm_compare(copy, text, 40));
  record(asm_locked(&word, 7));
  record(word);
  record(asm_shared_epilogue_a(9));
  record(asm_shared_epilogue_b(9));
  record(asm_flags(0x7FFFFFFFu, 1));
  record(asm_flags(2, 3));
  record(asm_tls_read());
  record(asm_ping_pong(1001));
  record(kernel_crc32(2));
  record(kernel_sort(1));
  record(kernel_search(4));
  record(kernel_interp(3));
  record(demo_frames_run(4));

  u64 now = 0;
  ((KeQuerySystemTime_fn)xbe_kernel_thunks[0])(&now);
  record((u32)now);
  record((u32)(now >> 32));
  record(((RtlNtStatusToDosError_fn)xbe_kernel_thunks[1])(0xC0000034u));
}

/* ---- start-up: the title threads and their files ---- */

typedef void(__attribute__((stdcall)) * system_routine)(u32 context1, u32 context2);
typedef u32(__attribute__((stdcall)) * PsCreateSystemThreadEx_fn)(u32* handle, u32 extension, u32 stack, u32 tls,
                                                                  u32* id, u32 context1, u32 context2, u32 suspended,
                                                                  u32 debugger, system_routine routine);
typedef u32(__attribute__((stdcall)) * NtWaitForSingleObject_fn)(u32 handle, u32 alertable, u64* timeout);
typedef u32(__attribute__((stdcall)) * MemoryStatistics_fn)(u32* record);

#define DEMO_TLS_BYTES 32u /* the TLS template and its zero fill */

static const char content_name[] = "\\??\\D:\\default.xbe";
static const char save_name[] = "\\Device\\Harddisk0\\Partition1\\demo_save.bin";

/* The save file: a magic, the number of content bytes read, the second thread's
 * mark and its CRC-32 of those bytes, the bytes themselves, and the memory
 * statistics the main thread took. */
struct demo_save {
  u32 magic; /* "PLVS" */
  u32 content_bytes;
  u32 worker_context;
  u32 worker_crc;
  u8 content_head[64];
  u32 memory[9]; /* the memory statistics record, taken while both threads exist */
};
static struct demo_save save;
static volatile u32 demo_progress;
__attribute__((used)) u32 demo_stage; /* last start-up step that failed (0: none) */

u32 file_open(const char* name, u32 name_length, u32 access, u32 share, u32 disposition, u32* handle) {
  struct ansi_string text = {(unsigned short)name_length, (unsigned short)(name_length + 1), name};
  struct object_attributes attributes = {0, &text, OBJ_CASE_INSENSITIVE};
  struct io_status io = {0, 0};
  return ((NtCreateFile_fn)xbe_kernel_thunks[THUNK_CREATE_FILE])(
      handle, access | SYNCHRONIZE, &attributes, &io, 0, 0x80, share, disposition, FILE_SYNCHRONOUS_NON_DIRECTORY);
}

/* The demo's printed results: lines of text in a log file on the first partition,
 * made afresh by the first line of a run; scripts/play-demo prints the file after
 * the run. */
static const char log_name[] = "\\Device\\Harddisk0\\Partition1\\demo_log.txt";
static u64 demo_log_end;
void demo_print(const char* text, u32 length) {
  u32 handle = 0;
  struct io_status io = {0, 0};
  if (file_open(log_name, sizeof log_name - 1, GENERIC_WRITE, 0, demo_log_end ? FILE_OPEN : FILE_OVERWRITE_IF, &handle))
    return;
  u64 offset = demo_log_end;
  if (((NtTransfer_fn)xbe_kernel_thunks[THUNK_WRITE_FILE])(handle, 0, 0, 0, &io, (void*)text, length, &offset) == 0)
    demo_log_end += io.information;
  ((NtClose_fn)xbe_kernel_thunks[THUNK_CLOSE])(handle);
}

/* The second thread: the CRC-32 of the content bytes the main thread read. */
__attribute__((stdcall, noinline)) void demo_worker_thread(u32 context1, u32 context2) {
  kernel_crc32(0); /* builds the CRC table */
  save.worker_crc = demo_crc32(save.content_head, save.content_bytes);
  save.worker_context = context1 ^ context2;
  demo_progress |= 2;
}

static u32 fail(u32 stage) {
  demo_stage = stage;
  return stage;
}

static u32 demo_main_work(void) {
  u32 handle = 0;
  struct io_status io = {0, 0};
  u64 offset = 0;
  if (file_open(content_name, sizeof content_name - 1, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, &handle))
    return fail(1);
  u32 status = ((NtTransfer_fn)xbe_kernel_thunks[THUNK_READ_FILE])(handle, 0, 0, 0, &io, save.content_head,
                                                                   sizeof save.content_head, &offset);
  ((NtClose_fn)xbe_kernel_thunks[THUNK_CLOSE])(handle);
  if (status || io.information == 0) return fail(2);
  save.content_bytes = io.information;

  u32 worker = 0, id = 0;
  if (((PsCreateSystemThreadEx_fn)xbe_kernel_thunks[THUNK_CREATE_THREAD])(
          &worker, 0, 0x10000, DEMO_TLS_BYTES, &id, 0x5A5A0000u, 0x00003C3Cu, 0, 0, demo_worker_thread))
    return fail(3);
  save.memory[0] = sizeof save.memory;
  if (((MemoryStatistics_fn)xbe_kernel_thunks[THUNK_MEMORY_STATISTICS])(save.memory)) return fail(8);
  status = ((NtWaitForSingleObject_fn)xbe_kernel_thunks[THUNK_WAIT_SINGLE])(worker, 0, 0);
  ((NtClose_fn)xbe_kernel_thunks[THUNK_CLOSE])(worker);
  if (status || !(demo_progress & 2)) return fail(4);

  save.magic = 0x53564C50u;
  if (file_open(save_name, sizeof save_name - 1, GENERIC_WRITE, 0, FILE_OVERWRITE_IF, &handle)) return fail(5);
  offset = 0;
  status = ((NtTransfer_fn)xbe_kernel_thunks[THUNK_WRITE_FILE])(handle, 0, 0, 0, &io, &save, sizeof save, &offset);
  ((NtClose_fn)xbe_kernel_thunks[THUNK_CLOSE])(handle);
  if (status || io.information != sizeof save) return fail(6);
  return 0;
}

/* ---- the pad: player 1 read once a frame through the console library ---- */

u32 __attribute__((stdcall)) XInitDevices(u32 count, const u32* preallocation);
u32 __attribute__((stdcall)) XInputOpen(u32* device_type, u32 port, u32 slot, void* polling);
u32 __attribute__((stdcall)) XInputGetState(u32 handle, void* state);
extern u32 demo_device_gamepad[3];

#define PAD_START 0x0010u
#define PAD_BACK 0x0020u
#define DEMO_PAD_FRAMES 60u /* one second at 60 frames a second */

struct demo_pad_state {
  u32 packet;
  unsigned short buttons;
  u8 analog[8];
  short sticks[4];
} __attribute__((packed));

/* What the pad did: frames run, the open handle, the buttons and analog
 * buttons ever held, presses of A, the last packet. */
struct demo_pad_log {
  u32 frames, handle, buttons_seen, analog_seen, a_presses, last_packet;
};
__attribute__((used)) struct demo_pad_log demo_pad;
static u32 demo_main_handle; /* the main thread's own handle, from the entry */
void demo_audio_play(void);  /* demo_audio.c */
void demo_draw_play(void);   /* demo_draw.c */
void demo_cache_play(void);  /* demo_cache.c */
u32 demo_draw_end(void);     /* demo_draw.c: 0 no device, 1 released, 2 not */

/* One frame's wait: the main thread waits on its own handle, which cannot be
 * signalled while it runs, for 1/60 s. */
static void demo_wait_frame(void) {
  u64 relative = (u64)(-166667); /* 100-ns units, negative: relative */
  ((NtWaitForSingleObject_fn)xbe_kernel_thunks[THUNK_WAIT_SINGLE])(demo_main_handle, 0, &relative);
}

/* Reads pad 0 once a frame for a second: the pad appears after the
 * console's enumeration delay, A presses are counted, BACK holds the loop
 * (frames stop counting, up to a limit), START ends it, an unplugged pad is
 * opened again. With no controller the keyboard stands in; with no source at
 * all the frames pass with no pad, and the title goes on as before. */
static void demo_pad_loop(void) {
  static const u32 preallocation[2] = {(u32)demo_device_gamepad, 4};
  if (!demo_main_handle) return;
  XInitDevices(1, preallocation);
  u32 was_a = 0;
  for (u32 waits = 0; demo_pad.frames < DEMO_PAD_FRAMES && waits < 8 * DEMO_PAD_FRAMES; ++waits) {
    demo_wait_frame();
    if (!demo_pad.handle) {
      ++demo_pad.frames;
      demo_pad.handle = XInputOpen(demo_device_gamepad, 0, 0, 0);
      continue;
    }
    struct demo_pad_state pad;
    if (XInputGetState(demo_pad.handle, &pad) != 0) {
      demo_pad.handle = 0; /* unplugged: the handle is stale, open the port again */
      ++demo_pad.frames;
      continue;
    }
    demo_pad.last_packet = pad.packet;
    demo_pad.buttons_seen |= pad.buttons;
    for (u32 i = 0; i < 8; ++i)
      if (pad.analog[i]) demo_pad.analog_seen |= 1u << i;
    if (pad.analog[0] && !was_a) ++demo_pad.a_presses;
    was_a = pad.analog[0] != 0;
    if (pad.buttons & PAD_START) break;
    if (!(pad.buttons & PAD_BACK)) ++demo_pad.frames;
  }
}

/* A text file of results on the hard disk, "name value" a line. */
static u32 demo_write_text(const char* name, u32 name_length, const char* text, u32 length) {
  u32 handle = 0;
  struct io_status io = {0, 0};
  u64 offset = 0;
  if (file_open(name, name_length, GENERIC_WRITE, 0, FILE_OVERWRITE_IF, &handle)) return 1;
  u32 status = ((NtTransfer_fn)xbe_kernel_thunks[THUNK_WRITE_FILE])(handle, 0, 0, 0, &io, (void*)text, length, &offset);
  ((NtClose_fn)xbe_kernel_thunks[THUNK_CLOSE])(handle);
  return status || io.information != length;
}

static const char x87_name[] = "\\Device\\Harddisk0\\Partition1\\demo_x87.txt";
static char demo_text[2048];

/* ---- the summary: one line at the end of the demo's printed results ---- */

extern volatile u32 demo_draw_frames, demo_draw_count; /* demo_draw.c */
extern volatile u32 demo_audio_state;                  /* demo_audio.c */
#define AUDIO_VOICE_BITS 0x1Cu                         /* the three voices that started playing */

static char* put_text(char* p, char* end, const char* s) {
  while (*s && p < end) *p++ = *s++;
  return p;
}
static char* put_number(char* p, char* end, u32 v, u32 base, u32 digits) {
  char text[12];
  u32 n = 0;
  do text[n++] = "0123456789abcdef"[v % base];
  while ((v /= base) != 0 || n < digits);
  while (n > 0 && p < end) *p++ = text[--n];
  return p;
}

/* "[DEMO] frames=N draws=N voices=N pad=... device=...": the frames
 * presented, the draws made, the voices that played, what the pad did (none
 * seen, or its buttons and analog buttons ever held and the presses of A),
 * and how the device ended (none made, released by the title's last
 * release, or kept). */
static u32 demo_device_end;
static void demo_print_summary(void) {
  char text[160], *p = text, *end = text + sizeof text;
  u32 voices = 0;
  for (u32 bits = demo_audio_state & AUDIO_VOICE_BITS; bits; bits &= bits - 1) ++voices;
  p = put_text(p, end, "[DEMO] frames=");
  p = put_number(p, end, demo_draw_frames, 10, 1);
  p = put_text(p, end, " draws=");
  p = put_number(p, end, demo_draw_count, 10, 1);
  p = put_text(p, end, " voices=");
  p = put_number(p, end, voices, 10, 1);
  if (!demo_pad.last_packet && !demo_pad.buttons_seen) {
    p = put_text(p, end, " pad=none");
  } else {
    p = put_text(p, end, " pad=buttons:");
    p = put_number(p, end, demo_pad.buttons_seen, 16, 4);
    p = put_text(p, end, " analog:");
    p = put_number(p, end, demo_pad.analog_seen, 16, 2);
    p = put_text(p, end, " a_presses:");
    p = put_number(p, end, demo_pad.a_presses, 10, 1);
  }
  static const char* const device_ends[3] = {" device=none", " device=released", " device=kept"};
  p = put_text(p, end, device_ends[demo_device_end < 3 ? demo_device_end : 2]);
  p = put_text(p, end, "\n");
  demo_print(text, (u32)(p - text));
}

/* The main title thread. */
__attribute__((stdcall, noinline)) void demo_main_thread(u32 context1, u32 context2) {
  demo_exercises();
  demo_progress |= 1;
  {
    char text[192];
    demo_print(text, sse_math_report(text, sizeof text));
  }
  if (demo_main_work() != 0) return;
  if (demo_write_text(x87_name, sizeof x87_name - 1, demo_text, demo_x87_text(demo_text, sizeof demo_text))) fail(9);
  demo_cache_play();
  demo_audio_play(); /* its sounds play on through the frames */
  demo_draw_play();
  demo_pad_loop();
  demo_device_end = demo_draw_end();
  demo_print_summary();
}

/* The entry: starts the main title thread and returns to the loader. */
void xbe_entry(void) {
  u32 handle = 0, id = 0;
  if (((PsCreateSystemThreadEx_fn)xbe_kernel_thunks[THUNK_CREATE_THREAD])(&handle, 0, 0, DEMO_TLS_BYTES, &id, 0, 0, 0,
                                                                          0, demo_main_thread) == 0)
    demo_main_handle = handle; /* kept open: the main thread paces its frames on it */
  else
    demo_stage = 7;
}

/* Addresses of the kernels and of the results, first in the read-only data so that
 * tests and benchmarks find them at the start of the ".rdata" section. */
struct demo_exports {
  u32 magic;
  u32 count;
  u32 (*kernels[4])(u32);
  u32* results;
  void (*entry)(void);
  u32 (*long_loop)(u32);
  u32 (*ping_pong)(u32);
  void (*ping)(void);
  void (*pong)(void);
  u32 (*sse_kernels[2])(u32);
  u32 (*call_kernels[2])(u32);
};
__attribute__((used, section(".demo_exports")))
const struct demo_exports demo_exports = {0x44564C50u,
                                          4,
                                          {kernel_crc32, kernel_sort, kernel_search, kernel_interp},
                                          demo_results,
                                          demo_exercises,
                                          demo_long_loop,
                                          asm_ping_pong,
                                          asm_ping,
                                          asm_pong,
                                          {kernel_sse_matrix, kernel_sse_light},
                                          {kernel_recurse, kernel_dispatch}};
