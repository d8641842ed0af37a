// CRC-32 (our own slicing-by-8 tables) and SHA-1 / SHA-256 through OpenSSL EVP,
// SHA-256 also over data in chunks.
#include "media_tools.h"

#include <openssl/evp.h>

#include <cstring>
#include <mutex>

namespace launcher {
namespace {

// Computes CRC-32 eight bytes per step from shared tables, and SHA digests in one call or in
// chunks. The tables are built once under g_crc_once and only read afterwards. A digest failure
// shows up as an all-zero result, not as an error code.
uint32_t g_crc_table[8][256];
std::once_flag g_crc_once;

// Table 0 holds the step for a single byte; table t adds the effect of t zero bytes after it,
// derived from table t - 1.
void build_crc_tables() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    g_crc_table[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (int t = 1; t < 8; ++t)
      g_crc_table[t][i] = (g_crc_table[t - 1][i] >> 8) ^ g_crc_table[0][g_crc_table[t - 1][i] & 0xFF];
}

void evp_digest(const EVP_MD* md, const void* data, size_t size, uint8_t* out, unsigned expected) {
  unsigned len = 0;
  // Stands in for the data when size is 0, so a null pointer is not passed on.
  static const uint8_t empty = 0;
  if (EVP_Digest(size ? data : &empty, size, out, &len, md, nullptr) != 1 || len != expected)
    std::memset(out, 0, expected);
}

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* data, size_t size) {
  std::call_once(g_crc_once, build_crc_tables);
  const auto* p = static_cast<const uint8_t*>(data);
  // Undoes the final complement of the previous call, so a CRC can be continued; 0 starts as all
  // ones.
  uint32_t c = ~crc;
  while (size >= 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    // The running CRC affects only the first four bytes. Taking the lowest byte as the first one
    // relies on a little-endian machine.
    lo ^= c;
    c = g_crc_table[7][lo & 0xFF] ^ g_crc_table[6][(lo >> 8) & 0xFF] ^ g_crc_table[5][(lo >> 16) & 0xFF] ^
        g_crc_table[4][lo >> 24] ^ g_crc_table[3][hi & 0xFF] ^ g_crc_table[2][(hi >> 8) & 0xFF] ^
        g_crc_table[1][(hi >> 16) & 0xFF] ^ g_crc_table[0][hi >> 24];
    p += 8;
    size -= 8;
  }
  while (size--) c = g_crc_table[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}

uint32_t crc32_buffer(const void* data, size_t size) { return crc32_update(0, data, size); }

void sha256_buffer(const void* data, size_t size, uint8_t out[32]) { evp_digest(EVP_sha256(), data, size, out, 32); }

// ctx_ is declared before ok_ and so is initialized first, as the test in ok_ needs.
Sha256Stream::Sha256Stream()
    : ctx_(EVP_MD_CTX_new()), ok_(ctx_ && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1) {}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(ctx_); }

void Sha256Stream::update(const void* data, size_t size) {
  // After one failure later chunks are ignored and finish() gives zeros.
  if (ok_ && size) ok_ = EVP_DigestUpdate(ctx_, data, size) == 1;
}

void Sha256Stream::finish(uint8_t out[32]) {
  unsigned len = 0;
  if (!ok_ || EVP_DigestFinal_ex(ctx_, out, &len) != 1 || len != 32) std::memset(out, 0, 32);
  // The context is used up, so a second finish() gives zeros too.
  ok_ = false;
}

void sha1_buffer(const void* data, size_t size, uint8_t out[20]) { evp_digest(EVP_sha1(), data, size, out, 20); }

void sha1_hex(const uint8_t digest[20], char out[41]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 20; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  out[40] = '\0';
}

}  // namespace launcher
