/*
 * Adds a picture to a finished video as its cover by having ffmpeg write a second file next to it,
 * which then takes the video's name. The video itself is not written to before that last step.
 */
#include "ffmpeg/poster.hpp"

#include <system_error>

#include "ffmpeg/local.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace ffmpeg::poster {

support::Result<void> embed_thumbnail(const std::filesystem::path& ffmpeg, const std::string& video,
                                      const std::string& picture) {
  std::string tmp = support::fmt("{}.tmp.mp4", video);
  support::process::Command cmd;
  cmd.program = ffmpeg;
  // "-c copy" covers all streams; the later "-c:v:1 mjpeg" overrides it for the second video
  // stream, which is the picture when the input has one video stream. "-y" lets a leftover
  // temporary file be overwritten.
  cmd.args = {"-i",
              video,
              "-i",
              picture,
              "-map",
              "0",
              "-map",
              "1",
              "-c",
              "copy",
              "-c:v:1",
              "mjpeg",
              "-disposition:v:1",
              "attached_pic",
              "-y",
              tmp};
  auto run = run_local(cmd);
  if (!run)
    return support::error(support::fmt("Failed to spawn ffmpeg for thumbnail: {}", run.error()));
  if (!run->status.success()) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return support::error(support::fmt("ffmpeg thumbnail embed failed: {}",
                                       support::process::last_lines(run->err, 5)));
  }
  std::error_code ec;
  std::filesystem::rename(tmp, video, ec);
  if (ec)
    return support::error(support::fmt("Failed to replace video with thumbnailed version: {}",
                                       support::error_text(ec)));
  return {};
}

}  // namespace ffmpeg::poster
