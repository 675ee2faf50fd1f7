// Beat detection: silence and too-short sound as the worked numbers give them,
// click tracks made by ffmpeg at known tempos, the 400-beat limit, decoding.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "agent/music.hpp"
#include "commands/captions.hpp"
#include "common/fixture.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace {

namespace fs = std::filesystem;
using agent::music::Beats;
using test_common::ffmpeg_bin;
using test_common::TempDir;

// A click (10 ms of 1 kHz) every 60 / bpm seconds, as a WAV at 44.1 kHz.
fs::path clicks(const TempDir& dir, double bpm, double secs) {
  fs::path out = dir / support::fmt("clicks_{}.wav", bpm);
  test_common::run_ok(
      ffmpeg_bin(),
      {"-v", "error", "-y", "-f", "lavfi", "-i",
       support::fmt("aevalsrc='if(lt(mod(t,{}),0.01),0.8*sin(2*PI*1000*t),0)':s=44100:d={}",
                    60.0 / bpm, secs),
       out.string()});
  return out;
}

TEST(Beats, SilenceGivesTheFlatCurveResult) {
  std::vector<float> silence(16000 * 10, 0.0f);
  Beats b = agent::music::detect(silence);
  EXPECT_EQ(b.duration, 10);
  EXPECT_EQ(b.bpm, 72.3);  // period 0.96 × 27 = 25.92 frames
  EXPECT_EQ(b.confidence, 0);
  ASSERT_GE(b.beats.size(), 3u);
  EXPECT_EQ(b.beats[0], 0);
  EXPECT_EQ(b.beats[1], 0.829);
  EXPECT_EQ(b.beats[2], 1.659);
  EXPECT_EQ(b.first_beat, 0);
  // Every beat whose time lies below the duration: 10 × 31.25 / 25.92 = 12.06.
  EXPECT_EQ(b.beats.size(), 13u);
  EXPECT_EQ(b.beats.back(), std::round(12 * 25.92 / 31.25 * 1000) / 1000);
}

TEST(Beats, TooShortBelow108Frames) {
  Beats b = agent::music::detect(std::vector<float>(54784, 0.0f));  // 107 chunks
  EXPECT_EQ(b.duration, 3.424);                                     // not rounded
  EXPECT_EQ(b.bpm, 0);
  EXPECT_EQ(b.confidence, 0);
  EXPECT_EQ(b.first_beat, 0);
  EXPECT_TRUE(b.beats.empty());
  Beats unrounded = agent::music::detect(std::vector<float>(12345, 0.0f));
  EXPECT_EQ(unrounded.duration, 12345.0 / 16000);
  // 108 chunks (the last of one sample) are analysed.
  Beats analysed = agent::music::detect(std::vector<float>(54785, 0.0f));
  EXPECT_EQ(analysed.bpm, 72.3);
  EXPECT_EQ(analysed.duration, 3.42);
  EXPECT_FALSE(analysed.beats.empty());
  EXPECT_TRUE(agent::music::detect({}).beats.empty());
}

TEST(Beats, FindsTheTempoOfClickTracks) {
  TempDir dir;
  for (double bpm : {120.0, 100.0, 90.0}) {
    auto b = agent::music::analyze(ffmpeg_bin(), clicks(dir, bpm, 20).string());
    ASSERT_TRUE(b) << b.error();
    EXPECT_NEAR(b->bpm, bpm, 1) << bpm;
    EXPECT_GT(b->confidence, 0.3) << bpm;
    EXPECT_EQ(b->duration, 20);
    // The beats sit on the clicks (within one onset frame), a period apart.
    ASSERT_GT(b->beats.size(), 10u);
    const double period = 60 / bpm;
    for (double t : b->beats) {
      const double off = std::fmod(t, period);
      EXPECT_LT(std::min(off, period - off), 0.05) << bpm << " at " << t;
    }
    EXPECT_EQ(b->first_beat, b->beats.front());
  }
}

TEST(Beats, ALongTrackStopsAt400Beats) {
  TempDir dir;
  auto b = agent::music::analyze(ffmpeg_bin(), clicks(dir, 120, 205).string());  // 410 clicks
  ASSERT_TRUE(b) << b.error();
  ASSERT_EQ(b->beats.size(), 400u);
  EXPECT_LT(b->beats.back(), 205);
  EXPECT_GT(b->beats.back(), 199);
  for (std::size_t i = 1; i < b->beats.size(); ++i) EXPECT_LT(b->beats[i - 1], b->beats[i]);
}

TEST(Beats, DecodeFailuresPassThrough) {
  TempDir dir;
  const std::string missing = (dir / "missing.mp3").string();
  auto b = agent::music::analyze(ffmpeg_bin(), missing);
  ASSERT_FALSE(b);
  auto pcm = commands::captions::read_pcm(ffmpeg_bin(), missing);
  ASSERT_FALSE(pcm);
  EXPECT_EQ(b.error(), pcm.error());
}

TEST(Beats, JsonForms) {
  Beats b{12.5, 120, 0.87, 0.25, {0.25, 0.75}};
  EXPECT_EQ(
      support::json::write(b),
      R"({"duration":12.5,"bpm":120.0,"confidence":0.87,"first_beat":0.25,"beats":[0.25,0.75]})");
  EXPECT_EQ(
      support::json::write_value(support::json::to_value(b)),
      R"({"beats":[0.25,0.75],"bpm":120.0,"confidence":0.87,"duration":12.5,"first_beat":0.25})");
}

}  // namespace
