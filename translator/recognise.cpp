/*
 * Decides whether a loaded image is the build a profile describes, by running checks in a fixed
 * order and returning the message of the first that fails. The digest, if recorded, comes first,
 * then the certificate title and the entry point, and last a decoder probe of the addresses the
 * profile replaces or hooks. The profile's derived `replaced` list must be filled beforehand, as
 * read_profile does.
 */
#include "recognise.h"

#include "decode.h"

namespace plov::translate {

std::optional<std::string> certificate_title(const xbe::Image& image, std::string* error) {
  // The field holds a guest address. It must not lie below the base, or the subtractions that
  // follow would wrap, and the sums are made in 64 bits so that a huge address cannot wrap past
  // the limits.
  const auto cert = image.u32_at(image.base_address + XBE_HEADER_CERTIFICATE_ADDRESS);
  if (!cert || *cert < image.base_address ||
      uint64_t(*cert - image.base_address) + XBE_CERTIFICATE_IDENTITY_BYTES > image.size_of_headers ||
      uint64_t(*cert - image.base_address) + XBE_CERTIFICATE_IDENTITY_BYTES > image.file.size()) {
    *error = "certificate lies outside the headers";
    return std::nullopt;
  }
  const uint8_t* p = image.file.data() + (*cert - image.base_address) + XBE_CERTIFICATE_TITLE_NAME;
  std::string name;
  // Units are little-endian pairs: bytes 41 00 give 'A', while E9 00 gives '?'. A name that fills
  // the field needs no terminating zero.
  for (uint32_t i = 0; i < XBE_TITLE_NAME_UNITS; ++i) {
    const uint32_t unit = p[2 * i] | uint32_t(p[2 * i + 1]) << 8;
    if (unit == 0) break;
    name += unit < 0x80 ? char(unit) : '?';
  }
  return name;
}

std::string recognise(const xbe::Image& image, const Profile& profile) {
  if (profile.xbe_sha256 == "built") return "";
  // A matching digest does not end the checks; the title, entry point and code probes still
  // follow.
  if (!profile.xbe_sha256.empty()) {
    const std::string digest = sha256_hex(image.file.data(), image.file.size());
    if (digest != profile.xbe_sha256)
      return "executable digest " + digest + " is not the recorded " + profile.xbe_sha256;
  }
  if (profile.title_name.empty() || profile.entry == 0)
    return "profile " + profile.name + " names no certificate title and entry point to recognise its build by";
  std::string error;
  const auto title = certificate_title(image, &error);
  if (!title) return error;
  if (*title != profile.title_name) return "certificate title \"" + *title + "\" is not \"" + profile.title_name + "\"";
  if (image.entry_point != profile.entry)
    return "entry point " + hex8(image.entry_point) + " is not the build's " + hex8(profile.entry);
  Decoder dec(image);
  auto code = [&](uint32_t a, const std::string& what) -> std::string {
    if (!dec.code_at(a)) return "no machine code at " + hex8(a) + " (" + what + ")";
    return "";
  };
  for (const auto& r : profile.replaced)
    if (auto m = code(r.address, r.name); !m.empty()) return m;
  for (const auto& h : profile.hooks)
    if (auto m = code(h.address, "title_function_hook_" + std::to_string(h.id)); !m.empty()) return m;
  // Zero means the profile names no such routine, so there is nothing to probe.
  if (profile.input_last_error)
    if (auto m = code(profile.input_last_error, "input last-error routine"); !m.empty()) return m;
  if (profile.cache_last_error)
    if (auto m = code(profile.cache_last_error, "cache last-error routine"); !m.empty()) return m;
  return "";
}

}  // namespace plov::translate
