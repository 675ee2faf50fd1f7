#pragma once
// ffmpeg and ffprobe open whatever protocol a name starts with ("http:",
// "concat:", "tcp:"), and a local file may be a list of further files or URLs
// (an HLS playlist, a concat script, an image sequence), found by its content
// whatever its name. Every run of either goes through here: each input ("-i"
// value) must be an absolute local path, is handed over as "file:" + the path so
// that no prefix of it is read as a protocol, may open only local files and
// pipes, and may be read only by a demuxer that reads the one file it is given
// (kFileFormats, plus a format the command itself names with "-f"). A picture
// whose name holds "%", "*", "?", "[" or "{" is read by ffmpeg's picture reader
// as that one file ("-f image2 -pattern_type none"), never as a numbered
// sequence or a wildcard. A filter-graph input ("-f lavfi") is left as it is; a
// pipe ("-", "pipe:N") keeps its name.
//
//   auto out = ffmpeg::run_local({ffmpeg, {"-i", path, "-f", "null", "-"}});
//   if (!out) ... out.error() is "Use an absolute path: {}" or the system's text
#include <string>
#include <string_view>

#include "support/process.hpp"
#include "support/result.hpp"

namespace ffmpeg {

// The demuxers an input may be read with: the containers of the clip, sound and
// music files the editor takes (mp4 mov m4v m4a, mkv webm, avi, mp3, wav, aac,
// aif aiff, flac, ogg, caf) and single pictures (covers, overlays, caption
// frames). Playlists, concat scripts and image sequences are not among them.
inline constexpr const char* kFileFormats =
    "mov,matroska,avi,mp3,wav,aac,aiff,flac,ogg,caf,png_pipe,jpeg_pipe,webp_pipe,bmp_pipe";
// kFileFormats for the input at `path`, with the picture reader that ffmpeg
// prefers for some JPEGs ("image2") when the name cannot be read as a numbered
// or wildcard sequence of files (it has no "%" and no wildcard).
std::string file_formats(std::string_view path);

// `command` with its inputs made local, or "Use an absolute path: {}" for the
// first input that is not absolute.
support::Result<support::process::Command> local_only(support::process::Command command);

support::Result<support::process::Output> run_local(
    const support::process::Command& command, const support::process::WaitOptions& options = {});
support::Result<support::process::Child> spawn_local(const support::process::Command& command);

}  // namespace ffmpeg
