// Loudness: the ebur128 run of one span and the batched measurement of many.
#include <gtest/gtest.h>

#include <cmath>

#include "agent/media_map.hpp"
#include "commands/audio_info.hpp"
#include "fixture.hpp"

namespace {

using namespace testing_media;
using agent::media_map::loudness_args;
using agent::media_map::loudness_between;
using agent::media_map::parse_loudness;

// ffmpeg's own integrated loudness of a file, read from its summary by hand.
double reference_lufs(const fs::path& file) {
  // The filter reports on stderr, and the null output throws the decoded sound away.
  auto err = run_ok(ffmpeg_bin(), {"-nostdin", "-hide_banner", "-nostats", "-i", file.string(),
                                   "-af", "ebur128", "-f", "null", "-"})
                 .err;
  // The filter also writes "I:" in its running measurements, so the search for the value starts at
  // the last summary and not at the top of the output.
  auto summary = err.rfind("Integrated loudness:");
  auto at = err.find("I:", summary);
  EXPECT_NE(at, std::string::npos) << err;
  // The 2 steps over "I:". strtod then skips the blanks and stops at " LUFS".
  return std::strtod(err.c_str() + at + 2, nullptr);
}

TEST(LoudnessArgs, SpanForms) {
  using V = std::vector<std::string>;
  const V tail{"-i", "a.wav", "-map", "0:a:0", "-af", "ebur128=peak=true", "-f", "null", "-"};
  // Puts the span options between the fixed head and `-i`. Options before `-i` act on the input,
  // so ffmpeg seeks in the file instead of measuring sound it should skip.
  auto with = [&](V head) {
    V all{"-nostdin", "-hide_banner", "-nostats"};
    all.insert(all.end(), head.begin(), head.end());
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  EXPECT_EQ(loudness_args("a.wav", 0, std::nullopt), with({}));
  // A negative start counts as 0: the length is 1.000, not the 3.000 that 1 - (-2) would give, and
  // there is no `-ss`.
  EXPECT_EQ(loudness_args("a.wav", -2, 1.0), with({"-t", "1.000"}));
  // ffmpeg is given a length and not an end: 3.5 - 1.25 is 2.250.
  EXPECT_EQ(loudness_args("a.wav", 1.25, 3.5), with({"-ss", "1.250", "-t", "2.250"}));
  // An end before the start still asks for 0.050 seconds, so the length is never zero or negative.
  EXPECT_EQ(loudness_args("a.wav", 3, 2.0), with({"-ss", "3.000", "-t", "0.050"}));
  EXPECT_EQ(loudness_args("a.wav", 0.5, std::nullopt), with({"-ss", "0.500"}));
}

TEST(ParseLoudness, LastSummaryCounts) {
  // Two summaries with different values, the second with CRLF line ends and a threshold line whose
  // number must not be taken for the loudness.
  const char* two_blocks =
      "[Parsed_ebur128_0 @ 0x1] Summary:\n\n  Integrated loudness:\n    I:         -30.0 LUFS\n"
      "  True peak:\n    Peak:       -9.0 dBFS\n"
      "[Parsed_ebur128_0 @ 0x2] Summary:\r\n\r\n  Integrated loudness:\r\n    I:         -23.4 "
      "LUFS\r\n"
      "    Threshold: -33.5 LUFS\r\n  True peak:\r\n    Peak:       -3.2 dBFS\r\n";
  auto l = parse_loudness(two_blocks);
  EXPECT_EQ(l.lufs, -23.4);
  EXPECT_EQ(l.peak_db, -3.2);

  auto silent = parse_loudness("Summary:\n  I:  -70.0 LUFS\n  Peak: -inf dBFS\n");
  EXPECT_EQ(silent.lufs, std::nullopt);  // -70 is ffmpeg's silence
  EXPECT_EQ(silent.peak_db, std::nullopt);  // no number, as "nan" and "inf" are none
  auto odd = parse_loudness("Summary:\n  I: nan LUFS\n  I: inf\n  Peak: +inf dBFS\n");
  EXPECT_FALSE(odd.lufs || odd.peak_db);
  // A very quiet but real reading is kept, as only ffmpeg's silence value counts as none.
  EXPECT_EQ(parse_loudness("Summary:\n  I: -68.9 LUFS\n").lufs, -68.9);
  // A label whose word is no number is passed over for a later one.
  EXPECT_EQ(parse_loudness("Summary:\n  I: n/a\n  I: -20.5 LUFS\n").lufs, -20.5);
  // No summary: the whole output is read.
  EXPECT_EQ(parse_loudness("  I: -12.0 LUFS\n").lufs, -12.0);
  EXPECT_EQ(parse_loudness("nothing here").lufs, std::nullopt);
}

TEST(LoudnessBetween, AgreesWithFfmpegsOwnMeter) {
  TempDir dir;
  auto loud = Media::tone(dir.path(), "loud.wav", 1.0, "0.5");
  auto quiet = Media::tone(dir.path(), "quiet.wav", 1.0, "-20dB");
  for (const fs::path& f : {loud, quiet}) {
    auto l = loudness_between(ffmpeg_bin(), f.string(), 0, std::nullopt);
    ASSERT_TRUE(l.lufs.has_value()) << f;
    EXPECT_NEAR(*l.lufs, reference_lufs(f), 0.05) << f;
    ASSERT_TRUE(l.peak_db.has_value());
    // A tone at half volume or less peaks near or below full scale, so a larger figure would mean
    // the wrong number was read.
    EXPECT_LT(*l.peak_db, 0.5);
  }
  // A failed run gives no values and no error, so callers see a missing file the same way as one
  // without sound.
  auto none =
      loudness_between(ffmpeg_bin(), (dir.path() / "missing.wav").string(), 0, std::nullopt);
  EXPECT_FALSE(none.lufs || none.peak_db);
  auto silent = Media::video(dir.path(), "silent.mp4", "160x284", false);  // no audio stream
  auto no_audio = loudness_between(ffmpeg_bin(), silent.string(), 0, std::nullopt);
  EXPECT_FALSE(no_audio.lufs || no_audio.peak_db);
  EXPECT_FALSE(loudness_between(dir.path() / "no_ffmpeg", loud.string(), 0, 1.0).peak_db);
}

TEST(LoudnessRun, ErrorTexts) {
  TempDir dir;
  fs::path fails = dir.path() / "ffmpeg";
  write_file(fails, "#!/bin/sh\nprintf 'first\\r\\nlast line\\r\\n' >&2\nexit 3\n",
             fs::perms(0755));
  // The last line of stderr is the message, with its carriage return removed.
  EXPECT_EQ(agent::media_map::run(fails, {}).error(), "last line");
  write_file(fails, "#!/bin/sh\nexit 1\n", fs::perms(0755));
  // With nothing on stderr there is no line to show, so a fixed text takes its place.
  EXPECT_EQ(agent::media_map::run(fails, {}).error(), "ffmpeg failed");
  EXPECT_EQ(agent::media_map::run(dir.path() / "none", {}).error(),
            "Could not run ffmpeg: No such file or directory");
}

TEST(MeasureLoudness, BatchesOfFourInRequestOrder) {
  App app;
  fs::path dir = app.data.path();
  std::vector<fs::path> files;
  for (int i = 0; i < 8; ++i) {
    // The volume grows with the index, from 0.1 for t0.wav to 0.8 for t7.wav, so a swapped result
    // would show up in the values.
    if (i == 5) continue;  // stays missing
    files.push_back(
        Media::tone(dir, "t" + std::to_string(i) + ".wav", 1.0, std::to_string(0.1 * (i + 1))));
  }
  // A wrapper that logs each start and end, and holds each measurement until
  // four have started (or all eight): a measurement that runs alone or beside
  // fewer would wait for the 30 s limit (room for a loaded machine) and note it.
  fs::path log = dir / "log";
  fs::path wrapper = dir / "ffmpeg";
  // A start goes on once the count of starts is a multiple of four or at least 8. The missing file
  // is counted too, because its run also goes through the wrapper. 3000 sleeps of 0.01 seconds
  // make the 30 second limit, and `rc` keeps ffmpeg's own exit status past the last echo.
  write_file(
      wrapper,
      "#!/bin/sh\nlog='" + log.string() +
          "'\necho start >> \"$log\"\ni=0\n"
          "while :; do n=$(grep -c start \"$log\"); [ $((n % 4)) -eq 0 ] && break; [ \"$n\" -ge 8 "
          "] && break;\n"
          "  i=$((i+1)); [ $i -ge 3000 ] && { echo timeout >> \"$log\"; break; }; sleep 0.01; "
          "done\n"
          "'" +
          ffmpeg_bin().string() + "' \"$@\"\nrc=$?\necho end >> \"$log\"\nexit $rc\n",
      fs::perms(0755));
  app.app_state->ffmpeg_path = wrapper;

  std::string items = "[";
  for (int i = 0; i < 8; ++i) {
    if (i) items += ',';
    items += "{\"path\":" + json_text((dir / ("t" + std::to_string(i) + ".wav")).string());
    if (i == 7) items += ",\"start\":0,\"end\":0.6";
    // A null end means up to the end of the file, as a left-out one does.
    if (i == 6) items += ",\"start\":0.1,\"end\":null";
    items += "}";
  }
  auto r = app.call("measure_loudness", "{\"items\":" + items + "]}");
  ASSERT_TRUE(r.ok()) << r.error();
  auto values = support::json::read_text<std::vector<std::optional<double>>>(*r);
  ASSERT_TRUE(values.ok()) << *r;
  // The missing file keeps its place as a null, so results can be matched to requests by index.
  ASSERT_EQ(values->size(), 8u);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    if (i == 5) {
      EXPECT_FALSE((*values)[i].has_value());
      continue;
    }
    ASSERT_TRUE((*values)[i].has_value());
    double v = *(*values)[i];
    EXPECT_EQ(std::round(v * 10) / 10, v);  // one decimal
    // Items 6 and 7 measure only part of their files, while the reference measures a whole one, so
    // they are not compared. The tolerance allows for one decimal of rounding.
    if (i < 6) {
      EXPECT_NEAR(v, reference_lufs(dir / ("t" + std::to_string(i) + ".wav")), 0.06);
    }
  }
  // Louder tones read louder: request order is kept.
  EXPECT_LT(*(*values)[0], *(*values)[4]);

  std::string text = read_file(log);
  EXPECT_EQ(text.find("timeout"), std::string::npos) << text;
  // The second batch starts only after the whole first batch has ended.
  EXPECT_EQ(text,
            "start\nstart\nstart\nstart\nend\nend\nend\nend\nstart\nstart\nstart\nstart\nend\nend\n"
            "end\nend\n");
}

TEST(MeasureLoudness, RoundingEmptyListAndRefusals) {
  TempDir dir;
  // A fake meter whose summary gives fixed values, to show the rounding.
  fs::path fake = dir.path() / "ffmpeg";
  // The value depends on the file name among the arguments. c.wav falls through to -70.0, which is
  // read as silence and comes back empty.
  write_file(fake,
             "#!/bin/sh\ncase \"$*\" in *a.wav*) v=-16.25;; *b.wav*) v=-23.04;; *) v=-70.0;; esac\n"
             "printf 'Summary:\\n  I: %s LUFS\\n  Peak: -1.0 dBFS\\n' \"$v\" >&2\n",
             fs::perms(0755));
  auto out = commands::audio_info::measure(
      fake,
      {{"/a.wav", 0, std::nullopt}, {"/b.wav", 0, std::nullopt}, {"/c.wav", 0, std::nullopt}});
  // Halves round away from zero: -16.25 becomes -16.3, while -23.04 becomes -23.0.
  EXPECT_EQ(out, (std::vector<std::optional<double>>{-16.3, -23.0, std::nullopt}));
  EXPECT_TRUE(commands::audio_info::measure(fake, {}).empty());

  App app;
  auto empty = app.call("measure_loudness", R"({"items":[]})");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "[]");
  // One bad item refuses the whole request, and the text names the field that is missing.
  EXPECT_EQ(app.call("measure_loudness", R"({"items":[{"start":1}]})").error(),
            "invalid args `items` for command `measure_loudness`: missing field `path`");
  // A number written as a string is not converted.
  EXPECT_EQ(app.call("measure_loudness", R"({"items":[{"path":"a","start":"1"}]})").error(),
            "invalid args `items` for command `measure_loudness`: invalid type: string \"1\", "
            "expected f64");
  // A missing argument has a text of its own, unlike one that is present but malformed.
  EXPECT_EQ(app.call("measure_loudness", "{}").error(),
            "command measure_loudness missing required key items");
}

}  // namespace
