// Name resolver, conversions (against Python codecs), environment, digests
// (against sha1sum/sha256sum) and the keyboard queries.
#include "host_test_util.h"

#include <sstream>
#include <vector>

TEST(HostResolver, NtdllOnly) {
  EXPECT_EQ(host_get_module_handle_w(L"ntdll.dll"), HOST_NTDLL_MODULE);
  EXPECT_EQ(host_get_module_handle_w(nullptr), HOST_NTDLL_MODULE);
  host_set_last_error(0);
  EXPECT_EQ(host_get_module_handle_w(L"NTDLL.DLL"), nullptr);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(host_get_proc_address(HOST_NTDLL_MODULE, "NtCreateFile"), reinterpret_cast<host_proc>(&host_NtCreateFile));
  EXPECT_EQ(host_get_proc_address(HOST_NTDLL_MODULE, "RtlTimeFieldsToTime"),
            reinterpret_cast<host_proc>(&host_RtlTimeFieldsToTime));
  EXPECT_EQ(host_get_proc_address(HOST_NTDLL_MODULE, "NtDelayExecution"),
            reinterpret_cast<host_proc>(&host_NtDelayExecution));
  host_set_last_error(0);
  EXPECT_EQ(host_get_proc_address(HOST_NTDLL_MODULE, "NtClose"), nullptr);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_NOT_SUPPORTED);
  host_set_last_error(7);
  EXPECT_EQ(host_get_proc_address(reinterpret_cast<host_handle>(2), "NtCreateFile"), nullptr);
  EXPECT_EQ(host_get_proc_address(HOST_NTDLL_MODULE, nullptr), nullptr);
  EXPECT_EQ(host_get_last_error(), 7u) << "left unchanged";
  EXPECT_EQ(host_get_proc_address(HOST_NTDLL_MODULE, "ntcreatefile"), nullptr) << "case-sensitive";
}

TEST(HostConversions, Utf8DecodingMatchesPython) {
  // Each case: bytes in hex; Python tells whether they decode strictly and to what.
  const std::vector<std::string> cases = {"41",       "c280", "dfbf",   "e0a080", "efbfbf", "f0908080", "f48fbfbf",
                                          "c080",     "c1bf", "e080bf", "eda080", "edbfbf", "f08f8080", "f4908080",
                                          "f5808080", "80",   "c2",     "e0a0",   "ff",     "4100",     "e282ac41"};
  std::ostringstream script;
  script << "for h in [";
  for (const std::string& c : cases) script << "'" << c << "',";
  script << "]:\n  try:\n    s = bytes.fromhex(h).decode('utf-8', 'strict')\n"
            "    print(' '.join('%x' % ord(ch) for ch in s) or '-')\n"
            "  except UnicodeDecodeError:\n    print('invalid')\n";
  std::istringstream oracle(run_python(script.str()));
  for (const std::string& c : cases) {
    std::string bytes;
    for (size_t i = 0; i < c.size(); i += 2) bytes.push_back(char(std::stoi(c.substr(i, 2), nullptr, 16)));
    std::string expected;
    ASSERT_TRUE(bool(std::getline(oracle, expected))) << "python oracle";
    wchar_t out[16];
    host_set_last_error(0);
    int32_t n = host_utf8_to_wide(HOST_CP_UTF8, 8, bytes.data(), int32_t(bytes.size()), out, 16);
    if (expected == "invalid") {
      EXPECT_EQ(n, 0) << c;
      EXPECT_EQ(host_get_last_error(), HOST_ERROR_INVALID_PARAMETER) << c;
      continue;
    }
    std::string got;
    for (int32_t i = 0; i < n; ++i) {
      char b[16];
      std::snprintf(b, sizeof b, "%s%x", i ? " " : "", unsigned(out[i]));
      got += b;
    }
    EXPECT_EQ(got, expected) << c;
    EXPECT_EQ(host_utf8_to_wide(HOST_CP_UTF8, 0, bytes.data(), int32_t(bytes.size()), nullptr, 0), n) << c;
  }
}

// Random byte strings, weighted towards lead and continuation bytes, decoded
// strictly by Python and by the layer.
TEST(HostConversions, RandomUtf8AgreesWithPython) {
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  const uint8_t interesting[] = {0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0,
                                 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x9F, 0xA0, 0x8F, 0x90};
  std::vector<std::string> cases;
  for (int i = 0; i < 400; ++i) {
    std::string c;
    int len = 1 + int(next() % 6);
    for (int k = 0; k < len; ++k) {
      uint8_t b = (next() % 3) ? interesting[next() % sizeof interesting] : uint8_t(next());
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", b);
      c += hex;
    }
    cases.push_back(c);
  }
  std::ostringstream script;
  script << "import sys\nfor h in sys.stdin.read().split():\n  try:\n"
            "    s = bytes.fromhex(h).decode('utf-8', 'strict')\n"
            "    print(' '.join('%x' % ord(ch) for ch in s))\n"
            "  except UnicodeDecodeError:\n    print('invalid')\n";
  temp_dir d;
  FILE* in = std::fopen((d / "cases").c_str(), "w");
  ASSERT_NE(in, nullptr);
  for (const std::string& c : cases) std::fprintf(in, "%s\n", c.c_str());
  std::fclose(in);
  FILE* py = std::fopen((d / "decode.py").c_str(), "w");
  ASSERT_NE(py, nullptr);
  std::fputs(script.str().c_str(), py);
  std::fclose(py);
  std::istringstream oracle(run_capture("python3 " + (d / "decode.py") + " < " + (d / "cases")));
  for (const std::string& c : cases) {
    std::string bytes;
    for (size_t i = 0; i < c.size(); i += 2) bytes.push_back(char(std::stoi(c.substr(i, 2), nullptr, 16)));
    std::string expected;
    ASSERT_TRUE(bool(std::getline(oracle, expected))) << "python oracle";
    wchar_t out[16];
    int32_t n = host_utf8_to_wide(HOST_CP_UTF8, 0, bytes.data(), int32_t(bytes.size()), out, 16);
    std::string got = n ? "" : "invalid";
    for (int32_t i = 0; i < n; ++i) {
      char b[16];
      std::snprintf(b, sizeof b, "%s%x", i ? " " : "", unsigned(out[i]));
      got += b;
    }
    EXPECT_EQ(got, expected) << c;
  }
}

TEST(HostConversions, Utf8EncodingMatchesPython) {
  const std::vector<uint32_t> points = {0x41, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
  std::ostringstream script;
  script << "for c in [";
  for (uint32_t p : points) script << p << ",";
  script << "]:\n  print(chr(c).encode('utf-8').hex())\n";
  std::istringstream oracle(run_python(script.str()));
  for (uint32_t p : points) {
    wchar_t in[1] = {wchar_t(p)};
    char out[8];
    int32_t n = host_wide_to_utf8(HOST_CP_UTF8, 0, in, 1, out, 8, nullptr, nullptr);
    std::string hex;
    for (int32_t i = 0; i < n; ++i) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", uint8_t(out[i]));
      hex += b;
    }
    std::string expected;
    std::getline(oracle, expected);
    EXPECT_EQ(hex, expected) << std::hex << p;
  }
  for (uint32_t bad : {0xD800u, 0xDFFFu, 0x110000u}) {
    wchar_t in[1] = {wchar_t(bad)};
    char out[8];
    host_set_last_error(0);
    EXPECT_EQ(host_wide_to_utf8(HOST_CP_UTF8, 0, in, 1, out, 8, nullptr, nullptr), 0);
    EXPECT_EQ(host_get_last_error(), HOST_ERROR_INVALID_PARAMETER);
  }
}

TEST(HostConversions, LengthsCapacitiesAndArguments) {
  wchar_t w[8];
  EXPECT_EQ(host_utf8_to_wide(HOST_CP_UTF8, 0, "abc", -1, w, 8), 4) << "the terminator counts";
  EXPECT_EQ(w[3], 0);
  EXPECT_EQ(host_utf8_to_wide(HOST_CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
  EXPECT_EQ(host_utf8_to_wide(HOST_CP_UTF8, 0, "abc", -1, w, 3), 0);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_INSUFFICIENT_BUFFER);
  struct row {
    uint32_t cp, flags;
    const char* src;
    int32_t len, cap;
  } bad[] = {{1252, 0, "a", 1, 8},         {HOST_CP_UTF8, 1, "a", 1, 8},  {HOST_CP_UTF8, 0, nullptr, 1, 8},
             {HOST_CP_UTF8, 0, "a", 0, 8}, {HOST_CP_UTF8, 0, "a", -2, 8}, {HOST_CP_UTF8, 0, "a", 1, -1}};
  for (const row& r : bad) {
    host_set_last_error(0);
    EXPECT_EQ(host_utf8_to_wide(r.cp, r.flags, r.src, r.len, w, r.cap), 0);
    EXPECT_EQ(host_get_last_error(), HOST_ERROR_INVALID_PARAMETER);
  }
  char o[8];
  int used = 0;
  EXPECT_EQ(host_wide_to_utf8(HOST_CP_UTF8, 0x80, L"ab", -1, o, 8, nullptr, nullptr), 3);
  EXPECT_STREQ(o, "ab");
  EXPECT_EQ(host_wide_to_utf8(HOST_CP_UTF8, 0, L"ab", 2, o, 8, "?", nullptr), 0);
  EXPECT_EQ(host_wide_to_utf8(HOST_CP_UTF8, 0, L"ab", 2, o, 8, nullptr, &used), 0);
  EXPECT_EQ(host_wide_to_utf8(HOST_CP_UTF8, 0, L"\x1F600", 1, o, 3, nullptr, nullptr), 0);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(host_wide_to_utf8(HOST_CP_UTF8, 0, L"\x1F600", 1, nullptr, 0, nullptr, nullptr), 4);
}

TEST(HostEnvironment, ReadsWritesAndSizes) {
  ASSERT_EQ(host_set_env("PLOV_HOST_TEST_VAR", "value\xc3\xa9"), 1);
  char b[16];
  std::memset(b, 'x', sizeof b);
  EXPECT_EQ(host_get_env("PLOV_HOST_TEST_VAR", b, 7), 8u) << "no room for the terminator";
  EXPECT_EQ(b[0], 'x') << "copies nothing";
  EXPECT_EQ(host_get_env("PLOV_HOST_TEST_VAR", b, 8), 7u);
  EXPECT_STREQ(b, "value\xc3\xa9");
  EXPECT_EQ(host_get_env("PLOV_HOST_TEST_VAR", nullptr, 0), 8u);
  wchar_t w[8];
  EXPECT_EQ(host_get_env_w(L"PLOV_HOST_TEST_VAR", w, 6), 7u) << "characters with the terminator";
  EXPECT_EQ(host_get_env_w(L"PLOV_HOST_TEST_VAR", w, 7), 6u);
  EXPECT_EQ(std::wstring(w), L"value\xe9");
  ASSERT_EQ(host_set_env("PLOV_HOST_TEST_VAR", nullptr), 1);
  host_set_last_error(0);
  EXPECT_EQ(host_get_env("PLOV_HOST_TEST_VAR", b, 16), 0u);
  EXPECT_EQ(host_get_env_w(L"PLOV_HOST_TEST_VAR", w, 8), 0u);
  EXPECT_EQ(host_get_last_error(), 0u) << "an unset variable reports only through its result";
  EXPECT_EQ(host_get_env_w(nullptr, w, 8), 0u);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(host_set_env("BAD=NAME", "v"), 0);
}

TEST(HostEnvironment, PathsAndWideOpen) {
  temp_dir d;
  FILE* f = host_wfopen((widen(d.path) + L"/w\u00e9.txt").c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  std::fputs("x", f);
  std::fclose(f);
  EXPECT_EQ(host_wfopen(nullptr, L"r"), nullptr);
  std::wstring long_path(5000, L'a');
  EXPECT_EQ(host_wfopen(long_path.c_str(), L"r"), nullptr);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_INSUFFICIENT_BUFFER);
  char buf[4096];
  char* part = nullptr;
  std::string via_dots = d.path + "/./w\xc3\xa9.txt";
  uint32_t n = host_full_path(via_dots.c_str(), sizeof buf, buf, &part);
  std::string expected =
      run_capture("python3 -c \"import os,sys; print(os.path.realpath(sys.argv[1]), end='')\" '" + via_dots + "'");
  EXPECT_EQ(std::string(buf, n), expected);
  EXPECT_STREQ(part, "w\xc3\xa9.txt");
  EXPECT_EQ(host_full_path(via_dots.c_str(), 3, buf, nullptr), expected.size() + 1);
  EXPECT_EQ(host_full_path((d / "none").c_str(), sizeof buf, buf, nullptr), 0u);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_PATH_NOT_FOUND);

  char exe[4096];
  n = host_module_file_name(nullptr, exe, sizeof exe);
  ASSERT_GT(n, 0u);
  EXPECT_NE(std::string(exe).find("host_test"), std::string::npos);
  char tiny[4];
  EXPECT_EQ(host_module_file_name(nullptr, tiny, 4), 3u);
  EXPECT_EQ(std::string(tiny), std::string(exe, 3));
  EXPECT_EQ(host_module_file_name(nullptr, tiny, 1), 0u);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(host_module_file_name(HOST_NTDLL_MODULE, exe, sizeof exe), 0u);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_NOT_SUPPORTED);
  wchar_t wexe[4096];
  EXPECT_EQ(host_module_file_name_w(nullptr, wexe, 4096), n);
  EXPECT_EQ(host_module_file_name_w(nullptr, wexe, n), 0u);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_INSUFFICIENT_BUFFER);
}

TEST(HostHashes, DigestsMatchCoreutils) {
  temp_dir d;
  std::string data;
  for (int i = 0; i < 100000; ++i) data.push_back(char(i * 7 + (i >> 8)));
  FILE* f = std::fopen((d / "blob").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  struct row {
    uint32_t algorithm;
    uint32_t size;
    const char* tool;
  } rows[] = {{HOST_HASH_SHA1, 20, "sha1sum"}, {HOST_HASH_SHA256, 32, "sha256sum"}};
  for (const row& r : rows) {
    std::string expected = run_capture(std::string(r.tool) + " " + (d / "blob")).substr(0, r.size * 2);
    host_hash_object* h = nullptr;
    ASSERT_EQ(host_hash_create(r.algorithm, &h, nullptr, 0, nullptr, 0, 0), 0u);
    // Fed in uneven pieces.
    size_t at = 0, step = 1;
    while (at < data.size()) {
      size_t n = std::min(step, data.size() - at);
      ASSERT_EQ(host_hash_update(h, data.data() + at, n, 0), 0u);
      at += n;
      step = step * 3 + 1;
    }
    uint8_t out[32];
    EXPECT_EQ(host_hash_finish(h, out, r.size - 1, 0), XBOX_STATUS_INVALID_PARAMETER);
    ASSERT_EQ(host_hash_finish(h, out, r.size, 0), 0u) << "still finishable after a wrong length";
    EXPECT_EQ(host_hash_finish(h, out, r.size, 0), XBOX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(host_hash_update(h, "x", 1, 0), XBOX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(host_hash_destroy(h), 0u);
    std::string hex;
    for (uint32_t i = 0; i < r.size; ++i) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", out[i]);
      hex += b;
    }
    EXPECT_EQ(hex, expected) << r.tool;
    uint8_t once[32];
    ASSERT_EQ(host_hash(r.algorithm, nullptr, 0, data.data(), data.size(), once, r.size), 0u);
    EXPECT_EQ(std::memcmp(once, out, r.size), 0);
  }
  host_hash_object* h = nullptr;
  uint8_t secret[4] = {};
  EXPECT_EQ(host_hash_create(3, &h, nullptr, 0, nullptr, 0, 0), XBOX_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(host_hash_create(HOST_HASH_SHA1, nullptr, nullptr, 0, nullptr, 0, 0), XBOX_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(host_hash_create(HOST_HASH_SHA1, &h, nullptr, 0, secret, 4, 0), XBOX_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(host_hash(HOST_HASH_SHA1, secret, 4, "", 0, secret, 20), XBOX_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(host_hash_destroy(nullptr), XBOX_STATUS_INVALID_PARAMETER);
  ASSERT_EQ(host_hash_create(HOST_HASH_SHA256, &h, nullptr, 0, nullptr, 0, 0), 0u);
  EXPECT_EQ(host_hash_update(h, nullptr, 1, 0), XBOX_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(host_hash_update(h, nullptr, 0, 0), 0u);
  EXPECT_EQ(host_hash_update(h, "a", 1, 1), XBOX_STATUS_INVALID_PARAMETER);
  host_hash_destroy(h);
}

TEST(HostKeyboard, NoFocusWindowMeansNoKeyDown) {
  host_keyboard_snapshot();  // SDL without video: no focus window
  EXPECT_EQ(host_foreground_window(), nullptr);
  for (int vk = 0; vk < 256; ++vk) ASSERT_EQ(host_get_async_key_state(vk), 0) << vk;
  uint32_t pid = 123;
  EXPECT_EQ(host_window_thread_process_id(nullptr, &pid), 0u);
  EXPECT_EQ(pid, 0u);
  int window;
  EXPECT_EQ(host_window_thread_process_id(&window, &pid), host_current_thread_id());
  EXPECT_EQ(pid, host_current_process_id());
  host_rect r;
  EXPECT_EQ(GetClientRect(nullptr, &r), 0);
  EXPECT_EQ(GetClientRect(&window, nullptr), 0);
}

// The virtual-key map against SDL's own scancode names, in a focused window
// on a virtual X server.
TEST(HostKeyboard, VirtualKeysMapToTheirScancodes) {
  std::string probe = std::string(PLOV_BINARY_DIR) + "/tests/host/host_keyboard_probe";
  std::string out = run_capture("ASAN_OPTIONS=detect_leaks=0 xvfb-run -a " + probe + " 2>/dev/null");
  ASSERT_NE(out.find("end\n"), std::string::npos) << out;
  std::string expected;
  auto line = [&expected](int vk, const std::string& name) { expected += std::to_string(vk) + " " + name + "\n"; };
  // In scancode order, as the probe walks them.
  for (int vk = 'A'; vk <= 'Z'; ++vk) line(vk, std::string(1, char(vk)));
  for (int vk = '1'; vk <= '9'; ++vk) line(vk, std::string(1, char(vk)));
  line(13, "Return");
  line(8, "Backspace");
  line(32, "Space");
  line(39, "Right");
  line(37, "Left");
  line(40, "Down");
  line(38, "Up");
  line(16, "Left Shift");
  EXPECT_EQ(out, expected + "end\n") << "the digit 0 and every other key read as up";
}
