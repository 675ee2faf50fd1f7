// Real MCP clients (the official TypeScript SDK) against the endpoint, over
// Streamable HTTP and over stdio through the real executable.
#include <gtest/gtest.h>

#include "agent/folders.hpp"
#include "agent_fixture.hpp"
#include "support/process.hpp"

namespace {

using namespace agent_test;
using support::json::Value;

// Runs the client script under node with the spec as its only argument and parses just the last
// line it prints, so earlier output does not matter. A run that fails or prints nothing is
// recorded as a failure and gives null. EXPECT is used because gtest's ASSERT macros return
// without a value, which a function returning Value does not allow.
Value run_harness(const Value& spec, std::chrono::seconds limit = std::chrono::seconds(120)) {
  auto r = support::process::run(
      {.program = "node", .args = {MONTAVO_MCP_HARNESS, support::json::write_value(spec)}},
      {.time_limit = limit});
  EXPECT_TRUE(r) << (r ? "" : r.error());
  if (!r) return nullptr;
  auto lines = support::process::lines(r->out);
  EXPECT_FALSE(lines.empty()) << r->err;
  if (lines.empty()) return nullptr;
  return Value::parse(lines.back());
}

// The order is part of the contract with expect_steps, which looks the answers up by position. A
// step added or moved here has to be matched there.
const Value kSteps = Value::parse(R"([
  {"op": "ping"},
  {"op": "list"},
  {"op": "call", "name": "echo", "arguments": {"a": 1}},
  {"op": "call", "name": "window", "arguments": {"b": "two"}}
])");

// Shared by both transports, so it holds only what must be the same over each. An ASSERT that
// fails here leaves this helper alone; the calling test goes on with its own checks.
void expect_steps(const Value& out) {
  ASSERT_EQ(out["ok"], true) << out.dump();
  EXPECT_EQ(out["server"]["name"], "montavo");
  EXPECT_EQ(out["server"]["version"], MONTAVO_VERSION);
  // One entry for each step of kSteps, in order: 0 is the ping, 1 the list, 2 and 3 the two calls.
  const auto& r = out["results"][0];
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0], Value::object());
  ASSERT_EQ(r[1]["tools"].size(), 2u);
  EXPECT_EQ(r[1]["tools"][1]["name"], "window");
  EXPECT_EQ(r[2]["content"][0]["text"], R"({"a":1})");
  // The window tool wraps its arguments in "echo" while the echo tool returns them bare, so
  // swapped answers would be noticed.
  EXPECT_EQ(r[3]["content"][0]["text"], R"({"echo":{"b":"two"}})");
  EXPECT_EQ(r[3]["isError"], false);
}

TEST(Sdk, OverStreamableHttp) {
  TempDir dir;
  AgentApp app(dir.path() / "data");
  auto url = agent::start(app);
  ASSERT_TRUE(url);
  auto out = run_harness({{"transport", "http"}, {"url", *url}, {"key", app.token()}, {"steps", kSteps}});
  expect_steps(out);
  EXPECT_EQ(out["protocol"], "2025-06-18");
  // The client's GET for an event stream is answered 405, and it goes on posting.
  bool saw_get = false, posted_after = false;
  // The order of the log counts: POST, GET, POST sets both flags, while POST, POST, GET sets only
  // saw_get and fails, because a post before the GET proves nothing about going on.
  for (const auto& h : out["http"]) {
    if (h["method"] == "GET") {
      EXPECT_EQ(h["status"], 405);
      saw_get = true;
    } else if (saw_get && h["method"] == "POST" && h["status"] == 200) {
      posted_after = true;
    }
  }
  EXPECT_TRUE(saw_get) << out["http"].dump();
  EXPECT_TRUE(posted_after) << out["http"].dump();
  // Compared as a whole list, so the several requests of one client must leave exactly one name
  // behind.
  EXPECT_EQ(agent::read_settings(app).seen_clients, std::vector<std::string>{"montavo-test-0"});
  // A wrong key: the client cannot connect.
  auto refused =
      run_harness({{"transport", "http"}, {"url", *url}, {"key", "wrong"}, {"steps", kSteps}});
  EXPECT_EQ(refused["ok"], false);
}

TEST(Sdk, OverStdioThroughTheExecutable) {
  TempDir dir;
  const fs::path xdg = dir.path() / "xdg";
  // The service runs in this process, while the harness starts the executable as another one. They
  // meet through the data folder: it has to be this subfolder of the XDG_DATA_HOME handed over
  // below.
  AgentApp app(xdg / "com.quillwerk.montavo");
  ASSERT_TRUE(agent::start(app));
  auto out = run_harness({{"transport", "stdio"},
                          {"command", MONTAVO_EXECUTABLE},
                          {"args", {"--mcp-stdio"}},
                          {"env",
                           {{"XDG_DATA_HOME", xdg.string()},
                            {"MONTAVO_TEST_AGENT_ANY_PID", "1"},
                            {"ASAN_OPTIONS", "detect_leaks=1"}}},
                          {"steps", kSteps}});
  expect_steps(out);
}

// A settings file that cannot be read keeps the folder rule: a new client's
// handshake and the switch leave it byte for byte; only the user's choice of
// folders writes a new one.
TEST(Sdk, HandshakeLeavesDamagedSettingsAlone) {
  TempDir dir;
  const fs::path vid = dir.path() / "Vid", outside = dir.path() / "outside" / "d.mp4";
  fs::create_directories(vid);
  fs::create_directories(outside.parent_path());
  // The file really exists, so the refusals below cannot come from a missing path.
  write_file(outside, "x");
  const std::string folders = R"("allowed_folders": [")" + vid.string() + R"("])";
  const std::vector<std::string> damaged = {
      "{" + folders + R"(, "seen_clients": ["old")",  // cut short
      "{" + folders + R"(, "allowed_folders": []})",  // a key twice
      "{" + folders + R"(, "seen_clients": "old"})",  // a wrong type
  };
  for (const auto& text : damaged) {
    AgentApp app(dir.path() / "data");
    fs::create_directories(app.data());
    // Written before the start, so that the service meets the damaged file from its first read on.
    // The folder is made by hand because in the first round nothing has created it yet.
    write_file(app.data() / "agent.json", text);
    auto url = agent::start(app);
    ASSERT_TRUE(url);
    auto out = run_harness({{"transport", "http"},
                            {"url", *url},
                            {"key", app.token()},
                            {"steps", Value::parse(R"([{"op": "ping"}])")}});
    ASSERT_EQ(out["ok"], true) << out.dump();
    ASSERT_TRUE(agent::set_agent_enabled(app, true));
    // Both the handshake, which otherwise records the client's name, and the switch, which
    // otherwise stores its state, have run by now.
    EXPECT_EQ(read_file(app.data() / "agent.json"), text);
    EXPECT_FALSE(agent::check_path(app, outside.string(), true)) << text;
    // The user's own choice replaces the damaged file.
    ASSERT_TRUE(agent::set_agent_folders(app, {vid.string()}));
    EXPECT_EQ(agent::read_settings(app).allowed_folders, std::vector<std::string>{vid.string()});
    // The text matters here: it is the ordinary refusal for a path outside the list, which shows
    // that the settings are readable again.
    EXPECT_EQ(agent::check_path(app, outside.string(), true).error(),
              outside.string() + " is outside the folders Montavo lets the agent use.");
  }
}

TEST(Sdk, FiftyClientsAtOnce) {
  TempDir dir;
  AgentApp app(dir.path() / "data");
  auto url = agent::start(app);
  ASSERT_TRUE(url);
  auto steps = Value::parse(R"([{"op": "call", "name": "echo", "arguments": {"client": "$client", "n": "$n"}}])");
  auto out = run_harness({{"transport", "http"},
                          {"url", *url},
                          {"key", app.token()},
                          {"clients", 50},
                          {"repeat", 100},
                          {"verify_echo", true},
                          {"keep_results", false},
                          {"steps", steps}},
                         std::chrono::seconds(240));
  EXPECT_EQ(out["ok"], true) << out.dump();
  // 50 clients times 100 repeats of a list with one step. The exact total is checked as well as
  // the failures, since calls that were never made would not count as failed.
  EXPECT_EQ(out["calls"], 5000);
  EXPECT_EQ(out["failures"], 0);
  EXPECT_EQ(out["mismatches"], 0);
}

}  // namespace
