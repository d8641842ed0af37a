// The start-up road as a process: the built runtime run with command lines
// and environments, its log lines and exit status checked.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/road_test_support.h"
#include "tests/support/temp_folder.h"

extern "C" {
#include "sse_math.h"
}

namespace {

const std::string k_demo_xbe = std::string(PLOV_BINARY_DIR) + "/titles/demo/demo.xbe";
const std::string k_fatx_tool = std::string(PLOV_SOURCE_DIR) + "/tests/storage/fatx_tool.py";

using run_result = road_run_result;
const auto run = &road_run_runtime;

std::string shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  char buffer[256];
  while (p && std::fgets(buffer, sizeof buffer, p)) out += buffer;
  EXPECT_EQ(p ? pclose(p) : -1, 0) << command;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string sha256_file(const std::string& path) {
  return shell("python3 -c \"import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())\" '" +
               path + "'");
}

class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = folder_.path();
    home_ = dir_ + "/home";
    mkdir(home_.c_str(), 0755);
    eeprom_ = road_write_file(dir_ + "/eeprom.bin", pattern(256));
    content_ = dir_ + "/content";
    storage_ = dir_ + "/storage";
    mkdir(content_.c_str(), 0755);
    mkdir(storage_.c_str(), 0755);
    road_write_file(content_ + "/default.xbe", road_read_file(k_demo_xbe));
  }
  static std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 3);
    return v;
  }
  run_result road(const std::vector<std::string>& args, const std::map<std::string, std::string>& vars = {}) {
    return run(args, vars, home_);
  }
  plov_support::temp_folder folder_{"plov-road"};
  std::string dir_, home_, eeprom_, content_, storage_;
};

std::string stop_line(const std::string& message) { return "[PILOT STOP] " + message + " at "; }

TEST_F(Road, CommandLineAndEnvironmentRefusals) {
  const std::string usage =
      "usage: plov_native_title <matching.xbe> [eeprom] [installed-content-directory] [local-storage-directory]\n";
  const std::string short_xbe = road_write_file(dir_ + "/short.xbe", pattern(375));
  const std::string other_xbe = road_write_file(dir_ + "/other.xbe", pattern(376));
  const std::string eeprom_255 = road_write_file(dir_ + "/e255.bin", pattern(255));
  const std::string eeprom_257 = road_write_file(dir_ + "/e257.bin", pattern(257));
  struct row {
    std::vector<std::string> args;
    std::map<std::string, std::string> vars;
    int status;
    std::string expected;  // text the log must contain
  };
  // A processor this process may run on, for the pin.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) ++cpu;
  const std::string pin = std::to_string(cpu);
  const std::vector<row> rows = {
      {{}, {}, 1, usage},
      {{},
       {{"PLOV_PILOT_GUEST_CPU", pin}},
       1,
       "[GUEST CPU] group=0 processor=" + pin + "; native workers remain unrestricted\n"},
      {{},
       {{"PLOV_PILOT_SESSION_RECORD", dir_ + "/rec"}, {"PLOV_PILOT_SESSION_REPLAY", dir_ + "/rep"}},
       3,
       "reason=invalid session configuration"},
      {{"a", "b", "c", "d", "e"}, {}, 1, usage},
      {{}, {{"PLOV_PILOT_GUEST_SCHEDULER", ""}}, 2, stop_line("invalid guest scheduler selection")},
      {{}, {{"PLOV_PILOT_GUEST_SCHEDULER", "2"}}, 2, stop_line("invalid guest scheduler selection")},
      {{}, {{"PLOV_PILOT_GUEST_CPU", "64"}}, 2, stop_line("invalid/unavailable guest CPU selection") + "00000040;"},
      {{}, {{"PLOV_PILOT_GUEST_CPU", "3x"}}, 2, stop_line("invalid/unavailable guest CPU selection") + "00000003;"},
      {{}, {{"PLOV_PILOT_TRACE_FUNCTION", "0x0"}}, 2, stop_line("invalid trace function address")},
      {{},
       {{"PLOV_PILOT_WINDOW_TITLE", "Demo \xC3\xA9"}},
       1,
       "[TITLE] id=demo name=Demo \xC3\xA9 route=native-title\n"},
      {{}, {{"PLOV_PILOT_WINDOW_TITLE", std::string(255, 'w')}}, 1, "[PILOT BUILD]"},
      {{}, {{"PLOV_PILOT_WINDOW_TITLE", std::string(256, 'w')}}, 2, stop_line("invalid title window name")},
      {{}, {{"PLOV_PILOT_WINDOW_TITLE", "bad \xFF"}}, 2, stop_line("invalid title window name")},
      {{k_demo_xbe, eeprom_255}, {}, 2, stop_line("invalid EEPROM input")},
      {{k_demo_xbe, eeprom_257}, {}, 2, stop_line("invalid EEPROM input")},
      {{short_xbe}, {}, 2, stop_line("invalid XBE file size")},
      {{other_xbe}, {}, 2, stop_line("XBE differs from generated artifact")},
      {{dir_ + "/absent.xbe"}, {}, 2, stop_line("cannot open XBE")},
      {{k_demo_xbe, eeprom_, content_, content_}, {}, 2, stop_line("writable storage overlaps installed content")},
      {{k_demo_xbe, eeprom_, content_, dir_}, {}, 2, stop_line("writable storage overlaps installed content")},
      {{k_demo_xbe, eeprom_, content_, dir_ + "/none"}, {}, 2, stop_line("cannot open local storage directory")},
      {{k_demo_xbe, eeprom_, content_, storage_},
       {{"PLOV_PILOT_DEBUG_PORT", "0"}},
       2,
       stop_line("native TCP listener configuration/bind failed")},
      {{k_demo_xbe, eeprom_, content_, storage_},
       {{"PLOV_PILOT_HDD_IMAGE", dir_ + "/no.img"}},
       2,
       stop_line("HDD image admission failed")},
  };
  for (const row& r : rows) {
    run_result out = road(r.args, r.vars);
    std::string what = r.args.empty() ? "(no arguments)" : r.args[0];
    for (const auto& [k, v] : r.vars) what += " " + k + "=" + v;
    EXPECT_EQ(out.status, r.status) << what << "\n" << out.log;
    EXPECT_NE(out.log.find(r.expected), std::string::npos) << what << "\n" << out.log;
  }
}

TEST_F(Road, LinesBeforeTheUsageLine) {
  run_result out = road({});
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.log,
            "[TITLE] id=demo name=Kestrune route=native-title\n"
            "[PILOT BUILD] native_optimization=OPTIMIZED\n"
            "[SCHEDULER] bounded single-CPU priority scheduler; no timeout overrides\n"
            "[CALENDAR] HLE native NT conversion; ordinals=304,305\n"
            "usage: plov_native_title <matching.xbe> [eeprom] [installed-content-directory] "
            "[local-storage-directory]\n");
  run_result off = road({}, {{"PLOV_PILOT_GUEST_SCHEDULER", "0"}});
  EXPECT_EQ(off.log.find("[SCHEDULER]"), std::string::npos);
}

// A mistake of the user's is named, with nothing of a title that never ran:
// an option on the command line gets the usage line and status 1; a debug
// port that is no port, or one already taken, names the value and stops
// without the guest registers.
TEST_F(Road, UserMistakesAreNamedWithoutGuestRegisters) {
  const std::string usage =
      "usage: plov_native_title <matching.xbe> [eeprom] [installed-content-directory] [local-storage-directory]\n";
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string taken_port = std::to_string(ntohs(address.sin_port));
  const struct {
    std::vector<std::string> args;
    std::map<std::string, std::string> vars;
    int status;
    std::vector<std::string> said;
  } rows[] = {
      {{"--help"}, {}, 1, {usage}},
      {{"-h"}, {}, 1, {usage}},
      {{k_demo_xbe, "--verbose"}, {}, 1, {usage}},
      {{k_demo_xbe, eeprom_, content_, storage_},
       {{"PLOV_PILOT_DEBUG_PORT", "abc"}},
       2,
       {"[NATIVE TCP] PLOV_PILOT_DEBUG_PORT=\"abc\" is not a decimal port in 1..65535\n",
        stop_line("native TCP listener configuration/bind failed")}},
      {{k_demo_xbe, eeprom_, content_, storage_},
       {{"PLOV_PILOT_DEBUG_PORT", taken_port}},
       2,
       {"[NATIVE TCP] bind() failed on port " + taken_port + ": Address already in use\n",
        stop_line("native TCP listener configuration/bind failed")}},
  };
  for (const auto& r : rows) {
    const run_result out = road(r.args, r.vars);
    std::string what = r.args[0] + (r.args.size() > 1 ? " " + r.args[1] : "");
    for (const auto& [k, v] : r.vars) what += " " + k + "=" + v;
    EXPECT_EQ(out.status, r.status) << what << "\n" << out.log;
    for (const std::string& line : r.said) EXPECT_NE(out.log.find(line), std::string::npos) << what << "\n" << out.log;
    EXPECT_EQ(out.log.find("[NATIVE STOP CONTEXT]"), std::string::npos) << what << "\n" << out.log;
    EXPECT_EQ(out.log.find("eax="), std::string::npos) << what << "\n" << out.log;
    if (r.status == 1) EXPECT_EQ(out.log.find("[PILOT STOP]"), std::string::npos) << what << "\n" << out.log;
  }
  close(taken);
}

TEST_F(Road, StorageMountAndPrivateUserSettings) {
  // Absent settings file: accepted, the five partitions are created.
  run_result plain = road({k_demo_xbe, eeprom_, content_, storage_});
  EXPECT_NE(plain.log.find("[STORAGE] five local native partitions; host-backed capacity in 16 KiB logical units"),
            std::string::npos)
      << plain.log;
  EXPECT_EQ(plain.log.find("user settings"), std::string::npos) << plain.log;
  for (int p = 1; p <= 5; ++p) {
    struct stat st;
    EXPECT_EQ(stat((storage_ + "/Partition" + std::to_string(p)).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
  }
  road_write_file(storage_ + "/user-settings.aot-private.bin", pattern(167));
  run_result short_settings = road({k_demo_xbe, eeprom_, content_, storage_});
  EXPECT_EQ(short_settings.status, 2);
  EXPECT_NE(short_settings.log.find(stop_line("invalid source-bound private user settings") + "0000001d;"),
            std::string::npos)
      << short_settings.log;
}

TEST_F(Road, PrivateUserSettingsOfTheRightFormAreAccepted) {
  // Built with Python's hashlib: magic, the EEPROM's digest, a settings block
  // whose end-around-carry sum is 0xFFFFFFFF, the digest of bytes 0..135.
  shell("python3 - '" + eeprom_ + "' '" + storage_ +
        "/user-settings.aot-private.bin' <<'EOF'\n"
        "import hashlib, struct, sys\n"
        "identity = hashlib.sha256(open(sys.argv[1], 'rb').read()).digest()\n"
        "words = [0x01020304 * (i + 1) & 0xFFFFFFFF for i in range(23)]\n"
        "s = 0\n"
        "for w in words:\n"
        "    s += w\n"
        "    s = (s & 0xFFFFFFFF) + (s >> 32)\n"
        "words.append(0xFFFFFFFF - s)\n"
        "body = b'ZENTUSR1' + identity + struct.pack('<24I', *words)\n"
        "open(sys.argv[2], 'wb').write(body + hashlib.sha256(body).digest())\n"
        "EOF");
  run_result out = road({k_demo_xbe, eeprom_, content_, storage_});
  EXPECT_EQ(out.log.find("user settings"), std::string::npos) << out.log;
  EXPECT_NE(out.log.find("[STORAGE] five local native partitions"), std::string::npos) << out.log;
}

// A FIFO in place of an input never holds start-up in its open: the EEPROM,
// the executable and the private user settings are refused with their stops
// (the settings through the NT create service: access denied), and the
// title's save file, opened by the title through the NT file services, is
// refused to the title (access denied), which ends without writing it. The
// FIFO stays.
TEST_F(Road, FifoInputsAreRefusedWithoutWaiting) {
  const std::string fifo_eeprom = dir_ + "/eeprom.fifo", fifo_xbe = dir_ + "/title.fifo";
  const std::string settings = storage_ + "/user-settings.aot-private.bin";
  const std::string save = storage_ + "/Partition1/demo_save.bin";
  ASSERT_EQ(mkdir((storage_ + "/Partition1").c_str(), 0755), 0);
  struct row {
    std::string fifo;
    std::vector<std::string> args;
    int status;
    std::string expected;
  };
  const std::vector<row> rows = {
      {fifo_eeprom, {k_demo_xbe, fifo_eeprom}, 2, stop_line("invalid EEPROM input")},
      {fifo_xbe, {fifo_xbe, eeprom_}, 2, stop_line("cannot open XBE")},
      {settings,
       {k_demo_xbe, eeprom_, content_, storage_},
       2,
       stop_line("cannot read private user settings") + "c0000022;"},
      {save, {k_demo_xbe, eeprom_, content_, storage_}, 0, "[FILE FAILURE] ordinal=190 status=c0000022"},
  };
  for (const row& r : rows) {
    ASSERT_EQ(mkfifo(r.fifo.c_str(), 0600), 0) << r.fifo;
    const run_result out = road_run_runtime_within(15, r.args, {}, home_);
    EXPECT_EQ(out.status, r.status) << r.fifo << "\n" << out.log;
    EXPECT_NE(out.log.find(r.expected), std::string::npos) << r.fifo << "\n" << out.log;
    struct stat st;
    EXPECT_TRUE(lstat(r.fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << r.fifo;
    std::remove(r.fifo.c_str());
  }
}

// An XBE or EEPROM that cannot be used is named with why, in one line before
// the stop, and without the guest registers of a title that never ran: the
// system's text for a name that is not there, what stands at the name when
// it is no regular file (a FIFO without waiting for a writer), the size found
// against the bounds, and the executable's digest against the one the
// runtime was built from (both from Python's hashlib).
TEST_F(Road, UnusableXbeAndEepromFilesAreNamedWithTheirFault) {
  const std::string folder = dir_ + "/a folder.xbe", fifo = dir_ + "/title.fifo";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string empty = road_write_file(dir_ + "/empty.xbe", {});
  const std::string smallest = road_write_file(dir_ + "/smallest.xbe", pattern(376));
  const std::string large = dir_ + "/large.xbe";  // sparse: one byte past 256 MiB
  shell("truncate -s 268435457 '" + large + "'");
  const std::string eeprom_255 = road_write_file(dir_ + "/e255.bin", pattern(255));
  const std::string eeprom_257 = road_write_file(dir_ + "/e257.bin", pattern(257));
  const std::string bounds = "; an XBE has 376..268435456 bytes";
  const std::string differs = "not the executable this runtime was built from: sha256=" + sha256_file(smallest) +
                              " expected=" + sha256_file(k_demo_xbe);
  const struct {
    std::vector<std::string> args;
    std::string tag, file, reason, stop;
  } rows[] = {
      {{dir_ + "/absent.xbe"}, "XBE", dir_ + "/absent.xbe", "No such file or directory", "cannot open XBE"},
      {{folder}, "XBE", folder, "is a folder, not a regular file", "cannot open XBE"},
      {{fifo, eeprom_}, "XBE", fifo, "is a FIFO, not a regular file", "cannot open XBE"},
      {{"/dev/zero"}, "XBE", "/dev/zero", "is a device, not a regular file", "cannot open XBE"},
      {{empty}, "XBE", empty, "0 bytes" + bounds, "invalid XBE file size"},
      {{large}, "XBE", large, "268435457 bytes" + bounds, "invalid XBE file size"},
      {{smallest}, "XBE", smallest, differs, "XBE differs from generated artifact"},
      {{k_demo_xbe, eeprom_255},
       "EEPROM",
       eeprom_255,
       "255 bytes; an EEPROM image is exactly 256 bytes",
       "invalid EEPROM input"},
      {{k_demo_xbe, eeprom_257},
       "EEPROM",
       eeprom_257,
       "257 bytes; an EEPROM image is exactly 256 bytes",
       "invalid EEPROM input"},
      {{k_demo_xbe, empty}, "EEPROM", empty, "0 bytes; an EEPROM image is exactly 256 bytes", "invalid EEPROM input"},
      {{k_demo_xbe, folder}, "EEPROM", folder, "is a folder, not a regular file", "invalid EEPROM input"},
      {{k_demo_xbe, fifo}, "EEPROM", fifo, "is a FIFO, not a regular file", "invalid EEPROM input"},
      {{k_demo_xbe, dir_ + "/absent.bin"},
       "EEPROM",
       dir_ + "/absent.bin",
       "No such file or directory",
       "invalid EEPROM input"},
  };
  for (const auto& r : rows) {
    const std::string what = r.tag + " " + r.file;
    const run_result out = road_run_runtime_within(30, r.args, {}, home_);
    EXPECT_EQ(out.status, 2) << what << "\n" << out.log;
    const std::string named = "[" + r.tag + " STOP] file=\"" + r.file + "\" reason=\"" + r.reason + "\"\n";
    const size_t line = out.log.find(named);
    EXPECT_NE(line, std::string::npos) << what << "\n" << out.log;
    EXPECT_EQ(out.log.find(stop_line(r.stop)), line + named.size()) << what << "\n" << out.log;
    EXPECT_EQ(out.log.find("[NATIVE STOP CONTEXT]"), std::string::npos) << what << "\n" << out.log;
  }
}

TEST_F(Road, HardDiskImageIdentity) {
  const std::string raw = dir_ + "/disk.img", qcow = dir_ + "/disk.qcow2";
  const std::string layout = road_write_file(dir_ + "/layout.json", {'{', '}'}).c_str();
  shell("python3 '" + k_fatx_tool + "' mkdisk '" + raw + "' '" + layout + "'");
  shell("qemu-img convert -f raw -O qcow2 '" + raw + "' '" + qcow + "'");
  // The identity: the disk size, then 16 bytes at each partition's start.
  const std::string identity = shell(
      "python3 -c \"import hashlib,struct,sys,os; f=open(sys.argv[1],'rb'); r=struct.pack('<Q', "
      "os.path.getsize(sys.argv[1]))\n"
      "for o in (0xABE80000,0x8CA80000,0x80000,0x2EE80000,0x5DC80000):\n f.seek(o); r+=f.read(16)\n"
      "print(hashlib.sha256(r).hexdigest())\" '" +
      raw + "'");
  ASSERT_EQ(identity.size(), 64u);
  for (const std::string& image : {raw, qcow}) {
    run_result good = road({k_demo_xbe, eeprom_, content_, storage_},
                           {{"PLOV_PILOT_HDD_IMAGE", image}, {"PLOV_PILOT_HDD_IDENTITY", identity}});
    EXPECT_EQ(good.log.find("[PILOT STOP] HDD"), std::string::npos) << image << "\n" << good.log;
    EXPECT_NE(good.log.find(std::string("[STORAGE] verified existing ") + (image == raw ? "raw" : "QCOW2") +
                            " HDD; actual shared FATX partitions"),
              std::string::npos)
        << good.log;
    EXPECT_EQ(good.status, 0) << good.log;
    // The demo's save went into the image's first partition (read back by our
    // FATX reader; the QCOW2 image through qemu-img).
    std::string readable = image;
    if (image == qcow) {
      readable = dir_ + "/back.img";
      shell("qemu-img convert -f qcow2 -O raw '" + qcow + "' '" + readable + "'");
    }
    // Its listing line: kind, path, attributes, size, digest, times.
    const std::string listing = shell("python3 '" + k_fatx_tool + "' list '" + readable + "' 1");
    std::vector<std::string> fields;
    const size_t entry = listing.find("F\tdemo_save.bin\t");
    ASSERT_NE(entry, std::string::npos) << image << "\n" << listing;
    for (size_t at = entry, tab; fields.size() < 5; at = tab + 1) {
      tab = listing.find('\t', at);
      fields.push_back(listing.substr(at, tab - at));
      if (tab == std::string::npos) break;
    }
    ASSERT_EQ(fields.size(), 5u) << listing;
    EXPECT_EQ(fields[3], "116") << listing;
    std::string other = identity;
    other[0] = other[0] == '0' ? '1' : '0';
    run_result changed = road({k_demo_xbe, eeprom_, content_, storage_},
                              {{"PLOV_PILOT_HDD_IMAGE", image}, {"PLOV_PILOT_HDD_IDENTITY", other}});
    EXPECT_NE(changed.log.find(stop_line("HDD volume identity changed after setup")), std::string::npos) << changed.log;
    run_result unchecked = road({k_demo_xbe, eeprom_, content_, storage_}, {{"PLOV_PILOT_HDD_IMAGE", image}});
    EXPECT_NE(unchecked.log.find(stop_line("HDD image requires a checked console identity")), std::string::npos)
        << unchecked.log;
  }
}

// The whole demo: its entry starts the main title thread, which reads the
// installed content, writes a save file and waits for a second thread.
TEST_F(Road, DemoTitleRunsToItsLastThread) {
  run_result out = road({k_demo_xbe, eeprom_, content_, storage_});
  EXPECT_EQ(out.status, 0) << out.log;
  const char* in_order[] = {"[IMAGE] sha256=",
                            "[LOAD] ",
                            "[STORAGE] five local native partitions",
                            "[CONTENT] D: -> \\Device\\Cdrom0; verified image=default.xbe; read-only",
                            "[DISPATCH] lookup=compact-flat",
                            "[RUN] calling actual XBE entry",
                            "[BOOTSTRAP] returned; native title threads own execution"};
  size_t at = 0;
  for (const char* line : in_order) {
    size_t found = out.log.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\n" << out.log;
    if (found != std::string::npos) at = found;
  }
  EXPECT_NE(out.log.find("[IMAGE] sha256=" + sha256_file(k_demo_xbe)), std::string::npos);
  // Both title threads started after the bootstrap returned.
  const size_t first = out.log.find("[THREAD] id=", at);
  EXPECT_NE(first, std::string::npos) << out.log;
  EXPECT_NE(out.log.find("context=5a5a0000,00003c3c tls=32", first), std::string::npos) << out.log;
  EXPECT_EQ(out.log.find("[PILOT STOP]"), std::string::npos) << out.log;
  // The main thread's exception-frame exercise jumped back to its setjmp with 42.
  const size_t jump = out.log.find("[NONLOCAL JUMP] buffer=");
  ASSERT_NE(jump, std::string::npos) << out.log;
  EXPECT_EQ(out.log.find('\n', jump), out.log.find("value=0000002a", jump) + 14) << out.log;

  // The demo's printed lines: its SSE vector, matrix and lighting routines give what
  // the same C gives on this CPU.
  {
    char expected[192];
    sse_math_report(expected, sizeof expected);
    const std::vector<uint8_t> printed = road_read_file(storage_ + "/Partition1/demo_log.txt");
    const std::string text(printed.begin(), printed.end());
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_EQ(text.find("[SSE] matrix="), 0u) << text;
  }

  // The save file: magic "PLVS", the bytes read from the installed content,
  // the second thread's mark and its CRC-32 of them (checked with zlib), the
  // content's first bytes themselves, then the memory statistics record the
  // main thread took, whose pages add up to the console's 64 MiB.
  const std::string save_path = storage_ + "/Partition1/demo_save.bin";
  const std::vector<uint8_t> save = road_read_file(save_path);
  ASSERT_EQ(save.size(), 116u) << "the demo's save file was not written";
  EXPECT_EQ(shell("python3 -c \"import struct,sys,zlib\n"
                  "s=open(sys.argv[1],'rb').read(); x=open(sys.argv[2],'rb').read(64)\n"
                  "m,n,w,c=struct.unpack('<4sIII', s[:16])\n"
                  "f=struct.unpack('<9I', s[80:116])\n"
                  "print(m, n, hex(w), c == zlib.crc32(x), s[16:16+n] == x, f[0], f[1], "
                  "f[2] + f[5] + f[6] + f[7] + f[8] == f[1], f[3] == 4096 * f[8], f[7] >= 32)\" '" +
                  save_path + "' '" + content_ + "/default.xbe'"),
            "b'PLVS' 64 0x5a5a3c3c True True 36 16384 True True True");

  // Pinned to a processor this process may use, and without the bounded
  // scheduler, the demo runs just the same.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) ++cpu;
  for (const auto& vars : std::vector<std::map<std::string, std::string>>{
           {{"PLOV_PILOT_GUEST_CPU", std::to_string(cpu)}}, {{"PLOV_PILOT_GUEST_SCHEDULER", "0"}}}) {
    std::remove(save_path.c_str());
    run_result again = road({k_demo_xbe, eeprom_, content_, storage_}, vars);
    EXPECT_EQ(again.status, 0) << vars.begin()->first << "\n" << again.log;
    EXPECT_EQ(road_read_file(save_path).size(), 116u) << vars.begin()->first;
  }
}

// The demo mounts its utility drive through its library's mount routine:
// a first mount with a clean, a refused one while Z: stands, one that keeps
// the file it wrote and one that cleans it away. The runtime's line for each
// mount, the demo's own line of what it saw, and the cache table file (its
// digest checked with Python's hashlib) tell the same story.
TEST_F(Road, DemoTitleMountsWritesAndCleansItsUtilityDrive) {
  run_result out = road({k_demo_xbe, eeprom_, content_, storage_});
  ASSERT_EQ(out.status, 0) << out.log;
  const std::string title = shell(
      "python3 -c \"import struct,sys\n"
      "x=open(sys.argv[1],'rb').read()\n"
      "base,cert=struct.unpack_from('<I',x,0x104)[0],struct.unpack_from('<I',x,0x118)[0]\n"
      "print('%08x' % struct.unpack_from('<I',x,cert-base+8)[0])\" '" +
      k_demo_xbe + "'");
  const std::string mounts[] = {"clean=1 partition=3 status=00000000", "clean=0 partition=0 status=c0000035",
                                "clean=0 partition=3 status=00000000", "clean=1 partition=3 status=00000000"};
  size_t at = 0;
  for (const std::string& mount : mounts) {
    const size_t found = out.log.find("[UTILITY DRIVE] title=" + title + " " + mount + "\n", at);
    EXPECT_NE(found, std::string::npos) << mount << "\n" << out.log;
    if (found != std::string::npos) at = found;
  }
  const std::vector<uint8_t> printed = road_read_file(storage_ + "/Partition1/demo_log.txt");
  const std::string text(printed.begin(), printed.end());
  EXPECT_NE(text.find("[DEMO CACHE] mounts=00000111 written=00000040 read_back=00000001 refused=c0000035 "
                      "kept=00000001 cleaned=c0000034\n"),
            std::string::npos)
      << text;
  // The partition the demo cleaned holds nothing; the table's slot for
  // partition 3 is the demo's, renewed by each of its three mounts.
  EXPECT_EQ(shell("ls -A '" + storage_ + "/Partition3'"), "");
  EXPECT_EQ(shell("python3 -c \"import hashlib,struct,sys\n"
                  "t=open(sys.argv[1],'rb').read()\n"
                  "counter=struct.unpack_from('<Q',t,8)[0]\n"
                  "slot=struct.unpack_from('<IIQII',t,16)\n"
                  "free=[struct.unpack_from('<I',t,16+24*i+4)[0] for i in (1,2)]\n"
                  "print(len(t), t[:8], hashlib.sha256(t[:88]).digest()==t[88:], counter, "
                  "'%08x' % slot[0], slot[1:], free)\" '" +
                  storage_ + "/native-cache-v1.bin'"),
            "120 b'PLOVCCH1' True 3 " + title + " (1, 3, 16384, 0) [0, 0]");
}

TEST_F(Road, DemoContentMustMatchTheImage) {
  road_write_file(content_ + "/default.xbe", pattern(1000));
  run_result out = road({k_demo_xbe, eeprom_, content_, storage_});
  EXPECT_EQ(out.status, 2);
  EXPECT_NE(out.log.find(stop_line("native title content identity/mount failed") + "c0000012;"), std::string::npos)
      << out.log;
  run_result no_content = road({k_demo_xbe, eeprom_});
  EXPECT_NE(no_content.log.find(stop_line("native title content identity/mount failed") + "c0000013;"),
            std::string::npos)
      << no_content.log;
}

// The demo's x87 code (double arithmetic, conversions both ways, compares, rounding)
// writes its results as text on the hard disk; each equals the same computation in
// host double arithmetic, as the lowering keeps the x87 registers as doubles.
TEST_F(Road, DemoTitleWritesItsX87Results) {
  run_result out = road({k_demo_xbe, eeprom_, content_, storage_});
  ASSERT_EQ(out.status, 0) << out.log;
  const std::vector<uint8_t> text = road_read_file(storage_ + "/Partition1/demo_x87.txt");
  auto bits = [](double v) { return __builtin_bit_cast(uint64_t, v); };
  auto fold = [&](double v) { return (uint32_t)bits(v) ^ (uint32_t)(bits(v) >> 32); };
  volatile double x = 1.5, neg = -7.75, tie = 2.5, third = 1.0 / 3.0;
  volatile int32_t int_input = -123456789;
  volatile uint64_t wide = 0x8000000000000801ull;
  double poly = 0, root = 0;
  for (uint32_t r = 0; r < 3; ++r)
    for (uint32_t i = 0; i < 256; ++i) {
      const double p = (double)(int32_t)i * 0.0078125 - 1.0;
      poly += (((0.03125 * p - 0.25) * p + 1.5) * p - 2.0) * p + 0.75;
      root += std::sqrt((double)(int32_t)(i + 1 + r)) * 0.5;
    }
  const struct {
    const char* name;
    uint64_t value;
    int digits;
  } expected[] = {
      {"poly", bits((((0.03125 * x - 0.25) * x + 1.5) * x - 2.0) * x + 0.75), 16},
      {"poly_kernel", fold(poly), 8},
      {"sqrt_kernel", fold(root), 8},
      {"sqrt", bits(std::sqrt(x * 1000.0)), 16},
      {"quotient", bits(x / third), 16},
      {"truncate", (uint32_t)(int32_t)neg, 8},
      {"truncate_tie", (uint32_t)(int32_t)tie, 8},
      {"truncate_wide", (uint64_t)(int64_t)(1e15 + 0.25), 16},
      {"to_unsigned", (uint32_t)3000000000.0, 8},
      {"from_int", bits((double)int_input), 16},
      {"from_unsigned", bits((double)(uint32_t)int_input), 16},
      {"from_wide", bits((double)(int64_t)wide), 16},
      {"to_float", __builtin_bit_cast(uint32_t, (float)third), 8},
      {"rint", bits(std::nearbyint((double)tie)), 16},
      {"min", bits(neg < x ? (double)neg : (double)x), 16},
      {"compare", 3, 8},
  };
  std::string want;
  for (const auto& e : expected) {
    char line[64];
    std::snprintf(line, sizeof line, "%s %0*llx\n", e.name, e.digits, (unsigned long long)e.value);
    want += line;
  }
  EXPECT_EQ(std::string(text.begin(), text.end()), want);
}

}  // namespace
