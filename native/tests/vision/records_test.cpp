// The JSON forms of the on-screen records: declared key order, the box as an
// array of exactly four numbers, every key required.
#include <gtest/gtest.h>

#include "agent/vision.hpp"
#include "support/json.hpp"

namespace {

using namespace agent::vision;
namespace json = support::json;

// Writes the on-screen records as JSON, compares the exact text and reads it back, then feeds the
// reader malformed input and compares its messages. Because whole strings are compared, a change
// in key order, number format or wording fails here.
TEST(VisionRecords, WriteInDeclaredOrderAndReadBack) {
  // The whole numbers 3, 0 and 1 must come out as 3.0, 0.0 and 1.0.
  TextSpan t{"Hello world", {0.1, 0.25, 0.9, 0.375}, 3, 8.5};
  EXPECT_EQ(json::write(t),
            R"({"text":"Hello world","box":[0.1,0.25,0.9,0.375],"start":3.0,"end":8.5})");
  FaceSpan f{{0.2, 0.3, 0.4, 0.5}, 0, 1};
  EXPECT_EQ(json::write(f), R"({"box":[0.2,0.3,0.4,0.5],"start":0.0,"end":1.0})");
  EXPECT_EQ(json::write(Band{6, 82}), R"({"y0":6.0,"y1":82.0})");

  auto back = json::read_text<TextSpan>(json::write(t));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->text, t.text);
  EXPECT_EQ(back->box, t.box);
  EXPECT_EQ(back->end, 8.5);
  // The value form lists keys alphabetically.
  EXPECT_EQ(json::write_value(json::to_value(f)),
            R"({"box":[0.2,0.3,0.4,0.5],"end":1.0,"start":0.0})");
}

TEST(VisionRecords, RefuseWrongBoxesAndMissingKeys) {
  // Each text holds a single fault, so the expected message does not depend on which check runs
  // first.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"box":[0,0,1],"start":0,"end":1})", "invalid length 3, expected an array of length 4"},
      {R"({"box":[0,0,1,1,1],"start":0,"end":1})",
       "invalid length 5, expected an array of length 4"},
      {R"({"box":[0,0,1,null],"start":0,"end":1})", "invalid type: null, expected f64"},
      {R"({"box":{},"start":0,"end":1})", "invalid type: map, expected an array of length 4"},
      {R"({"box":[0,0,1,1],"start":0})", "missing field `end`"},
      {R"({"box":[0,0,1,1],"start":0,"end":null})", "invalid type: null, expected f64"},
  };
  for (const auto& c : cases) {
    auto r = json::read_text<FaceSpan>(c.text);
    // Stops the test here, since error() below needs a failed result.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // Band and TextSpan also refuse a missing key, while the unknown key "x" in the last text is
  // ignored.
  EXPECT_FALSE(json::read_text<Band>(R"({"y0":6})"));
  EXPECT_FALSE(json::read_text<TextSpan>(R"({"box":[0,0,1,1],"start":0,"end":1})"));
  EXPECT_TRUE(
      json::read_text<TextSpan>(R"({"text":"a","box":[0,0,1,1],"start":0,"end":1,"x":[]})"));
}

}  // namespace
