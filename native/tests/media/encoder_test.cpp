// Encoder table, the test encode and the once-per-process detection. Each test
// runs in a process of its own, so every test starts with nothing detected.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>

#include "ffmpeg/encoder.hpp"
#include "fixture.hpp"
#include "support/log.hpp"

namespace {

using namespace testing_media;
using ffmpeg::encoder::VideoEncoder;

// A wrapper around the real ffmpeg that notes each start in `log`.
fs::path counting_ffmpeg(const fs::path& dir, const fs::path& log) {
  // The file must be called `ffmpeg` and live in the caller's folder, so a test hands its path
  // over just as it would the real program's.
  fs::path script = dir / "ffmpeg";
  // One line is appended before `exec` replaces the shell with the real ffmpeg, so arguments,
  // output and exit status are the real program's own. The paths stand in single quotes, so
  // neither may contain one.
  write_file(script,
             "#!/bin/sh\necho run >> '" + log.string() + "'\nexec '" + ffmpeg_bin().string() +
                 "' \"$@\"\n",
             fs::perms(0755));
  return script;
}

// Each start appends exactly one line, so the number of newlines is the number of starts. The log
// exists only once the wrapper has run.
std::size_t starts(const fs::path& log) {
  std::string text = read_file(log);
  return std::size_t(std::count(text.begin(), text.end(), '\n'));
}

TEST(EncoderArgs, Table) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ffmpeg::encoder::args(VideoEncoder::libx264, 1920, 1080),
            (V{"-c:v", "libx264", "-crf", "23", "-preset", "fast"}));
  // The quality-based settings ignore the picture size, so even 0x0 gives the same list.
  EXPECT_EQ(ffmpeg::encoder::args(VideoEncoder::libx264, 0, 0),
            ffmpeg::encoder::args(VideoEncoder::libx264, 640, 360));
  struct Rate {
    std::uint32_t w, h;
    const char* bits;
  };
  // The bit rate is width * height * 3.6 cut to a whole number, and never under 1000000. 1920 *
  // 1080 * 3.6 is 7464960, while 640 * 360 * 3.6 is 829440 and is raised. 528x528 gives 1003622.4,
  // just over the floor, and 65535x65535 gives a rate that no longer fits in 32 bits.
  for (const Rate& r :
       {Rate{1920, 1080, "7464960"}, Rate{1280, 720, "3317760"}, Rate{640, 360, "1000000"},
        Rate{0, 0, "1000000"}, Rate{528, 528, "1003622"}, Rate{65535, 65535, "15461410410"}})
    EXPECT_EQ(ffmpeg::encoder::args(VideoEncoder::video_toolbox, r.w, r.h),
              (V{"-c:v", "h264_videotoolbox", "-b:v", r.bits}));
  EXPECT_EQ(ffmpeg::encoder::args(VideoEncoder::nvenc, 1, 1),
            (V{"-c:v", "h264_nvenc", "-preset", "p4", "-rc", "vbr", "-cq", "23", "-b:v", "0"}));
  EXPECT_EQ(ffmpeg::encoder::args(VideoEncoder::amf, 1, 1),
            (V{"-c:v", "h264_amf", "-usage", "transcoding", "-quality", "balanced", "-rc", "cqp",
               "-qp_i", "22", "-qp_p", "24"}));
  EXPECT_EQ(
      ffmpeg::encoder::args(VideoEncoder::qsv, 1, 1),
      (V{"-c:v", "h264_qsv", "-preset", "medium", "-global_quality", "23", "-pix_fmt", "nv12"}));

  EXPECT_EQ(support::json::write(ffmpeg::encoder::info(VideoEncoder::libx264)),
            R"j({"id":"libx264","label":"CPU (x264)","hardware":false})j");
  EXPECT_EQ(support::json::write(ffmpeg::encoder::info(VideoEncoder::qsv)),
            R"({"id":"qsv","label":"Intel Quick Sync","hardware":true})");
  EXPECT_EQ(ffmpeg::encoder::label(VideoEncoder::video_toolbox), "Apple VideoToolbox");
  EXPECT_EQ(ffmpeg::encoder::label(VideoEncoder::nvenc), "NVIDIA NVENC");
  EXPECT_EQ(ffmpeg::encoder::label(VideoEncoder::amf), "AMD AMF");
}

TEST(EncoderProbe, RealTestEncodes) {
  // libx264 exists in this ffmpeg, the VideoToolbox encoder does not.
  EXPECT_TRUE(ffmpeg::encoder::probe(ffmpeg_bin(), VideoEncoder::libx264));
  EXPECT_FALSE(ffmpeg::encoder::probe(ffmpeg_bin(), VideoEncoder::video_toolbox));
  TempDir dir;
  // A program that cannot be started counts as an encoder that does not work, not as an error of
  // its own.
  EXPECT_FALSE(ffmpeg::encoder::probe(dir.path() / "no_ffmpeg", VideoEncoder::libx264));
}

TEST(EncoderProbe, AHangingTestEncodeIsAbandonedAtTheLimit) {
  TempDir dir;
  fs::path hang = dir.path() / "ffmpeg";
  // With `exec` the sleep is the started process itself, so ending that process leaves no sleeping
  // child behind.
  write_file(hang, "#!/bin/sh\nexec sleep 30\n", fs::perms(0755));
  std::vector<std::string> logged;
  support::log::set_sink([&](support::log::Level, std::string_view target, std::string_view m) {
    logged.push_back(std::string(target) + ": " + std::string(m));
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(
      ffmpeg::encoder::probe_within(hang, VideoEncoder::video_toolbox, std::chrono::seconds(1)));
  auto took = std::chrono::steady_clock::now() - start;
  // The sink holds a reference to `logged`, so it is taken out before that vector goes away.
  support::log::set_sink({});
  // The lower bound shows the limit was waited for, the upper one that the 30 second sleep was
  // not.
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(
      logged,
      (std::vector<std::string>{"ffmpeg::encoder: Apple VideoToolbox test encode timed out"}));
}

TEST(GetVideoEncoder, DetectsOnceAndAnswersLibx264Here) {
  App app;
  fs::path log = app.data.path() / "starts.log";
  // This has to come before the first command, because the first detection is kept for the rest of
  // the process.
  app.app_state->ffmpeg_path = counting_ffmpeg(app.data.path(), log);

  std::mutex mutex;
  std::vector<std::string> logged;
  support::log::set_sink([&](support::log::Level, std::string_view target, std::string_view m) {
    std::lock_guard lock(mutex);
    logged.push_back(std::string(target) + ": " + std::string(m));
  });
  auto first = app.call("get_video_encoder", "{}");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, R"j({"id":"libx264","label":"CPU (x264)","hardware":false})j");
  EXPECT_EQ(starts(log), 1u);

  auto second = app.call("get_video_encoder", "{}");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(starts(log), 1u);  // no second test encode
  // Later callers get the stored choice whatever path they pass.
  EXPECT_EQ(ffmpeg::encoder::detect(app.data.path() / "elsewhere"), VideoEncoder::libx264);
  EXPECT_EQ(starts(log), 1u);
  support::log::set_sink({});
  // One line for two commands and a direct call: answers from the stored choice log nothing.
  EXPECT_EQ(logged, (std::vector<std::string>{"ffmpeg::encoder: Video encoder: CPU (x264)"}));
}

TEST(GetVideoEncoder, ConcurrentFirstCallersShareOneTestEncode) {
  TempDir dir;
  fs::path log = dir.path() / "starts.log";
  fs::path wrapper = counting_ffmpeg(dir.path(), log);
  std::vector<std::future<VideoEncoder>> callers;
  // `std::launch::async` gives each call a thread of its own. Deferred calls would run one after
  // another inside `get()` and never meet.
  for (int i = 0; i < 4; ++i)
    callers.push_back(
        std::async(std::launch::async, [&] { return ffmpeg::encoder::detect(wrapper); }));
  for (auto& c : callers) EXPECT_EQ(c.get(), VideoEncoder::libx264);
  // Read only after every `get()` has returned, so a late second start would be counted too.
  EXPECT_EQ(starts(log), 1u);
}

}  // namespace
