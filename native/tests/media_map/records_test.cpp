// Media map records: the compact file form, the value form, the reader's
// refusals and the rules by which a cached file is reused.
#include <gtest/gtest.h>

#include <functional>

#include "fixture.hpp"
#include "support/json.hpp"

namespace {

using namespace testing_map;
using support::json::Value;
using test_common::TempDir;

// Compares written text with written text, so a field that the reader drops or alters shows up as
// different bytes. The literal fragments below pin the form itself: a writer and a reader that
// changed together would still pass the round trip.
TEST(MapFile, RoundTripIsByteStableAndKeepsRecordOrder) {
  TempDir dir;
  auto map = full_map(dir.path() / "0123456789abcdef0123");
  std::string text = mm::write_map(map);
  auto back = mm::read_map(text);
  // Must stop the test here, since the next line dereferences the result.
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(mm::write_map(*back), text);
  EXPECT_TRUE(text.starts_with(R"({"version":5,"path":"/media/clips/Talk \"one\" – café.mp4",)"
                               R"("key":"0123456789abcdef0123","duration":12.345678,)"))
      << text;
  // The right-hand search text is a space, a backslash, a quote and "one", which is how the path
  // is escaped in the file. The first space or newline of the whole text has to be that one, so
  // nothing before it may be padded.
  EXPECT_EQ(text.find_first_of(" \n"), text.find(" \\\"one"));  // spaces only inside texts
  EXPECT_FALSE(text.ends_with("\n"));
  // A take in table order, with the fields that script matching sets as null.
  EXPECT_NE(text.find(R"({"id":"t1","start":1.6,"end":3.2,"text":"Hello there, friends!",)"
                      R"("sentences":["s1","s2"],"group":"g1","score":0.72,"best_in_group":true,)"
                      R"("why":"113 wpm, clean","first":2,"last":4,"section_hint":"Hook",)"
                      R"("discarded":false,"script_line":null,"script_match":null})"),
            std::string::npos)
      << text;
  // The keys of the map in table order.
  std::vector<std::string> keys{"version",  "path",        "key",       "duration",   "width",
                                "height",   "fps",         "has_audio", "loudness",   "speech",
                                "silences", "words",       "sentences", "takes",      "scenes",
                                "sheet",    "screen_text", "faces",     "safe_bands", "notes"};
  // Each search starts where the previous key was found, so a key written before its predecessor
  // is missed, unless the same name comes again further on, as "sentences" does inside the takes.
  std::size_t at = 0;
  for (const auto& k : keys) {
    auto found = text.find("\"" + k + "\":", at);
    ASSERT_NE(found, std::string::npos) << k;
    at = found;
  }
}

// The file lists keys in table order, the value prints them sorted: "duration" comes first here,
// where the file begins with "version". Both must still hold the same data.
TEST(MapValue, SameKeysAndValuesInByteOrder) {
  TempDir dir;
  auto map = full_map(dir.path() / "0123456789abcdef0123");
  Value v = mm::to_value(map);
  // Values are compared, not text, so the differing key order of the two forms plays no part.
  EXPECT_EQ(v, support::json::parse(mm::write_map(map))->value);
  std::string printed = support::json::write_value(v);
  EXPECT_TRUE(printed.starts_with(R"({"duration":12.345678,"faces":[{"box":[0.35,0.3,0.65,0.5],)"
                                  R"("end":7.0,"start":0.0})"))
      << printed.substr(0, 120);
  EXPECT_NE(printed.find(R"({"best_in_group":true,"discarded":false,"end":3.2,"first":2,)"
                         R"("group":"g1","id":"t1","last":4,"score":0.72,"script_line":null,)"
                         R"("script_match":null,"section_hint":"Hook","sentences":["s1","s2"],)"
                         R"("start":1.6,"text":"Hello there, friends!","why":"113 wpm, clean"})"),
            std::string::npos);
}

// The fixture file, changed by `edit` on its value or on its text.
struct ReadCase {
  const char* what;
  // When null, the file is not parsed and printed again, so `text` gets the writer's exact bytes,
  // with the keys in table order.
  std::function<void(Value&)> edit;
  // Runs after `edit`, on its output. It makes the inputs that a parsed value can't carry, such as
  // a repeated key, bytes after the map, broken UTF-8 or the spelling 1e999.
  std::function<std::string(std::string)> text = nullptr;
  // False by default, so a case that names only its change expects a refusal.
  bool reads = false;
  // Called only when the map was read, to look at what became of the changed field.
  std::function<void(const mm::MediaMap&)> check = nullptr;
};

// Changes the first match only, which matters for names that occur at several depths. A missing
// pattern fails the test; otherwise the case would quietly run on an unchanged file.
std::string replace_once(std::string s, const std::string& from, const std::string& to) {
  auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Every case starts from the same written file and applies its own change, so the cases don't
// affect each other. The broad rule they pin: known keys are checked strictly for type, number
// form and repetition, while unknown keys are passed over.
TEST(MapReader, EdgeCases) {
  TempDir dir;
  auto map = full_map(dir.path() / "0123456789abcdef0123");
  auto erase = [](const char* key) { return [key](Value& v) { v.erase(key); }; };
  // Narrows an edit to the first take. `f` is captured by copy because the returned function runs
  // long after this call has ended.
  auto take0 = [](std::function<void(Value&)> f) { return [f](Value& v) { f(v["takes"][0]); }; };
  // Takes a path through the value: "/faces/1/box/2" is the third edge of the second face's box.
  // `x` is copied into the edit, which outlives the call.
  auto set = [](const char* pointer, Value x) {
    return [pointer, x](Value& v) { v[Value::json_pointer(pointer)] = x; };
  };
  // Does nothing but isn't null, so the loop still parses and prints the file. The first case
  // therefore reads the map with its keys in byte order, which shows that the reader doesn't
  // depend on table order.
  auto none = [](Value&) {};
  // Fields go in the order what, edit, text, reads, check, so an accepted case without a text
  // change has to pass nullptr to reach `reads`. The width 4294967296 is 2^32, one more than 32
  // unsigned bits can hold.
  const ReadCase cases[] = {
      {"the file as written", none, nullptr, true},
      {"version 4", set("/version", 4)},
      {"version 6", set("/version", 6)},
      {"version as text", set("/version", "5")},
      {"version 5.0", nullptr,
       [](std::string t) { return replace_once(t, "\"version\":5", "\"version\":5.0"); }},
      {"width with an exponent", nullptr,
       [](std::string t) { return replace_once(t, "\"width\":1080", "\"width\":1.08e3"); }},
      {"width beyond 32 bits", set("/width", 4294967296ull)},
      {"no notes", erase("notes")},
      {"no scenes", erase("scenes")},
      {"speech null", set("/speech", nullptr)},
      {"no optional parts",
       [](Value& v) {
         // These parts may be missing altogether, unlike "notes" and "scenes", whose absence is
         // refused in the cases above.
         for (const char* k : {"loudness", "words", "sheet", "screen_text", "faces", "safe_bands"})
           v.erase(k);
         // Sentences and takes refer to words by index, so they are emptied along with the words.
         // The keys themselves stay, as empty arrays.
         v["sentences"] = Value::array();
         v["takes"] = Value::array();
       },
       nullptr, true,
       [](const mm::MediaMap& m) {
         // A missing part has to read as no value, not as an empty or zero-filled one.
         EXPECT_FALSE(m.loudness || m.words || m.sheet || m.screen_text || m.faces || m.safe_bands);
       }},
      {"take without discarded", take0(erase("discarded")), nullptr, true,
       [](const mm::MediaMap& m) { EXPECT_FALSE(m.takes[0].discarded); }},
      {"take without hint and script fields", take0([](Value& t) {
         // All three may be left out of a take and then read as none, whereas a take without
         // "best_in_group" is refused.
         t.erase("section_hint");
         t.erase("script_line");
         t.erase("script_match");
       }),
       nullptr, true,
       [](const mm::MediaMap& m) {
         EXPECT_FALSE(m.takes[0].section_hint || m.takes[0].script_line || m.takes[0].script_match);
       }},
      {"take with script fields", take0([](Value& t) {
         t["script_line"] = 3;
         t["script_match"] = 0.75;
       }),
       nullptr, true,
       [](const mm::MediaMap& m) {
         // Comparing the optional directly is enough: an empty one is unequal to 3, so a lost
         // field fails the check without being dereferenced.
         EXPECT_EQ(m.takes[0].script_line, 3u);
         EXPECT_EQ(m.takes[0].script_match, 0.75);
       }},
      {"take without best_in_group", take0(erase("best_in_group"))},
      {"take with a negative first", take0([](Value& t) { t["first"] = -1; })},
      {"take with first 2.0", nullptr,
       [](std::string t) { return replace_once(t, "\"first\":2,", "\"first\":2.0,"); }},
      {"word without e", [](Value& v) { v["words"][0].erase("e"); }},
      {"box of three", set("/screen_text/0/box", Value::array({0.1, 0.2, 0.3}))},
      {"box of five", set("/faces/0/box", Value::array({0.1, 0.2, 0.3, 0.4, 0.5}))},
      {"box with a text", set("/faces/1/box/2", "0.6")},
      {"duplicated key", nullptr,
       [](std::string t) { return replace_once(t, "\"key\":", "\"key\":\"x\",\"key\":"); }},
      {"duplicated key in a take", nullptr,
       [](std::string t) { return replace_once(t, "\"why\":", "\"why\":\"x\",\"why\":"); }},
      {"unknown keys at every depth, even twice",
       [](Value& v) {
         // Unknown keys go into the map, a take, the loudness and the sheet. The text step then
         // puts "x" twice at the front, dropping the old opening brace with substr(1): repetition
         // is refused for known keys only.
         v["extra"] = Value::object({{"deep", Value::array({1, 2})}});
         v["takes"][1]["comment"] = nullptr;
         v["loudness"]["range"] = 7;
         v["sheet"]["rows"] = "three";
       },
       [](std::string t) { return "{\"x\":1,\"x\":2," + t.substr(1); }, true},
      {"a letter after the map", nullptr, [](std::string t) { return t + " x"; }},
      {"a second value after the map", nullptr, [](std::string t) { return t + "{}"; }},
      {"white space after the map", nullptr, [](std::string t) { return t + " \t\r\n\n"; }, true},
      {"a form feed after the map", nullptr, [](std::string t) { return t + "\f"; }},
      {"no map at all", nullptr, [](std::string) { return std::string("[]"); }},
      {"cut short", nullptr, [](std::string t) { return t.substr(0, t.size() / 2); }},
      {"not UTF-8", nullptr, [](std::string t) { return replace_once(t, "café", "caf\xe9"); }},
      {"NaN duration (null)", set("/duration", nullptr)},
      {"NaN fps (null)", set("/fps", nullptr)},
      {"overflowing duration", nullptr,
       [](std::string t) {
         // A double ends near 1.8e308, so 1e999 has no finite value, and a required number must be
         // finite.
         return replace_once(t, "\"duration\":12.345678", "\"duration\":1e999");
       }},
      {"overflowing optional lufs (not finite: none)", nullptr,
       [](std::string t) { return replace_once(t, "\"lufs\":", "\"lufs\":-1E+999,\"was\":"); },
       true, [](const mm::MediaMap& m) { EXPECT_FALSE(m.loudness->lufs); }},
      {"an exponent overflowing only with its digits", nullptr,
       [](std::string t) {
         // 0.0018e311 is 1.8e308, just above the largest double of about 1.798e308. The exponent
         // alone doesn't settle whether a number fits; the leading zeros of the digits count too.
         return replace_once(t, "\"duration\":12.345678", "\"duration\":0.0018e311");
       }},
      {"large but finite, and underflowing, under known keys", nullptr,
       [](std::string t) {
         // Just below the limit of a double, so it has to be kept as it is and not refused for its
         // large exponent.
         t = replace_once(t, "\"duration\":12.345678", "\"duration\":1.7e308");
         // Underflow gives 0.0, which is a value, while overflow in the same field gives none. The
         // old number moves to the unknown key "was", which keeps the text well-formed.
         return replace_once(t, "\"lufs\":", "\"lufs\":1e-999,\"was\":");
       },
       true,
       [](const mm::MediaMap& m) {
         EXPECT_EQ(m.duration, 1.7e308);
         EXPECT_EQ(m.loudness->lufs, 0.0);
       }},
      {"an overflowing number inside a text stays text", nullptr,
       [](std::string t) { return replace_once(t, "\"why\":\"", "\"why\":\"\\\" 1e999 "); }, true,
       [](const mm::MediaMap& m) { EXPECT_TRUE(m.takes[0].why.starts_with("\" 1e999 ")); }},
      {"overflowing box edge", nullptr,
       [](std::string t) { return replace_once(t, "\"box\":[0.35,", "\"box\":[1e999,"); }},
      {"overflowing numbers under unknown keys", nullptr,
       [](std::string t) {
         // Overflow is harmless where nothing reads the number. The three places are the map
         // itself, an array nested in a take's unknown object, and the loudness.
         t = replace_once(t, "\"key\":", "\"extra\":1e999,\"key\":");
         t = replace_once(t, "\"why\":", "\"comment\":{\"n\":[-1e999]},\"why\":");
         return replace_once(t, "\"lufs\":", "\"range\":1e400,\"lufs\":");
       },
       true},
      {"NaN loudness and script match (null)",
       [](Value& v) {
         // JSON has no NaN, so null takes its place. An optional number then reads as none; a
         // required one, such as the duration or fps above, makes the reader refuse the map.
         v["loudness"]["lufs"] = nullptr;
         v["takes"][0]["script_match"] = nullptr;
       },
       nullptr, true,
       [](const mm::MediaMap& m) {
         EXPECT_FALSE(m.loudness->lufs);
         // The neighbouring number is still read, so one null doesn't discard the whole loudness
         // part.
         EXPECT_EQ(m.loudness->peak_db, -1.25);
         EXPECT_FALSE(m.takes[0].script_match);
       }},
      {"loudness as an array", set("/loudness", Value::array({-16.0, -1.0}))},
      {"a span as an array", set("/speech/0", Value::array({0.5, 3.2}))},
      {"a take as an array", set("/takes/2", Value::array({"t3"}))},
      {"has_audio as a number", set("/has_audio", 1)},
  };
  const std::string file = mm::write_map(map);
  for (const auto& c : cases) {
    std::string text = file;
    if (c.edit) {
      Value v = support::json::parse(text)->value;
      c.edit(v);
      text = support::json::write_value(v);
    }
    // Comes after the edit so that one case can use both. After an edit the text has its keys in
    // byte order, which the patterns of such a case must allow for.
    if (c.text) text = c.text(text);
    auto r = mm::read_map(text);
    // The error is asked for only on failure, and the check doesn't stop the loop, so one run
    // reports every case that went wrong.
    EXPECT_EQ(r.ok(), c.reads) << c.what << (r ? "" : ": " + r.error());
    if (r && c.check) c.check(*r);
  }
}

// A cache folder holding the fixture map (as changed by `edit`) and its sheet.
struct Cache {
  TempDir dir;
  std::string key = "00112233445566778899";
  // Members are initialised in the order they are declared, so `folder` has to stay below `dir`
  // and `key`, from which it is built.
  fs::path folder = dir.path() / key;
  mm::MediaMap map;
  explicit Cache(const std::function<void(mm::MediaMap&)>& edit = nullptr) {
    fs::create_directories(folder);
    map = full_map(folder);
    // The edit comes before the write, so the file on disk and `map`, which reused() compares
    // against, hold the same changes.
    if (edit) edit(map);
    // Not a real image: reuse depends on the sheet's file being there, not on its content.
    test_common::write_file(folder / "sheet.jpg", "jpeg");
    test_common::write_file(folder / "map.json", mm::write_map(map));
  }
  // A hit must also return the whole map unchanged, not merely some map.
  bool reused(bool have_model = true) const {
    auto got = mm::read_cache(dir.path(), key, have_model);
    if (got) {
      EXPECT_EQ(mm::write_map(*got), mm::write_map(map));
    }
    return got.has_value();
  }
};

TEST(MapCache, ReuseRules) {
  EXPECT_TRUE(Cache().reused());
  {
    Cache c;
    // The map still names the sheet, so its missing file rules out reuse. In the next block the
    // map has no sheet, and the missing file no longer matters.
    fs::remove(c.folder / "sheet.jpg");
    EXPECT_FALSE(c.reused());
  }
  {
    Cache c([](mm::MediaMap& m) { m.sheet.reset(); });
    fs::remove(c.folder / "sheet.jpg");
    EXPECT_TRUE(c.reused());
  }
  // Sentences and takes are removed too. Left in place they would refer to missing words, and the
  // map would be refused for that reason instead of the rule under test.
  auto no_words = [](bool audio) {
    return [audio](mm::MediaMap& m) {
      m.has_audio = audio;
      m.words.reset();
      m.sentences.clear();
      m.takes.clear();
    };
  };
  EXPECT_FALSE(Cache(no_words(true)).reused(true));  // a model is there now: words come
  // Only audio without words, together with a model to find them, calls for a new analysis.
  // Without a model, or without audio, the map is reused as it is.
  EXPECT_TRUE(Cache(no_words(true)).reused(false));
  EXPECT_TRUE(Cache(no_words(false)).reused(true));
  EXPECT_TRUE(Cache(no_words(false)).reused(false));
  {
    Cache c;
    fs::remove(c.folder / "map.json");
    EXPECT_FALSE(c.reused());
  }
  {
    Cache c;
    // The first 300 bytes stop in the middle of the map. An unreadable file counts as no cache.
    test_common::write_file(c.folder / "map.json", mm::write_map(c.map).substr(0, 300));
    EXPECT_FALSE(c.reused());
  }
}

// These maps are well-formed and readable, but their parts contradict each other or point outside
// the cache folder.
TEST(MapCache, UnsoundMapsAreAnalysedAgain) {
  TempDir elsewhere;
  // The file has to exist, so that the refusal comes from where it lies and not from its absence.
  test_common::write_file(elsewhere / "other.jpg", "jpeg");
  const struct {
    const char* what;
    std::function<void(mm::MediaMap&)> edit;
  } cases[] = {
      {"sentence past the last word", [](mm::MediaMap& m) { m.sentences[4].last = 14; }},
      {"sentence with first after last", [](mm::MediaMap& m) { m.sentences[1].first = 5; }},
      {"take past the last word", [](mm::MediaMap& m) { m.takes[2].last = 99; }},
      {"take with first after last", [](mm::MediaMap& m) { m.takes[0].first = 5; }},
      {"take of a sentence that does not exist",
       [](mm::MediaMap& m) { m.takes[2].sentences = {"s9"}; }},
      {"sentences without words",
       [](mm::MediaMap& m) {
         m.words.reset();
         // Without audio the rule about an available model can't apply, which leaves the sentences
         // lacking words as the reason for refusal.
         m.has_audio = false;
       }},
      {"sheet of another file",
       [&](mm::MediaMap& m) { m.sheet->path = (elsewhere / "other.jpg").string(); }},
      {"sheet of another folder's map",
       [](mm::MediaMap& m) {
         m.sheet->path =
             (fs::path(m.sheet->path).parent_path() / ".." / m.key / "sheet.jpg").string();
       }},
  };
  for (const auto& c : cases) EXPECT_FALSE(Cache(c.edit).reused()) << c.what;
}

TEST(MapCache, WriteFailureIsReported) {
  TempDir dir;
  auto map = full_map(dir.path() / "k");
  // The target folder is not created by the call; a missing one is reported with the system's own
  // message.
  auto r = mm::write_cache(map, dir.path() / "missing");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Can't write the map: No such file or directory");
  ASSERT_TRUE(mm::write_cache(map, dir.path()));
  EXPECT_EQ(test_common::read_file(dir.path() / "map.json"), mm::write_map(map));
}

}  // namespace
