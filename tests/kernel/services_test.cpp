// Time, hashing, status and shutdown services, against oracles we did not
// write: openssl dgst for SHA-1 and HMAC-SHA1, Python's datetime for the
// calendar fields.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "tests/kernel/kernel_rig.h"

namespace {

class Services : public ::testing::Test {
 protected:
  void SetUp() override { kernel_rig_setup(); }
};

std::string hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += d[p[i] >> 4], s += d[p[i] & 15];
  return s;
}

std::string temp_file(const std::vector<uint8_t>& bytes) {
  char name[] = "/tmp/plov-kernel-XXXXXX";
  const int fd = mkstemp(name);
  if (fd >= 0) {
    if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) ADD_FAILURE();
    close(fd);
  }
  return name;
}

// The digest field of "openssl dgst" output ("...= <hex>").
std::string openssl_digest(const std::string& arguments, const std::vector<uint8_t>& data) {
  const std::string file = temp_file(data);
  std::string out = rig_shell("openssl dgst -sha1 " + arguments + " '" + file + "' 2>&1");
  std::remove(file.c_str());
  const size_t eq = out.rfind("= ");
  return eq == std::string::npos ? out : out.substr(eq + 2, 40);
}

std::string guest_sha1(const std::vector<uint8_t>& data, std::mt19937& random) {
  const uint32_t context = rig_alloc(116), digest = rig_alloc(20);
  const uint32_t input = rig_alloc(uint32_t(data.size() + 1));
  if (!data.empty()) std::memcpy(pilot_guest_ptr(input), data.data(), data.size());
  std::memset(pilot_guest_ptr(context), 0x5A, 24);
  kcall(335, {context});
  size_t at = 0;
  while (at < data.size()) {
    const size_t n = std::min<size_t>(data.size() - at, random() % 150);
    int64_t change = 0;
    kcall(336, {context, input + uint32_t(at), uint32_t(n)}, &change);
    EXPECT_EQ(change, 16);
    at += n;
  }
  kcall(337, {context, digest});
  // The first 24 bytes of the context are left alone.
  for (uint32_t i = 0; i < 24; ++i) EXPECT_EQ(pilot_guest_ptr(context)[i], 0x5A);
  return hex(pilot_guest_ptr(digest), 20);
}

TEST_F(Services, Sha1MatchesOpenssl) {
  std::mt19937 random(7);
  // FIPS 180 test vector.
  EXPECT_EQ(guest_sha1({'a', 'b', 'c'}, random), "a9993e364706816aba3e25717850c26c9cd0d89d");
  for (size_t size : {0, 1, 55, 56, 63, 64, 65, 119, 120, 1000, 70000}) {
    std::vector<uint8_t> data(size);
    for (auto& b : data) b = uint8_t(random());
    EXPECT_EQ(guest_sha1(data, random), openssl_digest("", data)) << size;
  }
}

TEST_F(Services, Sha1FinalReinitialisesTheContext) {
  std::mt19937 random(1);
  const uint32_t context = rig_alloc(116), digest = rig_alloc(20), input = rig_alloc(4);
  rig_write_string(input, "abc");
  kcall(335, {context});
  kcall(336, {context, input, 3});
  kcall(337, {context, digest});
  // A second final right away is the digest of nothing.
  kcall(337, {context, digest});
  EXPECT_EQ(hex(pilot_guest_ptr(digest), 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

std::string guest_hmac(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data, size_t split) {
  const uint32_t k = rig_alloc(uint32_t(key.size() + 1)), d = rig_alloc(uint32_t(data.size() + 1)), out = rig_alloc(20);
  std::memcpy(pilot_guest_ptr(k), key.data(), key.size());
  std::memcpy(pilot_guest_ptr(d), data.data(), data.size());
  int64_t change = 0;
  kcall(340, {k, uint32_t(key.size()), d, uint32_t(split), d + uint32_t(split), uint32_t(data.size() - split), out},
        &change);
  EXPECT_EQ(change, 32);
  return hex(pilot_guest_ptr(out), 20);
}

// Keys up to the 64-byte block are HMAC-SHA1 keys as OpenSSL takes them; a
// longer key is cut to its first 64 bytes (not hashed down as RFC 2104 does).
TEST_F(Services, HmacSha1UsesTheFirst64KeyBytes) {
  std::mt19937 random(3);
  for (size_t key_size : {1, 16, 20, 63, 64, 65, 70, 200}) {
    std::vector<uint8_t> key(key_size), data(100 + key_size);
    for (auto& b : key) b = uint8_t(random());
    for (auto& b : data) b = uint8_t(random());
    const size_t used = std::min<size_t>(key_size, 64);
    const std::string expected = openssl_digest("-mac HMAC -macopt hexkey:" + hex(key.data(), used), data);
    EXPECT_EQ(guest_hmac(key, data, 0), expected) << key_size;
    EXPECT_EQ(guest_hmac(key, data, data.size() / 3), expected) << key_size;
    if (key_size > 64) {
      EXPECT_EQ(guest_hmac(key, data, 0), guest_hmac(std::vector<uint8_t>(key.begin(), key.begin() + 64), data, 0))
          << key_size;
    }
  }
}

// Only the 64 key bytes that are used must be guest memory: a 70-byte key
// whose last 6 bytes lie past the end of the scratch region is served.
TEST_F(Services, HmacReadsTheKeyOnlyOverItsFirst64Bytes) {
  const uint32_t key = RIG_SCRATCH + RIG_SCRATCH_BYTES - 64, data = rig_alloc(3), out = rig_alloc(20);
  std::vector<uint8_t> first64(64);
  for (size_t i = 0; i < 64; ++i) first64[i] = uint8_t(i * 7 + 1);
  std::memcpy(pilot_guest_ptr(key), first64.data(), 64);
  rig_write_string(data, "abc");
  int64_t change = 0;
  kcall(340, {key, 70, data, 3, 0, 0, out}, &change);
  EXPECT_EQ(change, 32);
  EXPECT_EQ(hex(pilot_guest_ptr(out), 20),
            openssl_digest("-mac HMAC -macopt hexkey:" + hex(first64.data(), 64), {'a', 'b', 'c'}));
  // The key's 64 bytes themselves must be there.
  PLOV_EXPECT_STOP(kcall(340, {key + 1, 70, data, 3, 0, 0, out}), "invalid XcHMAC memory span", out);
}

TEST_F(Services, HashArgumentChecksStop) {
  const uint32_t context = rig_alloc(116);
  PLOV_EXPECT_STOP(kcall(335, {0}), "invalid SHA context", 0);
  PLOV_EXPECT_STOP(kcall(335, {0xFFFFFF90}), "invalid SHA context", 0xFFFFFF90);
  kcall(335, {context});
  PLOV_EXPECT_STOP(kcall(336, {context, 0, 4}), "invalid SHA input", 0);
  PLOV_EXPECT_STOP(kcall(336, {context, RIG_SCRATCH + RIG_SCRATCH_BYTES - 2, 4}), "invalid SHA input",
                   RIG_SCRATCH + RIG_SCRATCH_BYTES - 2);
  PLOV_EXPECT_STOP(kcall(337, {context, 0}), "invalid SHA digest", 0);
  PLOV_EXPECT_STOP_ANY_VALUE(kcall(340, {0, 4, 0, 0, 0, 0, rig_alloc(20)}), "invalid XcHMAC memory span");
}

struct status_case {
  uint32_t status, error;
} k_status_cases[] = {
    // The rules around the table.
    {0xD0000034, 2},
    {0x8007000E, 14},
    {0xC0010005, 5},
    {0xC0FF0001, 317},
    {0xE0000001, 0xE0000001},
    {0xC0980003, 317},
    {0xC0980009, 317},
    {0xFFFFFFFF, 0xFFFFFFFF},
    // Both ends of the table, and the ends of the Windows rows.
    {0x00000000, 0},
    {0xC0150027, 14110},
    {0xC0980008, 55},
    // Rows listed for the statuses the kernel services produce, and the
    // table's listed opening and closing rows.
    {0x103, 997},
    {0x105, 234},
    {0x106, 1300},
    {0x107, 1301},
    {0x10C, 1022},
    {0x10D, 1302},
    {0x40000002, 87},
    {0x80000005, 234},
    {0x80000006, 18},
    {0xC0000005, 998},
    {0xC0000008, 6},
    {0xC000000D, 87},
    {0xC0000011, 38},
    {0xC0000013, 21},
    {0xC0000017, 8},
    {0xC0000022, 5},
    {0xC0000023, 122},
    {0xC0000024, 6},
    {0xC0000033, 123},
    {0xC0000034, 2},
    {0xC0000035, 183},
    {0xC0000039, 161},
    {0xC000003A, 3},
    {0xC0000043, 32},
    {0xC000004A, 156},
    {0xC000004B, 5},
    {0xC000009A, 1450},
    {0xC00000A2, 19},
    {0xC00000BB, 50},
    {0xC0000102, 1392},
    {0xC0000103, 267},
    {0xC0000106, 206},
    {0xC0030060, 1917},
    {0xC0030061, 1918},
    {0xC0980001, 55},
    {0xC0980002, 55},
    // Statuses the runtime returns whose rows only the full mapping holds.
    {0xC000007F, 112},
    {0xC0000101, 145},
    {0xC00000BA, 5},
    {0xC0000056, 5},
    {0xC0000185, 1117},
    // The utility drive's clean meeting a reparse point: a later Windows row.
    {0xC000050B, 4395},
};

TEST_F(Services, StatusToErrorMapping) {
  for (const status_case& c : k_status_cases)
    EXPECT_EQ(RtlNtStatusToDosError(c.status), c.error) << std::hex << c.status;
}

// Every row of the mapping files, read here independently of the build's
// generator; a status with top nibble 0xD maps as its 0xC twin.
TEST_F(Services, StatusToErrorFollowsEveryRowOfTheMappingFiles) {
  size_t rows = 0;
  for (const char* name : {"nt-status-win32.tsv", "nt-status-win32-later.tsv", "nt-status-win32-console.tsv"}) {
    const std::string path = std::string(PLOV_SOURCE_DIR) + "/xbox/data/" + name;
    FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr) << path;
    char line[128];
    while (std::fgets(line, sizeof line, f)) {
      if (line[0] == '#') continue;
      unsigned status = 0, error = 0;
      ASSERT_EQ(std::sscanf(line, "0x%x\t%u", &status, &error), 2) << line;
      ++rows;
      EXPECT_EQ(RtlNtStatusToDosError(status), error) << std::hex << status;
      if ((status >> 28) == 0xC) EXPECT_EQ(RtlNtStatusToDosError(status | 0x10000000u), error) << std::hex << status;
    }
    std::fclose(f);
  }
  EXPECT_EQ(rows, 891u + 1u + 3u);
}

TEST_F(Services, TimeFieldsMatchPythonDatetime) {
  std::mt19937_64 random(11);
  // The host calendar services cover times from 1970 on.
  constexpr uint64_t k_1970 = 116444736000000000ull;
  std::vector<uint64_t> times = {k_1970, 125911584000000000ull, 0x01D9A1B2C3D4E5F6ull};
  for (int i = 0; i < 40; ++i) times.push_back(k_1970 + random() % 0x0200000000000000ull);
  std::ostringstream list;
  for (uint64_t t : times) list << t << " ";
  const std::string script =
      "import datetime,sys\n"
      "for t in sys.argv[1:]:\n"
      "  t=int(t); d=datetime.datetime(1601,1,1)+datetime.timedelta(microseconds=t//10)\n"
      "  print(d.year,d.month,d.day,d.hour,d.minute,d.second,(t//10000)%1000,d.isoweekday()%7)\n";
  const std::string file = temp_file(std::vector<uint8_t>(script.begin(), script.end()));
  std::istringstream expected(rig_shell("python3 '" + file + "' " + list.str()));
  std::remove(file.c_str());
  const uint32_t time = rig_alloc(8), fields = rig_alloc(16), back = rig_alloc(8);
  for (uint64_t t : times) {
    std::memcpy(pilot_guest_ptr(time), &t, 8);
    int64_t change = 0;
    kcall(305, {time, fields}, &change);
    EXPECT_EQ(change, 12);
    uint16_t f[8];
    std::memcpy(f, pilot_guest_ptr(fields), 16);
    for (int i = 0; i < 8; ++i) {
      int want = -1;
      expected >> want;
      EXPECT_EQ(f[i], want) << "time " << t << " field " << i;
    }
    // And back, to the millisecond.
    EXPECT_EQ(kcall(304, {fields, back}), 1u);
    uint64_t b;
    std::memcpy(&b, pilot_guest_ptr(back), 8);
    EXPECT_EQ(b, t - t % 10000) << t;
  }
  // Invalid fields: FALSE and the output untouched.
  uint16_t bad[8] = {2024, 13, 1, 0, 0, 0, 0, 0};
  std::memcpy(pilot_guest_ptr(fields), bad, 16);
  std::memset(pilot_guest_ptr(back), 0xEE, 8);
  EXPECT_EQ(kcall(304, {fields, back}), 0u);
  EXPECT_EQ(pilot_guest_ptr(back)[0], 0xEE);
  PLOV_EXPECT_STOP(kcall(305, {0, fields}), "invalid time conversion range", 305);
  PLOV_EXPECT_STOP(kcall(304, {fields, 0xFFFFFFF8}), "invalid time conversion range", 304);
}

class Shutdown : public Services {
 protected:
  void SetUp() override {
    Services::SetUp();
    rig_alloc(16);
    head_ = rig_alloc(8);
    pilot_shutdown_list_set_head(head_);
  }
  uint32_t make(int32_t priority) {
    const uint32_t r = rig_alloc(16);
    pilot_guest_write_u32(r, RIG_SHUTDOWN_ROUTINE);
    pilot_guest_write_u32(r + 4, uint32_t(priority));
    return r;
  }
  // The registrations in guest list order, checking every back link.
  std::vector<uint32_t> walk() {
    std::vector<uint32_t> out;
    uint32_t prev = head_;
    for (uint32_t link = pilot_guest_read_u32(head_); link != head_; link = pilot_guest_read_u32(link)) {
      EXPECT_EQ(pilot_guest_read_u32(link + 4), prev);
      out.push_back(link - 8);
      prev = link;
      if (out.size() > 300) break;
    }
    EXPECT_EQ(pilot_guest_read_u32(head_ + 4), prev);
    return out;
  }
  uint32_t head_ = 0;
};

TEST_F(Shutdown, RegistrationsAreOrderedByPriorityThenAge) {
  const uint32_t a = make(5), b = make(7), c = make(5);
  for (uint32_t r : {a, b, c}) {
    int64_t change = 0;
    kcall(47, {r, 1}, &change);
    EXPECT_EQ(change, 12);
  }
  EXPECT_EQ(walk(), (std::vector<uint32_t>{b, a, c}));
  kcall(47, {a, 0});
  EXPECT_EQ(walk(), (std::vector<uint32_t>{b, c}));
  kcall(47, {a, 0});  // not registered: nothing happens
  EXPECT_EQ(walk(), (std::vector<uint32_t>{b, c}));
  kcall(47, {b, 0});
  kcall(47, {c, 0});
  EXPECT_TRUE(walk().empty());
}

TEST_F(Shutdown, MisuseStops) {
  const uint32_t a = make(1);
  kcall(47, {a, 1});
  PLOV_EXPECT_STOP(kcall(47, {a, 1}), "duplicate native shutdown registration", a);
  PLOV_EXPECT_STOP(kcall(47, {a + 8, 1}), "shutdown registration overlaps active object", a + 8);
  PLOV_EXPECT_STOP(kcall(47, {head_ - 4, 1}), "shutdown registration overlaps owner head", head_ - 4);
  const uint32_t bad = make(1);
  pilot_guest_write_u32(bad, RIG_NOT_CODE);
  PLOV_EXPECT_STOP(kcall(47, {bad, 1}), "shutdown callback is not generated", RIG_NOT_CODE);
  PLOV_EXPECT_STOP(kcall(47, {a + 2, 1}), "invalid native shutdown registration", a + 2);
  pilot_guest_write_u32(a + 4, 9);  // priority changed behind the owner's back
  PLOV_EXPECT_STOP(kcall(47, {make(1), 1}), "native shutdown registration modified while owned", a);
  pilot_guest_write_u32(a + 4, 1);
  pilot_guest_write_u32(head_, head_);
  PLOV_EXPECT_STOP(kcall(47, {make(1), 1}), "native shutdown registration head modified", 47);
}

}  // namespace
