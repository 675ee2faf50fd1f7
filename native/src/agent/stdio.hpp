#pragma once
// The standard input/output bridge ("--mcp-stdio"): one JSON-RPC message per
// input line, posted to the running editor's endpoint (found through its
// connection file), each reply written as one output line. One thread, one
// request at a time, nothing but protocol lines on standard output.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/mod.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace agent::stdio {

// Reads lines until end of input; answers the exit status (0).
int run();
// The same over given streams (tests, fuzzing).
int run(std::FILE* in, std::FILE* out);

// The connection file of the running editor, checked: all three members, a
// loopback "/mcp" URL and a live Montavo pid. Failures are the bridge's texts.
support::Result<Connection> connection();
// The same for a given file.
support::Result<Connection> connection_at(const std::filesystem::path& file);
// Parses the file's text: "Unreadable agent connection file: {}".
support::Result<Connection> parse_connection(std::string_view text);
// Whether `url` is http://127.0.0.1:<port>/mcp or http://localhost:<port>/mcp.
bool loopback_url(std::string_view url);

// Of the candidates, the one modified last (a later one wins ties); the first
// when none can be read.
std::filesystem::path newest(const std::vector<std::filesystem::path>& candidates);

support::json::Value rpc_error(support::json::Value id, std::string_view message);

// The id of a line, when it is JSON with an "id" member.
std::optional<support::json::Value> line_id(std::string_view line);

// What posting one line produced; the transport is injectable for tests and fuzzing.
struct HttpAnswer {
  long status = 0;
  std::string body;
  std::optional<std::string> body_error;  // the body broke off after the status
};
using Post = std::function<support::Result<HttpAnswer>(const Connection& c, std::string_view line)>;
// The output for one line (without its line feed), or none.
std::optional<std::string> answer_line(std::string_view line,
                                       const std::function<support::Result<Connection>()>& find,
                                       const Post& post);

}  // namespace agent::stdio
