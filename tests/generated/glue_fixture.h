// The demo title loaded once per process for the glue tests, with the
// addresses its console library has in its profile and the services the tests
// install behind the glue seams.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "oracle_rig.h"
#include "runtime/generated/function_table.h"

// The console library's fixed addresses.
enum : uint32_t {
  demo_exports = 0x11000,
  demo_device_add_ref = 0x11040,
  demo_device_swap = 0x11080,
  demo_device_set_transform = 0x110C0,
  demo_create_texture = 0x11100,
  demo_sound_add_ref = 0x11140,
  demo_sound_create = 0x11180,
  demo_get_devices = 0x111C0,
  demo_input_get_state = 0x11200,
  demo_mount_utility_drive = 0x11240,
  demo_set_last_error = 0x11280,
  demo_set_last_nt_error = 0x112C0,
  demo_bad_last_error = 0x11300,
  demo_hooked_scale = 0x11340,    // hook 1
  demo_hooked_select = 0x11380,   // hook 10
  demo_watched_return = 0x11409,  // the one caller hook 10 watches
  demo_console_calls = 0x11440,
  demo_swap_tail = 0x11500,
  demo_cache_call = 0x11520,
  demo_hook_calls = 0x11540,
};
// Words of the export record at demo_exports.
enum : uint32_t {
  ex_magic,
  ex_console_calls,
  ex_hook_calls,
  ex_cache_call,
  ex_last_error,
  ex_last_nt_error,
  ex_hook_runs,
  ex_bad_last_error
};

// The fold each library body of the demo computes: h = tag, h = h * 31 + arg.
uint32_t demo_fold(uint32_t tag, const uint32_t* arguments, uint32_t count);

// One call a test service saw.
struct glue_call {
  char library;  // 'g', 'a', 'i', 'c'
  uint32_t entry;
  std::vector<uint32_t> arguments;
  bool null_array;
};
extern std::vector<glue_call> g_glue_calls;

class DemoGlue : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;
  // Installs the services that answer as the demo's library bodies do.
  static void install_services();
  static uint32_t exported(uint32_t word);
  static title_host_function at(uint32_t guest_address) { return title_function_lookup(guest_address); }

  static inline plov::xbe::Image* image_ = nullptr;
};
