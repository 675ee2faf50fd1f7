#pragma once
// Local files for the page over loopback HTTP. WebKitGTK cannot play <video>
// from a custom scheme, so clips, covers and audio are served here instead:
// 127.0.0.1 on a free port, a random per-run secret as the first path segment of
// every URL, the Host header checked (no DNS rebinding), Range answered with 206
// or 416, files streamed from disk, CORS granted to the app's own origin only,
// and every path checked against the scope: first as asked, then again as the
// file that was actually opened (a link swapped in between changes nothing).
// Only regular files are served. Connections are taken in as the agent
// endpoint's are (support/http_intake): heads read on one thread, a share of
// the descriptors, a bounded number of threads for the answers.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "desktop/scope.hpp"
#include "support/http_intake.hpp"
#include "support/result.hpp"

namespace desktop {

struct ByteRange {
  std::uint64_t first = 0, last = 0;  // inclusive
};

// The Range header against a file of `size` bytes. nullopt: serve the whole file
// (no header, another unit, several ranges, or bad syntax, which HTTP lets us
// ignore). An unsatisfiable range gives ByteRange with first > last.
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size);

class FileServer {
 public:
  // Binds 127.0.0.1:0 and starts serving. `app_origin` is the only origin that
  // CORS admits ("montavo://localhost").
  static support::Result<std::unique_ptr<FileServer>> start(std::shared_ptr<const Scope> scope,
                                                            std::string app_origin);
  ~FileServer();

  std::uint16_t port() const;
  const std::string& secret() const;
  // "http://127.0.0.1:<port>/<secret>/<path, percent-encoded as one segment>"
  std::string url_for(const std::filesystem::path& path) const;

 private:
  struct Shared;  // owned jointly by the server and its workers
  FileServer() = default;

  std::shared_ptr<Shared> shared_;
  std::optional<support::http::Intake> intake_;
  std::thread thread_;
};

std::string percent_encode(std::string_view text);
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace desktop
