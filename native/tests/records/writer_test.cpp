// The writers: number and text forms, key order, and the pretty document form.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "support/json.hpp"

namespace {

using support::json::Value;

// Decimal digits are used from 0.00001 up to 1e15 and an exponent outside that: 0.000001 becomes
// 1e-6 and 1e16 stays 1e16. A whole value below the upper switch gains ".0", so 100.0 cannot be
// mistaken for an integer.
TEST(JsonWriter, NumbersShortestWithPointOnWholeValues) {
  const std::pair<double, const char*> rows[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {-3.0, "-3.0"},
      {0.1, "0.1"},
      {0.30000000000000004, "0.30000000000000004"},
      {1.005, "1.005"},
      {29.97, "29.97"},
      {1234.5, "1234.5"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.2345678901234568e17, "1.2345678901234568e17"},
      {123456789012.375, "123456789012.375"},
      {1e21, "1e21"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  // Both entry points must give the same text, so a change to one has to be carried through to the
  // other.
  for (auto [v, text] : rows) {
    EXPECT_EQ(support::json::format_number(v), text);
    EXPECT_EQ(support::json::write(v), text);
    // Infinities and NaN are written as null, which holds no number to compare, and NaN would not
    // equal itself anyway.
    if (std::isfinite(v)) {
      // Reads back to the same double.
      auto back = support::json::read_text<double>(text);
      ASSERT_TRUE(back.ok()) << text;
      // Zero and minus zero compare equal here, so the sign of zero is guarded by the text check
      // alone.
      EXPECT_EQ(*back, v) << text;
    }
  }
}

TEST(JsonWriter, IntegersAndOtherScalars) {
  EXPECT_EQ(support::json::write(std::uint32_t{4294967295u}), "4294967295");
  // This value is above 2^53, so going through a double on the way to text would change its
  // digits.
  EXPECT_EQ(support::json::write(std::uint64_t{18446744073709551615ull}), "18446744073709551615");
  EXPECT_EQ(support::json::write(std::int64_t{-9}), "-9");
  EXPECT_EQ(support::json::write(true), "true");
  EXPECT_EQ(support::json::write(std::optional<std::string>{}), "null");
  EXPECT_EQ(support::json::write(std::optional<std::string>{"x"}), R"("x")");
  // The point on whole doubles also holds inside containers: the element 1 is written as 1.0.
  EXPECT_EQ(support::json::write(std::vector<double>{1, 2.5}), "[1.0,2.5]");
  EXPECT_EQ(support::json::write(std::map<std::string, std::uint32_t>{{"b", 2}, {"a", 1}}),
            R"({"a":1,"b":2})");
  // A parsed Value keeps integers and doubles apart, so 1 stays 1 and 3.0 stays 3.0. Object keys
  // are sorted while array items keep their order.
  EXPECT_EQ(support::json::write(Value::parse(R"({"b":[1,-2,3.0,true,null],"a":{}})")),
            R"({"a":{},"b":[1,-2,3.0,true,null]})");
}

TEST(JsonWriter, TextsEscapeOnlyQuotesBackslashesAndControls) {
  // The rows hold std::string because one input contains a NUL byte, which the constructor with
  // length 3 keeps. The literal after \xff is split because "b" would otherwise be read as another
  // hex digit of the escape.
  const std::pair<std::string, std::string> rows[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"Ação – 日本 🎬", "\"Ação – 日本 🎬\""},
      {"\u2028", "\"\u2028\""},
      // Bytes that are not UTF-8 become U+FFFD, one per byte.
      {"a\xff"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
      {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // cut short
      {"\xF4\x90\x80\x80",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // above U+10FFFF
  };
  for (const auto& [in, out] : rows) {
    EXPECT_EQ(support::json::write(in), out);
    // A plain string and a Value holding it must be escaped alike, including the replacement of
    // bad bytes.
    EXPECT_EQ(support::json::write_value(Value(in)), out);
  }
  // Valid texts come back unchanged through the parser.
  for (const auto& [in, out] : {rows[0], rows[1], rows[2], rows[3], rows[4], rows[5], rows[6]})
    EXPECT_EQ(support::json::read_text<std::string>(out).value(), in);
}

TEST(JsonWriter, GeneralValuesSortKeysByByte) {
  // Byte order puts B (0x42) before _ (0x5F), a (0x61), aa, b (0x62) and é (first byte 0xC3). The
  // nested object is sorted too, so Z comes before z.
  auto v = Value::parse(R"({"b":1,"B":2,"a":{"z":0,"Z":1},"é":4,"_":5,"aa":6})");
  EXPECT_EQ(support::json::write_value(v), R"({"B":2,"_":5,"a":{"Z":1,"z":0},"aa":6,"b":1,"é":4})");
}

// Binary mode keeps line ends as they are on disk, so the comparison is exact. A file that cannot
// be opened gives an empty string, not an error, and the caller has to check for that.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(JsonWriter, PrettyDocumentMatchesFixture) {
  // Keys arrive in any order; the document form sorts them, indents by two,
  // keeps UTF-8 as is and ends without a newline.
  auto doc = support::json::parse(
      "{\"sections\":[{\"name\":\"Gancho \xC3\xA9pico \\\"1\\\"\",\"id\":\"a\\\\b\",\"clips\":[]},"
      "{\"name\":\"tab\\there\\u0001\",\"clips\":[{\"volume\":100,\"trim\":1.0,\"path\":\"/v/"
      "\xF0\x9F\x8E\xAC.mp4\"}],\"id\":\"s2\"}],"
      "\"settings\":{\"ratio\":0.5625,\"big\":1e21,\"flags\":[true,false,null],\"empty\":{},"
      "\"none\":[]},"
      "\"name\":\"Projeto\",\"Zeta\":-0}");
  ASSERT_TRUE(doc.ok()) << doc.error();
  const std::string expected =
      read_file(MONTAVO_SOURCE_DIR "/native/tests/records/data/document.pretty.json");
  // Stopping on an empty text reports a missing fixture and keeps the call to back() below valid.
  ASSERT_FALSE(expected.empty());
  ASSERT_NE(expected.back(), '\n');
  EXPECT_EQ(support::json::write_pretty(doc->value), expected);
  // The document reads back to the same value.
  EXPECT_EQ(support::json::parse(expected)->value, doc->value);
  // Empty containers stay on one line, with no break or indent between the brackets.
  EXPECT_EQ(support::json::write_pretty(Value::object()), "{}");
  EXPECT_EQ(support::json::write_pretty(Value::array()), "[]");
  EXPECT_EQ(support::json::write_pretty(Value("x")), R"("x")");
}

struct PrettyInner {
  std::vector<std::string> tags;
  std::optional<double> at;
};
// The field list gives the writer its key order, so moving an entry changes the written text.
MONTAVO_RECORD(PrettyInner, (tags, defaulted), (at, optional))
struct PrettyOuter {
  // The names run against the alphabet, so a writer that sorted record keys would put alpha first
  // and fail.
  std::string zeta;
  PrettyInner alpha;
  std::vector<PrettyInner> middle;
};
MONTAVO_RECORD(PrettyOuter, (zeta, required), (alpha, required), (middle, defaulted))

TEST(JsonWriter, PrettyRecordKeepsDeclarationOrder) {
  // Punctuation inside texts must not be taken for structure.
  const PrettyOuter record{"a{b}[c],d:\"e\\", {{}, 1.5}, {{{"x", "y"}, std::nullopt}}};
  // An empty optional is written as null and its key is kept. The text in zeta has brackets, a
  // comma, a colon, an escaped quote and a backslash, which would upset the indentation if the
  // layout were worked out from raw characters.
  EXPECT_EQ(support::json::write_pretty(record),
            "{\n"
            "  \"zeta\": \"a{b}[c],d:\\\"e\\\\\",\n"
            "  \"alpha\": {\n"
            "    \"tags\": [],\n"
            "    \"at\": 1.5\n"
            "  },\n"
            "  \"middle\": [\n"
            "    {\n"
            "      \"tags\": [\n"
            "        \"x\",\n"
            "        \"y\"\n"
            "      ],\n"
            "      \"at\": null\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(support::json::read_text<PrettyOuter>(support::json::write_pretty(record))->zeta,
            record.zeta);
}

// Registered a second time under de_DE.UTF-8 (see tests.cmake): every text above
// must come out the same there. This check makes sure that run is real.
TEST(JsonWriter, LocaleOfTheRun) {
  const char* wanted = std::getenv("MONTAVO_TEST_LOCALE");
  if (!wanted) GTEST_SKIP() << "runs in the locale of the environment";
  // A null second argument asks for the current locale without changing it, so the locale must
  // already have been set before this test starts.
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), wanted);
  char buf[16];
  // snprintf follows the decimal sign of the locale, so "1,5" proves that the setting reaches
  // number formatting and is not just a name.
  std::snprintf(buf, sizeof buf, "%.1f", 1.5);
  EXPECT_STREQ(buf, "1,5") << "the locale's decimal comma is not in effect";
  EXPECT_EQ(support::json::format_number(1.5), "1.5");
  // Reading is covered as well as writing: a parser that followed the locale would stop at the
  // point in 1.5.
  EXPECT_EQ(support::json::write_value(Value::parse("[1.5,2e-7]")), "[1.5,2e-7]");
}

}  // namespace
