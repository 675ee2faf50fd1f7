// The platform frame scanner on real pictures: text drawn by ffmpeg, a blank
// frame, and a photograph of a person from the OpenCV sample pictures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent/vision.hpp"
#include "common/fixture.hpp"
#include "support/text.hpp"

namespace {

namespace fs = std::filesystem;
using namespace agent::vision;
using test_common::ffmpeg_bin;
using test_common::run_ok;
using test_common::TempDir;

const fs::path kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
// Installed by the set-up (opencv-doc): a footballer, face to the camera.
const fs::path kFacePhoto = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";

// A 480x854 frame (a portrait video sampled as the stage does), with `filter`.
fs::path frame(const TempDir& dir, const std::string& name, const std::string& filter) {
  fs::path out = dir / name;
  std::vector<std::string> args{
      "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x2a4d7a:s=480x854"};
  // An empty filter adds no -vf at all, which leaves the plain background colour; the blank-frame
  // test relies on this.
  if (!filter.empty()) args.insert(args.end(), {"-vf", filter});
  // The colour source has no end of its own, so "-frames:v 1" is what makes ffmpeg stop after a
  // single picture.
  args.insert(args.end(), {"-frames:v", "1", "-q:v", "4", out.string()});
  run_ok(ffmpeg_bin(), args);
  return out;
}

// The text goes between single quotes without any escaping, so pass only text free of quotes and
// of other characters the filter syntax treats specially.
std::string drawtext(const std::string& text, int x, int y, int size) {
  return support::fmt("drawtext=fontfile={}:text='{}':fontsize={}:fontcolor=white:x={}:y={}",
                      kFont.string(), text, size, x, y);
}

TEST(FrameScanner, ReadsDrawnTextAsOneLineNearItsBox) {
  TempDir dir;
  auto scanner = make_scanner();
  ASSERT_TRUE(scanner) << scanner.error();
  auto scan = (*scanner)->scan(frame(dir, "f.jpg", drawtext("SUMMER SALE TODAY", 40, 300, 32)));
  ASSERT_TRUE(scan) << scan.error();
  ASSERT_EQ(scan->texts.size(), 1u);
  // The box holds left, top, right and bottom as fractions of the frame's width and height, not
  // pixels.
  const auto& [text, box] = scan->texts[0];
  EXPECT_EQ(std::string(support::trim_white(text)), "SUMMER SALE TODAY");
  // Drawn from (40, 300), capitals about 24 pixels high and 360 wide.
  EXPECT_NEAR(box[0], 40.0 / 480, 0.02);
  // 300 / 854 is about 0.351, and the tolerance of 0.02 allows some 17 pixels up or down.
  EXPECT_NEAR(box[1], 300.0 / 854, 0.02);
  EXPECT_NEAR(box[3], 324.0 / 854, 0.02);
  // Starting at 40 and about 360 wide, the text ends near pixel 400, and 400 / 480 is about 0.83.
  // The limits leave room for a looser right edge.
  EXPECT_GT(box[2], 0.7);
  EXPECT_LT(box[2], 0.95);
  EXPECT_TRUE(scan->faces.empty());
}

TEST(FrameScanner, GivesTwoLinesForTwoLinesOfText) {
  TempDir dir;
  auto scanner = make_scanner();
  ASSERT_TRUE(scanner) << scanner.error();
  auto scan = (*scanner)->scan(frame(
      dir, "f.jpg",
      drawtext("Episode Twelve", 60, 120, 36) + "," + drawtext("Follow for more", 60, 700, 36)));
  ASSERT_TRUE(scan) << scan.error();
  ASSERT_EQ(scan->texts.size(), 2u);
  EXPECT_EQ(std::string(support::trim_white(scan->texts[0].first)), "Episode Twelve");
  EXPECT_EQ(std::string(support::trim_white(scan->texts[1].first)), "Follow for more");
  // The first line's bottom lies above the second line's top, so the boxes must be separate and
  // the lines listed from the top down.
  EXPECT_LT(scan->texts[0].second[3], scan->texts[1].second[1]);
}

TEST(FrameScanner, BlankFrameGivesNothing) {
  TempDir dir;
  auto scanner = make_scanner();
  ASSERT_TRUE(scanner) << scanner.error();
  auto scan = (*scanner)->scan(frame(dir, "blank.jpg", ""));
  ASSERT_TRUE(scan) << scan.error();
  EXPECT_TRUE(scan->texts.empty());
  EXPECT_TRUE(scan->faces.empty());
}

TEST(FrameScanner, FindsTheFaceInAPhotograph) {
  // Checked first, so that a missing sample picture is reported with its remedy and not as a
  // failed ffmpeg run.
  ASSERT_TRUE(fs::exists(kFacePhoto)) << kFacePhoto << " is missing: run scripts/setup";
  TempDir dir;
  // As the stage sees it: a frame scaled to 480 pixels wide.
  fs::path photo = dir / "f_0001.jpg";
  // A height of -2 keeps the proportions and gives an even number of pixels.
  run_ok(ffmpeg_bin(), {"-v", "error", "-y", "-i", kFacePhoto.string(), "-vf", "scale=480:-2",
                        "-q:v", "4", photo.string()});
  auto scanner = make_scanner();
  ASSERT_TRUE(scanner) << scanner.error();
  auto scan = (*scanner)->scan(photo);
  ASSERT_TRUE(scan) << scan.error();
  std::string found;
  // The boxes are gathered as text so that a wrong count prints what was found.
  for (const auto& f : scan->faces) found += support::fmt("[{} {} {} {}]", f[0], f[1], f[2], f[3]);
  ASSERT_EQ(scan->faces.size(), 1u) << found;
  const auto& f = scan->faces[0];
  for (double v : f) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 1);
  }
  EXPECT_LT(f[0], f[2]);
  EXPECT_LT(f[1], f[3]);
  // A head, not the whole picture.
  EXPECT_LT(f[2] - f[0], 0.4);
  EXPECT_GT(f[3] - f[1], 0.05);
}

TEST(FrameScanner, APictureThatCannotBeReadIsAnError) {
  TempDir dir;
  // The file exists but holds plain text, so it is the decoding that fails, not the opening of a
  // missing path.
  test_common::write_file(dir / "f_0001.jpg", "not a picture");
  auto scanner = make_scanner();
  ASSERT_TRUE(scanner) << scanner.error();
  auto scan = (*scanner)->scan(dir / "f_0001.jpg");
  ASSERT_FALSE(scan);
  // The message carries the file name alone, without the temporary folder.
  EXPECT_EQ(scan.error(), "f_0001.jpg could not be read as a picture");
}

}  // namespace
