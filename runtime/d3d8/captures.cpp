// Diagnostic captures of the swap and the draw path: presented frames and
// the render target around selected draws as PPM images, and the vertices of
// pre-transformed FVF draws. Each capture is off unless its variable names a
// folder (an empty value is off too). Files are numbered from 1 per process;
// a number whose file already exists (an earlier run into the same folder)
// is skipped, so nothing is overwritten. A kept file is written under a
// temporary name and moved to its name only if that is still free; a FIFO
// or device at the name is written through.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/core/host/host_kept_file.h"
#include "runtime/core/memory/guest_memory.h"
#include "runtime/d3d8/layer.h"

namespace d3d8 {
namespace {

constexpr size_t PATH_MAX_CHARS = 1023;
constexpr uint32_t PRESENT_FILES = 600, DRAW_FILES = 32;
constexpr uint32_t SETTING_FRAME_CAPTURE = 3;
// Captures hold guest memory: owner-only, and never over an earlier file.
constexpr host_kept_options KEEP_IF_FREE{.mode = 0600, .replace = false};

// A numbered capture series in one folder ("%s/<prefix>-%u.<suffix>").
struct series {
  const char* prefix;
  const char* suffix;
  uint32_t next = 1;  // the next number to try
};

// Writes `bytes` as the next free number of the series. Stops `path_message`
// for a folder that is not a folder or a path over 1023 characters, and
// `write_message` when the file cannot be written. Returns the number used.
// A file that records its own number has it patched in at `number_at`.
uint32_t write_numbered(const char* folder, series& s, std::vector<uint8_t> bytes, const char* path_message,
                        const char* write_message, std::string* path_out = nullptr, size_t number_at = 0) {
  struct stat st;
  if (::stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) pilot_stop(path_message, s.next);
  for (;; ++s.next) {
    char path[PATH_MAX_CHARS + 2];
    const int length = std::snprintf(path, sizeof path, "%s/%s-%u.%s", folder, s.prefix, s.next, s.suffix);
    if (length < 0 || size_t(length) > PATH_MAX_CHARS) pilot_stop(path_message, s.next);
    if (s.next == 0xFFFFFFFFu) pilot_stop(path_message, s.next);
    if (number_at) std::memcpy(bytes.data() + number_at, &s.next, 4);
    const host_kept k = host_write_file(path, bytes.data(), bytes.size(), KEEP_IF_FREE);
    if (k == host_kept::exists) continue;  // kept from an earlier run
    const bool ok = k == host_kept::written;
    if (!ok) pilot_stop(write_message, s.next);
    if (path_out) *path_out = path;
    return s.next++;
  }
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  const size_t at = out.size();
  out.resize(at + 4);
  std::memcpy(out.data() + at, &v, 4);
}

// The presentation raster as a PPM image ("P6", the first three bytes of
// each 4-byte pixel, rows top down).
std::vector<uint8_t> raster_ppm(const char* readback_message, const char* allocation_message) {
  pilot_d3d_descriptor d;
  pilot_d3d_current_descriptor(&d);
  std::vector<uint8_t> pixels;
  try {
    pixels.resize(size_t(d.width) * d.height * 4);
  } catch (...) {
    pilot_stop(allocation_message, 0);
  }
  if (g_draw.capture_raster(pixels.data(), d.width, d.height) < 0) pilot_stop(readback_message, 0);
  char header[64];
  const int n = std::snprintf(header, sizeof header, "P6\n%u %u\n255\n", d.width, d.height);
  std::vector<uint8_t> out(header, header + n);
  out.reserve(out.size() + size_t(d.width) * d.height * 3);
  for (size_t p = 0; p < size_t(d.width) * d.height; ++p) out.insert(out.end(), &pixels[4 * p], &pixels[4 * p] + 3);
  return out;
}

// A nonzero 32-bit literal: decimal, hexadecimal after 0x, octal after 0.
bool parse_literal(const char* text, uint32_t* out) {
  if (!text || !(*text >= '0' && *text <= '9')) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (errno || *end || v == 0 || v > 0xFFFFFFFFull) return false;
  *out = uint32_t(v);
  return true;
}

const char* nonempty_env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

}  // namespace

// A diagnostic setting that names something: unset and empty are both off.
const char* capture_setting(uint32_t index) {
  const char* v = pilot_d3d_diagnostic_setting(index);
  return v && *v ? v : nullptr;
}

// The pixel state block: 166 words in the layer's numbering from the title's
// render-state cache (slots 0..81, 82..116, 117..138, 139..145 at words 0,
// 92, 136 and 159; the rest 0), then the title's texture-stage cache.
void append_pixel_state(std::vector<uint8_t>& out) {
  uint32_t words[166] = {};
  const uint32_t cache = g_layout.render_state_cache;
  struct run {
    uint32_t word, slot, count;
  };
  for (const run r : {run{0, 0, 82}, run{92, 82, 35}, run{136, 117, 22}, run{159, 139, 7}})
    for (uint32_t i = 0; i < r.count; ++i) words[r.word + i] = ld32(cache + 4 * (r.slot + i));
  const size_t at = out.size();
  out.resize(at + sizeof words + 512);
  std::memcpy(out.data() + at, words, sizeof words);
  std::memcpy(out.data() + at + sizeof words, pilot_guest_ptr(g_layout.texture_stage_cache), 512);
}

// "%s/fixed-draw-%u.bin": {FVF, primitive, first, count, stride, vertex
// size}, the pixel state block, then count vertices of vertex size bytes
// read at data + (first + k) x stride.
void write_fvf_draw_capture(uint32_t fvf, const uint32_t draw[3], uint32_t stride, uint32_t vertex_size,
                            const uint8_t* data) {
  const char* folder = capture_setting(2);
  if (!folder) return;
  static series s{"fixed-draw", "bin"};
  std::vector<uint8_t> out;
  for (uint32_t w : {fvf, draw[0], draw[1], draw[2], stride, vertex_size}) put32(out, w);
  append_pixel_state(out);
  for (uint32_t k = 0; k < draw[2]; ++k) {
    const uint8_t* v = data + (uint64_t(draw[1]) + k) * stride;
    out.insert(out.end(), v, v + vertex_size);
  }
  write_numbered(folder, s, out, "FVF draw capture path", "FVF draw capture vertices");
}

// "%s/feedback-%u.bin" for a user-pointer draw that samples a bound target:
// {"ZLFB", 1, primitive, first, count, shader, stride, the backend's
// feedback answer, screen-space offset x, y}, the pixel state block, then
// the count x stride bytes of user vertices.
void write_feedback_capture(const uint32_t draw[3], uint32_t shader, uint32_t stride, uint32_t feedback,
                            const uint8_t* vertices) {
  const char* folder = capture_setting(1);
  if (!folder) return;
  static series s{"feedback", "bin"};
  std::vector<uint8_t> out = {'Z', 'L', 'F', 'B'};
  for (uint32_t w : {1u, draw[0], draw[1], draw[2], shader, stride, feedback, ld32(dev(DEV_SCREEN_OFFSET + PAIR_X)),
                     ld32(dev(DEV_SCREEN_OFFSET + PAIR_Y))})
    put32(out, w);
  append_pixel_state(out);
  out.insert(out.end(), vertices, vertices + size_t(draw[2]) * stride);
  write_numbered(folder, s, out, "feedback capture path", "feedback capture write");
}

// The scene capture the draw capture opens: its first parts are taken
// before the draw's submission, the targets and sampled textures after it.
struct pending_scene {
  const char* folder = nullptr;
  uint32_t sequence = 0;
  std::vector<uint8_t> bytes;
};
pending_scene g_scene;

void scene_open(const char* folder, uint32_t sequence, const uint32_t draw[3]) {
  std::vector<uint8_t>& out = g_scene.bytes;
  out = {'Z', 'S', 'C', 'N'};
  const uint32_t pixel = ld32(dev(DEV_PIXEL_SHADER));
  for (uint32_t w :
       {1u, sequence, draw[0], draw[1], draw[2], g_bound_target, g_bound_depth, pixel, ld32(dev(DEV_DEPTH_SCALE))})
    put32(out, w);
  constexpr uint32_t k_header = PILOT_D3D_TEXTURE_HEADER_BYTES;  // the words before the parent
  check_guest(g_bound_target, k_header, 0);
  const uint8_t* colour = pilot_guest_ptr(g_bound_target);
  out.insert(out.end(), colour, colour + k_header);
  if (g_bound_depth) {
    check_guest(g_bound_depth, k_header, 0);
    const uint8_t* depth = pilot_guest_ptr(g_bound_depth);
    out.insert(out.end(), depth, depth + k_header);
  } else {
    out.resize(out.size() + k_header);
  }
  const size_t definition = out.size();
  out.resize(definition + PSDEF_BYTES);
  if (pixel) {
    check_guest(pixel + PS_DEFINITION, PSDEF_BYTES, 0);
    std::memcpy(out.data() + definition, pilot_guest_ptr(pixel + PS_DEFINITION), PSDEF_BYTES);
  }
  const uint8_t* constants = pilot_guest_ptr(dev(DEV_PIXEL_CONSTANTS));
  out.insert(out.end(), constants, constants + 64);
  g_scene.folder = folder;
  g_scene.sequence = sequence;
}

// Bytes of one row and the rows of a texture level.
void level_layout(uint32_t format, uint32_t width, uint32_t height, uint32_t* row, uint32_t* rows) {
  *rows = height;
  switch (format) {
    case PILOT_D3DFMT_DXT1:
      *row = (width + 3) / 4 * 8, *rows = (height + 3) / 4;
      return;
    case PILOT_D3DFMT_DXT3:
    case PILOT_D3DFMT_DXT5:
      *row = (width + 3) / 4 * 16, *rows = (height + 3) / 4;
      return;
    case PILOT_D3DFMT_L8:
      *row = width;
      return;
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case PILOT_D3DFMT_LIN_R5G6B5:
    case PILOT_D3DFMT_V8U8:
      *row = width * 2;
      return;
    default:
      *row = width * 4;
  }
}

void scene_target(std::vector<uint8_t>& out, uint32_t target) {
  uint32_t shape[3] = {};
  const int32_t status = g_draw.reference_target_readback(target, nullptr, 0, shape);
  if (status < 0) pilot_stop("scene target shape failed", target);
  for (uint32_t w : shape) put32(out, w);
  if (status == 1) return;
  const uint64_t bytes = uint64_t(shape[0]) * shape[1] * 4;
  if (bytes < 1 || bytes > (64ull << 20)) pilot_stop("scene target extent outside capture range", target);
  const size_t at = out.size();
  try {
    out.resize(at + bytes);
  } catch (...) {
    pilot_stop("scene target allocation failed", target);
  }
  if (g_draw.reference_target_readback(target, out.data() + at, bytes, shape) != 0)
    pilot_stop("scene target readback failed", target);
}

// "%s/draw-%u.bin" of a program-shader draw from vertex buffers, selected
// by the draw capture's filters: the header {"ZLSD", 1, primitive, first,
// count, N, native program, 0}, the backend's viewport, the pixel state
// block, the 16 input descriptors of the shader object, the vertex
// constants, N program instructions, {stride, bytes} of the 16 streams, the
// bytes of each used stream from the first vertex, and the reference
// transform of every vertex. N is the object's program length word, but
// never more than the program copy the layer keeps: the title may have
// changed the word.
void write_program_draw_capture(const uint32_t draw[3], uint32_t shader, const vertex_shader_view& view) {
  const char* folder = capture_setting(0);
  if (!folder) return;
  struct settings {
    const char* trigger;
    bool after_swap, unique;
    int32_t format = -1;
    uint32_t limit = 32;
  };
  static const settings f = [] {
    settings r;
    r.trigger = nonempty_env("PLOV_PILOT_DRAW_CAPTURE_TRIGGER");
    const char* after = std::getenv("PLOV_PILOT_DRAW_CAPTURE_AFTER_SWAP");
    r.after_swap = after && after[0] == '1' && after[1] == 0;
    const char* unique = std::getenv("PLOV_PILOT_DRAW_CAPTURE_UNIQUE_TEXTURES");
    r.unique = unique && unique[0] == '1' && unique[1] == 0;
    auto number = [](const char* text, uint64_t low, uint64_t high, const char* message) {
      char* end = nullptr;
      errno = 0;
      const unsigned long long v = std::strtoull(text, &end, 10);
      if (errno || *end || !(*text >= '0' && *text <= '9') || v < low || v > high)
        pilot_stop(message, uint32_t(v > 0xFFFFFFFFull ? 0xFFFFFFFFull : v));
      return uint32_t(v);
    };
    if (const char* v = nonempty_env("PLOV_PILOT_DRAW_CAPTURE_FORMAT"))
      r.format = int32_t(number(v, 0, 255, "draw capture texture format outside range"));
    if (const char* v = nonempty_env("PLOV_PILOT_DRAW_CAPTURE_LIMIT"))
      r.limit = number(v, 1, 256, "draw capture limit outside range");
    return r;
  }();
  static uint32_t written = 0, first_swap = 0xFFFFFFFFu;
  static std::vector<uint32_t> seen_textures;
  if (f.trigger) {
    struct stat st;
    if (::stat(f.trigger, &st) != 0) return;
  }
  if (f.after_swap) {
    if (first_swap == 0xFFFFFFFFu) first_swap = g_device.swap_count;
    if (g_device.swap_count == first_swap) return;
  }
  const uint32_t stage0 = ld32(dev(DEV_STAGE_TEXTURES));
  if (f.format >= 0 && (!stage0 || pilot_d3d_format_code(ld32(stage0 + PILOT_D3D_HEADER_FORMAT)) != uint32_t(f.format)))
    return;
  if (written >= f.limit) return;
  if (f.unique) {
    for (uint32_t t : seen_textures)
      if (t == stage0) return;
    if (seen_textures.size() >= 256) return;
    seen_textures.push_back(stage0);
  }
  const uint32_t first = draw[1], count = draw[2];
  if (count < 1 || count > 65536) pilot_stop("draw capture count outside range", count);
  const void* streams[16] = {};
  uint32_t strides[16] = {}, lengths[16] = {};
  for (uint32_t s = 0; s < 16; ++s) {
    const uint32_t header = ld32(g_layout.streams + PILOT_D3D8_STREAM_BYTES * s + PILOT_D3D8_STREAM_HEADER);
    if (!header) continue;
    const pilot_d3d_vertex_record* r = pilot_d3d_vertex_record_at(pilot_d3d_vertex_owner(header));
    const uint64_t stride = ld32(g_layout.streams + PILOT_D3D8_STREAM_BYTES * s + PILOT_D3D8_STREAM_STRIDE);
    if (stride * (uint64_t(first) + count) > r->bytes) pilot_stop("draw capture vertex range", s);
    strides[s] = uint32_t(stride);
    lengths[s] = uint32_t(stride * count);
    streams[s] = pilot_guest_ptr(r->cpu) + stride * first;
  }
  check_guest(view.object, VS_OBJECT_BYTES, 0);
  const uint32_t stated = ld32(view.object + VS_PROGRAM_LENGTH);
  const uint32_t n = stated < view.program_length ? stated : view.program_length;
  uint32_t viewport[6];
  if (!g_services.get_viewport(viewport)) pilot_stop("draw capture viewport failed", 0);
  std::vector<uint8_t> out = {'Z', 'L', 'S', 'D'};
  for (uint32_t w : {1u, draw[0], first, count, n, view.native, 0u}) put32(out, w);
  for (uint32_t w : viewport) put32(out, w);
  append_pixel_state(out);
  for (uint32_t r = 0; r < VS_INPUT_REGISTERS; ++r)
    for (uint32_t field : {VS_INPUT_TYPE, VS_INPUT_STREAM, VS_INPUT_OFFSET})
      put32(out, ld32(view.object + VS_INPUTS + VS_INPUT_BYTES * r + field));
  const size_t constants = out.size();
  out.resize(constants + 3072);
  g_draw.snapshot_constants(out.data() + constants);
  if (n) out.insert(out.end(), view.program, view.program + size_t(n) * 16);
  for (uint32_t s = 0; s < 16; ++s) put32(out, strides[s]), put32(out, lengths[s]);
  for (uint32_t s = 0; s < 16; ++s)
    if (lengths[s]) {
      const uint8_t* p = static_cast<const uint8_t*>(streams[s]);
      out.insert(out.end(), p, p + lengths[s]);
    }
  const size_t reference = out.size();
  out.resize(reference + size_t(count) * 208);
  if (g_draw.prepare_reference(view.native, streams, count, out.data() + reference) < 0)
    pilot_stop("draw capture GPU probe failed", view.native);
  static series numbers{"draw", "bin"};
  const uint32_t sequence = write_numbered(folder, numbers, out, "draw capture path", "draw capture write");
  ++written;
  std::fprintf(stderr, "[DRAW CAPTURE] sequence=%u shader=%u primitive=%u first=%u count=%u target=%08x depth=%.9g\n",
               sequence, shader, draw[0], first, count, g_bound_target, double(ldf(dev(DEV_DEPTH_SCALE))));
  scene_open(folder, sequence, draw);
}

// "%s/fixed-%u.bin" or "%s/program-%u.bin" beside a filtered draw
// capture: the header {"ZIDF" or "ZIDP", 1, caller, shader, primitive,
// first, count, index count, base, colour and depth targets, 166, 128, 160,
// 16, program length}, the 16 inputs, the 16 streams {stride, bytes,
// buffer}, the pixel state block, the ten transforms, the program, the bytes
// each stream supplies and the indices. Together these files write at most
// 32 MiB.
void write_input_capture(const char* folder, uint32_t sequence, uint32_t shader, const uint32_t draw[3],
                         uint32_t user_data, uint32_t user_stride, const uint16_t* indices, uint32_t index_count,
                         int32_t base) {
  static uint64_t total = 0;
  const bool program = shader & 1;
  const vertex_shader_view& view = g_capture_view;
  uint32_t inputs[48] = {}, sizes[16] = {};
  uint32_t program_length = 0;
  if (program) {
    if (view.program_length >= 137) pilot_stop("draw input capture program extent", shader);
    program_length = view.declaration_only ? 0 : view.program_length;
    check_guest(view.object, VS_OBJECT_BYTES, 0);
    for (uint32_t r = 0; r < VS_INPUT_REGISTERS; ++r) {
      const uint32_t input = view.object + VS_INPUTS + VS_INPUT_BYTES * r;
      const uint32_t type = ld32(input + VS_INPUT_TYPE);
      if (type == 2) continue;  // undeclared
      inputs[3 * r] = type;
      inputs[3 * r + 1] = ld32(input + VS_INPUT_STREAM);
      inputs[3 * r + 2] = ld32(input + VS_INPUT_OFFSET);
    }
    g_draw.stream_plan(sizes);
  } else {
    const uint32_t position = shader & 0xF;
    if (position != 2 && position != 4) return;
    sizes[0] = g_draw.fvf_layout(shader, inputs);
  }
  const uint32_t first = draw[1], count = draw[2];
  uint32_t table[48] = {};
  const uint8_t* data[16] = {};
  uint64_t bytes = 0;
  for (uint32_t s = 0; s < 16; ++s) {
    if (!sizes[s]) continue;
    uint64_t stride, length;
    if (user_data) {
      if (s != 0) pilot_stop("fixed capture stream extent", s);
      stride = user_stride;
      length = sizes[s] + (uint64_t(count) - 1) * stride;
      if (length >= (1ull << 32)) pilot_stop("fixed capture stream extent", s);
      check_guest(user_data, length, 0);
      data[s] = pilot_guest_ptr(user_data);
    } else {
      const uint32_t header = ld32(g_layout.streams + PILOT_D3D8_STREAM_BYTES * s + PILOT_D3D8_STREAM_HEADER);
      stride = ld32(g_layout.streams + PILOT_D3D8_STREAM_BYTES * s + PILOT_D3D8_STREAM_STRIDE);
      length = sizes[s] + (uint64_t(count) - 1) * stride;
      if (length >= (1ull << 32) || !header) pilot_stop("fixed capture stream extent", s);
      const pilot_d3d_vertex_record* r = pilot_d3d_vertex_record_at(pilot_d3d_vertex_owner(header));
      if (uint64_t(first) * stride + length > r->bytes) pilot_stop("fixed capture stream extent", s);
      data[s] = pilot_guest_ptr(r->cpu) + uint64_t(first) * stride;
      table[3 * s + 2] = header;
    }
    table[3 * s] = uint32_t(stride);
    table[3 * s + 1] = uint32_t(length);
    bytes += length;
  }
  bytes += uint64_t(index_count) * 2;
  if (total + bytes > (32ull << 20)) return;
  total += bytes;
  std::vector<uint8_t> out = {'Z', 'I', 'D', program && !view.declaration_only ? uint8_t('P') : uint8_t('F')};
  for (uint32_t w : {1u, entry_caller(), shader, draw[0], first, count, index_count, uint32_t(base), g_bound_target,
                     g_bound_depth, 166u, 128u, 160u, 16u, program_length})
    put32(out, w);
  for (uint32_t w : inputs) put32(out, w);
  for (uint32_t w : table) put32(out, w);
  append_pixel_state(out);
  const uint8_t* transforms = pilot_guest_ptr(dev(DEV_TRANSFORMS));
  out.insert(out.end(), transforms, transforms + 640);
  if (program_length) out.insert(out.end(), view.program, view.program + size_t(program_length) * 16);
  for (uint32_t s = 0; s < 16; ++s)
    if (table[3 * s + 1]) out.insert(out.end(), data[s], data[s] + table[3 * s + 1]);
  if (index_count) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(indices);
    out.insert(out.end(), p, p + size_t(index_count) * 2);
  }
  series numbered{program && !view.declaration_only ? "program" : "fixed", "bin", sequence};
  std::string path;
  write_numbered(folder, numbered, out, "fixed capture path", "fixed capture write", &path);
  std::fprintf(stderr,
               "[FIXED INPUT CAPTURE] sequence=%u caller=%08x shader=%08x vertices=%u indices=%u bytes=%llu file=%s\n",
               sequence, entry_caller(), shader, count, index_count, (unsigned long long)bytes, path.c_str());
}

// The draw-state capture: every draw of one frame writes
// "%s/draw-state-%u.bin" with its complete state and "%s/raster-%u.bin" with
// the backend's description of its targets. The frame is the one after the
// first draw, or, with a trigger file, the one after each change of that
// file's modification time. With the textures switch, linear 16- and 32-bit
// stage textures are read back once each, and the draw's inputs are written
// too (immediate draws as "%s/immediate-%u.bin").
void write_draw_state_capture(const uint32_t draw[3], uint32_t shader, uint32_t user_data, uint32_t stride,
                              const uint16_t* indices, uint32_t index_count, int32_t base, const void* immediate) {
  struct settings {
    const char* folder;
    const char* trigger;
    uint32_t limit = 1024;
    bool textures = false;
  };
  static const settings f = [] {
    settings r;
    r.folder = nonempty_env("PLOV_PILOT_DRAW_STATE_CAPTURE");
    r.trigger = nonempty_env("PLOV_PILOT_DRAW_STATE_TRIGGER");
    if (const char* v = nonempty_env("PLOV_PILOT_DRAW_STATE_MAX_VERTICES")) {
      char* end = nullptr;
      errno = 0;
      const unsigned long long n = std::strtoull(v, &end, 10);
      if (errno || *end || !(*v >= '0' && *v <= '9') || n < 1 || n > 1024)
        pilot_stop("draw-state vertex limit outside range", uint32_t(n > 0xFFFFFFFFull ? 0xFFFFFFFFull : n));
      r.limit = uint32_t(n);
    }
    const char* t = std::getenv("PLOV_PILOT_DRAW_STATE_TEXTURES");
    r.textures = t && t[0] == '1' && t[1] == 0;
    return r;
  }();
  if (!f.folder) return;
  static bool started = false;
  static uint32_t frame = 0, files = 0, textures = 0;
  static uint64_t texture_bytes = 0;
  static int64_t last_mtime = -1;
  static std::vector<uint32_t> textures_seen;
  if (f.trigger) {
    struct stat st;
    if (::stat(f.trigger, &st) == 0) {
      const int64_t mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
      if (mtime != last_mtime) last_mtime = mtime, frame = g_device.swap_count + 1, started = true;
    }
  } else if (!started) {
    started = true;
    frame = g_device.swap_count + 1;
  }
  if (!started || g_device.swap_count != frame || files >= 2048) return;
  static series states{"draw-state", "bin"};
  const vertex_shader_view& view = g_capture_view;
  const uint32_t pixel = ld32(dev(DEV_PIXEL_SHADER));
  std::vector<uint8_t> out = {'Z', 'L', 'D', 'S'};
  for (uint32_t w : {1u, states.next, g_device.swap_count, shader, (shader & 1) ? view.native : 0u, draw[0], draw[1],
                     draw[2], index_count, g_bound_target, g_bound_depth, pixel, entry_caller(), 166u, 128u})
    put32(out, w);
  append_pixel_state(out);
  const size_t constants = out.size();
  out.resize(constants + 3072);
  g_draw.snapshot_constants(out.data() + constants);
  uint32_t stage_records[4] = {};
  for (uint32_t stage = 0; stage < 4; ++stage) {
    const uint32_t header = ld32(dev(DEV_STAGE_TEXTURES + 4 * stage));
    if (!header) {
      for (int i = 0; i < 8; ++i) put32(out, 0);
      continue;
    }
    stage_records[stage] = pilot_d3d_texture_owner(header) + 1;
    const pilot_d3d_texture_record* r = pilot_d3d_texture_record_at(stage_records[stage] - 1);
    for (uint32_t w : {header, r->native, r->width, r->height, r->levels, r->format, r->target_kind, r->caller_owned})
      put32(out, w);
  }
  const size_t definition = out.size();
  out.resize(definition + PSDEF_BYTES);
  if (pixel) {
    check_guest(pixel + PS_DEFINITION, PSDEF_BYTES, 0);
    std::memcpy(out.data() + definition, pilot_guest_ptr(pixel + PS_DEFINITION), PSDEF_BYTES);
  }
  const uint32_t sequence =
      write_numbered(f.folder, states, out, "draw-state capture path", "draw-state capture write", nullptr, 8);
  ++files;
  std::vector<uint8_t> raster(56);
  if (g_draw.describe_targets(raster.data()) < 0) pilot_stop("draw-state raster observation", sequence);
  series raster_series{"raster", "bin", sequence};
  write_numbered(f.folder, raster_series, raster, "draw-state raster path", "draw-state raster write");
  if (!f.textures) return;
  for (uint32_t stage = 0; stage < 4; ++stage) {
    if (!stage_records[stage]) continue;
    const pilot_d3d_texture_record r = *pilot_d3d_texture_record_at(stage_records[stage] - 1);
    if (r.format != PILOT_D3DFMT_LIN_R5G6B5 && r.format != PILOT_D3DFMT_LIN_A8R8G8B8) continue;
    bool seen = false;
    for (uint32_t h : textures_seen) seen = seen || h == r.header;
    const uint32_t row = r.width * (r.format == PILOT_D3DFMT_LIN_R5G6B5 ? 2 : 4);
    const uint64_t bytes = uint64_t(row) * r.height;
    if (seen || textures >= 32 || texture_bytes + bytes > (8ull << 20)) continue;
    textures_seen.push_back(r.header);
    ++textures;
    texture_bytes += bytes;
    std::vector<uint8_t> t = {'Z', 'L', 'D', 'T'};
    for (uint32_t w : {1u, r.header, r.width, r.height, r.format, row, uint32_t(bytes)}) put32(t, w);
    const size_t at = t.size();
    t.resize(at + bytes);
    if (g_draw.read_texture(r.native, 0, t.data() + at, uint32_t(bytes)) < 0)
      pilot_stop("draw-state texture readback", r.header);
    char name[32];
    std::snprintf(name, sizeof name, "texture-%08x", r.header);
    char path[PATH_MAX_CHARS + 2];
    const int length = std::snprintf(path, sizeof path, "%s/%s.bin", f.folder, name);
    if (length < 0 || size_t(length) > PATH_MAX_CHARS) pilot_stop("draw-state texture path", r.header);
    // A texture kept from an earlier run (or by a racing writer) stays.
    if (host_write_file(path, t.data(), t.size(), KEEP_IF_FREE) == host_kept::failed)
      pilot_stop("draw-state texture write", r.header);
  }
  if (immediate) {
    if (draw[2] < 1 || draw[2] > 16 || stride > 256) return;
    std::vector<uint8_t> im = {'Z', 'L', 'D', 'I'};
    for (uint32_t w : {1u, shader, draw[0], draw[2], stride, entry_caller(), 0u}) put32(im, w);
    const uint8_t* v = static_cast<const uint8_t*>(immediate);
    im.insert(im.end(), v, v + size_t(draw[2]) * stride);
    series immediate_series{"immediate", "bin", sequence};
    write_numbered(f.folder, immediate_series, im, "immediate capture path", "immediate capture write");
    return;
  }
  const bool reads_input = (shader & 1) || (shader & 0xF) == 2;
  if (reads_input && draw[2] <= f.limit && index_count <= 8 * f.limit)
    write_input_capture(f.folder, sequence, shader, draw, user_data, stride, indices, index_count, base);
}

// After the draw's submission: the two reference targets and the four
// stages complete the pending scene capture, which is then written.
void scene_close() {
  if (!g_scene.folder) return;
  std::vector<uint8_t>& out = g_scene.bytes;
  scene_target(out, 0);
  scene_target(out, 1);
  for (uint32_t stage = 0; stage < 4; ++stage) {
    const uint32_t header = ld32(dev(DEV_STAGE_TEXTURES + 4 * stage));
    put32(out, stage);
    put32(out, header);
    if (!header) {
      out.resize(out.size() + 32);
      continue;
    }
    const pilot_d3d_texture_record r = *pilot_d3d_texture_record_at(pilot_d3d_texture_owner(header));
    if (r.parent) pilot_stop("scene sampled surface requires texture view", header);
    const uint32_t storage = r.caller_owned ? 0 : r.bytes;
    for (uint32_t w : {r.width, r.height, r.levels, r.format, r.target_kind, r.caller_owned, storage, 0u})
      put32(out, w);
    check_guest(header, PILOT_D3D_TEXTURE_HEADER_BYTES, 0);
    out.insert(out.end(), pilot_guest_ptr(header), pilot_guest_ptr(header) + PILOT_D3D_TEXTURE_HEADER_BYTES);
    if (storage) {
      check_guest(r.data, storage, 0);
      out.insert(out.end(), pilot_guest_ptr(r.data), pilot_guest_ptr(r.data) + storage);
    }
    for (uint32_t level = 0; level < r.levels; ++level) {
      const uint32_t w = r.width >> level ? r.width >> level : 1, h = r.height >> level ? r.height >> level : 1;
      uint32_t row, rows;
      level_layout(r.format, w, h, &row, &rows);
      const uint32_t bytes = row * rows;
      const uint32_t yuv = r.format == PILOT_D3DFMT_YUY2 || r.format == PILOT_D3DFMT_UYVY;
      for (uint32_t v : {w, h, row, rows, bytes, yuv}) put32(out, v);
      const size_t at = out.size();
      try {
        out.resize(at + bytes);
      } catch (...) {
        pilot_stop("scene texture readback allocation", header);
      }
      if (g_draw.read_texture(r.native, level, out.data() + at, bytes) < 0)
        pilot_stop("scene texture GPU readback failed", header);
    }
  }
  series numbered{"scene", "bin", g_scene.sequence};
  write_numbered(g_scene.folder, numbered, out, "scene capture path", "scene capture write failed");
  g_scene = pending_scene{};
}

}  // namespace d3d8

extern "C" {

void pilot_d3d_present_capture() {
  using namespace d3d8;
  static const char* const folder = nonempty_env("PLOV_PILOT_PRESENT_CAPTURE");
  if (!folder) return;
  static const uint64_t interval = [] {
    uint64_t ms = 1000;
    if (const char* v = nonempty_env("PLOV_PILOT_PRESENT_CAPTURE_INTERVAL_MS")) {
      char* end = nullptr;
      errno = 0;
      const unsigned long long n = std::strtoull(v, &end, 10);
      if (errno || *end || !(*v >= '0' && *v <= '9') || n < 100 || n > 60000)
        pilot_stop("present capture interval outside range", uint32_t(n > 0xFFFFFFFFull ? 0xFFFFFFFFull : n));
      ms = n;
    }
    return ms * 10000;
  }();
  static series s{"present", "ppm"};
  static uint32_t written = 0;
  static uint64_t due = 0;
  const uint64_t now = g_display.now();
  if (written >= PRESENT_FILES || now < due) return;
  const std::vector<uint8_t> image = raster_ppm("present capture readback", "present capture allocation/path");
  std::string path;
  const uint32_t number =
      write_numbered(folder, s, image, "present capture allocation/path", "present capture write", &path);
  ++written;
  due = g_display.now() + interval;
  std::fprintf(stderr, "[PRESENT CAPTURE] sequence=%u time=%llu file=%s\n", number, (unsigned long long)now,
               path.c_str());
}

void pilot_d3d_draw_capture(uint32_t shader, const uint32_t draw[3], uint32_t user_data, uint32_t user_stride,
                            const uint16_t* indices, uint32_t index_count, int32_t base, int before) {
  using namespace d3d8;
  const char* folder = capture_setting(SETTING_FRAME_CAPTURE);
  static uint32_t written = 0;
  if (!folder || g_bound_target != pilot_d3d_surface_header(0) || written >= DRAW_FILES) return;
  struct filters {
    const char* trigger;
    uint32_t shader = 0, caller = 0;
    bool filtered = false;
  };
  static const filters f = [] {
    filters r;
    r.trigger = nonempty_env("PLOV_PILOT_FRAME_CAPTURE_TRIGGER");
    if (const char* v = nonempty_env("PLOV_PILOT_FRAME_CAPTURE_SHADER"); v && !parse_literal(v, &r.shader))
      pilot_stop("frame capture shader must be a nonzero uint32 literal", 0);
    if (const char* v = nonempty_env("PLOV_PILOT_FRAME_CAPTURE_CALLER"); v && !parse_literal(v, &r.caller))
      pilot_stop("frame capture caller must be a nonzero uint32 literal", 0);
    r.filtered = r.shader || r.caller;
    return r;
  }();
  if (before && !f.filtered) return;
  if (f.caller && entry_caller() != f.caller) return;
  if (f.shader && shader != f.shader) return;
  if (f.trigger) {
    const int fd = ::open(f.trigger, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    ::close(fd);
  }
  static series s{"draw", "ppm"};
  const std::vector<uint8_t> image = raster_ppm("frame capture readback", "frame capture allocation/path");
  std::string path;
  const uint32_t number =
      write_numbered(folder, s, image, "frame capture allocation/path", "frame capture write", &path);
  ++written;
  if (before) write_input_capture(folder, number, shader, draw, user_data, user_stride, indices, index_count, base);
  // The shape of the bound render target and the description of the
  // targets, as the backend reports them.
  uint32_t shape[3] = {};
  const int32_t shape_status = g_draw.reference_target_readback(0, nullptr, 0, shape);
  uint32_t source_w = 0, source_h = 0;
  const uint32_t stage0 = ld32(dev(DEV_STAGE_TEXTURES));
  if (stage0)
    for (uint32_t i = 0; i < pilot_d3d_texture_record_count(); ++i)
      if (const pilot_d3d_texture_record* r = pilot_d3d_texture_record_at(i); r->header == stage0)
        source_w = r->width, source_h = r->height;
  std::fprintf(stderr,
               "[FRAME DRAW CAPTURE] sequence=%u phase=%s caller=%08x shader=%08x count=%u target=%08x storage=%ux%u "
               "shape_status=%08x texture=%08x source_guest=%ux%u x_scale=%.9g x_anchor=%.9g image=%s\n",
               number, before ? "before" : "after", entry_caller(), shader, draw[2], g_bound_target, shape[0], shape[1],
               uint32_t(shape_status), stage0, source_w, source_h, double(g_capture_placement[0]),
               double(g_capture_placement[1]), path.c_str());
  uint8_t d[56] = {};
  const int32_t status = g_draw.describe_targets(d);
  uint32_t w[14];
  std::memcpy(w, d, sizeof w);
  float viewport[6];
  std::memcpy(viewport, d + 16, sizeof viewport);
  int32_t scissor[4];
  std::memcpy(scissor, d + 40, sizeof scissor);
  std::fprintf(stderr,
               "[FRAME RASTER CAPTURE] sequence=%u status=%08x available=%u viewport=%.9g,%.9g,%.9g,%.9g,%.9g,%.9g "
               "scissor_enabled=%u scissor=%d,%d,%d,%d source_storage=%ux%u\n",
               number, uint32_t(status), w[0], double(viewport[0]), double(viewport[1]), double(viewport[2]),
               double(viewport[3]), double(viewport[4]), double(viewport[5]), w[1], scissor[0], scissor[1], scissor[2],
               scissor[3], w[2], w[3]);
}

}  // extern "C"
