#pragma once
// Voice recordings from the page (and synthesized voiceovers): stored per
// project as loudness-normalised AAC ".m4a" files in a `recordings` folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/result.hpp"

namespace commands {
class AppHandle;
class CommandTable;
}  // namespace commands

namespace commands::recording {

struct SavedRecording {
  std::string path;  // the stored ".m4a"
  double secs = 0;   // its probed duration
};
MONTAVO_RECORD(SavedRecording, (path, required), (secs, required))

// <projects root>/<id>/recordings for a project (the id must be a project id,
// used as given), else <app data>/recordings. Creates nothing but the projects root.
support::Result<std::filesystem::path> recordings_dir(const AppHandle& app,
                                                      const std::optional<std::string>& project_id);

// The uploaded bytes' extension: the first five ASCII letters and digits,
// lower-cased; "bin" when there are none.
std::string raw_extension(std::string_view extension);

// The two files of one upload: the raw bytes and the ".m4a" name claimed for
// the conversion (created empty, so that no other save can take it).
struct Upload {
  std::filesystem::path raw;     // <stem>.raw.<ext>
  std::filesystem::path output;  // <stem>.m4a
};

// Writes `bytes` as <stem>.raw.<ext> in `folder`. Never overwrites anything:
// when a file of that stem exists (two saves in one millisecond, or an older
// recording), the stem gets "_2", "_3" ... appended.
support::Result<Upload> store_raw(const std::filesystem::path& folder, const std::string& stem,
                                  const std::string& ext, std::string_view bytes);

// ffmpeg: no video, loudnorm to -16 LUFS / -1.5 dBTP / LRA 11, 48 kHz AAC at
// 160 kbit/s; then the output is probed for its duration. Deletes nothing.
support::Result<SavedRecording> transcode(const std::filesystem::path& ffmpeg,
                                          const std::filesystem::path& ffprobe,
                                          const std::filesystem::path& input,
                                          const std::filesystem::path& output);

void bind(CommandTable& table);

}  // namespace commands::recording
