/*
 * Checks the command-line driver on two levels. Most cases call commands::drive in this process,
 * with a small table and a sink that collects the printed lines; the last test runs the built
 * program as a child and compares its exit code and both output streams. Either way the output is
 * any event lines first, then one "ok" or "error" line, with status 0 or 1 to match.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "commands/headless.hpp"
#include "support/process.hpp"

namespace {

// Collects the driver's output. The lock is there because events are emitted from a command's
// task, and each view is copied into a string of its own. The sink points back at this object,
// which must outlive it; tests read `all` without the lock, once drive() has returned.
struct Lines {
  std::mutex m;
  std::vector<std::string> all;
  std::function<void(std::string_view)> sink() {
    return [this](std::string_view l) {
      std::lock_guard lock(m);
      all.emplace_back(l);
    };
  }
};

// A table whose commands emit events from their task, the way a render does.
commands::CommandTable eventful() {
  commands::CommandTable t;
  t.add("render_like", commands::Runs::task, [](const commands::Invocation& in) -> commands::Reply {
    auto n = in.arg<std::uint32_t>("videos");
    // The upper bound is included, so 2 videos give three events: 0, 1 and 2 of 2.
    for (std::uint32_t i = 0; i <= n; ++i)
      in.app().emit("generation-progress", support::fmt(R"({"current":{},"total":{}})", i, n));
    // Pretty JSON in a payload must still come out as one line.
    in.app().emit("generation-complete", "{\n  \"cancelled\": false,\n  \"note\": \"a\\nb\"\n}");
    return std::string("{\"videos\":") + std::to_string(n) + "}";
  });
  // Answers with the data folder, which lets a test see what --data-dir did.
  t.add("where_is_data", commands::Runs::main,
        [](const commands::Invocation& in) -> commands::Reply {
          auto dir = in.app().app_data_dir();
          if (!dir) return support::error("No app data folder: " + dir.error());
          std::string out;
          // Adds the quotes and escapes that make the path a JSON string.
          support::json::append_string(out, dir->string());
          return out;
        });
  return t;
}

}  // namespace

TEST(Drive, PrintsEventsInOrderThenTheResult) {
  auto table = eventful();
  Lines lines;
  std::vector<std::string> argv = {"render_like", R"({"videos":2})"};
  EXPECT_EQ(commands::drive(table, argv, lines.sink()), 0);
  // In the last event each line break of the payload has become a space, so "{", a break and two
  // spaces of indent give three spaces. The escaped \n inside the note is text, not a break, and
  // stays.
  std::vector<std::string> expected = {
      R"(event generation-progress {"current":0,"total":2})",
      R"(event generation-progress {"current":1,"total":2})",
      R"(event generation-progress {"current":2,"total":2})",
      R"(event generation-complete {   "cancelled": false,   "note": "a\nb" })",
      R"(ok {"videos":2})",
  };
  EXPECT_EQ(lines.all, expected);
}

TEST(Drive, OptionsErrorsAndUsage) {
  auto table = eventful();
  // `last` is the single line expected. A command given without JSON-ARGS is read as if it had an
  // empty object, hence the missing key `videos` instead of a JSON error.
  const struct {
    std::vector<std::string> argv;
    int status;
    std::string last;
  } cases[] = {
      {{"--data-dir", "/some/where", "where_is_data"}, 0, R"(ok "/some/where")"},
      {{"--resource-dir", "/r", "--data-dir", "/d", "where_is_data", "{}"}, 0, R"(ok "/d")"},
      {{"render_like"}, 1, R"(error "command render_like missing required key videos")"},
      {{"render_like", R"({"videos":"2"})"},
       1,
       R"(error "invalid args `videos` for command `render_like`: invalid type: string \"2\", expected u32")"},
      {{"Render_like", "{}"}, 1, R"(error "Command Render_like not found")"},
      {{"render_like", "{"}, 1, ""},  // checked by prefix below
      {{},
       1,
       R"(error "usage: montavo-call [--data-dir DIR] [--resource-dir DIR] COMMAND [JSON-ARGS]")"},
      {{"--data-dir"},
       1,
       R"(error "usage: montavo-call [--data-dir DIR] [--resource-dir DIR] COMMAND [JSON-ARGS]")"},
      {{"a", "{}", "extra"},
       1,
       R"(error "usage: montavo-call [--data-dir DIR] [--resource-dir DIR] COMMAND [JSON-ARGS]")"},
  };
  for (const auto& c : cases) {
    Lines lines;
    EXPECT_EQ(commands::drive(table, c.argv, lines.sink()), c.status);
    // None of these cases emits an event, so even a usage error is exactly one line. This has to
    // be an ASSERT because the checks below read the first line.
    ASSERT_EQ(lines.all.size(), 1u);
    if (c.last.empty())
      EXPECT_TRUE(lines.all[0].starts_with("error \"JSON-ARGS: invalid JSON")) << lines.all[0];
    else
      EXPECT_EQ(lines.all[0], c.last);
  }
}

// The real program, as the other suites will run it.
TEST(MontavoCall, RunsTheRealTableAsAChildProcess) {
  auto exe = std::filesystem::path(MONTAVO_TEST_TOOLS_DIR) / "montavo-call";
  // The process id keeps test runs side by side apart. The folder is never created here, so the
  // last check can tell whether the program made it.
  auto dir =
      std::filesystem::path(testing::TempDir()) / ("montavo_call_" + std::to_string(::getpid()));
  const struct {
    std::vector<std::string> args;
    int code;
    std::string out;
  } cases[] = {
      {{"--data-dir", dir.string(), "cancel_generation"}, 0, "ok null\n"},
      {{"cancel_generation", "{}"}, 0, "ok null\n"},
      {{"cancel_Generation"}, 1, "error \"Command cancel_Generation not found\"\n"},
      {{"no_such_command", R"({"a":1})"}, 1, "error \"Command no_such_command not found\"\n"},
  };
  for (const auto& c : cases) {
    auto out = support::process::run({exe, c.args});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->status.code, c.code);
    EXPECT_EQ(out->out, c.out);
    // Errors are part of the normal output, so stderr stays empty even when the exit code is 1.
    EXPECT_EQ(out->err, "");
  }
  // The command exists, so only the unfinished array can be what fails.
  auto bad = support::process::run({exe, {"cancel_generation", "[1,"}});
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status.code, 1);
  EXPECT_TRUE(bad->out.starts_with("error \"JSON-ARGS: invalid JSON at line 1")) << bad->out;
  EXPECT_FALSE(std::filesystem::exists(dir));  // nothing written by the driver itself
}
