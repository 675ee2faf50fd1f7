#pragma once
// ffmpeg and ffprobe open whatever protocol a name starts with ("http:",
// "concat:", "tcp:"), and a local playlist may name further URLs. Every run of
// either goes through here: each input ("-i" value) must be an absolute local
// path, is handed over as "file:" + the path so that no prefix of it is read as
// a protocol, and may open only local files and pipes. A filter-graph input
// ("-f lavfi") and a pipe ("-", "pipe:N") are left as they are.
//
//   auto out = ffmpeg::run_local({ffmpeg, {"-i", path, "-f", "null", "-"}});
//   if (!out) ... out.error() is "Use an absolute path: {}" or the system's text
#include "support/process.hpp"
#include "support/result.hpp"

namespace ffmpeg {

// `command` with its inputs made local, or "Use an absolute path: {}" for the
// first input that is not absolute.
support::Result<support::process::Command> local_only(support::process::Command command);

support::Result<support::process::Output> run_local(
    const support::process::Command& command, const support::process::WaitOptions& options = {});
support::Result<support::process::Child> spawn_local(const support::process::Command& command);

}  // namespace ffmpeg
