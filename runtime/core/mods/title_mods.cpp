// Title mods: attach (switches, mod plan, trace) and the four hooks.
//
// Every title-specific feature reads title data at guest addresses of the
// running build's mod profile. A profile without an address for a feature
// leaves that feature inactive: its hook steps do nothing.
#include "runtime/core/mods/title_mods.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/mods/title_mod_profile.h"

namespace {

struct mod_state {
  const title_mod_services* services = nullptr;
  const title_mod_profile* profile = nullptr;
  bool seamless_loading = false;
  bool early_test_runs = false;
  bool skip_startup = false;
  bool hold_skip = false;
  bool aspect = false;
  uint32_t frame_rate_mode = 0;
  uint32_t aspect_numerator = 4;
  uint32_t aspect_denominator = 3;
  uint32_t adaptive = 0;
  FILE* trace = nullptr;
  const char* trace_trigger = nullptr;
  uint32_t boost_request = 0;
};
mod_state g_mods;

const title_mod_profile* g_profile_override = nullptr;

// "1" or "0"; unset gives the default; anything else stops with `refusal`.
bool read_switch(const char* name, bool default_on, const char* refusal) {
  const char* text = std::getenv(name);
  if (!text) return default_on;
  if (std::strcmp(text, "1") == 0) return true;
  if (std::strcmp(text, "0") == 0) return false;
  title_mod_stop(refusal);
}

void apply_plan(const char* path, const title_mod_services* services) {
  FILE* file = std::fopen(path, "rb");
  if (!file) title_mod_stop("resolved visual mod plan is unavailable");
  pilot_parsed_mod_plan parsed{};
  const int ok = pilot_mod_plan_parse(file, &parsed);
  std::fclose(file);
  if (!ok || std::strcmp(parsed.identity, services->build_identity) != 0)
    title_mod_stop("invalid VESK visual mod plan");
  const bool aspect = parsed.operations & PILOT_MOD_OP_ASPECT;
  if (aspect && std::strcmp(parsed.plugin_name, "vesk.widescreen") != 0)
    title_mod_stop("VESK aspect plugin identity mismatch");
  const pilot_visual_mod_plan& plan = parsed.plan;
  if (plan.frame_rate_mode != 0 && (!services->set_simulation_rate || plan.frame_rate_mode != 1))
    title_mod_stop("VESK actual faster simulation is not qualified");
  if (!services->set_visual_options || !services->set_visual_options(&plan))
    title_mod_stop("visual options are unsupported by this build");
  g_mods.aspect = aspect;
  g_mods.frame_rate_mode = plan.frame_rate_mode;
  g_mods.aspect_numerator = plan.aspect_numerator;
  g_mods.aspect_denominator = plan.aspect_denominator;
  g_mods.adaptive = parsed.adaptive;
  if (aspect && (!services->set_presentation ||
                 !services->set_presentation(plan.aspect_numerator, plan.aspect_denominator, 720)))
    title_mod_stop("unsupported VESK initial presentation");
  std::fprintf(stderr,
               "[MOD] visual-plan=2 operations=%u height=%u ssaa=%u aa=%u aniso=%u aspect=%u:%u adaptive=%u "
               "frames=%u/%u original-image=unchanged\n",
               parsed.operations, plan.resolution, plan.supersampling, plan.antialiasing, plan.filtering,
               plan.aspect_numerator, plan.aspect_denominator, parsed.adaptive, plan.frame_rate_mode,
               plan.frame_rate);
}

void transform_hook(uint32_t, uint32_t, uint32_t) {
  // The widescreen projection and the trace read the title's projection and
  // scene objects; both need the profile's title data.
  if (!g_mods.profile->has_title_data) return;
}

void draw_hook(title_mod_draw*) {
  // The boost scene and the HUD anchoring act on title objects only.
  if (!g_mods.profile->has_title_data) return;
}

void frame_hook() {
  if (!g_mods.profile->has_title_data) return;
}

bool nonzero(uint32_t address) { return address != 0; }

int function_intercept(title_hook_call* call) {
  const title_mod_profile& p = *g_mods.profile;
  if (call->phase != 1) return 0;
  // Early Test Runs: before chapter 9 the Test Run menu's chapter query
  // reports chapter 9.
  if (g_mods.early_test_runs && call->hook_id == 10 && nonzero(p.chapter_query_caller) &&
      call->caller == p.chapter_query_caller && call->entry_registers[TITLE_REG_ECX] == p.chapter_object &&
      call->registers[TITLE_REG_EAX] <= 8)
    call->registers[TITLE_REG_EAX] = 9;
  // Boost effect: its request call asks for the native boost scene; the
  // title's own result is always 0.
  if (call->hook_id == 1) {
    if (nonzero(p.boost_request_caller) && call->caller == p.boost_request_caller) {
      if (call->registers[TITLE_REG_EAX] != 0) g_mods.boost_request = 1;
      call->registers[TITLE_REG_EAX] = 0;
    } else if (nonzero(p.boost_other_caller) && call->caller == p.boost_other_caller) {
      call->registers[TITLE_REG_EAX] = 0;
    }
  }
  return 0;
}

title_mod_hooks g_hooks{};

}  // namespace

void title_mods_use_profile(const title_mod_profile* profile) { g_profile_override = profile; }

extern "C" {

void title_mod_stop(const char* message) {
  std::fprintf(stderr, "[TITLE MOD STOP] %s\n", message);
  std::fflush(stderr);
  std::exit(2);
}

const title_mod_hooks* title_mods_attach(const title_mod_services* services) {
  const char* plan_path = std::getenv("PLOV_PILOT_MOD_PLAN");
  const title_mod_profile* profile = g_profile_override ? g_profile_override : title_mod_build_profile();
  if (!services || services->version != TITLE_MOD_ABI_VERSION || !services->build_identity ||
      !profile->build_identity || std::strcmp(services->build_identity, profile->build_identity) != 0)
    title_mod_stop("VESK visual mod identity mismatch");
  g_mods = mod_state{};
  g_mods.services = services;
  g_mods.profile = profile;

  g_mods.seamless_loading =
      read_switch("PLOV_PILOT_TITLE_MOD_SEAMLESS_LOADING", true, "invalid Seamless Loading selection");
  if (g_mods.seamless_loading) {
    static const char* const k_extensions[] = {".adx"};
    if (!services->configure_resident_preload || !services->configure_resident_preload(1152, k_extensions, 1))
      title_mod_stop("VESK resident preload configuration rejected");
  }
  g_mods.early_test_runs =
      read_switch("PLOV_PILOT_TITLE_MOD_EARLY_TEST_RUNS", true, "invalid Early Test Runs selection");
  g_mods.skip_startup = read_switch("PLOV_PILOT_TITLE_MOD_SKIP_STARTUP", true, "invalid startup skip selection");
  g_mods.hold_skip =
      read_switch("PLOV_PILOT_TITLE_MOD_HOLD_SKIP_CUTSCENES", false, "invalid Hold Start to Skip selection");
  if (g_mods.hold_skip && (!services->call_title_function || !services->clock))
    title_mod_stop("cutscene completion service unavailable");

  if (plan_path && *plan_path) {
    apply_plan(plan_path, services);
    const char* trace = std::getenv("VESK_MOD_TRACE");
    if (trace && *trace) {
      const char* trigger = std::getenv("VESK_MOD_TRACE_TRIGGER");
      if (!trigger || !*trigger) title_mod_stop("VESK mod trace requires an explicit arm file");
      g_mods.trace = std::fopen(trace, "w");
      if (!g_mods.trace) title_mod_stop("VESK mod trace cannot be opened");
      g_mods.trace_trigger = trigger;
    }
  }

  g_hooks.version = TITLE_MOD_ABI_VERSION;
  g_hooks.transform = (g_mods.aspect || g_mods.trace) ? transform_hook : nullptr;
  g_hooks.draw = draw_hook;
  g_hooks.frame = frame_hook;
  g_hooks.intercept = function_intercept;
  return &g_hooks;
}

}  // extern "C"
