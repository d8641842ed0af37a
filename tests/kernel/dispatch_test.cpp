// The ordinal dispatcher: register and stack discipline of inline ordinals,
// stops of unserved ordinals, the trace line, owner services and the inline
// string and character services.
#include <cstring>
#include <set>
#include <vector>

#include "tests/kernel/kernel_rig.h"

namespace {

// Sets the rig up again before each test. Owners and environment variables that a test changes are
// put back by that test itself.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override { kernel_rig_setup(); }
};

// One call and its expected outcome. The esp change is 4 bytes for the return address plus 4 for
// each argument: 4 with none, 8 with one and 16 with three.
struct inline_case {
  const char* what;
  uint32_t ordinal;
  std::initializer_list<uint32_t> args;
  uint32_t eax;
  int64_t esp_change;
};

TEST_F(Dispatch, InlineOrdinalsSetEaxPopTheirFrameAndKeepCalleeSavedRegisters) {
  const uint32_t buffer = rig_alloc(16);
  const uint32_t time_out = rig_alloc(8);
  // The upcase rows pin the edges of the mapping: 0xE0 becomes 0xC0, but 0xF7 and 0xDF stay as
  // they are and 0xFF becomes '?'. Only the low byte counts, so 0x1261 is read as 0x61, 'a', and
  // gives 'A'.
  const inline_case cases[] = {
      {"upcase a", 316, {'a'}, 'A', 8},
      {"upcase 0xff", 316, {0xFF}, '?', 8},
      {"upcase division sign", 316, {0xF7}, 0xF7, 8},
      {"upcase sharp s", 316, {0xDF}, 0xDF, 8},
      {"upcase a-grave", 316, {0xE0}, 0xC0, 8},
      {"upcase low byte only", 316, {0x1261}, 'A', 8},
      {"status to error", 301, {0xC0000034}, 2, 8},
      {"is dpc", 121, {}, 0, 4},
      {"close unknown handle", 187, {0x12345678}, 0xC0000008, 8},
      {"close unknown waitable", 187, {0x3FFFFFF0}, 0xC0000008, 8},
      {"close unknown thread", 187, {0x40000005}, 0xC0000008, 8},
      {"refurbish wrong length", 25, {buffer, 15, 0}, 0xC000000D, 16},
      {"refurbish readable", 25, {buffer, 16, 1}, 0xC00000BB, 16},
      {"refurbish unmapped", 25, {0x10, 16, 0}, 0xC0000005, 16},
  };
  for (const inline_case& c : cases) {
    // Four different patterns, so that a register that is swapped with another shows up as well as
    // one that is overwritten. They are set again for each case.
    pilot_guest_ctx.ebx = 0x11111111, pilot_guest_ctx.esi = 0x22222222, pilot_guest_ctx.edi = 0x33333333;
    pilot_guest_ctx.ebp_frame = 0x44444444;
    int64_t change = 0;
    EXPECT_EQ(kcall(c.ordinal, c.args, &change), c.eax) << c.what;
    EXPECT_EQ(change, c.esp_change) << c.what;
    EXPECT_EQ(pilot_guest_ctx.ebx, 0x11111111u) << c.what;
    EXPECT_EQ(pilot_guest_ctx.esi, 0x22222222u) << c.what;
    EXPECT_EQ(pilot_guest_ctx.edi, 0x33333333u) << c.what;
    EXPECT_EQ(pilot_guest_ctx.ebp_frame, 0x44444444u) << c.what;
  }
  // KeQuerySystemTime writes a time after 2020 and returns nothing.
  pilot_guest_ctx.eax = 0xABCDEF01;
  int64_t change = 0;
  // The call has no result, so eax must still hold the marker set before it.
  EXPECT_EQ(kcall(128, {time_out}, &change), 0xABCDEF01u);
  EXPECT_EQ(change, 8);
  uint64_t t;
  std::memcpy(&t, pilot_guest_ptr(time_out), 8);
  // The time counts 100 ns units from 1601; the limit is 13222310400 seconds, the start of 2020.
  EXPECT_GT(t, 132223104000000000ull);
}

TEST_F(Dispatch, UnservedOrdinalsStopWithTheirExportName) {
  PLOV_EXPECT_STOP(kcall(3, {}), "AvSetDisplayMode", 3);
  PLOV_EXPECT_STOP(kcall(95, {}), "KeBugCheck", 95);
  PLOV_EXPECT_STOP(kcall(499, {}), "unknown ordinal", 499);
  // A served ordinal that the import table does not name stops as unknown.
  PLOV_EXPECT_STOP(kcall(8, {}), "unknown ordinal", 8);
}

// The fixture installs no file owner, so these calls have nowhere to go. The close stops too,
// because a handle with top digit 5 is a file handle; other unknown handles get an error status
// instead.
TEST_F(Dispatch, FileOrdinalsStopUntilTheFileServicesAreInstalled) {
  PLOV_EXPECT_STOP(kcall(190, {0, 0, 0, 0, 0, 0, 0, 0, 0}), "NtCreateFile", 190);
  PLOV_EXPECT_STOP(kcall(219, {0, 0, 0, 0, 0, 0, 0, 0}), "unknown ordinal", 219);
  PLOV_EXPECT_STOP(kcall(187, {0x50000001}), "NtClose", 187);
}

uint32_t g_owner_calls = 0;
uint32_t g_owner_ordinal = 0;
// Stands in for the file services. It records the call in globals, as a plain function pointer can
// capture nothing, and pops the argument count from the ordinal's own row, which the test then
// checks through the esp change.
void fake_files(uint32_t ordinal) {
  ++g_owner_calls;
  g_owner_ordinal = ordinal;
  pilot_guest_ctx.eax = 0xC0000034;
  pilot_kernel_pop(pilot_kernel_ordinal(ordinal)->args);
}

TEST_F(Dispatch, InstalledOwnerServesEveryOrdinalOfItsRows) {
  pilot_kernel_install_owner(PILOT_KERNEL_OWNER_FILES, fake_files);
  size_t count = 0;
  const pilot_kernel_ordinal_row* rows = pilot_kernel_ordinal_rows(&count);
  for (size_t i = 0; i < count; ++i) {
    if (rows[i].owner != PILOT_KERNEL_OWNER_FILES) continue;
    // Cleared for each row, so a count of 1 means that this very ordinal reached the owner once.
    g_owner_calls = 0;
    int64_t change = 0;
    std::vector<uint32_t> args(rows[i].args, 0);
    // The argument count is known only at run time and kcall takes a fixed list, so the zero
    // arguments are laid on the guest stack by hand and kcall gets an empty list.
    pilot_guest_ctx.esp -= 4 * args.size();
    const uint32_t base = pilot_guest_ctx.esp;
    for (size_t a = 0; a < args.size(); ++a) pilot_guest_write_u32(base + 4 * a, 0);
    EXPECT_EQ(kcall(rows[i].ordinal, {}, &change), 0xC0000034u);
    EXPECT_EQ(g_owner_calls, 1u) << rows[i].ordinal;
    EXPECT_EQ(g_owner_ordinal, rows[i].ordinal);
    // The return address plus the arguments: a row with 9 arguments gives 4 + 36 = 40.
    EXPECT_EQ(change, int64_t(4 + 4 * args.size())) << rows[i].ordinal;
    EXPECT_TRUE(rows[i].blocking) << "file services release the guest CPU: " << rows[i].ordinal;
    // Puts esp back from the saved base, so an owner that popped wrongly in one row cannot shift
    // the next.
    pilot_guest_ctx.esp = base + 4 * uint32_t(args.size());
  }
  // The owner outlives the test, so it is removed here; the test that expects file ordinals to
  // stop depends on that.
  pilot_kernel_install_owner(PILOT_KERNEL_OWNER_FILES, nullptr);
}

TEST_F(Dispatch, TableIsSortedAndBlockingSetIsExact) {
  size_t count = 0;
  const pilot_kernel_ordinal_row* rows = pilot_kernel_ordinal_rows(&count);
  // The strict comparison rules out duplicate ordinals as well as wrong order.
  for (size_t i = 1; i < count; ++i) EXPECT_LT(rows[i - 1].ordinal, rows[i].ordinal);
  const uint32_t blocking[] = {99,  158, 159, 190, 198, 202, 207, 210, 211, 218,
                               219, 226, 230, 233, 234, 235, 236, 277, 327, 328};
  std::set<uint32_t> expected(std::begin(blocking), std::end(blocking));
  for (size_t i = 0; i < count; ++i) {
    // NtClose has no fixed answer in the table check, since it depends on the handle; it is tested
    // below.
    if (rows[i].ordinal == 187) continue;
    EXPECT_EQ(rows[i].blocking != 0, expected.count(rows[i].ordinal) == 1) << rows[i].ordinal;
  }
  // NtClose blocks only for a file handle.
  for (uint32_t handle : {0x50000001u, 0x30000001u, 0x40000001u}) {
    // The argument goes first and the return address on top, the stack as it stands on entry to an
    // ordinal, because the query reads the handle from there.
    plov_rig_push(handle);
    plov_rig_push(RIG_RETURN);
    // The top four bits give the kind of handle: 0x50000001 >> 28 is 5, a file, so it blocks; 3
    // and 4 do not.
    EXPECT_EQ(pilot_kernel_is_blocking(187), handle >> 28 == 5) << std::hex << handle;
    // No ordinal runs here to pop the frame, so both words are dropped by hand.
    pilot_guest_ctx.esp += 8;
  }
}

void trace_child(void*) {
  // Reads the trace setting again, so that what the parent has just put in the environment counts.
  pilot_kernel_trace_reload();
  kernel_rig_setup();
  kcall(301, {0});
  kcall(18, {rig_alloc(52)});  // read/write lock initialise: served before the trace
  kcall(316, {'x'});
}

TEST_F(Dispatch, TraceLineComesOncePerServedOrdinalExceptThoseBeforeTheSwitch) {
  // With the variable unset the trace is on; the value "0" below turns it off.
  unsetenv("PLOV_PILOT_TRACE");
  plov_rig_child_result r = plov_rig_run_in_child(trace_child, nullptr);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.stderr_text.find("[KERNEL] 301 RtlNtStatusToDosError return=00401234\n"), std::string::npos)
      << r.stderr_text;
  EXPECT_NE(r.stderr_text.find("[KERNEL] 316 unknown ordinal return=00401234\n"), std::string::npos);
  EXPECT_EQ(r.stderr_text.find("[KERNEL] 18 "), std::string::npos);
  size_t lines = 0;
  for (size_t at = 0; (at = r.stderr_text.find("[KERNEL]", at)) != std::string::npos; ++at) ++lines;
  // The child calls three ordinals, but 18 is served before the trace, which leaves the lines of
  // 301 and 316.
  EXPECT_EQ(lines, 2u);

  setenv("PLOV_PILOT_TRACE", "0", 1);
  r = plov_rig_run_in_child(trace_child, nullptr);
  EXPECT_EQ(r.stderr_text.find("[KERNEL]"), std::string::npos);
  unsetenv("PLOV_PILOT_TRACE");
}

// The counted string as it lies in guest memory: two 16-bit byte counts and a 32-bit guest
// address, 8 bytes without padding, so it can be copied in and out whole.
struct counted {
  uint16_t length, maximum;
  uint32_t buffer;
};
counted read_counted(uint32_t address) {
  counted c;
  std::memcpy(&c, pilot_guest_ptr(address), 8);
  return c;
}

// The length leaves the terminator out and the maximum includes it, both in bytes: "hello" gives 5
// and 6, and two wide characters give 4 and 6. A null source gives an empty string with a null
// buffer.
TEST_F(Dispatch, CountedStringInitialisation) {
  const uint32_t s = rig_alloc(8), text = rig_alloc(16), wide = rig_alloc(16);
  rig_write_string(text, "hello");
  const uint16_t w[] = {'h', 'i', 0};
  std::memcpy(pilot_guest_ptr(wide), w, sizeof w);
  pilot_guest_ctx.eax = 77;
  int64_t change = 0;
  EXPECT_EQ(kcall(289, {s, text}, &change), 77u);  // returns nothing
  EXPECT_EQ(change, 12);
  counted c = read_counted(s);
  EXPECT_EQ(c.length, 5);
  EXPECT_EQ(c.maximum, 6);
  EXPECT_EQ(c.buffer, text);
  kcall(290, {s, wide});
  c = read_counted(s);
  EXPECT_EQ(c.length, 4);
  EXPECT_EQ(c.maximum, 6);
  kcall(289, {s, 0});
  c = read_counted(s);
  EXPECT_EQ(c.length, 0);
  EXPECT_EQ(c.maximum, 0);
  EXPECT_EQ(c.buffer, 0u);
}

TEST_F(Dispatch, AnsiStringWithoutTerminatorInCommittedMemoryStops) {
  // The last 4 bytes of the committed scratch area, no terminator, and
  // nothing committed after it.
  const uint32_t end = RIG_SCRATCH + RIG_SCRATCH_BYTES;
  // Checks the setup first: if memory after the scratch area were readable, the search for a
  // terminator could run on and the stop would prove nothing.
  ASSERT_FALSE(pilot_kernel_guest_readable(end, 1));
  std::memset(pilot_guest_ptr(end - 4), 'A', 4);
  const uint32_t s = rig_alloc(8);
  PLOV_EXPECT_STOP(kcall(289, {s, end - 4}), "unterminated counted string source", end - 4);
  // A destination outside committed memory is refused before any write.
  PLOV_EXPECT_STOP(kcall(289, {0x20, RIG_SCRATCH}), "invalid counted string output", 0x20);
}

TEST_F(Dispatch, EqualStringComparesCountedStrings) {
  // Builds a counted string in guest memory without relying on a terminator. The extra byte keeps
  // the allocation from being zero for empty text.
  auto make = [](const std::string& text) {
    const uint32_t buffer = rig_alloc(uint32_t(text.size() + 1)), s = rig_alloc(8);
    std::memcpy(pilot_guest_ptr(buffer), text.data(), text.size());
    const counted c{uint16_t(text.size()), uint16_t(text.size()), buffer};
    std::memcpy(pilot_guest_ptr(s), &c, 8);
    return s;
  };
  // Ignoring case follows the upcase rules: 0xFF equals '?' because it maps to it, while 0xF7 and
  // 0xD7 differ because the division sign is not folded. A different length is enough to make
  // strings unequal.
  struct row {
    std::string a, b;
    uint32_t insensitive, equal;
  } rows[] = {
      {"Kernel", "kERNEL", 1, 1},
      {"Kernel", "kERNEL", 0, 0},
      {"\xC4\xD6x", "\xE4\xF6X", 1, 1},
      {"abc", "abcd", 1, 0},
      {"", "", 0, 1},
      {"\xFF", "?", 1, 1},
      {"\xF7", "\xD7", 1, 0},
  };
  for (const row& r : rows) {
    int64_t change = 0;
    EXPECT_EQ(kcall(279, {make(r.a), make(r.b), r.insensitive}, &change), r.equal) << r.a << " " << r.b;
    EXPECT_EQ(change, 16);
  }
}

TEST_F(Dispatch, BadGuestPointersStopBeforeAnyWrite) {
  PLOV_EXPECT_STOP(kcall(128, {0}), "invalid system-time output", 0);
  PLOV_EXPECT_STOP(kcall(128, {0x30}), "invalid system-time output", 0x30);
  // The 8-byte output would start 4 bytes below the top of the 32-bit address space and wrap round
  // to 0.
  PLOV_EXPECT_STOP(kcall(128, {0xFFFFFFFC}), "invalid system-time output", 0xFFFFFFFC);
}

// One byte over 64 MiB gives a null result with the frame popped as usual, 8 bytes for one
// argument and 12 for two, while a size of zero stops.
TEST_F(Dispatch, PoolAllocationSizeRulesComeBeforeTheMemoryOwner) {
  int64_t change = 0;
  EXPECT_EQ(kcall(14, {0x4000001}, &change), 0u);
  EXPECT_EQ(change, 8);
  EXPECT_EQ(kcall(15, {0x4000001, 0x656E6F4E}, &change), 0u);
  EXPECT_EQ(change, 12);
  PLOV_EXPECT_STOP(kcall(14, {0}), "zero-size pool allocation outside contract", 14);
}

}  // namespace
