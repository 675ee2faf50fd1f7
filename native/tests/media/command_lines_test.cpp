// The exact command lines of the media tools, seen by a stand-in program that
// notes its arguments, writes the file named last and answers a small report.
#include <gtest/gtest.h>

#include <limits>

#include "commands/recording.hpp"
#include "commands/thumbnail.hpp"
#include "ffmpeg/encoder.hpp"
#include "ffmpeg/local.hpp"
#include "ffmpeg/poster.hpp"
#include "ffmpeg/probe.hpp"
#include "fixture.hpp"

namespace {

using namespace testing_media;
using Args = std::vector<std::string>;

// One script plays both ffmpeg and ffprobe. Each run empties the log first, so seen() returns the
// arguments of the latest run alone.
class CommandLines : public ::testing::Test {
 protected:
  // This must stay the first member: log and tool are initialised from it, in declaration order.
  TempDir dir;
  fs::path log = dir.path() / "args";
  fs::path tool = dir.path() / "tool";
  void SetUp() override {
    // The script writes one argument per line and remembers the last. If that ends in .jpg, .mp4
    // or .m4a it creates the file, as a real conversion would. The JSON is printed on each run, so
    // a probe finds an audio stream lasting 1.5 seconds. Mode 0755 makes the script executable.
    write_file(
        tool,
        "#!/bin/sh\n: > '" + log.string() +
            "'\n"
            "for a; do printf '%s\\n' \"$a\" >> '" +
            log.string() +
            "'; last=$a; done\n"
            "case \"$last\" in *.jpg|*.mp4|*.m4a) echo picture > \"$last\";; esac\n"
            "echo '{\"streams\":[{\"codec_type\":\"audio\"}],\"format\":{\"duration\":\"1.5\"}}'\n",
        fs::perms(0755));
  }
  // Empty arguments survive as empty strings, but an argument containing a newline would come back
  // as two.
  Args seen() {
    Args out;
    std::string text = read_file(log), line;
    for (char c : text) {
      if (c == '\n') {
        out.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return out;
  }
};

TEST_F(CommandLines, Thumbnail) {
  state::AppState app;
  app.ffmpeg_path = tool;
  std::string out = (dir.path() / "t.jpg").string();
  const std::string in = (dir.path() / "in.mp4").string();
  // These arguments are the same in each row; just what stands before them varies. The scale keeps
  // the proportions at width 320 and rounds the height to an even number, so 1920x1080 becomes
  // 320x180.
  const Args tail{"-protocol_whitelist",
                  "file,pipe",
                  "-format_whitelist",
                  ffmpeg::file_formats(in),
                  "-i",
                  "file:" + in,
                  "-vf",
                  "scale=320:-2",
                  "-vframes",
                  "1",
                  "-q:v",
                  "5",
                  "-y",
                  out};
  struct Row {
    std::optional<double> at;
    Args head;
  };
  // A seek is added just for a finite time above zero, written with three decimals: 2.25 becomes
  // 2.250. No time, zero, a negative time, infinity and NaN all start at the beginning. The seek
  // must precede -i to apply to the input.
  for (const Row& r :
       {Row{2.25, {"-ss", "2.250"}}, Row{1.5, {"-ss", "1.500"}}, Row{std::nullopt, {}},
        Row{0.0, {}}, Row{-1.0, {}}, Row{std::numeric_limits<double>::infinity(), {}},
        Row{std::numeric_limits<double>::quiet_NaN(), {}}}) {
    // Removing the picture makes each round produce its own, so an earlier success can't hide a
    // run that wrote nothing.
    fs::remove(out);
    auto done = commands::thumbnail::generate_thumbnail(app, in, out, r.at);
    ASSERT_TRUE(done.ok()) << done.error();
    Args want = r.head;
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(seen(), want);
  }
}

TEST_F(CommandLines, ProbeEmbedTranscodeAndTestEncode) {
  // Inputs are local files only: no name is read as a protocol, and a name that
  // is not absolute never reaches the tool.
  const std::string wav = (dir.path() / "a.wav").string();
  ASSERT_TRUE(ffmpeg::probe::probe_audio(tool, wav).ok());
  EXPECT_EQ(seen(), (Args{"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams",
                          "-protocol_whitelist", "file,pipe", "-format_whitelist",
                          ffmpeg::file_formats(wav), "-i", "file:" + wav}));
  for (const char* name : {"rel/a.wav", "http://127.0.0.1:9/a.wav", "concat:/a.wav|/b.wav"}) {
    // With the log gone, its absence afterwards proves that the tool was never started for the
    // refused name.
    fs::remove(log);
    auto refused = ffmpeg::probe::probe_audio(tool, name);
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_EQ(refused.error(), std::string("Failed to run ffprobe: Use an absolute path: ") + name);
    EXPECT_FALSE(fs::exists(log)) << name;
  }

  std::string video = (dir.path() / "clip_0001.mp4").string();
  write_file(video, "video");
  const std::string cover = (dir.path() / "cover.jpg").string();
  ASSERT_TRUE(ffmpeg::poster::embed_thumbnail(tool, video, cover).ok());
  // The cover is the second input and becomes the second video stream, which counts from zero as
  // v:1; it alone is marked as an attached picture. Streams are copied, not encoded again. Output
  // goes to a temporary name because the video is also being read.
  EXPECT_EQ(seen(), (Args{"-protocol_whitelist",
                          "file,pipe",
                          "-format_whitelist",
                          ffmpeg::file_formats(video),
                          "-i",
                          "file:" + video,
                          "-protocol_whitelist",
                          "file,pipe",
                          "-format_whitelist",
                          ffmpeg::file_formats(cover),
                          "-i",
                          "file:" + cover,
                          "-map",
                          "0",
                          "-map",
                          "1",
                          "-c",
                          "copy",
                          "-c:v:1",
                          "mjpeg",
                          "-disposition:v:1",
                          "attached_pic",
                          "-y",
                          video + ".tmp.mp4"}));
  EXPECT_EQ(read_file(video), "picture\n");  // the temporary file took the video's place

  fs::path out = dir.path() / "rec_1.m4a";
  auto saved = commands::recording::transcode(tool, tool, dir.path() / "rec_1.raw.webm", out);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved->path, out.string());
  EXPECT_EQ(saved->secs, 1.5);
  EXPECT_EQ(seen().back(), "file:" + out.string());  // the probe of the output ran last

  // The trial encodes ten frames of a generated black picture and discards the result, so it needs
  // no file. The script exits with success, which counts as a working encoder.
  EXPECT_TRUE(ffmpeg::encoder::probe(tool, ffmpeg::encoder::VideoEncoder::video_toolbox));
  EXPECT_EQ(seen(),
            (Args{"-hide_banner", "-v", "error", "-f", "lavfi", "-i",
                  "color=black:s=1280x720:r=30:d=1", "-frames:v", "10", "-pix_fmt", "yuv420p",
                  "-c:v", "h264_videotoolbox", "-b:v", "3317760", "-f", "null", "-"}));
}

TEST_F(CommandLines, TranscodeArguments) {
  // The probe would overwrite the log, so the conversion is seen through a tool
  // that fails after noting its arguments.
  fs::path failing = dir.path() / "failing";
  // The text on stderr and the exit status 1 together give the error checked below, which carries
  // nope as its reason.
  write_file(failing,
             "#!/bin/sh\n: > '" + log.string() +
                 "'\n"
                 "for a; do printf '%s\\n' \"$a\" >> '" +
                 log.string() + "'; done\necho nope >&2\nexit 1\n",
             fs::perms(0755));
  const fs::path raw = dir.path() / "in.raw.wav";
  auto r = commands::recording::transcode(failing, tool, raw, "out.m4a");
  EXPECT_EQ(r.error(), "Couldn't save the recording: nope");
  // Loudness normalisation may raise the sample rate, so the filter chain resamples to 48000 again
  // after it. The output name is passed as given, while the input gets the file: prefix.
  EXPECT_EQ(seen(), (Args{"-y", "-protocol_whitelist", "file,pipe", "-format_whitelist",
                          ffmpeg::file_formats(raw.string()), "-i", "file:" + raw.string(), "-vn",
                          "-af", "aresample=48000,loudnorm=I=-16:TP=-1.5:LRA=11,aresample=48000",
                          "-c:a", "aac", "-b:a", "160k", "-ar", "48000", "out.m4a"}));
}

}  // namespace
