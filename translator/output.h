// The generated files of one translation besides the functions' own code: the unit
// preamble, the declarations, the undiscovered-target stubs and the tables (function
// rows, kernel imports, stubs, replaced functions, build-profile constants).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "decode.h"
#include "discovery.h"
#include "translate.h"
#include "xbe.h"

namespace plov::translate {

// The preamble of every generated unit.
void write_unit_header(std::ostringstream& o);
// The unit of each function, given the emitted bytes of each in address order:
// runs of neighbouring functions, a function going to the unit in which its middle
// byte falls when the total is cut into `units` even parts. Each function stays
// whole, so no unit exceeds an even share by more than one function.
std::vector<int> unit_assignment(const std::vector<size_t>& sizes, int units);
// generated_decls.h: every function, stand-in and stub.
std::string decls_file(const Discovery& disc, const std::map<uint32_t, std::string>& standins);
// generated_stubs.cpp: a stop for each direct target that no entry holds.
std::string stubs_file(const Discovery& disc);
// generated_tables.cpp.
// A stand-in's row replaces the row of the function it stands for.
// `reg_entries`: the functions whose register entry has a row.
std::string tables_file(const xbe::Image& image, const Profile& profile, const Discovery& disc, Decoder& dec,
                        uint32_t entry, const std::map<uint32_t, std::string>& standins,
                        const std::set<uint32_t>& reg_entries);

}  // namespace plov::translate
