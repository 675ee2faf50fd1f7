#pragma once
// Batch rendering: planning of the videos of one render job, their file names,
// and the render driver behind generate_combinations (and the preview render,
// which runs the same driver with events off and a cancel flag of its own).
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "commands/table.hpp"
#include "ffmpeg/concat.hpp"
#include "ffmpeg/encoder.hpp"
#include "support/result.hpp"
#include "types/plan.hpp"
#include "types/render_job.hpp"
#include "types/results.hpp"

namespace commands::generate {

// ---------------------------------------------------------------- planning

// The choice made for one section of one video.
struct RenderOption {
  std::optional<std::uint64_t> variant;          // clip text variant
  std::optional<std::uint64_t> section_variant;  // section text variant
  std::uint64_t clip = 0;
  bool operator==(const RenderOption&) const = default;
  auto operator<=>(const RenderOption&) const = default;

  // "s{section}_c{clip}_v{variant}_sv{section variant}", "x" for an absent variant.
  static std::string key(const RenderOption& option, std::size_t section);
};

std::vector<std::vector<RenderOption>> section_options(const std::vector<types::Section>& sections);
// First list most significant; the product of no lists is one empty combination.
std::vector<std::vector<RenderOption>> cartesian_product(
    const std::vector<std::vector<RenderOption>>& lists);
// Neutral treatments, a cut between every two slots, no lengths, no music.
types::PlannedCombination untouched_plan(const std::vector<RenderOption>& options);
// Checks a supplied plan against the job and brings its values into range.
support::Result<std::vector<types::PlannedCombination>> validate_plan(
    const std::vector<types::Section>& sections, const std::vector<types::AudioGroup>& groups,
    std::vector<types::PlannedCombination> plan);

std::vector<RenderOption> options_of(const types::PlannedCombination& combination);

// ---------------------------------------------------------------- names

// The file name of the video at plan position `position` from the naming
// pattern, confined to the output folder (see confine_name).
std::string build_output_name(const types::GenerateConfig& job,
                              const std::vector<RenderOption>& options,
                              const std::vector<types::PlannedMusic>& music, std::size_t position);
// "/", "\" and NUL become "_"; a name made only of dots has each dot replaced
// by "_". What is left is one plain component inside the output folder.
std::string confine_name(std::string name);
// Names of a whole plan in plan order: a name equal to one already given to an
// earlier position (ASCII letters compared without case) gets "_{k}" before its
// extension, with the smallest k >= 2 that is still free.
std::vector<std::string> unique_names(std::vector<std::string> names);
// The validated plan of a job, or every combination when it supplies none.
support::Result<std::vector<types::PlannedCombination>> plan_of(const types::GenerateConfig& job);
// The file names of a whole validated plan, in plan order, unique within the job.
std::vector<std::string> output_names(const types::GenerateConfig& job,
                                      const std::vector<types::PlannedCombination>& plan);
// Last path component as text; the whole text when there is none.
std::string file_name(std::string_view path);
// Last component without its last extension (a leading dot starts none).
std::string file_stem(std::string_view path);

// ---------------------------------------------------------------- one video

using OverlayTable = std::map<std::pair<std::size_t, RenderOption>, ffmpeg::concat::OverlayFile>;
using CaptionTable = std::map<std::pair<std::size_t, std::size_t>, std::string>;

// What every video of a run reads, fixed before the first video starts.
struct RunState {
  std::filesystem::path ffmpeg;
  std::filesystem::path ffprobe;
  const types::GenerateConfig* job = nullptr;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::optional<std::filesystem::path> work_dir;
  OverlayTable overlays;
  CaptionTable captions;
  std::map<std::string, double> music_lengths;
  ffmpeg::encoder::VideoEncoder encoder = ffmpeg::encoder::VideoEncoder::libx264;
  std::vector<std::string> names;  // output file name of every plan position
};

struct ClipInput {
  std::string path;
  std::optional<double> trim_start;
  std::optional<double> trim_end;
  std::optional<ffmpeg::concat::OverlayFile> overlay;
  types::SlotTreatment treatment;
  double gain = 1.0;
  std::optional<std::string> caption_list;
};

struct PreparedVideo {
  std::vector<RenderOption> options;
  std::vector<ClipInput> clips;
  std::vector<ffmpeg::concat::SoundBed> sounds;
  std::vector<types::SectionClipPair> pairs;
  ffmpeg::concat::Joins joins;
  std::vector<types::TransitionKind> record_transitions;
  std::vector<double> record_transition_secs;
  std::vector<types::PlannedMusic> music;
  std::vector<types::AudioGroup> groups;
  std::string file_name;
  std::string file_path;
  std::optional<std::string> cover;
};

PreparedVideo prepare_combination(std::size_t position,
                                  const types::PlannedCombination& combination,
                                  const RunState& run);
// Probes the clips, runs ffmpeg (once more on the CPU after a failed attempt
// with hardware help), embeds the cover. Blocks for the whole render.
support::Result<std::vector<types::MusicRecord>> render_combination(const PreparedVideo& video,
                                                                    const RunState& run);
std::optional<double> probe_output(const std::filesystem::path& ffprobe, const std::string& path);

// ---------------------------------------------------------------- driver

// At most this many videos render at once.
inline constexpr std::size_t kParallelRenders = 4;

// Renders the job. `cancel` is only read. With `events` the run sends
// "generation-progress" and "generation-complete" through `app`; `app` also
// gives the resource folder with the overlay fonts. A preparation failure
// answers its error text and sends nothing.
support::Result<types::CompletePayload> run_generation(const std::filesystem::path& ffmpeg,
                                                       const std::filesystem::path& ffprobe,
                                                       types::GenerateConfig config,
                                                       std::shared_ptr<std::atomic<bool>> cancel,
                                                       bool events, AppHandle& app);

// generate_combinations (cancel_generation is bound by the dispatcher).
void bind(CommandTable& table);

}  // namespace commands::generate
