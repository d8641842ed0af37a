// The translator: discovers the guest entries of an XBE and lowers their x86-32
// integer code into C++ host functions in the generated function form.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "xbe.h"

namespace plov::translate {

struct ReplacedFunction {
  std::string name;
  uint32_t address = 0;
};

// A console-library entry of the build: its name in the entry lists and the
// guest address of the function its thunk replaces (known false: the profile
// has no address for it, so the build cannot be translated).
struct GlueAddress {
  std::string name;
  uint32_t address = 0;
  bool known = true;
};

// A hooked title function: its hook id, its guest address and, for a hook
// that only some callers reach, the one return address that goes through the
// hook dispatch (0: every caller).
struct HookedFunction {
  uint32_t id = 0;
  uint32_t address = 0;
  uint32_t only_caller = 0;
};

// A named constant of the build (title data, device block addresses).
struct ProfileValue {
  std::string name;
  uint32_t value = 0;
};

// Translation inputs of one build profile.
struct Profile {
  std::string name;
  std::string xbe_sha256;  // "built": the image built in this tree; empty: recognised by checks
  std::string title_name;  // certificate title the build's executable carries (empty: not checked)
  uint32_t entry = 0;      // 0: the XBE's own entry point
  std::vector<uint32_t> known_entries;
  std::vector<GlueAddress> glue;  // console-library entries replaced by glue thunks
  uint32_t cache_mount = 0;       // the title's utility-drive mount routine (0: none)
  uint32_t input_last_error = 0;  // set-last-error routine the input thunks pass
  uint32_t cache_last_error = 0;  // set-last-NT-error routine the cache-mount thunk passes
  std::vector<HookedFunction> hooks;
  std::vector<ProfileValue> values;
  // Title routines of the exception and non-local jump machinery: the throw routine
  // stops at its entry; direct calls of a setjmp routine arm a native jump slot in the
  // caller's host frame, and a longjmp routine completes through that slot.
  std::vector<uint32_t> throw_routines, setjmp_routines, longjmp_routines;
  // Derived: the functions glue replaces (known glue addresses and the cache
  // mount) and the hooked addresses.
  std::vector<ReplacedFunction> replaced;
  std::vector<uint32_t> hooked;
};

// Reads a profile file: lines "key value..." with '#' comments. Keys: name,
// xbe_sha256, title_name, entry, known_entry, glue <entry name> <address or
// "unknown">, cache_mount, input_last_error, cache_last_error, hook <id>
// <address> [only-caller <return address>], value <name> <number>,
// throw_routine <address>, setjmp <address>, longjmp <address>.
bool read_profile(const std::string& path, Profile* out, std::string* error);
// Fills the derived lists (replaced, hooked) from the glue and hook entries.
void derive_profile(Profile* p);

struct Options {
  int units = 4;
};

struct Result {
  std::map<std::string, std::string> files;  // file name -> contents
  size_t functions = 0;
  size_t stubs = 0;
  size_t instructions = 0;
  size_t unsupported = 0;
  size_t switch_tables = 0;
};

// Names of the files translate() writes for a given unit count.
std::vector<std::string> output_names(int units);

bool translate(const xbe::Image& image, const Profile& profile, const Options& options, Result* result,
               std::string* error);

std::string sha256_hex(const uint8_t* data, size_t size);

}  // namespace plov::translate
