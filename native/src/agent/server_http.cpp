// Serving the endpoint over HTTP/1.1 with our own reading of requests, so that
// a connection that has not shown the key holds neither a thread nor more than
// one head's worth of memory.
//
// One thread reads the heads of all connections (epoll), each head within a
// deadline as a whole. A refused head (path, method, Origin, Host, key, a body
// over the limit) is answered at once without reading its body; the connection
// then only drains what the client still sends for a moment, so that the client
// reads the answer rather than a reset, and is closed. A head that shows the key
// hands its connection to a thread of its own, which reads the body, answers,
// and gives a keep-alive connection back for its next head.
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
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "agent/mod.hpp"
#include "agent/server.hpp"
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

struct Conn {
  int fd = -1;
  std::string buf;  // the head so far, and whatever followed it
  Clock::time_point deadline;
  bool keyed = false;  // has shown the key: never evicted for newcomers
  bool lingering = false;
  std::size_t drained = 0;
  std::list<int>::iterator queued;  // place among the keyless, when there
  ~Conn() {
    if (fd >= 0) ::close(fd);
  }
};

struct Request {
  std::string method, path;
  bool keep_alive = true;
  bool chunked = false;
  bool expect_continue = false;
  std::size_t length = 0;
  Headers headers;
};

const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (support::ascii_iequals(k, name)) return &v;
  return nullptr;
}

// The end of the head (just past its blank line), or npos.
std::size_t head_end(std::string_view buf) {
  for (std::size_t i = buf.find('\n'); i != buf.npos; i = buf.find('\n', i + 1)) {
    if (i + 1 < buf.size() && buf[i + 1] == '\n') return i + 2;
    if (i + 2 < buf.size() && buf[i + 1] == '\r' && buf[i + 2] == '\n') return i + 3;
  }
  return buf.npos;
}

bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Request line and header fields; none when malformed. The body's framing is
// read from them: Content-Length, or chunked transfer coding.
std::optional<Request> parse_head(std::string_view head) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < head.size()) {
    std::size_t nl = head.find('\n', at);
    std::string_view line = head.substr(at, nl - at);
    at = nl == head.npos ? head.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() && lines.empty()) continue;  // blank lines before the request line
    if (line.empty()) break;
    lines.push_back(line);
  }
  if (lines.empty()) return std::nullopt;
  Request r;
  std::string_view first = lines[0];
  auto sp1 = first.find(' ');
  auto sp2 = first.rfind(' ');
  if (sp1 == first.npos || sp1 == sp2) return std::nullopt;
  r.method = first.substr(0, sp1);
  std::string_view path = first.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = first.substr(sp2 + 1);
  if (r.method.empty() || !std::all_of(r.method.begin(), r.method.end(), token_char))
    return std::nullopt;
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::nullopt;
  if (path.empty() || path.find(' ') != path.npos) return std::nullopt;
  r.path = path.substr(0, path.find('?'));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    auto colon = line.find(':');
    if (colon == 0 || colon == line.npos) return std::nullopt;
    std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), token_char)) return std::nullopt;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    r.headers.emplace_back(std::string(name), std::string(value));
  }
  const std::string* connection = find_header(r.headers, "connection");
  r.keep_alive = version == "HTTP/1.1"
                     ? !(connection && support::ascii_iequals(*connection, "close"))
                     : connection && support::ascii_iequals(*connection, "keep-alive");
  const std::string* expect = find_header(r.headers, "expect");
  r.expect_continue = expect && support::ascii_iequals(*expect, "100-continue");
  if (const std::string* te = find_header(r.headers, "transfer-encoding")) {
    if (!support::ascii_iequals(*te, "chunked")) return std::nullopt;
    r.chunked = true;
    return r;
  }
  bool seen = false;
  for (const auto& [k, v] : r.headers) {
    if (!support::ascii_iequals(k, "content-length")) continue;
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    if (seen && n != r.length) return std::nullopt;
    r.length = n;
    seen = true;
  }
  return r;
}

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

// Blocking-style reads and writes on a non-blocking socket, each bounded by a deadline.
bool read_more(int fd, std::string& buf, Clock::time_point deadline) {
  char chunk[64 * 1024];
  for (;;) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      buf.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd, POLLIN, 0};
    int wait = remaining_ms(deadline);
    if (wait == 0 || ::poll(&p, 1, wait) <= 0) return false;
  }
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

enum class BodyRead { ok, too_large, failed };

// The body after the head, from `buf` and the socket; `buf` keeps what follows it.
BodyRead read_body(int fd, const Request& req, std::string& buf, std::string& body) {
  const auto deadline = Clock::now() + kBodyDeadline;
  std::size_t pos = 0;
  auto need = [&](std::size_t n) {
    while (buf.size() - pos < n)
      if (!read_more(fd, buf, deadline)) return false;
    return true;
  };
  auto line = [&](std::string_view& out) {
    for (;;) {
      std::size_t nl = buf.find('\n', pos);
      if (nl != buf.npos) {
        out = std::string_view(buf).substr(pos, nl - pos);
        if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
        pos = nl + 1;
        return true;
      }
      if (buf.size() - pos > 4096 || !read_more(fd, buf, deadline)) return false;
    }
  };
  if (!req.chunked) {
    if (!need(req.length)) return BodyRead::failed;
    body = buf.substr(0, req.length);
    buf.erase(0, req.length);
    return BodyRead::ok;
  }
  for (;;) {
    std::string_view size_line;
    if (!line(size_line)) return BodyRead::failed;
    size_line = size_line.substr(0, size_line.find(';'));
    std::size_t size = 0;
    auto [end, ec] =
        std::from_chars(size_line.data(), size_line.data() + size_line.size(), size, 16);
    if (size_line.empty() || ec != std::errc() || end != size_line.data() + size_line.size())
      return BodyRead::failed;
    if (size == 0) break;
    if (size > kBodyLimit - body.size()) return BodyRead::too_large;
    if (!need(size + 2)) return BodyRead::failed;
    body.append(buf, pos, size);
    pos += size;
    if (buf.compare(pos, 2, "\r\n") == 0)
      pos += 2;
    else if (buf[pos] == '\n')
      pos += 1;
    else
      return BodyRead::failed;
  }
  for (std::string_view trailer; line(trailer) && !trailer.empty();) {
  }
  buf.erase(0, pos);
  return BodyRead::ok;
}

// Threads for keyed requests (up to a high cap, then they wait): a forwarded
// tool call may keep one busy for minutes.
class Workers {
 public:
  void enqueue(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    if (active_ >= kMaxWorkers) {
      waiting_.push_back(std::move(fn));
      return;
    }
    ++active_;
    std::thread([this, fn = std::move(fn)]() mutable { work(std::move(fn)); }).detach();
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

class Server : public std::enable_shared_from_this<Server> {
 public:
  Server(int listen_fd, Ctx ctx) : listen_fd_(listen_fd), ctx_(ctx) {
    // Keyless connections waiting for their head: enough for many clients, few
    // enough that they never use up the descriptors keyed clients need.
    rlimit lim{};
    std::size_t fds = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 ? lim.rlim_cur : 1024;
    max_keyless_ = std::clamp<std::size_t>(fds / 4, 16, 4096);
  }
  ~Server() {
    for (int fd : {epoll_fd_, wake_fd_, listen_fd_})
      if (fd >= 0) ::close(fd);
  }

  bool open() {
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return epoll_fd_ >= 0 && wake_fd_ >= 0 && watch(listen_fd_, EPOLL_CTL_ADD) &&
           watch(wake_fd_, EPOLL_CTL_ADD);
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
          accept_all();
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
    conns_.clear();
    keyless_.clear();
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
  bool watch(int fd, int op, std::uint32_t events = EPOLLIN) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    return ::epoll_ctl(epoll_fd_, op, fd, &ev) == 0;
  }

  void accept_all() {
    for (;;) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if ((errno == EMFILE || errno == ENFILE) && !keyless_.empty()) {
          drop(keyless_.front());
          continue;
        }
        if (errno == EMFILE || errno == ENFILE) {
          // Nothing of ours to give up: wait for the next scan.
          watch(listen_fd_, EPOLL_CTL_MOD, 0);
          accept_paused_ = true;
        }
        return;
      }
      int yes = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      while (keyless_.size() >= max_keyless_) drop(keyless_.front());
      auto conn = std::make_unique<Conn>();
      conn->fd = fd;
      conn->deadline = Clock::now() + kHeadDeadline;
      if (!watch(fd, EPOLL_CTL_ADD)) continue;  // closed with conn
      conn->queued = keyless_.insert(keyless_.end(), fd);
      conns_.emplace(fd, std::move(conn));
    }
  }

  void drop(int fd) {
    auto it = conns_.find(fd);
    if (it == conns_.end()) return;
    if (!it->second->keyed || it->second->lingering) keyless_.erase(it->second->queued);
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
    const std::size_t room = std::min(sizeof chunk, kHeadLimit - conn->buf.size());
    ssize_t n = ::recv(conn->fd, chunk, room, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) return drop(conn->fd);
    conn->buf.append(chunk, static_cast<std::size_t>(n));
    process(conn);
  }

  void process(Conn* conn) {
    const std::size_t end = head_end(conn->buf);
    if (end == std::string::npos) {
      if (conn->buf.size() >= kHeadLimit) refuse(conn, {400, "", ""});
      return;
    }
    auto req = parse_head(std::string_view(conn->buf).substr(0, end));
    if (!req) return refuse(conn, {400, "", ""});
    if (req->path != "/mcp") return refuse(conn, {404, "", ""});
    if (req->method != "POST") return refuse(conn, {405, "", ""});
    if (auto refused = refuse_head(ctx_, req->headers)) return refuse(conn, *refused);
    if (!req->chunked && req->length > kBodyLimit) return refuse(conn, too_large());

    // Shown the key: the rest is read and answered on a thread of its own.
    const int fd = conn->fd;
    auto it = conns_.find(fd);
    std::unique_ptr<Conn> owned = std::move(it->second);
    conns_.erase(it);
    if (!owned->keyed) keyless_.erase(owned->queued);
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
    owned->keyed = true;
    owned->buf.erase(0, end);
    workers_.enqueue([self = shared_from_this(), c = std::shared_ptr<Conn>(std::move(owned)),
                      r = std::move(*req)]() mutable { self->serve(std::move(c), std::move(r)); });
  }

  // Answers a refused head without reading its body, then drains the connection briefly.
  void refuse(Conn* conn, const Response& r) {
    const std::string out = wire(r, false);
    [[maybe_unused]] auto n = ::send(conn->fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(conn->fd, SHUT_WR);
    if (conn->keyed && !conn->lingering) conn->queued = keyless_.insert(keyless_.end(), conn->fd);
    conn->lingering = true;
    conn->deadline = Clock::now() + kLinger;
    std::string().swap(conn->buf);
  }

  void serve(std::shared_ptr<Conn> conn, Request req) {
    if (req.expect_continue && (req.chunked || conn->buf.size() < req.length) &&
        !send_all(conn->fd, "HTTP/1.1 100 Continue\r\n\r\n", Clock::now() + kWriteDeadline))
      return;
    std::string body;
    switch (read_body(conn->fd, req, conn->buf, body)) {
      case BodyRead::failed:
        return;
      case BodyRead::too_large:
        send_all(conn->fd, wire(too_large(), false), Clock::now() + kWriteDeadline);
        return;
      case BodyRead::ok:
        break;
    }
    Response r = handle(ctx_, req.headers, body);
    bool keep = req.keep_alive && !stopping_;
    if (!send_all(conn->fd, wire(r, keep), Clock::now() + kWriteDeadline) || !keep) return;
    give_back(std::move(conn));
  }

  void give_back(std::shared_ptr<Conn> conn) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    returned_.push_back(std::move(conn));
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
      conn->buf = std::move(shared->buf);
      conn->keyed = true;
      conn->deadline = Clock::now() + kHeadDeadline;
      if (!watch(conn->fd, EPOLL_CTL_ADD)) continue;
      Conn* raw = conn.get();
      conns_.emplace(raw->fd, std::move(conn));
      process(raw);  // a pipelined request may be here already
    }
  }

  const int listen_fd_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  const Ctx ctx_;
  std::size_t max_keyless_;
  bool accept_paused_ = false;
  std::unordered_map<int, std::unique_ptr<Conn>> conns_;
  std::list<int> keyless_;  // oldest first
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

std::shared_ptr<Shutdown> spawn(commands::AppHandle& app, Listener listener) {
  const Ctx ctx{&app, listener.impl_->port};
  auto server = std::make_shared<Server>(std::exchange(listener.impl_->fd, -1), ctx);
  auto ended = std::make_shared<std::promise<void>>();
  std::shared_future<void> ended_future = ended->get_future().share();
  if (!server->open()) {
    support::log::error(target, "Agent server stopped: " + support::errno_text(errno));
    ended->set_value();
    return std::make_shared<Shutdown>([] {}, std::move(ended_future));
  }
  std::thread([server, ended] {
    server->run();
    ended->set_value();
  }).detach();
  return std::make_shared<Shutdown>([server] { server->stop(); }, std::move(ended_future));
}

}  // namespace agent::server
