#pragma once
// Media-map analysis: the small ffmpeg operations shared with the media tools.
// (The analysis pipeline itself builds on these.)
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

namespace agent::media_map {

// Loudness of one span: integrated loudness (LUFS) and true peak (dBFS).
struct Loudness {
  std::optional<double> lufs;
  std::optional<double> peak_db;
};
MONTAVO_RECORD(Loudness, (lufs, optional), (peak_db, optional))

// Runs ffmpeg with `args` (stdin and stdout to nothing) and answers its whole
// error output; failures: "Could not run ffmpeg: {}", else the last line of its
// error output, or "ffmpeg failed" when it wrote none.
support::Result<std::string> run(const std::filesystem::path& ffmpeg,
                                 const std::vector<std::string>& args);

// The ebur128 arguments for the span [start, end) of `path`.
std::vector<std::string> loudness_args(const std::string& path, double start,
                                       std::optional<double> end);
// The values of the last "Summary:" block of ebur128's output; lufs only above -69.
Loudness parse_loudness(std::string_view error_output);

// Measures the span with ffmpeg's EBU R128 meter. Never fails: both values are
// absent when ffmpeg cannot run or fails. Stateless; blocks for the run.
Loudness loudness_between(const std::filesystem::path& ffmpeg, const std::string& path,
                          double start, std::optional<double> end);

}  // namespace agent::media_map
