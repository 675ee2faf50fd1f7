// The ffmpeg argument list and filter graph of one video, as text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ffmpeg/concat.hpp"

using namespace ffmpeg::concat;
using types::ScaleMode;
using types::TransitionKind;

namespace {

// Builds a clip with the fields the graph depends on most. Treatment, overlay and captions keep
// their defaults unless a test sets them.
ClipMeta clip(double duration, bool audio = true) {
  ClipMeta c;
  c.path = "clip.mp4";
  c.duration_secs = duration;
  c.has_audio = audio;
  return c;
}

// Cuts a graph into its chains at each semicolon, so "a;b" gives "a" and "b". Text without a
// semicolon comes back as one piece, and quotes are not looked at.
std::vector<std::string> split(const std::string& graph) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto pos = graph.find(';', start);
    // For the last piece the length passed is npos, which takes the rest of the text.
    out.push_back(graph.substr(start, pos == std::string::npos ? pos : pos - start));
    if (pos == std::string::npos) return out;
    start = pos + 1;
  }
}

// The whole chain has to match, labels included. An extra filter or a wrong label therefore fails,
// which a plain substring search would let through.
bool has_chain(const std::string& graph, const std::string& chain) {
  for (const auto& c : split(graph))
    if (c == chain) return true;
  return false;
}

Joins cuts() { return Joins{}; }
// secs holds one length per join. def is used for a join that has no entry, as the "default
// length" case shows.
Joins with(std::vector<TransitionKind> kinds, std::vector<double> secs, double def = 0) {
  return Joins{std::move(kinds), std::move(secs), def};
}

std::string graph(const std::vector<ClipMeta>& clips, const Joins& joins = {},
                  const std::vector<MusicBed>& beds = {},
                  const std::vector<PlacedSound>& sounds = {}, ImageInputs images = {},
                  ScaleMode mode = ScaleMode::fit, std::uint32_t w = 1080, std::uint32_t h = 1920,
                  bool coverleft = true) {
  // Without an explicit list, each clip gets an entry saying it has no image input, so the list
  // matches the clips in length.
  if (images.empty()) images.assign(clips.size(), {false, 0});
  return build_filter_complex(clips, images, w, h, mode, beds, sounds, joins, coverleft);
}

// The picture is shrunk or enlarged to fit inside the frame and centred on black: a 1080x1080
// source gets (1920 - 1080) / 2 = 420 rows above and below. Pixel shape, frame rate and pixel
// format are made equal because concat and xfade need matching inputs.
const std::string kFit1080 =
    "scale=1080:1920:force_original_aspect_ratio=decrease,pad=1080:1920:(ow-iw)/2:(oh-ih)/"
    "2:black,setsar=1,fps=30,"
    "format=yuv420p";
// Clips, music and sounds are brought to one sample format, rate and channel layout before they
// are joined or mixed.
const std::string kAf = "aformat=sample_fmts=fltp:sample_rates=44100:channel_layouts=stereo";

}  // namespace

TEST(FilterGraph, WholeGraphOfOneClip) {
  auto c = clip(2.5);
  // The image does not follow the clip's position: its input number is passed in separately, here
  // 3, and reappears as [3:v].
  c.overlay = OverlayFile::image("s0_c0_v0_svx.png");
  // With nothing to join or mix, null and anull pass the streams on, so the labels between the
  // stages stay the same whatever the clip count.
  EXPECT_EQ(graph({c}, {}, {}, {}, {{true, 3}}),
            "[0:v]" + kFit1080 + "[b0];[b0][3:v]overlay=0:0:format=auto,format=yuv420p[v0];[0:a]" +
                kAf + "[a0];[v0]null[vjoined];[a0]anull[aout];[vjoined]null[vout]");
}

TEST(FilterGraph, PictureChains) {
  struct Case {
    std::string name;
    ClipMeta clip;
    ScaleMode mode;
    std::uint32_t w, h;
    std::string chain;
  };
  auto cover = clip(5);
  auto moving = clip(5);
  // The zoom grows from 1.0 to 1.2 around a point at half the width and a quarter of the height.
  // Because it changes over time, it is expected as a perspective filter evaluated per frame.
  moving.treatment.zoom = types::ZoomTreatment{1.0, 1.2, 0.5, 0.25};
  auto still = clip(5);
  // A constant zoom needs no per-frame work. The frame is scaled to 1080 * 1.2 = 1296 by 1920 *
  // 1.2 = 2304 and cropped back, with offsets (1296 - 1080) / 2 = 108 and (2304 - 1920) / 2 = 192.
  still.treatment.zoom = types::ZoomTreatment{1.2, 1.2, 0.5, 0.5};
  auto tiny = clip(5);
  // A change of 0.0004 counts as no zoom, so the chain ends with the plain fit.
  tiny.treatment.zoom = types::ZoomTreatment{1.0, 1.0004, 0.5, 0.5};
  auto below = clip(5);
  // Values below 1 would shrink the picture and uncover its edges, so no zoom filter is expected.
  below.treatment.zoom = types::ZoomTreatment{0.8, 0.9, 0.5, 0.5};
  auto mirrored = clip(5);
  mirrored.treatment.mirror = true;
  // A script overlay is drawn by a filter inside the clip's own chain and takes no extra input.
  // hflip comes before it, so the picture is mirrored but the text stays readable.
  mirrored.overlay = OverlayFile::script("s0_c0_v1_svx.ass");
  auto captions = clip(5);
  // A caption list is a separate input. It comes right after the single clip here, hence [1:v].
  captions.caption_list = "cap_s0_c0.ffconcat";
  auto nudged = clip(5);
  nudged.caption_list = "cap_s0_c0.ffconcat";
  // Both values go past their limits: a scale of 3 is expected as 2.0000, and an offset of 80
  // percent as H*0.5000.
  nudged.treatment.caption_scale = 3;
  nudged.treatment.caption_offset_y = 80;
  // The 150 is the frame count of the clip, 5 s at 30 frames per second, so halfway, at frame 75,
  // the zoom is 1 + 0.2 * 0.5 = 1.1. The comma is escaped because a bare one would end the filter.
  const std::string perspective_z = "(1.00000+(0.20000)*min(in/150\\,1))";
  // L and T are the left and top edges of the part that stays visible. At zoom 1.2 in a 1080x1920
  // frame, L is (1080 - 900) * 0.5 = 90 and T is (1920 - 1600) * 0.25 = 80.
  const std::string L = "(W-W/" + perspective_z + ")*0.5000",
                    T = "(H-H/" + perspective_z + ")*0.2500";
  // The far edges lie one visible width or height further on: at zoom 1.2, R is 90 + 900 = 990 and
  // B is 80 + 1600 = 1680.
  const std::string R = L + "+W/" + perspective_z, B = T + "+H/" + perspective_z;
  std::vector<Case> cases{
      {"cover", cover, ScaleMode::cover, 720, 1280,
       "[0:v]scale=720:1280:force_original_aspect_ratio=increase,crop=720:1280,setsar=1,fps=30,"
       "format=yuv420p[v0]"},
      {"moving zoom", moving, ScaleMode::fit, 1080, 1920,
       "[0:v]" + kFit1080 + ",perspective=x0='" + L + "':y0='" + T + "':x1='" + R + "':y1='" + T +
           "':x2='" + L + "':y2='" + B + "':x3='" + R + "':y3='" + B +
           "':interpolation=cubic:eval=frame,setsar=1[v0]"},
      {"still zoom", still, ScaleMode::fit, 1080, 1920,
       "[0:v]" + kFit1080 + ",scale=w=1296:h=2304,crop=1080:1920:108:192,setsar=1[v0]"},
      {"zoom below threshold", tiny, ScaleMode::fit, 1080, 1920, "[0:v]" + kFit1080 + "[v0]"},
      {"zoom below one", below, ScaleMode::fit, 1080, 1920, "[0:v]" + kFit1080 + "[v0]"},
      {"mirror and script", mirrored, ScaleMode::fit, 1080, 1920,
       "[0:v]" + kFit1080 + ",hflip,ass=filename=s0_c0_v1_svx.ass:fontsdir=fonts[v0]"},
      {"captions", captions, ScaleMode::fit, 1080, 1920,
       "[0:v]" + kFit1080 +
           "[cb0];[1:v]format=rgba[co0];[cb0][co0]overlay=0:0:format=auto:shortest=1,format="
           "yuv420p[v0]"},
      {"nudged captions", nudged, ScaleMode::fit, 1080, 1920,
       "[0:v]" + kFit1080 +
           "[cb0];[1:v]format=rgba,scale=w=trunc(iw*2.0000):h=trunc(ih*2.0000)[co0];[cb0][co0]"
           "overlay=x=(W-w)/"
           "2:y=(H-h)/2+H*0.5000:format=auto:shortest=1,format=yuv420p[v0]"},
  };
  for (const auto& c : cases) {
    const std::string g = graph({c.clip}, {}, {}, {}, {}, c.mode, c.w, c.h);
    // The extra character checks the semicolon that follows, so the expected text has to end where
    // its chain ends and no further filter can go unnoticed.
    EXPECT_EQ(g.substr(0, c.chain.size() + 1), c.chain + ";") << c.name << "\n" << g;
  }
}

TEST(FilterGraph, ImageThenCaptionsNudgedTogether) {
  auto c = clip(3);
  c.overlay = OverlayFile::image("o.png");
  c.caption_list = "cap_s0_c0.ffconcat";
  // One scale and offset apply to the image and to the captions, so both kinds of text move
  // together. The offset of -10 percent becomes H*-0.1000.
  c.treatment.caption_scale = 0.8;
  c.treatment.caption_offset_y = -10;
  // The image is input 1, and the caption list takes the number after it, 2.
  const std::string g = graph({c}, {}, {}, {}, {{true, 1}});
  // The first five chains are the base picture, the scaled image, its overlay, the scaled captions
  // and their overlay. The captions go on top of the image, and their overlay alone has
  // shortest=1.
  EXPECT_EQ(
      split(g)[0] + ";" + split(g)[1] + ";" + split(g)[2] + ";" + split(g)[3] + ";" + split(g)[4],
      "[0:v]" + kFit1080 +
          "[b0];[1:v]scale=w=trunc(iw*0.8000):h=trunc(ih*0.8000)[o0];[b0][o0]overlay=x=(W-w)/"
          "2:y=(H-h)/"
          "2+H*-0.1000:format=auto,format=yuv420p[cb0];[2:v]format=rgba,scale=w=trunc(iw*0.8000):h="
          "trunc("
          "ih*0.8000)[co0];[cb0][co0]overlay=x=(W-w)/2:y=(H-h)/"
          "2+H*-0.1000:format=auto:shortest=1,format="
          "yuv420p[v0]");
}

TEST(FilterGraph, Joins) {
  struct Case {
    std::string name;
    std::vector<ClipMeta> clips;
    Joins joins;
    std::vector<std::string> chains;  // each must appear
    // Tells whether clips get padding and trimming. That is expected as soon as the joins include
    // a transition with a length, and not for plain cuts or a single clip.
    bool padded;
  };
  // The offset is the length so far minus the overlap: 3 - 0.5 = 2.5. An overlap is capped at 45
  // percent of the shorter clip, so 1 s beside a 1 s clip becomes 0.45, with offset 0.55. After a
  // cut, two 3 s clips count as one: 6 - 0.5 = 5.5. A transition of zero length is a cut. In the
  // last case the second transition has no third clip to lead to, yet it still brings the padding
  // and the separate picture and sound chains.
  std::vector<Case> cases{
      {"one clip", {clip(3)}, with({TransitionKind::crossfade}, {1}), {"[v0]null[vjoined]"}, false},
      {"two cuts",
       {clip(3), clip(4)},
       cuts(),
       {"[v0][a0][v1][a1]concat=n=2:v=1:a=1[vjoined][aconcat]"},
       false},
      {"crossfade",
       {clip(3), clip(4)},
       with({TransitionKind::crossfade}, {0.5}),
       {"[v0][v1]xfade=transition=fade:duration=0.500:offset=2.500[vjoined]",
        "[a0][a1]acrossfade=d=0.500[aconcat]"},
       true},
      {"capped at 45 percent",
       {clip(1), clip(4)},
       with({TransitionKind::dip_black}, {1}),
       {"[v0][v1]xfade=transition=fadeblack:duration=0.450:offset=0.550[vjoined]"},
       true},
      {"cut then crossfade",
       {clip(3), clip(3), clip(3)},
       with({TransitionKind::cut, TransitionKind::crossfade}, {0, 0.5}),
       {"[v0][v1]concat=n=2:v=1:a=0,settb=1/30[vj1]", "[a0][a1]concat=n=2:v=0:a=1[aj1]",
        "[vj1][v2]xfade=transition=fade:duration=0.500:offset=5.500[vjoined]",
        "[aj1][a2]acrossfade=d=0.500[aconcat]"},
       true},
      {"zero lengths",
       {clip(3), clip(3)},
       with({TransitionKind::crossfade}, {0}),
       {"[v0][a0][v1][a1]concat=n=2:v=1:a=1[vjoined][aconcat]"},
       false},
      {"default length",
       {clip(3), clip(3)},
       with({TransitionKind::wipe}, {}, 0.25),
       {"[v0][v1]xfade=transition=wipeleft:duration=0.250:offset=2.750[vjoined]"},
       true},
      {"real transition beyond the joins",
       {clip(3), clip(3)},
       with({TransitionKind::cut, TransitionKind::push}, {0, 1}),
       {"[v0][v1]concat=n=2:v=1:a=0,settb=1/30[vjoined]", "[a0][a1]concat=n=2:v=0:a=1[aconcat]"},
       true},
  };
  for (const auto& c : cases) {
    const std::string g = graph(c.clips, c.joins);
    for (const auto& chain : c.chains)
      EXPECT_TRUE(has_chain(g, chain)) << c.name << ": " << chain << "\n" << g;
    // A clip can turn out slightly shorter than its stated length. The last frame is therefore
    // held for 2 s more and the result trimmed to the stated length, so that xfade finds frames
    // for the whole overlap.
    EXPECT_EQ(g.find("tpad=stop_mode=clone:stop_duration=2,trim=duration=") != std::string::npos,
              c.padded)
        << c.name;
    // The sound is padded with silence and trimmed in the same way, to stay in step with the
    // picture.
    EXPECT_EQ(g.find(",apad,atrim=duration=") != std::string::npos, c.padded) << c.name;
    // The closing text "[vjoined]null[vout]" is 19 characters long, so this checks that it stands
    // at the very end of the graph.
    EXPECT_EQ(g.substr(g.size() - 19), "[vjoined]null[vout]") << c.name;
  }
  // Padding text of a clip inside transitions.
  EXPECT_TRUE(has_chain(
      graph({clip(3), clip(4)}, with({TransitionKind::crossfade}, {0.5})),
      "[1:v]" + kFit1080 +
          ",tpad=stop_mode=clone:stop_duration=2,trim=duration=4.000,setpts=PTS-STARTPTS[v1]"));
}

TEST(FilterGraph, XfadeNames) {
  const std::vector<std::pair<TransitionKind, std::string>> names{
      {TransitionKind::crossfade, "fade"},      {TransitionKind::dip_black, "fadeblack"},
      {TransitionKind::dip_white, "fadewhite"}, {TransitionKind::slide, "coverleft"},
      {TransitionKind::wipe, "wipeleft"},       {TransitionKind::zoom_through, "zoomin"},
      {TransitionKind::blur, "hblur"},          {TransitionKind::push, "slideleft"}};
  for (const auto& [kind, name] : names) {
    // Two clips of 2 s with an overlap of 0.5 s always give the offset 1.5, so the name is the one
    // part that varies.
    const std::string g = graph({clip(2), clip(2)}, with({kind}, {0.5}));
    EXPECT_TRUE(
        has_chain(g, "[v0][v1]xfade=transition=" + name + ":duration=0.500:offset=1.500[vjoined]"))
        << name;
  }
  // With the last argument false, slide cannot use the built-in coverleft and is written as a
  // custom expression instead.
  const std::string g = graph({clip(2), clip(2)}, with({TransitionKind::slide}, {0.5}), {}, {}, {},
                              ScaleMode::fit, 1080, 1920, false);
  EXPECT_NE(g.find("[v0][v1]xfade=transition=custom:expr='if(gte(X\\,floor(P*W))"),
            std::string::npos)
      << g;
  // The replacement keeps the same length and offset, so the timeline does not depend on which
  // form is used.
  EXPECT_NE(g.find(":duration=0.500:offset=1.500[vjoined]"), std::string::npos);
}

TEST(FilterGraph, ClipSound) {
  struct Case {
    std::string name;
    ClipMeta clip;
    std::string chain;
  };
  // A clip without sound gets generated silence of its own length, because the joins expect a
  // sound stream from each clip. The length is written without trailing zeros: 2.5 and 3.
  auto silent = clip(2.5, false);
  auto silent3 = clip(3, false);
  auto up = clip(3);
  // Twelve semitones double the frequency. The samples are played at 44100 * 2 = 88200, which
  // halves the length, and atempo=0.5 brings the length back while the pitch stays raised.
  up.treatment.pitch_semitones = 12;
  auto tiny_pitch = clip(3);
  // A shift this small is dropped, so the sound is not resampled for a difference nobody can hear.
  tiny_pitch.treatment.pitch_semitones = 0.004;
  auto loud = clip(3);
  // A gain above 1 can push peaks past full scale, so a limiter follows it. Even 1.01 gets one,
  // while 0.5 does not need it.
  loud.volume = 2.0;
  auto slightly = clip(3);
  slightly.volume = 1.01;
  auto quiet = clip(3);
  quiet.volume = 0.5;
  auto capped = clip(3);
  // Gain is capped at 4, so 9 is written as 4.000.
  capped.volume = 9;
  // level=0 switches off the limiter's automatic levelling, which would undo the chosen gain.
  // latency=1 makes up for its look-ahead delay, so the sound stays in step with the picture.
  const std::string lim = ",alimiter=limit=0.891:level=0:latency=1,aformat=sample_fmts=fltp";
  std::vector<Case> cases{
      {"silent 2.5", silent, "anullsrc=r=44100:cl=stereo,atrim=duration=2.5[a0]"},
      {"silent 3", silent3, "anullsrc=r=44100:cl=stereo,atrim=duration=3[a0]"},
      {"pitch up", up, "[0:a]" + kAf + ",asetrate=88200.000,aresample=44100,atempo=0.500000[a0]"},
      {"tiny pitch", tiny_pitch, "[0:a]" + kAf + "[a0]"},
      {"gain 2", loud, "[0:a]" + kAf + ",volume=2.000" + lim + "[a0]"},
      {"gain 1.01", slightly, "[0:a]" + kAf + ",volume=1.010" + lim + "[a0]"},
      {"gain 0.5", quiet, "[0:a]" + kAf + ",volume=0.500[a0]"},
      {"gain capped", capped, "[0:a]" + kAf + ",volume=4.000" + lim + "[a0]"},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(has_chain(graph({c.clip}), c.chain)) << c.name << "\n" << graph({c.clip});
}

TEST(FilterGraph, MusicAndSounds) {
  // Two clips of 4 s and 6 s, one ducked bed over the whole 10 s, a 30 s track.
  std::vector<ClipMeta> clips{clip(4), clip(6)};
  // The bed covers sections 0 and 1, so its span is 4 + 6 = 10 s. The 30 s track is trimmed to
  // that, and the 1 s fade-out starts at 9.
  MusicBed bed;
  bed.track_secs = 30;
  bed.path = "bed.mp3";
  bed.first_section = 0;
  bed.last_section = 1;
  bed.music_volume = 0.6;
  bed.fade_in_secs = 1;
  bed.loop_music = false;
  bed.duck = true;
  bed.fade_out = true;
  SoundBed hit;
  hit.path = "hit.wav";
  hit.clip = 0;
  // The sound starts 2.5 s into the first clip, which begins at 0, so it is delayed by 2500 ms.
  hit.offset_secs = 2.5;
  hit.duration_secs = 1;
  const std::vector<SoundBed> beds{hit};
  auto placed = place_sounds(beds, {4, 6}, cuts());
  ASSERT_EQ(placed.size(), 1u);
  const std::string g = graph(clips, cuts(), {bed}, placed);
  // The inputs are numbered clips first (0 and 1), then the bed (2), then the sound (3). The clip
  // sound is split because ducking needs a second copy: one goes into the mix, the other drives
  // the compressor that lowers the music. duration=first ties the mix to the length of the clip
  // sound, and normalize=0 stops amix from turning the inputs down.
  const std::vector<std::string> expected{
      "[aconcat]anull[aclip]",
      "[aclip]asplit=2[aclipmix][asc0]",
      "[2:a]" + kAf +
          ",atrim=duration=10.000,asetpts=PTS-STARTPTS,volume=0.600,afade=t=in:st=0:d=1.000,afade="
          "t=out:st=9.000:"
          "d=1.000:curve=qsin,apad=whole_dur=10.000[mbd0]",
      "[mbd0][asc0]sidechaincompress=threshold=0.03:ratio=8:attack=15:release=300[mb0]",
      "[3:a]" + kAf +
          ",atrim=duration=1.000,asetpts=PTS-STARTPTS,volume=1.000,adelay=delays=2500:all=1,apad="
          "whole_dur="
          "10.000[sd0]",
      "[aclipmix][mb0][sd0]amix=inputs=3:duration=first:normalize=0[aout]"};
  const auto chains = split(g);
  // The mix chains stand in this order right before the final picture chain.
  ASSERT_GE(chains.size(), expected.size() + 1);
  // Takes the six chains before the last one, which is the final picture chain. The size check
  // above keeps the start from falling before the first chain.
  std::vector<std::string> tail(chains.end() - static_cast<long>(expected.size()) - 1,
                                chains.end() - 1);
  EXPECT_EQ(tail, expected) << g;
}

TEST(FilterGraph, MusicBedCases) {
  // Makes a bed that spans the given sections, with the other settings left at their defaults, so
  // each case changes just what it is about.
  auto bed_over = [](std::size_t first, std::size_t last) {
    MusicBed b;
    b.path = "m.mp3";
    b.first_section = first;
    b.last_section = last;
    return b;
  };
  struct Case {
    std::string name;
    std::vector<double> durations;
    std::vector<MusicBed> beds;
    std::vector<std::string> contains;
  };
  auto short_track = bed_over(0, 0);
  // Without looping, a 6 s track under a 10 s span is trimmed at 6 and filled with silence up to
  // 10.
  short_track.loop_music = false;
  short_track.track_secs = 6;
  auto fade_end = bed_over(0, 0);
  fade_end.fade_out = true;
  auto fade_early = bed_over(0, 0);
  // This bed ends with the first clip at 8 s, while the video goes on to 10 s. There the fade
  // lasts 0.5 s and starts at 7.5; a bed that ends with the video fades for 1 s.
  fade_early.fade_out = true;
  auto fade_short = bed_over(0, 0);
  // A fade takes at most a quarter of the span: 1.6 * 0.25 = 0.4 s, so it starts at 1.2.
  fade_short.fade_out = true;
  // The bed belongs to the second clip, which starts at 3.2 s, so it is delayed by 3200 ms and
  // padded to the total of 3.2 + 4 = 7.2 s.
  auto late = bed_over(1, 1);
  auto dip = bed_over(0, 0);
  // The bed's clip_volume lowers the clip sound, not the music, and does so just while the bed
  // plays.
  dip.clip_volume = 0.25;
  auto d1 = bed_over(0, 0);
  d1.duck = true;
  // Two ducked beds need two side copies beside the mix copy, hence asplit=3. The copies are
  // numbered among the ducked beds, so the third bed, mbd2, uses asc1.
  auto d2 = bed_over(0, 0);
  d2.duck = true;
  auto plain = bed_over(0, 0);
  std::vector<Case> cases{
      {"short track", {10}, {short_track}, {"atrim=duration=6.000,", "apad=whole_dur=10.000[mb0]"}},
      {"fade at the end", {8}, {fade_end}, {"afade=t=out:st=7.000:d=1.000:curve=qsin"}},
      {"fade before the end", {8, 2}, {fade_early}, {"afade=t=out:st=7.500:d=0.500:curve=qsin"}},
      {"fade of a short span", {1.6}, {fade_short}, {"afade=t=out:st=1.200:d=0.400:curve=qsin"}},
      {"delayed", {3.2, 4}, {late}, {",adelay=delays=3200:all=1,apad=whole_dur=7.200[mb0]"}},
      {"clip lowered", {3}, {dip}, {"[a0]volume=0.250:enable='between(t,0.000,3.000)'[aclip]"}},
      {"plain clip level", {3}, {plain}, {";[a0]anull[aclip];"}},
      {"two ducked beds",
       {3},
       {d1, plain, d2},
       {"[aclip]asplit=3[aclipmix][asc0][asc1]", "[mbd0][asc0]sidechaincompress",
        "[mbd2][asc1]sidechaincompress",
        "[aclipmix][mb0][mb1][mb2]amix=inputs=4:duration=first:normalize=0[aout]"}},
  };
  for (const auto& c : cases) {
    std::vector<ClipMeta> clips;
    for (double d : c.durations) clips.push_back(clip(d));
    const std::string g = graph(clips, cuts(), c.beds);
    for (const auto& s : c.contains)
      EXPECT_NE(g.find(s), std::string::npos) << c.name << ": " << s << "\n" << g;
  }
}

TEST(FilterGraph, PlacedSounds) {
  // It starts at 1 s and lasts 5 s in a 3 s video, so 2 s are left. Being cut off, it gets a short
  // fade, 0.1 s from 1.9, to avoid a hard stop.
  SoundBed long_one;
  long_one.path = "s.wav";
  long_one.offset_secs = 1;
  long_one.duration_secs = 5;
  SoundBed too_short;
  too_short.path = "t.wav";
  // Starting at 2.97 s leaves 0.03 s before the end, which is too little to play, so the sound is
  // dropped.
  too_short.offset_secs = 2.97;
  too_short.duration_secs = 1;
  SoundBed beyond;
  beyond.path = "b.wav";
  // There is a single clip, so this index matches none, and the sound is dropped instead of
  // failing the whole graph.
  beyond.clip = 3;
  beyond.duration_secs = 1;
  SoundBed left;
  left.path = "l.wav";
  left.duration_secs = 1;
  // The left channel is sent to both sides at 0.7071 of its level.
  left.mono = types::SoundMono::left;
  // These two levels act on the other tracks while this sound plays: the music goes to 0.3 and the
  // clip sound to 0.5. The sound's own level stays 1.
  left.music_volume = 0.3;
  left.clip_volume = 0.5;
  left.fade_in_secs = 0.2;
  // The start point inside the sound file leaves no trace in the graph. It becomes a -ss option in
  // front of the input, as the command line test shows.
  left.in_secs = 4;
  const std::vector<SoundBed> beds{long_one, too_short, beyond, left};
  auto placed = place_sounds(beds, {3}, cuts());
  ASSERT_EQ(placed.size(), 2u);
  // Placed sounds point back into the list they came from, so that list has to outlive them and
  // must not be resized.
  EXPECT_EQ(placed[0].sound, &beds[0]);
  EXPECT_DOUBLE_EQ(placed[0].len_secs, 2);
  EXPECT_TRUE(placed[0].cut_short);
  EXPECT_EQ(placed[1].sound, &beds[3]);
  EXPECT_FALSE(placed[1].cut_short);

  MusicBed bed;
  bed.path = "m.mp3";
  // Inputs are the clip (0), the music (1) and the two placed sounds (2 and 3). Dropped sounds
  // take no number, so the graph and the argument list have to skip the same ones.
  const std::string g = graph({clip(3)}, cuts(), {bed}, placed);
  EXPECT_TRUE(has_chain(
      g, "[2:a]" + kAf +
             ",atrim=duration=2.000,asetpts=PTS-STARTPTS,volume=1.000,afade=t=out:st=1.900:d=0.100,"
             "adelay=delays=1000:all=1,apad=whole_dur=3.000[sd0]"))
      << g;
  EXPECT_TRUE(has_chain(
      g,
      "[3:a]" + kAf +
          ",pan=stereo|c0=0.7071*c0|c1=0.7071*c0,atrim=duration=1.000,asetpts=PTS-STARTPTS,volume="
          "1.000,afade=t=in:st=0:d=0.200,apad=whole_dur=3.000[sd1]"))
      << g;
  EXPECT_TRUE(has_chain(g, "[a0]volume=0.500:enable='between(t,0.000,1.000)'[aclip]")) << g;
  EXPECT_NE(g.find(",volume=0.300:enable='between(t,0.000,1.000)',apad=whole_dur=3.000[mb0]"),
            std::string::npos)
      << g;
  EXPECT_TRUE(has_chain(g, "[aclip][mb0][sd0][sd1]amix=inputs=4:duration=first:normalize=0[aout]"))
      << g;
}

TEST(FilterGraph, MixWithoutMusicOrSounds) {
  EXPECT_TRUE(has_chain(graph({clip(2)}), "[a0]anull[aout]"));
  EXPECT_TRUE(has_chain(graph({clip(2), clip(2)}), "[aconcat]anull[aout]"));
}

TEST(FilterGraph, Timeline) {
  const Joins j = with({TransitionKind::crossfade, TransitionKind::cut}, {1});
  // The first overlap is capped at 1 * 0.45 = 0.45 and the cut has none.
  EXPECT_EQ(j.overlaps({1, 4, 5}), (std::vector<double>{0.45, 0}));
  // Each start is the previous start plus that clip's length minus the overlap: 0 + 1 - 0.45 =
  // 0.55, then 0.55 + 4 = 4.55. The last clip of 5 s ends at 9.55.
  EXPECT_EQ(clip_starts({1, 4, 5}, j), (std::vector<double>{0, 0.55, 4.55}));
  EXPECT_DOUBLE_EQ(timeline_total({1, 4, 5}, j), 9.55);
  MusicBed b;
  b.first_section = 1;
  // Section 7 does not exist, so the bed is taken to run to the end of the last clip.
  b.last_section = 7;
  auto [s, e] = music_span(b, {1, 4, 5}, j);
  EXPECT_DOUBLE_EQ(s, 0.55);
  EXPECT_DOUBLE_EQ(e, 9.55);
}

TEST(Arguments, CommandLines) {
  using ffmpeg::encoder::VideoEncoder;
  auto one = std::vector<ClipMeta>{clip(3)};
  one[0].path = "/v/a.mov";
  const Joins none;
  const std::vector<MusicBed> no_beds;
  const std::vector<SoundBed> no_sounds;
  const CommandInput in{one,       "/out/x.mp4",          360,   640, ScaleMode::fit, no_beds,
                        no_sounds, VideoEncoder::libx264, false, none};
  auto args = build_args(in);
  // Three arguments come before the graph and eighteen after it. The graph itself is skipped here,
  // since the tests above cover its text.
  ASSERT_EQ(args.size(), 22u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 3),
            (std::vector<std::string>{"-i", "/v/a.mov", "-filter_complex"}));
  // The output path has to come last, because ffmpeg applies options to the file that follows
  // them.
  EXPECT_EQ(std::vector<std::string>(args.begin() + 4, args.end()),
            (std::vector<std::string>{"-map", "[vout]", "-map", "[aout]", "-c:v", "libx264", "-crf",
                                      "23", "-preset", "fast", "-c:a", "aac", "-ar", "44100", "-ac",
                                      "2", "-y", "/out/x.mp4"}));

  // Trimmed clips, hardware decoding, a looping bed, a placed sound, an image
  // overlay on the second clip and a caption list.
  std::vector<ClipMeta> clips{clip(2.75), clip(4)};
  clips[0].path = "a.mov";
  // The trim becomes -ss 1.250 and -t 2.750 before the input, so ffmpeg does not read the unused
  // part. The second clip has no trim and gets neither option.
  clips[0].trim_start_secs = 1.25;
  clips[1].path = "b.mov";
  clips[1].overlay = OverlayFile::image("s1_c0_v0_svx.png");
  clips[1].caption_list = "cap_s1_c0.ffconcat";
  MusicBed bed;
  bed.path = "m.mp3";
  bed.in_secs = 12;
  // A looping bed repeats without end through -stream_loop -1, and it is the graph that cuts it to
  // its span.
  bed.loop_music = true;
  SoundBed hit;
  hit.path = "hit.wav";
  hit.duration_secs = 1;
  SoundBed later;
  later.path = "late.wav";
  later.in_secs = 0.5;
  later.duration_secs = 2;
  later.clip = 1;
  const std::vector<MusicBed> beds{bed};
  const std::vector<SoundBed> sounds{hit, later};
  const CommandInput full{
      clips, "o.mp4", 360, 640, ScaleMode::cover, beds, sounds, VideoEncoder::libx264, true, none};
  auto a = build_args(full);
  // Each -i takes the options in front of it, so their order matters. The inputs are numbered by
  // place: clips 0 and 1, music 2, sounds 3 and 4, image 5, captions 6. Hardware decoding is asked
  // for on the clips alone.
  const std::vector<std::string> inputs{"-ss",
                                        "1.250",
                                        "-t",
                                        "2.750",
                                        "-hwaccel",
                                        "auto",
                                        "-i",
                                        "a.mov",
                                        "-hwaccel",
                                        "auto",
                                        "-i",
                                        "b.mov",
                                        "-stream_loop",
                                        "-1",
                                        "-ss",
                                        "12.000",
                                        "-i",
                                        "m.mp3",
                                        "-t",
                                        "1.000",
                                        "-i",
                                        "hit.wav",
                                        "-ss",
                                        "0.500",
                                        "-t",
                                        "2.000",
                                        "-i",
                                        "late.wav",
                                        "-i",
                                        "s1_c0_v0_svx.png",
                                        "-f",
                                        "concat",
                                        "-safe",
                                        "0",
                                        "-i",
                                        "cap_s1_c0.ffconcat",
                                        "-filter_complex"};
  ASSERT_GT(a.size(), inputs.size());
  EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + static_cast<long>(inputs.size())),
            inputs);
  // The graph is the argument right after -filter_complex, the last entry of the expected list.
  const std::string& g = a[inputs.size()];
  // The numbers 5 and 6 in the graph have to agree with the input order above. An input added
  // before the image would shift both, and the overlays would read the wrong file.
  EXPECT_NE(g.find("[b1];[b1][5:v]overlay=0:0"), std::string::npos) << g;
  EXPECT_NE(g.find("[cb1];[6:v]format=rgba"), std::string::npos) << g;
}
