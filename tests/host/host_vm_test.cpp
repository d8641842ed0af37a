// Host virtual memory: page states checked against /proc/self/maps and mincore.
#include "host_test_util.h"

#include <fstream>
#include <sstream>
#include <sys/mman.h>

namespace {

// The permission string ("rw-p", "---p", ...) of the mapping holding addr,
// read from /proc/self/maps; empty when nothing is mapped there.
std::string maps_permissions(const void* addr) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  auto a = reinterpret_cast<uintptr_t>(addr);
  while (std::getline(maps, line)) {
    uintptr_t lo, hi;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) == 3 && a >= lo && a < hi) return perms;
  }
  return "";
}

bool resident(const void* page) {
  unsigned char v = 0;
  if (mincore(const_cast<void*>(page), 4096, &v) != 0) return false;
  return v & 1;
}

struct reservation_fixture : ::testing::Test {
  char* base = nullptr;
  void SetUp() override {
    base = static_cast<char*>(host_virtual_alloc(nullptr, 0x100000000ull, HOST_MEM_RESERVE, HOST_PAGE_NOACCESS));
    ASSERT_NE(base, nullptr);
  }
  void TearDown() override {
    if (base) EXPECT_EQ(host_virtual_free(base, 0, HOST_MEM_RELEASE), 1);
  }
  host_memory_information query(const void* a) {
    host_memory_information m;
    std::memset(&m, 0xAB, sizeof m);
    EXPECT_EQ(host_virtual_query(a, &m, sizeof m), 48u);
    return m;
  }
};

}  // namespace

TEST_F(reservation_fixture, FreshReservationIsOneReservedRun) {
  EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 4096, 0u);
  host_memory_information m = query(base + 0x1234);
  EXPECT_EQ(m.base, uint64_t(uintptr_t(base)));
  EXPECT_EQ(m.allocation_base, uint64_t(uintptr_t(base)));
  EXPECT_EQ(m.allocation_protect, HOST_PAGE_NOACCESS);
  EXPECT_EQ(m.state, HOST_MEM_RESERVE);
  EXPECT_EQ(m.protect, 0u);
  EXPECT_EQ(m.type, HOST_MEM_PRIVATE);
  EXPECT_EQ(m.region_size, 0x100000000ull);
  EXPECT_EQ(m.reserved0, 0xABABABABu) << "left untouched";
  EXPECT_EQ(m.reserved1, 0xABABABABu) << "left untouched";
  EXPECT_EQ(maps_permissions(base + 0x1234), "---p");
}

TEST_F(reservation_fixture, CommitCoversExactlyTheTouchedPages) {
  EXPECT_EQ(host_virtual_alloc(base + 0xFFF, 1, HOST_MEM_COMMIT, HOST_PAGE_READWRITE), base);
  host_memory_information m = query(base);
  EXPECT_EQ(m.state, HOST_MEM_COMMIT);
  EXPECT_EQ(m.region_size, 0x1000u);
  EXPECT_EQ(maps_permissions(base), "rw-p");
  EXPECT_EQ(maps_permissions(base + 0x1000), "---p");

  char* second = base + 0x10000;
  EXPECT_EQ(host_virtual_alloc(second + 0xFFF, 2, HOST_MEM_COMMIT, HOST_PAGE_READONLY), second);
  m = query(second);
  EXPECT_EQ(m.region_size, 0x2000u);
  EXPECT_EQ(m.protect, HOST_PAGE_READONLY);
  EXPECT_EQ(maps_permissions(second + 0x1000), "r--p");
  m = query(second + 0x2000);
  EXPECT_EQ(m.state, HOST_MEM_RESERVE);
  EXPECT_EQ(m.base, uint64_t(uintptr_t(second + 0x2000)));
}

TEST_F(reservation_fixture, DecommitDiscardsContentsAndCommitReadsZeros) {
  char* p = static_cast<char*>(host_virtual_alloc(base + 0x20000, 0x3000, HOST_MEM_COMMIT, HOST_PAGE_READWRITE));
  ASSERT_EQ(p, base + 0x20000);
  std::memset(p, 0x5A, 0x3000);
  EXPECT_TRUE(resident(p + 0x1000));
  ASSERT_EQ(host_virtual_free(p + 0x1000, 0x1000, HOST_MEM_DECOMMIT), 1);
  EXPECT_FALSE(resident(p + 0x1000)) << "decommitted page still holds memory";
  EXPECT_EQ(maps_permissions(p + 0x1000), "---p");
  EXPECT_EQ(query(p + 0x1000).state, HOST_MEM_RESERVE);
  EXPECT_EQ(query(p).region_size, 0x1000u);
  ASSERT_EQ(host_virtual_alloc(p + 0x1000, 0x1000, HOST_MEM_COMMIT, HOST_PAGE_READWRITE), p + 0x1000);
  for (int i = 0; i < 0x1000; ++i) ASSERT_EQ(p[0x1000 + i], 0);
  EXPECT_EQ(static_cast<unsigned char>(p[0]), 0x5A) << "neighbouring pages keep their contents";
  EXPECT_EQ(static_cast<unsigned char>(p[0x2FFF]), 0x5A);
}

TEST_F(reservation_fixture, ProtectRules) {
  char* p = static_cast<char*>(host_virtual_alloc(base + 0x40000, 0x2000, HOST_MEM_COMMIT, HOST_PAGE_READWRITE));
  ASSERT_NE(p, nullptr);
  uint32_t old = 0;
  host_set_last_error(0);
  EXPECT_EQ(host_virtual_protect(p, 0x3000, HOST_PAGE_READONLY, &old), 0) << "span includes a reserved page";
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(maps_permissions(p), "rw-p") << "a refused protect changes nothing";
  EXPECT_EQ(host_virtual_protect(p, 0x1000, HOST_PAGE_READONLY, nullptr), 0);
  ASSERT_EQ(host_virtual_protect(p + 0x1000, 0x1000, HOST_PAGE_EXECUTE_READ, &old), 1);
  EXPECT_EQ(old, HOST_PAGE_READWRITE);
  EXPECT_EQ(maps_permissions(p + 0x1000), "r-xp");
  EXPECT_EQ(query(p + 0x1000).protect, HOST_PAGE_EXECUTE_READ);
}

TEST_F(reservation_fixture, ProtectionValuesAndRefusals) {
  struct row {
    uint32_t protect;
    const char* perms;  // null: refused
  } rows[] = {
      {HOST_PAGE_NOACCESS, "---p"},
      {HOST_PAGE_READONLY, "r--p"},
      {HOST_PAGE_READWRITE, "rw-p"},
      {HOST_PAGE_WRITECOPY, "rw-p"},
      {HOST_PAGE_EXECUTE, "--xp"},
      {HOST_PAGE_EXECUTE_READ, "r-xp"},
      {HOST_PAGE_EXECUTE_READWRITE, "rwxp"},
      {0x204, "rw-p"},
      {0x404, "rw-p"},
      {0x104, nullptr},
      {0, nullptr},
      {0x06, nullptr},
  };
  char* p = base + 0x80000;
  for (const row& r : rows) {
    host_set_last_error(0);
    void* got = host_virtual_alloc(p, 0x1000, HOST_MEM_COMMIT, r.protect);
    if (!r.perms) {
      EXPECT_EQ(got, nullptr) << std::hex << r.protect;
      EXPECT_EQ(host_get_last_error(), HOST_ERROR_INVALID_PARAMETER);
      continue;
    }
    ASSERT_EQ(got, p) << std::hex << r.protect;
    EXPECT_EQ(maps_permissions(p), r.perms) << std::hex << r.protect;
    EXPECT_EQ(query(p).protect, r.protect) << "the stored value is the caller's";
    p += 0x1000;
  }
}

TEST_F(reservation_fixture, ReserveInsideAndReleaseRules) {
  host_set_last_error(0);
  EXPECT_EQ(host_virtual_alloc(base + 0x5000, 0x1000, HOST_MEM_RESERVE, HOST_PAGE_READWRITE), nullptr);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(host_virtual_alloc(base + 0xFFFFF000, 0x2000, HOST_MEM_COMMIT, HOST_PAGE_READWRITE), nullptr)
      << "span must end inside the reservation";
  EXPECT_EQ(host_virtual_free(base, 0x1000, HOST_MEM_RELEASE), 0);
  EXPECT_EQ(host_virtual_free(base + 0x1000, 0, HOST_MEM_RELEASE), 0);
  EXPECT_EQ(host_virtual_free(base, 0, HOST_MEM_RELEASE | HOST_MEM_DECOMMIT), 0);
  EXPECT_EQ(host_virtual_free(base + 0x1000, 0, HOST_MEM_DECOMMIT), 0);
  EXPECT_EQ(host_virtual_alloc(base, 0, HOST_MEM_COMMIT, HOST_PAGE_READWRITE), nullptr);
  EXPECT_EQ(host_virtual_alloc(base, 1, HOST_MEM_COMMIT | 0x400000, HOST_PAGE_READWRITE), nullptr);
  EXPECT_EQ(host_virtual_alloc(base, 1, HOST_MEM_TOP_DOWN, HOST_PAGE_READWRITE), nullptr);
  EXPECT_EQ(host_virtual_free(base, 0, HOST_MEM_RELEASE), 1);
  EXPECT_EQ(maps_permissions(base), "") << "the whole reservation is unmapped";
  host_memory_information m;
  EXPECT_EQ(host_virtual_query(base, &m, sizeof m), 0u) << "addresses outside every reservation are not answered";
  base = nullptr;
}

TEST(HostVirtualMemory, CommitOutsideAnyReservationReservesAndCommits) {
  char* p = static_cast<char*>(host_virtual_alloc(nullptr, 5000, HOST_MEM_COMMIT, HOST_PAGE_READWRITE));
  ASSERT_NE(p, nullptr);
  p[4999] = 1;
  host_memory_information m;
  ASSERT_EQ(host_virtual_query(p, &m, sizeof m), 48u);
  EXPECT_EQ(m.region_size, 0x2000u);
  EXPECT_EQ(m.state, HOST_MEM_COMMIT);
  EXPECT_EQ(host_virtual_query(p, &m, 47), 0u);
  EXPECT_EQ(host_virtual_free(p, 0, HOST_MEM_RELEASE), 1);
}

TEST(HostVirtualMemory, NtServicesRoundAndWriteBack) {
  void* base = nullptr;
  size_t size = 0x10000;
  ASSERT_EQ(host_NtAllocateVirtualMemory(HOST_CURRENT_PROCESS, &base, 0, &size, HOST_MEM_RESERVE, HOST_PAGE_NOACCESS),
            0u);
  char* b = static_cast<char*>(base);
  void* at = b + 0x1800;
  size = 0x1000;
  ASSERT_EQ(host_NtAllocateVirtualMemory(HOST_CURRENT_PROCESS, &at, 0, &size, HOST_MEM_COMMIT, HOST_PAGE_READWRITE),
            0u);
  EXPECT_EQ(at, b + 0x1000);
  EXPECT_EQ(size, 0x2000u);
  EXPECT_EQ(maps_permissions(b + 0x2000), "rw-p");
  at = b + 0x1010;
  size = 0x10;
  uint32_t old = 0;
  ASSERT_EQ(host_NtProtectVirtualMemory(HOST_CURRENT_PROCESS, &at, &size, HOST_PAGE_READONLY, &old), 0u);
  EXPECT_EQ(at, b + 0x1000);
  EXPECT_EQ(size, 0x1000u);
  EXPECT_EQ(old, HOST_PAGE_READWRITE);
  at = b + 0x2004;
  size = 4;
  ASSERT_EQ(host_NtFreeVirtualMemory(HOST_CURRENT_PROCESS, &at, &size, HOST_MEM_DECOMMIT), 0u);
  EXPECT_EQ(at, b + 0x2000);
  EXPECT_EQ(size, 0x1000u);
  size = 1;
  EXPECT_EQ(host_NtAllocateVirtualMemory(HOST_CURRENT_PROCESS, &at, 1, &size, HOST_MEM_COMMIT, HOST_PAGE_READWRITE),
            XBOX_STATUS_INVALID_PARAMETER)
      << "zero bits must be 0";
  size = 0;
  EXPECT_EQ(host_NtAllocateVirtualMemory(HOST_CURRENT_PROCESS, &at, 0, &size, HOST_MEM_COMMIT, HOST_PAGE_READWRITE),
            XBOX_STATUS_INVALID_PARAMETER);
  at = base;
  size = 0;
  ASSERT_EQ(host_NtFreeVirtualMemory(HOST_CURRENT_PROCESS, &at, &size, HOST_MEM_RELEASE), 0u);
  EXPECT_EQ(at, nullptr);
  EXPECT_EQ(size, 0u);
  at = base;
  EXPECT_EQ(host_NtFreeVirtualMemory(HOST_CURRENT_PROCESS, &at, &size, HOST_MEM_RELEASE),
            XBOX_STATUS_INVALID_PARAMETER);
}

TEST(HostVirtualMemory, SystemFiguresHeapAndSeams) {
  host_system_info info{};
  EXPECT_EQ(host_get_system_info(&info), 4096u);
  EXPECT_EQ(info.allocation_granularity, 0x10000u);
  host_memory_status st{};
  EXPECT_EQ(host_global_memory_status(&st), 0) << "length must be 64";
  st.length = 64;
  ASSERT_EQ(host_global_memory_status(&st), 1);
  EXPECT_GT(st.total_physical, 0u);
  EXPECT_LE(st.available_physical, st.total_physical);
  EXPECT_LE(st.memory_load, 100u);
  EXPECT_EQ(st.total_virtual, 0x7FFFFFFFFFFFull);
  void* zeroed = host_heap_alloc(host_process_heap(), 8, 64);
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(static_cast<char*>(zeroed)[i], 0);
  EXPECT_EQ(host_heap_free(host_process_heap(), 1, zeroed), 0);
  EXPECT_EQ(host_heap_free(host_process_heap(), 0, zeroed), 1);
  EXPECT_EQ(host_heap_alloc(host_process_heap(), 1, 8), nullptr);
  EXPECT_EQ(host_heap_alloc(reinterpret_cast<host_handle>(2), 0, 8), nullptr);
  host_write_watch w;
  std::memset(&w, 0xFF, sizeof w);
  EXPECT_EQ(host_write_watch_begin(&info, 16, &w), 0);
  EXPECT_EQ(w.armed, 0u);
  EXPECT_EQ(w.address, 0u);
  EXPECT_EQ(host_write_watch_unchanged(&w), 0);
  EXPECT_EQ(host_write_watch_relinquish_query(&info, 16), 1);
  EXPECT_EQ(host_write_watch_available(&info, 16), 0);
  EXPECT_EQ(host_owner_accounting_available(&info, 16), 0);
}

TEST(HostVirtualMemory, NotedWrappersKeepTheOperationsLastError) {
  host_set_last_error(1234);
  void* p = host_virtual_alloc_noted(nullptr, 4096, HOST_MEM_COMMIT, HOST_PAGE_READWRITE);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(host_get_last_error(), 1234u);
  EXPECT_EQ(host_virtual_alloc_noted(nullptr, 4096, HOST_MEM_COMMIT, 0x104), nullptr);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(host_virtual_free_noted(p, 0, HOST_MEM_RELEASE), 1);
}
