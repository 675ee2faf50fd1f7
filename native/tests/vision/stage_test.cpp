// The frame stage: its ffmpeg sampling, the frame folder's life, what reaches
// the scanner, its failures; scripted scanners, then the real one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "agent/media_map.hpp"
#include "agent/vision.hpp"
#include "common/fixture.hpp"
#include "support/text.hpp"

namespace {

namespace fs = std::filesystem;
using namespace agent::vision;
using agent::media_map::vision_layers;
using test_common::ffmpeg_bin;
using test_common::TempDir;

const fs::path kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// Answers each frame from a list (by position) and records what it was given.
class Scripted : public FrameScanner {
 public:
  // The list of seen paths is borrowed: it belongs to the test and must outlive each scanner made
  // with it.
  Scripted(std::vector<support::Result<Scan>> answers, std::vector<fs::path>* seen)
      : answers_(std::move(answers)), seen_(seen) {}
  support::Result<Scan> scan(const fs::path& picture) override {
    seen_->push_back(picture);
    // The position comes from the shared list, not from a counter in the scanner. A test that
    // reuses the list must clear it first, or the answers start further on.
    auto i = seen_->size() - 1;
    // Frames past the end of the list get an empty scan, so an empty list of answers makes a
    // scanner that finds nothing and does not fail.
    return i < answers_.size() ? answers_[i] : support::Result<Scan>(Scan{});
  }

 private:
  std::vector<support::Result<Scan>> answers_;
  std::vector<fs::path>* seen_;
};

// The factory keeps its own copy of the answers and gives a fresh copy to each scanner it makes,
// while all of them record into the same `seen`.
ScannerFactory scripted(std::vector<support::Result<Scan>> answers, std::vector<fs::path>* seen) {
  return [=]() -> support::Result<std::unique_ptr<FrameScanner>> {
    return std::unique_ptr<FrameScanner>(std::make_unique<Scripted>(answers, seen));
  };
}

Scan texts(std::vector<std::string> lines) {
  Scan s;
  // Each line gets the same box, so equal texts on neighbouring frames overlap fully and can join
  // into one span.
  for (auto& l : lines) s.texts.emplace_back(std::move(l), Box{0.1, 0.1, 0.9, 0.2});
  return s;
}

// The clip is a portrait recording of one colour at 10 frames a second. The file name is fixed, so
// use one clip per folder.
fs::path video(const TempDir& dir, double secs, const std::string& filter = "") {
  fs::path out = dir / "clip.mp4";
  std::vector<std::string> extra;
  if (!filter.empty()) extra = {"-vf", filter};
  test_common::make_lavfi(out, support::fmt("color=c=0x2a4d7a:s=1080x1920:r=10:d={}", secs),
                          std::nullopt, extra);
  return out;
}

void fake_ffmpeg(const fs::path& at, const std::string& body) {
  // The empty loop runs through the arguments and leaves the last one, the output pattern, in
  // `last`. Its folder becomes `dir`, which the body can use to place frames of its own.
  test_common::write_file(at, "#!/bin/sh\nfor last; do :; done\ndir=$(dirname \"$last\")\n" + body);
  fs::permissions(at, fs::perms(0755));
}

TEST(Sampling, IntervalAndArguments) {
  // Up to a minute the stage samples one frame a second; beyond that the interval is the duration
  // divided by 60, so 600 s gives 10 s. A duration of 0 still gives 1, never a division by zero in
  // the rate.
  EXPECT_EQ(interval_for(45), 1);
  EXPECT_EQ(interval_for(600), 10);
  EXPECT_EQ(interval_for(0), 1);
  EXPECT_EQ(interval_for(100), 100.0 / 60);
  EXPECT_EQ(sample_args("in.mp4", interval_for(45), "/m/k/vision/f_%04d.jpg"),
            (std::vector<std::string>{"-nostdin", "-hide_banner", "-y", "-i", "in.mp4", "-an",
                                      "-vf", "fps=1/1.000,scale=480:-2", "-q:v", "4",
                                      "/m/k/vision/f_%04d.jpg"}));
  // Element 7 is the value that follows "-vf". The interval is printed with three decimals, so 100
  // / 60 becomes 1.667 in the argument though the number itself stays exact.
  EXPECT_EQ(sample_args("in.mp4", interval_for(600), "p")[7], "fps=1/10.000,scale=480:-2");
  EXPECT_EQ(sample_args("in.mp4", interval_for(100), "p")[7], "fps=1/1.667,scale=480:-2");
}

TEST(Stage, ScansEachFrameInOrderAndRemovesTheFrames) {
  TempDir dir;
  fs::path folder = dir / "maps" / "0123456789abcdef0123";
  fs::create_directories(folder / "vision");
  // This name sorts before "f_0001.jpg", so without clearing the folder first it would be scanned
  // as the first frame and shift the answers.
  test_common::write_file(folder / "vision" / "a_stale.jpg", "left by a failed run");
  std::vector<fs::path> seen;
  // Four seconds give frames at 0, 1, 2 and 3. "Hi" is on the first three, so its span runs from 0
  // to 2 + 1 = 3, and the face on the last frame starts at 3.
  auto r = vision_layers(ffmpeg_bin(), video(dir, 4).string(), folder, 4,
                         scripted({texts({"  Hi  "}), texts({"Hi", "7", "-", " "}), texts({"Hi"}),
                                   Scan{{}, {Box{0.2, 0.2, 0.4, 0.4}}}},
                                  &seen));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(seen.size(), 4u);
  for (std::size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(seen[i], folder / "vision" / support::fmt("f_000{}.jpg", i + 1));
  // Trimmed; lone digits, dashes and blanks never recorded.
  ASSERT_EQ(r->texts.size(), 1u);
  EXPECT_EQ(r->texts[0].text, "Hi");
  EXPECT_EQ(r->texts[0].start, 0);
  EXPECT_EQ(r->texts[0].end, 3);
  ASSERT_EQ(r->faces.size(), 1u);
  EXPECT_EQ(r->faces[0].start, 3);
  // Success removes only the frame folder; the folder around it belongs to the map and stays.
  EXPECT_FALSE(fs::exists(folder / "vision"));
  EXPECT_TRUE(fs::exists(folder));
}

TEST(Stage, AScannerErrorFailsTheStage) {
  TempDir dir;
  const fs::path clip = video(dir, 3);
  std::vector<fs::path> seen;
  auto r = vision_layers(
      ffmpeg_bin(), clip.string(), dir / "k", 3,
      scripted({texts({"Hello there"}), support::error("the frame is damaged")}, &seen));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Vision failed: the frame is damaged");
  // Three frames were sampled, but scanning stops at the one that fails, so the third never
  // reaches the scanner.
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_TRUE(fs::exists(dir / "k" / "vision"));  // the next analysis clears it

  // Here no scanner can be made at all; the error gets the same prefix as one from a scan.
  ScannerFactory none = []() -> support::Result<std::unique_ptr<FrameScanner>> {
    return support::error("no recognition data");
  };
  r = vision_layers(ffmpeg_bin(), clip.string(), dir / "k", 3, none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Vision failed: no recognition data");
}

TEST(Stage, FfmpegAndFolderFailures) {
  TempDir dir;
  std::vector<fs::path> seen;
  auto r = vision_layers(ffmpeg_bin(), (dir / "missing.mp4").string(), dir / "k", 3,
                         scripted({}, &seen));
  ASSERT_FALSE(r);
  // ffmpeg names the input as it was handed over.
  EXPECT_EQ(r.error(),
            "file:" + support::path_text(dir / "missing.mp4") + ": No such file or directory");

  test_common::write_file(dir / "file", "");
  // A plain file stands where the folder should be, so the stage fails before ffmpeg matters and
  // the input need not exist.
  r = vision_layers(ffmpeg_bin(), "/x.mp4", dir / "file", 3, scripted({}, &seen));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory");
  EXPECT_TRUE(seen.empty());
}

TEST(Stage, OnlyPlainFilesOfTheFrameFolderReachTheScanner) {
  TempDir dir;
  const fs::path secret = dir / "secret.jpg";
  test_common::write_file(secret, "not for the scanner");
  // The link leads to an existing plain file, so a check that followed links would let it through.
  // The stage has to look at the entry itself.
  fake_ffmpeg(dir / "ffmpeg", "echo x > \"$dir/f_0001.jpg\"\nln -s '" + secret.string() +
                                  "' \"$dir/f_0002.jpg\"\n");
  std::vector<fs::path> seen;
  auto r = vision_layers(dir / "ffmpeg", "/in.mp4", dir / "k", 3, scripted({}, &seen));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Vision failed: f_0002.jpg is not a frame file");
  // Entries are checked as their turn comes: the plain first frame is scanned before the link
  // stops the run.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], dir / "k" / "vision" / "f_0001.jpg");

  // The shell's printf turns \377 into the byte 0xFF, which cannot occur in UTF-8. Unlike the
  // link, such a name fails the stage before the first frame is scanned, although f_0001.jpg is in
  // order.
  fake_ffmpeg(dir / "ffmpeg",
              "echo x > \"$dir/f_0001.jpg\"\necho x > \"$dir/$(printf 'f_\\377.jpg')\"\n");
  seen.clear();
  r = vision_layers(dir / "ffmpeg", "/in.mp4", dir / "k", 3, scripted({}, &seen));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Frame path isn't UTF-8");
  EXPECT_TRUE(seen.empty());
}

TEST(Stage, EmptyFrameFolderSucceedsEmpty) {
  TempDir dir;
  // ffmpeg reports success but writes no frames, which counts as a recording with nothing in it
  // and not as an error.
  fake_ffmpeg(dir / "ffmpeg", "exit 0\n");
  std::vector<fs::path> seen;
  auto r = vision_layers(dir / "ffmpeg", "/in.mp4", dir / "k", 3, scripted({}, &seen));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->texts.empty());
  EXPECT_TRUE(r->faces.empty());
}

TEST(Stage, RealScanFindsABurntInTitle) {
  TempDir dir;
  // A portrait recording with a title from 1 s to 3 s, 96 px high letters.
  const std::string title = support::fmt(
      "drawtext=fontfile={}:text='LIMITED OFFER':fontsize=110:fontcolor=white:x=(w-text_w)/2:y=400:"
      "enable='between(t,1,3.5)'",
      kFont.string());
  // With no factory given, the stage uses its real scanner. Frames fall on 0 to 4 s and the title
  // shows on those at 1, 2 and 3, so its span ends one interval after the last, at 4.
  auto r = vision_layers(ffmpeg_bin(), video(dir, 5, title).string(), dir / "k", 5);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->texts.size(), 1u);
  const auto& t = r->texts[0];
  EXPECT_EQ(t.text, "LIMITED OFFER");
  EXPECT_EQ(t.start, 1);
  EXPECT_EQ(t.end, 4);
  EXPECT_NEAR(t.box[1], 400.0 / 1920, 0.02);
  EXPECT_NEAR(t.box[3], 480.0 / 1920, 0.02);
  EXPECT_TRUE(r->faces.empty());
  auto bands = safe_bands(r->texts, r->faces, 0, 5);
  // The title splits the free height in two. Bands are in percent: the first starts at 6 and ends
  // about 2 above the title's top, 400 / 1920 or 20.8, hence 18.8.
  ASSERT_EQ(bands.size(), 2u);
  EXPECT_EQ(bands[0].y0, 6);
  EXPECT_NEAR(bands[0].y1, 18.8, 1.5);
}

TEST(Stage, TwoAnalysesScanAtOnce) {
  TempDir dir;
  const std::string title = support::fmt(
      "drawtext=fontfile={}:text='LIMITED OFFER':fontsize=110:fontcolor=white:x=(w-text_w)/2:y=400",
      kFont.string());
  const fs::path clip = video(dir, 4, title);
  // Both results need a value before the threads start. Each thread writes only its own, and they
  // are read after both joins.
  support::Result<Layers> a = support::error("not run"), b = support::error("not run");
  // Each analysis has its own folder, since the stage clears and removes its frame folder and
  // would take the other's frames away.
  std::thread first([&] { a = vision_layers(ffmpeg_bin(), clip.string(), dir / "ka", 4); });
  std::thread second([&] { b = vision_layers(ffmpeg_bin(), clip.string(), dir / "kb", 4); });
  first.join();
  second.join();
  for (const auto* r : {&a, &b}) {
    ASSERT_TRUE(*r) << r->error();
    ASSERT_EQ((*r)->texts.size(), 1u);
    EXPECT_EQ((*r)->texts[0].text, "LIMITED OFFER");
    EXPECT_EQ((*r)->texts[0].end, 4);
  }
  // Equal boxes show that neither scan disturbed the other.
  EXPECT_EQ(a->texts[0].box, b->texts[0].box);
}

TEST(Stage, RealScanOfABlankRecording) {
  TempDir dir;
  auto r = vision_layers(ffmpeg_bin(), video(dir, 3).string(), dir / "k", 3);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->texts.empty());
  EXPECT_TRUE(r->faces.empty());
  auto bands = safe_bands(r->texts, r->faces, 0, 3);
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_EQ(bands[0].y0, 6);
  // With nothing on screen a single band covers the whole usable height, 6 to 82 percent.
  EXPECT_EQ(bands[0].y1, 82);
}

}  // namespace

namespace {

// The whole analysis with the real frame stage, whose second frame fails to
// scan: the map keeps everything else, gains the note and is written.
TEST(StageInAnalysis, AScanFailureKeepsTheMapWithItsNote) {
  TempDir dir;
  const fs::path clip = video(dir, 3);
  agent::media_map::Tools tools{dir / "maps", std::nullopt, ffmpeg_bin(),
                                test_common::ffprobe_bin()};
  auto stages = agent::media_map::default_stages();
  std::vector<fs::path> seen;
  // Only the vision stage is replaced, and it still runs the real sampling; just the scanner
  // inside it is scripted.
  stages.vision = [&](const fs::path& ffmpeg, const std::string& path, const fs::path& folder,
                      double duration) {
    return vision_layers(ffmpeg, path, folder, duration,
                         scripted({Scan{}, support::error("the picture is damaged")}, &seen));
  };
  auto map = agent::media_map::analyze(tools, clip, stages);
  ASSERT_TRUE(map) << map.error();
  // The analysis puts its own words before the stage's error, so both prefixes appear. The clip
  // has no sound, which accounts for the first note.
  EXPECT_EQ(map->notes,
            (std::vector<std::string>{
                "No audio track: no speech, words or takes.",
                "On-screen text and faces failed: Vision failed: the picture is damaged"}));
  // All three stay unset rather than empty, so a failed scan can be told from one that found
  // nothing.
  EXPECT_FALSE(map->screen_text || map->faces || map->safe_bands);
  EXPECT_TRUE(map->sheet);
  EXPECT_EQ(map->duration, 3);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_TRUE(fs::exists(tools.maps / map->key / "map.json"));
  // The frames stay after a failure; the next analysis clears them first.
  EXPECT_TRUE(fs::exists(tools.maps / map->key / "vision"));
}

}  // namespace
