// The disk object: partition placement, the RAM utility partition, and NT open-file
// semantics (access widening, share modes, dispositions, delete-pending, enumeration).
#include "xbox_disk.h"

#include <cstring>

#include "errors.h"
#include "xbox/nt_file.h"
#include "xbox/nt_objects.h"

namespace zent::storage {

namespace {

// Turns NT-style file calls on handles into operations on FATX volumes that share one disk image.
// open checks access, sharing and options, then creates, opens or truncates the entry and stores
// an OpenFile in files_. Later calls find that record by handle, and most go through record(),
// which brings the cached entry up to date before a right is checked and the volume is called.
// Records of one entry are tied together by partition and slot location, which is how sharing,
// pending deletes and renames reach across handles. A delete is only marked at first; close
// carries it out with the entry's last handle.
struct Widening {
  uint32_t generic;
  uint32_t adds;
};
constexpr Widening widenings[] = {
    {XBOX_GENERIC_ALL, XBOX_FILE_ALL_ACCESS},      {XBOX_GENERIC_READ, XBOX_FILE_GENERIC_READ},
    {XBOX_GENERIC_WRITE, XBOX_FILE_GENERIC_WRITE}, {XBOX_GENERIC_EXECUTE, XBOX_FILE_GENERIC_EXECUTE},
    {XBOX_MAXIMUM_ALLOWED, XBOX_FILE_ALL_ACCESS},
};

// Read, write and delete needs of an access mask, as the bits of the share mask.
uint32_t needs(uint32_t mask) {
  // Appending counts as writing, so a mask with append and delete gives 2 + 4 = 6. open compares
  // the result directly with share masks.
  return ((mask & XBOX_FILE_READ_DATA) ? 1u : 0u) |
         ((mask & (XBOX_FILE_WRITE_DATA | XBOX_FILE_APPEND_DATA)) ? 2u : 0u) | ((mask & XBOX_DELETE) ? 4u : 0u);
}

void need_right(const OpenFile& file, uint32_t rights) {
  // Holding any one of the given rights is enough, which lets write accept a handle that can only
  // append.
  if ((file.granted & rights) == 0) fail_status(XBOX_STATUS_ACCESS_DENIED, "Storage handle lacks the access right");
}

}  // namespace

XboxDisk::XboxDisk(const std::string& path, bool writable) : image_(std::make_unique<DiskImage>(path, writable)) {
  // Slot 0 gets no volume here. The volumes work on the one image, so a write through one of them
  // also makes records of the others re-read their entries.
  for (uint32_t p = 1; p <= 5; ++p)
    volumes_[p] = std::make_unique<FatxVolume>(*image_, XBOX_DISK_PARTITIONS[p].offset, XBOX_DISK_PARTITIONS[p].size);
}

XboxDisk::XboxDisk(uint32_t partition, uint64_t bytes) : image_(std::make_unique<DiskImage>(bytes)) {
  if (partition < 3 || partition > 5)
    fail_status(XBOX_STATUS_ACCESS_DENIED, "RAM storage is restricted to utility partitions");
  // The rest of the constructor formats the empty image: superblock, allocation table and root
  // directory go in back to back, and the volume object is made only once all three are in place.
  std::vector<uint8_t> super(fatx::superblock_bytes);
  std::memcpy(super.data() + fatx::super_magic, "FATX", fatx::super_magic_bytes);
  super[fatx::super_sectors_per_cluster] = 32;  // 16 KiB clusters
  super[fatx::super_root_cluster] = 1;          // root directory in cluster 1
  image_->write(0, super.data(), super.size());
  // One table unit is taken per full 32 MiB plus one for the remainder: 64 MiB gives 2 + 1 = 3
  // units, 40 MiB gives 1 + 1 = 2. The root cluster is written right behind the table, so this
  // size also fixes where cluster 1 starts.
  std::vector<uint8_t> fat(bytes / 0x2000000 * fatx::table_alignment + fatx::table_alignment);
  std::memset(fat.data(), 0xFF, 4);  // entries 0 and 1: the root is a one-cluster chain
  image_->write(fatx::superblock_bytes, fat.data(), fat.size());
  // One full cluster, 32 sectors of 512 bytes. The 0xFF fill marks the directory as having no
  // entries; zeros would not.
  std::vector<uint8_t> root(16384, 0xFF);
  image_->write(fatx::superblock_bytes + fat.size(), root.data(), root.size());
  volumes_[partition] = std::make_unique<FatxVolume>(*image_, 0, bytes);
}

bool XboxDisk::same_entry(const OpenFile& a, uint32_t partition, const FatxEntry& entry) const {
  return a.partition == partition && a.entry.location == entry.location;
}

std::string XboxDisk::join_path(uint32_t partition, uint64_t root, const char* path) {
  if (!path || std::strlen(path) >= 1024) fail_status(XBOX_STATUS_INVALID_PARAMETER, "Invalid storage path");
  // A root of 0 means the path already starts at the volume's root, so 0 can never serve as a
  // handle.
  if (root == 0) return path;
  auto it = files_.find(root);
  if (it == files_.end()) fail_status(XBOX_STATUS_INVALID_HANDLE, "Unknown storage handle");
  OpenFile& parent = it->second;
  if (parent.partition != partition) fail_status(XBOX_STATUS_NOT_A_DIRECTORY, "Invalid storage parent directory");
  // The cached entry may be out of date, so it is read again before its directory flag is trusted.
  volumes_[partition]->refresh(parent.entry);
  if (!parent.entry.is_directory()) fail_status(XBOX_STATUS_NOT_A_DIRECTORY, "Invalid storage parent directory");
  // An empty parent path is the volume's root, where a leading backslash must not be added. An
  // empty child path names the parent itself. Otherwise "a" and "b" join to "a\b".
  if (parent.path.empty()) return path;
  if (*path == '\0') return parent.path;
  return parent.path + "\\" + path;
}

uint32_t XboxDisk::open(uint32_t partition, uint64_t root, const char* path, uint32_t access, uint32_t share,
                        uint32_t options, uint32_t disposition, uint32_t attributes, uint64_t allocation,
                        uint64_t* handle) {
  FatxVolume* volume = this->volume(partition);
  if (!volume) fail_status(XBOX_STATUS_ACCESS_DENIED, "Storage partition is not mounted");
  uint32_t mask = access;
  // Each generic bit adds its specific rights to the mask. The checks below test specific bits
  // only, so this has to come first; it can also supply the SYNCHRONIZE that the next check asks
  // for.
  for (const auto& w : widenings)
    if (access & w.generic) mask |= w.adds;
  if ((options & (XBOX_FILE_SYNCHRONOUS_IO_ALERT | XBOX_FILE_SYNCHRONOUS_IO_NONALERT)) && !(mask & XBOX_SYNCHRONIZE))
    fail_status(XBOX_STATUS_INVALID_PARAMETER, "Synchronous storage handle needs SYNCHRONIZE");
  // Keeps bits 0 to 24, so the generic bits and MAXIMUM_ALLOWED are not stored with the handle,
  // only the rights they were widened to.
  const uint32_t granted = mask & 0x1FFFFFF;
  const std::string joined = join_path(partition, root, path);

  FatxEntry entry;
  bool exists = true;
  try {
    entry = volume->lookup(joined);
  } catch (const FileError& e) {
    // Only a missing name may lead to creation. Other lookup failures go to the caller, as does a
    // missing name when the disposition demands an existing file.
    if (e.code() != XBOX_STATUS_OBJECT_NAME_NOT_FOUND) throw;
    if (disposition == XBOX_FILE_OPEN || disposition == XBOX_FILE_OVERWRITE) throw;
    exists = false;
  }
  if (exists && disposition == XBOX_FILE_CREATE)
    fail_status(XBOX_STATUS_OBJECT_NAME_COLLISION, "FATX name already exists");

  const bool read_only_image = !image_->writable();
  bool pending = false;
  bool read_only_path = false;  // the read-only image rules decide
  if (exists) {
    // Records are matched by the entry's slot alone: a first cluster recorded at open
    // goes stale when another handle grows or truncates the file.
    for (auto& [h, other] : files_) {
      if (!same_entry(other, partition, entry)) continue;
      if (other.delete_pending) fail_status(XBOX_STATUS_DELETE_PENDING, "FATX file is delete-pending");
      // Sharing is tested both ways: what this open needs against what the other handle shares,
      // then what that handle was granted against what this open shares. If the other shares only
      // reading (1) and this open wants to write (2), 2 & ~1 leaves 2 and the open fails.
      if ((needs(mask) & ~other.share) != 0 || (needs(other.granted) & ~share) != 0)
        fail_status(XBOX_STATUS_SHARING_VIOLATION, "Storage sharing violation");
    }
    if ((options & XBOX_FILE_DIRECTORY_FILE) && (options & XBOX_FILE_NON_DIRECTORY_FILE))
      fail_status(XBOX_STATUS_FILE_IS_A_DIRECTORY, "Conflicting storage directory options");
    if ((options & XBOX_FILE_DIRECTORY_FILE) && !entry.is_directory())
      fail_status(XBOX_STATUS_NOT_A_DIRECTORY, "FATX handle is not a directory");
    if ((options & XBOX_FILE_NON_DIRECTORY_FILE) && entry.is_directory())
      fail_status(XBOX_STATUS_FILE_IS_A_DIRECTORY, "FATX entry is a directory");
    // On a read-only image a protected entry is left to the stricter check further down, which
    // refuses delete-on-close as well. On a writable image that option has to be refused here.
    if (entry.attributes() & fatx::attr_read_only) {
      if (mask & (XBOX_DELETE | XBOX_FILE_WRITE_DATA | XBOX_FILE_APPEND_DATA))
        fail_status(XBOX_STATUS_ACCESS_DENIED, "FATX file is read-only");
      if (read_only_image)
        read_only_path = true;
      else if (options & XBOX_FILE_DELETE_ON_CLOSE)
        fail_status(XBOX_STATUS_ACCESS_DENIED, "FATX file is read-only");
    } else {
      read_only_path = read_only_image;
      pending = !read_only_image && (options & XBOX_FILE_DELETE_ON_CLOSE);
    }
  } else {
    if ((options & XBOX_FILE_DIRECTORY_FILE) && (options & XBOX_FILE_NON_DIRECTORY_FILE))
      fail_status(XBOX_STATUS_FILE_IS_A_DIRECTORY, "Conflicting storage directory options");
    if (read_only_image) fail_status(XBOX_STATUS_ACCESS_DENIED, "HDD image is read-only");
    pending = (options & XBOX_FILE_DELETE_ON_CLOSE) != 0;
  }
  if (read_only_path) {
    // Only opening without change is let through. Plain GENERIC_READ passes, but MAXIMUM_ALLOWED
    // fails because it was widened to full access, which includes writing.
    if (disposition < 1 || disposition > 3 || (options & XBOX_FILE_DELETE_ON_CLOSE) || (mask & 0x10116))
      fail_status(XBOX_STATUS_ACCESS_DENIED, "HDD image is read-only");
  }
  if (pending && !(mask & XBOX_DELETE)) fail_status(XBOX_STATUS_ACCESS_DENIED, "Delete on close needs DELETE access");
  // This stands before the first change to the volume, so running out of handles cannot leave a
  // newly created or emptied file behind. A counter of 0 means it has wrapped around.
  if (files_.size() >= max_open || next_handle_ == 0)
    fail_status(XBOX_STATUS_INSUFFICIENT_RESOURCES, "Too many open storage handles");

  // Tells the caller what happened, in NT's numbering: 0 superseded, 1 opened, 2 created, 3
  // overwritten.
  uint32_t information;
  if (!exists) {
    const bool directory = (options & XBOX_FILE_DIRECTORY_FILE) != 0;
    entry = volume->create(joined, directory, uint8_t(attributes));
    information = 2;
    if (allocation != 0 && !directory) volume->reserve(entry, uint32_t(allocation));
  } else if (disposition >= 1 && disposition <= 3) {
    information = 1;
    // A smaller allocation than the file's size is ignored: opening never shortens.
    if (allocation != 0 && !entry.is_directory() && allocation >= entry.size())
      volume->reserve(entry, uint32_t(allocation));
  } else {
    if (entry.is_directory()) fail_status(XBOX_STATUS_FILE_IS_A_DIRECTORY, "FATX entry is a directory");
    if (!(mask & XBOX_FILE_WRITE_DATA)) fail_status(XBOX_STATUS_ACCESS_DENIED, "Overwrite needs write access");
    // The old contents go before the new allocation is reserved. The entry keeps its slot, so
    // handles already open on it still match.
    volume->resize(entry, 0);
    information = disposition == XBOX_FILE_SUPERSEDE ? 0 : 3;
    if (allocation != 0) volume->reserve(entry, uint32_t(allocation));
  }

  OpenFile file;
  file.handle = next_handle_++;
  file.entry = entry;
  file.path = joined;
  file.granted = granted;
  file.share = share;
  file.options = options;
  file.partition = partition;
  file.delete_pending = pending;
  *handle = file.handle;
  files_.emplace(file.handle, std::move(file));
  return information;
}

// Does its own lookup instead of using record(), because a handle whose entry has vanished must
// still be closable.
void XboxDisk::close(uint64_t handle) {
  auto it = files_.find(handle);
  if (it == files_.end()) fail_status(XBOX_STATUS_INVALID_HANDLE, "Unknown storage handle");
  OpenFile& file = it->second;
  FatxVolume& volume = *volumes_[file.partition];
  bool present = true;
  try {
    volume.refresh(file.entry);
  } catch (const FileError& e) {
    // The entry is gone already: nothing is left to delete; the handle still closes.
    if (e.code() != XBOX_STATUS_DELETE_PENDING) throw;
    present = false;
  }
  // A delete mark on any handle of the entry counts, not just on the one being closed.
  bool to_delete = file.delete_pending;
  bool last = true;
  for (auto& [h, other] : files_) {
    if (h == handle || !same_entry(other, file.partition, file.entry)) continue;
    last = false;
    to_delete = to_delete || other.delete_pending;
  }
  if (present && to_delete && last) volume.remove(file.entry);
  // The mark would vanish with this record, so it is handed to the handles that remain. With A and
  // B open and only A marked, closing A marks B, and closing B then removes the entry.
  if (to_delete && !last)
    for (auto& [h, other] : files_)
      if (same_entry(other, file.partition, file.entry)) other.delete_pending = true;
  // Comes after the last use of file, which refers into this map node.
  files_.erase(it);
  image_->flush();
}

// Reports the record as it stands without re-reading the entry, so a caller wanting current values
// needs a fresh record.
FileInfo XboxDisk::info(const OpenFile& file) const {
  FileInfo out{};
  out.end_of_file = file.entry.size();
  out.position = file.position;
  // NT reports a file with no attributes as 0x80, normal, rather than 0.
  out.attributes = file.entry.attributes() == 0 ? 0x80 : file.entry.attributes();
  out.granted = file.granted;
  for (int i = 0; i < 6; ++i) out.times[i] = file.entry.time_word(i);
  out.directory = file.entry.is_directory() ? 1 : 0;
  out.delete_pending = file.delete_pending ? 1 : 0;
  out.zero = 0;
  return out;
}

uint32_t XboxDisk::read(uint64_t handle, uint64_t offset, void* out, uint32_t length) {
  OpenFile& file = record(handle);
  need_right(file, XBOX_FILE_READ_DATA);
  // An offset of -2 stands for the handle's own position.
  const uint64_t at = offset == ~uint64_t(1) ? file.position : offset;
  if (at >= (uint64_t(1) << 63)) fail_status(XBOX_STATUS_INVALID_PARAMETER, "Invalid storage offset");
  // A read of zero bytes is exempt, so it succeeds even at the end of the file.
  if (length != 0 && at >= file.entry.size()) fail_status(XBOX_STATUS_END_OF_FILE, "End of FATX file");
  const uint64_t n = volumes_[file.partition]->read(file.entry, at, out, length);
  // Only synchronous handles keep a position. It moves by the bytes actually read, so after a
  // short read it sits just behind the last byte delivered.
  if (file.options & (XBOX_FILE_SYNCHRONOUS_IO_ALERT | XBOX_FILE_SYNCHRONOUS_IO_NONALERT)) file.position = at + n;
  return uint32_t(n);
}

uint32_t XboxDisk::write(uint64_t handle, uint64_t offset, const void* data, uint32_t length) {
  OpenFile& file = record(handle);
  need_right(file, XBOX_FILE_WRITE_DATA | XBOX_FILE_APPEND_DATA);
  uint64_t at;
  // An offset of -1 means the end of the file. A handle with append but not write-data access goes
  // there whatever offset it passes, so it cannot overwrite existing data.
  if (offset == ~uint64_t(0) || !(file.granted & XBOX_FILE_WRITE_DATA))
    at = file.entry.size();
  else
    at = offset == ~uint64_t(1) ? file.position : offset;
  if (at >= (uint64_t(1) << 63)) fail_status(XBOX_STATUS_INVALID_PARAMETER, "Invalid storage offset");
  const uint64_t n = volumes_[file.partition]->write(file.entry, at, data, length);
  if (file.options & (XBOX_FILE_SYNCHRONOUS_IO_ALERT | XBOX_FILE_SYNCHRONOUS_IO_NONALERT)) file.position = at + n;
  return uint32_t(n);
}

void XboxDisk::resize(uint64_t handle, uint64_t size, bool reserve_only) {
  OpenFile& file = record(handle);
  need_right(file, XBOX_FILE_WRITE_DATA);
  if (reserve_only)
    volumes_[file.partition]->reserve(file.entry, uint32_t(size));
  else
    volumes_[file.partition]->resize(file.entry, uint32_t(size));
}

// Stores the value without a range check; read and write test it when they use it.
void XboxDisk::set_position(uint64_t handle, uint64_t position) { record(handle).position = position; }

void XboxDisk::metadata(uint64_t handle, uint32_t attributes, const uint16_t* times) {
  OpenFile& file = record(handle);
  need_right(file, XBOX_FILE_WRITE_ATTRIBUTES);
  // Zero means leave the attributes alone, not clear them.
  const uint8_t a = attributes == 0 ? file.entry.attributes() : uint8_t(attributes);
  volumes_[file.partition]->metadata(file.entry, a, times);
}

// Sets or clears the mark on this handle alone; marks on other handles of the entry stay, and
// close acts on any of them.
void XboxDisk::set_delete(uint64_t handle, bool pending) {
  OpenFile& file = record(handle);
  need_right(file, XBOX_DELETE);
  FatxVolume& volume = *volumes_[file.partition];
  if (file.entry.is_root() || (file.entry.attributes() & fatx::attr_read_only))
    fail_status(XBOX_STATUS_ACCESS_DENIED, "Cannot delete protected FATX entry");
  if (pending && file.entry.is_directory() && !volume.list(file.entry).empty())
    fail_status(XBOX_STATUS_DIRECTORY_NOT_EMPTY, "FATX directory is not empty");
  // Every other handle of the entry must have agreed to deletion when it was opened.
  for (auto& [h, other] : files_)
    if (h != handle && same_entry(other, file.partition, file.entry) && !(other.share & XBOX_FILE_SHARE_DELETE))
      fail_status(XBOX_STATUS_SHARING_VIOLATION, "Storage sharing violation");
  file.delete_pending = pending;
}

void XboxDisk::rename(uint64_t handle, uint64_t root, const char* path, bool replace) {
  OpenFile& file = record(handle);
  need_right(file, XBOX_DELETE);
  const std::string joined = join_path(file.partition, root, path);
  FatxVolume& volume = *volumes_[file.partition];
  // Names are case-insensitive, so paths are compared the same way; the entry's own
  // other handles may stay open (renaming to another letter case is allowed).
  for (auto& [h, other] : files_)
    if (h != handle && other.partition == file.partition && !same_entry(other, file.partition, file.entry) &&
        same_name(other.path, joined))
      fail_status(XBOX_STATUS_SHARING_VIOLATION, "Rename target is open");
  // A replaced entry must not be open under any spelling of its path either.
  try {
    const FatxEntry target = volume.lookup(joined);
    for (auto& [h, other] : files_)
      if (target.location != file.entry.location && same_entry(other, file.partition, target))
        fail_status(XBOX_STATUS_SHARING_VIOLATION, "Rename target is open");
  } catch (const FileError& e) {
    if (e.code() == XBOX_STATUS_SHARING_VIOLATION) throw;
    // Other lookup failures are reported by the rename itself.
  }
  // A copy is needed because the loop below overwrites file.path while still using the old length.
  const std::string old_path = file.path;
  volume.rename(file.entry, joined, replace);
  // Every handle of the entry takes the new path, and every handle below it (a renamed
  // directory) the new path in place of the old one, in whatever case it was opened.
  const uint64_t location = file.entry.location;
  // The trailing backslash keeps siblings out: renaming "a" to "b" turns "A\x" into "b\x" but
  // leaves "ab\x" alone.
  const std::string below = old_path + "\\";
  for (auto& [h, other] : files_) {
    if (other.partition != file.partition) continue;
    if (other.entry.location == location)
      other.path = joined;
    else if (other.path.size() > below.size() && same_name(other.path.substr(0, below.size()), below))
      other.path = joined + other.path.substr(old_path.size());
  }
}

uint32_t XboxDisk::directory(uint64_t handle, const char* pattern, bool restart, DirEntryInfo* out) {
  OpenFile& file = record(handle);
  need_right(file, XBOX_FILE_READ_DATA);
  std::string use = file.pattern;
  uint64_t index = file.enum_index;
  const bool first_call = !file.enum_started;
  // The first call fixes the pattern for the life of the handle; later calls ignore theirs, and
  // restart only rewinds. "*.*" becomes "*" because the matcher would otherwise insist on a dot in
  // the name.
  if (first_call) {
    use = (pattern && *pattern) ? pattern : "*";
    if (use == "*.*") use = "*";
    index = 0;
  } else if (restart) {
    index = 0;
  }
  // The directory is listed afresh on each call and index counts into that list. State is stored
  // only afterwards, so a listing that throws does not use up the first call.
  const auto entries = volumes_[file.partition]->list(file.entry);
  file.pattern = use;
  file.enum_started = true;
  while (index < entries.size()) {
    const FatxEntry& e = entries[index++];
    if (!match_pattern(use, e.name())) continue;
    file.enum_index = index;
    // A throwaway record that lets info() fill in the entry's data; the fields tied to a handle
    // keep their defaults.
    OpenFile view;
    view.entry = e;
    // Clearing first also leaves zeros behind the name, which is copied without a terminator.
    std::memset(out, 0, sizeof *out);
    out->info = info(view);
    const std::string name = e.name();
    std::memcpy(out->name, name.data(), name.size());
    return XBOX_STATUS_SUCCESS;
  }
  file.enum_index = index;
  // A first call without a match means nothing fits the pattern; later ones, even after a restart,
  // report the end of the list.
  return first_call ? XBOX_STATUS_NO_SUCH_FILE : XBOX_STATUS_NO_MORE_FILES;
}

// Empties the directory but leaves the directory itself in place. Subdirectories are emptied
// before they are removed, and the read-only bit is cleared before removal.
void XboxDisk::remove_tree(FatxVolume& volume, FatxEntry directory) {
  for (auto child : volume.list(directory)) {
    if (child.is_directory()) remove_tree(volume, child);
    if (child.attributes() & fatx::attr_read_only)
      volume.metadata(child, uint8_t(child.attributes() & ~fatx::attr_read_only), nullptr);
    volume.remove(child);
  }
}

void XboxDisk::clear_cache(uint32_t partition) {
  FatxVolume* volume = this->volume(partition);
  if (!volume) fail_status(XBOX_STATUS_ACCESS_DENIED, "Storage partition is not mounted");
  // Handles on the volume's root may stay open because the root survives. Any other handle would
  // be left with a removed entry.
  for (auto& [h, file] : files_)
    if (file.partition == partition && !file.path.empty())
      fail_status(XBOX_STATUS_SHARING_VIOLATION, "Storage partition has open files");
  remove_tree(*volume, volume->root());
}

bool match_pattern(const std::string& pattern, const std::string& name) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
  // star is the place of the latest '*' in the pattern and mark the first name character not yet
  // given to it. On a mismatch that star takes one more character and matching resumes behind it.
  // For "*b" and "abb", the star takes "a", then "ab", and the last "b" matches.
  size_t p = 0, n = 0, star = std::string::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && lower(pattern[p]) == lower(name[n])))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up, so only stars may be left: "ab*" matches "ab", "ab?" does not.
  return p == pattern.size();
}

OpenFile& XboxDisk::record(uint64_t handle) {
  auto it = files_.find(handle);
  if (it == files_.end()) fail_status(XBOX_STATUS_INVALID_HANDLE, "Unknown storage handle");
  OpenFile& file = it->second;
  // The entry is re-read unless nothing at all was written since it was last read.
  if (file.seen_generation != image_->generation()) {
    volumes_[file.partition]->refresh(file.entry);
    // Stored after the refresh, so one that throws is tried again on the next call.
    file.seen_generation = image_->generation();
  }
  return file;
}

}  // namespace zent::storage
