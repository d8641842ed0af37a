/* String programs for the translator's bench, built once as a 32-bit object that runs
 * both translated and as a native 32-bit program. The string routines are written the
 * way a console title's C library has them, with REP string instructions: a block copy
 * in words then bytes, a backward byte copy for an overlapping move, a fill in words
 * then bytes, a word fill, a length by REPNE SCASB, a word search by REPNE SCASD and
 * compares by REPE CMPSB and REPE CMPSD, and a byte loop through LODSB and STOSB. The kernels call them as title code
 * does: on short names (lengths, copies, compares of records) and on blocks of a few hundred bytes to a few KiB. Each
 * kernel takes its round count and returns a checksum of what it made, so that both sides can be compared. */
typedef unsigned int u32;
typedef unsigned short u16;
typedef unsigned char u8;

void* str_copy(void* dst, const void* src, u32 n);
void* str_move(void* dst, const void* src, u32 n);
void* str_fill(void* dst, u32 c, u32 n);
void str_fill_words(void* dst, u32 w, u32 n);
u32 str_length(const char* s);
int str_compare(const void* a, const void* b, u32 n);
u32 str_compare_words(const void* a, const void* b, u32 n);
u32 str_find_word(const void* p, u32 n, u32 w);
u32 str_translate(void* dst, const void* src, u32 n, u32 key);

__asm__(
    "        .intel_syntax noprefix\n"
    "        .text\n"
    /* void* str_copy(void* dst, const void* src, u32 n): words, then the bytes left. */
    "str_copy:\n"
    "        push esi\n"
    "        push edi\n"
    "        mov edi, [esp + 12]\n"
    "        mov esi, [esp + 16]\n"
    "        mov ecx, [esp + 20]\n"
    "        mov edx, ecx\n"
    "        shr ecx, 2\n"
    "        rep movsd\n"
    "        mov ecx, edx\n"
    "        and ecx, 3\n"
    "        rep movsb\n"
    "        mov eax, [esp + 12]\n"
    "        pop edi\n"
    "        pop esi\n"
    "        ret\n"
    /* void* str_move(void* dst, const void* src, u32 n): backwards when the destination
     * starts inside the source. */
    "str_move:\n"
    "        push esi\n"
    "        push edi\n"
    "        mov edi, [esp + 12]\n"
    "        mov esi, [esp + 16]\n"
    "        mov ecx, [esp + 20]\n"
    "        mov eax, edi\n"
    "        sub eax, esi\n"
    "        cmp eax, ecx\n"
    "        jae 1f\n"
    "        lea esi, [esi + ecx - 1]\n"
    "        lea edi, [edi + ecx - 1]\n"
    "        std\n"
    "        rep movsb\n"
    "        cld\n"
    "        jmp 2f\n"
    "1:      rep movsb\n"
    "2:      mov eax, [esp + 12]\n"
    "        pop edi\n"
    "        pop esi\n"
    "        ret\n"
    /* void* str_fill(void* dst, u32 c, u32 n): the byte in all four lanes of a word. */
    "str_fill:\n"
    "        push edi\n"
    "        mov edi, [esp + 8]\n"
    "        movzx eax, byte ptr [esp + 12]\n"
    "        imul eax, eax, 0x01010101\n"
    "        mov ecx, [esp + 16]\n"
    "        mov edx, ecx\n"
    "        shr ecx, 2\n"
    "        rep stosd\n"
    "        mov ecx, edx\n"
    "        and ecx, 3\n"
    "        rep stosb\n"
    "        mov eax, [esp + 8]\n"
    "        pop edi\n"
    "        ret\n"
    /* void str_fill_words(void* dst, u32 w, u32 n): n 16-bit words. */
    "str_fill_words:\n"
    "        push edi\n"
    "        mov edi, [esp + 8]\n"
    "        mov eax, [esp + 12]\n"
    "        mov ecx, [esp + 16]\n"
    "        rep stosw\n"
    "        pop edi\n"
    "        ret\n"
    /* u32 str_length(const char* s) */
    "str_length:\n"
    "        push edi\n"
    "        mov edi, [esp + 8]\n"
    "        xor eax, eax\n"
    "        or ecx, -1\n"
    "        repne scasb\n"
    "        not ecx\n"
    "        lea eax, [ecx - 1]\n"
    "        pop edi\n"
    "        ret\n"
    /* int str_compare(const void* a, const void* b, u32 n): -1, 0 or 1 by the first
     * byte that differs, as unsigned bytes. */
    "str_compare:\n"
    "        push esi\n"
    "        push edi\n"
    "        mov esi, [esp + 12]\n"
    "        mov edi, [esp + 16]\n"
    "        mov ecx, [esp + 20]\n"
    "        xor eax, eax\n"
    "        test ecx, ecx\n"
    "        jz 1f\n"
    "        repe cmpsb\n"
    "        je 1f\n"
    "        sbb eax, eax\n"
    "        or eax, 1\n"
    "1:      pop edi\n"
    "        pop esi\n"
    "        ret\n"
    /* u32 str_compare_words(const void* a, const void* b, u32 n): the words left after
     * the first that differs (0 when all n are equal). */
    "str_compare_words:\n"
    "        push esi\n"
    "        push edi\n"
    "        mov esi, [esp + 12]\n"
    "        mov edi, [esp + 16]\n"
    "        mov ecx, [esp + 20]\n"
    "        repe cmpsd\n"
    "        mov eax, ecx\n"
    "        pop edi\n"
    "        pop esi\n"
    "        ret\n"
    /* u32 str_find_word(const void* p, u32 n, u32 w): the index of the first word equal
     * to w, or n. */
    "str_find_word:\n"
    "        push edi\n"
    "        mov edi, [esp + 8]\n"
    "        mov ecx, [esp + 12]\n"
    "        mov eax, [esp + 16]\n"
    "        mov edx, ecx\n"
    "        repne scasd\n"
    "        jne 1f\n"
    "        inc ecx\n"
    "1:      mov eax, edx\n"
    "        sub eax, ecx\n"
    "        pop edi\n"
    "        ret\n"
    /* u32 str_translate(void* dst, const void* src, u32 n, u32 key): each byte through
     * LODSB, changed and stored through STOSB; returns the sum of the words of the
     * result read back through LODSD. */
    "str_translate:\n"
    "        push esi\n"
    "        push edi\n"
    "        push ebx\n"
    "        mov edi, [esp + 16]\n"
    "        mov esi, [esp + 20]\n"
    "        mov ecx, [esp + 24]\n"
    "        mov edx, [esp + 28]\n"
    "        test ecx, ecx\n"
    "        jz 2f\n"
    "1:      lodsb\n"
    "        xor al, dl\n"
    "        add al, cl\n"
    "        stosb\n"
    "        dec ecx\n"
    "        jnz 1b\n"
    "2:      mov esi, [esp + 16]\n"
    "        mov ecx, [esp + 24]\n"
    "        shr ecx, 2\n"
    "        xor ebx, ebx\n"
    "        jz 4f\n"
    "3:      lodsd\n"
    "        add ebx, eax\n"
    "        loop 3b\n"
    "4:      mov eax, ebx\n"
    "        pop ebx\n"
    "        pop edi\n"
    "        pop esi\n"
    "        ret\n"
    "        .att_syntax prefix\n");

/* The kernel import list the image format needs (empty: the kernels call nothing
 * outside themselves). */
__attribute__((used, section(".data.kernel_thunks"))) u32 xbe_kernel_thunks[1] = {0};

/* State the kernels work on, in initialised data. */
static char names[48][48] = {"a"};
static char line[1024] = {1};
static u8 block_a[8192] = {1}, block_b[8192] = {2};
static u32 words_a[1024] = {1}, words_b[1024] = {2};
static u16 cells[2048] = {1};

static u32 mix(u32 h, u32 v) { return (h ^ v) * 16777619u; }

/* Names of 3 to 41 characters, each different from the others at its end. */
static void make_names(void) {
  for (u32 i = 0; i < 48; ++i) {
    u32 n = 3 + (i * 7) % 39;
    for (u32 k = 0; k < n; ++k) names[i][k] = (char)('a' + (k * 5 + i / 3) % 26);
    names[i][n - 1] = (char)('A' + i % 26);
    names[i][n] = 0;
  }
}

/* Text work on short names: lengths, records copied into a line, compares with a key,
 * the line shifted right and cleared when full. */
u32 string_text(u32 rounds) {
  make_names();
  u32 h = 2166136261u;
  for (u32 r = 0; r < rounds; ++r) {
    u32 used = 0;
    const char* key = names[r % 48];
    const u32 key_length = str_length(key);
    for (u32 i = 0; i < 48; ++i) {
      const u32 n = str_length(names[i]);
      const u32 m = n < key_length ? n : key_length;
      h = mix(h, (u32)str_compare(names[i], key, m + 1) + n);
      if (used + n + 2 > sizeof line) {
        str_move(line + 8, line, 64);
        h = mix(h, (u32)line[used - 1]);
        str_fill(line + 72, ' ', used - 72);
        used = 72;
      }
      str_copy(line + used, names[i], n);
      used += n;
      line[used++] = ',';
    }
    h = mix(h, used);
  }
  return h;
}

/* Block copies of 16 bytes to 6 KiB, forwards, and overlapping moves backwards. */
u32 string_copy(u32 rounds) {
  for (u32 i = 0; i < sizeof block_a; ++i) block_a[i] = (u8)(i * 13 + 7);
  u32 h = 2166136261u;
  for (u32 r = 0; r < rounds; ++r) {
    for (u32 k = 0; k < 8; ++k) {
      const u32 n = 16u << k, at = (r * 29 + k * 61) % 1024;
      str_copy(block_b + at, block_a + (r + k) % 512, n > 6144 ? 6144 : n);
      h = mix(h, block_b[at + 3]);
    }
    str_move(block_b + 9, block_b + 4, 600);
    str_move(block_b + 1000, block_b + 1000 - 3 - r % 5, 129);
    h = mix(h, block_b[700] + block_b[1100]);
  }
  return h;
}

/* Fills of bytes and words, 3 bytes to 4 KiB. */
u32 string_fill(u32 rounds) {
  u32 h = 2166136261u;
  for (u32 r = 0; r < rounds; ++r) {
    for (u32 k = 0; k < 10; ++k) {
      const u32 n = 3 + (r * 37 + k * 411) % 4096, at = (k * 97) % 2048;
      str_fill(block_a + at, r + k, n);
      h = mix(h, block_a[at + n - 1]);
    }
    str_fill_words(cells + r % 64, r * 0x101u, 1900);
    h = mix(h, cells[1000]);
  }
  return h;
}

/* Scans and compares of long buffers: lengths of strings of up to 1 KiB, word
 * searches and compares of byte and word blocks that differ near their ends. */
u32 string_search(u32 rounds) {
  for (u32 i = 0; i < sizeof block_a; ++i) block_a[i] = block_b[i] = (u8)(1 + (i * 11) % 250);
  for (u32 i = 0; i < 1024; ++i) words_a[i] = words_b[i] = i * 2654435761u;
  u32 h = 2166136261u;
  for (u32 r = 0; r < rounds; ++r) {
    const u32 end = 200 + (r * 53) % 800;
    block_a[end] = 0;
    h = mix(h, str_length((const char*)block_a));
    block_a[end] = 1;
    const u32 at = 300 + (r * 71) % 700;
    block_b[at] ^= 0x40;
    h = mix(h, (u32)str_compare(block_a, block_b, 1024));
    block_b[at] ^= 0x40;
    words_b[at] += 1;
    h = mix(h, str_compare_words(words_a, words_b, 1024));
    words_b[at] -= 1;
    h = mix(h, str_find_word(words_a, 1024, (at + 11) * 2654435761u));
  }
  return h;
}

/* Bytes changed one at a time through LODSB and STOSB and summed through LODSD, over
 * records of 24 bytes to 3 KiB. */
u32 string_bytes(u32 rounds) {
  for (u32 i = 0; i < sizeof block_a; ++i) block_a[i] = (u8)(i * 7 + 3);
  u32 h = 2166136261u;
  for (u32 r = 0; r < rounds; ++r)
    for (u32 k = 0; k < 4; ++k) {
      const u32 n = 24 + (r * 131 + k * 977) % 3072;
      h = mix(h, str_translate(block_b + k * 16, block_a + (r + k) % 1024, n, r * 0x9Du + k));
    }
  return h;
}

/* The kernels' addresses, first in the image's read-only data, after their count. */
__attribute__((section(".rdata_cases"), used)) static const struct {
  u32 count;
  u32 (*kernels[5])(u32);
} string_kernels = {5, {string_text, string_copy, string_fill, string_search, string_bytes}};
