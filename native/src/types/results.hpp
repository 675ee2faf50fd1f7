#pragma once
// What the native side reports about media and renders: the render records of
// finished videos, the progress payloads and the probe facts. Written compact
// in declaration order; the three render records are also read (CSV export).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json.hpp"
#include "support/numbers.hpp"
#include "types/plan.hpp"

namespace types {

struct SectionClipPair {
  std::string section_name;
  std::string clip_display_name;
  std::string clip_path;
  std::optional<std::string> variant_name;
  std::optional<std::string> section_variant_name;
  std::optional<SlotTreatment> treatment;  // none when neutral; null accepted here
  bool operator==(const SectionClipPair&) const = default;
};
MONTAVO_RECORD(SectionClipPair, (section_name, required), (clip_display_name, required),
               (clip_path, required), (variant_name, optional), (section_variant_name, optional),
               (treatment, optional))

struct MusicRecord {
  std::string group;
  std::string track;                // last path component of the chosen track
  std::optional<double> in_sec;     // where the music comes in, hundredths
  std::optional<double> start_sec;  // where in the track playing starts, hundredths
  bool operator==(const MusicRecord&) const = default;
};
MONTAVO_RECORD(MusicRecord, (group, required), (track, required), (in_sec, optional),
               (start_sec, optional))

// Times recorded in hundredths (1.125 -> 1.13, but 1.005 -> 1.0 since 1.005 x 100
// is 100.49999999999999): the one rule of support::numbers.
using support::numbers::round_hundredths;

struct CombinationRecord {
  std::string filename;
  std::string filepath;
  std::vector<SectionClipPair> sections;
  std::optional<double> total_duration_sec;  // probed length of the finished file
  std::optional<std::string> generated_at;   // RFC 3339 UTC
  std::vector<TransitionKind> transitions;   // empty when every join is a plain cut
  std::vector<double> transition_secs;
  std::vector<MusicRecord> music;
  bool operator==(const CombinationRecord&) const = default;
};
// The array form must spell out total_duration_sec and generated_at (null allowed).
MONTAVO_RECORD_MIN_ARRAY(CombinationRecord, 5, (filename, required), (filepath, required),
                         (sections, required), (total_duration_sec, optional),
                         (generated_at, optional), (transitions, defaulted),
                         (transition_secs, defaulted), (music, defaulted))

// Payload of "generation-progress".
struct ProgressPayload {
  std::uint32_t current = 0;  // plan positions reached, the video of this event included
  std::uint32_t total = 0;    // videos in the whole plan
  std::string current_file;   // empty at the first event
  bool operator==(const ProgressPayload&) const = default;
};
MONTAVO_RECORD(ProgressPayload, (current, required), (total, required), (current_file, required))

// Payload of "generation-complete" and result of generate_combinations.
struct CompletePayload {
  std::uint32_t total_generated = 0;
  std::uint32_t total_combinations = 0;
  std::string output_dir;
  bool cancelled = false;
  std::vector<CombinationRecord> records;  // in the order the videos finished
  std::uint32_t failed_count = 0;          // cancelled videos not counted
  std::vector<std::string> errors;         // the first five failures
  std::uint32_t remaining_count = 0;       // plan positions after this run's slice
  bool operator==(const CompletePayload&) const = default;
};
MONTAVO_RECORD(CompletePayload, (total_generated, required), (total_combinations, required),
               (output_dir, required), (cancelled, required), (records, required),
               (failed_count, required), (errors, required), (remaining_count, required))

// Result of get_clip_info.
struct ClipInfo {
  std::string path;
  double duration_secs = 0;  // 0 when unknown
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double fps = 0;  // 0 when unknown
  std::string codec = "unknown";
  bool has_audio = false;
  bool operator==(const ClipInfo&) const = default;
};
MONTAVO_RECORD(ClipInfo, (path, required), (duration_secs, required), (width, required),
               (height, required), (fps, required), (codec, required), (has_audio, required))

// Result of get_audio_info.
struct AudioInfo {
  std::string path;
  double duration_secs = 0;
  std::string codec = "unknown";
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  bool operator==(const AudioInfo&) const = default;
};
MONTAVO_RECORD(AudioInfo, (path, required), (duration_secs, required), (codec, required),
               (sample_rate, required), (channels, required))

}  // namespace types
