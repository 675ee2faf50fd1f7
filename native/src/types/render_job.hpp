#pragma once
// One render job as the editor page sends it (`config` of generate_combinations
// and render_preview). Only read; the render keeps the values as sent and
// applies its own caps. Levels are whole percentages (100 = unchanged), times
// seconds, pictures Base64 texts of PNG files.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/json.hpp"
#include "types/plan.hpp"
#include "types/text_overlay.hpp"

namespace types {

enum class ScaleMode { fit, cover };
MONTAVO_ENUM(ScaleMode, "fit", "cover")

enum class SoundMono { left, right, mix };
MONTAVO_ENUM(SoundMono, "left", "right", "mix")

struct Clip {
  support::json::PathText path;
  std::string display_name;
  std::optional<double> trim_start_secs;  // none: from 0
  std::optional<double> trim_end_secs;    // none: to the end of the file
  std::vector<TextVariant> text_variants;
  std::uint32_t volume = 100;
  bool operator==(const Clip&) const = default;
};
MONTAVO_RECORD(Clip, (path, required), (display_name, required), (trim_start_secs, optional),
               (trim_end_secs, optional), (text_variants, defaulted), (volume, defaulted))

struct SectionSound {
  support::json::PathText path;
  double offset_secs = 0;  // from the start of its section
  double in_secs = 0;      // where in the file playing starts
  double duration_secs = 0;
  std::uint32_t volume = 100;
  std::uint32_t music_volume = 100;  // music level while the sound plays
  std::uint32_t clip_volume = 100;   // clip level while the sound plays
  double fade_in_secs = 0;
  double fade_out_secs = 0;
  std::optional<std::uint64_t> only_clip;  // only in videos choosing this clip
  std::optional<SoundMono> mono;
  bool operator==(const SectionSound&) const = default;
};
MONTAVO_RECORD(SectionSound, (path, required), (offset_secs, required), (in_secs, defaulted),
               (duration_secs, required), (volume, defaulted), (music_volume, defaulted),
               (clip_volume, defaulted), (fade_in_secs, defaulted), (fade_out_secs, defaulted),
               (only_clip, optional), (mono, optional))

struct Section {
  std::string id;
  std::string name;
  std::vector<Clip> clips;
  std::vector<TextVariant> text_variants;  // section variants, over any clip
  std::vector<SectionSound> sounds;
  bool operator==(const Section&) const = default;
};
MONTAVO_RECORD(Section, (id, required), (name, required), (clips, required),
               (text_variants, defaulted), (sounds, defaulted))

// A music bed over the sections first_section ..= last_section.
struct AudioGroup {
  std::string name;
  std::uint64_t first_section = 0;
  std::uint64_t last_section = 0;
  std::vector<support::json::PathText> tracks;
  std::uint32_t music_volume = 100;
  std::uint32_t clip_volume = 100;  // clips' own sound under the music
  bool duck = false;
  double fade_in_secs = 0;
  bool fade_out = false;
  bool loop_music = true;
  bool operator==(const AudioGroup&) const = default;
};
MONTAVO_RECORD(AudioGroup, (name, required), (first_section, required), (last_section, required),
               (tracks, required), (music_volume, required), (clip_volume, required),
               (duck, defaulted), (fade_in_secs, defaulted), (fade_out, defaulted),
               (loop_music, defaulted))

// One caption shot, timed on the clip file's own timeline (before trimming).
struct CaptionFrame {
  std::string png;  // Base64 of a full-frame PNG
  double start = 0;
  double end = 0;
  bool operator==(const CaptionFrame&) const = default;
};
MONTAVO_RECORD(CaptionFrame, (png, required), (start, required), (end, required))

struct CaptionTrack {
  std::vector<CaptionFrame> frames;  // in any order
  bool operator==(const CaptionTrack&) const = default;
};
MONTAVO_RECORD(CaptionTrack, (frames, required))

struct GenerateConfig {
  std::vector<Section> sections;
  support::json::PathText output_dir;
  std::string naming_pattern;  // tokens {track} {index} {sections} {variant}
  std::uint32_t target_width = 0;
  std::uint32_t target_height = 0;
  ScaleMode scale_mode = ScaleMode::fit;
  std::optional<support::json::PathText> thumbnail_path;  // cover picture of every video
  std::vector<AudioGroup> audio_groups;
  // "s{section}_c{clip}_v{variant}_sv{section variant}" ("x" for none) -> Base64 PNG
  std::map<std::string, std::string> overlay_images;
  bool hardware_acceleration = true;
  std::vector<PlannedCombination> plan;                // empty: every combination
  double transition_secs = 0;                          // joins without a length of their own
  std::map<std::string, CaptionTrack> caption_tracks;  // "s{section}_c{clip}"
  std::optional<std::string> caption_blank;            // Base64 PNG between shots
  std::uint32_t render_from = 0;
  std::optional<std::uint32_t> render_until;  // none: the end of the plan
  bool operator==(const GenerateConfig&) const = default;
};
// The array form must reach thumbnail_path (null allowed there).
MONTAVO_RECORD_MIN_ARRAY(GenerateConfig, 7, (sections, required), (output_dir, required),
                         (naming_pattern, required), (target_width, required),
                         (target_height, required), (scale_mode, defaulted),
                         (thumbnail_path, optional), (audio_groups, defaulted),
                         (overlay_images, defaulted), (hardware_acceleration, defaulted),
                         (plan, defaulted), (transition_secs, defaulted),
                         (caption_tracks, defaulted), (caption_blank, optional),
                         (render_from, defaulted), (render_until, optional))

}  // namespace types
