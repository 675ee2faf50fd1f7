#pragma once
// Tempo, steadiness and beat times of a music file, for timing cuts to music.
// Nothing is cached: every call decodes and analyses the file again.
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

namespace agent::music {

struct Beats {
  double duration = 0;        // seconds, two decimals (unrounded when too short)
  double bpm = 0;             // one decimal; 0 when too short
  double confidence = 0;      // 0..1, two decimals
  double first_beat = 0;      // the first of `beats`, 0 without beats
  std::vector<double> beats;  // seconds, whole milliseconds, at most 400
};
MONTAVO_RECORD(Beats, (duration, required), (bpm, required), (confidence, required),
               (first_beat, required), (beats, required))

inline constexpr std::size_t kMaxBeats = 400;

// The analysis of 16 kHz mono samples.
Beats detect(std::span<const float> samples);

// Decodes `path` with ffmpeg (read_pcm, whose errors pass unchanged) and
// detects its beats. Blocks; callers run it on the blocking pool.
support::Result<Beats> analyze(const std::filesystem::path& ffmpeg, const std::string& path);

}  // namespace agent::music
