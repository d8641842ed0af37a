// plov_translator: translates the title code of an XBE into C++ host functions for
// one build profile.
//   plov_translator --xbe <file> --profiles <dir> [--profile <name>] --out <dir> [--units <n>]
//   plov_translator --recognise --xbe <file> --profiles <dir> --record <file>
// Without --profile the profile is the one whose checks the XBE passes (certificate
// title, entry point, machine code at the replaced addresses); an XBE that passes no
// profile's checks is refused, naming the check that failed for each. --recognise
// only recognises, and records the profile and the XBE's SHA-256 in <file>.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "glue.h"
#include "recognise.h"
#include "translate.h"
#include "xbe.h"

namespace fs = std::filesystem;
using plov::translate::Profile;

namespace {

int fail(const std::string& msg) {
  std::fprintf(stderr, "[TRANSLATOR] %s\n", msg.c_str());
  return 2;
}

// True when the file at `p` is a regular file holding exactly `text`. It is opened
// without blocking or following a link, and read no further than text's size.
bool holds(const fs::path& p, const std::string& text) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (uint64_t)st.st_size == text.size();
  std::string old(same ? text.size() : 0, '\0');
  for (size_t done = 0; same && done < old.size();) {
    const ssize_t n = ::read(fd, old.data() + done, old.size() - done);
    if (n <= 0) same = false;
    done += n > 0 ? (size_t)n : 0;
  }
  ::close(fd);
  return same && old == text;
}

// Writes all of `text` to `fd`, retrying short writes.
bool write_all(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += (size_t)n;
  }
  return true;
}

// How long a FIFO at an output name may keep the translator waiting, for its
// reader to open it and then for the reader to take all the text.
constexpr int through_wait_ms = 5000;

// Writes `text` through the FIFO or device at `p` without blocking on it: the
// open waits a bounded time for a reader, and each write a bounded time for
// room. Fills `why` when the reader never came or stopped reading.
bool write_through(const fs::path& p, const std::string& text, std::string* why) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(through_wait_ms);
  int fd = -1;
  while ((fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC)) < 0) {
    if (errno != ENXIO || std::chrono::steady_clock::now() >= deadline) {
      *why = errno == ENXIO ? "no reader opened the FIFO within " + std::to_string(through_wait_ms / 1000) + " s"
                            : std::string(std::strerror(errno));
      return false;
    }
    ::usleep(10000);
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
    ::close(fd);
    *why = "not a FIFO or character device";
    return false;
  }
  ::signal(SIGPIPE, SIG_IGN);  // a reader that goes away fails the write instead of ending the translator
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += (size_t)n;
      continue;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd room{fd, POLLOUT, 0};
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && left.count() > 0 && ::poll(&room, 1, (int)left.count()) > 0 &&
        !(room.revents & (POLLERR | POLLHUP)))
      continue;
    *why = n < 0 && errno != EAGAIN ? std::string(std::strerror(errno))
                                    : "the reader took " + std::to_string(done) + " of " + std::to_string(text.size()) +
                                          " bytes within " + std::to_string(through_wait_ms / 1000) + " s";
    ::close(fd);
    return false;
  }
  return ::close(fd) == 0;
}

// Rewrites a file only when its contents change, so unchanged units are not rebuilt.
// The new contents go to a temporary name made for this write, then replace the file;
// a FIFO or device at the path is written through instead (write_through).
bool write_if_changed(const fs::path& p, const std::string& text, std::string* why) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) return write_through(p, text, why);
  if (holds(p, text)) return true;
  fs::path tmp = p;
  tmp += ".tmp";
  ::unlink(tmp.c_str());  // left by an interrupted run; a link there is removed, not followed
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  bool ok = write_all(fd, text);
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(tmp.c_str(), p.c_str()) == 0;
  if (!ok) {
    *why = std::strerror(errno);
    ::unlink(tmp.c_str());
  }
  return ok;
}

}  // namespace

static int run(int argc, char** argv) {
  std::string xbe_path, profiles_dir, profile_name, out_dir, record_path;
  bool recognise_only = false;
  int units = 4;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--xbe")
      xbe_path = value();
    else if (a == "--profiles")
      profiles_dir = value();
    else if (a == "--profile")
      profile_name = value();
    else if (a == "--out")
      out_dir = value();
    else if (a == "--units")
      units = std::atoi(value().c_str());
    else if (a == "--recognise")
      recognise_only = true;
    else if (a == "--record")
      record_path = value();
    else
      return fail("unknown argument " + a);
  }
  if (xbe_path.empty() || profiles_dir.empty() || (recognise_only ? record_path.empty() : out_dir.empty()))
    return fail(
        "usage: plov_translator --xbe <file> --profiles <dir> [--profile <name>] --out <dir> [--units <n>]\n"
        "       plov_translator --recognise --xbe <file> --profiles <dir> --record <file>");

  auto t0 = std::chrono::steady_clock::now();
  std::string error;
  std::vector<uint8_t> bytes;
  const bool readable = plov::xbe::read_file_bytes(xbe_path, &bytes, &error);
  if (!readable && !recognise_only) return fail("cannot read XBE " + xbe_path + ": " + error);
  auto image = readable ? plov::xbe::read(std::move(bytes), &error) : std::nullopt;
  if (!image && recognise_only)
    return fail("XBE " + xbe_path + " matches no build profile; refusing to translate it (" + error + ")");
  if (!image) return fail(xbe_path + ": " + error);
  std::string digest = plov::translate::sha256_hex(image->file.data(), image->file.size());

  // Profiles: <dir>/<name>/translation.txt, in name order. Without a name, only the
  // title builds' profiles (not those built in this tree) take part.
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(profiles_dir, ec))
    if (fs::exists(entry.path() / "translation.txt")) files.push_back(entry.path() / "translation.txt");
  if (ec) return fail("cannot read profiles in " + profiles_dir);
  std::sort(files.begin(), files.end());
  Profile chosen;
  bool found = false, named = false;
  std::string refusals;
  for (const auto& file : files) {
    Profile p;
    if (!plov::translate::read_profile(file.string(), &p, &error)) return fail(error);
    if (!profile_name.empty() && p.name != profile_name) continue;
    if (profile_name.empty() && p.xbe_sha256 == "built") continue;
    named = true;
    std::string failed = plov::translate::recognise(*image, p);
    if (failed.empty()) {
      chosen = p;
      found = true;
      break;
    }
    refusals += "; " + p.name + ": " + failed;
  }
  if (!profile_name.empty() && !named) return fail("no build profile named " + profile_name + " in " + profiles_dir);
  if (!found && !profile_name.empty())
    return fail("XBE " + xbe_path + " (sha256 " + digest + ") is not the build of profile " + profile_name + ": " +
                refusals.substr(refusals.find(": ") + 2));
  if (!found)
    return fail("XBE " + xbe_path + " (sha256 " + digest + ") matches no build profile; refusing to translate it (" +
                (refusals.empty() ? std::string("there is no title build profile") : refusals.substr(2)) + ")");
  if (recognise_only) {
    // The glue must be complete before the build is worth recording.
    if (!plov::translate::check_glue(chosen, &error)) return fail(error);
    fs::create_directories(fs::path(record_path).parent_path(), ec);
    std::string why;
    if (!write_if_changed(record_path, "profile " + chosen.name + "\nxbe_sha256 " + digest + "\n", &why))
      return fail("cannot write " + record_path + ": " + why);
    std::fprintf(stderr, "[TRANSLATOR] recognised profile=%s sha256=%s\n", chosen.name.c_str(), digest.c_str());
    return 0;
  }

  plov::translate::Options options;
  options.units = units;
  plov::translate::Result result;
  if (!plov::translate::translate(*image, chosen, options, &result, &error)) return fail(error);
  fs::create_directories(out_dir, ec);
  for (const auto& [name, text] : result.files) {
    std::string why;
    if (!write_if_changed(fs::path(out_dir) / name, text, &why))
      return fail("cannot write " + name + " in " + out_dir + ": " + why);
  }
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::fprintf(stderr,
               "[TRANSLATOR] profile=%s functions=%zu stubs=%zu instructions=%zu unsupported=%zu switch_tables=%zu "
               "ms=%.1f\n",
               chosen.name.c_str(), result.functions, result.stubs, result.instructions, result.unsupported,
               result.switch_tables, ms);
  return 0;
}

// Whatever escapes (a folder that cannot be listed, memory) is a message and a
// failed exit, never an abort.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    return fail(std::string("stopped: ") + e.what());
  }
}
