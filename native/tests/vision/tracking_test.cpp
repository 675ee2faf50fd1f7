// Tracking per-frame detections into spans: joins and splits, overlap limits,
// text variants, the short-text rule, faces, rounding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/vision.hpp"
#include "support/text.hpp"

namespace {

using namespace agent::vision;

const Box kTitle{0.1, 0.2, 0.9, 0.3};

// Frames 0..n-1 at i × interval; `at` fills frame i.
struct Frames {
  std::vector<Scan> scans;
  std::vector<double> times;
  Frames(std::size_t n, double interval) : scans(n) {
    for (std::size_t i = 0; i < n; ++i) times.push_back(static_cast<double>(i) * interval);
  }
  Frames& text(std::size_t i, std::string t, Box b = kTitle) {
    scans[i].texts.emplace_back(std::move(t), b);
    return *this;
  }
  Frames& face(std::size_t i, Box b) {
    scans[i].faces.push_back(b);
    return *this;
  }
};

std::string show(const Layers& l) {
  std::string s;
  for (const auto& t : l.texts) s += support::fmt("T[{} {}-{}]", t.text, t.start, t.end);
  for (const auto& f : l.faces) s += support::fmt("F[{}-{}]", f.start, f.end);
  return s;
}

TEST(Tracking, JoinsAndSplitsSpans) {
  struct Case {
    const char* what;
    std::vector<std::size_t> frames;  // where "Big Summer Sale" is seen, interval 1
    const char* spans;
  } cases[] = {
      {"frames 3 to 7 make one span 3..8", {3, 4, 5, 6, 7}, "T[Big Summer Sale 3-8]"},
      {"one frame missing stays one span", {1, 2, 4, 5}, "T[Big Summer Sale 1-6]"},
      {"two frames missing split it", {1, 2, 5, 6}, "T[Big Summer Sale 1-3]T[Big Summer Sale 5-7]"},
  };
  for (const auto& c : cases) {
    Frames f(10, 1);
    for (auto i : c.frames) f.text(i, "Big Summer Sale");
    EXPECT_EQ(show(spans(f.scans, f.times, 1)), c.spans) << c.what;
  }
}

TEST(Tracking, TextVariantsMatchThroughNormalForm) {
  Frames f(4, 2);
  f.text(0, "Big SUMMER sale!").text(1, "big summer, sale").text(2, "Big Summer Sale");
  auto l = spans(f.scans, f.times, 2);
  ASSERT_EQ(l.texts.size(), 1u);
  EXPECT_EQ(l.texts[0].text, "Big SUMMER sale!");  // the opening detection's text
  EXPECT_EQ(l.texts[0].end, 6);
  // Different words in the same place start their own span.
  Frames g(2, 1);
  g.text(0, "Big Summer Sale").text(1, "Big Winter Sale");
  EXPECT_EQ(show(spans(g.scans, g.times, 1)), "T[Big Summer Sale 0-1]T[Big Winter Sale 1-2]");
}

TEST(Tracking, OverlapMustBeAboveTheLimit) {
  // Intersection 3, union 10: exactly 0.3 starts a new span, a bit more joins.
  Frames at(2, 1);
  at.text(0, "Follow for more", {0, 0, 6.5, 1}).text(1, "Follow for more", {3.5, 0, 10, 1});
  EXPECT_EQ(spans(at.scans, at.times, 1).texts.size(), 2u);
  Frames above(2, 1);
  above.text(0, "Follow for more", {0, 0, 6.5, 1}).text(1, "Follow for more", {3.4, 0, 9.9, 1});
  auto joined = spans(above.scans, above.times, 1);
  ASSERT_EQ(joined.texts.size(), 1u);
  EXPECT_EQ(joined.texts[0].box, (Box{0, 0, 9.9, 1}));  // the union of both
  // Faces: exactly 0.2 (intersection 2, union 10) is a new span.
  Frames faces(2, 1);
  faces.face(0, {0, 0, 6, 1}).face(1, {4, 0, 10, 1});
  EXPECT_EQ(spans(faces.scans, faces.times, 1).faces.size(), 2u);
  Frames closer(2, 1);
  closer.face(0, {0, 0, 6, 1}).face(1, {3.9, 0, 9.9, 1});
  EXPECT_EQ(spans(closer.scans, closer.times, 1).faces.size(), 1u);
  // Boxes without area never join, even when identical.
  Frames flat(2, 1);
  flat.face(0, {0.5, 0.5, 0.5, 0.5}).face(1, {0.5, 0.5, 0.5, 0.5});
  EXPECT_EQ(spans(flat.scans, flat.times, 1).faces.size(), 2u);
}

TEST(Tracking, SearchesNewestFirstAndPassesOverMisfits) {
  const Box top{0.1, 0.05, 0.9, 0.1}, bottom{0.1, 0.8, 0.9, 0.9};
  Frames f(3, 1);
  f.text(0, "Subscribe now", top)
      .text(0, "Subscribe now", bottom)
      .text(1, "Subscribe now", top)
      .text(2, "Subscribe now", bottom);
  auto l = spans(f.scans, f.times, 1);
  ASSERT_EQ(l.texts.size(), 2u);
  // The top span took frame 1 though the bottom one is newer; the bottom one
  // took frame 2 after one missed frame.
  EXPECT_EQ(l.texts[0].box, top);
  EXPECT_EQ(l.texts[0].end, 2);
  EXPECT_EQ(l.texts[1].box, bottom);
  EXPECT_EQ(l.texts[1].end, 3);
}

TEST(Tracking, ShortTextSeenOnceIsDropped) {
  struct Case {
    const char* text;
    bool kept;
  } cases[] = {
      {"Wonderful", true},  // nine letters
      {"Subs 2!", false},   // five letters and digits
      {"ok", false},
      {"12%", false},
      {"caf\u00e9s", false},
      {"\u65e5\u672c\u8a9e\u306e\u5b57\u5e55", true},  // six letters of another script
  };
  for (const auto& c : cases) {
    Frames f(3, 1);
    f.text(1, c.text);
    EXPECT_EQ(spans(f.scans, f.times, 1).texts.size(), c.kept ? 1u : 0u) << c.text;
  }
  // Seen on two frames, a short text stays.
  Frames twice(3, 1);
  twice.text(0, "ok").text(1, "ok");
  EXPECT_EQ(show(spans(twice.scans, twice.times, 1)), "T[ok 0-2]");
  // Two frames one missed frame apart: end - start = 3 intervals.
  Frames apart(4, 1);
  apart.text(0, "ok").text(2, "ok");
  EXPECT_EQ(show(spans(apart.scans, apart.times, 1)), "T[ok 0-3]");
}

TEST(Tracking, FacesSeenOnceAreKept) {
  Frames f(5, 10);
  f.face(2, {0.3, 0.2, 0.6, 0.5}).face(4, {0.6, 0.2, 0.9, 0.5});
  EXPECT_EQ(show(spans(f.scans, f.times, 10)), "F[20-30]F[40-50]");
}

TEST(Tracking, BoxesRoundToThreeDecimalsTimesStayExact) {
  const double interval = 100.0 / 60;  // a 100 s recording
  Frames f(3, interval);
  f.text(1, "Chapter one begins", {0.0625, 0.3125, 0.12345, 0.99949})
      .face(2, {-0.0625, 0.1, 1.00051, 0.5});
  auto l = spans(f.scans, f.times, interval);
  ASSERT_EQ(l.texts.size(), 1u);
  EXPECT_EQ(l.texts[0].box, (Box{0.063, 0.313, 0.123, 0.999}));  // halves away from zero
  EXPECT_EQ(l.texts[0].start, interval);
  EXPECT_EQ(l.texts[0].end, interval + interval);
  ASSERT_EQ(l.faces.size(), 1u);
  EXPECT_EQ(l.faces[0].box, (Box{-0.063, 0.1, 1.001, 0.5}));  // no clamping
  EXPECT_EQ(l.faces[0].start, 2 * interval);
}

}  // namespace
