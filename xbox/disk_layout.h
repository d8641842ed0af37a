// The console hard disk's fixed partition table: where each FATX partition
// of a whole-disk image starts and how long it is, indexed by partition
// number 1..5 (index 0 is unused). The storage library mounts these, and
// runtime start-up reads each partition's first bytes for the disk identity.
#pragma once

#include <cstdint>

struct xbox_partition_place {
  uint64_t offset;
  uint64_t size;
};

inline constexpr uint32_t XBOX_DISK_PARTITION_COUNT = 5;
inline constexpr xbox_partition_place XBOX_DISK_PARTITIONS[XBOX_DISK_PARTITION_COUNT + 1] = {
    {0, 0},
    {0xABE80000, 0x1312D6000},  // 1: the data partition
    {0x8CA80000, 0x1F400000},   // 2: the system partition
    {0x00080000, 0x2EE00000},   // 3..5: the utility (cache) partitions
    {0x2EE80000, 0x2EE00000},
    {0x5DC80000, 0x2EE00000},
};
