// State, settings, key, start/stop, forwarding, status and folder checks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <future>

#include "agent/folders.hpp"
#include "agent/mod.hpp"
#include "agent_fixture.hpp"
#include "support/paths.hpp"

namespace {

using namespace agent_test;
using namespace std::chrono_literals;
using support::json::Value;

// The permission bits alone, without the file type. The struct starts zeroed, so a path that
// cannot be read gives 0, which equals none of the modes expected below.
mode_t mode_of(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(Settings, ReadFallsBackAndWritesTheDocumentForm) {
  TempDir dir;
  AgentApp app(dir.path() / "data");
  EXPECT_FALSE(agent::read_settings(app).enabled);
  ASSERT_TRUE(agent::load_settings(app));  // missing: the defaults, no error
  // Has to come before the folder is created by hand: the mode checked next is then the one the
  // service itself gave the folder.
  agent::remember_client(app, "first");
  EXPECT_EQ(mode_of(app.data()), 0700u);  // made private
  fs::create_directories(app.data());
  const fs::path file = app.data() / "agent.json";
  // Two separate outcomes for one text: load_settings reports whether the file could be read,
  // while read_settings hides the failure and falls back to the defaults.
  struct Case {
    std::string text;
    bool readable;
    bool enabled;
  };
  // A repeated key makes the whole file unreadable even when both values agree, but an unknown key
  // is ignored. The readable first row turns enabled on, so the false in the next rows is the
  // default and not a value left in the file.
  for (const auto& c : std::vector<Case>{{R"({"enabled": true})", true, true},
                                         {R"({"enabled": true, "enabled": true})", false, false},
                                         {R"({"enabled": "yes"})", false, false},
                                         {"not json", false, false},
                                         {R"({"enabled": true, "other": 1})", true, true}}) {
    write_file(file, c.text);
    EXPECT_EQ(agent::load_settings(app).ok(), c.readable) << c.text;
    EXPECT_EQ(agent::read_settings(app).enabled, c.enabled) << c.text;
  }
  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(agent::write_settings(app, {.enabled = true, .allowed_folders = {"/a"}}));
  // The exact bytes are fixed: two spaces of indent, the order of the keys, an empty list written
  // as [] and no newline at the end.
  EXPECT_EQ(read_file(file),
            "{\n  \"enabled\": true,\n  \"allowed_folders\": [\n    \"/a\"\n  ],\n  "
            "\"seen_clients\": []\n}");
  EXPECT_EQ(mode_of(file), 0640u);  // the file's mode is kept
}

TEST(Settings, ClientsRememberedOnceCappedAndForgotten) {
  TempDir dir;
  AgentApp app(dir.path() / "data");
  agent::remember_client(app, "a");
  const auto written = fs::last_write_time(app.data() / "agent.json");
  // Gives a second write a later time stamp. Without the pause, a rewrite could fall into the same
  // clock tick and go unnoticed.
  std::this_thread::sleep_for(10ms);
  agent::remember_client(app, "a");
  EXPECT_EQ(fs::last_write_time(app.data() / "agent.json"), written);  // not rewritten
  agent::remember_client(app, std::string(300, 'x'));
  // A long name is cut and not refused: 300 bytes go in, 200 are stored.
  EXPECT_EQ(agent::read_settings(app).seen_clients.back().size(), 200u);
  // Together with the two names above, 152 different ones are offered, and the list must stop at
  // the cap.
  for (int i = 0; i < 150; ++i) agent::remember_client(app, "c" + std::to_string(i));
  EXPECT_EQ(agent::read_settings(app).seen_clients.size(), agent::kMaxClients);
  agent::forget_client(app, "a");
  // The cut name was added second, so it comes to the front once "a" is gone. That it is still
  // there shows that the 150 later names did not push it out.
  EXPECT_EQ(agent::read_settings(app).seen_clients.front().size(), 200u);

  // Concurrent changes all land, and the file stays well-formed.
  TempDir dir2;
  AgentApp app2(dir2.path() / "data");
  std::vector<std::thread> threads;
  // The index is captured by value because the loop changes it while the threads run; the app can
  // be captured by reference because all threads are joined before it goes.
  for (int i = 0; i < 20; ++i)
    threads.emplace_back([&, i] { agent::remember_client(app2, "t" + std::to_string(i)); });
  for (auto& t : threads) t.join();
  // Each call reads the list, adds to it and writes it back. If two of them overlapped, one name
  // would be lost and the count would fall below 20.
  EXPECT_EQ(agent::read_settings(app2).seen_clients.size(), 20u);
}

TEST(Key, LoadKeepsGoodKeysAndReplacesBadOnes) {
  TempDir dir;
  AgentApp app(dir.path() / "data");
  // Nothing is on disk yet, so this call makes the key and also the folder and file whose modes
  // are checked below.
  auto made = agent::load_key(app);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->size(), 64u);
  EXPECT_EQ(made->find_first_not_of("0123456789abcdef"), std::string::npos);
  const fs::path file = app.data() / "agent_key";
  EXPECT_EQ(read_file(file), *made);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(app.data()), 0700u);
  EXPECT_NE(agent::make_key(), agent::make_key());

  // The shortest length that is accepted; the 31 characters in the loop below are one too few. The
  // blanks and the newline around it are not part of the key returned, yet they stay in the file.
  const std::string k32(32, 'k');
  write_file(file, "  " + k32 + "\n");
  ::chmod(file.c_str(), 0644);
  EXPECT_EQ(agent::load_key(app).value(), k32);
  EXPECT_EQ(read_file(file), "  " + k32 + "\n");  // not rewritten
  EXPECT_EQ(mode_of(file), 0600u);                // but narrowed
  // One character too short, empty, and long enough but made of bytes that a key may not hold.
  for (std::string bad : {std::string(31, 'k'), std::string(), std::string(40, '\xff')}) {
    write_file(file, bad);
    auto k = agent::load_key(app);
    // None of the bad texts is 64 long, so the length alone tells a newly made key from one that
    // was kept.
    EXPECT_EQ(k->size(), 64u);
    EXPECT_EQ(read_file(file), *k);
  }
  // A link in the key's place is not written through.
  fs::remove(file);
  // The target does not exist. Opening the link for writing in the ordinary way would create it,
  // which is what the check for "elsewhere" would reveal.
  fs::create_symlink(dir.path() / "elsewhere", file);
  EXPECT_FALSE(agent::load_key(app));
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
  app.data_ok = false;
  EXPECT_EQ(agent::load_key(app).error(), "No app data folder: no folder here");
}

TEST(Service, StartStopAndTheConnectionFile) {
  TempDir dir;
  AgentApp app(dir.path() / "data");
  auto url = agent::start(app);
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, "http://127.0.0.1:" + std::to_string(app.port()) + "/mcp");
  const fs::path conn = app.data() / "agent_connection.json";
  // The pid is that of the test itself, because the service runs inside this process.
  EXPECT_EQ(read_file(conn), "{\n  \"url\": \"" + *url + "\",\n  \"token\": \"" + app.token() +
                                 "\",\n  \"pid\": " + std::to_string(::getpid()) + "\n}");
  EXPECT_EQ(mode_of(conn), 0600u);
  // A second start changes nothing, not even a recorded error.
  app.agent().set_error("kept");
  EXPECT_EQ(agent::start(app).value(), *url);
  EXPECT_EQ(app.agent().error(), "kept");

  // A new key: the old one is refused from the next request on.
  Http http(app.port(), app.token());
  EXPECT_EQ(http.rpc(R"({"id":1,"method":"ping"})")["id"], 1);
  // Puts a client on record, so that the check after the key change can show that it was cleared.
  app.agent().saw_client("x");
  auto key = agent::new_agent_key(app);
  ASSERT_TRUE(key);
  // The same client object on the same port: the key is exchanged while the service keeps running,
  // without a restart. The connection file has to follow, or programs that read it would go on
  // using the refused key.
  EXPECT_EQ(http.post(R"({"id":1,"method":"ping"})")->status, 401);
  http.set_key(*key);
  EXPECT_EQ(http.post(R"({"id":1,"method":"ping"})")->status, 200);
  EXPECT_NE(read_file(conn).find(*key), std::string::npos);
  EXPECT_FALSE(app.agent().activity().client);

  // agent_key while serving answers the key in use and puts a lost file back.
  fs::remove(app.data() / "agent_key");
  // The file is gone, so the answer can only come from the key held in memory, and that one is
  // written back. A newly made key here would lock out every client already set up.
  EXPECT_EQ(agent::agent_key(app).value(), *key);
  EXPECT_EQ(read_file(app.data() / "agent_key"), *key);

  agent::stop(app);
  EXPECT_FALSE(fs::exists(conn));
  EXPECT_FALSE(app.agent().running());
  // "kept" was still recorded before the stop, so this shows that stopping clears an old error
  // too.
  EXPECT_FALSE(app.agent().error());
  httplib::Client after("127.0.0.1", app.port());
  EXPECT_FALSE(after.Post("/mcp", "{}", "application/json"));  // refused
  // A new key while stopped: no connection file appears.
  auto k2 = agent::new_agent_key(app);
  // The new key is taken over at once even though nothing is being served.
  EXPECT_EQ(app.token(), *k2);
  EXPECT_FALSE(fs::exists(conn));
}

TEST(Service, TakenPortGivesAnotherWithMatchingFile) {
  TempDir dir;
  AgentApp app(dir.path() / "data");
  // Must be in place before the start and live until the end of the test, so that the configured
  // port stays taken.
  PortHolder taken(app.port());
  ASSERT_TRUE(taken.ok());
  auto url = agent::start(app);
  ASSERT_TRUE(url) << url.error();
  auto running = app.agent().running();
  ASSERT_TRUE(running);
  // app.port() is the port asked for, and running->port the one really served. They differ only in
  // a case like this, so clients have to go by the URL or the connection file.
  EXPECT_NE(running->port, app.port());
  EXPECT_EQ(*url, "http://127.0.0.1:" + std::to_string(running->port) + "/mcp");
  auto c = support::json::read_text<agent::Connection>(read_file(app.data() / "agent_connection.json"));
  EXPECT_EQ(c->url, *url);
  EXPECT_EQ(Http(running->port, app.token()).rpc(R"({"id":1,"method":"ping"})")["id"], 1);
}

TEST(Service, StartFailureIsRecordedAndStopRespectsOtherEditors) {
  TempDir dir;
  AgentApp app(dir.path() / "data");
  app.data_ok = false;
  EXPECT_EQ(agent::start(app).error(), "No app data folder: no folder here");
  // The failure is both returned to the caller and kept in the state, where it can be shown later.
  EXPECT_EQ(app.agent().error(), "No app data folder: no folder here");
  EXPECT_FALSE(app.agent().running());
  app.data_ok = true;
  // Nothing is running, but stop still has work to do: it clears the recorded error.
  agent::stop(app);
  EXPECT_FALSE(app.agent().error());
  // A file of another live process stays; a stale one goes.
  fs::create_directories(app.data());
  const fs::path conn = app.data() / "agent_connection.json";
  // Pid 1 exists on every running Linux system, so this file counts as belonging to a live
  // process. The file written further down has the same URL and token; the pid alone decides
  // whether it is removed.
  write_file(conn, R"({"url":"http://127.0.0.1:1/mcp","token":"t","pid":1})");
  agent::on_exit(app);
  EXPECT_TRUE(fs::exists(conn));
  auto gone = support::process::run({.program = "true"});
  ASSERT_TRUE(gone);
  write_file(conn, R"({"url":"http://127.0.0.1:1/mcp","token":"t","pid":4194303})");
  agent::stop(app);
  EXPECT_FALSE(fs::exists(conn));
}

TEST(Service, StopDrainsWaitingCallsButAnswersRequestsInFlight) {
  TempDir dir;
  AgentApp app(dir.path() / "data");
  ASSERT_TRUE(agent::start(app));
  Http a(app.port(), app.token()), b(app.port(), app.token());
  // The call blocks until it is answered, so it needs a thread of its own while this one stops the
  // service.
  auto held = std::async(std::launch::async, [&] {
    return a.rpc(R"({"id":1,"method":"tools/call","params":{"name":"window","arguments":{"hold":true}}})");
  });
  // Waits until the call has reached the window's side. If the stop came first, the request would
  // find no service and the test would show nothing about calls in flight.
  ASSERT_EQ(app.wait_calls(1).size(), 1u);
  agent::stop(app);
  auto v = held.get();  // the request in flight still gets its answer
  // The caller gets a regular tool result marked as an error, not a broken connection or a
  // protocol error.
  EXPECT_EQ(v["result"]["isError"], true);
  EXPECT_EQ(v["result"]["content"][0]["text"], "Agent Mode was turned off.");
  EXPECT_EQ(app.agent().pending_count(), 0u);
}

TEST(Forward, AnswersReachTheirCallersInAnyOrder) {
  TempDir dir;
  AgentApp app(dir.path() / "data");
  // The fixture no longer answers by itself; each call waits until the test replies to it.
  app.scripted = false;
  auto first = std::async(std::launch::async, [&] { return agent::forward(app, "a", {{"n", 1}}); });
  auto second = std::async(std::launch::async, [&] { return agent::forward(app, "b", {{"n", 2}}); });
  auto calls = app.wait_calls(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(support::json::write_value(calls[0]).substr(0, 7), R"({"args")");
  // Either thread may get through first, so the ids are looked up by tool name and not by
  // position.
  std::map<std::string, std::uint64_t> ids;
  for (auto& c : calls) ids[c["tool"]] = c["id"];
  // Ids are handed out one after another, but which call got the lower one is open. Taking the
  // smaller from the larger also keeps the unsigned difference from wrapping: 1 minus 2 would be a
  // huge number.
  EXPECT_EQ(std::max(ids["a"], ids["b"]) - std::min(ids["a"], ids["b"]), 1u);
  // Answered as a failure with an object instead of a string: the caller receives the object's
  // JSON text as the error.
  agent::agent_reply(app.agent(), ids["b"], false, Value{{"why", "x"}});
  agent::agent_reply(app.agent(), ids["a"], true, nullptr);
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a);
  // A null answer marked as a success remains a success with a null value, not an error.
  EXPECT_TRUE(a->is_null());
  EXPECT_EQ(b.error(), R"({"why":"x"})");
  // Late and unknown answers change nothing.
  agent::agent_reply(app.agent(), ids["a"], true, 1);
  agent::agent_reply(app.agent(), 999999, true, 1);
  EXPECT_EQ(app.agent().pending_count(), 0u);
}

TEST(Forward, FailureTexts) {
  TempDir dir;
  AgentApp app(dir.path() / "data", {.port = free_port(), .reply_limit = 200ms});
  app.scripted = false;
  // The text follows the configured limit: 200 ms appears as 0.2 s.
  EXPECT_EQ(agent::forward(app, "t", {}).error(), "The Montavo window didn't answer within 0.2 s.");
  // Checked after each kind of failure, since an entry left behind would stay in the table with
  // nobody waiting for it.
  EXPECT_EQ(app.agent().pending_count(), 0u);
  app.unreachable = true;
  EXPECT_EQ(agent::forward(app, "t", {}).error(),
            "Couldn't reach the Montavo window: the window is closed");
  EXPECT_EQ(app.agent().pending_count(), 0u);
  app.unreachable = false;
  // With the script on again, the fixture answers a "fail" argument with a failure of that text,
  // which must arrive without any wording around it.
  app.scripted = true;
  auto fail = agent::forward(app, "t", {{"fail", "exact text"}});
  EXPECT_EQ(fail.error(), "exact text");
  // A dropped call.
  app.scripted = false;
  auto dropped = std::async(std::launch::async, [&] { return agent::forward(app, "t", {}); });
  // The list of calls runs on through the whole test: the one that timed out, the scripted one and
  // this one make three. The call made while the window was unreachable is not among them.
  auto calls = app.wait_calls(3);
  ASSERT_EQ(calls.size(), 3u);
  // The newest call is the last in the list. Taking it out of the table and dropping it ends the
  // wait without any reply.
  app.agent().take_pending(calls.back()["id"])->drop();
  EXPECT_EQ(dropped.get().error(), "The Montavo window dropped the call.");
}

// The window's side ends a call no page will answer; whatever ends it, the
// delivery goes with it, so that the window never hands over a call nobody waits for.
TEST(Forward, EndsWithItsDeliveryAndLetsItGo) {
  // A way for a waiting call to end, with the error its caller must see. The 20 s limits are far
  // longer than the test needs, so in those rows a timeout cannot pass for the ending under test;
  // only the last row is meant to run into its limit.
  struct Case {
    const char* name;
    std::chrono::milliseconds limit;
    std::function<void(AgentApp&, commands::Delivery&)> end;
    std::string text;
  };
  const Case cases[] = {
      {"the page that heard it went away", 20s,
       [](AgentApp&, commands::Delivery& d) { d.dropped(); },
       "The Montavo window dropped the call."},
      {"the window went away", 20s,
       [](AgentApp&, commands::Delivery& d) { d.unreachable("the window is closed"); },
       "Couldn't reach the Montavo window: the window is closed"},
      {"Agent Mode was turned off", 20s,
       [](AgentApp& app, commands::Delivery&) { agent::stop(app); }, "Agent Mode was turned off."},
      {"nobody answered", 300ms, [](AgentApp&, commands::Delivery&) {},
       "The Montavo window didn't answer within 0.3 s."},
  };
  for (const auto& c : cases) {
    TempDir dir;
    AgentApp app(dir.path() / "data", {.port = free_port(), .reply_limit = c.limit});
    app.scripted = false;
    auto answer = std::async(std::launch::async, [&] { return agent::forward(app, "t", {}); });
    ASSERT_EQ(app.wait_calls(1).size(), 1u) << c.name;
    ASSERT_EQ(app.deliveries().size(), 1u) << c.name;
    // The fixture holds deliveries weakly. The strong pointer made here lives only as long as this
    // if statement; kept any longer, it would itself keep the delivery alive and the expired()
    // check below would fail.
    if (auto delivery = app.deliveries()[0].lock()) c.end(app, *delivery);
    // Comes before the next two checks because the table and the delivery are settled only once
    // the forwarding call has returned.
    EXPECT_EQ(answer.get().error(), c.text) << c.name;
    EXPECT_EQ(app.agent().pending_count(), 0u) << c.name;
    EXPECT_TRUE(app.deliveries()[0].expired()) << c.name;
  }
}

TEST(Forward, DefaultLimitIs180Seconds) {
  TempDir dir;
  AgentApp app(dir.path() / "data", {.port = free_port(), .reply_limit = agent::kReplyLimit});
  EXPECT_EQ(app.agent().options().reply_limit, std::chrono::milliseconds(180000));
  // The text for the real limit, via a limit of the same whole seconds.
  AgentApp quick(dir.path() / "q", {.port = free_port(), .reply_limit = 1s});
  quick.scripted = false;
  EXPECT_EQ(agent::forward(quick, "t", {}).error(), "The Montavo window didn't answer within 1 s.");
}

TEST(Status, InfoAndActivityAges) {
  TempDir dir;
  AgentApp app(dir.path() / "data");
  auto info = agent::agent_info(app);
  EXPECT_FALSE(info.enabled);
  EXPECT_FALSE(info.running);
  EXPECT_EQ(info.platform, "linux");
  EXPECT_FALSE(info.client);
  EXPECT_FALSE(info.stdio_command.empty());
  // The path of the desktop configuration is looked at only when a home folder is known, since it
  // is an optional value too.
  if (info.home) {
    EXPECT_TRUE(info.desktop_config->ends_with("Claude/claude_desktop_config.json"));
  }
  auto json = support::json::write(info);
  // These 40 characters fix the order of the first three keys, and the final n is the start of
  // null: a missing URL is written out, not left away.
  EXPECT_EQ(json.substr(0, 40), R"({"enabled":false,"running":false,"url":n)");
  const auto now = agent::Clock::now();
  // No name, last seen 299 s ago, last call 400 s ago. The client still counts as present, under a
  // general name, and the age of the call is given although it is above 300 s: only the time last
  // seen decides.
  app.agent().set_activity({std::nullopt, now - 299s, now - 400s});
  info = agent::agent_info(app);
  EXPECT_EQ(info.client, "An app");
  EXPECT_EQ(info.seen_secs, 299u);
  EXPECT_EQ(info.call_secs, 400u);
  // At exactly 300 s the client is gone, and both ages vanish with its name.
  app.agent().set_activity({"c", now - 300s, now - 300s});
  info = agent::agent_info(app);
  EXPECT_FALSE(info.client);
  EXPECT_FALSE(info.seen_secs);
  EXPECT_FALSE(info.call_secs);
}

TEST(Status, SwitchesAndEnabling) {
  EXPECT_TRUE(agent::headless({"montavo", "--agent-headless"}));
  EXPECT_TRUE(agent::headless({"--agent-headless"}));
  // The switch must match as a whole and in its exact case; a value attached to it or other
  // capitals do not count.
  EXPECT_FALSE(agent::headless({"montavo", "--agent-headless=1", "--Agent-Headless"}));
  // Only the exact text "1" turns it on; "true", "01" and an empty value are all treated like a
  // variable that is not set.
  for (auto [value, wanted] : std::vector<std::pair<const char*, bool>>{
           {"1", true}, {"true", false}, {"01", false}, {"", false}}) {
    ::setenv("MONTAVO_AGENT", value, 1);
    EXPECT_EQ(agent::env_wants_agent(), wanted) << value;
  }
  ::unsetenv("MONTAVO_AGENT");
  EXPECT_FALSE(agent::env_wants_agent());

  TempDir dir;
  AgentApp app(dir.path() / "data");
  auto on = agent::set_agent_enabled(app, true);
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->enabled);
  // Turning the setting on also starts the service; turning it off below stops it and stores the
  // choice.
  EXPECT_TRUE(on->running);
  auto again = agent::set_agent_enabled(app, true);
  // The same URL shows that enabling twice does not start a second service.
  EXPECT_EQ(again->url, on->url);
  auto off = agent::set_agent_enabled(app, false);
  EXPECT_FALSE(off->enabled);
  EXPECT_FALSE(off->running);
  EXPECT_FALSE(agent::read_settings(app).enabled);
  // hide_if_headless: this test process has no such argument.
  agent::hide_if_headless(app);
  EXPECT_EQ(app.hidden.load(), 0);
}

class Folders : public ::testing::Test {
 protected:
  // Vid and Videos begin with the same letters on purpose: a check that only compared the start of
  // the path text would let Videos through when Vid is allowed. HOME is set before the app is
  // made, so that the home folder in these tests is the temporary one.
  void SetUp() override {
    home = dir.path() / "home";
    for (const char* d : {"home/Vid", "home/Videos", "home/other", "outside", "data"})
      fs::create_directories(dir.path() / d);
    write_file(home / "Vid" / "a.mp4", "x");
    write_file(home / "Videos" / "b.mp4", "x");
    write_file(home / "other" / "c.mp4", "x");
    write_file(dir.path() / "outside" / "d.mp4", "x");
    write_file(dir.path() / "data" / "e.json", "x");
    // Both links lie inside Vid but lead out of it. The second one's target does not exist, so
    // writing a "new" file under that name would create it outside.
    fs::create_symlink(dir.path() / "outside" / "d.mp4", home / "Vid" / "link.mp4");
    fs::create_symlink(dir.path() / "outside" / "new.mp4", home / "Vid" / "dangling.mp4");
    ::setenv("HOME", home.c_str(), 1);
    app = std::make_unique<AgentApp>(dir.path() / "data");
  }
  std::string p(const fs::path& x) { return x.string(); }
  TempDir dir;
  fs::path home;
  std::unique_ptr<AgentApp> app;
};

TEST_F(Folders, CheckTable) {
  // Accepted paths come back resolved, while refusals repeat the path as it was given. The
  // expected values therefore use canon() for the first kind and p() for the second; this also
  // holds if the temporary folder is itself reached through a link.
  auto canon = [](const fs::path& x) { return fs::canonical(x).string(); };
  ASSERT_TRUE(agent::set_agent_folders(*app, {p(home / "Vid")}));
  const std::string outside_msg = " is outside the folders Montavo lets the agent use.";
  struct Case {
    std::string path;
    // True asks for a file that must be there. False also allows a new name, but the folder it
    // goes into must exist.
    bool existing;
    std::string expected;  // result path, or the error text
  };
  // The app's own data folder is a special case: e.json there may be used although only Vid is
  // allowed, but a new file in it is refused. A path with ".." is judged by where it leads, and
  // one that passes through a missing folder is refused.
  const std::vector<Case> cases = {
      {"relative/a.mp4", true, "Use an absolute path: relative/a.mp4"},
      {"", false, "Use an absolute path: "},
      {p(home / "Vid" / ".." / "Vid" / "a.mp4"), true, canon(home / "Vid" / "a.mp4")},
      {p(home / "Vid" / "link.mp4"), true, p(home / "Vid" / "link.mp4") + outside_msg},
      {p(home / "Vid" / "dangling.mp4"), false, p(home / "Vid" / "dangling.mp4") + outside_msg},
      {p(home / "Videos" / "b.mp4"), true, p(home / "Videos" / "b.mp4") + outside_msg},
      {p(home / "other" / "c.mp4"), true, p(home / "other" / "c.mp4") + outside_msg},
      {p(dir.path() / "data" / "e.json"), true, canon(dir.path() / "data" / "e.json")},
      {p(dir.path() / "data" / "new.json"), false, p(dir.path() / "data" / "new.json") + outside_msg},
      {p(home / "Vid" / "new.mp4"), false, canon(home / "Vid") + "/new.mp4"},
      {p(home / "Vid" / "missing" / "new.mp4"), false, "No such folder: " + p(home / "Vid" / "missing")},
      {p(home / "Vid" / "missing" / ".."), false, "No such folder: " + p(home / "Vid" / "missing" / "..")},
      {p(home / "Vid" / "none.mp4"), true, "No such file: " + p(home / "Vid" / "none.mp4")},
  };
  for (const auto& c : cases) {
    auto r = agent::check_path(*app, c.path, c.existing);
    EXPECT_EQ(r ? r->string() : r.error(), c.expected) << c.path;
  }
  // Without allowed folders the home folder is the root again.
  ASSERT_TRUE(agent::set_agent_folders(*app, {}));
  // The same file was refused in the table above, so the empty list has really widened the rule.
  EXPECT_TRUE(agent::check_path(*app, p(home / "other" / "c.mp4"), true));
  // A removed root is skipped; the others still count.
  fs::create_directories(dir.path() / "gone");
  // The folder has to exist at this moment, because a list naming a missing one is refused; it is
  // removed only afterwards.
  ASSERT_TRUE(agent::set_agent_folders(*app, {p(dir.path() / "gone"), p(home / "Vid")}));
  fs::remove(dir.path() / "gone");
  EXPECT_TRUE(agent::check_path(*app, p(home / "Vid" / "a.mp4"), true));
}

TEST_F(Folders, UnreadableSettingsRefuseInsteadOfAllowingHome) {
  // The second list is empty, and an empty list means the whole home folder. A reader that let the
  // last key win would thus allow c.mp4, although the user had limited the agent to /x.
  write_file(dir.path() / "data" / "agent.json", R"({"allowed_folders": ["/x"], "allowed_folders": []})");
  auto r = agent::check_path(*app, p(home / "other" / "c.mp4"), true);
  EXPECT_EQ(r.error(),
            "The agent's folder settings can't be read. Choose the folders again in Montavo.");
  fs::remove(dir.path() / "data" / "agent.json");
  EXPECT_TRUE(agent::check_path(*app, p(home / "other" / "c.mp4"), true));  // missing: defaults
}

TEST_F(Folders, SetFolders) {
  auto info = agent::set_agent_folders(*app, {p(home / "Vid"), p(home / "Vid"), p(home / "Vid") + "/"});
  ASSERT_TRUE(info);
  // Duplicates are found by comparing the text: the second Vid is dropped, but the one with a
  // slash at the end counts as another entry.
  EXPECT_EQ(info->allowed_folders, (std::vector<std::string>{p(home / "Vid"), p(home / "Vid") + "/"}));
  // The bad entry stands between two good ones: a single failure refuses the whole list, including
  // the folder already checked.
  auto bad = agent::set_agent_folders(*app, {p(home / "Videos"), "rel", p(home / "Vid")});
  EXPECT_EQ(bad.error(), "Not a folder: rel");
  EXPECT_EQ(agent::set_agent_folders(*app, {p(home / "Vid" / "a.mp4")}).error(),
            "Not a folder: " + p(home / "Vid" / "a.mp4"));
  // The two entries are those of the first call; neither refused list has replaced them.
  EXPECT_EQ(agent::read_settings(*app).allowed_folders.size(), 2u);  // nothing stored
}

}  // namespace
