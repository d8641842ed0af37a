/*
 * Plays the console library behind the glue seams, so tests can see what a thunk passes on. Each
 * service here logs its call in g_glue_calls, puts a result in eax of the shared pilot_guest_ctx
 * and pops the caller's frame. The fixture loads the image once, resets guest memory, log and esp
 * before each test, and empties the seams afterwards; tests that need the services install them
 * themselves.
 */
#include "glue_fixture.h"

#include "runtime/core/guest_context.h"
#include "runtime/core/mods/title_mods.h"
#include "runtime/generated/glue.h"
#include "tests/support/guest_rig.h"

std::vector<glue_call> g_glue_calls;

// The order of arguments changes the result, and with none the tag comes back as is. Graphics
// entry 110 with argument 0xA1 gives 0x16E * 31 + 0xA1 = 0x2CF3.
uint32_t demo_fold(uint32_t tag, const uint32_t* arguments, uint32_t count) {
  uint32_t h = tag;
  for (uint32_t i = 0; i < count; ++i) h = h * 31 + arguments[i];
  return h;
}

namespace {

// Reads `count` stdcall arguments at esp + 4.
std::vector<uint32_t> stack_arguments(uint32_t bytes) {
  // esp still points at the return address here, so services call this before they pop the frame.
  std::vector<uint32_t> a(bytes / 4);
  for (uint32_t i = 0; i < a.size(); ++i) a[i] = pilot_guest_read_u32(pilot_guest_ctx.esp + 4 + 4 * i);
  return a;
}

// What the graphics call frame leaves: the result, the caller's frame popped,
// ecx and edx not kept.
void graphics_service(uint32_t entry, const uint32_t* arguments, uint32_t count, uint32_t bytes) {
  std::vector<uint32_t> a(arguments, arguments + count);
  g_glue_calls.push_back({'g', entry, a, arguments == nullptr});
  pilot_guest_context& c = pilot_guest_ctx;
  c.eax = demo_fold(0x100 + entry, a.data(), count);
  c.ecx = 0xC1C1C1C1u;
  c.edx = 0xD1D1D1D1u;
  c.esp += 4 + bytes;
}

void audio_service(uint32_t entry) {
  const uint32_t bytes = pilot_audio_entries[entry].argument_bytes;
  std::vector<uint32_t> a = stack_arguments(bytes);
  g_glue_calls.push_back({'a', entry, a, false});
  pilot_guest_ctx.eax = demo_fold(0x200 + entry, a.data(), uint32_t(a.size()));
  pilot_guest_ctx.esp += 4 + bytes;
}

// An input entry fails (error 0x48F, device not connected) when its first
// argument is all ones.
void input_service(uint32_t entry, title_host_function last_error) {
  const uint32_t bytes = pilot_input_entries[entry].argument_bytes;
  std::vector<uint32_t> a = stack_arguments(bytes);
  g_glue_calls.push_back({'i', entry, a, false});
  if (!a.empty() && a[0] == 0xFFFFFFFFu) {
    // Runs before eax is set, since the routine is a guest call that may change eax; esp must come
    // back unchanged for the pop below to be right.
    pilot_glue_call_last_error(last_error, 0x48F, "input LastError callback ABI mismatch");
    pilot_guest_ctx.eax = 0x48F;
  } else {
    pilot_guest_ctx.eax = demo_fold(0x300 + entry, a.data(), uint32_t(a.size()));
  }
  pilot_guest_ctx.esp += 4 + bytes;
}

// The mount fails (the link exists, 0xC0000035) when the clean flag is 2.
void cache_service(title_host_function last_error) {
  std::vector<uint32_t> a = stack_arguments(4);
  g_glue_calls.push_back({'c', 0, a, false});
  if (a[0] == 2) {
    pilot_glue_call_last_error(last_error, 0xC0000035u, "cache LastError callback ABI mismatch");
    pilot_guest_ctx.eax = 0;
  } else {
    pilot_guest_ctx.eax = 1;
  }
  // 4 bytes of return address and 4 for the clean flag.
  pilot_guest_ctx.esp += 8;
}

}  // namespace

void DemoGlue::SetUpTestSuite() {
  // Suites derived from DemoGlue run this again and share image_, so a second load is skipped.
  if (image_) return;
  image_ = new plov::xbe::Image(oracle_read_image(PLOV_BINARY_DIR "/titles/demo/demo.xbe"));
  oracle_load(*image_);
}

void DemoGlue::SetUp() {
  plov_rig_use_threadsafe_death_tests();
  ASSERT_EQ(exported(ex_magic), 0x4E4F4350u);
  oracle_reset_memory();
  g_glue_calls.clear();
  pilot_guest_ctx.esp = 0x7000FF00u;  // on the bootstrap stack
}

void DemoGlue::TearDown() {
  pilot_glue_install_graphics(nullptr);
  pilot_glue_install_audio(nullptr);
  pilot_glue_install_input(nullptr);
  pilot_glue_install_cache_mount(nullptr);
  // Withdraws the hooks DemoHooks publishes, as that fixture has no TearDown of its own.
  pilot_title_mods_publish(nullptr);
}

void DemoGlue::install_services() {
  pilot_glue_install_graphics(graphics_service);
  pilot_glue_install_audio(audio_service);
  pilot_glue_install_input(input_service);
  pilot_glue_install_cache_mount(cache_service);
}

uint32_t DemoGlue::exported(uint32_t word) { return pilot_guest_read_u32(demo_exports + 4 * word); }
