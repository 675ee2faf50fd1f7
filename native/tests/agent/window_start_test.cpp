// The real app started headless: window-side tool calls sent the moment its
// connection file is complete, before the window's page listens, are held and
// answered by the window, not left to the reply limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "agent_fixture.hpp"
#include "common/display.hpp"

namespace {

using namespace agent_test;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The connection record once it reads whole; null while it does not.
Value read_connection(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return nullptr;
  auto c = Value::parse(read_file(file), nullptr, false);
  if (!c.is_object() || !c.contains("url") || !c.contains("token") || !c.contains("pid"))
    return nullptr;
  return c;
}

TEST(WindowStart, CallsSentAsTheConnectionFileAppearsAreAnsweredByTheWindow) {
  test_common::Display display;  // DISPLAY is set for the app from here
  TempDir home;
  const fs::path file = home.path() / "com.quillwerk.montavo" / "agent_connection.json";
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  test_common::Child app({MONTAVO_EXECUTABLE, "--agent-headless"},
                         {"XDG_DATA_HOME=" + home.path().string(), "MONTAVO_TEST_AGENT_PORT=0",
                          "ASAN_OPTIONS=detect_leaks=0"},
                         null);
  ::close(null);

  Value conn;
  for (auto until = Clock::now() + 60s; conn.is_null() && Clock::now() < until;) {
    conn = read_connection(file);
    if (conn.is_null()) std::this_thread::sleep_for(2ms);
  }
  ASSERT_FALSE(conn.is_null()) << "the app's service did not start";
  const std::string url = conn["url"], key = conn["token"];
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));

  // Three at once, each on its own connection, well inside the window's start.
  constexpr int kCalls = 3;
  std::vector<std::future<Value>> calls;
  for (int i = 0; i < kCalls; ++i)
    calls.push_back(std::async(std::launch::async, [&, i] {
      Http http(port, key);
      http.client().set_read_timeout(45, 0);
      return http.rpc(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                      R"(,"method":"tools/call","params":{"name":"get_state","arguments":{}}})");
    }));
  for (int i = 0; i < kCalls; ++i) {
    const Value reply = calls[i].get();
    ASSERT_TRUE(reply.is_object()) << "call " << i << " got no answer within 45 s";
    EXPECT_EQ(reply["id"], i);
    const Value& result = reply["result"];
    ASSERT_EQ(result["isError"], false) << reply.dump();
    const Value state = Value::parse(result["content"][0]["text"].get<std::string>());
    EXPECT_TRUE(state["screen"] == "loading" || state["screen"] == "projects") << state.dump();
  }
}

}  // namespace
