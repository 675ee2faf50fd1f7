#pragma once
// A small WebDriver client (W3C protocol over libcurl) and the processes a GUI
// test needs: its own Xvfb display (common/display.hpp), WebKitWebDriver, and
// through it the app.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/display.hpp"

namespace gui {

using Json = nlohmann::json;

// Child processes and the test's own X server, from the shared helper.
using test_common::Child;
using test_common::Display;

struct HttpReply {
  long status = 0;
  std::string body;
};
HttpReply http(const std::string& method, const std::string& url, const std::string& body = {},
               std::vector<std::string> headers = {});

// Whether process `pid` holds a socket listening on `port` (any local address).
bool listens_on(int pid, int port);

// Polls `ready` every few milliseconds until it holds or `timeout` passes.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout);

class Session {
 public:
  // Starts WebKitWebDriver and a session whose browser is `binary args...`.
  Session(const std::string& binary, const std::vector<std::string>& args,
          const std::vector<std::string>& env = {});
  // A session on a browser that runs already, started with automation allowed and
  // its inspector server at `target` ("127.0.0.1:port"); waits up to `timeout`
  // for it to answer.
  static std::unique_ptr<Session> attach(const std::string& target,
                                         std::chrono::milliseconds timeout);
  ~Session();
  bool ok() const { return !id_.empty(); }
  const std::string& error() const { return error_; }

  // Runs `script` (a function body; `arguments` as usual) and answers its value.
  Json execute(const std::string& script, const Json& args = Json::array());
  // Async script: the last argument is the callback that settles it.
  Json execute_async(const std::string& script, const Json& args = Json::array());
  std::string url();
  void click(const std::string& css_selector);
  // Elements as the protocol names them ({"element-6066-…": id}), e.g. returned
  // by a script; clicks and keys go through real input events.
  Json find(const std::string& css_selector);  // null when there is none
  void click_element(const Json& element);
  // Keys as WebDriver spells them: text, and "\uE007" (Enter), "\uE00C" (Escape),
  // "\uE009" (Control, held to the end of the text) and so on.
  void send_keys(const Json& element, const std::string& keys);
  // The mouse pressed at the first point, moved through the others, released at the last
  // (viewport pixels), as one sequence of real input actions.
  void pointer_path(const std::vector<std::pair<int, int>>& points);
  std::string screenshot_png();  // decoded bytes
  void end();                    // deletes the session (the app closes)

 private:
  Session() = default;
  void start(const std::string& binary, const std::vector<std::string>& args,
             const std::vector<std::string>& env);
  Json command(const std::string& method, const std::string& path, const Json& body = nullptr);
  Child driver_;
  std::string base_, id_, error_;
};

}  // namespace gui
