/*
 * Works out the application's folders from environment variables, the password database and
 * /proc/self/exe, and makes or checks folders that must belong to the user. The lookups create
 * nothing; make_private_dir creates and then hands over to check_private_dir, whose verdict
 * private_dir_fault_text turns into words. No state is kept here, so a changed environment shows
 * at the next call.
 */
#include "support/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "support/text.hpp"

namespace support::paths {
namespace {

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

}  // namespace

support::Result<std::filesystem::path> app_data_dir() {
  if (const char* xdg = env("XDG_DATA_HOME"); xdg && xdg[0] == '/')
    return std::filesystem::path(xdg) / kAppId;
  if (auto home = home_dir()) return *home / ".local" / "share" / kAppId;
  return support::error("no home folder (HOME is not set)");
}

support::Result<std::filesystem::path> resource_dir() {
  auto exe = executable_path();
  if (!exe || !exe->has_parent_path()) return support::error("the executable's path is unknown");
  return resource_dir_for(*exe);
}

std::filesystem::path resource_dir_for(const std::filesystem::path& executable) {
  auto dir = executable.parent_path();
  // For /usr/bin/montavo this looks at /usr/share/montavo; without that folder the answer is
  // /usr/bin.
  auto installed = dir.parent_path() / "share" / "montavo";
  std::error_code ec;
  // With the error_code a failed look-up counts as "not there" and does not throw.
  if (std::filesystem::is_directory(installed, ec)) return installed;
  return dir;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  std::string p = std::filesystem::read_symlink("/proc/self/exe", ec).native();
  if (ec || p.empty()) return std::nullopt;
  constexpr std::string_view deleted = " (deleted)";
  if (p.ends_with(deleted)) p.resize(p.size() - deleted.size());
  return std::filesystem::path(std::move(p));
}

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = env("HOME")) return std::filesystem::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it knows no limit; 16384 bytes are taken then.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw;
  passwd* found = nullptr;
  // A user without an entry gives 0 with a null `found`. The strings of `pw` lie in `buf`, so the
  // path is built before that goes.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir)
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

std::filesystem::path temp_dir() {
  if (const char* t = env("TMPDIR")) return t;
  return "/tmp";
}

PrivateDir make_private_dir(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    // For /tmp/a/b this tries /, /tmp, /tmp/a and /tmp/a/b; EEXIST is the ordinary answer for
    // those already there.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
      return {PrivateDirFault::system, errno};
  }
  return check_private_dir(dir);
}

PrivateDir check_private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  // lstat, because stat would follow a link and S_ISLNK could never hold.
  if (::lstat(dir.c_str(), &st) != 0) return {PrivateDirFault::system, errno};
  if (S_ISLNK(st.st_mode)) return {PrivateDirFault::symbolic_link};
  if (!S_ISDIR(st.st_mode)) return {PrivateDirFault::not_a_folder};
  if (st.st_uid != ::geteuid()) return {PrivateDirFault::other_user};
  return {};
}

void make_app_data_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  (void)::mkdir(dir.c_str(), 0700);
  struct stat st {};
  // 077 masks the group and other bits: 0755 leaves 055 and is narrowed, 0700 leaves 0 and stays
  // untouched.
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 077) != 0)
    (void)::chmod(dir.c_str(), 0700);
}

std::string private_dir_fault_text(const PrivateDir& made, const std::filesystem::path& dir) {
  switch (made.fault) {
    case PrivateDirFault::none:
      return {};
    case PrivateDirFault::system:
      return support::errno_text(made.error);
    case PrivateDirFault::symbolic_link:
      return support::fmt("{} is a symbolic link", support::path_text(dir));
    case PrivateDirFault::not_a_folder:
      return support::fmt("{} is not a folder", support::path_text(dir));
    case PrivateDirFault::other_user:
      return support::fmt("{} belongs to another user", support::path_text(dir));
  }
  return "unknown fault";
}

}  // namespace support::paths
