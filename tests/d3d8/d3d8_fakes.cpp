// Rig of the Direct3D 8 layer's tests (see d3d8_fakes.h).
#include "tests/d3d8/d3d8_fakes.h"

#include <cstring>
#include <utility>

#include "runtime/core/fatal_stop.h"
#include "runtime/core/guest_context.h"
#include "runtime/core/memory/guest_memory.h"
#include "runtime/generated/glue.h"
#include "runtime/generated/function_table.h"
#include "runtime/generated/glue_entries.h"
#include "tests/d3d8/texture_fakes.h"
#include "tests/support/guest_rig.h"

// Supplies the tests with a graphics entry table, a table of native services and a set of backend
// functions that record their calls in g_fake. d3d8_rig_setup has to run first: it commits guest
// memory, clears g_fake and installs the backend functions. After that d3d8_call pushes arguments
// on the guest stack and enters the layer, the layer calls the backend functions, and a case reads
// g_fake and guest memory to see what happened. Fields of g_fake also steer the results that some
// of those functions return.
#define E(i)                                                     \
  pilot_glue_entry{PILOT_GRAPHICS_ENTRY_SPECS[i].name,           \
                   D3D8_TEST_ENTRY_ADDRESS + 0x40 * (i),         \
                   PILOT_GRAPHICS_ENTRY_SPECS[i].argument_bytes, \
                   16,                                           \
                   0,                                            \
                   ""}
// The index is a template parameter because the function takes no arguments, so each instance has
// to carry its own service number. The host function is looked up on every call, which lets a test
// register it long after this table was built.
template <uint32_t S>
void rig_native_service() {
  const uint32_t entry = PILOT_NATIVE_SERVICE_SPECS[S].entry;
  const title_host_function fn = title_function_lookup(pilot_graphics_entries[entry].guest_address);
  if (!fn) pilot_stop(PILOT_GRAPHICS_ENTRY_SPECS[entry].name, pilot_graphics_entries[entry].guest_address);
  fn();
}
#define N(s) \
  pilot_native_cpu_service { rig_native_service<s>, PILOT_NATIVE_SERVICE_SPECS[s].argument_bytes }
extern "C" {
// The position in the list is the entry index, so the numbers must ascend without gaps: entry 4
// gets 0x00180000 + 0x40 * 4 = 0x00180100. The length has to agree with
// PILOT_GRAPHICS_ENTRY_COUNT.
const pilot_glue_entry pilot_graphics_entries[] = {
    E(0),   E(1),   E(2),   E(3),   E(4),   E(5),   E(6),   E(7),   E(8),   E(9),   E(10),  E(11),  E(12),  E(13),
    E(14),  E(15),  E(16),  E(17),  E(18),  E(19),  E(20),  E(21),  E(22),  E(23),  E(24),  E(25),  E(26),  E(27),
    E(28),  E(29),  E(30),  E(31),  E(32),  E(33),  E(34),  E(35),  E(36),  E(37),  E(38),  E(39),  E(40),  E(41),
    E(42),  E(43),  E(44),  E(45),  E(46),  E(47),  E(48),  E(49),  E(50),  E(51),  E(52),  E(53),  E(54),  E(55),
    E(56),  E(57),  E(58),  E(59),  E(60),  E(61),  E(62),  E(63),  E(64),  E(65),  E(66),  E(67),  E(68),  E(69),
    E(70),  E(71),  E(72),  E(73),  E(74),  E(75),  E(76),  E(77),  E(78),  E(79),  E(80),  E(81),  E(82),  E(83),
    E(84),  E(85),  E(86),  E(87),  E(88),  E(89),  E(90),  E(91),  E(92),  E(93),  E(94),  E(95),  E(96),  E(97),
    E(98),  E(99),  E(100), E(101), E(102), E(103), E(104), E(105), E(106), E(107), E(108), E(109), E(110), E(111),
    E(112), E(113), E(114), E(115), E(116), E(117), E(118), E(119), E(120), E(121), E(122), E(123), E(124), E(125),
    E(126), E(127), E(128), E(129), E(130)};
const std::size_t pilot_graphics_entry_count = PILOT_GRAPHICS_ENTRY_COUNT;
// The rig's native services run whatever host function a test puts in the
// function table at the entry's guest address (none there: the entry stops).
const pilot_native_cpu_service pilot_native_cpu_services[PILOT_NATIVE_SERVICE_COUNT] = {
    N(0), N(1), N(2), N(3), N(4), N(5), N(6), N(7), N(8), N(9), N(10), N(11), N(12), N(13), N(14)};
}
#undef E
#undef N

d3d8_fake g_fake;

size_t d3d8_fake::count(const std::string& name) const {
  size_t n = 0;
  for (const auto& c : calls) n += c.name == name;
  return n;
}

namespace {

// Arguments that a caller leaves out are recorded as 0.
void note(const char* name, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) { g_fake.calls.push_back({name, a, b, c}); }

// The lambdas fill the members by position, so their order has to follow the declaration of
// pilot_d3d8_services. They capture nothing and share state through g_fake alone.
const pilot_d3d8_services FAKE = {
    [] { return 0; },
    [] { note("strip_flush"); },
    [](const uint32_t*) {
      note("validate");
      return g_fake.validate_status;
    },
    [](const uint32_t*) {
      note("create");
      return g_fake.create_status;
    },
    [] { note("close"); },
    [](uint32_t* v) {
      std::memcpy(v, g_fake.viewport, 24);
      return 1;
    },
    [](const uint32_t* v) {
      note("set_viewport", v[2], v[3]);
      return int32_t(0);
    },
    [](uint32_t s, uint32_t v) {
      note("render_state", s, v);
      // A refused state has already been recorded at this point, so a case sees the attempt as
      // well as its effect.
      return s == g_fake.refuse_render_state ? 0 : 1;
    },
    [](uint32_t stage, uint32_t s, uint32_t v) {
      note("texture_state", stage, s, v);
      return s == g_fake.refuse_texture_state ? 0 : 1;
    },
    [](uint64_t g[5]) {
      // With generation 1 and last_stage_offset 10 the counters read 1, 2, 3, 4 and 15. Raising
      // generation moves all five, the offset only the last.
      for (int i = 0; i < 5; ++i) g[i] = g_fake.generation + uint64_t(i);
      g[4] += g_fake.last_stage_offset;
      return 1;
    },
    [](uint32_t i, const float*) {
      note("transform", i);
      return int32_t(0);
    },
    [](const uint8_t*) {
      note("gamma");
      return int32_t(0);
    },
    [] {
      note("kickoff");
      return 1;
    },
    [](uint32_t m, uint32_t v, uint32_t apply) {
      note("method", m, v, apply);
      return m == g_fake.refuse_method ? 0 : 1;
    },
    [](uint32_t s, int up) {
      note("surface_reference", s, uint32_t(up));
      // Returns the count after the change. The index s must be below 4, the size of
      // surface_counts.
      return up ? ++g_fake.surface_counts[s] : --g_fake.surface_counts[s];
    },
    [](float* out, const float* p, const float* v) {
      // Row-major product p * v. An element of out is written while later ones still need p and v,
      // so out must not overlap either input.
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
          float sum = 0;
          for (int k = 0; k < 4; ++k) sum += p[4 * r + k] * v[4 * k + c];
          out[4 * r + c] = sum;
        }
    },
    [](uint32_t first, uint32_t count, const void*) { note("constants", first, count); },
    [](uint32_t bytes, uint32_t* native) {
      note("create_vb", bytes);
      // A negative status returns before *native is written. Otherwise the handles run 1, 2, 3
      // from each setup on, so 0 is not the first handle.
      if (g_fake.create_vb_status < 0) return g_fake.create_vb_status;
      *native = ++g_fake.next_native;
      return int32_t(0);
    },
    [](uint32_t native) { note("destroy_vb", native); },
    [](uint32_t stream, uint32_t native, uint32_t stride) { note("bind_stream", stream, native, stride); },
    [](uint32_t native, const void*, uint32_t bytes) { note("upload_vb", native, bytes); },
};

}  // namespace

void d3d8_rig_setup() {
  plov_rig_use_threadsafe_death_tests();
  setenv("PLOV_PILOT_TRACE", "0", 1);
  plov_rig_reserve();
  plov_rig_thread_context();
  // Through the memory services, so that the arenas and frame pages they
  // choose later never land on the title's data.
  pilot_vm_ensure_initialized();
  for (uint32_t at : {0x00190000u, D3D8_SCRATCH}) {
    uint32_t base = at, size = at == D3D8_SCRATCH ? 0x1000 : 0x10000;
    // Setup runs before each case while guest memory outlives it, so ranges committed by an
    // earlier case are kept.
    if (pilot_guest_range_accessible(at, size, 1)) continue;
    ASSERT_EQ(pilot_vm_commit_budgeted(&base, 0, &size, 0x3000, 4), 0u);
  }
  g_fake = d3d8_fake{};
  pilot_d3d8_install_services(&FAKE);
  d3d8_texture_fakes_install();
}

uint32_t d3d8_call(uint32_t index, std::initializer_list<uint32_t> arguments, uint32_t return_address) {
  std::vector<uint32_t> words(arguments);
  // Pushing from last to first leaves the first argument just above the return address. The i-- >
  // 0 test also ends the loop for an empty list, where an unsigned i could not go below 0.
  for (size_t i = words.size(); i-- > 0;) plov_rig_push(words[i]);
  plov_rig_push(return_address);
  // The thunk reads its words back from the guest stack at esp + 4.
  std::vector<uint32_t> read(words.size());
  for (size_t i = 0; i < read.size(); ++i) read[i] = plov_rig_stack_word(uint32_t(1 + i));
  // Nothing is popped here: the layer's frame has to take the arguments and the return address off
  // the guest stack.
  pilot_d3d8_abi_call(index, read.empty() ? nullptr : read.data(), uint32_t(read.size()), uint32_t(4 * read.size()));
  return pilot_guest_ctx.eax;
}

void d3d8_write_parameters(uint32_t address, const uint32_t* pairs_data, size_t pairs) {
  uint32_t p[17] = {640, 480, 6, 1, 0x11, 1, 0, 0, 1, 46, 0, 60, 1, 0, 0, 0, 0};
  // Each pair is an index and a value, so {7, 1} sets word 7 to 1. The index must be below 17;
  // with no pairs the pointer is not read and may be null.
  for (size_t i = 0; i < pairs; ++i) p[pairs_data[2 * i]] = pairs_data[2 * i + 1];
  std::memcpy(pilot_guest_ptr(address), p, sizeof p);
}

uint32_t d3d8_create_device() {
  d3d8_write_parameters(D3D8_SCRATCH);
  // The parameters fill 0x44 bytes of the scratch page, so the device pointer returned at + 0x100
  // does not overlap them.
  return d3d8_call(32, {0, 1, 0, 0x40, D3D8_SCRATCH, D3D8_SCRATCH + 0x100});
}

void d3d8_close_device() {
  if (!pilot_d3d_device_created()) return;
  const uint32_t one = 1;
  // Forcing the count to 1 makes a single Release enough, however many references the case had
  // taken.
  std::memcpy(pilot_guest_ptr(PILOT_D3D8_LAYOUT_VESK_USA.device + 0x43C), &one, 4);  // the last reference
  d3d8_call(10, {});
}
