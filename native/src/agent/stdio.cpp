/*
 * Carries JSON-RPC lines from stdin to the editor's HTTP endpoint and the answers back to stdout.
 * run reads a line; answer_line finds the connection, posts the line and yields the line to print,
 * or nothing. The connection file is read again for each line that isn't blank, so an editor
 * restarted with another port or token is found without restarting this process. Failures become
 * JSON-RPC errors under the line's own id. One line is finished before the next is read, so
 * answers keep the order of the requests.
 */
#include "agent/stdio.hpp"

#include <curl/curl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "../server.hpp"  // the product web client: reason phrases
#include "support/atomic_file.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace agent::stdio {

namespace fs = std::filesystem;
namespace json = support::json;

namespace {

constexpr std::string_view kNotRunning =
    "Montavo isn't running with Agent Mode on. Open Montavo and turn on Agent Mode, then try again.";
constexpr std::string_view kUnreachable = "Can't reach Montavo. Is it open with Agent Mode on?";

// libcurl calls this for each piece of the body; returning anything but the full byte count would
// abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One client for the whole run, so that the connection is kept and reused.
class Http {
 public:
  Http() : curl_(curl_easy_init()) {}
  ~Http() {
    if (curl_) curl_easy_cleanup(curl_);
  }
  // The handle has one owner; a copy would clean it up twice.
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;

  support::Result<HttpAnswer> post(const Connection& c, std::string_view line) {
    if (!curl_) return support::error("no HTTP client");
    // Drops the options of the previous post, among them the pointer to its finished answer, but
    // keeps the open connection.
    curl_easy_reset(curl_);
    HttpAnswer answer;
    std::string auth = "authorization: Bearer " + c.token;
    struct curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, auth.c_str());
    headers = curl_slist_append(headers, "content-type: application/json");
    headers = curl_slist_append(headers, "accept: application/json, text/event-stream");
    // An empty Expect stops libcurl from adding "Expect: 100-continue" to larger bodies and
    // waiting for the go-ahead.
    headers = curl_slist_append(headers, "Expect:");
    // libcurl doesn't copy the list, so it has to live until the transfer is over.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> own(headers, curl_slist_free_all);
    curl_easy_setopt(curl_, CURLOPT_URL, c.url.c_str());
    // The editor is on this machine: no proxy from the environment, no redirects.
    curl_easy_setopt(curl_, CURLOPT_PROXY, "");
    curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl_, CURLOPT_POST, 1L);
    // Not copied either, and not zero-terminated, hence the explicit size below.
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, line.data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(line.size()));
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &answer.body);
    CURLcode rc = curl_easy_perform(curl_);
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    // Status 0 means no response came at all. Once a status is known, a later failure matters only
    // for 2xx, whose body is passed on; a 401 cut short is still reported as 401.
    if (rc != CURLE_OK && status == 0) return support::error(curl_easy_strerror(rc));
    answer.status = status;
    if (rc != CURLE_OK && status >= 200 && status < 300)
      answer.body_error = curl_easy_strerror(rc);
    return answer;
  }

 private:
  CURL* curl_;
};

bool read_line(std::FILE* in, std::string& line) {
  char* buf = nullptr;
  std::size_t cap = 0;
  // getline allocates the buffer, which must be freed even when it fails. A last line without a
  // newline still counts as a line.
  ssize_t n = ::getline(&buf, &cap, in);
  if (n < 0) {
    std::free(buf);
    return false;
  }
  line.assign(buf, static_cast<std::size_t>(n));
  std::free(buf);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace

json::Value rpc_error(json::Value id, std::string_view message) {
  json::Value v = json::Value::object();
  v["error"] = {{"code", -32000}, {"message", std::string(message)}};
  v["id"] = std::move(id);
  v["jsonrpc"] = "2.0";
  return v;
}

// Decides where the bearer token may be sent: the two loopback hosts, an explicit port and exactly
// "/mcp".
bool loopback_url(std::string_view url) {
  for (std::string_view host : {"http://127.0.0.1:", "http://localhost:"}) {
    if (!url.starts_with(host)) continue;
    std::string_view rest = url.substr(host.size());
    std::size_t digits = 0;
    unsigned long port = 0;
    // Stops after five digits, so port can't overflow; a sixth digit stays in rest and fails the
    // comparison with "/mcp".
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && digits < 5)
      port = port * 10 + static_cast<unsigned long>(rest[digits++] - '0');
    // digits == 0 is tested first, so rest[0] is not read from an empty rest.
    if (digits == 0 || port == 0 || port > 65535 || (rest[0] == '0')) return false;
    return rest.substr(digits) == "/mcp";
  }
  return false;
}

support::Result<Connection> parse_connection(std::string_view text) {
  auto c = json::read_text<Connection>(text);
  if (!c) return support::error(support::fmt("Unreadable agent connection file: {}", c.error()));
  if (!loopback_url(c->url))
    return support::error("Unreadable agent connection file: url is not a loopback address");
  return c;
}

support::Result<Connection> connection_at(const fs::path& file) {
  auto text = support::read_file(file);
  if (!text) return support::error(std::string(kNotRunning));
  auto c = MONTAVO_TRY(parse_connection(*text));
  // A file left behind by an editor that ended without removing it.
  if (!is_live_montavo(static_cast<pid_t>(c.pid))) return support::error(std::string(kNotRunning));
  return c;
}

// Files whose time can't be read are passed over, and a tie goes to the later candidate: times 10,
// 12, 12 give the third. If none is readable the first is returned, so that reading it yields the
// usual error.
fs::path newest(const std::vector<fs::path>& candidates) {
  std::optional<fs::path> best;
  fs::file_time_type best_time{};
  for (const auto& c : candidates) {
    std::error_code ec;
    auto t = fs::last_write_time(c, ec);
    if (ec) continue;
    if (!best || t >= best_time) {
      best = c;
      best_time = t;
    }
  }
  if (best) return *best;
  return candidates.empty() ? fs::path() : candidates.front();
}

support::Result<Connection> connection() {
  auto dir = support::paths::app_data_dir();
  if (!dir) return support::error("No app data folder.");
  return connection_at(newest({*dir / "agent_connection.json"}));
}

// Gives the id under which a failure is reported. Unparsable lines and batch arrays have none, so
// their failures print nothing.
std::optional<json::Value> line_id(std::string_view line) {
  auto doc = json::parse(line);
  if (!doc || !doc->value.is_object()) return std::nullopt;
  auto it = doc->value.find("id");
  if (it == doc->value.end()) return std::nullopt;
  if (const std::string* digits = doc->exact_integers->text_of(doc->value, "id"))
    return json::exact_integer(*digits);
  return *it;
}

std::optional<std::string> answer_line(std::string_view line,
                                       const std::function<support::Result<Connection>()>& find,
                                       const Post& post) {
  if (support::trim_white(line).empty()) return std::nullopt;
  const auto id = line_id(line);
  auto fail = [&](std::string_view message) -> std::optional<std::string> {
    if (!id) return std::nullopt;
    return json::write_value(rpc_error(*id, message));
  };
  auto c = find();
  if (!c) return fail(c.error());
  auto r = post(*c, line);
  if (!r) return fail(kUnreachable);
  // Comes before the body is looked at: a 202 carries no JSON to pass on.
  if (r->status == 202) return std::nullopt;
  if (r->status < 200 || r->status > 299)
    return fail(support::fmt("Montavo answered {} {}.", r->status, ::server::reason_phrase(r->status)));
  if (r->body_error) return fail(support::fmt("Bad answer from Montavo: {}", *r->body_error));
  // Passed on as it came, every number digit for digit; only made one line.
  auto answer = json::one_line(r->body);
  if (!answer) return fail(support::fmt("Bad answer from Montavo: {}", answer.error()));
  return std::move(*answer);
}

int run(std::FILE* in, std::FILE* out) {
  Http http;
  Post post = [&http](const Connection& c, std::string_view line) { return http.post(c, line); };
  std::string line;
  while (read_line(in, line)) {
    // Input that isn't UTF-8 ends the whole run, not just this line.
    if (!support::is_utf8(line)) break;
    auto answer = answer_line(line, [] { return connection(); }, post);
    if (!answer) continue;
    // The newline marks the end of the message, and the flush sends it at once; in a pipe's buffer
    // it would leave the client waiting.
    answer->push_back('\n');
    (void)std::fwrite(answer->data(), 1, answer->size(), out);
    (void)std::fflush(out);
  }
  return 0;
}

int run() {
  // Must precede the first handle. run creates and destroys its Http inside the call, so none is
  // left at the cleanup.
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    // Goes to stderr because stdout carries only protocol lines.
    std::fputs("montavo-mcp: couldn't start the HTTP client\n", stderr);
    return 0;
  }
  int status = run(stdin, stdout);
  curl_global_cleanup();
  return status;
}

}  // namespace agent::stdio
