// Word cleaning: markers, punctuation, timing choice, moves out of silence,
// increasing starts, ends against the voice, and the phrases of silence.
#include <gtest/gtest.h>

#include <limits>

#include "commands/captions.hpp"

namespace {

namespace cap = commands::captions;
using cap::CaptionWord;
using cap::RawSegment;

// A segment timed by its DTW pair, in hundredths of a second: 120 becomes 1.2 s. Its segment times
// stay 0, so an expected start such as 1.2 can only come from the pair. The default `nsp` of 0
// keeps the phrase check from dropping it.
RawSegment dtw(std::int64_t first, std::int64_t last, std::string text, float nsp = 0) {
  return {std::make_pair(first, last), std::move(text), 0, 0, nsp};
}
// A segment without a DTW pair, so its word takes both times from the segment: (100, 110) gives
// 1.0 to 1.1.
RawSegment plain(std::int64_t t0, std::int64_t t1, std::string text, float nsp = 0) {
  return {std::nullopt, std::move(text), t0, t1, nsp};
}

// `n` frames, voiced in the half-open frame ranges given.
std::vector<bool> frames(std::size_t n,
                         std::vector<std::pair<std::size_t, std::size_t>> voiced = {}) {
  // Frames start silent, and a range that runs past `n` is cut there. An empty result means no
  // voice flags at all, which is not the same as `n` silent frames: only the latter can drop or
  // move a word.
  std::vector<bool> f(n, false);
  for (auto [a, b] : voiced)
    for (std::size_t i = a; i < b && i < n; ++i) f[i] = true;
  return f;
}

struct Case {
  const char* name;
  std::vector<RawSegment> segments;
  std::vector<bool> voiced;
  std::vector<CaptionWord> words;
};

// Each row isolates one rule. For voice, a plain word at 1.0 to 1.1 looks as far as 1.2, frame 60,
// so frame 58 keeps it and frame 62 does not. For moves, a DTW word at 1.5 goes back to a run
// starting at frame 40, 0.8 s, but not to one at frame 10, 0.2 s, which is over 1 s away. After a
// word at 0.8 the earliest start is 0.85, so the move lands on frame 43, 0.86 s.
TEST(CleanWords, WorkedExamples) {
  // Seconds per voice frame; a run that ends before frame 76 ends at 1.52 s.
  const double f = 0.02;
  std::vector<Case> cases{
      {"no segments", {}, {}, {}},
      {"markers, music, asterisks and blanks give nothing",
       {plain(0, 50, " [BLANK_AUDIO]"), plain(0, 50, "(upbeat music)"),
        plain(0, 50, "la \u266a la"), plain(0, 50, "f*ck"), plain(0, 50, " \t\u3000")},
       {},
       {}},
      {"an unclosed parenthesis with a letter is a word",
       {plain(0, 50, " (unclosed")},
       {},
       {{"(unclosed", 0.0, 0.5}}},
      {"punctuation joins the word before it; before any word it is dropped",
       {plain(0, 10, ","), dtw(100, 110, " Hello"), plain(110, 120, ","),
        plain(120, 130, " \u2014!")},
       {},
       {{"Hello,\u2014!", 1.0, 1.1}}},
      {"Unicode white space is trimmed, non-Latin letters and numbers count",
       {plain(0, 40, "\u00a0Stra\u00dfe\u3000"), plain(50, 90, " \u0663"),
        plain(100, 140, " \u2167")},
       {},
       {{"Stra\u00dfe", 0.0, 0.4}, {"\u0663", 0.5, 0.9}, {"\u2167", 1.0, 1.4}}},
      {"DTW times (120, 135) without voice flags: start 1.2, end after the anchor",
       {dtw(120, 135, " word")},
       {},
       {{"word", 1.2, 1.35}}},
      {"DTW times (120, 135) with voice around: the end follows the speech",
       {dtw(120, 135, " word")},
       frames(200, {{55, 76}}),
       {{"word", 1.2, f * 76}}},
      {"a negative segment start counts from 0",
       {plain(-3, 40, " word")},
       {},
       {{"word", 0.0, 0.4}}},
      {"a word without DTW times in silence is dropped",
       {plain(150, 170, " lost")},
       frames(100, {{0, 10}}),
       {}},
      {"the voice window reaches 0.1 s past the end",
       {plain(100, 110, " kept")},
       frames(100, {{58, 59}}),
       {{"kept", 1.0, 1.1}}},
      {"a voiced frame beyond the window does not save the word",
       {plain(100, 110, " lost")},
       frames(100, {{62, 63}}),
       {}},
      {"the window is cut at the last frame",
       {plain(100, 110, " kept")},
       frames(52, {{51, 52}}),
       {{"kept", 1.0, 1.1}}},
      {"a DTW-timed word in silence moves to the start of the voiced run before it",
       {dtw(150, 150, " moved")},
       frames(100, {{40, 50}}),
       {{"moved", f * 40, f * 50}}},
      {"no further back than 1 s", {dtw(150, 150, " lost")}, frames(100, {{10, 20}}), {}},
      {"and not before the previous word's start + 0.05",
       {dtw(80, 80, " first"), dtw(150, 150, " second")},
       frames(100, {{40, 50}}),
       {{"first", 0.8, f * 43}, {"second", f * 43, f * 50}}},
      {"equal starts become 0.01 s apart; ends stop at the next start or start + 0.05",
       {dtw(100, 100, " a"), dtw(100, 100, " b"), dtw(100, 100, " c")},
       {},
       {{"a", 1.0, 1.05}, {"b", 1.01, 1.01 + 0.05}, {"c", 1.0 + 0.01 + 0.01, 1.02 + 0.1}}},
      {"a word 0.03 s before the next ends 0.05 s after its start; the last ends within 1 s",
       {dtw(100, 100, " a"), dtw(103, 103, " b")},
       frames(200, {{0, 200}}),
       {{"a", 1.0, 1.05}, {"b", 1.03, 1.03 + 1.0}}},
      {"words without DTW times keep their segment end",
       {plain(100, 300, " long"), dtw(150, 150, " next")},
       {},
       {{"long", 1.0, 3.0}, {"next", 1.5, 1.6}}},
      {"\"thank you\" on likely silence is dropped",
       {dtw(100, 100, " Thank"), dtw(120, 120, " you"), plain(130, 140, "."),
        plain(0, 300, "[BLANK_AUDIO]", 0.6f)},
       {},
       {}},
      {"\"thank you\" at 0.5 stays",
       {dtw(100, 100, " Thank", 0.5f), dtw(120, 120, " you."),
        plain(0, 300, "[BLANK_AUDIO]", 0.5f)},
       {},
       {{"Thank", 1.0, 1.1}, {"you.", 1.2, 1.3}}},
      {"a longer text that begins with the phrase stays",
       {dtw(100, 100, " Thank", 0.9f), dtw(120, 120, " you"), dtw(140, 140, " all")},
       {},
       {{"Thank", 1.0, 1.1}, {"you", 1.2, 1.3}, {"all", 1.4, 1.5}}},
      {"full lower-casing and punctuation removal before the comparison",
       {dtw(100, 100, " THANKS"), dtw(120, 120, " FOR"), dtw(140, 140, " WATCHING!!", 0.7f)},
       {},
       {}},
  };
  // The phrase rows show that one segment at 0.6 is enough to drop the words, even a marker that
  // gives no word itself, while 0.5 is not.
  for (const Case& c : cases) {
    auto words = cap::clean_words(c.segments, c.voiced);
    // The sizes must agree before the loop indexes both lists. A mismatch ends the whole test, so
    // later rows do not run.
    ASSERT_EQ(words.size(), c.words.size()) << c.name;
    for (std::size_t i = 0; i < words.size(); ++i) {
      EXPECT_EQ(words[i].text, c.words[i].text) << c.name;
      // Times are sums and products such as 1.0 + 0.01 + 0.01 or 0.02 * 43, which binary doubles
      // round differently, so they are compared within a tolerance far below the 0.01 s step
      // between starts.
      EXPECT_NEAR(words[i].start, c.words[i].start, 1e-9) << c.name << " word " << i;
      EXPECT_NEAR(words[i].end, c.words[i].end, 1e-9) << c.name << " word " << i;
    }
  }
}

TEST(CleanWords, WritesWordsAsTextStartEnd) {
  auto words = cap::clean_words({dtw(50, 60, " Hi")}, {});
  ASSERT_EQ(words.size(), 1u);
  // The exact text pins the field order and the short number form, and shows that the leading
  // blank of the input is gone.
  EXPECT_EQ(support::json::write(words), R"([{"text":"Hi","start":0.5,"end":0.6}])");
}

}  // namespace
