#include "discovery.h"

#include <algorithm>
#include <iterator>

namespace plov::translate {

void Discovery::run(const std::vector<uint32_t>& roots) {
  const uint32_t low = img_.code_low(), high = img_.code_high();
  if (low < high) {
    boundary_low_ = low;
    boundary_.assign(high - low, false);
  }
  std::set<uint32_t> strong;  // roots and call targets: entries whatever else is known
  for (uint32_t r : roots)
    if (dec_.code_at(r)) strong.insert(r);
  set_entries(strong);
  std::map<uint32_t, Function> previous;  // the last round's records, by entry
  auto explore_all = [&] {
    previous = std::move(functions);
    functions.clear();
    // The entries not explored yet, lowest first; exploring one adds only its call
    // targets to the entries. An entry explored in an earlier round keeps its record
    // when every jump target it tested is still an entry or still none: exploring it
    // again would follow the same code.
    std::set<uint32_t> pending(entries.begin(), entries.end());
    // Entries explored this round: a flag per byte of the code range, a set outside it.
    std::vector<bool> done_flags(boundary_.size(), false);
    std::set<uint32_t> done_outside;
    auto done = [&](uint32_t a) {
      const uint32_t o = a - boundary_low_;
      return o < done_flags.size() ? (bool)done_flags[o] : done_outside.count(a) != 0;
    };
    auto mark_done = [&](uint32_t a) {
      const uint32_t o = a - boundary_low_;
      if (o >= done_flags.size()) return done_outside.insert(a).second;
      if (done_flags[o]) return false;
      done_flags[o] = true;
      return true;
    };
    while (!pending.empty()) {
      uint32_t e = *pending.begin();
      pending.erase(pending.begin());
      if (!mark_done(e)) continue;
      auto old = previous.find(e);
      auto trace = traces_.find(e);
      bool same = old != previous.end() && trace != traces_.end();
      if (same)
        for (const auto& [t, was_entry] : trace->second.entry_checks)
          if (is_entry(t) != was_entry) {
            same = false;
            break;
          }
      if (same) {
        for (uint32_t t : old->second.calls) add_entry(t);
        functions[e] = std::move(old->second);
      } else {
        explore(e);
        // Every instruction start that the code was followed to.
        for (uint32_t a : functions[e].insns) mark_boundary(a);
      }
      for (uint32_t n : functions[e].calls)
        if (!done(n)) pending.insert(n);
    }
    // What the functions reach besides their own code.
    stubs.clear();
    jump_sources_.clear();
    candidates_.clear();
    for (const auto& [e, f] : functions) {
      const Trace& tr = traces_[e];
      stubs.insert(tr.stubs.begin(), tr.stubs.end());
      for (const auto& [target, from] : tr.jumps) jump_sources_.push_back({target, e, from});
      candidates_.insert(tr.candidates.begin(), tr.candidates.end());
      switch_ranges.insert(tr.switch_ranges.begin(), tr.switch_ranges.end());
    }
  };
  for (int round = 0;; ++round) {
    const std::set<uint32_t> before = entries;
    explore_all();
    if (round == 64) break;  // the functions stay those of the entries explored last
    // The next round's entries: the roots, the call targets, the jump targets shared by
    // several functions, and the constants and data words that pass as code addresses
    // now that this round's switch tables and instruction boundaries are known.
    std::set<uint32_t> next = strong;
    for (const auto& [e, f] : functions)
      for (uint32_t t : f.calls) next.insert(t);
    // A jump target shared by several functions is an entry of its own (a shared
    // epilogue, for example): two different jumps reach it from two functions, and
    // neither jump is part of the other function's copy of the code (a function that
    // falls into another holds copies of that one's jumps).
    std::sort(jump_sources_.begin(), jump_sources_.end());
    for (size_t g = 0; g < jump_sources_.size();) {
      // The sources of one target, [g, end).
      const uint32_t target = jump_sources_[g].target;
      size_t end = g;
      while (end < jump_sources_.size() && jump_sources_[end].target == target) ++end;
      bool shared = false;
      for (size_t a = g; a < end && !shared; ++a)
        for (size_t b = a + 1; b < end && !shared; ++b) {
          const JumpSource &x = jump_sources_[a], &y = jump_sources_[b];
          shared = x.function != y.function && x.jump != y.jump && !functions[y.function].insns.count(x.jump) &&
                   !functions[x.function].insns.count(y.jump);
        }
      if (shared) next.insert(target);
      g = end;
    }
    scan_data_pointers();
    for (uint32_t c : candidates_)
      if (plausible_entry(c)) next.insert(c);
    if (next == before) break;
    set_entries(next);
    // When this round's functions are exactly the next round's entries and every jump
    // target they tested keeps its standing, the next round would take every record
    // as it is and find the same entries again: discovery is done.
    bool settled = functions.size() == next.size();
    for (auto f = functions.begin(); settled && f != functions.end(); ++f) {
      settled = is_entry(f->first);
      for (const auto& [t, was_entry] : traces_[f->first].entry_checks)
        if (is_entry(t) != was_entry) settled = false;
    }
    if (settled) break;
  }
}

void Discovery::set_entries(const std::set<uint32_t>& e) {
  entries = e;
  entry_flag_.assign(boundary_.size(), false);
  for (uint32_t a : entries)
    if (const uint32_t o = a - boundary_low_; o < entry_flag_.size()) entry_flag_[o] = true;
}

void Discovery::add_entry(uint32_t a) {
  if (const uint32_t o = a - boundary_low_; o < entry_flag_.size()) {
    if (entry_flag_[o]) return;  // already in the set
    entry_flag_[o] = true;
  }
  entries.insert(a);
}

bool Discovery::is_entry(uint32_t a) const {
  const uint32_t o = a - boundary_low_;
  return o < entry_flag_.size() ? entry_flag_[o] : entries.count(a) != 0;
}

void Discovery::mark_boundary(uint32_t a) {
  if (const uint32_t o = a - boundary_low_; o < boundary_.size()) boundary_[o] = true;
}

bool Discovery::is_boundary(uint32_t a) const {
  const uint32_t o = a - boundary_low_;
  return o < boundary_.size() && boundary_[o];
}

void Discovery::add_entry_candidate(uint32_t a) {
  if (dec_.code_at(a)) candidates_.insert(a);
}

bool Discovery::plausible_entry(uint32_t a) {
  if (is_boundary(a)) return true;
  // Inside an instruction that other discovery decoded: the nearest instruction start
  // below (an instruction is at most 15 bytes long) reaches past the address.
  for (uint32_t back = 1; back < 15 && back <= a - boundary_low_; ++back)
    if (is_boundary(a - back)) {
      if (a < dec_.at(a - back)->next()) return false;
      break;
    }
  // Linear decoding from the address must meet a known instruction boundary or end
  // the way code ends (a return or a jump) without an undecodable instruction and
  // without running into the middle of an instruction known from other discovery.
  for (int n = 0; n < 64; ++n) {
    if (!img_.is_executable(a)) return false;
    if (n > 0 && is_boundary(a)) return true;
    const Insn* i = dec_.at(a);
    if (!i->valid) return false;
    for (uint32_t b = a + 1; b < i->next(); ++b)
      if (is_boundary(b)) return false;
    const ZydisMnemonic m = i->m();
    if (m == ZYDIS_MNEMONIC_RET || m == ZYDIS_MNEMONIC_JMP) return true;
    a = i->next();
  }
  return true;
}

bool Discovery::in_switch_table(uint32_t a) const {
  auto r = switch_ranges.upper_bound({a, 0xFFFFFFFFu});
  for (int back = 0; back < 4 && r != switch_ranges.begin(); ++back) {
    --r;
    if (a >= r->first && a < r->second) return true;
  }
  return false;
}

void Discovery::scan_data_pointers() {
  const uint32_t low = img_.code_low(), high = img_.code_high();
  // The data words that point into the code, outside the switch tables known so far.
  std::vector<std::pair<uint32_t, uint32_t>> words;  // (word address, code address)
  for (const xbe::Section& s : img_.sections) {
    if (s.flags & xbe::section_executable) continue;
    for (uint32_t off = 0; off + 4 <= s.raw_size; off += 4) {
      const uint32_t a = s.virtual_address + off;
      if (in_switch_table(a)) continue;
      auto w = img_.u32_at(a);
      if (w && *w >= low && *w < high) words.push_back({a, *w});
    }
  }
  // A function that only a data word points to has not been followed yet, so its
  // switch tables are not known: they are found first, from every plausible new
  // address, so that their words are read as the case labels they are and not as
  // entries of their own.
  for (const auto& [a, w] : words)
    if (!functions.count(w) && probed_.insert(w).second && dec_.code_at(w) && plausible_entry(w)) probe_switches(w);
  for (const auto& [a, w] : words)
    if (!in_switch_table(a)) add_entry_candidate(w);
}

void Discovery::probe_switches(uint32_t e) {
  Function f;
  std::vector<uint32_t> work{e};
  while (!work.empty() && f.insns.size() < 4096) {
    uint32_t a = work.back();
    work.pop_back();
    while (f.insns.size() < 4096 && !f.insns.count(a) && img_.is_executable(a)) {
      const Insn* i = dec_.at(a);
      f.insns.insert(a);
      if (!i->valid) break;
      const ZydisMnemonic m = i->m();
      uint32_t t = 0;
      if (m == ZYDIS_MNEMONIC_RET) break;
      if (m == ZYDIS_MNEMONIC_JMP) {
        SwitchTable sw;
        if (relative_target(*i, &t)) {
          work.push_back(t);
        } else if (find_switch(f, *i, &sw)) {
          switch_ranges.insert({sw.table, sw.table + 4 * sw.count});
          work.insert(work.end(), sw.targets.begin(), sw.targets.end());
        }
        break;
      }
      if (is_jcc(m) && relative_target(*i, &t)) work.push_back(t);
      a = i->next();
    }
  }
}

bool Discovery::find_switch(Function& f, const Insn& j, SwitchTable* out) {
  if (j.visible() != 1 || j.op[0].type != ZYDIS_OPERAND_TYPE_MEMORY) return false;
  const auto& mem = j.op[0].mem;
  if (mem.base != ZYDIS_REGISTER_NONE || mem.index == ZYDIS_REGISTER_NONE || mem.scale != 4) return false;
  uint32_t table = (uint32_t)mem.disp.value;
  ZydisRegister index = mem.index;
  // The straight run of this function's instructions that ends at the jump.
  std::vector<const Insn*> back;
  auto it = f.insns.find(j.address);
  uint32_t expect = j.address;
  while (it != f.insns.begin() && back.size() < 8) {
    --it;
    const Insn* i = dec_.at(*it);
    if (!i->valid || i->next() != expect) break;
    back.insert(back.begin(), i);
    expect = i->address;
  }
  if (back.empty()) return false;
  // Optional index byte table: MOVZX index, byte [index2 + table1].
  uint32_t byte_table = 0;
  ZydisRegister bound_reg = index;
  size_t k = back.size();
  if (k >= 1 && back[k - 1]->m() == ZYDIS_MNEMONIC_MOVZX && back[k - 1]->op[1].type == ZYDIS_OPERAND_TYPE_MEMORY &&
      back[k - 1]->op[1].size == 8 && back[k - 1]->op[0].reg.value == index &&
      back[k - 1]->op[1].mem.base != ZYDIS_REGISTER_NONE && back[k - 1]->op[1].mem.index == ZYDIS_REGISTER_NONE) {
    byte_table = (uint32_t)back[k - 1]->op[1].mem.disp.value;
    bound_reg = back[k - 1]->op[1].mem.base;
  }
  for (size_t i = 1; i < back.size(); ++i) {
    const Insn& c = *back[i - 1];
    const Insn& ja = *back[i];
    if (ja.m() != ZYDIS_MNEMONIC_JNBE) continue;
    if (c.m() != ZYDIS_MNEMONIC_CMP || c.op[0].type != ZYDIS_OPERAND_TYPE_REGISTER || c.op[0].reg.value != bound_reg ||
        c.op[1].type != ZYDIS_OPERAND_TYPE_IMMEDIATE)
      continue;
    uint32_t bound = (uint32_t)c.op[1].imm.value.u + 1;
    if (bound == 0 || bound > 4096) return false;
    uint32_t count = bound;
    if (byte_table) {
      uint32_t most = 0;
      for (uint32_t b = 0; b < bound; ++b) {
        auto v = img_.byte_at(byte_table + b);
        if (!v) return false;
        most = std::max<uint32_t>(most, *v);
      }
      count = most + 1;
    }
    out->table = table;
    out->count = count;
    out->index = index;
    for (uint32_t n = 0; n < count; ++n) {
      auto t = img_.u32_at(table + 4 * n);
      if (!t || !dec_.code_at(*t)) return false;
      out->targets.push_back(*t);
    }
    return true;
  }
  return false;
}

bool Discovery::flags_read_from(uint32_t a) {
  constexpr ZydisAccessedFlagsMask arithmetic =
      ZYDIS_CPUFLAG_CF | ZYDIS_CPUFLAG_PF | ZYDIS_CPUFLAG_AF | ZYDIS_CPUFLAG_ZF | ZYDIS_CPUFLAG_SF | ZYDIS_CPUFLAG_OF;
  std::vector<std::pair<uint32_t, ZydisAccessedFlagsMask>> paths{{a, 0}};  // start, flags defined on the way
  std::set<std::pair<uint32_t, ZydisAccessedFlagsMask>> seen;
  for (int budget = 256; !paths.empty();) {
    auto [at, defined] = paths.back();
    paths.pop_back();
    while (true) {
      if (!seen.insert({at, defined}).second || !img_.is_executable(at)) break;
      if (--budget < 0) return true;
      const Insn* i = dec_.at(at);
      if (!i->valid || !i->in.cpu_flags) break;  // an undecodable instruction stops there
      const ZydisAccessedFlags& fl = *i->in.cpu_flags;
      if (fl.tested & arithmetic & ~defined) return true;
      defined |= (fl.modified | fl.set_0 | fl.set_1 | fl.undefined) & arithmetic;
      if (defined == arithmetic) break;
      const ZydisMnemonic m = i->m();
      if (m == ZYDIS_MNEMONIC_CALL || m == ZYDIS_MNEMONIC_RET) break;
      uint32_t t = 0;
      if (m == ZYDIS_MNEMONIC_JMP) {
        if (!relative_target(*i, &t)) break;
        at = t;
        continue;
      }
      if (is_jcc(m) && relative_target(*i, &t)) paths.push_back({t, defined});
      at = i->next();
    }
  }
  return false;
}

void Discovery::explore(uint32_t e) {
  Function f;
  f.entry = e;
  std::vector<uint32_t> work{e};
  // An unconditional jump to another entry is a tail transfer; a conditional branch
  // or a fall-through into another entry keeps its own copy of that code, so the
  // flags of this function stay with it.
  Trace tr;
  auto branch_to = [&](uint32_t from, uint32_t t, bool jump) {
    if (dec_.code_at(t)) tr.jumps.push_back({t, from});
    if (jump && t != e) {
      const bool entry = is_entry(t);
      tr.entry_checks.push_back({t, entry});
      if (entry) {
        if (!flags_read_from(t)) return;  // tail call
        f.flag_jumps.insert(t);
      }
    }
    if (!dec_.code_at(t)) {
      tr.stubs.push_back(t);
      return;
    }
    f.labels.insert(t);
    if (t <= from) f.loop_headers.insert(t);
    work.push_back(t);
  };
  while (!work.empty()) {
    uint32_t a = work.back();
    work.pop_back();
    while (true) {
      if (f.insns.count(a)) break;
      if (!img_.is_executable(a)) {
        tr.stubs.push_back(a);
        break;
      }
      const Insn* i = dec_.at(a);
      f.insns.insert(a);
      if (!i->valid) break;  // becomes a stop
      uint32_t t = 0;
      for (int k = 0; k < i->visible(); ++k) {
        const ZydisDecodedOperand& o = i->op[k];
        if (o.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && !o.imm.is_relative && o.size == 32 &&
            dec_.code_at((uint32_t)o.imm.value.u))
          tr.candidates.push_back((uint32_t)o.imm.value.u);
      }
      if (i->m() == ZYDIS_MNEMONIC_CALL) {
        if (relative_target(*i, &t)) {
          if (dec_.code_at(t)) {
            add_entry(t);
            f.calls.insert(t);
          } else {
            tr.stubs.push_back(t);
          }
        }
        a = i->next();
        continue;
      }
      if (i->m() == ZYDIS_MNEMONIC_RET) break;
      if (i->m() == ZYDIS_MNEMONIC_JMP) {
        if (relative_target(*i, &t)) {
          branch_to(a, t, true);
        } else {
          SwitchTable sw;
          if (find_switch(f, *i, &sw)) {
            for (uint32_t target : sw.targets) branch_to(a, target, false);
            tr.switch_ranges.push_back({sw.table, sw.table + 4 * sw.count});
            f.switches[a] = sw;
          }
        }
        break;
      }
      if (is_jcc(i->m()) && relative_target(*i, &t)) branch_to(a, t, false);
      a = i->next();
    }
  }
  // Frame-publishing: PUSH EBP; MOV EBP, ESP at the entry.
  const Insn* p0 = dec_.at(e);
  if (p0->valid && p0->m() == ZYDIS_MNEMONIC_PUSH && p0->op[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
      p0->op[0].reg.value == ZYDIS_REGISTER_EBP) {
    const Insn* p1 = dec_.at(p0->next());
    if (p1->valid && p1->m() == ZYDIS_MNEMONIC_MOV && p1->op[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
        p1->op[0].reg.value == ZYDIS_REGISTER_EBP && p1->op[1].type == ZYDIS_OPERAND_TYPE_REGISTER &&
        p1->op[1].reg.value == ZYDIS_REGISTER_ESP && f.insns.count(p1->address))
      f.frame_publishing = true;
  }
  functions[e] = std::move(f);
  traces_[e] = std::move(tr);
}

}  // namespace plov::translate
