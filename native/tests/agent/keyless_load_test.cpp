// Connections without the key must not keep keyed clients waiting: heads that
// trickle, bodies held open, a full accept queue, a flood against the real
// app at a desktop's descriptor limit. And running short of descriptors or
// threads is answered, never the end of the app. Raw sockets on loopback play
// the other side; every loop is bounded and stops by itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "agent_fixture.hpp"
#include "common/display.hpp"
#include "common/flood.hpp"
#include "support/process.hpp"

namespace {

using namespace agent_test;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using test_common::end_child;
using test_common::fork_child;
using test_common::kDesktopLimit;
using test_common::kEstablished;
using test_common::kListen;
using test_common::tcp_sockets;

class KeylessLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // Thousands of connections on both ends: as many descriptors as allowed,
    // set before the endpoint starts (it sizes its share by them).
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 65536);
    ::setrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < 8192) GTEST_SKIP() << "only " << lim.rlim_cur << " descriptors allowed";
    app = std::make_unique<AgentApp>(dir.path() / "data");
    auto url = agent::start(*app);
    ASSERT_TRUE(url) << url.error();
  }
  void TearDown() override {
    for (int fd : sockets) ::close(fd);
  }

  // A connection of our own to the endpoint, not waiting for it to be made
  // (a full accept queue would hold each connect up); -1 when refused. System
  // calls only, so that a forked child may use it too.
  int open_socket() { return test_common::connect_to(app->port()); }

  // Sends what it can of `bytes` from `sent` on; false once the connection is gone.
  static bool push(int fd, std::string_view bytes, std::size_t& sent) {
    if (sent >= bytes.size()) return true;
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) sent += static_cast<std::size_t>(n);
    return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN;
  }

  std::string head_start() const {
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app->port()) + "\r\n";
  }

  // The median of three pings must be under the second the service promises.
  void expect_pings_answer_within_a_second(const char* during) {
    const auto pings = test_common::keyed_pings(app->port(), app->token(), 3);
    EXPECT_LT(pings.median(), milliseconds(1000))
        << "keyed pings while " << during << " took " << pings.shown();
  }

  TempDir dir;
  std::unique_ptr<AgentApp> app;
  std::vector<int> sockets;
};

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The trickling connections come from a process of their own, as they would:
// the endpoint's descriptors then lie where an app's do.
TEST_F(KeylessLoad, TricklingHeadsHoldNoKeyedPingUp) {
  constexpr int kConnections = 2000;
  // The request line and Host at once, then one more header byte on every
  // connection each half second, for at most 40 s (the child is ended sooner).
  const std::string head = head_start() + "X-Slow: " + std::string(80, 'a');
  const std::size_t start = head.size() - 80;
  // Everything the child uses is made here: after fork() it makes system calls only.
  std::vector<int> fds(kConnections, -1);
  std::vector<std::size_t> sent(kConnections, 0), allowed(kConnections, start);
  std::vector<pollfd> made(kConnections);
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t child = fork_child();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 0; i < kConnections; ++i) {
      fds[i] = open_socket();
      made[i] = {fds[i], POLLOUT, 0};
    }
    // Ready once every connection is made (a short accept queue makes
    // connections wait for their retries), trickling all the while.
    bool told = false;
    for (int round = 0; round < 80; ++round) {
      for (int i = 0; i < kConnections; ++i) {
        if (fds[i] < 0) continue;
        push(fds[i], std::string_view(head).substr(0, allowed[i]), sent[i]);
        if (sent[i] == allowed[i] && allowed[i] < head.size()) ++allowed[i];
      }
      int pending = 0;
      ::poll(made.data(), made.size(), 0);
      for (auto& m : made) {
        if (m.revents) m.fd = -1;
        pending += m.fd >= 0;
      }
      if (!told && (pending == 0 || round == 60)) {
        told = true;
        [[maybe_unused]] auto w = ::write(ready[1], "r", 1);
      }
      timespec half{0, 500'000'000};
      ::nanosleep(&half, nullptr);
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  pollfd told{ready[0], POLLIN, 0};
  const bool opened = ::poll(&told, 1, 40'000) == 1;
  ::close(ready[0]);
  // Every connection accepted before the pings (at most 30 s): as many
  // established on the endpoint's side, none left in its accept queue.
  std::size_t accepted = 0;
  for (auto until = Clock::now() + std::chrono::seconds(30); opened && Clock::now() < until;) {
    std::size_t established = 0, queued = 0;
    for (const auto& t : tcp_sockets(app->port(), kListen | kEstablished))
      (t.state == TCP_LISTEN ? queued : established) += t.state == TCP_LISTEN ? t.queued : 1;
    accepted = established - std::min(established, queued);
    if (accepted >= static_cast<std::size_t>(kConnections)) break;
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_GE(accepted, static_cast<std::size_t>(kConnections))
      << "not every trickling connection was accepted within 30 s";
  std::this_thread::sleep_for(milliseconds(1000));  // two more bytes on each
  if (opened) expect_pings_answer_within_a_second("2,000 keyless heads trickle");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(opened) << "the trickling process did not open its connections";
}

TEST_F(KeylessLoad, HeldBodiesTakeNeitherMemoryNorThreads) {
  constexpr int kConnections = 400;
  const std::string head = head_start() + "Content-Type: application/json\r\nContent-Length: " +
                           std::to_string(agent::server::kBodyLimit) + "\r\n\r\n";
  // One byte short of the announced length: the request never completes.
  const std::string request = head + std::string(agent::server::kBodyLimit - 1, ' ');
  const std::size_t before = resident_bytes();
  for (int i = 0; i < kConnections; ++i)
    if (int fd = open_socket(); fd >= 0) sockets.push_back(fd);
  ASSERT_EQ(sockets.size(), static_cast<std::size_t>(kConnections));
  // Push the requests for as long as the other side takes them, at most 20 s;
  // the connections stay open.
  std::vector<std::size_t> sent(sockets.size(), 0);
  std::vector<bool> over(sockets.size(), false);
  const auto until = Clock::now() + std::chrono::seconds(20);
  for (bool more = true; more && Clock::now() < until;) {
    more = false;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
      if (over[i]) continue;
      over[i] = !push(sockets[i], request, sent[i]) || sent[i] == request.size();
      more = more || !over[i];
    }
    if (more) std::this_thread::sleep_for(milliseconds(5));
  }
  expect_pings_answer_within_a_second("400 keyless bodies are held");
  const std::size_t after = resident_bytes();
  EXPECT_LT(after, before + 100u * 1024 * 1024)
      << "the endpoint holds " << (after - before) / (1024 * 1024) << " MB for 400 keyless bodies";
}

// A head has a deadline as a whole: one that keeps trickling is still cut off.
TEST_F(KeylessLoad, ATricklingHeadIsCutOffAtItsDeadline) {
  const int fd = open_socket();
  ASSERT_GE(fd, 0);
  sockets.push_back(fd);
  const std::string head = head_start() + "X-Slow: " + std::string(100, 'a');
  std::size_t sent = 0, allowed = head.size() - 100;
  const auto start = Clock::now();
  bool cut = false;
  // One byte each quarter second for at most 25 s, until the endpoint hangs up.
  while (!cut && Clock::now() - start < std::chrono::seconds(25)) {
    cut = !push(fd, std::string_view(head).substr(0, allowed), sent);
    if (sent == allowed && allowed < head.size()) ++allowed;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 250) == 1) {
      char c;
      cut = cut || ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
    }
  }
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  EXPECT_TRUE(cut) << "a head trickling for " << took.count() << " ms was still being read";
  EXPECT_LT(took, milliseconds(15000));
}

// The queue of connections not yet accepted is as long as the system allows.
TEST_F(KeylessLoad, ListenBacklogIsTheSystemMaximum) {
  std::ifstream somaxconn("/proc/sys/net/core/somaxconn");
  std::uint32_t most = 0;
  ASSERT_TRUE(somaxconn >> most);

  std::optional<std::uint32_t> backlog;
  for (const auto& t : tcp_sockets(app->port(), kListen)) backlog = t.queue_max;
  ASSERT_TRUE(backlog) << "the endpoint's listening socket was not listed";
  EXPECT_EQ(*backlog, most);
}

// ---------------------------------------------------------------- the real app

// With one descriptor to spare, the listener binds but its serving cannot be
// set up: the start reports that, and no connection file points to a port
// that nobody serves. (In a child: the limit cannot be raised again.)
TEST(Descriptors, AStartWhoseServingCannotBeSetUpFails) {
  TempDir dir;
  AgentApp app(dir.path() / "data");
  ASSERT_TRUE(agent::load_key(app));
  const fs::path file = app.data() / "agent_connection.json";
  const pid_t child = fork_child();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The limit below which exactly one descriptor is free.
    int free_seen = 0, limit = 0;
    for (; free_seen < 2; ++limit)
      if (::fcntl(limit, F_GETFD) < 0) ++free_seen;
    --limit;
    const rlimit lim{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) ::_exit(10);
    auto r = agent::start(app);
    if (r) ::_exit(11);
    if (r.error() != support::errno_text(EMFILE)) ::_exit(12);
    if (app.agent().error() != r.error()) ::_exit(13);
    if (app.agent().running()) ::_exit(14);
    if (fs::exists(file)) ::_exit(15);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 11: it reported success; 12: another reason; 13, 14: state; 15: the file.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(file));
}

// A session that starts the app at a low soft limit (1,024 is common) leaves
// the hard one higher: the endpoint takes what it may. (In a child, whose
// limits are its own.)
TEST(Descriptors, TheSoftLimitIsRaisedToTheHardOne) {
  TempDir dir;
  AgentApp app(dir.path() / "data");
  const pid_t child = fork_child();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_max < 512) ::_exit(10);
    const rlim_t hard = std::min<rlim_t>(lim.rlim_max, 8192);
    const rlimit low{256, hard};
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(10);
    if (!agent::start(app)) ::_exit(11);
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur != hard) ::_exit(12);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 10: no room to try; 11: the start failed; 12: the soft limit stayed.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// When no thread can be started for a keyed request, the request is answered
// 503 and the app goes on serving. (In a child, under a user whose process
// limit leaves no room for another thread.)
TEST(Descriptors, AKeyedRequestWithoutAThreadIsAnswered503) {
  TempDir dir;
  AgentApp app(dir.path() / "data");
  auto key = agent::load_key(app);
  ASSERT_TRUE(key);
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t child = fork_child();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!agent::start(app)) ::_exit(10);
    // The process limit does not bind the superuser: serve as nobody.
    if (::getuid() == 0 && ::setuid(65534) != 0) ::_exit(11);
    const rlimit none{1, 1};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(12);
    [[maybe_unused]] auto w = ::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  struct Ending {
    pid_t pid;
    ~Ending() { end_child(pid); }
  } ending{child};
  pollfd p{ready[0], POLLIN, 0};
  char c = 0;
  const bool serving = ::poll(&p, 1, 30'000) == 1 && ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  ASSERT_TRUE(serving) << "the child did not start serving";
  for (int i = 0; i < 2; ++i) {
    httplib::Client client("127.0.0.1", app.port());
    client.set_read_timeout(10, 0);
    auto r = client.Post("/mcp", {{"Authorization", "Bearer " + *key}},
                         R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "application/json");
    ASSERT_TRUE(r) << "request " << i << ": " << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 503) << "request " << i;
  }
  EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), 0) << "the app ended";
}

// 8 processes keep 900 silent connections each, reopening the dropped ones,
// against the app at 1,024 descriptors: 100 keyed pings, one after another on
// fresh connections, are all answered, the middle one within a second, and an
// SDK client lists the tools meanwhile.
TEST(Flood, KeyedClientsAreAnsweredByTheAppAtTheDesktopLimit) {
  test_common::Display display;  // DISPLAY is set for the app from here
  TempDir home;
  const fs::path data = home.path() / "com.quillwerk.montavo";
  test_common::Children children;
  const pid_t app = test_common::start_app(
      MONTAVO_EXECUTABLE, {"--agent-headless"},
      {{"XDG_DATA_HOME", home.path().string()}, {"MONTAVO_TEST_AGENT_PORT", "0"}});
  ASSERT_GT(app, 0);
  children.pids.push_back(app);

  const support::json::Value conn = test_common::wait_for_connection(data);
  ASSERT_FALSE(conn.is_null()) << "the app's service did not start";
  const std::string url = conn["url"].get<std::string>(), key = conn["token"].get<std::string>();
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  ASSERT_TRUE(Http(port, key).rpc(R"({"jsonrpc":"2.0","id":0,"method":"ping"})").is_object());

  ASSERT_TRUE(test_common::start_flooders(children, port, 8, 900, std::chrono::seconds(240)))
      << "the flooding processes did not open their connections";
  // The flood is on once more connections wait for the app than it can take.
  const std::size_t waiting = test_common::wait_flooded(port, 2 * kDesktopLimit);
  ASSERT_GE(waiting, 2 * kDesktopLimit) << "the flood did not reach the app";

  auto sdk = std::async(std::launch::async, [&] {
    const support::json::Value spec = {
        {"transport", "http"},
        {"url", url},
        {"key", key},
        {"steps", support::json::Value::parse(R"([{"op":"list"}])")}};
    auto r = support::process::run(
        {.program = "node", .args = {MONTAVO_MCP_HARNESS, support::json::write_value(spec)}},
        {.time_limit = std::chrono::seconds(120)});
    if (!r) return support::json::Value(r.error());
    auto lines = support::process::lines(r->out);
    return lines.empty() ? support::json::Value(r->err) : support::json::Value::parse(lines.back());
  });

  const auto pings = test_common::keyed_pings(port, key, 100);
  EXPECT_EQ(pings.answered, 100) << "pings took (5000 = not answered): " << pings.shown();
  EXPECT_LT(pings.median(), milliseconds(1000)) << "pings took " << pings.shown();

  const auto out = sdk.get();
  ASSERT_TRUE(out.is_object()) << out.dump();
  ASSERT_EQ(out["ok"], true) << out.dump().substr(0, 2000);
  const support::json::Value::json_pointer tools("/results/0/0/tools");
  ASSERT_TRUE(out.contains(tools)) << out.dump().substr(0, 2000);
  EXPECT_GT(out[tools].size(), 10u) << out.dump().substr(0, 2000);
}

}  // namespace
