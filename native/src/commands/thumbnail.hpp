#pragma once
// One frame of a video as a small picture (320 wide) at a path the caller picks:
// clip thumbnails, filmstrip frames and project covers.
#include <optional>
#include <string>

#include "state.hpp"
#include "support/result.hpp"

namespace commands {
class CommandTable;
}

namespace commands::thumbnail {

// The window's fixed folder of clip thumbnails, one "<clip>.jpg" each.
inline constexpr const char* kClipFolder = "/tmp/montavo_thumbnails";

// Creates the output's missing folders (0700) and refuses an existing folder
// that is a symbolic link or belongs to another user; takes the frame at
// `at_secs` (the first frame without a positive time). Answers `output`.
support::Result<std::string> generate_thumbnail(const state::AppState& app,
                                                const std::string& video, const std::string& output,
                                                std::optional<double> at_secs);

void bind(CommandTable& table);

}  // namespace commands::thumbnail
