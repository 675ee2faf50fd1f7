// Decoding a clip's first audio stream to 16 kHz mono samples, and the voice gate.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "commands/captions.hpp"
#include "common/fixture.hpp"

namespace {

namespace fs = std::filesystem;
using commands::captions::read_pcm;
using commands::captions::voiced_frames;
using test_common::ffmpeg_bin;
using test_common::make_lavfi;
using test_common::TempDir;

TEST(ReadPcm, DecodesTheFirstAudioStreamAsMono16kFloats) {
  TempDir dir;
  // Two audio streams: a loud 440 Hz stereo tone first, silence second.
  fs::path clip = dir / "two.mkv";
  // anullsrc has no end of its own, so -t 0.5 is what finishes the file. The two -map options fix
  // the stream order the test depends on, and -ac:a:0 2 makes just the first stream stereo.
  test_common::run_ok(ffmpeg_bin(), {"-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:sample_rate=44100:duration=0.5",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "anullsrc=sample_rate=8000:channel_layout=mono",
                                     "-t",
                                     "0.5",
                                     "-map",
                                     "0:a",
                                     "-map",
                                     "1:a",
                                     "-ac:a:0",
                                     "2",
                                     "-c:a",
                                     "pcm_s16le",
                                     clip.string()});
  auto samples = read_pcm(ffmpeg_bin(), clip.string());
  ASSERT_TRUE(samples) << samples.error();
  // 0.5 s at 16000 samples a second is 8000. The 40 samples of leeway are 2.5 ms, so output left
  // at 44100 Hz (22050 samples) or as interleaved stereo (16000) would fail.
  EXPECT_NEAR(static_cast<double>(samples->size()), 8000.0, 40.0);
  double energy = 0;
  for (float s : *samples) energy += double(s) * s;
  // ffmpeg's sine source has amplitude 1/8: RMS about 0.088, so the first
  // (tone) stream was taken, not the silent one.
  EXPECT_NEAR(std::sqrt(energy / samples->size()), 0.125 / std::sqrt(2.0), 0.01);
}

TEST(ReadPcm, VideoWithSoundAndEmptySound) {
  TempDir dir;
  fs::path video = make_lavfi(dir / "v.mp4", "testsrc=size=64x64:rate=10:duration=1",
                              "sine=frequency=300:duration=1");
  auto samples = read_pcm(ffmpeg_bin(), video.string());
  ASSERT_TRUE(samples) << samples.error();
  // One second is 16000 samples. The leeway of 1100, about 69 ms, is much wider than for the PCM
  // clip above.
  EXPECT_NEAR(static_cast<double>(samples->size()), 16000.0, 1100.0);

  // A WAV with no samples decodes to nothing, which is no failure.
  fs::path empty = dir / "empty.wav";
  test_common::run_ok(ffmpeg_bin(), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                     "anullsrc=sample_rate=16000", "-t", "0", empty.string()});
  // Callers can tell the two outcomes apart: an empty vector is a success, and a clip without an
  // audio stream, tested below, is an error.
  auto none = read_pcm(ffmpeg_bin(), empty.string());
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
}

TEST(ReadPcm, FailuresNameTheStepAndFfmpegsLastLine) {
  TempDir dir;
  // Passing nullopt for the sound leaves the file with a video stream alone.
  fs::path silent =
      make_lavfi(dir / "silent.mp4", "testsrc=size=64x64:rate=10:duration=1", std::nullopt);
  auto no_audio = read_pcm(ffmpeg_bin(), silent.string());
  ASSERT_FALSE(no_audio);
  EXPECT_TRUE(no_audio.error().starts_with("Could not read the clip's sound: "))
      << no_audio.error();
  EXPECT_EQ(no_audio.error().find('\n'), std::string::npos);
  // The last line of ffmpeg's error output, not the first.
  auto r =
      support::process::run({ffmpeg_bin(),
                             {"-nostdin", "-v", "error", "-i", silent.string(), "-map", "0:a:0",
                              "-vn", "-ac", "1", "-ar", "16000", "-f", "f32le", "-"}});
  // The expected text comes from running ffmpeg directly, so the test does not hard-code wording
  // that may differ between ffmpeg versions.
  ASSERT_TRUE(r);
  auto lines = support::process::lines(r->err);
  // lines.back() below needs at least one line.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(no_audio.error(), "Could not read the clip's sound: " + std::string(lines.back()));

  auto missing = read_pcm(ffmpeg_bin(), (dir / "nothing.wav").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Could not read the clip's sound: ")) << missing.error();
  EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();

  // When the program cannot be started there is no ffmpeg output to quote, so the message has
  // another prefix and carries the system's error text.
  auto no_ffmpeg = read_pcm(dir / "no-ffmpeg", silent.string());
  ASSERT_FALSE(no_ffmpeg);
  EXPECT_EQ(no_ffmpeg.error(), "Could not run ffmpeg: No such file or directory");
}

TEST(ReadPcm, IgnoresATrailingPartialSample) {
  TempDir dir;
  // A stand-in "ffmpeg" that writes two floats and three stray bytes.
  fs::path fake = dir / "fake-ffmpeg";
  // The script ignores its arguments, so any clip path will do. Its output is 2 × 4 + 3 = 11
  // bytes, and 11 / 4 gives two whole samples. The backslashes are doubled so that the shell's
  // printf, not the C++ compiler, turns the escapes into bytes.
  test_common::write_file(fake,
                          "#!/bin/sh\nprintf '\\000\\000\\200\\077\\000\\000\\000\\300abc'\n");
  // Without the execute permission the script could not be started as a program.
  fs::permissions(fake, fs::perms(0755));
  auto samples = read_pcm(fake, "/any");
  ASSERT_TRUE(samples) << samples.error();
  EXPECT_EQ(*samples, (std::vector<float>{1.0f, -2.0f}));
}

// At 16 kHz a frame of 320 samples lasts 20 ms. The result holds one flag per frame, counting a
// shorter last one, and none for empty input.
TEST(VoiceGate, FramesOf320SamplesWithRmsAboveTheThreshold) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    std::vector<bool> flags;
  };
  auto constant = [](std::size_t n, float v) { return std::vector<float>(n, v); };
  auto join = [](std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The 330-sample case gives frames of 320 and 10. Averaged over its own 10 samples, the last has
  // RMS 0.005 and is voiced; averaged over 320 it would be 0.005 × √(10/320), about 0.0009, and
  // fall below the 0.004 threshold. The final case uses a negative level to show that the sign
  // does not matter.
  std::vector<Case> cases{
      {"empty", {}, {}},
      {"one loud frame", constant(320, 0.01f), {true}},
      {"at the threshold is not voiced", constant(320, 0.004f), {false}},
      {"short last frame judged on its own samples",
       join(constant(320, 0.0f), constant(10, 0.005f)),
       {false, true}},
      {"quiet then loud", join(constant(640, 0.001f), constant(320, -0.2f)), {false, false, true}},
  };
  // EXPECT with the case name lets the loop go on after a mismatch and says which case failed.
  for (const Case& c : cases) EXPECT_EQ(voiced_frames(c.samples), c.flags) << c.name;
}

}  // namespace
