#include "support/http_intake.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <list>
#include <mutex>
#include <set>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "support/text.hpp"
#include "support/thread_pool.hpp"

namespace support::http {

namespace {

using Clock = std::chrono::steady_clock;
using Step = RequestReader::Step;

constexpr auto kScanEvery = std::chrono::milliseconds(200);
constexpr std::size_t kAcceptsPerWake = 64;
// Connections without a complete head at most, whatever the descriptors
// allow: each may hold a head's worth of memory.
constexpr std::size_t kMaxWaiting = 4096;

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

// How many descriptors a server may hold, and how they are shared.
struct Budget {
  std::size_t taken = 0;    // taken connections at most
  std::size_t reserve = 0;  // left to newcomers whatever the taken ones hold
  std::size_t total = 0;
};

// The descriptors granted to the servers running now: each server's share is
// cut to what the others leave, so that together they never starve the app.
std::mutex grant_mutex;
std::size_t granted = 0;

Budget grant(double share) {
  const std::size_t limit = raise_descriptor_limit();
  const std::size_t others = open_descriptors();
  // Room for the rest of the app to grow.
  const std::size_t slack = std::max<std::size_t>(64, limit / 16);
  std::lock_guard lock(grant_mutex);
  const std::size_t used = others + slack + granted;
  const std::size_t free = limit > used ? limit - used : 0;
  const auto part = static_cast<std::size_t>(static_cast<double>(limit) * share);
  Budget b;
  b.total = std::max<std::size_t>(32, std::min(part, free));
  b.reserve = std::max<std::size_t>(16, b.total / 4);
  b.taken = b.total - b.reserve;
  granted += b.total;
  return b;
}

void give_up(const Budget& b) {
  std::lock_guard lock(grant_mutex);
  granted -= std::min(granted, b.total);
}

}  // namespace

Result<int> listen_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return error(errno_text(errno));
  // Plain address reuse only: SO_REUSEPORT would let a second server share a
  // port that is taken.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // A connection is handed over once its first bytes are in (or after a few
  // seconds without any): silent ones wait in the kernel, not among ours.
  int defer = 5;
  ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer, sizeof defer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  // The kernel caps the backlog at its maximum (net.core.somaxconn).
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, INT_MAX) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int err = errno;
    ::close(fd);
    return error(errno_text(err));
  }
  port = ntohs(addr.sin_port);
  return fd;
}

struct Intake::Impl : std::enable_shared_from_this<Impl> {
  Impl(int listen_fd, IntakeOptions options)
      : listen_fd_(listen_fd),
        options_(std::move(options)),
        budget_(grant(options_.descriptor_share)),
        workers_({.name = "http",
                  .max_threads = options_.max_workers,
                  .idle_timeout = std::chrono::seconds(10)}) {}
  ~Impl() {
    for (int fd : {epoll_fd_, wake_fd_, listen_fd_})
      if (fd >= 0) ::close(fd);
    if (!ended_) give_up(budget_);
  }

  bool open() {
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ < 0) return false;
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return wake_fd_ >= 0 && watch(listen_fd_, EPOLL_CTL_ADD) && watch(wake_fd_, EPOLL_CTL_ADD);
  }

  Result<void> run() {
    Result<void> ended;
    epoll_event events[256];
    auto next_scan = Clock::now() + kScanEvery;
    while (!stopping_) {
      int n = ::epoll_wait(epoll_fd_, events, 256, static_cast<int>(kScanEvery.count()));
      if (n < 0 && errno != EINTR) {
        ended = error(errno_text(errno));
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
    workers_.shutdown();
    {
      std::lock_guard lock(mutex_);
      returned_.clear();
    }
    // Every connection is closed: a server started in its place gets the share.
    give_up(budget_);
    ended_ = true;
    return ended;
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
  // A connection held by this thread. Those without a complete head wait in
  // `waiting_`, least sent and oldest first, or linger after their answer in
  // `lingering_`; taken ones are counted in `taken_open_` for as long as they
  // are open, here or on a worker.
  struct Conn {
    explicit Conn(const Limits& limits) : reader(limits) {}
    int fd = -1;
    RequestReader reader;
    Clock::time_point deadline;
    std::uint64_t order = 0;                    // accept order
    std::atomic<std::size_t>* taken = nullptr;  // counted there while open
    bool lingering = false;
    std::size_t drained = 0;
    std::uint64_t sent = 0;  // as filed in `waiting_`
    std::list<int>::iterator lingers;
    ~Conn() {
      if (fd >= 0) ::close(fd);
      if (taken) taken->fetch_sub(1);
    }
  };
  using Place = std::tuple<std::uint64_t, std::uint64_t, int>;  // sent, order, fd

  bool watch(int fd, int op, std::uint32_t events = EPOLLIN) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    return ::epoll_ctl(epoll_fd_, op, fd, &ev) == 0;
  }

  std::size_t untaken() const { return waiting_.size() + lingering_.size(); }
  // Untaken connections may use what the taken ones leave, never less than the reserve.
  std::size_t untaken_room() const {
    const std::size_t taken = taken_open_.load();
    const std::size_t left = budget_.total > taken ? budget_.total - taken : 0;
    return std::min(kMaxWaiting, std::max(budget_.reserve, left));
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
      auto conn = std::make_unique<Conn>(options_.limits);
      conn->fd = fd;
      conn->deadline = Clock::now() + options_.head_deadline;
      conn->order = ++accepted_;
      if (!watch(fd, EPOLL_CTL_ADD)) continue;  // closed with conn
      Conn* raw = conn.get();
      conns_.emplace(fd, std::move(conn));
      waiting_.insert({0, raw->order, fd});
      readable(raw);
      while (untaken() > untaken_room() && drop_one()) {
      }
    }
  }

  // Gives up the waiting connection that has sent least for longest (one
  // whose head is complete never waits there), else the oldest lingering one.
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
    else if (!c.taken)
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
      ssize_t n = ::recv(conn->fd, nullptr, options_.linger_bytes, MSG_TRUNC | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      conn->drained += n > 0 ? static_cast<std::size_t>(n) : 0;
      if (n <= 0 || conn->drained > options_.linger_bytes) drop(conn->fd);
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
      if (!conn->taken) {
        // Refiled by what it has sent so far.
        waiting_.erase({conn->sent, conn->order, conn->fd});
        conn->sent = conn->reader.received();
        waiting_.insert({conn->sent, conn->order, conn->fd});
      }
      return;
    }
    if (step == Step::failed) return answer(conn, options_.refusal(conn->reader.fault()));
    if (auto at_once = options_.answer_at_once(conn->reader.head())) return answer(conn, *at_once);
    if (!conn->taken && taken_open_.load() >= budget_.taken)
      return answer(conn, options_.refusal(503));

    // Taken: the rest is read and answered on a worker.
    const int fd = conn->fd;
    if (!conn->taken) {
      waiting_.erase({conn->sent, conn->order, fd});
      taken_open_.fetch_add(1);
      conn->taken = &taken_open_;
    }
    auto it = conns_.find(fd);
    std::shared_ptr<Conn> shared = std::move(it->second);
    conns_.erase(it);
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
    try {
      workers_.post([self = shared_from_this(), shared] { self->serve(shared); });
      return;
    } catch (const std::system_error&) {
    }
    // No thread to be had: this one is told so, and the app goes on.
    auto back = std::make_unique<Conn>(options_.limits);
    std::swap(back->fd, shared->fd);
    std::swap(back->taken, shared->taken);
    if (!watch(fd, EPOLL_CTL_ADD)) return;
    Conn* raw = back.get();
    conns_.emplace(fd, std::move(back));
    answer(raw, options_.refusal(503));
  }

  // Answers without reading on, then drains the connection briefly.
  void answer(Conn* conn, const std::string& out) {
    [[maybe_unused]] auto n = ::send(conn->fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(conn->fd, SHUT_WR);
    if (!conn->taken) waiting_.erase({conn->sent, conn->order, conn->fd});
    conn->lingering = true;
    conn->lingers = lingering_.insert(lingering_.end(), conn->fd);
    conn->deadline = Clock::now() + options_.linger;
    conn->reader = RequestReader(options_.limits);
  }

  void serve(const std::shared_ptr<Conn>& conn) {
    Taken taken{conn->fd, conn->reader, stopping_};
    if (options_.serve(taken)) give_back(conn);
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
      auto conn = std::make_unique<Conn>(options_.limits);
      std::swap(conn->fd, shared->fd);
      std::swap(conn->taken, shared->taken);
      conn->reader = RequestReader(options_.limits, shared->reader.rest());
      conn->order = ++accepted_;
      conn->deadline = Clock::now() + options_.head_deadline;
      if (!watch(conn->fd, EPOLL_CTL_ADD)) continue;
      Conn* raw = conn.get();
      conns_.emplace(raw->fd, std::move(conn));
      process(raw, {});  // a pipelined request may be here already
    }
  }

  const int listen_fd_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  const IntakeOptions options_;
  const Budget budget_;
  bool accept_paused_ = false;
  std::uint64_t accepted_ = 0;
  std::atomic<std::size_t> taken_open_{0};
  std::unordered_map<int, std::unique_ptr<Conn>> conns_;
  std::set<Place> waiting_;
  std::list<int> lingering_;  // oldest first
  std::mutex mutex_;
  std::atomic<bool> stopping_{false};
  bool ended_ = false;
  std::vector<std::shared_ptr<Conn>> returned_;
  // Last: destroyed first, so that no worker outlives what it uses.
  ThreadPool workers_;
};

Result<Intake> Intake::open(int listen_fd, IntakeOptions options) {
  auto impl = std::make_shared<Impl>(listen_fd, std::move(options));
  if (!impl->open()) return error(errno_text(errno));
  return Intake(std::move(impl));
}

Result<void> Intake::run() { return impl_->run(); }
void Intake::stop() { impl_->stop(); }

}  // namespace support::http
