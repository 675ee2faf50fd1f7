// Split parts against a hand-made map, and the recording split tools with the
// window stand-in.
#include <gtest/gtest.h>

#include "agent/text_range.hpp"
#include "agent/tools/tools.hpp"
#include "tools/maps.hpp"

namespace {

using namespace tools_test;
namespace tools = agent::tools;
using support::json::write_value;

struct Expect {
  const char* part;
  // Either an error, or words first..last (text joined from them) or seconds.
  const char* error = nullptr;
  // Word indices, both ends included. A negative `first` marks a row checked by seconds instead.
  int first = -1, last = -1;
  // Compared only when `first` is negative; rows given by words leave them at 0.
  double start = 0, end = 0;
  const char* text = nullptr;  // for takes: the take's own text
};

// Clamping comes before the length check: 11.95 to 14 is cut to 11.95–12.00, and the 0.05 s left
// is under the 0.2 s minimum. A `take` that is not a string counts as not given, so `end` beside
// `take` 3 selects no form. Sentences s3 and s1 also take in s2 between them, giving words 0 to
// 13.
TEST(ResolvePart, EveryFormAndEveryError) {
  const auto map = talk_map();
  const auto& words = *map.words;
  const std::string twice =
      R"(0.30 s "Welcome back"; 5.80 s "Welcome back")";
  // Without `to_text` the span runs past the phrase: "test the" is words 7 and 8, but the part
  // ends at word 10, "camera". With `to_text` it ends on that phrase, so "today" to "new" stops at
  // 9. The end may lie inside the opening phrase, as "buy it now" to "it" gives 14 to 15.
  // "welcome" is said only before "buy it", so it can't close that part.
  const Expect cases[] = {
      // Seconds: as given, clamped, no text; need no words.
      {R"({"section":"Hook","start":2,"end":5.5})", nullptr, -1, -1, 2, 5.5},
      {R"({"section":"Hook","start":-1,"end":3})", nullptr, -1, -1, 0, 3},
      {R"({"section":"Hook","start":3,"end":99})", nullptr, -1, -1, 3, 12},
      {R"({"section":"Hook","start":11.95,"end":14})",
       "The part 11.95\u201312.00 s is shorter than 0.2 s."},
      {R"({"section":"Hook","start":5})", "Give start+end, take, sentences or from_text."},
      {R"({"section":"Hook","end":5,"take":3})", "Give start+end, take, sentences or from_text."},
      {R"({"start":0,"end":2})", "Missing `section`."},
      {R"({"section":7,"start":0,"end":2})", "Missing `section`."},
      // Takes: case matters; a take wins over sentences, which are not looked at.
      {R"({"section":"Hook","take":"t2"})", nullptr, 5, 10, 0, 0, "Today we test the new camera"},
      {R"({"section":"Hook","take":"t1","sentences":["nope"]})", nullptr, 0, 4, 0, 0,
       "Welcome back to the channel"},
      {R"({"section":"Hook","take":"T2"})", "No take T2."},
      // Sentences: the whole span between the smallest and largest, in any order.
      {R"({"section":"Hook","sentences":["s3","s1"]})", nullptr, 0, 13},
      {R"({"section":"Hook","sentences":["s4"]})", nullptr, 14, 16},
      {R"({"section":"Hook","sentences":["s2",7]})", "No sentence ."},
      {R"({"section":"Hook","sentences":["s2","s9"]})", "No sentence s9."},
      {R"({"section":"Hook","sentences":[]})", "`sentences` is empty."},
      // Spoken words.
      {R"({"section":"Hook","from_text":"welcome back"})",
       nullptr},  // placeholder, replaced below
      {R"({"section":"Hook","from_text":"welcome back","nth":2})", nullptr, 11, 13},
      {R"({"section":"Hook","from_text":"welcome back","nth":0})", nullptr},
      {R"({"section":"Hook","from_text":"test the"})", nullptr, 7, 10},
      {R"({"section":"Hook","from_text":"today","to_text":"new"})", nullptr, 5, 9},
      {R"({"section":"Hook","from_text":"buy it now","to_text":"it"})", nullptr, 14, 15},
      {R"({"section":"Hook","from_text":"buy it","to_text":"welcome"})",
       "\"welcome\" isn't said after \"buy it\" (7.30 s)."},
      {R"({"section":"Hook","from_text":"zebra crossing"})",
       "\"zebra crossing\" isn't said in this recording."},
  };
  // A row is checked in one of three ways, tried in this order: expected error, seconds, then
  // words. A row with neither an error nor word indices would be taken as seconds.
  for (const auto& c : cases) {
    const Value part = parse(c.part);
    auto r = tools::resolve_part(map, part);
    const std::string from = part.value("from_text", "");
    std::optional<std::string> error = c.error ? std::optional<std::string>(c.error) : std::nullopt;
    // These two errors include the list in `twice`, a string built at run time that the table's
    // `const char*` can't hold, so they are filled in here. Left empty, both rows would fall
    // through to the seconds check.
    if (from == "welcome back" && !part.contains("nth"))
      error = "\"welcome back\" is said 2 times; add nth (1-2): " + twice;
    // Counting starts at 1. A 0 is still read as a number out of range, not as an absent `nth`, so
    // the wording differs.
    if (from == "welcome back" && part.contains("nth") && part["nth"] == 0)
      error = "\"welcome back\" is said 2 times, so nth 0 doesn't exist: " + twice;
    if (error) {
      // If the part resolves against expectation, the row is printed in place of the error, which
      // a successful result doesn't have.
      EXPECT_EQ(r.ok() ? write_value(*r) : r.error(), *error) << c.part;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.part << ": " << r.error();
    // Just section, start, end and text: keys of the request such as `take` or `nth` are not
    // carried over.
    EXPECT_EQ(r->size(), 4u);
    EXPECT_EQ((*r)["section"], "Hook") << c.part;
    if (c.first < 0) {
      EXPECT_EQ((*r)["start"], c.start) << c.part;
      EXPECT_EQ((*r)["end"], c.end) << c.part;
      EXPECT_TRUE((*r)["text"].is_null()) << c.part;
      continue;
    }
    // The same duration of 12 and the same 25 have to be used here as by the resolver, or the
    // bounds would differ for the right words.
    auto [start, end] = agent::text_range::padded_bounds(words, c.first, c.last, 12, 25);
    EXPECT_EQ((*r)["start"], start) << c.part;
    EXPECT_EQ((*r)["end"], end) << c.part;
    // Both indices are inclusive, hence the + 1: words 14 to 16 make a span of three.
    const std::string joined = tools::join(
        std::span<const media_map::Word>(words.data() + c.first, c.last - c.first + 1));
    EXPECT_EQ((*r)["text"], c.text ? std::string(c.text) : joined) << c.part;
  }
}

TEST(ResolvePart, NthFormsAndTheSectionAsGiven) {
  const auto map = talk_map();
  // 2.0, a negative number and text count as no nth: the phrase said twice asks for one.
  for (const char* nth : {"2.0", "-1", "\"2\"", "3"}) {
    // The number is pasted in as JSON text, so 2.0 stays a fraction and "2" stays a string when
    // parsed.
    auto r = tools::resolve_part(
        map, parse(std::string(R"({"section":"Hook","from_text":"welcome back","nth":)") + nth +
                   "}"));
    ASSERT_FALSE(r.ok()) << nth;
    // Only the opening is compared. A whole 3 is read as an `nth` beyond the two places, while the
    // other values bring back the request to add one.
    EXPECT_TRUE(r.error().starts_with(std::string(nth) == "3"
                                          ? "\"welcome back\" is said 2 times, so nth 3"
                                          : "\"welcome back\" is said 2 times; add nth (1-2)"))
        << r.error();
  }
  // The section name is forwarded with its spaces, not trimmed.
  auto spaced = tools::resolve_part(map, parse(R"({"section":"  Hook ","start":0,"end":1})"));
  ASSERT_TRUE(spaced.ok());
  EXPECT_EQ((*spaced)["section"], "  Hook ");
  // A list has no keys, so it fails on the section before any form is looked at.
  EXPECT_EQ(tools::resolve_part(map, Value::array()).error(), "Missing `section`.");
}

TEST(ResolvePart, MapsWithoutWordsAndDamagedMaps) {
  auto silent = talk_map();
  // Takes and sentences stay in the map; the absent words alone make all three forms fail.
  silent.words.reset();
  silent.notes = {"No sound.", "Nothing to hear."};
  const std::string none = "No words for this recording. No sound. Nothing to hear.";
  for (const char* part : {R"({"section":"A","take":"t1"})", R"({"section":"A","sentences":["s1"]})",
                           R"({"section":"A","from_text":"welcome"})"})
    EXPECT_EQ(tools::resolve_part(silent, parse(part)).error(), none) << part;
  // Seconds need no words, so this form still works on a silent recording.
  EXPECT_TRUE(tools::resolve_part(silent, parse(R"({"section":"A","start":1,"end":2})")).ok());

  // Indices beyond the words, or reversed, give an error instead of a read out of range.
  auto damaged = talk_map();
  // The error names the path stored in the map, so it is set to a fixed one.
  damaged.path = "/clips/talk.mp4";
  damaged.takes[1].last = 400;
  // Sentence s4 ends at word 16, so a start of 17 turns its range around.
  damaged.sentences[3].first = 17;  // after its last word
  damaged.sentences[4].last = 99;
  const std::string broken = "The media map of /clips/talk.mp4 doesn't hold together.";
  // "thanks" is said in the last sentence, whose end now lies beyond the words, so a spoken phrase
  // meets the damage as well.
  for (const char* part :
       {R"({"section":"A","take":"t2"})", R"({"section":"A","sentences":["s4"]})",
        R"({"section":"A","sentences":["s5"]})", R"({"section":"A","from_text":"thanks"})"})
    EXPECT_EQ(tools::resolve_part(damaged, parse(part)).error(), broken) << part;
}

TEST(ResolvePart, AListStopsAtTheFirstFailure) {
  const auto map = talk_map();
  auto ok = tools::resolve_parts(
      map, parse(R"([{"section":"A","start":0,"end":2},{"section":"B","take":"t4"}])"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[1]["text"], "Buy it now");
  // The first two parts resolve, yet the result is only the error. Its index counts from 0, so the
  // third part is parts[2].
  EXPECT_EQ(tools::resolve_parts(map, parse(R"([{"section":"A","start":0,"end":2},
      {"section":"B","take":"t4"},{"section":"C","take":"t9"}])"))
                .error(),
            "parts[2]: No take t9.");
  EXPECT_EQ(tools::join({}), "");
  const std::vector<media_map::Word> spaced = {{" one ", 0, 1}, {"two\n", 1, 2}};
  // Each word is trimmed before a single space joins it to the next, so spaces and line breaks
  // from the map don't reach the text.
  EXPECT_EQ(tools::join(spaced), "one two");
}

struct SplitApp : ToolApp {
  // Runs after the ToolApp base is built, so `plant` can already use the app and its work folder.
  fs::path talk = plant(*this, work / "talk.mp4", talk_map());
};

TEST(ProposeSplit, OneRowPerTakeAndTheScriptOfTheCall) {
  SplitApp app;
  auto out = tools::call(app.handle, "propose_split", args({{"path", app.talk.string()}}));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->value["path"], app.talk.string());
  EXPECT_EQ(out->value["duration"], 12);
  // Refers into `out`, which has to stay alive because the rows are used again at the end of the
  // test.
  const Value& rows = out->value["parts"];
  ASSERT_EQ(rows.size(), 5u);
  const auto map = talk_map();
  auto [start, end] = agent::text_range::padded_bounds(*map.words, 5, 10, 12, 25);
  // Parsing and writing both sides again gives them the same key order and number format. The
  // whole row is compared, so an added or lost key fails too.
  const Value expected = parse(support::fmt(
      R"({"best_in_group":true,"discarded":false,"end":{},"group":"g2","score":0.6,
          "script_line":null,"script_match":null,"section_hint":null,"start":{},"take":"t2",
          "text":"Today we test the new camera","why":"clean"})",
      end, start));
  EXPECT_EQ(write_value(rows[1]), write_value(expected));
  EXPECT_FALSE(rows[1].contains("section"));  // a take row is no split part

  // A script of this call matches lines; the cached map is left as it was.
  auto scripted = tools::call(
      app.handle, "propose_split",
      args({{"path", app.talk.string()}, {"script", parse(R"(["Buy it now!", "Thanks for watching"])")}}));
  ASSERT_TRUE(scripted.ok()) << scripted.error();
  // Script lines count from 0, and the extra "!" does not stop the match with "Buy it now".
  EXPECT_EQ(scripted->value["parts"][3]["script_line"], 0);
  EXPECT_EQ(scripted->value["parts"][4]["script_line"], 1);
  EXPECT_TRUE(scripted->value["parts"][3]["script_match"].is_number());
  // The same call without a script shows null again, so the matches made for one call were not
  // kept.
  auto again = tools::call(app.handle, "propose_split", args({{"path", app.talk.string()}}));
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->value["parts"][3]["script_line"].is_null());
  // None of the three proposals asked the window for anything.
  EXPECT_TRUE(app.window.calls().empty());

  // A take row as the first part of split_recording has no section.
  auto split = tools::call(
      app.handle, "split_recording",
      args({{"path", app.talk.string()}, {"parts", Value::array({rows[0]})}}));
  EXPECT_EQ(split.error(), "parts[0]: Missing `section`.");
}

TEST(ProposeSplit, NoWordsFailsWithTheNotesAlone) {
  ToolApp app;
  auto map = talk_map();
  map.words.reset();
  map.takes.clear();
  map.sentences.clear();
  // The error is these notes joined by a space, without the "No words for this recording." that
  // resolving a part puts in front.
  map.notes = {"The file has no sound.", "No speech model."};
  const fs::path silent = plant(app, app.work / "silent.mp4", map);
  EXPECT_EQ(tools::call(app.handle, "propose_split", args({{"path", silent.string()}})).error(),
            "The file has no sound. No speech model.");
  EXPECT_EQ(tools::call(app.handle, "propose_split", Value::object()).error(), "Missing `path`.");
  // On the same silent file the script error is returned, so the script is checked before the lack
  // of words.
  EXPECT_EQ(tools::call(app.handle, "propose_split",
                        args({{"path", silent.string()}, {"script", 4}}))
                .error(),
            "`script` must be a list of lines or {section: [lines]}.");
}

TEST(SplitRecording, ResolvesClampsAndForwards) {
  SplitApp app;
  auto out = tools::call(
      app.handle, "split_recording",
      args({{"path", app.talk.string()},
            {"parts", parse(R"([{"section":"Hook","take":"t1"},
                                {"section":" Body","start":3,"end":99}])")}}));
  ASSERT_TRUE(out.ok()) << out.error();
  auto calls = app.window.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "split_recording");
  const Value& sent = calls[0].second;
  // Only the path and the resolved parts go to the window.
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent["path"], app.talk.string());
  ASSERT_EQ(sent["parts"].size(), 2u);
  EXPECT_EQ(sent["parts"][0]["text"], "Welcome back to the channel");
  // Whole seconds go out as fractions, 99 is clamped to the 12 s duration, and the leading space
  // of the section stays.
  EXPECT_EQ(write_value(sent["parts"][1]), R"({"end":12.0,"section":" Body","start":3.0,"text":null})");
  // The window's answer is the value, unchanged.
  EXPECT_EQ(out->value["tool"], "split_recording");
  EXPECT_EQ(out->value["args"], sent);
}

TEST(SplitRecording, ErrorsComeBeforeTheWindow) {
  SplitApp app;
  // `parts` is checked before any analysis: with no programs and no cached map
  // an analysis would fail with another message.
  app.programs().ffmpeg_path = app.work / "no-ffmpeg";
  app.programs().ffprobe_path = app.work / "no-ffprobe";
  const fs::path other = app.work / "other.mp4";
  // The file exists, so an error about `parts` can't stem from an absent recording.
  test_common::write_file(other, "never analysed");
  for (const char* parts : {"{}", "null", "\"t1\""})
    EXPECT_EQ(tools::call(app.handle, "split_recording",
                          args({{"path", other.string()}, {"parts", parse(parts)}}))
                  .error(),
              "Missing `parts`.")
        << parts;
  EXPECT_FALSE(tools::call(app.handle, "split_recording",
                           args({{"path", other.string()}, {"parts", Value::array()}}))
                   .ok());  // the analysis runs, and fails
  // The talk has a planted map, so this gets as far as resolving although the programs are gone.
  // One bad part holds back the good one as well.
  EXPECT_EQ(tools::call(app.handle, "split_recording",
                        args({{"path", app.talk.string()},
                              {"parts", parse(R"([{"section":"A","take":"t1"},
                                                  {"section":"B","take":"t7"}])")}}))
                .error(),
            "parts[1]: No take t7.");
  EXPECT_FALSE(tools::call(app.handle, "split_recording",
                           args({{"path", "/etc/passwd"}, {"parts", Value::array()}}))
                   .ok());
  // Covers every call so far, so it has to stay ahead of the calls below that do reach the window.
  EXPECT_TRUE(app.window.calls().empty());

  // An empty list is forwarded; the window's refusal is the error.
  app.window.set_script([](const std::string&, const Value& a) {
    if (a["parts"].empty()) return Answer{false, Value("No parts.")};
    return Answer{false, Value("Parts overlap.")};
  });
  EXPECT_EQ(tools::call(app.handle, "split_recording",
                        args({{"path", app.talk.string()}, {"parts", Value::array()}}))
                .error(),
            "No parts.");
  // The parts share seconds 4 to 5. Each resolves by itself, and the refusal comes from the
  // window.
  EXPECT_EQ(tools::call(app.handle, "split_recording",
                        args({{"path", app.talk.string()},
                              {"parts", parse(R"([{"section":"A","start":0,"end":5},
                                                  {"section":"A","start":4,"end":8}])")}}))
                .error(),
            "Parts overlap.");
  // Exactly the two refused calls: the window saw both and nothing from the failures before them.
  EXPECT_EQ(app.window.calls().size(), 2u);
}

}  // namespace
