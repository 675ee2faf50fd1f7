// tools/call round trip of a native tool that does nothing, through the
// endpoint over loopback with keep-alive, against the official TypeScript SDK's
// own server with the same no-op tool, in the same run. Measured twice: by the
// SDK's own client (the test harness), whose own cost is part of every figure,
// and by a bare keep-alive HTTP client (libcurl), which shows the servers'
// part. Prints p50 and p99 and the ratios.
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "agent/mod.hpp"
#include "common/ports.hpp"
#include "agent/server.hpp"
#include "commands/headless.hpp"
#include "support/json.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace {

using support::json::Value;
// Both clients use this count against both servers, so the four figures rest on equally many
// samples. After percentiles drops the first tenth, 2700 of the 3000 calls count.
constexpr int kCalls = 3000;

using test_common::free_port;

struct Percentiles {
  double p50 = 0, p99 = 0;
};

// The samples must arrive in call order, since the warm-up part is cut by position. The vector is
// taken by value because it is shortened and sorted here.
Percentiles percentiles(std::vector<double> t) {
  // Without this return, t.size() - 1 below would wrap around for an empty vector.
  if (t.empty()) return {};
  // The first calls warm up both sides (connections, JIT); they are not counted.
  t.erase(t.begin(), t.begin() + std::min<std::size_t>(t.size() / 10, t.size() - 1));
  // Sorting has to come after the warm-up cut; the other way round the cut would remove the
  // fastest calls instead of the first ones.
  std::sort(t.begin(), t.end());
  // Takes an existing sample and does not interpolate: the rank is truncated to an index. With
  // 2700 samples p50 is index 1349 (0.5 * 2699 = 1349.5) and p99 is index 2672 (0.99 * 2699 =
  // 2672.01).
  auto at = [&](double q) { return t[static_cast<std::size_t>(q * static_cast<double>(t.size() - 1))]; };
  return {at(0.5), at(0.99)};
}

// Runs the harness script in node as a child process, with the whole job as one JSON argument, and
// turns the timings it prints into percentiles. Gives nullopt, after a message on standard error,
// when the child cannot be run, prints nothing, or reports that it was not ok.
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
  // Only the last line of output is parsed as the result, so anything the script prints before it
  // does no harm.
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

// Tries one TCP connection to the loopback address and sends nothing. main polls with it until the
// SDK server accepts connections.
bool listening(std::uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  // The outcome is kept in a variable so that the socket is closed on success and on failure
  // alike.
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// The same calls from a bare client (libcurl) on one kept connection. The
// SDK's server wants its handshake first and the session id on every later request.
class Bare {
 public:
  // One easy handle serves the object's whole life. libcurl keeps the open connection in the
  // handle, and that is what lets successive posts reuse it instead of paying for a new TCP
  // connection each time.
  Bare() : curl_(curl_easy_init()) {}
  ~Bare() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(curl_);
  }
  // Headers only accumulate: each one added goes out with every later post. curl_slist_append
  // copies the text, so the argument may be a temporary.
  void header(const std::string& h) { headers_ = curl_slist_append(headers_, h.c_str()); }
  // The status, with the body and the session id (when sent) kept.
  long post(const std::string& url, const std::string& body) {
    // The write callback appends, so the previous answer has to be dropped first. The session id
    // is not reset and stays until another answer carries one.
    body_.clear();
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_PROXY, "");
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    // libcurl does not copy this buffer. It belongs to the caller and must stay alive until
    // curl_easy_perform returns, which the reference parameter ensures.
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    // The unary plus turns the lambda into a plain function pointer; curl_easy_setopt is variadic
    // and could not convert a closure itself. The callback must return the full byte count, as
    // libcurl aborts the transfer on any other number.
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, +[](char* d, std::size_t s, std::size_t n, void* u) {
      static_cast<std::string*>(u)->append(d, s * n);
      return s * n;
    });
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, +[](char* d, std::size_t s, std::size_t n, void* u) {
      // libcurl passes one header line at a time, without a terminating null, so it is copied into
      // a string before the comparison. Header names are case-insensitive, hence strncasecmp, and
      // the value still has its line break, hence the trim.
      std::string line(d, s * n);
      constexpr std::string_view name = "mcp-session-id: ";
      if (line.size() > name.size() && strncasecmp(line.c_str(), name.data(), name.size()) == 0)
        *static_cast<std::string*>(u) = std::string(support::trim_ascii(line.substr(name.size())));
      return s * n;
    });
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &session);
    // 0 stands for a transfer that failed. It is no HTTP status, so the callers' comparison with
    // 200 covers this case too.
    if (curl_easy_perform(curl_) != CURLE_OK) return 0;
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }
  std::string session;

 private:
  CURL* curl_;
  curl_slist* headers_ = nullptr;
  std::string body_;
};

// With sdk set, it opens a session first and sends no key; otherwise it sends the key as a bearer
// token and starts calling at once. A single answer other than 200 in the timed loop discards the
// whole measurement, so failed calls cannot end up in the percentiles.
std::optional<Percentiles> measure_raw(const std::string& url, const std::string& key, bool sdk) {
  Bare c;
  c.header("Content-Type: application/json");
  c.header("Accept: application/json, text/event-stream");
  // A name with a colon and no value removes the header libcurl would add on its own. Waiting for
  // a "100 Continue" would otherwise be able to distort the timing of larger bodies.
  c.header("Expect:");
  if (!sdk) c.header("Authorization: Bearer " + key);
  if (sdk) {
    if (c.post(url, R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})") != 200 ||
        c.session.empty())
      return std::nullopt;
    // This can only follow the first post, because the id comes from its answer. Both headers then
    // stay in the list for the notification and the timed calls.
    c.header("mcp-session-id: " + c.session);
    c.header("mcp-protocol-version: 2025-06-18");
    c.post(url, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }
  // Built once, outside the timed loop. The id can stay 1 because each request starts only after
  // the previous answer is complete.
  const std::string body =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"noop","arguments":{}}})";
  std::vector<double> t;
  for (int i = 0; i < kCalls; ++i) {
    // The span covers the whole of post: setting the options, sending, and receiving the full
    // body. steady_clock does not jump when the system time is changed.
    auto t0 = std::chrono::steady_clock::now();
    if (c.post(url, body) != 200) return std::nullopt;
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return percentiles(std::move(t));
}

void line(const char* what, const Percentiles& p) {
  std::printf("  %-34s p50 %.3f ms   p99 %.3f ms\n", what, p.p50, p.p99);
}

}  // namespace

int main() {
  // The process id keeps the data folders of simultaneous runs apart.
  const auto data = support::paths::temp_dir() / ("montavo_bench_agent_" + std::to_string(::getpid()));
  commands::HeadlessApp app({.data_dir = data});
  agent::server::ToolTable tools;
  // The listing, the existence check and the calls below all have to agree on the name "noop",
  // which both measuring functions are given or send.
  tools.definitions = [] {
    return std::vector<Value>{
        {{"name", "noop"}, {"description", "Does nothing."}, {"inputSchema", {{"type", "object"}}}}};
  };
  tools.exists = [](std::string_view n) { return n == "noop"; };
  tools.call = [](commands::AppHandle&, const std::string&, Value) -> support::Result<Value> {
    return Value{{"content", Value::array({{{"text", "null"}, {"type", "text"}}})}, {"isError", false}};
  };
  // The table is installed before the endpoint starts, so the tool is in place when the first
  // request arrives.
  agent::server::install_tools(app.state(), std::move(tools));
  auto url = agent::start(app);
  if (!url) {
    std::fprintf(stderr, "start: %s\n", url.error().c_str());
    return 1;
  }
  auto ours = measure(*url, agent::state_of(app).token(), "noop");
  auto ours_raw = measure_raw(*url, agent::state_of(app).token(), false);

  // Stopped before the other server is spawned, so the two do not compete for the machine while
  // one is measured.
  agent::stop(app);
  const std::uint16_t port = free_port();
  auto sdk = support::process::spawn({.program = "node",
                                      .args = {MONTAVO_SOURCE_DIR "/native/bench/mcp/sdk_server.mjs",
                                               std::to_string(port)}});
  std::optional<Percentiles> theirs, theirs_raw;
  if (sdk) {
    bool up = false;
    // Polls up to 300 times with 50 ms between tries, about 15 s in total. If the server does not
    // come up, both of its results stay empty and main returns 1 below.
    for (int i = 0; i < 300 && !up; ++i) {
      up = listening(port);
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (up) theirs = measure(support::fmt("http://127.0.0.1:{}/mcp", port), "unused", "noop");
    if (up) theirs_raw = measure_raw(support::fmt("http://127.0.0.1:{}/mcp", port), "", true);
  } else {
    std::fprintf(stderr, "SDK server: %s\n", sdk.error().c_str());
  }
  std::error_code ec;
  // The error_code overload does not throw, so a folder that cannot be removed does not lose the
  // results.
  std::filesystem::remove_all(data, ec);
  // The ratios need all four measurements. This check comes after the cleanup, so the data folder
  // is removed even when one is missing.
  if (!ours || !theirs || !ours_raw || !theirs_raw) return 1;
  std::printf("tools/call round trip of a no-op tool, %d calls each, loopback, keep-alive:\n", kCalls);
  line("SDK client -> Montavo endpoint", *ours);
  line("SDK client -> SDK's own server", *theirs);
  std::printf("  ratio endpoint / SDK server (SDK client): p50 %.2f, p99 %.2f\n", ours->p50 / theirs->p50,
              ours->p99 / theirs->p99);
  line("bare client -> Montavo endpoint", *ours_raw);
  line("bare client -> SDK's own server", *theirs_raw);
  std::printf("  ratio endpoint / SDK server (bare client): p50 %.2f, p99 %.2f\n",
              ours_raw->p50 / theirs_raw->p50, ours_raw->p99 / theirs_raw->p99);
  return 0;
}
