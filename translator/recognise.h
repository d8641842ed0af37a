// Recognising an owner's executable as one title build. The build profiles
// carry no digest of the executable; a build is known by its certificate
// title, its entry point and machine code at every address its glue thunks
// and hook wrappers replace. The executable that passes is then the build's
// identity: its SHA-256 is recorded in the build tree and checked again at
// start-up.
#pragma once

#include <optional>
#include <string>

#include "translate.h"
#include "xbe.h"

namespace plov::translate {

// The certificate's title name as UTF-8 (code units above 0x7F as '?'), or
// nullopt with an error text when the certificate lies outside the headers.
std::optional<std::string> certificate_title(const xbe::Image& image, std::string* error);

// Empty when the image passes every check of the profile; otherwise the
// message of the first check that failed. A profile built in this tree
// ("built") accepts any image; one with a recorded digest requires it.
std::string recognise(const xbe::Image& image, const Profile& profile);

}  // namespace plov::translate
