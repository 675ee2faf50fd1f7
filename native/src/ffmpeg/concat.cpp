/*
 * Joins clips into one video by composing a single ffmpeg command and running it.
 * concatenate_clips collects the settings, build_args turns them into arguments,
 * build_filter_complex writes the filter graph among them, and run_ffmpeg executes the result and
 * removes the output on failure. The graph addresses inputs by position, so build_args has to list
 * them as clips, music beds, placed sounds, caption images, then caption lists. Picture joins,
 * music and sounds all take their times from Joins::overlaps, which keeps them on one timeline.
 * caption_concat_script separately produces list text in the format the caption inputs are opened
 * with.
 */
#include "ffmpeg/concat.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>

#include "ffmpeg/local.hpp"
#include "support/log.hpp"
#include "support/numbers.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace ffmpeg::concat {

using support::numbers::fixed3;
using support::numbers::fixed4;
using support::numbers::fixed5;
using support::numbers::fixed6;
using types::TransitionKind;

namespace {

constexpr std::string_view kLog = "ffmpeg::concat";
constexpr std::string_view kAudioFormat =
    "aformat=sample_fmts=fltp:sample_rates=44100:channel_layouts=stereo";

std::string num(std::size_t v) { return support::fmt("{}", v); }
std::string num(std::uint32_t v) { return support::fmt("{}", v); }
std::string num(long long v) { return support::fmt("{}", v); }

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
long long round_away(double v) { return static_cast<long long>(std::llround(v)); }

// Whole milliseconds for adelay, halves away from zero, negative as 0.
std::uint64_t delay_ms(double seconds) { return support::numbers::whole_millis(seconds); }

// The commas would split a filter graph, so callers wrap this expression in single quotes. Both
// ends are inclusive.
std::string between(double from, double to) {
  return "between(t," + fixed3(from) + "," + fixed3(to) + ")";
}

// The tolerance lets values that differ from the defaults by rounding noise keep the plain
// overlay, with no rescaling of the caption.
bool nudged(const types::SlotTreatment& t) {
  return std::abs(t.caption_offset_y) > 0.000001 || std::abs(t.caption_scale - 1.0) > 0.000001;
}

// Returns an empty string when there is nothing to zoom. Factors below 1 are raised to 1, because
// a smaller picture would not fill the frame. A moving zoom uses perspective; a still one uses
// scale and crop.
std::string zoom_filter(const types::ZoomTreatment& z, double duration, std::uint32_t width,
                        std::uint32_t height) {
  const double from = std::max(z.from, 1.0);
  const double to = std::max(z.to, 1.0);
  const double x = std::clamp(z.x, 0.0, 1.0);
  const double y = std::clamp(z.y, 0.0, 1.0);
  if (from <= 1.0005 && to <= 1.0005) return {};
  // picture_chain has already set 30 frames per second, so 2.5 seconds make 75 frames. The minimum
  // of 1 avoids dividing by zero in the ramp.
  const long long frames = std::max<long long>(round_away(duration * 30.0), 1);
  if (frames > 1 && std::abs(from - to) >= 0.0001) {
    // A linear ramp over the input frame number, held at its end value by min. From 1.0 to 1.2
    // over 75 frames, frame 30 has 1 + 0.2 * 0.4 = 1.08.
    const std::string zf =
        "(" + fixed5(from) + "+(" + fixed5(to - from) + ")*min(in/" + num(frames) + "\\,1))";
    // The visible window is W/zoom wide, and x says how much of the spare width lies to its left.
    // With W 1000, zoom 1.25 and x 0.5, the window is 800 wide and runs from 100 to 900.
    const std::string l = "(W-W/" + zf + ")*" + fixed4(x);
    const std::string t = "(H-H/" + zf + ")*" + fixed4(y);
    const std::string r = l + "+W/" + zf;
    const std::string b = t + "+H/" + zf;
    // The corners are source points that get stretched to the frame's corners, in the order top
    // left, top right, bottom left, bottom right. Without eval=frame the expressions would be
    // worked out once and the zoom would stand still.
    return "perspective=x0='" + l + "':y0='" + t + "':x1='" + r + "':y1='" + t + "':x2='" + l +
           "':y2='" + b + "':x3='" + r + "':y3='" + b + "':interpolation=cubic:eval=frame";
  }
  const double w = width, h = height;
  // Halving, rounding and doubling gives even sizes, which yuv420p needs for its half-size colour
  // planes. A width of 1080 at 1.25 becomes 1350, and x 0.5 then places the crop 135 pixels in.
  const long long sw = std::max<long long>(2 * round_away(w * to / 2.0), 2);
  const long long sh = std::max<long long>(2 * round_away(h * to / 2.0), 2);
  const long long ox = round_away(std::max(static_cast<double>(sw) - w, 0.0) * x);
  const long long oy = round_away(std::max(static_cast<double>(sh) - h, 0.0) * y);
  return "scale=w=" + num(sw) + ":h=" + num(sh) + ",crop=" + num(width) + ":" + num(height) + ":" +
         num(ox) + ":" + num(oy);
}

// Turns input i into the label [v<i>], with size, pixel aspect, frame rate and pixel format made
// equal, since the joins need matching streams. Zoom and mirror come before the captions, so text
// is neither enlarged nor flipped. The image pair holds whether there is one and its input index.
std::string picture_chain(std::size_t i, const ClipMeta& clip,
                          const std::pair<bool, std::size_t>& image,
                          std::optional<std::size_t> caption_input, std::uint32_t width,
                          std::uint32_t height, types::ScaleMode mode, bool transitions) {
  const std::string W = num(width), H = num(height), I = num(i);
  std::string s = "[" + I + ":v]";
  if (mode == types::ScaleMode::fit)
    s += "scale=" + W + ":" + H + ":force_original_aspect_ratio=decrease,pad=" + W + ":" + H +
         ":(ow-iw)/2:(oh-ih)/2:black";
  else
    s += "scale=" + W + ":" + H + ":force_original_aspect_ratio=increase,crop=" + W + ":" + H;
  s += ",setsar=1,fps=30,format=yuv420p";
  if (clip.treatment.zoom) {
    std::string z = zoom_filter(*clip.treatment.zoom, clip.duration_secs, width, height);
    // scale may adjust the pixel aspect to make up for rounded sizes, so it is set back to 1 to
    // match the other clips.
    if (!z.empty()) s += "," + z + ",setsar=1";
  }
  if (clip.treatment.mirror) s += ",hflip";
  const bool nudge = nudged(clip.treatment);
  const double scale = std::clamp(clip.treatment.caption_scale, 0.5, 2.0);
  // The offset is a percentage of the frame height: 10 becomes 0.1 and moves the caption down by a
  // tenth of the frame.
  const double offset = std::clamp(clip.treatment.caption_offset_y, -50.0, 50.0) / 100.0;
  const std::string scale_text =
      "scale=w=trunc(iw*" + fixed4(scale) + "):h=trunc(ih*" + fixed4(scale) + ")";
  const std::string place = "overlay=x=(W-w)/2:y=(H-h)/2+H*" + fixed4(offset);
  // The fonts folder is relative, so it is resolved against the working directory that ffmpeg is
  // started in. The nudge values are not applied to scripts.
  if (clip.overlay && clip.overlay->kind == OverlayFile::Kind::script)
    s += ",ass=filename=" + clip.overlay->file + ":fontsdir=fonts";
  if (clip.overlay && clip.overlay->kind == OverlayFile::Kind::image && image.first) {
    const std::string k = num(image.second);
    // Intermediate labels carry the clip number because a label must be unique within the whole
    // graph.
    if (!nudge)
      s += "[b" + I + "];[b" + I + "][" + k + ":v]overlay=0:0:format=auto,format=yuv420p";
    else
      s += "[b" + I + "];[" + k + ":v]" + scale_text + "[o" + I + "];[b" + I + "][o" + I + "]" +
           place + ":format=auto,format=yuv420p";
  }
  // The list is meant to outlast the clip, since caption_concat_script adds a tail. shortest=1
  // ends the overlay with the picture, and rgba keeps the caption's transparency.
  if (caption_input) {
    const std::string c = num(*caption_input);
    if (!nudge)
      s += "[cb" + I + "];[" + c + ":v]format=rgba[co" + I + "];[cb" + I + "][co" + I +
           "]overlay=0:0:format=auto:shortest=1,format=yuv420p";
    else
      s += "[cb" + I + "];[" + c + ":v]format=rgba," + scale_text + "[co" + I + "];[cb" + I +
           "][co" + I + "]" + place + ":format=auto:shortest=1,format=yuv420p";
  }
  // Transition offsets are computed from duration_secs, so the stream must really have that
  // length. A short one is extended by repeating its last frame for up to 2 seconds, then
  // everything is cut to the exact duration.
  if (transitions)
    s += ",tpad=stop_mode=clone:stop_duration=2,trim=duration=" + fixed3(clip.duration_secs) +
         ",setpts=PTS-STARTPTS";
  s += "[v" + I + "]";
  return s;
}

// Produces [a<i>] for each clip. One without audio gets silence of the same duration, because the
// joins need a sound stream beside every picture.
std::string sound_chain(std::size_t i, const ClipMeta& clip, bool transitions) {
  const std::string I = num(i);
  if (!clip.has_audio)
    return "anullsrc=r=44100:cl=stereo,atrim=duration=" +
           support::numbers::shortest(clip.duration_secs) + "[a" + I + "]";
  std::string s = "[" + I + ":a]" + std::string(kAudioFormat);
  const double pitch = clip.treatment.pitch_semitones;
  if (std::abs(pitch) >= 0.005) {
    // asetrate shifts pitch and speed together, aresample returns to 44100 Hz, and atempo undoes
    // the speed change. At 12 semitones r is 2, so the rate is 88200 and the tempo 0.5, leaving
    // the duration as it was.
    const double r = std::pow(2.0, pitch / 12.0);
    s += ",asetrate=" + fixed3(44100.0 * r) + ",aresample=44100,atempo=" + fixed6(1.0 / r);
  }
  const double v = std::clamp(clip.volume, 0.0, 4.0);
  if (std::abs(v - 1.0) > 0.001) s += ",volume=" + fixed3(v);
  // Only a boost can push peaks past full scale, so other clips skip the limiter. level=0 turns
  // off its automatic gain, latency=1 compensates its delay, and aformat converts its output back
  // to fltp.
  if (v > 1.001) s += ",alimiter=limit=0.891:level=0:latency=1,aformat=sample_fmts=fltp";
  // Silence padding and a trim give the sound the same exact length as the picture; otherwise the
  // two would drift apart over several joins.
  if (transitions)
    s += ",apad,atrim=duration=" + fixed3(clip.duration_secs) + ",asetpts=PTS-STARTPTS";
  s += "[a" + I + "]";
  return s;
}

// Both output channels receive the same signal: one input channel at 0.7071, about 1/√2, or half
// of each channel for the mix.
std::string pan_text(types::SoundMono mono) {
  switch (mono) {
    case types::SoundMono::left:
      return "pan=stereo|c0=0.7071*c0|c1=0.7071*c0";
    case types::SoundMono::right:
      return "pan=stereo|c0=0.7071*c1|c1=0.7071*c1";
    case types::SoundMono::mix:
      return "pan=stereo|c0=0.5*c0+0.5*c1|c1=0.5*c0+0.5*c1";
  }
  return {};
}

// The incoming clip B enters from the right: pixel x shows B at x - P*W once
// x >= P*W (P runs from 1 to 0 over the transition), as coverleft does.
constexpr std::string_view kCoverLeftExpr =
    "custom:expr='if(gte(X\\,floor(P*W))\\,if(eq(PLANE\\,0)\\,b0(X-floor(P*W)\\,Y)\\,"
    "if(eq(PLANE\\,1)\\,b1(X-floor(P*W)\\,Y)\\,if(eq(PLANE\\,2)\\,b2(X-floor(P*W)\\,Y)\\,"
    "b3(X-floor(P*W)\\,Y))))\\,A)'";

}  // namespace

// Joins beyond the end of transition_secs use the default length, and negative lengths become 0.
double Joins::length(std::size_t k) const {
  const double t = k < transition_secs.size() ? transition_secs[k] : default_secs;
  return t > 0 ? t : 0.0;  // NaN counts as 0 too
}

// A join counts only if it is not a cut and has a positive length, so a list of zero-length fades
// is treated as plain cuts.
bool Joins::any_real() const {
  for (std::size_t k = 0; k < transitions.size(); ++k)
    if (transitions[k] != TransitionKind::cut && length(k) > 0) return true;
  return false;
}

// One value for each pair of neighbouring clips, where 0 means a hard cut. Fewer than two clips
// give an empty list, and joins beyond the transitions list are cuts.
std::vector<double> Joins::overlaps(const std::vector<double>& durations) const {
  std::vector<double> out;
  if (durations.size() < 2) return out;
  const bool real = any_real();
  for (std::size_t k = 0; k + 1 < durations.size(); ++k) {
    double ov = 0;
    if (real && k < transitions.size() && transitions[k] != TransitionKind::cut) {
      // With at most 45% of the shorter clip per join, the overlaps at a clip's two ends take up
      // to 90% of it and cannot meet. For clips of 2 and 4 seconds, a 1.5 second transition
      // shrinks to 0.9.
      ov = std::min(length(k), 0.45 * std::min(durations[k], durations[k + 1]));
      ov = std::max(ov, 0.0);
    }
    out.push_back(ov);
  }
  return out;
}

// Each clip starts where the previous one ends, less their overlap. Durations 4, 3 and 5 with
// overlaps 1 and 0 start at 0, 3 and 6.
std::vector<double> clip_starts(const std::vector<double>& durations, const Joins& joins) {
  std::vector<double> starts;
  if (durations.empty()) return starts;
  const auto ov = joins.overlaps(durations);
  starts.push_back(0);
  for (std::size_t k = 0; k + 1 < durations.size(); ++k)
    starts.push_back(starts[k] + durations[k] - ov[k]);
  return starts;
}

// Time shared by two clips counts once: 4 + 3 + 5 with one overlap of 1 second gives 11, which is
// also the last start plus the last duration.
double timeline_total(const std::vector<double>& durations, const Joins& joins) {
  double total = 0;
  for (double d : durations) total += d;
  for (double o : joins.overlaps(durations)) total -= o;
  return total;
}

// Gives the start and end of a bed on the timeline. last_section is limited to the final clip and
// first_section to last_section, so out-of-range or reversed sections still give a valid span.
// With starts 0, 3 and 6, section 1 alone spans 3 to 6.
std::pair<double, double> music_span(const MusicBed& bed, const std::vector<double>& durations,
                                     const Joins& joins) {
  const std::size_t n = durations.size();
  const std::size_t last = n == 0 ? 0 : std::min(bed.last_section, n - 1);
  const std::size_t first = std::min(bed.first_section, last);
  if (n == 0) return {0.0, 0.0};
  const auto starts = clip_starts(durations, joins);
  const double total = timeline_total(durations, joins);
  const double start = std::max(starts[first], 0.0);
  const double end = std::max(std::min(starts[last] + durations[last], total), start);
  return {start, end};
}

// Moves sounds from clip time to timeline time and shortens them to their clip. The results point
// into beds, so that vector must stay alive and unchanged while they are used.
std::vector<PlacedSound> place_sounds(const std::vector<SoundBed>& beds,
                                      const std::vector<double>& durations, const Joins& joins) {
  std::vector<PlacedSound> out;
  const auto starts = clip_starts(durations, joins);
  for (const SoundBed& b : beds) {
    if (b.clip >= durations.size()) continue;
    const double room = durations[b.clip] - b.offset_secs;
    const double len = std::min(b.duration_secs, room);
    // An offset past the clip's end makes len negative, so this test drops it along with NaN and
    // sounds too short to matter.
    if (!std::isfinite(len) || len < 0.05) continue;
    // A 2.5 second sound placed at 3 in a 4 second clip has 1 second of room, so len is 1 and it
    // is marked as cut short. build_filter_complex then makes sure it fades out.
    out.push_back({&b, b.offset_secs + starts[b.clip], len, b.duration_secs > room + 0.01});
  }
  return out;
}

// Maps a transition to its xfade name. When the ffmpeg in use lacks coverleft, slide falls back to
// the custom expression that draws the same movement.
std::string xfade_transition(TransitionKind kind, bool has_coverleft) {
  switch (kind) {
    case TransitionKind::cut:
      return {};
    case TransitionKind::crossfade:
      return "fade";
    case TransitionKind::dip_black:
      return "fadeblack";
    case TransitionKind::dip_white:
      return "fadewhite";
    case TransitionKind::slide:
      return has_coverleft ? "coverleft" : std::string(kCoverLeftExpr);
    case TransitionKind::wipe:
      return "wipeleft";
    case TransitionKind::zoom_through:
      return "zoomin";
    case TransitionKind::blur:
      return "hblur";
    case TransitionKind::push:
      return "slideleft";
  }
  return "fade";
}

// Writes the chains in stages: one picture and one sound chain per clip, the joins, then the mix.
// The ends are [vout] and [aout], which build_args maps. images and sounds must be the very lists
// that determined the input order, or the indexes point at other files.
std::string build_filter_complex(const std::vector<ClipMeta>& clips, const ImageInputs& images,
                                 std::uint32_t width, std::uint32_t height, types::ScaleMode mode,
                                 const std::vector<MusicBed>& beds,
                                 const std::vector<PlacedSound>& sounds, const Joins& joins,
                                 bool has_coverleft) {
  const std::size_t n = clips.size(), m = beds.size(), p = sounds.size();
  const bool transitions = joins.active(n);
  std::vector<std::string> chains;

  // Caption inputs follow the last image input.
  std::size_t next_caption = n + m + p;
  for (const auto& im : images)
    if (im.first) next_caption = std::max(next_caption, im.second + 1);
  for (std::size_t i = 0; i < n; ++i) {
    std::optional<std::size_t> cap;
    if (clips[i].caption_list) cap = next_caption++;
    const auto image = i < images.size() ? images[i] : std::pair<bool, std::size_t>{false, 0};
    chains.push_back(picture_chain(i, clips[i], image, cap, width, height, mode, transitions));
  }
  for (std::size_t i = 0; i < n; ++i) chains.push_back(sound_chain(i, clips[i], transitions));

  // Joins.
  std::vector<double> durations;
  for (const auto& c : clips) durations.push_back(c.duration_secs);
  std::string sound_label = "a0";
  // A lone clip needs no join; its sound stays under a0, which sound_label already holds.
  if (n == 1) {
    chains.push_back("[v0]null[vjoined]");
  } else if (n >= 2 && !transitions) {
    std::string s;
    // concat expects its inputs grouped by segment, picture then sound for each clip.
    for (std::size_t i = 0; i < n; ++i) s += "[v" + num(i) + "][a" + num(i) + "]";
    chains.push_back(s + "concat=n=" + num(n) + ":v=1:a=1[vjoined][aconcat]");
    sound_label = "aconcat";
  } else if (n >= 2) {
    const auto ov = joins.overlaps(durations);
    const auto starts = clip_starts(durations, joins);
    // Joins from left to right, with each result becoming the left input of the next step: v0 and
    // v1 give vj1, then vj1 and v2 give vjoined when there are three clips.
    std::string pv = "v0", pa = "a0";
    for (std::size_t k = 0; k + 1 < n; ++k) {
      const std::size_t j = k + 1;
      const bool last = j == n - 1;
      const std::string ovl = last ? "vjoined" : "vj" + num(j);
      const std::string oal = last ? "aconcat" : "aj" + num(j);
      const TransitionKind kind =
          k < joins.transitions.size() ? joins.transitions[k] : TransitionKind::cut;
      if (kind != TransitionKind::cut && ov[k] > 0) {
        // The offset is measured in the left input, which begins at 0 on the timeline, so it
        // equals the start of clip j. For clips of 4 and 3 seconds with a 1 second overlap it is
        // 3. acrossfade needs no offset, as it works on the end of its first input.
        chains.push_back("[" + pv + "][v" + num(j) + "]xfade=transition=" +
                         xfade_transition(kind, has_coverleft) + ":duration=" + fixed3(ov[k]) +
                         ":offset=" + fixed3(starts[j]) + "[" + ovl + "]");
        chains.push_back("[" + pa + "][a" + num(j) + "]acrossfade=d=" + fixed3(ov[k]) + "[" + oal +
                         "]");
      } else {
        // xfade rejects inputs with different time bases, so the joined picture is put on the 1/30
        // base that fps=30 gives the clips, ready for a transition at a later join.
        chains.push_back("[" + pv + "][v" + num(j) + "]concat=n=2:v=1:a=0,settb=1/30[" + ovl + "]");
        chains.push_back("[" + pa + "][a" + num(j) + "]concat=n=2:v=0:a=1[" + oal + "]");
      }
      pv = ovl;
      pa = oal;
    }
    sound_label = "aconcat";
  }

  // Mix.
  if (m == 0 && p == 0) {
    chains.push_back("[" + sound_label + "]anull[aout]");
  } else {
    const double total = timeline_total(durations, joins);
    std::vector<std::pair<double, double>> spans;
    for (const auto& b : beds) spans.push_back(music_span(b, durations, joins));
    // Lowers the clips' own sound while a bed or placed sound is playing. Each entry is its own
    // volume filter, so overlapping ones multiply: 0.5 and 0.5 leave 0.25.
    std::vector<std::string> adjust;
    for (std::size_t b = 0; b < m; ++b)
      if (beds[b].clip_volume < 0.999)
        adjust.push_back("volume=" + fixed3(beds[b].clip_volume) + ":enable='" +
                         between(spans[b].first, spans[b].second) + "'");
    for (const auto& s : sounds)
      if (s.sound->clip_volume < 0.999)
        adjust.push_back("volume=" + fixed3(s.sound->clip_volume) + ":enable='" +
                         between(s.at_secs, s.at_secs + s.len_secs) + "'");
    std::string adj;
    for (std::size_t k = 0; k < adjust.size(); ++k) adj += (k ? "," : "") + adjust[k];
    // A chain needs at least one filter, so anull stands in when nothing is lowered.
    if (adj.empty()) adj = "anull";
    chains.push_back("[" + sound_label + "]" + adj + "[aclip]");

    std::size_t ducked = 0;
    for (const auto& b : beds) ducked += b.duck ? 1 : 0;
    std::string clip_in = "[aclip]";
    if (ducked > 0) {
      // A label can be consumed once, so each ducked bed needs its own copy of the clip sound
      // besides the one for the mix. Two ducked beds give asplit=3 with aclipmix, asc0 and asc1.
      std::string s = "[aclip]asplit=" + num(ducked + 1) + "[aclipmix]";
      for (std::size_t k = 0; k < ducked; ++k) s += "[asc" + num(k) + "]";
      chains.push_back(s);
      clip_in = "[aclipmix]";
    }
    std::string dips;
    for (const auto& s : sounds)
      if (s.sound->music_volume < 0.999)
        dips += ",volume=" + fixed3(s.sound->music_volume) + ":enable='" +
                between(s.at_secs, s.at_secs + s.len_secs) + "'";

    std::string mix_inputs = clip_in;
    std::size_t duck_k = 0;
    for (std::size_t b = 0; b < m; ++b) {
      const MusicBed& bed = beds[b];
      const double len = spans[b].second - spans[b].first;
      // A track that does not loop may run out before its span does. With 10 seconds of span and a
      // 12 second track entered at 5, 7 seconds are available, and the fade-out is timed to those.
      double available = len;
      if (!bed.loop_music && bed.track_secs)
        available = std::min(len, std::max(*bed.track_secs - bed.in_secs, 0.0));
      // A looped input restarts its timestamps at each pass; counted samples keep the
      // trim and the fades on the bed's own clock.
      std::string s =
          "[" + num(n + b) + ":a]" + std::string(kAudioFormat) +
          (bed.loop_music ? ",asetpts=N/SR/TB" : "") + ",atrim=duration=" + fixed3(available) +
          ",asetpts=PTS-STARTPTS,volume=" + fixed3(std::clamp(bed.music_volume, 0.0, 1.0));
      if (bed.fade_in_secs > 0 && available > 0.05) {
        const double f = std::min(bed.fade_in_secs, available * 0.5);
        s += ",afade=t=in:st=0:d=" + fixed3(f);
      }
      if (bed.fade_out && available > 0.05) {
        // Music ending before the video does fades for up to 0.5 seconds, and up to 1 second at
        // the very end. Short spans reduce this: 3 available seconds at the end give min(1, 0.75,
        // 1.5) = 0.75, starting at 2.25.
        const double base = spans[b].second < total - 0.05 ? 0.5 : 1.0;
        const double f = std::min({base, len * 0.25, available * 0.5});
        s += ",afade=t=out:st=" + fixed3(available - f) + ":d=" + fixed3(f) + ":curve=qsin";
      }
      const std::uint64_t delay = delay_ms(spans[b].first);
      if (delay > 0) s += ",adelay=delays=" + support::fmt("{}", delay) + ":all=1";
      // The dips use timeline times, so they must come after adelay has moved the bed to its
      // place; the fades above use the bed's own clock and must come before it.
      s += dips;
      s += ",apad=whole_dur=" + fixed3(total);
      const std::string bl = num(b);
      if (bed.duck) {
        chains.push_back(s + "[mbd" + bl + "]");
        // The music is the first input and the clip sound the second, which controls the
        // compression. duck_k counts ducked beds alone, so it matches the asc labels even when
        // other beds lie between them.
        chains.push_back("[mbd" + bl + "][asc" + num(duck_k++) +
                         "]sidechaincompress=threshold=0.03:ratio=8:attack=15:release=300[mb" + bl +
                         "]");
      } else {
        chains.push_back(s + "[mb" + bl + "]");
      }
      mix_inputs += "[mb" + bl + "]";
    }
    for (std::size_t k = 0; k < p; ++k) {
      const PlacedSound& ps = sounds[k];
      const SoundBed& q = *ps.sound;
      const double len = ps.len_secs;
      std::string pan = q.mono ? pan_text(*q.mono) + "," : std::string();
      std::string s = "[" + num(n + m + k) + ":a]" + std::string(kAudioFormat) + "," + pan +
                      "atrim=duration=" + fixed3(len) +
                      ",asetpts=PTS-STARTPTS,volume=" + fixed3(std::clamp(q.volume, 0.0, 4.0));
      if (q.fade_in_secs > 0)
        s += ",afade=t=in:st=0:d=" + fixed3(std::min(q.fade_in_secs, len * 0.5));
      double g = q.fade_out_secs;
      // A sound cut off by the end of its clip fades for at least 0.1 seconds so that it does not
      // stop abruptly. With a len of 1 and no fade of its own, the fade starts at 0.9.
      if (ps.cut_short) g = std::max(g, 0.1);
      if (g > 0) {
        const double f = std::min(g, len * 0.5);
        s += ",afade=t=out:st=" + fixed3(len - f) + ":d=" + fixed3(f);
      }
      const std::uint64_t delay = delay_ms(ps.at_secs);
      if (delay > 0) s += ",adelay=delays=" + support::fmt("{}", delay) + ":all=1";
      s += ",apad=whole_dur=" + fixed3(total) + "[sd" + num(k) + "]";
      chains.push_back(s);
      mix_inputs += "[sd" + num(k) + "]";
    }
    // duration=first ends the mix with the clip sound, which is the first input. normalize=0 stops
    // amix from lowering every input according to how many there are.
    chains.push_back(mix_inputs + "amix=inputs=" + num(1 + m + p) +
                     ":duration=first:normalize=0[aout]");
  }
  chains.push_back("[vjoined]null[vout]");

  std::string graph;
  for (std::size_t k = 0; k < chains.size(); ++k) {
    if (k) graph += ';';
    graph += chains[k];
  }
  return graph;
}

// Sounds are placed once and the same list serves both the inputs and the graph, so a sound that
// place_sounds drops takes up no input index.
std::vector<std::string> build_args(const CommandInput& in) {
  std::vector<double> durations;
  for (const auto& c : in.clips) durations.push_back(c.duration_secs);
  const auto placed = place_sounds(in.sounds, durations, in.joins);
  const std::size_t n = in.clips.size(), m = in.beds.size(), p = placed.size();

  ImageInputs images;
  // Image inputs come after clips, beds and sounds. With two clips, one bed and no sounds, the
  // first image is input 3. Clips without an image get index 0, which is ignored because their
  // flag is false.
  std::size_t next = n + m + p;
  for (const auto& c : in.clips) {
    const bool img = c.overlay && c.overlay->kind == OverlayFile::Kind::image;
    images.emplace_back(img, img ? next++ : 0);
  }

  std::vector<std::string> a;
  for (const auto& c : in.clips) {
    // Options placed before -i apply to that input alone, so each group must directly precede its
    // own file.
    if (c.trim_start_secs) {
      a.insert(a.end(), {"-ss", fixed3(*c.trim_start_secs), "-t", fixed3(c.duration_secs)});
    }
    if (in.hardware_decoding) a.insert(a.end(), {"-hwaccel", "auto"});
    a.insert(a.end(), {"-i", c.path});
  }
  for (const auto& b : in.beds) {
    // The input repeats endlessly; the atrim in the bed's chain is what ends it.
    if (b.loop_music) a.insert(a.end(), {"-stream_loop", "-1"});
    if (b.in_secs > 0) a.insert(a.end(), {"-ss", fixed3(b.in_secs)});
    a.insert(a.end(), {"-i", b.path});
  }
  for (const auto& s : placed) {
    if (s.sound->in_secs > 0) a.insert(a.end(), {"-ss", fixed3(s.sound->in_secs)});
    a.insert(a.end(), {"-t", fixed3(s.len_secs), "-i", s.sound->path});
  }
  for (const auto& c : in.clips)
    if (c.overlay && c.overlay->kind == OverlayFile::Kind::image)
      a.insert(a.end(), {"-i", c.overlay->file});
  // This loop must follow clip order, since build_filter_complex hands out caption indexes in that
  // order. -safe 0 lets the list name files by absolute path.
  for (const auto& c : in.clips)
    if (c.caption_list) a.insert(a.end(), {"-f", "concat", "-safe", "0", "-i", *c.caption_list});
  a.push_back("-filter_complex");
  a.push_back(build_filter_complex(in.clips, images, in.width, in.height, in.mode, in.beds, placed,
                                   in.joins, in.has_coverleft));
  a.insert(a.end(), {"-map", "[vout]", "-map", "[aout]"});
  for (auto& e : encoder::args(in.encoder, in.width, in.height)) a.push_back(std::move(e));
  a.insert(a.end(), {"-c:a", "aac", "-ar", "44100", "-ac", "2"});
  a.insert(a.end(), {"-y", in.output});
  return a;
}

// Asks ffmpeg once per process and keeps the answer, so later calls return it even for a different
// path. A failed or timed-out query counts as not offered, which selects the custom expression.
bool has_coverleft(const std::filesystem::path& ffmpeg) {
  static std::once_flag once;
  static bool offered = false;
  std::call_once(once, [&] {
    support::process::Command cmd{ffmpeg, {"-hide_banner", "-h", "filter=xfade"}};
    cmd.capture_stderr = false;
    auto r = support::process::run(cmd, {.time_limit = std::chrono::seconds(10)});
    offered = r.ok() && r->status.success() && r->out.find("coverleft") != std::string::npos;
    support::log::debug(kLog, offered ? "xfade offers coverleft" : "xfade lacks coverleft");
  });
  return offered;
}

support::Result<void> concatenate_clips(
    const std::filesystem::path& ffmpeg, const std::vector<ClipMeta>& clips,
    const std::filesystem::path& output, std::uint32_t width, std::uint32_t height,
    types::ScaleMode mode, const std::vector<MusicBed>& beds, const std::vector<SoundBed>& sounds,
    std::shared_ptr<std::atomic<bool>> cancel, const std::optional<std::filesystem::path>& work_dir,
    encoder::VideoEncoder enc, bool hardware_decoding, const Joins& joins) {
  if (clips.empty()) return support::error("No clips to concatenate");
  if (output.has_parent_path()) MONTAVO_TRY_VOID(create_output_folder(output.parent_path()));
  // Only a slide depends on coverleft, so without one the extra ffmpeg run is skipped and the
  // value passed on has no effect.
  bool needs_cover = false;
  for (std::size_t k = 0; k < joins.transitions.size(); ++k)
    needs_cover = needs_cover || joins.transitions[k] == TransitionKind::slide;
  const CommandInput in{clips,
                        output.string(),
                        width,
                        height,
                        mode,
                        beds,
                        sounds,
                        enc,
                        hardware_decoding,
                        joins,
                        needs_cover ? has_coverleft(ffmpeg) : true};
  return run_ffmpeg(ffmpeg, build_args(in), work_dir, cancel, output);
}

support::Result<void> create_output_folder(const std::filesystem::path& folder) {
  // The error code overload reports failures without throwing, and a folder that already exists is
  // not an error.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return support::error(
        support::fmt("Failed to create output directory: {}", support::error_text(ec)));
  return {};
}

support::Result<void> run_ffmpeg(const std::filesystem::path& ffmpeg,
                                 const std::vector<std::string>& args,
                                 const std::optional<std::filesystem::path>& work_dir,
                                 const std::shared_ptr<std::atomic<bool>>& cancel,
                                 const std::filesystem::path& output) {
  // Removal errors are ignored, since ffmpeg may have stopped before creating the file and the
  // original error matters more.
  auto remove_output = [&] {
    std::error_code ec;
    std::filesystem::remove(output, ec);
  };
  support::process::Command cmd{ffmpeg, args, work_dir};
  cmd.capture_stdout = false;
  auto child = spawn_local(cmd);
  // Nothing has run yet at this point, so a file already at the output path is left alone.
  if (!child) return support::error(support::fmt("Failed to spawn ffmpeg: {}", child.error()));
  auto out = child->wait({.cancel = cancel.get(), .interval = std::chrono::milliseconds(100)});
  if (!out) {
    remove_output();
    return support::error(support::fmt("Error waiting for ffmpeg: {}", out.error()));
  }
  // Checked before the exit status, so that a cancelled run is reported as cancelled and not as an
  // ffmpeg failure.
  if (out->ending == support::process::Ending::cancelled) {
    remove_output();
    return support::error("Generation cancelled");
  }
  if (out->status.success()) return {};
  remove_output();
  // Error output that is not valid UTF-8 is left out, and the message then carries just the exit
  // status.
  const std::string digest =
      support::is_utf8(out->err) ? support::process::error_digest(out->err) : std::string();
  return support::error(support::fmt("ffmpeg failed (exit {}):\n{}", out->status.text(), digest));
}

// Writes a list that shows each shot at its time and the blank image in between. Shots are shifted
// by t0 and cut to the range 0 to length. With t0 10, length 5 and a shot from 11 to 13, the
// entries are 1 second blank, 2 seconds of the shot and 3 seconds blank. If no shot remains, there
// is no script.
std::optional<std::string> caption_concat_script(std::vector<CaptionShot> shots,
                                                 const std::string& blank, double t0,
                                                 double length) {
  struct Kept {
    std::string file;
    double start, end;
  };
  std::vector<Kept> kept;
  for (auto& s : shots) {
    const double st = std::max(s.start - t0, 0.0);
    const double en = std::min(s.end - t0, length);
    // Drops shots outside the range, which come out negative, and those shorter than 0.02 seconds,
    // less than one frame at 30 per second.
    if (en - st >= 0.02) kept.push_back({std::move(s.file), st, en});
  }
  if (kept.empty()) return std::nullopt;
  // strong_order gives doubles a total order, which sorting requires, and the stable sort keeps
  // shots with equal starts in the order given.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    return std::strong_order(a.start, b.start) < 0;
  });
  // A later shot takes over from the one before: 1 to 3 and 2 to 4 become 1 to 2 and 2 to 4. With
  // equal starts the earlier one shrinks to nothing and is skipped below.
  for (std::size_t k = 0; k + 1 < kept.size(); ++k)
    if (kept[k].end > kept[k + 1].start) kept[k].end = kept[k + 1].start;

  auto quote = [](const std::string& name) {
    std::string q = "'";
    for (char c : name) {
      // A quote cannot be escaped inside single quotes, so the text is closed, an escaped quote
      // added and the text reopened: it's becomes 'it'\''s'.
      if (c == '\'')
        q += "'\\''";
      else
        q += c;
    }
    return q + "'";
  };
  const std::string qb = quote(blank);
  std::string out = "ffconcat version 1.0\n";
  auto entry = [&](const std::string& quoted, double d) {
    out += "file " + quoted + "\nduration " + fixed3(d) + "\n";
  };
  double cursor = 0;
  for (const auto& s : kept) {
    const double d = s.end - s.start;
    if (!(d >= 0.02)) continue;
    if (s.start - cursor > 0.001) entry(qb, s.start - cursor);
    entry(quote(s.file), d);
    // The cursor moves only for shots that were written, so the time of a skipped one is filled
    // with blank before the next entry.
    cursor = s.end;
  }
  // The extra second makes the captions outlast the picture. An unbounded length gets an hour of
  // blank instead, as infinity cannot be written as a duration.
  const double tail = std::isfinite(length) ? std::max(length - cursor, 0.0) + 1.0 : 3600.0;
  entry(qb, tail);
  // The concat demuxer may not honour the duration of a final still image, so the blank is named
  // once more after it.
  out += "file " + qb + "\n";
  return out;
}

}  // namespace ffmpeg::concat
