// The fixed-function pixel stage: the texture-stage cascade is data in
// PixelCB, so only the texture kind per stage is compiled into the shader and
// at most sixteen shaders cover every stage setting.
#include "ffp_pixel_stage.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "combiners.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_resources.h"
#include "pilots/native-title/display_settings.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/native_textures.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/texture_formats.h"
#include "shaders.h"

namespace {

// Selects and binds the pixel shader and constants of a draw. d3d8_bind_pixel_stage offers the
// draw to the combiners first; if they have no program, d3d8_ffp_apply_pixel_stage derives a
// signature from the bound textures, finds or builds its shader, and picks a buffer holding the
// constants. One static PixelStage keeps the shader cache, the raster parameters and a copy of
// what each buffer holds from draw to draw, without any locking. The raster parameters must be set
// before the bind that is to use them.
struct Written {
  rhi_buffer* buffer;  // none: the record holds nothing
  d3d8_ffp_pixel_constants_block block;
  uint64_t last_use;
};

struct PixelStage {
  uint32_t raster = 0;
  float texture_scale[4][4] = {};
  uint32_t program_fog = 0;
  // Entries 0 to count - 1 are in use, in the order they were built, which is what lets a full
  // cache drop index 0 as the oldest.
  uint32_t count = 0;
  uint32_t signatures[d3d8_ffp_pixel_cache_size] = {};
  rhi_shader* shaders[d3d8_ffp_pixel_cache_size] = {};
  // The block each PixelCB buffer holds, so a block one of them already
  // holds is bound there and not written again. The buffers are made after
  // the stage starts and released before it ends, and the stage forgets the
  // blocks at both.
  Written written[d3d8_ffp_pixel_blocks] = {};
  uint32_t bound = 0;  // the record bound last
  // Goes up by one for each written_block call, so a larger last_use means a more recent use.
  uint64_t uses = 0;
};

PixelStage& stage() {
  static PixelStage s;
  return s;
}

// Reinterprets the bits without converting the value: 0x3F800000 becomes 1.0.
float bits_float(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Resource type through the object's own type query: 4 volume, 5 cube.
uint32_t resource_type(const d3d8_texture* t) {
  using get_type_fn = uint32_t (*)(const d3d8_texture*);
  return reinterpret_cast<get_type_fn>(const_cast<void*>(t->methods[7]))(t);
}

// Only the low four bits name the source. The invert and alpha-replicate flags, 0x10 and 0x20, are
// ignored, so 0x12 and 0x22 count as texture reads too.
bool uses_texture(uint32_t arg) { return (arg & 0xF) == 2; }

rhi_shader* find_or_build(uint32_t signature) {
  PixelStage& s = stage();
  // A hit does not move the entry, so eviction goes by build order and not by last use.
  for (uint32_t i = 0; i < s.count; ++i)
    if (s.signatures[i] == signature) return s.shaders[i];
  return d3d8_ffp_build_pixel_shader(signature);
}

// The buffer holding this draw's block: the one bound last when it still
// holds it, else another that does, else the least recently used one
// rewritten. A record counts only while it names the buffer its place hands
// over now.
rhi_buffer* written_block(rhi_buffer* const buffers[d3d8_ffp_pixel_blocks]) {
  PixelStage& s = stage();
  d3d8_ffp_pixel_constants_block block;
  d3d8_ffp_fill_pixel_constants(&block);
  const uint64_t use = ++s.uses;
  auto holds = [&](uint32_t i) {
    const Written& w = s.written[i];
    // Comparing the buffer pointer first means a record made for a buffer since replaced at this
    // place never matches, even when the bytes are equal.
    return w.buffer && w.buffer == buffers[i] && std::memcmp(&w.block, &block, sizeof block) == 0;
  };
  if (holds(s.bound)) {
    s.written[s.bound].last_use = use;
    return buffers[s.bound];
  }
  uint32_t oldest = s.bound;
  for (uint32_t i = 0; i < d3d8_ffp_pixel_blocks; ++i) {
    if (i != s.bound && holds(i)) {
      s.bound = i;
      s.written[i].last_use = use;
      return buffers[i];
    }
    const Written& w = s.written[i];
    // An empty record is preferred to any used one; otherwise the smallest last_use wins. With
    // uses 5, 3 and 9 and the last one bound, the choice moves from 9 to 5 to 3.
    if (!w.buffer || (s.written[oldest].buffer && w.last_use < s.written[oldest].last_use)) oldest = i;
  }
  // A buffer handed over at more than one place loses its other records too.
  for (Written& w : s.written)
    if (w.buffer == buffers[oldest]) w.buffer = nullptr;
  void* memory = rhi_map_buffer(buffers[oldest], 4);
  if (!memory) pilot_gfx_stop("shader constant upload failed");
  std::memcpy(memory, &block, sizeof block);
  rhi_unmap_buffer(buffers[oldest]);
  // The record is filled only after the upload, so it never describes bytes that have not been
  // written.
  Written& w = s.written[oldest];
  w.block = block;
  w.buffer = buffers[oldest];
  w.last_use = use;
  s.bound = oldest;
  return buffers[oldest];
}

}  // namespace

void d3d8_ffp_set_raster_params(uint32_t flag, const float rows[4][4]) {
  stage().raster = flag;
  // Null rows keep the scales of the previous call, while the flag is replaced either way.
  if (rows) std::memcpy(stage().texture_scale, rows, sizeof stage().texture_scale);
}

// An empty stage gets code 0, the same as a two-dimensional texture, so unbinding one needs no new
// shader. A cube on stage 0 and a volume on stage 2 give 1 | 2 << 4 = 0x21.
uint32_t d3d8_ffp_pixel_signature() {
  uint32_t signature = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const d3d8_texture* t = d3d8_stage_texture(i);
    if (!t) continue;
    const uint32_t type = resource_type(t);
    signature |= (type == 5 ? 1u : type == 4 ? 2u : 0u) << (2 * i);
  }
  return signature;
}

rhi_shader* d3d8_ffp_build_pixel_shader(uint32_t signature) {
  const std::string text = d3d8_ffp_pixel_source(signature);
  const rhi_shader_source source{text.c_str(), text.size(), "ps_ffp", nullptr, "main", "ps_5_0", 0};
  char errors[4096] = {};
  const int64_t start = d3d8_shader_compile_clock();
  rhi_shader* shader = rhi_create_shader(1, &source, errors, sizeof errors);
  // Counted before the result is checked, so failed compiles are included.
  d3d8_count_shader_compile(1, start);
  if (!shader) {
    std::fprintf(stderr, "D3D8: PS compile failed (sig 0x%02X): %s\n", unsigned(signature),
                 errors[0] ? errors : "unknown");
    return nullptr;
  }
  PixelStage& s = stage();
  // Reached only with a finished shader in hand, so a failed compile never costs a cached one. The
  // signatures and shaders must shift together, because they are matched by index.
  if (s.count == d3d8_ffp_pixel_cache_size) {
    // Full: the oldest shader goes, the others move down one place.
    rhi_release_shader(s.shaders[0]);
    std::memmove(s.signatures, s.signatures + 1, sizeof(uint32_t) * (d3d8_ffp_pixel_cache_size - 1));
    std::memmove(s.shaders, s.shaders + 1, sizeof(rhi_shader*) * (d3d8_ffp_pixel_cache_size - 1));
    --s.count;
  }
  s.signatures[s.count] = signature;
  s.shaders[s.count] = shader;
  ++s.count;
  return shader;
}

void d3d8_ffp_release_pixel_shaders() {
  PixelStage& s = stage();
  for (uint32_t i = 0; i < s.count; ++i) rhi_release_shader(s.shaders[i]);
  // Forgetting the buffers makes the next draw write its block again and keeps records from naming
  // buffers that may be gone.
  for (Written& w : s.written) w.buffer = nullptr;
  s.count = 0;
  std::memset(s.signatures, 0, sizeof s.signatures);
  std::memset(s.shaders, 0, sizeof s.shaders);
}

// Signature 0 is a valid entry, four two-dimensional stages, so only the returned count tells
// filled places from empty ones.
uint32_t d3d8_ffp_pixel_cache(uint32_t signatures[d3d8_ffp_pixel_cache_size]) {
  std::memcpy(signatures, stage().signatures, sizeof stage().signatures);
  return stage().count;
}

void d3d8_ffp_fill_pixel_constants(d3d8_ffp_pixel_constants_block* p) {
  const PixelStage& s = stage();
  const uint32_t* rs = d3d8_render_states();
  // Needed for more than defaults: written_block compares blocks byte by byte, so whatever is not
  // set below must be the same each time.
  std::memset(p, 0, sizeof *p);
  std::memcpy(p->texture_scale, s.texture_scale, sizeof p->texture_scale);
  p->native_raster[0] = s.raster;
  // The word is packed as 0xAARRGGBB and unpacked to red, green, blue, alpha: 0x80FF0000 gives (1,
  // 0, 0, 0.502).
  const uint32_t factor = rs[60];
  p->tex_factor[0] = float((factor >> 16) & 0xFF) / 255.0f;
  p->tex_factor[1] = float((factor >> 8) & 0xFF) / 255.0f;
  p->tex_factor[2] = float(factor & 0xFF) / 255.0f;
  p->tex_factor[3] = float(factor >> 24) / 255.0f;
  if (rs[28]) {
    const uint32_t fog = rs[34];
    p->fog_color[0] = float((fog >> 16) & 0xFF) / 255.0f;
    p->fog_color[1] = float((fog >> 8) & 0xFF) / 255.0f;
    p->fog_color[2] = float(fog & 0xFF) / 255.0f;
    p->fog_color[3] = 1.0f;
    // The first match wins: fog source 1, then table fog, then program fog, with plain blending as
    // the fallback. Only one kind is therefore flagged per draw.
    if (d3d8_ffp_fog_source() == 1) {
      p->ps_flags = d3d8_ps_fog_blend;
    } else if (rs[35] != 0) {
      // These words hold float bits, while the mode in word 35 is an integer converted by value,
      // which the shader casts back. In linear mode, start 10 and end 50 leave a pixel at distance
      // 20 with 30/40 = 0.75 of its own colour.
      p->fog_params[0] = bits_float(rs[36]);
      p->fog_params[1] = bits_float(rs[37]);
      p->fog_params[2] = bits_float(rs[38]);
      p->fog_params[3] = float(rs[35]);
      p->ps_flags = rs[48] ? d3d8_ps_table_fog | d3d8_ps_range_fog : d3d8_ps_table_fog;
    } else if (s.program_fog) {
      p->fog_params[0] = bits_float(rs[36]);
      p->fog_params[1] = bits_float(rs[37]);
      p->ps_flags = d3d8_ps_program_fog;
    } else {
      p->ps_flags = d3d8_ps_fog_blend;
    }
  }
  if (rs[15]) {
    p->alpha_ref = float(rs[24]) / 255.0f;
    p->alpha_func = rs[25];
    p->ps_flags |= d3d8_ps_alpha_test;
  }
  if (rs[29]) p->ps_flags |= d3d8_ps_specular;
  for (uint32_t i = 0; i < 4; ++i) {
    const d3d8_texture* texture = d3d8_stage_texture(i);
    const uint32_t format = pilot_gfx_stage_sampled_format(i);
    const uint32_t* ts = d3d8_texture_stage_states(i);
    p->alpha_only[i] = format == 25 || format == 31;
    p->tex_scale[i][0] = p->tex_scale[i][1] = 1.0f;
    uint32_t width = 0, height = 0;
    // Sizes of zero are ruled out before the division. A linear 640 by 480 texture gets 1/640 and
    // 1/480, turning texel position 320 into 0.5; other stages keep 1.
    if (texture && d3d8_format_is_linear(format) && d3d8_texture_size(texture, &width, &height) && width && height) {
      p->tex_scale[i][0] = 1.0f / float(width);
      p->tex_scale[i][1] = 1.0f / float(height);
    }
    uint32_t* colour = p->stage_color[i];
    uint32_t* alpha = p->stage_alpha[i];
    // Operation 1 ends the shader's cascade at this stage; its remaining fields keep their zeros.
    if (!ts) {
      colour[0] = 1;
      continue;
    }
    for (int k = 0; k < 4; ++k) p->bump_matrix[i][k] = bits_float(ts[7 + k]);
    p->bump_luminance[i][0] = bits_float(ts[22]);
    p->bump_luminance[i][1] = bits_float(ts[23]);
    colour[0] = ts[1];
    colour[1] = ts[2];
    colour[2] = ts[3];
    colour[3] = ts[4];
    alpha[0] = ts[5];
    alpha[1] = ts[6];
    alpha[2] = ts[28];
    // The shader treats 0 as the end of the cascade, so an unset stage 0 gets 4, the product of
    // its arguments, and its alpha gets 2, the first argument. Later stages get 1.
    if (colour[0] == 0) colour[0] = i == 0 ? 4 : 1;
    if (colour[3] == 0) colour[3] = i == 0 ? 2 : 1;
    if (texture) continue;
    // Without a texture an operation that would read it is switched off.
    uint32_t& aop = colour[3];
    // Operation 2 reads only the first argument, 3 only the second, and the rest are treated as
    // reading both. Operation 4 with arguments 2 and 1 is switched off, but operation 2 with
    // arguments 1 and 2 stays. Stage 0 keeps its alpha operation.
    if (i > 0 && aop != 1) {
      if ((aop == 2 && uses_texture(alpha[0])) || (aop == 3 && uses_texture(alpha[1])) ||
          (aop != 2 && aop != 3 && (uses_texture(alpha[0]) || uses_texture(alpha[1]))))
        aop = 1;
    }
    uint32_t& cop = colour[0];
    // Applies to stage 0 as well. A colour operation of 1 also stops all later stages, so on stage
    // 0 the diffuse colour goes through unchanged.
    if ((cop == 2 && uses_texture(colour[1])) || (cop == 3 && uses_texture(colour[2])) ||
        (cop != 1 && cop != 2 && cop != 3 && (uses_texture(colour[1]) || uses_texture(colour[2]))))
      cop = 1;
  }
}

void d3d8_ffp_apply_pixel_stage() {
  // All buffers are fetched before a block is chosen, since the records are checked against the
  // buffers handed over for this draw.
  rhi_buffer* buffers[d3d8_ffp_pixel_blocks];
  for (uint32_t i = 0; i < d3d8_ffp_pixel_blocks; ++i)
    if (!(buffers[i] = d3d8_ffp_pixel_constants(i))) pilot_gfx_stop("missing pixel constants");
  rhi_shader* shader = find_or_build(d3d8_ffp_pixel_signature());
  if (!shader) pilot_gfx_stop("pixel shader compilation failed");
  rhi_set_shader(1, shader);
  rhi_buffer* constants = written_block(buffers);
  rhi_set_constant_buffers(1, 0, 1, &constants);
}

void d3d8_bind_pixel_stage() {
  if (!rhi_ready()) pilot_gfx_stop("missing native device");
  // Copied before either path runs, because the fixed-function constants read program_fog to
  // choose the fog kind.
  stage().program_fog = stage().raster;
  // A nonzero result means a combiner shader and its constants are already bound, and going on
  // would replace them.
  if (nv2a_combiners_bind()) return;
  d3d8_ffp_apply_pixel_stage();
}
