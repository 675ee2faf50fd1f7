#pragma once
// The application's folders on this platform. Every subsystem asks here; nobody
// builds these paths on its own.
#include <filesystem>
#include <optional>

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

// The running executable (/proc/self/exe), or none.
std::optional<std::filesystem::path> executable_path();

// The user's home folder: HOME when set and not empty, else the password
// database's entry of the user, else none.
std::optional<std::filesystem::path> home_dir();

// The system temp folder: TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_dir();

}  // namespace support::paths
