/* The console library's lights and material, which the library keeps itself
 * in the device block rather than handing to the graphics layer, and its
 * read-backs of the gamma ramp and of a surface's description. The layer
 * reads them from there when a lit draw is made. The entries themselves
 * (console_gfx.S) are replaced by glue, and the layer hands each call back to
 * the translated entry, which jumps here, as it does for the library
 * functions it serves with the title's own code. The block's light table is
 * {base, count, first enabled light}: `count` records of 144 bytes, each the
 * title's light description (104 bytes), an enable flag (bit 0 of byte 104)
 * and, at byte 140, the next enabled light. The material (68 bytes) lives at
 * its own place in the block. The layer keeps a gamma ramp per presentation
 * buffer there too, and the number of the current one. */
#include "kernels.h"

extern u8 demo_d3d_device[]; /* the device block (console.S) */

#define DEVICE_LIGHT_BASE 0x390u
#define DEVICE_LIGHT_COUNT 0x394u
#define DEVICE_LIGHT_FIRST 0x398u
#define DEVICE_MATERIAL 0x9F0u
#define LIGHT_DESCRIPTION_WORDS 26u /* type, three colours, position, direction, range and cone */
#define MATERIAL_WORDS 17u          /* four colours and the specular power */
#define DEVICE_GAMMA_RAMPS 0x247Cu
#define DEVICE_GAMMA_CURRENT 0x2A84u
#define GAMMA_RAMP_BYTES 768u /* red, green and blue, 256 entries each */
#define DEMO_LIGHTS 8u
#define D3D_OK 0u
#define D3DERR_INVALIDCALL 0x8876086Cu

struct demo_light_record {
  u32 description[LIGHT_DESCRIPTION_WORDS];
  u32 enabled; /* bit 0 */
  u32 reserved[8];
  struct demo_light_record* next;
};
_Static_assert(sizeof(struct demo_light_record) == 144, "a light record is 144 bytes");

static struct demo_light_record demo_lights[DEMO_LIGHTS];

static u32* device_word(u32 offset) { return (u32*)(demo_d3d_device + offset); }

/* D3DDevice_SetLight: the description of light `index`. */
u32 __attribute__((stdcall)) demo_library_set_light(u32 index, const u32* light) {
  if (index >= DEMO_LIGHTS) return D3DERR_INVALIDCALL;
  for (u32 i = 0; i < LIGHT_DESCRIPTION_WORDS; ++i) demo_lights[index].description[i] = light[i];
  *device_word(DEVICE_LIGHT_BASE) = (u32)demo_lights;
  if (*device_word(DEVICE_LIGHT_COUNT) <= index) *device_word(DEVICE_LIGHT_COUNT) = index + 1;
  return D3D_OK;
}

/* D3DDevice_LightEnable: links light `index` into the enabled list, or takes
 * it out. */
u32 __attribute__((stdcall)) demo_library_light_enable(u32 index, u32 enable) {
  if (index >= *device_word(DEVICE_LIGHT_COUNT)) return D3DERR_INVALIDCALL;
  struct demo_light_record* light = &demo_lights[index];
  struct demo_light_record** link = (struct demo_light_record**)device_word(DEVICE_LIGHT_FIRST);
  while (*link && *link != light) link = &(*link)->next;
  if (enable && !*link) {
    light->next = 0;
    *link = light;
  } else if (!enable && *link) {
    *link = light->next;
  }
  light->enabled = enable ? 1u : 0u;
  return D3D_OK;
}

/* D3DDevice_SetMaterial. */
u32 __attribute__((stdcall)) demo_library_set_material(const u32* material) {
  for (u32 i = 0; i < MATERIAL_WORDS; ++i) device_word(DEVICE_MATERIAL)[i] = material[i];
  return D3D_OK;
}

/* D3DDevice_GetGammaRamp: the current ramp. */
void __attribute__((stdcall)) demo_library_get_gamma_ramp(u8* ramp) {
  const u8* current =
      demo_d3d_device + DEVICE_GAMMA_RAMPS + GAMMA_RAMP_BYTES * (*device_word(DEVICE_GAMMA_CURRENT) & 1);
  for (u32 i = 0; i < GAMMA_RAMP_BYTES; ++i) ramp[i] = current[i];
}

/* A surface's header: its common word, data, lock, format and size words.
 * The format word holds the format in bits 8-15; a linear surface's size
 * word holds its width - 1, height - 1 and pitch / 64 - 1 in bits 0-11,
 * 12-23 and 24-31. The demo describes only its linear frame surfaces. */
struct demo_surface_header {
  u32 common, data, lock, format, size;
};
/* The description: format, resource type, usage, bytes, multisampling,
 * width and height. */
struct demo_surface_desc {
  u32 format, type, usage, bytes, multisample, width, height;
};
#define RESOURCE_TYPE_SURFACE 1u
#define MULTISAMPLE_NONE 0x11u

/* D3DSurface_GetDesc. */
void __attribute__((stdcall)) demo_library_surface_get_desc(const struct demo_surface_header* surface,
                                                            struct demo_surface_desc* desc) {
  const u32 width = (surface->size & 0xFFFu) + 1, height = (surface->size >> 12 & 0xFFFu) + 1;
  const u32 pitch = ((surface->size >> 24) + 1) * 64;
  desc->format = surface->format >> 8 & 0xFFu;
  desc->type = RESOURCE_TYPE_SURFACE;
  desc->usage = 0;
  desc->bytes = pitch * height;
  desc->multisample = MULTISAMPLE_NONE;
  desc->width = width;
  desc->height = height;
}
