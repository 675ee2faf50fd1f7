/*
 * Words transitions for the CSV export and recognises slot treatments that change nothing.
 */
#include "types/plan.hpp"

namespace types {

std::string_view csv_label(TransitionKind kind) {
  switch (kind) {
    case TransitionKind::cut:
      return "hard cut";
    case TransitionKind::crossfade:
      return "crossfade";
    case TransitionKind::dip_black:
      return "dip to black";
    case TransitionKind::dip_white:
      return "dip to white";
    case TransitionKind::slide:
      return "slide";
    case TransitionKind::wipe:
      return "wipe";
    case TransitionKind::zoom_through:
      return "zoom through";
    case TransitionKind::blur:
      return "blur";
    case TransitionKind::push:
      return "push";
  }
  // Reached only by a value outside the enumerators.
  return "hard cut";
}

bool is_neutral(const SlotTreatment& t) {
  // Any zoom that is present counts, even one from 1 to 1.
  return !t.zoom && !t.mirror && t.pitch_semitones == 0.0 && t.caption_offset_y == 0.0 &&
         t.caption_scale == 1.0;
}

}  // namespace types
