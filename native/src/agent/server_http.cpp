// Serving the endpoint over HTTP/1.1, connections taken in by the shared
// intake and requests framed by the shared reader, so that a connection that
// has not shown the key holds neither a thread nor more than one head's worth
// of memory.
//
// A refused head (framing, path, method, Origin, Host, key, a body over the
// limit) is answered by the intake at once without reading its body. A head
// that shows the key hands its connection to a worker, which reads the body,
// answers, and gives a keep-alive connection back for its next head. The
// endpoint may hold half of the app's descriptors (the media server a
// quarter), so that keyed clients get in through a flood at either port.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <future>
#include <system_error>
#include <thread>

#include "agent/mod.hpp"
#include "agent/server.hpp"
#include "support/http_intake.hpp"
#include "support/http_request.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace agent::server {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view target = "agent::server";

constexpr std::size_t kHeadLimit = 8 * 1024;
constexpr auto kBodyDeadline = std::chrono::seconds(60);
constexpr auto kWriteDeadline = std::chrono::seconds(60);
// A forwarded tool call may keep a worker busy for minutes.
constexpr std::size_t kMaxWorkers = 1024;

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

// The answer when there is no room or no thread for a keyed request.
Response busy() { return {503, "", ""}; }

// A request that has shown the key: its body read, answered; true when the
// connection stays open for the next.
bool serve(const Ctx& ctx, support::http::Taken& conn) {
  RequestReader& reader = conn.reader;
  const support::http::Head& req = reader.head();
  if (req.expect_continue && (req.chunked || reader.held() < req.length) &&
      !send_all(conn.fd, "HTTP/1.1 100 Continue\r\n\r\n", Clock::now() + kWriteDeadline))
    return false;
  const auto refuse_body = [&](const Response& r) {
    send_all(conn.fd, wire(r, false), Clock::now() + kWriteDeadline);
    return false;
  };
  switch (read_body(conn.fd, reader)) {
    case BodyRead::gone:
      return false;
    case BodyRead::late:
      return refuse_body({408, "", ""});
    case BodyRead::refused:
      return refuse_body(framing_fault(reader.fault()));
    case BodyRead::ok:
      break;
  }
  Response r = handle(ctx, req.fields, reader.body());
  const bool keep = req.keep_alive && !conn.stopping;
  return send_all(conn.fd, wire(r, keep), Clock::now() + kWriteDeadline) && keep;
}

// The refusal a head gets before its body is read; none when it is keyed.
std::optional<Response> refuse_at_once(const Ctx& ctx, const support::http::Head& req) {
  if (req.path != "/mcp") return Response{404, "", ""};
  if (req.method != "POST") return Response{405, "", ""};
  if (auto refused = refuse_head(ctx, req.fields)) return refused;
  if (!req.chunked && req.length > kBodyLimit) return too_large();
  return std::nullopt;
}

support::http::IntakeOptions intake_options(const Ctx& ctx) {
  support::http::IntakeOptions o;
  o.limits = kLimits;
  o.linger_bytes = kBodyLimit + 64 * 1024;
  o.descriptor_share = 0.5;
  o.max_workers = kMaxWorkers;
  o.refusal = [](int status) {
    return wire(status == 503 ? busy() : framing_fault(status), false);
  };
  o.answer_at_once = [ctx](const support::http::Head& req) -> std::optional<std::string> {
    if (auto refused = refuse_at_once(ctx, req)) return wire(*refused, false);
    return std::nullopt;
  };
  o.serve = [ctx](support::http::Taken& conn) { return serve(ctx, conn); };
  return o;
}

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
  auto fd = support::http::listen_loopback(port);
  if (!fd) return std::move(fd).take_error();
  impl->fd = *fd;
  impl->port = port;
  return Listener(std::move(impl));
}

support::Result<std::shared_ptr<Shutdown>> spawn(commands::AppHandle& app, Listener listener) {
  const Ctx ctx{&app, listener.impl_->port};
  auto intake =
      support::http::Intake::open(std::exchange(listener.impl_->fd, -1), intake_options(ctx));
  if (!intake) return std::move(intake).take_error();
  auto ended = std::make_shared<std::promise<void>>();
  std::shared_future<void> ended_future = ended->get_future().share();
  try {
    std::thread([intake = *intake, ended]() mutable {
      if (auto r = intake.run(); !r)
        support::log::error(target, "Agent server stopped: " + r.error());
      ended->set_value();
    }).detach();
  } catch (const std::system_error& e) {
    return support::error(e.code().message());
  }
  return std::make_shared<Shutdown>([intake = *intake]() mutable { intake.stop(); },
                                    std::move(ended_future));
}

}  // namespace agent::server
