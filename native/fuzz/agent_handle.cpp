// The endpoint's request handling: header lines ("name: value"), an empty
// line, then the body, into handle(). Every answer is one of the statuses the
// endpoint gives, and a 200 answer is one JSON value.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "agent/mod.hpp"
#include "agent/server.hpp"
#include "commands/table.hpp"
#include "support/json.hpp"
#include "support/paths.hpp"

namespace {

// An app handle with just what handle() is given here: an agent state, a tool table and one
// temporary folder that serves as both directories. Emitted events are dropped.
class FuzzApp final : public commands::AppHandle {
 public:
  FuzzApp() {
    // The process id keeps fuzzers running side by side out of each other's folder.
    dir_ = support::paths::temp_dir() / ("montavo_fuzz_handle_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // The port is the same 1 that the entry point passes to handle().
    auto state = agent::AgentState::create({.port = 1, .reply_limit = std::chrono::milliseconds(1)});
    state->set_token(std::string(64, 'k'));
    state_.manage(state);
    agent::server::ToolTable t;
    // The one known tool returns its arguments unchanged, so what the input puts there becomes the
    // tool's result.
    t.definitions = [] { return std::vector<support::json::Value>{}; };
    t.exists = [](std::string_view n) { return n == "echo"; };
    t.call = [](commands::AppHandle&, const std::string&, support::json::Value a)
        -> support::Result<support::json::Value> { return a; };
    agent::server::install_tools(state_, std::move(t));
  }
  ~FuzzApp() override {
    // The error_code form keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  support::Result<std::filesystem::path> app_data_dir() const override { return dir_; }
  support::Result<std::filesystem::path> resource_dir() const override { return dir_; }
  void emit(std::string_view, std::string) override {}
  support::ManagedState& state() override { return state_; }

 private:
  std::filesystem::path dir_;
  support::ManagedState state_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once and kept for the whole process, so state carries over from one input to the next.
  static FuzzApp app;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  support::http::Fields headers;
  // "a: b\n\nxyz" gives the field "a" with the value " b", its space kept, and leaves "xyz" as the
  // body. Input without an empty line leaves the body empty.
  while (!in.empty()) {
    auto nl = in.find('\n');
    std::string_view line = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
    if (line.empty()) break;
    auto colon = line.find(':');
    // A line without a colon becomes a name with an empty value.
    headers.emplace_back(std::string(line.substr(0, colon)),
                         colon == std::string_view::npos ? std::string()
                                                         : std::string(line.substr(colon + 1)));
  }
  auto r = agent::server::handle({&app, 1}, headers, in);
  // An abort is how the fuzzer learns of a broken rule, so a new status in the endpoint needs a
  // case here.
  switch (r.status) {
    case 200:
      if (!support::json::parse(r.body)) std::abort();
      break;
    case 202:
      if (!r.body.empty()) std::abort();
      break;
    case 400:
    case 401:
    case 403:
    case 413:
      break;
    default:
      std::abort();
  }
  return 0;
}
