// Media tools of the launcher: digests, the blank memory-card formatter and
// the IPS, IPS32 and BPS patch appliers. Stateless apart from the CRC-32 table.
#pragma once

#include <cstddef>
#include <cstdint>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace launcher {

// CRC-32 of ISO-HDLC / zlib: reflected polynomial 0xEDB88320, initial value
// all ones, final complement. The lookup tables are built on first use.
uint32_t crc32_buffer(const void* data, size_t size);
// Continues a CRC-32: crc32_update(crc32_update(0, a), b) == crc32 of a then b.
uint32_t crc32_update(uint32_t crc, const void* data, size_t size);

void sha256_buffer(const void* data, size_t size, uint8_t out[32]);

// SHA-256 of data that arrives in chunks: finish() gives the digest of all the
// chunks in order, as sha256_buffer of them joined would (all zero when the
// digest library fails). One digest per object.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(const void* data, size_t size);
  void finish(uint8_t out[32]);

 private:
  ::evp_md_ctx_st* ctx_;
  bool ok_;
};
void sha1_buffer(const void* data, size_t size, uint8_t out[20]);
// 40 lowercase hex digits and a NUL.
void sha1_hex(const uint8_t digest[20], char out[41]);

enum PatchKind : int { kPatchNone = 0, kPatchIps = 1, kPatchIps32 = 2, kPatchBps = 3 };

// Largest output a patch may produce. IPS32 offsets reach 4 GiB and a BPS
// header names any target size, so a patch of a few bytes could otherwise ask
// for gigabytes.
constexpr size_t kMaxPatchOutput = 0x10000000;

int detect_patch_format(const uint8_t* patch, size_t size);

// Each applier returns true with a new malloc() block in *out (the caller
// frees it) and its size in *out_size, or false with *out null. The source is
// only read; a source size of 0 allows a null source.
bool apply_ips_patch(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
                     size_t* out_size);
bool apply_bps_patch(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
                     size_t* out_size);
bool apply_rom_patch(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
                     size_t* out_size);

// Writes a blank 128 KiB memory-card image; 0 on success, -1 on any failure.
int write_blank_memory_card(const char* path);
// The block-usage mask of the memory-card image at `path`: bit k is set when
// directory frame k + 1 marks block k + 1 as holding (part of) a save. The
// image is outside input: only a regular file of exactly 128 KiB that begins
// with "MC" is read, opened without blocking; false for anything else.
bool read_memory_card_usage(const char* path, uint16_t* usage);

}  // namespace launcher
