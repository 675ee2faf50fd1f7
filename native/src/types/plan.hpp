#pragma once
// The render plan: one PlannedCombination per video, naming each section's
// clip and text variants, the treatments, the joins and the music.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace types {

enum class TransitionKind {
  cut,
  crossfade,
  dip_black,
  dip_white,
  slide,
  wipe,
  zoom_through,
  blur,
  push
};
MONTAVO_ENUM(TransitionKind, "cut", "crossfade", "dip_black", "dip_white", "slide", "wipe",
             "zoom_through", "blur", "push")

// The label of a join in the CSV export ("hard cut", "dip to black", ...).
std::string_view csv_label(TransitionKind kind);

// Zoom factors (1 = whole picture) from the start to the end of the clip, and
// the place of the zoomed window as fractions of the frame.
struct ZoomTreatment {
  double from = 1.0;
  double to = 1.0;
  double x = 0.5;
  double y = 0.5;
  bool operator==(const ZoomTreatment&) const = default;
};
MONTAVO_RECORD(ZoomTreatment, (from, required), (to, required), (x, required), (y, required))

struct SlotTreatment {
  std::optional<ZoomTreatment> zoom;
  bool mirror = false;
  double pitch_semitones = 0.0;
  double caption_offset_y = 0.0;  // percent of the frame height, positive downwards
  double caption_scale = 1.0;
  bool operator==(const SlotTreatment&) const = default;
};
MONTAVO_RECORD(SlotTreatment, (zoom, optional), (mirror, defaulted), (pitch_semitones, defaulted),
               (caption_offset_y, defaulted), (caption_scale, defaulted))

// No zoom, no mirror, pitch and offset exactly 0, scale exactly 1: the render
// records carry no treatment for such a slot.
bool is_neutral(const SlotTreatment& t);

struct PlannedSlot {
  std::uint64_t clip_idx = 0;
  std::optional<std::uint64_t> variant_idx;          // in the clip's own text_variants
  std::optional<std::uint64_t> section_variant_idx;  // in the section's text_variants
  SlotTreatment treatment;
  bool operator==(const PlannedSlot&) const = default;
};
MONTAVO_RECORD(PlannedSlot, (clip_idx, required), (variant_idx, optional),
               (section_variant_idx, optional), (treatment, defaulted))

struct PlannedMusic {
  std::uint64_t group_idx = 0;
  std::string track;            // one of the group's tracks, byte for byte
  std::optional<double> start;  // fraction of the track; none: from its beginning
  bool operator==(const PlannedMusic&) const = default;
};
MONTAVO_RECORD(PlannedMusic, (group_idx, required), (track, required), (start, optional))

struct PlannedCombination {
  std::vector<PlannedSlot> slots;
  std::vector<TransitionKind> transitions;  // entry i joins slot i and i+1
  std::vector<double> transition_secs;
  std::vector<PlannedMusic> music;
  bool operator==(const PlannedCombination&) const = default;
};
MONTAVO_RECORD(PlannedCombination, (slots, required), (transitions, defaulted),
               (transition_secs, defaulted), (music, defaulted))

}  // namespace types
