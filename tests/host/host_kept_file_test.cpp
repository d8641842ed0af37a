// Kept files and writing through FIFOs: what reaches the reader, what is left
// on disk, and that nothing already at a name is followed or written into.
#include "host_kept_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <future>
#include <sstream>
#include <vector>

#include "host_test_util.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
  // Each fixture file is new in its test's own folder.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
  ASSERT_GE(fd, 0) << path;
  ASSERT_TRUE(host_write_all(fd, text.data(), text.size()));
  ::fchmod(fd, mode);
  ::close(fd);
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  while (dirent* e = d ? ::readdir(d) : nullptr)
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  if (d) ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Reads a FIFO until its writer closes it (or `limit` bytes, then hangs up).
std::future<std::string> reader(const std::string& path, size_t limit = SIZE_MAX) {
  return std::async(std::launch::async, [path, limit] {
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::string got;
    char buf[4096];
    ssize_t n;
    while (got.size() < limit && (n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    ::close(fd);
    return got;
  });
}

TEST(HostKeptFile, FifoIsWrittenThroughAndStaysAFifo) {
  temp_dir dir;
  const std::string fifo = dir / "capture.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string text(200000, 'x');  // more than a pipe holds at once

  for (const bool replace : {true, false}) {
    SCOPED_TRACE(replace);
    auto got = reader(fifo);
    // The reader must be attached before the non-blocking open; wait for it.
    host_kept result = host_kept::failed;
    for (int i = 0; i < 500 && result != host_kept::written; ++i) {
      result = host_write_file(fifo.c_str(), text.data(), text.size(), {.replace = replace});
      if (result != host_kept::written) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(result, host_kept::written);
    EXPECT_EQ(got.get(), text);
    struct stat st;
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"capture.bin"});
}

TEST(HostKeptFile, FifoWithoutReaderFailsAtOnce) {
  temp_dir dir;
  const std::string fifo = dir / "capture.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(host_write_file(fifo.c_str(), "abc", 3, {}), host_kept::failed);
  EXPECT_FALSE(host_write_through(AT_FDCWD, fifo.c_str(), "abc", 3));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  struct stat st;
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"capture.bin"});
}

TEST(HostKeptFile, ReaderThatHangsUpFailsTheWriteAndTheProcessLives) {
  temp_dir dir;
  const std::string fifo = dir / "capture.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string text(1 << 22, 'y');  // far more than the reader takes
  auto got = reader(fifo, 4096);
  // Until the reader is attached the open is refused; once it is, the write
  // runs until the reader hangs up, which must fail it (EPIPE) rather than
  // end the process by SIGPIPE.
  bool ok = true;
  for (int i = 0; i < 500; ++i) {
    ok = host_write_through(AT_FDCWD, fifo.c_str(), text.data(), text.size());
    if (got.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(got.get().size(), 4096u);
}

TEST(HostKeptFile, ExistingFileIsReplacedOrKeptAsAsked) {
  struct row {
    const char* name;
    host_kept_options options;
    host_kept result;
    const char* left;  // the text at the name afterwards
    mode_t mode;       // its permission bits
  };
  const row rows[] = {
      {"replaced", {.mode = 0600, .replace = true}, host_kept::written, "new", 0600},
      {"replaced keeping its bits",
       {.mode = 0640, .exact_mode = true, .replace = true},
       host_kept::written,
       "new",
       0640},
      {"kept while taken", {.mode = 0600, .replace = false}, host_kept::exists, "old", 0604},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    temp_dir dir;
    const std::string path = dir / "settings.ini";
    put_file(path, "old", 0604);
    EXPECT_EQ(host_write_file(path.c_str(), "new", 3, r.options), r.result);
    EXPECT_EQ(read_file(path), r.left);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, r.mode);
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"settings.ini"});
    // Linking only while the name is free writes a name nobody holds.
    if (!r.options.replace) {
      EXPECT_EQ(host_write_file((dir / "free.ini").c_str(), "new", 3, r.options), host_kept::written);
      EXPECT_EQ(read_file(dir / "free.ini"), "new");
    }
  }
}

TEST(HostKeptFile, LeftoverTemporaryNamesAreNeverFollowed) {
  temp_dir dir;
  const std::string path = dir / "shot.ppm", victim = dir / "victim";
  put_file(victim, "victim");
  // Learn the next temporary name, then leave links to the victim at it and
  // the names after it, as a crashed run or another user might.
  std::string temporary;
  const int fd = host_create_temporary(AT_FDCWD, path.c_str(), 0600, &temporary);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ::unlink(temporary.c_str());
  const std::string stem = temporary.substr(0, temporary.rfind('-') + 1);
  const unsigned next = unsigned(std::stoul(temporary.substr(stem.size()))) + 1;
  for (unsigned n = next; n < next + 5; ++n)
    ASSERT_EQ(::symlink(victim.c_str(), (stem + std::to_string(n)).c_str()), 0);

  EXPECT_EQ(host_write_file(path.c_str(), "image", 5, {}), host_kept::written);
  EXPECT_EQ(read_file(path), "image");
  EXPECT_EQ(read_file(victim), "victim");
  EXPECT_EQ(names_in(dir.path).size(), 2u + 5u);  // the file, the victim, the five leftovers
  for (unsigned n = next; n < next + 5; ++n) {
    struct stat st;
    ASSERT_EQ(::lstat((stem + std::to_string(n)).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
}

}  // namespace
