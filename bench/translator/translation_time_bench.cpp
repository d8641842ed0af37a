// The translator's own time on synthetic images of growing size: functions of a dozen
// instructions with a loop, a bounded switch, direct calls into the rest of the image
// and a table of function pointers in the data, as compiled title code looks. Time per
// instruction should stay flat as the image grows (target: under 3 us per instruction
// at 400,000 instructions).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "translate.h"
#include "xbe.h"

namespace {

constexpr uint32_t code_base = 0x11000;

struct Synthetic {
  plov::xbe::Image image;
  size_t instructions = 0;
};

void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
}

// An image of about `target` instructions: `n` functions, each a loop, a compare and
// a call to the next function and to one further away; every fourth has a four-way
// switch whose table is in the read-only data; every eighth is named only by a word
// of the data section.
Synthetic build(size_t target) {
  constexpr uint32_t plain_size = 32, switch_size = 64;
  const size_t n = target / 13;
  std::vector<uint32_t> at(n);
  uint32_t a = code_base;
  for (size_t i = 0; i < n; ++i) {
    at[i] = a;
    a += i % 4 == 0 ? switch_size : plain_size;
  }
  const uint32_t code_end = (a + 0xFFF) & ~0xFFFu;
  const uint32_t rdata = code_end;
  const uint32_t rdata_size = (uint32_t)(((n + 3) / 4) * 16 + 0xFFF) & ~0xFFFu;
  const uint32_t data = rdata + rdata_size;
  std::vector<uint8_t> code, tables, words;
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t start = (uint32_t)(code_base + code.size());
    auto here = [&] { return (uint32_t)(code_base + code.size()); };
    auto call = [&](uint32_t to) {
      code.push_back(0xE8);
      put32(code, to - (here() + 4));
      ++count;
    };
    code.push_back(0x53);                               // push ebx
    code.insert(code.end(), {0x8B, 0x44, 0x24, 0x08});  // mov eax, [esp + 8]
    code.insert(code.end(), {0x89, 0xC3});              // mov ebx, eax
    const uint32_t loop = here();
    code.push_back(0x05);  // add eax, imm32
    put32(code, 0x9E3779B9u + (uint32_t)i);
    code.push_back(0x4B);                                             // dec ebx
    code.insert(code.end(), {0x75, (uint8_t)(loop - (here() + 2))});  // jnz loop
    count += 6;
    const size_t far = (i * 7919 + 13) % n;
    if (i + 1 < n) call(at[i + 1]);
    if (far != i) call(at[far]);
    if (i % 4 == 0) {
      const uint32_t table = rdata + (uint32_t)tables.size();
      code.insert(code.end(), {0x83, 0xE0, 0x03});  // and eax, 3
      code.insert(code.end(), {0x83, 0xF8, 0x03});  // cmp eax, 3
      code.insert(code.end(), {0x77, 19});          // ja past the cases
      code.insert(code.end(), {0xFF, 0x24, 0x85});  // jmp [eax * 4 + table]
      put32(code, table);
      count += 4;
      for (int k = 0; k < 4; ++k) {
        put32(tables, here());
        code.insert(code.end(), {0x83, 0xC3, (uint8_t)(k + 1)});  // add ebx, k + 1
        count += 1;
      }
    }
    code.insert(code.end(), {0x31, 0xD8});  // xor eax, ebx
    code.push_back(0x5B);                   // pop ebx
    code.push_back(0xC3);                   // ret
    count += 3;
    code.resize(start - code_base + (i % 4 == 0 ? switch_size : plain_size), 0xCC);
    if (i % 8 == 4) put32(words, at[i]);
  }
  code.resize(code_end - code_base, 0xCC);
  plov::xbe::PackInput in;
  in.entry_point = code_base;
  // The kernel thunk table (empty) ends the data, after the function pointers.
  in.kernel_thunk_address = data + (uint32_t)words.size();
  words.resize(words.size() + 16);
  tables.resize(rdata_size);
  in.sections = {
      {".text", XBE_SECTION_PRELOAD | XBE_SECTION_EXECUTABLE, code_base, (uint32_t)code.size(), code},
      {".rdata", XBE_SECTION_PRELOAD, rdata, rdata_size, tables},
      {".data", XBE_SECTION_PRELOAD | XBE_SECTION_WRITABLE, data, (uint32_t)((words.size() + 0xFFF) & ~0xFFFu), words}};
  std::vector<uint8_t> file;
  std::string error;
  Synthetic s;
  if (!plov::xbe::pack(in, &file, &error)) {
    std::fprintf(stderr, "[BENCH] synthetic image: %s\n", error.c_str());
    std::abort();
  }
  auto img = plov::xbe::read(file, &error);
  if (!img) {
    std::fprintf(stderr, "[BENCH] synthetic image: %s\n", error.c_str());
    std::abort();
  }
  s.image = std::move(*img);
  s.instructions = count;
  return s;
}

void BM_TranslateSyntheticImage(benchmark::State& state) {
  const Synthetic s = build((size_t)state.range(0));
  plov::translate::Profile p;
  p.name = "synthetic";
  size_t translated = 0;
  double seconds = 0;
  for (auto _ : state) {
    plov::translate::Result r;
    std::string error;
    const auto t0 = std::chrono::steady_clock::now();
    if (!plov::translate::translate(s.image, p, {}, &r, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    translated += r.instructions;
    benchmark::DoNotOptimize(r.files);
  }
  state.counters["image_instructions"] = (double)s.instructions;
  state.counters["us_per_instruction"] = translated ? seconds * 1e6 / (double)translated : 0.0;
  state.counters["target_us_per_instruction"] = 3.0;
}
BENCHMARK(BM_TranslateSyntheticImage)
    ->Arg(25000)
    ->Arg(100000)
    ->Arg(400000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
