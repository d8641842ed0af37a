// Host memory region queries for the core's own services (stop capture,
// guest stack copy, memory-map observation), in the Win32 vocabulary the
// runtime reports: state commit/reserve/free and page protection constants.
#pragma once

#include <cstdint>

inline constexpr uint32_t PILOT_MEM_COMMIT = 0x1000;
inline constexpr uint32_t PILOT_MEM_RESERVE = 0x2000;
inline constexpr uint32_t PILOT_MEM_FREE = 0x10000;
inline constexpr uint32_t PILOT_PAGE_NOACCESS = 0x01;
inline constexpr uint32_t PILOT_PAGE_READONLY = 0x02;
inline constexpr uint32_t PILOT_PAGE_READWRITE = 0x04;
inline constexpr uint32_t PILOT_PAGE_WRITECOPY = 0x08;
inline constexpr uint32_t PILOT_PAGE_EXECUTE = 0x10;
inline constexpr uint32_t PILOT_PAGE_EXECUTE_READ = 0x20;
inline constexpr uint32_t PILOT_PAGE_EXECUTE_READWRITE = 0x40;
inline constexpr uint32_t PILOT_PAGE_GUARD = 0x100;

struct pilot_host_region {
  uint64_t base;  // host address
  uint64_t size;
  uint32_t state;
  uint32_t protection;
  bool is_private;
};

// Snapshot of the host mappings, read once and queried many times.
class pilot_memory_snapshot {
 public:
  pilot_memory_snapshot();
  ~pilot_memory_snapshot();
  pilot_memory_snapshot(const pilot_memory_snapshot&) = delete;
  pilot_memory_snapshot& operator=(const pilot_memory_snapshot&) = delete;
  bool ok() const { return ok_; }
  // The region containing `address` (a gap between mappings is free).
  bool query(uint64_t address, pilot_host_region* out) const;

 private:
  struct entry {
    uint64_t start, end;
    uint32_t protection;
    bool is_private;
  };
  entry* entries_ = nullptr;
  uint32_t count_ = 0;
  bool ok_ = false;
};

// True when every page of host [address, address + length) is committed,
// private and writable (read-write or write-copy), without guard.
bool pilot_host_range_private_writable(uint64_t address, uint64_t length);
