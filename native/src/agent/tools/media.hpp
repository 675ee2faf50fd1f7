#pragma once
// The media inspection tools: facts of a video, the media map of a recording,
// the beats of a music track and pictures of a video. They read files only and
// never talk to the window.
#include "agent/tools/tools.hpp"

namespace agent::tools::media {

support::Result<ToolOutput> probe(commands::AppHandle& app, const Value& args);
support::Result<ToolOutput> analyze_media(commands::AppHandle& app, const Value& args);
support::Result<ToolOutput> analyze_music(commands::AppHandle& app, const Value& args);
support::Result<ToolOutput> get_frames(commands::AppHandle& app, const Value& args);

// get_frames' limits: at most this many pictures, widths within these bounds.
inline constexpr std::size_t kMaxFrames = 12;
inline constexpr std::uint32_t kMinWidth = 120, kMaxWidth = 1080, kDefaultWidth = 360;
// The name of each call's private picture folder in the system temp folder,
// before mkdtemp's six characters.
inline constexpr std::string_view kFramesPrefix = "montavo_agent_frames_";

}  // namespace agent::tools::media
