// The media inspection tools on clips made at test time.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "agent/media_map.hpp"
#include "agent/tools/tools.hpp"
#include "common/fixture.hpp"
#include "support/base64.hpp"
#include "tools/window.hpp"

namespace {

using namespace tools_test;
namespace tools = agent::tools;
using support::json::write_value;

using test_common::EnvGuard;

// Width and height from a JPEG's start-of-frame segment; {0, 0} when none.
std::pair<int, int> jpeg_size(const std::string& bytes) {
  // Segments start at byte 2, after the two-byte start marker. The bound keeps `at(8)`, the
  // furthest byte read below, inside the string, so truncated data ends the walk instead of being
  // read past its end.
  for (std::size_t i = 2; i + 9 < bytes.size();) {
    // Each segment must open with 0xFF. Anything else means the walk has lost its place, so it
    // gives up rather than read a size from arbitrary bytes.
    if (static_cast<unsigned char>(bytes[i]) != 0xFF) return {0, 0};
    const unsigned marker = static_cast<unsigned char>(bytes[i + 1]);
    // Big-endian, and the count includes these two length bytes but not the two marker bytes
    // before them.
    const std::size_t length =
        (static_cast<unsigned char>(bytes[i + 2]) << 8) | static_cast<unsigned char>(bytes[i + 3]);
    // 0xC0 to 0xC2 are the baseline, extended and progressive frame headers.
    if (marker >= 0xC0 && marker <= 0xC2) {
      auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
      // The header stores height before width, so the pair is swapped here: width bytes 0x01 0x68
      // give 256 + 104 = 360.
      return {(at(7) << 8) | at(8), (at(5) << 8) | at(6)};
    }
    // The 2 is for the marker itself. It also guarantees progress when the length field is zero.
    i += 2 + length;
  }
  return {0, 0};
}

// Bad base64 records a test failure and gives {0, 0}, so the caller's size checks fail too and the
// test goes on without touching an absent result.
std::pair<int, int> picture_size(const std::string& base64) {
  auto bytes = support::base64::decode(base64);
  EXPECT_TRUE(bytes.ok());
  return bytes ? jpeg_size(*bytes) : std::pair{0, 0};
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// A 3 s clip, 320x180 with sound, in the allowed folder; and a private temp folder.
struct MediaApp : ToolApp {
  // Members initialise in declaration order: this folder must exist before `tmpdir` reads its
  // path, so keep it above.
  test_common::TempDir tmp;
  EnvGuard tmpdir{"TMPDIR", tmp.path().string()};
  fs::path clip =
      test_common::make_lavfi(work / "clip.mp4", "testsrc=size=320x180:rate=25:duration=3",
                              "sine=frequency=440:duration=3", {"-ac", "1"});
};

TEST(Probe, FactsOfAClip) {
  MediaApp app;
  // Run against a real clip, so the figures come from the generated file: its size, rate and
  // length are those in MediaApp's source string.
  auto out = tools::call(app.handle, "probe", args({{"path", app.clip.string()}}));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->value["path"], app.clip.string());
  EXPECT_EQ(out->value["width"], 320);
  EXPECT_EQ(out->value["height"], 180);
  EXPECT_EQ(out->value["codec"], "h264");
  EXPECT_EQ(out->value["has_audio"], true);
  EXPECT_NEAR(out->value["duration_secs"].get<double>(), 3.0, 0.1);
  EXPECT_NEAR(out->value["fps"].get<double>(), 25.0, 1e-9);
  EXPECT_FALSE(out->note);
  // The tool answers without a single call to the app's window.
  EXPECT_TRUE(app.window.calls().empty());

  // A path of the wrong type counts as missing, and a relative path is refused as such before
  // anyone looks for the file.
  struct Case {
    Value args;
    std::string error;
  } cases[] = {
      {Value::object(), "Missing `path`."},
      {args({{"path", 3}}), "Missing `path`."},
      {args({{"path", "clip.mp4"}}), "Use an absolute path: clip.mp4"},
      {args({{"path", (app.work / "none.mp4").string()}}),
       "No such file: " + (app.work / "none.mp4").string()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tools::call(app.handle, "probe", c.args).error(), c.error) << write_value(c.args);
  // ffprobe's own failure, unchanged.
  const fs::path text = app.work / "notes.txt";
  test_common::write_file(text, "not a video");
  // How far ffprobe gets with plain text decides which message appears, so any of the three is
  // accepted.
  auto bad = tools::call(app.handle, "probe", args({{"path", text.string()}}));
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with("ffprobe failed: ") ||
              bad.error() == "No streams in ffprobe output" ||
              bad.error() == "No video stream found")
      << bad.error();
}

TEST(GetFrames, PicturesInOrderWithinTheLimits) {
  MediaApp app;
  const std::string path = app.clip.string();
  // The widths show two different treatments. A positive whole number is clamped to 120–1080, so
  // 50 gives 120 and 2000 gives 1080. An absent width, a fraction-typed one (480.0) or a negative
  // one falls back to 360. Among the times, "two" is skipped, -4 still yields a picture, and an
  // empty list succeeds with none.
  struct Case {
    Value args;
    std::size_t frames;
    int width;
  } cases[] = {
      {args({{"path", path}, {"times", Value::array({1, "two", 2.5})}}), 2, 360},
      {args({{"path", path}, {"times", Value::array({0.5})}, {"width", 2000}}), 1, 1080},
      {args({{"path", path}, {"times", Value::array({0.5})}, {"width", 50}}), 1, 120},
      {args({{"path", path}, {"times", Value::array({0.5})}, {"width", 480.0}}), 1, 360},
      {args({{"path", path}, {"times", Value::array({0.5})}, {"width", -200}}), 1, 360},
      {args({{"path", path}, {"times", Value::array({-4})}, {"width", 240}}), 1, 240},
      {args({{"path", path}, {"times", Value::array()}}), 0, 0},
  };
  for (const auto& c : cases) {
    auto out = tools::call(app.handle, "get_frames", c.args);
    ASSERT_TRUE(out.ok()) << write_value(c.args) << ": " << out.error();
    // The value carries only the count; the pictures themselves travel in `images`.
    EXPECT_EQ(write_value(out->value), support::fmt("{\"frames\":{}}", c.frames));
    ASSERT_EQ(out->images.size(), c.frames);
    for (const auto& image : out->images) {
      auto [w, h] = picture_size(image);
      EXPECT_EQ(w, c.width) << write_value(c.args);
      EXPECT_EQ(h % 2, 0);
      // The source is 320x180 and the division is integral: 360 * 180 / 320 is 202.5, cut to 202.
      // The slack of 2 absorbs that and the rounding to an even height.
      EXPECT_NEAR(h, c.width * 180 / 320, 2);
    }
    // Checked inside the loop so that a leftover is blamed on the call that made it.
    EXPECT_TRUE(entries(app.tmp.path()).empty()) << "left behind after " << write_value(c.args);
  }

  // Fifteen times give the first twelve pictures, in order: the frames differ.
  Value many = Value::array();
  // The times run from 0 to 2.8 s, all within the 3 s clip, so it is the limit of twelve that
  // drops the last three and not the end of the video.
  for (int i = 0; i < 15; ++i) many.push_back(i * 0.2);
  auto out = tools::call(app.handle, "get_frames",
                         args({{"path", path}, {"times", many}, {"width", 120}}));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->images.size(), 12u);
  EXPECT_NE(out->images[0], out->images[11]);
  // Twelve pictures plus one further content entry. This moves from `out`, so it has to stay the
  // last use.
  EXPECT_EQ(std::move(*out).into_result()["content"].size(), 13u);
}

// The first two cases also carry a bad `times`, a string, yet the path error is the one reported:
// the path is checked first. A `times` that is not an array counts as missing.
TEST(GetFrames, ErrorsInTheirOrder) {
  MediaApp app;
  struct Case {
    Value args;
    std::string error;
  } cases[] = {
      {args({{"times", "1"}}), "Missing `path`."},
      {args({{"path", "rel.mp4"}, {"times", "1"}}), "Use an absolute path: rel.mp4"},
      {args({{"path", app.clip.string()}}), "Missing `times`."},
      {args({{"path", app.clip.string()}, {"times", 1}}), "Missing `times`."},
      {args({{"path", app.clip.string()}, {"times", Value::object()}}), "Missing `times`."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tools::call(app.handle, "get_frames", c.args).error(), c.error)
        << write_value(c.args);
}

// A stand-in ffmpeg: a shell script run as the AppState's ffmpeg.
fs::path fake_ffmpeg(const fs::path& dir, const std::string& body) {
  // The name is fixed, so a second call with the same folder replaces the earlier script.
  fs::path p = dir / "ffmpeg";
  test_common::write_file(p, "#!/bin/sh\n" + body);
  // Without the execute bit the script could not be started as a program.
  fs::permissions(p, fs::perms(0755));
  return p;
}

TEST(GetFrames, EachCallHasAPrivateFolderThatGoesOnEveryPath) {
  MediaApp app;
  test_common::TempDir bin(app.root.path());  // outside the watched temp folder
  // The scripts below find the output file with `for last; do :; done`, which leaves the final
  // argument in `$last`. They therefore rely on the output path coming last on ffmpeg's command
  // line.
  const fs::path seen = bin.path() / "seen";
  // Records the folder of its output and its mode, then makes a real picture.
  app.programs().ffmpeg_path = fake_ffmpeg(bin.path(),
                                           "for last; do :; done\nd=$(dirname \"$last\")\n"
                                           "stat -c '%a %n' \"$d\" >> '" +
                                               seen.string() +
                                               "'\n"
                                               "exec '" +
                                               test_common::ffmpeg_bin().string() + "' \"$@\"\n");
  auto out = tools::call(app.handle, "get_frames",
                         args({{"path", app.clip.string()}, {"times", Value::array({1, 2})}}));
  ASSERT_TRUE(out.ok()) << out.error();
  const std::string lines = test_common::read_file(seen);
  // Mode 700 lets only the owner in. Only the first recorded line is compared, and only up to the
  // folder's name prefix.
  EXPECT_TRUE(lines.starts_with("700 " + (app.tmp.path() / "montavo_agent_frames_").string()))
      << lines;
  EXPECT_TRUE(entries(app.tmp.path()).empty());

  // ffmpeg failing on the second picture: its text, and nothing left behind.
  app.programs().ffmpeg_path = fake_ffmpeg(bin.path(),
                                           "for last; do :; done\n"
                                           "if [ -e \"$(dirname \"$last\")/ok\" ]; then echo "
                                           "'first line' >&2; echo 'Broken input' >&2; exit 1; fi\n"
                                           "touch \"$(dirname \"$last\")/ok\"\n"
                                           "exec '" +
                                               test_common::ffmpeg_bin().string() + "' \"$@\"\n");
  // The first run makes a real picture and leaves a file `ok` beside it; the second finds `ok` and
  // fails. This works only because both pictures of one call share a folder.
  auto failed = tools::call(app.handle, "get_frames",
                            args({{"path", app.clip.string()}, {"times", Value::array({1, 2})}}));
  // Just the last line of the error output is reported; "first line" is dropped.
  EXPECT_EQ(failed.error(), "Broken input");
  // The finished first picture and the `ok` file must go as well, not only an empty folder.
  EXPECT_TRUE(entries(app.tmp.path()).empty());

  // A picture that is a link is not followed.
  const fs::path secret = bin.path() / "secret.jpg";
  // The target exists and is readable, so following the link would succeed and return these bytes
  // instead of an error.
  test_common::write_file(secret, "secret bytes");
  app.programs().ffmpeg_path =
      fake_ffmpeg(bin.path(), "for last; do :; done\nln -s '" + secret.string() + "' \"$last\"\n");
  auto linked = tools::call(app.handle, "get_frames",
                            args({{"path", app.clip.string()}, {"times", Value::array({1})}}));
  // ELOOP is what opening a symbolic link gives when following it is forbidden.
  EXPECT_EQ(linked.error(), support::errno_text(ELOOP));
  EXPECT_TRUE(entries(app.tmp.path()).empty());

  // ffmpeg writing no picture at all, and no error: the time and the length.
  app.programs().ffmpeg_path = fake_ffmpeg(bin.path(), "exit 0\n");
  // The script exits with status 0, so success has to be judged by the picture being there and not
  // by the exit status.
  auto nothing = tools::call(app.handle, "get_frames",
                             args({{"path", app.clip.string()}, {"times", Value::array({1.5})}}));
  ASSERT_FALSE(nothing.ok());
  // The message is checked in two halves because the measured length may not be exactly 3: "3.02 s
  // long." would pass too.
  EXPECT_TRUE(nothing.error().starts_with("No picture at 1.5 s: the video is 3"))
      << nothing.error();
  EXPECT_TRUE(nothing.error().ends_with(" s long.")) << nothing.error();
  EXPECT_TRUE(entries(app.tmp.path()).empty());
}

TEST(GetFrames, ATimePastTheEndNamesTheVideosLength) {
  MediaApp app;
  // Made without sound, so the length is that of the pictures alone: 50 frames at 25 a second,
  // exactly 2 s.
  const fs::path clip = test_common::make_lavfi(
      app.work / "two.mp4", "testsrc=size=160x90:rate=25:duration=2", std::nullopt);
  // The time 1 is valid, but one missing picture makes the whole call an error.
  auto out = tools::call(app.handle, "get_frames",
                         args({{"path", clip.string()}, {"times", Value::array({1, 10.25})}}));
  EXPECT_EQ(out.error(), "No picture at 10.25 s: the video is 2 s long.");
  EXPECT_TRUE(entries(app.tmp.path()).empty());
}

TEST(AnalyzeMusic, BeatsOfATrack) {
  MediaApp app;
  // A click every half second: 120 beats per minute.
  const fs::path clicks =
      test_common::make_lavfi(app.work / "clicks.wav", std::nullopt,
                              "aevalsrc='if(lt(mod(t,0.5),0.01),sin(2*PI*1000*t),0)':s=16000:d=8");
  auto out = tools::call(app.handle, "analyze_music", args({{"path", clicks.string()}}));
  ASSERT_TRUE(out.ok()) << out.error();
  std::vector<std::string> keys;
  // Comparing the complete key list catches an added key as well as a missing one.
  for (const auto& [k, _] : out->value.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"beats", "bpm", "confidence", "duration", "first_beat"}));
  EXPECT_NEAR(out->value["duration"].get<double>(), 8.0, 0.05);
  EXPECT_NEAR(out->value["bpm"].get<double>(), 120.0, 1.0);
  // Eight seconds hold 16 clicks, from 0 to 7.5 s; asking for more than 10 leaves room for some to
  // go undetected.
  EXPECT_GT(out->value["beats"].size(), 10u);
  EXPECT_FALSE(out->note);
  EXPECT_TRUE(out->images.empty());

  EXPECT_EQ(tools::call(app.handle, "analyze_music", Value::object()).error(), "Missing `path`.");
  // The analysis' own failure comes back unchanged.
  app.programs().ffmpeg_path = app.work / "no-ffmpeg";
  // The same track was analysed successfully above, so the missing program is the only thing that
  // can fail here.
  auto failed = tools::call(app.handle, "analyze_music", args({{"path", clicks.string()}}));
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().starts_with("Could not run ffmpeg: ")) << failed.error();
}

}  // namespace
