// Mod plan file reader, record validation and the plan's size scaling.
#include "runtime/core/mods/mod_plan.h"

#include <algorithm>
#include <cstring>

namespace {

// Reads a mod plan from a text file into a validated record and derives render sizes from that
// record. The parser takes the header line, the identity line, the operation lines and the end
// line in that order, filling a local plan that starts from the defaults. Each operation overrides
// its own fields, and the finished plan is validated as a whole before it is copied out. Both size
// functions validate the record again, so they also accept records that did not come from the
// parser.
bool is_blank(int c) { return c == ' ' || c == '\t'; }

// Argument rules for the text after the version field: no signed tokens, and
// a token that begins with a digit is a plain u32 number.
bool arguments_well_formed(const char* text) {
  // This runs before sscanf because %u would accept a sign and does not report a number that is
  // too large. 4294967295 passes and 4294967296 is refused. A plugin name that begins with a digit
  // falls under the same rule, so it must be all digits.
  const char* p = text;
  while (*p) {
    while (is_blank(*p)) ++p;
    if (!*p) break;
    const char* token = p;
    while (*p && !is_blank(*p)) ++p;
    if (*token == '+' || *token == '-') return false;
    if (*token >= '0' && *token <= '9') {
      uint64_t value = 0;
      for (const char* d = token; d < p; ++d) {
        if (*d < '0' || *d > '9') return false;
        value = value * 10 + uint64_t(*d - '0');
        // Checking after each digit keeps the next multiplication far below the 64-bit limit,
        // however long the token is.
        if (value > 0xFFFFFFFFull) return false;
      }
    }
  }
  return true;
}

// Length of the first token of `text` (after leading blanks).
size_t first_token_length(const char* text) {
  while (is_blank(*text)) ++text;
  size_t n = 0;
  while (text[n] && !is_blank(text[n])) ++n;
  return n;
}

// %n is stored only when the conversion before it succeeded, so `end` staying at -1 marks a
// failure. The blank before %n skips trailing blanks, and anything after them makes the line
// invalid.
bool one_value(const char* rest, uint32_t* value) {
  int end = -1;
  return std::sscanf(rest, "%u %n", value, &end) == 1 && end >= 0 && rest[end] == 0;
}

// Reads one operation line into `parsed`; false when the line is invalid.
bool parse_operation(const char* line, pilot_parsed_mod_plan* parsed) {
  // Values go straight into `parsed`, even on lines that are refused later, so the caller must
  // drop the whole record when this returns false.
  char name[32] = {};
  char version[8] = {};
  int end = 0;
  if (std::sscanf(line, "operation %31s %7s %n", name, version, &end) != 2 || end == 0) return false;
  if (std::strcmp(version, "1") != 0) return false;
  const char* rest = line + end;
  if (!arguments_well_formed(rest)) return false;
  pilot_visual_mod_plan& plan = parsed->plan;
  uint32_t bit = 0;
  if (std::strcmp(name, "aspect") == 0) {
    char plugin[96] = {};
    uint32_t numerator = 0, denominator = 0, adaptive = 0;
    int used = -1;
    // %95s would cut a longer name and let the next %u read the cut-off rest as a number, so the
    // length is checked first.
    if (first_token_length(rest) > 95) return false;
    if (std::sscanf(rest, "%95s %u %u %u %n", plugin, &numerator, &denominator, &adaptive, &used) != 4 || used < 0 ||
        rest[used] != 0 || adaptive > 1)
      return false;
    std::memcpy(parsed->plugin_name, plugin, sizeof plugin);
    plan.aspect_numerator = numerator;
    plan.aspect_denominator = denominator;
    parsed->adaptive = adaptive;
    bit = PILOT_MOD_OP_ASPECT;
  } else if (std::strcmp(name, "resolution") == 0) {
    if (!one_value(rest, &plan.resolution) || plan.resolution == 0) return false;
    bit = PILOT_MOD_OP_RESOLUTION;
  } else if (std::strcmp(name, "antialiasing") == 0) {
    if (!one_value(rest, &plan.antialiasing) || plan.antialiasing == 0) return false;
    bit = PILOT_MOD_OP_ANTIALIASING;
  } else if (std::strcmp(name, "supersampling") == 0) {
    // Naming the default value 1 is refused here. A 0 gets through this test and is refused by
    // pilot_mod_plan_validate at the end of the parse.
    if (!one_value(rest, &plan.supersampling) || plan.supersampling == 1) return false;
    bit = PILOT_MOD_OP_SUPERSAMPLING;
  } else if (std::strcmp(name, "filtering") == 0) {
    if (!one_value(rest, &plan.filtering) || plan.filtering == 1) return false;
    bit = PILOT_MOD_OP_FILTERING;
  } else if (std::strcmp(name, "frame-rate") == 0) {
    int used = -1;
    if (std::sscanf(rest, "%u %u %n", &plan.frame_rate_mode, &plan.frame_rate, &used) != 2 || used < 0 ||
        rest[used] != 0 || plan.frame_rate_mode == 0)
      return false;
    bit = PILOT_MOD_OP_FRAME_RATE;
  } else {
    return false;
  }
  // A repeated operation invalidates the plan instead of overriding the earlier one.
  if (parsed->operations & bit) return false;
  parsed->operations |= bit;
  return true;
}

// Divides rounding up, and fails when the rounding term would overflow. `b` must not be 0; callers
// pass validated denominators or base sizes already checked. 1080 * 16 / 9 gives 1920, and 10 / 4
// gives 3.
bool ceil_div(uint64_t a, uint64_t b, uint64_t* out) {
  if (a > UINT64_MAX - (b - 1)) return false;
  *out = (a + b - 1) / b;
  return true;
}

}  // namespace

extern "C" {

// The defaults change nothing: base size, one sample, no antialiasing, anisotropy 1, frame rate
// mode 0 and a 4:3 aspect.
void pilot_mod_plan_init(pilot_visual_mod_plan* record) { *record = pilot_visual_mod_plan{1, 0, 1, 0, 1, 0, 0, 4, 3}; }

int pilot_mod_plan_validate(const pilot_visual_mod_plan* r) {
  if (!r || r->version != 1) return 0;
  const uint32_t resolution = r->resolution;
  if (resolution != 0 && resolution != 1080 && resolution != 1440 && resolution != 1800 && resolution != 2160) return 0;
  if (r->supersampling < 1 || r->supersampling > 64) return 0;
  if (r->antialiasing > 1) return 0;
  const uint32_t f = r->filtering;
  if (f != 1 && f != 2 && f != 4 && f != 8 && f != 16) return 0;
  if (r->frame_rate_mode > 2) return 0;
  if (r->frame_rate_mode == 0 ? r->frame_rate != 0 : (r->frame_rate != 60 && r->frame_rate != 120)) return 0;
  const uint64_t n = r->aspect_numerator, d = r->aspect_denominator;
  if (n < 1 || n > 65536 || d < 1 || d > 65536) return 0;
  // Cross-multiplying compares the ratios without rounding, and both limits are allowed. 4:3 gives
  // 12 < 12, which is false, so it passes; 5:4 gives 15 < 16 and is refused.
  if (3 * n < 4 * d || 32 * d < 9 * n) return 0;
  return 1;
}

int pilot_mod_plan_read_line(FILE* file, char buffer[256]) {
  size_t n = 0;
  int c = 0;
  bool any = false;
  while ((c = std::fgetc(file)) != EOF) {
    any = true;
    if (c == 0) return 0;
    // One line with its line feed fits in 255 bytes.
    if (n == 255) return 0;
    buffer[n++] = char(c);
    if (c == '\n') break;
  }
  if (!any) return 0;
  while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) --n;
  buffer[n] = 0;
  return n > 0 ? 1 : 0;
}

int pilot_mod_plan_parse(FILE* file, pilot_parsed_mod_plan* out) {
  if (!file || !out) return 0;
  pilot_parsed_mod_plan parsed{};
  pilot_mod_plan_init(&parsed.plan);
  char line[256];
  if (!pilot_mod_plan_read_line(file, line) || std::strcmp(line, "plov-mod-plan 2") != 0) return 0;
  if (!pilot_mod_plan_read_line(file, line)) return 0;
  int end = -1;
  if (std::sscanf(line, "identity %64[0-9a-f]%n", parsed.identity, &end) != 1 || end < 0 || line[end] != 0 ||
      std::strlen(parsed.identity) != 64)
    return 0;
  bool ended = false;
  // Six operations exist and none may repeat, so the seventh line read here has to be the end
  // line.
  for (int i = 0; i < 7 && !ended; ++i) {
    if (!pilot_mod_plan_read_line(file, line)) return 0;
    if (std::strcmp(line, "end") == 0) {
      ended = true;
    } else if (i == 6 || !parse_operation(line, &parsed)) {
      return 0;
    }
  }
  if (!ended) return 0;
  int c = 0;
  while ((c = std::fgetc(file)) != EOF)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return 0;
  // fgetc returns EOF for a read error too, so ferror separates a broken read from a real end of
  // file.
  if (std::ferror(file) || !pilot_mod_plan_validate(&parsed.plan)) return 0;
  *out = parsed;
  return 1;
}

int pilot_mod_plan_render_size(const pilot_visual_mod_plan* record, uint32_t base_width, uint32_t base_height,
                               uint32_t width, uint32_t height, uint32_t max_dimension, uint32_t out[2]) {
  if (!out || !pilot_mod_plan_validate(record)) return 0;
  if (!base_width || !base_height || !width || !height) return 0;
  const uint64_t m = max_dimension;
  if (m < std::max(base_width, base_height) || m < std::max(width, height)) return 0;
  const uint64_t s = record->supersampling;
  uint64_t pw = base_width, ph = base_height;
  if (record->resolution) {
    // The plan's aspect affects the size only together with a resolution; otherwise the base size
    // is kept. A height of 1080 at 16:9 gives a width of 1920.
    ph = record->resolution;
    if (!ceil_div(ph * record->aspect_numerator, record->aspect_denominator, &pw)) return 0;
  }
  if (m < std::max(s * pw, s * ph)) return 0;
  uint64_t w = 0, h = 0;
  // Scales the target by the ratio of plan size to base size. With base 640x480, plan size
  // 1920x1080 and supersampling 2, a 320x240 target becomes 1920x1080. Both factors were held to
  // the 32-bit `m` above, so the products fit in 64 bits.
  if (!ceil_div(uint64_t(width) * (s * pw), base_width, &w) || !ceil_div(uint64_t(height) * (s * ph), base_height, &h))
    return 0;
  if (w > m || h > m) return 0;
  out[0] = uint32_t(w);
  out[1] = uint32_t(h);
  return 1;
}

int pilot_mod_plan_logical_size(const pilot_visual_mod_plan* record, uint32_t base_width, uint32_t base_height,
                                uint32_t logical_width, uint32_t logical_height, uint32_t max_dimension,
                                uint32_t out[2]) {
  if (!out || !pilot_mod_plan_validate(record)) return 0;
  if (!base_width || !base_height || !logical_width || !logical_height) return 0;
  if (max_dimension < std::max(logical_width, logical_height) || max_dimension < std::max(base_width, base_height))
    return 0;
  // Compares aspects without division: 320x240 against a 640x480 base gives 153600 on both sides
  // and is scaled, while 512x512 gives 245760 against 327680 and stays as it is.
  if (uint64_t(logical_width) * base_height == uint64_t(base_width) * logical_height)
    return pilot_mod_plan_render_size(record, base_width, base_height, logical_width, logical_height, max_dimension,
                                      out);
  out[0] = logical_width;
  out[1] = logical_height;
  return 1;
}

}  // extern "C"
