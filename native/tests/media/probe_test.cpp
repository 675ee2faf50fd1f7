// ffprobe inspection: real files made with lavfi, plus report texts for the
// shapes real files cannot be made to take.
#include <gtest/gtest.h>

#include <cmath>

#include "ffmpeg/probe.hpp"
#include "fixture.hpp"

namespace {

using namespace testing_media;
using ffmpeg::probe::audio_from_report;
using ffmpeg::probe::clip_from_report;
using ffmpeg::probe::parse_rate;
using ffmpeg::probe::probe_audio;
using ffmpeg::probe::probe_clip;

// Gives each test a folder of its own, so files with the same name in different tests never meet.
class Probe : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(Probe, VideoClips) {
  // The first seven members say how the clip is made and what the probe must report for it.
  struct Row {
    const char* name;
    const char* size;
    bool sound;
    const char* rate;
    std::uint32_t width, height;
    double fps;
  };
  // The second row has a rate that is no whole number: 30000/1001 is about 29.97 and must come
  // back as that quotient, not as a rounded decimal. It also has no sound, so both answers of
  // `has_audio` are seen.
  for (const Row& row :
       {Row{"portrait.mp4", "160x284", true, "25", 160, 284, 25.0},
        Row{"landscape.mp4", "284x160", false, "30000/1001", 284, 160, 30000.0 / 1001}}) {
    SCOPED_TRACE(row.name);
    auto path = Media::video(dir.path(), row.name, row.size, row.sound, row.rate).string();
    auto info = probe_clip(ffprobe_bin(), path);
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(info->path, path);
    EXPECT_EQ(info->width, row.width);
    EXPECT_EQ(info->height, row.height);
    EXPECT_DOUBLE_EQ(info->fps, row.fps);
    EXPECT_EQ(info->codec, "h264");
    EXPECT_EQ(info->has_audio, row.sound);
    // Encoded sound and frames need not end exactly at one second, so a tenth either way is
    // allowed.
    EXPECT_NEAR(info->duration_secs, 1.0, 0.1);
  }
}

TEST_F(Probe, RotatedClipReportsItsStoredSize) {
  // The display matrix turns the picture; the stream's own size is what is reported.
  auto plain = Media::video(dir.path(), "plain.mp4", "284x160", false);
  auto path = (dir.path() / "rotated.mp4").string();
  // `-c copy` moves the encoded stream over untouched, so only the rotation differs from the plain
  // clip.
  run_ok(ffmpeg_bin(), {"-v", "error", "-y", "-i", plain.string(), "-c", "copy", "-metadata:s:v:0",
                        "rotate=90", path});
  auto report = run_ok(ffprobe_bin(), {"-v", "error", "-show_entries", "stream_side_data=rotation",
                                       "-of", "csv=p=0", path})
                    .out;
  // Checks first that the file really carries a rotation. Without one the size checks below would
  // pass and prove nothing.
  ASSERT_NE(report.find("90"), std::string::npos) << report;
  auto info = probe_clip(ffprobe_bin(), path);
  ASSERT_TRUE(info.ok()) << info.error();
  // Turned by 90 degrees the picture would show as 160x284, so 284x160 can only be the stored
  // size.
  EXPECT_EQ(info->width, 284u);
  EXPECT_EQ(info->height, 160u);
}

TEST_F(Probe, AudioFiles) {
  auto wav = Media::tone(dir.path(), "tone.wav", 1.0, "1.0", 2).string();
  auto info = probe_audio(ffprobe_bin(), wav);
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->path, wav);
  EXPECT_EQ(info->codec, "pcm_s16le");
  EXPECT_EQ(info->sample_rate, 44100u);
  EXPECT_EQ(info->channels, 2u);
  // Uncompressed sound has no encoder padding, so the tolerance is tighter here than for clips.
  EXPECT_NEAR(info->duration_secs, 1.0, 0.01);

  auto clip = Media::video(dir.path(), "with_sound.mp4", "160x284", true).string();
  // A video file is a valid sound source: its audio stream is found next to the picture.
  auto from_clip = probe_audio(ffprobe_bin(), clip);
  ASSERT_TRUE(from_clip.ok()) << from_clip.error();
  EXPECT_EQ(from_clip->codec, "aac");
  EXPECT_EQ(from_clip->channels, 2u);
}

TEST_F(Probe, ErrorTexts) {
  auto wav = Media::tone(dir.path(), "tone.wav").string();
  auto silent = Media::video(dir.path(), "silent.mp4", "160x284", false).string();
  fs::path text = dir.path() / "notes.txt";
  write_file(text, "not a media file\n");
  fs::path garbage = dir.path() / "fake_ffprobe";  // a program that answers no JSON
  write_file(garbage, "#!/bin/sh\necho 'this is not json'\n", fs::perms(0755));

  // These files open well but lack the kind of stream asked for, and each probe has its own text
  // for that.
  EXPECT_EQ(probe_clip(ffprobe_bin(), wav).error(), "No video stream found");
  EXPECT_EQ(probe_audio(ffprobe_bin(), silent).error(), "No audio stream found in file");
  // At the quiet level ffprobe says nothing, so the message ends after the colon.
  EXPECT_EQ(probe_clip(ffprobe_bin(), text.string()).error(), "ffprobe failed: ");
  EXPECT_EQ(probe_audio(ffprobe_bin(), (dir.path() / "missing.mp4").string()).error(),
            "ffprobe failed: ");
  // A file that only a reader of other files could open says so.
  for (const char* name : {"list.m3u8", "list.mp4", "list.ffconcat"}) {
    const fs::path list = dir.path() / name;
    // The list named .mp4 holds playlist text, so the refusal has to come from the content and not
    // from the extension.
    write_file(list,
               std::string_view(name).ends_with("ffconcat")
                   ? "ffconcat version 1.0\nfile 'silent.mp4'\n"
                   : "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nsilent.ts\n#EXT-X-ENDLIST\n");
    // The message carries the full path of the refused file, and both probes word it alike.
    const std::string refused = "ffprobe failed: " + list.string() +
                                " is not a video, sound or picture format Montavo reads.";
    EXPECT_EQ(probe_clip(ffprobe_bin(), list.string()).error(), refused);
    EXPECT_EQ(probe_audio(ffprobe_bin(), list.string()).error(), refused);
  }
  // When the program cannot be started, the message ends with the system's own reason.
  EXPECT_EQ(probe_clip(dir.path() / "no_ffprobe", wav).error(),
            "Failed to run ffprobe: No such file or directory");
  auto parse = probe_clip(garbage, wav);
  ASSERT_FALSE(parse.ok());
  EXPECT_TRUE(parse.error().starts_with("Failed to parse ffprobe output: ")) << parse.error();
  // What follows the colon comes from the JSON parser. Only its presence is checked, so a change
  // of its wording does not break the test.
  EXPECT_GT(parse.error().size(), std::string("Failed to parse ffprobe output: ").size());
}

// Inputs are read only as the one file they name: every kind of file the editor
// takes still opens, while a playlist or a concat script (found by content,
// whatever its name) that lists a video elsewhere gives nothing of it.
TEST_F(Probe, InputsOpenOnlyTheFileNamed) {
  // One kind of file, with the ffmpeg arguments that make it and the probe that has to open it.
  struct Taken {
    const char* name;
    std::vector<std::string> args;  // ffmpeg's, before the output
    // True sends the file to `probe_clip`, false to `probe_audio`. Pictures count as video,
    // because ffprobe reports them as a video stream.
    bool video;
  };
  const std::string pic = "testsrc=size=96x64:rate=10:duration=1";
  const std::string tone = "sine=duration=1:sample_rate=44100";
  const std::vector<std::string> v{"-f", "lavfi", "-i", pic};
  const std::vector<std::string> va{"-f", "lavfi", "-i", pic, "-f", "lavfi", "-i", tone};
  const std::vector<std::string> a{"-f", "lavfi", "-i", tone};
  // `head` is taken by value, so the shared input lists `v`, `va` and `a` stay as they are for the
  // next row.
  auto with = [](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // Besides the usual extensions some names hold "%", "*" or "?", which must be taken as plain
  // characters. recorded.webm has sound only, so it goes to the audio probe although clip.webm
  // goes to the other.
  const std::vector<Taken> taken = {
      {"clip.mp4", with(va, {"-c:v", "libx264", "-c:a", "aac"}), true},
      {"clip.mov", with(va, {"-c:v", "libx264", "-c:a", "aac"}), true},
      {"clip.m4v", with(v, {"-c:v", "libx264"}), true},
      {"clip.mkv", with(va, {"-c:v", "libx264", "-c:a", "aac"}), true},
      {"clip.webm", with(va, {"-c:v", "libvpx", "-c:a", "libopus"}), true},
      {"clip.avi", with(va, {"-c:v", "mpeg4", "-c:a", "libmp3lame"}), true},
      {"take 100%.mp4", with(va, {"-c:v", "libx264", "-c:a", "aac"}), true},
      {"clip*.mov", with(v, {"-c:v", "libx264"}), true},
      {"sound?.wav", a, false},
      {"sound.mp3", a, false},
      {"sound.wav", a, false},
      {"sound.m4a", a, false},
      {"sound.aac", a, false},
      {"sound.aif", a, false},
      {"sound.aiff", a, false},
      {"sound.flac", a, false},
      {"sound.ogg", a, false},
      {"sound.caf", a, false},
      {"recorded.webm", with(a, {"-c:a", "libopus"}), false},
      {"picture.png", with(v, {"-frames:v", "1"}), true},
      {"picture.jpg", with(v, {"-frames:v", "1"}), true},
      {"picture.webp", with(v, {"-frames:v", "1"}), true},
      {"picture.bmp", with(v, {"-frames:v", "1"}), true},
  };
  for (const auto& t : taken) {
    SCOPED_TRACE(t.name);
    const fs::path file = dir.path() / t.name;
    auto args = with({"-v", "error", "-y"}, t.args);
    // ffmpeg takes the output last, after the options that apply to it.
    args.push_back(file.string());
    run_ok(ffmpeg_bin(), args);
    if (t.video) {
      auto info = probe_clip(ffprobe_bin(), file.string());
      ASSERT_TRUE(info.ok()) << info.error();
      // 96 is the width of the source made here. The files that could be opened by mistake further
      // down are 200 wide.
      EXPECT_EQ(info->width, 96u);
    } else {
      auto info = probe_audio(ffprobe_bin(), file.string());
      ASSERT_TRUE(info.ok()) << info.error();
      EXPECT_NEAR(info->duration_secs, 1.0, 0.1);
    }
  }
  // Pictures whose names read as a sequence or a wildcard open as themselves.
  for (const fs::path& picture : patterned_pictures(dir.path())) {
    SCOPED_TRACE(picture.filename().string());
    auto info = probe_clip(ffprobe_bin(), picture.string());
    ASSERT_TRUE(info.ok()) << info.error();
    // The picture beside each one is 200x120, so 640x360 proves that the named file was opened.
    EXPECT_EQ(info->width, 640u);
    EXPECT_EQ(info->height, 360u);
  }

  // Holds the media that the lists point to. All of it is 200x120, so if a list were followed its
  // size would show in the failure message.
  const fs::path far = dir.path() / "far";
  fs::create_directories(far);
  const auto ts = (far / "far.ts").string();
  run_ok(ffmpeg_bin(), {"-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=200x120:rate=10:duration=1", "-c:v", "libx264", ts});
  const auto mp4 = Media::video(far, "far.mp4", "200x120", true).string();
  const std::string hls =
      "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + ts + "\n#EXT-X-ENDLIST\n";
  // The concat reader's own safe mode refuses absolute names, not a link.
  fs::create_symlink(mp4, dir.path() / "via.mp4");
  // The name is relative and lies beside the list, so the concat reader would accept it and reach
  // the far video through the link.
  const std::string concat = "ffconcat version 1.0\nfile 'via.mp4'\n";
  // Each list appears once under its usual extension and once under that of a video.
  for (const auto& [name, text] :
       std::vector<std::pair<std::string, std::string>>{{"list.m3u8", hls},
                                                        {"list.mp4", hls},
                                                        {"list.ffconcat", concat},
                                                        {"list.mov", concat}}) {
    SCOPED_TRACE(name);
    const fs::path list = dir.path() / name;
    write_file(list, text);
    auto clip = probe_clip(ffprobe_bin(), list.string());
    EXPECT_FALSE(clip.ok()) << clip->width << "x" << clip->height;
    auto sound = probe_audio(ffprobe_bin(), list.string());
    EXPECT_FALSE(sound.ok()) << sound->duration_secs;
  }
  // Named as a picture with pattern characters, a list is read as a picture
  // that does not decode, never as its list.
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"list*.png", hls}, {"list%d.jpg", concat}}) {
    SCOPED_TRACE(name);
    const fs::path list = dir.path() / name;
    write_file(list, text);
    auto clip = probe_clip(ffprobe_bin(), list.string());
    // Either outcome will do, an error or a stream without a size. A width of 200 would mean that
    // the list had been followed.
    EXPECT_TRUE(!clip.ok() || clip->width == 0) << clip->width << "x" << clip->height;
  }
  // A name that reads as a numbered sequence is that one file, not its numbers.
  const fs::path far_picture = far / "far.jpg";
  run_ok(ffmpeg_bin(), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=200x120",
                        "-frames:v", "1", far_picture.string()});
  // Read as a pattern, seq_%d.jpg would match seq_1.jpg, and the link leads to the 200 wide
  // picture.
  fs::create_symlink(far_picture, dir.path() / "seq_1.jpg");
  // Needs picture.jpg, which the loop over `taken` made above.
  fs::copy_file(dir.path() / "picture.jpg", dir.path() / "seq_%d.jpg");
  auto seq = probe_clip(ffprobe_bin(), (dir.path() / "seq_%d.jpg").string());
  ASSERT_TRUE(seq.ok()) << seq.error();
  // 96 is the width of the copied picture, 200 would be that of the sequence.
  EXPECT_EQ(seq->width, 96u);
}

TEST(ProbeReport, StreamChoiceAndFieldRules) {
  // A data stream first, sound before the video: the video is chosen, sound seen.
  auto info = clip_from_report(R"({"streams":[{"codec_type":"data"},{"codec_type":"audio"},
      {"codec_type":"video","width":640,"height":360,"codec_name":"hevc","avg_frame_rate":"24/1"},
      {"codec_type":"video","width":1,"height":1}],"format":{"duration":"N/A"}})",
                               "rel/clip.mov");
  ASSERT_TRUE(info.ok()) << info.error();
  // Comparing the whole text also fixes the order of the keys. The duration "N/A" turns into 0.0,
  // and the second video stream, 1x1, plays no part.
  EXPECT_EQ(
      support::json::write(*info),
      R"({"path":"rel/clip.mov","duration_secs":0.0,"width":640,"height":360,"fps":24.0,"codec":"hevc","has_audio":true})");

  // Durations: container, else stream, only as texts that are numbers.
  struct Dur {
    const char* report;
    double secs;
  };
  for (
      const Dur& d : {
          // The first row falls back to the stream because "N/A" is no number, and in the second
          // the container wins with 3.25. In the last two nothing counts: bare JSON numbers are
          // not texts, and " 4" begins with a blank. The duration is then 0 and the probe still
          // succeeds.
          Dur{R"({"streams":[{"codec_type":"video","width":2,"height":2,"duration":"12.5"}],"format":{"duration":"N/A"}})",
              12.5},
          Dur{R"({"streams":[{"codec_type":"video","width":2,"height":2,"duration":"12.5"}],"format":{"duration":"3.25"}})",
              3.25},
          Dur{R"({"streams":[{"codec_type":"video","width":2,"height":2,"duration":12.5}],"format":{"duration":7}})",
              0},
          Dur{R"({"streams":[{"codec_type":"video","width":2,"height":2,"duration":" 4"}]})", 0},
      }) {
    auto r = clip_from_report(d.report, "x");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->duration_secs, d.secs) << d.report;
  }

  // Missing names and rates are no failure.
  auto bare = clip_from_report(R"({"streams":[{"codec_type":"video","width":0,"height":4}]})", "y");
  // A width of 0 is accepted, since the field only has to be there as a whole number that is not
  // negative.
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->codec, "unknown");
  EXPECT_EQ(bare->fps, 0);
  EXPECT_FALSE(bare->has_audio);
}

TEST(ProbeReport, ErrorTexts) {
  struct Row {
    const char* report;
    const char* clip_error;
    // Null where the audio probe is not checked: those rows are about the picture size only.
    const char* audio_error;
  };
  // A report that is no object, or whose `streams` is missing or no array, has no streams, while
  // an empty array only lacks the wanted kind. A `codec_type` that is no string is passed over. A
  // size given as 2.0, -2 or "2" counts as missing, so nothing is rounded or converted.
  for (const Row& r : {
           Row{"[]", "No streams in ffprobe output", "No streams in ffprobe output"},
           Row{R"({"format":{}})", "No streams in ffprobe output", "No streams in ffprobe output"},
           Row{R"({"streams":{}})", "No streams in ffprobe output", "No streams in ffprobe output"},
           Row{R"({"streams":[]})", "No video stream found", "No audio stream found in file"},
           Row{R"({"streams":[{"codec_type":5},{"codec_type":"subtitle"}]})",
               "No video stream found", "No audio stream found in file"},
           Row{R"({"streams":[{"codec_type":"video","height":2}]})", "Missing video width",
               nullptr},
           Row{R"({"streams":[{"codec_type":"video","width":2.0,"height":2}]})",
               "Missing video width", nullptr},
           Row{R"({"streams":[{"codec_type":"video","width":-2,"height":2}]})",
               "Missing video width", nullptr},
           Row{R"({"streams":[{"codec_type":"video","width":2,"height":"2"}]})",
               "Missing video height", nullptr},
           Row{R"({"streams":[{"codec_type":"video","width":2}]})", "Missing video height",
               nullptr},
       }) {
    SCOPED_TRACE(r.report);
    EXPECT_EQ(clip_from_report(r.report, "p").error(), r.clip_error);
    if (r.audio_error) {
      EXPECT_EQ(audio_from_report(r.report, "p").error(), r.audio_error);
    }
  }
  // A report cut off in the middle is a parse error and is not read as one without streams.
  auto bad = clip_from_report("{\"streams\": [", "p");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with("Failed to parse ffprobe output: ")) << bad.error();
}

TEST(ProbeReport, AudioFieldRules) {
  struct Row {
    // Only the fields that vary. They are pasted into an otherwise fixed audio stream below.
    const char* stream;
    std::uint32_t sample_rate, channels;
  };
  // The sample rate must be a text holding a whole number, so "+48000" is read while "-1",
  // "44100.0" and a bare 44100 give 0. The channel count must be a JSON whole number. "4294967296"
  // is 2^32 and does not fit, which gives 0, while the channel count 4294967298 is 2^32 + 2 and
  // keeps its low 32 bits, 2.
  for (const Row& r :
       {Row{R"("sample_rate":"44100","channels":2)", 44100, 2},
        Row{R"("sample_rate":"+48000","channels":1)", 48000, 1},
        Row{R"("sample_rate":"-1","channels":-1)", 0, 0},
        Row{R"("sample_rate":"44100.0","channels":2.0)", 0, 0}, Row{R"("sample_rate":44100)", 0, 0},
        Row{R"("sample_rate":"4294967296","channels":4294967298)", 0, 2}}) {
    std::string report = std::string(R"({"streams":[{"codec_type":"audio",)") + r.stream + "}]}";
    auto info = audio_from_report(report, "a.wav");
    // Fields that cannot be read become 0 and do not make the probe fail.
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(info->sample_rate, r.sample_rate) << r.stream;
    EXPECT_EQ(info->channels, r.channels) << r.stream;
    EXPECT_EQ(info->codec, "unknown");
  }
  auto info = audio_from_report(
      R"({"streams":[{"codec_type":"audio","codec_name":"mp3","duration":"2.5"}]})", "a");
  ASSERT_TRUE(info.ok());
  // The rate and the channels are written as 0 when missing, not left out, so the record has the
  // same keys each time.
  EXPECT_EQ(support::json::write(*info),
            R"({"path":"a","duration_secs":2.5,"codec":"mp3","sample_rate":0,"channels":0})");
}

TEST(ParseRate, Table) {
  struct Row {
    const char* text;
    double value;
  };
  // A missing or unreadable lower part counts as 1, so "30" and "30/abc" are both 30. An
  // unreadable upper part gives 0, as does a lower part of zero or less, so "0/0" never leads to a
  // division. A plus sign and an exponent are read, a leading blank is not.
  for (const Row& r : {Row{"30000/1001", 30000.0 / 1001}, Row{"25/1", 25}, Row{"0/0", 0},
                       Row{"30", 30}, Row{"", 0}, Row{"abc/2", 0}, Row{"30/abc", 30},
                       Row{"30/-1", 0}, Row{"+50/2", 25}, Row{"2.5e1", 25}, Row{" 30", 0}}) {
    // The quotes in the message make an empty text or a leading blank visible.
    EXPECT_DOUBLE_EQ(parse_rate(r.text), r.value) << '"' << r.text << '"';
  }
}

TEST(ProbeCommands, AnswerTheRecordsInDeclarationOrder) {
  App app;
  auto path = Media::video(app.data.path(), "clip.mp4", "160x284", true).string();
  // The path goes through `json_text`, which escapes whatever JSON would not take as it is.
  auto clip = app.call("get_clip_info", "{\"path\":" + json_text(path) + "}");
  ASSERT_TRUE(clip.ok()) << clip.error();
  // The order is read from the reply's own text, because a parsed object would no longer show it.
  EXPECT_EQ(keys_in_order(*clip),
            (std::vector<std::string>{"path", "duration_secs", "width", "height", "fps", "codec",
                                      "has_audio"}));
  // The same clip answers both commands, the second one from its audio stream.
  auto audio = app.call("get_audio_info", "{\"path\":" + json_text(path) + "}");
  ASSERT_TRUE(audio.ok()) << audio.error();
  EXPECT_EQ(keys_in_order(*audio), (std::vector<std::string>{"path", "duration_secs", "codec",
                                                             "sample_rate", "channels"}));
  auto parsed = support::json::read_text<types::AudioInfo>(*audio);
  ASSERT_TRUE(parsed.ok());
  // 44100 is the rate of the tone mixed into the clip, so the value came through the command and
  // back out of the JSON unchanged.
  EXPECT_EQ(parsed->sample_rate, 44100u);

  // A failed probe reaches the caller with its text unchanged, the same one the direct call gives.
  EXPECT_EQ(app.call("get_audio_info",
                     R"({"path":)" + json_text((app.data.path() / "nope").string()) + "}")
                .error(),
            "ffprobe failed: ");
  // The missing argument is refused by name, so no probe is started with an empty path.
  EXPECT_EQ(app.call("get_clip_info", "{}").error(),
            "command get_clip_info missing required key path");
}

}  // namespace
