/*
 * Asks the kernel, through the /proc/self/fd link of a descriptor, for the path behind it.
 */
#include "support/opened_path.hpp"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

namespace support {

std::optional<std::filesystem::path> opened_path(int fd) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string target(PATH_MAX, '\0');
  ssize_t n = ::readlink(link, target.data(), target.size());
  // readlink adds no terminator and cuts silently, so a result that fills the buffer counts as cut
  // off.
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  // A file removed since has no name left to judge.
  if (target.front() != '/' || target.ends_with(" (deleted)")) return std::nullopt;
  return std::filesystem::path(target);
}

}  // namespace support
