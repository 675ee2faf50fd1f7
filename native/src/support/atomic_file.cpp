/*
 * Reads and writes whole files through POSIX calls, with errors returned as text. Three writers
 * differ in what they promise: write_file() overwrites in place, write_atomic() goes through a
 * fixed sibling name and a rename, and replace_file() adds unique temporary names, symbolic links,
 * kept permissions and cleanup after dead processes. All three send their bytes through
 * write_all(). The readers share read_chunks(), which takes over the descriptor and closes it
 * whether or not reading succeeds.
 */
#include "support/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <system_error>

#include "support/text.hpp"

namespace support {

// Returns 0 or the errno value, and leaves the descriptor open for the caller. A write may accept
// fewer bytes than offered: if 4 of 10 go through, p moves on by 4 and the loop offers the other
// 6. Empty input makes no system call.
int write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Swaps the last extension: "project.json" becomes "project.tmp" in the same folder, so the later
// rename stays within one directory.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target) {
  return std::filesystem::path(target).replace_extension("tmp");
}

support::Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes) {
  const auto temp = atomic_temp_path(target);
  auto failed = [&](int e) {
    return support::error(support::fmt("Couldn't write {}: {}", temp, support::errno_text(e)));
  };
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return failed(errno);
  if (int e = write_all(fd, bytes)) {
    ::close(fd);
    return failed(e);
  }
  // The data has to reach the disk before the rename; otherwise a crash could leave the target's
  // name on incomplete contents.
  if (::fdatasync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return failed(e);
  }
  // A failed close after a successful flush still means the data may not be there.
  if (::close(fd) != 0 && errno != EINTR) return failed(errno);
  // Until this succeeds the old target is untouched; the rename then swaps it in one step, so a
  // reader opens either the old or the new file.
  if (::rename(temp.c_str(), target.c_str()) != 0)
    return support::error(support::fmt("Couldn't save {}: {}", target, support::errno_text(errno)));
  return {};
}

// The existing contents are cut off at open, so a failure midway leaves a shorter file. The mode
// matters only when the file is created, and the umask still applies to it.
support::Result<void> write_file(const std::filesystem::path& path, std::string_view bytes,
                                 mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return support::error(support::errno_text(errno));
  if (int e = write_all(fd, bytes)) {
    ::close(fd);
    return support::error(support::errno_text(e));
  }
  // On Linux the descriptor is released even when close reports EINTR, so that case counts as done
  // and close is not repeated.
  if (::close(fd) != 0 && errno != EINTR) return support::error(support::errno_text(errno));
  return {};
}

namespace {

// Temporary siblings of `target` that a writer killed mid-write left behind:
// our own pattern (".<name>.<pid>-<n>.tmp") of a process that is gone. A
// running process's may be in the middle of its write.
void remove_leftovers(const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  const std::string prefix = "." + target.filename().string() + ".";
  std::error_code ec;
  // Errors end the sweep silently, as cleanup does not affect the result of the save.
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    std::string_view rest = std::string_view(name).substr(prefix.size());
    rest.remove_suffix(4);
    const auto dash = rest.find('-');
    if (dash == rest.npos) continue;
    auto digits = [](std::string_view t) {
      return !t.empty() && t.find_first_not_of("0123456789") == t.npos;
    };
    // Both halves must be plain digits: "4711-3" passes, while "4711-a" and "-3" are someone
    // else's files and stay.
    if (!digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1))) continue;
    long pid = 0;
    auto [p, e] = std::from_chars(rest.data(), rest.data() + dash, pid);
    // kill() gives zero and negative numbers a group meaning, and a value above INT_MAX would
    // change in the cast to pid_t, so neither may reach the call below.
    if (e != std::errc() || pid <= 0 || pid > INT_MAX) continue;
    // Signal 0 delivers nothing and just tests whether the process exists. EPERM means it exists
    // under another user. This process passes the test too, so temporary files of its other
    // threads are kept.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) continue;
    if (fs::is_regular_file(fs::symlink_status(it->path(), ec))) ::unlink(it->path().c_str());
  }
}

}  // namespace

Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path target = path;
  // A rename onto a symbolic link would replace the link itself. Writing to the resolved path
  // keeps the link and updates the file behind it; weakly_canonical also accepts a final part that
  // does not exist yet.
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec) target = resolved;
  }
  struct stat existing {};
  const bool had_file = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);

  static std::atomic<unsigned> counter{0};
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // The temporary file sits beside the target because rename cannot cross file systems. Process
    // id and counter keep names apart between processes and between threads.
    temp = target.parent_path() /
           support::fmt(".{}.{}-{}.tmp", target.filename(), ::getpid(), counter.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // O_EXCL makes open fail if the name is taken; just that case moves on to the next counter
    // value, up to 100 tries.
    if (fd < 0 && errno != EEXIST) return support::error(support::errno_text(errno));
  }
  if (fd < 0) return support::error(support::errno_text(EEXIST));
  // The error number is passed by value, so the close and unlink here cannot overwrite it before
  // it is turned into text.
  auto fail = [&](int err) -> Result<void> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return support::error(support::errno_text(err));
  };
  // Done before the first byte is written, so the contents are not exposed under wider permissions
  // than the old file had. fchmod ignores the umask: a file of mode 0640 stays 0640.
  if (had_file && ::fchmod(fd, existing.st_mode & 07777) != 0) return fail(errno);
  if (int e = write_all(fd, bytes)) return fail(e);
  if (::fdatasync(fd) != 0) return fail(errno);
  int closed = ::close(fd);
  // Marks the descriptor as gone, whatever close returned, so that fail() does not close the
  // number again after another thread may have received it.
  fd = -1;
  if (closed != 0) return fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  remove_leftovers(target);
  return {};
}

namespace {

// Reads `fd` to its end and closes it.
support::Result<void> read_chunks(int fd, const std::function<void(std::string_view)>& take) {
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return support::error(support::errno_text(e));
    }
    if (n == 0) break;
    // The view points into buf, which the next read overwrites, so the callback must copy what it
    // wants to keep.
    take(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return {};
}

support::Result<std::string> read_whole(int fd) {
  std::string out;
  struct stat st {};
  // The size is a hint for the allocation only. Reading goes on to the end of the file, so one
  // that reports size 0 or grows meanwhile is still read fully.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  MONTAVO_TRY_VOID(read_chunks(fd, [&](std::string_view bytes) { out += bytes; }));
  return out;
}

}  // namespace

support::Result<void> read_file_chunks(const std::filesystem::path& path,
                                       const std::function<void(std::string_view)>& take) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return support::error(support::errno_text(errno));
  return read_chunks(fd, take);
}

support::Result<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return support::error(support::errno_text(errno));
  return read_whole(fd);
}

support::Result<int> open_regular(const std::filesystem::path& path, int extra_flags) {
  // Without O_NONBLOCK, opening a named pipe that has no writer would hang here, before fstat
  // could reject it.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | extra_flags);
  if (fd < 0) return support::error(support::errno_text(errno));
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    const int e = stated ? EINVAL : errno;
    ::close(fd);
    // close may change errno, so it is restored: a caller can still see EINVAL for something that
    // is not a regular file.
    errno = e;
    return support::error(e == EINVAL ? std::string("not a regular file") : support::errno_text(e));
  }
  // Reads of a regular file never wait on a writer; blocking again keeps them plain.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

support::Result<std::string> read_regular_file(const std::filesystem::path& path) {
  int fd = MONTAVO_TRY(open_regular(path));
  return read_whole(fd);
}

// Takes ownership of the descriptor, for example one from open_regular(); the caller must not
// close it afterwards, even on failure.
support::Result<std::string> read_and_close(int fd) { return read_whole(fd); }

}  // namespace support
