#include "support/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "support/text.hpp"

namespace support {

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
  if (::fdatasync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return failed(e);
  }
  // A failed close after a successful flush still means the data may not be there.
  if (::close(fd) != 0 && errno != EINTR) return failed(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0)
    return support::error(support::fmt("Couldn't save {}: {}", target, support::errno_text(errno)));
  return {};
}

support::Result<void> write_file(const std::filesystem::path& path, std::string_view bytes,
                                 mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return support::error(support::errno_text(errno));
  if (int e = write_all(fd, bytes)) {
    ::close(fd);
    return support::error(support::errno_text(e));
  }
  if (::close(fd) != 0 && errno != EINTR) return support::error(support::errno_text(errno));
  return {};
}

Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path target = path;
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
    temp = target.parent_path() /
           support::fmt(".{}.{}-{}.tmp", target.filename(), ::getpid(), counter.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return support::error(support::errno_text(errno));
  }
  if (fd < 0) return support::error(support::errno_text(EEXIST));
  auto fail = [&](int err) -> Result<void> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return support::error(support::errno_text(err));
  };
  if (had_file && ::fchmod(fd, existing.st_mode & 07777) != 0) return fail(errno);
  if (int e = write_all(fd, bytes)) return fail(e);
  if (::fdatasync(fd) != 0) return fail(errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  return {};
}

support::Result<void> read_file_chunks(const std::filesystem::path& path,
                                       const std::function<void(std::string_view)>& take) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return support::error(support::errno_text(errno));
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
    take(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return {};
}

support::Result<std::string> read_file(const std::filesystem::path& path) {
  std::string out;
  std::error_code ec;
  if (auto size = std::filesystem::file_size(path, ec); !ec && size > 0)
    out.reserve(static_cast<std::size_t>(size));
  MONTAVO_TRY_VOID(read_file_chunks(path, [&](std::string_view bytes) { out += bytes; }));
  return out;
}

}  // namespace support
