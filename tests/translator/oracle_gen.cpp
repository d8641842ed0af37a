// plov_oracle_gen <out.S> <out.h>: writes the guest test programs that the translator
// tests run both translated and under the Unicorn emulator: single instructions over
// edge operands with every flag consumer that is defined after them, random
// straight-line sequences over the integer instructions, and a few programs for the
// stops and the deliberate departures from x86.
//
// Each program is a function at an entry of its own (its subroutines follow its RET); the ".rdata" section starts with
// the number of programs and their addresses. EBP points at a 4 KiB data area that
// programs read and write; programs never change EBP or leave ESP unbalanced.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "oracle_random.h"
#include "oracle_vector.h"

namespace {

struct Case {
  std::string name;
  std::string body;
  int kind = 0;      // 0: compared with the emulator; 1: a special program run by its own test;
                     // 2: compared with the real CPU; 3: compared with the real CPU with XMM,
                     // MMX and MXCSR state
  std::string tail;  // code placed after the program's RET (its subroutines)
};

std::vector<Case> cases;

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

// Flag consumers after an instruction, by which flags it defines.
const char* all_cc[] = {"o", "no", "b", "nb", "z", "nz", "be", "nbe", "s", "ns", "p", "np", "l", "nl", "le", "nle"};

std::string consumers(const std::string& cls) {
  std::ostringstream o;
  auto set = [&](const char* cc, int slot) { o << "  set" << cc << " byte ptr [ebp + " << 3000 + slot << "]\n"; };
  if (cls == "all") {
    for (int i = 0; i < 16; ++i) set(all_cc[i], i);
    o << "  mov edx, 0\n  adc edx, 0x10\n  mov [ebp + 3020], edx\n";  // the carry as a value
    o << "  sbb edx, edx\n  mov [ebp + 3024], edx\n";
  } else if (cls == "no_of") {
    const char* cc[] = {"b", "nb", "z", "nz", "be", "nbe", "s", "ns", "p", "np"};
    for (int i = 0; i < 10; ++i) set(cc[i], i);
  } else if (cls == "c") {
    set("b", 0);
    o << "  mov edx, 3\n  adc edx, edx\n  mov [ebp + 3020], edx\n";
  } else if (cls == "z") {
    set("z", 0);
  } else if (cls == "co") {
    set("b", 0);
    set("o", 1);
  }
  return o.str();
}

void add_case(const std::string& name, const std::string& body, int kind = 0) {
  cases.push_back({name, body, kind, ""});
}

// Registers at the start of a compared program (EBP stays the data pointer).
std::string load(uint32_t eax, uint32_t ecx, uint32_t edx = 0x01020304, uint32_t ebx = 0x55AA55AA,
                 uint32_t esi = 0x00001234, uint32_t edi = 0xFEDCBA98) {
  std::ostringstream o;
  o << "  cmp eax, eax\n";  // a known flag state before the first consumer
  o << "  mov eax, " << hex(eax) << "\n  mov ecx, " << hex(ecx) << "\n  mov edx, " << hex(edx) << "\n";
  o << "  mov ebx, " << hex(ebx) << "\n  mov esi, " << hex(esi) << "\n  mov edi, " << hex(edi) << "\n";
  return o.str();
}

void single_instruction_tables() {
  const std::pair<uint32_t, uint32_t> edges[] = {{0, 0},
                                                 {0, 1},
                                                 {1, 0},
                                                 {0x7FFFFFFF, 1},
                                                 {0x80000000, 1},
                                                 {0x80000000, 0xFFFFFFFF},
                                                 {0xFFFFFFFF, 1},
                                                 {0x12345678, 0x9ABCDEF0},
                                                 {0x80FF7F80, 0x7F01FF80},
                                                 {0x0000FFFF, 0x00008001},
                                                 {0x33, 0x20},
                                                 {0xFFFFFFFF, 0xFFFFFFFF}};
  struct T {
    const char* text;  // may use {A}-free forms only: operands come from eax, ecx, edx
    const char* cls;
  };
  const T ops[] = {
      {"add eax, ecx", "all"},
      {"stc\n  adc eax, ecx", "all"},
      {"clc\n  adc eax, ecx", "all"},
      {"sub eax, ecx", "all"},
      {"stc\n  sbb eax, ecx", "all"},
      {"cmp eax, ecx", "all"},
      {"and eax, ecx", "all"},
      {"or eax, ecx", "all"},
      {"xor eax, ecx", "all"},
      {"test eax, ecx", "all"},
      {"add al, cl", "all"},
      {"sub ax, cx", "all"},
      {"cmp ah, ch", "all"},
      {"stc\n  adc dl, ch", "all"},
      {"test al, 0x44", "all"},
      {"neg eax", "all"},
      {"neg cl", "all"},
      {"inc eax", "all"},
      {"dec ax", "all"},
      {"inc ch", "all"},
      {"not eax", "all"},
      {"shl eax, 1", "all"},
      {"shr eax, 1", "all"},
      {"sar eax, 1", "all"},
      {"shl eax, cl", "no_of"},
      {"shr ax, cl", "no_of"},
      {"sar al, cl", "no_of"},
      {"shl dh, 4", "no_of"},
      {"rol eax, cl", "c"},
      {"ror eax, 7", "c"},
      {"stc\n  rcl eax, 1", "co"},
      {"clc\n  rcr eax, 1", "co"},
      {"stc\n  rcl ax, cl", "c"},
      {"shld eax, ecx, 1", "all"},
      {"shrd eax, ecx, 1", "all"},
      {"shld eax, ecx, cl", "c"},
      {"shrd ax, cx, 5", "c"},
      {"imul eax, ecx", "co"},
      {"imul eax, ecx, -3", "co"},
      {"imul ax, cx", "co"},
      {"mul ecx", "co"},
      {"imul ecx", "co"},
      {"mul cl", "co"},
      {"imul cx", "co"},
      {"mov edx, 0\n  or ecx, 1\n  div ecx", "none"},
      {"cdq\n  and ecx, 0xFFFF\n  or ecx, 1\n  idiv ecx", "none"},
      {"mov edx, 0\n  and ecx, 0xFFFF\n  or ecx, 0x100\n  div cx", "none"},
      {"and ecx, 0x7FFF\n  or ecx, 1\n  cdq\n  idiv ecx", "none"},
      {"and eax, 0xFF\n  or cl, 1\n  div cl", "none"},
      {"or ecx, 0x10000\n  bsf eax, ecx", "z"},
      {"or ecx, 0x10000\n  bsr eax, ecx", "z"},
      // As the guest CPU runs them: REP BSF and REP BSR are BSF and BSR, and the hint
      // space (ENDBR32, 0F 18 /4-7, 0F 19-0F 1F) is NOPs that read no memory.
      {"or ecx, 0x10000\n  tzcnt eax, ecx", "z"},
      {"or ecx, 0x10000\n  lzcnt eax, ecx", "z"},
      {"or cx, 0x100\n  lzcnt ax, cx", "z"},
      {"endbr32\n  .byte 0x0F, 0x18, 0x20\n  .byte 0x0F, 0x1A, 0x05, 0, 0, 0, 0x80\n  .byte 0x0F, 0x1E, 0xC8\n"
       "  .byte 0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00\n  .byte 0x0F, 0x19, 0x80, 0x10, 0, 0, 0x80",
       "all"},
      {"bt eax, ecx", "c"},
      {"bts eax, 33", "c"},
      {"btr eax, ecx", "c"},
      {"btc ax, 15", "c"},
      {"bswap eax", "none"},
      {"movsx eax, cl", "none"},
      {"movsx eax, cx", "none"},
      {"movzx eax, ch", "none"},
      {"movzx edx, cx", "none"},
      {"cdq", "none"},
      {"cbw", "none"},
      {"cwde", "none"},
      {"cwd", "none"},
      {"xadd eax, ecx", "all"},
      {"xchg al, ch", "none"},
      {"xchg eax, ecx", "none"},
      {"cmpxchg ecx, edx", "all"},
      {"cmpxchg cl, dl", "all"},
      {"mov ah, 0xD5\n  and ah, cl\n  sahf", "no_of"},
      {"add eax, ecx\n  lahf\n  and ah, 0xC5", "none"},
      {"lea eax, [eax + ecx * 4 - 8]", "none"},
      {"lea ax, [ecx + eax * 2 + 0x7FFF]", "none"},
      {"cmp eax, ecx\n  cmovl eax, edx\n  cmovnbe ecx, edx", "none"},
      {"mov ah, cl\n  mov ch, al\n  add ah, ch", "all"},
      {"add [ebp + 8], ecx", "all"},
      {"sub byte ptr [ebp + 9], cl", "all"},
      {"xadd [ebp + 16], eax", "all"},
      {"lock xadd [ebp + 20], ecx", "all"},
      {"mov [ebp + 24], eax\n  lock cmpxchg [ebp + 24], ecx", "z"},
      {"lock cmpxchg [ebp + 28], ecx", "z"},
      {"lock inc dword ptr [ebp + 32]", "all"},
      {"lock add dword ptr [ebp + 36], ecx", "all"},
      {"lock and dword ptr [ebp + 40], ecx", "all"},
      {"lock or word ptr [ebp + 44], cx", "all"},
      {"lock sub byte ptr [ebp + 46], cl", "all"},
      {"lock dec dword ptr [ebp + 48]", "all"},
      {"xchg [ebp + 52], ecx", "none"},
      {"mov [ebp + 56], eax\n  mov [ebp + 60], ecx\n  mov edx, ecx\n  mov ebx, eax\n  lock cmpxchg8b [ebp + 56]", "z"},
      {"and ecx, 0x3FF\n  lock bts dword ptr [ebp + 64], ecx", "c"},
      {"and ecx, 0x3FF\n  sub ecx, 0x200\n  bt dword ptr [ebp + 128], ecx", "c"},
      {"add dword ptr [ebp + 0xFFFFFFFC + 8], ecx", "all"},
      {"neg dword ptr [ebp + 68]", "all"},
      {"shl dword ptr [ebp + 72], cl", "no_of"},
      {"sar word ptr [ebp + 76], 1", "all"},
      {"imul eax, [ebp + 80], 1000", "co"},
      {"movsx ecx, byte ptr [ebp + eax * 1 + 0]", "none"},
      {"pushad\n  add dword ptr [esp], 5\n  add dword ptr [esp + 12], 9\n  popad", "none"},
      {"push ebp\n  mov ebp, esp\n  push ecx\n  add eax, [ebp - 4]\n  leave", "all"},
      {"jecxz 1f\n  add eax, 3\n1:", "none"},
      {"and ecx, 7\n  inc ecx\n1:\n  add eax, ecx\n  loop 1b", "all"},
      {"and ecx, 7\n  inc ecx\n1:\n  cmp eax, ecx\n  loopne 1b", "all"},
      {"and ecx, 7\n  inc ecx\n1:\n  test eax, ecx\n  loope 1b", "all"},
      {"lea ebx, [ebp + 100]\n  xlatb", "none"},
      {"push dword ptr [ebp + 8]\n  pop dword ptr [ebp + 12]", "none"},
      {"cmp eax, ecx\n  setl byte ptr [ebp + 20]\n  setnbe byte ptr [ebp + 21]", "none"},
      {"cmp eax, ecx\n  cmovb eax, dword ptr [ebp + 24]\n  cmovge ecx, dword ptr [ebp + 28]", "none"},
      {"movsx eax, word ptr [ebp + 30]\n  movzx ecx, byte ptr [ebp + 31]", "none"},
      {"push esp\n  pop eax\n  sub eax, esp", "all"},
      {"push ax\n  pop cx", "none"},
      {"cmc\n  adc eax, ecx", "all"},
      {"not byte ptr [ebp + 40]\n  neg word ptr [ebp + 42]", "all"},
      {"xor eax, eax\n  sub ecx, ecx", "all"},
      {"inc byte ptr [ebp + 44]\n  dec word ptr [ebp + 46]", "all"},
      {"rol byte ptr [ebp + 48], 3\n  rcr word ptr [ebp + 50], cl", "none"},
  };
  for (const T& t : ops) {
    std::string text = t.text;
    bool indexed = text.find("ebp + eax") != std::string::npos;
    for (auto [a, b] : edges) {
      uint32_t aa = indexed ? (a & 0xFFF) : a;
      std::string body = load(aa, b) + "  " + text + "\n" + consumers(t.cls);
      std::string name = text;
      for (char& ch : name)
        if (ch == '\n') ch = ';';
      add_case(name + " [" + hex(aa) + ", " + hex(b) + "]", body);
    }
  }
}

void string_tables() {
  // Pointers into the data area; counts and directions at their edges.
  struct S {
    const char* name;
    const char* text;
  };
  const S ops[] = {
      {"movsd_up", "lea esi, [ebp + 200]\n  lea edi, [ebp + 400]\n  mov ecx, 9\n  cld\n  rep movsd"},
      {"movsd_zero", "lea esi, [ebp + 200]\n  lea edi, [ebp + 400]\n  mov ecx, 0\n  cld\n  rep movsd"},
      {"movsd_overlap", "lea esi, [ebp + 200]\n  lea edi, [ebp + 204]\n  mov ecx, 4\n  cld\n  rep movsd"},
      {"movsb_overlap", "lea esi, [ebp + 200]\n  lea edi, [ebp + 203]\n  mov ecx, 17\n  cld\n  rep movsb"},
      {"movsd_down", "lea esi, [ebp + 236]\n  lea edi, [ebp + 240]\n  mov ecx, 6\n  std\n  rep movsd\n  cld"},
      {"movsw_down", "lea esi, [ebp + 300]\n  lea edi, [ebp + 500]\n  mov ecx, 5\n  std\n  rep movsw\n  cld"},
      {"stosb", "lea edi, [ebp + 600]\n  mov ecx, 13\n  mov eax, 0x11223344\n  cld\n  rep stosb"},
      {"stosd_down", "lea edi, [ebp + 700]\n  mov ecx, 7\n  mov eax, 0x11223344\n  std\n  rep stosd\n  cld"},
      {"stosw_zero", "lea edi, [ebp + 700]\n  mov ecx, 0\n  cld\n  rep stosw"},
      {"scasb_found", "lea edi, [ebp + 1024]\n  mov ecx, -1\n  mov al, 0\n  cld\n  repne scasb"},
      {"scasb_limit", "lea edi, [ebp + 1024]\n  mov ecx, 3\n  mov al, 0\n  cld\n  repne scasb"},
      {"scasd_equal", "lea edi, [ebp + 1100]\n  mov ecx, 8\n  mov eax, [ebp + 1100]\n  cld\n  repe scasd"},
      {"cmpsb_equal", "lea esi, [ebp + 200]\n  lea edi, [ebp + 200]\n  mov ecx, 20\n  cld\n  repe cmpsb"},
      {"cmpsb_differs", "lea esi, [ebp + 200]\n  lea edi, [ebp + 201]\n  mov ecx, 20\n  cld\n  repe cmpsb"},
      {"cmpsd_down", "lea esi, [ebp + 260]\n  lea edi, [ebp + 264]\n  mov ecx, 5\n  std\n  repne cmpsd\n  cld"},
      {"lodsd", "lea esi, [ebp + 300]\n  mov ecx, 4\n  cld\n  rep lodsd"},
      {"single",
       "lea esi, [ebp + 300]\n  lea edi, [ebp + 800]\n  cld\n  movsd\n  movsw\n  movsb\n  lodsw\n"
       "  stosd\n  std\n  stosb\n  lodsb\n  scasw\n  cmpsb\n  cld"},
  };
  for (const S& s : ops) {
    std::string body = load(0x41424344, 0x10) + "  " + s.text + "\n";
    std::string t = s.text;
    if (t.find("scas") != std::string::npos || t.find("cmps") != std::string::npos) body += consumers("all");
    add_case(std::string("string_") + s.name, body);
  }
}

// REP string instructions at each element width, in both directions: counts of 0, 1
// and more; copies onto themselves at an element's and a byte's distance, and onto
// their own start; REPE and REPNE scans and compares that end on the element at the
// start, in the middle, at the last element, or when the count runs out, with every
// flag consumer after them. The regions are filled first with values whose bytes
// all differ, and the deciding element is planted.
void rep_string_tables() {
  struct W {
    int size;
    char suffix;
    const char* ptr;
  };
  const W widths[] = {{1, 'b', "byte"}, {2, 'w', "word"}, {4, 'd', "dword"}};
  const uint32_t src = 200, dst = 1200;  // data-area offsets of the two regions' low ends
  for (const W& w : widths) {
    const std::string s(1, w.suffix), S = std::to_string(w.size);
    for (bool down : {false, true}) {
      // The register that starts a region whose `count` elements begin at `low`.
      auto start = [&](const char* reg, uint32_t low, uint32_t count) {
        const uint32_t first = down && count ? low + (count - 1) * w.size : low;
        return "  lea " + std::string(reg) + ", [ebp + " + std::to_string(first) + "]\n";
      };
      // Fills `count` elements from `low` with a value whose bytes differ from each
      // other and from the pattern of the data area (`value` picks one of two).
      auto fill = [&](uint32_t low, uint32_t count, int value) {
        return "  cld\n  lea edi, [ebp + " + std::to_string(low) + "]\n  mov ecx, " + std::to_string(count) +
               "\n  mov eax, " + (value ? "0xC3B2A190" : "0x5D6E7F81") + "\n  rep stos" + s + "\n";
      };
      // Puts `v` at element `k` of a region (element 0 where the scan starts).
      auto plant = [&](uint32_t low, uint32_t count, uint32_t k, const std::string& v) {
        const uint32_t at = down ? low + (count - 1 - k) * w.size : low + k * w.size;
        return "  mov " + std::string(w.ptr) + " ptr [ebp + " + std::to_string(at) + "], " + v + "\n";
      };
      const std::string dir = down ? "  std\n" : "  cld\n", tag = s + (down ? "_down" : "_up");
      for (uint32_t n : {0u, 1u, 2u, 9u, 40u}) {
        const std::string count = "  mov ecx, " + std::to_string(n) + "\n", N = "_" + std::to_string(n);
        add_case("string_rep_movs" + tag + N, load(0x41424344, 0x10) + start("esi", src, n) + start("edi", dst, n) +
                                                  count + dir + "  rep movs" + s + "\n  cld\n");
        add_case("string_rep_stos" + tag + N,
                 load(0x41424344, 0x10) + start("edi", dst, n) + count + dir + "  rep stos" + s + "\n  cld\n");
        add_case("string_rep_lods" + tag + N,
                 load(0x41424344, 0x10) + start("esi", src, n) + count + dir + "  rep lods" + s + "\n  cld\n");
      }
      // Copies whose destination overlaps the source: ahead of it by one element and by
      // one byte, behind it by one element, and onto itself.
      const std::pair<const char*, int> overlaps[] = {
          {"ahead", w.size}, {"ahead_byte", 1}, {"behind", -w.size}, {"same", 0}};
      for (auto [name, distance] : overlaps) {
        if (w.size == 1 && std::string(name) == "ahead_byte") continue;
        const uint32_t n = 23;
        add_case("string_rep_movs" + tag + "_overlap_" + name,
                 load(0x41424344, 0x10) + start("esi", src + 64, n) + start("edi", src + 64 + distance, n) +
                     "  mov ecx, " + std::to_string(n) + "\n" + dir + "  rep movs" + s + "\n  cld\n");
      }
      // Scans and compares of 9 elements that end at element k (9: none decides). The
      // element a REPNE finds is the accumulator's part, which is also the second fill.
      const uint32_t n = 9;
      const std::string found = w.size == 1 ? "0x90" : w.size == 2 ? "0xA190" : "0xC3B2A190";
      for (uint32_t k : {0u, 4u, 8u, 9u}) {
        const std::string K = "_at_" + std::to_string(k);
        for (bool repe : {false, true}) {
          const std::string prefix = repe ? "repe" : "repne", name = prefix + "_";
          // SCAS: REPNE looks for the accumulator in a region of other values; REPE runs
          // over a region of the accumulator's value until another.
          std::string scan = load(0x41424344, 0x10) + fill(dst, n, repe ? 1 : 0);
          if (k < n) scan += plant(dst, n, k, repe ? "0x17" : found);
          scan += "  mov eax, 0xC3B2A190\n" + start("edi", dst, n) + "  mov ecx, " + std::to_string(n) + "\n" + dir +
                  "  " + prefix + " scas" + s + "\n" + consumers("all") + "  cld\n";
          add_case("string_" + name + "scas" + tag + K, scan);
          // CMPS: REPE over two equal regions until a planted difference; REPNE over two
          // regions that differ everywhere until a planted equal element.
          std::string cmp = load(0x41424344, 0x10) + fill(src, n, 1) + fill(dst, n, repe ? 1 : 0);
          if (k < n) cmp += plant(dst, n, k, repe ? "0x17" : found);
          cmp += start("esi", src, n) + start("edi", dst, n) + "  mov ecx, " + std::to_string(n) + "\n" + dir + "  " +
                 prefix + " cmps" + s + "\n" + consumers("all") + "  cld\n";
          add_case("string_" + name + "cmps" + tag + K, cmp);
        }
      }
      // The direction set by a called routine, unknown where the instruction is
      // translated: the flag is read from the context.
      const std::string setter = std::string("7:\n") + (down ? "  std\n" : "  cld\n") + "  ret\n";
      const std::string called = "  call 7f\n";
      for (const char* form : {"movs", "stos", "lods"})
        cases.push_back({"string_rep_" + std::string(form) + tag + "_called",
                         load(0x41424344, 0x10) + start("esi", src, 9) + start("edi", dst, 9) + "  mov ecx, 9\n" +
                             called + "  rep " + form + s + "\n  cld\n",
                         0, setter});
      const std::string after = "  mov eax, 0xC3B2A190\n  mov ecx, 9\n" + called;
      cases.push_back({"string_repne_scas" + tag + "_called",
                       load(0x41424344, 0x10) + fill(dst, 9, 0) + plant(dst, 9, 4, found) + start("edi", dst, 9) +
                           after + "  repne scas" + s + "\n" + consumers("all") + "  cld\n",
                       0, setter});
      cases.push_back({"string_repe_cmps" + tag + "_called",
                       load(0x41424344, 0x10) + fill(src, 9, 1) + fill(dst, 9, 1) + plant(dst, 9, 6, "0x17") +
                           start("esi", src, 9) + start("edi", dst, 9) + after + "  repe cmps" + s + "\n" +
                           consumers("all") + "  cld\n",
                       0, setter});
      // A count of 0 compares nothing: the flags stay those of the compare before.
      for (const char* prefix : {"repe", "repne"}) {
        add_case("string_" + std::string(prefix) + "_scas" + tag + "_0",
                 load(0x41424344, 0x10) + start("edi", dst, 1) + "  mov ecx, 0\n  cmp ecx, 1\n" + dir + "  " + prefix +
                     " scas" + s + "\n" + consumers("all") + "  cld\n");
        add_case("string_" + std::string(prefix) + "_cmps" + tag + "_0",
                 load(0x41424344, 0x10) + start("esi", src, 1) + start("edi", dst, 1) + "  mov ecx, 0\n  cmp ecx, 1\n" +
                     dir + "  " + prefix + " cmps" + s + "\n" + consumers("all") + "  cld\n");
      }
    }
  }
}

// COMISS and UCOMISS feeding every integer flag consumer, against the emulator: lane 0
// of both operands from the data area, ordered, equal and unordered pairs.
void compare_tables() {
  const std::pair<uint32_t, uint32_t> pairs[] = {
      {0x3F800000u, 0x40000000u}, {0x40000000u, 0x3F800000u}, {0x3F800000u, 0x3F800000u},
      {0x7FC00000u, 0x3F800000u}, {0x3F800000u, 0xFFC00001u}, {0x80000000u, 0x00000000u},
      {0x7F800000u, 0x7F800000u}, {0x00000001u, 0x00000000u}, {0xFF800000u, 0x7F7FFFFFu}};
  for (const char* op : {"comiss", "ucomiss"})
    for (auto [a, b] : pairs) {
      std::ostringstream body;
      body << load(0, 0) << "  mov dword ptr [ebp + 8], " << hex(a) << "\n  mov dword ptr [ebp + 12], " << hex(b)
           << "\n  movss xmm0, dword ptr [ebp + 8]\n  " << op << " xmm0, dword ptr [ebp + 12]\n"
           << consumers("all");
      add_case(std::string(op) + " [" + hex(a) + ", " + hex(b) + "]", body.str());
    }
}

// Instructions the emulator gets wrong, compared with the real CPU instead: LOCK NEG
// (its sign flag) at every width over edge operands, with every flag consumer.
void real_cpu_tables() {
  const uint32_t values[] = {0,      1,      0x7F,       0x80,       0xFF,       0x7FFF,
                             0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x12345678};
  const char* forms[] = {"lock neg dword ptr [ebp + 64]", "lock neg word ptr [ebp + 64]",
                         "lock neg byte ptr [ebp + 64]", "lock neg byte ptr [ebp + 65]"};
  for (const char* form : forms)
    for (uint32_t v : values)
      add_case(std::string(form) + " [" + hex(v) + "]",
               load(v, 0) + "  mov [ebp + 64], eax\n  " + form + "\n  mov ecx, [ebp + 64]\n" + consumers("all"), 2);
}

// Sequences that once mismatched, kept as they were found.
void regressions() {
  struct R {
    const char* name;
    const char* text;
  };
  const R found[] = {
      // clang 14 folded the signed SETLE and the unsigned CMOVB of one compare into one
      // select and left ECX = 0x100.
      {"setle_cmovb_fold",
       "lea esi, [ebp + 1284]\n  mov ebx, 0xD41\n  mov ecx, 0\n  cmp ebx, esi\n  setle ch\n"
       "  cmovb ecx, esi"},
      // clang 19 merged the byte that XLATB loads into the host register that still held
      // the 64-bit quotient of the IDIV, then took that register as the zero-extended
      // EAX of the DIV's dividend.
      {"idiv_xlat_div",
       "mov eax, 0xB2DCF8C1\n  mov ecx, 0xC2D7BE41\n  mov edx, 0xCADD1EB1\n"
       "  mov ebx, 0xFA36D80C\n  mov esi, 0x965CEDA3\n  movzx edx, dl\n  and edx, 7\n"
       "  movzx eax, al\n  movzx ecx, cl\n  neg dword ptr [ebp + ecx * 2 + 338]\n"
       "  idiv dword ptr [ebp + ecx * 2 + 338]\n  lea ebx, [ebp + 1241]\n  xlatb\n"
       "  mov dword ptr [ebp + 3164], eax\n  or esi, 0x10000\n  and edx, 0xFFFF\n  div esi"},
      // The same through REP LODSB, whose bytes a runtime helper merges into EAX, after
      // the 64-bit product of an IMUL.
      {"imul_rep_lodsb_idiv",
       "mov eax, 0x9DDC0A7\n  mov ecx, 0x73D02018\n  mov edx, 0x4EBB53C2\n  "
       "mov ebx, 0x4E9630CD\n  mov esi, 0xA5224E91\n  mov edi, 0x5AE2CD49\n  ror ch, 6\n  "
       "mov dword ptr [ebp + 3072], ecx\n  sets byte ptr [ebp + 3076]\n  or si, 0x4000\n  "
       "and dx, 0x3FFF\n  div si\n  mov dword ptr [ebp + 3077], edx\n  cmp edx, 33\n  "
       "mov dword ptr [ebp + 3081], edx\n  or bh, -1\n  mov dword ptr [ebp + 3085], ebx\n  "
       "setno byte ptr [ebp + 3089]\n  movzx edx, dl\n  lea eax, [ebp + 235]\n  "
       "setl byte ptr [eax + edx * 2 + 0]\n  mov dword ptr [ebp + 3090], esi\n  "
       "mov dl, byte ptr fs:[0x325]\n  mov dword ptr [ebp + 3094], edx\n  cwde\n  "
       "mov dword ptr [ebp + 3098], eax\n  sar ch, 4\n  mov dword ptr [ebp + 3102], ecx\n  "
       "setb byte ptr [ebp + 3106]\n  lea esi, [ebp + 1425]\n  "
       "and byte ptr [esi + 0xFFFFFFC9], cl\n  mov dword ptr [ebp + 3107], edx\n  "
       "setns byte ptr [ebp + 3111]\n  mov ecx, 1\n  .Lreg_lods_0:\n  imul eax, edi, 3\n  "
       "loop .Lreg_lods_0\n  mov dword ptr [ebp + 3112], eax\n  seto byte ptr [ebp + 3116]\n  "
       "mov ecx, 1\n  .Lreg_lods_1:\n  add edi, edx\n  dec ecx\n  jnz .Lreg_lods_1\n  "
       "mov dword ptr [ebp + 3117], edi\n  sets byte ptr [ebp + 3121]\n  lea esi, [ebp + 1276]\n  "
       "lea edi, [ebp + 1695]\n  mov ecx, 4\n  std\n  rep lodsb\n  cld\n  "
       "mov dword ptr [ebp + 3122], eax\n  lea ebx, [ebp + 1008]\n  "
       "mov dword ptr [ebx + 78], ebx\n  and dword ptr [ebx + 78], 0x7FFFFFFF\n  "
       "or dword ptr [ebx + 78], 0x10000\n  neg dword ptr [ebx + 78]\n  movsx edx, dl\n  "
       "idiv dword ptr [ebx + 78]\n  mov dword ptr [ebp + 3126], edx"},
      // With the merge of MOV DL, [EDX + ECX] passed through an empty asm, clang 19's
      // byte/word fixup made the load a 32-bit one and lost the rest of EDX.
      {"lea_byte_merge",
       "mov eax, 0xD8349CC6\n  mov ecx, 0xC7E0F202\n  mov edx, 0xF10B2653\n  "
       "mov ebx, 0xC7294625\n  mov esi, 0x70DFD722\n  mov edi, 0x2600F47E\n  movzx ebx, bl\n  "
       "test dword ptr [ebx * 4 + oracle_data + 741], edx\n  mov dword ptr [ebp + 3072], eax\n  "
       "mov ecx, 3\n  .Lreg_merge_0:\n  rol edx, 1\n  dec ecx\n  jnz .Lreg_merge_0\n  "
       "mov dword ptr [ebp + 3076], edx\n  setbe byte ptr [ebp + 3080]\n  cmp ecx, 0\n  "
       "mov dword ptr [ebp + 3081], edx\n  mov ax, 0x8E3B\n  mov dword ptr [ebp + 3085], eax\n  "
       "setb byte ptr [ebp + 3089]\n  movzx ecx, cl\n  lea edx, [ebp + 467]\n  "
       "mov dl, byte ptr [edx + ecx * 1 + 0]\n  mov dword ptr [ebp + 3090], edx"},
      // A constant equal to the start of an instruction that this function reaches as a
      // plain label made that instruction an entry; the JMP to it became a tail
      // transfer and the SETZ there lost the compare's flags.
      {"jump_to_flag_reader_entry",
       "mov ecx, offset .Lreg_flag_reader\n  mov eax, 5\n  cmp eax, 5\n  jmp .Lreg_flag_reader\n  int3\n"
       ".Lreg_flag_reader:\n  setz byte ptr [ebp + 3000]\n  sbb edx, edx\n  mov [ebp + 3004], edx"},
  };
  for (const R& r : found) add_case(std::string("regression_") + r.name, load(0, 0) + "  " + r.text + "\n");
}

void special_programs() {
  // Stops and deliberate departures from x86, each run by its own test.
  add_case("special_call_misaligned_thunk", "  mov eax, 0xFE000002\n  call eax\n", 1);
  add_case("special_call_non_code", "  mov eax, offset oracle_data\n  call eax\n", 1);
  add_case("special_call_mid_function",
           "  mov eax, offset oracle_mid_function\n  inc eax\noracle_mid_function:\n  call eax\n", 1);
  // An immediate that points one byte into an instruction of this function.
  add_case("special_constant_mid_instruction",
           "  mov eax, offset oracle_mid_instruction + 1\noracle_mid_instruction:\n  mov ecx, 0x0000C3C3\n", 1);
  add_case("special_jump_unresolved", "  mov eax, 0xFF000000\n  jmp eax\n", 1);
  add_case("special_jump_undiscovered", "  .byte 0xE9\n  .long 0x00500000 - . - 4\n", 1);
  add_case("special_divide_by_zero", "  mov eax, 5\n  xor edx, edx\n  xor ecx, ecx\n  div ecx\n", 1);
  add_case("special_divide_overflow", "  mov eax, 0\n  mov edx, 2\n  mov ecx, 1\n  div ecx\n", 1);
  add_case("special_divide_edge", "  mov eax, 0\n  mov edx, 1\n  mov ecx, 2\n  div ecx\n", 1);
  add_case("special_breakpoint", "  int3\n", 1);
  add_case("special_hlt", "  hlt\n", 1);
  add_case("special_unsupported", "  aaa\n", 1);
  add_case("special_ret_overwritten", "  mov eax, 7\n  mov dword ptr [esp], 0xDEAD\n", 1);
  add_case("special_ret_4", "  mov eax, 9\n  ret 4\n", 1);
  add_case("special_frame_publishing",
           "  push ebp\n  mov ebp, esp\n  sub esp, 16\n  mov eax, ebp\n"
           "  mov esp, ebp\n  pop ebp\n",
           1);
  add_case("special_ebp_ordinary_return", "  mov ebp, 4\n", 1);
  add_case("special_ebp_ordinary_tail", "  mov ebp, 4\n  jmp oracle_tail_target\n", 1);
  add_case("special_loop_ten", "  mov ecx, 10\n1:\n  dec ecx\n  jnz 1b\n", 1);
  // A kernel call (ordinal 1000 of the stand-in kernel), then a loop without calls.
  add_case("special_call_then_loop",
           "  push 0\n  mov eax, 0xFE000FA0\n  call eax\n  mov ecx, 10\n1:\n  dec ecx\n  jnz 1b\n", 1);
  add_case("special_jl_jb",
           "  mov eax, 0x80000000\n  xor edx, edx\n  cmp eax, 1\n  jnl 1f\n  or edx, 1\n"
           "1:\n  jnb 2f\n  or edx, 2\n2:\n",
           1);
  add_case("special_switch",
           "oracle_switch_entry:\n  mov eax, [ebp + 0]\n  cmp eax, 3\n  ja 5f\n  jmp dword ptr [4 * eax + "
           "oracle_switch_table]\n"
           "1:\n  mov edx, 11\n  ret\n2:\n  mov edx, 22\n  ret\n3:\n  mov edx, 33\n  ret\n4:\n  mov edx, 44\n  ret\n"
           "5:\n  mov edx, 99\n  ret\n"
           "  .pushsection .data\n  .p2align 2\noracle_switch_table:\n  .long 1b, 2b, 3b, 4b\n  .popsection\n",
           1);
  // The switch's entry is also code of this function (through the branch not taken);
  // the jump to it is still a tail transfer to that entry.
  add_case("special_jump_to_switch",
           "  xor edx, edx\n  cmp edx, 1\n  je oracle_switch_entry\n  jmp oracle_switch_entry\n", 1);
  add_case("special_seventeen_calls",
           "  mov esi, 17\n1:\n  mov eax, offset oracle_tail_target\n  call eax\n"
           "  dec esi\n  jnz 1b\n",
           1);
  add_case("special_flags_across_call", "  xor edx, edx\n  cmp edx, edx\n  call oracle_flag_clobber\n  setz dl\n", 1);
  add_case("special_cli", "  cli\n", 1);
  add_case("special_sti", "  sti\n", 1);
  add_case("special_pushfd", "  pushfd\n", 1);
  add_case("special_popfd", "  push 0x246\n  popfd\n", 1);
  add_case("special_port_read", "  mov edx, 0x80C0\n  in al, dx\n", 1);
  add_case("special_port_write", "  mov edx, 0x80C0\n  mov al, 5\n  out dx, al\n", 1);
  add_case("special_debug_service", "  mov eax, 1\n  mov ecx, 0x1234\n  int 0x2d\n", 1);
  add_case("special_cpuid",
           "  xor eax, eax\n  cpuid\n  mov [ebp + 8], ebx\n  mov [ebp + 12], edx\n"
           "  mov [ebp + 16], ecx\n  mov eax, 1\n  cpuid\n",
           1);
  add_case("special_bound", "  .byte 0x62, 0x62, 0x52  // bound esp, [edx + 0x52]\n", 1);
  add_case("special_arpl", "  arpl word ptr [ebp + 0x5c], sp\n", 1);
  add_case("special_sse_movsd", "  movsd xmm0, qword ptr [ebp + 8]\n", 1);
  // Where the SSE and MMX lowering departs from x86 on purpose, and what stops.
  add_case("special_sse_reciprocals",
           "  mov dword ptr [ebp + 8], 0x40800000\n  movss xmm0, dword ptr [ebp + 8]\n  rsqrtss xmm1, xmm0\n"
           "  rcpss xmm2, xmm0\n  mov dword ptr [ebp + 12], 0x40400000\n  movss xmm3, dword ptr [ebp + 12]\n"
           "  rcpps xmm4, xmm3\n  rsqrtps xmm5, xmm3\n  rsqrtss xmm6, xmm0\n  rcpss xmm7, dword ptr [ebp + 12]\n",
           1);
  add_case("special_stmxcsr", "  stmxcsr dword ptr [ebp + 8]\n", 1);
  add_case("special_ldmxcsr_reserved", "  mov dword ptr [ebp + 8], 0x11F80\n  ldmxcsr dword ptr [ebp + 8]\n", 1);
  add_case("special_movss_lanes", "  movss xmm0, dword ptr [ebp + 8]\n  addss xmm0, xmm0\n", 1);
  add_case("special_mmx_copy",
           "  movq mm0, qword ptr [ebp + 16]\n  movq mm7, mm0\n  movq qword ptr [ebp + 32], mm7\n  emms\n", 1);
  add_case("special_sse2_paddd", "  paddd xmm0, xmm1\n", 1);
  add_case("special_sse2_cvtsd2si", "  cvtsd2si eax, xmm2\n", 1);
  add_case("special_wrap_address", "  lea esi, [ebp + 8]\n  mov eax, [esi + 0xFFFFFFFC]\n", 1);
}

// The title's non-local jump and throw routines, first in the code at addresses the
// oracle profile names: setjmp at 0x11000, longjmp at 0x11040, the throw routine at
// 0x11080, and at 0x110C0 a longjmp that leaves the exception-list head as it finds it. The buffer words: EBP, EBX,
// EDI, ESI, ESP inside setjmp, the return address, the exception-list head.
const char frame_routines[] = R"(        .section .text.frames,"ax"
        .globl oracle_setjmp
oracle_setjmp:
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
        .balign 64
        .globl oracle_longjmp
oracle_longjmp:
  mov edx, [esp + 4]
  mov eax, [esp + 8]
  test eax, eax
  jnz 1f
  inc eax
1:
  mov ecx, [edx + 24]
  mov fs:[0], ecx
  mov ebp, [edx]
  mov ebx, [edx + 4]
  mov edi, [edx + 8]
  mov esi, [edx + 12]
  mov esp, [edx + 16]
  add esp, 4
  jmp dword ptr [edx + 20]
        .balign 64
        .globl oracle_throw
oracle_throw:
  mov eax, [esp + 4]
  mov dword ptr [eax], 0x7E7E7E7E
  ret 8
        .balign 64
        .globl oracle_longjmp_keeps_head
oracle_longjmp_keeps_head:
  mov edx, [esp + 4]
  mov eax, [esp + 8]
  mov ebp, [edx]
  mov ebx, [edx + 4]
  mov edi, [edx + 8]
  mov esi, [edx + 12]
  mov esp, [edx + 16]
  add esp, 4
  jmp dword ptr [edx + 20]
)";

// Appends the setjmp return value to the list at oracle_data + 2204 (count, words).
const char record_eax[] =
    "  mov ecx, [oracle_data + 2204]\n  mov [oracle_data + 2208 + ecx * 4], eax\n"
    "  inc dword ptr [oracle_data + 2204]\n";

void frame_programs() {
  const std::string rec = record_eax;
  // Nested arms and a longjmp across translated frames: the program arms buffer 1,
  // calls a frame-publishing function that arms buffer 2 and jumps back to it with 3,
  // then calls a third function that jumps to buffer 1 with 5.
  cases.push_back(
      {"frames_nested_jumps",
       "  mov dword ptr [oracle_data + 2204], 0\n  mov eax, offset oracle_data + 2048\n  push eax\n  call "
       "oracle_setjmp\n  add esp, 4\n" +
           rec + "  test eax, eax\n  jnz 2f\n  call oracle_jump_inner\n  mov eax, 0xBAD\n2:\n",
       1,
       "oracle_jump_inner:\n  push ebp\n  mov ebp, esp\n  sub esp, 8\n"
       "  mov eax, offset oracle_data + 2112\n  push eax\n  call oracle_setjmp\n  add esp, 4\n  add eax, 0x100\n" +
           rec +
           "  cmp eax, 0x100\n  jne 1f\n  push 3\n  mov eax, offset oracle_data + 2112\n  push eax\n  call "
           "oracle_longjmp\n"
           "1:\n  push 5\n  mov eax, offset oracle_data + 2048\n  push eax\n  call oracle_jump_deep\n"
           "  mov esp, ebp\n  pop ebp\n  ret\n"
           "oracle_jump_deep:\n  push ebx\n  mov ebx, [esp + 8]\n  push dword ptr [esp + 12]\n"
           "  push ebx\n  call oracle_longjmp\n  pop ebx\n  ret\n"});
  // A longjmp to a buffer whose frame has returned, to one never armed, and to one
  // whose return address changed since it was armed.
  cases.push_back({"frames_stale_buffer",
                   "  call oracle_arm_and_return\n  push 1\n  mov eax, offset oracle_data + 2048\n  push eax\n"
                   "  call oracle_longjmp\n  add esp, 8\n",
                   1,
                   "oracle_arm_and_return:\n  mov eax, offset oracle_data + 2048\n  push eax\n  call oracle_setjmp\n"
                   "  add esp, 4\n  ret\n"});
  add_case("frames_foreign_buffer",
           "  push 1\n  mov eax, offset oracle_data + 2300\n  push eax\n  call oracle_longjmp\n  add esp, 8\n", 1);
  add_case(
      "frames_changed_buffer",
      "  mov eax, offset oracle_data + 2048\n  push eax\n  call oracle_setjmp\n  add esp, 4\n  test eax, eax\n  jnz "
      "1f\n"
      "  mov dword ptr [oracle_data + 2048 + 20], 0x11000\n  push 1\n  mov eax, offset oracle_data + 2048\n  push eax\n"
      "  call oracle_longjmp\n1:\n",
      1);
  // A longjmp whose code does not restore the exception-list head the buffer holds.
  add_case("frames_head_not_restored",
           "  mov eax, offset oracle_data + 2048\n  push eax\n  call oracle_setjmp\n  add esp, 4\n  test eax, eax\n"
           "  jnz 1f\n  mov eax, offset oracle_seh_handler\n  push eax\n  push dword ptr fs:[0]\n  mov fs:[0], esp\n"
           "  push 1\n  mov eax, offset oracle_data + 2048\n  push eax\n  call oracle_longjmp_keeps_head\n1:\n",
           1);
  // Arms buffer 1 and calls ordinal 1000 of the stand-in kernel inside the armed frame;
  // the second program jumps to buffer 1.
  add_case("frames_arm_then_kernel",
           "  mov eax, offset oracle_data + 2048\n  push eax\n  call oracle_setjmp\n  add esp, 4\n  push 0\n"
           "  mov eax, 0xFE000FA0\n  call eax\n",
           1);
  add_case("frames_jump_to_buffer_1",
           "  push 1\n  mov eax, offset oracle_data + 2048\n  push eax\n  call oracle_longjmp\n  add esp, 8\n", 1);
  // A setjmp reached through a pointer has no host frame to arm a slot in.
  add_case(
      "frames_unbound_setjmp",
      "  mov eax, offset oracle_data + 2048\n  push eax\n  mov eax, offset oracle_setjmp\n  call eax\n  add esp, 4\n",
      1);
  add_case("frames_throw", "  push 0x12345678\n  mov eax, offset oracle_data + 64\n  push eax\n  call oracle_throw\n",
           1);
  // A branch into the throw routine from other code still throws through its entry.
  add_case("frames_branch_to_throw",
           "  push 0x12345678\n  mov eax, offset oracle_data + 64\n  push eax\n  push 0x1000\n  xor ecx, ecx\n"
           "  jz oracle_throw\n  add esp, 12\n",
           1);
  // Exception registration records linked and unlinked through FS: a structured
  // frame (record at EBP - 0x10, saved ESP at EBP - 0x18, try level at EBP - 4) with a
  // language-exception frame inside it; compared with the emulator. (The frame is part
  // of the program: an entry of its own would publish its frame pointer.)
  add_case("frames_registration_chain",
           "  mov eax, fs:[0]\n  mov [ebp + 200], eax\n  push ebp\n  mov ebp, esp\n  push -1\n  push 0x12345678\n"
           "  mov eax, offset oracle_seh_handler\n  push eax\n  mov eax, fs:[0]\n  push eax\n  mov fs:[0], esp\n"
           "  sub esp, 8\n  push ebx\n  push esi\n  push edi\n  mov [ebp - 0x18], esp\n  mov dword ptr [ebp - 4], 0\n"
           "  mov eax, fs:[0]\n  mov [oracle_data + 204], eax\n  mov ecx, [eax + 4]\n  mov [oracle_data + 208], ecx\n"
           "  mov [oracle_data + 212], ebp\n  push -1\n  mov eax, offset oracle_seh_handler\n  push eax\n"
           "  push dword ptr fs:[0]\n  mov fs:[0], esp\n  mov eax, fs:[0]\n  mov ecx, [eax]\n"
           "  mov [oracle_data + 216], ecx\n  mov [oracle_data + 220], esp\n  pop dword ptr fs:[0]\n  add esp, 8\n"
           "  mov dword ptr [ebp - 4], -1\n  pop edi\n  pop esi\n  pop ebx\n  mov ecx, [ebp - 0x10]\n"
           "  mov fs:[0], ecx\n  mov esp, ebp\n  pop ebp\n  mov eax, fs:[0]\n  mov [ebp + 224], eax\n"
           "  mov [ebp + 228], esp\n  jmp 1f\noracle_seh_handler:\n  mov eax, 1\n  ret\n1:\n");
  // Special instructions at their guest place.
  add_case("frames_rdtsc", "  rdtsc\n  mov [ebp + 8], eax\n  mov [ebp + 12], edx\n", 1);
  add_case("frames_cpuid_leaf_2", "  mov eax, 2\n  cpuid\n", 1);
  add_case("frames_int3_after_call", "  call oracle_flag_clobber\n  int3\n", 1);
  // Links a record and leaves it linked: EAX the head read back, ECX the head before.
  add_case("frames_link_record",
           "  mov ecx, fs:[0]\n  mov eax, offset oracle_seh_handler\n  push eax\n  push ecx\n  mov fs:[0], esp\n"
           "  mov eax, fs:[0]\n  add esp, 8\n",
           1);
  // An FS displacement that passes 2^32 from the bootstrap thread's block (0x71000000)
  // wraps to a low address: the data page's word at 0x800018.
  add_case("frames_fs_wrap", "  mov eax, fs:[0x8F800018]\n  mov [ebp + 232], eax\n", 0);
}

}  // namespace

int main(int argc, char** argv) {
  // plov_oracle_gen [--seed S] [--count N] [--length L] [--vector-count V] [--vector-length VL]
  //                 [--random-only | --vector-only] [--case K [--prefix P]] <out.S> <out.h> [<out.txt>]
  // The random programs come from S, N and L, the random SSE and MMX ones from S, V and VL
  // (--vector-only: those alone); --random-only leaves out
  // every other program, and --case keeps just random program K, cut to its first P steps. The optional text file lists
  // each program's kind and name, one a line.
  uint32_t seed = 20261231;
  int count = 160, length = 28, only = -1, prefix = -1, vector_count = 60, vector_length = 40;
  bool random_only = false, vector_only = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() { return i + 1 < argc ? std::strtoul(argv[++i], nullptr, 0) : 0ul; };
    if (a == "--seed")
      seed = (uint32_t)value();
    else if (a == "--count")
      count = (int)value();
    else if (a == "--length")
      length = (int)value();
    else if (a == "--vector-count")
      vector_count = (int)value();
    else if (a == "--vector-length")
      vector_length = (int)value();
    else if (a == "--vector-only")
      vector_only = true;
    else if (a == "--random-only")
      random_only = true;
    else if (a == "--case")
      only = (int)value(), random_only = true;
    else if (a == "--prefix")
      prefix = (int)value();
    else
      files.push_back(a);
  }
  if (files.size() < 2 || files.size() > 3) {
    std::fprintf(stderr,
                 "usage: plov_oracle_gen [--seed S] [--count N] [--length L] [--random-only] "
                 "[--case K [--prefix P]] <out.S> <out.h> [<out.txt>]\n");
    return 1;
  }
  if (vector_only) {
    for (RandomProgram& p : vector_programs(seed, vector_count, vector_length))
      cases.push_back({p.name, p.body, p.kind, p.tail});
    count = 0;
    random_only = true;
  }
  if (!random_only) {
    single_instruction_tables();
    string_tables();
    rep_string_tables();
    compare_tables();
    real_cpu_tables();
  }
  for (RandomProgram& p : random_programs(seed, count, length, only, prefix))
    cases.push_back({p.name, p.body, p.kind, p.tail});
  if (!random_only)
    for (RandomProgram& p : vector_programs(seed, vector_count, vector_length))
      cases.push_back({p.name, p.body, p.kind, p.tail});
  if (!random_only) {
    regressions();
    special_programs();
    frame_programs();
  }

  std::ostringstream s;
  s << "// Generated by plov_oracle_gen.\n        .intel_syntax noprefix\n";
  s << "        .data\n        .globl xbe_kernel_thunks\nxbe_kernel_thunks:\n        .long 0\n";
  s << "        .globl oracle_data\n        .p2align 4\noracle_data:\n";
  for (int i = 0; i < 4096; ++i) {
    int v = (i * 37 + 11) & 0xFF;
    if (i == 1030) v = 0;  // terminator for the scans
    s << (i % 16 == 0 ? "        .byte " : ",") << v << (i % 16 == 15 ? "\n" : "");
  }
  s << frame_routines << "        .text\n";
  for (size_t i = 0; i < cases.size(); ++i) {
    s << "        .globl oracle_case_" << i << "\noracle_case_" << i << ":  // " << cases[i].name << "\n"
      << cases[i].body << "  ret\n"
      << cases[i].tail;
  }
  s << "oracle_tail_target:\n  mov eax, ebp\n  ret\n";
  s << "oracle_flag_clobber:\n  or eax, 1\n  ret\n";
  s << "        .section .rdata_cases,\"a\"\n        .long " << cases.size() << "\n";
  for (size_t i = 0; i < cases.size(); ++i) s << "        .long oracle_case_" << i << "\n";
  s << "        .long oracle_tail_target\n";
  if (!random_only) s << "        .long oracle_switch_table\n";
  std::ofstream(files[0]) << s.str();

  std::ostringstream h;
  h << "// Generated by plov_oracle_gen.\n#pragma once\nstruct oracle_case { const char* name; int kind; };\n";
  h << "inline constexpr oracle_case oracle_cases[] = {\n";
  for (const Case& c : cases) h << "  {\"" << c.name << "\", " << c.kind << "},\n";
  h << "};\n";
  std::ofstream(files[1]) << h.str();
  if (files.size() == 3) {
    std::ostringstream t;
    for (const Case& c : cases) t << c.kind << " " << c.name << "\n";
    std::ofstream(files[2]) << t.str();
  }
  return 0;
}
