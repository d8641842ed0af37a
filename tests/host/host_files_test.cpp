// Host files and directories. Oracles: stat(2) and Python's os.stat,
// os.getxattr and fnmatch.
#include "host_test_util.h"

#include <fcntl.h>
#include <functional>
#include <sstream>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <vector>

#include "xbox/nt_status_win32.h"

namespace {

// Many Windows constants below are bare numbers. Share 7 allows reading, writing and deleting. The
// two create calls number their dispositions differently: 3 opens an existing file in CreateFileA,
// but opens or creates in host_NtCreateFile, where 1 is the plain open.
constexpr uint32_t R = XBOX_GENERIC_READ, W = XBOX_GENERIC_WRITE, DEL = 0x10000;

// Replaces an existing file's contents. The ASSERT returns from this helper only, so after a
// failure the calling test still runs on.
void write_text(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// A file that cannot be opened gives a marker text, so that comparisons can tell it from an empty
// file.
std::string read_text(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// lstat does not follow links, so a symbolic link counts as existing even when its target is gone.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Gives each test a temporary directory and a host handle to it, against which nt_create resolves
// its names. The directory object outlives TearDown, so root is closed before the directory goes
// away.
struct files_fixture : ::testing::Test {
  temp_dir dir;
  host_handle root = HOST_INVALID_HANDLE;
  void SetUp() override {
    // Backup semantics is what the Win32 interface asks for to open a directory instead of a file.
    root = CreateFileA(dir.path.c_str(), R, 7, nullptr, 3, HOST_FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(root, HOST_INVALID_HANDLE);
  }
  // The close must succeed, so a test that closed root itself would fail here.
  void TearDown() override { EXPECT_EQ(CloseHandle(root), 1); }

  // NtCreateFile relative to the root directory.
  uint32_t nt_create(const std::wstring& name, uint32_t access, uint32_t share, uint32_t disposition, uint32_t options,
                     host_handle* out, host_io_status_block* io = nullptr, const int64_t* allocation = nullptr) {
    // The length is in bytes of UTF-16, two per character, although wchar_t is four bytes wide on
    // Linux. L"pipe" therefore has length 8. The structure points into name, which lives until the
    // call returns.
    host_unicode_string us{uint16_t(name.size() * 2), uint16_t(name.size() * 2), name.c_str()};
    host_object_attributes oa{48, root, &us, 0x1040, nullptr, nullptr};
    host_io_status_block local{};
    *out = nullptr;
    // Callers that do not look at the I/O status may leave io out; a local block then takes the
    // result.
    return host_NtCreateFile(out, access, &oa, io ? io : &local, allocation, 0, share, disposition, options, nullptr,
                             0);
  }
};

}  // namespace

// Sharing is checked in both directions: the first handle's share mode must allow the second's
// access, and the second's share mode must allow the access the first already holds. In the last
// row the second open is refused because it does not share deletion with a handle that has it.
TEST_F(files_fixture, ShareModesAreEnforcedAcrossHandles) {
  write_text(dir / "f", "data");
  struct row {
    uint32_t access1, share1, access2, share2;
    bool second_ok;
  } rows[] = {
      {R, XBOX_FILE_SHARE_READ, W, XBOX_FILE_SHARE_READ | XBOX_FILE_SHARE_WRITE, false},
      {R, XBOX_FILE_SHARE_READ | XBOX_FILE_SHARE_WRITE, W, XBOX_FILE_SHARE_READ | XBOX_FILE_SHARE_WRITE, true},
      {R, XBOX_FILE_SHARE_READ, R, XBOX_FILE_SHARE_READ, true},
      {R, XBOX_FILE_SHARE_READ, R, 0, false},  // the first handle reads, the second shares no reading
      {W, XBOX_FILE_SHARE_READ, R, XBOX_FILE_SHARE_READ, false},
      {R, 7, DEL, 7, true},
      {R, 3, DEL, 7, false},
      {DEL, 7, R, 3, false},
  };
  for (const row& r : rows) {
    host_handle a = CreateFileA((dir / "f").c_str(), r.access1, r.share1, nullptr, 3, 0, nullptr);
    ASSERT_NE(a, HOST_INVALID_HANDLE);
    // Cleared so that the error checked below comes from the second open and not from an earlier
    // call.
    host_set_last_error(0);
    host_handle b = CreateFileA((dir / "f").c_str(), r.access2, r.share2, nullptr, 3, 0, nullptr);
    EXPECT_EQ(b != HOST_INVALID_HANDLE, r.second_ok)
        << std::hex << r.access1 << " " << r.share1 << " / " << r.access2 << " " << r.share2;
    if (b != HOST_INVALID_HANDLE) {
      CloseHandle(b);
    } else {
      // The same conflict has two faces: the Win32-style open reports access denied, the NT
      // service a sharing violation. The first handle is still open here, so the second attempt
      // meets the same conflict.
      EXPECT_EQ(host_get_last_error(), HOST_ERROR_ACCESS_DENIED);
      host_handle nt;
      EXPECT_EQ(nt_create(L"f", r.access2, r.share2, 1, 0, &nt), XBOX_STATUS_SHARING_VIOLATION);
    }
    // Ends the first handle's claim on the file; left open, it would take part in the next row's
    // check.
    CloseHandle(a);
  }
}

TEST_F(files_fixture, DeleteOnCloseBlocksOpensAndRemovesTheOpenedFile) {
  write_text(dir / "victim", "v");
  host_handle h;
  ASSERT_EQ(nt_create(L"victim", R | DEL, 7, 1, XBOX_FILE_DELETE_ON_CLOSE, &h), 0u);
  host_handle other;
  // Both handles share everything, so it is the pending deletion and not the share mode that
  // refuses this open.
  EXPECT_EQ(nt_create(L"victim", R, 7, 1, 0, &other), XBOX_STATUS_SHARING_VIOLATION);
  EXPECT_EQ(CreateFileA((dir / "victim").c_str(), R, 7, nullptr, 3, 0, nullptr), HOST_INVALID_HANDLE);
  // The name is moved away and a new file takes it: the close removes the
  // file that was opened, not the one the name now points to.
  ASSERT_EQ(rename((dir / "victim").c_str(), (dir / "moved").c_str()), 0);
  write_text(dir / "victim", "new");
  ASSERT_EQ(CloseHandle(h), 1);
  EXPECT_FALSE(exists(dir / "moved"));
  EXPECT_EQ(read_text(dir / "victim"), "new");

  // The disposition class does the same for a directory.
  ASSERT_EQ(mkdir((dir / "d").c_str(), 0700), 0);
  // Disposition information needs delete access on the handle. Setting the flag only marks the
  // directory; the close carries out the removal.
  ASSERT_EQ(nt_create(L"d", R | DEL, 7, 1, XBOX_FILE_DIRECTORY_FILE, &h), 0u);
  host_io_status_block io{};
  uint8_t yes = 1;
  ASSERT_EQ(host_NtSetInformationFile(h, &io, &yes, 1, 13), 0u);
  ASSERT_EQ(CloseHandle(h), 1);
  EXPECT_FALSE(exists(dir / "d"));
}

TEST_F(files_fixture, CaseInsensitiveLookupAndAmbiguity) {
  ASSERT_EQ(mkdir((dir / "Sub").c_str(), 0700), 0);
  write_text(dir / "Sub/Data.Bin", "abc");
  host_handle h;
  // Both the directory and the file differ in case from the names on disk, and the backslash
  // separates components just as the slash does further down.
  ASSERT_EQ(nt_create(L"sub\\DATA.bin", R, 7, 1, 0, &h), 0u);
  char buf[8] = {};
  host_io_status_block io{};
  // Asking for 8 bytes of a 3-byte file succeeds with what there is. The zeroed buffer supplies
  // the terminator for the string comparison.
  EXPECT_EQ(host_NtReadFile(h, nullptr, nullptr, nullptr, &io, buf, 8, nullptr, nullptr), 0u);
  EXPECT_STREQ(buf, "abc");
  CloseHandle(h);
  // The host file system must tell case apart for this to be a second file. From here on a
  // spelling that equals neither name has two candidates, and the open is refused instead of
  // picking one.
  write_text(dir / "Sub/data.bin", "other");
  EXPECT_EQ(nt_create(L"sub/DATA.BIN", R, 7, 1, 0, &h), XBOX_STATUS_OBJECT_NAME_COLLISION) << "ambiguous";
  ASSERT_EQ(nt_create(L"sub/data.bin", R, 7, 1, 0, &h), 0u) << "an exact match wins";
  CloseHandle(h);
}

TEST_F(files_fixture, CreateDispositions) {
  write_text(dir / "existing", "0123456789");
  host_handle h;
  host_io_status_block io{};
  // Disposition 2 only creates. The refusal is returned and also stored in the I/O status block,
  // which is checked next.
  EXPECT_EQ(nt_create(L"existing", R | W, 7, 2, 0, &h, &io), XBOX_STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(io.status, XBOX_STATUS_OBJECT_NAME_COLLISION);
  // Disposition 5 overwrites or creates. The information field tells what happened: 0 superseded,
  // 1 opened, 2 created, 3 overwritten.
  ASSERT_EQ(nt_create(L"fresh", R | W, 7, 5, 0, &h, &io), 0u);
  EXPECT_EQ(io.information, 2u);
  struct stat st;
  ASSERT_EQ(stat((dir / "fresh").c_str(), &st), 0);
  // New files are readable and writable by their owner alone; new directories get 0700 further
  // down.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  CloseHandle(h);
  int64_t allocation = 4;
  // Superseding with an allocation size of 4 leaves the first four of the ten old bytes, not an
  // empty file.
  ASSERT_EQ(nt_create(L"existing", R | W, 7, 0, 0, &h, &io, &allocation), 0u);
  EXPECT_EQ(io.information, 0u) << "superseded";
  CloseHandle(h);
  EXPECT_EQ(read_text(dir / "existing"), std::string("0123"));
  // Disposition 4 empties an existing file but does not create one, as the missing name below
  // shows.
  ASSERT_EQ(nt_create(L"existing", R | W, 7, 4, 0, &h, &io), 0u);
  EXPECT_EQ(io.information, 3u) << "overwritten";
  CloseHandle(h);
  EXPECT_EQ(read_text(dir / "existing"), "");
  ASSERT_EQ(nt_create(L"existing", R, 7, 3, 0, &h, &io), 0u);
  EXPECT_EQ(io.information, 1u);
  CloseHandle(h);
  EXPECT_EQ(nt_create(L"missing", R, 7, 1, 0, &h, &io), XBOX_STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(nt_create(L"missing", R, 7, 4, 0, &h, &io), XBOX_STATUS_OBJECT_NAME_NOT_FOUND);
  allocation = -1;
  // A negative allocation size is refused before the file is made.
  EXPECT_EQ(nt_create(L"neg", R | W, 7, 2, 0, &h, &io, &allocation), XBOX_STATUS_INVALID_PARAMETER);
  EXPECT_FALSE(exists(dir / "neg")) << "a refused create leaves no file";

  ASSERT_EQ(nt_create(L"newdir", R, 7, 2, XBOX_FILE_DIRECTORY_FILE, &h, &io), 0u);
  EXPECT_EQ(io.information, 2u);
  CloseHandle(h);
  ASSERT_EQ(stat((dir / "newdir").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(nt_create(L"newdir", R, 7, 2, XBOX_FILE_DIRECTORY_FILE, &h, &io), XBOX_STATUS_OBJECT_NAME_COLLISION);
  // The directory and non-directory options are checked against what is really there, and a
  // mismatch has its own status in each direction.
  EXPECT_EQ(nt_create(L"newdir", R, 7, 1, XBOX_FILE_NON_DIRECTORY_FILE, &h, &io), XBOX_STATUS_FILE_IS_A_DIRECTORY);
  EXPECT_EQ(nt_create(L"existing", R, 7, 1, XBOX_FILE_DIRECTORY_FILE, &h, &io), XBOX_STATUS_NOT_A_DIRECTORY);
  ASSERT_EQ(nt_create(L"newdir/", R, 7, 1, XBOX_FILE_DIRECTORY_FILE, &h, &io), 0u) << "\"dir/\" opens \"dir\"";
  CloseHandle(h);
  ASSERT_EQ(nt_create(L"", R, 7, 1, XBOX_FILE_DIRECTORY_FILE, &h, &io), 0u) << "empty name: the root itself";
  CloseHandle(h);
  // The status is about the access mask, not about the name, although no file x exists.
  EXPECT_EQ(nt_create(L"x", 0x2000000, 7, 1, 0, &h, &io), XBOX_STATUS_NOT_SUPPORTED);
}

TEST_F(files_fixture, RefusedNames) {
  ASSERT_EQ(mkdir((dir / "a").c_str(), 0700), 0);
  write_text(dir / "a/f", "x");
  struct row {
    const wchar_t* name;
    uint32_t status;
  } rows[] = {
      {L"a/../a/f", XBOX_STATUS_ACCESS_DENIED},
      {L"./a/f", XBOX_STATUS_ACCESS_DENIED},
      {L"c:/a/f", XBOX_STATUS_ACCESS_DENIED},
      {L"a//f", XBOX_STATUS_ACCESS_DENIED},
      {L"/a/f", XBOX_STATUS_INVALID_PARAMETER},
      {L"\\a\\f", XBOX_STATUS_INVALID_PARAMETER},
      {L"a/f/", 0},
  };
  // Dot components are refused even where the path would end up inside the root, as in a/../a/f.
  // An empty component in the middle is access denied, a leading separator an invalid parameter,
  // and one trailing separator is ignored even after a file name.
  for (const row& r : rows) {
    host_handle h;
    EXPECT_EQ(nt_create(r.name, R, 7, 1, 0, &h), r.status) << widen("") << std::wstring(r.name).size();
    if (r.status == 0 && h) CloseHandle(h);
  }
  std::wstring odd = L"a/f";
  // A length of 5 bytes cannot hold whole two-byte units, so the name is refused before it is
  // looked up.
  host_unicode_string us{5, 6, odd.c_str()};
  host_object_attributes oa{48, root, &us, 0, nullptr, nullptr};
  host_io_status_block io{};
  host_handle h;
  EXPECT_EQ(host_NtCreateFile(&h, R, &oa, &io, nullptr, 0, 7, 1, 0, nullptr, 0), XBOX_STATUS_INVALID_PARAMETER);
  // Half of a surrogate pair stands for no character. The length is valid this time, so the status
  // is about the name itself.
  wchar_t bad[] = {0xD800, 0};
  host_unicode_string bs{2, 2, bad};
  oa.object_name = &bs;
  EXPECT_EQ(host_NtCreateFile(&h, R, &oa, &io, nullptr, 0, 7, 1, 0, nullptr, 0), XBOX_STATUS_OBJECT_NAME_INVALID);
  oa.object_name = &us;
  oa.root_directory = nullptr;
  EXPECT_EQ(host_NtCreateFile(&h, R, &oa, &io, nullptr, 0, 7, 1, 0, nullptr, 0), XBOX_STATUS_INVALID_PARAMETER);
}

TEST_F(files_fixture, SymbolicLinksNeverLeadOutOfTheRoot) {
  temp_dir outside;
  write_text(outside / "secret", "s");
  ASSERT_EQ(symlink(outside.path.c_str(), (dir / "escape").c_str()), 0);
  ASSERT_EQ(symlink((outside / "secret").c_str(), (dir / "direct").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "inner").c_str(), 0700), 0);
  // The target is relative to the directory that holds the link, so inner/up leads to escape
  // inside the root, and that link then leads outside.
  ASSERT_EQ(symlink("../escape", (dir / "inner/up").c_str()), 0);
  host_handle h;
  // Covers a linked directory, the same link found by case-insensitive lookup, a link straight to
  // a file, and a chain of two links. The links resolve on the host, so the refusal comes from the
  // lookup.
  for (const wchar_t* name : {L"escape/secret", L"ESCAPE/secret", L"direct", L"inner/up/secret"})
    EXPECT_EQ(nt_create(name, R, 7, 1, 0, &h), XBOX_STATUS_ACCESS_DENIED) << std::wstring(name).size();
  // Creating through the link is refused too, and the check below makes sure nothing was left in
  // the outside directory.
  EXPECT_EQ(nt_create(L"escape/new", R | W, 7, 2, 0, &h), XBOX_STATUS_ACCESS_DENIED);
  EXPECT_FALSE(exists(outside / "new"));
}

// A hard link under the root to a file outside it is refused for every open
// that could write, as a symbolic link is, before anything truncates it; it
// may still be read. The outside file keeps its contents.
TEST_F(files_fixture, HardLinksAreNotWrittenThrough) {
  temp_dir outside;
  write_text(outside / "secret", "outside contents");
  // The file now has two names and a link count of 2. Hard links cannot cross file systems, so
  // both temporary directories must be on the same one.
  ASSERT_EQ(link((outside / "secret").c_str(), (dir / "save.dat").c_str()), 0);
  const struct {
    uint32_t access, disposition, status;
  } rows[] = {
      {R, XBOX_FILE_OPEN, 0},
      {W, XBOX_FILE_OPEN, XBOX_STATUS_ACCESS_DENIED},
      {R | W, XBOX_FILE_OPEN_IF, XBOX_STATUS_ACCESS_DENIED},
      {W, XBOX_FILE_OVERWRITE, XBOX_STATUS_ACCESS_DENIED},
      {W, XBOX_FILE_OVERWRITE_IF, XBOX_STATUS_ACCESS_DENIED},
      {W, XBOX_FILE_SUPERSEDE, XBOX_STATUS_ACCESS_DENIED},
  };
  for (const auto& r : rows) {
    // The exact spelling and the case-insensitive one must both be refused, so that neither way of
    // finding the file skips the check.
    for (const wchar_t* name : {L"save.dat", L"SAVE.DAT"}) {
      host_handle h = nullptr;
      EXPECT_EQ(nt_create(name, r.access, 7, r.disposition, 0, &h), r.status) << r.access << " " << r.disposition;
      if (r.status == 0 && h) CloseHandle(h);
    }
  }
  // Overwrite and supersede would empty the file while opening it, so unchanged contents show that
  // the refusal came before any truncation.
  EXPECT_EQ(read_text(outside / "secret"), "outside contents");
  // Once the other link is gone the file is the root's own and is written.
  ASSERT_EQ(unlink((outside / "secret").c_str()), 0);
  host_handle h = nullptr;
  EXPECT_EQ(nt_create(L"save.dat", W, 7, XBOX_FILE_OVERWRITE_IF, 0, &h), 0u);
  if (h) CloseHandle(h);
}

// Runs `open` in a child process that is ended after five seconds; its
// result, or ~0u when it did not return (it waited in the open).
uint32_t within_five_seconds(const std::function<uint32_t()>& open) {
  int fds[2];
  if (pipe(fds) != 0) return ~0u;
  const pid_t pid = fork();
  // The child works on copies of the parent's handles; what it opens disappears with it and does
  // not affect the parent's share checks.
  if (pid == 0) {
    close(fds[0]);
    // SIGALRM ends the process by default. The child then dies without writing and the parent
    // reads end of file in place of a result.
    alarm(5);
    const uint32_t result = open();
    // _exit leaves without running exit handlers or flushing stdio buffers copied from the parent,
    // which would otherwise repeat its output.
    _exit(write(fds[1], &result, 4) == 4 ? 0 : 1);
  }
  // The parent has to drop its own write end before reading; otherwise the pipe would never reach
  // end of file when the child is killed.
  close(fds[1]);
  uint32_t result = ~0u;
  if (pid < 0 || read(fds[0], &result, 4) != 4) result = ~0u;
  close(fds[0]);
  int status = 0;
  // Collects the child so that no zombie is left. The status is not needed, because a missing
  // result already shows in the value.
  if (pid > 0) waitpid(pid, &status, 0);
  return result;
}

// A FIFO (with no other end) or a device where the title asks for a file is
// refused at once with access denied, for every open mode, through the NT
// create service and the Win32-style open alike; asked for as a directory it
// is no directory. The FIFO stays in place.
TEST_F(files_fixture, FifosAndDevicesAreNoFiles) {
  // Opening a FIFO for reading normally waits until a writer appears. Nobody opens the other end
  // here, so an open that waits runs into the time limit.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  host_handle dev = CreateFileA("/dev", R, 7, nullptr, 3, HOST_FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(dev, HOST_INVALID_HANDLE);
  struct row {
    host_handle root;
    const wchar_t* name;
    uint32_t access, disposition, options, status;
  } rows[] = {
      {root, L"pipe", R, XBOX_FILE_OPEN, 0, XBOX_STATUS_ACCESS_DENIED},
      {root, L"PIPE", R, XBOX_FILE_OPEN, XBOX_FILE_NON_DIRECTORY_FILE, XBOX_STATUS_ACCESS_DENIED},
      {root, L"pipe", W, XBOX_FILE_OVERWRITE_IF, 0, XBOX_STATUS_ACCESS_DENIED},
      {root, L"pipe", R | W, XBOX_FILE_OPEN_IF, 0, XBOX_STATUS_ACCESS_DENIED},
      {root, L"pipe", W, XBOX_FILE_SUPERSEDE, 0, XBOX_STATUS_ACCESS_DENIED},
      {root, L"pipe", R, XBOX_FILE_OPEN, XBOX_FILE_DIRECTORY_FILE, XBOX_STATUS_NOT_A_DIRECTORY},
      {dev, L"null", R, XBOX_FILE_OPEN, 0, XBOX_STATUS_ACCESS_DENIED},
      {dev, L"null", R | W, XBOX_FILE_OPEN_IF, 0, XBOX_STATUS_ACCESS_DENIED},
      {dev, L"zero", R, XBOX_FILE_OPEN, 0, XBOX_STATUS_ACCESS_DENIED},
  };
  for (const row& r : rows) {
    // The attributes are built here instead of through nt_create because the root differs by row:
    // the temporary directory or /dev.
    const uint32_t status = within_five_seconds([&] {
      std::wstring name = r.name;
      host_unicode_string us{uint16_t(name.size() * 2), uint16_t(name.size() * 2), name.c_str()};
      host_object_attributes oa{48, r.root, &us, 0x1040, nullptr, nullptr};
      host_io_status_block io{};
      host_handle h = nullptr;
      uint32_t s = host_NtCreateFile(&h, r.access, &oa, &io, nullptr, 0, 7, r.disposition, r.options, nullptr, 0);
      return s == 0 && h ? 0u : s;
    });
    EXPECT_EQ(status, r.status) << std::hex << (r.root == dev ? "/dev/" : "") << std::wstring(r.name).size() << " "
                                << r.access << " " << r.disposition << " " << r.options;
  }
  for (uint32_t access : {R, W, R | W}) {
    const uint32_t error = within_five_seconds([&] {
      host_handle h = CreateFileA((dir / "pipe").c_str(), access, 7, nullptr, HOST_OPEN_EXISTING, 0, nullptr);
      // The last error belongs to the process that made the call, so it is fetched in the child
      // and sent back as the result. 0 stands for an open that succeeded.
      return h == HOST_INVALID_HANDLE ? host_get_last_error() : 0u;
    });
    EXPECT_EQ(error, HOST_ERROR_ACCESS_DENIED) << std::hex << access;
  }
  struct stat st;
  // The overwrite and supersede attempts must not have replaced the FIFO with a regular file.
  EXPECT_TRUE(lstat((dir / "pipe").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  CloseHandle(dev);
}

TEST_F(files_fixture, TransfersAndPositions) {
  host_handle h;
  ASSERT_EQ(nt_create(L"t", R | W, 7, 2, 0, &h), 0u);
  host_io_status_block io{};
  const char text[] = "hello";
  ASSERT_EQ(host_NtWriteFile(h, nullptr, nullptr, nullptr, &io, text, 5, nullptr, nullptr), 0u);
  EXPECT_EQ(io.information, 5u);
  // For a write, offset -1 means the end of the file. The two bytes follow the five already there.
  int64_t append = -1;
  ASSERT_EQ(host_NtWriteFile(h, nullptr, nullptr, nullptr, &io, "!!", 2, &append, nullptr), 0u);
  EXPECT_EQ(read_text(dir / "t"), "hello!!");
  char buf[16] = {};
  int64_t at = 1;
  // A manual-reset event that starts unsignalled, so the wait with timeout 0 succeeds only if the
  // read has set it.
  host_handle ev = host_create_event(nullptr, 1, 0, nullptr);
  ASSERT_EQ(host_NtReadFile(h, ev, nullptr, nullptr, &io, buf, 3, &at, nullptr), 0u);
  EXPECT_EQ(std::string(buf, 3), "ell");
  EXPECT_EQ(host_wait_for_single(ev, 0), 0u) << "the event is set when the transfer completes";
  int64_t pos = 0;
  // Class 14 returns the 8-byte file position. Reading 3 bytes from offset 1 leaves it at 4.
  ASSERT_EQ(host_NtQueryInformationFile(h, &io, &pos, 8, 14), 0u);
  EXPECT_EQ(pos, 4) << "position follows an explicit offset";
  // 7 is the length of "hello!!", so a read there finds nothing and reports end of file, while a
  // read of zero bytes at the same place succeeds.
  at = 7;
  EXPECT_EQ(host_NtReadFile(h, nullptr, nullptr, nullptr, &io, buf, 4, &at, nullptr), XBOX_STATUS_END_OF_FILE);
  EXPECT_EQ(io.information, 0u);
  EXPECT_EQ(host_NtReadFile(h, nullptr, nullptr, nullptr, &io, buf, 0, &at, nullptr), 0u);
  // The append offset is for writes; a read refuses it. Other negative offsets, such as -3 below,
  // are refused for writes as well.
  EXPECT_EQ(host_NtReadFile(h, nullptr, nullptr, nullptr, &io, buf, 1, &append, nullptr),
            XBOX_STATUS_INVALID_PARAMETER);
  int64_t minus3 = -3;
  EXPECT_EQ(host_NtWriteFile(h, nullptr, nullptr, nullptr, &io, "x", 1, &minus3, nullptr),
            XBOX_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(host_NtReadFile(h, nullptr, nullptr, nullptr, nullptr, buf, 1, nullptr, nullptr),
            XBOX_STATUS_NOT_SUPPORTED);
  // Passes the address of the status block as the event handle. The read is refused, and the
  // status is still stored in the block.
  EXPECT_EQ(host_NtReadFile(h, &io, nullptr, nullptr, &io, buf, 1, &at, nullptr), XBOX_STATUS_INVALID_HANDLE)
      << "an event that is no host event";
  EXPECT_EQ(io.status, XBOX_STATUS_INVALID_HANDLE);
  CloseHandle(ev);
  CloseHandle(h);
  // The masked part is 0, so the access is just 0x20, the execute right, without the right to read
  // data.
  ASSERT_EQ(nt_create(L"t", XBOX_GENERIC_EXECUTE & 0 | 0x20, 7, 1, 0, &h), 0u);
  EXPECT_EQ(host_NtReadFile(h, nullptr, nullptr, nullptr, &io, buf, 1, nullptr, nullptr), XBOX_STATUS_ACCESS_DENIED)
      << "execute alone does not read";
  CloseHandle(h);
  // The handle is closed at this point. The NT service calls that an invalid handle, while
  // ReadFile on a closed handle further down sets the invalid parameter error.
  EXPECT_EQ(host_NtReadFile(h, nullptr, nullptr, nullptr, &io, buf, 1, nullptr, nullptr), XBOX_STATUS_INVALID_HANDLE);

  host_handle w = CreateFileA((dir / "w").c_str(), W | R, 0, nullptr, 2, 0, nullptr);
  ASSERT_NE(w, HOST_INVALID_HANDLE);
  uint32_t n = 0;
  ASSERT_EQ(host_write_file(w, "abcdef", 6, &n, nullptr), 1);
  EXPECT_EQ(n, 6u);
  int64_t size = 0;
  ASSERT_EQ(GetFileSizeEx(w, &size), 1);
  EXPECT_EQ(size, 6);
  // At the end of the file ReadFile succeeds with 0 bytes, where the NT read above returns an
  // end-of-file status.
  EXPECT_EQ(ReadFile(w, buf, 4, &n, nullptr), 1);
  EXPECT_EQ(n, 0u) << "the position is at the end";
  EXPECT_EQ(host_flush_file(w), 1);
  CloseHandle(w);
  EXPECT_EQ(ReadFile(w, buf, 4, &n, nullptr), 0);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_INVALID_PARAMETER);
}

TEST_F(files_fixture, InformationAgainstStatAndExtendedAttributes) {
  write_text(dir / "i", "12345");
  host_handle h;
  ASSERT_EQ(nt_create(L"i", R | W, 7, 1, 0, &h), 0u);
  host_io_status_block io{};
  // Basic: last write 0 leaves the time, a creation time goes to an attribute,
  // read-only removes owner-write, hidden is kept in an attribute.
  uint8_t basic[40] = {};
  // Times count 100-nanosecond units from the Windows epoch, so the Unix epoch constant is added.
  // The access time is 10,000,000 units a second times 86,400 seconds, one day into 1970.
  int64_t creation = int64_t(HOST_UNIX_EPOCH_100NS) + 1234567890123ll,
          access_time = int64_t(HOST_UNIX_EPOCH_100NS) + 10000000ll * 86400;
  uint32_t attributes = XBOX_FILE_ATTRIBUTE_READONLY | XBOX_FILE_ATTRIBUTE_HIDDEN | 0x100;
  // Record layout: creation time at 0, access time at 8, last write at 16 and attributes at 32.
  // The last write stays 0, which asks for no change.
  std::memcpy(basic, &creation, 8);
  std::memcpy(basic + 8, &access_time, 8);
  std::memcpy(basic + 32, &attributes, 4);
  struct stat before;
  ASSERT_EQ(stat((dir / "i").c_str(), &before), 0);
  ASSERT_EQ(host_NtSetInformationFile(h, &io, basic, 40, 4), 0u);
  // Python reads the times, the mode and the two extended attributes from disk, independently of
  // the code under test. The file system must support user extended attributes.
  std::string oracle = run_python("import os,struct\np='" + (dir / "i") +
                                  "'\ns=os.stat(p)\nprint(s.st_atime_ns, s.st_mtime_ns, oct(s.st_mode & 0o7777), "
                                  "struct.unpack('<q', os.getxattr(p,'user.quorvin.creation-time'))[0], "
                                  "struct.unpack('<I', os.getxattr(p,'user.quorvin.attributes'))[0])\n");
  std::istringstream in(oracle);
  long long atime_ns, mtime_ns, stored_creation;
  std::string mode;
  unsigned stored_attributes;
  ASSERT_TRUE(bool(in >> atime_ns >> mtime_ns >> mode >> stored_creation >> stored_attributes)) << oracle;
  EXPECT_EQ(atime_ns, 86400ll * 1000000000);
  EXPECT_EQ(mtime_ns, before.st_mtim.tv_sec * 1000000000ll + before.st_mtim.tv_nsec) << "0 leaves it unchanged";
  // The file was created as 0644 under a umask of 022; removing owner-write gives 0444.
  EXPECT_EQ(mode, "0o444") << "owner-write removed, group and other kept";
  EXPECT_EQ(stored_creation, creation);
  // Only the hidden bit is stored. Read-only is kept in the file mode and the 0x100 bit is
  // dropped.
  EXPECT_EQ(stored_attributes, 0x2u);

  uint8_t q[56];
  // Class 34 is a 56-byte record with the end of file at 40 and the attributes at 48. The archive
  // bit is reported although it was not set above.
  ASSERT_EQ(host_NtQueryInformationFile(h, &io, q, 56, 34), 0u);
  EXPECT_EQ(io.information, 56u);
  int64_t got_creation, got_access, eof;
  uint32_t got_attributes;
  std::memcpy(&got_creation, q, 8);
  std::memcpy(&got_access, q + 8, 8);
  std::memcpy(&eof, q + 40, 8);
  std::memcpy(&got_attributes, q + 48, 4);
  EXPECT_EQ(got_creation, creation);
  EXPECT_EQ(got_access, access_time);
  EXPECT_EQ(eof, 5);
  EXPECT_EQ(got_attributes, XBOX_FILE_ATTRIBUTE_ARCHIVE | XBOX_FILE_ATTRIBUTE_READONLY | XBOX_FILE_ATTRIBUTE_HIDDEN);
  // One byte less than the 40 that class 4 needs. The call fails as a whole and reports 0 bytes
  // instead of filling part of the buffer.
  EXPECT_EQ(host_NtQueryInformationFile(h, &io, q, 39, 4), XBOX_STATUS_INFO_LENGTH_MISMATCH);
  EXPECT_EQ(io.information, 0u);
  EXPECT_EQ(host_NtQueryInformationFile(h, &io, q, 56, 99), XBOX_STATUS_INVALID_INFO_CLASS);
  uint8_t standard[24];
  ASSERT_EQ(host_NtQueryInformationFile(h, &io, standard, 24, 5), 0u);
  uint32_t links;
  // In the standard record the link count is at offset 16 and the byte at 21 is the directory
  // flag, 0 for this file.
  std::memcpy(&links, standard + 16, 4);
  EXPECT_EQ(links, 1u);
  EXPECT_EQ(standard[21], 0);

  // One unit before the Unix epoch, written into the last-write field, is the nearest time that is
  // refused.
  int64_t too_early = int64_t(HOST_UNIX_EPOCH_100NS) - 1;
  std::memcpy(basic + 16, &too_early, 8);
  EXPECT_EQ(host_NtSetInformationFile(h, &io, basic, 40, 4), XBOX_STATUS_INVALID_PARAMETER);
  int64_t eof_value = 2;
  // Class 20 sets the end of file. The file is read-only on disk by now, but the handle got its
  // write access earlier and keeps it.
  ASSERT_EQ(host_NtSetInformationFile(h, &io, &eof_value, 8, 20), 0u);
  EXPECT_EQ(read_text(dir / "i"), "12");
  int64_t grow = 1 << 20;
  // Class 19 sets the allocation: blocks for 1 MiB are reserved while the size stays 2. st_blocks
  // counts units of 512 bytes.
  ASSERT_EQ(host_NtSetInformationFile(h, &io, &grow, 8, 19), 0u);
  struct stat after;
  ASSERT_EQ(stat((dir / "i").c_str(), &after), 0);
  EXPECT_EQ(after.st_size, 2) << "allocation keeps the end of file";
  EXPECT_GE(after.st_blocks * 512, grow);
  EXPECT_EQ(host_NtSetInformationFile(h, &io, &grow, 7, 19), XBOX_STATUS_INFO_LENGTH_MISMATCH);
  CloseHandle(h);

  ASSERT_EQ(nt_create(L"i", R, 7, 1, 0, &h), 0u);
  EXPECT_EQ(host_NtSetInformationFile(h, &io, &eof_value, 8, 20), XBOX_STATUS_ACCESS_DENIED);
  // The record still holds the time refused above, yet the answer is access denied: the handle's
  // rights are checked before the values.
  EXPECT_EQ(host_NtSetInformationFile(h, &io, basic, 40, 4), XBOX_STATUS_ACCESS_DENIED);
  host_file_information fi{};
  ASSERT_EQ(host_get_file_information(h, &fi), 1);
  // The file index comes from the inode number, whose low 32 bits are compared here.
  EXPECT_EQ(fi.index_low, uint32_t(after.st_ino));
  EXPECT_EQ(fi.size_low, 2u);
  CloseHandle(h);

  // The query by path reports a normal file, although the handle query above gave read-only and
  // hidden for the same one.
  EXPECT_EQ(GetFileAttributesA((dir / "i").c_str()), XBOX_FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesA(dir.path.c_str()), XBOX_FILE_ATTRIBUTE_DIRECTORY);
  ASSERT_EQ(symlink("i", (dir / "l").c_str()), 0);
  // The link itself is described, not the file it points to.
  EXPECT_EQ(host_get_file_attributes_w(widen(dir / "l").c_str()), XBOX_FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(GetFileAttributesA((dir / "none").c_str()), HOST_INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_FILE_NOT_FOUND);
  host_file_attribute_data ad{};
  ASSERT_EQ(host_get_file_attributes_ex(widen(dir / "i").c_str(), 0, &ad), 1);
  // The time comes in two 32-bit halves that must be joined first. The expected value turns
  // seconds into units of 100 ns and drops the remaining nanoseconds.
  uint64_t mtime = (uint64_t(ad.last_write.high) << 32) | ad.last_write.low;
  EXPECT_EQ(mtime, uint64_t(after.st_mtim.tv_sec) * 10000000 + after.st_mtim.tv_nsec / 100 + HOST_UNIX_EPOCH_100NS);
  EXPECT_EQ(host_get_file_attributes_ex(widen(dir / "i").c_str(), 1, &ad), 0);
}

TEST_F(files_fixture, RenameActsOnTheOpenedFile) {
  ASSERT_EQ(mkdir((dir / "a").c_str(), 0700), 0);
  write_text(dir / "a/x", "opened");
  host_handle h;
  // From here on the handle stands for the opened file. After the swap the path a/x names another
  // file, and a rename that looked up the old path would move that one.
  ASSERT_EQ(nt_create(L"a/x", R | DEL, 7, 1, 0, &h), 0u);
  // The directory is swapped under the handle.
  ASSERT_EQ(rename((dir / "a").c_str(), (dir / "b").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "a").c_str(), 0700), 0);
  write_text(dir / "a/x", "impostor");
  write_text(dir / "taken", "keep");

  std::vector<uint8_t> buf(20 + 4 * 16);
  // Builds the rename record: replace flag at 0, root handle at 8, name length at 16, name at 20.
  // The length counts two bytes per character but the characters are stored as four-byte wchar_t,
  // so "renamed" has length 14 and fills 28 bytes. The buffer has room for 16 characters.
  auto set_name = [&](const std::wstring& name, uint32_t replace) {
    std::memset(buf.data(), 0, buf.size());
    std::memcpy(buf.data(), &replace, 4);
    std::memcpy(buf.data() + 8, &root, sizeof root);
    uint32_t bytes = uint32_t(name.size() * 2);
    std::memcpy(buf.data() + 16, &bytes, 4);
    std::memcpy(buf.data() + 20, name.data(), name.size() * 4);
  };
  host_io_status_block io{};
  set_name(L"taken", 0);
  EXPECT_EQ(host_NtSetInformationFile(h, &io, buf.data(), uint32_t(buf.size()), 10), XBOX_STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(read_text(dir / "taken"), "keep");
  // The new name must be a single component. Separators and dot names are refused even with the
  // replace flag set.
  for (const wchar_t* bad : {L"s/lash", L"back\\slash", L"..", L"."}) {
    set_name(bad, 1);
    EXPECT_EQ(host_NtSetInformationFile(h, &io, buf.data(), uint32_t(buf.size()), 10), XBOX_STATUS_ACCESS_DENIED);
  }
  set_name(L"renamed", 0);
  // 44 bytes leave room for six stored characters, but "renamed" has seven, so the call must
  // refuse rather than read past the given size.
  EXPECT_EQ(host_NtSetInformationFile(h, &io, buf.data(), 20 + 4 * 6, 10), XBOX_STATUS_INVALID_PARAMETER)
      << "the name must fit in the buffer";
  // The file was at b/x when the rename ran. It ends up directly under root, and the other file at
  // a/x is untouched.
  ASSERT_EQ(host_NtSetInformationFile(h, &io, buf.data(), uint32_t(buf.size()), 10), 0u);
  EXPECT_EQ(read_text(dir / "renamed"), "opened");
  EXPECT_EQ(read_text(dir / "a/x"), "impostor");
  EXPECT_FALSE(exists(dir / "b/x"));
  set_name(L"taken", 1);
  ASSERT_EQ(host_NtSetInformationFile(h, &io, buf.data(), uint32_t(buf.size()), 10), 0u);
  EXPECT_EQ(read_text(dir / "taken"), "opened");
  CloseHandle(h);

  ASSERT_EQ(nt_create(L"taken", R, 7, 1, 0, &h), 0u);
  // The buffer still holds a valid request to replace "taken", so only the handle's missing delete
  // right can cause the refusal.
  EXPECT_EQ(host_NtSetInformationFile(h, &io, buf.data(), uint32_t(buf.size()), 10), XBOX_STATUS_ACCESS_DENIED)
      << "rename needs delete access";
  CloseHandle(h);

  EXPECT_EQ(host_move_file_w(widen(dir / "renamed_none").c_str(), widen(dir / "zz").c_str(), 0), 0);
  write_text(dir / "m1", "1");
  write_text(dir / "m2", "2");
  EXPECT_EQ(host_move_file_w(widen(dir / "m1").c_str(), widen(dir / "m2").c_str(), 0), 0);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_ALREADY_EXISTS);
  // Flag 1 allows replacing the target; 8 asks for write-through and is accepted along with it.
  EXPECT_EQ(host_move_file_w(widen(dir / "m1").c_str(), widen(dir / "m2").c_str(), 1 | 8), 1);
  EXPECT_EQ(read_text(dir / "m2"), "1");
  // The failed move above left an error behind, so it is cleared to show that this refusal sets
  // none.
  host_set_last_error(0);
  EXPECT_EQ(host_move_file_w(widen(dir / "m2").c_str(), widen(dir / "m3").c_str(), 2), 0);
  EXPECT_EQ(host_get_last_error(), 0u) << "unknown flags set no last error";
  EXPECT_EQ(host_delete_file_w(widen(dir / "m2").c_str()), 1);
  EXPECT_EQ(host_delete_file_w(widen(dir / "m2").c_str()), 0);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_FILE_NOT_FOUND);
}

TEST_F(files_fixture, EnumerationResumesAfterAShortBuffer) {
  std::string long_name(40, 'n');
  write_text(dir / long_name, "");
  host_handle h;
  ASSERT_EQ(nt_create(L"", R, 7, 1, XBOX_FILE_DIRECTORY_FILE, &h), 0u);
  // The pattern is the full 40-character name, so it matches this entry alone and not "." or "..".
  std::wstring pat = widen(long_name);
  host_unicode_string us{uint16_t(pat.size() * 2), uint16_t(pat.size() * 2), pat.c_str()};
  alignas(8) uint8_t small[64], big[512];
  host_io_status_block io{};
  // 63 bytes cannot hold the fixed 64-byte part of a record. With 64 the fixed part fits but the
  // name does not, which is an overflow instead.
  EXPECT_EQ(host_NtQueryDirectoryFile(h, nullptr, nullptr, nullptr, &io, small, 63, 1, 0, &us, 0),
            XBOX_STATUS_INFO_LENGTH_MISMATCH);
  EXPECT_EQ(host_NtQueryDirectoryFile(h, nullptr, nullptr, nullptr, &io, small, 64, 1, 0, &us, 0),
            XBOX_STATUS_BUFFER_OVERFLOW);
  // The entry that did not fit is returned now, so the short buffer did not use it up. The pattern
  // is remembered from the earlier call: without one here, "." and ".." still do not appear.
  ASSERT_EQ(host_NtQueryDirectoryFile(h, nullptr, nullptr, nullptr, &io, big, sizeof big, 1, 0, nullptr, 0), 0u);
  uint32_t bytes;
  // The name length is at offset 60 and the name follows at 64. 40 characters take 80 bytes, so
  // the whole record is 144.
  std::memcpy(&bytes, big + 60, 4);
  EXPECT_EQ(bytes, 80u);
  EXPECT_EQ(io.information, 64u + 80u);
  EXPECT_EQ(host_NtQueryDirectoryFile(h, nullptr, nullptr, nullptr, &io, big, sizeof big, 1, 0, nullptr, 0),
            XBOX_STATUS_NO_MORE_FILES);
  EXPECT_EQ(host_NtQueryDirectoryFile(h, nullptr, nullptr, nullptr, &io, big, sizeof big, 2, 0, nullptr, 0),
            XBOX_STATUS_NOT_SUPPORTED);
  CloseHandle(h);
}

// Wildcard matching against Python's fnmatch over lower-cased names, and the
// UTF-16 names and record layout of the enumeration.
TEST_F(files_fixture, WildcardsMatchLikeFnmatch) {
  const std::vector<std::string> names = {
      "Readme.TXT", "a.b.c", "noext", "x1.dat", "X22.DAT", "[x].txt", "\xc3\xa9t\xc3\xa9.txt", "\xf0\x9f\x98\x80.bin"};
  const std::vector<std::string> patterns = {"*", "*.txt", "?1.*", "x*.dat", "*.*", "[!r]*", "*e*", "\xc3\xa9*"};
  for (const std::string& n : names) write_text(dir / n, n);
  std::ostringstream script;
  script << "import fnmatch\nnames=[";
  for (const std::string& n : names)
    script << "b'" << [&] {
      // Writes every byte as a hex escape, so that brackets, quotes and non-ASCII characters reach
      // the Python source unchanged.
      std::string esc;
      for (unsigned char c : n) {
        char b[5];
        std::snprintf(b, sizeof b, "\\x%02x", c);
        esc += b;
      }
      return esc;
    }() << "'.decode(),";
  // The enumeration also returns "." and "..", so the oracle has to match them as well.
  script << "'.', '..']\npats=[";
  for (const std::string& p : patterns) {
    script << "b'";
    for (unsigned char c : p) {
      char b[5];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      script << b;
    }
    script << "'.decode(),";
  }
  // Prints one line per pattern: the sorted names in hex, or "-" for none. "*.*" is treated as
  // "*", so it also matches names without a dot, unlike in the find functions tested below.
  script << "]\nfor p in pats:\n  print(' '.join(sorted(n.encode('utf-16-le').hex() for n in names "
            "if fnmatch.fnmatchcase(n.lower(), ('*' if p == '*.*' else p).lower())) or ['-']))\n";
  std::istringstream oracle(run_python(script.str()));
  host_handle h;
  ASSERT_EQ(nt_create(L"", R, 7, 1, XBOX_FILE_DIRECTORY_FILE, &h), 0u);
  for (const std::string& p : patterns) {
    std::wstring wp;
    wchar_t tmp[64];
    // The length is passed explicitly, so no terminator is converted and the result holds exactly
    // n characters.
    int32_t n = host_utf8_to_wide(HOST_CP_UTF8, 0, p.c_str(), int32_t(p.size()), tmp, 64);
    ASSERT_GT(n, 0);
    wp.assign(tmp, size_t(n));
    host_unicode_string us{uint16_t(wp.size() * 2), uint16_t(wp.size() * 2), wp.c_str()};
    std::vector<std::string> got;
    // Small on purpose for this many names: the records need several calls, so continuing between
    // calls is tested too.
    alignas(8) uint8_t buf[200];
    host_io_status_block io{};
    bool first = true;
    for (;;) {
      // The pattern and the restart flag go with the first call only. Restarting later would
      // return the same records again and the loop would not end.
      uint32_t st = host_NtQueryDirectoryFile(h, nullptr, nullptr, nullptr, &io, buf, sizeof buf, 1, 0,
                                              first ? &us : nullptr, first);
      first = false;
      if (st == XBOX_STATUS_NO_MORE_FILES) break;
      ASSERT_EQ(st, 0u);
      size_t off = 0;
      for (;;) {
        uint32_t next, len;
        // The first field is the distance to the next record, 0 in the last one. Records must
        // start on 8-byte boundaries.
        std::memcpy(&next, buf + off, 4);
        std::memcpy(&len, buf + off + 60, 4);
        EXPECT_EQ(off % 8, 0u);
        std::string hex;
        for (uint32_t i = 0; i < len; ++i) {
          char b[3];
          std::snprintf(b, sizeof b, "%02x", buf[off + 64 + i]);
          hex += b;
        }
        got.push_back(hex);
        if (!next) break;
        off += next;
      }
    }
    // A directory has no fixed order, so both sides are sorted as hex strings before they are
    // compared.
    std::sort(got.begin(), got.end());
    std::string joined;
    for (const std::string& g : got) joined += (joined.empty() ? "" : " ") + g;
    std::string expected;
    // The script prints its lines in the order of patterns, so one line is read per pass. If a
    // line is missing, expected stays empty and does not equal "-".
    std::getline(oracle, expected);
    EXPECT_EQ(joined.empty() ? "-" : joined, expected) << "pattern " << p;
  }
  CloseHandle(h);
}

TEST_F(files_fixture, FindFirstAndNext) {
  write_text(dir / "one.txt", "1");
  write_text(dir / "two", "22");
  host_find_data fd{};
  host_handle s = host_find_first_w(widen(dir / "*.*").c_str(), &fd);
  ASSERT_NE(s, HOST_INVALID_HANDLE);
  // The first match is already in fd when the search opens, so it is recorded before the loop asks
  // for the next.
  std::vector<std::wstring> seen{fd.name};
  while (host_find_next_w(s, &fd)) {
    seen.push_back(fd.name);
    if (std::wstring(fd.name) == L"one.txt") {
      EXPECT_EQ(fd.size_low, 1u);
      EXPECT_EQ(fd.attributes, XBOX_FILE_ATTRIBUTE_NORMAL);
    }
  }
  // Reaching the end also returns 0, and this error tells it from a real failure. The same error
  // is set when a pattern matches nothing, while a missing directory gives file not found.
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_NO_MORE_FILES);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::wstring>{L".", L"..", L"one.txt"})) << "\"*.*\" as written needs a dot";
  EXPECT_EQ(host_find_close(s), 1);
  EXPECT_EQ(host_find_first_w(widen(dir / "nothing*").c_str(), &fd), HOST_INVALID_HANDLE);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_NO_MORE_FILES);
  EXPECT_EQ(host_find_first_w(widen(dir / "missing/*").c_str(), &fd), HOST_INVALID_HANDLE);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_FILE_NOT_FOUND);
}

TEST_F(files_fixture, FinalPathMappingsAndVolume) {
  write_text(dir / "p", "0123456789");
  host_handle h = host_create_file_w(widen(dir / "p").c_str(), R, 7, nullptr, 3, 0, nullptr);
  ASSERT_NE(h, HOST_INVALID_HANDLE);
  // With no buffer the call returns the size needed, terminator included. With a buffer that fits
  // it returns the length without the terminator, hence the difference of one.
  uint32_t need = host_get_final_path_w(h, nullptr, 0, 0);
  std::wstring expected = widen(dir / "p");
  EXPECT_EQ(need, expected.size() + 1);
  std::vector<wchar_t> buf(need);
  EXPECT_EQ(host_get_final_path_w(h, buf.data(), need, 0), expected.size());
  EXPECT_EQ(std::wstring(buf.data()), expected);
  EXPECT_EQ(host_get_final_path_w(h, buf.data(), need, 1), 0u);
  // Maps 5 bytes from offset 3 of the file handle itself. The offset need not be on a page
  // boundary; the pointer leads straight to byte 3.
  const char* view = static_cast<const char*>(host_map_view(h, 4, 0, 3, 5));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(view, 5), "34567");
  // 8 + 5 = 13 passes the end of the 10-byte file, so no view is made.
  EXPECT_EQ(host_map_view(h, 4, 0, 8, 5), nullptr);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(host_unmap_view(view), 1);
  // The first call gave the view up, so the same address is no longer known and is refused.
  EXPECT_EQ(host_unmap_view(view), 0);
  uint8_t vol[24];
  host_io_status_block io{};
  // Class 3 is the 24-byte size record with sectors per unit at 16 and bytes per sector at 20: 32
  // x 512 = 16384 bytes per unit.
  ASSERT_EQ(host_NtQueryVolumeInformationFile(h, &io, vol, 24, 3), 0u);
  uint32_t sectors, bytes;
  std::memcpy(&sectors, vol + 16, 4);
  std::memcpy(&bytes, vol + 20, 4);
  EXPECT_EQ(sectors, 32u);
  EXPECT_EQ(bytes, 512u);
  EXPECT_EQ(host_NtQueryVolumeInformationFile(h, &io, vol, 24, 1), XBOX_STATUS_INVALID_INFO_CLASS);
  CloseHandle(h);

  // The process id keeps test runs at the same time from sharing one object.
  std::string shm = "/plov_host_test_" + std::to_string(getpid());
  int fd = shm_open(shm.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "shared", 6), 6);
  // The object keeps its contents after the descriptor is closed and stays until shm_unlink, so it
  // can be opened by name.
  close(fd);
  host_handle m = host_open_file_mapping(4, 0, shm.c_str());
  ASSERT_NE(m, nullptr);
  const char* mv = static_cast<const char*>(host_map_view(m, 4, 0, 0, 6));
  ASSERT_NE(mv, nullptr);
  EXPECT_EQ(std::string(mv, 6), "shared");
  host_unmap_view(mv);
  CloseHandle(m);
  shm_unlink(shm.c_str());
  // The object is gone by now, but the error is about the access value 2, which is refused as not
  // supported.
  EXPECT_EQ(host_open_file_mapping(2, 0, shm.c_str()), nullptr);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_NOT_SUPPORTED);
  // -12 and -11 are the Win32 numbers for standard error and standard output; only the first has a
  // handle here.
  EXPECT_EQ(host_get_std_handle(-12), HOST_STD_ERROR);
  EXPECT_EQ(host_get_std_handle(-11), HOST_INVALID_HANDLE);
}

TEST_F(files_fixture, CreateFileDispositionsAndDirectories) {
  std::string p = dir / "c";
  EXPECT_EQ(CreateFileA(p.c_str(), R, 7, nullptr, 3, 0, nullptr), HOST_INVALID_HANDLE);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_FILE_NOT_FOUND);
  host_handle h = CreateFileA(p.c_str(), W, 7, nullptr, 1, 0, nullptr);
  ASSERT_NE(h, HOST_INVALID_HANDLE);
  uint32_t n;
  host_write_file(h, "abc", 3, &n, nullptr);
  CloseHandle(h);
  EXPECT_EQ(CreateFileA(p.c_str(), W, 7, nullptr, 1, 0, nullptr), HOST_INVALID_HANDLE);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_ALREADY_EXISTS);
  // Disposition 4 opens or creates. The file exists, so its contents must survive; disposition 5
  // below empties it.
  h = CreateFileA(p.c_str(), R, 7, nullptr, 4, 0, nullptr);
  ASSERT_NE(h, HOST_INVALID_HANDLE);
  CloseHandle(h);
  EXPECT_EQ(read_text(p), "abc");
  h = CreateFileA(p.c_str(), W, 7, nullptr, 5, 0, nullptr);
  ASSERT_NE(h, HOST_INVALID_HANDLE);
  CloseHandle(h);
  EXPECT_EQ(read_text(p), "");
  EXPECT_EQ(CreateFileA(p.c_str(), R, 7, nullptr, 6, 0, nullptr), HOST_INVALID_HANDLE);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_INVALID_PARAMETER);
  // Open-or-create is not supported on a directory, even with backup semantics and even though it
  // exists.
  EXPECT_EQ(CreateFileA(dir.path.c_str(), R, 7, nullptr, 4, HOST_FILE_FLAG_BACKUP_SEMANTICS, nullptr),
            HOST_INVALID_HANDLE);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(host_create_directory((dir / "made").c_str(), nullptr), 1);
  EXPECT_EQ(host_create_directory((dir / "made").c_str(), nullptr), 0);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_ALREADY_EXISTS);
  h = CreateFileA((dir / "made").c_str(), R, 7, nullptr, 3, HOST_FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, HOST_INVALID_HANDLE);
  uint8_t yes = 1;
  EXPECT_EQ(host_set_file_information(h, 4, &yes, 1), 0) << "no delete access";
  EXPECT_EQ(host_set_file_information(h, 1, &yes, 1), 0) << "index 1 is refused";
  CloseHandle(h);
  uint32_t written = 0;
  // The standard error handle can be written without being opened first, and a write of no bytes
  // succeeds.
  EXPECT_EQ(host_write_file(HOST_STD_ERROR, "", 0, &written, nullptr), 1);
}

TEST_F(files_fixture, EnumerationOfUnconvertibleNamesAndRestart) {
  write_text(dir / "good", "");
  // Linux allows almost any byte in a name, so a file can exist whose name is not valid UTF-8 and
  // has no UTF-16 form.
  write_text(dir / "bad\xff", "");
  host_handle h;
  ASSERT_EQ(nt_create(L"", R, 7, 1, XBOX_FILE_DIRECTORY_FILE, &h), 0u);
  alignas(8) uint8_t buf[4096];
  host_io_status_block io{};
  size_t records = 0;
  int failures = 0;
  // The limit of ten calls ends the test even if the failing entry were reported again and again.
  for (int call = 0; call < 10; ++call) {
    uint32_t st = host_NtQueryDirectoryFile(h, nullptr, nullptr, nullptr, &io, buf, sizeof buf, 1, 0, nullptr, 0);
    if (st == XBOX_STATUS_NO_MORE_FILES) break;
    // The failed call has moved past the bad entry, so the next call goes on with the rest.
    if (st == XBOX_STATUS_NAME_TOO_LONG) {
      ++failures;
      continue;
    }
    ASSERT_EQ(st, 0u);
    for (size_t off = 0;;) {
      ++records;
      uint32_t next;
      std::memcpy(&next, buf + off, 4);
      if (!next) break;
      off += next;
    }
  }
  EXPECT_EQ(failures, 1) << "the name that is no UTF-8 is reported once";
  EXPECT_EQ(records, 3u) << "\".\", \"..\" and \"good\": none lost around the failure";
  // Restart rewinds; single-entry mode returns one record at a time.
  ASSERT_EQ(host_NtQueryDirectoryFile(h, nullptr, nullptr, nullptr, &io, buf, sizeof buf, 1, 1, nullptr, 1), 0u);
  uint32_t next;
  std::memcpy(&next, buf, 4);
  EXPECT_EQ(next, 0u);
  CloseHandle(h);
}

// A folder on a read-only file system (a tmpfs mounted read-only in a mount
// namespace of a child process): creating a file in it is write-protected
// media for the NT services, and the Win32-style entries' last error is that
// status's Win32 error in the published mapping, not "invalid parameter".
TEST(HostReadOnlyMedia, BothPathsReportWriteProtectedMedia) {
  temp_dir dir;
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // The mounts are made in a child so that they end with it and the test process keeps its own
  // view of the file system.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    // The ids are read before unshare: in a new user namespace without a mapping, getuid and
    // getgid no longer return them.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWNS) != 0) {
      // Without the right to mount here, a user namespace of our own gives it.
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(77);
      auto put = [](const char* path, const std::string& text) {
        const int fd = open(path, O_WRONLY);
        const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
        if (fd >= 0) close(fd);
        return ok;
      };
      // Without privileges the kernel accepts a gid_map only after setgroups has been denied, so
      // this write comes first.
      put("/proc/self/setgroups", "deny");
      if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        _exit(77);
    }
    // Makes the mounts private, so that the tmpfs mounted next does not spread to the parent's
    // namespace.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    if (mount("tmpfs", dir.path.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) _exit(77);
    const host_handle root = CreateFileA(dir.path.c_str(), R, 7, nullptr, 3, HOST_FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (root == HOST_INVALID_HANDLE) _exit(78);
    const std::wstring name = L"new.bin";
    host_unicode_string us{uint16_t(name.size() * 2), uint16_t(name.size() * 2), name.c_str()};
    host_object_attributes oa{48, root, &us, 0x1040, nullptr, nullptr};
    host_io_status_block io{};
    host_handle nt_file = nullptr;
    const uint32_t status = host_NtCreateFile(&nt_file, W, &oa, &io, nullptr, 0, 0, 2, 0x60, nullptr, 0);
    // Cleared so that the error reported comes from the Win32-style create alone.
    host_set_last_error(0);
    const host_handle win32_file = CreateFileA((dir / "new.bin").c_str(), W, 0, nullptr, 1, 0, nullptr);
    const uint32_t error = host_get_last_error();
    // The child sends its findings back raw and leaves the checks to the parent. Exit codes 77 to
    // 79 name the step that failed: no namespace, no root handle, no report.
    const uint32_t report[3] = {status, error, win32_file == HOST_INVALID_HANDLE ? 1u : 0u};
    if (write(pipe_fds[1], report, sizeof report) != ssize_t(sizeof report)) _exit(79);
    _exit(0);
  }
  // Without this the read below would wait forever if the child left without a report.
  close(pipe_fds[1]);
  uint32_t report[3] = {};
  const ssize_t got = read(pipe_fds[0], report, sizeof report);
  close(pipe_fds[0]);
  int wait_status = 0;
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  ASSERT_TRUE(WIFEXITED(wait_status));
  // Has to come before the checks on the report, which is empty when the child could not set up
  // the mount.
  if (WEXITSTATUS(wait_status) == 77) GTEST_SKIP() << "no mount namespace for a read-only file system here";
  ASSERT_EQ(WEXITSTATUS(wait_status), 0);
  ASSERT_EQ(got, ssize_t(sizeof report));
  EXPECT_EQ(report[0], XBOX_STATUS_MEDIA_WRITE_PROTECTED) << std::hex << report[0];
  EXPECT_EQ(report[2], 1u) << "the Win32-style create succeeded on a read-only file system";
  // The expected Win32 error is taken from the status table instead of being written out, so the
  // create call must agree with that mapping.
  const xbox_status_win32_row* row = xbox_status_win32_find(XBOX_STATUS_MEDIA_WRITE_PROTECTED);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(report[1], row->error);
}
