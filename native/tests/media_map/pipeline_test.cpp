// The analysis pipeline on media made at test time: speech and silences,
// loudness, scene cuts, the contact sheet, notes, the cache and its key.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "commands/captions.hpp"
#include "fixture.hpp"
#include "support/hash.hpp"
#include "support/json.hpp"
#include "support/process.hpp"

namespace {

using namespace testing_map;
using mm::Span;
using test_common::ffmpeg_bin;
using test_common::ffprobe_bin;
using test_common::TempDir;

// A 160x120 test picture at 10 fps with a tone that is on where `on` says
// (an aevalsrc condition over t), as lossless PCM so that the edges stay put.
fs::path talk(const fs::path& dir, const std::string& name, double seconds, const std::string& on) {
  // The condition sits inside if(), where any nonzero value counts as on, so several between()
  // terms can be added to mean "or". The single quotes keep the commas of the expression from
  // splitting the filter graph.
  return test_common::make_lavfi(
      dir / name, support::fmt("testsrc2=size=160x120:rate=10:duration={}", seconds),
      support::fmt("aevalsrc='if({},0.5*sin(2*PI*440*t),0)':s=16000:d={}", on, seconds),
      {"-c:a", "pcm_s16le"});
}

// A silent video whose picture changes completely at 2 s.
fs::path cut_video(const fs::path& dir) {
  // The two halves last 2 s each, so the clip is 4 s long. The label out0 is what the lavfi input
  // takes as its first output stream.
  return test_common::make_lavfi(dir / "cut.mp4",
                                 "testsrc2=size=160x120:rate=10:duration=2[a];"
                                 "color=c=red:size=160x120:rate=10:duration=2[b];"
                                 "[a][b]concat=n=2:v=1:a=0[out0]",
                                 std::nullopt);
}

// Stages that fail the test when they run; the pipeline's own ffmpeg work stays.
mm::Stages no_recognition(std::vector<mm::Word> words = {}) {
  // Starts from the default stages and replaces two of them. Recognition answers with the given
  // words whatever the sound is; they are captured by value, so the stages can outlive the
  // argument.
  mm::Stages s = mm::default_stages();
  s.transcribe = [words](const mm::Tools&, const std::string&, const std::vector<float>&) {
    return support::Result<std::vector<mm::Word>>(words);
  };
  // With no vision stage the map's screen text, faces and safe bands stay unset, and no note is
  // added for it.
  s.vision = nullptr;
  return s;
}

// The folder must be declared before the tools, because members are initialised in that order and
// the tools' paths start from it. The model file exists from the start, but the tools name no
// model until with_model() is called, so a test chooses between the two paths.
struct Env {
  TempDir dir;
  mm::Tools tools{dir / "maps", std::nullopt, ffmpeg_bin(), ffprobe_bin()};
  Env() { test_common::write_file(dir / "model.bin", "model"); }
  void with_model() { tools.model = dir / "model.bin"; }
};

// The size check returns from this helper only, which keeps the loop from indexing past the
// shorter list; the calling test goes on.
void expect_spans(const std::vector<Span>& got, const std::vector<Span>& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].start, want[i].start, tol) << i;
    EXPECT_NEAR(got[i].end, want[i].end, tol) << i;
  }
}

// Checks the two functions as a pair: the spans found in the samples are passed on to silences_of,
// so an error in the first shows up in both comparisons.
TEST(SpeechActivity, JoinsSplitsAndDrops) {
  // Voiced frames (RMS above 0.004) where `runs` say, in seconds, 16 kHz.
  auto samples = [](double total, std::vector<Span> runs) {
    // The background is 0.001 rather than zero, so quiet frames hold some signal and still fall
    // under the threshold.
    std::vector<float> s(static_cast<std::size_t>(total * 16000), 0.001f);
    // The edges are rounded to whole samples, since a product such as 1.62 * 16000 may land just
    // below the integer and truncation would then lose a sample.
    for (auto r : runs)
      for (auto i = static_cast<std::size_t>(std::lround(r.start * 16000));
           i < static_cast<std::size_t>(std::lround(r.end * 16000)); ++i)
        s[i] = 0.1f;
    return s;
  };
  // The first two cases place the joining limit between 0.3 and 0.4 s. In the third, the blip is
  // 0.6 s after one span and 0.58 s before the next, too far to join either, and the silence runs
  // through it from 1.0 to 2.2. In the fourth, the gaps at the ends are 0.3 and 0.2 s.
  struct Case {
    const char* what;
    std::vector<Span> runs;
    std::vector<Span> speech;
    std::vector<Span> silences;
  } cases[] = {
      {"0.3 s apart: one span", {{0.5, 1.0}, {1.3, 2.0}}, {{0.5, 2.0}}, {{0, 0.5}, {2.0, 3.0}}},
      {"0.4 s apart: two spans",
       {{0.5, 1.0}, {1.4, 2.0}},
       {{0.5, 1.0}, {1.4, 2.0}},
       {{0, 0.5}, {1.0, 1.4}, {2.0, 3.0}}},
      {"a single voiced frame far from speech is dropped",
       {{0.5, 1.0}, {1.6, 1.62}, {2.2, 2.5}},
       {{0.5, 1.0}, {2.2, 2.5}},
       {{0, 0.5}, {1.0, 2.2}, {2.5, 3.0}}},
      {"gaps under 0.35 s make no silence", {{0.3, 2.8}}, {{0.3, 2.8}}, {}},
      {"nothing voiced", {}, {}, {{0, 3.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto speech = mm::speech_spans(samples(3.0, c.runs), 3.0);
    expect_spans(speech, c.speech, 1e-9);
    expect_spans(mm::silences_of(speech, 3.0), c.silences, 1e-9);
  }
  // A last, shorter frame is measured over its own length; ends stop at the duration.
  std::vector<float> tail(16000 + 100, 0.0f);
  // Voiced from sample 12800, which is 0.8 s. The 16100 samples reach 1.00625 s, but the span has
  // to end at the 1.001 s passed as the duration.
  for (std::size_t i = 16000 - 3200; i < tail.size(); ++i) tail[i] = 0.1f;
  expect_spans(mm::speech_spans(tail, 1.001), {{0.8, 1.001}}, 1e-9);
  EXPECT_TRUE(mm::speech_spans({}, 5).empty());
  // The minimum is inclusive: a silence of exactly 0.35 s is kept and one of 0.3 s is not.
  expect_spans(mm::silences_of({}, 0.35), {{0, 0.35}}, 0);
  EXPECT_TRUE(mm::silences_of({}, 0.3).empty());
}

TEST(SceneTimes, ShowinfoLines) {
  const char* out =
      "[Parsed_showinfo_2 @ 0x5] n:   0 pts:  123 pts_time:12.345678 duration:1\n"
      "[Parsed_select_1 @ 0x4] pts_time:3.5\n"
      "[Parsed_showinfo_2 @ 0x5] n:   1 pts:  200 pts_time:20.005 pos: 7 pts_time:1\r\n"
      "[Parsed_showinfo_2 @ 0x5] n:   2 no time here\n"
      "[Parsed_showinfo_2 @ 0x5] n:   3 pts_time:nan\n"
      "[Parsed_showinfo_2 @ 0x5] n:   4 pts_time:inf\n"
      "[Parsed_showinfo_2 @ 0x5] n:   5 pts_time: 7,5\n"
      "[Parsed_showinfo_2 @ 0x5] n:   6 pts_time:   7.125 \n";
  // Three of the eight lines count. The select line is not showinfo's, and a missing time, nan,
  // inf or a decimal comma makes a line be skipped. The first pts_time of a line wins, so the
  // second kept line gives 20.005 and not 1. Times are rounded to two decimals with halves going
  // up: 7.125 becomes 7.13.
  EXPECT_EQ(mm::parse_showinfo_times(out), (std::vector<double>{12.35, 20.01, 7.13}));
  // Scaling comes first so that scenes are compared on small pictures, and showinfo comes last so
  // that it logs only the frames select lets through. The null output discards the pictures; the
  // log is the result.
  EXPECT_EQ(mm::scene_args("in.mp4"),
            (std::vector<std::string>{"-nostdin", "-hide_banner", "-i", "in.mp4", "-an", "-vf",
                                      "scale=160:-2:threads=8,select='gt(scene,0.3)',showinfo",
                                      "-f", "null", "-"}));
  // With the contact sheet in one run: the sheet's options and input (it
  // overwrites), then both outputs.
  auto sheet = mm::sheet_args("in.mp4", mm::sheet_plan(10), "s.jpg");
  // Only the first command's input survives the merge, so the merged commands must all read the
  // same recording.
  EXPECT_EQ(mm::one_decode({sheet, mm::scene_args("in.mp4")}),
            (std::vector<std::string>{"-nostdin", "-hide_banner", "-y", "-i", "in.mp4", "-an",
                                      "-vf", "fps=1/1.000,scale=240:-2,tile=6x2:padding=4:margin=4",
                                      "-frames:v", "1", "-q:v", "5", "s.jpg", "-an", "-vf",
                                      "scale=160:-2:threads=8,select='gt(scene,0.3)',showinfo",
                                      "-f", "null", "-"}));
}

TEST(ContactSheet, Layout) {
  // Up to 24 s there is a tile for each started second: 3.2 s gives 4. Beyond that the count stays
  // at 24 and the step grows: 100 / 24 is 4.1667, printed as 4.167. Columns stop at 6 and rows
  // round up, so 10 tiles need 6x2. Zero, negative and NaN durations still plan one tile.
  const struct {
    double duration;
    double step;
    std::uint64_t tiles, cols, rows;
    const char* filter;
  } cases[] = {
      {10, 1, 10, 6, 2, "fps=1/1.000,scale=240:-2,tile=6x2:padding=4:margin=4"},
      {120, 5, 24, 6, 4, "fps=1/5.000,scale=240:-2,tile=6x4:padding=4:margin=4"},
      {0, 1, 1, 1, 1, "fps=1/1.000,scale=240:-2,tile=1x1:padding=4:margin=4"},
      {3.2, 1, 4, 4, 1, "fps=1/1.000,scale=240:-2,tile=4x1:padding=4:margin=4"},
      {100, 100.0 / 24, 24, 6, 4, "fps=1/4.167,scale=240:-2,tile=6x4:padding=4:margin=4"},
      {std::nan(""), std::nan(""), 1, 1, 1, nullptr},
      {-3, 1, 1, 1, 1, nullptr},
  };
  for (const auto& c : cases) {
    auto p = mm::sheet_plan(c.duration);
    SCOPED_TRACE(c.duration);
    // NaN is not equal even to itself, so the step of that case can't be compared.
    if (!std::isnan(c.step)) {
      EXPECT_EQ(p.step, c.step);
    }
    EXPECT_EQ(p.tiles, c.tiles);
    EXPECT_EQ(p.cols, c.cols);
    EXPECT_EQ(p.rows, c.rows);
    // A null filter marks the cases where only the layout numbers are checked.
    if (c.filter) {
      EXPECT_EQ(mm::sheet_filter(p), c.filter);
    }
  }
}

// Rebuilds the hashed bytes by hand: the path, the size in 8 bytes, the modification time in 16
// and the version in 4, with no separators. The key is the first 20 hex digits of their SHA-256,
// so a change in the order or width of a field changes the key of each recording.
TEST(FileKey, HashOfPathSizeTimeAndVersion) {
  TempDir dir;
  fs::path file = dir / "clip.mp4";
  test_common::write_file(file, "twelve bytes");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  std::string bytes = file.string();
  std::uint64_t size = 12;
  bytes.append(reinterpret_cast<const char*>(&size), 8);  // little-endian machine
  // Nanoseconds are cut, not rounded, to whole milliseconds: 1999999 ns counts as 1 ms.
  unsigned __int128 ms = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1000 +
                         static_cast<unsigned __int128>(st.st_mtim.tv_nsec / 1000000);
  bytes.append(reinterpret_cast<const char*>(&ms), 16);
  // The same number that an analysed map carries as its version. Raising it gives a recording a
  // new key, so a map cached under the old one is no longer found.
  std::uint32_t version = 5;
  bytes.append(reinterpret_cast<const char*>(&version), 4);
  auto key = mm::file_key(file);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(*key, support::hash::sha256_hex(bytes).substr(0, 20));

  // The path is hashed as given and not resolved, so a link to the same file has a key of its own.
  fs::create_symlink(file, dir / "link.mp4");
  auto linked = mm::file_key(dir / "link.mp4");
  ASSERT_TRUE(linked);
  EXPECT_NE(*linked, *key);
  // Path and size stay the same here; the time alone must change the key.
  fs::last_write_time(file, fs::last_write_time(file) - std::chrono::seconds(5));
  EXPECT_NE(*mm::file_key(file), *key);
  // A NUL would end the path early and name the file before it.
  std::string with_nul = file.string() + std::string(1, '\0') + "x";
  // The message repeats the whole name, with the part after the NUL.
  EXPECT_EQ(mm::file_key(fs::path(with_nul)).error(),
            "Can't read " + with_nul + ": Invalid argument");
  EXPECT_EQ(mm::file_key(dir / "none.mp4").error(),
            "Can't read " + (dir / "none.mp4").string() + ": No such file or directory");
}

TEST(Analyze, SpeechSilencesLoudnessAndSheet) {
  Env env;
  // Tone from 0.5 to 2.0 and 2.3 to 3.0 (joined), a 20 ms blip at 3.5, and 4.0 to 5.5.
  auto clip = talk(env.dir.path(), "talk.mkv", 6,
                   "between(t,0.5,2)+between(t,2.3,3)+between(t,3.5,3.52)+between(t,4,5.5)");
  // The tools name no model here, which is why the words end up unset and the note about the model
  // appears.
  auto map = mm::analyze(env.tools, clip, no_recognition());
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(map->version, 5u);
  EXPECT_EQ(map->path, clip.string());
  EXPECT_EQ(map->key, *mm::file_key(clip));
  EXPECT_NEAR(map->duration, 6, 0.05);
  EXPECT_EQ(map->width, 160u);
  EXPECT_EQ(map->height, 120u);
  EXPECT_EQ(map->fps, 10);
  EXPECT_TRUE(map->has_audio);
  // The tolerance is just over one 20 ms frame, because a span's edges fall on frame borders and
  // not on the tone's own edges.
  expect_spans(map->speech, {{0.5, 3.0}, {4.0, 5.5}}, 0.021);
  // The blip at 3.5 s leaves the silence from 3 to 4 s whole. The wider tolerance allows for the
  // last end, which follows the probed duration.
  expect_spans(map->silences, {{0, 0.5}, {3.0, 4.0}, {5.5, 6.0}}, 0.05);
  ASSERT_TRUE(map->loudness);
  ASSERT_TRUE(map->loudness->lufs);
  EXPECT_GT(*map->loudness->lufs, -20);
  ASSERT_TRUE(map->loudness->peak_db);
  // 20 * log10(0.5) is about -6.02 dB.
  EXPECT_NEAR(*map->loudness->peak_db, -6, 1);  // 0.5 of full scale
  // Unset is not the same as empty: the cache treats a map without words as out of date once a
  // model is there.
  EXPECT_FALSE(map->words);
  EXPECT_TRUE(map->sentences.empty() && map->takes.empty());
  EXPECT_EQ(map->notes, (std::vector<std::string>{
                            "Words, sentences and takes need the speech model: ask the user to "
                            "turn on Captions once in Montavo (it downloads the model), then "
                            "analyse again."}));
  EXPECT_FALSE(map->screen_text || map->faces || map->safe_bands);
  // The sheet: 6 tiles of 240x180 in one row, 4 px apart and from the edges.
  ASSERT_TRUE(map->sheet);
  fs::path folder = env.tools.maps / map->key;
  EXPECT_EQ(map->sheet->path, (folder / "sheet.jpg").string());
  EXPECT_EQ(map->sheet->cols, 6u);
  EXPECT_EQ(map->sheet->times, (std::vector<double>{0, 1, 2, 3, 4, 5}));
  auto probe = test_common::run_ok(
      ffprobe_bin(),
      {"-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", map->sheet->path});
  // Six tiles of 240, five gaps of 4 and two margins of 4 make 1468; one row of 180 and two
  // margins make 188.
  EXPECT_EQ(probe.out, "1468,188\n");
  // What was written is what was answered.
  EXPECT_EQ(test_common::read_file(folder / "map.json"), mm::write_map(*map));
}

// The map is what the stages give when each runs alone with its own command
// line, written out here: scene times, the sheet's bytes, loudness, speech.
// The short recording's sheet is finished at the end of the file, the long
// one's before it.
TEST(Analyze, SameMapAsTheStagesRunOneByOne) {
  // Three pictures of 3 s make 9 s and 9 tiles, which leave a 6x2 grid partly empty until the
  // input ends. Three of 9 s make 27 s, over the limit of 24 tiles, so the step is 27 / 24 = 1.125
  // and the grid fills up.
  const struct {
    int part;  // seconds of each of the three pictures
    const char* sheet_filter;
    std::size_t tiles;
  } cases[] = {
      {3, "fps=1/1.000,scale=240:-2,tile=6x2:padding=4:margin=4", 9},
      {9, "fps=1/1.125,scale=240:-2,tile=6x4:padding=4:margin=4", 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    Env env;
    // Portrait H.264 with AAC, bigger than the scene and sheet widths, with two
    // hard cuts, moving pictures and speech-like bursts of tone.
    auto clip = test_common::make_lavfi(
        env.dir / "talk.mp4",
        support::fmt("testsrc2=size=360x640:rate=15:duration={}[a];mandelbrot=size=360x640:"
                     "rate=15,trim=duration={}[b];smptehdbars=size=360x640:rate=15:duration={}"
                     "[c];[a][b][c]concat=n=3:v=1:a=0[out0]",
                     c.part, c.part, c.part),
        support::fmt("aevalsrc='if(lt(mod(t,1.3),0.8),0.3*sin(2*PI*(220+40*t)*t),0)':s=48000:d={}",
                     3 * c.part));
    auto map = mm::analyze(env.tools, clip, no_recognition());
    ASSERT_TRUE(map) << map.error();
    const std::string path = clip.string();

    auto pcm = support::process::run({ffmpeg_bin(),
                                      {"-nostdin", "-v", "error", "-i", path, "-map", "0:a:0",
                                       "-vn", "-ac", "1", "-ar", "16000", "-f", "f32le", "-"}});
    ASSERT_TRUE(pcm && pcm->status.success());
    // The output is raw 4-byte floats. They are copied into a float vector rather than read in
    // place through a cast pointer, which would break the aliasing rules.
    std::vector<float> samples(pcm->out.size() / sizeof(float));
    std::memcpy(samples.data(), pcm->out.data(), samples.size() * sizeof(float));
    auto speech = mm::speech_spans(samples, map->duration);
    // A burst of 0.8 s starts every 1.3 s, and the 0.5 s pauses are too long to be joined. The
    // shorter clip of 9 s has seven starts.
    EXPECT_GE(speech.size(), 6u);
    EXPECT_EQ(support::json::write(map->speech), support::json::write(speech));
    EXPECT_EQ(support::json::write(map->silences),
              support::json::write(mm::silences_of(speech, map->duration)));

    // ebur128 prints its summary to the error stream at the info level, so this run must not lower
    // the log level as the sound decode above does.
    auto loud = test_common::run_ok(
        ffmpeg_bin(), {"-nostdin", "-hide_banner", "-nostats", "-i", path, "-map", "0:a:0", "-af",
                       "ebur128=peak=true", "-f", "null", "-"});
    ASSERT_TRUE(map->loudness && map->loudness->lufs);
    EXPECT_EQ(support::json::write(*map->loudness),
              support::json::write(mm::parse_loudness(loud.err)));

    // The filter here has no thread option, unlike the pipeline's own; the times must come out the
    // same either way.
    auto scenes = test_common::run_ok(
        ffmpeg_bin(), {"-nostdin", "-hide_banner", "-i", path, "-an", "-vf",
                       "scale=160:-2,select='gt(scene,0.3)',showinfo", "-f", "null", "-"});
    EXPECT_EQ(map->scenes, mm::parse_showinfo_times(scenes.err));
    // The cuts lie where the pictures meet: 3 and 6 s for the short clip, 9 and 18 s for the long
    // one.
    EXPECT_EQ(map->scenes, (std::vector<double>{1.0 * c.part, 2.0 * c.part}));

    // Written outside the maps folder, so it can't replace the sheet it is compared with.
    fs::path sheet = env.dir / "sheet_alone.jpg";
    test_common::run_ok(ffmpeg_bin(),
                        {"-nostdin", "-hide_banner", "-y", "-i", path, "-an", "-vf", c.sheet_filter,
                         "-frames:v", "1", "-q:v", "5", sheet.string()});
    ASSERT_TRUE(map->sheet);
    EXPECT_EQ(map->sheet->times.size(), c.tiles);
    EXPECT_EQ(map->sheet->cols, 6u);
    std::string want = test_common::read_file(sheet);
    // Without a minimum size, two empty files would pass as equal.
    EXPECT_GT(want.size(), 1000u);
    // Compared inside EXPECT_TRUE so that a failure prints the message and not the bytes of two
    // JPEGs.
    EXPECT_TRUE(test_common::read_file(map->sheet->path) == want) << "the sheet's picture changed";
    EXPECT_EQ(map->notes.size(), 1u);  // the speech-model note alone
  }
}

TEST(Analyze, SilentVideoWithOneHardCut) {
  Env env;
  env.with_model();
  auto clip = cut_video(env.dir.path());
  mm::Stages stages = no_recognition();
  // ADD_FAILURE records the failure without leaving the function, so the stage still has to return
  // a result.
  stages.transcribe = [](const mm::Tools&, const std::string&, const std::vector<float>&) {
    ADD_FAILURE() << "no sound, no recognition";
    return support::Result<std::vector<mm::Word>>(std::vector<mm::Word>{});
  };
  auto map = mm::analyze(env.tools, clip, stages);
  ASSERT_TRUE(map) << map.error();
  EXPECT_FALSE(map->has_audio);
  EXPECT_TRUE(map->speech.empty());
  // One silence covers the whole recording. The tolerance can be zero because the expected end is
  // the map's own duration.
  expect_spans(map->silences, {{0, map->duration}}, 0);
  EXPECT_FALSE(map->loudness);
  EXPECT_FALSE(map->words);  // even with a model
  EXPECT_EQ(map->scenes, (std::vector<double>{2.0}));
  EXPECT_EQ(map->notes, (std::vector<std::string>{"No audio track: no speech, words or takes."}));
  EXPECT_EQ(map->sheet->times, (std::vector<double>{0, 1, 2, 3}));
  EXPECT_EQ(map->sheet->cols, 4u);
}

TEST(Analyze, WordsSentencesAndTakesAroundTheCut) {
  Env env;
  env.with_model();
  // Sound all through, a picture cut at 2 s between two attempts at one line.
  auto clip = test_common::make_lavfi(
      env.dir / "cut_talk.mkv",
      "testsrc2=size=160x120:rate=10:duration=2[a];color=c=red:size=160x120:rate=10:"
      "duration=2[b];[a][b]concat=n=2:v=1:a=0[out0]",
      "aevalsrc='0.5*sin(2*PI*440*t)':s=16000:d=4", {"-c:a", "pcm_s16le"});
  // The words come from here and not from the tone. The first has spaces to trim, the fifth is
  // blank, and the last is a spoken "cut" right after the second attempt.
  std::vector<mm::Word> words{{" Hook ", 0.1, 0.3},  {"one.", 0.35, 0.5}, {"Hello", 0.7, 1.0},
                              {"there.", 1.05, 1.5}, {"  ", 1.6, 1.7},    {"Hello", 2.2, 2.5},
                              {"there", 2.55, 2.9},  {"cut", 3.0, 3.2}};
  auto map = mm::analyze(env.tools, clip, no_recognition(words));
  ASSERT_TRUE(map) << map.error();
  ASSERT_TRUE(map->words);
  ASSERT_EQ(map->words->size(), 7u);  // the blank one dropped
  EXPECT_EQ((*map->words)[0].t, "Hook");
  EXPECT_EQ(map->sentences.size(), 3u);
  EXPECT_EQ(map->scenes, (std::vector<double>{2.0}));
  // Three sentences give two takes: the opening "Hook one." is no take of its own but becomes the
  // section hint of the first.
  ASSERT_EQ(map->takes.size(), 2u);
  EXPECT_EQ(map->takes[0].text, "Hello there.");
  EXPECT_EQ(map->takes[0].section_hint, "Hook");
  EXPECT_EQ(map->takes[0].group, "g1");
  EXPECT_TRUE(map->takes[0].best_in_group);
  // The spoken "cut" is left out of the text and marks the take as discarded, yet the take stays
  // in the group of the attempt it repeats.
  EXPECT_EQ(map->takes[1].text, "Hello there");
  EXPECT_TRUE(map->takes[1].discarded);
  EXPECT_EQ(map->takes[1].group, "g1");
  EXPECT_TRUE(map->notes.empty());
  EXPECT_TRUE(mm::consistent(*map, env.tools.maps / map->key));
}

TEST(Analyze, NotesInStageOrder) {
  Env env;
  // An ffmpeg that fails scene detection and the contact sheet, each with its
  // own last line, and runs everything else.
  fs::path wrapper = env.dir / "ffmpeg";
  // The script matches against the whole command line. A run with both showinfo and tile= takes
  // the first branch and prints "scene broke", so the sheet's wordless failure must come from a
  // run of the sheet alone. With nothing printed, the note falls back to "ffmpeg failed". Using
  // exec hands the real program's output and exit status straight to the caller.
  test_common::write_file(wrapper,
                          "#!/bin/sh\n"
                          "case \"$*\" in\n"
                          "  *showinfo*) printf 'scene 1\\nscene broke\\n' >&2; exit 1;;\n"
                          "  *tile=*) exit 1;;\n"
                          "esac\n"
                          "exec '" +
                              ffmpeg_bin().string() + "' \"$@\"\n");
  fs::permissions(wrapper, fs::perms(0755));
  env.tools.ffmpeg = wrapper;
  auto clip = talk(env.dir.path(), "talk.mkv", 2, "between(t,0.2,1.5)");
  mm::Stages stages = no_recognition();
  // An error from this stage becomes a note, unlike an error from decoding or recognition, which
  // ends the analysis.
  stages.vision = [](const fs::path&, const std::string&, const fs::path&, double) {
    return support::Result<agent::vision::Layers>(support::error("Vision failed: boom"));
  };
  auto map = mm::analyze(env.tools, clip, stages);
  ASSERT_TRUE(map) << map.error();
  // The order is speech, scenes, sheet, then on-screen content.
  EXPECT_EQ(map->notes,
            (std::vector<std::string>{
                "Words, sentences and takes need the speech model: ask the user to turn on "
                "Captions once in Montavo (it downloads the model), then analyse again.",
                "Scene detection failed: scene broke", "Contact sheet failed: ffmpeg failed",
                "On-screen text and faces failed: Vision failed: boom"}));
  EXPECT_TRUE(map->scenes.empty());
  EXPECT_FALSE(map->sheet || map->screen_text || map->faces || map->safe_bands);
  EXPECT_EQ(map->speech.size(), 1u);  // the other stages still ran
}

TEST(Analyze, OnScreenStageFillsTextFacesAndBands) {
  Env env;
  auto clip = cut_video(env.dir.path());
  mm::Stages stages = no_recognition();
  stages.vision = [](const fs::path&, const std::string&, const fs::path& folder, double) {
    // The folder must exist before the stage runs, since the stage is given it as a place to work
    // in.
    EXPECT_TRUE(fs::is_directory(folder));
    agent::vision::Layers l;
    // The face covers 30 to 50 percent of the height, and the bands keep 2 percent away from it:
    // one ends at 28 and the next starts at 52.
    l.faces.push_back({{0.3, 0.3, 0.5, 0.5}, 0, 2});
    return support::Result<agent::vision::Layers>(std::move(l));
  };
  auto map = mm::analyze(env.tools, clip, stages);
  ASSERT_TRUE(map) << map.error();
  ASSERT_TRUE(map->screen_text && map->faces && map->safe_bands);
  // Held but empty: the scan ran and found no text, which differs from not having scanned.
  EXPECT_TRUE(map->screen_text->empty());
  EXPECT_EQ(map->faces->size(), 1u);
  ASSERT_EQ(map->safe_bands->size(), 2u);
  EXPECT_EQ((*map->safe_bands)[0].y1, 28);
  EXPECT_EQ((*map->safe_bands)[1].y0, 52);
}

TEST(Analyze, CacheHitRunsNothing) {
  Env env;
  auto clip = talk(env.dir.path(), "talk.mkv", 2, "between(t,0.2,1.5)");
  auto first = mm::analyze(env.tools, clip, no_recognition());
  ASSERT_TRUE(first) << first.error();
  // Same maps folder, but both programs are paths that don't exist, so an attempt to probe or
  // decode would fail instead of passing unnoticed.
  mm::Tools cold = env.tools;
  cold.ffmpeg = env.dir / "no-ffmpeg";
  cold.ffprobe = env.dir / "no-ffprobe";
  mm::Stages none;
  none.read_pcm = [](const fs::path&, const std::string&) {
    ADD_FAILURE() << "decoded again";
    return support::Result<std::vector<float>>(std::vector<float>{});
  };
  auto again = mm::analyze(cold, clip, none);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(mm::write_map(*again), mm::write_map(*first));
  // With a model now there, the map without words is made again.
  cold.model = env.dir / "model.bin";
  // The error from ffprobe is the proof that the cached map was passed over and a new analysis
  // began.
  EXPECT_EQ(mm::analyze(cold, clip, none).error(),
            "Failed to run ffprobe: No such file or directory");
  // A changed recording gets a new key and a fresh analysis.
  fs::last_write_time(clip, fs::last_write_time(clip) - std::chrono::seconds(3));
  // The model is taken away again so that only the changed time can explain the miss.
  cold.model.reset();
  EXPECT_FALSE(mm::analyze(cold, clip, none));
}

TEST(Analyze, Failures) {
  Env env;
  auto clip = talk(env.dir.path(), "talk.mkv", 1, "1");
  // map.json cannot be written although every stage worked.
  fs::create_directories(env.tools.maps / *mm::file_key(clip) / "map.json");
  // A folder stands where map.json belongs, so there is no cached map to read and the finished one
  // can't be written.
  auto r = mm::analyze(env.tools, clip, no_recognition());
  EXPECT_EQ(r.error(), "Can't write the map: Is a directory");
  // The cache folder cannot be made.
  Env blocked;
  // A plain file in place of the maps folder makes creating a folder under it fail.
  test_common::write_file(blocked.tools.maps, "a file");
  EXPECT_EQ(
      mm::analyze(blocked.tools, clip, no_recognition()).error(),
      "Can't create " + (blocked.tools.maps / *mm::file_key(clip)).string() + ": Not a directory");
  // Probe, decode and recognition errors end the analysis unchanged.
  EXPECT_EQ(mm::analyze(env.tools, env.dir / "none.mp4", no_recognition()).error(),
            "ffprobe failed: ");
  auto stages = no_recognition();
  stages.read_pcm = [](const fs::path&, const std::string&) {
    return support::Result<std::vector<float>>(
        support::error("Could not read the clip's sound: x"));
  };
  // A new maps folder, so nothing left from the calls above plays a part. The clip still belongs
  // to the first Env, which lives until the end of the test.
  Env fresh;
  EXPECT_EQ(mm::analyze(fresh.tools, clip, stages).error(), "Could not read the clip's sound: x");
  // Recognition counts only when a model is set, so its error can't be reached without this.
  fresh.with_model();
  stages = no_recognition();
  stages.transcribe = [](const mm::Tools&, const std::string&, const std::vector<float>&) {
    return support::Result<std::vector<mm::Word>>(support::error("The app is quitting"));
  };
  EXPECT_EQ(mm::analyze(fresh.tools, clip, stages).error(), "The app is quitting");
  // A failed analysis leaves no map behind, or the next call could take it for a cache hit.
  EXPECT_FALSE(fs::exists(fresh.tools.maps / *mm::file_key(clip) / "map.json"));
}

TEST(FrameJpg, OneFrameAtTheWidth) {
  TempDir dir;
  auto clip = cut_video(dir.path());
  fs::path out = dir / "frame.jpg";
  // A value of -1 before the output path is accepted and still gives a picture. The height follows
  // from the width: 160x120 at width 80 is 80x60.
  ASSERT_TRUE(mm::frame_jpg(ffmpeg_bin(), clip.string(), 80, -1, out));
  auto probe = test_common::run_ok(
      ffprobe_bin(),
      {"-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", out.string()});
  EXPECT_EQ(probe.out, "80,60\n");
  // The picture from the first call is still at the output path, so the failure is judged by the
  // result and not by a missing file.
  auto missing = mm::frame_jpg(ffmpeg_bin(), (dir / "none.mp4").string(), 80, 1, out);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos);
}

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

// A recogniser that says "Hello there." and notes when it ran.
class Scripted : public commands::captions::Recognizer {
 public:
  // The pointer is borrowed, so the counter must outlive the recogniser. It is atomic because the
  // analysis runs on another thread than the test.
  explicit Scripted(std::atomic<Clock::rep>* ran) : ran_(ran) {}
  support::Result<std::vector<commands::captions::RawSegment>> recognize(
      std::span<const float>, const std::atomic<bool>&) override {
    ran_->store(Clock::now().time_since_epoch().count());
    // The leading spaces stay in, as the words in the map are expected without them.
    return std::vector<commands::captions::RawSegment>{{std::nullopt, " Hello", 50, 100, 0.0f},
                                                       {std::nullopt, " there.", 110, 150, 0.0f}};
  }

 private:
  std::atomic<Clock::rep>* ran_;
};

// Holds the recognition lock while an analysis with the default stages runs on a second thread,
// then compares the moment of release with the moment the recogniser ran.
TEST(Analyze, DefaultStagesWaitForTheRecognitionLock) {
  Env env;
  env.with_model();
  // An ffmpeg that notes its runs: the sound is decoded once, for speech
  // activity and words alike.
  fs::path wrapper = env.dir / "ffmpeg";
  fs::path runs = env.dir / "runs.txt";
  // Each run appends its arguments as one line, then exec turns the script into the real program,
  // so the analysis works as usual while the log grows.
  test_common::write_file(wrapper, "#!/bin/sh\necho \"$*\" >> '" + runs.string() + "'\nexec '" +
                                       ffmpeg_bin().string() + "' \"$@\"\n");
  fs::permissions(wrapper, fs::perms(0755));
  env.tools.ffmpeg = wrapper;
  auto clip = talk(env.dir.path(), "talk.mkv", 2, "between(t,0.2,1.8)");
  // Zero means the recogniser never ran, and that also fails the comparison with the release time
  // below.
  std::atomic<Clock::rep> ran{0};
  // The captions module keeps its state for the whole process, so it is reset before and after to
  // keep tests from affecting each other.
  commands::captions::reset_for_tests();
  // The loader ignores the path, so the model file's dummy content is never parsed. The lambda
  // refers to a local variable and must be removed before the test returns.
  commands::captions::set_recognizer_loader(
      [&](const fs::path&) -> support::Result<std::unique_ptr<commands::captions::Recognizer>> {
        return std::unique_ptr<commands::captions::Recognizer>(std::make_unique<Scripted>(&ran));
      });
  Clock::rep released = 0;
  support::Result<mm::MediaMap> map = support::error("not run");
  {
    auto held = commands::captions::lock_recognition();  // a caption transcription runs
    // Only the thread writes the map until join(), and the test reads it only afterwards, so the
    // map needs no lock.
    std::thread analysis([&] { map = mm::analyze(env.tools, clip); });
    // Gives the analysis time to start and get as far as the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Taken before the unlock: taken after it, the time could be later than a recogniser that had
    // waited correctly.
    released = Clock::now().time_since_epoch().count();
    // Must come before join(), or the analysis would wait for the lock and this thread for the
    // analysis, without end.
    held.unlock();
    analysis.join();
  }
  // Placed ahead of the first ASSERT, which may leave the test early and would otherwise keep a
  // loader that refers to dead locals.
  commands::captions::set_recognizer_loader(nullptr);
  commands::captions::reset_for_tests();
  ASSERT_TRUE(map) << map.error();
  EXPECT_GE(ran.load(), released);
  ASSERT_TRUE(map->words);
  std::vector<std::string> texts;
  for (const auto& w : *map->words) texts.push_back(w.t);
  EXPECT_EQ(texts, (std::vector<std::string>{"Hello", "there."}));
  ASSERT_EQ(map->takes.size(), 1u);
  EXPECT_EQ(map->takes[0].text, "Hello there.");
  // The platform's on-screen scan ran and left no frame folder behind.
  EXPECT_TRUE(map->screen_text && map->faces && map->safe_bands);
  // The streamed part is evaluated only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(map->notes.empty()) << map->notes.front();
  EXPECT_FALSE(fs::exists(env.tools.maps / map->key / "vision"));
  auto logged = test_common::read_file(runs);
  std::size_t decodes = 0;
  // The raw sample format appears in the command line of the sound decode, so counting the lines
  // with it counts the decodes.
  for (auto line : support::process::lines(logged)) decodes += line.find("f32le") != line.npos;
  EXPECT_EQ(decodes, 1u) << logged;
}

}  // namespace
