#include "desktop/file_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <variant>
#include <vector>

#include "desktop/content.hpp"
#include "support/http_request.hpp"
#include "support/opened_path.hpp"
#include "support/text.hpp"

namespace desktop {

namespace {

bool parse_u64(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

using support::ascii_iequals;

bool send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

struct Request {
  std::string method, target, host, origin, range;
};

// Reads the head of one request (the body of GET/HEAD/OPTIONS is empty): the
// request, or the status of its refusal (0: the client left).
std::variant<Request, int> read_request(int fd) {
  support::http::RequestReader reader({.head = 32 * 1024});
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return 0;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    auto step = n > 0 ? reader.put(std::string_view(buf, static_cast<size_t>(n))) : reader.end();
    if (step == support::http::RequestReader::Step::failed) return reader.fault();
    if (n <= 0) return 0;
    if (step == support::http::RequestReader::Step::more) continue;
    const auto& head = reader.head();
    Request r;
    r.method = head.method;
    r.target = head.path;
    auto value = [&](std::string_view name) {
      const std::string* v = support::http::field(head.fields, name);
      return v ? *v : std::string();
    };
    r.host = value("host");
    r.origin = value("origin");
    r.range = value("range");
    return r;
  }
}

std::string random_secret() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random source");
  static constexpr char hex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

}  // namespace

std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size) {
  header = trim(header);
  if (header.size() < 6 || !ascii_iequals(header.substr(0, 6), "bytes=")) return std::nullopt;
  std::string_view spec = trim(header.substr(6));
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
  const ByteRange unsatisfiable{1, 0};
  std::uint64_t first = 0, last = 0;
  if (a.empty()) {  // suffix: the last N bytes
    if (!parse_u64(b, last)) return std::nullopt;
    if (last == 0 || size == 0) return unsatisfiable;
    return ByteRange{last >= size ? 0 : size - last, size - 1};
  }
  if (!parse_u64(a, first)) return std::nullopt;
  if (b.empty()) {
    last = size == 0 ? 0 : size - 1;
  } else {
    if (!parse_u64(b, last) || last < first) return std::nullopt;
    if (last >= size) last = size == 0 ? 0 : size - 1;
  }
  if (first >= size) return unsatisfiable;
  return ByteRange{first, last};
}

std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // RFC 3986 unreserved characters, by byte: isalnum follows the process locale.
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (alnum || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    unsigned v = 0;  // unsigned: from_chars would take "%-1" as minus one
    auto r = std::from_chars(text.data() + i + 1, text.data() + i + 3, v, 16);
    if (r.ec != std::errc() || r.ptr != text.data() + i + 3) return std::nullopt;
    if (v == 0) return std::nullopt;  // no NUL inside a path
    out += static_cast<char>(v);
    i += 2;
  }
  return out;
}

struct FileServer::Shared {
  std::shared_ptr<const Scope> scope;
  std::string app_origin, secret;
  std::uint16_t port = 0;
  int listen_fd = -1, wake_fd[2] = {-1, -1};
  std::mutex mutex;
  std::condition_variable idle;
  std::set<int> connections;  // open client sockets, shut down when the server stops

  ~Shared() {
    for (int fd : {listen_fd, wake_fd[0], wake_fd[1]})
      if (fd >= 0) ::close(fd);
  }
  bool stopping() const {
    pollfd stop{wake_fd[0], POLLIN, 0};
    return ::poll(&stop, 1, 0) > 0;
  }
  void serve(int fd) const;
  static void accept_loop(const std::shared_ptr<Shared>& shared);
};

support::Result<std::unique_ptr<FileServer>> FileServer::start(std::shared_ptr<const Scope> scope,
                                                               std::string app_origin) {
  std::unique_ptr<FileServer> server(new FileServer());
  auto s = std::make_shared<Shared>();
  s->scope = std::move(scope);
  s->app_origin = std::move(app_origin);
  s->secret = random_secret();
  s->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s->listen_fd < 0)
    return support::error(
        support::fmt("Failed to open the file server socket: {}", support::errno_text(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(s->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s->listen_fd, 64) != 0)
    return support::error(
        support::fmt("Failed to bind the file server: {}", support::errno_text(errno)));
  socklen_t len = sizeof addr;
  ::getsockname(s->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  s->port = ntohs(addr.sin_port);
  if (::pipe2(s->wake_fd, O_CLOEXEC) != 0)
    return support::error(
        support::fmt("Failed to start the file server: {}", support::errno_text(errno)));
  server->shared_ = s;
  server->thread_ = std::thread([s] { Shared::accept_loop(s); });
  return server;
}

FileServer::~FileServer() {
  if (!shared_) return;
  char c = 0;
  [[maybe_unused]] auto n = ::write(shared_->wake_fd[1], &c, 1);
  if (thread_.joinable()) thread_.join();
  // No new connections now. Waiting clients and stalled sends end at once; a
  // connection thread leaves the set before it closes its socket, so no
  // descriptor here belongs to anyone else.
  std::unique_lock lock(shared_->mutex);
  for (int fd : shared_->connections) ::shutdown(fd, SHUT_RDWR);
  shared_->idle.wait(lock, [&] { return shared_->connections.empty(); });
}

std::uint16_t FileServer::port() const { return shared_->port; }
const std::string& FileServer::secret() const { return shared_->secret; }

std::string FileServer::url_for(const std::filesystem::path& path) const {
  return support::fmt("http://127.0.0.1:{}/{}/{}", shared_->port, shared_->secret,
                      percent_encode(path.string()));
}

void FileServer::Shared::accept_loop(const std::shared_ptr<Shared>& shared) {
  for (;;) {
    pollfd fds[2] = {{shared->listen_fd, POLLIN, 0}, {shared->wake_fd[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(shared->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A client that stops reading must not hold the process at exit.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    {
      std::lock_guard lock(shared->mutex);
      shared->connections.insert(fd);
    }
    auto done = [shared, fd] {
      std::lock_guard lock(shared->mutex);
      shared->connections.erase(fd);
      ::close(fd);
      shared->idle.notify_all();
    };
    try {
      std::thread([shared, fd, done] {
        shared->serve(fd);
        done();
      }).detach();
    } catch (const std::system_error&) {
      done();  // no thread to spare: the client sees the connection closed
    }
  }
}

void FileServer::Shared::serve(int fd) const {
  // One request per connection: media elements open several connections anyway.
  auto read = read_request(fd);
  if (const int* refused = std::get_if<int>(&read)) {
    if (*refused != 0) {
      const std::string text =
          support::fmt("HTTP/1.1 {} {}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", *refused,
                       support::http_reason(*refused));
      send_all(fd, text.data(), text.size());
    }
    return;
  }
  const Request* req = &std::get<Request>(read);
  std::string head_extra;
  if (!req->origin.empty() && req->origin == app_origin)
    head_extra += support::fmt("Access-Control-Allow-Origin: {}\r\nVary: Origin\r\n", app_origin);
  auto respond = [&](int status, std::string headers = {}) {
    std::string text =
        support::fmt("HTTP/1.1 {} {}\r\nConnection: close\r\n{}{}Content-Length: 0\r\n\r\n", status,
                     support::http_reason(status), head_extra, headers);
    send_all(fd, text.data(), text.size());
  };
  if (req->host != support::fmt("127.0.0.1:{}", port)) return respond(403);
  // "/<secret>/<encoded path>"
  std::string_view target(req->target);
  if (auto q = target.find_first_of("?#"); q != std::string_view::npos)
    target = target.substr(0, q);
  const std::string prefix = "/" + secret + "/";
  if (target.size() < prefix.size() ||
      CRYPTO_memcmp(target.data(), prefix.data(), prefix.size()) != 0)
    return respond(403);
  if (req->method == "OPTIONS") {
    return respond(
        204,
        "Access-Control-Allow-Methods: GET, HEAD\r\nAccess-Control-Allow-Headers: Range\r\n"
        "Access-Control-Max-Age: 600\r\n");
  }
  if (req->method != "GET" && req->method != "HEAD")
    return respond(405, "Allow: GET, HEAD, OPTIONS\r\n");
  auto decoded = percent_decode(target.substr(prefix.size()));
  if (!decoded) return respond(400);
  const std::filesystem::path path(*decoded);
  if (!path.is_absolute() || !scope->allows(path)) return respond(403);
  // Non-blocking: opening a named pipe must not wait for a writer.
  int file = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // ENXIO, ENODEV: a socket or a device without a driver, not a file either.
  if (file < 0) return respond(errno == ENOENT || errno == ENXIO || errno == ENODEV ? 404 : 403);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{file};
  struct stat st {};
  if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) return respond(404);
  // The path may have been a link swapped since the check: decide again on the
  // file that was opened, whose kernel name is already canonical.
  auto opened = support::opened_path(file);
  if (!opened || !scope->allows_canonical(*opened)) return respond(403);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t first = 0, last = size == 0 ? 0 : size - 1;
  int status = 200;
  std::string headers =
      support::fmt("Content-Type: {}\r\nAccept-Ranges: bytes\r\nCache-Control: no-cache\r\n",
                   content_type(path.string()));
  if (!req->range.empty()) {
    if (auto range = parse_range(req->range, size)) {
      if (range->first > range->last)
        return respond(416, support::fmt("Content-Range: bytes */{}\r\n", size));
      first = range->first;
      last = range->last;
      status = 206;
      headers += support::fmt("Content-Range: bytes {}-{}/{}\r\n", first, last, size);
    }
  }
  const std::uint64_t length = size == 0 ? 0 : last - first + 1;
  std::string text =
      support::fmt("HTTP/1.1 {} {}\r\nConnection: close\r\n{}{}Content-Length: {}\r\n\r\n", status,
                   support::http_reason(status), head_extra, headers, length);
  if (!send_all(fd, text.data(), text.size()) || req->method == "HEAD") return;
  std::vector<char> buf(256 * 1024);
  std::uint64_t offset = first, left = length;
  while (left > 0 && !stopping()) {
    ssize_t n = ::pread(file, buf.data(), std::min<std::uint64_t>(left, buf.size()),
                        static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !send_all(fd, buf.data(), static_cast<size_t>(n))) break;
    offset += static_cast<std::uint64_t>(n);
    left -= static_cast<std::uint64_t>(n);
  }
}

}  // namespace desktop
