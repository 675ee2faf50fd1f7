/*
 * Turns one POST, its body already read, into a Response: handle checks head, size and encoding,
 * parses the JSON and passes each message to dispatch. dispatch picks the method and gives back a
 * reply object, or nothing when no reply is due, which handle answers with a bare 202. The tools
 * are reached through the ToolTable that install_tools puts into the application's managed state;
 * it is looked up at each listing or call. The token and the marks of activity belong to the
 * AgentState behind state_of.
 */
#include "agent/server.hpp"

#include "agent/mod.hpp"
#include "commands/table.hpp"
#include "lib/config.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace agent::server {

namespace json = support::json;

namespace {

constexpr const char* kJson = "application/json";
constexpr const char* kText = "text/plain; charset=utf-8";

// Sent in the answer to initialize. The tool names in it are plain text, so a tool renamed in the
// table must be renamed here too.
constexpr std::string_view kInstructions =
    "Montavo is a video editor for mass content production: it makes many short clips from "
    "sections (hooks, bodies, endings), rendering every combination of one clip per section. "
    "Work on the open project: call get_state first (list_projects / open_project / new_project "
    "if none is open). To use a long recording, call analyze_media to read what is said and "
    "when, then split_recording with parts addressed by take id or by text (from_text / "
    "to_text). Before rendering, call estimate, show the user the number of videos and get "
    "their yes, then call generate with the confirm_token from estimate. Every change you make "
    "shows on the user's board and can be undone with the undo tool.";

Response text(int status, std::string body) { return {status, kText, std::move(body)}; }
Response json_reply(const json::Value& v) { return {200, kJson, json::write_value(v)}; }
Response accepted() { return {202, "", ""}; }

// The decoder's description of the first fault, in the words of the usual
// UTF-8 decoders.
std::string utf8_fault(std::string_view body) {
  // The body must be one that is_utf8 turned down: the walk then stops before the end and body[i]
  // exists.
  std::size_t i = 0;
  while (i < body.size()) {
    std::size_t n = support::utf8_sequence(body.substr(i));
    if (n == 0) break;
    i += n;
  }
  // A sequence cut short by the end of the body.
  auto lead = static_cast<unsigned char>(body[i]);
  // After "ab", a final E2 82 wants 3 bytes and has 2, so it is incomplete from index 2; a final
  // E2 41 is invalid, since 41 is no continuation byte.
  std::size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (want && body.size() - i < want) {
    bool prefix = true;
    for (std::size_t k = i + 1; k < body.size(); ++k)
      prefix = prefix && (static_cast<unsigned char>(body[k]) & 0xC0) == 0x80;
    if (prefix) return support::fmt("incomplete utf-8 byte sequence from index {}", i);
  }
  return support::fmt("invalid utf-8 sequence of 1 bytes from index {}", i);
}

bool host_ok(const std::string* host, std::uint16_t port) {
  if (!host) return false;
  const std::string p = std::to_string(port);
  // The port is part of the match: a bare "localhost" is refused.
  return *host == "127.0.0.1:" + p || support::ascii_iequals(*host, "localhost:" + p);
}

// A tool's failure travels inside a successful result, where the assistant can read it; an unknown
// tool name gets a JSON-RPC error instead.
json::Value tool_failure(std::string_view message) {
  json::Value item = json::Value::object();
  item["text"] = std::string(message);
  item["type"] = "text";
  json::Value result = json::Value::object();
  result["content"] = json::Value::array({std::move(item)});
  result["isError"] = true;
  return result;
}

json::Value initialize(commands::AppHandle& app, const json::Value& params) {
  AgentState& state = state_of(app);
  const json::Value* name = nullptr;
  if (params.is_object()) {
    auto info = params.find("clientInfo");
    if (info != params.end() && info->is_object()) {
      auto n = info->find("name");
      if (n != info->end() && n->is_string()) name = &*n;
    }
  }
  if (name) {
    remember_client(app, name->get<std::string>());
    state.saw_client(name->get<std::string>());
  } else {
    state.saw_client(std::nullopt);
  }
  // A listed revision is echoed, so "2025-03-26" gets itself; an unlisted or missing one gets the
  // first entry, "2025-06-18".
  std::string revision(kProtocolRevisions[0]);
  if (params.is_object()) {
    auto v = params.find("protocolVersion");
    if (v != params.end() && v->is_string())
      for (auto r : kProtocolRevisions)
        if (v->get_ref<const std::string&>() == r) revision = r;
  }
  json::Value result = json::Value::object();
  result["capabilities"] = {{"tools", {{"listChanged", false}}}};
  result["instructions"] = std::string(kInstructions);
  result["protocolVersion"] = revision;
  result["serverInfo"] = {
      {"name", "montavo"}, {"title", "Montavo"}, {"version", lib::config::app().identity.version}};
  return result;
}

// A missing or non-string name stays empty and goes through the same lookup; missing arguments
// become {}, while given ones are passed on whatever their type.
json::Value tools_call(commands::AppHandle& app, const json::Value& id, const json::Value& params) {
  std::string name;
  json::Value args = json::Value::object();
  if (params.is_object()) {
    auto n = params.find("name");
    if (n != params.end() && n->is_string()) name = n->get<std::string>();
    auto a = params.find("arguments");
    if (a != params.end()) args = *a;
  }
  // exists is tested before use because calling an empty std::function throws.
  auto table = app.state().try_get<ToolTable>();
  if (!table || !table->exists || !table->exists(name))
    return error(id, -32602, support::fmt("Unknown tool: {}", name));
  // Comes after the lookup, so unknown names are not marked as calls.
  state_of(app).saw_call();
  auto out = table->call(app, name, std::move(args));
  return ok(id, out ? std::move(out).value() : tool_failure(out.error()));
}

}  // namespace

bool install_tools(support::ManagedState& state, ToolTable table) {
  return state.manage(std::make_shared<ToolTable>(std::move(table)));
}

json::Value ok(json::Value id, json::Value result) {
  json::Value v = json::Value::object();
  v["id"] = std::move(id);
  v["jsonrpc"] = "2.0";
  v["result"] = std::move(result);
  return v;
}

json::Value error(json::Value id, std::int64_t code, std::string_view message) {
  json::Value v = json::Value::object();
  v["error"] = {{"code", code}, {"message", std::string(message)}};
  v["id"] = std::move(id);
  v["jsonrpc"] = "2.0";
  return v;
}

bool authorized(const support::http::Fields& headers, std::string_view key) {
  const std::string* value = support::http::field(headers, "authorization");
  if (!value || key.empty()) return false;
  for (char c : *value)
    if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return false;
  constexpr std::string_view scheme = "Bearer ";
  // Settles length and scheme first, so that the loop below stays in range: a key of 32 characters
  // needs a value of 39. The scheme is case-sensitive.
  if (value->size() != key.size() + scheme.size() || !value->starts_with(scheme)) return false;
  // Gathers the differing bits of all pairs without leaving early, so the time taken doesn't show
  // where the first mismatch lies.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < key.size(); ++i)
    diff |= static_cast<unsigned char>((*value)[scheme.size() + i] ^ key[i]);
  return diff == 0;
}

std::optional<json::Value> dispatch(commands::AppHandle& app, const json::Value& message) {
  if (!message.is_object()) return std::nullopt;
  auto m = message.find("method");
  if (m == message.end() || !m->is_string()) return std::nullopt;
  auto i = message.find("id");
  // Without an id the message is a notification: no reply, and nothing runs, even for tools/call.
  // An id of null counts as present and is answered.
  if (i == message.end()) return std::nullopt;
  const std::string& method = m->get_ref<const std::string&>();
  const json::Value& id = *i;
  auto p = message.find("params");
  const json::Value params = p == message.end() ? json::Value() : *p;

  if (method == "initialize") return ok(id, initialize(app, params));
  if (method == "ping") return ok(id, json::Value::object());
  if (method == "tools/list") {
    json::Value tools = json::Value::array();
    if (auto table = app.state().try_get<ToolTable>(); table && table->definitions)
      for (auto& d : table->definitions()) tools.push_back(std::move(d));
    return ok(id, {{"tools", std::move(tools)}});
  }
  if (method == "tools/call") return tools_call(app, id, params);
  // Empty lists rather than "Method not found", although initialize announces tools alone.
  if (method == "prompts/list") return ok(id, {{"prompts", json::Value::array()}});
  if (method == "resources/list") return ok(id, {{"resources", json::Value::array()}});
  return error(id, -32601, support::fmt("Method not found: {}", method));
}

std::optional<Response> refuse_head(const Ctx& ctx, const support::http::Fields& headers) {
  // The mere presence of Origin refuses, whatever its value and even with the right key.
  if (support::http::field(headers, "origin"))
    return text(403, "Browser requests are not accepted.");
  // Against DNS rebinding: a page served from a name that points here.
  if (!host_ok(support::http::field(headers, "host"), ctx.port))
    return text(403, "Wrong Host header.");
  if (!authorized(headers, state_of(*ctx.app).token()))
    return text(401, "Missing or wrong bearer token.");
  return std::nullopt;
}

Response too_large() {
  return text(413, "Failed to buffer the request body: length limit exceeded");
}

Response handle(const Ctx& ctx, const support::http::Fields& headers, std::string_view body) {
  if (auto refused = refuse_head(ctx, headers)) return std::move(*refused);
  if (body.size() > kBodyLimit) return too_large();
  if (!support::is_utf8(body))
    return text(400, "Request body didn't contain valid UTF-8: " + utf8_fault(body));
  AgentState& state = state_of(*ctx.app);
  // Marked after the refusals above, so only admitted requests count, including those whose JSON
  // then fails to parse.
  state.saw_request();

  auto doc = json::parse(body);
  if (!doc) return json_reply(error(nullptr, -32700, support::fmt("Parse error: {}", doc.error())));
  json::Value& value = doc->value;
  // Ids beyond 64 bits go back digit for digit.
  auto keep_exact_id = [&](json::Value& message) {
    // Must run before dispatch, which copies the id into its reply. An id such as
    // 18446744073709551616 (2^64) fits no 64-bit integer, so its digits are put back from the
    // source text.
    if (const std::string* digits = doc->exact_integers->text_of(message, "id"))
      message["id"] = json::exact_integer(*digits);
  };
  if (value.is_array()) {
    for (auto& message : value) keep_exact_id(message);
    json::Value replies = json::Value::array();
    // A batch runs in order, one message at a time, and is answered as a whole: two requests and a
    // notification give an array of two, notifications alone give 202.
    for (const auto& message : value)
      if (auto r = dispatch(*ctx.app, message)) replies.push_back(std::move(*r));
    if (replies.empty()) return accepted();
    return json_reply(replies);
  }
  keep_exact_id(value);
  if (auto r = dispatch(*ctx.app, value)) return json_reply(*r);
  return accepted();
}

}  // namespace agent::server
