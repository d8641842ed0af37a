// The demo title's animated scene end to end on lavapipe at 640 x 480: each
// call goes into the graphics glue seam the way the title's thunks make it
// (arguments read from the guest stack below a return address), through the
// Direct3D 8 layer, the shader translation and the graphics backend, with the
// layer's services joined as start-up joins them and tracing off. A frame is
// the demo's animated frame (titles/demo/demo_draw.c): a clear, a textured
// fan, a quad, two strips, two point sprites and two triangles from a vertex
// buffer, two triangles through an index buffer, an immediate-mode quad, a
// quad under a colour mask set by push-buffer commands, a quad through a
// pixel shader with a constant, a quad sampling a render target, a lit quad,
// a quad through a vertex program, the moving square, a viewport clear, the
// render target's next picture (a clear and a quad) and a swap.
//
// Figures: frames per second drawn, with the GPU finishing every frame and
// no display pacing (target: at least 60 on one core); CPU time per frame
// (cpu_ms_per_frame, the calling thread's, every entry of the frame) and time
// per draw entry, from the entry into the seam to the layer's return after
// its submission (target: under 10 us of CPU): us_per_draw is the time that
// passes, cpu_us_per_draw the calling thread's CPU time (what the target
// counts on a loaded machine). Reading the thread's CPU clock is a system
// call that itself costs about a microsecond on a virtual machine, charged
// to the region it brackets: the least cost of an empty timed region
// (cpu_us_probe) is measured first and taken off cpu_us_per_draw;
// cpu_us_per_draw_raw keeps the figure with it.
// lavapipe renders on the calling thread unless LP_NUM_THREADS says
// otherwise. The bench pins itself, and so the threads it starts, to the CPU
// it runs on unless the caller has pinned it (taskset -c N). The device opens
// a hidden SDL2 window: run under a display
// (xvfb-run -a build/default/bench/gfx_backend/gfx_demo_entry_bench).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <vector>

#include "bench/bench_cpu.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/renderer_table.h"
#include "runtime/core/guest_context.h"
#include "runtime/core/memory/guest_memory.h"
#include "runtime/d3d8/d3d8.h"
#include "runtime/generated/glue.h"
#include "runtime/startup/graphics_services.h"
#include "tests/support/guest_rig.h"
#include "tests/support/lavapipe.h"

namespace {

using plov_support::use_lavapipe;

// The entry number of a library function in the build's table.
uint32_t entry(const char* name) {
  for (size_t i = 0; i < pilot_graphics_entry_count; ++i)
    if (std::strcmp(pilot_graphics_entries[i].name, name) == 0) return uint32_t(i);
  std::abort();
}

// Guest memory of the bench: the title's arguments and data.
constexpr uint32_t kScratch = 0x00300000, kScratchBytes = 0x10000;
uint32_t g_title_esp = 0;

// One call as the title's thunk makes it: the words on the guest stack under
// a return address, read back from there into the seam. Returns eax.
uint32_t call(uint32_t index, std::initializer_list<uint32_t> arguments) {
  pilot_guest_ctx.esp = g_title_esp;
  for (auto it = arguments.end(); it != arguments.begin();) plov_rig_push(*--it);
  plov_rig_push(0x00112233);
  uint32_t words[16];
  uint32_t n = 0;
  for (; n < arguments.size(); ++n) std::memcpy(&words[n], pilot_guest_ptr(pilot_guest_ctx.esp + 4 + 4 * n), 4);
  pilot_graphics_abi_call(index, n ? words : nullptr, n, 4 * n);
  return pilot_guest_ctx.eax;
}

uint32_t put(uint32_t* at, const void* data, uint32_t bytes) {
  const uint32_t address = *at;
  std::memcpy(pilot_guest_ptr(address), data, bytes);
  *at += (bytes + 15) & ~15u;
  return address;
}

uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

struct Vertex {
  float x, y, z, rhw;
  uint32_t colour;
};
struct TexturedVertex {
  float x, y, z, rhw;
  uint32_t colour;
  float u, v;
};

// The thread CPU time of a timed region with nothing in it: the least of
// many, so that what is taken off the draws is never more than the probe
// itself costs.
std::chrono::nanoseconds probe_cost() {
  std::chrono::nanoseconds least = std::chrono::seconds(1);
  for (int i = 0; i < 2000; ++i) {
    timespec c0{}, c1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
    benchmark::DoNotOptimize(std::chrono::steady_clock::now());
    benchmark::DoNotOptimize(std::chrono::steady_clock::now());
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
    least = std::min(least,
                     std::chrono::seconds(c1.tv_sec - c0.tv_sec) + std::chrono::nanoseconds(c1.tv_nsec - c0.tv_nsec));
  }
  return least;
}

struct LitVertex {
  float x, y, z, nx, ny, nz;
};

// The title library's light table and material in the device block (what
// the demo's own D3DDevice_SetLight, LightEnable and SetMaterial write).
constexpr uint32_t kDevice = 0x00028000, kDevicePointer = 0x0002B000;
void set_light_and_material(uint32_t* at) {
  uint32_t record[36] = {};
  const float light[26] = {0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::memcpy(record, light, sizeof light);
  record[0] = 3;   // directional
  record[26] = 1;  // enabled
  const uint32_t light_at = put(at, record, sizeof record);
  const uint32_t table[3] = {light_at, 1, light_at};
  std::memcpy(pilot_guest_ptr(kDevice + 0x390), table, sizeof table);
  const float material[17] = {0.25f, 0.75f, 1, 1};
  std::memcpy(pilot_guest_ptr(kDevice + 0x9F0), material, sizeof material);
}

struct Scene {
  uint32_t clear, set_viewport, set_vertex_shader, set_texture, set_stage_state, draw_up, draw_vertices,
      set_render_state, set_stream, set_constant, swap, set_indices, draw_indexed, begin, vertex_data, end, make_space,
      set_pixel_shader, set_pixel_constant, set_render_target;
  uint32_t full_viewport, small_viewport, fan, quad, strips, program_quad, colour, masked, shaded, target_quad,
      target_half, lit, mover, shader_constant, indices;
  uint32_t texture = 0, vertex_buffer = 0, indexed_buffer = 0, index_buffer = 0, program = 0, pixel_shader = 0,
           target = 0, target_surface = 0, back_buffer = 0, depth = 0;

  uint32_t word(uint32_t at) {
    uint32_t v;
    std::memcpy(&v, pilot_guest_ptr(at), 4);
    return v;
  }

  uint32_t vertex_buffer_of(const void* data, uint32_t bytes, uint32_t out) {
    if (call(entry("D3DDevice_CreateVertexBuffer"), {bytes, 0, 0x44, 0, out}) != 0) return 0;
    const uint32_t buffer = word(out);
    call(entry("D3DVertexBuffer_Lock"), {buffer, 0, bytes, out, 0});
    std::memcpy(pilot_guest_ptr(word(out)), data, bytes);
    return buffer;
  }

  uint32_t texture_of(uint32_t side, uint32_t usage, uint32_t format, uint32_t texel, uint32_t out) {
    if (call(entry("D3DDevice_CreateTexture"), {side, side, 1, usage, format, 0, out}) != 0) return 0;
    const uint32_t t = word(out);
    call(entry("D3DTexture_LockRect"), {t, 0, out, 0, 0});
    const uint32_t pitch = word(out), texels = word(out + 4);
    for (uint32_t y = 0; y < side; ++y)
      for (uint32_t x = 0; x < side; ++x) std::memcpy(pilot_guest_ptr(texels + y * pitch + 4 * x), &texel, 4);
    return t;
  }

  bool open() {
    clear = entry("D3DDevice_Clear");
    set_viewport = entry("D3DDevice_SetViewport");
    set_vertex_shader = entry("D3DDevice_SetVertexShader");
    set_texture = entry("D3DDevice_SetTexture");
    set_stage_state = entry("D3DDevice_SetTextureStageStateNotInline");
    draw_up = entry("D3DDevice_DrawVerticesUP");
    draw_vertices = entry("D3DDevice_DrawVertices");
    set_render_state = entry("D3DDevice_SetRenderStateNotInline");
    set_stream = entry("D3DDevice_SetStreamSource");
    set_constant = entry("D3DDevice_SetVertexShaderConstant");
    swap = entry("D3DDevice_Swap");
    set_indices = entry("D3DDevice_SetIndices");
    draw_indexed = entry("D3DDevice_DrawIndexedVertices");
    begin = entry("D3DDevice_Begin");
    vertex_data = entry("D3DDevice_SetVertexData4f");
    end = entry("D3DDevice_End");
    make_space = entry("D3DDevice_MakeSpace");
    set_pixel_shader = entry("D3DDevice_SetPixelShader");
    set_pixel_constant = entry("D3DDevice_SetPixelShaderConstant");
    set_render_target = entry("D3DDevice_SetRenderTarget");

    uint32_t at = kScratch;
    // The demo's presentation, but presented at once: the frames are drawn
    // as fast as they can be, not at the display's pace.
    const uint32_t presentation[17] = {640, 480, 7, 1, 0x11, 1, 0, 0, 1, 0x2A, 0, 0, 0x80000000u, 0, 0, 0, 0};
    const uint32_t parameters = put(&at, presentation, sizeof presentation);
    const uint32_t out = put(&at, presentation, 16);  // four words of room
    if (call(entry("Direct3D_CreateDevice"), {0, 1, 0, 0, parameters, out}) != 0) return false;

    // The fan's 4 x 4 texture through a lock.
    texture = texture_of(4, 0, 7, 0xFFE01010u, out);

    // Two points and two triangles in a vertex buffer.
    const Vertex buffered[8] = {{300, 100, 0.5f, 1, 0xFFF080C0}, {340, 140, 0.5f, 1, 0xFFF080C0},
                                {80, 200, 0.5f, 1, 0xFF40C0C0},  {240, 200, 0.5f, 1, 0xFF40C0C0},
                                {80, 270, 0.5f, 1, 0xFF40C0C0},  {240, 200, 0.5f, 1, 0xFF40C0C0},
                                {240, 270, 0.5f, 1, 0xFF40C0C0}, {80, 270, 0.5f, 1, 0xFF40C0C0}};
    vertex_buffer = vertex_buffer_of(buffered, sizeof buffered, out);

    // The indexed draw's buffer (four decoys, then the corners from base
    // vertex 4) and its index buffer, whose data follows its header.
    const Vertex indexed[8] = {{310, 310, 0.5f, 1, 0xFFFF00FF}, {370, 310, 0.5f, 1, 0xFFFF00FF},
                               {370, 370, 0.5f, 1, 0xFFFF00FF}, {310, 370, 0.5f, 1, 0xFFFF00FF},
                               {90, 400, 0.5f, 1, 0xFF80F040},  {150, 400, 0.5f, 1, 0xFF80F040},
                               {150, 460, 0.5f, 1, 0xFF80F040}, {90, 460, 0.5f, 1, 0xFF80F040}};
    indexed_buffer = vertex_buffer_of(indexed, sizeof indexed, out);
    if (call(entry("D3DDevice_CreateIndexBuffer"), {12, 0, 101, 0, out}) != 0) return false;
    index_buffer = word(out);
    const uint16_t quad_indices[6] = {0, 1, 2, 0, 2, 3};
    indices = word(index_buffer + 4);
    std::memcpy(pilot_guest_ptr(indices), quad_indices, sizeof quad_indices);

    // The vertex program: oPos = v0, oD0 = c[96].
    const uint32_t declaration[3] = {0x20000000u, 0x40420000u, 0xFFFFFFFFu};
    const uint32_t function[9] = {0x00022078u, 0,           0x0020001Bu, 0x0836006Cu, 0x0000F800u,
                                  0,           0x002C001Bu, 0x0C36006Cu, 0x0000F819u};
    const uint32_t d = put(&at, declaration, sizeof declaration), f = put(&at, function, sizeof function);
    if (call(entry("D3DDevice_CreateVertexShader"), {d, f, out, 0}) != 0) return false;
    program = word(out);

    // The pixel shader: r0 = t0 * c0, one stage.
    uint32_t definition[60] = {};
    definition[0] = 0x11200000u, definition[10] = 0xFFFFFFFFu, definition[26] = 0xC0, definition[34] = 0x08010000u,
    definition[45] = 0xC0, definition[53] = 1, definition[54] = 1;
    if (call(entry("D3DDevice_CreatePixelShader"), {put(&at, definition, sizeof definition), out}) != 0) return false;
    pixel_shader = word(out);
    const float constant[4] = {0.25f, 1, 0, 1};
    shader_constant = put(&at, constant, sizeof constant);

    // The render target, its surface, and the frame's own target and depth.
    target = texture_of(64, 1, 18, 0, out);
    if (call(entry("D3DTexture_GetSurfaceLevel"), {target, 0, out}) != 0) return false;
    target_surface = word(out);
    call(entry("D3DDevice_GetBackBuffer"), {0, 0, out});
    back_buffer = word(out);
    if (call(entry("D3DDevice_GetDepthStencilSurface"), {out}) != 0) return false;
    depth = word(out);

    // Identity transforms, one light, the material.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const uint32_t matrix = put(&at, identity, sizeof identity);
    for (uint32_t t : {6u, 0u, 1u}) call(entry("D3DDevice_SetTransform"), {t, matrix});
    set_light_and_material(&at);

    const uint32_t viewports[2][6] = {{0, 0, 640, 480, 0, bits(1)}, {400, 300, 100, 80, 0, bits(1)}};
    full_viewport = put(&at, viewports[0], 24);
    small_viewport = put(&at, viewports[1], 24);
    const TexturedVertex fan_vertices[4] = {{80, 60, 0.5f, 1, ~0u, 0, 0},
                                            {240, 60, 0.5f, 1, ~0u, 1, 0},
                                            {240, 180, 0.5f, 1, ~0u, 1, 1},
                                            {80, 180, 0.5f, 1, ~0u, 0, 1}};
    fan = put(&at, fan_vertices, sizeof fan_vertices);
    const auto rectangle = [&](float x0, float y0, float x1, float y1, uint32_t c) {
      const Vertex v[4] = {{x0, y0, 0.5f, 1, c}, {x1, y0, 0.5f, 1, c}, {x1, y1, 0.5f, 1, c}, {x0, y1, 0.5f, 1, c}};
      return put(&at, v, sizeof v);
    };
    const auto textured = [&](float x0, float y0, float x1, float y1, float side) {
      const TexturedVertex v[4] = {{x0, y0, 0.5f, 1, ~0u, 0, 0},
                                   {x1, y0, 0.5f, 1, ~0u, side, 0},
                                   {x1, y1, 0.5f, 1, ~0u, side, side},
                                   {x0, y1, 0.5f, 1, ~0u, 0, side}};
      return put(&at, v, sizeof v);
    };
    quad = rectangle(400, 60, 560, 180, 0xFF1020E0);
    strips = rectangle(80, 300, 160, 380, 0xFFE0E010);
    rectangle(200, 300, 280, 380, 0xFFE0E010);  // the second strip, right after the first
    masked = rectangle(250, 400, 310, 460, 0xFFFFFFFF);
    shaded = textured(330, 400, 390, 460, 1);
    target_quad = textured(410, 400, 470, 460, 64);
    target_half = rectangle(32, 0, 64, 64, 0xFFF0A030);
    mover = rectangle(300, 200, 340, 240, 0xFF808080);
    const LitVertex lit_vertices[4] = {{0.53125f, -0.625f, 0.5f, 0, 0, -1},
                                       {0.71875f, -0.625f, 0.5f, 0, 0, -1},
                                       {0.71875f, -0.875f, 0.5f, 0, 0, -1},
                                       {0.53125f, -0.875f, 0.5f, 0, 0, -1}};
    lit = put(&at, lit_vertices, sizeof lit_vertices);
    const float program_vertices[4][4] = {{400, 200, 0, 1}, {560, 200, 0, 1}, {560, 270, 0, 1}, {400, 270, 0, 1}};
    program_quad = put(&at, program_vertices, sizeof program_vertices);
    const float program_colour[4] = {1, 0.25f, 0.75f, 1};
    colour = put(&at, program_colour, sizeof program_colour);
    return at <= kScratch + kScratchBytes;
  }

  // A push-buffer method the title writes at the device's put pointer.
  void push_method(uint32_t method, uint32_t value) {
    const uint32_t device = word(kDevicePointer);
    uint32_t at = word(device);
    if (at + 8 > word(device + 4)) at = call(make_space, {});
    const uint32_t words[2] = {1u << 18 | method, value};
    std::memcpy(pilot_guest_ptr(at), words, sizeof words);
    at += 8;
    std::memcpy(pilot_guest_ptr(device), &at, 4);
  }

  // One animated frame of the demo; the time inside the draw entries
  // (passing and the thread's CPU time) is added up.
  uint32_t frame(std::chrono::nanoseconds* in_draws, std::chrono::nanoseconds* cpu_in_draws) {
    uint32_t draws = 0;
    const auto timed = [&](uint32_t index, std::initializer_list<uint32_t> arguments) {
      timespec c0{}, c1{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
      const auto t0 = std::chrono::steady_clock::now();
      call(index, arguments);
      *in_draws += std::chrono::steady_clock::now() - t0;
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
      *cpu_in_draws += std::chrono::seconds(c1.tv_sec - c0.tv_sec) + std::chrono::nanoseconds(c1.tv_nsec - c0.tv_nsec);
      ++draws;
    };
    call(set_viewport, {full_viewport});
    call(clear, {0, 0, 0xF3, 0xFF203040u, bits(1), 0});
    call(set_vertex_shader, {0x144});
    call(set_texture, {0, texture});
    call(set_stage_state, {0, 12, 4});
    call(set_stage_state, {0, 16, 2});
    timed(draw_up, {7, 4, fan, sizeof(TexturedVertex)});
    call(set_texture, {0, 0});
    call(set_stage_state, {0, 12, 3});
    call(set_stage_state, {0, 16, 3});
    call(set_vertex_shader, {0x44});
    timed(draw_up, {8, 4, quad, sizeof(Vertex)});
    for (uint32_t i = 0; i < 2; ++i) timed(draw_up, {6, 4, strips + 4 * uint32_t(sizeof(Vertex)) * i, sizeof(Vertex)});
    call(set_render_state, {106, bits(16)});
    call(set_render_state, {108, 1});
    call(set_stream, {0, vertex_buffer, sizeof(Vertex)});
    timed(draw_vertices, {1, 0, 2});
    call(set_render_state, {108, 0});
    call(set_render_state, {106, bits(1)});
    timed(draw_vertices, {5, 2, 6});
    call(set_stream, {0, indexed_buffer, sizeof(Vertex)});
    call(set_indices, {index_buffer, 4});
    timed(draw_indexed, {5, 6, indices});
    call(set_indices, {0, 0});
    call(begin, {8});
    call(vertex_data, {3, bits(0.25f), bits(0.75f), bits(1), bits(1)});
    const float corners[4][2] = {{170, 400}, {230, 400}, {230, 460}, {170, 460}};
    for (const auto& c : corners) call(vertex_data, {0xFFFFFFFFu, bits(c[0]), bits(c[1]), bits(0.5f), bits(1)});
    timed(end, {});
    push_method(0x358, 0x00000100);
    timed(draw_up, {8, 4, masked, sizeof(Vertex)});
    push_method(0x358, 0x01010101);
    call(set_vertex_shader, {0x144});
    call(set_texture, {0, texture});
    call(set_pixel_shader, {pixel_shader});
    call(set_pixel_constant, {0, shader_constant, 1});
    timed(draw_up, {8, 4, shaded, sizeof(TexturedVertex)});
    call(set_pixel_shader, {0});
    call(set_texture, {0, target});
    call(set_stage_state, {0, 12, 2});
    call(set_stage_state, {0, 16, 2});
    timed(draw_up, {8, 4, target_quad, sizeof(TexturedVertex)});
    call(set_texture, {0, 0});
    call(set_stage_state, {0, 12, 3});
    call(set_stage_state, {0, 16, 3});
    call(set_vertex_shader, {0x12});
    for (const auto& [state, value] : {std::pair<uint32_t, uint32_t>{92, 1}, {93, 0}, {95, 0}, {105, 0}})
      call(set_render_state, {state, value});
    timed(draw_up, {8, 4, lit, sizeof(LitVertex)});
    call(set_render_state, {92, 0});
    call(set_vertex_shader, {program});
    call(set_constant, {0, colour, 1});
    timed(draw_up, {8, 4, program_quad, 16});
    call(set_vertex_shader, {0x44});
    timed(draw_up, {8, 4, mover, sizeof(Vertex)});
    call(set_viewport, {small_viewport});
    call(clear, {0, 0, 0xF0, 0xFF10E020u, bits(1), 0});
    // The render target's picture for the next frame.
    call(set_render_target, {target_surface, 0});
    call(clear, {0, 0, 0xF0, 0xFF30A0F0u, bits(1), 0});
    timed(draw_up, {8, 4, target_half, sizeof(Vertex)});
    call(set_render_target, {back_buffer, depth});
    call(swap, {0});
    return draws;
  }
};

void DemoSceneThroughTheEntries(benchmark::State& state) {
  setenv("PLOV_PILOT_TRACE", "0", 1);
  setenv("LP_NUM_THREADS", "0", 0);
  use_lavapipe();
  static Scene scene;
  static bool opened = [] {
    // On one core, the renderer's threads with it: they inherit the affinity.
    plov::bench::pin_to_one_cpu();
    plov_rig_reserve();
    g_title_esp = plov_rig_thread_context();
    pilot_vm_ensure_initialized();
    // The library's device block and state tables (the profile's .d3d
    // section) and the bench's own data.
    for (const auto& [at, size] : {std::pair<uint32_t, uint32_t>{0x00028000u, 0x4000u}, {kScratch, kScratchBytes}}) {
      uint32_t base = at, bytes = size;
      if (pilot_vm_commit_budgeted(&base, 0, &bytes, 0x3000, 4) != 0) return false;
    }
    pilot_startup_install_graphics();
    if (!scene.open()) return false;
    // Two frames first: their pipelines are made once, outside the figures.
    std::chrono::nanoseconds unused{0};
    for (int i = 0; i < 2; ++i) scene.frame(&unused, &unused);
    return true;
  }();
  if (!opened) {
    state.SkipWithError("the device could not be created (no display, or no lavapipe)");
    return;
  }
  std::vector<uint8_t> pixels(640 * 480 * 4);
  const std::chrono::nanoseconds probe = probe_cost();
  std::chrono::nanoseconds in_draws{0}, cpu_in_draws{0}, cpu_in_frames{0};
  uint64_t draws = 0, frames = 0;
  for (auto _ : state) {
    timespec c0{}, c1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
    draws += scene.frame(&in_draws, &cpu_in_draws);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
    cpu_in_frames += std::chrono::seconds(c1.tv_sec - c0.tv_sec) + std::chrono::nanoseconds(c1.tv_nsec - c0.tv_nsec);
    // The frame is finished when its image is read back.
    rhi_read_texture(d3d8_scene_target(), 0, pixels.data(), 640 * 4);
    ++frames;
  }
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["cpu_ms_per_frame"] = double(cpu_in_frames.count()) / 1e6 / double(frames ? frames : 1);
  state.counters["draws_per_frame"] = double(draws) / double(frames ? frames : 1);
  state.counters["us_per_draw"] = double(in_draws.count()) / 1000.0 / double(draws ? draws : 1);
  const double raw = double(cpu_in_draws.count()) / 1000.0 / double(draws ? draws : 1);
  state.counters["cpu_us_per_draw_raw"] = raw;
  state.counters["cpu_us_probe"] = double(probe.count()) / 1000.0;
  state.counters["cpu_us_per_draw"] = raw - double(probe.count()) / 1000.0;
}
BENCHMARK(DemoSceneThroughTheEntries)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
