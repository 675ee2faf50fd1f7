#pragma once
// HTTP/1.x requests read from a connection's bytes, one request at a time, with
// the framing of Boost.Beast's request parser: the product's one reading of
// request lines, fields, Content-Length and chunked bodies. It does no I/O; the
// caller feeds it what it received and decides between the head and the body.
//
//   support::http::RequestReader reader(limits);
//   switch (reader.put(received)) { case Step::head: ...check reader.head()...
//                                   then go on: reader.put(more) until Step::done }
//
// Memory stays bounded while a request arrives: the head by its limit, the body
// by its limit, and what lies between body bytes (a chunk's size line with its
// extensions, the trailer section) by the framing limit; nothing already read
// is kept twice.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support::http {

// Field names as received (compare them without regard to case), in order.
using Fields = std::vector<std::pair<std::string, std::string>>;

struct Limits {
  std::size_t head = 8 * 1024;  // request line and fields, blank lines before them included
  std::size_t body = 2 * 1024 * 1024;
  std::size_t framing = 8 * 1024;  // one chunk's size line, or the trailer section
};

struct Head {
  std::string method;
  std::string target;  // as sent
  // The target's path without its query; of an absolute-form target
  // ("http://host/path") its path, whose authority then stands for Host.
  std::string path;
  int version = 11;  // 10 or 11
  Fields fields;     // the head's fields (trailers are not added)
  bool keep_alive = false;
  bool chunked = false;
  bool expect_continue = false;
  std::uint64_t length = 0;  // Content-Length; 0 when chunked or absent
};

// The first value of a field, or null.
const std::string* field(const Fields& fields, std::string_view name);

class RequestReader {
 public:
  enum class Step {
    more,    // give it more bytes
    head,    // the head is complete and sound (once); later puts read the body
    done,    // the request is complete: body() and rest()
    failed,  // not a request to answer: fault() is its status (400, 413 or 501)
  };

  // `carried`: bytes received after the previous request on the connection.
  explicit RequestReader(Limits limits = {}, std::string carried = {});
  ~RequestReader();
  RequestReader(RequestReader&&) noexcept;
  RequestReader& operator=(RequestReader&&) noexcept;

  // Takes what the connection received (possibly nothing, to read on in what
  // is held) and reads as far as it allows.
  Step put(std::string_view bytes);
  // The connection ended: Step::more when no byte of a request had come.
  Step end();

  const Head& head() const;
  std::string& body();
  // What came after the finished request (the next one, pipelined).
  std::string rest();
  int fault() const;
  // Bytes of this request received so far, blank lines before it included.
  std::uint64_t received() const;
  // Bytes held that are neither head nor body yet.
  std::size_t held() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace support::http
