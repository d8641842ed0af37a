/*
 * Rewrites a SPIR-V module so that uniform-block integers deciding its control flow become
 * specialization constants, and tracks the values those integers have at each draw. In the first
 * half, scan() indexes the module, locate() resolves each load to a binding and byte offset, and
 * Reach keeps the loads whose values steer something; specialize_steering_reads() then builds a
 * new word stream around the replacements. In the second half, a Stage reads its shader's integers
 * from the bound buffers and reports changes, and SteeringValues joins the two stages into one
 * array.
 */
#include "steering_constants.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "buffer.h"
#include "context_state.h"
#include "shader.h"

namespace plov::d3d11 {
namespace {

enum : uint32_t {
  kOpLine = 8,
  kOpTypeBool = 20,
  kOpTypeInt = 21,
  kOpTypeVector = 23,
  kOpTypeArray = 28,
  kOpTypeStruct = 30,
  kOpTypePointer = 32,
  kOpConstant = 43,
  kOpSpecializationConstant = 50,
  kOpSpecializationConstantComposite = 51,
  kOpFunction = 54,
  kOpFunctionEnd = 56,
  kOpVariable = 59,
  kOpLoad = 61,
  kOpStore = 62,
  kOpCopyMemory = 63,
  kOpCopyMemorySized = 64,
  kOpAccessChain = 65,
  kOpInBoundsAccessChain = 66,
  kOpPtrAccessChain = 67,
  kOpInBoundsPtrAccessChain = 70,
  kOpDecorate = 71,
  kOpMemberDecorate = 72,
  kOpDecorationGroup = 73,
  kOpVectorExtractDynamic = 77,
  kOpVectorInsertDynamic = 78,
  kOpCopyObject = 83,
  kOpSelect = 169,
  kOpIEqual = 170,
  kOpLoopMerge = 246,
  kOpSelectionMerge = 247,
  kOpLabel = 248,
  kOpBranch = 249,
  kOpBranchConditional = 250,
  kOpSwitch = 251,
  kOpKill = 252,
  kOpReturn = 253,
  kOpReturnValue = 254,
  kOpUnreachable = 255,
  kOpNoLine = 317,
  kDecorationSpecId = 1,
  kDecorationBlock = 2,
  kDecorationArrayStride = 6,
  kDecorationBinding = 33,
  kDecorationOffset = 35,
  kStorageUniform = 2,
};

// Instructions of a function body that produce no result.
bool has_no_result(uint32_t op) {
  switch (op) {
    case kOpLine:
    case kOpNoLine:
    case kOpStore:
    case kOpCopyMemory:
    case kOpCopyMemorySized:
    case kOpLoopMerge:
    case kOpSelectionMerge:
    // A label has a result id but no result type, so it lacks the type and result words that
    // callers read from other instructions.
    case kOpLabel:
    case kOpBranch:
    case kOpBranchConditional:
    case kOpSwitch:
    case kOpKill:
    case kOpReturn:
    case kOpReturnValue:
    case kOpUnreachable:
    case kOpFunctionEnd:
    case 0:     // OpNop
    case 99:    // OpImageWrite
    case 218:   // OpEmitVertex
    case 219:   // OpEndPrimitive
    case 224:   // OpControlBarrier
    case 225:   // OpMemoryBarrier
    case 228:   // OpAtomicStore
    case 4416:  // OpTerminateInvocation
    case 5380:  // OpDemoteToHelperInvocation
      return true;
    default:
      return false;
  }
}

// A load of a 32-bit integer (or a vector of them) out of a uniform block.
struct Candidate {
  size_t at = 0;  // word position of the load
  uint32_t type = 0, result = 0, pointer = 0;
  uint32_t binding = 0;
  uint32_t offset = 0;      // of the first component (of element 0 when indexed at run time)
  uint32_t components = 1;  // 1 for a scalar
  uint32_t scalar_type = 0;
  uint32_t index = 0;  // the run-time array index, 0 when the offset is known
  uint32_t stride = 0, length = 0;
};

// Lookup tables over one module, keyed by SPIR-V id and filled by scan() in a single pass.
// specialize_steering_reads() later adds the plain constants and the bool type it creates, so that
// neither is declared twice.
struct Module {
  std::unordered_map<uint32_t, std::pair<uint32_t, bool>> ints;           // type -> (width, signed)
  std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> vectors;    // type -> (component, count)
  std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> arrays;     // type -> (element, length id)
  std::unordered_map<uint32_t, std::vector<uint32_t>> structs;            // type -> member types
  std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> pointers;   // type -> (storage, pointee)
  std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> constants;  // id -> (type, 32-bit value)
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> constant_ids;         // (type, value) -> id
  std::unordered_map<uint32_t, uint32_t> bindings, strides, result_types;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> member_offsets;
  std::unordered_set<uint32_t> blocks;
  std::unordered_map<uint32_t, uint32_t> block_variables;      // variable -> block struct
  std::unordered_map<uint32_t, std::vector<uint32_t>> chains;  // access chain result -> base, indices
  uint32_t bool_type = 0;
  uint32_t next_free_id = 0;  // first SpecId no specialization constant of the module uses
  // Word positions; 0 means not found, which is unambiguous because instructions start at word 5.
  size_t first_annotation = 0, first_function = 0;
};

// Fails on a malformed length, and also when the module has no annotation or no function, since
// those two positions are where the new instructions are inserted. One pass is enough because
// SPIR-V puts decorations before types, and types before the variables that use them.
bool scan(const std::vector<uint32_t>& words, Module* m) {
  for (size_t i = 5; i < words.size();) {
    const uint32_t n = words[i] >> 16, op = words[i] & 0xFFFF;
    // A word count of 0 would leave i where it is and loop forever. Later walks over the same
    // words rely on this check and do not repeat it.
    if (n == 0 || i + n > words.size()) return false;
    const uint32_t* w = &words[i];
    if ((op == kOpDecorate || op == kOpMemberDecorate || op == kOpDecorationGroup) && !m->first_annotation)
      m->first_annotation = i;
    if (op == kOpFunction && !m->first_function) m->first_function = i;
    if (op == kOpDecorate && n >= 3) {
      if (w[2] == kDecorationBlock) m->blocks.insert(w[1]);
      if (w[2] == kDecorationBinding && n >= 4) m->bindings[w[1]] = w[3];
      if (w[2] == kDecorationArrayStride && n >= 4) m->strides[w[1]] = w[3];
      // With SpecIds 0 and 3 in the module this ends at 4: gaps are not filled, so the new ids
      // form one unbroken run.
      if (w[2] == kDecorationSpecId && n >= 4) m->next_free_id = std::max(m->next_free_id, w[3] + 1);
    }
    if (op == kOpMemberDecorate && n >= 5 && w[3] == kDecorationOffset) m->member_offsets[{w[1], w[2]}] = w[4];
    if (op == kOpTypeBool && n == 2) m->bool_type = w[1];
    if (op == kOpTypeInt && n == 4) m->ints[w[1]] = {w[2], w[3] != 0};
    if (op == kOpTypeVector && n == 4) m->vectors[w[1]] = {w[2], w[3]};
    if (op == kOpTypeArray && n == 4) m->arrays[w[1]] = {w[2], w[3]};
    if (op == kOpTypeStruct && n >= 2) m->structs[w[1]].assign(w + 2, w + n);
    if (op == kOpTypePointer && n == 4) m->pointers[w[1]] = {w[2], w[3]};
    if (op == kOpConstant && n == 4) {
      m->constants[w[2]] = {w[1], w[3]};
      m->constant_ids.emplace(std::pair{w[1], w[3]}, w[2]);
    }
    if (op == kOpVariable && n >= 4 && w[3] == kStorageUniform) {
      auto p = m->pointers.find(w[1]);
      if (p != m->pointers.end() && m->blocks.count(p->second.second)) m->block_variables[w[2]] = p->second.second;
    }
    if ((op == kOpAccessChain || op == kOpInBoundsAccessChain) && n >= 4) m->chains[w[2]].assign(w + 3, w + n);
    // Covers results computed inside functions only. An index defined at module level, such as a
    // specialization constant, has no entry here, and locate() turns it down for that reason.
    if (m->first_function && n >= 3 && !has_no_result(op) && op != kOpFunction) m->result_types[w[2]] = w[1];
    i += n;
  }
  return m->first_annotation && m->first_function;
}

bool is_int32(const Module& m, uint32_t type) {
  auto t = m.ints.find(type);
  return t != m.ints.end() && t->second.first == 32;
}

// The place of a load in its block, when it is one of a steering candidate's.
bool locate(const Module& m, const uint32_t* w, Candidate* c) {
  // The load has to go through an access chain whose base is the block variable itself; a chain
  // built on another chain is not followed.
  auto chain = m.chains.find(w[3]);
  if (chain == m.chains.end()) return false;
  auto var = m.block_variables.find(chain->second[0]);
  if (var == m.block_variables.end()) return false;
  auto binding = m.bindings.find(var->first);
  if (binding == m.bindings.end()) return false;
  c->type = w[1];
  c->result = w[2];
  c->pointer = w[3];
  c->binding = binding->second;
  uint32_t type = var->second;
  uint32_t offset = 0;
  // Walks the indices from the block inwards, adding up bytes and narrowing the type. Member 2 at
  // offset 32, then element 3 of an array with stride 16, then component 1 of a vector gives 32 +
  // 48 + 4 = 84. Types without a table here, matrices among them, end the search.
  for (size_t k = 1; k < chain->second.size(); ++k) {
    const uint32_t index = chain->second[k];
    auto constant = m.constants.find(index);
    const bool known = constant != m.constants.end();
    if (auto s = m.structs.find(type); s != m.structs.end()) {
      if (!known || constant->second.second >= s->second.size()) return false;
      auto o = m.member_offsets.find({type, constant->second.second});
      if (o == m.member_offsets.end()) return false;
      offset += o->second;
      type = s->second[constant->second.second];
    } else if (auto a = m.arrays.find(type); a != m.arrays.end()) {
      auto stride = m.strides.find(type);
      auto length = m.constants.find(a->second.second);
      if (stride == m.strides.end() || length == m.constants.end()) return false;
      if (known) {
        if (constant->second.second >= length->second.second) return false;
        offset += constant->second.second * stride->second;
      } else {
        // One index known only at run time, into a short array.
        if (c->index || length->second.second > 16 || length->second.second == 0) return false;
        // Besides checking the type, this guarantees that result_types has an entry for the index,
        // which specialize_steering_reads() later fetches with at().
        if (!is_int32(m, m.result_types.count(index) ? m.result_types.at(index) : 0)) return false;
        c->index = index;
        c->stride = stride->second;
        c->length = length->second.second;
      }
      type = a->second.first;
    } else if (auto v = m.vectors.find(type); v != m.vectors.end()) {
      if (!known || constant->second.second >= v->second.second || !is_int32(m, v->second.first)) return false;
      offset += 4 * constant->second.second;
      type = v->second.first;
    } else {
      return false;
    }
  }
  if (type != c->type) return false;
  c->offset = offset;
  if (is_int32(m, type)) {
    c->scalar_type = type;
    c->components = 1;
    return true;
  }
  auto v = m.vectors.find(type);
  // A whole vector is picked among others only by a select per component: left to the buffer.
  if (v == m.vectors.end() || !is_int32(m, v->second.first) || c->index) return false;
  c->scalar_type = v->second.first;
  c->components = v->second.second;
  return true;
}

// Whether a value reaches a branch, a switch, a select's condition or an
// index, through the results computed from it and the variables it is stored in.
class Reach {
 public:
  // Builds the graph that steers() walks: users_ leads from a value to what is computed from it or
  // the pointer it is stored through, and steering_ holds the ids that decide something.
  Reach(const std::vector<uint32_t>& words, size_t first_function) {
    for (size_t i = first_function; i < words.size(); i += words[i] >> 16) {
      const uint32_t n = words[i] >> 16, op = words[i] & 0xFFFF;
      const uint32_t* w = &words[i];
      if (op == kOpStore && n >= 3) {
        users_[w[2]].push_back(w[1]);  // the value taints the pointer it is stored through
        continue;
      }
      if (op == kOpAccessChain || op == kOpInBoundsAccessChain || op == kOpPtrAccessChain ||
          op == kOpInBoundsPtrAccessChain) {
        for (uint32_t k = 4; k < n; ++k) steering_.insert(w[k]);
        // A base is defined before the chains built on it, so its root is already resolved and a
        // chain of chains maps straight to the variable.
        if (n >= 4) roots_[w[2]] = roots_.count(w[3]) ? roots_[w[3]] : w[3];
      }
      if (op == kOpBranchConditional && n >= 2) steering_.insert(w[1]);
      if (op == kOpSwitch && n >= 2) steering_.insert(w[1]);
      if (op == kOpSelect && n >= 4) steering_.insert(w[3]);
      if (op == kOpVectorExtractDynamic && n >= 5) steering_.insert(w[4]);
      if (op == kOpVectorInsertDynamic && n >= 6) steering_.insert(w[5]);
      if (has_no_result(op) || n < 3 || op == kOpFunction) continue;
      // Operand words are not sorted into ids and literals; a literal that happens to equal an id
      // adds an edge and removes none.
      for (uint32_t k = 3; k < n; ++k) users_[w[k]].push_back(w[2]);
    }
  }
  // Follows the graph with a worklist; seen keeps loops in it from running forever. If value 40 is
  // stored through chain 50 into variable 12, the walk goes from 40 to 50 and 12, and from 12 to
  // the loads and other chains of that variable, even those at another element. Order of execution
  // is ignored.
  bool steers(uint32_t value) {
    std::unordered_set<uint32_t> seen{value};
    std::vector<uint32_t> work{value};
    while (!work.empty()) {
      const uint32_t v = work.back();
      work.pop_back();
      if (steering_.count(v)) return true;
      auto add = [&](uint32_t id) {
        if (seen.insert(id).second) work.push_back(id);
      };
      if (auto u = users_.find(v); u != users_.end())
        for (uint32_t id : u->second) {
          add(id);
          // A value stored through a pointer reaches every load of its variable.
          if (auto r = roots_.find(id); r != roots_.end()) add(r->second);
        }
    }
    return false;
  }

 private:
  std::unordered_map<uint32_t, std::vector<uint32_t>> users_;
  std::unordered_map<uint32_t, uint32_t> roots_;
  std::unordered_set<uint32_t> steering_;
};

}  // namespace

// The input words stay untouched until the new stream is complete, so each early return leaves the
// module as it was. first_id is written on success only.
bool specialize_steering_reads(std::vector<uint32_t>& words, std::vector<SteeringRead>* reads, uint32_t* first_id) {
  reads->clear();
  if (words.size() < 5) return false;
  Module m;
  if (!scan(words, &m) || m.block_variables.empty()) return false;
  std::vector<Candidate> candidates;
  for (size_t i = m.first_function; i < words.size(); i += words[i] >> 16)
    if ((words[i] & 0xFFFF) == kOpLoad && (words[i] >> 16) >= 4) {
      Candidate c;
      c.at = i;
      if (locate(m, &words[i], &c)) candidates.push_back(c);
    }
  if (candidates.empty()) return false;
  Reach reach(words, m.first_function);
  // Filtering comes before any constant is made, so loads that steer nothing use up none of the
  // limited reads.
  std::erase_if(candidates, [&](const Candidate& c) { return !reach.steers(c.result); });
  if (candidates.empty()) return false;

  // Word 3 of the header is the id bound, one above the highest id in use, so counting up from it
  // yields fresh ids. The final value has to go back into the header.
  uint32_t bound = words[3];
  std::vector<uint32_t> globals, decorations;
  auto emit = [](std::vector<uint32_t>& out, std::initializer_list<uint32_t> instruction) {
    out.push_back(uint32_t(instruction.size()) << 16 | *instruction.begin());
    out.insert(out.end(), instruction.begin() + 1, instruction.end());
  };
  // One specialization constant per (binding, offset, type).
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint32_t> made;
  // Returns 0, which is no valid id, once the limit is reached. Constants already made are still
  // handed out after that, so a later load of the same integers can succeed. An integer read both
  // as signed and as unsigned takes two entries, because a constant has one type.
  auto constant_for = [&](uint32_t binding, uint32_t offset, uint32_t type) -> uint32_t {
    auto [it, added] = made.try_emplace({binding, offset, type}, 0);
    if (added) {
      if (reads->size() == kMaxSteeringReads) {
        made.erase(it);
        return 0;
      }
      it->second = bound++;
      emit(globals, {kOpSpecializationConstant, type, it->second, 0});
      // Has to come before the push_back: the size of reads is still this entry's own position,
      // which is what ties a SpecId to its read.
      emit(decorations, {kOpDecorate, it->second, kDecorationSpecId, m.next_free_id + uint32_t(reads->size())});
      reads->push_back({binding, offset});
    }
    return it->second;
  };
  auto plain_constant = [&](uint32_t type, uint32_t value) {
    auto [it, added] = m.constant_ids.try_emplace({type, value}, 0);
    if (added) {
      it->second = bound++;
      emit(globals, {kOpConstant, type, it->second, value});
    }
    return it->second;
  };
  // What replaces each load: words to put in its place.
  std::unordered_map<size_t, std::vector<uint32_t>> replacement;
  for (const Candidate& c : candidates) {
    std::vector<uint32_t>& out = replacement[c.at];
    if (!c.index) {
      uint32_t parts[4];
      bool all = true;
      for (uint32_t k = 0; k < c.components; ++k)
        all &= (parts[k] = constant_for(c.binding, c.offset + 4 * k, c.scalar_type)) != 0;
      // One missing component leaves the whole load in place. Components that did get a constant
      // keep it and their entry in reads, so the numbering of SpecIds is undisturbed.
      if (!all) {
        replacement.erase(c.at);
        continue;
      }
      uint32_t value = parts[0];
      if (c.components > 1) {
        value = bound++;
        globals.push_back((3 + c.components) << 16 | kOpSpecializationConstantComposite);
        globals.insert(globals.end(), {c.type, value});
        globals.insert(globals.end(), parts, parts + c.components);
      }
      // Reusing the load's result id means that no instruction using the value has to change.
      emit(out, {kOpCopyObject, c.type, c.result, value});
      continue;
    }
    std::vector<uint32_t> elements;
    for (uint32_t k = 0; k < c.length; ++k) {
      const uint32_t id = constant_for(c.binding, c.offset + k * c.stride, c.type);
      if (!id) break;
      elements.push_back(id);
    }
    if (elements.size() != c.length) {
      replacement.erase(c.at);
      continue;
    }
    // SPIR-V forbids declaring the same non-aggregate type twice, so a bool type is added only if
    // the module has none, and then remembered for the next candidate.
    if (!m.bool_type) {
      m.bool_type = bound++;
      emit(globals, {kOpTypeBool, m.bool_type});
    }
    const uint32_t index_type = m.result_types.at(c.index);
    // The buffer's own value stands for an index past the array.
    uint32_t value = bound++;
    emit(out, {kOpLoad, c.type, value, c.pointer});
    // Builds a chain of selects, each falling back on the one before. For length 2 it is a =
    // (index == 0 ? e0 : loaded), then result = (index == 1 ? e1 : a). The last select takes the
    // load's own id, and an index of 5 matches nothing and yields the loaded value.
    for (uint32_t k = 0; k < c.length; ++k) {
      const uint32_t is_k = bound++, picked = k + 1 == c.length ? c.result : bound++;
      emit(out, {kOpIEqual, m.bool_type, is_k, c.index, plain_constant(index_type, k)});
      emit(out, {kOpSelect, c.type, picked, is_k, elements[k], value});
      value = picked;
    }
  }
  if (reads->empty() || replacement.empty()) {
    reads->clear();
    return false;
  }
  std::vector<uint32_t> out(words.begin(), words.begin() + 5);
  out.reserve(words.size() + globals.size() + decorations.size() + 64 * replacement.size());
  for (size_t i = 5; i < words.size();) {
    const uint32_t n = words[i] >> 16;
    // SPIR-V fixes the order of sections: decorations go with the existing annotations, ahead of
    // the ids they name, while constants follow the types they use and precede the first function.
    if (i == m.first_annotation) out.insert(out.end(), decorations.begin(), decorations.end());
    if (i == m.first_function) out.insert(out.end(), globals.begin(), globals.end());
    if (auto r = replacement.find(i); r != replacement.end()) {
      out.insert(out.end(), r->second.begin(), r->second.end());
    } else {
      out.insert(out.end(), words.begin() + i, words.begin() + i + n);
    }
    i += n;
  }
  out[3] = bound;
  words = std::move(out);
  *first_id = m.next_free_id;
  return true;
}

// Tries the remembered byte span first and reads the integers one by one only if that fails. A
// stage without usable values has a null shader, and losing the values counts as a change only if
// there were some.
bool SteeringValues::Stage::update(const StageState* stage) {
  const ShaderCore* core = stage ? stage->core : nullptr;
  if (!core || core->steering.empty()) {
    const bool changed = shader != nullptr;
    shader = nullptr;
    span_bytes = 0;
    return changed;
  }
  // The span's slot and range come from one shader's steering list, so both the pointer and the
  // code identity must match. The buffer may be a different one from last time: only its size and
  // bytes matter.
  if (shader == core && span_bytes && span_code == core->code_id) {
    Buffer* b = as_buffer(stage->constants[span_slot].get());
    if (b && b->host() && b->cpu_contents() && span_begin + span_bytes <= b->desc().ByteWidth &&
        std::memcmp(span, b->data() + span_begin, span_bytes) == 0)
      return false;
  }
  uint32_t now[kMaxSteeringReads];
  const uint32_t n = uint32_t(core->steering.size());
  bool known = true, one_slot = true;
  uint32_t slot = ~0u, size = 0, first = ~0u, end = 0;
  const uint8_t* contents = nullptr;
  for (uint32_t k = 0; k < n && known; ++k) {
    const ShaderCore::Steering& r = core->steering[k];
    // The buffer is looked up again only when the slot changes from one read to the next. Slots 0,
    // 0, 1 clear one_slot at the third read, because slot then already holds a real number.
    if (r.slot != slot) {
      one_slot = one_slot && slot == ~0u;
      slot = r.slot;
      Buffer* b = as_buffer(stage->constants[slot].get());
      known = b && b->host() && b->cpu_contents();
      contents = known ? b->data() : nullptr;
      size = known ? b->desc().ByteWidth : 0;
    }
    known = known && r.offset + 4 <= size;
    if (known) std::memcpy(&now[k], contents + r.offset, 4);
    first = std::min(first, r.offset);
    end = std::max(end, r.offset + 4);
  }
  // Dropped before anything else, so that a failed read or one over several buffers cannot leave
  // an old span behind.
  span_bytes = 0;
  if (!known) {
    const bool changed = shader != nullptr;
    shader = nullptr;
    return changed;
  }
  // Reads at offsets 16 and 76 give a span from 16 to 80, 64 bytes. It is stored even if the
  // values turn out equal below, so unrelated bytes changing between them cost one full read and
  // not one per draw.
  if (one_slot && end - first <= kMaxSpan) {
    span_slot = slot;
    span_begin = first;
    span_bytes = end - first;
    span_code = core->code_id;
    std::memcpy(span, contents + first, span_bytes);
  }
  if (shader == core && count == n && std::memcmp(values, now, n * 4) == 0) return false;
  shader = core;
  count = n;
  std::memcpy(values, now, n * 4);
  return true;
}

bool SteeringValues::update(const StageState* vs, const StageState& ps) {
  // Both stages are updated before either result is tested; a short-circuited call would leave the
  // pixel stage with stale values.
  const bool changed_vs = stages[0].update(vs);
  const bool changed_ps = stages[1].update(&ps);
  if (!changed_vs && !changed_ps) return false;
  const Stage &v = stages[0], &p = stages[1];
  vertex = v.shader;
  shader = p.shader;
  // A stage keeps its old count when its values become unknown, so the count is used only with a
  // non-null shader. With 3 vertex and 2 pixel values the pixel ones land at 3 and 4; a new vertex
  // count moves them, which is why both parts are copied again.
  vertex_count = v.shader ? v.count : 0;
  count = vertex_count + (p.shader ? p.count : 0);
  std::memcpy(values, v.values, 4 * vertex_count);
  std::memcpy(values + vertex_count, p.values, 4 * (count - vertex_count));
  return true;
}

// Comparing the split as well tells 2 + 1 values from 1 + 2 with the same numbers. The shader
// pointers are not compared here.
bool SteeringValues::same(const SteeringValues& o) const {
  return vertex_count == o.vertex_count && count == o.count && std::memcmp(values, o.values, 4 * count) == 0;
}

}  // namespace plov::d3d11
