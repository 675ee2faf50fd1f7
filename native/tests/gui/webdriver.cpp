/*
 * Drives the app from a test with JSON over HTTP: it starts a WebKitWebDriver child on a local
 * port, opens a session there and sends further actions as blocking requests under that session's
 * id. The id is the state that counts: while it is empty there is no session, which ends or
 * repeats the start-up attempts and makes end() do nothing. http() reports a failure as plain data
 * and command() turns it into an exception. Session creation and find() read the reply themselves,
 * because a refusal there is an answer they handle.
 */
#include "webdriver.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/ports.hpp"
#include "support/base64.hpp"

namespace gui {

// A request that gets no answer leaves status at 0, so callers that compare with 200 cover a dead
// driver and an error reply alike.
HttpReply http(const std::string& method, const std::string& url, const std::string& body,
               std::vector<std::string> headers) {
  HttpReply r;
  CURL* c = curl_easy_init();
  curl_slist* list = nullptr;
  headers.push_back("Content-Type: application/json");
  // curl copies each header string, but the list itself must live until the transfer is over.
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  // curl keeps only the pointer; body is the caller's and outlives the transfer. Other methods
  // send no body.
  if (method == "POST") curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 240L);  // beyond the script time-out
  // The plus turns the lambda into the plain function pointer a variadic call needs. curl passes 1
  // as the size, so n is the byte count; returning less than n would abort the transfer.
  curl_easy_setopt(
      c, CURLOPT_WRITEFUNCTION, +[](char* d, size_t, size_t n, void* u) {
        static_cast<std::string*>(u)->append(d, n);
        return n;
      });
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return r;
}

// The condition is asked at least once, even with a time-out of zero, and once more at the end, so
// a success during the last sleep still counts. A slow check can overrun the limit.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

using test_common::free_port;

// A port from free_port() may be taken by another suite's driver before ours
// binds it; ours then exits, and without this check the test would drive the
// other one and lose its session when that suite ends.
bool listens_on(int pid, int port) {
  // Works in two steps: collect the inodes of sockets listening on the port, then see whether one
  // of the process's descriptors links to such a socket.
  std::vector<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream row(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      if (!(row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode))
        continue;
      // The address is hexadecimal, as in 0100007F:1F90; the part after the colon is the port,
      // here 8080.
      const auto colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port)
        inodes.push_back("socket:[" + inode + "]");
    }
  }
  // With an error code, a process that has gone gives an empty listing and the answer false
  // instead of an exception.
  std::error_code ec;
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    // A descriptor may close between the listing and this read; it is then skipped.
    std::error_code link_ec;
    const auto target = std::filesystem::read_symlink(fd.path(), link_ec).string();
    if (!link_ec && std::find(inodes.begin(), inodes.end(), target) != inodes.end()) return true;
  }
  return false;
}

namespace {

// Starts WebKitWebDriver on a free port and waits until it answers there itself.
// A driver that lost its port to another suite's exits; it is started again on
// another port.
bool start_driver(Child& driver, std::string& base, const std::vector<std::string>& extra_args,
                  const std::vector<std::string>& env = {}) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int port = free_port();
    base = "http://127.0.0.1:" + std::to_string(port);
    std::vector<std::string> argv{"WebKitWebDriver", "--port=" + std::to_string(port)};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    driver = Child(argv, env);
    bool ours = false;
    wait_until(
        [&] {
          // Both checks are needed, since another suite's driver on this port would answer 200 as
          // well.
          ours = http("GET", base + "/status").status == 200 && listens_on(driver.pid(), port);
          // A driver that has exited ends the wait at once, so a lost port does not cost the full
          // ten seconds. The zero wait only polls.
          return ours || driver.wait(std::chrono::milliseconds(0)).has_value();
        },
        std::chrono::seconds(10));
    if (ours) return true;
  }
  return false;
}

// An async script ends when the page calls back; the driver's own 30 s cut would
// end a heavy call early on a loaded machine, whatever the test waits for.
Json script_timeouts() { return {{"script", 180000}}; }
}  // namespace

Session::Session(const std::string& binary, const std::vector<std::string>& args,
                 const std::vector<std::string>& env) {
  // WebKitWebDriver picks the browser's inspector port the way free_port() does,
  // so a suite starting servers at the same moment can take it first; the session
  // then never comes up. Another driver on another port is the remedy.
  for (int attempt = 0; attempt < 3 && id_.empty(); ++attempt) start(binary, args, env);
}

// One attempt. On failure id_ stays empty, which makes the constructor try again, and error_ keeps
// the reason of the last try.
void Session::start(const std::string& binary, const std::vector<std::string>& args,
                    const std::vector<std::string>& env) {
  driver_ = Child();
  if (!start_driver(driver_, base_, {}, env)) {
    error_ = "WebKitWebDriver did not start";
    return;
  }
  Json caps = {{"capabilities",
                {{"alwaysMatch",
                  {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}},
                   {"timeouts", script_timeouts()}}}}}};
  auto r = http("POST", base_ + "/session", caps.dump());
  // Without exceptions, a body that is not JSON gives a discarded value; it must be ruled out
  // before the reply is indexed.
  auto reply = Json::parse(r.body, nullptr, false);
  if (r.status != 200 || reply.is_discarded() || !reply["value"].contains("sessionId")) {
    error_ = "session not created: " + r.body;
    return;
  }
  id_ = reply["value"]["sessionId"];
  // Removes the message of an earlier attempt that failed.
  error_.clear();
}

std::unique_ptr<Session> Session::attach(const std::string& target,
                                         std::chrono::milliseconds timeout) {
  // The default constructor is private, so std::make_unique could not call it.
  std::unique_ptr<Session> s(new Session());
  start_driver(s->driver_, s->base_, {"--target=" + target});
  // The browser may still be starting: its inspector server is not there yet.
  wait_until(
      [&] {
        if (http("GET", s->base_ + "/status").status != 200) return false;
        const Json caps = {{"capabilities", {{"alwaysMatch", {{"timeouts", script_timeouts()}}}}}};
        auto r = http("POST", s->base_ + "/session", caps.dump());
        auto reply = Json::parse(r.body, nullptr, false);
        if (r.status == 200 && !reply.is_discarded() && reply["value"].contains("sessionId")) {
          s->id_ = reply["value"]["sessionId"];
          return true;
        }
        // Kept on each refusal, so that after the time-out the caller can read the latest one.
        s->error_ = "session not created: " + r.body;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return false;
      },
      timeout);
  if (!s->id_.empty()) s->error_.clear();
  return s;
}

Session::~Session() { end(); }

void Session::end() {
  // Lets a test end the session itself; the destructor then sends no second DELETE.
  if (id_.empty()) return;
  http("DELETE", base_ + "/session/" + id_);
  id_.clear();
}

Json Session::command(const std::string& method, const std::string& path, const Json& body) {
  // A missing body goes out as an empty object, because the protocol expects a JSON object with a
  // POST.
  auto r = http(method, base_ + "/session/" + id_ + path, body.is_null() ? "{}" : body.dump());
  auto reply = Json::parse(r.body, nullptr, false);
  // A request without any answer ends here too, since its empty body is not JSON.
  if (reply.is_discarded()) throw std::runtime_error("WebDriver: " + r.body);
  if (r.status != 200) throw std::runtime_error("WebDriver " + path + ": " + reply.dump());
  return reply["value"];
}

Json Session::execute(const std::string& script, const Json& args) {
  return command("POST", "/execute/sync", {{"script", script}, {"args", args}});
}

Json Session::execute_async(const std::string& script, const Json& args) {
  return command("POST", "/execute/async", {{"script", script}, {"args", args}});
}

std::string Session::url() { return command("GET", "/url"); }

void Session::click(const std::string& css_selector) {
  // The answer is an object with a single entry, so the first value is the element's id and the
  // protocol's long key need not be spelled out.
  auto element = command("POST", "/element", {{"using", "css selector"}, {"value", css_selector}});
  command("POST", "/element/" + element.begin().value().get<std::string>() + "/click",
          Json::object());
}

Json Session::find(const std::string& css_selector) {
  // Does not use command(), which would throw: a missing element is an error status in the
  // protocol, and here it becomes null.
  auto r = http("POST", base_ + "/session/" + id_ + "/element",
                Json({{"using", "css selector"}, {"value", css_selector}}).dump());
  auto reply = Json::parse(r.body, nullptr, false);
  if (r.status != 200 || reply.is_discarded()) return nullptr;
  return reply["value"];
}

void Session::click_element(const Json& element) {
  command("POST", "/element/" + element.begin().value().get<std::string>() + "/click",
          Json::object());
}

void Session::send_keys(const Json& element, const std::string& keys) {
  command("POST", "/element/" + element.begin().value().get<std::string>() + "/value",
          {{"text", keys}});
}

void Session::pointer_path(const std::vector<std::pair<int, int>>& points) {
  // front() below needs at least one point.
  if (points.empty()) return;
  Json steps = Json::array();
  // Three points give five steps: move, press, move, move, release. Each move takes 60 ms, so the
  // page sees a drag and not a jump.
  auto move = [&](const std::pair<int, int>& p) {
    steps.push_back({{"type", "pointerMove"},
                     {"duration", 60},
                     {"origin", "viewport"},
                     {"x", p.first},
                     {"y", p.second}});
  };
  move(points.front());
  steps.push_back({{"type", "pointerDown"}, {"button", 0}});
  for (std::size_t i = 1; i < points.size(); ++i) move(points[i]);
  steps.push_back({{"type", "pointerUp"}, {"button", 0}});
  Json source = {{"type", "pointer"},
                 {"id", "mouse"},
                 {"parameters", {{"pointerType", "mouse"}}},
                 {"actions", steps}};
  command("POST", "/actions", {{"actions", Json::array({source})}});
  // Releases the input state the driver keeps, so that the next sequence starts fresh.
  command("DELETE", "/actions");
}

std::string Session::screenshot_png() {
  // The protocol sends the PNG as Base64 text inside the JSON reply.
  auto bytes = support::base64::decode(command("GET", "/screenshot").get<std::string>());
  if (!bytes) throw std::runtime_error("the screenshot is not Base64: " + bytes.error());
  return std::move(bytes).value();
}

}  // namespace gui
