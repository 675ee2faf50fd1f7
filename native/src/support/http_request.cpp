#include "support/http_request.hpp"

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <limits>
#include <optional>

#include "support/text.hpp"

namespace support::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

const std::string* field(const Fields& fields, std::string_view name) {
  for (const auto& [k, v] : fields)
    if (ascii_iequals(k, name)) return &v;
  return nullptr;
}

namespace {

// The comma-separated elements of a list field, white space around them dropped.
std::vector<std::string_view> list_elements(std::string_view value) {
  std::vector<std::string_view> out;
  while (true) {
    auto comma = value.find(',');
    std::string_view item = trim_ascii(value.substr(0, comma));
    if (!item.empty()) out.push_back(item);
    if (comma == std::string_view::npos) return out;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

struct RequestReader::Impl {
  Limits limits;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser;
  std::string buf;
  std::size_t pos = 0;  // buf before this is read
  std::uint64_t received = 0;
  std::size_t head_bytes = 0;  // taken for the head so far, blank lines before it included
  Head head;
  enum class State { head, body, done, failed } state = State::head;
  int fault = 0;
  // Data of the current chunk still to come; none: a size line (or the
  // trailers) comes next, after the line end of the chunk before, if any.
  std::uint64_t chunk_left = 0;
  bool chunked_before = false;
  struct OnChunk {
    Impl* d;
    void operator()(std::uint64_t size, beast::string_view, beast::error_code&) const {
      d->chunk_left = size;
      d->chunked_before = true;
    }
  } on_chunk{this};

  Step fail(int status) {
    state = State::failed;
    fault = status;
    std::string().swap(buf);
    pos = 0;
    return Step::failed;
  }

  std::size_t left() const { return buf.size() - pos; }

  // Feeds what is held (at most `n` bytes) to the parser; the error.
  beast::error_code feed(std::size_t n = std::string::npos) {
    beast::error_code ec;
    pos += parser->put(boost::asio::const_buffer(buf.data() + pos, std::min(n, left())), ec);
    return ec;
  }

  Step read_head() {
    // Blank lines before a request line are passed over.
    while (!parser->got_some() && left() > 0 && buf[pos] == '\r') {
      if (left() < 2) return Step::more;
      if (buf[pos + 1] != '\n') return fail(400);
      pos += 2;
      head_bytes += 2;
      if (head_bytes > limits.head) return fail(400);
    }
    if (left() == 0) return Step::more;
    const std::size_t before = pos;
    auto ec = feed();
    head_bytes += pos - before;
    // The parser sees only what it has not taken yet: the limit is kept here
    // for the head as a whole.
    if (ec == bhttp::error::need_more)
      return head_bytes + left() > limits.head ? fail(400) : Step::more;
    if (ec || head_bytes > limits.head) return fail(400);
    if (!parser->is_header_done()) return Step::more;
    return finish_head();
  }

  Step finish_head() {
    const auto& m = parser->get();
    head.method = std::string(m.method_string());
    head.target = std::string(m.target());
    head.version = static_cast<int>(m.version());
    for (const auto& f : m) head.fields.emplace_back(f.name_string(), f.value());
    head.keep_alive = parser->keep_alive();
    head.chunked = parser->chunked();
    if (auto n = parser->content_length(); n && !head.chunked) head.length = *n;
    const std::string* expect = field(head.fields, "expect");
    head.expect_continue = expect && ascii_iequals(*expect, "100-continue");

    std::size_t hosts = 0;
    std::vector<std::string_view> codings;
    for (const auto& [k, v] : head.fields) {
      hosts += ascii_iequals(k, "host");
      if (ascii_iequals(k, "transfer-encoding"))
        for (auto c : list_elements(v)) codings.push_back(c);
    }
    if (hosts > 1) return fail(400);
    // Only chunked framing is read; any other coding would leave the body's
    // end unknown, and HTTP/1.0 has no transfer codings at all.
    if (!codings.empty() || field(head.fields, "transfer-encoding")) {
      if (head.version < 11) return fail(400);
      if (codings.size() != 1 || !ascii_iequals(codings[0], "chunked") || !head.chunked)
        return fail(501);
    }

    std::string_view target = head.target;
    constexpr std::string_view scheme = "http://";
    if (target.size() >= scheme.size() && ascii_iequals(target.substr(0, scheme.size()), scheme)) {
      // Absolute form: its authority stands for Host.
      target.remove_prefix(scheme.size());
      const auto end = target.find_first_of("/?#");
      const std::string authority(target.substr(0, end));
      if (authority.empty()) return fail(400);
      target = end == std::string_view::npos ? std::string_view("/") : target.substr(end);
      std::erase_if(head.fields, [](const auto& f) { return ascii_iequals(f.first, "host"); });
      head.fields.emplace_back("Host", authority);
      if (target.front() != '/') head.path = "/";
    }
    head.path += std::string(target.substr(0, target.find('?')));

    parser->body_limit(limits.body);
    state = parser->is_done() ? State::done : State::body;
    return Step::head;
  }

  Step read_body() {
    // Refused before the body's room is made.
    if (head.length > limits.body) return fail(413);
    // One step of the body at a time (a chunk's size line, its data, the last
    // chunk with the trailers), so that the framing between data is measured.
    while (!parser->is_done()) {
      if (left() == 0) return Step::more;
      // A size line is judged by the limit before it is read, whether it
      // arrives whole or in pieces, and is read once it is complete and on
      // its own: the parser would look past its end for its extensions. The
      // last chunk is read with its trailer section, once that is complete
      // too: the parser, handed it again as more arrives, would take it for
      // a last chunk already begun.
      std::size_t take = std::string::npos;
      if (head.chunked && chunk_left == 0) {
        const std::size_t from = std::min(pos + (chunked_before ? 2 : 0), buf.size());
        const std::size_t end = buf.find("\r\n", from);
        if (end == std::string::npos) return left() >= limits.framing ? fail(400) : Step::more;
        if (end + 2 - pos > limits.framing) return fail(400);
        const std::size_t digits = buf.find_first_not_of("0123456789abcdefABCDEF", from);
        const bool last = digits > from && buf.find_first_not_of('0', from) >= digits;
        take = end + 2 - pos;
        if (last) {
          const std::size_t trailers_end = buf.find("\r\n\r\n", end);
          if (trailers_end == std::string::npos)
            return left() > limits.framing ? fail(400) : Step::more;
          take = trailers_end + 4 - pos;
          if (take > limits.framing) return fail(400);
        }
      }
      const std::size_t before = pos, had = parser->get().body().size();
      auto ec = feed(take);
      // Framing is handed over whole and data never waits: nothing to wait for.
      if (ec == bhttp::error::need_more) return fail(400);
      if (ec == bhttp::error::body_limit) return fail(413);
      if (ec) return fail(400);
      const std::size_t data = parser->get().body().size() - had;
      if ((pos - before) - data > limits.framing) return fail(400);
      chunk_left -= std::min<std::uint64_t>(chunk_left, data);
    }
    state = State::done;
    return Step::done;
  }
};

RequestReader::RequestReader(Limits limits, std::string carried) : impl_(std::make_unique<Impl>()) {
  impl_->limits = limits;
  impl_->parser.emplace();
  // The body's limit applies once the head has been checked: a head that is
  // refused anyway is answered for what it is. (No limit at all would compare
  // an empty optional, which every length exceeds.)
  impl_->parser->body_limit(std::numeric_limits<std::uint64_t>::max());
  impl_->parser->header_limit(static_cast<std::uint32_t>(limits.head));
  impl_->parser->eager(false);
  impl_->parser->on_chunk_header(impl_->on_chunk);
  impl_->received = carried.size();
  impl_->buf = std::move(carried);
}

RequestReader::~RequestReader() = default;
RequestReader::RequestReader(RequestReader&&) noexcept = default;
RequestReader& RequestReader::operator=(RequestReader&&) noexcept = default;

RequestReader::Step RequestReader::put(std::string_view bytes) {
  Impl& d = *impl_;
  if (d.state == Impl::State::failed) return Step::failed;
  if (!bytes.empty()) {
    // What was read is let go of before more is kept.
    if (d.pos > 0) {
      d.buf.erase(0, d.pos);
      d.pos = 0;
    }
    d.buf.append(bytes);
    d.received += bytes.size();
  }
  switch (d.state) {
    case Impl::State::head:
      return d.read_head();
    case Impl::State::body:
      return d.read_body();
    case Impl::State::done:
      return Step::done;
    case Impl::State::failed:
      break;
  }
  return Step::failed;
}

RequestReader::Step RequestReader::end() {
  Impl& d = *impl_;
  if (d.state == Impl::State::done) return Step::done;
  if (d.state == Impl::State::head && !d.parser->got_some() && d.left() == 0) return Step::more;
  return d.fail(400);
}

const Head& RequestReader::head() const { return impl_->head; }
std::string& RequestReader::body() { return impl_->parser->get().body(); }

std::string RequestReader::rest() {
  Impl& d = *impl_;
  std::string out = d.buf.substr(d.pos);
  d.buf.clear();
  d.pos = 0;
  return out;
}

int RequestReader::fault() const { return impl_->fault; }
std::uint64_t RequestReader::received() const { return impl_->received; }
std::size_t RequestReader::held() const { return impl_->left(); }

}  // namespace support::http
