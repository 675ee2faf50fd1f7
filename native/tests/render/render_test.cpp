// Real renders with the real ffmpeg on small media made at test time.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <optional>
#include <set>

#include "commands/generate.hpp"
#include "ffmpeg/concat.hpp"
#include "ffmpeg/probe.hpp"
#include "render_fixtures.hpp"
#include "support/base64.hpp"

namespace fs = std::filesystem;
using namespace commands::generate;
using render_test::Frame;
using types::TransitionKind;

namespace {

// The same size that make_clip gives by default, so the shared clips and the box_png overlays
// drawn at W x H line up with the output pixel for pixel, and the sample points below can be read
// straight from the box coordinates.
constexpr int W = 360, H = 640;

// Compares channel by channel, since lossy encoding and the trip through YUV shift colours a
// little. With the default tolerance, a wanted {0, 192, 0} accepts red and blue up to 40 and green
// from 152 to 232. Returning an AssertionResult lets a failing EXPECT_TRUE print the pixel it
// found.
testing::AssertionResult near(const std::array<int, 3>& px, const std::array<int, 3>& want,
                              int tolerance = 40) {
  for (int k = 0; k < 3; ++k)
    if (std::abs(px[k] - want[k]) > tolerance)
      return testing::AssertionFailure() << "pixel " << px[0] << "," << px[1] << "," << px[2];
  return testing::AssertionSuccess();
}

// Asks ffprobe for one compact line per stream, with the attached_pic flag that marks a cover
// picture. If ffprobe cannot be run the report is empty, so the caller's searches fail as ordinary
// expectations.
std::string stream_report(const fs::path& video) {
  auto out = support::process::run(
      {render_test::ffprobe_path(),
       {"-v", "error", "-show_entries",
        "stream=codec_type,codec_name,r_frame_rate,sample_rate,channels:stream_"
        "disposition=attached_pic",
        "-of", "compact", video.string()}});
  return out ? out->out : std::string();
}

// The source media is made once for the suite and shared, so tests must treat media_ as read-only.
// What a test writes goes to out_, which is fresh for each test and removed after it.
class Render : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = render_test::fresh_dir("media");
    render_test::make_clip(media_, "green.mp4", "0x00C000", 1.5);
    // Having no audio stream, this clip also lets the music test put down whatever it hears to the
    // bed alone.
    render_test::make_clip(media_, "gray.mp4", "0x808080", 1.5, false);  // no sound
    render_test::make_clip(media_, "yellow.mp4", "0xC0C000", 3.0);
    render_test::make_clip(media_, "purple.mp4", "0x800080", 2.0);
    render_test::make_tone(media_, "music.m4a", 2.0, 220);
    render_test::make_tone(media_, "hit.wav", 0.5, 880);
    render_test::ffmpeg({"-f", "lavfi", "-i", "color=c=orange:s=64x64:d=1", "-frames:v", "1",
                         (media_ / "cover.png").string()});
  }
  static void TearDownTestSuite() { fs::remove_all(media_); }
  void SetUp() override { out_ = render_test::fresh_dir("out"); }
  void TearDown() override { fs::remove_all(out_); }

  static fs::path media_;
  fs::path out_;
};
fs::path Render::media_;

// Takes a snapshot of the overlay work folders by name prefix (rfind with position 0 is a
// starts-with test). Comparing a snapshot from before a run with one from after shows whether the
// run left a folder behind.
std::set<fs::path> work_folders() {
  std::set<fs::path> out;
  for (const auto& e : fs::directory_iterator(support::paths::temp_dir()))
    if (e.path().filename().string().rfind("montavo_overlays_", 0) == 0) out.insert(e.path());
  return out;
}

// Trims and text variants keep their defaults, so callers set just what their case needs. The
// display name has its extension, while the video names expected below show the clip without it.
types::Clip clip_of(const fs::path& p) {
  types::Clip c;
  c.path = p.string();
  c.display_name = p.filename().string();
  return c;
}

}  // namespace

// Two sections of two clips: a text overlay drawn from layers (a dark box near
// the top of the green clip), a pre-drawn PNG overlay (a red square on the
// yellow clip), captions (a blue bar on the purple clip), a crossfade between
// the sections, a looping music bed and one placed sound; every video gets the
// cover.
TEST_F(Render, JobOfFourVideos) {
  types::GenerateConfig job;
  types::Section hook;
  hook.id = "hook";
  hook.name = "Hook";
  auto green = clip_of(media_ / "green.mp4");
  types::TextLayer title;
  title.id = "t";
  title.text = "HELLO";
  title.font = types::OverlayFont::sans;
  title.weight = 700;
  title.size = 60;
  title.x = 50;
  title.y = 20;
  title.color = "#ffffff";
  title.box = true;
  // The variant's name, "Title", becomes part of the video's file name, as in "Hook-green-Title".
  green.text_variants = {{"v0", "Title", {title}}};
  hook.clips = {green, clip_of(media_ / "gray.mp4")};
  types::SectionSound hit;
  hit.path = (media_ / "hit.wav").string();
  hit.offset_secs = 0.2;
  hit.duration_secs = 0.5;
  hook.sounds = {hit};

  types::Section body;
  body.id = "body";
  body.name = "Body";
  auto yellow = clip_of(media_ / "yellow.mp4");
  // Keeps 2.5 - 0.5 = 2 s of the 3 s clip, the same length as purple, so the four combinations
  // share one expected duration.
  yellow.trim_start_secs = 0.5;
  yellow.trim_end_secs = 2.5;
  // This variant has no layers to draw; its picture comes ready-made from job.overlay_images
  // below.
  yellow.text_variants = {{"v0", "Drawn", {}}};
  auto purple = clip_of(media_ / "purple.mp4");
  body.clips = {yellow, purple};

  types::AudioGroup bed;
  bed.name = "Bed";
  bed.first_section = 0;
  // The last section is included: 0 to 1 spans both sections.
  bed.last_section = 1;
  bed.tracks = {(media_ / "music.m4a").string()};
  bed.music_volume = 60;
  bed.clip_volume = 80;
  bed.duck = true;
  bed.fade_out = true;

  job.sections = {hook, body};
  job.output_dir = (out_ / "videos").string();
  job.naming_pattern = "{sections}_{index}";
  job.target_width = W;
  job.target_height = H;
  job.scale_mode = types::ScaleMode::cover;
  job.thumbnail_path = (media_ / "cover.png").string();
  job.audio_groups = {bed};
  job.hardware_acceleration = false;
  // The key addresses section 1, clip 0, variant 0, counted from zero: the yellow clip's "Drawn"
  // variant. The box fills x 40 to 119 and y 400 to 479, so the point (80, 440) checked later is
  // near its middle and (250, 440) is on the same row outside it.
  job.overlay_images["s1_c0_v0_svx"] =
      support::base64::encode(render_test::box_png(W, H, 40, 400, 80, 80, {255, 0, 0}));
  // Section 1, clip 1 is the purple clip. The times count from the start of the clip, not of the
  // video: purple enters at 1.0 s, so the frame checked at 2.5 s is 1.5 s into it and within 0 to
  // 2. The bar fills y 560 to 599.
  job.caption_tracks["s1_c1"] = {
      {{support::base64::encode(render_test::box_png(W, H, 0, 560, W, 40, {0, 0, 255})), 0.0,
        2.0}}};
  // A box without a size makes box_png set alpha to 0 everywhere, which gives a fully transparent
  // picture.
  job.caption_blank = support::base64::encode(render_test::box_png(W, H, 0, 0, 0, 0));
  // The inner loop runs over the body clips, so the numbering is 0001 green and yellow, 0002 green
  // and purple, 0003 gray and yellow, 0004 gray and purple. The file names expected below depend
  // on this order.
  for (std::uint64_t a = 0; a < 2; ++a)
    for (std::uint64_t b = 0; b < 2; ++b) {
      types::PlannedCombination p;
      // A slot names a clip and, if it has one, a text variant. Clip 0 of either section has a
      // single variant, index 0; clip 1 has none and must pass nullopt.
      p.slots = {{a, a == 0 ? std::optional<std::uint64_t>(0) : std::nullopt, std::nullopt, {}},
                 {b, b == 0 ? std::optional<std::uint64_t>(0) : std::nullopt, std::nullopt, {}}};
      // One entry per join between neighbouring slots, so two slots need one transition and one
      // length.
      p.transitions = {TransitionKind::crossfade};
      p.transition_secs = {0.5};
      p.music = {{0, bed.tracks[0], std::nullopt}};
      job.plan.push_back(p);
    }

  // Must come before the app and the first work_folders() call: TestApp takes its data folder from
  // temp_dir() when built, and both snapshots have to look in the same place. Declared first, it
  // is also destroyed last, after the app is gone.
  const render_test::PrivateTempDir temp;
  render_test::TestApp app;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const auto folders_before = work_folders();
  auto r = run_generation(render_test::ffmpeg_path(), render_test::ffprobe_path(), job, cancel,
                          true, app.handle());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->failed_count, 0u) << (r->errors.empty() ? "" : r->errors[0]);
  ASSERT_EQ(r->total_generated, 4u);
  EXPECT_EQ(app.events().size(), 6u);

  // The pointers refer into r->records, which must stay unchanged while the map is used. Equal
  // names would fall together into one entry, so a size of 4 also proves the names distinct.
  std::map<std::string, const types::CombinationRecord*> by_name;
  for (const auto& rec : r->records) by_name[rec.filename] = &rec;
  ASSERT_EQ(by_name.size(), 4u);
  for (const auto& [name, rec] : by_name) {
    SCOPED_TRACE(name);
    // 1.5 s + 2 s with a 0.5 s crossfade.
    ASSERT_TRUE(rec->total_duration_sec.has_value());
    EXPECT_NEAR(*rec->total_duration_sec, 3.0, 0.1);
    EXPECT_EQ(rec->transitions, std::vector<TransitionKind>{TransitionKind::crossfade});
    EXPECT_EQ(rec->transition_secs, std::vector<double>{0.5});
    ASSERT_EQ(rec->music.size(), 1u);
    // The plan gives the track as a full path; the record holds the bare file name.
    EXPECT_EQ(rec->music[0].track, "music.m4a");
    auto info = ffmpeg::probe::probe_clip(render_test::ffprobe_path(), rec->filepath);
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(info->codec, "h264");
    EXPECT_EQ(info->width, static_cast<std::uint32_t>(W));
    EXPECT_EQ(info->height, static_cast<std::uint32_t>(H));
    EXPECT_DOUBLE_EQ(info->fps, 30.0);
    auto audio = ffmpeg::probe::probe_audio(render_test::ffprobe_path(), rec->filepath);
    ASSERT_TRUE(audio.ok()) << audio.error();
    EXPECT_EQ(audio->codec, "aac");
    // The clip tones are generated at 48000 Hz and the gray clip has no sound, yet the outputs
    // must share one format, 44100 Hz stereo.
    EXPECT_EQ(audio->sample_rate, 44100u);
    EXPECT_EQ(audio->channels, 2u);
    const std::string streams = stream_report(rec->filepath);
    // The cover was supplied as a PNG but is expected as an MJPEG stream flagged as an attached
    // picture.
    EXPECT_NE(streams.find("codec_name=mjpeg"), std::string::npos) << streams;
    EXPECT_NE(streams.find("attached_pic=1"), std::string::npos) << streams;
  }

  // Hook-green.mov with its title over Body-yellow with the red PNG square.
  const std::string first = "Hook-green-Title_Body-yellow-Drawn_0001.mp4";
  // This has to stop the test when the name is missing, because by_name[first] would then insert a
  // null pointer and the next line would follow it.
  ASSERT_TRUE(by_name.count(first)) << by_name.begin()->first;
  const fs::path v1 = by_name[first]->filepath;
  // Frame 15 is 0.5 s in, before the crossfade that runs from 1.0 to 1.5 s, so green is unmixed
  // here. Frame 75 below lies well after it.
  const Frame early = render_test::grab(v1, 15, W, H);
  // Frame::at does no bounds check, so the full 360 x 640 x 3 = 691200 bytes must be there before
  // a pixel is read. A failed grab gives fewer.
  ASSERT_EQ(early.rgb.size(), static_cast<std::size_t>(W * H * 3));
  // The boxed title sits centred at 20 % of the height: most pixels there are
  // box or text, none of the green; left of it and below it the clip shows.
  std::size_t covered = 0, total = 0;
  // Samples 9 rows of 31 points, 279 in total, so at least 252 must be covered. White text has
  // green 255, just 63 away from the clip's 192, which is why the limit is 60; blended glyph edges
  // can fall under it, and the allowed tenth leaves room for them.
  for (int y = H / 5 - 8; y <= H / 5 + 8; y += 2)
    for (int x = W / 2 - 30; x <= W / 2 + 30; x += 2, ++total)
      covered += std::abs(early.at(x, y)[1] - 192) > 60;
  EXPECT_GT(covered * 10, total * 9) << covered << " of " << total;
  EXPECT_TRUE(near(early.at(20, H / 5), {0, 192, 0})) << "green left of the title";
  EXPECT_TRUE(near(early.at(W / 2, H * 3 / 4), {0, 192, 0})) << "green below the title";
  const Frame late = render_test::grab(v1, 75, W, H);  // 2.5 s: inside the yellow clip
  EXPECT_TRUE(near(late.at(80, 440), {255, 0, 0})) << "red square where the PNG has it";
  EXPECT_TRUE(near(late.at(250, 440), {192, 192, 0})) << "yellow elsewhere";

  const std::string captions = "Hook-gray_Body-purple_0004.mp4";
  ASSERT_TRUE(by_name.count(captions));
  const Frame cap = render_test::grab(by_name[captions]->filepath, 75, W, H);
  EXPECT_TRUE(near(cap.at(W / 2, 580), {0, 0, 255})) << "caption bar";
  EXPECT_TRUE(near(cap.at(W / 2, 300), {128, 0, 128})) << "purple above it";
  // The work folder is gone.
  EXPECT_EQ(work_folders(), folders_before);
}

// Debian's ffmpeg has no "coverleft": the custom expression must draw the
// incoming clip covering the outgoing one from the right, 25/50/75 % of the
// width at 25/50/75 % of the transition.
TEST_F(Render, SlideWithoutCoverleftCoversFromTheRight) {
  constexpr int w = 160, h = 96;
  render_test::make_clip(out_, "red.mp4", "red", 2.0, true, w, h);
  render_test::make_clip(out_, "blue.mp4", "blue", 2.0, true, w, h);
  std::vector<ffmpeg::concat::ClipMeta> clips(2);
  clips[0].path = (out_ / "red.mp4").string();
  clips[1].path = (out_ / "blue.mp4").string();
  for (auto& c : clips) {
    c.duration_secs = 2.0;
    c.has_audio = true;
  }
  // 0.4 s = 12 frames from frame 48, so the quarters fall on frames 51, 54, 57.
  const ffmpeg::concat::Joins joins{{TransitionKind::slide}, {0.4}, 0};
  const std::vector<ffmpeg::concat::MusicBed> beds;
  const std::vector<ffmpeg::concat::SoundBed> sounds;
  const fs::path out = out_ / "slide.mp4";
  const ffmpeg::concat::CommandInput in{clips,
                                        out.string(),
                                        w,
                                        h,
                                        types::ScaleMode::fit,
                                        beds,
                                        sounds,
                                        ffmpeg::encoder::VideoEncoder::libx264,
                                        false,
                                        joins,
                                        false};
  auto r = ffmpeg::concat::run_ffmpeg(render_test::ffmpeg_path(), ffmpeg::concat::build_args(in),
                                      std::nullopt, nullptr, out);
  ASSERT_TRUE(r.ok()) << r.error();
  for (const auto& [frame, covered] :
       std::vector<std::pair<int, double>>{{51, 0.25}, {54, 0.5}, {57, 0.75}}) {
    const Frame f = render_test::grab(out, frame, w, h);
    ASSERT_EQ(f.rgb.size(), static_cast<std::size_t>(w * h * 3));
    // With w = 160 the edge stands at x = 120, 80 and 40 for the three frames. Samples are taken 4
    // pixels to either side, and with a wider tolerance, because encoding smears colour across a
    // sharp edge.
    const int edge = static_cast<int>(std::lround(w * (1.0 - covered)));
    // Checking near the top, the middle and near the bottom shows that the edge is upright across
    // the height.
    for (int y : {10, h / 2, h - 10}) {
      EXPECT_TRUE(near(f.at(edge - 4, y), {255, 0, 0}, 60)) << frame << " left of the edge";
      EXPECT_TRUE(near(f.at(edge + 4, y), {0, 0, 255}, 60)) << frame << " right of the edge";
      EXPECT_TRUE(near(f.at(2, y), {255, 0, 0}, 60)) << frame;
      EXPECT_TRUE(near(f.at(w - 3, y), {0, 0, 255}, 60)) << frame;
    }
  }
}

TEST_F(Render, FailedRunReportsItsErrorOutputAndRemovesTheFile) {
  std::vector<ffmpeg::concat::ClipMeta> clips(1);
  clips[0].path = (out_ / "missing.mp4").string();
  clips[0].duration_secs = 1;
  const fs::path out = out_ / "x.mp4";
  // Puts an older file in the way, so that its absence afterwards proves a removal and not merely
  // that nothing was written.
  render_test::write_file(out, "old");
  auto r = ffmpeg::concat::concatenate_clips(render_test::ffmpeg_path(), clips, out, W, H,
                                             types::ScaleMode::fit, {}, {}, nullptr, std::nullopt,
                                             ffmpeg::encoder::VideoEncoder::libx264, false, {});
  ASSERT_FALSE(r.ok());
  // Just the start is compared, since what follows is ffmpeg's own error output, whose wording can
  // differ between builds. The missing input's name is looked for in it separately.
  EXPECT_EQ(r.error().rfind("ffmpeg failed (exit exit status: 1):\n", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("missing.mp4"), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(out));
  // An empty clip list must be refused with its own message instead of an ffmpeg failure.
  auto none = ffmpeg::concat::concatenate_clips(
      render_test::ffmpeg_path(), {}, out, W, H, types::ScaleMode::fit, {}, {}, nullptr,
      std::nullopt, ffmpeg::encoder::VideoEncoder::libx264, false, {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "No clips to concatenate");
  // Here the program itself does not exist, so there is no exit status to report and the message
  // carries the system's error text.
  auto spawn = ffmpeg::concat::run_ffmpeg(out_ / "no-such-ffmpeg", {}, std::nullopt, nullptr, out);
  ASSERT_FALSE(spawn.ok());
  EXPECT_EQ(spawn.error(), "Failed to spawn ffmpeg: No such file or directory");
}

// System error texts stay English whatever locale the toolkit set.
TEST_F(Render, OutputFolderFailureIsEnglishUnderAnyLocale) {
  // A plain file stands where the output's parent folder would have to be, so creating that folder
  // fails with "Not a directory".
  render_test::write_file(out_ / "file", "x");
  std::vector<ffmpeg::concat::ClipMeta> clips(1);
  clips[0].path = (media_ / "green.mp4").string();
  clips[0].duration_secs = 1.5;
  // Copied into a string because the pointer from setlocale may be overwritten by the next call.
  // If the German locale is not available, setlocale returns null and changes nothing, so the skip
  // needs no restoring.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale (scripts/setup)";
  auto r = ffmpeg::concat::concatenate_clips(
      render_test::ffmpeg_path(), clips, out_ / "file" / "x.mp4", W, H, types::ScaleMode::fit, {},
      {}, nullptr, std::nullopt, ffmpeg::encoder::VideoEncoder::libx264, false, {});
  // Restored before the assertions: a failing ASSERT returns from the test at once and would leave
  // German set for the tests that follow in this process.
  std::setlocale(LC_ALL, before.c_str());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to create output directory: Not a directory");
}

// A trim end without a trim start still limits the clip.
TEST_F(Render, TrimEndWithoutStartIsHonoured) {
  // The job has no plan, and its one section with two clips is expected to yield one video per
  // clip.
  types::GenerateConfig job;
  types::Section s;
  s.id = s.name = "S";
  auto c = clip_of(media_ / "yellow.mp4");
  c.trim_end_secs = 1.0;
  auto neg = clip_of(media_ / "yellow.mp4");
  // Taken literally, -2 to 0.5 would be 2.5 s long; the expected 0.5 s shows that the start was
  // raised to 0.
  neg.trim_start_secs = -2;  // counts as 0
  neg.trim_end_secs = 0.5;
  s.clips = {c, neg};
  job.sections = {s};
  job.output_dir = out_.string();
  job.naming_pattern = "t{index}";
  job.target_width = 160;
  job.target_height = 284;
  job.hardware_acceleration = false;
  render_test::TestApp app;
  auto r = run_generation(render_test::ffmpeg_path(), render_test::ffprobe_path(), job,
                          std::make_shared<std::atomic<bool>>(false), false, app.handle());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->total_generated, 2u) << (r->errors.empty() ? "" : r->errors[0]);
  std::map<std::string, double> lengths;
  // A record without a duration becomes -1, which misses the expected lengths and fails the check
  // instead of throwing.
  for (const auto& rec : r->records) lengths[rec.filename] = rec.total_duration_sec.value_or(-1);
  EXPECT_NEAR(lengths["t0001.mp4"], 1.0, 0.1);
  EXPECT_NEAR(lengths["t0002.mp4"], 0.5, 0.1);
}

// Mean loudness in dB of a stretch of a file's sound.
double mean_volume(const fs::path& file, double from, double secs) {
  // volumedetect reports through ffmpeg's log on stderr, so the log level must stay at its
  // default; the fixtures' ffmpeg() helper lowers it to errors and would hide the result. Placed
  // before -i, -ss and -t pick the stretch of the input to read.
  auto out = support::process::run(
      {render_test::ffmpeg_path(),
       {"-hide_banner", "-ss", std::to_string(from), "-t", std::to_string(secs), "-i",
        file.string(), "-af", "volumedetect", "-vn", "-f", "null", "-"}});
  // -200 stands for no reading. It lies far below the thresholds used here, so a check that
  // expects sound fails on it.
  if (!out) return -200;
  const auto at = out->err.find("mean_volume:");
  // Skips the 12 characters of "mean_volume:"; stod then passes over the space and stops before
  // the unit.
  return at == std::string::npos ? -200 : std::stod(out->err.substr(at + 12));
}

// A looped track that starts late in the file wraps around inside its run: the bed
// still ends with its last section, and the next section has only its own silence.
TEST_F(Render, LoopedMusicStartingLateStillEndsWithItsRun) {
  types::GenerateConfig job;
  types::Section a, b;
  a.id = a.name = "A";
  b.id = b.name = "B";
  // Both sections use the silent clip, so the bed is the sole source of sound. Joined by a cut
  // they make 3 s, with section A ending at 1.5 s.
  a.clips = {clip_of(media_ / "gray.mp4")};
  b.clips = {clip_of(media_ / "gray.mp4")};
  types::AudioGroup bed;
  bed.name = "Bed";
  bed.first_section = 0;
  // First and last are the same section, so the bed's run is section A alone.
  bed.last_section = 0;
  bed.tracks = {(media_ / "music.m4a").string()};
  bed.music_volume = 100;
  bed.loop_music = true;
  // Without a fade the tone should hold its level to the end of the run, so the quiet measured
  // afterwards has to come from the bed stopping.
  bed.fade_out = false;
  job.sections = {a, b};
  job.audio_groups = {bed};
  job.output_dir = out_.string();
  job.naming_pattern = "m{index}";
  job.target_width = 160;
  job.target_height = 284;
  job.hardware_acceleration = false;
  types::PlannedCombination p;
  p.slots = {{0, std::nullopt, std::nullopt, {}}, {0, std::nullopt, std::nullopt, {}}};
  p.transitions = {TransitionKind::cut};
  p.transition_secs = {0};
  // 0.8 of the 2 s track: it wraps 0.4 s into the 1.5 s run.
  p.music = {{0, bed.tracks[0], 0.8}};
  // The track starts at 0.8 x 2 s = 1.6 s, plays its last 0.4 s, then starts over and must be cut
  // after 1.1 s more, where the 1.5 s run ends.
  job.plan = {p};
  render_test::TestApp app;
  auto r = run_generation(render_test::ffmpeg_path(), render_test::ffprobe_path(), job,
                          std::make_shared<std::atomic<bool>>(false), false, app.handle());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->total_generated, 1u) << (r->errors.empty() ? "" : r->errors[0]);
  const fs::path video = out_ / r->records.at(0).filename;
  // Measures 0.1 to 1.3 s, which takes in the wrap at 0.4 s. The second stretch, 1.8 to 2.8 s,
  // lies inside section B and begins 0.3 s after the join, clear of any encoder spill from the
  // tone.
  EXPECT_GT(mean_volume(video, 0.1, 1.2), -40);
  EXPECT_LT(mean_volume(video, 1.8, 1.0), -60);
}
