// Connections without the key must not keep keyed clients waiting: heads that
// trickle, bodies held open, a full accept queue. Raw sockets on loopback play
// the other side; every loop is bounded and stops by itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "agent_fixture.hpp"

namespace {

using namespace agent_test;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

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
  int open_socket() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(app->port());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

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

  // Keyed pings on fresh connections: how long each took to be answered (a
  // ping that fails or takes over 5 s counts as 5 s).
  std::vector<milliseconds> timed_pings(int n) {
    std::vector<milliseconds> took;
    for (int i = 0; i < n; ++i) {
      httplib::Client c("127.0.0.1", app->port());
      c.set_connection_timeout(5, 0);
      c.set_read_timeout(5, 0);
      const auto start = Clock::now();
      auto r = c.Post("/mcp", {{"Authorization", "Bearer " + app->token()}},
                      R"({"id":1,"method":"ping"})", "application/json");
      auto t = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
      took.push_back(r && r->status == 200 ? t : milliseconds(5000));
    }
    return took;
  }

  static std::string describe(const std::vector<milliseconds>& took) {
    std::string s;
    for (auto t : took) s += std::to_string(t.count()) + " ms ";
    return s;
  }

  // The median of three pings must be under the second the service promises.
  void expect_pings_answer_within_a_second(const char* during) {
    auto took = timed_pings(3);
    auto sorted = took;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_LT(sorted[1], milliseconds(1000))
        << "keyed pings while " << during << " took " << describe(took);
  }

  TempDir dir;
  std::unique_ptr<AgentApp> app;
  std::vector<int> sockets;
};

struct TcpSocket {
  std::uint8_t state;       // TCP_LISTEN, TCP_SYN_RECV, ...
  std::uint32_t queued;     // a listener: connections waiting to be accepted
  std::uint32_t queue_max;  // a listener: the length its queue may reach
};

// The system's TCP sockets on loopback whose local port is `port`, in the
// states of `states` (a mask of 1 << state), through the socket diagnostics.
std::vector<TcpSocket> tcp_sockets(std::uint16_t port, std::uint32_t states) {
  std::vector<TcpSocket> out;
  int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  EXPECT_GE(nl, 0);
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } ask{};
  ask.head.nlmsg_len = sizeof ask;
  ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.head.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.req.sdiag_family = AF_INET;
  ask.req.sdiag_protocol = IPPROTO_TCP;
  ask.req.idiag_states = states;
  EXPECT_EQ(::send(nl, &ask, sizeof ask, 0), static_cast<ssize_t>(sizeof ask));
  alignas(nlmsghdr) static thread_local char buf[64 * 1024];
  for (bool end = false; !end;) {
    ssize_t n = ::recv(nl, buf, sizeof buf, 0);
    if (n <= 0) break;
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
        end = true;
        break;
      }
      auto* m = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
      if (ntohs(m->id.idiag_sport) == port)
        out.push_back({m->idiag_state, m->idiag_rqueue, m->idiag_wqueue});
    }
  }
  ::close(nl);
  return out;
}

constexpr std::uint32_t kListen = 1u << TCP_LISTEN, kEstablished = 1u << TCP_ESTABLISHED;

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
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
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

}  // namespace
