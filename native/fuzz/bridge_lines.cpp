// The bridge's handling of one input line against any answer of the endpoint:
// the input is the line, a NUL byte, a status byte and the answer's body. The
// output is nothing or exactly one line of JSON, never a line break inside, and
// the answer's own document when that is JSON.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/stdio.hpp"
#include "support/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto nul = in.find('\0');
  std::string_view line = in.substr(0, nul);
  std::string_view rest = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
  static constexpr long statuses[] = {200, 202, 204, 400, 401, 403, 404, 405, 413, 500, 0};
  const long status = rest.empty() ? 200 : statuses[static_cast<unsigned char>(rest[0]) % 11];
  std::string body(rest.empty() ? rest : rest.substr(1));
  const agent::Connection conn{"http://127.0.0.1:47815/mcp", "k", 1};
  auto out = agent::stdio::answer_line(
      line, [&]() -> support::Result<agent::Connection> { return conn; },
      [&](const agent::Connection&, std::string_view) -> support::Result<agent::stdio::HttpAnswer> {
        if (status == 0) return support::error("refused");
        return agent::stdio::HttpAnswer{status, body, {}};
      });
  if (out) {
    if (out->find('\n') != std::string::npos) std::abort();
    auto written = support::json::parse(*out);
    if (!written) std::abort();
    // A JSON answer goes out as the same document.
    if (status >= 200 && status < 300)
      if (auto answer = support::json::parse(body); answer && written->value != answer->value)
        std::abort();
  }
  (void)agent::stdio::line_id(line);
  return 0;
}
