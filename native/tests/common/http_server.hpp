#pragma once
// A loopback HTTP/1.1 server for tests of real HTTP clients: a free port on
// 127.0.0.1, one connection at a time, one request per connection, answers from
// a handler the test sets. Answers may stream their body in timed pieces (slow
// or stalling servers, bodies larger than memory should hold) and may leave the
// length out (the body then ends when the connection closes).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_common {

struct HttpRequest {
  std::string method, target;                  // "GET", "/api/notifications?app_version=..."
  std::map<std::string, std::string> headers;  // names lower-cased
};

// One piece of a streamed body, sent after waiting `wait` (a stall when long).
struct BodyPiece {
  std::string bytes;
  std::chrono::milliseconds wait{0};
  // Sent after `bytes` without a copy (large bodies); must outlive the answer.
  std::string_view borrowed;
};

struct HttpAnswer {
  int status = 200;
  std::string reason = "OK";
  std::string body;
  std::string content_type = "application/json";
  // Announce this many body bytes but send only what there is, then hang up.
  std::size_t announced_length = 0;
  // No Content-Length at all: the end of the body is the end of the connection.
  bool send_length = true;
  std::vector<std::pair<std::string, std::string>> headers;  // further header lines
  // Called after `body` is sent until it answers nothing; what it gives is sent
  // as it comes (not counted in the announced length unless announced_length says so).
  std::function<std::optional<BodyPiece>()> more;
};

class HttpServer {
 public:
  using Handler = std::function<HttpAnswer(const HttpRequest&)>;

  explicit HttpServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  // An origin where nothing listens.
  static std::string dead_origin() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stop_) return;
        continue;
      }
      handle(c);
      ::close(c);
    }
  }

  static bool send_all(int c, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Waits, unless the server stops or the client hangs up first.
  bool wait(int c, std::chrono::milliseconds how_long) {
    auto until = std::chrono::steady_clock::now() + how_long;
    while (std::chrono::steady_clock::now() < until) {
      if (stop_) return false;
      pollfd p{c, POLLRDHUP, 0};
      if (::poll(&p, 1, 10) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return false;
    }
    return true;
  }

  void handle(int c) {
    std::string in;
    char buf[4096];
    while (in.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
    }
    HttpRequest req;
    std::size_t line_end = in.find("\r\n");
    std::string line = in.substr(0, line_end);
    std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    req.method = line.substr(0, sp1);
    req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end + 2;
    while (true) {
      std::size_t end = in.find("\r\n", pos);
      if (end == pos || end == std::string::npos) break;
      std::string h = in.substr(pos, end - pos);
      std::size_t colon = h.find(':');
      std::string name = h.substr(0, colon);
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      std::string value = h.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req.headers[name] = value;
      pos = end + 2;
    }
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(req);
      handler = handler_;
    }
    HttpAnswer a = handler(req);
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + a.reason + "\r\n";
    out += "Content-Type: " + a.content_type + "\r\n";
    if (a.send_length)
      out += "Content-Length: " +
             std::to_string(a.announced_length ? a.announced_length : a.body.size()) + "\r\n";
    for (const auto& [name, value] : a.headers) out += name + ": " + value + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += a.body;
    if (!send_all(c, out) || !a.more) return;
    while (auto piece = a.more()) {
      if (piece->wait.count() > 0 && !wait(c, piece->wait)) return;
      if (!send_all(c, piece->bytes) || !send_all(c, piece->borrowed)) return;
    }
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  std::thread thread_;
};

inline HttpAnswer json_answer(std::string body) {
  HttpAnswer a;
  a.body = std::move(body);
  return a;
}

}  // namespace test_common
