#include "glue.h"

#include <set>
#include <sstream>

#include "emitter.h"
#include "runtime/generated/glue_entries.h"

namespace plov::translate {

namespace {

enum class Library { graphics, audio, input };

struct EntryRef {
  Library library;
  uint32_t index;
  uint32_t argument_bytes;
};

bool find_entry(const std::string& name, EntryRef* out) {
  auto look = [&](const pilot_glue_entry_spec* specs, uint32_t count, Library l) {
    for (uint32_t i = 0; i < count; ++i)
      if (name == specs[i].name) {
        *out = {l, i, specs[i].argument_bytes};
        return true;
      }
    return false;
  };
  return look(PILOT_GRAPHICS_ENTRY_SPECS, PILOT_GRAPHICS_ENTRY_COUNT, Library::graphics) ||
         look(PILOT_AUDIO_ENTRY_SPECS, PILOT_AUDIO_ENTRY_COUNT, Library::audio) ||
         look(PILOT_INPUT_ENTRY_SPECS, PILOT_INPUT_ENTRY_COUNT, Library::input);
}

const GlueAddress* glue_of(const Profile& p, const char* name) {
  for (const auto& g : p.glue)
    if (g.name == name) return &g;
  return nullptr;
}

std::string hook_wrapper_name(uint32_t id) { return "title_function_hook_" + std::to_string(id); }

}  // namespace

bool check_glue(const Profile& profile, std::string* error) {
  std::set<std::string> names;
  std::set<uint32_t> addresses;
  std::vector<std::string> unknown;
  auto place = [&](uint32_t a, const std::string& what) {
    if (!addresses.insert(a).second) {
      *error = "profile " + profile.name + " places two stand-ins at " + hex8(a) + " (" + what + ")";
      return false;
    }
    return true;
  };
  for (const auto& g : profile.glue) {
    EntryRef ref;
    if (!find_entry(g.name, &ref)) {
      *error = "profile " + profile.name + " names no console-library entry " + g.name;
      return false;
    }
    if (!names.insert(g.name).second) {
      *error = "profile " + profile.name + " lists " + g.name + " twice";
      return false;
    }
    if (!g.known) {
      unknown.push_back(g.name);
      continue;
    }
    if (!place(g.address, g.name)) return false;
  }
  if (!unknown.empty()) {
    *error = "profile " + profile.name + " gives no guest address for " + std::to_string(unknown.size()) +
             " console-library entries (first " + unknown.front() + ", last " + unknown.back() +
             "); its build cannot be translated until they are filled in";
    return false;
  }
  if (profile.cache_mount && !place(profile.cache_mount, "cache_mount_thunk")) return false;
  bool has_input = false;
  for (const auto& g : profile.glue) {
    EntryRef ref;
    find_entry(g.name, &ref);
    has_input |= ref.library == Library::input;
  }
  if (has_input && !profile.input_last_error) {
    *error = "profile " + profile.name + " has input entries but no input_last_error routine";
    return false;
  }
  if (profile.cache_mount && !profile.cache_last_error) {
    *error = "profile " + profile.name + " has a cache_mount routine but no cache_last_error routine";
    return false;
  }
  std::set<uint32_t> ids;
  for (const auto& h : profile.hooks) {
    if (h.id < 1 || h.id > 44 || !ids.insert(h.id).second) {
      *error = "profile " + profile.name + " has hook id " + std::to_string(h.id) + " outside 1..44 or twice";
      return false;
    }
    if (h.only_caller && h.id != 10) {
      *error = "profile " + profile.name + " gives hook " + std::to_string(h.id) + " a caller condition";
      return false;
    }
    if (!place(h.address, hook_wrapper_name(h.id))) return false;
  }
  return true;
}

std::map<uint32_t, std::string> glue_standins(const Profile& profile) {
  std::map<uint32_t, std::string> m;
  for (const auto& g : profile.glue)
    if (g.known) m[g.address] = g.name;
  if (profile.cache_mount) m[profile.cache_mount] = "cache_mount_thunk";
  for (const auto& h : profile.hooks) m[h.address] = hook_wrapper_name(h.id);
  return m;
}

std::vector<uint32_t> native_service_addresses(const Profile& profile) {
  std::vector<uint32_t> out;
  for (const auto& spec : PILOT_NATIVE_SERVICE_SPECS) {
    const GlueAddress* g = glue_of(profile, PILOT_GRAPHICS_ENTRY_SPECS[spec.entry].name);
    out.push_back(g && g->known ? g->address : 0);
  }
  return out;
}

void code_extent(const xbe::Image& image, const Discovery& disc, Decoder& dec, uint32_t address, uint32_t* length,
                 std::string* digest) {
  *length = 0;
  auto it = disc.functions.find(address);
  if (it != disc.functions.end() && !it->second.insns.empty()) {
    uint32_t last = *it->second.insns.rbegin();
    *length = dec.at(last)->next() - address;
  }
  uint32_t avail = 0;
  const uint8_t* bytes = image.bytes_at(address, &avail);
  *digest = bytes && avail >= *length ? sha256_hex(bytes, *length) : std::string(64, '0');
}

std::string glue_file(const xbe::Image& image, const Profile& profile, const Discovery& disc, Decoder& dec) {
  std::ostringstream o;
  o << "// Glue thunks, hook wrappers and their tables. Produced by plov_translator; do not edit.\n"
    << "#include \"generated_decls.h\"\n"
    << "#include \"runtime/core/mods/title_mods.h\"\n"
    << "#include \"runtime/generated/glue.h\"\n\n";

  // Entry tables: every entry of the lists, with the build's address where the
  // build has the entry.
  auto table = [&](const char* var, const char* count_var, const pilot_glue_entry_spec* specs, uint32_t count) {
    o << "const pilot_glue_entry " << var << "[] = {\n";
    for (uint32_t i = 0; i < count; ++i) {
      const GlueAddress* g = glue_of(profile, specs[i].name);
      uint32_t length = 0;
      std::string digest;
      if (g) code_extent(image, disc, dec, g->address, &length, &digest);
      o << "  {\"" << specs[i].name << "\", " << chex(g ? g->address : 0) << ", " << specs[i].argument_bytes << "u, "
        << length << "u, 0u, \"" << digest << "\"},\n";
    }
    o << "};\nconst std::size_t " << count_var << " = " << count << ";\n\n";
  };
  table("pilot_graphics_entries", "pilot_graphics_entry_count", PILOT_GRAPHICS_ENTRY_SPECS, PILOT_GRAPHICS_ENTRY_COUNT);
  table("pilot_audio_entries", "pilot_audio_entry_count", PILOT_AUDIO_ENTRY_SPECS, PILOT_AUDIO_ENTRY_COUNT);
  o << "const pilot_input_glue_entry pilot_input_entries[] = {\n";
  for (uint32_t i = 0; i < PILOT_INPUT_ENTRY_COUNT; ++i)
    o << "  {\"" << PILOT_INPUT_ENTRY_SPECS[i].name << "\", " << PILOT_INPUT_ENTRY_SPECS[i].argument_bytes
      << "u, 0u},\n";
  o << "};\nconst uint32_t pilot_input_entry_addresses[] = {";
  for (uint32_t i = 0; i < PILOT_INPUT_ENTRY_COUNT; ++i) {
    const GlueAddress* g = glue_of(profile, PILOT_INPUT_ENTRY_SPECS[i].name);
    o << (i ? ", " : "") << chex(g ? g->address : 0);
  }
  o << "};\nconst std::size_t pilot_input_entry_count = " << PILOT_INPUT_ENTRY_COUNT << ";\n";
  o << "const uint32_t pilot_cache_mount_address = " << chex(profile.cache_mount) << ";\n";
  o << "const pilot_native_cpu_service pilot_native_cpu_services[] = {\n";
  const std::vector<uint32_t> natives = native_service_addresses(profile);
  for (uint32_t s = 0; s < PILOT_NATIVE_SERVICE_COUNT; ++s)
    o << "  {" << (natives[s] ? Emitter::fn_name(natives[s]) : std::string("nullptr")) << ", "
      << PILOT_NATIVE_SERVICE_SPECS[s].argument_bytes << "u},\n";
  o << "};\n\n";

  // Thunks. They neither trace nor touch the entry ring; the service behind
  // each takes the arguments, sets eax and pops the stdcall frame.
  for (const auto& g : profile.glue) {
    EntryRef ref;
    find_entry(g.name, &ref);
    o << "void " << g.name << "() {\n";
    switch (ref.library) {
      case Library::graphics: {
        const uint32_t n = ref.argument_bytes / 4;
        if (n == 0) {
          o << "  pilot_graphics_abi_call(" << ref.index << "u, nullptr, 0u, 0u);\n";
          break;
        }
        o << "  unsigned char* const gm = pilot_guest_memory_base;\n"
          << "  const uint32_t esp = pilot_guest_ctx.esp;\n"
          << "  alignas(16) uint32_t arguments[" << n << "];\n";
        for (uint32_t k = 0; k < n; ++k)
          o << "  arguments[" << k << "] = plov_ld32(gm, esp + " << 4 * (k + 1) << "u);\n";
        o << "  pilot_graphics_abi_call(" << ref.index << "u, arguments, " << n << "u, " << 4 * n << "u);\n";
        break;
      }
      case Library::audio:
        o << "  pilot_audio_entry(" << ref.index << "u);\n";
        break;
      case Library::input:
        o << "  pilot_input_entry(" << ref.index << "u, " << Emitter::fn_name(profile.input_last_error) << ");\n";
        break;
    }
    o << "}\n\n";
  }
  if (profile.cache_mount)
    o << "void cache_mount_thunk() { pilot_cache_mount_entry(" << Emitter::fn_name(profile.cache_last_error)
      << "); }\n\n";

  // Hook wrappers: the hook dispatch runs the translated function; hook 10
  // goes through it only for its one caller.
  for (const auto& h : profile.hooks) {
    const std::string body = Emitter::fn_name(h.address);
    o << "void " << hook_wrapper_name(h.id) << "() {\n";
    if (h.only_caller) {
      o << "  if (plov_ld32(pilot_guest_memory_base, pilot_guest_ctx.esp) != " << chex(h.only_caller) << ") {\n"
        << "    [[clang::musttail]] return " << body << "();\n  }\n";
    }
    o << "  pilot_title_hook_dispatch(" << h.id << "u, " << body << ", 0u);\n}\n\n";
  }
  o << "extern \"C\" title_host_function title_hook_original(uint32_t hook_id, uint32_t* argument_bytes) {\n"
    << "  title_host_function f = nullptr;\n  switch (hook_id) {\n";
  for (const auto& h : profile.hooks)
    o << "    case " << h.id << "u: f = " << Emitter::fn_name(h.address) << "; break;\n";
  o << "    default: return nullptr;\n  }\n  *argument_bytes = 0;\n  return f;\n}\n";
  return o.str();
}

}  // namespace plov::translate
