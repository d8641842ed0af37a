// Vertex program translation: a typical program (transform, one directional
// light with ambient, two texture coordinates, fog) through each translator,
// translation plus compilation with d3d_compile, and a hit in the host
// device's compiled-shader cache.
// Targets: translation under 50 microseconds, translation plus compilation
// under 10 milliseconds, a cache hit under 1 microsecond.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "pilots/native-title/renderer_table.h"
#include "host_vertex_programs.h"
#include "shaders.h"
#include "vp_encode.h"
#include "tests/support/lavapipe.h"

namespace {

using vp::Fields;

// One row of the position transform: the dot product of v0 and c[k] lands in a single component,
// both of output 0 and of R0. The mask shifts right from 8, so component 0 gives 8 (x) and
// component 3 gives 1 (w); component must stay below 4. The copy in R0 is needed too, because the
// depth instruction in typical_program reads its w.
Fields dp4_position(uint32_t component, uint32_t k) {
  Fields f;
  f.mac = 7;
  f.a = vp::v();
  f.input_index = 0;
  f.b = vp::c();
  f.const_index = k;
  f.out_address = 0;
  f.out_mask = 8 >> component;
  f.mac_mask = 8 >> component;
  f.temp_dest = 0;
  return f;
}

// oPos = v0 * c[96..99]; R1 = normal . light; oD0 = max(R1, 0) * c[101] + c[100];
// oT0 = v9, oT1 = v10 * c[102]; oFog from the eye-space depth; oD1 = v4.
std::vector<uint32_t> typical_program() {
  std::vector<Fields> p;
  for (uint32_t i = 0; i < 4; ++i) p.push_back(dp4_position(i, 96 + i));
  Fields n;
  n.mac = 5;
  n.a = vp::v();
  n.input_index = 2;
  n.b = vp::c();
  n.const_index = 103;
  n.mac_mask = 0xF;
  n.temp_dest = 1;
  p.push_back(n);
  // Clamps R1 in place, so it has to sit between the dot product that fills R1 and the light
  // instruction that reads it.
  Fields clamp;
  clamp.mac = 10;
  clamp.a = vp::r(1);
  clamp.b = vp::c();
  clamp.const_index = 104;
  clamp.mac_mask = 0xF;
  clamp.temp_dest = 1;
  p.push_back(clamp);
  Fields light;
  light.mac = 4;
  light.a = vp::r(1);
  light.b = vp::c();
  light.const_index = 101;
  light.c = vp::r(2);
  light.out_address = 3;
  light.out_mask = 0xF;
  Fields ambient;
  ambient.mac = 1;
  ambient.a = vp::c();
  ambient.const_index = 100;
  ambient.mac_mask = 0xF;
  ambient.temp_dest = 2;
  // Pushed ahead of light although it is filled in after it: light adds R2, which this instruction
  // loads from c[100].
  p.push_back(ambient);
  p.push_back(light);
  Fields t0;
  t0.mac = 1;
  t0.a = vp::v();
  t0.input_index = 9;
  t0.out_address = 9;
  t0.out_mask = 0xF;
  p.push_back(t0);
  Fields t1 = t0;
  t1.mac = 2;
  t1.input_index = 10;
  t1.b = vp::c();
  t1.const_index = 102;
  t1.out_address = 10;
  p.push_back(t1);
  Fields depth;
  depth.mac = 7;
  depth.a = vp::v();
  depth.b = vp::c();
  depth.const_index = 105;
  depth.mac_mask = 0xF;
  depth.temp_dest = 3;
  depth.ilu = 2;  // the reciprocal of w alongside, into r1
  // Takes the w that the four position rows left in R0. The reciprocal overwrites the light value
  // in R1, which the light instruction has already consumed by this point.
  depth.c = vp::r(0, vp::swz(3, 3, 3, 3));
  depth.ilu_mask = 0x8;
  p.push_back(depth);
  Fields fog;
  fog.mac = 4;
  fog.a = vp::r(3);
  fog.b = vp::c();
  fog.const_index = 106;
  // Spreads R1.x, the component that ilu_mask 0x8 wrote, over all four lanes. Fog must therefore
  // follow depth, which also fills R3.
  fog.c = vp::r(1, vp::swz(0, 0, 0, 0));
  fog.out_address = 5;
  fog.out_mask = 8;
  p.push_back(fog);
  Fields spec;
  spec.mac = 1;
  spec.a = vp::v();
  spec.input_index = 4;
  spec.out_address = 4;
  spec.out_mask = 0xF;
  p.push_back(spec);
  return vp::assemble(p);
}

// Objects at namespace scope in one file are initialised from top to bottom, so kCount, which
// divides the size by four words an instruction, must stay below kProgram.
const std::vector<uint32_t> kProgram = typical_program();
const uint32_t kCount = uint32_t(kProgram.size() / 4);

// The index is the input register, and must be below 16. The filled slots 0, 2, 4, 9 and 10 lie in
// one packed vertex at offsets 0, 16, 28, 32 and 40, so slot 2 takes the 12 bytes from 16 to 28.
// The other slots are zero; a program that reads another register needs its entry here.
pilot_shader_declaration_entry native_declaration(uint32_t i) {
  static constexpr uint32_t kTypes[16] = {0x42, 0, 0x32, 0, 0x40, 0, 0, 0, 0, 0x22, 0x22};
  static constexpr uint32_t kOffsets[16] = {0, 0, 16, 0, 28, 0, 0, 0, 0, 32, 40};
  return {kTypes[i], 0, kOffsets[i]};
}

void NativeTranslation(benchmark::State& state) {
  pilot_shader_declaration_entry decl[16];
  for (uint32_t i = 0; i < 16; ++i) decl[i] = native_declaration(i);
  for (auto _ : state) {
    pilot_shader_translation tr{};
    if (pilot_shader_translate_program(kProgram.data(), kCount, decl, &tr) != S_OK) {
      state.SkipWithError("translation failed");
      return;
    }
    benchmark::DoNotOptimize(tr.text);
    // The text is released on each pass, so the measured time includes freeing it.
    std::free(tr.text);
  }
}
BENCHMARK(NativeTranslation)->Unit(benchmark::kMicrosecond);

void HostTranslation(benchmark::State& state) {
  // The decoded program and the output buffer are set up once outside the loop and overwritten on
  // each pass, so this bench's own allocations stay out of the figure.
  static d3d8_vsh_decoded decoded;
  std::vector<char> buffer(65536);
  for (auto _ : state) {
    d3d8_vsh_decode(kProgram.data(), kCount, &decoded);
    benchmark::DoNotOptimize(d3d8_vsh_generate_hlsl(&decoded, buffer.data(), buffer.size()));
  }
}
BENCHMARK(HostTranslation)->Unit(benchmark::kMicrosecond);

void NativeTranslationAndCompile(benchmark::State& state) {
  pilot_shader_declaration_entry decl[16];
  for (uint32_t i = 0; i < 16; ++i) decl[i] = native_declaration(i);
  for (auto _ : state) {
    pilot_shader_translation tr{};
    pilot_shader_translate_program(kProgram.data(), kCount, decl, &tr);
    ID3D10Blob* code = nullptr;
    const HRESULT hr =
        d3d_compile(tr.text, tr.length, "bench", nullptr, nullptr, "raster_main", "vs_5_0", 0x8000, 0, &code, nullptr);
    // Freed before the result is looked at, so the failure exit does not leak the text.
    std::free(tr.text);
    if (FAILED(hr) || !code) {
      state.SkipWithError("compile failed");
      return;
    }
    code->Release();
  }
}
BENCHMARK(NativeTranslationAndCompile)->Unit(benchmark::kMillisecond);

void HostTranslationAndCompile(benchmark::State& state) {
  static d3d8_vsh_decoded decoded;
  std::vector<char> buffer(65536);
  for (auto _ : state) {
    d3d8_vsh_decode(kProgram.data(), kCount, &decoded);
    const int n = d3d8_vsh_generate_hlsl(&decoded, buffer.data(), buffer.size());
    ID3D10Blob* code = nullptr;
    const HRESULT hr =
        d3d_compile(buffer.data(), size_t(n), "bench", nullptr, nullptr, "main", "vs_5_0", 0x8000, 0, &code, nullptr);
    if (FAILED(hr) || !code) {
      state.SkipWithError("compile failed");
      return;
    }
    code->Release();
  }
}
BENCHMARK(HostTranslationAndCompile)->Unit(benchmark::kMillisecond);

using plov_support::use_lavapipe;

// The host device's cache: the program is compiled once through the
// renderer, then every lookup of its hash is a hit.
void HostCacheHit(benchmark::State& state) {
  use_lavapipe();
  // The library may call this function several times while it settles on an iteration count. The
  // static starts the renderer on the first call and keeps the answer, failure included, for the
  // later ones.
  static const bool started = [] {
    rhi_init_params p{nullptr, 64, 64, 1, 1, 0};
    return rhi_start(&p) == 0;
  }();
  if (!started) {
    state.SkipWithError("renderer did not start");
    return;
  }
  // Hashed ahead of the loop, so the figure covers the lookup alone. The size is in words, hence
  // the factor of 4 to get bytes.
  const uint32_t hash = d3d8_vsh_fnv1a(kProgram.data(), kProgram.size() * 4);
  if (!d3d8_vsh_cache_lookup(kProgram.data(), kCount, hash)) {
    state.SkipWithError("compile failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(d3d8_vsh_cache_lookup(kProgram.data(), kCount, hash));
  // Empties the cache, so a later call of this function compiles again in its untimed first
  // lookup.
  d3d8_vsh_cache_clear();
}
BENCHMARK(HostCacheHit)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
