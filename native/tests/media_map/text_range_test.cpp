// Transcript text matching: normalisation, similarity, phrase search, cut
// points and the description of hits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "agent/media_map.hpp"
#include "agent/text_range.hpp"

namespace {

using agent::media_map::Word;
using agent::text_range::describe;
using agent::text_range::find_phrase;
using agent::text_range::Hit;
using agent::text_range::norm;
using agent::text_range::padded_bounds;
using agent::text_range::similarity;

// Words of `text` one after another, 0.5 s each with 0.1 s between them.
std::vector<Word> timed(std::vector<std::string> texts) {
  std::vector<Word> out;
  double t = 0;
  for (auto& s : texts) {
    out.push_back({std::move(s), t, t + 0.5});
    t += 0.6;
  }
  return out;
}

TEST(Norm, Cases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  Hello,   WORLD!  ", "hello world"},
      {"don't re-use", "dont reuse"},
      {"Café Ünïcödé", "café ünïcödé"},
      {"ПРИВЕТ мир", "привет мир"},
      {"ΣΟΦΙΑ", "σοφια"},  // every sigma on its own: no final-sigma context rule
      {"日本語 テキスト", "日本語 テキスト"},
      {"\u0130stanbul", "i\u0307stanbul"},  // full mapping: one character becomes two
      {"x\u00A0y\u3000z\u2028w\tq\u0085r", "x y z w q r"},
      {"½ Ⅻ ٣", "½ ⅻ ٣"},  // No, Nl and Nd stay
      {"—", ""},
      {"!?.,", ""},
      {"", ""},
      {"a\xff"
       "b",
       "ab"},  // bytes that are not UTF-8 are dropped
  };
  for (const auto& c : cases) EXPECT_EQ(norm(c.in), c.out) << c.in;
}

TEST(Similarity, EditDistanceOverCodePoints) {
  EXPECT_EQ(similarity("", ""), 1.0);
  EXPECT_EQ(similarity("", "abc"), 0.0);
  EXPECT_EQ(similarity("abc", ""), 0.0);
  EXPECT_EQ(similarity("flaw", "lawn"), 0.5);
  EXPECT_EQ(similarity("lawn", "flaw"), 0.5);
  EXPECT_EQ(similarity("kitten", "sitting"), 1.0 - 3.0 / 7.0);
  // "é" is one character (two bytes): one substitution in four characters.
  EXPECT_EQ(similarity("café", "cafe"), 0.75);
  EXPECT_EQ(similarity("same", "same"), 1.0);
}

TEST(FindPhrase, WindowsAndOrder) {
  auto words = timed({"So,", "hello", "there", "friend.", "And", "hello", "there", "again"});
  auto hits = find_phrase(words, "Hello there!", 0);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].first, 1u);
  EXPECT_EQ(hits[0].last, 2u);
  EXPECT_EQ(hits[0].score, 1.0);
  EXPECT_EQ(hits[1].first, 5u);
  EXPECT_EQ(hits[1].last, 6u);
  // From a later start only the second; at or past the end nothing.
  EXPECT_EQ(find_phrase(words, "hello there", 3).size(), 1u);
  EXPECT_TRUE(find_phrase(words, "hello there", 8).empty());
  EXPECT_TRUE(find_phrase(words, "hello there", 100).empty());
  // Nothing to look for, or nowhere to look.
  EXPECT_TRUE(find_phrase(words, "?!", 0).empty());
  EXPECT_TRUE(find_phrase({}, "hello", 0).empty());
}

TEST(FindPhrase, OneWordPhraseTriesOneAndTwoWords) {
  // "hellothere" is best matched by the two-word window "hello there".
  auto words = timed({"hello", "there"});
  auto hits = find_phrase(words, "hellothere", 0);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].first, 0u);
  EXPECT_EQ(hits[0].last, 1u);
  EXPECT_NEAR(hits[0].score, 1 - 1.0 / 11, 1e-12);
  // At the last word a two-word window would run past the end: only one word.
  auto tail = find_phrase(timed({"x", "hello"}), "hello", 0);
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_EQ(tail[0].first, 1u);
  EXPECT_EQ(tail[0].last, 1u);
}

TEST(FindPhrase, PunctuationWordsNeverStartButCountInWindows) {
  auto words = timed({"—", "big", "—", "deal"});
  auto hits = find_phrase(words, "big deal", 0);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].first, 1u);  // not the dash
  EXPECT_EQ(hits[0].last, 3u);   // three words, the dash left out of the text
  EXPECT_EQ(hits[0].score, 1.0);
}

TEST(FindPhrase, OverlapsKeepTheEarlierOnTiesAndTheBetterOtherwise) {
  // "ab ab ab" for "ab ab": windows at 0 and 1 overlap with equal scores.
  auto tie = find_phrase(timed({"ab", "ab", "ab"}), "ab ab", 0);
  ASSERT_EQ(tie.size(), 1u);
  EXPECT_EQ(tie[0].first, 0u);
  // At 0 the three-word window scores 0.89; at 1 an exact match overlaps it.
  auto better = find_phrase(timed({"x", "abcdefgh", "ijklmnop"}), "abcdefgh ijklmnop", 0);
  ASSERT_EQ(better.size(), 1u);
  EXPECT_EQ(better[0].first, 1u);
  EXPECT_EQ(better[0].score, 1.0);
  // An equal score from a larger window does not replace the smaller one.
  auto first_size = find_phrase(timed({"one", "two", "—"}), "one two", 0);
  ASSERT_EQ(first_size.size(), 1u);
  EXPECT_EQ(first_size[0].last, 1u);
}

TEST(PaddedBounds, Cases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<Word> words;
    std::size_t first, last;
    double duration, fps;
    double start, end;
  } cases[] = {
      {"start of the recording", {{"a", 0.05, 0.5}}, 0, 0, 10, 0, 0, 0.8},
      {"next word close: end 0.02 before it",
       {{"a", 1, 1.5}, {"b", 1.6, 2}},
       0,
       0,
       10,
       0,
       0.85,
       1.58},
      {"neighbours overlapping: never inside the own words",
       {{"a", 0, 1.05}, {"b", 1, 1.5}, {"c", 1.4, 2}},
       1,
       1,
       10,
       0,
       1,
       1.5},
      {"frame snapping at 30 fps", {{"a", 1.384, 2}}, 0, 0, 10, 30, 1.233, 2.3},
      {"no snapping at 0 fps", {{"a", 1.384, 2}}, 0, 0, 10, 0, 1.234, 2.3},
      {"short range widened to 0.2 s",
       {{"p", 0.5, 0.99}, {"a", 1, 1.01}, {"b", 1.1, 1.5}},
       1,
       1,
       10,
       0,
       1,
       1.2},
      {"cut short by the end of the recording", {{"a", 9.95, 10.0}}, 0, 0, 9.97, 0, 9.8, 9.97},
      {"NaN neighbour ignored", {{"a", nan, nan}, {"b", 2, 2.5}}, 1, 1, 10, 0, 1.85, 2.8},
      {"NaN duration ignored", {{"a", 2, 2.5}}, 0, 0, nan, 0, 1.85, 2.8},
  };
  for (const auto& c : cases) {
    auto [s, e] = padded_bounds(c.words, c.first, c.last, c.duration, c.fps);
    EXPECT_NEAR(s, c.start, 1e-9) << c.what;
    EXPECT_NEAR(e, c.end, 1e-9) << c.what;
  }
  // 1.234 s at 30 fps is 1.2333...: 37 frames, then milliseconds.
  auto [s, e] = padded_bounds({{"a", 1.384, 2}}, 0, 0, 10, 30);
  EXPECT_EQ(s, 1.233);
  EXPECT_EQ(e, 2.3);
}

TEST(Describe, TwoDecimalsTiesToEvenTrimmedWords) {
  std::vector<Word> words{
      {" hello ", 0.125, 0.5}, {"there\t", 0.6, 1}, {"x", 0.375, 1.2}, {"y", 2.675, 3}};
  std::vector<Hit> hits{{0, 1, 1}, {2, 2, 0.9}, {3, 3, 0.8}};
  EXPECT_EQ(describe(words, hits), "0.12 s \"hello there\"; 0.38 s \"x\"; 2.67 s \"y\"");
  EXPECT_EQ(describe(words, {}), "");
}

}  // namespace
