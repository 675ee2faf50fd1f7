#pragma once
// One video = one ffmpeg run: the argument list, the filter graph (pictures and
// sound) and the run itself with cancel polling. Everything but the run is a
// pure text function so the exact texts can be checked without ffmpeg.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ffmpeg/encoder.hpp"
#include "support/result.hpp"
#include "types/plan.hpp"
#include "types/render_job.hpp"

namespace ffmpeg::concat {

// A clip's text overlay inside the work folder, by relative file name.
struct OverlayFile {
  enum class Kind { script, image };  // ASS script drawn by the ass filter / PNG input
  Kind kind = Kind::script;
  std::string file;
  bool operator==(const OverlayFile&) const = default;
  static OverlayFile script(std::string f) { return {Kind::script, std::move(f)}; }
  static OverlayFile image(std::string f) { return {Kind::image, std::move(f)}; }
};

struct ClipMeta {
  std::string path;
  std::optional<double> trim_start_secs;
  types::SlotTreatment treatment;
  std::optional<OverlayFile> overlay;
  std::optional<std::string> caption_list;  // ffconcat list in the work folder
  double duration_secs = 0;                 // the length the clip occupies, >= 0
  double volume = 1.0;                      // gain of the clip's own sound, 0 ... 4
  bool has_audio = false;
};

// Join k lies between clip k and clip k + 1.
struct Joins {
  std::vector<types::TransitionKind> transitions;  // beyond the list: cut
  std::vector<double> transition_secs;             // beyond the list: default_secs
  double default_secs = 0;

  // Length of entry k (negative counts as 0).
  double length(std::size_t k) const;
  // Some entry is a real transition (not a cut, positive length). With fewer
  // than two clips a video never has transitions.
  bool any_real() const;
  bool active(std::size_t clip_count) const { return clip_count >= 2 && any_real(); }
  // n - 1 overlaps, each at most 45 % of the shorter neighbour.
  std::vector<double> overlaps(const std::vector<double>& durations) const;
};

// Start of every clip on the joined timeline.
std::vector<double> clip_starts(const std::vector<double>& durations, const Joins& joins);
// Length of the joined timeline.
double timeline_total(const std::vector<double>& durations, const Joins& joins);

struct MusicBed {
  std::optional<double> track_secs;  // measured length of the track file
  std::string path;
  double in_secs = 0;
  std::size_t first_section = 0;
  std::size_t last_section = 0;
  double music_volume = 1;
  double clip_volume = 1;
  double fade_in_secs = 0;
  bool loop_music = true;
  bool duck = false;
  bool fade_out = false;
};

struct SoundBed {
  std::string path;
  std::size_t clip = 0;
  double offset_secs = 0;
  double in_secs = 0;
  double duration_secs = 0;
  double volume = 1;
  double music_volume = 1;
  double clip_volume = 1;
  double fade_in_secs = 0;
  double fade_out_secs = 0;
  std::optional<types::SoundMono> mono;
};

struct PlacedSound {
  const SoundBed* sound = nullptr;  // not owned
  double at_secs = 0;
  double len_secs = 0;
  bool cut_short = false;
};

// Where a bed plays on the joined timeline: (start, end) in seconds.
std::pair<double, double> music_span(const MusicBed& bed, const std::vector<double>& durations,
                                     const Joins& joins);
std::vector<PlacedSound> place_sounds(const std::vector<SoundBed>& beds,
                                      const std::vector<double>& durations, const Joins& joins);

// The xfade transition text (after "transition=") of a join kind. ffmpeg builds
// without "coverleft" get a custom expression that draws the same picture: the
// incoming clip enters from the right and covers the outgoing one.
std::string xfade_transition(types::TransitionKind kind, bool has_coverleft);

// One (has image, input index) pair per clip.
using ImageInputs = std::vector<std::pair<bool, std::size_t>>;

std::string build_filter_complex(const std::vector<ClipMeta>& clips, const ImageInputs& images,
                                 std::uint32_t width, std::uint32_t height, types::ScaleMode mode,
                                 const std::vector<MusicBed>& beds,
                                 const std::vector<PlacedSound>& sounds, const Joins& joins,
                                 bool has_coverleft = true);

// The complete ffmpeg argument list of one video (no program name).
struct CommandInput {
  const std::vector<ClipMeta>& clips;
  std::string output;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  types::ScaleMode mode = types::ScaleMode::fit;
  const std::vector<MusicBed>& beds;
  const std::vector<SoundBed>& sounds;
  encoder::VideoEncoder encoder = encoder::VideoEncoder::libx264;
  bool hardware_decoding = false;
  const Joins& joins;
  bool has_coverleft = true;
};
std::vector<std::string> build_args(const CommandInput& in);

// Whether this ffmpeg offers xfade's "coverleft"; asked once per process.
bool has_coverleft(const std::filesystem::path& ffmpeg);

// Renders one video. Failures delete the partial output; a set cancel flag
// kills ffmpeg within about 100 ms ("Generation cancelled").
support::Result<void> concatenate_clips(
    const std::filesystem::path& ffmpeg, const std::vector<ClipMeta>& clips,
    const std::filesystem::path& output, std::uint32_t width, std::uint32_t height,
    types::ScaleMode mode, const std::vector<MusicBed>& beds, const std::vector<SoundBed>& sounds,
    std::shared_ptr<std::atomic<bool>> cancel, const std::optional<std::filesystem::path>& work_dir,
    encoder::VideoEncoder encoder, bool hardware_decoding, const Joins& joins);

// Creates `folder` with its missing parents (nothing when it exists), or fails
// with "Failed to create output directory: {reason}".
support::Result<void> create_output_folder(const std::filesystem::path& folder);

// Runs ffmpeg with `args` (working folder `work_dir` when given) and turns a
// failed run into its error text; the output is deleted on every failure.
support::Result<void> run_ffmpeg(const std::filesystem::path& ffmpeg,
                                 const std::vector<std::string>& args,
                                 const std::optional<std::filesystem::path>& work_dir,
                                 const std::shared_ptr<std::atomic<bool>>& cancel,
                                 const std::filesystem::path& output);

// One caption picture on the clip file's own timeline.
struct CaptionShot {
  std::string file;
  double start = 0;
  double end = 0;
};

// The "ffconcat version 1.0" list of one clip's caption pictures, timed to the
// used part of the clip (trim start t0, length; +inf without a trim end), or
// nothing when no shot falls inside the clip.
std::optional<std::string> caption_concat_script(std::vector<CaptionShot> shots,
                                                 const std::string& blank, double trim_start,
                                                 double length);

}  // namespace ffmpeg::concat
