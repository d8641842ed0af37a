// Fatal stops, stop captures and the host fault handler.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/core/core_memory.h"
#include "runtime/core/fatal_stop.h"
#include "runtime/core/guest_context.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/session_hooks.h"
#include "runtime/core/stop_report.h"
#include "runtime/core/support_services.h"
#include "tests/support/guest_rig.h"

namespace {

void enter_functions(uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) pilot_trace_enter("sub", 0x11000 + 0x10 * i);
}

std::string recent_regex(uint32_t first, uint32_t count) {
  std::string r = "\\[RECENT\\] oldest to newest:";
  char buf[16];
  for (uint32_t i = 0; i < count; ++i) {
    std::snprintf(buf, sizeof buf, " %08x", 0x11000 + 0x10 * (first + i));
    r += buf;
  }
  return r + "\n";
}

void stop_after(uint32_t entries) {
  plov_rig_thread_context();
  enter_functions(entries);
  pilot_stop("test stop", 0xABCD);
}

TEST(FatalStopDeath, ReportsTheLineAndTheRecentFunctions) {
  EXPECT_EXIT(stop_after(5), ::testing::ExitedWithCode(2),
              plov_stop_regex("test stop", 0xABCD) + " entries=5 esp=600ffff0\n" + recent_regex(0, 5));
  EXPECT_EXIT(stop_after(40), ::testing::ExitedWithCode(2), "entries=40 esp=600ffff0\n" + recent_regex(8, 32));
  EXPECT_EXIT(stop_after(0), ::testing::ExitedWithCode(2), "\\[RECENT\\] oldest to newest:\n");
}

TEST(FatalStopDeath, ContextReportNamesRegistersAndKernelOrdinal) {
  auto run = [] {
    plov_rig_thread_context();
    pilot_guest_ctx.eax = 0x11111111;
    pilot_guest_ctx.ebp = 0x22222222;        // the working slot is not reported
    pilot_guest_ctx.ebp_frame = 0x33333333;  // the published frame pointer is
    pilot_guest_ctx.kernel_ordinal = 187;
    pilot_stop("context", 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(2),
              "\\[NATIVE STOP CONTEXT\\] reason=context code=2 host_thread=[0-9]+ entries=0 eax=11111111 .*"
              "ebp=33333333 esp=600ffff0 fs=60000000 kernel=187\n\\[NATIVE STOP RECENT\\]\n");
}

TEST(FatalStopDeath, NamedEntriesCarryTheirMessagesAndValues) {
  PLOV_EXPECT_STOP(pilot_stop_unresolved_target(0x1234), "unresolved indirect target", 0x1234);
  PLOV_EXPECT_STOP(pilot_stop_non_code_target(0x99, 0x7000), "non-code indirect target", 0x99);
  PLOV_EXPECT_STOP(pilot_stop_generated("hlt", 0x20000), "hlt", 0x20000);
  PLOV_EXPECT_STOP(pilot_stop_port_read(0x1CF8), "port read requires the machine bus", 0x1CF8);
  auto popfd = [] {
    plov_rig_thread_context();
    enter_functions(3);
    pilot_stop_popfd(0x246);
  };
  PLOV_EXPECT_STOP(popfd(), "POPFD arithmetic flags not imported by donor lowering", 0x11020);
}

// The stop runs its installed report once; a stop raised inside the report
// runs it again only as a close-out, and a stop inside that ends without it.
void nesting_report(const char*, uint32_t value, int nested) {
  std::fprintf(stderr, "[TEST REPORT] value=%u nested=%d\n", value, nested);
  pilot_stop("again", value + 1);
}

TEST(FatalStop, TheReportRunsOnceAndAStopInsideItOnlyClosesOut) {
  const plov_rig_child_result out = plov_rig_run_in_child(
      [](void*) {
        plov_rig_thread_context();
        pilot_stop_set_report_hook(nesting_report);
        pilot_stop("first", 1);
      },
      nullptr);
  EXPECT_EQ(out.exit_status, 2) << out.stderr_text;
  std::vector<std::string> seen;
  size_t at = 0;
  while (at < out.stderr_text.size()) {
    const size_t end = out.stderr_text.find('\n', at);
    const std::string line = out.stderr_text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.rfind("[PILOT STOP]", 0) == 0) seen.push_back(line.substr(0, line.find(';')));
    if (line.rfind("[TEST REPORT]", 0) == 0) seen.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  const std::vector<std::string> expected = {
      "[PILOT STOP] first at 00000001", "[TEST REPORT] value=1 nested=0", "[PILOT STOP] again at 00000002",
      "[TEST REPORT] value=2 nested=1", "[PILOT STOP] again at 00000003",
  };
  EXPECT_EQ(seen, expected) << out.stderr_text;
}

TEST(FatalStopDeath, WithoutAReportTheStopPrintsItsLinesAndExits) {
  auto run = [] {
    plov_rig_thread_context();
    pilot_stop_set_report_hook(nullptr);
    pilot_stop("bare", 4);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(2),
              plov_stop_regex("bare", 4) + " entries=0 esp=600ffff0\n\\[RECENT\\] oldest to newest:\n$");
}

// A stop raised while the stop report itself runs (here: from the journal's
// verification) must still end with status 2 and must not hang or recurse.
int g_finish_calls = 0;
void reentrant_verify(uint32_t, uint64_t, const void*, uint64_t) { pilot_stop("stop inside the stop report", 7); }
void counting_finish() {
  ++g_finish_calls;
  std::fprintf(stderr, "[TEST FINISH] calls=%d\n", g_finish_calls);
}
uint32_t mode_record() { return 1; }

void stop_with_reentrant_session() {
  plov_rig_thread_context();
  pilot_session_ops ops{};
  ops.mode = mode_record;
  ops.verify = reentrant_verify;
  ops.finish = counting_finish;
  pilot_session_install_ops(&ops);
  pilot_session_active = 1;
  pilot_stop("first stop", 1);
}

TEST(FatalStopDeath, StopInsideTheStopReportStillFinishesOnceAndExits) {
  EXPECT_EXIT(stop_with_reentrant_session(), ::testing::ExitedWithCode(2),
              "first stop at 00000001.*stop inside the stop report at 00000007.*\\[TEST FINISH\\] calls=1\n");
}

// A stop raised while the calling thread holds the scheduler lock (inside
// the scheduler) must not deadlock on the session close-out.
void record_turn(const pilot_turn_record* t) { std::fprintf(stderr, "[TEST TURN] kind=%u\n", t->kind); }
void stop_under_scheduler_lock() {
  plov_rig_thread_context();
  pilot_session_ops ops{};
  ops.mode = mode_record;
  ops.turn = record_turn;
  ops.finish = counting_finish;
  pilot_session_install_ops(&ops);
  pilot_session_active = 1;
  pilot_sched_register_thread(0, 0, 0);
  pilot_sched_register_thread(0, 0, 0);  // stops while holding the lock
}

TEST(FatalStopDeath, StopUnderTheSchedulerLockStillClosesTheSession) {
  EXPECT_EXIT(stop_under_scheduler_lock(), ::testing::ExitedWithCode(2),
              "scheduler duplicate/out-of-range thread at 00000000.*\\[TEST TURN\\] kind=6\n.*"
              "\\[SESSION OWNERSHIP TIMING\\] wall_ms=.*\\[TEST FINISH\\] calls=1\n");
}

// A device thread that stops while a guest thread owns the guest CPU takes
// the CPU as an asynchronous owner first, so its final turn follows the
// guest's yield like any other hand-over.
std::atomic<bool> g_guest_spins{true};
void stop_from_device_thread() {
  pilot_session_ops ops{};
  ops.mode = mode_record;
  ops.turn = [](const pilot_turn_record* t) {
    std::fprintf(stderr, "[TEST TURN] kind=%u who=%u\n", t->kind, t->slot_or_actor);
  };
  ops.finish = counting_finish;
  pilot_session_install_ops(&ops);
  pilot_session_active = 1;
  plov_rig_thread_context();
  pilot_sched_set_session_started();
  pilot_sched_register_thread(0, 0, 0);
  pilot_sched_enter_guest(0);
  std::thread device([] {
    pilot_core_session_set_actor(PILOT_ACTOR_AUDIO_FEEDER);
    pilot_stop("device stop", 9);
  });
  while (g_guest_spins.load()) pilot_safepoint();
  device.join();
}

TEST(FatalStopDeath, DeviceThreadStopOrdersItsFinalTurnAfterTheGuestOwner) {
  EXPECT_EXIT(stop_from_device_thread(), ::testing::ExitedWithCode(2),
              "device stop at 00000009.*\\[TEST TURN\\] kind=2 who=0\n\\[TEST TURN\\] kind=6 who=67\n.*"
              "\\[TEST FINISH\\] calls=1\n");
}

// --- stop capture ----------------------------------------------------------

std::string temp_path(const char* name) {
  // The parent's pid, so that the path is the same in a death test's
  // re-executed child (which inherits the environment) as in its parent.
  if (getenv("PLOV_TEST_PARENT_PID") == nullptr) setenv("PLOV_TEST_PARENT_PID", std::to_string(getpid()).c_str(), 1);
  return std::string(::testing::TempDir()) + "/plov_core_stop_" + getenv("PLOV_TEST_PARENT_PID") + "_" + name;
}

void stop_with_capture(const std::string& path) {
  setenv("PLOV_PILOT_STOP_CAPTURE", path.c_str(), 1);
  plov_rig_thread_context();
  plov_rig_commit(0x00010000, 0x2000);
  std::memcpy(pilot_guest_ptr(0x00010000), "low page", 8);
  pilot_guest_ctx.eax = 0xAAAA0001;
  pilot_guest_ctx.ebp_frame = 0xBBBB0002;
  pilot_stop("captured", 3);
}

struct capture_file {
  std::vector<uint32_t> header;
  std::vector<uint32_t> pages;
  std::vector<std::string> page_data;
  bool well_formed = true;
};

capture_file read_capture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  capture_file f;
  if (bytes.size() < 44) {
    f.well_formed = false;
    return f;
  }
  for (size_t i = 0; i < 44; i += 4) {
    uint32_t w;
    std::memcpy(&w, &bytes[i], 4);
    f.header.push_back(w);
  }
  for (size_t at = 44; at < bytes.size();) {
    if (bytes.size() - at < 8 + 4096) {
      f.well_formed = false;
      break;
    }
    uint32_t address, length;
    std::memcpy(&address, &bytes[at], 4);
    std::memcpy(&length, &bytes[at + 4], 4);
    if (length != 4096) f.well_formed = false;
    f.pages.push_back(address);
    f.page_data.emplace_back(&bytes[at + 8], 4096);
    at += 8 + 4096;
  }
  return f;
}

TEST(StopCapture, WritesOwnerOnlyFileWithRegistersLowPagesAndStackWindow) {
  const std::string path = temp_path("capture.zstp");
  unlink(path.c_str());
  EXPECT_EXIT(stop_with_capture(path), ::testing::ExitedWithCode(2),
              "\\[STOP CAPTURE\\] private readable guest pages; status=complete path=" + plov_regex_escape(path));
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the capture holds guest memory";
  const capture_file f = read_capture(path);
  ASSERT_TRUE(f.well_formed);
  EXPECT_EQ(std::memcmp(&f.header[0], "ZSTP", 4), 0);
  EXPECT_EQ(f.header[1], 1u);
  EXPECT_EQ(f.header[2], 0xAAAA0001u);
  EXPECT_EQ(f.header[5], 0x600FFFF0u);  // esp
  EXPECT_EQ(f.header[9], 0xBBBB0002u);  // ebp_frame
  EXPECT_EQ(f.header[10], 0x60000000u);
  // Low run: the two committed pages at 0x10000; then the stack window
  // [esp - 64 KiB, esp + 68 KiB) page by page, of which the rig's stack
  // [0x600F0000, 0x60100000) is committed.
  std::vector<uint32_t> expected = {0x10000, 0x11000};
  for (uint32_t p = 0x600F0000; p < 0x60100000; p += 0x1000) expected.push_back(p);
  EXPECT_EQ(f.pages, expected);
  EXPECT_EQ(f.page_data[0].substr(0, 8), "low page");
  unlink(path.c_str());
}

TEST(StopCapture, ExistingFileIsRefusedAndTheStopStillExits2) {
  const std::string path = temp_path("exists.zstp");
  {
    std::ofstream(path) << "keep";
  }
  EXPECT_EXIT(stop_with_capture(path), ::testing::ExitedWithCode(2), "\\[STOP CAPTURE\\] exclusive create failed");
  std::ifstream in(path);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "keep");
  unlink(path.c_str());
}

TEST(StopCapture, NoCaptureBeforeTheGuestReservation) {
  const std::string path = temp_path("early.zstp");
  unlink(path.c_str());
  auto early = [&] {
    setenv("PLOV_PILOT_STOP_CAPTURE", path.c_str(), 1);
    pilot_stop("invalid EEPROM input", 0);
  };
  EXPECT_EXIT(early(), ::testing::ExitedWithCode(2), plov_stop_regex("invalid EEPROM input", 0));
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

// --- fault handler -----------------------------------------------------------

// Hand-written functions in the generated form.
void gen_load_uncommitted() {
  pilot_trace_enter("sub_00012000", 0x12000);
  const uint32_t address = pilot_guest_read_u32(pilot_guest_ctx.esp + 4);
  pilot_guest_ctx.eax = *reinterpret_cast<volatile uint32_t*>(pilot_guest_ptr(address));
  pilot_guest_ctx.esp += 8;
}

void fault_in_generated_code(void*) {
  pilot_install_fault_handlers();
  plov_rig_thread_context();
  plov_rig_call_stdcall(gen_load_uncommitted, {0x05000000});
}

TEST(FaultHandler, HostFaultInGeneratedCodeGivesTheFaultLine) {
  plov_rig_reserve();
  char expected[96];
  std::snprintf(expected, sizeof expected, "[PILOT STOP] native Linux signal=11 address=0x%016llx\n",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pilot_guest_ptr(0x05000000))));
  const plov_rig_child_result r = plov_rig_run_in_child(fault_in_generated_code, nullptr);
  EXPECT_EQ(r.exit_status, 2);
  // The only output after the entry trace is the 63-byte fault line.
  ASSERT_GE(r.stderr_text.size(), 63u);
  EXPECT_EQ(r.stderr_text.substr(r.stderr_text.size() - 63), expected);
  EXPECT_EQ(r.stderr_text.substr(0, r.stderr_text.size() - 63), "[ENTER] 00012000\n");
}

TEST(FaultHandlerDeath, NullAddressPrintsSixteenZeros) {
  auto run = [] {
    pilot_install_fault_handlers();
    volatile uintptr_t zero = 0;
    *reinterpret_cast<volatile int*>(zero) = 1;
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(2), "signal=11 address=0x0000000000000000\n");
}

// Unbounded guest recursion in the generated form overflows the host stack;
// the handler runs on its alternate stack and reports it like any fault.
[[gnu::noinline]] void gen_recurse() {
  pilot_trace_enter("sub_00013000", 0x13000);
  volatile char frame[256];
  frame[0] = 1;
  pilot_guest_ctx.esp -= 4;
  if (pilot_guest_ctx.esp != 0) gen_recurse();  // esp never reaches 0 before the host stack ends
  pilot_guest_ctx.esp += 4 + frame[0];
}

TEST(FaultHandlerDeath, HostStackOverflowIsReportedLikeAnyFault) {
  auto run = [] {
    pilot_install_fault_handlers();
    plov_rig_thread_context();
    pilot_guest_ctx.esp = 0x7FFFFFF0;  // never touched by the recursion
    gen_recurse();
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(2), "\\[PILOT STOP\\] native Linux signal=11 address=0x");
}

TEST(FaultHandlerDeath, GuestThreadStackOverflowIsReportedToo) {
  // A title thread admitted by the scheduler has its own alternate stack.
  auto run = [] {
    pilot_install_fault_handlers();
    pilot_sched_register_thread(4, 0, 0);
    std::thread t([] {
      plov_rig_thread_context({4, 0x10000});
      pilot_sched_enter_guest(4);
      pilot_guest_ctx.esp = 0x7FFFFFF0;
      gen_recurse();
    });
    t.join();
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(2), "\\[PILOT STOP\\] native Linux signal=11 address=0x");
}

// Other fault signals of generated code: a host division by zero and an
// undefined instruction.
volatile uint32_t g_divisor = 0;
void gen_divide() {
  pilot_trace_enter("sub_00014000", 0x14000);
  // The host DIV the translation of a guest DIV comes down to.
  uint32_t quotient, remainder;
  asm volatile("divl %4" : "=a"(quotient), "=d"(remainder) : "a"(pilot_guest_ctx.eax), "d"(0u), "r"(g_divisor));
  pilot_guest_ctx.eax = quotient;
  pilot_guest_ctx.edx = remainder;
  pilot_guest_ctx.esp += 4;
}
void gen_undefined_instruction() {
  pilot_trace_enter("sub_00015000", 0x15000);
  __builtin_trap();
}

TEST(FaultHandlerDeath, ArithmeticAndIllegalInstructionFaultsUseTheSameLine) {
  auto run = [](plov_guest_entry entry) {
    pilot_install_fault_handlers();
    plov_rig_thread_context();
    plov_rig_call(entry, {});
  };
  EXPECT_EXIT(run(gen_divide), ::testing::ExitedWithCode(2), "\\[PILOT STOP\\] native Linux signal=08 address=0x");
  EXPECT_EXIT(run(gen_undefined_instruction), ::testing::ExitedWithCode(2),
              "\\[PILOT STOP\\] native Linux signal=04 address=0x");
}

// A host fault in a recorded session still closes the journal: the handler
// hands that to the watcher thread, and the exit status stays 2.
void fault_in_session() {
  pilot_session_ops ops{};
  ops.mode = mode_record;
  ops.finish = counting_finish;
  pilot_session_install_ops(&ops);
  pilot_session_active = 1;
  pilot_install_fault_handlers();
  plov_rig_thread_context();
  plov_rig_call_stdcall(gen_load_uncommitted, {0x05000000});
}

TEST(FaultHandlerDeath, FaultInARecordedSessionStillFinishesTheJournal) {
  EXPECT_EXIT(fault_in_session(), ::testing::ExitedWithCode(2),
              "\\[PILOT STOP\\] native Linux signal=11 address=0x[0-9a-f]+\n\\[TEST FINISH\\] calls=1\n");
}

// --- debug memory reader -----------------------------------------------------

TEST(DebugReader, ReadsCommittedGuestMemoryAndRefusesBadRanges) {
  plov_rig_commit(0x00200000, 0x1000);
  std::memcpy(pilot_guest_ptr(0x00200000), "guest bytes", 11);
  char buf[4097] = {};
  EXPECT_EQ(pilot_debug_read_guest(0x00200000, buf, 11), 1);
  EXPECT_EQ(std::string(buf, 11), "guest bytes");
  const struct {
    uint32_t address, length;
  } refused[] = {{0x00200000, 4097},
                 {0x00200000, 0},
                 {0x3FFFFFF, 2},
                 {0x4000000, 1},
                 {0x00201000 - 4, 8} /* runs into an uncommitted page */,
                 {0x03000000, 16}};
  for (auto& r : refused) EXPECT_EQ(pilot_debug_read_guest(r.address, buf, r.length), 0) << std::hex << r.address;
  EXPECT_EQ(pilot_debug_read_guest(0x00200000, nullptr, 4), 0);
}

}  // namespace
