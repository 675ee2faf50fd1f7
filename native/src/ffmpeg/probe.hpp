#pragma once
// ffprobe inspection of one media file, reduced to ClipInfo (video) or AudioInfo
// (sound). Stateless: every call starts one ffprobe and waits for it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "types/results.hpp"

namespace ffmpeg::probe {

support::Result<types::ClipInfo> probe_clip(const std::filesystem::path& ffprobe,
                                            const std::string& path);
support::Result<types::AudioInfo> probe_audio(const std::filesystem::path& ffprobe,
                                              const std::string& path);

// The run both probes share: ffprobe's JSON report of the file. Errors: "Failed
// to run ffprobe: {}", "ffprobe failed: {}" (its error output, which the quiet
// level leaves empty; for a file of a format that inputs may not be read as,
// "{path} is not a video, sound or picture format Montavo reads.").
support::Result<std::string> report(const std::filesystem::path& ffprobe, const std::string& path);

// The reductions of ffprobe's JSON report (its standard output), without the run.
support::Result<types::ClipInfo> clip_from_report(std::string_view report, const std::string& path);
support::Result<types::AudioInfo> audio_from_report(std::string_view report,
                                                    const std::string& path);

// "30000/1001" -> 29.97..., "25" -> 25; unreadable parts give 0 (numerator) or
// 1 (denominator), a denominator that is not above 0 gives 0.
double parse_rate(std::string_view rate);

// A decimal number that is the whole text (optional sign, digits, optional
// fraction and exponent; also "inf" and "nan"); nullopt otherwise, so spaces
// around it or a unit after it make it unreadable.
std::optional<double> read_decimal(std::string_view text);

}  // namespace ffmpeg::probe
