#pragma once
// The application's folders on this platform. Every subsystem asks here; nobody
// builds these paths on its own.
#include <filesystem>
#include <optional>
#include <string>

#include "support/result.hpp"

namespace support::paths {

inline constexpr const char* kAppId = "com.quillwerk.montavo";

// The application data folder: $XDG_DATA_HOME/com.quillwerk.montavo, or
// ~/.local/share/com.quillwerk.montavo when XDG_DATA_HOME is unset, empty or
// not absolute (the XDG rule for invalid values). Not created here. Fails when
// neither gives a folder.
support::Result<std::filesystem::path> app_data_dir();

// The resource folder (fonts, demo clips): "../share/montavo" beside the
// executable when that folder exists (an installed copy), else the executable's
// own folder (a build tree, where montavo and montavo-call sit side by side).
// Fails when the executable's path is unknown.
support::Result<std::filesystem::path> resource_dir();
// The same rule for a given executable path.
std::filesystem::path resource_dir_for(const std::filesystem::path& executable);

// The running executable's installed path (/proc/self/exe), or none. Once an
// update or a package upgrade has replaced the file, the kernel names the old
// one with " (deleted)" appended; that suffix is dropped, so the path is the
// one the new copy lies at.
std::optional<std::filesystem::path> executable_path();

// The user's home folder: HOME when set and not empty, else the password
// database's entry of the user, else none.
std::optional<std::filesystem::path> home_dir();

// The system temp folder: TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_dir();

// What make_private_dir found: nothing wrong, a failed system call (`error` is
// its errno), or a folder that must not be written into.
enum class PrivateDirFault { none, system, symbolic_link, not_a_folder, other_user };
struct PrivateDir {
  PrivateDirFault fault = PrivateDirFault::none;
  int error = 0;
  explicit operator bool() const { return fault == PrivateDirFault::none; }
};

// Makes each missing folder of `dir` private to the user (0700), then checks
// `dir` itself without following it. A well-known name in a shared temp folder
// may have been prepared by another local user, so a link, a non-folder or
// another user's folder is refused. Callers put the fault into their own text.
PrivateDir make_private_dir(const std::filesystem::path& dir);
// The check of make_private_dir alone, with nothing made: `dir` itself, not
// followed, must be a folder of this user's (a missing one is a system fault,
// ENOENT).
PrivateDir check_private_dir(const std::filesystem::path& dir);

// The application's own data folder at start: made 0700 when missing, and one of
// this user's that is wider narrowed to 0700 (projects, covers and the agent's
// files are in it). Anything else wrong is left for its writers to report.
void make_app_data_dir(const std::filesystem::path& dir);

// The fault of make_private_dir as the second half of a sentence: the system's
// text, "{dir} is a symbolic link", "… is not a folder", "… belongs to another
// user"; empty when nothing is wrong.
std::string private_dir_fault_text(const PrivateDir& made, const std::filesystem::path& dir);

}  // namespace support::paths
