#pragma once
// How the app's loopback HTTP servers take connections in, so that a flood of
// connections at one of them holds neither threads nor the descriptors that
// the other servers and the rest of the app need.
//
// One thread reads the heads of all connections (epoll, with the shared
// request reader), each head within a deadline as a whole. A complete head is
// judged there: an answer given at once (a refusal) is sent without reading
// the body, and the connection then only drains what the client still sends
// for a moment, so that the client reads the answer rather than a reset, and
// is closed. A head that is taken hands its connection to a worker thread (a
// bounded number), which answers it and may give a keep-alive connection
// back for its next head.
//
// Descriptors are shared out so that taken connections always get in: the
// soft limit is raised to the hard one, each server may hold its share of it
// (the shares of all servers never add up to more than is free), connections
// without a complete head wait in a bounded set from which the one that has
// sent least for longest gives way to a newcomer (each newcomer read first, so
// a complete head never waits there), and taken connections leave a reserve
// for newcomers. The kernel hands a connection over only once it has sent
// something or waited a few seconds.
//
//   std::uint16_t port = 0;  // any free one
//   auto fd = support::http::listen_loopback(port);
//   auto intake = support::http::Intake::open(*fd, options);  // options: answers, shares
//   std::thread serving([in = *intake]() mutable { auto ended = in.run(); });
//   ...
//   intake->stop();  // then serving ends once the workers are done
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/http_request.hpp"
#include "support/result.hpp"

namespace support::http {

// A non-blocking socket listening on 127.0.0.1:`port` (0: a port the system
// picks, written back), that hands a connection over once its first bytes
// are in, with the longest accept queue the system allows. The error is the
// system's text.
Result<int> listen_loopback(std::uint16_t& port);

// A connection whose head is complete, on a worker thread.
struct Taken {
  int fd;                 // non-blocking; closed by the intake
  RequestReader& reader;  // the head read, and what came after it
  // The server is stopping: an answer should end the connection.
  const std::atomic<bool>& stopping;
};

struct IntakeOptions {
  Limits limits;
  // For the whole head, counted from the accept or from the previous answer
  // (so it is also how long a kept-alive connection may sit idle).
  std::chrono::milliseconds head_deadline = std::chrono::seconds(10);
  // How long, and for how many bytes at most, an answered connection is
  // drained before it is closed.
  std::chrono::milliseconds linger = std::chrono::seconds(2);
  std::size_t linger_bytes = 64 * 1024;
  // The part of the process's descriptor limit this server may hold.
  double descriptor_share = 0.25;
  std::size_t max_workers = 64;
  // The bytes of the answer to a head the reader refused (400, 413, 501), or
  // to a taken one when there is no room or no thread for it (503).
  std::function<std::string(int status)> refusal;
  // Judges a complete, sound head on the intake thread (nothing there may
  // block): the bytes of an answer given at once, after which the connection
  // ends; none: the connection is taken.
  std::function<std::optional<std::string>(const Head&)> answer_at_once;
  // Serves a taken connection on a worker: true gives it back for its next head.
  std::function<bool(Taken&)> serve;
};

class Intake {
 public:
  // Serving set up for `listen_fd` (owned from here on, also on failure);
  // fails with the system's text when there is no descriptor for it.
  static Result<Intake> open(int listen_fd, IntakeOptions options);

  // Serves on the calling thread until stop() or until the serving fails (its
  // error), then waits for the workers.
  Result<void> run();
  // Refuses new connections from here on and ends run() soon; any thread.
  void stop();

  struct Impl;

 private:
  explicit Intake(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace support::http
