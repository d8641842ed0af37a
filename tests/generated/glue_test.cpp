// The demo title's glue thunks: each thunk's stack contract against the
// emulator running the library body it replaces, the title's calls through
// them, the seams' stops, and the last-error callbacks.
#include <set>

#include "glue_fixture.h"
#include "runtime/core/guest_context.h"
#include "runtime/generated/glue.h"
#include "tests/support/guest_rig.h"

// The thunks of the demo build (generated code).
void D3DDevice_AddRef();
void D3DDevice_Swap();
void D3DDevice_SetTransform();
void D3D_CreateTexture();
void IDirectSound_AddRef();
void DirectSoundCreate();
void XGetDevices();
void XInputGetState();
void cache_mount_thunk();

namespace {

constexpr uint32_t k_call_esp = 0x7000FF00u;  // oracle_run's esp before the arguments

struct entry_case {
  const char* name;
  uint32_t address;
  char library;
  uint32_t entry;
  std::vector<uint32_t> arguments;
  title_host_function thunk;
};
const entry_case k_entries[] = {
    {"D3DDevice_AddRef", demo_device_add_ref, 'g', 9, {}, D3DDevice_AddRef},
    {"D3DDevice_Swap", demo_device_swap, 'g', 110, {0xA1}, D3DDevice_Swap},
    {"D3DDevice_SetTransform", demo_device_set_transform, 'g', 6, {2, 0x00300000}, D3DDevice_SetTransform},
    {"D3D_CreateTexture", demo_create_texture, 'g', 36, {1, 2, 3, 4, 5, 6, 7, 8, 0xFFFFFFFF}, D3D_CreateTexture},
    {"IDirectSound_AddRef", demo_sound_add_ref, 'a', 0, {0x00420000}, IDirectSound_AddRef},
    {"DirectSoundCreate", demo_sound_create, 'a', 48, {0, 0x7000, 0}, DirectSoundCreate},
    {"XGetDevices", demo_get_devices, 'i', 1, {0x00500010}, XGetDevices},
    {"XInputGetState", demo_input_get_state, 'i', 6, {0x80000001, 0x00600000}, XInputGetState},
};

// Each thunk ends its call as the stdcall body it stands for does: the same
// eax, esp grown by 4 + argument bytes, the callee-saved registers and both
// frame slots untouched; and it hands its entry exactly the caller's
// arguments (a null array for none).
TEST_F(DemoGlue, ThunksKeepTheStdcallContractOfTheirEntry) {
  install_services();
  const oracle_registers in{0xE0, 0xE1, 0xE2, 0xB0B0B0B0, 0, 0x7000FFF0, 0x5E5E5E5E, 0xD1D1D1D1};
  for (const entry_case& e : k_entries) {
    SCOPED_TRACE(e.name);
    ASSERT_EQ(at(e.address), e.thunk);
    g_glue_calls.clear();
    oracle_reset_memory();
    const oracle_outcome o = oracle_run(e.address, in, e.arguments);
    EXPECT_EQ(o.emulator_error, "");
    EXPECT_EQ(o.memory_difference, "");
    EXPECT_EQ(o.native.eax, o.emulated.eax);
    EXPECT_EQ(o.native.esp, o.emulated.esp);
    EXPECT_EQ(o.native.esp, k_call_esp);  // return address and arguments popped
    EXPECT_EQ(o.native.ebx, o.emulated.ebx);
    EXPECT_EQ(o.native.esi, o.emulated.esi);
    EXPECT_EQ(o.native.edi, o.emulated.edi);
    EXPECT_EQ(o.native.ebp, o.emulated.ebp);
    EXPECT_EQ(pilot_guest_ctx.ebp_frame, in.ebp);
    ASSERT_EQ(g_glue_calls.size(), 1u);
    EXPECT_EQ(g_glue_calls[0].library, e.library);
    EXPECT_EQ(g_glue_calls[0].entry, e.entry);
    EXPECT_EQ(g_glue_calls[0].arguments, e.arguments);
    if (e.library == 'g') EXPECT_EQ(g_glue_calls[0].null_array, e.arguments.empty());
  }
}

// The title's calls reach the thunks directly, through method tables, through
// a register and by a tail jump; the translated bodies of the replaced
// functions are never entered, and the whole run agrees with the emulator
// running those bodies.
TEST_F(DemoGlue, EveryKindOfCallReachesTheThunkAndNeverTheReplacedBody) {
  install_services();
  pilot_guest_context& c = pilot_guest_ctx;
  for (uint32_t& a : c.entry_ring) a = 0;
  const oracle_outcome o = oracle_run(exported(ex_console_calls), {0, 0, 0, 0xB0B0, 0, 0x7000FFF0, 0x5E5E, 0xD1D1});
  EXPECT_EQ(o.emulator_error, "");
  EXPECT_EQ(o.memory_difference, "");
  EXPECT_EQ(o.native.eax, o.emulated.eax);
  EXPECT_EQ(o.native.esp, o.emulated.esp);
  EXPECT_EQ(o.native.ebx, o.emulated.ebx);
  EXPECT_EQ(o.native.esi, o.emulated.esi);
  EXPECT_EQ(o.native.edi, o.emulated.edi);

  std::vector<std::pair<char, uint32_t>> seen;
  for (const glue_call& g : g_glue_calls) seen.push_back({g.library, g.entry});
  const std::vector<std::pair<char, uint32_t>> expected = {{'g', 9},   {'g', 110}, {'g', 6}, {'g', 36},
                                                           {'a', 0},   {'a', 48},  {'i', 1}, {'i', 6},
                                                           {'g', 110}, {'g', 9}};  // ..., tail jump, method table
  EXPECT_EQ(seen, expected);

  // The entry ring holds the title functions that ran: the caller and the
  // tail-jumping one, and none of the replaced addresses.
  std::set<uint32_t> ran(c.entry_ring, c.entry_ring + PILOT_ENTRY_RING);
  ran.erase(0);
  EXPECT_TRUE(ran.count(demo_console_calls));
  EXPECT_TRUE(ran.count(demo_swap_tail));
  for (const entry_case& e : k_entries) EXPECT_FALSE(ran.count(e.address)) << e.name;
}

// Without a service behind it, each seam stops naming the entry and its guest
// address.
TEST_F(DemoGlue, WithoutAServiceAThunkStopsNamingItsEntry) {
  for (const entry_case& e : k_entries) {
    SCOPED_TRACE(e.name);
    PLOV_EXPECT_STOP(plov_rig_call(at(e.address), {1, 2, 3, 4, 5, 6, 7, 8, 9}), e.name, e.address);
  }
  PLOV_EXPECT_STOP(plov_rig_call(at(demo_mount_utility_drive), {0}), "cache_mount_thunk", demo_mount_utility_drive);
  // The title's own code stops at its first console call.
  PLOV_EXPECT_STOP(plov_rig_call(at(exported(ex_console_calls)), {}), "D3DDevice_AddRef", demo_device_add_ref);
}

// A frame that disagrees with its entry's record, or an entry number outside
// its table, stops before any service runs.
TEST_F(DemoGlue, FramesThatDisagreeWithTheTableStop) {
  install_services();
  const uint32_t a[33] = {};
  const struct {
    uint32_t entry;
    const uint32_t* arguments;
    uint32_t count, bytes;
  } frames[] = {
      {36, a, 8, 32},        // one argument short of D3D_CreateTexture's 36 bytes
      {6, a, 2, 4},          // byte count not 4 per dword
      {9, a, 1, 4},          // D3DDevice_AddRef takes none
      {6, nullptr, 2, 8},    // no array for two dwords
      {131, nullptr, 0, 0},  // past the table
      {36, a, 33, 132},      // more dwords than a frame holds
  };
  for (const auto& f : frames) {
    SCOPED_TRACE(f.entry);
    PLOV_EXPECT_STOP(pilot_graphics_abi_call(f.entry, f.arguments, f.count, f.bytes), "invalid graphics ABI frame",
                     f.entry);
  }
  PLOV_EXPECT_STOP(pilot_audio_entry(50), "unknown audio entry", 50);
  PLOV_EXPECT_STOP(pilot_input_entry(9, at(demo_set_last_error)), "unknown input boundary", 9);
  EXPECT_TRUE(g_glue_calls.empty());
}

// The input and cache-mount thunks hand the title's last-error routines to
// their services, which call them as guest calls when an entry fails.
TEST_F(DemoGlue, FailedEntriesSetTheTitlesLastError) {
  install_services();
  plov_rig_call_result r = plov_rig_call_stdcall(at(demo_input_get_state), {0xFFFFFFFFu, 0x00600000});
  EXPECT_EQ(r.eax, 0x48Fu);
  EXPECT_EQ(pilot_guest_read_u32(exported(ex_last_error)), 0x48Fu);
  // The mount: 1 on success with the last error untouched, 0 with the status
  // as the last error on failure; 8 bytes popped either way.
  r = plov_rig_call_stdcall(at(demo_mount_utility_drive), {0});
  EXPECT_EQ(r.eax, 1u);
  EXPECT_EQ(pilot_guest_read_u32(exported(ex_last_nt_error)), 0u);
  r = plov_rig_call(at(exported(ex_cache_call)), {2});  // the title's cdecl caller
  EXPECT_EQ(r.eax, 0u);
  EXPECT_EQ(pilot_guest_read_u32(exported(ex_last_nt_error)), 0xC0000035u);
  ASSERT_EQ(g_glue_calls.size(), 3u);
  EXPECT_EQ(g_glue_calls[2].arguments, std::vector<uint32_t>{2});
}

// A routine that does not pop its argument breaks the callback contract: each
// caller stops with its own message and the esp the routine left.
TEST_F(DemoGlue, ALastErrorRoutineThatBreaksTheContractStops) {
  const uint32_t esp = pilot_guest_ctx.esp;
  pilot_glue_call_last_error(at(demo_set_last_error), 7, "input LastError callback ABI mismatch");
  EXPECT_EQ(pilot_guest_ctx.esp, esp);
  EXPECT_EQ(pilot_guest_read_u32(exported(ex_last_error)), 7u);
  ASSERT_EQ(at(exported(ex_bad_last_error)) != nullptr, true);
  for (const char* message : {"input LastError callback ABI mismatch", "cache LastError callback ABI mismatch"}) {
    SCOPED_TRACE(message);
    PLOV_EXPECT_STOP(pilot_glue_call_last_error(at(exported(ex_bad_last_error)), 7, message), message, esp - 4);
  }
}

}  // namespace
