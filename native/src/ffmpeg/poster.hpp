#pragma once
// Cover art of a finished video: the picture is attached as a second video
// stream (MJPEG, attached_pic), all other streams copied unchanged.
#include <filesystem>
#include <string>

#include "support/result.hpp"

namespace ffmpeg::poster {

// Rewrites `video` through "<video>.tmp.mp4" and renames that over it. On an
// ffmpeg failure the temporary file is removed and `video` is untouched.
support::Result<void> embed_thumbnail(const std::filesystem::path& ffmpeg, const std::string& video,
                                      const std::string& picture);

}  // namespace ffmpeg::poster
