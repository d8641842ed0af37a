// Mod plan files that the parser's tests and the fuzz target's seeds share:
// the header lines, the six operations and the table of refused files.
#pragma once

#include <string>
#include <vector>

namespace plov_mod_plan_cases {

// Builds the plan texts as plain strings, so the same accepted and refused files reach the parser
// from the unit tests and from the fuzz target's seed writer. The refused entries mostly take
// k_head and add a body with one deviation, while the header cases spell out the first two lines
// themselves. The functions return fresh vectors, so a caller may append to its own. k_identity
// has to stay above k_head, and k_head above k_every_operation, because the strings are joined at
// static initialization in order of definition.
inline const std::string k_identity(64, 'a');
// Ends with a line feed, so a body is appended directly: k_head + "end\n" is a complete three-line
// file.
inline const std::string k_head = "plov-mod-plan 2\nidentity " + k_identity + "\n";
// The six operations, each once: with the end line a valid plan.
inline const std::string k_six_operations =
    "operation aspect 1 vesk.widescreen 16 9 0\noperation resolution 1 1080\noperation antialiasing 1 1\n"
    "operation supersampling 1 2\noperation filtering 1 2\noperation frame-rate 1 1 60\n";

// The smallest plans, each giving the defaults.
inline std::vector<std::string> minimal_files() {
  // The second text stops right after "end", without a line feed. The third has a carriage return
  // before its line feeds, a tab in place of the blank after "identity" and, behind the end line,
  // an empty line and one of blanks, which the parser must accept.
  return {k_head + "end\n", k_head + "end", "plov-mod-plan 2\r\nidentity\t" + k_identity + "\r\nend\r\n\r\n \t\n"};
}

// Every operation once, in another order and spacing: 1440 lines, 16:9
// adaptive through "vesk.widescreen", antialiasing, 4x supersampling, 16x
// filtering, 60 frames a second in mode 2.
inline const std::string k_every_operation = k_head +
                                             "operation aspect 1 vesk.widescreen 16 9 1\n"
                                             "operation\tresolution\t1\t1440  \n"
                                             "operation antialiasing 1 1\n"
                                             "operation supersampling 1 4\n"
                                             "operation filtering 1 16\n"
                                             "operation frame-rate 1 2 60\n"
                                             "end\n";

struct refused_file {
  const char* what;
  // A std::string, since one entry holds a NUL byte in the middle and a C string would end there.
  std::string text;
};

// Files the parser refuses, leaving its output untouched.
inline std::vector<refused_file> refused_files() {
  // Several entries sit next to a limit or catch a careless conversion. 4294968376 is 2^32 + 1080,
  // so a parse that wrapped at 32 bits would read the accepted 1080. The long line is 27
  // characters of text and 273 blanks. The NUL entry passes its length, 27 + 1 + 1 + 4 = 33,
  // because without it the string would stop at the NUL and lose its end line. Identities of 63
  // and 65 digits surround the required 64.
  return {
      {"empty file", ""},
      {"other header", "plov-mod-plan 1\nidentity " + k_identity + "\nend\n"},
      {"header with trailing text", "plov-mod-plan 2 \nidentity " + k_identity + "\nend\n"},
      {"short identity", "plov-mod-plan 2\nidentity " + k_identity.substr(1) + "\nend\n"},
      {"long identity", "plov-mod-plan 2\nidentity " + k_identity + "a\nend\n"},
      {"uppercase identity", "plov-mod-plan 2\nidentity " + std::string(64, 'A') + "\nend\n"},
      {"no end", k_head},
      {"blank line before end", k_head + "\nend\n"},
      {"blank line before identity", "plov-mod-plan 2\n\nidentity " + k_identity + "\nend\n"},
      {"text after end", k_head + "end\n\nx\n"},
      {"300-character line", k_head + "operation resolution 1 1080" + std::string(273, ' ') + "\nend\n"},
      {"NUL byte", k_head + std::string("operation resolution 1 1080\0\nend\n", 33)},
      {"unknown operation", k_head + "operation colour 1 3\nend\n"},
      {"operation version 2", k_head + "operation resolution 2 1080\nend\n"},
      {"operation without version", k_head + "operation resolution\nend\n"},
      {"plus sign", k_head + "operation resolution 1 +1080\nend\n"},
      {"minus sign", k_head + "operation filtering 1 -2\nend\n"},
      {"digits then letter", k_head + "operation resolution 1 1080p\nend\n"},
      {"beyond 32 bits", k_head + "operation resolution 1 4294968376\nend\n"},
      {"two values for one", k_head + "operation resolution 1 1080 1440\nend\n"},
      {"resolution default", k_head + "operation resolution 1 0\nend\n"},
      {"resolution not offered", k_head + "operation resolution 1 720\nend\n"},
      {"supersampling default", k_head + "operation supersampling 1 1\nend\n"},
      {"supersampling beyond 64", k_head + "operation supersampling 1 65\nend\n"},
      {"filtering default", k_head + "operation filtering 1 1\nend\n"},
      {"filtering 3", k_head + "operation filtering 1 3\nend\n"},
      {"antialiasing default", k_head + "operation antialiasing 1 0\nend\n"},
      {"frame-rate mode 0", k_head + "operation frame-rate 1 0 60\nend\n"},
      {"frame-rate one value", k_head + "operation frame-rate 1 1\nend\n"},
      {"frame rate 50", k_head + "operation frame-rate 1 1 50\nend\n"},
      {"aspect three values", k_head + "operation aspect 1 vesk.widescreen 16 9\nend\n"},
      {"aspect adaptive 2", k_head + "operation aspect 1 vesk.widescreen 16 9 2\nend\n"},
      {"aspect 5:4 below 4:3", k_head + "operation aspect 1 vesk.widescreen 5 4 0\nend\n"},
      {"aspect 33:9 above 32:9", k_head + "operation aspect 1 vesk.widescreen 33 9 0\nend\n"},
      {"plugin name of 96 characters", k_head + "operation aspect 1 " + std::string(96, 'p') + " 16 9 0\nend\n"},
      {"operation twice", k_head + "operation resolution 1 1080\noperation resolution 1 1440\nend\n"},
      {"seventh line not end", k_head + k_six_operations + "operation resolution 1 1080\nend\n"},
  };
}

}  // namespace plov_mod_plan_cases
