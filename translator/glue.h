// The glue of a title build: the thunks that stand at the console-library
// entries and the cache-mount routine, the hook wrappers that stand at the
// hooked title functions, and their tables.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "decode.h"
#include "discovery.h"
#include "translate.h"
#include "xbe.h"

namespace plov::translate {

// Checks the profile's glue and hook entries against the entry lists: every
// name is a library entry, none repeats, every address is known, hook ids are
// distinct within 1..44 and only hook 10 takes a caller condition.
bool check_glue(const Profile& profile, std::string* error);

// Guest address -> host function name of every stand-in (thunks and wrappers).
std::map<uint32_t, std::string> glue_standins(const Profile& profile);

// Guest address of the library function behind each native CPU service, in
// service order (0 where the profile does not know the entry).
std::vector<uint32_t> native_service_addresses(const Profile& profile);

// Length of the machine code of a discovered function, from its entry to the
// end of its last instruction, and the SHA-256 of those bytes.
void code_extent(const xbe::Image& image, const Discovery& disc, Decoder& dec, uint32_t address, uint32_t* length,
                 std::string* digest);

// generated_glue.cpp: the thunks, the entry tables, the hook wrappers and
// title_hook_original.
std::string glue_file(const xbe::Image& image, const Profile& profile, const Discovery& disc, Decoder& dec);

}  // namespace plov::translate
