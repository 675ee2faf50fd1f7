#pragma once
// Floods of silent connections against the real app at a desktop's
// descriptor limit, and what such tests look at meanwhile: the kernel's view
// of a port's sockets, the app's threads and descriptors, keyed pings to the
// agent endpoint. Every loop is bounded; every child dies with the test.
//
//   const pid_t app = test_common::start_app(MONTAVO_EXECUTABLE, {"--agent-headless"},
//                                            {{"XDG_DATA_HOME", home}},
//                                            test_common::kDesktopLimit);
//   auto flooders = test_common::start_flooders(port, 8, 900, std::chrono::seconds(240));
//   test_common::wait_flooded(port, 2 * test_common::kDesktopLimit);
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/fixture.hpp"
#include "common/sockets.hpp"
#include "support/json.hpp"

namespace test_common {

using FloodClock = std::chrono::steady_clock;

// The descriptor limit desktop sessions commonly start programs with.
constexpr rlim_t kDesktopLimit = 1024;

// A child that dies with the test program.
inline pid_t fork_child() {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
  }
  return pid;
}

inline void end_child(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Ends the children when it goes.
struct Children {
  std::vector<pid_t> pids;
  Children() = default;
  Children(const Children&) = delete;
  Children& operator=(const Children&) = delete;
  ~Children() {
    for (pid_t p : pids) end_child(p);
  }
};

// The app's executable with `args`, its standard output discarded, `env`
// added, at `limit` descriptors soft and hard, as a desktop session starts it.
inline pid_t start_app(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env,
                       rlim_t limit = kDesktopLimit) {
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork_child();
  if (pid != 0) return pid;
  const rlimit lim{limit, limit};
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) ::_exit(126);
  int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
  ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

// The agent connection file the app writes into `data`, once it is whole
// (null if it did not come within a minute).
inline support::json::Value wait_for_connection(const std::filesystem::path& data) {
  const auto file = data / "agent_connection.json";
  for (auto until = FloodClock::now() + std::chrono::seconds(60); FloodClock::now() < until;) {
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
      auto c = support::json::Value::parse(read_file(file), nullptr, false);
      if (c.is_object() && c.contains("token") && c.contains("url")) return c;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

// A process that keeps `n` silent connections open to the port, opening a new
// one for each that is closed, for at most `limit` and a bounded number of
// openings; it writes one byte to `ready` once it has opened all `n`.
// Everything it uses is allocated before fork: after it, system calls only.
inline pid_t flood(std::uint16_t port, int n, int ready, std::chrono::seconds limit) {
  std::vector<pollfd> fds(static_cast<std::size_t>(n));
  const pid_t pid = fork_child();
  if (pid != 0) return pid;
  for (auto& p : fds) p = {connect_to(port), POLLIN | POLLOUT, 0};
  [[maybe_unused]] auto w = ::write(ready, "r", 1);
  const auto until = FloodClock::now() + limit;
  long openings = n;
  char sink[256];
  while (FloodClock::now() < until && openings < 4'000'000) {
    if (::poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR) break;
    for (auto& p : fds) {
      if (p.fd < 0) {
        p = {connect_to(port), POLLIN | POLLOUT, 0};
        ++openings;
        continue;
      }
      if (p.revents & POLLOUT) p.events = POLLIN;  // made
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (::recv(p.fd, sink, sizeof sink, MSG_DONTWAIT) > 0) continue;
      if (errno == EAGAIN && !(p.revents & (POLLHUP | POLLERR))) continue;
      ::close(p.fd);  // dropped: open another
      p = {connect_to(port), POLLIN | POLLOUT, 0};
      ++openings;
    }
  }
  ::_exit(0);
}

// `processes` flooding processes of `each` connections at the port, into
// `children`; false when they did not all open their connections in a minute.
inline bool start_flooders(Children& children, std::uint16_t port, int processes, int each,
                           std::chrono::seconds limit) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < processes; ++i) children.pids.push_back(flood(port, each, ready[1], limit));
  ::close(ready[1]);
  int told = 0;
  for (char c; told < processes;) {
    pollfd p{ready[0], POLLIN, 0};
    if (::poll(&p, 1, 60'000) != 1 || ::read(ready[0], &c, 1) != 1) break;
    ++told;
  }
  ::close(ready[0]);
  return told == processes;
}

// Waits (a minute at most) until at least `count` connections to the port are
// made or being made; how many there were last.
inline std::size_t wait_flooded(std::uint16_t port, std::size_t count) {
  std::size_t waiting = 0;
  for (auto until = FloodClock::now() + std::chrono::seconds(60); FloodClock::now() < until;) {
    waiting = tcp_sockets(port, kEstablished | kSynRecv).size();
    if (waiting >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return waiting;
}

// A line of /proc/<pid>/status ("Threads"), as a number; 0 when gone.
inline std::size_t process_status(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + ":", 0) == 0) return std::stoul(line.substr(name.size() + 1));
  return 0;
}

inline std::size_t open_descriptors(pid_t pid) {
  std::error_code ec;
  std::size_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec))
    ++n;
  return n;
}

// How long keyed pings took to be answered exactly, 5 s standing for no answer.
struct Pings {
  std::vector<std::chrono::milliseconds> took;
  int answered = 0;
  std::chrono::milliseconds median() const {
    auto sorted = took;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? std::chrono::milliseconds(0) : sorted[sorted.size() / 2];
  }
  std::string shown() const {
    std::string s;
    for (auto t : took) s += std::to_string(t.count()) + " ";
    return s + "(ms)";
  }
};

// Keyed pings to the endpoint at `port`, one each tenth of a second (so that
// they meet every turn of a flood, whose silent connections are handed over
// in waves) on fresh connections, `between(i)` run before each.
inline Pings keyed_pings(std::uint16_t port, const std::string& key, int count,
                         const std::function<void(int)>& between = nullptr) {
  Pings pings;
  for (int i = 0; i < count; ++i) {
    std::this_thread::sleep_until(FloodClock::now() + std::chrono::milliseconds(100));
    if (between) between(i);
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(5, 0);
    c.set_read_timeout(5, 0);
    const auto start = FloodClock::now();
    auto r = c.Post("/mcp", {{"Authorization", "Bearer " + key}},
                    R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})",
                    "application/json");
    const bool ok = r && r->status == 200 &&
                    r->body == R"({"id":)" + std::to_string(i) + R"(,"jsonrpc":"2.0","result":{}})";
    pings.answered += ok;
    pings.took.push_back(
        ok ? std::chrono::duration_cast<std::chrono::milliseconds>(FloodClock::now() - start)
           : std::chrono::milliseconds(5000));
  }
  return pings;
}

}  // namespace test_common
