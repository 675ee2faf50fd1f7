// The reader's rules and messages, one row per case.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "outcome.hpp"
#include "support/json.hpp"
#include "types.hpp"

namespace probe {

// One field of every scalar kind, all with defaults, so that each row can
// poke at one of them.
struct Scalars {
  // Takes JSON strings only. A boolean or number is refused with its kind and value in the
  // message, not converted to text.
  std::string s;
  bool b = false;
  // Integers are accepted and written back as floats, so 3 becomes 3.0, but the string "1.5" is
  // refused.
  double f = 0;
  // Checks the range of the narrower type: 65535 is read, and 65536 is an invalid value, not
  // wrapped to 0.
  std::uint16_t w = 0;
  // The fault depends on how the number is written. 4294967296 and -1 are integers out of range,
  // an invalid value, while 1.0 and 1e2 are floats, an invalid type, though both are whole
  // numbers.
  std::uint32_t n = 0;
  // 18446744073709551615 is the largest value that fits. One more no longer parses as an integer
  // but as a float, so the message speaks of a type and shows the rounded 18446744073709552000.0.
  std::uint64_t i = 0;
  // 9223372036854775808 is one too large here but still fits an unsigned 64-bit integer, so it is
  // reported as an integer out of range and not as a float.
  std::int64_t j = 0;
  // Keeps whatever JSON it is given, nested values included. Object keys come back sorted, so "z"
  // before "a" is written as "a" before "z".
  support::json::Value any;
  // Keys are data here, not field names, so a repeated key is no fault: {"k":1,"k":2} keeps 2. The
  // map sorts its keys, which sets the order in the written form.
  std::map<std::string, std::uint32_t> m;
  // One bad element refuses the whole list, and the message names that element: [1,2,-3] fails on
  // -3.
  std::vector<std::uint32_t> v;
  // Null or an absent key leaves it empty, written as null. A wrong value is not turned into none:
  // "5" fails with the same message as a plain u32.
  std::optional<std::uint32_t> o;
};
// The order here is the order of the written form, so the exact strings in the table depend on it.
// A defaulted field may be absent, which lets a row name just the one field it tests.
MONTAVO_RECORD(Scalars, (s, defaulted), (b, defaulted), (f, defaulted), (w, defaulted),
               (n, defaulted), (i, defaulted), (j, defaulted), (any, defaulted), (m, defaulted),
               (v, defaulted), (o, optional))

enum class Single { only };
// The wording for an unknown name depends on how many names there are: one gives "expected
// `only`", two join with "or", and three or more give "expected one of". This enum covers the
// first form.
MONTAVO_ENUM(Single, "only")
enum class Trio { a, b, c };
MONTAVO_ENUM(Trio, "a", "b", "c")
struct Enums {
  // These initial values are what the written form shows for an absent key: {"trio":"c"} is
  // written with "single":"only".
  Single single = Single::only;
  Trio trio = Trio::a;
};
MONTAVO_RECORD(Enums, (single, defaulted), (trio, defaulted))

}  // namespace probe

namespace {

using records_test::outcome;
using Reader = std::string (*)(std::string_view);

// The reader is a plain function pointer, so rows for different record types can share one table.
struct Case {
  const char* what;
  Reader reader;
  const char* json;
  const char* expected;  // the message, the exact written form ("ok {...}"), or just "ok"
};

// Each reader is an instance of outcome, which reads the text by both paths and fails if they
// differ, so a row checks the moving and the copying read together.
constexpr Reader scalars = &outcome<probe::Scalars>;
// An enum is read from its name or from an object with that name as its single key and null as the
// value: {"b":null} means b. Two keys, or a value other than null, are refused.
constexpr Reader enums = &outcome<probe::Enums>;
// In array form the values follow field order, and the tail may be left off once the required
// fields are there: ["a","b"] is complete, while ["a"] stops at length 1 of 6.
constexpr Reader clip = &outcome<types::Clip>;
// The array form of a job needs its first 7 of 16 values. The seventh may be null but not left
// out, so 6 elements fail and 7 pass; 17 are too many.
constexpr Reader job = &outcome<types::GenerateConfig>;
// The same rule with 8 fields: the fifth value may be null but must be present, so 4 elements fail
// and 5 pass.
constexpr Reader record = &outcome<types::CombinationRecord>;
// With a single field, the length message must say "1 element" and not "1 elements".
constexpr Reader track = &outcome<types::CaptionTrack>;
constexpr Reader sound = &outcome<types::SectionSound>;

// A complete job around one clip, for rows about the clip inside a job.
#define JOB_WITH_CLIP(clip_json)                                                  \
  "{\"sections\":[{\"id\":\"s\",\"name\":\"Hook\",\"clips\":[" clip_json          \
  "]}],"                                                                          \
  "\"output_dir\":\"/out\",\"naming_pattern\":\"{index}\",\"target_width\":1080," \
  "\"target_height\":1920}"

// Several rows fix which fault wins when a text has more than one. A repeated field name is
// reported before a wrong type, a wrong type before a missing key, and a bad array element before
// a wrong array length. A new row with two faults should expect the message by that order.
const Case kCases[] = {
    // required, absent, null, unknown keys
    {"required key absent", clip, R"({"path":"a.mp4"})", "missing field `display_name`"},
    {"misspelt key reads as missing", clip, R"({"path":"a","Display_name":"b"})",
     "missing field `display_name`"},
    {"unknown keys ignored", clip, R"({"path":"a","display_name":"b","colour":"red"})",
     R"(ok {"path":"a","display_name":"b","trim_start_secs":null,"trim_end_secs":null,"text_variants":[],"volume":100})"},
    {"null for a required text", clip, R"({"path":null,"display_name":"b"})",
     "invalid type: null, expected a string"},
    {"null for a defaulted field", clip, R"({"path":"a","display_name":"b","volume":null})",
     "invalid type: null, expected u32"},
    {"null for an optional field is none", clip,
     R"({"path":"a","display_name":"b","trim_start_secs":null})",
     R"(ok {"path":"a","display_name":"b","trim_start_secs":null,"trim_end_secs":null,"text_variants":[],"volume":100})"},
    {"type faults come before missing keys", clip, R"({"volume":"x"})",
     "invalid type: string \"x\", expected u32"},
    {"fault deep inside a job refuses it", job, JOB_WITH_CLIP(R"({"path":"a"})"),
     "missing field `display_name`"},

    // u32
    {"u32 0", scalars, R"({"n":0})", "ok"},
    {"u32 4294967295", scalars, R"({"n":4294967295})",
     R"(ok {"s":"","b":false,"f":0.0,"w":0,"n":4294967295,"i":0,"j":0,"any":null,"m":{},"v":[],"o":null})"},
    {"u32 4294967296", scalars, R"({"n":4294967296})",
     "invalid value: integer `4294967296`, expected u32"},
    {"u32 -1", scalars, R"({"n":-1})", "invalid value: integer `-1`, expected u32"},
    {"u32 1.0", scalars, R"({"n":1.0})", "invalid type: floating point `1.0`, expected u32"},
    {"u32 1e2", scalars, R"({"n":1e2})", "invalid type: floating point `100.0`, expected u32"},
    {"u32 50.5", clip, R"({"path":"a","display_name":"b","volume":50.5})",
     "invalid type: floating point `50.5`, expected u32"},
    {"u32 from text", clip, R"({"path":"a","display_name":"b","volume":"x"})",
     "invalid type: string \"x\", expected u32"},
    {"u32 from boolean", scalars, R"({"n":true})", "invalid type: boolean `true`, expected u32"},

    // index, u16, i64, f64, bool, text
    {"index 2^64-1", scalars, R"({"i":18446744073709551615})", "ok"},
    {"index -1", scalars, R"({"i":-1})", "invalid value: integer `-1`, expected u64"},
    {"index beyond 2^64-1 is a float", scalars, R"({"i":18446744073709551616})",
     "invalid type: floating point `18446744073709552000.0`, expected u64"},
    {"u16 65535", scalars, R"({"w":65535})", "ok"},
    {"u16 65536", scalars, R"({"w":65536})", "invalid value: integer `65536`, expected u16"},
    {"i64 below zero", scalars, R"({"j":-9223372036854775808})", "ok"},
    {"i64 too large", scalars, R"({"j":9223372036854775808})",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {"f64 from integer", scalars, R"({"f":3})",
     R"(ok {"s":"","b":false,"f":3.0,"w":0,"n":0,"i":0,"j":0,"any":null,"m":{},"v":[],"o":null})"},
    {"f64 from text", scalars, R"({"f":"1.5"})", "invalid type: string \"1.5\", expected f64"},
    {"bool from text", scalars, R"({"b":"true"})",
     "invalid type: string \"true\", expected a boolean"},
    {"text from boolean", scalars, R"({"s":false})",
     "invalid type: boolean `false`, expected a string"},
    {"text from number", scalars, R"({"s":-2.5})",
     "invalid type: floating point `-2.5`, expected a string"},
    {"found text shown escaped", scalars, R"({"n":"a\"b\\c\nd"})",
     R"(invalid type: string "a\"b\\c\nd", expected u32)"},
    {"small float shown without exponent", scalars, R"({"n":1.5e-7})",
     "invalid type: floating point `0.00000015`, expected u32"},

    // lists, maps, any value, optional
    {"list from object", scalars, R"({"v":{}})", "invalid type: map, expected a sequence"},
    {"bad list element", scalars, R"({"v":[1,2,-3]})", "invalid value: integer `-3`, expected u32"},
    {"map from list", scalars, R"({"m":[]})", "invalid type: sequence, expected a map"},
    {"bad map value", scalars, R"({"m":{"a":null}})", "invalid type: null, expected u32"},
    {"map keeps every key", scalars, R"({"m":{"b":2,"a":1}})",
     R"(ok {"s":"","b":false,"f":0.0,"w":0,"n":0,"i":0,"j":0,"any":null,"m":{"a":1,"b":2},"v":[],"o":null})"},
    {"any value as is", scalars, R"({"any":{"z":[1,2.5,"x",null],"a":true}})",
     R"(ok {"s":"","b":false,"f":0.0,"w":0,"n":0,"i":0,"j":0,"any":{"a":true,"z":[1,2.5,"x",null]},"m":{},"v":[],"o":null})"},
    {"optional with a bad value", scalars, R"({"o":"5"})",
     "invalid type: string \"5\", expected u32"},
    {"record from text", job, R"("config")",
     "invalid type: string \"config\", expected struct GenerateConfig"},
    {"record from number", job, "5", "invalid type: integer `5`, expected struct GenerateConfig"},
    {"record element from text", job,
     R"({"sections":["x"],"output_dir":"o","naming_pattern":"n","target_width":1,"target_height":1})",
     "invalid type: string \"x\", expected struct Section"},

    // enumerations
    {"enum by name", enums, R"({"trio":"c"})", R"(ok {"single":"only","trio":"c"})"},
    {"enum as object with null", enums, R"({"trio":{"b":null}})",
     R"(ok {"single":"only","trio":"b"})"},
    {"enum names are case-sensitive", job,
     R"({"sections":[],"output_dir":"o","naming_pattern":"n","target_width":1,"target_height":1,"scale_mode":"Fit"})",
     "unknown variant `Fit`, expected `fit` or `cover`"},
    {"enum of three or more", enums, R"({"trio":"d"})",
     "unknown variant `d`, expected one of `a`, `b`, `c`"},
    {"enum of one", enums, R"({"single":"other"})", "unknown variant `other`, expected `only`"},
    {"unknown variant in object form", enums, R"({"trio":{"d":null}})",
     "unknown variant `d`, expected one of `a`, `b`, `c`"},
    {"enum object with a value", enums, R"({"trio":{"a":1}})",
     "invalid type: integer `1`, expected unit"},
    {"enum object with two keys", enums, R"({"trio":{"a":null,"b":null}})",
     "invalid value: map, expected map with a single key"},
    {"enum from number", enums, R"({"trio":0})",
     "invalid type: integer `0`, expected string or map"},
    {"sound mono stereo", sound,
     R"({"path":"p","offset_secs":0,"duration_secs":1,"mono":"stereo"})",
     "unknown variant `stereo`, expected one of `left`, `right`, `mix`"},

    // array form
    {"job array of 6", job, R"([[],"o","n",1,1,"fit"])",
     "invalid length 6, expected struct GenerateConfig with 16 elements"},
    {"job array of 7", job, R"([[],"o","n",1,1,"cover",null])", "ok"},
    {"job array of 16", job, R"([[],"o","n",1,1,"fit","t.png",[],{},false,[],0.5,{},null,2,3])",
     "ok"},
    {"job array of 17", job,
     R"([[],"o","n",1,1,"fit","t.png",[],{},false,[],0.5,{},null,2,3,null])",
     "invalid length 17, expected fewer elements in array"},
    {"element fault before length fault", job, R"([[],"o","n",-1,1,"fit"])",
     "invalid value: integer `-1`, expected u32"},
    {"null in array form for a defaulted field", job, R"([[],"o","n",1,1,null,null])",
     "invalid type: null, expected string or map"},
    {"record array of 4", record, R"(["f","p",[],null])",
     "invalid length 4, expected struct CombinationRecord with 8 elements"},
    {"record array of 5", record, R"(["f","p",[],null,null])",
     R"(ok {"filename":"f","filepath":"p","sections":[],"total_duration_sec":null,"generated_at":null,"transitions":[],"transition_secs":[],"music":[]})"},
    {"clip array stops after required fields", clip, R"(["a","b"])",
     R"(ok {"path":"a","display_name":"b","trim_start_secs":null,"trim_end_secs":null,"text_variants":[],"volume":100})"},
    {"clip array of 1", clip, R"(["a"])", "invalid length 1, expected struct Clip with 6 elements"},
    {"one-field record, empty array", track, "[]",
     "invalid length 0, expected struct CaptionTrack with 1 element"},

    // duplicate keys
    {"duplicate field", clip, R"({"path":"a","path":"b","display_name":"x"})",
     "duplicate field `path`"},
    {"duplicate reported before other faults", clip,
     R"({"volume":"x","display_name":"d","display_name":"e"})", "duplicate field `display_name`"},
    {"duplicate of an unknown key is fine", clip,
     R"({"path":"a","display_name":"b","extra":1,"extra":2})", "ok"},
    {"duplicate deep inside a job", job,
     JOB_WITH_CLIP(R"({"path":"a","display_name":"b","volume":1,"volume":2})"),
     "duplicate field `volume`"},
    {"duplicate map key keeps the last", scalars, R"({"m":{"k":1,"k":2}})",
     R"(ok {"s":"","b":false,"f":0.0,"w":0,"n":0,"i":0,"j":0,"any":null,"m":{"k":2},"v":[],"o":null})"},
};

TEST(RecordReader, MessageTable) {
  for (const Case& c : kCases) {
    // Names the row in a failure, including one raised inside outcome when its two read paths
    // disagree.
    SCOPED_TRACE(c.what);
    std::string got = c.reader(c.json);
    // The string_view makes this compare text; two char pointers would compare addresses. A bare
    // "ok" asks only that reading succeeds, for rows where the long written form adds nothing.
    if (std::string_view(c.expected) == "ok")
      EXPECT_TRUE(got.starts_with("ok ")) << got;
    else
      EXPECT_EQ(got, c.expected);
  }
}

TEST(RecordReader, MalformedTextIsOneSentence) {
  struct Bad {
    const char* text;
    const char* expected;
  };
  const Bad bad[] = {
      {"", "invalid JSON at line 1, column 1: "},
      {R"({"path":"a",)", "invalid JSON at line 1, column 13: "},
      {"{\"a\":1}\n{", "invalid JSON at line 2, column 1: "},
      {R"({"a":"\u00"})", "invalid JSON at line 1, column 11: "},
      {"{\"a\":\"\xff\"}", "invalid JSON at line 1, column 7: "},
      {"[1e400]", "invalid JSON: number overflow parsing '1e400'"},
      {"{\"a\":1,}", "invalid JSON at line 1, column 8: "},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    auto r = support::json::parse(b.text);
    ASSERT_FALSE(r.ok());
    // Only the start is compared, which leaves the parser's own explanation after the position
    // free to vary.
    EXPECT_TRUE(r.error().starts_with(b.expected)) << r.error();
    // The message must stay on one line even when the text itself contains a line break, as the
    // third one does.
    EXPECT_EQ(r.error().find('\n'), std::string::npos) << r.error();
    // The record reader answers the same text.
    EXPECT_EQ(support::json::read_text<types::Clip>(b.text).error(), r.error());
  }
}

TEST(RecordReader, NestingDepthIsBounded) {
  // The brackets are balanced, so depth is the only thing that can be wrong: 600 levels exceed the
  // limit of 512 and the 500 below stay under it.
  std::string deep(600, '[');
  deep += std::string(600, ']');
  auto r = support::json::parse(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid JSON: nested deeper than 512 levels");
  std::string fine(500, '[');
  fine += std::string(500, ']');
  EXPECT_TRUE(support::json::parse(fine).ok());
}

TEST(RecordReader, DuplicateIndexFollowsMovedValues) {
  // The index is keyed by object storage, so it still finds the repeated key
  // after the document's value has been moved elsewhere (as the command table does).
  auto doc = support::json::parse(R"({"config":{"path":"a","path":"b","display_name":"c"}})");
  ASSERT_TRUE(doc.ok());
  // Only the value moves. The index stays in doc, which must live as long as the lookups below.
  support::json::Value moved = std::move(doc->value);
  // Has to be a reference: a copy of the inner object would have storage of its own, which the
  // index does not know.
  const auto& inner = moved["config"];
  auto keys = doc->duplicates->keys_of(inner);
  // The key is listed once although it occurs twice in the text.
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], "path");
  EXPECT_EQ(support::json::read<types::Clip>(inner, doc->duplicates.get()).error(),
            "duplicate field `path`");
  // Without the index the last occurrence is simply taken.
  auto plain = support::json::read<types::Clip>(inner);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->path, "b");
}

TEST(RecordReader, MovingReadTakesTextsOutOfTheValue) {
  auto doc = support::json::parse(R"({"path":"clip.mp4","display_name":"Intro"})");
  ASSERT_TRUE(doc.ok());
  // Reads before the move below and keeps its own strings, so it can serve as the reference
  // afterwards.
  const auto copied = support::json::read<types::Clip>(doc->value);
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(doc->value["path"], "clip.mp4");  // a const read leaves the value alone
  // The rvalue selects the read that takes the texts out, so this must come after the last use of
  // the document's value.
  auto moved = support::json::read<types::Clip>(std::move(doc->value));
  ASSERT_TRUE(moved.ok());
  // Both ways of reading must give equal records, defaulted fields included.
  EXPECT_EQ(*moved, *copied);
}

}  // namespace
