/* The console library's lights and material, which the library keeps itself
 * in the device block rather than handing to the graphics layer: the layer
 * reads them from there when a lit draw is made. The entries themselves
 * (console_gfx.S) are replaced by glue, and the layer hands each call back to
 * the translated entry, which jumps here, as it does for the library
 * functions it serves with the title's own code. The block's light table is
 * {base, count, first enabled light}: `count` records of 144 bytes, each the
 * title's light description (104 bytes), an enable flag (bit 0 of byte 104)
 * and, at byte 140, the next enabled light. The material (68 bytes) lives at
 * its own place in the block. */
#include "kernels.h"

extern u8 demo_d3d_device[]; /* the device block (console.S) */

#define DEVICE_LIGHT_BASE 0x390u
#define DEVICE_LIGHT_COUNT 0x394u
#define DEVICE_LIGHT_FIRST 0x398u
#define DEVICE_MATERIAL 0x9F0u
#define LIGHT_DESCRIPTION_WORDS 26u /* type, three colours, position, direction, range and cone */
#define MATERIAL_WORDS 17u          /* four colours and the specular power */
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
