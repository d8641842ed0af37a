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

// Translation inputs of one build profile.
struct Profile {
  std::string name;
  std::string xbe_sha256;          // lowercase hex; "built" accepts the image it is given
  uint32_t entry = 0;              // 0: the XBE's own entry point
  std::vector<uint32_t> known_entries;
  std::vector<ReplacedFunction> replaced;  // console-library functions glue replaces
  std::vector<uint32_t> hooked;            // hooked title functions
};

// Reads a profile file: lines "key value..." with '#' comments. Keys: name,
// xbe_sha256, entry, known_entry, replaced <name> <address>, hooked <address>.
bool read_profile(const std::string& path, Profile* out, std::string* error);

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

bool translate(const xbe::Image& image, const Profile& profile, const Options& options,
               Result* result, std::string* error);

std::string sha256_hex(const uint8_t* data, size_t size);

}  // namespace plov::translate
