// Where the result file goes: a regular file is replaced whole, a FIFO or a
// character device that the host names is written through and stays what it
// was, a symbolic link at the name is refused (neither followed nor
// replaced) unless it ends at a pipe or a terminal, and a folder or another
// kind of node is refused.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "catalog.h"
#include "launcher_test_support.h"
#include "result_file.h"

namespace {

using namespace launcher_test;

class ResultFile : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    catalog_ = launcher::parse_launcher_catalog("plov-launcher 1\ntitle 4b -\nidentity " + std::string(64, 'a') +
                                                "\nvolume 42\nend\n");
  }
  std::string expected(const std::string& image = "game.xbe") const {
    return launcher::render_launcher_result(*catalog_, 0, image);
  }
  // The message write_launcher_result throws, or "" when it returns.
  std::string write(const fs::path& where, const std::string& image = "game.xbe") const {
    try {
      launcher::write_launcher_result(*catalog_, where.string(), 0, image);
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  std::vector<std::string> names(const fs::path& folder) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  static mode_t kind(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
  }
  static std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    return out;
  }

  std::unique_ptr<launcher::LauncherCatalog> catalog_;
};

TEST_F(ResultFile, AFifoReadByAnotherThreadReceivesTheResultAndStaysAFifo) {
  // The reader is there before the launcher opens the FIFO, or arrives while
  // the launcher waits for one.
  for (bool reader_first : {true, false}) {
    const fs::path fifo = path("result.fifo");
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int early = reader_first ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    std::string received;
    std::thread reader([&] {
      int fd = early;
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        fd = ::open(fifo.c_str(), O_RDONLY);
      } else {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // Wait for the writer so that the first read does not see an empty FIFO as its end.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 10000);
      }
      received = read_all(fd);
      ::close(fd);
    });
    EXPECT_EQ(write(fifo), "") << reader_first;
    reader.join();
    EXPECT_EQ(received, expected()) << reader_first;
    EXPECT_EQ(kind(fifo), S_IFIFO) << reader_first;
    EXPECT_EQ(names(dir_), std::vector<std::string>{"result.fifo"}) << reader_first;
  }
}

TEST_F(ResultFile, AFifoWhoseReaderLeavesIsAFailedWriteNotTheEndOfTheProcess) {
  const fs::path fifo = path("result.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  // A one-page pipe and a result several pages long: the launcher is still
  // writing when the reader closes without reading.
  ASSERT_GT(::fcntl(fd, F_SETPIPE_SZ, 4096), 0);
  std::thread reader([fd] {
    for (int queued = 0, tries = 0; queued == 0 && tries < 2000; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ::ioctl(fd, FIONREAD, &queued);
    }
    ::close(fd);
  });
  EXPECT_EQ(write(fifo, std::string(20000, 'g')), "Launcher result write failed");
  reader.join();
  EXPECT_EQ(kind(fifo), S_IFIFO);
}

TEST_F(ResultFile, ALinkAtTheNameIsRefusedAndNeitherFollowedNorReplaced) {
  struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link path, link text
    bool target_exists;
  } cases[] = {
      {"relative link into another folder", {{"b/result.txt", "../a/result.txt"}}, true},
      {"chain of an absolute and a relative link",
       {{"b/result.txt", "second"}, {"b/second", (dir_ / "a/result.txt").string()}},
       true},
      {"link to a file not made yet", {{"b/result.txt", "../a/result.txt"}}, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(path("a"));
    fs::remove_all(path("b"));
    fs::create_directories(path("a"));
    fs::create_directories(path("b"));
    if (c.target_exists) write_text(path("a/result.txt"), "old result\n");
    std::vector<std::string> b_names;
    for (const auto& [link, text] : c.links) {
      fs::create_symlink(text, path(link));
      b_names.push_back(fs::path(link).filename());
    }
    std::sort(b_names.begin(), b_names.end());

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(write(path("b/result.txt")), "Cannot save launcher result") << c.name;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[LAUNCHER FILE] refused=symbolic-link path=" + path("b/result.txt").string() + "\n")
        << c.name;
    if (c.target_exists)
      EXPECT_EQ(read_text(path("a/result.txt")), "old result\n") << c.name;
    else
      EXPECT_FALSE(fs::exists(path("a/result.txt"))) << c.name;
    for (const auto& [link, text] : c.links) {
      EXPECT_EQ(kind(path(link)), S_IFLNK) << c.name << " " << link;
      EXPECT_EQ(fs::read_symlink(path(link)).string(), text) << c.name << " " << link;
    }
    // Nothing was made in either folder.
    EXPECT_EQ(names(path("a")), c.target_exists ? std::vector<std::string>{"result.txt"} : std::vector<std::string>{})
        << c.name;
    EXPECT_EQ(names(path("b")), b_names) << c.name;
  }
}

// A pseudo-terminal whose other end is held open (so that it lives on) and
// raw (so that newlines arrive unchanged); what is written to `name` is read
// from `master`.
struct raw_terminal {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  int held = -1;
  std::string name;
  bool ready = false;
  raw_terminal() {
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    name = ::ptsname(master);
    held = ::open(name.c_str(), O_RDWR | O_NOCTTY);
    termios raw;
    if (held < 0 || ::tcgetattr(held, &raw) != 0) return;
    ::cfmakeraw(&raw);
    ready = ::tcsetattr(held, TCSANOW, &raw) == 0;
  }
  ~raw_terminal() {
    if (held >= 0) ::close(held);
    if (master >= 0) ::close(master);
  }
};

// Up to `size` bytes from `fd`, each read waiting at most ten seconds.
std::string read_up_to(int fd, size_t size) {
  std::string received;
  while (received.size() < size) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  return received;
}

TEST_F(ResultFile, ATerminalIsWrittenThroughAndStaysADevice) {
  const raw_terminal t;
  ASSERT_TRUE(t.ready);
  EXPECT_EQ(write(t.name), "");
  EXPECT_EQ(read_up_to(t.master, expected().size()), expected());
  EXPECT_EQ(kind(t.name), S_IFCHR);
}

// A link the host made to its pipe or terminal is written through; a link to
// any other device would swallow the result while the launcher ends as if
// the host had it, so it is refused with a line naming the link.
TEST_F(ResultFile, ALinkIsWrittenThroughOnlyToAPipeOrATerminal) {
  const raw_terminal t;
  ASSERT_TRUE(t.ready);
  const std::string& terminal = t.name;
  const int master = t.master;
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  int reader = ::open(path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);

  struct {
    std::string target;
    int read_from;  // where the written text arrives, -1 when refused
  } cases[] = {
      {"/dev/zero", -1}, {"/dev/null", -1}, {"/dev/full", -1}, {terminal, master}, {path("pipe").string(), reader}};
  for (const auto& c : cases) {
    const fs::path link = path("result.txt");
    fs::remove(link);
    fs::create_symlink(c.target, link);
    ::testing::internal::CaptureStderr();
    const std::string thrown = write(link);
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (c.read_from < 0) {
      EXPECT_EQ(thrown, "Cannot save launcher result") << c.target;
      EXPECT_EQ(said, "[LAUNCHER FILE] refused=device path=" + link.string() + "\n") << c.target;
    } else {
      EXPECT_EQ(thrown, "") << c.target;
      EXPECT_EQ(said, "") << c.target;
      EXPECT_EQ(read_up_to(c.read_from, expected().size()), expected()) << c.target;
    }
    EXPECT_EQ(kind(link), S_IFLNK) << c.target;
    EXPECT_EQ(fs::read_symlink(link).string(), c.target) << c.target;
  }
  ::close(reader);
}

TEST_F(ResultFile, ANullDeviceNodeIsWrittenThroughAndStaysADevice) {
  // A node of its own for the null device, so that a fault replaces only it.
  const fs::path node = path("null");
  if (::mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) GTEST_SKIP() << "cannot make a device node here";
  EXPECT_EQ(write(node), "");
  struct stat st;
  ASSERT_EQ(::lstat(node.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_rdev, makedev(1, 3));
  EXPECT_EQ(names(dir_), std::vector<std::string>{"null"});
}

TEST_F(ResultFile, AFolderOrASocketIsRefusedAndLeftAsItWas) {
  fs::create_directories(path("folder"));
  const fs::path socket_path = path("sock");
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fs::create_symlink("folder", path("to-folder"));
  struct {
    const char* name;
    mode_t kind;
  } cases[] = {{"folder", S_IFDIR}, {"sock", S_IFSOCK}, {"to-folder", S_IFLNK}};
  for (const auto& c : cases) {
    EXPECT_EQ(write(path(c.name)), "Cannot save launcher result") << c.name;
    EXPECT_EQ(kind(path(c.name)), c.kind) << c.name;
  }
  EXPECT_TRUE(fs::is_empty(path("folder")));
  EXPECT_EQ(names(dir_), (std::vector<std::string>{"folder", "sock", "to-folder"}));
  ::close(s);
}

}  // namespace
