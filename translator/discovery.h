// Entry discovery: which guest addresses become host functions, the code each one
// holds, its labels, loop headers and switch tables, and the targets no entry holds.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "decode.h"
#include "xbe.h"

namespace plov::translate {

// A jump through a table of code addresses, JMP [index*4 + table], with its bound.
struct SwitchTable {
  uint32_t table = 0;
  uint32_t count = 0;
  ZydisRegister index = ZYDIS_REGISTER_NONE;  // register that selects the table word
  std::vector<uint32_t> targets;
};

// One guest entry and the code it reaches, in address order.
struct Function {
  uint32_t entry = 0;
  std::set<uint32_t> insns;   // addresses of instructions in this function
  std::set<uint32_t> labels;  // internal branch targets
  std::set<uint32_t> loop_headers;
  std::map<uint32_t, SwitchTable> switches;  // by address of the jump
  std::set<uint32_t> calls;                  // targets of its direct calls
  // Entries that a JMP of this function reaches with flags a consumer there still
  // reads: the jump keeps this function's own copy of the code instead of becoming a
  // tail transfer, which would lose the flags.
  std::set<uint32_t> flag_jumps;
  bool frame_publishing = false;
};

class Discovery {
 public:
  Discovery(const xbe::Image& img, Decoder& dec) : img_(img), dec_(dec) {}

  std::set<uint32_t> entries;
  std::set<uint32_t> stubs;
  std::map<uint32_t, Function> functions;
  std::set<std::pair<uint32_t, uint32_t>> switch_ranges;  // [table, table + 4n)

  // Discovers entries from the roots until a round changes none: the code each entry
  // reaches, the calls it makes, shared jump targets, and code addresses in immediates
  // and data words that are plausible entries (see plausible_entry).
  void run(const std::vector<uint32_t>& roots);

 private:
  // What exploring one entry found besides its Function record, kept so that a later
  // round can take the record as it is when nothing it depended on changed.
  struct Trace {
    std::vector<std::pair<uint32_t, bool>> entry_checks;  // jump targets tested, and whether each was an entry
    std::vector<std::pair<uint32_t, uint32_t>> jumps;     // code targets of jumps and branches, with the jump
    std::vector<uint32_t> stubs;                          // targets outside the code
    std::vector<uint32_t> candidates;                     // code addresses in immediates
    std::vector<std::pair<uint32_t, uint32_t>> switch_ranges;
  };
  const xbe::Image& img_;
  Decoder& dec_;
  std::map<uint32_t, Trace> traces_;  // by entry, from its latest exploration
  struct JumpSource {
    uint32_t target, function, jump;
    auto operator<=>(const JumpSource&) const = default;
  };
  std::vector<JumpSource> jump_sources_;  // every jump of this round's functions to code
  std::set<uint32_t> candidates_;         // code addresses in immediates and data words, this round
  std::set<uint32_t> probed_;             // data-word targets whose switch tables were looked for
  // Instruction starts the code was followed to, every round so far, one flag per
  // byte of the code range.
  uint32_t boundary_low_ = 0;
  std::vector<bool> boundary_;
  // The entries again, one flag per byte of the code range, for the many tests of
  // exploring (an address outside the range is looked up in the set).
  std::vector<bool> entry_flag_;
  void set_entries(const std::set<uint32_t>& e);
  void add_entry(uint32_t a);
  bool is_entry(uint32_t a) const;
  void mark_boundary(uint32_t a);
  bool is_boundary(uint32_t a) const;
  bool in_switch_table(uint32_t a) const;
  // Finds the switch tables in the code that an address reaches (its jumps and
  // branches, not its calls) and records them among the switch ranges.
  void probe_switches(uint32_t e);

  void add_entry_candidate(uint32_t a);
  // A constant that points into the code is an entry when it is an instruction
  // boundary known from other discovery, or when decoding from it agrees with the
  // code around it: it reaches a known boundary, or a return or jump, without an
  // undecodable instruction and without landing inside a known instruction. Words of
  // a switch table recognised since are not candidates at all.
  bool plausible_entry(uint32_t a);
  // Code pointers in the data sections, outside the recognised switch tables; the
  // tables of the functions that data words point to are recognised first.
  void scan_data_pointers();
  // Recognises JMP [index*4 + table] bounded by an earlier CMP index, imm and JA.
  bool find_switch(Function& f, const Insn& j, SwitchTable* out);
  // True when code from `a` may test an arithmetic flag before defining it again, on
  // some path short of a call, a return or an indirect jump (no flag survives those);
  // a search that runs out of its bound counts as a read.
  bool flags_read_from(uint32_t a);
  // Follows one entry's code by recursive descent into its Function record.
  void explore(uint32_t e);
};

}  // namespace plov::translate
