// Sentences and takes: sentence ends, take boundaries, cue words, discard
// phrases, scores and their explanations, grouping and the best take.
#include <gtest/gtest.h>

#include "agent/media_map.hpp"

namespace {

namespace mm = agent::media_map;
using mm::Span;
using mm::Take;
using mm::Word;

// Words said one after another: each `len` s long, `gap` s apart, with
// `pauses` giving a longer gap before the word of that index.
std::vector<Word> said(const std::vector<std::string>& texts, double len = 0.3, double gap = 0.1,
                       std::vector<std::pair<std::size_t, double>> pauses = {}) {
  std::vector<Word> out;
  double t = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (auto [at, pause] : pauses)
      if (at == i && i > 0) t += pause - gap;
    out.push_back({texts[i], t, t + len});
    t += len + gap;
  }
  return out;
}

std::vector<Take> takes(const std::vector<Word>& words, const std::vector<Span>& silences = {},
                        const std::vector<double>& scenes = {}) {
  return mm::takes_of(words, mm::sentences_of(words), silences, scenes);
}

TEST(Sentences, EndsAndFields) {
  auto words = said({" Mr.", "Smith ", "um", "arrived!", "And", "left"});
  words[5].s = words[4].e + 1.0;  // a gap of 1.0 s ends the sentence
  words[5].e = words[5].s + 0.3;
  auto s = mm::sentences_of(words);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].id, "s1");
  EXPECT_EQ(s[0].text, "Mr.");
  EXPECT_EQ(s[1].id, "s2");
  EXPECT_EQ(s[1].text, "Smith um arrived!");
  EXPECT_EQ(s[1].first, 1u);
  EXPECT_EQ(s[1].last, 3u);
  EXPECT_EQ(s[1].fillers, 1u);
  EXPECT_EQ(s[1].start, words[1].s);
  EXPECT_EQ(s[1].end, words[3].e);
  EXPECT_EQ(s[1].wpm, 164);  // 3 words in 1.1 s: 163.6
  EXPECT_EQ(s[2].text, "And");
  EXPECT_EQ(s[2].first, 4u);
  EXPECT_EQ(s[2].last, 4u);
  EXPECT_EQ(s[3].text, "left");
  // A one-word sentence of 0.05 s counts as 0.1 s: 600 words per minute.
  auto short_one = mm::sentences_of({{"Hi", 1, 1.05}});
  ASSERT_EQ(short_one.size(), 1u);
  EXPECT_EQ(short_one[0].wpm, 600);
  EXPECT_TRUE(mm::sentences_of({}).empty());
  // The 1.0 s gap ends the sentence but not the take.
  auto t = mm::takes_of(words, s, {}, {});
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].sentences, (std::vector<std::string>{"s1", "s2", "s3", "s4"}));
}

TEST(Takes, Boundaries) {
  // Two one-sentence attempts 0.3 s apart.
  auto words = std::vector<Word>{{"Hello.", 0, 0.5}, {"Again.", 0.8, 1.3}};
  EXPECT_EQ(takes(words).size(), 1u);
  EXPECT_EQ(takes(words, {}, {0.65}).size(), 2u);  // a scene cut between them
  EXPECT_EQ(takes(words, {}, {0.5}).size(), 1u);   // a cut at an end is not between
  auto far = std::vector<Word>{{"Hello.", 0, 0.5}, {"Again.", 1.8, 2.3}};
  EXPECT_EQ(takes(far).size(), 2u);  // 1.3 s apart
  auto near = std::vector<Word>{{"Hello.", 0, 0.5}, {"Again.", 1.5, 2.0}};
  EXPECT_EQ(takes(near).size(), 1u);  // 1.0 s apart
  // 1.15 s apart, with a silence reaching 0.05 s into both sentences.
  auto close = std::vector<Word>{{"Hello.", 0, 0.5}, {"Again.", 1.65, 2.15}};
  EXPECT_EQ(takes(close).size(), 1u);
  EXPECT_EQ(takes(close, {{0.46, 1.69}}).size(), 2u);
  EXPECT_EQ(takes(close, {{0.44, 1.69}}).size(), 1u);  // starts too early
  EXPECT_EQ(takes(close, {{0.46, 1.71}}).size(), 1u);  // ends too late
  EXPECT_EQ(takes(close, {{0.5, 1.65}}).size(), 1u);   // too short (1.15 s)
}

struct CueCase {
  std::vector<std::string> words;
  std::vector<std::pair<std::size_t, double>> pauses;
  std::string text;  // of the first take
  std::optional<std::string> hint;
};

TEST(Takes, CueWordsAtTheHead) {
  const CueCase cases[] = {
      {{"hook", "one", "welcome", "to", "the", "show"}, {}, "welcome to the show", "Hook"},
      {{"Hook,", "welcome", "to", "the", "show"}, {{1, 0.2}}, "Hook, welcome to the show", {}},
      {{"Hook,", "welcome", "to", "the", "show"}, {{1, 0.5}}, "welcome to the show", "Hook"},
      {{"take", "three", "so", "here", "is"}, {}, "so here is", {}},
      {{"Take", "3", "so", "here", "is"}, {}, "so here is", {}},
      {{"take", "it", "easy"}, {}, "take it easy", {}},
      {{"take", "zero", "go"}, {}, "take zero go", {}},
      {{"take", "two", "hook", "one", "hello"}, {}, "hello", "Hook"},
      {{"hook", "one", "body", "two", "hello"}, {}, "body two hello", "Hook"},
      {{"end", "2", "thanks", "for", "watching"}, {}, "thanks for watching", "Ending"},
      {{"ending", "1", "bye"}, {}, "bye", "Ending"},
      {{"CTA", "one", "buy", "now"}, {}, "buy now", "Cta"},
      {{"intro", "1", "take", "two", "hi"}, {}, "hi", "Intro"},
  };
  for (const auto& c : cases) {
    auto t = takes(said(c.words, 0.3, 0.1, c.pauses));
    ASSERT_EQ(t.size(), 1u) << c.text;
    EXPECT_EQ(t[0].text, c.text);
    EXPECT_EQ(t[0].section_hint, c.hint) << c.text;
    EXPECT_EQ(t[0].first, c.words.size() - (std::count(c.text.begin(), c.text.end(), ' ') + 1))
        << c.text;
  }
}

TEST(Takes, LabelAloneHandsItsHintToTheNextTake) {
  // "Hook." alone, a long pause, then the hook itself; then a second label
  // that is followed by a take with a label of its own.
  std::vector<Word> words{{"Hook.", 0, 0.4}, {"Welcome", 2, 2.4}, {"everyone.", 2.5, 3},
                          {"Body.", 5, 5.4}, {"Outro", 7, 7.3},   {"one", 7.4, 7.6},
                          {"bye", 7.7, 8},   {"Again.", 10, 10.5}};
  auto t = takes(words);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].id, "t1");
  EXPECT_EQ(t[0].text, "Welcome everyone.");
  EXPECT_EQ(t[0].section_hint, "Hook");
  EXPECT_EQ(t[1].id, "t2");  // no gap in the numbering
  EXPECT_EQ(t[1].text, "bye");
  EXPECT_EQ(t[1].section_hint, "Outro");       // its own, not the pending "Body"
  EXPECT_EQ(t[2].section_hint, std::nullopt);  // nothing pending any more
  EXPECT_EQ(t[0].sentences, (std::vector<std::string>{"s2"}));
  // A label at the very end is dropped.
  EXPECT_EQ(takes({{"Hi.", 0, 0.4}, {"Hook.", 3, 3.4}}).size(), 1u);
}

TEST(Takes, DiscardPhrasesAtTheTail) {
  const struct {
    std::vector<std::string> words;
    std::string text;
    std::size_t last;
  } cases[] = {
      {{"that", "was", "wrong", "cut"}, "that was wrong", 2},
      {{"Cut!"}, "Cut!", 0},
      {{"so", "yeah", "one", "more", "time"}, "so yeah", 1},
      {{"hello", "scratch", "that"}, "hello", 0},
      {{"hello", "start", "over."}, "hello", 0},
      {{"one", "more", "time"}, "one more time", 2},
  };
  for (const auto& c : cases) {
    auto t = takes(said(c.words));
    ASSERT_EQ(t.size(), 1u);
    EXPECT_TRUE(t[0].discarded) << c.text;
    EXPECT_EQ(t[0].text, c.text);
    EXPECT_EQ(t[0].last, c.last);
    EXPECT_TRUE(t[0].why.ends_with(", said \"cut\"")) << t[0].why;
  }
  auto kept = takes(said({"cut", "the", "cake"}));
  EXPECT_FALSE(kept[0].discarded);
  EXPECT_EQ(kept[0].text, "cut the cake");
}

TEST(Takes, ScoresAndWhy) {
  const struct {
    std::vector<Word> words;
    double score;
    std::string why;
  } cases[] = {
      // 10 words in 4 s.
      {[] {
         std::vector<Word> w;
         for (int i = 0; i < 10; ++i)
           w.push_back({"w" + std::to_string(i), i * 0.4, i * 0.4 + 0.4});
         return w;
       }(),
       1, "150 wpm, clean"},
      // 10 words in 6 s with two fillers and one repeat.
      {[] {
         std::vector<std::string> t{"um", "so",    "so",  "uh",   "we",
                                    "go", "there", "and", "back", "again"};
         std::vector<Word> w;
         for (int i = 0; i < 10; ++i) w.push_back({t[i], i * 0.6, i * 0.6 + 0.6});
         return w;
       }(),
       0.26, "100 wpm, 2 fillers, 1 repeat"},
      {{{"um", 0, 0.2}, {"um", 0.25, 0.5}}, 0.35, "240 wpm, 2 fillers, 1 repeat"},
      {{{"the", 0, 0.4}, {"the", 0.45, 0.8}}, 0.8, "150 wpm, 1 repeat"},
      {{{"uh", 0, 0.3},
        {"um", 0.35, 0.6},
        {"uh,", 0.65, 0.8},
        {"uh", 0.85, 1.0},
        {"um", 1.05, 1.2},
        {"er", 1.2, 1.25}},
       0,
       "288 wpm, 5 fillers, 1 repeat"},
      {{{"Slow.", 0, 2}}, 0.61, "30 wpm, clean"},
      {{{"Fast", 0, 0.05}}, 0.14, "600 wpm, clean"},
  };
  for (const auto& c : cases) {
    auto t = takes(c.words);
    ASSERT_EQ(t.size(), 1u) << c.why;
    EXPECT_EQ(t[0].score, c.score) << c.why;
    EXPECT_EQ(t[0].why, c.why);
  }
}

Take scored(std::string text, double score, bool discarded = false,
            std::optional<double> match = {}) {
  Take t;
  t.text = std::move(text);
  t.score = score;
  t.discarded = discarded;
  t.script_match = match;
  t.group = "stale";
  t.best_in_group = true;
  return t;
}

std::vector<std::string> groups_of(const std::vector<Take>& ts) {
  std::vector<std::string> out;
  for (const auto& t : ts) out.push_back(t.group + (t.best_in_group ? "*" : ""));
  return out;
}

TEST(Grouping, BestOfEachGroup) {
  using G = std::vector<std::string>;
  const struct {
    const char* what;
    std::vector<Take> takes;
    G groups;
  } cases[] = {
      {"equal scores keep the earlier",
       {scored("Hello there friends", 0.8), scored("hello there, friend", 0.9),
        scored("Hello there friends!", 0.9)},
       {"g1", "g1*", "g1"}},
      {"the best discarded: the best of the others",
       {scored("buy it now", 0.7), scored("buy it now", 0.95, true), scored("Buy it now.", 0.6)},
       {"g1*", "g1", "g1"}},
      {"a group of one discarded take has no best",
       {scored("first line here", 0.7), scored("something else entirely", 0.9, true)},
       {"g1*", "g2"}},
      {"a score of 0.9 beats 0.6 with a script match of 1.0 (0.84)",
       {scored("the same line", 0.6, false, 1.0), scored("the same line", 0.9)},
       {"g1", "g1*"}},
      {"equal ranking values keep the earlier",
       {scored("the same line", 0.6), scored("the same line", 0, false, 1.0)},
       {"g1*", "g1"}},
      {"word overlap joins reordered lines of four words",
       {scored("the quick brown fox", 0.5), scored("quick brown fox the", 0.6)},
       {"g1", "g1*"}},
      {"three words in another order rely on similarity alone",
       {scored("quick brown fox", 0.5), scored("fox brown quick", 0.6)},
       {"g1*", "g2*"}},
  };
  for (auto c : cases) {
    mm::group_takes(c.takes);
    EXPECT_EQ(groups_of(c.takes), c.groups) << c.what;
  }
}

TEST(SameLine, Rules) {
  EXPECT_TRUE(mm::same_line("the quick brown fox", "quick brown fox the"));
  EXPECT_FALSE(mm::same_line("quick brown fox", "fox brown quick"));
  EXPECT_TRUE(mm::same_line("hello there", "hello there"));
  EXPECT_TRUE(mm::same_line("hello there friends", "hello there friend"));
  EXPECT_FALSE(mm::same_line("hello there", "goodbye now"));
  // 3 of the 4 words of b in a of 5: 2 * 3 / 9 = 0.67.
  EXPECT_FALSE(mm::same_line("one two three four five", "five four three zzz"));
  // 4 of 4 in a of 5: 2 * 4 / 9 = 0.89.
  EXPECT_TRUE(mm::same_line("one two three four five", "five four three two"));
  // A word of a is used once only.
  EXPECT_FALSE(mm::same_line("aa bb cc dd", "aa aa aa aa"));
  std::string key = std::string(mm::kScriptKeyPrefix) + "2";
  EXPECT_TRUE(mm::same_line(key, key));
  EXPECT_FALSE(mm::same_line(key, std::string(mm::kScriptKeyPrefix) + "3"));
  EXPECT_FALSE(mm::same_line(key, "script 2"));
  EXPECT_FALSE(mm::same_line("script:2", key));
}

}  // namespace
