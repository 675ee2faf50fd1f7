#pragma once
// Project files at paths the page names (export and the update snapshot),
// showing a path in the file manager, and the ffmpeg version.
#include <filesystem>
#include <string>

#include "commands/table.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace commands::project {

support::Result<support::json::Value> load_project(const std::filesystem::path& path);

// Replaces the file atomically (a sibling temporary file renamed over it), so a
// crash or a full disk never leaves the user's file truncated.
support::Result<void> save_project(const std::filesystem::path& path,
                                   const support::json::Value& project);

// A folder opens with the desktop's default handler; a file is shown selected
// in the file manager (FileManager1.ShowItems over D-Bus), else its folder opens.
support::Result<void> open_in_finder(const std::filesystem::path& path);
// The same, with the system's error text alone when nothing could be started.
support::Result<void> reveal(const std::filesystem::path& path);

// "6.1.2", "unknown" or "not found"; never fails.
std::string ffmpeg_version(const std::filesystem::path& ffmpeg);
// The version word of ffmpeg's first output line, or "unknown".
std::string version_from_output(std::string_view stdout_text);

void bind(CommandTable& table);

}  // namespace commands::project
