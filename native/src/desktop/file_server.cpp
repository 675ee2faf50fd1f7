/*
 * Serves local files to the page through an intake that reads request heads and hands accepted
 * connections to workers. answer_at_once settles what the head alone can decide; the rest goes to
 * serve, which registers the socket and lets send_file check, open and stream the file. The state
 * in Shared is held by both the FileServer and the intake callbacks, so it lasts as long as
 * either. Shutdown relies on an order: stop the intake, shut down the registered sockets, then
 * join the thread.
 */
#include "desktop/file_server.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cerrno>
#include <charconv>
#include <mutex>
#include <set>
#include <vector>

#include "desktop/content.hpp"
#include "support/http_intake.hpp"
#include "support/http_request.hpp"
#include "support/log.hpp"
#include "support/opened_path.hpp"
#include "support/text.hpp"

namespace desktop {

namespace {

// The whole text must be one decimal number: "12x" fails because parsing stops before the end, and
// a sign or a value over 64 bits fails too.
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

// send may take only part of the data, so this loops until all of it is gone. MSG_NOSIGNAL turns a
// closed peer into an error instead of a SIGPIPE that would end the process; a send timeout also
// ends in false.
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

// The media server's own answers: one request per connection (media elements
// open several connections anyway), no body.
std::string answer(int status, std::string_view headers = {}) {
  return support::fmt("HTTP/1.1 {} {}\r\nConnection: close\r\n{}Content-Length: 0\r\n\r\n", status,
                      support::http_reason(status), headers);
}

std::string field_or_empty(const support::http::Head& head, std::string_view name) {
  const std::string* v = support::http::field(head.fields, name);
  return v ? *v : std::string();
}

// Sixteen random bytes become 32 lowercase hex digits, which need no escaping in a URL. Without a
// random source it throws and start does not return a server.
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

// For a file of 1000 bytes, "bytes=0-99" gives 0 to 99, "bytes=900-" and "bytes=900-5000" both
// give 900 to 999, "bytes=-200" gives 800 to 999, and "bytes=1000-" is unsatisfiable.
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
    // Handled before the subtraction below, because size - 1 would wrap around for an empty file.
    if (last == 0 || size == 0) return unsatisfiable;
    return ByteRange{last >= size ? 0 : size - last, size - 1};
  }
  if (!parse_u64(a, first)) return std::nullopt;
  if (b.empty()) {
    last = size == 0 ? 0 : size - 1;
  } else {
    // A reversed range such as "5-2" counts as bad syntax and is ignored, unlike a start past the
    // end, which is well formed but unsatisfiable.
    if (!parse_u64(b, last) || last < first) return std::nullopt;
    if (last >= size) last = size == 0 ? 0 : size - 1;
  }
  // Also catches every start in an empty file, since 0 >= 0, so the placeholder value of last
  // above is not returned.
  if (first >= size) return unsatisfiable;
  return ByteRange{first, last};
}

// The slash is encoded as well, which keeps a whole path in one URL segment: "/a b" becomes
// "%2Fa%20b".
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

// Undoes percent_encode; a plus sign stays a plus sign. Any malformed escape rejects the whole
// text, and send_file answers that with 400.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be present: in "%4" the index is 0 and 0 + 2 reaches the size of 2, so it
    // is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    unsigned v = 0;  // unsigned: from_chars would take "%-1" as minus one
    auto r = std::from_chars(text.data() + i + 1, text.data() + i + 3, v, 16);
    // The end pointer is compared because "%4g" parses as 4 without an error but uses only one of
    // the two characters.
    if (r.ec != std::errc() || r.ptr != text.data() + i + 3) return std::nullopt;
    if (v == 0) return std::nullopt;  // no NUL inside a path
    out += static_cast<char>(v);
    i += 2;
  }
  return out;
}

// The scope, origin and secret are set in start before the thread exists and are only read
// afterwards, so they need no lock. The mutex guards the answering set.
struct FileServer::Shared {
  std::shared_ptr<const Scope> scope;
  std::string app_origin, secret;
  std::uint16_t port = 0;
  std::mutex mutex;
  std::set<int> answering;  // sockets being answered, shut down when the server stops

  // CORS for the app's own origin only.
  std::string cors(const support::http::Head& head) const {
    // The origin must match exactly. Without a match the response simply carries no CORS header,
    // and the browser withholds it from the asking page.
    const std::string origin = field_or_empty(head, "origin");
    if (origin.empty() || origin != app_origin) return {};
    return support::fmt("Access-Control-Allow-Origin: {}\r\nVary: Origin\r\n", app_origin);
  }
  // What needs neither the disk nor a thread: the Host, the secret, the method.
  std::optional<std::string> answer_at_once(const support::http::Head& head) const;
  bool serve(support::http::Taken& conn);
  void send_file(int fd, const support::http::Head& head, const std::atomic<bool>& stopping) const;
};

support::Result<std::unique_ptr<FileServer>> FileServer::start(std::shared_ptr<const Scope> scope,
                                                               std::string app_origin) {
  std::unique_ptr<FileServer> server(new FileServer());
  auto s = std::make_shared<Shared>();
  s->scope = std::move(scope);
  s->app_origin = std::move(app_origin);
  s->secret = random_secret();
  auto fd = support::http::listen_loopback(s->port);
  if (!fd) return support::error(support::fmt("Failed to bind the file server: {}", fd.error()));
  support::http::IntakeOptions o;
  o.limits = {.head = 32 * 1024};
  // A quarter of the descriptors (the agent endpoint may hold half): a flood
  // at either port leaves the other and the rest of the app theirs.
  o.descriptor_share = 0.25;
  // Long downloads each hold one while the page reads them.
  o.max_workers = 32;
  o.refusal = [](int status) { return answer(status); };
  // The callbacks hold their own reference to the shared state, so a worker can still use it after
  // the FileServer is gone.
  o.answer_at_once = [s](const support::http::Head& head) { return s->answer_at_once(head); };
  o.serve = [s](support::http::Taken& conn) { return s->serve(conn); };
  auto intake = support::http::Intake::open(*fd, std::move(o));
  if (!intake)
    return support::error(support::fmt("Failed to start the file server: {}", intake.error()));
  // Set only once nothing can fail any more by returning an error; the destructor takes a null
  // shared_ to mean that there is no intake or thread to stop.
  server->shared_ = s;
  server->intake_ = *intake;
  server->thread_ = std::thread([intake = *intake]() mutable {
    if (auto r = intake.run(); !r) support::log::error("desktop::file_server", r.error());
  });
  return server;
}

FileServer::~FileServer() {
  if (!shared_) return;
  intake_->stop();
  // No new connections now. Stalled sends end at once; a worker leaves the set
  // before its socket is closed, so no descriptor here belongs to anyone else.
  {
    std::lock_guard lock(shared_->mutex);
    // shutdown wakes a worker blocked in send but leaves the descriptor open; closing it here
    // would free the number while the worker still uses it.
    for (int fd : shared_->answering) ::shutdown(fd, SHUT_RDWR);
  }
  if (thread_.joinable()) thread_.join();
}

std::uint16_t FileServer::port() const { return shared_->port; }
const std::string& FileServer::secret() const { return shared_->secret; }

// For "/a/b c.mp4" the last segment is "%2Fa%2Fb%20c.mp4", which send_file decodes back to the
// same path.
std::string FileServer::url_for(const std::filesystem::path& path) const {
  return support::fmt("http://127.0.0.1:{}/{}/{}", shared_->port, shared_->secret,
                      percent_encode(path.string()));
}

// A returned text is the full response; nullopt means that the request needs the file and goes on
// to serve. Host and secret come before the method, so a preflight must carry the secret in its
// URL too.
std::optional<std::string> FileServer::Shared::answer_at_once(
    const support::http::Head& head) const {
  const std::string extra = cors(head);
  if (field_or_empty(head, "host") != support::fmt("127.0.0.1:{}", port)) return answer(403, extra);
  // "/<secret>/<encoded path>"
  const std::string prefix = "/" + secret + "/";
  // The length test comes first because the comparison reads prefix.size() bytes. CRYPTO_memcmp
  // takes the same time wherever the first difference lies, so timing does not reveal how much of
  // the secret matched.
  if (head.path.size() < prefix.size() ||
      CRYPTO_memcmp(head.path.data(), prefix.data(), prefix.size()) != 0)
    return answer(403, extra);
  // A preflight reply has to name Range, or the browser would refuse to send that header from the
  // page when it asks for permission first.
  if (head.method == "OPTIONS") {
    return answer(204, extra +
                           "Access-Control-Allow-Methods: GET, HEAD\r\nAccess-Control-Allow-"
                           "Headers: Range\r\nAccess-Control-Max-Age: 600\r\n");
  }
  if (head.method != "GET" && head.method != "HEAD")
    return answer(405, extra + "Allow: GET, HEAD, OPTIONS\r\n");
  return std::nullopt;
}

bool FileServer::Shared::serve(support::http::Taken& conn) {
  {
    std::lock_guard lock(mutex);
    // Testing the flag and joining the set under one lock leaves no gap for the destructor: a
    // socket is in the set when it walks it, or its worker tests the flag after that walk.
    if (conn.stopping) return false;
    answering.insert(conn.fd);
  }
  // Blocking from here, and a client that stops reading must not hold the
  // process at exit.
  ::fcntl(conn.fd, F_SETFL, ::fcntl(conn.fd, F_GETFL) & ~O_NONBLOCK);
  // A send that moves nothing for ten seconds fails, send_all returns false, and the worker is
  // free again.
  timeval timeout{10, 0};
  ::setsockopt(conn.fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  send_file(conn.fd, conn.reader.head(), conn.stopping);
  // The lock is not held during send_file, so transfers run side by side and the destructor can
  // reach the set while they do.
  std::lock_guard lock(mutex);
  answering.erase(conn.fd);
  return false;
}

// Relies on answer_at_once having checked the prefix of the path. Refusals go out through respond
// until the file is accepted; after the 200 or 206 head is sent, a failure can only cut the
// connection short.
void FileServer::Shared::send_file(int fd, const support::http::Head& head,
                                   const std::atomic<bool>& stopping) const {
  const std::string head_extra = cors(head);
  auto respond = [&](int status, const std::string& headers = {}) {
    const std::string text = answer(status, head_extra + headers);
    send_all(fd, text.data(), text.size());
  };
  std::string_view target(head.path);
  // Skips the slash, the 32-digit secret and the next slash, 34 characters in all. The prefix
  // holds no '#', so cutting at one cannot leave less than that.
  target = target.substr(0, target.find('#')).substr(secret.size() + 2);
  auto decoded = percent_decode(target);
  if (!decoded) return respond(400);
  const std::filesystem::path path(*decoded);
  if (!path.is_absolute() || !scope->allows(path)) return respond(403);
  // Non-blocking: opening a named pipe must not wait for a writer.
  int file = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // ENXIO, ENODEV: a socket or a device without a driver, not a file either.
  if (file < 0) return respond(errno == ENOENT || errno == ENXIO || errno == ENODEV ? 404 : 403);
  // Closes the file on each of the returns below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{file};
  struct stat st {};
  // Asks about the open descriptor, not the path, so the answer and the size belong to the file
  // that will be read. Directories and pipes open without error and are turned away here.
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
  if (const std::string range_field = field_or_empty(head, "range"); !range_field.empty()) {
    // A header that parse_range ignores leaves the status at 200 and the bounds on the whole file.
    if (auto range = parse_range(range_field, size)) {
      if (range->first > range->last)
        return respond(416, support::fmt("Content-Range: bytes */{}\r\n", size));
      first = range->first;
      last = range->last;
      status = 206;
      headers += support::fmt("Content-Range: bytes {}-{}/{}\r\n", first, last, size);
    }
  }
  // Both ends are inclusive, so 0 to 99 is 100 bytes. An empty file has first and last at 0 and
  // would count as one byte without the special case.
  const std::uint64_t length = size == 0 ? 0 : last - first + 1;
  std::string text =
      support::fmt("HTTP/1.1 {} {}\r\nConnection: close\r\n{}{}Content-Length: {}\r\n\r\n", status,
                   support::http_reason(status), head_extra, headers, length);
  // HEAD gets the same headers as GET, Content-Length included, but no body.
  if (!send_all(fd, text.data(), text.size()) || head.method == "HEAD") return;
  std::vector<char> buf(256 * 1024);
  std::uint64_t offset = first, left = length;
  // The stop flag is looked at between blocks of up to 256 KiB.
  while (left > 0 && !stopping) {
    ssize_t n = ::pread(file, buf.data(), std::min<std::uint64_t>(left, buf.size()),
                        static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 means that the file shrank after fstat; the loop ends, and the client sees fewer
    // bytes than Content-Length announced.
    if (n <= 0 || !send_all(fd, buf.data(), static_cast<size_t>(n))) break;
    offset += static_cast<std::uint64_t>(n);
    left -= static_cast<std::uint64_t>(n);
  }
}

}  // namespace desktop
