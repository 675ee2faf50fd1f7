#pragma once
// A loopback HTTP/1.1 server for the web-service tests: one connection at a
// time, one request per connection, answers from a handler the test sets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace shell_test {

struct Request {
  std::string method, target;                  // "GET", "/api/notifications?app_version=..."
  std::map<std::string, std::string> headers;  // names lower-cased
};

struct Answer {
  int status = 200;
  std::string reason = "OK";
  std::string body;
  std::string content_type = "application/json";
  // Announce this many body bytes but send only `body`, then hang up.
  std::size_t announced_length = 0;
};

class HttpFixture {
 public:
  explicit HttpFixture(std::function<Answer(const Request&)> handler)
      : handler_(std::move(handler)) {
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
  ~HttpFixture() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void set_handler(std::function<Answer(const Request&)> handler) {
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

  void handle(int c) {
    std::string in;
    char buf[4096];
    while (in.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
    }
    Request req;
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
    std::function<Answer(const Request&)> handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(req);
      handler = handler_;
    }
    Answer a = handler(req);
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + a.reason + "\r\n";
    out += "Content-Type: " + a.content_type + "\r\n";
    out += "Content-Length: " +
           std::to_string(a.announced_length ? a.announced_length : a.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += a.body;
    ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
  }

  std::function<Answer(const Request&)> handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread thread_;
};

inline Answer json_answer(std::string body) {
  Answer a;
  a.body = std::move(body);
  return a;
}

}  // namespace shell_test
