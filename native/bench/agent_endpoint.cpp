// tools/call round trip of a native tool that does nothing, through the
// endpoint over loopback with keep-alive, against the official TypeScript SDK's
// own server with the same no-op tool. Both are measured by the same SDK client
// (the test harness) in the same run; prints p50 and p99 and their ratios.
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "agent/mod.hpp"
#include "agent/server.hpp"
#include "commands/headless.hpp"
#include "support/json.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace {

using support::json::Value;
constexpr int kCalls = 3000;

std::uint16_t free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

struct Percentiles {
  double p50 = 0, p99 = 0;
};

Percentiles percentiles(std::vector<double> t) {
  if (t.empty()) return {};
  // The first calls warm up both sides (connections, JIT); they are not counted.
  t.erase(t.begin(), t.begin() + std::min<std::size_t>(t.size() / 10, t.size() - 1));
  std::sort(t.begin(), t.end());
  auto at = [&](double q) { return t[static_cast<std::size_t>(q * static_cast<double>(t.size() - 1))]; };
  return {at(0.5), at(0.99)};
}

std::optional<Percentiles> measure(const std::string& url, const std::string& key,
                                   const std::string& tool) {
  Value spec = {{"transport", "http"},
                {"url", url},
                {"key", key},
                {"repeat", kCalls},
                {"keep_results", false},
                {"timing", true},
                {"steps", Value::array({{{"op", "call"}, {"name", tool}}})}};
  auto r = support::process::run(
      {.program = "node",
       .args = {MONTAVO_SOURCE_DIR "/native/tests/mcp/client.mjs", support::json::write_value(spec)}});
  if (!r) {
    std::fprintf(stderr, "harness: %s\n", r.error().c_str());
    return std::nullopt;
  }
  auto lines = support::process::lines(r->out);
  if (lines.empty()) {
    std::fprintf(stderr, "harness: %s\n", r->err.c_str());
    return std::nullopt;
  }
  Value out = Value::parse(lines.back());
  if (!out["ok"].get<bool>()) {
    std::fprintf(stderr, "harness: %s\n", out.dump().c_str());
    return std::nullopt;
  }
  return percentiles(out["timings"].get<std::vector<double>>());
}

}  // namespace

int main() {
  const auto data = support::paths::temp_dir() / ("montavo_bench_agent_" + std::to_string(::getpid()));
  commands::HeadlessApp app({.data_dir = data});
  agent::server::ToolTable tools;
  tools.definitions = [] {
    return std::vector<Value>{
        {{"name", "noop"}, {"description", "Does nothing."}, {"inputSchema", {{"type", "object"}}}}};
  };
  tools.exists = [](std::string_view n) { return n == "noop"; };
  tools.call = [](commands::AppHandle&, const std::string&, Value) -> support::Result<Value> {
    return Value{{"content", Value::array({{{"text", "null"}, {"type", "text"}}})}, {"isError", false}};
  };
  agent::server::install_tools(app.state(), std::move(tools));
  auto url = agent::start(app);
  if (!url) {
    std::fprintf(stderr, "start: %s\n", url.error().c_str());
    return 1;
  }
  auto ours = measure(*url, agent::state_of(app).token(), "noop");

  agent::stop(app);
  const std::uint16_t port = free_port();
  auto sdk = support::process::spawn({.program = "node",
                                      .args = {MONTAVO_SOURCE_DIR "/native/bench/mcp/sdk_server.mjs",
                                               std::to_string(port)}});
  std::optional<Percentiles> theirs;
  if (sdk) {
    httplib::Client probe("127.0.0.1", port);
    bool up = false;
    for (int i = 0; i < 300 && !up; ++i) {
      up = static_cast<bool>(probe.Get("/"));
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (up) theirs = measure(support::fmt("http://127.0.0.1:{}/mcp", port), "unused", "noop");
  } else {
    std::fprintf(stderr, "SDK server: %s\n", sdk.error().c_str());
  }
  std::error_code ec;
  std::filesystem::remove_all(data, ec);
  if (!ours || !theirs) return 1;
  std::printf("tools/call round trip, %d calls, one SDK client, keep-alive:\n", kCalls);
  std::printf("  Montavo endpoint   p50 %.3f ms   p99 %.3f ms\n", ours->p50, ours->p99);
  std::printf("  SDK's own server   p50 %.3f ms   p99 %.3f ms\n", theirs->p50, theirs->p99);
  std::printf("  ratio (endpoint / SDK server): p50 %.2f, p99 %.2f\n", ours->p50 / theirs->p50,
              ours->p99 / theirs->p99);
  return 0;
}
