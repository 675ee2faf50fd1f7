/*
 * Renders the videos of a job, each joining one clip per section with optional text, treatments,
 * transitions, sounds and music. run_generation takes the plan from the job or builds the
 * combinations itself, names the outputs, writes overlays and captions, then runs
 * prepare_combination and hands render_combination to a thread pool. What the renders share sits
 * in a RunState that is filled before the first one starts. Finished videos come back through
 * VideoQueue, so records, counters and events are handled by the calling thread. The work folder
 * is removed after the last render has reported.
 */
#include "commands/generate.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <set>

#include "ffmpeg/overlay.hpp"
#include "ffmpeg/poster.hpp"
#include "ffmpeg/probe.hpp"
#include "state.hpp"
#include "support/log.hpp"
#include "support/numbers.hpp"
#include "support/text.hpp"
#include "support/thread_pool.hpp"
#include "support/time.hpp"

namespace fs = std::filesystem;

namespace commands::generate {

using ffmpeg::concat::ClipMeta;
using ffmpeg::concat::MusicBed;
using ffmpeg::concat::OverlayFile;
using ffmpeg::concat::SoundBed;
using types::TransitionKind;

namespace {

constexpr std::string_view kLog = "commands::generate";

double finite_or(double v, double substitute) { return std::isfinite(v) ? v : substitute; }
// Infinite and not-a-number input becomes the substitute, and finite input is clamped. An infinite
// zoom therefore falls back to 1.0 instead of landing on the upper bound of 1.5.
double bring(double v, double substitute, double lo, double hi) {
  return std::clamp(finite_or(v, substitute), lo, hi);
}

void replace_all(std::string& s, std::string_view token, const std::string& with) {
  std::size_t pos = 0;
  while ((pos = s.find(token, pos)) != std::string::npos) {
    s.replace(pos, token.size(), with);
    // Continuing behind the inserted text keeps a replacement that contains the token itself from
    // being expanded again without end.
    pos += with.size();
  }
}

// The last component of a path text, or none (empty text, the root, "..").
std::optional<std::string> last_component(std::string_view path) {
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Trailing slashes and "/." are peeled off in turns, since removing one can expose the other:
    // "a/b/./" shrinks to "a/b" and gives "b".
    if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  if (path.empty() || path == "/") return std::nullopt;
  const auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "..") return std::nullopt;
  if (last == ".") return std::nullopt;
  return support::utf8_lossy(last);
}

// False for an absent index as well as for one past the end, so a caller may dereference and index
// right after a true result.
bool valid_index(const std::optional<std::uint64_t>& i, std::size_t size) { return i && *i < size; }

}  // namespace

// ---------------------------------------------------------------- planning

std::string RenderOption::key(const RenderOption& o, std::size_t section) {
  // An absent index is written as "x", which no number can produce. Section 0, clip 2, variant 1
  // and no section variant give "s0_c2_v1_svx". The same key looks up pictures in
  // job.overlay_images, so a change of format must be made on the side that fills that map too.
  auto idx = [](const std::optional<std::uint64_t>& v) {
    return v ? support::fmt("{}", *v) : std::string("x");
  };
  return support::fmt("s{}_c{}_v{}_sv{}", section, o.clip, idx(o.variant), idx(o.section_variant));
}

std::vector<std::vector<RenderOption>> section_options(
    const std::vector<types::Section>& sections) {
  std::vector<std::vector<RenderOption>> out;
  for (const auto& s : sections) {
    std::vector<RenderOption> opts;
    std::vector<std::optional<std::uint64_t>> svs;
    // The single empty choice keeps the loops below running for a section without text variants of
    // its own.
    if (s.text_variants.empty()) svs.push_back(std::nullopt);
    for (std::uint64_t k = 0; k < s.text_variants.size(); ++k) svs.push_back(k);
    for (const auto& sv : svs)
      for (std::uint64_t c = 0; c < s.clips.size(); ++c) {
        const auto& clip = s.clips[c];
        // A clip without text variants still counts as one option. With 2 section variants and
        // clips holding 0, 2 and 1 variants, the section has 2 * (1 + 2 + 1) = 8 options. A
        // section without clips gets an empty list.
        if (clip.text_variants.empty()) opts.push_back({std::nullopt, sv, c});
        for (std::uint64_t v = 0; v < clip.text_variants.size(); ++v) opts.push_back({v, sv, c});
      }
    out.push_back(std::move(opts));
  }
  return out;
}

std::vector<std::vector<RenderOption>> cartesian_product(
    const std::vector<std::vector<RenderOption>>& lists) {
  // Starts with one empty combination for the first list to extend. Each list then multiplies the
  // count, so 2 and 3 options give 6 combinations, with the last section varying fastest.
  std::vector<std::vector<RenderOption>> result(1);
  for (const auto& list : lists) {
    // A section without options cannot be filled, so there is no complete combination at all.
    if (list.empty()) return {};
    std::vector<std::vector<RenderOption>> next;
    next.reserve(result.size() * list.size());
    for (const auto& combo : result)
      for (const auto& o : list) {
        auto c = combo;
        c.push_back(o);
        next.push_back(std::move(c));
      }
    result = std::move(next);
  }
  return result;
}

types::PlannedCombination untouched_plan(const std::vector<RenderOption>& options) {
  types::PlannedCombination p;
  for (const auto& o : options) {
    types::PlannedSlot slot;
    slot.clip_idx = o.clip;
    slot.variant_idx = o.variant;
    slot.section_variant_idx = o.section_variant;
    p.slots.push_back(slot);
  }
  // There is one join fewer than there are slots, and the size check keeps the subtraction from
  // wrapping for an empty list.
  if (options.size() > 1) p.transitions.assign(options.size() - 1, TransitionKind::cut);
  return p;
}

support::Result<std::vector<types::PlannedCombination>> validate_plan(
    const std::vector<types::Section>& sections, const std::vector<types::AudioGroup>& groups,
    std::vector<types::PlannedCombination> plan) {
  // Indexes that point nowhere reject the whole plan, whereas numbers out of range are pulled into
  // range and unusable music entries are dropped. The plan is a copy, corrected in place and
  // returned, so the caller's job stays as it was.
  const std::size_t joins = sections.empty() ? 0 : sections.size() - 1;
  for (std::size_t n = 0; n < plan.size(); ++n) {
    auto fail = [&](std::string_view reason) {
      return support::error(support::fmt("Invalid render plan (output {}): {}", n + 1, reason));
    };
    auto& combo = plan[n];
    if (combo.slots.size() != sections.size())
      return fail("slot count does not match the sections");
    for (std::size_t i = 0; i < combo.slots.size(); ++i) {
      auto& slot = combo.slots[i];
      const auto& section = sections[i];
      // Must come before the variant checks, which index the clip list with this value.
      if (slot.clip_idx >= section.clips.size()) return fail("unknown clip");
      const auto& clip = section.clips[slot.clip_idx];
      if (slot.variant_idx && *slot.variant_idx >= clip.text_variants.size())
        return fail("unknown text variant");
      if (slot.section_variant_idx && *slot.section_variant_idx >= section.text_variants.size())
        return fail("unknown text variant");
      auto& t = slot.treatment;
      if (t.zoom) {
        t.zoom->from = bring(t.zoom->from, 1.0, 1.0, 1.5);
        t.zoom->to = bring(t.zoom->to, 1.0, 1.0, 1.5);
        t.zoom->x = bring(t.zoom->x, 0.5, 0.0, 1.0);
        t.zoom->y = bring(t.zoom->y, 0.5, 0.0, 1.0);
      }
      t.pitch_semitones = bring(t.pitch_semitones, 0.0, -6.0, 6.0);
      t.caption_offset_y = bring(t.caption_offset_y, 0.0, -20.0, 20.0);
      t.caption_scale = bring(t.caption_scale, 1.0, 0.7, 1.3);
    }
    // Surplus transitions are cut off and missing ones become plain cuts, so there is exactly one
    // per join afterwards.
    combo.transitions.resize(joins, TransitionKind::cut);
    // Lengths are shortened but not filled up: a list with fewer entries than joins stays short.
    if (combo.transition_secs.size() > joins) combo.transition_secs.resize(joins);
    for (double& s : combo.transition_secs) s = bring(s, 0.0, 0.0, 2.0);
    std::vector<types::PlannedMusic> kept;
    std::set<std::uint64_t> seen;
    for (auto& m : combo.music) {
      // The group is marked as seen before the other checks. Its first entry is thus the one that
      // counts, and a later entry is ignored even if the first gets dropped for an unknown track.
      const bool first_for_group = seen.insert(m.group_idx).second;
      if (!first_for_group || m.group_idx >= groups.size()) continue;
      const auto& g = groups[m.group_idx];
      if (g.first_section > g.last_section || g.last_section >= sections.size()) continue;
      if (std::find(g.tracks.begin(), g.tracks.end(), m.track) == g.tracks.end()) continue;
      // The start is a fraction from 0 to 1, which render_combination turns into seconds once the
      // track length is known.
      if (m.start) *m.start = bring(*m.start, 0.0, 0.0, 1.0);
      kept.push_back(std::move(m));
    }
    combo.music = std::move(kept);
  }
  return plan;
}

std::vector<RenderOption> options_of(const types::PlannedCombination& combination) {
  std::vector<RenderOption> out;
  // The option is filled by position: clip variant, section variant, clip. Two of these share a
  // type, so swapping them would still compile.
  for (const auto& s : combination.slots)
    out.push_back({s.variant_idx, s.section_variant_idx, s.clip_idx});
  return out;
}

// ---------------------------------------------------------------- names

std::string file_name(std::string_view path) {
  // A path without a usable last component is returned whole, whereas file_stem returns an empty
  // text for it.
  auto last = last_component(path);
  return last ? *last : std::string(path);
}

std::string file_stem(std::string_view path) {
  auto last = last_component(path);
  if (!last) return {};
  const auto dot = last->rfind('.');
  // A leading dot does not start an extension: ".mp4" stays whole, while "a.b.mp4" gives "a.b".
  if (dot == std::string::npos || dot == 0) return *last;
  return last->substr(0, dot);
}

std::string confine_name(std::string name) {
  // With both kinds of separator replaced, the result is a single path component and cannot lead
  // into another folder.
  for (char& c : name)
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  // Names made of dots alone, such as "..", refer to folders, so ".." becomes "__". An empty name
  // is left empty.
  if (!name.empty() && name.find_first_not_of('.') == std::string::npos)
    std::fill(name.begin(), name.end(), '_');
  return name;
}

std::string build_output_name(const types::GenerateConfig& job,
                              const std::vector<RenderOption>& options,
                              const std::vector<types::PlannedMusic>& music, std::size_t position) {
  using ffmpeg::overlay::sanitize_variant_name;
  // Expands the tokens of the pattern one after another. Each value is built just when its token
  // occurs, and unknown tokens stay in the name as they are.
  std::string name = job.naming_pattern;
  if (name.find("{track}") != std::string::npos) {
    std::string t;
    for (std::size_t k = 0; k < music.size(); ++k)
      t += (k ? "_" : "") + sanitize_variant_name(file_stem(music[k].track));
    // A video without music gets "none" here, so the pattern does not leave a gap.
    replace_all(name, "{track}", music.empty() ? std::string("none") : t);
  }
  if (name.find("{index}") != std::string::npos) {
    // Numbers count from 1 and are padded to four digits: position 0 gives "0001", and position
    // 12344 gives "12345" without padding.
    std::string idx = support::fmt("{}", position + 1);
    if (idx.size() < 4) idx.insert(0, 4 - idx.size(), '0');
    replace_all(name, "{index}", idx);
  }
  auto clip_of = [&](std::size_t i) -> const types::Clip* {
    // Returns null for a section or clip out of range, so the name builder can be called with
    // options that were not validated.
    if (i >= job.sections.size() || options[i].clip >= job.sections[i].clips.size()) return nullptr;
    return &job.sections[i].clips[options[i].clip];
  };
  if (name.find("{sections}") != std::string::npos) {
    std::string all;
    for (std::size_t i = 0; i < options.size(); ++i) {
      const types::Clip* clip = clip_of(i);
      std::string piece = i < job.sections.size() ? job.sections[i].name : std::string();
      // Section "Hook" with clip "a.mp4" and section "End" with clip "b.mov" give "Hook-a_End-b".
      // Chosen text variants are appended to their section's piece.
      piece += "-" + (clip ? file_stem(clip->display_name) : std::string());
      if (clip && valid_index(options[i].variant, clip->text_variants.size()))
        piece += "-" + sanitize_variant_name(clip->text_variants[*options[i].variant].name);
      if (i < job.sections.size() &&
          valid_index(options[i].section_variant, job.sections[i].text_variants.size()))
        piece += "-" + sanitize_variant_name(
                           job.sections[i].text_variants[*options[i].section_variant].name);
      all += (i ? "_" : "") + piece;
    }
    replace_all(name, "{sections}", all);
  }
  if (name.find("{variant}") != std::string::npos) {
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < options.size(); ++i) {
      const types::Clip* clip = clip_of(i);
      if (clip && valid_index(options[i].variant, clip->text_variants.size()))
        pieces.push_back(sanitize_variant_name(clip->text_variants[*options[i].variant].name));
      if (i < job.sections.size() &&
          valid_index(options[i].section_variant, job.sections[i].text_variants.size()))
        pieces.push_back(
            sanitize_variant_name(job.sections[i].text_variants[*options[i].section_variant].name));
    }
    // Clip and section variants are joined in section order; when nothing in the video carries
    // text, the token becomes "raw".
    std::string v;
    for (std::size_t k = 0; k < pieces.size(); ++k) v += (k ? "_" : "") + pieces[k];
    replace_all(name, "{variant}", pieces.empty() ? std::string("raw") : v);
  }
  // Runs after the last replacement because section names, clip stems and the pattern itself have
  // not been stripped of separators before.
  name = confine_name(std::move(name));
  if (name.find('.') == std::string::npos) name += ".mp4";
  return name;
}

support::Result<std::vector<types::PlannedCombination>> plan_of(
    const types::GenerateConfig& job) {
  // A plan supplied with the job takes precedence and has to pass validation. The generated one
  // below needs none, since its indexes come from the sections themselves.
  if (!job.plan.empty()) return validate_plan(job.sections, job.audio_groups, job.plan);
  std::vector<types::PlannedCombination> plan;
  for (const auto& combo : cartesian_product(section_options(job.sections)))
    plan.push_back(untouched_plan(combo));
  return plan;
}

std::vector<std::string> output_names(const types::GenerateConfig& job,
                                      const std::vector<types::PlannedCombination>& plan) {
  // Names are built for the whole plan even if a window of it is rendered, so an output keeps its
  // number and its suffix whichever window it falls into.
  std::vector<std::string> names;
  names.reserve(plan.size());
  for (std::size_t p = 0; p < plan.size(); ++p)
    names.push_back(build_output_name(job, options_of(plan[p]), plan[p].music, p));
  return unique_names(std::move(names));
}

std::vector<std::string> unique_names(std::vector<std::string> names) {
  // Compared with ASCII letters folded: the usual macOS volumes ignore case, so
  // "Out.mp4" and "out.mp4" are one file there.
  auto folded = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  // Names keep their order, and the first holder keeps its name. "a.mp4", "A.mp4", "a_2.mp4"
  // become "a.mp4", "A_2.mp4", "a_2_2.mp4", because the second name has already taken the folded
  // "a_2.mp4".
  std::set<std::string> used;
  for (auto& n : names) {
    if (used.insert(folded(n)).second) continue;
    const auto dot = n.rfind('.');
    const bool has_ext = dot != std::string::npos && dot != 0;
    const std::string stem = has_ext ? n.substr(0, dot) : n;
    const std::string ext = has_ext ? n.substr(dot) : std::string();
    for (std::size_t k = 2;; ++k) {
      std::string candidate = support::fmt("{}_{}{}", stem, k, ext);
      // Inserting the candidate also reserves it, so names further down the list are checked
      // against it as well.
      if (used.insert(folded(candidate)).second) {
        n = std::move(candidate);
        break;
      }
    }
  }
  return names;
}

// ---------------------------------------------------------------- one video

PreparedVideo prepare_combination(std::size_t position,
                                  const types::PlannedCombination& combination,
                                  const RunState& run) {
  // Collects everything one render needs without starting ffmpeg. The combination must have one
  // slot per section with valid indexes, as plan_of delivers it, because sections and clips are
  // indexed here without further checks.
  const types::GenerateConfig& job = *run.job;
  PreparedVideo v;
  v.options = options_of(combination);
  v.file_name = position < run.names.size()
                    ? run.names[position]
                    : build_output_name(job, v.options, combination.music, position);
  v.file_path = support::utf8_lossy((fs::path(job.output_dir) / v.file_name).string());

  for (std::size_t j = 0; j < v.options.size(); ++j) {
    const RenderOption& o = v.options[j];
    const types::Section& section = job.sections[j];
    const types::Clip& clip = section.clips[o.clip];
    ClipInput in;
    in.path = clip.path;
    in.trim_start = clip.trim_start_secs;
    in.trim_end = clip.trim_end_secs;
    // The key pairs the section position with the full option, as run_generation stores it. A slot
    // without text has no entry and gets no overlay.
    if (auto it = run.overlays.find({j, o}); it != run.overlays.end()) in.overlay = it->second;
    in.treatment = combination.slots[j].treatment;
    // Volumes are percentages and become factors: 100 gives 1.0, and clips may be raised up to
    // 4.0.
    in.gain = std::min<std::uint32_t>(clip.volume, 400) / 100.0;
    if (auto it = run.captions.find({j, o.clip}); it != run.captions.end())
      in.caption_list = it->second;
    v.clips.push_back(std::move(in));

    for (const auto& s : section.sounds) {
      // A sound bound to one clip is left out of the videos that use another clip in this section.
      if (s.only_clip && *s.only_clip != o.clip) continue;
      auto nonneg = [](double x) { return std::isfinite(x) && x > 0 ? x : 0.0; };
      SoundBed b;
      b.path = s.path;
      // The sound is tied to the position of its clip in the video, and its offset is passed on as
      // given instead of being converted to video time.
      b.clip = j;
      b.offset_secs = nonneg(s.offset_secs);
      b.in_secs = nonneg(s.in_secs);
      b.duration_secs = nonneg(s.duration_secs);
      b.volume = std::min<std::uint32_t>(s.volume, 150) / 100.0;
      b.music_volume = std::min<std::uint32_t>(s.music_volume, 100) / 100.0;
      b.clip_volume = std::min<std::uint32_t>(s.clip_volume, 100) / 100.0;
      b.fade_in_secs = bring(s.fade_in_secs, 0.0, 0.0, 5.0);
      b.fade_out_secs = bring(s.fade_out_secs, 0.0, 0.0, 5.0);
      b.mono = s.mono;
      v.sounds.push_back(std::move(b));
    }

    types::SectionClipPair pair;
    pair.section_name = section.name;
    pair.clip_display_name = clip.display_name;
    pair.clip_path = clip.path;
    if (valid_index(o.variant, clip.text_variants.size()))
      pair.variant_name = clip.text_variants[*o.variant].name;
    if (valid_index(o.section_variant, section.text_variants.size()))
      pair.section_variant_name = section.text_variants[*o.section_variant].name;
    if (!types::is_neutral(combination.slots[j].treatment))
      pair.treatment = combination.slots[j].treatment;
    v.pairs.push_back(std::move(pair));
  }

  v.joins.transitions = combination.transitions;
  v.joins.transition_secs = combination.transition_secs;
  v.joins.default_secs = job.transition_secs;
  // A video with nothing but cuts leaves both record lists empty. Otherwise every join is
  // recorded, with cuts listed as 0.0 seconds so that both lists have the same length.
  if (v.joins.any_real()) {
    v.record_transitions = combination.transitions;
    for (std::size_t k = 0; k < combination.transitions.size(); ++k)
      v.record_transition_secs.push_back(
          combination.transitions[k] == TransitionKind::cut ? 0.0 : v.joins.length(k));
  }
  v.music = combination.music;
  v.groups = job.audio_groups;
  v.cover = job.thumbnail_path;
  return v;
}

support::Result<std::vector<types::MusicRecord>> render_combination(const PreparedVideo& video,
                                                                    const RunState& run) {
  // Runs on a pool thread, up to kParallelRenders at a time, and must therefore treat `run` as
  // read-only.
  const types::GenerateConfig& job = *run.job;
  std::vector<ClipMeta> clips;
  std::vector<double> durations;
  for (const auto& in : video.clips) {
    auto info = ffmpeg::probe::probe_clip(run.ffprobe, in.path);
    // A clip that cannot be probed counts as 0 seconds long and silent at this point; a trim end
    // still gives it a length.
    const double probed = info ? info->duration_secs : 0.0;
    // Negative trims count as 0; a trim end without a start still limits the
    // clip, so the input gets a start of 0 and the length.
    std::optional<double> start =
        in.trim_start ? std::optional(std::max(*in.trim_start, 0.0)) : std::nullopt;
    std::optional<double> end =
        in.trim_end ? std::optional(std::max(*in.trim_end, 0.0)) : std::nullopt;
    if (end && !start) start = 0.0;
    ClipMeta m;
    m.path = in.path;
    m.trim_start_secs = start;
    m.treatment = in.treatment;
    m.overlay = in.overlay;
    m.caption_list = in.caption_list;
    m.volume = in.gain;
    m.has_audio = info && info->has_audio;
    // The trim end replaces the probed length. A 12 second clip with a start of 3 lasts 9 seconds,
    // and with an end of 8 as well it lasts 5. Negative or non-finite results become 0.
    const double d = (end ? *end : probed) - (start ? *start : 0.0);
    m.duration_secs = std::isfinite(d) && d > 0 ? d : 0.0;
    durations.push_back(m.duration_secs);
    clips.push_back(std::move(m));
  }

  std::vector<MusicBed> beds;
  std::vector<types::MusicRecord> records;
  for (const auto& pm : video.music) {
    if (pm.group_idx >= video.groups.size()) continue;
    const types::AudioGroup& g = video.groups[pm.group_idx];
    MusicBed bed;
    // A track that could not be measured has no entry, and the bed's length is then left unset.
    if (auto it = run.music_lengths.find(pm.track); it != run.music_lengths.end())
      bed.track_secs = it->second;
    bed.path = pm.track;
    bed.first_section =
        static_cast<std::size_t>(std::min<std::uint64_t>(g.first_section, SIZE_MAX));
    bed.last_section = static_cast<std::size_t>(std::min<std::uint64_t>(g.last_section, SIZE_MAX));
    bed.music_volume = std::min<std::uint32_t>(g.music_volume, 100) / 100.0;
    bed.clip_volume = std::min<std::uint32_t>(g.clip_volume, 100) / 100.0;
    bed.fade_in_secs = bring(g.fade_in_secs, 0.0, 0.0, 5.0);
    bed.loop_music = g.loop_music;
    bed.duck = g.duck;
    bed.fade_out = g.fade_out;
    // The span follows from the clip lengths and the joins, so this has to wait until all clips
    // have been measured.
    const auto [start, end] = ffmpeg::concat::music_span(bed, durations, video.joins);
    // A bed this short is left out of both the mix and the records, so the records describe the
    // music that was handed to the render.
    if (end - start < 0.05) continue;
    double in_secs = 0;
    // Without a measured length the fraction has no meaning, and the track starts at its
    // beginning.
    if (pm.start && bed.track_secs) {
      const double s = std::clamp(*pm.start, 0.0, 1.0);
      // A looping track may start anywhere, since it wraps around. Otherwise the start is scaled
      // to what the span leaves over: a 60 second track under a 20 second span with a start of 0.5
      // begins at 20 seconds and still lasts to the end.
      in_secs =
          s * (bed.loop_music ? *bed.track_secs : std::max(*bed.track_secs - (end - start), 0.0));
      in_secs = std::max(in_secs, 0.0);
    }
    bed.in_secs = in_secs;
    // Must come before the bed is moved into the list, because its path is read here.
    records.push_back({g.name, file_name(bed.path), support::numbers::round_hundredths(start),
                       support::numbers::round_hundredths(in_secs)});
    beds.push_back(std::move(bed));
  }

  // Both tries share the same clips, beds and output path and differ in the encoder and the
  // decoding mode alone.
  auto attempt = [&](ffmpeg::encoder::VideoEncoder enc, bool hw_decode) {
    return ffmpeg::concat::concatenate_clips(
        run.ffmpeg, clips, fs::path(video.file_path), job.target_width, job.target_height,
        job.scale_mode, beds, video.sounds, run.cancel, run.work_dir, enc, hw_decode, video.joins);
  };
  auto result = attempt(run.encoder, job.hardware_acceleration);
  // Retries just when the first try used something other than pure CPU work; repeating the same
  // settings would gain nothing. A stop also makes a render fail, and the cancel check keeps that
  // from starting a second one.
  if (!result &&
      (run.encoder != ffmpeg::encoder::VideoEncoder::libx264 || job.hardware_acceleration) &&
      !run.cancel->load()) {
    support::log::warn(kLog, support::fmt("{} render failed, retrying on the CPU: {}",
                                          ffmpeg::encoder::label(run.encoder), result.error()));
    result = attempt(ffmpeg::encoder::VideoEncoder::libx264, false);
  }
  if (!result) return std::move(result).take_error();
  if (video.cover)
    MONTAVO_TRY_VOID(ffmpeg::poster::embed_thumbnail(run.ffmpeg, video.file_path, *video.cover));
  return records;
}

std::optional<double> probe_output(const fs::path& ffprobe, const std::string& path) {
  auto info = ffmpeg::probe::probe_clip(ffprobe, path);
  // A length that cannot be read leaves the field of the record empty; the video still counts as
  // generated.
  if (!info) return std::nullopt;
  return info->duration_secs;
}

// ---------------------------------------------------------------- driver

namespace {

void emit_progress(AppHandle& app, bool events, std::uint32_t current, std::uint32_t total,
                   const std::string& file) {
  if (!events) return;
  // Progress is informative, so a failed emit is logged and the run goes on.
  try {
    app.emit("generation-progress",
             support::json::write(types::ProgressPayload{current, total, file}));
  } catch (const std::exception& e) {
    support::log::debug(kLog, support::fmt("Failed to emit progress: {}", e.what()));
  }
}

bool needs_work_folder(const types::GenerateConfig& job) {
  for (const auto& s : job.sections) {
    if (!s.text_variants.empty()) return true;
    for (const auto& c : s.clips)
      if (!c.text_variants.empty()) return true;
  }
  // Captions need both the tracks and the blank picture. run_generation tests the same pair before
  // it writes them, and the two conditions must stay in step.
  return !job.caption_tracks.empty() && job.caption_blank.has_value();
}

// The outcome of one video as its blocking job reports it.
struct Finished {
  // The job sets exactly one of the three optional fields below, and settle relies on this to tell
  // success from failure.
  std::string file_name;
  std::optional<types::CombinationRecord> record;  // success
  std::optional<std::string> failure;              // a failed render
  std::optional<std::string> abnormal;             // the job itself ended abnormally
};

// Work of one run that must finish before the run does, however it ends.
class VideoQueue {
 public:
  // Call this before the job is posted. Each call needs exactly one matching finish, or the final
  // drain would wait forever.
  void started() {
    std::lock_guard lock(m_);
    ++in_progress_;
  }
  void finish(Finished f) {
    {
      std::lock_guard lock(m_);
      done_.push_back(std::move(f));
    }
    cv_.notify_all();
  }
  // Waits until at least one finished video is there (or nothing is in
  // progress) and hands the finished ones over.
  std::deque<Finished> take() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return !done_.empty() || in_progress_ == 0; });
    std::deque<Finished> out;
    out.swap(done_);
    // The count falls when results are collected, not when a render ends. A finished video that
    // has not been settled still occupies its place, and in_progress reaches 0 only after every
    // result has been handed over.
    in_progress_ -= out.size();
    return out;
  }
  std::size_t in_progress() const {
    std::lock_guard lock(m_);
    return in_progress_;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<Finished> done_;
  std::size_t in_progress_ = 0;
};

}  // namespace

support::Result<types::CompletePayload> run_generation(const fs::path& ffmpeg_path,
                                                       const fs::path& ffprobe,
                                                       types::GenerateConfig config,
                                                       std::shared_ptr<std::atomic<bool>> cancel,
                                                       bool events, AppHandle& app) {
  // With no flag given, a private one that starts as false spares the code below from testing for
  // null.
  if (!cancel) cancel = std::make_shared<std::atomic<bool>>(false);
  const types::GenerateConfig& job = config;

  // 1-2. Plan.
  std::vector<types::PlannedCombination> plan = MONTAVO_TRY(plan_of(job));
  if (plan.empty())
    return support::error(
        "No combinations to generate. Ensure all sections have at least one clip.");
  // Positions and counters are 32-bit, and this check makes the conversion below lossless.
  if (plan.size() > std::numeric_limits<std::uint32_t>::max())
    return support::error("Too many combinations to generate");
  const auto total = static_cast<std::uint32_t>(plan.size());

  // 3. Window.
  const std::uint32_t start = std::min(job.render_from, total);
  std::uint32_t end = total;
  if (job.render_until)
    end = *job.render_until >= start ? std::min(*job.render_until, total) : start;

  // 4. Output folder.
  MONTAVO_TRY_VOID(ffmpeg::concat::create_output_folder(job.output_dir));

  RunState run;
  run.ffmpeg = ffmpeg_path;
  run.ffprobe = ffprobe;
  // `run` points into the config parameter, so both must outlive every render. The final drain
  // before the end of this function takes care of that.
  run.job = &job;
  run.cancel = cancel;
  run.names = output_names(job, plan);

  // 5-8. Overlay work folder, text overlays, captions.
  std::optional<ffmpeg::overlay::OverlayJob> work;
  if (needs_work_folder(job)) {
    // A font used by several variants is collected once.
    std::set<std::string> fonts;
    for (const auto& s : job.sections) {
      for (auto& f : ffmpeg::overlay::referenced_system_font_files(s.text_variants))
        fonts.insert(f);
      for (const auto& c : s.clips)
        for (auto& f : ffmpeg::overlay::referenced_system_font_files(c.text_variants))
          fonts.insert(f);
    }
    std::optional<fs::path> resources;
    if (auto r = app.resource_dir()) resources = *r;
    const fs::path fonts_dir = ffmpeg::overlay::resolve_fonts_dir(resources);
    work =
        MONTAVO_TRY(ffmpeg::overlay::OverlayJob::prepare(fonts_dir, {fonts.begin(), fonts.end()}));
    run.work_dir = work->dir();

    // Videos share their options, so the distinct ones are gathered first and each overlay is
    // written once. Three sections with 4 text options each make 64 videos and 192 slots, but 12
    // overlays.
    std::set<std::tuple<std::size_t, std::uint64_t, std::optional<std::uint64_t>,
                        std::optional<std::uint64_t>>>
        choices;
    std::set<std::pair<std::size_t, std::size_t>> pairs;
    for (const auto& combo : plan)
      for (std::size_t j = 0; j < combo.slots.size(); ++j) {
        const auto& s = combo.slots[j];
        choices.insert({j, s.clip_idx, s.variant_idx, s.section_variant_idx});
        pairs.insert({j, static_cast<std::size_t>(s.clip_idx)});
      }
    for (const auto& [j, c, v, sv] : choices) {
      // Without any text there is nothing to draw, and prepare_combination finds no entry for this
      // option.
      if (!v && !sv) continue;
      const types::Section& section = job.sections[j];
      const types::Clip& clip = section.clips[c];
      // Holds pointers into the job's own layers, which stay put during the run. Layers of the
      // clip come before those of the section.
      std::vector<const types::TextLayer*> layers;
      if (valid_index(v, clip.text_variants.size()))
        for (const auto& l : clip.text_variants[*v].layers) layers.push_back(&l);
      if (valid_index(sv, section.text_variants.size()))
        for (const auto& l : section.text_variants[*sv].layers) layers.push_back(&l);
      const RenderOption option{v, sv, c};
      const std::string key = RenderOption::key(option, j);
      // A picture supplied under this key takes the place of the script, and the layers are not
      // used then.
      auto image = job.overlay_images.find(key);
      auto file = image != job.overlay_images.end()
                      ? work->write_png(key, image->second)
                      : work->write_script(key, layers, job.target_width, job.target_height);
      if (!file) {
        work->cleanup();
        return std::move(file).take_error();
      }
      // Pictures are ffmpeg inputs, named by their whole path; scripts are read
      // by a filter from the work folder.
      run.overlays[{j, option}] = image != job.overlay_images.end()
                                      ? OverlayFile::image(support::path_text(work->dir() / *file))
                                      : OverlayFile::script(*file);
    }
    if (!job.caption_tracks.empty() && job.caption_blank) {
      auto r = ffmpeg::overlay::write_captions(*work, *job.caption_blank, job.sections,
                                               job.caption_tracks, {pairs.begin(), pairs.end()},
                                               run.captions);
      if (!r) {
        work->cleanup();
        return std::move(r).take_error();
      }
      // prepare_combination copies this text into the clip input unchanged, so the folder has to
      // be joined here.
      for (auto& [pair, list] : run.captions) list = support::path_text(work->dir() / list);
    }
  }

  // 9. Music lengths, measured once for the whole plan.
  {
    std::set<std::string> tracks;
    for (const auto& combo : plan)
      for (const auto& m : combo.music) tracks.insert(m.track);
    if (!tracks.empty()) {
      try {
        run.music_lengths =
            support::blocking_pool()
                .submit([&] {
                  std::map<std::string, double> lengths;
                  for (const auto& t : tracks) {
                    auto info = ffmpeg::probe::probe_audio(ffprobe, t);
                    // Tracks without a usable length are left out of the map, which makes their
                    // requested start fall back to 0.
                    if (info && std::isfinite(info->duration_secs) && info->duration_secs > 0)
                      lengths[t] = info->duration_secs;
                  }
                  return lengths;
                })
                .get();
      } catch (const std::exception& e) {
        // Missing lengths affect just the starting points within the tracks, so the run continues
        // without them.
        support::log::warn(kLog, support::fmt("Music measurement failed: {}", e.what()));
        run.music_lengths.clear();
      }
    }
  }

  // 10. Encoder.
  if (job.hardware_acceleration) {
    try {
      run.encoder = support::blocking_pool()
                        .submit([&] { return ffmpeg::encoder::detect(ffmpeg_path); })
                        .get();
    } catch (const std::exception&) {
      // Failing detection is no reason to stop: the software encoder takes over.
      run.encoder = ffmpeg::encoder::VideoEncoder::libx264;
    }
  }

  // 11. First progress.
  emit_progress(app, events, start, total, "");

  // 12-13. Videos, at most four at once, bookkeeping on this thread only.
  std::uint32_t attempted = start, failed = 0;
  std::vector<types::CombinationRecord> records;
  std::vector<std::string> errors;
  VideoQueue queue;

  // Called on this thread alone, so the lists and counters need no lock. Videos arrive in the
  // order they finish, and the records follow that order rather than the plan.
  auto settle = [&](Finished f) {
    if (f.record) records.push_back(std::move(*f.record));
    // Counting begins at the window's start, and failed videos count too, so progress refers to
    // the whole plan.
    ++attempted;
    emit_progress(app, events, attempted, total, f.file_name);
    std::optional<std::string> failure = f.failure;
    if (f.abnormal) failure = support::fmt("Render task failed: {}", *f.abnormal);
    if (!failure) return;
    // After a stop a failed render is the expected result and is not counted as failed. An
    // abnormal end is still reported.
    if (cancel->load() && !f.abnormal) {
      support::log::info(kLog, support::fmt("Render stopped: {}", *failure));
      return;
    }
    support::log::error(kLog, support::fmt("Failed to generate combination: {}", *failure));
    ++failed;
    // The messages are limited to five, while `failed` counts every failure.
    if (errors.size() < 5) errors.push_back(*failure);
  };
  auto drain = [&] {
    for (auto& f : queue.take()) settle(std::move(f));
  };

  for (std::uint32_t pos = start; pos < end; ++pos) {
    while (queue.in_progress() >= kParallelRenders) drain();
    auto video = std::make_shared<PreparedVideo>(prepare_combination(pos, plan[pos], run));
    // Tested after the wait for a free place and after the preparation, so a stop that came in
    // meanwhile still holds this video back.
    if (cancel->load()) continue;  // a stop skips the videos not yet started
    queue.started();
    // The shared pointer keeps the prepared video alive beyond this loop pass. `run` and `queue`
    // are held by reference, so the function must not return before every job has reported.
    auto job_body = [video, &run, &queue] {
      Finished f;
      f.file_name = video->file_name;
      try {
        auto music = render_combination(*video, run);
        if (music) {
          types::CombinationRecord rec;
          rec.filename = video->file_name;
          rec.filepath = video->file_path;
          rec.sections = video->pairs;
          rec.total_duration_sec = probe_output(run.ffprobe, video->file_path);
          rec.generated_at = support::time::now();
          rec.transitions = video->record_transitions;
          rec.transition_secs = video->record_transition_secs;
          rec.music = std::move(music).value();
          f.record = std::move(rec);
        } else {
          f.failure = music.error();
        }
      } catch (const std::exception& e) {
        // Exceptions are turned into a result so that finish is reached; otherwise the video would
        // stay in progress for good.
        f.abnormal = e.what();
      } catch (...) {
        f.abnormal = "unknown error";
      }
      queue.finish(std::move(f));
    };
    try {
      support::blocking_pool().post(job_body);
    } catch (const std::exception& e) {
      // The job never ran, so its result is reported from here to balance the call to started.
      Finished f;
      f.file_name = video->file_name;
      f.abnormal = e.what();
      queue.finish(std::move(f));
    }
  }
  while (queue.in_progress() > 0) drain();

  // 14-17. Completion.
  if (work) work->cleanup();
  types::CompletePayload payload;
  payload.total_generated = static_cast<std::uint32_t>(records.size());
  payload.total_combinations = total;
  payload.output_dir = job.output_dir;
  payload.cancelled = cancel->load();
  payload.records = std::move(records);
  payload.failed_count = failed;
  payload.errors = std::move(errors);
  // Counts the outputs behind the window. Videos skipped by a stop inside it are not included.
  payload.remaining_count = total - end;
  // The event is also sent for a stopped run, with `cancelled` set. Errors that end the function
  // earlier reach the caller through the result alone.
  if (events) {
    try {
      app.emit("generation-complete", support::json::write(payload));
    } catch (const std::exception& e) {
      support::log::debug(kLog, support::fmt("Failed to emit completion: {}", e.what()));
    }
  }
  return payload;
}

void bind(CommandTable& table) {
  table.add("generate_combinations", Runs::task, [](const Invocation& call) -> Reply {
    auto config = call.arg<types::GenerateConfig>("config");
    auto& state = call.app().state().get<state::AppState>();
    // The flag is shared across runs, and a stop left over from an earlier one would otherwise
    // skip every video of this run.
    state.cancel_flag->exchange(false);
    auto result = run_generation(state.ffmpeg_path, state.ffprobe_path, std::move(config),
                                 state.cancel_flag, true, call.app());
    if (!result) return std::move(result).take_error();
    return reply(*result);
  });
}

}  // namespace commands::generate
