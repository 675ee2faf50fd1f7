// Results of tool calls as MCP content, the required-text reader, the blocking
// pool step and the script argument.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/tools/tools.hpp"
#include "support/json.hpp"

namespace {

using agent::tools::ScriptLine;
using agent::tools::ToolOutput;
using agent::tools::Value;
namespace tools = agent::tools;
using support::json::write_value;

// Drives four helpers of the tools layer with literal input and compares whole results, with no
// app or window involved. JSON text goes through `parse`, which records a failure and hands back a
// null value on bad text, so the test carries on. Compact output from `write_value` or a flattened
// string then makes one comparison cover order, keys and values together. The tests share no state
// and can run in any order.
Value parse(std::string_view text) {
  auto doc = support::json::parse(text);
  EXPECT_TRUE(doc.ok()) << doc.error();
  return doc ? doc->value : Value();
}

TEST(ToolOutput, NoteAndImagesBecomeItemsInOrder) {
  // The fields are images, note, value. Key b is written before a but comes out after it, and 2.0
  // keeps its fraction while 1 stays whole.
  ToolOutput out{{"QUJD", "REVG"}, "Two takes.", parse(R"({"b":[1,2.0],"a":{}})")};
  Value result = std::move(out).into_result();
  // The note, a blank line and the indented value share the first text item; each image follows as
  // its own item. In these raw strings \n is the JSON escape, not a line break.
  EXPECT_EQ(
      write_value(result),
      R"({"content":[{"text":"Two takes.\n\n{\n  \"a\": {},\n  \"b\": [\n    1,\n    2.0\n  ]\n}","type":"text"},)"
      R"({"data":"QUJD","mimeType":"image/jpeg","type":"image"},)"
      R"({"data":"REVG","mimeType":"image/jpeg","type":"image"}],"isError":false})");
}

// Without a note the text starts directly with the value. A string keeps its quotes and null still
// yields an item reading "null".
TEST(ToolOutput, ValueAloneWithoutNote) {
  struct Case {
    const char* value;
    const char* text;
  } cases[] = {
      {R"("just text")", R"("just text")"},
      {"null", "null"},
      {"[]", "[]"},
      {R"({"frames":3})", "{\n  \"frames\": 3\n}"},
      {R"({"t":"é→"})", "{\n  \"t\": \"é→\"\n}"},
  };
  for (const auto& c : cases) {
    Value result = ToolOutput{{}, std::nullopt, parse(c.value)}.into_result();
    // Stops here on a wrong count, because the next lines index the first item.
    ASSERT_EQ(result["content"].size(), 1u) << c.value;
    EXPECT_EQ(result["content"][0]["type"], "text");
    EXPECT_EQ(result["content"][0]["text"], c.text) << c.value;
    EXPECT_EQ(result["isError"], false);
  }
}

TEST(ArgStr, OnlyJsonStringsCount) {
  Value args = parse(R"({"path":"/a b","n":5,"z":null,"o":{},"e":""})");
  // An empty string counts as given; a number, null, an object and an absent key all get the same
  // error.
  EXPECT_EQ(tools::arg_str(args, "path").value(), "/a b");
  EXPECT_EQ(tools::arg_str(args, "e").value(), "");
  for (const char* key : {"n", "z", "o", "missing"})
    EXPECT_EQ(tools::arg_str(args, key).error(), support::fmt("Missing `{}`.", key)) << key;
  // Arguments that are not an object hold no keys, even when the array or string itself reads
  // "path".
  EXPECT_EQ(tools::arg_str(parse(R"(["path"])"), "path").error(), "Missing `path`.");
  EXPECT_EQ(tools::arg_str(Value("path"), "path").error(), "Missing `path`.");
}

TEST(Blocking, PassesResultsAndStopsOnThrow) {
  // The caller gets the finished result back, so the call waits for the work.
  auto value = tools::blocking([]() -> support::Result<int> { return 41 + 1; });
  EXPECT_EQ(value.value(), 42);
  auto failed = tools::blocking([]() -> support::Result<int> { return support::error("no"); });
  EXPECT_EQ(failed.error(), "no");
  // An exception in the work comes back as a failed result, its message behind "Stopped: ",
  // instead of reaching the caller as a throw.
  auto thrown =
      tools::blocking([]() -> support::Result<int> { throw std::runtime_error("disk on fire"); });
  EXPECT_EQ(thrown.error(), "Stopped: disk on fire");
  // The work really runs on another thread.
  auto here = std::this_thread::get_id();
  auto where = tools::blocking(
      []() -> support::Result<std::thread::id> { return std::this_thread::get_id(); });
  EXPECT_NE(where.value(), here);
}

// Flattens the lines so one comparison checks section, text and order: two lines under A and B
// give "A|same;B|same;".
std::string lines_text(const std::vector<ScriptLine>& lines) {
  std::string out;
  for (const auto& l : lines) out += (l.section ? *l.section : "-") + "|" + l.line + ";";
  return out;
}

// An absent `script` means no lines, but an explicit null is an error. Entries that aren't strings
// are skipped, while a section that isn't a list fails the whole argument. Byte order puts
// capitals first: CTA, Hook, body.
TEST(ScriptLines, EveryArgumentForm) {
  struct Case {
    const char* args;
    const char* lines;  // "section|line;" per line, "-" for none; or the error
    bool ok;
  } cases[] = {
      {"{}", "", true},
      {"[]", "", true},
      {R"({"script":[]})", "", true},
      {R"({"script":{}})", "", true},
      {R"({"script":["one", 2, null, "two"]})", "-|one;-|two;", true},
      {R"({"script":["  kept as written  ", ""]})", "-|  kept as written  ;-|;", true},
      // Sections come in byte order of their names, lines in list order.
      {R"({"script":{"Hook":["h1","h2"],"CTA":["c1"],"body":[3,"b1"]}})",
       "CTA|c1;Hook|h1;Hook|h2;body|b1;", true},
      {R"({"script":{"A":["same"],"B":["same"]}})", "A|same;B|same;", true},
      {R"({"script":{"Hook":"not a list"}})", "`script` sections must be lists of lines.", false},
      {R"({"script":{"Hook":["fine"],"CTA":5}})", "`script` sections must be lists of lines.",
       false},
      {R"({"script":"one line"})", "`script` must be a list of lines or {section: [lines]}.",
       false},
      {R"({"script":null})", "`script` must be a list of lines or {section: [lines]}.", false},
      {R"({"script":7})", "`script` must be a list of lines or {section: [lines]}.", false},
      {R"({"script":true})", "`script` must be a list of lines or {section: [lines]}.", false},
  };
  for (const auto& c : cases) {
    auto lines = tools::script_lines(parse(c.args));
    // Must stop on a mismatch, since the next line reads either the lines or the error depending
    // on `c.ok`.
    ASSERT_EQ(lines.ok(), c.ok) << c.args;
    EXPECT_EQ(c.ok ? lines_text(*lines) : lines.error(), c.lines) << c.args;
  }
}

}  // namespace
