// Helpers of the start-up road tests: NT-style calls on the guest stack,
// page permissions from /proc/self/maps and small synthetic XBE images.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

// Calls a kernel service that reads stdcall arguments at guest esp + 4 and
// pops them; returns eax. Fails the test when the pop is wrong.
uint32_t road_call_service(void (*service)(uint32_t), uint32_t ordinal, std::initializer_list<uint32_t> arguments);

// The permission text ("rw-p", "---p", "r--p") of the host mapping that
// holds guest address `address`, from /proc/self/maps ("" when unmapped).
std::string road_page_permissions(uint32_t address);

// A synthetic XBE: headers at `base` (0x1000 bytes), section headers at
// base + 0x200, the boundary counters at base + 0x800 + 4 i and base + 0x802 + 4 i.
struct road_section {
  uint32_t flags;
  uint32_t virtual_address;
  uint32_t virtual_size;
  uint32_t raw_size;  // raw bytes appended to the file (pattern i + 1)
};
struct road_xbe {
  std::vector<uint8_t> bytes;
  uint32_t base;
  uint32_t header_table;
};
road_xbe road_make_xbe(uint32_t base, uint32_t size_of_image, const std::vector<road_section>& sections);

// Writes bytes to a file; returns the path.
std::string road_write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> road_read_file(const std::string& path);

// The built runtime run as a process with these arguments and exactly these
// variables beside PATH, HOME and the user's runtime folder (HOME too, unless
// the variables name one: what the sound library keeps there goes with the
// test's folder); its exit status (-1 when it did not exit) and its standard
// error and output together.
struct road_run_result {
  int status;
  std::string log;
};
road_run_result road_run_runtime(const std::vector<std::string>& args, const std::map<std::string, std::string>& vars,
                                 const std::string& home);
// The same, killed when it has not ended within `seconds` (status -1, and the
// log says so): for cases whose fault is a runtime that waits forever.
road_run_result road_run_runtime_within(int seconds, const std::vector<std::string>& args,
                                        const std::map<std::string, std::string>& vars, const std::string& home);
