// Free bands, placement in them and text wrapping, with the worked examples.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "agent/vision.hpp"
#include "support/text.hpp"

namespace {

using namespace agent::vision;

TextSpan text_at(double y0, double y1, double start = 0, double end = 10) {
  return {"caption", {0.1, y0, 0.9, y1}, start, end};
}
FaceSpan face_at(double y0, double y1, double start = 0, double end = 10) {
  return {{0.3, y0, 0.6, y1}, start, end};
}

std::string show(const std::vector<Band>& bands) {
  std::string s;
  for (const auto& b : bands) s += support::fmt("[{} {}]", b.y0, b.y1);
  return s;
}

TEST(SafeBands, WorkedExamples) {
  struct Case {
    const char* what;
    std::vector<TextSpan> texts;
    std::vector<FaceSpan> faces;
    const char* bands;
  } cases[] = {
      {"nothing on screen", {}, {}, "[6 82]"},
      {"one face 0.3..0.5", {}, {face_at(0.3, 0.5)}, "[6 28][52 82]"},
      {"caption 0.10..0.14 leaves a 2-point gap only", {text_at(0.10, 0.14)}, {}, "[16 82]"},
      {"overlapping intervals act as one",
       {text_at(0.32, 0.43)},
       {face_at(0.42, 0.58)},
       "[6 30][60 82]"},
      {"a free strip exactly 8 high is a band", {text_at(0.16, 0.30)}, {}, "[6 14][32 82]"},
      {"7.9 high is not", {text_at(0.159, 0.30)}, {}, "[32 82]"},
      {"near the top edge: blocked from 0", {text_at(0.01, 0.2)}, {}, "[22 82]"},
      {"near the bottom edge: blocked to 100", {text_at(0.5, 0.99)}, {}, "[6 48]"},
      {"a box above the bottom zone", {}, {face_at(0.70, 0.80)}, "[6 68]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(show(safe_bands(c.texts, c.faces, 0, 10)), c.bands) << c.what;
}

TEST(SafeBands, OnlySpansOverlappingTheRangeBlock) {
  // Ends exactly at the start, starts exactly at the end, or overlaps by a bit.
  std::vector<TextSpan> texts{text_at(0.3, 0.5, 0, 2), text_at(0.6, 0.7, 5, 9)};
  std::vector<FaceSpan> faces{face_at(0.1, 0.2, 1.9, 2.1)};
  EXPECT_EQ(show(safe_bands(texts, faces, 2, 5)), "[22 82]");
  EXPECT_EQ(show(safe_bands(texts, {}, 2, 5)), "[6 82]");
}

TEST(SafeBands, RoundsToOneDecimalAfterTheTest) {
  auto bands = safe_bands({text_at(0.30444, 0.5)}, {face_at(0.6666, 0.76)}, 0, 1);
  ASSERT_EQ(bands.size(), 2u);
  EXPECT_EQ(bands[0].y0, 6);
  EXPECT_EQ(bands[0].y1, 28.4);  // 28.444
  EXPECT_EQ(bands[1].y0, 52);
  EXPECT_EQ(bands[1].y1, 64.7);  // 64.66
  // 7.96 points would round to 8, but the test takes the exact height.
  EXPECT_EQ(show(safe_bands({text_at(0.1, 0.2), text_at(0.3196, 0.8)}, {}, 0, 1)), "");
}

TEST(SafeBands, NotANumberBottomLeavesTheCursor) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // max(nan, 0) is 0 and min(nan, 100) is 100: the box blocks everything.
  EXPECT_EQ(show(safe_bands({}, {face_at(nan, nan)}, 0, 1)), "");
  // A top of NaN gives 0, a bottom of NaN would give 100.
  EXPECT_EQ(show(safe_bands({}, {face_at(nan, 0.2)}, 0, 1)), "[22 82]");
}

TEST(PickY, WorkedExamples) {
  const std::vector<Band> two{{6, 28}, {52, 82}};
  EXPECT_EQ(pick_y(two, 80, 5), 77.0);  // second band's range is 57..77
  EXPECT_EQ(pick_y(two, 40, 5), 23.0);  // both 17 away: the first wins
  EXPECT_EQ(pick_y(two, 60, 5), 60.0);
  EXPECT_EQ(pick_y(two, 0, 5), 11.0);
  EXPECT_EQ(pick_y(two, 33.33, 0), 24.0);  // half raised to 4
  // Half height 2 still needs 8 points.
  EXPECT_EQ(pick_y({{10, 17.9}}, 12, 2), std::nullopt);
  EXPECT_EQ(pick_y({{10, 18}}, 12, 2), 14.0);
  EXPECT_EQ(pick_y({{10, 18}}, 12, std::numeric_limits<double>::quiet_NaN()), 14.0);
  EXPECT_EQ(pick_y({}, 50, 5), std::nullopt);
  EXPECT_EQ(pick_y({{6, 20}, {30, 40}}, 50, 8), std::nullopt);
}

TEST(PickY, ABandExactlyTwiceTheHalfHeightFitsDespiteRounding) {
  const double m = 7.15;
  ASSERT_GT(7.7 + m, 22.0 - m);  // the two ends cross by an ulp
  auto y = pick_y({{7.7, 22.0}}, 50, m);
  ASSERT_TRUE(y);
  EXPECT_EQ(*y, 14.9);
  EXPECT_EQ(pick_y({{7.7, 22.0}}, 0, m), 14.9);
}

TEST(FitText, WorkedExamples) {
  // 1080 × 0.86 / (84 × 0.56) = 19.7: 19 per line.
  EXPECT_EQ(fit_text("abcd abcde abcdef abc abcdefg abcd abcd abcdefg", 1080, 84), 3u);
  EXPECT_EQ(fit_text(std::string(25, 'x'), 1080, 84), 1u);
  // Size 200 allows 8; larger sizes still allow 6.
  EXPECT_EQ(fit_text("abcd abc", 1080, 200), 1u);
  EXPECT_EQ(fit_text("abcd abcd", 1080, 200), 2u);
  EXPECT_EQ(fit_text("ab abc", 1080, 1000), 1u);
  EXPECT_EQ(fit_text("ab abcd", 1080, 1000), 2u);
  // Explicit lines are counted, never wrapped; a trailing line feed counts.
  EXPECT_EQ(fit_text(std::string(40, 'a') + "\n" + std::string(40, 'b'), 100, 84), 2u);
  EXPECT_EQ(fit_text("one\n", 1080, 84), 2u);
  // Characters, not bytes; Unicode white space separates words.
  EXPECT_EQ(fit_text("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9\u00e9", 1080, 200),
            2u);
  EXPECT_EQ(fit_text("abcd\u3000abc", 1080, 200), 1u);
  EXPECT_EQ(fit_text("", 1080, 84), 0u);
  EXPECT_EQ(fit_text(" \t \u00a0", 1080, 84), 0u);
  // Size 0: no limit.
  EXPECT_EQ(fit_text("many words that would otherwise wrap a great deal", 10, 0), 1u);
}

}  // namespace
