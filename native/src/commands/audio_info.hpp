#pragma once
// Media facts for the page: clip and sound probes, the render encoder, and the
// loudness of several spans at once.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace commands {
class CommandTable;
}

namespace commands::audio_info {

// One span to measure: the whole file when only `path` is given.
struct LoudnessRequest {
  support::json::PathText path;
  double start = 0;
  std::optional<double> end;
};
MONTAVO_RECORD(LoudnessRequest, (path, required), (start, defaulted), (end, optional))

// Integrated loudness per request, in request order, rounded to 0.1 LU; null
// where the span cannot be measured. Runs the requests in consecutive batches
// of four threads (one ffmpeg each); a batch starts when the previous one has
// ended. Throws std::system_error when a thread cannot be started.
std::vector<std::optional<double>> measure(const std::filesystem::path& ffmpeg,
                                           const std::vector<LoudnessRequest>& items);

void bind(CommandTable& table);

}  // namespace commands::audio_info
