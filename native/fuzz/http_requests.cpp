// The request reader on a connection's bytes (heads, Content-Length and chunked
// bodies, pipelined requests). The first input byte picks how the rest is cut
// into reads; the same bytes read whole must give the same requests, steps and
// faults, and while a request waits for more the reader never holds more than
// its limits allow.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_request.hpp"

namespace {

using support::http::RequestReader;
using Step = RequestReader::Step;

constexpr support::http::Limits kLimits{.head = 512, .body = 2048, .framing = 128};

// Every request the bytes hold, in the reader's words, reading `cut` bytes at a time.
std::string read_all(std::string_view in, std::size_t cut) {
  std::string out;
  RequestReader reader(kLimits);
  auto report = [&](Step step) {
    const auto& h = reader.head();
    switch (step) {
      case Step::more:
        if (reader.held() > std::max(kLimits.head, kLimits.framing)) std::abort();
        return false;
      case Step::head:
        out += "head " + h.method + " " + h.path + " " + std::to_string(h.version) + " " +
               std::to_string(h.length) + (h.chunked ? " chunked" : "") +
               (h.keep_alive ? " keep" : "");
        for (const auto& [k, v] : h.fields) out += "|" + k + ":" + v;
        out += "\n";
        return false;
      case Step::done:
        if (reader.body().size() > kLimits.body) std::abort();
        if (!h.chunked && reader.body().size() != h.length) std::abort();
        out += "body " + reader.body() + "\n";
        reader = RequestReader(kLimits, reader.rest());
        return false;
      case Step::failed:
        if (reader.fault() != 400 && reader.fault() != 413 && reader.fault() != 501) std::abort();
        out += "fault " + std::to_string(reader.fault()) + "\n";
        return true;
    }
    return true;
  };
  for (std::size_t at = 0; at < in.size(); at += cut) {
    Step step = reader.put(in.substr(at, cut));
    if (report(step)) return out;
    // What is held may already finish further steps (a body after its head,
    // the next request after a body).
    while (step == Step::head || step == Step::done) {
      step = reader.put({});
      if (report(step)) return out;
    }
  }
  report(reader.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = 1 + data[0] % 16;
  if (read_all(in, cut) != read_all(in, in.size() + 1)) std::abort();
  return 0;
}
