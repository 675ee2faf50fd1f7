// Request framing on the wire, from raw sockets: every way of marking where a
// request ends is read one way only, so no bytes of one request are ever taken
// as another's, however the bytes are cut into reads; what cannot be read that
// way is refused and the connection closed. Memory stays bounded while chunk
// extensions and trailers stream in.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <future>
#include <thread>

#include "agent_fixture.hpp"
#include "common/sockets.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define MONTAVO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MONTAVO_ASAN 1
#endif
#endif
#if MONTAVO_ASAN
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using namespace agent_test;
using Clock = std::chrono::steady_clock;

// One connection to the endpoint on loopback.
class Wire {
 public:
  explicit Wire(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Wire() { ::close(fd_); }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void half_close() { ::shutdown(fd_, SHUT_WR); }

  // Waits until the server has read every byte sent so far: all of them
  // acknowledged, none left in its socket's receive queue. So the next bytes
  // reach it in a read of their own.
  bool wait_read(std::uint16_t port, Clock::time_point deadline) {
    sockaddr_in own{};
    socklen_t len = sizeof own;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&own), &len) != 0) return false;
    while (Clock::now() < deadline) {
      int unacknowledged = 0;
      if (::ioctl(fd_, SIOCOUTQ, &unacknowledged) != 0) return false;
      bool unread = false;
      for (const auto& s : test_common::tcp_sockets(port, test_common::kEstablished))
        unread = unread || (s.peer_port == ntohs(own.sin_port) && s.queued > 0);
      if (unacknowledged == 0 && !unread) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // What one read brings (call when readable); false once the connection ended.
  bool receive() { return fill(Clock::now() + std::chrono::seconds(1)) && !closed_; }
  // The next whole answer received, if any, without reading on.
  std::optional<std::string> next() { return take(); }

  // The next answer as "<status> <body>", or none when the connection ends
  // (or nothing more comes by the deadline) first.
  std::optional<std::string> answer(Clock::time_point deadline) {
    for (;;) {
      if (auto a = take()) return a;
      if (closed_ || !fill(deadline)) return std::nullopt;
    }
  }
  // Reads until the other side closes; false when it stays open past the deadline.
  bool wait_closed(Clock::time_point deadline) {
    while (!closed_)
      if (!fill(deadline)) return closed_;
    return true;
  }
  std::size_t unread() const { return buf_.size(); }

 private:
  bool fill(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
    char chunk[16 * 1024];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      closed_ = true;
      return true;
    }
    buf_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  std::optional<std::string> take() {
    auto end = buf_.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    std::string_view head(buf_.data(), end);
    std::size_t length = 0;
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;
         at = head.find("\r\n", at + 2)) {
      std::string_view line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
      if (line.size() > 16 && support::ascii_iequals(line.substr(0, 16), "content-length: "))
        std::from_chars(line.data() + 16, line.data() + line.size(), length);
    }
    if (buf_.size() < end + 4 + length) return std::nullopt;
    std::string out = std::string(head.substr(9, 3)) + " " + buf_.substr(end + 4, length);
    buf_.erase(0, end + 4 + length);
    return out;
  }

  int fd_;
  bool connected_ = false;
  bool closed_ = false;
  std::string buf_;
};

class Framing : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<AgentApp>(dir.path() / "data");
    auto url = agent::start(*app);
    ASSERT_TRUE(url) << url.error();
    host = "127.0.0.1:" + std::to_string(app->port());
    key = app->token();
  }

  static std::string ping(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})";
  }
  static std::string reply(int id) {
    return R"(200 {"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{}})";
  }
  static std::string length(std::string_view body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  static std::string chunk(std::string_view data, std::string_view ext = "") {
    char hex[16];
    auto end = std::to_chars(hex, hex + sizeof hex, data.size(), 16).ptr;
    return std::string(hex, end) + std::string(ext) + "\r\n" + std::string(data) + "\r\n";
  }
  // A request with the right Host and key, `fields` and `body` as given.
  std::string keyed(std::string_view fields, std::string_view body,
                    std::string_view line = "POST /mcp HTTP/1.1") const {
    return std::string(line) + "\r\nHost: " + host + "\r\nAuthorization: Bearer " + key + "\r\n" +
           std::string(fields) + "\r\n" + std::string(body);
  }
  std::string keyed_ping(int id, std::string_view fields = "") const {
    return keyed(length(ping(id)) + std::string(fields), ping(id));
  }
  std::string keyless_ping(int id) const {
    return "POST /mcp HTTP/1.1\r\nHost: " + host + "\r\n" + length(ping(id)) + "\r\n" + ping(id);
  }

  TempDir dir;
  std::unique_ptr<AgentApp> app;
  std::string host, key;
};

TEST_F(Framing, EveryRequestIsReadOneWayOnly) {
  struct Case {
    std::string name;
    std::string bytes;  // sent in one write
    bool half_close;    // then the sending side is shut
    std::vector<std::string> answers;
    bool closed;  // the endpoint closes after the answers; else a ping on the
                  // same connection is answered next
    // Where the bytes are cut into writes, each read by the endpoint before
    // the next is sent.
    std::vector<std::size_t> cuts = {};
  };
  const std::string p1 = ping(1);
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  const std::string too_long(9000, 'a');
  const std::string refused = "401 Missing or wrong bearer token.";
  const std::string long_ping = p1 + std::string(6000, ' ');
  std::vector<Case> cases = {
      {"blank lines before the request line", "\r\n\r\n" + keyed_ping(1), false, {reply(1)}, false},
      {"absolute-form target",
       keyed(length(p1), p1, "POST http://" + host + "/mcp HTTP/1.1"),
       false,
       {reply(1)},
       false},
      {"absolute-form target naming another host",
       keyed(length(p1), p1, "POST http://evil.example/mcp HTTP/1.1"),
       false,
       {"403 Wrong Host header."},
       true},
      {"chunks with extensions and trailers",
       keyed(chunked, chunk(p1.substr(0, 5), ";a=b") + chunk(p1.substr(5), " ; c") +
                          "0\r\nX-Trailer: 1\r\n\r\n"),
       false,
       {reply(1)},
       false},
      {"chunked body cut off after its last chunk, then half-closed",
       keyed(chunked, chunk(p1) + "0\r\n"),
       true,
       {},
       true},
      {"trailer line over the limit",
       keyed(chunked, chunk(p1) + "0\r\nX-Pad: " + too_long + "\r\n\r\n" + keyed_ping(2)),
       false,
       {"400 "},
       true},
      {"chunk size that is no number",
       keyed(chunked, "zz\r\n" + p1 + "\r\n0\r\n\r\n"),
       false,
       {"400 "},
       true},
      {"chunked body over the limit",
       keyed(chunked, chunk(p1) + "200000\r\n"),
       false,
       {"413 Failed to buffer the request body: length limit exceeded"},
       true},
      {"Content-Length and Transfer-Encoding",
       keyed("Content-Length: 3\r\n" + chunked, chunk(p1) + "0\r\n\r\n" + keyless_ping(2)),
       false,
       {"400 "},
       true},
      {"Transfer-Encoding chunked, then another coding in a second field",
       keyed(chunked + "Transfer-Encoding: gzip\r\n", chunk(p1) + "0\r\n\r\n"),
       false,
       {"400 "},
       true},
      {"a transfer coding other than chunked",
       keyed("Transfer-Encoding: gzip\r\n", chunk(p1) + "0\r\n\r\n"),
       false,
       {"501 "},
       true},
      {"Transfer-Encoding on HTTP/1.0",
       keyed("Connection: keep-alive\r\n" + chunked, chunk(p1) + "0\r\n\r\n", "POST /mcp HTTP/1.0"),
       false,
       {"400 "},
       true},
      {"Content-Length twice, the same",
       keyed(length(p1) + length(p1), p1),
       false,
       {reply(1)},
       false},
      {"Content-Length twice, differing",
       keyed(length(p1) + "Content-Length: 3\r\n", p1),
       false,
       {"400 "},
       true},
      {"Connection: keep-alive, close",
       keyed_ping(1, "Connection: keep-alive, close\r\n") + keyed_ping(2),
       false,
       {reply(1)},
       true},
      {"two Host fields", keyed_ping(1, "Host: " + host + "\r\n"), false, {"400 "}, true},
      {"CR inside a field value", keyed_ping(1, "X-A: a\rb\r\n"), false, {"400 "}, true},
      {"NUL inside a field value",
       keyed_ping(1, std::string("X-A: a\0b\r\n", 10)),
       false,
       {"400 "},
       true},
      {"control byte inside a field value",
       keyed_ping(1,
                  "X-A: a\x01"
                  "b\r\n"),
       false,
       {"400 "},
       true},
      // The body is longer than the first read of the head, so that the next
      // head arrives whole with the rest of the body.
      {"head over the limit right after a body",
       keyed(length(long_ping), long_ping) + keyed_ping(2, "X-Pad: " + too_long + "\r\n"),
       false,
       {reply(1), "400 "},
       true},
      {"keyed, then keyless, in one write",
       keyed_ping(1) + keyless_ping(2),
       false,
       {reply(1), refused},
       true},
      {"a request inside the unread body of a refused one",
       "POST /mcp HTTP/1.1\r\nHost: " + host + "\r\n" + length(keyed_ping(2)) + "\r\n" +
           keyed_ping(2),
       false,
       {refused},
       true},
      {"a request inside the unread body of a 404",
       keyed(length(keyed_ping(2)), keyed_ping(2), "POST /other HTTP/1.1"),
       false,
       {"404 "},
       true},
      {"a body that never arrives in full",
       keyed("Content-Length: 100\r\n", p1.substr(0, 10)),
       false,
       {"408 "},
       true},
  };
  // The last chunk and the trailer section cut at every byte, after a chunk
  // of data and as the whole body, with trailers and without.
  const std::string empty_body_reply =
      "200 " + agent::server::handle({app.get(), app->port()},
                                     {{"Host", host}, {"Authorization", "Bearer " + key}}, "")
                   .body;
  struct Ending {
    const char* name;
    std::string data, end, reply;
  };
  for (const Ending& e :
       {Ending{"after a chunk", chunk(p1), "0\r\nX-Trailer: 1\r\n\r\n", reply(1)},
        Ending{"as the whole body", "", "0\r\nX-Trailer: 1\r\n\r\n", empty_body_reply},
        Ending{"without trailers, as the whole body", "", "0\r\n\r\n", empty_body_reply}}) {
    const std::string bytes = keyed(chunked, e.data + e.end);
    const std::size_t from = bytes.size() - e.end.size();
    std::vector<std::size_t> every;
    for (std::size_t at = from; at < bytes.size(); ++at) {
      cases.push_back({support::fmt("last chunk {} in two writes, the second from its byte {}",
                                    e.name, at - from),
                       bytes,
                       false,
                       {e.reply},
                       false,
                       {at}});
      every.push_back(at);
    }
    cases.push_back({support::fmt("last chunk {} cut at every byte", e.name),
                     bytes,
                     false,
                     {e.reply},
                     false,
                     every});
  }

  // All at once: the unfinished body waits out its deadline.
  std::vector<std::future<std::string>> runs;
  for (const auto& c : cases) {
    runs.push_back(std::async(std::launch::async, [&]() -> std::string {
      const auto deadline = Clock::now() + std::chrono::seconds(90);
      Wire w(app->port());
      if (!w.connected()) return "could not connect";
      std::size_t at = 0;
      for (std::size_t cut : c.cuts) {
        if (!w.send(std::string_view(c.bytes).substr(at, cut - at)))
          return support::fmt("could not send up to {}", cut);
        if (!w.wait_read(app->port(), deadline))
          return support::fmt("the bytes up to {} were not read", cut);
        at = cut;
      }
      if (!w.send(std::string_view(c.bytes).substr(at))) return "could not send";
      if (c.half_close) w.half_close();
      std::vector<std::string> got;
      for (std::size_t i = 0; i < c.answers.size(); ++i)
        if (auto a = w.answer(deadline)) got.push_back(*a);
      std::string fault;
      if (got != c.answers) {
        fault += "answers:";
        for (auto& a : got) fault += " [" + a.substr(0, 80) + "]";
      }
      if (c.closed) {
        if (!w.wait_closed(deadline)) fault += " the connection stayed open";
        if (auto extra = w.answer(deadline)) fault += " then [" + extra->substr(0, 80) + "]";
      } else {
        w.send(keyed_ping(99));
        auto next = w.answer(deadline);
        if (next != reply(99))
          fault += " the next ping on the connection got [" + next.value_or("nothing") + "]";
      }
      return fault;
    }));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(runs[i].get(), "") << cases[i].name;
}

// Heap memory in use by the whole process (the endpoint runs in it). Under
// AddressSanitizer freed blocks stay resident in its quarantine for a while,
// so there the allocator's own count of live bytes is taken instead.
std::size_t heap_bytes() {
#if MONTAVO_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const auto m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// One keyed connection streams framing that carries (almost) no body: chunks
// of one byte with long extensions, or requests whose trailer sections come
// near the limit. The connection stays open all the while, and the memory the
// endpoint holds meanwhile stays near the body limit.
TEST_F(Framing, StreamedExtensionsAndTrailersHoldNoMemory) {
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  const std::string extension = ";x=" + std::string(4000, 'e');
  std::string extensions;
  while (extensions.size() < 256 * 1024) extensions += chunk(" ", extension);
  std::string trailers;
  while (trailers.size() < 7 * 1024) trailers += "X-Trailer: " + std::string(100, 't') + "\r\n";
  const std::string with_trailers = keyed(chunked, chunk(ping(1)) + "0\r\n" + trailers + "\r\n");
  std::string requests;
  while (requests.size() < 256 * 1024) requests += with_trailers;
  struct Case {
    const char* name;
    std::string start, repeated;  // `repeated` over and over, as one stream
    bool answered;                // each repetition is answered with reply(1)
  };
  const std::vector<Case> cases = {
      {"one-byte chunks with 4,000-byte extensions", keyed(chunked, chunk("[")), extensions, false},
      {"requests with 7 KiB of trailers each", "", requests, true},
  };
  ASSERT_TRUE(Http(app->port(), key).rpc(ping(1)).is_object());
  for (const auto& c : cases) {
    const std::size_t before = heap_bytes();
    std::size_t most = before, streamed = 0, answers = 0;
    std::string wrong;
    bool open = true;
    Wire w(app->port());
    ASSERT_TRUE(w.connected());
    ASSERT_TRUE(w.send(c.start));
    // For 8 s, or 512 MiB (the extensions' body then stays far below its limit).
    for (const auto until = Clock::now() + std::chrono::seconds(8);
         open && Clock::now() < until && streamed < 512u * 1024 * 1024;) {
      pollfd p{w.fd(), POLLOUT | POLLIN, 0};
      if (::poll(&p, 1, 100) != 1) continue;
      if (p.revents & POLLIN) {
        open = w.receive();
        for (auto a = w.next(); a; a = w.next()) {
          ++answers;
          if (*a != reply(1)) wrong = *a;
        }
      }
      if (p.revents & (POLLHUP | POLLERR)) open = false;
      if (!open || !(p.revents & POLLOUT)) continue;
      const std::size_t at = streamed % c.repeated.size();
      ssize_t n = ::send(w.fd(), c.repeated.data() + at, c.repeated.size() - at,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN) open = false;
      streamed += n > 0 ? static_cast<std::size_t>(n) : 0;
      most = std::max(most, heap_bytes());
    }
    most = std::max(most, heap_bytes());
    EXPECT_TRUE(open) << c.name << ": the endpoint ended the connection after " << streamed / 1024
                      << " KiB";
    EXPECT_LT(most - before, agent::server::kBodyLimit + 8u * 1024 * 1024)
        << c.name << ": " << (most - before) / 1024 << " KiB more held after " << streamed / 1024
        << " KiB sent";
    EXPECT_GT(streamed, 1024u * 1024) << c.name;
    if (c.answered) {
      EXPECT_GT(answers, streamed / c.repeated.size()) << c.name;
      EXPECT_EQ(wrong, "") << c.name;
    } else {
      EXPECT_EQ(answers, 0u) << c.name << ": answered while the body went on";
    }
  }
  // The endpoint goes on serving.
  EXPECT_EQ(Http(app->port(), key).rpc(ping(2))["id"], 2);
}

}  // namespace
