// The MCP endpoint over loopback with a real HTTP client, and the methods behind it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "agent/server.hpp"
#include "agent_fixture.hpp"

namespace {

using namespace agent_test;
using support::json::Value;

// Every test gets its own app over a fresh temporary data directory, with the server already
// listening on loopback and a client holding that app's port and token. Tests that post through
// http go the whole way over a socket, while some call agent::server directly or open their own
// connection to control exactly what is sent. Activity and settings start anew with each test, so
// no test depends on another's requests.
class Endpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<AgentApp>(dir.path() / "data");
    // The client below takes its port and token from the app, so the start comes first. A failed
    // assertion here makes gtest skip the test body, which would otherwise use a null http.
    auto url = agent::start(*app);
    ASSERT_TRUE(url) << url.error();
    http = std::make_unique<Http>(app->port(), app->token());
  }
  // Members are destroyed in reverse order: the client, then the app, then the directory, so the
  // app never outlives its data directory.
  TempDir dir;
  std::unique_ptr<AgentApp> app;
  std::unique_ptr<Http> http;
};

TEST_F(Endpoint, PingReplyIsExactAndCompact) {
  auto r = http->post(R"({"jsonrpc":"2.0","id":7,"method":"ping"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The keys come back in alphabetical order, not in the order sent, and without white space. The
  // 36 bytes checked next also rule out a trailing newline.
  EXPECT_EQ(r->body, R"({"id":7,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(r->body.size(), 36u);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
}

TEST_F(Endpoint, WireTable) {
  struct Case {
    std::string name;
    std::string body;
    httplib::Headers headers;
    int status;
    std::string reply;  // exact body
  };
  const std::string key = app->token();
  // There is no "jsonrpc" member, yet the accepted rows answer this with 200, so the endpoint does
  // not insist on it.
  const std::string ping = R"({"id":1,"method":"ping"})";
  // The first row breaks two rules at once, and its 403 shows that Origin is judged before the
  // key. In the UTF-8 row, {"id":1, fills bytes 0 to 7, so the bad byte is at index 8. The mixed
  // batch has five entries and gets three replies, with ids 3, 1, 2 as sent: the entry without an
  // id and the bare 5 yield nothing.
  const std::vector<Case> cases = {
      {"origin refused before the key",
       ping,
       {{"Origin", "null"}, {"Authorization", ""}},
       403,
       "Browser requests are not accepted."},
      {"origin in any case",
       ping,
       {{"oRiGiN", "http://evil"}},
       403,
       "Browser requests are not accepted."},
      {"no key", ping, {{"Authorization", ""}}, 401, "Missing or wrong bearer token."},
      {"lower-case scheme",
       ping,
       {{"Authorization", "bearer " + key}},
       401,
       "Missing or wrong bearer token."},
      {"two spaces",
       ping,
       {{"Authorization", "Bearer  " + key}},
       401,
       "Missing or wrong bearer token."},
      {"wrong key of the same length",
       ping,
       {{"Authorization", "Bearer " + std::string(key.size(), 'a')}},
       401,
       "Missing or wrong bearer token."},
      {"rebinding host",
       ping,
       {{"Host", "evil.example:" + std::to_string(app->port())}},
       403,
       "Wrong Host header."},
      {"other port in host", ping, {{"Host", "127.0.0.1:1"}}, 403, "Wrong Host header."},
      {"localhost host",
       ping,
       {{"Host", "localhost:" + std::to_string(app->port())}},
       200,
       R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {"localhost in capitals",
       ping,
       {{"Host", "LocalHost:" + std::to_string(app->port())}},
       200,
       R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {"invalid utf-8",
       "{\"id\":1,\xff}",
       {},
       400,
       "Request body didn't contain valid UTF-8: invalid utf-8 sequence of 1 bytes from index 8"},
      {"parse error", "{", {}, 200, ""},
      {"two values", "{} {}", {}, 200, ""},
      {"empty batch", "[]", {}, 202, ""},
      {"batch order kept, notifications dropped",
       R"([{"id":3,"method":"ping"},{"method":"ping"},5,{"id":1,"method":"ping"},{"id":2,"method":"ping"}])",
       {},
       200,
       R"([{"id":3,"jsonrpc":"2.0","result":{}},{"id":1,"jsonrpc":"2.0","result":{}},{"id":2,"jsonrpc":"2.0","result":{}}])"},
      {"batch of notifications", R"([{"method":"ping"},{"method":"x"}])", {}, 202, ""},
      {"bare number", "42", {}, 202, ""},
  };
  for (const auto& c : cases) {
    auto r = http->post(c.body, c.headers);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    // Malformed JSON is still HTTP 200, with the failure in the JSON-RPC error. Only the start of
    // the message is fixed, so these rows leave reply empty and are picked by name: renaming one
    // would send it to the exact comparison below, where it fails.
    if (c.name.starts_with("parse error") || c.name.starts_with("two values")) {
      auto v = Value::parse(r->body);
      EXPECT_TRUE(v["id"].is_null()) << c.name;
      EXPECT_EQ(v["error"]["code"], -32700) << c.name;
      EXPECT_TRUE(v["error"]["message"].get<std::string>().starts_with("Parse error: ")) << c.name;
    } else {
      EXPECT_EQ(r->body, c.reply) << c.name;
    }
    // Refusals explain themselves in plain text. A 405 is exempt because it has neither body nor
    // content type, as MethodsAndPaths checks.
    if (c.status >= 400 && c.status != 405) {
      EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8") << c.name;
    }
    // 202 means there was nothing to answer, so no type is announced for the empty body.
    if (c.status == 202) {
      EXPECT_FALSE(r->has_header("Content-Type")) << c.name;
    }
  }
}

// The checks on headers as given: an empty Origin and white space after the key.
TEST_F(Endpoint, HandleChecksHeadersAsGiven) {
  const agent::server::Ctx ctx{app.get(), app->port()};
  const std::string host = "127.0.0.1:" + std::to_string(app->port());
  const std::string key = app->token();
  // Calling handle directly keeps a client or HTTP parser from trimming or dropping a header on
  // the way. The body is always the same good ping, so the status depends on the headers alone.
  auto status = [&](support::http::Fields h) {
    return agent::server::handle(ctx, h, R"({"id":1,"method":"ping"})").status;
  };
  // The baseline: with these two headers the request passes, so each refusal below is due to the
  // one thing changed.
  EXPECT_EQ(status({{"Host", host}, {"Authorization", "Bearer " + key}}), 200);
  EXPECT_EQ(status({{"Host", host}, {"Authorization", "Bearer " + key}, {"ORIGIN", ""}}), 403);
  EXPECT_EQ(status({{"Host", host}, {"Authorization", "Bearer " + key + " "}}), 401);
  EXPECT_EQ(status({{"Host", host}, {"Authorization", "Bearer " + key + "\x01"}}), 401);
  EXPECT_EQ(status({{"Authorization", "Bearer " + key}}), 403);  // no Host
  // The first authorization header counts.
  EXPECT_EQ(
      status({{"Host", host}, {"authorization", "Bearer x"}, {"Authorization", "Bearer " + key}}),
      401);
  EXPECT_FALSE(agent::server::authorized({{"Authorization", "Bearer "}}, ""));
}

// An Origin header with an empty value, as sent on the wire: no client library sends one.
TEST_F(Endpoint, AnEmptyOriginOnTheWireIsRefused) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // If the server stays silent, recv gives up after 30 seconds and the read loop ends, instead of
  // the test hanging.
  const timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(app->port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string request =
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app->port()) +
      "\r\nAuthorization: Bearer " + app->token() +
      "\r\nOrigin:\r\nContent-Type: application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  // MSG_NOSIGNAL turns a connection closed by the peer into an error return; without it SIGPIPE
  // could end the whole test process.
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::string answer;
  char buf[4096];
  // Only the status line is compared, so reading stops once the head is complete. End of stream,
  // an error and the timeout all leave the loop through n <= 0.
  while (answer.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 403 Forbidden") << answer;
}

TEST_F(Endpoint, RefusedRequestsAreNotRecorded) {
  app->agent().clear_activity();
  http->post(R"({"id":1,"method":"ping"})", {{"Origin", "x"}});
  http->post(R"({"id":1,"method":"ping"})", {{"Authorization", "Bearer nope"}});
  // This has to be checked before the next post, since an accepted request sets the flag and would
  // hide a refused one that had set it.
  EXPECT_FALSE(app->agent().activity().seen);
  http->post("{");  // authorised, not JSON: still seen
  EXPECT_TRUE(app->agent().activity().seen);
}

TEST_F(Endpoint, BodyLimit) {
  // Exactly the limit is read and goes on to the checks (here: not JSON).
  std::string body(agent::server::kBodyLimit, ' ');
  // With the brackets the filler is an empty JSON array of exactly kBodyLimit bytes. The 202 of an
  // empty batch therefore shows that the body was read to its last byte; a truncated one would be
  // a parse error.
  body[0] = '[';
  body[body.size() - 1] = ']';
  auto r = http->post(body);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 202);
  // One more byte is refused; without the key the head alone is answered.
  auto big = http->post(std::string(agent::server::kBodyLimit + 1, ' '));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  EXPECT_EQ(big->body, "Failed to buffer the request body: length limit exceeded");
  httplib::Client raw("127.0.0.1", app->port());
  auto keyless =
      raw.Post("/mcp", std::string(agent::server::kBodyLimit + 1, ' '), "application/json");
  ASSERT_TRUE(keyless);
  // The same oversized body gets 401 here and 413 above, so the key is judged before the length.
  EXPECT_EQ(keyless->status, 401);
  EXPECT_EQ(keyless->body, "Missing or wrong bearer token.");
  // The server goes on serving.
  EXPECT_EQ(http->rpc(R"({"id":2,"method":"ping"})")["id"], 2);
}

TEST_F(Endpoint, MethodsAndPaths) {
  httplib::Client c("127.0.0.1", app->port());
  httplib::Headers key = {{"Authorization", "Bearer " + app->token()}};
  auto get = c.Get("/mcp", key);
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(get->body, "");
  EXPECT_FALSE(get->has_header("Content-Type"));
  // ASSERT_TRUE leaves only this lambda, not the test, so a request that fails outright is
  // reported and the remaining methods are still tried.
  auto expect_405 = [](const httplib::Result& r) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 405);
    EXPECT_EQ(r->body, "");
  };
  expect_405(c.Put("/mcp", key, "{}", "application/json"));
  expect_405(c.Delete("/mcp", key));
  expect_405(c.Patch("/mcp", key, "{}", "application/json"));
  expect_405(c.Options("/mcp", key));
  // Without a key this is still 405 and not 401: the method is judged first.
  expect_405(c.Delete("/mcp"));
  // The path must match exactly. A trailing slash or a longer name is a 404 even with the right
  // key and a good body.
  for (const char* path : {"/mcp/", "/", "/mcpx", "/other"}) {
    auto r = c.Post(path, key, R"({"id":1,"method":"ping"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_EQ(r->body, "") << path;
  }
}

TEST_F(Endpoint, IdsComeBackAsSent) {
  // An explicit null counts as an id and is answered, whereas a request with no id is a
  // notification. The last value is 2^64 - 1, the largest that fits an unsigned 64-bit integer.
  for (const char* id : {"null", "\"x\"", "1.5", "{\"a\":[1]}", "-3", "18446744073709551615"}) {
    auto v = http->rpc(std::string(R"({"method":"ping","id":)") + id + "}");
    EXPECT_EQ(v["id"], Value::parse(id)) << id;
    EXPECT_EQ(v["result"], Value::object()) << id;
  }
  // Integers beyond 64 bits come back digit for digit, alone and in a batch.
  for (const std::string id :
       {"18446744073709551616", "-9223372036854775809", "123456789012345678901234567890"}) {
    // The first two ids are 2^64 and -2^63 - 1, each one step outside the 64-bit ranges. The raw
    // body is compared because parsing such a number could round it and hide lost digits.
    auto r = http->post(R"({"method":"ping","id":)" + id + "}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})");
    // The second entry names an unknown method, so the id must also survive on the way into an
    // error reply.
    auto batch =
        http->post(R"([{"method":"ping","id":)" + id + R"(},{"method":"x","id":)" + id + "}]");
    ASSERT_TRUE(batch);
    EXPECT_EQ(
        batch->body,
        R"([{"id":)" + id +
            R"(,"jsonrpc":"2.0","result":{}},{"error":{"code":-32601,"message":"Method not found: x"},"id":)" +
            id + R"(,"jsonrpc":"2.0"}])");
  }
}

// The Content-Type is not looked at: form and multipart bodies reach the
// JSON-RPC reader like any other, and so does a chunked one.
TEST_F(Endpoint, EveryBodyReachesTheReader) {
  std::string ping = R"({"id":4,"method":"ping"})";
  // Trailing spaces are legal after a JSON value, so the padding makes the body long without
  // changing its meaning.
  ping.resize(9000, ' ');
  httplib::Client c("127.0.0.1", app->port());
  const httplib::Headers key = {{"Authorization", "Bearer " + app->token()}};
  for (const char* type :
       {"application/x-www-form-urlencoded", "multipart/form-data; boundary=x", "text/plain"}) {
    auto r = c.Post("/mcp", key, ping, type);
    ASSERT_TRUE(r) << type;
    EXPECT_EQ(r->status, 200) << type;
    EXPECT_EQ(r->body, R"({"id":4,"jsonrpc":"2.0","result":{}})") << type;
  }
  auto chunked = c.Post(
      "/mcp", key,
      [&](std::size_t offset, httplib::DataSink& sink) {
        // The provider is called again with the offset reached so far: offsets 0 to 8000 give nine
        // pieces of 1000 bytes, and the tenth call, at 9000, ends the body.
        if (offset < ping.size())
          sink.write(ping.data() + offset, std::min<std::size_t>(1000, ping.size() - offset));
        else
          sink.done();
        // Returning false would make the client abandon the request.
        return true;
      },
      "application/json");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->body, R"({"id":4,"jsonrpc":"2.0","result":{}})");
}

TEST_F(Endpoint, Initialize) {
  // The first value is spliced in as JSON text, so strings bring their own quotes and the last row
  // is a number. The three known versions are echoed; an unknown one or a wrong type gets
  // 2025-06-18.
  for (auto [sent, expected] :
       std::vector<std::pair<std::string, std::string>>{{R"("2025-06-18")", "2025-06-18"},
                                                        {R"("2025-03-26")", "2025-03-26"},
                                                        {R"("2024-11-05")", "2024-11-05"},
                                                        {R"("2099-01-01")", "2025-06-18"},
                                                        {"20250326", "2025-06-18"}}) {
    auto v = http->rpc(R"({"id":1,"method":"initialize","params":{"protocolVersion":)" + sent +
                       R"(,"clientInfo":{"name":"tester"}}})");
    EXPECT_EQ(v["result"]["protocolVersion"], expected) << sent;
  }
  auto v = http->rpc(R"({"id":1,"method":"initialize","params":null})");
  const auto& result = v["result"];
  EXPECT_EQ(result["protocolVersion"], "2025-06-18");
  EXPECT_EQ(result["capabilities"], Value::parse(R"({"tools":{"listChanged":false}})"));
  EXPECT_EQ(result["serverInfo"]["name"], "montavo");
  EXPECT_EQ(result["serverInfo"]["title"], "Montavo");
  EXPECT_EQ(result["serverInfo"]["version"], MONTAVO_VERSION);
  // The length is pinned, so any edit to the instructions that changes their size has to change
  // this number too.
  EXPECT_EQ(result["instructions"].get<std::string>().size(), 674u);
  // The name is remembered once and stays the last known client.
  EXPECT_EQ(agent::read_settings(*app).seen_clients, std::vector<std::string>{"tester"});
  // Five requests named tester and the sixth, with null params, named nobody: the list holds one
  // entry and the client is not cleared.
  EXPECT_EQ(app->agent().activity().client, "tester");
}

TEST_F(Endpoint, MethodErrorsAndTools) {
  auto list = http->rpc(R"({"id":1,"method":"tools/list"})");
  ASSERT_EQ(list["result"]["tools"].size(), 2u);
  EXPECT_EQ(list["result"]["tools"][0]["name"], "echo");
  // Method names are case-sensitive, and the message repeats the name as it was sent.
  auto wrong_case = http->rpc(R"({"id":1,"method":"Tools/List"})");
  EXPECT_EQ(wrong_case["error"]["code"], -32601);
  EXPECT_EQ(wrong_case["error"]["message"], "Method not found: Tools/List");
  auto unknown = http->rpc(R"({"id":1,"method":"tools/call","params":{"name":"nope"}})");
  // The method exists and only its argument is wrong, hence -32602 (invalid params) and not -32601
  // (method not found).
  EXPECT_EQ(unknown["error"]["code"], -32602);
  EXPECT_EQ(unknown["error"]["message"], "Unknown tool: nope");
  auto no_name = http->rpc(R"({"id":1,"method":"tools/call","params":null})");
  EXPECT_EQ(no_name["error"]["message"], "Unknown tool: ");
  auto echo = http->rpc(R"({"id":1,"method":"tools/call","params":{"name":"echo"}})");
  EXPECT_EQ(echo["result"]["content"][0]["text"], "{}");  // no arguments: an empty object
  // An explicit null is passed on as null, unlike missing arguments, which become an empty object.
  auto null_args =
      http->rpc(R"({"id":1,"method":"tools/call","params":{"name":"echo","arguments":null}})");
  EXPECT_EQ(null_args["result"]["content"][0]["text"], "null");
  EXPECT_EQ(http->rpc(R"({"id":1,"method":"prompts/list"})")["result"],
            Value::parse(R"({"prompts":[]})"));
  EXPECT_EQ(http->rpc(R"({"id":1,"method":"resources/list"})")["result"],
            Value::parse(R"({"resources":[]})"));
  // A failing tool is a success envelope marked as an error.
  const std::string text =
      "No project is open. Call list_projects then open_project, or new_project.";
  // The text is pasted unescaped into both the request and the expected reply, so it must not
  // contain quotes or backslashes.
  auto r = http->post(
      R"({"id":9,"method":"tools/call","params":{"name":"window","arguments":{"fail":")" + text +
      R"("}}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":")" + text +
                         R"(","type":"text"}],"isError":true}})");
  // A call without an id runs nothing.
  const auto before = app->wait_calls(0).size();
  auto n = http->post(R"({"method":"tools/call","params":{"name":"window","arguments":{}}})");
  EXPECT_EQ(n->status, 202);
  // The 202 alone would not prove this, as a tool could run and have its result dropped; the
  // unchanged number of window calls does.
  EXPECT_EQ(app->wait_calls(0).size(), before);
  EXPECT_FALSE(http->rpc(R"({"id":1,"method":5})").is_object());
}

TEST_F(Endpoint, WaitingForwardsDoNotStarvePings) {
  // Far more calls held by the window than the library's default pool has threads.
  const std::size_t n = std::thread::hardware_concurrency() * 2 + 8;
  std::vector<std::future<Value>> calls;
  // The async policy forces a real thread for each call. A deferred one would not start until
  // get(), and the wait for n held calls below would not be met.
  for (std::size_t i = 0; i < n; ++i)
    calls.push_back(std::async(std::launch::async, [&] {
      Http own(app->port(), app->token());
      return own.rpc(
          R"({"id":1,"method":"tools/call","params":{"name":"window","arguments":{"hold":true}}})");
    }));
  auto held = app->wait_calls(n);
  ASSERT_EQ(held.size(), n);
  Http fresh(app->port(), app->token());
  // None of the held calls has been answered yet, so this ping gets through only if they leave a
  // worker free.
  EXPECT_EQ(fresh.rpc(R"({"id":5,"method":"ping"})")["id"], 5);
  // Each call is released by its own id, and this must come before the get() calls, which block
  // until the answers arrive. The string result comes back as JSON text, hence the quotes around
  // done.
  for (auto& c : held) agent::agent_reply(app->agent(), c["id"].get<std::uint64_t>(), true, "done");
  for (auto& f : calls) EXPECT_EQ(f.get()["result"]["content"][0]["text"], "\"done\"");
}

}  // namespace
