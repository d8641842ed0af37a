// Title mods: the versioned pair of tables between the runtime and the mods
// built into it (the services table the runtime hands over, the hooks record
// the mods hand back), the hook call record of hooked title functions, the
// attach, and the mods' stop.
#pragma once

#include <cstdint>

#include "runtime/core/mods/mod_plan.h"

extern "C" {

inline constexpr uint32_t TITLE_MOD_ABI_VERSION = 3;

// Services the runtime offers the mods (constant data of the runtime). Null
// entries are absent services.
struct title_mod_services {
  uint64_t version;            // 3
  const char* build_identity;  // SHA-256 of the title image, 64 lowercase hex
  int (*read_guest)(uint32_t address, void* buffer, uint32_t length);
  int (*write_guest)(uint32_t address, const void* buffer, uint32_t length);
  int (*set_presentation)(uint32_t numerator, uint32_t denominator, uint32_t height);
  int (*window_size)(uint32_t out[2]);
  int (*set_frame_aspect)(uint32_t numerator, uint32_t denominator);
  int (*set_visual_options)(const pilot_visual_mod_plan* plan);
  void (*set_simulation_rate)(uint32_t value);
  int (*call_title_function)(uint32_t hook_id, uint32_t ecx_value, const uint32_t* arguments, uint32_t count,
                             uint32_t* out_eax);
  int (*radial_blur_pass)(float strength);
  int (*configure_resident_preload)(uint32_t size_mib, const char* const* extensions, uint32_t count);
  int (*resident_preload_ready)();
  uint64_t (*clock)();
  int (*write_title_image)(uint32_t address, const void* bytes, uint32_t length);
};

// One call of a hooked title function as the intercept sees it. Registers in
// the order EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI.
struct title_hook_call {
  uint32_t hook_id;
  uint32_t caller;                  // guest return address of the call
  uint32_t phase;                   // 0 before the function ran, 1 after it returned
  const uint32_t* entry_registers;  // 8 registers at entry
  uint32_t registers[8];            // what the dispatcher writes back
  uint32_t arguments[16];           // stack bytes above the return address
  uint64_t mod_scratch;             // kept from phase 0 to phase 1
};
enum : uint32_t {
  TITLE_REG_EAX,
  TITLE_REG_ECX,
  TITLE_REG_EDX,
  TITLE_REG_EBX,
  TITLE_REG_ESP,
  TITLE_REG_EBP,
  TITLE_REG_ESI,
  TITLE_REG_EDI
};

// A draw the Direct3D layer prepares; the hook may set the horizontal scale
// and anchor.
struct title_mod_draw {
  uint32_t caller;
  uint32_t vertex_shader;
  uint32_t reserved;
  uint32_t vertex_count;
  uint32_t target;
  const void* vertices;
  uint32_t stride;
  uint32_t primitive_type;
  float horizontal_scale;   // 1.0 on entry
  float horizontal_anchor;  // 0 on entry
  uint32_t depth_state[2];
};

// What the mods hand back; constant after attach. A null slot is an absent
// hook.
struct title_mod_hooks {
  uint32_t version;  // 3
  void (*transform)(uint32_t state, uint32_t matrix_address, uint32_t caller);
  void (*draw)(title_mod_draw* draw);
  void (*frame)();
  int (*intercept)(title_hook_call* call);  // nonzero: the call was completed
};

// Reads the mod switches and the mod plan, checks the services each needs
// and returns the hooks record; every refusal ends the process through
// `title_mod_stop`.
const title_mod_hooks* title_mods_attach(const title_mod_services* services);
// Prints "[TITLE MOD STOP] <message>" to standard error and exits with status 2.
[[noreturn]] void title_mod_stop(const char* message);

// The hooks record of this run, published once at start-up before the title
// runs (null: no mods). The hook dispatch and the graphics layer read it.
void pilot_title_mods_publish(const title_mod_hooks* hooks);
const title_mod_hooks* pilot_title_mod_hooks();

// Runs one call of a hooked title function: the intercept sees it before and
// after `function` runs (`argument_bytes` at most 64).
void pilot_title_hook_dispatch(uint32_t hook_id, void (*function)(), uint32_t argument_bytes);

}  // extern "C"
