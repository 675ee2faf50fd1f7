// Thumbnails (single frames, 320 wide) and cover pictures embedded into videos.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "commands/thumbnail.hpp"
#include "ffmpeg/poster.hpp"
#include "ffmpeg/probe.hpp"
#include "fixture.hpp"

namespace {

using namespace testing_media;

// Width and height of the first video stream of a picture or video.
std::pair<int, int> picture_size(const fs::path& p) {
  auto out = run_ok(ffprobe_bin(), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                    "stream=width,height", "-of", "csv=p=0", p.string()})
                 .out;
  int w = 0, h = 0;
  std::sscanf(out.c_str(), "%d,%d", &w, &h);
  return {w, h};
}

class Thumbnail : public ::testing::Test {
 protected:
  App app;
  fs::path dir = app.data.path();
  std::string call(const std::string& video, const std::string& output, const char* at = nullptr) {
    std::string args =
        "{\"videoPath\":" + json_text(video) + ",\"outputPath\":" + json_text(output);
    if (at) args += std::string(",\"atSecs\":") + at;
    auto r = app.call("generate_thumbnail", args + "}");
    return r.ok() ? "ok " + *r : "error " + r.error();
  }
};

TEST_F(Thumbnail, FramesAre320WideInProportion) {
  auto portrait = Media::video(dir, "portrait.mp4", "160x284", true).string();
  auto landscape = Media::video(dir, "landscape.mp4", "284x160", false).string();
  struct Row {
    std::string video;
    const char* at;
    std::pair<int, int> size;
  };
  // 160x284 scaled to 320 wide is 568 high; 284x160 gives 180.28, rounded to even 180.
  int n = 0;
  for (const Row& r : {Row{portrait, nullptr, {320, 568}}, Row{portrait, "0.5", {320, 568}},
                       Row{landscape, "null", {320, 180}}, Row{landscape, "0", {320, 180}}}) {
    std::string out = (dir / ("thumb" + std::to_string(n++) + ".jpg")).string();
    // The answer is the output path as given, a JSON text.
    EXPECT_EQ(call(r.video, out, r.at), "ok " + json_text(out));
    EXPECT_EQ(picture_size(out), r.size) << out;
  }
}

TEST_F(Thumbnail, SeeksBeforeDecodingAtThreeDecimals) {
  // A clip whose first half is black and second half white tells the frames apart.
  std::string clip = (dir / "halves.mp4").string();
  run_ok(ffmpeg_bin(), {"-v",
                        "error",
                        "-y",
                        "-f",
                        "lavfi",
                        "-i",
                        "color=black:s=64x64:r=25:d=1",
                        "-f",
                        "lavfi",
                        "-i",
                        "color=white:s=64x64:r=25:d=1",
                        "-filter_complex",
                        "[0][1]concat=n=2:v=1",
                        "-c:v",
                        "libx264",
                        "-preset",
                        "ultrafast",
                        "-pix_fmt",
                        "yuv420p",
                        clip});
  auto brightness = [&](const std::string& jpg) {
    auto out = run_ok(ffmpeg_bin(), {"-v", "error", "-i", jpg, "-vf", "scale=1:1,format=gray", "-f",
                                     "rawvideo", "-"})
                   .out;
    return out.empty() ? -1 : int(static_cast<unsigned char>(out[0]));
  };
  std::string first = (dir / "first.jpg").string(), later = (dir / "later.jpg").string();
  EXPECT_EQ(call(clip, first), "ok " + json_text(first));
  EXPECT_EQ(call(clip, later, "1.5"), "ok " + json_text(later));
  EXPECT_LT(brightness(first), 40);
  EXPECT_GT(brightness(later), 200);
}

// A picture whose name reads as a sequence or a wildcard gives its own frame:
// 640x360 scales to 320x180, the 200x120 picture beside it would give 320x192.
TEST_F(Thumbnail, PicturesWithPatternCharactersGiveTheirOwnFrame) {
  fs::create_directories(dir / "pictures");
  int n = 0;
  for (const fs::path& picture : patterned_pictures(dir / "pictures")) {
    SCOPED_TRACE(picture.filename().string());
    std::string out = (dir / ("thumb" + std::to_string(n++) + ".jpg")).string();
    EXPECT_EQ(call(picture.string(), out), "ok " + json_text(out));
    EXPECT_EQ(picture_size(out), std::make_pair(320, 180));
  }
}

TEST_F(Thumbnail, ErrorTexts) {
  auto clip = Media::video(dir, "clip.mp4", "160x284", false).string();
  std::string out = (dir / "t.jpg").string();
  // ffmpeg ends with success when the time lies past the end: no picture, no success.
  auto past = call(clip, out, "30");
  EXPECT_TRUE(past.starts_with("error Thumbnail generation failed: no picture was written"))
      << past;
  EXPECT_FALSE(fs::exists(out));
  // An older picture at the path is not taken for a new one.
  ASSERT_TRUE(call(clip, out).starts_with("ok"));
  past = call(clip, out, "30");
  EXPECT_TRUE(past.starts_with("error Thumbnail generation failed: no picture was written"))
      << past;

  auto missing = call((dir / "missing.mp4").string(), out);
  EXPECT_TRUE(missing.starts_with("error Thumbnail generation failed: ")) << missing;
  EXPECT_NE(missing.find("No such file or directory"), std::string::npos)
      << missing;  // whole stderr

  app.app_state->ffmpeg_path = dir / "no_ffmpeg";
  EXPECT_EQ(call(clip, out),
            "error Failed to spawn ffmpeg for thumbnail: No such file or directory");
}

TEST_F(Thumbnail, CreatesPrivateFoldersAndRefusesForeignOnes) {
  auto clip = Media::video(dir, "clip.mp4", "160x284", false).string();
  ::umask(022);
  fs::path nested = dir / "thumbs/a/b";
  std::string out = (nested / "t.jpg").string();
  EXPECT_EQ(call(clip, out), "ok " + json_text(out));
  for (const fs::path& p : {dir / "thumbs", dir / "thumbs/a", nested})
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_all) << p;

  // A folder prepared as a link to somewhere else is not written through.
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "linked");
  auto linked = call(clip, (dir / "linked/t.jpg").string());
  EXPECT_EQ(linked, "error Refusing to write a thumbnail into " + (dir / "linked").string() +
                        ": it is a symbolic link");
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));

  // A folder of another user: root owns /, so a test running as root uses a folder it hands away.
  fs::path foreign = dir / "foreign";
  fs::create_directory(foreign);
  fs::permissions(foreign, fs::perms::all);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  } else {
    foreign = "/";  // owned by root
  }
  auto other = call(clip, (foreign / "t.jpg").string());
  EXPECT_EQ(other, "error Refusing to write a thumbnail into " + foreign.string() +
                       ": it belongs to another user");

  write_file(dir / "plainfile", "x");
  auto blocked = call(clip, (dir / "plainfile/sub/t.jpg").string());
  EXPECT_EQ(blocked, "error Failed to create thumbnail directory: Not a directory");
}

TEST(Poster, EmbedsTheCoverAsAttachedPicture) {
  TempDir dir;
  auto video = Media::video(dir.path(), "clip_0001.mp4", "160x284", true).string();
  std::string cover = (dir.path() / "cover.jpg").string();
  run_ok(ffmpeg_bin(),
         {"-v", "error", "-y", "-f", "lavfi", "-i", "color=red:s=64x64", "-frames:v", "1", cover});

  auto done = ffmpeg::poster::embed_thumbnail(ffmpeg_bin(), video, cover);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_FALSE(fs::exists(video + ".tmp.mp4"));
  auto streams =
      run_ok(ffprobe_bin(), {"-v", "error", "-show_entries",
                             "stream=index,codec_type,codec_name:stream_disposition=attached_pic",
                             "-of", "csv=p=0", video})
          .out;
  EXPECT_EQ(streams, "0,h264,video,0\n1,aac,audio,0\n2,mjpeg,video,1\n");
  // The real video stays the first video stream, so probing still sees the clip.
  auto info = ffmpeg::probe::probe_clip(ffprobe_bin(), video);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->width, 160u);
}

TEST(Poster, CoversWithPatternCharactersAreThemselves) {
  TempDir dir;
  for (const fs::path& cover : patterned_pictures(dir.path())) {
    SCOPED_TRACE(cover.filename().string());
    auto video = Media::video(dir.path(), "clip_0001.mp4", "160x284", false).string();
    auto done = ffmpeg::poster::embed_thumbnail(ffmpeg_bin(), video, cover.string());
    ASSERT_TRUE(done.ok()) << done.error();
    auto attached = run_ok(ffprobe_bin(), {"-v", "error", "-select_streams", "v:1", "-show_entries",
                                           "stream=width,height:stream_disposition=attached_pic",
                                           "-of", "csv=p=0", video})
                        .out;
    EXPECT_EQ(attached, "640,360,1\n");
  }
}

TEST(Poster, ErrorTexts) {
  TempDir dir;
  auto video = Media::video(dir.path(), "clip_0001.mp4", "160x284", false).string();
  std::string before = read_file(video);

  auto bad =
      ffmpeg::poster::embed_thumbnail(ffmpeg_bin(), video, (dir.path() / "missing.jpg").string());
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with("ffmpeg thumbnail embed failed: ")) << bad.error();
  EXPECT_NE(bad.error().find("missing.jpg: No such file or directory"), std::string::npos)
      << bad.error();
  EXPECT_FALSE(fs::exists(video + ".tmp.mp4"));
  EXPECT_EQ(read_file(video), before);

  const std::string cover = (dir.path() / "c.jpg").string();
  // Only the last five error lines are kept.
  fs::path noisy = dir.path() / "noisy_ffmpeg";
  write_file(noisy,
             "#!/bin/sh\nfor i in 1 2 3 4 5 6 7 8 9 10 11 12; do echo line$i >&2; done\nexit 1\n",
             fs::perms(0755));
  EXPECT_EQ(ffmpeg::poster::embed_thumbnail(noisy, video, cover).error(),
            "ffmpeg thumbnail embed failed: line8\nline9\nline10\nline11\nline12");

  EXPECT_EQ(ffmpeg::poster::embed_thumbnail(dir.path() / "none", video, cover).error(),
            "Failed to spawn ffmpeg for thumbnail: No such file or directory");

  // The rename over the video fails when the video's place is a folder.
  fs::path folder_video = dir.path() / "folder.mp4";
  fs::create_directories(folder_video / "inside");
  fs::path ok_ffmpeg = dir.path() / "touch_ffmpeg";  // "succeeds" by writing its last argument
  write_file(ok_ffmpeg, "#!/bin/sh\nfor a; do last=$a; done\n: > \"$last\"\n", fs::perms(0755));
  auto replaced = ffmpeg::poster::embed_thumbnail(ok_ffmpeg, folder_video.string(), cover);
  ASSERT_FALSE(replaced.ok());
  EXPECT_TRUE(replaced.error().starts_with("Failed to replace video with thumbnailed version: "))
      << replaced.error();
  EXPECT_TRUE(fs::exists(folder_video.string() + ".tmp.mp4"));  // left where it is
}

}  // namespace
