// Serving the endpoint over HTTP/1.1, requests framed by the shared reader, so
// that a connection that has not shown the key holds neither a thread nor more
// than one head's worth of memory.
//
// One thread reads the heads of all connections (epoll), each head within a
// deadline as a whole. A refused head (framing, path, method, Origin, Host,
// key, a body over the limit) is answered at once without reading its body;
// the connection then only drains what the client still sends for a moment,
// so that the client reads the answer rather than a reset, and is closed. A
// head that shows the key hands its connection to a thread of its own, which
// reads the body, answers, and gives a keep-alive connection back for its
// next head.
//
// Descriptors are shared out so that keyed clients always get in: the soft
// limit is raised to the hard one, keyless connections wait in a bounded set
// from which the one that has sent least for longest gives way to a newcomer
// (each newcomer read first, so a complete head never waits there), and keyed
// connections leave a reserve for newcomers. The kernel hands a connection
// over only once it has sent something or waited a few seconds.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "agent/mod.hpp"
#include "agent/server.hpp"
#include "support/http_request.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace agent::server {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view target = "agent::server";

constexpr std::size_t kHeadLimit = 8 * 1024;
// The whole head, counted from the accept or from the previous answer (so it is
// also how long a keep-alive connection may sit idle).
constexpr auto kHeadDeadline = std::chrono::seconds(10);
constexpr auto kBodyDeadline = std::chrono::seconds(60);
constexpr auto kWriteDeadline = std::chrono::seconds(60);
// How long a refused connection is drained before it is closed.
constexpr auto kLinger = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = kBodyLimit + 64 * 1024;
constexpr auto kScanEvery = std::chrono::milliseconds(200);
constexpr std::size_t kMaxWorkers = 1024;
constexpr std::size_t kAcceptsPerWake = 64;
// Keyless connections at most, whatever the descriptors allow: each may hold a
// head's worth of memory.
constexpr std::size_t kMaxKeyless = 4096;

using support::http::RequestReader;
using Step = RequestReader::Step;

const support::http::Limits kLimits{.head = kHeadLimit, .body = kBodyLimit, .framing = kHeadLimit};

std::string wire(const Response& r, bool keep_alive) {
  std::string out = support::fmt("HTTP/1.1 {} {}\r\n", r.status, support::http_reason(r.status));
  if (!r.content_type.empty()) out += "Content-Type: " + r.content_type + "\r\n";
  out += support::fmt("Content-Length: {}\r\n", r.body.size());
  out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  out += r.body;
  return out;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
}

bool send_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd, POLLOUT, 0};
    int wait = remaining_ms(deadline);
    if (wait == 0 || ::poll(&p, 1, wait) <= 0) return false;
  }
  return true;
}

enum class BodyRead { ok, refused, late, gone };

// Reads on from the socket until the reader has the body, within the deadline.
// Out of line: its buffer is not touched (stack pages of a new thread) when
// the body came with the head.
[[gnu::noinline]] BodyRead receive_body(int fd, RequestReader& reader, Step step) {
  const auto deadline = Clock::now() + kBodyDeadline;
  char chunk[64 * 1024];
  for (;;) {
    if (step == Step::done) return BodyRead::ok;
    if (step == Step::failed) return BodyRead::refused;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      step = reader.put(std::string_view(chunk, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) return BodyRead::gone;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return BodyRead::gone;
    pollfd p{fd, POLLIN, 0};
    int wait = remaining_ms(deadline);
    if (wait == 0) return BodyRead::late;
    int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno != EINTR) return BodyRead::gone;
    if (ready == 0) return BodyRead::late;
  }
}

// The body after the head; the reader keeps what follows it.
BodyRead read_body(int fd, RequestReader& reader) {
  const Step step = reader.put({});
  if (step == Step::done) return BodyRead::ok;
  return receive_body(fd, reader, step);
}

// The answer to a request the reader refused on its framing.
Response framing_fault(int status) {
  if (status == 413) return too_large();
  return {status, "", ""};
}

// Raises the soft descriptor limit to the hard one (desktop sessions often
// start programs at a soft 1,024); the limit in force.
std::size_t raise_descriptor_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  if (lim.rlim_cur < lim.rlim_max) {
    const rlimit raised{lim.rlim_max, lim.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return lim.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20
                                       : static_cast<std::size_t>(lim.rlim_cur);
}

std::size_t open_descriptors() {
  std::error_code ec;
  std::size_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec))
    ++n;
  return ec || n == 0 ? 64 : n;
}

// How many descriptors the endpoint may hold, and how they are shared.
struct Budget {
  std::size_t keyed = 0;    // keyed connections at most
  std::size_t reserve = 0;  // left to keyless ones (newcomers) whatever the keyed hold
  std::size_t total = 0;

  static Budget now() {
    const std::size_t limit = raise_descriptor_limit();
    const std::size_t others = open_descriptors();
    // Half of the limit at most, and room for the rest of the app to grow.
    const std::size_t slack = std::max<std::size_t>(64, limit / 16);
    const std::size_t free = limit > others + slack ? limit - others - slack : 0;
    Budget b;
    b.total = std::max<std::size_t>(32, std::min(limit / 2, free));
    b.reserve = std::max<std::size_t>(16, b.total / 4);
    b.keyed = b.total - b.reserve;
    return b;
  }
};

// Threads for keyed requests (up to a high cap, then they wait): a forwarded
// tool call may keep one busy for minutes.
class Workers {
 public:
  // False when no thread could be started for it (the job is then not run).
  bool enqueue(const std::function<void()>& fn) {
    std::lock_guard lock(mutex_);
    if (active_ >= kMaxWorkers) {
      waiting_.push_back(fn);
      return true;
    }
    try {
      std::thread([this, fn]() mutable { work(std::move(fn)); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    ++active_;
    return true;
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return active_ == 0 && waiting_.empty(); });
  }

 private:
  void work(std::function<void()> fn) {
    for (;;) {
      fn();
      fn = nullptr;
      std::lock_guard lock(mutex_);
      if (!waiting_.empty()) {
        fn = std::move(waiting_.front());
        waiting_.pop_front();
        continue;
      }
      --active_;
      idle_.notify_all();
      return;
    }
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t active_ = 0;
  std::deque<std::function<void()>> waiting_;
};

// The answer when there is no room or no thread for a keyed request.
Response busy() { return {503, "", ""}; }

class Server : public std::enable_shared_from_this<Server> {
 public:
  Server(int listen_fd, Ctx ctx) : listen_fd_(listen_fd), ctx_(ctx), budget_(Budget::now()) {}
  ~Server() {
    for (int fd : {epoll_fd_, wake_fd_, listen_fd_})
      if (fd >= 0) ::close(fd);
  }

  bool open() {
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ < 0) return false;
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return wake_fd_ >= 0 && watch(listen_fd_, EPOLL_CTL_ADD) && watch(wake_fd_, EPOLL_CTL_ADD);
  }

  void run() {
    epoll_event events[256];
    auto next_scan = Clock::now() + kScanEvery;
    while (!stopping_) {
      int n = ::epoll_wait(epoll_fd_, events, 256, static_cast<int>(kScanEvery.count()));
      if (n < 0 && errno != EINTR) {
        support::log::error(target, "Agent server stopped: " + support::errno_text(errno));
        break;
      }
      for (int i = 0; i < n && !stopping_; ++i) {
        const int fd = events[i].data.fd;
        if (fd == listen_fd_) {
          accept_some();
        } else if (fd == wake_fd_) {
          take_returned();
        } else if (auto it = conns_.find(fd); it != conns_.end()) {
          readable(it->second.get());
        }
      }
      if (Clock::now() >= next_scan) {
        scan();
        next_scan = Clock::now() + kScanEvery;
      }
    }
    ::shutdown(listen_fd_, SHUT_RDWR);
    waiting_.clear();
    lingering_.clear();
    conns_.clear();
    workers_.wait_idle();
    std::lock_guard lock(mutex_);
    returned_.clear();
  }

  void stop() {
    // New connections are refused from here on.
    ::shutdown(listen_fd_, SHUT_RDWR);
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(wake_fd_, &one, sizeof one);
  }

 private:
  // A connection held by this thread. Keyless ones wait in `waiting_`, least
  // sent and oldest first, or linger after their answer in `lingering_`;
  // keyed ones are counted in `keyed_open_` for as long as they are open,
  // here or on a worker.
  struct Conn {
    int fd = -1;
    RequestReader reader{kLimits};
    Clock::time_point deadline;
    std::uint64_t order = 0;                    // accept order
    std::atomic<std::size_t>* keyed = nullptr;  // counted there while open
    bool lingering = false;
    std::size_t drained = 0;
    std::uint64_t sent = 0;  // as filed in `waiting_`
    std::list<int>::iterator lingers;
    ~Conn() {
      if (fd >= 0) ::close(fd);
      if (keyed) keyed->fetch_sub(1);
    }
  };
  using Place = std::tuple<std::uint64_t, std::uint64_t, int>;  // sent, order, fd

  bool watch(int fd, int op, std::uint32_t events = EPOLLIN) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    return ::epoll_ctl(epoll_fd_, op, fd, &ev) == 0;
  }

  std::size_t keyless() const { return waiting_.size() + lingering_.size(); }
  // Keyless connections may use what the keyed leave, never less than the reserve.
  std::size_t keyless_room() const {
    const std::size_t keyed = keyed_open_.load();
    const std::size_t left = budget_.total > keyed ? budget_.total - keyed : 0;
    return std::min(kMaxKeyless, std::max(budget_.reserve, left));
  }

  // A bounded number per wake-up, so that connections already open are read
  // in between. Each is read at once: what it has sent decides its place
  // before anyone is dropped to make room.
  void accept_some() {
    for (std::size_t i = 0; i < kAcceptsPerWake; ++i) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if ((errno == EMFILE || errno == ENFILE) && drop_one()) continue;
        if (errno == EMFILE || errno == ENFILE) {
          // Nothing of ours to give up: wait for the next scan.
          watch(listen_fd_, EPOLL_CTL_MOD, 0);
          accept_paused_ = true;
        }
        return;
      }
      int yes = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      auto conn = std::make_unique<Conn>();
      conn->fd = fd;
      conn->deadline = Clock::now() + kHeadDeadline;
      conn->order = ++accepted_;
      if (!watch(fd, EPOLL_CTL_ADD)) continue;  // closed with conn
      Conn* raw = conn.get();
      conns_.emplace(fd, std::move(conn));
      waiting_.insert({0, raw->order, fd});
      readable(raw);
      while (keyless() > keyless_room() && drop_one()) {
      }
    }
  }

  // Gives up the keyless connection that has sent least for longest (one whose
  // head is complete never waits there), else the oldest lingering one.
  bool drop_one() {
    if (!waiting_.empty()) {
      drop(std::get<2>(*waiting_.begin()));
      return true;
    }
    if (!lingering_.empty()) {
      drop(lingering_.front());
      return true;
    }
    return false;
  }

  void drop(int fd) {
    auto it = conns_.find(fd);
    if (it == conns_.end()) return;
    Conn& c = *it->second;
    if (c.lingering)
      lingering_.erase(c.lingers);
    else if (!c.keyed)
      waiting_.erase({c.sent, c.order, fd});
    conns_.erase(it);  // closing removes it from epoll
  }

  void scan() {
    if (accept_paused_) {
      accept_paused_ = false;
      watch(listen_fd_, EPOLL_CTL_MOD);
    }
    const auto now = Clock::now();
    std::vector<int> expired;
    for (const auto& [fd, conn] : conns_)
      if (now >= conn->deadline) expired.push_back(fd);
    for (int fd : expired) drop(fd);
  }

  void readable(Conn* conn) {
    if (conn->lingering) {
      // Discarded by the kernel without a copy.
      ssize_t n = ::recv(conn->fd, nullptr, kLingerBytes, MSG_TRUNC | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      conn->drained += n > 0 ? static_cast<std::size_t>(n) : 0;
      if (n <= 0 || conn->drained > kLingerBytes) drop(conn->fd);
      return;
    }
    char chunk[4096];
    ssize_t n = ::recv(conn->fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) return drop(conn->fd);
    process(conn, std::string_view(chunk, static_cast<std::size_t>(n)));
  }

  void process(Conn* conn, std::string_view received) {
    const Step step = conn->reader.put(received);
    if (step == Step::more) {
      if (!conn->keyed) {
        // Refiled by what it has sent so far.
        waiting_.erase({conn->sent, conn->order, conn->fd});
        conn->sent = conn->reader.received();
        waiting_.insert({conn->sent, conn->order, conn->fd});
      }
      return;
    }
    if (step == Step::failed) return refuse(conn, framing_fault(conn->reader.fault()));
    const support::http::Head& req = conn->reader.head();
    if (req.path != "/mcp") return refuse(conn, {404, "", ""});
    if (req.method != "POST") return refuse(conn, {405, "", ""});
    if (auto refused = refuse_head(ctx_, req.fields)) return refuse(conn, *refused);
    if (!req.chunked && req.length > kBodyLimit) return refuse(conn, too_large());
    if (!conn->keyed && keyed_open_.load() >= budget_.keyed) return refuse(conn, busy());

    // Shown the key: the rest is read and answered on a thread of its own.
    const int fd = conn->fd;
    if (!conn->keyed) {
      waiting_.erase({conn->sent, conn->order, fd});
      keyed_open_.fetch_add(1);
      conn->keyed = &keyed_open_;
    }
    auto it = conns_.find(fd);
    std::shared_ptr<Conn> shared = std::move(it->second);
    conns_.erase(it);
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
    if (workers_.enqueue([self = shared_from_this(), shared] { self->serve(shared); })) return;
    // No thread to be had: this one is told so, and the app goes on.
    auto back = std::make_unique<Conn>();
    std::swap(back->fd, shared->fd);
    std::swap(back->keyed, shared->keyed);
    if (!watch(fd, EPOLL_CTL_ADD)) return;
    Conn* raw = back.get();
    conns_.emplace(fd, std::move(back));
    refuse(raw, busy());
  }

  // Answers a refused head without reading its body, then drains the connection briefly.
  void refuse(Conn* conn, const Response& r) {
    const std::string out = wire(r, false);
    [[maybe_unused]] auto n = ::send(conn->fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(conn->fd, SHUT_WR);
    if (!conn->keyed) waiting_.erase({conn->sent, conn->order, conn->fd});
    conn->lingering = true;
    conn->lingers = lingering_.insert(lingering_.end(), conn->fd);
    conn->deadline = Clock::now() + kLinger;
    conn->reader = RequestReader(kLimits);
  }

  void serve(const std::shared_ptr<Conn>& conn) {
    RequestReader& reader = conn->reader;
    const support::http::Head& req = reader.head();
    if (req.expect_continue && (req.chunked || reader.held() < req.length) &&
        !send_all(conn->fd, "HTTP/1.1 100 Continue\r\n\r\n", Clock::now() + kWriteDeadline))
      return;
    const auto refuse_body = [&](const Response& r) {
      send_all(conn->fd, wire(r, false), Clock::now() + kWriteDeadline);
    };
    switch (read_body(conn->fd, reader)) {
      case BodyRead::gone:
        return;
      case BodyRead::late:
        return refuse_body({408, "", ""});
      case BodyRead::refused:
        return refuse_body(framing_fault(reader.fault()));
      case BodyRead::ok:
        break;
    }
    Response r = handle(ctx_, req.fields, reader.body());
    bool keep = req.keep_alive && !stopping_;
    if (!send_all(conn->fd, wire(r, keep), Clock::now() + kWriteDeadline) || !keep) return;
    give_back(conn);
  }

  void give_back(const std::shared_ptr<Conn>& conn) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    returned_.push_back(conn);
    std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(wake_fd_, &one, sizeof one);
  }

  void take_returned() {
    std::uint64_t count = 0;
    [[maybe_unused]] auto r = ::read(wake_fd_, &count, sizeof count);
    std::vector<std::shared_ptr<Conn>> back;
    {
      std::lock_guard lock(mutex_);
      back.swap(returned_);
    }
    for (auto& shared : back) {
      auto conn = std::make_unique<Conn>();
      std::swap(conn->fd, shared->fd);
      std::swap(conn->keyed, shared->keyed);
      conn->reader = RequestReader(kLimits, shared->reader.rest());
      conn->order = ++accepted_;
      conn->deadline = Clock::now() + kHeadDeadline;
      if (!watch(conn->fd, EPOLL_CTL_ADD)) continue;
      Conn* raw = conn.get();
      conns_.emplace(raw->fd, std::move(conn));
      process(raw, {});  // a pipelined request may be here already
    }
  }

  const int listen_fd_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  const Ctx ctx_;
  const Budget budget_;
  bool accept_paused_ = false;
  std::uint64_t accepted_ = 0;
  std::atomic<std::size_t> keyed_open_{0};
  std::unordered_map<int, std::unique_ptr<Conn>> conns_;
  std::set<Place> waiting_;
  std::list<int> lingering_;  // oldest first
  Workers workers_;
  std::mutex mutex_;
  std::atomic<bool> stopping_{false};
  std::vector<std::shared_ptr<Conn>> returned_;
};

}  // namespace

struct Listener::Impl {
  int fd = -1;
  std::uint16_t port = 0;
  ~Impl() {
    if (fd >= 0) ::close(fd);
  }
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::~Listener() = default;
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
std::uint16_t Listener::port() const { return impl_->port; }

support::Result<Listener> bind(std::uint16_t port) {
  auto impl = std::make_unique<Listener::Impl>();
  impl->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (impl->fd < 0) return support::error(support::errno_text(errno));
  // Plain address reuse only: SO_REUSEPORT would let a second server share a
  // port that is taken.
  int yes = 1;
  ::setsockopt(impl->fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // A connection is handed over once its first bytes are in (or after a few
  // seconds without any): silent ones wait in the kernel, not among ours.
  int defer = 5;
  ::setsockopt(impl->fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer, sizeof defer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  // The kernel caps the backlog at its maximum (net.core.somaxconn).
  if (::bind(impl->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl->fd, INT_MAX) != 0 ||
      ::getsockname(impl->fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return support::error(support::errno_text(errno));
  impl->port = ntohs(addr.sin_port);
  return Listener(std::move(impl));
}

support::Result<std::shared_ptr<Shutdown>> spawn(commands::AppHandle& app, Listener listener) {
  const Ctx ctx{&app, listener.impl_->port};
  auto server = std::make_shared<Server>(std::exchange(listener.impl_->fd, -1), ctx);
  if (!server->open()) return support::error(support::errno_text(errno));
  auto ended = std::make_shared<std::promise<void>>();
  std::shared_future<void> ended_future = ended->get_future().share();
  try {
    std::thread([server, ended] {
      server->run();
      ended->set_value();
    }).detach();
  } catch (const std::system_error& e) {
    return support::error(e.code().message());
  }
  return std::make_shared<Shutdown>([server] { server->stop(); }, std::move(ended_future));
}

}  // namespace agent::server
