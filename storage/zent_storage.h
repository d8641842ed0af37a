/* libquorvin_storage: the Xbox FATX file system on raw, QCOW2 and RAM disk images.
 *
 * A flat C interface over an opaque disk object and 64-bit storage handles. Every
 * function that returns uint32_t returns an NT status code; no exception crosses it.
 * The two open functions return NULL on failure and copy the reason into the caller's
 * buffer (cut to capacity - 1 bytes and terminated). */
#ifndef ZENT_STORAGE_H
#define ZENT_STORAGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zent_storage_disk zent_storage_disk;

/* Written by zent_storage_file_info: 48 bytes, little-endian. The record shares its name
 * with the function that fills it, so it is always named with its struct tag. */
struct zent_storage_file_info {
  uint64_t end_of_file;
  uint64_t position;
  uint32_t attributes; /* 0x80 (normal) when the entry's attribute byte is 0 */
  uint32_t granted_access;
  uint16_t creation_time, creation_date;
  uint16_t last_write_time, last_write_date;
  uint16_t last_access_time, last_access_date;
  uint32_t directory;
  uint32_t delete_pending;
  uint32_t reserved; /* zero */
};

/* Written by zent_storage_directory: 96 bytes; the name is terminated by a zero byte. */
struct zent_storage_dir_entry {
  struct zent_storage_file_info info;
  char name[48];
};

/* Offsets of zent_storage_file_read / _write. */
#define ZENT_STORAGE_END_OF_FILE UINT64_C(0xFFFFFFFFFFFFFFFF)
#define ZENT_STORAGE_CURRENT_POSITION UINT64_C(0xFFFFFFFFFFFFFFFE)

zent_storage_disk* zent_storage_open(const char* path, int writable, char* error, uint64_t error_capacity);
zent_storage_disk* zent_storage_open_ram_cache(uint32_t partition, uint64_t bytes, char* error,
                                               uint64_t error_capacity);
uint32_t zent_storage_ram_stats(zent_storage_disk* disk, uint64_t* resident_bytes, uint64_t* bytes_read,
                                uint64_t* bytes_written);
uint64_t zent_storage_bytes(zent_storage_disk* disk);
int zent_storage_is_qcow2(zent_storage_disk* disk);
uint32_t zent_storage_read_blocks(zent_storage_disk* disk, uint64_t offset, void* buffer, uint32_t length);
uint32_t zent_storage_write_blocks(zent_storage_disk* disk, uint64_t offset, const void* buffer, uint32_t length);
uint32_t zent_storage_flush(zent_storage_disk* disk);
uint32_t zent_storage_destroy(zent_storage_disk* disk);

uint32_t zent_storage_file_open(zent_storage_disk* disk, uint32_t partition, uint64_t root, const char* path,
                                uint32_t desired_access, uint32_t share_access, uint32_t create_options,
                                uint32_t disposition, uint32_t attributes, uint64_t allocation_size, uint64_t* handle,
                                uint32_t* information);
uint32_t zent_storage_file_close(zent_storage_disk* disk, uint64_t handle);
uint32_t zent_storage_file_info(zent_storage_disk* disk, uint64_t handle, struct zent_storage_file_info* info);
uint32_t zent_storage_file_allocation(zent_storage_disk* disk, uint64_t handle, uint64_t* bytes);
uint32_t zent_storage_file_read(zent_storage_disk* disk, uint64_t handle, uint64_t offset, void* buffer,
                                uint32_t length, uint32_t* bytes_read);
uint32_t zent_storage_file_write(zent_storage_disk* disk, uint64_t handle, uint64_t offset, const void* buffer,
                                 uint32_t length, uint32_t* bytes_written);
uint32_t zent_storage_file_resize(zent_storage_disk* disk, uint64_t handle, uint64_t size, int reserve_only);
uint32_t zent_storage_file_position(zent_storage_disk* disk, uint64_t handle, uint64_t position);
uint32_t zent_storage_file_metadata(zent_storage_disk* disk, uint64_t handle, uint32_t attributes,
                                    const uint16_t* times);
uint32_t zent_storage_file_delete(zent_storage_disk* disk, uint64_t handle, int delete_pending);
uint32_t zent_storage_file_rename(zent_storage_disk* disk, uint64_t handle, uint64_t root, const char* new_path,
                                  int replace_if_exists);
uint32_t zent_storage_capacity(zent_storage_disk* disk, uint32_t partition, uint64_t* clusters, uint64_t* free_clusters,
                               uint32_t* cluster_bytes);
uint32_t zent_storage_directory(zent_storage_disk* disk, uint64_t handle, const char* pattern, int restart,
                                struct zent_storage_dir_entry* entry);
uint32_t zent_storage_clear_cache(zent_storage_disk* disk, uint32_t partition);

#ifdef __cplusplus
}
#endif

#endif
