// IPS, IPS32 and BPS patch appliers. Every offset and length read from a patch
// is checked before use; the output is bounded by kMaxPatchOutput.
#include "media_tools.h"

#include <cstdlib>
#include <cstring>

namespace launcher {
namespace {

// Growable output buffer owned until released to the caller.
class PatchOutput {
 public:
  // After release() has set data_ to null this frees nothing, so a failed applier can return at
  // any point and a successful one keeps its block.
  ~PatchOutput() { std::free(data_); }
  // Must run before reach(), whose doubling would never end from a capacity of 0. An empty request
  // therefore still gets one byte.
  bool init(const uint8_t* source, size_t size, size_t capacity) {
    data_ = static_cast<uint8_t*>(std::malloc(capacity ? capacity : 1));
    if (!data_) return false;
    capacity_ = capacity ? capacity : 1;
    if (size) std::memcpy(data_, source, size);
    size_ = size;
    return true;
  }
  // Makes the output at least `end` bytes long, zero-filling the new bytes.
  bool reach(size_t end) {
    if (end <= size_) return true;
    if (end > kMaxPatchOutput) return false;
    // Doubling keeps many small records from each causing a realloc: from 4096, an end of 10000
    // gives 16384. The block may be larger than kMaxPatchOutput, but size_ is not.
    if (end > capacity_) {
      size_t cap = capacity_;
      while (cap < end) cap *= 2;
      auto* grown = static_cast<uint8_t*>(std::realloc(data_, cap));
      // The old block stays valid and owned by data_ when realloc fails, so the destructor still
      // frees it.
      if (!grown) return false;
      data_ = grown;
      capacity_ = cap;
    }
    std::memset(data_ + size_, 0, end - size_);
    size_ = end;
    return true;
  }
  uint8_t* data() { return data_; }
  size_t size() const { return size_; }
  // Hands the malloc block to the caller, who must free it.
  void release(uint8_t** out, size_t* out_size) {
    *out = data_;
    *out_size = size_;
    data_ = nullptr;
  }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Clears the caller's outputs before any other check, so every later refusal leaves them null and
// zero.
bool clear_outputs(uint8_t** out, size_t* out_size) {
  if (!out || !out_size) return false;
  *out = nullptr;
  *out_size = 0;
  return true;
}

bool starts_with(const uint8_t* p, size_t size, const char* magic) {
  size_t n = std::strlen(magic);
  return size >= n && std::memcmp(p, magic, n) == 0;
}

// Reads one BPS number at *pos, which must stay before `limit`.
bool bps_number(const uint8_t* patch, size_t limit, size_t* pos, uint64_t* value) {
  // Seven bits per byte, lowest first; a set high bit ends the number. Each continuation also adds
  // the new place value, so no two encodings share a value: 0x80 is 0, while 0x00 0x80 is 0 + 128
  // = 128, and 0x7F 0x80 is 127 + 128 = 255.
  uint64_t result = 0, shift = 1;
  for (int i = 0; i < 10; ++i) {
    if (*pos >= limit) return false;
    uint8_t byte = patch[(*pos)++];
    uint64_t part = byte & 0x7F;
    // The product and both sums are tested before they are formed, because unsigned overflow would
    // wrap silently into a small, plausible number.
    if (part && shift > UINT64_MAX / part) return false;
    uint64_t add = part * shift;
    if (result > UINT64_MAX - add) return false;
    result += add;
    if (byte & 0x80) {
      *value = result;
      return true;
    }
    if (shift > (UINT64_MAX >> 7)) return false;
    shift <<= 7;
    if (result > UINT64_MAX - shift) return false;
    result += shift;
  }
  return false;
}

// The top byte is widened first: as an int, a byte of 0x80 or more shifted by 24 would not fit.
uint32_t read_le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

}  // namespace

int detect_patch_format(const uint8_t* patch, size_t size) {
  // Four bytes is the shortest magic, that of BPS; starts_with() compares lengths itself.
  if (!patch || size < 4) return kPatchNone;
  if (size >= 5 && starts_with(patch, size, "PATCH")) return kPatchIps;
  if (size >= 5 && starts_with(patch, size, "IPS32")) return kPatchIps32;
  if (starts_with(patch, size, "BPS1")) return kPatchBps;
  return kPatchNone;
}

// Copies the source, then lets each record overwrite or extend the copy. Nothing reaches the
// caller until the end marker is found.
bool apply_ips_patch(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
                     size_t* out_size) {
  if (!clear_outputs(out, out_size)) return false;
  if ((!source && source_size) || !patch || patch_size <= 4) return false;
  size_t width;
  const char* marker;
  // The least sizes are the five-byte magic plus the end marker: 5 + 3 = 8 and 5 + 4 = 9.
  if (starts_with(patch, patch_size, "PATCH") && patch_size >= 8) {
    width = 3;
    marker = "EOF";
  } else if (starts_with(patch, patch_size, "IPS32") && patch_size >= 9) {
    width = 4;
    marker = "EEOF";
  } else {
    return false;
  }
  if (source_size > kMaxPatchOutput) return false;
  PatchOutput output;
  if (!output.init(source, source_size, source_size ? source_size : 4096)) return false;
  // From here pos never exceeds patch_size, since each advance is preceded by a length check. That
  // is what keeps patch_size - pos from wrapping.
  size_t pos = 5;
  for (;;) {
    // A patch must end with its end marker: a cut-off patch is refused rather
    // than applied in part.
    if (patch_size - pos < width) return false;
    // The marker has the width of an offset and is tested first, so a record whose offset bytes
    // spell the marker is taken as the end.
    if (std::memcmp(patch + pos, marker, width) == 0) break;
    uint64_t offset = 0;
    // Offsets are big-endian: 00 01 02 is 258. The 64-bit type leaves room for adding a record
    // size to a four-byte offset.
    for (size_t i = 0; i < width; ++i) offset = offset << 8 | patch[pos + i];
    pos += width;
    if (patch_size - pos < 2) return false;
    size_t size = size_t(patch[pos]) << 8 | patch[pos + 1];
    pos += 2;
    if (size > 0) {
      if (patch_size - pos < size) return false;
      // reach() may move the block, so data() has to be fetched again after it. A gap between the
      // old end and the offset is filled with zeros.
      if (!output.reach(offset + size)) return false;
      std::memcpy(output.data() + offset, patch + pos, size);
      pos += size;
    } else {
      // A size of zero marks a run: two bytes of count and one fill byte. 00 05 FF writes five
      // bytes of FF.
      if (patch_size - pos < 3) return false;
      size_t run = size_t(patch[pos]) << 8 | patch[pos + 1];
      uint8_t fill = patch[pos + 2];
      pos += 3;
      if (!output.reach(offset + run)) return false;
      std::memset(output.data() + offset, fill, run);
    }
  }
  output.release(out, out_size);
  return true;
}

// Builds the target from a list of copy actions. Three checksums frame the work: the patch and the
// source before anything is decoded, the target before it is handed over.
bool apply_bps_patch(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
                     size_t* out_size) {
  if (!clear_outputs(out, out_size)) return false;
  // The smallest patch is 19 bytes: the magic (4), three one-byte numbers and the footer (12).
  if ((!source && source_size) || !patch || patch_size <= 18) return false;
  if (!starts_with(patch, patch_size, "BPS1")) return false;
  // The footer holds the checksums of source, target and patch, in that order. Numbers and literal
  // bytes must end before it.
  const size_t footer = patch_size - 12;
  if (crc32_buffer(patch, patch_size - 4) != read_le32(patch + patch_size - 4)) return false;
  if (crc32_buffer(source, source_size) != read_le32(patch + footer)) return false;
  size_t pos = 4;
  uint64_t declared_source, target_size, metadata;
  if (!bps_number(patch, footer, &pos, &declared_source) || declared_source != source_size) return false;
  if (!bps_number(patch, footer, &pos, &target_size)) return false;
  // The target size comes from the patch: bound it before allocating.
  if (target_size > kMaxPatchOutput) return false;
  if (!bps_number(patch, footer, &pos, &metadata) || metadata > footer - pos) return false;
  pos += metadata;
  auto* target = static_cast<uint8_t*>(std::malloc(target_size ? target_size : 1));
  if (!target) return false;
  // Once target is allocated, every refusal has to go through here, or the block leaks.
  auto fail = [&] {
    std::free(target);
    return false;
  };
  // The two cursors are separate and keep their place between actions; a relative move starts
  // where the previous copy of the same kind ended.
  uint64_t written = 0, source_cursor = 0, target_cursor = 0;
  while (written < target_size) {
    uint64_t action;
    if (!bps_number(patch, footer, &pos, &action)) return fail();
    // The low two bits choose the action and the rest is the length less one: 13 is action 1 with
    // length 3 + 1 = 4.
    uint64_t length = (action >> 2) + 1;
    if (length > target_size - written) return fail();
    switch (action & 3) {
      case 0:  // source read: source bytes at the output position
        if (written > source_size || length > source_size - written) return fail();
        std::memcpy(target + written, source + written, length);
        break;
      case 1:  // target read: literal bytes from the patch
        if (length > footer - pos) return fail();
        std::memcpy(target + written, patch + pos, length);
        pos += length;
        break;
      case 2:
      case 3: {
        uint64_t rel;
        if (!bps_number(patch, footer, &pos, &rel)) return fail();
        // Bit 0 is the sign and the rest the distance: 5 moves back by 2, 4 moves forward by 2.
        uint64_t magnitude = rel >> 1;
        uint64_t& cursor = (action & 3) == 2 ? source_cursor : target_cursor;
        if (rel & 1) {
          if (magnitude > cursor) return fail();
          cursor -= magnitude;
        } else {
          if (magnitude > UINT64_MAX - cursor) return fail();
          cursor += magnitude;
        }
        if ((action & 3) == 2) {
          if (cursor > source_size || length > source_size - cursor) return fail();
          std::memcpy(target + written, source + cursor, length);
        } else {
          // Byte by byte: an overlapping copy repeats output written just before.
          if (cursor >= written || length > target_size - cursor) return fail();
          for (uint64_t i = 0; i < length; ++i) {
            if (cursor + i >= written + i) return fail();
            target[written + i] = target[cursor + i];
          }
        }
        cursor += length;
        break;
      }
    }
    written += length;
  }
  // The actions must use up the patch exactly to the footer; leftover bytes are refused even when
  // the target is complete.
  if (pos != footer || crc32_buffer(target, target_size) != read_le32(patch + footer + 4)) return fail();
  *out = target;
  *out_size = target_size;
  return true;
}

bool apply_rom_patch(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
                     size_t* out_size) {
  if (patch && patch_size >= 5 && (starts_with(patch, patch_size, "PATCH") || starts_with(patch, patch_size, "IPS32")))
    return apply_ips_patch(source, source_size, patch, patch_size, out, out_size);
  if (patch && patch_size >= 4 && starts_with(patch, patch_size, "BPS1"))
    return apply_bps_patch(source, source_size, patch, patch_size, out, out_size);
  // Data with no known magic, or a null patch, goes to the IPS applier, which clears the outputs
  // and refuses it.
  return apply_ips_patch(source, source_size, patch, patch_size, out, out_size);
}

}  // namespace launcher
