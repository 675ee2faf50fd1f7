/*
 * Checks the command table: how a request finds its body, how the body's arguments are read, how
 * failures become the reply, and on which thread the body and the reply run. The fixture binds a
 * few small bodies to names. Tests reach them through call(), which hands back the reply, or
 * through table.invoke(), which says whether the name was found and passes the reply to a
 * callback. The closing tests leave the fixture for the real table and for a HeadlessApp alone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "commands/headless.hpp"
#include "commands/table.hpp"
#include "state.hpp"

using namespace std::chrono_literals;

namespace probe {
// A record argument, to see the reader's messages come through.
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// Both fields are required, so {"width":1} is refused for its missing `height`. An array is read
// by position: [3,4] gives width 3 and height 4.
MONTAVO_RECORD(Size, (width, required), (height, required))
}  // namespace probe

namespace {

support::json::Document args(std::string_view text) {
  auto doc = support::json::parse(text);
  // Throwing makes a typo in a test's JSON fail that test at once, instead of being taken for a
  // command's answer.
  if (!doc) throw std::runtime_error(doc.error());
  return std::move(*doc);
}

// The shape of every real body: arguments first, in order, then the work.
commands::Reply echo(const commands::Invocation& in) {
  // The order of these reads decides which error is reported. With {"count":"x"} the missing name
  // ends the body before the bad count is looked at.
  auto name = in.arg<std::string>("name");
  auto count = in.opt<std::uint32_t>("count");
  auto size = in.opt<probe::Size>("size");
  // An absent or null optional is written as null. The keys come out sorted, so the text starts
  // with "area" although "name" is given first here.
  support::json::Value out = {
      {"name", name},
      {"count", count ? support::json::Value(*count) : nullptr},
      {"area", size ? support::json::Value(size->width * size->height) : nullptr}};
  return support::json::write_value(out);
}

// The fixture holds the table and app, plus two members that tie the "where" body to its test:
// `gate` keeps the body from finishing and `body_thread` records where it ran. That body captures
// `this`, so it has to finish before the fixture goes away.
class Dispatcher : public testing::Test {
 protected:
  Dispatcher() : app({.data_dir = "/nonexistent/data", .resource_dir = "/nonexistent/res"}) {
    table.add("echo_main", commands::Runs::main, echo);
    table.add("echo_task", commands::Runs::task, echo);
    table.add("fails", commands::Runs::main, [](const commands::Invocation&) -> commands::Reply {
      return support::error("Couldn't do it: gone");
    });
    table.add(
        "throws_main", commands::Runs::main,
        [](const commands::Invocation&) -> commands::Reply { throw std::runtime_error("boom"); });
    // An int carries no message, so the reply must end at "failed", without the colon and text
    // that a std::exception adds.
    table.add("throws_task", commands::Runs::task,
              [](const commands::Invocation&) -> commands::Reply { throw 42; });
    table.add("where", commands::Runs::task,
              [this](const commands::Invocation&) -> commands::Reply {
                // Written before the wait, so the value is in place by the time the test has the
                // reply and reads it.
                body_thread = std::this_thread::get_id();
                // A promise gives out its future once, so "where" can run only once per fixture.
                gate.get_future().wait();  // held until the test has seen invoke() return
                return commands::reply_null();
              });
  }

  // Gives the reply as a return value for main and task commands alike, so one table of cases can
  // serve both.
  commands::Reply call(std::string_view name, std::string_view json) {
    return commands::call(table, app, name, args(json));
  }

  commands::CommandTable table;
  commands::HeadlessApp app;
  std::promise<void> gate;
  std::thread::id body_thread;
};

}  // namespace

TEST_F(Dispatcher, NamesMatchExactlyByteForByte) {
  for (const char* name : {"Echo_main", "echo_Main", "ECHO_MAIN", "echo_main ", "echo", ""}) {
    bool replied = false;
    // An unknown name shows only in the false return: the callback must stay untouched. call()
    // turns the same miss into a "not found" error.
    EXPECT_FALSE(table.invoke(app, name, args("{}"), [&](commands::Reply) { replied = true; }))
        << name;
    EXPECT_FALSE(replied);
  }
  auto r = call("Echo_main", R"({"name":"x"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Command Echo_main not found");
  EXPECT_TRUE(table.contains("echo_main"));
  EXPECT_EQ(table.runs("echo_task"), commands::Runs::task);
  EXPECT_EQ(table.runs("nope"), std::nullopt);
  EXPECT_EQ(table.names().front(), "echo_main");  // sorted
}

TEST_F(Dispatcher, ArgumentsAreReadInOrderWithTheirErrorTexts) {
  const struct {
    const char* json;
    const char* reply;  // "ok:" + result or the error text
  } cases[] = {
      {R"({"name":"a"})", R"(ok:{"area":null,"count":null,"name":"a"})"},
      {R"({"name":"a","count":null,"size":null})", R"(ok:{"area":null,"count":null,"name":"a"})"},
      {R"({"name":"a","count":7,"size":[3,4],"extra":true})",
       R"(ok:{"area":12,"count":7,"name":"a"})"},
      {R"({})", "command CMD missing required key name"},
      {R"({"count":"x"})", "command CMD missing required key name"},  // table order: name first
      {R"({"name":null})",
       "invalid args `name` for command `CMD`: invalid type: null, expected a string"},
      {R"({"name":5})",
       "invalid args `name` for command `CMD`: invalid type: integer `5`, expected a string"},
      {R"({"name":"a","count":"7"})",
       "invalid args `count` for command `CMD`: invalid type: string \"7\", expected u32"},
      {R"({"name":"a","count":-1})",
       "invalid args `count` for command `CMD`: invalid value: integer `-1`, expected u32"},
      {R"({"name":"a","size":{"width":1}})",
       "invalid args `size` for command `CMD`: missing field `height`"},
      {R"({"name":"a","size":{"width":1,"height":2,"width":3}})",
       "invalid args `size` for command `CMD`: duplicate field `width`"},
      {R"([1,2])", "command CMD missing required key name"},  // not an object: nothing to find
  };
  // The same cases run against both kinds of command, so the texts may not depend on where the
  // body runs.
  for (const char* cmd : {"echo_main", "echo_task"}) {
    for (const auto& c : cases) {
      std::string expected = c.reply;
      // Puts the command's name in for each CMD: "command CMD missing required key name" becomes
      // "command echo_main missing required key name". Searching again from the start ends because
      // neither name contains CMD.
      for (auto pos = expected.find("CMD"); pos != std::string::npos; pos = expected.find("CMD"))
        expected.replace(pos, 3, cmd);
      auto r = call(cmd, c.json);
      // The prefix keeps a successful result from being mistaken for an error text.
      std::string got = r ? "ok:" + *r : r.error();
      EXPECT_EQ(got, expected) << cmd << " " << c.json;
    }
  }
}

TEST_F(Dispatcher, BodyErrorsAndExceptionsBecomeTheOneReply) {
  // An error the body returns comes through unchanged, while a thrown one is wrapped with the
  // command's name.
  auto r = call("fails", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't do it: gone");
  r = call("throws_main", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Command throws_main failed: boom");
  r = call("throws_task", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Command throws_task failed");
}

TEST_F(Dispatcher, EveryHandledRequestGetsExactlyOneReply) {
  // Atomic because task replies are counted on pool threads while main replies are counted on this
  // one.
  std::atomic<int> replies{0};
  std::vector<std::pair<const char*, const char*>> requests = {
      {"echo_main", R"({"name":"a"})"},
      {"echo_main", "{}"},
      {"echo_task", R"({"name":"a"})"},
      {"echo_task", R"({"name":1})"},
      {"fails", "{}"},
      {"throws_main", "{}"},
      {"throws_task", "{}"},
  };
  // Twenty rounds of seven requests make 140 replies. invoke() returns true even for bad arguments
  // and throwing bodies, since the name was found; the failure arrives as the reply.
  for (int round = 0; round < 20; ++round)
    for (auto [name, json] : requests)
      ASSERT_TRUE(table.invoke(app, name, args(json), [&](commands::Reply) { ++replies; }));
  int expected = 20 * static_cast<int>(requests.size());
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // The deadline turns a lost reply into a failed count instead of a test that hangs.
  while (replies < expected && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);  // room for a second, wrong reply to show up
  EXPECT_EQ(replies, expected);
}

TEST_F(Dispatcher, MainCommandsAnswerBeforeInvokeReturnsOnTheCallingThread) {
  // Plain variables are enough: the callback has to run on this thread before invoke() returns.
  std::thread::id replied_on;
  bool replied = false;
  ASSERT_TRUE(table.invoke(app, "echo_main", args(R"({"name":"a"})"), [&](commands::Reply r) {
    replied = r.ok();
    replied_on = std::this_thread::get_id();
  }));
  EXPECT_TRUE(replied);
  EXPECT_EQ(replied_on, std::this_thread::get_id());
}

TEST_F(Dispatcher, TaskCommandsRunOnThePoolAndInvokeDoesNotWait) {
  std::promise<commands::Reply> reply;
  ASSERT_TRUE(table.invoke(app, "where", args("{}"),
                           [&](commands::Reply r) { reply.set_value(std::move(r)); }));
  auto future = reply.get_future();
  // invoke() is back while the body is still held.
  EXPECT_EQ(future.wait_for(20ms), std::future_status::timeout);
  // The gate must open before future.get(), or the test and the body would wait for each other.
  // The timeout check above is an EXPECT so that a failure there still reaches this line.
  gate.set_value();
  auto r = future.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "null");
  EXPECT_NE(body_thread, std::this_thread::get_id());
}

// The body itself reads its arguments, so even a bad `name` is found on the pool: invoke() accepts
// the request and the error comes from another thread.
TEST_F(Dispatcher, TaskWithBadArgumentsAnswersFromItsTask) {
  std::promise<std::thread::id> replied_on;
  std::promise<commands::Reply> reply;
  ASSERT_TRUE(table.invoke(app, "echo_task", args(R"({"name":false})"), [&](commands::Reply r) {
    replied_on.set_value(std::this_thread::get_id());
    reply.set_value(std::move(r));
  }));
  EXPECT_NE(replied_on.get_future().get(), std::this_thread::get_id());
  auto r = reply.get_future().get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `name` for command `echo_task`: invalid type: boolean `false`, expected "
            "a string");
}

TEST_F(Dispatcher, BindingANameTwiceIsAWiringBug) {
  // The fixture's constructor has already bound this name, so the second add must throw rather
  // than replace the first body.
  EXPECT_THROW(table.add("echo_main", commands::Runs::main, echo), std::logic_error);
}

TEST(CommandTable, CancelGenerationSetsTheSharedFlagAndAnswersNull) {
  commands::HeadlessApp app({.data_dir = "/nonexistent"});
  const auto& t = commands::table();
  ASSERT_EQ(t.runs("cancel_generation"), commands::Runs::main);
  // A reference to the flag itself, so the later loads see what the command stores.
  auto& flag = *app.state().get<state::AppState>().cancel_flag;
  EXPECT_FALSE(flag.load());
  // The second pass finds the flag already set and passes an unknown key; neither may change the
  // answer.
  for (const char* json : {"{}", R"({"unexpected":1})"}) {
    auto r = commands::call(t, app, "cancel_generation", args(json));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "null");
    EXPECT_TRUE(flag.load());
  }
  flag = false;  // what the start of a render does
  ASSERT_TRUE(commands::call(t, app, "cancel_generation", args("{}")));
  EXPECT_TRUE(flag.load());
  EXPECT_EQ(&t, &commands::table());  // built once
}

TEST(HeadlessApp, FoldersEventsAndState) {
  std::atomic<int> inside{0}, overlaps{0}, events{0};
  commands::HeadlessApp app(
      {.data_dir = "/d", .on_event = [&](std::string_view, const std::string&) {
         // If two threads were in the callback at once, the second would raise `inside` to 2 and
         // count an overlap. The yield gives other threads a chance to get in, so a missing lock
         // around the callback would show.
         if (++inside > 1) ++overlaps;
         std::this_thread::yield();
         --inside;
         ++events;
       }});
  EXPECT_EQ(*app.app_data_dir(), std::filesystem::path("/d"));
  EXPECT_TRUE(app.resource_dir());  // the platform's: this program's folder
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 200; ++j) app.emit("generation-progress", "{}");
    });
  // Joining first makes the counts final: 8 threads with 200 events each give 1600.
  for (auto& t : threads) t.join();
  EXPECT_EQ(events, 1600);
  EXPECT_EQ(overlaps, 0);
  auto& s = app.state().get<state::AppState>();
  EXPECT_FALSE(s.ffmpeg_path.empty());
  EXPECT_EQ(s.ffmpeg_path.filename(), "ffmpeg");
  EXPECT_EQ(s.ffprobe_path.filename(), "ffprobe");
}
