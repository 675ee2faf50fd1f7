#pragma once
// The MCP endpoint: POST "/mcp" on 127.0.0.1, JSON-RPC 2.0, bearer key; and the
// MCP methods behind it (dispatch).
//
// The tool catalogue and dispatcher reach dispatch through a ToolTable
// registered as managed state of the application (install_tools); without one
// the catalogue is empty and every tool name is unknown.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/http_request.hpp"
#include "support/json.hpp"
#include "support/managed_state.hpp"
#include "support/result.hpp"

namespace commands {
class AppHandle;
}

namespace agent {
class Shutdown;
}

namespace agent::server {

// What "tools/list" and "tools/call" use of the tool table.
struct ToolTable {
  // The catalogue: one {name, description, inputSchema} object per tool, in table order.
  std::function<std::vector<support::json::Value>()> definitions;
  // Whether a tool of exactly this name exists.
  std::function<bool(std::string_view name)> exists;
  // Runs the tool (blocking; may wait for the window): the MCP result object
  // ({content, isError: false}, as ToolOutput::into_result builds it), or the
  // error text for the assistant.
  std::function<support::Result<support::json::Value>(commands::AppHandle& app,
                                                      const std::string& name,
                                                      support::json::Value args)>
      call;
};

// Registers the table for `state` (once; a second registration is ignored).
bool install_tools(support::ManagedState& state, ToolTable table);

inline constexpr std::size_t kBodyLimit = 2 * 1024 * 1024;
inline constexpr std::string_view kProtocolRevisions[] = {"2025-06-18", "2025-03-26",
                                                          "2024-11-05"};

struct Ctx {
  commands::AppHandle* app = nullptr;
  std::uint16_t port = 0;  // the bound port, for the Host check
};

struct Response {
  int status = 200;
  std::string content_type;  // empty: none
  std::string body;
};

// The refusal a request gets from its head alone (a browser's Origin, a foreign
// Host, no or a wrong key); none when it may go on to its body.
std::optional<Response> refuse_head(const Ctx& ctx, const support::http::Fields& headers);
// The answer to a body over kBodyLimit.
Response too_large();
// One POST to "/mcp", body already read: refuse_head, then the body.
Response handle(const Ctx& ctx, const support::http::Fields& headers, std::string_view body);
// "Bearer <key>" exactly, compared in constant time.
bool authorized(const support::http::Fields& headers, std::string_view key);

support::json::Value ok(support::json::Value id, support::json::Value result);
support::json::Value error(support::json::Value id, std::int64_t code, std::string_view message);

// One JSON-RPC message; none when no reply is due. Blocks for tool calls.
std::optional<support::json::Value> dispatch(commands::AppHandle& app,
                                             const support::json::Value& message);

// A listener bound to 127.0.0.1 and not yet serving.
class Listener {
 public:
  ~Listener();
  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  std::uint16_t port() const;

  struct Impl;

 private:
  friend support::Result<Listener> bind(std::uint16_t port);
  friend support::Result<std::shared_ptr<Shutdown>> spawn(commands::AppHandle& app,
                                                          Listener listener);
  explicit Listener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Binds 127.0.0.1:port (0: a port the system picks). The error is the system's text.
support::Result<Listener> bind(std::uint16_t port);

// Starts serving `listener` on a thread of its own and returns at once; the
// answer stops it when fired or dropped. Fails with the system's text when the
// serving cannot be set up (no descriptor or thread to be had). Heads are read
// by that thread for all connections together, each within a deadline; only a
// request that has shown the key gets a thread of its own for its body and its
// answer, so long tool calls never hold up other connections and keyless ones
// hold no thread.
support::Result<std::shared_ptr<Shutdown>> spawn(commands::AppHandle& app, Listener listener);

}  // namespace agent::server
