// Script matching (coverage, matching, regrouping, best take) and the digest.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace {

using namespace testing_map;
using mm::ScriptLine;
using mm::Take;
using test_common::TempDir;

// Starts with a stale group and the best mark set, so a take that regrouping failed to touch
// stands out in the results.
Take said(std::string text, double score = 0.5, std::optional<std::string> hint = {},
          bool discarded = false) {
  Take t;
  t.text = std::move(text);
  t.score = score;
  t.section_hint = std::move(hint);
  t.discarded = discarded;
  t.group = "old";
  t.best_in_group = true;
  return t;
}

// Coverage is the share of the first text's words that appear in the second in the same order. The
// arguments are not interchangeable: extra words in the second cost nothing.
TEST(Coverage, LongestCommonWordSubsequence) {
  // "right" stands between the matched words, but order is all that counts: 3 of 3.
  EXPECT_EQ(mm::coverage("buy it now", "so buy it right now please"), 1.0);
  EXPECT_EQ(mm::coverage("one two three four", "three four"), 0.5);
  // All four words are present, yet in reverse only one at a time is in order: 1 of 4.
  EXPECT_EQ(mm::coverage("one two three four", "four three two one"), 0.25);
  // No words to cover gives 0, not a division by zero.
  EXPECT_EQ(mm::coverage("", "anything at all"), 0.0);
  EXPECT_EQ(mm::coverage("a b", ""), 0.0);
  EXPECT_EQ(mm::coverage("a  b", " a\tb "), 1.0);
}

TEST(ApplyScript, MatchingHintsAndClearing) {
  // The second line has no section, so only a match with the first or third can hand a hint to a
  // take.
  std::vector<ScriptLine> script{{"Hook", "Welcome to the show!"},
                                 {std::nullopt, "Today: three tips."},
                                 {"CTA", "Today three tips"}};
  std::vector<Take> takes{said("welcome to the show everyone"), said("so today three tips"),
                          said("welcome to the", 0.5, "Body"), said("nothing like it"),
                          said("to the show")};
  // Fakes the result of an earlier run, which has to be cleared since this take matches no line.
  takes[3].script_line = 1;
  takes[3].script_match = 0.9;
  takes[3].section_hint = "Intro";
  mm::apply_script(takes, script);
  EXPECT_EQ(takes[0].script_line, 0u);
  EXPECT_EQ(takes[0].script_match, 1.0);
  EXPECT_EQ(takes[0].section_hint, "Hook");
  // Lines 1 and 2 normalise alike: the later one wins the tie.
  EXPECT_EQ(takes[1].script_line, 2u);
  EXPECT_EQ(takes[1].section_hint, "CTA");
  EXPECT_EQ(takes[2].script_match, 0.75);
  EXPECT_EQ(takes[2].section_hint, "Body");       // its own hint stays
  EXPECT_EQ(takes[3].script_line, std::nullopt);  // unmatched: cleared, hint kept
  EXPECT_EQ(takes[3].script_match, std::nullopt);
  EXPECT_EQ(takes[3].section_hint, "Intro");
  EXPECT_EQ(takes[4].script_match, 0.75);
  // Takes 0, 2 and 4 read line 0 and share a group; 0 is best (0.4*0.5+0.6*1).
  std::vector<std::string> groups, best;
  for (const auto& t : takes) {
    groups.push_back(t.group);
    if (t.best_in_group) best.push_back(t.group + "/" + t.text);
  }
  // Groups are numbered by their first take: the third take goes back to g1, and the unmatched one
  // gets a number of its own.
  EXPECT_EQ(groups, (std::vector<std::string>{"g1", "g2", "g1", "g3", "g1"}));
  // Takes 2 and 4 rank at 0.4*0.5+0.6*0.75 = 0.65, below the 0.8 of take 0. A group of one is its
  // own best.
  EXPECT_EQ(best, (std::vector<std::string>{"g1/welcome to the show everyone",
                                            "g2/so today three tips", "g3/nothing like it"}));
  // An empty script clears every match; groups are numbered from g1 again.
  mm::apply_script(takes, {});
  for (const auto& t : takes) EXPECT_FALSE(t.script_line || t.script_match);
  // With no script left, only the texts decide the groups, so takes that shared a line may part.
  EXPECT_EQ(takes[0].group, "g1");
  EXPECT_EQ(takes[1].group, "g2");
  EXPECT_EQ(takes[2].group, "g3");  // "welcome to the" no longer reads line 0
  // Nothing to do without takes.
  std::vector<Take> none;
  mm::apply_script(none, script);
  EXPECT_TRUE(none.empty());
}

TEST(ApplyScript, GroupsAndBestTakes) {
  // The lines have no word in common, so each take can match one of them at most.
  std::vector<ScriptLine> script{{std::nullopt, "alpha beta gamma delta"},
                                 {std::nullopt, "epsilon zeta"}};
  std::vector<Take> takes{
      said("alpha beta", 0.9),                  // line 0, match 0.5
      said("gamma delta and more", 0.4),        // line 0 too, other words
      said("hello there my friends", 0.9),      // unmatched
      said("hello there my friend", 0.8),       // unmatched, near the same
      said("epsilon zeta", 0.99, {}, true),     // line 1, discarded: no best
      said("alpha beta gamma", 0.3, {}, true),  // line 0, discarded
  };
  mm::apply_script(takes, script);
  std::vector<std::string> got;
  // A star marks the best take. The group g3 has none, because its only take is discarded.
  for (const auto& t : takes) got.push_back(t.group + (t.best_in_group ? "*" : ""));
  // 0.4*0.9+0.6*0.5 = 0.66 against 0.4*0.4+0.6*0.5 = 0.46.
  EXPECT_EQ(got, (std::vector<std::string>{"g1*", "g1", "g2*", "g2", "g3", "g1"}));
  // A matched and an unmatched take never share a group, even when the text of
  // one holds the other's.
  std::vector<Take> mixed{said("epsilon zeta"), said("epsilon zeta eta theta iota kappa")};
  // The line has ten words. The short take covers 2 of them (0.2) and stays unmatched; the longer
  // covers 6 (0.6) and matches.
  mm::apply_script(mixed, {{std::nullopt, "epsilon zeta eta theta iota kappa lambda mu nu xi"}});
  EXPECT_EQ(mixed[0].script_line, std::nullopt);
  EXPECT_EQ(mixed[1].script_line, 0u);
  EXPECT_NE(mixed[0].group, mixed[1].group);
}

// Pins the full text. The quoted screen text is cut to 30 characters, with the dash counted as one
// although it takes three bytes, and the line break inside a note is kept.
TEST(Digest, FullMap) {
  TempDir dir;
  auto map = full_map(dir.path() / "0123456789abcdef0123");
  EXPECT_EQ(mm::digest(map),
            "Talk \"one\" – café.mp4 · 12.3 s · 1080x1920 · 30 fps · -16.0 LUFS\n"
            "Speech 7.6 s in 3 stretches; 2 scene cuts.\n"
            "\n"
            "Takes (id · time · group · score):\n"
            "- t1 · 1.60–3.20 s · g1 best · → Hook · 0.72 (113 wpm, clean) · "
            "\"Hello there, friends!\"\n"
            "- t2 · 4.60–6.60 s · g1 · DISCARDED · 0.53 (120 wpm, 1 filler, said \"cut\") · "
            "\"Hello there um friends.\"\n"
            "- t3 · 9.40–11.00 s · g2 best · 0.90 (113 wpm, clean) · \"Buy now \"today\"\"\n"
            "\n"
            "On screen: 2 text spans (\"SALE — 50% off everything toda\"…); a face for 12 s; "
            "free for overlays (percent from top): 16–28, 54–82.\n"
            "\n"
            "Note: Scene detection was slow.\n"
            "Note: Line two\nwith a break.");
}

// Works in two stages on one map: first parts that are there but empty, then parts that are gone.
TEST(Digest, PartsThatAreLeftOut) {
  TempDir dir;
  auto map = full_map(dir.path() / "k");
  map.path = "short.mov";
  map.duration = 0.25;  // exact tie at one decimal: to the even digit
  map.fps = 24.5;       // likewise at no decimals
  // The loudness itself stays; only the number is missing, which is enough to drop the LUFS entry
  // from the first line.
  map.loudness->lufs.reset();
  map.takes.clear();
  map.notes.clear();
  // Clearing keeps the list present, so the digest says "0 text spans", and "none" for the bands,
  // instead of dropping them.
  map.screen_text->clear();
  map.safe_bands->clear();
  // The faces weren't edited, yet their time drops from 12 s to 0 s in the shortened clip, while
  // the speech total stays at 7.6 s.
  EXPECT_EQ(mm::digest(map),
            "short.mov · 0.2 s · 1080x1920 · 24 fps\n"
            "Speech 7.6 s in 3 stretches; 2 scene cuts.\n"
            "\n"
            "On screen: 0 text spans; a face for 0 s; free for overlays (percent from top): "
            "none.\n");
  map.faces.reset();
  map.loudness.reset();
  map.speech.clear();
  map.scenes.clear();
  // There is a text span again, but with the faces gone the whole "On screen" line is left out.
  // The speech and scene counts are still printed when they are zero.
  map.screen_text = std::vector<agent::vision::TextSpan>{{"Hi", {0, 0, 1, 1}, 0, 1}};
  EXPECT_EQ(mm::digest(map),
            "short.mov · 0.2 s · 1080x1920 · 24 fps\nSpeech 0.0 s in 0 stretches; 0 scene cuts.\n");
}

}  // namespace
