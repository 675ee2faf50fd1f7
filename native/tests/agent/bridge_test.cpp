// The standard input/output bridge: the real executable through pipes.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "agent/stdio.hpp"
#include "agent_fixture.hpp"
#include "bridge_fixture.hpp"

namespace {

using namespace agent_test;
using support::json::Value;

// Tests paste this text unescaped between the quotes of a JSON string, so it must hold no double
// quote, backslash or line break.
constexpr const char* kNotRunning =
    "Montavo isn't running with Agent Mode on. Open Montavo and turn on Agent Mode, then try "
    "again.";

// An HTTP server on a loopback port of its own, with the handlers `setup` gives it.
class Loopback {
 public:
  // The handlers are set before the port is bound, so no request can arrive ahead of them. The
  // system picks the port, and the constructor returns only once the server thread is running, so
  // a test can use `port` at once.
  explicit Loopback(const std::function<void(httplib::Server&)>& setup) {
    setup(server_);
    port = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~Loopback() {
    // stop() makes the listening call return; without it the join would wait forever, and a thread
    // destroyed unjoined ends the whole program.
    server_.stop();
    thread_.join();
  }
  int port = 0;

 private:
  httplib::Server server_;
  std::thread thread_;
};

// A proxy that must never be asked: counts what reaches it.
struct ProxyTrap {
  std::atomic<int> hits{0};
  // Declared after `hits`, so it is destroyed first and its thread can't touch a counter that is
  // gone. The handler runs ahead of routing and returns Handled, so a request is counted whatever
  // its path or method.
  Loopback server{[this](httplib::Server& s) {
    s.set_pre_routing_handler([this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.status = 502;
      return httplib::Server::HandlerResponse::Handled;
    });
  }};
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xdg = dir.path() / "xdg";
    // The bridge finds the connection file here through XDG_DATA_HOME, and tests give the same
    // folder to AgentApp. Both sides must keep to this one path or they won't meet.
    data = xdg / "com.quillwerk.montavo";
    // The proxy variables lead to the trap in both spellings, and the exemption variables are
    // overridden so that the machine's own settings don't decide the outcome. TearDown then
    // requires zero hits after each test of this fixture.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(trap.server.port);
    env = {"XDG_DATA_HOME=" + xdg.string(), "MONTAVO_TEST_AGENT_ANY_PID=1",
           "http_proxy=" + proxy, "HTTP_PROXY=" + proxy, "ALL_PROXY=" + proxy,
           "all_proxy=" + proxy, "NO_PROXY=", "no_proxy="};
  }
  void TearDown() override { EXPECT_EQ(trap.hits.load(), 0); }
  // Uses EXPECT because a function that returns a value can't use ASSERT. A missing line marks the
  // test as failed and gives a null value, so nothing absent gets parsed.
  static Value json(const std::optional<std::string>& line) {
    EXPECT_TRUE(line);
    return line ? Value::parse(*line) : Value();
  }
  TempDir dir;
  fs::path xdg, data;
  ProxyTrap trap;
  std::vector<std::string> env;
};

TEST_F(BridgeTest, EditorNotRunning) {
  Bridge bridge(env);
  // An empty line, a blank one, a notification and an array without any request: none may be
  // answered. The next line read must belong to id 1, so an answer to one of these four would show
  // up there.
  bridge.send("\n   \n{\"method\":\"notifications/initialized\"}\n[1,2]\n");
  // Ends in CR LF, which must be taken like a plain newline.
  bridge.send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r\n");
  bridge.send("{\"jsonrpc\":\"2.0\",\"id\":\"s\",\"method\":\"ping\"}\n");
  auto first = json(bridge.line());
  EXPECT_EQ(first, Value::parse(std::string(R"({"error":{"code":-32000,"message":")") +
                                kNotRunning + R"("},"id":1,"jsonrpc":"2.0"})"));
  EXPECT_EQ(json(bridge.line())["id"], "s");
  std::string rest, err;
  EXPECT_EQ(bridge.finish(rest, err), 0);
  EXPECT_EQ(rest, "");
  EXPECT_EQ(err, "");
}

// One bridge process lives through the whole test while the connection file changes under it. Each
// step therefore also shows that the file is read again for later requests and that an error
// doesn't end the bridge.
TEST_F(BridgeTest, ThroughTheRunningEditor) {
  AgentApp app(data);
  ASSERT_TRUE(agent::start(app));
  Bridge bridge(env);
  bridge.send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
  EXPECT_EQ(bridge.line(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  // A notification has no answer; the next request is answered in order.
  bridge.send("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
  bridge.send("not json\n");
  // Also checks the notification before it: had that been answered, its line would be read here in
  // place of the parse error. The id is null because none can be taken from text that isn't JSON.
  auto parse = json(bridge.line());
  EXPECT_TRUE(parse["id"].is_null());
  EXPECT_EQ(parse["error"]["code"], -32700);
  // Leading spaces are posted as they are; a tool call through the window.
  bridge.send(R"(   {"id":"t","method":"tools/call","params":{"name":"window","arguments":{"x":1}}})"
              "\n");
  auto call = json(bridge.line());
  EXPECT_EQ(call["id"], "t");
  EXPECT_EQ(call["result"]["content"][0]["text"], R"({"echo":{"x":1}})");
  // A wrong key in the file: the status line.
  const fs::path conn = data / "agent_connection.json";
  const std::string good = read_file(conn);
  // Read for its url, so that the file written next differs in the key but still leads to the
  // running endpoint, which is what answers 401.
  auto c = support::json::read_text<agent::Connection>(good).value();
  write_file(conn, R"({"url":")" + c.url + R"(","token":"wrong","pid":1})");
  bridge.send("{\"id\":2,\"method\":\"ping\"}\n");
  EXPECT_EQ(json(bridge.line())["error"]["message"], "Montavo answered 401 Unauthorized.");
  write_file(conn, R"({"url":")" + c.url + R"(","token":"t"})");
  bridge.send("{\"id\":3,\"method\":\"ping\"}\n");
  EXPECT_EQ(json(bridge.line())["error"]["message"],
            "Unreadable agent connection file: missing field `pid`");
  write_file(conn, R"({"url":"http://example.com:80/mcp","token":"t","pid":1})");
  bridge.send("{\"id\":4,\"method\":\"ping\"}\n");
  EXPECT_EQ(json(bridge.line())["error"]["message"],
            "Unreadable agent connection file: url is not a loopback address");
  // Putting the old text back is enough; the same process answers again without a restart.
  write_file(conn, good);
  bridge.send("{\"id\":5,\"method\":\"ping\"}\n");
  EXPECT_EQ(json(bridge.line())["id"], 5);
  std::string rest, err;
  EXPECT_EQ(bridge.finish(rest, err), 0);
  EXPECT_EQ(rest, "");
  EXPECT_EQ(err, "");
}

// Ids beyond 64 bits come back digit for digit, in answers and in the bridge's
// own error lines.
TEST_F(BridgeTest, IdsBeyond64BitsComeBackExactly) {
  // The second id is 2^64, one above the largest unsigned 64-bit value, and the third is one below
  // the smallest signed one. Reading them as floating point would change their digits.
  const std::vector<std::string> ids = {"123456789012345678901234567890", "18446744073709551616",
                                        "-9223372036854775809"};
  auto ping = [](const std::string& id) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})";
  };
  {
    // The block ends the app before the second bridge starts, so that bridge finds no running
    // editor and has to write the long id into an error line of its own.
    AgentApp app(data);
    ASSERT_TRUE(agent::start(app));
    Bridge bridge(env);
    for (const auto& id : ids) {
      bridge.send(ping(id) + "\n");
      EXPECT_EQ(bridge.line(), R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})");
      // The same request as a batch of one: the answer must stay an array.
      bridge.send("[" + ping(id) + "]\n");
      EXPECT_EQ(bridge.line(), R"([{"id":)" + id + R"(,"jsonrpc":"2.0","result":{}}])");
    }
  }
  Bridge bridge(env);
  bridge.send(ping(ids[0]) + "\n");
  EXPECT_EQ(bridge.line(), R"({"error":{"code":-32000,"message":")" + std::string(kNotRunning) +
                               R"("},"id":)" + ids[0] + R"(,"jsonrpc":"2.0"})");
}

// An answer goes out as it came, on one line: numbers digit for digit wherever
// they are, strings with their escapes, keys in their order.
TEST_F(BridgeTest, AnswersPassOnAsTheyCame) {
  struct Case {
    std::string body, line;
  } cases[] = {
      {R"({"id":0,"result":{"n":[18446744073709551616,-9223372036854775809,[123456789012345678901234567890]]}})",
       R"({"id":0,"result":{"n":[18446744073709551616,-9223372036854775809,[123456789012345678901234567890]]}})"},
      {"[18446744073709551616, -0, 1.0, 2.50, 1E+2, 2.5e-7, -1e308, 0]",
       "[18446744073709551616,-0,1.0,2.50,1E+2,2.5e-7,-1e308,0]"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"{\n  \"id\": 3,\r\n\t\"result\": {\n    \"b\": [ 1 , 2 ],\n    \"a\": {}\n  }\n}\n",
       R"({"id":3,"result":{"b":[1,2],"a":{}}})"},
      {R"({"id":4,"result":{"text":" two\nlines\t and  spaces, \"q\" \\ \u00e9 \/ "}})",
       R"({"id":4,"result":{"text":" two\nlines\t and  spaces, \"q\" \\ \u00e9 \/ "}})"},
      {R"( [ {"id":5,"result":{"x":-0.0}} , {"id":5,"result":{ }} ] )",
       R"([{"id":5,"result":{"x":-0.0}},{"id":5,"result":{}}])"},
      {R"({"id":6,"result":1,})", ""},  // not JSON
  };
  // The endpoint's stand-in answers each request with the body its id names.
  Loopback endpoint([&](httplib::Server& s) {
    s.Post("/mcp", [&](const httplib::Request& req, httplib::Response& res) {
      // The request id is the index into `cases`, so the loop below must send the indexes as ids.
      // The body sent back needn't carry that id: case 1 is a bare array of numbers.
      const auto i = Value::parse(req.body)["id"].get<std::size_t>();
      res.set_content(cases[i].body, "application/json");
    });
  });
  // No AgentApp runs here to create the folder and the connection file, so the test makes both and
  // points the file at its own endpoint.
  fs::create_directories(data);
  write_file(data / "agent_connection.json", R"({"url":"http://127.0.0.1:)" +
                                                 std::to_string(endpoint.port) +
                                                 R"(/mcp","token":"t","pid":1})");
  Bridge bridge(env);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].body);
    bridge.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + ",\"method\":\"ping\"}\n");
    auto line = bridge.line();
    ASSERT_TRUE(line);
    // An empty `line` marks a body that isn't JSON. The bridge then answers with an error under
    // the id of the request, here 6, the index of the last case.
    if (cases[i].line.empty()) {
      const Value error = Value::parse(*line);
      EXPECT_EQ(error["id"], i);
      EXPECT_TRUE(error["error"]["message"].get<std::string>().starts_with(
          "Bad answer from Montavo: invalid JSON"))
          << *line;
    } else {
      EXPECT_EQ(*line, cases[i].line);
    }
  }
}

TEST_F(BridgeTest, FollowsAPortChangeAndFindsNobodyListening) {
  Bridge bridge(env);
  {
    AgentApp first(data);
    ASSERT_TRUE(agent::start(first));
    bridge.send("{\"id\":1,\"method\":\"ping\"}\n");
    EXPECT_EQ(json(bridge.line())["id"], 1);
  }
  AgentApp second(data);
  ASSERT_TRUE(agent::start(second));
  // Forgets anything seen so far, so that `seen` below can only come from the request with id 2.
  second.agent().clear_activity();
  bridge.send("{\"id\":2,\"method\":\"ping\"}\n");
  EXPECT_EQ(json(bridge.line())["id"], 2);
  EXPECT_TRUE(second.agent().activity().seen);  // the new port got it
  // A file whose port has nobody behind it.
  write_file(data / "agent_connection.json",
             R"({"url":"http://127.0.0.1:)" + std::to_string(free_port()) +
                 R"(/mcp","token":"t","pid":1})");
  // The file is well formed but the connection fails, which gives a different text from
  // kNotRunning.
  bridge.send("{\"id\":3,\"method\":\"ping\"}\n");
  EXPECT_EQ(json(bridge.line())["error"]["message"],
            "Can't reach Montavo. Is it open with Agent Mode on?");
}

// The file has all its fields, yet the answer must be the same as with no editor at all, not the
// "Can't reach" text of a failed connection.
TEST_F(BridgeTest, StaleFileOfADeadProcess) {
  fs::create_directories(data);
  write_file(data / "agent_connection.json",
             R"({"url":"http://127.0.0.1:9/mcp","token":"t","pid":4194303})");
  Bridge bridge(env);
  bridge.send("{\"id\":1,\"method\":\"ping\"}\n");
  EXPECT_EQ(json(bridge.line())["error"]["message"], kNotRunning);
}

// The line handling without a process: what each kind of answer becomes.
TEST(BridgeLines, AnswersForEachOutcome) {
  using agent::stdio::HttpAnswer;
  const agent::Connection conn{"http://127.0.0.1:5/mcp", "k", 1};
  // Stands in for the lookup of the connection file, as the lambda passed to answer_line below
  // stands in for the HTTP request, so neither files nor sockets are involved.
  auto found = [&]() -> support::Result<agent::Connection> { return conn; };
  struct Case {
    std::string line;
    support::Result<HttpAnswer> answer;
    std::optional<std::string> out;
  };
  // No output is expected for a 202, nor for failures of lines that carry no id, such as {"x":1}
  // with a 500 or [1] when refused. The NUL case gives its length because a plain literal would
  // stop at the NUL: nine bytes of JSON, the NUL and three more make 13.
  const std::vector<Case> cases = {
      {R"({"id":1})", HttpAnswer{202, "", {}}, std::nullopt},
      {R"({"id":1})", HttpAnswer{200, R"({"b":1, "a":2})", {}}, R"({"b":1,"a":2})"},
      {R"({"id":1})", HttpAnswer{413, "x", {}},
       R"({"error":{"code":-32000,"message":"Montavo answered 413 Payload Too Large."},"id":1,"jsonrpc":"2.0"})"},
      {R"({"x":1})", HttpAnswer{500, "", {}}, std::nullopt},
      {R"({"id":null})", HttpAnswer{200, "nope", {}}, std::nullopt},
      {R"({"id":1})", support::error("refused"),
       R"({"error":{"code":-32000,"message":"Can't reach Montavo. Is it open with Agent Mode on?"},"id":1,"jsonrpc":"2.0"})"},
      {"[1]", support::error("refused"), std::nullopt},
      // The reader ends a text at a NUL byte, and so does the line.
      {R"({"id":1})", HttpAnswer{200, std::string("{\"a\" : 1}\0 \"x", 13), {}}, R"({"a":1})"},
      // Integers too long for 64 bits keep their digits wherever they are, keys their order.
      {R"({"id":1})",
       HttpAnswer{
           200,
           R"({"id":123456789012345678901234567890,"result":{"n":[{"m":-98765432109876543210}],"f":1e30}})",
           {}},
       R"({"id":123456789012345678901234567890,"result":{"n":[{"m":-98765432109876543210}],"f":1e30}})"},
  };
  for (const auto& c : cases) {
    auto out = agent::stdio::answer_line(
        c.line, found, [&](const agent::Connection&, std::string_view) { return c.answer; });
    // An id that is present but null still counts as a request and gets an error line, unlike a
    // missing id. Only the start of the message is compared, and the none in the table is skipped
    // for this case.
    if (c.line == R"({"id":null})") {
      ASSERT_TRUE(out);
      auto v = Value::parse(*out);
      EXPECT_TRUE(v["id"].is_null());
      EXPECT_TRUE(v["error"]["message"].get<std::string>().starts_with("Bad answer from Montavo: "));
      continue;
    }
    EXPECT_EQ(out, c.out) << c.line;
  }
  // The address must match as a whole: plain http, a loopback host, a port from 1 to 65535 and
  // exactly /mcp. In the last url the text before "@" is user information, so its real host is
  // "evil".
  for (auto [url, ok] : std::vector<std::pair<std::string, bool>>{
           {"http://127.0.0.1:47815/mcp", true},
           {"http://localhost:1/mcp", true},
           {"http://127.0.0.1:0/mcp", false},
           {"http://127.0.0.1:65536/mcp", false},
           {"http://127.0.0.1:80/mcp/", false},
           {"http://127.0.0.1.evil:80/mcp", false},
           {"https://127.0.0.1:80/mcp", false},
           {"http://127.0.0.1:80@evil/mcp", false}})
    EXPECT_EQ(agent::stdio::loopback_url(url), ok) << url;
}

}  // namespace
