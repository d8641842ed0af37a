// What the HD replacement tests build their catalogs and artwork from: little-
// endian words and SHA-256 digests computed by coreutils' sha256sum, not by
// the code under test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace hd_fixture {

inline void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

inline std::vector<uint8_t> sha256(const std::vector<uint8_t>& data) {
  char name[] = "/tmp/hd_digest_XXXXXX";
  const int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size()));
  close(fd);
  FILE* p = popen((std::string("sha256sum ") + name).c_str(), "r");
  char text[65] = {};
  EXPECT_EQ(fread(text, 1, 64, p), 64u);
  pclose(p);
  unlink(name);
  std::vector<uint8_t> out(32);
  for (int i = 0; i < 32; ++i) out[size_t(i)] = uint8_t(std::stoul(std::string(text + 2 * i, 2), nullptr, 16));
  return out;
}

inline std::string hex(const std::vector<uint8_t>& d) {
  std::string s;
  char b[3];
  for (uint8_t v : d) std::snprintf(b, sizeof b, "%02x", v), s += b;
  return s;
}

}  // namespace hd_fixture
